// The netplay frame barrier, the local pad capture it stages, and the soft exit that ends a
// netplay game. No netplay game runs in this system: the barrier returns at once there; the
// engine record (netplay_glue_set_engine) lets a test play an engine that runs.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "debug/crash_trace.h"
#include "debug/latency_ring.h"
#include "debug/starvation_ring.h"
#include "devices/sio.h"
#include "host/cmdline.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/input_map.h"
#include "host/netplay_glue.h"
#include "host/netplay_glue_engine.h"
#include "host/pad_input.h"
#include "host/psx_keybinds.h"
#include "host/psx_netplay.h"
#include "host/shutdown.h"
#include "render/gl_backend.h"
#include "runtime/psx_scheduler.h"

namespace {

// The limits all count from entry to netplay_barrier_admit. The engine's state on each pass
// decides which one applies: loading a state, link not running, or running but not admitted.
constexpr uint64_t kStateBarrierTimeoutMs = 90000;
constexpr uint64_t kLinkStallTimeoutMs = 90000;
constexpr uint64_t kAdmitStallTimeoutMs = 20000;
constexpr uint64_t kWaitLineEveryMs = 2000;

// Timing of the barrier, in performance-counter ticks.
uint64_t s_admit_ticks = 0, s_guest_ticks = 0, s_timing_frames = 0;
uint64_t s_last_admit_end = 0;  // 0 before the first admission

}  // namespace

// Adds one admitted frame to the running totals. They grow until netplay_timing_take reads them,
// so a reader gets the average wait as admit ticks divided by frames.
void netplay_timing_add(uint64_t admit_ticks, uint64_t guest_ticks) {
  s_admit_ticks += admit_ticks;
  s_guest_ticks += guest_ticks;
  ++s_timing_frames;
}

void netplay_timing_take(uint64_t* admit_ticks, uint64_t* guest_ticks, uint64_t* frames) {
  if (admit_ticks) *admit_ticks = s_admit_ticks;
  if (guest_ticks) *guest_ticks = s_guest_ticks;
  if (frames) *frames = s_timing_frames;
  // The totals are zeroed even when the caller passed null for some of them. s_last_admit_end is
  // kept, so the next frame's guest time is still measured from the last admission.
  s_admit_ticks = s_guest_ticks = s_timing_frames = 0;
}

void netplay_barrier_reset(void) {
  s_admit_ticks = s_guest_ticks = s_timing_frames = 0;
  s_last_admit_end = 0;
}

// ---- Pad capture ----

int capture_pad_slot_exclusive(int player, PsxNetPad* pad, int port_slot) {
  if (!pad) return 0;
  *pad = psx_netpad_empty();
  // The pad is already set to empty at this point, so this return and the one below leave a
  // defined pad behind.
  if (player < 0 || player > 1) return 0;
  const PlayerInput& p = g_players[player];
  const bool keyboard = p.device == PLAYER_DEVICE_KEYBOARD;
  // A gamepad player without an open gamepad counts as having no device. The 0 lets
  // stage_local_sample try the other player.
  if (!keyboard && !(p.device == PLAYER_DEVICE_GAMEPAD && p.gamepad)) return 0;
  const int n = player + 1;
  // The player picks the device and, as the 1-based n, the bindings; the slot picks the emulated
  // seat, hence the policy and the multitap. Player 0 in port slot 1 is read with n = 1 but
  // follows the policy of slot 1.
  const int slot = port_slot >= 0 ? port_slot : player;
  // The slot test comes first because policies exist for players 0 and 1 only, and the slot is
  // used as an index.
  const bool policy = slot <= 1 && g_mod_controller_policy[slot].callback != nullptr;
  const bool tap_digital = sio_pad_on_multitap(slot) && !sio_get_multitap_analog();
  // Parsed as (tap_digital || keyboard) ? 2 : p.pad_mode, so a digital multitap seat or a keyboard
  // outranks the player's own setting.
  const int32_t base = tap_digital || keyboard ? 2 : p.pad_mode;
  uint8_t sticks[4] = {128, 128, 128, 128};
  // A policy may turn a digital base mode into analog, so the sticks are read for it as well.
  // Without either condition they stay at the centre value 128.
  if (base == 1 || policy) pad_sticks_for(p, n, sticks);
  const bool* keys = pad_input_game_keys();
  // This first button word is input for the policy, made before the mode is known. The final word
  // is built again below, because the gamepad reading takes the resolved mode as an argument.
  const uint16_t provisional =
      keyboard ? psx_keybinds_pad_word(keys, n)
               : controller_pad_buttons(controller_map_for(p), p.gamepad, true, p.deadzone);
  PadSources src;
  src.device = 1;
  src.keyboard = 1;
  src.all_gamepads = 0;
  const int32_t mode = controller_policy_resolve_mode(slot, n, base, src, p, provisional, sticks);
  const uint16_t word =
      keyboard ? psx_keybinds_pad_word(keys, n)
               : controller_pad_buttons(controller_map_for(p), p.gamepad, mode == 1, p.deadzone);
  pad->buttons = int16_t(word);
  // In digital mode the centre value is sent even if the sticks were read for a policy, so no
  // deflection reaches the engine with a digital pad.
  for (int i = 0; i < 4; ++i) pad->sticks[i] = mode == 1 ? sticks[i] : 128;
  pad->analog = mode == 1 ? 1 : 0;
  pad->valid = 1;
  return 1;
}

