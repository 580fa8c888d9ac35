#include "runtime/cpu_state.h"

#include <stdio.h>
#include <string.h>

#include "runtime/memory.h"
#include "runtime/psx_icache.h"

void cpu_state_init(CPUState* ctx) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->pending_load_target = 32;
  psx_icache_reset();
  ctx->read_word = psx_read_word;
  ctx->write_word = psx_write_word;
  ctx->read_half = psx_read_half;
  ctx->write_half = psx_write_half;
  ctx->read_byte = psx_read_byte;
  ctx->write_byte = psx_write_byte;
  ctx->pc = CPU_STATE_RESET_PC;
  ctx->cop0[12] = CPU_STATE_RESET_SR;
}

// The saved words are the first 524 bytes of the record (the header's asserts keep them
// contiguous); word i is reached through the object's bytes, not by running off gpr[].
static uint32_t section_word(const CPUState* ctx, uint32_t i) {
  uint32_t v;
  memcpy(&v, reinterpret_cast<const unsigned char*>(ctx) + i * 4, 4);
  return v;
}

static void set_section_word(CPUState* ctx, uint32_t i, uint32_t v) {
  memcpy(reinterpret_cast<unsigned char*>(ctx) + i * 4, &v, 4);
}

void cpu_state_save_section(const CPUState* ctx, uint8_t out[CPU_STATE_SECTION_BYTES]) {
  for (uint32_t i = 0; i < CPU_STATE_SECTION_WORDS; ++i) {
    uint32_t w = section_word(ctx, i);
    out[i * 4 + 0] = (uint8_t)(w);
    out[i * 4 + 1] = (uint8_t)(w >> 8);
    out[i * 4 + 2] = (uint8_t)(w >> 16);
    out[i * 4 + 3] = (uint8_t)(w >> 24);
  }
}

static uint32_t read_le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

int cpu_state_load_section(CPUState* ctx, const uint8_t* data, size_t size) {
  if (data == nullptr || size != CPU_STATE_SECTION_BYTES) {
    fprintf(stderr, "psxtrelvik: CPU section of %zu bytes refused (expected %u)\n",
            data ? size : (size_t)0, CPU_STATE_SECTION_BYTES);
    return 0;
  }
  // Register 0 is hard-wired; a state that says otherwise is damaged, not a machine state.
  if (read_le32(data) != 0) {
    fprintf(stderr, "psxtrelvik: CPU section refused: register 0 holds 0x%08X\n", read_le32(data));
    return 0;
  }
  for (uint32_t i = 0; i < CPU_STATE_SECTION_WORDS; ++i) set_section_word(ctx, i, read_le32(data + i * 4));
  return 1;
}
