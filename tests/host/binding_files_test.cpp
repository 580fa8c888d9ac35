// The binding files the launcher writes, as the game window reads them: keybinds.ini, input.ini
// and config.ini. Each line that is not used is told (the first of them and how many, one line
// per file), and a binding file that is no regular file is neither waited on nor replaced.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/psx_keybinds.h"
#include "disc_fixtures.h"

using disc_fixtures::TempDir;
using disc_fixtures::write_text;

namespace fs = std::filesystem;

namespace {

// Runs the launcher's three binding files through their readers and checks the exact text on
// stderr and what is left on disk. Each test walks a table of cases. A case gets a fresh TempDir,
// file_of names the file that goes with its Reader, and read_binding_file calls the matching
// loader and returns what it told. The loaders keep their bindings outside the test, where
// psx_keybinds_get_button reads them back, so the keys are reset before each read.
enum class Reader { Keybinds, InputIni, ConfigIni };

const char* file_of(Reader r) {
  switch (r) {
    case Reader::Keybinds: return "keybinds.ini";
    case Reader::InputIni: return "input.ini";
    case Reader::ConfigIni: return "config.ini";
  }
  return "";
}

// Reads the file `r` stands for from `dir` the way the game window does; -> what went to stderr.
std::string read_binding_file(Reader r, const TempDir& dir) {
  // Players count from 1, so the upper bound is included. The reset keeps bindings from an earlier
  // case out of this one, and it comes before the capture so that nothing it prints counts as the
  // reader's output.
  for (int p = 1; p <= PSX_KEYBINDS_PLAYERS; ++p) psx_keybinds_reset_player(p);
  // GoogleTest allows one capture per stream at a time, so both must be fetched again before the
  // next call. Stdout is fetched only to end its capture.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  switch (r) {
    // The loaders take different arguments: this one a directory ending in a slash, the next a
    // plain directory, the last the path of the file itself.
    case Reader::Keybinds: psx_keybinds_init((dir.path().string() + "/").c_str()); break;
    case Reader::InputIni: controller_map_load_input_ini(dir.path().string()); break;
    case Reader::ConfigIni: host_keymap_load((dir.path() / "config.ini").string().c_str()); break;
  }
  (void)testing::internal::GetCapturedStdout();
  return testing::internal::GetCapturedStderr();
}

