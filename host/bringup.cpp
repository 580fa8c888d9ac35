/*
 * Brings up the emulated machine, then the host side that shows and plays it. bringup_machine
 * picks the disc, clears what an earlier session left, activates the BIOS, and sets up video,
 * devices, ports, disc timing, the text guard and memory cards. bringup_host then opens the window
 * or the headless pump and installs the VBlank callback. The two share globals: choose_renderer
 * sets the netplay flags that set_scale and bringup_host read, so bringup_machine has to run
 * first. Both can run again in one process, which is why so much state is put back explicitly.
 */
#include "host/bringup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/game_options.h"
#include "devices/audio_trace.h"
#include "debug/freeze_heartbeat.h"
#include "debug/starvation_ring.h"
#include "devices/cdrom.h"
#include "devices/disc_identity.h"
#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "devices/memcard.h"
#include "devices/psx_sha256.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_render.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "host/bios_choice.h"
#include "host/boot_file.h"
#include "host/crash_handlers.h"
#include "host/engine_tables.h"
#include "host/game_window.h"
#include "host/pad_input.h"
#include "host/psx_sdl_audio.h"
#include "host/vblank_host.h"
#include "render/gl_backend.h"
#include "render/gl_present.h"
#include "mods/mod_runtime.h"
#include "render/sw_backend.h"
#include "runtime/dma.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_scheduler.h"
#include "runtime/timers.h"

// Weak: a program without a game unit (the front end's tests) runs every game address in the
// interpreter.
extern const PsxGameUnit k_psx_game_unit __attribute__((weak));

int32_t g_ws_engaged = 0;
// Counts calls of bringup_machine. The value before the increment is the session number, so 0
// marks the first one, which alone may install the process-wide hooks.
int32_t s_emu_session = 0;
double g_guest_frame_period_ms = 1000.0 / 59.94;
double g_frame_period_ms = 1000.0 / 59.94;

