// Which disc image the game boots from: the candidates in order (--disc, the configured
// path, disc.cfg), each opened and identified before any hardware exists, with fixed texts
// for the player. There is no file dialog: a missing disc is explained on standard error.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>

#include "devices/disc_identity.h"
#include "launcher/trelvik_launcher.h"

// Absolute; a ".cue" becomes its sibling ".bin" (or ".BIN") when that exists.
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
// The serial to expect for that file: from the per-disc table when the game lists one.
std::string expected_serial_for_disc(const std::filesystem::path& disc, const std::string& default_serial);
PSXTrelvikV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& disc);
// True when the image opened (a wrong serial or missing file system only warns, "Disc Image
// Warning"); false after "Disc Image Not Found" with the reason and the path.
bool validate_disc_for_launch(const std::filesystem::path& disc, const std::string& default_serial);
// The short region label the launcher shows: the game's region text, else from the serial.
std::string disc_region_label(const std::string& region, const std::string& serial);

// The netplay state of the current disc session; a disc picked in the launcher starts afresh.
extern std::string g_session_disc_fp;
extern int32_t g_session_netplay_disc_ok;

// Launcher callback: 1 when the record was filled, 0 for a null or empty path or a null record.
// `identified` means an ISO9660 file system was found; the layout is always acceptable and no
// fingerprint or message is given.
int zu_disc_verify(const char* path, TrelvikLauncherCDiscVerify* out);

struct DiscChoiceInputs {
  const char* disc_arg = nullptr;  // --disc
  bool game_given = false;         // --game
  std::filesystem::path configured;  // from game.toml / settings.toml / the launcher
  std::string serial;                // the game's serial
  const char* argv0 = nullptr;
  const char* display_name = "PSXTrelvik";
  bool headless = false;
};

// The start-up choice; an empty path means no disc. *exit_now is set (after "psxtrelvik: no
// disc image selected; exiting.") when --game was given and nothing usable was found.
// When the choice is empty and `why_empty` is not null, it receives why the drive stays empty.
std::filesystem::path disc_choose_at_startup(const DiscChoiceInputs& in, bool* exit_now,
                                             std::string* why_empty = nullptr);
