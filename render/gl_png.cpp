// The program's own PNG writer for screenshots: RGB, 8 bits, one IDAT chunk holding a zlib
// stream of stored (uncompressed) deflate blocks. Files are written beside their final name
// and renamed into place, so a failed write leaves no partial file.
#include "render/gl_png.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/file_inside.h"
#include "common/file_replace.h"

// Encoding and storing are separate steps here: gl_png_encode builds the whole file in memory, and
// the two write functions pass that buffer to the file helpers. The encoder puts a filter byte
// before each row, wraps the rows as a zlib stream and frames it with put_chunk, whose CRC comes
// from the table below. That table is filled on the first CRC call and reused afterwards.
static uint32_t s_crc_table[256];
static bool s_crc_ready = false;

static void crc_init(void) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_crc_table[n] = c;
  }
  s_crc_ready = true;
}

// The value is inverted on entry and again on exit, so a result can be passed back in to continue:
// the CRC of a, given as crc for b, yields the CRC of a followed by b.
uint32_t gl_png_crc32(uint32_t crc, const uint8_t* p, size_t n) {
  if (!s_crc_ready) crc_init();
  uint32_t c = ~crc;
  for (size_t i = 0; i < n; ++i) c = s_crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// The single byte 5 gives a = 6 and b = 6, returned as 0x00060006; empty input gives 1.
uint32_t gl_png_adler32(const uint8_t* p, size_t n) {
  constexpr uint32_t kMod = 65521, kRun = 5552;  // the largest run without overflow
  uint32_t a = 1, b = 0;
  while (n > 0) {
    const size_t run = n < kRun ? n : kRun;
    for (size_t i = 0; i < run; ++i) a += p[i], b += a;
    a %= kMod, b %= kMod;
    p += run, n -= run;
  }
  return (b << 16) | a;
}

// High byte first, the order PNG uses for its lengths and CRCs and zlib for its Adler-32.
static void put32(std::vector<uint8_t>* out, uint32_t v) {
  const uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
  out->insert(out->end(), b, b + 4);
}

static void put_chunk(std::vector<uint8_t>* out, const char* type, const uint8_t* data, size_t n) {
  put32(out, (uint32_t)n);
  // An index and not a pointer, since the inserts may move the buffer. The length field counts the
  // data alone, but the CRC also covers the four type bytes, hence n + 4 from here.
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  if (n) out->insert(out->end(), data, data + n);
  put32(out, gl_png_crc32(0, out->data() + start, n + 4));
}

bool gl_png_encode(const uint8_t* rgb, int32_t w, int32_t h, std::vector<uint8_t>* out) {
  if (!out || !rgb || w <= 0 || h <= 0) return false;
  // One more byte per row for the PNG filter type, left at 0 (none): a 2 x 2 picture has rows of 7
  // bytes and n = 14.
  const size_t row = (size_t)w * 3 + 1, n = row * (size_t)h;
  std::vector<uint8_t> raw(n);
  for (int32_t y = 0; y < h; ++y) {
    raw[(size_t)y * row] = 0;
    memcpy(&raw[(size_t)y * row + 1], rgb + (size_t)y * w * 3, (size_t)w * 3);
  }
  // A stored block has a 16-bit length, so n = 70000 needs two, of 65535 and 4465 bytes.
  const size_t blocks = n == 0 ? 1 : (n + 65534) / 65535;
  std::vector<uint8_t> z;
  z.reserve(2 + n + 5 * blocks + 4);
  z.push_back(0x78);
  // Makes the header 0x7801, a multiple of 31 as zlib demands.
  z.push_back(0x01);
  for (size_t off = 0; off < n; off += 65535) {
    const size_t len = n - off < 65535 ? n - off : 65535;
    // The final-block flag goes on the block that reaches n. Length and complement follow low byte
    // first, unlike PNG's own numbers.
    z.push_back(off + len == n ? 1 : 0);
    z.push_back((uint8_t)len);
    z.push_back((uint8_t)(len >> 8));
    z.push_back((uint8_t)~len);
    z.push_back((uint8_t)(~len >> 8));
    z.insert(z.end(), raw.begin() + (ptrdiff_t)off, raw.begin() + (ptrdiff_t)(off + len));
  }
  // Taken over the rows with their filter bytes, not over the block headers.
  put32(&z, gl_png_adler32(raw.data(), n));

  out->clear();
  static const uint8_t kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  out->insert(out->end(), kSig, kSig + 8);
  uint8_t ihdr[13] = {0};
  for (int i = 0; i < 4; ++i) ihdr[i] = (uint8_t)((uint32_t)w >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) ihdr[4 + i] = (uint8_t)((uint32_t)h >> (24 - 8 * i));
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // RGB
  // Bytes 10 to 12 are still 0: deflate, standard filtering, no interlace.
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  put_chunk(out, "IDAT", z.data(), z.size());
  put_chunk(out, "IEND", nullptr, 0);
  return true;
}

bool gl_png_name_is_confined(const char* name) {
  return file_name_inside(name) != 0;  // the one rule for every file name a user or client gives
}

bool gl_png_write_file(const char* dir, const char* name, const uint8_t* rgb, int32_t w,
                       int32_t h) {
  if (!dir || !dir[0]) {
    fprintf(stderr, "psxtrelvik: screenshot refused: no screenshot folder\n");
    return false;
  }
  if (!gl_png_name_is_confined(name)) {
    fprintf(stderr,
            "psxtrelvik: screenshot refused: \"%s\" is not a name inside the screenshot "
            "folder\n",
            name ? name : "");
    return false;
  }
  std::vector<uint8_t> png;
  if (!gl_png_encode(rgb, w, h, &png)) return false;
  // A link on the way may not lead out of the folder, and one at the name is not followed.
  char why[1024];
  if (file_replace_inside_bytes(dir, name, png.data(), png.size(), why, sizeof why) !=
      FILE_REPLACE_OK) {
    fprintf(stderr, "psxtrelvik: screenshot %s/%s could not be written: %s\n", dir, name, why);
    return false;
  }
  return true;
}

bool gl_png_write_path(const char* path, const uint8_t* rgb, int32_t w, int32_t h) {
  if (!path || !path[0]) {
    fprintf(stderr, "psxtrelvik: screenshot not written: no file named\n");
    return false;
  }
  std::vector<uint8_t> png;
  if (!gl_png_encode(rgb, w, h, &png)) {
    fprintf(stderr, "psxtrelvik: screenshot %s not written: the picture is empty\n", path);
    return false;
  }
  char why[1024] = "";
  if (file_replace(path, png.data(), png.size(), why, sizeof why) != FILE_REPLACE_OK) {
    fprintf(stderr, "psxtrelvik: screenshot %s could not be written: %s\n", path, why);
    return false;
  }
  return true;
}
