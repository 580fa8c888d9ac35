/*
 * Computes SHA-256 digests, either over data fed in pieces or in one call. Init loads the starting
 * state, update compresses each full 64-byte block and keeps the remainder in the context, and
 * final pads that remainder, compresses it and writes the digest. The one-shot form runs these
 * three steps on a local context, and the hex form turns its result into text. A context must go
 * through init before its first update and again before it is reused after final.
 */
#include "devices/psx_sha256.h"

#include <cstring>

static const uint32_t initial[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

static const uint32_t K[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

// n must stay within 1 to 31, since a shift by 32 is undefined for a 32-bit value.
static inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

static void block(uint32_t state[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Assembling the words byte by byte, high byte first, gives the same result on any host and
    // lets p be unaligned. Widening before the shift keeps a high byte of 0x80 or more out of the
    // sign bit of an int.
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
           uint32_t(p[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    const uint32_t ch = (e & f) ^ (~e & g);
    const uint32_t t1 = h + S1 + ch + K[i] + w[i];
    const uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = S0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void psx_sha256_init(psx_sha256_ctx* ctx) {
  if (ctx == nullptr) return;
  std::memcpy(ctx->state, initial, sizeof(initial));
  ctx->total = 0;
  ctx->buffered = 0;
  std::memset(ctx->block, 0, sizeof(ctx->block));
}

void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, size_t len) {
  if (ctx == nullptr || data == nullptr || len == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->total += len;
  if (ctx->buffered > 0) {
    // With 60 bytes buffered and 70 arriving, 4 complete the block, the loop below compresses 64
    // directly from the input, and the last 2 are buffered.
    const size_t take = len < 64 - ctx->buffered ? len : size_t(64 - ctx->buffered);
    std::memcpy(ctx->block + ctx->buffered, p, take);
    ctx->buffered += take;
    p += take;
    len -= take;
    if (ctx->buffered < 64) return;
    block(ctx->state, ctx->block);
    ctx->buffered = 0;
  }
  while (len >= 64) {
    block(ctx->state, p);
    p += 64;
    len -= 64;
  }
  // The buffer is empty here, so the tail goes to its start; at most 63 bytes remain.
  if (len > 0) {
    std::memcpy(ctx->block, p, len);
    ctx->buffered = len;
  }
}

void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]) {
  if (ctx == nullptr || out == nullptr) return;
  const uint64_t bits = ctx->total * 8u;
  size_t n = size_t(ctx->buffered);
  // Update leaves at most 63 bytes buffered, so the marker byte always fits.
  ctx->block[n++] = 0x80;
  // The length needs the last 8 bytes. With 55 bytes buffered n is 56 and one block suffices; with
  // 56 it is 57, so this block is zero-filled and compressed and the length goes into another.
  if (n > 56) {
    std::memset(ctx->block + n, 0, 64 - n);
    block(ctx->state, ctx->block);
    n = 0;
  }
  std::memset(ctx->block + n, 0, 56 - n);
  for (int i = 0; i < 8; ++i) ctx->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  block(ctx->state, ctx->block);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = uint8_t(ctx->state[i] >> 24);
    out[4 * i + 1] = uint8_t(ctx->state[i] >> 16);
    out[4 * i + 2] = uint8_t(ctx->state[i] >> 8);
    out[4 * i + 3] = uint8_t(ctx->state[i]);
  }
  ctx->buffered = 0;
}

void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]) {
  psx_sha256_ctx ctx;
  psx_sha256_init(&ctx);
  // Null data gives the digest of empty input, whatever len says.
  if (data != nullptr) psx_sha256_update(&ctx, data, len);
  psx_sha256_final(&ctx, out);
}

std::string psx_sha256_hex(const void* data, size_t len) {
  uint8_t digest[32];
  psx_sha256_compute(data, len, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}
