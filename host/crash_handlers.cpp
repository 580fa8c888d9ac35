#include "host/crash_handlers.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "debug/crash_trace.h"
#include "host/shutdown.h"
#include "runtime/psx_scheduler.h"

namespace {

// Set and read on the main thread only.
bool s_guest_stop = false;

// Ctrl+C, kill, a closed terminal (SIGHUP) and SIGUSR1 are how a headless run is stopped: a
// normal end, not a failure. SIGQUIT keeps its default, a core dump for whoever asked for one.
// exit() is not async-signal-safe, so the handler only records the request; a second request
// means the run did not reach its safe point (or the user insists) and ends it at once.
void soft_exit(int sig) {
  if (psx_stop_request(sig) != 0) _exit(0);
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
  // SIGSEGV and SIGABRT write the crash report and the freeze dump; the exit hook the report.
  crash_trace_install_crash_handlers();
  install(SIGINT, soft_exit, SA_RESTART);
  install(SIGTERM, soft_exit, SA_RESTART);
  install(SIGHUP, soft_exit, SA_RESTART);
  install(SIGUSR1, soft_exit, SA_RESTART);
}

int psx_stop_requested(void) { return psx_stop_pending() != 0 ? 1 : 0; }

void psx_request_guest_stop(void) { s_guest_stop = true; }

void psx_stop_if_requested(void) {
  const int sig = psx_stop_pending();
  if (sig == 0) {
    if (!s_guest_stop) return;
    s_guest_stop = false;
    psx_request_return_to_lobby();
    return;
  }
  if (sig == PSX_STOP_DEBUG_QUIT)
    std::printf("psxtrelvik: stop requested by the debug server; shutting down\n");
  else
    std::printf("psxtrelvik: stop requested (signal %d); shutting down\n", sig);
  shutdown_print_game_native_calls();
  shutdown_runtime();
  std::exit(0);
}

void psx_stop_if_signalled(void) {
  if (psx_stop_pending() != 0) psx_stop_if_requested();
}
