// mkgame: a disc made with mkdisc becomes a game folder whose game.toml the configuration
// loader reads back as the disc describes it; every kind of bad input gets its one line and
// leaves both the disc's folder and the output folder as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "config/config_loader.h"
#include "disc_fixtures.h"
#include "tests/support/ci.h"
#include "tools/mkgame/mkgame.h"

namespace {

using namespace disc_fixtures;

// A PS-X EXE header and `file_text` bytes of text (NOPs), naming `text_size` and the addresses.
std::vector<uint8_t> exe_bytes(uint32_t load, uint32_t entry, uint32_t text_size, uint32_t file_text,
                               const char* magic = "PS-X EXE") {
  // The image starts as zeros: 2048 bytes of header, then the text, where a zero word is a MIPS
  // NOP. `text_size` goes into the header while `file_text` sets the real length, so a case can
  // make the two disagree. `magic` must point to at least 8 characters, because exactly 8 are
  // copied and the terminator is not.
  std::vector<uint8_t> b(2048 + file_text, 0);
  std::memcpy(b.data(), magic, 8);
  auto put = [&](size_t at, uint32_t v) {
    // Header words are little-endian: 0x80010000 is stored as 00 00 01 80.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  put(0x10, entry);
  put(0x18, load);
  put(0x1C, text_size);
  // This stack word in the header differs from each stack value the tests expect (0x801FF800 or
  // 0x801FFF00), so a game.toml that took its stack from here would fail the comparison.
  put(0x38, 0x801FFFF0u);
  return b;
}

// The terminating NUL is left out, so text("PS-X EXE") is exactly 8 bytes, the count the
// too-short-header message must give.
std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// Collects paths at every depth but not contents: a file rewritten in place goes unnoticed, so a
// test that cares must compare the bytes as well. Through the error code, a folder that cannot be
// opened gives an empty set instead of throwing.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) names.insert(e.path().string());
  return names;
}

// A raw .bin/.cue disc of `files` in its own folder; returns the cue's path.
fs::path bincue(const TempDir& dir, const std::vector<mkdisc::DiscFile>& files, const std::string& volume = "MYGAME") {
  // The checks here are EXPECT, not ASSERT, because a fatal gtest assertion needs a function
  // returning void. A caller therefore goes on with the cue path even when writing failed.
  mkdisc::DiscOptions opt;
  opt.volume_id = volume;
  std::string error;
  const std::vector<uint8_t> iso = mkdisc::build_iso(files, opt, &error);
  EXPECT_TRUE(error.empty()) << error;
  // Both file names are fixed, so a second call with the same folder targets the same two paths.
  // The case that replaces a disc's image under an existing game depends on this. The space and
  // parentheses also put such a path through the cue and game.toml.
  const fs::path cue = dir / "My Game (disc).cue";
  EXPECT_TRUE(mkdisc::write_bin_cue((dir / "My Game (disc).bin").string(), cue.string(), iso, &error)) << error;
  return cue;
}

// 0x1800 bytes of text is one and a half 4 KB pages, so rounding up shows: game.toml must say
// 0x2000. The entry lies 0x10 past the load address, so swapping the two fields would show as
// well.
const std::vector<uint8_t> k_good_exe = exe_bytes(0x80010000u, 0x80010010u, 0x1800, 0x1800);

}  // namespace

