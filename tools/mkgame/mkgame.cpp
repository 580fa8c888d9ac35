#include "tools/mkgame/mkgame.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "common/file_open.h"
#include "config/config_loader.h"
#include "devices/disc_identity.h"
#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "devices/psx_sha256.h"
#include "runtime/ps1_exe_parser.h"

namespace mkgame {

namespace fs = std::filesystem;

namespace {

// SYSTEM.CNF is a few short lines; one sector is far more than any real one.
constexpr size_t kCnfMaxBytes = 2048;
// What the BIOS gives a game whose SYSTEM.CNF names no stack.
constexpr uint32_t kDefaultStack = 0x801FFF00u;
constexpr uint32_t kRamEnd = 0x80200000u;

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

std::string shown(const fs::path& p) { return PSXTrelvikV4::message_name(p.string()); }

std::string hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Text from the disc for a title: printable ASCII only.
std::string printable(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c >= 0x20 && c < 0x7F) out += c;
  return trim(out);
}

// Text from the disc for a message: printable ASCII as it is, every other byte as \xNN, so that
// no disc can put control sequences on the terminal; cut as message names are.
std::string disc_text(const std::string& s) {
  std::string out;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return PSXTrelvikV4::message_name(out);
}

// SYSTEM.CNF's "KEY = value" lines: the value of the first line whose key is `key` (any case).
std::string cnf_value(const std::string& text, const std::string& key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (upper(trim(line.substr(0, eq))) == key) return trim(line.substr(eq + 1));
  }
  return "";
}

// "cdrom:\DIR\NAME.EXE;1" -> "DIR/NAME.EXE"; empty when the value is not a cdrom: path.
std::string boot_path_from_value(const std::string& value) {
  std::string v = value;
  const size_t colon = v.find(':');
  if (colon == std::string::npos || upper(v.substr(0, colon)).rfind("CDROM", 0) != 0) return "";
  v = v.substr(colon + 1);
  const size_t semi = v.find(';');
  if (semi != std::string::npos) v = v.substr(0, semi);
  for (char& c : v)
    if (c == '\\') c = '/';
  while (!v.empty() && v[0] == '/') v.erase(0, 1);
  return trim(v);
}

bool parse_hex_word(const std::string& text, uint32_t* out) {
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 8) return false;
  uint32_t v = 0;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = (v << 4) | uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  *out = v;
  return true;
}

// The executable's name in the output folder: its name on the disc when that is a plain file
// name that cannot clash with the folder's own files, else BOOT.EXE. The name comes from the
// disc, so it never chooses a path.
std::string local_exe_name(const std::string& on_disc) {
  const size_t slash = on_disc.find_last_of('/');
  const std::string base = slash == std::string::npos ? on_disc : on_disc.substr(slash + 1);
  bool plain = !base.empty() && base.size() <= 64 && base[0] != '.';
  for (char c : base)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-');
  const std::string u = upper(base);
  if (!plain || u == "GAME.TOML" || u == "GAME.SEEDS" || u == "PSXTRELVIK" || u == "BIOS" || u == "ASSETS")
    return "BOOT.EXE";
  return base;
}

bool read_disc_file(PS1::ISOReader& r, const std::string& path, size_t cap, std::vector<uint8_t>* out) {
  PS1::ISOFileEntry e;
  if (!r.FindFile(path, e) || e.is_directory) return false;
  out->assign(e.size < cap ? e.size : cap, 0);
  const size_t got = out->empty() ? 0 : r.ReadFile(path, out->data(), out->size());
  out->resize(got);
  return true;
}

// Any file in the root directory that starts like a PS-X EXE.
bool root_holds_executable(PS1::ISOReader& r) {
  for (const PS1::ISOFileEntry& e : r.ListFiles("")) {
    if (e.is_directory || e.size < 8) continue;
    uint8_t magic[2048] = {};
    if (r.ReadFile(e.name, magic, sizeof magic) >= 8 && std::string(reinterpret_cast<char*>(magic), 8) == "PS-X EXE")
      return true;
  }
  return false;
}

