// The real program in its game window on the (virtual) X display, with the bundled demo: in
// software and OpenGL, a screenshot requested through the program's screenshot switches is
// the displayed picture, the save-state menu opened with F7 is the window's picture while it
// holds the game, and closing the window as a window manager does ends the run with status 0
// after the ordered teardown. Without a display the tests skip with the reason, and
// fail with it when CI=true.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_fixtures.h"
#include "program_runner.h"
#include "display_required.h"
#include "x11_window.h"

using namespace host_fixtures;
namespace fs = std::filesystem;

namespace {

// The demo's configuration with the window's settings added.
std::string demo_config(const fs::path& dir, const char* renderer) {
  std::ifstream in(PSX_DEMO_GAME_TOML_BUILD);
  std::stringstream text;
  text << in.rdbuf() << "\n[video]\nwindow_width = 640\nrenderer = \"" << renderer
       << "\"\nantialiasing = false\n";
  const fs::path p = dir / "game.toml";
  write_text(p, text.str());
  return p.string();
}

// Pixels of the window picture that differ (by more than `tol` in a channel) from the
// reference picture scaled by whole numbers into the window.
uint64_t differing(const Picture& shot, const Picture& ref, int tol) {
  if (shot.w % ref.w || shot.h % ref.h) return uint64_t(shot.w) * shot.h;
  const int sx = shot.w / ref.w, sy = shot.h / ref.h;
  uint64_t bad = 0;
  for (int y = 0; y < shot.h; ++y)
    for (int x = 0; x < shot.w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int a = shot.rgba[(size_t(y) * shot.w + x) * 4 + c];
        const int b = ref.rgba[(size_t(y / sy) * ref.w + x / sx) * 4 + c];
        if (std::abs(a - b) > tol) {
          ++bad;
          break;
        }
      }
  return bad;
}

// Picture pixels of the reference whose window pixel (the top left of its block) differs by
// more than `tol` in a channel.
uint64_t differing_picture_pixels(const Picture& shot, const Picture& ref, int tol) {
  if (shot.w % ref.w || shot.h % ref.h) return uint64_t(ref.w) * ref.h;
  const int sx = shot.w / ref.w, sy = shot.h / ref.h;
  uint64_t bad = 0;
  for (int y = 0; y < ref.h; ++y)
    for (int x = 0; x < ref.w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int a = shot.rgba[(size_t(y * sy) * shot.w + x * sx) * 4 + c];
        const int b = ref.rgba[(size_t(y) * ref.w + x) * 4 + c];
        if (std::abs(a - b) > tol) {
          ++bad;
          break;
        }
      }
  return bad;
}

// Tests may run side by side on one display: each program gets its own window title.
std::string unique_title(const char* what) {
  return std::string("psxtrelvik window test ") + what + " " + std::to_string(getpid());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Software: every window pixel is the reference's pixel, scaled 2x. OpenGL draws the demo
// with its own rasteriser and widens 5-bit colours its own way: picture pixels may differ by
// a few levels, and a few hundred of the 76,800 along the triangles' edges.
struct ShotCase {
  const char* renderer;
  int tolerance;     // per channel
  uint64_t at_most;  // picture pixels beyond the tolerance
};

void expect_screenshot_is_the_picture(const ShotCase& c) {
  TempDir cwd;
  const std::string toml = demo_config(cwd.path(), c.renderer);
  const fs::path shot = cwd.path() / "shot.png";
  const ProgramRun r =
      run_program(cwd.path(),
                  {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_SCREENSHOT_FRAME=120",
                   "PSX_SCREENSHOT_EXIT=1", "PSX_SCREENSHOT_PATH=shot.png"},
                  {"--game", toml, "--memcard-dir", cwd.path().string(), "--window-title",
                   unique_title("shot")});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(
      r.output.find(std::string("psxtrelvik: renderer backend requested: ") + c.renderer + "\n"),
      std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("psxtrelvik: present cadence: "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("headless frontend enabled"), std::string::npos) << r.output;
  ASSERT_NE(r.output.find("psxtrelvik: screenshot shot.png written\n"), std::string::npos)
      << r.output;
  Picture got, ref;
  ASSERT_TRUE(load_png(shot, &got));
  ASSERT_TRUE(load_png(std::string(PSX_E2E_REFERENCE_DIR) + "/demo_skip_frame120.png", &ref));
  EXPECT_EQ(got.w, 640);
  EXPECT_EQ(got.h, 480);
  if (c.at_most == 0) {
    EXPECT_EQ(differing(got, ref, c.tolerance), 0u)
        << "the window picture against the demo's frame 120";
  } else {
    EXPECT_LE(differing_picture_pixels(got, ref, c.tolerance), c.at_most)
        << "the window picture against the demo's frame 120";
  }
}

TEST(WindowProgram, SoftwareScreenshotIsTheDisplayedPicture) {
  REQUIRE_DISPLAY("the window tests");
  expect_screenshot_is_the_picture({"software", 0, 0});
}

TEST(WindowProgram, OpenGlScreenshotIsTheDisplayedPicture) {
  REQUIRE_DISPLAY("the window tests");
  // The edge count follows the frame's edge length: about 430 at the demo's frame 120 of today.
  expect_screenshot_is_the_picture({"opengl", 8, 600});
}

// F7 opens the save-state menu on a fresh state folder (every slot new); the screenshot of the
// held frame is the menu's panel drawn over the whole 640 x 480 window, compared with its
// reference (PSX_UPDATE_REFERENCES=1 writes the reference instead, outside CI: look at it). The
// key comes once frames have been presented, and at the guest's start, which on a loaded
// machine is before the first picture: the menu is drawn over a black window then.
TEST(WindowProgram, OpenSaveStateMenuIsTheWindowsPicture) {
  REQUIRE_DISPLAY("the window tests");
  struct Case {
    const char* name;
    const char* until;  // the line after which F7 is sent
  } const cases[] = {
      // The benchmark line names its VBlank: 30 frames were presented.
      {"after thirty frames", "[BENCH] window=1:30 "},
      {"at the guest's start", " (PSX_HLE_SCHEDULER)\n"},
  };
  const std::string ref_path = std::string(PSX_E2E_REFERENCE_DIR) + "/savestate_menu_window.png";
  const bool update = updating_references();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    const std::string toml = demo_config(cwd.path(), "opengl");
    const fs::path shot = cwd.path() / "menu.png";
    const std::string title = unique_title("menu");
    bool sent = false, closed_by_test = false;
    const ProgramRun r = run_program_then(
        cwd.path(),
        {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_SCREENSHOT_HELD=1", "PSX_SCREENSHOT_EXIT=1",
         "PSX_SCREENSHOT_PATH=menu.png", "PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=600000",
         "PSX_BENCH_WINDOW=1:30"},
        {"--game", toml, "--memcard-dir", cwd.path().string(), "--window-title", title}, c.until,
        [&](pid_t pid) {
          const char* keys[] = {"F7"};
          sent = x11_send_keys(title.c_str(), keys, 1, false, true);
          // The program ends itself once the picture is written; a key that never arrived
          // would leave it running, so the window is closed after a generous wait (two minutes).
          for (int i = 0; i < 1200 && sent && kill(pid, 0) == 0 && !fs::exists(shot); ++i) usleep(100 * 1000);
          if (!sent || !fs::exists(shot)) {
            closed_by_test = true;
            if (!x11_close_window(title.c_str())) kill(pid, SIGKILL);
          }
        });
    ASSERT_TRUE(sent) << "no window titled \"" << title << "\"\n" << r.output;
    ASSERT_FALSE(closed_by_test) << "the menu's picture was not written\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_NE(r.output.find("psxtrelvik: screenshot menu.png written\n"), std::string::npos)
        << r.output;
    Picture got, ref;
    ASSERT_TRUE(load_png(shot, &got));
    EXPECT_EQ(got.w, 640);
    EXPECT_EQ(got.h, 480);
    // Both cases draw the same picture: the first writes it, the second compares with it.
    if (update && &c == &cases[0]) {
      fs::copy_file(shot, ref_path, fs::copy_options::overwrite_existing);
      reference_written(ref_path);
      continue;
    }
    ASSERT_TRUE(load_png(ref_path, &ref)) << ref_path << " (PSX_UPDATE_REFERENCES=1 writes it)";
    // The panel is drawn one texel to one pixel: every pixel as in the reference.
    EXPECT_EQ(differing(got, ref, 0), 0u) << "the open menu against its reference";
  }
}

// Keypad - turns the volume down and the bar of the on-screen display shows it, drawn by
// either renderer into the 640 x 480 window (scale 1): 32 x 240 at the right margin, centred,
// its 4-pixel light frame, and filled from the bottom by the level's share of 232 rows. The
// bar stays two seconds after a press, so the key is pressed again until a picture shows it
// (each press 5 lower, down to 0); the picture is the X server's copy of the window.
TEST(WindowProgram, KeypadVolumeKeysShowTheBar) {
  REQUIRE_DISPLAY("the window tests");
  for (const char* renderer : {"software", "opengl"}) {
    SCOPED_TRACE(renderer);
    TempDir cwd;
    const std::string toml = demo_config(cwd.path(), renderer);
    const std::string title = unique_title("volume");
    bool sent = false, seen = false;
    int fill = -1, frame_bad = 0, width = 0, height = 0;
    const ProgramRun r = run_program_then(
        cwd.path(),
        {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_RUNTIME_PERF_DIAG=1",
         "PSX_RUNTIME_PERF_DIAG_MS=600000", "PSX_BENCH_WINDOW=1:30"},
        {"--game", toml, "--memcard-dir", cwd.path().string(), "--window-title", title},
        "[BENCH] window=1:30 ", [&](pid_t pid) {
          const char* keys[] = {"KP_Subtract"};
          // At most two minutes of presses: a guard against a bar that never comes.
          for (int press = 0; press < 120 && !seen && kill(pid, 0) == 0; ++press) {
            sent = x11_send_keys(title.c_str(), keys, 1, false, true) || sent;
            for (int look = 0; look < 10 && !seen; ++look) {
              std::vector<unsigned> px;
              if (x11_window_picture(title.c_str(), &width, &height, &px) && width == 640 &&
                  height == 480) {
                auto at = [&](int x, int y) { return px[size_t(y) * 640 + size_t(x)]; };
                // The bar's top left corner and its dark interior below the frame.
                seen = at(600, 120) == 0xE0E0E0u && at(631, 359) == 0xE0E0E0u &&
                       at(604, 124) == 0x202020u;
                if (seen) {
                  for (int i = 0; i < 32; ++i)
                    for (int t = 0; t < 4; ++t)
                      frame_bad +=
                          (at(600 + i, 120 + t) != 0xE0E0E0u) + (at(600 + i, 356 + t) != 0xE0E0E0u);
                  for (int j = 0; j < 240; ++j)
                    for (int t = 0; t < 4; ++t)
                      frame_bad +=
                          (at(600 + t, 120 + j) != 0xE0E0E0u) + (at(628 + t, 120 + j) != 0xE0E0E0u);
                  fill = 0;
                  while (fill < 232 && at(615, 355 - fill) == 0xFFFFFFu) ++fill;
                  for (int k = fill; k < 232; ++k) frame_bad += at(615, 355 - k) != 0x202020u;
                }
              }
              if (!seen) usleep(100 * 1000);
            }
          }
          if (!x11_close_window(title.c_str())) kill(pid, SIGKILL);
        });
    ASSERT_TRUE(sent) << "no window titled \"" << title << "\"\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(seen) << "no picture of the " << width << " x " << height
                      << " window showed the bar\n"
                      << r.output;
    EXPECT_EQ(frame_bad, 0) << "the frame and the unfilled interior";
    // Some level 95, 90, ... 0: its fill is (level * 232 + 50) / 100 rows.
    bool a_level = false;
    for (int level = 95; level >= 0; level -= 5)
      a_level = a_level || fill == (level * 232 + 50) / 100;
    EXPECT_TRUE(a_level) << fill << " rows filled";
  }
}

TEST(WindowProgram, ClosingTheWindowEndsWithStatusZero) {
  REQUIRE_DISPLAY("the window tests");
  TempDir cwd;
  const std::string toml = demo_config(cwd.path(), "software");
  bool closed = false;
  const std::string title = unique_title("close");
  const ProgramRun r = run_program_then(cwd.path(), {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk"},
                                        {"--game", toml, "--window-title", title},
                                        " (PSX_HLE_SCHEDULER)\n", [&](pid_t pid) {
                                          closed = x11_close_window(title.c_str());
                                          if (!closed) kill(pid, SIGKILL);
                                        });
  ASSERT_TRUE(closed) << "no window titled \"" << title << "\"\n" << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  // The window-close road: no completion line and no exit trace, the report names the origin.
  EXPECT_EQ(r.output.find("execution completed"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(cwd.path() / "psx_cps_exit_trace.json"));
  const std::string report = read_file(cwd.path() / "psx_last_run_report.json");
  EXPECT_NE(report.find("sdl_window_close"), std::string::npos) << report;
}

}  // namespace

namespace {

// A folder without settings.toml and no size given: the window opens at the size the
// launcher's Settings page shows until another is chosen, 960 x 720, not maximised.
TEST(WindowProgram, WithoutASizeTheWindowOpensAtTheLaunchersFirstSize) {
  REQUIRE_DISPLAY("the window tests");
  TempDir cwd;
  const std::string title = unique_title("size");
  int w = 0, h = 0;
  bool seen = false, closed = false;
  const ProgramRun r = run_program_then(
      cwd.path(), {"SDL_AUDIO_DRIVER=disk"}, {"--no-launcher", "--renderer", "software", "--window-title", title},
      " (PSX_HLE_SCHEDULER)\n", [&](pid_t pid) {
        std::vector<unsigned> px;
        seen = x11_window_picture(title.c_str(), &w, &h, &px);
        closed = x11_close_window(title.c_str());
        if (!closed) kill(pid, SIGKILL);
      });
  ASSERT_TRUE(seen && closed) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 720);
}

// Without sound the game plays on, and the program says so in one line of its own with the
// reason: no audio system, or no device the system could open.
TEST(WindowProgram, NoSoundIsSaidInOneLine) {
  REQUIRE_DISPLAY("the window tests");
  TempDir cwd;
  const std::string toml = demo_config(cwd.path(), "software");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string line;  // empty: sound plays, no such line
  };
  const std::vector<Case> cases = {
      {"no such audio system", {"SDL_AUDIO_DRIVER=no_such_driver"},
       "psxtrelvik: no sound this run: the audio system could not start ("},
      {"a device that cannot be opened",
       {"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + (cwd / "no_folder" / "out.raw").string()},
       "psxtrelvik: no sound this run: no audio device could be opened ("},
      {"a device that opens", {"SDL_AUDIO_DRIVER=disk"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    for (const char* e : {"PSX_NO_LAUNCHER=1", "PSX_SCREENSHOT_FRAME=5", "PSX_SCREENSHOT_EXIT=1",
                          "PSX_SCREENSHOT_PATH=sound.png"})
      env.push_back(e);
    const ProgramRun r = run_program(cwd.path(), env, {"--game", toml, "--window-title", unique_title("sound")});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("psxtrelvik: screenshot sound.png written\n"), std::string::npos)
        << "the game ran on\n" << r.output;
    const size_t at = r.output.find("psxtrelvik: no sound this run: ");
    if (c.line.empty()) {
      EXPECT_EQ(at, std::string::npos) << r.output;
    } else {
      EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("psxtrelvik: no sound this run: ", at + 1), std::string::npos)
          << "one line\n" << r.output;
    }
  }
}

// PSX_SCREENSHOT_PATH names the player's own file, absolute or relative to the folder the
// program was started in, and that file is written whole, in both renderers; a file that
// cannot be written is told in one line and leaves nothing behind.
TEST(WindowProgram, ScreenshotGoesToTheFileThePlayerNames) {
  REQUIRE_DISPLAY("the window tests");
  TempDir root;
  const fs::path cwd = root / "started_here";
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(cwd / "shots");
  fs::create_directories(elsewhere);
  fs::create_directories(cwd / "a_folder.png");
  write_text(cwd / "old.png", "the old picture");
  const std::string toml = demo_config(cwd, "software");
  const std::string gl_toml = demo_config(elsewhere, "opengl");
  struct Case {
    const char* name;
    std::string toml;
    std::string path;  // as the player gives it
    fs::path file;     // where it lands, empty when nothing is written
    std::string line;  // the line that says why not
  };
  const std::vector<Case> cases = {
      {"absolute, software", toml, (elsewhere / "abs_sw.png").string(), elsewhere / "abs_sw.png", ""},
      {"absolute, OpenGL", gl_toml, (elsewhere / "abs_gl.png").string(), elsewhere / "abs_gl.png", ""},
      {"relative, in a folder below", toml, "shots/low.png", cwd / "shots" / "low.png", ""},
      {"relative, climbing out", toml, "../up.png", root / "up.png", ""},
      {"relative, OpenGL", gl_toml, "../up_gl.png", root / "up_gl.png", ""},
      {"an existing file is replaced whole", toml, "old.png", cwd / "old.png", ""},
      {"a folder that does not exist", toml, "nowhere/x.png", "",
       "psxtrelvik: screenshot nowhere/x.png could not be written: "},
      {"a folder where the file would be", toml, "a_folder.png", "",
       "psxtrelvik: screenshot a_folder.png could not be written: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run_program(cwd,
                                     {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_SCREENSHOT_FRAME=5",
                                      "PSX_SCREENSHOT_EXIT=1", "PSX_SCREENSHOT_PATH=" + c.path},
                                     {"--game", c.toml, "--window-title", unique_title("own file")});
    EXPECT_EQ(r.status, 0) << r.output;
    if (c.file.empty()) {
      EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
      EXPECT_NE(r.output.find("psxtrelvik: screenshot " + c.path + " FAILED\n"), std::string::npos)
          << r.output;
      EXPECT_FALSE(fs::exists(cwd / "nowhere"));
      EXPECT_TRUE(fs::is_directory(cwd / "a_folder.png"));
      EXPECT_TRUE(fs::is_empty(cwd / "a_folder.png"));
    } else {
      EXPECT_NE(r.output.find("psxtrelvik: screenshot " + c.path + " written\n"), std::string::npos)
          << r.output;
      Picture got;
      ASSERT_TRUE(load_png(c.file, &got)) << c.file;
      EXPECT_EQ(got.w, 640);
      EXPECT_EQ(got.h, 480);
    }
    EXPECT_EQ(r.output.find("is not a name inside"), std::string::npos) << r.output;
  }
  // Nothing but the pictures: no temporary file stays beside any of them.
  for (const fs::path& dir : {root.path(), cwd, cwd / "shots", elsewhere})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace

namespace {

// LSAN_OPTIONS with its suppressions file copied into `dir`, or nothing when no file is named.
std::string moved_suppressions(const fs::path& dir) {
  const char* was = getenv("LSAN_OPTIONS");
  std::string opts = was ? was : "";
  const std::string key = "suppressions=";
  const size_t at = opts.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size(), end = opts.find(':', from);
  const fs::path file = opts.substr(from, end == std::string::npos ? std::string::npos : end - from);
  std::error_code ec;
  fs::copy_file(file, dir / "lsan_suppressions.txt", fs::copy_options::overwrite_existing, ec);
  if (ec) return "";
  opts.replace(from, file.string().size(), (dir / "lsan_suppressions.txt").string());
  return "LSAN_OPTIONS=" + opts;
}

// The program folder carries what the program needs: copied elsewhere, with the build and
// source trees out of reach (empty folders mounted over them in a namespace of the run's own),
// the copy finds its configuration, BIOS and the demo beside itself and shows the demo's frame.
TEST(WindowProgram, ProgramFolderCopiedElsewhereRunsOnItsOwn) {
  REQUIRE_DISPLAY("the window tests");
  const fs::path program_dir = fs::path(PSX_PROGRAM).parent_path();
  const fs::path build_dir = program_dir.parent_path();
  const fs::path source_dir = fs::path(PSX_E2E_REFERENCE_DIR).parent_path().parent_path().parent_path();
  TempDir cwd;
  const ProgramRun can =
      run_program_copy("/usr/bin/unshare", cwd.path(), {}, {"--user", "--map-root-user", "--mount", "true"});
  if (can.status != 0) {
    const std::string why = "no mount namespace to put the build out of reach: " + can.output;
    SKIP_OR_FAIL_IN_CI(why);
  }
  const fs::path app = cwd.path() / "psx app";
  for (const fs::path& tree : {build_dir, source_dir}) {
    const auto rel = app.lexically_relative(tree);
    ASSERT_TRUE(rel.empty() || *rel.begin() == "..") << "the copy would be inside " << tree;
  }
  // The folder as the build makes it; what earlier runs wrote into it (cards, settings, key
  // bindings, save states) stays behind.
  copy_program_folder(app);
  {
    std::ofstream toml(app / "game.toml", std::ios::app);
    toml << "\n[video]\nwindow_width = 640\nrenderer = \"software\"\nantialiasing = false\n";
  }
  // Exit 97: a tree could not be mounted over; 98: the build's program is still there; 124: the
  // program never got to its screenshot (a copy that misses its disc waits for one).
  const std::string hide =
      "for d in \"$1\" \"$2\"; do mount -t tmpfs out-of-reach \"$d\" || exit 97; done; "
      "test -e \"$1/bin/psxtrelvik\" && exit 98; shift 2; exec timeout 240 \"$@\"";
  std::vector<std::string> env = {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_SCREENSHOT_FRAME=120",
                                  "PSX_SCREENSHOT_EXIT=1", "PSX_SCREENSHOT_PATH=shot.png"};
  // A sanitizer build's leak suppressions live in the source tree, which this run cannot see.
  if (const std::string lsan = moved_suppressions(cwd.path()); !lsan.empty()) env.push_back(lsan);
  const ProgramRun r = run_program_copy(
      "/usr/bin/unshare", cwd.path(), env,
      {"--user", "--map-root-user", "--mount", "sh", "-c", hide, "hide", build_dir.string(),
       source_dir.string(), (app / "psxtrelvik").string(), "--window-title", unique_title("copy")});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const std::string& line :
       {"psxtrelvik: loaded game config " + (app / "game.toml").string() + " (",
        "loading BIOS from " + (app / "bios" / "openbios.bin").string() + "\n",
        std::string("local EXE)\n"),
        std::string("psxtrelvik: screenshot shot.png written\n")})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  EXPECT_EQ(r.output.find("running it interpreted"), std::string::npos) << r.output;
  Picture got, ref;
  ASSERT_TRUE(load_png(app / "shot.png", &got) || load_png(cwd.path() / "shot.png", &got)) << r.output;
  ASSERT_TRUE(load_png(std::string(PSX_E2E_REFERENCE_DIR) + "/demo_skip_frame120.png", &ref));
  EXPECT_EQ(differing(got, ref, 0), 0u) << "the copy's window picture against the demo's frame 120";
}

}  // namespace
