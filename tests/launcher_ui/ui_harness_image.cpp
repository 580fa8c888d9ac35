// The harness's pictures: PNG files (the launcher's own decoder reads them) and comparisons.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_platform.h"
#include "ui_harness.h"

// The PNG writer, private to this file.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace uih {

bool save_png(const Image& img, const std::string& path) {
  // The writer is handed a row stride of width * 4 and trusts it, so a buffer that does not hold
  // exactly width * height * 4 bytes is refused before it is read.
  if (img.width <= 0 || img.height <= 0 || img.rgba.size() != size_t(img.width) * size_t(img.height) * 4)
    return false;
  return stbi_write_png(path.c_str(), img.width, img.height, 4, img.rgba.data(), img.width * 4) != 0;
}

bool load_png(const std::string& path, Image* out) {
  int32_t w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(path.c_str(), &w, &h);
  if (!px) return false;
  // With a null `out` the call only tells whether the file decodes; otherwise the pixels are
  // copied, since the decoder's buffer is freed below.
  if (out) {
    out->width = w;
    out->height = h;
    out->rgba.assign(px, px + size_t(w) * size_t(h) * 4);
  }
  launcher_image_free(px);
  return true;
}

uint64_t differing_pixels(const Image& a, const Image& b, int tolerance) {
  // Pictures of unequal size count as the larger width times the larger height: 4x10 against 6x5
  // gives 6 * 10 = 60.
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size())
    return uint64_t(a.width > b.width ? a.width : b.width) * uint64_t(a.height > b.height ? a.height : b.height);
  uint64_t n = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4)
    for (size_t c = 0; c < 4; ++c)
      if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > tolerance) {
        // A pixel counts once however many channels are off, alpha included; a difference equal to
        // `tolerance` still passes.
        ++n;
        break;
      }
  return n;
}

uint64_t reference_difference(const Image& img, const std::string& ref_path, const std::string& copy_name,
                              int tolerance) {
  Image ref;
  const bool have = load_png(ref_path, &ref);
  const uint64_t diff = have ? differing_pixels(img, ref, tolerance) : uint64_t(img.width) * uint64_t(img.height);
  if (!have) std::fprintf(stderr, "[harness] reference picture %s cannot be read\n", ref_path.c_str());
  // An empty `copy_name` compares without leaving a picture behind.
  if (diff && !copy_name.empty()) {
    if (save_png(img, copy_name))
      std::fprintf(stderr, "[harness] %llu pixels differ from %s; the picture is %s\n", (unsigned long long)diff,
                   ref_path.c_str(), copy_name.c_str());
  }
  return diff;
}

bool average_color(const Image& img, const Item& item, float inset, float out_rgb[3]) {
  const float scale = pixel_scale();
  // Item rectangles are in points, the picture in pixels: x from 10 to 30 with inset 2 at scale 2
  // covers columns 24 up to, not including, 56.
  int x0 = int((item.x0 + inset) * scale), y0 = int((item.y0 + inset) * scale);
  int x1 = int((item.x1 - inset) * scale), y1 = int((item.y1 - inset) * scale);
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > img.width) x1 = img.width;
  if (y1 > img.height) y1 = img.height;
  // Nothing is left when the inset eats the item or it lies outside the picture; `out_rgb` is then
  // untouched.
  if (x1 <= x0 || y1 <= y0) return false;
  double sum[3] = {0, 0, 0};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += img.at(x, y)[c];
  const double n = double(x1 - x0) * double(y1 - y0);
  // The averages stay on the 0..255 scale of the bytes.
  for (int c = 0; c < 3; ++c) out_rgb[c] = float(sum[c] / n);
  return true;
}

}  // namespace uih
