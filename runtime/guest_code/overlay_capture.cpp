// The overlay capture store: the table of CD-ROM DMA blocks, the executed-page masks, the
// capture file and the commit that makes every snapshot durable.
//
// A snapshot is written to a temporary file, fsynced and hashed (FNV-1a 64); under the commit
// lock it is copied into the content-addressed history folder and renamed onto the capture
// path unless a newer snapshot already holds it. The durable history step after it has its
// own lock: its sequence number and the last signature it entered are shared by every thread
// that commits, and each log line must stay whole.
#include "runtime/guest_code/overlay_capture.h"

#include <SDL3/SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "devices/crc32.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/overlay_capture_internal.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/memory.h"

// Keeps the blocks that CD-ROM DMA loaded and turns the RAM pages that ran code into JSON
// snapshots on disk. capture_executed_pages reduces an executed-word bitmap to a page mask,
// write_and_commit_snapshot writes the masked pages as windows and publishes the file, and
// durable_history then logs its signature. Outside tests, recording starts with the first block
// seen while the store is enabled and a game has started; until then overlay_capture_write_range
// returns 0. Set the path before configuring the history, because the log is placed in the folder
// the path names at that moment.
std::atomic<uint32_t> g_overlay_capture_seq{0};

namespace {

constexpr const char* kSchema = "psxtrelvik overlay capture v2";
constexpr size_t kChunk = 65536;
// The signature names the files in the history folder, so a change to either constant would give
// known content a new name and store it again.
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// One DMA block, identified by its exact start address. The table owns data, a malloc copy of len
// bytes.
struct CaptureEntry {
  uint32_t addr;
  uint32_t len;
  uint8_t* data;
  uint32_t spare;  // cleared on every update
};

CaptureEntry s_table[OVERLAY_CAPTURE_TABLE_SIZE];
uint32_t s_count = 0;
int s_enabled = 0;
// Goes to 1 once a game runs and stays there even if capture is disabled later; the test reset
// clears it.
std::atomic<int> s_active{0};

char s_path[OVERLAY_CAPTURE_PATH_MAX] = "overlay_captures.json";
SDL_Mutex* s_commit_lock = nullptr;
SDL_Mutex* s_history_lock = nullptr;
// Highest sequence renamed onto the capture path. Sequences start at 1, because the counter is
// incremented before use, so 0 lets the first snapshot through.
uint64_t s_latest_committed = 0;

// Durable history (under s_history_lock once configured).
int s_hist_enabled = 0;
char s_persist_dir[600] = "";
char s_game_id[64] = "UNKNOWN";
char s_session[64] = "";
char s_addendum[OVERLAY_CAPTURE_PATH_MAX + 40] = "";
uint32_t s_hist_seq = 0;
uint64_t s_last_sig = 0;
int s_last_sig_set = 0;

// overlay_capture_set_path calls this before it starts the preserve writer, so that thread finds
// both locks already made.
void ensure_locks(void) {
  if (!s_commit_lock) s_commit_lock = SDL_CreateMutex();
  if (!s_history_lock) s_history_lock = SDL_CreateMutex();
}

// The executed and dispatch bitmaps have one bit per 4 bytes of RAM: address 0x3004 is bit 3073,
// which is bit 1 of bm[96]. A page mask has one bit per 4 KB page instead.
int bit(const uint32_t* bm, uint32_t i) {
  return (bm[i >> 5] >> (i & 31)) & 1u;
}

// ---- Files ----

// A 64 KB buffer of its own for each file step: the steps run on several threads at once.
struct Chunk {
  // Null when memory is short, so the users test p before the first read.
  uint8_t* p = (uint8_t*)malloc(kChunk);
  ~Chunk() { free(p); }
};

// Closes f whatever went wrong before. ferror also reports a write that failed earlier, which is
// why the JSON writers need not check each call.
int fsync_close(FILE* f) {
  int ok = fflush(f) == 0 && !ferror(f) && fsync(fileno(f)) == 0;
  if (fclose(f) != 0) ok = 0;
  return ok;
}

// dst <- src through dst's temporary name, flushed and fsynced before the rename.
int copy_file_durable(const char* src, const char* dst, const char* tmp) {
  Chunk buf;
  if (!buf.p) return 0;
  FILE* in = fopen(src, "rb");
  if (!in) return 0;
  FILE* out = fopen(tmp, "wb");
  if (!out) {
    fclose(in);
    return 0;
  }
  int ok = 1;
  size_t n;
  while ((n = fread(buf.p, 1, kChunk, in)) > 0)
    if (fwrite(buf.p, 1, n, out) != n) {
      ok = 0;
      break;
    }
  if (ferror(in)) ok = 0;
  fclose(in);
  if (!fsync_close(out)) ok = 0;
  if (ok && rename(tmp, dst) != 0) ok = 0;
  // On failure dst keeps its former content, since the rename is the only step that touches it.
  if (!ok) remove(tmp);
  return ok;
}

// 1 equal, 0 different, -1 a file that cannot be read.
int files_equal(const char* a, const char* b) {
  Chunk ba, bb;
  if (!ba.p || !bb.p) return -1;
  FILE* fa = fopen(a, "rb");
  if (!fa) return -1;
  FILE* fb = fopen(b, "rb");
  if (!fb) {
    fclose(fa);
    return -1;
  }
  int r = 1;
  for (;;) {
    size_t na = fread(ba.p, 1, kChunk, fa), nb = fread(bb.p, 1, kChunk, fb);
    if (na != nb || memcmp(ba.p, bb.p, na) != 0) {
      r = 0;
      break;
    }
    if (na == 0) break;
  }
  // A read error also shows up as a short count and would pass for a difference or an end of file,
  // so it overrides the result.
  if (ferror(fa) || ferror(fb)) r = -1;
  fclose(fa);
  fclose(fb);
  return r;
}

int file_exists(const char* p) {
  struct stat st;
  return stat(p, &st) == 0;
}

int file_signature(const char* path, uint64_t* out) {
  Chunk buf;
  if (!buf.p) return 0;
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  uint64_t h = kFnvBasis;
  size_t n;
  while ((n = fread(buf.p, 1, kChunk, f)) > 0)
    for (size_t i = 0; i < n; ++i) h = (h ^ buf.p[i]) * kFnvPrime;
  const int ok = !ferror(f);
  fclose(f);
  *out = h;
  return ok;
}

// ---- Capture file ----

void put_b64(FILE* f, const uint8_t* p, uint32_t n) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char out[4];
  for (uint32_t i = 0; i < n; i += 3) {
    const uint32_t r = n - i;
    const uint32_t v =
        (uint32_t)p[i] << 16 | (r > 1 ? (uint32_t)p[i + 1] << 8 : 0) | (r > 2 ? p[i + 2] : 0);
    out[0] = a[(v >> 18) & 63];
    out[1] = a[(v >> 12) & 63];
    out[2] = r > 1 ? a[(v >> 6) & 63] : '=';
    out[3] = r > 2 ? a[v & 63] : '=';
    fwrite(out, 1, 4, f);
  }
}

