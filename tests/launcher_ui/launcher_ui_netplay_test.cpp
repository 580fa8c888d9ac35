// The netplay screens in a real launcher window, over a netplay table of the test's own: its
// lobbies, players and error codes are scripted; its connect is a real TCP connect to a
// loopback port where nothing listens, its LAN join one UDP datagram to 127.0.0.1 with a
// bounded wait for the test's responder, and busy ports are held by real UDP sockets. Nothing
// is ever sent to an address but 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_netplay.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_ui.h"
#include "ui_harness.h"

namespace fs = std::filesystem;

namespace {

// The one model that all fixture tests share. start() runs launcher_model_init on it again for
// each test, the draw function renders it, f_poll reads its status text, and the tests write its
// fields directly between frames.
LauncherModel s_m;
LauncherTheme s_theme;
// base_config passes the address of this table to the model's config, so make_table has to fill it
// before start() runs. SetUp keeps that order.
TrelvikLauncherCNetplayCallbacks s_table;

// ---- Loopback sockets ----

// A UDP socket bound on all interfaces at `port` (0: any), or -1.
int udp_bound(uint16_t port, uint32_t addr = INADDR_ANY) {
  // Port 0 lets the kernel pick a free port, which port_of then reads back. `addr` comes in host
  // byte order. No address reuse option is set, so while the socket stays open another plain bind
  // to its port fails, and that is what makes a port busy for these tests.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
uint16_t port_of(int fd) {
  // getsockname works for TCP and UDP sockets alike. The result is in host byte order, ready for
  // loopback() or for printing.
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// ---- The test's netplay layer ----

struct FakeNet {
  std::vector<TrelvikLauncherCNetplayLobby> lobbies;
  std::vector<TrelvikLauncherCNetplayPlayer> players;
  int tcp_port = 0;  // where connect() goes: bound, not listening
  int tcp_fd = -1;
  // Latched by f_is_connected once the pending connect has succeeded.
  bool connected = false;
  // Filled by f_poll and compared as a whole sequence by the unreachable-server test.
  std::vector<std::string> statuses;
  // These count calls, not successes: a refused join or create adds one too, so a count of 0
  // proves that the UI stopped before it reached the table.
  int lobby_get_calls = 0, join_calls = 0, create_calls = 0, clear_error_calls = 0, launch_begin_calls = 0;
  std::string last_join_id, last_join_bind, last_create_endpoint;
  // What f_create returns. Any value but 0 makes the create fail and leaves in_lobby as it was.
  int create_result = 0;
  bool in_lobby = false, is_host = false, lan_join = false;
  int max_players = 0;
  bool rollback = true, turn_forced = false;
  // The three numbers of the latest f_set_delay call. -1 means no call yet, and the launch test
  // waits on that.
  int delay_args[3] = {-1, -1, -1};
  int prediction = -1;
  int last_set_delay = -1, last_set_prediction = -1;
  std::string last_error;
  bool launch_ready = false;
  TrelvikLauncherCNetplayLaunch launch{};
  // `plan` and `missing` are scripted separately; nothing derives one from the other, so a test
  // must keep them consistent itself.
  std::vector<TrelvikLauncherCNetplayModPlan> plan;
  int missing = 0;
  std::vector<TrelvikLauncherCNetplayHostAddress> addresses;
};
// SetUp assigns a fresh FakeNet for each test. The assignment does not close tcp_fd, so TearDown
// has to do that.
FakeNet s_net;

// Finishes the non-blocking connect begun by f_connect. It polls with a zero timeout so that a
// frame is not held up, and returns 0 while the attempt is pending.
int f_is_connected(void*) {
  if (s_net.tcp_fd >= 0 && !s_net.connected) {
    pollfd p{s_net.tcp_fd, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1) {
      int err = 0;
      socklen_t n = sizeof err;
      // Poll reports a failed connect as ready too, so readiness alone does not mean connected.
      // SO_ERROR tells the two apart: 0 is success, anything else is the reason for the failure.
      getsockopt(s_net.tcp_fd, SOL_SOCKET, SO_ERROR, &err, &n);
      s_net.connected = err == 0;
      if (err) {
        close(s_net.tcp_fd);
        // Forgetting the failed socket is what allows a retry, because f_connect does nothing
        // while tcp_fd holds a descriptor.
        s_net.tcp_fd = -1;
      }
    }
  }
  return s_net.connected;
}
void f_connect(void*) {
  // One attempt at a time: a pending or completed connection keeps its socket.
  if (s_net.tcp_fd >= 0) return;
  // Non-blocking, so connect() returns before the outcome is known. Its return value is ignored
  // here; f_is_connected collects the result on a later call.
  s_net.tcp_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const sockaddr_in a = loopback(uint16_t(s_net.tcp_port));
  connect(s_net.tcp_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}
// The statuses polls saw, each change once.
void f_poll(void*) {
  // This reads the model, not s_net. The empty-list check lets the first poll record a status even
  // when it is the empty string, and comparing with the last entry folds repeated frames into one.
  if (s_net.statuses.empty() || s_net.statuses.back() != s_m.netplay_status)
    s_net.statuses.push_back(s_m.netplay_status);
}
int f_lobby_count(void*) { return int(s_net.lobbies.size()); }
int f_lobby_get(void*, int i, TrelvikLauncherCNetplayLobby* out) {
  // Counted before the range check, so a request for a bad index shows up as well.
  ++s_net.lobby_get_calls;
  if (i < 0 || i >= int(s_net.lobbies.size())) return 0;
  *out = s_net.lobbies[size_t(i)];
  return 1;
}
// A LAN/direct join: one datagram to the host in the lobby id, answered or refused.
int f_join(void*, const TrelvikLauncherCNetplayLobby* l, const char*, const char* bind) {
  ++s_net.join_calls;
  s_net.last_join_id = l->id;
  s_net.last_join_bind = bind;
  // An id without the "lan:" prefix stands for a server lobby: it joins at once, opens no socket
  // and leaves lan_join false.
  if (std::strncmp(l->id, "lan:", 4) != 0) {
    s_net.in_lobby = true;
    return 0;
  }
  const char* colon = std::strrchr(l->id, ':');
  const std::string host(l->id + 4, size_t(colon - (l->id + 4)));
  if (host != "127.0.0.1") return -1;  // the test never sends elsewhere
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in a = loopback(uint16_t(std::atoi(colon + 1)));
  // -3 stays the result unless a reply arrives. A host other than loopback has already returned -1
  // above.
  int r = -3;
  // Connecting the UDP socket matters: the kernel can then report a refused datagram on it, so a
  // port nobody holds ends the wait early instead of using up the whole timeout.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && send(fd, "join", 4, 0) == 4) {
    pollfd p{fd, POLLIN, 0};
    char buf[16];
    // This blocks the calling thread for up to 10 seconds, so the answer must come from another
    // thread. Poll also returns 1 for a socket error; only a recv of more than 0 bytes counts as
    // an answer.
    if (poll(&p, 1, 10000) == 1 && recv(fd, buf, sizeof buf, 0) > 0) r = 0;
  }
  close(fd);
  if (r == 0) {
    s_net.in_lobby = true;
    s_net.lan_join = true;
  }
  return r;
}
int f_create(void*, const char*, char* endpoint, const char*, const void*, int, int) {
  ++s_net.create_calls;
  // The endpoint is recorded even when the create is scripted to fail, so a test can check which
  // address and port the UI settled on.
  s_net.last_create_endpoint = endpoint;
  if (s_net.create_result == 0) s_net.in_lobby = true;
  return s_net.create_result;
}
void f_leave(void*) { s_net.in_lobby = false; }
int f_in_lobby(void*) { return s_net.in_lobby; }
int f_is_host(void*) { return s_net.is_host; }
int f_player_count(void*) { return int(s_net.players.size()); }
int f_player_get(void*, int i, TrelvikLauncherCNetplayPlayer* out) {
  if (i < 0 || i >= int(s_net.players.size())) return 0;
  *out = s_net.players[size_t(i)];
  return 1;
}
int f_public_ip(void*, char*, int) { return 0; }  // the address service cannot be reached
// Starting does not make the launch ready by itself. The test sets launch_ready when it wants the
// match to be handed over.
int f_start(void*, const void*) { return 0; }
int f_launch_ready(void*) { return s_net.launch_ready; }
void f_launch_begin(void*) { ++s_net.launch_begin_calls; }
int f_launch_params(void*, TrelvikLauncherCNetplayLaunch* out) {
  *out = s_net.launch;
  return 1;
}
// The pointer stays good only until last_error changes, and f_clear_error changes it, so a caller
// has to use or copy the text before clearing.
const char* f_last_error(void*) { return s_net.last_error.c_str(); }
void f_clear_error(void*) {
  ++s_net.clear_error_calls;
  s_net.last_error.clear();
}
void f_set_delay(void*, int d, int before, int latency) {
  s_net.delay_args[0] = d;
  s_net.delay_args[1] = before;
  s_net.delay_args[2] = latency;
  s_net.last_set_delay = d;
}
void f_set_prediction(void*, int p) { s_net.last_set_prediction = p; }
int f_max_players(void*) { return s_net.max_players; }
int f_turn_forced(void*) { return s_net.turn_forced; }
int f_rollback_enabled(void*) { return s_net.rollback; }
// f_rollback_enabled reads the same field, so a change made in the UI is visible on the next
// query.
void f_set_rollback(void*, int on) { s_net.rollback = on != 0; }
int f_lobby_mod_count(void*) { return int(s_net.plan.size()); }
int f_lobby_mod_get(void*, int i, TrelvikLauncherCNetplayModPlan* out) {
  if (i < 0 || i >= int(s_net.plan.size())) return 0;
  *out = s_net.plan[size_t(i)];
  return 1;
}
int f_missing(void*) { return s_net.missing; }
int f_local_address(void*, int i, TrelvikLauncherCNetplayHostAddress* out) {
  // Returns 0 past the end, so with no addresses even slot 0 fails. That is how a test scripts a
  // host without any usable address.
  if (i < 0 || i >= int(s_net.addresses.size())) return 0;
  *out = s_net.addresses[size_t(i)];
  return 1;
}

template <class F>
void put(int slot, F f) {
  // Treats the table as an array of pointers indexed by the NP_ slot numbers. The function
  // pointer's bytes are copied because a static_cast from a function to an object pointer is not
  // allowed. The compiler does not check `f` against the slot's real type, so each signature above
  // has to match its slot by hand.
  void* p;
  std::memcpy(&p, &f, sizeof p);
  reinterpret_cast<void**>(&s_table)[slot] = p;
}

void make_table() {
  // Slots without a put() below stay null.
  std::memset(&s_table, 0, sizeof s_table);
  put(NP_CONNECT, f_connect);
  put(NP_IS_CONNECTED, f_is_connected);
  put(NP_POLL, f_poll);
  put(NP_LOBBY_COUNT, f_lobby_count);
  put(NP_LOBBY_GET, f_lobby_get);
  put(NP_JOIN, f_join);
  put(NP_CREATE_LOBBY, f_create);
  put(NP_LEAVE, f_leave);
  put(NP_IN_LOBBY, f_in_lobby);
  put(NP_IS_HOST, f_is_host);
  put(NP_PLAYER_COUNT, f_player_count);
  put(NP_PLAYER_GET, f_player_get);
  put(NP_PUBLIC_IP, f_public_ip);
  put(NP_START, f_start);
  put(NP_LAUNCH_READY, f_launch_ready);
  put(NP_LAUNCH_BEGIN, f_launch_begin);
  put(NP_LAUNCH_PARAMS, f_launch_params);
  put(NP_LAST_ERROR, f_last_error);
  put(NP_CLEAR_LAST_ERROR, f_clear_error);
  put(NP_SET_INPUT_DELAY, f_set_delay);
  put(NP_SET_INPUT_PREDICTION, f_set_prediction);
  put(NP_MAX_PLAYERS, f_max_players);
  put(NP_TURN_FORCED, f_turn_forced);
  put(NP_ROLLBACK_ENABLED, f_rollback_enabled);
  put(NP_SET_ROLLBACK, f_set_rollback);
  put(NP_LOBBY_MOD_COUNT, f_lobby_mod_count);
  put(NP_LOBBY_MOD_GET, f_lobby_mod_get);
  put(NP_MISSING_MOD_COUNT, f_missing);
  put(NP_LOCAL_ADDRESS_GET, f_local_address);
}

// A mod provider with no features: enough for the lobby's mod screens to show.
TrelvikLauncherCModProvider s_mods;

TrelvikLauncherCNetplayPlayer player(int seat, const char* name, bool host, bool local, bool mods,
                                     int latency) {
  // Value-initialised, so fields not set here are zero, and snprintf cuts a long name to fit while
  // keeping its terminator.
  TrelvikLauncherCNetplayPlayer p{};
  p.seat = seat;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  p.is_host = host;
  p.is_local = local;
  p.has_mods = mods;
  p.latency_ms = latency;
  return p;
}

TrelvikLauncherCNetplayLobby lobby(const char* id, const char* name, int max_players, bool locked) {
  // Player count, latency and kind stay 0; a test that shows them sets them on the returned lobby.
  TrelvikLauncherCNetplayLobby l{};
  std::snprintf(l.id, sizeof l.id, "%s", id);
  std::snprintf(l.name, sizeof l.name, "%s", name);
  l.max_players = max_players;
  l.locked = locked;
  return l;
}

std::string read_file(const fs::path& p) {
  // Binary mode keeps line ends as they are, so tests can compare exact bytes. A file that cannot
  // be opened gives an empty string. Relative paths resolve inside the test's own directory,
  // because SetUp changes the working directory.
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TrelvikLauncherCConfig base_config(bool netplay) {
  TrelvikLauncherCConfig c;
  // With `netplay` false both netplay fields stay zero: not offered, and no table.
  std::memset(&c, 0, sizeof c);
  c.system_id = "psx";
  c.console_name = "PlayStation";
  c.game_file_noun = "Disc";
  // Two players make the seat count fixed, which the host dialog shows as a disabled field.
  c.player_count = 2;
  if (netplay) {
    c.netplay_offered = 1;
    c.netplay_callbacks = &s_table;
  }
  return c;
}

// The dialog's own "Join Direct" button: the dialog window reports its name as an item too.
uih::Item direct_button() {
  // Later matches replace earlier ones, which relies on the button being reported after the
  // window's own name.
  uih::Item last;
  for (const auto& it : uih::items())
    if (it.text == "Join Direct" && it.window == "Join Direct") last = it;
  return last;
}
bool click_item(const uih::Item& it) {
  // The position is the one captured with the item, so a caller should fetch the item after the
  // layout has settled, not before.
  if (!it.found) return false;
  uih::click_at(it.cx(), it.cy());
  return true;
}

// Each test gets a temporary working directory, a fresh FakeNet, a refusing TCP port and an open
// window from SetUp. The test then calls start() itself, since it chooses whether netplay is
// offered, and usually enter_list() after it. TearDown closes the sockets and restores the working
// directory, which belongs to the whole process.
class Netplay : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY("the netplay screen tests");
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("np_ui_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);  // the network settings file lands here
    s_net = FakeNet{};
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // f_connect reads this port. Keeping the socket bound for the whole test also stops another
    // process from taking the port and listening on it.
    s_net.tcp_port = port_of(tcp);
    tcp_hold_ = tcp;  // bound, never listening: a connect there is refused
    make_table();
    std::memset(&s_mods, 0, sizeof s_mods);
    ASSERT_TRUE(uih::open(1100, 820));
  }
  void start(bool netplay = true) {
    TrelvikLauncherCConfig c = base_config(netplay);
    launcher_model_init(&s_m, nullptr, &c, nullptr);
    // These fields are set after launcher_model_init so that the init cannot overwrite them.
    s_m.setup_open = 0;
    // A disc the netplay check accepts.
    s_m.has_game_file = 1;
    s_m.disc_verdict.status = TRELVIK_DISC_ACCEPTED;
    s_m.disc_verdict.layout_accepted = 1;
    std::snprintf(s_m.disc_verdict.fingerprint, sizeof s_m.disc_verdict.fingerprint, "%s", "ab12");
    s_theme = launcher_theme_for_system("psx");
    uih::frames(1);
    // The launcher's fonts: dashes, ellipses and the play arrow are theirs.
    apply_scale(s_theme, 1.0f, PSX_LAUNCHER_FONT, "", PSX_SYMBOLS_FONT, "");
    // The draw function reads the file's statics on each frame, so a test can change s_m or s_net
    // and see the effect after running uih::frames.
    uih::set_draw([] { draw_ui(&s_m, &s_theme, ImGui::GetIO().DisplaySize.x); });
    uih::frames(2);
  }
  // The lobby list with a player name set, so no prompt covers it.
  void enter_list() {
    std::snprintf(s_m.netplay_player_name, sizeof s_m.netplay_player_name, "%s", "Ana");
    launcher_model_set_view(&s_m, LAUNCHER_VIEW_NETPLAY);
    uih::frames(3);
  }
  void TearDown() override {
    // Drawing stops before the window closes and before the sockets go away.
    uih::set_draw(nullptr);
    uih::close();
    // Releasing the ports here matters to later tests in the same process, which may need the
    // guest ports from 7778 up.
    for (int fd : held_) close(fd);
    if (s_net.tcp_fd >= 0) close(s_net.tcp_fd);
    if (tcp_hold_ >= 0) close(tcp_hold_);
    fs::current_path(old_cwd_);
    std::error_code ec;
    // Undoes the read-only mode that the settings test puts on the file. In other tests the file
    // may not exist, and the error code absorbs that without throwing.
    fs::permissions(dir_ / "saves/netplay/network settings", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, old_cwd_;
  int tcp_hold_ = -1;
  // Sockets that keep ports busy. Tests hand them over here so that they are closed even when an
  // ASSERT leaves the test early.
  std::vector<int> held_;
};

TEST_F(Netplay, WithoutATableThereIsNoNetplayAtAll) {
  start(false);
  EXPECT_FALSE(uih::find("NETPLAY").found);
  EXPECT_TRUE(uih::find("Settings").found);
  // Forces the state that would normally show the netplay view and the room, to prove that neither
  // is drawn without a table.
  s_m.view = LAUNCHER_VIEW_NETPLAY;
  s_net.in_lobby = true;
  uih::frames(3);
  EXPECT_FALSE(uih::text_shown("LOBBIES"));
  EXPECT_FALSE(uih::find("Host Lobby").found);
  EXPECT_FALSE(uih::text_shown("Leave Lobby"));
  EXPECT_FALSE(uih::find("Player Name", uih::Match::Contains).found);
}

TEST_F(Netplay, UnreachableServerAndTheFirstNamePrompt) {
  start();
  ASSERT_TRUE(uih::click("NETPLAY"));
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("Could not reach lobby server."); }, 30))
      << uih::frame_text();
  // The refresh said it was connecting; the same frame's check found no connection.
  const std::vector<std::string> want = {"", "Connecting to lobby server\xE2\x80\xA6",
                                         "Could not reach lobby server."};
  // The whole sequence is compared, so an extra status in between, or a return to an earlier one,
  // fails the test.
  EXPECT_EQ(s_net.statuses, want);
  EXPECT_FALSE(s_net.connected);
  EXPECT_TRUE(uih::text_shown("No lobbies yet - host one."));
  // The name was asked for by itself; Cancel on that first prompt goes back to the dashboard.
  ASSERT_TRUE(uih::wait_until([] { return uih::find("##player_name").found; }, 5));
  // The window argument picks the Cancel button of the name prompt.
  ASSERT_TRUE(uih::click("Cancel", uih::Match::Exact, SDL_BUTTON_LEFT, "Player Name"));
  ASSERT_TRUE(uih::wait_until([] { return s_m.view == LAUNCHER_VIEW_DASHBOARD; }, 5));
  uih::frames(2);
  EXPECT_FALSE(uih::find("##player_name").found);
  EXPECT_TRUE(uih::find("NETPLAY").found);
}

TEST_F(Netplay, RenamingKeepsACustomLobbyName) {
  start();
  enter_list();
  const struct {
    const char* lobby_before;
    // A lobby name that is exactly the old player name plus "'s Lobby" follows the rename, so
    // "Ana's Lobby" becomes "Cy's Lobby". Any other text counts as the user's own and stays.
    const char* lobby_after;
  } cases[] = {{"Ana's Lobby", "Cy's Lobby"}, {"Friday Cup", "Friday Cup"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lobby_before);
    // The first pass ends with the player named "Cy", so the name is put back for the second case
    // to rename from "Ana" too.
    std::snprintf(s_m.netplay_player_name, sizeof s_m.netplay_player_name, "%s", "Ana");
    std::snprintf(s_m.netplay_host_lobby_name, sizeof s_m.netplay_host_lobby_name, "%s", c.lobby_before);
    std::snprintf(s_m.netplay_name_edit, sizeof s_m.netplay_name_edit, "%s", "Cy");
    s_m.netplay_name_request = 1;
    ASSERT_TRUE(uih::wait_until([] { return uih::find("Save").found; }, 5));
    uih::frames(2);
    ASSERT_TRUE(uih::click("Save", uih::Match::Exact, SDL_BUTTON_LEFT, "Player Name"));
    // The request flag drops to 0 once the dialog has handled Save; the names are checked after
    // that.
    ASSERT_TRUE(uih::wait_until([] { return !s_m.netplay_name_request; }, 5));
    uih::frames(2);
    EXPECT_STREQ(s_m.netplay_player_name, "Cy");
    EXPECT_STREQ(s_m.netplay_host_lobby_name, c.lobby_after);
  }
}

TEST_F(Netplay, LobbyRowsShowKindLockAndUnknownLatency) {
  start();
  TrelvikLauncherCNetplayLobby l = lobby("abc", "Night Race", 4, true);
  l.players = 1;
  // -1 means the latency is not known. The row shows an em dash for it, not a number.
  l.latency_ms = -1;
  l.kind = 1;
  s_net.lobbies.push_back(l);
  enter_list();
  EXPECT_TRUE(uih::text_shown("Night Race  [DOR-Ozud] [locked]")) << uih::frame_text();
  EXPECT_TRUE(uih::text_shown("1 / 4"));
  EXPECT_TRUE(uih::text_shown("\xE2\x80\x94"));
  EXPECT_FALSE(uih::text_shown("-1 ms"));
  EXPECT_FALSE(uih::text_shown("No lobbies yet - host one."));
}

TEST_F(Netplay, PortTextGatesCreateLobbyAndJoinDirect) {
  start();
  enter_list();
  // With the address already filled in, the port text is the one thing that changes between the
  // host cases.
  std::snprintf(s_m.netplay_advertised_ip, sizeof s_m.netplay_advertised_ip, "%s", "127.0.0.1");
  s_m.netplay_host_request = 1;
  ASSERT_TRUE(uih::wait_until([] { return uih::find("Create Lobby").found; }, 5));
  uih::frames(2);
  // Two configured players: the seat count is not a choice.
  EXPECT_TRUE(uih::find("##host_max_players").disabled);
  EXPECT_TRUE(uih::text_shown("(this game is 2-player)"));
  // The valid range is 1 to 65535. 0 and 65536 lie just outside it, 65535 is the last good value,
  // and "77a7" shows that digits followed by other text are refused, not read as 77.
  const struct {
    const char* port;
    bool enabled;
  } cases[] = {{"0", false}, {"65536", false}, {"77a7", false}, {"65535", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    std::snprintf(s_m.netplay_port_text, sizeof s_m.netplay_port_text, "%s", c.port);
    uih::frames(2);
    EXPECT_EQ(uih::find("Create Lobby").disabled, !c.enabled);
  }
  ASSERT_TRUE(uih::click("Cancel", uih::Match::Exact, SDL_BUTTON_LEFT, "Host Lobby"));
  ASSERT_TRUE(uih::wait_until([] { return !uih::find("Create Lobby").found; }, 5));
  ASSERT_TRUE(uih::click("Join Direct"));
  ASSERT_TRUE(uih::wait_until([] { return direct_button().found; }, 5));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // The direct dialog has a port field of its own, and it follows the same rule.
    std::snprintf(s_m.netplay_direct_port, sizeof s_m.netplay_direct_port, "%s", c.port);
    uih::frames(2);
    EXPECT_EQ(direct_button().disabled, !c.enabled);
  }
}

TEST_F(Netplay, BusyPortsForALanLobbyAndAServerLobby) {
  start();
  enter_list();
  const int hold = udp_bound(0);
  ASSERT_GE(hold, 0);
  held_.push_back(hold);
  const uint16_t busy = port_of(hold);
  TrelvikLauncherCNetplayHostAddress lo{};
  std::snprintf(lo.address, sizeof lo.address, "%s", "127.0.0.1");
  std::snprintf(lo.label, sizeof lo.label, "%s", "Loopback");
  s_net.addresses = {lo};
  // Takes the advertised address from the scripted slot, which the server lobby's endpoint is
  // built from further down.
  np_refresh_host_ip(&s_m);
  ASSERT_STREQ(s_m.netplay_advertised_ip, "127.0.0.1");
  std::snprintf(s_m.netplay_port_text, sizeof s_m.netplay_port_text, "%u", busy);

  // LAN only: the busy port is refused with its number.
  s_m.netplay_host_request = 1;
  ASSERT_TRUE(uih::wait_until([] { return uih::find("Create Lobby").found; }, 5));
  ASSERT_TRUE(uih::click("LAN/Direct IP Only"));
  uih::frames(1);
  ASSERT_TRUE(s_m.netplay_lan_only);
  ASSERT_TRUE(uih::click("Create Lobby"));
  const std::string msg = "Port " + std::to_string(busy) +
                          " is already in use. Choose a different port for this LAN lobby.";
  ASSERT_TRUE(uih::wait_until([&] { return uih::text_shown(msg.c_str()); }, 5)) << uih::frame_text();
  // The port is checked before the table is asked, so the refused LAN lobby made no create call.
  EXPECT_EQ(s_net.create_calls, 0);

  // A server lobby moves on to the next free port and keeps it.
  ASSERT_TRUE(uih::click("LAN/Direct IP Only"));
  uih::frames(1);
  ASSERT_TRUE(uih::click("Create Lobby"));
  ASSERT_TRUE(uih::wait_until([] { return s_net.create_calls == 1; }, 5));
  const int moved = std::atoi(s_m.netplay_port_text);
  // The search stays within 31 ports above the wanted one: with 40000 busy, 40001 to 40031 would
  // pass.
  EXPECT_GT(moved, int(busy));
  EXPECT_LT(moved, int(busy) + 32);
  EXPECT_EQ(s_net.last_create_endpoint, "127.0.0.1:" + std::to_string(moved));
  // The line end is part of the search text, so a longer number that merely starts with the same
  // digits does not match.
  EXPECT_NE(read_file("saves/netplay/network settings").find("preferred_port=" + std::to_string(moved) + "\n"),
            std::string::npos);
}

TEST_F(Netplay, JoiningTheSelectedLobby) {
  start();
  s_net.lobbies.push_back(lobby("srv-1", "Locked", 2, true));
  enter_list();

  // Nothing selected: a message, and no slot is asked.
  s_net.lobby_get_calls = 0;
  s_m.netplay_selected_lobby = -1;
  np_join_selected(&s_m);
  EXPECT_STREQ(s_m.netplay_status, "Select a lobby from the server list.");
  EXPECT_EQ(s_net.lobby_get_calls, 0);
  EXPECT_EQ(s_net.join_calls, 0);

  // A locked lobby asks for its password instead of joining.
  std::snprintf(s_m.netplay_join_password, sizeof s_m.netplay_join_password, "%s", "old");
  ASSERT_TRUE(uih::double_click("##lobby_row"));
  ASSERT_TRUE(uih::wait_until([] { return uih::find("Password").found; }, 5)) << uih::frame_text();
  EXPECT_EQ(s_net.join_calls, 0);
  EXPECT_STREQ(s_m.netplay_join_password, "");
  ASSERT_TRUE(uih::click("Cancel", uih::Match::Exact, SDL_BUTTON_LEFT, "Join Lobby"));
  ASSERT_TRUE(uih::wait_until([] { return !uih::find("Password").found; }, 5));

  // Every guest port held: no join.
  s_net.lobbies[0].locked = 0;
  // These are 32 ports, 7778 to 7809. A bind that fails means that someone else holds the port,
  // which makes it just as busy, so there is nothing to keep for it.
  for (int p = 7778; p <= 7809; ++p) {
    const int fd = udp_bound(uint16_t(p));
    if (fd >= 0) held_.push_back(fd);
  }
  s_m.netplay_selected_lobby = 0;
  np_join_selected(&s_m);
  EXPECT_STREQ(s_m.netplay_status, "No free UDP port near 7778. Try again.");
  EXPECT_EQ(s_net.join_calls, 0);
}

TEST_F(Netplay, JoinDirectWithNobodyAnsweringAndWithTheResponder) {
  start();
  enter_list();
  std::snprintf(s_m.netplay_direct_address, sizeof s_m.netplay_direct_address, "%s", "127.0.0.1");
  // A port with no socket: the datagram is refused.
  const int probe = udp_bound(0, INADDR_LOOPBACK);
  ASSERT_GE(probe, 0);
  const uint16_t nobody = port_of(probe);
  close(probe);
  std::snprintf(s_m.netplay_direct_port, sizeof s_m.netplay_direct_port, "%u", nobody);
  ASSERT_TRUE(uih::click("Join Direct"));
  ASSERT_TRUE(uih::wait_until([] { return direct_button().found; }, 5));
  uih::frames(2);
  ASSERT_TRUE(click_item(direct_button()));
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("No response from that IP:port."); }, 10))
      << uih::frame_text();
  EXPECT_EQ(s_net.join_calls, 1);
  // rfind with start position 0 is a prefix test: the guest binds on all interfaces, with a port
  // chosen by the UI.
  EXPECT_EQ(s_net.last_join_bind.rfind("0.0.0.0:", 0), 0u);
  EXPECT_FALSE(s_m.netplay_lan_lobby);

  // The responder answers one datagram; the room then shows how to reach this host.
  const int resp = udp_bound(0, INADDR_LOOPBACK);
  ASSERT_GE(resp, 0);
  held_.push_back(resp);
  const uint16_t port = port_of(resp);
  // f_join blocks the UI thread until it gets its answer, so the reply has to come from a second
  // thread. Its own wait is bounded by 10 seconds as well.
  std::thread responder([resp] {
    char buf[16];
    sockaddr_in from{};
    socklen_t n = sizeof from;
    pollfd p{resp, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1 &&
        recvfrom(resp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n) > 0)
      sendto(resp, "ok", 2, 0, reinterpret_cast<sockaddr*>(&from), n);
  });
  std::snprintf(s_m.netplay_direct_port, sizeof s_m.netplay_direct_port, "%u", port);
  uih::frames(1);
  // The dialog is still open after the failed attempt, so its button can be clicked again with the
  // new port.
  ASSERT_TRUE(click_item(direct_button()));
  ASSERT_TRUE(uih::wait_until([] { return s_net.lan_join; }, 10));
  responder.join();
  EXPECT_EQ(s_net.last_join_id, "lan:127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("LAN IP Address"); }, 10)) << uih::frame_text();
  uih::frames(2);
  EXPECT_TRUE(s_m.netplay_lan_lobby);
  // The endpoint is the joined id without its "lan:" prefix.
  EXPECT_STREQ(s_m.netplay_lan_endpoint, ("127.0.0.1:" + std::to_string(port)).c_str());
  EXPECT_TRUE(uih::text_shown("127.0.0.1"));
  EXPECT_TRUE(uih::text_shown(std::to_string(port).c_str()));
  // f_public_ip returns 0, and the room shows that as this text instead of an address.
  EXPECT_TRUE(uih::text_shown("Unavailable"));
  EXPECT_STREQ(s_m.netplay_public_ip, "Unavailable");
  EXPECT_EQ(s_m.netplay_lobby_seats, 2);
}

