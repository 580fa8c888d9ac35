// Translation of the game's text while it runs, without touching the disc or the executable.
//
// Tables: the *.toml files directly in <project root>/translations, read in file-name order
// (byte order, so a later file overrides an earlier one the same way on every machine). Four
// arrays of tables: "entry" (whole strings, keyed by the hash of their source bytes),
// "glyph_label" (a label at a fixed address), "vram_patch" (pixels of an uploaded texture)
// and "msg_sep" (a full-width space at a fixed address that becomes a 0xFF 0xFF end).
//
// Guest memory: on every dispatch each of a0..a3 that points at a string with a table entry is
// pointed at the encoded translation instead, written into unused stack below sp; every 512th
// dispatch the fixed-address patches whose source bytes have appeared in RAM are written once.
// Strings that look Japanese and have no entry can be captured for translators.
//
// VRAM: after each CPU-to-VRAM copy, the patches it covers are written where VRAM holds their
// source pixels.
//
// Locking: g_mtx guards the tables, the captured strings and the language and directory. The
// two flags and the counters are atomics, read without the lock as the hook's fast test; the
// lock is never held while a replacement is written into guest RAM.
#include "mods/text_xlate.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <toml.hpp>

#include "common/language_name.h"
#include "debug/frame_count.h"
#include "gpu/gpu_render.h"
#include "mods/text_xlate_state.h"
#include "mods/mod_package_rules.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"

namespace fs = std::filesystem;

// ---- State ----------------------------------------------------------------------------------

namespace {

struct TableEntry {
  std::string text;  // never empty
  int32_t term = XLATE_TERM_NUL;
};

struct GlyphLabel {
  uint32_t address = 0;  // never 0
  uint32_t width = 0;    // bytes available, at least the source's length
  std::vector<uint8_t> source;
  std::string text;
  bool patched = false;
};

struct MsgInplace {
  uint32_t address = 0;
  std::vector<uint8_t> source;
  std::string text;
  int32_t term = XLATE_TERM_NUL;
  bool done = false;
};

struct VramPatch {
  int32_t x = 0, y = 0, w = 0, h = 0;   // inside VRAM
  std::vector<uint16_t> source;         // w * h pixels, row by row
  std::vector<uint16_t> replacement;    // the same
  uint64_t applied = 0;
};

struct NulSep {
  uint32_t address = 0;
  bool done = false;
};

struct CapRec {
  uint8_t bytes[XLATE_CAPTURE_BYTES] = {};
  uint8_t stored = 0;
  uint16_t length = 0;
  uint32_t address = 0, caller = 0, ra = 0;
  uint32_t first_frame = 0;
  uint64_t count = 0;
  uint32_t term = XLATE_TERM_NUL;
  bool translated = false;
};

std::string g_lang = "en";
std::string g_dir;
std::unordered_map<uint64_t, TableEntry> g_table;
std::unordered_map<uint64_t, CapRec> g_inv;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
std::atomic<int32_t> g_glyph_pending{0};
std::atomic<int32_t> g_vram_patch_n{0};
std::atomic<int32_t> g_msg_inplace_pending{0};
std::atomic<int32_t> g_msg_sep_pending{0};
std::atomic<bool> g_apply_armed{false};
std::atomic<bool> g_capture_on{false};
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_hits{0};
uint32_t g_scratch_ring[XLATE_SCRATCH_RING] = {};
std::atomic<uint32_t> g_scratch_pos{0};
std::mutex g_mtx;

// PSX_XLATE_LE and PSX_XLATE_ALLOW_NUL, read once on first need (-1: not yet).
int s_low_byte_first = -1;
int s_allow_nul = -1;

bool env_starts_with_1(const char* name) {
  const char* v = getenv(name);
  return v && v[0] == '1';
}

bool low_byte_first(void) {
  if (s_low_byte_first < 0) s_low_byte_first = env_starts_with_1("PSX_XLATE_LE") ? 1 : 0;
  return s_low_byte_first == 1;
}

bool allow_nul(void) {
  if (s_allow_nul < 0) s_allow_nul = env_starts_with_1("PSX_XLATE_ALLOW_NUL") ? 1 : 0;
  return s_allow_nul == 1;
}

// ---- Guest RAM ------------------------------------------------------------------------------
// An address is in RAM when it lies in the first 8 MB of KUSEG, KSEG0 or KSEG1 (the 2 MB
// mirrored); its byte is the RAM byte at address & 0x1FFFFF.

constexpr uint32_t RAM_SPAN_MASK = 0x1F800000u;
constexpr uint32_t MIRROR_END_BIT = 0x800000u;
constexpr uint32_t RAM_INDEX_MASK = PSX_RAM_SIZE - 1;

bool in_ram(uint32_t a) { return (a & RAM_SPAN_MASK) == 0; }

// Every byte of [a, a + n) in RAM (n > 0): both ends in one 8 MB window, with no wrap.
bool range_in_ram(uint32_t a, uint64_t n) {
  const uint64_t last = (uint64_t)a + n - 1;
  return n > 0 && in_ram(a) && last <= 0xFFFFFFFFull && ((a ^ (uint32_t)last) & ~(MIRROR_END_BIT - 1)) == 0;
}

uint8_t ram_byte(const uint8_t* ram, uint32_t a) { return in_ram(a) ? ram[a & RAM_INDEX_MASK] : 0; }

void ram_put(uint8_t* ram, uint32_t a, uint8_t v) {
  if (in_ram(a)) ram[a & RAM_INDEX_MASK] = v;
}

void ram_put_bytes(uint8_t* ram, uint32_t a, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) ram_put(ram, a + (uint32_t)i, bytes[i]);
}

