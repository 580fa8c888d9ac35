// Slot files: their names per BIOS folder and disc, the one-time move of the old flat layout
// into BIOS folders, whole-file reads and writes and the 128 x 96 thumbnails.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_open.h"
#include "common/file_replace.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/savestate_internal.h"

namespace savestate_detail {

// Turns a slot number into file names built from the configured folder, entry address and disc
// token, and does all slot and thumbnail file work under those names. The disc scope is set first,
// then configure fills the shared Module, sorts old files into BIOS folders and clears stale
// temporaries. Until configure has run, the path builders return 0, and the reads, writes and
// queries that depend on them fail in turn. The Module is a function-local static, created on the
// first call.
Module& module() {
  static Module m;
  return m;
}

// Keeps at least one character, so "/" stays the root while "/a//" becomes "/a".
static void strip_trailing_separators(char* s) {
  size_t n = strlen(s);
  while (n > 1 && (s[n - 1] == '/' || s[n - 1] == '\\')) s[--n] = '\0';
}

void ensure_dir(const char* path) {
  if (!path || !*path) return;
  char buf[512];
  snprintf(buf, sizeof buf, "%s", path);
  strip_trailing_separators(buf);
  // Starts at the second character so that a leading slash is not cut down to an empty path. For
  // "/a/b" the loop makes "/a" and the call after it makes "/a/b". Results are ignored because an
  // existing directory also makes mkdir fail; a real failure shows up when a file is opened there.
  for (char* p = buf + 1; *p; ++p) {
    if (*p == '/' || *p == '\\') {
      *p = '\0';
      mkdir(buf, 0755);
      *p = '/';
    }
  }
  mkdir(buf, 0755);
}

}  // namespace savestate_detail

using savestate_detail::ensure_dir;
using savestate_detail::module;