TEST_F(Netplay, HostAddressesAndTheSettingsFile) {
  start();
  // No address slots: "Unavailable", and the saved choice survives for a later refresh.
  std::snprintf(s_m.netplay_saved_ip, sizeof s_m.netplay_saved_ip, "%s", "10.1.2.3");
  np_refresh_host_ip(&s_m);
  EXPECT_STREQ(s_m.netplay_advertised_ip, "Unavailable");
  EXPECT_STREQ(s_m.netplay_saved_ip, "10.1.2.3");

  // Written, then read back by a fresh model; an empty address is written as it is.
  s_m.netplay_server_url[0] = 0;
  std::snprintf(s_m.netplay_port_text, sizeof s_m.netplay_port_text, "%s", "7790");
  ASSERT_EQ(np_save_network_settings(&s_m), 0);
  const char* path = "saves/netplay/network settings";
  EXPECT_EQ(read_file(path), "lobby_url=\npreferred_ip=10.1.2.3\npreferred_port=7790\n");
  std::snprintf(s_m.netplay_server_url, sizeof s_m.netplay_server_url, "%s", "wss://lobby.example");
  ASSERT_EQ(np_save_network_settings(&s_m), 0);
  static LauncherModel back;
  TrelvikLauncherCConfig c = base_config(true);
  launcher_model_init(&back, nullptr, &c, nullptr);
  ASSERT_TRUE(np_load_network_settings(&back));
  EXPECT_STREQ(back.netplay_server_url, "wss://lobby.example");
  // The single preferred_ip line fills both the advertised and the saved address.
  EXPECT_STREQ(back.netplay_advertised_ip, "10.1.2.3");
  EXPECT_STREQ(back.netplay_saved_ip, "10.1.2.3");
  EXPECT_STREQ(back.netplay_port_text, "7790");

  // A value holding a line end adds no key of its own.
  std::snprintf(s_m.netplay_server_url, sizeof s_m.netplay_server_url, "%s", "a\npreferred_port=1");
  ASSERT_EQ(np_save_network_settings(&s_m), 0);
  EXPECT_EQ(read_file(path), "lobby_url=a\npreferred_ip=10.1.2.3\npreferred_port=7790\n");

  // A file that cannot be replaced keeps its old bytes, whole.
  const std::string before = read_file(path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The port is emptied so that a save that did go through would leave different bytes, and the
  // comparison below would notice.
  s_m.netplay_port_text[0] = 0;
  EXPECT_NE(np_save_network_settings(&s_m), 0);
  EXPECT_EQ(read_file(path), before);
}

TEST_F(Netplay, ErrorCodesBecomeTheStatus) {
  start();
  const struct {
    const char* code;
    const char* text;
  } cases[] = {{"need_players", "Need two players before starting."},
               {"game_mismatch", "This lobby is for a different game."},
               {"xyz", "Lobby error: xyz"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    s_net.last_error = c.code;
    const int cleared = s_net.clear_error_calls;
    np_ingest_last_error(&s_m, &s_table);
    EXPECT_STREQ(s_m.netplay_status, c.text);
    // Each code is cleared exactly once when it is taken, so the same error is not reported again
    // on the next call.
    EXPECT_EQ(s_net.clear_error_calls, cleared + 1);
  }
  // The status is emptied first to show that a call without a pending error leaves it alone. The
  // last pass of the loop has already cleared last_error.
  s_m.netplay_status[0] = 0;
  np_ingest_last_error(&s_m, &s_table);  // nothing pending
  EXPECT_STREQ(s_m.netplay_status, "");
}

TEST(NetplayDelay, AutomaticDelayAndPrediction) {
  // Without a relay the latency is used as given; with one it is raised, 10 and 30 to 120 and 200
  // to 240. At 0 ms the delay is 3 with rollback and 4 without, and 1000 ms gives 20. In these
  // rows the prediction is the delay plus 4 up to 16: delay 9 gives 13, while delay 20 gives 16.
  const struct {
    int latency;
    bool rollback, relay;
    int used, delay, prediction;
  } cases[] = {{0, true, false, 0, 3, 7},      {200, true, true, 240, 9, 13},
               {100, false, false, 100, 7, 11}, {1000, false, false, 1000, 20, 16},
               {0, false, false, 0, 4, 8},      {30, true, true, 120, 7, 11}, {60, true, false, 60, 4, 8}, {10, true, true, 120, 7, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latency);
    const NpAutoDelay d = np_auto_delay(c.latency, c.rollback, c.relay);
    EXPECT_EQ(d.latency_used, c.used);
    EXPECT_EQ(d.delay, c.delay);
    EXPECT_EQ(d.prediction, c.prediction);
  }
}

class NetplayRoom : public Netplay {
 protected:
  // Scripts a two-seat room before the view opens. Ana is the local host and has the mods; Bo is a
  // remote guest at 200 ms without them, so Play starts out blocked until a test changes that.
  void host_room() {
    start();
    s_m.mod_provider = &s_mods;
    s_net.in_lobby = true;
    s_net.is_host = true;
    s_net.players = {player(0, "Ana", true, true, true, -1), player(1, "Bo", false, false, false, 200)};
    enter_list();
    ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("Leave Lobby"); }, 10)) << uih::frame_text();
  }
};

