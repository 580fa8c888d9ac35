// The gamepad mapping file and button map: the source-list grammar, input.ini as read and the
// default text written when it is missing, and the stick conversion.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/input_map.h"
#include "host/pad_input.h"
#include "host/psx_keybinds.h"
#include "host/psx_stick.h"
#include "disc_fixtures.h"

using disc_fixtures::TempDir;
using disc_fixtures::write_text;

namespace {

// Checks how gamepad input is mapped by feeding text and raw stick values to the host code and
// comparing the results. The ini tests write input.ini into a temporary directory, load that
// directory and read the process-wide controller_map and controller_maps_by_guid, mostly through
// sources_of. Because a load changes those shared maps, a test that compares across loads has to
// copy what it wants to keep. The token, stick and deadzone tests are tables of inputs and
// expected outputs and touch no file.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using Sources = std::vector<ControllerSource>;
// A source is a kind and an SDL index, so {P, 4} is the positive half of axis 4, the left trigger,
// and {N, 1} is left stick up, since SDL's Y axes grow downwards.
constexpr int32_t B = CONTROLLER_SOURCE_BUTTON, P = CONTROLLER_SOURCE_AXIS_POS, N = CONTROLLER_SOURCE_AXIS_NEG;

// A bare stick axis gives no source because its direction is unknown, while a bare trigger means
// its positive half. A sign after a button or a direction alias changes nothing: a+ is button 0
// and rsright- is still {P, 2}. Empty, none, disabled and unknown items drop out without losing
// their neighbours.
TEST(SourceList, Tokens) {
  struct Case {
    const char* text;
    Sources want;
  } cases[] = {
      {"leftx", {}},
      {"leftx+", {{P, 0}}},
      {"LeftX+", {{P, 0}}},
      {"lefty-", {{N, 1}}},
      {"lefttrigger", {{P, 4}}},
      {"lefttrigger+", {{P, 4}}},
      {"lefttrigger-", {{N, 4}}},
      {"rt", {{P, 5}}},
      {"a+", {{B, 0}}},
      {"a, b", {{B, 0}, {B, 1}}},
      {"none", {}},
      {"", {}},
      {" , disabled, ,x", {{B, 2}}},
      {"view", {{B, 4}}},
      {"menu", {{B, 6}}},
      {"l1", {{B, 9}}},
      {"rb", {{B, 10}}},
      {"dpadleft", {{B, 13}}},
      {"lsup", {{N, 1}}},
      {"rsright-", {{P, 2}}},
      {"misc1", {{B, int32_t(SDL_GAMEPAD_BUTTON_MISC1)}}},
      {"nonsense, y", {{B, 3}}},
      {"+", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.text), c.want) << '"' << c.text << '"';
}

struct Stick {
  int32_t x, y, dz, anti;
  int ox, oy;
};

// The deadzone applies to the length of the stick vector and the rest is stretched to full range:
// 16384 with 3277 gives (16384 - 3277) / (32767 - 3277), about 0.444 of the way out from 128,
// hence 184. A full diagonal is held to length 1, so both axes reach 218, about 0.707 of the way,
// and not 255. A negative deadzone or anti value acts as 0.
TEST(StickConversion, RadialDeadzoneAndRescale) {
  const Stick cases[] = {
      {16384, 0, 3277, 0, 184, 128},  {3000, 0, 3277, 0, 128, 128},   {-32768, 0, 3277, 0, 0, 128},
      {32767, 32767, 3277, 0, 218, 218}, {0, 0, 0, 0, 128, 128},      {0, -32768, 3277, 0, 128, 0},
      {100, 0, 32767, 0, 128, 128},   {32767, 0, 0, 0, 255, 128},     {3300, 0, 3277, 8000, 159, 128},
      {3300, 0, 3277, -5, 128, 128},  {20000, 0, -7, 0, 206, 128},
  };
  for (const Stick& c : cases) {
    // Starting from 0 rather than the centre 128 makes a call that leaves the outputs alone fail
    // on the centred cases.
    uint8_t x = 0, y = 0;
    psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &x, &y);
    EXPECT_EQ(int(x), c.ox) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
    EXPECT_EQ(int(y), c.oy) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
  }
}

// Reads `text` as input.ini in a fresh directory (keybinds.ini lands there too).
void load_ini(const TempDir& dir, const std::string& text) {
  write_text(dir.path() / "input.ini", text);
  testing::internal::CaptureStdout();
  controller_map_load_input_ini(dir.path().string());
  testing::internal::GetCapturedStdout();
}

