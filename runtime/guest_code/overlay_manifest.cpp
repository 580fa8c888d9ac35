// The .ranges manifest of a compiled overlay library, library file names, the CRC of a
// function's RAM ranges and the code check that every branch keeps its delay slot inside them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/guest_code/overlay_loader.h"
#include "runtime/memory.h"

namespace {

// Reads a library's text manifest into an array of functions with their RAM ranges, and rejects
// the whole file at the first broken rule. parse_manifest loads the file, builds the list line by
// line, where an F line opens a function and R lines add ranges to the latest one, then checks the
// finished list. The array comes from malloc and belongs to the caller. The CRC and the delay-slot
// check work on live guest RAM instead, so their answers hold just for what RAM contains at that
// moment.
constexpr char kProvenancePrefix[] = "# psxtrelvik overlay provenance ";
// Without the terminating zero, so that memcmp tests the text alone.
constexpr size_t kProvenancePrefixLen = sizeof kProvenancePrefix - 1;
constexpr size_t kMaxLine = 159;      // longer lines reject the manifest
constexpr size_t kMaxContent = 128;   // characters before the first carriage return
constexpr long kMaxManifestBytes = 64L * 1024 * 1024;

uint32_t s_crc_table[256];
bool s_crc_ready = false;

// Table for the reflected CRC-32, one entry per byte value. Entry 0x80 shows the steps: seven
// shifts bring it down to 1, and the eighth step sees the low bit set and leaves 0xEDB88320.
void crc_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_crc_table[i] = c;
  }
  s_crc_ready = true;
}

// The line feed is absent because lines are already split when this is used. A carriage return
// inside a line counts as a separator.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads blanks then one hex number of 1..max_digits digits ending at a blank or the line end.
bool read_hex(const char*& p, const char* end, int max_digits, uint64_t* out) {
  const char* s = p;
  while (s < end && is_blank(*s)) ++s;
  if (s == p) return false;  // numbers are separated by blanks
  uint64_t v = 0;
  int n = 0;
  while (s < end && hex_value(*s) >= 0) {
    // Leading zeros count as digits too, so nine digits are refused where eight are allowed, and
    // the value cannot outgrow the field it is stored in.
    if (++n > max_digits) return false;
    v = (v << 4) | (uint64_t)hex_value(*s);
    ++s;
  }
  if (n == 0) return false;
  if (s < end && !is_blank(*s)) return false;
  *out = v;
  // The caller's position moves only on success.
  p = s;
  return true;
}

bool only_blanks(const char* p, const char* end) {
  for (; p < end; ++p)
    if (!is_blank(*p)) return false;
  return true;
}

// Drops the three segment bits, so 0x80012000 and 0xA0012000 both become 0x00012000 and can be
// compared.
uint32_t phys(uint32_t a) {
  return a & 0x1FFFFFFFu;
}

// Ends are exclusive and computed in 64 bits, so a large length cannot wrap. Ranges that merely
// touch, such as 0x1000 + 0x10 and 0x1010 + 0x10, do not overlap.
bool ranges_overlap(const ManifestFunction* f) {
  for (int i = 0; i < f->range_count; ++i)
    for (int j = i + 1; j < f->range_count; ++j) {
      const uint64_t a0 = phys(f->range_start[i]), a1 = a0 + f->range_len[i];
      const uint64_t b0 = phys(f->range_start[j]), b1 = b0 + f->range_len[j];
      if (a0 < b1 && b0 < a1) return true;
    }
  return false;
}

bool entry_in_ranges(const ManifestFunction* f) {
  const uint32_t e = phys(f->entry);
  for (int i = 0; i < f->range_count; ++i) {
    const uint32_t s = phys(f->range_start[i]);
    if (e >= s && (uint64_t)e < (uint64_t)s + f->range_len[i]) return true;
  }
  return false;
}

// Branch classes of the code check: 0 no branch, 1 branch, 2 a word the check refuses.
int branch_class(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0) {
    // Function codes 8 and 9 are jr and jalr, the register jumps.
    const uint32_t fn = w & 63;
    return (fn == 8 || fn == 9) ? 1 : 0;
  }
  if (op == 1) {
    // These four are bltz, bgez, bltzal and bgezal. Other values of the field are refused instead
    // of being taken for plain code.
    const uint32_t rt = (w >> 16) & 31;
    return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : 2;
  }
  // j, jal, beq, bne, blez and bgtz.
  if (op >= 2 && op <= 7) return 1;
  // The branch-likely forms, which skip their delay slot when not taken and so do not fit the rule
  // checked here.
  if (op >= 20 && op <= 23) return 2;
  // Branches on a coprocessor condition.
  if (op >= 16 && op <= 19 && ((w >> 21) & 31) == 8) return 2;
  return 0;
}

}  // namespace

