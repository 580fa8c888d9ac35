// The netplay split-screen viewport and display aspect from game.toml's [netplay] table, as
// the start-up merge applies them after the mods' activation, and the display-aspect setters
// they go through.
#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu.h"
#include "gpu/ws_internal.h"
#include "host/config_merge.h"
#include "host/mod_services.h"
#include "host/netplay_glue.h"
#include "host/vblank_host.h"
#include "host_fixtures.h"

using namespace host_fixtures;

namespace {

// Both tests work on process-wide globals (the aspect, the adaptive limits and g_ws), so each case
// starts from the same state: fixed 4:3, adaptive off with a 16:9 maximum, and no split. One test
// writes a game.toml, runs the merge before the launcher and then the one after it, and reads the
// globals and the captured output. The other calls the two setters directly with ratios at and
// beyond their limits. The state is put back at the end of each test as well.
void reset_aspect() {
  g_video_aspect_num = 4, g_video_aspect_den = 3;
  g_ws_adaptive_view = 0;
  g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
  gpu_ws_set_netplay_local_viewport(0, 0);
}

TEST(NetplayViewport, GameTomlChoosesTheSplitAndTheAspect) {
  // The last three rows leave the defaults alone for different reasons: the session is offline,
  // the aspect key is absent, or there is no table. The third row also shows that letter case in
  // the values does not matter.
  struct Case {
    const char* table;  // the [netplay] table, empty for none
    bool requested;
    int32_t viewport_on;
    int32_t num, den;
    uint8_t adaptive;
    const char* lines;  // standard output from the aspect setters
  } cases[] = {
      {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"16:9\"\n", true, 1, 16, 9, 0,
       "psxtrelvik: mod selected fixed display aspect 16:9\n"},
      {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"21:9\"\n", true, 1, 21, 9, 0,
       "psxtrelvik: mod selected fixed display aspect 21:9\n"},
      {"local_viewport = \"Vertical_Split\"\nlocal_viewport_aspect = \"ADAPTIVE\"\n", true, 1, 16,
       9, 1,
       "psxtrelvik: mod selected fixed display aspect 16:9\n"
       "psxtrelvik: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n"},
      {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"16:9\"\n", false, 0, 4, 3, 0,
       ""},
      {"local_viewport = \"vertical_split\"\n", true, 0, 4, 3, 0, ""},
      {"", true, 0, 4, 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + (c.requested ? " (netplay)" : " (offline)"));
    TempDir dir;
    // The merge calls get no directory, only this program path, so game.toml has to lie beside it.
    const std::string argv0 = (dir / "psxtrelvik").string();
    write_text(dir / "game.toml",
               game_toml("SLUS-00001", {},
                         c.table[0] ? std::string("[netplay]\n") + c.table : std::string()));
    reset_aspect();
    // Starting with the split on and slot 1 gives the zero expectations their worth: a merge that
    // never touched the viewport would fail the last three rows.
    gpu_ws_set_netplay_local_viewport(1, 1);  // whatever an earlier run left
    LaunchState ls;
    CommandLineOptions cl;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Both steps fill the same LaunchState, and the second runs only if the first succeeded.
    const bool ok = config_merge_before_launcher(cl, argv0.c_str(), &ls) &&
                    config_merge_after_launcher(cl, argv0.c_str(), c.requested, &ls);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(g_ws.local_viewport_cfg, c.viewport_on);
    EXPECT_EQ(g_ws.local_viewport_slot, 0) << "no seat: the left half";
    EXPECT_EQ(g_video_aspect_num, c.num);
    EXPECT_EQ(g_video_aspect_den, c.den);
    EXPECT_EQ(g_ws_adaptive_view, c.adaptive);
    // The reset left the maximum at 16:9, so 21 can only have come from the merge.
    if (c.adaptive) {
      EXPECT_EQ(g_ws_adaptive_max_num, 21);
      EXPECT_EQ(g_ws_adaptive_max_den, 9);
    }
    // Other start-up output may come first, so the comparison runs from the first setter line to
    // the end. With no such line, find gives npos and the empty string is compared.
    const size_t at = out.find("psxtrelvik: mod selected");
    EXPECT_EQ(at == std::string::npos ? std::string() : out.substr(at), c.lines);
  }
  reset_aspect();
}

TEST(NetplayViewport, AspectSettersKeepTheirBounds) {
  // 99 * 3 / 4 is 74 in integers, and 99:74 is just wider than 4:3 (297 against 296 when
  // cross-multiplied), so it passes. 100:75 is exactly 4:3 yet fails, so the size of the terms is
  // limited as well as the ratio.
  struct Case {
    uint32_t num, den;
    bool ok;
  } cases[] = {{4, 3, true},           {16, 9, true},    {21, 9, true},          {32, 9, true},
               {99, 99 * 3 / 4, true}, {33, 9, false},   {5, 4, false},          {0, 3, false},
               {4, 0, false},          {100, 75, false}, {0xFFFFFFFFu, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + ":" + std::to_string(c.den));
    reset_aspect();
    // With adaptive on beforehand, an accepted fixed aspect must clear it and a rejected one must
    // leave it set.
    g_ws_adaptive_view = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_fixed_display_aspect(c.num, c.den), c.ok ? 1 : 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string pair = std::to_string(c.num) + ":" + std::to_string(c.den);
    if (c.ok) {
      EXPECT_EQ(out, "psxtrelvik: mod selected fixed display aspect " + pair + "\n");
      EXPECT_EQ(g_video_aspect_num, int32_t(c.num));
      EXPECT_EQ(g_video_aspect_den, int32_t(c.den));
      EXPECT_EQ(g_ws_adaptive_view, 0);
    } else {
      EXPECT_EQ(err, "psxtrelvik: mod rejected invalid display aspect " + pair + "\n");
      EXPECT_EQ(g_video_aspect_num, 4) << "a rejection changes nothing";
      EXPECT_EQ(g_ws_adaptive_view, 1);
    }

    // The adaptive setter starts from the opposite state, adaptive off, so a success has to switch
    // it on.
    reset_aspect();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_adaptive_display_aspect(c.num, c.den), c.ok ? 1 : 0);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    if (c.ok) {
      EXPECT_EQ(
          out, "psxtrelvik: mod selected adaptive display aspect (initial 4:3, range 4:3 through " +
                   pair + ")\n");
      EXPECT_EQ(g_ws_adaptive_view, 1);
      EXPECT_EQ(g_ws_adaptive_max_num, int32_t(c.num));
      EXPECT_EQ(g_video_aspect_num, 4) << "the current aspect stays the starting point";
    } else {
      EXPECT_EQ(err, "psxtrelvik: mod rejected invalid adaptive display aspect " + pair + "\n");
      EXPECT_EQ(g_ws_adaptive_view, 0);
      EXPECT_EQ(g_ws_adaptive_max_num, 16);
    }
  }
  reset_aspect();
}

}  // namespace
