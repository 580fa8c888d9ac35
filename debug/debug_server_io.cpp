// The debug server's transport: the loopback socket, the network thread "psx-dbg-io" that serves
// every connection at once, the hand-over to the emulation thread, the poll that runs the command
// at a safe point, and the reply buffer its writers fill.
//
// The network thread waits in poll(2) on the listening socket, each client and a wake-up event.
// A client's request line must arrive, and its reply must be sent, within bounded waits; a
// client that is idle, slow or does not read loses its connection, and the others are served
// meanwhile. The thread answers ping itself; every other request joins a queue and is handed to
// the emulation thread one at a time.
//
// Hand-over (s_io_state, guarded by s_io_mutex): 0 idle -> 1 request waiting (network thread)
// -> 3 running (poll took it) -> 2 reply ready (poll, which then wakes the network thread) -> 0
// (network thread took the reply). The network thread that gives up on a waiting request takes
// it back (1 -> 0), so it never runs late; one that gives up on a running command leaves it, and
// the poll then publishes only if its own request is still the current one. The reply buffer
// belongs to the emulation thread; at state 2 the network thread takes it for the client under
// the mutex (the emulation starts a new one) and sends from it without the lock, so a client
// that does not read never holds up a poll.
#include <SDL3/SDL.h>
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_server.h"
#include "debug/debug_server_io.h"
#include "debug/debug_server_state.h"
#include "debug/starvation_ring.h"
#include "runtime/guest_code/lockstep.h"

