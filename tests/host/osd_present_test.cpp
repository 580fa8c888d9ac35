// The on-screen display images and volume, the screenshot requests and the PNG writer, the
// window icon lookup, and the CPU steps of presentation: smoothing, two-frame blend, 24-bit
// staging, the present ring, the software destination rectangle, surface sizing, window size
// and the adaptive aspect.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_render.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/frame_diag.h"
#include "host/game_window.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/present.h"
#include "host/present_shot.h"
#include "host/vblank_host.h"
#include "host/window_icon.h"
#include "render/gl_png.h"
#include "render/gl_present.h"
#include "render/sw_backend.h"
#include "tests/support/ci.h"

namespace fs = std::filesystem;

namespace {

// These tests call the host's display and presentation functions directly and check pixels, sizes,
// return values and printed lines. Much of what they exercise is state that outlives a call: the
// toast and status line, the pending screenshot request, the cached icon path, the earlier frames
// kept for blending, and the video globals. Tests therefore reset or set that state before they
// rely on it, and several put the globals back at the end. Small helpers supply an emptied
// directory per process and turn PNG files or toast pictures into vectors that can be compared
// whole.
fs::path temp_dir(const char* tag) {
  fs::path d =
      fs::temp_directory_path() / (std::string("psx_w_") + tag + "_" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The temporary stream closes at the end of its statement, so the bytes are in the file before the
// caller goes on. The default content is no image, which is enough where only the path is looked
// up.
void touch(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// ---- On-screen display ----

TEST(Osd, TextImageSizesAndGlyphs) {
  host_osd_reset();
  // The font table begins at the space character, 0x20, so 'A' (0x41) is entry 33.
  EXPECT_EQ(FONT8X8['A' - 0x20][0], 0x0C);
  const uint8_t capital_a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(FONT8X8['A' - 0x20][r], capital_a[r]) << "row " << r;

  host_osd_push(std::string(70, 'x').c_str(), 0);
  const uint32_t* px = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
  // Each 8-pixel glyph is drawn at double size, with a 4-pixel margin on both sides: 63 characters
  // give 1,016 pixels, and one line is 2 x 8 + 8 = 24 high.
  EXPECT_EQ(w, 16 * 63 + 8) << "cut to 63 characters";
  EXPECT_EQ(h, 24);

  host_osd_push("A", 1200);
  ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
  ASSERT_EQ(w, 24);
  // Row 0 of 'A' is 0x0C: bits 2 and 3 -> 2x2 blocks at x = 4 + 4 .. 4 + 7, y = 4, 5.
  for (int x = 0; x < w; ++x) {
    const bool lit = x >= 8 && x < 12;
    EXPECT_EQ(px[4 * w + x], lit ? 0xFFFFFFFFu : 0xFF202020u) << "x " << x;
    EXPECT_EQ(px[5 * w + x], lit ? 0xFFFFFFFFu : 0xFF202020u) << "x " << x;
  }
  EXPECT_EQ(px[0], 0xFF202020u) << "margin";

  // Neither call may replace or clear the "A" toast, which still has most of its 1,200 ms to run.
  host_osd_push(nullptr, 0);
  host_osd_push("", 0);
  ASSERT_EQ(host_osd_image(&px, &w, &h), 1) << "empty toasts are ignored";
}

// Texts are drawn per UTF-8 character: what the font has as itself, the typographic dashes,
// quotes and spaces as their ASCII forms, anything else (and a broken sequence) as one "?".
TEST(Osd, Utf8TextIsDrawnPerCharacter) {
  // Each picture starts from a reset display, so it shows this text alone. The pixels are copied
  // out because the helper runs a second time before the two pictures are compared.
  const auto image_of = [](const char* text) {
    host_osd_reset();
    host_osd_push(text, 0);
    const uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    EXPECT_EQ(host_osd_image(&px, &w, &h), 1) << text;
    return std::vector<uint32_t>(px, px + size_t(w) * h);
  };
  // Comparing with the picture of a plain ASCII text keeps the rows independent of glyph shapes.
  // Some literals are split because a hex escape takes in the hex digits that follow it: "\x9C"
  // directly before "double" would swallow the d.
  struct Case {
    const char* text;
    const char* drawn_as;
  } const cases[] = {
      {"Rewind is off \xE2\x80\x94 enable it in Settings", "Rewind is off - enable it in Settings"},
      {"en \xE2\x80\x93 dash, minus \xE2\x88\x92", "en - dash, minus -"},
      {"\xE2\x80\x98single\xE2\x80\x99 \xE2\x80\x9C"
       "double\xE2\x80\x9D",
       "'single' \"double\""},
      {"no\xC2\xA0"
       "break, wait\xE2\x80\xA6",
       "no break, wait..."},
      {"caf\xC3\xA9 \xE6\x97\xA5", "caf? ?"},  // letters the font lacks: one "?" each
      {"cut \xE2\x80", "cut ?"},               // a sequence cut short
      {"stray \x80\xBF", "stray ??"},          // continuation bytes without a lead
      {"overlong \xC0\xAF", "overlong ??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drawn_as);
    EXPECT_EQ(image_of(c.text), image_of(c.drawn_as));
  }

  // A long text is cut at a character, never inside one: of the 63 bytes a toast keeps, "x"
  // and 20 three-byte dashes fill 61, and the 21st dash is left out whole.
  std::string dashes = "x";
  for (int i = 0; i < 40; ++i) dashes += "\xE2\x80\x94";
  EXPECT_EQ(image_of(dashes.c_str()), image_of(("x" + std::string(20, '-')).c_str()));
}

TEST(Osd, ToastDurationsAndStatusLine) {
  host_osd_reset();
  host_osd_push("short", 50);
  EXPECT_EQ(host_osd_needs_present(), 1);
  SDL_Delay(80);
  // The outputs start with values that are neither null nor zero, so the checks below prove that
  // the call clears them when nothing is showing.
  const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
  int32_t w = 5, h = 5;
  EXPECT_EQ(host_osd_image(&px, &w, &h), 0) << "expired";
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(host_osd_needs_present(), 1) << "one more frame to clear it";
  // This reports that the frame without the toast has been shown; until then a present stays due,
  // or the expired toast would remain on the screen.
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);

  // Looked at 1.3 s on (a busy machine may oversleep past the two seconds: try again).
  bool looked = false;
  for (int attempt = 0; attempt < 5 && !looked; ++attempt) {
    const uint64_t pushed = SDL_GetTicks();
    host_osd_push("two seconds", 0);
    SDL_Delay(1300);
    const int shown = host_osd_image(nullptr, nullptr, nullptr);
    // The clock is read before the push and again after the look, so the measured time can only be
    // too long. Below 1,990 ms the look surely fell within the toast's two seconds; otherwise the
    // attempt proves nothing and a new toast is pushed.
    if (SDL_GetTicks() - pushed >= 1990) continue;
    EXPECT_EQ(shown, 1) << "duration 0 lasts 2,000 ms";
    looked = true;
  }
  EXPECT_TRUE(looked) << "every look came after the two seconds had passed";

  host_osd_reset();
  // The status text has 6 characters and the toast 7, so the widths 104 and 120 tell which of them
  // was drawn.
  host_osd_set_status("status");
  ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 16 * 6 + 8);
  host_osd_push("toast!!", 0);
  ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 16 * 7 + 8) << "the toast has priority";
  host_osd_reset();
  host_osd_set_status("status");
  host_osd_set_status(nullptr);
  EXPECT_EQ(host_osd_needs_present(), 1) << "once more after the status line is removed";
  host_osd_present_done();
  EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST(Osd, VolumeBarFillAndVolume) {
  host_osd_reset();
  // The bar is 240 rows high with a 4-row frame at each end, which leaves 232 rows to fill. Level
  // 55 gives 127.6 rows, rounded to 128, and levels outside 0 to 100 are clamped.
  struct Case {
    int32_t level, fill;
  } cases[] = {{55, 128}, {0, 0}, {100, 232}, {150, 232}, {-5, 0}};
  for (const Case& c : cases) {
    host_osd_show_volume(c.level, 0);
    const uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 240);
    int filled = 0;
    // Column 16 runs through the middle of the bar, and rows 4 to 235 are those inside the frame.
    // Each comparison adds 0 or 1.
    for (int y = 4; y < 236; ++y) filled += px[y * 32 + 16] == 0xFFFFFFFFu;
    EXPECT_EQ(filled, c.fill) << "level " << c.level;
    if (c.fill) {
      EXPECT_EQ(px[235 * 32 + 4], 0xFFFFFFFFu) << "bottom rows fill first";
    }
    EXPECT_EQ(px[0], 0xFFE0E0E0u) << "frame";
    EXPECT_EQ(px[239 * 32 + 31], 0xFFE0E0E0u);
    EXPECT_EQ(px[4 * 32 + 3], 0xFFE0E0E0u);
  }
  host_volume_set(95);
  // The adjustment returns the new volume after clamping: 95 + 10 stops at 100, and 100 - 105
  // stops at 0.
  EXPECT_EQ(host_volume_adjust(10), 100);
  EXPECT_EQ(host_volume_adjust(-105), 0);
  host_volume_set(140);
  EXPECT_EQ(host_volume_get(), 100);
}

TEST(Osd, SdlDrawPlacesTheImagesByTheWindowScale) {
  // No SDL subsystem is asked for, since the software renderer draws into a surface in memory and
  // needs no window.
  if (!SDL_Init(0)) SKIP_OR_FAIL_IN_CI("the on-screen display cannot be drawn: " << SDL_GetError());
  host_osd_reset();
  struct Case {
    int h, scale;
  } cases[] = {{1080, 2}, {400, 1}};
  for (const Case& c : cases) {
    SDL_Surface* target = SDL_CreateSurface(c.h * 4 / 3, c.h, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(target, nullptr);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
    ASSERT_NE(r, nullptr) << SDL_GetError();
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    host_osd_push("I", 0);
    host_osd_draw_sdl(r);
    SDL_RenderPresent(r);
    // Margin and toast grow with the same scale. At 1,080 lines the scale is 2, so the toast's
    // corner is at 16, its 24 columns become 48, and it covers x = 16 to 63, with black again at
    // 64.
    const int m = 8 * c.scale;
    const uint32_t* p = static_cast<const uint32_t*>(target->pixels);
    // SDL gives the pitch in bytes, and a pixel has four, so the division turns it into an index
    // step.
    const int pitch = target->pitch / 4;
    EXPECT_EQ(p[(m - 1) * pitch + m], 0xFF000000u) << "above the toast";
    EXPECT_EQ(p[m * pitch + m], 0xFF202020u) << "the toast's corner at the margin";
    EXPECT_EQ(p[m * pitch + m + 24 * c.scale - 1], 0xFF202020u) << "scaled width";
    EXPECT_EQ(p[m * pitch + m + 24 * c.scale], 0xFF000000u);
    // The renderer draws into the surface, so it has to go first.
    SDL_DestroyRenderer(r);
    SDL_DestroySurface(target);
  }
}

// ---- Screenshot requests and PNG ----

TEST(PresentShot, RequestsTakeAndSequence) {
  // A headless run refuses requests, and a refused request must not move the sequence number,
  // which counts finished shots.
  g_headless = 1;
  const uint32_t seq = present_shot_seq();
  EXPECT_EQ(present_shot_request("a.png"), 0) << "headless";
  EXPECT_EQ(present_shot_seq(), seq);
  g_headless = 0;
  EXPECT_EQ(present_shot_request(""), 0);
  EXPECT_EQ(present_shot_request(nullptr), 0);
  char buf[600];
  EXPECT_EQ(present_shot_take(buf, sizeof buf), 0) << "nothing pending";
  ASSERT_EQ(present_shot_request("first.png"), 1);
  ASSERT_EQ(present_shot_request("second.png"), 1);
  ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "second.png") << "the newer request replaces the older";
  EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
  // A request of this kind is cut to 511 characters and still accepted, unlike the player's own
  // path in the next test.
  const std::string longp(600, 'p');
  ASSERT_EQ(present_shot_request(longp.c_str()), 1);
  ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), longp.substr(0, 511));
  ASSERT_EQ(present_shot_request("small.png"), 1);
  // The copy is cut to the caller's buffer with room for the terminator, so four bytes hold three
  // characters.
  char tiny[4];
  ASSERT_EQ(present_shot_take(tiny, sizeof tiny), 1);
  EXPECT_STREQ(tiny, "sma");
  EXPECT_EQ(present_shot_take(nullptr, 10), 0);
  // A failed shot advances the sequence too, so a waiting caller sees the number change and then
  // reads the result. Any success value is reported as 1, as the 7 below shows.
  present_shot_done(0);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 0);
  present_shot_done(7);
  EXPECT_EQ(present_shot_ok(), 1);
  EXPECT_EQ(present_shot_seq(), seq + 2);
  g_headless = 1;
}

