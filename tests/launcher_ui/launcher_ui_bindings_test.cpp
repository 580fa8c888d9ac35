// The controller-configuration view in a real launcher window: the PlayStation pad and keyboard
// tables with captures fed by a virtual pad, keys and mouse buttons through the launcher's own
// loop and read back from keybinds.ini and input.ini; the source row with its rename dialog
// and deadzone; the host shortcuts; which sections a configuration shows; the other families'
// grid; and the text of gamepad binding codes.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/psx_binds.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_ui.h"
#include "ui_harness.h"

namespace {

namespace fs = std::filesystem;

// Checks the bindings editor in two ways. `draw` shows the view alone and steps frames, which
// serves for layout, visibility and plain buttons; `run` starts the launcher's loop beside a
// script, which is needed where a key, mouse or pad press must answer a capture. Both use this one
// model and theme, which `init` sets up from a configuration. The fixture makes a temporary folder
// the current one, so the relative ini paths lead to files of the test's own. Results are read
// from the drawn items, the model and those files; the last test needs no window.
LauncherModel s_m;
LauncherTheme s_theme;
const char* const kShortcuts[] = {"Rewind", "Save states"};
// Identifies the pad in the model and also names its entries in input.ini: the section "mapping."
// plus this text, and a key under [gamepads].
const char* const kGuid = "03000000de2800000112000001000000";

// The 24 names as the pad table lists them, column by column.
const char* const kColumns[3][8] = {
    {"Up", "Down", "Left", "Right", "L-Stick Up", "L-Stick Down", "L-Stick Left", "L-Stick Right"},
    {"Cross", "Circle", "Square", "Triangle", "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"},
    {"L1", "L2", "R1", "R2", "Start", "Select", "L3", "R3"},
};

// Two players, so that a test can also turn the view to player 2. The keybinds path is relative
// and resolves in the fixture's temporary folder, so the folder must be current before the
// bindings load.
TrelvikLauncherCConfig psx_config() {
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.system_id = "psx";
  c.console_name = "PlayStation";
  c.player_count = 2;
  c.keybinds_ini_path = "keybinds.ini";
  c.assist_offered = 1;
  c.assist_labels = kShortcuts;
  c.assist_count = 2;
  return c;
}

// Another family, with its own bindings file in the working folder; host shortcuts offered.
TrelvikLauncherCConfig snes_config() {
  TrelvikLauncherCConfig c = psx_config();
  c.system_id = "snes";
  c.console_name = "SUPER NINTENDO";
  c.keybinds_ini_path = nullptr;
  return c;
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string trim(std::string s) {
  const size_t a = s.find_first_not_of(" \t\r");
  const size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The value of `key` in [section] of an ini file; "<none>" when it is not there.
std::string ini_value(const char* path, const std::string& section, const std::string& key) {
  std::istringstream in(read_file(path));
  std::string line, current;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // For "[player1]" the bracket closes at index 8, so 7 characters from index 1 are taken:
      // "player1".
      current = line.substr(1, line.find(']') - 1);
      continue;
    }
    // Splits at the first "=", so a value may hold further ones. Section and key are compared with
    // exact case, and the first match wins.
    const size_t eq = line.find('=');
    if (current == section && eq != std::string::npos && trim(line.substr(0, eq)) == key)
      return trim(line.substr(eq + 1));
  }
  return "<none>";
}

std::string kb(const char* key) { return ini_value("keybinds.ini", "player1", key); }

// A mod provider whose features say whether they are enabled and carry the camera flag.
struct FakeFeature {
  int32_t enabled, camera;
};
// The provider callbacks ignore their context pointer and read this list, so a test changes the
// features by assigning it before it draws; the provider itself can stay the same.
std::vector<FakeFeature> s_features;
int32_t fake_feature_count(void*) { return int32_t(s_features.size()); }
// Answers 0 for an index outside the list or a null `out`, and 1 once filled. Only the name and
// the two flags are written; the other fields stay as the caller left them.
int32_t fake_feature_get(void*, int32_t i, TrelvikLauncherCModFeature* out) {
  if (i < 0 || size_t(i) >= s_features.size() || !out) return 0;
  std::snprintf(out->name, sizeof out->name, "Feature %d", int(i));
  out->enabled = s_features[size_t(i)].enabled;
  out->reserved_a = s_features[size_t(i)].camera;  // the camera-controls flag
  return 1;
}
TrelvikLauncherCModProvider fake_provider() {
  TrelvikLauncherCModProvider p;
  // Callbacks other than the two set below stay null.
  std::memset(&p, 0, sizeof p);
  p.feature_count = fake_feature_count;
  p.feature_get = fake_feature_get;
  return p;
}

// ImGui builds a child window's name from its parent's name, the child's own and an id, so only a
// substring can match. "cfg_binds" is not contained in "cfg_assist_binds", which keeps those two
// sections apart.
bool in_window(const std::string& window, const char* child) { return window.find(child) != std::string::npos; }

// Some item or text of the last frame was drawn inside the child named `child`.
bool section_shown(const char* child) {
  // Counts what was drawn, not whether the child exists: a child without any item or text is
  // reported as not shown.
  for (const uih::Item& it : uih::items())
    if (in_window(it.window, child)) return true;
  for (const uih::TextRun& t : uih::texts())
    if (in_window(t.window, child)) return true;
  return false;
}

// The first item whose submitted label holds `part` (the editor's buttons end in "##<name>").
uih::Item item_with(const std::string& part) {
  // Matches a part of the label, and the first item in the list wins: "##Up" would also match
  // "##Up_key" and "##Up_pad", so pass the full suffix where names begin alike. Without a match
  // the returned item is a default one, and callers test its `found`.
  for (const uih::Item& it : uih::items())
    if (it.label.find(part) != std::string::npos) return it;
  return uih::Item{};
}

// The text a binding button shows (its label before "##"); the drawn glyphs may be cut by the
// button's width.
std::string shown(const std::string& part) { return item_with("##" + part).text; }

// Columns of the last table drawn inside the child named `child`.
int table_columns(const char* child) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // Walks ImGui's internal table pool, where slots can be empty, hence the null test. Tables stay
  // there after the frame, so this is called once frames have run; 0 means no table's outer window
  // matched.
  for (int i = 0; i < g.Tables.GetMapSize(); ++i)
    if (ImGuiTable* t = g.Tables.TryGetMapData(i))
      if (t->OuterWindow && std::strstr(t->OuterWindow->Name, child)) return t->ColumnsCount;
  return 0;
}

