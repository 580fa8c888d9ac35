// Debug commands: the phase sampler and the profiles. A thread of its own wakes every
// millisecond, asks which kind of code the emulation thread runs (interpreted, a native overlay
// library, compiled game code, GPU work) and counts the answer per second; for the two native
// kinds it also counts the guest function in a hot-address table. The counts are statistical:
// written without a lock, read with relaxed loads, a slot reset while it is summed is accepted.
// The sampler has no stop: it runs until the process ends.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_profile_state.h"
#include "debug/debug_server.h"
#include "host/stack_profile.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/psx_dispatch.h"

// Polls the emulation thread and keeps two views of the result: recent shares per phase, and the
// guest functions seen most often. phase_sample files a poll under its second in a ring of
// per-second slots, and handle_phase_profile sums the slots whose stamp still matches. The hot
// tables accumulate instead: phot_add_to fills them and handle_phase_hot ranks them. The thread
// begun by debug_phase_sampler_start feeds both views. The stack and ce commands only wrap a JSON
// text in a reply.
int64_t s_phase_sec[PHASE_SLOTS];
uint32_t s_phase_total[PHASE_SLOTS], s_phase_interp[PHASE_SLOTS], s_phase_native[PHASE_SLOTS],
    s_phase_static[PHASE_SLOTS], s_phase_gpu[PHASE_SLOTS], s_phase_exc[PHASE_SLOTS];
uint64_t s_phase_samples_all = 0, s_phase_interp_all = 0;
// Address 0 marks a free slot, and the count of an address sits at the same index in the matching
// count table.
uint32_t s_phot_addr[PHOT_SLOTS], s_phots_addr[PHOT_SLOTS];
uint64_t s_phot_cnt[PHOT_SLOTS], s_phots_cnt[PHOT_SLOTS];
uint64_t s_phot_drops = 0, s_phots_drops = 0;
// Raised before the table is tried, so samples with a zero or dropped address are included and the
// listed shares can add up to less than 1.
uint64_t s_phot_native_total = 0, s_phot_static_total = 0;

