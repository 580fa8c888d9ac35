/*
 * Finds a BIOS file and accepts it only when its size and CRC32 match an image in the compiled-in
 * registry. A path is first resolved to a real file by searching near it and upward from the
 * executable, then the file is read and compared, and the matching backend is activated. At
 * startup the command-line path or else the cached one is tried, then the bundled image if
 * allowed, and failing those a prompt is printed. An empty path as the result means that no BIOS
 * was activated. The launcher's check makes a similar comparison but only reports a verdict and
 * leaves the active backend alone.
 */
#include "host/bios_choice.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_open.h"

#include "devices/crc32.h"
#include "devices/disc_path.h"
#include "host/config_merge.h"
#include "host/runtime_paths.h"
#include "runtime/psx_bios_registry.h"

namespace fs = std::filesystem;

namespace {

// A lookup error, such as a folder that may not be searched, counts as absent. A directory counts
// as existing, so callers that need a file must check further.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// Null for a registry slot that is empty or has no image, so callers test the result before using
// it.
const PsxBiosImage* image_at(uint32_t i) {
  const PsxBiosBackend* b = psx_bios_registry[i];
  return b ? b->image : nullptr;
}

bool some_image_has_size(uint64_t size) {
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosImage* im = image_at(i);
    if (im && uint64_t(im->size) == size) return true;
  }
  return false;
}

std::string upper_ascii(std::string s) {
  // The cast matters: toupper is undefined for negative values, which a plain char may hold for
  // non-ASCII bytes.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

fs::path absolute_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

// The first regular file in `dir` whose model token is `token`; empty when none.
fs::path find_by_token(const fs::path& dir, const std::string& token) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  // Directory order is unspecified, so when two files share a token, which one is returned depends
  // on the file system.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    const fs::directory_entry& e = *it;
    std::error_code tec;
    // The type is taken without following links first. Links and undetermined types are then
    // looked up through the target, so a link to a regular file is accepted and a dangling one is
    // skipped.
    fs::file_type type = e.symlink_status(tec).type();
    if (tec || type == fs::file_type::none || type == fs::file_type::unknown || type == fs::file_type::symlink) {
      type = fs::status(e.path(), tec).type();
    }
    if (type != fs::file_type::regular) continue;
    if (PSXTrelvikV4::bios_name_matches(e.path(), token)) return e.path();
  }
  return {};
}

const char* bundled_id() {
  const PsxBiosBackend* b = psx_bios_bundled();
  return b && b->image && b->image->image_id ? b->image->image_id : "OPENBIOS";
}

void print_bios_prompt(const BiosChoiceInputs& in) {
  const std::string accepted = bios_accepted_images();
  const std::string name = in.display_name ? in.display_name : "";
  const std::string title = name + " — PlayStation BIOS needed";
  const std::string message =
      name +
      " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select your "
      "PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
      accepted +
      ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise legally "
      "obtain it.\n\n(This is NOT the game disc — that is asked for next.)";
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  const std::string picker = name + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
  bios_print_no_picker(picker, "--bios", in.headless);
}

// The open file's bytes when its size is one some accepted image has (a file of any other
// size may be anything the player pointed at, gigabytes of disc image included, and is never
// read); its size in *size_out (may be null) either way.
bool read_bios_bytes(int fd, uint64_t* size_out, std::vector<uint8_t>* data) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    if (size_out) *size_out = 0;
    return false;
  }
  const uint64_t size = uint64_t(st.st_size);
  if (size_out) *size_out = size;
  if (!some_image_has_size(size)) return false;
  // A read may return fewer bytes than asked, so it is repeated until the buffer is full. An
  // interrupted call is retried, and an early end of file is a failure, which keeps a shrinking
  // file from being checked with zeros at its tail.
  data->assign(size_t(size), 0);
  size_t got = 0;
  while (got < data->size()) {
    const ssize_t n = ::read(fd, data->data() + got, data->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

}  // namespace

// Returns the registry entry whose image the file holds, or null. The outputs are filled only as
// far as the work gets: nothing when the open fails, the size once the file is open, the CRC after
// a full read. Callers should therefore set both to 0 beforehand. It activates nothing.
const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out) {
  // Only a regular file, opened without blocking: a FIFO chosen as the BIOS would hold the open
  // for good.
  int fd = -1;
  if (file_open_regular(path.c_str(), &fd, nullptr, 0) != FILE_OPEN_OK) return nullptr;
  std::vector<uint8_t> data;
  const bool read = read_bios_bytes(fd, size_out, &data);
  close(fd);
  if (!read) return nullptr;
  const uint32_t crc = crc32_compute(data.data(), data.size());
  if (crc_out) *crc_out = crc;
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosImage* im = image_at(i);
    if (im && uint64_t(im->size) == uint64_t(data.size()) && im->crc32 == crc) return psx_bios_registry[i];
  }
  return nullptr;
}

