// The real program from a copy of its folder with a mod installed from a .rizudu: the mod's
// derived disc is the demo disc with another title, built by the xdelta3 beside the program,
// mounted instead of the stock disc, and seen in the window's screenshot; then the same copy
// run interpreted reuses the cached image and shows the same picture. Without a display the
// test skips with the reason, and fails with it when CI=true.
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

TEST(ModRuntimeProgram, DerivedDemoDiscFromAnInstalledPackage) {
  REQUIRE_DISPLAY("the mod program test");
  if (mods_test::xdelta3_path().empty())
    SKIP_OR_FAIL_IN_CI("xdelta3 is not installed (scripts/setup-deps.sh)");
  df::TempDir root;
  const fs::path folder = root / "psxtrelvik";
  host_fixtures::copy_program_folder(folder);
  ASSERT_TRUE(fs::exists(folder / "xdelta3")) << "the build links the decoder beside the program";

  // The stock disc is the first one the copy's game.toml names, against the copy's folder.
  const toml::value config = toml::parse(folder / "game.toml");
  const std::string game_id = toml::find<std::string>(config, "game", "id");
  const auto discs = toml::find<std::vector<std::string>>(config, "game", "discs");
  ASSERT_FALSE(discs.empty());
  std::string error;
  const fs::path stock = PSXTrelvikV4::raw_image_path(folder / discs.front(), error);
  ASSERT_FALSE(stock.empty()) << error;

  std::vector<uint8_t> derived = df::read_bytes(stock);
  ASSERT_FALSE(derived.empty()) << stock;
  ASSERT_GE(retitle(derived), 1) << "\"" << kStockTitle << "\" on the demo disc";
  df::write_bytes(root / "derived.bin", derived);
  ASSERT_TRUE(mods_test::make_vcdiff(stock, root / "derived.bin", root / "disc.vcdiff"));
  const std::vector<uint8_t> patch = df::read_bytes(root / "disc.vcdiff");
  const std::string manifest = mods_test::derived_disc_manifest(kPackage, game_id, patch, derived);
  df::write_bytes(
      root / "retitle.rizudu",
      mods_test::make_zip({{.name = "manifest.toml", .data = mods_test::bytes_of(manifest)},
                           {.name = "disc.vcdiff", .data = patch, .deflate = true}}));

  PSXTrelvikV4::ModPackageManager store(folder / "mods");
  std::string id, version;
  ASSERT_TRUE(store.install_archive(root / "retitle.rizudu", &id, &version, &error)) << error;
  ASSERT_TRUE(store.scan(&error)) << error;
  ASSERT_TRUE(store.set_enabled(kPackage, true, &error)) << error;
  ASSERT_TRUE(store.save_state(&error)) << error;

  {
    std::ofstream toml_out(folder / "game.toml", std::ios::app);
    toml_out << "\n[video]\nwindow_width = 640\nrenderer = \"software\"\nantialiasing = false\n";
  }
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
    const std::string shot_name = std::string(run.name) + ".png";  // inside the working folder
    const fs::path shot = root / shot_name;
    // Each run on fresh cards: the demo counts its boots on card 1.
    const fs::path cards = root / (std::string(run.name) + "-cards");
    const host_fixtures::ProgramRun r = host_fixtures::run_program_copy(
        folder / "psxtrelvik", root.path(),
        {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_SCREENSHOT_FRAME=120",
         "PSX_SCREENSHOT_EXIT=1", "PSX_SCREENSHOT_PATH=" + shot_name, run.interp},
        {"--memcard-dir", cards.string(), "--window-title",
         "psxtrelvik mod test " + std::string(run.name) + " " + std::to_string(getpid())});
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

}  // namespace
