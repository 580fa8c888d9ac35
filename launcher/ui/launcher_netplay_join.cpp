// Joining the selected lobby, this machine's addresses for a LAN host, and the network settings
// file the lobby list reads once a run.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "common/file_replace.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/ui/launcher_netplay.h"

// Turns the row selected in the lobby list into a joined lobby, gathers the addresses a host can
// advertise, and keeps the server address, IP and port in a key=value text file. The LauncherModel
// carries the state between these steps: the file fills the preferred IP, and the address scan
// then keeps that IP if the machine still has it. Loading therefore has to come before the first
// scan. Join failures reach the player as netplay_status text, not as a return value.
const char* const kNpNetworkSettingsPath = "saves/netplay/network settings";

namespace {


bool netplay_ready(const LauncherModel* m) {
  return m && m->netplay_available && m->netplay_callbacks;
}


// A value ends at its first line end, as the reader cuts it: a value holding one would
// otherwise add a line of its own and with it a key.
void append_line(std::string& out, const char* key, const char* value) {
  out += key;
  out += '=';
  const char* v = value ? value : "";
  out.append(v, strcspn(v, "\r\n"));
  out += '\n';
}

}  // namespace

void np_join_selected(LauncherModel* m) {
  if (!netplay_ready(m)) return;
  const TrelvikLauncherCNetplayCallbacks* t = m->netplay_callbacks;
  if (m->netplay_selected_lobby < 0) {
    np_copy(m->netplay_status, sizeof m->netplay_status, "Select a lobby from the server list.");
    return;
  }
  TrelvikLauncherCNetplayLobby lobby;
  memset(&lobby, 0, sizeof lobby);
  auto get = np_slot<int (*)(void*, int, TrelvikLauncherCNetplayLobby*)>(t, NP_LOBBY_GET);
  if (!get || !get(t->user, m->netplay_selected_lobby, &lobby)) {
    np_copy(m->netplay_status, sizeof m->netplay_status, "Selected lobby is no longer available.");
    return;
  }
  // A locked lobby is not joined here. The request flag opens the password dialog, which reads the
  // lobby again and calls the join slot itself.
  if (lobby.locked) {
    m->netplay_join_password[0] = 0;
    m->netplay_join_request = 1;
    return;
  }
  auto join = np_slot<int (*)(void*, const TrelvikLauncherCNetplayLobby*, const char*, const char*)>(
      t, NP_JOIN);
  if (!join) return;
  char bind[64];
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    np_copy(m->netplay_status, sizeof m->netplay_status, "No free UDP port near 7778. Try again.");
    return;
  }
  const int r = join(t->user, &lobby, "", bind);
  if (r == -3) {
    np_copy(m->netplay_status, sizeof m->netplay_status,
              "No LAN/Direct IP lobby at that address. If the host is online, join from the "
              "server list.");
    return;
  }
  if (r != 0) {
    np_copy(m->netplay_status, sizeof m->netplay_status, "Could not join lobby.");
    return;
  }
  // Terminated before it is read as a string. The "lan:" prefix is 4 characters, so
  // "lan:host:7777" leaves "host:7777" as the endpoint.
  lobby.id[sizeof lobby.id - 1] = 0;
  if (strncmp(lobby.id, "lan:", 4) == 0) {
    m->netplay_lan_lobby = 1;
    np_copy(m->netplay_lan_endpoint, sizeof m->netplay_lan_endpoint, lobby.id + 4);
  } else {
    m->netplay_lan_lobby = 0;
    m->netplay_lan_endpoint[0] = 0;
  }
  // A lobby reporting 0 or 1 seats takes the game's player count instead, clamped to 2..8:
  // max_players 0 with player_count 5 gives 5.
  m->netplay_lobby_seats = lobby.max_players > 1 ? lobby.max_players : np_clamp_seats(m->player_count);
}

