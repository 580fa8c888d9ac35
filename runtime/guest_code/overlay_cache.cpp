// The compiled-overlay cache: directory layout, the cache index and the lazy manifest index,
// the ABI preflight, BIOS-resident preload, the safe opening of library files, and the
// publication path for libraries written while the game runs.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/guest_code/overlay_loader_internal.h"
#include "runtime/memory.h"

namespace ovl {

// Indexes the compiled overlay libraries of one game and configuration, and opens them after
// checks on path, owner and mode. scan_cache_dir fills g_cache from the gcc and tcc folders, drops
// libraries with a different ABI, then turns their manifests into lazy entries chained by hash,
// library and page. That order matters, because lazy entries refer to g_cache by index and the ABI
// sweep moves entries. The chains are array indices that end in -1. A library written during play
// is first prepared, then either committed or discarded.
static CacheEntry s_cache_store[kMaxCacheEntries];
CacheEntry* g_cache = s_cache_store;
int g_ncache;
static LazyEntry s_lazy_store[kMaxLazy];
LazyEntry* g_lazy = s_lazy_store;
int g_nlazy;
int g_lazy_overflow;
int32_t g_lazy_hash_head[65536];
static int32_t s_lazy_hash_tail[65536];
int32_t g_lazy_lib_head[kMaxCacheEntries];
int32_t g_lazy_page_head[kPages];
static int32_t s_lazy_page_tail[kPages];
static PageLink s_link_store[kMaxPageLinks];
// One pool serves the chains of all pages. A lazy entry takes one link for each page it touches,
// so this pool can run out before g_lazy does.
PageLink* g_lazy_links = s_link_store;
int g_nlazy_links;
uint8_t g_exact_bitmap[65536];

static char s_loaded_paths[kMaxPaths][kPathLen];
int g_loaded_path_count;
// Cached by cache_root_canonical and reused until cache_reset, so a changed L.root has no effect
// on the path checks before that reset.
static char s_canon_root[PATH_MAX];
static int s_canon_root_ok;

constexpr char kArch[] = "linux-x64";
// Version, hash and flavour all go into the folder name built by overlay_cache_tag. Changing one
// of them makes the scan look in another folder and leave existing libraries unread.
constexpr int kCodegenVersion = 10;
constexpr uint32_t kCodegenHash = 0xa4319b6fu;
constexpr unsigned kFlavour = 0;
constexpr char kResidentTag[] = "psxtrelvik bios resident shard v1";

// The heads must be -1 because 0 is a valid index. The links are not erased; with the counts at 0
// and no head pointing at them, they are simply overwritten later.
static void lazy_clear(void) {
  g_nlazy = 0;
  g_nlazy_links = 0;
  g_lazy_overflow = 0;
  for (auto& h : g_lazy_hash_head) h = -1;
  for (auto& t : s_lazy_hash_tail) t = -1;
  for (auto& h : g_lazy_lib_head) h = -1;
  for (int i = 0; i < kPages; ++i) g_lazy_page_head[i] = s_lazy_page_tail[i] = -1;
  memset(g_exact_bitmap, 0, sizeof g_exact_bitmap);
}

void cache_reset(void) {
  g_ncache = 0;
  g_loaded_path_count = 0;
  s_canon_root_ok = 0;
  lazy_clear();
}

int cache_find_path(const char* path) {
  for (int i = 0; i < g_ncache; ++i)
    if (strcmp(g_cache[i].path, path) == 0) return i;
  return -1;
}

// Comparing kPathLen - 1 characters lets a path that was cut when it was stored still match its
// full form.
int path_is_loaded(const char* path) {
  for (int i = 0; i < g_loaded_path_count; ++i)
    if (strncmp(s_loaded_paths[i], path, kPathLen - 1) == 0) return 1;
  return 0;
}

// Duplicates are ignored, and once the table is full a new path is left unrecorded.
void record_loaded_path(const char* path) {
  if (g_loaded_path_count >= kMaxPaths || path_is_loaded(path)) return;
  snprintf(s_loaded_paths[g_loaded_path_count++], kPathLen, "%s", path);
}

// A failure is not cached, so a root folder created later is found by the next call. Trailing
// slashes are removed so that inside_root can expect a separator right after the root; a lone "/"
// is kept. Passing null for out only asks whether the root resolves.
int cache_root_canonical(char* out, size_t size) {
  if (!s_canon_root_ok) {
    if (!L.root[0] || !overlay_path_canonicalize(L.root, s_canon_root, sizeof s_canon_root))
      return 0;
    size_t n = strlen(s_canon_root);
    while (n > 1 && (s_canon_root[n - 1] == '/' || s_canon_root[n - 1] == '\\')) s_canon_root[--n] = 0;
    s_canon_root_ok = 1;
  }
  if (out && (size_t)snprintf(out, size, "%s", s_canon_root) >= size) return 0;
  return 1;
}

static int inside_root(const char* canon) {
  char root[PATH_MAX];
  if (!cache_root_canonical(root, sizeof root)) return 0;
  const size_t n = strlen(root);
  if (n == 1 && root[0] == '/') return canon[0] == '/' && canon[1] != 0;
  return strncmp(canon, root, n) == 0 && (canon[n] == '/' || canon[n] == '\\') && canon[n + 1];
}

// Cutting three characters turns x.so into x, so the marker read is x.resident. The tag may stand
// anywhere in the first 255 bytes; a marker that cannot be opened means not resident.
static int read_resident(const char* lib_path) {
  char m[kPathLen];
  const size_t n = strlen(lib_path);
  if (n < 3 || (size_t)snprintf(m, sizeof m, "%.*s.resident", (int)(n - 3), lib_path) >= sizeof m)
    return 0;
  FILE* f = fopen(m, "rb");
  if (!f) return 0;
  char buf[256];
  const size_t got = fread(buf, 1, 255, f);
  fclose(f);
  buf[got] = 0;
  return memmem(buf, got, kResidentTag, sizeof kResidentTag - 1) != nullptr;
}

static int add_cache_file(const OverlayCacheFile* f, void* user) {
  // The scan passes the cache's backend code inside the user pointer itself, so it must not be
  // dereferenced.
  const uint8_t backend = (uint8_t)(uintptr_t)user;
  if (!psx_overlay_cache_name_parse(f->name, nullptr, nullptr)) return 0;
  if (g_ncache >= kMaxCacheEntries) {
    log("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will "
        "run interpreted. Raise CACHE_IDX_CAP.",
        kMaxCacheEntries, f->path);
    // A nonzero return ends the folder scan, which keeps the warning to one per folder.
    return 1;
  }
  if (cache_find_path(f->path) >= 0) return 0;
  CacheEntry& e = g_cache[g_ncache++];
  memset(&e, 0, sizeof e);
  e.region = f->region;
  e.key = f->key;
  e.mtime = f->mtime;
  e.backend = backend;
  e.resident = read_resident(f->path);
  snprintf(e.path, sizeof e.path, "%s", f->path);
  return 0;
}

// Tallies for one folder; a single rejection is enough to withhold the marker file.
struct Preflight {
  int rejected, kept;
  const char* dir;
};

static int preflight_file(const OverlayCacheFile* f, void* user) {
  Preflight* pf = (Preflight*)user;
  const int ci = cache_find_path(f->path);
  char err[512];
  void* h = psx_overlay_posix_library_open(f->path, err, sizeof err);
  int ok = 0;
  if (!h) {
    log("ABI preflight rejecting unloadable %s: %s", f->path, err);
  } else {
    auto abi = (uint32_t(*)(void))psx_overlay_posix_library_symbol(h, "overlay_abi");
    // A library without the symbol reports version 0, and is judged by the same comparison as the
    // others.
    const uint32_t v = abi ? abi() : 0;
    ok = v == OVERLAY_ABI_VERSION;
    if (!ok) log("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", f->path, v, OVERLAY_ABI_VERSION);
    psx_overlay_posix_library_close(h);
  }
  if (ok) {
    ++pf->kept;
  } else {
    ++pf->rejected;
    if (ci >= 0) {
      // The last entry fills the gap, so indices into g_cache change here. This is only workable
      // because the lazy entries are built after the sweep.
      g_cache[ci] = g_cache[g_ncache - 1];
      --g_ncache;
    }
  }
  return 0;
}

// The ABI version is part of the marker's name, so a new version finds no marker and tests the
// folder again. While the marker exists, no library in the folder is opened by this sweep.
static void abi_preflight_sweep(const char* dir) {
  char marker[kPathLen];
  if ((size_t)snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir, OVERLAY_ABI_VERSION) >= sizeof marker)
    return;
  struct stat st;
  if (stat(marker, &st) == 0) return;
  Preflight pf = {0, 0, dir};
  // An empty or absent folder gets no marker; otherwise libraries that arrive later would skip the
  // test.
  if (psx_overlay_posix_scan_cache_dir(dir, nullptr, nullptr) == 0) return;
  psx_overlay_posix_scan_cache_dir(dir, preflight_file, &pf);
  // Rejected files stay on disk and would be indexed again by the next scan, so without a marker
  // the sweep repeats and drops them again.
  if (pf.rejected) {
    log("abi preflight: rejected %d stale DLL(s), kept %d in %s", pf.rejected, pf.kept, dir);
    return;
  }
  const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

// Puts the entry on the chain of each 4 KiB page its ranges touch. A range at 0x10FF0 of length
// 0x20 ends at 0x1100F, so it joins pages 0x10 and 0x11. Ranges that start above 0x1FFFFF are
// watched but not chained. Returns 0 when the link pool is full, possibly with some links already
// made, which the caller must undo.
static int lazy_link_pages(int li) {
  const ManifestFunction& f = g_lazy[li].fn;
  uint8_t seen[kPages / 8] = {};
  for (int r = 0; r < f.range_count; ++r) {
    const uint32_t s = f.range_start[r] & 0x1FFFFFFFu;
    overlay_watch_set_range(s, f.range_len[r]);
    if (s > 0x1FFFFFu) continue;
    uint32_t first = s >> 12, last = (s + f.range_len[r] - 1) >> 12;
    if (last > 511) last = 511;
    for (uint32_t pg = first; pg <= last; ++pg) {
      // Two ranges of one function can share a page; the bitmap keeps the entry from appearing
      // twice on that chain.
      if (seen[pg >> 3] & (1u << (pg & 7))) continue;
      seen[pg >> 3] |= (uint8_t)(1u << (pg & 7));
      if (g_nlazy_links >= kMaxPageLinks) return 0;
      const int k = g_nlazy_links++;
      g_lazy_links[k] = {li, -1};
      if (s_lazy_page_tail[pg] >= 0) g_lazy_links[s_lazy_page_tail[pg]].next = k;
      else g_lazy_page_head[pg] = k;
      s_lazy_page_tail[pg] = k;
    }
  }
  return 1;
}

// Drops the lazy entries of one library appended since `first` (links stay counted).
static void lazy_drop_since(int first, int cache_index) {
  // Entries are pushed at the head of their bucket, so going from newest to oldest always meets
  // them there. For the chain 7, 5, 2 with first = 5, removing 7 makes 5 the head, and removing 5
  // makes 2 the head.
  for (int li = g_nlazy - 1; li >= first; --li) {
    const uint32_t h = lazy_hash(g_lazy[li].fn.entry & 0x1FFFFFFFu);
    if (g_lazy_hash_head[h] == li) g_lazy_hash_head[h] = g_lazy[li].next_hash;
  }
  // Page chains grow at the tail, so each one is walked in full: dropped items are bypassed, and
  // the tail is set to the last link that survives.
  for (int pg = 0; pg < kPages; ++pg) {
    int32_t* link = &g_lazy_page_head[pg];
    s_lazy_page_tail[pg] = -1;
    while (*link >= 0) {
      if (g_lazy_links[*link].item >= first) {
        *link = g_lazy_links[*link].next;
      } else {
        s_lazy_page_tail[pg] = *link;
        link = &g_lazy_links[*link].next;
      }
    }
  }
  g_lazy_lib_head[cache_index] = -1;
  // func_count keeps its value, so a library with functions now has unequal counts, and both the
  // resident preload and the CRC query pass over it.
  g_cache[cache_index].lazy_count = 0;
  g_nlazy = first;
}

// Reads the .ranges file beside each library. func_count is the manifest's total while lazy_count
// counts only usable functions, so equal counts mean that every function was indexed. When a table
// fills up, the current library is rolled back, the overflow flag is set and indexing stops;
// libraries already finished keep their entries.
static void index_manifests(void) {
  for (int ci = 0; ci < g_ncache; ++ci) {
    CacheEntry& e = g_cache[ci];
    e.func_count = 0;
    e.lazy_count = 0;
    e.manifest_ok = 0;
    char m[kPathLen];
    const size_t n = strlen(e.path);
    if (n < 3 || (size_t)snprintf(m, sizeof m, "%.*s.ranges", (int)(n - 3), e.path) >= sizeof m) continue;
    int count = 0, has_pair = 0, prov = 0;
    uint64_t pair = 0;
    ManifestFunction* fns = parse_manifest(m, &count, &pair, &has_pair, &prov);
    if (!fns) continue;
    e.manifest_ok = 1;
    e.func_count = count;
    const int first = g_nlazy;
    for (int i = 0; i < count; ++i) {
      const ManifestFunction& f = fns[i];
      if (!f.valid || f.range_count < 1) continue;
      const uint32_t p = f.entry & 0x1FFFFFFFu;
      exact_bit_set(p);
      if (g_nlazy >= kMaxLazy) {
        g_lazy_overflow = 1;
        lazy_drop_since(first, ci);
        free(fns);
        return;
      }
      const int li = g_nlazy++;
      LazyEntry& le = g_lazy[li];
      le.cache_index = ci;
      le.fn = f;
      le.gensum = 0;
      // 255 means not yet compared with guest memory; lazy_man_matches later sets 0 for a match or
      // 1 for a mismatch.
      le.state = 255;
      ++e.lazy_count;
      le.next_lib = g_lazy_lib_head[ci];
      g_lazy_lib_head[ci] = li;
      const uint32_t h = lazy_hash(p);
      le.next_hash = g_lazy_hash_head[h];
      if (g_lazy_hash_head[h] < 0) s_lazy_hash_tail[h] = li;
      g_lazy_hash_head[h] = li;
      if (!lazy_link_pages(li)) {
        g_lazy_overflow = 1;
        lazy_drop_since(first, ci);
        free(fns);
        return;
      }
    }
    free(fns);
  }
}

// Tells whether guest memory now holds the code this function was compiled from. The verdict is
// stored with the sum from range_gensum, and the CRC is computed again only when that sum differs
// or the state is still 255. A match needs both the CRC and the delay slot check.
int lazy_man_matches(LazyEntry* e) {
  ManifestFunction& f = e->fn;
  if (!manifest_function_strict_ok(&f)) {
    e->state = 1;
    return 0;
  }
  uint32_t rs[OVERLAY_MAX_RANGES];
  for (int i = 0; i < f.range_count; ++i) rs[i] = f.range_start[i] & 0x1FFFFFFFu;
  const int32_t sum = range_gensum(rs, f.range_len, f.range_count);
  if (e->state != 255 && sum == e->gensum) return e->state == 0;
  e->gensum = sum;
  const int ok = overlay_ranges_crc(rs, f.range_len, f.range_count) == f.crc &&
                 ranges_delay_slots_hashed(rs, f.range_len, f.range_count);
  e->state = ok ? 0 : 1;
  return ok;
}

}  // namespace ovl

