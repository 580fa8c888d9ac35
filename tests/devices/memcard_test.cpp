// Memory-card images: the blank format, loading and creating card files, sector access,
// write-back through a temporary file, refused files left untouched, and the summary.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "tests/support/child_process.h"
#include "tests/support/ci.h"
#include "tests/support/file_size_limit.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty vector, so an expected content is never matched
// by a missing file.
std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

// The temporary file this process writes card 1 through.
std::string tmp_name(void) {
  // The process id keeps two programs that share a folder from writing through the same temporary
  // file.
  return "card1.mcd." + std::to_string((long)getpid()) + ".tmp";
}

void write_all(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

// While it lives, a write that would take a file past 4 KB fails, as on a full disk.
struct DiskFull : FileSizeLimit {
  // A card is 131072 bytes, so writing one always breaks off partway under this limit. The limit
  // ends with the object's scope.
  DiskFull() : FileSizeLimit(4096) {}
};

std::vector<uint8_t> blank_card() {
  std::vector<uint8_t> img(MEMCARD_BYTES);
  memcard_format(img.data());
  return img;
}

// A process id no process has: a child that has already been reaped.
long dead_pid() {
  const pid_t pid = fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test process.
  if (pid == 0) _exit(0);
  // Until it is reaped, the child remains as a zombie and its id still counts as existing.
  waitpid(pid, nullptr, 0);
  return long(pid);
}

// Follows links, and gives 0 when the file cannot be examined. The mask drops the file type and
// keeps the permission bits.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

class Memcard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs out of each other's folders; a leftover
    // with the same name is removed first.
    dir_ = fs::path(::testing::TempDir()) /
           ("memcard_" + std::to_string((long)getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code these calls do not throw, so a failed clean-up cannot hide the test's own
    // result. Access is restored first because a test may have changed the folder's permissions.
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(Memcard, BlankFormat) {
  std::vector<uint8_t> img(MEMCARD_BYTES);
  memcard_format(img.data());
  EXPECT_EQ(img[0], 0x4D);
  EXPECT_EQ(img[1], 0x43);
  // The last byte of a sector is the XOR of the bytes before it: 0x4D ^ 0x43 = 0x0E, the other
  // header bytes being zero.
  EXPECT_EQ(img[127], 0x0E);
  // The 15 directory entries fill sectors 1 to 15. Each checksum equals the entry's first byte,
  // 0xA0, so the rest of the entry has to cancel out the 0xFF at byte 8.
  for (int k = 1; k <= 15; ++k) {
    EXPECT_EQ(img[k * 128], 0xA0);
    EXPECT_EQ(img[k * 128 + 8], 0xFF);
    EXPECT_EQ(img[k * 128 + 127], 0xA0);
  }
  EXPECT_EQ(img[16 * 128], 0xFF);
  EXPECT_EQ(img[16 * 128 + 127], 0x00);
  EXPECT_EQ(0, memcmp(&img[63 * 128], &img[0], 128)) << "sector 63 copies sector 0";
  EXPECT_EQ(img[0x1200], 0);
  // 0x2000 is sector 64, where the first block of save data begins. The sectors before it hold the
  // card's own bookkeeping.
  EXPECT_EQ(img[0x2000], 0xFF);
  EXPECT_EQ(img[MEMCARD_BYTES - 1], 0xFF);
}

TEST_F(Memcard, EmptyFolderGetsTwoBlankCards) {
  const fs::path sub = dir_ / "a" / "b";
  // Neither level of the folder exists yet, so the start-up has to create both before it can place
  // the cards.
  memcard_init(sub.c_str());
  for (int n = 1; n <= 2; ++n) {
    const fs::path p = sub / ("card" + std::to_string(n) + ".mcd");
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(fs::file_size(p), MEMCARD_BYTES);
    // Files are numbered from 1 and slots from 0, so card1.mcd is slot 0.
    EXPECT_EQ(memcard_is_present((uint32_t)n - 1), 1);
  }
  EXPECT_FALSE(fs::exists(sub / tmp_name()));
}

TEST_F(Memcard, DisabledCardCreatesNoFile) {
  // Each slot has a path and an enable flag. A null path selects the default name in the folder,
  // as the check for card1.mcd shows.
  const MemcardInitConfig cfg{nullptr, 1, nullptr, 0};
  memcard_init_slots(dir_.c_str(), &cfg);
  EXPECT_TRUE(fs::exists(dir_ / "card1.mcd"));
  EXPECT_FALSE(fs::exists(dir_ / "card2.mcd"));
  EXPECT_EQ(memcard_is_present(1), 0);
}

TEST_F(Memcard, ShortFileIsAbsentAndKept) {
  const std::vector<uint8_t> shortfile(MEMCARD_BYTES - 1, 0x5A);
  write_all(dir_ / "card1.mcd", shortfile);
  memcard_init(dir_.c_str());
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), shortfile);
  // The refusal has to last: a later flush must not put a blank image over the short file either.
  memcard_flush_all();
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), shortfile);
}

