// Save-state container: the header check and the loader.
//
// A load runs in two stages. Staging touches nothing: it walks every section, checks its
// framing and flags, inflates compressed payloads, checks each known section's size against
// what its device takes, the CPU section's register 0 and resume address, and that every
// required section is there. Applying then puts the clock back, hands the device sections to
// their readers (each refuses a damaged section with its device untouched) and, only when all
// of them took theirs, copies the plain memories and registers. A device that refuses makes
// the devices before it take back the state they had, so the machine is left as it was.
//
// Sections are applied in the writer's order whatever order the container lists them in: the
// MDEC keeps its decode age against the clock, which must be restored first.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include "common/file_open.h"
#include "devices/cdrom.h"
#include "devices/crc32.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_diag.h"
#include "gpu/gpu_dirty.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gte.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_icache.h"
#include "runtime/timers.h"
#include "state/boot_state_internal.h"

namespace {

// Longest text add_reason takes from one reason. boot_state_check_buffer formats into REASON_MAX +
// 1 bytes, which leaves room for the terminator.
constexpr size_t REASON_MAX = 95;
// Added to a length in size_fault to recognise the shorter section.
constexpr uint32_t SIO_LEGACY_TAIL = 16;  // the older controller-port section is 16 bytes shorter
// 32 registers of 4 bytes each put the resume address at byte 128 of the CPU section.
constexpr uint32_t CPU_PC_OFFSET = 128;   // gpr[32] come first
// One past the highest section id kept. Ids index Stage::sec directly, so slot 0 stays empty, and
// ids 1 to 16 each have a bit in the 32-bit seen mask.
constexpr uint32_t MAX_IDS = 17;

// The monotonic clock is used because only differences matter here, and setting the wall clock
// must not bend them.
double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

// Appends one reason to a comma-separated list, cutting it to fit. *used stays at or below size -
// 1, so the subtraction for room cannot wrap and the terminator has a place. With size 8 and *used
// 5, room is 2: a comma and one character go in, and the terminator lands at index 7.
void add_reason(char* buf, size_t size, size_t* used, const char* text) {
  if (!buf || size == 0) return;
  const size_t sep = *used ? 1 : 0;
  const size_t room = size - 1 - *used;
  // A comma with nothing after it is not written: the list is left alone unless the separator and
  // at least one character fit.
  if (room < sep + 1) return;
  size_t n = strnlen(text, REASON_MAX);
  if (n > room - sep) n = room - sep;
  if (sep) buf[(*used)++] = ',';
  memcpy(buf + *used, text, n);
  *used += n;
  buf[*used] = '\0';
}

// ---- Staging ----

struct Staged {
  // Points into the caller's container for a stored section and at the owned buffer for an
  // inflated one, so the container must outlive the Stage. Null means the section was not listed.
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  uint8_t* owned = nullptr;  // inflated payload
};

// Collects the sections by id while the container is walked. It owns the inflated payloads, so an
// early return from staging or from the load releases whatever was inflated up to then.
struct Stage {
  Staged sec[MAX_IDS];
  uint32_t seen = 0;
  double inflate_ms = 0;
  ~Stage() {
    for (Staged& s : sec) free(s.owned);
  }
};

// The size each known section must have; null when it is right, else what is wrong.
const char* size_fault(uint32_t id, uint64_t len, char* why, size_t why_size) {
  // Fixed-size sections set want and meet the comparison at the end; sections with several valid
  // sizes decide inside their case. The appliers copy by constant sizes or read at fixed offsets
  // without checking again, so a section admitted here with a wrong size would be read past its
  // end.
  uint64_t want = 0;
  switch (id) {
    case BOOT_STATE_SEC_CPU:
      want = CPU_STATE_SECTION_BYTES;
      break;
    case BOOT_STATE_SEC_RAM:
      want = PSX_RAM_SIZE;
      break;
    case BOOT_STATE_SEC_SCRATCHPAD:
      want = PSX_SCRATCHPAD_SIZE;
      break;
    case BOOT_STATE_SEC_IRQ:
      // The 8-byte form holds the status and mask words; the 12-byte form adds the cycles since
      // vertical blank, which apply_memories takes as 0 when absent.
      if (len == 8 || len == 12) return nullptr;
      snprintf(why, why_size, "length %llu (want 8 or 12)", (unsigned long long)len);
      return why;
    case BOOT_STATE_SEC_TIMERS:
      want = TIMERS_SECTION_BYTES;
      break;
    case BOOT_STATE_SEC_CYCLES:
      want = 8;
      break;
    case BOOT_STATE_SEC_GPU:
      want = gpu_snapshot_bytes();
      break;
    case BOOT_STATE_SEC_VRAM:
      want = BOOT_STATE_VRAM_BYTES;
      break;
    case BOOT_STATE_SEC_SPU:
      want = spu_snapshot_bytes();
      break;
    case BOOT_STATE_SEC_SPU_RAM:
      want = spu_get_ram_bytes();
      break;
    case BOOT_STATE_SEC_CDROM:
      want = cdrom_snapshot_bytes();
      break;
    case BOOT_STATE_SEC_DMA:
      want = dma_snapshot_bytes();
      break;
    case BOOT_STATE_SEC_SIO: {
      const uint64_t full = sio_snapshot_bytes();
      // The legacy size is tested by adding to len rather than by subtracting from full, so the
      // test itself cannot wrap below zero.
      if (len == full || len + SIO_LEGACY_TAIL == full) return nullptr;
      snprintf(why, why_size, "length %llu (want %llu or %llu)", (unsigned long long)len,
               (unsigned long long)full, (unsigned long long)(full - SIO_LEGACY_TAIL));
      return why;
    }
    case BOOT_STATE_SEC_DIRTY_BITMAP:
      // Whole words only, with any count accepted, including none. The limit of 64 words is set
      // when the bitmap is applied.
      if (len % 4 == 0) return nullptr;
      snprintf(why, why_size, "length %llu (want a multiple of 4)", (unsigned long long)len);
      return why;
    case BOOT_STATE_SEC_MDEC:
      // Only a minimum can be asked for here; whether the rest of the section makes sense is left
      // to the device's reader.
      if (len >= MDEC_SNAPSHOT_HEADER_BYTES) return nullptr;
      snprintf(why, why_size, "length %llu (want at least %u)", (unsigned long long)len,
               (unsigned)MDEC_SNAPSHOT_HEADER_BYTES);
      return why;
    case BOOT_STATE_SEC_ICACHE:
      want = sizeof g_psx_icache_tv;
      break;
    default:
      return nullptr;  // unknown ids are skipped
  }
  if (len == want) return nullptr;
  snprintf(why, why_size, "length %llu (want %llu)", (unsigned long long)len,
           (unsigned long long)want);
  return why;
}

// -> null when every section is staged and sound, else the reason.
const char* stage_sections(const uint8_t* buf, size_t len, uint32_t count, Stage* st, char* why,
                           size_t why_size) {
  // The caller has already checked that the container holds a full header, so pos starts within
  // len. Each step moves pos only after checking the bytes left, which keeps every len - pos below
  // from wrapping.
  size_t pos = BOOT_STATE_HEADER_BYTES;
  // Kept apart from why: the fault text is formatted into why through %s, and snprintf must not
  // read from the buffer it is writing.
  char size_why[96];
  for (uint32_t i = 0; i < count; ++i) {
    if (len - pos < BOOT_STATE_SECTION_HEADER_BYTES) {
      snprintf(why, why_size, "section %u of %u: header truncated at byte %zu", i + 1, count, pos);
      return why;
    }
    const uint32_t id = bs_le32(buf + pos), flags = bs_le32(buf + pos + 4);
    const uint64_t slen = bs_le64(buf + pos + 8);
    pos += BOOT_STATE_SECTION_HEADER_BYTES;
    // The length is compared with the bytes left instead of being added to pos, since a huge
    // 64-bit length could wrap the sum and look small.
    if (slen > BOOT_STATE_MAX_BYTES || slen > len - pos) {
      snprintf(why, why_size, "section %u: length %llu with %zu bytes left", id,
               (unsigned long long)slen, len - pos);
      return why;
    }
    const uint8_t* payload = buf + pos;
    pos += (size_t)slen;
    const uint8_t* data = payload;
    uint64_t dlen = slen;
    uint8_t* owned = nullptr;
    if (flags == BOOT_STATE_FLAG_ZLIB) {
      // A compressed payload opens with its uncompressed length as a 4-byte little-endian word,
      // and the zlib stream follows.
      if (slen < 4) {
        snprintf(why, why_size, "section %u: compressed payload of %llu bytes", id,
                 (unsigned long long)slen);
        return why;
      }
      const uint32_t ulen = bs_le32(payload);
      if (ulen == 0 || ulen > BOOT_STATE_MAX_BYTES) {
        snprintf(why, why_size, "section %u: uncompressed length %u", id, ulen);
        return why;
      }
      // Sizes are checked before inflating, so a forged prefix cannot make us allocate.
      if (const char* f = size_fault(id, ulen, size_why, sizeof size_why)) {
        snprintf(why, why_size, "section %u: %s", id, f);
        return why;
      }
      const double t0 = now_ms();
      owned = (uint8_t*)malloc(ulen);
      if (!owned) {
        snprintf(why, why_size, "section %u: no memory for %u bytes", id, ulen);
        return why;
      }
      // uncompress takes the buffer's capacity in got and leaves the byte count there. A stream
      // longer than declared fails with an error from zlib; a shorter one can end with Z_OK, so
      // the count is compared as well.
      uLongf got = ulen;
      const int z = uncompress(owned, &got, payload + 4, (uLong)(slen - 4));
      st->inflate_ms += now_ms() - t0;
      if (z != Z_OK || got != ulen) {
        free(owned);
        snprintf(why, why_size, "section %u: zlib stream damaged (%s)", id,
                 z != Z_OK ? zError(z) : "short");
        return why;
      }
      data = owned;
      // From here on the length is the inflated one, so the appliers need not know how the section
      // was stored.
      dlen = ulen;
    } else if (flags != BOOT_STATE_FLAG_STORED) {
      snprintf(why, why_size, "section %u: flags %u", id, flags);
      return why;
    } else if (const char* f = size_fault(id, slen, size_why, sizeof size_why)) {
      snprintf(why, why_size, "section %u: %s", id, f);
      return why;
    }
    // Sections with other ids were still checked for framing, and inflated if compressed, so a
    // damaged one rejects the load even though its content is dropped.
    if (id >= 1 && id < MAX_IDS) {
      Staged& s = st->sec[id];
      // Freeing is harmless when the earlier copy was stored or there was none, because owned is
      // then null.
      free(s.owned);  // a later copy of a section stands
      s.data = data;
      s.len = (uint32_t)dlen;
      s.owned = owned;
      st->seen |= 1u << id;
    } else {
      free(owned);
    }
  }
  // The required mask is tested before the CPU section is read below, whose data pointer would be
  // null if the section were absent.
  if ((st->seen & BOOT_STATE_REQUIRED_MASK) != BOOT_STATE_REQUIRED_MASK) {
    int n = snprintf(why, why_size, "sections missing:");
    // snprintf returns the length it wanted to write, so n can pass why_size once the text is cut.
    // The test on n then stops the loop before why + n leaves the buffer or the remaining size
    // wraps.
    for (uint32_t id = 1; id < 16; ++id)
      if (!(st->seen >> id & 1) && n > 0 && (size_t)n < why_size)
        n += snprintf(why + n, why_size - n, " %u", id);
    return why;
  }
  const Staged& cpu = st->sec[BOOT_STATE_SEC_CPU];
  // Register 0 of a MIPS CPU reads as zero by definition, so any other value shows that the
  // section is not a valid register file.
  if (bs_le32(cpu.data) != 0) {
    snprintf(why, why_size, "section 1: register 0 is %08X", bs_le32(cpu.data));
    return why;
  }
  // The address is tested during staging because a resume address that cannot be dispatched would
  // otherwise be found only after the machine had been overwritten.
  const uint32_t pc = bs_le32(cpu.data + CPU_PC_OFFSET);
  if (!psx_is_dispatchable(pc)) {
    snprintf(why, why_size, "section 1: resume pc %08X cannot be dispatched", pc);
    return why;
  }
  return nullptr;
}

// ---- Applying ----

int tim_read(const uint8_t* d, uint32_t n) {
  return timers_load_section(d, n);
}
// The timers' section size is a constant, and this wraps it in the function form that the device
// table asks for.
uint32_t tim_bytes(void) {
  return TIMERS_SECTION_BYTES;
}
void tim_write(uint8_t* b) {
  timers_save_section(b);
}
int gpu_load(const uint8_t* d, uint32_t n) {
  return gpu_snapshot_read(d, n);
}

// The sections whose devices check them, in the order they are applied.
struct DeviceSection {
  // Must be an id below MAX_IDS, as apply_devices uses it to index the staged sections.
  uint32_t id;
  const char* name;
  uint32_t (*bytes)(void);
  void (*write)(uint8_t*);
  // Returns nonzero when the section was taken. The same reader serves for loading and for putting
  // a backup back.
  int (*read)(const uint8_t*, uint32_t);
};
const DeviceSection kDevices[] = {
    {BOOT_STATE_SEC_TIMERS, "timers", tim_bytes, tim_write, tim_read},
    {BOOT_STATE_SEC_GPU, "GPU", gpu_snapshot_bytes, gpu_snapshot_write, gpu_load},
    {BOOT_STATE_SEC_SPU, "SPU", spu_snapshot_bytes, spu_snapshot_write, spu_snapshot_read},
    {BOOT_STATE_SEC_CDROM, "CD-ROM", cdrom_snapshot_bytes, cdrom_snapshot_write,
     cdrom_snapshot_read},
    {BOOT_STATE_SEC_DMA, "DMA", dma_snapshot_bytes, dma_snapshot_write, dma_snapshot_read},
    {BOOT_STATE_SEC_SIO, "controller port", sio_snapshot_bytes, sio_snapshot_write,
     sio_snapshot_read},
    {BOOT_STATE_SEC_MDEC, "MDEC", mdec_snapshot_bytes, mdec_snapshot_write, mdec_snapshot_read},
};
constexpr size_t kDeviceCount = sizeof kDevices / sizeof kDevices[0];

// Holds one snapshot per entry of kDevices, at the same index. Unfilled slots are null, so the
// destructor also copes with a backup run that stopped half way.
struct Backups {
  uint8_t* buf[kDeviceCount] = {};
  uint32_t len[kDeviceCount] = {};
  ~Backups() {
    for (uint8_t* b : buf) free(b);
  }
};

// Each device's present state, to give back if a later device refuses its section.
bool take_backups(Backups* b) {
  for (size_t i = 0; i < kDeviceCount; ++i) {
    const uint32_t n = kDevices[i].bytes();
    // malloc(0) may return null, which would look like a lack of memory, so an empty section still
    // gets one byte.
    b->buf[i] = (uint8_t*)malloc(n ? n : 1);
    if (!b->buf[i]) return false;
    b->len[i] = n;
    kDevices[i].write(b->buf[i]);
  }
  return true;
}

// -> null when every device took its section; otherwise the machine is put back and the
// refusing device named.
const char* apply_devices(const Stage& st, const Backups& b, char* why, size_t why_size) {
  // The backups were written under this clock value, so it is also the one they must be read back
  // under.
  const uint64_t clock_before = psx_cycle_count;
  psx_cycle_count = bs_le64(st.sec[BOOT_STATE_SEC_CYCLES].data);
  for (size_t i = 0; i < kDeviceCount; ++i) {
    const Staged& s = st.sec[kDevices[i].id];
    // The backups are not needed while the readers accept; the first refusal ends the loop and
    // names the device.
    if (kDevices[i].read(s.data, s.len)) continue;
    // The clock goes back before the devices do, because a reader may measure its state against
    // it.
    psx_cycle_count = clock_before;
    // Only the devices before i have changed. The one that refused is left out, since a reader
    // leaves its device untouched when it refuses.
    for (size_t j = 0; j < i; ++j)
      if (!kDevices[j].read(b.buf[j], b.len[j]))
        fprintf(stderr, "boot_state: the %s did not take back its own state\n", kDevices[j].name);
    snprintf(why, why_size, "section %u: the %s refused it", kDevices[i].id, kDevices[i].name);
    return why;
  }
  return nullptr;
}

void apply_vram(const Staged& s) {
  // The mirror is the aligned copy the renderer reads from, and it is what the next raw
  // snapshot compares against.
  memcpy(g_boot_state_vram_mirror, s.data, BOOT_STATE_VRAM_BYTES);
  // Sends the whole 1024 x 512 surface from the mirror rather than from the staged bytes, which
  // may start at an odd address inside the container.
  gr_vram_transfer_in(0, 0, 1024, 512, g_boot_state_vram_mirror);
  // The mirror equals VRAM at this point, but that is worth recording only if later writes are
  // tracked. With tracking on, the dirty marks are cleared after the transfer, so that they count
  // changes from this state. With it off, nothing would show when the mirror went stale.
  if (gpu_vram_dirty_tracking()) {
    g_boot_state_vram_mirror_valid = 1;
    gpu_vram_dirty_clear();
  } else {
    g_boot_state_vram_mirror_valid = 0;
  }
}

// Nothing here can refuse: sizes, required sections and destination pointers were checked earlier.
// That is why it runs after the devices, whose changes can still be undone, while what is
// overwritten here has no backup.
void apply_memories(const Stage& st, CPUState* ctx, double* ram_ms, double* vram_ms,
                    double* spuram_ms) {
  const Staged* s = st.sec;
  cpu_state_load_section(ctx, s[BOOT_STATE_SEC_CPU].data, s[BOOT_STATE_SEC_CPU].len);
  // Runs after the register load because it works on the context that the load has just filled.
  gte_canonicalize_cpu_state(ctx);

  double t = now_ms();
  memcpy(memory_get_ram_ptr(), s[BOOT_STATE_SEC_RAM].data, PSX_RAM_SIZE);
  // The whole of RAM has just been replaced behind the usual write paths, so the full range is
  // reported.
  psx_kernel_bless_note_range(0, PSX_RAM_SIZE);
  *ram_ms = now_ms() - t;
  memcpy(memory_get_scratchpad_ptr(), s[BOOT_STATE_SEC_SCRATCHPAD].data, PSX_SCRATCHPAD_SIZE);

  const Staged& irq = s[BOOT_STATE_SEC_IRQ];
  i_stat = bs_le32(irq.data);
  i_mask = bs_le32(irq.data + 4);
  // An older 8-byte section carries no count, and the count then restarts from 0 instead of
  // keeping the value of the machine being replaced.
  interrupts_set_cycles_since_vblank(irq.len == 12 ? bs_le32(irq.data + 8) : 0);

  t = now_ms();
  apply_vram(s[BOOT_STATE_SEC_VRAM]);
  *vram_ms = now_ms() - t;

  t = now_ms();
  // The length is the section's own; staging matched it to spu_get_ram_bytes.
  memcpy(spu_get_ram_ptr(), s[BOOT_STATE_SEC_SPU_RAM].data, s[BOOT_STATE_SEC_SPU_RAM].len);
  *spuram_ms = now_ms() - t;

  // This section may be absent, in which case the present instruction-cache tags stay as they are.
  // The words are decoded one by one because the container is little-endian and its payload may be
  // unaligned.
  if (const Staged& ic = s[BOOT_STATE_SEC_ICACHE]; ic.data)
    for (uint32_t i = 0; i < 1024; ++i) g_psx_icache_tv[i] = bs_le32(ic.data + 4 * i);

  const Staged& bm = s[BOOT_STATE_SEC_DIRTY_BITMAP];
  uint32_t words[64];
  // A longer bitmap is cut to the local array: 256 bytes give 64 words, and 300 bytes hold 75, of
  // which the first 64 are used. Only the n words filled in are passed on.
  const uint32_t n = bm.len / 4 < 64 ? bm.len / 4 : 64;
  for (uint32_t i = 0; i < n; ++i) words[i] = bs_le32(bm.data + 4 * i);
  dirty_ram_set_bitmap_words(words, n);
}

}  // namespace

