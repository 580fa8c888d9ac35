// The settings page's content in a real launcher window, on a configuration that offers every
// display option: value buttons stepping the model and their captions, the rows that hide or
// disable themselves, the compact form's columns, the shader presets beside the program, the
// hotkey table, the BIOS and solar panels, and the mouse and motion sections with a virtual
// gamepad that has a gyroscope.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_settings.h"
#include "launcher/ui/launcher_ui.h"
#include "ui_harness.h"

namespace {

namespace fs = std::filesystem;

// The checks drive launcher settings widgets through a real window and read back what was drawn
// and what the model stores. The fixture opens the window and fills the two globals below; its
// draw helper then hands the harness a callback that runs on later frames. Those callbacks read
// the globals directly, so a test can change a setting, run a couple of frames and look again
// without installing a new callback. Clicks, typing and hovering go through the harness, and item
// and text lookups describe frames already run, which is why frames must pass between an action
// and its check.
LauncherModel s_m;
LauncherTheme s_theme;

// The options named here are on and the rest stay off, so tests for shaders, solar or motion
// switch those on themselves. The string members point at literals, so the returned copy remains
// valid.
TrelvikLauncherCConfig rich_config() {
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.system_id = "psx";
  c.console_name = "PlayStation";
  c.player_count = 2;
  c.window_size_offered = c.renderer_choice_offered = c.supersampling_offered = 1;
  c.antialiasing_offered = c.texture_filter_offered = c.screen_kind_offered = 1;
  c.interp_fps_offered = c.spu_hq_offered = c.geometry_options_offered = 1;
  c.rewind_offered = c.vsync_offered = c.fmv_filter_offered = 1;
  return c;
}

// A folder of the test's own, made the working folder while it lives.
struct WorkDir {
  // The old folder is kept so that the destructor can go back to it.
  fs::path path, old;
  WorkDir() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/launcher_settings_XXXXXX";
    path = mkdtemp(tmpl);
    old = fs::current_path();
    fs::current_path(path);
  }
  ~WorkDir() {
    // The process leaves the folder before it is deleted. The error_code overload then keeps a
    // failed removal from throwing out of a destructor.
    fs::current_path(old);
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// An ofstream does not create missing folders, so the parents come first. The temporary stream
// closes at the end of its statement, and the file is complete when this returns.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "void main() {}\n";
}

class Settings : public testing::Test {
 protected:
  // A failed ASSERT here returns from SetUp, and GoogleTest then skips the test body but still
  // runs TearDown.
  void SetUp() override {
    REQUIRE_DISPLAY("the launcher settings tests");
    ASSERT_TRUE(uih::open(1000, 800));
    init(rich_config());
  }
  // The callback is dropped before the window closes, so nothing captured by one test is drawn in
  // the next.
  void TearDown() override {
    uih::set_draw(nullptr);
    uih::close();
  }
  // Runs before each test body, and again inside tests that need another configuration or a fresh
  // start for each case.
  static void init(const TrelvikLauncherCConfig& c) {
    launcher_model_init(&s_m, nullptr, &c, nullptr);
    s_theme = launcher_theme_for_system("psx");
  }
  // fn draws into a borderless window at the origin, in a child `width` points wide.
  static void draw(std::function<void()> fn, float width = 640) {
    // Both values are captured by copy because the callback outlives this call: it keeps running
    // on later frames until another one replaces it.
    uih::set_draw([fn, width] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::BeginChild("host", ImVec2(width, 0));
      fn();
      ImGui::EndChild();
      ImGui::End();
    });
    // These frames run before returning, so the caller can look up items and text straight away.
    uih::frames(3);
  }
  static void draw_panel(const char* name, float width = 640) {
    // The panel is looked up on each frame and the result is used without a null check, so the
    // name must belong to an existing panel. The capture holds just the pointer, which suits the
    // string literals passed here.
    draw([name] { launcher_panel_find(name)->draw(&s_m, &s_theme); }, width);
  }
  // Hovers the item long enough for a delayed tooltip.
  static void hover(const uih::Item& it) {
    uih::move_to(it.cx(), it.cy());
    uih::frames(60);
  }
};

