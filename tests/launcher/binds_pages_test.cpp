// The binding pages on models the tests fill themselves: which file each family's requests
// reach, the labels the screens show, the PlayStation input.ini path, resets, the SNES gamepad
// order and the NES camera and Zapper.
#include "launcher/launcher_binds.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "binds_files.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_model.h"
#include "launcher/n64_binds.h"

using binds_files::read_text;
using binds_files::Scratch;
using binds_files::write_text;
namespace fs = std::filesystem;

namespace {

// These tests drive the launcher's binding calls against a model filled by hand and a scratch
// folder, then check both sides of each change: the label in the model and the text in the
// family's file. A load reads or creates the files and fills the labels; a set or reset request
// then changes them. Requests count players from 1 while the model's rows count from 0, so a
// request for player 2 shows in row 1. The launcher keeps the file paths between calls, so a load
// has to come before requests that write.
enum { PSX_CROSS = 6, PSX_SELECT = 15 };

// Passed in as the pad's GUID and compared as text afterwards, to show that it outlives a change
// of source.
const char* const kGuid = "030000005e0400008e02000001000000";

// Gives each test its own scratch folder, which is also the working folder, so files opened by a
// bare default name land there too. The folder member stands before the working-folder guard
// because the guard is built from its path; destruction runs in reverse, so the guard goes first.
class Pages : public testing::Test {
 protected:
  // The kept paths belong to the process and not to a model, so without this they would carry over
  // into the next test.
  void TearDown() override { launcher_binds_keep_paths(nullptr, nullptr); }
  // Eight players with the multitap on, so that the rows past a store's own player count can be
  // checked as well.
  std::unique_ptr<LauncherModel> model(const LauncherSystemProfile* profile) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = profile;
    m->player_count = 8;
    m->settings.multitap = 1;
    return m;
  }
  // Loads the family's files from the scratch folder (the generic store keeps its file in the
  // working folder, which is the scratch folder here too).
  void load(LauncherModel* m, const char* file) {
    // Both paths live in members so that their text outlasts this call and a test can read the key
    // file back later. With a null file name the launcher gets a null pointer, and keybinds_ is
    // empty.
    config_ = dir_.file("config.ini");
    keybinds_ = file ? dir_.file(file) : std::string();
    launcher_binds_load(m, config_.c_str(), file ? keybinds_.c_str() : nullptr);
  }
  Scratch dir_;
  binds_files::ScopedCwd cwd_{dir_.path()};
  std::string config_, keybinds_;
};

TEST_F(Pages, InputIniBesideTheKeyboardFile) {
  struct Case {
    const char* keybinds;
    const char* input_ini;
  } cases[] = {
      {"/home/u/game/keybinds.ini", "/home/u/game/input.ini"},
      {"keybinds.ini", "input.ini"},
      {"", "input.ini"},
      {nullptr, "input.ini"},
      {"rel/dir/kb.ini", "rel/dir/input.ini"},
      {"/keybinds.ini", "/input.ini"},
  };
  // Each pass replaces the path kept by the one before. A null path, an empty one and a bare file
  // name all lead to a plain input.ini in the working folder.
  for (const Case& c : cases) {
    launcher_binds_keep_paths(nullptr, c.keybinds);
    EXPECT_STREQ(psx_input_ini_path(), c.input_ini) << (c.keybinds ? c.keybinds : "(null)");
  }
  // A folder too long for the buffer is cut, and the name fits in what is left.
  const std::string deep = std::string(1020, 'd') + "/keybinds.ini";
  launcher_binds_keep_paths(nullptr, deep.c_str());
  // 1020 folder characters and "/in" make 1023, which with the closing zero comes to 1024 bytes.
  EXPECT_EQ(std::string(psx_input_ini_path()), std::string(1020, 'd') + "/in");
}

