// Cases that are tables of small variations, or that need the file system arranged around the
// configuration file, rather than one fixture each.
#include "config/config_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "test_files.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;
using config_test::TempDir;

namespace {

// Goes after the last [game] key, because its heading closes that table. A line added behind it
// belongs to [recompiler] until a new heading opens. The seeds file it names is never written by
// these tests, and such configurations still load.
const char kMinimalRest[] = "[recompiler]\nseeds = \"seeds.txt\"\n";

// A project with a .git marker and cfg/game.toml holding body.
fs::path write_project(const TempDir& dir, const std::string& body) {
  // The marker sits one level above cfg/, so a root search from the file stops inside the
  // temporary directory instead of climbing into whatever surrounds it. Nothing here creates cfg/,
  // so the helper relies on TempDir::write to make missing parent directories.
  fs::create_directories(dir.path() / ".git");
  return dir.write("cfg/game.toml", body);
}

// Folds success and failure into one string, so a table can state either outcome and compare it
// with a single EXPECT_EQ. The loaded record is thrown away; tests that need its fields call
// load_game_config directly.
std::string load_error(const fs::path& config) {
  try {
    load_game_config(config);
  } catch (const std::exception& e) {
    // The message is copied into the returned string, so it outlives the exception object that
    // owns it.
    return e.what();
  }
  // The parentheses keep this marker apart from the loader's messages. Tables that use an empty
  // error for success translate it to this text before comparing.
  return "(loaded)";
}

// ---- Hex strings, read through [game] stack_base (load_address must also lie in RAM) -------

struct HexCase {
  // Pasted raw between TOML quotes, so a text may hold a real tab but no quote or backslash of its
  // own.
  const char* text;
  // Zero cannot stand for a refusal, since "0" is a valid text that yields 0.
  std::optional<uint32_t> value;  // empty: the text is refused
};

// The values show a 64-bit parse cut to its low 32 bits. "123456789" is 0x123456789 and keeps
// 0x23456789, and "-1" negates to all ones and keeps 0xFFFFFFFF. Seventeen digits starting with 1
// overflow even 64 bits and are refused. Parsing stops at the first character that is no hex
// digit, so "80010000zz" passes while "zz", with no digit at all, does not. The expectations need
// an unsigned long of 64 bits.
const HexCase kHexCases[] = {
    {"0x80010000", 0x80010000},
    {"80010000", 0x80010000},
    {" 80010000", 0x80010000},
    {"\t0X80010000", 0x80010000},
    {"80010000zz", 0x80010000},
    {"-1", 0xFFFFFFFF},
    {"+10", 0x10},
    {"123456789", 0x23456789},
    {"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFF},
    {"0", 0},
    {"zz", std::nullopt},
    {"0x", std::nullopt},
    {"", std::nullopt},
    {"-", std::nullopt},
    {"0x1FFFFFFFFFFFFFFFF", std::nullopt},
};

// One rule serves every hex field, so only the value under test varies here and load_address stays
// valid. Otherwise a refusal could come from the RAM check instead of the parser.
TEST(ParseHex, ReadsLikeStoulAndNamesTheField) {
  for (const HexCase& c : kHexCases) {
    TempDir dir;
    const fs::path config = write_project(
        dir, std::string("[game]\nname = \"x\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                         "text_size = \"0x1000\"\nstack_base = \"") +
                 c.text + "\"\n" + kMinimalRest);
    // An accepted text is loaded without load_error, so an unexpected exception escapes and gtest
    // reports it with its own message.
    if (c.value) {
      EXPECT_EQ(load_game_config(config).stack_base, *c.value) << "'" << c.text << "'";
    } else {
      // Bad digits and overflow give the same wording. The word in parentheses is the what() text
      // of the standard library's conversion error, so this exact match depends on a library that
      // reports just the function name.
      EXPECT_EQ(load_error(config),
                std::string("config field 'game.stack_base': expected hex string, got '") +
                    c.text + "' (stoul)");
    }
  }
}

// ---- Output stem derived from the executable name --------------------------------------------

TEST(OutStem, DropsOneBinOrExeEndingOfTheFileName) {
  // Only a final .bin or .exe is removed, in any letter case, and only once: "x.tar.bin" gives
  // "x.tar". Another ending belongs to the name, so "SCUS_944.55" stays whole. This is not what
  // std::filesystem's stem() does, which would cut ".55" and would keep ".bin" as it is.
  const struct {
    const char* exe;
    const char* stem;
  } cases[] = {
      {"MAIN.EXE", "MAIN"},
      {"game.bin", "game"},
      {"Game.Bin", "Game"},
      {"x.tar.bin", "x.tar"},
      {".bin", ""},
      {"bin", "bin"},
      {"SCUS_944.55", "SCUS_944.55"},
      {"sub/dir/SLUS.EXE", "SLUS"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The named executable does not exist in the project; the stem comes from the text alone.
    const fs::path config = write_project(
        dir, std::string("[game]\nname = \"x\"\nexe = \"") + c.exe +
                 "\"\nload_address = \"0x80010000\"\ntext_size = \"0x1000\"\n" + kMinimalRest);
    EXPECT_EQ(load_game_config(config).out_stem, c.stem) << c.exe;
  }
}

// ---- Project root -----------------------------------------------------------------------------

TEST(FindProjectRoot, NearestMarkerWithinEightDirectories) {
  TempDir dir;
  const fs::path top = dir.path();
  // CMakeLists.txt is one of the markers. From a/b/c the search looks in c, b, a and then here,
  // which is the fourth directory.
  dir.write("CMakeLists.txt", "");
  const fs::path deep = dir.write("a/b/c/game.toml", "");
  EXPECT_EQ(find_project_root(deep), top);

  // A marker in the file's own directory wins over markers higher up.
  fs::create_directory(top / "a/b/c/.git");
  // The same path now gives another answer, so a result must not be cached across calls.
  EXPECT_EQ(find_project_root(deep), top / "a/b/c");

  // The search gives up after eight directories and falls back to the file's own.
  const fs::path far = dir.write("1/2/3/4/5/6/7/8/game.toml", "");
  // Directories 8 down to 1 use up all eight steps, and the marker in the top directory would be
  // the ninth.
  EXPECT_EQ(find_project_root(far), top / "1/2/3/4/5/6/7/8");
  // One level less deep: 7 down to 1 are seven directories and the top is the eighth, the last one
  // still looked at. Together with the case above this pins the limit from both sides.
  const fs::path near = dir.write("1/2/3/4/5/6/7/game.toml", "");
  EXPECT_EQ(find_project_root(near), top);
}

TEST(FindProjectRoot, DotDotInThePathWalksRealParents) {
  TempDir dir;
  // .gitignore counts as a marker too, beside .git and CMakeLists.txt.
  dir.write("proj/.gitignore", "");
  // The directory y has to exist, because the system resolves "y/.." only through a real
  // directory.
  fs::create_directories(dir.path() / "proj/x/y");
  const fs::path config = dir.write("proj/x/game.toml", "");
  // The expected root holds no "..", so both spellings of the same file must give an identical
  // path.
  EXPECT_EQ(find_project_root(dir.path() / "proj/x/y/../game.toml"), dir.path() / "proj");
  EXPECT_EQ(find_project_root(config), dir.path() / "proj");
}

// ---- Pad-mode words ----------------------------------------------------------------------------

TEST(PadModes, WordsOfGameTomlAndSettings) {
  // The second argument is the fallback for an unknown word, and the recognised words must win
  // over it. Letter case does not matter.
  EXPECT_EQ(pad_mode_from_string("Digital", 1), PAD_MODE_DIGITAL);
  EXPECT_EQ(pad_mode_from_string("ANALOG", 2), PAD_MODE_ANALOG);
  // An unknown word is no error: the fallback 7 comes back unchanged, without being checked
  // against the modes.
  EXPECT_EQ(pad_mode_from_string("dualshock", 7), 7);
  EXPECT_EQ(pad_mode_from_string(" digital", 7), 7);  // blanks are not trimmed
  // The two readers differ on purpose over this word: the settings reader accepts it as analog,
  // while the game.toml reader below throws.
  EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 2), PAD_MODE_ANALOG);
  EXPECT_EQ(pad_mode_from_settings_string("DIGITAL", 1), PAD_MODE_DIGITAL);
  EXPECT_EQ(pad_mode_from_settings_string("other", 5), 5);
  EXPECT_STREQ(pad_mode_to_string(PAD_MODE_DIGITAL), "digital");
  EXPECT_STREQ(pad_mode_to_string(PAD_MODE_ANALOG), "analog");
  EXPECT_STREQ(pad_mode_to_string(0), "analog");
  // Only std::runtime_error is caught, so another exception type fails the test. The message shows
  // the word in lower case although "Hybrid" was passed, which means it is built from the folded
  // form.
  try {
    pad_mode_from_string("Hybrid", 1);
    FAIL() << "hybrid accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod "
                 "policy, not a "
                 "game.toml value. Use \"analog\" or \"digital\" here.");
  }
}

