/*
 * Picks the disc image a game boots from and judges whether an image is the expected game.
 * Candidate paths are first normalised, then matched by upper-cased file stem against the per-disc
 * tables for the serial to expect, and then identified by the disc layer. The start-up choice
 * walks --disc, the configured path and disc.cfg, and accepts an image as soon as it opens. The
 * launcher callback runs the same identification, with a CRC when one is configured, but refuses
 * what start-up only warns about, and it resets the session's netplay disc state.
 */
#include "host/disc_choice.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "devices/disc_path.h"
#include "host/bios_choice.h"
#include "host/config_merge.h"
#include "host/runtime_paths.h"

namespace fs = std::filesystem;

std::string g_session_disc_fp;
int32_t g_session_netplay_disc_ok = 0;

namespace {

std::string upper_ascii(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes of a
  // UTF-8 name can be where char is signed.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Key for the per-disc tables, whose own keys must therefore be upper case: "games/Disc1.cue" and
// "DISC1.bin" both give "DISC1".
std::string upper_stem(const fs::path& p) { return upper_ascii(p.filename().stem().string()); }

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

fs::path absolute_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

void print_disc_prompt(const DiscChoiceInputs& in) {
  const std::string name = in.display_name ? in.display_name : "";
  const std::string title = name + " — game disc image needed";
  std::string message = "Step 2 of 2 — game disc image\n\nIn the next window, select your " + name;
  if (!in.serial.empty()) message += " (" + in.serial + ")";
  message +=
      " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its .bin next to it), "
      ".bin, .img, .iso, .car (Steam), or .chd.\n\n(This is NOT the BIOS — the BIOS was already chosen.)";
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  const std::string picker =
      name + " — Step 2 of 2: select " + name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
  bios_print_no_picker(picker, "--disc", in.headless);
}

// A disc image named with an extension of no known kind is still read, as a plain image (raw or
// 2,048-byte sectors); the line says so, since a typo or a file of another kind reads the same.
void say_plain_image(const char* disc_arg) {
  if (PSXTrelvikV4::disc_image_extension_known(disc_arg) || !entry_exists(disc_arg)) return;
  std::fprintf(stderr,
               "psxtrelvik: --disc %s is not a .cue, .chd, .bin, .img, .iso or .car file; it is read as a plain disc "
               "image\n",
               PSXTrelvikV4::message_name(disc_arg).c_str());
}

}  // namespace

fs::path normalize_disc_path_for_launch(const fs::path& path) {
  const fs::path abs = absolute_or_self(path);
  if (upper_ascii(abs.extension().string()) != ".CUE") return abs;
  // Both spellings are tried because a case-sensitive file system tells them apart. If neither
  // exists the .cue path itself is returned, so game.cue without a game.bin stays game.cue.
  for (const char* ext : {".bin", ".BIN"}) {
    fs::path bin = abs;
    bin.replace_extension(ext);
    if (entry_exists(bin)) return absolute_or_self(bin);
  }
  return abs;
}

std::string expected_serial_for_disc(const fs::path& disc, const std::string& default_serial) {
  if (g_disc_serials.empty()) return default_serial;
  const auto it = g_disc_serials.find(upper_stem(disc));
  // Once the game has a table, a disc missing from it expects no serial at all, not the default
  // one; the empty string makes the callers skip the serial check.
  return it == g_disc_serials.end() ? std::string() : it->second;
}

PSXTrelvikV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path& disc) {
  // Starts from the game-wide record, so a listed disc replaces only the fingerprint and keeps the
  // other requirements.
  PSXTrelvikV4::NetplayDiscExpect e = g_netplay_disc_expect;
  if (!g_disc_netplay_fps.empty()) {
    const auto it = g_disc_netplay_fps.find(upper_stem(disc));
    if (it != g_disc_netplay_fps.end()) e.required_disc_fp = it->second;
  }
  return e;
}

// What is wrong with a disc: the disc layer's own reason, or the game ID it lacks.
static std::string disc_problem(const PSXTrelvikV4::DiscIdentity& id, const std::string& expected) {
  const bool matched = expected.empty() || id.serial_matches;
  // The serial text is built only when the disc layer gave no reason of its own and the header was
  // readable; otherwise a mismatch would hide the real cause.
  if (id.error.empty() && id.opened && id.iso9660_found && !matched)
    return "The disc header is readable, but it does not contain the expected game ID " + upper_ascii(expected) +
           " in the early disc metadata.";
  return id.error;
}

bool validate_disc_for_launch(const fs::path& disc, const std::string& default_serial) {
  const std::string expected = expected_serial_for_disc(disc, default_serial);
  const PSXTrelvikV4::DiscIdentity id = PSXTrelvikV4::identify_disc(disc.string(), expected, 0, false, false, nullptr);
  const bool matched = expected.empty() || id.serial_matches;
  const std::string message = disc_problem(id, expected);
  if (id.opened) {
    if (!id.iso9660_found || !matched) {
      std::fprintf(stderr, "%s: %s\n", "Disc Image Warning",
                   (message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it "
                              "anyway.")
                       .c_str());
    }
    return true;
  }
  std::fprintf(stderr, "%s: %s\n", "Disc Image Not Found",
               (message + "\n\nSelected path:\n" + disc.string()).c_str());
  return false;
}

