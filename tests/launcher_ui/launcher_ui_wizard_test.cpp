// The first-run wizard, its progress window, the assist tools and credits pages and the ROM
// patch block, in a real launcher window, for a host configuration that offers them: the jobs
// are the test's own callbacks on local files, run by the model on its own thread, and links
// are recorded by the harness, never opened.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/sha1.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_pickers.h"
#include "launcher/ui/launcher_screens.h"
#include "launcher/ui/launcher_ui.h"
#include "ui_harness.h"

namespace fs = std::filesystem;

namespace {

// Shared by the whole program: each test initialises the model again and SetUp loads the theme
// again, so no test may count on values left by an earlier one.
LauncherModel s_m;
LauncherTheme s_theme;

// A folder of the test's own, removed at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/launcher_wizard_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Writes the bytes unchanged, replacing an older file of that name, and returns the full path.
  // The stream is a temporary, so the file is closed before the path is handed out.
  std::string file(const char* name, const std::string& bytes) const {
    const fs::path p = path / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
};

// Never opens the path, so a one-line cue file or a block of zeros passes as a disc. The memset
// makes fields not set here read as zero.
int accept_disc(const char*, TrelvikLauncherCDiscVerify* out) {
  std::memset(out, 0, sizeof *out);
  out->status = TRELVIK_DISC_ACCEPTED;
  out->identified = 1;
  out->layout_accepted = 1;
  return 1;
}

// Ignores the path in the same way as accept_disc.
int accept_bios(const char*, TrelvikLauncherCBiosVerify* out) {
  std::memset(out, 0, sizeof *out);
  out->accepted = 1;
  return 1;
}

// A preparation the test holds until it releases it; reports a fraction and a warning first.
struct HeldJob {
  std::mutex lock;
  std::condition_variable cv;
  // s_job is global, so this stays true once a test has released it; a test that wants to hold the
  // job must set it back before starting one.
  bool released = false;
  std::string input;
};
HeldJob s_job;

// Runs on the model's job thread. It stores the input, reports 0.4 with the warning while holding
// no lock, then sleeps until the test sets released. The input path itself comes back as the
// prepared output, so no file is written.
int held_prepare(const char* input, char* output, int output_size, char* message, int message_size,
                 TrelvikLauncherCProgressFn progress, void* job) {
  {
    std::lock_guard<std::mutex> g(s_job.lock);
    s_job.input = input;
  }
  progress(job, 0.4f, "WARNING: preparing the disc, keep the launcher open");
  std::unique_lock<std::mutex> g(s_job.lock);
  // The predicate is checked before sleeping, so a release that came earlier is not missed, and a
  // spurious wakeup goes back to waiting.
  s_job.cv.wait(g, [] { return s_job.released; });
  snprintf(output, size_t(output_size), "%s", input);
  snprintf(message, size_t(message_size), "Prepared.");
  return 1;
}

// Installing the build tools takes the zip the player chose; nothing is downloaded.
int toolchain_from_zip(int, const char* zip, char* message, int message_size, TrelvikLauncherCProgressFn, void*) {
  // Only the pointer is tested, never the file, so a two-byte "zip" installs. A null zip returns 0
  // as a failure.
  snprintf(message, size_t(message_size), "%s", zip ? "Installed from zip." : "No zip.");
  return zip ? 1 : 0;
}

// The base that the tests adjust. Zeroing it first leaves optional parts such as toolchain_step,
// prepare and discs off until a test sets them. The strings are literals, so they stay valid after
// the struct is returned.
TrelvikLauncherCConfig psx_config() {
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.system_id = "psx";
  c.console_name = "PlayStation";
  c.game_title = "Test Game";
  c.game_file_noun = "Disc";
  c.player_count = 1;
  c.setup_offered = 1;
  c.disc_verify = accept_disc;
  c.bios_choice_offered = 1;
  c.bios_verify = accept_bios;
  return c;
}

// A set of three discs; `located` of them exist on disk.
struct DiscSet {
  TempDir dir;
  std::string paths[3];
  TrelvikLauncherCDiscEntry entries[3];
  // Each entry borrows the c_str() of its paths element, so neither the strings nor the set may be
  // changed or copied while a configuration uses them. With located = 2, discs 1 and 2 exist as
  // files and disc 3 is only a path.
  explicit DiscSet(int located) {
    std::memset(entries, 0, sizeof entries);
    for (int i = 0; i < 3; ++i) {
      const std::string name = "Game (Disc " + std::to_string(i + 1) + ").cue";
      paths[i] = (dir.path / name).string();
      if (i < located) dir.file(name.c_str(), "FILE \"x.bin\" BINARY\n");
      entries[i].default_path = paths[i].c_str();
      // Numbers start at 1 while array positions start at 0: entries[0] is disc 1.
      entries[i].disc_number = i + 1;
    }
  }
};

class Wizard : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY("the setup wizard tests");
    ASSERT_TRUE(uih::open(1000, 800));
    // The first frame makes the harness create its ImGui context, so that one is current when
    // apply_scale runs.
    uih::frames(1);
    s_theme = launcher_theme_for_system("psx");
    apply_scale(s_theme, 1.0f, PSX_LAUNCHER_FONT, "", "", "");
    uih::record_open_in_shell();
  }
  void TearDown() override {
    uih::set_draw(nullptr);
    uih::close();
    // The picker is a global outside the model; closing it here keeps a browser left open by one
    // test out of the next.
    g_rom_picker.open = false;
  }
  // Starts the model from the configuration and draws the whole launcher window.
  void show(const TrelvikLauncherCConfig& c, const char* game = nullptr, bool setup = true) {
    launcher_model_init(&s_m, nullptr, &c, game);
    // Set after launcher_model_init, so the test's choice replaces whatever the initialisation
    // decided. The draw callback reads only globals and captures nothing, so it may outlive this
    // call; the three frames let the modal open and lay itself out.
    s_m.setup_open = setup ? 1 : 0;
    uih::set_draw([] { draw_ui(&s_m, &s_theme, ImGui::GetIO().DisplaySize.x); });
    uih::frames(3);
  }
  // A three-disc set of the test's own, `game` opened.
  void show_set(const DiscSet& set, const char* game) {
    TrelvikLauncherCConfig c = psx_config();
    c.discs = set.entries;
    c.disc_count = 3;
    show(c, game);
  }
  // Hovers the item and waits for the tooltip's text.
  static bool tooltip(const char* label, const char* text) {
    const uih::Item it = uih::find(label);
    if (!it.found) return false;
    // Enters left of the centre and then moves onto it, so the item sees the pointer move and come
    // to rest. The tooltip may be delayed, hence up to 90 frames, which is 1.5 seconds at the 1/60
    // s frame time that uih::close() restores.
    uih::move_to(it.cx() - 4.0f, it.cy());
    uih::frames(2);
    uih::move_to(it.cx(), it.cy());
    return uih::wait_until([text] { return uih::text_shown(text); }, 90);
  }
};