// A request says what its path names: a debug client's name inside the screenshot folder, or
// the player's own file; the player's path is never cut, since the cut path would name another
// file.
TEST(PresentShot, RequestsSayWhatTheirPathNames) {
  g_headless = 0;
  // This must hold PRESENT_SHOT_PATH_MAX characters and a terminator for the longest path below to
  // come back whole, so it has to grow if that limit is raised past 599.
  char buf[600];
  ASSERT_EQ(present_shot_request("client.png"), 1);
  EXPECT_EQ(present_shot_take(buf, sizeof buf), PRESENT_SHOT_IN_FOLDER);
  ASSERT_EQ(present_shot_request_file("/abs/own.png"), 1);
  EXPECT_EQ(present_shot_take(buf, sizeof buf), PRESENT_SHOT_OWN_FILE);
  EXPECT_STREQ(buf, "/abs/own.png");
  EXPECT_EQ(present_shot_take(buf, sizeof buf), PRESENT_SHOT_NONE);
  // The newer request replaces the older, with its kind.
  ASSERT_EQ(present_shot_request_file("own.png"), 1);
  ASSERT_EQ(present_shot_request("client.png"), 1);
  EXPECT_EQ(present_shot_take(buf, sizeof buf), PRESENT_SHOT_IN_FOLDER);
  EXPECT_STREQ(buf, "client.png");
  // The two lengths sit on either side of the limit: one character too many is refused and leaves
  // nothing pending, while the limit itself comes back uncut.
  const std::string longest(PRESENT_SHOT_PATH_MAX, 'p'), too_long(PRESENT_SHOT_PATH_MAX + 1, 'p');
  EXPECT_EQ(present_shot_request_file(too_long.c_str()), 0);
  EXPECT_EQ(present_shot_take(buf, sizeof buf), PRESENT_SHOT_NONE);
  ASSERT_EQ(present_shot_request_file(longest.c_str()), 1);
  EXPECT_EQ(present_shot_take(buf, sizeof buf), PRESENT_SHOT_OWN_FILE);
  EXPECT_EQ(std::string(buf), longest);
  EXPECT_EQ(present_shot_request_file(""), 0);
  g_headless = 1;
  EXPECT_EQ(present_shot_request_file("own.png"), 0) << "headless: the hook writes it itself";
}