// Adopts bytes just written at a fixed address as the game's own text, so that its compiled
// code keeps running; the pointer handed over reaches no further than the end of RAM.
void bless(const uint8_t* ram, uint32_t a, uint64_t n) {
  const uint32_t at = a & RAM_INDEX_MASK;
  const uint64_t room = PSX_RAM_SIZE - at;
  dirty_ram_text_bless(a & 0x7FFFFFu, ram + at, (uint32_t)std::min(n, room));
}

// The source bytes are at the address now (a byte outside RAM compares as 0).
bool source_at(const uint8_t* ram, uint32_t a, const std::vector<uint8_t>& source) {
  for (size_t i = 0; i < source.size(); ++i)
    if (ram_byte(ram, a + (uint32_t)i) != source[i]) return false;
  return true;
}

// ---- Shift-JIS and the full-width encoding --------------------------------------------------

bool sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool sjis_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool sjis_single(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }

// One character of a UTF-8 text from byte *i: up to three bytes, continuation bytes giving
// their low six bits whatever their high bits; anything else is a space.
uint32_t decode_char(const std::string& s, size_t* i) {
  const size_t n = s.size();
  const uint8_t b = (uint8_t)s[*i];
  if (b < 0x80) {
    *i += 1;
    return b;
  }
  if (b >= 0xC0 && b <= 0xDF && *i + 1 < n) {
    const uint32_t c = (uint32_t)(b & 0x1F) << 6 | ((uint8_t)s[*i + 1] & 0x3F);
    *i += 2;
    return c;
  }
  if (b >= 0xE0 && b <= 0xEF && *i + 2 < n) {
    const uint32_t c = (uint32_t)(b & 0x0F) << 12 | (uint32_t)((uint8_t)s[*i + 1] & 0x3F) << 6 |
                       ((uint8_t)s[*i + 2] & 0x3F);
    *i += 3;
    return c;
  }
  *i += 1;
  return 0x20;
}

// Full-width forms fold to ASCII, the ideographic space to a space, anything else outside
// ASCII to a space; then the full-width code.
uint16_t code_for_char(uint32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (c == 0x3000) c = 0x20;
  if (c >= 0x7F) c = 0x20;
  return fw_sjis_for_ascii(c);
}

void put_code_low_first(std::vector<uint8_t>& out, uint16_t code) {
  out.push_back((uint8_t)(code & 0xFF));
  out.push_back((uint8_t)(code >> 8));
}

}  // namespace

// ---- Inner pieces (text_xlate_state.h) ------------------------------------------------------

uint64_t text_xlate_hash(const uint8_t* bytes, size_t n) {
  uint64_t h = XLATE_HASH_START;
  for (size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= XLATE_HASH_PRIME;
  }
  return h;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<uint8_t> hex_to_bytes(const std::string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back((uint8_t)(hi << 4 | lo));
  }
  return out;
}

