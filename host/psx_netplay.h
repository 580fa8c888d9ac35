// Netplay parameters: the record the environment, the command line and the launcher fill
// before a session may start, and the netplay engine's interface as the rest of the program
// calls it. No netplay engine belongs to this system: the start is refused and every query
// answers that no netplay game runs (see the fixed answers below).
#pragma once

#include <stdint.h>

#include "host/netplay_hooks.h"

struct PsxNetplayConfig {
  int32_t enabled;       // 1 when a session was asked for
  int32_t slot;          // local seat, 0-based
  int32_t slots;         // seats in the session
  int32_t max_slots;     // the launcher's seat count
  int32_t seat_mask;     // occupied seats
  int32_t input_player;  // -1 (or above 1): start-up picks the local player
  int32_t delay;         // input delay in frames
  int32_t prediction;    // frames of prediction
  int32_t reserved;
  int32_t force_turn;
  int32_t transport;  // 1 ICE, 2 LAN
  int32_t mode;       // 1 rollback, 0 delay-sync
  uint32_t session_id;
  char bind[64];  // local address and port, NUL-terminated
  char peer[64];  // remote address and port
};

// Set while a session forced driver vsync off; never set in this system.
extern uint8_t g_netplay_vsync_forced_off;
// 1 when the netplay game was started from the launcher's lobby (a soft exit then returns to
// the lobby instead of ending the process); the launcher hand-off sets it.
extern int32_t g_netplay_from_lobby;

// Zero-fills the record and sets the defaults; null is ignored.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// PSX_NETPLAY, PSX_NET_*: each counts only when set and not empty; null is ignored.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);

// ---- Captured pads ----
// One captured local pad. Empty: buttons 0xFFFF (-1), sticks 128 x4, analog 0, valid 0.
struct PsxNetPad {
  int16_t buttons;    // active-low pad word
  uint8_t sticks[4];  // left X, left Y, right X, right Y
  uint8_t analog;
  uint8_t valid;
};
// The empty pad.
PsxNetPad psx_netpad_empty(void);
// Marks the pad valid and centres each stick byte within 23 of the centre; a digital pad's
// sticks all become 128. Null is ignored.
void psx_netplay_normalize_pad(PsxNetPad* pad);
// Both controller-port pads back to the canonical netplay state.
void psx_netplay_release_pads(void);

// ---- The engine (fixed answers: no session ever runs here) ----
struct CPUState;

int psx_netplay_start(const PsxNetplayConfig* cfg);  // -1: refused
int psx_netplay_local_slot(void);                    // -1: no seat
const char* psx_netplay_transport_name(void);        // "none"
int psx_netplay_input_delay(void);                   // 2
int psx_netplay_running_liveness_timeout_ms(void);   // 1500
int psx_netplay_poll_admit(void);                    // 1: admitted
int psx_netplay_live_pad_buttons(uint16_t* out);     // 0, *out = 0xFFFF
// The engine's wait at the admission barrier: "off" (cut to fit), sim and lead 0.
void psx_netplay_admit_wait_info(char* text, int size, uint32_t* sim, int32_t* lead);
// The engine's diagnostic snapshot: 0, "off", both counters 0.
int psx_netplay_diag_snapshot(char* text, int size, uint64_t* a, uint64_t* b);

// Queries answering 0 (false, none, count 0).
int psx_netplay_is_resimulating(void);
int psx_netplay_is_running(void);
int psx_netplay_ice_failed(void);
int psx_netplay_input_player(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
// Nonzero when the peers' inputs for one tick disagree; the tick and both pad words go through
// the non-null outs (0 here).
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote);
int psx_netplay_peer_disconnected(void);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int32_t psx_netplay_remote_lead(void);
int psx_netplay_catchup_budget(void);
uint32_t psx_netplay_resolved_through(void);
uint32_t psx_netplay_hash_confirm_through(void);
int psx_netplay_rollback_mode(void);

// Operations without effect.
void psx_netplay_diag_tick(void);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_stage_local(const PsxNetPad* pad);
void psx_netplay_pad_trace_dev(int slot, const PsxNetPad* pad);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(void);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_finish_frame(void);
void psx_netplay_catchup_consume_frame(void);
void psx_netplay_wait_recv(uint32_t timeout_ms);
void psx_netplay_bind_cpu(CPUState* ctx);

// ---- START diagnostics (each switch on only when its variable is exactly "1"; read once) ----
int psx_start_bisect_enabled(void);
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin_log(void);
int psx_start_consumer_enabled(void);
// One sample of the START bit along the input path; sdl, cap, deb, sio < 0 print "na".
void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio,
                          int latch, int tip_hold, int resim);
uint32_t psx_start_consumer_offline_frame(void);  // 1, 2, 3 ... while on, else 0
void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons);
// Tests: forget the cached switches and counters.
void psx_start_diag_reset_for_tests(void);
