// Machine bring-up pieces that can be checked in the process: frame timing by disc region,
// the scale clamp, player devices, the boot name in SYSTEM.CNF, and the headless host side.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/ws_aspect_cone_math.h"
#include "host/bringup.h"
#include "host/game_window.h"
#include "host/engine_tables.h"
#include "host/vblank_host.h"
#include "runtime/guest_code/load_accel.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_scheduler.h"

TEST(Bringup, FrameTimingFollowsTheDiscRegion) {
  struct Case {
    const char* region;
    uint32_t cycles;
    double period;
  } const cases[] = {
      {"PAL", 677376u, 20.0},
      {"NTSC-U", 564480u, 16.683350016683352},
      {"NTSC-J", 564480u, 16.683350016683352},
      {"", 564480u, 16.683350016683352},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    bringup_set_region_timing("PAL");  // a PAL run before must not leak into the next
    bringup_set_region_timing(c.region);
    EXPECT_EQ(vblank_cycles, c.cycles);
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, c.period);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, c.period);
  }
}

TEST(Bringup, ScaleIsClampedToOneToFour) {
  const int32_t cases[][2] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}, {4, 4}, {5, 4}, {9, 4}};
  for (const auto& c : cases) EXPECT_EQ(bringup_clamp_scale(c[0]), c[1]) << c[0];
}