namespace {

// The caller's work after the host's at every VBlank, when it gave one.
int (*s_after_vblank)(uint64_t frame) = nullptr;

// Installed only when the caller gave work to do, so s_after_vblank needs no null test here. The
// frame is presented before the caller's work sees it, and a nonzero answer requests a stop that
// the last call can act on in this same VBlank.
void vblank_with_caller_work(void) {
  sdl_vblank_present();
  if (s_after_vblank(s_frame_count)) psx_request_guest_stop();
  psx_stop_if_requested();
}

// Narrows the half-open range a..b from both ends, so text of blanks alone ends with a equal to b
// and yields an empty string. The casts matter because the character functions are undefined for
// negative char values.
std::string trim_lower(const std::string& s, bool lower) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  std::string t = s.substr(a, b - a);
  if (lower)
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

void choose_renderer(bool netplay_requested) {
  if (g_video_renderer == 2) {
    std::printf(
        "psxtrelvik: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
        "instead.\n");
    // The setting itself is rewritten, so the tests for 1 below, and later readers of the global,
    // see an OpenGL choice.
    g_video_renderer = 1;
  }
  // Cleared at each bring-up, since an earlier netplay session may have left them set and an
  // offline one would otherwise keep its 1x limit.
  s_netplay_gl_present = 0;
  s_netplay_sim_native_scale = 0;
  gl_renderer_set_cpu_auth_dual(0);
  // An OpenGL choice gets the OpenGL table; until a window gives it a context it draws
  // through the software rasteriser alone.
  sw_backend_register();
  if (netplay_requested) {
    s_netplay_sim_native_scale = 1;
    // With OpenGL, netplay draws twice: the software rasteriser at 1x stays the authority for the
    // simulation, and OpenGL supplies the picture. FBO presentation is turned off for this mode.
    if (g_video_renderer == 1) {
      s_netplay_gl_present = 1;
      g_gl_fbo_present = 0;
      gl_renderer_set_cpu_auth_dual(1);
      gr_set_backend(1);
      std::printf(
          "psxtrelvik: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
          "readback)\n");
      std::printf("psxtrelvik: renderer backend requested: opengl (netplay dual-raster)\n");
    } else {
      gr_set_backend(0);
      std::printf("psxtrelvik: renderer backend requested: software (netplay sim)\n");
    }
  } else {
    gr_set_backend(g_video_renderer == 1 ? 1 : 0);
    std::printf("psxtrelvik: renderer backend requested: %s\n", g_video_renderer == 1 ? "opengl" : "software");
  }
}

// Reads the flags choose_renderer has just set, so it must follow it. A setting of 3 gives 3
// offline and with the netplay dual raster, where only the presented picture is enlarged, but 1 in
// netplay with the software renderer.
void set_scale(bool netplay_requested) {
  const int32_t s = bringup_clamp_scale(g_video_scale);
  if (netplay_requested && s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
    gr_set_scale(s);
    if (s >= 2) std::printf("psxtrelvik: netplay GL present supersampling %dx (SW authority stays 1x)\n", s);
  } else if (netplay_requested || s_netplay_sim_native_scale) {
    gr_set_scale(1);
    if (s >= 2) std::printf("psxtrelvik: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", s);
  } else {
    gr_set_scale(s);
  }
  // Takes back the scale the renderer reports, so later messages show what is in force. The caller
  // keeps its own copy of the requested scale because this overwrites it.
  g_video_scale = gr_scale();
  gr_set_texture_filter(g_video_texfilter);
}

void video_setup(LaunchState* ls, int32_t asked_scale) {
  // A precise-geometry switch a mod's plugin turned on stays on; only its variable overrides it.
  if (gte_geometry_correction_enabled()) g_video_geometry_correction = 1;
  if (gpu_texture_correction_enabled()) g_video_perspective_texturing = 1;
  if (pgxp_cpu_mode()) g_video_pgxp_cpu_mode = 1;
  // The merge sits between reading the live switches and setting them: merged earlier, a
  // variable's value could be overwritten by the switches just read; merged later, it would miss
  // the setters below.
  config_merge_bringup_env(ls);
  gte_geometry_correction_set(g_video_geometry_correction);
  gpu_texture_correction_set(g_video_perspective_texturing);
  pgxp_set_cpu_mode(g_video_pgxp_cpu_mode);
  pgxp_set_tolerance(g_video_pgxp_tolerance);
  gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
  // The hint about supersampling goes by the requested scale, not by g_video_scale, which netplay
  // may have lowered to 1.
  if (g_video_geometry_correction || g_video_perspective_texturing) {
    std::printf("psxtrelvik: geometry correction %s, perspective texturing %s%s\n",
                g_video_geometry_correction ? "on" : "off", g_video_perspective_texturing ? "on" : "off",
                g_video_geometry_correction && asked_scale < 2 ? " (needs [video] supersampling >= 2 to be visible)"
                                                               : "");
  }
  gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  // Cross-multiplied to compare with 4:3 without division: 16:9 gives 48 against 36 and counts as
  // widescreen, while 8:6 gives 24 against 24 and does not.
  if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
    g_ws_engaged = 1;
    std::printf("psxtrelvik: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                g_video_aspect_den, g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                g_ws_anchor_addr != 0 ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
  }
  gpu_set_screen_kind(uint32_t(g_video_screen));
  if (g_video_scale >= 2 || g_video_texfilter != 0) {
    std::printf("psxtrelvik: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_scale,
                g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");
  }
  if (g_video_screen != 0) {
    std::printf("psxtrelvik: screen-colour model %s\n",
                g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
  }
}

// Needs g_players filled in and the serial port initialised. In netplay the local device choices
// are passed over, and the session's pads are put in their common form instead.
void connect_ports(const LaunchState& ls, bool netplay_requested) {
  if (netplay_requested) {
    sio_netplay_canonicalize_session_pads();
    return;
  }
  for (int slot = 0; slot < 2; ++slot) {
    const PlayerInput& p = g_players[slot];
    int mode = p.pad_mode;
    // Mode 2 makes a pad that is neither analog nor able to enter configuration. A keyboard gets
    // it whatever the setting, as does a pad on a multitap without analog support; mode 1 starts
    // analog, and other modes start digital but configurable.
    if (sio_pad_on_multitap(slot) && !sio_get_multitap_analog()) mode = 2;
    else if (p.device == PLAYER_DEVICE_KEYBOARD) mode = 2;
    // Slot 0 also counts as connected when developer input is enabled, so a machine with no device
    // chosen for player 1 can still be driven. Slot 1 goes by its device alone.
    const bool connected = slot == 0 ? (dev_any_input_enabled() || p.device != PLAYER_DEVICE_NONE)
                                     : p.device != PLAYER_DEVICE_NONE;
    sio_set_pad_connected(slot, connected ? 1 : 0);
    sio_set_pad_analog(slot, mode == 1 ? 1 : 0, 128, 128, 128, 128);
    sio_set_pad_config_capable(slot, mode != 2 ? 1 : 0);
  }
  (void)ls;
}

void report_unmountable(const std::string& m) {
  std::string msg =
      "The disc image was found, but the CD-ROM drive could not mount it, so the game would boot "
      "with an empty drive.\n\nSelected:\n" +
      m;
  const PSXTrelvikV4::DiscPathResolution r = PSXTrelvikV4::resolve_disc_path(m);
  // The resolved path is shown only when it differs from the selected one, for instance when the
  // resolver settled on another file.
  if (r.mount_path != r.requested) msg += "\nMounted as:\n" + r.mount_path.string();
  if (!r.message.empty()) msg += "\n\n" + r.message;
  msg +=
      "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
      "directly also works.";
  std::fprintf(stderr, "%s: %s\n", "Disc Could Not Be Mounted", msg.c_str());
}

// The compiled game unit was made from one executable's text: over any other it would run
// code that is not there. Then no game address is compiled: the unit is set aside and all RAM
// from 0x10000 up counts as code without a compiled function, which the interpreter runs.
struct SetAside {
  bool active = false;
  uint32_t text_lo = 0, written = 0;  // the routing bound before, and the one written
};
SetAside s_set_aside;

// Compares the SHA-256 of the text, without the header, with the one recorded in the unit. A unit
// with no recorded hash cannot be judged and stays in use.
void check_game_unit(const uint8_t* text, size_t size, const std::string& exe_name) {
  const PsxGameUnit* u = g_psx_game_unit;
  if (!u || !u->exe_sha256 || !u->exe_sha256[0]) return;
  if (psx_sha256_hex(text, size) == u->exe_sha256) return;
  std::printf("psxtrelvik: %s is not the executable this build was compiled from; running it interpreted\n",
              exe_name.c_str());
  g_psx_game_unit = nullptr;
  // The old bound is saved before the next statement overwrites it, together with the value about
  // to be written, so that undo_set_aside can tell whether anyone has changed it since.
  s_set_aside = {true, g_text_image_lo, g_overlay_region_floor};
  g_text_image_lo = g_overlay_region_floor;
}

// Each bring-up judges its own executable: the bound an earlier one moved goes back, unless
// the configuration has set it anew since.
void undo_set_aside(void) {
  // If the bound no longer equals the value written here, someone else has set it, and restoring
  // the old one would discard that newer setting.
  if (s_set_aside.active && g_text_image_lo == s_set_aside.written) g_text_image_lo = s_set_aside.text_lo;
  s_set_aside = SetAside{};
}

// Hands the executable's text (after its 2,048-byte header) to the guard that keeps
// compiled game code from running over RAM that no longer holds it.
void register_text_image(uint32_t load_address, std::vector<uint8_t>& file, const char* what, const char* name,
                         const std::string& exe_name) {
  // The guard reads the copy until the next bring-up hands it another; only then does the
  // earlier one go.
  static uint8_t* s_registered = nullptr;
  // Cannot wrap or be zero: both readers in boot_file refuse a file that is not longer than its
  // header.
  const size_t size = file.size() - BOOT_FILE_HEADER_BYTES;
  uint8_t* text = new uint8_t[size];
  std::memcpy(text, file.data() + BOOT_FILE_HEADER_BYTES, size);
  // The mask drops the segment bits of the address, leaving the physical one: 0x80010000 becomes
  // 0x00010000.
  if (dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, text, uint32_t(size))) {
    delete[] s_registered;
    s_registered = text;
  } else {
    delete[] text;
  }
  if (name) {
    std::printf("psxtrelvik: text image guard armed (0x%08X..0x%08X, %s %s)\n", load_address,
                load_address + uint32_t(size), what, name);
  } else {
    std::printf("psxtrelvik: text image guard armed (0x%08X..0x%08X, %s)\n", load_address,
                load_address + uint32_t(size), what);
  }
  check_game_unit(text, size, exe_name);
}

// Tries the configured local executable first, then the disc. Failing at both is only a warning,
// and bring-up goes on.
void arm_text_image_guard(const LaunchState& ls, const std::string& m) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ls.exe_path.empty()) {
    if (boot_file_read_local(ls.exe_path.string(), &bytes, &why)) {
      register_text_image(ls.load_address, bytes, "local EXE", nullptr,
                          PSXTrelvikV4::message_name(ls.exe_path.string()));
      return;
    }
    // An empty reason means the local file is simply not there, which is ordinary, so the disc is
    // tried without a message.
    if (!why.empty()) std::printf("psxtrelvik: %s; trying the disc\n", why.c_str());
  }
  PS1::ISOReader reader;
  if (!m.empty() && reader.Open(m)) {
    std::string wanted;
    // The disc is searched by file name alone, so the host folders are cut off: game/MAIN.EXE
    // becomes MAIN.EXE. With no configured path the name stays empty, and the reader takes the one
    // SYSTEM.CNF boots.
    if (!ls.exe_path.empty()) {
      const std::string p = ls.exe_path.string();
      const size_t cut = p.find_last_of("/\\");
      wanted = cut == std::string::npos ? p : p.substr(cut + 1);
    }
    std::string name;
    if (boot_file_read_from_disc(reader, wanted, &bytes, &name, &why)) {
      register_text_image(ls.load_address, bytes, "disc", name.c_str(), "the disc's " + name);
      return;
    }
    std::printf("psxtrelvik: %s\n", why.c_str());
  }
  std::printf(
      "psxtrelvik: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
      "dispatch will be conservative\n");
}

