// The guest R3000A context: one instance for the whole run, passed by pointer to generated
// code, the interpreter, the GTE and the traps. Plain data; generated code is compiled
// against this exact declaration.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t (*PsxReadWordFn)(uint32_t addr);
typedef void (*PsxWriteWordFn)(uint32_t addr, uint32_t value);
typedef uint16_t (*PsxReadHalfFn)(uint32_t addr);
typedef void (*PsxWriteHalfFn)(uint32_t addr, uint32_t value);
typedef uint8_t (*PsxReadByteFn)(uint32_t addr);
typedef void (*PsxWriteByteFn)(uint32_t addr, uint32_t value);

struct CPUState {
  // The first 131 words, in this order, are the CPU section of a save state.
  uint32_t gpr[32];
  uint32_t pc;  // continuation address for the dispatcher; 0 = none
  uint32_t hi;
  uint32_t lo;
  uint32_t cop0[32];  // 12 SR, 13 Cause, 14 EPC
  uint32_t cop2_data[32];
  uint32_t cop2_ctrl[32];

  // Bus operations: how generated code stores, and how the runtime reads guest memory.
  PsxReadWordFn read_word;
  PsxWriteWordFn write_word;
  PsxReadHalfFn read_half;
  PsxWriteHalfFn write_half;
  PsxReadByteFn read_byte;
  PsxWriteByteFn write_byte;

  // Timing bookkeeping (not saved; rebuilt after a state load).
  uint64_t muldiv_ready_cycle;
  uint64_t gte_ready_cycle;
  uint8_t scoreboard[33];  // load-overlap credit per register; 32 = no register
  uint8_t cur_slot;
  uint8_t last_load_target;
  uint8_t pending_load_target;  // 32 = none
  uint32_t pending_load_credit;
};

inline constexpr uint32_t CPU_STATE_SECTION_WORDS = 131;
inline constexpr uint32_t CPU_STATE_SECTION_BYTES = CPU_STATE_SECTION_WORDS * 4;  // 524
inline constexpr uint32_t CPU_STATE_RESET_PC = 0xBFC00000u;
inline constexpr uint32_t CPU_STATE_RESET_SR = 0x00400000u;  // BEV

static_assert(offsetof(CPUState, pc) == 128 && offsetof(CPUState, hi) == 132 &&
                  offsetof(CPUState, lo) == 136 && offsetof(CPUState, cop0) == 140 &&
                  offsetof(CPUState, cop2_data) == 268 && offsetof(CPUState, cop2_ctrl) == 396,
              "the saved words are packed in section order");
static_assert(offsetof(CPUState, cop2_ctrl) + sizeof(uint32_t) * 32 == CPU_STATE_SECTION_BYTES,
              "the saved words end with the GTE control registers");
static_assert(offsetof(CPUState, read_word) >= CPU_STATE_SECTION_BYTES,
              "nothing unsaved may sit inside the saved words");

// Zero the context, mark no load pending, reset the instruction cache, point the bus at
// the memory map and set the BIOS reset vector with SR = BEV. BIOS call emulation is
// planned by main afterwards; it touches neither pc nor SR.
void cpu_state_init(CPUState* ctx);

// The 524-byte CPU section of a save state, little-endian.
void cpu_state_save_section(const CPUState* ctx, uint8_t out[CPU_STATE_SECTION_BYTES]);

// Copies a saved section back in place. Returns 1, or 0 (with a log line, context untouched)
// for a section that is not exactly 524 bytes or whose register 0 is not zero.
int cpu_state_load_section(CPUState* ctx, const uint8_t* data, size_t size);