// ---- The configuration path itself -------------------------------------------------------------

TEST(ConfigPath, MissingFileAndDanglingLinkAreNotFound) {
  TempDir dir;
  // The parent directory is missing as well, and that must read the same as a missing file.
  const fs::path missing = dir.path() / "nope/game.toml";
  EXPECT_EQ(load_error(missing), "game config not found: " + missing.string());
  const fs::path link = dir.path() / "link.toml";
  // An existence check follows links, so a link to nothing counts as not found. The message names
  // the link the caller gave, not the target.
  fs::create_symlink(dir.path() / "gone.toml", link);
  EXPECT_EQ(load_error(link), "game config not found: " + link.string());
  try {
    // The BIOS loader has its own wording, "config file" instead of "game config", so the two
    // messages must not be merged without changing this test.
    load_bios_config(missing);
    FAIL() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "config file not found: " + missing.string());
  }
}

TEST(ConfigPath, RelativePathIsMadeAbsolute) {
  TempDir dir;
  // [game] is left out so that loading fails with an error that quotes the path, which is how the
  // test sees what the loader made of it.
  const fs::path config = write_project(dir, "[recompiler]\nseeds = \"s\"\n");
  const fs::path relative = fs::relative(config, fs::current_path());
  // If this were absolute, the check below would hold without the loader converting anything.
  ASSERT_TRUE(relative.is_relative());
  // Made absolute against the current directory as written, without resolving "..".
  EXPECT_EQ(load_error(relative),
            (fs::current_path() / relative).string() + ": missing [game] (or [program]) block");
}