TEST_F(Wizard, ThisProgramsHostOffersNoneOfThesePages) {
  TrelvikLauncherCConfig c = psx_config();
  c.setup_offered = 0;
  // setup_open is still forced to 1 here, so the test shows that setup_offered = 0 wins over it.
  show(c, nullptr, true);
  EXPECT_FALSE(uih::text_shown("Setup required")) << uih::frame_text();
  EXPECT_FALSE(uih::find("Quit").found);
  EXPECT_FALSE(uih::find("Assist Tools").found);
  EXPECT_FALSE(uih::find("Credits").found);
}

TEST_F(Wizard, WithoutToolchainStepOpensOnMediaPageWithoutBack) {
  // psx_config() leaves toolchain_step at 0, so the media page is the first one and has nothing to
  // go back to.
  show(psx_config());
  EXPECT_TRUE(uih::text_shown("Setup required")) << uih::frame_text();
  EXPECT_TRUE(uih::find("Quit").found);
  EXPECT_FALSE(uih::find("Back").found);
  EXPECT_FALSE(uih::text_shown("Build tools"));
}

TEST_F(Wizard, UpdateModeSkipGoesOnForThisRun) {
  TrelvikLauncherCConfig c = psx_config();
  c.toolchain_step = 1;
  show(c);
  // The flags are written into the model after its initialisation, and setup_step 0 puts the
  // wizard on the toolchain page, which they turn into the update page.
  s_m.toolchain_installed = 1;
  s_m.toolchain_update_available = 1;
  s_m.setup_step = 0;
  uih::frames(2);
  ASSERT_TRUE(uih::text_shown("Toolchain update")) << uih::frame_text();
  ASSERT_TRUE(uih::click("Skip for now"));
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("Setup required"); }, 10)) << uih::frame_text();
  EXPECT_EQ(s_m.toolchain_update_skipped, 1);
  // Back brings the toolchain page again, the skip forgotten.
  ASSERT_TRUE(uih::click("Back"));
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("Toolchain update"); }, 10)) << uih::frame_text();
  EXPECT_EQ(s_m.toolchain_update_skipped, 0);
}

