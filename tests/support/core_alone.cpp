// Programs built on the core without the front end or the interpreter (the core, GPU,
// renderer and device tests, the benchmarks) still read a few of their values. These weak
// defaults are what those programs see: no routing, no slicing, no netplay game, no game
// options, empty bitmaps and the built-in routing bounds, no mods and no text translation
// behind the dispatcher's and the GPU's hooks, and no debug commands on the interpreter's
// state. A program that links the interpreter, the front end or the mods and the translation
// (mods/) gets their own definitions instead. The program itself never links this file.
#include "config/game_options.h"
#include "debug/debug_cmd.h"
#include "host/debug_host_services.h"
#include "host/frame_diag.h"
#include "host/host_osd_image.h"
#include "host/netplay_hooks.h"
#include "host/present_cadence.h"
#include "host/mod_services.h"
#include "host/present_shot_serve.h"
#include "host/psx_sdl_audio.h"
#include "host/stack_profile.h"
#include "host/turbo_gate.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/dirty_ram_interp_diag.h"
#include "runtime/guest_code/load_accel.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/guest_code/overlay_loader.h"

#define WEAK __attribute__((weak))

// ---- Interpreter: nothing is routed, nothing is sliced ----
WEAK int32_t g_dirty_interp_active = 0;
WEAK int32_t g_exec_phase = 0;
WEAK uint32_t g_dirty_safe_resume_pc = 0;
WEAK int32_t g_cosim_dirty_pump_site = 0;
WEAK uint32_t g_dirty_ram_exec_page_bitmap[16] = {};
WEAK uint32_t g_dirty_ram_exec_pc_bitmap[16384] = {};
WEAK uint32_t g_dirty_ram_dispatch_pc_bitmap[16384] = {};
WEAK int32_t g_psx_precise_slice = 0;
WEAK int32_t g_precise_mode = 0;
WEAK int dirty_ram_dispatch(CPUState*, uint32_t, uint32_t) {
  return 0;
}
WEAK void dirty_ram_ld_delay_discard(void) {}
WEAK void dirty_ram_irq_ambient_resync_after_restore(void) {}
WEAK int psx_slice_block_impl(CPUState*, uint32_t, uint32_t, int) {
  return 0;
}
WEAK uint32_t psx_exec_phase(void) {
  return 0;
}

// ---- Mods: no plan, no plugins ----
WEAK void mod_runtime_on_dispatch(uint32_t) {}
WEAK void mod_runtime_on_vblank(void) {}
WEAK void psx_mod_function_entry(CPUState*, uint32_t) {}

// ---- Run-time code services: no shard recording, no VSync shortcut, no overlay capture ----
WEAK int32_t g_ds_recording = 0;
WEAK void ds_note_read(uint32_t, uint32_t) {}
WEAK void ds_note_write(uint32_t, uint32_t) {}
WEAK void ds_note_dma_write(void) {}
WEAK void ds_note_thread_switch(void) {}
WEAK int psx_vsync_query_hle_try(CPUState*, uint32_t) {
  return 0;
}
WEAK void psx_vsync_query_hle_set_enabled(int) {}
WEAK void psx_vsync_query_hle_set_horizon_enabled(int) {}
WEAK void psx_vsync_query_hle_set_extra_horizon_enabled(int) {}
WEAK int psx_vsync_query_hle_stats_json(char* buf, size_t size) {
  if (buf && size) buf[0] = 0;
  return 0;
}
WEAK void overlay_capture_before_dma(uint32_t, uint32_t) {}
WEAK void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

// ---- Netplay and its rollback, as the front end answers without a netplay game ----
WEAK int psx_netplay_active(void) {
  return 0;
}
WEAK int psx_netplay_is_host(void) {
  return 0;
}
WEAK int psx_netplay_request_save(int) {
  return 0;
}
WEAK int psx_netplay_request_load(void) {
  return 0;
}
WEAK void psx_netplay_poll_snap(CPUState*, uint32_t) {}
WEAK int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) {
  return 0;
}
WEAK uint32_t psx_netplay_rb_sticky_bb_pc(void) {
  return 0;
}

