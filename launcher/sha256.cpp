/*
 * Computes the SHA-256 digest of one complete buffer in a single call, keeping no state between
 * calls. The entry point seeds eight 32-bit words on the stack, the shared padding helper passes
 * the message to the block function in 64-byte pieces, and the final words are written big-endian
 * as the 32 digest bytes. Blocks must run in message order because each starts from the words the
 * previous one left.
 */
#include "launcher/sha256.h"

#include "launcher/sha_pad.h"

namespace {
struct Sha256State {
  uint32_t h[8];
};

const uint32_t kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};
}  // namespace

static void sha256_block(Sha256State* st, const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = sha_be32(block + 4 * i);
  // Each word looks back at most 16 places, so the 16 loaded words seed the rest: w[16] uses w[0],
  // w[1], w[9] and w[14].
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = sha_rotr(w[i - 15], 7) ^ sha_rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = sha_rotr(w[i - 2], 17) ^ sha_rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t v[8];
  for (int i = 0; i < 8; ++i) v[i] = st->h[i];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = sha_rotr(v[4], 6) ^ sha_rotr(v[4], 11) ^ sha_rotr(v[4], 25);
    uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    uint32_t t1 = v[7] + s1 + ch + kRound[i] + w[i];
    uint32_t s0 = sha_rotr(v[0], 2) ^ sha_rotr(v[0], 13) ^ sha_rotr(v[0], 22);
    uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    uint32_t t2 = s0 + maj;
    // Shifts from the top down so each word is moved before it is overwritten; t1 has already used
    // the old v[7].
    v[7] = v[6];
    v[6] = v[5];
    v[5] = v[4];
    v[4] = v[3] + t1;
    v[3] = v[2];
    v[2] = v[1];
    v[1] = v[0];
    v[0] = t1 + t2;
  }
  // Adds to the incoming words modulo 2^32 instead of replacing them.
  for (int i = 0; i < 8; ++i) st->h[i] += v[i];
}

extern "C" void trelvikui_sha256_compute(const void* data, uint64_t length, uint8_t out[32]) {
  Sha256State st = {{0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu,
                     0x1f83d9abu, 0x5be0cd19u}};
  // With length 0 the data pointer is not read; the padding alone makes one block.
  sha_feed_padded<Sha256State, sha256_block>(&st, static_cast<const uint8_t*>(data), length);
  for (int i = 0; i < 8; ++i) sha_put_be32(out + 4 * i, st.h[i]);
}
