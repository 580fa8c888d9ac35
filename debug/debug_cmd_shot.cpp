// Debug commands that save pictures: the displayed area at 1x and at the backend's scale, the
// window as presented, the display ring's frames and VRAM copies, a VRAM window and the wide
// surfaces. Every file name a client gives must stay inside the working directory, every file
// is written whole through a temporary file and a rename (a failed write leaves nothing), and
// every path goes back escaped.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_frames_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_render.h"
#include "host/present_shot.h"
#include "render/gl_backend.h"
#include "render/gl_png.h"
#include "render/vk_backend.h"

namespace {

constexpr size_t kPathSize = 512;

// The "path" key (or its default) -> 1; else 0 after answering the error. A path that would
// leave the working directory is refused before anything is opened.
int read_path(int id, const char* line, const char* def, char* path) {
  // The default goes in first and the lookup's result is not checked, so a request without the key
  // keeps the default. Either way the text then passes the same confinement test.
  snprintf(path, kPathSize, "%s", def);
  json_get_str(line, "path", path, kPathSize);
  if (debug_path_confined(path)) return 1;
  debug_send_error(id, k_debug_path_error);
  return 0;
}

// Writes bytes to path whole -> 1, or 0 after answering the error.
int write_whole(int id, const char* path, const void* data, size_t size) {
  // The write reports an outside path separately, so that refusal reads the same here as in
  // read_path; other failures share one text.
  const int r = debug_write_file(path, data, size);
  if (r == DEBUG_WRITE_OK) return 1;
  debug_send_error(id, r == DEBUG_WRITE_OUTSIDE ? k_debug_path_error : "write failed");
  return 0;
}

// Encodes packed RGB rows and writes the PNG -> 1, or 0 after answering the error.
int write_png(int id, const char* path, const uint8_t* rgb, uint32_t w, uint32_t h) {
  // The picture is encoded in memory first, so an encoding failure never touches the disk.
  std::vector<uint8_t> png;
  if (!gl_png_encode(rgb, (int32_t)w, (int32_t)h, &png)) {
    debug_send_error(id, "png encode failed");
    return 0;
  }
  return write_whole(id, path, png.data(), png.size());
}

// w x h display pixels of d as packed RGB rows -> the buffer (the caller frees it), or null
// after answering "alloc failed".
uint8_t* display_rgb(int id, const GpuDisplayInfo* d, uint32_t w, uint32_t h) {
  // Widening to size_t before multiplying keeps the product out of 32-bit arithmetic.
  uint8_t* rgb = (uint8_t*)malloc((size_t)w * h * 3);
  if (!rgb) {
    debug_send_error(id, "alloc failed");
    return nullptr;
  }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Rows are packed without padding: with w = 640, pixel (5, 2) starts at byte (2 * 640 + 5) *
      // 3 = 3855.
      uint8_t* p = rgb + ((size_t)y * w + x) * 3;
      gpu_display_pixel_rgb(d, x, y, &p[0], &p[1], &p[2]);
    }
  return rgb;
}

// Drops the top byte and stores red, green, blue: 0xFF204060 becomes 20 40 60. Shifts rather than
// a byte copy make the result independent of the host's byte order.
void argb_to_rgb(const uint32_t* px, size_t n, uint8_t* rgb) {
  for (size_t i = 0; i < n; ++i) {
    rgb[3 * i] = (uint8_t)(px[i] >> 16);
    rgb[3 * i + 1] = (uint8_t)(px[i] >> 8);
    rgb[3 * i + 2] = (uint8_t)px[i];
  }
}

// The text in more is pasted unescaped right after the height, so it must be empty or start with a
// comma, as in ,"scale":2.
void send_path_size(int id, const char* path, uint32_t w, uint32_t h, const char* more) {
  char esc[kPathSize * 6];
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u%s}", id,
                        json_escape(path, esc, sizeof esc), w, h, more);
}

// Fills d even when it returns 0. An empty area counts as disabled, so callers never allocate or
// encode a picture with a zero side.
int display_enabled(GpuDisplayInfo* d) {
  gpu_get_display_info(d);
  return !d->disabled && d->width > 0 && d->height > 0;
}

