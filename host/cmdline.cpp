/*
 * Turns argv into a CommandLineOptions record and netplay settings, and holds the readers for
 * environment switches. cmdline_parse walks the arguments once, sending path values through
 * take_path and numeric netplay values through option_number; a bad option is told on stderr and
 * skipped, so the parse has no failure result. The record keeps bare pointers into the caller's
 * store, which must therefore outlive it. cmdline_apply_headless_env and cmdline_launcher_wanted
 * belong after the parse, since they add to or read the flags it leaves.
 */
#include "host/cmdline.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "devices/disc_path.h"

namespace fs = std::filesystem;

// Raised by --headless or PSX_HEADLESS and not cleared by either, so PSX_HEADLESS=0 does not undo
// the option.
int32_t g_headless = 0;

namespace {

// Inaccessible entries count as missing; nothing here may throw.
bool path_exists(const std::string& p) {
  // The error_code overload returns none for a failed query and not_found for a missing name, so
  // both are tested. Folders pass as well, which --memcard-dir relies on.
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

// The second character is read only once the first proved to be a dash, so an empty string is not
// read past its end.
bool starts_with_dashes(const char* s) { return s[0] == '-' && s[1] == '-'; }

// An unquoted path with blanks arrives as several arguments: the longest run of them that,
// joined with single blanks, names an existing entry is the value. Returns the value's text
// (kept in the store) and leaves *i on the last argument consumed.
const char* take_path(int argc, char** argv, int* i, std::vector<std::string>* store) {
  // The word after the option is read unchecked: cmdline_parse calls this only when has_value is
  // true.
  const int first = *i + 1;
  std::string candidate = argv[first];
  std::string best;
  int best_end = -1;
  if (path_exists(candidate)) {
    best = candidate;
    best_end = first;
  }
  // The scan goes on after a hit so that a longer match replaces a shorter one. With --disc My
  // Game.cue and only "My Game.cue" on disk, the candidates are "My" and "My Game.cue"; the second
  // wins and *i ends on its last word.
  for (int j = first + 1; j < argc && !starts_with_dashes(argv[j]); ++j) {
    candidate += ' ';
    candidate += argv[j];
    if (path_exists(candidate)) {
      best = candidate;
      best_end = j;
    }
  }
  // When no joined text exists, only the first word is taken as the value; the words after it are
  // parsed as arguments of their own.
  if (best_end < 0) {
    store->emplace_back(argv[first]);
    *i = first;
  } else {
    store->push_back(best);
    *i = best_end;
  }
  // This pointer holds only while the store does not reallocate. Each call adds one entry and uses
  // up at least one argument, which the reserve in cmdline_parse covers.
  return store->back().c_str();
}

// Taking the array by reference makes sizeof give 64 instead of a pointer's size. At most 63
// characters are kept and the result is terminated, so a longer address is cut.
void copy_truncated(char (&dst)[64], const char* src) {
  std::snprintf(dst, sizeof dst, "%s", src);
}

// Options that take a value, so that a missing one or a one-dash typo of one can be told.
const char* const k_value_options[] = {"--bios",       "--game",     "--disc",           "--memcard-dir",
                                       "--debug-port", "--renderer", "--window-title",   "--net-slot",
                                       "--net-input-player", "--net-bind", "--net-peer", "--net-delay",
                                       "--net-session-id"};
// Consulted only for the one-dash hint: -headless is looked up here as --headless. A flag added to
// the parser needs an entry here, or its typo gets the plain unknown-option message.
const char* const k_flag_options[] = {"--launcher", "--no-launcher", "--headless", "--netplay", "--help"};

// The whole word must match, so --bios=file is not recognised and ends up as an unknown option.
bool takes_value(const char* a) {
  for (const char* o : k_value_options)
    if (std::strcmp(a, o) == 0) return true;
  return false;
}

bool is_flag(const char* a) {
  for (const char* o : k_flag_options)
    if (std::strcmp(a, o) == 0) return true;
  return false;
}

// Argument words go into messages whole only when they are short.
std::string shown(const char* a) { return PSXTrelvikV4::message_name(a); }

// A decimal whole number for a numeric option, refused with a line when it is not one or does
// not fit the option's field (a value cut to 32 bits would mean something else entirely).
bool option_number(const char* option, const char* text, long long lo, long long hi, long long* out) {
  // strtoll reports overflow through errno but does not reset it on success, so an old ERANGE
  // would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // The first test catches a word without digits, the second trailing text such as 12ms.
  if (end == text || *end != '\0') {
    std::fprintf(stderr, "psxtrelvik: %s %s is not a whole number; ignored\n", option, shown(text).c_str());
    return false;
  }
  // lo and hi are the limits of the target field: 4294967296 for --net-session-id fits long long
  // but exceeds UINT32_MAX and is refused. *out stays untouched on refusal.
  if (errno == ERANGE || v < lo || v > hi) {
    std::fprintf(stderr, "psxtrelvik: %s %s does not fit (%lld..%lld); ignored\n", option, shown(text).c_str(), lo,
                 hi);
    return false;
  }
  *out = v;
  return true;
}

}  // namespace

void cmdline_parse(int argc, char** argv, CommandLineOptions* opts, std::vector<std::string>* store,
                   PsxNetplayConfig* net) {
  store->clear();
  // At most one entry is pushed per argument, so this reservation rules out a reallocation, which
  // would leave earlier c_str() pointers dangling.
  store->reserve(argc > 0 ? size_t(argc) : 0);
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool has_value = i + 1 < argc;
    if (takes_value(a) && !has_value) {
      std::fprintf(stderr, "psxtrelvik: option %s needs a value; ignored\n", a);
      continue;
    }
    if (takes_value(a) && argv[i + 1][0] == '\0') {
      std::fprintf(stderr, "psxtrelvik: option %s was given an empty value; ignored\n", a);
      // Steps over the empty word too; otherwise the next round would take it as the BIOS path.
      ++i;
      continue;
    }
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      opts->help = true;
    } else if (has_value && std::strcmp(a, "--bios") == 0) {
      opts->bios_path = take_path(argc, argv, &i, store);
      // Besides refusing a later bare word, this makes config_merge_settings pass over the BIOS
      // path of settings.toml.
      opts->bios_chosen = true;
    } else if (has_value && std::strcmp(a, "--game") == 0) {
      opts->game_path = take_path(argc, argv, &i, store);
    } else if (has_value && std::strcmp(a, "--disc") == 0) {
      opts->disc_path = take_path(argc, argv, &i, store);
    } else if (has_value && std::strcmp(a, "--memcard-dir") == 0) {
      opts->memcard_dir = take_path(argc, argv, &i, store);
    } else if (has_value && std::strcmp(a, "--debug-port") == 0) {
      // Accepted so that scripts written for a debugging host run unchanged; the program starts
      // no server with it. A port of 1 to 65,535 is kept for such a host, anything else refused
      // with a line.
      const char* w = argv[++i];
      char* end = nullptr;
      const long port = std::strtol(w, &end, 10);
      if (end != w && *end == 0 && port > 0 && port <= 65535)
        opts->debug_port = (int)port;
      else
        std::fprintf(stderr, "psxtrelvik: --debug-port %s is not a port from 1 to 65535; ignored\n",
                     shown(w).c_str());
    } else if (has_value && std::strcmp(a, "--renderer") == 0) {
      const char* w = argv[++i];
      if (std::strcmp(w, "software") == 0) opts->renderer = CMDLINE_RENDERER_SOFTWARE;
      else if (std::strcmp(w, "opengl") == 0) opts->renderer = CMDLINE_RENDERER_OPENGL;
      else if (std::strcmp(w, "vulkan") == 0) opts->renderer = CMDLINE_RENDERER_VULKAN;
      else
        std::fprintf(stderr, "psxtrelvik: --renderer %s is not software or opengl; ignored\n", shown(w).c_str());
    } else if (has_value && std::strcmp(a, "--window-title") == 0) {
      opts->window_title = argv[++i];
    } else if (std::strcmp(a, "--launcher") == 0) {
      opts->force_launcher = true;
    } else if (std::strcmp(a, "--no-launcher") == 0) {
      opts->no_launcher = true;
    } else if (std::strcmp(a, "--headless") == 0) {
      g_headless = 1;
      // An explicit --launcher still wins over this, as cmdline_launcher_wanted tests
      // force_launcher first.
      opts->no_launcher = true;
    } else if (std::strcmp(a, "--netplay") == 0) {
      net->enabled = 1;
    } else if (has_value && std::strcmp(a, "--net-slot") == 0) {
      long long v = 0;
      // An accepted netplay value also switches netplay on without --netplay; a refused one leaves
      // both its field and enabled as they were. Only the width of the field is checked, so
      // negative numbers pass.
      if (option_number(a, argv[++i], INT32_MIN, INT32_MAX, &v)) {
        net->slot = int32_t(v);
        net->enabled = 1;
      }
    } else if (has_value && std::strcmp(a, "--net-input-player") == 0) {
      long long v = 0;
      if (option_number(a, argv[++i], INT32_MIN, INT32_MAX, &v)) {
        net->input_player = int32_t(v);
        net->enabled = 1;
      }
    } else if (has_value && std::strcmp(a, "--net-bind") == 0) {
      copy_truncated(net->bind, argv[++i]);
      net->enabled = 1;
    } else if (has_value && std::strcmp(a, "--net-peer") == 0) {
      copy_truncated(net->peer, argv[++i]);
      net->enabled = 1;
    } else if (has_value && std::strcmp(a, "--net-delay") == 0) {
      long long v = 0;
      if (option_number(a, argv[++i], INT32_MIN, INT32_MAX, &v)) {
        net->delay = int32_t(v);
        net->enabled = 1;
      }
    } else if (has_value && std::strcmp(a, "--net-session-id") == 0) {
      long long v = 0;
      if (option_number(a, argv[++i], 0, UINT32_MAX, &v)) {
        net->session_id = uint32_t(v);
        net->enabled = 1;
      }
    } else if (a[0] == '-' && a[1] != '-' && a[1] != '\0') {
      // One dash where two were meant: the word after it must not become the BIOS path.
      const std::string meant = std::string("-") + a;
      if (takes_value(meant.c_str()) && has_value) {
        std::fprintf(stderr, "psxtrelvik: unknown option %s ignored with its value %s (did you mean %s?)\n",
                     shown(a).c_str(), shown(argv[i + 1]).c_str(), meant.c_str());
        ++i;
      } else if (takes_value(meant.c_str()) || is_flag(meant.c_str())) {
        std::fprintf(stderr, "psxtrelvik: unknown option %s ignored (did you mean %s?)\n", shown(a).c_str(),
                     meant.c_str());
      } else {
        std::fprintf(stderr, "psxtrelvik: unknown option %s ignored (see --help)\n", shown(a).c_str());
      }
    } else if (a[0] == '-') {
      // Takes unknown two-dash words and a lone dash. The word after it is not skipped, since
      // nothing tells whether it was meant as a value.
      std::fprintf(stderr, "psxtrelvik: unknown option %s ignored (see --help)\n", shown(a).c_str());
    } else if (!opts->bios_chosen) {
      store->emplace_back(a);
      opts->bios_path = store->back().c_str();
      opts->bios_chosen = true;
    } else {
      std::fprintf(stderr, "psxtrelvik: ignoring unexpected positional argument after BIOS selection: %s\n",
                   shown(a).c_str());
    }
  }
}

