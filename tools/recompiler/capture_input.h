// Captured overlays as recompiler input: the windows of an "overlay_captures.json" file (RAM
// bytes, load address, the addresses the interpreter entered) become raw game-form inputs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/recompiler/recompiler.h"

namespace PSXTrelvik::Recompiler {

struct CaptureWindow {
  uint32_t load_addr = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> executed;
  std::vector<uint32_t> seeds;
};

// Throws RecompileError naming the file and the fault.
std::vector<CaptureWindow> parse_capture_file(const std::string& text,
                                              const std::string& source_name);

// The window loaded at window_addr (0: the file must hold exactly one) as a raw game input:
// its bytes at its load address, its seeds, entry at the first seed.
Input input_from_capture(const std::filesystem::path& file, uint32_t window_addr);

}  // namespace PSXTrelvik::Recompiler
