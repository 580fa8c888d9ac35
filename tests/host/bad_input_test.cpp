// The real program on bad input, as a new player would give it: each case makes its files in a
// temporary directory, runs the program (stopped with SIGINT once a line has shown when the case
// boots), and checks the exit status, the words printed, and that every input file is byte for
// byte what it was. Also the stop signals: the ordered shut-down and the exit hooks run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "disc_fixtures.h"
#include "host_fixtures.h"
#include "program_runner.h"
#include "tools/mkdisc/mkdisc.h"

using namespace host_fixtures;

namespace {

// Every regular file below `dir` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keys are paths relative to `dir`, such as "bios/openbios.bin", so two snapshots of the same
  // directory compare by name.
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    std::error_code ec;
    // A FIFO or a directory is not a regular file and is left out. That matters for the FIFO cases
    // below: opening one to read it would wait for a writer and hang the test. An error while
    // asking for the type counts as "not regular" too, since the error code overload returns
    // false.
    if (e.is_regular_file(ec)) files[fs::relative(e.path(), dir).string()] = read_text(e.path());
  }
  return files;
}

// A disc holding SYSTEM.CNF and MAIN.EXE; `patch` may rewrite the image afterwards.
std::vector<uint8_t> disc_with_main_exe() {
  const std::string cnf =
      "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
  std::vector<mkdisc::DiscFile> files;
  files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
  // 8,192 bytes of 0x11 fill four 2,048-byte sectors but carry no "PS-X EXE" magic, so this disc
  // mounts and has its boot file while holding no program that could run.
  files.push_back({"MAIN.EXE", std::vector<uint8_t>(8192, 0x11)});
  std::string error;
  std::vector<uint8_t> iso = mkdisc::build_iso(files, mkdisc::DiscOptions{}, &error);
  // An empty image means the build failed. The helper returns a value, so it cannot use the ASSERT
  // macros, which return void; GoogleTest reports the exception as a failure of the running test.
  if (iso.empty()) throw std::runtime_error("build_iso: " + error);
  return iso;
}

// Makes the directory record of `name` claim `size` bytes (both byte orders of ISO9660).
void claim_size(std::vector<uint8_t>& iso, const std::string& name, uint32_t size) {
  const std::string id = name + ";1";
  // The first match is taken, and it has to be the directory record: the text of SYSTEM.CNF holds
  // "MAIN.EXE;1" as well, so this relies on the directory coming before that file's data in the
  // image.
  const auto at = std::search(iso.begin(), iso.end(), id.begin(), id.end());
  if (at == iso.end()) throw std::runtime_error("no record for " + name);
  // In an ISO9660 directory record the file identifier starts at byte 33, so stepping back 33
  // bytes from the name gives the start of the record.
  const size_t record = size_t(at - iso.begin()) - 33;
  // The data length stands at bytes 10 to 13 with the low byte first and again at bytes 14 to 17
  // with the high byte first. For a size of 0x800, i = 1 writes 08 to bytes 11 and 16 and the
  // other six bytes become 0. Both copies must agree, as a reader may use either.
  for (int i = 0; i < 4; ++i) {
    iso[record + 10 + i] = uint8_t(size >> (8 * i));
    iso[record + 17 - i] = uint8_t(size >> (8 * i));
  }
}

// The end of a line the program prints while it starts, newline included, so a match means the
// whole line is out. The tests below wait for it before they stop or watch a run that boots.
const char* const k_started = " (PSX_HLE_SCHEDULER)\n";

// Every file of `before` is still below `dir` with its bytes (files a run writes itself, such as
// its report, are not inputs).
bool kept(const std::map<std::string, std::string>& before, const fs::path& dir) {
  // A renamed file counts as lost here, which is why the first test, where a settings file may be
  // set aside under a new name, does its own comparison instead of calling this.
  const std::map<std::string, std::string> after = snapshot(dir);
  for (const auto& [name, bytes] : before)
    if (!after.count(name) || after.at(name) != bytes) return false;
  return true;
}

}  // namespace

