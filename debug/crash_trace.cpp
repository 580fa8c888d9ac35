#include "debug/crash_trace.h"

#include <stdio.h>
#include <stdlib.h>

static char s_fatal_reason[1024];
static bool s_fatal_seen = false;

// Does the least until the diagnostics land: the report is the reason on stderr.
void psx_crash_trace_dump(const char* reason) {
  fprintf(stderr, "psxtrelvik: crash report: %s\n", reason ? reason : "(fatal)");
  fflush(stderr);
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