using namespace ovl;

const char* overlay_loader_arch_abi(void) {
  return kArch;
}

// Drops characters outside the allowed set, so "ab/c:1" becomes "abc1" and ".." becomes "__". Null
// input gives an empty string, and long input is cut to fit.
void overlay_sanitize_game_id(const char* in, char* out, size_t size) {
  if (!out || !size) return;
  size_t n = 0;
  for (const char* s = in ? in : ""; *s && n + 1 < size; ++s) {
    const char c = *s;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-')
      out[n++] = c;
  }
  out[n] = 0;
  // Only dots would name this folder or the one above it.
  if (n && strspn(out, ".") == n) {
    for (size_t i = 0; i < n; ++i) out[i] = '_';
  }
}

// A config_hash of 0x12 gives cg10_a4319b6f_gc00000012_f0. Returns 0 if the name would be cut,
// since a shortened tag would name another folder.
int overlay_cache_tag(uint32_t config_hash, char* out, size_t size) {
  const int n = snprintf(out, size, "cg%d_%08x_gc%08x_f%u", kCodegenVersion, kCodegenHash,
                         config_hash, kFlavour);
  return n > 0 && (size_t)n < size;
}

int overlay_cache_library_dir(const char* root, const char* game_id, const char* backend,
                              uint32_t config_hash, char* out, size_t size) {
  char tag[64];
  if (!overlay_cache_tag(config_hash, tag, sizeof tag)) return 0;
  // The cap makes a path too long for a kPathLen buffer fail here, even if the caller's own buffer
  // is larger.
  if (size > (size_t)kPathLen) size = kPathLen;
  const int n = snprintf(out, size, "%s/%s/%s/%s/%s", root, game_id, backend, kArch, tag);
  return n > 0 && (size_t)n < size;
}