// The cases are rows of one table, and the loop at the end treats them alike: a fresh directory
// with a BIOS, the case's own files, a snapshot, the run, then the checks on status, words and
// files. A new case needs a new row and no new code, as long as its files are made inside `make`.
TEST(BadInput, EachMistakeGetsClearWordsAndLosesNothing) {
  struct Case {
    const char* name;
    // Makes the case's files in the directory (which holds the program's BIOS already) and
    // returns the arguments.
    std::function<std::vector<std::string>(const fs::path&)> make;
    // In this table a row with status 0 boots and has an `until` text, since it would otherwise
    // run on; a row with status 1 is one where the program gives up by itself and needs no signal.
    int status;
    // Pieces of text that must all appear in the output, in no checked order. A message with a
    // temporary path in the middle is given as the pieces around that path.
    std::vector<std::string> has;
    // Text that must not appear, mostly a wrong or misleading explanation of the same mistake.
    std::vector<std::string> lacks;
    const char* until = "";  // the case boots: stopped once this has shown
    // A memory limit in bytes handed to the runner; 0 is the value for rows that do not ask for
    // one.
    rlim_t mem_limit = 0;
    std::vector<std::string> env = {};  // added to the program's environment
  };
  // The lambdas below capture this by reference, which holds because they are called in the loop
  // of this same test, while the string is still alive.
  const std::string missing_disc = "/no/such/dir/disc.cue";
  const std::vector<Case> cases = {
      {"boot file claiming 4 GiB",
       [](const fs::path& d) {
         std::vector<uint8_t> iso = disc_with_main_exe();
         // The claim is 4,294,967,295 bytes while the run gets 1536 << 20 = 1,610,612,736 bytes of
         // memory, so a program that trusted the claimed size and allocated it would fail here.
         // The limit in the expected message, 2,099,200, is 2 MiB of RAM (2,097,152) plus the
         // 2,048-byte EXE header.
         claim_size(iso, "MAIN.EXE", 0xFFFFFFFFu);
         write_bytes(d / "game.iso", iso);
         write_text(d / "game.toml", game_toml("SLUS-12345", {"game.iso"}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string()};
       },
       0,
       {"psxtrelvik: boot file MAIN.EXE claims 4294967295 bytes, more than a PS-X EXE can hold "
        "(2099200)\n",
        "text image guard NOT armed"},
       {},
       k_started,
       rlim_t(1536) << 20},
      {"settings.toml that is a directory",
       [&](const fs::path& d) {
         // A directory cannot be parsed at all, so the row also checks that the program does not
         // call it a syntax error or treat it as a broken file.
         fs::create_directories(d / "settings.toml");
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(),
                                         "--disc", missing_disc};
       },
       1,
       {"(it is a directory); using the defaults this run and leaving the file as it is\n"},
       {"Settings file ignored", "syntax error"}},
      {"settings.toml with a syntax error beside an older .bad",
       [&](const fs::path& d) {
         write_text(d / "settings.toml", "[video\nrenderer = 1\n");
         // With settings.toml.bad already taken, the broken file has to move to
         // settings.toml.bad.1. The older file is part of the snapshot, so overwriting it would
         // fail the comparison after the run.
         write_text(d / "settings.toml.bad", "an older broken file\n");
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(),
                                         "--disc", missing_disc};
       },
       1,
       {"Settings file ignored: ", "The broken file was preserved as:\n", "settings.toml.bad.1\n"},
       {}},
      {"unknown option",
       [&](const fs::path&) {
         // Without --game the missing disc leaves the drive empty and the machine still boots,
         // hence status 0 and a text to wait for. The rows that pass --game with the same missing
         // disc expect status 1.
         return std::vector<std::string>{"--headless", "--frobnicate", "--disc", missing_disc};
       },
       0,
       {"psxtrelvik: unknown option --frobnicate ignored (see --help)\n"},
       {},
       "the CD-ROM drive is empty"},
      {"option missing its value",
       [&](const fs::path& d) {
         // --disc is the last argument, so there is no following word to take as its value.
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(),
                                         "--disc"};
       },
       1,
       {"psxtrelvik: option --disc needs a value; ignored\n"},
       {}},
      {"empty value",
       [&](const fs::path& d) {
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(),
                                         "--disc", ""};
       },
       1,
       {"psxtrelvik: option --disc was given an empty value; ignored\n"},
       {}},
      {"bad renderer word",
       [&](const fs::path& d) {
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{
             "--headless", "--renderer", "metal", "--game", (d / "game.toml").string(),
             "--disc",     missing_disc};
       },
       1,
       {"psxtrelvik: --renderer metal is not software or opengl; ignored\n"},
       {}},
      {"single-dash typo",
       [&](const fs::path& d) {
         // The word after -disc is a file that exists. It has to be dropped along with the
         // misspelt option: left over, it could be taken for a positional argument or for a BIOS
         // image, and the two texts in `lacks` would show that.
         write_text(d / "game.toml", game_toml("SLUS-12345", {}, "[runtime]\nopenbios = false\n"));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(),
                                         "-disc", (d / "game.toml").string()};
       },
       1,
       {"psxtrelvik: unknown option -disc ignored with its value ", " (did you mean --disc?)\n"},
       {"BIOS Mismatch", "positional argument"}},
      {"an integer too wide for its field",
       [&](const fs::path& d) {
         // 4294967298 is 2^32 + 2, so cutting it to 32 bits would give 2, a believable player
         // count that nobody would notice. The load must fail instead.
         std::string t = game_toml("SLUS-12345", {});
         // The position found is the newline just before the [recompiler] header, so the new line
         // ends the section above it, which the expected message names as [game]. If the generated
         // text had no such header, insert would throw on npos and the test would fail rather than
         // run without the line.
         t.insert(t.find("\n[recompiler]"), "players = 4294967298\n");
         write_text(d / "game.toml", t);
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string()};
       },
       1,
       {"psxtrelvik: failed to load --game ",
        "game.toml: [game] players = 4294967298 does not fit a 32-bit signed "
        "field"},
       {}},
      {"a cue sheet that does not exist",
       [&](const fs::path& d) {
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(),
                                         "--disc", (d / "nothing.cue").string()};
       },
       1,
       {"The cue sheet \"nothing.cue\" does not exist."},
       {"could not be read"}},
      {"a disc that opens but cannot be mounted",
       [&](const fs::path& d) {
         // 100 bytes are less than a single sector, so the file can be opened but holds nothing a
         // drive could mount. The output must not say "verified" about such an image.
         write_bytes(d / "tiny.bin", std::vector<uint8_t>(100, 0));
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(),
                                         "--disc", (d / "tiny.bin").string()};
       },
       1,
       {"Disc Could Not Be Mounted: The disc image was found, but the CD-ROM drive could not mount "
        "it"},
       {"verified"}},
      {"a BIOS whose CRC was never computed",
       [&](const fs::path& d) {
         write_bytes(d / "small.bin", std::vector<uint8_t>(1000, 0));
         // The bundled BIOS is switched off so that --bios is really looked at; with the default
         // configuration the option is reported as not used, as a later row checks. The message
         // has to name the size, because a CRC of 00000000 would look like a computed value.
         write_text(d / "game.toml", game_toml("SLUS-12345", {}, "[runtime]\nopenbios = false\n"));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(),
                                         "--bios", (d / "small.bin").string()};
       },
       1,
       {"BIOS Mismatch: That BIOS (1000 bytes, a size no accepted image has) is not an image"},
       {"CRC32 00000000"}},
      {"a broken game.toml found beside the program",
       [&](const fs::path& d) {
         // No --game is given, so the file is found by its place alone, and the message must not
         // blame an option that the player never typed.
         write_text(d / "game.toml", "[game\n");
         return std::vector<std::string>{"--headless"};
       },
       1,
       {"psxtrelvik: failed to load game config "},
       {"--game"}},
      {"--bios naming a missing file",
       [&](const fs::path& d) {
         // The same missing BIOS is used in the next row. Here the bundled BIOS is off, so the
         // missing file leaves nothing to boot; there it is merely mentioned, and the run ends
         // over the missing disc.
         write_text(d / "game.toml", game_toml("SLUS-12345", {}, "[runtime]\nopenbios = false\n"));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(),
                                         "--bios", (d / "gone.bin").string()};
       },
       1,
       {"psxtrelvik: BIOS file ", "gone.bin does not exist\n",
        "psxtrelvik: no BIOS selected; exiting.\n"},
       {}},
      {"--bios while the bundled BIOS is used",
       [&](const fs::path& d) {
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless",
                                         "--game",
                                         (d / "game.toml").string(),
                                         "--bios",
                                         (d / "gone.bin").string(),
                                         "--disc",
                                         missing_disc};
       },
       1,
       {"gone.bin is not used: this build runs its bundled BIOS",
        "; that file does not exist either\n"},
       {}},
      {"a cue sheet with a 100,000-character FILE name",
       [&](const fs::path& d) {
         // The name is 100,000 letters plus ".bin", which makes the 100,004 characters the message
         // must count. The message has to shorten the name: a run of 1,000 letters in the output
         // fails the row.
         write_text(d / "long.cue", "FILE \"" + std::string(100000, 'A') +
                                        ".bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                        "    INDEX 01 00:00:00\n");
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(),
                                         "--disc", (d / "long.cue").string()};
       },
       1,
       {"... (100004 characters)"},
       {std::string(1000, 'A')}},
      {"a local EXE whose magic is XX",
       [](const fs::path& d) {
         std::vector<uint8_t> exe = disc_fixtures::small_exe();
         // The eight bytes cover the whole "PS-X EXE" magic. The zeros after XX end the text
         // early, so the message shows just 'XX'. The disc has a MAIN.EXE of its own, which gives
         // the program something to fall back on.
         std::memcpy(exe.data(), "XX\0\0\0\0\0\0", 8);
         write_bytes(d / "MAIN.EXE", exe);
         write_bytes(d / "game.iso", disc_with_main_exe());
         write_text(d / "game.toml", game_toml("SLUS-12345", {"game.iso"}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string()};
       },
       0,
       {"psxtrelvik: the local EXE ",
        "MAIN.EXE has a bad PS-X EXE header: Invalid magic identifier. Expected 'PS-X EXE', got 'XX'; trying the "
        "disc\n"},
       {"local EXE)"},
       "text image guard"},
      {"a disc image of no known kind",
       [](const fs::path& d) {
         // The contents are a proper disc image and just the extension is unknown. Waiting for the
         // start line shows that the program goes on with the image after its remark.
         write_bytes(d / "x.xyz", disc_with_main_exe());
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(), "--disc",
                                         (d / "x.xyz").string()};
       },
       0,
       {"psxtrelvik: --disc ", "x.xyz is not a .cue, .chd, .bin, .img, .iso or .car file; it is read as a plain disc "
                               "image\n"},
       {},
       k_started},
      {"a cue track of no known type",
       [](const fs::path& d) {
         write_bytes(d / "game.iso", disc_with_main_exe());
         // The TRACK entry is the second line of the sheet, which is the line number the message
         // must give. The run still has to reach the start line with the track read as data.
         write_text(d / "game.cue", "FILE \"game.iso\" BINARY\n  TRACK 01 MODE9/1234\n    INDEX 01 00:00:00\n");
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(), "--disc",
                                         (d / "game.cue").string()};
       },
       0,
       {"game.cue: line 2: TRACK 1 MODE9/1234 is not a track type (AUDIO, CDG, MODE1/2048, MODE1/2352, "
        "MODE2/2048, MODE2/2324, MODE2/2336, MODE2/2352, CDI/2336 or CDI/2352); the track is read as data\n"},
       {},
       k_started},
      {"PSX_LANG naming a path",
       [](const fs::path& d) {
         write_bytes(d / "game.iso", disc_with_main_exe());
         write_text(d / "game.toml", game_toml("SLUS-12345", {"game.iso"}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string()};
       },
       0,
       {"psxtrelvik: ignoring PSX_LANG='../../etc/passwd' (not a language name (up to 35 letters, digits, \"-\" "
        "and \"_\"))\n"},
       {},
       k_started,
       0,
       {"PSX_LANG=../../etc/passwd"}},
      {"headless with a disc that cannot be used",
       [&](const fs::path&) {
         return std::vector<std::string>{"--headless", "--disc", missing_disc};
       },
       0,
       {"Disc Image Not Found: ",
        "psxtrelvik: the CD-ROM drive is empty: the disc image given with --disc could not be "
        "opened (see above)\n"},
       {},
       "the CD-ROM drive is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Written before the snapshot, so the BIOS image counts as an input and must come through the
    // run unchanged as well.
    write_bytes(dir / "bios" / "openbios.bin", openbios_image());
    const std::vector<std::string> args = c.make(dir.path());
    // Taken after `make` and before the run: earlier it would miss the case's files, and later it
    // could already contain changes made by the program.
    const std::map<std::string, std::string> before = snapshot(dir.path());
    std::vector<std::string> env = c.env;
    // APPIMAGE is the variable in which an AppImage finds its own path. Here it points into the
    // case's directory, so files "beside the program" are the ones made there and not those beside
    // the built binary.
    env.push_back("APPIMAGE=" + (dir / "psxtrelvik").string());
    const ProgramRun r = run_program(dir.path(), env, args, c.until, SIGINT, c.mem_limit);
    // This is checked for rows without an `until` text too, so the runner has to report true when
    // there was nothing to wait for.
    EXPECT_TRUE(r.saw) << r.output;
    EXPECT_EQ(r.status, c.status) << r.output.substr(0, 20000);
    for (const std::string& s : c.has)
      EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n--- got:\n"
                                                     << r.output.substr(0, 20000);
    for (const std::string& s : c.lacks)
      EXPECT_EQ(r.output.find(s), std::string::npos) << s.substr(0, 80);
    // Every input file is still there with its bytes; a settings file set aside keeps them
    // under its new name. Files the run writes itself (reports, traces) are not inputs.
    std::map<std::string, std::string> after = snapshot(dir.path());
    // For the broken settings file the snapshot before the run has settings.toml and
    // settings.toml.bad, and the one after has .bad and .bad.1. Copying the .bad.1 bytes back
    // under the old name lets the loop below compare it like the other inputs.
    if (after.count("settings.toml.bad.1")) after["settings.toml"] = after["settings.toml.bad.1"];
    for (const auto& [name, bytes] : before) {
      // This has to be fatal, since after.at would throw for a name that is gone. It ends the
      // whole test, so the rows after this one do not run.
      ASSERT_TRUE(after.count(name)) << name << " is gone";
      // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both files,
      // which may be whole disc images.
      EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
    }
  }
}