// ---- Interpreter: the built-in routing bounds ----
WEAK uint32_t g_overlay_region_floor = 0x98000u;
WEAK uint32_t g_text_image_lo = 0x10000u;

// ---- Front end: no stack samples ----
WEAK int stack_profile_json(char* buf, int size) {
  if (buf && size > 0) buf[0] = 0;
  return 0;
}

// ---- Front end, as the presenter sees it: no overlays, no screenshot requests, no vsync
// cadence, no output schedule ----
namespace {
int no_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
}  // namespace
WEAK int host_osd_needs_present(void) {
  return 0;
}
WEAK int host_osd_image(const uint32_t** pixels, int* width, int* height) {
  return no_image(pixels, width, height);
}
WEAK int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
  return no_image(pixels, width, height);
}
WEAK void host_osd_present_done(void) {}
WEAK int present_shot_take(char*, int) {
  return 0;
}
WEAK void present_shot_done(int) {}
// The debug server's front-end switches: no scanline overlay and no native-wide switch.
WEAK void psx_video_set_scanlines(int32_t, float) {}
WEAK int psx_video_get_scanlines(float* strength) {
  if (strength) *strength = 0.0f;
  return 0;
}
WEAK void psx_ws_set_native_wide(int32_t) {}
WEAK int psx_ws_get_native_wide(void) {
  return 0;
}
WEAK int psx_present_vsync_owns_cadence(void) {
  return 0;
}
WEAK void psx_host_sleep_ms(uint32_t) {}
WEAK void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
  if (s) *s = FrameInterpolationSchedule{};
}
WEAK int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t, uint64_t,
                                            double, double) {
  frame_interpolation_schedule_reset(s);
  return 0;
}
WEAK int frame_interpolation_schedule_next(FrameInterpolationSchedule*, uint64_t, uint64_t*,
                                           float*) {
  return 0;
}
WEAK uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule*) {
  return 0;
}

// ---- Interpreter diagnostics the reports read: nothing run, nothing unsupported, no pieces ----
WEAK uint64_t g_dirty_ram_insns_run = 0;
WEAK uint64_t g_dirty_ram_blocks_run = 0;
WEAK uint64_t g_dirty_pump_count = 0;
WEAK uint64_t g_dirty_pump_max_gap_insns = 0;
WEAK uint64_t g_dirty_ram_unsupported_midblock = 0;
WEAK uint32_t g_dirty_ram_last_unsupported_entry = 0;
WEAK uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
WEAK uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
WEAK uint32_t g_dirty_ram_last_unsupported_insns = 0;
WEAK uint32_t g_dirty_ram_last_unsupported_pc = 0;
WEAK uint32_t g_dirty_ram_last_unsupported_insn = 0;
WEAK const char* g_dirty_ram_last_unsupported_reason = nullptr;
WEAK uint32_t g_async_rfe_resume_pc = 0;
WEAK uint64_t g_async_rfe_fire_count = 0;
WEAK uint64_t g_sentinel_reach_dirty = 0;
WEAK uint32_t g_sentinel_reach_async = 0;
WEAK uint64_t g_dirty_ram_aborts = 0;
WEAK uint64_t g_dirty_ram_guard_yields = 0;
WEAK uint64_t g_slice_fired = 0;
WEAK uint64_t g_slice_irq_taken = 0;
WEAK uint32_t g_slice_entry_deliverable = 0;
WEAK uint32_t g_slice_last_block = 0;
WEAK uint32_t g_slice_last_first_pc = 0;
WEAK uint32_t g_slice_last_first_insn = 0;
WEAK uint64_t g_slice_last_committed = 0;
WEAK uint32_t g_slice_last_istat = 0, g_slice_last_imask = 0, g_slice_last_sr = 0;
WEAK uint64_t g_pczero_count = 0;
WEAK uint32_t g_pczero_addr = 0, g_pczero_ra = 0, g_pczero_in_exc = 0, g_pczero_async_rfe = 0,
              g_pczero_dirty_safe = 0;
