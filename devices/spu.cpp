// SPU registers, transfers, interrupt, key on/off, the CD audio input ring and the event ring.
//
// Design: g_spu holds the whole emulated state (register file, voices, sweeps, transfer and
// interrupt state, reverb position, counters); spu_init assigns a fresh one, clears sound RAM,
// the CD ring and the event ring. A register write stores the word first, then applies its
// side effect (key on/off, volume sweeps, transfer address and FIFO, reverb base, interrupt
// acknowledge); a read returns the stored word except for the computed views (status, live
// envelope and volumes, ENDX). The interrupt is edge-like: irq_flag is set by the first hit of
// the IRQ address while control bit 6 is set and blocks further interrupts until the guest
// writes the control register with bit 6 clear. Transfers never leave sound RAM: a word that
// would run past its end is skipped and the address wraps. The CD ring drops its oldest
// frames when full and counts them.
#include "devices/spu.h"

#include <stdlib.h>
#include <string.h>

#include "debug/frame_count.h"
#include "debug/debug_server.h"
#include "devices/audio_trace.h"
#include "devices/spu_diag.h"
#include "devices/spu_shadow.h"
#include "devices/spu_state.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"

// ---- State ----

SpuState g_spu;
SpuCdInput g_spu_cd;
uint8_t spu_ram[SPU_RAM_BYTES];

// 32 MB of events: recorded only for the query server, and allocated at the first record.
static SpuEvent* s_events;
static uint32_t s_event_idx;
static uint64_t s_event_seq;

int32_t spu_clamp16_outside(int32_t v) {
  return v < 0 ? -32768 : 32767;
}

// ---- Events and the interrupt ----

void spu_record_event(uint8_t kind, int v, uint32_t addr) {
  if (!g_debug_query_rings) return;
  if (!s_events) {
    s_events = (SpuEvent*)calloc(SPU_EVENT_RING, sizeof(SpuEvent));
    if (!s_events) return;
  }
  SpuEvent& e = s_events[s_event_idx & (SPU_EVENT_RING - 1)];
  memset(&e, 0, sizeof e);
  e.seq = s_event_seq;
  e.frame = (uint32_t)s_frame_count;
  e.kind = kind;
  e.addr = addr;
  if (v >= 0 && v < SPU_VOICES) {
    e.v = (uint8_t)v;
    e.pitch = spu_voice_reg(v, SPU_V_PITCH);
    e.adsr_lo = spu_voice_reg(v, SPU_V_ADSR_LO);
    e.adsr_hi = spu_voice_reg(v, SPU_V_ADSR_HI);
    e.vol_l = spu_voice_reg(v, SPU_V_VOL_L);
    e.vol_r = spu_voice_reg(v, SPU_V_VOL_R);
  } else {
    e.v = 0xFF;
  }
  ++s_event_idx;
  ++s_event_seq;
}

uint64_t spu_event_total(void) {
  return s_event_seq;
}

uint64_t spu_event_get(SpuEvent* out, uint32_t count) {
  if (!out || count == 0 || !s_events) return 0;
  uint64_t n = count;
  if (n > s_event_seq) n = s_event_seq;
  if (n > SPU_EVENT_RING) n = SPU_EVENT_RING;
  const uint32_t first = s_event_idx - (uint32_t)n;
  for (uint64_t i = 0; i < n; ++i) out[i] = s_events[(first + (uint32_t)i) & (SPU_EVENT_RING - 1)];
  return n;
}

void spu_event_reset(void) {
  s_event_idx = 0;
  s_event_seq = 0;
  free(s_events);
  s_events = nullptr;
}

static void raise_irq(uint32_t addr) {
  g_spu.irq_flag = 1;
  psx_irq_raise(SPU_IRQ_LINE, addr);
  spu_record_event(SPU_EV_IRQ, -1, addr);
}

