// The harness on plain ImGui widgets in a real window on the virtual display: items found by
// label with their state, clicks, ticks, typing, keys and chords, the wheel, a virtual pad
// reaching ImGui's gamepad navigation, screenshots, and a frame loop of the test's own run in
// lockstep with a script.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "launcher/launcher_platform.h"
#include "ui_harness.h"

namespace {

// What the widgets hold, and what they saw.
struct Panel {
  int presses = 0;
  bool enabled = false;
  int level = 0;
  char name[64] = "";
  int mode = 0;
  int escapes = 0;
  int ctrl_f = 0;
  float scroll_y = 0.0f;
  bool red_button = false;
  bool stick_down = false;
  bool ctrl_held = false;
  int list_end = 0;
  int opened = 0;
};
Panel s_panel;

const char* const kModes[] = {"First", "Second", "Third"};

void draw_panel() {
  Panel& p = s_panel;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  if (p.red_button) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1, 0, 0, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1, 0, 0, 1));
  }
  if (ImGui::Button("Press", ImVec2(160, 48))) ++p.presses;
  if (p.red_button) ImGui::PopStyleColor(2);
  ImGui::Checkbox("Enabled", &p.enabled);
  ImGui::SliderInt("Level", &p.level, 0, 10);
  ImGui::InputText("Name", p.name, sizeof p.name);
  ImGui::Combo("Mode", &p.mode, kModes, 3);
  ImGui::BeginDisabled();
  ImGui::Button("Locked##row7");
  ImGui::EndDisabled();
  if (ImGui::TreeNodeEx("Details", ImGuiTreeNodeFlags_DefaultOpen)) {
    ImGui::Text("Status: %s", p.enabled ? "on" : "off");
    ImGui::TreePop();
  }
  if (ImGui::TreeNode("Closed")) {
    ImGui::Text("hidden text");
    ImGui::TreePop();
  }
  ImGui::TextLinkOpenURL("Project page", "file:///nowhere/README.md");
  ImGui::GetWindowDrawList()->AddText(ImVec2(300, 20), IM_COL32(255, 200, 0, 255), "Zoë and co");
  ImGui::BeginChild("List", ImVec2(200, 80), ImGuiChildFlags_Borders);
  for (int i = 0; i < 40; ++i) ImGui::Text("line %d", i);
  if (ImGui::Button("End of list")) ++p.list_end;
  ImGui::Selectable("Folder row", false, ImGuiSelectableFlags_AllowDoubleClick);
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) ++p.opened;
  p.scroll_y = ImGui::GetScrollY();
  ImGui::EndChild();
  if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) ++p.escapes;
  if (ImGui::IsKeyChordPressed(ImGuiMod_Ctrl | ImGuiKey_F)) ++p.ctrl_f;
  p.stick_down = ImGui::IsKeyDown(ImGuiKey_GamepadLStickDown);
  p.ctrl_held = ImGui::GetIO().KeyCtrl;
  ImGui::End();
}

class Harness : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY("the launcher screens' harness tests");
    s_panel = Panel{};
    ASSERT_TRUE(uih::open(640, 480));
    uih::set_draw(draw_panel);
    uih::set_clear_color(0.0f, 0.0f, 1.0f);
    ASSERT_EQ(uih::frames(2), 2);
  }
  void TearDown() override { uih::close(); }
};

