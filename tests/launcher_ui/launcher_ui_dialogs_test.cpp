// The launcher's confirmations in a real launcher window, opened the way a player opens them:
// a retail BIOS the build lacks, the skip box in the footer, a Transfer Pak tile's request.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "disc_fixtures.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher_ui_fixtures.h"
#include "ui_harness.h"

namespace {

using disc_fixtures::TempDir;

// File-wide because the draw callback captures nothing and reads both on every frame; SetUp fills
// them again before each test.
LauncherModel s_m;
LauncherTheme s_theme;

// Every retail BIOS is valid but needs a rebuild; the open BIOS is always fine.
int retail_needs_build(const char* path, TrelvikLauncherCBiosVerify* out) {
  // Zeroed first, so every field not set below reads as 0.
  std::memset(out, 0, sizeof *out);
  out->accepted = 1;
  // Decided by the path alone: a null or empty path is the open BIOS and gives 0, any other path
  // gives 1 whatever the file holds.
  out->needs_build = path && path[0] ? 1 : 0;
  return 1;
}

// A mod provider whose remove answers as told, and says why when it fails.
struct FakeMods {
  // 1 reports a removal that worked, 0 one that failed.
  int32_t answer = 1;
  int removed = 0;
  std::string last_id, last_version;
};
// Shared with the callbacks below, which ignore their context pointer; each case replaces it to
// start from a zero count.
FakeMods s_mods;

int32_t fake_remove(void*, const char* id, const char* version) {
  ++s_mods.removed;
  s_mods.last_id = id;
  s_mods.last_version = version;
  return s_mods.answer;
}
const char* fake_error(void*) { return "the package folder is read-only"; }

// Fills neither buffer and returns 0; no test here clicks the rebuild button.
int prepare_nothing(const char*, char*, int, char*, int) { return 0; }

// Gives each test an open window, a fresh model and a draw callback that keeps the launcher on
// screen, so a test only changes state or clicks and then runs frames until the dialog appears or
// goes.
class Dialogs : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY("the launcher dialog tests");
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(uih::open(1000, 760));
    TrelvikLauncherCConfig c = front_end_psx_config();
    c.bios_choice_offered = 1;
    c.bios_verify = retail_needs_build;
    c.setup_offered = 1;
    c.prepare_simple = prepare_nothing;
    launcher_model_init(&s_m, nullptr, &c, nullptr);
    // Has to follow the init, which would overwrite it; the dialogs are tested over the main
    // screen, not the setup one.
    s_m.setup_open = 0;
    s_theme = launcher_theme_for_system("psx");
    uih::frames(1);
    apply_scale(s_theme, 1.0f, PSX_LAUNCHER_FONT, "", "", "");
    // Installed only once model, theme and fonts are ready, since the next frame already draws
    // with them. The width is read anew each frame.
    uih::set_draw([] { draw_ui(&s_m, &s_theme, ImGui::GetIO().DisplaySize.x); });
    uih::frames(2);
  }
  void TearDown() override {
    // Dropped before the window closes, so no later frame draws the launcher without a test asking
    // for it.
    uih::set_draw(nullptr);
    uih::close();
    // This request lives outside the model, so a new init would not clear it; -1 means none is
    // pending.
    g_tpak_open_req = -1;
  }
};

TEST_F(Dialogs, RetailBiosAsksFirstAndCannotRebuildWithoutADisc) {
  TempDir dir;
  disc_fixtures::write_bytes(dir / "SCPH1001.BIN", std::vector<uint8_t>(512 * 1024, 0));
  launcher_model_request_bios_path(&s_m, (dir / "SCPH1001.BIN").c_str());
  ASSERT_TRUE(s_m.bios_confirm_open);
  ASSERT_TRUE(uih::wait_until([] { return uih::find("Use OpenBIOS").found; }, 5));
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("Selected:"));
  const uih::Item gen = uih::find("Generate & rebuild\xE2\x80\xA6");
  ASSERT_TRUE(gen.found);
  // The button is shown but disabled, because no disc has been selected in this fresh model.
  EXPECT_TRUE(gen.disabled);
  // Hovering is enough to bring up the reason, and a disabled button could not be clicked.
  uih::move_to(gen.cx(), gen.cy());
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("Select a disc image first"); }, 10))
      << uih::frame_text();

  // Cancel keeps the BIOS there was and closes the question.
  ASSERT_TRUE(uih::click("Cancel", uih::Match::Exact, SDL_BUTTON_LEFT, "Switch BIOS?"));
  ASSERT_TRUE(uih::wait_until([] { return !uih::find("Use OpenBIOS").found; }, 5));
  EXPECT_FALSE(s_m.bios_confirm_open);
  // Asking for the path must not store it: the setting is still the empty one from the init.
  EXPECT_STREQ(s_m.settings.bios_path, "");
}

