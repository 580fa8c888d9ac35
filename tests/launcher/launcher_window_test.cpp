// The launcher's entry in a real window on the (virtual) X display: a small frame loop stands in
// for the launcher screens and draws one Dear ImGui button through the SDL3 and OpenGL3 back
// ends, and LNG_SCRIPT drives it. Checks the window's fitted size, screenshots, the script's
// commands and the entry's results; also the themes, the timing switch and the colour key.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display_required.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_backend.h"

namespace {

// What the stand-in loop saw during the last run.
struct LoopRecord {
  // Counted after drawing and before the script step, so the frame on which a script ends the run
  // is included.
  int frames = 0;
  int width = 0, height = 0;
  int pixel_width = 0, pixel_height = 0;
  // -1 lies outside the 0 to 7 that a script can choose, so a loop that never reached its end
  // stands out.
  int config_player = -1;
  float clear[3] = {0, 0, 0};
};
// Reset at the start of the loop and not by run_entry: if the entry fails before it reaches the
// loop, the values of an earlier run are still here.
LoopRecord s_seen;
// Set before a run: the model's result the loop sets on its first frame (0: none), and a
// prepared file the loop puts into the model.
int s_force_result = 0;
std::string s_prepared;

// The centre is at (40 + 200 / 2, 40 + 60 / 2) = (140, 70), where the click test aims.
constexpr float kButtonX = 40, kButtonY = 40, kButtonW = 200, kButtonH = 60;

}  // namespace

// The stand-in for the launcher screens.
int32_t launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  s_seen = LoopRecord{};
  s_seen.width = p->width;
  s_seen.height = p->height;
  s_seen.pixel_width = p->pixel_width;
  s_seen.pixel_height = p->pixel_height;
  // Colour 0 is also the clear colour below, which lets the screenshot test compare the background
  // with it.
  for (int i = 0; i < 3; ++i) s_seen.clear[i] = theme->colors[0][i];
  if (!s_prepared.empty())
    std::snprintf(m->prepared_rom_path, sizeof m->prepared_rom_path, "%s", s_prepared.c_str());
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // Without this ImGui would read and write imgui.ini in the working directory, and one run could
  // affect the next.
  ImGui::GetIO().IniFilename = nullptr;
  // Both back ends need the ImGui context created above, and the OpenGL one needs the window's GL
  // context to be current.
  ImGui_ImplSDL3_InitForOpenGL(p->window, p->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  launcher_debug_init();
  while (m->launcher_result == LAUNCHER_RESULT_RUNNING && !p->quit_requested) {
    SDL_Event e;
    // The queue is emptied before the new frame starts, so ImGui works with the input that has
    // arrived so far.
    while (SDL_PollEvent(&e)) {
      ImGui_ImplSDL3_ProcessEvent(&e);
      if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) p->quit_requested = 1;
    }
    // The back ends go first: the SDL one supplies the display size and the frame time that
    // ImGui::NewFrame needs.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // The ImGui window covers the whole SDL window from (0, 0), so the button's position inside it
    // equals its position in the SDL window, which is what a scripted click uses.
    ImGui::SetNextWindowSize(ImVec2(float(p->width), float(p->height)));
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove);
    ImGui::SetCursorPos(ImVec2(kButtonX, kButtonY));
    if (ImGui::Button("Play", ImVec2(kButtonW, kButtonH))) m->launcher_result = LAUNCHER_RESULT_PLAY;
    ImGui::Text("player %d", m->config_player);
    ImGui::End();
    ImGui::Render();
    // The viewport is in pixels while the ImGui layout is in window units. The two differ on a
    // high-density display.
    glViewport(0, 0, p->pixel_width, p->pixel_height);
    glClearColor(theme->colors[0][0], theme->colors[0][1], theme->colors[0][2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ++s_seen.frames;
    // A forced result takes effect after the first frame is drawn, so such a run still shows one
    // frame.
    if (s_seen.frames == 1 && s_force_result) m->launcher_result = s_force_result;
    // Runs between drawing and presenting, while the back buffer still holds the frame just drawn.
    // After the swap its contents are undefined.
    launcher_debug_step(p, m);
    launcher_platform_present(p);
  }
  // Taken down in the reverse order of the setup. Both back ends keep their data in the ImGui
  // context, so it goes last.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  s_seen.config_player = m->config_player;
  // A loop left through quit_requested still has result 0, which is handed back as closed.
  return m->launcher_result ? m->launcher_result : LAUNCHER_RESULT_CLOSED;
}

