// The binding files of the families that do not run in this program, against the test's own
// files: N64 input.cfg, the NES keybinds.ini with its Zapper and camera keys, the Genesis
// settings.ini, the Game Boy runtime_prefs.ini and the generic keybinds.ini. Their readers, what
// their writers change and keep, and files that cannot be read or written.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "binds_files.h"
#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/keybinds.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"

using binds_files::read_text;
using binds_files::Scratch;
using binds_files::write_text;
namespace fs = std::filesystem;

namespace {

// ---- N64 ----

enum { N64_A = 0, N64_B = 1, N64_Z = 2, N64_START = 3, N64_C_UP = 10 };

// A kind and its value as the N64 store hands them out. The kinds met below are 0 none, 1 key, 2
// button, 3 axis+, 4 axis-, 5 joybtn, 6 a raw plus axis and 7 joyaxis-. An empty or out-of-range
// slot reads as (0, -1), so 0 stays free to be a real button or axis number.
struct N64Bind {
  int32_t kind, value;
  bool operator==(const N64Bind& o) const { return kind == o.kind && value == o.value; }
};

// Starts from (99, 99), which no case expects, so a getter that leaves its outputs alone fails the
// comparison instead of passing on leftover values.
N64Bind n64(const std::string& path, int32_t device, int32_t field, int32_t slot) {
  N64Bind b{99, 99};
  rui_n64_binds_get(path.c_str(), device, field, slot, &b.kind, &b.value);
  return b;
}

// gtest finds this through the argument's namespace and prints the pair in a failure message;
// without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const N64Bind& b) {
  return os << "(" << b.kind << ", " << b.value << ")";
}

// Must match the written header byte for byte: the writer test checks it as a prefix and then cuts
// off exactly this many characters to get at the binding lines.
const char* const kN64Header =
    "# Pellmoor input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

TEST(N64Binds, ReaderLines) {
  // Each case is a whole file and the one slot read back from it. Where (1, 27) is wanted, the
  // line was not accepted and kb.A.0 kept its default, key 27; (1, 12) is the same for the default
  // of kb.C_UP.0.
  struct Case {
    const char* what;
    const char* line;
    int32_t device, field, slot;
    N64Bind want;
  } cases[] = {
      {"a slot-1 line before slot 0 is lost",
       "pad.Z.1=axis+:5\npad.Z.0=axis+:4\n",
       1,
       N64_Z,
       1,
       {0, -1}},
      {"slot 0 of that field", "pad.Z.1=axis+:5\npad.Z.0=axis+:4\n", 1, N64_Z, 0, {3, 4}},
      {"a slot-1 line after slot 0 counts",
       "pad.Z.0=axis-:1\npad.Z.1=button:7\n",
       1,
       N64_Z,
       1,
       {2, 7}},
      {"none", "kb.A.0=none\n", 0, N64_A, 0, {0, -1}},
      {"every kind text", "kb.B.0=joyaxis-:2\n", 0, N64_B, 0, {7, 2}},
      {"a carriage return is dropped", "kb.START.0=key:9\r\n", 0, N64_START, 0, {1, 9}},
      {"a blank after the = is not read", "kb.A.0= key:4\n", 0, N64_A, 0, {1, 27}},
      {"a blank before the colon", "kb.A.0=key :4\n", 0, N64_A, 0, {1, 27}},
      {"a field that is not one of the 18",
       "kb.SELECT.0=key:4\nkb.a.0=key:4\n",
       0,
       N64_A,
       0,
       {1, 27}},
      {"a device in capitals", "KB.A.0=key:4\n", 0, N64_A, 0, {1, 27}},
      {"slot 2", "kb.A.2=key:4\n", 0, N64_A, 0, {1, 27}},
      {"leading white space", " kb.A.0=key:4\n", 0, N64_A, 0, {1, 27}},
      {"a comment", "#kb.A.0=key:4\n", 0, N64_A, 0, {1, 27}},
      {"no number", "kb.A.0=key:\n", 0, N64_A, 0, {1, 27}},
      {"an unknown kind", "kb.A.0=mouse:1\n", 0, N64_A, 0, {1, 27}},
      {"one dot", "kb.A=key:4\n", 0, N64_A, 0, {1, 27}},
      {"dots inside the field", "kb.C.UP.0=key:4\n", 0, N64_C_UP, 0, {1, 12}},
      {"the second slot of a default", "", 0, N64_Z, 1, {1, 44}},
      {"out of range", "", 2, N64_A, 0, {0, -1}},
      {"field 18", "", 0, 18, 0, {0, -1}},
  };
  Scratch dir;
  const std::string path = dir.file("input.cfg");
  // In the first case the default of pad.Z.1 is axis+:5, the very value its line gives, yet the
  // slot ends as (0, -1). The slot-0 line that follows clears the field's second slot, so the
  // order of lines within a field matters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.line);
    // All cases share one path, so loading has to start again from the defaults. The "none" case
    // leaves kb.A.0 at (0, -1), and the next case on that slot expects (1, 27) from a line that is
    // not accepted.
    rui_n64_binds_init(path.c_str());
    EXPECT_EQ(n64(path, c.device, c.field, c.slot), c.want);
  }
}

