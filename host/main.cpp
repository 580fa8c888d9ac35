// Program entry. Until the machine is assembled this only answers --help and says so.
#include <cstdio>
#include <cstring>

static void print_usage(const char* argv0) {
  std::printf(
      "usage: %s [options] [bios-path]\n"
      "  --bios PATH          BIOS image (default bios/openbios.bin next to the executable)\n"
      "  --game PATH          game.toml of the title\n"
      "  --disc PATH          disc image (.cue, .bin, .img, .iso, .car, .chd)\n"
      "  --memcard-dir DIR    folder of card1.mcd and card2.mcd\n"
      "  --renderer NAME      software, opengl or vulkan\n"
      "  --window-title TEXT  title of the game window\n"
      "  --launcher           always show the launcher\n"
      "  --no-launcher        start the game without the launcher\n"
      "  --headless           run without a window\n"
      "  --help               show this text\n",
      argv0);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      print_usage(argv[0]);
      return 0;
    }
  }
  std::fprintf(stderr, "psxtrelvik: no machine is built into this program yet; nothing to run.\n");
  return 1;
}
