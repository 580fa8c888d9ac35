// Reading a debug request: a JSON object parsed for its top-level members, so a key is never
// found inside another key's value or inside a nested object. Values keep the readings the
// commands were written against: quoted text is unescaped, bare values (numbers with leading
// zeros or a 0x prefix, true, words) are taken as written, and a bare run of decimal digits
// reads as its value in hex, which is what makes "addr":4096 and "addr":"1000" the same address.
// Also the reply-side helpers every family shares: the string escaper, the file-name rule, the
// reader of guest memory and the address range lists.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/file_inside.h"
#include "debug/debug_cmd.h"
#include "debug/debug_server.h"
#include "runtime/memory.h"

const char k_debug_path_error[] = "path outside the output folder";
const char k_debug_io_range_error[] = "I/O range: use the device commands";

namespace {

constexpr int k_max_depth = 32;
constexpr size_t k_key_bytes = 128;

struct Span {
  const char* p;
  size_t n;
};

const char* skip_ws(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape -> its value, or -1.
int hex4(const char* s) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// From just after an opening quote -> the closing quote, or null for an unterminated string,
// a raw control byte, an unknown escape or an escaped NUL (which would cut a name short).
const char* scan_string(const char* s) {
  for (;;) {
    const unsigned char c = (unsigned char)*s;
    if (c < 0x20) return nullptr;
    if (c == '"') return s;
    if (c != '\\') {
      ++s;
      continue;
    }
    const char e = s[1];
    if (e == 'u') {
      if (hex4(s + 2) <= 0) return nullptr;
      s += 6;
    } else if (e && strchr("\"\\/bfnrt", e)) {
      s += 2;
    } else {
      return nullptr;
    }
  }
}

bool bare_char(char c) {
  return c && !strchr(" \t\r\n,:{}[]\"", c);
}

// One value starting at s -> just past it, or null when it does not parse.
const char* scan_value(const char* s, int depth) {
  if (*s == '"') {
    const char* e = scan_string(s + 1);
    return e ? e + 1 : nullptr;
  }
  if (*s == '{' || *s == '[') {
    if (depth >= k_max_depth) return nullptr;
    const char close = *s == '{' ? '}' : ']';
    s = skip_ws(s + 1);
    if (*s == close) return s + 1;
    for (;;) {
      if (close == '}') {
        if (*s != '"' || !(s = scan_string(s + 1))) return nullptr;
        s = skip_ws(s + 1);
        if (*s != ':') return nullptr;
        s = skip_ws(s + 1);
      }
      if (!(s = scan_value(s, depth + 1))) return nullptr;
      s = skip_ws(s);
      if (*s == close) return s + 1;
      if (*s != ',') return nullptr;
      s = skip_ws(s + 1);
    }
  }
  const char* b = s;
  while (bare_char(*s)) ++s;
  return s == b ? nullptr : s;
}

void put_utf8(char* out, size_t size, size_t* len, uint32_t cp) {
  char b[4];
  size_t n;
  if (cp < 0x80) {
    b[0] = (char)cp;
    n = 1;
  } else if (cp < 0x800) {
    b[0] = (char)(0xC0 | (cp >> 6));
    b[1] = (char)(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = (char)(0xE0 | (cp >> 12));
    b[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    b[2] = (char)(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = (char)(0xF0 | (cp >> 18));
    b[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    b[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    b[3] = (char)(0x80 | (cp & 0x3F));
    n = 4;
  }
  if (*len + n >= size) return;
  memcpy(out + *len, b, n);
  *len += n;
}

// The body of a string that scan_string accepted, unescaped into out (size >= 1), cut short of
// size - 1 bytes without splitting a character.
void unescape(Span v, char* out, size_t size) {
  size_t len = 0;
  const char* s = v.p;
  const char* end = v.p + v.n;
  while (s < end && len + 1 < size) {
    if (*s != '\\') {
      out[len++] = *s++;
      continue;
    }
    const char e = s[1];
    if (e != 'u') {
      static const char k_from[] = "bfnrt";
      static const char k_to[] = "\b\f\n\r\t";
      const char* k = strchr(k_from, e);
      out[len++] = k ? k_to[k - k_from] : e;
      s += 2;
      continue;
    }
    uint32_t cp = (uint32_t)hex4(s + 2);
    s += 6;
    if (cp >= 0xD800 && cp < 0xDC00 && s + 6 <= end && s[0] == '\\' && s[1] == 'u') {
      const int lo = hex4(s + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t)(lo - 0xDC00);
        s += 6;
      }
    }
    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate
    put_utf8(out, size, &len, cp);
  }
  out[len] = 0;
}

struct Found {
  Span value;
  bool quoted;
};

// Walks the top-level members of the object on the line; the first member named `key` (null:
// none wanted) goes to *found. -> false when the line is not an object that parses whole.
bool walk_object(const char* line, const char* key, Found* found, bool* have) {
  *have = false;
  if (!line) return false;
  const char* s = skip_ws(line);
  if (*s != '{') return false;
  s = skip_ws(s + 1);
  if (*s != '}') {
    for (;;) {
      if (*s != '"') return false;
      const char* ke = scan_string(s + 1);
      if (!ke) return false;
      const Span k = {s + 1, (size_t)(ke - s - 1)};
      s = skip_ws(ke + 1);
      if (*s != ':') return false;
      s = skip_ws(s + 1);
      const char* ve = scan_value(s, 1);
      if (!ve) return false;
      if (key && !*have) {
        char name[k_key_bytes];
        unescape(k, name, sizeof name);
        if (strcmp(name, key) == 0) {
          found->quoted = *s == '"';
          found->value =
              found->quoted ? Span{s + 1, (size_t)(ve - s - 2)} : Span{s, (size_t)(ve - s)};
          *have = true;
        }
      }
      s = skip_ws(ve);
      if (*s == '}') break;
      if (*s != ',') return false;
      s = skip_ws(s + 1);
    }
  }
  return *skip_ws(s + 1) == 0;
}

bool find_member(const char* line, const char* key, Found* f) {
  bool have = false;
  return key && walk_object(line, key, f, &have) && have;
}

}  // namespace

int json_request_parses(const char* line) {
  bool have;
  return walk_object(line, nullptr, nullptr, &have) ? 1 : 0;
}

char* json_get_str(const char* line, const char* key, char* out, size_t size) {
  Found f;
  if (!out || size == 0 || !find_member(line, key, &f)) return nullptr;
  if (f.quoted) {
    unescape(f.value, out, size);
    return out;
  }
  const size_t n = f.value.n < size - 1 ? f.value.n : size - 1;
  memcpy(out, f.value.p, n);
  out[n] = 0;
  bool digits = n > 0;
  for (size_t i = 0; i < n && digits; ++i) digits = out[i] >= '0' && out[i] <= '9';
  if (digits) snprintf(out, size, "0x%llX", strtoull(out, nullptr, 10));
  return out;
}

int json_get_int(const char* line, const char* key, int def) {
  Found f;
  if (!find_member(line, key, &f) || f.value.n == 0) return def;
  // The value ends at a quote, a separator or a blank, where strtoll stops anyway.
  const char* v = f.value.p;
  if (*v != '-' && !(*v >= '0' && *v <= '9')) return def;
  const long long n = strtoll(v, nullptr, 0);
  if (n < INT_MIN) return INT_MIN;
  if (n > INT_MAX) return INT_MAX;
  return (int)n;
}

int json_get_hex(const char* line, const char* key, uint32_t* out) {
  char text[32];
  if (!json_get_str(line, key, text, sizeof text)) return 0;
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  if (out) *out = (uint32_t)strtoul(p, nullptr, 16);
  return 1;
}

int debug_clamp(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

char* json_escape(const char* text, char* out, size_t size) {
  if (!out || size == 0) return out;
  size_t len = 0;
  for (const char* s = text ? text : ""; *s; ++s) {
    const unsigned char c = (unsigned char)*s;
    char esc[8];
    if (c == '"' || c == '\\') {
      snprintf(esc, sizeof esc, "\\%c", c);
    } else if (c < 0x20) {
      snprintf(esc, sizeof esc, "\\u%04x", c);
    } else {
      esc[0] = (char)c;
      esc[1] = 0;
    }
    const size_t n = strlen(esc);
    if (len + n >= size) break;
    memcpy(out + len, esc, n);
    len += n;
  }
  out[len] = 0;
  return out;
}

void debug_text_init(DebugText* t, char* buf, size_t cap) {
  t->buf = buf;
  t->cap = cap;
  t->len = 0;
  if (buf && cap) buf[0] = 0;
}

void debug_text_add(DebugText* t, const char* format, ...) {
  if (!t->buf || t->len + 1 >= t->cap) return;
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(t->buf + t->len, t->cap - t->len, format, ap);
  va_end(ap);
  if (n < 0) {
    t->buf[t->len] = 0;
    return;
  }
  t->len += (size_t)n < t->cap - t->len ? (size_t)n : t->cap - t->len - 1;
}

char* debug_text_alloc(int id, size_t cap, const char* error, DebugText* t) {
  char* buf = (char*)malloc(cap);
  if (!buf) {
    debug_send_error(id, error);
    return nullptr;
  }
  debug_text_init(t, buf, cap);
  return buf;
}

int debug_path_confined(const char* path) {
  char real[PATH_MAX];
  return file_path_inside(nullptr, path, real, sizeof real);  // one rule for every path key
}

int debug_write_file_parts(const char* path, const FileReplacePart* parts, size_t count) {
  char real[PATH_MAX];
  if (!file_path_inside(nullptr, path, real, sizeof real)) return DEBUG_WRITE_OUTSIDE;
  char why[PATH_MAX + 128];
  const int r = file_replace_parts_no_follow(real, parts, count, why, sizeof why);
  if (r == FILE_REPLACE_OK) return DEBUG_WRITE_OK;
  fprintf(stderr, "psxtrelvik: debug server: %s not written: %s\n", path, why);
  if (r != FILE_REPLACE_FAILED) return DEBUG_WRITE_OPEN_FAILED;  // no regular file to replace
  // Without a folder to hold it the file could not even be created.
  char* slash = strrchr(real, '/');
  if (slash && slash != real) *slash = '\0';
  struct stat st;
  return stat(real, &st) == 0 && S_ISDIR(st.st_mode) ? DEBUG_WRITE_FAILED : DEBUG_WRITE_OPEN_FAILED;
}

int debug_write_file(const char* path, const void* data, size_t size) {
  const FileReplacePart part = {data, size};
  return debug_write_file_parts(path, &part, 1);
}

// ---- Guest memory ----

int debug_guest_read(int id, uint32_t addr, uint8_t* out, uint32_t len) {
  if (memory_debug_read(addr, out, len)) return 1;
  debug_send_error(id, k_debug_io_range_error);
  return 0;
}

// ---- Address range lists ----

namespace {

const char* skip_space(const char* s) {
  while (*s && isspace((unsigned char)*s)) ++s;
  return s;
}

// One bound with base 0; a sign, no digits or a value past 32 bits is an error.
bool read_bound(const char** s, uint32_t* out) {
  if (**s == '-') return false;
  char* e = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(*s, &e, 0);
  if (e == *s || errno == ERANGE || v > 0xFFFFFFFFull) return false;
  *out = (uint32_t)v;
  *s = e;
  return true;
}

}  // namespace

int32_t psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int32_t capacity) {
  if (!text || !out || capacity < 0) return -1;
  const char* s = skip_space(text);
  if (!*s) return 0;
  int32_t n = 0;
  for (;;) {
    uint32_t lo, hi;
    s = skip_space(s);
    if (!read_bound(&s, &lo)) return -1;
    s = skip_space(s);
    if (*s != ',') return -1;
    s = skip_space(s + 1);
    if (!*s || !read_bound(&s, &hi)) return -1;
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    if (lo >= hi) return -1;
    if (n == capacity) return -2;
    out[n++] = DebugTraceRange{lo, hi};
    s = skip_space(s);
    if (!*s) return n;
    if (*s != ';' || !*++s) return -1;
  }
}