// Lists the set words of a window as KSEG0-style addresses: the bit for RAM offset 0x3004 is
// written as 0x80003004. The second bound keeps the bitmap index inside RAM.
void put_pcs(FILE* f, const uint32_t* bm, uint32_t start, uint32_t size) {
  fputc('[', f);
  int first = 1;
  for (uint32_t a = start; a < start + size && a < PSX_RAM_SIZE; a += 4) {
    if (!bit(bm, a >> 2)) continue;
    fprintf(f, first ? "\"0x%08X\"" : ", \"0x%08X\"", a | 0x80000000u);
    first = 0;
  }
  fputc(']', f);
}

int has_bits(const uint32_t* bm, uint32_t start, uint32_t size) {
  for (uint32_t a = start; a < start + size && a < PSX_RAM_SIZE; a += 4)
    if (bit(bm, a >> 2)) return 1;
  return 0;
}

// The windows of pages [first, stop): one per maximal run of set pages.
void write_json_window(FILE* f, const uint32_t* mask, uint32_t first, uint32_t stop,
                       const uint32_t* dispatch, const uint32_t* exec, const uint8_t* ram,
                       int* written) {
  uint32_t p = first;
  while (p < stop) {
    if (!bit(mask, p)) {
      ++p;
      continue;
    }
    // The run is cut at stop, so touching pages on both sides of a range border land in separate
    // windows. Pages 3 and 4 set with page 5 clear give start 0x3000 and size 0x2004.
    uint32_t e = p;
    while (e < stop && bit(mask, e)) ++e;
    const uint32_t start = p << 12;
    // The first word after the run belongs to the window, unless the run ends RAM.
    const uint32_t size = ((e - p) << 12) + (e >= PSX_RAM_SIZE >> 12 ? 0 : 4);
    p = e;
    if (!has_bits(exec, start, size) && !has_bits(dispatch, start, size)) continue;
    // written carries over from one page range to the next, so the comma also separates windows of
    // different ranges and none comes before the first.
    if (*written) fputs(",\n", f);
    *written = 1;
    fprintf(f, "  {\n    \"schema\": \"%s\",\n    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n",
            kSchema, (start & 0x1FF000u) | 0x80000000u, size);
    fputs("    \"bytes_b64\": \"", f);
    put_b64(f, ram + start, size);
    fputs("\",\n    \"executed_pcs\": ", f);
    put_pcs(f, exec, start, size);
    fputs(",\n    \"dispatch_entry_pcs\": ", f);
    put_pcs(f, dispatch, start, size);
    fputs(",\n    \"function_entry_pcs\": [],\n    \"seeds\": ", f);
    put_pcs(f, dispatch, start, size);
    fputs("\n  }", f);
  }
}

