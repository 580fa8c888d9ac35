// The interactive interpreter interface that debug tooling links against. Guest code is
// interpreted by the routing in dirty_ram_interp; these entry points only keep the tools
// building and answer as an interpreter that never runs, stops or traces anything.
#pragma once

#include <stdint.h>

struct CPUState;

void interp_init(void);
int interp_step(CPUState* ctx);                     // 0: nothing executed
int interp_run(CPUState* ctx, uint32_t max_steps);  // 0: nothing executed
int interp_hit_breakpoint(uint32_t addr);           // 0
uint32_t interp_break_add(uint32_t addr);           // 0xFFFFFFFF: no slot
int interp_break_remove(uint32_t addr);             // 0
void interp_break_clear_all(void);
void interp_trace_enable(int on);
uint32_t interp_trace_count(void);          // 0
uint32_t interp_trace_get(uint32_t index);  // 0
