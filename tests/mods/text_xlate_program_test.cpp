// The real program translating the bundled demo in its window (software renderer on the
// virtual X display): a table file in the "translations" folder of the game's project root,
// the summary line on standard error, and the window's screenshot of frame 120 against the
// e2e reference picture with the demo's own 8x8 glyph cells moved where the translation puts
// them. The demo draws the full-width codes the translation writes with its ASCII glyphs, so
// the expected picture is made from the reference alone. Compiled and with every game address
// interpreted (PSX_FORCE_INTERP=1) the pictures are the same. Without a display the tests skip
// with the reason, and fail with it when CI=true.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display_required.h"
#include "host/window_icon.h"
#include "host_fixtures.h"
#include "program_runner.h"
#include "tests/mods/xlate_demo_line.h"

using namespace host_fixtures;
namespace fs = std::filesystem;

namespace {

// The shell run of the BIOS, as the e2e reference of frame 120 was taken.
const char* const kReference = "/demo_frame120.png";

struct Rgba {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t* at(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
};

bool load_png(const fs::path& p, Rgba* out) {
  std::ifstream in(p, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char* px = host_image_decode_rgba(bytes.data(), bytes.size(), &out->w, &out->h);
  if (!px) return false;
  out->px.assign(px, px + size_t(out->w) * out->h * 4);
  host_image_free(px);
  return true;
}

// The 640x480 window picture back at the demo's 320x240: the software presenter scales by
// whole pixels, so the top left of each block is the picture's pixel.
Rgba picture_of(const Rgba& shot) {
  Rgba p;
  if (shot.w != 640 || shot.h != 480) return p;
  p.w = 320;
  p.h = 240;
  p.px.resize(size_t(p.w) * p.h * 4);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) memcpy(p.at(x, y), shot.at(2 * x, 2 * y), 4);
  return p;
}

// Pixels whose colour differs.
uint64_t differing(const Rgba& a, const Rgba& b) {
  if (a.w != b.w || a.h != b.h) return ~0ull;
  uint64_t n = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) n += memcmp(a.at(x, y), b.at(x, y), 3) != 0;
  return n;
}

// The picture as one word a pixel, for the line's expected pictures.
std::vector<uint32_t> words_of(const Rgba& p) {
  std::vector<uint32_t> w(size_t(p.w) * p.h);
  memcpy(w.data(), p.px.data(), w.size() * 4);
  return w;
}

Rgba with_line(const Rgba& ref, const std::string& text) {
  Rgba out = ref;
  const std::vector<uint32_t> w = xlate_demo::with_line(words_of(ref), text);
  if (w.size() != size_t(ref.w) * ref.h) return Rgba{};
  memcpy(out.px.data(), w.data(), out.px.size());
  return out;
}

// A glyph of the demo's font as the 2 x 8 halfwords of its cell in the 4-bit texture (four
// texels per halfword, low nibble first, CLUT index 1 where the row's bit is set), in the
// table's pixel form. Rows as demo/src/font.c has them.
std::string glyph_pixels(const std::vector<int>& rows) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h;
  for (int r = 0; r < 8; ++r) {
    const int bits = r < int(rows.size()) ? rows[r] : 0;
    for (int half = 0; half < 2; ++half) {
      unsigned v = 0;
      for (int k = 0; k < 4; ++k)
        if (bits & (1 << (half * 4 + k))) v |= 1u << (4 * k);
      for (unsigned byte : {v & 0xFFu, v >> 8}) {
        h += digits[byte >> 4];
        h += digits[byte & 15];
      }
    }
  }
  return h;
}

const std::vector<int> kGlyphDash = {0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00};
const std::vector<int> kGlyphE = {0x3E, 0x02, 0x02, 0x1E, 0x02, 0x02, 0x3E};
// The font texture at (640, 0): 16 cells a row, each 2 halfwords wide; '-' is cell 13.
constexpr int kDashX = 640 + 13 * 2, kDashY = 0;

struct Shot {
  ProgramRun run;
  Rgba picture;
};