TEST_F(Memcard, FileThatCannotBeOpenedIsAbsentAndKept) {
  // The path leads through a regular file: it exists as far as it goes but cannot be
  // opened, which must not be taken for a missing card.
  write_all(dir_ / "plain", std::vector<uint8_t>(10, 0x11));
  const std::string inside = (dir_ / "plain" / "card1.mcd").string();
  const MemcardInitConfig cfg{inside.c_str(), 1, nullptr, 0};
  testing::internal::CaptureStderr();
  memcard_init_slots(dir_.c_str(), &cfg);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_NE(err.find("cannot be opened: Not a directory"), std::string::npos) << err;
  EXPECT_EQ(read_all(dir_ / "plain"), std::vector<uint8_t>(10, 0x11));

  // A card its user may not read. Root reads any file, so the load runs as a user the
  // permission stops; the folder lets that user create card 2.
  write_all(dir_ / "card1.mcd", std::vector<uint8_t>(MEMCARD_BYTES, 0x11));
  fs::permissions(dir_ / "card1.mcd", fs::perms::none);
  fs::permissions(dir_, fs::perms::all);
  // The verdict comes back as the return value, 0 or 1. A negative result is kept apart: it means
  // that no unprivileged user was available, which is not a failure of the card code.
  const int rc = test_child::run_unprivileged([&] {
    testing::internal::CaptureStderr();
    memcard_init(dir_.c_str());
    const std::string lines = testing::internal::GetCapturedStderr();
    const bool named = lines.find("card1.mcd") != std::string::npos &&
                       lines.find("Permission denied") != std::string::npos;
    if (memcard_is_present(0) == 0 && named) return 0;
    fprintf(stderr, "unreadable card: present %d, log:\n%s", memcard_is_present(0), lines.c_str());
    return 1;
  });
  if (rc < 0) SKIP_OR_FAIL_IN_CI("no unprivileged user to load the unreadable card as");
  EXPECT_EQ(rc, 0) << "the unreadable card was loaded or not reported (see stderr)";
  // Access is given back before the comparison, since a test not run as root could not read the
  // file otherwise.
  fs::permissions(dir_ / "card1.mcd", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), std::vector<uint8_t>(MEMCARD_BYTES, 0x11));
}

TEST_F(Memcard, SectorAccessAndWriteBack) {
  memcard_init(dir_.c_str());
  uint8_t sec[128], out[128];
  for (int i = 0; i < 128; ++i) sec[i] = (uint8_t)i;
  // A card has 131072 / 128 = 1024 sectors, so 0x3FF is the last one and 1024 the first to be
  // refused. Slots run from 0 to 1, which makes slot 2 invalid as well.
  ASSERT_EQ(memcard_write_sector(1, 0x3FF, sec), 0);
  EXPECT_EQ(memcard_read_sector(1, 0x3FF, out), 0);
  EXPECT_EQ(0, memcmp(sec, out, 128));
  // A fill value that the sector does not begin with, so a refused read that still wrote to the
  // buffer would be noticed.
  memset(out, 0x77, sizeof out);
  EXPECT_EQ(memcard_read_sector(1, 1024, out), -1);
  EXPECT_EQ(out[0], 0x77) << "output untouched";
  EXPECT_EQ(memcard_write_sector(2, 0, sec), -1);
  EXPECT_EQ(memcard_flush(1), 0);
  const std::vector<uint8_t> file = read_all(dir_ / "card2.mcd");
  ASSERT_EQ(file.size(), MEMCARD_BYTES);
  EXPECT_EQ(0, memcmp(&file[0x3FF * 128], sec, 128));
  // Starts as 1 so that the 0 checked below must have come from the call. The null arguments are
  // details not asked for.
  int dirty = 1;
  memcard_debug_info(1, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 0);
}

