// The window frame's dashboard layout with panels of the test's own: narrow windows stack them,
// wide ones make a left and a right column, and a wide dashboard without a controller panel
// still shows the save panel (memory cards stay reachable).
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_panels.h"
#include "ui_harness.h"

namespace {

void draw_game(LauncherModel*, const LauncherTheme*) { ImGui::Button("GAME PANEL"); }
void draw_controller(LauncherModel*, const LauncherTheme*) { ImGui::Button("CONTROLLER PANEL"); }
void draw_save(LauncherModel*, const LauncherTheme*) { ImGui::Button("SAVE PANEL"); }

const LauncherPanel kPanels[] = {
    {"game", 0, 0, nullptr, draw_game},
    {"controller", 0, 1, nullptr, draw_controller},
    {"save", 0, 2, nullptr, draw_save},
    {nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

// The test's panels stand where the registry will.
extern "C" const LauncherPanel* launcher_panels_all(void) { return kPanels; }
extern "C" const LauncherPanel* launcher_panel_find(const char* name) {
  for (const LauncherPanel* p = kPanels; name && p->name; ++p)
    if (std::strcmp(p->name, name) == 0) return p;
  return nullptr;
}

namespace {

LauncherModel s_m;

TEST(Dashboard, LayoutByWidthAndPanels) {
  REQUIRE_DISPLAY("the launcher frame tests");
  ASSERT_TRUE(uih::open(1100, 880));
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.console_name = "PlayStation";
  launcher_model_init(&s_m, nullptr, &c, nullptr);
  const LauncherTheme theme = launcher_theme_for_system("psx");
  static const char* const kAll[] = {"game", "controller", "save", nullptr};
  static const char* const kNoController[] = {"game", "save", nullptr};
  const struct {
    const char* name;
    const char* const* list;
    float width;
    const char* game_in;  // a part of the window name each panel is drawn in
    const char* save_in;
  } cases[] = {
      {"819 stacks", kAll, 819.0f, "body", "body"},
      {"820 makes columns", kAll, 820.0f, "dash_l", "dash_r"},
      {"wide without a controller panel", kNoController, 1100.0f, "dash_l", "dash_r"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    LauncherSystemProfile prof = kSystemProfilePsx;
    prof.dashboard_panels = t.list;
    s_m.profile = &prof;
    uih::set_draw([&] { draw_ui(&s_m, &theme, t.width); });
    uih::frames(2);
    const uih::Item game = uih::find("GAME PANEL");
    const uih::Item save = uih::find("SAVE PANEL");
    ASSERT_TRUE(game.found);
    ASSERT_TRUE(save.found);
    EXPECT_NE(game.window.find(t.game_in), std::string::npos) << game.window;
    EXPECT_NE(save.window.find(t.save_in), std::string::npos) << save.window;
    if (std::string(t.game_in) == "body") {
      EXPECT_EQ(game.window.find("dash_"), std::string::npos) << game.window;
      EXPECT_LT(game.y1, save.y0);  // one under another
    }
    uih::set_draw(nullptr);
    uih::frames(1);
  }
  s_m.profile = &kSystemProfilePsx;
  uih::close();
}

}  // namespace