// Gives each test its own folder, window and freshly initialised model. Tests that need another
// configuration call `init` again before `draw` or `run`. An ASSERT inside a helper returns from
// that helper only, not from the test that called it.
class Bindings : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY("the bindings editor tests");
    char tmpl[] = "/tmp/launcher_bindings_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    // Must come before `init`, which loads the bindings from a relative path; the former folder is
    // kept first so that TearDown can go back.
    fs::current_path(dir_);
    // Values left in the caller's environment could steer the launcher during a test; LNG_SCRIPT,
    // for one, scripts its loop.
    for (const char* v : {"LNG_SMOKE_FRAMES", "LNG_FORCE_SCALE", "LNG_NAV_ALWAYS", "LNG_SCRIPT"}) unsetenv(v);
    ASSERT_TRUE(uih::open(1100, 1000));
    init(psx_config());
  }
  void TearDown() override {
    uih::set_draw(nullptr);
    uih::close();
    if (dir_.empty()) return;  // skipped before it made its folder
    // Leaves the folder before deleting it. In a deleted directory the next SetUp's call to
    // fs::current_path() would throw.
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The argument is often a temporary, so it is copied into the static config_, whose address
  // stays valid for the model. Player index 0 is player 1; a test for player 2 changes it after
  // this call. The PlayStation theme is used for other families too, and dot_on compares against
  // it.
  static void init(const TrelvikLauncherCConfig& c) {
    config_ = c;
    launcher_model_init(&s_m, nullptr, &config_, nullptr);
    launcher_binds_load(&s_m, nullptr, config_.keybinds_ini_path);
    s_m.view = LAUNCHER_VIEW_CONTROLLER;
    s_m.config_player = 0;
    s_theme = launcher_theme_for_system("psx");
  }
  // The view alone in the harness's window, in a column `width` points wide.
  static void draw(float width = 1000) {
    // `width` is captured by value because the callback keeps running after `draw` has returned.
    uih::set_draw([width] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::BeginChild("host", ImVec2(width, 0));
      draw_controller_config_view(&s_m, &s_theme);
      ImGui::EndChild();
      ImGui::End();
    });
    uih::frames(3);
  }
  // The launcher's loop on the model, in the controller view.
  static int32_t run(const std::function<void()>& script) {
    // An earlier loop may have left its quit flag or a close event behind; either could end the
    // new loop before its script has done anything.
    uih::platform()->quit_requested = 0;
    SDL_FlushEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    SDL_FlushEvent(SDL_EVENT_QUIT);
    return uih::run_loop([] { return launcher_backend_run(uih::platform(), &s_m, &s_theme); }, script);
  }
  // The pad just attached becomes player 1's.
  static void take_pad() {
    // The frames give the attached pad time to appear in g_pads. Its GUID is passed along with the
    // name because the editor shows the pad table only for a source that has one.
    uih::frames(3);
    ASSERT_GT(g_pad_count, 0);
    launcher_model_set_source(&s_m, 0, LAUNCHER_SOURCE_GAMEPAD, int32_t(g_pads[0].instance_id), g_pads[0].name,
                              g_pads[0].guid);
    ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("GAMEPAD BINDINGS - PLAYER 1"); }, 20));
  }
  static bool click_binding(const char* name, uint8_t button = SDL_BUTTON_LEFT) {
    const uih::Item it = item_with(std::string("##") + name);
    if (!it.found) return false;
    // The search used only the suffix, as the visible front of the label changes with the binding.
    // The click uses the full label found, so it hits that very button.
    uih::click(it.label.c_str(), uih::Match::Exact, button);
    return true;
  }
  // Clicks the binding, sees it listen with the "Listening" line, and answers with a key.
  static void listen_then_key(const char* part, const char* listening, SDL_Keycode key) {
    ASSERT_TRUE(click_binding(part));
    uih::frames(2);
    EXPECT_EQ(shown(part), listening);
    EXPECT_TRUE(uih::text_shown("Listening... (Esc cancels)"));
    uih::key(key);
    // Waits for both flags because the clicked button may have started an ordinary capture or a
    // camera one.
    EXPECT_TRUE(uih::wait_until([] { return !s_m.capture_active && !s_m.camera_capture_active; }, 10));
    uih::frames(2);
  }
  // Wheels the launcher's view down (the editor is taller than the window).
  static void scroll_down(int steps) {
    // ImGui sends the wheel to the window under the pointer, so the pointer goes over the view
    // first. The negative amount scrolls down.
    uih::move_to(500, 500);
    uih::frames(1);
    uih::scroll(-float(steps));
    uih::frames(3);
  }
  static void hover(const uih::Item& it) {
    uih::move_to(it.cx(), it.cy());
    // Holds the pointer still long enough for a tooltip that waits before it appears.
    uih::frames(60);
  }
  // The alternate's dot: colour 10 at 6 points in from the button's top right corner.
  static bool dot_on(const uih::Item& it) {
    uih::Image img;
    if (!uih::shot(&img)) return false;
    // Item positions are in points and the screenshot is in pixels, so the sample point is scaled.
    // With a button's right edge at 200 and a scale of 2, x becomes (200 - 6) x 2 = 388.
    const float s = uih::pixel_scale();
    const uint8_t* px = img.at(int((it.x1 - 6.0f) * s), int((it.y0 + 6.0f) * s));
    const float* want = s_theme.colors[10];
    for (int ch = 0; ch < 3; ++ch)
      if (std::fabs(px[ch] / 255.0f - want[ch]) > 0.12f) return false;
    return true;
  }
  // Static so that the static helpers can use it and the address given to launcher_model_init
  // outlives each call.
  static TrelvikLauncherCConfig config_;
  fs::path dir_, old_cwd_;
};

