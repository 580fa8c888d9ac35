// The save-state container: the whole machine in one sectioned, little-endian file or memory
// buffer. A 36-byte header keys it to the BIOS image, the game's entry and this build's
// generated code; sixteen sections follow, each a 16-byte header and its payload (stored, or a
// u32 uncompressed length and a zlib stream).
//
// Loads are all or nothing: every section is checked and inflated before the first one is
// applied, and a device that still refuses its section has the devices before it put back,
// so a refused container leaves the machine as it was (with a "boot_state: reject" line).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

inline constexpr uint32_t BOOT_STATE_MAGIC = 0x50535842u;  // "BXSP"
inline constexpr uint32_t BOOT_STATE_VERSION = 5;
inline constexpr uint32_t BOOT_STATE_VERSION_MIN = 5;
inline constexpr uint32_t BOOT_STATE_VERSION_MAX = 5;
// Identify the generated game and BIOS code and the runtime interface it was built against: a
// state written by another build is refused.
inline constexpr uint32_t BOOT_STATE_CODEGEN_HASH = 0xA4319B6Fu;
inline constexpr int32_t BOOT_STATE_ABI_TAG = 21;
inline constexpr uint32_t BOOT_STATE_CODEGEN_VERSION = 10;
inline constexpr uint32_t BOOT_STATE_SECTION_COUNT = 16;
inline constexpr uint32_t BOOT_STATE_HEADER_BYTES = 36;
inline constexpr uint32_t BOOT_STATE_SECTION_HEADER_BYTES = 16;
inline constexpr uint64_t BOOT_STATE_MAX_BYTES = 67108864;  // containers, sections and payloads
inline constexpr uint32_t BOOT_STATE_COMPRESS_MIN = 256;    // smaller payloads are stored
inline constexpr uint32_t BOOT_STATE_FLAG_STORED = 0;
inline constexpr uint32_t BOOT_STATE_FLAG_ZLIB = 1;
inline constexpr uint32_t BOOT_STATE_VRAM_BYTES = 1048576;  // 1024 x 512 16-bit pixels
inline constexpr uint32_t BOOT_STATE_VRAM_ROWS = 512;
inline constexpr size_t BOOT_STATE_BUFFER_CAPACITY = 2097152;
inline constexpr size_t BOOT_STATE_RAW_BUFFER_CAPACITY = 5242880;
// Header word 8 of a container written to a file: the CRC-32 of the whole container with this
// word read as 0, so a damaged byte anywhere is refused before anything is applied. Memory
// snapshots and files written before the check existed hold 0 there and are taken unchecked.
inline constexpr uint32_t BOOT_STATE_CHECK_OFFSET = 32;
inline constexpr uint32_t BOOT_STATE_CHECK_NONE = 0;

enum BootStateSectionId : uint32_t {
  BOOT_STATE_SEC_CPU = 1,
  BOOT_STATE_SEC_RAM = 2,
  BOOT_STATE_SEC_SCRATCHPAD = 3,
  BOOT_STATE_SEC_IRQ = 4,  // I_STAT, I_MASK, cycles since VBlank (8 bytes: no cycle word)
  BOOT_STATE_SEC_TIMERS = 5,
  BOOT_STATE_SEC_CYCLES = 6,
  BOOT_STATE_SEC_GPU = 7,
  BOOT_STATE_SEC_VRAM = 8,
  BOOT_STATE_SEC_SPU = 9,
  BOOT_STATE_SEC_SPU_RAM = 10,
  BOOT_STATE_SEC_CDROM = 11,
  BOOT_STATE_SEC_DMA = 12,
  BOOT_STATE_SEC_SIO = 13,
  BOOT_STATE_SEC_DIRTY_BITMAP = 14,
  BOOT_STATE_SEC_MDEC = 15,
  BOOT_STATE_SEC_ICACHE = 16,
};
// Every id from 1 to 15 must be present; the instruction-cache section is optional.
inline constexpr uint32_t BOOT_STATE_REQUIRED_MASK = 0xFFFEu;

struct BootStateHeader {
  uint32_t magic, version, bios_checksum, entry_pc, codegen_hash;
  int32_t abi_tag;
  uint32_t codegen_version, section_count, check;  // check: BOOT_STATE_CHECK_OFFSET
};
struct BootStateSectionHeader {
  uint32_t id, flags;
  uint64_t length;  // payload bytes after this header (a compressed one counts its prefix)
};
static_assert(sizeof(BootStateHeader) == BOOT_STATE_HEADER_BYTES, "the header is nine words");
static_assert(sizeof(BootStateSectionHeader) == BOOT_STATE_SECTION_HEADER_BYTES,
              "the section header is 16 bytes");

// ---- Writing ----
// ctx is the caller's copy with pc already set to the chosen resume address. 1 on success.
// The file carries its check word and replaces the path whole (common/file_replace.h), so a
// failed save leaves an existing file as it was and no partial file behind; the reason of a
// failed write is printed ("boot_state: ...").
int boot_state_save(const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc,
                    const char* path);
// Into a fresh malloc'd buffer the caller frees; 0 (outs cleared, nothing allocated) on failure.
int boot_state_save_buffer(const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc,
                           uint8_t** out, size_t* out_len);
// Never compressed; VRAM comes from the incremental mirror while the GPU tracks dirty rows.
int boot_state_save_buffer_raw(const CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc,
                               uint8_t** out, size_t* out_len);

// ---- Reading ----
// 1 when the header is acceptable. Reasons (comma-joined) go to reason when one is given.
int boot_state_check_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum,
                            uint32_t entry_pc, char* reason, size_t reason_size);
// Restores the machine and the live context; 1 on success, 0 with the machine unchanged.
int boot_state_load_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum,
                           uint32_t entry_pc, CPUState* ctx);
// Reads a regular file whole (never blocking on a FIFO or a device) and loads it.
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* ctx);
// The check word a container of these bytes carries (its own header word read as 0).
uint32_t boot_state_check_word(const uint8_t* buf, size_t len);

// ---- One-shot capture at game start ----
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* ctx);

// ---- VRAM mirror statistics of the last snapshot ----
uint32_t boot_state_last_vram_dirty_rows(void);  // 512: a full copy
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);
