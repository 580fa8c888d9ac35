// Debug commands: the compiled-overlay loader (status, candidates, rings, shadow comparison and
// its switches), the overlay capture, the compile provider, and the saving of RAM's dirty
// regions as files. The loader reads the switches at its next dispatch on this same thread.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/file_inside.h"
#include "debug/debug_cmd_handlers.h"
#include "runtime/guest_code/autocompile.h"
#include "runtime/guest_code/code_provider.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"

namespace {

// Lets a debug client inspect and steer the compiled-overlay loader, query or start compilation,
// and write changed RAM to disk. Handlers follow one pattern: parse optional fields from the
// request line, call the loader or capture code, then reply with JSON that carries the request id.
// The loader's own dumps are already JSON and are embedded unescaped, while paths, names and
// messages go through json_escape first. The switch handlers set the state before they reply. Heap
// buffers belong to the handler that allocates them and are freed before it returns, on its error
// paths too.
constexpr uint32_t k_phys_mask = 0x1FFFFFFFu;
// Together with k_ram_pages this covers 512 * 4096 bytes, the 2 MB of main RAM; the dump walks the
// dirty bitmap in these units.
constexpr uint32_t k_page_bytes = 4096;
constexpr uint32_t k_ram_pages = 512;
constexpr uint32_t k_dump_default_lo = 0x98000;  // below it lie the kernel and the game's own code
// In milliseconds. Autocapture is reported as wedged only when it is enabled and its last sample
// is older than this: 30000 still reads 0, 30001 reads 1.
constexpr uint32_t k_autocapture_wedge_ms = 30000;

// A loader text of `size` bytes sent as "key":text; an empty text stands as `empty`.
void send_loader_text(int id, const char* key, size_t size, size_t (*dump)(char*, size_t),
                      const char* empty = "{}") {
  char* buf = (char*)malloc(size);
  if (!buf) {
    debug_send_error(id, "oom");
    return;
  }
  // Terminated before the dump runs, so a dump that writes nothing leaves an empty string and the
  // reply falls back to `empty`, keeping the JSON valid.
  buf[0] = 0;
  dump(buf, size);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}\n", id, key, buf[0] ? buf : empty);
  free(buf);
}

// {"id":N,"ok":true,"key":value} and the extra line feed of the switch replies.
void send_switch(int id, const char* key, int value) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%d}\n", id, key, value);
}

// A null extra_key selects the short reply, and extra is then ignored.
void send_irq_suppress(int id, int on, const char* extra_key, unsigned long long extra) {
  if (extra_key)
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":%d,\"%s\":%llu}\n", id, on,
                          extra_key, extra);
  else
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":%d}\n", id, on);
}

// Creates `dir` and its missing parents -> 1 when it stands as a folder.
int make_dirs(const char* dir) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s", dir);
  // Cuts the path at each slash in turn, so for a/b/c it makes a, then a/b. Starting at the second
  // character avoids a mkdir of an empty name for an absolute path, and requires dir not to be
  // empty.
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = 0;
    // An existing parent is fine. Should it be a plain file, the next mkdir below it fails and
    // ends the loop with 0.
    if (mkdir(path, 0755) != 0 && errno != EEXIST) return 0;
    *p = '/';
  }
  if (mkdir(path, 0755) != 0 && errno != EEXIST) return 0;
  // EEXIST is also what mkdir gives when a plain file has the name, so the last component is
  // checked to be a folder.
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- Loader state and dumps ----