namespace {

std::string temp_dir() {
  // mkdtemp replaces the X's in this array and returns a pointer to it, so it has to be writable.
  // The result is copied into the string before the array goes out of scope.
  char tmpl[] = "/tmp/launcher_window_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

struct RunResult {
  // Stays -1 if the entry was not run at all.
  int rc = -1;
  std::string out;
  std::string err;
};

// One run of the entry under a script, with the psx configuration and an optional default path.
RunResult run_entry(const char* script, const char* default_path = nullptr, const char* bounds = nullptr) {
  setenv("LNG_SCRIPT", script, 1);
  if (bounds)
    setenv("LNG_FORCE_USABLE_BOUNDS", bounds, 1);
  else
    unsetenv("LNG_FORCE_USABLE_BOUNDS");
  TrelvikLauncherCConfig cfg;
  // Fields not set below are then null or 0, among them whatever would name an executable to
  // relaunch.
  std::memset(&cfg, 0, sizeof cfg);
  cfg.system_id = "psx";
  cfg.console_name = "PLAYSTATION";
  cfg.player_count = 2;
  LauncherSettings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.window_scale = 2;
  char out[1024];
  // Filled with x so that an entry that writes nothing is told apart from one that writes an empty
  // path. The last byte ends the string either way.
  std::memset(out, 'x', sizeof out);
  out[sizeof out - 1] = '\0';
  RunResult r;
  // The lambda returns false when SDL found no video device and true for every other outcome,
  // failures included, so that those reach the test's own checks.
  open_on_display([&] {
    testing::internal::CaptureStderr();
    r.rc = trelvik_launcher_run_window("Launcher test", &settings, &cfg, nullptr, default_path, out, sizeof out);
    r.err = testing::internal::GetCapturedStderr();
    return r.err.find("SDL_Init failed: No available video device") == std::string::npos;
  });
  r.out = out;
  // The script, the forced result and the prepared file last for one run. The forced bounds are
  // set or removed at the start of the next run instead.
  unsetenv("LNG_SCRIPT");
  s_force_result = 0;
  s_prepared.clear();
  return r;
}

TEST(LauncherWindow, WindowIsFittedToTheUsableArea) {
  REQUIRE_DISPLAY("the launcher window tests");
  // In the first three cases the height is 64 below the usable one. 1280x800 and 640x480 keep the
  // 5:4 shape of the full 1100x880 (736 * 5 / 4 = 920, 416 * 5 / 4 = 520), while 900x700 comes out
  // a little wider. An area as small as 64x64 gives the full size, just as a large one does.
  const struct {
    const char* bounds;
    int w, h;
  } cases[] = {
      {"1280x800", 920, 736}, {"900x700", 820, 636},   {"640x480", 520, 416},
      {"2000x2000", 1100, 880}, {"64x64", 1100, 880},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bounds);
    const RunResult r = run_entry("quit", nullptr, c.bounds);
    // 1 is the entry's result for a launcher closed without playing.
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(s_seen.width, c.w);
    EXPECT_EQ(s_seen.height, c.h);
  }
}

TEST(LauncherWindow, ShotWritesThePictureOfTheWindow) {
  REQUIRE_DISPLAY("the launcher window tests");
  const std::string shot = temp_dir() + "/launcher.png";
  // No quit is needed: once the script has run out, the launcher closes by itself, hence the
  // result 1.
  const RunResult r = run_entry(("wait:2;shot:" + shot).c_str());
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.err.find("[dbg] script: 2 commands"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[dbg] shot -> " + shot), std::string::npos) << r.err;
  int32_t w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(shot.c_str(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, s_seen.pixel_width);
  EXPECT_EQ(h, s_seen.pixel_height);
  // A corner far from the button shows the background: theme colour 0.
  const uint8_t* corner = px + (size_t(h - 4) * size_t(w) + size_t(w - 4)) * 4;
  // A difference of 1 is allowed because the driver may round the float colour to 8 bits in
  // another way than lround.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(corner[i], std::lround(s_seen.clear[i] * 255.0f), 1) << i;
  // The button is drawn in ImGui's own colours, not the background's.
  const uint8_t* button = px + (size_t(kButtonY + 5) * size_t(w) + size_t(kButtonX + 5)) * 4;
  // Three bytes leave the alpha out of the comparison.
  EXPECT_NE(std::memcmp(button, corner, 3), 0);
  launcher_image_free(px);
}

TEST(LauncherWindow, ClickOnPlayHandsBackTheGamePath) {
  REQUIRE_DISPLAY("the launcher window tests");
  const std::string dir = temp_dir();
  const std::string disc = dir + "/game.bin";
  const std::string prepared = dir + "/prepared.bin";
  char click[64];
  // Gives "wait:1;click:140,70;wait:5". ImGui's button reacts to the release of the mouse, so the
  // last wait keeps the loop going until that is seen. Without it the end of the script could
  // close the launcher first and give 1 instead of 0.
  std::snprintf(click, sizeof click, "wait:1;click:%.0f,%.0f;wait:5", kButtonX + kButtonW / 2,
                kButtonY + kButtonH / 2);
  // Neither file is created; the paths alone are compared. The prepared file wins over the default
  // path, and with neither the entry writes an empty string over the x's.
  const struct {
    const char* name;
    const char* default_path;
    std::string prepared;
    std::string expect;
  } cases[] = {
      {"default path", disc.c_str(), "", disc},
      {"prepared file first", disc.c_str(), prepared, prepared},
      {"no path", nullptr, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s_prepared = c.prepared;
    const RunResult r = run_entry(click, c.default_path);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, c.expect);
  }
}

TEST(LauncherWindow, ScriptCommands) {
  REQUIRE_DISPLAY("the launcher window tests");
  // wait:3 then quit: the wait runs on frame 1, frames 2 to 4 skip, quit runs on frame 5.
  RunResult r = run_entry("wait:3;quit");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(s_seen.frames, 5);

  r = run_entry("player:12");
  // The number is held to 0 to 7, so 12 ends at 7 and -1 at 0.
  EXPECT_EQ(s_seen.config_player, 7);
  r = run_entry("player:-1");
  EXPECT_EQ(s_seen.config_player, 0);

  r = run_entry("key:NoSuchKeyName;key:Return;bogus");
  EXPECT_NE(r.err.find("[dbg] unknown key: NoSuchKeyName\n"), std::string::npos) << r.err;
  // Return is a key name SDL knows, so no complaint may appear. The unknown key before it does not
  // stop the script, since bogus is still reached.
  EXPECT_EQ(r.err.find("[dbg] unknown key: Return"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[dbg] unknown command: bogus\n"), std::string::npos) << r.err;

  // 64 commands are kept; the 65th and what follows are ignored. After the last command one
  // more frame closes the launcher.
  std::string many;
  // Each wait:0 takes up one command and one frame, so the 64 kept commands use frames 1 to 64 and
  // the launcher closes on frame 65. Had player:5 been kept, the player would not be 0.
  for (int i = 0; i < 64; ++i) many += "wait:0;";
  many += "player:5;player:6";
  r = run_entry(many.c_str());
  EXPECT_NE(r.err.find("[dbg] script: 64 commands"), std::string::npos) << r.err;
  EXPECT_EQ(s_seen.config_player, 0);
  EXPECT_EQ(s_seen.frames, 65);
  EXPECT_EQ(r.rc, 1);
}

TEST(LauncherWindow, RelaunchWithoutAnExecutable) {
  REQUIRE_DISPLAY("the launcher window tests");
  // The forced result ends the loop on its first frame, long before the wait is over.
  s_force_result = LAUNCHER_RESULT_RELAUNCH;
  const RunResult r = run_entry("wait:10");
  EXPECT_EQ(r.rc, 3);
  char exe[64] = "untouched";
  // run_entry names no executable, so the call returns 0 and leaves the buffer as it was.
  EXPECT_EQ(trelvik_launcher_relaunch_exe(exe, sizeof exe), 0);
  EXPECT_STREQ(exe, "untouched");
}

TEST(LauncherTheme, ChosenBySystemId) {
  const LauncherTheme psx = launcher_theme_for_system("psx");
  const LauncherTheme def = launcher_theme_for_system(nullptr);
  const LauncherTheme gb = launcher_theme_for_system("gb");
  const LauncherTheme genesis = launcher_theme_for_system("genesis");
  EXPECT_FLOAT_EQ(psx.colors[0][2], 0.078f);
  EXPECT_FLOAT_EQ(def.colors[7][0], 0.604f);
  EXPECT_FLOAT_EQ(gb.colors[9][0], 0.043f);
  EXPECT_FLOAT_EQ(genesis.colors[7][2], 0.902f);
  EXPECT_EQ(genesis.scanlines, 1);
  EXPECT_EQ(psx.scanlines, 0);
  // Case does not matter and Ps1 stands for psx. An unknown or empty id gets the same theme as a
  // null one.
  const struct {
    const char* id;
    const LauncherTheme* expect;
  } cases[] = {{"PSX", &psx}, {"Ps1", &psx}, {"n6", &def}, {"GB", &gb}, {"Genesis", &genesis}, {"", &def}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const LauncherTheme t = launcher_theme_for_system(c.id);
    // The whole structures are compared, so a difference in a single colour is caught.
    EXPECT_EQ(std::memcmp(&t, c.expect, sizeof t), 0);
  }
  // Shared by every theme.
  EXPECT_FLOAT_EQ(gb.colors[16][3], 0.18f);
  EXPECT_FLOAT_EQ(gb.focus_width, 2.5f);
  EXPECT_FLOAT_EQ(gb.metrics[6], 44.0f);
}

TEST(LauncherBootTiming, EnvironmentDecides) {
  // The PSX variable decides whenever it is set and not empty; otherwise the LNG one does. "0" and
  // "00" switch timing off, and other text switches it on, even "no". With neither set it is off.
  const struct {
    const char* psx;  // null: unset
    const char* lng;
    bool on;
  } cases[] = {
      {"", "1", true}, {"0", "1", false}, {"00", nullptr, false}, {"no", nullptr, true},
      {nullptr, nullptr, false}, {nullptr, "0", false}, {nullptr, "yes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.psx ? c.psx : "(unset)") + "/" + (c.lng ? c.lng : "(unset)"));
    // Both variables are set or removed for every case, so nothing carries over from the one
    // before or from the caller's environment.
    if (c.psx) setenv("PSX_LAUNCHER_BOOT_TIMING", c.psx, 1); else unsetenv("PSX_LAUNCHER_BOOT_TIMING");
    if (c.lng) setenv("LNG_BOOT_TIMING", c.lng, 1); else unsetenv("LNG_BOOT_TIMING");
    EXPECT_EQ(launcher_boot_timing_wanted(), c.on);
  }
  unsetenv("PSX_LAUNCHER_BOOT_TIMING");
  unsetenv("LNG_BOOT_TIMING");
}

// An uncompressed 32-bit TGA, top row first, of RGBA pixels.
void write_tga(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  uint8_t hdr[18] = {0};
  // Type 2 is an uncompressed true-colour picture. Width and height follow as 16-bit numbers, low
  // byte first.
  hdr[2] = 2;
  hdr[12] = uint8_t(w);
  hdr[13] = uint8_t(w >> 8);
  hdr[14] = uint8_t(h);
  hdr[15] = uint8_t(h >> 8);
  hdr[16] = 32;
  hdr[17] = 0x28;  // 8 alpha bits, top-left origin
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT_NE works here because the function returns void. A failure leaves this helper alone;
  // the test goes on and fails at loading the file.
  ASSERT_NE(f, nullptr);
  std::fwrite(hdr, 1, sizeof hdr, f);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    // TGA stores blue first, so red and blue change places.
    const uint8_t bgra[4] = {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]};
    std::fwrite(bgra, 1, 4, f);
  }
  std::fclose(f);
}

TEST(LauncherImage, ColourKey) {
  const std::string dir = temp_dir();
  // One colour throughout: every pixel matches the key and becomes transparent.
  const std::string flat = dir + "/flat.tga";
  write_tga(flat, 3, 2, std::vector<uint8_t>(3 * 2 * 4, 0x80));
  int32_t w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(flat.c_str(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  launcher_image_colorkey(px, w, h, 0);
  // Byte 3 of each pixel is its alpha. It was 0x80 in the file, so the 0 comes from the key.
  for (int i = 0; i < w * h; ++i) EXPECT_EQ(px[i * 4 + 3], 0) << i;
  launcher_image_free(px);

  // Tolerance 0 keys exact matches only; 2 reaches a pixel 2 away on one channel.
  const std::string mixed = dir + "/mixed.tga";
  // The second pixel is 2 away from the first in red. The third has the same colour but alpha 200
  // and is keyed all the same, so alpha does not count in the match. The tolerance -5 acts like 0.
  write_tga(mixed, 3, 1, {10, 20, 30, 255, 12, 20, 30, 255, 10, 20, 30, 200});
  for (int tol : {0, 2, -5}) {
    SCOPED_TRACE(tol);
    // The key changes the pixels in place, so the picture is loaded anew for each tolerance.
    px = launcher_image_load_rgba(mixed.c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    launcher_image_colorkey(px, w, h, tol);
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[7], tol == 2 ? 0 : 255);
    EXPECT_EQ(px[11], 0);
    launcher_image_free(px);
  }
  EXPECT_EQ(launcher_image_load_rgba((dir + "/missing.tga").c_str(), &w, &h), nullptr);
  EXPECT_EQ(launcher_image_load_rgba("", &w, &h), nullptr);
  // An id of 0 means no texture. This test opens no window, so freeing it has to work without a GL
  // context of its own.
  LauncherTexture none{0, 0, 0};
  launcher_texture_free(&none);
  EXPECT_EQ(none.id, 0u);
}

}  // namespace
