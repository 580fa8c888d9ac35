// The selection file state.toml: read with the TOML library (format 1 or 2), written with our
// own text writer (always format 2) into a temporary file beside it and published with one
// rename, which replaces the old file atomically. A failed rename is reported and the old file
// stays as it was: it is never deleted to make room. Every value is quoted so that it reads
// back unchanged.
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "common/file_replace.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_selection_rules.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

namespace {

constexpr int64_t STATE_FORMAT_LEGACY = 1;
constexpr int64_t STATE_FORMAT = 2;

[[noreturn]] void state_fail(const char* message) {
  throw std::runtime_error(message);
}

// A value of a value table as text; false for anything but a string, a boolean or an integer.
bool scalar_text(const toml::value& v, std::string& out) {
  if (v.is_string()) {
    out = v.as_string();
  } else if (v.is_boolean()) {
    out = v.as_boolean() ? "true" : "false";
  } else if (v.is_integer()) {
    out = std::to_string(v.as_integer());
  } else {
    return false;
  }
  return true;
}

void read_values(const toml::value& table, const char* key, std::map<std::string, std::string>& out,
                 const char* message) {
  if (!table.contains(key)) return;
  for (const auto& [name, v] : table.at(key).as_table()) {
    std::string text;
    if (!scalar_text(v, text)) state_fail(message);
    out[name] = text;
  }
}

void read_state_document(const toml::value& doc, std::map<std::string, ModSelection>& selections) {
  const int64_t format = toml::find<int64_t>(doc, "format_version");
  if (format != STATE_FORMAT_LEGACY && format != STATE_FORMAT)
    state_fail("unsupported state format_version");
  if (doc.contains("package")) {
    for (const toml::value& entry : doc.at("package").as_array()) {
      const std::string id = toml::find<std::string>(entry, "id");
      if (!valid_mod_id(id)) state_fail("invalid state package id");
      ModSelection s;
      if (entry.contains("enabled")) s.enabled = entry.at("enabled").as_boolean();
      if (entry.contains("version")) s.version = entry.at("version").as_string();
      read_values(entry, "values", s.values, "state option values must be scalar");
      selections[id] = std::move(s);
    }
  }
  if (format != STATE_FORMAT || !doc.contains("feature")) return;
  for (const toml::value& entry : doc.at("feature").as_array()) {
    const std::string package_id = toml::find<std::string>(entry, "package_id");
    const std::string id = toml::find<std::string>(entry, "id");
    if (!valid_mod_id(package_id) || !valid_mod_id(id))
      state_fail("invalid state feature identity");
    ModFeatureSelection f;
    f.enabled = toml::find<bool>(entry, "enabled");
    f.enabled_explicit = true;
    read_values(entry, "values", f.values, "state feature option values must be scalar");
    if (entry.contains("resources")) {
      for (const auto& [name, v] : entry.at("resources").as_table()) {
        if (!valid_mod_id(name)) state_fail("invalid state feature resource id");
        if (!v.is_string()) state_fail("state feature resource paths must be strings");
        f.resources[name] = v.as_string();
      }
    }
    selections[package_id].features[id] = std::move(f);
  }
}

bool bare_key(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Bare where TOML reads it back as the same single key, quoted otherwise (a "." would make it
// a dotted key).
std::string toml_key(const std::string& key) {
  return bare_key(key) ? key : quote_toml(key);
}

void write_entries(std::string& out, const char* header,
                   const std::map<std::string, std::string>& entries) {
  if (entries.empty()) return;
  out += header;
  out += '\n';
  for (const auto& [key, value] : entries) out += toml_key(key) + " = " + quote_toml(value) + "\n";
}

std::string state_text(const ModPackageMap& packages,
                       const std::map<std::string, ModSelection>& selections) {
  std::string out = "format_version = 2\n";
  for (const auto& [id, s] : selections) {
    out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
    if (!s.version.empty()) out += "version = " + quote_toml(s.version) + "\n";
    // A package that is not installed or did not load is of no known kind: its package-level
    // choice is kept as it was read, so that installing or mending it brings the choice back.
    const ModPackage* package = find_selected(packages, id, s.version);
    if (!package || legacy_package(*package)) {
      out += std::string("enabled = ") + (s.enabled ? "true" : "false") + "\n";
      write_entries(out, "[package.values]", s.values);
    }
  }
  for (const auto& [id, s] : selections) {
    const ModPackage* package = find_selected(packages, id, s.version);
    for (const auto& [feature_id, f] : s.features) {
      bool enabled = f.enabled;
      if (!f.enabled_explicit && package) {
        if (const ModFeature* declared = find_feature(*package, feature_id))
          enabled = declared->default_enabled;
      }
      out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) +
             "\nenabled = " + (enabled ? "true" : "false") + "\n";
      write_entries(out, "[feature.values]", f.values);
      write_entries(out, "[feature.resources]", f.resources);
    }
  }
  return out;
}

}  // namespace

std::string quote_toml(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::vector<ModKeptSelection> ModPackageManager::kept_selections() const {
  std::vector<ModKeptSelection> kept;
  for (const auto& [id, s] : selections) {
    if (find_selected(packages, id, s.version)) continue;
    bool failed = false;
    for (const ModInvalidPackage& p : invalid)
      failed = failed || (p.id == id && (s.version.empty() || p.version == s.version));
    kept.push_back({id, failed});
  }
  return kept;
}

bool ModPackageManager::load_state(std::string* error) {
  selections.clear();
  const fs::path file = root / "state.toml";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return true;
  try {
    read_state_document(parse_mod_toml_file(file), selections);
  } catch (const std::exception& e) {
    if (error) *error = file.string() + ": " + e.what();
    return false;
  }
  return true;
}

bool ModPackageManager::save_state(std::string* error) const {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    if (error) *error = "cannot create mods directory: " + ec.message();
    return false;
  }
  // A temporary name of its own for each writer, so two programs committing from one folder
  // never write into each other's file.
  const fs::path path = root / "state.toml";
  const std::string text = state_text(packages, selections);
  char why[1024];
  if (file_replace(path.c_str(), text.data(), text.size(), why, sizeof why) != FILE_REPLACE_OK) {
    if (error) *error = std::string("cannot publish state: ") + why;
    return false;
  }
  return true;
}

}  // namespace PSXTrelvikV4
