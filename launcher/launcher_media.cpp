// What goes with a game besides its file and the BIOS: memory cards, battery saves, accessories
// of the other families (Transfer Pak, stylus, solar sensor, Zapper), the audio device, MSU-1
// audio, scaling and texture-pack switches, the resume password, and a ROM patch applied to a
// cached copy of the game file. Everything runs on the launcher's thread; file work is
// synchronous, and every file that must survive is replaced whole, so a failed write leaves the
// old one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_replace.h"
#include "launcher/crc32.h"
#include "launcher/ips_patch.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/memcard_format.h"
#include "launcher/sha1.h"

namespace {

constexpr size_t kBakPathMax = 600;        // the save path and ".bak": at most 599 characters
constexpr size_t kCacheNameMax = 512;      // cache name below 512 characters
constexpr size_t kCacheTempNameMax = 520;  // and with ".tmp" below 520
// Smallest size of a password file when the host gives no password_file_size;
// write_password_record pads a shorter file with zeros up to it.
constexpr int32_t kPasswordDefaultSize = 2048;

// The whole file in a new buffer (at least one byte allocated, so an empty file works) that the
// caller frees; false when it cannot be opened, sized or read completely.
bool lm_read_whole_file(const char* path, uint8_t** out, size_t* out_len) {
  FILE* f = lm_open_file(path);
  if (!f) return false;
  // Stays -1 when the seek fails, so a failed seek and a failed ftell both end in the one check
  // below.
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return false;
  }
  uint8_t* data = static_cast<uint8_t*>(malloc(size > 0 ? size_t(size) : 1));
  if (!data) {
    fclose(f);
    return false;
  }
  // For an empty file this compares 0 with 0 and succeeds. The out parameters are written only
  // after this test, so a caller that gets false has nothing to free.
  const bool got = fread(data, 1, size_t(size), f) == size_t(size);
  fclose(f);
  if (!got) {
    free(data);
    return false;
  }
  *out = data;
  *out_len = size_t(size);
  return true;
}

// Copies a file whole over another; false, with the destination as it was, on any failure.
bool lm_copy_file(const char* src, const char* dst) {
  uint8_t* data = nullptr;
  size_t len = 0;
  // The source is in memory and closed before the destination is touched, so an unreadable source
  // cannot cost the destination its contents.
  if (!lm_read_whole_file(src, &data, &len)) return false;
  const bool ok = file_replace(dst, data, len, nullptr, 0) == FILE_REPLACE_OK;
  free(data);
  return ok;
}

// The memory card arrays are indexed with 0 and 1 only; each setter below checks this before it
// touches them.
bool card_slot(int32_t slot) {
  return slot == 0 || slot == 1;
}

// Checks the number of slots the host offers and the array size as well, so the index stays inside
// the settings arrays. The model must not be null, so callers test that first.
bool tpak_slot(const LauncherModel* m, int32_t slot) {
  return slot >= 0 && slot < m->tpak_slot_count && slot < LAUNCHER_TPAK_SLOTS;
}

// Tells only that the path names something: a folder counts too, and an empty or null path counts
// as missing.
bool file_exists(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0;
}

// The text without leading and trailing spaces and tabs, cut to the buffer.
void copy_trimmed(char* dst, size_t size, const char* text) {
  if (!text) {
    dst[0] = 0;
    return;
  }
  while (*text == ' ' || *text == '\t') ++text;
  // Measured after the leading blanks are skipped, so text made of blanks alone ends with n at 0
  // and stores an empty string. "  90210 " becomes "90210".
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  // Leaves room for the terminator, which is why the buffer must hold at least one byte.
  if (n >= size) n = size - 1;
  memcpy(dst, text, n);
  dst[n] = 0;
}

// Keeps the battery save as "<save>.bak"; true when there was none to keep or the copy worked.
bool back_up_sram(const char* save) {
  // A missing save counts as success, so that an import can also create the first save of a game.
  if (!file_exists(save)) return true;
  char bak[kBakPathMax];
  const int n = snprintf(bak, sizeof bak, "%s.bak", save);
  // A result of sizeof bak or more means the name was cut, and a cut name could point at another
  // file, so it is refused. A save path of 595 characters gives 599 and fits; 596 gives 600 and
  // fails.
  if (n < 0 || size_t(n) >= sizeof bak) return false;
  // Replaces an earlier backup: one generation is kept, the save as it was just before the latest
  // import or clear.
  return lm_copy_file(save, bak);
}

