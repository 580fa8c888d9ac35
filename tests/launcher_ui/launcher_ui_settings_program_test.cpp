// The real program's settings page: its display rows, its audio rows and its hotkeys as the
// front end offers them, without a system panel and, with two players, without the input
// panel, against a reference picture; the renderer --renderer chose shown on it; and "Skip
// launcher on boot" kept when the launcher is closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "display_required.h"
#include "host_fixtures.h"
#include "launcher_ui_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;

namespace {

const char* const k_closed = "psxtrelvik: launcher closed; exiting.";

TEST(LauncherSettingsProgram, SettingsPageMatchesItsReferencePicture) {
  REQUIRE_DISPLAY("the launcher settings program tests");
  TempDir cwd;
  const std::string shot = (cwd.path() / "settings.png").string();
  const ProgramRun r = run_program(cwd.path().string(), {"LNG_SCRIPT=view:settings;wait:8;shot:" + shot + ";quit"},
                                   {"--launcher", "--game", PSX_DEMO_GAME_TOML_BUILD});
  ASSERT_NE(r.output.find(k_closed), std::string::npos) << r.output;
  const PictureDifference d = program_picture_difference(
      shot, std::string(PSX_LAUNCHER_UI_REFERENCE_DIR) + "/settings_page.png", "settings_page_actual.png");
  EXPECT_TRUE(d.close()) << d.differing << " of " << d.pixels << " pixels differ: see settings_page_actual.png";
}

// The settings page with --renderer: the picture is the reference's (made without it, so
// OpenGL) above the rows that follow the renderer, and differs exactly in the Renderer button
// when the command line chose software.
TEST(LauncherSettingsProgram, TheCommandLinesRendererIsShown) {
  REQUIRE_DISPLAY("the launcher settings program tests");
  // The Renderer row's button in the 1100 x 880 window, and the rows above it.
  const int bx0 = 125, by0 = 232, bx1 = 345, by1 = 262, rows_end = 265;
  const struct {
    const char* renderer;
    bool button_differs;
  } cases[] = {{"software", true}, {"opengl", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renderer);
    TempDir cwd;
    const std::string shot = (cwd.path() / "settings.png").string();
    const ProgramRun r = run_program(cwd.path().string(), {"LNG_SCRIPT=view:settings;wait:8;shot:" + shot + ";quit"},
                                     {"--launcher", "--renderer", c.renderer, "--game", PSX_DEMO_GAME_TOML_BUILD});
    ASSERT_NE(r.output.find(k_closed), std::string::npos) << r.output;
    int32_t w = 0, h = 0, rw = 0, rh = 0;
    uint8_t* got = launcher_image_load_rgba(shot.c_str(), &w, &h);
    uint8_t* ref = launcher_image_load_rgba(
        (std::string(PSX_LAUNCHER_UI_REFERENCE_DIR) + "/settings_page.png").c_str(), &rw, &rh);
    ASSERT_TRUE(got && ref && w == rw && h == rh && h > rows_end) << w << "x" << h;
    uint64_t inside = 0, outside = 0;
    for (int y = 0; y < rows_end; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
        bool differs = false;
        for (int ch = 0; ch < 3; ++ch) differs |= std::abs(int(got[i + ch]) - int(ref[i + ch])) > 24;
        if (!differs) continue;
        (x >= bx0 && x < bx1 && y >= by0 && y < by1 ? inside : outside) += 1;
      }
    launcher_image_free(got);
    launcher_image_free(ref);
    EXPECT_LE(outside, uint64_t(w) * rows_end / 1000);
    if (c.button_differs)
      EXPECT_GT(inside, 100u) << "the button reads Software, not OpenGL (Recommended)";
    else
      EXPECT_LE(inside, 10u);
  }
}

// "Skip launcher on boot", confirmed in its dialog, holds when the launcher is then closed: the
// next start goes straight to the game. Cancelled, nothing is written.
TEST(LauncherSettingsProgram, SkipLauncherHoldsWhenTheLauncherIsClosed) {
  REQUIRE_DISPLAY("the launcher settings program tests");
  const struct {
    const char* name;
    const char* answer;  // the dialog's button, in the 1100 x 880 window
    bool skips;
  } cases[] = {{"confirmed", "click:232,470", true}, {"cancelled", "click:86,470", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path program = copy_program_folder(dir.path() / "bin");
    const std::string script = std::string("LNG_SCRIPT=wait:8;click:40,818;wait:6;") + c.answer + ";wait:6;quit";
    const ProgramRun r = run_program_copy(program, dir.path(), {script}, {"--launcher"});
    ASSERT_NE(r.output.find(k_closed), std::string::npos) << r.output;
    const std::string settings = file_text(dir.path() / "bin" / "settings.toml");
    if (c.skips) {
      EXPECT_NE(settings.find("skip_launcher = true"), std::string::npos) << settings << r.output;
      EXPECT_NE(r.output.find("psxtrelvik: \"Skip launcher on boot\" on, saved in "), std::string::npos)
          << r.output;
    } else {
      EXPECT_EQ(settings, "") << "nothing written";
    }
    // The next start: straight into the game, or the launcher again (closed by its script).
    const ProgramRun next =
        run_program_at(program, dir.path(), {"LNG_SCRIPT=wait:4;quit", "SDL_AUDIO_DRIVER=disk"}, {},
                       c.skips ? "psxtrelvik runtime: executing from PC=" : k_closed);
    ASSERT_TRUE(next.saw) << next.output;
    EXPECT_EQ(next.output.find(k_closed) == std::string::npos, c.skips) << next.output;
  }
}

}  // namespace