std::vector<uint16_t> hex_to_halfwords(const std::string& text) {
  const std::vector<uint8_t> bytes = hex_to_bytes(text);
  if (bytes.size() % 2) return {};
  std::vector<uint16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = (uint16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return out;
}

// The marks that have a full-width form of their own; letters and digits are runs.
static const struct {
  char ascii;
  uint16_t code;
} k_fw_marks[] = {
    {'!', 0x8149}, {'"', 0x8168}, {'$', 0x8190}, {'%', 0x8193}, {'&', 0x8195}, {'\'', 0x8166},
    {'(', 0x8169}, {')', 0x816A}, {'*', 0x8196}, {'+', 0x817B}, {',', 0x8143}, {'-', 0x817C},
    {'.', 0x8144}, {'/', 0x815E}, {':', 0x8146}, {';', 0x8147}, {'<', 0x8183}, {'=', 0x8181},
    {'>', 0x8184}, {'?', 0x8148}, {'@', 0x8197}, {'[', 0x816D}, {']', 0x816E}, {'_', 0x8151},
};

uint16_t fw_sjis_for_ascii(uint32_t c) {
  if (c >= '0' && c <= '9') return (uint16_t)(0x824F + (c - '0'));
  if (c >= 'A' && c <= 'Z') return (uint16_t)(0x8260 + (c - 'A'));
  if (c >= 'a' && c <= 'z') return (uint16_t)(0x8281 + (c - 'a'));
  for (const auto& m : k_fw_marks)
    if ((uint32_t)(uint8_t)m.ascii == c) return m.code;
  return 0x8140;
}

void sj_transcode(const std::string& text, std::vector<uint8_t>& out) {
  const bool le = low_byte_first();
  for (size_t i = 0; i < text.size();) {
    const uint32_t c = decode_char(text, &i);
    if (c == 0x0D || c == 0x0C || c == 0x0A) {
      out.push_back((uint8_t)c);
      continue;
    }
    const uint16_t code = code_for_char(c);
    if (le) {
      put_code_low_first(out, code);
    } else {
      out.push_back((uint8_t)(code >> 8));
      out.push_back((uint8_t)(code & 0xFF));
    }
  }
}

// ---- Table files ----------------------------------------------------------------------------

namespace {

const toml::value* key_of(const toml::value& table, const std::string& key) {
  const toml::table& t = table.as_table();
  const auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

// A key of the wrong type counts as holding the default; integers keep their low 32 bits.
std::string string_or(const toml::value* v, const char* fallback) {
  return v && v->is_string() ? v->as_string() : std::string(fallback);
}
uint32_t u32_or(const toml::value* v, uint32_t fallback) {
  return v && v->is_integer() ? (uint32_t)v->as_integer() : fallback;
}
int32_t i32_or(const toml::value* v, int32_t fallback) { return (int32_t)u32_or(v, (uint32_t)fallback); }

// The element's text for the language (suffix "" for text, "_hex" for pixels): the language's
// own key when present, even empty, else the "en" key; `present` says whether either was.
std::string language_text(const toml::value& e, const char* suffix, bool* present = nullptr) {
  const toml::value* v = key_of(e, g_lang + suffix);
  if (!v) v = key_of(e, std::string("en") + suffix);
  if (present) *present = v != nullptr;
  return string_or(v, "");
}

int32_t term_mode(const std::string& word) {
  if (word == "ffff" || word == "FFFF") return XLATE_TERM_FFFF;
  if (word == "none") return XLATE_TERM_NONE;
  return XLATE_TERM_NUL;
}

const toml::array* array_of(const toml::value& doc, const char* key) {
  const toml::value* v = key_of(doc, key);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

// Table files directly in the directory, in byte order of their names; a directory that cannot
// be listed holds none.
std::vector<fs::path> table_files(const std::string& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code type_ec;
    // Anything but a folder is listed, so that a table that cannot be read says so.
    if (p.extension() == ".toml" && !fs::is_directory(p, type_ec)) files.push_back(p);
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

// A table file that cannot be used says why in one line; the others are still read.
bool parse_table_file(const fs::path& path, toml::value* doc) {
  try {
    *doc = PSXTrelvikV4::parse_mod_toml_file(path);
  } catch (const std::exception& e) {
    std::string why = e.what();
    why = why.substr(0, why.find('\n'));  // the library's syntax errors go on with the text
    fprintf(stderr, "psxtrelvik: translation table %s is not used: %s\n", path.c_str(), why.c_str());
    return false;
  }
  if (doc->is_table()) return true;
  fprintf(stderr, "psxtrelvik: translation table %s is not used: it holds no tables\n", path.c_str());
  return false;
}

// The elements of one table file that are not used, each told in a line naming the file and
// the element; past the first few a file's further ones are counted in one more line, so a table
// written for another version cannot flood the terminal.
class SkipReport {
 public:
  explicit SkipReport(const fs::path& file) : file_(file.string()) {}
  ~SkipReport() {
    if (told_ < skipped_)
      fprintf(stderr, "psxtrelvik: translation table %s: %zu more element(s) are not used\n", file_.c_str(),
              skipped_ - told_);
  }
  SkipReport(const SkipReport&) = delete;
  SkipReport& operator=(const SkipReport&) = delete;

  // Element `index` (from 0) of the array `array` is left out for `why`.
  void skip(const char* array, size_t index, const std::string& why) {
    ++skipped_;
    if (told_ >= kTold) return;
    ++told_;
    fprintf(stderr, "psxtrelvik: translation table %s: [[%s]] %zu is not used: %s\n", file_.c_str(), array,
            index + 1, why.c_str());
  }

 private:
  static constexpr size_t kTold = 10;
  std::string file_;
  size_t skipped_ = 0, told_ = 0;
};

// Why an element's text (or pixels, suffix "_hex") for the language is missing: the key it
// would come from, as language_text chooses it.
std::string why_no_text(const toml::value& e, const char* suffix) {
  const std::string own = g_lang + suffix, en = std::string("en") + suffix;
  const std::string used = key_of(e, own) ? own : key_of(e, en) ? en : "";
  if (used.empty())
    return own == en ? "it has no \"" + en + "\" key" : "it has neither a \"" + own + "\" nor an \"" + en + "\" key";
  return "its \"" + used + "\" value is empty or not a text in quotes";
}

// Why a "src_hex" yields no bytes.
std::string why_no_source(const toml::value* src) {
  if (!src) return "it has no src_hex";
  if (!src->is_string()) return "its src_hex is not a text in quotes";
  return "its src_hex is not pairs of hex digits";
}

size_t load_entries(const toml::value& doc, SkipReport& report, bool suppressed) {
  size_t counted = 0;
  const toml::array* arr = array_of(doc, "entry");
  if (!arr) return 0;
  for (size_t i = 0; i < arr->size(); ++i) {
    const toml::value& e = (*arr)[i];
    if (!e.is_table()) {
      report.skip("entry", i, "it is not a table");
      continue;
    }
    const toml::value* src = key_of(e, "src_hex");
    std::vector<uint8_t> source = src ? hex_to_bytes(string_or(src, "")) : std::vector<uint8_t>();
    if (source.empty()) {
      report.skip("entry", i, why_no_source(src));
      continue;
    }
    std::string text = language_text(e, "");
    if (text.empty()) {
      // With translation off the table only marks captured strings; a missing text is no fault.
      if (!suppressed) report.skip("entry", i, why_no_text(e, ""));
      continue;
    }
    const int32_t term = term_mode(string_or(key_of(e, "term"), "nul"));
    if (const uint32_t at = u32_or(key_of(e, "ram_addr"), 0)) g_msg_inplace.push_back({at, source, text, term, false});
    g_table[text_xlate_hash(source.data(), source.size())] = TableEntry{std::move(text), term};
    ++counted;
  }
  return counted;
}

void load_glyph_labels(const toml::value& doc, SkipReport& report) {
  const toml::array* arr = array_of(doc, "glyph_label");
  if (!arr) return;
  for (size_t i = 0; i < arr->size(); ++i) {
    const toml::value& e = (*arr)[i];
    if (!e.is_table()) {
      report.skip("glyph_label", i, "it is not a table");
      continue;
    }
    const toml::value* addr = key_of(e, "addr");
    const toml::value* src = key_of(e, "src_hex");
    if (!addr) {
      report.skip("glyph_label", i, "it has no addr");
      continue;
    }
    std::vector<uint8_t> source = src ? hex_to_bytes(string_or(src, "")) : std::vector<uint8_t>();
    if (source.empty()) {
      report.skip("glyph_label", i, why_no_source(src));
      continue;
    }
    std::string text = language_text(e, "");
    if (text.empty()) {
      report.skip("glyph_label", i, why_no_text(e, ""));
      continue;
    }
    const uint32_t at = u32_or(addr, 0);
    const uint32_t width = u32_or(key_of(e, "width"), (uint32_t)source.size());
    if (at == 0) {
      report.skip("glyph_label", i, "its addr is 0 or not a whole number");
      continue;
    }
    if (width < source.size()) {
      report.skip("glyph_label", i,
                  "its width " + std::to_string(width) + " is less than its " + std::to_string(source.size()) +
                      " source bytes");
      continue;
    }
    GlyphLabel g;
    g.address = at;
    g.width = width;
    g.source = std::move(source);
    g.text = std::move(text);
    g_glyph_labels.push_back(std::move(g));
  }
}

void load_vram_patches(const toml::value& doc, SkipReport& report) {
  const toml::array* arr = array_of(doc, "vram_patch");
  if (!arr) return;
  for (size_t i = 0; i < arr->size(); ++i) {
    const toml::value& e = (*arr)[i];
    if (!e.is_table()) {
      report.skip("vram_patch", i, "it is not a table");
      continue;
    }
    const toml::value* src = key_of(e, "src_hex");
    if (!src) {
      report.skip("vram_patch", i, "it has no src_hex");
      continue;
    }
    VramPatch p;
    p.x = i32_or(key_of(e, "x"), -1);
    p.y = i32_or(key_of(e, "y"), -1);
    p.w = i32_or(key_of(e, "w"), 0);
    p.h = i32_or(key_of(e, "h"), 0);
    if (p.x < 0 || p.y < 0 || p.w <= 0 || p.h <= 0 || (int64_t)p.x + p.w > 1024 || (int64_t)p.y + p.h > 512) {
      report.skip("vram_patch", i,
                  "its rectangle x " + std::to_string(p.x) + ", y " + std::to_string(p.y) + ", w " +
                      std::to_string(p.w) + ", h " + std::to_string(p.h) + " does not lie inside VRAM (1024x512)");
      continue;
    }
    p.source = hex_to_halfwords(string_or(src, ""));
    bool present = false;
    const std::string replacement = language_text(e, "_hex", &present);
    if (present) p.replacement = hex_to_halfwords(replacement);
    const size_t pixels = (size_t)p.w * (size_t)p.h;
    if (p.source.size() != pixels) {
      report.skip("vram_patch", i,
                  "its src_hex holds " + std::to_string(p.source.size()) + " pixel(s), not the " +
                      std::to_string(pixels) + " of its rectangle");
      continue;
    }
    if (p.replacement.size() != pixels) {
      report.skip("vram_patch", i,
                  present ? "its replacement pixels number " + std::to_string(p.replacement.size()) + ", not the " +
                                std::to_string(pixels) + " of its rectangle"
                          : why_no_text(e, "_hex"));
      continue;
    }
    g_vram_patches.push_back(std::move(p));
  }
}

void load_msg_seps(const toml::value& doc, SkipReport& report) {
  const toml::array* arr = array_of(doc, "msg_sep");
  if (!arr) return;
  for (size_t i = 0; i < arr->size(); ++i) {
    const toml::value& e = (*arr)[i];
    if (!e.is_table()) {
      report.skip("msg_sep", i, "it is not a table");
      continue;
    }
    if (const uint32_t at = u32_or(key_of(e, "addr"), 0))
      g_msg_seps.push_back({at, false});
    else
      report.skip("msg_sep", i, "its addr is missing, 0 or not a whole number");
  }
}

bool language_suppressed(void) { return g_lang.empty() || g_lang == "jp" || g_lang == "off"; }

// Rebuilds every table from the files of g_dir for g_lang; the caller holds g_mtx.
void load_tables_locked(void) {
  g_table.clear();
  g_glyph_labels.clear();
  g_glyph_pending = 0;
  g_vram_patches.clear();
  g_vram_patch_n = 0;
  g_msg_inplace.clear();
  g_msg_inplace_pending = 0;
  g_msg_seps.clear();
  g_msg_sep_pending = 0;
  for (auto& kv : g_inv) kv.second.translated = false;

  std::error_code ec;
  if (g_dir.empty() || !fs::exists(g_dir, ec)) {
    g_apply_armed.store(false);
    return;
  }
  const bool suppressed = language_suppressed();
  size_t entries = 0, files = 0;
  for (const fs::path& path : table_files(g_dir)) {
    toml::value doc;
    if (!parse_table_file(path, &doc)) continue;
    SkipReport report(path);
    entries += load_entries(doc, report, suppressed);
    if (!suppressed) {
      load_glyph_labels(doc, report);
      load_vram_patches(doc, report);
      load_msg_seps(doc, report);
    }
    ++files;
  }
  g_glyph_pending = (int32_t)g_glyph_labels.size();
  g_vram_patch_n = (int32_t)g_vram_patches.size();
  g_msg_inplace_pending = (int32_t)g_msg_inplace.size();
  g_msg_sep_pending = (int32_t)g_msg_seps.size();
  const bool any = !g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                   !g_msg_inplace.empty() || !g_msg_seps.empty();
  g_apply_armed.store(!suppressed && any);
  for (auto& kv : g_inv) kv.second.translated = g_table.count(kv.first) != 0;
  fprintf(stderr,
          "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
          "in %s (lang=%s apply=%s)\n",
          entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), files, g_dir.c_str(),
          g_lang.c_str(), g_apply_armed.load() ? "on" : "off");
}

// ---- Fixed-address passes -------------------------------------------------------------------

// The label's text as full-width codes, low byte first, in the even part of its width, the
// rest filled with full-width spaces.
std::vector<uint8_t> encode_label(const std::string& text, uint32_t width) {
  const size_t room = width & ~1u;
  std::vector<uint8_t> out;
  for (size_t i = 0; out.size() + 2 <= room && i < text.size();)
    put_code_low_first(out, code_for_char(decode_char(text, &i)));
  while (out.size() + 2 <= room) put_code_low_first(out, 0x8140);
  return out;
}

void glyph_labels_patch_locked(uint8_t* ram) {
  int32_t pending = 0;
  for (GlyphLabel& g : g_glyph_labels) {
    if (g.patched || g.text.empty() || g.width == 0) continue;
    if (!range_in_ram(g.address, g.width) || g.source.size() > g.width || !source_at(ram, g.address, g.source)) {
      ++pending;
      continue;
    }
    const std::vector<uint8_t> bytes = encode_label(g.text, g.width);
    if (bytes.empty()) {
      ++pending;
      continue;
    }
    ram_put_bytes(ram, g.address, bytes);
    bless(ram, g.address, bytes.size());
    g.patched = true;
  }
  g_glyph_pending = pending;
}

// A message in the game's own form: control characters as the game's codes, the rest as
// full-width codes, low byte first.
std::vector<uint8_t> encode_message(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size();) {
    const uint32_t c = decode_char(text, &i);
    if (c == 0x0D) {
      put_code_low_first(out, 0xFC10);
    } else if (c == 0x0C) {
      put_code_low_first(out, 0xFC30);
    } else if (c == 0x0A) {
      put_code_low_first(out, 0xFFFE);
    } else {
      put_code_low_first(out, code_for_char(c));
    }
  }
  return out;
}

void msg_inplace_patch_locked(uint8_t* ram) {
  int32_t pending = 0;
  for (MsgInplace& m : g_msg_inplace) {
    if (m.done || m.text.empty() || m.source.empty()) continue;
    if (!range_in_ram(m.address, m.source.size()) || !source_at(ram, m.address, m.source)) {
      ++pending;
      continue;
    }
    std::vector<uint8_t> out = encode_message(m.text);
    while (out.size() > m.source.size()) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
    if (out.empty()) {
      m.done = true;
      continue;
    }
    if (m.term != XLATE_TERM_NONE)
      while (out.size() + 2 <= m.source.size()) put_code_low_first(out, 0x8140);
    ram_put_bytes(ram, m.address, out);
    const uint32_t end = m.address + (uint32_t)out.size();
    if (m.term == XLATE_TERM_NUL) {
      ram_put(ram, end, 0x00);
    } else if (m.term == XLATE_TERM_FFFF && in_ram(end + 1)) {
      ram_put(ram, end, 0xFF);
      ram_put(ram, end + 1, 0xFF);
    }
    bless(ram, m.address, out.size() + 2);
    m.done = true;
  }
  g_msg_inplace_pending = pending;
}

void msg_seps_patch_locked(uint8_t* ram) {
  int32_t pending = 0;
  for (NulSep& s : g_msg_seps) {
    if (s.done) continue;
    const uint32_t a = s.address;
    if (!in_ram(a) || ((a + 1) & MIRROR_END_BIT) || ram_byte(ram, a) != 0x40 || ram_byte(ram, a + 1) != 0x81) {
      ++pending;
      continue;
    }
    ram_put(ram, a, 0xFF);
    ram_put(ram, a + 1, 0xFF);
    bless(ram, a, 2);
    s.done = true;
  }
  g_msg_sep_pending = pending;
}

// ---- Argument strings -----------------------------------------------------------------------

// A string walked from a register's address, at most XLATE_STRING_MAX bytes.
struct Walk {
  uint8_t bytes[XLATE_STRING_MAX + 1];
  uint32_t len = 0;
  uint32_t pairs = 0;
  uint32_t chars = 0;
  uint32_t term = XLATE_TERM_NUL;
  bool control = false;  // a byte outside a pair below 0x20, other than LF and 0x10
};

// -> false when the string does not end within XLATE_STRING_MAX bytes.
bool walk_string(const uint8_t* ram, uint32_t a, Walk* w) {
  for (;;) {
    const uint32_t at = a + w->len;
    if (at & MIRROR_END_BIT) return true;  // end of the mirror: as a NUL
    const uint8_t b = ram[at & RAM_INDEX_MASK];
    const uint32_t next_at = at + 1;
    const uint8_t next = (next_at & MIRROR_END_BIT) ? 0 : ram[next_at & RAM_INDEX_MASK];
    if (b == 0x00) return true;
    if (b == 0xFF && !(next_at & MIRROR_END_BIT) && next == 0xFF) {
      w->term = XLATE_TERM_FFFF;
      return true;
    }
    if (sjis_lead(b) && sjis_trail(next)) {
      if (w->len + 2 > XLATE_STRING_MAX) return false;
      w->bytes[w->len++] = b;
      w->bytes[w->len++] = next;
      ++w->pairs;
      ++w->chars;
      continue;
    }
    if (w->len + 1 > XLATE_STRING_MAX) return false;
    w->bytes[w->len++] = b;
    if (sjis_single(b)) ++w->chars;
    if (b < 0x20 && b != 0x0A && b != 0x10) w->control = true;
  }
}

bool recently_written(uint32_t a) {
  for (uint32_t r : g_scratch_ring)
    if (r != 0 && r <= a && a - r < XLATE_SCRATCH_SPAN) return true;
  return false;
}

// Japanese-looking and not inside a longer string: worth keeping for a translator.
bool worth_capturing(const uint8_t* ram, uint32_t a, const Walk& w) {
  if (in_ram(a - 1)) {
    const uint8_t before = ram_byte(ram, a - 1);
    const bool ffff = before == 0xFF && in_ram(a - 2) && ram_byte(ram, a - 2) == 0xFF;
    if (before != 0x00 && !ffff) return false;
  }
  if (w.len < 4) return false;
  uint32_t pairs = 0, japanese = 0, kana = 0;
  for (uint32_t i = 0; i + 1 < w.len;) {
    const uint8_t lead = w.bytes[i], trail = w.bytes[i + 1];
    if (!(sjis_lead(lead) && sjis_trail(trail))) {
      ++i;
      continue;
    }
    ++pairs;
    if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) ++japanese;
    if (lead == 0x83 || (lead == 0x82 && trail >= 0x4F)) ++kana;
    i += 2;
  }
  return kana >= 2 && pairs >= 1 && 5 * japanese >= 4 * pairs && 4 * japanese >= w.len;
}

void capture_string(const CPUState* ctx, uint32_t caller, uint32_t a, const Walk& w, uint64_t h) {
  std::lock_guard<std::mutex> lock(g_mtx);
  const auto it = g_inv.find(h);
  if (it != g_inv.end()) {
    CapRec& r = it->second;
    ++r.count;
    r.address = a;
    r.caller = caller;
    r.ra = ctx->gpr[31];
    return;
  }
  if (g_inv.size() >= XLATE_CAPTURE_MAX) return;
  CapRec r;
  r.stored = (uint8_t)std::min<uint32_t>(w.len, XLATE_CAPTURE_BYTES);
  memcpy(r.bytes, w.bytes, r.stored);
  r.length = (uint16_t)w.len;
  r.term = w.term;
  r.address = a;
  r.caller = caller;
  r.ra = ctx->gpr[31];
  r.first_frame = (uint32_t)s_frame_count;
  r.count = 1;
  r.translated = g_table.count(h) != 0;
  g_inv.emplace(h, r);
}

// Writes the translation of the string into scratch slot `slot` below sp and points the
// register at it; -> true when it did.
bool replace_string(CPUState* ctx, int reg, const Walk& w, uint64_t h, uint8_t* ram, uint32_t slot) {
  std::string text;
  int32_t mode;
  {
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = g_table.find(h);
    if (it == g_table.end()) return false;
    text = it->second.text;
    mode = it->second.term;
  }
  // Control bytes in a NUL-ended string are more likely data than text.
  if (w.term == XLATE_TERM_NUL && w.control && !allow_nul()) return false;
  std::vector<uint8_t> codes;
  sj_transcode(text, codes);
  const int32_t term = (mode == XLATE_TERM_NONE || mode == XLATE_TERM_FFFF) ? mode : (int32_t)w.term;
  std::vector<uint8_t> out;
  out.reserve(codes.size() + 8);
  for (uint8_t b : codes) {
    if (b == 0x0A) {
      if (term == XLATE_TERM_FFFF) put_code_low_first(out, 0xFFFE);
    } else if (b == 0x0D) {
      put_code_low_first(out, 0xFC10);
    } else if (b == 0x0C) {
      put_code_low_first(out, 0xFC30);
    } else {
      out.push_back(b);
    }
  }
  if (out.empty()) return false;

  const uint32_t sp = ctx->gpr[29];
  const uint32_t d = (sp & ~7u) - XLATE_SCRATCH_BELOW_SP - slot * XLATE_SCRATCH_SLOT;
  const uint32_t len = (uint32_t)std::min<size_t>(out.size(), 0xFFFFFFFFu);
  if (!in_ram(d) || sp < XLATE_STACK_FLOOR || len > XLATE_SCRATCH_MAX || ((d + len + 2) & 0x1800000u)) return false;
  ram_put_bytes(ram, d, out);
  if (term == XLATE_TERM_FFFF) {
    if (!((d + len) & MIRROR_END_BIT)) ram_put(ram, d + len, 0xFF);
    if (!((d + len + 1) & 0x1800000u)) ram_put(ram, d + len + 1, 0xFF);
  } else if (!((d + len) & MIRROR_END_BIT)) {
    ram_put(ram, d + len, 0x00);
  }
  g_scratch_ring[g_scratch_pos.fetch_add(1) % XLATE_SCRATCH_RING] = d;
  ctx->gpr[reg] = d;
  g_hits.fetch_add(1);
  return true;
}

}  // namespace

// Out of line, so that a dispatch with both switches off costs two loads and no frame.
static __attribute__((noinline)) void xlate_dispatch_work(CPUState* ctx, uint32_t addr, bool capture, bool apply) {
  uint8_t* ram = memory_get_ram_ptr();
  if (!ram) return;
  const uint64_t n = g_calls.fetch_add(1);
  if (apply && n % XLATE_FIXED_PASS_PERIOD == 0) {
    if (g_glyph_pending.load(std::memory_order_relaxed) > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      glyph_labels_patch_locked(ram);
    }
    if (g_msg_inplace_pending.load(std::memory_order_relaxed) > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      msg_inplace_patch_locked(ram);
    }
    if (g_msg_sep_pending.load(std::memory_order_relaxed) > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      msg_seps_patch_locked(ram);
    }
  }
  uint32_t replaced = 0;
  for (int reg = 4; reg <= 7; ++reg) {
    const uint32_t a = ctx->gpr[reg];
    if (!in_ram(a)) continue;
    const uint8_t first = ram[a & RAM_INDEX_MASK];
    if (!sjis_single(first) && !sjis_lead(first)) continue;
    if (recently_written(a)) continue;
    Walk w;
    if (!walk_string(ram, a, &w)) continue;
    if (w.pairs < 2 && w.chars < 3) continue;
    const uint64_t h = text_xlate_hash(w.bytes, w.len);
    if (capture && worth_capturing(ram, a, w)) capture_string(ctx, addr, a, w, h);
    if (apply && replace_string(ctx, reg, w, h, ram, replaced)) ++replaced;
  }
}

void text_xlate_on_dispatch(CPUState* ctx, uint32_t addr) {
  const bool capture = g_capture_on.load(std::memory_order_relaxed);
  const bool apply = g_apply_armed.load(std::memory_order_relaxed);
  if (capture || apply) xlate_dispatch_work(ctx, addr, capture, apply);
}

// ---- Language, directory and switches -------------------------------------------------------

// PSX_LANG when it names a language; a value settings.toml would refuse ("../../etc/passwd") is
// refused the same way, told once for each value, and the caller's language stands.
static const char* env_language(void) {
  const char* v = getenv("PSX_LANG");
  if (!v || !v[0]) return nullptr;
  if (language_name_valid(v)) return v;
  static std::string told;
  if (told != v) {
    told = v;
    std::string shown;
    for (const char* c = v; *c && shown.size() < 80; ++c) {
      const unsigned char b = (unsigned char)*c;
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", b);
      shown += (b >= 0x20 && b < 0x7F && b != '\\') ? std::string(1, *c) : std::string(hex);
    }
    fprintf(stderr, "psxtrelvik: ignoring PSX_LANG='%s' (not " LANGUAGE_NAME_RULE ")\n", shown.c_str());
  }
  return nullptr;
}

void text_xlate_init(const char* project_root, const char* language) {
  if (const char* v = getenv("PSX_XLATE_CAPTURE")) {
    if (v[0] == '0') g_capture_on.store(false);
    if (v[0] == '1') g_capture_on.store(true);
  }
  std::lock_guard<std::mutex> lock(g_mtx);
  if (const char* env = env_language()) {
    g_lang = env;
  } else if (language && language[0]) {
    g_lang = language;
  }
  if (project_root && project_root[0]) g_dir = (fs::path(project_root) / "translations").string();
  load_tables_locked();
}

void text_xlate_set_language(const char* language) {
  const char* env = env_language();
  const std::string lang = env ? env : language ? language : "";
  std::lock_guard<std::mutex> lock(g_mtx);
  if (lang == g_lang) return;
  g_lang = lang;
  load_tables_locked();
}

// ---- VRAM patches ---------------------------------------------------------------------------

// Writes each patch lying inside the rectangle (any patch when forced) whose source pixels VRAM
// holds now; the caller holds g_mtx. -> the number written.
static int32_t vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool force) {
  int32_t written = 0;
  for (VramPatch& p : g_vram_patches) {
    const bool inside = x <= p.x && y <= p.y && (int64_t)p.x + p.w <= (int64_t)x + w &&
                        (int64_t)p.y + p.h <= (int64_t)y + h;
    if (!force && !inside) continue;
    bool same = true;
    for (int32_t r = 0; r < p.h && same; ++r)
      for (int32_t c = 0; c < p.w && same; ++c)
        same = gr_vram_read(p.x + c, p.y + r) == p.source[(size_t)r * p.w + c];
    if (!same) continue;
    for (int32_t r = 0; r < p.h; ++r)
      for (int32_t c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.replacement[(size_t)r * p.w + c]);
    ++p.applied;
    ++written;
  }
  return written;
}

