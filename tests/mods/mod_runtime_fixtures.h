// What the mod runtime's tests make for themselves: a package written into a mods folder, a
// VCDIFF made by the system's xdelta3 encoder, and the manifest of a package that builds a
// derived disc from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mods_test {

// The xdelta3 the build found (the one it links beside the program); empty when none.
std::string xdelta3_path();

// Runs argv[0] with the arguments (no shell); true when it ended with status 0.
bool run_tool(const std::vector<std::string>& argv);

// `xdelta3 -e -s source target patch`.
bool make_vcdiff(const std::filesystem::path& source, const std::filesystem::path& target,
                 const std::filesystem::path& patch);

// mods/packages/<id>/<version>/manifest.toml with the files beside it; returns the folder.
std::filesystem::path write_package(
    const std::filesystem::path& mods, const std::string& id, const std::string& manifest,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files = {},
    const std::string& version = "1.0.0");

// A legacy package for one game whose derived disc is the patch file "disc.vcdiff".
std::string derived_disc_manifest(const std::string& id, const std::string& game_id,
                                  const std::vector<uint8_t>& patch,
                                  const std::vector<uint8_t>& output);

}  // namespace mods_test
