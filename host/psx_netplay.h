// Netplay parameters: the record the environment, the command line and the launcher fill
// before a session may start, and the calls main makes around it.
#pragma once

#include <stdint.h>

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

// Zero-fills the record and sets the defaults; null is ignored.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// PSX_NETPLAY, PSX_NET_*: each counts only when set and not empty; null is ignored.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
// Nothing to stop: no session ever starts in this system.
void psx_netplay_shutdown(void);
// The netplay engine is not part of this system: every start is refused with -1.
int psx_netplay_start(const PsxNetplayConfig* cfg);
// Per-boot netplay state, the guest-save binding and the context binding: nothing to hold
// while no session can start.
void psx_netplay_cold_reset(void);
void psx_netplay_bind_guest_saves(void);
struct CPUState;
void psx_netplay_bind_cpu(CPUState* ctx);

// The netplay engine's queries of the guest core. Not built yet: until it lands, the
// runtime's stand-ins answer that no session is active and take no snapshots.
int psx_netplay_active(void);
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