void np_refresh_host_ip(LauncherModel* m) {
  if (!netplay_ready(m)) return;
  const TrelvikLauncherCNetplayCallbacks* t = m->netplay_callbacks;
  m->netplay_host_address_count = 0;
  auto get = np_slot<int (*)(void*, int, TrelvikLauncherCNetplayHostAddress*)>(t, NP_LOCAL_ADDRESS_GET);
  if (get) {
    // At most eight entries are asked for, and the first refusal ends the list. Blank and repeated
    // addresses are dropped, so a repeated address keeps its first label.
    for (int i = 0; i < 8; ++i) {
      TrelvikLauncherCNetplayHostAddress e;
      memset(&e, 0, sizeof e);
      if (!get(t->user, i, &e)) break;
      e.address[63] = 0;
      e.label[63] = 0;
      if (!e.address[0]) continue;
      bool seen = false;
      for (int k = 0; k < m->netplay_host_address_count; ++k)
        if (strcmp(m->netplay_host_addresses[k].address, e.address) == 0) seen = true;
      if (seen) continue;
      const int n = m->netplay_host_address_count++;
      np_copy(m->netplay_host_addresses[n].address, 64, e.address);
      np_copy(m->netplay_host_addresses[n].label, 64, e.label);
    }
  }
  auto local_ip = np_slot<int (*)(void*, char*, int)>(t, NP_LOCAL_IP);
  // The single-address slot is only a fallback for when the list gave nothing.
  if (m->netplay_host_address_count == 0 && local_ip) {
    char ip[64];
    memset(ip, 0, sizeof ip);
    if (local_ip(t->user, ip, sizeof ip) && ip[0]) {
      ip[63] = 0;
      np_copy(m->netplay_host_addresses[0].address, 64, ip);
      np_copy(m->netplay_host_addresses[0].label, 64, "Local network");
      m->netplay_host_address_count = 1;
    }
  }
  // The host dialog compares against this exact word to keep Create Lobby disabled. The saved IP
  // stays untouched, so a later scan can still match it.
  if (m->netplay_host_address_count == 0) {
    np_copy(m->netplay_advertised_ip, sizeof m->netplay_advertised_ip, "Unavailable");
    return;
  }
  // The saved IP outranks the one shown; if neither is among the addresses found, entry 0 is
  // taken.
  const char* key = m->netplay_saved_ip[0] ? m->netplay_saved_ip : m->netplay_advertised_ip;
  int chosen = 0;
  for (int k = 0; k < m->netplay_host_address_count; ++k)
    if (strcmp(m->netplay_host_addresses[k].address, key) == 0) {
      chosen = k;
      break;
    }
  char pick[64];
  np_copy(pick, sizeof pick, m->netplay_host_addresses[chosen].address);
  np_copy(m->netplay_advertised_ip, sizeof m->netplay_advertised_ip, pick);
  np_copy(m->netplay_saved_ip, sizeof m->netplay_saved_ip, pick);
}

int np_save_network_settings(const LauncherModel* m) {
  if (!m) return -1;
  // mkdir makes one level at a time, so the parent comes first. The results are ignored because an
  // existing folder also reports failure.
  mkdir("saves", 0755);
  mkdir("saves/netplay", 0755);
  std::string text;
  append_line(text, "lobby_url", m->netplay_server_url);
  append_line(text, "preferred_ip",
              m->netplay_saved_ip[0] ? m->netplay_saved_ip : m->netplay_advertised_ip);
  append_line(text, "preferred_port", m->netplay_port_text);
  return file_replace(kNpNetworkSettingsPath, text.data(), text.size(), nullptr, 0);
}

bool np_load_network_settings(LauncherModel* m) {
  FILE* f = fopen(kNpNetworkSettingsPath, "rb");
  if (!f) return false;
  char line[320];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    char* eq = strchr(line, '=');
    // Only the first '=' separates key from value, so a URL containing '=' survives whole.
    if (!eq) continue;
    *eq = 0;
    const char* value = eq + 1;
    // A blank value leaves the model's current one in place.
    if (!value[0]) continue;
    if (strcmp(line, "lobby_url") == 0) {
      np_copy(m->netplay_server_url, sizeof m->netplay_server_url, value);
    } else if (strcmp(line, "preferred_ip") == 0) {
      // Filling both fields lets the next address scan look for this IP.
      np_copy(m->netplay_advertised_ip, sizeof m->netplay_advertised_ip, value);
      np_copy(m->netplay_saved_ip, sizeof m->netplay_saved_ip, value);
    } else if (strcmp(line, "preferred_port") == 0) {
      np_copy(m->netplay_port_text, sizeof m->netplay_port_text, value);
    }
  }
  fclose(f);
  return true;
}
