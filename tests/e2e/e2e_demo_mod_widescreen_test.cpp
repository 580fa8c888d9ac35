// A mod's plugin selecting a 16:9 display aspect, in process on the demo: the package names a
// test plugin, the commit and the plugin activation run as the front end runs them, bring-up
// holds the projection until the game starts, and the projection refresh then hands 16:9 to
// the GTE and the GPU. At frame 120 the cube is narrowed by 3:4 and the title is where it is at
// 4:3: the picture of the demo's widescreen reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/config_loader.h"
#include "e2e_harness.h"
#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "host/config_merge.h"
#include "host/engine_tables.h"
#include "host/game_window.h"
#include "host/mod_services.h"
#include "mods/mod_runtime.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/fntrace.h"

namespace fs = std::filesystem;
using namespace test_machine;

namespace {

constexpr uint32_t k_frame = 120;
constexpr int32_t k_title_rows = 40;

void select_wide_aspect(void) {
  psx_mod_set_fixed_display_aspect(16, 9);
}

// What the windowed front end does at every VBlank: the held projection is handed over once
// the game has started.
uint64_t s_released_at = 0;
void release_at_game_start(uint64_t vblank) {
  if (!g_ws_engaged || !fntrace_is_game_started()) return;
  g_ws_engaged = 0;
  refresh_widescreen_projection();
  s_released_at = vblank;
}

TEST(DemoModWidescreen, APluginSelectingSixteenNineWidensTheDemo) {
  ASSERT_TRUE(has_game_unit());
  const PSXTrelvikV4::GameConfig cfg = PSXTrelvikV4::load_game_config(DEMO_GAME_TOML);
  ASSERT_EQ(psx_mod_register_activation_plugin("test.widescreen", select_wide_aspect), 1);

  // A package for the demo that names the plugin, in a mods folder of the test's own.
  char dir[] = "/tmp/e2e_mods_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const fs::path mods = fs::path(dir) / "mods";
  fs::create_directories(mods / "packages" / "test.wide" / "1.0.0");
  std::ofstream(mods / "packages" / "test.wide" / "1.0.0" / "manifest.toml")
      << "format_version = 5\nid = \"test.wide\"\nversion = \"1.0.0\"\nname = \"Wide\"\n"
      << "[[target]]\ngame_id = \"" << cfg.id << "\"\n"
      << "[[feature]]\nid = \"wide\"\nname = \"Wide\"\ndefault_enabled = true\n"
      << "[[plugin]]\nfeature = \"wide\"\nid = \"test.widescreen\"\n";
  std::string error;
  ASSERT_TRUE(PSXTrelvikV4::mod_runtime_initialize(mods, cfg.id, DEMO_ENTRY, DEMO_EXE, &error))
      << error;
  ASSERT_TRUE(PSXTrelvikV4::mod_runtime_commit(DEMO_DISC, &error)) << error;
  PSXTrelvikV4::mod_runtime_activate_plugins();
  EXPECT_EQ(g_video_aspect_num, 16);
  EXPECT_EQ(g_video_aspect_den, 9);

  // The game.toml step the front end takes for the demo's widescreen tables.
  gpu_ws_set_gte_game_mode(cfg.gte_game_mode ? 1 : 0);
  gpu_ws_set_full_2d(cfg.full_2d ? 1 : 0);
  gte_ws_configure_dome_sites(cfg.dome_call_sites.data(), (int32_t)cfg.dome_call_sites.size());
  g_ws_native_wide = cfg.native_wide ? 1 : 0;
  g_ws_anchor_addr = cfg.sprite_anchor_addr;
  g_ws_hud_sprt = cfg.hud_sprt_squash ? 1 : 0;

  e2e::set_frame_hook(release_at_game_start);
  e2e::DiscRun how = e2e::demo_disc_run(GameCode::Compiled, false);
  how.frames = k_frame;
  how.capture = {k_frame};
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  e2e::set_frame_hook(nullptr);
  g_video_aspect_num = 4, g_video_aspect_den = 3;
  g_ws_engaged = 0;
  refresh_widescreen_projection();
  fs::remove_all(dir);

  ASSERT_TRUE(r.game_started);
  EXPECT_GT(s_released_at, 0u) << "bring-up held the projection until the game started";
  ASSERT_EQ(r.pictures.size(), 1u);
  const e2e::Picture& wide = r.pictures[0];
  e2e::Picture ref, at43;
  ASSERT_TRUE(e2e::read_png(std::string(E2E_REFERENCE_DIR) + "/demo_wide_frame120.png", &ref));
  ASSERT_TRUE(e2e::read_png(std::string(E2E_REFERENCE_DIR) + "/demo_frame120.png", &at43));
  uint64_t title = 0;
  for (int32_t y = 0; y < k_title_rows; ++y)
    for (int32_t x = 0; x < wide.width; ++x)
      title += wide.argb[(size_t)(y * wide.width + x)] != at43.argb[(size_t)(y * at43.width + x)];
  EXPECT_EQ(title, 0u) << "the title moved";
  const uint64_t diff = e2e::differing_pixels(wide, ref);
  EXPECT_EQ(diff, 0u) << "differs from demo_wide_frame120.png";
  if (diff) e2e::write_png("DemoModWidescreen_frame120.png", wide);
}

}  // namespace
