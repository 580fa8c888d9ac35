// The "LOBBY" window shown while the player sits in a netplay lobby: how others reach this
// machine, the seats with their moves, swaps and kicks, the BIOS the match will run, and the
// start of the match. Also the mapping of the netplay layer's error codes and the hand-over
// that ends the launcher when the match starts.
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_mods.h"
#include "launcher/ui/launcher_netplay.h"
#include "launcher/ui/launcher_screens.h"

namespace {

const int kField = 4, kDim = 6, kAccent = 7, kHighlight = 10, kMuted = 12, kSuccess = 13,
          kWarning = 14;

const char* tr(const char* s) { return launcher_i18n_text(s); }



// A snapshot of the lobby for one frame, filled by draw_netplay_room_modal and then read by the
// seat tables. Both arrays are indexed by seat number from 0 to 7, not by the order in which
// players are reported. is_host says whether this machine hosts; each player record has its own
// flag of the same name. The pointers are borrowed.
struct SeatFrame {
  const LauncherTheme* th;
  LauncherModel* m;
  const TrelvikLauncherCNetplayCallbacks* t;
  TrelvikLauncherCNetplayPlayer seats[8];
  bool occupied[8];
  bool is_host;
};

// Drag source and drop target must use the same type string, or ImGui will not deliver the
// payload.
const char* kSlotPayload = "NETPLAY_MEMBER_SLOT";

// Turns a drop into one request to the netplay layer and leaves the snapshot untouched; a change
// shows up when the players are read again. A host dragging someone else uses the move call even
// onto a taken seat. A player's own seat, the host's included, goes through a swap request or a
// self-move.
void drop_on_seat(SeatFrame& f, int from, int to) {
  // Dropping a row on itself does nothing, and the range check also catches the -1 that seat_table
  // passes when a payload has the wrong size.
  if (from == to || from < 0 || from > 7) return;
  LauncherModel* m = f.m;
  auto move_player = np_slot<void (*)(void*, int, int)>(f.t, NP_MOVE_PLAYER);
  const bool from_local = f.seats[from].is_local != 0;
  if (f.is_host && !from_local && move_player) {
    move_player(f.t->user, from, to);
  } else if (from_local) {
    // A taken seat needs its owner's consent, so this only sends the question; swap_prompts shows
    // the progress and the outcome. An error is reported in the status line, while a missing swap
    // callback leaves the drop without effect.
    if (f.occupied[to]) {
      auto swap = np_slot<int (*)(void*, int)>(f.t, NP_REQUEST_SWAP);
      if (swap && swap(f.t->user, to) != 0)
        snprintf(m->netplay_status, sizeof m->netplay_status, "Could not ask %s to swap seats.",
                 f.seats[to].name);
    } else {
      auto move_self = np_slot<int (*)(void*, int)>(f.t, NP_MOVE_SELF);
      // A missing callback and a refusal give the same message. Seats count from zero in the code
      // and from one on screen, so seat 2 is reported as P3.
      if (!move_self || move_self(f.t->user, to) != 0)
        snprintf(m->netplay_status, sizeof m->netplay_status,
                 "Could not move to P%d (seat refused by the host).", to + 1);
    }
  }
}

// Draws the seats from first up to but not including end, so 2 and 4 give the rows P3 and P4. Each
// table in the window needs its own id. Moves and kicks are triggered from inside the loop, but
// the rows keep using the snapshot taken before it.
void seat_table(SeatFrame& f, const char* id, const char* title, int first, int end) {
  const LauncherTheme* th = f.th;
  if (title) ImGui::TextColored(tcol(th, kMuted), "%s", title);
  const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_BordersInnerH;
  if (!ImGui::BeginTable(id, 6, flags)) return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableHeadersRow();
  const bool can_move_player = np_slot<void*>(f.t, NP_MOVE_PLAYER) != nullptr;
  const bool can_move_self = np_slot<void*>(f.t, NP_MOVE_SELF) || np_slot<void*>(f.t, NP_REQUEST_SWAP);
  const float row_h = 42;
  const ImVec4 muted = tcol(th, kMuted), success = tcol(th, kSuccess);
  // Places text in the middle of the 42-pixel row: with a 16-pixel line it starts 13 pixels below
  // the top. It has to be called again in each column, since entering a column resets the cursor.
  auto centre = [&](float top) {
    ImGui::SetCursorPosY(top + (row_h - ImGui::GetTextLineHeight()) * 0.5f);
  };
  for (int s = first; s < end; ++s) {
    const TrelvikLauncherCNetplayPlayer& p = f.seats[s];
    const bool occ = f.occupied[s];
    ImGui::PushID(s);
    ImGui::TableNextRow(0, row_h);
    ImGui::TableSetColumnIndex(0);
    // The same corner in two coordinate systems: top is relative to the window and positions the
    // later columns, while cell is in screen space, as the draw list needs for the grip.
    const float top = ImGui::GetCursorPosY();
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    // An invisible row-wide item that serves as the drop target; its click result is not used.
    // Overlap has to be allowed, or it would take the mouse from the grip and the kick button
    // drawn over it.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap,
                      ImVec2(0, row_h));
    if (ImGui::BeginDragDropTarget()) {
      if (const ImGuiPayload* pl = ImGui::AcceptDragDropPayload(kSlotPayload)) {
        int from = -1;
        if (pl->DataSize == sizeof(int)) memcpy(&from, pl->Data, sizeof from);
        drop_on_seat(f, from, s);
      }
      ImGui::EndDragDropTarget();
    }
    // The host may drag any occupied row if players can be moved, and everyone may drag their own
    // row if a self-move or a swap is offered. Other rows show the grip in the dim colour and
    // start no drag.
    const bool draggable = occ && ((f.is_host && can_move_player) || (p.is_local && can_move_self));
    // The selectable has moved the cursor on, so it is put back to lay the grip over the start of
    // the row.
    ImGui::SetCursorScreenPos(cell);
    ImGui::InvisibleButton("##grip", ImVec2(28, row_h));
    const ImU32 grip = tu32(th, draggable ? kMuted : kDim);
    const ImVec2 c(cell.x + 14, cell.y + row_h * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int k = -1; k <= 1; ++k)
      dl->AddLine(ImVec2(c.x - 7, c.y + 4.0f * k), ImVec2(c.x + 7, c.y + 4.0f * k), grip, 1.5f);
    if (draggable) {
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        // ImGui copies the payload bytes, so passing the address of the loop variable is fine. The
        // drop side compares the size with an int before reading it.
        ImGui::SetDragDropPayload(kSlotPayload, &s, sizeof s);
        ImGui::Text("P%d  %s", s + 1, p.name);
        ImGui::SameLine();
        ImGui::TextColored(success, "%s", p.is_host ? tr("Host") : tr("Connected"));
        ImGui::EndDragDropSource();
      }
    }
    ImGui::TableSetColumnIndex(1);
    centre(top);
    ImGui::Text("P%d", s + 1);
    ImGui::TableSetColumnIndex(2);
    centre(top);
    if (occ)
      ImGui::TextUnformatted(p.name);
    else
      ImGui::TextColored(muted, "%s", tr("Open slot"));
    ImGui::TableSetColumnIndex(3);
    centre(top);
    if (occ)
      ImGui::TextColored(success, "%s", p.is_host ? tr("Host") : tr("Connected"));
    else
      ImGui::TextColored(muted, "%s", tr("Waiting"));
    // Tests the status text just drawn, so the BIOS details appear when hovering that word and not
    // the whole row. Players whose BIOS has not been reported get no tooltip.
    if (occ && p.bios_reported && ImGui::IsItemHovered())
      ImGui::SetTooltip("BIOS: %s%s", p.runs_open_bios ? "OpenBIOS" : "SCPH-1001",
                        p.has_retail_bios ? "" : " (no SCPH dump)");
    ImGui::TableSetColumnIndex(4);
    centre(top);
    // The local player has no latency to show, and a negative value counts as not measured; both
    // give a dash. Zero is printed as a real reading.
    if (occ && !p.is_local && p.latency_ms >= 0)
      ImGui::Text("%d ms", p.latency_ms);
    else
      ImGui::TextColored(muted, "\xE2\x80\x94");
    ImGui::TableSetColumnIndex(5);
    const float cw = ImGui::GetContentRegionAvail().x;
    // Centres the 34-pixel button: 56 pixels of room leave 11 on the left, and the 42-pixel row
    // leaves 4 above.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (cw - 34) * 0.5f, top + 4));
    auto kick = np_slot<void (*)(void*, int)>(f.t, NP_KICK);
    const char* boot = "\xF0\x9F\xA5\xBE";
    if (f.is_host && occ && !p.is_host && kick) {
      // The button has no visible label; the boot is painted over it afterwards, centred on the
      // rectangle the button actually took.
      if (ImGui::Button("##kick", ImVec2(34, 34))) kick(f.t->user, s);
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      const ImVec2 ts = ImGui::CalcTextSize(boot);
      dl->AddText(ImVec2((a.x + b.x - ts.x) * 0.5f, (a.y + b.y - ts.y) * 0.5f),
                  ImGui::GetColorU32(ImGuiCol_Text), boot);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Kick player"));
    } else {
      // A placeholder of the same size keeps the column steady and gives the tooltip something to
      // hover. The reasons are tested in order, so a guest is told about host rights before
      // anything about the seat itself.
      ImGui::Dummy(ImVec2(34, 34));
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      dl->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding, 0, 1.0f);
      const ImVec2 ts = ImGui::CalcTextSize(boot);
      dl->AddText(ImVec2((a.x + b.x - ts.x) * 0.5f, (a.y + b.y - ts.y) * 0.5f),
                  ImGui::GetColorU32(ImGuiCol_TextDisabled), boot);
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", !f.is_host ? tr("Only the host can kick")
                                : !occ     ? tr("Open slot")
                                : p.is_host ? tr("Cannot kick the host")
                                            : tr("Kick unavailable"));
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// A LAN lobby shows the address, port and public address to pass on to friends; any other lobby
// shows just the server it was made on. The text sits in read-only fields so that it can be
// selected and copied.
void connection_block(LauncherModel* m, const TrelvikLauncherCNetplayCallbacks* t, const LauncherTheme* th) {
  const ImVec4 muted = tcol(th, kMuted);
  if (m->netplay_lan_lobby) {
    char ip[64], port[16];
    np_copy(ip, sizeof ip, m->netplay_lan_endpoint);
    np_copy(port, sizeof port, "7777");
    // The whole endpoint is copied first and then cut at its last colon: "mypc:9000" gives "mypc"
    // and "9000". Without a colon the port remains 7777. The length check keeps the terminator
    // inside the 64-byte buffer when the host part is longer than that.
    if (const char* colon = strrchr(m->netplay_lan_endpoint, ':')) {
      np_copy(port, sizeof port, colon + 1);
      const size_t n = size_t(colon - m->netplay_lan_endpoint);
      if (n < sizeof ip) ip[n] = 0;
    }
    if (ImGui::BeginTable("##lobby_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
      ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 360);
      ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextColored(muted, "%s", tr("LAN IP Address"));
      ImGui::TableSetColumnIndex(1);
      ImGui::TextColored(muted, "%s", tr("Port"));
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::SetNextItemWidth(-1);
      np_copyable_readonly_input("##lobby_ip", ip, sizeof ip, th);
      ImGui::TableSetColumnIndex(1);
      ImGui::SetNextItemWidth(-1);
      np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
      ImGui::EndTable();
    }
    if (!m->netplay_public_ip_fetched) {
      // Set before the lookup, so a failure is remembered too and the query is not repeated on
      // every frame. Something else has to clear the flag before the address is asked for again.
      m->netplay_public_ip_fetched = 1;
      m->netplay_public_ip[0] = 0;
      auto pub = np_slot<int (*)(void*, char*, int)>(t, NP_PUBLIC_IP);
      // A disabled netplay layer, a missing callback, a failed call and an empty answer all end in
      // the same placeholder text.
      if (!m->netplay_available || !pub || !pub(t->user, m->netplay_public_ip, sizeof m->netplay_public_ip) ||
          !m->netplay_public_ip[0])
        np_copy(m->netplay_public_ip, sizeof m->netplay_public_ip, "Unavailable");
      m->netplay_public_ip[sizeof m->netplay_public_ip - 1] = 0;
    }
    ImGui::TextColored(muted, "%s", tr("Public IP Address"));
    if (ImGui::BeginTable("##lobby_public_ip", 2, ImGuiTableFlags_SizingFixedFit)) {
      ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 440);
      ImGui::TableSetupColumn("help", ImGuiTableColumnFlags_WidthFixed, 36);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::SetNextItemWidth(-1);
      np_copyable_readonly_input("##lobby_public_ip", m->netplay_public_ip, sizeof m->netplay_public_ip, th);
      ImGui::TableSetColumnIndex(1);
      const float fh = ImGui::GetFrameHeight();
      ImGui::Button("?", ImVec2(fh, fh));
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(
            tr("Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your "
               "router, forward the Port shown above (UDP) from the Public IP Address to this PC's LAN "
               "IP Address.\n2. Remote friends Join Direct with your Public IP and that Port.\n3. "
               "Players on your local network can keep using the LAN IP Address.\n\nRouter menus "
               "differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they "
               "connect."));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
      ImGui::EndTable();
    }
  } else {
    char label[256];
    auto url = np_slot<const char* (*)(void*)>(t, NP_SERVER_URL);
    const char* u = url ? url(t->user) : nullptr;
    // The running netplay layer's own address is preferred, then the one stored in the model, then
    // a generic label, so the field is not left blank.
    np_copy(label, sizeof label,
              u && u[0] ? u : (m->netplay_server_url[0] ? m->netplay_server_url : "lobby server"));
    ImGui::TextColored(muted, "%s", tr("Lobby Server"));
    ImGui::SetNextItemWidth(480);
    np_copyable_readonly_input("##lobby_server", label, sizeof label, th);
  }
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