namespace {

constexpr size_t kReadSlotMax = 8388608;
// Its presence in the root folder tells configure that the move into BIOS folders has already been
// done.
constexpr const char* kMarker = ".pst_bios_isolated";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "state_" + 1..8 hex digits + "_slot" + two decimal digits + ".pst", nothing more.
bool is_legacy_slot_name(const char* n) {
  if (strncmp(n, "state_", 6) != 0) return false;
  const char* p = n + 6;
  int hex = 0;
  while (is_hex(p[hex])) ++hex;
  // The limit of 8 digits bounds the whole name at 6 + 8 + 5 + 2 + 4 = 25 characters, which the
  // 32-byte entries in migrate_flat_layout rely on. Names with a disc token fail the next test,
  // since "_slot" must follow the digits directly.
  if (hex < 1 || hex > 8) return false;
  p += hex;
  if (strncmp(p, "_slot", 5) != 0) return false;
  p += 5;
  if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9')) return false;
  return strcmp(p + 2, ".pst") == 0;
}

// Chooses the BIOS folder for an old file from its first three 32-bit words. Only a full header
// with the right magic, a second word of 5 and a third word equal to own_wordsum goes to openbios;
// an unreadable or short file, or an own_wordsum of 0, falls to scph1001.
const char* legacy_target(const char* path, uint32_t own_wordsum) {
  FILE* f = file_fopen_regular(path, nullptr, nullptr, 0);
  if (!f) return "scph1001";
  uint32_t h[3] = {0, 0, 0};
  const size_t got = fread(h, 1, sizeof h, f);
  fclose(f);
  if (got == sizeof h && h[0] == BOOT_STATE_MAGIC && h[1] == 5 && own_wordsum != 0 &&
      h[2] == own_wordsum)
    return "openbios";
  return "scph1001";
}

void migrate_flat_layout(const char* root, uint32_t own_wordsum, int* moved, int* skipped) {
  *moved = *skipped = 0;
  DIR* d = opendir(root);
  if (!d) return;
  // Renaming while listing could show a moved file twice or skip one: the matching names
  // are collected first (a slot name is short, so 32 bytes hold it).
  char (*names)[32] = nullptr;
  size_t count = 0, cap = 0;
  while (struct dirent* e = readdir(d)) {
    if (!is_legacy_slot_name(e->d_name)) continue;
    if (count == cap) {
      cap = cap ? cap * 2 : 16;
      auto* grown = static_cast<char(*)[32]>(realloc(names, cap * sizeof *names));
      // A failed realloc leaves the old block valid, so the names collected so far are still moved
      // and then freed.
      if (!grown) break;
      names = grown;
    }
    memcpy(names[count++], e->d_name, strlen(e->d_name) + 1);  // at most 25 characters
  }
  closedir(d);
  for (size_t i = 0; i < count; ++i) {
    const char* name = names[i];
    char from[1100], folder[600], to[1100];
    snprintf(from, sizeof from, "%s/%s", root, name);
    struct stat st;
    // A directory or other non-regular entry with a matching name stays where it is and is counted
    // in neither total.
    if (stat(from, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const char* token = legacy_target(from, own_wordsum);
    snprintf(folder, sizeof folder, "%s/%s", root, token);
    ensure_dir(folder);
    snprintf(to, sizeof to, "%s/%s", folder, name);
    // rename would silently replace an existing target, so a file already in the BIOS folder wins
    // and the old one stays in the root. A failed rename counts as skipped too.
    if (access(to, F_OK) == 0) {
      ++*skipped;
    } else if (rename(from, to) == 0) {
      ++*moved;
    } else {
      ++*skipped;
    }
  }
  free(names);
}

// Matters only when a disc token is set: the slot names then contain "_disc", so files without it
// can no longer be reached through a slot number. It counts and reports them but renames nothing.
void warn_undisced_files(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return;
  int count = 0;
  while (struct dirent* e = readdir(d)) {
    const char* n = e->d_name;
    const size_t len = strlen(n);
    if (len > 4 && strncmp(n, "state_", 6) == 0 && strcmp(n + len - 4, ".pst") == 0 &&
        !strstr(n, "_disc"))
      ++count;
  }
  closedir(d);
  if (count > 0)
    printf("psxtrelvik: %d savestate(s) in %s predate per-disc naming and are not listed; "
           "nothing in them says which disc they were taken on, so rename with the disc token to "
           "use one.\n",
           count, dir);
}

bool file_size_of(const char* path, long long* out) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *out = st.st_size;
  return true;
}

// Must build the same name as savestate_slot_path apart from the extension, or a thumbnail would
// lose its slot. snprintf returns the length it needed, so a name that does not fit gives 0 and a
// cut-off path is not used.
int thumb_path(int slot, char* buf, size_t size) {
  const auto& m = module();
  if (!m.configured || slot < 0 || slot >= SAVESTATE_SLOT_COUNT || !buf || size == 0) return 0;
  const int n = snprintf(buf, size, "%s%sstate_%08X%s_slot%02d.thumb", m.dir, m.dir[0] ? "/" : "",
                         m.entry_pc, m.disc_token, slot);
  return n > 0 && size_t(n) < size;
}

// Replaces the file whole (common/file_replace.h), so a failed write leaves whatever the path
// held. what names the caller in the failure line.
bool write_replacing(const char* path, const void* a, size_t alen, const void* b, size_t blen,
                     const char* what) {
  // Two parts let the thumbnail pass its header and pixels without joining them in one buffer; a
  // slot write leaves the second part empty.
  const FileReplacePart parts[2] = {{a, alen}, {b, blen}};
  char why[1200];
  if (file_replace_parts(path, parts, 2, why, sizeof why) == FILE_REPLACE_OK) return true;
  fprintf(stderr, "savestate: %s('%s') failed: %s\n", what, path, why);
  return false;
}

// A run stopped in the middle of writing a slot or its thumbnail leaves the temporary file
// (about 100 KB each); those of runs that no longer go on are removed.
void remove_stale_slot_temps() {
  // Covers only the names of the current folder, entry address and disc, so it has to run after
  // those are set.
  for (int slot = 0; slot < SAVESTATE_SLOT_COUNT; ++slot) {
    char path[600];
    if (savestate_slot_path(slot, path, sizeof path)) file_replace_remove_stale(path);
    if (thumb_path(slot, path, sizeof path)) file_replace_remove_stale(path);
  }
}

}  // namespace

// Disc 2 gives the token "_disc2"; zero or a negative number clears it. Configure already uses the
// token for its warning and for the temporary files it removes, which is why this comes first.
void savestate_set_disc_scope(int disc) {
  auto& m = module();
  if (disc > 0)
    snprintf(m.disc_token, sizeof m.disc_token, "_disc%d", disc);
  else
    m.disc_token[0] = '\0';
}

void savestate_configure(const char* state_dir, uint32_t bios_checksum, uint32_t entry_pc,
                         const char* bios_token, uint32_t own_image_wordsum) {
  auto& m = module();
  m.bios_checksum = bios_checksum;
  m.entry_pc = entry_pc;
  // Set before the folder work below because remove_stale_slot_temps gets its paths from functions
  // that return 0 while this is clear.
  m.configured = 1;
  m.root[0] = m.dir[0] = m.bios_token[0] = '\0';
  // With no state folder, dir stays empty and slot names are relative to the working directory.
  if (!state_dir || !*state_dir) return;
  // Without a BIOS token the slots live directly in the root, and neither the move nor the marker
  // takes place.
  if (!bios_token || !*bios_token) {
    snprintf(m.root, sizeof m.root, "%s", state_dir);
    savestate_detail::strip_trailing_separators(m.root);
    snprintf(m.dir, sizeof m.dir, "%s", m.root);
    ensure_dir(m.dir);
    remove_stale_slot_temps();
    return;
  }
  snprintf(m.root, sizeof m.root, "%s", state_dir);
  savestate_detail::strip_trailing_separators(m.root);
  snprintf(m.bios_token, sizeof m.bios_token, "%s", bios_token);
  m.openbios_wordsum = own_image_wordsum;

  char marker[600];
  snprintf(marker, sizeof marker, "%s/%s", m.root, kMarker);
  if (access(marker, F_OK) != 0) {
    ensure_dir(m.root);
    int moved = 0, skipped = 0;
    migrate_flat_layout(m.root, m.openbios_wordsum, &moved, &skipped);
    // Written even when nothing was moved, so later starts skip the scan. If it cannot be created,
    // the next start scans again, which does no harm to files already moved because they are no
    // longer in the root.
    if (FILE* f = fopen(marker, "wb")) {
      fprintf(f, "psxtrelvik-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
      fclose(f);
    }
    if (moved > 0 || skipped > 0)
      printf("psxtrelvik: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) "
             "under %s\n",
             moved, skipped, m.root);
  }
  const int n = snprintf(m.dir, sizeof m.dir, "%s/%s", m.root, m.bios_token);
  // A joined path that does not fit 512 bytes falls back to the root instead of using a cut-off
  // folder name.
  if (n < 0 || size_t(n) >= sizeof m.dir) snprintf(m.dir, sizeof m.dir, "%s", m.root);
  ensure_dir(m.dir);
  if (m.disc_token[0]) warn_undisced_files(m.dir);
  remove_stale_slot_temps();
}

const char* savestate_dir(void) { return module().dir; }
const char* savestate_root_dir(void) { return module().root; }
const char* savestate_bios_token(void) { return module().bios_token; }
uint32_t savestate_openbios_wordsum(void) { return module().openbios_wordsum; }

void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
  if (bios_checksum) *bios_checksum = module().bios_checksum;
  if (entry_pc) *entry_pc = module().entry_pc;
}

int savestate_slot_path(int slot, char* buf, size_t size) {
  const auto& m = module();
  if (!m.configured || slot < 0 || slot >= SAVESTATE_SLOT_COUNT || !buf || size == 0) return 0;
  // The separator is dropped for an empty dir, since a leading slash would point at the file
  // system root. Entry address 0x80010000, disc 2 and slot 3 give state_80010000_disc2_slot03.pst.
  const int n = snprintf(buf, size, "%s%sstate_%08X%s_slot%02d.pst", m.dir, m.dir[0] ? "/" : "",
                         m.entry_pc, m.disc_token, slot);
  return n > 0 && size_t(n) < size;
}

// An empty file counts as no slot, the same rule savestate_slot_mtime applies.
int savestate_slot_exists(int slot) {
  char path[600];
  long long size = 0;
  return savestate_slot_path(slot, path, sizeof path) && file_size_of(path, &size) && size > 0;
}

int savestate_slot_mtime(int slot, time_t* out) {
  if (out) *out = 0;
  char path[600];
  if (!savestate_slot_path(slot, path, sizeof path)) return 0;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  if (out) *out = st.st_mtime;
  return 1;
}

int savestate_read_slot(int slot, uint8_t** out, size_t* out_len) {
  if (out) *out = nullptr;
  if (out_len) *out_len = 0;
  char path[600];
  if (!out || !out_len || !savestate_slot_path(slot, path, sizeof path)) return 0;
  FILE* f = file_fopen_regular(path, nullptr, nullptr, 0);
  if (!f) return 0;
  long long size = 0;
  // The size is assigned before it is tested, and a failed ftell returns -1, which the same test
  // as an empty file catches. Files over 8 MiB are turned away before any memory is allocated.
  if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) <= 0 || size_t(size) > kReadSlotMax ||
      fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return 0;
  }
  uint8_t* buf = static_cast<uint8_t*>(malloc(size_t(size)));
  if (!buf) {
    fclose(f);
    return 0;
  }
  const size_t got = fread(buf, 1, size_t(size), f);
  fclose(f);
  // The file may have shrunk since it was measured; a partial state is dropped, and both outputs
  // keep the null and 0 set at the top.
  if (got != size_t(size)) {
    free(buf);
    return 0;
  }
  *out = buf;
  *out_len = got;
  return 1;
}