void shot_file(int id, const char* line) {
  GpuDisplayInfo d = {};
  if (!display_enabled(&d)) {
    debug_send_error(id, "display disabled");
    return;
  }
  // Both backends are asked to sync before display_rgb reads pixels on the CPU side; a 24-bit
  // display skips this.
  if (!d.depth24) {
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
  }
  char path[kPathSize];
  if (!read_path(id, line, "psx_screenshot.png", path)) return;
  // Caps the picture at 640 x 512, so a reported 700 x 480 display is saved as its left 640
  // columns.
  const uint32_t w = (uint32_t)(d.width < 640 ? d.width : 640);
  const uint32_t h = (uint32_t)(d.height < 512 ? d.height : 512);
  uint8_t* rgb = display_rgb(id, &d, w, h);
  if (!rgb) return;
  // On failure write_png has already answered, so nothing more is sent; a request must get exactly
  // one reply. The flag is kept so the buffer can be freed first on both outcomes.
  const int ok = write_png(id, path, rgb, w, h);
  free(rgb);
  if (ok) send_path_size(id, path, w, h, "");
}

void shot_wide(int id, const char* line) {
  if (!gr_wide_supported()) {
    debug_send_error(id, "active backend has no wide compositor");
    return;
  }
  const int32_t extra = ws_nw_extra();
  if (extra <= 0) {
    debug_send_error(id, "native-wide not engaged (extra=0; need a wide game frame)");
    return;
  }
  GpuDisplayInfo d = {};
  if (!display_enabled(&d)) {
    debug_send_error(id, "display disabled");
    return;
  }
  char path[kPathSize];
  if (!read_path(id, line, "psx_wide.png", path)) return;
  gl_renderer_sync_cpu();
  // A scale of zero or less would give an empty or negative size, so 1 is the floor.
  const int32_t s = gr_scale() > 1 ? gr_scale() : 1;
  // The extra columns are added in native pixels before scaling: scale 2, extra 112 and a 320 x
  // 240 display give 864 x 480.
  const uint32_t w = (uint32_t)(s * (extra + d.width)), h = (uint32_t)(s * d.height);
  // Zeroed memory makes pixels the compositor leaves untouched come out black.
  uint32_t* px = (uint32_t*)calloc((size_t)w * h, 4);
  uint8_t* rgb = (uint8_t*)malloc((size_t)w * h * 3);
  // One test covers both buffers, since freeing a null pointer does nothing.
  if (!px || !rgb) {
    free(px);
    free(rgb);
    debug_send_error(id, "alloc failed");
    return;
  }
  int ok = 0;
  // The pitch is in bytes, while the height stays in unscaled display lines although px has room
  // for the scaled ones.
  if (gr_render_wide_display(px, (int32_t)(w * 4), d.display_x, d.display_y, d.height) <= 0) {
    debug_send_error(id, "no wide surface for displayed buffer");
  } else {
    argb_to_rgb(px, (size_t)w * h, rgb);
    ok = write_png(id, path, rgb, w, h);
  }
  free(px);
  free(rgb);
  if (ok) send_path_size(id, path, w, h, "");
}

// The display ring's slot for the request's frame -> the slot, or null after the error.
const DisplayRingSlot* ring_slot(int id, const char* line, int* frame, char* path) {
  *frame = json_get_int(line, "frame", -1);
  // A missing key reads as -1, so it and a negative number get the same answer.
  if (*frame < 0) {
    debug_send_error(id, "missing frame");
    return nullptr;
  }
  // Unlike read_path there is no default name here: the client must give one.
  if (!json_get_str(line, "path", path, kPathSize)) {
    debug_send_error(id, "missing path");
    return nullptr;
  }
  if (!debug_path_confined(path)) {
    debug_send_error(id, k_debug_path_error);
    return nullptr;
  }
  if (!s_disp_ring_px) {
    debug_send_error(id, "display ring not started");
    return nullptr;
  }
  // Frames that differ by a multiple of the ring size share a slot, so the stored number must
  // match too; otherwise an overwritten frame would return another one's picture. The callers read
  // straight from the slot, without a copy.
  const DisplayRingSlot* s = &s_disp_ring[(uint32_t)*frame % DEBUG_DISPLAY_RING_SIZE];
  if (!s->valid || s->frame != (uint32_t)*frame) {
    debug_send_error(id, "frame not in display ring");
    return nullptr;
  }
  return s;
}

}  // namespace

void handle_screenshot_file(int id, const char* line) {
  shot_file(id, line);
}

void handle_wide_shot(int id, const char* line) {
  shot_wide(id, line);
}