// Returns 1 when the header fits this build, BIOS and entry address. Every mismatched field is
// gathered, so one message can show them all, while a bad overall size ends the check at once. The
// reason buffer may be null when only the verdict is wanted.
int boot_state_check_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum,
                            uint32_t entry_pc, char* reason, size_t reason_size) {
  size_t used = 0;
  if (reason && reason_size) reason[0] = '\0';
  if (!buf || len < BOOT_STATE_HEADER_BYTES) {
    add_reason(reason, reason_size, &used, "missing_or_truncated");
    return 0;
  }
  if (len > BOOT_STATE_MAX_BYTES) {
    add_reason(reason, reason_size, &used, "too_large");
    return 0;
  }
  const uint32_t magic = bs_le32(buf), version = bs_le32(buf + 4), bios = bs_le32(buf + 8);
  const uint32_t entry = bs_le32(buf + 12), hash = bs_le32(buf + 16);
  const int32_t abi = (int32_t)bs_le32(buf + 20);
  const uint32_t ver = bs_le32(buf + 24);
  char r[REASON_MAX + 1];
  int ok = 1;
  // Each field is formatted into r first and then tested; the text is appended only for a
  // mismatch, and a single mismatch is enough to clear ok.
  auto mismatch = [&](bool bad) {
    if (!bad) return;
    ok = 0;
    add_reason(reason, reason_size, &used, r);
  };
  snprintf(r, sizeof r, "magic=%08X(want %08X)", magic, BOOT_STATE_MAGIC);
  mismatch(magic != BOOT_STATE_MAGIC);
  snprintf(r, sizeof r, "version=%u(want %u..%u)", version, BOOT_STATE_VERSION_MIN,
           BOOT_STATE_VERSION_MAX);
  mismatch(version < BOOT_STATE_VERSION_MIN || version > BOOT_STATE_VERSION_MAX);
  snprintf(r, sizeof r, "bios=%08X(want %08X)", bios, bios_checksum);
  mismatch(bios != bios_checksum);
  snprintf(r, sizeof r, "entry=%08X(want %08X)", entry, entry_pc);
  mismatch(entry != entry_pc);
  snprintf(r, sizeof r, "codegen_hash=%08X(want %08X)", hash, BOOT_STATE_CODEGEN_HASH);
  mismatch(hash != BOOT_STATE_CODEGEN_HASH);
  snprintf(r, sizeof r, "abi_tag=%d(want %d)", abi, BOOT_STATE_ABI_TAG);
  mismatch(abi != BOOT_STATE_ABI_TAG);
  snprintf(r, sizeof r, "codegen_ver=%u(want %u)", ver, BOOT_STATE_CODEGEN_VERSION);
  mismatch(ver != BOOT_STATE_CODEGEN_VERSION);
  return ok;
}