// Twelve digit values 1..8 from the entered text, or false.
bool password_digits(const char* text, uint8_t digits[LM_PASSWORD_DIGITS]) {
  int count = 0;
  for (const char* p = text ? text : ""; *p; ++p) {
    const char c = *p;
    // Separators are skipped, so the grouped form that launcher_model_password_reload displays,
    // such as "1234-5678-1234", can be entered again unchanged.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    // The count is tested before the store, so a thirteenth digit rejects the text instead of
    // being written past the array. After false the array may be partly filled and must not be
    // used.
    if (c < '1' || c > '8' || count == LM_PASSWORD_DIGITS) return false;
    digits[count++] = uint8_t(c - '0');
  }
  return count == LM_PASSWORD_DIGITS;
}

// Puts the record into an image of the whole file and replaces the file with it, so bytes outside
// the record keep their values. On a failure it returns silently; the caller then reloads the
// display from disk.
void write_password_record(const LauncherModel* m, const uint8_t digits[LM_PASSWORD_DIGITS]) {
  const char* path = m->password_record_path;
  // A negative offset counts as 0. launcher_model_password_reload applies the same rule, and the
  // two must agree or the record is read from another place than it was written to.
  const size_t at = m->password_record_offset > 0 ? size_t(m->password_record_offset) : 0;
  size_t min_size = m->password_file_size > 0 ? size_t(m->password_file_size)
                                              : size_t(kPasswordDefaultSize);
  // The record has to fit whole. With the default size of 2048 and an offset of 4096, the file
  // grows to 4096 plus the record size.
  if (min_size < at + LM_PASSWORD_RECORD_SIZE) min_size = at + LM_PASSWORD_RECORD_SIZE;

  uint8_t* old = nullptr;
  size_t old_len = 0;
  // A file that exists but cannot be read stops the write; going on would replace its other
  // contents with zeros.
  if (file_exists(path) && !lm_read_whole_file(path, &old, &old_len)) return;
  // A file longer than the minimum keeps its length, while a shorter one is extended with the
  // zeros that calloc supplies.
  const size_t size = old_len > min_size ? old_len : min_size;
  uint8_t* image = static_cast<uint8_t*>(calloc(size, 1));
  if (!image) {
    free(old);
    return;
  }
  if (old) memcpy(image, old, old_len);
  free(old);
  uint8_t* rec = image + at;
  // The magic, version, digits and check byte written here are what lm_password_record_read tests,
  // so a change to the layout must be made in both places.
  memcpy(rec, kLmPasswordMagic, sizeof kLmPasswordMagic);
  rec[sizeof kLmPasswordMagic] = LM_PASSWORD_VERSION;
  memcpy(rec + LM_PASSWORD_DIGITS_AT, digits, LM_PASSWORD_DIGITS);
  rec[LM_PASSWORD_CHECK_AT] = lm_password_check_byte(digits);
  file_replace(path, image, size, nullptr, 0);
  free(image);
}

// Stores the text for the screen and returns false, so that launcher_model_prepare_rom_patch can
// report and leave in one statement.
bool patch_fail(LauncherModel* m, const char* status) {
  lm_copy_text(m->rom_patch_status, sizeof m->rom_patch_status, status);
  return false;
}

// The 20 digest bytes become 40 hex digits, and the terminator makes 41.
void sha1_text(const uint8_t* data, size_t len, char out[41]) {
  uint8_t digest[20];
  trelvikui_sha1_compute(data, len, digest);
  trelvikui_sha1_hex(digest, out);
}

}  // namespace

// ---- File helpers ----

const char* lm_path_extension(const char* path) {
  // Only the file name is searched, so a dot in a folder name is not taken for an extension:
  // "roms.v1/game" gives ".rom" and "roms.v1/game.z64" gives ".z64".
  const char* name = lm_file_name_part(path);
  const char* dot = strrchr(name, '.');
  // The length includes the dot, so at most 11 characters may follow it. The result points into
  // the given path or at a literal; the caller must not free it.
  if (!dot || strlen(dot) > 12) return ".rom";
  return dot;
}

// ---- Memory cards ----