// Tests the same two conditions that shot_wide refuses on, so a narrow picture is saved instead of
// an error. The default file name follows the branch taken.
void handle_present_screenshot(int id, const char* line) {
  if (gr_wide_supported() && ws_nw_extra() > 0)
    shot_wide(id, line);
  else
    shot_file(id, line);
}

void handle_screenshot_hires(int id, const char* line) {
  GpuDisplayInfo d = {};
  if (!display_enabled(&d)) {
    debug_send_error(id, "display disabled");
    return;
  }
  if (d.depth24) {
    debug_send_error(id, "24bpp scanout (unsupported)");
    return;
  }
  gl_renderer_sync_cpu();
  vk_renderer_sync_cpu();
  char path[kPathSize];
  if (!read_path(id, line, "psx_screenshot_hires.png", path)) return;
  int32_t s = gr_scale() > 1 ? gr_scale() : 1;
  const int32_t w = d.width < 640 ? d.width : 640, h = d.height < 512 ? d.height : 512;
  // Sized for the scaled picture, which also leaves enough room for the 1x fallback below.
  uint32_t* px = (uint32_t*)calloc((size_t)(s * w) * (size_t)(s * h), 4);
  if (!px) {
    debug_send_error(id, "alloc failed");
    return;
  }
  // The renderer's result is compared with the full pixel count: at scale 4, 320 x 240 needs 1280
  // * 960 = 1228800. Anything less retries at 1x into the same buffer with a narrower pitch,
  // needing 76800. Resetting s makes the later sizes and the reported scale follow what was really
  // drawn.
  if (gr_render_display_hires(px, s * w * 4, d.display_x, d.display_y, w, h) < s * w * s * h) {
    s = 1;
    if (gr_render_display(px, w * 4, d.display_x, d.display_y, w, h) < w * h) {
      free(px);
      debug_send_error(id, "no display surface");
      return;
    }
  }
  const size_t n = (size_t)(s * w) * (size_t)(s * h);
  uint8_t* rgb = (uint8_t*)malloc(n * 3);
  if (!rgb) {
    free(px);
    debug_send_error(id, "alloc failed");
    return;
  }
  argb_to_rgb(px, n, rgb);
  free(px);
  const int ok = write_png(id, path, rgb, (uint32_t)(s * w), (uint32_t)(s * h));
  free(rgb);
  char more[32];
  snprintf(more, sizeof more, ",\"scale\":%d", s);
  if (ok) send_path_size(id, path, (uint32_t)(s * w), (uint32_t)(s * h), more);
}

void handle_present_shot(int id, const char* line) {
  char path[kPathSize];
  if (!read_path(id, line, "psx_present_shot.png", path)) return;
  // Read before the request, so the answer carries the number that held before this shot was asked
  // for. The reply says staged, not written; present_shot_seq's handler reports the later state.
  const uint32_t seq = present_shot_seq();
  if (!present_shot_request(path)) {
    debug_send_error(id,
                     "present_shot unavailable (headless, or the Vulkan backend which has no "
                     "present readback)");
    return;
  }
  char esc[kPathSize * 6];
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%u}", id,
                        json_escape(path, esc, sizeof esc), seq);
}

void handle_present_shot_seq(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%d}", id, present_shot_seq(),
                        present_shot_ok());
}

void handle_display_ring_get(int id, const char* line) {
  int frame = 0;
  char path[kPathSize];
  const DisplayRingSlot* s = ring_slot(id, line, &frame, path);
  if (!s) return;
  if (s->depth24) {
    debug_send_error(id, "frame is 24bpp scanout (unsupported)");
    return;
  }
  const size_t n = (size_t)s->width * s->height;
  // The extra byte keeps the request above zero, where malloc may return null without having
  // failed.
  uint8_t* rgb = (uint8_t*)malloc(n * 3 + 1);
  if (!rgb) {
    debug_send_error(id, "alloc failed");
    return;
  }
  // Five bits per channel, red lowest, move to the top of each byte with the low three bits zero:
  // 0x7FFF gives F8 F8 F8 and 0x03E0 gives 00 F8 00. Bit 15 is dropped.
  for (size_t i = 0; i < n; ++i) {
    const uint16_t p = s->pixels[i];
    rgb[3 * i] = (uint8_t)(p * 8);
    rgb[3 * i + 1] = (uint8_t)((p >> 2) & 0xF8);
    rgb[3 * i + 2] = (uint8_t)((p >> 7) & 0xF8);
  }
  const int ok = write_png(id, path, rgb, s->width, s->height);
  free(rgb);
  if (!ok) return;
  char esc[kPathSize * 6];
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u}",
                        id, frame, json_escape(path, esc, sizeof esc), s->width, s->height);
}