TEST_F(Harness, ItemsOfTheLastFrame) {
  const struct {
    const char* label;
    uih::Match match;
    const char* text;  // null: not found
    bool disabled, checkable, inputable, openable, open;
  } cases[] = {
      {"Press", uih::Match::Exact, "Press", false, false, false, false, false},
      {"Enabled", uih::Match::Exact, "Enabled", false, true, false, false, false},
      {"Level", uih::Match::Exact, "Level", false, false, true, false, false},
      {"Name", uih::Match::Exact, "Name", false, false, true, false, false},
      {"Mode", uih::Match::Exact, "Mode", false, false, false, false, false},
      {"Locked", uih::Match::Exact, "Locked", true, false, false, false, false},
      {"Locked##row7", uih::Match::Exact, "Locked", true, false, false, false, false},
      {"##row7", uih::Match::Contains, "Locked", true, false, false, false, false},
      {"Detai", uih::Match::Contains, "Details", false, false, false, true, true},
      {"Detai", uih::Match::Exact, nullptr, false, false, false, false, false},
      {"Missing", uih::Match::Contains, nullptr, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const uih::Item it = uih::find(c.label, c.match);
    ASSERT_EQ(it.found, c.text != nullptr);
    if (!c.text) continue;
    EXPECT_EQ(it.text, c.text);
    EXPECT_EQ(it.window, "Panel");
    EXPECT_TRUE(it.visible);
    EXPECT_EQ(it.disabled, c.disabled);
    EXPECT_EQ(it.checkable, c.checkable);
    EXPECT_EQ(it.inputable, c.inputable);
    EXPECT_EQ(it.openable, c.openable);
    EXPECT_EQ(it.open, c.open);
    EXPECT_NE(it.id, 0u);
  }
  // The button's rectangle is where it was laid out: the window's padding from the corner, its
  // own size.
  const uih::Item press = uih::find("Press");
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  EXPECT_FLOAT_EQ(press.x0, pad.x);
  EXPECT_FLOAT_EQ(press.y0, pad.y);
  EXPECT_FLOAT_EQ(press.x1 - press.x0, 160.0f);
  EXPECT_FLOAT_EQ(press.y1 - press.y0, 48.0f);
  // Only a window of that name.
  EXPECT_FALSE(uih::find("Press", uih::Match::Exact, "Other").found);
  EXPECT_TRUE(uih::find("Press", uih::Match::Exact, "Pan").found);
  // Clipped lines of the list still are items of the frame, marked not visible.
  EXPECT_GT(uih::frame_count(), 1);
}

TEST_F(Harness, TextOfTheLastFrame) {
  // Labels, plain text with its spaces, and a caption drawn straight into the draw list, each a
  // run of its own colour where it was drawn.
  const struct {
    const char* text;
    bool shown;
  } cases[] = {
      {"Press", true},       {"Enabled", true},   {"Status: off", true}, {"line 0", true},
      {"Closed", true},      {"Zoë and co", true}, {"First", true},       {"Second", false},
      {"hidden text", false}, {"line 39", false},
  };
  // Separate calls on one line stay separate runs: the slider's value and its label.
  EXPECT_TRUE(uih::find_text("Level", uih::Match::Exact).found);
  EXPECT_TRUE(uih::find_text("0", uih::Match::Exact).found);
  for (const auto& c : cases) EXPECT_EQ(uih::text_shown(c.text), c.shown) << c.text << "\n" << uih::frame_text();
  const uih::TextRun caption = uih::find_text("Zoë and co", uih::Match::Exact);
  ASSERT_TRUE(caption.found);
  EXPECT_EQ(caption.window, "Panel");
  EXPECT_EQ(caption.r(), 255);
  EXPECT_EQ(caption.g(), 200);
  EXPECT_EQ(caption.b(), 0);
  EXPECT_NEAR(caption.x0, 300.0f, 2.0f);
  EXPECT_NEAR(caption.y0, 20.0f, 4.0f);
  EXPECT_FALSE(uih::find_text("Zoë and", uih::Match::Exact).found);
  // The button's label lies inside the button.
  const uih::TextRun press = uih::find_text("Press", uih::Match::Exact);
  const uih::Item button = uih::find("Press");
  EXPECT_GT(press.x0, button.x0);
  EXPECT_LT(press.x1, button.x1);
  // Text follows the frame; switched off, nothing is read.
  ASSERT_TRUE(uih::click("Enabled"));
  EXPECT_TRUE(uih::text_shown("Status: on"));
  EXPECT_FALSE(uih::text_shown("Status: off"));
  uih::capture_text(false);
  uih::frames(1);
  EXPECT_EQ(uih::frame_text(), "");
  EXPECT_TRUE(uih::texts().empty());
  uih::capture_text(true);
  uih::frames(1);
  EXPECT_TRUE(uih::text_shown("Status: on"));
}

TEST_F(Harness, ImGuisClockGoesByFrames) {
  // A key held for a second of frames repeats as ImGui's own timing says, however long the
  // frames really took.
  ASSERT_TRUE(uih::click("Name"));
  uih::type("abcdefghijklmnopqrstuvwxyz");
  uih::key_down(SDLK_BACKSPACE);
  uih::frames(60);
  uih::key_up(SDLK_BACKSPACE);
  uih::frames(1);
  const ImGuiIO& io = ImGui::GetIO();
  // The press at once, then repeats from the delay on, one per repeat interval.
  const int repeats = int((1.0f - io.KeyRepeatDelay) / io.KeyRepeatRate) + 1;
  const size_t expect = size_t(26 - 1 - repeats);
  EXPECT_EQ(std::strlen(s_panel.name), expect) << s_panel.name;
  EXPECT_FLOAT_EQ(io.DeltaTime, 1.0f / 60.0f);
}

TEST_F(Harness, LinksAreRecordedNotOpened) {
  uih::record_open_in_shell();
  uih::frames(1);
  ASSERT_TRUE(uih::click("Project page"));
  const std::vector<std::string> opened = uih::opened_in_shell();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "file:///nowhere/README.md");
}