TEST(Bringup, PlayerDeviceTexts) {
  const std::string guid = "03000000aBcD0000EF01000011010000";
  const std::string long_text(50, 'x');
  struct Case {
    std::string text;
    int32_t device;
    std::string guid;
  } const cases[] = {
      {" Keyboard ", PLAYER_DEVICE_KEYBOARD, ""},
      {"Controller", PLAYER_DEVICE_GAMEPAD, ""},
      {"AUTO", PLAYER_DEVICE_GAMEPAD, ""},
      {"gamepad", PLAYER_DEVICE_GAMEPAD, ""},
      {"none", PLAYER_DEVICE_NONE, ""},
      {"  ", PLAYER_DEVICE_NONE, ""},
      {" " + guid + "\t", PLAYER_DEVICE_GAMEPAD, guid},
      {long_text, PLAYER_DEVICE_GAMEPAD, long_text.substr(0, 39)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PlayerInput p;
    std::strcpy(p.guid, "stale");
    bringup_player_device(c.text, 2, 1234, &p);
    EXPECT_EQ(p.device, c.device);
    EXPECT_EQ(std::string(p.guid), c.guid);
    EXPECT_EQ(p.pad_mode, 2);
    EXPECT_EQ(p.deadzone, 1234);
  }
}

TEST(Bringup, BootNameFromSystemCnf) {
  struct Case {
    std::string text;
    std::string name;
  } const cases[] = {
      {"BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\n", "SLUS_123.45"},
      {"boot=CDROM:\\\\DIR\\GAME.EXE;1\n", "GAME.EXE"},
      {"BOOT = cdrom:/PSXT_000.01 \n", "PSXT_000.01"},
      {"BOOT = cdrom:\\MAIN.EXE", "MAIN.EXE"},
      {"BOOT = host:\\MAIN.EXE;1\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bringup_boot_name_from_system_cnf(c.text.data(), c.text.size()), c.name);
  }
  // The reader's buffer is zero-filled: the name ends at the first NUL.
  const char buf[32] = "BOOT = cdrom:\\A.EXE";
  EXPECT_EQ(bringup_boot_name_from_system_cnf(buf, sizeof buf), "A.EXE");
}

TEST(Bringup, HeadlessHostRegistersTheVBlankCallback) {
  g_headless = 1;
  gpu_set_vblank_callback(nullptr);
  LaunchState ls;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(bringup_host(ls, BringupInjection{}));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("psxtrelvik: headless frontend enabled\n"), std::string::npos) << out;
  // Headless: no SDL subsystem and no window.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_EQ(sdl_window, nullptr);
  EXPECT_EQ(out.find("present cadence"), std::string::npos) << out;

  vblank_host_reset_for_boot();
  EXPECT_EQ(s_frame_count, 0u);
  gpu_vblank_tick();
  gpu_vblank_tick();
  EXPECT_EQ(s_frame_count, 2u);
  gpu_set_vblank_callback(nullptr);
}

TEST(Bringup, HeadlessFramesAreNeverPresented) {
  // Headless frames end before the present steps; a windowed frame goes through them (and
  // without a window the window-dependent steps do nothing).
  for (int headless : {1, 0}) {
    SCOPED_TRACE(headless);
    g_headless = headless;
    vblank_host_reset_for_boot();
    const uint64_t r = sdl_vblank_present_body();
    EXPECT_EQ(r, headless ? VBLANK_HOST_UNPRESENTED : 0u);  // no netplay input either way
    EXPECT_EQ(s_frame_count, 1u);
  }
  g_headless = 1;
}

TEST(EngineTables, FrontEndKeepsTheWidescreenAnchors) {
  PSXTrelvikV4::GameConfig cfg;
  EXPECT_TRUE(cfg.native_wide);  // built-in default
  cfg.sprite_anchor_addr = 0x80012345u;
  cfg.hud_sprt_squash = true;
  cfg.native_wide = false;
  engine_tables_apply(cfg);
  EXPECT_EQ(g_ws_anchor_addr, 0x80012345u);
  EXPECT_EQ(g_ws_hud_sprt, 1);
  EXPECT_EQ(g_ws_native_wide, 0);
  engine_tables_apply(PSXTrelvikV4::GameConfig{});
  EXPECT_EQ(g_ws_anchor_addr, 0u);
  EXPECT_EQ(g_ws_hud_sprt, 0);
  EXPECT_EQ(g_ws_native_wide, 1);
}

// The site tables reach the engine; the cull immediates and backdrop sites are handed over only
// when game.toml lists some, so an empty list leaves what was there.
TEST(EngineTables, SiteTablesReachTheWidescreenEngine) {
  PSXTrelvikV4::GameConfig cfg;
  cfg.bias_sites = {0x80012340u};
  cfg.depth_sites = {0x80012350u};
  cfg.cull_keep_sites = {{0x80012360u, 0x28420140u, 1}};
  cfg.backdrop_x_sites = {0x80012370u};
  cfg.screen_w_imms = {300};
  cfg.screen_h_imms = {};
  cfg.aspect_cone.sites = {{0x80012380u, 0, 700, 4, 5, 6, 7, true}};
  cfg.aspect_cone.forward_addr = 0x80000400u;
  cfg.dome_call_sites = {0x80012390u};
  cfg.auto_screen_x = true;
  engine_tables_apply(cfg);
  EXPECT_EQ(psx_ws_is_cull_bias_site(0xA0012340u), 1);
  EXPECT_EQ(psx_ws_is_cull_depth_site(0x80012350u), 1);
  EXPECT_EQ(psx_ws_cull_keep_site(0x80012360u, 0x28420140u, 0, nullptr), 1);
  EXPECT_EQ(psx_ws_is_backdrop_site(0x80012370u), 1);
  EXPECT_EQ(psx_ws_is_cull_w_imm(300), 1);
  EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0);
  EXPECT_EQ(psx_ws_auto_cull_on(), 1);
  GpuWsConeSiteDebug cone;
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80012380u, &cone), 1);

  engine_tables_apply(PSXTrelvikV4::GameConfig{});
  EXPECT_EQ(psx_ws_is_cull_bias_site(0x80012340u), 0) << "empty lists empty the tables";
  EXPECT_EQ(psx_ws_cull_keep_site(0x80012360u, 0x28420140u, 0, nullptr), 0);
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80012380u, &cone), 0);
  EXPECT_EQ(psx_ws_auto_cull_on(), 0);
  EXPECT_EQ(psx_ws_is_backdrop_site(0x80012370u), 1) << "no backdrop list: not handed over";
  EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1) << "the default immediates are handed over";
  psx_ws_set_backdrop_sites(nullptr, 0);
}

