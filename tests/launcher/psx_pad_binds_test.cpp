// input.ini from the launcher's side: the default text, the rewrite that keeps foreign lines,
// d-pad healing, the stick entries of older files, the profile operations and names, and a file
// that cannot be written.
#include "launcher/psx_pad_binds.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "binds_files.h"

using binds_files::read_text;
using binds_files::Scratch;
using binds_files::write_text;
namespace fs = std::filesystem;

namespace {

// Positions in the order of the mapping text below, counted from 0 (up) to 23 (rs_right). The
// label, set and reset calls take these numbers.
enum { UP = 0, DOWN = 1, CROSS = 6, L2 = 9, LS_LEFT = 18 };

const char* const kGuid = "030000005e0400008e02000001000000";

// The 24 inputs in the order and column layout the launcher writes. The tests compare whole files
// with this text, so a changed blank breaks them.
const char* const kDefaultMapping =
    "[mapping]\n"
    "up        = dpup\n"
    "down      = dpdown\n"
    "left      = dpleft\n"
    "right     = dpright\n"
    "triangle  = y\n"
    "circle    = b\n"
    "cross     = a\n"
    "square    = x\n"
    "l1        = leftshoulder\n"
    "l2        = lefttrigger\n"
    "r1        = rightshoulder\n"
    "r2        = righttrigger\n"
    "l3        = leftstick\n"
    "r3        = rightstick\n"
    "start     = start\n"
    "select    = back\n"
    "ls_up     = lefty-\n"
    "ls_down   = lefty+\n"
    "ls_left   = leftx-\n"
    "ls_right  = leftx+\n"
    "rs_up     = righty-\n"
    "rs_down   = righty+\n"
    "rs_left   = rightx-\n"
    "rs_right  = rightx+\n"
    "\n";

std::string label(const std::string& path, const char* guid, int input) {
  // Starts as "x" so that a call that writes nothing does not pass for an empty label.
  char out[48] = "x";
  rui_psx_pad_binds_label(path.c_str(), guid, input, out, sizeof out);
  return out;
}

TEST(PsxPadBinds, MissingFileGetsTheDefaultText) {
  Scratch dir;
  const std::string path = dir.file("input.ini");
  rui_psx_pad_binds_init(path.c_str());
  EXPECT_EQ(read_text(path),
            std::string("; PSXTrelvik input mapping. PSX buttons are active when any listed\n"
                        "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
                        "; [gamepads] lists previously used pads (guid = display name).\n"
                        "\n"
                        "[controller]\n"
                        "enabled = true\n"
                        "device = 0\n"
                        "deadzone = 3277\n"
                        "\n") +
                kDefaultMapping);
  // The defaults are global; no gamepad profile comes with them.
  EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 0);
}

