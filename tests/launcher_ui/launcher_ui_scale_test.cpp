// LNG_FORCE_SCALE on a display that reports a content scale of 1.5: above 1.0 the loop hands
// ImGui the platform's window size and display scale every frame; "1", "0.5" and an empty value
// leave SDL's own figures.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_backend.h"
#include "ui_harness.h"

namespace {

LauncherModel s_m;

TEST(ForceScale, OnlyAValueAboveOneActs) {
  REQUIRE_DISPLAY("the launcher scale tests");
  // The X11 video driver takes its content scale from here when the display is opened.
  setenv("SDL_VIDEO_X11_SCALING_FACTOR", "1.5", 1);
  ASSERT_TRUE(uih::open(900, 700));
  ASSERT_FLOAT_EQ(uih::platform()->display_scale, 1.5f);
  const LauncherTheme theme = launcher_theme_for_system("psx");
  const struct {
    const char* value;
    bool acts;
  } cases[] = {{"1.5", true}, {"1", false}, {"0.5", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("LNG_FORCE_SCALE", c.value, 1);
    TrelvikLauncherCConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.console_name = "PlayStation";
    launcher_model_init(&s_m, nullptr, &cfg, nullptr);
    uih::platform()->quit_requested = 0;
    SDL_FlushEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    ImVec2 fb_scale, size;
    uih::run_loop([&] { return launcher_backend_run(uih::platform(), &s_m, &theme); },
                  [&] {
                    uih::frames(2);
                    uih::on_main([&] {
                      fb_scale = ImGui::GetIO().DisplayFramebufferScale;
                      size = ImGui::GetIO().DisplaySize;
                    });
                  });
    EXPECT_FLOAT_EQ(fb_scale.x, c.acts ? 1.5f : 1.0f);
    EXPECT_FLOAT_EQ(fb_scale.y, c.acts ? 1.5f : 1.0f);
    EXPECT_FLOAT_EQ(size.x, float(uih::platform()->width));
  }
  uih::close();
}

}  // namespace