// ---- Durable history ----

void json_escape_path(FILE* f, const char* s) {
  fputc('"', f);
  for (; *s; ++s) {
    // Without the unsigned cast a byte from 0x80 up could be negative and be taken for a control
    // character; such bytes are copied unchanged.
    const unsigned char c = (unsigned char)*s;
    if (c == '"' || c == '\\') {
      fputc('\\', f);
      fputc(c, f);
    } else if (c < 0x20) {
      fprintf(f, "\\u%04X", c);
    } else {
      fputc(c, f);
    }
  }
  fputc('"', f);
}

// The capture file's JSON without white space outside strings.
int put_compact(FILE* out, const char* path) {
  FILE* in = fopen(path, "rb");
  if (!in) return 0;
  // esc marks that the previous character was an unescaped backslash, so an escaped quote does not
  // end the string.
  int in_str = 0, esc = 0, c;
  while ((c = fgetc(in)) != EOF) {
    if (in_str) {
      fputc(c, out);
      if (esc)
        esc = 0;
      else if (c == '\\')
        esc = 1;
      else if (c == '"')
        in_str = 0;
    } else if (c == '"') {
      in_str = 1;
      fputc(c, out);
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      fputc(c, out);
    }
  }
  const int ok = !ferror(in);
  fclose(in);
  return ok;
}

// One whole line appended; a failed append is cut back so that no half line stays.
int append_addendum(const char* reason, uint64_t sig, const char* durable,
                    const char* history_copy) {
  FILE* f = fopen(s_addendum, "ab+");
  if (!f) return 0;
  if (fseek(f, 0, SEEK_END) != 0) {
    fclose(f);
    return 0;
  }
  const long before = ftell(f);
  int ok = 1;
  if (before > 0) {
    if (fseek(f, -1, SEEK_END) == 0) {
      const int last = fgetc(f);
      // C requires a positioning call between reading and writing one stream. The newline ends a
      // last line that was left unfinished, so the new entry starts on its own line.
      fseek(f, 0, SEEK_END);
      if (last != '\n') fputc('\n', f);
    } else {
      ok = 0;
    }
  }
  if (ok) {
    // With a durable copy the line only names that file (v2); without one it carries the captures
    // themselves (v1), so a failed copy does not lose the data.
    fprintf(
        f,
        "{\"schema\":\"psxtrelvik overlay capture addendum %s\",\"game\":\"%s\",\"session\":\"%s\","
        "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
        durable ? "v2" : "v1", s_game_id, s_session, s_hist_seq,
        reason && *reason ? reason : "snapshot", (unsigned long long)sig);
    if (durable) {
      fputs("\"snapshot\":", f);
      json_escape_path(f, durable);
    } else {
      fputs("\"captures\":", f);
      if (!put_compact(f, history_copy)) ok = 0;
    }
    fputs("}\n", f);
  }
  // fflush comes first and runs even when ok is already 0: bytes still buffered would otherwise
  // reach the file in fclose, after the cut.
  if (fflush(f) != 0 || ferror(f) || fsync(fileno(f)) != 0) ok = 0;
  if (!ok && before >= 0 && ftruncate(fileno(f), before) == 0) fsync(fileno(f));
  fclose(f);
  return ok;
}

