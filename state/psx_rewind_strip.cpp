// The rewind strip: opening and closing it, choosing a snapshot with edges and a held-key
// repeat (first step at once, the next after 280 ms, then every 70 ms), its slide in and out
// over 180 ms, and its 640 x 176 picture, redrawn only when something it shows changed.
#include <stdio.h>
#include <stdlib.h>

#include "host/netplay_hooks.h"
#include "state/overlay_panel.h"
#include "state/psx_rewind.h"
#include "state/psx_rewind_state.h"

using namespace psx_rewind_detail;

namespace {

constexpr int kRewindAction = 5;  // the rewind hotkey
constexpr uint32_t kGold = 0xFFFFD24Du, kCounterInk = 0xFFE8E8E8u, kEmptyInk = 0xFF888888u;
constexpr uint32_t kOtherFrame = 0xFF3A3A3Au, kFooterInk = 0xFFE2E5EBu, kMenuInk = 0xFFAAAAAAu;
constexpr int kFooterRow = 159;
// Left edges sit 106 pixels apart and the selected picture, 120 wide, starts at 260, so it is
// centred in the 640. Later ones shift by 24 because the selected one is 24 wider than the rest:
// the next starts at 390, leaving the same gap of 10 as on the left.
constexpr int kPitch = 106, kCentre = 260, kAfterSelected = 24;

void open_strip() {
  Strip& st = strip();
  Run& r = run();
  st.open = 1;
  st.anim_dir = 1;
  // Zero means not started: no clock is passed in here, so the next psx_rewind_present_tick stamps
  // the start with its own time.
  st.anim_start = 0;
  // Whatever is held as the strip opens (the hotkey among it) is not an edge.
  st.prev_left = st.prev_right = st.prev_accept = st.prev_cancel = 1;
  st.repeat_dir = 0;
  if (r.count) {
    r.selected = r.count - 1;
    toast("Rewind", 1200);
  } else {
    toast("Rewind (no snaps yet)", 1200);
  }
  mark_stale();
}

// Only leaves a request: the load itself waits for psx_rewind_poll, which runs where the guest can
// be replaced. The tick is copied, not the index. Callers must have checked that the list is not
// empty, since the selected entry is read.
void request_load() {
  Run& r = run();
  strip().load_pending = 1;
  strip().load_tick = r.ticks[r.selected];
  close_strip();
}

void step(int by) {
  Run& r = run();
  if (!r.count) return;
  // Signed 64-bit, so a step left from entry 0 becomes -1 and is clamped instead of wrapping. At
  // either end nothing changes, and the picture is not drawn again.
  int64_t to = int64_t(r.selected) + by;
  if (to < 0) to = 0;
  if (to > int64_t(r.count) - 1) to = int64_t(r.count) - 1;
  if (uint32_t(to) != r.selected) {
    r.selected = uint32_t(to);
    mark_stale();
  }
}

void draw_thumb(const OverlayPanel& p, const uint32_t* src, int x, int y, int w, int h,
                bool selected) {
  if (selected) {
    for (int k = 1; k <= 3; ++k)
      overlay_panel_stroke_rect(p, x - k, y - k, w + 2 * k, h + 2 * k, kGold);
  } else {
    overlay_panel_stroke_rect(p, x - 1, y - 1, w + 2, h + 2, kOtherFrame);
  }
  // Nearest-pixel scaling: in the 96 x 72 size, column 95 reads source column 126 and row 71
  // source row 94. Columns outside the strip are skipped, but rows are not checked, so the caller
  // must pass a y and h that fit its 176 rows.
  for (int yy = 0; yy < h; ++yy) {
    const uint32_t* row = src + size_t(yy * REWIND_THUMB_H / h) * REWIND_THUMB_W;
    for (int xx = 0; xx < w; ++xx) {
      const int col = x + xx;
      if (col < 0 || col >= REWIND_STRIP_W) continue;
      p.pixels[size_t(y + yy) * REWIND_STRIP_W + size_t(col)] = row[xx * REWIND_THUMB_W / w];
    }
  }
}

void redraw() {
  Strip& st = strip();
  const Run& r = run();
  const size_t n = size_t(REWIND_STRIP_W) * REWIND_STRIP_H;
  for (size_t i = 0; i < n; ++i) st.image[i] = OVERLAY_STRIP_BG;
  const OverlayPanel p{st.image, REWIND_STRIP_H, OVERLAY_STRIP_GLYPH_ROW, OVERLAY_STRIP_BG};
  overlay_panel_text(p, 12, 8, "REWIND", kGold, 1);
  char text[96];
  if (r.count) {
    snprintf(text, sizeof text, "%d / %u   F%u", int(r.selected) + 1, r.count, r.ticks[r.selected]);
    overlay_panel_text(p, 120, 8, text, kCounterInk, 1);
  } else {
    overlay_panel_text(p, 120, 8, "NO SNAPSHOTS YET", kEmptyInk, 1);
  }
  for (uint32_t i = 0; i < r.count; ++i) {
    const bool sel = i == r.selected;
    const int w = sel ? 120 : 96, h = sel ? 90 : 72, y = sel ? 20 : 28;
    // The casts keep the difference signed for entries left of the selection. With entry 5
    // selected, entry 3 lands at 48, entry 7 at 496, entry 8 at 602 and is cut at the edge, and
    // entry 9 at 708 is skipped.
    const int x =
        (int(i) - int(r.selected)) * kPitch + kCentre + (i > r.selected ? kAfterSelected : 0);
    if (x >= REWIND_STRIP_W || x + w - 1 < 0) continue;
    draw_thumb(p, r.thumbs + size_t(i) * kThumbWords + 1, x, y, w, h, sel);
  }
  overlay_panel_button_glyph(p, 12, 'd');
  overlay_panel_text(p, 36, kFooterRow, "SEEK", kFooterInk, 1);
  overlay_panel_button_glyph(p, 116, 'x');
  overlay_panel_text(p, 140, kFooterRow, "LOAD", kFooterInk, 1);
  overlay_panel_button_glyph(p, 216, 'o');
  overlay_panel_text(p, 240, kFooterRow, "CLOSE", kFooterInk, 1);
  char key[64];
  const char* label = key_label(kRewindAction, key, sizeof key);
  snprintf(text, sizeof text, "%s MENU", label && *label ? label : "F8");
  overlay_panel_text(p, 512, kFooterRow, text, kMenuInk, 1);
  st.current = 1;
}

}  // namespace

