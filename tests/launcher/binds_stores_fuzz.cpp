// Mutation run over the other families' binding files: mutated input.cfg (N64), NES
// keybinds.ini, Genesis settings.ini, Game Boy runtime_prefs.ini and the generic keybinds.ini go
// through the stores' readers and one change through their writers, under the address and
// undefined-behaviour sanitizers. Besides never crashing or overrunning:
// - N64: every binding read has a known kind, and what is written reads back;
// - NES: codes and Zapper flags stay in range, a second load writes nothing more, and a set key
//   stands in the file;
// - Genesis and Game Boy: every line that is not one of the store's own stays, in its order;
// - generic: the file written reads back into the same file.
//
// usage: launcher_stores_fuzz [inputs]; PSX_FUZZ_SECONDS bounds the run by time instead.
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "binds_mutate.h"
#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/keybinds.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"
#include "tests/fuzz/fuzz_clock.h"

namespace fs = std::filesystem;
using binds_mutate::lines_of;
using binds_mutate::read_text;
using binds_mutate::write_text;

namespace {

// Each pass picks one of five stores, mutates a seed file of its format and hands it to that
// store's case function. The case writes the text to the scratch folder, loads it through the
// store, makes a change and checks what it reads back; it returns false after printing a report.
// The first false ends the run and sets the exit status. These tokens, shared by the five formats,
// let edits form near-valid lines, numbers just past 32 bits and one very long word. One random
// generator feeds both the mutator and the cases, so its order of use matters.
const std::vector<std::string> kTokens = binds_mutate::ini_tokens({
    "[player1]",
    "[player2]",
    "[Player1]",
    "[zapper]",
    "[camera]",
    "[CAMERA]",
    "[gamepad1]",
    "[input.p1]",
    "[input.p2]",
    "[input.p",
    "key.A = ",
    "pad.Start =",
    "button:",
    "axis:4:-",
    "axis:",
    "keyboard.a.0",
    "=key:",
    "none",
    "kb.",
    "pad.",
    ".Z.1",
    ".0=",
    "=axis+:",
    "joyaxis-:",
    "look_up = ",
    "mouse = yes",
    "Left Shift",
    "esc",
    "-2147483649",
    "99999999999",
    std::string(600, 'x'),
});

// Hands back false, so a case can report and stop in a single return statement.
bool fail(const char* what, uint64_t n, const std::string& before, const std::string& after) {
  return binds_mutate::fail("launcher_stores_fuzz", what, n, before, after);
}

// Codes with SDL names, so that they are written as names.
uint32_t named_code(fuzz_clock::Rng& rng) {
  // The smallest result is 4 + 0 = 4, so a code from here is never 0.
  return 4 + uint32_t(rng.below(36));  // A .. Return
}

// Every line of `before` for which `own` is false is in `after`, in the same order.
bool keeps_foreign_lines(const std::vector<std::string>& before,
                         const std::vector<std::string>& after,
                         const std::function<bool(const std::string&)>& own) {
  // Walks both lists once and takes the earliest match for each line, which is enough to decide
  // whether the order holds. Extra lines in `after` are skipped over.
  size_t j = 0;
  for (const std::string& line : before) {
    if (own(line)) continue;
    while (j < after.size() && after[j] != line) ++j;
    if (j == after.size()) return false;
    // Moves past the matched line, so that a repeated line needs a match of its own: a, b, a is
    // not kept by a, b.
    ++j;
  }
  return true;
}

bool starts_after_blanks(const std::string& line, const char* prefix) {
  // A line of nothing but blanks has no such position and counts as foreign, so it has to stay as
  // well.
  const size_t at = line.find_first_not_of(" \t");
  return at != std::string::npos && line.compare(at, std::strlen(prefix), prefix) == 0;
}

// Checks what a load makes of the mutated text, then makes one change and compares the bindings
// before and after another load.
bool n64_case(const fs::path& dir, const std::string& text, fuzz_clock::Rng& rng, uint64_t n) {
  const std::string path = (dir / "input.cfg").string();
  write_text(path, text);
  rui_n64_binds_init(path.c_str());
  for (int d = 0; d < 2; ++d)
    for (int f = 0; f < N64_BINDS_FIELDS; ++f)
      for (int s = 0; s < 2; ++s) {
        // Kind -1 is not a valid one, so a getter that leaves its outputs alone is caught by the
        // check below. An empty slot is kind 0 and must come with the value -1.
        int32_t kind = -1, value = 0;
        rui_n64_binds_get(path.c_str(), d, f, s, &kind, &value);
        if (kind < 0 || kind > 7 || (kind == 0 && value != -1))
          return fail("a binding of no known kind was read", n, text, text);
        // The size passed runs from 0 to 8, so the label writer also meets a buffer it may not
        // touch at all; the address sanitizer sees a write past the end.
        char label[8];
        rui_n64_binds_label(kind, value, label, int32_t(rng.below(sizeof label + 1)));
      }
  // The ranges go one past the loops above on purpose: device 2, slot 2 and kind 8 are among the
  // arguments, and the value may be any 32-bit pattern.
  rui_n64_binds_set(path.c_str(), int32_t(rng.below(3)), int32_t(rng.below(19)),
                    int32_t(rng.below(3)), int32_t(rng.below(9)),
                    int32_t(rng.next() & 0xFFFFFFFFu));
  if (rng.below(4) == 0) rui_n64_binds_reset_device(path.c_str(), int32_t(rng.below(3)));

  // The bindings are noted after the change and before the second init, so they are what the file
  // has to bring back.
  int32_t kinds[2][N64_BINDS_FIELDS][2], values[2][N64_BINDS_FIELDS][2];
  for (int d = 0; d < 2; ++d)
    for (int f = 0; f < N64_BINDS_FIELDS; ++f)
      for (int s = 0; s < 2; ++s)
        rui_n64_binds_get(path.c_str(), d, f, s, &kinds[d][f][s], &values[d][f][s]);
  const std::string after = read_text(path);
  rui_n64_binds_init(path.c_str());
  for (int d = 0; d < 2; ++d)
    for (int f = 0; f < N64_BINDS_FIELDS; ++f)
      for (int s = 0; s < 2; ++s) {
        // Only slots with a real binding, kinds 1 to 7, are compared; an empty slot is left out.
        if (kinds[d][f][s] < 1 || kinds[d][f][s] > 7) continue;
        int32_t kind = 0, value = 0;
        rui_n64_binds_get(path.c_str(), d, f, s, &kind, &value);
        if (kind != kinds[d][f][s] || value != values[d][f][s])
          return fail("a written binding did not read back", n, text, after);
      }
  return true;
}

bool nes_case(const fs::path& dir, const std::string& text, fuzz_clock::Rng& rng, uint64_t n) {
  const std::string path = (dir / "keybinds.ini").string();
  write_text(path, text);
  rui_nes_binds_init(path.c_str());
  // Read after the init, because loading may itself add to the file. This text is the base for the
  // second load.
  const std::string loaded = read_text(path);
  // Player 2 and key 8 are each one past the last, as is camera action 12 below; even then the
  // code returned must be a valid scancode.
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 9; ++k)
      if (rui_nes_binds_get(path.c_str(), p, k) >= SDL_SCANCODE_COUNT)
        return fail("a key code out of range", n, text, loaded);
  for (int a = 0; a < 13; ++a)
    if (rui_nes_camera_bind_get(path.c_str(), a) >= SDL_SCANCODE_COUNT)
      return fail("a camera code out of range", n, text, loaded);
  int32_t mouse = -1, crosshair = -1;
  rui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
  if ((mouse != 0 && mouse != 1) || (crosshair != 0 && crosshair != 1))
    return fail("a Zapper switch that is neither 0 nor 1", n, text, loaded);

