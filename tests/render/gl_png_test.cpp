// The screenshot PNG writer: exact bytes for the smallest picture, the block layout of a
// 1920 x 1080 window, a decode back to the same pixels, and names kept inside the folder.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "render/gl_png.h"

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

TEST(GlPng, OnePixelFileIsByteExact) {
  const uint8_t px[3] = {0xFF, 0x00, 0x80};
  std::vector<uint8_t> png;
  ASSERT_TRUE(gl_png_encode(px, 1, 1, &png));
  const std::vector<uint8_t> want = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,                                // signature
      0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',  0,    0,    0, 1, 0, 0, 0, 1,  // IHDR 1 x 1
      8,    2,    0,    0,    0,    0x90, 0x77, 0x53, 0xDE,                          // RGB8, CRC
      0x00, 0x00, 0x00, 0x0F, 'I',  'D',  'A',  'T',  0x78, 0x01,                    // zlib header
      0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0xFF, 0x00, 0x80,  // one stored block
      0x03, 0x81, 0x01, 0x80,                                // Adler-32
  };
  ASSERT_GE(png.size(), want.size() + 4 + 12);
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + (ptrdiff_t)want.size()), want);
  // The IDAT CRC covers type and data; IEND is fixed.
  EXPECT_EQ(be32(png, want.size()), gl_png_crc32(0, png.data() + 37, 4 + 15));
  const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<uint8_t>(png.end() - 12, png.end()), iend);
}

TEST(GlPng, FullHdWindowIsNinetyFiveStoredBlocksAndDecodesBack) {
  const int w = 1920, h = 1080;
  std::vector<uint8_t> rgb((size_t)w * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (uint8_t)(i * 31 + i / 7);
  std::vector<uint8_t> png;
  ASSERT_TRUE(gl_png_encode(rgb.data(), w, h, &png));
  const size_t n = (size_t)h * (3 * w + 1);
  EXPECT_EQ(n, 6221880u);
  const uint32_t idat_len = be32(png, 33);
  EXPECT_EQ(idat_len, 2 + n + 5 * 95 + 4);
  // Walk the blocks: 94 of 65,535 bytes, the last one of 61,590.
  size_t at = 41 + 2;
  int blocks = 0;
  for (;;) {
    const uint8_t last = png[at];
    const size_t len = png[at + 1] | (size_t)png[at + 2] << 8;
    EXPECT_EQ((png[at + 3] | png[at + 4] << 8), (int)(~len & 0xFFFF));
    ++blocks;
    at += 5 + len;
    if (last) {
      EXPECT_EQ(len, 61590u);
      break;
    }
    ASSERT_EQ(len, 65535u);
  }
  EXPECT_EQ(blocks, 95);
  int dw = 0, dh = 0, dn = 0;
  uint8_t* back = stbi_load_from_memory(png.data(), (int)png.size(), &dw, &dh, &dn, 3);
  ASSERT_NE(back, nullptr) << stbi_failure_reason();
  EXPECT_EQ(dw, w);
  EXPECT_EQ(dh, h);
  EXPECT_EQ(memcmp(back, rgb.data(), rgb.size()), 0);
  stbi_image_free(back);
}

TEST(GlPng, NamesStayInsideTheScreenshotFolder) {
  struct {
    const char* name;
    bool ok;
  } cases[] = {{"shot.png", true},     {"2026/shot.png", true},  {"/etc/passwd", false},
               {"../shot.png", false}, {"a/../../b.png", false}, {"", false},
               {"a//b.png", false},    {"C:\\x.png", false},     {"..\\x.png", false},
               {"..png", true}};
  for (const auto& c : cases) EXPECT_EQ(gl_png_name_is_confined(c.name), c.ok) << c.name;
  EXPECT_FALSE(gl_png_name_is_confined(nullptr));
}

TEST(GlPng, WriteFailureIsReportedAndLeavesNoFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("gl_png_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const uint8_t px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(gl_png_write_file(dir.c_str(), "ok.png", px, 2, 2));
  int w = 0, h = 0, n = 0;
  uint8_t* back = stbi_load((dir / "ok.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(memcmp(back, px, sizeof px), 0);
  stbi_image_free(back);
  // Only the picture is left in the folder, no temporary file beside it.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir))
    entries += e.path().filename() == "ok.png" ? 0 : 1;
  EXPECT_EQ(entries, 0);
  // Outside the folder, into a folder that is not there, and an empty picture.
  EXPECT_FALSE(gl_png_write_file(dir.c_str(), "../escape.png", px, 2, 2));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.png"));
  EXPECT_FALSE(gl_png_write_file(dir.c_str(), "missing/deeper.png", px, 2, 2));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(gl_png_write_file(dir.c_str(), "empty.png", px, 0, 2));
  EXPECT_FALSE(fs::exists(dir / "empty.png"));
  EXPECT_FALSE(gl_png_write_file("", "x.png", px, 2, 2));
  fs::remove_all(dir);
}

}  // namespace