TEST_F(Wizard, NoDownloadAndNoZipDisablesNextThenAZipInstalls) {
  TrelvikLauncherCConfig c = psx_config();
  c.toolchain_step = 1;
  c.toolchain_ensure = toolchain_from_zip;
  show(c);
  s_m.toolchain_auto_download = 1;
  uih::frames(2);
  ASSERT_TRUE(uih::text_shown("Build tools")) << uih::frame_text();
  // With automatic download on, Next needs no zip. The click below switches it off, which brings
  // up the zip part and leaves Next without a source.
  EXPECT_FALSE(uih::find("Next").disabled);
  ASSERT_TRUE(uih::click("Download latest portable toolchain"));
  ASSERT_TRUE(uih::wait_until([] { return uih::find("Browse zip…").found; }, 10));
  uih::frames(5);  // the modal grows around the zip part and centres again
  EXPECT_TRUE(uih::find("Next").disabled);
  EXPECT_TRUE(tooltip("Next", "Enable automatic download or select a toolchain zip")) << uih::frame_text();
  EXPECT_TRUE(uih::text_shown("(none selected)"));
  // The links point at the README beside the program and are recorded, not opened.
  ASSERT_TRUE(uih::click("Open ostrel-toolchains releases"));
  uih::frames(2);
  const std::vector<std::string> opened = uih::opened_in_shell();
  ASSERT_EQ(opened.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(opened[0].rfind("file://", 0), 0u) << opened[0];
  EXPECT_NE(opened[0].find("README.md"), std::string::npos);
  // A local zip: Next installs from it on the job thread, then the media page shows.
  TempDir dir;
  const std::string zip = dir.file("cmake-clang-v1-linux.zip", "PK");
  // Filling the model's path buffer stands for picking the file, so no native dialog is needed.
  snprintf(s_m.toolchain_zip_path, sizeof s_m.toolchain_zip_path, "%s", zip.c_str());
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("OK"));
  ASSERT_FALSE(uih::find("Next").disabled);
  ASSERT_TRUE(uih::click("Next"));
  // The install ends on another thread, so the wait has a wide limit instead of a fixed number of
  // frames.
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("Setup required"); }, 600)) << uih::frame_text();
  EXPECT_EQ(s_m.toolchain_installed, 1);
}

TEST_F(Wizard, EmptyBiosPathReadsOpenBiosAndCannotBeChosenAgain) {
  show(psx_config());
  EXPECT_TRUE(uih::text_shown("1. PlayStation BIOS (optional)")) << uih::frame_text();
  EXPECT_TRUE(uih::text_shown("OpenBIOS"));
  // Asserted before the disabled check, so a missing button is reported as missing.
  ASSERT_TRUE(uih::find("Use OpenBIOS").found);
  EXPECT_TRUE(uih::find("Use OpenBIOS").disabled);
  EXPECT_TRUE(tooltip("Use OpenBIOS", "OpenBIOS is already selected."));
}

TEST_F(Wizard, SubtitleNamingNoFamilyGetsPlainTexts) {
  TrelvikLauncherCConfig c = psx_config();
  // Only the console name differs from the base and system_id is still "psx", so the name alone
  // must change the texts. The same empty path now reads "(none selected)" instead of OpenBIOS.
  c.console_name = "Arcade Board";
  show(c);
  EXPECT_TRUE(uih::text_shown("1. BIOS")) << uih::frame_text();
  EXPECT_FALSE(uih::text_shown("PlayStation BIOS"));
  EXPECT_FALSE(uih::find("Use OpenBIOS").found);
  EXPECT_TRUE(uih::text_shown("(none selected)"));
}

TEST_F(Wizard, TrackImageWarningNamesTheExtensionAsWritten) {
  TempDir dir;
  for (const char* name : {"game.bin", "game.BIN", "game.Img"}) {
    const std::string path = dir.file(name, std::string(2352 * 4, '\0'));
    // Each pass initialises the model again in the same window, so the warning has to come from
    // this pass's file.
    show(psx_config(), path.c_str());
    // Dropping the four letters of "game" leaves ".bin", ".BIN" and ".Img", so a warning that
    // changed the case would not match.
    const std::string ext = std::string(name).substr(4);
    const std::string want = "You picked a track image (" + ext + ")";
    EXPECT_TRUE(uih::find_text(want.c_str()).found) << name << "\n" << uih::frame_text();
  }
  const std::string cue = dir.file("game.cue", "FILE \"game.bin\" BINARY\n");
  show(psx_config(), cue.c_str());
  EXPECT_FALSE(uih::find_text("You picked a track image").found);
}