void set_cd_speed(const LaunchState& ls) {
  // Text other than the three listed speeds means divisor 1, the normal speed. Divisor 0 stands
  // for instant, which is why a mod's override counts from 0 up and a negative value means it has
  // none.
  int divisor = ls.disc_speed == "instant" ? 0 : ls.disc_speed == "4x" ? 4 : ls.disc_speed == "2x" ? 2 : 1;
  if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
  cdrom_set_game_speed(divisor);
  // A mod's rate wins over the configured one. When neither is positive the result is 0 and the
  // drive keeps the rate it already has.
  const int rate = g_mod_instant_rate > 0 ? g_mod_instant_rate : ls.disc_speed_frames > 0 ? int(ls.disc_speed_frames) : 0;
  if (rate > 0) cdrom_set_instant_rate(rate);
  if (divisor != 1) {
    std::printf("psxtrelvik: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                cdrom_get_instant_rate());
  }
}

}  // namespace

void bringup_set_region_timing(const std::string& region) {
  if (region == "PAL") {
    vblank_cycles = 677376u;
    g_guest_frame_period_ms = g_frame_period_ms = 20.0;
  } else {
    vblank_cycles = 564480u;
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
  }
}

int32_t bringup_clamp_scale(int32_t scale) { return std::clamp(scale, 1, 4); }

