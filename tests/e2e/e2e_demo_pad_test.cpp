// The demo answers the pad: the host sets the pad word through the controller port's host
// interface at every VBlank, the BIOS reads the port into the demo's pad buffers, and the
// demo turns its cube with the d-pad, pauses on Start and names the buttons held.
//
// Run A holds RIGHT for a while, then presses START (pause), then holds X and SQUARE while
// paused. Run B holds nothing. Frames count from game start; the pad reaches the picture a
// frame or two after the host sets it, so the checks keep clear of the edges.
//
// The pad is the program's default for player 1: a digital pad, played on the keyboard.
//
// PSX_UPDATE_REFERENCES=1 writes the reference of run A's frame 120.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "devices/sio.h"
#include "e2e_harness.h"
#include "e2e_reference.h"
#include "runtime/fntrace.h"

namespace {

using namespace test_machine;

constexpr int k_title_rows = 48;  // the two title lines, animated by the frame alone
constexpr int k_cube_top = 60, k_cube_bottom = 180;
constexpr int k_held_top = 240 - 32, k_held_bottom = 240 - 24;  // the line of held buttons

struct Press {
  uint32_t from, to;  // frames since game start, inclusive
  uint16_t buttons;   // bits of the buttons held (1 = held)
};

const Press* s_script = nullptr;
size_t s_script_len = 0;
uint64_t s_start_vblank = 0;
bool s_started = false;

// The host's part: the pad word of this frame, as the front end sets it every VBlank.
void host_pad(uint64_t vblank) {
  if (!s_started && fntrace_is_game_started()) {
    s_started = true;
    s_start_vblank = vblank;
  }
  uint16_t held = 0;
  if (s_started) {
    const uint64_t f = vblank - s_start_vblank;
    for (size_t i = 0; i < s_script_len; ++i)
      if (f >= s_script[i].from && f <= s_script[i].to) held |= s_script[i].buttons;
  }
  sio_set_pad_state_slot(0, (uint16_t)~held);
}

e2e::DiscRunResult run_demo(const Press* script, size_t n, std::vector<uint32_t> capture) {
  s_script = script;
  s_script_len = n;
  s_started = false;
  e2e::set_frame_hook(host_pad);
  e2e::DiscRun how = e2e::demo_disc_run(GameCode::Compiled, true);
  how.capture = capture;
  how.frames = capture.back();
  CPUState ctx;
  e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  e2e::set_frame_hook(nullptr);
  return r;
}

bool rows_equal(const e2e::Picture& a, const e2e::Picture& b, int top, int bottom) {
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.argb[(size_t)y * a.width + x] != b.argb[(size_t)y * b.width + x]) return false;
  return true;
}

TEST(DemoPad, NoButtonHeldDrawsTheReferenceFrames) {
  ASSERT_TRUE(has_game_unit());
  const e2e::DiscRunResult r = run_demo(nullptr, 0, {120, 240});
  ASSERT_TRUE(r.game_started);
  ASSERT_EQ(r.pictures.size(), 2u);
  const uint32_t frames[2] = {120, 240};
  for (int i = 0; i < 2; ++i) {
    e2e::Picture ref;
    const std::string path =
        std::string(E2E_REFERENCE_DIR) + "/demo_skip_frame" + std::to_string(frames[i]) + ".png";
    ASSERT_TRUE(e2e::read_png(path, &ref)) << path;
    EXPECT_EQ(e2e::differing_pixels(r.pictures[i], ref), 0u)
        << "frame " << frames[i] << " with a pad at rest";
  }
}

TEST(DemoPad, DpadTurnsStartPausesHeldButtonsShow) {
  ASSERT_TRUE(has_game_unit());
  const Press script[] = {
      {30, 59, PAD_BTN_RIGHT},
      {70, 72, PAD_BTN_START},
      {100, 130, PAD_BTN_CROSS | PAD_BTN_SQUARE},
  };
  const e2e::DiscRunResult a = run_demo(script, std::size(script), {90, 120, 150});
  ASSERT_TRUE(a.game_started);
  ASSERT_EQ(a.pictures.size(), 3u);
  const e2e::Picture &paused = a.pictures[0], &held = a.pictures[1], &later = a.pictures[2];

  // Paused: nothing moves between frames 90 and 150.
  EXPECT_EQ(e2e::differing_pixels(paused, later), 0u) << "the animation stood still";
  // The held buttons are named in their own line and nowhere else.
  EXPECT_FALSE(rows_equal(paused, held, k_held_top, k_held_bottom)) << "X and SQUARE are shown";
  EXPECT_TRUE(rows_equal(paused, held, 0, k_held_top));
  EXPECT_TRUE(rows_equal(paused, held, k_held_bottom, held.height));

  // Run B, no button: the frame the pause froze shows the same title, but an unturned cube.
  std::vector<uint32_t> around;
  for (uint32_t f = 64; f <= 80; ++f) around.push_back(f);
  const e2e::DiscRunResult b = run_demo(nullptr, 0, around);
  ASSERT_EQ(b.pictures.size(), around.size());
  int match = -1;
  for (size_t i = 0; i < b.pictures.size(); ++i)
    if (rows_equal(b.pictures[i], paused, 0, k_title_rows)) match = (int)i;
  ASSERT_GE(match, 0) << "the paused title is one of frames 64..80 of a run without input";
  EXPECT_FALSE(rows_equal(b.pictures[(size_t)match], paused, k_cube_top, k_cube_bottom))
      << "the d-pad turned the cube";

  const std::string ref_path = std::string(E2E_REFERENCE_DIR) + "/demo_pad_frame120.png";
  EXPECT_EQ(e2e::reference_difference(held, ref_path, "DemoPad_frame120.png"), 0u)
      << ref_path << " (PSX_UPDATE_REFERENCES=1 writes it)";
}

}  // namespace