// The disc's files as a digest: the primary volume descriptor (volume size, dates, root), every
// directory's records (path, extent, size; subfolders to a depth and count no real disc
// reaches) and the bytes of SYSTEM.CNF and the boot file. It reads what the image holds as
// a disc, so a .cue/.bin and a .chd of one disc agree.
std::string disc_fingerprint(PS1::ISOReader& r, const std::string& cnf, const std::vector<uint8_t>& exe) {
  psx_sha256_ctx h;
  psx_sha256_init(&h);
  auto feed = [&](const std::string& s) { psx_sha256_update(&h, s.data(), s.size()); };
  uint8_t pvd[2048] = {};
  if (r.ReadSector(16, pvd)) psx_sha256_update(&h, pvd, sizeof pvd);
  struct Dir {
    std::string path;
    uint32_t lba, size;
    int depth;
  };
  const auto root = r.GetRootDirectory();
  std::vector<Dir> todo{{"", root.first, root.second, 0}};
  std::set<uint32_t> seen;
  size_t entries = 0;
  while (!todo.empty() && entries < 100000) {
    const Dir d = todo.back();
    todo.pop_back();
    if (!seen.insert(d.lba).second) continue;
    for (const PS1::ISOFileEntry& e : r.ListFilesByLBA(d.lba, d.size == 0 ? 2048 : d.size)) {
      ++entries;
      const std::string path = d.path + "/" + e.name;
      feed(path + (e.is_directory ? "/ " : " ") + std::to_string(e.lba) + " " + std::to_string(e.size) + "\n");
      if (e.is_directory && d.depth < 16) todo.push_back({path, e.lba, e.size, d.depth + 1});
    }
  }
  feed("SYSTEM.CNF " + std::to_string(cnf.size()) + "\n" + cnf);
  feed("BOOT " + std::to_string(exe.size()) + "\n");
  psx_sha256_update(&h, exe.data(), exe.size());
  uint8_t digest[32];
  psx_sha256_final(&h, digest);
  std::string hex;
  for (uint8_t b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// What a folder's marker says: the disc it was made from and that disc's fingerprint (a
// marker from before fingerprints holds the path alone). False when it cannot be read.
struct Marker {
  std::string disc_path, fingerprint;
};

bool read_marker(const fs::path& path, Marker* m, std::string* why) {
  int result = 0;
  char reason[256] = {};
  std::FILE* in = file_fopen_regular(path.c_str(), &result, reason, sizeof reason);
  if (!in) {
    *why = reason;
    return false;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0 && text.size() < 65536) text.append(buf, n);
  std::fclose(in);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("made from ", 0) == 0) m->disc_path = line.substr(10);
    if (line.rfind("disc ", 0) == 0) m->fingerprint = trim(line.substr(5));
  }
  return true;
}

bool is_inside(const fs::path& file, const fs::path& dir) {
  std::error_code ec;
  const fs::path f = fs::weakly_canonical(file, ec);
  const fs::path d = fs::weakly_canonical(dir, ec);
  auto fi = f.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
    if (di->empty()) continue;
    if (fi == f.end() || *fi != *di) return false;
  }
  return true;
}

bool write_file(const fs::path& path, const std::string& bytes, std::string* error) {
  std::string why;
  if (PSXTrelvikV4::replace_file_contents(path, bytes, why)) return true;
  return fail(error, "cannot write " + shown(path) + ": " + why);
}

