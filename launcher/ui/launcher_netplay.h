// The netplay screens: the lobby list with its dialogs, the room window with its lobby mods and
// settings dialogs, and the model operations they share (joining, host addresses, the network
// settings file). Everything about lobbies comes from the host's netplay table; a host without
// one never sees these screens. Main thread, inside the frame being built.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "launcher/trelvik_launcher.h"

struct LauncherModel;
struct LauncherTheme;

// A lobby as the list shows it (zeroed before the table fills it).
typedef struct TrelvikLauncherCNetplayLobby {
  char id[40];  // "lan:<host>:<port>" for a LAN or direct lobby
  char name[64];
  char game[96];
  int32_t players;
  int32_t max_players;
  int32_t locked;      // a password is needed
  int32_t latency_ms;  // negative when not measured
  int32_t kind;        // 1: two linked consoles
} TrelvikLauncherCNetplayLobby;

// One of this machine's addresses a LAN host may advertise.
typedef struct TrelvikLauncherCNetplayHostAddress {
  char address[64];
  char label[64];
} TrelvikLauncherCNetplayHostAddress;

// A seat of the lobby the player sits in.
typedef struct TrelvikLauncherCNetplayPlayer {
  int32_t seat;  // 0..7
  char name[64];
  int32_t has_mods;
  int32_t is_host;
  int32_t latency_ms;
  int32_t is_local;
  int32_t bios_reported;
  int32_t has_retail_bios;
  int32_t runs_open_bios;
} TrelvikLauncherCNetplayPlayer;

// A mod of the lobby's plan as this machine sees it.
typedef struct TrelvikLauncherCNetplayModPlan {
  char package_id[96];
  char version[32];
  char name[64];
  int32_t installed;
  char reason[96];
  int32_t built_in;
  int32_t reserved;
} TrelvikLauncherCNetplayModPlan;

// Copies s (null as empty) into out, cut to fit and terminated.
inline void np_copy(char* out, size_t size, const char* s) {
  if (!out || size == 0) return;
  const size_t n = s ? strnlen(s, size - 1) : 0;
  if (n) memcpy(out, s, n);
  out[n] = 0;
}

// The seat count for a configured player count: 2..8, 2 for none.
inline int32_t np_clamp_seats(int32_t configured) {
  return configured < 2 ? 2 : (configured > 8 ? 8 : configured);
}

// Slot numbers of the netplay table's functions.
enum {
  NP_SERVER_URL = 1, NP_SET_SERVER_URL = 2, NP_CONNECT = 3, NP_IS_CONNECTED = 4, NP_POLL = 5,
  NP_SET_PLAYER_NAME = 6, NP_REQUEST_LOBBIES = 8, NP_LOBBY_COUNT = 9, NP_LOBBY_GET = 10,
  NP_LOCAL_IP = 11, NP_PUBLIC_IP = 12, NP_CREATE_LOBBY = 13, NP_JOIN = 14, NP_LEAVE = 15,
  NP_IN_LOBBY = 16, NP_IS_HOST = 17, NP_PLAYER_COUNT = 18, NP_PLAYER_GET = 19,
  NP_MOVE_PLAYER = 20, NP_SET_MODS_READY = 23, NP_START = 24, NP_LAUNCH_READY = 25,
  NP_LAUNCH_BEGIN = 26, NP_LAUNCH_PARAMS = 27, NP_LOCAL_ADDRESS_GET = 28, NP_KICK = 29,
  NP_LAST_ERROR = 30, NP_CLEAR_LAST_ERROR = 31, NP_INPUT_DELAY = 32, NP_SET_INPUT_DELAY = 33,
  NP_TRANSPORT_FLAG = 34, NP_MAX_PLAYERS = 36, NP_TURN_FORCED = 37, NP_ROLLBACK_ENABLED = 39,
  NP_SET_ROLLBACK = 40, NP_INPUT_PREDICTION = 41, NP_SET_INPUT_PREDICTION = 42,
  NP_MULTITAP_ANALOG = 43, NP_SET_MULTITAP_ANALOG = 44, NP_LAN_ACTIVE = 45,
  NP_CANCEL_MOD_DOWNLOAD = 50, NP_MOD_DOWNLOAD_PROGRESS = 51, NP_MOD_TRANSFER_ERROR = 52,
  NP_LINK_AVAILABLE = 53, NP_LOBBY_KIND = 54, NP_SET_LOBBY_KIND = 55, NP_LOBBY_MODS_CHANGED = 56,
  NP_LOBBY_MOD_COUNT = 57, NP_LOBBY_MOD_GET = 58, NP_MISSING_MOD_COUNT = 59,
  NP_DOWNLOAD_MODS = 60, NP_MOVE_SELF = 61, NP_REQUEST_SWAP = 62, NP_SWAP_REQUEST_GET = 63,
  NP_SWAP_ANSWER = 64, NP_SWAP_STATUS = 65, NP_SWAP_DISMISS = 66,
};

// The function in slot n typed as F, or null.
template <class F>
inline F np_slot(const TrelvikLauncherCNetplayCallbacks* t, int n) {
  F f = nullptr;
  if (t) memcpy(&f, reinterpret_cast<void* const*>(t) + n, sizeof f);
  return f;
}
// Calls the int-returning slot n with no argument but the user pointer; `none` when it is null.
inline int np_int(const TrelvikLauncherCNetplayCallbacks* t, int n, int none = 0) {
  auto f = np_slot<int (*)(void*)>(t, n);
  return f ? f(t->user) : none;
}
inline void np_call(const TrelvikLauncherCNetplayCallbacks* t, int n) {
  if (auto f = np_slot<void (*)(void*)>(t, n)) f(t->user);
}
inline void np_call_i(const TrelvikLauncherCNetplayCallbacks* t, int n, int v) {
  if (auto f = np_slot<void (*)(void*, int)>(t, n)) f(t->user, v);
}
inline void np_call_s(const TrelvikLauncherCNetplayCallbacks* t, int n, const char* s) {
  if (auto f = np_slot<void (*)(void*, const char*)>(t, n)) f(t->user, s);
}

// The network settings file, relative to the working folder.
extern const char* const kNpNetworkSettingsPath;

// Joins the lobby selected in the list (asks for the password of a locked one).
void np_join_selected(LauncherModel* m);
// Collects this machine's addresses and settles the advertised IP.
void np_refresh_host_ip(LauncherModel* m);
// Writes the lobby server address, the preferred IP and the port. -> 0, or negative when the
// file could not be replaced (the old one then stays whole).
int np_save_network_settings(const LauncherModel* m);
// Reads the network settings file into the model. -> true when it was read.
bool np_load_network_settings(LauncherModel* m);
// The netplay layer's last error code as the status text.
void np_ingest_last_error(LauncherModel* m, const TrelvikLauncherCNetplayCallbacks* t);
// Ends the launcher with Play when the match is ready to start.
void np_try_launch(LauncherModel* m);
// A read-only field whose text can be selected and copied.
void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* theme);
// The host's dialog for a new lobby.
void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme* theme);
// The room's "Lobby Mods" and "Lobby Settings" dialogs.
void draw_netplay_lobby_dialogs(LauncherModel* m, const LauncherTheme* theme, bool is_host);
// The automatic input delay and prediction for the lobby's highest peer latency.
struct NpAutoDelay {
  int32_t latency_used;
  int32_t before_floor;
  int32_t delay;
  int32_t prediction;
};
NpAutoDelay np_auto_delay(int32_t max_latency, bool rollback, bool relay);