TEST(N64Binds, WriterLinesAndUnboundSlots) {
  Scratch dir;
  const std::string path = dir.file("input.cfg");
  // With no file to read, the defaults are held in memory only; the N64 and NES stores differ
  // here, as the NES one writes a fresh file.
  rui_n64_binds_init(path.c_str());
  EXPECT_FALSE(fs::exists(path)) << "a missing file is not created";

  write_text(path, "kb.A.0=none\n# mine\n");
  rui_n64_binds_init(path.c_str());
  EXPECT_EQ(n64(path, 0, N64_A, 0), (N64Bind{0, -1}));
  // Device 1 is the pad and slot 1 the second binding, so this has to come out as the line
  // pad.START.1=joybtn:12.
  rui_n64_binds_set(path.c_str(), 1, N64_START, 1, 5, 12);
  // Kind 9 has no text of its own. The slot is still written, as pad.B.0=none, unlike a slot of
  // kind 0, which gets no line.
  rui_n64_binds_set(path.c_str(), 1, N64_B, 0, 9, 1);  // no such kind
  const std::string text = read_text(path);
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with the header.
  EXPECT_EQ(text.rfind(kN64Header, 0), 0u) << text;
  const std::string body = text.substr(std::string(kN64Header).size());
  EXPECT_EQ(body.rfind("kb.B.0=key:29\nkb.Z.0=key:225\nkb.Z.1=key:44\nkb.START.0=key:40\n"
                       "kb.START.1=key:88\nkb.DPAD_UP.0=key:82\n",
                       0),
            0u)
      << "kb.A.0 is unbound and gets no line:\n"
      << body;
  // The leading newline pins the match to the start of a line, and the single long string also
  // fixes the order: keyboard lines first, then the pad's, fields in number order and slot 0
  // before slot 1.
  EXPECT_NE(body.find("\nkb.STICK_RIGHT.0=key:7\npad.A.0=button:0\npad.B.0=none\n"
                      "pad.Z.0=axis+:4\npad.Z.1=axis+:5\npad.START.0=button:6\n"
                      "pad.START.1=joybtn:12\n"),
            std::string::npos)
      << body;
  // The N64 writer builds the file from the store alone, so a user's own comment does not survive
  // a change. The NES, Genesis and Game Boy writers keep such lines.
  EXPECT_EQ(body.find("# mine"), std::string::npos);

  // Unbound slots come back as their defaults.
  rui_n64_binds_init(path.c_str());
  EXPECT_EQ(n64(path, 0, N64_A, 0), (N64Bind{1, 27}));
  EXPECT_EQ(n64(path, 1, N64_START, 1), (N64Bind{5, 12}));

  // Only the pad goes back to its defaults: START loses its second binding, which has no default,
  // and B returns to button 1 from the unknown kind set above.
  rui_n64_binds_reset_device(path.c_str(), 1);
  EXPECT_EQ(n64(path, 1, N64_START, 1), (N64Bind{0, -1}));
  EXPECT_EQ(n64(path, 1, N64_B, 0), (N64Bind{2, 1}));
  // Field 18, slot 2 and device 2 are each one past the last valid index. The three calls must be
  // ignored, and kb.A.0 still holds its default afterwards.
  rui_n64_binds_set(path.c_str(), 0, 18, 0, 1, 4);
  rui_n64_binds_set(path.c_str(), 0, N64_A, 2, 1, 4);
  rui_n64_binds_reset_device(path.c_str(), 2);
  EXPECT_EQ(n64(path, 0, N64_A, 0), (N64Bind{1, 27}));
}