// Runs after the commit lock is released and reads the history copy, because the temporary file
// has been renamed or removed by then. Content equal to the last entry is skipped, so A, A, B, A
// gives three entries. A failure here is only printed; the snapshot still counts as written.
void durable_history(uint64_t sig, const char* reason, const char* history_copy) {
  SDL_LockMutex(s_history_lock);
  if (s_hist_enabled && !(s_last_sig_set && s_last_sig == sig)) {
    // Counts attempts, so a failed append uses up its number and leaves a gap in the log.
    ++s_hist_seq;
    char durable[1024] = "";
    int made = 0;
    if (s_persist_dir[0]) {
      snprintf(durable, sizeof durable, "%s/%s_%s_%04u_%016llX.json", s_persist_dir, s_game_id,
               s_session, s_hist_seq, (unsigned long long)sig);
      char tmp[1100];
      snprintf(tmp, sizeof tmp, "%s.tmp-p%d", durable, (int)getpid());
      made = copy_file_durable(history_copy, durable, tmp);
      if (!made)
        fprintf(stderr, "psxtrelvik: failed to persist overlay capture snapshot %s\n", durable);
    }
    if (append_addendum(reason, sig, made ? durable : nullptr, history_copy)) {
      // Remembered only after a successful append, so that the same content is tried again at its
      // next commit.
      s_last_sig = sig;
      s_last_sig_set = 1;
    } else {
      fprintf(stderr, "psxtrelvik: failed to append overlay capture history %s\n", s_addendum);
    }
  }
  SDL_UnlockMutex(s_history_lock);
}

}  // namespace

// ---- Page masks ----

void capture_executed_pages(uint32_t* mask, uint32_t word_count, const uint32_t* exec_bitmap,
                            uint32_t low, uint32_t high, int widen) {
  // A page's bit is set if at least one of its 1024 words was executed; high is exclusive. An
  // empty range leaves the mask cleared.
  memset(mask, 0, word_count * sizeof(uint32_t));
  if (high <= low) return;
  uint32_t first = low >> 12;
  uint32_t last = (high - 1 < 0x1FFFFFu ? high - 1 : 0x1FFFFFu) >> 12;
  // Takes in one page on each side unless that would leave RAM. For low 0x3000 and high 0x5000,
  // pages 3 to 4 become 2 to 5; with high 0x1FF001 the last page is already 0x1FF and stays.
  if (widen) {
    if (low >= 0x1000u) --first;
    if (high < 0x1FF001u) ++last;
  }
  const uint32_t pages = word_count * 32;
  for (uint32_t p = first; p <= last && p < pages && p < (PSX_RAM_SIZE >> 12); ++p) {
    for (uint32_t w = 0; w < 32; ++w)
      if (exec_bitmap[p * 32 + w]) {
        mask[p >> 5] |= 1u << (p & 31);
        break;
      }
  }
}

// ---- Snapshot commit ----

uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* page_mask,
                                   const uint32_t* dispatch_bitmap, const uint32_t* exec_bitmap,
                                   const uint8_t* ram, const char* reason, uint32_t sequence) {
  if (!s_commit_lock) ensure_locks();
  char path[OVERLAY_CAPTURE_PATH_MAX];
  SDL_LockMutex(s_commit_lock);
  // Another thread may set a new path meanwhile. This copy keeps the capture file, its history
  // folder and the temporary names together for the whole commit.
  memcpy(path, s_path, sizeof path);
  SDL_UnlockMutex(s_commit_lock);

  char tmp[OVERLAY_CAPTURE_PATH_MAX + 48];
  // Process and sequence keep concurrent snapshots apart; a retry has the same sequence and starts
  // the file afresh.
  snprintf(tmp, sizeof tmp, "%s.%lu.%llu.tmp", path, (unsigned long)getpid(),
           (unsigned long long)sequence);
  FILE* f = fopen(tmp, "wb");
  if (!f) return 0;
  fputs("[\n", f);
  int written = 0;
  uint32_t floor_page = g_overlay_region_floor >> 12;
  // The pages are split at 16 (address 0x10000) and at the region floor, so no run spans either
  // border. A floor below 0x10000 leaves the middle range empty, and one beyond the mask is held
  // to its end.
  if (floor_page < 16) floor_page = 16;
  const uint32_t pages = word_count * 32 < 512 ? word_count * 32 : 512;
  if (floor_page > pages) floor_page = pages;
  write_json_window(f, page_mask, 0, 16 < pages ? 16 : pages, dispatch_bitmap, exec_bitmap, ram,
                    &written);
  write_json_window(f, page_mask, 16, floor_page, dispatch_bitmap, exec_bitmap, ram, &written);
  write_json_window(f, page_mask, floor_page, pages, dispatch_bitmap, exec_bitmap, ram, &written);
  fputs("\n]\n", f);
  if (!fsync_close(f)) {
    remove(tmp);
    return 0;
  }

  uint64_t sig = 0;
  // A return value of 0 means not written, so content that hashes to 0 could not be reported and
  // is refused.
  if (!file_signature(tmp, &sig) || sig == 0) {
    remove(tmp);
    return 0;
  }

  SDL_LockMutex(s_commit_lock);
  char dir[OVERLAY_CAPTURE_PATH_MAX + 4];
  snprintf(dir, sizeof dir, "%s.d", path);
  // The folder usually exists already; if it cannot be made, the copy below fails and reports it.
  mkdir(dir, 0755);
  char name[OVERLAY_CAPTURE_PATH_MAX + 48];
  snprintf(name, sizeof name, "%s/%016llX.json", dir, (unsigned long long)sig);
  int have = 0;
  // A name taken by other content with the same signature, or by a file that cannot be read, is
  // passed over: the plain name first, then the suffixes -1, -2 and so on. Equal content is reused
  // without a second copy. The commit lock keeps another thread from choosing the same free name
  // before it is filled.
  for (unsigned n = 1; file_exists(name); ++n) {
    if (files_equal(name, tmp) == 1) {
      have = 1;
      break;
    }
    snprintf(name, sizeof name, "%s/%016llX-%u.json", dir, (unsigned long long)sig, n);
  }
  int history_ok = 1;
  if (!have) {
    char ctmp[OVERLAY_CAPTURE_PATH_MAX + 96];
    snprintf(ctmp, sizeof ctmp, "%s.%lu.%llu.tmp", name, (unsigned long)getpid(),
             (unsigned long long)sequence);
    if (!copy_file_durable(tmp, name, ctmp)) {
      fprintf(stderr, "psxtrelvik: ERROR: additive capture history write failed: %s\n", name);
      history_ok = 0;
    }
  }
  int latest_ok = 1;
  // Snapshots can finish out of order: if 8 was committed first, 7 goes to the history but does
  // not replace the newer file. An equal sequence passes, so a retry after a failed history copy
  // can still finish.
  if (sequence < s_latest_committed) {
    remove(tmp);
  } else if (rename(tmp, path) != 0) {
    remove(tmp);
    fprintf(stderr, "psxtrelvik: ERROR: latest capture write failed: %s\n", path);
    latest_ok = 0;
  } else {
    s_latest_committed = sequence;
  }
  SDL_UnlockMutex(s_commit_lock);
  // A capture file that was not replaced is no written snapshot: the caller retries.
  if (!history_ok || !latest_ok) return 0;

  durable_history(sig, reason, name);
  return sig;
}