void bringup_player_device(const std::string& text, int32_t mode, int32_t deadzone, PlayerInput* out) {
  out->pad_mode = mode;
  // Emptied first, so a GUID from an earlier session does not linger when the new text names no
  // particular pad.
  out->guid[0] = '\0';
  const std::string t = trim_lower(text, true);
  if (t.empty() || t == "none") {
    out->device = PLAYER_DEVICE_NONE;
  } else if (t == "keyboard") {
    out->device = PLAYER_DEVICE_KEYBOARD;
  } else {
    out->device = PLAYER_DEVICE_GAMEPAD;
    // Any other text is taken as the GUID of one gamepad. It is trimmed again from the original so
    // its letter case survives, and snprintf cuts it to the field and ends it with a null.
    if (t != "auto" && t != "gamepad" && t != "controller") {
      const std::string g = trim_lower(text, false);
      std::snprintf(out->guid, sizeof out->guid, "%s", g.c_str());
    }
  }
  out->deadzone = deadzone;
}

// Returns false when the device table is refused, the BIOS matches no backend, or a named disc
// cannot be mounted. Work done before that point is not rolled back; the next call resets the
// state it depends on.
bool bringup_machine(LaunchState* ls, const std::string& bios_path, bool netplay_requested,
                     const BringupInjection& inj) {
  // A disc prepared by the mod runtime takes the place of the configured one for everything below:
  // mounting, identification and the text guard. An empty path means there is none.
  std::string m = PSXTrelvikV4::mod_runtime_effective_disc_path().string();
  if (!m.empty()) {
    std::printf("psxtrelvik: stock disc remains %s; mounting private mod cache %s\n", ls->disc_path.string().c_str(),
                m.c_str());
  } else {
    m = ls->disc_path.string();
  }
  const int32_t session = s_emu_session++;
  std::printf("psxtrelvik runtime: loading BIOS from %s%s\n", bios_path.c_str(), "");

  // The earlier session's guest context may be gone (a test's stack frame): the machine reset
  // below must neither read its status register nor clear its interrupt bit. Guest start binds
  // the new context.
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  psx_cycles_reset_for_boot();
  starvation_ring_reset();
  vblank_host_reset_for_boot();
  gpu_vblank_clear_deferred_present();
  psx_netplay_cold_reset();
  g_debug_current_func_addr = 0;
  g_debug_last_store_pc = 0;
  g_call_unit_depth = 0;
  g_psx_dispatch_depth = 0;
  // An earlier session that left the guest through an escape left these where its abandoned
  // frames had them.
  g_sched_return_tcb = 0;
  g_dirty_interp_active = 0;
  g_exec_phase = 0;
  g_mixed_depth = 0;
  if (!psx_device_table_set(inj.devices)) return false;

  // Besides checking the file, this activates the backend matching it, so it comes before
  // memory_init is given the same path.
  if (!validate_bios_for_launch(bios_path)) {
    std::fprintf(stderr, "psxtrelvik: BIOS activate failed for %s%s\n", bios_path.c_str(), "");
    return false;
  }
  memory_init(bios_path.c_str());
  // The compiled game unit linked into this program serves the game's addresses.
  undo_set_aside();
  // The symbol is weak, so its address is null in a program linked without a game unit. The caller
  // must also have asked for the unit.
  g_psx_game_unit = inj.game_unit && &k_psx_game_unit != nullptr ? &k_psx_game_unit : nullptr;
  // Zero keeps the current floor. It has to be settled before the text guard is armed, because
  // check_game_unit copies it into the routing bound.
  if (inj.overlay_floor != 0) g_overlay_region_floor = inj.overlay_floor;

  if (inj.renderer >= 0) g_video_renderer = inj.renderer;
  choose_renderer(netplay_requested);
  gpu_init();
  // Saved before set_scale replaces g_video_scale with the scale in force.
  const int32_t asked_scale = bringup_clamp_scale(g_video_scale);
  set_scale(netplay_requested);
  video_setup(ls, asked_scale);

  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  psx_event_step_conservative_env_init();

  bringup_player_device(ls->p1_device, ls->p1_mode, ls->p1_deadzone, &g_players[0]);
  bringup_player_device(ls->p2_device, ls->p2_mode, ls->p2_deadzone, &g_players[1]);
  connect_ports(*ls, netplay_requested);

  spu_shadow_set_enabled(g_audio_spu_hq);
  if (g_audio_spu_hq == 1) std::printf("psxtrelvik: SPU float-shadow enabled (verified-enhancement)\n");
  spu_init();

  // No path at all is allowed and starts the machine with an empty drive. A path that leaves the
  // drive empty is an error, as the user expected a game.
  cdrom_init(m.empty() ? nullptr : m.c_str());
  if (!m.empty() && !cdrom_has_disc()) {
    report_unmountable(m);
    return false;
  }
  for (const auto& r : ls->warm_cd_routes) {
    cdrom_register_warm_route(int(r.arm_lba), r.lbas.data(), uint32_t(r.lbas.size()), int(r.instant_max_per_frame));
    std::printf("psxtrelvik: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", int(r.arm_lba),
                r.lbas.size(), int(r.instant_max_per_frame));
  }

  std::string region;
  if (!m.empty()) {
    const PSXTrelvikV4::DiscIdentity id =
        PSXTrelvikV4::identify_disc(m, g_lnch_expected_serial, g_lnch_expected_crc, g_lnch_has_crc != 0, false, nullptr);
    region = id.region;
    if (!id.region.empty()) std::printf("psxtrelvik: disc region %s (serial %s)\n", id.region.c_str(), id.boot_serial.c_str());
  }
  // Called even without a disc, so the timing of an earlier PAL session does not carry over.
  bringup_set_region_timing(region);

  if (ls->has_game_config) arm_text_image_guard(*ls, m);
  mod_runtime_enable_disc_patches();
  set_cd_speed(*ls);

  MemcardInitConfig cards;
  // Named strings rather than temporaries: the configuration holds bare pointers into them, which
  // must stay valid through memcard_init_slots. An empty path is passed as null.
  const std::string c1 = ls->card1_path.string(), c2 = ls->card2_path.string();
  cards.card1_path = c1.empty() ? nullptr : c1.c_str();
  cards.card1_enabled = ls->card1_enabled ? 1 : 0;
  cards.card2_path = c2.empty() ? nullptr : c2.c_str();
  cards.card2_enabled = ls->card2_enabled ? 1 : 0;
  memcard_init_slots(ls->state_dir.string().c_str(), &cards);
  // Once per process, since each further atexit registration would run the handlers one more time.
  // They run in reverse order, so the game options are saved before the cards are flushed.
  if (session == 0 && inj.first_session_hooks) {
    std::atexit(memcard_flush_all);
    std::atexit(game_options_save_now);
    freeze_heartbeat_start("psx-runtime");
  }
  if (ls->entry_pc != 0) fntrace_set_game_range(ls->entry_pc);
  return true;
}

