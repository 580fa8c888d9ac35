// The screenshot hand-shake between a requester and the presenter that serves it. The
// presenter calls present_shot_take once per presented frame, after the frame (on-screen
// display included) is complete; when it yields a path it writes the picture and reports the
// result with present_shot_done.
#pragma once

// When a request is pending: copies its path into buf (at most size - 1 characters and a
// terminating NUL), clears the request and returns 1; else 0 (also for a null buf or a size
// of 0 or less).
int present_shot_take(char* buf, int size);
// Stores the result of the served request, then advances the completion counter.
void present_shot_done(int ok);

// ---- Requests ----
// A requester (any thread) reads present_shot_seq, asks, waits until the sequence moves on,
// then reads present_shot_ok.
#include <stdint.h>
#include <stdio.h>

int present_shot_request(const char* path);  // 1 queued, 0 refused (no path, headless, Vulkan)
uint32_t present_shot_seq(void);
int present_shot_ok(void);

// Writes a whole 8-bit RGB PNG (stored deflate blocks) from tightly packed rows; 1 when
// written, 0 when the picture is empty or a write failed.
int png_write_rgb(FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height);