// The size comes from the file position right after the write, so the writer has to leave the
// stream at the end of the picture. Closing the stream also deletes the temporary file.
std::vector<uint8_t> png_bytes(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(png_write_rgb(f, rgb.data(), w, h), 1);
  std::vector<uint8_t> out(size_t(std::ftell(f)));
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

TEST(PngWrite, OnePixelIs72BytesAndBlocksSplitAt65535) {
  const std::vector<uint8_t> px = {10, 20, 30};
  const std::vector<uint8_t> one = png_bytes(1, 1, px);
  // 33 bytes of signature and IHDR, 27 of IDAT and 12 of IEND make 72. The 15 data bytes are a
  // 2-byte zlib header, a 5-byte block header, one filter byte with three colour bytes, and a
  // 4-byte checksum.
  ASSERT_EQ(one.size(), 72u);
  // PNG lengths are big-endian, so the fourth byte of the IDAT length is the low one.
  EXPECT_EQ(one[33 + 3], 27 - 12) << "IDAT length 15";
  // Filtered size exactly 65,535 bytes (15 rows of 1 + 3 x 1,456): one block, flagged last.
  const size_t first = 33 + 8 + 2;  // the first block header after the zlib header
  const std::vector<uint8_t> a =
      png_bytes(1456, 15, std::vector<uint8_t>(size_t(1456) * 3 * 15, 7));
  // A stored deflate block opens with a byte whose lowest bit marks the last block, followed by
  // its length in two bytes, low byte first. That length cannot exceed 65,535, so larger data must
  // be split.
  EXPECT_EQ(a[first], 1);
  EXPECT_EQ(a[first + 1] | a[first + 2] << 8, 65535);
  EXPECT_EQ(a.size(), 33u + 12 + 2 + 5 + 65535 + 4 + 12);
  // 65,536 bytes (one row of 1 + 3 x 21,845): blocks of 65,535 and 1, only the second last.
  const std::vector<uint8_t> b = png_bytes(21845, 1, std::vector<uint8_t>(size_t(21845) * 3, 9));
  EXPECT_EQ(b[first], 0);
  EXPECT_EQ(b[first + 1] | b[first + 2] << 8, 65535);
  // The next header follows the first block's 5 header bytes and its 65,535 data bytes.
  const size_t second = first + 5 + 65535;
  EXPECT_EQ(b[second], 1);
  EXPECT_EQ(b[second + 1] | b[second + 2] << 8, 1);
  std::FILE* f = std::tmpfile();
  EXPECT_EQ(png_write_rgb(f, px.data(), 0, 1), 0) << "empty picture";
  EXPECT_EQ(png_write_rgb(nullptr, px.data(), 1, 1), 0);
  std::fclose(f);
}

// ---- Window icon ----

TEST(WindowIcon, LookupOrderAndCache) {
  const fs::path d = temp_dir("icon");
  const std::string prog = (d / "bin" / "psxtrelvik").string();
  touch(d / "bin" / "psxtrelvik");
  // An APPIMAGE value in the environment of the test run would send the search to another
  // directory.
  unsetenv("APPIMAGE");
  psx_window_icon_forget();
  EXPECT_EQ(psx_window_icon_path(prog.c_str()), "") << "no icon anywhere";
  EXPECT_EQ(psx_window_icon_path(prog.c_str()), "") << "cached: no second search";

  // The rows show that an assets directory beside the program wins over a file directly beside it,
  // and that the assets directory one level up is searched too.
  struct Case {
    std::vector<std::string> files;  // relative to d
    std::string wins;
  } cases[] = {
      {{"bin/psxtrelvik.png"}, "bin/psxtrelvik.png"},
      {{"bin/psxtrelvik.png", "bin/assets/psxtrelvik.png"}, "bin/assets/psxtrelvik.png"},
      {{"assets/psxtrelvik.png"}, "bin/../assets/psxtrelvik.png"},
  };
  for (const Case& c : cases) {
    // All three places are emptied first, so that an icon left by the row before cannot win this
    // one.
    fs::remove_all(d / "bin" / "assets");
    fs::remove(d / "bin" / "psxtrelvik.png");
    fs::remove_all(d / "assets");
    for (const std::string& f : c.files) touch(d / f);
    // Without this the path found for an earlier row would be returned again.
    psx_window_icon_forget();
    EXPECT_EQ(psx_window_icon_path(prog.c_str()), (d / c.wins).string());
  }
  EXPECT_EQ(psx_window_icon_path("/elsewhere/prog"), (d / "bin/../assets/psxtrelvik.png").string())
      << "a second call returns the first result";

  // Inside an AppImage the icon is looked for beside the AppImage file.
  touch(d / "app" / "psxtrelvik.png");
  // Only the directory of this path matters, as the AppImage file itself is not created. The icon
  // from the last row still lies in assets, so the result also shows that the AppImage directory
  // is preferred.
  setenv("APPIMAGE", (d / "app" / "Game.AppImage").string().c_str(), 1);
  psx_window_icon_forget();
  EXPECT_EQ(psx_window_icon_path(prog.c_str()), (d / "app" / "psxtrelvik.png").string());
  unsetenv("APPIMAGE");
  psx_window_icon_forget();
  fs::remove_all(d);
}

TEST(WindowIcon, BadFilesLeaveTheWindowAlone) {
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    SKIP_OR_FAIL_IN_CI(
        "the window icon test cannot run: no video: "
        << SDL_GetError()
        << (getenv("DISPLAY") ? "" : " (DISPLAY is not set; scripts/test.sh starts Xvfb)"));
  }
  SDL_Window* w = SDL_CreateWindow("icon", 32, 32, SDL_WINDOW_HIDDEN);
  if (!w) SKIP_OR_FAIL_IN_CI("the window icon test cannot run: no window: " << SDL_GetError());
  const fs::path d = temp_dir("badicon");
  const std::string prog = (d / "psxtrelvik").string();
  // An empty file and one that is no PNG are both found by the lookup but cannot be decoded.
  for (const std::string& bytes : {std::string(), std::string("not a png")}) {
    touch(d / "psxtrelvik.png", bytes);
    psx_window_icon_forget();
    psx_apply_window_icon(w, prog.c_str());  // nothing set, nothing printed, no crash
  }
  psx_apply_window_icon(nullptr, prog.c_str());
  // The program's own icon decodes.
  psx_window_icon_forget();
  fs::copy_file(PSX_ICON_PNG, d / "psxtrelvik.png", fs::copy_options::overwrite_existing);
  std::ifstream in(PSX_ICON_PNG, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  int iw = 0, ih = 0;
  // Decoding is checked directly because applying an icon returns nothing that this test looks at.
  // The pixels belong to the caller and go back through host_image_free.
  unsigned char* px = host_image_decode_rgba(bytes.data(), bytes.size(), &iw, &ih);
  ASSERT_NE(px, nullptr);
  EXPECT_GT(iw, 0);
  EXPECT_GT(ih, 0);
  host_image_free(px);
  psx_apply_window_icon(w, prog.c_str());
  SDL_DestroyWindow(w);
  psx_window_icon_forget();
  fs::remove_all(d);
}

// ---- Presentation steps ----

TEST(Smoothing, RepeatThenNewFrameIsBlended) {
  g_smooth_60fps = 1;
  g_smooth_60_state = Smooth60State{};
  const uint32_t A = 0xFF204060u, B = 0xFF40A0E0u, Cut = 0xFFFFFFFFu, Dark = 0xFF000000u;
  auto frame = [](uint32_t c) { return std::vector<uint32_t>(64, c); };
  std::vector<uint32_t> shown[4];
  const uint32_t seq[4] = {A, A, B, B};
  for (int i = 0; i < 4; ++i) {
    shown[i] = frame(seq[i]);
    // The call rewrites the buffer in place, so shown[i] ends up holding what would reach the
    // screen.
    smooth_60_present(shown[i].data(), 8, 8, 1);
  }
  // Each colour is halved, and the mask drops the bit that the shift moves in from the
  // neighbouring channel, so the sum cannot carry. Here 0x102030 + 0x205070 gives 0x3070A0, and
  // full alpha is added back.
  const uint32_t blend = ((A >> 1) & 0x7F7F7F) + ((B >> 1) & 0x7F7F7F) + 0xFF000000u;
  EXPECT_EQ(shown[0][0], A);
  EXPECT_EQ(shown[1][0], A);
  EXPECT_EQ(shown[2][0], blend) << "A, A, B -> blend(A, B)";
  EXPECT_EQ(shown[3][0], B);

  // Without repeats nothing is blended.
  g_smooth_60_state = Smooth60State{};
  // The shades lie close together, so it is the missing repeat, not a scene cut, that keeps these
  // frames as they are.
  const uint32_t pqr[3] = {0xFF101010u, 0xFF202020u, 0xFF303030u};
  for (uint32_t c : pqr) {
    std::vector<uint32_t> f = frame(c);
    smooth_60_present(f.data(), 8, 8, 1);
    EXPECT_EQ(f[0], c);
  }
  // A repeat followed by a scene cut is shown as it is.
  g_smooth_60_state = Smooth60State{};
  // The order is the same as A, A, B above, but the jump from black to white is too large to
  // blend.
  for (uint32_t c : {Dark, Dark, Cut}) {
    std::vector<uint32_t> f = frame(c);
    smooth_60_present(f.data(), 8, 8, 1);
    EXPECT_EQ(f[0], c);
  }
  // Inactive resets the state.
  std::vector<uint32_t> f = frame(A);
  smooth_60_present(f.data(), 8, 8, 0);
  EXPECT_EQ(g_smooth_60_state.valid, 0);
  g_smooth_60fps = 0;
}

TEST(FrameBlend, SizeChangeShowsTheFirstFrameUnblended) {
  std::vector<uint32_t> a(100, 0xFF808080u), b(100, 0xFF000000u), c(50, 0xFF000000u);
  present_frame_blend(a.data(), 100);
  EXPECT_EQ(a[0], 0xFF808080u);
  // The frame is averaged in place with the one before: 0x80 and 0x00 give 0x40 in each colour,
  // and alpha stays full.
  ASSERT_EQ(present_frame_blend(b.data(), 100), 1);
  EXPECT_EQ(b[0], 0xFF404040u);
  EXPECT_EQ(present_frame_blend(c.data(), 50), 0) << "new size: stored, not blended";
  EXPECT_EQ(c[0], 0xFF000000u);
  std::vector<uint32_t> big(327681);
  EXPECT_EQ(present_frame_blend(big.data(), 327681), 0) << "larger than the store";
}

TEST(PresentRing, KeepsTheNewest4096) {
  // The total counts the commits of the whole process, so the test works from the value it finds.
  const uint64_t base = present_ring_total();
  for (int i = 0; i < 5000; ++i) present_ring_commit(uint8_t(i % 4), uint16_t(i), 240, 320);
  const uint64_t total = present_ring_total();
  ASSERT_EQ(total, base + 5000);
  PresentRecord r{};
  r.src_w = 7;
  // The total is the index of the next record, not yet written, so the lookup fails and the 7
  // stays in place.
  EXPECT_EQ(present_ring_get(total, &r), 0);
  EXPECT_EQ(r.src_w, 7) << "left alone";
  // Readable indices run from total - 4096 to total - 1. The oldest is commit 904 of this loop,
  // and the one before it has been overwritten.
  ASSERT_EQ(present_ring_get(total - 4096, &r), 1);
  EXPECT_EQ(r.src_w, uint16_t(5000 - 4096));
  EXPECT_EQ(present_ring_get(total - 4097, &r), 0);
  ASSERT_EQ(present_ring_get(total - 1, &r), 1);
  EXPECT_EQ(r.src_w, 4999);
  EXPECT_EQ(r.path, 4999 % 4);
}

TEST(SoftwareDestination, ShortPictureKeepsItsProportion) {
  // Each source line takes 2 x t rows, centred in a height of 480 x t: 224 lines give 448 rows
  // with (480 - 448) / 2 = 16 above. A pillarboxed picture is 640 wide and centred too, so 853
  // leaves 106 on the left after truncation.
  struct Case {
    int32_t src_h;
    int pillarbox, fill;
    int32_t t, logical_w;
    PresentRect want;
  } cases[] = {
      {224, 0, 0, 1, 640, {0, 16, 640, 448}},  // 224 lines drawn 448 high, 16 black lines above
      {240, 0, 0, 1, 640, {0, 0, 640, 480}},
      {224, 1, 1, 1, 640, {0, 0, 640, 480}},   // pictures that fill the height
      {224, 1, 0, 1, 640, {0, 16, 640, 448}},  // pillarboxed, keeping its proportion
      {224, 0, 0, 2, 1280, {0, 32, 1280, 896}},
      {240, 1, 1, 1, 853, {106, 0, 640, 480}},  // 4:3 pillarbox inside a 16:9 logical width
      {1, 0, 0, 1, 640, {0, 239, 640, 2}},
  };
  for (const Case& c : cases) {
    const PresentRect d = present_sw_destination(c.src_h, c.pillarbox, c.fill, c.t, c.logical_w);
    EXPECT_EQ(d.x, c.want.x) << c.src_h;
    EXPECT_EQ(d.y, c.want.y) << c.src_h;
    EXPECT_EQ(d.w, c.want.w) << c.src_h;
    EXPECT_EQ(d.h, c.want.h) << c.src_h;
  }
}

TEST(Depth24Staging, PictureRowsLastColumnsAndCutOver) {
  // The 24-bit picture's own 224 rows, from the first VRAM line shown; the last 8 columns black.
  sw_backend_register();
  gr_set_backend(0);
  gpu_init();
  GpuDisplayInfo info{};
  info.display_x = 0;
  info.display_y = 0;
  info.width = 32;
  // The picture has fewer rows than the frame, and staging must write 224 of them starting at row
  // 0 of the buffer; neither frame_height nor frame_top shifts or extends it.
  info.height = 224;
  info.frame_height = 240;
  info.frame_top = 8;
  info.vram_skip = 2;
  info.depth24 = 1;
  uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 64; ++x) vram[y * 1024 + x] = y < 2 ? 0 : 0xFFFF;  // lines 0, 1 are cut off
  gpu_depth24_note_upload(0, 1024);
  // The fill colour occurs nowhere in the picture, so finding it again below row 223 proves those
  // rows were not written.
  std::vector<uint32_t> px(size_t(32) * 240, 0x12345678u);
  s_d24_cutover_blank = 0;
  depth24_stage_scanout(&info, px.data(), 32);
  for (int y = 0; y < 224; ++y) {
    EXPECT_EQ(px[size_t(y) * 32 + 0], 0xFFFFFFFFu) << "row " << y;
    EXPECT_EQ(px[size_t(y) * 32 + 23], 0xFFFFFFFFu) << "row " << y;
    EXPECT_EQ(px[size_t(y) * 32 + 24], 0xFF000000u) << "the last 8 columns, row " << y;
  }
  EXPECT_EQ(px[size_t(224) * 32], 0x12345678u) << "nothing past the picture's rows";
  // This counts the black frames still to show, and each staging call uses one up, so the third
  // call below shows the picture again.
  s_d24_cutover_blank = 2;
  for (int i = 0; i < 2; ++i) {
    depth24_stage_scanout(&info, px.data(), 32);
    EXPECT_EQ(px[size_t(100) * 32], 0xFF000000u) << "cut-over frame " << i;
  }
  depth24_stage_scanout(&info, px.data(), 32);
  EXPECT_EQ(px[size_t(100) * 32], 0xFFFFFFFFu) << "after two black frames";
  // A missing description or buffer has to be tolerated; the test passes here simply by returning.
  depth24_stage_scanout(nullptr, px.data(), 32);
  depth24_stage_scanout(&info, nullptr, 32);
}

