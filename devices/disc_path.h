// Turns the disc path a user chose into the image to mount: a bare BIN is replaced by the cue
// that owns it, a cue whose files are missing falls back to a data image, with a sentence
// explaining any substitution.
#pragma once

#include <filesystem>
#include <string>

namespace PSXTrelvikV4 {

struct DiscPathResolution {
  std::filesystem::path requested;   // the chosen path, absolute when possible
  std::filesystem::path mount_path;  // what to open with the disc-image reader
  std::filesystem::path data_path;   // the file holding the data track
  bool cue_mounted = false;          // mount_path is a usable cue sheet
  bool redirected_to_cue = false;    // a bare image was replaced by its owning cue
  bool data_image_fallback = false;  // an unusable cue was replaced by a data image alone
  std::string message;               // for the user; empty when nothing was substituted
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& path);
std::filesystem::path absolute_or_self(const std::filesystem::path& path);
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);
// True when something other than a regular file stands at the path (a directory, a FIFO, a
// device): opening it as a disc file could block for good or read forever. *what (when not
// null) then says what it is ("a FIFO"). False for a regular file and for nothing at all.
bool disc_file_is_not_a_file(const std::filesystem::path& path, std::string* what);
// The path ends in one of the extensions the disc-image reader reads by their kind (.cue, .chd,
// .bin, .img, .iso, .car, any case); an image of any other name is read as a plain image.
bool disc_image_extension_known(const std::filesystem::path& path);
// The usable cue sheet beside (or in the directory of) a bare image that lists it; empty if none.
std::filesystem::path find_owning_cue(const std::filesystem::path& image);

// A name or path as it goes into a message: whole when short, else its head, "...", and how
// long it really was, so a damaged cue sheet cannot flood the player's terminal.
inline constexpr size_t MESSAGE_NAME_MAX = 200;
std::string message_name(const std::string& text);

}  // namespace PSXTrelvikV4
