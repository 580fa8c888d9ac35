// The debug server's transport: the loopback socket, the network thread "psx-dbg-io" that reads
// one request line per connection, the hand-over to the emulation thread, the poll that runs
// the command at a safe point, and the reply buffer its writers fill.
//
// Hand-over (s_io_state, guarded by s_io_mutex): 0 idle -> 1 request waiting (network thread)
// -> 3 running (poll took it) -> 2 reply ready (poll) -> 0 (network thread took the reply).
// The network thread that gives up on a waiting request takes it back (1 -> 0), so it never runs
// late; one that gives up on a running command leaves it, and the poll then publishes only if
// its own request is still the current one. The reply buffer belongs to the emulation thread;
// at state 2 the network thread swaps it for its own buffer under the mutex and sends from
// that without the lock, so a client that does not read never holds up a poll.
#include <SDL3/SDL.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
constexpr size_t k_send_chunk = 1u << 20;
constexpr int64_t k_send_total_ms = 15000;

// Network thread's own replies.
const char k_pong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char k_busy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char k_too_long[] = "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n";
const char k_malformed_line[] = "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n";

enum : int { IO_IDLE = 0, IO_WAITING = 1, IO_READY = 2, IO_RUNNING = 3 };

int32_t s_port = k_default_port;
int s_listen = -1;
int32_t s_listen_err = 0;
SDL_Mutex* s_io_mutex = nullptr;
SDL_Condition* s_io_req_cv = nullptr;
SDL_Condition* s_io_resp_cv = nullptr;
std::atomic<int> s_io_running{0};
SDL_Thread* s_io_thread = nullptr;

// Guarded by s_io_mutex.
int s_io_state = IO_IDLE;
char s_io_req[k_req_bytes];
int s_io_client = -1;       // the connection being read, so shut-down can end a silent client
char* s_net_buf = nullptr;  // the network thread's reply after the swap
uint64_t s_net_len = 0, s_net_cap = 0;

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
uint64_t s_reply_limit = k_reply_limit;
std::atomic<uint64_t> s_replies_taken{0};

