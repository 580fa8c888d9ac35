/*
 * Plays a command script from the environment against the running launcher. Init copies the text
 * into a fixed buffer and cuts it into commands; after that, each step counts down a pending wait,
 * runs one command, or closes the launcher when none is left. Commands change the model, resize
 * the window, push SDL events as a user would cause them, or save the framebuffer. Progress sits
 * in file-level state, so one script runs at a time.
 */
#include "launcher/launcher_debug.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

// The screenshots' PNG writer, private to this file.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

constexpr int kMaxCommands = 64;

// Must outlive the run, since g_cmds points into it; script text past 2047 characters is cut off.
char g_script[2048];
const char* g_cmds[kMaxCommands];
int g_cmd_count = 0;
int g_cmd_index = 0;
// Steps still to skip: wait:3 makes the next three steps return early, and the fourth runs the
// next command.
int g_wait_frames = 0;
bool g_active = false;

// On a match, rest points into cmd itself, so "wait:5" with "wait:" yields "5"; otherwise rest is
// left untouched.
bool take_prefix(const char* cmd, const char* prefix, const char** rest) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(cmd, prefix, n) != 0) return false;
  *rest = cmd + n;
  return true;
}

// Leading decimal digits (an optional sign first) as a number; none give 0.
int leading_int(const char* s) {
  return std::atoi(s);
}

// Motion, press and release go through SDL's queue, so the click is handled wherever real mouse
// events are polled.
void synth_click(LauncherPlatform* p, float x, float y) {
  if (!p || !p->window) return;
  const SDL_WindowID id = SDL_GetWindowID(p->window);
  SDL_WarpMouseInWindow(p->window, x, y);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.windowID = id;
  e.motion.which = 0;
  e.motion.state = 0;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  std::memset(&e, 0, sizeof e);
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.down = true;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
  e.type = SDL_EVENT_MOUSE_BUTTON_UP;
  e.button.down = false;
  SDL_PushEvent(&e);
}

void synth_key(SDL_Keycode key) {
  const SDL_Scancode sc = SDL_GetScancodeFromKey(key, nullptr);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.windowID = 0;
  e.key.key = key;
  e.key.scancode = sc;
  e.key.mod = SDL_KMOD_NONE;
  e.key.down = true;
  e.key.repeat = false;
  SDL_PushEvent(&e);
  e.type = SDL_EVENT_KEY_UP;
  e.key.down = false;
  SDL_PushEvent(&e);
}

void run_command(const char* cmd, LauncherPlatform* p, LauncherModel* m) {
  const char* arg = nullptr;
  if (take_prefix(cmd, "view:", &arg)) {
    static const struct {
      const char* name;
      int32_t view;
    } kViews[] = {{"dashboard", LAUNCHER_VIEW_DASHBOARD}, {"settings", LAUNCHER_VIEW_SETTINGS},
                  {"controller", LAUNCHER_VIEW_CONTROLLER}, {"assist_tools", LAUNCHER_VIEW_ASSIST},
                  {"credits", LAUNCHER_VIEW_CREDITS}, {"mods", LAUNCHER_VIEW_MODS}};
    for (const auto& v : kViews)
      if (std::strcmp(arg, v.name) == 0) launcher_model_set_view(m, v.view);
  } else if (take_prefix(cmd, "player:", &arg)) {
    int n = leading_int(arg);
    // Clamped to 0..7: player:9 selects 7 and player:-2 selects 0.
    m->config_player = n < 0 ? 0 : (n > 7 ? 7 : n);
  } else if (take_prefix(cmd, "capbtn:", &arg)) {
    launcher_model_begin_pad_capture(m, leading_int(arg));
  } else if (take_prefix(cmd, "caphk:", &arg)) {
    launcher_model_begin_hk_capture(m, leading_int(arg));
  } else if (take_prefix(cmd, "size:", &arg)) {
    int w = 0, h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
      SDL_SetWindowSize(p->window, w, h);
      // Lets the window system apply the resize before the metrics are read again; without it they
      // could still show the old size.
      SDL_SyncWindow(p->window);
      launcher_platform_refresh_metrics(p);
    }
  } else if (take_prefix(cmd, "click:", &arg)) {
    float x = 0, y = 0;
    if (std::sscanf(arg, "%f,%f", &x, &y) == 2) synth_click(p, x, y);
  } else if (take_prefix(cmd, "key:", &arg)) {
    SDL_Keycode k = std::strcmp(arg, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(arg);
    if (k == SDLK_UNKNOWN)
      std::fprintf(stderr, "[dbg] unknown key: %s\n", arg);
    else
      synth_key(k);
  } else if (take_prefix(cmd, "wait:", &arg)) {
    g_wait_frames = leading_int(arg);
  } else if (take_prefix(cmd, "shot:", &arg)) {
    launcher_capture_png(arg, p ? p->pixel_width : 0, p ? p->pixel_height : 0);
  } else if (std::strcmp(cmd, "quit") == 0) {
    m->launcher_result = LAUNCHER_RESULT_CLOSED;
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
}

}  // namespace

