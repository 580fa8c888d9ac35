// The assist tools and credits pages and the ROM patch block in a real launcher window, for a
// host configuration that offers them; the patches are real IPS and BPS files the test writes.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/sha1.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_ui.h"
#include "ui_harness.h"

namespace fs = std::filesystem;

namespace {

// Drives the launcher's pages in a real window and checks the items, texts and model state they
// leave behind. The fixture opens the window and theme, and `show` sets up the one shared model
// from a host configuration and draws it frame by frame. The draw callbacks capture nothing and
// reach the model and theme through these two file-wide objects, so the model has to be
// initialised before frames with a callback run. One test hands the same model to the launcher's
// own loop instead, and the patch tests add a temporary cartridge whose digest goes into the
// configuration.
LauncherModel s_pm;
LauncherTheme s_pt;

const char* const kActions[] = {"Infinite health", "Moon jump", "Slow motion"};

// Zeroing the struct first leaves the offer flags off and the pointers null, so a test switches on
// just the pages it needs.
TrelvikLauncherCConfig host_config() {
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.system_id = "snes";
  c.console_name = "Super Nintendo";
  c.game_title = "Test Cart";
  c.player_count = 1;
  return c;
}

class Pages : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY("the assist, credits and ROM patch page tests");
    ASSERT_TRUE(uih::open(1000, 800));
    uih::frames(1);
    s_pt = launcher_theme_for_system("snes");
    apply_scale(s_pt, 1.0f, PSX_LAUNCHER_FONT, "", "", "");
  }
  // GoogleTest calls this even when SetUp returned early. The callback goes before the window so
  // that no frame can draw the shared model while the window closes.
  void TearDown() override {
    uih::set_draw(nullptr);
    uih::close();
  }
  void show(const TrelvikLauncherCConfig& c, const char* game = nullptr) {
    launcher_model_init(&s_pm, nullptr, &c, game);
    // Has to follow launcher_model_init, which works on the same model, and come before the first
    // frame, so that the pages under test are what gets drawn.
    s_pm.setup_open = 0;
    uih::set_draw([] { draw_ui(&s_pm, &s_pt, ImGui::GetIO().DisplaySize.x); });
    uih::frames(3);
  }
};

TEST_F(Pages, FastForwardSliderOnlyForARange) {
  struct Case {
    int32_t lo, hi;
    bool slider;
  } cases[] = {{4, 4, false}, {2, 8, true}, {0, 2, false}, {0, 6, true}};
  // A maximum above the minimum is not the whole condition: 0 to 2 shows no slider although 2 is
  // greater than 0, while 0 to 6 does.
  for (const Case& k : cases) {
    TrelvikLauncherCConfig c = host_config();
    c.assist_tools_offered = 1;
    c.fast_forward_min = k.lo;
    c.fast_forward_max = k.hi;
    show(c);
    ASSERT_TRUE(uih::click("Assist Tools"));
    uih::frames(3);
    EXPECT_TRUE(uih::find("Enable Assist Tools / Cheats").found) << uih::frame_text();
    // ImGui does not display the part of a label after "##", so the slider is found by its label
    // and its caption is checked as separate text.
    EXPECT_EQ(uih::find("##assist_fast_forward_speed").found, k.slider) << k.lo << ".." << k.hi;
    EXPECT_EQ(uih::text_shown("FAST-FORWARD SPEED"), k.slider);
  }
}

TEST_F(Pages, NoActionsNoTableButTheRestStays) {
  TrelvikLauncherCConfig c = host_config();
  c.assist_tools_offered = 1;
  c.assist_offered = 1;
  // Assist is offered but has no rows: the heading and the "Action" column must go, while the
  // checkbox stays and still changes the setting.
  c.assist_count = 0;
  show(c);
  launcher_model_set_view(&s_pm, LAUNCHER_VIEW_ASSIST);
  uih::frames(3);
  EXPECT_TRUE(uih::find("Enable Assist Tools / Cheats").found);
  EXPECT_TRUE(uih::text_shown("This optional host mode enables game-specific convenience features."))
      << uih::frame_text();
  EXPECT_FALSE(uih::text_shown("ASSIST CONTROLS"));
  EXPECT_FALSE(uih::text_shown("Action"));
  ASSERT_TRUE(uih::click("Enable Assist Tools / Cheats"));
  uih::frames(2);
  EXPECT_EQ(s_pm.settings.assist_tools_enabled, 1);
}

