// Memory-card images.
//
// Design. Two records (image, path, present, dirty, read_only). A card is present when its
// image holds a card the guest may use: read whole from its file, or formatted and written
// because nothing existed at the path. Anything else at the path (a file that is not exactly
// MEMCARD_BYTES long or cannot be read, a directory, a FIFO, a device, a link to nothing)
// leaves the card absent and the path untouched, with a line saying what is there: those may
// be the player's saves. A card file without write permission is present but read-only: the
// guest's writes are refused, as a write-protected card refuses them. Sector writes mark the
// card dirty; write_file replaces the card file whole through the shared file replacement
// (a temporary file beside the card, or beside a link's target, renamed over it), clearing
// dirty only when that succeeded.
#include "devices/memcard.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_open.h"
#include "common/file_replace.h"

// ---- State ----

namespace {
struct MemcardSlot {
  uint8_t image[MEMCARD_BYTES];
  char path[MEMCARD_PATH_MAX];
  int32_t present;
  int32_t dirty;
  int32_t read_only;  // the file refuses writes; the guest sees a write-protected card
};
}  // namespace

static MemcardSlot s_cards[2];

// ---- Helpers ----

static void set_path(MemcardSlot* c, const char* path) {
  snprintf(c->path, sizeof c->path, "%s", path);
}

static void default_path(char* out, size_t size, const char* dir, int n) {
  snprintf(out, size, "%s/card%d.mcd", dir, n);
}

static uint8_t frame_check(const uint8_t* frame) {
  uint8_t x = 0;
  for (unsigned i = 0; i + 1 < MEMCARD_SECTOR_BYTES; ++i) x ^= frame[i];
  return x;
}

// What is wrong with a whole image read from a file, or null when its header and directory
// frames are sound. The card is used either way: the console would show the game the same.
static const char* image_fault(const uint8_t* image, char* why, size_t why_size) {
  if (image[0] != 'M' || image[1] != 'C') {
    snprintf(why, why_size,
             "has no card header (it does not begin with \"MC\"): the game will see an "
             "unformatted card");
    return why;
  }
  if (frame_check(image) != image[MEMCARD_SECTOR_BYTES - 1]) {
    snprintf(why, why_size,
             "has a damaged header: its checksum byte is 0x%02X where the header's bytes give "
             "0x%02X",
             image[MEMCARD_SECTOR_BYTES - 1], frame_check(image));
    return why;
  }
  int bad = 0, first = 0;
  for (int k = 1; k <= (int)MEMCARD_DIR_ENTRIES; ++k) {
    const uint8_t* f = image + k * MEMCARD_SECTOR_BYTES;
    if (frame_check(f) == f[MEMCARD_SECTOR_BYTES - 1]) continue;
    if (!bad) first = k;
    ++bad;
  }
  if (!bad) return nullptr;
  snprintf(why, why_size,
           "has %d directory entr%s whose checksum is wrong (the first is entry %d): the game "
           "may see damaged saves",
           bad, bad == 1 ? "y" : "ies", first);
  return why;
}

// The whole image replaces the card file, so a stop or a power loss at any moment leaves the
// old image or the new one. -> true when done.
static bool write_file(MemcardSlot* c, const char* path, const uint8_t* image) {
  char why[MEMCARD_PATH_MAX * 2 + 128];
  const int r = file_replace(path, image, MEMCARD_BYTES, why, sizeof why);
  if (r == FILE_REPLACE_OK) return true;
  if (r == FILE_REPLACE_READ_ONLY && c) {
    if (!c->read_only)
      fprintf(stderr,
              "psxtrelvik: memory card %s is read-only: the game sees a write-protected card "
              "and nothing is saved to it\n",
              path);
    c->read_only = 1;
    c->dirty = 0;
    return false;
  }
  fprintf(stderr, "psxtrelvik: memory card %s was not saved: %s\n", path, why);
  return false;
}

static bool write_back(MemcardSlot* c) {
  if (!c->dirty || c->path[0] == 0 || c->read_only) return true;
  if (!write_file(c, c->path, c->image)) return false;
  c->dirty = 0;
  return true;
}

// Reads a whole card file into image. -> FILE_OPEN_OK with *bytes the file's size (the image
// holds a card only when that is MEMCARD_BYTES), else the refusal with why set.
static int read_image(const char* path, uint8_t* image, long long* bytes, char* why,
                      size_t why_size) {
  *bytes = 0;
  int fd = -1;
  const int r = file_open_regular(path, &fd, why, why_size);
  if (r != FILE_OPEN_OK) return r;
  struct stat st;
  const long long size = fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    snprintf(why, why_size, "cannot be read: %s", strerror(errno));
    return FILE_OPEN_FAILED;
  }
  const size_t n = fread(image, 1, MEMCARD_BYTES, f);
  uint8_t extra;
  const size_t more = n == MEMCARD_BYTES ? fread(&extra, 1, 1, f) : 0;
  const bool failed = ferror(f) != 0;
  const int err = errno;
  fclose(f);
  if (failed) {
    snprintf(why, why_size, "cannot be read: %s", strerror(err));
    return FILE_OPEN_FAILED;
  }
  *bytes = size >= 0 ? size : (long long)(n + more);
  return FILE_OPEN_OK;
}

