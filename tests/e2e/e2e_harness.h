// Whole-system runs for tests and benchmarks: the machine booted from the BIOS's reset vector
// with a disc in the drive, run headless for a number of guest frames, with the displayed
// picture taken at chosen frames and VRAM and pictures written as PNG.
//
// Built on the test machine (tests/machine), in the order the program brings the machine
// up (host/bringup.cpp, then host/guest_start.cpp): devices and disc, the game's text image
// and entry, the BIOS shortcuts, and the VBlank host callback last; then the scheduler loop
// from the reset vector. The program's own front end is not used, so its start-up lines,
// configuration and paths are not part of these runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_machine.h"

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
  // Frames counted from the VBlank after which the game was seen to start (from reset when
  // no entry is named). The run ends after `frames` of them (0: no frame limit), at a
  // watch, or at the cycle limit.
  uint32_t frames = 0;
  std::vector<uint32_t> capture;    // frames whose displayed picture is kept
  test_machine::RamWatch ram_watch = nullptr;  // also ends the run (e.g. a report's done word)
  test_machine::DispatchWatch dispatch_watch = nullptr;  // at every dispatch; nonzero ends the run
  uint64_t max_cycles = 4000000000ull;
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
};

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

}  // namespace e2e