void spu_irq_test_range(uint32_t first, uint32_t last) {
  if (!(spu_reg(SPU_CTRL) & SPU_CTRL_IRQ_ENABLE)) return;
  first &= SPU_RAM_MASK;
  if (last < first) last = first;
  const uint32_t target = spu_reg(SPU_IRQ_ADDR);
  for (uint32_t k = first >> 3; k <= last >> 3; ++k) {
    if ((k & 0xFFFF) != target) continue;
    if (!g_spu.irq_flag) raise_irq(k * 8);
    return;
  }
}

// ---- Voices ----

void spu_key_on(int v) {
  SpuVoice& voice = g_spu.voices[v];
  memset(&voice, 0, sizeof voice);
  voice.active = 1;
  voice.cur_addr = (uint32_t)(spu_voice_reg(v, SPU_V_START) & 0xFFFE) * 8;
  voice.repeat_addr = (uint32_t)(spu_voice_reg(v, SPU_V_LOOP) & 0xFFFE) * 8;
  voice.sample_idx = SPU_BLOCK_SAMPLES;  // the first block is fetched by the next frame
  ++g_spu.key_on_count;
  g_spu.endx_latch &= ~(1u << v);
  spu_record_event(SPU_EV_KEYON, v, voice.cur_addr);
}

void spu_key_off(int v) {
  SpuVoice& voice = g_spu.voices[v];
  if (!voice.active) return;
  spu_record_event(SPU_EV_KEYOFF, v, voice.cur_addr);
  voice.env_phase = SPU_RELEASE;
  voice.env_counter = 0;
}

// A fixed volume puts its level at once; any write restarts the sweep counter.
static void volume_written(SweepEnvelope* env, uint16_t value) {
  if (!(value & 0x8000)) env->level = (int16_t)(uint16_t)(value * 2);
  env->counter = 0;
}

static uint16_t current_volume(uint16_t reg, const SweepEnvelope& env) {
  return (reg & 0x8000) ? (uint16_t)env.level : (uint16_t)(reg * 2);
}

// ---- Registers ----

uint32_t spu_read(uint32_t addr) {
  if (addr >= SPU_VOICE_VOL_BASE && addr <= SPU_VOICE_VOL_END) {
    const uint32_t v = (addr - SPU_VOICE_VOL_BASE) / 4, side = (addr >> 1) & 1;
    return current_volume(spu_voice_reg((int)v, side ? SPU_V_VOL_R : SPU_V_VOL_L),
                          g_spu.sweep_voice_env[v][side]);
  }
  if (addr < SPU_REG_BASE || addr > SPU_REG_END) return 0;
  addr &= ~1u;
  switch (addr) {
    case SPU_CUR_MAIN_L:
      return current_volume(spu_reg(SPU_MAIN_L), g_spu.sweep_main_env[0]);
    case SPU_CUR_MAIN_R:
      return current_volume(spu_reg(SPU_MAIN_R), g_spu.sweep_main_env[1]);
    case SPU_STAT: {
      const uint16_t c = spu_reg(SPU_CTRL);
      return (uint32_t)((c & 0x3F) | ((c & 0x20) << 2) | (g_spu.irq_flag ? SPU_STAT_IRQ : 0) |
                        ((g_spu.capture_pos & 0x200) << 2));
    }
    case SPU_MAIN_L:
    case SPU_MAIN_R: {
      const uint16_t r = spu_reg(addr);
      return (r & 0x8000) ? (uint16_t)g_spu.sweep_main_env[addr == SPU_MAIN_R].level : r;
    }
    case SPU_ENDX_LO:
      return g_spu.endx_latch & 0xFFFF;
    case SPU_ENDX_HI:
      return (g_spu.endx_latch >> 16) & 0xFF;
    default:
      break;
  }
  if (addr < SPU_MAIN_L) {
    const int v = (int)((addr - SPU_REG_BASE) >> 4);
    const uint32_t off = addr & 0xF;
    if (off == SPU_V_ENV) return g_spu.voices[v].env;
    if (off == SPU_V_VOL_L || off == SPU_V_VOL_R) {
      const uint16_t r = spu_reg(addr);
      return (r & 0x8000) ? (uint16_t)g_spu.sweep_voice_env[v][off == SPU_V_VOL_R].level : r;
    }
  }
  return spu_reg(addr);
}

