// Weak stand-ins for what the front end calls in modules not built yet. Each does the least,
// and the module's own definition replaces it at link time; a module that lands deletes its
// entries here and its lines in tests/house/weak_allowlist.txt.
#include "host/host_standins.h"

#include <cstring>

#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/latency_ring.h"
#include "debug/parity_trace.h"
#include "debug/starvation_ring.h"
#include "gpu/gpu.h"
#include "host/host_keymap.h"
#include "host/mod_services.h"
#include "host/psx_sdl_audio.h"
#include "launcher/launcher_boot_timing.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/cpu_state.h"
#include "render/gl_backend.h"
#include "render/gl_present.h"
#include "runtime/guest_code/autocompile.h"
#include "runtime/guest_code/code_provider.h"
#include "runtime/guest_code/overlay_backend.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/guest_code/overlay_loader.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"
#include "state/savestate_menu.h"

#define WEAK __attribute__((weak))

// Launcher: timing marks are not printed until the launcher lands.
WEAK void launcher_boot_timing_mark(const char*) {}
// Debug server: nothing to stop until it lands.
WEAK void debug_server_shutdown(void) {}
// Debug server: no one reads the context until it lands.
// Diagnostics: no starvation ring to clear until the watchdog lands.
WEAK void starvation_ring_reset(void) {}
// Diagnostics: no freeze dumps to name until the heartbeat lands.
// Diagnostics: no latency records until the latency ring lands.
WEAK uint64_t latency_ring_frame_begin(void) { return 0; }
// Diagnostics: no latency records until the latency ring lands.
WEAK void latency_ring_mark(int) {}
// Diagnostics: no latency records until the latency ring lands.
WEAK void latency_ring_restamp_input(void) {}
// Diagnostics: no latency records until the latency ring lands.
WEAK void latency_ring_set_backend(const char*) {}
// Diagnostics: no latency records until the latency ring lands.
WEAK void latency_ring_set_present_mode(int) {}
// Diagnostics: no parity trace until it lands.
WEAK void parity_trace_config(uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*, int) {}
// Diagnostics: no parity trace until it lands.
WEAK void parity_trace_arm(int) {}
// Diagnostics: no device-event trace until it lands.
WEAK void device_trace_arm(int) {}


// Pads: the developer input switch is off until pad input lands.
WEAK int dev_any_input_enabled(void) { return 0; }
// Pads: no gamepad is open to close until pad input lands.
WEAK void close_controller(void) {}
// Pads: no pad is sampled until pad input lands (the ports keep what bring-up set).
WEAK void sample_pad_into_sio(void) {}
// Pads: no gamepad is opened until pad input lands.
WEAK void refresh_player_devices(void) {}

// Translation: no tables to load until the translation module lands.
WEAK void text_xlate_init(const char*, const char*) {}
// Translation: the language is not switched until the translation module lands.
WEAK void text_xlate_set_language(const char*) {}

namespace PSXTrelvikV4 {
// Mods: there are no mods to load until the mod runtime lands.
WEAK bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t,
                                 const std::filesystem::path&, std::string&) {
  return true;
}
// Mods: nothing to clear until the mod runtime lands.
WEAK bool mod_runtime_clear_for_netplay(std::string&) { return true; }
// Mods: nothing to commit until the mod runtime lands.
WEAK bool mod_runtime_commit(const std::filesystem::path&, std::string&) { return true; }
// Mods: no plugins to run until the mod runtime lands.
WEAK void mod_runtime_activate_plugins(void) {}
// Mods: no derived disc until the mod runtime lands.
WEAK std::string mod_runtime_effective_disc_path(void) { return std::string(); }
}  // namespace PSXTrelvikV4
// Mods: no disc patches until the mod runtime lands.
WEAK void mod_runtime_enable_disc_patches(void) {}