// Summarises this machine's own mod provider, not the plan received from the host. One enabled
// feature is shown by name, and three read as the first name followed by "+2 more". Without a
// provider the line is left out entirely.
void mods_summary(LauncherModel* m, const LauncherTheme* th) {
  const TrelvikLauncherCModProvider* p = m->mod_provider;
  if (!p) return;
  int enabled = 0;
  char first[128] = "";
  const int n = p->feature_count && p->feature_get ? p->feature_count(p->context) : 0;
  for (int i = 0; i < n; ++i) {
    static TrelvikLauncherCModFeature f;
    memset(&f, 0, sizeof f);
    if (!p->feature_get(p->context, i, &f) || !f.enabled) continue;
    // The old count is compared before it goes up, so only the first enabled feature supplies the
    // name.
    if (enabled++ == 0) np_copy(first, sizeof first, f.name);
  }
  if (enabled == 0)
    ImGui::TextColored(tcol(th, kMuted), "%s", tr("Mods: vanilla match."));
  else if (enabled == 1)
    ImGui::TextColored(tcol(th, kHighlight), "Mods: %s", first);
  else
    ImGui::TextColored(tcol(th, kHighlight), "Mods: %s +%d more", first, enabled - 1);
  ImGui::Spacing();
}

// Sends the final match settings and then asks for the start, in an order that matters: the
// prediction is derived from the delay, and the start call must find everything already set.
// Values worked out here are also stored in the model, so the settings dialog shows them later.
void start_match(LauncherModel* m, const TrelvikLauncherCNetplayCallbacks* t) {
  np_call_i(t, NP_SET_ROLLBACK, m->netplay_rollback);
  int32_t max_latency = 0;
  auto get = np_slot<int (*)(void*, int, TrelvikLauncherCNetplayPlayer*)>(t, NP_PLAYER_GET);
  const int n = np_int(t, NP_PLAYER_COUNT);
  for (int i = 0; i < n && get; ++i) {
    TrelvikLauncherCNetplayPlayer p;
    memset(&p, 0, sizeof p);
    // The slowest remote player decides. Starting from zero means negative, unmeasured latencies
    // are ignored, and a lobby with no readings is treated as having no latency.
    if (!get(t->user, i, &p) || p.is_local) continue;
    if (p.latency_ms > max_latency) max_latency = p.latency_ms;
  }
  auto set_delay = np_slot<void (*)(void*, int, int, int)>(t, NP_SET_INPUT_DELAY);
  if (!m->netplay_manual_delay && set_delay) {
    const bool forced = np_slot<void*>(t, NP_TURN_FORCED) ? np_int(t, NP_TURN_FORCED) != 0
                                                           : m->netplay_forced_relay != 0;
    // Relay padding is requested for rollback alone. At 60 ms a rollback match gets 4 frames; with
    // a forced relay the same 60 ms is counted as 120 and gives 7.
    const NpAutoDelay d = np_auto_delay(max_latency, m->netplay_rollback != 0, m->netplay_rollback && forced);
    m->netplay_input_delay = d.delay;
    set_delay(t->user, d.delay, d.before_floor, d.latency_used);
  }
  // Computed from the model's delay and not from the automatic result, because the host may have
  // set the delay by hand. A delay of 3 gives 7, while 13 or more is held at 16. Delay-sync has no
  // use for the value, so it is skipped there.
  if (m->netplay_rollback && !m->netplay_manual_prediction && np_slot<void*>(t, NP_SET_INPUT_PREDICTION)) {
    const int32_t d = m->netplay_input_delay < 2 ? 2 : m->netplay_input_delay;
    m->netplay_input_prediction = d + 4 > 16 ? 16 : d + 4;
    np_call_i(t, NP_SET_INPUT_PREDICTION, m->netplay_input_prediction);
  }
  // Reports this machine's own mod state before the start request: 1 when nothing is missing, 0
  // otherwise.
  np_call_i(t, NP_SET_MODS_READY, np_int(t, NP_MISSING_MOD_COUNT) == 0 ? 1 : 0);
  auto start = np_slot<int (*)(void*, const void*)>(t, NP_START);
  if (!start || start(t->user, &m->settings) != 0) {
    np_copy(m->netplay_status, sizeof m->netplay_status,
              "Could not start lobby (need at least two players, or server rejected start).");
    return;
  }
  // Cleared before the launch attempt, because np_try_launch may write a reason of its own that
  // must stay visible. If the match is not ready yet, the room window checks again on each frame
  // and launches from there.
  m->netplay_status[0] = 0;
  if (np_int(t, NP_LAUNCH_READY))
    np_try_launch(m);
  else
    np_copy(m->netplay_status, sizeof m->netplay_status, "Starting match\xE2\x80\xA6");
}