static void load_card(MemcardSlot* c) {
  // Temporary files of a run that was killed while writing this card.
  file_replace_remove_stale(c->path);
  char why[MEMCARD_PATH_MAX + 160];
  long long bytes = 0;
  const int r = read_image(c->path, c->image, &bytes, why, sizeof why);
  if (r == FILE_OPEN_OK && bytes == (long long)MEMCARD_BYTES) {
    c->present = 1;
    char fault[200];
    if (const char* f = image_fault(c->image, fault, sizeof fault))
      fprintf(stderr, "psxtrelvik: memory card %s %s\n", c->path, f);
    char target[MEMCARD_PATH_MAX];
    char refusal[MEMCARD_PATH_MAX * 2 + 64];
    if (file_replace_check(c->path, target, sizeof target, refusal, sizeof refusal) ==
        FILE_REPLACE_READ_ONLY) {
      c->read_only = 1;
      fprintf(stderr,
              "psxtrelvik: memory card %s is read-only: the game sees a write-protected card "
              "and nothing is saved to it\n",
              c->path);
    }
    return;
  }
  memset(c->image, 0, MEMCARD_BYTES);
  if (r == FILE_OPEN_OK) {
    fprintf(
        stderr,
        "psxtrelvik: memory card %s is %lld bytes, not %u: the card is left out and the file kept\n",
        c->path, bytes, (unsigned)MEMCARD_BYTES);
    return;
  }
  if (r != FILE_OPEN_MISSING) {
    // Never a fresh card over what is there: a link to a missing file may name a card on a
    // drive that is not mounted yet.
    fprintf(stderr, "psxtrelvik: memory card %s %s: the card is left out and nothing is written there\n",
            c->path, why);
    return;
  }
  memcard_format(c->image);
  c->present = write_file(c, c->path, c->image) ? 1 : 0;
}

static bool card_ok(uint32_t card) {
  return card <= 1 && s_cards[card].present;
}

// ---- Set-up ----

void memcard_ensure_dir(const char* dir) {
  if (!dir || !dir[0]) return;
  char p[MEMCARD_PATH_MAX];
  snprintf(p, sizeof p, "%s", dir);
  size_t len = strlen(p);
  while (len > 1 && (p[len - 1] == '/' || p[len - 1] == '\\')) p[--len] = 0;
  for (size_t i = 1; i < len; ++i) {
    if (p[i] != '/' && p[i] != '\\') continue;
    const char keep = p[i];
    p[i] = 0;
    mkdir(p, 0755);
    p[i] = keep;
  }
  mkdir(p, 0755);
}

int memcard_init_slots(const char* dir, const MemcardInitConfig* config) {
  memset(s_cards, 0, sizeof s_cards);
  memcard_ensure_dir(dir);
  for (int i = 0; i < 2; ++i) {
    MemcardSlot* c = &s_cards[i];
    const int enabled = !config || (i == 0 ? config->card1_enabled : config->card2_enabled);
    if (!enabled) continue;
    const char* given = config ? (i == 0 ? config->card1_path : config->card2_path) : nullptr;
    if (given && given[0])
      set_path(c, given);
    else if (dir && dir[0])
      default_path(c->path, sizeof c->path, dir, i + 1);
    else
      continue;
    load_card(c);
  }
  return 0;
}

int memcard_init(const char* dir) {
  return memcard_init_slots(dir, nullptr);
}

void memcard_format(uint8_t* image) {
  memset(image, 0, MEMCARD_BYTES);
  auto check = [](uint8_t* s) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= s[i];
    s[127] = x;
  };
  image[0] = 'M';
  image[1] = 'C';
  check(image);
  for (int k = 1; k <= 15; ++k) {
    uint8_t* s = image + k * MEMCARD_SECTOR_BYTES;
    s[0] = 0xA0;
    s[8] = s[9] = 0xFF;
    check(s);
  }
  for (int k = 16; k <= 35; ++k) {
    uint8_t* s = image + k * MEMCARD_SECTOR_BYTES;
    memset(s, 0xFF, 4);
    s[8] = s[9] = 0xFF;
    check(s);
  }
  memcpy(image + 63 * MEMCARD_SECTOR_BYTES, image, MEMCARD_SECTOR_BYTES);
  memset(image + 64 * MEMCARD_SECTOR_BYTES, 0xFF, MEMCARD_BYTES - 64 * MEMCARD_SECTOR_BYTES);
}

int memcard_format_file(const char* path) {
  if (!path || !path[0]) return -1;
  uint8_t* image = (uint8_t*)malloc(MEMCARD_BYTES);
  if (!image) return -1;
  memcard_format(image);
  const bool ok = write_file(nullptr, path, image);
  free(image);
  return ok ? 0 : -1;
}

// ---- Sectors ----

int memcard_is_present(uint32_t card) {
  return card <= 1 ? s_cards[card].present : 0;
}

