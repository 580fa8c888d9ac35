// The overlay worker: prepares the capture store, the compiled-overlay loader and the
// compile command on its own thread while the launcher is up, and hands them to the
// run-time guest code. It starts only when game.toml's run-time overlay_cache is on.
#pragma once

#include <stdint.h>

#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

struct OverlayWorkerInputs {
  std::filesystem::path exe_dir;        // E: the executable's directory
  std::filesystem::path project_root;   // R
  std::string game_id;
  std::filesystem::path game_toml;      // empty when none
  uint32_t config_hash = 0;
  bool capture_history = false;
  std::string capture_persist_dir;      // project-relative
  std::vector<uint32_t> native_block;
  std::string backend;                  // empty: no preference
  bool has_autocompile_cmd = false;
  std::string autocompile_cmd;
  bool has_autocompile_cmd_tcc = false;
  std::string autocompile_cmd_tcc;
};

struct OverlayWorker {
  std::thread thread;           // not joinable when the worker was not started
  std::exception_ptr failure;   // what the worker raised, empty when nothing
};

// The capture-location overrides: PSX_OVERLAY_CAPTURES / PSX_OVERLAY_CAPTURE_ROOT from the
// process environment, else from the first environment file that sets either. *base gets
// the directory relative values are taken against.
void overlay_worker_capture_overrides(const OverlayWorkerInputs& in, std::string* captures, std::string* root,
                                      std::filesystem::path* base);
// The capture file F before its directories are created.
std::filesystem::path overlay_worker_capture_file(const OverlayWorkerInputs& in);
// The compile command built for the bundled toolchain and compiler "gcc" or "tcc".
std::string overlay_worker_compile_command(const OverlayWorkerInputs& in, const std::filesystem::path& captures,
                                           const char* compiler);
// The worker's whole task, on the calling thread; throws on a fault it cannot fall back from.
void overlay_worker_run(const OverlayWorkerInputs& in);

void overlay_worker_start(OverlayWorker* w, OverlayWorkerInputs in);
// Joins a started worker. False after "psxtrelvik: overlay cache init failed: %s" when it
// raised (main ends with 1); true when it finished or never started.
bool overlay_worker_join(OverlayWorker* w);