struct StepCase {
  const char* name;
  // Puts the starting value into the settings, after the setup shared by the cases.
  std::function<void(LauncherSettings&)> prep;
  const char* before;  // the button's caption (or the value shown) before the click
  const char* press;   // what is clicked: the caption itself, or "+" / "-"
  const char* after;
  // Checks the model itself, since a correct caption alone would not prove that the value was
  // stored.
  std::function<bool(const LauncherSettings&)> stored;
};

// Several cases start from a value the button does not offer. An interval of 2 is shown as 15 and
// a click stores 30; a depth of 75 is shown as 50 and steps to 100; a rate of 32040 keeps its
// caption and steps to 32000. Antialiasing 3 reads "On" and goes to 0. The volume cases press past
// either end and expect 100 and 0 to hold.
TEST_F(Settings, ButtonsStepTheModelAndTheirCaption) {
  const StepCase cases[] = {
      {"antialiasing 3", [](LauncherSettings& s) { s.antialiasing = 3; }, "On", "On", "Off",
       [](const LauncherSettings& s) { return s.antialiasing == 0; }},
      {"interval 2", [](LauncherSettings& s) { s.rewind_interval = 2; }, "15", "15", "30",
       [](const LauncherSettings& s) { return s.rewind_interval == 30; }},
      {"depth 75", [](LauncherSettings& s) { s.rewind_depth = 75; }, "50", "50", "100",
       [](const LauncherSettings& s) { return s.rewind_depth == 100; }},
      {"rate 32040", [](LauncherSettings& s) { s.audio_rate = 32040; }, "32040 Hz", "32040 Hz", "32000 Hz",
       [](const LauncherSettings& s) { return s.audio_rate == 32000; }},
      {"volume 100 +", [](LauncherSettings& s) { s.volume = 100; }, "100%", "+", "100%",
       [](const LauncherSettings& s) { return s.volume == 100; }},
      {"volume 0 -", [](LauncherSettings& s) { s.volume = 0; }, "0%", "-", "0%",
       [](const LauncherSettings& s) { return s.volume == 0; }},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    init(rich_config());
    // Captions that would be the same as the one under test are moved away from it.
    s_m.settings.vsync = 3;
    s_m.settings.fullscreen = 1;
    // The rewind buttons are disabled while rewind is off, so the depth and interval cases could
    // not be clicked without this.
    s_m.settings.rewind_enabled = 1;
    c.prep(s_m.settings);
    // Display and audio rows are drawn together so that one loop serves both kinds of case. This
    // is also why captions must not collide between rows.
    draw([] {
      draw_display_controls(&s_m, &s_theme);
      draw_audio_controls(&s_m, &s_theme);
    });
    EXPECT_TRUE(uih::text_shown(c.before));
    // The click goes by caption, so the case's button has to be the one that this text finds.
    ASSERT_TRUE(uih::click(c.press));
    uih::frames(2);
    EXPECT_TRUE(c.stored(s_m.settings));
    EXPECT_TRUE(uih::text_shown(c.after));
  }
}

TEST_F(Settings, FullFormRowsOfThisProgramsOptions) {
  // The "Frame interpolation" row is hidden with renderer 0, so the full list needs renderer 1.
  s_m.settings.renderer_index = 1;
  draw([] { draw_display_controls(&s_m, &s_theme); });
  for (const char* label : {"Window size", "Renderer", "Supersampling", "Fullscreen", "Texture filtering",
                            "Antialiasing", "FMV filtering", "Perspective textures", "Screen model",
                            "Frame interpolation", "VSync", "Rewind", "Rewind buffer", "Rewind interval"})
    EXPECT_TRUE(uih::text_shown(label)) << label;
  // "Window scale" is the compact form's counterpart of "Window size", and the other rows must
  // stay away under this configuration.
  for (const char* label : {"Window scale", "Integer scaling", "Scaling filter", "Shader", "Skip FMVs", "HD textures"})
    EXPECT_FALSE(uih::text_shown(label)) << label;
}

