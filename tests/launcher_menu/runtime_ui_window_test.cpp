// The open in-game menu drawn through Dear ImGui's SDL3 and OpenGL3 back ends in a real window
// on the (virtual) X display: the picture read back from the frame buffer is darkened outside
// the menu's window and holds the theme's window colour inside it. The picture is kept as
// runtime_ui_menu.png beside the test for a person to look at.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdlib>
#include <vector>

#include "display_required.h"
#include "launcher/launcher_theme.h"
#include "launcher/runtime_ui_imgui.h"
#include "menu_host.h"

namespace {

constexpr int kW = 800, kH = 600;
constexpr float kGame[3] = {0.8f, 0.6f, 0.4f};  // the "game picture" under the menu

struct Rgb {
  int r, g, b;
};

TEST(RuntimeUiWindow, OpenMenuOverTheGamePicture) {
  REQUIRE_DISPLAY("the in-game menu window test");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("In-game menu test", kW, kH, SDL_WINDOW_OPENGL);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  ASSERT_NE(gl, nullptr) << SDL_GetError();
  SDL_GL_MakeCurrent(window, gl);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(window, gl));
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));

  MenuHost host;
  host.values = {{"display.scale", 2}, {"audio.enabled", 1}};
  const TrelvikRuntimeUiItem items[] = {
      menu_item("display.scale", "Display", TRELVIK_RUNTIME_UI_INTEGER, 1, 8),
      menu_item("audio.enabled", "Audio", TRELVIK_RUNTIME_UI_TOGGLE),
  };
  TrelvikRuntimeUiConfig c = host.config(items, 2);
  c.system_id = "psx";
  c.subtitle = "Demo";
  TrelvikRuntimeUi* ui = trelvik_runtime_ui_create(&c);
  ASSERT_NE(ui, nullptr);
  trelvik_runtime_ui_open(ui);
  trelvik_runtime_ui_enter_section(ui, 0);

  int pw = 0, ph = 0;
  std::vector<uint8_t> rgba;
  // A few frames: the back ends settle the display size and upload the font on the first.
  for (int frame = 0; frame < 3; ++frame) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    trelvik_runtime_ui_render_imgui(ui);
    ImGui::Render();
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    glViewport(0, 0, pw, ph);
    glClearColor(kGame[0], kGame[1], kGame[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (frame == 2) {
      rgba.resize(size_t(pw) * ph * 4);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    SDL_GL_SwapWindow(window);
  }
  ASSERT_EQ(pw, kW);
  ASSERT_EQ(ph, kH);
  // Rows come bottom-up from OpenGL.
  std::vector<uint8_t> top_down(rgba.size());
  for (int y = 0; y < ph; ++y)
    std::copy_n(&rgba[size_t(ph - 1 - y) * pw * 4], size_t(pw) * 4, &top_down[size_t(y) * pw * 4]);
  stbi_write_png("runtime_ui_menu.png", pw, ph, 4, top_down.data(), pw * 4);
  auto at = [&](int x, int y) {
    const uint8_t* p = &top_down[(size_t(y) * pw + x) * 4];
    return Rgb{p[0], p[1], p[2]};
  };
  auto near = [](Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3; };

  // Outside the 752 x 552 window at (24, 24): the game darkened by black at 150 of 255.
  const float keep = 1.0f - 150.0f / 255.0f;
  const Rgb dark{int(kGame[0] * keep * 255 + 0.5f), int(kGame[1] * keep * 255 + 0.5f),
                 int(kGame[2] * keep * 255 + 0.5f)};
  for (const auto& pt : {std::pair{8, 8}, std::pair{12, 300}, std::pair{790, 590}, std::pair{400, 590}}) {
    SCOPED_TRACE(std::to_string(pt.first) + "," + std::to_string(pt.second));
    const Rgb p = at(pt.first, pt.second);
    EXPECT_TRUE(near(p, dark)) << p.r << " " << p.g << " " << p.b;
  }
  // Inside, in the window padding: theme colour 0 (at 0.98 of its alpha over the darkened game).
  const LauncherTheme theme = launcher_theme_for_system("psx");
  const Rgb bg{int(theme.colors[0][0] * 255 + 0.5f), int(theme.colors[0][1] * 255 + 0.5f),
               int(theme.colors[0][2] * 255 + 0.5f)};
  for (const auto& pt : {std::pair{34, 300}, std::pair{400, 28}, std::pair{765, 300}}) {
    SCOPED_TRACE(std::to_string(pt.first) + "," + std::to_string(pt.second));
    const Rgb p = at(pt.first, pt.second);
    EXPECT_TRUE(near(p, bg)) << p.r << " " << p.g << " " << p.b;
  }

  trelvik_runtime_ui_destroy(ui);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DestroyContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