TrelvikLauncherCConfig Bindings::config_;

TEST_F(Bindings, PadPlayerSeesThePadTableInColumns) {
  VirtualPad pad;
  run([&] {
    uih::attach_pad(pad);
    take_pad();
    EXPECT_TRUE(uih::text_shown("CONTROLLER - PLAYER 1"));
    float col_x[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      float last_y = -1;
      for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE(kColumns[c][r]);
        // Has to match exactly, since "Up" is also part of "L-Stick Up" and "R-Stick Up".
        const uih::TextRun t = uih::find_text(kColumns[c][r], uih::Match::Exact);
        ASSERT_TRUE(t.found);
        // The first row sets the column's left edge. The other seven must start within 1 point of
        // it and each lie lower than the one before; -1 lets the first row pass.
        if (r == 0) col_x[c] = t.x0;
        EXPECT_NEAR(t.x0, col_x[c], 1.0f);
        EXPECT_GT(t.y0, last_y);
        last_y = t.y0;
      }
    }
    EXPECT_LT(col_x[0], col_x[1]);
    EXPECT_LT(col_x[1], col_x[2]);
    EXPECT_FALSE(uih::text_shown("KEYBOARD BINDINGS - PLAYER 1"));
    EXPECT_FALSE(uih::find("Rename Gamepad").disabled);
    uih::detach_pad(pad);
  });
}

TEST_F(Bindings, PadSourceWithoutGuidGetsTheKeyboardTable) {
  struct Case {
    const char* guid;
    bool pad_table;
  } cases[] = {{nullptr, false}, {kGuid, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid ? c.guid : "no GUID");
    init(psx_config());
    // No pad is attached here, so the GUID alone separates the two cases. Without one the player
    // gets the keyboard table, and the rename and delete buttons stay in place but disabled.
    launcher_model_set_source(&s_m, 0, LAUNCHER_SOURCE_GAMEPAD, 0, "Some Pad", c.guid);
    draw();
    EXPECT_EQ(uih::text_shown("GAMEPAD BINDINGS - PLAYER 1"), c.pad_table);
    EXPECT_EQ(uih::text_shown("KEYBOARD BINDINGS - PLAYER 1"), !c.pad_table);
    ASSERT_TRUE(uih::find("Rename Gamepad").found);
    EXPECT_EQ(uih::find("Rename Gamepad").disabled, !c.pad_table);
    EXPECT_EQ(uih::find("Delete Gamepad").disabled, !c.pad_table);
  }
}