  // Whatever the first load had to add is there now.
  rui_nes_binds_init(path.c_str());
  if (read_text(path) != loaded)
    return fail("a second load changed the file again", n, loaded, read_text(path));

  const int32_t player = int32_t(rng.below(2)), key = int32_t(rng.below(8));
  const uint32_t code = named_code(rng);
  rui_nes_binds_set(path.c_str(), player, key, code);
  // In the order of the store's key numbers: key 4 with scancode 14 gives the line "a = K".
  static const char* const kKeys[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
  const std::string line =
      std::string(kKeys[key]) + " = " + SDL_GetScancodeName(SDL_Scancode(code));
  // Carriage returns are kept here, so the line is found only if the store ended it with a plain
  // line feed.
  const std::vector<std::string> got = lines_of(read_text(path), false);
  bool found = false;
  for (const std::string& l : got) found = found || l == line;
  if (!found) return fail("the key that was set is not in the file", n, loaded, read_text(path));
  // The resets have no check of their own; they run for the sanitizers' sake.
  if (rng.below(4) == 0) rui_nes_camera_bind_reset(path.c_str());
  if (rng.below(4) == 0) rui_nes_binds_reset(path.c_str(), player);
  return true;
}

bool genesis_case(const fs::path& dir, const std::string& text, fuzz_clock::Rng& rng, uint64_t n) {
  const std::string path = (dir / "settings.ini").string();
  write_text(path, text);
  rui_genesis_binds_init(path.c_str());
  for (int p = 0; p < 3; ++p)
    for (int b = 0; b < 13; ++b) {
      // Neither -1 as a kind nor 9 as a direction can pass the check, so both outputs must have
      // been set. An axis, kind 2, needs a direction of -1 or 1; the other kinds need 0.
      int32_t kind = -1, index = 0, direction = 9;
      rui_genesis_binds_get_pad(path.c_str(), p, b, &kind, &index, &direction);
      if (kind < 0 || kind > 2 || (kind == 2 ? direction != -1 && direction != 1 : direction != 0))
        return fail("a pad binding out of shape", n, text, text);
      (void)rui_genesis_binds_get_key(path.c_str(), p, b);
    }
  // One change per input, always to a single player, which is what bounds the growth checked at
  // the end.
  const int32_t player = int32_t(rng.below(2));
  switch (rng.below(3)) {
    case 0:
      rui_genesis_binds_set_key(path.c_str(), player, int32_t(rng.below(12)),
                                int32_t(named_code(rng)));
      break;
    case 1:
      // The direction is -1, 0 or 1 whatever the kind, so the writer also gets pairs that do not
      // belong together, such as an axis with direction 0.
      rui_genesis_binds_set_pad(path.c_str(), player, int32_t(rng.below(12)), int32_t(rng.below(3)),
                                int32_t(rng.below(20)), int32_t(rng.below(3)) - 1);
      break;
    default:
      rui_genesis_binds_reset(path.c_str(), player);
      break;
  }
  const std::string after = read_text(path);
  // Only the start of the line counts: "# key.A = 29" begins with a comment sign, is therefore
  // foreign and must stay.
  const auto own = [](const std::string& l) {
    return starts_after_blanks(l, "key.") || starts_after_blanks(l, "pad.");
  };
  // The original loses its carriage returns, as the writer drops them, while the new file is taken
  // as it stands.
  const std::vector<std::string> before = lines_of(text, true), got = lines_of(after, false);
  if (!keeps_foreign_lines(before, got, own))
    return fail("a line that is not the store's was lost or moved", n, text, after);
  // Twelve keys and twelve pad buttons make 24 lines, which leaves two to spare.
  if (got.size() > before.size() + 26) return fail("more lines than one player's", n, text, after);
  return true;
}

bool gb_case(const fs::path& dir, const std::string& text, fuzz_clock::Rng& rng, uint64_t n) {
  const std::string path = (dir / "runtime_prefs.ini").string();
  write_text(path, text);
  rui_gb_binds_init(path.c_str());
  for (int a = 0; a < 9; ++a) (void)rui_gb_binds_get(path.c_str(), a);
  // One input in three resets all keys; the others set one, and of those about one in five passes
  // code 0 in place of a key.
  if (rng.below(3) == 0)
    rui_gb_binds_reset(path.c_str());
  else
    rui_gb_binds_set(path.c_str(), int32_t(rng.below(8)), rng.below(5) ? named_code(rng) : 0);
  const std::string after = read_text(path);
  const std::vector<std::string> before = lines_of(text, true), got = lines_of(after, false);
  // Any line with this prefix counts as the store's, even a malformed one, so the store may
  // rewrite or drop it.
  const auto own = [](const std::string& l) { return starts_after_blanks(l, "keyboard."); };
  if (!keeps_foreign_lines(before, got, own))
    return fail("a line that is not the store's was lost or moved", n, text, after);
  if (got.size() > before.size() + 8) return fail("more lines than the eight keys", n, text, after);
  return true;
}

// The generic store says what it read and wrote on standard output: kept out of the log while
// the object lives.
class QuietStdout {
 public:
  QuietStdout() {
    // Text already buffered belongs to the log, so it goes out before descriptor 1 is redirected.
    std::fflush(stdout);
    saved_ = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    // If the null device cannot be opened, descriptor 1 stays as it was and the store's messages
    // appear in the log.
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      close(null_fd);
    }
  }
  ~QuietStdout() {
    // Has to come before the restore: whatever is still in the buffer would otherwise be written
    // to the real output.
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }
  // A copy would close the same saved descriptor a second time.
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

bool generic_case(const fs::path& dir, const std::string& text, fuzz_clock::Rng& rng, uint64_t n) {
  const std::string path = (dir / "keybinds.ini").string();
  write_text(path, text);
  std::string first, second;
  {
    // Lives in a block of its own, so that the real output is back before fail() prints its
    // report.
    QuietStdout quiet;
    trelvikui_keybinds_init(path.c_str());
    trelvikui_keybinds_set_button(int32_t(rng.below(3)), int32_t(rng.below(17)), named_code(rng));
    trelvikui_keybinds_save();
    first = read_text(path);
    trelvikui_keybinds_init(path.c_str());
    // The comparison is between two saves and not with the mutated text, since the first load may
    // drop or tidy what it does not know.
    trelvikui_keybinds_save();
    second = read_text(path);
  }
  if (first != second)
    return fail("the written file did not read back as itself", n, first, second);
  // A search that may only match at position 0, so this asks whether the file starts with the
  // header.
  if (first.rfind("# Controller Keybinds\n", 0) != 0)
    return fail("keybinds.ini written without its header", n, text, first);
  return true;
}

}  // namespace

