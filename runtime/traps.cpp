#include "runtime/traps.h"

#include <stdio.h>

#include "debug/crash_trace.h"

void trap_crash(const char* reason) {
  const char* text = reason ? reason : "(fatal)";
  FILE* f = fopen("psx_crash.txt", "w");
  if (f) {
    fprintf(f, "%s\n", text);
    fclose(f);
  } else {
    perror("psxtrelvik: cannot write psx_crash.txt");
  }
  psx_fatal_halt(text);
}
