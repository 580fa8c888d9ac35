// The overlay worker: where the capture store goes (environment, environment files, the
// default), the compile command it builds, and a failure carried back to main.
#include <gtest/gtest.h>

#include "host/overlay_worker.h"
#include "host_fixtures.h"

using namespace host_fixtures;

namespace {

// These tests give the overlay worker an executable folder and a project root, both temporary, and
// check what it derives from them. The first two call the path choice and the command builder
// directly, with no thread. The last starts the worker and joins it, then reads the verdict from
// the join and the details from captured output. The environment is shared by the whole process,
// so tests that depend on it unset both capture variables first.
OverlayWorkerInputs inputs(const TempDir& root, const TempDir& exe) {
  OverlayWorkerInputs in;
  in.project_root = root.path();
  in.exe_dir = exe.path();
  in.game_id = "QZXW_042.17";
  return in;
}

}  // namespace

TEST(OverlayWorker, CaptureFileChoice) {
  TempDir root, exe;
  const OverlayWorkerInputs in = inputs(root, exe);
  ScopedEnv no_captures("PSX_OVERLAY_CAPTURES", std::nullopt);
  ScopedEnv no_root("PSX_OVERLAY_CAPTURE_ROOT", std::nullopt);
  EXPECT_EQ(overlay_worker_capture_file(in), exe.path() / "overlay_captures.json");
  {
    // This variable names the file itself, and a relative value is resolved against the project
    // root, not the working directory.
    ScopedEnv rel("PSX_OVERLAY_CAPTURES", "caps/c.json");
    EXPECT_EQ(overlay_worker_capture_file(in), root.path() / "caps/c.json");
  }
  {
    // This variable names a directory instead, so the game id and the file name are appended to
    // it.
    ScopedEnv abs("PSX_OVERLAY_CAPTURE_ROOT", "/abs/store");
    EXPECT_EQ(overlay_worker_capture_file(in), fs::path("/abs/store") / "QZXW_042.17" / "overlay_captures.json");
  }
  // An .env with unrelated keys does not stop the search; the executable's own file then
  // sets the root (quotes dropped), relative to its directory.
  write_text(root / ".env", "# comment\nOTHER=1\nnot a line\n");
  // The spaces around the key, the equals sign and the closing quote must all be trimmed for the
  // path below to match.
  write_text(exe / ".psxtrelvik.env", "  PSX_OVERLAY_CAPTURE_ROOT = \"store\"  \n");
  EXPECT_EQ(overlay_worker_capture_file(in), exe.path() / "store" / "QZXW_042.17" / "overlay_captures.json");
  // Mismatched quotes stay.
  write_text(root / ".psxtrelvik.env", "PSX_OVERLAY_CAPTURES='x.json\"\n");
  // The project root's file wins here even though the executable's file still sets a capture root.
  EXPECT_EQ(overlay_worker_capture_file(in), root.path() / "'x.json\"");
}

TEST(OverlayWorker, CompileCommand) {
  TempDir root, exe;
  OverlayWorkerInputs in = inputs(root, exe);
  const fs::path t = exe.path() / "overlay_toolchain";
  const std::string k = overlay_worker_compile_command(in, "/c/caps.json", "tcc");
  // The whole string is compared, so argument order and the quotes around each path count too.
  const std::string want = "\"" + (t / "python" / "python.exe").string() + "\" \"" +
                           (t / "compile_overlays.py").string() +
                           "\" --captures \"/c/caps.json\" --game-toml \"game.toml\" --recompiler \"" +
                           (t / "psxtrelvik-game.exe").string() + "\" --runtime-include \"" + (t / "include").string() +
                           "\" --out-dir \"" + (exe.path() / "cache").string() + "\" --cps --compiler tcc --tcc \"" +
                           (t / "tcc" / "tcc.exe").string() + "\"";
  EXPECT_EQ(k, want);
  EXPECT_EQ(overlay_worker_compile_command(in, "/c/caps.json", "gcc").find("--tcc"), std::string::npos);
}

TEST(OverlayWorker, RunsOnItsThreadAndReportsFailure) {
  ScopedEnv no_captures("PSX_OVERLAY_CAPTURES", std::nullopt);
  ScopedEnv no_root("PSX_OVERLAY_CAPTURE_ROOT", std::nullopt);
  TempDir root, exe;
  {
    OverlayWorker w;
    EXPECT_TRUE(overlay_worker_join(&w));  // never started
    OverlayWorkerInputs in = inputs(root, exe);
    // Three addresses, hence the "3 entries" expected in the output below.
    in.native_block = {0x80010000u, 0x80020000u, 0x80030000u};
    // Capture starts before the worker does and is read only after the join, so its start-up lines
    // are all in.
    testing::internal::CaptureStdout();
    overlay_worker_start(&w, in);
    EXPECT_TRUE(overlay_worker_join(&w));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxtrelvik: additive overlay capture store = " + (exe.path() / "overlay_captures.json").string()),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("psxtrelvik: overlay native blocklist seeded with 3 entries\n"), std::string::npos) << out;
    // The temporary folder holds no toolchain, yet the join above returned true: that absence is
    // reported, not treated as a failure.
    EXPECT_NE(out.find("psxtrelvik: tcc tier active but no bundled toolchain"), std::string::npos) << out;
  }
  {
    // A capture path the runtime refuses, whose fallback beside the executable is refused
    // too, ends the start-up.
    OverlayWorkerInputs bad = inputs(root, exe);
    // The executable folder must be too long as well, or the fallback beside it would be accepted
    // and start-up would succeed.
    bad.exe_dir = exe.path() / std::string(800, 'd');
    ScopedEnv long_cap("PSX_OVERLAY_CAPTURES", (exe.path() / std::string(800, 'c')).string());
    OverlayWorker w2;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    overlay_worker_start(&w2, bad);
    EXPECT_FALSE(overlay_worker_join(&w2));
    testing::internal::GetCapturedStdout();
    const std::string err2 = testing::internal::GetCapturedStderr();
    EXPECT_NE(err2.find("psxtrelvik: overlay cache init failed: overlay capture path exceeds runtime limit\n"),
              std::string::npos)
        << err2;
  }
}
