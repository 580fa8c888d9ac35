// The SPU's event ring: key on, key off, voice ends and interrupts, newest last.
#pragma once

#include <stdint.h>

enum SpuEventKind : uint8_t {
  SPU_EV_KEYON = 1,
  SPU_EV_KEYOFF = 2,
  SPU_EV_END_STOP = 3,
  SPU_EV_END_LOOP = 4,
  SPU_EV_IRQ = 5,
};

constexpr uint32_t SPU_EVENT_RING = 1u << 20;  // records

struct SpuEvent {
  uint64_t seq;
  uint32_t frame;  // low 32 bits of the presented-frame counter
  uint8_t kind;    // SpuEventKind
  uint8_t v;       // voice, 0xFF for an interrupt
  uint16_t pitch;
  uint32_t addr;
  uint16_t adsr_lo, adsr_hi, vol_l, vol_r;
};
static_assert(sizeof(SpuEvent) == 32, "SpuEvent is a 32-byte record");

uint64_t spu_event_total(void);
// The n most recent events, oldest first; -> n = min(count, total, ring size).
uint64_t spu_event_get(SpuEvent* out, uint32_t count);
void spu_event_reset(void);

// ---- Save-state section ----
constexpr uint32_t SPU_SNAPSHOT_BYTES = 3120;
constexpr uint32_t SPU_SNAPSHOT_VOICE_BYTES = 106;
constexpr uint32_t SPU_SNAPSHOT_VOICES_AT = 512;
constexpr uint32_t SPU_SNAPSHOT_GLOBALS_AT = 3056;

uint32_t spu_snapshot_bytes(void);
void spu_snapshot_write(uint8_t* buffer);  // SPU_SNAPSHOT_BYTES bytes
// -> 1 when restored; 0 (nothing changed) for a wrong length or a field out of range.
int spu_snapshot_read(const uint8_t* data, uint32_t length);
// CRC-32s of the registers, the voices and the globals of a fresh section.
void spu_snapshot_part_digests(uint32_t out[3]);

// ---- Diagnostic records (filled by value, zeroed first) ----
struct SpuDebugInfo {
  uint32_t ctrl;
  uint32_t active_mask;
  int16_t main_l, main_r;  // current main volumes >> 1
  uint16_t cd_l, cd_r;
  uint32_t key_on_count;
  uint64_t render_frames;
  uint64_t nonzero_frames;
  int32_t last_peak;
  int32_t peak;
  uint32_t cd_frames;
  uint64_t cd_push_frames;
  uint64_t cd_overflow_frames;
  uint64_t cd_underflow_frames;
};

struct SpuGlobalState {
  uint16_t ctrl;
  uint16_t main_l, main_r;
  uint32_t kon, koff;
  uint32_t pmon, non, eon;
  uint32_t endx;
  uint32_t active_mask;
  uint16_t irq_flag;
  uint16_t reverb_on;
  uint32_t irq_addr;
  uint32_t reverb_mbase;
  uint32_t reverb_cur;
  uint32_t capture_pos;
  uint16_t noise_lfsr;
  uint16_t zero;
  uint32_t sweep_l_mask, sweep_r_mask;
  uint32_t sweep_main;
};

struct SpuVoiceState {
  uint32_t active;
  uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, loop;
  uint32_t cur_addr;
  uint32_t repeat_addr;
  uint8_t flags;
  uint8_t sample_idx;
  uint16_t phase;
  uint16_t env;
  uint8_t env_phase;
  int16_t vol_cur_l, vol_cur_r;
};

void spu_debug_info(SpuDebugInfo* out);
void spu_get_global_state(SpuGlobalState* out);
void spu_get_voice_state(uint32_t v, SpuVoiceState* out);
uint32_t spu_ram_peek(uint32_t pos, void* dst, uint32_t len);  // -> bytes copied
