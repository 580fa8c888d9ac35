// The debug server's emulation hooks that are built so far: the registered CPU context that the
// crash report, the freeze dump and the device diagnostics read.
#include "debug/debug_server.h"

CPUState* debug_cpu_ptr = nullptr;

void debug_server_set_cpu(CPUState* ctx) { debug_cpu_ptr = ctx; }
