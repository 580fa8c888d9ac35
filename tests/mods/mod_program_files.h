// What the mods' tests of the real program share: a copy of the program's folder as a user
// makes it, and the window's screenshots against the references.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace mods_test {

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

bool load_picture(const std::filesystem::path& path, Picture& out);
// The window's picture at the game's own size (the software path scales by whole numbers).
bool write_reference(const Picture& shot, int w, int h, const std::filesystem::path& path);
// Rows of the picture (in the reference's rows) where the screenshot, scaled down by whole
// numbers, differs from the reference; {-1} when the sizes do not divide.
std::vector<int> differing_rows(const Picture& shot, const Picture& ref);

}  // namespace mods_test
