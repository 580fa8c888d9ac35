// Mutation run over the binding files: mutated keybinds.ini, input.ini and config.ini go through
// the launcher's readers (the keyboard store, the gamepad store, the hotkey labels and the SNES
// order) and the key writer, under the address and undefined-behaviour sanitizers. Besides never
// crashing or overrunning, a rewritten keybinds.ini starts with its header, the gamepad file
// keeps a [mapping] section, and the key writer's line is in the file while every other line
// stays.
//
// usage: launcher_binds_fuzz [inputs]; PSX_FUZZ_SECONDS bounds the run by time instead.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "binds_mutate.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_pad_binds.h"
#include "tests/fuzz/fuzz_clock.h"

namespace fs = std::filesystem;
using binds_mutate::lines_of;
using binds_mutate::read_text;
using binds_mutate::write_text;

namespace {

// Fragments for the mutator to work into the text: headers cut short, keys without values, a
// character of three bytes that a cut can split, and a word of 300 letters, far longer than the
// label buffers of 8 and 32 bytes used below.
const std::vector<std::string> kTokens = binds_mutate::ini_tokens({
    "[player1]",    "[player5]",     "player",       "[mapping]",
    "[mapping.",    "[gamepads]",    "deadzone = ",  "name_custom = 1",
    "name = ",      "ls_up = ",      "up = dpdown",  "down = dpdown",
    "[KeyMap]",     "[keymap",       "[GamepadMap]", "Controls = ",
    "ControlsP2 =", "Fullscreen = ", "# Pause = P",  "Left Shift",
    "mouse2",       "none",          "\xE2\x80\xA6", std::string(300, 'x'),
});

// Adds the program's name and passes the result on, so that a case can report and stop in one
// return statement.
bool fail(const char* what, uint64_t n, const std::string& before, const std::string& after) {
  return binds_mutate::fail("launcher_binds_fuzz", what, n, before, after);
}

// Reading may rewrite the file, so the text on disk is compared with the input: an unchanged file
// needs no header, a changed one must begin with it. Then every player and input is read, and one
// random binding is written.
bool keybinds_case(const fs::path& dir, const std::string& text, fuzz_clock::Rng& rng, uint64_t n) {
  const std::string path = (dir / "keybinds.ini").string();
  write_text(path, text);
  rui_psx_binds_init(path.c_str());
  const std::string after = read_text(path);
  if (after != text && after.rfind("# PSXTrelvik Keyboard Keybinds", 0) != 0)
    return fail("keybinds.ini rewritten without its header", n, text, after);
  // The slot is drawn from 0 to 2 although the write below uses only 0 and 1, so a slot past the
  // pair is read as well.
  for (uint32_t p = 0; p < PSX_BINDS_PLAYERS; ++p)
    for (uint32_t i = 0; i < PSX_BINDS_INPUTS; ++i)
      if (rui_psx_binds_get_slot(path.c_str(), p, i, int32_t(rng.below(3))) > 517)
        return fail("a binding code no name gives", n, text, after);
  // The ranges reach beyond valid values on purpose: codes go up to 519, while 517 is the highest
  // a reader may return.
  rui_psx_binds_set_slot(path.c_str(), uint32_t(rng.below(6)), uint32_t(rng.below(25)),
                         int32_t(rng.below(2)), uint32_t(rng.below(520)));
  // Backups left beside the file are deleted after each input, or they would pile up over
  // thousands of rounds. The prefix does not match keybinds.ini itself.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind("keybinds.ini.bak", 0) == 0)
      fs::remove(entry.path(), ec);
  return true;
}

bool input_case(const fs::path& dir, const std::string& text, fuzz_clock::Rng& rng, uint64_t n) {
  const std::string path = (dir / "input.ini").string();
  write_text(path, text);
  rui_psx_pad_binds_init(path.c_str());
  const int32_t count = rui_psx_pad_binds_known_count(path.c_str());
  if (count < 0 || count > PSX_PAD_PROFILES)
    return fail("profile count out of range", n, text, text);
  // The label buffer is only 8 bytes, so longer source names have to be cut to fit. After the loop
  // guid holds the last profile listed; with no profiles it is never filled, hence the tests of
  // count further down.
  char guid[PSX_PAD_GUID_SIZE], name[PSX_PAD_NAME_SIZE], label[8];
  for (int32_t i = 0; i < count; ++i) {
    if (!rui_psx_pad_binds_known_at(path.c_str(), i, guid, sizeof guid, name, sizeof name))
      return fail("a counted profile is missing", n, text, text);
    rui_psx_pad_binds_label(path.c_str(), guid, int32_t(rng.below(26)), label, sizeof label);
    // The size given runs from 0 to the full buffer, so a buffer with no room at all is tried too.
    rui_psx_pad_binds_name(path.c_str(), guid, name, int32_t(rng.below(sizeof name + 1)));
  }
  // One change per input: remember a pad (its number from -100 to 199), set a source, delete a
  // profile or save one.
  switch (rng.below(4)) {
    case 0:
      rui_psx_pad_binds_remember(path.c_str(), "0300aa", "Pad", int32_t(rng.below(300)) - 100);
      break;
    case 1:
      rui_psx_pad_binds_set(path.c_str(), count ? guid : "0300bb", int32_t(rng.below(25)),
                            int32_t(rng.below(3)), int32_t(rng.below(30)),
                            int32_t(rng.below(3)) - 1);
      break;
    case 2:
      if (count) rui_psx_pad_binds_delete(path.c_str(), guid);
      break;
    default:
      rui_psx_pad_binds_save_profile(path.c_str(), "0300cc", "Mine", 1, 40);
      break;
  }
  // The section line must end in a plain newline. The seed with "[mapping]\r\n" therefore passes
  // only if it was left alone or rewritten with the plain ending.
  const std::string after = read_text(path);
  if (after != text && after.find("[mapping]\n") == std::string::npos)
    return fail("input.ini rewritten without [mapping]", n, text, after);
  return true;
}

// The key writer changes one line, inserts one, or adds its section at the end; every other
// line stays where it was.
bool written_as_expected(const std::vector<std::string>& before,
                         const std::vector<std::string>& got, const std::string& entry,
                         const std::string& header) {
  size_t j = 0;
  while (j < before.size() && j < got.size() && before[j] == got[j]) ++j;
  if (got.size() == before.size()) {
    // Nothing changed at all, which is right only when the very same entry was there already.
    if (j == got.size()) return std::find(got.begin(), got.end(), entry) != got.end();
    return got[j] == entry &&
           std::equal(before.begin() + long(j) + 1, before.end(), got.begin() + long(j) + 1);
  }
  // One line more means an insertion: from the new line on, the old lines follow shifted by one.
  // At the end of the file j equals the old size, which is still a valid index into the longer
  // list.
  if (got.size() == before.size() + 1)
    return got[j] == entry &&
           std::equal(before.begin() + long(j), before.end(), got.begin() + long(j) + 1);
  if (j != before.size() || got.size() > before.size() + 3 || got.size() < before.size() + 2)
    return false;
  const bool blank_line = got.size() == before.size() + 3;
  return (!blank_line || got[j].empty()) && got[got.size() - 2] == header && got.back() == entry;
}

bool config_case(const fs::path& dir, const std::string& text, fuzz_clock::Rng& rng, uint64_t n,
                 LauncherModel* m) {
  const std::string path = (dir / "config.ini").string();
  write_text(path, text);
  launcher_binds_keep_paths(path.c_str(), nullptr);
  launcher_binds_load_hotkey_labels(m);
  // strnlen returns the limit itself when it finds no terminator, so this catches an unterminated
  // label without reading past its array.
  for (const auto& label : m->hotkey_label)
    if (strnlen(label, LAUNCHER_LABEL_SIZE) >= LAUNCHER_LABEL_SIZE)
      return fail("a hotkey label without its end", n, text, text);
  char order[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE];
  snes_gamepad_read_config_order(int32_t(rng.below(2)), order);
  char label[32];
  for (const auto& token : order) snes_gamepad_label(token, label);

  // Sections and keys are drawn separately, so pairs the seeds do not have, such as Controls under
  // Video, come up too, as does a section name that differs only in case.
  const char* const sections[] = {"KeyMap", "keymap", "GamepadMap", "Video"};
  const char* const keys[] = {"Fullscreen", "Pause", "Controls", "ControlsP2", "scale"};
  const char* section = sections[rng.below(4)];
  const char* key = keys[rng.below(5)];
  const std::string value = "v" + std::to_string(rng.below(1000));
  // Taken from the input text before the write, as the reference for what must survive it.
  const std::vector<std::string> before = lines_of(text, true);
  launcher_ini_kv_write(path.c_str(), section, key, value.c_str());
  const std::string after = read_text(path);
  const std::vector<std::string> got = lines_of(after, false);
  const std::string entry = std::string(key) + " = " + value;
  if (!written_as_expected(before, got, entry, "[" + std::string(section) + "]"))
    return fail("the key writer lost, moved or added lines", n, text, after);
  launcher_binds_keep_paths(nullptr, nullptr);
  return true;
}

// Starts from a complete file written by the store itself, so mutations hit its real layout, then
// adds by hand a high player number, a tab, odd spacing, other spellings of names and a CRLF
// ending.
std::string keybinds_seed(const fs::path& dir) {
  const std::string path = (dir / "seed-keybinds.ini").string();
  rui_psx_binds_init(path.c_str());
  rui_psx_binds_set_slot(path.c_str(), 1, 6, 1, 514);
  return read_text(path) + "[player9]\nup = Up\n  Cross\t= lshift , RMB\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t inputs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3000;
  fuzz_clock::Progress progress;
  progress.name = "launcher_binds_fuzz";
  fuzz_clock::quiet_and_watch(&progress);
  const fuzz_clock::Budget budget(inputs);

  const fs::path dir = binds_mutate::scratch_folder("launcher_binds_fuzz");
  if (dir.empty()) {
    std::printf("launcher_binds_fuzz: no scratch folder\n");
    return 1;
  }
  auto model = std::make_unique<LauncherModel>();

  // The position in this array selects the case in the loop below: 0 keybinds.ini, 1 input.ini, 2
  // config.ini. Both must keep the same order.
  const std::vector<std::string> seeds[3] = {
      {keybinds_seed(dir),
       "[player1]\nup = I\ndown = K\n[player2]\ntriangle = Keypad 8\nls_up = Up, Mouse1\n"},
      {"; note\n[controller]\nenabled = true\n\n[gamepads]\n0300aa = Living room\n"
       "[mapping]\nup = dpup\ncross = a, b\nls_up = lefty-\n"
       "[mapping.0300aa]\ndeadzone = 15\nname_custom = 1\nup = dpdown\ndown = dpdown\n"
       "[other]\nx = 1\n",
       "[mapping]\r\nup = disabled\r\n"},
      {"[KeyMap]\n# Fullscreen = F11\nPauseDimmed = P\nTurbo = Tab # fast\n\n"
       "[GamepadMap]\nControls = B, A,, Y\nControlsP2 = DpadUp, Lb\n[Video]\r\nscale = 2\r\n",
       "Fullscreen = X\n[keymap]\nReset =\n[KeyMap]\nReset = Ctrl+R"},
  };

  // A fixed start value gives the same sequence on each run, so a reported input number can be
  // reached again.
  fuzz_clock::Rng rng{0x6B657962ull};
  uint64_t n = 0;
  bool ok = true;
  // The first failure ends the loop, but n is still raised once more, so the count printed at the
  // end includes the failing input.
  for (; ok && budget.more(n); ++n) {
    // Set before the case runs, so it names the input in progress rather than the last one
    // completed.
    progress.input = n;
    const size_t which = rng.below(3);
    const std::vector<std::string>& pool = seeds[which];
    const std::string text = binds_mutate::mutate(pool[rng.below(pool.size())], rng, kTokens);
    if (which == 0)
      ok = keybinds_case(dir, text, rng, n);
    else if (which == 1)
      ok = input_case(dir, text, rng, n);
    else
      ok = config_case(dir, text, rng, n, model.get());
  }
  progress.finished = true;
  // With an error code, a folder that cannot be removed neither throws nor changes the exit
  // status.
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("launcher_binds_fuzz: %llu inputs\n", static_cast<unsigned long long>(n));
  return ok ? 0 : 1;
}