TEST_F(Pages, PsxLoadLabelsEveryPlayer) {
  auto m = model(&kSystemProfilePsx);
  // Written before the load, so that the F3 checked below can only come from reading this file.
  write_text(dir_.file("config.ini"), "[KeyMap]\nTurbo = F3\n");
  load(m.get(), "keybinds.ini");
  EXPECT_TRUE(fs::exists(dir_.file("keybinds.ini")));
  EXPECT_TRUE(fs::exists(dir_.file("input.ini")));
  for (int p = 0; p < 5; ++p) {
    EXPECT_STREQ(m->kb_label[p][PSX_CROSS], "X") << p;
    EXPECT_STREQ(m->kb_label[p][PSX_SELECT], "Right Shift") << p;
    EXPECT_STREQ(m->kb_alt_label[p][PSX_CROSS], "(unbound)") << p;
  }
  // keybinds.ini holds five players.
  for (int p = 5; p < 8; ++p) {
    for (int i = 0; i < LAUNCHER_MAX_BUTTONS; ++i) {
      EXPECT_STREQ(m->kb_label[p][i], "(unbound)") << p << " " << i;
      EXPECT_STREQ(m->kb_alt_label[p][i], "(unbound)") << p << " " << i;
    }
  }
  // The eighth player has pad labels although the keyboard rows stop at the fifth: the two devices
  // are stored apart.
  EXPECT_STREQ(m->pad_label[7][PSX_CROSS], "a");
  EXPECT_STREQ(m->hotkey_label[4], "F3");

  // 513 is above SDL's scancodes, which end below 512; the page takes such a code as a mouse
  // button and shows it by name.
  launcher_binds_set_button(m.get(), 2, PSX_CROSS, 513);
  EXPECT_STREQ(m->kb_label[1][PSX_CROSS], "Mouse1");
  launcher_binds_set_button_slot(m.get(), 2, PSX_CROSS, 1, SDL_SCANCODE_K);
  EXPECT_STREQ(m->kb_alt_label[1][PSX_CROSS], "K");
  // Both slots of a button share one line, first slot first, so the second request must keep the
  // Mouse1 written by the first.
  EXPECT_NE(read_text(keybinds_).find("\ncross     = Mouse1, K\n"), std::string::npos);
  launcher_binds_set_button_slot(m.get(), 2, 24, 0, SDL_SCANCODE_K);
  launcher_binds_set_button_slot(m.get(), 9, 0, 0, SDL_SCANCODE_K);
  launcher_binds_set_button(m.get(), 7, PSX_CROSS, SDL_SCANCODE_K);  // the store has no player 7
  EXPECT_STREQ(m->kb_label[6][PSX_CROSS], "K");
  // A refresh builds the labels from the store again. The K of player 7 stood in the model alone,
  // so it falls back to unbound.
  launcher_binds_refresh(m.get());
  EXPECT_STREQ(m->kb_label[6][PSX_CROSS], "(unbound)");
  EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 1), 0);
}

