// The program's icon: a PNG shipped beside the executable (or beside its AppImage), found
// once per process and set on SDL windows.
#pragma once

#include <stddef.h>

#include <string>

struct SDL_Window;

// The icon's full path, or empty when there is none. The first call searches and caches the
// answer; later calls return it and ignore their argument.
std::string psx_window_icon_path(const char* program_path);
// Sets the window's icon; silently nothing for a null window or a missing, unreadable or
// undecodable file.
void psx_apply_window_icon(SDL_Window* window, const char* program_path);
// Forgets the cached path (tests).
void psx_window_icon_forget(void);
// PNG bytes -> 8-bit RGBA pixels (free with host_image_free), null when they do not decode.
unsigned char* host_image_decode_rgba(const unsigned char* bytes, size_t n, int* w, int* h);
void host_image_free(unsigned char* pixels);
