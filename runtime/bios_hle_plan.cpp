/*
 * Works from its arguments alone; a shortcut is never both on and unavailable.
 */
#include "runtime/bios_hle_plan.h"

PsxBiosHlePlan psx_bios_hle_plan(int call_requested, int keep_intro, int fast_boot, int has_event_anchor,
                                 int has_shell_anchor, int game_entry_known) {
  PsxBiosHlePlan p = {};
  p.call_on = call_requested && has_event_anchor;
  p.call_unavailable = call_requested && !has_event_anchor;
  bool skip_wanted = (call_requested && !keep_intro) || fast_boot;
  // With the entry unknown, both skip flags stay 0, so a wanted skip is dropped without being
  // reported unavailable.
  if (skip_wanted && game_entry_known) {
    p.boot_skip_on = has_shell_anchor ? 1 : 0;
    p.boot_skip_unavailable = has_shell_anchor ? 0 : 1;
  }
  return p;
}