// The demo in its window with `tables` in <root>/translations, until its frame-120 screenshot.
Shot run_demo(const std::vector<std::pair<std::string, std::string>>& tables, std::vector<std::string> env) {
  TempDir root;
  // The project root is the folder of game.toml once it holds a marker.
  write_text(root / ".gitignore", "");
  std::ifstream in(PSX_DEMO_GAME_TOML_BUILD);
  std::stringstream toml;
  toml << in.rdbuf() << "\n[video]\nwindow_width = 640\nrenderer = \"software\"\nantialiasing = false\n";
  write_text(root / "game.toml", toml.str());
  for (const auto& t : tables) write_text(root.path() / "translations" / t.first, t.second);
  for (const char* e : {"PSX_NO_LAUNCHER=1", "SDL_AUDIO_DRIVER=disk", "PSX_BIOS_HLE=0", "PSX_SCREENSHOT_FRAME=120",
                        "PSX_SCREENSHOT_EXIT=1", "PSX_SCREENSHOT_PATH=shot.png"})
    env.push_back(e);
  const std::string title = "psxtrelvik xlate test " + std::to_string(getpid());
  Shot s;
  s.run = run_program(root.path(), env,
                      {"--game", (root / "game.toml").string(), "--memcard-dir", root.path().string(), "--window-title",
                       title});
  Rgba shot;
  if (load_png(root / "shot.png", &shot)) s.picture = picture_of(shot);
  return s;
}

class TextXlateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(load_png(std::string(PSX_E2E_REFERENCE_DIR) + kReference, &ref_));
    ASSERT_EQ(ref_.w, 320);
  }
  void expect_picture(const Shot& s, const Rgba& want, const char* what) {
    ASSERT_EQ(s.run.status, 0) << s.run.output;
    ASSERT_NE(s.run.output.find("psxtrelvik: screenshot shot.png written\n"), std::string::npos) << s.run.output;
    EXPECT_EQ(differing(s.picture, want), 0u) << what;
  }
  Rgba ref_;
};

const std::string kEntry = xlate_demo::entry_table("GAME UPDATE");
const std::string kPatch = "[[vram_patch]]\nx = " + std::to_string(kDashX) + "\ny = " + std::to_string(kDashY) +
                           "\nw = 2\nh = 8\nsrc_hex = \"" + glyph_pixels(kGlyphDash) + "\"\nen_hex = \"" +
                           glyph_pixels(kGlyphE) + "\"\n";

TEST_F(TextXlateProgram, EntryPutsItsEnglishTextOnScreenCompiledAndInterpreted) {
  REQUIRE_DISPLAY("the translation program tests");
  const Rgba want = with_line(ref_, "GAME UPDATE");
  ASSERT_EQ(want.w, 320);
  const Shot compiled = run_demo({{"demo.toml", kEntry}}, {});
  expect_picture(compiled, want, "the translated line, compiled");
  EXPECT_NE(compiled.run.output.find(
                "[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in "),
            std::string::npos)
      << compiled.run.output;
  EXPECT_NE(compiled.run.output.find("/translations (lang=en apply=on)\n"), std::string::npos) << compiled.run.output;
  const Shot interpreted = run_demo({{"demo.toml", kEntry}}, {"PSX_FORCE_INTERP=1"});
  expect_picture(interpreted, want, "the translated line, interpreted");
  EXPECT_EQ(differing(compiled.picture, interpreted.picture), 0u);
}

TEST_F(TextXlateProgram, VramPatchOverOneGlyphChangesEveryCopyOfIt) {
  REQUIRE_DISPLAY("the translation program tests");
  // Both dashes of the line now show the E of "GTE".
  const Shot s = run_demo({{"font.toml", kPatch}}, {});
  expect_picture(s, with_line(ref_, "GTE E GPU E DMA"), "the patched dashes");
  EXPECT_NE(s.run.output.find(
                "[xlate] loaded 0 entries + 0 glyph-labels + 1 vram-patches + 0 msg-inplace from 1 file(s) in "),
            std::string::npos)
      << s.run.output;
}

TEST_F(TextXlateProgram, LanguageOffLeavesTheReferencePicture) {
  REQUIRE_DISPLAY("the translation program tests");
  const Shot s = run_demo({{"demo.toml", kEntry + kPatch}}, {"PSX_LANG=off"});
  expect_picture(s, ref_, "the untranslated demo");
  EXPECT_NE(s.run.output.find("/translations (lang=off apply=off)\n"), std::string::npos) << s.run.output;
}

}  // namespace
