// Draws the launcher's pictures (cover art, controller, brand mark, verdict icons, memory card,
// cartridges) as uncompressed TGA files into the folder given on the command line. Plain
// shapes, so the program carries no binary art in its sources.
//
//   make_launcher_art OUTPUT_DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Paints a fixed set of small pictures in memory and saves each one as a TGA file. main asks a
// builder function for a Picture, receives it by value and passes it to write_tga with a depth of
// 24 or 32 bits. Shapes replace pixels instead of blending, so the order of drawing calls decides
// what stays visible. Colours are written as r, g, b, a in the brace initialisers and reordered
// only on output.
struct Rgba {
  uint8_t r, g, b, a;
};

// Pixels lie row by row from the top, so (x, y) is at y * w + x; write_tga relies on px holding
// exactly w * h of them.
struct Picture {
  int w, h;
  std::vector<Rgba> px;
  Picture(int w_, int h_, Rgba fill) : w(w_), h(h_), px(size_t(w_) * size_t(h_), fill) {}
  // Clips to the picture, which lets the shapes below run over an edge without checks of their
  // own.
  void set(int x, int y, Rgba c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * size_t(w) + size_t(x)] = c;
  }
  // The right and bottom edges are exclusive: rect(4, 4, 44, 60) fills 40 by 56 pixels.
  void rect(int x0, int y0, int x1, int y1, Rgba c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, c);
  }
  void disc(float cx, float cy, float r, Rgba c) {
    for (int y = int(cy - r) - 1; y <= int(cy + r) + 1; ++y)
      for (int x = int(cx - r) - 1; x <= int(cx + r) + 1; ++x) {
        // Distance is measured from the pixel's centre. With cx 32 and r 30, pixel 2 lies 29.5
        // away and is filled, pixel 1 lies 30.5 away and is not.
        const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
        if (dx * dx + dy * dy <= r * r) set(x, y, c);
      }
  }
  void line(float x0, float y0, float x1, float y1, float thick, Rgba c) {
    const float len = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    // About two discs per pixel of length leave no gaps, and the + 1 keeps the division below
    // valid for a line of length 0. A length of 20 gives 41 steps, hence 42 discs.
    const int steps = int(len * 2.0f) + 1;
    for (int i = 0; i <= steps; ++i) {
      const float t = float(i) / float(steps);
      disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, thick * 0.5f, c);
    }
  }
};

bool write_tga(const std::string& path, const Picture& p, int depth) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "make_launcher_art: cannot write %s\n", path.c_str());
    return false;
  }
  uint8_t h[18] = {};
  h[2] = 2;  // uncompressed true colour
  h[12] = uint8_t(p.w & 0xFF);
  // Sizes are stored low byte first: a width of 320 (0x140) becomes 0x40, 0x01.
  h[13] = uint8_t(p.w >> 8);
  h[14] = uint8_t(p.h & 0xFF);
  h[15] = uint8_t(p.h >> 8);
  h[16] = uint8_t(depth);
  h[17] = uint8_t(0x20 | (depth == 32 ? 8 : 0));  // top row first; alpha bits
  bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
  std::vector<uint8_t> row;
  for (int y = 0; y < p.h && ok; ++y) {
    row.clear();
    for (int x = 0; x < p.w; ++x) {
      const Rgba& c = p.px[size_t(y) * size_t(p.w) + size_t(x)];
      row.push_back(c.b);
      row.push_back(c.g);
      row.push_back(c.r);
      // A 24-bit file has no alpha, so a transparent pixel would keep only its colour there.
      if (depth == 32) row.push_back(c.a);
    }
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "make_launcher_art: short write to %s\n", path.c_str());
  return ok;
}

const Rgba kClear = {0, 0, 0, 0};

Picture boxart() {
  Picture p(240, 240, {20, 24, 40, 255});
  // The gradient stays within a byte: at the bottom right the channels reach 109, 59 and 129.
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      p.set(x, y, {uint8_t(30 + y / 3), uint8_t(20 + x / 6), uint8_t(70 + y / 4), 255});
  p.disc(120, 110, 62, {235, 190, 70, 255});
  // The smaller disc covers the middle of the larger one and leaves a ring 18 pixels wide.
  p.disc(120, 110, 44, {40, 30, 60, 255});
  p.rect(40, 196, 200, 206, {235, 190, 70, 255});
  return p;
}