// A player who switched to the keyboard still has the pad's GUID: resetting resets the pad.
TEST_F(Pages, PsxResetFollowsTheGuidNotTheSource) {
  auto m = model(&kSystemProfilePsx);
  load(m.get(), "keybinds.ini");
  launcher_model_set_source(m.get(), 0, LAUNCHER_SOURCE_GAMEPAD, 5, "Pad", kGuid);
  launcher_binds_set_pad_button(m.get(), 1, PSX_CROSS, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
  EXPECT_STREQ(m->pad_label[0][PSX_CROSS], "y");
  // Two steps take the source from the gamepad round to the keyboard. The assertions that follow
  // hold the precondition of this test: keyboard as source, GUID still set.
  launcher_model_cycle_player_src(m.get(), 0);
  launcher_model_cycle_player_src(m.get(), 0);
  ASSERT_EQ(m->settings.player_source[0], LAUNCHER_SOURCE_KEYBOARD);
  ASSERT_STREQ(m->settings.pad_guid[0], kGuid);
  launcher_binds_set_button(m.get(), 1, PSX_CROSS, SDL_SCANCODE_K);

  launcher_binds_reset_player(m.get(), 1);
  EXPECT_STREQ(m->pad_label[0][PSX_CROSS], "a");
  // The key set just before must survive, in the label and in the file, since only the pad was
  // reset.
  EXPECT_STREQ(m->kb_label[0][PSX_CROSS], "K");
  EXPECT_NE(read_text(keybinds_).find("\ncross     = K\n"), std::string::npos);

  // Without a GUID the keys are reset.
  launcher_model_set_source(m.get(), 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  launcher_binds_reset_player(m.get(), 1);
  EXPECT_STREQ(m->kb_label[0][PSX_CROSS], "X");

  // A pad binding needs the player's GUID.
  launcher_binds_set_pad_button(m.get(), 1, PSX_CROSS, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
  // The label still shows the default, so the request without a GUID changed nothing.
  EXPECT_STREQ(m->pad_label[0][PSX_CROSS], "a");
}

TEST_F(Pages, SnesPadRequests) {
  auto m = model(&kSystemProfileSnes);
  // The generic key store is process-wide, so keys left by another test are cleared before the
  // load.
  trelvikui_keybinds_reset_player(1);
  trelvikui_keybinds_reset_player(2);
  load(m.get(), nullptr);
  const std::string config = dir_.file("config.ini");
  EXPECT_STREQ(m->pad_label[0][4], "B");  // SNES A on the pad's east button
  // Each row is one request the page must ignore. The kind is 1 for a button and 2 for an axis,
  // and the twelve positions run from 0 to 11, so 12 is the first one past the end.
  struct Case {
    const char* what;
    int32_t n, button, kind, code, direction;
  } nothing[] = {
      {"a trigger's negative half", 1, 4, 2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -1},
      {"a stick axis", 1, 4, 2, SDL_GAMEPAD_AXIS_LEFTX, 1},
      {"a button past the table", 1, 4, 1, 15, 0},
      {"a negative button", 1, 4, 1, -1, 0},
      {"kind 0", 1, 4, 0, 0, 0},
      {"player 3", 3, 4, 1, 0, 0},
      {"position 12", 1, 12, 1, 0, 0},
  };
  for (const Case& c : nothing) {
    SCOPED_TRACE(c.what);
    launcher_binds_set_pad_button(m.get(), c.n, c.button, c.kind, c.code, c.direction);
    // No config.ini exists until a request is accepted, so its absence proves that nothing was
    // written.
    EXPECT_FALSE(fs::exists(config));
    EXPECT_STREQ(m->pad_label[0][4], "B");
  }

  launcher_binds_set_pad_button(m.get(), 2, 4, 2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0);
  EXPECT_STREQ(m->pad_label[1][4], "R2");
  launcher_binds_set_pad_button(m.get(), 2, 11, 1, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 0);
  EXPECT_STREQ(m->pad_label[1][11], "R1");
  // The file's order differs from the screen's. Screen position 4, A, is the seventh entry and now
  // holds R2; position 11, Select, is the fifth and now holds Rb. Rb also stays in its default
  // last place, as one pad button may serve two positions.
  EXPECT_EQ(read_text(config),
            "[GamepadMap]\nControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Rb, Start, R2, A, "
            "Y, X, Lb, Rb\n");

  launcher_binds_reset_player(m.get(), 2);
  EXPECT_STREQ(m->pad_label[1][4], "B");
  // Back in the fifth place shows that Select was reset together with A.
  EXPECT_NE(read_text(config).find("ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, "),
            std::string::npos);
}

// Without a family the generic store serves players 1 and 2, listed Up, Down, Left, Right, A,
// B, X, Y, L, R, Start, Select.
TEST_F(Pages, GenericStoreInScreenOrder) {
  // The Game Boy Advance list has no X and Y, so everything after B moves up by two: L is position
  // 8 without a profile and 6 here.
  struct Case {
    const LauncherSystemProfile* profile;
    std::vector<std::string> p1;
  } cases[] = {
      {nullptr,
       {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "C", "V", "Return", "Right Shift"}},
      {&kSystemProfileGba,
       {"Up", "Down", "Left", "Right", "X", "Z", "C", "V", "Return", "Right Shift"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile ? c.profile->system_id : "no profile");
    // Both the keys in memory and the file go, so that the second case does not start from the J
    // set in the first.
    trelvikui_keybinds_reset_player(1);
    trelvikui_keybinds_reset_player(2);
    fs::remove(dir_.file("keybinds.ini"));
    auto m = model(c.profile);
    load(m.get(), nullptr);
    for (size_t k = 0; k < c.p1.size(); ++k) {
      EXPECT_EQ(m->kb_label[0][k], c.p1[k]) << k;
      EXPECT_STREQ(m->kb_label[1][k], "(unbound)") << k;
    }
    EXPECT_STREQ(m->kb_label[2][0], "");  // players 3 to 8 have no generic rows

    launcher_binds_set_button(m.get(), 2, 4, SDL_SCANCODE_J);  // player 2's A
    EXPECT_STREQ(m->kb_label[1][4], "J");
    // The store counts in its own order, where A is 0, while the screen has A at position 4.
    // Reading the store directly checks the translation between the two.
    EXPECT_EQ(trelvikui_keybinds_get_button(2, 0), uint32_t(SDL_SCANCODE_J));
    EXPECT_NE(read_text(dir_.file("keybinds.ini")).find("[player2]\na       = J\n"),
              std::string::npos);
    // The list's size is the first position past its end, and player 3 has no generic rows.
    launcher_binds_set_button(m.get(), 1, int32_t(c.p1.size()), SDL_SCANCODE_J);
    launcher_binds_set_button(m.get(), 3, 0, SDL_SCANCODE_J);
    launcher_binds_reset_player(m.get(), 2);
    // Player 2 has no default keys here, so a reset leaves the button unbound.
    EXPECT_STREQ(m->kb_label[1][4], "(unbound)");
  }
}

// A key request of each family with a store of its own reaches that store's file.
TEST_F(Pages, KeysReachTheFamilysFile) {
  // The request is the same for each family, K at position 0, but the spelling differs: K is
  // scancode 14, written as a number by four of the rows and by name for the NES. Position 0 is A
  // on the N64 and Up on the others.
  struct Case {
    const LauncherSystemProfile* profile;
    const char* file;
    const char* line;
  } cases[] = {
      {&kSystemProfileN64, "input.cfg", "\nkb.A.0=key:14\n"},
      {&kSystemProfileNes, "keybinds.ini", "\nstart = Return\nup = K\ndown = Down\n"},
      {&kSystemProfileGenesis, "settings.ini", "[input.p1]\nkey.Up = 14\n"},
      {&kSystemProfileGb, "runtime_prefs.ini", "keyboard.up.0=key:14\n"},
      {&kSystemProfileGbc, "runtime_prefs.ini", "keyboard.up.0=key:14\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile->system_id);
    // Two families share the name runtime_prefs.ini, so the Game Boy's file must not be there when
    // the Game Boy Color's turn comes.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    auto m = model(c.profile);
    // Only the default name in the working folder: the host gave no path.
    launcher_binds_load(m.get(), nullptr, nullptr);
    launcher_binds_set_button(m.get(), 1, 0, SDL_SCANCODE_K);
    EXPECT_STREQ(m->kb_label[0][0], "K");
    EXPECT_NE(read_text(dir_.file(c.file)).find(c.line), std::string::npos)
        << read_text(dir_.file(c.file));
    const std::string before = read_text(dir_.file(c.file));
    launcher_binds_set_button(m.get(), 2, 99, SDL_SCANCODE_K);
    launcher_binds_set_button(m.get(), 9, 0, SDL_SCANCODE_K);
    // N64 players share devices, so there a request for player 3 is a valid one that may change
    // the file.
    if (c.profile != &kSystemProfileN64) launcher_binds_set_button(m.get(), 3, 0, SDL_SCANCODE_K);
    EXPECT_EQ(read_text(dir_.file(c.file)), before);
  }
}

TEST_F(Pages, OtherFamiliesPadsAndResets) {
  // Genesis: the pad label from SDL's names.
  auto g = model(&kSystemProfileGenesis);
  load(g.get(), "settings.ini");
  EXPECT_STREQ(g->kb_label[1][0], "I");
  EXPECT_STREQ(g->pad_label[1][0], "dpup");
  // Genesis keeps an axis together with its direction, so the half of a trigger that the SNES page
  // refuses is stored and shown with a minus sign.
  launcher_binds_set_pad_button(g.get(), 2, 4, 2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -1);
  EXPECT_STREQ(g->pad_label[1][4], "lefttrigger-");
  launcher_binds_set_pad_button(g.get(), 2, 5, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0);
  EXPECT_STREQ(g->pad_label[1][5], "a");
  // Kind 0 clears the binding here, while the SNES page ignores it.
  launcher_binds_set_pad_button(g.get(), 2, 6, 0, 0, 0);
  EXPECT_STREQ(g->pad_label[1][6], "(unbound)");
  launcher_binds_reset_player(g.get(), 2);
  EXPECT_STREQ(g->pad_label[1][4], "b");

  // Game Boy: one player.
  auto gb = model(&kSystemProfileGb);
  load(gb.get(), "runtime_prefs.ini");
  EXPECT_STREQ(gb->kb_label[0][7], "Backspace");
  // An empty label is a row that was never filled, as opposed to "(unbound)", which is a row the
  // store knows.
  EXPECT_STREQ(gb->kb_label[1][7], "");
  launcher_binds_set_button(gb.get(), 2, 0, SDL_SCANCODE_K);
  EXPECT_STREQ(gb->kb_label[1][0], "");
  launcher_binds_set_button(gb.get(), 1, 0, SDL_SCANCODE_K);
  launcher_binds_reset_player(gb.get(), 1);
  EXPECT_STREQ(gb->kb_label[0][0], "Up");
}

// N64: each player binds the device of its source, and both devices are shared.
TEST_F(Pages, N64DevicesAreShared) {
  auto m = model(&kSystemProfileN64);
  load(m.get(), "input.cfg");
  launcher_model_set_source(m.get(), 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  launcher_model_set_source(m.get(), 1, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  launcher_model_set_source(m.get(), 2, LAUNCHER_SOURCE_GAMEPAD, 3, "Pad", "g");
  // The labels follow each player's source, so they have to be rebuilt after the sources change.
  launcher_binds_refresh(m.get());
  EXPECT_STREQ(m->kb_label[0][2], "Left Shift");
  EXPECT_STREQ(m->kb_alt_label[0][2], "Space");
  // Player 3 plays on a pad, so the kb_label row shows the pad's binding: on this page the row
  // belongs to the device in use.
  EXPECT_STREQ(m->kb_label[2][2], "LT");
  EXPECT_STREQ(m->kb_alt_label[2][0], "\xE2\x80\x94");
  // Only a player whose source is a gamepad asks for pad input; a player number past the last
  // gives 0.
  EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 3), 1);
  EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 1), 0);
  EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 9), 0);

  // Field 2 is Z and slot 1 the second binding, which gives the line kb.Z.1=key:14 checked below.
  launcher_binds_set_field(m.get(), 1, 2, 1, N64_BIND_KEY, SDL_SCANCODE_K);
  EXPECT_STREQ(m->kb_alt_label[1][2], "K") << "player 2 shares the keyboard device";
  launcher_binds_set_field(m.get(), 3, 0, 0, N64_BIND_BUTTON, 1);
  EXPECT_STREQ(m->kb_label[2][0], "B");
  EXPECT_NE(read_text(keybinds_).find("\nkb.Z.1=key:14\n"), std::string::npos);
  EXPECT_NE(read_text(keybinds_).find("\npad.A.0=button:1\n"), std::string::npos);
  launcher_binds_set_field(m.get(), 1, 18, 0, N64_BIND_KEY, SDL_SCANCODE_K);

  launcher_binds_reset_player(m.get(), 3);  // the gamepad device
  EXPECT_STREQ(m->kb_label[2][0], "A");
  // Resetting the pad device must leave the keyboard device alone. The next reset goes through
  // player 2 and is seen by player 1, since both use the keyboard.
  EXPECT_STREQ(m->kb_alt_label[1][2], "K");
  launcher_binds_reset_player(m.get(), 2);
  EXPECT_STREQ(m->kb_alt_label[0][2], "Space");
}

TEST_F(Pages, NesCameraAndZapper) {
  auto m = model(&kSystemProfileNes);
  // The crosshair is left out on purpose: a switch missing from the file reads as on.
  write_text(dir_.file("keybinds.ini"), "[zapper]\nmouse = false\n[player2]\nup = I\n");
  load(m.get(), "keybinds.ini");
  EXPECT_EQ(m->zapper_mouse, 0);
  EXPECT_EQ(m->zapper_crosshair, 1);
  EXPECT_STREQ(m->kb_label[1][0], "I");
  EXPECT_STREQ(m->kb_label[2][0], "(unbound)");
  EXPECT_STREQ(m->camera_label[0], "Keypad 8");
  EXPECT_STREQ(m->camera_label[11], "Keypad 0");

  launcher_binds_set_camera(m.get(), 3, SDL_SCANCODE_F5);
  // The camera labels run from 0 to 11, so 12 is one past the end.
  launcher_binds_set_camera(m.get(), 12, SDL_SCANCODE_F5);
  EXPECT_STREQ(m->camera_label[3], "F5");
  EXPECT_NE(read_text(keybinds_).find("\nlook_right = F5\n"), std::string::npos);
  launcher_binds_reset_camera(m.get());
  EXPECT_STREQ(m->camera_label[3], "Keypad 6");

  // This call takes no model; it writes both switches to the file whose path the load kept.
  launcher_binds_set_zapper(1, 0);
  EXPECT_NE(read_text(keybinds_).find("[zapper]\nmouse = true\ncrosshair = false\n"),
            std::string::npos);
  launcher_binds_reset_player(m.get(), 2);
  EXPECT_STREQ(m->kb_label[1][0], "W");

  // The camera is the NES family's only.
  auto psx = model(&kSystemProfilePsx);
  launcher_binds_set_camera(psx.get(), 3, SDL_SCANCODE_F6);
  launcher_binds_refresh_camera(psx.get());
  EXPECT_STREQ(psx->camera_label[3], "");
  // The NES file's path is still the kept one, so a camera request wrongly let through for this
  // model would show up there.
  EXPECT_EQ(read_text(keybinds_).find("F6"), std::string::npos);
}

TEST_F(Pages, NullModelDoesNothing) {
  launcher_binds_load(nullptr, nullptr, nullptr);
  launcher_binds_refresh(nullptr);
  launcher_binds_set_button(nullptr, 1, 0, 4);
  launcher_binds_set_button_slot(nullptr, 1, 0, 0, 4);
  launcher_binds_set_field(nullptr, 1, 0, 0, 1, 4);
  launcher_binds_set_pad_button(nullptr, 1, 0, 1, 0, 0);
  launcher_binds_reset_player(nullptr, 1);
  launcher_binds_save_psx_keyboard(nullptr, 1);
  launcher_binds_set_camera(nullptr, 0, 4);
  launcher_binds_reset_camera(nullptr);
  launcher_binds_refresh_camera(nullptr);
  EXPECT_EQ(launcher_binds_wants_pad_capture(nullptr, 1), 0);
  // The scratch folder is the working folder too, so even a file written under a default name
  // would be found here.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

}  // namespace