void cmdline_apply_headless_env(CommandLineOptions* opts) {
  if (cmdline_env_switch("PSX_HEADLESS")) {
    g_headless = 1;
    opts->no_launcher = true;
  }
}

bool cmdline_launcher_wanted(const CommandLineOptions& opts, bool settings_skip_launcher) {
  if (opts.force_launcher) return true;
  // PSX_NO_LAUNCHER goes by presence, so even PSX_NO_LAUNCHER=0 suppresses the launcher.
  return !cmdline_env_presence("PSX_NO_LAUNCHER") && !opts.no_launcher && !settings_skip_launcher;
}

std::string cmdline_usage(const char* argv0) {
  std::string text = "usage: ";
  text += argv0 && *argv0 ? argv0 : "psxtrelvik";
  text +=
      " [options] [bios-path]\n"
      "  --bios PATH             BIOS image (used when game.toml turns the bundled one off)\n"
      "  --game PATH             game.toml of the title\n"
      "  --disc PATH             disc image (.cue, .bin, .img, .iso, .car, .chd)\n"
      "  --memcard-dir DIR       writable-state folder (memory cards, game options)\n"
      "  --debug-port N          accepted, no effect (the program opens no socket)\n"
      "  --renderer NAME         software or opengl\n"
      "  --window-title TEXT     title of the game window\n"
      "  --launcher              always show the launcher\n"
      "  --no-launcher           start the game without the launcher\n"
      "  --headless              run without a window (also PSX_HEADLESS=1)\n"
      "  --netplay               start a netplay session\n"
      "  --net-slot N            netplay slot\n"
      "  --net-input-player N    local pad that feeds the session\n"
      "  --net-bind ADDR         local address to bind\n"
      "  --net-peer ADDR         address of the peer\n"
      "  --net-delay N           input delay in frames\n"
      "  --net-session-id N      session number\n"
      "  --help                  show this text\n"
      "A path with blanks may be given unquoted after its option.\n";
  return text;
}

