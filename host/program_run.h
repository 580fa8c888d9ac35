// The program's whole run, from its command line to the ordered shut-down: what main does.
#pragma once

// Called once the machine is up, right before the guest starts, on the main thread, with the
// port --debug-port gave (0 without one).
using ProgramDebugStart = void (*)(int debug_port);

// -> the process's exit status. The shipped program passes a null `debug_start`, so it starts
// no debug server and opens no socket whatever the command line says; a test host that links
// the same objects passes one that starts the server.
int program_run(int argc, char** argv, ProgramDebugStart debug_start);