int64_t now_ms(void) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void sleep_ms(long ms) {
  const timespec t = {0, ms * 1000000L};
  nanosleep(&t, nullptr);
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

int send_all_blocking(int sock, const char* data, size_t length) {
  const int64_t start = now_ms();
  const int flags = fcntl(sock, F_GETFL);
  if (flags >= 0) fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
  const timeval tv = {2, 0};
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  size_t sent = 0;
  while (sent < length) {
    if (now_ms() - start > k_send_total_ms) break;
    const size_t n = length - sent < k_send_chunk ? length - sent : k_send_chunk;
    const ssize_t r = send(sock, data + sent, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    sent += (size_t)r;
    starvation_watchdog_heartbeat();
  }
  if (flags >= 0) fcntl(sock, F_SETFL, flags);
  __atomic_fetch_add(&s_tcp_send_stall_ms, (uint64_t)(now_ms() - start), __ATOMIC_RELAXED);
  return sent == length ? 1 : 0;
}

// The reply is out; what the client sent past its line is dropped without a reset, so the
// reply it reads is not cut off.
void close_connection(int c) {
  shutdown(c, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 256 && recv(c, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  close(c);
}

// Reads one line into buf (k_read_max + 1 bytes) -> its length, -1 when the connection ended
// before a line feed, -2 when the line is too long.
long read_line(int c, char* buf) {
  size_t held = 0;
  for (;;) {
    const ssize_t n = recv(c, buf + held, k_read_max - held, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    const char* lf = (const char*)memchr(buf + held, '\n', (size_t)n);
    held += (size_t)n;
    if (lf) {
      long len = lf - buf;
      if (len > 0 && buf[len - 1] == '\r') --len;
      buf[len] = 0;
      return len < (long)k_req_bytes ? len : -2;
    }
    if (held == k_read_max) return -2;
  }
}

// Hands the line to the emulation thread and waits for its reply. -> 1 with the reply in
// s_net_buf, 0 when the thread gave up (the request is withdrawn if it had not started).
int hand_over(const char* line) {
  SDL_LockMutex(s_io_mutex);
  const size_t n = strnlen(line, sizeof s_io_req - 1);
  memcpy(s_io_req, line, n);
  s_io_req[n] = 0;
  s_io_state = IO_WAITING;
  SDL_SignalCondition(s_io_req_cv);
  int timeouts = 0;
  while (s_io_state != IO_READY && s_io_running.load()) {
    if (SDL_WaitConditionTimeout(s_io_resp_cv, s_io_mutex, s_wait_slice_ms.load())) continue;
    if (++timeouts >= s_wait_slices.load()) break;
  }
  int got = 0;
  if (s_io_state == IO_READY) {
    char* b = s_net_buf;
    const uint64_t cap = s_net_cap;
    s_net_buf = s_resp_buf;
    s_net_cap = s_resp_cap;
    s_net_len = s_resp_len;
    s_resp_buf = b;
    s_resp_cap = cap;
    s_resp_len = 0;
    s_io_state = IO_IDLE;
    got = 1;
    s_replies_taken.fetch_add(1);
  } else if (s_io_state == IO_WAITING) {
    s_io_state = IO_IDLE;
  }
  SDL_UnlockMutex(s_io_mutex);
  return got;
}

void serve(int c) {
  SDL_LockMutex(s_io_mutex);
  const bool go = s_io_running.load() != 0;
  if (go) s_io_client = c;
  SDL_UnlockMutex(s_io_mutex);
  if (!go) {
    close(c);
    return;
  }
  static char buf[k_read_max + 1];
  const long len = read_line(c, buf);
  SDL_LockMutex(s_io_mutex);
  s_io_client = -1;
  SDL_UnlockMutex(s_io_mutex);

  char name[64];
  if (len == -2) {
    send_all_blocking(c, k_too_long, sizeof k_too_long - 1);
  } else if (len > 0 && memchr(buf, 0, (size_t)len)) {
    // A NUL would hide the rest of the line from every reader.
    send_all_blocking(c, k_malformed_line, sizeof k_malformed_line - 1);
  } else if (len > 0 && json_get_str(buf, "cmd", name, sizeof name) && strcmp(name, "ping") == 0) {
    send_all_blocking(c, k_pong, sizeof k_pong - 1);
  } else if (len > 0) {
    if (hand_over(buf)) {
      if (s_net_len) send_all_blocking(c, s_net_buf, s_net_len);
    } else {
      send_all_blocking(c, k_busy, sizeof k_busy - 1);
    }
  }
  // len -1 (the client left before a line feed) and an empty line get no reply.
  close_connection(c);
}

int net_main(void*) {
  while (s_io_running.load()) {
    const int c = accept4(s_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (!s_io_running.load()) break;
      sleep_ms(5);
      continue;
    }
    serve(c);
  }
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
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  if (!s_io_req_cv) s_io_req_cv = SDL_CreateCondition();
  if (!s_io_resp_cv) s_io_resp_cv = SDL_CreateCondition();
  if (!s_resp_buf) {
    s_resp_cap = k_reply_start;
    s_resp_buf = (char*)malloc(s_resp_cap);
    if (!s_resp_buf) s_resp_cap = 0;
  }
  // Without any of the four the socket stays open and unanswered.
  if (!s_io_mutex || !s_io_req_cv || !s_io_resp_cv || !s_resp_buf) return;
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
  if (s_listen >= 0) shutdown(s_listen, SHUT_RDWR);  // ends a blocked accept
  if (s_io_thread) {
    SDL_LockMutex(s_io_mutex);
    if (s_io_client >= 0) shutdown(s_io_client, SHUT_RD);
    SDL_SignalCondition(s_io_resp_cv);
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
    SDL_SignalCondition(s_io_resp_cv);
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
