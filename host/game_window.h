// The game window: SDL's window, the renderer context (the OpenGL presenter or SDL's 2D
// renderer with a streaming texture), the software staging buffer, and their teardown.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct LaunchState;

extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern uint32_t* sdl_pixel_buf;  // software staging pixels, 0xAARRGGBB
extern int32_t g_logical_w;      // logical width of the SDL renderer's presentation
extern int32_t g_gl_active;      // the OpenGL presenter has a context
extern int32_t g_vk_active;      // never set: this build has no Vulkan presenter
// The netplay presentation arrangement; never set outside a netplay session.
extern int32_t s_netplay_gl_present;
extern int32_t s_netplay_sim_native_scale;
extern int32_t s_netplay_sw_gpu_locked;
// Configuration the window reads: the interpolation blend mode, the bezel artwork (a mod may
// set it; empty for none).
extern int32_t g_frame_interpolation_blend;
// The widescreen projection is held back until the game starts (display aspect not 4:3).
extern int32_t g_ws_engaged;
#include <string>
extern std::string g_bezel_path;

// The software surfaces are 576 rows (at the scale) and at least 640 columns; a wider frame
// (a native-wide picture) makes them grow, so nothing is ever written past them.
inline constexpr int32_t SW_SURFACE_MIN_W = 640;
inline constexpr int32_t SW_SURFACE_H = 576;
int32_t sw_surface_w(void);      // columns at scale 1 of the current staging buffer and texture
int32_t sw_surface_scale(void);  // scale the surfaces were made for
// The staging scale t: 1 under a netplay lock, else the internal scale.
int32_t game_window_staging_scale(void);
// Makes sure the staging buffer (and the texture, when an SDL renderer exists) hold a frame
// of w x h pixels; grows them when needed. False after a message when they cannot.
bool sw_surfaces_fit(int32_t w, int32_t h);
// The widest frame at scale 1 the current display aspect can ask for.
int32_t sw_surface_widest(void);

// The width a window opens at when none is given: the first size the launcher's Settings page
// offers, which it shows until another is chosen.
inline constexpr int32_t GAME_WINDOW_DEFAULT_WIDTH = 960;

// Window size for the configured width (0: not given) and the display's usable bounds (0 when
// unknown), never larger than those bounds.
struct GameWindowSize {
  int32_t w, h;
};
GameWindowSize game_window_size(int32_t win_w, int32_t usable_w, int32_t usable_h, int32_t num,
                                int32_t den);

// The window, renderer and present path of a windowed run (SDL hints, SDL_Init, window,
// icon, cadence probe, OpenGL context or software renderer, staging buffer, cadence line).
// False after the failure's message (main returns 1).
bool game_window_open(const LaunchState& ls, bool netplay_requested);
// The software renderer and texture (created when missing), as a lazy present needs them:
// 0 ready, -1 after a message.
int ensure_sw_sdl_present(void);
// End of a normal run: the OpenGL presenter, the texture, the renderer and the window, then SDL.
void game_window_teardown(void);
