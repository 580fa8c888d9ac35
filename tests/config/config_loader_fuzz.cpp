// Deterministic mutation run over the configuration fixtures: every mutated game.toml, BIOS
// profile and game_options.toml must either load or fail with a std::exception, a mutated
// settings.toml must always load (the player's file never stops the program), and every mutated
// executable must be judged without a crash. Now and then the controller-key rewrite edits the
// mutated text; whatever it writes must load as TOML. A fixed seed and a fixed count make a
// failure reproducible.
//
// usage: config_loader_fuzz <fixtures directory> [iterations]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "runtime/ps1_exe_parser.h"
#include "test_files.h"
#include "tests/fuzz/fuzz_clock.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxText = 64 * 1024;
// Nesting this deep ends the process with a stack overflow inside the TOML library; the readers
// must refuse it before the library parses.
constexpr uint64_t kDeepRun = 10000;

const char* const kTokens[] = {
    "[",
    "]",
    "[[",
    "]]",
    "{",
    "}",
    "=",
    "\"",
    "'",
    "\"\"\"",
    "'''",
    ",",
    ".",
    "\n",
    "#",
    "\\",
    "\\u0000",
    "0x",
    "-",
    "-1",
    "0",
    "4294967296",
    "9223372036854775807",
    "-9223372036854775808",
    "1.5",
    "inf",
    "nan",
    "true",
    "false",
    "1979-05-27T07:32:00Z",
    "\xff",
    "\xc3\xa4",
    "\"\"",
    "[]",
    "{}",
    "a.b.c",
    "[game]\n",
    "[program]\n",
    "[recompiler]\n",
    "[netplay]\n",
    "[runtime]\n",
    "[video]\n",
    "[data_shards]\n",
    "[load_accel]\n",
    "[load_accel.vsync_query]\n",
    "[[recompiler.patch]]\n",
    "[[runtime.warm_cd_routes]]\n",
    "[runtime.warm_cd_route]\n",
    "[localization]\n",
    "[[localization.languages]]\n",
    "[tambrel_timing]\n",
    "[recompiler.address_model]\n",
    "[[recompiler.address_model.copy]]\n",
    "[[recompiler.bios_vectors]]\n",
    "[widescreen]\n",
    "[widescreen.cull]\n",
    "[widescreen.cull.aspect_cone]\n",
    "[[widescreen.cull.aspect_cone.sites]]\n",
    "[[widescreen.cull.keep]]\n",
    "[[widescreen.cull.angle]]\n",
    "[[widescreen.signed_x_bound]]\n",
    "[widescreen.bg2d]\n",
    "[controller]\n",
    "[audio]\n",
    "[hotkeys]\n",
    "[memcard]\n",
    "[tambrel_timing]\n",
    "[[option]]\n",
    "queue_capacities = [8, 8, 8]\n",
    "ring_cols = 48\n",
    "expected = \"0x28A20100\"\n",
    "aspect_ratio = \"16:9\"\n",
    "rewind_depth = 175\n",
    "multitap_analog = false\n",
    "\"multitap_analog\" = true\n",
    "controller.multitap_analog = true\n",
    "\r\n",
    "name = \"x\"\n",
    "exe = \"MAIN.EXE\"\n",
    "rom = \"MAIN.EXE\"\n",
    "seeds = \"s\"\n",
    "load_address = \"0x80010000\"\n",
    "text_size = \"0x1000\"\n",
    "id = \"\"\n",
    "address = \"0x80010002\"\n",
    "expected = \"0\"\n",
    "replacement = \"0\"\n",
    "lbas = [1]\n",
    "arm_lba = 1\n",
    "func = \"1\"\n",
    "discovery = \"reachable\"\n",
    "local_viewport = \"vertical_split\"\n",
    "overlay_region_floor = 0x10000\n",
    "dispatch_key = \"ram\"\n",
    "runtime = 1\n",
    "game = 1\n",
};