// Works only for paths that exist, because realpath resolves them on disk. Its result is heap
// memory and is freed on both outcomes; out is left untouched when the result does not fit.
int overlay_path_canonicalize(const char* path, char* out, size_t size) {
  if (!path || !out || !size) return 0;
  char* r = realpath(path, nullptr);
  if (!r) return 0;
  const int fits = strlen(r) < size;
  if (fits) strcpy(out, r);
  free(r);
  return fits;
}

// Returns 1 only if the resolved file lies under the cache root, is a regular file of the
// effective user, and neither it nor a folder up to the root is writable by group or others. On
// failure err holds the reason, so callers must supply a buffer.
int overlay_library_file_safe(const char* path, char* err, size_t size) {
  char canon[PATH_MAX], root[PATH_MAX];
  if (!cache_root_canonical(root, sizeof root)) {
    snprintf(err, size, "overlay cache root %s does not canonicalize", L.root[0] ? L.root : "(none)");
    return 0;
  }
  if (!overlay_path_canonicalize(path, canon, sizeof canon)) {
    snprintf(err, size, "%s does not canonicalize", path);
    return 0;
  }
  if (!inside_root(canon)) {
    snprintf(err, size, "%s lies outside the overlay cache %s", canon, root);
    return 0;
  }
  const uid_t me = geteuid();
  struct stat st;
  if (stat(canon, &st) != 0 || !S_ISREG(st.st_mode)) {
    snprintf(err, size, "%s is not a regular file", canon);
    return 0;
  }
  if (st.st_uid != me) {
    snprintf(err, size, "%s is not owned by this user", canon);
    return 0;
  }
  // Mode 0644 passes, while 0664 fails on the group write bit.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    snprintf(err, size, "%s is writable by group or others", canon);
    return 0;
  }
  // Every folder from the file's own up to the cache root.
  char dir[PATH_MAX];
  snprintf(dir, sizeof dir, "%s", canon);
  const size_t root_len = strlen(root);
  // With root /c/r and file /c/r/a/x.so, the passes check /c/r/a and then /c/r, whose length
  // equals root_len and ends the loop. The root is thus checked as well, but its parents are not.
  for (;;) {
    char* slash = strrchr(dir, '/');
    if (!slash) break;
    if (slash == dir) slash[1] = 0;
    else *slash = 0;
    if (strlen(dir) < root_len) break;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
      snprintf(err, size, "folder %s cannot be checked", dir);
      return 0;
    }
    if (st.st_uid != me) {
      snprintf(err, size, "folder %s is not owned by this user", dir);
      return 0;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
      snprintf(err, size, "folder %s is writable by group or others", dir);
      return 0;
    }
    if (strlen(dir) <= root_len) break;
  }
  return 1;
}