// Ctrl+C, kill and a closed terminal (SIGHUP) during a headless run: the ordered shut-down runs
// and the process exits through the normal exit with status 0, so the game options are saved by
// the exit hook. The option sits on the exception vector, which the BIOS writes when it sets the
// machine up, so its value in guest RAM has changed from the zero it starts at.
TEST(StopSignal, HeadlessRunShutsDownInOrderAndSavesTheGameOptions) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    write_bytes(dir / "bios" / "openbios.bin", openbios_image());
    write_bytes(dir / "game.iso", disc_with_main_exe());
    write_text(dir / "game.toml", game_toml("SLUS-12345", {"game.iso"}));
    write_text(dir / "game_options.toml",
               "[[option]]\nname = \"vector\"\naddr = \"0x80000080\"\nsize = 2\n");
    // The options file is named after the game's ID from game.toml and is expected beside it.
    const fs::path options = dir / "SLUS-12345.options";
    const ProgramRun r = run_program(dir.path(), {"APPIMAGE=" + (dir / "psxtrelvik").string()},
                                  {"--headless", "--game", (dir / "game.toml").string()},
                                  "psxtrelvik: text image guard", sig);
    // If the line never showed, the signal did not arrive at the intended point of the run and the
    // checks below would say nothing about the shut-down, so the test stops here.
    ASSERT_TRUE(r.saw) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("psxtrelvik: stop requested (signal " + std::to_string(sig) +
                            "); shutting down\n"),
              std::string::npos)
        << r.output;
    ASSERT_TRUE(fs::exists(options)) << r.output;
    const std::string saved = read_text(options);
    EXPECT_NE(saved.find("format_version=1\nvector="), std::string::npos) << saved;
    // The newline belongs to the search, so a bare 0 is refused while a longer value that merely
    // starts with 0 is not. A zero would mean that the value was saved before the BIOS had written
    // the vector, or was not read from guest RAM.
    EXPECT_EQ(saved.find("vector=0\n"), std::string::npos) << saved;
  }
}

