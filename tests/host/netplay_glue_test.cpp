// The front end's netplay glue: the local pad capture on SDL virtual gamepads and the
// keyboard, and, with a fake engine that runs a netplay game, the frame barrier (admission,
// staged pads, timeouts and the ways a game ends), the soft exit, present gaps, the held
// present, catch-up presents and the local viewport slot; the forced software GPU on a real
// window.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/crash_trace.h"
#include "devices/sio.h"
#include "disc_fixtures.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "host/bringup.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/frame_diag.h"
#include "host/game_window.h"
#include "host/input_map.h"
#include "host/netplay_glue.h"
#include "host/pad_input.h"
#include "host/present.h"
#include "host/psx_keybinds.h"
#include "host/psx_netplay.h"
#include "render/gl_backend.h"
#include "render/gl_state.h"
#include "render/sw_backend.h"
#include "runtime/psx_scheduler.h"
#include "tests/support/ci.h"
#include "virtual_pad.h"

namespace {

// ---- A netplay engine that runs, under the test's control ----

struct FakeEngine {
  // The defaults describe a healthy game: active, running, no load barrier and admitted at the
  // first poll. A test changes just the fields it is about, and assigning FakeEngine{} puts the
  // rest back.
  int active = 1;
  int running = 1;
  int load_barrier = 0;
  int admit_after = 0;  // polls before admission; -1 never
  // Grows in poll_admit while admit_after is zero or more. A test that runs the barrier a second
  // time sets it back to 0, or the old count would admit at once.
  int polls = 0;
  int peer_disconnected = 0;
  int load_failed = 0;
  int desync = 0;
  int needs_sample = 0;
  int input_player = 0;
  int local_slot = -1;
  uint32_t sim = 42;
  int32_t lead = -1;
  // The engine's clock in milliseconds. It stands still unless wait_recv, sleep_ms or a test moves
  // it, so a 90 s timeout takes almost no real time.
  uint64_t now = 1000;
  uint64_t step = 250;  // what one pass of waiting for a packet takes
  uint64_t slept_16 = 0;
  int shutdowns = 0;
  // A copy of each pad handed to stage_local, in order, so a test can check both how many samples
  // were taken and what they held.
  std::vector<PsxNetPad> staged;
};
FakeEngine s_fake;

// The lambdas capture nothing and read s_fake when they are called. A test can therefore change or
// replace s_fake after the engine is installed, and the next call sees the new values.
NetplayGlueEngine fake_engine(void) {
  NetplayGlueEngine e{};
  e.active = [] { return s_fake.active; };
  e.is_running = [] { return s_fake.running; };
  e.in_load_barrier = [] { return s_fake.load_barrier; };
  // The post-increment compares the number of earlier polls with admit_after. With 3, the polls
  // that see 0, 1 and 2 are refused and the fourth is admitted, leaving polls at 4. A negative
  // admit_after stops at the first test, so nothing is counted.
  e.poll_admit = [] {
    return s_fake.admit_after >= 0 && s_fake.polls++ >= s_fake.admit_after ? 1 : 0;
  };
  e.peer_disconnected = [] { return s_fake.peer_disconnected; };
  e.consume_load_apply_failed = [] { return s_fake.load_failed; };
  e.input_desync = [](uint32_t* tick, uint32_t* local, uint32_t* remote) {
    // The outputs are left untouched when there is no desync; the caller may use them only after a
    // nonzero answer.
    if (!s_fake.desync) return 0;
    *tick = 77, *local = 0xFFFF7FFFu, *remote = 0xFFFFFFFFu;
    return 1;
  };
  e.needs_local_sample = [] { return s_fake.needs_sample; };
  e.input_player = [] { return s_fake.input_player; };
  e.local_slot = [] { return s_fake.local_slot; };
  e.sim_tick = [] { return s_fake.sim; };
  e.episode_target = [] { return 90u; };
  e.stage_local = [](const PsxNetPad* pad) { s_fake.staged.push_back(*pad); };
  e.pump = [] {};
  // Ignores the wait it is asked for and moves the clock by a fixed step, so the number of passes
  // follows from the elapsed time: 750 ms is three passes.
  e.wait_recv = [](uint32_t) { s_fake.now += s_fake.step; };
  // Supplies the sim, stall and lead parts that the expected waiting and timeout lines spell out,
  // so a change here must be made in those strings too.
  e.admit_wait_info = [](char* text, int size, uint32_t* sim, int32_t* lead) {
    std::snprintf(text, size_t(size), "%s", "peer-input");
    *sim = s_fake.sim;
    *lead = s_fake.lead;
  };
  e.shutdown = [] { ++s_fake.shutdowns; };
  e.now_ms = [] { return s_fake.now; };
  e.sleep_ms = [](uint32_t ms) {
    // Counts sleeps of exactly 16 ms, the length a pass takes during an input desync; sleeps of
    // another length move the clock but are not counted.
    if (ms == 16) ++s_fake.slept_16;
    s_fake.now += ms;
  };
  return e;
}

// Formats the crash report and cuts out the value between the key and the next quote, which is how
// the tests learn the recorded reason for the end of a game. A report without the key gives an
// empty string, so a comparison with a reason fails plainly.
std::string exit_origin() {
  static char report[65536];
  crash_trace_format_report(report, sizeof report, "test");
  const std::string text = report;
  const std::string key = "\"exit_origin\": \"";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t end = text.find('"', at + key.size());
  return text.substr(at + key.size(), end - at - key.size());
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after the last match, so overlapping matches count
  // separately: "aa" is found twice in "aaa". The part must not be empty.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Indexed by SDL scancode, like the array SDL_GetKeyboardState returns. Tests hold a key by
// setting its entry, and SetUp releases them again.
bool s_keys[SDL_SCANCODE_COUNT];
const bool* fake_keys(void) {
  return s_keys;
}

// Every player starts with the same keyboard map; player 2's cross moves to C here, so the
// two players' pads differ.
void give_player_two_its_own_cross(void) {
  // The row is looked up by name, so the test does not depend on the order of the buttons in the
  // table.
  for (int row = 0; row < psx_keybinds_button_count(); ++row)
    if (std::strcmp(psx_keybinds_button_name(row), "cross") == 0) {
      psx_keybinds_set_button(2, row, SDL_SCANCODE_C);
      // Clears the second binding as well, so that C is the one key left for player 2's cross.
      psx_keybinds_set_button_alt(2, row, 0);
    }
}

// Each test starts with the fake engine in a netplay game from the lobby, no devices and the
// default bindings; it ends with the built-in engine back.
class NetplayGlueTest : public testing::Test {
 protected:
  void SetUp() override {
    s_fake = FakeEngine{};
    const NetplayGlueEngine e = fake_engine();
    netplay_glue_set_engine(&e);
    netplay_glue_reset_for_tests();
    // Makes the end of a game return to the lobby. With 0 the soft exit ends the whole process,
    // which would take the test runner with it; the test of that path therefore runs in a forked
    // child.
    g_netplay_from_lobby = 1;
    g_headless = 0;
    psx_clear_return_to_lobby();
    std::fill(std::begin(s_keys), std::end(s_keys), false);
    pad_input_set_keyboard_source(fake_keys);
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    give_player_two_its_own_cross();
    for (PlayerInput& p : g_players) p = PlayerInput{};
    // The events subsystem gives the tests a queue to push quit and key events into, which the
    // barrier then reads.
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
  }
  void TearDown() override {
    netplay_glue_set_engine(nullptr);
    netplay_glue_reset_for_tests();
    // Player 2 alone was rebound after the defaults were loaded, so it alone needs its map put
    // back.
    psx_keybinds_reset_player(2);
    pad_input_set_keyboard_source(nullptr);
    psx_clear_return_to_lobby();
    g_netplay_from_lobby = 0;
    g_headless = 1;
    unsetenv("PSX_NETPLAY_TIMING");
    SDL_Quit();
  }
  // Runs the barrier once; -> its standard error.
  std::string admit() {
    // GoogleTest allows one capture per stream at a time, so a test must not call admit() while it
    // is capturing either stream itself. The standard output goes to out_, because both texts are
    // wanted and just one can be returned.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    netplay_barrier_admit();
    out_ = testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
  }
  std::string out_;
};

// ---- The barrier ----

TEST_F(NetplayGlueTest, WithoutAGameTheBarrierReturnsAtOnce) {
  netplay_glue_set_engine(nullptr);  // the built-in engine: no game
  s_fake.admit_after = -1;           // the fake would never admit
  EXPECT_EQ(admit(), "");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(psx_return_to_lobby_requested(), 0);
  // The second half puts the fake back but marks it inactive, so the early return has to come from
  // the active check and not from the missing engine.
  s_fake.active = 0;
  const NetplayGlueEngine e = fake_engine();
  netplay_glue_set_engine(&e);
  EXPECT_EQ(admit(), "");
  EXPECT_EQ(s_fake.polls, 0) << "an inactive engine is not asked to admit";
}

TEST_F(NetplayGlueTest, AdmissionWaitsForTheEngineAndStagesTheLocalPad) {
  // Three polls are refused and the fourth admits. Each refusal is followed by one 250 ms wait, so
  // the clock ends at 1000 + 750 and the passes number four.
  s_fake.admit_after = 3;
  s_fake.needs_sample = 1;
  g_players[1].device = PLAYER_DEVICE_KEYBOARD;  // player 1 has no device: player 2's keyboard
  s_keys[SDL_SCANCODE_X] = true;                 // cross of player 1's bindings ...
  EXPECT_EQ(admit(), "");
  EXPECT_EQ(s_fake.polls, 4);
  EXPECT_EQ(s_fake.now, 1000u + 3 * 250) << "three passes waited for a packet";
  ASSERT_EQ(s_fake.staged.size(), 4u) << "one sample per pass while the engine asks";
  const PsxNetPad& pad = s_fake.staged[0];
  // Buttons are active low: a clear bit is a pressed button, so 0xFFFF means nothing is held. X is
  // down but player 2's cross sits on C.
  EXPECT_EQ(uint16_t(pad.buttons), 0xFFFF) << "... is not player 2's binding";
  EXPECT_EQ(pad.valid, 1);
  EXPECT_EQ(pad.analog, 0) << "a keyboard pad is digital";
  EXPECT_EQ(psx_return_to_lobby_requested(), 0);

  // Nobody has a device: the empty pad, normalised.
  g_players[1].device = PLAYER_DEVICE_NONE;
  s_fake.polls = 0;
  // Admits at the first poll while the engine still asks for a sample, so the barrier makes one
  // pass and stages exactly one pad.
  s_fake.admit_after = 0;
  s_fake.staged.clear();
  admit();
  ASSERT_EQ(s_fake.staged.size(), 1u);
  EXPECT_EQ(uint16_t(s_fake.staged[0].buttons), 0xFFFF);
  EXPECT_EQ(s_fake.staged[0].valid, 1);
  EXPECT_EQ(s_fake.staged[0].analog, 0);

  // Headless: the empty pad presented as analog.
  g_headless = 1;
  // Player 1 now has a keyboard and X is still held, so the untouched 0xFFFF below shows that a
  // headless run does not read the device.
  g_players[0].device = PLAYER_DEVICE_KEYBOARD;
  s_fake.polls = 0;
  s_fake.staged.clear();
  admit();
  ASSERT_EQ(s_fake.staged.size(), 1u);
  const PsxNetPad& h = s_fake.staged[0];
  EXPECT_EQ(uint16_t(h.buttons), 0xFFFF);
  EXPECT_EQ(h.analog, 1);
  EXPECT_EQ(h.valid, 1);
  for (uint8_t s : h.sticks) EXPECT_EQ(s, 128);
}

TEST_F(NetplayGlueTest, TheInputPlayersOwnPadIsStagedBeforeTheOther) {
  s_fake.needs_sample = 1;
  // The index counts from 0, so 1 is player 2. Both players have a keyboard here, and the choice
  // between them rests on this value alone.
  s_fake.input_player = 1;
  g_players[0].device = g_players[1].device = PLAYER_DEVICE_KEYBOARD;
  s_keys[SDL_SCANCODE_X] = true;  // player 1's cross only
  admit();
  ASSERT_EQ(s_fake.staged.size(), 1u);
  EXPECT_EQ(uint16_t(s_fake.staged[0].buttons), 0xFFFF) << "player 2 is the input player";
  s_fake.input_player = 0;
  s_fake.polls = 0;
  s_fake.staged.clear();
  admit();
  ASSERT_EQ(s_fake.staged.size(), 1u);
  // Bit 0x4000 is cross, and pressing it clears it: 0xFFFF becomes 0xBFFF.
  EXPECT_EQ(uint16_t(s_fake.staged[0].buttons), 0xFFFF & ~0x4000);
}

TEST_F(NetplayGlueTest, TimeoutsEndTheGameWithTheirLineAndReason) {
  struct Case {
    // These two choose the kind of stall. A load barrier comes first whether or not the link runs,
    // as the first two rows show; next comes a link that is not running. Both get 90 s, while a
    // running game without a barrier gets 20 s.
    int load, running;
    uint64_t timeout;
    const char* line;
    const char* reason;
    const char* waiting_suffix;
  } cases[] = {
      {1, 1, 90000,
       "psxtrelvik: netplay state barrier timeout sim=42 stall=peer-input lead=-1 \xE2\x80\x94 "
       "returning to lobby\n",
       "netplay_load_stall", ", state barrier)"},
      {1, 0, 90000,
       "psxtrelvik: netplay state barrier timeout sim=42 stall=peer-input lead=-1 \xE2\x80\x94 "
       "returning to lobby\n",
       "netplay_load_stall", ", state barrier)"},
      {0, 0, 90000,
       "psxtrelvik: netplay link stall timeout sim=42 stall=peer-input lead=-1 \xE2\x80\x94 "
       "returning to lobby\n",
       "netplay_link_stall", ", link not running)"},
      {0, 1, 20000,
       "psxtrelvik: netplay admit stall timeout sim=42 stall=peer-input lead=-1 \xE2\x80\x94 "
       "returning to lobby\n",
       "netplay_admit_stall", "ms)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A fresh engine also puts the clock back to 1000, from which the waited time below is
    // measured.
    s_fake = FakeEngine{};
    s_fake.admit_after = -1;
    s_fake.load_barrier = c.load;
    s_fake.running = c.running;
    psx_clear_return_to_lobby();
    const std::string err = admit();
    const uint64_t waited = s_fake.now - 1000;
    EXPECT_GE(waited, c.timeout);
    // Time moves in steps of 250 ms, so the end may overshoot the limit, but by less than one
    // step.
    EXPECT_LT(waited, c.timeout + s_fake.step) << "ended at the first pass past the timeout";
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    // The pass that reaches the limit prints the timeout line in place of a waiting line. So
    // 90,000 ms gives 45 - 1 = 44 waiting lines, the last at 88,000 ms, and 20,000 ms gives 10 - 1
    // = 9.
    EXPECT_EQ(count(err, "timeout"), 1u);
    // A waiting line every 2 s of the wait, the first after 2,000 ms.
    EXPECT_EQ(count(err, "psxtrelvik: netplay admit waiting sim=42 stall=peer-input lead=-1 ("),
              c.timeout / 2000 - 1)
        << err.substr(0, 400);
    EXPECT_NE(err.find("(2000ms"), std::string::npos);
    EXPECT_NE(err.find(c.waiting_suffix), std::string::npos);
    EXPECT_EQ(exit_origin(), c.reason);
    EXPECT_EQ(out_, std::string("psxtrelvik: netplay ended (") + c.reason +
                        ") \xE2\x80\x94 returning to lobby\n");
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(s_fake.shutdowns, 1) << "the engine is shut down";
  }
}

TEST_F(NetplayGlueTest, PeerLossFailedLoadQuitAndEscapeEndTheGame) {
  struct Case {
    const char* reason;
    void (*arrange)(void);
  } cases[] = {
      {"netplay_peer_disconnect", [] { s_fake.peer_disconnected = 1; }},
      {"netplay_load_failed", [] { s_fake.load_failed = 1; }},
      {"sdl_window_close",
       [] {
         SDL_Event e{};
         e.type = SDL_EVENT_QUIT;
         // Waits in SDL's queue until the barrier handles events, as a click on the window's close
         // button would.
         SDL_PushEvent(&e);
       }},
      {"netplay_barrier_escape",
       [] {
         SDL_Event e{};
         e.type = SDL_EVENT_KEY_DOWN;
         e.key.key = SDLK_ESCAPE;
         e.key.scancode = SDL_SCANCODE_ESCAPE;
         e.key.down = true;
         SDL_PushEvent(&e);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    s_fake = FakeEngine{};
    s_fake.admit_after = -1;
    psx_clear_return_to_lobby();
    // Must follow the reset of s_fake, since two of the cases set their flag in it and would lose
    // it otherwise.
    c.arrange();
    admit();
    EXPECT_EQ(exit_origin(), c.reason);
    EXPECT_EQ(out_, std::string("psxtrelvik: netplay ended (") + c.reason +
                        ") \xE2\x80\x94 returning to lobby\n");
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(s_fake.polls, 0) << "the game ended before the engine was asked to admit";
  }
  // Another key goes on waiting.
  s_fake = FakeEngine{};
  s_fake.admit_after = 2;
  psx_clear_return_to_lobby();
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = SDLK_A;
  e.key.down = true;
  SDL_PushEvent(&e);
  admit();
  EXPECT_EQ(psx_return_to_lobby_requested(), 0);
  // Two refusals and the admission: the key was taken from the queue without cutting the wait
  // short.
  EXPECT_EQ(s_fake.polls, 3);
}

TEST_F(NetplayGlueTest, AnInputDesyncIsToldOnceAndWaits16msAPass) {
  s_fake.admit_after = -1;
  // The fake reports the desync on every call, so a single line in the output proves that the
  // barrier remembers having told it.
  s_fake.desync = 1;
  const std::string err = admit();
  EXPECT_EQ(count(err,
                  "psxtrelvik: netplay INPUT desync tick=77 local=ffff7fff remote=ffffffff "
                  "\xE2\x80\x94 stalled\n"),
            1u);
  // The stall ends as an admit stall after 20 s of 16 ms waits.
  EXPECT_EQ(s_fake.slept_16, (20000 + 15) / 16);
  EXPECT_EQ(exit_origin(), "netplay_admit_stall");
}

TEST_F(NetplayGlueTest, TimingCountsEachAdmittedFrame) {
  setenv("PSX_NETPLAY_TIMING", "1", 1);
  // Has to come after setenv: the fixture's own reset ran before the variable was set, and this
  // one makes the glue take up the new value.
  netplay_glue_reset_for_tests();
  for (int i = 0; i < 3; ++i) {
    s_fake.polls = 0;
    // One refused poll before the admission, so each frame has some waiting to measure.
    s_fake.admit_after = 1;
    admit();
  }
  uint64_t admit_ticks = 0, guest_ticks = 0, frames = 0;
  netplay_timing_take(&admit_ticks, &guest_ticks, &frames);
  EXPECT_EQ(frames, 3u);
  EXPECT_GT(admit_ticks, 0u);
  netplay_timing_take(&admit_ticks, &guest_ticks, &frames);
  EXPECT_EQ(frames, 0u) << "taken counters start again";
  EXPECT_EQ(admit_ticks, 0u);

  setenv("PSX_NETPLAY_TIMING", "0", 1);
  netplay_glue_reset_for_tests();
  admit();
  // Figures the caller does not want may be null.
  netplay_timing_take(nullptr, nullptr, &frames);
  EXPECT_EQ(frames, 0u) << "timing off counts nothing";
}

TEST_F(NetplayGlueTest, TheFpsLineCarriesTheNetplayFigures) {
  setenv("PSX_NETPLAY_TIMING", "1", 1);
  setenv("PSX_FPS_TELEMETRY", "1", 1);
  netplay_glue_reset_for_tests();
  frame_diag_reset_for_tests();
  g_headless = 1;
  for (int i = 0; i < 2; ++i) {
    s_fake.polls = 0;
    admit();
  }
  // Three presents make two gaps, 10 and 30 ms. The 95th percentile takes the sorted gap at (2 *
  // 95 - 95) / 100 = 0, which is the 10 ms one, and the maximum is 30.
  netplay_note_present();
  s_fake.now += 10;
  netplay_note_present();
  s_fake.now += 30;
  netplay_note_present();
  fps_readout_tick();  // starts the one-second window
  // The readout's window runs on real time, not on the fake clock, so the test has to sleep a
  // little more than one second before the second tick prints the line.
  SDL_Delay(1010);
  testing::internal::CaptureStderr();
  fps_readout_tick();
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("PSX_FPS_TELEMETRY");
  frame_diag_reset_for_tests();
  // Searching backwards from position 0 can match only at the start, so this checks that the line
  // begins with the text.
  EXPECT_EQ(err.rfind("[FPS] game: ", 0), 0u) << err;
  EXPECT_NE(err.find(" | guest="), std::string::npos) << err;
  EXPECT_NE(err.find(" ms/f admit="), std::string::npos) << err;
  EXPECT_NE(err.find(" ms/f replay=0% present_gap_p95=10 ms max=30 ms (n=2)\n"), std::string::npos)
      << err;
  // Starts at a value other than 0, so the 0 below must have been written by the call.
  uint64_t frames = 9;
  netplay_timing_take(nullptr, nullptr, &frames);
  EXPECT_EQ(frames, 0u) << "the line takes the counters";
}

// A netplay game that did not come from the lobby ends the process with status 0 after the
// ordered shut-down.
int s_report_fd = -1;
// Runs in the child as an exit handler and sends the final state through the pipe, since the
// parent cannot see the child's memory. The lobby figure shows that no return to the lobby was
// asked for.
void report_at_exit(void) {
  char line[256];
  const int n =
      std::snprintf(line, sizeof line, "shutdowns=%d origin=%s lobby=%d", s_fake.shutdowns,
                    exit_origin().c_str(), psx_return_to_lobby_requested());
  // A failed write turns the exit status into 3, so the parent's check for 0 fails instead of
  // passing without a report.
  if (write(s_report_fd, line, size_t(n)) < 0) _exit(3);
}

TEST_F(NetplayGlueTest, OutsideTheLobbyTheGameEndsTheProcessWithStatusZero) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Text still buffered at the fork would exist in both processes, and the child's ordinary exit
  // would print it a second time.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    s_report_fd = fds[1];
    std::atexit(report_at_exit);
    g_netplay_from_lobby = 0;
    s_fake.admit_after = -1;
    s_fake.peer_disconnected = 1;
    netplay_barrier_admit();
    // _exit skips the exit handlers, so coming here would give status 2 and an empty report, and
    // both checks in the parent would fail.
    _exit(2);  // not reached: the soft exit ends the process
  }
  // The parent's copy of the write end must be closed, or the read loop would wait for an end of
  // file that does not come even after the child is gone.
  close(fds[1]);
  std::string report;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status, so this is settled before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "shutdowns=1 origin=netplay_peer_disconnect lobby=0");
}

TEST_F(NetplayGlueTest, SoftExitRestoresVsyncAndNamesAMissingReason) {
  g_netplay_vsync_forced_off = 1;
  testing::internal::CaptureStdout();
  netplay_soft_exit(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "psxtrelvik: netplay ended (?) \xE2\x80\x94 returning to lobby\n");
  EXPECT_EQ(g_netplay_vsync_forced_off, 0);
  EXPECT_EQ(psx_return_to_lobby_requested(), 1);
  EXPECT_EQ(s_fake.shutdowns, 1);
}

// ---- Presents ----

TEST_F(NetplayGlueTest, PresentGapsOfAGameWithTimingOn) {
  setenv("PSX_NETPLAY_TIMING", "1", 1);
  netplay_glue_reset_for_tests();
  // Gaps 1, 2, ..., 20 ms: the 95th percentile is the sorted gap at (20 * 95 - 95) / 100 = 18,
  // 19 ms.
  netplay_note_present();
  // The present above only sets the starting time, so 21 presents give 20 gaps.
  for (uint64_t g = 1; g <= 20; ++g) {
    s_fake.now += g;
    netplay_note_present();
  }
  uint32_t p95 = 0, max = 0;
  netplay_present_gap_stats(&p95, &max);
  EXPECT_EQ(p95, 19u);
  EXPECT_EQ(max, 20u);
  netplay_present_gap_stats(&p95, &max);
  EXPECT_EQ(p95, 0u) << "the table was emptied";
  EXPECT_EQ(max, 0u);

  // 200 gaps: the first 128 are kept, the rest dropped until the table is read.
  for (uint64_t g = 1; g <= 200; ++g) {
    s_fake.now += g;
    netplay_note_present();
  }
  netplay_present_gap_stats(nullptr, &max);
  // Gap number g lasts g ms, so the largest gap kept is also the number kept. It also shows that
  // emptying the table keeps the time of the last present: had that been lost, the first gap would
  // be 2 ms and the maximum 129.
  EXPECT_EQ(max, 128u);

  // No game: nothing recorded.
  s_fake.active = 0;
  s_fake.now += 5;
  netplay_note_present();
  s_fake.now += 5;
  netplay_note_present();
  netplay_present_gap_stats(&p95, &max);
  EXPECT_EQ(max, 0u);
}

TEST_F(NetplayGlueTest, HeldPresentAtMostOncePerClampedFramePeriod) {
  const double saved = g_frame_period_ms;
  struct Case {
    // The period is held between 8 and 33 ms: 100 becomes 33, while 1 and 0 become 8. The clock
    // counts whole milliseconds, so 1000 / 59.94 = 16.68 needs 17.
    double period_ms;
    uint64_t every;
  } cases[] = {{1000.0 / 59.94, 17}, {20.0, 20}, {100.0, 33}, {1.0, 8}, {0.0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period_ms);
    g_frame_period_ms = c.period_ms;
    netplay_glue_reset_for_tests();
    // The first call after a reset presents at once, whatever the clock says, and starts the
    // period.
    EXPECT_EQ(netplay_hold_last_present_tick(), 1);
    s_fake.now += c.every - 1;
    EXPECT_EQ(netplay_hold_last_present_tick(), 0) << "too soon";
    // One more millisecond completes the period counted from the last present; the refused call in
    // between did not start it again.
    s_fake.now += 1;
    EXPECT_EQ(netplay_hold_last_present_tick(), 1);
  }
  g_frame_period_ms = saved;

  // Each held present counts as a present for the gap table.
  setenv("PSX_NETPLAY_TIMING", "1", 1);
  netplay_glue_reset_for_tests();
  EXPECT_EQ(netplay_hold_last_present_tick(), 1);
  s_fake.now += 40;
  EXPECT_EQ(netplay_hold_last_present_tick(), 1);
  uint32_t max = 0;
  netplay_present_gap_stats(nullptr, &max);
  EXPECT_EQ(max, 40u);
}

TEST_F(NetplayGlueTest, CatchUpPresentsLiveAtMostEvery150msAndTellsNewTicks) {
  testing::internal::CaptureStderr();
  // 24 remaining is too few for a live present while 28 is still enough. The refusal neither
  // prints a line nor uses up the 150 ms, as the next call succeeds at the same time.
  EXPECT_EQ(netplay_replay_catchup_should_live_present(24), 0);
  EXPECT_EQ(netplay_replay_catchup_should_live_present(30), 1);
  s_fake.now += 149;
  EXPECT_EQ(netplay_replay_catchup_should_live_present(30), 0);
  s_fake.now += 1;
  EXPECT_EQ(netplay_replay_catchup_should_live_present(29), 1) << "same tick: not told again";
  // A new sim tick is what brings the second line. The present just before it was granted as well
  // but stayed silent, as tick 42 had been told already.
  s_fake.sim = 43;
  s_fake.now += 150;
  EXPECT_EQ(netplay_replay_catchup_should_live_present(28), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "psxtrelvik: rb catchup frontier_rem=30 sim=42 target=90 present=live\n"
            "psxtrelvik: rb catchup frontier_rem=28 sim=43 target=90 present=live\n");
}

TEST_F(NetplayGlueTest, LocalViewportSlotNeedsTheSwitchAGameAndASplitScreen) {
  sw_backend_register();
  gr_set_backend(0);
  gpu_init();
  gpu_write_gp1(0x08000001u);  // 320 wide
  gpu_write_gp1(0x03000000u);
  auto split_frame = [] {
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 159u | (239u << 10)}) gpu_write_gp0(w);
    gpu_vblank_tick();
    for (uint32_t w : {0xE3000000u | 160u, 0xE4000000u | 319u | (239u << 10)}) gpu_write_gp0(w);
    gpu_vblank_tick();
  };
  const int32_t saved = g_netplay_local_viewport;
  struct Case {
    int32_t viewport;
    int active;
    bool split;
    int local_slot;
    int want;
  } cases[] = {
      {1, 1, true, 1, 1},  {1, 1, true, 0, 0},  {1, 1, true, -1, 0},
      {0, 1, true, 1, -1}, {1, 0, true, 1, -1}, {1, 1, false, 1, -1},
  };
  for (const Case& c : cases) {
    // Starts the GPU afresh for each row, so that a split screen seen in an earlier row does not
    // carry over into the one without a split.
    gpu_init();
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x03000000u);
    if (c.split) split_frame();
    // Checks the premise first: a wrong slot further down then points to the slot logic and not to
    // the split detection.
    ASSERT_EQ(gpu_last_frame_vertical_split_screen(), c.split ? 1 : 0);
    g_netplay_local_viewport = c.viewport;
    s_fake.active = c.active;
    s_fake.local_slot = c.local_slot;
    // -1 means that no local viewport is chosen. With the switch, a game and a split screen
    // present, an unknown local slot of -1 falls back to 0.
    EXPECT_EQ(netplay_local_viewport_slot(), c.want)
        << "viewport " << c.viewport << " active " << c.active << " split " << c.split << " slot "
        << c.local_slot;
  }
  g_netplay_local_viewport = saved;
  netplay_glue_set_engine(nullptr);
  EXPECT_EQ(netplay_local_viewport_slot(), -1) << "no game runs with the built-in engine";
}

