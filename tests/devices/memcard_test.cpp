// Memory-card images: the blank format, loading and creating card files, sector access,
// write-back through a temporary file, refused files left untouched, and the summary.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/memcard.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

// The temporary file this process writes card 1 through.
std::string tmp_name(void) {
  return "card1.mcd." + std::to_string((long)getpid()) + ".tmp";
}

void write_all(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

class Memcard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("memcard_" + std::to_string((long)getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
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
  EXPECT_EQ(img[127], 0x0E);
  for (int k = 1; k <= 15; ++k) {
    EXPECT_EQ(img[k * 128], 0xA0);
    EXPECT_EQ(img[k * 128 + 8], 0xFF);
    EXPECT_EQ(img[k * 128 + 127], 0xA0);
  }
  EXPECT_EQ(img[16 * 128], 0xFF);
  EXPECT_EQ(img[16 * 128 + 127], 0x00);
  EXPECT_EQ(0, memcmp(&img[63 * 128], &img[0], 128)) << "sector 63 copies sector 0";
  EXPECT_EQ(img[0x1200], 0);
  EXPECT_EQ(img[0x2000], 0xFF);
  EXPECT_EQ(img[MEMCARD_BYTES - 1], 0xFF);
}

TEST_F(Memcard, EmptyFolderGetsTwoBlankCards) {
  const fs::path sub = dir_ / "a" / "b";
  memcard_init(sub.c_str());
  for (int n = 1; n <= 2; ++n) {
    const fs::path p = sub / ("card" + std::to_string(n) + ".mcd");
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(fs::file_size(p), MEMCARD_BYTES);
    EXPECT_EQ(memcard_is_present((uint32_t)n - 1), 1);
  }
  EXPECT_FALSE(fs::exists(sub / tmp_name()));
}

TEST_F(Memcard, DisabledCardCreatesNoFile) {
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
  EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
  EXPECT_EQ(read_all(dir_ / "plain"), std::vector<uint8_t>(10, 0x11));

  if (geteuid() == 0) return;  // root reads any file: no permission denies it
  write_all(dir_ / "card1.mcd", std::vector<uint8_t>(MEMCARD_BYTES, 0x11));
  fs::permissions(dir_ / "card1.mcd", fs::perms::none);
  testing::internal::CaptureStderr();
  memcard_init(dir_.c_str());
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_is_present(0), 0);
  EXPECT_NE(err.find("card1.mcd"), std::string::npos) << err;
  fs::permissions(dir_ / "card1.mcd", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), std::vector<uint8_t>(MEMCARD_BYTES, 0x11));
}

TEST_F(Memcard, SectorAccessAndWriteBack) {
  memcard_init(dir_.c_str());
  uint8_t sec[128], out[128];
  for (int i = 0; i < 128; ++i) sec[i] = (uint8_t)i;
  ASSERT_EQ(memcard_write_sector(1, 0x3FF, sec), 0);
  EXPECT_EQ(memcard_read_sector(1, 0x3FF, out), 0);
  EXPECT_EQ(0, memcmp(sec, out, 128));
  memset(out, 0x77, sizeof out);
  EXPECT_EQ(memcard_read_sector(1, 1024, out), -1);
  EXPECT_EQ(out[0], 0x77) << "output untouched";
  EXPECT_EQ(memcard_write_sector(2, 0, sec), -1);
  EXPECT_EQ(memcard_flush(1), 0);
  const std::vector<uint8_t> file = read_all(dir_ / "card2.mcd");
  ASSERT_EQ(file.size(), MEMCARD_BYTES);
  EXPECT_EQ(0, memcmp(&file[0x3FF * 128], sec, 128));
  int dirty = 1;
  memcard_debug_info(1, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 0);
}

TEST_F(Memcard, FailedWriteKeepsDirtyAndTheOldFile) {
  memcard_init(dir_.c_str());
  const std::vector<uint8_t> before = read_all(dir_ / "card1.mcd");
  uint8_t sec[128];
  memset(sec, 0xAB, sizeof sec);
  ASSERT_EQ(memcard_write_sector(0, 5, sec), 0);
  // The temporary file cannot be made: a directory stands where it would go.
  fs::create_directories(dir_ / tmp_name());
  testing::internal::CaptureStderr();
  EXPECT_EQ(memcard_flush(0), -1);
  testing::internal::GetCapturedStderr();
  int dirty = 0;
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 1);
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), before);
  fs::remove_all(dir_ / tmp_name());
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
  EXPECT_EQ(read_all(dir_ / "card1.mcd"), img);
  fs::create_directories(dir_ / tmp_name());
  testing::internal::CaptureStderr();
  EXPECT_EQ(memcard_import_raw(0, img.data()), -1) << "a failed write is not success";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_import_raw(2, img.data()), -1);
  EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
  std::vector<uint8_t> out(MEMCARD_BYTES);
  EXPECT_EQ(memcard_export_raw(0, out.data()), 0);
  EXPECT_EQ(out, img);
}

TEST_F(Memcard, Summary) {
  std::vector<uint8_t> img(MEMCARD_BYTES);
  memcard_format(img.data());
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
  ASSERT_EQ(memcard_summary_path((dir_ / "none.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.found, 0);
  EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
}

TEST_F(Memcard, DebugReadBufferClips) {
  memcard_init(dir_.c_str());
  uint8_t buf[16];
  EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_BYTES - 4, 16, buf), 4u);
  EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_BYTES, 16, buf), 0u);
  EXPECT_EQ(memcard_debug_read_buffer(0, 0, 2, buf), 2u);
  EXPECT_EQ(buf[0], 0x4D);
}

}  // namespace
