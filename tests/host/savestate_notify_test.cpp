// The front end told about save-state outcomes: the toast text per outcome (slot shown from
// 1), the input guard only after a good load, the host state a load resets, and the smaller
// reset after an in-memory snapshot, which touches the present flags only around media.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <vector>

#include "gpu/gpu_display.h"
#include "host/frame_diag.h"
#include "host/frame_pacing.h"
#include "host/host_osd.h"
#include "host/pad_input.h"
#include "host/present.h"
#include "host/psx_sdl_audio.h"
#include "host/savestate_notify.h"
#include "host/cmdline.h"
#include "host/vblank_host.h"
#include "osd_toast.h"

namespace {

// Clears the display first, so the pixels returned come from this one call. Expected and actual
// toasts both pass through here and are compared as pictures. The callback is a plain function
// pointer, so its lambdas capture nothing and get their data through arg.
std::vector<uint32_t> toast_of(void (*show)(const void*), const void* arg) {
  host_osd_reset();
  show(arg);
  return osd_toast_pixels();
}

TEST(SavestateNotify, ToastTextsAndTheInputGuard) {
  // The slot is passed counting from 0 and shown from 1, so slot 11 reads as 12. Only the row that
  // is both a load and a success expects the guard.
  struct Case {
    int is_load, slot, ok;
    const char* text;
    bool guard;
  } cases[] = {
      {0, 0, 1, "Saved slot 1", false},
      {0, 4, 0, "Save failed slot 5", false},
      {1, 2, 1, "Loaded slot 3", true},
      {1, 11, 0, "Load failed slot 12", false},
  };
  for (const Case& c : cases) {
    // Cleared for each row, or the guard set by the good load would still be there when the failed
    // load after it is checked.
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    // The call reads the clock somewhere between these two readings, so the guard's start can only
    // be bounded. A load at tick 1000 gives a minimum of 1090 and a maximum of 1700.
    const uint32_t before = uint32_t(SDL_GetTicks());
    const std::vector<uint32_t> got = toast_of(
        [](const void* p) {
          const Case& k = *static_cast<const Case*>(p);
          psx_frontend_on_savestate_notify(k.is_load, k.slot, k.ok);
        },
        &c);
    const uint32_t after = uint32_t(SDL_GetTicks());
    const uint32_t min_until = g_savestate_input_guard_min_until;
    const uint32_t max_until = g_savestate_input_guard_max_until;
    const std::vector<uint32_t> want =
        toast_of([](const void* p) { host_osd_push(static_cast<const char*>(p), 2000); }, c.text);
    // Two empty pictures would compare equal and prove nothing.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want) << c.text;
    if (c.guard) {
      EXPECT_GE(min_until, before + 90);
      EXPECT_LE(min_until, after + 90);
      EXPECT_EQ(max_until - min_until, 610u);
    } else {
      EXPECT_EQ(max_until, 0u) << c.text << ": no input guard";
    }
  }
  host_osd_reset();
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
}

TEST(SavestateNotify, LoadForgetsThePresentState) {
  // Every field starts at a value other than the one expected afterwards, so a field the load
  // forgets to reset fails its check.
  s_disabled_frame_presented = 1;
  s_force_present_after_load = 0;
  s_d24_cutover_blank = 3;
  s_d24_saw_gap = 1;
  g_smooth_60_state.prev.assign(16, 7);
  g_smooth_60_state.valid = 1;
  g_smooth_60_state.width = 4;
  s_frame_pacer = 12345;
  s_fps_last_time = 777;
  s_fps_last_frame = 42;
  g_audio_cycle_resync = false;
  psx_frontend_on_savestate_loaded();
  EXPECT_EQ(s_frame_pacer, 0u) << "the pacer starts over";
  EXPECT_EQ(s_fps_last_time, 0u) << "the FPS readout starts a new window";
  EXPECT_EQ(s_fps_last_frame, 0u);
  EXPECT_TRUE(g_audio_cycle_resync);
  EXPECT_EQ(s_disabled_frame_presented, 0);
  EXPECT_EQ(s_force_present_after_load, 1);
  EXPECT_EQ(s_d24_cutover_blank, 0);
  EXPECT_EQ(s_d24_saw_gap, 0);
  EXPECT_TRUE(g_smooth_60_state.prev.empty());
  EXPECT_EQ(g_smooth_60_state.valid, 0);
  EXPECT_EQ(g_smooth_60_state.width, 0u);
  // The load raised this flag; it is lowered again so that later tests in the process, which
  // present frames, do not start with it.
  s_force_present_after_load = 0;
}

// A hook takes no arguments, so the count has to live outside the test.
int s_hook_calls = 0;
void count_hook_call(void) { ++s_hook_calls; }

// Hooks are never removed: this one stays registered (twice) for the rest of the process.
TEST(ModFrameHooks, AHookRegisteredTwiceRunsTwicePerFrameThatReachesTheHooks) {
  // A static local is initialised once per process, so running the test again does not add two
  // more hooks and turn the expected 2 into 4.
  static const bool registered = [] {
    mod_register_frame_hook(count_hook_call);
    mod_register_frame_hook(nullptr);  // ignored
    mod_register_frame_hook(count_hook_call);
    return true;
  }();
  ASSERT_TRUE(registered);
  const int32_t headless = g_headless;
  struct Case {
    int32_t headless;
    int calls;
  } const cases[] = {{0, 2}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headless ? "headless: the frame ends before the hooks" : "a frame that is presented");
    g_headless = c.headless;
    s_hook_calls = 0;
    sdl_vblank_present_body();
    EXPECT_EQ(s_hook_calls, c.calls);
  }
  g_headless = headless;
}

