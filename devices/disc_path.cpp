/*
 * Decides which file to mount and which one holds the data track when a disc is asked for by path.
 * resolve_disc_path leads a cue sheet to its data file or to a fallback image, and a bare image to
 * the cue that lists it, if there is one. The result keeps mount_path, which is opened as the
 * disc, apart from data_path, which is read for the data track. A cue that leads nowhere leaves
 * both at the requested file, with the reason in message.
 */
#include "devices/disc_path.h"

#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "common/file_open.h"
#include "devices/cue_sheet.h"

namespace PSXTrelvikV4 {

namespace fs = std::filesystem;

// The order counts: find_fallback_image takes the first of these that exists beside the cue.
static const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

static bool is_image_extension(const fs::path& p) {
  for (const char* ext : kImageExtensions) {
    if (path_has_extension_ci(p, ext)) return true;
  }
  return false;
}

// Judges the name alone; the file need not exist.
bool disc_image_extension_known(const fs::path& path) {
  return is_image_extension(path) || path_has_extension_ci(path, ".cue") || path_has_extension_ci(path, ".chd");
}

static bool is_regular_existing(const fs::path& p) {
  return file_check_regular(p.c_str(), nullptr, 0) == FILE_OPEN_OK;
}

bool disc_file_is_not_a_file(const fs::path& path, std::string* what) {
  struct stat st;
  // An empty path, or one that stat cannot reach, also gives false, so false does not mean that a
  // file is there. stat follows symbolic links, so a link to a regular file counts as regular.
  if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
  if (what) *what = file_kind_words(st.st_mode);
  return true;
}

static std::string quoted_name(const fs::path& p) { return "\"" + message_name(p.filename().string()) + "\""; }

std::string message_name(const std::string& text) {
  if (text.size() <= MESSAGE_NAME_MAX) return text;
  // The limit counts bytes, and text[cut] is the first byte left out. If a three-byte character
  // starts one byte before the limit, cut moves back by one and the character is dropped whole.
  size_t cut = MESSAGE_NAME_MAX;
  // Never split a UTF-8 sequence: back up to the start of the character at the cut.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " characters)";
}

fs::path absolute_or_self(const fs::path& path) {
  // An empty path stays empty and does not turn into the current directory.
  if (path.empty()) return path;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    // equivalent sees through links and different spellings but needs files that exist. The
    // comparison below goes by the text alone, where a/./b.bin equals a/b.bin.
    const bool same = fs::equivalent(a, b, ec);
    if (!ec && same) return true;
  }
  return a.lexically_normal() == b.lexically_normal();
}

static bool cue_owns_image(const CueSheet& cue, const fs::path& image) {
  // A sheet with a missing or non-BINARY file owns nothing, so an image is not redirected to a cue
  // that is itself incomplete.
  if (!cue.usable()) return false;
  for (const CueFileRef& f : cue.files) {
    if (same_file_path(f.path, image)) return true;
  }
  return false;
}

fs::path find_owning_cue(const fs::path& image) {
  fs::path sibling = image;
  sibling.replace_extension(".cue");
  std::error_code ec;
  // The cue of the same name is tried first, which can spare parsing the other sheets in the
  // directory.
  if (fs::exists(sibling, ec) && cue_owns_image(parse_cue_sheet(sibling), image)) return sibling;

  const fs::path dir = image.parent_path();
  ec.clear();
  if (dir.empty() || !fs::is_directory(dir, ec)) return {};
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path candidate = it->path();
    // The sibling was already turned down above, so it is not parsed twice.
    if (!path_has_extension_ci(candidate, ".cue") || same_file_path(candidate, sibling)) continue;
    if (cue_owns_image(parse_cue_sheet(candidate), image)) return candidate;
  }
  return {};
}

