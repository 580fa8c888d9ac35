// Debug commands: controller ports, memory cards and input; and the injected pad input they
// set, which the emulation would take through the getters below (no host step of this program
// does). Each command row answers "not built yet" until its handler lands here.
#include "debug/debug_cmd_handlers.h"
#include "debug/debug_input_state.h"
#include "debug/debug_server.h"

DebugInputState g_debug_input;

int32_t debug_server_get_input_override(void) {
  DebugInputState& s = g_debug_input;
  if (s.route_active && s.route_index < s.route_count) {
    const int32_t word = s.route[s.route_index].buttons;
    // A remaining count of 0 holds the step.
    if (s.route_remaining != 0 && --s.route_remaining == 0) {
      if (++s.route_index < s.route_count)
        s.route_remaining = s.route[s.route_index].frames;
      else
        s.route_active = 0;
    }
    return word;
  }
  const int32_t word = s.override_word;
  // A frame count of 0 holds the word.
  if (word >= 0 && s.override_frames > 0 && --s.override_frames == 0) s.override_word = -1;
  return word;
}

int debug_server_get_axis_override(uint8_t out[4]) {
  if (!g_debug_input.axis_active) return 0;
  for (int i = 0; i < 4; ++i) out[i] = g_debug_input.axis[i];
  return 1;
}

int debug_server_turbo_enabled(void) {
  return g_debug_input.turbo != 0 ? 1 : 0;
}

DEBUG_CMD_NOT_BUILT(sio_state)
DEBUG_CMD_NOT_BUILT(mc_status)
DEBUG_CMD_NOT_BUILT(card_buffer_dump)
DEBUG_CMD_NOT_BUILT(sio_arm_audit)
DEBUG_CMD_NOT_BUILT(sio_burst_stats)
DEBUG_CMD_NOT_BUILT(sio_trace)
DEBUG_CMD_NOT_BUILT(sio_trace_window)
DEBUG_CMD_NOT_BUILT(sio_pc_trace)
DEBUG_CMD_NOT_BUILT(sio_pc_window)
DEBUG_CMD_NOT_BUILT(sio_ctrl_reg_trace)
DEBUG_CMD_NOT_BUILT(sio_ctrl_reg_window)
DEBUG_CMD_NOT_BUILT(sio_ctrl_reg_clear)
DEBUG_CMD_NOT_BUILT(card_trace_dump)
DEBUG_CMD_NOT_BUILT(card_txn_dump)
DEBUG_CMD_NOT_BUILT(sio_irq_dump)
DEBUG_CMD_NOT_BUILT(sio_irq_window)
DEBUG_CMD_NOT_BUILT(card_handoff)
DEBUG_CMD_NOT_BUILT(set_input)
DEBUG_CMD_NOT_BUILT(press)
DEBUG_CMD_NOT_BUILT(pad_status)
DEBUG_CMD_NOT_BUILT(clear_input)
DEBUG_CMD_NOT_BUILT(input_route_clear)
DEBUG_CMD_NOT_BUILT(input_route_append)
DEBUG_CMD_NOT_BUILT(input_route_start)
DEBUG_CMD_NOT_BUILT(input_route_stop)
DEBUG_CMD_NOT_BUILT(input_route_status)
DEBUG_CMD_NOT_BUILT(turbo)
DEBUG_CMD_NOT_BUILT(turbo_state)
DEBUG_CMD_NOT_BUILT(card_mgr_trace)
DEBUG_CMD_NOT_BUILT(card_mgr_clear)
