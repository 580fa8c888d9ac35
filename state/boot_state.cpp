// Save-state container: the writer, the VRAM mirror and the one-shot capture.
//
// One writer builds every container in memory, compressed (files, the compressed buffer) or raw
// (rewind, the self-check); a file save then stamps the check word and replaces its file whole.
// Sections go out in a fixed order: 1-13, 15, 16 and the dirty bitmap (14) last.
//
// The VRAM mirror keeps the picture of the last raw snapshot. While the GPU tracks dirty rows
// a raw snapshot copies only the rows drawn since the previous one and clears the GPU's marks;
// every load resets the mirror from the loaded picture (boot_state_load.cpp).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "common/file_replace.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_diag.h"
#include "gpu/gpu.h"
#include "gpu/gpu_dirty.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_snapshot.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_icache.h"
#include "runtime/timers.h"
#include "state/boot_state_internal.h"

uint16_t g_boot_state_vram_mirror[BOOT_STATE_VRAM_BYTES / 2];
int g_boot_state_vram_mirror_valid = 0;
uint32_t g_boot_state_last_vram_dirty_rows = 0;
int g_boot_state_last_vram_incremental = 0;

namespace {

constexpr uint32_t ROW_PIXELS = 1024;
constexpr uint32_t ROW_BYTES = ROW_PIXELS * 2;

struct BootStateWriter {
  uint8_t* buf = nullptr;
  size_t len = 0, cap = 0;
  int raw = 0;
};

// ---- Emitting ----

bool emit(BootStateWriter* w, const void* data, size_t n) {
  if (n == 0) return true;
  if (w->len + n < w->len) return false;
  if (w->len + n > w->cap) {
    size_t cap = w->cap ? w->cap : 131072;
    do {
      if (cap > SIZE_MAX / 2) return false;
      cap *= 2;
    } while (w->len + n > cap);
    uint8_t* grown = (uint8_t*)realloc(w->buf, cap);
    if (!grown) return false;
    w->buf = grown;
    w->cap = cap;
  }
  memcpy(w->buf + w->len, data, n);
  w->len += n;
  return true;
}

bool write_section_raw(BootStateWriter* w, uint32_t id, uint32_t flags, const void* payload,
                       uint64_t length) {
  uint8_t h[BOOT_STATE_SECTION_HEADER_BYTES];
  bs_put32(h, id);
  bs_put32(h + 4, flags);
  bs_put64(h + 8, length);
  return emit(w, h, sizeof h) && emit(w, payload, (size_t)length);
}

// Compressed at level 1 unless the writer is raw or the payload is small; a payload that
// will not compress (no memory, a zlib error) is stored instead.
bool write_section(BootStateWriter* w, uint32_t id, const void* payload, uint64_t length) {
  if (!payload && length) return false;
  if (!w->raw && length >= BOOT_STATE_COMPRESS_MIN && length < (1ull << 32)) {
    uLong bound = compressBound((uLong)length);
    uint8_t* z = (uint8_t*)malloc((size_t)bound + 4);
    if (z) {
      uLongf zlen = bound;
      bs_put32(z, (uint32_t)length);
      if (compress2(z + 4, &zlen, (const Bytef*)payload, (uLong)length, 1) == Z_OK) {
        bool ok = write_section_raw(w, id, BOOT_STATE_FLAG_ZLIB, z, (uint64_t)zlen + 4);
        free(z);
        return ok;
      }
      free(z);
    }
  }
  return write_section_raw(w, id, BOOT_STATE_FLAG_STORED, payload, length);
}

// A device blob: size asked, written into a buffer of its own, emitted, freed. A device that
// reports no bytes has nothing a load would accept, so the save fails.
bool write_device(BootStateWriter* w, uint32_t id, uint32_t (*bytes)(void),
                  void (*write)(uint8_t*)) {
  const uint32_t n = bytes();
  if (n == 0) return false;
  uint8_t* b = (uint8_t*)malloc(n);
  if (!b) return false;
  write(b);
  bool ok = write_section(w, id, b, n);
  free(b);
  return ok;
}

// ---- VRAM mirror ----

void read_back_vram(uint16_t* dst) {
  gr_vram_transfer_out(0, 0, 1024, 512, dst);
}

void sync_vram_mirror_for_save(void) {
  const uint16_t* vram = gpu_get_vram();
  if (!gpu_vram_dirty_tracking()) {
    if (vram)
      memcpy(g_boot_state_vram_mirror, vram, BOOT_STATE_VRAM_BYTES);
    else
      read_back_vram(g_boot_state_vram_mirror);
    g_boot_state_vram_mirror_valid = 1;
    g_boot_state_last_vram_dirty_rows = BOOT_STATE_VRAM_ROWS;
    g_boot_state_last_vram_incremental = 0;
    return;
  }
  const uint32_t dirty = gpu_vram_dirty_row_count();
  g_boot_state_last_vram_dirty_rows = dirty;
  if (vram) {
    if (dirty >= BOOT_STATE_VRAM_ROWS || !g_boot_state_vram_mirror_valid) {
      memcpy(g_boot_state_vram_mirror, vram, BOOT_STATE_VRAM_BYTES);
      g_boot_state_last_vram_incremental = 0;
    } else {
      const uint64_t* mask = gpu_vram_dirty_mask();
      for (uint32_t r = 0; r < BOOT_STATE_VRAM_ROWS; ++r)
        if (mask[r / 64] >> (r % 64) & 1)
          memcpy(g_boot_state_vram_mirror + r * ROW_PIXELS, vram + r * ROW_PIXELS, ROW_BYTES);
      g_boot_state_last_vram_incremental = 1;
    }
    g_boot_state_vram_mirror_valid = 1;
    if (gpu_vram_dirty_verify_enabled()) {
      uint16_t* check = (uint16_t*)malloc(BOOT_STATE_VRAM_BYTES);
      if (check) {
        read_back_vram(check);
        if (memcmp(check, g_boot_state_vram_mirror, BOOT_STATE_VRAM_BYTES) != 0) {
          fprintf(
              stderr,
              "psxtrelvik: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
              g_boot_state_last_vram_dirty_rows, g_boot_state_last_vram_incremental);
          memcpy(g_boot_state_vram_mirror, check, BOOT_STATE_VRAM_BYTES);
          g_boot_state_last_vram_dirty_rows = BOOT_STATE_VRAM_ROWS;
          g_boot_state_last_vram_incremental = 0;
        }
        free(check);
      }
    }
  } else {
    read_back_vram(g_boot_state_vram_mirror);
    g_boot_state_vram_mirror_valid = 1;
    g_boot_state_last_vram_dirty_rows = BOOT_STATE_VRAM_ROWS;
    g_boot_state_last_vram_incremental = 0;
  }
  gpu_vram_dirty_clear();
}

bool write_vram(BootStateWriter* w) {
  if (w->raw && gpu_vram_dirty_tracking()) {
    sync_vram_mirror_for_save();
    return write_section(w, BOOT_STATE_SEC_VRAM, g_boot_state_vram_mirror, BOOT_STATE_VRAM_BYTES);
  }
  uint16_t* tmp = (uint16_t*)malloc(BOOT_STATE_VRAM_BYTES);
  if (!tmp) return false;
  read_back_vram(tmp);
  g_boot_state_last_vram_dirty_rows = BOOT_STATE_VRAM_ROWS;
  g_boot_state_last_vram_incremental = 0;
  bool ok = write_section(w, BOOT_STATE_SEC_VRAM, tmp, BOOT_STATE_VRAM_BYTES);
  free(tmp);
  return ok;
}

// ---- The container ----

bool boot_state_save_to(BootStateWriter* w, const CPUState* ctx, uint32_t bios_checksum,
                        uint32_t entry_pc) {
  if (!ctx) return false;
  // The pending cycle batch is committed and the devices brought up to it before anything is
  // read, so that every section describes the same guest cycle. Devices are serviced lazily;
  // a load makes them current at the restored clock, so cycles they still owed would be lost.
  psx_devices_mmio_sync();

  uint8_t h[BOOT_STATE_HEADER_BYTES];
  const uint32_t fields[9] = {BOOT_STATE_MAGIC,
                              BOOT_STATE_VERSION,
                              bios_checksum,
                              entry_pc,
                              BOOT_STATE_CODEGEN_HASH,
                              (uint32_t)BOOT_STATE_ABI_TAG,
                              BOOT_STATE_CODEGEN_VERSION,
                              BOOT_STATE_SECTION_COUNT,
                              0};
  for (int i = 0; i < 9; ++i) bs_put32(h + 4 * i, fields[i]);
  if (!emit(w, h, sizeof h)) return false;

  uint8_t cpu[CPU_STATE_SECTION_BYTES];
  cpu_state_save_section(ctx, cpu);
  if (!write_section(w, BOOT_STATE_SEC_CPU, cpu, sizeof cpu)) return false;

  const uint8_t* ram = memory_get_ram_ptr();
  const uint8_t* spad = memory_get_scratchpad_ptr();
  if (!ram || !spad) return false;
  if (!write_section(w, BOOT_STATE_SEC_RAM, ram, PSX_RAM_SIZE)) return false;
  if (!write_section(w, BOOT_STATE_SEC_SCRATCHPAD, spad, PSX_SCRATCHPAD_SIZE)) return false;

  // Interrupt registers, counters and the clock are always stored.
  uint8_t irq[12];
  bs_put32(irq, i_stat);
  bs_put32(irq + 4, i_mask);
  bs_put32(irq + 8, interrupts_get_cycles_since_vblank());
  if (!write_section_raw(w, BOOT_STATE_SEC_IRQ, BOOT_STATE_FLAG_STORED, irq, sizeof irq))
    return false;
  uint8_t tim[TIMERS_SECTION_BYTES];
  timers_save_section(tim);
  if (!write_section_raw(w, BOOT_STATE_SEC_TIMERS, BOOT_STATE_FLAG_STORED, tim, sizeof tim))
    return false;
  uint8_t cyc[8];
  bs_put64(cyc, psx_cycle_count);
  if (!write_section_raw(w, BOOT_STATE_SEC_CYCLES, BOOT_STATE_FLAG_STORED, cyc, sizeof cyc))
    return false;

  if (!write_device(w, BOOT_STATE_SEC_GPU, gpu_snapshot_bytes, gpu_snapshot_write)) return false;
  if (!write_vram(w)) return false;
  if (!write_device(w, BOOT_STATE_SEC_SPU, spu_snapshot_bytes, spu_snapshot_write)) return false;
  const uint8_t* sram = spu_get_ram_ptr();
  if (!sram || !write_section(w, BOOT_STATE_SEC_SPU_RAM, sram, spu_get_ram_bytes())) return false;
  if (!write_device(w, BOOT_STATE_SEC_CDROM, cdrom_snapshot_bytes, cdrom_snapshot_write))
    return false;
  if (!write_device(w, BOOT_STATE_SEC_DMA, dma_snapshot_bytes, dma_snapshot_write)) return false;
  if (!write_device(w, BOOT_STATE_SEC_SIO, sio_snapshot_bytes, sio_snapshot_write)) return false;
  if (!write_device(w, BOOT_STATE_SEC_MDEC, mdec_snapshot_bytes, mdec_snapshot_write)) return false;

  uint8_t icache[sizeof g_psx_icache_tv];
  for (uint32_t i = 0; i < 1024; ++i) bs_put32(icache + 4 * i, g_psx_icache_tv[i]);
  if (!write_section(w, BOOT_STATE_SEC_ICACHE, icache, sizeof icache)) return false;

  const uint32_t words = dirty_ram_get_bitmap_word_count();
  uint8_t bitmap[4 * 64];
  if (words > 64) return false;
  for (uint32_t i = 0; i < words; ++i) bs_put32(bitmap + 4 * i, dirty_ram_get_bitmap_word(i));
  return write_section(w, BOOT_STATE_SEC_DIRTY_BITMAP, bitmap, 4ull * words);
}

// The buffer of the save being written. The device sync inside a save can leave it through the
// scheduler's escape (the run is ending), so the buffer is kept here and the next save releases
// it instead of losing it.
uint8_t* s_save_in_flight = nullptr;

int save_buffer(const CPUState* ctx, uint32_t bios, uint32_t entry, uint8_t** out, size_t* out_len,
                int raw, size_t capacity) {
  if (!out || !out_len) return 0;
  *out = nullptr;
  *out_len = 0;
  free(s_save_in_flight);
  s_save_in_flight = nullptr;
  BootStateWriter w;
  w.raw = raw;
  w.buf = (uint8_t*)malloc(capacity);
  if (!w.buf) return 0;
  w.cap = capacity;
  s_save_in_flight = w.buf;
  const int saved = boot_state_save_to(&w, ctx, bios, entry);
  s_save_in_flight = nullptr;
  if (!saved) {
    free(w.buf);
    return 0;
  }
  *out = w.buf;
  *out_len = w.len;
  return 1;
}

char s_capture_path[512];
uint32_t s_capture_bios = 0, s_capture_entry = 0;

}  // namespace

