// Helpers shared by the launcher model's source files (launcher_model*.cpp) and their tests.
// Nothing outside the model includes this.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "launcher/launcher_model.h"

// Copies at most size - 1 bytes of `src` (null reads as empty) and always terminates.
void lm_copy_text(char* dst, size_t size, const char* src);
// The text after the last '/' or '\\' (the whole text without one).
const char* lm_file_name_part(const char* path);
// A regular file opened for reading, or null (an empty path, a missing file, a folder).
FILE* lm_open_file(const char* path);
// True when lm_open_file would open it.
bool lm_file_readable(const char* path);
// The disc's path: the player's, else the entry's default, else "". Index checked by the caller.
const char* lm_disc_slot_path(const LauncherModel* m, int32_t index);

// Rewind depth and interval back to a value the settings page can show.
void lm_normalise_rewind(LauncherSettings* s);

// The values the settings pages step through, in their order. Initialisation brings a stored
// value back into these lists; the cyclers walk them.
enum {
  LM_REWIND_DEPTHS = 4,
  LM_REWIND_INTERVALS = 6,
  LM_WINDOW_WIDTHS = 4,
  LM_INTERP_RATES = 6,
  LM_BUILTIN_SCREEN_KINDS = 4,
};
extern const int32_t kLmRewindDepths[LM_REWIND_DEPTHS];
extern const int32_t kLmRewindIntervals[LM_REWIND_INTERVALS];
extern const int32_t kLmWindowWidths[LM_WINDOW_WIDTHS];
extern const int32_t kLmInterpRates[LM_INTERP_RATES];

inline int32_t lm_clamp(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}
template <size_t N>
bool lm_one_of(int32_t v, const int32_t (&set)[N]) {
  for (int32_t x : set) {
    if (v == x) return true;
  }
  return false;
}
// How many screen models the family has: its own list, else the built-in four.
int32_t lm_screen_kind_count(const LauncherModel* m);

// The family whose console name matches (letter case aside); null when none does.
const LauncherSystemProfile* lm_profile_for_console(const char* console_name);
bool lm_profile_is(const LauncherModel* m, const char* system_id);

// ---- Password record: 22 bytes at the configured offset of the record file ----
enum {
  LM_PASSWORD_RECORD_SIZE = 22,
  LM_PASSWORD_DIGITS = 12,
  LM_PASSWORD_VERSION = 1,
  LM_PASSWORD_DIGITS_AT = 9,
  LM_PASSWORD_CHECK_AT = 21,
};
// "KVQPASS" and a zero byte.
extern const uint8_t kLmPasswordMagic[8];
// The check byte over twelve digit values: the first digit xor the seed, then for each further
// digit the running byte times the multiplier xor the digit, low 8 bits kept. Writer and reader
// both use this.
uint8_t lm_password_check_byte(const uint8_t digits[LM_PASSWORD_DIGITS]);
// True when `record` holds a password; its digit values (1..8) go to `digits`.
bool lm_password_record_read(const uint8_t record[LM_PASSWORD_RECORD_SIZE],
                             uint8_t digits[LM_PASSWORD_DIGITS]);

// ---- Background jobs ----


enum {
  LM_JOB_PREPARE = 0,
  LM_JOB_REBUILD = 1,
  LM_JOB_TOOLCHAIN = 2,
  LM_JOB_PGO = 3,
  LM_JOB_FMV_TIMING = 4,
};

// The one job of the process. The host's callbacks are copied in when the job starts: the thread
// may outlive the launcher run and the model it came from, so it never reads the model.
struct LauncherPrepJob {
  LauncherModel* model;  // the model that started the job; null once its result was taken
  char input_path[512];
  char output_path[512];  // the callback's: prepared file, built program, "ok" for build tools
  char message[256];
  char progress_text[256];
  char zip_path[512];
  float progress;  // -1 unknown
  int32_t kind;    // LM_JOB_*
  int32_t toolchain_mode;  // 0 install from zip_path, 1 download and install, 2 update
  int32_t ok;
  int32_t done;
  int32_t progress_changed;
  TrelvikLauncherCJobFn prepare;
  TrelvikLauncherCPrepareSimpleFn prepare_simple;
  TrelvikLauncherCJobFn rebuild;
  TrelvikLauncherCJobFn pgo_optimize;
  TrelvikLauncherCJobFn fmv_timing;
  TrelvikLauncherCToolchainEnsureFn toolchain_ensure;
};

// Guards progress, progress_text, progress_changed, ok, done and model while a job may run;
// output_path and message belong to the job thread until done is set.
extern LauncherPrepJob g_prep_job;
extern pthread_mutex_t g_prep_lock;

void* prep_thread_main(void* job);
// The progress function handed to the host's callbacks; `job` is the job record.
void prep_progress_cb(void* job, float fraction, const char* text);
// Blocks until the running job's thread has set done (at once when no job ever ran or it is
// done). Nothing in the launcher waits for its jobs; this is for callers that must.
void lm_prep_wait_done(void);

// ---- Media file helpers ----

// Asks the host about the Transfer Pak cartridge of a slot (0..3, checked by the caller).
void lm_inspect_tpak(LauncherModel* m, int32_t slot);

// The file name's extension with its dot when that is at most 12 characters long; else ".rom".
const char* lm_path_extension(const char* path);
// The game path with ".msu1" before the file name's extension: /g/Game.sfc -> /g/Game.msu1.sfc.
void lm_msu1_target_path(const char* game_path, char out[600]);

// The path of a sidecar: folder + "/" + name (no doubled separator after a folder ending in '/'
// or '\\'), the name alone without a folder. False when it would exceed 1,099 characters.
bool lm_sidecar_path(const char* dir, const char* name, char* out, size_t size);