TEST_F(Pages, AssistCaptureMarksOnlyItsRowAndStoresTheKey) {
  TrelvikLauncherCConfig c = host_config();
  c.assist_tools_offered = 1;
  c.assist_offered = 1;
  c.assist_labels = kActions;
  c.assist_count = 3;
  show(c);
  launcher_model_set_view(&s_pm, LAUNCHER_VIEW_ASSIST);
  // 0 is SDL's unknown scancode and shows as "(unbound)". Clearing the three rows here makes the
  // count below independent of what the model started with.
  for (int i = 0; i < 3; ++i) s_pm.settings.assist_kb_binds[i] = 0;
  uih::frames(3);
  EXPECT_TRUE(uih::text_shown("ASSIST CONTROLS")) << uih::frame_text();
  int unbound = 0;
  for (const uih::Item& it : uih::items())
    if (it.label == "(unbound)##kb") ++unbound;
  EXPECT_EQ(unbound, 3);
  // Row 2 (the third action, index 2) listens.
  launcher_model_begin_assist_capture(&s_pm, 2, 0);
  uih::frames(2);
  int listening = 0;
  float row_y = 0;
  for (const uih::Item& it : uih::items())
    if (it.text == "[ press a key... ]") {
      ++listening;
      row_y = it.cy();
    }
  EXPECT_EQ(listening, 1);
  // The key buttons of the rows share one label, so the listening row is identified by height: its
  // centre must lie within 6 points of the third action's name.
  const uih::TextRun name = uih::find_text("Slow motion");
  EXPECT_NEAR(name.cy(), row_y, 6.0f);
  EXPECT_TRUE(uih::text_shown("Listening... (Esc cancels)"));
  // The loop's capture stores the key the player presses.
  launcher_model_set_captured_key(&s_pm, SDL_SCANCODE_K);
  // Runs after the key was stored. The checks below require that ending the capture removes the
  // "Listening" line and keeps the key.
  launcher_model_cancel_capture(&s_pm);
  uih::frames(2);
  EXPECT_EQ(s_pm.settings.assist_kb_binds[2], int32_t(SDL_SCANCODE_K));
  EXPECT_TRUE(uih::find("K##kb").found) << uih::frame_text();
  EXPECT_FALSE(uih::text_shown("Listening..."));
}

TEST_F(Pages, EmptyCreditsHideTheButtonAndTheViewSaysSo) {
  TrelvikLauncherCConfig c = host_config();
  c.credits_text = "";
  show(c);
  EXPECT_FALSE(uih::find("Credits").found);
  // With the button hidden there is nothing to click, so the view is chosen through the model.
  launcher_model_set_view(&s_pm, LAUNCHER_VIEW_CREDITS);
  uih::frames(3);
    EXPECT_TRUE(uih::text_shown("Credits have not been supplied for this title."));
  c.credits_text = "Made by the test.";
  show(c);
  ASSERT_TRUE(uih::click("Credits"));
  uih::frames(3);
  EXPECT_TRUE(uih::text_shown("Made by the test.")) << uih::frame_text();
}