TEST_F(Wizard, DiscFrameCountsLocatedDiscsAndFindsSiblings) {
  {
    DiscSet set(2);
    // Discs 1 and 2 exist, which gives 2 of 3; the search stays enabled because one is missing and
    // one is known.
    show_set(set, set.paths[0].c_str());
    EXPECT_TRUE(uih::text_shown("2 of 3 located")) << uih::frame_text();
    EXPECT_TRUE(uih::text_shown("2. Disc images (3)"));
    EXPECT_FALSE(uih::find("Find other discs").disabled);
  }
  {
    DiscSet set(0);
    // No file exists and no game is opened, so the search has no folder to start from.
    show_set(set, nullptr);
    EXPECT_TRUE(uih::text_shown("0 of 3 located")) << uih::frame_text();
    EXPECT_TRUE(uih::find("Find other discs").disabled);
    EXPECT_TRUE(tooltip("Find other discs", "Pick one disc first, then this looks for the rest."));
    // The player picks disc 1 elsewhere; disc 2 lies beside it under its own name.
    TempDir other;
    const std::string d1 = other.file("Game (Disc 1).cue", "FILE \"x.bin\" BINARY\n");
    other.file("Game (Disc 2).cue", "FILE \"x.bin\" BINARY\n");
    // Index 0 is disc 1. Both new files lie outside the set's own folder, so disc 2 can be found
    // only by looking beside disc 1; disc 3 is nowhere, which gives one more and a total of 2 of
    // 3.
    launcher_model_set_disc_path(&s_m, 0, d1.c_str());
    uih::frames(2);
    ASSERT_FALSE(uih::find("Find other discs").disabled) << uih::frame_text();
    ASSERT_TRUE(uih::click("Find other discs"));
    ASSERT_TRUE(uih::wait_until([] { return s_m.job_status_text[0] != 0; }, 10));
    EXPECT_STREQ(s_m.job_status_text, "Located 1 more disc image(s).");
    uih::frames(2);
    EXPECT_TRUE(uih::text_shown("2 of 3 located"));
    // Text scrolled out of view may not be drawn, so the end of the page is brought into view
    // before the message is looked for.
    ASSERT_TRUE(uih::scroll_to("Quit"));
    EXPECT_TRUE(uih::text_shown("Located 1 more disc image(s).")) << uih::frame_text();
  }
}

TEST_F(Wizard, SlotBrowseOpensTheBuiltInBrowserInsideTheWiderWizard) {
  DiscSet set(1);
  show_set(set, set.paths[0].c_str());
  const uih::Item before = uih::find("Quit");
  ASSERT_TRUE(before.found);
  // find() returns the first match of the frame, so the window filter keeps it to the disc frame's
  // own Browse buttons.
  const uih::Item browse = uih::find("Browse", uih::Match::Exact, "##setup_discs");
  ASSERT_TRUE(browse.found) << uih::frame_text();
  ASSERT_TRUE(uih::click("Browse", uih::Match::Exact, SDL_BUTTON_LEFT, "##setup_discs"));
  ASSERT_TRUE(uih::wait_until([] { return g_rom_picker.open; }, 10));
  EXPECT_TRUE(g_rom_picker.embedded);
  EXPECT_EQ(g_rom_picker.kind, BUILTIN_PICKER_DISC_SLOT);
  uih::frames(3);
  // The browser's items are drawn in the wizard's own window, now 720 wide.
  bool in_wizard = false;
  // ImGui builds a child window's name from its parent's, so the substring test also accepts items
  // in the browser's child windows.
  for (const uih::Item& it : uih::items())
    if (it.window.find("First-run setup") != std::string::npos && it.text == "Cancel") in_wizard = true;
  EXPECT_TRUE(in_wizard) << uih::frame_text();
  EXPECT_FALSE(uih::text_shown("Setup required"));
  ImGuiWindow* w = ImGui::FindWindowByName("First-run setup");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 720.0f);
}

