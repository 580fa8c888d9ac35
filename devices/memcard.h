// Memory-card images: the two 131,072-byte cards behind the controller ports, bound to
// their files ("card1.mcd", "card2.mcd" in the memory-card folder unless configured), the
// blank format, 128-byte sector access for the card protocol, write-back, and a summary of
// any card file for the launcher.
//
// Card files are replaced whole: a write goes to a temporary file beside the card (beside the
// file a link names) that is renamed over it, so a stop at any moment leaves the previous image
// or the new one. A card file without write permission is a write-protected card.
#pragma once

#include <stdint.h>

enum : uint32_t {
  MEMCARD_BYTES = 131072,
  MEMCARD_SECTOR_BYTES = 128,
  MEMCARD_SECTORS = 1024,
  MEMCARD_PATH_MAX = 512,
  MEMCARD_DIR_ENTRIES = 15,
};

// Per-card set-up: a null or empty path means "<dir>/card<n>.mcd".
struct MemcardInitConfig {
  const char* card1_path;
  int card1_enabled;
  const char* card2_path;
  int card2_enabled;
};

struct MemcardSummary {
  int32_t found;
  int32_t valid;
  int32_t used_blocks;
  int32_t total_blocks;
  uint8_t in_use[MEMCARD_DIR_ENTRIES];
  int64_t modified;
  uint64_t bytes_read;
};

int memcard_init_slots(const char* dir, const MemcardInitConfig* config);  // result has no meaning
int memcard_init(const char* dir);
void memcard_ensure_dir(const char* dir);
void memcard_format(uint8_t* image);        // MEMCARD_BYTES
int memcard_format_file(const char* path);  // -> 0, or -1 with nothing written
int memcard_is_present(uint32_t card);
int memcard_is_read_only(uint32_t card);  // 1: sector writes are refused
int memcard_read_sector(uint32_t card, uint32_t sector, uint8_t* out);        // -> 0 or -1
int memcard_write_sector(uint32_t card, uint32_t sector, const uint8_t* in);  // -> 0 or -1
// Writes a changed card to its file. -> 0 when the file holds the image (or nothing was to
// be written), -1 when the write failed (the card stays dirty).
int memcard_flush(uint32_t card);
void memcard_flush_all(void);
int memcard_summary_path(const char* path, MemcardSummary* summary);
int memcard_export_raw(uint32_t card, uint8_t* dst);
int memcard_import_raw(uint32_t card, const uint8_t* src);  // -> 0 only when the file was written
int memcard_rebind_dir(const char* dir);
int memcard_rebind_paths(const char* path0, const char* path1);
int memcard_reload_bound(void);
int memcard_debug_info(uint32_t card, const char** path, uint8_t first_two[2], int* present,
                       int* dirty);
uint32_t memcard_debug_read_buffer(uint32_t card, uint32_t offset, uint32_t length, uint8_t* dst);