// In the launcher's own loop: the scripted "view:credits" reaches the page the hidden button
// would, and the loop's capture stores the key pressed for the assist action clicked.
TEST_F(Pages, InTheLoopCreditsByScriptAndAKeyCaptureStores) {
  // The loop does its own drawing, so the callback is removed, and the window from SetUp is
  // replaced by a fresh one, which TearDown closes.
  uih::set_draw(nullptr);
  uih::close();
  ASSERT_TRUE(uih::open(1000, 800));
  TrelvikLauncherCConfig c = host_config();
  c.assist_tools_offered = 1;
  c.assist_offered = 1;
  c.assist_labels = kActions;
  c.assist_count = 3;
  c.credits_text = "";
  launcher_model_init(&s_pm, nullptr, &c, nullptr);
  s_pm.setup_open = 0;
  for (int i = 0; i < 3; ++i) s_pm.settings.assist_kb_binds[i] = 0;
  // SDL keeps its own copy of the environment; the script ends the run when it runs out.
  SDL_SetEnvironmentVariable(SDL_GetEnvironment(), "LNG_SCRIPT", "view:credits;wait:100000", true);
  // The first function is the loop, the second the checks that run alongside it. The long wait in
  // LNG_SCRIPT keeps the script from running out while the checks work.
  uih::run_loop([] { return launcher_backend_run(uih::platform(), &s_pm, &s_pt); },
                [] {
                  ASSERT_TRUE(uih::wait_until([] { return s_pm.view == LAUNCHER_VIEW_CREDITS; }, 30));
                  uih::frames(2);
                  EXPECT_TRUE(uih::text_shown("Credits have not been supplied for this title."))
                      << uih::frame_text();
                  EXPECT_FALSE(uih::find("Credits").found);
                  // The view and the capture are changed in one function handed to on_main, not
                  // directly from the checks.
                  uih::on_main([] {
                    launcher_model_set_view(&s_pm, LAUNCHER_VIEW_ASSIST);
                    launcher_model_begin_assist_capture(&s_pm, 2, 0);
                  });
                  ASSERT_TRUE(uih::wait_until([] { return uih::find("[ press a key... ]").found; }, 10)) << uih::frame_text();
                  EXPECT_EQ(s_pm.capture_index, 2);
                  uih::key(SDLK_K);
                  // Nothing calls launcher_model_set_captured_key here: the press has to go
                  // through the loop, which stores it and clears capture_active. The bindings are
                  // read after this wait, and row 1 must still be unbound.
                  ASSERT_TRUE(uih::wait_until([] { return !s_pm.capture_active; }, 30));
                  EXPECT_EQ(s_pm.settings.assist_kb_binds[2], int32_t(SDL_SCANCODE_K));
                  EXPECT_EQ(s_pm.settings.assist_kb_binds[1], 0);
                });
  // Keeps later loops in this process from following the script. It is reached even when an ASSERT
  // above fails, since that returns only from the lambda.
  SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), "LNG_SCRIPT");
}

// A cartridge file of the test's own and the host configuration that verifies it.
struct Cart {
  fs::path dir;
  std::string rom, sha1;
  // Points into `sha1` of this same object. A copied Cart would still point at the first one's
  // string, and both would delete the folder, so pass it by reference.
  const char* sha1_list[1];
  Cart() {
    char tmpl[] = "/tmp/launcher_patch_XXXXXX";
    dir = mkdtemp(tmpl);
    std::string bytes(1024, '\0');
    // Gives neighbouring bytes different values: offsets 16 and 17 hold 112 and 119, "pw", so the
    // "HI" patched in there later cannot be mistaken for the original content.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    rom = write("cart.sfc", bytes);
    uint8_t d[20];
    trelvikui_sha1_compute(bytes.data(), bytes.size(), d);
    // 20 digest bytes make 40 hex digits, plus the terminator.
    char hex[41];
    trelvikui_sha1_hex(d, hex);
    sha1 = hex;
    sha1_list[0] = sha1.c_str();
    fs::create_directories(dir / "cache");
  }
  ~Cart() {
    // With the error_code overload a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string write(const char* name, const std::string& bytes) const {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
  TrelvikLauncherCConfig config() const {
    TrelvikLauncherCConfig c = host_config();
    c.rom_patch_offered = 1;
    c.expected_sha1 = sha1_list;
    c.expected_sha1_count = 1;
    // Static because the returned configuration carries only a pointer to the text. The next call
    // overwrites it, and expected_sha1 needs the Cart itself to stay alive.
    static std::string cache;
    cache = (dir / "cache").string();
    c.patch_cache_dir = cache.c_str();
    return c;
  }
};

// A fresh launcher on the cartridge with the patch chosen and enabled; PLAY pressed.
bool play_with_patch(const Cart& cart, const std::string& patch) {
  const TrelvikLauncherCConfig c = cart.config();
  launcher_model_init(&s_pm, nullptr, &c, cart.rom.c_str());
  s_pm.setup_open = 0;
  launcher_model_set_rom_patch(&s_pm, patch.c_str());
  // The call is a toggle, so it is made only while the patch is off; otherwise it would switch the
  // patch off again.
  if (!s_pm.settings.rom_patch_enabled) launcher_model_toggle_rom_patch(&s_pm);
  uih::set_draw([] { draw_ui(&s_pm, &s_pt, ImGui::GetIO().DisplaySize.x); });
  uih::frames(3);
  // Tells whether PLAY could be clicked, not whether the game may start; callers wait for the
  // outcome themselves.
  return uih::click("##play");
}

TEST_F(Pages, RomPatchClearAndLongPath) {
  Cart cart;
  show(cart.config(), cart.rom.c_str());
  launcher_model_set_view(&s_pm, LAUNCHER_VIEW_MODS);
  uih::frames(3);
  EXPECT_TRUE(uih::find("Enable ROM patch").found) << uih::frame_text();
  EXPECT_TRUE(uih::text_shown("No patch selected"));
  EXPECT_TRUE(uih::find("Clear").disabled);
  // Ticking without a patch is refused by the model, with its reason shown.
  ASSERT_TRUE(uih::click("Enable ROM patch"));
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("Select a patch file first.")) << uih::frame_text();
  // Each folder name stays below the usual limit of 255 bytes, while together they make a path of
  // over 400 characters, too long to show whole.
  std::string deep = (cart.dir / std::string(200, 'd') / std::string(200, 'e')).string();
  fs::create_directories(deep);
  const std::string patch = deep + "/the-end-of-the-path.ips";
  std::ofstream(patch, std::ios::binary) << "PATCHEOF";
  launcher_model_set_rom_patch(&s_pm, patch.c_str());
  uih::frames(2);
  EXPECT_FALSE(uih::find("Clear").disabled);
  const uih::TextRun shown = uih::find_text("the-end-of-the-path.ips");
  ASSERT_TRUE(shown.found) << uih::frame_text();
  // The text must begin with the three UTF-8 bytes of an ellipsis: the path is cut at its front,
  // so the file name stays readable.
  EXPECT_EQ(shown.text.rfind("\xE2\x80\xA6", 0), 0u) << shown.text;
  EXPECT_LT(shown.text.size(), patch.size());
  ASSERT_TRUE(uih::click("Clear"));
  uih::frames(2);
  EXPECT_EQ(s_pm.settings.rom_patch_path[0], 0);
  EXPECT_TRUE(uih::text_shown("No patch selected"));
}

