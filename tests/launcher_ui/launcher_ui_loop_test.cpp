// The launcher's frame loop in a real window: the smoke-frame limit, a result set before entry,
// the navigation switch, the controller picture's colour key, binding captures fed by SDL
// events and a virtual pad, and PLAY with its BIOS prompt, failing mod commit, blocker text and
// Backspace focus.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_ui.h"
#include "ui_harness.h"

// Runs launcher_backend_run on one shared model and theme while a script plays the user. SetUp
// rebuilds both in a fresh temporary folder, and run() pairs the loop with a script that presses
// keys, pad buttons or the mouse, waits for frames, and reads the model. Most checks follow the
// run, on values the script copied out, because the loop's end writes launcher_result. A test that
// runs the loop again must first set launcher_result back to LAUNCHER_RESULT_RUNNING, since the
// previous run left its own result there.
extern char g_mod_status_text[256];

namespace fs = std::filesystem;

namespace {

// File-scope rather than fixture members, so that captureless lambdas such as the wait_until
// conditions can read the model.
LauncherModel s_m;
LauncherTheme s_theme;
const char* const kAssistLabels[] = {"Rewind", "Fast forward"};

class Loop : public testing::Test {
 protected:
  // Order matters here: the working folder changes before the window and the model exist, so
  // relative paths they use land in the temporary folder.
  void SetUp() override {
    REQUIRE_DISPLAY("the launcher loop tests");
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/launcher_ui_loop_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    // Clears values inherited from the shell or left by an earlier test. Several tests set these
    // variables and leave them set, so this loop is what keeps tests apart.
    for (const char* v : {"LNG_SMOKE_FRAMES", "LNG_FORCE_SCALE", "LNG_NAV_ALWAYS", "LNG_SCRIPT"})
      unsetenv(v);
    ASSERT_TRUE(uih::open(1100, 880));
    TrelvikLauncherCConfig c;
    // Zeroing first makes each field that is not assigned below null or 0.
    std::memset(&c, 0, sizeof c);
    c.system_id = "psx";
    c.console_name = "PlayStation";
    c.game_title = "Loop Test";
    c.assist_offered = 1;
    c.assist_labels = kAssistLabels;
    c.assist_count = 2;
    launcher_model_init(&s_m, nullptr, &c, nullptr);
    ASSERT_STREQ(s_m.profile->system_id, "psx");
    s_theme = launcher_theme_for_system("psx");
    // A global that outlives the model, so launcher_model_init on s_m cannot be relied on to empty
    // it.
    g_mod_status_text[0] = '\0';
  }
  // The working folder is restored before the temporary one is deleted, and the error code keeps a
  // failed deletion from throwing.
  void TearDown() override {
    uih::close();
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Returns what launcher_backend_run returned. The script's end pushes window close requests, so
  // a run ends even when the script itself asks for nothing.
  static int32_t run(const std::function<void()>& script) {
    // One window serves several runs here; a run's close requests are its own.
    uih::platform()->quit_requested = 0;
    // Close events still queued from the previous script would end this run before its script had
    // done its work.
    SDL_FlushEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    SDL_FlushEvent(SDL_EVENT_QUIT);
    return uih::run_loop([] { return launcher_backend_run(uih::platform(), &s_m, &s_theme); },
                         script);
  }
  fs::path dir_, old_cwd_;
};

// The same eight-frame script is run for each value. Only a positive number may cut it short; 0, a
// negative number and an unset variable all leave the loop running until the script closes it.
TEST_F(Loop, SmokeFramesLimitTheRunOnlyWhenPositive) {
  const struct {
    const char* value;  // null: unset
    bool limited;
  } cases[] = {{"3", true}, {"0", false}, {"-1", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("LNG_SMOKE_FRAMES", c.value, 1);
    else
      unsetenv("LNG_SMOKE_FRAMES");
    // The previous case ended with LAUNCHER_RESULT_CLOSED, and a loop entered with a result
    // already set draws nothing.
    s_m.launcher_result = LAUNCHER_RESULT_RUNNING;
    // Starts at -1, so a script that never ran cannot pass for one that saw no frames.
    int after_first = -1;
    bool ended = false;
    const int32_t rc = run([&] {
      // Asks for 8 frames and gets back the number that really passed, which is smaller when the
      // loop ends first.
      after_first = uih::frames(8);
      ended = uih::loop_ended();
    });
    EXPECT_EQ(rc, LAUNCHER_RESULT_CLOSED);
    if (c.limited) {
      // The script starts after the first frame: two more make three.
      EXPECT_EQ(after_first, 2);
      EXPECT_TRUE(ended);
    } else {
      // All 8 frames passed and the loop was still alive, so the CLOSED result came from the
      // script's closing request and not from a limit.
      EXPECT_EQ(after_first, 8);
      EXPECT_FALSE(ended);
    }
  }
}

// Calls launcher_backend_run directly, without run(), because no frame is expected and so a script
// would have nothing to wait for.
TEST_F(Loop, AResultSetBeforeEntryReturnsWithoutAFrame) {
  for (int32_t preset : {LAUNCHER_RESULT_PLAY, LAUNCHER_RESULT_CLOSED, LAUNCHER_RESULT_RELAUNCH}) {
    SCOPED_TRACE(preset);
    const std::string shot = (dir_ / "frame.png").string();
    // A drawn frame would run the script's first command.
    setenv("LNG_SCRIPT", ("shot:" + shot).c_str(), 1);
    s_m.launcher_result = preset;
    uih::platform()->quit_requested = 0;
    SDL_FlushEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    EXPECT_EQ(launcher_backend_run(uih::platform(), &s_m, &s_theme), preset);
    // The absent picture is the proof that no frame was drawn; the return value alone would not
    // show it.
    EXPECT_FALSE(fs::exists(shot));
  }
}

TEST_F(Loop, NavigationCursorAlwaysShownOnlyForOne) {
  const struct {
    const char* value;
    bool always;
  } cases[] = {{"1", true}, {"true", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("LNG_NAV_ALWAYS", c.value, 1);
    s_m.launcher_result = LAUNCHER_RESULT_RUNNING;
    // Starts as the opposite of the expected value, so the check fails if the script never reads
    // the setting.
    bool always = !c.always;
    // ImGui state is read through on_main, because the script runs on another thread than the
    // loop.
    run([&] { uih::on_main([&] { always = ImGui::GetIO().ConfigNavCursorVisibleAlways; }); });
    EXPECT_EQ(always, c.always);
  }
}

// A 2 x 1 picture: the first pixel red at half alpha, the second green and opaque.
void write_tga(const fs::path& path, int depth) {
  // The 18-byte TGA header. Type 2 is uncompressed true colour, and width and height are
  // little-endian 16-bit values, so writing their low bytes is enough for 2 and 1.
  std::vector<uint8_t> b(18, 0);
  b[2] = 2;
  b[12] = 2;
  b[14] = 1;
  b[16] = uint8_t(depth);
  // 0x20 puts the first row at the top, and the low bits give the alpha bit count: 0x28 for depth
  // 32, 0x20 for depth 24.
  b[17] = uint8_t(0x20 | (depth == 32 ? 8 : 0));
  const uint8_t px[2][4] = {{0, 0, 255, 128}, {0, 255, 0, 255}};  // BGRA
  // Copies 3 or 4 bytes per pixel. At depth 24 the alpha byte is dropped, so the file is 18 + 6 =
  // 24 bytes long and the red pixel's 128 is not stored.
  for (const auto& p : px)
    for (int i = 0; i < depth / 8; ++i) b.push_back(p[i]);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  std::fclose(f);
}

// The same picture is loaded at two depths. Without alpha in the file, the red pixel must become
// fully transparent; with alpha, its stored 128 must survive.
TEST_F(Loop, ControllerPictureKeyedUnlessItHasAlpha) {
  // The pictures go into the folder beside the test executable, not the temporary one, so each
  // case deletes its own file afterwards.
  const fs::path img = fs::path(SDL_GetBasePath()) / "assets" / "img";
  fs::create_directories(img);
  const struct {
    const char* name;
    int depth;
    int first_alpha;
  } cases[] = {{"loop_test_pad24.tga", 24, 0}, {"loop_test_pad32.tga", 32, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_tga(img / c.name, c.depth);
    // A copy, so the shared PSX profile keeps its own pad_image. s_m points at this local only
    // within one pass of the loop and is pointed back before the copy goes out of scope.
    LauncherSystemProfile prof = kSystemProfilePsx;
    prof.pad_image = c.name;
    s_m.profile = &prof;
    s_m.launcher_result = LAUNCHER_RESULT_RUNNING;
    // Two RGBA pixels, four bytes each: index 3 is the first pixel's alpha, and 4 to 7 are the
    // second pixel.
    uint8_t rgba[8] = {};
    run([&] {
      // OpenGL calls need the thread that holds the context, and the texture has to be read while
      // the loop is still running.
      uih::on_main([&] {
        ASSERT_NE(g_pad.id, 0u);
        glBindTexture(GL_TEXTURE_2D, g_pad.id);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
      });
    });
    EXPECT_EQ(rgba[3], c.first_alpha);
    EXPECT_EQ(rgba[4 + 1], 255);  // the green pixel stays
    EXPECT_EQ(rgba[4 + 3], 255);
    fs::remove(img / c.name);
    s_m.profile = &kSystemProfilePsx;
  }
}

// ---- Captures ----

TEST_F(Loop, EscapeCancelsAKeyCaptureAndTheNextReachesImGui) {
  const std::string before = s_m.kb_label[0][6];
  // Both start at the value that would fail the test, so each must be overwritten by a real
  // reading.
  bool esc_down_in_capture = true, esc_down_after = false;
  run([&] {
    launcher_model_begin_capture_slot(&s_m, 6, 0);
    // This press belongs to the capture: it ends it, and ImGui must not see the key as down.
    // Otherwise the same Escape could also act on the interface.
    uih::key_down(SDLK_ESCAPE);
    uih::frames(2);
    uih::on_main([&] { esc_down_in_capture = ImGui::IsKeyDown(ImGuiKey_Escape); });
    EXPECT_FALSE(s_m.capture_active);
    // Escape has to come up before it is pressed again, so that the second press is a new one made
    // with no capture open.
    uih::key_up(SDLK_ESCAPE);
    uih::key_down(SDLK_ESCAPE);
    uih::frames(2);
    uih::on_main([&] { esc_down_after = ImGui::IsKeyDown(ImGuiKey_Escape); });
    uih::key_up(SDLK_ESCAPE);
  });
  EXPECT_FALSE(esc_down_in_capture);
  EXPECT_TRUE(esc_down_after);
  EXPECT_EQ(before, s_m.kb_label[0][6]);
}

TEST_F(Loop, HotkeyCaptureWaitsForAKeyBesideItsModifiers) {
  bool open_after_ctrl = false;
  run([&] {
    launcher_model_begin_hk_capture(&s_m, 0);
    uih::key_down(SDLK_LCTRL);
    uih::frames(2);
    // Recorded before Ctrl is released: a modifier alone must leave the capture waiting.
    open_after_ctrl = s_m.hotkey_capture_active;
    uih::key_up(SDLK_LCTRL);
    ASSERT_TRUE(uih::chord("ctrl+f"));
    uih::wait_until([] { return !s_m.hotkey_capture_active; }, 10);
  });
  EXPECT_TRUE(open_after_ctrl);
  EXPECT_FALSE(s_m.hotkey_capture_active);
  // Looks for each part of the label separately, so the test does not depend on how the two are
  // joined.
  EXPECT_NE(std::string(s_m.hotkey_label[0]).find("Ctrl"), std::string::npos) << s_m.hotkey_label[0];
  EXPECT_NE(std::string(s_m.hotkey_label[0]).find("F"), std::string::npos) << s_m.hotkey_label[0];
}

TEST_F(Loop, AssistCaptureFromAPad) {
  VirtualPad pad;
  // -7 marks a binding as untouched. It is written before each capture, so reading it back later
  // means nothing was bound.
  int32_t after_small_axis = -7, after_back = -7;
  bool open_after_back = false;
  run([&] {
    uih::attach_pad(pad);
    uih::frames(2);
    // An axis needs a full deflection.
    s_m.settings.assist_pad_binds[0] = -7;
    launcher_model_begin_assist_capture(&s_m, 0, 1);
    // One short of the threshold: 19999 must bind nothing, while -20000 below is enough.
    uih::pad_axis(pad, SDL_GAMEPAD_AXIS_LEFTX, 19999);
    uih::frames(2);
    after_small_axis = s_m.settings.assist_pad_binds[0];
    uih::pad_axis(pad, SDL_GAMEPAD_AXIS_LEFTX, -20000);
    uih::wait_until([] { return !s_m.capture_active; }, 10);
    // Centres the stick again so the deflection cannot feed the next capture.
    uih::pad_axis(pad, SDL_GAMEPAD_AXIS_LEFTX, 0);
    uih::frames(1);
    EXPECT_EQ(s_m.settings.assist_pad_binds[0], 100);  // 100 + 2 x axis 0, negative
    // Back alone is no binding; a button held with another makes a chord.
    s_m.settings.assist_pad_binds[1] = -7;
    launcher_model_begin_assist_capture(&s_m, 1, 1);
    uih::pad_press(pad, SDL_GAMEPAD_BUTTON_BACK);
    uih::frames(1);
    after_back = s_m.settings.assist_pad_binds[1];
    open_after_back = s_m.capture_active;
    // Back left this capture open, so it is cancelled before the South press below could be taken
    // by it.
    launcher_model_cancel_capture(&s_m);
    // South already held when the capture starts; East joins it.
    uih::pad_button(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
    // Gives the loop frames in which to see South held before the capture opens.
    uih::frames(2);
    launcher_model_begin_assist_capture(&s_m, 1, 1);
    uih::pad_button(pad, SDL_GAMEPAD_BUTTON_EAST, true);
    uih::wait_until([] { return !s_m.capture_active; }, 10);
    uih::pad_button(pad, SDL_GAMEPAD_BUTTON_EAST, false);
    uih::pad_button(pad, SDL_GAMEPAD_BUTTON_SOUTH, false);
    uih::frames(1);
    uih::detach_pad(pad);
  });
  EXPECT_EQ(after_small_axis, -7);
  EXPECT_EQ(after_back, -7);
  EXPECT_TRUE(open_after_back);
  // Chords are stored as 1000 plus a bit mask of the buttons. South is 0 and East is 1 in SDL, so
  // the mask is 1 + 2 = 3 and the value 1003.
  EXPECT_EQ(s_m.settings.assist_pad_binds[1],
            1000 + ((1 << SDL_GAMEPAD_BUTTON_SOUTH) | (1 << SDL_GAMEPAD_BUTTON_EAST)));
}

// Asks for Up and presses Left, which must be ignored with the capture still open. Then asks for
// Cross and pulls a trigger, which must be accepted.
TEST_F(Loop, PlayerPadCaptureTakesOnlyFittingInputs) {
  VirtualPad pad;
  std::string up_before, up_after_left, cross_before;
  bool open_after_left = false;
  run([&] {
    uih::attach_pad(pad);
    uih::frames(3);
    // Stops the script before g_pads[0] is read if the loop has not picked up the virtual pad.
    ASSERT_GT(g_pad_count, 0);
    launcher_model_set_source(&s_m, 0, LAUNCHER_SOURCE_GAMEPAD, int32_t(g_pads[0].instance_id),
                              g_pads[0].name, g_pads[0].guid);
    uih::frames(2);
    up_before = s_m.pad_label[0][0];
    launcher_model_begin_pad_capture(&s_m, 0);  // Up
    uih::pad_press(pad, SDL_GAMEPAD_BUTTON_DPAD_LEFT);
    uih::frames(1);
    up_after_left = s_m.pad_label[0][0];
    open_after_left = s_m.capture_active;
    // The refused press left the capture open, so it is closed by hand before the next one starts.
    launcher_model_cancel_capture(&s_m);
    cross_before = s_m.pad_label[0][6];
    launcher_model_begin_pad_capture(&s_m, 6);  // Cross
    uih::pad_axis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    uih::wait_until([] { return !s_m.capture_active; }, 10);
    uih::pad_axis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 0);
    uih::frames(1);
    uih::detach_pad(pad);
  });
  EXPECT_EQ(up_after_left, up_before);
  EXPECT_TRUE(open_after_left);
  EXPECT_FALSE(s_m.capture_active);
  // Only a change is checked, not the label's wording.
  EXPECT_NE(cross_before, s_m.pad_label[0][6]);
}

TEST_F(Loop, MouseButtonFourBindsAsMouse4) {
  run([&] {
    launcher_model_begin_capture_slot(&s_m, 6, 0);
    s_m.capture_mouse_ok = 1;
    // SDL numbers left, middle and right as 1 to 3, so 4 is the first side button.
    uih::mouse_button(300, 300, 4, true);
    uih::mouse_button(300, 300, 4, false);
    uih::wait_until([] { return !s_m.capture_active; }, 10);
  });
  EXPECT_FALSE(s_m.capture_active);
  EXPECT_STREQ(s_m.kb_label[0][6], "Mouse4");
}

TEST_F(Loop, ClosingDuringACaptureEndsTheRunAndBindsNothing) {
  const std::string before = s_m.kb_label[0][6];
  // The script's end pushes window close requests.
  const int32_t rc = run([&] { launcher_model_begin_capture_slot(&s_m, 6, 0); });
  EXPECT_EQ(rc, LAUNCHER_RESULT_CLOSED);
  EXPECT_EQ(before, s_m.kb_label[0][6]);
}

// ---- PLAY ----

int32_t s_commits = 0;
// A commit slot that refuses by returning 0. It counts its calls so a test can tell that PLAY
// reached it, and how often.
int32_t failing_commit(void*, const char*) {
  ++s_commits;
  return 0;
}

// Sets the model's fields directly instead of choosing a file through the interface. Only the cue
// sheet is written; the game.bin it names is not created.
void ready_game(const fs::path& dir) {
  const fs::path game = dir / "game.cue";
  FILE* f = std::fopen(game.c_str(), "wb");
  std::fputs("FILE \"game.bin\" BINARY\n", f);
  std::fclose(f);
  s_m.has_game_file = 1;
  std::snprintf(s_m.game_path, sizeof s_m.game_path, "%s", game.c_str());
  std::snprintf(s_m.game_size_text, sizeof s_m.game_size_text, "1 KB");
  s_m.disc_verdict.status = TRELVIK_DISC_ACCEPTED;
}

TEST_F(Loop, PlayWithABlockingBiosOpensThePrompt) {
  ready_game(dir_);
  s_m.bios_choice_offered = 1;
  s_m.bios_ok = 0;
  std::snprintf(s_m.settings.bios_path, sizeof s_m.settings.bios_path, "/bios/retail.bin");
  // Checks the setup first: if the BIOS did not block PLAY, the click below would test something
  // else.
  ASSERT_TRUE(launcher_model_bios_blocks_play(&s_m));
  run([&] {
    EXPECT_TRUE(uih::click("##play"));
    uih::wait_until([] { return s_m.bios_play_prompt_open != 0; }, 5);
  });
  EXPECT_TRUE(s_m.bios_play_prompt_open);
}

const char* missing_dependency(void*) {
  return "demo.title requires enabled package demo.font";
}

// The reason is shown where PLAY was pressed, in the window's status line, and in the mods view.
TEST_F(Loop, AFailingModCommitKeepsTheLauncherOpenAndSaysWhyBesidePlay) {
  ready_game(dir_);
  // A provider without an error slot gets the general message; one with it has its own text shown.
  const struct {
    const char* (*error)(void*);
    const char* reason;
  } cases[] = {
      {nullptr, "The mod operation failed."},
      {missing_dependency, "demo.title requires enabled package demo.font"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TrelvikLauncherCModProvider prov;
    std::memset(&prov, 0, sizeof prov);
    prov.commit = failing_commit;
    prov.error = c.error;
    // Points at a table local to this pass, so the pointer is cleared at the end of the loop body.
    s_m.mod_provider = &prov;
    s_m.launcher_result = LAUNCHER_RESULT_RUNNING;
    // The previous case finished in the mods view, where the dashboard's PLAY is not the thing
    // under test.
    launcher_model_set_view(&s_m, LAUNCHER_VIEW_DASHBOARD);
    s_commits = 0;
    // Both texts are emptied so that a message left by the previous case cannot satisfy this one.
    g_mod_status_text[0] = g_frame_status_text[0] = '\0';
    const std::string line = std::string("Cannot start with the selected mods: ") + c.reason;
    bool running = false, beside_play = false;
    std::string shown;
    run([&] {
      EXPECT_FALSE(uih::find("##play").disabled);
      EXPECT_TRUE(uih::click("##play"));
      uih::wait_until([] { return s_commits > 0; }, 5);
      // The footer wraps the line beside PLAY: its runs read as one line.
      const auto footer_text = [] {
        std::string all = uih::frame_text();
        for (char& ch : all)
          if (ch == '\n') ch = ' ';
        return all;
      };
      beside_play = uih::wait_until([&] { return footer_text().find(line) != std::string::npos; }, 5);
      shown = uih::frame_text();
      // Must be read inside the script, since the closing request that follows it changes
      // launcher_result.
      running = !uih::loop_ended() && s_m.launcher_result == LAUNCHER_RESULT_RUNNING;
      EXPECT_EQ(s_m.view, LAUNCHER_VIEW_DASHBOARD) << "the view stays where PLAY was pressed";
      // The mods view has it in its own status line too.
      EXPECT_TRUE(uih::click("Mods"));
      uih::frames(2);
      EXPECT_TRUE(uih::find_text(c.reason, uih::Match::Exact).found) << uih::frame_text();
    });
    EXPECT_TRUE(beside_play) << line << "\n" << shown;
    // One click makes one attempt; the refused commit is not retried on later frames.
    EXPECT_EQ(s_commits, 1);
    EXPECT_TRUE(running);
    EXPECT_STREQ(g_mod_status_text, c.reason);
    s_m.mod_provider = nullptr;
  }
  g_mod_status_text[0] = g_frame_status_text[0] = '\0';
}

// Both the BIOS and the game are missing, and the BIOS must be named first. Once no BIOS choice is
// offered, the same function names the game file instead.
TEST_F(Loop, PlayWithoutBiosOrGameNamesTheBios) {
  s_m.bios_choice_offered = 1;
  s_m.bios_ok = 0;
  s_m.has_game_file = 0;
  bool disabled = false, tip = false;
  run([&] {
    const uih::Item play = uih::find("##play");
    disabled = play.disabled;
    uih::move_to(play.cx(), play.cy());
    // Hovers the disabled button and waits much longer than the other tests do, because the
    // tooltip need not appear at once.
    tip = uih::wait_until(
        [] {
          return uih::find_text("Select a valid BIOS first (or Use OpenBIOS when this build allows it).",
                                uih::Match::Exact)
              .found;
        },
        90);
  });
  EXPECT_TRUE(disabled);
  EXPECT_TRUE(tip);
  char text[160];
  EXPECT_STREQ(play_blocker_text(&s_m, text, sizeof text),
               "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
  s_m.bios_choice_offered = 0;
  // The noun comes from the model, with ROM when it is null or empty, which gives "Select a valid
  // ROM first".
  const char* noun = s_m.game_file_noun && s_m.game_file_noun[0] ? s_m.game_file_noun : "ROM";
  EXPECT_EQ(std::string(play_blocker_text(&s_m, text, sizeof text)),
            std::string("Select a valid ") + noun + " first");
}

TEST_F(Loop, BackspaceFocusesPlay) {
  ready_game(dir_);
  // Unticking the box asks nothing, so no confirmation takes the focus from it.
  s_m.settings.skip_launcher = 1;
  uih::Item before, after;
  run([&] {
    // PLAY is the default focus; the check box takes it first.
    EXPECT_TRUE(uih::click("Skip launcher on boot"));
    uih::frames(2);
    before = uih::nav_item();
    uih::key(SDLK_BACKSPACE);
    uih::frames(2);
    after = uih::nav_item();
  });
  // The check box is compared by its text and PLAY by its ##play label, whose ## part ImGui does
  // not draw.
  EXPECT_EQ(before.text, "Skip launcher on boot");
  EXPECT_EQ(after.label, "##play");
  // CLOSED rather than PLAY shows that Backspace only moved the focus and did not press the
  // button.
  EXPECT_EQ(s_m.launcher_result, LAUNCHER_RESULT_CLOSED);
}

}  // namespace
