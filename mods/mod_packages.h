// Mod packages: the in-memory form of one installed package version as its manifest.toml
// describes it, and the package store that reads manifests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace PSXTrelvikV4 {

struct ModResolution;  // mods/mod_plan.h

// The numeric values are the ones stored; keep them.
enum class ModPatchTarget : int32_t {
  main_exe = 0,   // the game executable in guest memory
  disc_raw = 1,   // raw disc image, 2,352-byte sectors
  disc_user = 2,  // user data, 2,048-byte sectors
};

enum class ModValueEncoding : int32_t {
  u8 = 0,
  u16le = 1,
  u32le = 2,
  mips_lui_ori_u32 = 3,  // the two immediates of a LUI rt,hi / ORI rt,rt,lo pair
};

enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };

enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };

constexpr uint32_t MOD_DISC_RAW_SECTOR_BYTES = 2352;
constexpr uint32_t MOD_DISC_USER_SECTOR_BYTES = 2048;

struct ModAuthorLink {
  std::string name;
  std::string url;
};

struct ModTarget {
  std::string game_id;
  std::string exe_sha256;   // empty matches any executable
  std::string disc_sha256;  // empty matches any disc
};

struct ModRequirement {
  std::string id;
  std::string version = "*";  // a version range
};

struct ModFeature {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string group = "General";
  bool default_enabled = false;
  bool hidden = false;
  bool legacy = false;  // the one feature made up for a package without [[feature]]
};

struct ModChoice {
  std::string value;
  std::string label;
};

struct ModOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group = "General";
  ModOptionType type = ModOptionType::boolean;
  std::string default_value;  // "true"/"false", a choice value, or the canonical decimal integer
  int64_t min = 0;
  int64_t max = 0;
  int64_t step = 1;
  std::vector<ModChoice> choices;
  std::string disabled_by;  // boolean option of the same feature, or empty
};

struct ModConstraint {
  std::string feature;
  ModConstraintKind kind = ModConstraintKind::ordered_integer;
  bool nonincreasing = false;
  std::vector<std::string> options;
  std::string requires_feature;
  std::string requires_option;
  std::string requires_value;
};

struct ModPatchField {
  int64_t offset = 0;            // inside the guarded range
  std::vector<uint8_t> replace;  // literal bytes; empty for a field written from an option
  std::string option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  int64_t addend = 0;
};

struct ModPatch {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::main_exe;
  int64_t offset = 0;  // guest address for main_exe, byte offset in the image for discs
  std::vector<uint8_t> expected;
  std::vector<uint8_t> replace;
  std::string replace_from_option;
  ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
  int64_t replace_from_offset = 0;
  int64_t replace_from_addend = 0;
  bool omit_when_default = false;
  std::string when_option;  // smallest key of conditions
  std::string when_value;
  std::map<std::string, std::string> conditions;
  bool has_when_integer = false;
  std::string when_integer_option;
  ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
  int64_t when_integer_value = 0;
  std::vector<ModPatchField> fields;
  int64_t order = 0;
};

struct ModOverlay {
  struct FeaturePredicate {
    bool present = false;
    std::string package;
    std::string feature;
    bool enabled = false;
  };

  std::string feature;
  ModPatchTarget target = ModPatchTarget::disc_raw;
  int64_t offset = 0;
  std::filesystem::path file;
  std::string sha256;
  std::string expected_sha256;
  uint64_t size = 0;
  std::map<std::string, std::string> conditions;
  FeaturePredicate when_feature;
  int64_t order = 0;
};

struct ModPlugin {
  std::string feature;
  std::string id;
  std::map<std::string, std::string> conditions;
  int64_t order = 0;
};

struct ModResource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string file_patterns;
  std::string file_description;
  std::string format = "file";  // "file", "directory" or "folder", as written
  bool required = false;
};

struct ModDerivedDisc {
  std::string kind = "vcdiff";
  std::filesystem::path patch;
  std::string patch_sha256;
  int64_t output_size = 0;
  std::string output_sha256;
  std::string when_option;
  std::string when_value;
  std::map<std::string, std::string> conditions;
};

// One installed version of one package. Every vector keeps manifest order.
struct ModPackage {
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::vector<ModAuthorLink> author_links;
  std::string description;
  std::string license;
  std::string source_name;
  std::string source_url;
  std::string resolver = "declarative";
  std::string save_compatibility = "shared";
  std::filesystem::path root;  // directory of the manifest; package files resolve against it
  std::vector<ModTarget> targets;
  std::vector<ModRequirement> dependencies;
  std::vector<std::string> conflicts;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModConstraint> constraints;
  std::vector<ModPatch> patches;
  std::vector<ModOverlay> overlays;
  std::vector<ModPlugin> plugins;
  std::vector<ModResource> resources;
  std::vector<ModDerivedDisc> derived_discs;
};