TEST_F(NetplayRoom, PlayWaitsForTheGuestsMods) {
  host_room();
  s_net.plan.resize(1);
  // Nothing is missing on the host's side, so Bo's has_mods flag is what holds Play back.
  s_net.missing = 0;
  uih::frames(2);
  const uih::Item play = uih::find("\xE2\x96\xB6 Play");
  ASSERT_TRUE(play.found);
  EXPECT_TRUE(play.disabled);
  EXPECT_TRUE(uih::text_shown("Waiting on: Bo")) << uih::frame_text();
  // The reason is a tooltip, so the pointer has to rest on the disabled button until it appears.
  uih::move_to(play.cx(), play.cy());
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("Waiting for every player to install this lobby's mods"); }, 10));
}

TEST_F(NetplayRoom, PlayPicksTheDelayAndLaunches) {
  host_room();
  s_net.players[1].has_mods = 1;
  // Forces the relay, so Bo's 200 ms counts as 240. Rollback is on by default, which makes this
  // the 200 ms relay row of the delay table: delay 9, prediction 13.
  s_net.turn_forced = true;
  uih::frames(2);
  ASSERT_FALSE(uih::find("\xE2\x96\xB6 Play").disabled);
  ASSERT_TRUE(uih::click("\xE2\x96\xB6 Play"));
  ASSERT_TRUE(uih::wait_until([] { return s_net.delay_args[0] >= 0; }, 5));
  EXPECT_EQ(s_net.delay_args[0], 9);
  EXPECT_EQ(s_net.delay_args[1], 9);
  EXPECT_EQ(s_net.delay_args[2], 240);
  EXPECT_EQ(s_net.last_set_prediction, 13);
  EXPECT_EQ(s_m.netplay_input_delay, 9);
  uih::frames(1);
  EXPECT_TRUE(uih::text_shown("Starting match\xE2\x80\xA6"));
  // Pressing Play does not end the launcher by itself; it keeps running until the layer reports a
  // ready launch.
  EXPECT_EQ(s_m.launcher_result, LAUNCHER_RESULT_RUNNING);

  // The layer hands over the match: the record lands in the settings block and Play ends the run.
  s_net.launch.active = 1;
  s_net.launch.slot = 0;
  s_net.launch.slot_count = 2;
  std::snprintf(s_net.launch.bind, sizeof s_net.launch.bind, "%s", "0.0.0.0:7778");
  std::snprintf(s_net.launch.peer, sizeof s_net.launch.peer, "%s", "127.0.0.1:7777");
  // Set after the record is complete, since this flag is what makes the UI fetch it through
  // f_launch_params.
  s_net.launch_ready = true;
  ASSERT_TRUE(uih::wait_until([] { return s_m.launcher_result == LAUNCHER_RESULT_PLAY; }, 5));
  EXPECT_EQ(std::memcmp(&s_m.settings.netplay_request.launch, &s_net.launch, sizeof s_net.launch), 0);
  EXPECT_GE(s_net.launch_begin_calls, 1);
}

