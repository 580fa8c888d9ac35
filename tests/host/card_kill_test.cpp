// Saves survive SIGKILL: the real program runs the demo headless on one card folder again and
// again and is killed with SIGKILL, half of the times the moment a card write begins (its
// temporary file is created), the other half after a delay. The demo counts its boots
// on card 1, so every boot writes the card. After every kill card1.mcd must be a whole
// 131,072-byte formatted image whose boot count is the one before the run or one more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;
namespace fs = std::filesystem;

namespace {

constexpr size_t kCardBytes = 131072;

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint64_t now_ms(void) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// The program writes card 1 through "card1.mcd.<its pid>.tmp", renamed over the card.
bool card_write_under_way(const fs::path& dir, pid_t pid) {
  return fs::exists(dir / ("card1.mcd." + std::to_string((long)pid) + ".tmp"));
}

struct Kill {
  bool mid_write = false;  // the program died between creating its temporary file and the rename
};

// Waits until `name` is created in the folder watched by `fd` (inotify); false after 20 s.
bool wait_for_creation(int fd, const std::string& name) {
  const uint64_t start = now_ms();
  alignas(inotify_event) char buf[4096];
  while (now_ms() - start < 20000) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    for (ssize_t at = 0; n > 0 && at < n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->len > 0 && name == e->name) return true;
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  return false;
}

// Polls card 1 until its count passes `count`; false after 60 s.
bool wait_for_count_above(const fs::path& cards, long count) {
  const uint64_t start = now_ms();
  while (now_ms() - start < 60000) {
    if (demo_boot_count(read_all(cards / "card1.mcd")) > count) return true;
    usleep(20 * 1000);
  }
  return false;
}

// Starts `program` (a copy of the program folder) on `cards` and kills it: the moment its card
// write creates the temporary file when `at_write`, else after `delay_ms`, or (when `past` is
// not negative) once card 1's count has passed `past`.
Kill run_and_kill(const fs::path& program, const fs::path& cwd, const fs::path& cards,
                  bool at_write, unsigned delay_ms, long past = -1) {
  Kill k;
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  if (watch >= 0) inotify_add_watch(watch, cards.c_str(), IN_CREATE);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    unsetenv("PSX_HEADLESS");
    unsetenv("PSX_NO_LAUNCHER");
    const std::string dir = cards.string();
    execl(program.c_str(), program.c_str(), "--headless", "--game", PSX_DEMO_GAME_TOML_BUILD,
          "--memcard-dir", dir.c_str(), (char*)nullptr);
    _exit(127);
  }
  if (past >= 0) {
    EXPECT_TRUE(wait_for_count_above(cards, past)) << "no boot counted within 60 s";
  } else if (at_write) {
    const bool seen = wait_for_creation(watch, "card1.mcd." + std::to_string((long)pid) + ".tmp");
    EXPECT_TRUE(seen) << "no card write within 20 s";
  } else {
    usleep(delay_ms * 1000);
  }
  kill(pid, SIGKILL);
  if (watch >= 0) close(watch);
  int st = 0;
  waitpid(pid, &st, 0);
  k.mid_write = card_write_under_way(cards, pid);  // left behind: the kill cut a write short
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the program ended before the kill";
  return k;
}

}  // namespace

TEST(CardKill, CardFileIsAlwaysTheOldOrTheNewWholeImage) {
  TempDir cwd;
  const fs::path cards = cwd / "cards";
  fs::create_directories(cards);
  const fs::path card1 = cards / "card1.mcd";
  const fs::path program = copy_program_folder(cwd / "bin");

  long count = 0;  // no card file yet: no boot counted
  int mid_writes = 0, advanced = 0;
  const int runs = 16;
  for (int i = 0; i < runs; ++i) {
    const bool at_write = i % 2 == 0;
    const unsigned delay = 40 + unsigned(i) * 45;  // 85 .. 715 ms after the start
    SCOPED_TRACE("run " + std::to_string(i) + (at_write ? " killed at a card write" : " killed after a delay"));
    const Kill k = run_and_kill(program, cwd.path(), cards, at_write, delay);
    mid_writes += k.mid_write;
    if (!fs::exists(card1)) {
      ASSERT_EQ(count, 0) << "the card file vanished";
      continue;
    }
    const std::vector<uint8_t> card = read_all(card1);
    ASSERT_EQ(card.size(), kCardBytes) << "a torn card file";
    const long now = demo_boot_count(card);
    ASSERT_GE(now, 0) << "not a formatted card";
    ASSERT_TRUE(now == count || now == count + 1) << "count " << now << " after " << count;
    advanced += now == count + 1;
    count = now;
  }
  EXPECT_GE(mid_writes, runs / 4) << "kills that hit a card write";
  // However loaded the machine, one more boot killed only after its save landed shows that the
  // card still counts boots after all those kills.
  if (!advanced) {
    run_and_kill(program, cwd.path(), cards, false, 0, count);
    ASSERT_EQ(read_all(card1).size(), kCardBytes);
    EXPECT_EQ(demo_boot_count(read_all(card1)), count + 1) << "the boot after the kills counted itself";
  }
}
