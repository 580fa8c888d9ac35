// Cue sheets: which BIN files make up a disc and where its tracks start inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXTrelvikV4 {

struct CueFileRef {
  std::string name;            // as written in the cue, quotes removed
  std::filesystem::path path;  // resolved against the cue's directory
  bool binary = false;         // type word is BINARY (any case)
  bool exists = false;         // path exists and is not a directory
};

// Positions are 2,352-byte frames from the start of the track's own file.
struct CueTrackRef {
  int32_t number = 0;
  bool audio = false;
  size_t file_index = 0;
  int32_t index01 = 0;
  int32_t index00 = 0;
  bool has_index00 = false;
};

struct CueSheet {
  bool ok = false;  // the file opened and was read to its end
  std::vector<CueFileRef> files;
  std::vector<CueTrackRef> tracks;
  // Lines read otherwise than they were written, each a sentence for the player ("line 2:
  // TRACK 01 MODE9/1234 is not a track type ...; the track is read as data"). The parser says
  // nothing itself; the drive's mount tells them.
  std::vector<std::string> notes;

  bool usable() const;
  bool has_non_binary_file() const;
  size_t data_file_index() const;
};

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);

// Tolerates Windows separators and names whose letter case differs from the file on disk.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& cue_dir, const std::string& name);

// Case-insensitive extension test; `extension` includes its dot (".cue").
bool path_has_extension_ci(const std::filesystem::path& path, const std::string& extension);

}  // namespace PSXTrelvikV4
