// The lobby client's fixed answers: this system has no lobby client, so nothing connects.
#include "host/psx_lobby_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// These four records have static storage, so they are zero-filled before any code runs and need no
// initialiser: every text in them is an empty string and every number 0. The record getters below
// return their addresses, which stay valid for the whole run.
PsxLobbyJoinInfo s_join_info;
PsxLobbyMatchCaps s_match_caps;
PsxLobbyTurnCredentials s_turn_credentials;
PsxLobbyBiosOffer s_bios_offer;

// Only the terminator is written, so a size of 1 is enough. A null text or a size of 0 or less is
// left alone.
void empty_text(char* text, int size) {
  if (text && size > 0) text[0] = '\0';
}

}  // namespace

const char* psx_lobby_default_url(void) {
  // No lobby server belongs to this system: the built-in endpoint is a local one.
  const char* v = std::getenv("PSX_NET_LOBBY_URL");
  // A variable that is set but empty counts as unset. The pointer may lead into the environment,
  // so the caller must not free it, and a later change to the variable can invalidate it.
  return v && v[0] ? v : "ws://localhost:8765";
}

int psx_lobby_settle_session_bios(char* text, int size) {
  // Nine bytes hold the eight letters of "openbios" and the terminator, so the copy below is never
  // cut. A size of 8 is refused with the buffer untouched.
  if (!text || size < 9) return -1;
  std::snprintf(text, size_t(size), "%s", "openbios");
  return 0;
}

const char* psx_lobby_game_version(void) {
  return "dev";
}
const char* psx_lobby_display_name(void) {
  // Empty rather than null, so callers can hand the result straight to string functions.
  return "";
}
const char* psx_lobby_player_id(void) {
  return "";
}
const char* psx_lobby_disc_fp(void) {
  return "";
}
const char* psx_lobby_host_player_id(void) {
  return "";
}

// The argument is never read, so null is accepted too, and no state changes: psx_lobby_connected
// still answers 0 afterwards.
int psx_lobby_connect(const char*) {
  return -1;
}
int psx_lobby_create(const char*, int32_t) {
  return -1;
}
int psx_lobby_join(const char*) {
  return -1;
}
int psx_lobby_leave(void) {
  return -1;
}
int psx_lobby_kick(const char*) {
  return -1;
}
int psx_lobby_move_member(const char*, int32_t) {
  return -1;
}
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps*) {
  return -1;
}
int psx_lobby_member_latency_ms(int32_t) {
  // Negative, so it can't be taken for a latency of 0 ms.
  return -1;
}
int psx_lobby_send_signal(const char*, const char*) {
  return -1;
}
int psx_lobby_request_turn_credentials(void) {
  return -1;
}
int psx_lobby_set_ready(int) {
  return -1;
}
int psx_lobby_request_start(void) {
  return -1;
}

// The records stay zero: nothing ever writes them (callers get const pointers).
const PsxLobbyJoinInfo* psx_lobby_join_info(void) {
  return &s_join_info;
}
const PsxLobbyMatchCaps* psx_lobby_match_caps(void) {
  return &s_match_caps;
}
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void) {
  return &s_turn_credentials;
}
const PsxLobbyBiosOffer* psx_lobby_bios_offer(void) {
  return &s_bios_offer;
}

int psx_lobby_connected(void) {
  return 0;
}
int psx_lobby_connecting(void) {
  return 0;
}
int psx_lobby_list_count(void) {
  return 0;
}

// The index is ignored, since with a count of 0 none is valid. The 0 returned means no entry, and
// the cleared record holds empty texts.
int psx_lobby_list_get(int32_t, PsxLobbyListEntry* out) {
  if (out) std::memset(out, 0, sizeof *out);
  return 0;
}

int psx_lobby_in_lobby(void) {
  return 0;
}
int psx_lobby_is_host(void) {
  return 0;
}
int psx_lobby_member_count(void) {
  return 0;
}

int psx_lobby_member_get(int32_t, PsxLobbyMember* out) {
  if (out) std::memset(out, 0, sizeof *out);
  return 0;
}

int psx_lobby_member_is_host(int32_t) {
  return 0;
}

// A loop that drains signals until it gets 0 ends on its first call. Each buffer is emptied on its
// own, so either may be null.
int psx_lobby_poll_signal(char* from, int from_size, char* text, int text_size) {
  empty_text(from, from_size);
  empty_text(text, text_size);
  return 0;
}

int psx_lobby_local_ready(void) {
  return 0;
}
int psx_lobby_all_ready(void) {
  return 0;
}
int psx_lobby_launch_pending(void) {
  return 0;
}

void psx_lobby_disconnect(void) {}
void psx_lobby_set_display_name(const char*) {}
void psx_lobby_pump(void) {}
void psx_lobby_request_list(void) {}
void psx_lobby_set_game_identity(const char*, const char*) {}
void psx_lobby_set_disc_fp(const char*) {}
void psx_lobby_set_max_slots(int32_t) {}
void psx_lobby_resume_waiting_room_rtt(void) {}
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(int) {}
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer*) {}
void psx_lobby_clear_launch_pending(void) {}