int savestate_write_slot(int slot, const uint8_t* bytes, size_t len) {
  if (!bytes || len == 0) return 0;
  const auto& m = module();
  char path[600];
  if (!m.configured || slot < 0 || slot >= SAVESTATE_SLOT_COUNT ||
      !savestate_slot_path(slot, path, sizeof path)) {
    fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
            slot, m.dir, m.configured);
    return 0;
  }
  // Makes the folder again in case it was removed after configure.
  ensure_dir(m.dir);
  return write_replacing(path, bytes, len, nullptr, 0, "write_slot") ? 1 : 0;
}

// Reads the whole slot file on each call and leaves the verdict to boot_state_check_buffer. The
// reason "missing" also covers an empty, oversized or unreadable file. A null reason is allowed
// for the texts set here.
int savestate_slot_compatible(int slot, char* reason, size_t reason_size) {
  auto say = [&](const char* text) {
    if (reason && reason_size) snprintf(reason, reason_size, "%s", text);
  };
  const auto& m = module();
  if (!m.configured) {
    say("not_configured");
    return 0;
  }
  uint8_t* buf = nullptr;
  size_t len = 0;
  if (!savestate_read_slot(slot, &buf, &len)) {
    say("missing");
    return 0;
  }
  const int ok = boot_state_check_buffer(buf, len, m.bios_checksum, m.entry_pc, reason, reason_size);
  free(buf);
  return ok;
}