TEST_F(Bindings, PadCaptureWaitsForReleaseThenBinds) {
  VirtualPad pad;
  std::string guid;
  run([&] {
    uih::attach_pad(pad);
    take_pad();
    // Read from the settings while the pad is attached, because the section name in input.ini is
    // built from it after the loop has ended.
    guid = s_m.settings.pad_guid[0];
    // The stick button is already down when the capture begins. It must not be taken as the
    // answer; if it were, input.ini would not hold "rightshoulder" at the end.
    uih::pad_button(pad, SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
    uih::frames(2);
    ASSERT_TRUE(click_binding("Cross"));
    uih::frames(3);
    EXPECT_EQ(shown("Cross"), "[ release button... ]");
    EXPECT_TRUE(uih::text_shown("Release Button (Esc cancels)"));
    EXPECT_TRUE(s_m.capture_active);
    uih::pad_button(pad, SDL_GAMEPAD_BUTTON_LEFT_STICK, false);
    EXPECT_TRUE(uih::wait_until([] { return shown("Cross") == "[ press a button... ]"; }, 10));
    EXPECT_FALSE(uih::text_shown("Release Button (Esc cancels)"));
    EXPECT_TRUE(uih::text_shown("Map an input to Cross (Esc cancels)"));
    uih::pad_press(pad, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
    EXPECT_TRUE(uih::wait_until([] { return !s_m.capture_active; }, 10));
    uih::frames(2);
    uih::detach_pad(pad);
  });
  ASSERT_FALSE(guid.empty());
  EXPECT_EQ(ini_value("input.ini", "mapping." + guid, "cross"), "rightshoulder");
}

TEST_F(Bindings, KeyAndAlternateCapturesWriteKeybinds) {
  std::string primary, both;
  // Both start at the opposite of the expected value, so a script that stops early at an ASSERT
  // fails the checks after the loop.
  bool dot_before = true, dot_after = false;
  run([&] {
    uih::frames(2);
    ASSERT_TRUE(uih::text_shown("KEYBOARD BINDINGS - PLAYER 1"));
    dot_before = dot_on(item_with("##Cross"));
    ASSERT_TRUE(click_binding("Cross"));
    uih::frames(2);
    EXPECT_EQ(shown("Cross"), "[ press a key... ]");
    EXPECT_TRUE(uih::text_shown("Map Cross to a key (Esc cancels)"));
    uih::key(SDLK_X);
    EXPECT_TRUE(uih::wait_until([] { return !s_m.capture_active; }, 10));
    // Read between the two captures to show that the key is in the file before the alternate is
    // set. Afterwards the same entry holds both, primary first: "X, Mouse4".
    primary = kb("cross");
    // A right click starts the capture of the alternate, where the left click above started the
    // primary one.
    ASSERT_TRUE(click_binding("Cross", SDL_BUTTON_RIGHT));
    uih::frames(2);
    EXPECT_EQ(shown("Cross"), "[ press an alt... ]");
    EXPECT_TRUE(uih::text_shown("Map Cross to an alternate key / mouse button (Esc cancels)"));
    uih::mouse_button(20, 20, 4, true);
    uih::mouse_button(20, 20, 4, false);
    EXPECT_TRUE(uih::wait_until([] { return !s_m.capture_active; }, 10));
    uih::frames(2);
    both = kb("cross");
    dot_after = dot_on(item_with("##Cross"));
  });
  EXPECT_EQ(primary, "X");
  EXPECT_EQ(both, "X, Mouse4");
  EXPECT_FALSE(dot_before);
  EXPECT_TRUE(dot_after);
}

TEST_F(Bindings, AlternateTooltipAndDot) {
  struct Case {
    const char* alt;
    bool dot;
    const char* tip;
  } cases[] = {
      {"(unbound)", false, "No alternate bound"},
      {"", false, "Right-click to set one (key or mouse button)"},
      {"Mouse4", true, "Alternate: Mouse4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alt);
    init(psx_config());
    // Writes the label straight into the model, so only the drawing is tested. The first index is
    // player 1, the second the button: 6 is Cross.
    std::snprintf(s_m.kb_alt_label[0][6], LAUNCHER_LABEL_SIZE, "%s", c.alt);
    draw();
    const uih::Item cross = item_with("##Cross");
    ASSERT_TRUE(cross.found);
    hover(cross);
    EXPECT_TRUE(uih::text_shown(c.tip));
    // Moves the pointer off the button so that neither the tooltip nor the hover colour affects
    // the pixel that is read.
    uih::move_to(1050, 990);
    uih::frames(2);
    EXPECT_EQ(dot_on(cross), c.dot);
  }
}

TEST_F(Bindings, MapAllWalksTheTableOrder) {
  bool first_line = false;
  std::string text;
  run([&] {
    uih::frames(2);
    ASSERT_TRUE(uih::click("Map All Bindings"));
    uih::frames(2);
    text = uih::frame_text();
    // The dash may be drawn by a font without it; the words around it must be there.
    const std::string line = uih::find_text("Map Up to a key (Esc cancels) ").text;
    first_line = line.rfind("Map Up to a key (Esc cancels) ", 0) == 0 && line.size() > 8 &&
                 line.compare(line.size() - 8, 8, " Map All") == 0;
    for (int k = 0; k < LAUNCHER_MAX_BUTTONS; ++k) {
      ASSERT_TRUE(s_m.capture_active);
      // Map All follows kPsxGamepadBindOrder, not the index order. Step 0 answers with A, step 1
      // with B and so on, so the letter stored for a button later tells at which step it was
      // asked.
      ASSERT_EQ(s_m.capture_index, kPsxGamepadBindOrder[k]);
      uih::key(SDL_Keycode(SDLK_A + k));
      // A step ends when the position moves on, except the last, where the capture itself ends.
      // The result is not used because the next round's ASSERTs would catch a step that did not
      // advance.
      uih::wait_until([k] { return !s_m.capture_active || s_m.map_all_pos != k; }, 10);
    }
    EXPECT_FALSE(s_m.capture_active);
    EXPECT_FALSE(s_m.map_all_active);
  });
  EXPECT_TRUE(first_line) << text;
  for (int k = 0; k < LAUNCHER_MAX_BUTTONS; ++k) {
    const char letter[2] = {char('A' + k), 0};
    // Two lookups: the step gives the button index, and the button index gives its key name in
    // keybinds.ini.
    EXPECT_EQ(kb(kPsxKbKeyName[kPsxGamepadBindOrder[k]]), letter) << "step " << k;
  }
}

TEST_F(Bindings, ResetRestoresDefaultsAndSaveShowsItsLine) {
  draw();
  const std::string cross_default = kb("cross");
  ASSERT_NE(cross_default, "<none>");
  // Players count from 1 in this call, unlike the model's arrays. Button 6 is Cross and slot 0 the
  // primary key. The check on the next line needs the change to be in the file at once.
  launcher_binds_set_button_slot(&s_m, 1, 6, 0, SDL_SCANCODE_Q);
  ASSERT_EQ(kb("cross"), "Q");
  ASSERT_TRUE(uih::click("Reset to Defaults"));
  uih::frames(2);
  EXPECT_EQ(kb("cross"), cross_default);

  EXPECT_FALSE(uih::text_shown("Input Profile Saved!"));
  ASSERT_TRUE(uih::click("Save Profile"));
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("Input Profile Saved!"));
  // A second save within the 2.5 seconds keeps the line for 2.5 seconds after it.
  uih::frames(100);
  ASSERT_TRUE(uih::click("Save Profile"));
  // At 60 frames a second, 2.5 seconds are 150 frames. By now over 220 have passed since the first
  // save, so the line can only come from the second, 120 frames ago. The next 40 make 160, and it
  // must be gone.
  uih::frames(120);
  EXPECT_TRUE(uih::text_shown("Input Profile Saved!"));
  uih::frames(40);
  EXPECT_FALSE(uih::text_shown("Input Profile Saved!"));
}

TEST_F(Bindings, PadProfileSavesAndDeletes) {
  launcher_model_set_source(&s_m, 0, LAUNCHER_SOURCE_GAMEPAD, 0, "Couch Pad", kGuid);
  s_m.settings.player_deadzone[0] = 35;
  draw();
  ASSERT_TRUE(uih::text_shown("GAMEPAD BINDINGS - PLAYER 1"));
  ASSERT_TRUE(uih::click("Save Profile"));
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("Input Profile Saved!"));
  const std::string section = std::string("mapping.") + kGuid;
  EXPECT_EQ(ini_value("input.ini", section, "deadzone"), "35");
  EXPECT_EQ(ini_value("input.ini", "gamepads", kGuid), "Couch Pad");

  ASSERT_TRUE(uih::click("Delete Gamepad"));
  uih::frames(3);
  // Deleting removes the saved mapping section and also returns the player to the keyboard, which
  // changes the table below without another call from the test.
  EXPECT_EQ(ini_value("input.ini", section, "deadzone"), "<none>");
  EXPECT_EQ(s_m.settings.player_source[0], LAUNCHER_SOURCE_KEYBOARD);
  EXPECT_TRUE(uih::text_shown("KEYBOARD BINDINGS - PLAYER 1"));
}

TEST_F(Bindings, RenameDialogNeedsANameAndWritesInputIni) {
  launcher_model_set_source(&s_m, 0, LAUNCHER_SOURCE_GAMEPAD, 0, "Old Name", kGuid);
  s_m.pad_name[0][0] = '\0';
  // Without a name the editor asks the pad profiles for one first.
  draw();
  // The model's name was blank before drawing, so a name here shows that the view filled it in.
  EXPECT_STRNE(s_m.pad_name[0], "");
  ASSERT_TRUE(uih::click("Rename Gamepad"));
  uih::frames(3);
  ASSERT_TRUE(uih::text_shown("Display name for this gamepad:"));
  ASSERT_TRUE(uih::click("##rename_pad"));
  uih::chord("ctrl+a");
  uih::key(SDLK_BACKSPACE);
  uih::frames(2);
  EXPECT_TRUE(uih::find("OK").disabled);
  uih::key(SDLK_RETURN);  // Enter with no name does nothing
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("Display name for this gamepad:"));
  // Enter ends editing in an ImGui text field, so the field is clicked again before typing.
  ASSERT_TRUE(uih::click("##rename_pad"));
  uih::type("Couch Pad");
  uih::frames(2);
  EXPECT_FALSE(uih::find("OK").disabled);
  uih::key(SDLK_RETURN);
  uih::frames(3);
  EXPECT_FALSE(uih::text_shown("Display name for this gamepad:"));
  EXPECT_EQ(ini_value("input.ini", "gamepads", kGuid), "Couch Pad");
  EXPECT_STREQ(s_m.pad_name[0], "Couch Pad");
}

