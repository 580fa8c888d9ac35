// State digests: IEEE CRC-32 (the devices' slicing-by-8 implementation) over the listed
// byte ranges. Values hashed from variables are hashed as their little-endian bytes.
#include "state/netplay_state_digest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devices/cdrom.h"
#include "devices/crc32.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_diag.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_icache.h"
#include "runtime/timers.h"

namespace {

// A scratch buffer per device family, grown when a device reports more and never shrunk.
struct Scratch {
  // Belongs to the Scratch and is reused by each call, so a pointer from get holds good only until
  // the next use of the same Scratch.
  uint8_t* buf = nullptr;
  uint32_t cap = 0;
  uint8_t* get(uint32_t n) {
    if (n > cap) {
      // realloc leaves the old block valid when it fails, so buf and cap are changed only after it
      // succeeds and still describe a usable buffer otherwise.
      uint8_t* grown = (uint8_t*)realloc(buf, n);
      if (!grown) return nullptr;
      buf = grown;
      cap = n;
    }
    return buf;
  }
};
// s_shared serves the SPU, MDEC and DMA digests in turn. That works because each one reduces its
// section to a number before the next overwrites the buffer.
Scratch s_cdrom, s_gpu, s_sio, s_sio_parts, s_shared;

// Splits the value by shifts, so the digest does not depend on the host's byte order: 0x12345678
// is hashed as 78 56 34 12.
uint32_t crc_u32(uint32_t crc, uint32_t v) {
  const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  return crc32_update(crc, b, 4);
}
// Continues a running CRC without the final inversion, so calls can be chained; crc_of_words is
// the closed form.
uint32_t crc_words(uint32_t crc, const uint32_t* w, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) crc = crc_u32(crc, w[i]);
  return crc;
}
uint32_t crc_of_words(const uint32_t* w, uint32_t n) {
  return ~crc_words(0xFFFFFFFFu, w, n);
}

// A fresh device section in scratch; null (and n 0) when the device has none or memory ran out.
const uint8_t* device_blob(Scratch& s, uint32_t (*bytes)(void), void (*write)(uint8_t*),
                           uint32_t* n) {
  *n = bytes();
  if (*n == 0) return nullptr;
  uint8_t* b = s.get(*n);
  if (!b) {
    *n = 0;
    return nullptr;
  }
  // The writer fills exactly the size just asked for, so nothing may change the device between the
  // two calls.
  write(b);
  return b;
}

uint32_t device_digest(Scratch& s, uint32_t (*bytes)(void), void (*write)(uint8_t*)) {
  uint32_t n;
  const uint8_t* b = device_blob(s, bytes, write, &n);
  // 0 stands for a device without a section and also for a failed allocation.
  return b ? crc32_compute(b, n) : 0;
}

// The environment is read once, with -1 meaning not read yet, so the choice holds for the whole
// run. Only the exact value "1" turns the mode on. Two runs must use the same setting for their
// sound digests to compare.
bool spu_regs_only(void) {
  static int mode = -1;
  if (mode < 0) {
    const char* v = getenv("PSX_RB_SPU_DIG_REGS_ONLY");
    mode = v && strcmp(v, "1") == 0;
    if (mode)
      fprintf(stderr,
              "psxtrelvik: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in "
              "spu/aux)\n");
  }
  return mode == 1;
}

// The port's section cut at its part ends; false when the cut does not fit the section.
bool sio_cut(const uint8_t** blob, uint32_t* n, uint32_t ends[5]) {
  *blob = device_blob(s_sio_parts, sio_snapshot_bytes, sio_snapshot_write, n);
  if (!*blob) return false;
  SioSnapshotSectionEnds e{};
  sio_snapshot_section_ends(&e);
  ends[0] = e.header;
  ends[1] = e.pads;
  ends[2] = e.memory_card;
  ends[3] = e.transfer_timing;
  ends[4] = e.total;
  // The ends are offsets from the start of the section, so the last must equal its size, or the
  // cuts would miss bytes or run past the buffer.
  if (ends[4] != *n) return false;
  // Each end must be above the one before and the first above 0. Every part then has at least one
  // byte, and the subtraction in netplay_sio_digest_parts cannot wrap.
  for (int i = 0; i < 5; ++i)
    if (ends[i] == 0 || (i && ends[i] <= ends[i - 1])) return false;
  return true;
}

}  // namespace

// Fills the five part digests and then one over them. The order in which values are fed is part of
// the result: both sides of a comparison must use the same order, and a changed order changes the
// digests.
void netplay_core_digest_parts(const CPUState* ctx, uint32_t out[NETPLAY_CORE_PARTS]) {
  if (!out) return;
  memset(out, 0, sizeof(uint32_t) * NETPLAY_CORE_PARTS);
  if (!ctx) return;

  uint32_t c = crc_words(0xFFFFFFFFu, ctx->gpr, 32);
  c = crc_u32(c, ctx->pc);
  c = crc_u32(c, ctx->hi);
  c = crc_u32(c, ctx->lo);
  // Of coprocessor 0, only the status, cause and exception address registers (12, 13 and 14) are
  // counted; a difference in another one does not show.
  c = crc_u32(c, ctx->cop0[12]);
  c = crc_u32(c, ctx->cop0[13]);
  c = crc_u32(c, ctx->cop0[14]);
  c = crc_words(c, ctx->cop2_data, 32);
  c = crc_words(c, ctx->cop2_ctrl, 32);
  out[NETPLAY_CORE_PART_CPU] = ~c;

  // The committed clock as it stands: a pending batch is not committed for a digest.
  c = crc_u32(0xFFFFFFFFu, (uint32_t)psx_cycle_count);
  // The 64-bit clock goes in as two words, low half first.
  c = crc_u32(c, (uint32_t)(psx_cycle_count >> 32));
  c = crc_u32(c, i_stat);
  c = crc_u32(c, i_mask);
  c = crc_u32(c, interrupts_get_cycles_since_vblank());
  c = crc_words(c, g_psx_icache_tv, 1024);
  out[NETPLAY_CORE_PART_CLK] = ~c;

  // Hashes the timers in the form the save state stores them, so the digest covers what that
  // section holds.
  uint8_t tim[TIMERS_SECTION_BYTES];
  timers_save_section(tim);
  out[NETPLAY_CORE_PART_TIM] = crc32_compute(tim, sizeof tim);

  const uint8_t* ram = memory_get_ram_ptr();
  out[NETPLAY_CORE_PART_RAM] = ram ? crc32_compute(ram, PSX_RAM_SIZE) : 0;

  c = 0xFFFFFFFFu;
  // With no bitmap words the result is 0, as inverting the untouched start value gives 0.
  for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i)
    c = crc_u32(c, dirty_ram_get_bitmap_word(i));
  out[NETPLAY_CORE_PART_DIRTY] = ~c;

  // Covers entries 0 to 4, which must all be filled by now. The entry being written is number 5
  // and is not part of its own input.
  out[NETPLAY_CORE_PART_CORE] = crc_of_words(out, 5);
}