// ---- The local pad on virtual gamepads ----

class NetplayCapture : public NetplayGlueTest {
 protected:
  void SetUp() override {
    NetplayGlueTest::SetUp();
    // Set before the gamepad subsystem starts, because SDL chooses its joystick drivers then. With
    // HIDAPI off, pads it would find on the machine stay out of the way of the virtual ones.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    testing::internal::CaptureStdout();
    controller_map_load_input_ini(dir_.path().string());  // no input.ini there: the default map
    testing::internal::GetCapturedStdout();
    sio_init();
    // About a tenth of the axis range of 32767, set both globally and for each player.
    controller_deadzone = 3277;
    for (PlayerInput& p : g_players) {
      p.device = PLAYER_DEVICE_GAMEPAD;
      p.deadzone = 3277;
    }
    a_.attach("netplay pad A", 11);
    // A fatal failure inside attach returns from attach alone, so SetUp has to look for it and
    // stop by itself.
    if (HasFatalFailure()) return;
    b_.attach("netplay pad B", 12);
    if (HasFatalFailure()) return;
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    // The tests count on pad A belonging to player 1 and pad B to player 2, so both players must
    // have an open gamepad before a test begins.
    ASSERT_NE(g_players[0].gamepad, nullptr);
    ASSERT_NE(g_players[1].gamepad, nullptr);
  }
  void TearDown() override {
    g_mod_controller_policy[0] = ModControllerPolicy{};
    // The gamepads are closed while their virtual devices still exist, and both go before the base
    // class shuts SDL down.
    close_controller();
    a_.detach();
    b_.detach();
    NetplayGlueTest::TearDown();
  }
  PsxNetPad capture(int player, int slot = -1, int* result = nullptr) {
    // A virtual button or axis reaches the gamepad state only at an update, so without this the
    // capture would read the values from before the test's changes.
    SDL_UpdateGamepads();
    PsxNetPad pad;
    // Fills the pad with a pattern, so that a field the capture fails to write shows up as a wrong
    // value and not as a lucky zero.
    std::memset(&pad, 0x5A, sizeof pad);
    const int r = capture_pad_slot_exclusive(player, &pad, slot);
    if (result) *result = r;
    return pad;
  }
  disc_fixtures::TempDir dir_;
  VirtualPad a_, b_;
};

