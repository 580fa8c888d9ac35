// Rewind's own state, shared by its capture/load half and its strip half; included only by
// those files and their tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "state/psx_rewind.h"

struct RbeSnapRing;

namespace psx_rewind_detail {

// One thumbnail list entry: the tick, then 128 x 96 ARGB pixels (49,156 bytes).
inline constexpr size_t kThumbWords = 1 + size_t(REWIND_THUMB_W) * REWIND_THUMB_H;

struct Settings {
  int enabled = -1;  // -1 unresolved, 0 off, 1 on
  int enabled_pref = -1;
  uint32_t depth = REWIND_DEFAULT_DEPTH;
  int depth_pref = -1;
  uint32_t interval = REWIND_DEFAULT_INTERVAL;
  int interval_pref = -1;
  uint32_t fmv_interval = REWIND_DEFAULT_FMV_INTERVAL;
};

struct Run {
  int configured = 0;
  uint32_t bios_checksum = 0, entry_pc = 0;
  RbeSnapRing* ring = nullptr;
  // The list, oldest first. Its room is the depth at configuration: a depth set later takes
  // effect at the next configuration, never past the memory the lists have.
  uint32_t* thumbs = nullptr;  // room x kThumbWords
  uint32_t* ticks = nullptr;   // room
  uint32_t room = 0;
  uint32_t count = 0, selected = 0;
  uint32_t frame = 0;         // the tick
  int64_t last_capture = -1;  // frame of the last capture, -1 none
  int capture_due = 0;
};

struct Strip {
  int open = 0;
  float slide = 0.0f;       // 0 hidden .. 1 shown
  int anim_dir = 0;         // -1 sliding out, 0 still, +1 sliding in
  uint64_t anim_start = 0;  // ms, 0 not started
  int load_pending = 0;
  uint32_t load_tick = 0;
  int prev_left = 0, prev_right = 0, prev_accept = 0, prev_cancel = 0;
  int repeat_dir = 0;
  uint64_t next_repeat = 0;
  int current = 0;            // the image matches the state
  uint32_t* image = nullptr;  // 640 x 176, made on first use
};

Settings& settings();
Run& run();
Strip& strip();

// Resolves the settings on first use (environment over preferences).
void resolve(void);
// 1 when rewind is on, configured and has its ring.
int active(void);
void toast(const char* text, int32_t duration_ms);
// The rewind hotkey's label from the front end; null without one.
const char* key_label(int action, char* buffer, size_t size);
void set_hooks(void (*toast_hook)(const char*, int32_t),
               const char* (*label_hook)(int, char*, size_t));
void close_strip(void);  // closed, sliding out
void mark_stale(void);
// Forgets the settings and all state (tests: a fresh process).
void reset_for_tests(void);

}  // namespace psx_rewind_detail
