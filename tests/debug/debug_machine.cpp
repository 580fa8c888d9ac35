// The whole machine with the debug server listening, for the server's tests: our BIOS boots a
// disc through the program's own bring-up, headless, and the guest runs until a frame limit, a
// quit, a signal or a fatal stop ends it. Signals and exit hooks are the program's own.
//
// usage: debug_machine PORT demo|DISC [FRAMES [EXE]]
//   demo   the bundled demo disc, its compiled game code and boot skip
//   DISC   any other image, all of its game code interpreted
//   FRAMES frames after which the run ends with status 0 (0 or absent: no limit)
//   EXE    the disc's boot executable: its entry is the game's, as a game's configuration
//          names it, so the run has save states (in a fresh folder of its own)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "debug/debug_server.h"
#include "e2e_harness.h"
#include "host/crash_handlers.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: debug_machine PORT demo|DISC [FRAMES [EXE]]\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setvbuf(stderr, nullptr, _IOLBF, 0);
  psx_crash_trace_install_handlers();
  debug_server_init(atoi(argv[1]));

  e2e::DiscRun how;
  if (strcmp(argv[2], "demo") == 0) {
    how = e2e::demo_disc_run(test_machine::GameCode::Compiled, true);
  } else {
    how.disc = argv[2];
    how.mode = test_machine::GameCode::Interpreted;
    if (argc > 4) {
      test_machine::Exe exe;
      if (!test_machine::parse_exe(test_machine::read_file(argv[4]), &exe)) {
        fprintf(stderr, "debug_machine: %s is not a PS-X EXE\n", argv[4]);
        return 2;
      }
      how.game_entry = exe.pc0;
    }
  }
  how.frames = argc > 3 ? (uint32_t)strtoul(argv[3], nullptr, 10) : 0;
  how.max_cycles = 1ull << 62;  // the run ends by its frames, a quit or a signal
  static CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  if (!r.booted) {
    fprintf(stderr, "debug_machine: the machine did not come up\n");
    return 1;
  }
  printf("debug_machine: ran %llu frames\n", (unsigned long long)r.frames);
  return 0;
}
