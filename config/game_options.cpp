#include "config/game_options.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/file_open.h"
#include "common/file_replace.h"
#include "config/config_loader.h"
#include "runtime/memory.h"

namespace {

constexpr int kMaxOptions = 32;
constexpr int kNameMax = 31;
constexpr int kPathMax = 1023;
constexpr long kFormatVersion = 1;  // what this build writes and reads
constexpr std::size_t kLineMax = 255;

struct GameOptionSlot {
  uint32_t address;
  uint8_t size;
  char name[kNameMax + 1];
  int32_t min, max;
  int32_t loaded;
  uint8_t loaded_valid;
};

GameOptionSlot s_options[kMaxOptions];
int s_count;
char s_path[kPathMax + 1];
uint8_t s_have_file;
// For the debug listing.
uint8_t s_file_opened;
int32_t s_accepted;
int32_t s_rejected;
uint8_t s_version_rejected;
long s_newer_version;
// The file is not one this build may rewrite (not text, not a regular file): left as it is.
uint8_t s_keep_file;

uint32_t current_value(const GameOptionSlot& o) {
  uint32_t v = psx_read_byte(o.address);
  if (o.size == 2) v |= uint32_t(psx_read_byte(o.address + 1)) << 8;
  return v;
}

// One line of the file, already cut to kLineMax characters.
void read_line(const std::string& line) {
  if (line.empty() || line[0] == '#' || line[0] == '\r') return;
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string name = line.substr(0, eq);
  char* end = nullptr;
  const long number = strtol(line.c_str() + eq + 1, &end, 0);
  const bool no_digits = end == line.c_str() + eq + 1;
  if (name == "format_version") {
    if (number > kFormatVersion) {
      s_version_rejected = 1;
      s_newer_version = number;
    }
    return;
  }
  for (int i = 0; i < s_count; ++i) {
    GameOptionSlot& o = s_options[i];
    if (name != o.name) continue;
    if (no_digits) {
      fprintf(stderr, "psxtrelvik: game options file %s: %s = %s is not a number; the saved value is not used\n",
              s_path, o.name, line.c_str() + eq + 1);
      ++s_rejected;
    } else if (number < o.min || number > o.max) {
      fprintf(stderr,
              "psxtrelvik: game options file %s: %s = %ld is outside %d..%d; the saved value is not used\n",
              s_path, o.name, number, o.min, o.max);
      ++s_rejected;
    } else {
      o.loaded = int32_t(number);
      o.loaded_valid = 1;
      ++s_accepted;
    }
    return;
  }
}

// A byte that no text file holds: the file is something else and is not read as options.
bool binary_byte(int c) {
  return c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

void read_file() {
  char why[1100];
  int result = FILE_OPEN_OK;
  FILE* in = file_fopen_regular(s_path, &result, why, sizeof why);
  if (!in) {
    if (result == FILE_OPEN_MISSING) return;
    fprintf(stderr, "psxtrelvik: game options file %s %s; its values are not used and it is left as it is\n",
            s_path, why);
    s_keep_file = 1;
    return;
  }
  s_file_opened = 1;
  // A line longer than the limit is taken by its head only; its tail is not read as a line of
  // its own, where it could set some other option, nor kept in memory (the file may be anything).
  std::string line;
  bool more = true;
  long offset = 0;
  while (more && !s_version_rejected) {
    line.clear();
    int c;
    while ((c = fgetc(in)) != EOF && c != '\n') {
      if (binary_byte(c)) {
        fprintf(stderr,
                "psxtrelvik: game options file %s is not text (byte 0x%02X at offset %ld); its "
                "values are not used and it is left as it is\n",
                s_path, unsigned(c), offset);
        fclose(in);
        s_keep_file = 1;
        s_accepted = 0;
        for (int i = 0; i < s_count; ++i) s_options[i].loaded_valid = 0;
        return;
      }
      ++offset;
      if (line.size() < kLineMax) line.push_back(char(c));
    }
    if (c == '\n') ++offset;
    more = c != EOF;
    if (more || !line.empty()) read_line(line);
  }
  const bool failed = ferror(in) != 0;
  const int err = errno;
  fclose(in);
  if (failed) {
    fprintf(stderr, "psxtrelvik: game options file %s could not be read: %s; its values are not used\n",
            s_path, strerror(err));
    s_keep_file = 1;
    s_accepted = 0;
    for (int i = 0; i < s_count; ++i) s_options[i].loaded_valid = 0;
    return;
  }
  if (s_version_rejected) {
    fprintf(stderr,
            "psxtrelvik: game options file %s has format_version %ld, newer than this build's "
            "%ld; its values are not used and it will be left unchanged\n",
            s_path, s_newer_version, kFormatVersion);
    return;
  }
  s_have_file = s_accepted > 0 ? 1 : 0;
}

// Appends one formatted piece at offset n, cut to what is left of the buffer; n grows by the
// length the piece has in full.
void json_put(char* buf, int capacity, int& n, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int room = n < capacity ? capacity - n : 0;
  const int len = vsnprintf(room > 0 ? buf + n : nullptr, size_t(room), format, args);
  va_end(args);
  if (len > 0) n += len;
}

// Names come from the game's file and the path from the file system: either may hold a quote.
std::string json_escaped(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

std::filesystem::path game_options_file_path(const std::filesystem::path& state_dir,
                                             const std::string& game_id) {
  std::string stem;
  for (const char c : game_id) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (keep) stem += c;
  }
  if (stem.empty()) stem = "game";
  return state_dir / (stem + ".options");
}

int game_options_configure(const char* path, const int32_t* addresses, const uint8_t* sizes,
                           const char* const* names, const int32_t* mins, const int32_t* maxs,
                           int count) {
  s_count = 0;
  if (!path || count <= 0) return 0;
  snprintf(s_path, sizeof s_path, "%s", path);
  s_count = count < kMaxOptions ? count : kMaxOptions;
  for (int i = 0; i < s_count; ++i) {
    GameOptionSlot& o = s_options[i];
    o.address = uint32_t(addresses[i]);
    o.size = sizes[i] == 2 ? 2 : 1;
    snprintf(o.name, sizeof o.name, "%s", (names && names[i]) ? names[i] : "f");
    o.min = mins ? mins[i] : INT32_MIN;
    o.max = maxs ? maxs[i] : INT32_MAX;
    o.loaded = 0;
    o.loaded_valid = 0;
  }
  s_have_file = 0;
  s_file_opened = 0;
  s_accepted = 0;
  s_rejected = 0;
  s_version_rejected = 0;
  s_newer_version = 0;
  s_keep_file = 0;
  file_replace_remove_stale(s_path);  // what a run stopped in the middle of a save left
  read_file();
  return s_count;
}

void game_options_save_now(void) {
  if (s_count == 0) return;
  // A file written by a newer build stays as it is: this one would lose what it cannot read.
  if (s_version_rejected) {
    fprintf(stderr, "psxtrelvik: game options file %s left unchanged (format_version %ld)\n",
            s_path, s_newer_version);
    return;
  }
  if (s_keep_file) return;  // its line was given when it was read
  uint32_t values[kMaxOptions];
  bool any_set = false;
  for (int i = 0; i < s_count; ++i) {
    values[i] = current_value(s_options[i]);
    any_set = any_set || values[i] != 0;
  }
  // A run that never changed a default and never had a file leaves no file behind.
  if (!any_set && !s_have_file) return;
  std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
  text += "format_version=" + std::to_string(kFormatVersion) + "\n";
  for (int i = 0; i < s_count; ++i)
    text += std::string(s_options[i].name) + "=" + std::to_string(values[i]) + "\n";
  std::string error;
  if (!PSXTrelvikV4::replace_file_contents(s_path, text, error))
    fprintf(stderr, "psxtrelvik: game options not saved to %s: %s\n", s_path, error.c_str());
}

uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
  if (!s_have_file) return value;
  for (int i = 0; i < s_count; ++i) {
    const GameOptionSlot& o = s_options[i];
    if (((o.address ^ addr) & 0x1FFFFFFFu) != 0) continue;
    return o.loaded_valid ? uint32_t(o.loaded) : value;
  }
  return value;
}

int game_options_debug_json(char* buf, int capacity) {
  if (!buf) capacity = 0;
  if (capacity > 0) buf[0] = '\0';
  std::string path = s_path;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  int n = 0;
  json_put(buf, capacity, n,
           "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,"
           "\"version_rejected\":%d,\"format_version\":%ld,\"path\":\"%s\",\"fields\":[",
           s_count, s_have_file, s_file_opened, s_accepted, s_rejected, s_version_rejected,
           kFormatVersion, json_escaped(path.c_str()).c_str());
  for (int i = 0; i < s_count && n < capacity; ++i) {
    const GameOptionSlot& o = s_options[i];
    json_put(buf, capacity, n,
             "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,"
             "\"loaded\":%u,\"valid\":%d,\"cur\":%u}",
             i ? "," : "", json_escaped(o.name).c_str(), o.address, o.size, o.min, o.max,
             uint32_t(o.loaded), o.loaded_valid, current_value(o));
  }
  json_put(buf, capacity, n, "]}");
  return n;
}
