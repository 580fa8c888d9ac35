// Probes bind a datagram socket to 0.0.0.0 and the port and close it at once: nothing is sent,
// and nothing is kept, so another program may still take the port before the game binds it.
#include "launcher/launcher_udp_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int32_t kMaxPort = 65535;
constexpr size_t kGuestBindMin = 16;
constexpr size_t kHostPartMax = 63;
}  // namespace

static bool port_in_range(int32_t port) {
  return port >= 1 && port <= kMaxPort;
}

static bool probe_port(int32_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return false;
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

extern "C" int32_t launcher_udp_port_available(int32_t port) {
  if (!port_in_range(port)) return 0;
  return probe_port(port) ? 1 : 0;
}

extern "C" int32_t launcher_udp_find_free_port(int32_t first, int32_t tries) {
  if (!port_in_range(first)) first = LAUNCHER_UDP_DEFAULT_PORT;
  if (tries <= 0) tries = LAUNCHER_UDP_DEFAULT_TRIES;
  for (int32_t i = 0; i < tries; ++i) {
    int32_t port = first + i;
    if (port > kMaxPort) break;
    if (probe_port(port)) return port;
  }
  return -1;
}

extern "C" int32_t launcher_udp_prepare_guest_bind(char* out, size_t size) {
  for (int32_t i = 0; i < LAUNCHER_UDP_GUEST_PORT_COUNT; ++i) {
    int32_t port = LAUNCHER_UDP_GUEST_FIRST_PORT + i;
    if (!probe_port(port)) continue;
    if (!out || size < kGuestBindMin) return -1;
    int n = snprintf(out, size, "0.0.0.0:%d", port);
    return (n > 0 && static_cast<size_t>(n) < size) ? 0 : -1;
  }
  return -1;
}

extern "C" int32_t launcher_endpoint_port(const char* endpoint) {
  if (!endpoint || !*endpoint) return LAUNCHER_UDP_DEFAULT_PORT;
  const char* colon = strrchr(endpoint, ':');
  if (!colon || !colon[1]) return LAUNCHER_UDP_DEFAULT_PORT;
  // atol's reading: leading white space, a sign, digits up to the first other character. Clamp
  // the digits so that a long run of them cannot overflow.
  const char* p = colon + 1;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value <= kMaxPort) value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative) value = -value;
  return (value >= 1 && value <= kMaxPort) ? static_cast<int32_t>(value)
                                           : LAUNCHER_UDP_DEFAULT_PORT;
}

extern "C" int32_t launcher_endpoint_set_port(char* endpoint, size_t capacity, int32_t port) {
  if (capacity < 4 || !endpoint || !port_in_range(port)) return -1;
  char host[kHostPartMax + 1];
  const char* colon = strrchr(endpoint, ':');
  size_t host_len = colon ? static_cast<size_t>(colon - endpoint) : strlen(endpoint);
  if (host_len > kHostPartMax) host_len = kHostPartMax;
  memcpy(host, endpoint, host_len);
  host[host_len] = '\0';
  if (!host[0]) snprintf(host, sizeof(host), "0.0.0.0");
  int n = snprintf(endpoint, capacity, "%s:%d", host, port);
  return (n > 0 && static_cast<size_t>(n) < capacity) ? 0 : -1;
}
