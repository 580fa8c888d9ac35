// The launcher's C entry: opens the window, builds the model from the host's records, hands
// window, model and theme to the launcher screens, and on Play copies the edited settings and
// the game path back to the host. Also the relaunch path, the SDL switch, the start-up timing
// marks and the text hook.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_backend.h"

namespace {

char g_last_relaunch_exe[512];

// Start-up timing: -1 undecided, 0 off, 1 on.
int s_timing = -1;
double s_timing_start_ms = 0.0;
double s_timing_prev_ms = 0.0;

bool monotonic_ms(double* out) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *out = double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1000000.0;
  return true;
}

void decide_timing() {
  s_timing = launcher_boot_timing_wanted() ? 1 : 0;
  if (s_timing && !monotonic_ms(&s_timing_start_ms)) s_timing = 0;
  s_timing_prev_ms = s_timing_start_ms;
}

// The model is large; one lives for each launcher run.
LauncherModel s_model;

}  // namespace

bool launcher_boot_timing_wanted(void) {
  const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
  if (!v || !v[0]) v = std::getenv("LNG_BOOT_TIMING");
  return v && v[0] && v[0] != '0';
}

void launcher_boot_timing_mark(const char* name) {
  if (s_timing < 0) decide_timing();
  if (!s_timing) return;
  double now = 0.0;
  if (!monotonic_ms(&now)) return;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", now - s_timing_prev_ms,
               now - s_timing_start_ms, name && name[0] ? name : "?");
  std::fflush(stderr);
  s_timing_prev_ms = now;
}

extern "C" int trelvik_launcher_run_window(const char* title, LauncherSettings* host_settings,
                                           const TrelvikLauncherCConfig* config, void* unused,
                                           const char* default_game_path, char* out_path,
                                           int out_size) {
  (void)unused;
  g_last_relaunch_exe[0] = '\0';
  launcher_boot_timing_mark("rui:run_window:enter");
  LauncherPlatform platform;
  if (!launcher_platform_open(&platform, title ? title : "Launcher", 1100, 880)) return 2;
  if (config) launcher_platform_set_icon(&platform, config->icon_path);

  LauncherModel* m = &s_model;
  launcher_model_init(m, host_settings, config, default_game_path);
  launcher_binds_load(m, config ? config->hotkeys_ini_path : nullptr,
                      config ? config->keybinds_ini_path : nullptr);
  launcher_boot_timing_mark("rui:model+binds_ready");
  const LauncherTheme theme = launcher_theme_for_system(config ? config->system_id : nullptr);

  const int32_t result = launcher_backend_run(&platform, m, &theme);
  launcher_platform_close(&platform);
  if (result != LAUNCHER_RESULT_PLAY && result != LAUNCHER_RESULT_RELAUNCH) {
    // The other edits wait for Play; the skip switch was confirmed on its own.
    if (host_settings) host_settings->skip_launcher = m->settings.skip_launcher;
    return 1;
  }

  launcher_model_commit(m, host_settings);
  if (out_path && out_size > 0) {
    const char* path = launcher_model_effective_rom_path(m);
    if (!path || !path[0]) path = default_game_path;
    std::snprintf(out_path, size_t(out_size), "%s", path ? path : "");
  }
  if (result == LAUNCHER_RESULT_PLAY) return 0;
  const size_t n = strnlen(m->relaunch_exe_path, sizeof g_last_relaunch_exe - 1);
  std::memcpy(g_last_relaunch_exe, m->relaunch_exe_path, n);
  g_last_relaunch_exe[n] = '\0';
  return 3;
}

extern "C" int trelvik_launcher_relaunch_exe(char* out, int out_size) {
  if (!out || out_size <= 0 || !g_last_relaunch_exe[0]) return 0;
  std::snprintf(out, size_t(out_size), "%s", g_last_relaunch_exe);
  return 1;
}

extern "C" void trelvik_launcher_set_preserve_sdl(int preserve) {
  launcher_platform_set_quit_sdl(preserve ? 0 : 1);
}

extern "C" void trelvik_launcher_set_stop_query(int (*stop_requested)(void)) {
  launcher_platform_set_stop_query(stop_requested);
}

extern "C" const char* launcher_i18n_language(void) {
  return "en";
}

extern "C" const char* launcher_i18n_text(const char* text) {
  return text ? text : "";
}

extern "C" const char* launcher_backend_name(void) {
  return "Dear ImGui";
}