// Builds the seed pools, runs the cases until the budget is spent or one fails, then removes the
// scratch folder. The exit status is 1 on a failure or when there is no folder to work in.
int main(int argc, char** argv) {
  const uint64_t inputs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3000;
  fuzz_clock::Progress progress;
  progress.name = "launcher_stores_fuzz";
  // The watcher gets a pointer to progress, so the object has to live as long as the run and each
  // input number is stored in it before the case starts.
  fuzz_clock::quiet_and_watch(&progress);
  const fuzz_clock::Budget budget(inputs);
  const fs::path dir = binds_mutate::scratch_folder("launcher_stores_fuzz");
  if (dir.empty()) {
    std::printf("launcher_stores_fuzz: no scratch folder\n");
    return 1;
  }

  // Seeds written by the stores themselves, and a few hand-made ones.
  std::vector<std::string> seeds[5];
  {
    // One file name serves three stores in turn; it is removed after each so that the next one
    // starts without a file.
    const std::string p = (dir / "seed").string();
    rui_n64_binds_init(p.c_str());
    rui_n64_binds_set(p.c_str(), 1, 3, 1, 5, 12);
    seeds[0] = {read_text(p), "pad.Z.1=axis+:5\npad.Z.0=axis+:4\nkb.A.0=none\n# c\n"};
    fs::remove(p);
    rui_nes_binds_init(p.c_str());
    seeds[1] = {read_text(p), "[player1]\na = K\n[zapper]\nmouse = Yes\n"};
    fs::remove(p);
    rui_genesis_binds_init(p.c_str());
    // Adds an axis with a negative direction, so that the seed holds a line of that form for the
    // mutator to work on.
    rui_genesis_binds_set_pad(p.c_str(), 1, 4, 2, 4, -1);
    seeds[2] = {"[video]\nscale = 2\n\n" + read_text(p), "[input.p1]\n# key.A = 29\nfoo = 1\n"};
    fs::remove(p);
    // Mixes an indented key, a carriage return and a last line without a line feed, which the line
    // handling must all cope with.
    seeds[3] = {"audio=1\n  keyboard.a.0 = key:20\nkeyboard.b.0=none\r\nvideo=2"};
    seeds[4] = {"[player1]\na = X\nb = Z\n[player2]\nup = W\n; c\n"};
  }

  // A fixed start value, so a given build draws the same sequence of inputs again and a failing
  // input number can be reached once more.
  fuzz_clock::Rng rng{0x73746f72ull};
  uint64_t n = 0;
  bool ok = true;
  // The counter still advances after a failing case, so the total printed at the end includes that
  // input.
  for (; ok && budget.more(n); ++n) {
    progress.input = n;
    const size_t which = rng.below(5);
    const std::vector<std::string>& pool = seeds[which];
    // The mutator works on a copy, so edits do not pile up in the seeds.
    const std::string text = binds_mutate::mutate(pool[rng.below(pool.size())], rng, kTokens);
    switch (which) {
      case 0:
        ok = n64_case(dir, text, rng, n);
        break;
      case 1:
        ok = nes_case(dir, text, rng, n);
        break;
      case 2:
        ok = genesis_case(dir, text, rng, n);
        break;
      case 3:
        ok = gb_case(dir, text, rng, n);
        break;
      default:
        ok = generic_case(dir, text, rng, n);
        break;
    }
  }
  progress.finished = true;
  std::error_code ec;
  // With an error code, a folder that cannot be removed does not throw and does not change the
  // result of the run.
  fs::remove_all(dir, ec);
  std::printf("launcher_stores_fuzz: %llu inputs\n", static_cast<unsigned long long>(n));
  return ok ? 0 : 1;
}
