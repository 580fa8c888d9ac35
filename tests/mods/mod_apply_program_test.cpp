// The real program from a copy of its folder, with packages that change the running demo: a
// guarded write to the executable in RAM at the game's entry (installed from a .rizudu), the
// same write with one wrong guard byte (refused; the demo runs unmodified), a write to the
// executable's bytes on the disc, and the four built-in plugins. Each picture is
// the window's screenshot at frame 120, compiled and interpreted alike. The two worked examples
// of the mod makers' guide (docs/MODS.md), taken from its text, change the demo as it says.
// Without a display the tests skip with the reason, and fail with it when CI=true.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image_write.h>
#include <toml.hpp>

#include "disc_fixtures.h"
#include "display_required.h"
#include "mod_program_files.h"
#include "mod_runtime_fixtures.h"
#include "mod_test_files.h"
#include "mod_zip_writer.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime_state.h"
#include "program_runner.h"
#include "tools/mkdisc/mkdisc.h"
#include "xlate_demo_line.h"

namespace fs = std::filesystem;
namespace df = disc_fixtures;
using mods_test::differing_rows;
using mods_test::load_picture;
using mods_test::Picture;

namespace {

const std::string kTitle = "PSXTRELVIK DEMO";
const std::string kModTitle = "PSXTRELVIK MODS";
const std::string kSubtitle = "GTE - GPU - DMA";
const std::string kModSubtitle = "GTE - MOD - DMA";
constexpr int kTitleRows = 40;  // the two title lines

std::string hex(const std::string& text) {
  std::string out;
  char two[3];
  for (unsigned char c : text) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// A package for the demo with one feature, on by default.
std::string package_head(const std::string& id, const std::string& game_id,
                         const std::string& feature = "main") {
  return "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"" + game_id + "\"\n[[feature]]\nid = \"" + feature +
         "\"\nname = \"" + feature + "\"\ndefault_enabled = true\n";
}

std::string patch(const char* target, const char* where, uint64_t at, const std::string& expected,
                  const std::string& replace) {
  return "[[patch]]\nfeature = \"main\"\ntarget = \"" + std::string(target) + "\"\n" + where +
         " = " + std::to_string(at) + "\nexpected = \"" + hex(expected) + "\"\nreplace = \"" +
         hex(replace) + "\"\n";
}

struct Demo {
  df::TempDir root;
  fs::path folder;
  std::string game_id;
  uint32_t title_address = 0;    // of the title text in guest RAM
  uint64_t subtitle_offset = 0;  // of the subtitle text in the disc's user data
  Picture stock;

  // The program's folder copied, its game.toml asking for a 640-wide software window.
  void set_up() {
    folder = root / "psxtrelvik";
    host_fixtures::copy_program_folder(folder);
    const toml::value config = toml::parse(folder / "game.toml");
    game_id = toml::find<std::string>(config, "game", "id");

    // The title in the built executable: its address is the load address plus its place after
    // the 2,048-byte header.
    // game.toml names it relative to the folder (or by a full path, which the join keeps).
    const std::vector<uint8_t> exe =
        df::read_bytes(folder / toml::find<std::string>(config, "game", "exe"));
    ASSERT_GT(exe.size(), 0x800u);
    const auto at = std::search(exe.begin() + 0x800, exe.end(), kTitle.begin(), kTitle.end());
    ASSERT_NE(at, exe.end()) << "\"" << kTitle << "\" in the demo's executable";
    title_address = le32(exe, 0x18) + uint32_t(at - exe.begin() - 0x800);

    // The subtitle in the disc's user data, inside one sector.
    const auto discs = toml::find<std::vector<std::string>>(config, "game", "discs");
    ASSERT_FALSE(discs.empty());
    std::string error;
    const fs::path image = PSXTrelvikV4::raw_image_path(folder / discs.front(), error);
    ASSERT_FALSE(image.empty()) << error;
    const std::vector<uint8_t> raw = df::read_bytes(image);
    const size_t rs = mkdisc::kRawSectorSize, us = mkdisc::kUserSectorSize;
    ASSERT_EQ(raw.size() % rs, 0u);
    for (size_t s = 0; s < raw.size() / rs && subtitle_offset == 0; ++s) {
      const auto first = raw.begin() + long(s * rs + 24), last = first + long(us);
      const auto hit = std::search(first, last, kSubtitle.begin(), kSubtitle.end());
      if (hit != last) subtitle_offset = s * us + uint64_t(hit - first);
    }
    ASSERT_NE(subtitle_offset, 0u) << "\"" << kSubtitle << "\" within one sector of the disc";

    std::ofstream(folder / "game.toml", std::ios::app)
        << "\n[video]\nwindow_width = 640\nrenderer = \"software\"\nantialiasing = false\n";
    ASSERT_TRUE(
        load_picture(std::string(PSX_E2E_REFERENCE_DIR) + "/demo_skip_frame120.png", stock));
  }

  // Only the given packages installed, with the selection the store saves.
  void install(const std::vector<std::pair<std::string, std::string>>& packages) {
    fs::remove_all(folder / "mods");
    for (const auto& p : packages) mods_test::write_package(folder / "mods", p.first, p.second);
  }

  struct Shot {
    host_fixtures::ProgramRun run;
    Picture picture;
  };

  Shot run(const std::string& name, bool interpreted, int frame = 120) {
    const std::string shot_name = name + (interpreted ? "-interp" : "") + ".png";
    const fs::path cards = root / (shot_name + "-cards");
    Shot s;
    s.run = host_fixtures::run_program_copy(
        folder / "psxtrelvik", root.path(),
        {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_SCREENSHOT_FRAME=" + std::to_string(frame),
         "PSX_SCREENSHOT_EXIT=1", "PSX_SCREENSHOT_PATH=" + shot_name,
         interpreted ? "PSX_FORCE_INTERP=1" : "PSX_FORCE_INTERP=0"},
        {"--memcard-dir", cards.string(), "--window-title",
         "psxtrelvik mods apply " + shot_name + " " + std::to_string(getpid())});
    EXPECT_EQ(s.run.status, 0) << s.run.output;
    EXPECT_TRUE(load_picture(root / shot_name, s.picture)) << s.run.output;
    return s;
  }
};

const char* const kModes[] = {"compiled", "interpreted"};

// The game window's on-screen message: a box at the top left, a margin of 8 pixels in a window
// 480 high (more in a taller one), 24 rows high and 16 pixels a character plus 8 wide.
struct Box {
  int x0, y0, x1, y1;
  bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

Box message_box(const Picture& shot, const std::string& text) {
  const int s = std::clamp(shot.h / 480, 1, 8);
  return {8 * s, 8 * s, 8 * s + s * int(16 * text.size() + 8), 8 * s + 24 * s};
}

// Where the window's picture, read as differing_rows reads it, differs from the reference
// outside the box: "" when nowhere.
std::string differs_outside(const Picture& shot, const Picture& ref, const Box& box) {
  if (ref.w == 0 || shot.w % ref.w || shot.h % ref.h) return "the sizes do not match";
  const int sx = shot.w / ref.w, sy = shot.h / ref.h;
  for (int y = 0; y < ref.h; ++y)
    for (int x = 0; x < ref.w; ++x) {
      if (box.holds(x * sx, y * sy)) continue;
      const uint8_t* a = &shot.rgba[(size_t(y * sy) * size_t(shot.w) + size_t(x * sx)) * 4];
      const uint8_t* b = &ref.rgba[(size_t(y) * size_t(ref.w) + size_t(x)) * 4];
      if (std::memcmp(a, b, 3) != 0) return "at " + std::to_string(x) + "," + std::to_string(y);
    }
  return "";
}

// The box holds the message: its dark grey ground and white letters, and nothing else.
bool box_shows_a_message(const Picture& shot, const Box& box) {
  size_t grey = 0, white = 0;
  for (int y = box.y0; y < box.y1 && y < shot.h; ++y)
    for (int x = box.x0; x < box.x1 && x < shot.w; ++x) {
      const uint8_t* p = &shot.rgba[(size_t(y) * size_t(shot.w) + size_t(x)) * 4];
      if (p[0] == 0x20 && p[1] == 0x20 && p[2] == 0x20)
        ++grey;
      else if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF)
        ++white;
      else
        return false;
    }
  return grey > 0 && white > 0;
}

TEST(ModApplyProgram, ExecutableAndDiscWritesChangeTheRunningDemo) {
  REQUIRE_DISPLAY("the mod program test");
  Demo demo;
  ASSERT_NO_FATAL_FAILURE(demo.set_up());

  // The executable's title, from a .rizudu.
  const std::string title = package_head("demo.title", demo.game_id) +
                            patch("main_exe", "address", demo.title_address, kTitle, kModTitle);
  df::write_bytes(
      demo.root / "title.rizudu",
      mods_test::make_zip({{.name = "manifest.toml", .data = mods_test::bytes_of(title)}}));
  demo.install({});
  PSXTrelvikV4::ModPackageManager store(demo.folder / "mods");
  std::string error, id, version;
  ASSERT_TRUE(store.install_archive(demo.root / "title.rizudu", &id, &version, &error)) << error;

  const fs::path ref_path = std::string(PSX_E2E_REFERENCE_DIR) + "/demo_mods_title_frame120.png";
  const bool update = updating_references();
  for (const char* mode : kModes) {
    SCOPED_TRACE(mode);
    const Demo::Shot s = demo.run("title", mode[0] == 'i');
    EXPECT_NE(s.run.output.find("psxtrelvik: applied mod plan "), std::string::npos)
        << s.run.output;
    // The compiled run writes the reference; the interpreted run is then compared with it.
    if (update && mode[0] == 'c') {
      ASSERT_TRUE(mods_test::write_reference(s.picture, demo.stock.w, demo.stock.h, ref_path));
      reference_written(ref_path.string());
    } else {
      Picture ref;
      ASSERT_TRUE(load_picture(ref_path, ref))
          << ref_path << " (PSX_UPDATE_REFERENCES=1 writes it)";
      EXPECT_EQ(differing_rows(s.picture, ref), std::vector<int>());
    }
    const std::vector<int> rows = differing_rows(s.picture, demo.stock);
    ASSERT_FALSE(rows.empty()) << "the stock title is shown";
    EXPECT_GE(rows.front(), 0);
    EXPECT_LT(rows.back(), kTitleRows) << "rows below the title differ";
  }

  // One wrong guard byte: the plan is refused at its address, naming the guard's package and
  // feature, and the demo runs unmodified. The game window says so at the top left (seen two
  // frames after the entry), and the record for the launcher's next start is left in the mods
  // folder.
  std::string wrong = kTitle;
  wrong.back() = 'P';
  demo.install(
      {{"demo.title", package_head("demo.title", demo.game_id) +
                          patch("main_exe", "address", demo.title_address, wrong, kModTitle)}});
  const std::string notice = "Mods left out: guard of demo.title/main failed";
  {
    const Demo::Shot s = demo.run("wrong-guard", false);
    const std::string line_end = " rejected at " + hex32(demo.title_address + 14) +
                                 " (expected-byte guard failed; booting unmodified): package "
                                 "demo.title, feature main\n";
    const size_t at = s.run.output.find("psxtrelvik: mod plan ");
    ASSERT_NE(at, std::string::npos) << s.run.output;
    EXPECT_NE(s.run.output.find(line_end, at), std::string::npos) << s.run.output;
    EXPECT_EQ(differs_outside(s.picture, demo.stock, message_box(s.picture, notice)), "");
    const std::string record = mods_test::read_text(demo.folder / "mods" / "rejected_plan.toml");
    EXPECT_NE(record.find("address = " + std::to_string(demo.title_address + 14) + "\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find("package = \"demo.title\"\nfeature = \"main\"\n"), std::string::npos) << record;
  }
  {
    const Demo::Shot s = demo.run("wrong-guard-message", false, 2);
    EXPECT_TRUE(box_shows_a_message(s.picture, message_box(s.picture, notice)))
        << "see " << (demo.root / "wrong-guard-message.png");
  }

  // The executable's subtitle changed in the disc's user data as the BIOS reads it.
  demo.install({{"demo.subtitle",
                 package_head("demo.subtitle", demo.game_id) +
                     patch("disc_user", "offset", demo.subtitle_offset, kSubtitle, kModSubtitle)}});
  Picture compiled;
  for (const char* mode : kModes) {
    SCOPED_TRACE(mode);
    const Demo::Shot s = demo.run("subtitle", mode[0] == 'i');
    const std::vector<int> rows = differing_rows(s.picture, demo.stock);
    ASSERT_FALSE(rows.empty()) << "the stock subtitle is shown\n" << s.run.output;
    EXPECT_GE(rows.front(), 24) << "the title changed";
    EXPECT_LT(rows.back(), kTitleRows) << "rows below the subtitle differ";
    if (mode[0] == 'c')
      compiled = s.picture;
    else
      EXPECT_EQ(differing_rows(s.picture, compiled), std::vector<int>());
  }
}

TEST(ModApplyProgram, TheFourBuiltInPlugins) {
  REQUIRE_DISPLAY("the mod program test");
  Demo demo;
  ASSERT_NO_FATAL_FAILURE(demo.set_up());

  // A small bezel image beside the packages.
  const fs::path art = demo.root / "bezel.png";
  std::vector<uint8_t> pixels(64 * 48 * 3, 0x30);
  ASSERT_TRUE(stbi_write_png(art.c_str(), 64, 48, 3, pixels.data(), 64 * 3));
  demo.install(
      {{"psx.enhancement.cd-speed",
        package_head("psx.enhancement.cd-speed", demo.game_id, "cd-speed") +
            "[[plugin]]\nfeature = \"cd-speed\"\nid = \"psx.cd-speed\"\n"
            "[[option]]\nfeature = \"cd-speed\"\nid = \"instant\"\nlabel = \"Instant\"\n"
            "type = \"boolean\"\ndefault = true\n"},
       {"psx.enhancement.fast-loading",
        package_head("psx.enhancement.fast-loading", demo.game_id, "fast-loading") +
            "[[plugin]]\nfeature = \"fast-loading\"\nid = \"psx.fast-loading\"\n"},
       {"psx.enhancement.pgxp", package_head("psx.enhancement.pgxp", demo.game_id, "pgxp") +
                                    "[[plugin]]\nfeature = \"pgxp\"\nid = \"psx.pgxp\"\n"},
       {"demo.bezel", package_head("demo.bezel", demo.game_id) +
                          "[[plugin]]\nfeature = \"main\"\nid = \"psx.bezel\"\n"
                          "[[resource]]\nfeature = \"main\"\nid = \"artwork\"\nlabel = \"Art\"\n"
                          "format = \"file\"\n"}});
  PSXTrelvikV4::ModPackageManager store(demo.folder / "mods");
  std::string error;
  ASSERT_TRUE(store.scan(&error)) << error;
  ASSERT_TRUE(store.set_feature_resource_path("demo.bezel", "main", "artwork", art, &error))
      << error;
  ASSERT_TRUE(store.save_state(&error)) << error;

  const Demo::Shot s = demo.run("plugins", false);
  const std::string& out = s.run.output;
  EXPECT_NE(
      out.find("psxtrelvik: disc speed divisor=0 (applied post-BIOS, instant budget 32/frame)\n"),
      std::string::npos)
      << out;
  // The four built-in plugins reached the program: a package naming one that is not registered
  // would not commit.
  EXPECT_NE(out.find("psxtrelvik: mod selected 4x load acceleration (0 release frames)\n"),
            std::string::npos)
      << out;
  // Bring-up keeps the precise geometry the plugin turned on.
  EXPECT_NE(out.find("psxtrelvik: geometry correction on, perspective texturing on"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("psxtrelvik: mod selected bezel artwork " + art.string() + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("psxtrelvik: bezel artwork 64x48 from " + art.string() + "\n"),
            std::string::npos)
      << "the OpenGL presenter loads it\n"
      << out;
}

// The files of the guide's examples: each fenced block opened with "```toml file=<path>".
std::map<std::string, std::string> guide_files(const std::string& guide) {
  std::map<std::string, std::string> files;
  std::istringstream in(guide);
  const std::string open = "```toml file=";
  std::string line, *into = nullptr;
  while (std::getline(in, line)) {
    if (into) {
      if (line.rfind("```", 0) == 0)
        into = nullptr;
      else
        *into += line + "\n";
    } else if (line.rfind(open, 0) == 0) {
      into = &files[line.substr(open.size())];
    }
  }
  return files;
}

Picture picture_of_words(const std::vector<uint32_t>& words, int w, int h) {
  Picture p;
  p.w = w;
  p.h = h;
  p.rgba.resize(words.size() * 4);
  std::memcpy(p.rgba.data(), words.data(), p.rgba.size());
  return p;
}

TEST(ModApplyProgram, TheGuidesWorkedExamplesChangeTheDemoAsItSays) {
  REQUIRE_DISPLAY("the mod program test");
  std::stringstream text;
  text << std::ifstream(PSX_MODS_GUIDE).rdbuf();
  const std::string guide = text.str();
  const std::map<std::string, std::string> files = guide_files(guide);
  ASSERT_EQ(files.count("demo-title/manifest.toml"), 1u) << PSX_MODS_GUIDE;
  ASSERT_EQ(files.count("translations/demo.toml"), 1u) << PSX_MODS_GUIDE;
  Demo demo;
  ASSERT_NO_FATAL_FAILURE(demo.set_up());

  // The title patch: where the guide says the title is, and the arithmetic that finds it.
  const std::string manifest = files.at("demo-title/manifest.toml");
  std::istringstream manifest_in(manifest);
  const toml::value doc = toml::parse(manifest_in, "manifest.toml");
  const toml::value& patch_entry = toml::find(doc, "patch").as_array().at(0);
  char file_offset[16];
  std::snprintf(file_offset, sizeof file_offset, "0x%X", demo.title_address - 0x80010000u + 0x800u);
  EXPECT_EQ(uint32_t(toml::find<int64_t>(patch_entry, "address")), demo.title_address)
      << "the demo's title is at " << hex32(demo.title_address)
      << " now: update the example in docs/MODS.md and its arithmetic";
  EXPECT_NE(guide.find(hex32(demo.title_address)), std::string::npos) << "docs/MODS.md";
  EXPECT_NE(guide.find(std::string("file offset ") + file_offset), std::string::npos)
      << "docs/MODS.md names the title's file offset " << file_offset;
  EXPECT_EQ(toml::find<std::string>(doc, "target", 0, "game_id"), demo.game_id);
  df::write_bytes(
      demo.root / "demo-title.rizudu",
      mods_test::make_zip(
          {{.name = "manifest.toml", .data = mods_test::bytes_of(manifest), .deflate = true}}));
  demo.install({});
  {
    PSXTrelvikV4::ModPackageManager store(demo.folder / "mods");
    std::string error, id, version;
    ASSERT_TRUE(store.install_archive(demo.root / "demo-title.rizudu", &id, &version, &error))
        << error;
  }
  {
    const Demo::Shot s = demo.run("guide-title", false);
    EXPECT_NE(s.run.output.find("psxtrelvik: applied mod plan "), std::string::npos)
        << s.run.output;
    Picture ref;
    ASSERT_TRUE(
        load_picture(std::string(PSX_E2E_REFERENCE_DIR) + "/demo_mods_title_frame120.png", ref));
    EXPECT_EQ(differing_rows(s.picture, ref), std::vector<int>())
        << "rows that differ from the demo titled " << kModTitle;
  }

  // The translation, beside game.toml with no package installed.
  demo.install({});
  const std::string table = files.at("translations/demo.toml");
  std::istringstream table_in(table);
  const toml::value table_doc = toml::parse(table_in, "demo.toml");
  const toml::value& entry = toml::find(table_doc, "entry").as_array().at(0);
  EXPECT_EQ(toml::find<std::string>(entry, "src_hex"), xlate_demo::hex_of(xlate_demo::kLine));
  const std::string english = toml::find<std::string>(entry, "en");
  df::write_bytes(demo.folder / "translations" / "demo.toml", mods_test::bytes_of(table));
  const Demo::Shot s = demo.run("guide-translation", false);
  EXPECT_NE(s.run.output.find("[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 "
                              "msg-inplace from 1 file(s) in " +
                              (demo.folder / "translations").string() + " (lang=en apply=on)"),
            std::string::npos)
      << s.run.output;
  std::vector<uint32_t> stock_words(demo.stock.rgba.size() / 4);
  std::memcpy(stock_words.data(), demo.stock.rgba.data(), demo.stock.rgba.size());
  const std::vector<uint32_t> want = xlate_demo::with_line(stock_words, english);
  ASSERT_FALSE(want.empty()) << "\"" << english << "\" holds only characters of \""
                             << xlate_demo::kLine << "\"";
  EXPECT_EQ(differing_rows(s.picture, picture_of_words(want, demo.stock.w, demo.stock.h)),
            std::vector<int>())
      << "rows that differ from the demo with its line reading " << english;
  EXPECT_FALSE(differing_rows(s.picture, demo.stock).empty()) << "the line was translated";
  fs::remove_all(demo.folder / "translations");
}

}  // namespace
