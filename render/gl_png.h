// PNG screenshots: the program's own minimal writer (stored deflate blocks, CRC-32, Adler-32)
// and the file steps: a client's name kept inside the screenshot folder, or the player's own file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

uint32_t gl_png_crc32(uint32_t crc, const uint8_t* p, size_t n);  // crc 0 to start
uint32_t gl_png_adler32(const uint8_t* p, size_t n);
// RGB bytes, rows top first -> the whole PNG file; false for an empty picture.
bool gl_png_encode(const uint8_t* rgb, int32_t w, int32_t h, std::vector<uint8_t>* out);
// A relative name without ".." or empty components, so it stays inside its folder.
bool gl_png_name_is_confined(const char* name);
// Writes dir/name through a temporary file and a rename; false (with a log line) when the
// name leaves the folder (a link on the way leading out of it, or a link at the name, too) or
// the file cannot be written, and then no file is left behind.
bool gl_png_write_file(const char* dir, const char* name, const uint8_t* rgb, int32_t w, int32_t h);
// Writes the file the player named (absolute, or relative to the working directory) whole
// through the safe replace; false with one line saying why when it cannot, and then the file
// that stood there is as it was.
bool gl_png_write_path(const char* path, const uint8_t* rgb, int32_t w, int32_t h);