// Overlays: no compiler runs until the overlay machinery lands.
WEAK void autocompile_shutdown(void) {}
// Overlays: no capture runs until the overlay machinery lands.
WEAK void overlay_autocapture_shutdown(void) {}
// Overlays: no capture write is pending until the overlay machinery lands.
WEAK void overlay_capture_wait_pending(void) {}
// Overlays: no capture list to write until the overlay machinery lands.
WEAK uint64_t overlay_capture_write_json(void) { return 0; }
// Rewind: no ring to free until rewind lands.
WEAK void psx_rewind_shutdown(void) {}
// Rewind: stays off until rewind lands.
WEAK void psx_rewind_set_enabled(int) {}
// Rewind: no ring to size until rewind lands.
WEAK void psx_rewind_set_depth(int) {}
// Rewind: no captures to space until rewind lands.
WEAK void psx_rewind_set_interval(int) {}
// Rewind: nothing to key until rewind lands.
WEAK void psx_rewind_configure(uint32_t, uint32_t) {}
// Rewind: nothing captured until rewind lands.
WEAK void psx_rewind_note_frame(void) {}
// Rewind: no strip to animate until rewind lands.
WEAK void psx_rewind_present_tick(uint64_t) {}
// Rewind: no strip to show until rewind lands.
WEAK int psx_rewind_overlay_image(const uint32_t** px, int* w, int* h) {
  if (px) *px = nullptr;
  if (w) *w = 0;
  if (h) *h = 0;
  return 0;
}
// Rewind: no strip to show until rewind lands.
WEAK float psx_rewind_slide(void) { return 0.0f; }
// Rewind: no strip to show until rewind lands.
WEAK int psx_rewind_needs_present(void) { return 0; }
// Save-state menu: no panel to show until the menu lands.
WEAK int psx_savestate_menu_overlay_image(const uint32_t** px, int* w, int* h) {
  if (px) *px = nullptr;
  if (w) *w = 0;
  if (h) *h = 0;
  return 0;
}
// Save-state menu: no panel to show until the menu lands.
WEAK int psx_savestate_menu_needs_present(void) { return 0; }
// Overlays: no automatic capture until the overlay machinery lands.
WEAK void overlay_autocapture_tick(void) {}
// Overlays: the capture path is accepted below the run-time limit and not used until the
// overlay machinery lands.
WEAK int overlay_capture_set_path(const char* path) { return path && std::strlen(path) < 768 ? 1 : 0; }
// Overlays: no capture until the overlay machinery lands.
WEAK void overlay_capture_set_enabled(int) {}
// Overlays: no capture history until the overlay machinery lands.
WEAK void overlay_capture_configure_history(int, const char*, const char*) {}
// Overlays: no compiled overlays are loaded until the overlay machinery lands.
WEAK void overlay_loader_init(const char*, const char*, uint32_t) {}
// Overlays: nothing runs natively to block until the overlay machinery lands.
WEAK void overlay_loader_native_block_add(uint32_t) {}
// Overlays: no automatic capture until the overlay machinery lands.
WEAK void overlay_autocapture_set_enabled(int) {}
// Overlays: no compiler is looked for until the overlay machinery lands.
WEAK int autocompile_toolchain_available(void) { return 0; }
// Overlays: the automatic choice without the environment: gcc with a toolchain, else tcc.
WEAK int overlay_backend_resolve(const char*, int available) { return available ? 1 : 3; }
// Overlays: nothing compiled until the overlay machinery lands.
WEAK void autocompile_set_cache_paths(const char*, const char*) {}
// Overlays: nothing compiled until the overlay machinery lands.
WEAK void autocompile_configure(const char*, const char*) {}
// Overlays: the backend's name.
WEAK const char* overlay_backend_name(int backend) { return backend == 1 ? "gcc" : "tcc"; }
// Overlays: the interpreter stays the only code provider until the overlay machinery lands.
WEAK void code_provider_init(const char*, int) {}
// Hotkeys: the defaults stay until the hotkey map lands.
WEAK void host_keymap_load(const char*) {}
// Hotkeys: no key is bound until the hotkey map lands.
WEAK int host_keymap_match_event(int, uint32_t, uint32_t, uint16_t) { return 0; }
// Save states: nothing to scope until save states land.
WEAK void savestate_set_disc_scope(int) {}
// Save states: unconfigured until save states land.
WEAK void savestate_configure(const char*, uint32_t, uint32_t, const char*, uint32_t) {}
// Save states: every load request is refused until save states land.
WEAK int savestate_request_load(int) { return 0; }
// Self-check: off until the self-check lands.
WEAK void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}
// Self-check: never replays input until the self-check lands.
WEAK int psx_selfcheck_replay_input(void) { return 0; }
// Self-check: never mashes pads until the self-check lands.
WEAK int psx_selfcheck_mash_override(uint16_t*) { return 0; }
// Self-check: no per-frame bookkeeping until the self-check lands.
WEAK void psx_selfcheck_finish_frame(int) {}
// Self-check: no snapshot load pending until the self-check lands.
WEAK void psx_selfcheck_flush_load(void) {}
// Self-check: never locks input until the self-check lands.
WEAK int psx_selfcheck_input_locked(void) { return 0; }

// Host audio: no stream is opened until host audio lands.
WEAK uint32_t sdl_audio_device = 0;
// Host audio: nothing queued to clear until host audio lands.
WEAK bool psx_sdl_audio_clear(void) { return false; }
// Host audio: nothing to close until host audio lands.
WEAK void psx_sdl_audio_close(void) {}
// Host audio: nothing rendered or pushed until host audio lands.
WEAK void sdl_audio_pump(int) {}
// Host audio: nothing pumped mid-frame until host audio lands.
WEAK void sdl_audio_pump_midframe(void) {}

// Widescreen engine: no native-wide margin until the engine lands.
WEAK int32_t ws_nw_extra(void) { return 0; }
// Widescreen engine: no frame is forced to native 4:3 until the engine lands.
WEAK int gpu_ws_present_native_43(void) { return 0; }
// Mod services: no projection to refresh until the widescreen services land.
WEAK void refresh_widescreen_projection(void) {}

// OpenGL presenter: the present paths draw nothing until the presenter lands.
WEAK void gl_renderer_present_vram(uint32_t, uint32_t, uint32_t, uint32_t, int, int) {}
// OpenGL presenter: the present paths draw nothing until the presenter lands.
WEAK int gl_renderer_present_wide_fbo(uint32_t, uint32_t, uint32_t, int) { return 0; }
// OpenGL presenter: the present paths draw nothing until the presenter lands.
WEAK void gl_renderer_present(const uint32_t*, int32_t, int32_t, int, int, int32_t) {}
// OpenGL presenter: the present paths draw nothing until the presenter lands.
WEAK void gl_renderer_present_blank(void) {}
// OpenGL presenter: nothing is held until the presenter lands.
WEAK int gl_renderer_present_hold_last(void) { return 0; }
// OpenGL presenter: no movie filter until the presenter lands.
WEAK void gl_renderer_set_fmv_filter(uint32_t) {}
// OpenGL presenter: no bezel until the presenter lands (1: nothing to keep).
WEAK int gl_renderer_set_bezel(const uint8_t*, int, int) { return 0; }
// OpenGL presenter: no temporal blending until the presenter lands.
WEAK void gl_renderer_set_interpolation(int, int, double, double, double) {}
// OpenGL presenter: no temporal blending until the presenter lands.
WEAK void gl_renderer_set_interpolation_suspended(int) {}
// OpenGL presenter: no temporal blending, so the front end paces.
WEAK int gl_renderer_interpolation_owns_cadence(void) { return 0; }