void text_xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (g_vram_patch_n.load(std::memory_order_relaxed) <= 0 || !g_apply_armed.load(std::memory_order_relaxed))
    return;
  std::lock_guard<std::mutex> lock(g_mtx);
  vram_patches_apply_locked(x, y, w, h, false);
}

// ---- Report ---------------------------------------------------------------------------------

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (a byte of 0x80 or more); 0 when it is not
// one: overlong forms, surrogates and code points above U+10FFFF are not.
size_t utf8_length(const std::string& s, size_t i) {
  const uint8_t b = (uint8_t)s[i];
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the byte after the lead
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const uint8_t c = (uint8_t)s[i + k];
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
  }
  return n;
}

// A JSON string: quote, backslash and control bytes escaped, and a byte that starts no
// well-formed UTF-8 sequence written as U+FFFD, so any text gives valid JSON.
void put_string(std::string& out, const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = (uint8_t)s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c >= 0x80) {
      const size_t n = utf8_length(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(s, i, n);
        i += n;
      }
      continue;
    } else {
      out += (char)c;
    }
    ++i;
  }
  out += '"';
}

void put_hex_string(std::string& out, uint64_t v, int digits) {
  char text[20];
  snprintf(text, sizeof text, "\"%0*llx\"", digits, (unsigned long long)v);
  out += text;
}

