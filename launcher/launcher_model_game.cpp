// The game file and the disc set. Choosing a file sizes it, checks a cartridge against the
// host's checksums (its copier or iNES header aside), finds which disc of the set it is, and asks
// the host for a verdict on a disc. A disc that nothing could check stays "not checked", so it
// can never be played as if it had been accepted.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "launcher/crc32.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/sha1.h"
#include "launcher/sha256.h"

namespace {

// Serial of a verdict nothing produced.
const char* const kUncheckedSerial = "UNKN-00000";

constexpr long kCopierHeader = 512;
constexpr long kInesHeader = 16;

bool disc_family(const LauncherModel* m) {
  return m->profile && m->profile->disc_based;
}

// A list counts as configured only when both its pointer and its count are set. With none
// configured, check_cartridge leaves without reading the file, and launcher_model_rom_verified
// answers false.
bool checksums_configured(const LauncherModel* m) {
  return m->has_expected_crc32 || (m->expected_sha256 && m->expected_sha256_count > 0) ||
         (m->expected_sha1 && m->expected_sha1_count > 0);
}

// The file's `size` bytes in a buffer the caller frees, or null.
uint8_t* read_whole(FILE* f, long size) {
  // Asking for at least one byte keeps a zero size from yielding a null that would look like a
  // failed allocation.
  uint8_t* data = static_cast<uint8_t*>(malloc(size_t(size) > 0 ? size_t(size) : 1));
  if (!data) return nullptr;
  if (fseek(f, 0, SEEK_SET) != 0 || fread(data, 1, size_t(size), f) != size_t(size)) {
    free(data);
    return nullptr;
  }
  return data;
}

void check_cartridge(LauncherModel* m, FILE* f, long size) {
  if (!checksums_configured(m)) return;
  uint8_t* data = read_whole(f, size);
  // A failed allocation or read leaves all three result flags at the 0 that launcher_model_set_rom
  // gave them, so the file counts as unverified.
  if (!data) return;
  // A copier's 512-byte header or an iNES header is not part of the game's checksum.
  long skip = 0;
  // The remainder alone decides this case: a file of 524800 bytes leaves 512 when divided by 1024,
  // so the checksums cover the 524288 bytes after the header. An iNES file of 40976 bytes leaves
  // 16, fails this test, and is recognised by its first four bytes instead, which leaves 40960 to
  // check.
  if (size % 1024 == kCopierHeader) {
    skip = kCopierHeader;
  } else if (size > kInesHeader && memcmp(data, "NES\x1A", 4) == 0) {
    skip = kInesHeader;
  }
  const uint8_t* body = data + skip;
  const uint64_t length = uint64_t(size - skip);
  m->crc32_ok = m->has_expected_crc32 && trelvikui_crc32_compute(body, length) == m->expected_crc32;
  if (m->expected_sha256 && m->expected_sha256_count > 0) {
    uint8_t digest[32];
    trelvikui_sha256_compute(body, length, digest);
    // One matching entry is enough, and the loop stops there. It relies on sha256_ok having been
    // reset beforehand, since a flag left at 1 would skip every comparison.
    for (uint64_t i = 0; i < m->expected_sha256_count && !m->sha256_ok; ++i) {
      m->sha256_ok = memcmp(digest, m->expected_sha256[i], sizeof digest) == 0;
    }
  }
  if (m->expected_sha1 && m->expected_sha1_count > 0) {
    uint8_t digest[20];
    trelvikui_sha1_compute(body, length, digest);
    // The text form is kept in the model as well as compared, so game_sha1 stays empty unless a
    // SHA-1 list is configured.
    trelvikui_sha1_hex(digest, m->game_sha1);
    for (uint64_t i = 0; i < m->expected_sha1_count && !m->sha1_ok; ++i) {
      const char* want = m->expected_sha1[i];
      // Entries are text, two hex digits for each of the 20 digest bytes, in either letter case. A
      // null entry or one of another length simply does not match.
      m->sha1_ok = want && strlen(want) == 40 && strcasecmp(want, m->game_sha1) == 0;
    }
  }
  free(data);
}

// The file name without its folder and last extension, lowered, at most 127 characters.
void name_key(const char* path, char out[128]) {
  lm_copy_text(out, 128, lm_file_name_part(path));
  char* dot = strrchr(out, '.');
  // Only the last dot cuts, so "Game v1.1.bin" gives the key "game v1.1".
  if (dot) *dot = 0;
  for (char* p = out; *p; ++p) *p = char(tolower(static_cast<unsigned char>(*p)));
}

// Decides which slot a chosen path belongs to and keeps selected_disc and the saved disc number in
// step with it. Without a disc set the selection becomes -1 and settings.disc_number is left as it
// was.
void find_disc_slot(LauncherModel* m, const char* path) {
  if (!m->discs) {
    m->selected_disc = -1;
    return;
  }
  if (m->selected_disc < 0 || m->selected_disc >= m->disc_count) m->selected_disc = 0;
  // An empty path says nothing about which disc is meant, so the selection and the slots stay as
  // they are.
  if (path[0]) {
    char want[128];
    name_key(path, want);
    int32_t found = -1;
    for (int32_t i = 0; i < m->disc_count && found < 0; ++i) {
      const char* slot = lm_disc_slot_path(m, i);
      char have[128];
      name_key(slot, have);
      // Comparing keys as well as whole paths lets a file from another folder, or with another
      // extension, find its slot: "/b/Foo (Disc 2).bin" matches a slot holding "/a/foo (disc
      // 2).cue". The lowest matching index wins.
      if (strcmp(slot, path) == 0 || strcmp(have, want) == 0) found = i;
    }
    if (found >= 0) {
      m->selected_disc = found;
    } else {
      // A file that fits no slot is taken as the user's replacement for the selected disc, and
      // from then on hides that slot's default path.
      lm_copy_text(m->disc_user_path[m->selected_disc], sizeof m->disc_user_path[0], path);
    }
  }
  m->settings.disc_number = launcher_model_disc_number(m, m->selected_disc);
}

// Tries the host's callback, then the family's own check, then falls back to an unchecked verdict.
// The profile is used without a null test, so callers must have passed disc_family first.
void verify_disc(LauncherModel* m, const char* path) {
  LauncherDiscVerdict& v = m->disc_verdict;
  memset(&v, 0, sizeof v);
  if (path[0] && m->disc_verify) {
    TrelvikLauncherCDiscVerify rec;
    memset(&rec, 0, sizeof rec);
    if (m->disc_verify(path, &rec)) {
      // The host's texts may fill their arrays; never read past them.
      snprintf(v.serial, sizeof v.serial, "%.*s", int(sizeof rec.serial - 1), rec.serial);
      snprintf(v.region, sizeof v.region, "%.*s", int(sizeof rec.region - 1), rec.region);
      v.identified = rec.identified ? 1 : 0;
      v.status = rec.status;
      v.layout_accepted = rec.layout_accepted;
      snprintf(v.fingerprint, sizeof v.fingerprint, "%.*s", int(sizeof rec.fingerprint - 1),
               rec.fingerprint);
      snprintf(v.message, sizeof v.message, "%.*s", int(sizeof rec.message - 1), rec.message);
      return;
    }
  }
  if (m->profile->verify_game && m->profile->verify_game(m, &v)) return;
  // The family's check may have written part of a verdict before declining, so the record is
  // cleared again. With no path it stays all zero, without the placeholder serial.
  memset(&v, 0, sizeof v);
  if (!path[0]) return;
  lm_copy_text(v.serial, sizeof v.serial, kUncheckedSerial);
  lm_copy_text(v.region, sizeof v.region,
               m->game_region && m->game_region[0] ? m->game_region : "NTSC-U");
  v.identified = 0;
  v.status = TRELVIK_DISC_NOT_CHECKED;
}

// One autofill try: the anchor's path with every "<word><sep><number>" that no further digit
// follows renumbered to `number`. False when nothing was replaced or the result is too long.
bool renumber_path(const char* anchor, const char* word, const char* sep, int32_t from, int32_t to,
                   char out[512]) {
  // For example, the anchor "Game (Disc 1).cue" with word "disc", separator " ", from 1 and to 2
  // becomes "Game (Disc 2).cue". "Disc 10" is left alone, because a digit follows the matched 1.
  // Folder names are renumbered too, as the scan covers the whole path.
  char tail[32], repl[32];
  snprintf(tail, sizeof tail, "%s%d", sep, from);
  snprintf(repl, sizeof repl, "%s%d", sep, to);
  const size_t wlen = strlen(word), tlen = strlen(tail), rlen = strlen(repl);
  size_t n = 0;
  int replaced = 0;
  for (const char* p = anchor; *p;) {
    if (strncasecmp(p, word, wlen) == 0 && strncmp(p + wlen, tail, tlen) == 0 &&
        !isdigit(static_cast<unsigned char>(p[wlen + tlen]))) {
      // The limit of 511 leaves one byte of the output for the terminator. On this early return
      // the output is not terminated, so a caller must not read it after false.
      if (n + wlen + rlen > 511) return false;
      memcpy(out + n, p, wlen);  // the word as the anchor spells it
      memcpy(out + n + wlen, repl, rlen);
      n += wlen + rlen;
      p += wlen + tlen;
      ++replaced;
      continue;
    }
    if (n + 1 > 511) return false;
    out[n++] = *p++;
  }
  out[n] = 0;
  return replaced > 0;
}

}  // namespace

