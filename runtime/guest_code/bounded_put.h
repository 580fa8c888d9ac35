// Appending formatted text to a fixed buffer for the loader's and verifier's JSON reports.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

namespace guest_text {

// Formats at `at` and returns the new end: never past size - 1, so the text stays terminated
// and a report that runs out of room is cut, never overrun; `at` at or past the end is kept.
inline size_t put(char* buf, size_t size, size_t at, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
inline size_t put(char* buf, size_t size, size_t at, const char* fmt, ...) {
  if (at >= size) return at;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf + at, size - at, fmt, ap);
  va_end(ap);
  if (n < 0) return at;
  return at + (size_t)n < size ? at + (size_t)n : size - 1;
}

}  // namespace guest_text
