// mkgame DISC --out DIR [--no-strict]: a player's disc as a game folder (see mkgame.h).
// mkgame DISC --folder-name: the name of the disc's own folder, nothing written.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/mkgame/mkgame.h"

// Sorts the arguments into an Options, then either prints the disc's folder name or makes the game
// folder and prints a one-line summary. Exits with 2 for an argument it does not accept, 1 when
// reading or writing fails, and 0 otherwise, with error text on stderr so stdout holds just the
// result.
int main(int argc, char** argv) {
  mkgame::Options o;
  bool folder_name = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // A trailing --out without a value fails this test and ends up in the unexpected-argument
    // branch.
    if (std::strcmp(a, "--out") == 0 && i + 1 < argc) {
      o.out_dir = argv[++i];
    } else if (std::strcmp(a, "--no-strict") == 0) {
      o.strict = false;
    } else if (std::strcmp(a, "--folder-name") == 0) {
      folder_name = true;
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::puts("usage: mkgame DISC --out DIR [--no-strict] | mkgame DISC --folder-name");
      return 0;
    } else if (a[0] != '-' && o.disc.empty()) {
      o.disc = a;
    } else {
      std::fprintf(stderr, "mkgame: unexpected argument '%s' (usage: mkgame DISC --out DIR [--no-strict] | mkgame DISC --folder-name)\n", a);
      return 2;
    }
  }
  mkgame::Game g;
  std::string error;
  if (folder_name) {
    // A missing DISC is not caught while parsing; read_disc reports the empty path.
    if (!mkgame::read_disc(o.disc, &g, &error)) {
      std::fprintf(stderr, "mkgame: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", mkgame::folder_name(g).c_str());
    return 0;
  }
  if (!mkgame::make_game(o, &g, &error)) {
    std::fprintf(stderr, "mkgame: %s\n", error.c_str());
    return 1;
  }
  std::printf("mkgame: %s \"%s\" boots %s: load 0x%08X entry 0x%08X text 0x%X stack 0x%08X\n",
              g.id.empty() ? "(no serial)" : g.id.c_str(), g.name.c_str(), g.exe_on_disc.c_str(), g.load_address,
              g.entry_pc, g.text_size, g.stack_base);
  return 0;
}