int psx_rewind_is_open(void) {
  return strip().open;
}

int psx_rewind_needs_present(void) {
  const Strip& st = strip();
  return st.open || st.anim_dir != 0 || st.slide > 0.01f ? 1 : 0;
}

int psx_rewind_toggle(void) {
  if (!active()) {
    toast("Rewind is off \xE2\x80\x94 enable it in Settings", 1800);
    return 0;
  }
  if (psx_netplay_active()) {
    toast("Rewind off during netplay", 1500);
    return 0;
  }
  if (strip().open)
    close_strip();
  else
    open_strip();
  return 1;
}

int psx_rewind_cancel(void) {
  if (!strip().open) return 0;
  close_strip();
  return 1;
}

int psx_rewind_accept(void) {
  if (!strip().open || run().count == 0) return 0;
  request_load();
  return 1;
}

void psx_rewind_move(int by) {
  if (!strip().open || by == 0) return;
  step(by);
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint64_t now_ms) {
  Strip& st = strip();
  if (!st.open) return;
  left = left ? 1 : 0, right = right ? 1 : 0, accept = accept ? 1 : 0, cancel = cancel ? 1 : 0;
  const bool cancel_edge = cancel && !st.prev_cancel, accept_edge = accept && !st.prev_accept;
  const bool left_edge = left && !st.prev_left, right_edge = right && !st.prev_right;
  // Stored before any of the returns below, so a press that was acted on is not seen as a new edge
  // in the next pass.
  st.prev_left = left, st.prev_right = right, st.prev_accept = accept, st.prev_cancel = cancel;
  // Cancel comes first: pressed together with accept it wins, and nothing is loaded.
  if (cancel_edge) {
    close_strip();
    return;
  }
  if (accept_edge && run().count) {
    request_load();
    return;
  }
  if (left_edge || right_edge) {
    // Left is looked at first, so pressing both at once steps and repeats leftwards.
    st.repeat_dir = left_edge ? -1 : 1;
    step(st.repeat_dir);
    st.next_repeat = now_ms + REWIND_REPEAT_FIRST_MS;
    return;
  }
  // A held key repeats only in the direction of the last edge. One held since the strip opened
  // finds repeat_dir 0 and does nothing until released and pressed again. A press at 1000 ms steps
  // then, at 1280 and at 1350, given passes at those times.
  const int held = left ? -1 : right ? 1 : 0;
  if (held == 0) {
    st.repeat_dir = 0;
  } else if (held == st.repeat_dir && now_ms >= st.next_repeat) {
    step(held);
    st.next_repeat = now_ms + REWIND_REPEAT_NEXT_MS;
  }
}

void psx_rewind_present_tick(uint64_t now_ms) {
  Strip& st = strip();
  if (st.anim_dir == 0) return;
  if (st.anim_start == 0) st.anim_start = now_ms ? now_ms : 1;
  double t = now_ms > st.anim_start ? double(now_ms - st.anim_start) / REWIND_SLIDE_MS : 0.0;
  if (t > 1.0) t = 1.0;
  // Ease-out, fast first: 90 ms in, t is 0.5 and in is 0.75, which gives 0.75 when opening and
  // 0.25 when closing.
  const double in = 1.0 - (1.0 - t) * (1.0 - t);
  st.slide = float(st.anim_dir > 0 ? in : 1.0 - in);
  if (st.anim_dir > 0 && st.slide >= 0.999f) {
    st.slide = 1.0f;
    st.anim_dir = 0;
  } else if (st.anim_dir < 0 && st.slide <= 0.001f) {
    st.slide = 0.0f;
    st.anim_dir = 0;
  }
}

float psx_rewind_slide(void) {
  return strip().slide;
}

int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  Strip& st = strip();
  // Allocated the first time the strip shows. If that fails the strip is reported as hidden, and
  // the next call tries again.
  if (st.slide > 0.01f && !st.image)
    st.image = static_cast<uint32_t*>(malloc(size_t(REWIND_STRIP_W) * REWIND_STRIP_H * 4));
  if (st.slide <= 0.01f || !st.image) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  if (!st.current) redraw();
  if (pixels) *pixels = st.image;
  if (width) *width = REWIND_STRIP_W;
  if (height) *height = REWIND_STRIP_H;
  return 1;
}