void savestate_sample_thumb(uint32_t* px, uint32_t disabled_fill) {
  const size_t count = size_t(SAVESTATE_THUMB_W) * SAVESTATE_THUMB_H;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled) {
    for (size_t i = 0; i < count; ++i) px[i] = disabled_fill;
    return;
  }
  const uint32_t w = info.width > 0 ? uint32_t(info.width) : 320u;
  const uint32_t h = info.height > 0 ? uint32_t(info.height) : 240u;
  // Integer scaling picks the source pixel: at 320 x 240, x = 127 reads column 127 * 320 / 128 =
  // 317 and y = 95 reads row 237. All pixels use the one display description fetched above.
  for (uint32_t y = 0; y < uint32_t(SAVESTATE_THUMB_H); ++y)
    for (uint32_t x = 0; x < uint32_t(SAVESTATE_THUMB_W); ++x)
      px[y * SAVESTATE_THUMB_W + x] =
          gpu_display_pixel_argb(&info, x * w / SAVESTATE_THUMB_W, y * h / SAVESTATE_THUMB_H) |
          0xFF000000u;
}

int savestate_capture_thumb(int slot) {
  char path[600];
  if (!thumb_path(slot, path, sizeof path)) return 0;
  // Static to keep 48 KiB off the stack, so two captures must not run at the same time.
  static uint32_t px[SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
  savestate_sample_thumb(px, 0xFF000000u);
  const uint32_t header[3] = {SAVESTATE_THUMB_MAGIC, uint32_t(SAVESTATE_THUMB_W),
                              uint32_t(SAVESTATE_THUMB_H)};
  return write_replacing(path, header, sizeof header, px, sizeof px, "thumbnail") ? 1 : 0;
}

// Accepts exactly 128 x 96 and does no scaling. The buffer is meaningful only when the result is
// 1: a wrong header leaves it untouched, but a file that ends early may have filled part of it.
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
  char path[600];
  if (!pixels || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H ||
      !thumb_path(slot, path, sizeof path))
    return 0;
  FILE* f = file_fopen_regular(path, nullptr, nullptr, 0);
  if (!f) return 0;
  uint32_t header[3];
  bool ok = fread(header, 1, sizeof header, f) == sizeof header &&
            header[0] == SAVESTATE_THUMB_MAGIC && header[1] == uint32_t(SAVESTATE_THUMB_W) &&
            header[2] == uint32_t(SAVESTATE_THUMB_H);
  const size_t count = size_t(SAVESTATE_THUMB_W) * SAVESTATE_THUMB_H;
  ok = ok && fread(pixels, 4, count, f) == count;
  fclose(f);
  return ok ? 1 : 0;
}