TEST(PsxPadBinds, HealingRewritesAndKeepsForeignSections) {
  Scratch dir;
  const std::string path = dir.file("input.ini");
  // One file with several things to put right: a section name in another case, two sources for one
  // input, a gamepad id partly in capitals, up and down on the same source, a deadzone above 100
  // and a name_custom that is neither 0 nor 1.
  write_text(path,
             "; the player's note\n"
             "[controller]\nenabled = false\n\n"
             "[Mapping]\n; gone\nup = dpup\nls_up = lefty-\ncross = B, A\n\n"
             "[tools]\nturbo = 1\n"
             "[mapping.ABCDEF0123456789abcdef0123456789]\nup = dpdown\ndown = dpdown\n"
             "deadzone = 250\nname_custom = 7\nname = Pad from file\n");
  rui_psx_pad_binds_init(path.c_str());
  const std::string guid = "abcdef0123456789abcdef0123456789";
  // Up and down were both dpdown in the profile. Up goes back to its default and down keeps what
  // it had. The id is looked up in lower case.
  EXPECT_EQ(label(path, guid.c_str(), UP), "dpup");
  EXPECT_EQ(label(path, guid.c_str(), DOWN), "dpdown");
  EXPECT_EQ(label(path, nullptr, CROSS), "b");  // only the first source listed is kept
  // 250 is cut to the upper limit of 100.
  EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), guid.c_str()), 100);
  // 7 is read as yes and written back as 1.
  EXPECT_EQ(rui_psx_pad_binds_name_is_custom(path.c_str(), guid.c_str()), 1);

  // Rewritten at once: foreign lines first, empty lines and comments of the owned sections gone.
  const std::string text = read_text(path);
  // rfind with position 0 matches at the very start or not at all, so the result 0 means that the
  // text begins with this. The name given inside the profile has moved to [gamepads].
  EXPECT_EQ(text.rfind("; the player's note\n[controller]\nenabled = false\n[tools]\nturbo = 1\n"
                       "[gamepads]\n" +
                           guid + " = Pad from file\n\n[mapping]\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.find("; gone"), std::string::npos);
  EXPECT_NE(text.find("\ncross     = b\n"), std::string::npos);
  EXPECT_NE(text.find("[mapping." + guid +
                      "]\ndeadzone  = 100\nname_custom = 1\n"
                      "up        = dpup\ndown      = dpdown\n"),
            std::string::npos)
      << text;
}

// A part of the launcher's sections the store cannot hold as written would be lost to the
// rewrite: the old file is kept as input.ini.bak (the next free name) with one line, and the
// rewrite keeps the player's own lines.
TEST(PsxPadBinds, WhatCannotBeReadIsKeptAsideWithALine) {
  // The same id is reported in two ways: in a section heading as too long an id, in the [gamepads]
  // list as too long a line.
  const std::string long_guid(5000, 'a');
  const struct {
    const char* what;
    std::string text;
    const char* says;
  } cases[] = {
      {"a gamepad id of 5,000 characters", "[mapping." + long_guid + "]\nup = dpdown\n",
       "has a [mapping.<gamepad>] section whose gamepad id is longer than 39 characters"},
      {"a gamepad id of 40 characters", "[mapping." + std::string(40, 'b') + "]\nup = dpdown\n",
       "has a [mapping.<gamepad>] section whose gamepad id is longer than 39 characters"},
      {"a listed id of 5,000 characters", "[gamepads]\n" + long_guid + " = Pad\n",
       "has a line longer than the launcher reads"},
      {"a listed id of 40 characters", "[gamepads]\n" + std::string(40, 'c') + " = Pad\n",
       "lists a gamepad whose id is longer than 39 characters"},
      {"a gamepad name of 64 characters", std::string("[gamepads]\n") + kGuid + " = " + std::string(64, 'n') + "\n",
       "names a gamepad with more than 63 characters"},
      {"a mapping line of 300 characters", "[mapping]\nup = dpup," + std::string(300, ' ') + "x\n",
       "has a line longer than the launcher reads"},
      {"seventeen gamepads", [] {
         std::string t;
         // The ids run from 1000 to 1016, 17 in all and one more than the store holds.
         for (int i = 0; i < 17; ++i) t += "[mapping." + std::to_string(1000 + i) + "]\nup = dpup\n";
         return t;
       }(),
       "has more than 16 gamepads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    const std::string path = dir.file("input.ini");
    // input.ini.bak is taken already, so the copy has to go to .bak.1 and leave the older one
    // alone.
    write_text(path + ".bak", "an older copy\n");
    // The player's own lines stand before the faulty part and have to survive in the rewritten
    // file.
    const std::string text = "; mine\n[tools]\nturbo = 1\n" + c.text;
    write_text(path, text);
    testing::internal::CaptureStderr();
    rui_psx_pad_binds_init(path.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    // The whole of stderr is compared, so a second message would fail the test.
    EXPECT_EQ(said, "launcher: " + path + " " + c.says + "; it is kept as " + path +
                        ".bak.1 and written afresh\n");
    EXPECT_EQ(read_text(path + ".bak.1"), text);
    EXPECT_EQ(read_text(path + ".bak"), "an older copy\n");
    EXPECT_EQ(read_text(path).rfind("; mine\n[tools]\nturbo = 1\n", 0), 0u) << read_text(path);
  }
  // A line of exactly the reader's length, its line feed aside, is read whole: nothing to keep.
  Scratch dir;
  const std::string path = dir.file("input.ini");
  // "ls_up = dpup" has 12 characters and 243 blanks follow, which makes 255 without the line feed.
  // The ls_up entry also keeps the file from being taken for one older than the stick entries.
  write_text(path, "[mapping]\nls_up = dpup" + std::string(255 - 12, ' ') + "\n");
  testing::internal::CaptureStderr();
  rui_psx_pad_binds_init(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(path + ".bak"));
}

// A file without any section of input.ini's is no input.ini (a broken section line, random
// bytes, NUL bytes, one line of 8 MB, text saved over it): its bytes are kept as input.ini.bak
// with one line, and it is written afresh with nothing of it carried over. A file of blanks
// holds nothing to keep; one with only the game's [controller] section is an input.ini.
TEST(PsxPadBinds, AFileThatIsNoInputIniIsKeptAsideWhole) {
  const std::string fresh = std::string(
                                "; PSXTrelvik input mapping. PSX buttons are active when any listed\n"
                                "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
                                "; [gamepads] lists previously used pads (guid = display name).\n"
                                "\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n") +
                            kDefaultMapping;
  std::string random(64 * 1024, '\0');
  // A fixed start value gives the same bytes on every run, so a failure can be repeated. The
  // shifts and XORs never turn a state other than 0 into 0.
  uint32_t x = 0x2545F491u;
  for (char& c : random) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  const struct {
    const char* what;
    std::string text;
    bool kept;
  } cases[] = {
      {"a section line of 5,000 zeros", "[" + std::string(5000, '0') + "]\n", true},
      {"random bytes", random, true},
      {"NUL bytes", std::string(4096, '\0'), true},
      {"one line of 8 MB", std::string(8u << 20, 'x'), true},
      {"notes without a section", "my pad notes\nleft = jump\n", true},
      {"blanks and line ends", " \n\t\r\n\n", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    const std::string path = dir.file("input.ini");
    write_text(path, c.text);
    testing::internal::CaptureStderr();
    rui_psx_pad_binds_init(path.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(path), fresh);
    if (c.kept) {
      EXPECT_EQ(said, "launcher: " + path + " holds no section of input.ini; it is kept as " + path +
                          ".bak and written afresh\n");
      // Compared inside EXPECT_TRUE so that a failure does not print up to 8 MB of text.
      EXPECT_TRUE(read_text(path + ".bak") == c.text) << "input.ini.bak holds the old bytes";
    } else {
      EXPECT_EQ(said, "");
      EXPECT_FALSE(fs::exists(path + ".bak"));
    }
    // A change afterwards keeps the new file's lines, nothing of the old one.
    rui_psx_pad_binds_rename(path.c_str(), kGuid, "Pad");
    EXPECT_EQ(read_text(path).rfind("; PSXTrelvik input mapping. PSX buttons are active when any listed\n"
                                    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
                                    "; [gamepads] lists previously used pads (guid = display name).\n"
                                    "[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n[gamepads]\n",
                                    0),
              0u)
        << read_text(path).substr(0, 400);
  }
  // The game's section alone makes it an input.ini: kept in place, no copy.
  Scratch dir;
  const std::string path = dir.file("input.ini");
  write_text(path, "[Controller]\nenabled = false\n");
  testing::internal::CaptureStderr();
  rui_psx_pad_binds_init(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(path + ".bak"));
  // The [Controller] lines stay as the player wrote them, case included, and the missing mapping
  // is added after them.
  EXPECT_EQ(read_text(path), std::string("[Controller]\nenabled = false\n") + kDefaultMapping);
}

TEST(PsxPadBinds, RewriteOnlyWhenNeeded) {
  Scratch dir;
  const std::string path = dir.file("input.ini");
  // Without any ls_ or rs_ line the file predates the stick entries: they are added.
  const std::string older = "[controller]\nenabled = true\n[mapping]\nup = dpup\n";
  // Up is already at its default, so the missing stick entries are the one reason for a rewrite
  // here.
  write_text(path, older);
  rui_psx_pad_binds_init(path.c_str());
  const std::string text = read_text(path);
  EXPECT_NE(text.find("\nls_left   = leftx-\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nrs_right  = rightx+\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[controller]\nenabled = true\n[mapping]\n", 0), 0u) << text;

  // A current file with nothing to heal stays byte for byte.
  const std::string current = "[mapping]\r\n  ls_left = dpleft\r\n";
  write_text(path, current);
  rui_psx_pad_binds_init(path.c_str());
  EXPECT_EQ(read_text(path), current);
  EXPECT_EQ(label(path, nullptr, LS_LEFT), "dpleft");
}

TEST(PsxPadBinds, SetResetAndLabels) {
  Scratch dir;
  const std::string path = dir.file("input.ini");
  rui_psx_pad_binds_init(path.c_str());
  // An axis with direction 0 counts as positive, hence "righttrigger+". An axis without a name
  // still gets the label "axis+", while a button without one, or the kind 0, leaves the input
  // unbound.
  struct Case {
    int32_t kind, code, direction;
    const char* want;
  } cases[] = {
      {PSX_PAD_KIND_AXIS, SDL_GAMEPAD_AXIS_LEFTX, -1, "leftx-"},
      {PSX_PAD_KIND_AXIS, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0, "righttrigger+"},
      {PSX_PAD_KIND_AXIS, 42, 1, "axis+"},
      {PSX_PAD_KIND_BUTTON, SDL_GAMEPAD_BUTTON_DPAD_LEFT, 0, "dpleft"},
      {PSX_PAD_KIND_BUTTON, 99, 0, "a"},  // no name: unbound, so the label falls back
      {0, 0, 0, "a"},
  };
  for (const Case& c : cases) {
    rui_psx_pad_binds_set(path.c_str(), kGuid, CROSS, c.kind, c.code, c.direction);
    EXPECT_EQ(label(path, kGuid, CROSS), c.want) << c.kind << " " << c.code;
  }
  // The file says none while the label shows the default "a": the fallback is applied when the
  // label is made and is not stored.
  EXPECT_NE(read_text(path).find("\ncross     = none\n"), std::string::npos);
  // 24 is one past the last input, and the next call has an empty gamepad id. Both are ignored, so
  // the count below stays at the one profile made above.
  rui_psx_pad_binds_set(path.c_str(), kGuid, 24, 1, 0, 0);
  rui_psx_pad_binds_set(path.c_str(), "", CROSS, 1, 0, 0);
  EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 1);
  EXPECT_EQ(label(path, kGuid, 24), "(unbound)");
  EXPECT_EQ(label(path, kGuid, -1), "(unbound)");
  // A gamepad without a profile gets the label of the global mapping.
  EXPECT_EQ(label(path, "unknown", L2), "lefttrigger");

  rui_psx_pad_binds_set(path.c_str(), kGuid, UP, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0);
  rui_psx_pad_binds_reset(path.c_str(), kGuid);
  EXPECT_EQ(label(path, kGuid, UP), "dpup");

  char small[4] = "xyz";
  // Four bytes hold three characters and the terminator. With a size of 0 nothing is written at
  // all.
  rui_psx_pad_binds_label(path.c_str(), kGuid, L2, small, sizeof small);
  EXPECT_STREQ(small, "lef");
  rui_psx_pad_binds_label(path.c_str(), kGuid, L2, small, 0);
  EXPECT_STREQ(small, "lef");
}

TEST(PsxPadBinds, ProfilesAndNames) {
  Scratch dir;
  const std::string path = dir.file("input.ini");
  // One gamepad is listed under the name "Gamepad", which says nothing about it; the other has a
  // profile but no name.
  write_text(path, std::string("[gamepads]\n") + kGuid +
                       " = Gamepad\n[mapping.abcdef1]\nls_up = lefty-\n");
  rui_psx_pad_binds_init(path.c_str());
  char guid[40], name[64];
  ASSERT_EQ(rui_psx_pad_binds_known_at(path.c_str(), 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, kGuid);
  // "Gamepad" is replaced by "Controller", an ellipsis in UTF-8 and the last eight characters of
  // the id. The literal is split because the digits after \xA6 would otherwise be read as part of
  // the escape.
  EXPECT_STREQ(name,
               "Controller \xE2\x80\xA6"
               "01000000");
  ASSERT_EQ(rui_psx_pad_binds_known_at(path.c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, "abcdef1");
  // This id has seven characters, too few for such an ending.
  EXPECT_STREQ(name, "Controller");
  EXPECT_EQ(rui_psx_pad_binds_known_at(path.c_str(), 2, guid, sizeof guid, name, sizeof name), 0);
  // An index past the end or below 0 gives 0, so a caller can count up until that comes back.
  EXPECT_EQ(rui_psx_pad_binds_known_at(path.c_str(), -1, guid, sizeof guid, name, sizeof name), 0);

  // A chosen name survives what the pad reports; a reported one replaces a reported one.
  rui_psx_pad_binds_rename(path.c_str(), kGuid, "Living room");
  rui_psx_pad_binds_remember(path.c_str(), kGuid, "Xbox 360 Controller", 150);
  rui_psx_pad_binds_name(path.c_str(), kGuid, name, sizeof name);
  EXPECT_STREQ(name, "Living room");
  // The deadzone is still taken from the call, cut from 150 to 100, although the reported name is
  // refused.
  EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), kGuid), 100);
  rui_psx_pad_binds_remember(path.c_str(), "abcdef1", "Pad \n[mapping]", -1);
  // "Gamepad" does not replace the better name from the call before, while the deadzone 5 is
  // stored.
  rui_psx_pad_binds_remember(path.c_str(), "abcdef1", "Gamepad", 5);
  rui_psx_pad_binds_name(path.c_str(), "abcdef1", name, sizeof name);
  EXPECT_STREQ(name, "Pad \n[mapping]");
  EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), "abcdef1"), 5);
  EXPECT_EQ(rui_psx_pad_binds_name_is_custom(path.c_str(), "abcdef1"), 0);

  // The empty name leaves the old one in place, as the check after the next init shows, but it is
  // now marked as chosen. The negative deadzone gives the default of 10.
  rui_psx_pad_binds_save_profile(path.c_str(), "abcdef1", "", 1, -4);
  EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), "abcdef1"), 10);
  EXPECT_EQ(rui_psx_pad_binds_name_is_custom(path.c_str(), "abcdef1"), 1);

  // A name holding a line break stays on its line in the file.
  rui_psx_pad_binds_init(path.c_str());
  rui_psx_pad_binds_name(path.c_str(), "abcdef1", name, sizeof name);
  // The line break has become a blank, giving two blanks in a row. Written as it was, it would
  // have started a [mapping] section of its own.
  EXPECT_STREQ(name, "Pad  [mapping]");
  EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 2);
  EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), kGuid), 100);

  rui_psx_pad_binds_delete(path.c_str(), "abcdef1");
  EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 1);
  // A deleted gamepad answers like an unknown one, with the default deadzone and an empty name.
  EXPECT_EQ(rui_psx_pad_binds_deadzone(path.c_str(), "abcdef1"), 10);
  rui_psx_pad_binds_name(path.c_str(), "abcdef1", name, sizeof name);
  EXPECT_STREQ(name, "");

  // Sixteen profiles at most.
  for (int i = 0; i < 20; ++i)
    rui_psx_pad_binds_remember(path.c_str(), ("pad" + std::to_string(i)).c_str(), "P", -1);
  // One profile was left and 20 more were offered; those beyond the sixteenth are dropped. The
  // init that follows shows that a full store can be written and read back.
  EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 16);
  rui_psx_pad_binds_init(path.c_str());
  EXPECT_EQ(rui_psx_pad_binds_known_count(path.c_str()), 16);
}

