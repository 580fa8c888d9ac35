// Save states: twelve slots per game, BIOS and disc, their thumbnails, the requests of the front
// end, the debug server and start-up, and the safe-point poll that carries them out.
// Slots are numbered 0 to 11 everywhere below; the user interface shows 1 to 12.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

struct CPUState;

inline constexpr int SAVESTATE_SLOT_COUNT = 12;
inline constexpr uint32_t SAVESTATE_THUMB_MAGIC = 0x48545350u;  // "PSTH"
inline constexpr int SAVESTATE_THUMB_W = 128;
inline constexpr int SAVESTATE_THUMB_H = 96;
inline constexpr uint32_t SAVESTATE_DEFER_MS = 2000;

// ---- Configuration and queries ----
void savestate_set_disc_scope(int disc);  // before savestate_configure; 0 for a single disc
void savestate_configure(const char* state_dir, uint32_t bios_checksum, uint32_t entry_pc,
                         const char* bios_token, uint32_t own_image_wordsum);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);  // either may be null

int savestate_slot_path(int slot, char* buf, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, time_t* out);
// A fresh malloc'd copy of the slot file (1 to 8 MiB) the caller frees.
int savestate_read_slot(int slot, uint8_t** out, size_t* out_len);
// Written beside the slot and renamed over it: a failure leaves the old file as it was.
int savestate_write_slot(int slot, const uint8_t* bytes, size_t len);
int savestate_slot_compatible(int slot, char* reason, size_t reason_size);
int savestate_capture_thumb(int slot);
// The displayed picture sampled into 128 x 96 opaque ARGB pixels (nearest sample; a size the
// GPU reports as 0 counts as 320 x 240); every pixel is disabled_fill while the display is off.
void savestate_sample_thumb(uint32_t* px, uint32_t disabled_fill);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);

// ---- Requests: 1 when queued, 0 when refused ----
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* bytes, size_t len);

// ---- Status ----
int savestate_pending(void);
void savestate_status_json(char* buf, size_t size);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);

// ---- Safe resume addresses ----
// The first usable candidate resume address for the context and hint, 0 when none.
uint32_t savestate_choose_resume_pc(const CPUState* ctx, uint32_t hint);
int savestate_resume_pc_ok(uint32_t pc);

// ---- The front end ----
// The front end's hooks (host/savestate_notify.h), set at start-up: told after every slot save
// or load attempt (is_load, slot, ok) and after a state was loaded. Null: nobody is told.
void savestate_set_frontend_hooks(void (*notify)(int is_load, int slot, int ok),
                                  void (*loaded)(void));
// The front end's lighter hook after an in-memory snapshot (self-check, rollback) was loaded.
void savestate_set_rb_snap_loaded_hook(void (*rb_snap_loaded)(void));
// Tell the front end: a whole state was loaded (slot or rewind) / an in-memory snapshot was loaded.
void savestate_tell_frontend_loaded(void);
void savestate_tell_frontend_rb_snap_loaded(void);

// ---- Safe point ----
// From the interrupt check. Returns normally, or after a successful load leaves through the
// scheduler's resume point and never returns.
void savestate_poll(CPUState* ctx, uint32_t pc);