const Sources& sources_of(const PsxControllerMap& m, const char* name) {
  for (const PsxButtonMap& e : m)
    if (std::string(e.name) == name) return e.sources;
  // Static because a reference to it is returned; the recorded failure lets the caller go on with
  // an empty list.
  static const Sources none;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

TEST(InputIni, MissingFileGetsTheDefaultTextAndDefaultMap) {
  TempDir dir;
  testing::internal::CaptureStdout();
  controller_map_load_input_ini(dir.path().string());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Keybinds] Wrote " + (dir.path() / "keybinds.ini").string()), std::string::npos) << out;
  std::string want =
      "; PSXTrelvik input mapping. PSX buttons are active when any listed source is pressed.\n"
      "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
      "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
      "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
      "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
      "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
      "\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n";
  const char* rows[24][2] = {{"up", "dpup"},        {"down", "dpdown"},        {"left", "dpleft"},
                             {"right", "dpright"},  {"cross", "a"},            {"circle", "b"},
                             {"square", "x"},       {"triangle", "y"},         {"l1", "leftshoulder"},
                             {"r1", "rightshoulder"}, {"l2", "lefttrigger"},   {"r2", "righttrigger"},
                             {"l3", "leftstick"},   {"r3", "rightstick"},      {"start", "start"},
                             {"select", "back"},    {"ls_up", "lefty-"},       {"ls_down", "lefty+"},
                             {"ls_left", "leftx-"}, {"ls_right", "leftx+"},    {"rs_up", "righty-"},
                             {"rs_down", "righty+"}, {"rs_left", "rightx-"},   {"rs_right", "rightx+"}};
  for (auto& r : rows) want += std::string(r[0]) + " = " + r[1] + "\n";
  EXPECT_EQ(read_text(dir.path() / "input.ini"), want);
  EXPECT_EQ(std::string(controller_map_default_ini_text()), want);
  // The written text reads back as the default map.
  const Sources up = sources_of(controller_map, "up"), ls_left = sources_of(controller_map, "ls_left");
  EXPECT_EQ(up, (Sources{{B, 11}}));
  EXPECT_EQ(ls_left, (Sources{{N, 0}}));
  // Row 16 is ls_up: it has the D-pad up bit 0x0010 in digital_mask, a separate field from mask,
  // where row 4 (cross) has 0x4000.
  EXPECT_EQ(controller_map[16].digital_mask, 0x0010);
  EXPECT_EQ(controller_map[4].mask, 0x4000);
  load_ini(dir, read_text(dir.path() / "input.ini"));
  EXPECT_EQ(sources_of(controller_map, "up"), up);
  EXPECT_TRUE(controller_maps_by_guid.empty());
}

TEST(InputIni, MappingAndPerGamepadSections) {
  TempDir dir;
  // The first section copies the general map as it stands, still the defaults, so the later
  // [Mapping] changes to cross and l2 don't reach it. [mapping.00aabb] then continues the same
  // entry, adding square. Unknown keys, lines without an equals sign and [other] are skipped, and
  // text after ; or # is cut off.
  load_ini(dir,
           "[mapping.00AABB]\n"
           "circle = x\n"
           "[Mapping]\n"
           "cross = a, b   ; either button\n"
           "l2 =\n"
           "unknown = a\n"
           "no equals sign\n"
           "[mapping.00aabb]\n"
           "square = y # comment\n"
           "[other]\n"
           "cross = y\n");
  EXPECT_EQ(sources_of(controller_map, "cross"), (Sources{{B, 0}, {B, 1}}));
  EXPECT_TRUE(sources_of(controller_map, "l2").empty()) << "an empty value leaves no source";
  ASSERT_EQ(controller_maps_by_guid.size(), 1u) << "the GUID is lower-cased";
  const PsxControllerMap& g = controller_maps_by_guid.at("00aabb");
  EXPECT_EQ(sources_of(g, "circle"), (Sources{{B, 2}}));
  EXPECT_EQ(sources_of(g, "square"), (Sources{{B, 3}}));
  EXPECT_EQ(sources_of(g, "cross"), (Sources{{B, 0}})) << "copied before [mapping] was read";
  EXPECT_EQ(sources_of(g, "l2"), (Sources{{P, 4}}));

  PlayerInput p;
  // Addresses are compared, so the lookup must hand out the stored map itself and not a copy.
  EXPECT_EQ(&controller_map_for(p), &controller_map);
  std::snprintf(p.guid, sizeof p.guid, "00AABB");
  EXPECT_EQ(&controller_map_for(p), &g) << "an upper-case GUID finds its map";
  std::snprintf(p.guid, sizeof p.guid, "ffff");
  EXPECT_EQ(&controller_map_for(p), &controller_map);
}

// An unrecognised word keeps the value before it: 0 then maybe stays off. Words are matched
// without regard to case, and enabled counts only inside [controller].
TEST(InputIni, EnabledWords) {
  struct Case {
    const char* text;
    bool gamepads_press;
  } cases[] = {
      {"[controller]\nenabled = off\n", false},
      {"[controller]\nenabled = NO\n", false},
      {"[controller]\nenabled = 0\nenabled = maybe\n", false},
      {"[controller]\nenabled = false\nenabled = Yes\n", true},
      {"[controller]\nenabled = maybe\ndevice = 3\ndeadzone = 9\n", true},
      {"[other]\nenabled = off\n", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The extra section creates a per-gamepad map, which switching gamepads off must empty as
    // well.
    load_ini(dir, std::string(c.text) + "[mapping.abcd]\n");
    EXPECT_EQ(!sources_of(controller_map, "cross").empty(), c.gamepads_press) << c.text;
    EXPECT_EQ(!sources_of(controller_maps_by_guid.at("abcd"), "cross").empty(), c.gamepads_press) << c.text;
  }
}

TEST(InputIni, ReadsTheKeyBindingsOfTheSameDirectory) {
  TempDir dir;
  write_text(dir.path() / "keybinds.ini", "[player1]\ncross = Space\n");
  load_ini(dir, "[controller]\nenabled = off\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 44) << "keyboard bindings still work with gamepads off";
  // Key bindings outlive the test, so player 1 goes back to the defaults.
  psx_keybinds_reset_player(1);
}

// A configured value of 0 or more wins, even 0; -1 falls back to the shared value, and -1 in both
// gives 3277. Results are capped at 32767, so 40000 becomes 32767.
TEST(Deadzones, StartUpResolution) {
  struct Case {
    int32_t configured, shared, want;
  } cases[] = {{3277, -1, 3277}, {0, -1, 0},         {40000, -1, 32767}, {-1, 5000, 5000},
               {-1, 99999, 32767}, {-1, -1, 3277},   {1234, 5000, 1234}};
  for (const Case& c : cases)
    EXPECT_EQ(pad_input_resolve_deadzone(c.configured, c.shared), c.want) << c.configured << " / " << c.shared;
}

}  // namespace
