// The debug server's transport seen from its own files and tests: running one request line as
// the poll does, the reply it left, and seams that shorten what a test would otherwise wait for.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Runs a request line on the calling thread exactly as the poll runs a handed-over one; the
// reply stays in the buffer until the next request (debug_server_reply).
void debug_server_run_line(const char* line);
// The reply of the last request run (empty text for none) and its length.
const char* debug_server_reply(size_t* len);
// Request lines run so far (empty lines excluded).
uint64_t debug_server_requests_run(void);
// Replies the network thread has taken to send.
uint64_t debug_server_replies_taken(void);

// The network thread's wait for a request's reply from the emulation: `slices` x `slice_ms`
// (<= 0: 30 x 1,000 ms), counted from when its line arrived.
void debug_server_set_reply_wait_for_tests(int slice_ms, int slices);
// The reply buffer's cap (0: 64 MiB).
void debug_server_set_reply_limit_for_tests(uint64_t bytes);
// How long a client may take to send its request line and to take its reply (<= 0: 10 s and
// 15 s) before it loses the connection; for connections accepted or replies ready from now on.
void debug_server_set_client_waits_for_tests(int request_ms, int send_ms);
// Connections closed because their request or their reply took longer than those waits.
uint64_t debug_server_clients_dropped(void);
