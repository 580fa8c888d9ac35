// Links one call of each locally built dependency, so a broken prefix fails here first.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <libchdr/chd.h>
#include <toml.hpp>

#include <sstream>
#include <string>

// Drives SDL3, Dear ImGui, libchdr and toml11 through a short real call path each and checks a
// result the library itself produced. No test needs a display, a disc image or a file on disk.
// They share no state, so each cleans up what it created.
TEST(Deps, Sdl3InitialisesWithDummyVideo) {
  // The hint must come before SDL_Init, which picks the video driver.
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "dummy");
  SDL_Window* w = SDL_CreateWindow("deps", 64, 64, 0);
  EXPECT_NE(w, nullptr) << SDL_GetError();
  if (w) SDL_DestroyWindow(w);
  SDL_Quit();
}

TEST(Deps, ImGuiRunsAFrame) {
  IMGUI_CHECKVERSION();
  ImGuiContext* ctx = ImGui::CreateContext();
  ASSERT_NE(ctx, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(320, 240);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Fetching the pixels builds the font atlas; no renderer backend does so here, and NewFrame
  // needs it.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  EXPECT_GT(w, 0);
  ImGui::NewFrame();
  ImGui::Text("hello");
  ImGui::Render();
  EXPECT_NE(ImGui::GetDrawData(), nullptr);
  EXPECT_STREQ(ImGui::GetVersion(), IMGUI_VERSION);
  ImGui::DestroyContext(ctx);
}

TEST(Deps, ChdOpenOfMissingFileFails) {
  chd_file* chd = nullptr;
  chd_error err = chd_open("/nonexistent/psxtrelvik-missing.chd", CHD_OPEN_READ, nullptr, &chd);
  EXPECT_NE(err, CHDERR_NONE);
  EXPECT_EQ(chd, nullptr);
  EXPECT_STRNE(chd_error_string(err), "");
}

TEST(Deps, Toml11ParsesAString) {
  std::istringstream in("a = 1\n[game]\nid = \"DEMO\"\n");
  const toml::value v = toml::parse(in, "inline.toml");
  EXPECT_EQ(toml::find<int>(v, "a"), 1);
  EXPECT_EQ(toml::find<std::string>(v, "game", "id"), "DEMO");
  // The second equals sign stands where a value must be.
  std::istringstream bad("a = = 1\n");
  EXPECT_THROW(toml::parse(bad, "bad.toml"), toml::syntax_error);
}
