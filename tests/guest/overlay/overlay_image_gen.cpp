// Writes the overlay of the compiled-overlay test (image and entry list) for the recompiler.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/guest/overlay/overlay_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: overlay_image_gen OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<uint8_t> b = overlay_image::bytes();
  std::ofstream img(dir + "/overlay.bin", std::ios::binary | std::ios::trunc);
  img.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
  std::ofstream seeds(dir + "/overlay.seeds", std::ios::trunc);
  seeds << "0x80100000 main\n0x80100040 sum\n";
  return img && seeds ? 0 : 1;
}
