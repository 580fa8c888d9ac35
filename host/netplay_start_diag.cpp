// START-button diagnostics along the input path: switches read once, sample lines of the
// bisect and the per-frame consumer notes, on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/frame_pacing.h"
#include "host/psx_netplay.h"

namespace {

// One cached environment switch. The state moves from -1 to 0 or 1 at the first query and then
// stays, so later changes to the environment go unseen until the test reset.
struct Switch {
  const char* name;
  const char* message;  // printed when first found on; null for none
  int state;            // -1 not read yet
};

// The query functions below address this table by position, so a new entry goes at the end or
// their indices must move with it.
Switch s_switches[] = {
    {"PSX_START_BISECT",
     "psxtrelvik: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold Start 1s "
     "offline + online; compare streams)\n",
     -1},
    {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", "psxtrelvik: start-bisect NO GameControllerUpdate in admit spin\n", -1},
    {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "psxtrelvik: start-bisect NO TipHold capture refresh\n", -1},
    {"PSX_START_BISECT_NO_CATCHUP", "psxtrelvik: start-bisect NO catch-up budget\n", -1},
    {"PSX_START_BISECT_NO_REPLAY_PRODUCE", "psxtrelvik: start-bisect NO Replay tip produce\n", -1},
    {"PSX_START_BISECT_SPIN", nullptr, -1},
    {"PSX_START_CONSUMER",
     "psxtrelvik: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold Start "
     "offline + online; compare game-visible timelines)\n",
     -1},
};

int switch_on(int i) {
  Switch& s = s_switches[i];
  if (s.state < 0) {
    const char* v = std::getenv(s.name);
    // Only the exact text "1" turns a switch on; "true" or "01" reads as off.
    s.state = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    if (s.state && s.message) std::fputs(s.message, stderr);
  }
  return s.state;
}

uint32_t s_bisect_count = 0;
uint32_t s_consumer_count = 0;
uint32_t s_consumer_frame = 0;
// The last line printed for a slot, kept to drop repeats and to find the edge.
struct SlotNote {
  bool seen;
  uint32_t sim;
  int start;
};
SlotNote s_slot_notes[2];

// A negative sample means the caller had no value for that stage, which is kept apart from a
// released button.
const char* bit_text(int v) {
  return v < 0 ? "na" : (v ? "1" : "0");
}

}  // namespace

int psx_start_bisect_enabled(void) { return switch_on(0); }
int psx_start_bisect_no_gc_update_in_admit(void) { return switch_on(1); }
int psx_start_bisect_no_tiphold_capture(void) { return switch_on(2); }
int psx_start_bisect_no_catchup(void) { return switch_on(3); }
int psx_start_bisect_no_replay_produce(void) { return switch_on(4); }
int psx_start_bisect_spin_log(void) { return switch_on(5); }
int psx_start_consumer_enabled(void) { return switch_on(6); }

// The counter rises only when a line is printed, so a gap in n means lost output and not a
// disabled period.
void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim) {
  if (!psx_start_bisect_enabled()) return;
  std::fprintf(stderr,
               "psxtrelvik: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
               "tip_hold=%d resim=%d\n",
               ++s_bisect_count, "offline", path ? path : "?", (unsigned)psx_host_mono_ms(), sim, bit_text(sdl),
               bit_text(cap), bit_text(deb), bit_text(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
  std::fflush(stderr);
}

// Each call advances the frame while the switch is on, so call it once per frame. It returns 0
// when off, and the first counted frame is 1.
uint32_t psx_start_consumer_offline_frame(void) {
  return psx_start_consumer_enabled() ? ++s_consumer_frame : 0;
}

void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons) {
  if (!psx_start_consumer_enabled() || slot < 0 || slot > 1) return;
  // Pad words are active low: 0xFFF7 has bit 3 clear and gives start=1, while 0xFFFF gives 0.
  const int start = (buttons & 0x0008) == 0 ? 1 : 0;
  SlotNote& n = s_slot_notes[slot];
  const char* edge = "-";
  if (n.seen) {
    // The same frame noted twice with the same state prints once; a changed state within one frame
    // still gets its line.
    if (n.sim == sim && n.start == start) return;
    if (start != n.start) edge = start ? "\xE2\x86\x93" : "\xE2\x86\x91";
  }
  std::fprintf(stderr,
               "psxtrelvik: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
               "resim=%d\n",
               ++s_consumer_count, "offline", sim, slot, start, edge, (unsigned)buttons, (unsigned)psx_host_mono_ms(), 0);
  n.seen = true;
  n.sim = sim;
  n.start = start;
}

// Setting the states back to -1 makes the next query read the environment again and repeat its
// start message.
void psx_start_diag_reset_for_tests(void) {
  for (Switch& s : s_switches) s.state = -1;
  s_bisect_count = s_consumer_count = s_consumer_frame = 0;
  s_slot_notes[0] = s_slot_notes[1] = SlotNote{};
}