TEST_F(Pages, PlayHandsOutThePatchedFileOrShowsWhyNot) {
  Cart cart;
  // An IPS that writes "HI" at offset 16.
  const std::string ips = std::string("PATCH") + std::string("\x00\x00\x10\x00\x02", 5) + "HI" + "EOF";
  // The five record bytes are big-endian: offset 00 00 10 is 16 and length 00 02 is 2. Their count
  // is given because the zero bytes would otherwise end the string early.
  const std::string ips_path = cart.write("fix.ips", ips);
  ASSERT_TRUE(play_with_patch(cart, ips_path)) << uih::frame_text();
  ASSERT_TRUE(uih::wait_until([] { return s_pm.launcher_result == LAUNCHER_RESULT_PLAY; }, 10))
      << s_pm.rom_patch_status;
  const std::string handed = launcher_model_effective_rom_path(&s_pm);
  EXPECT_NE(handed, cart.rom);
  std::ifstream in(handed, std::ios::binary);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The record overwrites two bytes in place, so the size stays that of the cartridge.
  ASSERT_EQ(out.size(), 1024u);
  EXPECT_EQ(out.substr(16, 2), "HI");

  // A BPS whose checksums do not match the cartridge cannot apply: PLAY opens the Mods view.
  const std::string bps = std::string("BPS1") + std::string("\x80\x80\x80", 3) + std::string(12, '\0');
  // In BPS numbers the high bit marks the last byte, so each 0x80 reads as 0: source, target and
  // metadata sizes. The twelve bytes after them fill the places of the three CRC32 values.
  const std::string bps_path = cart.write("bad.bps", bps);
  ASSERT_TRUE(play_with_patch(cart, bps_path)) << uih::frame_text();
  ASSERT_TRUE(uih::wait_until([] { return s_pm.view == LAUNCHER_VIEW_MODS; }, 10));
  uih::frames(2);
  // play_with_patch initialised the model again, so the PLAY result of the first half must not
  // remain here.
  EXPECT_NE(s_pm.launcher_result, LAUNCHER_RESULT_PLAY);
  EXPECT_TRUE(uih::text_shown("Patch rejected")) << uih::frame_text();
}

}  // namespace