TEST_F(Memcard, FailedWriteKeepsDirtyAndTheOldFile) {
  memcard_init(dir_.c_str());
  const std::vector<uint8_t> before = read_all(dir_ / "card1.mcd");
  uint8_t sec[128];
  memset(sec, 0xAB, sizeof sec);
  // Changes only the image in memory and marks the card dirty; the file is not touched until a
  // flush.
  ASSERT_EQ(memcard_write_sector(0, 5, sec), 0);
  {
    // Lives only for this block, so the limit is gone by the time memcard_flush_all tries again.
    DiskFull full;
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_flush(0), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("card1.mcd was not saved: cannot write "), std::string::npos) << err;
  }
  int dirty = 0;
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 1);
  // The old file survives because the new image goes to the temporary file first and takes the
  // card's place only when it is complete.
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), before);
  EXPECT_FALSE(fs::exists(dir_ / tmp_name()));
  memcard_flush_all();
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 0) << "the next flush tried again";
  EXPECT_EQ(read_all(dir_ / "card1.mcd")[5 * 128], 0xAB);
}

// Another program on the same folder writes through a temporary file of its own: this
// program's write neither touches it nor gets renamed over by it.
TEST_F(Memcard, OtherProgramsTemporaryFileIsLeftAlone) {
  memcard_init(dir_.c_str());
  const fs::path other = dir_ / "card1.mcd.1.tmp";
  write_all(other, std::vector<uint8_t>(1000, 0x77));
  uint8_t sec[128];
  memset(sec, 0x3C, sizeof sec);
  ASSERT_EQ(memcard_write_sector(0, 9, sec), 0);
  ASSERT_EQ(memcard_flush(0), 0);
  const std::vector<uint8_t> card = read_all(dir_ / "card1.mcd");
  ASSERT_EQ(card.size(), (size_t)MEMCARD_BYTES);
  EXPECT_EQ(card[9 * 128], 0x3C);
  EXPECT_EQ(read_all(other), std::vector<uint8_t>(1000, 0x77));
  EXPECT_FALSE(fs::exists(dir_ / tmp_name())) << "our own temporary file is gone";
}

TEST_F(Memcard, ImportReportsTheWrite) {
  memcard_init(dir_.c_str());
  std::vector<uint8_t> img(MEMCARD_BYTES, 0x42);
  EXPECT_EQ(memcard_import_raw(0, img.data()), 0);
  // No flush was called: an import writes the file at once, which is why it can report a failed
  // write. The image has no card header and is accepted all the same.
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), img);
  {
    DiskFull full;
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_import_raw(0, img.data()), -1) << "a failed write is not success";
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), img);
  // Only slots 0 and 1 exist, and a null image is refused rather than read.
  EXPECT_EQ(memcard_import_raw(2, img.data()), -1);
  EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
  std::vector<uint8_t> out(MEMCARD_BYTES);
  EXPECT_EQ(memcard_export_raw(0, out.data()), 0);
  EXPECT_EQ(out, img);
}