TEST_F(Settings, FmvFilterReadsNearestWhileAntialiasingIsOff) {
  s_m.settings.antialiasing = 0;
  // The stored filter is 4, which reads "Bicubic" once antialiasing is on. While it is off the row
  // shows "Nearest" instead, leaving the stored choice to come back later.
  s_m.settings.fmv_filter = 4;
  s_m.settings.texture_filter = 1;  // "Bilinear": the only "Nearest" is the FMV row's
  draw([] { draw_display_controls(&s_m, &s_theme); });
  const uih::Item fmv = uih::find("Nearest");
  ASSERT_TRUE(fmv.found);
  EXPECT_TRUE(fmv.disabled);
  EXPECT_FALSE(uih::text_shown("Bicubic"));
  // The tooltip has to appear on a disabled button, since it explains why the button is disabled.
  hover(fmv);
  EXPECT_TRUE(uih::text_shown("Antialiasing is off, so video is presented with hard pixels."));
  // With antialiasing on, the stored filter is shown and steps.
  s_m.settings.antialiasing = 2;
  uih::frames(2);
  const uih::Item bicubic = uih::find("Bicubic");
  ASSERT_TRUE(bicubic.found);
  EXPECT_FALSE(bicubic.disabled);
}

TEST_F(Settings, RewindRowsFollowTheSwitchAndInterpolationTheRenderer) {
  s_m.settings.rewind_enabled = 0;
  // These two values double as the captions by which the buttons are found below, so they must
  // differ from the other captions on the page.
  s_m.settings.rewind_depth = 100;
  s_m.settings.rewind_interval = 8;
  s_m.settings.renderer_index = 0;
  draw([] { draw_display_controls(&s_m, &s_theme); });
  EXPECT_TRUE(uih::find("100").disabled);
  EXPECT_TRUE(uih::find("8").disabled);
  // The interpolation control is absent with renderer 0, not merely disabled as the rewind buttons
  // are.
  EXPECT_FALSE(uih::find("##fi").found);
  EXPECT_FALSE(uih::text_shown("Frame interpolation"));
  // Clicking the switch, rather than setting the field, also proves that the switch writes to the
  // model.
  ASSERT_TRUE(uih::click("##rewind_enabled"));
  uih::frames(2);
  EXPECT_EQ(s_m.settings.rewind_enabled, 1);
  EXPECT_FALSE(uih::find("100").disabled);
  EXPECT_FALSE(uih::find("8").disabled);
  // The interval tooltip lists every value the button offers.
  hover(uih::find("8"));
  EXPECT_TRUE(uih::text_shown("(1 / 4 / 8 / 12 / 15 / 30)"));
  s_m.settings.renderer_index = 1;
  uih::frames(2);
  EXPECT_TRUE(uih::find("##fi").found);
}

TEST_F(Settings, CompactFormPutsItsControlsInOneColumn) {
  TrelvikLauncherCConfig c;
  // With no option offered, the display controls take their compact form: "Window scale" appears
  // in place of "Window size".
  std::memset(&c, 0, sizeof c);
  c.system_id = "psx";
  init(c);
  draw([] { draw_display_controls(&s_m, &s_theme); });
  const uih::TextRun scale = uih::find_text("Window scale", uih::Match::Exact);
  const uih::TextRun full = uih::find_text("Fullscreen", uih::Match::Exact);
  const uih::TextRun filter = uih::find_text("Linear filtering", uih::Match::Exact);
  ASSERT_TRUE(scale.found && full.found && filter.found);
  EXPECT_FALSE(uih::text_shown("Window size"));
  // Glyph extents: the letters' side bearings differ by a point or so.
  EXPECT_NEAR(scale.x0, full.x0, 2.0f);
  EXPECT_NEAR(scale.x0, filter.x0, 2.0f);
  // The caption is taken from the model, so the test does not depend on the default scale.
  const uih::Item scale_btn = uih::find(launcher_model_scale_label(&s_m));
  const uih::Item full_btn = uih::find("Off");
  const uih::Item filter_box = uih::find("##filter");
  ASSERT_TRUE(scale_btn.found && full_btn.found && filter_box.found);
  // Item rectangles come from the layout and not from glyph shapes, so the left edges can be
  // compared exactly, unlike the labels above.
  EXPECT_FLOAT_EQ(scale_btn.x0, full_btn.x0);
  EXPECT_FLOAT_EQ(scale_btn.x0, filter_box.x0);
  // The control column must start to the right of the end of "Linear filtering", or the two would
  // overlap.
  EXPECT_GT(scale_btn.x0, filter.x1);
}

