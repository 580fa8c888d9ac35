// The resolved mod plan: what one resolution of the player's selection decided the running game
// is changed by, or why it cannot be. ModPackageManager::resolve is its only producer; the mod
// runtime applies a copy of it and the launcher shows its errors and diagnostics.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

namespace PSXTrelvikV4 {

struct ModResolution {
  // One guarded byte write: nothing is written unless the bytes at offset equal `expected`.
  // A whole write replaces the guarded range with `replace`; a sparse write changes only its
  // fields and leaves the rest of the guard as it is.
  struct Write {
    struct Field {
      uint64_t offset = 0;  // relative to the write's offset
      std::vector<uint8_t> bytes;
    };

    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t offset = 0;  // guest address for main_exe, byte offset in the image for discs
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    std::vector<Field> fields;
    std::string package;
    std::string feature;
  };

  // A payload file laid over a byte range of the disc image, read and checked while resolving.
  struct Overlay {
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t offset = 0;
    std::vector<uint8_t> payload;
    std::string sha256;
    std::string expected_sha256;  // of the stock bytes the payload covers, or empty
    std::string package;
    std::string feature;
  };

  // A whole-image patch that builds a derived disc.
  struct DerivedDisc {
    std::string kind;
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string package;
  };

  struct Plugin {
    std::string id;
    std::string package;
    std::string feature;
  };

  struct Resource {
    std::string package;
    std::string feature;
    std::string id;
    std::filesystem::path path;
  };

  // Two producers that contend for one byte or one plugin; the rejected one is package/feature.
  struct Diagnostic {
    std::string message;
    std::string resource;
    std::string package;
    std::string feature;
    std::string other_package;
    std::string other_feature;
  };

  bool ok = false;
  std::string fingerprint;  // SHA-256 of the plan's canonical text; empty unless ok
  // Active packages, each after the packages it depends on; they point into the store and stay
  // valid until it is scanned again.
  std::vector<const ModPackage*> order;
  std::vector<Write> writes;
  std::vector<Overlay> overlays;
  std::vector<DerivedDisc> derived_discs;
  std::vector<Plugin> plugins;
  std::vector<Resource> resources;
  std::vector<Diagnostic> diagnostics;
  std::vector<std::string> errors;  // one line per problem; the plan failed when not empty
};

// What a built-in resolver sees of the resolution besides its own package and selection.
struct ModBuiltinResolverContext {
  const std::map<std::string, const ModPackage*>* packages = nullptr;  // the active packages
  const std::map<std::string, ModSelection>* selections = nullptr;     // the store's selections
};

// Appends the writes its package contributes (and any error lines); false on failure.
using ModBuiltinResolver = std::function<bool(
    const ModPackage& package, const ModSelection& selection,
    const ModBuiltinResolverContext& context, std::vector<ModResolution::Write>& writes,
    std::vector<std::string>& errors)>;

// The name of one byte in diagnostics: "main_exe:0x80010004-0x80010005". Any target other than
// main_exe and disc_raw is named disc_user.
std::string byte_resource(ModPatchTarget target, uint64_t address);

}  // namespace PSXTrelvikV4
