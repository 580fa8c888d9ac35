// The launcher's CRC-32, SHA-1 and SHA-256 against published vectors and lengths around the
// padding boundary (55 bytes fit the length in the last block, 56-63 need another, 64 none left).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/psx_sha256.h"
#include "launcher/crc32.h"
#include "launcher/sha1.h"
#include "launcher/sha256.h"

namespace {

// Runs the launcher's three checksum functions over fixed inputs and compares the results with
// known values. Digests go through hex() first, so a mismatch prints as readable text instead of
// raw bytes; the CRC is compared as a number. Besides the table, SHA-256 is held against the
// separate psx_sha256_compute on growing input, and the digest-to-text function is checked for its
// exact output length.
std::string hex(const uint8_t* d, int n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

struct Vector {
  std::string input;
  const char* sha1;
  const char* sha256;
  uint32_t crc;
};

// The digests are in lower case because hex() produces lower case and the strings are compared
// exactly.
const Vector kVectors[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0x00000000u},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 0x352441C2u},
    {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a",
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318", 0xAADFE34Eu},
    {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699",
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a", 0x79790D37u},
    {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
     "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34", 0x6824C5DEu},
    {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d",
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb", 0x89B46555u},
    {std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba",
     "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3", 0x9A38DA03u},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", 0x171A3F5Fu},
};

TEST(LauncherChecksums, PublishedVectorsAndPaddingBoundaries) {
  for (const Vector& v : kVectors) {
    // A failure shows the input's length, which tells the rows apart except for length 56, shared
    // by the run of 'a' and the last row.
    SCOPED_TRACE(v.input.size());
    uint8_t d1[20], d256[32];
    trelvikui_sha1_compute(v.input.data(), v.input.size(), d1);
    trelvikui_sha256_compute(v.input.data(), v.input.size(), d256);
    EXPECT_EQ(hex(d1, 20), v.sha1);
    EXPECT_EQ(hex(d256, 32), v.sha256);
    EXPECT_EQ(trelvikui_crc32_compute(v.input.data(), v.input.size()), v.crc);
  }
}

TEST(LauncherChecksums, CrcOfNothingIsZeroAndNeverReadsThePointer) {
  // With length 0 a null pointer must be accepted; reading through it would crash the test.
  EXPECT_EQ(trelvikui_crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(trelvikui_crc32_compute("123456789", 9), 0xCBF43926u);
}

TEST(LauncherChecksums, Sha256AgreesWithTheRuntimesOwnOnEveryLengthUpTo200) {
  std::string data;
  for (int n = 0; n <= 200; ++n) {
    uint8_t ours[32], theirs[32];
    trelvikui_sha256_compute(data.data(), data.size(), ours);
    psx_sha256_compute(data.data(), data.size(), theirs);
    EXPECT_EQ(hex(ours, 32), hex(theirs, 32)) << n;
    // The byte is added after the comparison, so round n hashes n bytes. The values run 3, 10, 17
    // and so on, modulo 256; as 7 is odd, none repeats within 200 bytes, and a byte taken from the
    // wrong place changes the digest.
    data += static_cast<char>(n * 7 + 3);
  }
}

TEST(LauncherChecksums, Sha1HexWritesFortyOneBytesInLowerCase) {
  uint8_t digest[20];
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
  char out[48];
  // The 'X' filling exposes an overrun: 40 digits take out[0] to out[39], the terminator takes
  // out[40], and out[41] must still be 'X'.
  memset(out, 'X', sizeof(out));
  trelvikui_sha1_hex(digest, out);
  EXPECT_STREQ(out, "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
  EXPECT_EQ(out[41], 'X');
}

}  // namespace
