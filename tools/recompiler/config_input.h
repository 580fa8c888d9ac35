// The recompiler's Input from a BIOS profile or a game.toml, as the configuration library
// reads them, with the command line's overrides.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/config_loader.h"
#include "tools/recompiler/recompiler.h"

namespace PSXTrelvik::Recompiler {

struct InputOverrides {
  std::filesystem::path image;  // BIOS image or game executable instead of the configured one
  std::filesystem::path seeds;
  std::string out_stem;
  std::optional<bool> strict;
  std::optional<Discovery> discovery;
};

std::vector<uint8_t> read_binary_file(const std::filesystem::path& path);

// out_dir receives the configured output directory.
Input input_from_bios_profile(const PSXTrelvikV4::BiosProfile& profile, const InputOverrides& o,
                              std::filesystem::path* out_dir);
Input input_from_game_config(const PSXTrelvikV4::GameConfig& cfg, const InputOverrides& o,
                             std::filesystem::path* out_dir);

}  // namespace PSXTrelvik::Recompiler
