/*
 * Gives constant answers and keeps no state, so arguments go unread and calls may come in any
 * order.
 */
#include "runtime/guest_code/stub_interpreter.h"

void interp_init(void) {}
int interp_step(CPUState*) {
  return 0;
}
int interp_run(CPUState*, uint32_t) {
  // Zero whatever the step limit, so a loop waiting for progress would never end.
  return 0;
}
int interp_hit_breakpoint(uint32_t) {
  return 0;
}
uint32_t interp_break_add(uint32_t) {
  return 0xFFFFFFFFu;
}
int interp_break_remove(uint32_t) {
  return 0;
}
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
uint32_t interp_trace_count(void) {
  return 0;
}
uint32_t interp_trace_get(uint32_t) {
  return 0;
}