namespace {

constexpr int k_default_port = 4370;
constexpr size_t k_req_bytes = 8192;  // a line of at most 8,191 characters and its NUL
// One byte past the longest line and its CR LF shows whether a line is too long.
constexpr size_t k_read_max = k_req_bytes + 1;
constexpr uint64_t k_reply_start = 65536;
constexpr uint64_t k_reply_limit = 64ull << 20;
constexpr int k_busy_slice_ms = 1000;
constexpr int k_busy_slices = 30;
// Connections served at once; more wait in the listen backlog until one ends.
constexpr int k_max_clients = 32;
// A request line must be complete this long after the connection was accepted.
constexpr int k_request_wait_ms = 10000;
// A reply must be sent whole this long after it was ready.
constexpr int k_send_wait_ms = 15000;

// Network thread's own replies; the pong carries the request's id.
const char k_pong_format[] = "{\"id\":%d,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char k_busy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char k_too_long[] = "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n";
const char k_malformed_line[] = "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n";

enum : int { IO_IDLE = 0, IO_WAITING = 1, IO_READY = 2, IO_RUNNING = 3 };

int32_t s_port = k_default_port;
int s_listen = -1;
int32_t s_listen_err = 0;
SDL_Mutex* s_io_mutex = nullptr;
std::atomic<int> s_io_running{0};
SDL_Thread* s_io_thread = nullptr;

// Guarded by s_io_mutex.
int s_io_state = IO_IDLE;
char s_io_req[k_req_bytes];
int s_wake_fd = -1;  // eventfd: a reply is ready, or the thread must end

// Emulation thread.
char* s_resp_buf = nullptr;
uint64_t s_resp_len = 0, s_resp_cap = 0;
bool s_resp_overflow = false;
uint8_t s_in_command = 0;
uint64_t s_requests_run = 0;
char s_line[k_req_bytes];
char s_fmt_buf[65536];

// Test seams.
std::atomic<int> s_wait_slice_ms{k_busy_slice_ms};
std::atomic<int> s_wait_slices{k_busy_slices};
std::atomic<int> s_request_wait_ms{k_request_wait_ms};
std::atomic<int> s_send_wait_ms{k_send_wait_ms};
uint64_t s_reply_limit = k_reply_limit;
std::atomic<uint64_t> s_replies_taken{0};
std::atomic<uint64_t> s_clients_dropped{0};

int64_t now_ms(void) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void wake_network_thread(void) {
  if (s_wake_fd < 0) return;
  const uint64_t one = 1;
  (void)!write(s_wake_fd, &one, sizeof one);
}

// ---- Reply buffer ----

void reply_append(const char* text, size_t n) {
  if (!s_in_command || s_resp_overflow) return;
  const uint64_t need = s_resp_len + n + 2;
  // The cap holds for the text, not only for growth: a buffer an earlier reply grew past a
  // lowered cap still refuses what passes it.
  if (need > s_reply_limit) {
    s_resp_overflow = true;
    return;
  }
  if (need > s_resp_cap) {
    uint64_t cap = s_resp_cap ? s_resp_cap : k_reply_start;
    while (cap < need) cap *= 2;
    char* p = cap <= s_reply_limit ? (char*)realloc(s_resp_buf, cap) : nullptr;
    if (!p) {
      // The command's reply is replaced by an error once it returns.
      s_resp_overflow = true;
      return;
    }
    s_resp_buf = p;
    s_resp_cap = cap;
  }
  memcpy(s_resp_buf + s_resp_len, text, n);
  s_resp_buf[s_resp_len + n] = '\n';
  s_resp_buf[s_resp_len + n + 1] = 0;
  s_resp_len += n + 1;
}

// ---- Network thread ----

enum class Phase { Free, Reading, Queued, Handed, Sending };

struct Client {
  Phase phase = Phase::Free;
  int fd = -1;
  int64_t deadline = 0;  // Reading: the line's; Queued and Handed: the reply's; Sending: the send's
  uint64_t order = 0;    // queue order
  size_t held = 0;
  char in[k_read_max + 1];
  const char* out = nullptr;  // the reply being sent: `owned`, or one of the thread's own
  char* owned = nullptr;
  char pong[64];
  size_t out_len = 0, sent = 0;
  int64_t send_start = 0;
};

Client s_clients[k_max_clients];
int s_handed = -1;  // the client whose request the emulation thread has
uint64_t s_next_order = 0;

// The reply is out; what the client sent past its line is dropped without a reset, so the
// reply it reads is not cut off.
void close_connection(int c) {
  shutdown(c, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 256 && recv(c, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  close(c);
}

void release(Client& c, bool graceful) {
  if (c.fd >= 0) {
    if (graceful)
      close_connection(c.fd);
    else
      close(c.fd);
  }
  free(c.owned);
  c = Client{};
}

void start_sending(Client& c, const char* data, size_t len, char* owned, int64_t now) {
  c.phase = Phase::Sending;
  c.out = data;
  c.owned = owned;
  c.out_len = len;
  c.sent = 0;
  c.send_start = now;
  c.deadline = now + s_send_wait_ms.load();
}

void finish_sending(Client& c, int64_t now) {
  __atomic_fetch_add(&s_tcp_send_stall_ms, (uint64_t)(now - c.send_start), __ATOMIC_RELAXED);
  release(c, true);
}

// Sends what the socket takes now -> false when the connection failed.
bool send_some(Client& c) {
  while (c.sent < c.out_len) {
    const ssize_t r = send(c.fd, c.out + c.sent, c.out_len - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      c.sent += (size_t)r;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// A complete line (held bytes up to the line feed at `lf`), or a too-long one (lf null).
void take_line(Client& c, const char* lf, int64_t now) {
  if (!lf) {
    start_sending(c, k_too_long, sizeof k_too_long - 1, nullptr, now);
    return;
  }
  long len = lf - c.in;
  if (len > 0 && c.in[len - 1] == '\r') --len;
  c.in[len] = 0;
  char name[64];
  if (len >= (long)k_req_bytes) {
    start_sending(c, k_too_long, sizeof k_too_long - 1, nullptr, now);
  } else if (len == 0) {
    release(c, true);  // an empty line gets no reply
  } else if (memchr(c.in, 0, (size_t)len)) {
    // A NUL would hide the rest of the line from every reader.
    start_sending(c, k_malformed_line, sizeof k_malformed_line - 1, nullptr, now);
  } else if (json_get_str(c.in, "cmd", name, sizeof name) && strcmp(name, "ping") == 0) {
    const int n = snprintf(c.pong, sizeof c.pong, k_pong_format, json_get_int(c.in, "id", 0));
    start_sending(c, c.pong, (size_t)n, nullptr, now);
  } else {
    c.phase = Phase::Queued;
    c.order = s_next_order++;
    c.deadline = now + (int64_t)s_wait_slice_ms.load() * s_wait_slices.load();
  }
}

void read_some(Client& c, int64_t now) {
  for (;;) {
    const ssize_t n = recv(c.fd, c.in + c.held, k_read_max - c.held, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n == 0 && c.held > 0) {
      // The client ended its side after a line without a line feed: that is its request,
      // and the reply still goes out on the half it keeps open.
      take_line(c, c.in + c.held, now);
      return;
    }
    if (n <= 0) {
      release(c, false);  // nothing was sent, or the connection failed: no reply
      return;
    }
    const char* lf = (const char*)memchr(c.in + c.held, '\n', (size_t)n);
    c.held += (size_t)n;
    if (lf) {
      take_line(c, lf, now);
      return;
    }
    if (c.held == k_read_max) {
      take_line(c, nullptr, now);
      return;
    }
  }
}

// The client that has waited longest for its line, or null when every client has sent one.
Client* oldest_reading(void) {
  Client* oldest = nullptr;
  for (Client& c : s_clients)
    if (c.phase == Phase::Reading && (!oldest || c.deadline < oldest->deadline)) oldest = &c;
  return oldest;
}

// With every slot taken, a new connection takes the place of the client that has waited
// longest without sending its line, so idle connections never shut the others out.
void accept_clients(int64_t now) {
  for (;;) {
    Client* free_slot = nullptr;
    for (Client& c : s_clients)
      if (c.phase == Phase::Free) {
        free_slot = &c;
        break;
      }
    Client* idle = free_slot ? nullptr : oldest_reading();
    if (!free_slot && !idle) return;
    const int fd = accept4(s_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (idle) {
      s_clients_dropped.fetch_add(1);
      release(*idle, false);
      free_slot = idle;
    }
    Client& c = *free_slot;
    c.phase = Phase::Reading;
    c.fd = fd;
    c.held = 0;
    c.deadline = now + s_request_wait_ms.load();
  }
}

// Hands the oldest queued request to the emulation thread when it has none, and takes the reply
// of the handed one when it is ready or gives up on it at its deadline.
void hand_over(int64_t now) {
  if (s_handed >= 0) {
    Client& c = s_clients[s_handed];
    SDL_LockMutex(s_io_mutex);
    if (s_io_state == IO_READY) {
      char* buf = s_resp_buf;
      const uint64_t len = s_resp_len;
      s_resp_buf = nullptr;  // the emulation thread starts a new buffer with its next reply
      s_resp_cap = 0;
      s_resp_len = 0;
      s_io_state = IO_IDLE;
      SDL_UnlockMutex(s_io_mutex);
      s_replies_taken.fetch_add(1);
      s_handed = -1;
      if (len == 0) {
        free(buf);
        release(c, true);  // an empty reply: nothing to send
      } else {
        start_sending(c, buf, (size_t)len, buf, now);
      }
    } else if (now >= c.deadline || !s_io_running.load()) {
      if (s_io_state == IO_WAITING) s_io_state = IO_IDLE;  // withdrawn: it never runs late
      SDL_UnlockMutex(s_io_mutex);
      s_handed = -1;
      start_sending(c, k_busy, sizeof k_busy - 1, nullptr, now);
    } else {
      SDL_UnlockMutex(s_io_mutex);
      return;
    }
  }
  int next = -1;
  for (int i = 0; i < k_max_clients; ++i)
    if (s_clients[i].phase == Phase::Queued &&
        (next < 0 || s_clients[i].order < s_clients[next].order))
      next = i;
  if (next < 0) return;
  Client& c = s_clients[next];
  SDL_LockMutex(s_io_mutex);
  const size_t n = strnlen(c.in, sizeof s_io_req - 1);
  memcpy(s_io_req, c.in, n);
  s_io_req[n] = 0;
  s_io_state = IO_WAITING;
  SDL_UnlockMutex(s_io_mutex);
  c.phase = Phase::Handed;
  s_handed = next;
}

// Clients whose bounded wait is over: a line that did not come and a reply not taken lose the
// connection; a request the emulation never got to is answered busy.
void expire(int64_t now) {
  for (Client& c : s_clients) {
    if (now < c.deadline) continue;
    if (c.phase == Phase::Reading || c.phase == Phase::Sending) {
      s_clients_dropped.fetch_add(1);
      release(c, false);
    } else if (c.phase == Phase::Queued) {
      start_sending(c, k_busy, sizeof k_busy - 1, nullptr, now);
    }
  }
}

// At shut-down a reply the emulation has finished (the reply to quit, say) still goes out; every
// client gets what the socket takes at once, the waiting ones the busy reply.
void close_all(void) {
  const int64_t now = now_ms();
  hand_over(now);
  SDL_LockMutex(s_io_mutex);
  if (s_io_state == IO_WAITING) s_io_state = IO_IDLE;  // nothing runs after the server is gone
  SDL_UnlockMutex(s_io_mutex);
  for (Client& c : s_clients) {
    if (c.phase == Phase::Queued || c.phase == Phase::Handed)
      start_sending(c, k_busy, sizeof k_busy - 1, nullptr, now);
    if (c.phase == Phase::Sending) send_some(c);
    if (c.phase != Phase::Free) release(c, true);
  }
  s_handed = -1;
}

int net_main(void*) {
  pollfd fds[k_max_clients + 2];
  int who[k_max_clients + 2];
  while (s_io_running.load()) {
    int64_t now = now_ms();
    hand_over(now);
    expire(now);
    int n = 0, open = 0;
    bool reading = false;
    int64_t next = now + 1000;
    fds[n] = {s_wake_fd, POLLIN, 0};
    who[n++] = -1;
    for (int i = 0; i < k_max_clients; ++i) {
      Client& c = s_clients[i];
      if (c.phase == Phase::Free) continue;
      ++open;
      if (c.deadline < next) next = c.deadline;
      reading |= c.phase == Phase::Reading;
      if (c.phase == Phase::Reading || c.phase == Phase::Sending) {
        fds[n] = {c.fd, (short)(c.phase == Phase::Reading ? POLLIN : POLLOUT), 0};
        who[n++] = i;
      }
    }
    // A full table still accepts while an idle client can make room (accept_clients).
    if (open < k_max_clients || reading) {
      fds[n] = {s_listen, POLLIN, 0};
      who[n++] = -2;
    }
    const int64_t wait = next > now ? next - now : 0;
    const int ready = poll(fds, (nfds_t)n, (int)wait);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    now = now_ms();
    for (int k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      if (who[k] == -1) {
        uint64_t count;
        (void)!read(s_wake_fd, &count, sizeof count);
      } else if (who[k] == -2) {
        accept_clients(now);
      } else {
        Client& c = s_clients[who[k]];
        if (c.phase == Phase::Reading) {
          read_some(c, now);
        } else if (c.phase == Phase::Sending) {
          if (!send_some(c))
            release(c, false);
          else if (c.sent == c.out_len)
            finish_sending(c, now);
        }
      }
    }
    // A line read just now may go out at once (ping, a refusal): try before polling again.
    for (Client& c : s_clients)
      if (c.phase == Phase::Sending && c.sent == 0) {
        if (!send_some(c))
          release(c, false);
        else if (c.sent == c.out_len)
          finish_sending(c, now);
      }
  }
  close_all();
  return 0;
}

// ---- Start-up pieces ----

void read_env_switches(void) {
  const char* v = getenv("PSX_RECORD_FRAME");
  if (v && v[0]) {
    s_rec_frame = strtoll(v, nullptr, 0);
    s_rec_count = 0;
    s_rec_overflow = 0;
  }
  v = getenv("PSX_READ_WATCH");
  if (v && v[0]) {
    char t[64];
    snprintf(t, sizeof t, "%s", v);
    if (char* comma = strchr(t, ',')) {
      *comma = 0;
      s_rwatch_lo = (uint32_t)strtoul(t, nullptr, 0);
      s_rwatch_hi = (uint32_t)strtoul(comma + 1, nullptr, 0);
      if (s_rwatch_lo < s_rwatch_hi) g_ram_read_watch_active = 1;
    }
  }
}

bool open_socket(void) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    s_listen_err = errno;
    printf("psxtrelvik: debug server socket() FAILED\n");
    return false;
  }
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)s_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (const sockaddr*)&a, sizeof a) != 0 || listen(s, 16) != 0) {
    s_listen_err = errno;
    printf("psxtrelvik: debug server bind(%d) FAILED\n", s_port);
    close(s);
    s_listen = -1;
    return false;
  }
  s_listen = s;
  printf("psxtrelvik: debug server LISTENING on 127.0.0.1:%d\n", s_port);
  return true;
}

void start_network_thread(void) {
  if (!s_io_mutex) s_io_mutex = SDL_CreateMutex();
  if (s_wake_fd < 0) s_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (!s_resp_buf) {
    s_resp_cap = k_reply_start;
    s_resp_buf = (char*)malloc(s_resp_cap);
    if (!s_resp_buf) s_resp_cap = 0;
  }
  // Without any of the three the socket stays open and unanswered.
  if (!s_io_mutex || s_wake_fd < 0 || !s_resp_buf) return;
  s_io_running.store(1);
  s_io_thread = SDL_CreateThread(net_main, "psx-dbg-io", nullptr);
  if (!s_io_thread) s_io_running.store(0);
}

}  // namespace

// ---- Life cycle ----

void debug_server_init(int port) {
  if (s_listen >= 0) return;  // already listening
  if (port > 0) s_port = port;
  read_env_switches();
  pc_probe_arm_from_env();
  if (!open_socket()) return;
  debug_phase_sampler_start();
  start_network_thread();
  debug_cmd_frames_start();
  debug_cmd_fntrace_start();
  debug_cmd_wtrace_start();
  debug_cmd_exec_start();
  debug_cmd_gpu_start();
  debug_cmd_bios_start();
}

void debug_server_shutdown(void) {
  s_io_running.store(0);
  if (s_io_thread) {
    SDL_LockMutex(s_io_mutex);
    wake_network_thread();
    SDL_UnlockMutex(s_io_mutex);
    SDL_WaitThread(s_io_thread, nullptr);
    s_io_thread = nullptr;
  }
  if (s_listen >= 0) {
    close(s_listen);
    s_listen = -1;
  }
}

void debug_server_get_status(int* listening, int* port, int* error) {
  if (listening) *listening = s_listen >= 0 ? 1 : 0;
  if (port) *port = s_port;
  if (error) *error = s_listen_err;
}

// ---- Poll ----

void debug_server_run_line(const char* line) {
  s_resp_len = 0;
  if (s_resp_buf) s_resp_buf[0] = 0;
  s_resp_overflow = false;
  if (!line || !line[0]) return;
  ++s_requests_run;
  s_in_command = 1;
  const bool object = line[strspn(line, " \t")] == '{';
  if (object && !json_request_parses(line)) {
    debug_send_error(0, "malformed request");
  } else {
    char name[64];
    if (!json_get_str(line, "cmd", name, sizeof name)) {
      // A bare line names a command: "frame" is a request.
      snprintf(name, sizeof name, "%s", line);
      size_t n = strlen(name);
      while (n && (name[n - 1] == ' ' || name[n - 1] == '\r')) name[--n] = 0;
    }
    const int id = json_get_int(line, "id", 0);
    if (const DebugCommand* c = debug_command_find(name)) {
      ls_suppress_begin();
      c->handler(id, line);
      ls_suppress_end();
    } else {
      debug_send_error(id, "unknown command");
    }
    if (s_resp_overflow) {
      s_resp_overflow = false;
      s_resp_len = 0;
      debug_send_error(id, "reply too large");
    }
  }
  s_in_command = 0;
}

void debug_server_poll(void) {
  starvation_watchdog_heartbeat();
  if (!s_io_mutex || s_in_command) return;
  SDL_LockMutex(s_io_mutex);
  if (s_io_state != IO_WAITING) {
    SDL_UnlockMutex(s_io_mutex);
    return;
  }
  memcpy(s_line, s_io_req, sizeof s_line);
  s_line[sizeof s_line - 1] = 0;
  s_io_state = IO_RUNNING;
  SDL_UnlockMutex(s_io_mutex);

  debug_server_run_line(s_line);

  SDL_LockMutex(s_io_mutex);
  if (s_io_state == IO_RUNNING) {
    s_io_state = IO_READY;
    wake_network_thread();
  }
  SDL_UnlockMutex(s_io_mutex);
}

void debug_server_wait_if_paused(void) {}

int debug_server_check_watchpoints(void) {
  return debug_server_fmv_quiet();
}

int debug_server_is_connected(void) {
  return 0;
}

// ---- Reply writers ----

void debug_server_send_line(const char* text) {
  if (text) reply_append(text, strlen(text));
}

void debug_server_send_fmt(const char* format, ...) {
  if (!s_in_command) return;
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(s_fmt_buf, sizeof s_fmt_buf, format, ap);
  va_end(ap);
  if (n < 0) return;
  if ((size_t)n < sizeof s_fmt_buf) {
    reply_append(s_fmt_buf, (size_t)n);
    return;
  }
  char* big = (char*)malloc((size_t)n + 1);
  if (!big) {
    s_resp_overflow = true;
    return;
  }
  va_start(ap, format);
  vsnprintf(big, (size_t)n + 1, format, ap);
  va_end(ap);
  reply_append(big, (size_t)n);
  free(big);
}

void send_ok(int id) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void debug_send_error(int id, const char* text) {
  char esc[512];
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id,
                        json_escape(text, esc, sizeof esc));
}

// ---- Test seams ----

const char* debug_server_reply(size_t* len) {
  if (len) *len = (size_t)s_resp_len;
  return s_resp_len ? s_resp_buf : "";
}

uint64_t debug_server_requests_run(void) {
  return s_requests_run;
}

uint64_t debug_server_replies_taken(void) {
  return s_replies_taken.load();
}

void debug_server_set_reply_wait_for_tests(int slice_ms, int slices) {
  s_wait_slice_ms.store(slice_ms > 0 ? slice_ms : k_busy_slice_ms);
  s_wait_slices.store(slices > 0 ? slices : k_busy_slices);
}

void debug_server_set_reply_limit_for_tests(uint64_t bytes) {
  s_reply_limit = bytes ? bytes : k_reply_limit;
}

void debug_server_set_client_waits_for_tests(int request_ms, int send_ms) {
  s_request_wait_ms.store(request_ms > 0 ? request_ms : k_request_wait_ms);
  s_send_wait_ms.store(send_ms > 0 ? send_ms : k_send_wait_ms);
}

uint64_t debug_server_clients_dropped(void) {
  return s_clients_dropped.load();
}
