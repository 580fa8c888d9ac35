// The launcher's desktop window: SDL's video, gamepad and sensor parts, one resizable window with
// an OpenGL 3.3 core context fitted to the screen, its metrics, icon and frames; and the image
// loader the launcher's pictures and the program's icons use, as RGBA pixels or OpenGL textures.
// Main thread only; texture calls need the launcher's context current.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SDL_Window;
typedef struct SDL_GLContextState* SDL_GLContext;

struct LauncherPlatform {
  SDL_Window* window;
  SDL_GLContext gl_context;
  int32_t width, height;              // screen coordinates
  int32_t pixel_width, pixel_height;  // drawable pixels
  float display_scale;                // 1.0 when the display reports none
  uint8_t quit_requested;             // set by the screens on a quit or close request
};

struct LauncherTexture {
  uint32_t id;  // 0 = none
  int32_t width, height;
};

// 1 (the default): closing the window, or failing to open it, shuts SDL down.
void launcher_platform_set_quit_sdl(uint8_t quit_sdl);
// The host's stop question (null: none); launcher_platform_stop_requested asks it.
void launcher_platform_set_stop_query(int (*stop_requested)(void));
bool launcher_platform_stop_requested(void);
bool launcher_platform_open(LauncherPlatform* p, const char* title, int32_t width, int32_t height);
void launcher_platform_refresh_metrics(LauncherPlatform* p);
void launcher_platform_set_icon(LauncherPlatform* p, const char* path);
void launcher_platform_present(LauncherPlatform* p);
void launcher_platform_close(LauncherPlatform* p);

// 8-bit RGBA rows, top row first; null when the file is missing or cannot be decoded. Free with
// launcher_image_free.
uint8_t* launcher_image_load_rgba(const char* path, int32_t* out_w, int32_t* out_h);
// The same from an encoded image in memory.
uint8_t* launcher_image_decode_rgba(const uint8_t* bytes, size_t n, int32_t* out_w, int32_t* out_h);
void launcher_image_free(uint8_t* pixels);

LauncherTexture launcher_texture_load(const char* path);
// Pixels whose RGB lie within `tolerance` of the top-left pixel's on every channel become
// transparent.
LauncherTexture launcher_texture_load_colorkey(const char* path, int32_t tolerance);
void launcher_texture_free(LauncherTexture* t);

// The colour-key pass on RGBA pixels, as the texture loader runs it.
void launcher_image_colorkey(uint8_t* rgba, int32_t w, int32_t h, int32_t tolerance);