static void fifo_write(uint16_t value) {
  const uint32_t a = g_spu.transfer_addr;
  spu_irq_test_range(a, a + 1);
  if (a + 1 <= SPU_RAM_MASK) {
    spu_ram[a] = (uint8_t)value;
    spu_ram[a + 1] = (uint8_t)(value >> 8);
  }
  g_spu.transfer_addr = (a + 2) & SPU_RAM_MASK;
}

void spu_write(uint32_t addr, uint32_t value, uint32_t width) {
  (void)width;  // a 32-bit write changes only the addressed register
  if (addr < SPU_REG_BASE || addr > SPU_REG_END) return;
  addr &= ~1u;
  const uint16_t v16 = (uint16_t)value;
  audio_trace_event(AUDIO_EV_REG, (int32_t)addr, v16);
  spu_reg(addr) = v16;

  if (addr < SPU_MAIN_L) {
    const int v = (int)((addr - SPU_REG_BASE) >> 4);
    const uint32_t off = addr & 0xF;
    if (off == SPU_V_VOL_L || off == SPU_V_VOL_R)
      volume_written(&g_spu.sweep_voice_env[v][off == SPU_V_VOL_R], v16);
    else if (off == SPU_V_LOOP)
      g_spu.voices[v].repeat_addr = ((uint32_t)v16 * 8) & 0x7FFF0;
    return;
  }
  switch (addr) {
    case SPU_MAIN_L:
      volume_written(&g_spu.sweep_main_env[0], v16);
      break;
    case SPU_MAIN_R:
      volume_written(&g_spu.sweep_main_env[1], v16);
      break;
    case SPU_KON_LO:
    case SPU_KON_HI: {
      const bool hi = addr == SPU_KON_HI;
      g_spu.kon_latch = hi ? (g_spu.kon_latch & 0xFFFF) | ((uint32_t)v16 << 16)
                           : (g_spu.kon_latch & 0xFFFF0000u) | v16;
      const uint32_t bits = hi ? ((uint32_t)(v16 & 0xFF) << 16) : v16;
      for (int v = 0; v < SPU_VOICES; ++v)
        if (bits & (1u << v)) spu_key_on(v);
      break;
    }
    case SPU_KOFF_LO:
    case SPU_KOFF_HI: {
      const bool hi = addr == SPU_KOFF_HI;
      g_spu.koff_latch = hi ? (g_spu.koff_latch & 0xFFFF) | ((uint32_t)v16 << 16)
                            : (g_spu.koff_latch & 0xFFFF0000u) | v16;
      const uint32_t bits = hi ? ((uint32_t)(v16 & 0xFF) << 16) : v16;
      for (int v = 0; v < SPU_VOICES; ++v)
        if (bits & (1u << v)) spu_key_off(v);
      break;
    }
    case SPU_REV_BASE:
      g_spu.rev_cur = (uint32_t)v16 * 8;
      break;
    case SPU_IRQ_ADDR:
      spu_irq_test_range(g_spu.transfer_addr, g_spu.transfer_addr + 1);
      break;
    case SPU_XFER_ADDR:
      g_spu.transfer_addr = ((uint32_t)v16 * 8) & SPU_RAM_MASK;
      if ((spu_reg(SPU_CTRL) & SPU_CTRL_IRQ_ENABLE) && spu_reg(SPU_IRQ_ADDR) == v16 &&
          !g_spu.irq_flag)
        raise_irq((uint32_t)v16 * 8);
      break;
    case SPU_XFER_FIFO:
      fifo_write(v16);
      break;
    case SPU_CTRL:
      psx_spu_sample_event_note_ctrl(v16);
      if (!(v16 & SPU_CTRL_IRQ_ENABLE))
        g_spu.irq_flag = 0;
      else
        spu_irq_test_range(g_spu.transfer_addr, g_spu.transfer_addr + 1);
      break;
    default:
      break;
  }
}

