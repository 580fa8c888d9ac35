/*
 * Opens and closes the launcher's window with its OpenGL context, and turns image files or encoded
 * bytes into RGBA pixels, window icons and textures. Opening has a fixed order: SDL starts, the
 * context attributes are set, the size is fitted to the screen, then window, context and first
 * metrics follow. Two file-level settings outlive any one window: whether SDL is shut down at the
 * end, and whom to ask about stopping. Textures take one path: decode, optional colour key,
 * upload, release of the pixels.
 */
#include "launcher/launcher_platform.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_NOIMPL
#include <SDL3/SDL_main.h>
#include <SDL3/SDL_opengl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_boot_timing.h"

// The program's one image decoder; private to this file so that programs carrying their own copy
// still link.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#include <stb_image.h>

namespace {

uint8_t s_quit_sdl = 1;
int (*s_stop_query)(void) = nullptr;

// The usable area: LNG_FORCE_USABLE_BOUNDS ("WxH", both above 0) or the primary display's.
bool usable_bounds(int* w, int* h) {
  const char* force = std::getenv("LNG_FORCE_USABLE_BOUNDS");
  if (force && force[0]) {
    int fw = 0, fh = 0;
    if (std::sscanf(force, "%dx%d", &fw, &fh) == 2 && fw > 0 && fh > 0) {
      *w = fw;
      *h = fh;
      return true;
    }
  }
  const SDL_DisplayID d = SDL_GetPrimaryDisplay();
  if (!d) return false;
  SDL_Rect r;
  if (!SDL_GetDisplayUsableBounds(d, &r)) return false;
  *w = r.w;
  *h = r.h;
  return true;
}

// Shrinks a requested size in place, by one factor for both sides, so that 64 units stay free in
// each direction. A request that already fits, or a screen that cannot be measured, leaves the
// size as it is.
void fit_to_screen(int32_t* width, int32_t* height) {
  if (*width <= 0 || *height <= 0) return;
  int uw = 0, uh = 0;
  if (!usable_bounds(&uw, &uh)) return;
  if (uw <= 0 || uh <= 0 || uw < 65 || uh < 65) return;
  const int aw = uw - 64, ah = uh - 64;
  if (*width <= aw && *height <= ah) return;
  const float sx = float(aw) / float(*width);
  const float sy = float(ah) / float(*height);
  const float s = sx < sy ? sx : sy;
  if (!(s > 0.0f && s < 1.0f)) return;
  int nw = int(float(*width) * s);
  int nh = int(float(*height) * s);
  // The minimum of 820 by 600 applies only where it fits beside the margin: 884 is 820 + 64 and
  // 664 is 600 + 64. For example 1600x900 on a usable 1024x768 scales by 0.6 to 960x540, then the
  // height is raised to 600, so the proportions may change.
  if (uw >= 884 && nw < 820) nw = 820;
  if (uh >= 664 && nh < 600) nh = 600;
  if (nw > aw) nw = aw;
  if (nh > ah) nh = ah;
  if (nw > 0) *width = nw;
  if (nh > 0) *height = nh;
}

// A decoded image of a positive size, else null (and the pixels released).
uint8_t* decoded(stbi_uc* px, int w, int h, int32_t* out_w, int32_t* out_h) {
  if (!px) return nullptr;
  if (w <= 0 || h <= 0) {
    stbi_image_free(px);
    return nullptr;
  }
  if (out_w) *out_w = w;
  if (out_h) *out_h = h;
  return px;
}

void fail_after_init() {
  if (s_quit_sdl) SDL_Quit();
}

LauncherTexture texture_from_file(const char* path, int32_t tolerance) {
  LauncherTexture t{0, 0, 0};
  int32_t w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return t;
  // A negative tolerance means no colour key. The key has to run before the upload, which takes
  // the alpha as it stands.
  if (tolerance >= 0) launcher_image_colorkey(px, w, h, tolerance);
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // OpenGL's default minifying filter expects mipmaps; with only level 0 uploaded, the texture
  // would be incomplete without this.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glBindTexture(GL_TEXTURE_2D, 0);
  launcher_image_free(px);
  t.id = id;
  t.width = w;
  t.height = h;
  return t;
}

}  // namespace

void launcher_platform_set_quit_sdl(uint8_t quit_sdl) {
  s_quit_sdl = quit_sdl;
}

void launcher_platform_set_stop_query(int (*stop_requested)(void)) {
  s_stop_query = stop_requested;
}

bool launcher_platform_stop_requested(void) {
  return s_stop_query && s_stop_query() != 0;
}