// A disc whose boot chain is broken: the BIOS keeps its message screen up with the reason, and
// the front end prints one line naming it. The run, stopped with SIGINT, ends in order and the
// disc is as it was.
struct BrokenChain {
  // This becomes the last part of the test's name, so GoogleTest needs it to be unique in the
  // table and made of letters, digits and underscores.
  const char* name;
  disc_fixtures::BrokenBoot how;
  // The exact words the program prints between the fixed start of its line and the newline.
  const char* reason;
};

// GoogleTest finds this function through the type's namespace, so it must stay in the same one as
// BrokenChain. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const BrokenChain& c, std::ostream* os) { *os << c.name; }

class BadBootChain : public ::testing::TestWithParam<BrokenChain> {};

TEST_P(BadBootChain, TheFrontEndNamesWhyTheDiscDoesNotBoot) {
  const BrokenChain& c = GetParam();
  TempDir dir;
  write_bytes(dir / "bios" / "openbios.bin", openbios_image());
  write_bytes(dir / "game.iso", disc_fixtures::broken_boot_disc(c.how));
  write_text(dir / "game.toml", game_toml("SLUS-12345", {"game.iso"}));
  const std::map<std::string, std::string> before = snapshot(dir.path());
  // The whole line, newline included, is both the text to wait for and the expected message. A run
  // that gives another reason is therefore never seen as ready and fails at the `saw` check.
  const std::string line = std::string("psxtrelvik: the BIOS cannot boot the disc: ") + c.reason + "\n";
  const ProgramRun r = run_program(dir.path(), {"APPIMAGE=" + (dir / "psxtrelvik").string()},
                                   {"--headless", "--game", (dir / "game.toml").string()}, line,
                                   SIGINT, rlim_t(1536) << 20);
  ASSERT_TRUE(r.saw) << r.output.substr(0, 20000);
  EXPECT_EQ(r.status, 0) << r.output.substr(0, 20000);
  // Counts the fixed part of the line whatever reason follows it, so a repeat of the message or a
  // second one with another reason fails the test.
  size_t lines = 0;
  for (size_t at = r.output.find("the BIOS cannot boot the disc"); at != std::string::npos;
       at = r.output.find("the BIOS cannot boot the disc", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << r.output.substr(0, 20000);
  EXPECT_TRUE(kept(before, dir.path())) << "the disc or the configuration changed";
}

using disc_fixtures::BrokenBoot;
// The rows are independent. Two of them, BootNamesATextFile and BadExeMagic, damage the disc
// differently but share a reason, because in both the boot file does not begin with the magic.
const BrokenChain k_broken_chains[] = {
    {"BootFileClaims4GiB", BrokenBoot::FileClaims4GiB,
     "the boot file is larger than a PS-X EXE can be (2 MB of RAM and its header)"},
    {"BootFilePastDiscEnd", BrokenBoot::FilePastDiscEnd, "the boot file's sectors lie past the end of the disc"},
    {"SystemCnfNamesItself", BrokenBoot::CnfNamesItself, "the BOOT line names SYSTEM.CNF itself"},
    {"NoBootLine", BrokenBoot::CnfWithoutBootLine, "SYSTEM.CNF has no BOOT line, and the disc has no PSX.EXE"},
    {"BootFileMissing", BrokenBoot::FileMissing, "the file the BOOT line names is not on the disc"},
    {"ParentStepInPath", BrokenBoot::ParentStep, "the BOOT line's path leaves the disc's directories (\"..\")"},
    {"LineOf1900Characters", BrokenBoot::LongLine,
     "a line of SYSTEM.CNF is longer than the BIOS reads, so its boot file cannot be known"},
    {"BinarySystemCnf", BrokenBoot::BinaryCnf, "SYSTEM.CNF is not text and names no boot file"},
    {"BootNamesATextFile", BrokenBoot::BootsATextFile,
     "the boot file is not a PS-X EXE (it does not begin with \"PS-X EXE\")"},
    {"BadExeMagic", BrokenBoot::BadMagic, "the boot file is not a PS-X EXE (it does not begin with \"PS-X EXE\")"},
    {"TextSizePastTheFile", BrokenBoot::TextSizeTooLarge,
     "the EXE header's text size runs past the end of the boot file"},
    {"TextOutsideRam", BrokenBoot::TextOutsideRam, "the EXE header puts the program's text outside user RAM"},
    {"EntryAtZero", BrokenBoot::EntryAtZero, "the EXE header's entry address is not a word in user RAM"},
    {"DirectoryLoop", BrokenBoot::DirectoryLoop, "a directory of the disc names itself or a directory above it"},
    {"RootPastDiscEnd", BrokenBoot::RootPastDiscEnd,
     "a directory of the disc lies past the end of the disc (its directory records are damaged)"},
};

// The last argument names the tests after the rows instead of by index, as in
// BadInput/BadBootChain.TheFrontEndNamesWhyTheDiscDoesNotBoot/NoBootLine, so inserting a row does
// not rename the others.
INSTANTIATE_TEST_SUITE_P(BadInput, BadBootChain, ::testing::ValuesIn(k_broken_chains),
                         [](const ::testing::TestParamInfo<BrokenChain>& i) { return std::string(i.param.name); });

namespace {

bool holds_a_fifo(const fs::path& p) {
  struct stat st;
  // lstat looks at the entry itself without opening it, so it cannot block on the FIFO, and a link
  // to a FIFO put in its place would not pass.
  return lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

std::vector<uint8_t> blank_card() {
  std::vector<uint8_t> card(MEMCARD_BYTES);
  memcard_format(card.data());
  return card;
}

// Names of the files in `dir` that end in ".tmp".
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> found;
  // Looks at this one folder and not below it. The card tests use it to check that no unfinished
  // temporary file stays behind after a save or a refused save.
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".tmp") found.push_back(e.path().filename().string());
  return found;
}

bool holds(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

unsigned mode_of(const fs::path& p) {
  struct stat st;
  // stat follows links, and a failure gives 0, which equals neither of the modes the card tests
  // expect (0640 and 0444).
  return stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

}  // namespace

// A FIFO where the program expects a file is refused at once with what stands there, the
// program neither waits on it nor replaces it, and the FIFO stays.
TEST(BadInput, AFifoForAFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    const char* fifo;  // made in the case's directory
    std::function<std::vector<std::string>(const fs::path&)> args;
    int status;
    std::string line;
    const char* until = "";
  };
  const std::string missing_disc = "/no/such/dir/disc.cue";
  const std::vector<Case> cases = {
      {"disc image", "game.iso",
       [&](const fs::path& d) {
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(), "--disc",
                                         (d / "game.iso").string()};
       },
       1, "The disc image \"game.iso\" is a FIFO, not a file; a disc image must be a regular file."},
      {"memory card", "cards/card1.mcd",
       [&](const fs::path& d) {
         return std::vector<std::string>{"--headless", "--game", PSX_DEMO_GAME_TOML_BUILD, "--memcard-dir",
                                         (d / "cards").string()};
       },
       0, "card1.mcd is a FIFO: the card is left out and nothing is written there\n",
       "card1.mcd is a FIFO: the card is left out"},
      {"settings.toml", "settings.toml",
       [&](const fs::path& d) {
         write_text(d / "game.toml", game_toml("SLUS-12345", {}));
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string(), "--disc",
                                         missing_disc};
       },
       1, "(it is a FIFO); using the defaults this run and leaving the file as it is\n"},
      {"game.toml", "game.toml",
       [&](const fs::path& d) {
         // This row must not write game.toml as the others do: the FIFO already stands at that
         // path, and opening it to write would wait for a reader.
         return std::vector<std::string>{"--headless", "--game", (d / "game.toml").string()};
       },
       1, "is a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_bytes(dir / "bios" / "openbios.bin", openbios_image());
    const fs::path fifo = dir / c.fifo;
    // The memory card's FIFO lies in a subfolder, "cards", which must exist before mkfifo; for the
    // other rows the parent is the case's directory itself.
    fs::create_directories(fifo.parent_path());
    // The owner may read and write the FIFO, so a refusal comes from what it is and not from its
    // permissions.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::vector<std::string> args = c.args(dir.path());
    const std::map<std::string, std::string> before = snapshot(dir.path());
    const ProgramRun r =
        run_program(dir.path(), {"APPIMAGE=" + (dir / "psxtrelvik").string()}, args, c.until, SIGINT);
    EXPECT_TRUE(r.saw) << r.output.substr(0, 20000);
    EXPECT_EQ(r.status, c.status) << r.output.substr(0, 20000);
    EXPECT_NE(r.output.find(c.line), std::string::npos) << c.line << "\n--- got:\n" << r.output.substr(0, 20000);
    // The snapshot leaves the FIFO out, so `kept` cannot tell whether it is still there; this
    // check covers it.
    EXPECT_TRUE(holds_a_fifo(fifo)) << "the FIFO was replaced";
    EXPECT_TRUE(kept(before, dir.path()));
  }
}

// Card 1 is a link into another folder: the game's saves land in the link's target, which keeps
// its mode, and the link stays a link.
TEST(BadInput, ACardBehindALinkIsSavedIntoItsTarget) {
  TempDir dir;
  fs::create_directories(dir / "store");
  fs::create_directories(dir / "cards");
  const fs::path target = dir / "store" / "mine.mcd";
  write_bytes(target, blank_card());
  // An explicit chmod is not affected by the umask. The check after the run would show a save that
  // put a new file with other permissions in the target's place.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // A relative link is resolved from the folder it lies in, so this leads from "cards" up and into
  // "store", whatever the program's working directory is.
  fs::create_symlink("../store/mine.mcd", dir / "cards" / "card1.mcd");
  bool saved = false;
  const ProgramRun r = run_program_then(
      dir.path(), {}, {"--headless", "--game", PSX_DEMO_GAME_TOML_BUILD, "--memcard-dir", (dir / "cards").string()},
      k_started, [&](pid_t pid) {
        // The demo counts its boots on card 1 once it runs (up to five minutes on a busy machine).
        for (int i = 0; i < 3000 && !saved && kill(pid, 0) == 0; ++i) {
          // Reads the target directly and not through the link, so a save that replaced the link
          // with a file of its own would not count.
          saved = holds(disc_fixtures::read_bytes(target), "PSXTDEMO");
          if (!saved) usleep(100 * 1000);
        }
        // Sent whether or not the save was seen, so the run ends either way and the checks below
        // can report what happened.
        kill(pid, SIGINT);
      });
  EXPECT_TRUE(saved) << "no save reached the link's target\n" << r.output.substr(0, 20000);
  EXPECT_EQ(r.status, 0) << r.output.substr(0, 20000);
  EXPECT_EQ(r.output.find("was not saved"), std::string::npos) << r.output.substr(0, 20000);
  // Renaming a finished temporary file onto the link's own path would turn it into a regular file,
  // so the link and the path it holds are both checked.
  EXPECT_TRUE(fs::is_symlink(dir / "cards" / "card1.mcd"));
  EXPECT_EQ(fs::read_symlink(dir / "cards" / "card1.mcd"), fs::path("../store/mine.mcd"));
  EXPECT_EQ(disc_fixtures::read_bytes(target).size(), size_t(MEMCARD_BYTES));
  EXPECT_EQ(mode_of(target), 0640u);
  // Both folders are searched, since a temporary file could be made beside the target or beside
  // the link.
  EXPECT_TRUE(temp_files(dir / "store").empty());
  EXPECT_TRUE(temp_files(dir / "cards").empty());
}

// A card file without write permission: the line says so, the game sees a write-protected card,
// and the file keeps its bytes and its mode through the run and its shut-down.
TEST(BadInput, AReadOnlyCardIsLeftAsItIs) {
  TempDir dir;
  fs::create_directories(dir / "cards");
  const fs::path card = dir / "cards" / "card1.mcd";
  const std::vector<uint8_t> blank = blank_card();
  write_bytes(card, blank);
  // The permission is taken away after the blank card is written, because the test's own write
  // needs it.
  ASSERT_EQ(chmod(card.c_str(), 0444), 0);
  const ProgramRun r = run_program_then(
      dir.path(), {}, {"--headless", "--game", PSX_DEMO_GAME_TOML_BUILD, "--memcard-dir", (dir / "cards").string()},
      "card1.mcd is read-only", [&](pid_t pid) {
        // The demo boots and tries to save its boot count meanwhile. Nothing outside shows that
        // refused write, so this is a pause, not a wait: a slower machine only checks less, the
        // card's bytes must be unchanged either way.
        usleep(5000 * 1000);
        kill(pid, SIGINT);
      });
  EXPECT_EQ(r.status, 0) << r.output.substr(0, 20000);
  EXPECT_NE(r.output.find("card1.mcd is read-only: the game sees a write-protected card and nothing is "
                          "saved to it\n"),
            std::string::npos)
      << r.output.substr(0, 20000);
  // Compared after the program has ended, so a write made during the shut-down would show as well
  // as one made while the game ran.
  EXPECT_TRUE(disc_fixtures::read_bytes(card) == blank) << "the read-only card was written";
  EXPECT_EQ(mode_of(card), 0444u);
  EXPECT_TRUE(temp_files(dir / "cards").empty());
}
