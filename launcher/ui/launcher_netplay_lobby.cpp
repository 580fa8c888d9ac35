// The netplay lobby list (view 3), its footer and dialogs: player name, lobby server, hosting a
// lobby, a locked lobby's password and joining a LAN/direct lobby by address.
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_netplay.h"
#include "launcher/ui/launcher_screens.h"

namespace {

// Draws the lobby list, its footer and its modal dialogs, and carries out what the player picks
// there. Buttons mostly just set a request flag in the model; the dialog pass sees the flag, opens
// the matching modal and keeps it up until the flag is cleared. Each frame of the list polls the
// netplay table before reading connection state and rows from it. Refreshing, hosting and joining
// report through netplay_status, while the host dialog has its own message buffer. These three
// constants are theme colour indexes handed to tcol.
const int kMuted = 12, kHighlight = 10, kWarning = 14;

// Set for the rest of the run after the first attempt, whatever its outcome.
bool s_network_settings_loaded = false;
// The host dialog's message. It lives outside the model and is emptied whenever that dialog is
// neither requested nor open.
char s_host_create_status[160];

const char* tr(const char* s) { return launcher_i18n_text(s); }


// Null when netplay is unavailable. The np_ helpers accept a null table and then do nothing or
// return their default, so callers can pass this straight on.
const TrelvikLauncherCNetplayCallbacks* table(const LauncherModel* m) {
  return m && m->netplay_available ? m->netplay_callbacks : nullptr;
}


// All digits with a value 1..65535.
bool port_text_ok(const char* s) {
  // The length limit keeps v at 99999 or less, so it cannot overflow. "65536" passes the digit
  // test and fails the range; "00080" counts as 80.
  if (!s || !s[0] || strlen(s) > 5) return false;
  long v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  return v >= 1 && v <= 65535;
}

// The disc check's own message is preferred, being more specific than the caller's fallback.
const char* disc_problem(const LauncherModel* m, const char* fallback) {
  return m->disc_verdict.message[0] ? m->disc_verdict.message : fallback;
}

// Brings the netplay layer up to date: name first, then a connection if there is none, then a
// request for the list. It also marks the list active, which stops draw_netplay from running this
// again every frame.
void refresh_steps(LauncherModel* m) {
  const TrelvikLauncherCNetplayCallbacks* t = table(m);
  if (!t) return;
  if (m->netplay_player_name[0]) np_call_s(t, NP_SET_PLAYER_NAME, m->netplay_player_name);
  const bool connected = np_int(t, NP_IS_CONNECTED) != 0;
  const bool lan = np_int(t, NP_LAN_ACTIVE) != 0;
  // An active LAN session counts as a reason not to connect, so refreshing during one does not
  // call the connect slot.
  if (!connected && !lan) np_call(t, NP_CONNECT);
  np_call(t, NP_REQUEST_LOBBIES);
  m->netplay_lobby_active = 1;
  // draw_netplay recognises this text by its first ten characters, "Connecting". Changing or
  // translating the start of it would leave the message standing after the connection is made.
  if (!connected) np_copy(m->netplay_status, sizeof m->netplay_status, "Connecting to lobby server\xE2\x80\xA6");
}

void load_settings_once(LauncherModel* m) {
  if (s_network_settings_loaded) return;
  // Set before the work, so a missing file is not looked for again on every frame.
  s_network_settings_loaded = true;
  const TrelvikLauncherCNetplayCallbacks* t = table(m);
  // The file's URL reaches the netplay layer here, ahead of the first refresh_steps and its
  // connect call. Without a file, the layer keeps the URL it already has.
  if (np_load_network_settings(m) && m->netplay_server_url[0])
    np_call_s(t, NP_SET_SERVER_URL, m->netplay_server_url);
  // Runs after the load so that the preferred IP from the file can be matched against the
  // machine's addresses.
  np_refresh_host_ip(m);
}

void centred_text(float row_h, const ImVec4* col, const char* text) {
  // Moves down by half the spare height: a 48-pixel row with 16-pixel text starts 16 pixels lower.
  // It counts from the current cursor, so the cursor has to be at the top of the row.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - ImGui::GetTextLineHeight()) * 0.5f);
  // Both branches print the text as it stands, so a percent sign in a lobby name is not taken as a
  // format.
  if (col)
    ImGui::TextColored(*col, "%s", text);
  else
    ImGui::TextUnformatted(text);
}

void join_row(LauncherModel* m, int i) {
  // np_join_selected works from the stored selection, so the row is selected first. The old status
  // goes too, leaving only messages from this attempt.
  m->netplay_selected_lobby = i;
  m->netplay_status[0] = 0;
  if (!launcher_model_netplay_disc_ok(m)) {
    np_copy(m->netplay_status, sizeof m->netplay_status,
              disc_problem(m, "Mount the supported .cue dump before joining."));
    return;
  }
  np_join_selected(m);
}

// Prepares the host dialog rather than creating anything: the lobby itself is made by create_lobby
// when the player confirms. A missing disc or player name stops it here, and a missing name opens
// the name dialog instead.
void host_action(LauncherModel* m) {
  if (!launcher_model_netplay_disc_ok(m)) {
    np_copy(m->netplay_status, sizeof m->netplay_status,
              disc_problem(m, "Mount the supported .cue dump before hosting."));
    return;
  }
  if (!m->netplay_player_name[0]) {
    m->netplay_name_request = 1;
    return;
  }
  if (m->netplay_available) refresh_steps(m);
  // Every opening from the footer starts as an online lobby with an empty password; the lobby name
  // is kept from last time.
  m->netplay_lan_only = 0;
  np_refresh_host_ip(m);
  // Only an empty name gets the default, so a name the player typed is not overwritten.
  if (!m->netplay_host_lobby_name[0])
    snprintf(m->netplay_host_lobby_name, sizeof m->netplay_host_lobby_name, "%s's Lobby",
             m->netplay_player_name);
  m->netplay_host_password[0] = 0;
  m->netplay_host_request = 1;
}

// Loads the edit field from the URL the netplay layer is using. Cancel in the dialog calls it
// again, which is how typed changes are undone.
void open_settings_dialog(LauncherModel* m) {
  const TrelvikLauncherCNetplayCallbacks* t = table(m);
  auto url = np_slot<const char* (*)(void*)>(t, NP_SERVER_URL);
  np_copy(m->netplay_server_url, sizeof m->netplay_server_url, url ? url(t->user) : "");
}

// The numbers are positions in the footer's kLabels array, so reordering the labels means
// reordering these cases.
void footer_action(LauncherModel* m, int which) {
  switch (which) {
    case 0: host_action(m); break;
    case 1:
      open_settings_dialog(m);
      m->netplay_settings_request = 1;
      break;
    case 2:
      refresh_steps(m);
      // Indexes belong to the list as it was, so a new request drops the selection.
      m->netplay_selected_lobby = -1;
      break;
    case 3: m->netplay_direct_request = 1; break;
  }
}

// Opens the modal `name` while its request is set; -> whether it is showing this frame.
bool begin_dialog(const char* name, uint8_t request, bool wide) {
  // Opening and beginning the popup happen in one place because ImGui derives a popup's id from
  // the current window and id stack. The flag outlives this call: whoever closes the dialog must
  // clear it too, or the popup opens again on the next frame.
  if (request && !ImGui::IsPopupOpen(name)) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (wide) ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
    ImGui::OpenPopup(name);
  }
  // The null argument leaves out the title bar's close button, so the dialogs' own buttons handle
  // closing. EndPopup is due only when this returns true.
  return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void player_name_dialog(LauncherModel* m) {
  if (!begin_dialog("Player Name", m->netplay_name_request, false)) return;
  ImGui::SetNextItemWidth(320);
  const bool enter = ImGui::InputText("##player_name", m->netplay_name_edit, sizeof m->netplay_name_edit,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    // The edit buffer is separate from the real name, so cancelling only has to copy the old name
    // back.
    np_copy(m->netplay_name_edit, sizeof m->netplay_name_edit, m->netplay_player_name);
    m->netplay_name_request = 0;
    // The lobby list needs a name, so cancelling without one leaves for the dashboard. Clearing
    // netplay_name_auto lets the prompt appear again on the next visit.
    if (!m->netplay_player_name[0]) {
      m->netplay_name_auto = 0;
      launcher_model_set_view(m, LAUNCHER_VIEW_DASHBOARD);
    }
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // Enter in the text field bypasses the disabled button, hence the second test of empty below.
  const bool empty = !m->netplay_name_edit[0];
  ImGui::BeginDisabled(empty);
  const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
  ImGui::EndDisabled();
  if ((save || enter) && !empty) {
    // Rebuilds the default from the old name to tell whether the lobby name was ever customised.
    // Going from "Ann" to "Bea" turns "Ann's Lobby" into "Bea's Lobby" but leaves "Friday games"
    // alone. This must happen before netplay_player_name is overwritten.
    char old_default[96];
    snprintf(old_default, sizeof old_default, "%s's Lobby", m->netplay_player_name);
    if (!m->netplay_host_lobby_name[0] || strcmp(m->netplay_host_lobby_name, old_default) == 0)
      snprintf(m->netplay_host_lobby_name, sizeof m->netplay_host_lobby_name, "%s's Lobby",
               m->netplay_name_edit);
    np_copy(m->netplay_player_name, sizeof m->netplay_player_name, m->netplay_name_edit);
    np_call_s(table(m), NP_SET_PLAYER_NAME, m->netplay_player_name);
    m->netplay_name_request = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void network_settings_dialog(LauncherModel* m) {
  if (!begin_dialog("Network Settings", m->netplay_settings_request, true)) return;
  ImGui::TextUnformatted(tr("Lobby server URL"));
  ImGui::SetNextItemWidth(440);
  const bool enter = ImGui::InputText("##lobby_server_url", m->netplay_server_url,
                                      sizeof m->netplay_server_url, ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    // The field edits the model's URL directly, so cancelling has to fetch the URL in use again.
    open_settings_dialog(m);
    m->netplay_settings_request = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  const bool empty = !m->netplay_server_url[0];
  ImGui::BeginDisabled(empty);
  const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
  ImGui::EndDisabled();
  if ((save || enter) && !empty) {
    // The new URL is set before refresh_steps, so a connection started there uses it.
    np_call_s(table(m), NP_SET_SERVER_URL, m->netplay_server_url);
    np_save_network_settings(m);
    refresh_steps(m);
    m->netplay_settings_request = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// ImGui's character filter: returning 1 drops the typed character, 0 keeps it.
int digits_only(ImGuiInputTextCallbackData* d) {
  return (d->EventChar >= '0' && d->EventChar <= '9') ? 0 : 1;
}

// -> 0 with the lobby made, else the message is set.
void create_lobby(LauncherModel* m, int32_t limit) {
  const TrelvikLauncherCNetplayCallbacks* t = table(m);
  if (!launcher_model_netplay_disc_ok(m)) {
    np_copy(s_host_create_status, sizeof s_host_create_status,
              disc_problem(m, "Disc TOC not valid for netplay."));
    return;
  }
  auto create = np_slot<int (*)(void*, const char*, char*, const char*, const void*, int, int)>(
      t, NP_CREATE_LOBBY);
  if (!create) return;
  // A LAN-only lobby skips this, so creating one does not contact the lobby server.
  if (!m->netplay_lan_only) refresh_steps(m);
  char endpoint[96];
  // The endpoint is built as host:port text first, because the port helpers below read it and
  // rewrite it in that form.
  snprintf(endpoint, sizeof endpoint, "%s:%s",
           m->netplay_advertised_ip[0] ? m->netplay_advertised_ip : "127.0.0.1",
           m->netplay_port_text[0] ? m->netplay_port_text : "7777");
  const int32_t p = launcher_endpoint_port(endpoint);
  char in_use[160], no_free[160];
  snprintf(in_use, sizeof in_use, "Port %s is already in use. Choose a different port for this LAN lobby.",
           m->netplay_port_text);
  snprintf(no_free, sizeof no_free, "No free UDP port near %s. Try again.", m->netplay_port_text);
  // A LAN-only lobby needs exactly the port shown, so a busy one is an error. An online lobby may
  // move to another: if 7777 is busy and 7778 is returned, the endpoint is rewritten to end in
  // 7778.
  if (m->netplay_lan_only) {
    if (!launcher_udp_port_available(p)) {
      np_copy(s_host_create_status, sizeof s_host_create_status, in_use);
      return;
    }
  } else {
    const int32_t f = launcher_udp_find_free_port(p, 32);
    // The rewrite is only tried when the port really changed; if it fails, the case is reported
    // like having no free port.
    if (f < 0 || (f != p && launcher_endpoint_set_port(endpoint, sizeof endpoint, f) != 0)) {
      np_copy(s_host_create_status, sizeof s_host_create_status, no_free);
      return;
    }
  }
  const char* name = m->netplay_host_lobby_name[0] ? m->netplay_host_lobby_name : "Netplay Lobby";
  int32_t maxp = m->netplay_host_max_players;
  // The clamped value also goes back to the model: 6 with a limit of 4 becomes 4 in both the call
  // and the dialog.
  maxp = maxp < 2 ? 2 : (maxp > limit ? limit : maxp);
  m->netplay_host_max_players = maxp;
  // Sent ahead of the create call, so the layer already holds these settings when the lobby is
  // made.
  np_call_i(t, NP_SET_ROLLBACK, m->netplay_rollback);
  np_call_i(t, NP_SET_INPUT_PREDICTION, m->netplay_input_prediction);
  np_call_i(t, NP_SET_INPUT_DELAY, m->netplay_input_delay);
  const int r = create(t->user, name, endpoint, m->netplay_host_password, &m->settings,
                       m->netplay_lan_only, maxp);
  if (r == 0) {
    // The port may have moved, so the field takes it back from the endpoint. The last colon is
    // used, as the host part could contain colons of its own.
    const char* colon = strrchr(endpoint, ':');
    if (colon) np_copy(m->netplay_port_text, sizeof m->netplay_port_text, colon + 1);
    np_copy(m->netplay_lan_endpoint, sizeof m->netplay_lan_endpoint, endpoint);
    // Only a successful create makes the shown IP the preferred one here, and the save then writes
    // it together with the final port.
    np_copy(m->netplay_saved_ip, sizeof m->netplay_saved_ip, m->netplay_advertised_ip);
    np_save_network_settings(m);
    m->netplay_lobby_seats = maxp;
    s_host_create_status[0] = 0;
    // A lobby meant to be online still counts as LAN when the server connection is down at this
    // moment.
    m->netplay_lan_lobby = m->netplay_lan_only ? 1 : (np_int(t, NP_IS_CONNECTED) ? 0 : 1);
    m->netplay_host_request = 0;
    ImGui::CloseCurrentPopup();
  } else if (r == -4) {
    np_copy(s_host_create_status, sizeof s_host_create_status, m->netplay_lan_only ? in_use : no_free);
  } else {
    np_copy(s_host_create_status, sizeof s_host_create_status, "Could not create lobby.");
  }
}

// Second half of joining a locked lobby; np_join_selected emptied the password and set the
// request. It repeats that function's join steps with the typed password, and stays open on a
// refusal so that the player can retry.
void join_lobby_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!begin_dialog("Join Lobby", m->netplay_join_request, false)) return;
  const TrelvikLauncherCNetplayCallbacks* t = table(m);
  ImGui::SetNextItemWidth(320);
  ImGui::InputText(tr("Password"), m->netplay_join_password, sizeof m->netplay_join_password,
                   ImGuiInputTextFlags_Password);
  if (m->netplay_status[0]) ImGui::TextColored(tcol(th, kWarning), "%s", m->netplay_status);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    m->netplay_join_request = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Join"), ImVec2(120, 0))) {
    auto get = np_slot<int (*)(void*, int, TrelvikLauncherCNetplayLobby*)>(t, NP_LOBBY_GET);
    auto join = np_slot<int (*)(void*, const TrelvikLauncherCNetplayLobby*, const char*, const char*)>(t, NP_JOIN);
    TrelvikLauncherCNetplayLobby lobby;
    memset(&lobby, 0, sizeof lobby);
    char bind[64];
    // The lobby is read again on the click, from the selected index, because the list can change
    // while the dialog is up.
    if (get && join && get(t->user, m->netplay_selected_lobby, &lobby)) {
      if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        np_copy(m->netplay_status, sizeof m->netplay_status, "No free UDP port near 7778. Try again.");
      } else {
        const int r = join(t->user, &lobby, m->netplay_join_password, bind);
        // The codes are told apart for the player: -3 is no lobby at that address, -2 a wrong
        // password, any other nonzero value a general failure.
        if (r == -3) {
          np_copy(m->netplay_status, sizeof m->netplay_status, "No LAN/Direct IP lobby at that address.");
        } else if (r == -2) {
          np_copy(m->netplay_status, sizeof m->netplay_status, "Incorrect password.");
        } else if (r != 0) {
          np_copy(m->netplay_status, sizeof m->netplay_status, "Could not join lobby.");
        } else {
          lobby.id[sizeof lobby.id - 1] = 0;
          // Decides both LAN fields together, so an online lobby also clears an endpoint left from
          // an earlier one.
          const bool lan = strncmp(lobby.id, "lan:", 4) == 0;
          m->netplay_lan_lobby = lan;
          np_copy(m->netplay_lan_endpoint, sizeof m->netplay_lan_endpoint, lan ? lobby.id + 4 : "");
          m->netplay_lobby_seats = lobby.max_players >= 2 ? lobby.max_players : np_clamp_seats(m->player_count);
          m->netplay_join_request = 0;
          m->netplay_status[0] = 0;
          ImGui::CloseCurrentPopup();
        }
      }
    }
  }
  ImGui::EndPopup();
}

// Joins without a row from the list: it builds a lobby record holding just the id and passes that
// to the same join slot. The remaining fields stay zero.
void join_direct_dialog(LauncherModel* m, const LauncherTheme* th) {
  if (!begin_dialog("Join Direct", m->netplay_direct_request, false)) return;
  const TrelvikLauncherCNetplayCallbacks* t = table(m);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 480);
  ImGui::TextWrapped("%s",
                     tr("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after "
                        "Refresh \xE2\x80\x94 hosts announce via UDP broadcast). The host must create with "
                        "LAN/Direct IP Only checked and keep the waiting room open. Use their LAN IP on "
                        "the same network, or their Public IP with UDP port-forwarded to the host PC. "
                        "Online (Tarnholm) lobbies: join from the server list instead."));
  ImGui::PopTextWrapPos();
  ImGui::SetNextItemWidth(280);
  ImGui::InputText(tr("Host IP"), m->netplay_direct_address, sizeof m->netplay_direct_address);
  ImGui::SetNextItemWidth(160);
  ImGui::InputText(tr("Port"), m->netplay_direct_port, sizeof m->netplay_direct_port,
                   ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_CallbackCharFilter, digits_only);
  ImGui::SetNextItemWidth(280);
  ImGui::InputText(tr("Password (optional)"), m->netplay_join_password, sizeof m->netplay_join_password,
                   ImGuiInputTextFlags_Password);
  if (m->netplay_status[0]) ImGui::TextColored(tcol(th, kWarning), "%s", m->netplay_status);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    m->netplay_direct_request = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // Join needs a host and a port of 1..65535. The character filter alone would let "0" or "99999"
  // through.
  const bool ok = m->netplay_direct_address[0] && port_text_ok(m->netplay_direct_port);
  ImGui::BeginDisabled(!ok);
  const bool go = ImGui::Button(tr("Join Direct"), ImVec2(140, 0));
  ImGui::EndDisabled();
  if (go && ok) {
    TrelvikLauncherCNetplayLobby lobby;
    memset(&lobby, 0, sizeof lobby);
    char id[96];
    snprintf(id, sizeof id, "lan:%s:%s", m->netplay_direct_address[0] ? m->netplay_direct_address : "127.0.0.1",
             m->netplay_direct_port[0] ? m->netplay_direct_port : "7777");
    np_copy(lobby.id, sizeof lobby.id, id);
    char bind[64];
    auto join = np_slot<int (*)(void*, const TrelvikLauncherCNetplayLobby*, const char*, const char*)>(t, NP_JOIN);
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
      np_copy(m->netplay_status, sizeof m->netplay_status, "No free UDP port near 7778. Try again.");
    } else if (join) {
      const int r = join(t->user, &lobby, m->netplay_join_password, bind);
      if (r == -3) {
        np_copy(m->netplay_status, sizeof m->netplay_status,
                  "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                  "forwarded, and the firewall allows the game port.");
      } else if (r == -2) {
        np_copy(m->netplay_status, sizeof m->netplay_status, "Incorrect password.");
      } else if (r != 0) {
        np_copy(m->netplay_status, sizeof m->netplay_status,
                  "Could not join (lobby full, already started, or game/version mismatch).");
      } else {
        // A typed address is a LAN or direct lobby by definition, so no prefix test is needed.
        m->netplay_lan_lobby = 1;
        snprintf(m->netplay_lan_endpoint, sizeof m->netplay_lan_endpoint, "%s:%s",
                 m->netplay_direct_address, m->netplay_direct_port);
        // The record built here carries no seat count, so the game's player count decides, clamped
        // to 2..8.
        m->netplay_lobby_seats = np_clamp_seats(m->player_count);
        m->netplay_status[0] = 0;
        m->netplay_direct_request = 0;
        ImGui::CloseCurrentPopup();
      }
    }
  }
  ImGui::EndPopup();
}

}  // namespace

// One frame of the list. The order matters: settings load before the first connect, polling comes
// before state is read, and the launch check follows the poll that may have made the match ready.
void draw_netplay(LauncherModel* m, const LauncherTheme* th) {
  const TrelvikLauncherCNetplayCallbacks* t = table(m);
  if (!t) return;
  load_settings_once(m);
  // netplay_name_auto makes the prompt open by itself once, not on every frame while the name is
  // empty.
  if (!m->netplay_player_name[0] && !m->netplay_name_request && !m->netplay_name_auto) {
    m->netplay_name_request = 1;
    m->netplay_name_auto = 1;
  }
  // First frame of a visit: connects and asks for the list, after which refresh_steps has set the
  // flag.
  if (!m->netplay_lobby_active) {
    refresh_steps(m);
    m->netplay_selected_lobby = -1;
  }
  np_call(t, NP_POLL);
  np_ingest_last_error(m, t);
  if (np_int(t, NP_LAUNCH_READY)) np_try_launch(m);
  const bool connected = np_int(t, NP_IS_CONNECTED) != 0;
  const bool lan = np_int(t, NP_LAN_ACTIVE) != 0;
  // The status text doubles as the state. Only a message starting with "Connecting" is cleared or
  // replaced here, so errors from joining or hosting stay visible.
  const bool connecting = strncmp(m->netplay_status, "Connecting", 10) == 0;
  if (connected && connecting) m->netplay_status[0] = 0;
  else if (!connected && !lan && m->netplay_lobby_active && connecting)
    np_copy(m->netplay_status, sizeof m->netplay_status, "Could not reach lobby server.");

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("netplay_lobbies", ImVec2(0, 0));
  ImGui::TextColored(tcol(th, kHighlight), "%s", tr("LOBBIES"));
  if (m->netplay_status[0]) ImGui::TextColored(tcol(th, kWarning), "%s", m->netplay_status);
  ImGui::Spacing();
  const int n = np_int(t, NP_LOBBY_COUNT);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 6));
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                ImGuiTableFlags_SizingStretchProp;
  if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
    ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(tr("Game"), ImGuiTableColumnFlags_WidthStretch, 0.7f);
    ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 88);
    ImGui::TableHeadersRow();
    const float row_h = 48;
    const ImVec4 muted = tcol(th, kMuted);
    // An empty list still gets one full-height row, with its text in the first column.
    if (n < 1) {
      ImGui::TableNextRow(0, row_h);
      ImGui::TableSetColumnIndex(0);
      centred_text(row_h, nullptr, tr("No lobbies yet - host one."));
      for (int c = 1; c < 5; ++c) ImGui::TableSetColumnIndex(c);
    }
    auto get = np_slot<int (*)(void*, int, TrelvikLauncherCNetplayLobby*)>(t, NP_LOBBY_GET);
    // A lobby the table no longer returns is skipped without renumbering, so i stays the index
    // that the selection and join code use.
    for (int i = 0; i < n && get; ++i) {
      TrelvikLauncherCNetplayLobby l;
      memset(&l, 0, sizeof l);
      if (!get(t->user, i, &l)) continue;
      l.name[sizeof l.name - 1] = 0;
      l.game[sizeof l.game - 1] = 0;
      // The widgets have the same labels in every row, so the index is what keeps their ids
      // distinct.
      ImGui::PushID(i);
      ImGui::TableNextRow(0, row_h);
      ImGui::TableSetColumnIndex(0);
      // Remembered because the selectable moves the cursor down past the row; the text and the
      // button are placed from this height.
      const float top = ImGui::GetCursorPosY();
      // The selectable covers the whole row, and AllowOverlap lets the Join button on top of it
      // still receive its clicks.
      if (ImGui::Selectable("##lobby_row", m->netplay_selected_lobby == i,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                ImGuiSelectableFlags_AllowOverlap,
                            ImVec2(0, row_h))) {
        m->netplay_selected_lobby = i;
        m->netplay_status[0] = 0;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
      }
      ImGui::SetCursorPosY(top);
      // Kind 1 marks a lobby of two linked consoles. A name of 63 characters plus the longest
      // suffix of 21 makes 84, which fits the 96-byte cell.
      const char* suffix = l.kind == 1 ? (l.locked ? "  [DOR-Ozud] [locked]" : "  [DOR-Ozud]")
                                       : (l.locked ? "  [locked]" : "");
      char cell[96];
      snprintf(cell, sizeof cell, "%s%s", l.name[0] ? l.name : tr("Unnamed lobby"), suffix);
      centred_text(row_h, nullptr, cell);
      ImGui::TableSetColumnIndex(1);
      centred_text(row_h, &muted, l.game[0] ? l.game : "\xE2\x80\x94");
      ImGui::TableSetColumnIndex(2);
      snprintf(cell, sizeof cell, "%d / %d", l.players, l.max_players);
      centred_text(row_h, nullptr, cell);
      ImGui::TableSetColumnIndex(3);
      // Negative means not measured, so a dash is shown; 0 is a real reading and prints as "0 ms".
      if (l.latency_ms < 0) {
        centred_text(row_h, &muted, "\xE2\x80\x94");
      } else {
        snprintf(cell, sizeof cell, "%d ms", l.latency_ms);
        centred_text(row_h, nullptr, cell);
      }
      ImGui::TableSetColumnIndex(4);
      const float cell_w = ImGui::GetContentRegionAvail().x;
      // Centres the 72 by 30 button: an 88-pixel cell leaves 8 on each side, and 9 above and below
      // fill the 48-pixel row.
      ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (cell_w - 72) * 0.5f, top + 9));
      ImGui::BeginDisabled(!launcher_model_netplay_disc_ok(m));
      if (ImGui::Button(tr("Join"), ImVec2(72, 30))) join_row(m, i);
      ImGui::EndDisabled();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void draw_netplay_footer(LauncherModel* m, const LauncherTheme*) {
  if (!table(m)) return;
  static const char* const kLabels[4] = {"Host Lobby", "Network Settings", "Refresh", "Join Direct"};
  const float row_x = ImGui::GetCursorPosX();
  const float row_y = ImGui::GetCursorPosY();
  const float row_w = ImGui::GetContentRegionAvail().x;
  // Below this width the four buttons collapse into one menu. At exactly 708 the last button
  // starts at 518, 18 pixels after Refresh ends at 500.
  if (row_w < 708) {
    if (ImGui::Button(tr("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), 0, ImGuiWindowFlags_AlwaysVerticalScrollbar);
      for (int i = 0; i < 4; ++i)
        if (ImGui::Selectable(tr(kLabels[i]))) {
          // The action only sets flags or model state, so the menu can close at once; a requested
          // dialog is opened later by draw_netplay_dialogs.
          footer_action(m, i);
          ImGui::CloseCurrentPopup();
        }
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  const float widths[4] = {190, 170, 120, 190};
  // The first three buttons sit 10 pixels apart from the left, as in 0..190, 200..370 and
  // 380..500. Join Direct is aligned to the right edge.
  const float xs[4] = {row_x, row_x + 200, row_x + 380, row_x + row_w - 190};
  for (int i = 0; i < 4; ++i) {
    ImGui::SetCursorPos(ImVec2(xs[i], row_y));
    if (ImGui::Button(tr(kLabels[i]), ImVec2(widths[i], 46))) footer_action(m, i);
    if (i == 2 && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Reload server lobbies and rescan LAN/Direct IP"));
  }
}

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme* th) {
  // Drops a message from an earlier attempt once the dialog is gone, so the next opening starts
  // blank.
  if (!m->netplay_host_request && !ImGui::IsPopupOpen("Host Lobby")) s_host_create_status[0] = 0;
  if (!begin_dialog("Host Lobby", m->netplay_host_request, true)) return;
  const TrelvikLauncherCNetplayCallbacks* t = table(m);
  const ImVec4 muted = tcol(th, kMuted);
  ImGui::TextColored(muted, "%s", tr("Lobby name"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_lobby_name", m->netplay_host_lobby_name, sizeof m->netplay_host_lobby_name);

  // The highest seat count offered: a player count of 0 or 1 gives 2, 5 stays 5, and 12 becomes 8.
  int32_t limit = m->player_count < 1 ? 2 : (m->player_count < 2 ? 2 : (m->player_count > 8 ? 8 : m->player_count));
  bool type_decides = false;
  const char* note = tr("(this game is 2-player)");
  // When linked consoles are available, the lobby type sets the seat count on every frame, and the
  // seat list below is disabled.
  if (np_int(t, NP_LINK_AVAILABLE)) {
    const int kind = np_int(t, NP_LOBBY_KIND);
    ImGui::TextColored(muted, "%s", tr("Lobby Type"));
    ImGui::SetNextItemWidth(220);
    const char* kinds[2] = {"Standard \xE2\x80\x94 1 console, 2 players", "DOR-Ozud \xE2\x80\x94 2 consoles, 4 players"};
    if (ImGui::BeginCombo("##host_lobby_kind", tr(kinds[kind == 1 ? 1 : 0]))) {
      for (int k = 0; k < 2; ++k)
        if (ImGui::Selectable(tr(kinds[k]), (kind == 1 ? 1 : 0) == k)) np_call_i(t, NP_SET_LOBBY_KIND, k);
      ImGui::EndCombo();
    }
    type_decides = true;
    if (kind == 1) {
      ImGui::SameLine();
      ImGui::TextColored(muted, "%s", tr("P1/P2 on console A, P3/P4 on console B"));
      m->netplay_host_max_players = 4;
    } else {
      m->netplay_host_max_players = 2;
    }
    note = kind == 1 ? tr("(set by lobby type)") : tr("(one console seats 2)");
  }
  // Run before the list is drawn, so the number shown is always within 2..limit, even after the
  // game's player count changes.
  if (m->netplay_host_max_players < 2) m->netplay_host_max_players = 2;
  if (m->netplay_host_max_players > limit) m->netplay_host_max_players = limit;
  ImGui::TextColored(muted, "%s", tr("Max Players"));
  ImGui::BeginDisabled(m->player_count < 3 || type_decides);
  ImGui::SetNextItemWidth(140);
  char cur[16];
  snprintf(cur, sizeof cur, "%d", m->netplay_host_max_players);
  if (ImGui::BeginCombo("##host_max_players", cur)) {
    for (int v = 2; v <= limit; ++v) {
      char lbl[16];
      snprintf(lbl, sizeof lbl, "%d", v);
      if (ImGui::Selectable(lbl, v == m->netplay_host_max_players)) m->netplay_host_max_players = v;
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::TextColored(muted, "%s", note);

  bool lan_only = m->netplay_lan_only != 0;
  if (ImGui::Checkbox(tr("LAN/Direct IP Only"), &lan_only)) {
    m->netplay_lan_only = lan_only;
    // Toggling the box also retries address detection when the earlier scan found nothing.
    if (m->netplay_host_address_count == 0) np_refresh_host_ip(m);
  }
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(muted, "%s", tr("Advertised IP Address"));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextColored(muted, "%s", tr("Port"));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemWidth(-1);
    // With fewer than two addresses there is nothing to choose, so a read-only field replaces the
    // list.
    if (m->netplay_host_address_count < 2) {
      ImGui::InputText("##host_ip", m->netplay_advertised_ip, sizeof m->netplay_advertised_ip,
                       ImGuiInputTextFlags_ReadOnly);
    } else if (ImGui::BeginCombo("##host_ip", m->netplay_advertised_ip)) {
      for (int k = 0; k < m->netplay_host_address_count; ++k) {
        const auto& a = m->netplay_host_addresses[k];
        char lbl[140];
        if (a.label[0])
          snprintf(lbl, sizeof lbl, "%s (%s)##%d", a.label, a.address, k);
        else
          snprintf(lbl, sizeof lbl, "%s##%d", a.address, k);
        if (ImGui::Selectable(lbl, strcmp(a.address, m->netplay_advertised_ip) == 0)) {
          np_copy(m->netplay_advertised_ip, sizeof m->netplay_advertised_ip, a.address);
          // An explicit choice becomes the preferred IP and is written at once, so it holds even
          // if no lobby is created.
          np_copy(m->netplay_saved_ip, sizeof m->netplay_saved_ip, a.address);
          np_save_network_settings(m);
        }
      }
      ImGui::EndCombo();
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##host_port", m->netplay_port_text, sizeof m->netplay_port_text,
                     ImGuiInputTextFlags_CallbackCharFilter, digits_only);
    // Refers to the port field just above, so nothing may be drawn in between. It fires once when
    // an edited field is left, not on each keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }
  ImGui::TextColored(muted, "%s", tr("Password (optional)"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", m->netplay_host_password, sizeof m->netplay_host_password,
                   ImGuiInputTextFlags_Password);

  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    s_host_create_status[0] = 0;
    m->netplay_host_request = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  const bool disc_ok = launcher_model_netplay_disc_ok(m);
  // These words are placeholders rather than addresses; np_refresh_host_ip writes "Unavailable"
  // when it finds none.
  const bool ip_ok = m->netplay_advertised_ip[0] && strcmp(m->netplay_advertised_ip, "Unavailable") != 0 &&
                     strcmp(m->netplay_advertised_ip, "Detecting...") != 0;
  const bool can = port_text_ok(m->netplay_port_text) && ip_ok && disc_ok;
  ImGui::BeginDisabled(!can);
  const bool go = ImGui::Button(tr("Create Lobby"), ImVec2(160, 0));
  ImGui::EndDisabled();
  // Still tests the Create button, as ending the disabled block adds no item. A disabled item
  // reports no hover without this flag, and that is when the reason is needed.
  if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", disc_problem(m, "Mount the supported .cue dump for netplay."));
  if (go && can) create_lobby(m, limit);
  if (s_host_create_status[0]) ImGui::TextColored(tcol(th, kWarning), "%s", s_host_create_status);
  ImGui::EndPopup();
}

// Called on every frame rather than on demand: each dialog checks its own request flag and draws
// nothing while it is neither requested nor open.
void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme* th) {
  if (!table(m)) return;
  player_name_dialog(m);
  network_settings_dialog(m);
  draw_netplay_host_modal(m, th);
  join_lobby_dialog(m, th);
  join_direct_dialog(m, th);
}