void put_member(std::string& out, const char* name, uint64_t v, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
  out += std::to_string(v);
}

void put_flag(std::string& out, const char* name, bool v) {
  out += ",\"";
  out += name;
  out += "\":";
  out += v ? "true" : "false";
}

// Whether the report may take another element: at most `limit` characters so far.
bool room_for(const std::string& out, int64_t limit) { return (int64_t)out.size() <= limit; }

void report_stats(std::string& out) {
  size_t glyph_patched = 0, msg_patched = 0;
  uint64_t vram_applied = 0;
  for (const GlyphLabel& g : g_glyph_labels) glyph_patched += g.patched;
  for (const MsgInplace& m : g_msg_inplace) msg_patched += m.done;
  for (const VramPatch& p : g_vram_patches) vram_applied += p.applied;
  out += "{\"lang\":";
  put_string(out, g_lang);
  put_flag(out, "apply", g_apply_armed.load());
  put_flag(out, "capture", g_capture_on.load());
  put_member(out, "table_entries", g_table.size());
  put_member(out, "distinct_captured", g_inv.size());
  put_member(out, "calls", g_calls.load());
  put_member(out, "hits", g_hits.load());
  put_member(out, "glyph_labels", g_glyph_labels.size());
  put_member(out, "glyph_patched", glyph_patched);
  put_member(out, "glyph_pending", (uint64_t)std::max(0, g_glyph_pending.load()));
  put_member(out, "vram_patches", g_vram_patches.size());
  put_member(out, "vram_applied", vram_applied);
  put_member(out, "msg_inplace", g_msg_inplace.size());
  put_member(out, "msg_inplace_patched", msg_patched);
  put_member(out, "msg_inplace_pending", (uint64_t)std::max(0, g_msg_inplace_pending.load()));
  out += '}';
}

