// The real program from a copy of its folder with a mod installed from a .rizudu: the mod's
// derived disc is the demo disc with another title, built by the xdelta3 beside the program,
// mounted instead of the stock disc, and seen in the window's screenshot; then the same copy
// run interpreted reuses the cached image and shows the same picture. A derived disc whose
// patch cannot be decoded leaves its mod out with one line, and the stock demo starts. Without
// a display the tests skip with the reason, and fail with it when CI=true.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <toml.hpp>

#include "disc_fixtures.h"
#include "display_required.h"
#include "mod_program_files.h"
#include "mod_runtime_fixtures.h"
#include "mod_zip_writer.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime_state.h"
#include "program_runner.h"
#include "tools/mkdisc/mkdisc.h"

namespace fs = std::filesystem;
namespace df = disc_fixtures;

namespace {

const std::string kStockTitle = "PSXTRELVIK DEMO";
const std::string kModTitle = "PSXTRELVIK DISC";
const std::string kPackage = "demo.retitle";

// The stock title replaced in the disc's user data; raw Mode 2 Form 1 sectors are encoded
// again so that their error-correction bytes fit the new data. -> how many were replaced.
int retitle(std::vector<uint8_t>& image) {
  const size_t raw = mkdisc::kRawSectorSize, user = mkdisc::kUserSectorSize;
  const bool raw_image = image.size() % raw == 0;
  const size_t sectors = raw_image ? image.size() / raw : 0;
  std::vector<uint8_t> data;
  if (raw_image) {
    for (size_t s = 0; s < sectors; ++s)
      data.insert(data.end(), image.begin() + long(s * raw + 24),
                  image.begin() + long(s * raw + 24 + user));
  } else {
    data = image;
  }
  int found = 0;
  std::vector<bool> touched(sectors + 1, false);
  for (auto it = data.begin();
       (it = std::search(it, data.end(), kStockTitle.begin(), kStockTitle.end())) != data.end();) {
    const size_t at = size_t(it - data.begin());
    std::copy(kModTitle.begin(), kModTitle.end(), it);
    if (raw_image) touched[at / user] = touched[(at + kStockTitle.size() - 1) / user] = true;
    it += long(kStockTitle.size());
    ++found;
  }
  if (!raw_image) {
    image = data;
    return found;
  }
  for (size_t s = 0; s < sectors; ++s) {
    if (!touched[s]) continue;
    uint8_t* sector = image.data() + s * raw;
    mkdisc::encode_mode2_form1(uint32_t(s), data.data() + s * user, sector[18], sector);
  }
  return found;
}

using mods_test::differing_rows;
using mods_test::load_picture;
using mods_test::Picture;

// A copy of the program's folder and its stock disc: the first one the copy's game.toml names.
struct ProgramCopy {
  fs::path folder;
  std::string game_id;
  fs::path stock;
};

void copy_program(const fs::path& folder, ProgramCopy* out) {
  host_fixtures::copy_program_folder(folder);
  ASSERT_TRUE(fs::exists(folder / "xdelta3")) << "the build links the decoder beside the program";
  const toml::value config = toml::parse(folder / "game.toml");
  out->folder = folder;
  out->game_id = toml::find<std::string>(config, "game", "id");
  const auto discs = toml::find<std::vector<std::string>>(config, "game", "discs");
  ASSERT_FALSE(discs.empty());
  std::string error;
  out->stock = PSXTrelvikV4::raw_image_path(folder / discs.front(), error);
  ASSERT_FALSE(out->stock.empty()) << error;
  // The window at the game's size on the software renderer, as the references are.
  std::ofstream(folder / "game.toml", std::ios::app)
      << "\n[video]\nwindow_width = 640\nrenderer = \"software\"\nantialiasing = false\n";
}

// The package of `patch` (whose output is `derived`), installed from its archive and switched on.
void install_enabled(const ProgramCopy& copy, const fs::path& work,
                     const std::vector<uint8_t>& patch, const std::vector<uint8_t>& derived) {
  const std::string manifest =
      mods_test::derived_disc_manifest(kPackage, copy.game_id, patch, derived);
  df::write_bytes(
      work / "retitle.rizudu",
      mods_test::make_zip({{.name = "manifest.toml", .data = mods_test::bytes_of(manifest)},
                           {.name = "disc.vcdiff", .data = patch, .deflate = true}}));
  PSXTrelvikV4::ModPackageManager store(copy.folder / "mods");
  std::string id, version, error;
  ASSERT_TRUE(store.install_archive(work / "retitle.rizudu", &id, &version, &error)) << error;
  ASSERT_TRUE(store.scan(&error)) << error;
  ASSERT_TRUE(store.set_enabled(kPackage, true, &error)) << error;
  ASSERT_TRUE(store.save_state(&error)) << error;
}

// The demo without the launcher up to its 120th frame, on fresh cards (the demo counts its
// boots on card 1); its screenshot is `name`.png in `work`.
host_fixtures::ProgramRun run_demo(const ProgramCopy& copy, const fs::path& work,
                                   const std::string& name, const char* interp) {
  const std::string shot_name = name + ".png";  // inside the working folder
  return host_fixtures::run_program_copy(
      copy.folder / "psxtrelvik", work,
      {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_SCREENSHOT_FRAME=120",
       "PSX_SCREENSHOT_EXIT=1", "PSX_SCREENSHOT_PATH=" + shot_name, interp},
      {"--memcard-dir", (work / (name + "-cards")).string(), "--window-title",
       "psxtrelvik mod test " + name + " " + std::to_string(getpid())});
}

// Each test on a copy of the program's folder of its own.
class ModRuntimeProgram : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY("the mod program test");
    if (mods_test::xdelta3_path().empty())
      SKIP_OR_FAIL_IN_CI("xdelta3 is not installed (scripts/setup-deps.sh)");
    ASSERT_NO_FATAL_FAILURE(copy_program(root / "psxtrelvik", &copy));
  }
  df::TempDir root;
  ProgramCopy copy;
};