uint64_t overlay_capture_write_range(uint32_t low, uint32_t high, int widen, const char* reason) {
  // Writes on the calling thread from the live RAM and bitmaps, so neither may change until it
  // returns. The queued snapshots use copies instead.
  if (!s_active.load()) return 0;
  uint32_t mask[OVERLAY_CAPTURE_MASK_WORDS];
  const uint32_t wc = dirty_ram_get_bitmap_word_count();
  capture_executed_pages(mask, wc, g_dirty_ram_exec_pc_bitmap, low, high, widen);
  const uint32_t seq = ++g_overlay_capture_seq;
  return write_and_commit_snapshot(wc, mask, g_dirty_ram_dispatch_pc_bitmap,
                                   g_dirty_ram_exec_pc_bitmap, g_psx_ram, reason, seq);
}

uint64_t overlay_capture_write_json(void) {
  return overlay_capture_write_range(0, PSX_RAM_SIZE, 0, "shutdown-or-manual");
}

// ---- DMA table ----

void overlay_capture_on_dma(uint32_t addr, uint32_t bytes, const uint8_t* data) {
  if (bytes == 0 || !s_enabled || !data) return;
  if (!s_active.load()) {
    if (!fntrace_is_game_started()) return;
    s_active.store(1);
  }
  for (uint32_t i = 0; i < s_count; ++i) {
    CaptureEntry& e = s_table[i];
    // Only the start address identifies a block; one that overlaps it from another address gets
    // its own slot.
    if (e.addr != addr) continue;
    // A repeated load of the same bytes changes nothing and so skips the cache check.
    if (e.len == bytes && memcmp(e.data, data, bytes) == 0) return;
    // Copying before the old data is freed leaves the entry whole when malloc fails.
    uint8_t* copy = (uint8_t*)malloc(bytes);
    if (!copy) return;
    memcpy(copy, data, bytes);
    free(e.data);
    e.data = copy;
    e.len = bytes;
    e.spare = 0;
    overlay_loader_check_cache();
    return;
  }
  // A full table drops blocks at new addresses, while known addresses are still updated above.
  if (s_count >= OVERLAY_CAPTURE_TABLE_SIZE) return;
  uint8_t* copy = (uint8_t*)malloc(bytes);
  if (!copy) return;
  memcpy(copy, data, bytes);
  s_table[s_count++] = CaptureEntry{addr, bytes, copy, 0};
  overlay_loader_check_cache();
}

uint32_t overlay_capture_count(void) {
  return s_count;
}

// Builds an image of the region from the recorded blocks and hashes it. Bytes no block covers
// count as zero, and where blocks overlap the higher slot wins. Returns 0 when the buffer cannot
// be allocated.
uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size) {
  uint8_t* buf = (uint8_t*)calloc(size ? size : 1, 1);
  if (!buf) return 0;
  for (uint32_t i = 0; i < s_count; ++i) {
    const CaptureEntry& e = s_table[i];
    // The overlap of block and region, in 64 bits so that the end cannot wrap. Region 0x1000 and
    // block 0xF80, both 0x100 long, give lo 0x1000 and hi 0x1080: 0x80 bytes from offset 0x80 of
    // the block.
    const uint64_t lo = e.addr > addr ? e.addr : addr;
    const uint64_t hi = (uint64_t)e.addr + e.len < (uint64_t)addr + size ? (uint64_t)e.addr + e.len
                                                                         : (uint64_t)addr + size;
    if (lo < hi) memcpy(buf + (lo - addr), e.data + (lo - e.addr), hi - lo);
  }
  const uint32_t crc = crc32_compute(buf, size);
  free(buf);
  return crc;
}

// ---- Settings ----

int overlay_capture_set_path(const char* path) {
  if (!path || !*path) path = "overlay_captures.json";
  const size_t n = strlen(path);
  // A refused path leaves the former one in force.
  if (n >= OVERLAY_CAPTURE_PATH_MAX) {
    fprintf(stderr, "psxtrelvik: overlay capture path is too long (%zu bytes)\n", n);
    return 0;
  }
  ensure_locks();
  SDL_LockMutex(s_commit_lock);
  memcpy(s_path, path, n + 1);
  SDL_UnlockMutex(s_commit_lock);
  preserve_writer_start();
  return 1;
}