TEST_F(Bindings, HostShortcutCaptureShowsListeningAndStoresTheKey) {
  std::string key_label;
  run([&] {
    uih::frames(2);
    // The shortcuts lie below the binding tables, outside the window at first, and a click needs
    // the button in view.
    scroll_down(4);
    ASSERT_TRUE(item_with("##akb1").visible);
    EXPECT_TRUE(uih::text_shown("HOST SHORTCUTS"));
    EXPECT_TRUE(uih::find_text("Rewind", uih::Match::Exact).found);
    EXPECT_TRUE(uih::find_text("Save states", uih::Match::Exact).found);
    // Row numbers in these labels count from 0, so "akb1" is "Save states", stored at index 1 of
    // the shortcut keys.
    listen_then_key("akb1", "[ key... ]", SDLK_F7);
    key_label = shown("akb1");
    EXPECT_FALSE(uih::text_shown("Listening... (Esc cancels)"));
  });
  EXPECT_EQ(s_m.settings.assist_kb_binds[1], int32_t(SDL_SCANCODE_F7));
  EXPECT_EQ(key_label, SDL_GetScancodeName(SDL_SCANCODE_F7));
}

TEST_F(Bindings, HostShortcutPadCaptureShowsTheCodeText) {
  VirtualPad pad;
  std::string pad_label;
  run([&] {
    uih::attach_pad(pad);
    uih::frames(3);
    scroll_down(4);
    ASSERT_TRUE(click_binding("apad0"));
    uih::frames(2);
    EXPECT_EQ(shown("apad0"), "[ button... ]");
    EXPECT_TRUE(uih::text_shown("Listening... (Esc cancels)"));
    // A full deflection answers the capture as a button would. The axis goes back to 0 only after
    // the capture has ended.
    uih::pad_axis(pad, SDL_GAMEPAD_AXIS_LEFTX, 32767);
    EXPECT_TRUE(uih::wait_until([] { return !s_m.capture_active; }, 10));
    uih::pad_axis(pad, SDL_GAMEPAD_AXIS_LEFTX, 0);
    uih::frames(2);
    pad_label = shown("apad0");
    uih::detach_pad(pad);
  });
  EXPECT_EQ(s_m.settings.assist_pad_binds[0], 101);  // axis 0, positive
  // The expected text comes from the same function the view should use; its actual wording is
  // checked in the PadLabel test.
  char want[48];
  settings_pad_label(101, want, sizeof want);
  EXPECT_EQ(pad_label, want);
}

