// The PlayStation gamepad profiles: gamepad players matched to the pads a poll lists (made by
// the test, and one SDL virtual gamepad plugged in between two polls), names carried between the
// pads, the model and input.ini, and the profile operations of the controller screen and of Play.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "binds_files.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/psx_pad_binds.h"
#include "tests/host/virtual_pad.h"

using binds_files::read_text;
using binds_files::Scratch;
namespace fs = std::filesystem;

namespace {

// The three GUIDs differ only in their last eight digits, the part that the made-up "Controller"
// labels show.
const std::string kGuidA = "030000005e0400008e020000a1000000";
const std::string kGuidB = "030000005e0400008e020000b2000000";
const std::string kGuidC = "030000005e0400008e020000c3000000";

// A name or GUID too long for its field is cut and still terminated. Neither pointer may be null,
// since both go through "%s".
LauncherPad pad(uint32_t id, const char* name, const std::string& guid) {
  LauncherPad p{};
  p.instance_id = id;
  snprintf(p.name, sizeof p.name, "%s", name);
  snprintf(p.guid, sizeof p.guid, "%s", guid.c_str());
  return p;
}

// The file's bytes and which file it is: a rewrite replaces it by another.
struct Stamp {
  std::string bytes;
  ino_t inode = 0;
  int64_t mtime_ns = 0;
  // Equal bytes alone would miss a rewrite with the same text, so inode and modification time have
  // to match too.
  bool operator==(const Stamp& o) const {
    return bytes == o.bytes && inode == o.inode && mtime_ns == o.mtime_ns;
  }
};

Stamp stamp(const std::string& path) {
  struct stat st {};
  Stamp s;
  // A file that can't be examined gives the empty stamp, so two stamps of a missing file are
  // equal.
  if (::stat(path.c_str(), &st) != 0) return s;
  s.bytes = read_text(path);
  s.inode = st.st_ino;
  // The seconds are widened before the multiplication: 2 s and 5 ns become 2000000005.
  s.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

class Profiles : public testing::Test {
 protected:
  // Eight players with the multitap on keep all eight slots visible, so sync reaches each index
  // the tests use.
  void SetUp() override {
    m_ = std::make_unique<LauncherModel>();
    m_->profile = &kSystemProfilePsx;
    m_->player_count = 8;
    m_->settings.multitap = 1;
    ini_ = dir_.file("input.ini");
    keybinds_ = dir_.file("keybinds.ini");
    config_ = dir_.file("config.ini");
    rui_psx_pad_binds_init(ini_.c_str());  // the default file
  }
  // Calls such as launcher_binds_psx_known_count() take no path, so the paths live outside the
  // fixture. Null paths at the end keep one test's folder from reaching the next.
  void TearDown() override { launcher_binds_keep_paths(nullptr, nullptr); }
  void load() { launcher_binds_load(m_.get(), config_.c_str(), keybinds_.c_str()); }
  // An id of 0 stands for a pad that isn't connected, and an empty guid for a gamepad player who
  // has none yet.
  void gamepad(int i, const std::string& guid, const char* name = nullptr, int32_t id = 0) {
    launcher_model_set_source(m_.get(), i, LAUNCHER_SOURCE_GAMEPAD, id, name, guid.c_str());
  }
  void sync(const std::vector<LauncherPad>& pads) {
    launcher_binds_sync_psx_pad_sources(m_.get(), pads.empty() ? nullptr : pads.data(),
                                        int32_t(pads.size()));
  }
  // These readers take an index from 0, while the launcher_binds calls that act on one player take
  // a number from 1: number 1 is index 0 here.
  std::string guid(int i) const { return m_->settings.pad_guid[i]; }
  std::string name(int i) const { return m_->pad_name[i]; }
  int32_t id(int i) const { return m_->pad_instance_id[i]; }

  Scratch dir_;
  std::string ini_, keybinds_, config_;
  std::unique_ptr<LauncherModel> m_;
};

TEST_F(Profiles, PadsGoToGamepadPlayersWithoutOne) {
  load();
  gamepad(0, "");
  gamepad(1, "");
  sync({pad(11, "Pad A", kGuidA)});
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(guid(i), kGuidA) << "nobody else's pad is left, so the first pad is shared";
    EXPECT_EQ(id(i), 11);
    EXPECT_EQ(name(i), "Pad A");
  }

  // A pad without a GUID, and one another player holds, are passed over.
  gamepad(0, kGuidB, "Pad B", 13);
  // Index 1 shared Pad A until now. Clearing its GUID makes the next sync choose again.
  gamepad(1, "");
  sync({pad(12, "No GUID", ""), pad(13, "Pad B", kGuidB), pad(14, "Pad C", kGuidC)});
  EXPECT_EQ(guid(1), kGuidC);
  EXPECT_EQ(id(1), 14);

  // Only the visible players are synced: four players without the multitap show two.
  m_->player_count = 4;
  m_->settings.multitap = 0;
  // With two visible players, index 2 lies outside the range, so its GUID stays empty although a
  // pad is listed.
  gamepad(2, "");
  sync({pad(14, "Pad C", kGuidC)});
  EXPECT_EQ(guid(2), "");
  // Keyboard players are left alone.
  launcher_model_set_source(m_.get(), 1, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  sync({pad(14, "Pad C", kGuidC)});
  EXPECT_EQ(guid(1), "");
  EXPECT_EQ(m_->settings.player_source[1], LAUNCHER_SOURCE_KEYBOARD);
}

TEST_F(Profiles, RememberedProfilesWithoutPads) {
  rui_psx_pad_binds_remember(ini_.c_str(), kGuidA.c_str(), "One", -1);
  rui_psx_pad_binds_remember(ini_.c_str(), kGuidB.c_str(), "Two", -1);
  // The stored name is empty, so the player holding this profile gets a label built from the GUID.
  rui_psx_pad_binds_save_profile(ini_.c_str(), kGuidC.c_str(), "", 0, 10);
  load();
  gamepad(0, kGuidA, "Old name", 5);
  // Id 9 is left over from a pad that is gone; sync has to clear it to 0 even while it hands out a
  // profile.
  gamepad(1, "", nullptr, 9);
  gamepad(2, "");
  sync({});
  EXPECT_EQ(name(0), "One") << "not connected: the stored name";
  EXPECT_EQ(id(0), 0);
  EXPECT_EQ(guid(1), kGuidB) << "the first profile is held by player 1";
  EXPECT_EQ(name(1), "Two");
  EXPECT_EQ(id(1), 0);
  EXPECT_EQ(guid(2), kGuidC);
  // The label is an ellipsis in UTF-8 and the last eight digits of the GUID. The literal is split
  // because a hex escape takes in all hex digits that follow, so "c3000000" would become part of
  // \xA6.
  EXPECT_EQ(name(2),
            "Controller \xE2\x80\xA6"
            "c3000000");

  // With every profile held the player stays without a pad.
  gamepad(3, "");
  sync({});
  EXPECT_EQ(guid(3), "");
  EXPECT_EQ(name(3), "Gamepad");
}

TEST_F(Profiles, ChosenNameSurvivesWithoutAWrite) {
  rui_psx_pad_binds_rename(ini_.c_str(), kGuidA.c_str(), "Living room");
  load();
  gamepad(0, kGuidA, "Something");
  // The stamp is taken after the setup, so that only the syncs below can change it.
  const Stamp before = stamp(ini_);
  // The reported name differs from the chosen one on each pass, so a sync that wrote on a mere
  // difference would touch the file here.
  for (int frame = 0; frame < 3; ++frame) {
    sync({pad(21, "Xbox Controller", kGuidA)});
    EXPECT_EQ(name(0), "Living room");
    EXPECT_EQ(id(0), 21);
  }
  EXPECT_TRUE(stamp(ini_) == before) << "input.ini was rewritten";
}

TEST_F(Profiles, ReportedNameChangeIsWrittenOnce) {
  rui_psx_pad_binds_remember(ini_.c_str(), kGuidA.c_str(), "Pad A", -1);
  // The source is set before the load here, so the load itself has to fill in the stored name.
  gamepad(0, kGuidA);
  load();
  EXPECT_EQ(name(0), "Pad A") << "the stored name fills the placeholder";
  Stamp s = stamp(ini_);
  sync({pad(3, "Pad A", kGuidA)});
  EXPECT_TRUE(stamp(ini_) == s);

  // This name was remembered, not chosen by the player, so it follows what the pad reports.
  sync({pad(3, "Pad B", kGuidA)});
  EXPECT_EQ(name(0), "Pad B");
  EXPECT_NE(read_text(ini_).find("[gamepads]\n" + kGuidA + " = Pad B\n"), std::string::npos);
  s = stamp(ini_);
  // An unchanged name, the placeholder and an empty name all leave both the model and the file as
  // they are.
  for (const char* reported : {"Pad B", "Gamepad", ""}) {
    SCOPED_TRACE(reported);
    sync({pad(3, reported, kGuidA)});
    EXPECT_EQ(name(0), "Pad B");
    EXPECT_TRUE(stamp(ini_) == s);
  }
}

TEST_F(Profiles, DeletingASharedPadFreesEveryPlayerOnIt) {
  rui_psx_pad_binds_remember(ini_.c_str(), kGuidA.c_str(), "A", -1);
  rui_psx_pad_binds_remember(ini_.c_str(), kGuidB.c_str(), "B", -1);
  load();
  gamepad(0, kGuidA, "A");
  gamepad(1, kGuidB, "B");
  gamepad(2, kGuidA, "A");
  // The number picks player index 0, but the deletion goes by that player's GUID, so index 2 is
  // freed as well.
  launcher_binds_delete_psx_gamepad(m_.get(), 1);
  for (int i : {0, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m_->settings.player_source[i], LAUNCHER_SOURCE_KEYBOARD);
    EXPECT_EQ(guid(i), "");
    EXPECT_EQ(name(i), "");
  }
  EXPECT_EQ(guid(1), kGuidB);
  EXPECT_EQ(launcher_binds_psx_known_count(), 1);
  EXPECT_EQ(read_text(ini_).find("[mapping." + kGuidA + "]"), std::string::npos);

  const Stamp s = stamp(ini_);
  launcher_binds_delete_psx_gamepad(m_.get(), 1);  // no GUID any more
  launcher_binds_delete_psx_gamepad(m_.get(), 9);
  EXPECT_TRUE(stamp(ini_) == s);
}

TEST_F(Profiles, PlaySavesEveryGamepadPlayer) {
  rui_psx_pad_binds_rename(ini_.c_str(), kGuidC.c_str(), "Mine");
  load();
  const std::string long_guid = "030000005e0400008e02000001000000";
  gamepad(0, long_guid);        // unplugged, no profile, no name
  gamepad(1, "abc", "");        // a short GUID
  gamepad(2, kGuidC, "Other");  // a name the player chose is kept
  gamepad(3, "");               // takes the first pad nobody before it took
  gamepad(4, "");
  gamepad(5, kGuidB, "Old");  // the connected pad's name is the freshest
  // Above the range on purpose: the file is expected to hold 100.
  m_->settings.player_deadzone[5] = 150;
  m_->player_count = 2;  // invisible players are saved too
  // The temporary vector lives until the end of the full expression, so its data stays valid
  // during the call.
  launcher_binds_prepare_psx_launch(
      m_.get(), std::vector<LauncherPad>{pad(7, "Pad A", kGuidA), pad(8, "Pad B", kGuidB)}.data(),
      2);
  const std::string text = read_text(ini_);
  EXPECT_NE(text.find("\n" + long_guid +
                      " = Controller \xE2\x80\xA6"
                      "01000000\n"),
            std::string::npos)
      << text;
  // A GUID shorter than eight characters is shown whole, without the ellipsis.
  EXPECT_NE(text.find("\nabc = Controller abc\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n" + kGuidC + " = Mine\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[mapping." + kGuidC + "]\ndeadzone  = 0\nname_custom = 1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(guid(3), kGuidA);
  // Index 5 already holds this GUID, yet index 4 gets it: at Play only the pads of earlier players
  // count as taken.
  EXPECT_EQ(guid(4), kGuidB) << "Pad A went to player 4";
  EXPECT_NE(text.find("\n" + kGuidB + " = Pad B\n"), std::string::npos) << text;
  // Indexes 4 and 5 share this section, and the value left in it comes from index 5: 150 limited
  // to 100.
  EXPECT_NE(text.find("[mapping." + kGuidB + "]\ndeadzone  = 100\n"), std::string::npos) << text;
  EXPECT_EQ(name(5), "Pad B");
  EXPECT_EQ(id(5), 8);
  // Six gamepad players make five profiles, because indexes 4 and 5 share one.
  EXPECT_EQ(rui_psx_pad_binds_known_count(ini_.c_str()), 5);
}

TEST_F(Profiles, ApplyRenameSaveAndQueries) {
  rui_psx_pad_binds_save_profile(ini_.c_str(), kGuidA.c_str(), "Seven", 0, 33);
  load();
  gamepad(7, kGuidA, "Gamepad");
  gamepad(0, kGuidB, "Zero");
  m_->settings.player_deadzone[0] = 50;
  // Number 9 is limited to 8, which is index 7. Below, -4 is limited to 1 in the same way.
  launcher_binds_apply_psx_pad_profile(m_.get(), 9);
  EXPECT_EQ(name(7), "Seven");
  EXPECT_EQ(m_->settings.player_deadzone[7], 33);
  launcher_binds_apply_psx_pad_profile(m_.get(), -4);
  EXPECT_EQ(name(0), "Zero") << "no profile: the name stays";
  // Without a stored profile the dead zone goes back to 10 instead of keeping the 50 set above.
  EXPECT_EQ(m_->settings.player_deadzone[0], 10);

  const std::string long_name(100, 'n');
  launcher_binds_rename_psx_gamepad(m_.get(), 1, long_name.c_str());
  // The name field holds 63 characters and the terminator.
  EXPECT_EQ(name(0), long_name.substr(0, 63));
  EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidB.c_str()), 1);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA.c_str()), 0);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(nullptr), 0);
  launcher_binds_rename_psx_gamepad(m_.get(), 1, "");
  launcher_binds_rename_psx_gamepad(m_.get(), 2, "No pad");
  // The empty name and the player without a pad added nothing: the two profiles are kGuidA's,
  // saved at the start, and kGuidB's, made by the rename.
  EXPECT_EQ(launcher_binds_psx_known_count(), 2);

  // An emptied name makes the save build the label from the GUID again.
  m_->pad_name[0][0] = 0;
  launcher_binds_save_psx_gamepad(m_.get(), 1);
  EXPECT_EQ(name(0),
            "Controller \xE2\x80\xA6"
            "b2000000");
  EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidB.c_str()), 1) << "the flag stays";
  EXPECT_EQ(rui_psx_pad_binds_deadzone(ini_.c_str(), kGuidB.c_str()), 10);

  char g[PSX_PAD_GUID_SIZE], n[PSX_PAD_NAME_SIZE];
  ASSERT_EQ(launcher_binds_psx_known_at(0, g, sizeof g, n, sizeof n), 1);
  EXPECT_EQ(std::string(g), kGuidA);
  EXPECT_EQ(std::string(n), "Seven");
  // Two profiles are known, so index 2 is the first one past the end.
  EXPECT_EQ(launcher_binds_psx_known_at(2, g, sizeof g, n, sizeof n), 0);
}

