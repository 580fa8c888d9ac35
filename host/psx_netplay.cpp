// Netplay parameters, captured pads and the netplay engine's fixed answers.
#include "host/psx_netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/sio.h"

// The two flags sit outside the unnamed namespaces because the header declares them extern for
// other files.
uint8_t g_netplay_vsync_forced_off = 0;
int32_t g_netplay_from_lobby = 0;

namespace {

// Folds unset and empty into null, so callers need a single test to keep the value they already
// have.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Leaves the target alone when the variable is missing. Otherwise strtol reads up to the first
// character that is no digit: "3x" gives 3, "-1" gives -1, and a text without digits gives 0, not
// the earlier value.
void env_decimal(const char* name, int32_t* out) {
  if (const char* v = env_value(name)) *out = int32_t(std::strtol(v, nullptr, 10));
}

// Taking the array by reference keeps its size, so sizeof gives 64 and not the size of a pointer.
// A longer value is cut to 63 characters and the terminator.
void env_text(const char* name, char (&out)[64]) {
  if (const char* v = env_value(name)) std::snprintf(out, sizeof out, "%s", v);
}

}  // namespace

// Must run before psx_netplay_apply_env or any other source of settings, because the memset wipes
// the whole record. Fields not named below stay 0, so the session is disabled, the mode is
// delay-sync and the peer text is empty.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
  if (!cfg) return;
  std::memset(cfg, 0, sizeof(*cfg));
  cfg->slots = 2;
  // 0 would name a real player, so -1 marks that none has been chosen.
  cfg->input_player = -1;
  cfg->delay = 2;
  cfg->prediction = 4;
  cfg->session_id = 1;
  std::snprintf(cfg->bind, sizeof cfg->bind, "%s", "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
  if (!cfg) return;
  // The variable can switch netplay on but not off: "1" sets 1, while a value starting with '0'
  // keeps what the record held. PSX_NET_FORCE_TURN below differs, as a leading '0' there does
  // clear its field.
  if (const char* v = env_value("PSX_NETPLAY")) cfg->enabled = v[0] != '0' ? 1 : cfg->enabled;
  env_decimal("PSX_NET_SLOT", &cfg->slot);
  env_decimal("PSX_NET_SLOTS", &cfg->slots);
  env_decimal("PSX_NET_INPUT_PLAYER", &cfg->input_player);
  env_decimal("PSX_NET_DELAY", &cfg->delay);
  env_decimal("PSX_NET_PREDICTION", &cfg->prediction);
  // Parsed as unsigned, so ids above 2147483647 fit.
  if (const char* v = env_value("PSX_NET_SESSION_ID"))
    cfg->session_id = uint32_t(std::strtoul(v, nullptr, 10));
  env_text("PSX_NET_BIND", cfg->bind);
  env_text("PSX_NET_PEER", cfg->peer);
  if (const char* v = env_value("PSX_NET_TRANSPORT")) {
    // Only all-lower or all-upper spellings match; "Ice" or an unknown word keeps the transport
    // already set.
    if (std::strcmp(v, "ice") == 0 || std::strcmp(v, "ICE") == 0)
      cfg->transport = 1;
    else if (std::strcmp(v, "lan") == 0 || std::strcmp(v, "LAN") == 0)
      cfg->transport = 2;
  }
  if (const char* v = env_value("PSX_NET_FORCE_TURN")) cfg->force_turn = v[0] != '0' ? 1 : 0;
  if (const char* v = env_value("PSX_NET_MODE")) {
    if (std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0)
      cfg->mode = 1;
    else if (std::strcmp(v, "delay") == 0 || std::strcmp(v, "delay-sync") == 0)
      cfg->mode = 0;
  }
}

// ---- Captured pads ----

PsxNetPad psx_netpad_empty(void) {
  // int16_t(-1) has the same bits as 0xFFFF, which in an active-low word means that no button is
  // held.
  return PsxNetPad{int16_t(-1), {128, 128, 128, 128}, 0, 0};
}

