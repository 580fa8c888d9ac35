// MDEC movie decoder: the command/data port at 0x1F801820 and the status/control register at
// 0x1F801824, fed by the CPU or DMA channel 0 and drained by the CPU or DMA channel 1. Commands
// run to completion the moment their last input halfword arrives; the pixels then wait in the
// output buffer until they are read. Also the movie detector the front end asks, the start-up
// self-test (inside mdec_init) and the save-state section.
//
// One instance, file-local state, emulation thread only.
#pragma once

#include <stdint.h>

// ---- Ports and command words ----
enum : uint32_t {
  MDEC_PORT_DATA = 0x1F801820u,    // write: command or data word; read: next output word
  MDEC_PORT_STATUS = 0x1F801824u,  // write: control word; read: status word
};

enum : uint32_t {
  MDEC_CMD_SHIFT = 29,  // bits 29-31: the command
  MDEC_CMD_NONE = 0,
  MDEC_CMD_DECODE = 1,     // bits 0-15: parameter words
  MDEC_CMD_SET_QUANT = 2,  // bit 0: chroma table follows the luma table
  MDEC_CMD_SET_IDCT = 3,
  MDEC_CMD_OUT_BIT15 = 1u << 25,
  MDEC_CMD_OUT_SIGNED = 1u << 26,
  MDEC_CMD_DEPTH_SHIFT = 27,  // bits 27-28
};

enum : uint8_t { MDEC_DEPTH_4 = 0, MDEC_DEPTH_8 = 1, MDEC_DEPTH_24 = 2, MDEC_DEPTH_15 = 3 };

// Status word fields (read of 0x1F801824).
enum : uint32_t {
  MDEC_STAT_WORDS_LEFT = 0xFFFFu,  // parameter words still needed minus one; 0xFFFF none
  MDEC_STAT_BLOCK_SHIFT = 16,      // bits 16-18: current block
  MDEC_STAT_BIT15 = 1u << 23,
  MDEC_STAT_SIGNED = 1u << 24,
  MDEC_STAT_DEPTH_SHIFT = 25,  // bits 25-26
  MDEC_STAT_OUT_REQUEST = 1u << 27,
  MDEC_STAT_IN_REQUEST = 1u << 28,
  MDEC_STAT_BUSY = 1u << 29,
  MDEC_STAT_IN_FULL = 1u << 30,
  MDEC_STAT_OUT_EMPTY = 1u << 31,
};

// Control word bits (write of 0x1F801824).
enum : uint32_t {
  MDEC_CTRL_RESET = 1u << 31,
  MDEC_CTRL_DMA_IN = 1u << 30,
  MDEC_CTRL_DMA_OUT = 1u << 29,
};

// ---- Lifecycle and ports ----
// Start-up values, then the self-test of the fast IDCT and colour paths; a mismatch prints
// the failed check and ends the process through the common fatal stop.
void mdec_init(void);
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);

// ---- DMA channel 0 (in) and 1 (out) ----
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);  // -> words taken
int mdec_dma_write_ready(void);  // no output waiting, and idle or still needing input
uint32_t mdec_dma_read_word(void);
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count);  // -> words read
int mdec_dma_read_ready(void);                                // output waiting
// The DMA controller's notes around MDEC transfers; only the words of a finished input
// transfer are counted.
void mdec_debug_dma_in_start(uint32_t addr);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_start(uint32_t addr);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);

// ---- Movie detection ----
extern uint32_t g_mdec_decode_count;           // decode commands since start-up
extern uint64_t mdec_last_color_decode_cycle;  // MDEC_NEVER_DECODED when none
inline constexpr uint64_t MDEC_NEVER_DECODED = (uint64_t)-1000;
inline constexpr uint64_t MDEC_CYCLES_PER_HUNDREDTH = 338688;  // 33,868,800 Hz / 100
uint32_t mdec_get_decode_count(void);
// 1 when a colour decode happened at most n hundredths of a second plus half of one ago.
int mdec_recently_active(uint32_t n);
uint64_t mdec_color_age_cycles(void);  // all ones when none, or when the clock is behind it

// ---- Save-state section ----
enum : uint32_t {
  MDEC_SNAPSHOT_VERSION = 1,
  MDEC_SNAPSHOT_HEADER_BYTES = 340,  // then 2N input halfwords and L output bytes
  MDEC_SNAPSHOT_MAX_INPUT = 131070,  // halfwords: the most one decode command expects
  MDEC_SNAPSHOT_MAX_OUTPUT = 8388608,
};
// The age field's value for "no colour decode yet".
inline constexpr uint64_t MDEC_SNAPSHOT_AGE_NEVER = ~(uint64_t)0;
uint32_t mdec_snapshot_bytes(void);  // 0 when it would not fit 32 bits
void mdec_snapshot_write(uint8_t* buffer);
// -> 1 restored; 0 with nothing changed for a null or short buffer, a wrong version or a
// field out of range.
int mdec_snapshot_read(const uint8_t* data, uint32_t length);
