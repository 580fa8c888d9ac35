// The online lobby client: its endpoint, the room and member queries, signalling and the
// session's BIOS choice. No lobby client belongs to this system: every request is refused with
// -1, every query answers that no lobby is joined, and the records are empty.
#pragma once

#include <stdint.h>

// What joining a room hands to the netplay parameters.
struct PsxLobbyJoinInfo {
  int32_t slot;
  int32_t slots;
  int32_t seat_mask;
  uint32_t session_id;
  char bind[64];
  char peer[64];
};

// The host's match settings for a room.
struct PsxLobbyMatchCaps {
  int32_t rollback;         // 1 rollback, 0 delay-sync
  int32_t input_delay;      // frames
  int32_t prediction;       // frames
  int32_t multitap_analog;  // host-enforced sticks on multitap seats
};

// Relay credentials for a session that cannot connect directly.
struct PsxLobbyTurnCredentials {
  char uri[128];
  char username[128];
  char credential[128];
  uint32_t ttl_s;
};

// The BIOS a host offers for the session.
struct PsxLobbyBiosOffer {
  char name[64];
  uint32_t crc32;
  uint32_t size;
};

// One listed room and one member of the joined room.
struct PsxLobbyListEntry {
  char id[64];
  char name[64];
  char game[64];
  int32_t members;
  int32_t max_members;
  int32_t latency_ms;
};
struct PsxLobbyMember {
  char player_id[64];
  char display_name[64];
  int32_t slot;
  int32_t ready;
  int32_t is_host;
};

// PSX_NET_LOBBY_URL when set and not empty, else the built-in WebSocket endpoint.
const char* psx_lobby_default_url(void);
// Writes "openbios" (cut to size - 1). -> 0, or -1 for a null text or a size below 9.
int psx_lobby_settle_session_bios(char* text, int size);
const char* psx_lobby_game_version(void);  // "dev"
// Texts of the lobby session: all empty.
const char* psx_lobby_display_name(void);
const char* psx_lobby_player_id(void);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_host_player_id(void);

// Requests: -1, there is no lobby client.
int psx_lobby_connect(const char* url);
int psx_lobby_create(const char* name, int32_t max_slots);
int psx_lobby_join(const char* lobby_id);
int psx_lobby_leave(void);
int psx_lobby_kick(const char* player_id);
int psx_lobby_move_member(const char* player_id, int32_t slot);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
int psx_lobby_member_latency_ms(int32_t index);
int psx_lobby_send_signal(const char* to_player_id, const char* text);
int psx_lobby_request_turn_credentials(void);
int psx_lobby_set_ready(int ready);
int psx_lobby_request_start(void);

// Records: each a zero-filled record of its own.
const PsxLobbyJoinInfo* psx_lobby_join_info(void);
const PsxLobbyMatchCaps* psx_lobby_match_caps(void);
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void);
const PsxLobbyBiosOffer* psx_lobby_bios_offer(void);

// Queries answering 0 (false, none, count 0). The getters empty what their non-null outs point to
// (a zero record, empty texts) so a caller never reads stale data.
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
int psx_lobby_list_get(int32_t index, PsxLobbyListEntry* out);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(int32_t index, PsxLobbyMember* out);
int psx_lobby_member_is_host(int32_t index);
int psx_lobby_poll_signal(char* from, int from_size, char* text, int text_size);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_launch_pending(void);

// Operations without effect.
void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(const char* name);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(const char* game_id, const char* version);
void psx_lobby_set_disc_fp(const char* fingerprint);
void psx_lobby_set_max_slots(int32_t slots);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(int on);
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
void psx_lobby_clear_launch_pending(void);