// The player's choice for one feature of a feature-style package.
struct ModFeatureSelection {
  bool enabled = false;
  bool enabled_explicit = false;                 // clear: the feature keeps its manifest default
  std::map<std::string, std::string> values;     // option id -> value text
  std::map<std::string, std::string> resources;  // resource id -> path text
};

// The player's choice for one package id. `enabled` and `values` serve legacy packages only.
struct ModSelection {
  bool enabled = false;
  std::string version;  // empty: the newest installed version
  std::map<std::string, std::string> values;
  std::map<std::string, ModFeatureSelection> features;
};

// An installed version the last scan could not load: a manifest that does not read, or one
// whose id and version are not the names of the folders it lies in.
struct ModInvalidPackage {
  std::string id;       // the names of its folders below packages/
  std::string version;
  std::filesystem::path manifest;
  std::string problem;  // one line, without the manifest's path
};

// A choice of the selection file that no installed package takes: the store keeps it whole.
struct ModKeptSelection {
  std::string id;
  bool failed_to_load = false;  // an installed version of it did not load; else none is installed
};

class ModPackageManager {
 public:
  ModPackageManager() = default;
  explicit ModPackageManager(std::filesystem::path root_dir) : root(std::move(root_dir)) {}

  // Reads and checks one manifest.toml. On failure returns false and, when error is not null,
  // stores "<manifest path>: <first problem>"; the package is then only partly filled.
  static bool read_manifest(const std::filesystem::path& manifest_path, ModPackage& package,
                            std::string* error);

  // Points the store at another mods directory; packages and selections are emptied.
  void set_root(std::filesystem::path root_dir);
  // Rebuilds `packages` from root/packages/<id>/<version>/manifest.toml. Versions whose
  // manifest does not read, or whose folder names do not match it, are skipped and listed in
  // `invalid`.
  bool scan(std::string* error);
  // Installs a .rizudu (ZIP) archive: extracted below root/.staging/install-<crc>-<pid>, its
  // manifest read, then moved to root/packages/<id>/<version> with one rename.
  bool install_archive(const std::filesystem::path& archive, std::string* installed_id,
                       std::string* installed_version, std::string* error);
  // Removes the staging folders of installs whose process no longer runs (killed or crashed
  // in the middle); -> how many.
  int remove_abandoned_installs();
  // Deletes one installed version unless it is in use or another enabled package needs it.
  bool remove_version(const std::string& package_id, const std::string& version,
                      std::string* error);

  // The selection file root/state.toml: read in format 1 or 2, always written in format 2
  // through a temporary file beside it and a rename.
  bool load_state(std::string* error);
  bool save_state(std::string* error) const;
  // The selections whose package (or chosen version) is not installed or did not load, by id;
  // save_state writes them back as they were read.
  std::vector<ModKeptSelection> kept_selections() const;

  // Queries on the selected version of a package (the chosen one, else the newest installed).
  const ModPackage* selected_package(const std::string& package_id) const;
  const ModFeature* selected_feature(const std::string& package_id,
                                     const std::string& feature_id) const;
  bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
  std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                   const std::string& option_id) const;
  std::filesystem::path feature_resource_path(const std::string& package_id,
                                              const std::string& feature_id,
                                              const std::string& resource_id) const;

  // Resolves the selection against the installed packages for the game and images about to run
  // (hashes as lowercase hex, empty when not computed) into one guarded plan, or a failed plan
  // whose errors say why. Reads the store and never changes it; see mods/mod_plan.h.
  ModResolution resolve(const std::string& game_id, const std::string& exe_sha256,
                        const std::string& disc_sha256) const;

  // Changes of the selection; a refused change leaves the stored selection as it was.
  bool set_enabled(const std::string& package_id, bool enabled, std::string* error);
  bool select_version(const std::string& package_id, const std::string& version,
                      std::string* error);
  bool set_option(const std::string& package_id, const std::string& option_id,
                  const std::string& value, std::string* error);
  bool set_feature_enabled(const std::string& package_id, const std::string& feature_id,
                           bool enabled, std::string* error);
  bool set_feature_option(const std::string& package_id, const std::string& feature_id,
                          const std::string& option_id, const std::string& value,
                          std::string* error);
  bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                 const std::string& resource_id, const std::filesystem::path& path,
                                 std::string* error);

  std::filesystem::path root;
  std::map<std::string, std::map<std::string, ModPackage>> packages;  // id -> version -> package
  std::map<std::string, ModSelection> selections;                     // package id -> choice
  std::vector<ModInvalidPackage> invalid;  // of the last scan, by id and version
};

}  // namespace PSXTrelvikV4