TEST_F(Memcard, Summary) {
  std::vector<uint8_t> img(MEMCARD_BYTES);
  memcard_format(img.data());
  // Marks directory entry 3 as in use. The in_use array starts at 0 while entries start at 1, so
  // it shows up as in_use[2].
  img[3 * 128] = 0x51;
  write_all(dir_ / "x.mcd", img);
  MemcardSummary s;
  ASSERT_EQ(memcard_summary_path((dir_ / "x.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.found, 1);
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(s.used_blocks, 1);
  EXPECT_EQ(s.total_blocks, 15);
  EXPECT_EQ(s.in_use[2], 1);
  EXPECT_EQ(s.bytes_read, MEMCARD_BYTES);
  EXPECT_GT(s.modified, 0);
  // A missing file is a valid answer, reported through found with a result of 0; -1 is left for a
  // call without a place to put the summary.
  ASSERT_EQ(memcard_summary_path((dir_ / "none.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.found, 0);
  EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
}

// Whatever stands at a card's path is named in one line. What is no card file is left out and
// never written; a card file that is read-only or damaged is used as it is and kept so.
TEST_F(Memcard, WhatStandsAtTheCardPathIsNamedAndKept) {
  // make builds the scene in an empty folder and returns the path to configure; the other fields
  // are what the loader must then report.
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // -> the card 1 path
    int present;
    int read_only;
    std::string line;  // follows "psxtrelvik: memory card <path> "
  };
  const std::string left_out = ": the card is left out and nothing is written there\n";
  const std::vector<Case> cases = {
      {"a directory",
       [](const fs::path& d) {
         fs::create_directories(d / "card1.mcd" / "saves");
         return d / "card1.mcd";
       },
       0, 0, "is a directory" + left_out},
      {"a FIFO",
       [](const fs::path& d) {
         // Opening a FIFO for reading normally waits for a writer, so a loader that opened the
         // path before looking at its type would hang here.
         mkfifo((d / "card1.mcd").c_str(), 0644);
         return d / "card1.mcd";
       },
       0, 0, "is a FIFO" + left_out},
      {"a device", [](const fs::path&) { return fs::path("/dev/zero"); }, 0, 0,
       "is a character device" + left_out},
      {"a link to a card that is not there",
       [](const fs::path& d) {
         // The target is relative and its folder does not exist. The check for "usb" further down
         // makes sure the loader does not create it.
         fs::create_symlink("usb/card1.mcd", d / "card1.mcd");
         return d / "card1.mcd";
       },
       0, 0, "is a link to usb/card1.mcd, which does not exist" + left_out},
      {"a link that loops",
       [](const fs::path& d) {
         // The link names itself, so following it ends in an error instead of at a file.
         fs::create_symlink("card1.mcd", d / "card1.mcd");
         return d / "card1.mcd";
       },
       0, 0, "is a link that loops and never reaches a file" + left_out},
      {"a file one byte too long",
       [](const fs::path& d) {
         write_all(d / "card1.mcd", std::vector<uint8_t>(MEMCARD_BYTES + 1, 0));
         return d / "card1.mcd";
       },
       0, 0, "is 131073 bytes, not 131072: the card is left out and the file kept\n"},
      {"a read-only card",
       [](const fs::path& d) {
         write_all(d / "card1.mcd", blank_card());
         // Root can write to a file of this mode all the same, so in a run as root the card counts
         // as read-only only if the mode bits are looked at.
         chmod((d / "card1.mcd").c_str(), 0444);
         return d / "card1.mcd";
       },
       1, 1, "is read-only: the game sees a write-protected card and nothing is saved to it\n"},
      {"a card without its header",
       [](const fs::path& d) {
         write_all(d / "card1.mcd", std::vector<uint8_t>(MEMCARD_BYTES, 0x5A));
         return d / "card1.mcd";
       },
       1, 0, "has no card header (it does not begin with \"MC\"): the game will see an unformatted card\n"},
      {"a header whose checksum is wrong",
       [](const fs::path& d) {
         std::vector<uint8_t> img = blank_card();
         // Flips the lowest bit of the checksum, 0x0E to 0x0F, while the header's bytes still add
         // up to 0x0E.
         img[127] ^= 0x01;
         write_all(d / "card1.mcd", img);
         return d / "card1.mcd";
       },
       1, 0, "has a damaged header: its checksum byte is 0x0F where the header's bytes give 0x0E\n"},
      {"directory entries whose checksums are wrong",
       [](const fs::path& d) {
         std::vector<uint8_t> img = blank_card();
         // Entry 3 gets a wrong checksum byte and entry 9 a wrong content byte. Both must be
         // counted, and the lower number is the one named.
         img[3 * 128 + 127] ^= 0x10;
         img[9 * 128 + 4] ^= 0x01;
         write_all(d / "card1.mcd", img);
         return d / "card1.mcd";
       },
       1, 0, "has 2 directory entries whose checksum is wrong (the first is entry 3): the game may see damaged saves\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path path = c.make(dir_);
    struct stat before_st;
    // lstat looks at the link itself; stat would fail for the broken and the looping link.
    ASSERT_EQ(lstat(path.c_str(), &before_st), 0);
    // Only regular files are read: a FIFO would block, and /dev/zero never ends.
    const std::vector<uint8_t> before = S_ISREG(before_st.st_mode) ? read_all(path) : std::vector<uint8_t>();
    const std::string given = path.string();
    // Card 2 is off, so the captured log can be compared whole and any second line fails the case.
    const MemcardInitConfig cfg{given.c_str(), 1, nullptr, 0};
    testing::internal::CaptureStderr();
    memcard_init_slots(dir_.c_str(), &cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "psxtrelvik: memory card " + given + " " + c.line);
    EXPECT_EQ(memcard_is_present(0), c.present);
    EXPECT_EQ(memcard_is_read_only(0), c.read_only);
    // The game's writes go nowhere the file would see them.
    uint8_t sec[128];
    memset(sec, 0xC3, sizeof sec);
    // A damaged card still takes writes; a card that is left out or read-only refuses them.
    EXPECT_EQ(memcard_write_sector(0, 20, sec), c.present && !c.read_only ? 0 : -1);
    if (!c.present || c.read_only) {
      testing::internal::CaptureStderr();
      memcard_flush_all();
      // A refused write must not mark anything dirty, so the flush has nothing to save and nothing
      // to complain about.
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    struct stat after_st;
    ASSERT_EQ(lstat(path.c_str(), &after_st), 0);
    EXPECT_EQ(after_st.st_mode, before_st.st_mode);
    EXPECT_EQ(after_st.st_ino, before_st.st_ino) << "something else stands there now";
    // A damaged but writable card has accepted the sector above, so its file is not held to the
    // old content.
    if (S_ISREG(before_st.st_mode) && (!c.present || c.read_only)) {
      EXPECT_EQ(read_all(path), before);
    }
    EXPECT_FALSE(fs::exists(dir_ / "usb")) << "nothing is made where a link points";
    const MemcardInitConfig none{nullptr, 0, nullptr, 0};
    memcard_init_slots(dir_.c_str(), &none);  // lets go of the card before the next case
  }
}

// Card 1 reached through a link into another folder: the saves land in the target, which keeps
// its mode, the link stays, and no temporary file is left in either folder.
TEST_F(Memcard, CardBehindALinkIsWrittenIntoItsTarget) {
  fs::create_directories(dir_ / "store");
  fs::create_directories(dir_ / "cards");
  write_all(dir_ / "store" / "mine.mcd", blank_card());
  // A mode that new files do not get under the usual umask, so a target replaced without carrying
  // its mode over would show.
  chmod((dir_ / "store" / "mine.mcd").c_str(), 0640);
  // A relative target is resolved from the folder of the link, not from the working directory.
  fs::create_symlink("../store/mine.mcd", dir_ / "cards" / "card1.mcd");
  testing::internal::CaptureStderr();
  memcard_init((dir_ / "cards").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(memcard_is_present(0), 1);
  uint8_t sec[128];
  memset(sec, 0x5C, sizeof sec);
  ASSERT_EQ(memcard_write_sector(0, 70, sec), 0);
  ASSERT_EQ(memcard_flush(0), 0);
  // Renaming the temporary file onto the configured path would have replaced the link with a plain
  // file and left the target stale.
  EXPECT_TRUE(fs::is_symlink(dir_ / "cards" / "card1.mcd"));
  const std::vector<uint8_t> saved = read_all(dir_ / "store" / "mine.mcd");
  ASSERT_EQ(saved.size(), size_t(MEMCARD_BYTES));
  EXPECT_EQ(saved[70 * 128], 0x5C);
  EXPECT_EQ(mode_of(dir_ / "store" / "mine.mcd"), 0640u);
  const std::vector<std::string> in_store = {"mine.mcd"};
  std::vector<std::string> names;
  // Listing the folder catches a leftover of whatever name, which a check for one expected name
  // would miss.
  for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "store")) names.push_back(e.path().filename());
  EXPECT_EQ(names, in_store);
  names.clear();
  for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "cards")) names.push_back(e.path().filename());
  // directory_iterator gives no fixed order. card2.mcd is here because memcard_init creates the
  // second card too.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
}

// A run killed while writing left its temporary file: the next start removes it, and only it.
TEST_F(Memcard, TemporaryFileOfAKilledRunIsRemovedAtStart) {
  write_all(dir_ / "card1.mcd", blank_card());
  const fs::path dead = dir_ / ("card1.mcd." + std::to_string(dead_pid()) + ".tmp");
  // Process 1 exists on a running system, so this name stands for a writer that is still alive.
  const fs::path running = dir_ / "card1.mcd.1.tmp";
  write_all(dead, std::vector<uint8_t>(5000, 0x11));
  write_all(running, std::vector<uint8_t>(5000, 0x22));
  memcard_init(dir_.c_str());
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(running)) << "its writer may still be at work";
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), blank_card());
}

TEST_F(Memcard, DebugReadBufferClips) {
  memcard_init(dir_.c_str());
  uint8_t buf[16];
  // Four bytes are left before the end, so 4 of the 16 are copied. At the end itself the result is
  // 0, and a request that fits is met in full.
  EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_BYTES - 4, 16, buf), 4u);
  EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_BYTES, 16, buf), 0u);
  EXPECT_EQ(memcard_debug_read_buffer(0, 0, 2, buf), 2u);
  EXPECT_EQ(buf[0], 0x4D);
}

}  // namespace
