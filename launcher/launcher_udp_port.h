// UDP port probes for the netplay lobby: whether the game will be able to bind a port, a free
// port near a wanted one, the local bind text of a joining guest, and an endpoint's port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LAUNCHER_UDP_DEFAULT_PORT = 7777,
  LAUNCHER_UDP_GUEST_FIRST_PORT = 7778,
  LAUNCHER_UDP_GUEST_PORT_COUNT = 32,  // 7778-7809
  LAUNCHER_UDP_DEFAULT_TRIES = 32,
};

// 1 when an IPv4 UDP socket can bind the port on this machine's interfaces, else 0 (also for a
// port outside 1..65535, which is never probed). The port is not reserved.
int32_t launcher_udp_port_available(int32_t port);
// The first free port from `first` on (7777 when outside 1..65535), trying `tries` ports (32 when
// 0 or less) and never past 65535; -1 when none was free.
int32_t launcher_udp_find_free_port(int32_t first, int32_t tries);
// Writes "0.0.0.0:<port>" for the first free guest port; 0, or -1 when none is free, the buffer
// is null or under 16 bytes, or the text did not fit.
int32_t launcher_udp_prepare_guest_bind(char* out, size_t size);
// The port after the last ':' of "host:port" when it is 1..65535, else 7777.
int32_t launcher_endpoint_port(const char* endpoint);
// Rewrites `endpoint` (capacity bytes) as "<host>:<port>", keeping its host part (at most 63
// characters; "0.0.0.0" when empty). 0 when the whole text fitted, else -1.
int32_t launcher_endpoint_set_port(char* endpoint, size_t capacity, int32_t port);

#ifdef __cplusplus
}
#endif