// Inverting on entry and on exit lets a checksum be continued: passing the result for one block as
// crc for the next gives the CRC of both joined. The first block starts from 0.
uint32_t overlay_crc32(const uint8_t* data, size_t n, uint32_t crc) {
  if (!s_crc_ready) crc_init();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = s_crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Chains the ranges in the order given, so the same ranges in another order give another value. A
// range that does not fit in RAM adds nothing, and with no usable range the result is 0.
uint32_t overlay_ranges_crc(const uint32_t* start, const uint32_t* len, int count) {
  const uint8_t* ram = memory_get_ram_ptr();
  uint32_t crc = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t s = phys(start[i]);
    if (s >= PSX_RAM_SIZE || len[i] > PSX_RAM_SIZE - s) continue;
    crc = overlay_crc32(ram + s, len[i], crc);
  }
  return crc;
}

// The CRC covers nothing but the ranges, so a delay slot outside them could change unnoticed. With
// one range at 0x1000 of length 8, a jr at 0x1000 has its slot at 0x1004 and passes, while a jr at
// 0x1004 needs 0x1008 and fails unless another range holds it. The first loop proves that the
// ranges are aligned and inside RAM, which the reads in the second depend on.
int ranges_delay_slots_hashed(const uint32_t* start, const uint32_t* len, int count) {
  if (count < 1 || count > OVERLAY_MAX_RANGES) return 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t s = phys(start[i]);
    if ((s & 3) || len[i] < 4 || (len[i] & 3) || s >= PSX_RAM_SIZE || len[i] > PSX_RAM_SIZE - s)
      return 0;
  }
  const uint8_t* ram = memory_get_ram_ptr();
  auto word = [ram](uint32_t a) {
    uint32_t w;
    memcpy(&w, ram + a, 4);
    return w;
  };
  auto inside = [&](uint32_t a) {
    for (int i = 0; i < count; ++i) {
      const uint32_t s = phys(start[i]);
      if (a >= s && a < s + len[i]) return true;
    }
    return false;
  };
  for (int i = 0; i < count; ++i) {
    const uint32_t s = phys(start[i]);
    for (uint32_t a = s; a < s + len[i]; a += 4) {
      const int c = branch_class(word(a));
      if (c == 2) return 0;
      if (c == 0) continue;
      if (a + 4 >= PSX_RAM_SIZE || !inside(a + 4)) return 0;
      // A branch or refused word in a delay slot fails the whole function.
      if (branch_class(word(a + 4)) != 0) return 0;
    }
  }
  return 1;
}

// Stricter than the closing loop of parse_manifest: range starts must be written as 0x80000000 to
// 0x801FFFFF, starts and lengths must be word multiples, and ranges may not overlap.
int manifest_function_strict_ok(const ManifestFunction* f) {
  if (!f->valid || f->range_count < 1 || f->range_count > OVERLAY_MAX_RANGES) return 0;
  if (f->entry < 0x80000000u || f->entry > 0x801FFFFFu || (f->entry & 3)) return 0;
  for (int i = 0; i < f->range_count; ++i) {
    const uint32_t s = f->range_start[i], n = f->range_len[i];
    if (s < 0x80000000u || s > 0x801FFFFFu || (s & 3)) return 0;
    if (n < 4 || (n & 3)) return 0;
    if ((uint64_t)phys(s) + n > PSX_RAM_SIZE) return 0;
  }
  return !ranges_overlap(f) && entry_in_ranges(f);
}

int psx_overlay_cache_name_parse(const char* name, uint32_t* out_region, uint32_t* out_key) {
  if (!name) return 0;
  const size_t n = strlen(name);
  // Two groups of eight digits, one underscore and the ending make 20 characters, and a third
  // group with its underscore makes 29. The length test also keeps the suffix test below inside
  // the string.
  if (n != 20 && n != 29) return 0;
  if (strcmp(name + n - 3, ".so") != 0) return 0;
  uint32_t groups[3] = {0, 0, 0};
  const int count = n == 20 ? 2 : 3;
  for (int g = 0; g < count; ++g) {
    const char* p = name + g * 9;
    for (int i = 0; i < 8; ++i) {
      const int v = hex_value(p[i]);
      if (v < 0) return 0;
      groups[g] = (groups[g] << 4) | (uint32_t)v;
    }
    if (g + 1 < count && p[8] != '_') return 0;
  }
  // A third group must be valid hex but is not reported. The outputs are written only once the
  // whole name has passed.
  if (out_region) *out_region = groups[0];
  if (out_key) *out_key = groups[1];
  return 1;
}