TEST_F(Harness, ResizingTheWindow) {
  uih::resize(500, 360);
  EXPECT_EQ(uih::platform()->width, 500);
  EXPECT_EQ(uih::platform()->height, 360);
  const uih::Item panel = uih::find("Panel");
  EXPECT_EQ(panel.x1 - panel.x0, 500.0f);
  EXPECT_EQ(panel.y1 - panel.y0, 360.0f);
  uih::Image img;
  ASSERT_TRUE(uih::shot(&img));
  EXPECT_EQ(img.width, uih::platform()->pixel_width);
  EXPECT_EQ(img.height, uih::platform()->pixel_height);
}

TEST_F(Harness, ClickingTheButtonMovesItsCounter) {
  EXPECT_TRUE(uih::click("Press"));
  EXPECT_EQ(s_panel.presses, 1);
  EXPECT_TRUE(uih::click("Press"));
  EXPECT_EQ(s_panel.presses, 2);
  // A click on nothing, or on a disabled button, changes nothing.
  EXPECT_FALSE(uih::click("No such button"));
  EXPECT_TRUE(uih::click("Locked"));
  EXPECT_EQ(s_panel.presses, 2);
}

TEST_F(Harness, TickingTheCheckbox) {
  EXPECT_FALSE(uih::find("Enabled").checked);
  ASSERT_TRUE(uih::click("Enabled"));
  EXPECT_TRUE(s_panel.enabled);
  EXPECT_TRUE(uih::find("Enabled").checked);
  ASSERT_TRUE(uih::click("Enabled"));
  EXPECT_FALSE(s_panel.enabled);
  EXPECT_FALSE(uih::find("Enabled").checked);
}