TEST_F(Settings, ShaderPresetsComeFromTheProgramsFolder) {
  // This is the real folder beside the program, not a temporary one. It is removed first so that
  // the list starts empty, and again at the end.
  const fs::path root = asset("assets/shaders");
  std::error_code ec;
  fs::remove_all(root, ec);
  // Started from another folder: the presets and "Folder" stay beside the program.
  WorkDir wd;
  refresh_shader_presets();
  EXPECT_TRUE(g_shader_presets.empty());

  // The shared configuration does not offer shaders, so the flag is set on the model directly.
  s_m.shaders_offered = 1;
  draw([] { draw_shader_row(&s_m, &s_theme, 0.0f); });
  // Recording starts before the click so that the request to open the folder ends up in the list
  // read below.
  uih::record_open_in_shell();
  uih::frames(1);
  ASSERT_TRUE(uih::click("Folder"));
  uih::frames(2);
  // The folder was deleted above, so its presence shows that the button creates it before opening
  // it. The next check makes sure that none was made in the working folder.
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_FALSE(fs::exists(wd.path / "assets"));
  const std::vector<std::string> opened = uih::opened_in_shell();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(fs::path(opened[0]), root);

  // Two of the five files should be listed. The leading underscore, the dot folder and the .txt
  // extension each rule one out, while the upper-case .GLSL still counts.
  for (const char* f : {"fx/soft-glow_v2.glslp", "A.GLSL", "_private.glsl", ".hidden/a.glsl", "x.txt"})
    touch(root / f);
  refresh_shader_presets();
  ASSERT_EQ(g_shader_presets.size(), 2u);
  EXPECT_EQ(g_shader_presets[0].name, "A");
  EXPECT_EQ(g_shader_presets[0].path, (root / "A.GLSL").generic_string());
  // The name comes from the path below the shader folder: the extension goes, the slash, hyphen
  // and underscore become spaces, and the words get capitals. So "fx/soft-glow_v2.glslp" gives "Fx
  // Soft Glow V2", which sorts after "A".
  EXPECT_EQ(g_shader_presets[1].name, "Fx Soft Glow V2");
  EXPECT_EQ(g_shader_presets[1].path, (root / "fx/soft-glow_v2.glslp").generic_string());

  // A preset's path previews its name; an unknown path previews "Custom".
  std::snprintf(s_m.settings.shader_path, sizeof s_m.settings.shader_path, "%s",
                g_shader_presets[1].path.c_str());
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("Fx Soft Glow V2"));
  std::snprintf(s_m.settings.shader_path, sizeof s_m.settings.shader_path, "/elsewhere/crt.glsl");
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("Custom"));
  // Opens the list. In it "Custom" is a disabled entry that describes the unknown path, while the
  // presets and "None" can be chosen.
  ASSERT_TRUE(uih::click("##shader_preset"));
  uih::frames(2);
  const uih::Item custom = uih::find("Custom");
  ASSERT_TRUE(custom.found);
  EXPECT_TRUE(custom.disabled);
  EXPECT_TRUE(uih::find("A").found);
  ASSERT_TRUE(uih::click("None"));
  uih::frames(2);
  // Choosing "None" is stored as an empty path.
  EXPECT_STREQ(s_m.settings.shader_path, "");
  EXPECT_TRUE(uih::text_shown("None"));
  fs::remove_all(root, ec);
}