TEST_F(NetplayCapture, APlayersOwnPadOnlyInItsMode) {
  SDL_SetJoystickVirtualButton(a_.joy, SDL_GAMEPAD_BUTTON_SOUTH, true);
  SDL_SetJoystickVirtualAxis(a_.joy, SDL_GAMEPAD_AXIS_LEFTX, 16384);
  SDL_SetJoystickVirtualButton(b_.joy, SDL_GAMEPAD_BUTTON_EAST, true);
  s_keys[SDL_SCANCODE_Z] = s_keys[SDL_SCANCODE_X] = s_keys[SDL_SCANCODE_RETURN] =
      true;  // bindings held too

  int r = 0;
  PsxNetPad p = capture(0, -1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(uint16_t(p.buttons), 0xFFFF & ~0x4000) << "pad A's cross only: no keys, no pad B";
  // Half deflection less the deadzone, stretched over what is left: (16384 - 3277) / (32767 -
  // 3277) is 0.444, which is 56 steps of 127 above the centre at 128.
  EXPECT_EQ(p.sticks[0], 184);
  EXPECT_EQ(p.sticks[1], 128);
  EXPECT_EQ(p.analog, 1);
  EXPECT_EQ(p.valid, 1);

  p = capture(1, -1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(uint16_t(p.buttons), 0xFFFF & ~0x2000) << "pad B's circle only";
  EXPECT_EQ(p.sticks[0], 128);

  // Digital: centred sticks, the left stick presses the D-pad.
  g_players[0].pad_mode = 2;
  // The X axis goes back to the centre first, so that the stick points up and nowhere else.
  SDL_SetJoystickVirtualAxis(a_.joy, SDL_GAMEPAD_AXIS_LEFTX, 0);
  SDL_SetJoystickVirtualAxis(a_.joy, SDL_GAMEPAD_AXIS_LEFTY, -20000);
  p = capture(0, -1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(p.analog, 0);
  // Looks at the D-pad up bit alone, because pad A's cross is still held from the first part and
  // clears its own bit.
  EXPECT_EQ(uint16_t(p.buttons) & 0x0010, 0) << "left stick up is D-pad up";
  for (uint8_t s : p.sticks) EXPECT_EQ(s, 128);
}

TEST_F(NetplayCapture, AModsPolicyChoosesTheMode) {
  // The callback's answer uses the same numbers as pad_mode: 2 is digital and 1 is analog. The
  // second half sets the two against each other, and the policy wins.
  g_mod_controller_policy[0].callback = [](const ControllerPolicyInput*) { return int32_t(2); };
  g_mod_controller_policy[0].initial_mode = 2;
  SDL_SetJoystickVirtualAxis(a_.joy, SDL_GAMEPAD_AXIS_LEFTX, 30000);
  PsxNetPad p = capture(0);
  EXPECT_EQ(p.analog, 0) << "the policy made the analog pad digital";
  for (uint8_t s : p.sticks) EXPECT_EQ(s, 128);
  g_mod_controller_policy[0].callback = [](const ControllerPolicyInput*) { return int32_t(1); };
  g_players[0].pad_mode = 2;
  p = capture(0);
  EXPECT_EQ(p.analog, 1) << "and a digital one analog, its sticks read";
  EXPECT_GT(p.sticks[0], 128);
}

TEST_F(NetplayCapture, KeyboardPlayerIsDigitalFromItsOwnBindings) {
  g_players[0].device = PLAYER_DEVICE_KEYBOARD;
  s_keys[SDL_SCANCODE_X] = true;  // player 1's cross
  // Pad A is attached and has circle down, which would clear 0x2000 if the capture mixed the
  // gamepad into a keyboard player's buttons.
  SDL_SetJoystickVirtualButton(a_.joy, SDL_GAMEPAD_BUTTON_EAST, true);
  int r = 0;
  const PsxNetPad p = capture(0, -1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(uint16_t(p.buttons), 0xFFFF & ~0x4000) << "no gamepad merged in";
  EXPECT_EQ(p.analog, 0);
  EXPECT_EQ(p.valid, 1);
}

TEST_F(NetplayCapture, NoDeviceGivesZeroAndTheEmptyPad) {
  struct Case {
    const char* what;
    int player;
    void (*arrange)(void);
  } cases[] = {
      {"no device", 0, [] { g_players[0].device = PLAYER_DEVICE_NONE; }},
      {"gamepad player whose pad is not open", 1, [] { g_players[1].gamepad = nullptr; }},
      {"player outside 0..1", 2, [] {}},
      {"negative player", -1, [] {}},
  };
  for (const Case& c : cases) {
    // One case clears the pointer to an open gamepad. It is put back right after the capture, so
    // that the later cases and the closing in TearDown find it again.
    SDL_Gamepad* keep = g_players[1].gamepad;
    c.arrange();
    // Starts at a value the function is not expected to return, so the 0 has to come from the
    // call.
    int r = 9;
    const PsxNetPad p = capture(c.player, -1, &r);
    g_players[1].gamepad = keep;
    EXPECT_EQ(r, 0) << c.what;
    EXPECT_EQ(uint16_t(p.buttons), 0xFFFF) << c.what;
    for (uint8_t s : p.sticks) EXPECT_EQ(s, 128) << c.what;
    EXPECT_EQ(p.analog, 0) << c.what;
    EXPECT_EQ(p.valid, 0) << c.what;
  }
  EXPECT_EQ(capture_pad_slot_exclusive(0, nullptr, -1), 0);
}

// ---- The forced software GPU on a real window ----

class NetplayForceGpu : public testing::Test {
 protected:
  void SetUp() override {
    g_headless = 0;
    g_gl_active = 0;
    // The lock and the two netplay GPU flags are globals that outlive a test, so they are cleared
    // both here and in TearDown.
    s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0;
    sw_backend_register();
    gr_set_backend(0);
    gr_set_scale(1);
    gpu_init();
  }
  void TearDown() override {
    // The window goes first, while SDL and the flags that describe it are still in place; SDL_Quit
    // comes last.
    game_window_teardown();
    g_gl_active = 0;
    gl_renderer_set_cpu_auth_dual(0);
    s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0;
    g_gl_fbo_present = 0;
    gr_set_backend(0);
    gr_set_scale(1);
    g_video_scale = 1;
    g_headless = 1;
    SDL_Quit();
  }
  // A window on the virtual display (OpenGL when asked); a missing display skips, or fails in CI.
  std::string open_window(bool opengl) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      return "no display: DISPLAY is not set (scripts/test.sh starts Xvfb)";
    if (!SDL_Init(SDL_INIT_VIDEO)) return std::string("SDL video: ") + SDL_GetError();
    // SDL reads the OpenGL attributes when it creates the window, so they must be set before that
    // call.
    if (opengl) gl_renderer_window_attributes();
    sdl_window = SDL_CreateWindow("netplay gpu test", 640, 480, opengl ? SDL_WINDOW_OPENGL : 0);
    if (!sdl_window) return std::string("window: ") + SDL_GetError();
    if (opengl && !gl_renderer_init_context(sdl_window)) return "no OpenGL 3.3 context";
    g_gl_active = opengl ? 1 : 0;
    return "";
  }
};

// A macro rather than a function, so that the skip or failure is raised in the body of the test
// and ends the test itself.
#define OPEN_WINDOW(opengl)                                                            \
  do {                                                                                 \
    const std::string why = open_window(opengl);                                       \
    if (!why.empty()) SKIP_OR_FAIL_IN_CI("the netplay GPU tests cannot run: " << why); \
  } while (0)

TEST_F(NetplayForceGpu, EachPresentOfAGameGoesIntoTheGapTable) {
  OPEN_WINDOW(false);
  gpu_write_gp1(0x08000001u);  // 320 dots
  gpu_write_gp1(0x03000000u);  // display on
  setenv("PSX_NETPLAY_TIMING", "1", 1);
  // This fixture does not install the fake engine as the other does, so the test sets it up by
  // hand and takes it out again before the checks.
  s_fake = FakeEngine{};
  const NetplayGlueEngine e = fake_engine();
  netplay_glue_set_engine(&e);
  netplay_glue_reset_for_tests();
  present_display_frame();
  s_fake.now += 25;
  present_display_frame();
  s_fake.now += 15;
  present_display_frame();
  uint32_t p95 = 0, max = 0;
  netplay_present_gap_stats(&p95, &max);
  netplay_glue_set_engine(nullptr);
  unsetenv("PSX_NETPLAY_TIMING");
  netplay_glue_reset_for_tests();
  // The gaps are 25 and 15 ms. With two gaps the percentile takes the smaller one after sorting,
  // whatever order they came in.
  EXPECT_EQ(p95, 15u);
  EXPECT_EQ(max, 25u);
}

TEST_F(NetplayForceGpu, WithoutAPresentPathItStaysUnlockedAndSaysSo) {
  ASSERT_EQ(sdl_window, nullptr);
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "psxtrelvik: netplay SW GPU forced but present path failed (expect black/empty window "
            "\xE2\x80\x94 will "
            "retry)\n");
  // The lock stays open after a failure, so a later call goes through the whole set-up again.
  EXPECT_EQ(s_netplay_sw_gpu_locked, 0);
  EXPECT_EQ(gr_backend(), 0);
}

TEST_F(NetplayForceGpu, SoftwareWindowLocksTheSoftwareBackendAtScaleOne) {
  OPEN_WINDOW(false);
  // Both scales start at 3, so the 1 read back below must come from the forced set-up and not from
  // the fixture.
  g_video_scale = 3;
  gr_set_scale(3);
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "psxtrelvik: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
  EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_EQ(gr_scale(), 1);
  EXPECT_NE(sdl_renderer, nullptr);
  EXPECT_NE(sdl_texture, nullptr);
  EXPECT_EQ(netplay_gl_dual_quality(), 0);
  // Locked and still valid: only the scale is asserted again, without a line.
  gr_set_scale(2);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  psx_frontend_netplay_force_sw_gpu();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(gr_scale(), 1);
}

TEST_F(NetplayForceGpu, OpenGLWindowKeepsOpenGLInDualRasterAtTheClampedScale) {
  OPEN_WINDOW(true);
  gr_set_backend(1);
  gpu_init();  // the OpenGL backend gets the GPU's VRAM, as at bring-up
  // Turned on beforehand to show that the dual-raster set-up turns it off again.
  g_gl_fbo_present = 1;
  g_video_scale = 2;
  testing::internal::CaptureStdout();
  psx_frontend_netplay_force_sw_gpu();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("psxtrelvik: netplay dual-raster (SW@1x CPU-auth + OpenGL@2x present; no FBO "
                     "readback)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
  EXPECT_EQ(gr_backend(), 1);
  EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
  // The present scale follows g_video_scale while the software raster stays at 1, so the sharper
  // picture does not change the VRAM the game computes with.
  EXPECT_EQ(g_gl.requested_scale, 2) << "the OpenGL present scale (taken up with the next context)";
  EXPECT_EQ(g_gl_fbo_present, 0);
  EXPECT_EQ(netplay_gl_dual_quality(), 1);
  // Again, with a scale beyond the range: clamped to 4, nothing printed.
  g_video_scale = 9;
  testing::internal::CaptureStdout();
  psx_frontend_netplay_force_sw_gpu();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_gl.requested_scale, 4);
  // The quality answer follows each of its conditions.
  g_gl_fbo_present = 1;
  EXPECT_EQ(netplay_gl_dual_quality(), 0) << "an FBO present";
  g_gl_fbo_present = 0;
  gl_renderer_set_cpu_auth_dual(0);
  EXPECT_EQ(netplay_gl_dual_quality(), 0) << "not dual-raster";
  gl_renderer_set_cpu_auth_dual(1);
  s_netplay_gl_present = 0;
  EXPECT_EQ(netplay_gl_dual_quality(), 0) << "not the netplay OpenGL present";
}

}  // namespace
