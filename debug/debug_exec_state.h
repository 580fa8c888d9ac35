// State of the execution-control commands, for their family file and the tests.
#pragma once

#include <stdint.h>

inline constexpr uint32_t DEBUG_WATCHPOINTS = 8;

// A watched address and the byte it held when the watch was set; nothing else reads the table.
struct Watchpoint {
  uint32_t addr;
  uint8_t value;
  uint32_t active;  // 0 free, 1 in use
};

extern Watchpoint s_watchpoints[DEBUG_WATCHPOINTS];  // cleared by the server's start-up