TEST(SavestateNotify, SnapshotLoadResetsThePresentFlagsOnlyAroundMedia) {
  // The top byte 08h is the GP1 command, and bit 4 (0x10) selects 24-bit colour; the rows differ
  // only in that bit.
  struct Case {
    const char* name;
    uint32_t display_mode;  // GP1(08h)
    bool reset;
  } const cases[] = {
      {"no movie and no XA stream", 0x08000000u, false},
      {"a 24-bit (movie) display", 0x08000010u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpu_write_gp1(c.display_mode);
    s_disabled_frame_presented = 1;
    s_force_present_after_load = 0;
    s_d24_saw_gap = 1;
    // Starts at 0 where the reset must write 1, and at 1 where it must be left alone, so the
    // single expected value 1 tests both rows.
    s_d24_prev_mdec = c.reset ? 0 : 1;
    s_d24_cutover_blank = 3;
    s_frame_pacer = 999;
    s_fps_last_time = 555;
    g_smooth_60_state.valid = 1;
    g_audio_cycle_resync = false;
    psx_frontend_on_rb_snap_loaded();
    EXPECT_EQ(s_disabled_frame_presented, c.reset ? 0 : 1);
    EXPECT_EQ(s_force_present_after_load, c.reset ? 1 : 0);
    EXPECT_EQ(s_d24_saw_gap, c.reset ? 0 : 1);
    EXPECT_EQ(s_d24_prev_mdec, 1) << "24-bit now, or left as it was";
    EXPECT_EQ(s_d24_cutover_blank, 0) << "always";
    EXPECT_TRUE(g_audio_cycle_resync) << "always";
    // A snapshot a few frames old keeps the pacer, the FPS window and the smoothing history.
    EXPECT_EQ(s_frame_pacer, 999u);
    EXPECT_EQ(s_fps_last_time, 555u);
    EXPECT_EQ(g_smooth_60_state.valid, 1);
  }
  // The last row left the display in 24-bit mode, so the mode and the flags are put back for
  // whatever runs next.
  gpu_write_gp1(0x08000000u);
  s_frame_pacer = 0;
  s_fps_last_time = 0;
  s_force_present_after_load = 0;
  g_smooth_60_state.valid = 0;
}

}  // namespace