// Brings the model up to date with the netplay layer before the dialog shows it. The limits of 2
// to 20 and 2 to 16 are those of the dialog's fields and have to stay the same in both places.
void open_settings(LauncherModel* m, const TrelvikLauncherCNetplayCallbacks* t) {
  int32_t d = np_slot<void*>(t, NP_INPUT_DELAY) ? np_int(t, NP_INPUT_DELAY) : m->netplay_input_delay;
  m->netplay_input_delay = d < 2 ? 2 : (d > 20 ? 20 : d);
  int32_t p = np_slot<void*>(t, NP_INPUT_PREDICTION) ? np_int(t, NP_INPUT_PREDICTION) : m->netplay_input_prediction;
  m->netplay_input_prediction = p < 2 ? 2 : (p > 16 ? 16 : p);
  if (np_slot<void*>(t, NP_ROLLBACK_ENABLED)) m->netplay_rollback = np_int(t, NP_ROLLBACK_ENABLED) != 0;
  // A LAN lobby has no relay, so both stored flags are reset instead of keeping what an earlier
  // online lobby left behind.
  if (m->netplay_lan_lobby) {
    m->netplay_transport = 0;
    m->netplay_forced_relay = 0;
  } else {
    if (np_slot<void*>(t, NP_TRANSPORT_FLAG)) m->netplay_transport = np_int(t, NP_TRANSPORT_FLAG) != 0;
    if (np_slot<void*>(t, NP_TURN_FORCED)) m->netplay_forced_relay = np_int(t, NP_TURN_FORCED) != 0;
  }
  // Just raises the request flag; the dialogs are drawn later in the same frame and open the popup
  // then.
  m->netplay_lobby_settings_open = 1;
}

