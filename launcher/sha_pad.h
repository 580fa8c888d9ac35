// Final-block padding shared by the launcher's SHA-1 and SHA-256: both take 64-byte blocks, a
// 0x80 byte after the message and its bit count big-endian in the last 8 bytes.
#pragma once

#include <stdint.h>
#include <string.h>

// Feeds every whole block of `data`, then the 0 to 63 remaining bytes with the padding (one
// final block when at most 55 bytes remain, else two) through `block`.
template <typename State, void (*Block)(State*, const uint8_t*)>
inline void sha_feed_padded(State* st, const uint8_t* data, uint64_t length) {
  uint64_t whole = length / 64;
  for (uint64_t i = 0; i < whole; ++i) Block(st, data + i * 64);
  uint64_t rest = length - whole * 64;
  uint8_t pad[128];
  memset(pad, 0, sizeof(pad));
  if (rest) memcpy(pad, data + whole * 64, rest);
  pad[rest] = 0x80;
  uint64_t bits = length * 8u;  // wraps modulo 2^64 as the standard defines
  int blocks = rest <= 55 ? 1 : 2;
  uint8_t* len_at = pad + blocks * 64 - 8;
  for (int i = 0; i < 8; ++i) len_at[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  for (int b = 0; b < blocks; ++b) Block(st, pad + b * 64);
}

inline uint32_t sha_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void sha_put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline uint32_t sha_rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}
inline uint32_t sha_rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}