// The disc as far as the game folder needs it. Reads only.
bool read_game(const Options& o, Game* g, std::vector<uint8_t>* exe, std::string* error) {
  if (o.disc.empty()) return fail(error, "no disc image given");
  std::error_code ec;
  const fs::path disc = PSXTrelvikV4::absolute_or_self(o.disc);
  const std::string who = shown(disc) + ": ";
  if (!fs::exists(disc, ec)) return fail(error, who + "no such file");
  if (fs::is_directory(disc, ec)) return fail(error, who + "is a folder, not a disc image");
  const std::string ext = upper(disc.extension().string());
  if (ext != ".CUE" && ext != ".BIN" && ext != ".ISO" && ext != ".IMG" && ext != ".CHD")
    return fail(error, who + "not a disc image (a .cue, .bin, .iso, .img or .chd file)");
  if (!valid_utf8(disc.string()))
    return fail(error, who + "the path is not valid UTF-8, which game.toml cannot hold; rename the file");

  const PSXTrelvikV4::DiscPathResolution res = PSXTrelvikV4::resolve_disc_path(disc);
  g->disc_path = res.mount_path.string();
  PS1::ISOReader r;
  if (!r.Open(res.mount_path.string())) return fail(error, who + "not a disc image: " + r.GetLastError());
  if (!r.ParseVolumeDescriptor())
    return fail(error, who + "not a disc image: its data track holds no ISO9660 volume");

  std::vector<uint8_t> cnf_bytes;
  const bool has_cnf = read_disc_file(r, "SYSTEM.CNF", kCnfMaxBytes, &cnf_bytes);
  const std::string cnf(cnf_bytes.begin(), cnf_bytes.end());
  std::string boot = has_cnf ? boot_path_from_value(cnf_value(cnf, "BOOT")) : "";
  // The BIOS boots PSX.EXE when SYSTEM.CNF names nothing; so does this.
  PS1::ISOFileEntry entry;
  if (boot.empty() && r.FindFile("PSX.EXE", entry) && !entry.is_directory) boot = "PSX.EXE";
  if (boot.empty()) {
    if (has_cnf) return fail(error, who + "SYSTEM.CNF has no BOOT line naming a cdrom: file, and there is no PSX.EXE");
    if (!root_holds_executable(r))
      return fail(error, who + "a data disc with no PlayStation executable (no SYSTEM.CNF, no PSX.EXE)");
    return fail(error, who + "the disc has no SYSTEM.CNF to name its boot file (and no PSX.EXE)");
  }
  g->exe_on_disc = boot;
  const std::string exe_who = who + "boot file " + disc_text(boot);
  if (!r.FindFile(boot, entry) || entry.is_directory)
    return fail(error, who + "SYSTEM.CNF boots " + disc_text(boot) + ", which is not on the disc");

  // Read one byte past the largest executable RAM can hold, so an oversized one is told apart.
  const size_t cap = PSXTrelvik::PS1_EXE_HEADER_SIZE + PSXTrelvik::PS1_EXE_MAX_TEXT_SIZE + 1;
  read_disc_file(r, boot, cap, exe);
  // The check the front end gives the same file: what the BIOS loads, the header and the text
  // it names, nothing after.
  std::string why;
  const PSXTrelvik::PS1Executable parsed = PSXTrelvik::PS1ExeParser::check_boot_file(exe->data(), exe->size(), why);
  if (!parsed.valid) return fail(error, exe_who + " " + why);
  exe->resize(PSXTrelvik::PS1_EXE_HEADER_SIZE + parsed.image.size());
  const PSXTrelvik::PS1ExeHeader& h = parsed.header;

  g->stack_base = kDefaultStack;
  const std::string stack = has_cnf ? cnf_value(cnf, "STACK") : "";
  if (!stack.empty() && !parse_hex_word(stack, &g->stack_base))
    return fail(error, who + "SYSTEM.CNF's STACK " + disc_text(stack) + " is not a hexadecimal address");
  g->load_address = h.text_addr;
  g->entry_pc = h.pc0;
  // The loader's rule for a text size taken from the header (whole 4 KB pages), kept in RAM.
  const uint32_t rounded = (h.text_size + 0xFFFu) & ~0xFFFu;
  g->text_size = rounded < kRamEnd - h.text_addr ? rounded : kRamEnd - h.text_addr;

  const std::string boot_line = "cdrom:\\" + boot;
  g->id = PSXTrelvikV4::scan_boot_serial(std::vector<uint8_t>(boot_line.begin(), boot_line.end()));
  g->region = PSXTrelvikV4::region_from_serial(g->id);
  g->name = printable(r.GetVolumeID());
  if (g->name.empty()) g->name = g->id;
  if (g->name.empty()) g->name = printable(boot);
  g->exe_file = local_exe_name(boot);
  g->fingerprint = disc_fingerprint(r, cnf, *exe);
  return true;
}

}  // namespace

bool read_disc(const std::string& disc, Game* g, std::string* error) {
  *g = Game();
  error->clear();
  std::vector<uint8_t> exe;
  Options o;
  o.disc = disc;
  return read_game(o, g, &exe, error);
}

std::string folder_name(const Game& g) {
  if (!g.id.empty()) return g.id;  // four letters, a hyphen and five digits
  // Only letters, digits, '_' and '-' from the disc's text, so the name is one plain folder.
  std::string base;
  for (char c : g.name.empty() ? std::string("game") : g.name) {
    if (base.size() >= 32) break;
    base += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
  }
  return base + "-" + g.fingerprint.substr(0, 8);
}