// The CRC counts the check field itself as four zero bytes, so the word can be stored inside the
// range it covers and computed again without altering the container. The running value starts at
// all ones and is inverted at the end, as usual for CRC-32.
uint32_t boot_state_check_word(const uint8_t* buf, size_t len) {
  if (!buf || len < BOOT_STATE_HEADER_BYTES) return 0;
  static const uint8_t zero[4] = {0, 0, 0, 0};
  uint32_t crc = crc32_update(0xFFFFFFFFu, buf, BOOT_STATE_CHECK_OFFSET);
  crc = crc32_update(crc, zero, sizeof zero);
  crc = crc32_update(crc, buf + BOOT_STATE_CHECK_OFFSET + 4, len - BOOT_STATE_CHECK_OFFSET - 4);
  return ~crc;
}

// Restores from a container in memory, returning 1 on success and 0 on refusal. The cheap checks
// come first, then staging, then the backups, and only after these is the machine changed. The
// buffer is only read, and it must stay in place until the function returns.
int boot_state_load_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum,
                           uint32_t entry_pc, CPUState* ctx) {
  const double t_start = now_ms();
  char reason[256];
  if (!boot_state_check_buffer(buf, len, bios_checksum, entry_pc, reason, sizeof reason)) {
    fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
    return 0;
  }
  char why[160];
  if (!ctx) {
    fprintf(stderr, "boot_state: reject — no CPU context to restore into\n");
    return 0;
  }
  const uint32_t check = bs_le32(buf + BOOT_STATE_CHECK_OFFSET);
  // A container may state that it carries no check word; it then goes on to the section checks
  // without this comparison.
  if (check != BOOT_STATE_CHECK_NONE) {
    const uint32_t got = boot_state_check_word(buf, len);
    if (got != check) {
      fprintf(stderr,
              "boot_state: reject — the container is damaged: its check word is %08X but its "
              "bytes give %08X; nothing restored\n",
              check, got);
      return 0;
    }
  }
  const uint32_t count = bs_le32(buf + 28);
  if (count == 0) {
    fprintf(stderr, "boot_state: reject — the container lists no sections\n");
    return 0;
  }
  // apply_memories copies straight into these three blocks without testing the pointers, so they
  // are tested while refusing still costs nothing.
  if (!memory_get_ram_ptr() || !memory_get_scratchpad_ptr() || !spu_get_ram_ptr()) {
    fprintf(stderr, "boot_state: reject — the machine has no memory to restore into\n");
    return 0;
  }
  Stage st;
  if (const char* f = stage_sections(buf, len, count, &st, why, sizeof why)) {
    fprintf(stderr, "boot_state: reject — %s; nothing restored\n", f);
    return 0;
  }
  // Taken after staging has succeeded, so a bad container does not cost a snapshot of every
  // device.
  Backups backups;
  if (!take_backups(&backups)) {
    fprintf(stderr, "boot_state: reject — no memory to stage the load; nothing restored\n");
    return 0;
  }
  const double t_apply = now_ms();
  if (const char* f = apply_devices(st, backups, why, sizeof why)) {
    fprintf(stderr, "boot_state: reject — %s; nothing restored\n", f);
    return 0;
  }
  double ram_ms = 0, vram_ms = 0, spuram_ms = 0;
  apply_memories(st, ctx, &ram_ms, &vram_ms, &spuram_ms);
  // Called once the new RAM is in place, as anything worked out from the old contents no longer
  // holds.
  overlay_watch_invalidate_after_ram_restore();
  const double t_end = now_ms();
  // What remains of the apply time after the three large copies: the device readers, registers,
  // scratchpad and bitmap. The backups were taken before t_apply and are not in it.
  const double other = (t_end - t_apply) - ram_ms - vram_ms - spuram_ms;
  fprintf(stderr,
          "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f "
          "apply_spuram=%.1f apply_other=%.1f total=%.1f ms (file=%zu)\n",
          st.inflate_ms, ram_ms, vram_ms, spuram_ms, other > 0 ? other : 0.0, t_end - t_start, len);
  return 1;
}

