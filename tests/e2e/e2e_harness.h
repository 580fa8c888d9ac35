// Whole-system runs for tests and benchmarks: the machine booted from the BIOS's reset vector
// with a disc in the drive, run headless for a number of guest frames, with the displayed
// picture taken at chosen frames and VRAM and pictures written as PNG.
//
// The machine comes up through the program's own bring-up (host/bringup.h, then
// host/guest_start.h) and runs in its guest loop; a run injects only what a test must: the
// game code, headless on the software rasteriser, its watches in the device service, its
// work after the host's at every VBlank, and no exit hooks. BIOS, disc and folders go in as
// the configuration would give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_machine.h"  // the machine's types and its file and executable helpers

namespace e2e {

// The displayed picture as 0xAARRGGBB, row by row.
struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> argb;
  bool operator==(const Picture& o) const {
    return width == o.width && height == o.height && argb == o.argb;
  }
};

struct DiscRun {
  std::string disc;                 // image the drive holds (.cue, .bin or .iso)
  test_machine::GameCode mode = test_machine::GameCode::Interpreted;
  bool boot_skip = false;           // the BIOS's shell skipped (its anchor must exist)
  uint32_t game_entry = 0;          // the executable's entry: where the game counts as started
  std::string exe_path;             // the executable, for compiled runs (text image guard)
  // A game.toml read as the program reads it: then the disc, the entry, the executable and
  // the routing bounds come from it, and `disc`, `game_entry` and `exe_path` are not used.
  std::string game_toml;
  // Frames counted from the VBlank after which the game was seen to start (from reset when
  // no entry is named). The run ends after `frames` of them (0: no frame limit), at a
  // watch, or at the cycle limit.
  uint32_t frames = 0;
  std::vector<uint32_t> capture;    // frames whose displayed picture is kept
  test_machine::RamWatch ram_watch = nullptr;  // also ends the run (e.g. a report's done word)
  test_machine::DispatchWatch dispatch_watch = nullptr;  // at every dispatch; nonzero ends the run
  uint64_t max_cycles = 4000000000ull;
  // Folder of the memory cards and save states; empty: a fresh one, removed after the run.
  std::string state_dir;
  // Frames the drive's motor spins up after power-on, answering reads "not ready" (0: the
  // drive is ready at once, as by default).
  uint32_t spin_up_frames = 0;
};

struct DiscRunResult {
  bool booted = false;              // the machine was set up
  test_machine::RunEnd run;
  uint64_t vblanks = 0;             // VBlanks since reset
  bool game_started = false;
  uint32_t game_start_phys = 0;     // dispatch address at which the start was first seen
  uint64_t game_start_vblank = 0;   // VBlanks since reset when it was seen
  uint64_t game_start_cycle = 0;
  uint64_t frames = 0;              // frames since game start (as DiscRun::frames counts)
  uint64_t shell_calls = 0;         // dispatches of the BIOS's shell entry
  uint64_t shells_skipped = 0;      // shell entries the boot skip answered
  std::vector<Picture> pictures;    // one per DiscRun::capture entry reached, in that order
  // Jumps to an address with no code that the run survived (PSX_FAIL_FAST_UNKNOWN_DISPATCH=0;
  // the program stops at the first), and the last one's address.
  uint64_t unknown_dispatches = 0;
  uint32_t last_unknown_dispatch = 0;
};

// Why a run ended before its frames, in one line for whoever asked for them (empty when it
// ran them all): the cycle limit, the guest code's end or a watch, the game's entry when it
// was never reached, and the last jump to an address with no code that the run survived.
std::string short_run_reason(const DiscRun& how, const DiscRunResult& r);

// Boots from reset and runs; one run per machine, each boots it afresh.
DiscRunResult run_disc(CPUState* ctx, const DiscRun& how);

// Called at every VBlank of a run_disc run after the harness's own work (null: none).
void set_frame_hook(void (*hook)(uint64_t vblank));

// The picture the GPU displays now (15- and 24-bit modes; black when the display is off).
Picture display_picture();

// PNG files of a picture and of all of VRAM (1024x512, 15-bit pixels widened to 8 bits).
bool write_png(const std::string& path, const Picture& p);
bool write_vram_png(const std::string& path);
// -> false when the file is not a PNG this harness can read.
bool read_png(const std::string& path, Picture* out);

// Pixels where two pictures differ (all of them when the sizes differ).
uint64_t differing_pixels(const Picture& a, const Picture& b);

// A watch's findings for a failure message: one indented line each.
inline std::string listed(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

#if defined(DEMO_DISC) && defined(DEMO_ENTRY) && defined(DEMO_EXE)
// The demo disc as the programs built on it boot it (their build names the disc, the game's
// entry and its executable).
inline DiscRun demo_disc_run(test_machine::GameCode mode, bool boot_skip) {
  DiscRun how;
  how.disc = DEMO_DISC;
  how.mode = mode;
  how.boot_skip = boot_skip;
  how.game_entry = DEMO_ENTRY;
  how.exe_path = DEMO_EXE;
  return how;
}

// Our own guest code as the tests that hold it to the console's port rules run it: the demo
// from reset (the BIOS's boot screen, then 1,800 frames, compiled when the program carries the
// demo's unit) and a disc with nothing to boot (the BIOS's message screen, 240 frames).
struct OwnCodeRun {
  const char* name;
  bool demo;
  DiscRun how;
};
inline std::vector<OwnCodeRun> own_code_runs(const char* no_boot_disc) {
  using test_machine::GameCode;
  DiscRun demo = demo_disc_run(
      test_machine::has_game_unit() ? GameCode::Compiled : GameCode::Interpreted, false);
  demo.frames = 1800;
  DiscRun screen;
  screen.disc = no_boot_disc;
  screen.frames = 240;
  return {{"demo", true, demo}, {"nothing to boot", false, screen}};
}
#endif

}  // namespace e2e