// The VSync-query shortcut's call sites come from game.toml, one address at a time.
TEST(EngineTables, VsyncQuerySitesReachTheShortcut) {
  psx_vsync_query_hle_reset_for_tests();
  PSXTrelvikV4::GameConfig cfg;
  cfg.event_horizon_sites = {0x80012340u, 0x80012344u, 0x80012340u};
  cfg.event_horizon_extra_sites = {0x80012348u};
  engine_tables_apply(cfg);
  char buf[512];
  psx_vsync_query_hle_stats_json(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"horizon_sites\":2,"), std::string::npos) << buf;
  EXPECT_NE(std::string(buf).find("\"extra_horizon_sites\":1,"), std::string::npos) << buf;
  psx_vsync_query_hle_reset_for_tests();
}

// A caller's work runs after the host's at every VBlank, seeing the frame the host counted;
// asking for a stop leaves the guest at that VBlank (outside the scheduler loop: the request
// stays raised) and never ends the process.
namespace {
uint64_t s_seen[4];
int s_seen_n = 0;
int stop_at_frame_2(uint64_t frame) {
  if (s_seen_n < 4) s_seen[s_seen_n++] = frame;
  return frame == 2 ? 1 : 0;
}
}  // namespace

TEST(Bringup, CallerWorkAfterTheHostsVBlankWorkStopsTheGuest) {
  psx_clear_return_to_lobby();
  LaunchState ls;
  BringupInjection inj;
  inj.headless = true;
  inj.after_vblank = stop_at_frame_2;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(bringup_host(ls, inj));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("window front end is not in this build"), std::string::npos) << out;
  vblank_host_reset_for_boot();
  s_seen_n = 0;
  gpu_vblank_tick();
  EXPECT_EQ(psx_return_to_lobby_requested(), 0);
  gpu_vblank_tick();
  EXPECT_EQ(psx_return_to_lobby_requested(), 1) << "the stop was asked at frame 2";
  ASSERT_EQ(s_seen_n, 2);
  EXPECT_EQ(s_seen[0], 1u);
  EXPECT_EQ(s_seen[1], 2u);
  psx_clear_return_to_lobby();
  gpu_set_vblank_callback(nullptr);
}

// A process that brings the machine up twice (the tests do) must not touch the first session's
// guest context from the second bring-up: that context may be a stack frame that is gone, and
// its storage someone else's.
TEST(Bringup, ASecondBringUpLeavesTheEarlierGuestContextAlone) {
  CPUState earlier{};
  memory_set_sr_ptr(&earlier.cop0[12]);
  psx_irq_set_cause_ptr(&earlier.cop0[13]);
  earlier.cop0[12] = 0x00010000u;  // stores isolated, were it still read
  earlier.cop0[13] = 0xFFFFFFFFu;  // the interrupt-pending bit a reset would clear
  LaunchState ls;
  ls.bios_path = PSX_OPENBIOS_IMAGE;
  BringupInjection inj;
  inj.headless = true;
  inj.renderer = 0;
  inj.first_session_hooks = false;
  testing::internal::CaptureStdout();
  const bool up = bringup_machine(&ls, ls.bios_path, false, inj);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(up);
  EXPECT_EQ(earlier.cop0[13], 0xFFFFFFFFu);
  EXPECT_EQ(earlier.cop0[12], 0x00010000u);
  EXPECT_EQ(memory_get_sr(), 0u) << "no context is bound until guest start binds one";
  psx_write_word(0x80000100u, 0x12345678u);
  EXPECT_EQ(psx_read_word_raw(0x80000100u), 0x12345678u) << "a store reaches RAM";
  psx_device_table_set(nullptr);
}