uint32_t spu_ctrl_read(void) {
  return spu_reg(SPU_CTRL);
}

// ---- DMA channel 4 ----

void spu_dma_write(uint32_t word) {
  const uint32_t a = g_spu.transfer_addr;
  spu_irq_test_range(a, a + 3);
  if (a + 3 <= SPU_RAM_MASK) {
    spu_ram[a] = (uint8_t)word;
    spu_ram[a + 1] = (uint8_t)(word >> 8);
    spu_ram[a + 2] = (uint8_t)(word >> 16);
    spu_ram[a + 3] = (uint8_t)(word >> 24);
  }
  g_spu.transfer_addr = (a + 4) & SPU_RAM_MASK;
}

uint32_t spu_dma_read(void) {
  const uint32_t a = g_spu.transfer_addr;
  spu_irq_test_range(a, a + 3);
  uint32_t w = 0;
  if (a + 3 <= SPU_RAM_MASK)
    w = (uint32_t)spu_ram[a] | ((uint32_t)spu_ram[a + 1] << 8) | ((uint32_t)spu_ram[a + 2] << 16) |
        ((uint32_t)spu_ram[a + 3] << 24);
  g_spu.transfer_addr = (a + 4) & SPU_RAM_MASK;
  return w;
}

int spu_dma_ready(void) {
  return 1;
}

// ---- CD audio input ----

void spu_cd_audio_push(const int16_t* frames, int32_t count) {
  if (!frames || count <= 0) return;
  SpuCdInput& cd = g_spu_cd;
  if (count > SPU_CD_RING_FRAMES) {
    cd.overflow_frames += (uint64_t)(count - SPU_CD_RING_FRAMES);
    frames += 2 * (count - SPU_CD_RING_FRAMES);
    count = SPU_CD_RING_FRAMES;
  }
  if (cd.frame_count + count > SPU_CD_RING_FRAMES) {
    const int32_t excess = cd.frame_count + count - SPU_CD_RING_FRAMES;
    cd.read_pos = (cd.read_pos + excess) % SPU_CD_RING_FRAMES;
    cd.overflow_frames += (uint64_t)excess;
    cd.frame_count -= excess;
  }
  int32_t done = 0;
  while (done < count) {
    int32_t piece = count - done;
    if (piece > SPU_CD_RING_FRAMES - cd.write_pos) piece = SPU_CD_RING_FRAMES - cd.write_pos;
    memcpy(&cd.ring[2 * cd.write_pos], frames + 2 * done, (size_t)piece * 4);
    cd.write_pos = (cd.write_pos + piece) % SPU_CD_RING_FRAMES;
    done += piece;
  }
  cd.frame_count += count;
  cd.push_frames += (uint64_t)count;
  audio_trace_pcm(AUDIO_TAP_CD_IN, frames, count);
  audio_trace_event(AUDIO_EV_CD_PUSH, (int32_t)(uint32_t)psx_get_cycle_count(),
                    (uint32_t)cd.frame_count);
}

void spu_cd_audio_reset(void) {
  // In place: the ring is too large for a temporary on a guest fiber's stack.
  SpuCdInput& cd = g_spu_cd;
  memset(cd.ring, 0, sizeof cd.ring);
  cd.read_pos = cd.write_pos = cd.frame_count = 0;
  cd.push_frames = cd.overflow_frames = cd.underflow_frames = 0;
}

// ---- Sound RAM ----

uint8_t* spu_get_ram(void) {
  return spu_ram;
}
uint8_t* spu_get_ram_ptr(void) {
  return spu_ram;
}
uint32_t spu_get_ram_bytes(void) {
  return SPU_RAM_BYTES;
}

// ---- Reset ----

void spu_init(void) {
  g_spu = SpuState{};
  psx_spu_sample_event_note_ctrl(spu_reg(SPU_CTRL));
  memset(spu_ram, 0, sizeof spu_ram);
  spu_event_reset();
  spu_cd_audio_reset();
  spu_shadow_reset();  // also turns the mixer's tap off
}
