// SPU save-state section, its part digests, and the diagnostic views.
//
// Design: the section is 3,120 little-endian bytes: the register file, 24 voice blocks of 106
// bytes with their sweep envelopes, then the globals and the main sweeps, written field by
// field at fixed offsets. A section read from a file is checked whole before anything is
// restored: a wrong length or any field outside what the SPU itself can reach (a sample
// index past the block, an envelope phase past release, a capture position past its buffer,
// addresses past sound RAM, flags that are not 0 or 1) refuses it with one log line and
// leaves the SPU as it was. Nothing is re-derived on restore: no key on, no event, no
// interrupt. Sound RAM, the CD ring, the event ring and the counters are not in the section.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "devices/crc32.h"
#include "devices/spu_diag.h"
#include "devices/spu_state.h"
#include "runtime/interrupts.h"

// ---- Byte order ----

namespace {

struct Writer {
  uint8_t* p;
  void u8(uint32_t v) { *p++ = (uint8_t)v; }
  void u16(uint32_t v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
};

struct Reader {
  const uint8_t* p;
  uint32_t u8() { return *p++; }
  uint32_t u16() {
    const uint32_t lo = u8();
    return lo | u8() << 8;
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | u16() << 16;
  }
};

}  // namespace

static void write_sweep(Writer& w, const SweepEnvelope& e) {
  w.u16((uint16_t)e.level);
  w.u32(e.counter);
}

static void read_sweep(Reader& r, SweepEnvelope* e) {
  e->level = (int16_t)(uint16_t)r.u16();
  e->counter = r.u32();
}

static void write_voice(Writer& w, const SpuVoice& v, const SweepEnvelope env[2]) {
  w.u32((uint32_t)v.active);
  w.u32(v.cur_addr);
  w.u32(v.repeat_addr);
  for (int16_t s : v.decoded) w.u16((uint16_t)s);
  for (int16_t s : v.hist) w.u16((uint16_t)s);
  w.u32((uint32_t)v.sample_idx);
  w.u32(v.phase);
  w.u16((uint16_t)v.adpcm_prev1);
  w.u16((uint16_t)v.adpcm_prev2);
  w.u8(v.flags);
  w.u16(v.env);
  w.u32(v.env_counter);
  w.u8(v.env_phase);
  write_sweep(w, env[0]);
  write_sweep(w, env[1]);
}

static void read_voice(Reader& r, SpuVoice* v, SweepEnvelope env[2]) {
  v->active = (int32_t)r.u32();
  v->cur_addr = r.u32();
  v->repeat_addr = r.u32();
  for (int16_t& s : v->decoded) s = (int16_t)(uint16_t)r.u16();
  for (int16_t& s : v->hist) s = (int16_t)(uint16_t)r.u16();
  v->sample_idx = (int32_t)r.u32();
  v->phase = r.u32();
  v->adpcm_prev1 = (int16_t)(uint16_t)r.u16();
  v->adpcm_prev2 = (int16_t)(uint16_t)r.u16();
  v->flags = (uint8_t)r.u8();
  v->env = (uint16_t)r.u16();
  v->env_counter = r.u32();
  v->env_phase = (uint8_t)r.u8();
  read_sweep(r, &env[0]);
  read_sweep(r, &env[1]);
}

static void write_section(uint8_t* buf, const SpuState& s) {
  Writer w{buf};
  for (uint16_t reg : s.regs) w.u16(reg);
  for (int v = 0; v < SPU_VOICES; ++v) write_voice(w, s.voices[v], s.sweep_voice_env[v]);
  w.u32(s.transfer_addr);
  w.u32(s.key_on_count);
  w.u32(s.endx_latch);
  w.u32(s.kon_latch);
  w.u32(s.koff_latch);
  w.u8(s.irq_flag);
  w.u16(s.noise_lfsr);
  w.u32((uint32_t)s.noise_timer);
  w.u32(s.rev_cur);
  w.u8(s.rev_phase);
  w.u32((uint32_t)s.rev_in_hold_l);
  w.u32((uint32_t)s.rev_in_hold_r);
  w.u32((uint32_t)s.rev_out_l);
  w.u32((uint32_t)s.rev_out_r);
  w.u32(s.capture_pos);
  write_sweep(w, s.sweep_main_env[0]);
  write_sweep(w, s.sweep_main_env[1]);
}

// The state a section holds, over the fields it leaves out.
static void read_section(const uint8_t* buf, SpuState* s) {
  Reader r{buf};
  for (uint16_t& reg : s->regs) reg = (uint16_t)r.u16();
  for (int v = 0; v < SPU_VOICES; ++v) read_voice(r, &s->voices[v], s->sweep_voice_env[v]);
  s->transfer_addr = r.u32();
  s->key_on_count = r.u32();
  s->endx_latch = r.u32();
  s->kon_latch = r.u32();
  s->koff_latch = r.u32();
  s->irq_flag = (uint8_t)r.u8();
  s->noise_lfsr = (uint16_t)r.u16();
  s->noise_timer = (int32_t)r.u32();
  s->rev_cur = r.u32();
  s->rev_phase = (uint8_t)r.u8();
  s->rev_in_hold_l = (int32_t)r.u32();
  s->rev_in_hold_r = (int32_t)r.u32();
  s->rev_out_l = (int32_t)r.u32();
  s->rev_out_r = (int32_t)r.u32();
  s->capture_pos = r.u32();
  read_sweep(r, &s->sweep_main_env[0]);
  read_sweep(r, &s->sweep_main_env[1]);
}

// -> null when every field is one the SPU can reach, else the name of the first that is not
// (with the voice in *voice, -1 for a global).
static const char* out_of_range(const SpuState& s, int* voice) {
  *voice = -1;
  if (s.transfer_addr > SPU_RAM_MASK) return "transfer address";
  if (s.endx_latch > 0xFFFFFF) return "end latch";
  if (s.irq_flag > 1) return "interrupt flag";
  if (s.rev_cur > SPU_RAM_MASK || (s.rev_cur & 1)) return "reverb position";
  if (s.rev_phase > 1) return "reverb phase";
  if (s.capture_pos > 0x3FE || (s.capture_pos & 1)) return "capture position";
  // The noise timer counts down by at most 7 and gains at most two of the longest periods.
  if (s.noise_timer < 0 || s.noise_timer > 0x40000) return "noise timer";
  // Reverb holds are sums of 24 voices or 16-bit outputs: far below what the mixer's sums
  // could overflow on.
  const int32_t kHoldLimit = 0x7FFFFF;
  for (int32_t h : {s.rev_in_hold_l, s.rev_in_hold_r, s.rev_out_l, s.rev_out_r})
    if (h < -kHoldLimit || h > kHoldLimit) return "reverb hold";
  for (int v = 0; v < SPU_VOICES; ++v) {
    const SpuVoice& vo = s.voices[v];
    *voice = v;
    if (vo.active != 0 && vo.active != 1) return "active";
    if (vo.cur_addr > SPU_RAM_MASK) return "block address";
    if (vo.repeat_addr > SPU_RAM_MASK) return "repeat address";
    if (vo.sample_idx < 0 || vo.sample_idx > SPU_BLOCK_SAMPLES) return "sample index";
    if (vo.env > 0x7FFF) return "envelope level";
    if (vo.env_phase > SPU_RELEASE) return "envelope phase";
  }
  *voice = -1;
  return nullptr;
}

// ---- Section ----

uint32_t spu_snapshot_bytes(void) {
  return SPU_SNAPSHOT_BYTES;
}

void spu_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  write_section(buffer, g_spu);
}