TEST(MkGame, WritesTheGameFolderTheLoaderReadsBack) {
  struct Case {
    const char* what;
    std::vector<mkdisc::DiscFile> files;
    const char* exe_file, *id, *region;
    uint32_t stack;
  };
  // The id comes from the boot file's name: SLUS_012.34 becomes SLUS-01234, and its prefix gives
  // the region. PSX.EXE carries no serial, so both stay empty. STACK is hexadecimal without a
  // prefix; where it is absent, 0x801FFF00 is expected. The file from BIN/ is expected directly in
  // the output folder, without its directory. Line ends are CRLF in one row and LF in another.
  const Case cases[] = {
      {"SYSTEM.CNF with BOOT and STACK",
       {{"SYSTEM.CNF", text("BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FF800\r\n")},
        {"SLUS_012.34", k_good_exe}},
       "SLUS_012.34", "SLUS-01234", "NTSC-U", 0x801FF800u},
      {"PSX.EXE without SYSTEM.CNF, as the BIOS boots it", {{"PSX.EXE", k_good_exe}}, "PSX.EXE", "", "", 0x801FFF00u},
      {"a boot file in a folder", {{"SYSTEM.CNF", text("BOOT=cdrom:\\BIN\\SLES_555.55;1\n")}, {"BIN/SLES_555.55", k_good_exe}},
       "SLES_555.55", "SLES-55555", "PAL", 0x801FFF00u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, out_parent;
    const fs::path cue = bincue(dir, c.files);
    // Taken after the disc is written and before the tool runs, so a difference later can only
    // come from the tool.
    const std::set<std::string> before = listing(dir.path());
    const fs::path out = out_parent / "game";
    mkgame::Game g;
    std::string error;
    // ASSERT, because everything below reads files that exist only after success. The last member
    // of the braces is the strict flag, checked through cfg.strict.
    ASSERT_TRUE(mkgame::make_game({cue.string(), out.string(), true}, &g, &error)) << error;
    EXPECT_EQ(listing(dir.path()), before) << "nothing is written beside the disc";
    // The whole file is copied, header included, not just the text.
    EXPECT_EQ(read_bytes(out / c.exe_file), k_good_exe);
    EXPECT_TRUE(fs::exists(out / ".gitignore"));

    // game.toml is judged through the real loader rather than by its text, so its layout may
    // change as long as the loaded values stay the same.
    const PSXTrelvikV4::GameConfig cfg = PSXTrelvikV4::load_game_config(out / "game.toml");
    EXPECT_EQ(cfg.name, "MYGAME");
    EXPECT_EQ(cfg.id, c.id);
    EXPECT_EQ(cfg.region, c.region);
    EXPECT_EQ(cfg.exe_path, fs::absolute(out / c.exe_file));
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010010u);
    EXPECT_EQ(cfg.text_size, 0x2000u);  // whole 4 KB pages
    EXPECT_EQ(cfg.stack_base, c.stack);
    ASSERT_EQ(cfg.discs.size(), 1u);
    // The config refers to the disc where it lies; the disc is not expected inside the game
    // folder.
    EXPECT_EQ(cfg.discs[0], fs::absolute(cue));
    EXPECT_EQ(cfg.seeds_path, fs::absolute(out / "game.seeds"));
    EXPECT_TRUE(cfg.strict);
    EXPECT_EQ(cfg.discovery, "whole-image");

    // The folder is ours now: making it again (non-strict this time) replaces its files.
    ASSERT_TRUE(mkgame::make_game({cue.string(), out.string(), false}, &g, &error)) << error;
    // Only the strict flag differs between the two runs, so reading false here proves that
    // game.toml was written again and not kept from the first run.
    EXPECT_FALSE(PSXTrelvikV4::load_game_config(out / "game.toml").strict);
  }
}

TEST(MkGame, TitlesAndNamesFromTheDiscCannotEscapeTheirPlace) {
  // A volume id is d-characters on a real disc, but the disc path is the player's own: quotes
  // and backslashes in it stay text in game.toml.
  TempDir dir, out_parent;
  const fs::path odd = dir / "a \"quoted\" \\ name";
  fs::create_directories(odd);
  TempDir disc_dir;
  mkdisc::DiscOptions opt;
  std::string error;
  // The boot file GAME.TOM is one letter short of game.toml and is copied into the same folder;
  // the two must remain separate files.
  const std::vector<uint8_t> iso = mkdisc::build_iso(
      {{"SYSTEM.CNF", text("BOOT = cdrom:\\GAME.TOM;1\n")}, {"GAME.TOM", k_good_exe}}, opt, &error);
  ASSERT_TRUE(mkdisc::write_iso((odd / "disc.iso").string(), iso, &error)) << error;
  mkgame::Game g;
  ASSERT_TRUE(mkgame::make_game({(odd / "disc.iso").string(), (out_parent / "g").string(), true}, &g, &error)) << error;
  const PSXTrelvikV4::GameConfig cfg = PSXTrelvikV4::load_game_config(out_parent / "g" / "game.toml");
  ASSERT_EQ(cfg.discs.size(), 1u);
  // Compares the path after loading, so escaping and unescaping together must give back the exact
  // name.
  EXPECT_EQ(cfg.discs[0], odd / "disc.iso");
  EXPECT_EQ(cfg.exe_path.filename(), "GAME.TOM");
}