// Reads the whole file into memory and passes it to boot_state_load_buffer. The size limits are
// applied before allocating, so the file's length alone cannot cause an oversized request.
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx) {
  char why[600];
  // Starting from the missing result sends a null path to the first message, which does not use
  // why; nothing has been written to why in that case.
  int result = FILE_OPEN_MISSING;
  FILE* f = path ? file_fopen_regular(path, &result, why, sizeof why) : nullptr;
  if (!f) {
    if (result == FILE_OPEN_MISSING)
      fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
    else
      fprintf(stderr, "boot_state: reject — %s %s\n", path, why);
    return 0;
  }
  // Stays -1 if seeking fails, which the lower size limit then rejects.
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < (long)BOOT_STATE_HEADER_BYTES || (uint64_t)size > BOOT_STATE_MAX_BYTES ||
      fseek(f, 0, SEEK_SET) != 0) {
    fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", size, path);
    fclose(f);
    return 0;
  }
  uint8_t* buf = (uint8_t*)malloc((size_t)size);
  // A failed allocation and a short read are handled alike; free accepts the null buffer in the
  // first case.
  const bool read_ok = buf && fread(buf, 1, (size_t)size, f) == (size_t)size;
  fclose(f);
  if (!read_ok) {
    fprintf(stderr, "boot_state: reject — cannot read %s\n", path);
    free(buf);
    return 0;
  }
  const int ok = boot_state_load_buffer(buf, (size_t)size, bios_checksum, entry_pc, ctx);
  // Stored sections were used in place in this buffer, so it can be released only after the load
  // has returned.
  free(buf);
  return ok;
}