void* psx_overlay_posix_library_open(const char* path, char* err, size_t size) {
  char why[PATH_MAX + 128];
  if (!overlay_library_file_safe(path, why, sizeof why)) {
    if (err && size) snprintf(err, size, "refused: %s", why);
    return nullptr;
  }
  // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a guest call.
  // RTLD_LOCAL keeps each library's symbols apart, which matters because they export the same
  // names, such as overlay_abi.
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h && err && size) {
    const char* e = dlerror();
    snprintf(err, size, "%s", e ? e : "unknown dlopen error");
  }
  return h;
}

void* psx_overlay_posix_library_symbol(void* handle, const char* name) {
  return handle ? dlsym(handle, name) : nullptr;
}

// The address is reduced to its physical part and moved to 0x80000000, so 0x00012340 and
// 0xA0012340 both look up func_80012340.
void* psx_overlay_posix_library_entry(void* handle, uint32_t guest_addr) {
  char name[32];
  snprintf(name, sizeof name, "func_%08X", (guest_addr & 0x1FFFFFFFu) | 0x80000000u);
  return psx_overlay_posix_library_symbol(handle, name);
}

int psx_overlay_posix_library_close(void* handle) {
  return handle ? dlclose(handle) : 0;
}

// Returns the number of libraries met, including the one at which the callback stopped the scan. A
// folder that cannot be opened gives 0, just like an empty one, and a null callback only counts.
int psx_overlay_posix_scan_cache_dir(const char* dir, int (*callback)(const OverlayCacheFile*, void*),
                                     void* user) {
  DIR* d = opendir(dir);
  if (!d) return 0;
  int met = 0;
  while (struct dirent* de = readdir(d)) {
    OverlayCacheFile f;
    memset(&f, 0, sizeof f);
    if (strlen(de->d_name) >= sizeof f.name) continue;
    if (!psx_overlay_cache_name_parse(de->d_name, &f.region, &f.key)) continue;
    const int n = snprintf(f.path, sizeof f.path, "%s/%s", dir, de->d_name);
    if (n < 0 || n > 767) continue;
    struct stat st;
    if (stat(f.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    snprintf(f.name, sizeof f.name, "%s", de->d_name);
    f.mtime = (int64_t)st.st_mtime;
    ++met;
    if (callback && callback(&f, user)) break;
  }
  closedir(d);
  return met;
}

// Looks for a sibling tag folder that holds at least one library. The first one readdir yields is
// reported, so the choice among several is not fixed.
int psx_overlay_posix_find_other_cache_tag(const char* arch_dir, const char* own_tag, char* out,
                                           size_t size) {
  DIR* d = opendir(arch_dir);
  if (!d) return 0;
  int found = 0;
  while (struct dirent* de = readdir(d)) {
    if (strncmp(de->d_name, "cg", 2) != 0 || strcmp(de->d_name, own_tag) == 0) continue;
    char sub[kPathLen];
    if ((size_t)snprintf(sub, sizeof sub, "%s/%s", arch_dir, de->d_name) >= sizeof sub) continue;
    if (psx_overlay_posix_scan_cache_dir(sub, nullptr, nullptr) > 0) {
      if (out && size) snprintf(out, size, "%s", de->d_name);
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}

void scan_cache_dir(void) {
  static const char* const kBackends[2] = {"gcc", "tcc"};
  for (int b = 0; b < 2; ++b) {
    char dir[kPathLen];
    if (!overlay_cache_library_dir(L.root, L.game, kBackends[b], L.config_hash, dir, sizeof dir)) continue;
    // These are the cache's own codes, 2 for gcc and 1 for tcc, not the tier codes of
    // overlay_backend_resolve.
    psx_overlay_posix_scan_cache_dir(dir, add_cache_file, (void*)(uintptr_t)(b == 0 ? 2 : 1));
    abi_preflight_sweep(dir);
  }
  // add_cache_file returns early for a path it already knows, so this pass refreshes the resident
  // flag of entries kept from an earlier scan.
  for (int i = 0; i < g_ncache; ++i) g_cache[i].resident = read_resident(g_cache[i].path);
  lazy_clear();
  index_manifests();
  // lazy_clear has wiped the bitmap, so the entries of candidates already loaded must be marked
  // again.
  for (int i = 0; i < L.ncand; ++i) exact_bit_set(L.cand[i].entry);
  if (g_ncache == 0) {
    char tag[64], other[256];
    overlay_cache_tag(L.config_hash, tag, sizeof tag);
    for (int b = 0; b < 2; ++b) {
      char arch[kPathLen];
      if ((size_t)snprintf(arch, sizeof arch, "%s/%s/%s/%s", L.root, L.game, kBackends[b], kArch) >= sizeof arch)
        continue;
      if (psx_overlay_posix_find_other_cache_tag(arch, tag, other, sizeof other)) {
        log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under "
            "%s/%s. The autocompile is writing to a DIFFERENT codegen/config hash than this "
            "runtime reads -> ALL overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's "
            "--recompiler/--runtime-include to match THIS build's framework.",
            kBackends[b], tag, kBackends[b], other);
      }
    }
  }
  const char* inv = getenv("PSX_OVERLAY_CACHE_INVENTORY");
  if (inv && inv[0] && inv[0] != '0') {
    fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", g_ncache, kArch);
    for (int i = 0; i < g_ncache; ++i) {
      const char* base = strrchr(g_cache[i].path, '/');
      fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, base ? base + 1 : g_cache[i].path,
              g_cache[i].region, g_cache[i].lazy_count, g_cache[i].resident ? ", BIOS-resident" : "");
    }
  }
}

// Loads only resident libraries whose manifest was indexed in full. Suppressed and already loaded
// ones are passed over, so a repeated call does not load those again.
void load_bios_resident_shards(void) {
  int libs = 0, cands = 0;
  for (int i = 0; i < g_ncache; ++i) {
    CacheEntry& e = g_cache[i];
    if (!e.resident || !e.manifest_ok || e.func_count <= 0 || e.func_count != e.lazy_count ||
        e.suppressed || path_is_loaded(e.path))
      continue;
    char path[kPathLen];
    snprintf(path, sizeof path, "%s", e.path);
    const int r = load_one_dll(path, nullptr);
    if (r > 0) {
      ++libs;
      cands += r;
    }
  }
  if (libs) log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libs, cands);
}

// Several libraries can share a region and key, for example one from each backend, so a mismatch
// moves on to the next one. The answer is 1 only if all functions of one library match guest
// memory now.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t key) {
  for (int i = 0; i < g_ncache; ++i) {
    const CacheEntry& e = g_cache[i];
    if (e.region != region || e.key != key || !e.manifest_ok || e.load_failed) continue;
    if (e.func_count <= 0 || e.func_count != e.lazy_count) continue;
    int all = 1;
    for (int li = g_lazy_lib_head[i]; li >= 0 && all; li = g_lazy[li].next_lib)
      all = lazy_man_matches(&g_lazy[li]);
    if (all) return 1;
  }
  return 0;
}