TEST(N64Binds, Labels) {
  // Key, button and axis numbers are SDL's. A key without an SDL name shows its number, a button
  // or axis outside the known ones gets a bare word, and kinds 5 to 7 print the raw joystick
  // number. Kind 0 and unknown kinds give an em dash, spelled here as its three UTF-8 bytes.
  struct Case {
    int32_t kind, value;
    const char* label;
  } cases[] = {
      {1, 225, "Left Shift"},
      {1, 600, "Key 600"},
      {1, 0, "Key 0"},
      {2, 11, "D-Pad Up"},
      {2, 9, "LB"},
      {2, 15, "Button"},
      {2, -1, "Button"},
      {3, 0, "L-Stick Right"},
      {3, 5, "RT"},
      {3, 6, "Axis+"},
      {4, 1, "L-Stick Up"},
      {4, 4, "LT"},
      {4, 9, "Axis-"},
      {5, 3, "Btn 3"},
      {6, 2, "Axis 2+"},
      {7, 1, "Axis 1-"},
      {0, -1, "\xE2\x80\x94"},
      {8, 0, "\xE2\x80\x94"},
  };
  for (const Case& c : cases) {
    // The buffer starts as "x", so a call that writes nothing cannot pass for a right label.
    char out[32] = "x";
    rui_n64_binds_label(c.kind, c.value, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.kind << " " << c.value;
  }
  // Four bytes hold three characters and the terminator, so "Left Shift" is cut to "Lef".
  char small[4] = "xyz";
  rui_n64_binds_label(1, 225, small, sizeof small);
  EXPECT_STREQ(small, "Lef");
  // A size of 0 or a null buffer means nothing may be written; "Lef" from the call before must
  // still stand.
  rui_n64_binds_label(1, 225, small, 0);
  rui_n64_binds_label(1, 225, nullptr, 4);
  EXPECT_STREQ(small, "Lef");
}

// ---- NES ----

enum { NES_UP = 0, NES_A = 4, NES_START = 6, NES_SELECT = 7 };

// The complete file the NES store writes when there is none, compared byte for byte, comments and
// empty lines included. A change to the writer's wording or key order has to be made here too.
const char* const kNesFresh =
    "# NES Controller Keybinds\n"
    "# Edit key names to customize. Use SDL key names.\n"
    "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
    "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
    "\n"
    "[player1]\n"
    "a = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\n"
    "right = Right\n"
    "\n"
    "[player2]\n"
    "a = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\ndown = S\nleft = A\nright = D\n"
    "\n"
    "[zapper]\n"
    "# Mouse as the Zapper light gun (default on for Zapper games):\n"
    "# left click = trigger, mouse position = aim.  Set false to disable.\n"
    "mouse = true\n"
    "# Show a crosshair at the aim point (and hide the OS cursor).\n"
    "crosshair = true\n"
    "\n"
    "[camera]\n"
    "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
    "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
    "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n"
    "\n"
    "# Gamepad bindings (SDL game-controller button names).\n"
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
    "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
    "\n"
    "[gamepad1]\n"
    "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\ndeadzone = 16000\nanalog = true\n"
    "\n"
    "[gamepad2]\n"
    "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\ndeadzone = 16000\nanalog = true\n"
    "\n";

// The camera keys with their defaults, without the comment lines of the fresh file. Loading adds
// these keys where they are missing, so tests of other sections append this block to their input:
// the load then has nothing to add, and any change in the file comes from the call under test.
const char* const kNesCameraSection =
    "[camera]\n"
    "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
    "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n";

TEST(NesBinds, MissingFileIsWrittenFresh) {
  Scratch dir;
  const std::string path = dir.file("keybinds.ini");
  rui_nes_binds_init(path.c_str());
  EXPECT_EQ(read_text(path), kNesFresh);
  // Player numbers start at 0, so this is player 2, whose select is Right Shift, scancode 229.
  EXPECT_EQ(rui_nes_binds_get(path.c_str(), 1, NES_SELECT), 229u);
  // Reading the fresh file names every camera key, so nothing is added.
  rui_nes_binds_init(path.c_str());
  EXPECT_EQ(read_text(path), kNesFresh);
}

TEST(NesBinds, OlderFileGainsTheCameraKeys) {
  Scratch dir;
  const std::string path = dir.file("keybinds.ini");
  // The bare header is not kept as a second [camera] section: the result holds the header once,
  // with the twelve keys below it.
  write_text(path, "[player1]\na = K\n\n[camera]\n");  // an empty [camera] names nothing
  rui_nes_binds_init(path.c_str());
  EXPECT_EQ(read_text(path), std::string("[player1]\na = K\n\n") + kNesCameraSection);

  // A section with some keys is completed key by key. The user's zoom_in stays F1 and gains no
  // second line, while toggle and the other missing keys get their defaults.
  write_text(path, "[player1]\na = K\n[camera]\nzoom_in = F1\n");
  rui_nes_binds_init(path.c_str());
  const std::string text = read_text(path);
  EXPECT_NE(text.find("zoom_in = F1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("zoom_in = Keypad"), std::string::npos) << text;
  EXPECT_NE(text.find("toggle = Keypad 0\n"), std::string::npos) << text;
  // Camera keys are numbered in the order of the [camera] lines from 0: look_up is 0, zoom_in 6
  // and toggle 11.
  EXPECT_EQ(rui_nes_camera_bind_get(path.c_str(), 6), uint32_t(SDL_SCANCODE_F1));

  // With no [camera] header at all, an empty line is put between the old last line and the new
  // section.
  write_text(path, "[player1]\na = K\n");
  rui_nes_binds_init(path.c_str());
  EXPECT_EQ(read_text(path), std::string("[player1]\na = K\n\n") + kNesCameraSection);
}

TEST(NesBinds, ReaderKeysAndZapper) {
  // Key names are matched without regard to case and with white space trimmed, but section names
  // must match exactly. A value that names no key unbinds the button (0), whereas a line that is
  // not read leaves the default, 82 for player 1's up.
  struct Case {
    const char* what;
    const char* text;
    int32_t player, key;
    uint32_t code;
  } keys[] = {
      {"an SDL name", "[player1]\na = Left Shift\n", 0, NES_A, 225},
      {"an alias", "[player1]\n  A\t=  lshift  \n", 0, NES_A, 225},
      {"escape", "[player2]\nstart = esc\n", 1, NES_START, 41},
      {"an unknown name unbinds", "[player1]\nup = nothing\n", 0, NES_UP, 0},
      {"a section in capitals is not a player", "[Player1]\nup = K\n", 0, NES_UP, 82},
      {"gamepad sections are the game's", "[gamepad1]\nup = dpdown\n", 0, NES_UP, 82},
      {"a comment", "[player1]\n; up = K\n# up = K\n", 0, NES_UP, 82},
      {"out of range", "", 2, NES_UP, 0},
  };
  Scratch dir;
  const std::string path = dir.file("keybinds.ini");
  for (const Case& c : keys) {
    SCOPED_TRACE(c.what);
    write_text(path, std::string(c.text) + kNesCameraSection);
    rui_nes_binds_init(path.c_str());
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), c.player, c.key), c.code);
  }

  // Of these values yes, true and 1 switch a setting on, whatever their letter case; the rest,
  // "on" and an empty value among them, read as off.
  struct Zapper {
    const char* value;
    int32_t on;
  } zapper[] = {{"Yes", 1}, {"on", 0}, {"TRUE", 1}, {"1", 1}, {"0", 0}, {"false", 0}, {"", 0}};
  for (const Zapper& z : zapper) {
    SCOPED_TRACE(z.value);
    // One key has blanks around its = and the other has none, so both spellings are covered by
    // each value.
    write_text(path, std::string("[zapper]\nmouse = ") + z.value + "\ncrosshair=" + z.value + "\n" +
                         kNesCameraSection);
    rui_nes_binds_init(path.c_str());
    // Neither output starts as 0 or 1, so a setting that was not written to fails in the on cases
    // and in the off cases alike.
    int32_t mouse = 7, crosshair = 7;
    rui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, z.on);
    EXPECT_EQ(crosshair, z.on);
  }
  // Both outputs are optional; the call only has to return without writing through the null
  // pointers.
  rui_nes_zapper_get(path.c_str(), nullptr, nullptr);
}