void launcher_model_set_memcard_path(LauncherModel* m, int32_t slot, const char* path) {
  if (!m || !card_slot(slot)) return;
  lm_copy_text(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
  // A chosen file is not a freshly made card. launcher_model_new_memcard sets the mark again after
  // calling this.
  m->memcard_new[slot] = 0;
  lm_inspect_memcard(m, slot);
}

void launcher_model_toggle_memcard(LauncherModel* m, int32_t slot) {
  if (!m || !card_slot(slot)) return;
  m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] ? 0 : 1;
}

void launcher_model_new_memcard(LauncherModel* m, int32_t slot, const char* path) {
  if (!m || !card_slot(slot) || !path || !path[0]) return;
  // Zero means success. When formatting fails, the slot keeps its previous card and path.
  if (trelvikui_memcard_format_file(path) != 0) return;
  launcher_model_set_memcard_path(m, slot, path);
  // Must come after the call above, which clears the mark.
  m->memcard_new[slot] = 1;
}

// ---- Virtual stylus ----

bool launcher_model_virtual_stylus_available(const LauncherModel* m) {
  return m && m->virtual_stylus_offered;
}

bool launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  // The setting has three states: negative is switched off, positive is switched on, and 0, no
  // choice made yet, counts as on.
  return m && m->virtual_stylus_offered && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (!m || !m->virtual_stylus_offered) return;
  // Writes -1 or 1 and never 0, so from the first toggle on the setting holds an explicit choice.
  m->settings.virtual_stylus = m->settings.virtual_stylus >= 0 ? -1 : 1;
}

// ---- Transfer Pak ----

void lm_inspect_tpak(LauncherModel* m, int32_t slot) {
  // Cleared before the early return, so details of an earlier cartridge do not stay visible after
  // its path was changed or removed.
  memset(&m->tpak_info[slot], 0, sizeof m->tpak_info[slot]);
  m->tpak_info_valid[slot] = 0;
  const LauncherSettings& s = m->settings;
  if (!m->tpak_inspect || !s.tpak_rom_path[slot][0]) return;
  TrelvikLauncherCTpakInfo info;
  memset(&info, 0, sizeof info);
  // An empty save path is handed to the inspector as null, meaning that no save was chosen.
  const char* save = s.tpak_save_path[slot][0] ? s.tpak_save_path[slot] : nullptr;
  // The callback fills a local record that reaches the model only on success, so a half-filled one
  // is dropped.
  if (m->tpak_inspect(s.tpak_rom_path[slot], save, &info)) {
    m->tpak_info[slot] = info;
    m->tpak_info_valid[slot] = 1;
  }
}

void launcher_model_set_tpak_rom(LauncherModel* m, int32_t slot, const char* path) {
  if (!m || !tpak_slot(m, slot)) return;
  LauncherSettings& s = m->settings;
  lm_copy_text(s.tpak_rom_path[slot], sizeof s.tpak_rom_path[slot], path);
  // Choosing a ROM switches the pak on even if it was switched off before; setting an empty path
  // leaves the state alone.
  if (s.tpak_rom_path[slot][0]) s.tpak_state[slot] = 1;
  lm_inspect_tpak(m, slot);
}

void launcher_model_set_tpak_save(LauncherModel* m, int32_t slot, const char* path) {
  if (!m || !tpak_slot(m, slot)) return;
  LauncherSettings& s = m->settings;
  lm_copy_text(s.tpak_save_path[slot], sizeof s.tpak_save_path[slot], path);
  // The details can depend on the save as well, so they are read again. Without a ROM the
  // inspection just leaves them empty.
  lm_inspect_tpak(m, slot);
}

void launcher_model_clear_tpak(LauncherModel* m, int32_t slot) {
  if (!m || !tpak_slot(m, slot)) return;
  LauncherSettings& s = m->settings;
  s.tpak_rom_path[slot][0] = 0;
  s.tpak_save_path[slot][0] = 0;
  // Back to undecided; with the ROM path now empty, launcher_model_tpak_enabled reads this as off.
  s.tpak_state[slot] = 0;
  lm_inspect_tpak(m, slot);
}

