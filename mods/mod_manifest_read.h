// Shared between the two halves of the manifest reader; nothing else includes it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <toml.hpp>

#include "mods/mod_packages.h"

namespace PSXTrelvikV4 {

struct ManifestRead {
  const toml::value& doc;
  ModPackage& package;
  bool feature_style;  // the manifest has a "feature" array
};

[[noreturn]] void manifest_fail(const std::string& message);
const toml::value* manifest_key(const toml::value& table, const char* key);
std::string required_string(const toml::value& table, const char* key);
int64_t required_integer(const toml::value& table, const char* key);
bool required_flag(const toml::value& table, const char* key);
std::string strict_string(const toml::value& table, const char* key, const char* fallback);
int64_t strict_integer(const toml::value& table, const char* key, int64_t fallback);
std::string fallback_string(const toml::value& table, const char* key, const char* fallback);
int64_t fallback_integer(const toml::value& table, const char* key, int64_t fallback);
// A flag with a fallback; present with another type it is refused, naming owner and key.
bool flag_value(const toml::value& table, const char* key, bool fallback, const char* owner);
// The array of tables under key, every element checked to be a table; null when absent.
const toml::array* table_array(const toml::value& doc, const char* key);
// Fails with message followed by the first key (in byte order) that is not known.
void refuse_unknown_keys(const toml::value& table, const std::set<std::string>& known,
                         const std::string& message);
// "feature" of an entry in a feature-style package, "legacy" otherwise.
std::string entry_feature(const ManifestRead& read, const toml::value& entry);

void read_patches(ManifestRead& read);
void read_overlays(ManifestRead& read);
void read_plugins(ManifestRead& read);
void read_derived_discs(ManifestRead& read);

}  // namespace PSXTrelvikV4