// Success has a side effect: the matching backend becomes the active one, and a failed activation
// also returns false. A file that matches no image gets a message on stderr here, so callers need
// not report it again.
bool validate_bios_for_launch(const fs::path& path) {
  uint32_t crc = 0;
  uint64_t size = 0;
  const PsxBiosBackend* b = bios_backend_for_file(path, &crc, &size);
  if (b) return psx_bios_activate(b) != 0;
  // The CRC is computed only for a file of an accepted size: say so rather than print a CRC of 0.
  char what[96];
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    std::snprintf(what, sizeof what, "%s", fs::exists(path, ec) ? "not a regular file" : "no such file");
  } else if (!some_image_has_size(size)) {
    std::snprintf(what, sizeof what, "%llu bytes, a size no accepted image has", static_cast<unsigned long long>(size));
  } else {
    std::snprintf(what, sizeof what, "%llu bytes, CRC32 %08X", static_cast<unsigned long long>(size), crc);
  }
  char msg[512];
  std::snprintf(msg, sizeof msg,
                "That BIOS (%s) is not an image this build was compiled from.\n\n"
                "This build accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                what, bios_accepted_images().c_str());
  std::fprintf(stderr, "%s: %s\n", "BIOS Mismatch", msg);
  return false;
}

std::string bios_accepted_images(void) {
  std::string text;
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosImage* im = image_at(i);
    // Bundled images are left out because this text tells the player which dump to supply. An
    // image of 524288 bytes is listed as 512 KB.
    if (!im || im->bundled) continue;
    if (!text.empty()) text += ", ";
    text += im->image_id ? im->image_id : "?";
    text += " (" + std::to_string(im->size / 1024) + " KB)";
  }
  return text.empty() ? "(this build ships its own BIOS)" : text;
}

namespace PSXTrelvikV4 {

// Reduces a file name to an upper-case model token: the part after the last dash, without the
// extension. "scph-1001.bin" gives "1001", but "scph1001.bin" has no dash and gives "SCPH1001", so
// those two names do not match each other.
std::string bios_model_token(const fs::path& path) {
  std::string stem = path.filename().stem().string();
  const size_t dash = stem.rfind('-');
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  return upper_ascii(stem);
}

bool bios_name_matches(const fs::path& entry, const std::string& token) {
  // A name ending in a dash has an empty token; without this test, it would match every other such
  // name.
  if (token.empty()) return false;
  const std::string ext = lower_ascii(entry.extension().string());
  if (ext != ".bin" && ext != ".rom") return false;
  return bios_model_token(entry) == token;
}

// Finds a differently spelled file for a path that is missing or is a directory, looking in its
// parent folder and then in "bios" below that. For "roms/SCPH-1001.BIN", the file
// "roms/bios/x-1001.rom" would do. The input comes back unchanged both when it is already a file
// and when nothing is found, so callers compare the result with what they passed.
fs::path resolve_bios_rom(const fs::path& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) return path;
  const std::string token = bios_model_token(path);
  // A bare file name has an empty parent, which cannot be listed, so the current folder stands in.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path found = find_by_token(parent, token);
  if (found.empty()) found = find_by_token(parent / "bios", token);
  return found.empty() ? path : found;
}

}  // namespace PSXTrelvikV4