TEST(MkGame, BadInputGetsOneLineAndWritesNothing) {
  // `expected` is searched for within the message, so a row may give just the part that matters.
  // `junk_name` comes last with a default, so rows with real files can leave it out.
  struct Case {
    const char* what;
    std::vector<mkdisc::DiscFile> files;  // empty: the disc file is `junk` instead
    const char* expected;
    const char* junk_name = "game.iso";
  };
  // Each header row breaks one rule. Load 0x801FF000 plus 0x2000 ends at 0x80201000, past the end
  // of the 2 MB RAM at 0x80200000. Text of 0x400000 is 4 MB, twice the RAM. With load 0x80010000
  // and size 0x800 the text ends at 0x80010800, so entry 0x80100000 is outside. A header naming
  // 0x1000 bytes over a file holding 0x800 gives the 4096 and 2048 of the cut-short message.
  const Case cases[] = {
      {"a file that is not a disc image", {}, "not a disc image: "},
      {"a file of another kind", {}, "not a disc image (a .cue, .bin, .iso, .img or .chd file)", "notes.txt"},
      {"no SYSTEM.CNF, an executable under another name", {{"MAIN.EXE", k_good_exe}},
       "the disc has no SYSTEM.CNF to name its boot file (and no PSX.EXE)"},
      {"a data disc", {{"README.TXT", text("hello\n")}, {"DATA/LEVEL1.BIN", text("level\n")}},
       "a data disc with no PlayStation executable (no SYSTEM.CNF, no PSX.EXE)"},
      {"SYSTEM.CNF without BOOT", {{"SYSTEM.CNF", text("TCB = 4\nSTACK = 801FFF00\n")}, {"MAIN.EXE", k_good_exe}},
       "SYSTEM.CNF has no BOOT line naming a cdrom: file, and there is no PSX.EXE"},
      {"BOOT naming a missing file", {{"SYSTEM.CNF", text("BOOT = cdrom:\\SLUS_999.99;1\n")}},
       "SYSTEM.CNF boots SLUS_999.99, which is not on the disc"},
      {"a bad magic", {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", exe_bytes(0x80010000u, 0x80010000u, 0x800, 0x800, "PS-X EXF")}},
       "boot file MAIN.EXE has a bad PS-X EXE header: Invalid magic identifier"},
      {"text past the end of RAM", {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", exe_bytes(0x801FF000u, 0x801FF000u, 0x2000, 0x2000)}},
       "boot file MAIN.EXE has a bad PS-X EXE header: Load region overflows RAM"},
      {"text larger than RAM", {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", exe_bytes(0x80010000u, 0x80010000u, 0x400000, 0x800)}},
       "boot file MAIN.EXE has a bad PS-X EXE header: Suspicious file size"},
      {"a load address outside RAM", {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", exe_bytes(0x1F000000u, 0x1F000000u, 0x800, 0x800)}},
       "has a bad PS-X EXE header: Invalid load address"},
      {"an entry outside the text", {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", exe_bytes(0x80010000u, 0x80100000u, 0x800, 0x800)}},
       "boot file MAIN.EXE enters at 0x80100000, outside its text 0x80010000-0x80010800"},
      {"a file shorter than its header says", {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", exe_bytes(0x80010000u, 0x80010000u, 0x1000, 0x800)}},
       "boot file MAIN.EXE is cut short: its header names 4096 bytes of text, the file holds 2048"},
      {"a file too short for a header", {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", text("PS-X EXE")}},
       "boot file MAIN.EXE is too short for a PS-X EXE (8 bytes)"},
      {"a stack that is not a number", {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\nSTACK = top\n")}, {"MAIN.EXE", k_good_exe}},
       "SYSTEM.CNF's STACK top is not a hexadecimal address"},
      {"a BOOT name holding terminal controls", {{"SYSTEM.CNF", text("BOOT = cdrom:\\\x1b[2J\x07GAME.EXE;1\n")}},
       "SYSTEM.CNF boots \\x1B[2J\\x07GAME.EXE, which is not on the disc"},
      {"a STACK holding terminal controls and a backslash", {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\nSTACK = \x1b]0;x\\\x9b\n")}, {"MAIN.EXE", k_good_exe}},
       "SYSTEM.CNF's STACK \\x1B]0;x\\x5C\\x9B is not a hexadecimal address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, out_parent;
    fs::path disc;
    if (c.files.empty()) {
      disc = dir / c.junk_name;
      // These 19 bytes are less than one 2048-byte sector. Under the name game.iso the content has
      // to be what gets refused; under notes.txt the message is about the kind of file instead.
      write_text(disc, "not sectors at all\n");
    } else {
      disc = bincue(dir, c.files);
    }
    const std::set<std::string> before = listing(dir.path());
    mkgame::Game g;
    std::string error;
    EXPECT_FALSE(mkgame::make_game({disc.string(), (out_parent / "game").string(), true}, &g, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    // Text from the disc ends up in the player's terminal, so byte 0x1B must appear as the four
    // characters \x1B. A backslash from the disc is itself written \x5C, so it cannot be mistaken
    // for the start of such an escape. The cast is needed where char is signed: there a byte like
    // 0x9B is negative and would count as below 0x20.
    for (char ch : error)
      EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) << "no control byte: " << error;
    // rfind with position 0 can match only at the start, which makes this a "starts with" test.
    EXPECT_EQ(error.rfind(disc.string() + ": ", 0), 0u) << "names the disc: " << error;
    EXPECT_EQ(listing(dir.path()), before);
    // Not even an empty folder may remain, so the disc has to be checked before the output folder
    // is created.
    EXPECT_FALSE(fs::exists(out_parent / "game")) << "no output folder";
  }
}

// The marker a run leaves behind is what permits overwriting a folder. These cases have no marker,
// or have a target that is no folder at all.
TEST(MkGame, RefusesAnOutputFolderThatIsNotItsOwn) {
  TempDir dir, other;
  const fs::path cue = bincue(dir, {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", k_good_exe}});
  // This file makes the folder non-empty and also serves as the target of the third case.
  write_text(other / "notes.txt", "mine\n");
  struct Case {
    const char* what;
    fs::path out;
    const char* expected;
  };
  const Case cases[] = {
      {"a folder of the player's", other.path(), "exists and is not a game folder made by this command"},
      {"the disc's own folder", dir.path(), "exists and is not a game folder made by this command"},
      {"a file", other / "notes.txt", "exists and is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both folders are listed for each case, since the target is sometimes the disc's folder and
    // sometimes the other one.
    const std::set<std::string> disc_before = listing(dir.path()), other_before = listing(other.path());
    mkgame::Game g;
    std::string error;
    EXPECT_FALSE(mkgame::make_game({cue.string(), c.out.string(), true}, &g, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(listing(dir.path()), disc_before);
    EXPECT_EQ(listing(other.path()), other_before);
  }
  // A game folder of ours that the player later put the disc into is not written either.
  TempDir game;
  mkgame::Game g;
  std::string error;
  // An output folder that already exists is accepted here because it is empty.
  ASSERT_TRUE(mkgame::make_game({cue.string(), game.path().string(), true}, &g, &error)) << error;
  // The same files are used again, so the refusal must come from where the disc lies, not from its
  // being another disc. Without the disc inside it, this folder would be accepted for a rebuild.
  const fs::path moved = bincue(game, {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", k_good_exe}});
  const std::set<std::string> before = listing(game.path());
  EXPECT_FALSE(mkgame::make_game({moved.string(), game.path().string(), true}, &g, &error));
  EXPECT_NE(error.find("holds the disc image"), std::string::npos) << error;
  EXPECT_EQ(listing(game.path()), before);
}

TEST(MkGame, ReadsACompressedDisc) {
  // The input is made by the external chdman program, so without it there is nothing to test.
  if (chdman_path().empty())
    SKIP_OR_FAIL_IN_CI("chdman (mame-tools) is not installed; no CHD can be made");
  TempDir dir, out_parent;
  std::string error, log;
  std::vector<uint8_t> iso = mkdisc::build_iso(
      {{"SYSTEM.CNF", text("BOOT = cdrom:\\SCPS_100.01;1\n")}, {"SCPS_100.01", k_good_exe}}, {}, &error);
  ASSERT_TRUE(error.empty()) << error;
  // 1001 sectors of 2048 bytes make 2050048 bytes. The padding is added behind the finished file
  // system, so the files on the disc keep their places.
  iso.resize(size_t(1001) * 2048, 0);  // a data track of a size the CHD tests also use
  const fs::path cue = dir / "game.cue";
  ASSERT_TRUE(mkdisc::write_bin_cue((dir / "game.bin").string(), cue.string(), iso, &error)) << error;
  ASSERT_TRUE(make_chd(cue, dir / "game.chd", &log)) << log;
  mkgame::Game g;
  ASSERT_TRUE(mkgame::make_game({(dir / "game.chd").string(), (out_parent / "g").string(), true}, &g, &error)) << error;
  const PSXTrelvikV4::GameConfig cfg = PSXTrelvikV4::load_game_config(out_parent / "g" / "game.toml");
  EXPECT_EQ(cfg.id, "SCPS-10001");
  EXPECT_EQ(cfg.region, "NTSC-J");
  ASSERT_EQ(cfg.discs.size(), 1u);
  // The cue and bin it was made from still lie beside it, so this also shows that the path given
  // is kept and not replaced by a neighbour.
  EXPECT_EQ(cfg.discs[0], dir / "game.chd");
  // The executable must come back byte for byte after compression and reading.
  EXPECT_EQ(read_bytes(out_parent / "g" / "SCPS_100.01"), k_good_exe);
}

namespace {

std::string text_of(const fs::path& p) {
  const std::vector<uint8_t> b = read_bytes(p);
  return std::string(b.begin(), b.end());
}

// A disc as mkdisc writes it: a raw .bin/.cue pair, or an .iso, in its own folder.
fs::path disc_file(const TempDir& dir, const std::vector<mkdisc::DiscFile>& files, const std::string& volume,
                   bool iso) {
  // Both forms are built from the same files and volume id, so a pair made here differs in its
  // container and not in its contents. The tests for equal fingerprints rest on that.
  if (!iso) return bincue(dir, files, volume);
  mkdisc::DiscOptions opt;
  opt.volume_id = volume;
  std::string error;
  const std::vector<uint8_t> image = mkdisc::build_iso(files, opt, &error);
  EXPECT_TRUE(error.empty()) << error;
  const fs::path path = dir / "disc.iso";
  EXPECT_TRUE(mkdisc::write_iso(path.string(), image, &error)) << error;
  return path;
}

// Differs from k_good_exe in its entry point alone, which is one byte of the header. Name, size
// and load address are equal, so only a look at the contents can tell the two discs apart.
const std::vector<uint8_t> k_other_exe = exe_bytes(0x80010000u, 0x80010020u, 0x1800, 0x1800);
// MAIN.EXE gives no serial, so the folder name must come from the volume id and fingerprint. This
// must stay below k_good_exe: globals in one source file are initialized in the order they are
// defined, and this one copies it.
const std::vector<mkdisc::DiscFile> k_no_serial = {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")},
                                                   {"MAIN.EXE", k_good_exe}};

}  // namespace

TEST(MkGame, EveryDiscHasAFolderNameOfItsOwn) {
  struct Case {
    const char* what;
    std::vector<mkdisc::DiscFile> files;
    std::string volume;
    bool iso;
    const char* name;  // the expected name: exact, or its head where it ends in '-'
    int same_as;       // the earlier case whose name this one shares (the same disc), else -1
  };
  // `same_as` is a position in this table counted from 0, so a row added near the top means
  // renumbering it. The row with DATA.BIN keeps the boot file unchanged, which shows that the
  // fingerprint covers more than the executable. In the last row the dot of PSX.EXE becomes an
  // underscore.
  const Case cases[] = {
      {"a serial names the folder", {{"SYSTEM.CNF", text("BOOT = cdrom:\\SLUS_012.34;1\n")}, {"SLUS_012.34", k_good_exe}},
       "MYGAME", false, "SLUS-01234", -1},
      {"no serial: the volume id and the fingerprint", k_no_serial, "MYGAME", false, "MYGAME-", -1},
      {"the same disc as an .iso", k_no_serial, "MYGAME", true, "MYGAME-", 1},
      {"another boot file under the same volume id",
       {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", k_other_exe}}, "MYGAME", false, "MYGAME-", -1},
      {"another file beside the same boot file", {k_no_serial[0], k_no_serial[1], {"DATA.BIN", text("level 2\n")}},
       "MYGAME", false, "MYGAME-", -1},
      {"no volume id: the boot file's name, as a plain folder name", {{"PSX.EXE", k_good_exe}}, "", false, "PSX_EXE-", -1},
  };
  // Kept across the cases so that each new name can be compared with all earlier ones.
  std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path disc = disc_file(dir, c.files, c.volume, c.iso);
    const std::set<std::string> before = listing(dir.path());
    mkgame::Game g;
    std::string error;
    // read_disc fills the Game without being given an output folder; folder_name needs nothing
    // more than that.
    ASSERT_TRUE(mkgame::read_disc(disc.string(), &g, &error)) << error;
    const std::string name = mkgame::folder_name(g);
    const std::string want = c.name;
    if (want.back() == '-') {
      // The head is followed by the first 8 digits of the fingerprint: "MYGAME-" has 7 characters,
      // so the name has 15. The length is asserted first so that the substr calls below stay
      // within the string.
      ASSERT_EQ(name.size(), want.size() + 8) << name;
      EXPECT_EQ(name.substr(0, want.size()), want);
      EXPECT_EQ(name.substr(want.size()), g.fingerprint.substr(0, 8));
      EXPECT_EQ(name.find_first_not_of("0123456789abcdef", want.size()), std::string::npos) << name;
    } else {
      EXPECT_EQ(name, want);
    }
    // Case 2 must equal case 1 and differ from case 0. A `same_as` of -1 matches no index, so such
    // a case must differ from all before it.
    for (size_t k = 0; k < names.size(); ++k) {
      if ((int)k == c.same_as)
        EXPECT_EQ(name, names[k]) << "the same disc as case " << k;
      else
        EXPECT_NE(name, names[k]) << "another disc than case " << k;
    }
    names.push_back(name);
    EXPECT_EQ(listing(dir.path()), before) << "nothing is written";
  }
}

// What counts is which disc it is, not where it lies: a moved or converted disc may rebuild its
// folder, while another disc at the very same path may not.
TEST(MkGame, AFolderHoldsTheGameOfOneDisc) {
  enum class Made { ByThisTool, WithAnOldMarker, MarkerIsAFolder };
  enum class Next { SameDisc, SameDiscMoved, SameDiscAsIso, OtherDisc, OtherDiscAtTheSamePath };
  struct Case {
    const char* what;
    Made made;
    Next next;
    bool accepted;
  };
  const Case cases[] = {
      {"the same disc again (a rebuild)", Made::ByThisTool, Next::SameDisc, true},
      {"the same disc, moved to another folder", Made::ByThisTool, Next::SameDiscMoved, true},
      {"the same disc as an .iso", Made::ByThisTool, Next::SameDiscAsIso, true},
      {"another disc", Made::ByThisTool, Next::OtherDisc, false},
      {"another disc written over the first one's image", Made::ByThisTool, Next::OtherDiscAtTheSamePath, false},
      {"the same disc into a folder of an older version of the tool", Made::WithAnOldMarker, Next::SameDisc, true},
      {"another disc into a folder of an older version of the tool", Made::WithAnOldMarker, Next::OtherDisc, false},
      {"a marker that cannot be read", Made::MarkerIsAFolder, Next::SameDisc, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir first_dir, next_dir, out_parent;
    const fs::path first = bincue(first_dir, k_no_serial);
    const fs::path out = out_parent / "game";
    mkgame::Game g;
    std::string error;
    ASSERT_TRUE(mkgame::make_game({first.string(), out.string(), true}, &g, &error)) << error;
    const std::string marker = text_of(out / mkgame::kMarkerName);
    // The marker holds two lines, the path the game was made from and the disc's fingerprint. Both
    // are matched up to the newline, so a longer path or value would not pass.
    EXPECT_NE(marker.find("made from " + first.string() + "\n"), std::string::npos) << marker;
    EXPECT_NE(marker.find("disc " + g.fingerprint + "\n"), std::string::npos) << marker;
    // An old marker has the path line but no fingerprint line. Its two cases need opposite
    // answers, so such a folder can be neither always refused nor always accepted.
    if (c.made == Made::WithAnOldMarker) write_text(out / mkgame::kMarkerName, "made from " + first.string() + "\n");
    // A directory in the marker's place makes reading fail for any user, which removing
    // permissions would not do for root. The file has to go first, since a directory cannot be
    // created over it.
    if (c.made == Made::MarkerIsAFolder) {
      fs::remove(out / mkgame::kMarkerName);
      fs::create_directories(out / mkgame::kMarkerName);
    }
    // As the player left it: a setting the launcher wrote, naming the first disc.
    write_text(out / "settings.toml", "[disc]\npath = \"" + first.string() + "\"\n");

    fs::path next;
    switch (c.next) {
      case Next::SameDisc: next = first; break;
      case Next::SameDiscMoved:
        // The cue gets a new name but its text is copied unchanged, so the .bin must keep its old
        // name for the cue to find it.
        next = next_dir / "moved.cue";
        fs::copy_file(first_dir / "My Game (disc).bin", next_dir / "My Game (disc).bin");
        write_text(next, text_of(first));
        break;
      case Next::SameDiscAsIso: next = disc_file(next_dir, k_no_serial, "MYGAME", true); break;
      case Next::OtherDisc:
        next = bincue(next_dir, {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", k_other_exe}});
        break;
      case Next::OtherDiscAtTheSamePath:
        // bincue writes over the first disc's two files, so `next` and `first` are the same path
        // with different contents behind it.
        next = bincue(first_dir, {{"SYSTEM.CNF", text("BOOT = cdrom:\\MAIN.EXE;1\n")}, {"MAIN.EXE", k_other_exe}});
        break;
    }
    // Taken after the marker and settings.toml were changed, so these edits are part of the state
    // a refusal must preserve.
    const std::set<std::string> before = listing(out);
    const std::string toml_before = text_of(out / "game.toml");
    const bool ok = mkgame::make_game({next.string(), out.string(), true}, &g, &error);
    EXPECT_EQ(ok, c.accepted) << error;
    if (c.accepted) {
      const PSXTrelvikV4::GameConfig cfg = PSXTrelvikV4::load_game_config(out / "game.toml");
      ASSERT_EQ(cfg.discs.size(), 1u);
      // After a rebuild the config must name the disc as given this time, not the place it was
      // first read from.
      EXPECT_EQ(cfg.discs[0], next);
      // `g` now describes the second disc. For a folder with an old marker this shows that the
      // rebuild adds the missing fingerprint line.
      EXPECT_NE(text_of(out / mkgame::kMarkerName).find("disc " + g.fingerprint + "\n"), std::string::npos);
      continue;
    }
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    // Here the message starts with the output folder, not the disc as for bad input, since the
    // folder is what is being refused.
    EXPECT_EQ(error.rfind(out.string() + ": ", 0), 0u) << error;
    if (c.made == Made::MarkerIsAFolder) {
      EXPECT_NE(error.find("cannot be read (it is a directory)"), std::string::npos) << error;
    } else {
      // When both paths are equal, naming them would not tell the discs apart, so the message must
      // add that the first one is meant as it was back then.
      const std::string then = c.next == Next::OtherDiscAtTheSamePath ? " as it was when that game was made" : "";
      EXPECT_NE(error.find("holds the game of another disc, " + first.string() + then + ", not of " + next.string() + ";"),
                std::string::npos)
          << "names both discs: " << error;
      EXPECT_NE(error.find("--out"), std::string::npos) << error;
    }
    EXPECT_EQ(listing(out), before) << "the folder is left as it was";
    // The listing compares names only, so the contents of game.toml need this check of their own.
    EXPECT_EQ(text_of(out / "game.toml"), toml_before);
  }
}