TEST(NesBinds, SettersWriteOneKeyEach) {
  Scratch dir;
  const std::string path = dir.file("keybinds.ini");
  // Holds a comment, a player section with a single key and a gamepad section, so the comparison
  // shows that a setter leaves all of them as they were.
  const std::string head = "# mine\n[player1]\nup = W\n\n[gamepad1]\na = b\n\n";
  write_text(path, head + kNesCameraSection);
  rui_nes_binds_init(path.c_str());
  // Only the a line is added, after the last line of [player1] and before the empty line that
  // parts it from the next section. The six other missing keys are not filled in.
  rui_nes_binds_set(path.c_str(), 0, NES_A, SDL_SCANCODE_K);
  EXPECT_EQ(read_text(path), "# mine\n[player1]\nup = W\na = K\n\n[gamepad1]\na = b\n\n" +
                                 std::string(kNesCameraSection));
  // Players run from 0 to 1 and keys from 0 to 7, so both calls are one past the end and have to
  // be ignored.
  rui_nes_binds_set(path.c_str(), 2, NES_A, SDL_SCANCODE_K);
  rui_nes_binds_set(path.c_str(), 0, 8, SDL_SCANCODE_K);

  // A reset writes all eight keys. The lines for up and a are replaced where they stand, and the
  // other six follow in key-number order: down, left, right, b, start, select.
  rui_nes_binds_reset(path.c_str(), 0);
  const std::string text = read_text(path);
  EXPECT_NE(text.find("[player1]\nup = Up\na = Z\ndown = Down\nleft = Left\nright = Right\n"
                      "b = X\nstart = Return\nselect = \\\n\n[gamepad1]"),
            std::string::npos)
      << text;
  EXPECT_EQ(rui_nes_binds_get(path.c_str(), 0, NES_A), 29u);

  // Any nonzero argument counts as on: 5 is written as true and read back as 1, not as 5.
  rui_nes_zapper_set(path.c_str(), 0, 5);
  EXPECT_NE(read_text(path).find("[zapper]\nmouse = false\ncrosshair = true\n"), std::string::npos);
  int32_t mouse = 7, crosshair = 7;
  rui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 0);
  EXPECT_EQ(crosshair, 1);

  // Key 11, toggle, is the last camera key. Setting 12 does nothing, and reading it gives 0, the
  // same answer as for an unbound key.
  rui_nes_camera_bind_set(path.c_str(), 11, SDL_SCANCODE_F2);
  rui_nes_camera_bind_set(path.c_str(), 12, SDL_SCANCODE_F2);
  EXPECT_NE(read_text(path).find("\ntoggle = F2\n"), std::string::npos);
  EXPECT_EQ(rui_nes_camera_bind_get(path.c_str(), 11), uint32_t(SDL_SCANCODE_F2));
  EXPECT_EQ(rui_nes_camera_bind_get(path.c_str(), 12), 0u);
  rui_nes_camera_bind_reset(path.c_str());
  EXPECT_NE(read_text(path).find("\ntoggle = Keypad 0\n"), std::string::npos);
}

// ---- Genesis ----

enum { GEN_UP = 0, GEN_A = 4, GEN_B = 5, GEN_C = 6, GEN_START = 7, GEN_MODE = 11 };

// Kind 0 is unbound, 1 a button and 2 an axis. Direction is -1 or 1 for an axis and 0 for the
// other kinds.
struct GenPad {
  int32_t kind, index, direction;
  bool operator==(const GenPad& o) const {
    return kind == o.kind && index == o.index && direction == o.direction;
  }
};

std::ostream& operator<<(std::ostream& os, const GenPad& p) {
  return os << "(" << p.kind << ", " << p.index << ", " << p.direction << ")";
}

// The nines are not valid answers in these tests, so outputs the getter leaves alone show up as a
// mismatch.
GenPad gen_pad(const std::string& path, int32_t player, int32_t button) {
  GenPad p{9, 9, 9};
  rui_genesis_binds_get_pad(path.c_str(), player, button, &p.kind, &p.index, &p.direction);
  return p;
}

// The 24 lines the writer gives a player with these keys and the default pad bindings.
std::string genesis_lines(const int32_t keys[12]) {
  // Both tables are indexed by button number, the same order as the GEN_ values: Up is 0, A is 4,
  // Mode is 11. The order is part of the expected text, so reordering a table changes what the
  // tests ask of the writer.
  static const char* const kNames[12] = {"Up", "Down",  "Left", "Right", "A", "B",
                                         "C",  "Start", "X",    "Y",     "Z", "Mode"};
  static const char* const kPads[12] = {"button:11", "button:12", "button:13", "button:14",
                                        "button:1",  "button:0",  "button:2",  "button:6",
                                        "button:3",  "button:9",  "button:10", "button:4"};
  std::string out;
  // All twelve key lines come before the first pad line; the two groups are not interleaved.
  for (int i = 0; i < 12; ++i)
    out += std::string("key.") + kNames[i] + " = " + std::to_string(keys[i]) + "\n";
  for (int i = 0; i < 12; ++i) out += std::string("pad.") + kNames[i] + " = " + kPads[i] + "\n";
  return out;
}

// Default scancodes for player 1 in button order, for example 40 (Return) at GEN_START and 29 (Z)
// at GEN_A. They serve both as the values a reset must write and as the values left by lines the
// reader does not take.
const int32_t kGenKeysP1[12] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int32_t kGenKeysP2[12] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};