// The outputs are cleared first and filled at the very end, so a null return leaves them at 0.
ManifestFunction* parse_manifest(const char* path, int* out_count, uint64_t* out_pair_id,
                                 int* out_has_pair, int* out_provenance) {
  if (out_count) *out_count = 0;
  if (out_pair_id) *out_pair_id = 0;
  if (out_has_pair) *out_has_pair = 0;
  if (out_provenance) *out_provenance = 0;
  if (!path) return nullptr;
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  char* text = nullptr;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size >= 0 && size <= kMaxManifestBytes && fseek(f, 0, SEEK_SET) == 0) {
    // The extra byte keeps the request above zero for an empty file, which is rejected later for
    // having no function.
    text = (char*)malloc((size_t)size + 1);
    if (text && fread(text, 1, (size_t)size, f) != (size_t)size) {
      free(text);
      text = nullptr;
    }
  }
  fclose(f);
  if (!text) return nullptr;

  int cap = 1024, count = 0, provenance = 0, provenance_lines = 0, has_pair = 0;
  uint64_t pair = 0;
  ManifestFunction* fn = (ManifestFunction*)malloc(sizeof(ManifestFunction) * (size_t)cap);
  bool ok = fn != nullptr;
  const char* p = text;
  const char* end = text + size;
  while (ok && p < end) {
    const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
    const char* line_end = nl ? nl : end;
    const size_t len = (size_t)(line_end - p);
    const char* cr = (const char*)memchr(p, '\r', len);
    const size_t content = cr ? (size_t)(cr - p) : len;
    if (len > kMaxLine || content > kMaxContent || memchr(p, '\0', len)) ok = false;
    for (size_t i = 0; ok && i < len; ++i)
      if ((unsigned char)p[i] >= 0x80) ok = false;
    if (!ok) break;
    const char* e = line_end;
    if (e > p && e[-1] == '\r') --e;  // one trailing carriage return
    const size_t n = (size_t)(e - p);
    if (n >= kProvenancePrefixLen && memcmp(p, kProvenancePrefix, kProvenancePrefixLen) == 0) {
      ++provenance_lines;
      int kind = -1;
      if (n == kProvenancePrefixLen + 9) {
        if (memcmp(e - 9, "hosted-v1", 9) == 0) kind = 1;
        else if (memcmp(e - 9, "orphan-v1", 9) == 0) kind = 2;
      }
      // A second provenance line gives -1 even when it repeats the first, and so does an unknown
      // tag. Neither rejects the manifest.
      provenance = provenance_lines == 1 ? kind : -1;
    } else {
      const char* s = p;
      while (s < e && is_blank(*s)) ++s;
      const char c = s < e ? *s : 0;
      // The letter must stand alone. Lines with another start are skipped as comments, but a
      // recognised letter with malformed numbers rejects the file.
      if ((c == 'P' || c == 'F' || c == 'R') && (s + 1 == e || is_blank(s[1]))) {
        const char* q = s + 1;
        uint64_t a = 0, b = 0;
        if (c == 'P') {
          if (has_pair || !read_hex(q, e, 16, &a) || !only_blanks(q, e)) {
            ok = false;
          } else {
            has_pair = 1;
            pair = a;
          }
        } else if (!read_hex(q, e, 8, &a) || !read_hex(q, e, 8, &b) || !only_blanks(q, e)) {
          ok = false;
        } else if (c == 'F') {
          if (count == cap) {
            ManifestFunction* grown =
                (ManifestFunction*)realloc(fn, sizeof(ManifestFunction) * (size_t)cap * 2);
            // A failed realloc leaves the old block alive, and fn still points to it for the free
            // at the end.
            if (!grown) {
              ok = false;
              break;
            }
            fn = grown;
            cap *= 2;
          }
          ManifestFunction& m = fn[count++];
          memset(&m, 0, sizeof m);
          // The entry is stored in the 0x80000000 segment however it was written, so 0x00012340
          // becomes 0x80012340. Range starts keep their written form.
          m.entry = ((uint32_t)a & 0x1FFFFFFFu) | 0x80000000u;
          m.crc = (uint32_t)b;
          m.valid = 1;
        } else if (count > 0) {  // an R line before any F line is ignored
          ManifestFunction& m = fn[count - 1];
          if (m.range_count >= OVERLAY_MAX_RANGES || b == 0) {
            ok = false;
          } else {
            m.range_start[m.range_count] = (uint32_t)a;
            m.range_len[m.range_count] = (uint32_t)b;
            ++m.range_count;
          }
        }
      }
    }
    // A last line without a line feed is parsed like the others.
    p = nl ? nl + 1 : end;
  }
  free(text);
  if (ok && count == 0) ok = false;
  // The strict check applies to the last function alone. The loop below holds each function to the
  // looser rules: at least one range, ranges inside the 2 MB, the entry inside a range and no
  // entry listed twice.
  if (ok && !manifest_function_strict_ok(&fn[count - 1])) ok = false;
  for (int i = 0; ok && i < count; ++i) {
    const ManifestFunction& m = fn[i];
    if (!m.valid || m.range_count < 1) ok = false;
    for (int r = 0; ok && r < m.range_count; ++r) {
      const uint32_t s = phys(m.range_start[r]);
      if (s > 0x1FFFFFu || (uint64_t)s + m.range_len[r] > 0x200000u) ok = false;
    }
    if (ok && !entry_in_ranges(&m)) ok = false;
    for (int j = 0; ok && j < i; ++j)
      if (phys(fn[j].entry) == phys(m.entry)) ok = false;
  }
  if (!ok) {
    free(fn);
    return nullptr;
  }
  if (out_count) *out_count = count;
  if (out_pair_id) *out_pair_id = pair;
  if (out_has_pair) *out_has_pair = has_pair;
  if (out_provenance) *out_provenance = provenance;
  return fn;
}