// ---- Soft exit ----

void netplay_soft_exit(const char* reason) {
  const NetplayGlueEngine& e = netplay_glue_engine();
  psx_crash_trace_set_exit_origin(reason);
  // The flag is cleared before the swap interval is asked for, so the answer is worked out in the
  // state that holds after netplay. It then goes to whichever presenters exist.
  if (g_netplay_vsync_forced_off) {
    g_netplay_vsync_forced_off = 0;
    const int s = present_effective_swap_interval();
    if (g_gl_active) gl_renderer_set_swap_interval(s);
    // SDL's renderer gets plain 0 or 1 here, so a negative (adaptive) interval becomes 1.
    if (sdl_renderer) SDL_SetRenderVSync(sdl_renderer, s != 0 ? 1 : 0);
  }
  latency_ring_set_present_mode(present_effective_swap_interval());
  // The engine ends before either way out is taken. Callers in the barrier return straight after
  // this function and make no further engine calls.
  e.shutdown();
  // A game that did not come from the lobby has nowhere to return to, so this branch ends the
  // process and the function does not return.
  if (!g_netplay_from_lobby) {
    shutdown_runtime();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(0);
  }
  std::printf("psxtrelvik: netplay ended (%s) \xE2\x80\x94 returning to lobby\n",
              reason ? reason : "?");
  std::fflush(stdout);
  psx_request_return_to_lobby();
}

// ---- The barrier ----

