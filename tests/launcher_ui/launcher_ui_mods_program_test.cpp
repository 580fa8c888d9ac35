// The real program's launcher and its mods, run from a copy of its folder with no desktop file
// dialog on PATH: a .rizudu installed through the built-in browser beside a package that could
// not be loaded, whose selection lines a PLAY keeps; and a commit PLAY cannot make, said beside
// PLAY in the dashboard's picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display_required.h"
#include "host_fixtures.h"
#include "launcher_ui_fixtures.h"
#include "mod_zip_writer.h"
#include "program_runner.h"

using namespace host_fixtures;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string package(const std::string& id, const std::string& more) {
  return "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"PSXT-00001\"\n" + more;
}

// A run of the copy with no desktop dialog: PATH holds an empty folder, HOME the test's own,
// and the built-in browser starts in HOME as the one of an AppImage kept there would.
std::vector<std::string> environment(const fs::path& dir, const std::string& script) {
  fs::create_directories(dir / "empty-bin");
  fs::create_directories(dir / "home");
  return {"PATH=" + (dir / "empty-bin").string(), "HOME=" + (dir / "home").string(),
          "TRELVIK_APPIMAGE_PATH=" + (dir / "home" / "psxtrelvik.AppImage").string(),
          "LNG_SCRIPT=" + script};
}

TEST(LauncherModsProgram, AnArchiveInstallsThroughTheBrowserAndPlayKeepsABrokenPackagesLines) {
  REQUIRE_DISPLAY("the launcher mods program tests");
  TempDir dir;
  const fs::path app = dir.path() / "app";
  const fs::path program = copy_program_folder(app);
  const fs::path mods = app / "mods";
  write(mods / "packages" / "broken" / "1.0.0" / "manifest.toml", "format_version = 5\nid = 5\n");
  const std::string broken_lines =
      "[[package]]\nid = \"broken\"\nenabled = true\n[package.values]\nlevel = \"3\"\n";
  write(mods / "state.toml", "format_version = 2\n\n" + broken_lines);
  const std::vector<uint8_t> zip = mods_test::make_zip(
      {{.name = "manifest.toml",
        .data = mods_test::bytes_of(
            package("demo.alpha", "[[feature]]\nid = \"speed\"\nname = \"Speed Up\"\n")),
        .deflate = true}});
  write(dir.path() / "home" / "alpha.rizudu", std::string(zip.begin(), zip.end()));
  // Points of the 1100 x 880 window: "Install .rizudu" below the block of the package that
  // could not be loaded, then the archive's row in the browser (opened in HOME) and "Use
  // selected file"; then PLAY from the keyboard.
  const std::vector<std::string> env =
      environment(dir.path(),
                  "view:mods;wait:6;click:83,343;wait:6;click:277,377;wait:3;click:303,725;wait:6;"
                  "key:Backspace;key:Space;wait:4");
  const ProgramRun r = run_program_at(program, dir.path(), env, {"--launcher"}, k_started);
  ASSERT_TRUE(r.saw) << r.output;
  EXPECT_NE(
      r.output.find("psxtrelvik: mods: package broken 1.0.0 could not be loaded: line 2, `id = "
                    "5`: expected a string, not an integer (" +
                    (mods / "packages" / "broken" / "1.0.0" / "manifest.toml").string() + ")\n"),
      std::string::npos)
      << r.output;
  EXPECT_TRUE(fs::exists(mods / "packages" / "demo.alpha" / "1.0.0" / "manifest.toml")) << r.output;
  const std::string state = file_text(mods / "state.toml");
  EXPECT_NE(state.find(broken_lines), std::string::npos) << state;
  EXPECT_NE(state.find("id = \"demo.alpha\""), std::string::npos) << state;
}

TEST(LauncherModsProgram, ACommitPlayCannotMakeIsSaidBesidePlay) {
  REQUIRE_DISPLAY("the launcher mods program tests");
  TempDir dir;
  const fs::path app = dir.path() / "app";
  const fs::path program = copy_program_folder(app);
  write(app / "mods" / "packages" / "demo.title" / "1.0.0" / "manifest.toml",
        package(
            "demo.title",
            "[[dependency]]\nid = \"demo.font\"\n[[feature]]\nid = \"main\"\nname = \"New Title\"\n"
            "default_enabled = true\n"));
  const std::string shot = (dir.path() / "dashboard.png").string();
  const ProgramRun r = run_program_at(
      program, dir.path(),
      environment(dir.path(), "wait:4;key:Backspace;key:Space;wait:6;shot:" + shot + ";quit"),
      {"--launcher"}, k_closed);
  ASSERT_TRUE(r.saw) << r.output;
  EXPECT_EQ(r.output.find(k_started), std::string::npos) << "the game did not start\n" << r.output;
  const PictureDifference d = program_picture_difference(
      shot, std::string(PSX_LAUNCHER_UI_REFERENCE_DIR) + "/dashboard_mod_commit_failed.png",
      "dashboard_mod_commit_failed_actual.png");
  EXPECT_TRUE(d.close()) << d.differing << " of " << d.pixels
                         << " pixels differ: see dashboard_mod_commit_failed_actual.png";
}

}  // namespace
