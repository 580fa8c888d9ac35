// The real program in its window on the (virtual) X display, with keys sent to the window:
// the arrow keys turn the demo's cube through the default key bindings; F7 opens the
// save-state menu, where S saves and L loads a slot; F8 opens the rewind strip, where Left
// steps back and Return loads the snapshot; Alt+Return reaches its hotkey action. Without a display the tests skip with the reason, and fail with it when CI=true.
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

#include "host/window_icon.h"
#include "host_fixtures.h"
#include "program_runner.h"
#include "display_required.h"
#include "x11_window.h"

using namespace host_fixtures;
namespace fs = std::filesystem;

namespace {

std::string demo_config(const fs::path& dir) {
  std::ifstream in(PSX_DEMO_GAME_TOML_BUILD);
  std::stringstream text;
  text << in.rdbuf() << "\n[video]\nwindow_width = 640\nrenderer = \"software\"\nantialiasing = false\n";
  const fs::path p = dir / "game.toml";
  write_text(p, text.str());
  return p.string();
}

std::vector<uint8_t> load_rgba(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int w = 0, h = 0;
  unsigned char* px = host_image_decode_rgba(bytes.data(), bytes.size(), &w, &h);
  if (!px) return {};
  std::vector<uint8_t> out(px, px + size_t(w) * h * 4);
  host_image_free(px);
  return out;
}

uint64_t differing_pixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return UINT64_MAX;
  uint64_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4)
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++n;
  return n;
}

std::string unique_title(const char* what) {
  return std::string("psxtrelvik input test ") + what + " " + std::to_string(getpid());
}

// One run of the demo with a screenshot at guest frame `frame`; `keys` (if any) are sent
// once the guest runs (or, with `keys_at_vblank`, once that many VBlanks have passed since the
// boot), held unless `release`. `later` keys follow once the file `after` exists: what the
// first keys did is done by then.
ProgramRun run_demo(const TempDir& cwd, const std::string& title, int frame, std::vector<const char*> keys,
                    bool alt, bool release, bool* sent, const std::vector<std::string>& more_env = {},
                    int keys_at_vblank = 0, std::vector<const char*> later = {}, const fs::path& after = {}) {
  const std::string toml = demo_config(cwd.path());
  std::vector<std::string> env = {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk",
                                  "PSX_SCREENSHOT_FRAME=" + std::to_string(frame), "PSX_SCREENSHOT_EXIT=1",
                                  "PSX_SCREENSHOT_PATH=shot.png"};
  env.insert(env.end(), more_env.begin(), more_env.end());
  // The program's benchmark line names the VBlank it is printed at: the event to wait for.
  std::string until = " (PSX_HLE_SCHEDULER)\n";
  if (keys_at_vblank > 0) {
    const std::string window = "1:" + std::to_string(keys_at_vblank);
    env.insert(env.end(), {"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=600000", "PSX_BENCH_WINDOW=" + window});
    until = "[BENCH] window=" + window + " ";
  }
  const std::vector<std::string> args = {"--game", toml, "--memcard-dir", cwd.path().string(), "--window-title",
                                         title};
  *sent = true;
  if (keys.empty()) return run_program(cwd.path(), env, args);
  return run_program_then(cwd.path(), env, args, until, [&](pid_t pid) {
    *sent = x11_send_keys(title.c_str(), keys.data(), int(keys.size()), alt, release);
    if (!*sent) {
      kill(pid, SIGKILL);
      return;
    }
    if (!later.empty()) {
      // Bounded only against a program that never writes it (two minutes); a key that was
      // lost leaves the file missing and the test fails on what the program printed.
      for (int i = 0; i < 1200 && !fs::exists(after) && kill(pid, 0) == 0; ++i) usleep(100 * 1000);
      *sent = x11_send_keys(title.c_str(), later.data(), int(later.size()), alt, release);
      if (!*sent) {
        kill(pid, SIGKILL);
        return;
      }
    }
    // Held keys: a window of another test appearing on the shared display can take the focus,
    // and a window that loses it forgets its held keys; press them again while the run goes on
    // (until the window has closed, however long a loaded machine takes to reach the frame).
    for (int i = 0; !release && i < 2400; ++i) {
      usleep(250 * 1000);
      if (!x11_window_exists(title.c_str())) break;
      if (!x11_send_keys(title.c_str(), keys.data(), int(keys.size()), alt, false)) break;
    }
  });
}