namespace {

// The local pad the engine asked for: the input player's own device, else the other
// player's, else the empty pad; headless, the empty pad presented as analog.
void stage_local_sample(const NetplayGlueEngine& e) {
  PsxNetPad pad = psx_netpad_empty();
  // No device is read when headless. The pad is marked valid all the same, so the engine gets a
  // usable sample with nothing pressed.
  if (g_headless) {
    pad.analog = 1;
    pad.valid = 1;
  } else {
    const int want = e.input_player() == 1 ? 1 : 0;
    const int seat = e.local_slot();
    // The second capture runs only if the first player has no device. Both use the same seat, so
    // changing the device does not change which seat's policy and multitap mode apply.
    if (!capture_pad_slot_exclusive(want, &pad, seat) &&
        !capture_pad_slot_exclusive(1 - want, &pad, seat))
      pad = psx_netpad_empty();
    psx_netplay_normalize_pad(&pad);
    // Pad words are active low: a clear bit 0x0008 means Start is held. 0xFFF7 logs 1 and 0xFFFF
    // logs 0.
    psx_start_bisect_log("cap", e.sim_tick(), -1, (uint16_t(pad.buttons) & 0x0008) == 0 ? 1 : 0, -1,
                         -1, 0, 0, 0);
  }
  e.stage_local(&pad);
}

// Ends the game with a wait-information line; -> true (the caller returns).
bool stall_exit(const NetplayGlueEngine& e, const char* what, const char* reason) {
  char stall[64];
  uint32_t sim = 0;
  int32_t lead = 0;
  // Asked before netplay_soft_exit, which shuts the engine down.
  e.admit_wait_info(stall, int(sizeof stall), &sim, &lead);
  std::fprintf(
      stderr,
      "psxtrelvik: netplay %s timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n",
      what, sim, stall, lead);
  netplay_soft_exit(reason);
  return true;
}

// SDL's events while the barrier waits. -> true when the game ended.
bool barrier_events(void) {
  // Refreshes the gamepad state before the local sample that may be taken later in the same pass.
  if (!psx_start_bisect_no_gc_update_in_admit()) SDL_UpdateGamepads();
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    switch (ev.type) {
      case SDL_EVENT_QUIT:
        netplay_soft_exit("sdl_window_close");
        return true;
      case SDL_EVENT_KEY_DOWN:
        // Key repeats are ignored, so an Escape key held since before the wait does not end the
        // game; it takes a fresh press.
        if (ev.key.key == SDLK_ESCAPE && !ev.key.repeat) {
          netplay_soft_exit("netplay_barrier_escape");
          return true;
        }
        break;
      case SDL_EVENT_GAMEPAD_ADDED:
      case SDL_EVENT_GAMEPAD_REMOVED:
        // A gamepad plugged in or removed during a long wait is taken into account by the next
        // capture.
        refresh_player_devices();
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

void netplay_barrier_admit(void) {
  const NetplayGlueEngine& e = netplay_glue_engine();
  if (!e.active()) return;
  starvation_watchdog_heartbeat();
  // Two clocks are used. The engine's milliseconds drive the timeouts, so a test's record can
  // control them, while the performance counter feeds the timing totals.
  const uint64_t t0 = e.now_ms();
  const uint64_t tick0 = SDL_GetPerformanceCounter();
  uint64_t next_wait_line = t0 + kWaitLineEveryMs;
  bool desync_told = false;
  for (;;) {
    if (barrier_events()) return;
    e.pump();
    if (e.peer_disconnected()) {
      netplay_soft_exit("netplay_peer_disconnect");
      return;
    }
    if (e.consume_load_apply_failed()) {
      netplay_soft_exit("netplay_load_failed");
      return;
    }
    // The sample is staged before the poll, so a frame that was waiting only for local input can
    // be admitted in this same pass.
    if (e.needs_local_sample()) stage_local_sample(e);
    // Polled before the timeouts are looked at, so a frame that becomes ready at the limit is
    // still admitted.
    if (e.poll_admit()) break;

    const uint64_t now = e.now_ms();
    const uint64_t waited = now - t0;
    const bool load = e.in_load_barrier() != 0;
    const bool running = e.is_running() != 0;
    // Exactly one of the three tests can apply on a pass. After 25,000 ms a running game is ended,
    // while a state load or a link still coming up goes on waiting until 90,000 ms.
    if (load && waited >= kStateBarrierTimeoutMs) {
      stall_exit(e, "state barrier", "netplay_load_stall");
      return;
    }
    if (!load && !running && waited >= kLinkStallTimeoutMs) {
      stall_exit(e, "link stall", "netplay_link_stall");
      return;
    }
    if (!load && running && waited >= kAdmitStallTimeoutMs) {
      stall_exit(e, "admit stall", "netplay_admit_stall");
      return;
    }
    // The first line comes after 2 seconds, so ordinary short waits print nothing. The next one is
    // scheduled from now, so a long pause does not cause a burst of lines.
    if (now >= next_wait_line) {
      char stall[64];
      uint32_t sim = 0;
      int32_t lead = 0;
      e.admit_wait_info(stall, int(sizeof stall), &sim, &lead);
      // The suffix names what is awaited besides the peer's input.
      const char* what = load ? ", state barrier" : !running ? ", link not running" : "";
      std::fprintf(stderr, "psxtrelvik: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n",
                   sim, stall, lead, (unsigned long long)waited, what);
      next_wait_line = now + kWaitLineEveryMs;
    }
    if (psx_start_bisect_spin_log())
      psx_start_bisect_log("spin", e.sim_tick(), -1, -1, -1, -1, 0, 0, 0);
    uint32_t tick = 0, local = 0, remote = 0;
    // A desync does not leave the loop. It is reported once per call, then events, engine and
    // timeouts keep being served every 16 ms or so, and a running game ends through the admit
    // stall limit.
    if (e.input_desync(&tick, &local, &remote)) {
      if (!desync_told) {
        std::fprintf(stderr,
                     "psxtrelvik: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 "
                     "stalled\n",
                     tick, local, remote);
        desync_told = true;
      }
      e.sleep_ms(16);
      continue;
    }
    // Waits up to 1 ms for network data, which keeps the loop from spinning at full speed.
    e.wait_recv(1);
  }
  if (netplay_timing_on()) {
    const uint64_t end = SDL_GetPerformanceCounter();
    // Admit time is the wait just ended; guest time runs from the last admission to this entry.
    // With a last end of 400, an entry at 1000 and an end at 1300, it adds 300 and 600. The first
    // frame adds a guest time of 0.
    netplay_timing_add(end - tick0, s_last_admit_end != 0 && tick0 >= s_last_admit_end
                                        ? tick0 - s_last_admit_end
                                        : 0);
    s_last_admit_end = end;
  }
}