// The controller outline on a magenta key colour (the 24-bit picture) or a clear field.
Picture pad(Rgba field, Rgba body, bool sticks) {
  Picture p(320, 200, field);
  p.disc(80, 110, 70, body);
  p.disc(240, 110, 70, body);
  p.rect(80, 50, 240, 160, body);
  const Rgba dark = {50, 52, 60, 255};
  p.rect(58, 100, 102, 116, dark);
  // Crosses the bar above at the same centre, (80, 108), to form a plus.
  p.rect(72, 86, 88, 130, dark);
  p.disc(240, 88, 9, {90, 200, 160, 255});
  p.disc(262, 110, 9, {230, 90, 90, 255});
  p.disc(218, 110, 9, {220, 120, 200, 255});
  p.disc(240, 132, 9, {120, 160, 240, 255});
  if (sticks) {
    p.disc(125, 150, 16, dark);
    p.disc(195, 150, 16, dark);
  }
  return p;
}

// Kind 0 draws a tick, 1 an exclamation mark, 2 a cross and any other value a dash, all in the
// ring's colour.
Picture verdict(Rgba ring, int kind) {
  Picture p(64, 64, kClear);
  p.disc(32, 32, 30, ring);
  p.disc(32, 32, 24, {24, 26, 34, 255});
  const Rgba w = ring;
  if (kind == 0) {
    p.line(19, 33, 28, 42, 5, w);
    p.line(28, 42, 45, 23, 5, w);
  } else if (kind == 1) {
    p.line(32, 17, 32, 36, 5, w);
    p.disc(32, 45, 3.5f, w);
  } else if (kind == 2) {
    p.line(21, 21, 43, 43, 5, w);
    p.line(43, 21, 21, 43, 5, w);
  } else {
    p.line(22, 32, 42, 32, 5, w);
  }
  return p;
}

Picture memcard() {
  Picture p(48, 64, kClear);
  p.rect(4, 4, 44, 60, {70, 74, 90, 255});
  p.rect(8, 8, 40, 30, {200, 200, 210, 255});
  // Six contacts, 3 pixels wide and 2 apart, from x = 9 to x = 37.
  for (int i = 0; i < 6; ++i) p.rect(9 + i * 5, 50, 12 + i * 5, 60, {215, 180, 80, 255});
  return p;
}

Picture brand(Rgba a, Rgba b) {
  Picture p(96, 72, kClear);
  p.disc(36, 36, 28, a);
  // Covers the first disc where the two overlap, so swapping the calls changes the picture.
  p.disc(60, 36, 28, b);
  p.disc(48, 36, 14, {240, 240, 245, 255});
  return p;
}

Picture cart(Rgba label) {
  Picture p(60, 66, kClear);
  p.rect(6, 2, 54, 64, {150, 150, 160, 255});
  p.rect(12, 10, 48, 40, label);
  p.rect(10, 54, 50, 60, {90, 90, 100, 255});
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_launcher_art OUTPUT_DIR\n");
    return 2;
  }
  // The folder must already exist, since fopen creates no directories.
  const std::string dir = argv[1];
  auto out = [&](const char* name) { return dir + "/" + name; };
  const Rgba body = {205, 208, 218, 255};
  bool ok = true;
  // The &= does not short-circuit: after one failure the remaining pictures are still written, and
  // the exit code becomes 1.
  ok &= write_tga(out("boxart.tga"), boxart(), 32);
  ok &= write_tga(out("pad.tga"), pad({255, 0, 255, 255}, body, false), 24);
  ok &= write_tga(out("pad_analog.tga"), pad(kClear, body, true), 32);
  ok &= write_tga(out("pad_digital.tga"), pad(kClear, body, false), 32);
  ok &= write_tga(out("brand_psx.tga"), brand({220, 60, 70, 255}, {60, 120, 220, 255}), 32);
  ok &= write_tga(out("brand_mark.tga"), brand({120, 120, 140, 255}, {180, 180, 200, 255}), 32);
  ok &= write_tga(out("verdict_ok.tga"), verdict({80, 200, 120, 255}, 0), 32);
  ok &= write_tga(out("verdict_warn.tga"), verdict({240, 180, 60, 255}, 1), 32);
  ok &= write_tga(out("verdict_bad.tga"), verdict({241, 82, 82, 255}, 2), 32);
  ok &= write_tga(out("verdict_none.tga"), verdict({140, 146, 160, 255}, 3), 32);
  ok &= write_tga(out("memcard.tga"), memcard(), 32);
  ok &= write_tga(out("cart_empty.tga"), cart({110, 110, 120, 255}), 32);
  ok &= write_tga(out("cart_red.tga"), cart({220, 60, 60, 255}), 32);
  ok &= write_tga(out("cart_blue.tga"), cart({60, 100, 220, 255}), 32);
  ok &= write_tga(out("cart_yellow.tga"), cart({230, 200, 60, 255}), 32);
  ok &= write_tga(out("cart_green.tga"), cart({70, 180, 90, 255}), 32);
  return ok ? 0 : 1;
}