void handle_display_ring_aux(int id, const char* line) {
  int frame = 0;
  char path[kPathSize];
  const DisplayRingSlot* s = ring_slot(id, line, &frame, path);
  if (!s) return;
  const size_t words = 1024 * 512;
  std::vector<uint8_t> raw(words * 2);
  // Writes the low byte first whatever the host's order. The file is 1048576 bytes of raw words,
  // so the 24-bit refusal of the picture command isn't needed.
  for (size_t i = 0; i < words; ++i) {
    raw[2 * i] = (uint8_t)s->vram[i];
    raw[2 * i + 1] = (uint8_t)(s->vram[i] >> 8);
  }
  if (!write_whole(id, path, raw.data(), raw.size())) return;
  char esc[kPathSize * 6];
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%zu}", id,
                        frame, json_escape(path, esc, sizeof esc), words);
}

void handle_display_ring_stats(int id, const char*) {
  int valid = 0;
  uint32_t oldest = 0, newest = 0;
  // An unstarted ring skips the loop and reports its capacity with zero counts instead of an
  // error.
  for (uint32_t i = 0; s_disp_ring_px && i < DEBUG_DISPLAY_RING_SIZE; ++i) {
    const DisplayRingSlot& s = s_disp_ring[i];
    if (!s.valid) continue;
    // The first valid slot sets both bounds; otherwise the initial 0 would always win as the
    // oldest.
    if (!valid || s.frame < oldest) oldest = s.frame;
    if (!valid || s.frame > newest) newest = s.frame;
    ++valid;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"capacity\":%u,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
      id, DEBUG_DISPLAY_RING_SIZE, valid, oldest, newest);
}

void handle_dump_buffer(int id, const char* line) {
  const int y = json_get_int(line, "y", 0);
  char path[kPathSize];
  if (!read_path(id, line, "psx_buffer.png", path)) return;
  // A made-up display description aims the pixel reader at column 0, line y. The fields left at
  // zero, depth24 among them, select the 15-bit reading.
  GpuDisplayInfo d = {};
  d.display_x = 0;
  d.display_y = y;
  d.width = 512;
  d.height = d.frame_height = 240;
  const uint32_t w = 512, h = 240;
  uint8_t* rgb = display_rgb(id, &d, w, h);
  if (!rgb) return;
  const int ok = write_png(id, path, rgb, w, h);
  free(rgb);
  if (!ok) return;
  char esc[kPathSize * 6];
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id,
                        json_escape(path, esc, sizeof esc), y);
}

void handle_wide_full(int id, const char* line) {
  const int base_x = json_get_int(line, "base_x", 0);
  char path[kPathSize];
  if (!read_path(id, line, "psx_wide_full.png", path)) return;
  gl_renderer_sync_cpu();
  // Counted in pixels, not bytes: 2048 * 2048 of them, so the buffer takes 16 MiB.
  const int32_t cap = 4194304;
  uint32_t* px = (uint32_t*)malloc((size_t)cap * 4);
  if (!px) {
    debug_send_error(id, "alloc failed");
    return;
  }
  uint32_t w = 0, h = 0;
  // The dump chooses its own size, so it is checked before use. The product is taken in 64 bits
  // because 65536 * 65536 would wrap to 0 in 32 and pass.
  if (gr_wide_dump_full(px, cap, &w, &h, base_x) <= 0 || !w || !h || (uint64_t)w * h > (uint64_t)cap) {
    free(px);
    debug_send_error(id, "no wide surface (SW backend? native-wide engaged?)");
    return;
  }
  uint8_t* rgb = (uint8_t*)malloc((size_t)w * h * 3);
  if (!rgb) {
    free(px);
    debug_send_error(id, "alloc failed");
    return;
  }
  argb_to_rgb(px, (size_t)w * h, rgb);
  free(px);
  const int ok = write_png(id, path, rgb, w, h);
  free(rgb);
  if (ok) send_path_size(id, path, w, h, "");
}