TEST_F(Settings, HotkeyTableColumnsFollowTheWidth) {
  struct {
    float width;
    int columns;
  } const widths[] = {{200, 1}, {900, 3}};
  // The four labels are the first four cells of the table. At 200 points they stack in one column;
  // at 900 the first three share a row and the fourth starts again under the first.
  for (const auto& w : widths) {
    SCOPED_TRACE(w.width);
    draw_panel("hotkeys", w.width);
    const uih::TextRun a = uih::find_text("Fullscreen", uih::Match::Exact);
    const uih::TextRun b = uih::find_text("Fast-forward", uih::Match::Exact);
    const uih::TextRun c = uih::find_text("Volume up", uih::Match::Exact);
    const uih::TextRun d = uih::find_text("Volume down", uih::Match::Exact);
    ASSERT_TRUE(a.found && b.found && c.found && d.found);
    if (w.columns == 1) {
      EXPECT_NEAR(a.x0, b.x0, 2.0f);
      EXPECT_NEAR(a.x0, c.x0, 2.0f);
      EXPECT_LT(a.y0, b.y0);
    } else {
      EXPECT_LT(a.x0, b.x0);
      EXPECT_LT(b.x0, c.x0);
      EXPECT_NEAR(a.y0, c.y0, 2.0f);
      EXPECT_NEAR(a.x0, d.x0, 2.0f);  // the fourth starts the second row
    }
  }
  // The panel from the last pass is still being drawn, so these checks see the wide table.
  for (const char* name : {"Fullscreen", "Fast-forward", "Volume up", "Volume down", "FPS readout", "Rewind",
                           "Save states menu"})
    EXPECT_TRUE(uih::text_shown(name)) << name;
  EXPECT_FALSE(uih::text_shown("Solar level up"));
  EXPECT_FALSE(uih::text_shown("Reset"));
  // The callback reads the model on each frame, so setting the flag is enough to bring the solar
  // rows in.
  s_m.solar_offered = 1;
  uih::frames(2);

  for (const char* name : {"Solar level up", "Solar level down", "Resume live solar"})
    EXPECT_TRUE(uih::text_shown(name)) << name;
  // A press arms the capture, and the button says so.
  std::snprintf(s_m.hotkey_label[4], LAUNCHER_LABEL_SIZE, "Tab");
  uih::frames(2);
  ASSERT_TRUE(uih::click("Tab"));
  uih::frames(2);
  // The capture index must match slot 4, whose label was set to "Tab" above. While the capture is
  // active, the prompt takes the place of that label.
  EXPECT_TRUE(s_m.hotkey_capture_active);
  EXPECT_EQ(s_m.hotkey_capture_index, 4);
  EXPECT_TRUE(uih::text_shown("[ press... ]"));
  EXPECT_FALSE(uih::text_shown("Tab"));
}

TEST_F(Settings, SystemPanelWithoutABiosAndWithoutAGame) {
  // A lambda without captures converts to the plain function pointer that the model holds. The
  // stub has nothing to do, because the button is expected to be disabled and is not clicked.
  s_m.pgo_optimize = [](const char*, char*, int, char*, int, TrelvikLauncherCProgressFn, void*) { return 0; };
  s_m.has_game_file = 1;
  std::snprintf(s_m.game_path, sizeof s_m.game_path, "/discs/unreadable.cue");
  // A path is set but the size reads "--", and the panel still asks for a disc image, so a path
  // alone does not enable the button.
  std::snprintf(s_m.game_size_text, sizeof s_m.game_size_text, "--");
  // With no BIOS path, OpenBIOS is the current choice. Its name is therefore muted and the button
  // that would select it is disabled.
  s_m.settings.bios_path[0] = 0;
  draw_panel("system");
  const uih::TextRun name = uih::find_text("OpenBIOS", uih::Match::Exact);
  ASSERT_TRUE(name.found);
  // Converted with ImGui's own packing function, so the comparison with the drawn colour is exact.
  const ImVec4 muted(s_theme.colors[12][0], s_theme.colors[12][1], s_theme.colors[12][2], s_theme.colors[12][3]);
  EXPECT_EQ(name.color, ImGui::ColorConvertFloat4ToU32(muted));
  const uih::Item use = uih::find("Use OpenBIOS");
  ASSERT_TRUE(use.found);
  EXPECT_TRUE(use.disabled);
  hover(use);
  EXPECT_TRUE(uih::text_shown("OpenBIOS is already selected."));
  const uih::Item pgo = uih::find("Optimize FMV Playback");
  ASSERT_TRUE(pgo.found);
  EXPECT_TRUE(pgo.disabled);
  // Moves the pointer to a corner first, so that the earlier tooltip goes away and the next one
  // belongs to the second button.
  uih::move_to(5, 5);
  uih::frames(2);
  hover(pgo);
  EXPECT_TRUE(uih::text_shown("Select a disc image first."));
}

