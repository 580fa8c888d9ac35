// Which BIOS image the program runs: the file must be byte for byte an image the build was
// compiled from (size and CRC-32 against the registry's descriptors). Also the launcher's
// BIOS check and the lookup of a BIOS file by its model name.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>

#include "launcher/trelvik_launcher.h"
#include "runtime/psx_bios_backend.h"

// The registered backend whose image has this file's size and CRC-32, else null. A file whose
// size no registered image has is not read at all. Outputs may be null; *size_out gets the
// file size once known, *crc_out the CRC-32 once computed.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc_out,
                                            uint64_t* size_out);
// Activates the matching backend; otherwise prints "BIOS Mismatch" and returns false.
bool validate_bios_for_launch(const std::filesystem::path& path);
// The selectable images of the registry, for messages.
std::string bios_accepted_images(void);
// A path to use for the BIOS text: as written, by model name, upward from the executable.
std::filesystem::path resolve_bios_path(const char* p, const char* argv0);

namespace PSXTrelvikV4 {
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);
std::string bios_model_token(const std::filesystem::path& path);
bool bios_name_matches(const std::filesystem::path& entry, const std::string& token);
}  // namespace PSXTrelvikV4

// What the start-up BIOS choice goes by.
struct BiosChoiceInputs {
  const char* bios_arg = nullptr;  // --bios or the first positional argument
  bool bios_given = false;
  const char* argv0 = nullptr;
  bool openbios_allowed = true;
  const char* bundled_rel = "bios/openbios.bin";
  const char* display_name = "PSXTrelvik";
  bool headless = false;
};

// The start-up choice: the chosen BIOS path with its backend active, or empty after the
// reasons and "psxtrelvik: no BIOS selected; exiting." were printed (the program ends, 1).
std::filesystem::path bios_choose_at_startup(const BiosChoiceInputs& in);

// The line that replaces a file picker: how to pass `option` on the command line.
void bios_print_no_picker(const std::string& title, const char* option, bool headless);

// Launcher callback: 0 for a null record, else 1 with the verdict in the record. A readable
// image of the right size that no backend matches needs a build (and carries the CRC warning).
int zu_bios_verify(const char* path, TrelvikLauncherCBiosVerify* out);
