// The CPU-side steps of presentation: the present ring, the 24-bit staging with its black
// cut-over, the 60 FPS smoothing blend, the two-frame blend and the split-screen crop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "host/config_merge.h"
#include "host/present.h"
#include "host/psx_netplay.h"
#include "host/vblank_host.h"

Smooth60State g_smooth_60_state;
int32_t s_d24_cutover_blank = 0;
uint8_t s_d24_saw_gap = 0;
int32_t s_d24_prev_mdec = 0;

namespace {

PresentRecord s_pres_ring[PRESENT_RING_SIZE];
// Commits so far, also the next sequence number. The slot is this value modulo PRESENT_RING_SIZE.
uint64_t s_pres_ring_total = 0;

constexpr uint32_t BLEND_STORE = 327680;  // 640 x 512
uint32_t s_blend_prev[BLEND_STORE];
uint32_t s_blend_count = 0;

// Averages two pixels channel by channel without unpacking them. The mask clears the bit that each
// shifted channel would drop into the one below, and two 7-bit halves cannot carry out of 8 bits:
// 0xFF with 0x01 gives 127 + 0 = 127, two whites give 0xFE. Alpha is forced opaque.
inline uint32_t halve_add(uint32_t a, uint32_t b) {
  return ((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu) + 0xFF000000u;
}

// Leaves announced alone, so a reset does not make the console message print again.
void smooth_reset(void) {
  g_smooth_60_state.prev.clear();
  g_smooth_60_state.hash = 0;
  g_smooth_60_state.width = g_smooth_60_state.height = 0;
  g_smooth_60_state.valid = g_smooth_60_state.repeat_seen = 0;
}

void smooth_store(const uint32_t* px, uint32_t n) {
  g_smooth_60_state.prev.assign(px, px + n);
}

uint32_t chan_diff(uint32_t a, uint32_t b) {
  uint32_t d = 0;
  for (int s = 0; s < 24; s += 8) {
    const int x = int(a >> s & 0xFF) - int(b >> s & 0xFF);
    d += uint32_t(x < 0 ? -x : x);
  }
  return d;
}

}  // namespace

// Fields not set here are zero, for the caller to fill through the returned pointer.
PresentRecord* present_ring_commit(uint8_t path, uint16_t src_w, uint16_t src_h, uint16_t out_w) {
  PresentRecord* r = &s_pres_ring[s_pres_ring_total % PRESENT_RING_SIZE];
  *r = PresentRecord{};
  r->frame = uint32_t(s_frame_count);
  r->src_w = src_w;
  r->src_h = src_h;
  r->out_w = out_w;
  const int32_t extra = ws_nw_extra();
  r->ws_extra = uint16_t(extra > 0 ? (extra > 0xFFFF ? 0xFFFF : extra) : 0);
  r->path = path;
  ++s_pres_ring_total;
  return r;
}

uint64_t present_ring_total(void) {
  return s_pres_ring_total;
}

int present_ring_get(uint64_t seq, PresentRecord* out) {
  // With 5000 commits, 904 to 4999 are readable: 903 is overwritten and 5000 not yet written.
  // Testing seq against the total first keeps the subtraction from wrapping.
  if (!out || seq >= s_pres_ring_total || s_pres_ring_total - seq > PRESENT_RING_SIZE) return 0;
  *out = s_pres_ring[seq % PRESENT_RING_SIZE];
  return 1;
}

// Arms two black pictures when decoding starts in 24-bit mode, which depth24_stage_scanout then
// uses up. A start counts only after a gap, meaning the longer window was idle or the mode was
// left, so a short pause within one movie does not flash black.
void depth24_cutover_tick(int32_t depth24) {
  if (!depth24) {
    s_d24_prev_mdec = 0;
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = 1;
    return;
  }
  const int r3 = mdec_recently_active(3);
  const int r30 = mdec_recently_active(30);
  bool trigger;
  if (!r30) {
    s_d24_saw_gap = 1;
    trigger = r3 != 0;
  } else {
    trigger = r3 != 0 && s_d24_saw_gap;
  }
  if (trigger && s_d24_prev_mdec == 0) {
    s_d24_cutover_blank = 2;
    s_d24_saw_gap = 0;
  }
  s_d24_prev_mdec = r3 ? 1 : 0;
}

void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, uint32_t width) {
  if (!pixels || width == 0 || !info) return;
  // The picture's own rows, from the first VRAM line the display range shows. A 15-bit
  // picture is presented as its visible rows, so a 24-bit one is too: its blank rows above
  // (frame_top) are not staged, and the same display range lands in the same place in both
  // modes.
  const int32_t rows = info->height;
  if (rows <= 0) return;
  for (int32_t j = 0; j < rows; ++j)
    gpu_depth24_present_row(info, uint32_t(info->vram_skip + j), pixels + size_t(j) * width, width);
  if (width < 8) return;
  uint32_t first_black;
  if (s_d24_cutover_blank > 0) {
    --s_d24_cutover_blank;
    first_black = 0;
  } else {
    // At least the last 8 columns are black. At width 320, a limit of 310 blacks from column 310,
    // while 316, 320 or 0 blacks from 312.
    const uint32_t limit = gpu_depth24_rgb_limit(uint32_t(info->display_x), width);
    first_black = limit > 0 && limit < width ? (limit < width - 8 ? limit : width - 8) : width - 8;
  }
  for (int32_t j = 0; j < rows; ++j) {
    uint32_t* row = pixels + size_t(j) * width;
    for (uint32_t x = first_black; x < width; ++x) row[x] = 0xFF000000u;
  }
}

