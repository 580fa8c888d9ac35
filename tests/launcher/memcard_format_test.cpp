// The blank card, byte by byte from the card layout, and its file written whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "devices/memcard.h"
#include "launcher/memcard_format.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrame = 128;

// Byte 127 holds the XOR of the 127 bytes before it, so the XOR over the whole frame is 0 when the
// checksum is right.
uint8_t frame_xor(const uint8_t* f) {
  uint8_t x = 0;
  for (int i = 0; i < kFrame; ++i) x ^= f[i];
  return x;
}

// A file that cannot be opened gives an empty vector and no error, so callers compare the content
// or the size.
std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The destructor removes the folder with all it holds, also when a failed ASSERT leaves the test
// early.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/psx_memcard_fmt.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(BlankMemcard, EveryFrameOfTheDirectoryBlockAsLaidOut) {
  std::vector<uint8_t> img(TRELVIKUI_MEMCARD_SIZE);
  trelvikui_memcard_build_blank(img.data());
  const uint8_t* f0 = img.data();
  EXPECT_EQ(f0[0], 0x4D);
  EXPECT_EQ(f0[1], 0x43);
  for (int i = 2; i < 127; ++i) ASSERT_EQ(f0[i], 0) << i;
  // 0x4D ^ 0x43 = 0x0E, the rest of the frame being zero.
  EXPECT_EQ(f0[127], 0x0E);
  for (int f = 1; f <= 15; ++f) {
    const uint8_t* fr = img.data() + f * kFrame;
    const uint8_t head[10] = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_EQ(0, memcmp(fr, head, 10)) << f;
    for (int i = 10; i < 127; ++i) ASSERT_EQ(fr[i], 0) << f;
    // The two 0xFF bytes cancel each other out and 0xA0 remains.
    EXPECT_EQ(fr[127], 0xA0) << f;
  }
  for (int f = 16; f <= 35; ++f) {
    const uint8_t* fr = img.data() + f * kFrame;
    const uint8_t head[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_EQ(0, memcmp(fr, head, 10)) << f;
    for (int i = 10; i < 127; ++i) ASSERT_EQ(fr[i], 0) << f;
    // Six 0xFF bytes, an even number, cancel out to 0.
    EXPECT_EQ(fr[127], 0x00) << f;
  }
  for (int f = 0; f <= 35; ++f) EXPECT_EQ(frame_xor(img.data() + f * kFrame), 0) << f;
  // Frames 36 to 62 are wholly zero, and so their checksums are too.
  for (int i = 36 * kFrame; i < 63 * kFrame; ++i) ASSERT_EQ(img[i], 0) << i;
  // Frame 63, the last of the block, repeats frame 0.
  EXPECT_EQ(0, memcmp(img.data() + 63 * kFrame, img.data(), kFrame));
  // 8192 = 64 * 128, the end of the directory block.
  for (int i = 8192; i < TRELVIKUI_MEMCARD_SIZE; ++i) ASSERT_EQ(img[i], 0xFF) << i;
}

TEST(BlankMemcard, EqualsTheCardTheRuntimeCreatesForAMissingFile) {
  std::vector<uint8_t> ours(TRELVIKUI_MEMCARD_SIZE), runtime(TRELVIKUI_MEMCARD_SIZE);
  trelvikui_memcard_build_blank(ours.data());
  // The emulated device has its own formatter. A change to one of the two has to be made in the
  // other as well.
  memcard_format(runtime.data());
  EXPECT_EQ(ours, runtime);
}

TEST(BlankMemcard, FileReplacesWhateverStoodThereWithExactlyOneCard) {
  TempDir dir;
  // An empty file, one shorter than a card and one longer. The last shows that no old tail stays
  // behind the new card.
  for (size_t old_size : {size_t(0), size_t(5), size_t(300000)}) {
    fs::path card = dir.path / "card1.mcd";
    std::ofstream(card, std::ios::binary) << std::string(old_size, 'x');
    ASSERT_EQ(trelvikui_memcard_format_file(card.c_str()), 0);
    std::vector<uint8_t> want(TRELVIKUI_MEMCARD_SIZE);
    trelvikui_memcard_build_blank(want.data());
    EXPECT_EQ(read_all(card), want) << old_size;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path))
      EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
  }
}

// Formatting a card kept behind a link writes the linked file, with its mode, and keeps the link.
TEST(BlankMemcard, ALinkedCardIsFormattedWhereTheLinkPoints) {
  TempDir dir;
  fs::create_directories(dir.path / "usb");
  const fs::path target = dir.path / "usb" / "saves.mcd";
  std::ofstream(target, std::ios::binary) << "old";
  // 0600 is narrower than the mode a new file usually gets, so a replacement made without copying
  // the mode would show.
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  // A relative link is resolved from the folder it lies in, not from the working directory.
  fs::create_symlink("usb/saves.mcd", dir.path / "card1.mcd");
  ASSERT_EQ(trelvikui_memcard_format_file((dir.path / "card1.mcd").c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(dir.path / "card1.mcd"));
  EXPECT_EQ(read_all(target).size(), size_t(TRELVIKUI_MEMCARD_SIZE));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(BlankMemcard, FailuresTouchNothing) {
  TempDir dir;
  EXPECT_EQ(trelvikui_memcard_format_file(nullptr), -1);
  EXPECT_EQ(trelvikui_memcard_format_file(""), -1);
  EXPECT_EQ(trelvikui_memcard_format_file((dir.path / "no_such_folder" / "card.mcd").c_str()), -1);
  // The disk fills up (the file-size limit, its signal ignored) while the new card is written,
  // or the card is read-only, or the link names nothing: the old card, a player's saves, stays
  // byte for byte and nothing is left beside it.
  fs::path card = dir.path / "card2.mcd";
  std::ofstream(card, std::ios::binary) << "the player's saves";
  {
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // 4096 bytes are less than a card, so the write breaks off partway. The hard limit stays as it
    // was, since an ordinary user could not raise it again.
    const rlimit small = {4096, old_limit.rlim_max};
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // the function can report.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_EQ(trelvikui_memcard_format_file(card.c_str()), -1);
    // Restored at once, as the limit holds for every file this process writes, not just the card.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
  }
  ASSERT_EQ(chmod(card.c_str(), 0444), 0);
  // Renaming a new file over an old one needs write permission on the folder alone, so the mode
  // 0444 would not stop it by itself. The -1 shows that the card's own mode is respected.
  EXPECT_EQ(trelvikui_memcard_format_file(card.c_str()), -1);
  std::vector<uint8_t> got = read_all(card);
  EXPECT_EQ(std::string(got.begin(), got.end()), "the player's saves");
  fs::create_symlink("unplugged/card.mcd", dir.path / "card3.mcd");
  EXPECT_EQ(trelvikui_memcard_format_file((dir.path / "card3.mcd").c_str()), -1);
  // The folder the link points into is not created either.
  EXPECT_FALSE(fs::exists(dir.path / "unplugged"));
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path))
    EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
}

}  // namespace
