// A player's disc as a game folder: reads the disc with the disc-image layer, finds the boot
// executable the BIOS would load (SYSTEM.CNF's BOOT and STACK, else PSX.EXE), checks its PS-X
// EXE header and writes game.toml, the executable, its seed list and the folder's .gitignore
// into the output folder. The disc itself is named by its absolute path and never written to.
#pragma once

#include <cstdint>
#include <string>

namespace mkgame {

// The marker file that says a folder was made by this tool, so making it again may replace
// what is in it. It names the disc the folder was made from ("made from PATH") and that
// disc's fingerprint ("disc HEX"): a folder holds one disc's program, settings and saves, so
// another disc is never built into it.
inline constexpr const char* kMarkerName = ".psxtrelvik-game";

struct Options {
  std::string disc;     // .cue, .bin, .iso, .img or .chd
  std::string out_dir;  // created when missing; refused when it exists and is not ours
  bool strict = true;   // [recompiler] strict: false when the image holds data among its code
};

// What was found on the disc and written.
struct Game {
  std::string disc_path;  // absolute
  std::string name;       // [game] name: the volume id, else the id, else the executable's name
  std::string id;         // the serial of the boot file's name ("ABCD-12345"), empty when none
  std::string region;     // from the serial, empty when it says none
  std::string exe_on_disc;  // the boot file's name on the disc
  std::string exe_file;     // its file name in the output folder
  uint32_t load_address = 0, entry_pc = 0, text_size = 0, stack_base = 0;
  // SHA-256 (hex) of what the disc holds as files: its volume descriptor, its directory tree
  // and the bytes of SYSTEM.CNF and the boot file. The same disc in another image format or
  // at another path has the same fingerprint.
  std::string fingerprint;
};

// Reads the disc and fills *game without writing anything. False with one line in *error.
bool read_disc(const std::string& disc, Game* game, std::string* error);

// The name of the disc's own folder under build/games: its serial, else a name made from the
// disc (its volume id, else its boot file's name) and the head of its fingerprint, so two
// discs without a serial never share a folder.
std::string folder_name(const Game& game);

// Reads the disc and, when everything checks, writes the game folder. False with one line in
// *error (no file is written then, and nothing ever beside the disc). A folder this tool made
// from another disc is refused, naming both discs; the same disc (also moved, or in another
// image format) makes its own folder again.
bool make_game(const Options& options, Game* game, std::string* error);

// game.toml's text for a game whose files lie beside it.
std::string game_toml_text(const Game& game, bool strict);

}  // namespace mkgame
