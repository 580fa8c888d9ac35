// The self-check's own state, shared by its phase machine (psx_selfcheck.cpp), its
// comparisons and report (psx_selfcheck_report.cpp) and its tests. Nothing else includes it.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

inline constexpr int SELFCHECK_PORTS = 8;
inline constexpr uint32_t SELFCHECK_SPAN_MAX = 120;
inline constexpr uint32_t SELFCHECK_FIRST_WINDOW = 900;
inline constexpr uint32_t SELFCHECK_ARM_FRAMES = 10;  // frames a window waits for its safe point

// The digests kept per frame, in this order.
enum SelfcheckDigest {
  SC_DIG_CPU,
  SC_DIG_CLK,
  SC_DIG_TIM,
  SC_DIG_RAM,
  SC_DIG_DIRTY,
  SC_DIG_CORE,  // the five above combined: not compared on its own
  SC_DIG_AV,
  SC_DIG_AUX,
  SC_DIG_CD,
  SC_DIG_SPAD,
  SC_DIG_DMA,
  SC_DIG_SIO_R,
  SC_DIG_SIO_P,
  SC_DIG_SIO_M,
  SC_DIG_SIO_T,
  SC_DIG_SIO_TAIL,  // pending interrupt and rumble: not compared
  SC_DIGESTS
};

enum SelfcheckPhase {
  SC_PHASE_OFF = 0,
  SC_PHASE_WAIT_WINDOW = 1,
  SC_PHASE_ARMED = 2,  // waiting for a safe point to take the window snapshot
  SC_PHASE_RECORD = 3,
  SC_PHASE_WAIT_LOAD = 4,
  SC_PHASE_REPLAY = 5,
};

struct SelfcheckPad {
  uint16_t buttons;  // active low
  uint8_t lx, ly, rx, ry;
  uint8_t analog, present;
};

struct SelfcheckFrameRecord {
  SelfcheckPad pads[SELFCHECK_PORTS];
  uint32_t digests[SC_DIGESTS];
};

struct SelfcheckSettings {
  int on = 0;
  uint32_t interval = 600, span = 32;
  int fault = 0;
  uint32_t prime = 1;
  int mash = 0;
  uint32_t mash_rate = 75, mash_seed = 0xC0FFEEu;
};

// Registers and clock of one replayed frame, kept beside the reference record.
struct SelfcheckFrameRegs {
  uint32_t gpr[32];
  uint64_t cycles;
  uint32_t cycles_since_vblank;
  uint32_t pc;
};

struct SelfcheckMash {
  uint32_t state = 0;
  uint16_t word = 0xFFFF;
  uint32_t hold = 0;
  int64_t last_boundary = -1;
  uint32_t edges = 0;
};

struct Selfcheck {
  CPUState* ctx = nullptr;
  uint32_t bios_checksum = 0, entry_pc = 0;
  SelfcheckSettings cfg;
  int phase = SC_PHASE_OFF;
  uint32_t boundary = 0;
  uint32_t next_window = SELFCHECK_FIRST_WINDOW;
  uint32_t arm_deadline = 0;
  uint32_t window = 0;
  SelfcheckPad staged[SELFCHECK_PORTS] = {};

  uint8_t* snap = nullptr;
  size_t snap_len = 0;
  uint32_t snap_boundary = 0, snap_csv = 0;
  uint64_t snap_frame_count = 0;

  SelfcheckFrameRecord recording[SELFCHECK_SPAN_MAX] = {};
  SelfcheckFrameRecord reference[SELFCHECK_SPAN_MAX] = {};
  SelfcheckFrameRegs reference_regs[SELFCHECK_SPAN_MAX] = {};
  uint32_t replay_index = 0;
  int pass = 0;  // 0 before the first counted replay
  uint32_t warmups_left = 0;
  bool warming = false;

  uint32_t drift_count = 0, drift_first = 0;
  char drift_parts[128] = "";
  uint32_t cold_count = 0, cold_first = 0;
  uint32_t warm_count = 0, warm_first = 0;
  uint32_t windows_passed = 0, windows_failed = 0;

  // The state right after replay 1's load, which the later replays' loads must equal.
  bool post_valid = false;
  SelfcheckFrameRecord post = {};
  uint32_t post_gpr[32] = {};
  uint32_t post_pc = 0;
  uint64_t post_cycles = 0, post_frame_count = 0;

  bool reload_after_present = false;
  SelfcheckMash mash;
};

namespace selfcheck_detail {

Selfcheck& sc();

// Unset or empty: the default; otherwise a decimal number clamped to lo..hi.
uint32_t env_u32(const char* name, uint32_t def, uint32_t lo, uint32_t hi);
SelfcheckSettings read_settings();

// The resume address a window snapshot may be taken at, 0 when there is none now.
uint32_t pick_resume_pc(const CPUState* ctx, uint32_t hint);
// Word-aligned, dispatchable, none of the exception entries, and in the BIOS ROM or in guest
// RAM above its first 4 KB (kernel variables and vectors that no resume may start in).
bool snapshot_address_ok(uint32_t pc);

uint32_t mash_next(uint32_t* state);  // 32-bit xorshift; never 0

void take_digests(const CPUState* ctx, uint32_t out[SC_DIGESTS]);
// Names of the differing compared digests joined by ","; -> how many differ.
int diff_parts(const SelfcheckFrameRecord& ref, const SelfcheckFrameRecord& cur, char* text,
               size_t size);
void dump_gpr_diff(const uint32_t ref[32], const CPUState* cur, const char* label);
void report();
void cancel(const char* reason);
void free_snapshot();

}  // namespace selfcheck_detail