void handle_overlay_loader_status(int id, const char*) {
  // Everything is preset to zero or empty, so a value that a getter does not fill in prints as
  // such.
  int active = 0, valid = 0, checked = 0, copied = 0, found = 0;
  char root[768] = "", game[256] = "";
  uint32_t regions[8] = {}, last_crc = 0;
  overlay_loader_get_status(&active, &valid, &checked, root, sizeof root, game, sizeof game,
                            regions, 8, &copied, &last_crc, &found);
  uint64_t libs = 0, inval = 0, zero = 0, native = 0, interp = 0, stale = 0, libs_again = 0,
           reval = 0;
  uint32_t sm_pc = 0, sm_addr = 0, sm_size = 0;
  overlay_loader_get_counters(&libs, &inval, &zero, &native, &interp, &stale, &sm_pc, &sm_addr,
                              &sm_size, &libs_again, &reval);
  uint64_t r_valid = 0, r_self = 0, r_cands = 0, r_libs = 0, rehashes = 0, rehash_miss = 0;
  uint32_t r_crc = 0, r_crc_again = 0;
  overlay_loader_get_reload_debug(&r_valid, &r_self, &r_cands, &r_libs, &r_crc, &rehashes,
                                  &rehash_miss, &r_crc_again);
  uint64_t need_defer = 0, need_irq = 0, skip_none = 0, skip_sr = 0, skip_cool = 0, skip_nest = 0;
  psx_interrupt_delivery_diag(&need_defer, &need_irq, &skip_none, &skip_sr, &skip_cool, &skip_nest);

  char text[4096];
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  // Three separate buffers are needed because all three escaped strings are arguments of the same
  // call and must be intact when it formats them.
  char dir_esc[768], game_esc[512], msg_esc[512];
  const char* msg = overlay_loader_last_msg();
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,"
                 "\"last_crc\":\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\","
                 "\"last_msg\":\"%s\"",
                 id, active, valid, checked, last_crc, found,
                 json_escape(root, dir_esc, sizeof dir_esc),
                 json_escape(game, game_esc, sizeof game_esc),
                 json_escape(msg ? msg : "", msg_esc, sizeof msg_esc));
  // The list is bounded by copied and by the eight slots of regions, while regions_checked reports
  // the loader's own number, which may be larger.
  if (checked > 0) {
    debug_text_add(&t, ",\"checked\":[");
    for (int i = 0; i < copied && i < 8; ++i)
      debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", regions[i]);
    debug_text_add(&t, "]");
  }
  // The regions and loads keys both carry libs, and unregistered_funcs is a constant 0, so those
  // three say less than their names suggest. The last_write fields come from the sm_ variables.
  debug_text_add(&t,
                 ",\"regions\":%llu,\"loads\":%llu,\"invalidations\":%llu,\"revalidations\":%llu,"
                 "\"unregistered_funcs\":0,\"dispatch_native\":%llu,"
                 "\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
                 "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
                 (unsigned long long)libs, (unsigned long long)libs, (unsigned long long)inval,
                 (unsigned long long)reval, (unsigned long long)native,
                 (unsigned long long)interp, (unsigned long long)stale, sm_pc, sm_addr, sm_size);
  // The keys differ from the variables behind them: r0_writes_since_invalid is r_self, while
  // r0_fn_lo and r0_fn_hi are the low 32 bits of r_cands and r_libs. Follow the arguments, not the
  // key names, when changing this.
  debug_text_add(&t,
                 ",\"r0_valid\":%llu,\"r0_writes_since_invalid\":%llu,\"r0_fn_lo\":\"0x%08X\","
                 "\"r0_fn_hi\":\"0x%08X\",\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%llu,"
                 "\"reval_crc_miss\":%llu,\"last_reval_crc\":\"0x%08X\"",
                 (unsigned long long)r_valid, (unsigned long long)r_self, (uint32_t)r_cands,
                 (uint32_t)r_libs, r_crc, (unsigned long long)rehashes,
                 (unsigned long long)rehash_miss, r_crc_again);
  debug_text_add(&t,
                 ",\"gen_fastpath\":%llu,\"range_links\":%u,\"range_index_overflow\":%d,"
                 "\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,"
                 "\"pair_aliases\":%llu",
                 (unsigned long long)overlay_loader_gen_fastpath(), overlay_loader_range_link_count(),
                 overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
                 overlay_loader_lazy_manifest_overflow(),
                 (unsigned long long)overlay_loader_candidate_overflow(),
                 (unsigned long long)overlay_loader_pair_aliases());
  // This last piece closes the object, so new fields have to be added before it.
  debug_text_add(&t,
                 ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,"
                 "\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,"
                 "\"image_warm_loaded\":%llu,\"image_warm_pending\":%llu}\n",
                 (unsigned long long)need_defer, (unsigned long long)need_irq,
                 (unsigned long long)skip_none, (unsigned long long)skip_sr,
                 (unsigned long long)skip_cool, (unsigned long long)skip_nest,
                 (unsigned long long)g_overlay_image_warm_loaded,
                 (unsigned long long)g_overlay_image_warm_pending);
  debug_server_send_line(text);
}

