// The SPU's emulated state, shared by its own files (registers and transfers, voices and the
// mixer, reverb) and their tests. Other modules use devices/spu.h.
#pragma once

#include <stdint.h>

#include "devices/spu.h"

constexpr int SPU_BLOCK_SAMPLES = 28;

struct SweepEnvelope {
  int16_t level = 0;  // current volume, in the register's value x 2 scale
  uint32_t counter = 0;
};

enum SpuEnvPhase : uint8_t { SPU_ATTACK = 0, SPU_DECAY = 1, SPU_SUSTAIN = 2, SPU_RELEASE = 3 };

struct SpuVoice {
  int32_t active;
  uint32_t cur_addr;     // next 16-byte block
  uint32_t repeat_addr;  // where a block with the end flag continues
  int16_t decoded[SPU_BLOCK_SAMPLES];
  int16_t hist[3];     // samples 25..27 of the previous block
  int32_t sample_idx;  // 28: the block is used up
  uint32_t phase;      // pitch counter, 12 fractional bits
  int16_t adpcm_prev1, adpcm_prev2;
  uint8_t flags;  // of the last decoded block
  uint16_t env;
  uint32_t env_counter;
  uint8_t env_phase;  // SpuEnvPhase
};

// Everything spu_init resets to zero (power-on: SPU disabled, no voice, reverb at 0).
struct SpuState {
  uint16_t regs[SPU_REG_WORDS] = {};
  SpuVoice voices[SPU_VOICES] = {};
  SweepEnvelope sweep_voice_env[SPU_VOICES][2] = {};
  SweepEnvelope sweep_main_env[2] = {};
  uint32_t transfer_addr = 0;
  uint32_t key_on_count = 0;
  uint32_t endx_latch = 0;
  uint32_t kon_latch = 0, koff_latch = 0;
  uint8_t irq_flag = 0;
  uint16_t noise_lfsr = 0;
  int32_t noise_timer = 0;
  uint32_t rev_cur = 0;
  uint8_t rev_phase = 0;
  int32_t rev_in_hold_l = 0, rev_in_hold_r = 0, rev_out_l = 0, rev_out_r = 0;
  uint32_t capture_pos = 0;
  uint64_t render_frames = 0, nonzero_frames = 0;
  int32_t last_peak = 0, peak = 0;
};

// The CD audio input: frames the CD-ROM pushed and the mixer has not taken yet.
struct SpuCdInput {
  int16_t ring[SPU_CD_RING_FRAMES * 2] = {};
  int32_t read_pos = 0, write_pos = 0;
  int32_t frame_count = 0;
  uint64_t push_frames = 0, overflow_frames = 0, underflow_frames = 0;
};

extern SpuState g_spu;
extern SpuCdInput g_spu_cd;
extern uint8_t spu_ram[SPU_RAM_BYTES];

// Register word of an address in 0x1F801C00..0x1F801DFF.
inline uint16_t& spu_reg(uint32_t addr) {
  return g_spu.regs[((addr - SPU_REG_BASE) >> 1) & 0xFF];
}
inline uint16_t& spu_voice_reg(int v, uint32_t off) {
  return g_spu.regs[((uint32_t)v * 16 + off) >> 1];
}

// Out of line, so that the common case stays one test and no conditional moves.
__attribute__((cold, noinline)) int32_t spu_clamp16_outside(int32_t v);
inline int32_t spu_clamp16(int32_t v) {
  if (__builtin_expect((uint32_t)v + 0x8000u > 0xFFFFu, 0)) return spu_clamp16_outside(v);
  return v;
}

// ---- Shared between the SPU's files ----
// Tests the 8-byte units of first..last against the IRQ address (control bit 6 set only);
// the first match raises the interrupt unless one is pending.
void spu_irq_test_range(uint32_t first, uint32_t last);
void spu_record_event(uint8_t kind, int v, uint32_t addr);
void spu_key_on(int v);
void spu_key_off(int v);
// One sweep volume step; the register selects the mode and rate.
void sweep_env_step(SweepEnvelope* env, uint16_t volume_register);
// The 16-byte block at addr into the voice's decoded samples (predictor history carried).
void spu_decode_block(SpuVoice* voice, uint32_t addr);
// One ADSR step of a voice.
void spu_adsr_step(SpuVoice* voice, uint16_t adsr_lo, uint16_t adsr_hi);
// One reverb step at 22,050 Hz: sets rev_out_l / rev_out_r, advances rev_cur.
void reverb_step(int32_t in_l, int32_t in_r, bool write_enable);
// The reverb of n frames with the interrupt not armed, the mixer's half-rate scheme
// included: each frame's sends in, each frame's reverb output out (both interleaved).
void reverb_run(const int32_t* send, int32_t n, bool write_enable, int32_t* rev);

// ---- For the mixer's tests ----
// Calls of fewer frames go frame by frame: below it the voice-by-voice path's setup costs
// more than it saves (our measurement: equal at 4 frames, twice the frame-by-frame cost at 1).
constexpr int32_t SPU_MIX_RUN_MIN_FRAMES = 4;
// On: every call takes the frame-by-frame path, the one for an armed interrupt or the shadow
// tap, instead of rendering voice by voice.
void spu_mix_set_frame_major(bool on);
// Render calls that went voice by voice since start-up.
uint64_t spu_mix_voice_major_calls(void);
// Reverb steps that went a group at a time (access by access over several steps) since
// start-up.
uint64_t spu_reverb_grouped_steps(void);

extern const int16_t spu_gauss_table[512];