// The user's path wins over the default, and a missing default reads as empty rather than null.
// The caller must have checked the index and that a disc set exists. The result may point into the
// model, so it changes when the slot is rewritten.
const char* lm_disc_slot_path(const LauncherModel* m, int32_t index) {
  if (m->disc_user_path[index][0]) return m->disc_user_path[index];
  const char* def = m->discs[index].default_path;
  return def ? def : "";
}

// ---- Game file ----

void launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (!m) return;
  if (!path) path = "";
  m->has_game_file = path[0] != 0;
  lm_copy_text(m->game_path, sizeof m->game_path, path);
  // Everything derived from the previous file is cleared before the new one is opened, so a file
  // that cannot be opened does not inherit its hashes, prepared copy or match flags.
  m->game_sha1[0] = 0;
  m->prepared_rom_path[0] = 0;
  m->prepared_rom_sha1[0] = 0;
  lm_copy_text(m->game_name, sizeof m->game_name, path[0] ? lm_file_name_part(path) : "(none)");
  m->game_size_text[0] = 0;
  m->crc32_ok = m->sha256_ok = m->sha1_ok = 0;

  FILE* f = lm_open_file(path);
  if (f) {
    const long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size > 0) {
      // Sizes use binary units: 1048576 bytes show as "1.00 MB (8 Mbit)", one Mbit being 131072
      // bytes.
      snprintf(m->game_size_text, sizeof m->game_size_text, "%.2f MB (%ld Mbit)",
               double(size) / 1048576.0, size / 131072);
      if (!disc_family(m)) check_cartridge(m, f, size);
    }
    fclose(f);
  }
  if (!m->game_size_text[0]) lm_copy_text(m->game_size_text, sizeof m->game_size_text, "--");

  find_disc_slot(m, m->game_path);
  if (disc_family(m)) verify_disc(m, m->game_path);
  // This needs the crc32_ok worked out above, so it must stay after the cartridge check. A SHA
  // match alone does not bring up the offer.
  m->msu1_offer_shown = m->msu1_offered && m->msu1_patch_path && m->msu1_patch_path[0] &&
                        m->has_game_file && m->crc32_ok && !m->msu1_offer_done;
}

