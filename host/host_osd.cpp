/*
 * Keeps a toast, a status line and a volume bar as plain state, and turns them into 32-bit pixels
 * only when someone asks for an image. The toast and the status line share one text image, with
 * the toast going first; the bar has its own. Expiry is checked lazily inside the query calls, so
 * nothing here needs a timer. When an element goes away a flag asks for one more frame to erase
 * it, and the flag is dropped after a frame drawn with nothing active. The SDL path uploads the
 * same images as textures, then adds the rewind strip and the save-state menu on top.
 */
#include "host/host_osd.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "state/psx_rewind.h"
#include "state/savestate_menu.h"

namespace {

constexpr uint32_t OSD_BG = 0xFF202020u;
constexpr uint32_t OSD_FG = 0xFFFFFFFFu;
constexpr uint32_t OSD_FRAME = 0xFFE0E0E0u;
constexpr int32_t TEXT_H = 24;
constexpr int32_t BAR_W = 32, BAR_H = 240;

struct Toast {
  char text[64];
  uint32_t expiry;
  bool active;
};
struct Status {
  char text[64];
  bool active;
  bool in_image;  // the shared text image holds the status line
};
struct Bar {
  int32_t level;
  uint32_t expiry;
  bool active;
  bool image_current;
};

Toast s_toast{};
Status s_status{};
Bar s_bar{100, 0, false, false};
// Kept apart from s_bar.level: host_volume_set changes this without showing the bar, and
// host_osd_show_volume changes the bar without touching this.
int32_t s_volume = 100;
// One more frame is owed to erase something that has gone. Showing a new text drops it, because
// that text brings frames of its own and raises the flag again when it ends.
bool s_needs_clear = false;
bool s_text_dirty = false;  // the image must be redrawn from the toast
std::vector<uint32_t> s_text_px;
int32_t s_text_w = 0;
bool s_text_valid = false;
uint32_t s_bar_px[BAR_W * BAR_H];

// One streaming texture per overlay, remade when the size or the renderer changes.
struct OverlayTexture {
  SDL_Texture* tex = nullptr;
  SDL_Renderer* owner = nullptr;
  int32_t w = 0, h = 0;
};
OverlayTexture s_tex_text, s_tex_bar, s_tex_rewind, s_tex_menu;

uint32_t now_ms(void) {
  return uint32_t(SDL_GetTicks());
}
// The signed difference keeps the test right when the 32-bit millisecond count wraps: with expiry
// 0x00000010 and now 0xFFFFFFF0 the difference is -32, so the element still has 32 ms to live.
bool unexpired(uint32_t expiry) {
  return int32_t(now_ms() - expiry) < 0;
}

// Cut to 63 bytes, never inside a UTF-8 sequence: a character that does not fit is left out
// whole.
void copy_text(char (&dst)[64], const char* src) {
  size_t n = std::strlen(src);
  if (n > 63) {
    // The byte tested is the first one left out. With a three-byte character at bytes 62 to 64,
    // byte 63 is a continuation, so n steps back to 62 and the terminator lands on the lead byte.
    n = 63;
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void expire(void) {
  if (s_toast.active && !unexpired(s_toast.expiry)) {
    s_toast.active = false;
    s_toast.text[0] = '\0';
    // The shared image still holds the toast, so it is marked stale and a waiting status line gets
    // drawn afresh.
    s_text_valid = false;
    s_needs_clear = true;
  }
}

bool expire_bar(void) {
  if (s_bar.active && !unexpired(s_bar.expiry)) {
    s_bar.active = false;
    s_bar.image_current = false;
    s_needs_clear = true;
    return true;
  }
  return false;
}

// The next character of UTF-8 text as a code point; a malformed or cut sequence is one
// character of its own (0xFFFD), so it shows as one "?" however many bytes it has.
uint32_t next_code_point(const unsigned char*& p) {
  const unsigned char c = *p++;
  if (c < 0x80) return c;
  if (c < 0xC2 || c > 0xF4) return 0xFFFD;  // a stray continuation byte or no lead byte at all
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  // Keeps the lead byte's payload: five bits with one byte to follow, four with two, three with
  // three. For E2 80 A6 this starts at 2, then grows to 0x80 and 0x2026, the ellipsis.
  uint32_t cp = c & (0x3Fu >> more);
  const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
  const int need = more;
  for (; more > 0; --more) {
    // The offending byte is not consumed, so it starts the next character. The terminating zero
    // fails this test too, which stops a cut sequence from reading past the end of the text.
    if ((*p & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (*p++ & 0x3Fu);
  }
  // Rejects overlong forms (E0 80 80 would decode to 0, below the 0x800 a three-byte form needs),
  // surrogates and values beyond Unicode.
  if (cp < least[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// The typographic characters drawn in their ASCII forms: spaces, dashes, quotes, the ellipsis.
struct AsciiForm {
  uint32_t cp;
  const char* text;
};
const AsciiForm kAsciiForms[] = {
    {0x00A0, " "},  {0x2002, " "},  {0x2003, " "},  {0x2007, " "},  {0x2009, " "},
    {0x202F, " "},  {0x00AD, "-"},  {0x2010, "-"},  {0x2011, "-"},  {0x2012, "-"},
    {0x2013, "-"},  {0x2014, "-"},  {0x2015, "-"},  {0x2212, "-"},  {0x2018, "'"},
    {0x2019, "'"},  {0x201A, "'"},  {0x201B, "'"},  {0x2032, "'"},  {0x201C, "\""},
    {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""}, {0x2033, "\""}, {0x2026, "..."},
};

// What the 8x8 font draws for a code point: itself when the font has it, an ASCII form, else "?".
const char* ascii_form(uint32_t cp, char (&one)[2]) {
  for (const AsciiForm& f : kAsciiForms)
    if (f.cp == cp) return f.text;
  one[0] = cp >= 0x20 && cp <= 0x7E ? char(cp) : '?';
  one[1] = '\0';
  return one;
}

// The text's glyphs, one per character (not per byte), at most 64.
std::string glyphs_of(const char* text) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // The ellipsis adds three glyphs at once, so a string of 63 can grow to 66 before the resize
  // below cuts it.
  while (*p && out.size() < 64) {
    char one[2];
    out += ascii_form(next_code_point(p), one);
  }
  if (out.size() > 64) out.resize(64);
  return out;
}

void rasterise_text(const char* text) {
  const std::string g = glyphs_of(text);
  const int32_t n = int32_t(g.size());
  // Each 8x8 glyph is doubled to 16x16 with a margin of 4 pixels on every side, so "F7" gives 2 *
  // 16 + 8 = 40 pixels by 24.
  s_text_w = 16 * n + 8;
  s_text_px.assign(size_t(s_text_w) * TEXT_H, OSD_BG);
  for (int32_t j = 0; j < n; ++j) {
    const unsigned char c = static_cast<unsigned char>(g[size_t(j)]);
    // ascii_form yields only characters from 0x20 to 0x7E, which keeps this index between 0 and
    // 94.
    const uint8_t* glyph = FONT8X8[c - 0x20];
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t b = 0; b < 8; ++b) {
        // Bit 0 is the leftmost pixel of a glyph row.
        if (!(glyph[r] >> b & 1)) continue;
        const int32_t x = 16 * j + 4 + 2 * b, y = 4 + 2 * r;
        for (int32_t dy = 0; dy < 2; ++dy)
          for (int32_t dx = 0; dx < 2; ++dx)
            if (x + dx < s_text_w) s_text_px[size_t(y + dy) * s_text_w + x + dx] = OSD_FG;
      }
    }
  }
  s_text_valid = true;
}

// The shared text image for what is shown now (toast first); false when nothing is.
bool refresh_text_image(void) {
  expire();
  if (s_toast.active) {
    // Redraws only when the text changed or the image holds something else; otherwise repeated
    // frames reuse the pixels.
    if (s_text_dirty || !s_text_valid || s_status.in_image) {
      rasterise_text(s_toast.text);
      s_text_dirty = false;
      s_status.in_image = false;
    }
    return true;
  }
  if (s_status.active) {
    if (!s_status.in_image || !s_text_valid) {
      rasterise_text(s_status.text);
      s_status.in_image = true;
    }
    return true;
  }
  return false;
}

void rasterise_bar(void) {
  for (int32_t y = 0; y < BAR_H; ++y)
    for (int32_t x = 0; x < BAR_W; ++x) {
      const bool frame = y < 4 || y >= BAR_H - 4 || x < 4 || x >= BAR_W - 4;
      s_bar_px[y * BAR_W + x] = frame ? OSD_FRAME : OSD_BG;
    }
  const int32_t level = std::min(s_bar.level, 100);
  // The frame leaves 232 rows inside, and adding 50 rounds to the nearest: level 50 gives 116
  // rows, filled upwards from row 235 to row 120.
  const int32_t h = level <= 0 ? 0 : (level * 232 + 50) / 100;
  for (int32_t y = 236 - h; y < 236; ++y)
    for (int32_t x = 4; x < 28; ++x) s_bar_px[y * BAR_W + x] = OSD_FG;
  s_bar.image_current = true;
}

void blit(SDL_Renderer* r, OverlayTexture* t, const uint32_t* px, int32_t w, int32_t h, float x,
          float y, float dw, float dh) {
  if (!px || w <= 0 || h <= 0) return;
  // A texture can only be drawn by the renderer that made it, so a new renderer needs a new one,
  // just as a new size does. After a failed creation tex is null and the next call tries again.
  if (!t->tex || t->owner != r || t->w != w || t->h != h) {
    if (t->tex) SDL_DestroyTexture(t->tex);
    t->tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    t->owner = r;
    t->w = w, t->h = h;
    if (!t->tex) return;
    SDL_SetTextureBlendMode(t->tex, SDL_BLENDMODE_BLEND);
  }
  void* dst = nullptr;
  int pitch = 0;
  if (!SDL_LockTexture(t->tex, nullptr, &dst, &pitch)) return;
  // Copied row by row because the texture's pitch may be wider than the image's w * 4 bytes.
  for (int32_t row = 0; row < h; ++row)
    std::memcpy(static_cast<uint8_t*>(dst) + size_t(row) * pitch, px + size_t(row) * w,
                size_t(w) * 4);
  SDL_UnlockTexture(t->tex);
  const SDL_FRect d{x, y, dw > 0 ? dw : float(w), dh > 0 ? dh : float(h)};
  SDL_RenderTexture(r, t->tex, nullptr, &d);
}

void target_size(SDL_Renderer* r, int32_t* W, int32_t* H) {
  int w = 0, h = 0;
  SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
  // With a logical presentation SDL takes drawing coordinates in logical units, so that size is
  // the one to lay out against; otherwise the output's pixel size is used.
  if (!SDL_GetRenderLogicalPresentation(r, &w, &h, &mode) ||
      mode == SDL_LOGICAL_PRESENTATION_DISABLED || w <= 0 || h <= 0) {
    w = h = 0;
    SDL_GetCurrentRenderOutputSize(r, &w, &h);
  }
  *W = w > 0 ? w : 640;
  *H = h > 0 ? h : 480;
}

}  // namespace

// A new toast replaces the current one at once, as there is no queue; null or empty text leaves
// the current one alone.
void host_osd_push(const char* text, int32_t duration_ms) {
  if (!text || !text[0]) return;
  copy_text(s_toast.text, text);
  s_toast.expiry = now_ms() + uint32_t(duration_ms > 0 ? duration_ms : 2000);
  s_toast.active = true;
  s_text_dirty = true;
  s_needs_clear = false;
}

void host_osd_set_status(const char* text) {
  if (!text || !text[0]) {
    if (s_status.active) s_needs_clear = true;
    s_status.active = false;
    s_status.in_image = false;
    s_status.text[0] = '\0';
    return;
  }
  copy_text(s_status.text, text);
  s_status.active = true;
  s_status.in_image = false;
  s_needs_clear = false;
}

void host_osd_show_volume(int32_t percent, int32_t duration_ms) {
  s_bar.level = std::clamp(percent, 0, 100);
  s_bar.expiry = now_ms() + uint32_t(duration_ms > 0 ? duration_ms : 2000);
  s_bar.active = true;
  s_bar.image_current = false;
}

int32_t host_volume_get(void) {
  return s_volume;
}
void host_volume_set(int32_t percent) {
  s_volume = std::clamp(percent, 0, 100);
}

int32_t host_volume_adjust(int32_t delta) {
  s_volume = std::clamp(s_volume + delta, 0, 100);
  host_osd_show_volume(s_volume, 2000);
  return s_volume;
}

int host_osd_needs_present(void) {
  if (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) return 1;
  expire();
  if (s_toast.active) return 1;
  if (s_status.active) return 1;
  if (!s_bar.active) return s_needs_clear ? 1 : 0;
  // Still answers 1 when the bar ends in this very call, since that frame is the one that erases
  // it.
  expire_bar();
  return 1;
}

int host_osd_image(const uint32_t** pixels, int* width, int* height) {
  const bool shown = refresh_text_image();
  if (pixels) *pixels = shown ? s_text_px.data() : nullptr;
  if (width) *width = shown ? s_text_w : 0;
  if (height) *height = shown ? TEXT_H : 0;
  return shown ? 1 : 0;
}

int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
  expire_bar();
  const bool shown = s_bar.active;
  if (shown && !s_bar.image_current) rasterise_bar();
  if (pixels) *pixels = shown ? s_bar_px : nullptr;
  if (width) *width = shown ? BAR_W : 0;
  if (height) *height = shown ? BAR_H : 0;
  return shown ? 1 : 0;
}

void host_osd_present_done(void) {
  if (!s_toast.active && !s_status.active && !s_bar.active) s_needs_clear = false;
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
  if (!renderer) return;
  int32_t W, H;
  target_size(renderer, &W, &H);
  // Whole-number scale from the height: 1080 lines give 2 and 2160 give 4, while anything below
  // 960 stays at 1.
  const int32_t s = std::clamp(H / 480, 1, 8);
  const int32_t m = 8 * s;
  const uint32_t* px = nullptr;
  int32_t w = 0, h = 0;
  if (host_osd_image(&px, &w, &h))
    blit(renderer, &s_tex_text, px, w, h, float(m), float(m), float(s * w), float(s * h));
  if (host_osd_volume_image(&px, &w, &h)) {
    // Right edge and vertical centre when the bar fits, else the margin. At 1920x1080 the scale is
    // 2, so x = 1920 - 16 - 64 = 1840 and y = (1080 - 480) / 2 = 300.
    const int32_t x = m + 32 * s < W ? W - m - 32 * s : m;
    const int32_t y = 240 * s < H ? (H - 240 * s) / 2 : m;
    blit(renderer, &s_tex_bar, px, w, h, float(x), float(y), float(32 * s), float(240 * s));
  }
  if (!s_toast.active && !s_status.active && !s_bar.active) s_needs_clear = false;
  if (psx_rewind_overlay_image(&px, &w, &h)) {
    target_size(renderer, &W, &H);
    // Scales the strip as if the picture were 480 lines high: 100 rows become 225 at 1080. If the
    // result would be under 8 rows, the image's own height is used.
    const int32_t t = H * h >= 3840 ? H * h / 480 : h;
    const float slide = psx_rewind_slide();
    // Slide 0 puts the strip just below the target, slide 1 brings it fully into view at the
    // bottom.
    const int32_t y = H - int32_t(float(t) * slide + 0.5f);
    blit(renderer, &s_tex_rewind, px, w, h, 0.0f, float(y), float(W), float(t));
  }
  if (psx_savestate_menu_overlay_image(&px, &w, &h))
    blit(renderer, &s_tex_menu, px, w, h, 0.0f, 0.0f, float(W), float(H));
}

void host_osd_reset(void) {
  s_toast = Toast{};
  s_status = Status{};
  s_bar = Bar{100, 0, false, false};
  s_volume = 100;
  s_needs_clear = false;
  s_text_dirty = false;
  s_text_valid = false;
}
