// The front end's side of a netplay game: capturing the local pad for the engine, admitting
// each frame at the lockstep barrier, holding or thinning presents, present-gap timing, the
// split-screen local viewport, the forced software GPU and the soft exit back to the lobby.
// All but the local-viewport set-up act only while a netplay game runs; no netplay engine runs
// in this system, so they are reached through start-up or not at all.
#pragma once

#include <stdint.h>

struct PsxNetPad;

// ---- The engine as the glue sees it ----
// Every engine query and action the glue makes, and its clock. The built-in record points at
// the netplay engine's own functions (psx_netplay_*) and at the host's monotonic clock and
// sleep; a test installs a record of its own to play an engine that runs.
struct NetplayGlueEngine {
  int (*active)(void);
  int (*is_running)(void);
  int (*in_load_barrier)(void);
  int (*poll_admit)(void);
  int (*peer_disconnected)(void);
  int (*consume_load_apply_failed)(void);
  int (*input_desync)(uint32_t* tick, uint32_t* local, uint32_t* remote);
  int (*needs_local_sample)(void);
  int (*input_player)(void);
  int (*local_slot)(void);
  uint32_t (*sim_tick)(void);
  uint32_t (*episode_target)(void);
  void (*stage_local)(const PsxNetPad* pad);
  void (*pump)(void);
  void (*wait_recv)(uint32_t timeout_ms);
  void (*admit_wait_info)(char* text, int size, uint32_t* sim, int32_t* lead);
  void (*shutdown)(void);
  uint64_t (*now_ms)(void);
  void (*sleep_ms)(uint32_t ms);
};
NetplayGlueEngine netplay_glue_builtin_engine(void);
// Installs a copy of `engine` (null: the built-in one again). Members left null fall back to
// the built-in ones.
void netplay_glue_set_engine(const NetplayGlueEngine* engine);

// ---- Pad capture ----
// Fills `pad` from player `player`'s own device only (no other gamepad, no keyboard merge):
// digital for a keyboard player or a multitap digital seat of `port_slot` (the player index
// when -1), else the player's pad mode, resolved through a mod's controller policy. -> 1 with
// analog = (mode is analog) and valid 1; 0 for a player without a device (or a null pad),
// the pad then empty.
int capture_pad_slot_exclusive(int player, PsxNetPad* pad, int port_slot);

// ---- Start-up ----
// The split-screen local viewport and display aspect from game.toml's [netplay] table. Called
// after the mods' activation and again after a successful netplay start.
void apply_netplay_local_viewport_aspect(int netplay_requested);
// The local slot (0 or 1) while the local viewport is on, a netplay game is active and the
// GPU saw a vertical split screen in the last frame; else -1.
int netplay_local_viewport_slot(void);

// ---- Renderer ----
// Makes the simulation's VRAM CPU-authoritative at scale 1 for a netplay game: OpenGL in its
// dual-raster mode when OpenGL is active, else the software backend through SDL's renderer.
void psx_frontend_netplay_force_sw_gpu(void);
// 1 when the netplay OpenGL present may use present quality (OpenGL active, no FBO present,
// dual-raster mode).
int netplay_gl_dual_quality(void);

// ---- Frame admission and presents ----
// Per frame: returns at once unless a netplay game is active; otherwise pumps SDL events and
// the engine until the engine admits the frame, or ends the game (timeouts, a peer disconnect,
// a failed state load, a quit event, Escape) through netplay_soft_exit.
void netplay_barrier_admit(void);
// Ends the netplay game: with a game from the lobby, asks for the return to the lobby and
// returns; otherwise the ordered shut-down and exit status 0.
void netplay_soft_exit(const char* reason);
// PSX_NETPLAY_TIMING set, not empty and not beginning with "0"; read once.
int netplay_timing_on(void);
// The barrier's timing for the FPS line, in performance-counter ticks: the time spent waiting
// for admission, the time between admissions and the admitted frames; each zeroed when taken.
void netplay_timing_take(uint64_t* admit_ticks, uint64_t* guest_ticks, uint64_t* frames);
// During a netplay game with timing on: the milliseconds since the previous present go into a
// table of 128 gaps (further gaps are dropped until the table is read).
void netplay_note_present(void);
// The 95th-percentile and the largest recorded gap (0 and 0 without any); empties the table.
void netplay_present_gap_stats(uint32_t* p95, uint32_t* max);
// Re-presents the last frame at most once per clamp(frame period, 8, 33) ms. -> 1 when it
// presented, 0 when it was too soon.
int netplay_hold_last_present_tick(void);
// While a replay catches up: 0 with 24 or fewer frames remaining, else 1 at most once per
// 150 ms.
int netplay_replay_catchup_should_live_present(uint32_t frames_remaining);

// Tests: forget the cached switch, the gaps, the clocks and the timing counters.
void netplay_glue_reset_for_tests(void);