TEST_F(Harness, TypingKeysAndChords) {
  ASSERT_TRUE(uih::click("Name"));
  EXPECT_EQ(uih::active_item().text, "Name");
  uih::type("Zoë 1");
  EXPECT_STREQ(s_panel.name, "Zoë 1");
  uih::key(SDLK_BACKSPACE);
  EXPECT_STREQ(s_panel.name, "Zoë ");
  // Ctrl+A selects the whole text; what is typed next replaces it.
  EXPECT_TRUE(uih::chord("ctrl+a"));
  uih::type("ok");
  EXPECT_STREQ(s_panel.name, "ok");
  // Keys reach ImGui's own key state, with their modifiers.
  uih::key(SDLK_ESCAPE);
  EXPECT_EQ(s_panel.escapes, 1);
  EXPECT_TRUE(uih::chord("Ctrl+F"));
  EXPECT_EQ(s_panel.ctrl_f, 1);
  uih::key(SDLK_F);
  EXPECT_EQ(s_panel.ctrl_f, 1);
  EXPECT_TRUE(uih::chord("escape"));
  EXPECT_EQ(s_panel.escapes, 2);
  // A modifier held alone: ImGui and SDL both see it until it is released; a key pressed
  // meanwhile carries it.
  uih::key_down(SDLK_LCTRL);
  uih::frames(1);
  EXPECT_TRUE(s_panel.ctrl_held);
  EXPECT_EQ(SDL_GetModState(), SDL_KMOD_LCTRL);
  uih::key(SDLK_F);
  EXPECT_EQ(s_panel.ctrl_f, 2);
  EXPECT_TRUE(s_panel.ctrl_held);
  uih::key_up(SDLK_LCTRL);
  uih::frames(1);
  EXPECT_FALSE(s_panel.ctrl_held);
  EXPECT_FALSE(uih::chord("hyper+f"));
  EXPECT_FALSE(uih::chord("ctrl+NoSuchKey"));
  EXPECT_EQ(SDL_GetModState(), SDL_KMOD_NONE);
}

TEST_F(Harness, ComboSliderAndWheel) {
  ASSERT_TRUE(uih::click("Mode"));
  ASSERT_TRUE(uih::find("Second").found);
  EXPECT_FALSE(uih::click("Second", uih::Match::Exact, SDL_BUTTON_LEFT, "Panel"));
  ASSERT_TRUE(uih::click("Second", uih::Match::Exact, SDL_BUTTON_LEFT, "##Combo"));
  EXPECT_EQ(s_panel.mode, 1);
  EXPECT_TRUE(uih::wait_until([] { return !uih::find("Second").found; }, 3));
  // A click at the right end of the slider's frame sets its highest value; the label beside it
  // is part of the item, not of the frame.
  const uih::Item level = uih::find("Level");
  EXPECT_GT(level.x1, level.hx1);
  EXPECT_EQ(level.x0, level.hx0);
  uih::click_at(level.hx1 - 2.0f, level.cy());
  EXPECT_EQ(s_panel.level, 10);
  // The wheel over the list scrolls it.
  const uih::Item list = uih::find("List", uih::Match::Contains);
  ASSERT_TRUE(list.found);
  uih::move_to(list.cx(), list.cy());
  uih::frames(1);
  EXPECT_EQ(s_panel.scroll_y, 0.0f);
  uih::scroll(-3.0f);
  EXPECT_TRUE(uih::wait_until([] { return s_panel.scroll_y > 0.0f; }, 10));
  // A button below the list's fold is an item of the frame, not shown until wheeled to.
  EXPECT_FALSE(uih::find("End of list").visible);
  EXPECT_FALSE(uih::click("End of list"));
  ASSERT_TRUE(uih::scroll_to("End of list"));
  EXPECT_TRUE(uih::click("End of list"));
  EXPECT_EQ(s_panel.list_end, 1);
  EXPECT_FALSE(uih::scroll_to("No such row"));
  // Two clicks a few frames apart are a double click; one is not.
  ASSERT_TRUE(uih::scroll_to("Folder row"));
  ASSERT_TRUE(uih::click("Folder row"));
  uih::frames(30);
  EXPECT_EQ(s_panel.opened, 0);
  ASSERT_TRUE(uih::double_click("Folder row"));
  EXPECT_EQ(s_panel.opened, 1);
}

