// Configuration files as a hostile or careless hand leaves them: nesting deep enough to run the
// TOML library out of stack, and a FIFO where a file belongs. Every reader refuses them with its
// line, at once and before the library parses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;
using config_test::TempDir;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const char kGame[] =
    "[game]\nname = \"Demo\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
    "text_size = \"0x10000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";

// Each reader on a file at `path`: "" when it read the file, else what it said.
struct Reader {
  const char* name;
  const char* file;
  std::function<std::string(const fs::path&)> read;
};

std::string thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

const std::vector<Reader>& readers() {
  static const std::vector<Reader> r = {
      {"game.toml", "game.toml",
       [](const fs::path& p) { return thrown([&] { load_game_config(p); }); }},
      {"BIOS profile", "bios.toml",
       [](const fs::path& p) { return thrown([&] { load_bios_config(p); }); }},
      {"game_options.toml", "game_options.toml",
       [](const fs::path& p) { return thrown([&] { load_game_options(p); }); }},
      {"settings.toml", "settings.toml",
       [](const fs::path& p) {
         std::string unreadable;
         const UserSettings s = load_user_settings(p, &unreadable);
         if (s.parse_failed) return "parse failed: " + s.parse_error;
         return unreadable;
       }},
  };
  return r;
}

}  // namespace

// The library recurses once a level: 10,000 levels in 20 KB end the process with SIGSEGV. Past
// TOML_MAX_NESTING (64) levels every reader refuses the text before the library sees it.
TEST(HostileConfigFiles, NestingPastTheLimitIsRefusedBeforeParsing) {
  const struct {
    const char* name;
    std::string text;
    bool refused;
  } shapes[] = {
      {"arrays 10,000 deep", "a = " + repeat("[", 10000) + repeat("]", 10000) + "\n", true},
      {"inline tables 10,000 deep", "a = " + repeat("{a=", 10000) + "1" + repeat("}", 10000) + "\n", true},
      {"a dotted key 10,000 long", repeat("a.", 10000) + "a = 1\n", true},
      {"a table header 10,000 long", "[" + repeat("t.", 10000) + "t]\nx = 1\n", true},
      {"arrays of inline tables", "a = " + repeat("[{a=", 40) + "1" + repeat("}]", 40) + "\n", true},
      {"arrays 64 deep with the key", "a = " + repeat("[", 63) + repeat("]", 63) + "\n", false},
      {"arrays 65 deep with the key", "a = " + repeat("[", 64) + repeat("]", 64) + "\n", true},
      {"one hundred empty inline tables", [] {
         std::string t;
         for (int i = 0; i < 100; ++i) t += "k" + std::to_string(i) + " = {}\n";
         return t;
       }(), false},
  };
  for (const Reader& r : readers()) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(r.name) + ": " + shape.name);
      TempDir dir;
      (void)dir.write(".git/HEAD", "");
      (void)dir.write_bytes("MAIN.EXE", config_test::make_ps1_exe(config_test::ExeSpec{}));
      const fs::path file = dir.write(std::string("cfg/") + r.file, shape.text + kGame);
      const std::string said = r.read(file);
      const bool nesting = said.find("nested deeper than 64 levels") != std::string::npos;
      EXPECT_EQ(nesting, shape.refused) << said.substr(0, 300);
      if (shape.refused) {
        EXPECT_NE(said.find(file.string()), std::string::npos) << "names the file: " << said;
      }
    }
  }
}

// A FIFO where a configuration file or the executable it names belongs is refused at once with
// what stands there; nothing waits for a writer.
TEST(HostileConfigFiles, AFifoIsRefusedAtOnce) {
  struct Case {
    const char* name;
    const char* fifo;  // relative to the project
    std::function<std::string(const fs::path& project)> read;
    const char* says;
  };
  const Case cases[] = {
      {"game.toml", "cfg/game.toml",
       [](const fs::path& d) { return thrown([&] { load_game_config(d / "cfg/game.toml"); }); },
       "is a FIFO"},
      {"BIOS profile", "cfg/bios.toml",
       [](const fs::path& d) { return thrown([&] { load_bios_config(d / "cfg/bios.toml"); }); },
       "is a FIFO"},
      {"game_options.toml", "cfg/game_options.toml",
       [](const fs::path& d) { return thrown([&] { load_game_options(d / "cfg/game_options.toml"); }); },
       "is a FIFO"},
      {"settings.toml", "settings.toml",
       [](const fs::path& d) {
         std::string unreadable;
         (void)load_user_settings(d / "settings.toml", &unreadable);
         return unreadable;
       },
       "it is a FIFO"},
      {"the executable game.toml names", "MAIN.EXE",
       [](const fs::path& d) {
         fs::create_directories(d / "cfg");
         std::ofstream(d / "cfg/game.toml") << "[game]\nname = \"Demo\"\nexe = \"MAIN.EXE\"\n";
         return thrown([&] { load_game_config(d / "cfg/game.toml"); });
       },
       "MAIN.EXE is a FIFO)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    (void)dir.write(".git/HEAD", "");
    const fs::path fifo = dir.path() / c.fifo;
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string said = c.read(dir.path());
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays";
  }
}