namespace {

// These must equal the values psx_exec_phase() returns; a value outside them is counted only in
// the total and shows up as "other".
enum : uint32_t { PHASE_INTERP = 1, PHASE_NATIVE = 2, PHASE_STATIC = 3, PHASE_GPU = 4 };

template <class T>
T ld(const T& v) {
  // Relaxed access keeps a single value whole between threads but orders nothing, so a reader may
  // see a new stamp beside old counts.
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
template <class T>
void st(T& v, T x) {
  __atomic_store_n(&v, x, __ATOMIC_RELAXED);
}
template <class T>
void inc(T& v) {
  __atomic_fetch_add(&v, (T)1, __ATOMIC_RELAXED);
}

void* phase_sampler_main(void*) {
  for (;;) {
    const timespec ms = {0, 1000000};
    // The sleep is a minimum, so a second collects somewhat fewer than 1000 samples. Shares are
    // therefore divided by the samples counted, not by elapsed time.
    nanosleep(&ms, nullptr);
    phase_sample(phase_second_now());
  }
  return nullptr;
}

}  // namespace

int64_t phase_second_now(void) {
  timespec t;
  // The monotonic clock keeps slot stamps from jumping when the wall clock is set.
  clock_gettime(CLOCK_MONOTONIC, &t);
  return ((int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000) / 1000;
}

// Open addressing with linear probing. Claiming a free slot is a separate load and store, so each
// table needs a single writing thread; address 0 returns without counting as a drop.
void phot_add_to(uint32_t* addresses, uint64_t* counts, uint64_t* drops, uint32_t a) {
  if (a == 0) return;
  // The two low bits are the same for word-aligned code and are shifted out. Address 0x100 gives
  // 64 * 2481 = 158784, the next word's address 2481 more, so neighbouring addresses start apart.
  const uint32_t h = (a >> 2) * 2481u;
  for (uint32_t k = 0; k < PHOT_PROBES; ++k) {
    // The mask wraps the probe at the table's end and works only while PHOT_SLOTS is a power of
    // two.
    const uint32_t i = (h + k) & (PHOT_SLOTS - 1);
    const uint32_t held = ld(addresses[i]);
    if (held == a) {
      inc(counts[i]);
      return;
    }
    if (held == 0) {
      st(addresses[i], a);
      st(counts[i], (uint64_t)1);
      return;
    }
  }
  // Nothing is evicted: once all probed slots hold other addresses, a new one is only tallied
  // here.
  inc(*drops);
}

void phase_sample(int64_t second) {
  const uint32_t slot = (uint32_t)second & (PHASE_SLOTS - 1);
  // Seconds that are PHASE_SLOTS apart share a slot, so a differing stamp means old counts, which
  // are zeroed before the first sample of the new second.
  if (ld(s_phase_sec[slot]) != second) {
    st(s_phase_sec[slot], second);
    for (uint32_t* c :
         {s_phase_total, s_phase_interp, s_phase_native, s_phase_static, s_phase_gpu, s_phase_exc})
      st(c[slot], 0u);
  }
  inc(s_phase_total[slot]);
  inc(s_phase_samples_all);
  switch (psx_exec_phase()) {
    case PHASE_INTERP:
      inc(s_phase_interp[slot]);
      inc(s_phase_interp_all);
      break;
    case PHASE_NATIVE:
      inc(s_phase_native[slot]);
      inc(s_phot_native_total);
      phot_add_to(s_phot_addr, s_phot_cnt, &s_phot_drops, overlay_loader_native_inprogress());
      break;
    case PHASE_STATIC:
      inc(s_phase_static[slot]);
      inc(s_phot_static_total);
      phot_add_to(s_phots_addr, s_phots_cnt, &s_phots_drops, ld(g_psx_last_fn_entry));
      break;
    case PHASE_GPU:
      inc(s_phase_gpu[slot]);
      break;
    default:
      break;
  }
  // This overlaps the phases rather than being one more of them: a sample can count both as
  // interpreted and as in an exception.
  if (psx_get_in_exception()) inc(s_phase_exc[slot]);
}

void debug_phase_sampler_start(void) {
  static bool s_started = false;
  // The flag is set only after the thread exists, so a failed start can be tried again. It has no
  // lock, so calls must not overlap.
  if (s_started) return;
  pthread_t t;
  if (pthread_create(&t, nullptr, phase_sampler_main, nullptr) != 0) return;  // no profile then
  pthread_detach(t);
  s_started = true;
}

int ce_profile_json(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  const int n =
      snprintf(buf, size,
               "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,"
               "\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},"
               "\"frames\":[",
               0xFFFFFFFFu, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
  if (n < 0) return 0;
  // The text was cut here, and buf + n would lie at or past the end. Both this return and the last
  // one give the full length without the closing zero.
  if ((size_t)n >= size) return n + 2;  // what the whole object needs
  const int m = snprintf(buf + n, size - (size_t)n, "]}");
  return n + (m < 0 ? 0 : m);
}

// ---- Commands ----

void handle_phase_profile(int id, const char* line) {
  const int window = debug_clamp(json_get_int(line, "window", 10), 1, 62);
  const int64_t now = phase_second_now();
  uint32_t total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
  // The current second is still filling and is left out: at second 100 with window 10, seconds 99
  // down to 90 are summed.
  for (int64_t sec = now - 1; sec >= now - window; --sec) {
    const uint32_t slot = (uint32_t)sec & (PHASE_SLOTS - 1);
    if (ld(s_phase_sec[slot]) != sec) continue;
    total += ld(s_phase_total[slot]);
    interp += ld(s_phase_interp[slot]);
    native += ld(s_phase_native[slot]);
    stat += ld(s_phase_static[slot]);
    gpu += ld(s_phase_gpu[slot]);
    exc += ld(s_phase_exc[slot]);
  }
  const uint64_t known = (uint64_t)interp + native + stat + gpu;
  // The sampler may count between these loads, so the known phases can exceed the total; the test
  // stops the unsigned subtraction from wrapping.
  const uint32_t other = total > known ? (uint32_t)(total - known) : 0;
  auto share = [total](uint32_t n) { return total ? (double)n / (double)total : 0.0; };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_"
      "share\":%.4f,"
      "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
      "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,"
      "\"exc_samples\":%u,\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
      id, window, total, interp, share(interp), native, share(native), stat, share(stat), gpu,
      share(gpu), other, share(other), exc, share(exc), (unsigned long long)ld(s_phase_samples_all),
      (unsigned long long)ld(s_phase_interp_all));
}

void handle_phase_hot(int id, const char* line) {
  const int top = debug_clamp(json_get_int(line, "top", 20), 1, 64);
  char set[16] = "native";
  json_get_str(line, "set", set, sizeof set);
  // Only the first letter decides, and anything not starting with "s" selects the native table.
  const bool statics = set[0] == 's';
  const uint32_t* addr = statics ? s_phots_addr : s_phot_addr;
  const uint64_t* cnt = statics ? s_phots_cnt : s_phot_cnt;
  const uint64_t total = ld(statics ? s_phot_static_total : s_phot_native_total);
  const uint64_t drops = ld(statics ? s_phots_drops : s_phot_drops);

  // Highest counts first; among equal counts the lower slot keeps its place ahead.
  struct Hot {
    uint32_t addr;
    uint64_t n;
  } kept[64];
  int n = 0;
  // Insertion into a short sorted list. With top 2 and counts 5, 9, 7 the list goes 5, then 9 5,
  // then 9 7: the 7 takes the last place and the 5 falls out.
  for (uint32_t i = 0; i < PHOT_SLOTS; ++i) {
    const uint32_t a = ld(addr[i]);
    if (a == 0) continue;
    const uint64_t c = ld(cnt[i]);
    if (n == top && c <= kept[n - 1].n) continue;
    int j = n < top ? n : top - 1;
    while (j > 0 && kept[j - 1].n < c) {
      kept[j] = kept[j - 1];
      --j;
    }
    kept[j] = Hot{a, c};
    if (n < top) ++n;
  }

  char text[4096];
  DebugText t;
  debug_text_init(&t, text, sizeof text);
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,"
                 "\"hash_drops\":%llu,\"top\":[",
                 id, statics ? "static" : "native", (unsigned long long)total,
                 (unsigned long long)drops);
  // An entry is at most about 80 characters, so the last one started below 4,000 still fits.
  for (int i = 0; i < n && t.len < 4000; ++i) {
    const double share = total ? (double)kept[i].n / (double)total : 0.0;
    debug_text_add(&t, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "",
                   kept[i].addr, (unsigned long long)kept[i].n, share);
  }
  debug_text_add(&t, "]}");
  debug_server_send_fmt("%s", text);
}

void handle_stack_profile(int id, const char*) {
  static char sp[24576];
  // An empty text after the call becomes null, which keeps the reply valid JSON. The static buffer
  // needs one request at a time.
  sp[0] = 0;
  stack_profile_json(sp, (int)sizeof sp);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, sp[0] ? sp : "null");
}

void handle_ce_profile(int id, const char*) {
  static char ce[49152];
  ce_profile_json(ce, sizeof ce);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, ce);
}