TEST_F(Bindings, DeadzoneStepsWithinItsRange) {
  struct Case {
    int32_t start;
    const char* press;
    // A press moves the value by 5 and stops at the ends: 50 becomes 55 and 100 becomes 95, while
    // "+" at 100 and "-" at 0 change nothing.
    int32_t after;
  } cases[] = {{100, "+", 100}, {100, "-", 95}, {0, "-", 0}, {50, "+", 55}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + c.press);
    init(psx_config());
    s_m.settings.player_deadzone[0] = c.start;
    draw();
    ASSERT_TRUE(uih::click(c.press));
    uih::frames(2);
    EXPECT_EQ(s_m.settings.player_deadzone[0], c.after);
    EXPECT_TRUE(uih::text_shown((std::to_string(c.after) + "%").c_str()));
  }
}

TEST_F(Bindings, SectionsFollowTheConfiguration) {
  // Static because the configurations hold its address, and the static config_ keeps that address
  // after this test has returned.
  static TrelvikLauncherCModProvider provider = fake_provider();
  struct Case {
    const char* name;
    std::function<void(TrelvikLauncherCConfig&)> config;
    std::function<void()> model;
    std::set<std::string> shown;
  } cases[] = {
      {"plain psx", [](TrelvikLauncherCConfig&) {}, [] {}, {"cfg_src", "cfg_binds", "cfg_assist_binds"}},
      {"mouse, keyboard player", [](TrelvikLauncherCConfig& c) { c.mouse_offered = 1; },
       [] { launcher_model_set_source(&s_m, 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr); },
       {"cfg_src", "cfg_mouse", "cfg_binds", "cfg_assist_binds"}},
      {"mouse, pad player", [](TrelvikLauncherCConfig& c) { c.mouse_offered = 1; },
       [] { launcher_model_set_source(&s_m, 0, LAUNCHER_SOURCE_GAMEPAD, 0, "Pad", kGuid); },
       {"cfg_src", "cfg_binds", "cfg_assist_binds"}},
      {"motion, player 1", [](TrelvikLauncherCConfig& c) { c.motion_offered = 1; }, [] {},
       {"cfg_src", "cfg_motion", "cfg_binds", "cfg_assist_binds"}},
      {"motion, player 2", [](TrelvikLauncherCConfig& c) { c.motion_offered = 1; }, [] { s_m.config_player = 1; },
       {"cfg_src", "cfg_binds", "cfg_assist_binds"}},
      {"camera feature enabled",
       [](TrelvikLauncherCConfig& c) {
         c.mod_provider = &provider;
         // Both features are enabled and only the second carries the camera flag; one such feature
         // is enough.
         s_features = {{1, 0}, {1, 1}};
       },
       [] {}, {"cfg_src", "cfg_camera", "cfg_binds", "cfg_assist_binds"}},
      {"camera feature disabled",
       [](TrelvikLauncherCConfig& c) {
         c.mod_provider = &provider;
         // One feature has the flag but is disabled, the other is enabled without the flag. Both
         // conditions must hold for the same feature, so the section stays away.
         s_features = {{0, 1}, {1, 0}};
       },
       [] {}, {"cfg_src", "cfg_binds", "cfg_assist_binds"}},
      {"camera feature, player 2",
       [](TrelvikLauncherCConfig& c) {
         c.mod_provider = &provider;
         s_features = {{1, 1}};
       },
       [] { s_m.config_player = 1; }, {"cfg_src", "cfg_binds", "cfg_assist_binds"}},
      {"bindings hidden",
       [](TrelvikLauncherCConfig& c) {
         c.mod_provider = &provider;
         // The light gun is offered here to show that hiding the bindings hides its section too,
         // along with the host shortcuts, while the source and camera sections remain.
         c.zapper_offered = 1;
         s_features = {{1, 1}};
       },
       [] { s_m.bindings_hidden = 1; }, {"cfg_src", "cfg_camera"}},
      {"light gun", [](TrelvikLauncherCConfig& c) { c.zapper_offered = 1; }, [] {},
       {"cfg_src", "cfg_binds", "cfg_zapper", "cfg_assist_binds"}},
      {"transfer pak", [](TrelvikLauncherCConfig& c) { c.tpak_slot_count = 1; }, [] {},
       {"cfg_src", "cfg_tpak", "cfg_binds", "cfg_assist_binds"}},
      {"no host shortcuts", [](TrelvikLauncherCConfig& c) { c.assist_offered = 0; }, [] {}, {"cfg_src", "cfg_binds"}},
  };
  const char* const all[] = {"cfg_src",    "cfg_tpak",  "cfg_mouse",  "cfg_motion",
                             "cfg_camera", "cfg_binds", "cfg_zapper", "cfg_assist_binds"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrelvikLauncherCConfig cfg = psx_config();
    // Must run before `init`, which copies the configuration, whereas the model step must run
    // after it, because `init` sets player 1 again.
    c.config(cfg);
    init(cfg);
    c.model();
    draw();
    // Goes through all eight names in each case, so a section that appears unasked fails as surely
    // as one that is missing.
    for (const char* child : all) EXPECT_EQ(section_shown(child), c.shown.count(child) == 1) << child;
  }
  // The camera section lists its twelve actions under its heading.
  TrelvikLauncherCConfig cfg = psx_config();
  cfg.mod_provider = &provider;
  s_features = {{1, 1}};
  init(cfg);
  draw();
  EXPECT_TRUE(uih::find_text("Active while the enabled Voxel mod is running.").found);
  EXPECT_TRUE(uih::find_text("Toggle Voxel 3D", uih::Match::Exact).found);
  EXPECT_TRUE(uih::find_text("Right stick up", uih::Match::Exact).found);
}