TEST_F(Settings, SolarFullSunOfZeroShowsNineHundred) {
  s_m.solar_offered = 1;
  s_m.settings.solar_source = 1;  // live sunlight
  // Zero stands for "not set", and the panel then shows 900 as the value in use.
  s_m.settings.solar_full_sun = 0;
  draw_panel("solar");
  EXPECT_TRUE(uih::find("##solarfullsun").found);
  EXPECT_TRUE(uih::find_text("900 W/m", uih::Match::Contains).found);
  // The postal code is saved by Enter alone.
  ASSERT_TRUE(uih::click("Edit"));
  uih::frames(2);
  ASSERT_TRUE(uih::click("##solarzip"));
  uih::type("10115");
  // Return both stores the typed code and ends the edit, so the input field must be gone
  // afterwards.
  uih::key(SDLK_RETURN);
  uih::frames(2);
  EXPECT_STREQ(s_m.settings.solar_zip, "10115");
  EXPECT_FALSE(uih::find("##solarzip").found);
}

TEST_F(Settings, MouseButtonsOutsideTheTablePreviewNone) {
  s_m.settings.mouse_button_action[0] = -1;
  // Valid actions run from 0 to button_count - 1. The value -1 and this one lie just outside on
  // either side, and the 0 below is the first valid one. That gives exactly two "None" texts and
  // one button label.
  s_m.settings.mouse_button_action[1] = s_m.profile->button_count;
  s_m.settings.mouse_button_action[2] = 0;
  draw([] { draw_mouse_settings(&s_m, &s_theme); });
  int nones = 0;
  for (const uih::TextRun& r : uih::texts())
    if (r.text == "None") ++nones;
  EXPECT_EQ(nones, 2);
  EXPECT_TRUE(uih::text_shown(s_m.profile->pad_buttons[0].label));
}

// The needle's colour at its top end, clear of the bar and the ticks: (x, row) in points.
void needle_at(const uih::Image& img, float x, float y, const float want[4]) {
  // Positions are in points but the picture is in pixels. At a scale of 2, for example, x = 10
  // reads pixel 20.
  const float k = uih::pixel_scale();
  const uint8_t* px = img.at(int(std::lround(x * k)), int(std::lround(y * k)));
  // Alpha is ignored, and the tolerance of 40 out of 255 leaves room for blended edges.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], want[c] * 255.0f, 40.0f) << "channel " << c;
}

