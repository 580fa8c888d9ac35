// The freeze dump: a once-per-process JSON snapshot of the machine's liveness counters, the CPU
// registers, the scratchpad and a few memory peeks, written next to the crash report by the fatal
// stop and the crash-signal handler. Also the policy that decides whether a detected wedge
// deserves a dump.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Names the backend in the dump's file name (at most 31 characters kept; null or empty ignored).
void freeze_heartbeat_start(const char* backend_name);

// Writes "psx_freeze_dump_<backend>_<epoch>_<seq>.json" once per process; later calls (and a
// call racing one in progress) write nothing. Signal-safe.
void freeze_heartbeat_fatal_dump(const char* reason);

// Formats "psx_freeze_dump_%s_%lld_%u.json" -> 1 when it fitted, else 0.
int freeze_dump_format_path(char* buf, size_t size, const char* backend, int64_t epoch, uint32_t seq);

// Wedge kinds: 0 healthy, 1 (class A) and 2, 3, 5 (class B) wedges, 4 the fatal dump.
struct FreezeDumpPolicy {
  uint32_t dumps_written;
  uint32_t dumps_failed;
  uint32_t triggers_suppressed;
  uint32_t quiet_observations;
  uint32_t episode_kind;
  uint32_t pending_kind;
  uint32_t failures_b;
  uint32_t failures_a;
  uint32_t disabled_b;
  uint32_t disabled_a;
  uint32_t episode_active;
};

// One observation of a wedge kind -> 1 when a dump should be written now.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int inhibit);
// The outcome of the dump the last grant asked for.
void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int success);