TEST_F(Bindings, CameraKeyCaptureOnAFamilyWithCameraKeys) {
  static TrelvikLauncherCModProvider provider = fake_provider();
  s_features = {{1, 1}};
  TrelvikLauncherCConfig cfg = psx_config();
  cfg.system_id = "nes";
  cfg.console_name = "NINTENDO";
  cfg.keybinds_ini_path = nullptr;
  cfg.assist_offered = 0;
  cfg.mod_provider = &provider;
  init(cfg);
  std::string before, after;
  run([&] {
    uih::frames(2);
    ASSERT_TRUE(uih::find_text("Active while the enabled Voxel mod is running.").found);
    scroll_down(1);
    ASSERT_TRUE(item_with("##cam0").visible);
    before = shown("cam0");
    // A camera button raises its own capture flag, camera_capture_active, which is why the helper
    // waits on that one as well. The key must differ from the first binding, or the label would
    // not change.
    listen_then_key("cam0", "[ press a key... ]", SDLK_KP_9);
    after = shown("cam0");
  });
  EXPECT_NE(before, after);
  EXPECT_STREQ(s_m.camera_label[0], after.c_str());
}

TEST_F(Bindings, OtherFamilyGridHasTwoButtonsACellAndUpToFourColumns) {
  TrelvikLauncherCConfig cfg = snes_config();
  struct Case {
    float width;
    // The width sets the number of columns up to a limit of four: even 3000 points, far wider than
    // the window, give no more.
    int columns;
  } cases[] = {{300, 1}, {700, 2}, {3000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    init(cfg);
    // Index 4 is A, the fifth of the names listed below. The code is 1000 plus a bit mask: 3 has
    // bits 0 and 1 set.
    s_m.settings.pad_binds[0][4] = 1003;  // A: a chord of buttons 0 and 1
    draw(c.width);
    EXPECT_TRUE(uih::text_shown("INPUT BINDINGS - PLAYER 1"));
    const char* const names[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
    // Two buttons a cell, 6 points apart.
    const uih::Item up = item_with("##Up_key");
    const uih::Item up_pad = item_with("##Up_pad");
    ASSERT_TRUE(up.found);
    ASSERT_TRUE(up_pad.found);
    EXPECT_NEAR(up.y0, up_pad.y0, 0.5f);
    EXPECT_NEAR(up_pad.x0 - up.x1, 6.0f, 0.5f);
    EXPECT_EQ(table_columns("cfg_binds"), c.columns);
    // Row by row: the cell after the first row's last one is under Up.
    const uih::Item next = item_with(std::string("##") + names[c.columns] + "_key");
    ASSERT_TRUE(next.found);
    EXPECT_NEAR(next.x0, up.x0, 0.5f);
    EXPECT_GT(next.y0, up.y0 + 1.0f);
    // Host-table mode names the stored codes.
    char chord[48];
    settings_pad_label(1003, chord, sizeof chord);
    EXPECT_EQ(item_with("##A_pad").text, chord);
  }
}

TEST_F(Bindings, OtherFamilyHeadings) {
  struct Case {
    const char* console;
    int32_t assist;
    int32_t source;
    const char* heading;
  } cases[] = {
      {"SUPER NINTENDO", 0, LAUNCHER_SOURCE_KEYBOARD, "INPUT BINDINGS - PLAYER 1"},
      {"NINTENDO", 1, LAUNCHER_SOURCE_KEYBOARD, "INPUT BINDINGS - PLAYER 1"},
      {"NINTENDO", 0, LAUNCHER_SOURCE_KEYBOARD, "KEYBOARD BINDINGS - PLAYER 1"},
      {"NINTENDO 64", 0, LAUNCHER_SOURCE_GAMEPAD, "CONTROLLER BINDINGS"},
  };
  // The two "NINTENDO" rows differ only in the host shortcuts: offering them switches this console
  // to the two-button grid and its "INPUT BINDINGS" heading. "SUPER NINTENDO" has that grid
  // without them.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.console) + (c.assist ? " with host shortcuts" : ""));
    TrelvikLauncherCConfig cfg = snes_config();
    cfg.console_name = c.console;
    cfg.assist_offered = c.assist;
    init(cfg);
    launcher_model_set_source(&s_m, 0, c.source, 0, "Pad", c.source == LAUNCHER_SOURCE_GAMEPAD ? kGuid : nullptr);
    draw();
    EXPECT_TRUE(uih::text_shown(c.heading)) << uih::frame_text();
    // Two buttons a cell only with the "INPUT BINDINGS" heading.
    EXPECT_EQ(item_with("##Up_pad").found, std::strncmp(c.heading, "INPUT", 5) == 0);
  }
}

TEST_F(Bindings, OtherFamilyKeyCaptureWritesItsBinding) {
  TrelvikLauncherCConfig cfg = snes_config();
  cfg.assist_offered = 0;
  init(cfg);
  std::string before;
  run([&] {
    uih::frames(2);
    ASSERT_TRUE(uih::text_shown("INPUT BINDINGS - PLAYER 1"));
    // Kept as a string copy, since the capture overwrites the label in the model.
    before = s_m.kb_label[0][4];
    listen_then_key("A_key", "[ press a key... ]", SDLK_G);
  });
  EXPECT_NE(before, s_m.kb_label[0][4]);
  EXPECT_STREQ(s_m.kb_label[0][4], "G");
  // Read back from the family's file.
  std::memset(s_m.kb_label, 0, sizeof s_m.kb_label);
  launcher_binds_refresh(&s_m);
  EXPECT_STREQ(s_m.kb_label[0][4], "G");
}

}  // namespace

