// The harness's shared state, between its frame driver, its ImGui hooks and its input.
#pragma once

#include <SDL3/SDL.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_platform.h"
#include "ui_harness.h"

struct ImGuiContext;

namespace uih {

enum class Turn { Main, Script };

struct HarnessState {
  // The harness's own window, and its ImGui context once frames() first runs there.
  LauncherPlatform platform{};
  bool platform_open = false;
  ImGuiContext* own_ctx = nullptr;
  std::function<void()> draw;
  float clear[3] = {0.1f, 0.1f, 0.12f};
  bool close_requested = false;

  // The context being watched: the newest one made.
  ImGuiContext* ctx = nullptr;
  std::vector<Item> building, last;
  uint32_t nav_id = 0, active_id = 0;
  int frames = 0;
  float frame_time = 1.0f / 60.0f;  // ImGui's time step; 0: real time
  SDL_WindowID window_id = 0;
  float fb_scale = 1.0f;

  // The text the last frame drew, while it is read.
  bool capture_text = true;
  std::vector<TextRun> last_text;

  // Addresses passed to the open-in-shell hook while it records.
  bool record_shell = false;
  std::vector<std::string> opened;

  // A screenshot asked for and the pixels read back.
  bool shot_wanted = false, shot_ready = false;
  Image shot;

  // run_loop's lockstep between the loop's thread and the script's.
  std::mutex mu;
  std::condition_variable cv;
  Turn turn = Turn::Main;
  bool looping = false, script_done = false, loop_done = false;
  std::function<void()> pending;
  std::thread::id script_thread;

  // Text of pushed text-input events: SDL keeps the pointer until the event is read.
  std::deque<std::string> texts;
};

extern HarnessState g_harness;

// Starts watching a context just made: its items, frames and shots.
void watch_context(ImGuiContext* ctx);
bool on_script_thread();
// Gives the script its turn and runs what it asks of this thread, until it lets frames pass
// or ends.
void serve_script();
// The runs of text in the draw data just made.
void read_frame_text(ImGuiContext* ctx, std::vector<TextRun>* out);

}  // namespace uih
