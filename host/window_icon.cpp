/*
 * Finds a PNG icon on disk and sets it on SDL windows. Applying the icon resolves the path, reads
 * the whole file into memory, decodes it to RGBA and lends the pixels to a temporary SDL surface.
 * The search result is kept in two statics shared by the lookup and the reset, so the program path
 * of the first lookup decides the answer until the cache is forgotten.
 */
#include "host/window_icon.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/file_open.h"
#include "launcher/launcher_platform.h"

namespace fs = std::filesystem;

namespace {

// Kept apart from s_path because an empty path is also an answer: a failed search is not repeated.
bool s_resolved = false;
std::string s_path;

// The directory of the absolute form of p; empty when p cannot be made absolute.
fs::path parent_of_absolute(const char* p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(fs::path(p), ec);
  if (ec) return {};
  return abs.parent_path();
}

// APPIMAGE comes first because a program inside an AppImage runs from a temporary mount, not from
// the folder the player sees. A source that yields no directory falls through to the next, and "."
// is the last resort.
fs::path base_directory(const char* program_path) {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage && appimage[0]) {
    const fs::path d = parent_of_absolute(appimage);
    if (!d.empty()) return d;
  }
  if (program_path && program_path[0]) {
    const fs::path d = parent_of_absolute(program_path);
    if (!d.empty()) return d;
  }
  if (const char* base = SDL_GetBasePath()) {
    if (base[0]) return fs::path(base);
  }
  return fs::path(".");
}

}  // namespace

unsigned char* host_image_decode_rgba(const unsigned char* bytes, size_t n, int* w, int* h) {
  return launcher_image_decode_rgba(bytes, n, w, h);
}

void host_image_free(unsigned char* pixels) {
  launcher_image_free(pixels);
}

std::string psx_window_icon_path(const char* program_path) {
  if (s_resolved) return s_path;
  s_resolved = true;
  const fs::path d = base_directory(program_path);
  const fs::path candidates[] = {d / "assets" / "psxtrelvik.png", d / "psxtrelvik.png",
                                 d / ".." / "assets" / "psxtrelvik.png"};
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) {
      s_path = c.string();
      break;
    }
  }
  return s_path;
}

void psx_window_icon_forget(void) {
  s_resolved = false;
  s_path.clear();
}

void psx_apply_window_icon(SDL_Window* window, const char* program_path) {
  if (!window) return;
  const std::string path = psx_window_icon_path(program_path);
  if (path.empty()) return;
  std::vector<unsigned char> bytes;
  std::FILE* f = file_fopen_regular(path.c_str(), nullptr, nullptr, 0);
  if (!f) return;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size <= 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return;
  }
  bytes.resize(size_t(size));
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (got != bytes.size()) return;
  int w = 0, h = 0;
  unsigned char* px = host_image_decode_rgba(bytes.data(), bytes.size(), &w, &h);
  if (!px) return;
  // The surface borrows px instead of copying it, so px is freed only after the surface is
  // destroyed. Rows are tightly packed: a width of 16 gives a pitch of 64 bytes.
  SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ABGR8888, px, w * 4);
  if (s) {
    SDL_SetWindowIcon(window, s);
    SDL_DestroySurface(s);
  }
  launcher_image_free(px);
}