TEST_F(Wizard, HeldPreparationShowsProgressUntilReleased) {
  TempDir dir;
  const std::string cue = dir.file("game.cue", "FILE \"game.bin\" BINARY\n");
  TrelvikLauncherCConfig c = psx_config();
  c.prepare = held_prepare;
  c.preparation_required = 1;
  c.setup_play_label = "Prepare disc…";
  show(c, cue.c_str());
  // Has to come before the click; with released still true the job would run straight through.
  s_job.released = false;
  ASSERT_TRUE(uih::click("Prepare disc…")) << uih::frame_text();
  ASSERT_TRUE(uih::wait_until([] { return uih::text_shown("WARNING: preparing the disc"); }, 600))
      << uih::frame_text();
  EXPECT_TRUE(uih::text_shown("Please wait — Test Game is working. Do not close this window."));
  EXPECT_FALSE(uih::text_shown("Setup required"));
  EXPECT_FLOAT_EQ(s_m.job_progress, 0.4f);
  const uih::TextRun warn = uih::find_text("WARNING: preparing the disc");
  // Recorded text carries a packed colour, so the theme's four floats are packed the same way
  // before comparing.
  const ImU32 want = ImGui::ColorConvertFloat4ToU32(
      ImVec4(s_theme.colors[14][0], s_theme.colors[14][1], s_theme.colors[14][2], s_theme.colors[14][3]));
  EXPECT_EQ(warn.color, want);
  uih::frames(5);
  EXPECT_TRUE(uih::text_shown("WARNING: preparing the disc"));  // still held
  {
    // Changing the flag under the lock keeps the release from falling between the job's check of
    // it and its going to sleep.
    std::lock_guard<std::mutex> g(s_job.lock);
    s_job.released = true;
  }
  s_job.cv.notify_all();
  ASSERT_TRUE(uih::wait_until([] { return !s_m.job_running; }, 600));
  uih::frames(3);
  EXPECT_FALSE(uih::text_shown("Please wait"));
  EXPECT_EQ(s_job.input, cue);
}

TEST_F(Wizard, AutoFinishingHostClosesOnceReadyButNotBeforeARelaunch) {
  TempDir dir;
  const std::string cue = dir.file("game.cue", "FILE \"game.bin\" BINARY\n");
  TrelvikLauncherCConfig c = psx_config();
  c.preparation_required = 1;
  c.prepare = held_prepare;
  show(c, cue.c_str());
  EXPECT_FALSE(uih::find("Continue to launcher").found);
  EXPECT_TRUE(uih::text_shown("Setup required"));
  // Prepared, but a relaunch is pending: the wizard stays.
  s_m.prepared = 1;
  s_m.launcher_result = LAUNCHER_RESULT_RELAUNCH;
  uih::frames(3);
  EXPECT_EQ(s_m.setup_open, 1);
  EXPECT_TRUE(uih::text_shown("Setup required"));
  // With the relaunch gone nothing holds the wizard, and it closes without a click.
  s_m.launcher_result = LAUNCHER_RESULT_RUNNING;
  ASSERT_TRUE(uih::wait_until([] { return s_m.setup_open == 0; }, 10));
  uih::frames(2);
  EXPECT_FALSE(uih::text_shown("Setup required"));
}

TEST_F(Wizard, QuitEndsTheRunAndStaysReachableInA640x480Window) {
  // Replaces the window from SetUp with a small one. The draw callback goes too, because
  // launcher_backend_run draws its own frames.
  uih::set_draw(nullptr);
  uih::close();
  ASSERT_TRUE(uih::open(640, 480));
  TrelvikLauncherCConfig c = psx_config();
  launcher_model_init(&s_m, nullptr, &c, nullptr);
  s_m.setup_open = 1;
  // The first lambda runs on this thread and the second on the script's thread, taking turns frame
  // by frame.
  const int32_t rc = uih::run_loop([] { return launcher_backend_run(uih::platform(), &s_m, &s_theme); },
                                   [] {
                                     uih::frames(3);
                                     ASSERT_TRUE(uih::scroll_to("Quit")) << uih::frame_text();
                                     const uih::Item q = uih::find("Quit");
                                     ImGuiViewport* vp = ImGui::GetMainViewport();
                                     // The whole button must lie between the top and the bottom of
                                     // the viewport, not just be found in the page.
                                     EXPECT_LE(q.y1, vp->Size.y);
                                     EXPECT_GE(q.y0, 0.0f);
                                     ASSERT_TRUE(uih::click("Quit"));
                                     // Gives the loop the turns it needs to leave; the wait ends
                                     // early once launcher_backend_run has returned.
                                     uih::wait_until([] { return uih::loop_ended(); }, 30);
                                   });
  EXPECT_EQ(rc, LAUNCHER_RESULT_CLOSED);
}

}  // namespace
