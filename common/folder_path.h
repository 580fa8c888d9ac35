// Paths kept in a file that lies in a folder (the settings and the remembered paths beside the
// program): what lies inside that folder is written relative to it, so a copied or moved folder
// keeps naming its own files; what lies outside stays the absolute path the player chose. A
// relative path read back is taken from the same folder, never from the working folder, and
// an absolute one, as every older file holds, is used as it is.
#pragma once

#include <filesystem>

// The form to write into a file in `folder`: relative to the folder (".": the folder itself)
// when `path` names a place inside it, also when one of the two is spelled through a link;
// otherwise `path` as given, made absolute when it was relative (it meant the working folder).
// An empty path or folder gives `path`.
std::filesystem::path folder_path_to_write(const std::filesystem::path& path,
                                           const std::filesystem::path& folder);

// A path read from a file in `folder`: a relative one joined to the folder (no "." or empty
// components left over), an absolute or empty one as it is.
std::filesystem::path folder_path_read(const std::filesystem::path& path,
                                       const std::filesystem::path& folder);