TEST_F(Settings, MotionMeterWithTheKeyboardAndWithAGyroPad) {
  TrelvikLauncherCConfig c = rich_config();
  c.motion_offered = 1;
  init(c);
  s_m.settings.player_source[0] = LAUNCHER_SOURCE_KEYBOARD;
  draw([] {
    // Polling inside the callback refreshes the pad list on each frame, which is how a pad
    // attached later in the test comes to be seen.
    g_pad_count = launcher_input_poll(g_pads, LAUNCHER_INPUT_MAX_PADS, 1);
    draw_motion_settings(&s_m, &s_theme);
  });
  EXPECT_TRUE(uih::text_shown("No gyro controller detected"));
  EXPECT_TRUE(uih::text_shown("Output +0 / 1536   Sensor +0.00 rad/s"));
  uih::Item meter = uih::find("##gyro_meter");
  ASSERT_TRUE(meter.found);
  uih::Image img;
  ASSERT_TRUE(uih::shot(&img));
  // With no sensor the output is 0, so the needle stands in the middle of the meter, in theme
  // colour 14.
  needle_at(img, (meter.x0 + meter.x1) * 0.5f, meter.y0 + 5, s_theme.colors[14]);

  VirtualPad pad;
  // The gyroscope flag is set before the pad is attached, so the device has the sensor from the
  // start.
  pad.gyro = true;
  uih::attach_pad(pad, "Motion Pad", 0x0043);
  ASSERT_TRUE(uih::wait_until([] { return g_pad_count > 0; }, 10));
  // Found by its GUID: the stored id is another one.
  launcher_model_set_source(&s_m, 0, LAUNCHER_SOURCE_GAMEPAD, int32_t(g_pads[0].instance_id + 1000), "Motion Pad",
                            g_pads[0].guid);
  s_m.settings.gyro_sensitivity = 4.0f;
  uih::pad_gyro(pad, 0.0f, 0.0f, 10.0f);
  // A positive sensor reading gives a negative output, here at the full 1536 limit. The reading
  // arrives through polling, so the test waits for the text rather than counting frames.
  EXPECT_TRUE(uih::wait_until([] { return uih::text_shown("Output -1536 / 1536   Sensor +10.00 rad/s"); }, 20));
  EXPECT_TRUE(uih::text_shown("Motion Pad"));
  // The meter is looked up again because the lines around it have changed. At full negative output
  // the needle is at the left end, now in colour 13.
  meter = uih::find("##gyro_meter");
  ASSERT_TRUE(uih::shot(&img));
  needle_at(img, meter.x0 + 1, meter.y0 + 5, s_theme.colors[13]);
  uih::detach_pad(pad);
}

// The settings page in the screens' own loop: the input panel only with three or more player
// ports, no system panel without a BIOS choice, and a caught chord written into the hotkey.
TEST_F(Settings, SettingsPageInTheLoop) {
  WorkDir wd;  // the caught hotkey is written to the bindings file here
  for (int32_t players : {2, 3}) {
    SCOPED_TRACE(players);
    TrelvikLauncherCConfig c = rich_config();
    c.player_count = players;
    init(c);
    s_m.view = LAUNCHER_VIEW_SETTINGS;
    // "system" starts as true so that the check after the loop fails if the script never got to
    // look.
    bool multitap = false, system = true, captured = false;
    // The same platform object serves both passes, so a quit request or close event left from the
    // first would end the second loop at once.
    uih::platform()->quit_requested = 0;
    SDL_FlushEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    SDL_FlushEvent(SDL_EVENT_QUIT);
    uih::run_loop([] { return launcher_backend_run(uih::platform(), &s_m, &s_theme); },
                  [&] {
                    uih::frames(4);
                    multitap = uih::find("Multitap").found;
                    system = uih::text_shown("SYSTEM");
                    if (players != 3) return;
                    uih::TextRun fs_key;
                    // The display rows also have a "Fullscreen" label, so the window name picks
                    // out the one in the hotkey table.
                    for (const uih::TextRun& r : uih::texts())
                      if (r.text == "Fullscreen" && r.window.find("hotkeys") != std::string::npos) fs_key = r;
                    // An ASSERT inside a lambda leaves just the lambda. The loop still finishes,
                    // and "captured" stays false.
                    ASSERT_FALSE(fs_key.text.empty());
                    // The button beside the "Fullscreen" label.
                    for (const uih::Item& it : uih::items())
                      if (it.label.find("##hk") != std::string::npos && std::fabs(it.cy() - fs_key.cy()) < 12) {
                        uih::click_at(it.cx(), it.cy());
                        break;
                      }
                    uih::frames(2);
                    // The frames before this let the click arm the capture, so the chord is taken
                    // as the new hotkey.
                    uih::chord("ctrl+f");
                    uih::frames(2);
                    // Both parts matter: the capture must have ended, and slot 0 must carry the
                    // new label.
                    captured = !s_m.hotkey_capture_active && std::strcmp(s_m.hotkey_label[0], "Ctrl+F") == 0;
                  });
    EXPECT_EQ(multitap, players == 3);
    EXPECT_FALSE(system);
    if (players == 3) {
      EXPECT_TRUE(captured) << s_m.hotkey_label[0];
    }
  }
}

}  // namespace