int overlay_capture_set_out_dir(const char* dir) {
  // The buffer is longer than the path limit, so a name cut off here still comes out too long and
  // is refused.
  char p[OVERLAY_CAPTURE_PATH_MAX + 32];
  snprintf(p, sizeof p, "%s/overlay_captures.json", dir ? dir : ".");
  return overlay_capture_set_path(p);
}

int overlay_capture_init(const char* dir) {
  return overlay_capture_set_out_dir(dir);
}

const char* overlay_capture_path(void) {
  return s_path;
}

void overlay_capture_set_enabled(int on) {
  s_enabled = on ? 1 : 0;
}

int overlay_capture_enabled(void) {
  return s_enabled;
}

int overlay_capture_active(void) {
  return s_active.load();
}

void overlay_capture_configure_history(int enabled, const char* dir, const char* game_id) {
  ensure_locks();
  SDL_LockMutex(s_history_lock);
  // A new configuration starts a new session: numbering restarts, and the next snapshot is entered
  // even if its content was the last one logged.
  s_hist_seq = 0;
  s_last_sig = 0;
  s_last_sig_set = 0;
  s_hist_enabled = enabled ? 1 : 0;
  s_persist_dir[0] = 0;
  if (dir && *dir) {
    // A cut-off folder name would send the copies somewhere else: go without them.
    if (strlen(dir) >= sizeof s_persist_dir)
      fprintf(stderr, "psxtrelvik: overlay capture history folder is too long (%zu bytes)\n",
              strlen(dir));
    else
      snprintf(s_persist_dir, sizeof s_persist_dir, "%s", dir);
  }
  size_t k = 0;
  for (const char* g = game_id; g && *g && k < sizeof s_game_id - 1; ++g, ++k) {
    // The id goes into file names and unescaped into the JSON line, so other characters become
    // underscores: AB 12.3 turns into AB_12_3.
    const unsigned char c = (unsigned char)*g;
    s_game_id[k] =
        ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
            ? (char)c
            : '_';
  }
  s_game_id[k] = 0;
  if (k == 0) snprintf(s_game_id, sizeof s_game_id, "UNKNOWN");
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  snprintf(s_session, sizeof s_session, "%s-p%d", stamp, (int)getpid());
  // The log goes beside the capture file: caps/a.json gives caps/overlay_captures.addendum.jsonl.
  // A later path change does not move it.
  const char* slash = strrchr(s_path, '/');
  if (slash)
    snprintf(s_addendum, sizeof s_addendum, "%.*s/overlay_captures.addendum.jsonl",
             (int)(slash - s_path), s_path);
  else
    snprintf(s_addendum, sizeof s_addendum, "./overlay_captures.addendum.jsonl");
  SDL_UnlockMutex(s_history_lock);
  if (s_hist_enabled)
    printf("psxtrelvik: durable overlay capture history enabled (%s%s%s)\n", s_addendum,
           s_persist_dir[0] ? "; immutable dir=" : "", s_persist_dir);
}

void overlay_capture_reset_for_tests(void) {
  for (uint32_t i = 0; i < s_count; ++i) free(s_table[i].data);
  memset(s_table, 0, sizeof s_table);
  s_count = 0;
  s_enabled = 0;
  s_active.store(0);
  // Has to be cleared along with the counter: new snapshots restart at 1 and would otherwise count
  // as older than the last commit and not reach the capture path.
  s_latest_committed = 0;
  g_overlay_capture_seq.store(0);
  ensure_locks();
  SDL_LockMutex(s_history_lock);
  s_hist_enabled = 0;
  s_persist_dir[0] = 0;
  s_hist_seq = 0;
  s_last_sig_set = 0;
  s_last_sig = 0;
  SDL_UnlockMutex(s_history_lock);
}

void overlay_capture_force_active_for_tests(void) {
  s_active.store(1);
}
