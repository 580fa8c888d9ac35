// The program's command line and the rules its environment switches are read by.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/psx_netplay.h"

// Renderer choices of --renderer.
inline constexpr int CMDLINE_RENDERER_NONE = -1;
inline constexpr int CMDLINE_RENDERER_SOFTWARE = 0;
inline constexpr int CMDLINE_RENDERER_OPENGL = 1;
inline constexpr int CMDLINE_RENDERER_VULKAN = 2;

// The parsed command line. Texts point into the argument store or argv and stay valid for
// the run; null means not given.
struct CommandLineOptions {
  const char* bios_path = "bios/SCPH1001.BIN";
  bool bios_chosen = false;
  const char* game_path = nullptr;
  const char* disc_path = nullptr;
  const char* memcard_dir = nullptr;
  int renderer = CMDLINE_RENDERER_NONE;
  const char* window_title = nullptr;
  int debug_port = 0;  // --debug-port N (1..65535, else 0): only a debugging host acts on it
  bool force_launcher = false;
  bool no_launcher = false;
  bool help = false;  // --help or -h: print the usage and end
};

// The headless front end: no window, audio device or input set-up; prompts refuse.
extern int32_t g_headless;

// Visits argv[1..argc-1]. `store` must be empty; it is reserved for one entry per argument
// so that the texts the record points at never move. Netplay options write into `net`.
void cmdline_parse(int argc, char** argv, CommandLineOptions* opts, std::vector<std::string>* store,
                   PsxNetplayConfig* net);
// PSX_HEADLESS, read right after the command line: on sets g_headless and no_launcher.
void cmdline_apply_headless_env(CommandLineOptions* opts);
// Whether the launcher runs: always with --launcher; otherwise not when PSX_NO_LAUNCHER is set
// (any value), no_launcher is on, or settings.toml asks to skip it.
bool cmdline_launcher_wanted(const CommandLineOptions& opts, bool settings_skip_launcher);
// The usage text printed for --help.
std::string cmdline_usage(const char* argv0);

// ---- Environment rules; each returns 1 when the variable decided something ----
// Switch: set, not empty, first character not '0'. Only "on" decides.
int cmdline_env_switch(const char* name);
// Two-way switch: when set, *value := the switch rule's verdict.
int cmdline_env_two_way(const char* name, int* value);
// Presence: set at all, whatever its text.
int cmdline_env_presence(const char* name);
// First-character one: when set, *value := first character is '1'.
int cmdline_env_first_one(const char* name, int* value);
// Decimal: when set, *value := the leading signed decimal number (0 without digits).
int cmdline_env_decimal(const char* name, long* value);
// Number: when set and not empty, *value := the unsigned number with automatic base.
int cmdline_env_number(const char* name, uint32_t* value);
// Count: when set, a whole decimal number from 1 up goes into *value; anything else leaves
// *value (the default) as it is and is told in one line naming the variable and the default.
int cmdline_env_count(const char* name, uint64_t* value);
