// The decision, made once by main before the guest starts, which BIOS shortcuts to switch on.
#pragma once

struct PsxBiosHlePlan {
  int call_on;                // BIOS call emulation on
  int boot_skip_on;           // the shell is skipped
  int call_unavailable;       // asked for, but the image has no event-handler anchor
  int boot_skip_unavailable;  // wanted, but the image has no shell anchor
};

// call_requested: PSX_BIOS_HLE; keep_intro: PSX_BIOS_HLE_KEEP_INTRO; fast_boot: the
// configuration's choice; the two anchors of the active image; whether the game
// executable's entry address is known (the skip is pointless without game-start detection).
PsxBiosHlePlan psx_bios_hle_plan(int call_requested, int keep_intro, int fast_boot, int has_event_anchor,
                                 int has_shell_anchor, int game_entry_known);
