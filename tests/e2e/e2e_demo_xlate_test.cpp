// The bundled demo booted through the BIOS's shell with a translation table loaded: its second
// title line shows the table's English text at frame 120, with the demo running compiled and
// with the demo in the interpreter (no game unit), and both runs show the same pictures. The
// expected picture is the e2e reference with the demo's glyph cells moved where the
// translation puts them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_harness.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_state.h"
#include "tests/mods/xlate_demo_line.h"

namespace fs = std::filesystem;
using namespace test_machine;

namespace {

e2e::Picture frame120(GameCode mode, const fs::path& root) {
  text_xlate_reset();
  text_xlate_init(root.c_str(), "en");
  e2e::DiscRun how = e2e::demo_disc_run(mode, false);
  how.frames = 120;
  how.capture = {120};
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  text_xlate_reset();
  EXPECT_TRUE(r.game_started);
  return r.pictures.size() == 1 ? r.pictures[0] : e2e::Picture{};
}

TEST(DemoXlate, TitleLineTranslatedCompiledAndInterpreted) {
  ASSERT_TRUE(has_game_unit());
  const fs::path root = fs::path(::testing::TempDir()) / ("e2e_xlate_" + std::to_string(getpid()));
  fs::create_directories(root / "translations");
  std::ofstream(root / "translations" / "demo.toml") << xlate_demo::entry_table("GAME UPDATE");
  e2e::Picture ref;
  ASSERT_TRUE(e2e::read_png(std::string(E2E_REFERENCE_DIR) + "/demo_frame120.png", &ref));
  e2e::Picture want = ref;
  want.argb = xlate_demo::with_line(ref.argb, "GAME UPDATE");
  ASSERT_FALSE(want.argb.empty());

  const e2e::Picture compiled = frame120(GameCode::Compiled, root);
  const e2e::Picture interpreted = frame120(GameCode::Interpreted, root);
  fs::remove_all(root);
  EXPECT_EQ(e2e::differing_pixels(compiled, want), 0u) << "compiled";
  EXPECT_EQ(e2e::differing_pixels(interpreted, want), 0u) << "interpreted";
  EXPECT_EQ(compiled, interpreted);
  if (!(compiled == want)) e2e::write_png("DemoXlate_compiled_frame120.png", compiled);
  if (!(interpreted == want)) e2e::write_png("DemoXlate_interpreted_frame120.png", interpreted);
}

}  // namespace