TEST(SoftwareSurfaces, WideFramesGrowTheSurfacesInsteadOfOverflowing) {
  g_video_scale = 1;
  g_video_aspect_num = 4, g_video_aspect_den = 3;
  EXPECT_EQ(sw_surface_widest(), 640);
  g_video_aspect_num = 16, g_video_aspect_den = 9;
  // 640 x (16/9) / (4/3) is about 853, which adds close to 107 columns on each side.
  EXPECT_GE(sw_surface_widest(), 640 + 2 * 107) << "640 widened to 16:9 plus its margin";
  ASSERT_TRUE(sw_surfaces_fit(640, 480));
  EXPECT_GE(sw_surface_w(), sw_surface_widest());
  ASSERT_TRUE(sw_surfaces_fit(1200, 576));
  EXPECT_GE(sw_surface_w(), 1200) << "a wider frame grows the buffer";
  // Writing the far corner, not just reading the reported width, checks that the buffer grew along
  // with it.
  sdl_pixel_buf[size_t(1200) * 576 - 1] = 1;  // the last pixel of that frame is in the buffer
  // At scale 1 the height limit is 576 lines. Width can grow, but a taller frame is refused.
  EXPECT_FALSE(sw_surfaces_fit(640, 577)) << "taller than the surfaces";
  g_video_scale = 2;
  // Scale 2 doubles the height limit, so 1,152 lines fit, and the surfaces take up the new scale
  // in this call.
  ASSERT_TRUE(sw_surfaces_fit(1280, 1152));
  EXPECT_EQ(sw_surface_scale(), 2);
  sdl_pixel_buf[size_t(1280) * 1152 - 1] = 1;
  g_video_scale = 1;
  g_video_aspect_num = 4, g_video_aspect_den = 3;
}

