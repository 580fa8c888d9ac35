#include "host/boot_file.h"

#include "common/file_open.h"
#include "devices/disc_path.h"
#include "runtime/ps1_exe_parser.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// SYSTEM.CNF is a few short lines; one sector is far more than any real one.
constexpr size_t SYSTEM_CNF_MAX_BYTES = 2047;

std::string size_refusal(const std::string& name, uint64_t size) {
  return "boot file " + PSXTrelvikV4::message_name(name) + " claims " + std::to_string(size) +
         " bytes, more than a PS-X EXE can hold (" + std::to_string(BOOT_FILE_MAX_BYTES) + ")";
}

}  // namespace

std::string bringup_boot_name_from_system_cnf(const char* text, size_t size) {
  const std::string raw(text, strnlen(text, size));
  std::string lower = raw;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("cdrom:");
  if (at == std::string::npos) return "";
  size_t i = at + 6;
  while (i < raw.size() && (raw[i] == '\\' || raw[i] == '/')) ++i;
  std::string got;
  while (i < raw.size() && got.size() <= 64) {
    const char c = raw[i++];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
    got.push_back(c);
  }
  const size_t cut = got.find_last_of("\\/");
  return cut == std::string::npos ? got : got.substr(cut + 1);
}

bool boot_file_read_local(const std::string& path, std::vector<uint8_t>* out, std::string* why) {
  out->clear();
  why->clear();
  char what[600];
  int result = FILE_OPEN_OK;
  std::FILE* f = file_fopen_regular(path.c_str(), &result, what, sizeof what);
  if (!f) {
    // Nothing there is for the caller to tell; anything else is said here.
    if (result != FILE_OPEN_MISSING) *why = "the local EXE " + PSXTrelvikV4::message_name(path) + " " + what;
    return false;
  }
  // Read one byte past the limit, so an oversized file is told from one of exactly the limit
  // without trusting a size query (a pipe or a growing file has none that holds).
  std::vector<uint8_t> bytes(size_t(BOOT_FILE_MAX_BYTES) + 1);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    *why = "the local EXE " + PSXTrelvikV4::message_name(path) + " could not be read";
    return false;
  }
  if (got > BOOT_FILE_MAX_BYTES) {
    *why = "the local EXE " + PSXTrelvikV4::message_name(path) +
           " is larger than a PS-X EXE can be (" + std::to_string(BOOT_FILE_MAX_BYTES) + " bytes)";
    return false;
  }
  if (got <= BOOT_FILE_HEADER_BYTES) {
    *why = "the local EXE " + PSXTrelvikV4::message_name(path) + " holds no text after its header";
    return false;
  }
  // The file game.toml names is judged as the own-disc tool judges it: one that tool refuses
  // (a wrong magic, a text size past RAM) is not taken for the game's text.
  std::string refused;
  const PSXTrelvik::PS1Executable exe = PSXTrelvik::PS1ExeParser::check_boot_file(bytes.data(), got, refused);
  if (!exe.valid) {
    *why = "the local EXE " + PSXTrelvikV4::message_name(path) + " " + refused;
    return false;
  }
  bytes.resize(BOOT_FILE_HEADER_BYTES + exe.image.size());
  *out = std::move(bytes);
  return true;
}

bool boot_file_read_from_disc(PS1::ISOReader& reader, const std::string& exe_name,
                              std::vector<uint8_t>* out, std::string* name, std::string* why) {
  out->clear();
  name->clear();
  why->clear();
  std::string wanted = exe_name;
  if (wanted.empty()) {
    uint8_t cnf[SYSTEM_CNF_MAX_BYTES + 1] = {};
    const size_t got = reader.ReadFile("SYSTEM.CNF", cnf, SYSTEM_CNF_MAX_BYTES);
    wanted = bringup_boot_name_from_system_cnf(reinterpret_cast<const char*>(cnf), got);
    if (wanted.empty()) {
      *why = got == 0 ? "the disc has no SYSTEM.CNF" : "SYSTEM.CNF names no cdrom: boot file";
      return false;
    }
  }
  PS1::ISOFileEntry entry;
  if (!reader.FindFile(wanted, entry)) {
    *why = "boot file " + PSXTrelvikV4::message_name(wanted) + " is not on the disc";
    return false;
  }
  if (entry.is_directory) {
    *why = "boot file " + PSXTrelvikV4::message_name(wanted) + " is a directory on the disc";
    return false;
  }
  if (entry.size > BOOT_FILE_MAX_BYTES) {
    *why = size_refusal(wanted, entry.size);
    return false;
  }
  if (entry.size <= BOOT_FILE_HEADER_BYTES) {
    *why = "boot file " + PSXTrelvikV4::message_name(wanted) + " holds no text after its header";
    return false;
  }
  std::vector<uint8_t> bytes(entry.size);
  if (reader.ReadFile(wanted, bytes.data(), bytes.size()) != bytes.size()) {
    *why = "boot file " + PSXTrelvikV4::message_name(wanted) +
           " could not be read whole from the disc";
    return false;
  }
  *out = std::move(bytes);
  *name = wanted;
  return true;
}