TEST_F(Harness, VirtualPadDrivesGamepadNavigation) {
  VirtualPad pad;
  uih::attach_pad(pad, "Harness Pad", 0x0042);
  ASSERT_NE(pad.id, 0u);
  EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad);
  // The navigation cursor starts on the window's first item: the pad's D-pad moves it down to
  // the check box, the south button ticks that; up and south press the button.
  uih::pad_press(pad, SDL_GAMEPAD_BUTTON_DPAD_DOWN);
  ASSERT_TRUE(uih::wait_until([] { return uih::nav_item().found; }, 10));
  EXPECT_EQ(uih::nav_item().text, "Enabled");
  uih::pad_press(pad, SDL_GAMEPAD_BUTTON_SOUTH);
  EXPECT_TRUE(uih::wait_until([] { return s_panel.enabled; }, 10));
  EXPECT_EQ(s_panel.presses, 0);
  uih::pad_press(pad, SDL_GAMEPAD_BUTTON_DPAD_UP);
  EXPECT_EQ(uih::nav_item().text, "Press");
  uih::pad_press(pad, SDL_GAMEPAD_BUTTON_SOUTH);
  EXPECT_TRUE(uih::wait_until([] { return s_panel.presses == 1; }, 10));
  // An axis reaches ImGui's gamepad keys.
  uih::pad_axis(pad, SDL_GAMEPAD_AXIS_LEFTY, 32767);
  EXPECT_TRUE(uih::wait_until([] { return s_panel.stick_down; }, 5));
  uih::pad_axis(pad, SDL_GAMEPAD_AXIS_LEFTY, 0);
  EXPECT_TRUE(uih::wait_until([] { return !s_panel.stick_down; }, 5));
  uih::detach_pad(pad);
  EXPECT_EQ(pad.id, 0u);
}

TEST_F(Harness, VirtualPadGyroscope) {
  VirtualPad pad;
  pad.gyro = true;
  uih::attach_pad(pad, "Motion Pad", 0x0043);
  ASSERT_NE(pad.id, 0u);
  SDL_Gamepad* gp = SDL_OpenGamepad(pad.id);
  ASSERT_NE(gp, nullptr) << SDL_GetError();
  EXPECT_TRUE(SDL_GamepadHasSensor(gp, SDL_SENSOR_GYRO));
  ASSERT_TRUE(SDL_SetGamepadSensorEnabled(gp, SDL_SENSOR_GYRO, true));
  uih::pad_gyro(pad, 0.5f, -1.0f, 2.0f);
  float v[3] = {0, 0, 0};
  EXPECT_TRUE(uih::wait_until(
      [&] {
        SDL_GetGamepadSensorData(gp, SDL_SENSOR_GYRO, v, 3);
        return v[2] == 2.0f;
      },
      5));
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_EQ(v[1], -1.0f);
  SDL_CloseGamepad(gp);
  uih::detach_pad(pad);
}

TEST_F(Harness, ScreenshotShowsTheButtonsColour) {
  s_panel.red_button = true;
  // Keep the pointer off the button so it is drawn in its plain colour.
  uih::move_to(600, 470);
  uih::frames(2);
  uih::Image img;
  ASSERT_TRUE(uih::shot(&img));
  const LauncherPlatform* p = uih::platform();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(img.width, p->pixel_width);
  EXPECT_EQ(img.height, p->pixel_height);
  const uih::Item press = uih::find("Press");
  // Corners of the button, clear of its label: red.
  const float scale = uih::pixel_scale();
  for (const auto& pt : {ImVec2(press.x0 + 4, press.y0 + 4), ImVec2(press.x1 - 5, press.y1 - 5)}) {
    const uint8_t* px = img.at(int(pt.x * scale), int(pt.y * scale));
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 0);
  }
  float avg[3];
  ASSERT_TRUE(uih::average_color(img, press, 2.0f, avg));
  EXPECT_GT(avg[0], 200.0f);
  EXPECT_LT(avg[2], 60.0f);

  // Saved and read back: the same picture; against a missing reference every pixel differs and
  // the picture is left beside the test.
  char dir_tmpl[] = "/tmp/launcher_ui_harness_XXXXXX";
  ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
  const std::string dir = dir_tmpl;
  ASSERT_TRUE(uih::save_png(img, dir + "/shot.png"));
  uih::Image back;
  ASSERT_TRUE(uih::load_png(dir + "/shot.png", &back));
  EXPECT_EQ(uih::differing_pixels(img, back), 0u);
  EXPECT_EQ(uih::reference_difference(img, dir + "/shot.png", dir + "/copy.png"), 0u);
  EXPECT_NE(access((dir + "/copy.png").c_str(), F_OK), 0);
  EXPECT_EQ(uih::reference_difference(img, dir + "/missing.png", dir + "/copy.png"),
            uint64_t(img.width) * uint64_t(img.height));
  EXPECT_EQ(access((dir + "/copy.png").c_str(), F_OK), 0);
  // One pixel changed: one differs, none within a tolerance that covers the change.
  back.rgba[0] ^= 0x04;
  EXPECT_EQ(uih::differing_pixels(img, back), 1u);
  EXPECT_EQ(uih::differing_pixels(img, back, 4), 0u);
  uih::Image small;
  small.width = 1, small.height = 1, small.rgba.assign(4, 0);
  EXPECT_EQ(uih::differing_pixels(img, small), uint64_t(img.width) * uint64_t(img.height));
}