void handle_overlay_candidates(int id, const char* line) {
  uint32_t pc = 0;
  // Without pc the whole candidate list is dumped and lazy has no effect; with pc, lazy chooses
  // between the two dumps for that address. The address is passed on as given, without the
  // physical mask used by the block and probe commands.
  const bool have_pc = json_get_hex(line, "pc", &pc) != 0;
  const int lazy = json_get_int(line, "lazy", 0);
  const size_t size = 64u << 10;
  char* buf = (char*)malloc(size);
  if (!buf) {
    debug_send_error(id, "oom");
    return;
  }
  buf[0] = 0;
  if (!have_pc)
    overlay_loader_dump_candidates(buf, size);
  else if (lazy)
    overlay_loader_dump_lazy_at(pc, buf, size);
  else
    overlay_loader_dump_candidates_at(pc, buf, size);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, buf[0] ? buf : "[]");
  free(buf);
}

void handle_overlay_native_ring(int id, const char*) {
  const size_t size = 2u << 20;
  char* ring = (char*)malloc(size);
  if (!ring) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    return;
  }
  ring[0] = 0;
  const size_t n = overlay_loader_dump_native_ring(ring, size);
  // The returned length is used only if it is below the buffer size; otherwise it cannot be the
  // length of the text held, and strlen measures that. The 128 extra bytes hold the JSON around
  // it, under 40 characters even with the longest id.
  const size_t cap = (n < size ? n : strlen(ring)) + 128;
  char* buf = (char*)malloc(cap);
  if (!buf) {
    // The ring text is already allocated at this point and has to be released on this path too.
    free(ring);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    return;
  }
  snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, ring[0] ? ring : "{}");
  debug_server_send_line(buf);
  free(buf);
  free(ring);
}

void handle_overlay_shadow_dump(int id, const char*) {
  send_loader_text(id, "shadow", 256u << 10, overlay_loader_dump_shadow);
}

void handle_overlay_shadow_detail(int id, const char*) {
  send_loader_text(id, "detail", 8u << 10, overlay_loader_dump_shadow_detail);
}

void handle_overlay_fp_dump(int id, const char* line) {
  char path[512] = "overlay_fp.json";
  // The result is ignored on purpose of the default: without a path field the name set above has
  // to survive the call.
  json_get_str(line, "path", path, sizeof path);
  // The check must come before the write, since the path is taken from the request.
  if (!debug_path_confined(path)) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, k_debug_path_error);
    return;
  }
  const int n = overlay_loader_write_fp_file(path);
  if (n < 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"write failed\"}\n", id);
    return;
  }
  char esc[512 * 6];
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id,
                        json_escape(path, esc, sizeof esc), n);
}

void handle_overlay_capture_dump(int id, const char*) {
  // Written before the reply, so the client can open the capture once it has the answer; the count
  // is read after the write.
  overlay_capture_write_json();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%u}\n", id,
                        overlay_capture_count());
}

void handle_overlay_rescan(int id, const char*) {
  overlay_loader_rescan();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// ---- Switches ----

void handle_overlay_native_on(int id, const char*) {
  overlay_loader_set_native_exec(1);
  send_switch(id, "native_exec", 1);
}

void handle_overlay_native_off(int id, const char*) {
  overlay_loader_set_native_exec(0);
  send_switch(id, "native_exec", 0);
}

void handle_overlay_native_block(int id, const char* line) {
  // Clearing comes before adding, so one request with both fields replaces the list by a single
  // address. With neither field the command only reports.
  if (json_get_int(line, "clear", 0) != 0) overlay_loader_native_block_clear();
  uint32_t addr = 0;
  // Drops the top three address bits, so the mirrors of an address become one entry: 0x80098000
  // and 0xA0098000 both turn into 0x00098000.
  if (json_get_hex(line, "addr", &addr)) overlay_loader_native_block_add(addr & k_phys_mask);
  uint32_t list[64];
  const int total = overlay_loader_native_block_list(list, 64);
  char text[1200];
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, total,
                 (unsigned long long)overlay_loader_native_block_hits());
  // The count field gives the full total, but at most 64 addresses are listed. They take up to 831
  // characters, which fits text along with the opening fields.
  for (int i = 0; i < total && i < 64; ++i) debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", list[i]);
  debug_text_add(&t, "]}\n");
  debug_server_send_line(text);
}