TEST_F(Profiles, OtherFamiliesAreLeftAlone) {
  // With another system's profile, each call below has to return without touching the players or
  // input.ini.
  m_->profile = &kSystemProfileSnes;
  gamepad(0, "");
  gamepad(1, kGuidA, "Gamepad");
  const Stamp s = stamp(ini_);
  sync({pad(11, "Pad A", kGuidA)});
  launcher_binds_hydrate_psx_pad_names(m_.get());
  launcher_binds_prepare_psx_launch(m_.get(), nullptr, 0);
  launcher_binds_rename_psx_gamepad(m_.get(), 2, "Mine");
  launcher_binds_save_psx_gamepad(m_.get(), 2);
  launcher_binds_delete_psx_gamepad(m_.get(), 2);
  launcher_binds_apply_psx_pad_profile(m_.get(), 1);
  EXPECT_EQ(guid(0), "");
  EXPECT_EQ(name(1), "Gamepad");
  EXPECT_TRUE(stamp(ini_) == s);
  // There is nothing to compare for a null model; the test passes if both calls return.
  launcher_binds_sync_psx_pad_sources(nullptr, nullptr, 0);
  launcher_binds_prepare_psx_launch(nullptr, nullptr, 0);
}

// A real pad: SDL's virtual gamepad is plugged in between two polls of the launcher.
TEST_F(Profiles, VirtualPadFollowsItsPlayerIntoTheGame) {
  // The hint turns off SDL's HIDAPI joystick drivers and has to be set before SDL_Init starts
  // them.
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
  load();
  gamepad(0, "");
  LauncherPad pads[LAUNCHER_INPUT_MAX_PADS];
  int32_t count = launcher_input_poll(pads, LAUNCHER_INPUT_MAX_PADS, 0);
  // The test needs a machine with no gamepad connected; another pad would be counted here.
  ASSERT_EQ(count, 0);
  launcher_binds_sync_psx_pad_sources(m_.get(), pads, count);
  EXPECT_EQ(guid(0), "");

  VirtualPad vp;
  vp.attach("Trelvik Test Pad", 0x4242);
  count = launcher_input_poll(pads, LAUNCHER_INPUT_MAX_PADS, 0);
  ASSERT_EQ(count, 1);
  launcher_binds_sync_psx_pad_sources(m_.get(), pads, count);
  EXPECT_EQ(guid(0), vp.guid());
  EXPECT_EQ(uint32_t(id(0)), vp.id);
  EXPECT_EQ(name(0), "Trelvik Test Pad");

  launcher_binds_prepare_psx_launch(m_.get(), pads, count);
  EXPECT_NE(read_text(ini_).find("[gamepads]\n" + vp.guid() + " = Trelvik Test Pad\n"),
            std::string::npos)
      << read_text(ini_);

  // The launcher lets go of its pads first, then the virtual one is detached while SDL still runs,
  // and SDL_Quit comes last.
  launcher_input_shutdown();
  vp.detach();
  SDL_Quit();
}

}  // namespace
