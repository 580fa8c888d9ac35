// Screenshot requests: asked for by path from any thread, served by the present path that
// draws the next frame (the software path writes the window image itself, the OpenGL
// presenter writes its own file and reports here). A requester reads present_shot_seq, asks,
// waits until the sequence moves on, then reads present_shot_ok.
#pragma once

#include <stdint.h>
#include <stdio.h>

int present_shot_request(const char* path);  // 1 queued, 0 refused (no path, headless, Vulkan)
int present_shot_take(char* buf, int32_t size);  // 1 with the pending path copied into buf
void present_shot_done(int ok);
uint32_t present_shot_seq(void);
int present_shot_ok(void);

// Writes a whole 8-bit RGB PNG (stored deflate blocks) from tightly packed rows; 1 when
// written, 0 when the picture is empty or a write failed.
int png_write_rgb(FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height);