bool launcher_model_tpak_enabled(const LauncherModel* m, int32_t slot) {
  if (!m || !tpak_slot(m, slot)) return false;
  // An explicit choice, positive or negative, wins. At 0 the pak is on exactly when a ROM is set.
  const int32_t state = m->settings.tpak_state[slot];
  if (state > 0) return true;
  if (state < 0) return false;
  return m->settings.tpak_rom_path[slot][0] != 0;
}

void launcher_model_toggle_tpak(LauncherModel* m, int32_t slot) {
  if (!m || !tpak_slot(m, slot)) return;
  // Flips the state the user sees, not the raw number: an undecided slot with a ROM shows as on,
  // so the first toggle stores -1.
  m->settings.tpak_state[slot] = launcher_model_tpak_enabled(m, slot) ? -1 : 1;
}

// ---- Audio device, battery save, MSU-1, solar sensor, scaling, texture packs ----

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m) lm_copy_text(m->settings.audio_device, sizeof m->settings.audio_device, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
  // An empty name stands for the system's own choice, so passing null or "" to
  // launcher_model_set_audio_device returns to it.
  if (!m || !m->settings.audio_device[0]) return "(system default)";
  return m->settings.audio_device;
}

void launcher_model_import_sram(LauncherModel* m, const char* source_path) {
  if (!m || !m->sram_path || !m->sram_path[0] || !source_path || !source_path[0]) return;
  // Without its backup the old save would be lost if the new one is the wrong file.
  if (!back_up_sram(m->sram_path)) return;
  lm_copy_file(source_path, m->sram_path);
}

void launcher_model_clear_sram(LauncherModel* m) {
  if (!m || !m->sram_path || !m->sram_path[0] || !file_exists(m->sram_path)) return;
  // The save is removed only when its backup was written; otherwise it stays where it is.
  if (back_up_sram(m->sram_path)) unlink(m->sram_path);
}

void launcher_model_toggle_msu1(LauncherModel* m) {
  if (m && m->msu1_offered) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
  if (m) lm_copy_text(m->settings.msu1_dir, sizeof m->settings.msu1_dir, path);
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
  if (m && m->solar_offered) copy_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
  if (m && m->solar_offered) {
    copy_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
  }
}

void launcher_model_set_solar_source(LauncherModel* m, int32_t live) {
  if (m && m->solar_offered) m->settings.solar_source = live ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int32_t step) {
  // Steps outside the range move to the nearest end: -1 becomes 0 and 12 becomes 8.
  if (m && m->solar_offered) m->settings.solar_manual_step = lm_clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int32_t watts) {
  // Clamped in the same way: 1500 becomes 1200 and 0 becomes 300.
  if (m && m->solar_offered) m->settings.solar_full_sun = lm_clamp(watts, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m && m->integer_scale_offered) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m && m->hd_pack_offered) m->settings.hd_pack = m->settings.hd_pack ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
  if (m) lm_copy_text(m->settings.hd_pack_dir, sizeof m->settings.hd_pack_dir, path);
}

// ---- Password, Zapper, MSU-1 patch ----

void launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (!m) return;
  // A record path takes precedence; the text file is used only by a host that gives no record
  // path.
  if (m->password_record_path && m->password_record_path[0]) {
    uint8_t digits[LM_PASSWORD_DIGITS];
    // An entry that is not exactly twelve digits from 1 to 8 leaves both the file and the
    // displayed password as they were.
    if (!password_digits(text, digits)) return;
    write_password_record(m, digits);
    // Read back from disk, so the screen shows what the file really holds, even when the write
    // failed.
    launcher_model_password_reload(m);
    return;
  }
  if (m->password_text_path && m->password_text_path[0]) {
    const char* t = text ? text : "";
    // Two parts spare a joined buffer. The newline ends the line that
    // launcher_model_password_reload reads and strips again.
    const FileReplacePart parts[2] = {{t, strlen(t)}, {"\n", 1}};
    file_replace_parts(m->password_text_path, parts, 2, nullptr, 0);
    launcher_model_password_reload(m);
  }
}

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  if (!m || !m->zapper_offered) return;
  m->zapper_mouse = m->zapper_mouse ? 0 : 1;
  // The bindings take both switches at once, so the unchanged one is passed along with its current
  // value.
  launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (!m || !m->zapper_offered) return;
  m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
  launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