TEST(PsxPadBinds, ProfileStartsFromTheGlobalMapping) {
  Scratch dir;
  const std::string path = dir.file("input.ini");
  write_text(path, "[mapping]\ncross = b\nl2 = none\nls_up = lefty-\n");
  rui_psx_pad_binds_init(path.c_str());
  // An empty name and a deadzone of -1 supply nothing, yet the call still creates the profile.
  rui_psx_pad_binds_remember(path.c_str(), kGuid, "", -1);
  const std::string text = read_text(path);
  const size_t profile = text.find(std::string("[mapping.") + kGuid + "]");
  ASSERT_NE(profile, std::string::npos) << text;
  // The search begins at the profile's heading, so the same line in the global section does not
  // count.
  EXPECT_NE(text.find("\ncross     = b\n", profile), std::string::npos);
  // L2 is none in the global mapping, and the new profile gets the default source in its place.
  EXPECT_NE(text.find("\nl2        = lefttrigger\n", profile), std::string::npos);
  // Without a name there is no entry to list, so the section is left out.
  EXPECT_EQ(text.find("\n[gamepads]\n"), std::string::npos);
}

TEST(PsxPadBinds, ReadOnlyFolderKeepsTheOldBytes) {
  Scratch dir;
  const std::string path = dir.file("input.ini");
  // Up and down share a source and the stick entries are missing, so init has two reasons to
  // write.
  const std::string mine = "[controller]\nenabled = true\n[mapping]\nup = dpdown\ndown = dpdown\n";
  binds_files::in_read_only_folder(dir, path, mine);
  // The superuser may write to a read-only folder, so the check has to run without those rights to
  // mean anything.
  EXPECT_UNPRIVILEGED([&] {
    rui_psx_pad_binds_init(path.c_str());  // heals, and cannot write
    rui_psx_pad_binds_rename(path.c_str(), kGuid, "Mine");
    // The healed mapping is in use even though it could not be saved: up reads as dpup while the
    // file still says dpdown.
    return label(path, nullptr, UP) == "dpup" ? 0 : 1;
  });
  EXPECT_EQ(read_text(path), mine);
}

}  // namespace