TEST(GameWindowSize, UsableBoundsAndConfiguredWidth) {
  // The height is worked out from the width after truncation. On 1,920 x 1,040 at 4:3, the 1,040
  // rows allow a width of 1,386, and 1,386 x 3 / 4 gives 1,039, not 1,040. A configured width of
  // 500 is raised to 640.
  struct Case {
    int32_t win_w, uw, uh, num, den, w, h;
  } cases[] = {
      // No width given: the launcher's first size, as its Settings page shows it.
      {0, 1920, 1040, 4, 3, 960, 720},
      {0, 0, 0, 4, 3, 960, 720},  // no display bounds
      {0, 1920, 1040, 16, 9, 960, 540},
      {0, 800, 600, 4, 3, 800, 600},    // a display smaller than that
      {5000, 1920, 1040, 4, 3, 1386, 1039},  // limited by the height
      {500, 0, 0, 4, 3, 640, 480},
      {500, 1920, 1040, 4, 3, 640, 480},
      {5000, 1920, 1080, 16, 9, 1920, 1080},
      {1000, 0, 0, 16, 9, 1000, 562},
  };
  for (const Case& c : cases) {
    const GameWindowSize s = game_window_size(c.win_w, c.uw, c.uh, c.num, c.den);
    EXPECT_EQ(s.w, c.w) << c.win_w << " on " << c.uw << "x" << c.uh;
    EXPECT_EQ(s.h, c.h) << c.win_w << " on " << c.uw << "x" << c.uh;
  }
}

