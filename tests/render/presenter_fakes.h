// Stand-in providers for the presenter's tests: the front end's on-screen images, its vsync
// and overlay answers, the screenshot hand-shake, the output schedule of temporal blending, and
// a grab of the window's back buffer at the moment the presenter acknowledges the on-screen
// display (after the picture and the images are drawn, before the swap).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fake {

struct Image {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  bool shown = false;
};

struct State {
  int osd_needs = 0;
  int vsync_owns = 0;
  Image toast, volume, rewind, menu;
  float slide = 1.0f;
  int present_done = 0;
  std::vector<uint64_t> done_at;  // performance counter at each acknowledgement

  bool shot_pending = false;
  std::string shot_path;
  int shot_target = 1;  // PRESENT_SHOT_IN_FOLDER, or PRESENT_SHOT_OWN_FILE (2)
  int shot_done = 0, shot_ok = -1;

  // Output schedule: each begin yields these fractions, with these deadlines when given
  // (else 0: no wait), and the interval ends at end_ticks.
  int begin_result = 0;
  std::vector<float> fractions;
  std::vector<uint64_t> deadlines;
  uint64_t end_ticks = 0;
  std::vector<uint32_t> sleeps;  // every psx_host_sleep_ms, which really sleeps
  size_t next_i = 0;
  int begins = 0, resets = 0;

  bool grab = false;
  int grab_w = 0, grab_h = 0;
  std::vector<uint8_t> back;  // RGB rows, bottom row first (GL order)
};
extern State g;

void reset();
// One solid image of w x h ARGB pixels.
Image solid(int w, int h, uint32_t argb);
// The grabbed back buffer's pixel at (x, y from the top), 0x00RRGGBB.
uint32_t back_px(int x, int y_top);

}  // namespace fake
