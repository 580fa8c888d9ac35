/*
 * Loads an image as RGBA, shrinks a screenshot into a reference PNG and lists the rows where a
 * screenshot differs from one. Writing and comparing both sample the top-left pixel of each
 * whole-number block, so a reference matches its own screenshot when the sizes divide evenly.
 */
#include "mod_program_files.h"

#include <cstring>

#include <stb_image.h>
#include <stb_image_write.h>

#include "disc_fixtures.h"

namespace fs = std::filesystem;

namespace mods_test {

bool load_picture(const fs::path& path, Picture& out) {
  const std::vector<uint8_t> bytes = disc_fixtures::read_bytes(path);
  int channels = 0;
  // The 4 asks stb_image for RGBA whatever the file holds, so the copy can count four bytes a
  // pixel.
  unsigned char* px =
      stbi_load_from_memory(bytes.data(), int(bytes.size()), &out.w, &out.h, &channels, 4);
  if (!px) return false;
  out.rgba.assign(px, px + size_t(out.w) * size_t(out.h) * 4);
  stbi_image_free(px);
  return true;
}

bool write_reference(const Picture& shot, int w, int h, const fs::path& path) {
  const int sx = shot.w / w, sy = shot.h / h;
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        rgb.push_back(shot.rgba[(size_t(y * sy) * size_t(shot.w) + size_t(x * sx)) * 4 + c]);
  return stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

std::vector<int> differing_rows(const Picture& shot, const Picture& ref) {
  std::vector<int> rows;
  // The zero checks come first because the remainders would otherwise divide by zero.
  if (ref.w == 0 || ref.h == 0 || shot.w % ref.w || shot.h % ref.h) return {-1};
  const int sx = shot.w / ref.w, sy = shot.h / ref.h;
  for (int y = 0; y < ref.h; ++y) {
    for (int x = 0; x < ref.w; ++x) {
      const uint8_t* a = &shot.rgba[(size_t(y * sy) * size_t(shot.w) + size_t(x * sx)) * 4];
      const uint8_t* b = &ref.rgba[(size_t(y) * size_t(ref.w) + size_t(x)) * 4];
      // Three bytes leave alpha out.
      if (std::memcmp(a, b, 3) != 0) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

}  // namespace mods_test