// Places ".msu1" before the extension: "/roms/Game.sfc" gives "/roms/Game.msu1.sfc", and
// "/roms/Game" gives "/roms/Game.msu1". The path must not be null, because the folder length is a
// pointer difference within it.
void lm_msu1_target_path(const char* game_path, char out[600]) {
  const char* name = lm_file_name_part(game_path);
  const char* dot = strrchr(name, '.');
  // Includes the final separator, since the name starts just after it; without a folder the length
  // is 0.
  const int folder_len = int(name - game_path);
  const int stem_len = dot ? int(dot - name) : int(strlen(name));
  snprintf(out, 600, "%.*s%.*s.msu1%s", folder_len, game_path, stem_len, name, dot ? dot : "");
}

// Writes the patched game beside the original, which is not changed, and then makes the new file
// the selected game.
void launcher_model_apply_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_offer_shown || !m->has_game_file || !m->msu1_patch_path ||
      !m->msu1_patch_path[0]) {
    return;
  }
  uint8_t* rom = nullptr;
  uint8_t* patch = nullptr;
  size_t rom_len = 0, patch_len = 0;
  if (!lm_read_whole_file(m->game_path, &rom, &rom_len)) return;
  if (!lm_read_whole_file(m->msu1_patch_path, &patch, &patch_len)) {
    free(rom);
    return;
  }
  uint8_t* out = nullptr;
  uint64_t out_len = 0;
  const bool applied = ips_apply(rom, rom_len, patch, patch_len, &out, &out_len);
  free(rom);
  free(patch);
  if (!applied) {
    fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  char target[600];
  lm_msu1_target_path(m->game_path, target);
  const int r = file_replace(target, out, size_t(out_len), nullptr, 0);
  free(out);
  if (r != FILE_REPLACE_OK) {
    fprintf(stderr, "launcher: cannot write %s\n", target);
    return;
  }
  fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
  // Marked done only once the patched file is in place. The earlier returns leave the offer as it
  // was, so it can be tried again.
  m->msu1_offer_done = 1;
  launcher_model_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_offer_shown) return;
  m->msu1_offer_shown = 0;
  m->msu1_offer_done = 1;
}

// ---- ROM patch ----

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
  if (!m || !m->rom_patch_offered) return;
  LauncherSettings& s = m->settings;
  lm_copy_text(s.rom_patch_path, sizeof s.rom_patch_path, path);
  s.rom_patch_enabled = s.rom_patch_path[0] ? 1 : 0;
  // A copy prepared earlier belongs to the previous patch and must not be started with the new
  // one.
  m->prepared_rom_path[0] = 0;
  m->prepared_rom_sha1[0] = 0;
  m->rom_patch_status[0] = 0;
}

// Works even when no patch is offered, and unlike launcher_model_set_rom_patch it also clears the
// results kept in the settings.
void launcher_model_clear_rom_patch(LauncherModel* m) {
  if (!m) return;
  LauncherSettings& s = m->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = 0;
  s.patched_source_path[0] = 0;
  s.patched_sha1[0] = 0;
  s.patched_crc32[0] = 0;
  m->prepared_rom_path[0] = 0;
  m->prepared_rom_sha1[0] = 0;
  m->rom_patch_status[0] = 0;
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (!m || !m->rom_patch_offered) return;
  LauncherSettings& s = m->settings;
  if (s.rom_patch_path[0]) {
    s.rom_patch_enabled = s.rom_patch_enabled ? 0 : 1;
    // Either direction makes the prepared copy stale; launcher_model_prepare_rom_patch has to run
    // again before the launch.
    m->prepared_rom_path[0] = 0;
    m->prepared_rom_sha1[0] = 0;
  } else {
    s.rom_patch_enabled = 0;
    lm_copy_text(m->rom_patch_status, sizeof m->rom_patch_status, "Select a patch file first.");
  }
}

