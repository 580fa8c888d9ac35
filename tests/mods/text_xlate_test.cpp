// The text translation on the machine's own 2 MB of guest RAM, a CPU context and VRAM behind
// the renderer interface: table files written by each test into a fresh project folder, the
// per-dispatch hook called as the dispatcher calls it, and the JSON report read back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_state.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The guest stack pointer for the fixture. It is already a multiple of 8, so the rounding in
// kScratch changes nothing here; the test with a low stack repeats the same formula with another
// value.
constexpr uint32_t kSp = 0x801FFF00u;
// Where the replacement for a0 is expected: the stack pointer rounded down to 8, less the module's
// own distance. A second replaced argument of the same dispatch is expected XLATE_SCRATCH_SLOT
// bytes lower.
constexpr uint32_t kScratch = (kSp & ~7u) - XLATE_SCRATCH_BELOW_SP;
constexpr uint32_t kText = 0x80020001u;  // where the argument strings go (a zero byte before)
constexpr uint32_t kCaller = 0x80011234u;

// Environment variables outlive a test within one process, so the fixture clears this list before
// and after each test. A switch that a new test sets has to be added here, or it leaks into the
// tests that follow.
const char* const kSwitches[] = {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_LE", "PSX_XLATE_ALLOW_NUL"};

// Two digits a byte, high nibble first. The upper-case default is used for table sources;
// lower-case digits are passed where the text is compared with the capture report.
std::string hex(const Bytes& b, const char* digits = "0123456789ABCDEF") {
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Stands in for the console's VRAM, 1024x512 pixels of 16 bits. Tests set and read pixel (x, y)
// directly as s_vram[y * 1024 + x], while the module works on the same memory through the renderer
// that gr_init sets up.
uint16_t s_vram[1024 * 512];

class TextXlate : public ::testing::Test {
 protected:
  // The switches go first so that nothing from the shell or an earlier test is in force, then the
  // module's state, then RAM and VRAM. The zeroed RAM also matters to the tests: it supplies the
  // NUL behind the strings they place and the zero byte before kText.
  void SetUp() override {
    for (const char* v : kSwitches) unsetenv(v);
    text_xlate_reset();
    ram_ = memory_get_ram_ptr();
    memset(ram_, 0, PSX_RAM_SIZE);
    memset(s_vram, 0, sizeof s_vram);
    gr_init(s_vram);
    ctx_ = CPUState{};
    // Register 29 is the stack pointer, from which the replacement address is worked out, and
    // register 31 the return address, which a captured string reports as "ra".
    ctx_.gpr[29] = kSp;
    ctx_.gpr[31] = 0x80015678u;
    // The process id and the test name together keep test processes running at the same time out
    // of each other's folders.
    root_ = fs::path(::testing::TempDir()) /
            ("text_xlate_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that died before TearDown may have left a folder of this
    // name; its tables would be loaded along with the test's own.
    fs::remove_all(root_);
    fs::create_directories(dir());
  }
  void TearDown() override {
    text_xlate_reset();
    for (const char* v : kSwitches) unsetenv(v);
    fs::remove_all(root_);
  }

  fs::path dir() const { return root_ / "translations"; }
  // Writing a name a second time replaces the file. The tests that loop over cases rely on this to
  // have just the current case's table in the folder.
  void table(const std::string& name, const std::string& text) {
    std::ofstream(dir() / name, std::ios::binary) << text;
  }
  // Loads the tables as start-up does; -> what it printed.
  std::string load(const char* lang = "en") {
    ::testing::internal::CaptureStderr();
    // The module is given the project folder and looks for the tables in "translations" below it.
    // What it prints goes to stderr, so the captured text holds the refusal lines followed by the
    // summary.
    text_xlate_init(root_.c_str(), lang);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string set_language(const char* lang) {
    ::testing::internal::CaptureStderr();
    text_xlate_set_language(lang);
    return ::testing::internal::GetCapturedStderr();
  }
  std::string json(const char* sub) {
    std::vector<char> buf(1 << 20);
    // The return value is the length without the closing NUL, so it can size the string directly.
    // A report longer than the 1 MB buffer would arrive cut; the full capture list therefore uses
    // a larger buffer of its own.
    const int32_t n = text_xlate_debug_json(sub, buf.data(), (int32_t)buf.size());
    return std::string(buf.data(), (size_t)n);
  }
  // A member of the "stats" report.
  std::string stat(const char* name) {
    const std::string s = json("stats");
    // The quotes and the colon belong to the key, so "glyph_labels" cannot be found inside a
    // longer name.
    const std::string key = std::string("\"") + name + "\":";
    const size_t at = s.find(key);
    if (at == std::string::npos) return "(missing)";
    const size_t from = at + key.size();
    // The value ends at the next comma or brace and is returned as written, so a text keeps its
    // quotes: the language reads "en" with them. This suits numbers, booleans and plain texts, but
    // a value holding a comma would be cut.
    return s.substr(from, s.find_first_of(",}", from) - from);
  }

  void put(uint32_t a, const Bytes& b) {
    // The mask turns a guest address into an offset in the 2 MB: 0x80020001 becomes 0x20001. It is
    // applied byte by byte, so a range that crosses the end wraps round to the start.
    for (size_t i = 0; i < b.size(); ++i) ram_[(a + i) & (PSX_RAM_SIZE - 1)] = b[i];
  }
  Bytes at(uint32_t a, size_t n) const {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = ram_[(a + i) & (PSX_RAM_SIZE - 1)];
    return b;
  }
  // One dispatch with a0 at the address.
  void call(uint32_t a0) {
    // Register 4 is the first argument and is set anew on each call, since the hook may have left
    // a replacement address in it. The other registers keep what the test or an earlier call put
    // there.
    ctx_.gpr[4] = a0;
    text_xlate_on_dispatch(&ctx_, kCaller);
  }
  // An entry translating `source` to `text` with the terminator mode.
  std::string entry(const Bytes& source, const std::string& text, const char* term = "nul") {
    // The text goes into the TOML string as it stands, so a caller passes escapes already in TOML
    // form: the C++ literal "A\\nB" reaches the file as A\nB and is read as a line feed.
    return "[[entry]]\nsrc_hex = \"" + hex(source) + "\"\nen = \"" + text + "\"\nterm = \"" + term + "\"\n";
  }

  uint8_t* ram_ = nullptr;
  CPUState ctx_{};
  fs::path root_;
};

// ---- Hash and hex ----

TEST(TextXlateHash, StartsFromItsOwnBasis) {
  // With no bytes to mix in, the result is the starting value itself, and the null pointer must
  // not be read. The second value, for three bytes, also fixes how bytes are mixed in; captured
  // strings are reported under this hash.
  EXPECT_EQ(text_xlate_hash(nullptr, 0), 0x14650FB0739D0383ull);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(text_xlate_hash(abc, 3), 0xE16801510DB89EFDull);
}

// One bad character anywhere gives an empty result, not the pairs before it: "61z2" yields nothing
// although 61 is valid. An odd digit at the end is merely dropped, which leaves "6" with no pair
// at all.
TEST(TextXlateHex, PairsOnlyAndNothingPartial) {
  const struct {
    const char* text;
    Bytes bytes;
  } cases[] = {
      {"616263", {0x61, 0x62, 0x63}},
      {"aBcDeF1", {0xAB, 0xCD, 0xEF}},  // seven digits: the last is ignored
      {"61 62", {}},                    // a space between pairs
      {"61z2", {}},
      {"0x61", {}},
      {"", {}},
      {"6", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_to_bytes(c.text), c.bytes) << c.text;
  // Halfwords are built low byte first: 1F 7C gives 0x7C1F and 00 80 gives 0x8000. A byte count
  // that is odd gives an empty result instead of dropping the last byte.
  EXPECT_EQ(hex_to_halfwords("1F7C0080"), (std::vector<uint16_t>{0x7C1F, 0x8000}));
  EXPECT_EQ(hex_to_halfwords("1F7C00"), std::vector<uint16_t>{});  // three bytes
}

TEST(TextXlateEncoding, FullWidthCodesHighByteFirst) {
  // Digits and both letter cases are runs of consecutive codes, so the ends of a run check it: 'Z'
  // is 0x8260 + 25 and 'z' is 0x8281 + 25. A character without a code, such as '#', becomes the
  // full-width space 0x8140.
  EXPECT_EQ(fw_sjis_for_ascii('0'), 0x824F);
  EXPECT_EQ(fw_sjis_for_ascii('Z'), 0x8279);
  EXPECT_EQ(fw_sjis_for_ascii('z'), 0x829A);
  EXPECT_EQ(fw_sjis_for_ascii('?'), 0x8148);
  EXPECT_EQ(fw_sjis_for_ascii('#'), 0x8140);
  EXPECT_EQ(fw_sjis_for_ascii(' '), 0x8140);
  Bytes out;
  // "A", a full-width "B", an ideographic space, "é" (no code), LF, and a cut-off sequence.
  sj_transcode("A\xEF\xBC\xA2\xE3\x80\x80\xC3\xA9\n\xE3\x81", out);
  // The line feed stays a single byte, 0x0A, between two-byte codes; turning it into a newline
  // code is left to the later step that knows the string's terminator. The cut-off sequence has
  // two bytes left and gives two spaces.
  EXPECT_EQ(out, (Bytes{0x82, 0x60, 0x82, 0x61, 0x81, 0x40, 0x81, 0x40, 0x0A, 0x81, 0x40, 0x81, 0x40}));
}

// ---- Table files ----

TEST_F(TextXlate, SummaryLineAndTheLanguageKeyWithoutFallBack) {
  // The first entry has an empty "de" text, which counts as present and unusable, so its English
  // text is not taken instead. The second has no "de" key and does fall back to "en", which makes
  // it the one entry loaded.
  table("t.toml",
        "[[entry]]\nsrc_hex = \"414243\"\nde = \"\"\nen = \"Start\"\n"
        "[[entry]]\nsrc_hex = \"444546\"\nen = \"Start\"\n"
        "[[entry]]\nsrc_hex = \"41 42\"\nen = \"bad hex\"\n"
        "[[entry]]\nsrc_hex = \"zz\"\nen = \"bad hex\"\n");
  const std::string line = load("de");
  const std::string file = "psxtrelvik: translation table " + (dir() / "t.toml").string() + ": [[entry]] ";
  EXPECT_EQ(line, file + "1 is not used: its \"de\" value is empty or not a text in quotes\n" + file +
                      "3 is not used: its src_hex is not pairs of hex digits\n" + file +
                      "4 is not used: its src_hex is not pairs of hex digits\n"
                      "[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " +
                      dir().string() + " (lang=de apply=on)\n");
}

// Each element left out gets a line naming the file, the array, the element (from 1) and why;
// the summary still counts only what was taken.
TEST_F(TextXlate, EachElementLeftOutIsNamedInALine) {
  // Each row is a whole table file with the one refusal line it must produce. The numbers sit at
  // the limits: x 1000 plus w 25 reaches 1025 in a VRAM 1024 wide, and four hex digits hold one
  // pixel where the rectangle needs two.
  const struct {
    const char* name;
    const char* lang;
    std::string text;
    const char* why;  // after "[[...]] N is not used: "; empty: no line
  } cases[] = {
      {"an entry without src_hex", "en", "[[entry]]\nen = \"x\"\n", "[[entry]] 1 is not used: it has no src_hex"},
      {"an entry whose src_hex is a number", "en", "[[entry]]\nsrc_hex = 41\nen = \"x\"\n",
       "[[entry]] 1 is not used: its src_hex is not a text in quotes"},
      {"an entry with no text for the language", "de", entry(ascii("AB"), "x") + "[[entry]]\nsrc_hex = \"43\"\nfr = \"y\"\n",
       "[[entry]] 2 is not used: it has neither a \"de\" nor an \"en\" key"},
      {"an entry with no English text", "en", "[[entry]]\nsrc_hex = \"43\"\nfr = \"y\"\n",
       "[[entry]] 1 is not used: it has no \"en\" key"},
      {"an entry with no text while translation is off", "off", "[[entry]]\nsrc_hex = \"43\"\nfr = \"y\"\n", ""},
      {"an entry that is not a table", "en", "entry = [1]\n", "[[entry]] 1 is not used: it is not a table"},
      {"a glyph label without addr", "en", "[[glyph_label]]\nsrc_hex = \"41\"\nen = \"A\"\n",
       "[[glyph_label]] 1 is not used: it has no addr"},
      {"a glyph label at 0", "en", "[[glyph_label]]\naddr = 0\nsrc_hex = \"41\"\nen = \"A\"\n",
       "[[glyph_label]] 1 is not used: its addr is 0 or not a whole number"},
      {"a glyph label narrower than its source", "en",
       "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"414243\"\nwidth = 2\nen = \"A\"\n",
       "[[glyph_label]] 1 is not used: its width 2 is less than its 3 source bytes"},
      {"a VRAM patch past the edge", "en",
       "[[vram_patch]]\nx = 1000\ny = 0\nw = 25\nh = 1\nsrc_hex = \"00\"\nen_hex = \"00\"\n",
       "[[vram_patch]] 1 is not used: its rectangle x 1000, y 0, w 25, h 1 does not lie inside VRAM (1024x512)"},
      {"a VRAM patch short of pixels", "en",
       "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"00000000\"\n",
       "[[vram_patch]] 1 is not used: its src_hex holds 1 pixel(s), not the 2 of its rectangle"},
      {"a VRAM patch without replacement", "en", "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\n",
       "[[vram_patch]] 1 is not used: it has no \"en_hex\" key"},
      {"a separator at 0", "en", "[[msg_sep]]\naddr = 0\n",
       "[[msg_sep]] 1 is not used: its addr is missing, 0 or not a whole number"},
      {"a good entry", "en", entry(ascii("AB"), "x"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    text_xlate_reset();
    table("t.toml", c.text);
    const std::string said = load(c.lang);
    // The summary comes last, so whatever stands before it is the refusals. Comparing that part as
    // a whole also catches an extra line, which a search for the expected one would miss.
    const std::string summary = said.substr(said.find("[xlate] loaded"));
    const std::string lines = said.substr(0, said.size() - summary.size());
    EXPECT_EQ(lines, c.why[0] ? "psxtrelvik: translation table " + (dir() / "t.toml").string() + ": " + c.why + "\n"
                              : std::string());
  }
}

// A file of many bad elements names the first ten and counts the rest in one more line.
TEST_F(TextXlate, ManyElementsLeftOutAreCountedAfterTheFirstTen) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += "[[entry]]\nsrc_hex = \"zz\"\nen = \"x\"\n";
  table("t.toml", text);
  const std::string said = load();
  const std::string file = "psxtrelvik: translation table " + (dir() / "t.toml").string() + ": ";
  // Ten named elements, one line with the count of the other 15, and the summary make 12 lines.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 12) << said;
  EXPECT_NE(said.find(file + "[[entry]] 10 is not used"), std::string::npos) << said;
  EXPECT_EQ(said.find(file + "[[entry]] 11 is not used"), std::string::npos) << said;
  EXPECT_NE(said.find(file + "15 more element(s) are not used\n"), std::string::npos) << said;
}

TEST_F(TextXlate, SuppressingLanguagesCountEntriesButLoadNothingElse) {
  table("t.toml", entry(ascii("XYZ"), "abc") +
                      "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"4142\"\nen = \"AB\"\n"
                      "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"FF7F\"\n"
                      "[[msg_sep]]\naddr = 0x80030010\n");
  for (const char* lang : {"jp", "off", ""}) {
    SCOPED_TRACE(std::string("lang=") + lang);
    text_xlate_reset();
    // The empty language is set through set_language after a normal load, and the comma operator
    // drops the first load's output, so the line checked is the one from the reload without
    // application.
    const std::string line = lang[0] ? load(lang) : (load("en"), set_language(""));
    EXPECT_NE(line.find("loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s)"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(std::string("(lang=") + lang + " apply=off)"), std::string::npos) << line;
    EXPECT_EQ(stat("apply"), "false");
    // The entry stays in the table although nothing is applied, so the module still knows which
    // strings have a translation.
    EXPECT_EQ(stat("table_entries"), "1");
  }
  // An unsuppressed language loads all four kinds.
  text_xlate_reset();
  // The same file in full: the label, the patch and the separator were valid, so their absence
  // above came from the language. The entry has no ram_addr, hence no in-place message.
  EXPECT_NE(load("en").find("loaded 1 entries + 1 glyph-labels + 1 vram-patches + 0 msg-inplace"), std::string::npos);
}

TEST_F(TextXlate, LaterFileByNameWinsAndBothCount) {
  // Six files in byte order of their names, written in another order; each pair of them
  // translates a source of its own, so the winners of the 15 pairs spell out the whole order in
  // which the files were read.
  const char* const by_name[] = {"10.toml", "9.toml", "B.toml", "_x.toml", "a.toml", "b.toml"};
  // Indices into by_name. The files are created out of order, so a loader that took them in order
  // of creation would fail.
  const int written[] = {5, 1, 4, 0, 2, 3};
  auto pair_source = [](int i, int j) { return ascii(std::string("P") + char('0' + i) + char('0' + j)); };
  for (int f : written) {
    std::string t;
    // File f holds five entries, one shared with each other file, and its text is the letter 'A' +
    // f. That gives 30 entries loaded over 15 different sources, which is why the summary and
    // table_entries differ.
    for (int other = 0; other < 6; ++other)
      if (other != f) t += entry(pair_source(std::min(f, other), std::max(f, other)), std::string(1, char('A' + f)));
    table(by_name[f], t);
  }
  EXPECT_NE(load().find("loaded 30 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 6 file(s)"),
            std::string::npos);
  EXPECT_EQ(stat("table_entries"), "15");
  for (int i = 0; i < 6; ++i)
    for (int j = i + 1; j < 6; ++j) {
      put(kText, pair_source(i, j));
      call(kText);
      ASSERT_EQ(ctx_.gpr[4], kScratch);
      // The later file of the pair must win, so its letter is expected: for the pair (0, 1) that
      // is 'B', 0x8261. Byte order puts "10.toml" before "9.toml", capitals before "_", and "_"
      // before small letters.
      EXPECT_EQ(at(kScratch, 3), (Bytes{0x82, (uint8_t)(0x60 + j), 0x00})) << by_name[j] << " is read after " << by_name[i];
    }
}

// A table file that cannot be used says why in one line; the others are still read.
TEST_F(TextXlate, FilesThatAreNotTablesAndElementsThatAreNotTablesAreSkipped) {
  // An array may mix kinds: the number and the text are left out one by one while the table beside
  // them loads. Its source is the hex of "XYZ".
  table("1.toml", "entry = [1, \"two\", {src_hex = \"58595A\", en = \"ok\"}]\n");
  table("2.toml", "this is not = toml [");
  // Nesting this deep could exhaust the stack of a recursive parser, so the loader must turn it
  // into an ordinary refusal at 64 levels.
  table("3.toml", "a = " + std::string(10000, '[') + std::string(10000, ']') + "\n");  // too deep to parse
  table("4.txt", entry(ascii("ABC"), "no"));
  // Valid TOML whose known keys are not arrays. Such a file yields nothing but still counts as
  // read, which together with 1.toml makes the two files of the summary.
  table("5.toml", "entry = \"not an array\"\nglyph_label = 7\n");
  fs::create_directory(dir() / "6.toml");
  // Opening a FIFO for reading blocks until someone opens it for writing, so a loader that did not
  // check the file type first would hang here instead of failing.
  ASSERT_EQ(mkfifo((dir() / "7.toml").c_str(), 0644), 0);
  const std::string said = load();
  EXPECT_NE(said.find("loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
            std::string::npos)
      << said;
  const struct {
    const char* file;
    const char* why;
  } refused[] = {
      {"2.toml", ""},  // the library's syntax error, its first line
      {"3.toml", "nests tables, arrays and inline tables deeper than 64 levels\n"},
      {"7.toml", "error opening file (it is a FIFO)\n"},
  };
  for (const auto& r : refused)
    EXPECT_NE(said.find("psxtrelvik: translation table " + (dir() / r.file).string() + " is not used: " + r.why),
              std::string::npos)
        << r.file << "\n" << said;
  EXPECT_EQ(said.find("6.toml"), std::string::npos) << "a folder is no table file: " << said;
}

TEST_F(TextXlate, NoDirectoryMeansNoLineAndApplicationOff) {
  fs::remove_all(dir());
  EXPECT_EQ(load(), "");
  EXPECT_EQ(stat("apply"), "false");
  ::testing::internal::CaptureStderr();
  // A null or empty project folder is accepted without a word, and the language then reads "en".
  text_xlate_init(nullptr, nullptr);
  text_xlate_init("", "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(stat("lang"), "\"en\"");
  // A plain file where the directory should be: listed as empty.
  std::ofstream(dir()) << "x";
  EXPECT_NE(load().find("loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s)"),
            std::string::npos);
}

TEST_F(TextXlate, VramPatchRectangleMustLieInsideVram) {
  auto patch = [](int x, int w) {
    // Four hex digits a pixel. Source and replacement are both zeros, so on the cleared VRAM a
    // patch that was accepted matches at once.
    const std::string px = std::string((size_t)w * 4, '0');
    return "[[vram_patch]]\nx = " + std::to_string(x) + "\ny = 0\nw = " + std::to_string(w) +
           "\nh = 1\nsrc_hex = \"" + px + "\"\nen_hex = \"" + px + "\"\n";
  };
  table("t.toml", patch(1000, 24) + patch(1000, 25) + patch(-1, 1) +
                      "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"000000\"\nen_hex = \"0000\"\n");
  EXPECT_NE(load().find("+ 1 vram-patches"), std::string::npos);
  // Asking for "vpatch" itself tries the patches, which explains applied_now being 1 although no
  // upload was reported. The patch counts as applied even though it wrote the pixels already
  // there. The last table element is refused because three bytes make no whole pixels.
  EXPECT_EQ(json("vpatch"), "{\"applied_now\":1,\"patches\":[{\"x\":1000,\"y\":0,\"w\":24,\"h\":1,\"applied\":1}]}");
}

// ---- Fixed addresses ----

TEST_F(TextXlate, GlyphLabelsAreWrittenOnceTheirSourceIsThere) {
  const uint32_t label = 0x80030000u, narrow = 0x80030100u;
  static uint8_t image[0x1000];  // stays registered: the image must outlive its registration
  memset(image, 0, sizeof image);
  put(label, ascii("ab"));
  // The copy is taken while RAM holds the source "ab", so RAM and the image agree at the label.
  // The narrow label's "c" is placed afterwards and is in RAM alone.
  memcpy(image, ram_ + (label & 0x1FFFFF), sizeof image);
  dirty_ram_register_text_image(label & 0x1FFFFF, image, sizeof image);
  table("t.toml",
        "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"6162\"\nen = \"AB\"\nwidth = 8\n"
        "[[glyph_label]]\naddr = 0x80030100\nsrc_hex = \"63\"\nen = \"C\"\n");  // width 1: no room
  put(narrow, ascii("c"));
  load();
  call(0);
  // Labels are stored low byte first, so 'A', 0x8260, lies as 60 82. The two letters fill four of
  // the eight bytes and full-width spaces, 40 81, fill the rest.
  const Bytes written{0x60, 0x82, 0x61, 0x82, 0x40, 0x81, 0x40, 0x81};
  EXPECT_EQ(at(label, 8), written);
  EXPECT_EQ(Bytes(image, image + 8), written) << "the text image took the label";
  // Without a width the source length counts, here one byte, and a two-byte code does not fit. The
  // label is not cut; it stays untouched and is reported as pending.
  EXPECT_EQ(at(narrow, 1), ascii("c"));
  EXPECT_EQ(json("glyph"),
            "[{\"addr\":\"80030000\",\"width\":8,\"patched\":true,\"en\":\"AB\"},"
            "{\"addr\":\"80030100\",\"width\":1,\"patched\":false,\"en\":\"C\"}]");
  EXPECT_EQ(stat("glyph_pending"), "1");
}

// The passes that write to fixed addresses do not run on each dispatch but 512 calls apart,
// beginning with the first. The test makes one label's source available at a time, so that each
// pass has exactly one to write.
TEST_F(TextXlate, FixedPassesRunOnCalls1And513And1025) {
  const uint32_t labels[] = {0x80030000u, 0x80030010u, 0x80030020u};
  std::string t;
  for (uint32_t a : labels) t += "[[glyph_label]]\naddr = " + std::to_string(a) + "\nsrc_hex = \"5858\"\nen = \"Y\"\n";
  table("t.toml", t);
  load();
  std::vector<uint32_t> patched_at;
  size_t next = 0;
  put(labels[next], ascii("XX"));
  for (uint32_t n = 1; n <= 1100 && next < 3; ++n) {
    call(0);
    // A patched label starts with 0x78, the low byte of the full-width 'Y' 0x8278, so a first byte
    // other than 'X' shows that it was written.
    if (at(labels[next], 1)[0] != 'X') {
      patched_at.push_back(n);
      // The next source appears just after a pass has run, so it has to wait for the following
      // one: patched on call 1, placed, and then found on call 513.
      if (++next < 3) put(labels[next], ascii("XX"));
    }
  }
  EXPECT_EQ(patched_at, (std::vector<uint32_t>{1, 513, 1025}));
}

TEST_F(TextXlate, InPlaceMessagesAndSeparators) {
  const uint32_t cut = 0x80030000u, padded = 0x80030100u, sep = 0x80030200u;
  const Bytes src3 = ascii("abc"), src10 = ascii("0123456789");
  table("t.toml",
        "[[entry]]\nsrc_hex = \"" + hex(src3) + "\"\nen = \"WXYZ\"\nram_addr = " + std::to_string(cut) + "\n" +
            "[[entry]]\nsrc_hex = \"" + hex(src10) + "\"\nen = \"A\\nB\"\nterm = \"ffff\"\nram_addr = " +
            std::to_string(padded) + "\n" + "[[msg_sep]]\naddr = " + std::to_string(sep) + "\n");
  put(cut, src3);
  put(padded, src10);
  // A separator starts out as a full-width space, low byte first. The pass turns it into the end
  // mark FF FF.
  put(sep, {0x40, 0x81});
  EXPECT_NE(load().find("+ 2 msg-inplace"), std::string::npos);
  call(0);
  // Four characters in three bytes: cut two bytes at a time to one, then its NUL.
  EXPECT_EQ(at(cut, 3), (Bytes{0x76, 0x82, 0x00}));
  // The newline is the code FE FF, so the text takes six bytes, and two spaces pad it to the ten
  // of the source. The end mark follows behind those ten bytes, unlike the NUL of the shorter
  // message, which lies within its source length.
  EXPECT_EQ(at(padded, 12), (Bytes{0x60, 0x82, 0xFE, 0xFF, 0x61, 0x82, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF}));
  EXPECT_EQ(at(sep, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(stat("msg_inplace_patched"), "2");
  EXPECT_EQ(stat("msg_inplace_pending"), "0");
}

// ---- Argument strings ----

TEST_F(TextXlate, ArgumentStringIsReplacedBelowTheStack) {
  const Bytes src = ascii("XYZ");
  table("t.toml", entry(src, "abc"));
  load();
  put(kText, src);
  call(kText);
  // Argument strings are written high byte first by default, the opposite of labels and in-place
  // messages: 'a', 0x8281, lies as 82 81.
  EXPECT_EQ(at(kScratch, 7), (Bytes{0x82, 0x81, 0x82, 0x82, 0x82, 0x83, 0x00}));
  EXPECT_EQ(ctx_.gpr[4], kScratch);
  // The caller's own string stays as it was; the translation reaches the callee through the
  // changed register alone.
  EXPECT_EQ(at(kText, 4), (Bytes{'X', 'Y', 'Z', 0}));
  EXPECT_EQ(stat("hits"), "1");
  // Low byte first when asked.
  text_xlate_reset();
  // The switch is set between the reset and the load, so the fresh load works with it. The source
  // is still in RAM and need not be placed again.
  setenv("PSX_XLATE_LE", "1", 1);
  load();
  call(kText);
  EXPECT_EQ(at(kScratch, 7), (Bytes{0x81, 0x82, 0x82, 0x82, 0x83, 0x82, 0x00}));
}

TEST_F(TextXlate, TerminatorsOfFfffStrings) {
  const Bytes src{'X', 'Y', 'Z', 0xFF, 0xFF};
  const struct {
    const char* term;
    Bytes out;
  } cases[] = {
      {"nul", {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},  // the string's own end
      {"ffff", {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
      {"none", {0x82, 0x60, 0x82, 0x61, 0x00, 0x00, 0x00, 0x00}},  // newline dropped, one NUL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    text_xlate_reset();
    // The bytes behind the shorter "none" text are compared too. Without this, the previous case's
    // 61 FF FF would still follow its NUL.
    memset(ram_ + (kScratch & 0x1FFFFF), 0x00, 16);
    // The entry's source is the first three bytes; the FF FF behind them in RAM ends the string
    // and is not part of what is looked up.
    table("t.toml", entry(Bytes(src.begin(), src.begin() + 3), "A\\nB", c.term));
    load();
    put(kText, src);
    call(kText);
    EXPECT_EQ(ctx_.gpr[4], kScratch);
    EXPECT_EQ(at(kScratch, 8), c.out);
  }
}

// A control byte such as 0x07 makes a NUL-ended string count as data rather than text, unless the
// switch allows it. 0x0A and 0x10 are accepted either way. The table has an entry for each row's
// bytes, so a string left alone was refused by the scan.
TEST_F(TextXlate, ControlBytesInNulStringsOnlyWithAllowNul) {
  const struct {
    Bytes src;
    bool allow;
    bool replaced;
  } cases[] = {
      {{'X', 0x07, 'Y', 'Z'}, false, false},
      {{'X', 0x07, 'Y', 'Z'}, true, true},
      {{'X', 0x10, 'Y', 'Z'}, false, true},
      {{'X', 0x0A, 'Y', 'Z'}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.src) + (c.allow ? " allowed" : ""));
    text_xlate_reset();
    if (c.allow) setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
    table("t.toml", entry(c.src, "ok"));
    load();
    put(kText, c.src);
    call(kText);
    EXPECT_EQ(ctx_.gpr[4] == kScratch, c.replaced);
    // The next row must start without the switch, and the fixture clears it only between tests.
    unsetenv("PSX_XLATE_ALLOW_NUL");
  }
}

// Each source has an entry, so the rows left alone show the limits of the scan: 512 bytes before
// the NUL are too many, and two bytes too few, whether they are one pair or two characters.
TEST_F(TextXlate, WhichStringsAreLookedAt) {
  const Bytes long511(511, 'A'), long512(512, 'A');
  const Bytes pair{0x83, 0x41}, pairs{0x83, 0x41, 0x83, 0x43};
  table("t.toml", entry(long511, "ok") + entry(long512, "ok") + entry(pair, "ok") + entry(pairs, "ok") +
                      entry(ascii("AB"), "ok"));
  load();
  const struct {
    const char* name;
    Bytes src;
    bool replaced;
  } cases[] = {
      {"511 bytes and a NUL", long511, true},
      {"512 bytes before the NUL", long512, false},
      {"one pair", pair, false},
      {"two pairs", pairs, true},
      {"two characters", ascii("AB"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows differ in length, so the area is cleared to give each string its NUL and to remove
    // the tail of a longer one before it.
    memset(ram_ + (kText & 0x1FFFFF), 0, 1024);
    put(kText, c.src);
    call(kText);
    EXPECT_EQ(ctx_.gpr[4] == kScratch, c.replaced);
  }
}

TEST_F(TextXlate, ReplacementsAreNotExaminedAgainAndNeedAStack) {
  const Bytes src = ascii("XYZ");
  table("t.toml", entry(src, "XYZ"));  // its own translation, ready to be replaced again
  load();
  put(kText, src);
  call(kText);
  ASSERT_EQ(ctx_.gpr[4], kScratch);
  const Bytes first = at(kScratch, 8);
  // A register 100 bytes into the replacement holds the same text there.
  put(kScratch + 100, src);
  // A lower stack pointer, as in a nested call, moves the place where a new replacement would go.
  // The earlier one must still be recognised by its address, or the text would be replaced a
  // second time.
  ctx_.gpr[29] = kSp - 0x1000;
  call(kScratch + 100);
  EXPECT_EQ(ctx_.gpr[4], kScratch + 100);
  // A stack below the floor: nothing written, the register kept.
  ctx_.gpr[29] = 0x80000F00u;
  const uint32_t low = (0x80000F00u & ~7u) - XLATE_SCRATCH_BELOW_SP;
  call(kText);
  EXPECT_EQ(ctx_.gpr[4], kText);
  // RAM was zeroed at the start, so eight zeros at the place worked out from the low stack show
  // that nothing was written there.
  EXPECT_EQ(at(low, 8), Bytes(8, 0));
  EXPECT_EQ(stat("hits"), "1");
}

TEST_F(TextXlate, TwoArgumentsOfOneCallKeepTheirOwnTexts) {
  const Bytes a = ascii("ONE"), b = ascii("TWO");
  table("t.toml", entry(a, "A") + entry(b, "B"));
  load();
  put(kText, a);
  put(kText + 16, b);
  // Register 5 is the second argument. Both are replaced within one dispatch, so they need
  // separate slots; in a shared one the second text would overwrite the first and both registers
  // would show 'B'.
  ctx_.gpr[5] = kText + 16;
  call(kText);
  EXPECT_EQ(ctx_.gpr[4], kScratch);
  EXPECT_EQ(ctx_.gpr[5], kScratch - XLATE_SCRATCH_SLOT);
  EXPECT_EQ(at(ctx_.gpr[4], 3), (Bytes{0x82, 0x60, 0x00}));
  EXPECT_EQ(at(ctx_.gpr[5], 3), (Bytes{0x82, 0x61, 0x00}));
}

TEST_F(TextXlate, BothFlagsOffLeavesEverythingAlone) {
  const Bytes src = ascii("XYZ");
  table("t.toml", entry(src, "abc"));
  load("off");
  put(kText, src);
  call(kText);
  EXPECT_EQ(ctx_.gpr[4], kText);
  // With neither application nor capture on, the hook returns before it counts the call.
  EXPECT_EQ(stat("calls"), "0");
}

// ---- Capture ----

Bytes kana_string(uint32_t n) {
  // Three katakana pairs chosen by n: distinct strings for n below 85^3.
  auto trail = [](uint32_t v) { return (uint8_t)(v < 63 ? 0x40 + v : 0x80 + (v - 63)); };
  // n is written in base 85, lowest digit first, so n = 85 gives the digits 0, 1, 0. Trail bytes
  // run from 0x40 to 0x7E and from 0x80 to 0x95, stepping over 0x7F, which is no Shift-JIS trail
  // byte.
  return {0x83, trail(n % 85), 0x83, trail(n / 85 % 85), 0x83, trail(n / 7225 % 85)};
}

// Sixteen lower-case digits with leading zeros, as the report writes a hash, and one more byte for
// the NUL.
std::string hash_text(const Bytes& b) {
  char t[17];
  snprintf(t, sizeof t, "%016llx", (unsigned long long)text_xlate_hash(b.data(), b.size()));
  return t;
}

TEST_F(TextXlate, CaptureKeepsAtMostItsLimit) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  text_xlate_init(nullptr, nullptr);
  EXPECT_EQ(stat("capture"), "true");
  // The bound is inclusive, so one string more than the limit is offered, and the last one finds
  // the store full.
  for (uint32_t n = 0; n <= XLATE_CAPTURE_MAX; ++n) {
    put(kText, kana_string(n));
    call(kText);
  }
  EXPECT_EQ(stat("distinct_captured"), std::to_string(XLATE_CAPTURE_MAX));
  // One seen before is still counted; the one past the limit was never kept.
  put(kText, kana_string(0));
  // A different return address for the second sighting shows that the record takes the latest one
  // while its count rises to 2.
  ctx_.gpr[31] = 0x80017777u;
  call(kText);
  std::vector<char> buf(32 << 20);
  const std::string all(buf.data(), (size_t)text_xlate_debug_json("all", buf.data(), (int32_t)buf.size()));
  const size_t first = all.find("{\"hash\":\"" + hash_text(kana_string(0)) + "\"");
  ASSERT_NE(first, std::string::npos);
  // A record has no nested braces, so the first closing one ends it and the whole record can be
  // compared.
  EXPECT_EQ(all.substr(first, all.find('}', first) + 1 - first),
            "{\"hash\":\"" + hash_text(kana_string(0)) +
                "\",\"addr\":\"80020001\",\"pc\":\"80011234\",\"ra\":\"80017777\",\"len\":6,\"count\":2,"
                "\"term\":\"nul\",\"xl\":false,\"hex\":\"" + hex(kana_string(0), "0123456789abcdef") + "\"}");
  EXPECT_EQ(all.find("\"hash\":\"" + hash_text(kana_string(XLATE_CAPTURE_MAX)) + "\""), std::string::npos);
  EXPECT_EQ(stat("distinct_captured"), std::to_string(XLATE_CAPTURE_MAX));
}

TEST_F(TextXlate, CaptureSwitchAndWhatLooksJapanese) {
  const struct {
    // Capture is turned on by the value "1" alone; "yes" leaves it off just as "0" does.
    const char* value;
    bool on;
  } switches[] = {{"1", true}, {"0", false}, {"yes", false}};
  for (const auto& s : switches) {
    text_xlate_reset();
    setenv("PSX_XLATE_CAPTURE", s.value, 1);
    text_xlate_init(nullptr, nullptr);
    EXPECT_EQ(stat("capture"), s.on ? "true" : "false") << s.value;
  }
  text_xlate_reset();
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  text_xlate_init(nullptr, nullptr);
  // A string is kept when it starts right behind a NUL or FF FF and holds at least two kana. The
  // kana sources differ from one another, because a repeat would raise a count and not the number
  // of distinct strings.
  const struct {
    const char* name;
    Bytes before, src;
    bool kept;
  } cases[] = {
      {"two kana", {0x00}, {0x83, 0x41, 0x83, 0x43}, true},
      {"after 0xFF 0xFF", {0xFF, 0xFF}, {0x83, 0x41, 0x83, 0x45}, true},
      {"inside another string", {'x'}, {0x83, 0x41, 0x83, 0x47}, false},
      {"ASCII", {0x00}, ascii("HELLO"), false},
      {"one kana and kanji", {0x00}, {0x83, 0x41, 0x88, 0x9F}, false},
  };
  size_t kept = 0;
  for (const auto& c : cases) {
    memset(ram_ + (kText & 0x1FFFFF) - 4, 0, 64);
    // The bytes are laid so that they end directly before the string, whatever their number.
    put(kText - (uint32_t)c.before.size(), c.before);
    put(kText, c.src);
    call(kText);
    kept += c.kept;
    EXPECT_EQ(stat("distinct_captured"), std::to_string(kept)) << c.name;
  }
}

// ---- Control ----

TEST_F(TextXlate, PsxLangWinsOverBothCalls) {
  table("t.toml", entry(ascii("XYZ"), "abc"));
  setenv("PSX_LANG", "fr", 1);
  EXPECT_NE(load("de").find("(lang=fr apply=on)"), std::string::npos);
  // PSX_LANG is still set, so the language in force remains "fr" whatever the caller asks for, and
  // nothing is reloaded.
  EXPECT_EQ(set_language("en"), "") << "same language: no reload";
  EXPECT_EQ(stat("lang"), "\"fr\"");
  unsetenv("PSX_LANG");
  // With the variable gone the caller decides again; a null language is taken as the empty one,
  // which turns application off.
  EXPECT_NE(set_language(nullptr).find("(lang= apply=off)"), std::string::npos);
}

// PSX_LANG that is no language name (settings.toml refuses the same) is told once and the
// caller's language stands.
TEST_F(TextXlate, PsxLangThatIsNoLanguageNameIsRefused) {
  table("t.toml", entry(ascii("XYZ"), "abc"));
  setenv("PSX_LANG", "../../etc/passwd", 1);
  const std::string said = load("de");
  EXPECT_NE(said.find("psxtrelvik: ignoring PSX_LANG='../../etc/passwd' (not a language name (up to 35 letters, "
                      "digits, \"-\" and \"_\"))\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("(lang=de apply=on)"), std::string::npos) << said;
  EXPECT_EQ(set_language("de"), "") << "told once, and the language did not change";
  // A different bad value is told anew although the language stays "de". The escape byte is
  // printed as the four characters \x1B, so it cannot act on a terminal.
  setenv("PSX_LANG", "fr\x1b[2J", 1);
  EXPECT_NE(set_language("de").find("ignoring PSX_LANG='fr\\x1B[2J'"), std::string::npos);
  EXPECT_EQ(stat("lang"), "\"de\"");
}

TEST_F(TextXlate, VramPatchesFollowUploadsThatCoverThem) {
  // Two patches of one rectangle with one source: the second finds the first's pixels.
  table("t.toml",
        "[[vram_patch]]\nx = 10\ny = 10\nw = 2\nh = 1\nsrc_hex = \"11112222\"\nen_hex = \"AAAABBBB\"\n"
        "[[vram_patch]]\nx = 10\ny = 10\nw = 2\nh = 1\nsrc_hex = \"11112222\"\nfr_hex = \"0\"\nen_hex = \"CCCCDDDD\"\n");
  load();
  s_vram[10 * 1024 + 10] = 0x1111;
  s_vram[10 * 1024 + 11] = 0x2222;
  // This upload spans columns 11 to 14, while the patch starts at column 10, so its pixels must
  // stay as they are.
  text_xlate_vram_upload(11, 10, 4, 4);  // does not cover the patch
  EXPECT_EQ(s_vram[10 * 1024 + 10], 0x1111);
  text_xlate_vram_upload(10, 10, 4, 4);
  EXPECT_EQ(s_vram[10 * 1024 + 10], 0xAAAA);
  EXPECT_EQ(s_vram[10 * 1024 + 11], 0xBBBB);
  // The second patch looks for the source after the first has replaced it and finds nothing, so
  // one application is counted and not two.
  EXPECT_EQ(stat("vram_applied"), "1");
  // The source back: written again.
  s_vram[10 * 1024 + 10] = 0x1111;
  s_vram[10 * 1024 + 11] = 0x2222;
  text_xlate_vram_upload(0, 0, 1024, 512);
  // The first patch's count adds up over both uploads. The request itself finds no source pixels
  // left, hence applied_now is 0.
  EXPECT_EQ(json("vpatch"), "{\"applied_now\":0,\"patches\":[{\"x\":10,\"y\":10,\"w\":2,\"h\":1,\"applied\":2},"
                            "{\"x\":10,\"y\":10,\"w\":2,\"h\":1,\"applied\":0}]}");
}

TEST_F(TextXlate, VpatchWithApplicationOffWritesNothing) {
  // The source is one zero pixel, which the cleared VRAM already shows, so a patch that had been
  // loaded would match and leave 0x7FFF behind.
  table("t.toml", "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"FF7F\"\n");
  load("off");
  EXPECT_EQ(json("vpatch"), "{\"applied_now\":0,\"patches\":[]}");
  EXPECT_EQ(s_vram[0], 0);
}

// ---- Report ----

TEST_F(TextXlate, StatsReportAndItsCut) {
  table("t.toml", entry(ascii("XYZ"), "abc"));
  load();
  // A null report name gives the same report as "stats".
  const std::string full = json(nullptr);
  EXPECT_EQ(full,
            "{\"lang\":\"en\",\"apply\":true,\"capture\":false,\"table_entries\":1,\"distinct_captured\":0,"
            "\"calls\":0,\"hits\":0,\"glyph_labels\":0,\"glyph_patched\":0,\"glyph_pending\":0,"
            "\"vram_patches\":0,\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,"
            "\"msg_inplace_pending\":0}");
  // The fill value shows how far the report writes: with a size of 100 it may place 99 characters
  // and the NUL, and the bytes behind must keep 0xAA.
  std::vector<char> buf(200, (char)0xAA);
  EXPECT_EQ(text_xlate_debug_json("stats", buf.data(), 100), 99);
  EXPECT_EQ(std::string(buf.data(), 99), full.substr(0, 99));
  EXPECT_EQ(buf[99], '\0');
  for (size_t i = 100; i < buf.size(); ++i) ASSERT_EQ(buf[i], (char)0xAA) << i;
  EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
  EXPECT_EQ(text_xlate_debug_json("stats", buf.data(), 0), 0);
}

TEST_F(TextXlate, TodoForgetsWhatAReloadTranslates) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  const Bytes src{0x83, 0x41, 0x83, 0x43};
  load();
  put(kText, src);
  call(kText);
  EXPECT_NE(json("todo").find("\"hex\":\"83418343\""), std::string::npos);
  table("t.toml", entry(src, "AI"));
  // The reload reads the tables again but keeps the captured strings, so the one caught before its
  // translation existed leaves the to-do list and is marked as translated in the full one.
  EXPECT_EQ(json("reload"), "{\"reloaded\":true,\"entries\":1}");
  EXPECT_EQ(json("todo"), "[]");
  EXPECT_NE(json("all").find("\"xl\":true"), std::string::npos);
}

TEST_F(TextXlate, TextsAreEscapedAsJsonRequires) {
  // A quote, a backslash, a control byte and a byte that is no UTF-8 in the language a caller
  // hands over (PSX_LANG itself takes only language names).
  table("t.toml", "[[glyph_label]]\naddr = 0x80030000\nsrc_hex = \"41\"\nen = \"Q\\\"\\t\u00e9\"\n");
  load("a\"b\\c\x01\xff");
  EXPECT_EQ(json("stats").substr(0, 30), "{\"lang\":\"a\\\"b\\\\c\\u0001\\ufffd\",");
  // No table has a key for this odd language, so the label falls back to "en". The valid two-byte
  // character passes through unescaped, and no dispatch has run, so the label is not yet patched.
  EXPECT_EQ(json("glyph"), "[{\"addr\":\"80030000\",\"width\":1,\"patched\":false,\"en\":\"Q\\\"\\t\u00e9\"}]");
}

}  // namespace