int cmdline_env_switch(const char* name) {
  const char* v = std::getenv(name);
  // Only the first character counts: "off" and "no" switch on, "01" does not.
  return v && v[0] != '\0' && v[0] != '0' ? 1 : 0;
}

int cmdline_env_two_way(const char* name, int* value) {
  const char* v = std::getenv(name);
  // An unset variable leaves *value alone, so the caller's default survives. An empty text,
  // however, decides for 0 here, where cmdline_env_switch treats it as undecided.
  if (!v) return 0;
  *value = v[0] != '\0' && v[0] != '0' ? 1 : 0;
  return 1;
}

int cmdline_env_presence(const char* name) { return std::getenv(name) ? 1 : 0; }

int cmdline_env_first_one(const char* name, int* value) {
  const char* v = std::getenv(name);
  // "1" and "10" give 1, while "true" and an empty text give 0.
  if (!v) return 0;
  *value = v[0] == '1' ? 1 : 0;
  return 1;
}

int cmdline_env_decimal(const char* name, long* value) {
  const char* v = std::getenv(name);
  // Trailing text is not checked afterwards: "30fps" gives 30, and "on" gives 0, which callers
  // read as off.
  if (!v) return 0;
  *value = std::strtol(v, nullptr, 10);
  return 1;
}