TEST_F(ModRuntimeProgram, DerivedDemoDiscFromAnInstalledPackage) {
  const fs::path& folder = copy.folder;
  const fs::path& stock = copy.stock;

  std::vector<uint8_t> derived = df::read_bytes(stock);
  ASSERT_FALSE(derived.empty()) << stock;
  ASSERT_GE(retitle(derived), 1) << "\"" << kStockTitle << "\" on the demo disc";
  df::write_bytes(root / "derived.bin", derived);
  ASSERT_TRUE(mods_test::make_vcdiff(stock, root / "derived.bin", root / "disc.vcdiff"));
  ASSERT_NO_FATAL_FAILURE(
      install_enabled(copy, root.path(), df::read_bytes(root / "disc.vcdiff"), derived));

  Picture stock_picture;
  ASSERT_TRUE(
      load_picture(std::string(PSX_E2E_REFERENCE_DIR) + "/demo_skip_frame120.png", stock_picture));
  const fs::path ref_path = std::string(PSX_E2E_REFERENCE_DIR) + "/demo_derived_disc_frame120.png";
  const bool update = updating_references();

  struct Run {
    const char* name;
    const char* interp;
    bool builds;  // the first run builds the image, the second finds it in the cache
  };
  for (const Run& run : {Run{"compiled", "PSX_FORCE_INTERP=0", true},
                         Run{"interpreted", "PSX_FORCE_INTERP=1", false}}) {
    const fs::path shot = root / (std::string(run.name) + ".png");
    const host_fixtures::ProgramRun r = run_demo(copy, root.path(), run.name, run.interp);
    ASSERT_EQ(r.status, 0) << run.name << "\n" << r.output;
    EXPECT_EQ(r.output.find("psxtrelvik: building derived disc for " + kPackage + "...\n") !=
                  std::string::npos,
              run.builds)
        << run.name << "\n"
        << r.output;
    EXPECT_EQ(r.output.find("psxtrelvik: cached derived disc " +
                            (folder / "mods" / "cache").string()) != std::string::npos,
              run.builds)
        << run.name << "\n"
        << r.output;
    EXPECT_NE(r.output.find("; mounting private mod cache " + (folder / "mods" / "cache").string()),
              std::string::npos)
        << run.name << "\n"
        << r.output;
    ASSERT_TRUE(fs::exists(shot)) << run.name << "\n" << r.output;
    Picture got, ref;
    ASSERT_TRUE(load_picture(shot, got)) << run.name;
    EXPECT_EQ(got.w, 640) << run.name;
    EXPECT_EQ(got.h, 480) << run.name;
    // The compiled run writes the reference it would be compared with; the interpreted run
    // is then compared with it.
    if (update && run.builds) {
      ASSERT_TRUE(mods_test::write_reference(got, stock_picture.w, stock_picture.h, ref_path));
      reference_written(ref_path.string());
    } else {
      ASSERT_TRUE(load_picture(ref_path, ref))
          << ref_path << " (PSX_UPDATE_REFERENCES=1 writes it)";
      EXPECT_EQ(differing_rows(got, ref), std::vector<int>())
          << run.name << ": rows of the window picture that differ from " << ref_path;
    }
    // Against the stock demo only the title's rows changed.
    const std::vector<int> rows = differing_rows(got, stock_picture);
    ASSERT_FALSE(rows.empty()) << run.name << ": the picture shows the stock title";
    EXPECT_GE(rows.front(), 0) << run.name;
    EXPECT_LT(rows.back(), 40) << run.name << ": rows below the title differ";
  }
}

// A patch whose bytes are the installed ones but no decoder can apply: the mod is left out with
// one line, and the stock demo starts as without it.
TEST_F(ModRuntimeProgram, ADerivedDiscThatCannotBeMadeLeavesItsModOut) {
  std::vector<uint8_t> derived = df::read_bytes(copy.stock);
  ASSERT_GE(retitle(derived), 1);
  ASSERT_NO_FATAL_FAILURE(
      install_enabled(copy, root.path(), mods_test::bytes_of("not a VCDIFF patch"), derived));

  const host_fixtures::ProgramRun r = run_demo(copy, root.path(), "damaged", "PSX_FORCE_INTERP=0");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string head = "psxtrelvik: mod " + kPackage + " left out: ";
  const size_t at = r.output.find(head);
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
  EXPECT_NE(line.find("; the game starts without it"), std::string::npos) << line;
  EXPECT_EQ(r.output.find(head, at + 1), std::string::npos) << "one line\n" << r.output;
  EXPECT_EQ(r.output.find("mounting private mod cache"), std::string::npos) << r.output;
  Picture got, stock_picture;
  ASSERT_TRUE(load_picture(root / "damaged.png", got)) << r.output;
  ASSERT_TRUE(
      load_picture(std::string(PSX_E2E_REFERENCE_DIR) + "/demo_skip_frame120.png", stock_picture));
  EXPECT_EQ(differing_rows(got, stock_picture), std::vector<int>())
      << "rows of the window picture that differ from the stock demo";
}

}  // namespace
