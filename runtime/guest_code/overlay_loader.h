// The overlay loader: code a game loads into RAM at run time runs natively from compiled
// overlay libraries kept in an on-disk cache, proven against RAM before every use, optionally
// checked against the interpreter (shadow diff). Everything that cannot be proven runs
// interpreted. Emulation thread only, except the first scan (the front end's overlay worker,
// joined before the guest starts).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;

// ---- The library contract ----
inline constexpr uint32_t OVERLAY_ABI_VERSION = 21;
inline constexpr int OVERLAY_CALLBACK_SLOTS = 43;
// The table of runtime entry points handed to every library's overlay_init; slot numbers are
// the interface (see overlay_loader_callbacks.cpp for what each slot holds).
struct OverlayRuntimeCallbacks {
  void* slot[OVERLAY_CALLBACK_SLOTS];
};
const OverlayRuntimeCallbacks* overlay_loader_callbacks(void);

inline constexpr int OVERLAY_MAX_RANGES = 16;
struct ManifestFunction {  // one F record of a .ranges manifest
  uint32_t entry;          // (address & 0x1FFFFFFF) | 0x80000000
  uint32_t crc;
  uint32_t valid;
  uint32_t range_start[OVERLAY_MAX_RANGES];
  uint32_t range_len[OVERLAY_MAX_RANGES];
  int32_t range_count;
};
static_assert(sizeof(ManifestFunction) == 144, "manifest function records are 144 bytes");

// -> the function array (free() it) or null; provenance kind 0 none, 1 hosted, 2 orphan, -1 odd.
ManifestFunction* parse_manifest(const char* path, int* out_count, uint64_t* out_pair_id,
                                 int* out_has_pair, int* out_provenance);
int psx_overlay_cache_name_parse(const char* name, uint32_t* out_region, uint32_t* out_key);
uint32_t overlay_crc32(const uint8_t* data, size_t n, uint32_t crc = 0);
uint32_t overlay_ranges_crc(const uint32_t* start, const uint32_t* len, int count);  // of RAM
int ranges_delay_slots_hashed(const uint32_t* start, const uint32_t* len, int count);
// The strict checks of one function record (entry and ranges in RAM, aligned, disjoint).
int manifest_function_strict_ok(const ManifestFunction* f);

// ---- The cache ----
struct OverlayCacheFile {
  char name[40];
  char path[768];
  uint32_t region;
  uint32_t key;
  int64_t mtime;
};
int psx_overlay_posix_scan_cache_dir(const char* dir,
                                     int (*callback)(const OverlayCacheFile*, void*), void* user);
int psx_overlay_posix_find_other_cache_tag(const char* arch_dir, const char* own_tag,
                                           char* out_tag, size_t size);
int overlay_path_canonicalize(const char* path, char* out, size_t size);
const char* overlay_loader_arch_abi(void);
// The cache tag and the library directory of a backend ("gcc" or "tcc"): 1 when it fits.
int overlay_cache_tag(uint32_t config_hash, char* out, size_t size);
int overlay_cache_library_dir(const char* root, const char* game_id, const char* backend,
                              uint32_t config_hash, char* out, size_t size);
// Keeps only [A-Za-z0-9._-] of a game id (and never "." or ".."), at most size - 1 characters.
void overlay_sanitize_game_id(const char* in, char* out, size_t size);
// 1 when the library file may be opened: a regular file owned by this user, neither it nor a
// folder between it and the cache root writable by group or others, its canonical path inside
// the canonical cache root. Otherwise 0 with the reason in err.
int overlay_library_file_safe(const char* path, char* err, size_t size);
void* psx_overlay_posix_library_open(const char* path, char* err, size_t size);
void* psx_overlay_posix_library_symbol(void* handle, const char* name);
void* psx_overlay_posix_library_entry(void* handle, uint32_t guest_addr);
int psx_overlay_posix_library_close(void* handle);
void scan_cache_dir(void);
void load_bios_resident_shards(void);
int overlay_loader_has_cached_crc(uint32_t region, uint32_t key);
void overlay_loader_check_cache(void);
struct OverlayPublished;
OverlayPublished* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(OverlayPublished* rec);
void overlay_loader_discard_prepared(OverlayPublished* rec);
int load_one_dll(const char* path, void* handle);  // > 0 registered, -1 alias, 0 rejected

// ---- Control ----
void overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash);
void overlay_loader_reset_for_tests(void);  // back to inactive, every table empty
void overlay_loader_rescan(void);
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen(void);
void overlay_loader_clear_lazy_miss(void);
int overlay_loader_native_block_add(uint32_t addr);  // new count, count, or -1 when full
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t* buf, int n);  // -> total count
uint64_t overlay_loader_native_block_hits(void);
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
void overlay_loader_set_irq_suppress(int on, uint32_t rate_limit);
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate_limit, uint64_t* suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none,
                                     uint64_t* sr, uint64_t* delivery, uint64_t* entered);
