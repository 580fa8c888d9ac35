#include "debug/crash_trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static char s_fatal_reason[1024];
static bool s_fatal_seen = false;

uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }

// The reason as a JSON string body: quotes and backslashes escaped, control bytes dropped.
static void prepare_reason(const char* reason, char out[384]) {
  size_t n = 0;
  for (const char* p = reason ? reason : ""; *p && n < 382; ++p) {
    unsigned char c = (unsigned char)*p;
    if (c < 0x20) continue;
    if (c == '\\' || c == '"') out[n++] = '\\';
    out[n++] = (char)c;
  }
  out[n] = 0;
  if (n == 0) snprintf(out, 384, "(unknown)");
}

// Does the least until the diagnostics land: the report names the reason and the time. It
// replaces the previous run's report only once it is complete.
int psx_crash_trace_dump(const char* reason) {
  char why[384];
  prepare_reason(reason, why);
  char stamp[64] = "";
  time_t now = time(nullptr);
  struct tm tm_utc;
  if (gmtime_r(&now, &tm_utc)) strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &tm_utc);

  fprintf(stderr, "psxtrelvik: crash report: %s\n", reason && reason[0] ? reason : "(unknown)");
  fflush(stderr);

  char text[1024];
  int len = snprintf(text, sizeof(text), "{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"unknown\",\n  \"timestamp\": \"%s\"\n}\n",
                     why, stamp);
  if (len <= 0 || (size_t)len >= sizeof(text)) return 0;
  const char* tmp = "psx_last_run_report.json.tmp";
  FILE* f = fopen(tmp, "wb");
  if (!f) return 0;
  bool ok = fwrite(text, 1, (size_t)len, f) == (size_t)len;
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename(tmp, "psx_last_run_report.json") != 0) {
    remove(tmp);
    return 0;
  }
  return 1;
}

void psx_fatal_halt(const char* reason) {
  if (!s_fatal_seen) {
    s_fatal_seen = true;
    snprintf(s_fatal_reason, sizeof(s_fatal_reason), "%s", reason ? reason : "(fatal)");
    psx_crash_trace_dump(s_fatal_reason);
  }
  // No debug server is ever listening, so nothing keeps the process alive for inspection.
  fflush(stdout);
  exit(1);
}
