#include "host/vblank_host.h"

#include "debug/latency_ring.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/crash_handlers.h"
#include "host/host_standins.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/psx_scheduler.h"
#include "state/psx_selfcheck.h"

uint64_t s_frame_count = 0;
int32_t s_audio_gate = 0;

void vblank_host_reset_for_boot(void) { s_frame_count = 0; }

uint64_t sdl_vblank_present_body(void) {
  psx_scheduler_top_level_resume_clear();
  ++s_frame_count;
  overlay_autocapture_tick();

  // Input. Netplay never runs in this system, so the pads come from the self-check's mash
  // or are released: a headless run has no one pressing buttons.
  if (!psx_selfcheck_replay_input()) {
    uint16_t mash = 0xFFFF;
    if (psx_selfcheck_mash_override(&mash)) {
      sio_set_pad_state_slot(0, mash);
    } else {
      sio_set_pad_state_slot(0, 0xFFFF);
      sio_set_pad_state_slot(1, 0xFFFF);
    }
  }
  psx_selfcheck_finish_frame(g_offline_pad_count >= 3 ? 1 : 0);
  latency_ring_frame_begin();
  cdrom_savestate_boost_vblank();
  // Headless ends here: nothing is presented, so nothing is paced either.
  return VBLANK_HOST_UNPRESENTED;
}

void sdl_vblank_present(void) {
  // Reached every guest frame, also while the guest idles: the safe point where a stop asked
  // for by a signal leaves the guest for the ordered shut-down.
  psx_stop_if_requested();
  const uint64_t r = sdl_vblank_present_body();
  psx_selfcheck_flush_load();
  if ((r & 0xFFFFFFFFu) == 0) return;
}