TEST(GenesisBinds, Reader) {
  Scratch dir;
  const std::string path = dir.file("settings.ini");
  // key.A stands under [video] and so must not reach player 1. The padded header, the tab, the
  // carriage return and the indented key are all to be accepted.
  write_text(path,
             "[video]\nkey.A = 1\n"
             "  [input.p1]  \n"
             "pad.A = axis:4:-\n"
             "pad.B\t=  axis:4 \r\n"
             "pad.C = junk\n"
             "  key.Start = 44\n"
             "Key.Mode = 1\n"
             "; key.Up = 1\n"
             "[input.p2\n"  // no "]": still player 1
             "key.Up = 5\n"
             "[input.p2]\n"
             "pad.Mode = button:7\n"
             "[input.p3]\nkey.Up = 9\n");
  rui_genesis_binds_init(path.c_str());
  EXPECT_EQ(gen_pad(path, 0, GEN_A), (GenPad{2, 4, -1}));
  // An axis without a sign means the positive direction, so axis:4 reads as (2, 4, 1).
  EXPECT_EQ(gen_pad(path, 0, GEN_B), (GenPad{2, 4, 1}));
  // An unreadable pad value unbinds the button instead of leaving its default, which for C would
  // be button 2.
  EXPECT_EQ(gen_pad(path, 0, GEN_C), (GenPad{0, 0, 0}));
  EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 0, GEN_START), 44);
  // Key names are case-sensitive here, unlike the NES ones: Key.Mode is not read and the default
  // 42 stays.
  EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 0, GEN_MODE), 42);
  // A header without its closing bracket does not start a section, so the 5 lands on player 1's
  // Up, and player 2's Up further down still has its default, 12.
  EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 0, GEN_UP), 5);
  EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 0, GEN_A), 29);
  EXPECT_EQ(gen_pad(path, 1, GEN_MODE), (GenPad{1, 7, 0}));
  EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 1, GEN_UP), 12);
  // There are two players, 0 and 1. The [input.p3] section is not read, and asking for player 2
  // gives 0, not the 9 in the file.
  EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 2, GEN_UP), 0);
  EXPECT_EQ(gen_pad(path, 0, 12), (GenPad{0, 0, 0}));
  rui_genesis_binds_get_pad(path.c_str(), 0, GEN_A, nullptr, nullptr, nullptr);
}

TEST(GenesisBinds, WriterKeepsForeignLines) {
  struct Case {
    const char* what;
    const char* before;
    // Receives the path, so that one loop can load the file, run a different setter or reset for
    // each case and compare the whole result.
    std::function<void(const char*)> change;
    std::string after;
  };
  // Player 1's defaults with A changed to 30. The full set is needed because setting one key
  // writes all 24 of the player's lines, not just the changed one.
  int32_t p1_a30[12];
  std::copy(kGenKeysP1, kGenKeysP1 + 12, p1_a30);
  p1_a30[GEN_A] = 30;
  // New lines go after the last non-blank line of the section, so the "  " line in the second case
  // ends up below them. Replaced lines lose their odd spacing and carriage return, and the other
  // player's section is not completed.
  const Case cases[] = {
      {"a file holding only player 1 gains player 2 after an empty line", "[input.p1]\nkey.Up = 82",
       [](const char* p) { rui_genesis_binds_set_key(p, 1, GEN_UP, 12); },
       "[input.p1]\nkey.Up = 82\n\n[input.p2]\n" + genesis_lines(kGenKeysP2)},
      {"a commented line is not replaced", "[input.p1]\n# key.A = 29\nfoo = 1\n  \n[other]\nx=1\n",
       [](const char* p) { rui_genesis_binds_set_key(p, 0, GEN_A, 30); },
       "[input.p1]\n# key.A = 29\nfoo = 1\n" + genesis_lines(p1_a30) + "  \n[other]\nx=1\n"},
      {"lines are replaced where they stand",
       "top\n[input.p1]\n  key.Mode\t= 1\r\npad.Up=none\nkey.Up = 3\n",
       [](const char* p) { rui_genesis_binds_reset(p, 0); },
       // The rest follow the last line, in the writer's order.
       "top\n[input.p1]\nkey.Mode = 42\npad.Up = button:11\nkey.Up = 82\n"
       "key.Down = 81\nkey.Left = 80\nkey.Right = 79\nkey.A = 29\nkey.B = 27\nkey.C = 6\n"
       "key.Start = 40\nkey.X = 4\nkey.Y = 22\nkey.Z = 7\npad.Down = button:12\n"
       "pad.Left = button:13\npad.Right = button:14\npad.A = button:1\npad.B = button:0\n"
       "pad.C = button:2\npad.Start = button:6\npad.X = button:3\npad.Y = button:9\n"
       "pad.Z = button:10\npad.Mode = button:4\n"},
      {"an empty section takes the lines after its header", "[input.p2]\n\n[x]\n",
       [](const char* p) { rui_genesis_binds_reset(p, 1); },
       "[input.p2]\n" + genesis_lines(kGenKeysP2) + "\n[x]\n"},
  };
  Scratch dir;
  const std::string path = dir.file("settings.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.before);
    rui_genesis_binds_init(path.c_str());
    c.change(path.c_str());
    EXPECT_EQ(read_text(path), c.after);
  }
}