uint32_t netplay_core_digest(const CPUState* ctx) {
  uint32_t p[NETPLAY_CORE_PARTS];
  netplay_core_digest_parts(ctx, p);
  // Without a context this is 0, because the parts were cleared before the early return.
  return p[NETPLAY_CORE_PART_CORE];
}

// Runs one CRC through the GPU section and then VRAM. A source that is absent adds nothing, and
// with both absent the result is 0.
uint32_t netplay_av_digest(void) {
  uint32_t c = 0xFFFFFFFFu, n;
  if (const uint8_t* b = device_blob(s_gpu, gpu_snapshot_bytes, gpu_snapshot_write, &n))
    c = crc32_update(c, b, n);
  if (const uint16_t* vram = gpu_get_vram())
    c = crc32_update(c, (const uint8_t*)vram, (size_t)gpu_get_vram_bytes());
  return ~c;
}

uint32_t netplay_cdrom_digest(void) {
  return device_digest(s_cdrom, cdrom_snapshot_bytes, cdrom_snapshot_write);
}

uint32_t netplay_spu_regs_digest(void) {
  return device_digest(s_shared, spu_snapshot_bytes, spu_snapshot_write);
}

uint32_t netplay_spu_digest(void) {
  const bool regs_only = spu_regs_only();
  // The register digest goes in as a single word, followed by the sound RAM bytes. In
  // registers-only mode the RAM is left out, which also changes the aux and baseline digests built
  // on this one.
  uint32_t c = crc_u32(0xFFFFFFFFu, netplay_spu_regs_digest());
  const uint8_t* sram = spu_get_ram_ptr();
  if (!regs_only && sram) c = crc32_update(c, sram, spu_get_ram_bytes());
  return ~c;
}

uint32_t netplay_mdec_digest(void) {
  return device_digest(s_shared, mdec_snapshot_bytes, mdec_snapshot_write);
}

uint32_t netplay_aux_digest(void) {
  const uint32_t w[2] = {netplay_spu_digest(), netplay_mdec_digest()};
  return crc_of_words(w, 2);
}

uint32_t netplay_spad_digest(void) {
  const uint8_t* spad = memory_get_scratchpad_ptr();
  return spad ? crc32_compute(spad, PSX_SCRATCHPAD_SIZE) : 0;
}

uint32_t netplay_dma_digest(void) {
  return device_digest(s_shared, dma_snapshot_bytes, dma_snapshot_write);
}

uint32_t netplay_sio_digest(void) {
  uint32_t n = 0;
  const uint8_t* b = device_blob(s_sio, sio_snapshot_bytes, sio_snapshot_write, &n);
  if (!b) return 0;
  SioSnapshotSectionEnds e{};
  sio_snapshot_section_ends(&e);
  // The pending-interrupt and rumble tail is left out when the layout can be trusted.
  if (e.total == n && e.transfer_timing <= n) return crc32_compute(b, e.transfer_timing);
  // When the reported layout disagrees with the section's size, the whole section is hashed, tail
  // included.
  return crc32_compute(b, n);
}

void netplay_sio_digest_parts(uint32_t out[NETPLAY_SIO_PARTS]) {
  if (!out) return;
  memset(out, 0, sizeof(uint32_t) * NETPLAY_SIO_PARTS);
  const uint8_t* b;
  uint32_t n, ends[5];
  if (!sio_cut(&b, &n, ends)) return;
  // Each part begins where the previous one ended, so the five together cover the section without
  // gap or overlap.
  uint32_t from = 0;
  for (int i = 0; i < NETPLAY_SIO_PARTS; ++i) {
    out[i] = crc32_compute(b + from, ends[i] - from);
    from = ends[i];
  }
}

// Combines the digests outside the core set, so CPU, RAM, timers and clock differences do not show
// here; compare it together with netplay_core_digest.
uint32_t netplay_baseline_ext_digest(void) {
  const uint32_t w[5] = {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(),
                         netplay_dma_digest(), netplay_sio_digest()};
  return crc_of_words(w, 5);
}

// Covers the core parts and the CD-ROM only; sound, MDEC, DMA and controller-port differences need
// the extended digest.
uint32_t netplay_master_digest(const CPUState* ctx) {
  if (!ctx) return 0;
  const uint32_t w[2] = {netplay_core_digest(ctx), netplay_cdrom_digest()};
  return crc_of_words(w, 2);
}