TEST(InputWindow, ArrowKeysTurnTheDemosCube) {
  REQUIRE_DISPLAY("the input tests");
  TempDir still, turned;
  bool sent = false;
  const ProgramRun a = run_demo(still, unique_title("still"), 240, {}, false, false, &sent);
  ASSERT_EQ(a.status, 0) << a.output;
  ASSERT_NE(a.output.find("psxtrelvik: screenshot shot.png written\n"), std::string::npos) << a.output;
  const std::string title = unique_title("turn");
  const ProgramRun b = run_demo(turned, title, 240, {"Right", "Up"}, false, false, &sent);
  ASSERT_TRUE(sent) << "no window titled \"" << title << "\"\n" << b.output;
  ASSERT_EQ(b.status, 0) << b.output;
  ASSERT_NE(b.output.find("psxtrelvik: screenshot shot.png written\n"), std::string::npos) << b.output;
  const auto pa = load_rgba(still.path() / "shot.png"), pb = load_rgba(turned.path() / "shot.png");
  ASSERT_FALSE(pa.empty());
  ASSERT_EQ(pa.size(), pb.size());
  // The same guest frame: only the held keys (the cube's turn, the named buttons) differ.
  EXPECT_GT(differing_pixels(pa, pb), 1000u) << "the held arrows changed the picture";
}

TEST(InputWindow, HotkeysReachTheirActions) {
  REQUIRE_DISPLAY("the input tests");
  TempDir cwd;
  bool sent = false;
  const std::string title = unique_title("hotkeys");
  // F7 opens the save-state menu, S saves slot 1 and closes it; once the slot's file is
  // written, F7 again and L load slot 1. Escape closes a menu that a refused load would have
  // left open, so the run always ends; F8 with rewind off only says so in a toast.
  const ProgramRun r = run_demo(cwd, title, 200, {"F7", "s"}, false, true, &sent, {}, 0,
                                {"F7", "l", "Escape", "F8"}, cwd.path() / "openbios" / "state_80010000_slot00.pst");
  ASSERT_TRUE(sent) << "no window titled \"" << title << "\"\n" << r.output;
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("savestate: SAVED slot 0 @ pc=0x"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("savestate: LOADED slot 0 -> resuming pc=0x"), std::string::npos) << r.output;
}

// Rewind with a snapshot every frame. F8 opens the strip on the newest snapshot, the one of
// the frame before the strip opened; Left twice steps two more back and Return accepts. The
// guest is then three frames behind the frames the window counted, so the picture it shows
// at the window's frame 600 is the one a run without keys shows at frame 597.
TEST(InputWindow, RewindStepsBackToTheFrameItShowed) {
  REQUIRE_DISPLAY("the input tests");
  const std::vector<std::string> rewind = {"PSX_REWIND=1", "PSX_REWIND_INTERVAL=1"};
  TempDir still, back;
  bool sent = false;
  const ProgramRun a = run_demo(still, unique_title("rewind still"), 597, {}, false, false, &sent, rewind);
  ASSERT_EQ(a.status, 0) << a.output;
  ASSERT_NE(a.output.find("psxtrelvik: screenshot shot.png written\n"), std::string::npos) << a.output;
  EXPECT_NE(a.output.find("psxtrelvik: rewind on (interval=1 fmv=4 depth=50 ~0.8s)"), std::string::npos)
      << a.output;
  const std::string title = unique_title("rewind back");
  // 300 VBlanks into the run: the game has started (the frames count from there), and the
  // toasts are long gone by frame 600.
  const ProgramRun b =
      run_demo(back, title, 600, {"F8", "Left", "Left", "Return"}, false, true, &sent, rewind, 300);
  ASSERT_TRUE(sent) << "no window titled \"" << title << "\"\n" << b.output;
  ASSERT_EQ(b.status, 0) << b.output;
  ASSERT_NE(b.output.find("psxtrelvik: screenshot shot.png written\n"), std::string::npos) << b.output;
  EXPECT_NE(b.output.find("savestate: load_timing"), std::string::npos) << "nothing was loaded\n" << b.output;
  const auto pa = load_rgba(still.path() / "shot.png"), pb = load_rgba(back.path() / "shot.png");
  ASSERT_FALSE(pa.empty());
  ASSERT_EQ(pa.size(), pb.size());
  EXPECT_EQ(differing_pixels(pa, pb), 0u);
}

TEST(InputWindow, AltReturnAsksForFullscreen) {
  REQUIRE_DISPLAY("the input tests");
  TempDir cwd;
  bool asked = false, closed = false;
  const std::string title = unique_title("fullscreen");
  const std::string toml = demo_config(cwd.path());
  const ProgramRun r = run_program_then(
      cwd.path(), {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk"}, {"--game", toml, "--window-title", title},
      " (PSX_HLE_SCHEDULER)\n", [&](pid_t pid) {
        asked = x11_alt_return_requests_fullscreen(title.c_str());
        closed = x11_close_window(title.c_str());
        if (!closed) kill(pid, SIGKILL);
      });
  EXPECT_TRUE(asked) << "no full-screen request for \"" << title << "\"\n" << r.output;
  ASSERT_TRUE(closed) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