bool launcher_platform_open(LauncherPlatform* p, const char* title, int32_t width, int32_t height) {
  if (!p) return false;
  // Clears the handles without releasing them, so a struct whose window is still open must be
  // closed first.
  std::memset(p, 0, sizeof *p);
  launcher_boot_timing_mark("rui:platform_open:begin");
  SDL_SetMainReady();
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  fit_to_screen(&width, &height);
  p->window = SDL_CreateWindow(title ? title : "Launcher", width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    fail_after_init();
    return false;
  }
  p->gl_context = SDL_GL_CreateContext(p->window);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    fail_after_init();
    return false;
  }
  SDL_GL_MakeCurrent(p->window, p->gl_context);
  SDL_GL_SetSwapInterval(1);
  launcher_platform_refresh_metrics(p);
  launcher_boot_timing_mark("rui:platform_open:window+gl_ready");
  return true;
}

// Takes a snapshot: a later resize or a move to another display shows only after another call.
void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (!p || !p->window) return;
  SDL_GetWindowSize(p->window, &p->width, &p->height);
  SDL_GetWindowSizeInPixels(p->window, &p->pixel_width, &p->pixel_height);
  const float s = SDL_GetDisplayContentScale(SDL_GetDisplayForWindow(p->window));
  p->display_scale = s > 0.0f ? s : 1.0f;
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
  if (!p || !p->window || !path || !path[0]) return;
  int32_t w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return;
  // The surface borrows px instead of copying it, so the pixels are freed only after it is
  // destroyed. SDL keeps its own copy of the icon.
  SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, px, w * 4);
  if (s) {
    SDL_SetWindowIcon(p->window, s);
    SDL_DestroySurface(s);
  }
  launcher_image_free(px);
}

void launcher_platform_present(LauncherPlatform* p) {
  if (!p || !p->window) return;
  SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
  if (!p) return;
  // The context goes before its window, and the nulled handles make a second call skip both.
  // SDL_Quit below does not depend on them.
  if (p->gl_context) {
    SDL_GL_DestroyContext(p->gl_context);
    p->gl_context = nullptr;
  }
  if (p->window) {
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
  }
  if (s_quit_sdl) SDL_Quit();
}

uint8_t* launcher_image_load_rgba(const char* path, int32_t* out_w, int32_t* out_h) {
  if (!path || !path[0]) return nullptr;
  int w = 0, h = 0, ch = 0;
  // The 4 makes stb_image convert the source to RGBA; ch receives the file's own channel count and
  // is not used.
  stbi_uc* px = stbi_load(path, &w, &h, &ch, 4);
  return decoded(px, w, h, out_w, out_h);
}

uint8_t* launcher_image_decode_rgba(const uint8_t* bytes, size_t n, int32_t* out_w, int32_t* out_h) {
  // stb_image takes the length as an int, so a larger buffer is refused rather than cut by the
  // cast.
  if (!bytes || n == 0 || n > size_t(INT_MAX)) return nullptr;
  int w = 0, h = 0, ch = 0;
  stbi_uc* px = stbi_load_from_memory(bytes, int(n), &w, &h, &ch, 4);
  return decoded(px, w, h, out_w, out_h);
}

void launcher_image_free(uint8_t* pixels) {
  if (pixels) stbi_image_free(pixels);
}

// Writes alpha only, so colours survive and pixels outside the tolerance keep their alpha. With a
// key of 255,0,255 and tolerance 8, 250,6,255 turns transparent, while 240,0,255 is 15 off in red
// and stays.
void launcher_image_colorkey(uint8_t* rgba, int32_t w, int32_t h, int32_t tolerance) {
  if (!rgba || w <= 0 || h <= 0) return;
  if (tolerance < 0) tolerance = 0;
  const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
  const size_t n = size_t(w) * size_t(h);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* px = rgba + i * 4;
    if (std::abs(px[0] - kr) <= tolerance && std::abs(px[1] - kg) <= tolerance &&
        std::abs(px[2] - kb) <= tolerance)
      px[3] = 0;
  }
}

LauncherTexture launcher_texture_load(const char* path) {
  return texture_from_file(path, -1);
}

LauncherTexture launcher_texture_load_colorkey(const char* path, int32_t tolerance) {
  // Raised to 0, since texture_from_file reads a negative tolerance as no key at all.
  return texture_from_file(path, tolerance < 0 ? 0 : tolerance);
}

// Zeroing the id makes a second call delete nothing; width and height keep their old values.
void launcher_texture_free(LauncherTexture* t) {
  if (!t) return;
  if (t->id != 0) {
    GLuint id = t->id;
    glDeleteTextures(1, &id);
  }
  t->id = 0;
}