TEST(GenesisBinds, PadSetterAndLongLines) {
  Scratch dir;
  const std::string path = dir.file("settings.ini");
  // 707 characters on one line. A writer that copied lines through a short buffer would split or
  // cut it, which the last check would show.
  const std::string long_line = "note = " + std::string(700, 'n');
  write_text(path, long_line + "\n[input.p1]\n");
  rui_genesis_binds_init(path.c_str());
  // Only the sign of the direction is kept: -7 is stored as -1 and written as a trailing ":-".
  rui_genesis_binds_set_pad(path.c_str(), 0, GEN_B, 2, 5, -7);
  EXPECT_EQ(gen_pad(path, 0, GEN_B), (GenPad{2, 5, -1}));
  // A button has no direction, so the -1 given here is dropped and reads back as 0.
  rui_genesis_binds_set_pad(path.c_str(), 0, GEN_C, 1, 3, -1);
  EXPECT_EQ(gen_pad(path, 0, GEN_C), (GenPad{1, 3, 0}));
  rui_genesis_binds_set_pad(path.c_str(), 0, GEN_A, 0, 0, 0);
  // Button 12 is one past Mode, the last one, and must change nothing.
  rui_genesis_binds_set_pad(path.c_str(), 0, 12, 1, 3, 0);
  const std::string text = read_text(path);
  // The three lines are searched as one string, so they also have to be neighbours, in button
  // order.
  EXPECT_NE(text.find("\npad.A = none\npad.B = axis:5:-\npad.C = button:3\n"), std::string::npos)
      << text;
  // A foreign line longer than the reader's buffer comes back whole.
  EXPECT_EQ(text.rfind(long_line + "\n[input.p1]\n", 0), 0u);
}

// ---- Game Boy ----

TEST(GbBinds, LinesKeepTheirPlace) {
  Scratch dir;
  const std::string path = dir.file("runtime_prefs.ini");
  // Only a and b carry a readable binding. The line for up is once commented out and once in
  // capitals, and the one for down has no number after "key:". The last line has no newline, so
  // the writer must end it before adding its own.
  write_text(path,
             "audio=1\n"
             "  keyboard.a.0 = key:20  \r\n"
             "# keyboard.up.0=key:5\n"
             "keyboard.UP.0=key:5\n"
             "keyboard.down.0=key:abc\n"
             "keyboard.b.0=none\n"
             "video=2");
  rui_gb_binds_init(path.c_str());
  // Buttons are numbered up, down, left, right, a, b, start, select from 0, so 4 is a. Its value
  // is read despite the indent, the blanks round the = and the carriage return.
  EXPECT_EQ(rui_gb_binds_get(path.c_str(), 4), 20u);
  EXPECT_EQ(rui_gb_binds_get(path.c_str(), 5), 0u);
  EXPECT_EQ(rui_gb_binds_get(path.c_str(), 0), 82u);
  // "key:abc" gives no scancode, so down keeps its default, 81, unlike b, where "none" does
  // unbind.
  EXPECT_EQ(rui_gb_binds_get(path.c_str(), 1), 81u);
  EXPECT_EQ(rui_gb_binds_get(path.c_str(), 8), 0u);

  rui_gb_binds_set(path.c_str(), 7, SDL_SCANCODE_TAB);
  rui_gb_binds_set(path.c_str(), 8, SDL_SCANCODE_TAB);
  // One change saves all eight bindings. Lines with a known name are rewritten where they stand,
  // so down becomes key:81, and names without a line are added at the end in button order. The
  // commented and the capital lines are foreign and stay.
  EXPECT_EQ(read_text(path),
            "audio=1\n"
            "keyboard.a.0=key:20\n"
            "# keyboard.up.0=key:5\n"
            "keyboard.UP.0=key:5\n"
            "keyboard.down.0=key:81\n"
            "keyboard.b.0=none\n"
            "video=2\n"
            "keyboard.up.0=key:82\n"
            "keyboard.left.0=key:80\n"
            "keyboard.right.0=key:79\n"
            "keyboard.start.0=key:40\n"
            "keyboard.select.0=key:43\n");

  rui_gb_binds_reset(path.c_str());
  EXPECT_EQ(rui_gb_binds_get(path.c_str(), 7), 42u);
  EXPECT_NE(read_text(path).find("\nkeyboard.b.0=key:27\n"), std::string::npos);
}