// True means the launch may go on: with prepared_rom_path set when a patch was applied, or empty
// when the game runs unpatched. False means it must stop, with the reason in rom_patch_status.
bool launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!m) return true;
  LauncherSettings& s = m->settings;
  if (!m->rom_patch_offered || !s.rom_patch_enabled) {
    m->prepared_rom_path[0] = 0;
    m->prepared_rom_sha1[0] = 0;
    s.patched_sha1[0] = 0;
    s.patched_crc32[0] = 0;
    // Without a patch the source is the game file itself, and the empty checksums show that
    // nothing was patched.
    lm_copy_text(s.patched_source_path, sizeof s.patched_source_path, m->game_path);
    return true;
  }
  // Verified means a game file, at least one checksum configured and every one matched; the
  // cache name needs the SHA-1 among them.
  if (!launcher_model_rom_verified(m) || !m->game_sha1[0]) {
    return patch_fail(m, "The source ROM must verify before applying a patch.");
  }
  if (!s.rom_patch_path[0] || !m->patch_cache_dir || !m->patch_cache_dir[0]) {
    return patch_fail(m, "Patch file or cache directory is unavailable.");
  }
  uint8_t* rom = nullptr;
  uint8_t* patch = nullptr;
  size_t rom_len = 0, patch_len = 0;
  if (!lm_read_whole_file(m->game_path, &rom, &rom_len)) {
    return patch_fail(m, "Could not read the source ROM or patch file.");
  }
  if (!lm_read_whole_file(s.rom_patch_path, &patch, &patch_len)) {
    free(rom);
    return patch_fail(m, "Could not read the source ROM or patch file.");
  }
  uint8_t* out = nullptr;
  uint64_t out_len = 0;
  const bool applied = rom_patch_apply(rom, rom_len, patch, patch_len, &out, &out_len);
  free(rom);
  if (!applied) {
    free(patch);
    return patch_fail(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
  }
  char patch_sha1[41], result_sha1[41];
  // The hash of the patch file becomes part of the cache name, so it is taken before the buffer is
  // freed.
  sha1_text(patch, patch_len, patch_sha1);
  free(patch);
  sha1_text(out, size_t(out_len), result_sha1);
  // Checked only when the host names an expected result, and before anything is written, so a
  // mismatch leaves the cache alone.
  if (m->expected_patched_sha1 && m->expected_patched_sha1[0] &&
      strcmp(m->expected_patched_sha1, result_sha1) != 0) {
    free(out);
    return patch_fail(m, "This executable was built for a different patch release.");
  }
  // Always eight digits: 0x1a2b is stored as "00001a2b".
  snprintf(s.patched_crc32, sizeof s.patched_crc32, "%08x",
           trelvikui_crc32_compute(out, out_len));

  const char* dir = m->patch_cache_dir;
  // The directory was found not empty above, so there is a last character to look at.
  const char last = dir[strlen(dir) - 1];
  const char* sep = (last == '/' || last == '\\') ? "" : "/";
  char cache[kCacheNameMax + 16];
  // Named after the checksums of both inputs, so another game or another patch gets its own file,
  // while the same pair replaces its earlier copy.
  const int n = snprintf(cache, sizeof cache, "%s%s%s-%s%s", dir, sep, m->game_sha1, patch_sha1,
                         lm_path_extension(m->game_path));
  // The longest name accepted has 511 characters; with the four of ".tmp" that makes 515, still
  // below the second limit.
  if (n < 0 || size_t(n) >= kCacheNameMax || size_t(n) + 4 >= kCacheTempNameMax) {
    free(out);
    return patch_fail(m, "The patched-ROM cache path is too long.");
  }
  // Replaced whole, never deleted first: a failed write keeps the copy the last run prepared.
  char why[256] = {0};
  const int r = file_replace(cache, out, size_t(out_len), why, sizeof why);
  free(out);
  if (r != FILE_REPLACE_OK) {
    // The message depends on the word "rename" in the reason that file_replace reports; rewording
    // it there changes which text appears here.
    return patch_fail(m, strstr(why, "rename") ? "Could not publish the patched-ROM cache."
                                               : "Could not write the patched-ROM cache.");
  }
  // Set only after the cache file is in place, so the path never names a file that failed to be
  // written.
  lm_copy_text(m->prepared_rom_path, sizeof m->prepared_rom_path, cache);
  lm_copy_text(m->prepared_rom_sha1, sizeof m->prepared_rom_sha1, result_sha1);
  lm_copy_text(s.patched_sha1, sizeof s.patched_sha1, result_sha1);
  lm_copy_text(s.patched_source_path, sizeof s.patched_source_path, m->game_path);
  lm_copy_text(m->rom_patch_status, sizeof m->rom_patch_status,
               "Patch prepared and checksum-verified.");
  return true;
}
