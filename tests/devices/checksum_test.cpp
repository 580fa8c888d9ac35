// CRC-32 and SHA-256 against published test vectors and against their own streaming forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devices/crc32.h"
#include "devices/psx_sha256.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Writes two lowercase digits per byte. Each snprintf also puts a terminating zero after its pair,
// which the next pair overwrites; the last one, for i = 31, fills out[62] to out[64], so 65 bytes
// are exactly enough.
std::string hex(const uint8_t d[32]) {
  char out[65];
  for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return std::string(out, 64);
}

TEST(Crc32, KnownValues) {
  const std::vector<uint8_t> abc = bytes("abc");
  EXPECT_EQ(crc32_compute(abc.data(), abc.size()), 0x352441C2u);
  const std::vector<uint8_t> digits = bytes("123456789");
  EXPECT_EQ(crc32_compute(digits.data(), digits.size()), 0xCBF43926u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  // crc32_update works on the raw register, with no inversion at either end, so a zero-length
  // piece must hand back the value it was given.
  EXPECT_EQ(crc32_update(0x12345678u, digits.data(), 0), 0x12345678u);
}

// The slicing-by-8 path must agree with a plain bit-by-bit CRC for every split of the input.
TEST(Crc32, PiecesMatchOneCallAndBitwiseReference) {
  std::vector<uint8_t> data(1000);
  // The i >> 3 term adds 32 for every 256 bytes. Without it the pattern would repeat every 256
  // bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 151 + (i >> 3));
  uint32_t ref = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    ref ^= b;
    for (int k = 0; k < 8; ++k) ref = (ref & 1) ? (ref >> 1) ^ 0xEDB88320u : ref >> 1;
  }
  const uint32_t whole = crc32_update(0xFFFFFFFFu, data.data(), data.size());
  EXPECT_EQ(whole, ref);
  // These sizes fall below, on and above the eight-byte step, and some leave a short tail: 333
  // gives three full pieces and then a single byte.
  for (size_t piece : {1u, 7u, 8u, 9u, 64u, 333u}) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t off = 0; off < data.size(); off += piece) {
      crc = crc32_update(crc, data.data() + off, std::min(piece, data.size() - off));
    }
    EXPECT_EQ(crc, whole) << "piece size " << piece;
  }
}

struct ShaCase {
  std::string input;
  const char* digest;
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(Sha256, TestVectorsAndPaddingBoundaries) {
  // Padding adds one marker byte and an eight-byte length. 55 bytes still fit one block (55 + 1 +
  // 8 = 64), while 56 need a second one.
  const std::vector<ShaCase> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {repeat('a', 55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {repeat('a', 56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {repeat('a', 63), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {repeat('a', 64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {repeat('a', 65), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {repeat('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const ShaCase& c : cases) {
    uint8_t one[32];
    psx_sha256_compute(c.input.data(), c.input.size(), one);
    EXPECT_EQ(hex(one), c.digest) << "length " << c.input.size();
    // Streaming in uneven pieces gives the same digest.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u}) {
      psx_sha256_ctx ctx;
      psx_sha256_init(&ctx);
      // For the empty input this loop does not run, so final follows init directly.
      for (size_t off = 0; off < c.input.size(); off += piece) {
        psx_sha256_update(&ctx, c.input.data() + off, std::min(piece, c.input.size() - off));
      }
      uint8_t streamed[32];
      psx_sha256_final(&ctx, streamed);
      EXPECT_EQ(hex(streamed), c.digest) << "length " << c.input.size() << " piece " << piece;
      // Leaves the piece loop after the first size, so the million-byte input is streamed once, a
      // byte at a time.
      if (c.input.size() > 100000) break;
    }
  }
}

}  // namespace