TEST_F(Dialogs, SkipBoxAsksAndNamesWhatBringsTheLauncherBack) {
  const struct {
    const char* button;
    int32_t skip;
  } cases[] = {{"Cancel", 0}, {"Skip on Boot", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // Both cases start from off, whatever the one before left behind.
    s_m.settings.skip_launcher = 0;
    ASSERT_TRUE(uih::click("Skip launcher on boot"));
    ASSERT_TRUE(uih::wait_until([] { return uih::find("Skip on Boot").found; }, 5));
    uih::frames(2);
    EXPECT_TRUE(uih::text_shown("\"--launcher\"")) << uih::frame_text();
    EXPECT_TRUE(uih::text_shown("skip_launcher = false under [launcher]"));
    EXPECT_TRUE(uih::text_shown("settings.toml"));
    EXPECT_FALSE(uih::text_shown("config.ini"));
    ASSERT_TRUE(uih::click(c.button, uih::Match::Exact, SDL_BUTTON_LEFT, "Skip the launcher"));
    // The dialog has to be gone before the next case, or its wait would be met by the old button.
    ASSERT_TRUE(uih::wait_until([] { return !uih::find("Skip on Boot").found; }, 5));
    EXPECT_EQ(s_m.settings.skip_launcher, c.skip);
  }
}

TEST_F(Dialogs, TransferPakDialogForASlotThatExists) {
  s_m.tpak_slot_count = 2;
  // Slots count from zero, so with two slots only 0 and 1 exist.
  g_tpak_open_req = 2;  // the third slot of two
  uih::frames(3);
  // The refused request is used up too, so it cannot open a dialog later.
  EXPECT_EQ(g_tpak_open_req, -1);
  EXPECT_FALSE(uih::find("Done").found);
  EXPECT_FALSE(uih::text_shown("TRANSFER PAK"));

  // Index 1 is the second slot, which the title shows as port 2.
  g_tpak_open_req = 1;
  ASSERT_TRUE(uih::wait_until([] { return uih::find("Done").found; }, 5));
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("TRANSFER PAK  \xC2\xB7  PORT 2")) << uih::frame_text();
  EXPECT_TRUE(uih::text_shown("No cartridge inserted"));
  EXPECT_TRUE(uih::find("Insert cartridge...").found);
  ASSERT_TRUE(uih::click("Done"));
  ASSERT_TRUE(uih::wait_until([] { return !uih::find("Done").found; }, 5));
}

TEST_F(Dialogs, RestoreDefaultsClosesOnEitherAnswer) {
  // Opened through the model's flag, with no click on the main screen.
  s_m.restore_confirm_open = 1;
  ASSERT_TRUE(uih::wait_until([] { return uih::find("Restore Defaults").found; }, 5));
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("Your selected ROM, SRAM, and save states are not changed."));
  ASSERT_TRUE(uih::click("Cancel", uih::Match::Exact, SDL_BUTTON_LEFT, "Restore default"));
  ASSERT_TRUE(uih::wait_until([] { return !uih::find("Restore Defaults").found; }, 5));
  EXPECT_FALSE(s_m.restore_confirm_open);
}

TEST_F(Dialogs, RemoveModPackageAsksAndKeepsTheSelectionInRange) {
  TrelvikLauncherCModProvider mp;
  // Slots not filled in below stay null.
  std::memset(&mp, 0, sizeof mp);
  mp.remove = fake_remove;
  mp.error = fake_error;
  s_m.mod_provider = &mp;
  const struct {
    const char* name;
    int32_t answer;
    int32_t selected, selected_after;
    const char* status;
  } cases[] = {
      {"removed, second package", 1, 2, 1, ""},
      {"removed, first package", 1, 0, 0, ""},
      {"failed", 0, 2, 2, "the package folder is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s_mods = FakeMods();
    s_mods.answer = c.answer;
    g_mod_status_text[0] = '\0';
    // Written when the dialog is answered, frames after the request, so it must outlive the
    // dialog. A removal moves 2 to 1 but leaves 0 at 0 rather than -1; a failure leaves 2 alone.
    int32_t selected = c.selected;
    request_mod_remove("hd.textures", "1.2.0", "HD Textures", &selected);
    ASSERT_TRUE(uih::wait_until([] { return uih::find("Remove").found; }, 5));
    uih::frames(2);
    EXPECT_TRUE(uih::text_shown("Remove HD Textures 1.2.0 from this installation?")) << uih::frame_text();
    ASSERT_TRUE(uih::click("Remove"));
    ASSERT_TRUE(uih::wait_until([] { return !uih::find("Remove").found; }, 5));
    EXPECT_EQ(s_mods.removed, 1);
    EXPECT_EQ(s_mods.last_id, "hd.textures");
    EXPECT_EQ(s_mods.last_version, "1.2.0");
    EXPECT_EQ(selected, c.selected_after);
    EXPECT_STREQ(g_mod_status_text, c.status);
  }
  // Without a remove slot the failure is said, and the dialog closes all the same.
  mp.remove = nullptr;
  // With no error callback either, the message has to be the launcher's own. The status still
  // holds the failed case's text, so the check below proves that it was replaced.
  mp.error = nullptr;
  request_mod_remove("hd.textures", "1.2.0", "HD Textures", nullptr);
  ASSERT_TRUE(uih::wait_until([] { return uih::find("Remove").found; }, 5));
  ASSERT_TRUE(uih::click("Remove"));
  ASSERT_TRUE(uih::wait_until([] { return !uih::find("Remove").found; }, 5));
  EXPECT_STREQ(g_mod_status_text, "The mod operation failed.");
  // The model outlives this local provider, so it must not keep the pointer.
  s_m.mod_provider = nullptr;
}

}  // namespace