TEST_F(NetplayRoom, SettingsClampTheFrameFields) {
  host_room();
  // The window name selects the room's own Settings button, not the dashboard's.
  ASSERT_TRUE(uih::click("Settings", uih::Match::Exact, SDL_BUTTON_LEFT, "LOBBY"));
  ASSERT_TRUE(uih::wait_until([] { return uih::find("Disable Rollback").found; }, 5));
  // The two manual switches come first; the frame fields are typed into only once both are on.
  ASSERT_TRUE(uih::click("##manual_input_delay"));
  ASSERT_TRUE(uih::click("##manual_input_prediction"));
  uih::frames(1);
  ASSERT_TRUE(s_m.netplay_manual_delay);
  ASSERT_TRUE(s_m.netplay_manual_prediction);
  const struct {
    const char* field;
    const char* typed;
    int32_t* value;
    int want;
  } cases[] = {{"##lobby_input_delay", "25", &s_m.netplay_input_delay, 20},
               {"##lobby_input_prediction", "1", &s_m.netplay_input_prediction, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_TRUE(uih::double_click(c.field));
    // Selecting all makes the typed digits replace the old number, and Return commits the edit.
    // The clamp then turns 25 into 20 and 1 into 2.
    uih::chord("ctrl+a");
    uih::type(c.typed);
    uih::key(SDLK_RETURN);
    uih::frames(2);
    EXPECT_EQ(*c.value, c.want);
  }
  // The table receives the clamped numbers, not the typed ones.
  EXPECT_EQ(s_net.last_set_delay, 20);
  EXPECT_EQ(s_net.last_set_prediction, 2);
  // The delay-sync help names the floor delay-sync really keeps.
  const uih::Item help = uih::find("?##input_delay_help");
  ASSERT_TRUE(help.found);
  uih::move_to(help.cx(), help.cy());
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("min 4, max 20"); }, 90)) << uih::frame_text();
}