std::string disc_region_label(const std::string& region, const std::string& serial) {
  if (!region.empty()) return region;
  if (serial.size() <= 2) return {};
  const std::string s = upper_ascii(serial);
  // substr clamps at the string's end, so a three-character serial is fine here. "slus-00001"
  // gives "SLUS" and thus "(USA)".
  const std::string p4 = s.substr(0, 4), p3 = s.substr(0, 3);
  if (p4 == "SCUS" || p4 == "SLUS" || p3 == "LSP") return "(USA)";
  if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
  if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
  return {};
}

int zu_disc_verify(const char* path, TrelvikLauncherCDiscVerify* out) {
  if (!path || !*path || !out) return 0;
  std::memset(out, 0, sizeof(*out));
  const std::string expected = expected_serial_for_disc(path, g_lnch_expected_serial);
  const bool has_crc = g_lnch_has_crc != 0;
  const PSXTrelvikV4::DiscIdentity id =
      PSXTrelvikV4::identify_disc(path, expected, g_lnch_expected_crc, has_crc, has_crc, nullptr);
  std::snprintf(out->serial, sizeof out->serial, "%s",
                id.boot_serial.empty() ? expected.c_str() : id.boot_serial.c_str());
  out->identified = id.iso9660_found ? 1 : 0;
  out->layout_accepted = 1;
  // Cleared before the verdict, so a refused disc cannot keep the fingerprint or approval of the
  // one before it.
  g_session_disc_fp.clear();
  g_session_netplay_disc_ok = 0;
  // 3 refuses the disc, 2 marks a CRC mismatch on an otherwise right disc, 1 accepts it. The CRC
  // counts only when one was both expected and computed; without either the verdict is 1.
  if (!id.opened || !id.iso9660_found || (!expected.empty() && !id.serial_matches)) out->status = 3;
  else if (id.crc_expected && id.crc_computed && !id.crc_matches) out->status = 2;
  else out->status = 1;
  if (out->status == 3) {
    // The launcher shows why under its verdict; the whole text goes to standard error too, in
    // case the line there cannot hold it.
    const std::string why = disc_problem(id, expected);
    if (!why.empty()) {
      std::fprintf(stderr, "psxtrelvik: disc %s refused: %s\n", PSXTrelvikV4::message_name(path).c_str(),
                   why.c_str());
      std::snprintf(out->message, sizeof out->message, "%s", why.c_str());
    }
  }
  // A serial whose prefix names no region (the demo's own) leaves the region to game.toml, for
  // the game's own disc only: a refused disc is not the game that file describes.
  const std::string& region =
      id.region.empty() && out->status != 3 ? g_lnch_expected_region : id.region;
  std::snprintf(out->region, sizeof out->region, "%s", region.c_str());
  return 1;
}

fs::path disc_choose_at_startup(const DiscChoiceInputs& in, bool* exit_now, std::string* why_empty) {
  *exit_now = false;
  fs::path choice;
  bool decided = false;
  std::string why = "no disc image could be used (see the messages above)";
  const bool disc_given = in.disc_arg != nullptr;
  if (disc_given || in.game_given) {
    // An explicit --disc settles the matter even when it fails to open: neither the configured
    // path nor disc.cfg is tried instead. An empty --disc argument, or --game alone, falls through
    // to them.
    if (disc_given && *in.disc_arg) {
      say_plain_image(in.disc_arg);
      const fs::path p = normalize_disc_path_for_launch(in.disc_arg);
      if (validate_disc_for_launch(p, in.serial)) choice = p;
      else why = "the disc image given with --disc could not be opened (see above)";
      decided = true;
    }
  } else if (in.configured.empty()) {
    // With nothing asked for and nothing configured the run starts without a disc: deciding here
    // skips disc.cfg and the prompt.
    why = "no disc image was given with --disc or configured";
    decided = true;
  }
  if (!decided && !in.configured.empty()) {
    fs::path p = in.configured;
    if (p.is_relative()) {
      const fs::path r = resolve_existing_runtime_path(p.string().c_str(), in.argv0);
      if (!r.empty()) p = r;
    }
    p = normalize_disc_path_for_launch(p);
    // The existence test comes first so that a missing configured file prints no "Disc Image Not
    // Found" and the search moves on quietly to disc.cfg.
    if (entry_exists(p) && validate_disc_for_launch(p, in.serial)) {
      choice = p;
      decided = true;
    } else if (!entry_exists(p)) {
      why = "the configured disc image " + PSXTrelvikV4::message_name(p.string()) + " does not exist";
    }
  }
  if (!decided) {
    const fs::path cached = read_cached_path(in.argv0, "disc.cfg");
    if (!cached.empty()) {
      const fs::path p = normalize_disc_path_for_launch(cached);
      if (entry_exists(p) && validate_disc_for_launch(p, in.serial)) {
        choice = p;
        decided = true;
      }
    }
  }
  if (!decided) print_disc_prompt(in);
  if (why_empty && choice.empty()) *why_empty = why;
  // Only --game makes an empty choice fatal; without it the caller gets the empty path and the
  // reason.
  if (in.game_given && choice.empty()) {
    std::fprintf(stderr, "psxtrelvik: no disc image selected; exiting.\n");
    *exit_now = true;
  }
  return choice;
}