// Pushes four style colours and pops none, so each caller has to pop exactly four after its
// button.
void button_colours(ImVec4 base, ImVec4 hover, ImVec4 press) {
  ImGui::PushStyleColor(ImGuiCol_Button, base);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, press);
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
}

void swap_prompts(const TrelvikLauncherCNetplayCallbacks* t, const LauncherTheme* th) {
  auto req = np_slot<int (*)(void*, char*, int, int*)>(t, NP_SWAP_REQUEST_GET);
  // Name and seat are kept between frames so the open question still has its text on frames when
  // no request is reported.
  static char s_name[64];
  static int s_seat = -1;
  if (req) {
    char name[64] = "";
    int seat = -1;
    if (req(t->user, name, sizeof name, &seat)) {
      name[63] = 0;
      np_copy(s_name, sizeof s_name, name);
      s_seat = seat;
      if (!ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
    }
  }
  // There is no close box, so the question is ended by one of the two buttons, and both send an
  // answer: 1 to swap, 0 to stay.
  if (ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text("%s wants to swap seats with you.", s_name[0] ? s_name : "Another player");
    if (s_seat >= 0) ImGui::TextColored(tcol(th, kMuted), "They are in P%d; you would move there.", s_seat + 1);
    ImGui::Spacing();
    if (ImGui::Button(tr("Swap"), ImVec2(120, 0))) {
      np_call_i(t, NP_SWAP_ANSWER, 1);
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Keep my seat"), ImVec2(140, 0))) {
      np_call_i(t, NP_SWAP_ANSWER, 0);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  const int st = np_int(t, NP_SWAP_STATUS);
  // A refusal stays on screen until the player confirms it. Status 2 is dismissed at once without
  // a message, and 1 shows the waiting line; other values draw nothing.
  if (st == -1) {
    ImGui::TextColored(tcol(th, kWarning), "%s", tr("That player kept their seat."));
    ImGui::SameLine();
    if (ImGui::SmallButton("OK##swapres")) np_call(t, NP_SWAP_DISMISS);
  } else if (st == 2) {
    np_call(t, NP_SWAP_DISMISS);
  } else if (st == 1) {
    ImGui::TextColored(tcol(th, kMuted), "%s", tr("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
  }
}

}  // namespace

// Derives the delay and prediction from the worst latency r in milliseconds. Rollback picks from a
// table; delay-sync takes r in steps of 33 ms, rounded up, plus 3 frames.
NpAutoDelay np_auto_delay(int32_t r, bool rollback, bool relay) {
  NpAutoDelay d;
  // Relayed play is charged at least 120 ms. The two branches meet: 80 becomes 120 and 81 becomes
  // 121.
  d.latency_used = relay ? (r < 81 ? 120 : r + 40) : r;
  const int32_t l = d.latency_used;
  if (rollback) {
    // Each limit belongs to the next step up, so 49 ms gives 3 frames and 50 ms gives 4. From 260
    // ms on the delay stays at 10.
    d.delay = l < 50 ? 3 : l < 80 ? 4 : l < 120 ? 6 : l < 160 ? 7 : l < 200 ? 8 : l < 260 ? 9 : 10;
  } else {
    // Integer division rounds up here: 40 ms gives 72 / 33 = 2, plus 3 makes 5. The cap of 17
    // steps is reached at 529 ms and limits the delay to 20. This branch uses the raw latency,
    // without the relay charge.
    d.delay = r == 0 ? 4 : ((r + 32) / 33 < 17 ? (r + 32) / 33 : 17) + 3;
  }
  // Kept apart so the caller can report what the latency alone asked for. With rollback the 120 ms
  // charge already gives 7 or more, so the floor of 6 matters for relayed delay-sync, where 4
  // becomes 6.
  d.before_floor = d.delay;
  if (relay && d.delay < 6) d.delay = 6;
  const int32_t base = d.delay < 2 ? 2 : d.delay;
  d.prediction = base + 4 > 16 ? 16 : base + 4;
  return d;
}

// ImGui's read-only input still allows selecting and copying. The same darkened background is used
// for the idle, hovered and active states so the field does not look editable. The four pushed
// colours must match the count popped at the end.
void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* th) {
  ImVec4 bg = tcol(th, kField);
  bg.x *= 0.65f;
  bg.y *= 0.65f;
  bg.z *= 0.65f;
  ImGui::PushStyleColor(ImGuiCol_Text, tcol(th, kMuted));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
  ImGui::InputText(id, text, size, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor(4);
}

// Takes one pending error from the netplay layer and turns it into the status line. With no error
// it returns early and leaves the current status as it is, so earlier messages stay readable.
void np_ingest_last_error(LauncherModel* m, const TrelvikLauncherCNetplayCallbacks* t) {
  if (!m || !t) return;
  auto last = np_slot<const char* (*)(void*)>(t, NP_LAST_ERROR);
  const char* code = last ? last(t->user) : nullptr;
  if (!code || !code[0]) return;
  // Codes are compared exactly, and an unlisted one is shown raw behind "Lobby error:". A new code
  // therefore works without an entry here, just with a less helpful text.
  static const struct {
    const char* code;
    const char* text;
  } kMap[] = {
      {"need_players", "Need two players before starting."},
      {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
      {"relay_unavailable",
       "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy trelvik-net-server main."},
      {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
      {"connect_timeout_lan",
       "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
      {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
      {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
      {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
      {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
      {"version_mismatch", "Game version does not match the lobby."},
      {"game_mismatch", "This lobby is for a different game."},
  };
  bool known = false;
  for (const auto& e : kMap)
    if (strcmp(e.code, code) == 0) {
      np_copy(m->netplay_status, sizeof m->netplay_status, e.text);
      known = true;
      break;
    }
  if (!known) snprintf(m->netplay_status, sizeof m->netplay_status, "Lobby error: %s", code);
  // Comes last because the code string belongs to the netplay layer and is still read above.
  // Without the clearing, the same error would overwrite newer status text on every frame.
  np_call(t, NP_CLEAR_LAST_ERROR);
}

// Called right after a successful start and on each frame on which the room window finds the match
// ready. Nothing is changed until the launch record has been fetched and is marked active, so an
// early call does no harm.
void np_try_launch(LauncherModel* m) {
  if (!m || !m->netplay_available || !m->netplay_callbacks) return;
  const TrelvikLauncherCNetplayCallbacks* t = m->netplay_callbacks;
  auto params = np_slot<int (*)(void*, TrelvikLauncherCNetplayLaunch*)>(t, NP_LAUNCH_PARAMS);
  if (!params) return;
  TrelvikLauncherCNetplayLaunch rec;
  memset(&rec, 0, sizeof rec);
  if (!params(t->user, &rec) || !rec.active) return;
  const TrelvikLauncherCModProvider* p = m->mod_provider;
  // The lobby's mods have to be applied before the launch goes ahead. On failure the function
  // returns with the launcher result unset, so the launcher stays open and the reason appears in
  // the room window.
  if (p && p->commit_netplay && !p->commit_netplay(p->context, launcher_model_rom_path(m))) {
    mod_note_error(m);
    char text[320];
    snprintf(text, sizeof text, "Cannot start: %s",
             g_mod_status_text[0] ? g_mod_status_text : "this lobby's mods could not be applied on this machine.");
    np_copy(m->netplay_status, sizeof m->netplay_status, text);
    return;
  }
  // The record is stored in the settings first, then the netplay layer is told, and the result
  // that ends the launcher is set last, so the match finds its launch data in place.
  memcpy(&m->settings.netplay_request.launch, &rec, sizeof rec);
  np_call(t, NP_LAUNCH_BEGIN);
  m->launcher_result = LAUNCHER_RESULT_PLAY;
}

// Runs once per frame. Polling comes first so that the errors, launch state and lobby state read
// below are current; the player snapshot is then built before anything that depends on it is
// drawn.
void draw_netplay_room_modal(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !m->netplay_available || !m->netplay_callbacks) return;
  const TrelvikLauncherCNetplayCallbacks* t = m->netplay_callbacks;
  np_call(t, NP_POLL);
  np_ingest_last_error(m, t);
  if (np_int(t, NP_LAUNCH_READY)) np_try_launch(m);
  // Without a callback to ask, the model's LAN flag decides whether the player is in a lobby.
  const bool in_lobby = np_slot<void*>(t, NP_IN_LOBBY) ? np_int(t, NP_IN_LOBBY) != 0 : m->netplay_lan_lobby != 0;
  if (!in_lobby) {
    m->netplay_lan_lobby = 0;
    m->netplay_lobby_settings_open = 0;
    m->netplay_lobby_mods_open = 0;
    // CloseCurrentPopup acts on the popup being built, so the window has to be begun once more
    // just to close it. The dialog flags are cleared as well, so they do not reopen in the next
    // lobby.
    if (ImGui::IsPopupOpen("LOBBY") && ImGui::BeginPopupModal("LOBBY")) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(640, 0), ImGuiCond_Always);
  // Opened again whenever it is not open, so the window stays up for as long as the player is in
  // the lobby.
  if (!ImGui::IsPopupOpen("LOBBY")) ImGui::OpenPopup("LOBBY");
  if (!ImGui::BeginPopupModal("LOBBY", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  connection_block(m, t, th);
  mods_summary(m, th);
  if (m->netplay_status[0]) {
    ImGui::TextColored(tcol(th, kWarning), "%s", m->netplay_status);
    ImGui::Spacing();
  }

  SeatFrame f;
  // Zeroing marks all eight seats as open; those without a player record stay that way.
  memset(&f, 0, sizeof f);
  f.th = th;
  f.m = m;
  f.t = t;
  f.is_host = np_int(t, NP_IS_HOST) != 0;
  const int n = np_int(t, NP_PLAYER_COUNT);
  const int mp = np_int(t, NP_MAX_PLAYERS);
  int32_t count;
  // A lobby size of 2 or more is remembered in the model, so a later frame without one can fall
  // back on it: with 4 remembered and 0 reported, four seats are drawn. The game's own player
  // count is the last resort.
  if (np_slot<void*>(t, NP_MAX_PLAYERS) && mp >= 2) {
    m->netplay_lobby_seats = mp;
    count = mp;
  } else if (m->netplay_lobby_seats > 0) {
    count = m->netplay_lobby_seats;
  } else {
    count = np_clamp_seats(m->player_count);
  }
  const int seats = count < 2 ? 2 : (count > 8 ? 8 : count);
  auto get = np_slot<int (*)(void*, int, TrelvikLauncherCNetplayPlayer*)>(t, NP_PLAYER_GET);
  for (int i = 0; i < n && get; ++i) {
    TrelvikLauncherCNetplayPlayer p;
    memset(&p, 0, sizeof p);
    // The seat number is used as an array index below, so a record outside 0 to 7 is dropped. A
    // seated record without a name leaves its seat open.
    if (!get(t->user, i, &p) || p.seat < 0 || p.seat > 7) continue;
    p.name[63] = 0;
    f.seats[p.seat] = p;
    f.occupied[p.seat] = p.name[0] != 0;
  }
  const int counted = count < 2 ? 2 : (count > 8 ? 8 : count);
  int occupied = 0;
  bool host_seated = false;
  for (int s = 0; s < counted; ++s)
    if (f.occupied[s]) {
      ++occupied;
      if (f.seats[s].is_host) host_seated = true;
    }
  // Collects the seated guests whose mods are not confirmed. An empty string means nobody is
  // holding up the match, which the Play button and the mod message both rely on. The host is left
  // out.
  char missing[160] = "";
  for (int s = 0; s < seats; ++s) {
    if (!f.occupied[s] || f.seats[s].is_host || f.seats[s].has_mods) continue;
    // The third argument of strncat is the room left and not the buffer size, and the extra 1
    // reserves the terminator. Long names are cut off at the end of the list.
    if (missing[0]) strncat(missing, ", ", sizeof missing - strlen(missing) - 1);
    strncat(missing, f.seats[s].name, sizeof missing - strlen(missing) - 1);
  }
  // The linked layout needs at least four seats and either lobby kind 1 or an available link. It
  // then splits seats 0 to 3 into two tables of two.
  const bool linked = count > 3 && (np_int(t, NP_LOBBY_KIND) == 1 || np_int(t, NP_LINK_AVAILABLE) != 0);
  if (linked) {
    ImGui::TextColored(tcol(th, kAccent), "%s", tr("DOR-Ozud lobby"));
    ImGui::SameLine(0, 0);
    ImGui::TextColored(tcol(th, kMuted), "%s", tr(" \xE2\x80\x94 two linked consoles, 2 players each"));
    seat_table(f, "lobby_players_a", tr("Console A \xE2\x80\x94 Players 1 & 2"), 0, 2);
    ImGui::Spacing();
    seat_table(f, "lobby_players_b", tr("Console B \xE2\x80\x94 Players 3 & 4"), 2, seats < 4 ? seats : 4);
    if (!f.occupied[2] && !f.occupied[3])
      ImGui::TextColored(tcol(th, kMuted), "%s",
                         tr("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
  } else {
    seat_table(f, "lobby_players", nullptr, 0, seats);
  }

  if (occupied > 0 && host_seated) {
    // The host's choice decides, and an unreported host BIOS counts as OpenBIOS. Agreement on the
    // retail BIOS needs a report and a retail dump from every occupied seat checked. If the host
    // picked retail and one guest has none, the third message announces OpenBIOS instead.
    bool open_bios = true, all_agree = true;
    for (int s = 0; s < 8; ++s) {
      if (s >= 2 && s >= count) break;
      if (!f.occupied[s]) continue;
      const auto& p = f.seats[s];
      if (p.is_host) open_bios = p.bios_reported ? p.runs_open_bios != 0 : true;
      if (!p.bios_reported || !p.has_retail_bios) all_agree = false;
    }
    const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    char text[320];
    ImGui::PushTextWrapPos(0);
    if (open_bios || all_agree) {
      snprintf(text, sizeof text, "%s%s",
               open_bios ? "Host has selected OpenBIOS for this session."
                         : "All users agree on proprietary BIOS SCPH1001.bin for this session.",
               note);
      ImGui::TextColored(tcol(th, kSuccess), "%s", text);
    } else {
      snprintf(text, sizeof text, "%s%s",
               "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.", note);
      ImGui::TextColored(tcol(th, kWarning), "%s", text);
    }
    ImGui::PopTextWrapPos();
  }

  ImGui::Spacing();
  // The row is placed by hand from this saved corner. Each step is the button's width plus a
  // 10-pixel gap, so a changed width needs its step changed too; Play is measured from the right
  // edge.
  const float x = ImGui::GetCursorPosX(), y = ImGui::GetCursorPosY();
  const float right = ImGui::GetWindowContentRegionMax().x;
  button_colours(ImVec4(0.72f, 0.2f, 0.24f, 1), ImVec4(0.84f, 0.28f, 0.32f, 1), ImVec4(0.58f, 0.14f, 0.18f, 1));
  // The click is only noted here and carried out at the end, so the rest of the frame is still
  // drawn from a consistent lobby state.
  const bool leave = ImGui::Button(tr("Leave Lobby"), ImVec2(130, 36));
  ImGui::PopStyleColor(4);
  float next = x + 140;
  if (f.is_host) {
    ImGui::SetCursorPos(ImVec2(next, y));
    if (ImGui::Button(tr("Settings"), ImVec2(110, 36))) open_settings(m, t);
    next += 120;
  }
  if (m->mod_provider) {
    ImGui::SetCursorPos(ImVec2(next, y));
    if (ImGui::Button(f.is_host ? tr("Mods") : tr("View Mods"), ImVec2(110, 36))) m->netplay_lobby_mods_open = 1;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
      ImGui::SetTooltip("%s", f.is_host ? tr("Pick the mods everyone in this lobby will run")
                                        : tr("See the mods the host has enabled for this lobby"));
  }
  if (f.is_host) {
    const ImVec4 c = tcol(th, kSuccess);
    auto scale = [&](float k) {
      // Brightens or darkens the theme colour and caps each channel at 1, so 0.9 times 1.15 stays
      // at 1. Alpha is unchanged.
      return ImVec4(c.x * k > 1 ? 1 : c.x * k, c.y * k > 1 ? 1 : c.y * k, c.z * k > 1 ? 1 : c.z * k, c.w);
    };
    ImGui::SetCursorPos(ImVec2(right - 150, y));
    const bool blocked = occupied < 2 || missing[0];
    button_colours(c, scale(1.15f), scale(0.85f));
    ImGui::BeginDisabled(blocked);
    const bool play = ImGui::Button("\xE2\x96\xB6 Play", ImVec2(150, 36));
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    // A disabled button does not count as hovered by default, so the flag is needed to explain why
    // Play is locked. Too few players is named first, before missing mods.
    if (blocked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", occupied < 2 ? tr("Waiting for another player to join")
                                           : tr("Waiting for every player to install this lobby's mods"));
    if (play && !blocked) start_match(m, t);
  }
  // The buttons were placed with explicit positions, so the cursor is moved below the row. The
  // empty item makes ImGui include that height in the window.
  ImGui::SetCursorPosY(y + 36);
  ImGui::Dummy(ImVec2(-1, 0));

  if (m->mod_provider && np_slot<void*>(t, NP_LOBBY_MOD_COUNT)) {
    ImGui::Spacing();
    ImGui::PushTextWrapPos(0);
    if (np_int(t, NP_LOBBY_MOD_COUNT) > 0) {
      // Two sources are combined: the other players' confirmations and this machine's own missing
      // count. When only the count is set there is no name to print, hence the generic wording.
      if (missing[0] || np_int(t, NP_MISSING_MOD_COUNT) > 0) {
        ImGui::TextColored(tcol(th, kWarning),
                           "Waiting on: %s \xE2\x80\x94 this lobby's mods are not confirmed installed there yet. "
                           "They can open 'View Mods' to download them from the host. The match cannot start "
                           "until then.",
                           missing[0] ? missing : "another player");
      } else {
        ImGui::TextColored(tcol(th, kSuccess), "%s",
                           tr("All players have this lobby's mods installed and are ready."));
      }
      ImGui::TextColored(tcol(th, kMuted), "%s",
                         tr("Mods are code that runs on your machine. Only download them from a host you trust."));
    } else {
      ImGui::TextColored(tcol(th, kMuted), "%s", tr("No mods required \xE2\x80\x94 vanilla match."));
    }
    ImGui::PopTextWrapPos();
  }
  // Both calls stay inside the room window so that their popups stack on top of it.
  swap_prompts(t, th);
  draw_netplay_lobby_dialogs(m, th, f.is_host);
  if (leave) {
    m->netplay_lan_lobby = 0;
    m->netplay_lobby_settings_open = 0;
    m->netplay_lobby_mods_open = 0;
    // The remembered size is forgotten so that the next lobby does not inherit it. The popup must
    // be closed before EndPopup, while it is still the current one.
    m->netplay_lobby_seats = 0;
    np_call(t, NP_LEAVE);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