// Anything but a regular file is refused with what it is, at once (a FIFO is not waited on),
// and a link that loops is named as such rather than passed over.
TEST(ConfigPath, OnlyRegularFilesAreRead) {
  TempDir dir;
  fs::create_directories(dir.path() / "game.toml");
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The kind of
  // file therefore has to be found out before it is opened, or the test hangs.
  ASSERT_EQ(mkfifo((dir.path() / "fifo.toml").c_str(), 0644), 0);
  // The target is relative to the link's own directory, so the link points at itself and following
  // it ends in an error, not in a file.
  fs::create_symlink("loop.toml", dir.path() / "loop.toml");
  // /dev/zero never reaches an end of file, so a loader that read first and checked later would
  // not return.
  const struct {
    fs::path path;
    const char* what;
  } cases[] = {
      {dir.path() / "game.toml", "is a directory"},
      {"/dev/zero", "is a character device"},
      {dir.path() / "fifo.toml", "is a FIFO"},
      {dir.path() / "loop.toml", "is a link that loops and never reaches a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load_error(c.path),
              std::string("toml::parse: error opening file (it ") + c.what + ") \"" + c.path.string() + "\"");
  }
}

TEST(ConfigPath, ResultIsACompleteRecord) {
  TempDir dir;
  const fs::path config = write_project(
      dir,
      "[game]\nname = \"x\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\ntext_size = "
      "\"0x1000\"\n"
      "[recompiler]\nseeds = \"s\"\n[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\n"
      "expected = \"0\"\nreplacement = \"0\"\n");
  // The configuration holds one patch, so there is a list whose length can reveal leftovers of an
  // earlier load.
  const GameConfig first = load_game_config(config);
  GameConfig copy = first;
  EXPECT_EQ(copy.patches.size(), 1u);
  // The file sets no language, so this is the default.
  EXPECT_EQ(copy.runtime.language, "en");
  // Loading twice gives the same record: no state is kept between calls.
  const GameConfig second = load_game_config(config);
  // A list that survived the first load would have two entries here.
  EXPECT_EQ(second.patches.size(), 1u);
  EXPECT_EQ(second.exe_path, first.exe_path);
}