int boot_state_save(const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc,
                    const char* path) {
  if (!path || !*path) return 0;
  // The container is built whole in memory, so its check word covers every byte written.
  uint8_t* buf = nullptr;
  size_t len = 0;
  if (!save_buffer(ctx, bios_checksum, entry_pc, &buf, &len, 0, BOOT_STATE_BUFFER_CAPACITY))
    return 0;
  bs_put32(buf + BOOT_STATE_CHECK_OFFSET, boot_state_check_word(buf, len));
  char why[1024];
  const int r = file_replace(path, buf, len, why, sizeof why);
  free(buf);
  if (r != FILE_REPLACE_OK) {
    fprintf(stderr, "boot_state: not saved: %s\n", why);
    return 0;
  }
  return 1;
}

int boot_state_save_buffer(const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc,
                           uint8_t** out, size_t* out_len) {
  return save_buffer(ctx, bios_checksum, entry_pc, out, out_len, 0, BOOT_STATE_BUFFER_CAPACITY);
}

int boot_state_save_buffer_raw(const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc,
                               uint8_t** out, size_t* out_len) {
  return save_buffer(ctx, bios_checksum, entry_pc, out, out_len, 1, BOOT_STATE_RAW_BUFFER_CAPACITY);
}

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
  s_capture_path[0] = '\0';
  if (path) {
    strncpy(s_capture_path, path, sizeof s_capture_path - 1);
    s_capture_path[sizeof s_capture_path - 1] = '\0';
  }
  s_capture_bios = bios_checksum;
  s_capture_entry = entry_pc;
}

void boot_state_trigger_capture(CPUState* ctx) {
  if (!s_capture_path[0]) return;
  char path[sizeof s_capture_path];
  memcpy(path, s_capture_path, sizeof path);
  s_capture_path[0] = '\0';  // at most once, whatever the outcome
  boot_state_save(ctx, s_capture_bios, s_capture_entry, path);
}

uint32_t boot_state_last_vram_dirty_rows(void) {
  return g_boot_state_last_vram_dirty_rows;
}
int boot_state_last_vram_incremental(void) {
  return g_boot_state_last_vram_incremental;
}
void boot_state_vram_mirror_reset(void) {
  g_boot_state_vram_mirror_valid = 0;
  g_boot_state_last_vram_dirty_rows = BOOT_STATE_VRAM_ROWS;
  g_boot_state_last_vram_incremental = 0;
}
