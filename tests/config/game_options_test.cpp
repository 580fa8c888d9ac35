// The options persistence file: reading saved values, the store hook, the exit save, the debug
// listing, and the file name built from the game id.
#include "config/game_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "test_files.h"

namespace fs = std::filesystem;
using config_test::TempDir;

namespace {

// A KSEG0 address whose low 21 bits, 0x12345, are the index into g_psx_ram, hence the kVol &
// 0x1FFFFF in the tests below. The byte after it belongs to the 16-bit option in ExitSave, so
// moving this address means moving that one too.
constexpr uint32_t kVol = 0x80012345u;

// Arms the single option "vol" (one byte at kVol, range 0..31) over the given file text.
void arm_vol(const TempDir& dir, const char* text, int32_t max = 31) {
  // Null text still yields a path but creates nothing there, which gives a test the state of a
  // first run with no saved file.
  const fs::path path = text ? dir.write("game.options", text) : dir.path() / "game.options";
  const int32_t addresses[] = {int32_t(kVol)};
  const uint8_t sizes[] = {1};
  const char* names[] = {"vol"};
  const int32_t mins[] = {0};
  const int32_t maxs[] = {max};
  // The file is read during this call, so a test that wants its messages must start capturing
  // stderr first. The arrays and the path die when this helper returns, while later store, save
  // and listing calls still need their contents, so configure has to keep copies. A failed
  // assertion here leaves the helper, not the calling test.
  ASSERT_EQ(game_options_configure(path.c_str(), addresses, sizes, names, mins, maxs, 1), 1);
}

std::string json() {
  char buf[4096];
  // The result counts the full text even when the buffer cuts it, so a value below 4096 is what
  // shows that buf holds the entire listing.
  const int n = game_options_debug_json(buf, sizeof buf);
  EXPECT_LT(n, int(sizeof buf));
  return std::string(buf, std::size_t(n));
}

TEST(GameOptionsFile, SavedValuesAreReadWithinTheirRange) {
  // The prefix picks the base: 0x10 is 16 and 010 is octal 8. Reading stops at the first character
  // that is no digit, so +7xyz gives 7. Blanks around the equals sign make a different key, so
  // "vol = 5" counts as neither matched nor rejected. In "vol=-1, then vol=4" the first line is
  // rejected and the second still loads, which leaves both counters at 1.
  const struct {
    const char* text;
    uint32_t stored;  // what the store hook returns for a store of 77
    const char* counters;
  } cases[] = {
      {"vol=0x10\n", 16, "\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0"},
      {"vol=010\n", 8, "\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0"},
      {"vol=+7xyz\r\n", 7, "\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0"},
      {"vol = 5\n", 77, "\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0"},
      {"vol=99\n", 77, "\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":1"},
      {"vol=-1\nvol=4\n", 4, "\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":1"},
      {"#vol=3\n\nnoequals\nother=3\n", 77, "\"have_file\":0,\"fopen\":1,\"matched\":0"},
      {"format_version=1\nvol=3\n", 3, "\"have_file\":1,\"fopen\":1,\"matched\":1"},
      {"format_version=2\nvol=3\n", 77,
       "\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":1"},
      // Values before a newer version line stay loaded but the file is not used.
      {"vol=3\nformat_version=3\n", 77, "\"have_file\":0,\"fopen\":1,\"matched\":1"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The messages are dropped here; their wording is checked in
    // ProblemsWithTheFileAreNamedOncePerProblem and NewerFileIsLeftUnchanged.
    testing::internal::CaptureStderr();
    arm_vol(dir, c.text);
    testing::internal::GetCapturedStderr();
    // 77 lies outside 0..31, so it can't be mistaken for a loaded value: getting it back means the
    // hook let the store through unchanged.
    EXPECT_EQ(psx_game_option_store(kVol, 77), c.stored) << c.text;
    EXPECT_NE(json().find(c.counters), std::string::npos) << c.text << " -> " << json();
  }
  // With no file at all fopen is 0 as well, which tells this state apart from a file that was
  // opened but gave nothing usable.
  TempDir dir;
  arm_vol(dir, nullptr);
  EXPECT_NE(json().find("\"have_file\":0,\"fopen\":0"), std::string::npos) << json();
}

TEST(GameOptionsFile, LongLineIsReadByItsHeadOnly) {
  TempDir dir;
  // The tail past 255 characters would read as "vol=9" if it were taken as a line of its own.
  const std::string line = "pad=" + std::string(251, '1') + "vol=9\n";
  // "pad=" and 251 digits make 255 characters, so vol=9 begins exactly where a 256-byte line
  // buffer would start its next read. Getting 77 back shows that the rest of the line was skipped.
  arm_vol(dir, line.c_str());
  EXPECT_EQ(psx_game_option_store(kVol, 77), 77u);
}

TEST(GameOptionsFile, StoreHookMatchesEveryViewOfTheAddress) {
  TempDir dir;
  arm_vol(dir, "vol=12\n");
  // The KSEG1 and physical forms both reduce to offset 0x12345 and so hit the option. 0x80012344
  // is one byte lower and must not, since the option is a single byte wide.
  EXPECT_EQ(psx_game_option_store(0xA0012345u, 77), 12u);
  EXPECT_EQ(psx_game_option_store(0x00012345u, 77), 12u);
  EXPECT_EQ(psx_game_option_store(0x80012344u, 77), 77u);
}

TEST(GameOptionsFile, ConfigureLimits) {
  TempDir dir;
  const fs::path path = dir.path() / "x.options";
  std::vector<int32_t> addresses(40);
  std::vector<uint8_t> sizes(40, 2);
  std::vector<const char*> names(40, "o");
  for (int i = 0; i < 40; ++i) addresses[i] = 0x80010000 + 4 * i;
  // Of 40 options the first 32 are kept and the rest dropped; the call does not fail. The return
  // value is the number kept, so a caller can notice the cut.
  EXPECT_EQ(game_options_configure(path.c_str(), addresses.data(), sizes.data(), names.data(),
                                   nullptr, nullptr, 40),
            32);
  EXPECT_NE(json().find("\"count\":32"), std::string::npos);
  // A null path or a count of zero arms nothing and returns 0.
  EXPECT_EQ(game_options_configure(nullptr, addresses.data(), sizes.data(), names.data(), nullptr,
                                   nullptr, 3),
            0);
  EXPECT_EQ(game_options_configure(path.c_str(), addresses.data(), sizes.data(), names.data(),
                                   nullptr, nullptr, 0),
            0);

  // A missing name becomes "f", a long one is cut at 31 characters, any size but 2 is 1, and
  // without bounds the whole 32-bit range is allowed.
  const std::string long_name(40, 'n');
  const char* odd_names[] = {nullptr, long_name.c_str()};
  const uint8_t odd_sizes[] = {7, 2};
  ASSERT_EQ(game_options_configure(path.c_str(), addresses.data(), odd_sizes, odd_names, nullptr,
                                   nullptr, 2),
            2);
  const std::string listing = json();
  EXPECT_NE(listing.find("{\"name\":\"f\",\"addr\":\"0x80010000\",\"size\":1,\"min\":-2147483648,"
                         "\"max\":2147483647"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\"name\":\"" + std::string(31, 'n') +
                         "\",\"addr\":\"0x80010004\","
                         "\"size\":2"),
            std::string::npos)
      << listing;
}

TEST(GameOptionsFile, ExitSave) {
  TempDir dir;
  const fs::path path = dir.path() / "game.options";
  // g_psx_ram is shared by all tests in the process, so the byte is set explicitly before each
  // save instead of relying on what an earlier test left.
  g_psx_ram[kVol & 0x1FFFFF] = 0;
  arm_vol(dir, nullptr);
  game_options_save_now();
  EXPECT_FALSE(fs::exists(path)) << "nothing changed and there was no file";

  g_psx_ram[kVol & 0x1FFFFF] = 3;
  game_options_save_now();
  EXPECT_EQ(config_test::read_text(path),
            "# Persistent game options (issue #5). Written by the runtime on exit.\n"
            "format_version=1\nvol=3\n");

  // With a file read, zeros are written too; 16-bit options are little-endian.
  const int32_t addresses[] = {int32_t(kVol), int32_t(0x80012346u)};
  const uint8_t sizes[] = {1, 2};
  const char* names[] = {"vol", "speed"};
  g_psx_ram[kVol & 0x1FFFFF] = 0;
  g_psx_ram[0x12346] = 0x34;
  g_psx_ram[0x12347] = 0x12;
  // Configuring again reads the file that the previous save just wrote. That sets the state in
  // which a zero is worth saving: without it, vol at 0 would look like the untouched first run
  // above.
  ASSERT_EQ(game_options_configure(path.c_str(), addresses, sizes, names, nullptr, nullptr, 2), 2);
  // Bytes 0x34 and 0x12 form 0x1234, which is 4660. They sit right behind vol, so reading vol as
  // two bytes would give 0x3400 instead of 0 and fail the comparison.
  game_options_save_now();
  EXPECT_EQ(config_test::read_text(path),
            "# Persistent game options (issue #5). Written by the runtime on exit.\n"
            "format_version=1\nvol=0\nspeed=4660\n");
  // The finished file must be alone in the directory, so a save that goes through a temporary file
  // may not leave it behind.
  EXPECT_EQ(config_test::list_dir(dir.path()), std::vector<std::string>{"game.options"});
}

// An options file that is no text, no file, or holds values the option cannot take: one line
// each, the saved value is not used, and what is not a text file is never written over.
TEST(GameOptionsFile, ProblemsWithTheFileAreNamedOncePerProblem) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string line;  // after "psxtrelvik: game options file <path>"
    bool kept;         // the exit save leaves the path as it was
  };
  const std::string left = "; its values are not used and it is left as it is\n";
  const std::vector<Case> cases = {
      {"binary bytes",
       [](const fs::path& p) {
         // The explicit length of 15 is needed because the text holds a NUL, at which a plain C
         // string would end: 6 bytes for the first line, 2 control bytes and 7 letters. The g also
         // ends the \x01 escape; a letter from a to f there would be taken into it.
         std::ofstream(p, std::ios::binary) << std::string("vol=3\n\x00\x01garbage", 15);
       },
       " is not text (byte 0x00 at offset 6)" + left, true},
      {"a directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }, " is a directory" + left,
       true},
      {"a FIFO", [](const fs::path& p) { mkfifo(p.c_str(), 0644); }, " is a FIFO" + left, true},
      {"a value out of range", [](const fs::path& p) { std::ofstream(p) << "vol=99\n"; },
       ": vol = 99 is outside 0..31; the saved value is not used\n", false},
      {"a value that is no number", [](const fs::path& p) { std::ofstream(p) << "vol=loud\n"; },
       ": vol = loud is not a number; the saved value is not used\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "game.options";
    c.make(path);
    struct stat before;
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    // Only a regular file is read back. Opening the FIFO for reading would block, as no writer
    // ever comes.
    const std::string text = S_ISREG(before.st_mode) ? config_test::read_text(path) : "";
    const int32_t addresses[] = {int32_t(kVol)};
    const uint8_t sizes[] = {1};
    const char* names[] = {"vol"};
    const int32_t mins[] = {0};
    const int32_t maxs[] = {31};
    testing::internal::CaptureStderr();
    ASSERT_EQ(game_options_configure(path.c_str(), addresses, sizes, names, mins, maxs, 1), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Comparing the whole captured text, not searching it, is what proves that one problem gives
    // exactly one line.
    EXPECT_EQ(err, "psxtrelvik: game options file " + path.string() + c.line);
    EXPECT_EQ(psx_game_option_store(kVol, 17), 17u) << "no saved value stands in";
    // 9 is in range and differs from every saved value, so finding vol=9 afterwards can only come
    // from the exit save.
    g_psx_ram[kVol & 0x1FFFFF] = 9;
    testing::internal::CaptureStderr();
    game_options_save_now();
    testing::internal::GetCapturedStderr();
    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    if (c.kept) {
      EXPECT_EQ(after.st_mode, before.st_mode);
      // The same inode shows that the entry was not replaced by a new file of the same kind, which
      // the mode alone would miss.
      EXPECT_EQ(after.st_ino, before.st_ino);
      if (S_ISREG(before.st_mode)) {
        EXPECT_EQ(config_test::read_text(path), text);
      }
    } else {
      EXPECT_NE(config_test::read_text(path).find("vol=9\n"), std::string::npos) << "the exit save writes the file";
    }
  }
}

TEST(GameOptionsFile, NewerFileIsLeftUnchanged) {
  TempDir dir;
  const char* newer = "# written by a newer build\nformat_version=2\nvol=5\nextra=1\n";
  // One capture spans both configure and save, so the two expected phrases may come from either
  // step.
  testing::internal::CaptureStderr();
  arm_vol(dir, newer);
  g_psx_ram[kVol & 0x1FFFFF] = 9;
  game_options_save_now();
  const std::string err = testing::internal::GetCapturedStderr();
  // The comparison covers the comment and the extra key too: this build has no option for extra,
  // so rewriting the file would lose it.
  EXPECT_EQ(config_test::read_text(dir.path() / "game.options"), newer);
  EXPECT_NE(err.find("format_version 2, newer than this build's 1"), std::string::npos) << err;
  EXPECT_NE(err.find("left unchanged"), std::string::npos) << err;
}

TEST(GameOptionsFile, DebugListing) {
  TempDir dir;
  // RAM holds 21 while the file says 16, so the listing has to show the current and the loaded
  // value from separate sources.
  g_psx_ram[kVol & 0x1FFFFF] = 21;
  arm_vol(dir, "vol=0x10\n");
  const std::string path = (dir.path() / "game.options").string();
  const std::string full =
      "{\"count\":1,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0,"
      "\"version_rejected\":0,\"format_version\":1,\"path\":\"" +
      path +
      "\",\"fields\":[{\"name\":\"vol\",\"addr\":\"0x80012345\",\"size\":1,\"min\":0,\"max\":31,"
      "\"loaded\":16,\"valid\":1,\"cur\":21}]}";
  EXPECT_EQ(json(), full);

  // Cut short: the result still counts the whole text, and the buffer ends in a NUL.
  char small[40];
  // Filling with x means that the terminating NUL has to be written by the call; 39 characters of
  // text then fit.
  std::memset(small, 'x', sizeof small);
  const int n = game_options_debug_json(small, sizeof small);
  EXPECT_GT(n, int(sizeof small));
  EXPECT_EQ(std::string(small), full.substr(0, sizeof small - 1));
  // Without a buffer the count covers the head, the path and an empty fields array, but no
  // entries. It therefore can't be used to size a buffer for the full listing.
  EXPECT_EQ(game_options_debug_json(nullptr, 0),
            int(std::string("{\"count\":1,\"have_file\":1,"
                            "\"fopen\":1,\"matched\":1,"
                            "\"rejected\":0,\"version_rejected"
                            "\":0,\"format_version\":1,\"path"
                            "\":\"")
                    .size() +
                path.size() + std::string("\",\"fields\":[]}").size()));
}

TEST(GameOptionsFile, QuotesInNamesKeepTheListingValidJson) {
  TempDir dir;
  const fs::path path = dir.path() / "a.options";
  const int32_t addresses[] = {0x10};
  const uint8_t sizes[] = {1};
  // The raw name ends in a backslash, which would escape the closing quote of the JSON string if
  // it were copied as it is.
  const char* names[] = {"say \"hi\"\\"};
  ASSERT_EQ(game_options_configure(path.c_str(), addresses, sizes, names, nullptr, nullptr, 1), 1);
  EXPECT_NE(json().find("\"name\":\"say \\\"hi\\\"\\\\\""), std::string::npos) << json();
}

TEST(GameOptionsFile, FileNameStaysInsideTheStateDirectory) {
  // Path separators, blanks and the other punctuation shown are removed, while dots, dashes and
  // underscores stay. "../../etc/passwd" loses its slashes and becomes "....etcpasswd". If nothing
  // is left, as for "/", the name falls back to "game". The id ".." gives "...options", an
  // ordinary file name.
  const struct {
    const char* id;
    const char* name;
  } cases[] = {
      {"SLUS-00594", "SLUS-00594.options"},
      {"", "game.options"},
      {"../../etc/passwd", "....etcpasswd.options"},
      {"/abs/olute", "absolute.options"},
      {"a\\b:c*d?e\"f<g>h|i j\nk", "abcdefghijk.options"},
      {"..", "...options"},
      {"/", "game.options"},
      {"v1.0_beta", "v1.0_beta.options"},
  };
  const fs::path state = "/var/state";
  for (const auto& c : cases) {
    const fs::path p = game_options_file_path(state, c.id);
    EXPECT_EQ(p.filename().string(), c.name) << c.id;
    // The parent must be exactly the state directory; the file name check alone would accept a
    // path with an added folder.
    EXPECT_EQ(p.parent_path(), state) << c.id;
  }
}

}  // namespace