// A data image to mount in place of a cue that cannot be mounted, or empty.
static fs::path find_fallback_image(const fs::path& cue_path, const CueSheet& cue) {
  // Candidates run from the most to the least certain: the data track's file, another file the
  // sheet names, an image with the cue's name, and last the same name with an extension in another
  // case, such as Game.BIN. The index may lie past the end when the sheet names no file.
  const size_t data_index = cue.data_file_index();
  if (data_index < cue.files.size() && cue.files[data_index].binary && cue.files[data_index].exists) {
    return cue.files[data_index].path;
  }
  for (const CueFileRef& f : cue.files) {
    if (f.binary && f.exists) return f.path;
  }
  for (const char* ext : kImageExtensions) {
    fs::path candidate = cue_path;
    candidate.replace_extension(ext);
    if (is_regular_existing(candidate)) return candidate;
  }
  const fs::path dir = cue_path.parent_path();
  std::error_code ec;
  if (!dir.empty() && fs::is_directory(dir, ec)) {
    const fs::path stem = cue_path.stem();
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path candidate = it->path();
      if (candidate.stem() == stem && is_image_extension(candidate)) return candidate;
    }
  }
  return {};
}

DiscPathResolution resolve_disc_path(const fs::path& path) {
  DiscPathResolution r;
  r.requested = absolute_or_self(path);
  r.mount_path = r.requested;
  r.data_path = r.requested;
  if (path.empty()) return r;
  std::string what;
  // Comes before any parsing, so a directory or a device gets a message that names what it is.
  if (disc_file_is_not_a_file(r.requested, &what)) {
    const std::string noun = path_has_extension_ci(r.requested, ".cue") ? "cue sheet" : "disc image";
    r.message = "The " + noun + " " + quoted_name(r.requested) + " is " + what + ", not a file; a " + noun +
                " must be a regular file.";
    return r;
  }

  if (path_has_extension_ci(r.requested, ".cue")) {
    const CueSheet cue = parse_cue_sheet(r.requested);
    if (cue.usable()) {
      r.cue_mounted = true;
      const size_t index = cue.data_file_index();
      if (index < cue.files.size()) r.data_path = cue.files[index].path;
      return r;
    }
    const std::string cue_name = quoted_name(r.requested);
    // A missing cue arrives here as an empty sheet, so asking for Game.cue where only Game.bin
    // exists mounts Game.bin.
    const fs::path found = find_fallback_image(r.requested, cue);
    if (!found.empty()) {
      r.mount_path = absolute_or_self(found);
      r.data_path = r.mount_path;
      r.data_image_fallback = true;
      r.message = "The cue sheet " + cue_name + " does not resolve to a usable BINARY payload; falling back to " +
                  quoted_name(r.mount_path) + ". CD audio tracks described by the cue will not be available.";
      return r;
    }
    std::error_code ec;
    if (!cue.ok && !fs::exists(r.requested, ec) && !ec) {
      r.message = "The cue sheet " + cue_name + " does not exist.";
    } else if (!cue.ok) {
      // The file is there, or could not be examined, but the parser refused it or failed while
      // reading it.
      r.message = "The cue sheet " + cue_name + " could not be read.";
    } else if (cue.has_non_binary_file()) {
      r.message = "The cue sheet " + cue_name +
                  " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                  "cannot be mounted.";
    } else if (!cue.files.empty()) {
      // The files are BINARY here and none exists, as an existing one would have become the
      // fallback, so the list is not empty.
      std::string list;
      for (const CueFileRef& f : cue.files) {
        if (f.exists) continue;
        if (!list.empty()) list += ", ";
        list += "\"" + message_name(f.name) + "\"";
      }
      r.message = "The cue sheet " + cue_name + " references files that are not next to it: " + list + ".";
    } else {
      r.message = "The cue sheet " + cue_name + " names no FILE.";
    }
    return r;
  }

  if (is_image_extension(r.requested)) {
    // The image may be one track file of several, and only its cue describes the others. Without
    // an owner the image is mounted by itself.
    const fs::path owner = find_owning_cue(r.requested);
    if (owner.empty()) return r;
    const CueSheet cue = parse_cue_sheet(owner);
    r.mount_path = absolute_or_self(owner);
    const size_t index = cue.data_file_index();
    // Can differ from the request: asking for the file of an audio track still leads to the data
    // track's file.
    r.data_path = index < cue.files.size() ? cue.files[index].path : r.requested;
    r.cue_mounted = true;
    r.redirected_to_cue = true;
    if (cue.tracks.size() > 1) {
      r.message = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.requested) +
                  " so the disc's " + std::to_string(cue.tracks.size()) + " tracks (including CD audio) are available.";
    }
  }
  // A .chd or an unlisted extension gets here with both paths as requested and no message.
  return r;
}

}  // namespace PSXTrelvikV4
