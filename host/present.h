// Presentation: the guest's displayed picture into one host frame per presented VBlank,
// through the OpenGL presenter or, for the software renderer, a CPU staging buffer drawn with
// SDL's 2D renderer; the 24-bit (movie) staging with its black cut-over, the 60 FPS smoothing
// blend, the two-frame blend, the present ring and the software path's screenshots.
#pragma once

#include <stdint.h>

#include <vector>

#include "host/present_ring.h"

struct GpuDisplayInfo;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Rect;

// Per-run present state (cleared before a boot and by a state load).
extern uint8_t s_disabled_frame_presented;
extern uint8_t s_force_present_after_load;
extern uint8_t s_sw_hold_valid;
extern int32_t g_present_slow_count;
extern int32_t s_d24_cutover_blank;
extern uint8_t s_d24_saw_gap;
extern int32_t s_d24_prev_mdec;

struct Smooth60State {
  std::vector<uint32_t> prev;
  uint64_t hash = 0;
  uint32_t width = 0, height = 0;
  uint8_t valid = 0, repeat_seen = 0, announced = 0;
};
extern Smooth60State g_smooth_60_state;


// Presents the current guest picture (the VBlank work calls it for every presented frame).
void present_display_frame(void);
// One held frame while the save-state menu or rewind holds the guest.
void rewind_pause_present(void);
// Presents the last frame again (OpenGL: the presenter's held frame with interpolation
// suspended; software: the held texture) with the on-screen display over it.
void present_hold_last_frame(void);
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, int active);
void depth24_cutover_tick(int32_t depth24);
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, uint32_t width);
int crop_present_to_netplay_local_viewport(uint32_t* pixels, int32_t* width, int32_t height);
void psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src,
                         const SDL_Rect* dst);
// The two-frame blend (PSX_FRAME_BLEND) over n pixels; -> 1 when it blended.
int present_frame_blend(uint32_t* pixels, uint32_t n);

// The software path's destination rectangle in the renderer's logical presentation: 640 x t
// wide when pillarboxed, else the logical width; a picture shorter than 240 lines keeps its
// proportion to a 240-line frame unless it fills the height.
struct PresentRect {
  int32_t x, y, w, h;
};
PresentRect present_sw_destination(int32_t src_h, int pillarbox, int fill_height, int32_t t,
                                   int32_t logical_w);
// The per-run present state cleared before a boot.
void present_reset_for_boot(void);
// The game's displayed picture at its own size, as RGB rows top first (what a run without a
// window can save): true with the rows, or false with why there is no picture (`why` names it
// for a message).
bool present_guest_picture_rgb(std::vector<uint8_t>* rgb, int32_t* width, int32_t* height,
                               const char** why);
