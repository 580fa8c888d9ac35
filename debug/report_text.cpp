/*
 * Appends pieces of text to a fixed buffer, saves such a text to a file, and finds the host bytes
 * behind a guest address. Every append ends in report_text_put, which asks fits for room, so a
 * number or hex value lands whole or not at all. Once full is set it stays set until the next
 * report_text_init, and later pieces are refused even if they are short enough.
 */
#include "debug/report_text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "runtime/memory.h"

void report_text_init(ReportText* t, char* buf, size_t cap) {
  t->buf = buf;
  t->cap = cap;
  t->len = 0;
  t->full = cap == 0;
  if (cap) buf[0] = 0;
}

static bool fits(ReportText* t, size_t n) {
  // The extra 1 keeps room for the NUL: with cap 10 and len 4, five characters fit and six do not.
  if (t->full || t->len + n + 1 > t->cap) {
    t->full = true;
    return false;
  }
  return true;
}

void report_text_put(ReportText* t, const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  if (!fits(t, n)) return;
  for (size_t i = 0; i < n; ++i) t->buf[t->len + i] = s[i];
  t->len += n;
  t->buf[t->len] = 0;
}

void report_text_escaped(ReportText* t, const char* s, size_t max_bytes) {
  char tmp[2];
  size_t written = 0;
  for (const char* p = s; *p && !t->full; ++p) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and get dropped as control bytes.
    const unsigned char c = (unsigned char)*p;
    if (c < 0x20) continue;
    const size_t need = (c == '\\' || c == '"') ? 2 : 1;
    // The limit counts output bytes, escapes included: with max_bytes 3, ab" stops after ab
    // because the quote needs two.
    if (written + need > max_bytes) break;
    if (need == 2) {
      tmp[0] = '\\';
      tmp[1] = 0;
      report_text_put(t, tmp);
    }
    tmp[0] = (char)c;
    tmp[1] = 0;
    report_text_put(t, tmp);
    written += need;
  }
}

void report_text_u64(ReportText* t, uint64_t v) {
  char d[24];
  int i = 23;
  d[i] = 0;
  // Digits are filled in from the end; the body runs at least once, so zero gives "0".
  do {
    d[--i] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  report_text_put(t, d + i);
}

void report_text_i64(ReportText* t, int64_t v) {
  if (v < 0) {
    char d[24];
    ReportText inner;
    report_text_init(&inner, d + 1, sizeof(d) - 1);
    // Negating as unsigned also covers INT64_MIN, whose magnitude does not fit in int64_t. The
    // digits start at d + 1, leaving d[0] for the sign.
    report_text_u64(&inner, (uint64_t)0 - (uint64_t)v);
    d[0] = '-';
    report_text_put(t, d);
    return;
  }
  report_text_u64(t, (uint64_t)v);
}

static void hex_quoted(ReportText* t, uint32_t v, int digits) {
  static const char k_hex[] = "0123456789ABCDEF";
  char d[16];
  int n = 0;
  d[n++] = '"';
  d[n++] = '0';
  d[n++] = 'x';
  for (int i = digits - 1; i >= 0; --i) d[n++] = k_hex[(v >> (i * 4)) & 0xF];
  d[n++] = '"';
  d[n] = 0;
  report_text_put(t, d);
}

void report_text_hex32_quoted(ReportText* t, uint32_t v) { hex_quoted(t, v, 8); }
void report_text_hex16_quoted(ReportText* t, uint32_t v) { hex_quoted(t, v & 0xFFFFu, 4); }

void report_text_hex_bytes(ReportText* t, const uint8_t* p, size_t n) {
  static const char k_hex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    const char d[3] = {k_hex[p[i] >> 4], k_hex[p[i] & 0xF], 0};
    report_text_put(t, d);
    if (t->full) return;
  }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
static void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Counts from 1 March of year 0, so a leap day ends its year. Day 0 gives era 4, doe 135080, yoe
  // 369, doy 306, mp 10: 1 January 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = (unsigned)(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = (int64_t)yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

static void two_digits(ReportText* t, unsigned v, const char* after) {
  const char d[3] = {(char)('0' + v / 10 % 10), (char)('0' + v % 10), 0};
  report_text_put(t, d);
  report_text_put(t, after);
}

void report_text_utc(ReportText* t, int64_t epoch) {
  int64_t days = epoch / 86400;
  int64_t secs = epoch % 86400;
  // Division truncates towards zero, so times before 1970 borrow a day: -1 becomes day -1, second
  // 86399.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, &y, &m, &d);
  report_text_i64(t, y);
  report_text_put(t, "-");
  two_digits(t, m, "-");
  two_digits(t, d, "T");
  two_digits(t, (unsigned)(secs / 3600), ":");
  two_digits(t, (unsigned)(secs / 60 % 60), ":");
  two_digits(t, (unsigned)(secs % 60), "Z");
}

int64_t report_text_now(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return (int64_t)ts.tv_sec;
}

int report_text_write_file(const char* path, const char* text, size_t len, int* opened) {
  if (opened) *opened = 0;
  char tmp[512];
  ReportText name;
  report_text_init(&name, tmp, sizeof(tmp));
  report_text_put(&name, path);
  report_text_put(&name, ".tmp");
  // A cut-off name must not be opened, as it would be another file.
  if (name.full) return 0;
  const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  if (opened) *opened = 1;
  size_t done = 0;
  bool ok = true;
  while (done < len) {
    const ssize_t n = write(fd, text + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += (size_t)n;
  }
  // close can report a write error that write did not.
  if (close(fd) != 0) ok = false;
  if (!ok || rename(tmp, path) != 0) {
    unlink(tmp);
    return 0;
  }
  return 1;
}

static constexpr uint32_t k_guest_scratch_base = 0x1F800000u;
static constexpr uint32_t k_guest_scratch_bytes = 1024;
static constexpr uint32_t k_guest_ram_bytes = 0x200000u;

size_t report_guest_bytes(uint32_t addr, size_t want, const uint8_t** out) {
  *out = nullptr;
  // The mask drops the segment bits and the offset within the 1 KB, so one test matches every
  // scratchpad address.
  if ((addr & 0x1FFFFC00u) == k_guest_scratch_base) {
    const uint8_t* sp = memory_get_scratchpad_ptr();
    if (!sp) return 0;
    const uint32_t off = (addr & 0x1FFFFFFFu) - k_guest_scratch_base;
    *out = sp + off;
    return want < k_guest_scratch_bytes - off ? want : k_guest_scratch_bytes - off;
  }
  if ((addr & 0x1FFFFFFFu) < 0x800000u && g_psx_ram) {
    const uint32_t off = addr & 0x1FFFFFu;
    *out = g_psx_ram + off;
    // Cut at the end of RAM instead of wrapping: 64 bytes wanted at 0x801FFFF0 give 16.
    return want < k_guest_ram_bytes - off ? want : k_guest_ram_bytes - off;
  }
  return 0;
}