void psx_netplay_normalize_pad(PsxNetPad* pad) {
  if (!pad) return;
  pad->valid = 1;
  // The range is 128 - 23 to 128 + 23, both ends included: 105 and 151 become 128, while 104 and
  // 152 pass unchanged. Each axis is judged alone, so one byte of a stick can snap while the other
  // keeps its value.
  for (uint8_t& s : pad->sticks)
    if (s >= 105 && s <= 151) s = 128;
  // Overrides the step above for a digital pad: even a byte of 255 ends up as 128. Running the
  // function again changes nothing.
  if (pad->analog == 0)
    for (uint8_t& s : pad->sticks) s = 128;
}

void psx_netplay_release_pads(void) {
  sio_netplay_canonicalize_session_pads();
}

// ---- The engine: no netplay game ever runs here ----

namespace {

// Cuts the value to size - 1 characters and always terminates it, so "off" in a buffer of 3
// becomes "of".
void put_text(char* text, int size, const char* value) {
  if (text && size > 0) std::snprintf(text, size_t(size), "%s", value);
}

}  // namespace

int psx_netplay_start(const PsxNetplayConfig*) {
  return -1;
}
int psx_netplay_local_slot(void) {
  return -1;
}
const char* psx_netplay_transport_name(void) {
  return "none";
}
int psx_netplay_input_delay(void) {
  return 2;
}
int psx_netplay_running_liveness_timeout_ms(void) {
  return 1500;
}
int psx_netplay_poll_admit(void) {
  // Unlike the queries below this one answers 1, so a caller that waits for admission goes on at
  // once.
  return 1;
}

int psx_netplay_live_pad_buttons(uint16_t* out) {
  // The word is active low, so 0 here would read as every button held.
  if (out) *out = 0xFFFF;
  return 0;
}

// Each output is optional on its own; a null one is skipped and the others are still filled.
void psx_netplay_admit_wait_info(char* text, int size, uint32_t* sim, int32_t* lead) {
  put_text(text, size, "off");
  if (sim) *sim = 0;
  if (lead) *lead = 0;
}

int psx_netplay_diag_snapshot(char* text, int size, uint64_t* a, uint64_t* b) {
  put_text(text, size, "off");
  if (a) *a = 0;
  if (b) *b = 0;
  return 0;
}

int psx_netplay_active(void) {
  return 0;
}
int psx_netplay_is_resimulating(void) {
  return 0;
}
int psx_netplay_is_running(void) {
  return 0;
}
int psx_netplay_ice_failed(void) {
  return 0;
}
int psx_netplay_input_player(void) {
  return 0;
}
uint32_t psx_netplay_sim_tick(void) {
  return 0;
}
int psx_netplay_cd_bisect_active(void) {
  return 0;
}
int psx_netplay_needs_local_sample(void) {
  return 0;
}

int psx_netplay_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote) {
  // Cleared even though no mismatch is reported, so a caller that prints them shows no leftover
  // values.
  if (tick) *tick = 0;
  if (local) *local = 0;
  if (remote) *remote = 0;
  return 0;
}

int psx_netplay_peer_disconnected(void) {
  return 0;
}
int psx_netplay_is_host(void) {
  return 0;
}
int psx_netplay_request_save(int) {
  return 0;
}
int psx_netplay_request_load(void) {
  return 0;
}
int psx_netplay_in_load_barrier(void) {
  return 0;
}
int psx_netplay_consume_load_apply_failed(void) {
  return 0;
}
int32_t psx_netplay_remote_lead(void) {
  return 0;
}
int psx_netplay_catchup_budget(void) {
  return 0;
}
uint32_t psx_netplay_resolved_through(void) {
  return 0;
}
uint32_t psx_netplay_hash_confirm_through(void) {
  return 0;
}
int psx_netplay_rollback_mode(void) {
  return 0;
}

void psx_netplay_diag_tick(void) {}
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_stage_local(const PsxNetPad*) {}
void psx_netplay_pad_trace_dev(int, const PsxNetPad*) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(void) {}
void psx_netplay_touch_peer_liveness(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_pump(void) {}
void psx_netplay_finish_frame(void) {}
void psx_netplay_catchup_consume_frame(void) {}
// Returns at once whatever the timeout, so a loop can't rely on it for pacing.
void psx_netplay_wait_recv(uint32_t) {}
// The pointer is not kept, so the CPU state need not outlive the call.
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
