// The bundled demo's second title line as the translation tests see it: its text and place
// (demo/src/main.c), the table entry that translates it, and the picture expected when the
// line shows other characters of the same font (demo/src/font.c draws each character as an
// 8x8 cell, so a cell of the reference picture moved is the character drawn there).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace xlate_demo {

inline const std::string kLine = "GTE - GPU - DMA";
inline constexpr int kLineX = 100, kLineY = 32, kCell = 8;  // 15 cells from x = 100, not waving
inline constexpr int kWidth = 320, kHeight = 240;

inline std::string hex_of(const std::string& s) {
  std::string h;
  char t[3];
  for (unsigned char c : s) {
    snprintf(t, sizeof t, "%02X", c);
    h += t;
  }
  return h;
}

// A table whose entry translates the line's bytes.
inline std::string entry_table(const std::string& english) {
  return "[[entry]]\nsrc_hex = \"" + hex_of(kLine) + "\"\nen = \"" + english + "\"\n";
}

// The 320x240 reference picture (one word a pixel, any packing) with the line's cell i showing
// the reference's cell of text[i], a space past the text's end; empty when text holds a
// character the line does not.
inline std::vector<uint32_t> with_line(const std::vector<uint32_t>& ref, const std::string& text) {
  if (ref.size() != size_t(kWidth) * kHeight || text.size() > kLine.size()) return {};
  std::vector<uint32_t> out = ref;
  for (size_t i = 0; i < kLine.size(); ++i) {
    const size_t from = kLine.find(i < text.size() ? text[i] : ' ');
    if (from == std::string::npos) return {};
    for (int y = kLineY; y < kLineY + kCell; ++y)
      for (int x = 0; x < kCell; ++x)
        out[size_t(y) * kWidth + kLineX + i * kCell + x] = ref[size_t(y) * kWidth + kLineX + from * kCell + x];
  }
  return out;
}

}  // namespace xlate_demo