void report_vpatch(std::string& out, int32_t size) {
  const int32_t now = g_apply_armed.load() ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
  out += "{\"applied_now\":" + std::to_string(now) + ",\"patches\":[";
  bool first = true;
  for (const VramPatch& p : g_vram_patches) {
    if (!room_for(out, (int64_t)size - 160)) break;
    if (!first) out += ',';
    first = false;
    out += '{';
    put_member(out, "x", (uint64_t)p.x, true);
    put_member(out, "y", (uint64_t)p.y);
    put_member(out, "w", (uint64_t)p.w);
    put_member(out, "h", (uint64_t)p.h);
    put_member(out, "applied", p.applied);
    out += '}';
  }
  out += "]}";
}

void report_glyphs(std::string& out, int32_t size) {
  out += '[';
  bool first = true;
  for (const GlyphLabel& g : g_glyph_labels) {
    if (!room_for(out, (int64_t)size - 256)) break;
    if (!first) out += ',';
    first = false;
    out += "{\"addr\":";
    put_hex_string(out, g.address, 8);
    put_member(out, "width", g.width);
    put_flag(out, "patched", g.patched);
    out += ",\"en\":";
    put_string(out, g.text);
    out += '}';
  }
  out += ']';
}

void report_captured(std::string& out, int32_t size, bool todo_only) {
  static const char hex[] = "0123456789abcdef";
  out += '[';
  bool first = true;
  for (const auto& kv : g_inv) {
    const CapRec& r = kv.second;
    if (todo_only && r.translated) continue;
    if (!room_for(out, (int64_t)size - 512)) break;
    if (!first) out += ',';
    first = false;
    out += "{\"hash\":";
    put_hex_string(out, kv.first, 16);
    out += ",\"addr\":";
    put_hex_string(out, r.address, 8);
    out += ",\"pc\":";
    put_hex_string(out, r.caller, 8);
    out += ",\"ra\":";
    put_hex_string(out, r.ra, 8);
    put_member(out, "len", r.length);
    put_member(out, "count", r.count);
    out += r.term == XLATE_TERM_FFFF ? ",\"term\":\"ffff\"" : ",\"term\":\"nul\"";
    put_flag(out, "xl", r.translated);
    out += ",\"hex\":\"";
    for (uint32_t i = 0; i < r.stored && (int64_t)out.size() < (int64_t)size - 4; ++i) {
      out += hex[r.bytes[i] >> 4];
      out += hex[r.bytes[i] & 15];
    }
    out += "\"}";
  }
  out += ']';
}

}  // namespace

