// Keyboard bindings: the default row, keybinds.ini as read and as written, binding names, and
// the pad words, stick bytes and D-pad flag the bindings give.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/psx_keybinds.h"
#include "disc_fixtures.h"

using disc_fixtures::TempDir;
using disc_fixtures::write_text;

namespace {

// Checks the keyboard-to-pad bindings, a process-wide table of five players by 24 inputs with a
// main and an alternate code. Tests fill the table from a keybinds.ini in a temporary directory or
// through the setters, then read it back as codes, as written text, or as the pad word, stick
// bytes and D-pad flag that a made-up keyboard array produces. Since the table, the file path and
// the mouse source outlast a test, tests that rely on the defaults begin with reset_all or with
// load_text, which calls it.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Takes the place of SDL's keyboard state: one flag per scancode, all up at first. press returns
// the object itself, so several keys can be chained.
struct Keys {
  bool down[SDL_SCANCODE_COUNT] = {};
  Keys& press(int sc) {
    down[sc] = true;
    return *this;
  }
};

void reset_all(void) {
  for (int p = 1; p <= PSX_KEYBINDS_PLAYERS; ++p) psx_keybinds_reset_player(p);
}

// Reads `text` as keybinds.ini from a fresh directory.
void load_text(const TempDir& dir, const std::string& text) {
  // Puts all players back to the default row first, so inputs the text leaves out don't carry over
  // bindings from an earlier load.
  reset_all();
  write_text(dir.path() / "keybinds.ini", text);
  testing::internal::CaptureStdout();
  psx_keybinds_init((dir.path().string() + "/").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Keybinds] Loaded " + (dir.path() / "keybinds.ini").string() + "\n");
}

TEST(Keybinds, DefaultRowWithTheArrowsOnBothDpadAndLeftStick) {
  reset_all();
  // SDL scancodes in row order: 82, 81, 80 and 79 are the up, down, left and right arrows and come
  // again at rows 16 to 19 for the left stick; the right stick's four rows are 0, unbound.
  const int32_t want[24] = {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};
  for (int p = 1; p <= 5; ++p)
    for (int r = 0; r < 24; ++r) EXPECT_EQ(psx_keybinds_get_button(p, r), want[r]) << "player " << p << " row " << r;
  EXPECT_EQ(psx_keybinds_button_count(), 24);
  EXPECT_STREQ(psx_keybinds_button_name(0), "up");
  EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
  EXPECT_STREQ(psx_keybinds_button_name(24), "?");
  EXPECT_STREQ(psx_keybinds_button_label(-1), "?");
}

TEST(Keybinds, NamesToCodes) {
  // Mouse buttons sit just above the keyboard range as 512 plus the button number, so Mouse1 is
  // 513 and Mouse5 is 517. None and names that aren't known both give 0, Mouse6 among them.
  struct Case {
    const char* name;
    int32_t code;
  } cases[] = {
      {"Escape", 41}, {"escape", 41}, {"ESC", 41},     {"Left Shift", 225}, {"lshift", 225},
      {"X", 27},      {"Return", 40}, {"enter", 40},   {"Mouse1", 513},     {"mouse5", 517},
      {"LMB", 513},   {"mmb", 514},   {"RMB", 515},    {"Mouse X2", 517},   {"None", 0},
      {"", 0},        {"Mouse6", 0},  {"nonsense", 0}, {"rctrl", 228},      {"Right Shift", 229},
  };
  for (const Case& c : cases) EXPECT_EQ(name_to_scancode(c.name), c.code) << c.name;
}

TEST(Keybinds, MissingFileIsWrittenWithTheHeaderAndFiveSections) {
  reset_all();
  TempDir dir;
  testing::internal::CaptureStdout();
  psx_keybinds_init(dir.path().string().c_str());  // a directory without a dot
  const std::string out = testing::internal::GetCapturedStdout();
  const auto path = dir.path() / "keybinds.ini";
  EXPECT_EQ(out, "[Keybinds] Wrote " + path.string() + "\n");
  const std::string text = read_text(path);
  const std::string header =
      "# PSXTrelvik Keyboard Keybinds (keyboard -> DualShock).\n"
      "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
      "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
      "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
      "# Each input accepts an optional SECOND binding after a comma - both\n"
      "# assert the input:  cross = X, Mouse1\n"
      "#\n"
      "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
      "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
      "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
      "#\n"
      "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
      "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
      "\n";
  const std::string section =
      "up        = Up\ndown      = Down\nleft      = Left\nright     = Right\ncross     = X\n"
      "circle    = S\nsquare    = Z\ntriangle  = A\nl1        = Q\nr1        = W\nl2        = E\n"
      "r2        = R\nl3        = T\nr3        = Y\nstart     = Return\nselect    = Right Shift\n"
      "ls_up     = Up\nls_down   = Down\nls_left   = Left\nls_right  = Right\nrs_up     = None\n"
      "rs_down   = None\nrs_left   = None\nrs_right  = None\n\n";
  std::string want = header;
  for (int p = 1; p <= 5; ++p) want += "[player" + std::to_string(p) + "]\n" + section;
  EXPECT_EQ(text, want);
  EXPECT_EQ(std::string(psx_keybinds_path()), path.string());
}

TEST(Keybinds, AlternateBindingsAndTheirWrittenForm) {
  TempDir dir;
  load_text(dir, "[player1]\ncross = X, Mouse1\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513);
  // Saving rewrites the loaded file in full form: inputs the text left out appear too, and the
  // alternate follows a comma.
  psx_keybinds_save();
  EXPECT_NE(read_text(dir.path() / "keybinds.ini").find("[player1]\nup        = Up\ndown      = Down\n"
                                                        "left      = Left\nright     = Right\n"
                                                        "cross     = X, Mouse1\n"),
            std::string::npos);
  load_text(dir, "[player1]\ncross = X, Mouse1\ncross = X\n");
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0) << "a line without a comma clears the alternate";
}

TEST(Keybinds, SectionsThatSelectNoPlayerChangeNothing) {
  TempDir dir;
  // Lines before a section, player numbers outside 1 to 5 and the capitalised [Player1] select
  // nobody, so cross stays X (27). Key names are matched more loosely than section names: CIRCLE
  // in [player2] takes Tab, code 43.
  load_text(dir,
            "cross = Q\n[player0]\ncross = Q\n[player6]\ncross = Q\n[Player1]\ncross = Q\n[other]\ncross = Q\n"
            "[player2]\n  CIRCLE = Tab   \n# comment\n; comment\nnokey = Q\nbroken line\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
  EXPECT_EQ(psx_keybinds_get_button(2, 5), 43) << "keys are trimmed and lower-cased";
}

TEST(Keybinds, PlayerWithEveryInputNoneGetsTheDefaultRow) {
  TempDir dir;
  std::string text = "[player3]\n";
  // Player 3 ends up with no main binding at all, which brings back the whole default row, while
  // Mouse2 (514) stays as the alternate. Player 4 unbinds up alone and keeps that choice.
  for (int r = 0; r < 24; ++r) text += std::string(psx_keybinds_button_name(r)) + " = None, Mouse2\n";
  text += "[player4]\nup = None\n";
  load_text(dir, text);
  EXPECT_EQ(psx_keybinds_get_button(3, 0), 82);
  EXPECT_EQ(psx_keybinds_get_button(3, 15), 229);
  EXPECT_EQ(psx_keybinds_get_button_alt(3, 0), 514) << "the alternates stay as read";
  EXPECT_EQ(psx_keybinds_get_button(4, 0), 0) << "one None among bound keys stays unbound";
}

// A last path part with a dot counts as a file name and is replaced by keybinds.ini; one without a
// dot counts as a directory. The path is set even where the directory doesn't exist.
TEST(Keybinds, PathRules) {
  struct Case {
    const char* arg;
    std::string want;
  } cases[] = {
      {nullptr, "keybinds.ini"},
      {"", "keybinds.ini"},
      {"/no/such/dir/", "/no/such/dir/keybinds.ini"},
      {"/no/such/dir", "/no/such/dir/keybinds.ini"},
      {"/no/such/dir/settings.toml", "/no/such/dir/keybinds.ini"},
      {"file.ini", "keybinds.ini"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    psx_keybinds_init(c.arg);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(psx_keybinds_path()), c.want) << (c.arg ? c.arg : "(null)");
  }
  // The cases that resolve to a bare keybinds.ini can leave one in the working directory, so it is
  // removed here.
  std::remove("keybinds.ini");
}

// The mouse source is a plain function without arguments, so the button state it reports has to
// live outside it.
uint32_t s_mouse = 0;
uint32_t fake_mouse(void) { return s_mouse; }

TEST(Keybinds, WordsSticksAndDpad) {
  reset_all();
  psx_keybinds_set_mouse_source(fake_mouse);
  Keys none;
  EXPECT_EQ(psx_keybinds_pad_word(none.down, 1), 0xFFFF);
  EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
  EXPECT_EQ(psx_keybinds_pad_word(Keys().press(27).down, 6), 0xFFFF) << "player outside 1..5";

  Keys left;
  left.press(SDL_SCANCODE_LEFT);
  // Pad words are active low: a pressed input clears its bit, so 0xFFFF means nothing held. The
  // left arrow is bound to both left (0x0080) and ls_left, so it also drives stick byte 0 to 0.
  EXPECT_EQ(psx_keybinds_pad_word(left.down, 1), 0xFFFF & ~0x0080);
  uint8_t st[4] = {128, 128, 128, 128};
  psx_keybinds_sticks(left.down, 1, st);
  EXPECT_EQ(st[0], 0);
  EXPECT_EQ(st[1], 128);
  EXPECT_EQ(psx_keybinds_dpad_active(left.down, 1), 1);

  Keys both;
  both.press(SDL_SCANCODE_LEFT).press(SDL_SCANCODE_RIGHT).press(SDL_SCANCODE_UP).press(SDL_SCANCODE_DOWN);
  uint8_t st2[4] = {1, 2, 3, 4};
  psx_keybinds_sticks(both.down, 1, st2);
  EXPECT_EQ(st2[0], 255) << "right wins over left";
  EXPECT_EQ(st2[1], 255) << "down wins over up";
  EXPECT_EQ(st2[2], 3) << "unheld directions keep the caller's bytes";
  EXPECT_EQ(st2[3], 4);

  Keys select_start;
  select_start.press(229).press(40);
  // Right Shift and Return are select (0x0001) and start (0x0008), together 0x0009; neither
  // belongs to the D-pad.
  EXPECT_EQ(psx_keybinds_pad_word(select_start.down, 2), 0xFFFF & ~0x0009);
  EXPECT_EQ(psx_keybinds_dpad_active(select_start.down, 2), 0);

  psx_keybinds_set_button_alt(1, 4, 513);
  s_mouse = SDL_BUTTON_LMASK;
  EXPECT_EQ(psx_keybinds_pad_word(none.down, 1), 0xFFFF & ~0x4000) << "Mouse1 presses cross";
  // The right button is Mouse3 (515), not the bound 513, so cross is released.
  s_mouse = SDL_BUTTON_RMASK;
  EXPECT_EQ(psx_keybinds_pad_word(none.down, 1), 0xFFFF);
  s_mouse = 0;
  // The source is shared by the whole process; clearing it keeps later tests from reading
  // fake_mouse.
  psx_keybinds_set_mouse_source(nullptr);
  reset_all();
}

TEST(Keybinds, SetGetAndPlayerRanges) {
  reset_all();
  psx_keybinds_set_button(2, 4, 44);
  EXPECT_EQ(psx_keybinds_get_button(2, 4), 44);
  // The raw table counts players from 0, so player 2 is row 1.
  EXPECT_EQ(psx_keybinds_get()[1][4], 44);
  psx_keybinds_set_button(7, 4, 44);  // ignored
  EXPECT_EQ(psx_keybinds_get_button(7, 4), 0);
  EXPECT_EQ(psx_keybinds_get_button(1, 24), 0);
  psx_keybinds_set_button_alt(1, 5, 515);
  // The two accessors treat a player out of range differently: the main one ignores the write and
  // reads 0, the alternate one falls back to player 1.
  EXPECT_EQ(psx_keybinds_get_button_alt(7, 5), 515) << "player 7 reads player 1's alternate row";
  psx_keybinds_set_button_alt(0, 6, 516);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 516) << "and writes it";
  psx_keybinds_reset_player(2);
  EXPECT_EQ(psx_keybinds_get_button(2, 4), 27);
  psx_keybinds_reset_player(1);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 5), 0);
}

}  // namespace
