// Front-end netplay glue.
#include "host/netplay_glue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/frame_pacing.h"
#include "host/psx_netplay.h"
#include "host/psx_netplay_rb.h"

namespace {

int s_timing = -1;  // -1 not read yet
uint32_t s_gaps[128];
uint32_t s_gap_count = 0;
uint64_t s_last_present_ms = 0;
uint64_t s_last_live_ms = 0;
bool s_live_once = false;
uint32_t s_last_printed_sim = 0xFFFFFFFFu;

}  // namespace

int netplay_timing_on(void) {
  if (s_timing < 0) {
    const char* v = std::getenv("PSX_NETPLAY_TIMING");
    s_timing = v && v[0] && v[0] != '0' ? 1 : 0;
  }
  return s_timing;
}

void netplay_note_present(void) {
  if (!psx_netplay_active() || !netplay_timing_on()) return;
  const uint64_t now = psx_host_mono_ms();
  if (s_last_present_ms != 0 && s_gap_count < 128) s_gaps[s_gap_count++] = uint32_t(now - s_last_present_ms);
  s_last_present_ms = now;
}

void netplay_present_gap_stats(uint32_t* p95, uint32_t* max) {
  uint32_t a = 0, b = 0;
  if (s_gap_count > 0) {
    std::sort(s_gaps, s_gaps + s_gap_count);
    a = s_gaps[(s_gap_count * 95 - 95) / 100];
    b = s_gaps[s_gap_count - 1];
  }
  s_gap_count = 0;
  if (p95) *p95 = a;
  if (max) *max = b;
}

int netplay_replay_catchup_should_live_present(uint32_t frames_remaining) {
  if (frames_remaining <= 24) return 0;
  const uint64_t now = psx_host_mono_ms();
  if (s_live_once && now - s_last_live_ms < 150) return 0;
  s_live_once = true;
  s_last_live_ms = now;
  const uint32_t sim = psx_netplay_sim_tick();
  if (sim != s_last_printed_sim) {
    std::fprintf(stderr, "psxtrelvik: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", frames_remaining, sim,
                 psx_netplay_rb_episode_target());
    s_last_printed_sim = sim;
  }
  return 1;
}

int netplay_local_viewport_slot(void) {
  // The viewport counts only during a netplay game, which never runs here.
  return -1;
}

void netplay_glue_reset_for_tests(void) {
  s_timing = -1;
  s_gap_count = 0;
  s_last_present_ms = s_last_live_ms = 0;
  s_live_once = false;
  s_last_printed_sim = 0xFFFFFFFFu;
}