const char* overlay_loader_last_msg(void);

// ---- Dispatch ----
int overlay_loader_dispatch(CPUState* ctx, uint32_t addr);     // 1 when compiled code ran
int overlay_loader_call_native(CPUState* ctx, uint32_t addr);  // 1 when compiled code ran
int overlay_loader_is_candidate(uint32_t addr);
int overlay_find_by_range(uint32_t phys);  // candidate index or -1
extern void (*g_overlay_flush_pending_cycles)(void);  // set while a compiled overlay runs
extern int32_t g_call_unit_depth;  // synchronous call units of compiled overlays running
extern int32_t g_native_bad_entry;
void overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t return_addr);
void psx_native_bad_entry(CPUState* ctx, int32_t owner, uint32_t guest_pc);
void overlay_loader_bad_entry_stats(int32_t* owner, uint32_t* pc, uint64_t* count);
void overlay_ci_wrapper(CPUState* ctx);
void overlay_ci_at_wrapper(CPUState* ctx, uint32_t pc);

// ---- Code writes and state loads ----
void overlay_loader_note_code_write(void);
int overlay_loader_active_write_check(uint32_t phys_off, uint32_t size);  // -> active depth
void overlay_loader_resync_validation_after_restore(void);

// ---- Shadow diff ----
extern int32_t g_shadow_mmio_watch;
void overlay_loader_set_diff_mode(int on);
void overlay_loader_set_diff_addr(uint32_t addr);  // 0 = every candidate
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
int overlay_loader_shadow_native_thread_switch_bail(void);  // -> nonzero: no thread switch now
void overlay_loader_shadow_scheduler_escape_fixup(void);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences,
                                       uint32_t* detail_entry);
size_t overlay_loader_dump_shadow(char* buf, size_t size);
size_t overlay_loader_dump_shadow_detail(char* buf, size_t size);

// ---- Getters and dumps ----
uint32_t overlay_loader_native_inprogress(void);
uint32_t overlay_loader_get_inprogress(void);
int32_t overlay_loader_call_unit_depth(void);
int overlay_unit_defer_enabled(void);
void overlay_loader_get_counters(uint64_t* libs, uint64_t* invalidations, uint64_t* zero,
                                 uint64_t* native, uint64_t* interp, uint64_t* stale_blocked,
                                 uint32_t* sm_pc, uint32_t* sm_addr, uint32_t* sm_size,
                                 uint64_t* libs_again, uint64_t* revalidations);
void overlay_loader_get_reload_debug(uint64_t* valid, uint64_t* self_mods, uint64_t* candidates,
                                     uint64_t* libs, uint32_t* last_crc, uint64_t* rehashes,
                                     uint64_t* rehash_misses, uint32_t* last_crc_again);
int overlay_loader_registered_count(void);
// Overlay images loaded ahead of their first dispatch, and those still waiting; no path of
// this build warms images, so both stay 0.
extern uint64_t g_overlay_image_warm_loaded;
extern uint64_t g_overlay_image_warm_pending;
uint64_t overlay_loader_gen_fastpath(void);
uint32_t overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
uint64_t overlay_loader_native_calls_total(void);
int overlay_loader_candidate_state(uint32_t entry);  // state of the first candidate, -1 none
uint32_t overlay_loader_candidate_diff_passes(uint32_t entry);
void overlay_loader_get_status(int* active, int* valid, int* regions_checked, char* root, size_t root_size,
                               char* game, size_t game_size, uint32_t* regions, int region_cap,
                               int* regions_copied, uint32_t* last_crc, int* file_found);
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c);  // always zeros
uint64_t overlay_loader_take_hot_native(uint32_t* addr, uint64_t* count);    // 0 when off
// The call probe: the dispatch of one address without an exact candidate, observed.
void overlay_loader_cps_probe_set(uint32_t pc);
void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* hits, uint32_t* found_entry, int32_t* cand,
                                  int32_t* nranges, int32_t* matched, int32_t* outcome, int32_t* in_range);
size_t overlay_loader_dump_native_ring(char* buf, size_t size);
size_t overlay_loader_dump_lazy_at(uint32_t addr, char* buf, size_t size);
size_t overlay_loader_dump_candidates(char* buf, size_t size);
size_t overlay_loader_dump_candidates_at(uint32_t addr, char* buf, size_t size);

// ---- Call log ----
int overlay_fp_enabled(void);
void overlay_regs_snap(uint32_t snapshot[34], const CPUState* ctx);  // gpr[0..31], hi, lo
uint32_t overlay_regs_crc(const CPUState* ctx);
void overlay_fp_log(uint32_t addr, const uint32_t snapshot[34], const CPUState* ctx, int native);
// Replaces the file whole (temporary file and rename); `path` is a name inside the working
// folder, never followed where it is a link -> records written, -1 when the name is refused or
// the file could not be created or written (an older file then stands).
int overlay_loader_write_fp_file(const char* path);
