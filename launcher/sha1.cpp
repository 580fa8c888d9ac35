/*
 * Computes the SHA-1 digest of a buffer held in memory and turns digests into lower-case hex. The
 * compute call sets the standard's initial state, has the shared padding helper run the block
 * function over the data, and stores the five words big-endian.
 */
#include "launcher/sha1.h"

#include "launcher/sha_pad.h"

namespace {
struct Sha1State {
  uint32_t h[5];
};
}  // namespace

static void sha1_block(Sha1State* st, const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = sha_be32(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = sha_rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = st->h[0], b = st->h[1], c = st->h[2], d = st->h[3], e = st->h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t t = sha_rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = sha_rotl(b, 30);
    b = a;
    a = t;
  }
  // Adding to the state the block started from chains the blocks, so their order matters; the sums
  // wrap at 32 bits as the standard requires.
  st->h[0] += a;
  st->h[1] += b;
  st->h[2] += c;
  st->h[3] += d;
  st->h[4] += e;
}

extern "C" void trelvikui_sha1_compute(const void* data, uint64_t length, uint8_t out[20]) {
  Sha1State st = {{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}};
  sha_feed_padded<Sha1State, sha1_block>(&st, static_cast<const uint8_t*>(data), length);
  for (int i = 0; i < 5; ++i) sha_put_be32(out + 4 * i, st.h[i]);
}

extern "C" void trelvikui_sha1_hex(const uint8_t digest[20], char out[41]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    // High half first, so 0xA9 becomes "a9".
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  out[40] = '\0';
}
