// The screenshot hand-shake between a requester and the presenter that serves it; the
// presenter's side is host/present_shot_serve.h.
#pragma once

#include "host/present_shot_serve.h"

// ---- Requests ----
// A requester (any thread) reads present_shot_seq, asks, waits until the sequence moves on,
// then reads present_shot_ok.
#include <stdint.h>
#include <stdio.h>

// A debug client's request: a name inside the screenshot folder.
int present_shot_request(const char* path);  // 1 queued, 0 refused (no path, headless, Vulkan)
// The player's own file, written where the path says. A path longer than the request holds is
// refused rather than cut, since the cut path would name another file.
int present_shot_request_file(const char* path);  // 1 queued, 0 refused (as above, or too long)
// The longest path a request holds.
inline constexpr int PRESENT_SHOT_PATH_MAX = 511;
uint32_t present_shot_seq(void);
int present_shot_ok(void);

// Writes a whole 8-bit RGB PNG (stored deflate blocks) from tightly packed rows; 1 when
// written, 0 when the picture is empty or a write failed.
int png_write_rgb(FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height);