bool bringup_host(const LaunchState& ls, const BringupInjection& inj) {
  // Only ever switches headless on; a request made elsewhere stands even when the caller did not
  // ask for it.
  if (inj.headless) g_headless = 1;
  if (!g_headless) {
    // The window, the renderer context and the present path; netplay was asked for exactly
    // when the simulation was held at scale 1.
    if (!game_window_open(ls, s_netplay_sim_native_scale != 0)) return false;
  }
  // Tested afresh instead of joined to the branch above, so it goes by the flag as it stands after
  // the window was opened.
  if (g_headless) {
    // No sound device headless; the pump still renders, so guest timing is the same.
    audio_trace_init();
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    sdl_audio_restart_clock();
    // Gate 1 skips this first pump; gate 2 pumps with argument 1, and other values with 0.
    if (s_audio_gate != 1) sdl_audio_pump(s_audio_gate == 2 ? 1 : 0);
  } else {
    sdl_audio_setup();
  }
  if (g_headless) std::printf("psxtrelvik: headless frontend enabled\n");
  // Stored before the callback is installed, because the wrapper calls it unchecked. Without
  // caller work the host's own function is installed directly, which also drops a hook left by an
  // earlier session.
  s_after_vblank = inj.after_vblank;
  gpu_set_vblank_callback(s_after_vblank ? vblank_with_caller_work : sdl_vblank_present);
  return true;
}
