// Text building for the crash report and the freeze dump. Everything here may run inside a
// crash-signal handler: no allocation, no stdio, no locale, only write(2)-family calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A text under construction in a caller-owned buffer. `len` never passes `cap - 1` and the text
// always ends in a NUL; a piece that does not fit whole sets `full` and leaves the text as it was.
struct ReportText {
  char* buf;
  size_t cap;
  size_t len;
  bool full;
};

void report_text_init(ReportText* t, char* buf, size_t cap);
void report_text_put(ReportText* t, const char* s);
// A JSON string body: backslash and double quote escaped, control bytes dropped, other bytes kept.
void report_text_escaped(ReportText* t, const char* s, size_t max_bytes);
void report_text_u64(ReportText* t, uint64_t v);
void report_text_i64(ReportText* t, int64_t v);
// "0x%08X" / "0x%04X" in double quotes.
void report_text_hex32_quoted(ReportText* t, uint32_t v);
void report_text_hex16_quoted(ReportText* t, uint32_t v);
// Two lower-case hex digits per byte, while they fit.
void report_text_hex_bytes(ReportText* t, const uint8_t* p, size_t n);
// The UTC time of `epoch` as "YYYY-MM-DDThh:mm:ssZ".
void report_text_utc(ReportText* t, int64_t epoch);

// Where the bytes of a guest address are: the scratchpad or the 2 MB RAM (through its mirrors).
// -> how many of `want` bytes lie there from `addr` (0 elsewhere), with *out at the first.
size_t report_guest_bytes(uint32_t addr, size_t want, const uint8_t** out);

// Seconds since 1970 from the real-time clock; 0 when it cannot be read.
int64_t report_text_now(void);

// Writes the text to `path` through "<path>.tmp" and a rename, so an older file is replaced only
// by a complete one. -> 1 on success, 0 when nothing could be written. *opened (when given) says
// whether the temporary file could be created at all, which tells a folder or name that cannot
// hold a file from a write that failed part-way.
int report_text_write_file(const char* path, const char* text, size_t len, int* opened = nullptr);