// ---- Gamepad code texts: no window needed ----

TEST(PadLabel, CodesAndButtonNames) {
  // The expected names are taken from SDL itself, so the cases check how they are combined and not
  // SDL's spelling.
  const std::string b0 = SDL_GetGamepadStringForButton(SDL_GamepadButton(0));
  const std::string b1 = SDL_GetGamepadStringForButton(SDL_GamepadButton(1));
  const std::string axis0 = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(0));
  struct Case {
    int32_t code;
    std::string text;
  } cases[] = {
      {1003, b0 + " + " + b1},
      {101, axis0 + "+"},
      {100, axis0 + "-"},
      {0, "(unbound)"},
      {-5, "(unbound)"},
      {1000, "(unbound)"},
      {1 + SDL_GAMEPAD_BUTTON_BACK, "select"},
  };
  // The codes fall into ranges: 0 and below are unbound, a single button is stored as its number
  // plus 1, 100 and 101 are the two directions of axis 0, and above 1000 the rest is a mask of
  // buttons. 1000 itself has an empty mask and so reads as unbound.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    char out[48];
    settings_pad_label(c.code, out, sizeof out);
    EXPECT_EQ(std::string(out), c.text);
  }
  // Cut to the buffer it is given.
  char small[4];
  settings_pad_label(101, small, sizeof small);
  EXPECT_EQ(std::string(small), axis0.substr(0, 3));
  // Every bit set: the names stay within 95 characters.
  char all[128];
  settings_pad_label(INT32_MAX, all, sizeof all);
  EXPECT_LE(std::strlen(all), 95u);
  EXPECT_EQ(std::string(all).rfind(b0 + " + " + b1, 0), 0u);

  struct Name {
    int32_t button;
    const char* text;
  } names[] = {
      {SDL_GAMEPAD_BUTTON_BACK, "select"},        {SDL_GAMEPAD_BUTTON_LEFT_STICK, "l3"},
      {SDL_GAMEPAD_BUTTON_RIGHT_STICK, "r3"},     {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, "l1"},
      {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, "r1"},  {99, "button"},
  };
  // The buttons listed have names of their own in place of SDL's, and 99, which is no SDL button,
  // falls back to "button". Start has no such name and keeps SDL's, as the last check shows.
  for (const Name& n : names) EXPECT_STREQ(settings_pad_button_label(n.button), n.text) << n.button;
  EXPECT_STREQ(settings_pad_button_label(SDL_GAMEPAD_BUTTON_START), SDL_GetGamepadStringForButton(SDL_GAMEPAD_BUTTON_START));
}