int spu_snapshot_read(const uint8_t* data, uint32_t length) {
  if (!data || length != SPU_SNAPSHOT_BYTES) return 0;
  static SpuState s_restored;
  s_restored = g_spu;  // keeps what the section does not hold
  read_section(data, &s_restored);
  int voice;
  if (const char* bad = out_of_range(s_restored, &voice)) {
    if (voice >= 0)
      fprintf(stderr, "spu: save-state section refused: voice %d %s out of range\n", voice, bad);
    else
      fprintf(stderr, "spu: save-state section refused: %s out of range\n", bad);
    return 0;
  }
  g_spu = s_restored;
  psx_spu_sample_event_note_ctrl(spu_reg(SPU_CTRL));
  return 1;
}

void spu_snapshot_part_digests(uint32_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  static uint8_t* s_buf;
  if (!s_buf) s_buf = (uint8_t*)malloc(SPU_SNAPSHOT_BYTES);
  if (!s_buf) return;
  write_section(s_buf, g_spu);
  out[0] = crc32_compute(s_buf, SPU_SNAPSHOT_VOICES_AT);
  out[1] = crc32_compute(s_buf + SPU_SNAPSHOT_VOICES_AT,
                         SPU_SNAPSHOT_GLOBALS_AT - SPU_SNAPSHOT_VOICES_AT);
  out[2] =
      crc32_compute(s_buf + SPU_SNAPSHOT_GLOBALS_AT, SPU_SNAPSHOT_BYTES - SPU_SNAPSHOT_GLOBALS_AT);
}

// ---- Diagnostics ----

static uint32_t active_mask(void) {
  uint32_t m = 0;
  for (int v = 0; v < SPU_VOICES; ++v)
    if (g_spu.voices[v].active) m |= 1u << v;
  return m;
}

static int16_t live_volume(uint16_t reg, const SweepEnvelope& env) {
  return (reg & 0x8000) ? env.level : (int16_t)(uint16_t)(reg * 2);
}