void handle_overlay_irq_suppress_on(int id, const char*) {
  overlay_loader_set_irq_suppress(1, 0);
  send_irq_suppress(id, 1, nullptr, 0);
}

void handle_overlay_irq_suppress_off(int id, const char*) {
  int on = 0;
  uint32_t rate = 0;
  uint64_t suppressed = 0;
  // Read before switching off, so the reply has the count of the run being ended whatever the
  // setter does to it. The state and rate are fetched only because the getter returns them
  // together.
  overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
  overlay_loader_set_irq_suppress(0, 0);
  send_irq_suppress(id, 0, "was_suppressed", (unsigned long long)suppressed);
}

void handle_overlay_irq_ratelimit(int id, const char* line) {
  int n = json_get_int(line, "n", 1);
  // Zero, negative values and 1 all become 1. The setter thus never gets 0 from here, which is the
  // value the plain on command passes.
  if (n < 2) n = 1;
  overlay_loader_set_irq_suppress(1, (uint32_t)n);
  send_irq_suppress(id, 1, "ratelimit", (unsigned long long)n);
}

void handle_overlay_diff_on(int id, const char*) {
  overlay_loader_set_diff_mode(1);
  send_switch(id, "diff_mode", 1);
}

void handle_overlay_diff_off(int id, const char*) {
  overlay_loader_set_diff_mode(0);
  send_switch(id, "diff_mode", 0);
}

void handle_overlay_cps_probe(int id, const char* line) {
  uint32_t addr = 0;
  // Setting comes before reading, so the reply already describes the new probe address. Without
  // addr the present probe is read and left in place.
  if (json_get_hex(line, "addr", &addr)) overlay_loader_cps_probe_set(addr & k_phys_mask);
  uint32_t pc = 0, chosen = 0;
  uint64_t hits = 0;
  int32_t ci = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
  overlay_loader_cps_probe_get(&pc, &hits, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
  // The getter returns matched before in_range, but the reply prints cands_in_range first; keep
  // the arguments in the order of the format.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
      "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
      id, pc, (unsigned long long)hits, chosen, ci, nranges, in_range, matched, outcome);
}

void handle_overlay_native_event_granularity(int id, const char* line) {
  char mode[32];
  if (!json_get_str(line, "mode", mode, sizeof mode)) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n", id);
    return;
  }
  // Only the exact word conservative selects that mode; any other text, including a misspelling,
  // means normal. The reply reads the variable back, so it shows what took effect.
  g_event_step_conservative = strcmp(mode, "conservative") == 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                        g_event_step_conservative ? "conservative" : "normal");
}

// ---- Autocapture and compile provider ----

void handle_autocompile_status(int id, const char*) {
  uint32_t enabled = 0, backoff = 0, active = 0, job = 0, attempts = 0, ppending = 0,
           pattempts = 0;
  int32_t triggers = 0, wstate = 0;
  uint64_t pressure = 0, futile = 0;
  overlay_autocapture_get_status(&enabled, &triggers, &pressure);
  overlay_autocapture_get_futility(&backoff, &futile);
  overlay_autocapture_get_gates(&active, &wstate, &job, &attempts, &ppending, &pattempts);
  const uint64_t since = overlay_autocapture_ms_since_sample();
  char compile[4096];
  // Preset to empty so that {} can stand in for a missing compile status, which is embedded as raw
  // JSON.
  compile[0] = 0;
  autocompile_status_json(compile, sizeof compile);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%u,\"triggers\":%d,\"futile_skips\":%llu,"
      "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,"
      "\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%llu,"
      "\"capture_active\":%u,\"write_state\":%d,\"write_job_pending\":%u,"
      "\"write_job_attempts\":%u,\"provider_pending\":%u,\"provider_attempts\":%u},"
      "\"compile\":%s}\n",
      id, enabled, triggers, (unsigned long long)futile, backoff, (unsigned long long)pressure,
      (unsigned long long)overlay_autocapture_last_insns_delta(),
      enabled && since > k_autocapture_wedge_ms ? 1 : 0, overlay_autocapture_gate_name(),
      (unsigned long long)since, active, wstate, job, attempts, ppending, pattempts,
      compile[0] ? compile : "{}");
}