WEAK int dirty_ram_re954_json(char* buf, size_t size) {
  if (buf && size) buf[0] = 0;
  return 0;
}
WEAK int dirty_ram_xprobe_json(char* buf, size_t size) {
  if (buf && size) buf[0] = 0;
  return 0;
}

// ---- Lockstep verifier: never records or replays; a replay would hand back its input ----
WEAK int32_t g_ls_mode = 0;
WEAK int32_t g_ls_replay_active = 0;
WEAK int32_t g_ls_suppress_record = 0;
WEAK uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) {
  return value;
}
WEAK void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
WEAK void ls_note_exception_entry(void) {}
WEAK void ls_suppress_begin(void) {}
WEAK void ls_suppress_end(void) {}

// ---- Overlay loader: no overlay is ever loaded, no call unit runs, no shadow diff ----
WEAK void (*g_overlay_flush_pending_cycles)(void) = nullptr;
WEAK int32_t g_call_unit_depth = 0;
WEAK int32_t g_shadow_mmio_watch = 0;
WEAK void overlay_loader_note_code_write(void) {}
WEAK int overlay_loader_active_write_check(uint32_t, uint32_t) {
  return 0;
}
WEAK void overlay_loader_resync_validation_after_restore(void) {}
WEAK void overlay_loader_shadow_escape_fixup(uint64_t) {}
WEAK int overlay_loader_shadow_native_thread_switch_bail(void) {
  return 0;
}
WEAK void overlay_loader_shadow_scheduler_escape_fixup(void) {}
WEAK void overlay_loader_set_load_freeze(int) {}
WEAK int overlay_loader_load_frozen(void) {
  return 0;
}
WEAK void overlay_loader_clear_lazy_miss(void) {}
WEAK int overlay_loader_registered_count(void) {
  return 0;
}
WEAK uint32_t overlay_loader_native_inprogress(void) {
  return 0;
}

// ---- Text translation: no tables, so no string or upload is changed ----
WEAK void text_xlate_on_dispatch(CPUState*, uint32_t) {}
WEAK void text_xlate_vram_upload(int32_t, int32_t, int32_t, int32_t) {}
WEAK int32_t text_xlate_debug_json(const char*, char* buf, int32_t size) {
  if (buf && size > 0) buf[0] = 0;
  return 0;
}

// ---- Configuration: no game options table ----
WEAK int game_options_debug_json(char* buf, int capacity) {
  if (buf && capacity > 0) buf[0] = 0;
  return 0;
}

// ---- Debug commands on the interpreter and the overlay loader: they are compiled with the
// run-time guest code, so a program without it answers that it has none ----
#define NO_GUEST_CODE(name)                                            \
  WEAK void handle_##name(int id, const char*) {                       \
    debug_send_error(id, "no run-time guest code in this program");    \
  }
