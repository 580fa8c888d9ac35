// The last stretch of start-up: netplay (refused in this system), the one guest CPU context
// at the BIOS reset vector, BIOS call emulation and boot skip, save states keyed by the BIOS,
// and the hand-over to the guest scheduler.
#pragma once

#include <stdint.h>

#include <string>

#include "host/config_merge.h"
#include "host/psx_netplay.h"
#include "runtime/cpu_state.h"

// Netplay start when it is requested: false after the refusal or failure line (main ends with
// 1). In this system the netplay engine always refuses, so a request never goes further.
bool guest_start_netplay(PsxNetplayConfig* net, const LaunchState& ls);
// The boot-skip plan and its lines from the BIOS options, the environment and the active
// image; configures BIOS call emulation and prints "bios_backend=... bios_boot=... image=...".
void guest_start_plan_bios(const LaunchState& ls);
// The save slot PSX_LOAD_SLOT names (0 to 11), or -1: unset, or out of range or not a decimal
// number (then one line on standard error naming the value).
int guest_start_load_slot(void);
// config.ini beside the program, else in the working folder, when it is a regular file; empty
// for none. Something else standing at either name gets one line on standard error.
std::string guest_start_config_ini_path(const char* argv0);
// Clears and sets up the context, plans the BIOS shortcuts, configures save states and
// rewind, hands the context to the bus, the interrupt controller and the diagnostics, and
// prints the start lines. The context must stay valid until the guest has stopped.
void guest_start_prepare(CPUState* ctx, const LaunchState& ls, const char* argv0);
// The guest runs until its top-level dispatch returns.
void guest_start_run(CPUState* ctx);
