#include "host/psx_netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint8_t g_netplay_vsync_forced_off = 0;

namespace {

const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

void env_decimal(const char* name, int32_t* out) {
  if (const char* v = env_value(name)) *out = int32_t(std::strtol(v, nullptr, 10));
}

void env_text(const char* name, char (&out)[64]) {
  if (const char* v = env_value(name)) std::snprintf(out, sizeof out, "%s", v);
}

}  // namespace

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
  if (!cfg) return;
  std::memset(cfg, 0, sizeof(*cfg));
  cfg->slots = 2;
  cfg->input_player = -1;
  cfg->delay = 2;
  cfg->prediction = 4;
  cfg->session_id = 1;
  std::snprintf(cfg->bind, sizeof cfg->bind, "%s", "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
  if (!cfg) return;
  if (const char* v = env_value("PSX_NETPLAY")) cfg->enabled = v[0] != '0' ? 1 : cfg->enabled;
  env_decimal("PSX_NET_SLOT", &cfg->slot);
  env_decimal("PSX_NET_SLOTS", &cfg->slots);
  env_decimal("PSX_NET_INPUT_PLAYER", &cfg->input_player);
  env_decimal("PSX_NET_DELAY", &cfg->delay);
  env_decimal("PSX_NET_PREDICTION", &cfg->prediction);
  if (const char* v = env_value("PSX_NET_SESSION_ID")) cfg->session_id = uint32_t(std::strtoul(v, nullptr, 10));
  env_text("PSX_NET_BIND", cfg->bind);
  env_text("PSX_NET_PEER", cfg->peer);
  if (const char* v = env_value("PSX_NET_TRANSPORT")) {
    if (std::strcmp(v, "ice") == 0 || std::strcmp(v, "ICE") == 0) cfg->transport = 1;
    else if (std::strcmp(v, "lan") == 0 || std::strcmp(v, "LAN") == 0) cfg->transport = 2;
  }
  if (const char* v = env_value("PSX_NET_FORCE_TURN")) cfg->force_turn = v[0] != '0' ? 1 : 0;
  if (const char* v = env_value("PSX_NET_MODE")) {
    if (std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0) cfg->mode = 1;
    else if (std::strcmp(v, "delay") == 0 || std::strcmp(v, "delay-sync") == 0) cfg->mode = 0;
  }
}

void psx_netplay_shutdown(void) {}

int psx_netplay_start(const PsxNetplayConfig*) { return -1; }

void psx_netplay_cold_reset(void) {}

void psx_netplay_bind_guest_saves(void) {}

void psx_netplay_bind_cpu(CPUState*) {}