void handle_autocompile_run(int id, const char*) {
  const CodeProvider* p = code_provider_active();
  // A missing provider, or one with no request function, reports started 0 instead of an error.
  const int started = p && p->request ? p->request() : 0;
  char name[128];
  json_escape(p && p->name ? p->name : "", name, sizeof name);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                        name);
}

// ---- Saving dirty RAM ----

void handle_overlay_dump(int id, const char* line) {
  char lo_text[32];
  uint32_t lo = k_dump_default_lo;
  // Base 0 accepts both 0x98000 and 622592; text that is no number gives 0 and starts at the
  // bottom of RAM. The value must be a physical address, because 0x80098000 lies past the last
  // page and yields an empty list.
  if (json_get_str(line, "lo", lo_text, sizeof lo_text)) lo = (uint32_t)strtoul(lo_text, nullptr, 0);
  char dir[512] = "overlays";
  json_get_str(line, "dir", dir, sizeof dir);
  // The folder is made where its name leads once the links on the way are followed.
  char real[PATH_MAX];
  if (!file_path_inside(nullptr, dir, real, sizeof real)) {
    debug_send_error(id, k_debug_path_error);
    return;
  }
  if (!make_dirs(real)) {
    debug_send_error(id, "write failed");
    return;
  }
  const uint8_t* ram = memory_get_ram_ptr();
  // Enough for the worst case: with every other page dirty there are at most 256 runs of about 80
  // characters, some 20 KB.
  const size_t size = 64u << 10;
  char* buf = (char*)malloc(size);
  if (!buf) {
    debug_send_error(id, "oom");
    return;
  }
  DebugText t;
  debug_text_init(&t, buf, size);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
  bool first = true, failed = false;
  // Rounds down to a page, so 0x98000 and 0x98ABC both start at page 152.
  const uint32_t start = lo / k_page_bytes;
  uint32_t run_first = 0;
  bool open = false;
  // One step past the last page closes a run still open at the end of RAM.
  for (uint32_t page = start; page <= k_ram_pages && !failed; ++page) {
    // One bit per page, 32 to a word: page 152 is bit 24 of word 4. The range test comes first, so
    // the extra closing step does not read past the bitmap's last page.
    const bool marked =
        page < k_ram_pages && ((dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u);
    if (marked && !open) {
      open = true;
      run_first = page;
    } else if (!marked && open) {
      open = false;
      const uint32_t addr = run_first * k_page_bytes;
      // The current page is the first one not in the run. If pages 152 to 154 are dirty, the run
      // closes at 155 with address 0x98000 and 12288 bytes.
      const uint32_t bytes = (page - run_first) * k_page_bytes;
      const uint32_t crc = ram ? overlay_crc32(ram + addr, bytes) : 0;
      char name[16], path[560];
      // Files are named after the checksum of their content, so two regions with the same bytes
      // share one file and appear as two entries with different addresses.
      snprintf(name, sizeof name, "%08X.bin", crc);
      snprintf(path, sizeof path, "%s/%s", dir, name);
      // The null test must stay first, as it keeps the pointer arithmetic and the write from
      // running without RAM.
      if (!ram || debug_write_file(path, ram + addr, bytes) != DEBUG_WRITE_OK) {
        // Files written before the failure stay on disk, but the reply is then only the error,
        // without the list built so far.
        failed = true;
        break;
      }
      debug_text_add(&t,
                     "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                     first ? "" : ",", addr, bytes, crc, name);
      first = false;
    }
  }
  if (failed)
    debug_send_error(id, "write failed");
  else {
    debug_text_add(&t, "]}\n");
    debug_server_send_line(buf);
  }
  free(buf);
}
