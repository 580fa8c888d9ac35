// Where the front end finds its companion files (relative to the executable, then upward)
// and the two one-line files next to the executable that remember the last BIOS and disc.
#pragma once

#include <filesystem>
#include <string>

// The running executable's directory: APPIMAGE's directory, else argv0's, else ".". Never
// empty, never stored.
std::filesystem::path exe_dir_from_argv(const char* argv0);
// The first directory from `start` upward that contains `rel`; empty when none.
std::filesystem::path find_upward(std::filesystem::path start, const std::filesystem::path& rel);
// `rel` as written, else next to the executable, else in the nearest ancestor of the
// executable's directory; absolute (not canonical). Empty when not found.
std::filesystem::path resolve_existing_runtime_path(const char* rel, const char* argv0);
// executable directory / name
std::filesystem::path sidecar_cfg_path(const char* argv0, const char* name);
// The first line of the remembered-path file, without trailing CR/LF; empty when none. A
// relative path is taken from the executable's directory, where the file lies; an absolute one
// (all that older files hold) is used as it is. Only a regular file is read (never waiting on
// a FIFO); anything else there gets one line.
std::filesystem::path read_cached_path(const char* argv0, const char* name);
// Replaces the file with the path and "\n" through a temporary file and a rename, so a crash
// never leaves half a path behind. A path inside the executable's directory is written relative
// to it, any other as given (folder_path_to_write). Failures are silent: the old file then
// stands. An empty path removes the file (a link: the link), as there is no choice to remember.
void write_cached_path(const char* argv0, const char* name, const std::filesystem::path& path);
// Removes the temporary files that runs stopped in the middle of a write left beside the
// program's own files (settings, bindings, remembered paths, the mods' selection), as far as
// their processes no longer run. -> the number removed.
int remove_stale_temp_files(const char* argv0);
// Copy without leading and trailing white space.
std::string trim_copy(const std::string& s);