int cmdline_env_number(const char* name, uint32_t* value) {
  const char* v = std::getenv(name);
  // An empty text must be caught here, as strtoul would turn it into 0. Base 0 follows the C
  // prefixes: 0x10 gives 16, 010 gives 8 and 10 gives 10.
  if (!v || v[0] == '\0') return 0;
  *value = uint32_t(std::strtoul(v, nullptr, 0));
  return 1;
}

int cmdline_env_count(const char* name, uint64_t* value) {
  const char* v = std::getenv(name);
  if (!v) return 0;
  errno = 0;
  char* end = nullptr;
  // A leading minus would come back as a huge positive number instead of an error, hence the
  // separate look at the first character.
  const unsigned long long n = std::strtoull(v, &end, 10);
  // strtoull takes a sign and blanks; a count is digits alone.
  const bool digits = v[0] >= '0' && v[0] <= '9';
  // 12 is accepted; 0, +5, 7x and a number past 64 bits are refused and keep the default.
  if (digits && end != v && *end == '\0' && errno != ERANGE && n > 0) {
    *value = uint64_t(n);
    return 1;
  }
  std::fprintf(stderr, "psxtrelvik: %s=%s is not a whole number from 1 up; using %llu\n", name,
               shown(v).c_str(), (unsigned long long)*value);
  return 0;
}