// ---- Bytes that TOML forbids ------------------------------------------------------------------

TEST(TomlText, ForbiddenBytesAreASyntaxErrorWithTheirLine) {
  // Each of these once sent the TOML library's error recovery into an endless loop.
  const struct {
    // A std::string rather than a C string, because one case contains a NUL byte. Its explicit
    // length 7 counts # blank a NUL b line-feed #; without it the text would end after "# a".
    std::string text;
    const char* what;
  } cases[] = {
      {"#\x02\n# c\n", "control character U+0002 on line 1"},
      {"[game]\n#\xff\n#\n", "invalid UTF-8 on line 2"},
      {"a = 1\n\n#\rx\n#", "carriage return without line feed on line 3"},
      {"a = \"\xed\xa0\x80\"\n", "invalid UTF-8 on line 1"},
      {"a = \"\xc3\"\n", "invalid UTF-8 on line 1"},
      {std::string("# a\0b\n#", 7), "control character U+0000 on line 1"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path config = write_project(dir, c.text);
    EXPECT_EQ(load_error(config), "TOML syntax error in " + config.string() + ": " + c.what);
  }
}

// The counterpart of the refusals above: a carriage return is fine when a line feed follows, and
// two-byte and four-byte characters pass in comments and strings. The leading mark must be
// skipped, or the first line would not parse as a comment.
TEST(TomlText, CrlfLinesByteOrderMarkAndNonAsciiTextLoad) {
  TempDir dir;
  const fs::path config =
      write_project(dir,
                    "\xef\xbb\xbf# D\xc3\xa9mo \xf0\x9f\x98\x80\r\n[game]\r\nname = "
                    "\"D\xc3\xa9mo\"\r\nexe = \"MAIN.EXE\"\r\n"
                    "load_address = \"0x80010000\"\r\ntext_size = "
                    "\"0x1000\"\r\n[recompiler]\r\nseeds = \"s\"\r\n");
  // The name comes back as the same UTF-8 bytes, without the carriage return that ended its line.
  EXPECT_EQ(load_game_config(config).name, "D\xc3\xa9mo");
}

// ---- Run-time block bounds ---------------------------------------------------------------------

std::string numbers(int count, int64_t first) {
  std::string out;
  // The separator goes before each item but the first, so numbers(3, 0) gives "0, 1, 2" and a
  // count of 0 gives an empty list.
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + std::to_string(first + i);
  return out;
}

// Every route is complete and valid by itself with a distinct arm_lba, so when 17 of them are
// refused only the count can be the reason.
std::string routes(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
  return out;
}

struct RuntimeCase {
  // Starts with its own heading, since it is appended behind [recompiler].
  std::string body;
  std::string error;  // empty: loads
};

// Limits are tested as pairs where possible, the last value accepted and the first one refused: 64
// and 65 list entries, 16 and 17 routes, 2147483647 and 2147483648 as LBA. An empty list is
// refused as well, while a missing one is not.
TEST(RuntimeBlock, RangeLimits) {
  // The region floor is judged without its segment prefix: 0xA0010000 is physical 0x10000, the
  // lowest allowed, and 0x8000FFFF is 0xFFFF, one below. For the capture directory, "C:captures"
  // and a leading backslash are refused on every platform, though POSIX would call both relative.
  // The NUL is written as a TOML escape, so it appears only after parsing, and "a/../b" is refused
  // although it would normalise to "b".
  const RuntimeCase cases[] = {
      {"[runtime]\ndebug_port = 0\n", ""},
      {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
      {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
      {"[runtime]\ninstant_max_per_frame = 0\n",
       "[runtime] instant_max_per_frame out of range (1..4096): 0"},
      {"[runtime]\ninstant_max_per_frame = 4097\n",
       "[runtime] instant_max_per_frame out of range (1..4096): 4097"},
      {"[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[runtime]\nwarm_cd_routes = 5\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {routes(16), ""},
      {routes(17), "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [" + numbers(64, 0) + "]\n", ""},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [" + numbers(65, 0) + "]\n",
       "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n",
       "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2147483647]\n", ""},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2147483648]\n",
       "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
      {"[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]\n",
       "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
      {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097\n",
       "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
      {"[runtime]\noverlay_capture_persist_dir = \"\"\n", ""},
      {"[runtime]\noverlay_capture_persist_dir = \"C:captures\"\n",
       "runtime.overlay_capture_persist_dir must be project-relative"},
      {"[runtime]\noverlay_capture_persist_dir = \"\\\\share\"\n",
       "runtime.overlay_capture_persist_dir must be project-relative"},
      {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
       "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
      {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n",
       "runtime.overlay_capture_persist_dir must stay inside the project"},
      {"[runtime]\noverlay_region_floor = \"80010000\"\n", ""},
      {"[runtime]\noverlay_region_floor = 0xA0010000\n", ""},
      {"[runtime]\noverlay_region_floor = 0x8000FFFF\n",
       "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 "
       "prefix allowed): "
       "0x8000FFFF"},
      {"[runtime]\noverlay_region_floor = -5\n",
       "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 "
       "prefix allowed): -5"},
      {"[tambrel_timing]\nextra_early = -1\n",
       "[tambrel_timing] extra_early out of range (0..60): -1"},
  };
  for (const RuntimeCase& c : cases) {
    TempDir dir;
    const fs::path config = write_project(dir,
                                          "[game]\nname = \"x\"\nexe = \"MAIN.EXE\"\nload_address "
                                          "= \"0x80010000\"\ntext_size = \"0x1000\"\n" +
                                              std::string(kMinimalRest) + c.body);
    // Compares the whole message, so the offending number and the entry index are part of what is
    // checked.
    EXPECT_EQ(load_error(config), c.error.empty() ? "(loaded)" : c.error) << c.body;
  }
}

TEST(RuntimeBlock, WrongTypesAreTheLibrarysErrors) {
  const struct {
    // The first character decides the place. A body with a heading goes last; "runtime = 3" goes
    // in front, because after [game] it would define game.runtime and never reach the check.
    const char* body;
    // Only a fragment is compared, since the text around it is composed by the TOML library. The
    // cases also show that no conversion takes place: 1 is not taken for true, nor 1.5 for an
    // integer.
    const char* part;
  } cases[] = {
      {"[runtime]\noverlay_region_floor = 1.5\n", "bad_cast to integer"},
      {"[runtime]\nfast_boot = 1\n", "bad_cast to boolean"},
      {"runtime = 3\n", "bad_cast to table"},
      {"[runtime]\nwarm_cd_route = 3\n", "bad_cast to table"},
      {"[tambrel_timing]\nmode = 3\n", "bad_cast to string"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Top-level keys must come before the first table.
    const fs::path config =
        write_project(dir, std::string(c.body[0] == '[' ? "" : c.body) +
                               "[game]\nname = \"x\"\nexe = \"MAIN.EXE\"\nload_address = "
                               "\"0x80010000\"\ntext_size = \"0x1000\"\n" +
                               kMinimalRest + (c.body[0] == '[' ? c.body : ""));
    const std::string error = load_error(config);
    EXPECT_NE(error.find(c.part), std::string::npos) << c.body << " -> " << error;
  }
}

TEST(RuntimeBlock, OldRouteFormIsReportedAsDeprecated) {
  TempDir dir;
  const fs::path config = write_project(dir,
                                        "[game]\nname = \"x\"\nexe = \"MAIN.EXE\"\nload_address = "
                                        "\"0x80010000\"\ntext_size = \"0x1000\"\n" +
                                            std::string(kMinimalRest) +
                                            "[runtime.warm_cd_route]\narm_lba = 5\nlbas = [6]\n");
  // Capture has to start before the load and end before the first assertion, so that it holds the
  // loader's output and nothing else.
  testing::internal::CaptureStderr();
  const GameConfig cfg = load_game_config(config);
  const std::string err = testing::internal::GetCapturedStderr();
  // An exact match: one warning, once, and no other output for this load.
  EXPECT_EQ(err,
            "psxtrelvik: warning: [runtime.warm_cd_route] is deprecated; use "
            "[[runtime.warm_cd_routes]]\n");
  // Must be an ASSERT, because the next line indexes the first element.
  ASSERT_EQ(cfg.runtime.warm_cd_routes.size(), 1u);
  // Neither the route nor [runtime] sets this value, so 32 is the default that a converted
  // old-style route receives.
  EXPECT_EQ(cfg.runtime.warm_cd_routes[0].instant_max_per_frame, 32u);
}

}  // namespace

// An integer that would lose bits in its 32-bit field is refused with the file, section and
// key, never wrapped into a value that passes (4294967298 players would be 2). Values with a
// 32-bit form still meet each key's own range test, as before.
TEST(GameToml, IntegersThatDoNotFitTheirFieldAreRefused) {
  struct FitCase {
    std::string body;
    std::string error;  // the text after "<path>: " or the whole message; empty: loads
    // Messages for [video] keys come without the file path, those of the other tables with it.
    bool with_path;
  };
  // Most oversized numbers are picked to wrap into something plausible: 4294967386 would become 90
  // frames and 4294967396 a scale of 100, which a range test after narrowing would let through.
  // 2147811328 is 0x80050000, too large for a signed field but a proper guest address.
  const FitCase cases[] = {
      {"players = 4294967298\n", "[game] players = 4294967298 does not fit a 32-bit signed field", true},
      {"players = -2147483649\n", "[game] players = -2147483649 does not fit a 32-bit signed field", true},
      {"players = 2147483647\n", "[game] players = 2147483647 is not 1 to 8", true},
      {"players = 8\n", "", true},
      {"[netplay]\nrequired_tracks = 4294967297\n",
       "[netplay] required_tracks = 4294967297 does not fit a 32-bit signed field", true},
      {"[netplay]\nrequired_leadout_lba = -1\n",
       "[netplay] required_leadout_lba = -1 does not fit a 32-bit unsigned field (0..4294967295)", true},
      {"[netplay]\nrequired_leadout_lba = 4294967295\n", "", true},
      {"[video]\nfmv_skip_movie_id = 4294967296\n",
       "[video] fmv_skip_movie_id = 4294967296 does not fit a 32-bit field", false},
      // Guest addresses are kept in these fields: the unsigned 32-bit form is theirs.
      {"[video]\nfmv_skip_total_table = 2147811328\n", "", false},
      {"[video]\nframe_interpolation_fps = 4294967386\n",
       "[video] frame_interpolation_fps = 4294967386 does not fit a 32-bit field", false},
      {"[video]\nframe_interpolation_fps = 120\n", "", false},
      {"[widescreen]\nnw_textured_edge_scale = 4294967396\n",
       "[widescreen] nw_textured_edge_scale = 4294967396 does not fit a 32-bit field", true},
      {"[widescreen.cull]\nguard_pixels = 4294967297\n",
       "[widescreen.cull] guard_pixels = 4294967297 does not fit a 32-bit field", true},
      // Still the key's own message for a negative value with a 32-bit form.
      {"[widescreen.cull]\nguard_pixels = -1\n", "[widescreen.cull] guard_pixels must be in [0, 256]", true},
  };
  for (const FitCase& c : cases) {
    // rfind with position 0 can match only at the start, so it is a prefix test and does not scan
    // the rest of the body.
    TempDir dir;
    // [game] keys go into the [game] table itself, the others follow as their own tables.
    const bool game_key = c.body.rfind("players", 0) == 0;
    // The body lands on one side or the other of kMinimalRest, which ends the [game] table.
    const std::string body = "[game]\nname = \"x\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                             "text_size = \"0x1000\"\n" +
                             (game_key ? c.body : std::string()) + kMinimalRest + (game_key ? std::string() : c.body);
    const fs::path config = write_project(dir, body);
    const std::string want =
        c.error.empty() ? "(loaded)" : (c.with_path ? config.string() + ": " + c.error : c.error);
    // Compares only as many characters as expected, so a message may continue after the part
    // listed in the table. A shorter message still differs.
    EXPECT_EQ(load_error(config).substr(0, want.size()), want) << c.body;
  }
}

// An entry point that is no instruction of the game's RAM (0 would quietly run the whole BIOS
// intro), a player count no pads can seat, a region no disc has: refused with the key's line.
TEST(GameToml, GameKeysOutsideWhatTheyCanMeanAreRefused) {
  // The addresses bracket the allowed range by one word: 0x8000FFFC and 0x80200000 lie just
  // outside, 0x80010000 and 0x801FFFFC are the ends. 0x80010002 is inside but no multiple of 4.
  // Regions are matched in exact case, and an empty string is accepted.
  const struct {
    const char* body;
    const char* error;  // after "<path>: "; empty: loads
  } cases[] = {
      {"entry_pc = \"0x80010002\"\n",
       "[game] entry_pc 0x80010002 is not a word-aligned address in the game's RAM (0x80010000 to 0x801FFFFC)"},
      {"entry_pc = \"0xBFC00000\"\n",
       "[game] entry_pc 0xBFC00000 is not a word-aligned address in the game's RAM (0x80010000 to 0x801FFFFC)"},
      {"entry_pc = \"0\"\n",
       "[game] entry_pc 0x00000000 is not a word-aligned address in the game's RAM (0x80010000 to 0x801FFFFC)"},
      {"entry_pc = \"0x8000FFFC\"\n",
       "[game] entry_pc 0x8000FFFC is not a word-aligned address in the game's RAM (0x80010000 to 0x801FFFFC)"},
      {"entry_pc = \"0x80200000\"\n",
       "[game] entry_pc 0x80200000 is not a word-aligned address in the game's RAM (0x80010000 to 0x801FFFFC)"},
      {"entry_pc = \"0x80010000\"\n", ""},
      {"entry_pc = \"0x801FFFFC\"\n", ""},
      {"entry_pc = \"0xA0010000\"\n", ""},  // the same RAM, uncached
      {"players = -3\n", "[game] players = -3 is not 1 to 8"},
      {"players = 0\n", "[game] players = 0 is not 1 to 8"},
      {"players = 9\n", "[game] players = 9 is not 1 to 8"},
      {"players = 1\n", ""},
      {"region = \"MARS\"\n", "[game] region = \"MARS\" is not \"NTSC-U\", \"PAL\" or \"NTSC-J\""},
      {"region = \"pal\"\n", "[game] region = \"pal\" is not \"NTSC-U\", \"PAL\" or \"NTSC-J\""},
      {"region = \"PAL\"\n", ""},
      {"region = \"\"\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TempDir dir;
    // The key under test must come before kMinimalRest, or it would be read as a [recompiler] key
    // and the range check would not see it.
    const fs::path config = write_project(
        dir, std::string("[game]\nname = \"x\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                         "text_size = \"0x1000\"\n") +
                 c.body + kMinimalRest);
    // Unlike the table of integer sizes, this compares the full text, so nothing may follow the
    // listed message.
    EXPECT_EQ(load_error(config), c.error[0] ? config.string() + ": " + c.error : std::string("(loaded)"));
  }
}

// Options live in a file of their own with their own loader, which must apply the same rule: cut
// to 32 bits, 4294967298 would pass as a size of 2.
TEST(GameOptionsFile, SizeThatDoesNotFitIsRefused) {
  TempDir dir;
  const fs::path path =
      dir.write("game_options.toml", "[[option]]\nname = \"volume\"\naddr = \"0x80100000\"\nsize = 4294967298\n");
  try {
    load_game_options(path);
    ADD_FAILURE() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), path.string() + ": [[option]] size = 4294967298 does not fit a 32-bit field");
  }
}