void overlay_loader_check_cache(void) {}

// ---- Publication ----

struct OverlayPublished {
  // Owned by the record until commit hands it to load_one_dll; discard closes it instead.
  void* handle;
  char path[kPathLen];
};

static int published_path_valid(const char* path, char* canon, size_t size) {
  if (!L.active || !path || !path[0]) return 0;
  char root[PATH_MAX];
  if (!cache_root_canonical(root, sizeof root)) {
    log("publication rejected: cache root %s does not canonicalize", L.root);
    return 0;
  }
  if (!overlay_path_canonicalize(path, canon, size) || !inside_root(canon)) return 0;
  const char* base = strrchr(canon, '/');
  return psx_overlay_cache_name_parse(base ? base + 1 : canon, nullptr, nullptr);
}

// Opens the library without registering it. The caller owns the returned record and must pass it
// to exactly one of commit or discard, as both free it.
OverlayPublished* overlay_loader_prepare_published(const char* path) {
  char canon[PATH_MAX];
  // The length test guarantees that the copy into rec->path is not cut, which would name a
  // different file.
  if (!published_path_valid(path, canon, sizeof canon) || strlen(canon) >= (size_t)kPathLen) return nullptr;
  OverlayPublished* rec = (OverlayPublished*)calloc(1, sizeof(OverlayPublished));
  if (!rec) return nullptr;
  snprintf(rec->path, sizeof rec->path, "%s", canon);
  char err[512];
  rec->handle = psx_overlay_posix_library_open(rec->path, err, sizeof err);
  if (!rec->handle) {
    log("dlopen(%s) failed: %s", rec->path, err);
    free(rec);
    return nullptr;
  }
  return rec;
}

int overlay_loader_commit_published(OverlayPublished* rec) {
  if (!rec) return 0;
  int result = 0;
  char canon[PATH_MAX];
  // Time may have passed since the prepare step, so the path is checked again. It must still
  // resolve to the recorded name, and the library must not have been loaded meanwhile.
  if (!L.frozen && published_path_valid(rec->path, canon, sizeof canon) &&
      strcmp(canon, rec->path) == 0 && !path_is_loaded(rec->path)) {
    result = load_one_dll(rec->path, rec->handle);
    rec->handle = nullptr;  // load_one_dll keeps or closes it
  }
  // Reached with a handle only when the load was not attempted; otherwise the handle was cleared
  // above and is not closed twice.
  if (rec->handle) psx_overlay_posix_library_close(rec->handle);
  free(rec);
  return result;
}

void overlay_loader_discard_prepared(OverlayPublished* rec) {
  if (!rec) return;
  if (rec->handle) psx_overlay_posix_library_close(rec->handle);
  free(rec);
}