std::string game_toml_text(const Game& g, bool strict) {
  std::string t;
  t += "# This game's configuration, made from its disc by scripts/build-game.sh. Paths are relative\n";
  t += "# to this folder, except the disc, which stays where it is.\n\n";
  t += "[game]\n";
  t += "name = " + toml_quoted(g.name) + "\n";
  if (!g.id.empty()) t += "id = " + toml_quoted(g.id) + "\n";
  if (!g.region.empty()) t += "region = " + toml_quoted(g.region) + "\n";
  t += "exe = " + toml_quoted(g.exe_file) + "\n";
  t += "load_address = \"" + hex8(g.load_address) + "\"\n";
  t += "entry_pc = \"" + hex8(g.entry_pc) + "\"\n";
  t += "text_size = \"" + hex8(g.text_size) + "\"\n";
  t += "stack_base = \"" + hex8(g.stack_base) + "\"\n";
  t += "discs = [" + toml_quoted(g.disc_path) + "]\n\n";
  t += "# Every stretch of the executable that decodes as code is compiled; code the game loads\n";
  t += "# later runs in the interpreter.\n";
  t += "[recompiler]\n";
  t += "seeds = \"game.seeds\"\n";
  t += "out_stem = \"GAME\"\n";
  t += std::string("strict = ") + (strict ? "true" : "false") + "\n";
  t += "discovery = \"whole-image\"\n\n";
  t += "[runtime]\n";
  t += "window_title = " + toml_quoted(g.name) + "\n";
  return t;
}

bool make_game(const Options& o, Game* g, std::string* error) {
  *g = Game();
  error->clear();
  std::vector<uint8_t> exe;
  if (!read_game(o, g, &exe, error)) return false;

  if (o.out_dir.empty()) return fail(error, "no output folder given");
  std::error_code ec;
  const fs::path out = PSXTrelvikV4::absolute_or_self(o.out_dir);
  const fs::path disc_arg = PSXTrelvikV4::absolute_or_self(o.disc);
  if (fs::exists(out, ec)) {
    if (!fs::is_directory(out, ec)) return fail(error, shown(out) + ": exists and is not a folder");
    const bool ours = fs::exists(out / kMarkerName, ec) || fs::is_symlink(out / kMarkerName, ec);
    if (!ours && !fs::is_empty(out, ec))
      return fail(error, shown(out) + ": exists and is not a game folder made by this command; name a new or empty one");
    if (ours) {
      // The folder's program, settings and saves are that disc's: another disc gets its own.
      Marker m;
      std::string why;
      if (!read_marker(out / kMarkerName, &m, &why))
        return fail(error, shown(out) + ": its " + kMarkerName + " cannot be read (it " + why +
                               "); name a new or empty folder for the game");
      const bool same = !m.fingerprint.empty() ? m.fingerprint == g->fingerprint
                                               : m.disc_path == g->disc_path ||
                                                     PSXTrelvikV4::same_file_path(m.disc_path, g->disc_path);
      // The same path with other contents is another disc too (an image written over since).
      const bool rewritten = m.disc_path == g->disc_path;
      if (!same)
        return fail(error, shown(out) + ": holds the game of another disc, " +
                               (m.disc_path.empty() ? std::string("(not named)") : disc_text(m.disc_path)) +
                               (rewritten ? " as it was when that game was made" : "") + ", not of " +
                               shown(disc_arg) + "; each disc gets a folder of its own: name another with --out");
    }
  }
  // Nothing is written beside the player's disc: its folder is never the game folder.
  if (is_inside(disc_arg, out) || is_inside(g->disc_path, out))
    return fail(error, shown(out) + ": holds the disc image; name a folder of its own for the game");

  fs::create_directories(out, ec);
  if (ec) return fail(error, "cannot create " + shown(out) + ": " + ec.message());
  // The marker first: a folder left half-written is still ours to fill again.
  if (!write_file(out / kMarkerName, "made from " + g->disc_path + "\ndisc " + g->fingerprint + "\n", error))
    return false;
  char seeds[96];
  std::snprintf(seeds, sizeof seeds, "# The entry point; whole-image discovery finds the rest.\n0x%08X entry\n", g->entry_pc);
  if (!write_file(out / g->exe_file, std::string(exe.begin(), exe.end()), error)) return false;
  if (!write_file(out / "game.seeds", seeds, error)) return false;
  // The folder is its own project root, so game.toml's paths mean the files beside it.
  if (!write_file(out / ".gitignore", "*\n", error)) return false;
  return write_file(out / "game.toml", game_toml_text(*g, o.strict), error);
}

}  // namespace mkgame
