// Flat handle interface over one disc-image reader, for the CD-ROM controller.
// Every function returns 1 for success and 0 for failure unless noted.
#pragma once

#include <cstdint>

// A handle is an opaque pointer to one open reader; null means no disc.
// Patches a sector in place after a successful read (raw = 1 for 2,352-byte raw sectors,
// 0 for 2,048-byte user data). The mod runtime installs its disc-sector hook here.
typedef void (*iso_sector_hook_fn)(uint32_t lba, int raw, void* buffer, int length);
void iso_set_sector_hook(iso_sector_hook_fn hook);

// Null when the image cannot be mounted; the reason goes to stderr.
void* iso_open(const char* path);
void iso_close(void* handle);

// `length` must be at least 2,048; exactly 2,048 bytes are written.
int iso_read_sector(void* handle, uint32_t lba, void* buffer, int length);
// `length` must be at least 2,352; exactly 2,352 bytes are written. Always 0 on a 2,048-byte image.
int iso_read_raw_sector(void* handle, uint32_t lba, void* buffer, int length);
// `length` must be at least 12; exactly 12 bytes are written and *valid set to 1.
int iso_read_subq(void* handle, int32_t lba, void* buffer, int length, int* valid);

uint32_t iso_sector_count(void* handle);
int iso_track_count(void* handle);  // 1 for a null handle
uint32_t iso_track_start_lba(void* handle, int32_t track);
uint32_t iso_track_pregap_lba(void* handle, int32_t track);
int iso_track_is_audio(void* handle, int32_t track);
