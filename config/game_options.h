// Keeps the values of game options that live only in guest RAM across runs, in a small text
// file of name=value lines: read when the options are armed at start-up, written at exit.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>

// The options file of a game: state_dir / (game id + ".options"), the id cut to letters, digits,
// '.', '_' and '-' so the name always stays inside state_dir; "game" when nothing is left.
std::filesystem::path game_options_file_path(const std::filesystem::path& state_dir,
                                             const std::string& game_id);

// Arms up to 32 options (a size of 2 means 16-bit, anything else 8-bit; names are cut to 31
// characters; null mins or maxs mean no bound) and reads the values saved last time. Returns the
// number armed; none with a null path or count <= 0.
int game_options_configure(const char* path, const int32_t* addresses, const uint8_t* sizes,
                           const char* const* names, const int32_t* mins, const int32_t* maxs,
                           int count);

// Reads the options' current bytes from guest RAM and writes the file whole; run at exit.
void game_options_save_now(void);

// The value a game's option-initialising store should store: the saved one for an armed option
// at that address (any of its KSEG views), else the value given.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);

// The table as JSON for the debug server. Returns the length of the full text, which exceeds
// capacity when the text was cut.
int game_options_debug_json(char* buf, int capacity);