int32_t text_xlate_debug_json(const char* sub, char* buf, int32_t size) {
  if (!buf || size <= 0) return 0;
  const std::string what = sub ? sub : "stats";
  std::string out;
  {
    std::lock_guard<std::mutex> lock(g_mtx);
    if (what == "reload") {
      load_tables_locked();
      out = "{\"reloaded\":true,\"entries\":" + std::to_string(g_table.size()) + "}";
    } else if (what == "stats") {
      report_stats(out);
    } else if (what == "vpatch") {
      report_vpatch(out, size);
    } else if (what == "glyph") {
      report_glyphs(out, size);
    } else {
      report_captured(out, size, what == "todo");
    }
  }
  const size_t n = std::min(out.size(), (size_t)size - 1);
  memcpy(buf, out.data(), n);
  buf[n] = '\0';
  return (int32_t)n;
}

void text_xlate_reset(void) {
  std::lock_guard<std::mutex> lock(g_mtx);
  g_lang = "en";
  g_dir.clear();
  g_table.clear();
  g_inv.clear();
  g_glyph_labels.clear();
  g_vram_patches.clear();
  g_msg_inplace.clear();
  g_msg_seps.clear();
  g_glyph_pending = 0;
  g_vram_patch_n = 0;
  g_msg_inplace_pending = 0;
  g_msg_sep_pending = 0;
  g_apply_armed.store(false);
  g_capture_on.store(false);
  g_calls = 0;
  g_hits = 0;
  memset(g_scratch_ring, 0, sizeof g_scratch_ring);
  g_scratch_pos = 0;
  s_low_byte_first = -1;
  s_allow_nul = -1;
}