struct Corpus {
  std::string kind;
  std::string text;
};

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  uint64_t below(uint64_t n) { return n ? rng_() % n : 0; }

  void mutate(std::string& s, const std::vector<Corpus>& corpus) {
    switch (below(10)) {
      case 0:  // flip one bit
        if (!s.empty()) s[below(s.size())] ^= char(1u << below(8));
        break;
      case 1: {  // overwrite one byte with a structural character
        static const char kChars[] = "[]{}=\"'.,#\n\\0x-+ \t";
        if (!s.empty()) s[below(s.size())] = kChars[below(sizeof kChars - 1)];
        break;
      }
      case 2:
      case 3:  // insert a token
        s.insert(below(s.size() + 1), kTokens[below(std::size(kTokens))]);
        break;
      case 4: {  // delete a range
        if (s.empty()) break;
        const std::size_t at = below(s.size());
        s.erase(at, 1 + below(16));
        break;
      }
      case 5: {  // duplicate a line
        const std::vector<std::string> lines = split(s);
        if (lines.empty()) break;
        const std::string& line = lines[below(lines.size())];
        s.insert(below(s.size() + 1), line + "\n");
        break;
      }
      case 6: {  // swap two lines
        std::vector<std::string> lines = split(s);
        if (lines.size() < 2) break;
        std::swap(lines[below(lines.size())], lines[below(lines.size())]);
        s = join(lines);
        break;
      }
      case 7:  // truncate
        s.resize(below(s.size() + 1));
        break;
      case 8: {  // splice the tail of another fixture
        const std::string& other = corpus[below(corpus.size())].text;
        s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size() + 1));
        break;
      }
      default: {  // a long run of one token, for nesting and length limits
        const char* const runs[] = {"[", "{a=", "a.", "[[", "\"", "x", "[{a=", "t."};
        const char* run = runs[below(std::size(runs))];
        // Now and then deep enough to run the TOML library out of stack if it ever saw it.
        const uint64_t longest = below(4) == 0 ? kDeepRun : 200;
        std::string block;
        for (uint64_t i = 0, n = 1 + below(longest); i < n; ++i) block += run;
        s.insert(below(s.size() + 1), block);
        break;
      }
    }
    if (s.size() > kMaxText) s.resize(kMaxText);
  }

  void mutate_bytes(std::vector<uint8_t>& b) {
    const uint64_t words[] = {0,          1,          0x1FFFFF,   0x200000, 0x80000000, 0x801FFFFF,
                              0x80200000, 0x9FFFFFFF, 0xFFFFFFFF, 0x800,    0x7FF};
    switch (below(4)) {
      case 0:
        if (!b.empty()) b[below(b.size())] ^= uint8_t(1u << below(8));
        break;
      case 1:  // a header word set to an edge value
        if (b.size() >= 0x3C) {
          const std::size_t at = 0x10 + 4 * below(11);
          config_test::put_le32(b, at, uint32_t(words[below(std::size(words))]));
        }
        break;
      case 2:
        b.resize(below(b.size() + 64));
        break;
      default:
        if (!b.empty()) b[below(b.size())] = uint8_t(below(256));
        break;
    }
  }

 private:
  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < s.size()) {
      std::size_t end = s.find('\n', start);
      if (end == std::string::npos) end = s.size();
      lines.push_back(s.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  static std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }

  std::mt19937_64 rng_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <fixtures directory> [iterations]\n", argv[0]);
    return 2;
  }
  const fs::path fixtures = argv[1];
  const long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;

  std::vector<Corpus> corpus;
  for (const char* kind : {"game", "bios", "settings", "game_options"}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fixtures / kind)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());  // directory order is not stable; the run must be
    for (const fs::path& f : files) corpus.push_back({kind, config_test::read_text(f)});
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "no fixtures in %s\n", fixtures.string().c_str());
    return 2;
  }

  config_test::TempDir project;
  fs::create_directory(project.path() / ".git");
  const std::vector<uint8_t> good_exe = config_test::make_ps1_exe(config_test::ExeSpec{});
  std::vector<uint8_t> exe = good_exe;
  project.write_bytes("MAIN.EXE", exe);
  const fs::path config = project.path() / "cfg" / "fuzz.toml";

  Mutator m(0x5053582D434647ull);
  long loaded = 0, refused = 0, exes_valid = 0, rewrites = 0;
  auto keep_failure = [](const fs::path& input) {
    fs::copy_file(input, fs::current_path() / "config_loader_fuzz_failure.toml",
                  fs::copy_options::overwrite_existing);
  };
  // First the deep nesting every reader must refuse, in each shape, placed in each kind of file.
  const std::string deep_shapes[] = {
      "a = " + std::string(kDeepRun, '[') + std::string(kDeepRun, ']') + "\n",
      [] {
        std::string t = "a = ";
        for (uint64_t i = 0; i < kDeepRun; ++i) t += "{a=";
        return t + "1" + std::string(kDeepRun, '}') + "\n";
      }(),
      [] {
        std::string t;
        for (uint64_t i = 0; i < kDeepRun; ++i) t += "a.";
        return t + "a = 1\n";
      }(),
      [] {
        std::string t = "[t";
        for (uint64_t i = 0; i < kDeepRun; ++i) t += ".t";
        return t + "]\nx = 1\n";
      }(),
  };
  for (const char* kind : {"game", "bios", "settings", "game_options"}) {
    const auto base = std::find_if(corpus.begin(), corpus.end(),
                                   [&](const Corpus& c) { return c.kind == kind; });
    if (base == corpus.end()) continue;
    for (const std::string& shape : deep_shapes) {
      project.write("cfg/fuzz.toml", base->text + "\n" + shape);
      bool refused_deep = false;
      try {
        if (std::string(kind) == "settings") {
          const PSXTrelvikV4::UserSettings s = PSXTrelvikV4::load_user_settings(config);
          refused_deep = s.parse_failed != 0 && s.parse_error.find("nested deeper than 64 levels") != std::string::npos;
        } else if (std::string(kind) == "game_options") {
          PSXTrelvikV4::load_game_options(config);
        } else if (std::string(kind) == "game") {
          PSXTrelvikV4::load_game_config(config);
        } else {
          PSXTrelvikV4::load_bios_config(config);
        }
      } catch (const std::exception& e) {
        refused_deep = std::string(e.what()).find("nested deeper than 64 levels") != std::string::npos;
      }
      if (!refused_deep) {
        std::fprintf(stderr, "a %s file nested %llu deep was not refused for its nesting\n", kind,
                     (unsigned long long)kDeepRun);
        keep_failure(config);
        return 1;
      }
    }
  }

  const fuzz_clock::Budget budget(uint64_t(iterations > 0 ? iterations : 0));
  long done = 0;
  for (long i = 0; budget.more(uint64_t(i)); ++i, ++done) {
    const Corpus& base = corpus[m.below(corpus.size())];
    std::string text = base.text;
    for (uint64_t k = 0, n = 1 + m.below(4); k < n; ++k) m.mutate(text, corpus);
    project.write("cfg/fuzz.toml", text);

    if (i % 8 == 0) {
      exe = (m.below(4) == 0) ? good_exe : exe;
      m.mutate_bytes(exe);
      project.write_bytes("MAIN.EXE", exe);
      std::string error;
      exes_valid += PSXTrelvik::PS1ExeParser::parse_buffer(exe, error).valid ? 1 : 0;
      // The boot-file check keeps the header and exactly the text it names, or says why not.
      const PSXTrelvik::PS1Executable boot = PSXTrelvik::PS1ExeParser::check_boot_file(exe.data(), exe.size(), error);
      if (boot.valid ? (boot.image.size() != boot.header.text_size ||
                        boot.image.size() + PSXTrelvik::PS1_EXE_HEADER_SIZE > exe.size() || !error.empty())
                     : error.empty()) {
        std::fprintf(stderr, "iteration %ld: the boot-file check broke its promise (valid=%d, '%s')\n", i,
                     boot.valid ? 1 : 0, error.c_str());
        return 1;
      }
    }

    // Each text goes through two readers whose tables overlap.
    const bool player_files = base.kind == "settings" || base.kind == "game_options";
    for (int reader = 0; reader < 2; ++reader) {
      try {
        if (player_files && reader == 0) {
          // Never throws; an escaping exception is a failure like a crash.
          try {
            PSXTrelvikV4::load_user_settings(config);
          } catch (...) {
            std::fprintf(stderr, "iteration %ld: the settings reader threw\n", i);
            keep_failure(config);
            return 1;
          }
          ++loaded;
          continue;
        }
        if (player_files)
          PSXTrelvikV4::load_game_options(config);
        else if ((reader == 0) == (base.kind == "game"))
          PSXTrelvikV4::load_game_config(config);
        else
          PSXTrelvikV4::load_bios_config(config);
        ++loaded;
      } catch (const std::exception&) {
        ++refused;
      } catch (...) {
        std::fprintf(stderr, "iteration %ld: a non-standard exception escaped; input kept at %s\n",
                     i, config.string().c_str());
        keep_failure(config);
        return 1;
      }
    }

    if (i % 16 == 0) {
      const std::string before = config_test::read_text(config);
      const bool value = m.below(2) == 1;
      if (PSXTrelvikV4::upsert_game_toml_controller_bool(config, "multitap_analog", value)) {
        // What it wrote must hold the value, read back as the player's file would be.
        const PSXTrelvikV4::UserSettings s = PSXTrelvikV4::load_user_settings(config);
        if (s.parse_failed || !s.has_multitap_analog || s.multitap_analog != value) {
          std::fprintf(stderr, "iteration %ld: the key rewrite wrote a file without the key\n", i);
          project.write("cfg/fuzz.toml", before);
          keep_failure(config);
          return 1;
        }
        ++rewrites;
      }
    }
  }
  std::printf(
      "config_loader_fuzz: %ld inputs, %ld loads, %ld refusals, %ld valid executables, %ld key "
      "rewrites\n",
      done, loaded, refused, exes_valid, rewrites);
  return 0;
}