TEST(AdaptiveView, AspectFollowsTheWindowUpToTheMaximum) {
  // The ratio is reduced, so 800 x 480 becomes 5:3. One pixel more than 4:3 still gives 4:3
  // instead of 641:480. The maximum is not an argument, so the 2,560 x 1,080 row depends on 16:9
  // being in force.
  struct Case {
    int32_t w, h, num, den;
  } cases[] = {
      {640, 480, 4, 3},    {800, 480, 5, 3}, {1920, 1080, 16, 9},
      {2560, 1080, 16, 9}, {641, 480, 4, 3},
  };
  for (const Case& c : cases) {
    int32_t num = 0, den = 0;
    vblank_host_adaptive_aspect(c.w, c.h, &num, &den);
    EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
    EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
  }
}

}  // namespace

namespace {

// Ctrl+C forces a CD reinsert only behind its debug switch, once per press, with an English line.
TEST(HotkeyOrder, CdReinsertIsADebugSwitchOncePerPress) {
  // Each row that does nothing fails on one condition: the switch is unset, the switch is "0", or
  // the key event is a repeat from holding the key down.
  struct Case {
    const char* env;
    bool repeat;
    bool acts;
  } cases[] = {
      {nullptr, false, false}, {"0", false, false}, {"1", true, false}, {"1", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    if (c.env)
      setenv("PSX_DEBUG_CD_REINSERT", c.env, 1);
    else
      unsetenv("PSX_DEBUG_CD_REINSERT");
    host_osd_reset();
    testing::internal::CaptureStdout();
    vblank_host_key_down(SDLK_C, SDL_SCANCODE_C, SDL_KMOD_LCTRL, c.repeat);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.acts ? "[DEBUG] Forcing a CD reinsert...\n" : "");
    int32_t w = 0;
    // The display accepts null for the outputs a caller does not want. Its return value tells
    // whether a toast was posted.
    EXPECT_EQ(host_osd_image(nullptr, &w, nullptr), c.acts ? 1 : 0);
    if (c.acts) {
      EXPECT_EQ(w, 16 * 11 + 8) << "\"CD reinsert\"";
    }
  }
  unsetenv("PSX_DEBUG_CD_REINSERT");
}

// The image of a toast showing `text`, for comparing what a hotkey posted.
std::vector<uint32_t> toast_image(const char* text) {
  const uint32_t* px = nullptr;
  int32_t w = 0, h = 0;
  // With a text, whatever is showing is thrown away and replaced; with null, the current picture
  // is read as it is.
  if (text) {
    host_osd_reset();
    host_osd_push(text, 0);
  }
  if (!host_osd_image(&px, &w, &h)) return {};
  return std::vector<uint32_t>(px, px + size_t(w) * h);
}

// F shows or hides the FPS readout on either renderer; F6 switches the scanlines where the
// OpenGL presenter draws them and says what the software renderer lacks instead of claiming
// a change it cannot show.
TEST(HotkeyOrder, DisplayPerfAndScanlinesSayWhatTheyDid) {
  struct Case {
    int32_t gl_active;
    SDL_Keycode key;
    SDL_Scancode scancode;
    const char* toast;
    uint8_t scanlines_after;
  } const cases[] = {
      {0, SDLK_F, SDL_SCANCODE_F, "FPS readout on", 0},
      {1, SDLK_F, SDL_SCANCODE_F, "FPS readout on", 0},
      {0, SDLK_F6, SDL_SCANCODE_F6, "Scanlines need the OpenGL renderer", 0},
      {1, SDLK_F6, SDL_SCANCODE_F6, "Scanlines on", 1},
  };
  host_keymap_load(nullptr);  // the default hotkeys
  const int32_t saved_gl = g_gl_active;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.toast) + (c.gl_active ? " (OpenGL)" : " (software)"));
    frame_diag_reset_for_tests();
    unsetenv("PSX_FPS_TELEMETRY");
    g_gl_active = c.gl_active;
    g_video_scanlines = 0;
    // The scanline setting lives both in the global and in the OpenGL renderer. Both start at off
    // and both are checked afterwards, so a key that changed only one of them would fail.
    gl_renderer_set_scanlines(0, 0.5f);
    host_osd_reset();
    vblank_host_key_down(c.key, c.scancode, 0, false);
    // The posted toast is copied before the expected one is drawn, because drawing that one resets
    // the display.
    const std::vector<uint32_t> posted = toast_image(nullptr);
    EXPECT_EQ(posted, toast_image(c.toast));
    EXPECT_EQ(g_video_scanlines, c.scanlines_after);
    EXPECT_EQ(gl_renderer_get_scanlines(nullptr), c.scanlines_after);
  }
  // A second F turns the readout off again.
  frame_diag_reset_for_tests();
  host_osd_reset();
  vblank_host_key_down(SDLK_F, SDL_SCANCODE_F, 0, false);
  vblank_host_key_down(SDLK_F, SDL_SCANCODE_F, 0, false);
  EXPECT_EQ(toast_image(nullptr), toast_image("FPS readout off"));
  // The renderer flag and the scanlines are process-wide, so they are put back for whatever test
  // runs next.
  g_gl_active = saved_gl;
  g_video_scanlines = 0;
  gl_renderer_set_scanlines(0, 0.5f);
  frame_diag_reset_for_tests();
}

}  // namespace