void spu_debug_info(SpuDebugInfo* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->ctrl = spu_reg(SPU_CTRL);
  out->active_mask = active_mask();
  out->main_l = (int16_t)(live_volume(spu_reg(SPU_MAIN_L), g_spu.sweep_main_env[0]) >> 1);
  out->main_r = (int16_t)(live_volume(spu_reg(SPU_MAIN_R), g_spu.sweep_main_env[1]) >> 1);
  out->cd_l = spu_reg(SPU_CD_VOL_L);
  out->cd_r = spu_reg(SPU_CD_VOL_R);
  out->key_on_count = g_spu.key_on_count;
  out->render_frames = g_spu.render_frames;
  out->nonzero_frames = g_spu.nonzero_frames;
  out->last_peak = g_spu.last_peak;
  out->peak = g_spu.peak;
  out->cd_frames = (uint32_t)g_spu_cd.frame_count;
  out->cd_push_frames = g_spu_cd.push_frames;
  out->cd_overflow_frames = g_spu_cd.overflow_frames;
  out->cd_underflow_frames = g_spu_cd.underflow_frames;
}

void spu_get_global_state(SpuGlobalState* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->ctrl = spu_reg(SPU_CTRL);
  out->main_l = spu_reg(SPU_MAIN_L);
  out->main_r = spu_reg(SPU_MAIN_R);
  out->kon = g_spu.kon_latch & 0xFFFFFF;
  out->koff = g_spu.koff_latch & 0xFFFFFF;
  out->pmon = spu_reg(SPU_PMON_LO) | (uint32_t)spu_reg(SPU_PMON_HI) << 16;
  out->non = spu_reg(SPU_NON_LO) | (uint32_t)spu_reg(SPU_NON_HI) << 16;
  out->eon = spu_reg(SPU_EON_LO) | (uint32_t)spu_reg(SPU_EON_HI) << 16;
  out->endx = g_spu.endx_latch & 0xFFFFFF;
  out->active_mask = active_mask();
  out->irq_flag = g_spu.irq_flag;
  out->reverb_on = (spu_reg(SPU_CTRL) & SPU_CTRL_REVERB_WRITE) ? 1 : 0;
  out->irq_addr = (uint32_t)spu_reg(SPU_IRQ_ADDR) * 8;
  out->reverb_mbase = (uint32_t)spu_reg(SPU_REV_BASE) * 8;
  out->reverb_cur = g_spu.rev_cur;
  out->capture_pos = g_spu.capture_pos;
  out->noise_lfsr = g_spu.noise_lfsr;
  for (int v = 0; v < SPU_VOICES; ++v) {
    if (spu_voice_reg(v, SPU_V_VOL_L) & 0x8000) out->sweep_l_mask |= 1u << v;
    if (spu_voice_reg(v, SPU_V_VOL_R) & 0x8000) out->sweep_r_mask |= 1u << v;
  }
  out->sweep_main =
      ((spu_reg(SPU_MAIN_L) & 0x8000) ? 1u : 0u) | ((spu_reg(SPU_MAIN_R) & 0x8000) ? 2u : 0u);
}

void spu_get_voice_state(uint32_t v, SpuVoiceState* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  if (v >= (uint32_t)SPU_VOICES) return;
  const int i = (int)v;
  const SpuVoice& vo = g_spu.voices[i];
  out->active = (uint32_t)vo.active;
  out->vol_l = spu_voice_reg(i, SPU_V_VOL_L);
  out->vol_r = spu_voice_reg(i, SPU_V_VOL_R);
  out->pitch = spu_voice_reg(i, SPU_V_PITCH);
  out->start = spu_voice_reg(i, SPU_V_START);
  out->adsr_lo = spu_voice_reg(i, SPU_V_ADSR_LO);
  out->adsr_hi = spu_voice_reg(i, SPU_V_ADSR_HI);
  out->loop = spu_voice_reg(i, SPU_V_LOOP);
  out->cur_addr = vo.cur_addr;
  out->repeat_addr = vo.repeat_addr;
  out->flags = vo.flags;
  out->sample_idx = (uint8_t)vo.sample_idx;
  out->phase = (uint16_t)vo.phase;
  out->env = vo.env;
  out->env_phase = vo.env_phase;
  out->vol_cur_l = live_volume(out->vol_l, g_spu.sweep_voice_env[i][0]);
  out->vol_cur_r = live_volume(out->vol_r, g_spu.sweep_voice_env[i][1]);
}

uint32_t spu_ram_peek(uint32_t pos, void* dst, uint32_t len) {
  if (!dst || pos > SPU_RAM_MASK) return 0;
  const uint32_t n = len < SPU_RAM_BYTES - pos ? len : SPU_RAM_BYTES - pos;
  memcpy(dst, &spu_ram[pos], n);
  return n;
}