NO_GUEST_CODE(data_shards)
NO_GUEST_CODE(lockstep)
NO_GUEST_CODE(lockstep_func)
NO_GUEST_CODE(xprobe)
NO_GUEST_CODE(xprobe_arm)
NO_GUEST_CODE(xprobe_watch)
NO_GUEST_CODE(dirty_ram_stats)
NO_GUEST_CODE(dirty_ram_unsupported)
NO_GUEST_CODE(dirty_block_log)
NO_GUEST_CODE(dirty_flow_log)
NO_GUEST_CODE(dirty_insn_log)
NO_GUEST_CODE(dirty_insn_dump_file)
NO_GUEST_CODE(dirty_block_dump_file)
NO_GUEST_CODE(dirty_break_range)
NO_GUEST_CODE(dirty_break_clear)
NO_GUEST_CODE(dirty_break_state)
NO_GUEST_CODE(dirty_insn_gate)
NO_GUEST_CODE(insn_freeze)
NO_GUEST_CODE(insn_freeze_status)
NO_GUEST_CODE(insn_freeze_target)
NO_GUEST_CODE(insn_freeze_snapshot)
NO_GUEST_CODE(s3_smear_watch)
NO_GUEST_CODE(callret_watch)
NO_GUEST_CODE(ra_load_watch)
NO_GUEST_CODE(overlay_loader_status)
NO_GUEST_CODE(overlay_candidates)
NO_GUEST_CODE(overlay_native_ring)
NO_GUEST_CODE(overlay_shadow_dump)
NO_GUEST_CODE(overlay_shadow_detail)
NO_GUEST_CODE(overlay_fp_dump)
NO_GUEST_CODE(overlay_capture_dump)
NO_GUEST_CODE(overlay_rescan)
NO_GUEST_CODE(overlay_native_on)
NO_GUEST_CODE(overlay_native_off)
NO_GUEST_CODE(overlay_native_block)
NO_GUEST_CODE(overlay_irq_suppress_on)
NO_GUEST_CODE(overlay_irq_suppress_off)
NO_GUEST_CODE(overlay_irq_ratelimit)
NO_GUEST_CODE(overlay_diff_on)
NO_GUEST_CODE(overlay_diff_off)
NO_GUEST_CODE(overlay_cps_probe)
NO_GUEST_CODE(overlay_native_event_granularity)
NO_GUEST_CODE(autocompile_status)
NO_GUEST_CODE(autocompile_run)
NO_GUEST_CODE(overlay_dump)
#undef NO_GUEST_CODE

// ---- Front end, as the debug commands see it without one: no audio output, no load
// transitions, no movie skip settings, the turbo switches off ----
WEAK int32_t psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                                 double* adjust, int32_t* legacy, int32_t* host_rate) {
  *fill_ms = *target_ms = *adjust = 0;
  *underruns = *overflows = 0;
  *legacy = 0;
  *host_rate = 44100;
  return 0;
}
WEAK uint64_t load_transition_total(void) {
  return 0;
}
WEAK int load_transition_get(uint64_t, LoadTransition*) {
  return 0;
}
WEAK void debug_get_fmv_config(uint32_t* auto_skip_fmv, uint32_t* total_table, uint32_t* movie_id,
                               uint32_t* no_xa_hold, const char** config_path) {
  if (auto_skip_fmv) *auto_skip_fmv = 0;
  if (total_table) *total_table = 0;
  if (movie_id) *movie_id = 0;
  if (no_xa_hold) *no_xa_hold = 0;
  if (config_path) *config_path = "(null)";
}
WEAK int32_t debug_host_turbo_loads(int, uint64_t* frames) {
  if (frames) *frames = 0;
  return 0;
}
WEAK int32_t debug_host_turbo_audio_sink(int, int32_t* active, uint64_t* discarded) {
  if (active) *active = 0;
  if (discarded) *discarded = 0;
  return 0;
}

// ---- Debug commands on the renderers and pictures: they are compiled with the renderers,
// so a program without them answers that it has none ----
#define NO_RENDERER(name)                                      \
  WEAK void handle_##name(int id, const char*) {               \
    debug_send_error(id, "no renderer in this program");       \
  }
NO_RENDERER(present_screenshot)
NO_RENDERER(screenshot_file)
NO_RENDERER(screenshot_hires)
NO_RENDERER(present_shot)
NO_RENDERER(present_shot_seq)
NO_RENDERER(display_ring_get)
NO_RENDERER(display_ring_aux)
NO_RENDERER(display_ring_stats)
NO_RENDERER(dump_buffer)
NO_RENDERER(wide_full)
NO_RENDERER(wide_shot)
NO_RENDERER(ws_backdrop_stretch)
NO_RENDERER(ws_dbg_stretch)
NO_RENDERER(vk_perf)
NO_RENDERER(gl_coh_ring)
NO_RENDERER(gl_present_ring)
NO_RENDERER(present_ring)
NO_RENDERER(frame_perf)
NO_RENDERER(gl_ws_ablate)
NO_RENDERER(gl_interp)
NO_RENDERER(gl_wide_fast)
NO_RENDERER(synth_recurse)
NO_RENDERER(gl_fbo_peek)
NO_RENDERER(gl_vram_diff)
