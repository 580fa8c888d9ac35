// Blank card layout: block 0 is the directory (64 frames of 128 bytes), blocks 1-15 hold save
// data and start erased (0xFF). Frames with a checksum carry the XOR of bytes 0-126 in byte 127.
#include "launcher/memcard_format.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/file_replace.h"

namespace {
constexpr int kFrame = 128;
constexpr int kBlock = 8192;
constexpr int kDirectoryFrames = 15;  // frames 1-15, one per data block
constexpr int kBrokenListFirst = 16;  // frames 16-35: the broken-sector list
constexpr int kBrokenListLast = 35;
constexpr int kHeaderCopyFrame = 63;
constexpr uint8_t kBlockFree = 0xA0;
}  // namespace

static void seal_frame(uint8_t* frame) {
  uint8_t x = 0;
  for (int i = 0; i < kFrame - 1; ++i) x ^= frame[i];
  frame[kFrame - 1] = x;
}

extern "C" void trelvikui_memcard_build_blank(uint8_t* image) {
  memset(image, 0, kBlock);
  memset(image + kBlock, 0xFF, TRELVIKUI_MEMCARD_SIZE - kBlock);
  image[0] = 'M';
  image[1] = 'C';
  seal_frame(image);
  for (int f = 1; f <= kDirectoryFrames; ++f) {
    uint8_t* fr = image + f * kFrame;
    fr[0] = kBlockFree;
    fr[8] = 0xFF;  // no next block
    fr[9] = 0xFF;
    seal_frame(fr);
  }
  for (int f = kBrokenListFirst; f <= kBrokenListLast; ++f) {
    uint8_t* fr = image + f * kFrame;
    memset(fr, 0xFF, 4);  // no broken sector
    fr[8] = 0xFF;
    fr[9] = 0xFF;
    seal_frame(fr);
  }
  memcpy(image + kHeaderCopyFrame * kFrame, image, kFrame);
}

extern "C" int32_t trelvikui_memcard_format_file(const char* path) {
  if (!path || !*path) return -1;
  uint8_t* image = static_cast<uint8_t*>(malloc(TRELVIKUI_MEMCARD_SIZE));
  if (!image) return -1;
  trelvikui_memcard_build_blank(image);
  // A card written in place and cut short by a crash or a full disk would be unreadable; the
  // replacement takes the old file's place only once the new one is whole.
  const int32_t result =
      file_replace(path, image, TRELVIKUI_MEMCARD_SIZE, nullptr, 0) == FILE_REPLACE_OK ? 0 : -1;
  free(image);
  return result;
}