// A frame loop of its own, written as the launcher screens' loop is: its own context and back
// ends, events polled each frame, a close request ending it.
struct OwnLoop {
  int presses = 0;
  int frames = 0;
  int stop_after = -1;  // frames; -1: run until closed
};
OwnLoop s_loop;

int32_t run_own_loop(LauncherPlatform* p) {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL3_InitForOpenGL(p->window, p->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  bool closed = false;
  while (!closed && s_loop.frames != s_loop.stop_after) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      ImGui_ImplSDL3_ProcessEvent(&e);
      if (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) closed = true;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::Begin("Loop", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 1, 0, 1));
    if (ImGui::Button("PLAY", ImVec2(120, 40))) ++s_loop.presses;
    ImGui::PopStyleColor();
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, p->pixel_width, p->pixel_height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    launcher_platform_present(p);
    ++s_loop.frames;
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  return closed ? 2 : 7;
}

TEST_F(Harness, ScriptDrivesAForeignLoop) {
  s_loop = OwnLoop{};
  LauncherPlatform* p = uih::platform();
  bool found = false, shot_ok = false;
  uint8_t green = 0;
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::thread::id script_thread, main_thread;
  const int32_t rc = uih::run_loop([p] { return run_own_loop(p); },
                                   [&] {
                                     script_thread = std::this_thread::get_id();
                                     uih::on_main([&] { main_thread = std::this_thread::get_id(); });
                                     found = uih::find("PLAY").found;
                                     EXPECT_TRUE(uih::click("PLAY"));
                                     EXPECT_TRUE(uih::click("PLAY"));
                                     const uih::Item play = uih::find("PLAY");
                                     uih::move_to(2, 2);
                                     uih::frames(1);
                                     uih::Image img;
                                     shot_ok = uih::shot(&img);
                                     if (shot_ok) green = img.at(int(play.x0 + 3), int(play.y0 + 3))[1];
                                   });
  EXPECT_TRUE(found);
  EXPECT_NE(script_thread, loop_thread);
  EXPECT_EQ(main_thread, loop_thread);
  EXPECT_EQ(s_loop.presses, 2);
  EXPECT_TRUE(shot_ok);
  EXPECT_EQ(green, 255);
  // The script's end closed the window: the loop's close path.
  EXPECT_EQ(rc, 2);
  EXPECT_TRUE(uih::loop_ended());
  EXPECT_FALSE(uih::find("Press").found);
  // The harness's own window draws again afterwards.
  EXPECT_EQ(uih::frames(2), 2);
  EXPECT_TRUE(uih::find("Press").found);
}

TEST_F(Harness, ALoopThatEndsFirstReleasesTheScript) {
  s_loop = OwnLoop{};
  s_loop.stop_after = 4;
  int ran = -1;
  bool ended = false, on_main_ran = false;
  const int32_t rc = uih::run_loop([] { return run_own_loop(uih::platform()); },
                                   [&] {
                                     ran = uih::frames(100);
                                     ended = uih::loop_ended();
                                     uih::on_main([&] { on_main_ran = true; });
                                   });
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(s_loop.frames, 4);
  // The script began after the first frame: three more passed before the loop ended.
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(on_main_ran);
}

}  // namespace
