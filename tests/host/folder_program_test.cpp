// A player's folder stays its own, with the real program. On the virtual X display PLAY is
// pressed in the launcher of a fresh copy of the program folder and the demo counts its boot on
// card 1; a copy of that folder then plays on its own card while the first folder's card stays
// as it was, and the first folder moved elsewhere still verifies its disc (PLAY starts the game
// only on a verified disc) and plays on the card it took along. Headless, a cards' folder named in
// settings.toml is taken from the program's folder whatever folder the program is started in,
// and one that names a file is refused with a line.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "display_required.h"
#include "host_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;
namespace fs = std::filesystem;

namespace {

const char* const kStarted = "psxtrelvik runtime: executing from PC=0xBFC00000";
// PLAY from the keyboard, as a player presses it.
const char* const kPressPlay = "LNG_SCRIPT=key:Backspace;key:Space";

// What lies in some folders (not below them): each name, and for a file its last write.
using Listing = std::map<fs::path, fs::file_time_type>;
Listing listing(const std::vector<fs::path>& folders) {
  Listing l;
  for (const fs::path& f : folders) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(f, ec))
      l[e.path()] = e.is_regular_file(ec) ? e.last_write_time(ec) : fs::file_time_type();
  }
  return l;
}

// Waits until card 1 counts more than `before` boots: every replacement of a file in the card's
// folder is looked at. False as soon as one of the `wrong` folders differs from `was` (the run
// wrote or made something there, also before this wait began), or when the card's folder
// cannot be watched or nothing happens for five minutes (a hang guard only).
bool wait_for_boot_count_above(const fs::path& card, long before, const std::vector<fs::path>& wrong,
                               const Listing& was) {
  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) return false;
  const int mine = inotify_add_watch(fd, card.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  for (const fs::path& w : wrong) inotify_add_watch(fd, w.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  bool above = false;
  alignas(inotify_event) char buf[4096];
  while (mine >= 0 && !(above = demo_boot_count(card) > before) && listing(wrong) == was) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 300000) <= 0) break;
    if (read(fd, buf, sizeof buf) <= 0) break;
  }
  close(fd);
  return above;
}

// Runs `program` from `cwd` until its game has counted one boot more on `card` than before
// (or has written into a `wrong` folder), then stops it as Ctrl+C does.
ProgramRun play_one_boot(const fs::path& program, const fs::path& cwd, const std::vector<std::string>& env,
                         const std::vector<std::string>& args, const fs::path& card,
                         const std::vector<fs::path>& wrong, bool* counted) {
  const long before = demo_boot_count(card);
  const Listing was = listing(wrong);
  *counted = false;
  return run_program_at_then(program, cwd, env, args, kStarted, [&](pid_t pid) {
    *counted = wait_for_boot_count_above(card, before < 0 ? 0 : before, wrong, was);
    kill(pid, SIGINT);
  });
}

std::vector<uint8_t> bytes_of(const fs::path& p) { return disc_fixtures::read_bytes(p); }

}  // namespace

TEST(FolderProgram, ACopiedFolderPlaysOnItsOwnCardAndAMovedOneStillPlays) {
  REQUIRE_DISPLAY("the program folder tests");
  TempDir top;
  const fs::path a = top / "first";
  copy_program_folder(a);
  const std::vector<std::string> env = {kPressPlay, "SDL_AUDIO_DRIVER=dummy"};

  bool counted = false;
  ProgramRun r = play_one_boot(a / "psxtrelvik", top.path(), env, {}, a / "card1.mcd", {}, &counted);
  ASSERT_TRUE(r.saw) << r.output;
  ASSERT_TRUE(counted) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(demo_boot_count(a / "card1.mcd"), 1);

  // The copy: its own card counts on, the first folder's stays byte for byte.
  const fs::path b = top / "copy";
  fs::copy(a, b, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::vector<uint8_t> first_card = bytes_of(a / "card1.mcd");
  r = play_one_boot(b / "psxtrelvik", top.path(), env, {}, b / "card1.mcd", {a}, &counted);
  ASSERT_TRUE(r.saw) << r.output;
  EXPECT_TRUE(counted) << r.output;
  EXPECT_EQ(demo_boot_count(b / "card1.mcd"), 2);
  EXPECT_EQ(bytes_of(a / "card1.mcd"), first_card) << "the copy wrote the first folder's card";
  EXPECT_EQ(r.output.find((a / "").string()), std::string::npos) << "the copy used the first folder:\n" << r.output;

  // The first folder moved elsewhere and started from another folder: its disc is verified
  // (PLAY starts the game only then), its own card counts on, and nothing is made at its old
  // place.
  fs::create_directories(top / "moved");
  const fs::path c = top / "moved" / "here";
  fs::rename(a, c);
  r = play_one_boot(c / "psxtrelvik", top / "moved", env, {}, c / "card1.mcd", {top.path()}, &counted);
  ASSERT_TRUE(r.saw) << r.output;
  EXPECT_TRUE(counted) << r.output;
  EXPECT_EQ(demo_boot_count(c / "card1.mcd"), 2);
  EXPECT_EQ(demo_boot_count(b / "card1.mcd"), 2) << "the moved folder played on the copy's card";
  EXPECT_FALSE(fs::exists(a)) << "the moved folder was made again at its old place";
}

TEST(FolderProgram, ACardsFolderInTheSettingsIsTheProgramsFolders) {
  struct Case {
    const char* what;
    const char* dir;       // [memcard] dir
    const char* card_in;   // where card 1 goes, inside the program's folder
    const char* line;      // a line the program says; empty: none about the folder
  };
  const Case cases[] = {
      {"a relative folder", "saves", "saves", ""},
      {"a file where a folder is wanted", "game.toml", ".", " is not a folder; the cards and saves stay in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    const fs::path bin = top / "bin", started_in = top / "elsewhere";
    copy_program_folder(bin);
    fs::create_directories(started_in);
    write_text(bin / "settings.toml", std::string("[memcard]\ndir = \"") + c.dir + "\"\n");
    bool counted = false;
    const ProgramRun r = play_one_boot(bin / "psxtrelvik", started_in, {}, {"--headless"},
                                       (bin / c.card_in / "card1.mcd").lexically_normal(), {started_in}, &counted);
    ASSERT_TRUE(r.saw) << r.output;
    EXPECT_TRUE(counted) << r.output;
    for (const char* made : {c.dir, "card1.mcd", "card2.mcd"})
      EXPECT_FALSE(fs::exists(started_in / made)) << made << " made where the program was started";
    if (c.line[0])
      EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    else
      EXPECT_EQ(r.output.find("is not a folder"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_regular_file(bin / "game.toml")) << "game.toml itself stays";
  }
}
