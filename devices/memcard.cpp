// Memory-card images.
//
// Design. Two records (image, path, present, dirty). A card is present when its image holds
// a card the guest may use: read whole from its file, or formatted and written because no
// file existed. A file that exists but cannot be read, or is not exactly MEMCARD_BYTES long,
// leaves the card absent and the file untouched, with a message: those are the player's
// saves. Sector writes mark the card dirty; write_file puts the whole image into
// "<path>.<pid>.tmp", syncs it and renames it over the card, clearing dirty only when that all
// succeeded.
#include "devices/memcard.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- State ----

namespace {
struct MemcardSlot {
  uint8_t image[MEMCARD_BYTES];
  char path[MEMCARD_PATH_MAX];
  int32_t present;
  int32_t dirty;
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

// Makes the rename itself durable: the folder's entry is synced too. A file system that
// cannot sync folders says EINVAL; the card is written either way.
static void sync_folder(const char* path) {
  char dir[MEMCARD_PATH_MAX];
  snprintf(dir, sizeof dir, "%s", path);
  char* slash = strrchr(dir, '/');
  if (!slash)
    snprintf(dir, sizeof dir, ".");
  else if (slash == dir)
    dir[1] = 0;
  else
    *slash = 0;
  const int fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
    fprintf(stderr, "psxtrelvik: memory card %s: cannot sync its folder: %s\n", path,
            strerror(errno));
  close(fd);
}

// The whole image to a temporary file, synced to the disk, then renamed over the card, so a
// stop or a power loss at any moment leaves the old image or the new one. -> true when done.
static bool write_file(const char* path, const uint8_t* image) {
  // The process id keeps two programs on one card folder from writing the same temporary
  // file: one of them would otherwise rename the other's half-written image over the card.
  char tmp[MEMCARD_PATH_MAX + 32];
  snprintf(tmp, sizeof tmp, "%s.%ld.tmp", path, (long)getpid());
  FILE* f = fopen(tmp, "wb");
  if (!f) {
    fprintf(stderr, "psxtrelvik: memory card %s: cannot write %s: %s\n", path, tmp,
            strerror(errno));
    return false;
  }
  const size_t n = fwrite(image, 1, MEMCARD_BYTES, f);
  const bool flushed = fflush(f) == 0 && fsync(fileno(f)) == 0;
  const bool closed = fclose(f) == 0;
  if (n != MEMCARD_BYTES || !flushed || !closed) {
    fprintf(stderr, "psxtrelvik: memory card %s: writing %s failed: %s\n", path, tmp,
            strerror(errno));
    remove(tmp);
    return false;
  }
  if (rename(tmp, path) != 0) {
    fprintf(stderr, "psxtrelvik: memory card %s: cannot replace it: %s\n", path, strerror(errno));
    remove(tmp);
    return false;
  }
  sync_folder(path);
  return true;
}

static bool write_back(MemcardSlot* c) {
  if (!c->dirty || c->path[0] == 0) return true;
  if (!write_file(c->path, c->image)) return false;
  c->dirty = 0;
  return true;
}

// -> bytes read, or -1 when the file does not open (errno tells why).
static long read_image(const char* path, uint8_t* image) {
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  const size_t n = fread(image, 1, MEMCARD_BYTES, f);
  uint8_t extra;
  const size_t more = n == MEMCARD_BYTES ? fread(&extra, 1, 1, f) : 0;
  fclose(f);
  return (long)(n + more);
}

static void load_card(MemcardSlot* c) {
  const long n = read_image(c->path, c->image);
  if (n == (long)MEMCARD_BYTES) {
    c->present = 1;
    return;
  }
  if (n >= 0) {
    fprintf(
        stderr,
        "psxtrelvik: memory card %s is %ld bytes, not %u: the card is left out and the file kept\n",
        c->path, n, (unsigned)MEMCARD_BYTES);
    memset(c->image, 0, MEMCARD_BYTES);
    return;
  }
  if (errno != ENOENT) {
    fprintf(
        stderr,
        "psxtrelvik: memory card %s cannot be read (%s): the card is left out and the file kept\n",
        c->path, strerror(errno));
    return;
  }
  memcard_format(c->image);
  c->present = write_file(c->path, c->image) ? 1 : 0;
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
  const bool ok = write_file(path, image);
  free(image);
  return ok ? 0 : -1;
}

// ---- Sectors ----

int memcard_is_present(uint32_t card) {
  return card <= 1 ? s_cards[card].present : 0;
}

int memcard_read_sector(uint32_t card, uint32_t sector, uint8_t* out) {
  if (!card_ok(card) || sector >= MEMCARD_SECTORS) return -1;
  memcpy(out, s_cards[card].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
  return 0;
}

int memcard_write_sector(uint32_t card, uint32_t sector, const uint8_t* in) {
  if (!card_ok(card) || sector >= MEMCARD_SECTORS) return -1;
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
  FILE* f = fopen(path, "rb");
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
  if (card > 1 || !src || !s_cards[card].path[0]) return -1;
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
    c.present = c.path[0] && read_image(c.path, c.image) == (long)MEMCARD_BYTES;
    c.dirty = 0;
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