const char* launcher_model_rom_path(const LauncherModel* m) {
  return m ? m->game_path : "";
}

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (!m) return "";
  // launcher_model_set_rom empties the prepared path, so a prepared file has to be recorded after
  // the game is chosen, not before.
  return m->prepared_rom_path[0] ? m->prepared_rom_path : m->game_path;
}

// Every configured kind of checksum has to match, though any one entry of a list will do. With
// both a CRC and a SHA-256 list set, a matching CRC alone gives false.
bool launcher_model_rom_verified(const LauncherModel* m) {
  if (!m || !m->has_game_file || !checksums_configured(m)) return false;
  if (m->has_expected_crc32 && !m->crc32_ok) return false;
  if (m->expected_sha256 && m->expected_sha256_count > 0 && !m->sha256_ok) return false;
  if (m->expected_sha1 && m->expected_sha1_count > 0 && !m->sha1_ok) return false;
  return true;
}

// ---- Disc set ----

int32_t launcher_model_disc_count(const LauncherModel* m) {
  return m ? m->disc_count : 0;
}

int32_t launcher_model_disc_selected(const LauncherModel* m) {
  if (!m || !m->discs || m->disc_count <= 0) return -1;
  if (m->selected_disc < 0) return 0;
  return m->selected_disc < m->disc_count ? m->selected_disc : m->disc_count - 1;
}