// Tries the cheapest and most literal reading first: the path as given, a matching name beside it,
// then the executable's folder and those above it. If everything fails, the path is returned as it
// came, so a non-empty result does not prove that the file exists.
fs::path resolve_bios_path(const char* p, const char* argv0) {
  if (!p || !*p) return {};
  const fs::path path(p);
  if (entry_exists(path)) return absolute_or_self(path);
  const fs::path by_name = PSXTrelvikV4::resolve_bios_rom(path);
  if (by_name != path) return absolute_or_self(by_name);
  // Searching upward only makes sense for a relative path; joining a rooted one to another folder
  // would discard that folder.
  if (path.has_root_directory()) return path;
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  const fs::path up = find_upward(exe_dir, path);
  if (!up.empty()) return up / path;
  // The exact name was not found on the way up, so each level is searched again by token. From
  // /a/b the folders tried are /a/b, /a and /. The root is its own parent, which ends the loop.
  fs::path dir = absolute_or_self(exe_dir);
  for (;;) {
    const fs::path joined = dir / path;
    const fs::path r = PSXTrelvikV4::resolve_bios_rom(joined);
    if (r != joined && entry_exists(r)) return r;
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  const fs::path nested = fs::path("psxtrelvik-v4") / path;
  const fs::path up2 = find_upward(exe_dir, nested);
  if (!up2.empty()) return up2 / nested;
  return path;
}

void bios_print_no_picker(const std::string& title, const char* option, bool headless) {
  if (headless) {
    std::fprintf(stderr,
                 "psxtrelvik: headless — cannot prompt for '%s'.\n"
                 "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
                 title.c_str(), option);
  } else {
    std::fprintf(stderr,
                 "psxtrelvik: no graphical file picker on this platform — '%s'\n"
                 "  must be supplied on the command line:  %s <path>\n"
                 "  Example:  ./<game-exe> --game game.toml --bios /path/to/SCPH1001.BIN --disc /path/to/game.cue\n"
                 "  (or set the path in game.toml). See the game's README, \"Building From Source\".\n",
                 title.c_str(), option);
  }
}

fs::path bios_choose_at_startup(const BiosChoiceInputs& in) {
  const bool open = in.openbios_allowed && psx_bios_bundled() != nullptr;
  const bool selectable = psx_bios_has_selectable() != 0;
  fs::path chosen;
  // Set when a file was found but rejected. Its mismatch message has already been printed, so the
  // general prompt is then skipped.
  bool candidate_refused = false;

  const bool bios_arg_given = in.bios_given && in.bios_arg && *in.bios_arg;
  if (open && !selectable && bios_arg_given) {
    std::fprintf(stderr,
                 "psxtrelvik: BIOS path %s is not used: this build runs its bundled BIOS (game.toml [runtime] "
                 "openbios = false turns that off)%s\n",
                 PSXTrelvikV4::message_name(in.bios_arg).c_str(),
                 entry_exists(resolve_bios_path(in.bios_arg, in.argv0)) ? "" : "; that file does not exist either");
  }
  // With a bundled BIOS and no selectable image there is nothing to choose, so neither the
  // argument nor the cache is consulted.
  if (!open || selectable) {
    fs::path candidate;
    if (bios_arg_given) {
      candidate = resolve_bios_path(in.bios_arg, in.argv0);
      if (!entry_exists(candidate)) {
        std::fprintf(stderr, "psxtrelvik: BIOS file %s does not exist\n",
                     PSXTrelvikV4::message_name(candidate.string()).c_str());
      }
    } else {
      // The cached path is used only when no argument was given. A mistyped argument is reported
      // and does not silently fall back to an earlier choice.
      const fs::path cached = read_cached_path(in.argv0, "bios.cfg");
      if (!cached.empty() && entry_exists(cached)) candidate = cached;
    }
    if (!candidate.empty() && entry_exists(candidate)) {
      if (validate_bios_for_launch(candidate)) chosen = candidate;
      else candidate_refused = true;
    }
  }

  // This also runs after a candidate was missing or refused, so a wrong file does not stop a build
  // that may use its own BIOS.
  if (chosen.empty() && open) {
    const fs::path bundled = resolve_bios_path(in.bundled_rel, in.argv0);
    const PsxBiosBackend* want = psx_bios_bundled();
    // The contents must match the bundled image itself; another registered image under that name
    // is not enough. Activation comes last, so a mismatch leaves the active backend as it was.
    if (!bundled.empty() && entry_exists(bundled) && bios_backend_for_file(bundled, nullptr, nullptr) == want &&
        psx_bios_activate(want)) {
      chosen = bundled;
    } else {
      const std::string rel = in.bundled_rel && *in.bundled_rel ? in.bundled_rel : "(default path)";
      const std::string msg = std::string("This build ships its own BIOS (") + bundled_id() +
                              "), but the bundled image is missing or does not match.\n\n"
                              "Expected next to the executable:\n" +
                              rel + "\n\nReinstall or rebuild.";
      std::fprintf(stderr, "%s: %s\n", "Bundled BIOS Missing", msg.c_str());
    }
  } else if (chosen.empty() && !candidate_refused) {
    print_bios_prompt(in);
  }

  if (chosen.empty()) std::fprintf(stderr, "psxtrelvik: no BIOS selected; exiting.\n");
  return chosen;
}

// The return value says only whether a result was written: 0 for a null out, otherwise 1. The
// verdict is in the structure, which is cleared first, so accepted stays 0 on every path that does
// not set it.
int zu_bios_verify(const char* path, TrelvikLauncherCBiosVerify* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof(*out));
  const PsxBiosBackend* bundled = psx_bios_bundled();
  if (!path || !*path) {
    if (s_openbios_allowed && bundled) {
      out->accepted = 1;
      std::snprintf(out->message, sizeof out->message, "Using bundled OpenBIOS.");
    } else {
      std::snprintf(out->message, sizeof out->message, "PlayStation BIOS required (SCPH1001.BIN).");
    }
    return 1;
  }
  // Path handling and the file buffer can throw; the handlers below turn that into a message, so
  // it does not leave the function.
  try {
    const fs::path resolved = resolve_bios_path(path, g_lnch_argv0 ? g_lnch_argv0 : "");
    const fs::path use = resolved.empty() ? fs::path(path) : resolved;
    char why[256];
    int fd = -1;
    const int opened = file_open_regular(use.c_str(), &fd, why, sizeof why);
    if (opened != FILE_OPEN_OK) {
      if (opened == FILE_OPEN_MISSING)
        std::snprintf(out->message, sizeof out->message, "BIOS file not found.");
      else
        std::snprintf(out->message, sizeof out->message, "The BIOS path %.100s.", why);
      return 1;
    }
    struct stat st;
    // A failed fstat becomes -1, which the size test then refuses like any other wrong size.
    const long long size = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    if (size != 524288) {
      close(fd);
      std::snprintf(out->message, sizeof out->message, "BIOS must be exactly 512 KiB (got %lld). Use SCPH1001.BIN.",
                    size);
      return 1;
    }
    std::vector<uint8_t> data;
    // The helper asks for the size again. Comparing it with the size already checked catches a
    // file that changed length in between.
    const bool read = read_bios_bytes(fd, nullptr, &data) && data.size() == size_t(size);
    close(fd);
    if (!read) {
      std::snprintf(out->message, sizeof out->message, "Failed to read BIOS file.");
      return 1;
    }
    // The reference is the image the build was compiled from (its descriptor), not a retail
    // dump: otherwise our own image would always be flagged.
    const uint32_t crc = crc32_compute(data.data(), data.size());
    const PsxBiosBackend* match = nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count && !match; ++i) {
      const PsxBiosImage* im = image_at(i);
      if (im && uint64_t(im->size) == uint64_t(size) && im->crc32 == crc) match = psx_bios_registry[i];
    }
    if (match) {
      out->accepted = 1;
      std::snprintf(out->message, sizeof out->message, "%s (CRC OK).",
                    match->image->image_id ? match->image->image_id : "BIOS");
    } else {
      // A readable file of the right size with an unlisted CRC is not accepted, but it is flagged
      // separately from a bad file because a rebuild could make it usable.
      out->crc_warning = 1;
      out->needs_build = 1;
      std::snprintf(out->message, sizeof out->message,
                    "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use "
                    "OpenBIOS).");
    }
  } catch (const std::exception& e) {
    std::snprintf(out->message, sizeof out->message, "BIOS check failed: %s", e.what());
  } catch (...) {
    std::snprintf(out->message, sizeof out->message, "BIOS check failed.");
  }
  return 1;
}