TEST(BindingFiles, EachUnusedLineIsToldInOneLinePerFile) {
  struct Case {
    Reader reader;
    std::string text;
    std::string expected;  // after "psxtrelvik: <path>: "; empty: nothing is told
  };
  const Case cases[] = {
      {Reader::Keybinds, "[player1]\ncross = Q\n# note\n; note\n", ""},
      {Reader::Keybinds, "[player1]\ncross = Q\n[other]\nanything at all\n",
       "line 3 \"[other]\" is ignored: it is no section of this file ([player1] to [player5]); 1 more "
       "lines are ignored too\n"},
      {Reader::Keybinds, "before any section\n[player1]\ncross = Q\n",
       "line 1 \"before any section\" is ignored: it is outside the [player1] to [player5] sections\n"},
      // Section names are the launcher's, in lower case.
      {Reader::Keybinds, "[Player1]\ncross = Q\n",
       "line 1 \"[Player1]\" is ignored: section names are in lower case here (write [player1] to "
       "[player5]); 1 more lines are ignored too\n"},
      {Reader::Keybinds, "[player1]\ncross = Q\nbroken line\n",
       "line 3 \"broken line\" is ignored: it is not \"input = key\"\n"},
      {Reader::Keybinds, "[player2]\nnokey = Q\r\njump = W\r\nup = Up\r\n",
       "line 2 \"nokey = Q\" is ignored: it names no pad input; 1 more lines are ignored too\n"},
      {Reader::Keybinds, "[player1]\ncross = Q, NoSuchKey\n", "line 2 \"cross = Q, NoSuchKey\" is ignored: it names no key\n"},
      {Reader::Keybinds, "[player1]\n\x1b[2J\x07 = Q\n",
       "line 2 \"?[2J? = Q\" is ignored: it names no pad input\n"},
      {Reader::Keybinds, "[player1]\n" + std::string(200, 'x') + "\n",
       "line 2 \"" + std::string(60, 'x') + "...\" is ignored: it is not \"input = key\"\n"},
      {Reader::InputIni, "[controller]\nenabled = on\n[mapping]\ncross = a\n[mapping.abcd]\nname = Pad\n", ""},
      {Reader::InputIni, "[mapping]\nno equals sign\n", "line 2 \"no equals sign\" is ignored: it is not \"key = value\"\n"},
      {Reader::InputIni, "[controller]\nenabled = maybe\n",
       "line 2 \"enabled = maybe\" is ignored: enabled is neither true nor false\n"},
      {Reader::InputIni, "[mapping]\njump = a\n", "line 2 \"jump = a\" is ignored: it names no pad input\n"},
      {Reader::InputIni, "; note\nstray text\n[tools]\nturbo = 1\n",
       "line 2 \"stray text\" is ignored: it is outside any section\n"},
      {Reader::InputIni, "[mapping]\ncross = a, nosuchbutton\n[mapping.ab]\ncircle = zz\n",
       "line 2 \"cross = a, nosuchbutton\" is ignored: a name in it is no gamepad button or axis; 1 more lines "
       "are ignored too\n"},
      {Reader::ConfigIni, "[Other]\nno equals\n[KeyMap]\nTurbo = F1\nOtherSystemAction = F2\n", ""},
      {Reader::ConfigIni, "[KeyMap]\nno equals\n", "line 2 \"no equals\" is ignored: it is not \"Action = Key\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(file_of(c.reader)) + ": " + c.text);
    TempDir dir;
    const fs::path path = dir.path() / file_of(c.reader);
    write_text(path, c.text);
    // For a keybinds case this writes the same text to the same path again. The other readers get
    // a valid keybinds.ini beside the file under test.
    write_text(dir.path() / "keybinds.ini", c.reader == Reader::Keybinds ? c.text : "[player1]\ncross = Q\n");
    const std::string err = read_binding_file(c.reader, dir);
    // The whole output is compared, so a surplus line fails as surely as a wrong word, and a case
    // with no expected text demands silence.
    EXPECT_EQ(err, c.expected.empty() ? std::string() : "psxtrelvik: " + path.string() + ": " + c.expected);
    const std::vector<uint8_t> after = disc_fixtures::read_bytes(path);
    EXPECT_EQ(std::string(after.begin(), after.end()), c.text) << "the file is the launcher's and stays as it is";
  }
  // The keymap outlives the test, so the last load names no file instead of the config.ini of a
  // directory already removed.
  host_keymap_load(nullptr);
}

// A keybinds.ini that holds no bindings at all (random bytes, NUL bytes, 200,000 lines of
// nonsense) is told in its one line beside "Loaded", and the default keys hold.
TEST(BindingFiles, AKeybindsFileOfNoBindingsIsTold) {
  std::string random(64 * 1024, '\0');
  // A fixed seed gives the same bytes on every run. It must not be zero, because xorshift never
  // leaves zero.
  uint32_t x = 0x9E3779B9u;
  for (char& c : random) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  std::string nonsense;
  for (int i = 0; i < 200000; ++i) nonsense += "qwerty uiop " + std::to_string(i) + "\n";
  const struct {
    const char* what;
    std::string text;
    // Only the start is compared, since which line of the random bytes is told first is not
    // spelled out here. The NUL text has no newline and so is one line, and 200000 nonsense lines
    // less the one quoted leave 199999.
    std::string told;  // the start of the line, after "psxtrelvik: <path>: "
  } cases[] = {
      {"random bytes", random, "line "},
      {"NUL bytes", std::string(4096, '\0'),
       "line 1 \"" + std::string(60, '?') + "...\" is ignored: it is outside the [player1] to [player5] "
       "sections\n"},
      {"200,000 lines of nonsense", nonsense,
       "line 1 \"qwerty uiop 0\" is ignored: it is outside the [player1] to [player5] sections; 199999 "
       "more lines are ignored too\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path path = dir.path() / "keybinds.ini";
    write_text(path, c.text);
    const std::string err = read_binding_file(Reader::Keybinds, dir);
    const std::string head = "psxtrelvik: " + path.string() + ": " + c.told;
    EXPECT_EQ(err.substr(0, head.size()), head) << err.substr(0, 400);
    // The prefix check above would miss further lines, so the newlines are counted too.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line";
    EXPECT_NE(err.find(" is ignored: "), std::string::npos);
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27) << "the default keys";
    const std::vector<uint8_t> after = disc_fixtures::read_bytes(path);
    // A plain comparison keeps a failure from printing megabytes of nonsense or raw bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(std::string(after.begin(), after.end()) == c.text) << "the file stays as it is";
  }
}

TEST(BindingFiles, WhatIsNoFileIsNeitherWaitedOnNorReplaced) {
  struct Case {
    Reader reader;
    const char* uses;
  };
  const Case cases[] = {
      {Reader::Keybinds, "the default keys are used"},
      {Reader::InputIni, "the default gamepad mapping is used"},
      {Reader::ConfigIni, "the default hotkeys are used"},
  };
  for (const Case& c : cases) {
    for (const bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(file_of(c.reader)) + (fifo ? " as a FIFO" : " as a directory"));
      TempDir dir;
      const fs::path path = dir.path() / file_of(c.reader);
      // If the FIFO cannot be made the test stops here, as the reader would otherwise meet a
      // missing file and prove nothing.
      if (fifo)
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      else
        fs::create_directory(path);
      // For the keybinds reader this path is the FIFO or directory itself, and opening a FIFO for
      // writing would wait for a reader.
      if (c.reader != Reader::Keybinds) write_text(dir.path() / "keybinds.ini", "[player1]\ncross = Q\n");
      // A FIFO with no writer would hold an ordinary open for ever; this returns at once.
      const std::string err = read_binding_file(c.reader, dir);
      EXPECT_EQ(err, "psxtrelvik: " + path.string() + " is " + (fifo ? "a FIFO" : "a directory") +
                         " and is not read; " + c.uses + "\n");
      // Asks about the entry itself without opening it or following a link, so a FIFO cannot block
      // the check and a replacement by a regular file shows.
      const fs::file_status st = fs::symlink_status(path);
      EXPECT_EQ(st.type(), fifo ? fs::file_type::fifo : fs::file_type::directory) << "left as it is";
      if (c.reader == Reader::Keybinds) {
        EXPECT_EQ(psx_keybinds_get_button(1, 4), 27) << "the default keys";
      }
    }
  }
  host_keymap_load(nullptr);
}

}  // namespace