int32_t launcher_model_disc_number(const LauncherModel* m, int32_t index) {
  if (!m || !m->discs || index < 0 || index >= m->disc_count) return 0;
  const int32_t n = m->discs[index].disc_number;
  // A disc without a positive number of its own takes its position counted from 1, so index 0
  // becomes disc 1. That leaves 0 free to mean that there is no such disc.
  return n > 0 ? n : index + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int32_t index) {
  if (!m || !m->discs || index < 0 || index >= m->disc_count) return "";
  const char* label = m->discs[index].disc_label;
  if (label && label[0]) return label;
  // Each disc has its own buffer, so the built label of one disc survives a request for another's.
  snprintf(m->disc_label_buf[index], sizeof m->disc_label_buf[index], "Disc %d",
           launcher_model_disc_number(m, index));
  return m->disc_label_buf[index];
}

const char* launcher_model_disc_path(const LauncherModel* m, int32_t index) {
  if (!m || !m->discs || index < 0 || index >= m->disc_count) return "";
  return lm_disc_slot_path(m, index);
}

void launcher_model_select_disc(LauncherModel* m, int32_t index) {
  if (!m || !m->discs || index < 0 || index >= m->disc_count || index == m->selected_disc) return;
  m->selected_disc = index;
  char path[512];
  // The path is copied out first because the slot's text may live in the model, which
  // launcher_model_set_rom goes on to rewrite.
  lm_copy_text(path, sizeof path, lm_disc_slot_path(m, index));
  launcher_model_set_rom(m, path);
}

void launcher_model_set_disc_path(LauncherModel* m, int32_t index, const char* path) {
  if (!m || !m->discs || index < 0 || index >= m->disc_count) return;
  lm_copy_text(m->disc_user_path[index], sizeof m->disc_user_path[index], path);
  if (index != m->selected_disc) return;
  char use[512];
  // The slot is read back instead of using the argument, because an empty path clears the user's
  // choice and brings the default path into use.
  lm_copy_text(use, sizeof use, lm_disc_slot_path(m, index));
  launcher_model_set_rom(m, use);
}

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int32_t index) {
  if (!m || !m->discs || index < 0 || index >= m->disc_count) return "";
  const char* def = m->discs[index].default_path;
  return def ? lm_file_name_part(def) : "";
}

bool launcher_model_disc_ready(const LauncherModel* m, int32_t index) {
  if (!m || !m->discs || index < 0 || index >= m->disc_count) return false;
  return lm_file_readable(lm_disc_slot_path(m, index));
}

int32_t launcher_model_discs_ready_count(const LauncherModel* m) {
  if (!m) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < m->disc_count; ++i) n += launcher_model_disc_ready(m, i) ? 1 : 0;
  return n;
}

int32_t launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (!m || !m->discs || m->disc_count < 2) return 0;
  int32_t anchor = -1;
  for (int32_t i = 0; i < m->disc_count && anchor < 0; ++i) {
    if (lm_file_readable(lm_disc_slot_path(m, i))) anchor = i;
  }
  if (anchor < 0) return 0;
  char anchor_path[512];
  // The first readable slot serves as the pattern for the others. Its path is copied because
  // loading a disc further down can write to the slots.
  lm_copy_text(anchor_path, sizeof anchor_path, lm_disc_slot_path(m, anchor));
  const int32_t anchor_number = launcher_model_disc_number(m, anchor);

  static const char* const kWords[] = {"disc", "cd"};
  static const char* const kSeps[] = {" ", ""};
  int32_t filled = 0;
  for (int32_t i = 0; i < m->disc_count; ++i) {
    const int32_t number = launcher_model_disc_number(m, i);
    // A slot that already has a readable file is kept. One sharing the anchor's number is skipped,
    // since renumbering would only give the anchor's own path again.
    if (i == anchor || number == anchor_number || lm_file_readable(lm_disc_slot_path(m, i)))
      continue;
    bool done = false;
    for (const char* word : kWords) {
      for (const char* sep : kSeps) {
        char candidate[512];
        // Spellings are tried in the order "disc 1", "disc1", "cd 1", "cd1", and the first that
        // leads to a readable file ends the search for this slot.
        if (done || !renumber_path(anchor_path, word, sep, anchor_number, number, candidate))
          continue;
        if (!lm_file_readable(candidate)) continue;
        lm_copy_text(m->disc_user_path[i], sizeof m->disc_user_path[i], candidate);
        // Only the selected disc is the current game file, so only it is loaded and checked here.
        // The slot is written first so that find_disc_slot can match the path.
        if (i == m->selected_disc) launcher_model_set_rom(m, candidate);
        done = true;
      }
    }
    filled += done ? 1 : 0;
  }
  return filled;
}