TEST_F(NetplayRoom, GuestSeesWhatIsMissing) {
  host_room();
  // The room was opened as host; changing the flag turns the same room into the guest's view on
  // the next frames.
  s_net.is_host = false;
  TrelvikLauncherCNetplayModPlan a{}, b{};
  std::snprintf(a.name, sizeof a.name, "%s", "Faster Karts");
  // Only the first mod carries a reason, and that is enough for the line about mods made for
  // another target to appear.
  std::snprintf(a.reason, sizeof a.reason, "%s", "built for another disc image");
  std::snprintf(b.name, sizeof b.name, "%s", "Night Tracks");
  s_net.plan = {a, b};
  s_net.missing = 2;
  s_m.netplay_lobby_mods_open = 1;
  ASSERT_TRUE(uih::wait_until([] { return uih::find("Download from host").found; }, 5)) << uih::frame_text();
  uih::frames(1);
  EXPECT_TRUE(uih::text_shown("2 mod(s) unavailable."));
  EXPECT_TRUE(uih::text_shown("One or more mods target"));
  EXPECT_FALSE(uih::text_shown("You have every mod this lobby needs."));

  // Both sources have to change together: the flag on each mod and the separate missing count.
  s_net.plan[0].installed = s_net.plan[1].installed = 1;
  s_net.missing = 0;
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("You have every mod this lobby needs."); }, 5));
  EXPECT_FALSE(uih::find("Download from host").found);
}

}  // namespace
