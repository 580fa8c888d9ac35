// SHA-256 with a streaming context and a one-shot form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct psx_sha256_ctx {
  uint32_t state[8];
  uint64_t total;     // bytes fed so far
  uint8_t block[64];  // partly filled block
  uint64_t buffered;  // bytes waiting in block (0..63)
};

void psx_sha256_init(psx_sha256_ctx* ctx);
void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, size_t len);
// Writes the digest; the context is spent afterwards.
void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);
// The digest as 64 lower-case hexadecimal digits.
std::string psx_sha256_hex(const void* data, size_t len);