void launcher_debug_init(void) {
  const char* s = SDL_getenv("LNG_SCRIPT");
  if (!s || !s[0]) return;
  std::snprintf(g_script, sizeof g_script, "%s", s);
  g_cmd_count = 0;
  g_cmd_index = 0;
  g_wait_frames = 0;
  // Pieces are split in place; an empty piece (two separators, or spaces only) is no command.
  char* cursor = g_script;
  // "view:mods; shot:a.png;" gives two commands, the last piece being empty. Only leading spaces
  // are dropped, and text after the 64th command is ignored.
  while (cursor && g_cmd_count < kMaxCommands) {
    char* end = std::strchr(cursor, ';');
    if (end) *end = '\0';
    while (*cursor == ' ') ++cursor;
    if (*cursor) g_cmds[g_cmd_count++] = cursor;
    cursor = end ? end + 1 : nullptr;
  }
  g_active = g_cmd_count > 0;
  if (g_active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
  if (!g_active || !model || model->launcher_result != LAUNCHER_RESULT_RUNNING) return;
  if (g_wait_frames > 0) {
    --g_wait_frames;
    return;
  }
  // Reached on the step after the last command, or once its wait has run out; the end of the
  // script closes the launcher just as quit does.
  if (g_cmd_index >= g_cmd_count) {
    model->launcher_result = LAUNCHER_RESULT_CLOSED;
    return;
  }
  run_command(g_cmds[g_cmd_index++], platform, model);
}

bool launcher_debug_active(void) {
  return g_active;
}

bool launcher_capture_png(const char* path, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  const size_t row = size_t(width) * 3;
  unsigned char* px = static_cast<unsigned char*>(std::malloc(row * size_t(height)));
  if (!px) return false;
  // Packs rows without padding: at GL's default alignment of 4, a width of 5 would take 16 bytes a
  // row instead of 15 and overrun the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, px);
  unsigned char* tmp = static_cast<unsigned char*>(std::malloc(row));
  if (tmp) {
    // GL delivers the bottom row first, while PNG starts at the top. With height 5, rows 0 and 4,
    // then 1 and 3, trade places and row 2 stays.
    for (int32_t y = 0; y < height / 2; ++y) {
      unsigned char* a = px + size_t(y) * row;
      unsigned char* b = px + size_t(height - 1 - y) * row;
      std::memcpy(tmp, a, row);
      std::memcpy(a, b, row);
      std::memcpy(b, tmp, row);
    }
    std::free(tmp);
  }
  int len = 0;
  unsigned char* png = tmp ? stbi_write_png_to_mem(px, int(row), width, height, 3, &len) : nullptr;
  std::free(px);
  std::FILE* f = png && path ? std::fopen(path, "wb") : nullptr;
  bool ok = false;
  if (f) {
    ok = std::fwrite(png, 1, size_t(len), f) == size_t(len);
    // fclose stands first in the test so that the file is closed even after a short write; a
    // failed flush also counts as failure.
    ok = std::fclose(f) == 0 && ok;
  }
  STBIW_FREE(png);
  if (!ok) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
    return false;
  }
  std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  return true;
}