// Blends only a picture that follows a repeat, so a guest drawing a new picture every time is left
// untouched. A A B B C is shown as A, A, the mean of A and B, B, the mean of B and C. The stored
// picture is the unblended one, so blends do not build up.
void smooth_60_present(uint32_t* pixels, uint32_t w, uint32_t h, int active) {
  Smooth60State& st = g_smooth_60_state;
  if (!active || !pixels || !g_smooth_60fps) {
    if (st.valid) smooth_reset();
    return;
  }
  const uint32_t n = w * h;
  if (n == 0) {
    smooth_reset();
    return;
  }
  const uint32_t stride = n / 4096 > 1 ? n / 4096 : 1;
  uint64_t hash = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < n; i += stride) hash = (hash ^ pixels[i]) * 0x100000001B3ull;
  hash = (hash ^ n) * 0x100000001B3ull;
  if (!st.valid || st.width != w || st.height != h) {
    smooth_store(pixels, n);
    st.hash = hash, st.width = w, st.height = h;
    st.valid = 1, st.repeat_seen = 0;
    return;
  }
  // The hash covers only every stride-th pixel, so a match still needs the full comparison.
  if (hash == st.hash && std::memcmp(pixels, st.prev.data(), size_t(n) * 4) == 0) {
    st.repeat_seen = 1;
    return;
  }
  if (!st.repeat_seen) {
    st.hash = hash;
    smooth_store(pixels, n);
    return;
  }
  // A new picture after a repeat: blend it with the old one unless the scene was cut.
  uint64_t sum = 0;
  uint32_t big = 0, k = 0;
  for (uint32_t i = 0; i < n; i += stride) {
    const uint32_t d = chan_diff(pixels[i], st.prev[i]);
    sum += d;
    if (d >= 321) ++big;
    ++k;
  }
  st.repeat_seen = 0;
  st.hash = hash;
  // A cut needs both more than three quarters of the samples differing by at least 321 of a
  // possible 765, and a mean difference above 360. With 4096 samples that is over 3072 of them and
  // a sum over 1474560.
  if (uint64_t(4) * big > uint64_t(3) * k && sum > uint64_t(360) * k) {
    smooth_store(pixels, n);
    return;
  }
  if (!st.announced) {
    std::printf("psxtrelvik: 60 FPS smoothing active (guest timing preserved)\n");
    st.announced = 1;
  }
  uint32_t* old = st.prev.data();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t nw = pixels[i];
    pixels[i] = halve_add(nw, old[i]);
    old[i] = nw;
  }
}

// A changed pixel count only refills the store, so the first picture of a new size goes out
// unblended. The store keeps the unblended picture, which limits each blend to two frames.
int present_frame_blend(uint32_t* pixels, uint32_t n) {
  if (!pixels || n > BLEND_STORE) return 0;
  if (n != s_blend_count) {
    std::memcpy(s_blend_prev, pixels, size_t(n) * 4);
    s_blend_count = n;
    return 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t nw = pixels[i];
    pixels[i] = halve_add(nw, s_blend_prev[i]);
    s_blend_prev[i] = nw;
  }
  return 1;
}

int crop_present_to_netplay_local_viewport(uint32_t* pixels, int32_t* width, int32_t height) {
  // Split-screen netplay never runs in this system, so the picture is never cropped.
  if (!pixels || !width || height <= 0 || *width < 2 || g_netplay_local_viewport != 1 ||
      !psx_netplay_active())
    return 0;
  return 0;
}