TEST(GbBinds, NullPathReadsAndWritesNothing) {
  Scratch dir;
  // Working inside the empty scratch folder means that a file written under a relative name would
  // land there and fail the is_empty check at the end.
  binds_files::ScopedCwd cwd(dir.path());
  rui_gb_binds_init(nullptr);
  rui_gb_binds_set(nullptr, 0, SDL_SCANCODE_W);
  // Without a path the store still works in memory: the new key is read back, and the reset
  // returns it to 82.
  EXPECT_EQ(rui_gb_binds_get(nullptr, 0), uint32_t(SDL_SCANCODE_W));
  rui_gb_binds_reset(nullptr);
  EXPECT_EQ(rui_gb_binds_get(nullptr, 0), 82u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- Generic keybinds.ini ----

const char* const kGenericHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
    "# keyboard player.\n"
    "\n";

// Names are padded to eight columns so that the = signs line up, and an unbound button is written
// as None. The padding is part of the byte comparison.
const char* const kGenericDefaults =
    "[player1]\n"
    "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n"
    "start   = Return\nselect  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\n"
    "right   = Right\nl2      = Q\nr2      = E\nl3      = None\nr3      = None\n"
    "\n"
    "[player2]\n"
    "a       = None\nb       = None\nx       = None\ny       = None\nl       = None\n"
    "r       = None\nstart   = None\nselect  = None\nup      = None\ndown    = None\n"
    "left    = None\nright   = None\nl2      = None\nr2      = None\nl3      = None\n"
    "r3      = None\n"
    "\n";

// The generic store's setters take no path: there is one store for the whole program, and its rows
// outlast a test. A test that relies on the defaults has to call this first, or it sees keys set
// by an earlier one.
void generic_defaults(void) {
  trelvikui_keybinds_reset_player(1);
  trelvikui_keybinds_reset_player(2);
}

TEST(GenericKeybinds, MissingFileIsWrittenAndSaid) {
  Scratch dir;
  generic_defaults();
  // Init is given the game's path and uses only its folder; game.sfc itself is never created here.
  const std::string game = dir.file("game.sfc");
  const std::string path = dir.file("keybinds.ini");
  testing::internal::CaptureStdout();
  trelvikui_keybinds_init(game.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + path + "\n");
  // Guards the expected text itself: the dash in it takes three bytes, so the header is 529 bytes
  // long, not 527.
  EXPECT_EQ(std::string(kGenericHeader).size(), 529u);
  EXPECT_EQ(read_text(path), std::string(kGenericHeader) + kGenericDefaults);

  // The second call finds the file the first one wrote, and the message changes from Wrote to
  // Loaded.
  testing::internal::CaptureStdout();
  trelvikui_keybinds_init(game.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
}

TEST(GenericKeybinds, FileFolderRule) {
  Scratch dir;
  // Null, a bare name and an overlong folder all resolve to the current directory, so it has to be
  // the scratch folder for the checks to find the file and for nothing to be left elsewhere.
  binds_files::ScopedCwd cwd(dir.path());
  fs::create_directories(dir.path() / "sub");
  // The folder part alone is 499 characters, too long for the store, which then falls back to
  // keybinds.ini in the current directory.
  const std::string long_dir(499, 'd');
  struct Case {
    std::string arg;
    bool null_path;
    fs::path file;
  } cases[] = {
      {"", true, "keybinds.ini"},
      {"game.sfc", false, "keybinds.ini"},
      {"sub/game.sfc", false, "sub/keybinds.ini"},
      {"sub\\game.sfc", false, "sub\\keybinds.ini"},  // a backslash ends the folder too
      {long_dir + "/game.sfc", false, "keybinds.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::error_code ec;
    // Three of the cases lead to the same keybinds.ini. Without the removal the file left by an
    // earlier case would satisfy the exists check even if nothing was written.
    fs::remove(dir.path() / c.file, ec);
    testing::internal::CaptureStdout();
    trelvikui_keybinds_init(c.null_path ? nullptr : c.arg.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(dir.path() / c.file));
  }
}

TEST(GenericKeybinds, ReadingLaysRowsOverTheStore) {
  Scratch dir;
  generic_defaults();
  const std::string path = dir.file("keybinds.ini");
  trelvikui_keybinds_set_button(1, 1, SDL_SCANCODE_K);  // b, not named by the file
  write_text(path,
             "a = before any section\n"
             "[player1]\n"
             "  A\t= lctrl  \n"
             "; b = None\n"
             "turbo = Q\n"
             "[player2]\n"
             "select = Backslash\n"
             "up = no such key\n"
             "[player3]\nx = W\n");
  testing::internal::CaptureStdout();
  // The load does not reset the store first: b has only a commented line in the file, so the K set
  // above must survive, and x keeps its default S because [player3] is not a known section.
  trelvikui_keybinds_init(path.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(trelvikui_keybinds_get_button(1, 0), 224u);
  EXPECT_EQ(trelvikui_keybinds_get_button(1, 1), uint32_t(SDL_SCANCODE_K));
  EXPECT_EQ(trelvikui_keybinds_get_button(1, 2), 22u);
  EXPECT_EQ(trelvikui_keybinds_get_button(2, 7), 49u);
  // An unknown key name unbinds the row; it does not fall back to the default.
  EXPECT_EQ(trelvikui_keybinds_get_button(2, 8), 0u);
  EXPECT_EQ(trelvikui_keybinds_get_button(0, 0), 224u);  // any number but 2 is player 1
  EXPECT_EQ(trelvikui_keybinds_get_button(1, 16), 0u);
  // The struct is indexed from 0 while the calls number players from 1, so player[1] is player 2,
  // and row 7 is its select, Backslash.
  EXPECT_EQ(trelvikui_keybinds_get()->player[1][7], 49u);
  EXPECT_EQ(trelvikui_keybinds_button_count(), 16);
  EXPECT_STREQ(trelvikui_keybinds_button_name(15), "r3");
  EXPECT_STREQ(trelvikui_keybinds_button_name(16), "?");
}

// Player 1's default for a is X (27) and player 2's is unbound (0). Players 0 and 7 behave like 1,
// so each of the first three cases leaves player 2 at A (4); only 2 resets the second player.
TEST(GenericKeybinds, ResetsAndThePadMask) {
  struct Case {
    int32_t player;
    uint32_t want_p1_a, want_p2_a;
  } cases[] = {{1, 27, 4}, {0, 27, 4}, {7, 27, 4}, {2, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.player);
    // Both players start at A, which is neither one's default, so it is visible which row the
    // reset touched and which it left.
    trelvikui_keybinds_set_button(1, 0, SDL_SCANCODE_A);
    trelvikui_keybinds_set_button(2, 0, SDL_SCANCODE_A);
    trelvikui_keybinds_reset_player(c.player);
    EXPECT_EQ(trelvikui_keybinds_get_button(1, 0), c.want_p1_a);
    EXPECT_EQ(trelvikui_keybinds_get_button(2, 0), c.want_p2_a);
  }

  generic_defaults();
  // One byte for each SDL scancode, the shape SDL uses for its keyboard state, with nothing held
  // to begin with.
  uint8_t keys[SDL_SCANCODE_COUNT] = {};
  EXPECT_EQ(trelvikui_keybinds_read_player(nullptr, 1), 0u);
  keys[SDL_SCANCODE_Z] = 1;        // b
  keys[SDL_SCANCODE_UP] = 1;       // up
  keys[SDL_SCANCODE_V] = 1;        // r
  keys[SDL_SCANCODE_Q] = 1;        // l2 is not a SNES button
  keys[SDL_SCANCODE_UNKNOWN] = 1;  // unbound rows do not count
  // Five entries are held, but only the keys for b, up and r count, which gives three bits: 2048 +
  // 128 + 1 = 2177.
  EXPECT_EQ(trelvikui_keybinds_read_player(keys, 1), (1u << 11) | (1u << 7) | 1u);
  // Player 2's rows are all scancode 0, and entry 0 is marked as held, so a reader that did not
  // skip unbound rows would report buttons here.
  EXPECT_EQ(trelvikui_keybinds_read_player(keys, 2), 0u);
}

// ---- Files that cannot be written or read ----

struct Writer {
  // Shown as the trace, so a failure inside the shared loops says which store it belongs to.
  const char* name;
  const char* file;
  // Holds a binding that differs from the store's defaults, so a file rebuilt from defaults cannot
  // be mistaken for the old one.
  const char* old_text;
  std::function<void(const char*)> write;
};

// One change through each store, after loading the file.
const Writer kWriters[] = {
    {"n64", "input.cfg", "kb.A.0=key:4\n",
     [](const char* p) {
       rui_n64_binds_init(p);
       rui_n64_binds_set(p, 0, N64_B, 0, 1, 5);
     }},
    {"nes", "keybinds.ini", "[player1]\na = K\n",
     [](const char* p) {
       rui_nes_binds_init(p);
       rui_nes_binds_set(p, 0, NES_UP, SDL_SCANCODE_W);
       // The players, the Zapper and the camera each have their own setters that write the file,
       // so one call of each is made.
       rui_nes_zapper_set(p, 0, 0);
       rui_nes_camera_bind_reset(p);
     }},
    {"genesis", "settings.ini", "[input.p1]\nkey.A = 4\n",
     [](const char* p) {
       rui_genesis_binds_init(p);
       rui_genesis_binds_set_key(p, 0, GEN_B, 5);
     }},
    {"gb", "runtime_prefs.ini", "keyboard.a.0=key:4\n",
     [](const char* p) {
       rui_gb_binds_init(p);
       rui_gb_binds_set(p, 5, 5);
     }},
    {"generic", "keybinds.ini", "[player1]\na = K\n",
     [](const char* p) {
       // The setter and save take no path, so this load is what ties the later save to the test's
       // folder. Passing keybinds.ini itself works because only the folder part counts.
       trelvikui_keybinds_init(p);
       trelvikui_keybinds_set_button(1, 1, SDL_SCANCODE_W);
       trelvikui_keybinds_save();
     }},
};

TEST(BindingStores, ReadOnlyFolderKeepsTheOldBytes) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    Scratch dir;
    const std::string path = dir.file(w.file);
    binds_files::in_read_only_folder(dir, path, w.old_text);
    // File permissions do not hold back a privileged user, so run as root the write would succeed
    // and the test would prove nothing.
    EXPECT_UNPRIVILEGED([&] {
      w.write(path.c_str());
      return 0;
    });
    EXPECT_EQ(read_text(path), w.old_text);
    // Counts the folder's entries: just the old file, so no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// A file that exists but cannot be read is never replaced: its lines are not lost to the
// defaults the store holds instead.
TEST(BindingStores, UnreadableFileIsNeverWrittenOver) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    Scratch dir;
    const std::string path = dir.file(w.file);
    binds_files::in_unreadable_file(dir, path, w.old_text);
    testing::internal::CaptureStdout();
    EXPECT_UNPRIVILEGED([&] {
      w.write(path.c_str());
      std::fflush(stdout);  // the child leaves without flushing
      return 0;
    });
    const std::string said = testing::internal::GetCapturedStdout();
    // A file that cannot be opened must not be taken for a missing one, which the generic store
    // would answer by writing its defaults and saying so.
    EXPECT_EQ(said.find("[Keybinds] Wrote"), std::string::npos) << said;
    EXPECT_EQ(binds_files::read_back(path), w.old_text);
  }
}

// Each store writes through a temporary file: a write cut short (as on a full disk) leaves the
// old bytes and no stray file.
TEST(BindingStores, ReplacedWholeOrNotAtAll) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    Scratch dir;
    const std::string path = dir.file(w.file);
    write_text(path, w.old_text);
    testing::internal::CaptureStdout();
    // The old file is in place before the limit applies. The new contents are longer than 16 bytes
    // for each store, so the write is bound to fail partway.
    const int rc = binds_files::run_with_file_size_limit(16, [&] {
      w.write(path.c_str());
      return 0;
    });
    testing::internal::GetCapturedStdout();
    // Stops the test here, since without the limit the write would go through and the checks below
    // would blame the store.
    ASSERT_EQ(rc, 0) << "the file size limit could not be set";
    EXPECT_EQ(read_text(path), w.old_text);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A second name for the same file data. Writing into the file in place would change both
    // names; putting a new file in its place leaves the old bytes reachable through "old".
    fs::create_hard_link(path, dir.path() / "old");
    testing::internal::CaptureStdout();
    // The same change again without the limit. It shows that the write does work, so the unchanged
    // bytes above were due to the limit and not to a writer that does nothing.
    w.write(path.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_text(dir.path() / "old"), w.old_text);
    EXPECT_NE(read_text(path), w.old_text);
  }
}

}  // namespace
