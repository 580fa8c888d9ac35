#include "host/crash_handlers.h"

#include <signal.h>
#include <unistd.h>

#include "debug/crash_trace.h"

namespace {

// Ctrl+C, kill and SIGUSR1 are how a headless run is stopped: a normal end, not a failure.
// Only async-signal-safe calls here, so the process ends at once without exit hooks.
void soft_exit(int) { _exit(0); }

void crash(int sig) {
  psx_crash_trace_dump(sig == SIGSEGV ? "SIGSEGV" : "SIGABRT");
  // SA_RESETHAND put the default action back: the signal ends the process as it would have.
  raise(sig);
}

void install(int sig, void (*fn)(int), int flags) {
  struct sigaction sa = {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void psx_crash_trace_install_handlers(void) {
  install(SIGSEGV, crash, SA_RESETHAND | SA_NODEFER);
  install(SIGABRT, crash, SA_RESETHAND | SA_NODEFER);
  install(SIGINT, soft_exit, 0);
  install(SIGTERM, soft_exit, 0);
  install(SIGUSR1, soft_exit, 0);
}