int memcard_is_read_only(uint32_t card) {
  return card <= 1 ? s_cards[card].read_only : 0;
}

int memcard_read_sector(uint32_t card, uint32_t sector, uint8_t* out) {
  if (!card_ok(card) || sector >= MEMCARD_SECTORS) return -1;
  memcpy(out, s_cards[card].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
  return 0;
}

int memcard_write_sector(uint32_t card, uint32_t sector, const uint8_t* in) {
  if (!card_ok(card) || sector >= MEMCARD_SECTORS || s_cards[card].read_only) return -1;
  memcpy(s_cards[card].image + sector * MEMCARD_SECTOR_BYTES, in, MEMCARD_SECTOR_BYTES);
  s_cards[card].dirty = 1;
  return 0;
}

int memcard_flush(uint32_t card) {
  if (card > 1) return 0;
  return write_back(&s_cards[card]) ? 0 : -1;
}

void memcard_flush_all(void) {
  memcard_flush(0);
  memcard_flush(1);
}

// ---- Files for hosts ----

int memcard_summary_path(const char* path, MemcardSummary* s) {
  if (!s) return -1;
  memset(s, 0, sizeof *s);
  s->total_blocks = MEMCARD_DIR_ENTRIES;
  if (!path || !path[0]) return 0;
  FILE* f = file_fopen_regular(path, nullptr, nullptr, 0);
  if (!f) return 0;
  s->found = 1;
  uint8_t* buf = (uint8_t*)malloc(MEMCARD_BYTES);
  if (!buf) {
    fclose(f);
    return 0;
  }
  const size_t n = fread(buf, 1, MEMCARD_BYTES, f);
  fclose(f);
  s->bytes_read = n;
  if (n == MEMCARD_BYTES && buf[0] == 'M' && buf[1] == 'C') {
    s->valid = 1;
    for (int k = 1; k <= 15; ++k) {
      s->in_use[k - 1] = (buf[k * MEMCARD_SECTOR_BYTES] >> 4) == 0x5;
      s->used_blocks += s->in_use[k - 1];
    }
  }
  free(buf);
  struct stat st;
  if (stat(path, &st) == 0) s->modified = (int64_t)st.st_mtime;
  return 0;
}

int memcard_export_raw(uint32_t card, uint8_t* dst) {
  if (!card_ok(card) || !dst) return -1;
  memcpy(dst, s_cards[card].image, MEMCARD_BYTES);
  return 0;
}

int memcard_import_raw(uint32_t card, const uint8_t* src) {
  if (card > 1 || !src || !s_cards[card].path[0] || s_cards[card].read_only) return -1;
  MemcardSlot* c = &s_cards[card];
  memcpy(c->image, src, MEMCARD_BYTES);
  c->present = 1;
  c->dirty = 1;
  return write_back(c) ? 0 : -1;
}

int memcard_rebind_dir(const char* dir) {
  if (!dir || !dir[0]) return -1;
  memcard_ensure_dir(dir);
  for (int i = 0; i < 2; ++i) {
    MemcardSlot* c = &s_cards[i];
    if (!c->present && !c->path[0]) continue;
    default_path(c->path, sizeof c->path, dir, i + 1);
    c->dirty = 1;
    write_back(c);
  }
  return 0;
}

int memcard_rebind_paths(const char* path0, const char* path1) {
  if (path0 && path0[0]) set_path(&s_cards[0], path0);
  if (path1 && path1[0]) set_path(&s_cards[1], path1);
  return 0;
}

int memcard_reload_bound(void) {
  for (MemcardSlot& c : s_cards) {
    char why[MEMCARD_PATH_MAX + 160];
    long long bytes = 0;
    c.present = c.path[0] && read_image(c.path, c.image, &bytes, why, sizeof why) == FILE_OPEN_OK &&
                bytes == (long long)MEMCARD_BYTES;
    c.dirty = 0;
    char target[MEMCARD_PATH_MAX];
    c.read_only = c.present && file_replace_check(c.path, target, sizeof target, nullptr, 0) ==
                                   FILE_REPLACE_READ_ONLY;
  }
  return 0;
}

// ---- Diagnostics ----

int memcard_debug_info(uint32_t card, const char** path, uint8_t first_two[2], int* present,
                       int* dirty) {
  if (card > 1) return -1;
  const MemcardSlot& c = s_cards[card];
  if (path) *path = c.path;
  if (first_two) {
    first_two[0] = c.image[0];
    first_two[1] = c.image[1];
  }
  if (present) *present = c.present;
  if (dirty) *dirty = c.dirty;
  return 0;
}

uint32_t memcard_debug_read_buffer(uint32_t card, uint32_t offset, uint32_t length, uint8_t* dst) {
  if (!card_ok(card) || offset > MEMCARD_BYTES - 1 || length == 0 || !dst) return 0;
  if (length > MEMCARD_BYTES - offset) length = MEMCARD_BYTES - offset;
  memcpy(dst, s_cards[card].image + offset, length);
  return length;
}
