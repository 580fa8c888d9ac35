// The post-load probe. Armed by a state load, it reports each of the next 300 VBlanks of host
// work: the first 32 in full, then every 15th, every VBlank without a GP0 write (a stall) and
// the last one. Counters are reported as differences since the previous step; a stall's
// interrupt-check, function and live addresses are tallied and printed when the stall ends.
#include "host/post_load_probe.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "debug/debug_server.h"
#include "devices/cdrom.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_display.h"
#include "render/gl_backend.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/load_accel.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/traps.h"

namespace {

constexpr int kTallySize = 8;
// Compared with the 1-based step index, so steps 1 to 32 are printed. With kLineEvery at 15 the
// next regular lines are 45, 60, 75 and so on up to 300.
constexpr int32_t kFullLines = 32;
constexpr int32_t kLineEvery = 15;

// Every counter the line reports as a difference since the previous step.
struct Counters {
  uint64_t gp0;
  uint64_t vb_raise, vb_deliver, vb_ack;
  uint64_t dirty_blocks, dirty_insns, dirty_pump;
  uint64_t stores;
  uint64_t idle_n, idle_cyc;
  uint64_t chk[6];  // entries, fast SR, fast none, total, evaluations, deliveries
  uint64_t ci[6];   // unit, suppressed, none, SR, delivery not needed, entered
  uint64_t cyc;
  uint64_t adv_calls, adv_sum, svc_calls;
  uint64_t hz_n, hz_cyc;
  uint64_t host_ticks;
};

// A first-come table: entries 0 to n-1 are in use, hold distinct nonzero addresses and stay in the
// order of first sight, not sorted by count.
struct Tally {
  uint32_t addr[kTallySize];
  uint32_t count[kTallySize];
  int n;
};

// `base` is the snapshot from the previous step, while the *_tot fields add up since arming.
// During a run index + left stays at POST_LOAD_PROBE_VBLANKS, because a step moves both by one.
struct Probe {
  int32_t enabled = -1;  // -1: the switch is not read yet
  int32_t left = 0;
  int32_t index = 0;
  Counters base{};
  uint64_t swap_tot = 0, skip_tot = 0, dirty_tot = 0, gp0_tot = 0;
  uint8_t in_stall = 0;
  int32_t stall_run = 0;
  Tally stall{}, live{};
};
Probe s_probe;

// The counters as they are now. The cycle-advance ones are the core's own, zeroed at arming.
Counters read_counters(void) {
  Counters c{};
  c.gp0 = gpu_get_gp0_count();
  c.vb_raise = g_vblank_raise_count;
  c.vb_deliver = g_vblank_deliver_count;
  c.vb_ack = g_vblank_ack_count;
  c.dirty_blocks = g_dirty_ram_blocks_run;
  c.dirty_insns = g_dirty_ram_insns_run;
  c.dirty_pump = g_dirty_pump_count;
  c.stores = g_guest_store_count;
  c.idle_n = g_idle_skip_count;
  c.idle_cyc = g_idle_skip_cycles;
  psx_interrupt_check_path_diag(&c.chk[0], &c.chk[1], &c.chk[2], &c.chk[3], &c.chk[4], &c.chk[5]);
  overlay_loader_get_ci_skip_diag(&c.ci[0], &c.ci[1], &c.ci[2], &c.ci[3], &c.ci[4], &c.ci[5]);
  c.cyc = psx_get_cycle_count();
  c.adv_calls = g_plp_adv_calls;
  c.adv_sum = g_plp_adv_sum;
  c.svc_calls = g_plp_svc_calls;
  psx_vsync_query_hle_horizon_totals(&c.hz_n, &c.hz_cyc);
  c.host_ticks = SDL_GetPerformanceCounter();
  return c;
}

// Address 0 stands for "nothing known" and is not counted. A count stops at its maximum instead of
// wrapping to 0, so a long stall cannot look like a short one.
void tally_add(Tally* t, uint32_t addr) {
  if (addr == 0) return;
  for (int i = 0; i < t->n; ++i) {
    if (t->addr[i] == addr) {
      if (t->count[i] != 0xFFFFFFFFu) ++t->count[i];
      return;
    }
  }
  // A full table drops new addresses, but those already in it go on counting through the loop
  // above.
  if (t->n >= kTallySize) return;
  t->addr[t->n] = addr;
  t->count[t->n] = 1;
  ++t->n;
}

void tally_dump(const Tally& t, const char* kind, const char* label) {
  if (t.n == 0) return;
  std::fprintf(stderr, "post_load_probe %s (%s):", kind, label ? label : "");
  // The two escaped bytes are the UTF-8 multiplication sign, so an address seen 12 times prints as
  // the address, that sign and 12.
  for (int i = 0; i < t.n; ++i) std::fprintf(stderr, " 0x%08X\xC3\x97%u", t.addr[i], t.count[i]);
  std::fputc('\n', stderr);
}

// The flag, the run length and both tallies belong to one stall and are cleared together, so the
// next stall's report starts from nothing.
void clear_stall(void) {
  s_probe.in_stall = 0;
  s_probe.stall_run = 0;
  s_probe.stall = Tally{};
  s_probe.live = Tally{};
}

// Starts a run, or restarts one that is still going, since the remaining count, the index, the
// totals and the tallies are all set anew.
void arm(void) {
  g_plp_cycle_diag = 1;
  // These must be zeroed before read_counters takes the base below. A base holding older, larger
  // values would make the first unsigned difference wrap to a huge number.
  g_plp_adv_calls = g_plp_adv_sum = g_plp_svc_calls = 0;
  g_plp_adv_max_chunk = 0;
  s_probe.left = POST_LOAD_PROBE_VBLANKS;
  s_probe.index = 0;
  s_probe.base = read_counters();
  s_probe.swap_tot = s_probe.skip_tot = s_probe.dirty_tot = s_probe.gp0_tot = 0;
  clear_stall();
  gl_renderer_present_probe_reset();
  std::fprintf(stderr,
               "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; "
               "live_pc/ci/adv diag on)\n");
}

// What the CPU context registered with the debug server shows (all 0 without one).
struct CpuView {
  uint32_t live, ra, sr, cause, tcb, gp9f8, gpa48;
};

// A copy of the registers by their MIPS numbers: gpr 31 is the return address, gpr 28 the global
// pointer, cop0 12 the status and cop0 13 the cause register.
CpuView read_cpu(void) {
  CpuView v{};
  CPUState* ctx = debug_cpu_ptr;
  if (!ctx) return v;
  v.live = ctx->pc;
  v.ra = ctx->gpr[31];
  v.sr = ctx->cop0[12];
  v.cause = ctx->cop0[13];
  v.tcb = psx_sched_current_tcb(ctx);
  // Without a read callback the two gp-relative words stay 0, so a printed 0 can mean either "not
  // read" or a real zero.
  if (ctx->read_word) {
    const uint32_t gp = ctx->gpr[28];
    v.gp9f8 = ctx->read_word(gp + 0x9F8u);
    v.gpa48 = ctx->read_word(gp + 0xA48u);
  }
  return v;
}

}  // namespace

int post_load_probe_enabled(void) {
  if (s_probe.enabled < 0) {
    const char* v = std::getenv("PSX_POST_LOAD_PROBE");
    // Only the first character counts: "1" and "10" both switch the probe on, while an unset or
    // empty variable leaves it off. The result is kept, so later changes to the environment have
    // no effect.
    s_probe.enabled = v && v[0] == '1' ? 1 : 0;
  }
  return s_probe.enabled;
}

void post_load_probe_after_load(void) {
  if (!post_load_probe_enabled()) {
    // With nothing left, post_load_probe_step returns at its first test.
    s_probe.left = 0;
    g_plp_cycle_diag = 0;
    return;
  }
  arm();
}

int32_t post_load_probe_left(void) {
  return s_probe.left;
}

void post_load_probe_stall_pc_dump(const char* label) {
  tally_dump(s_probe.stall, "stall_pcs", label);
}
void post_load_probe_live_pc_dump(const char* label) {
  tally_dump(s_probe.live, "live_pcs", label);
}

// Takes the differences since the last step, updates the totals and the stall tallies, prints a
// line if this step is due one, then makes the new snapshot the base. The tallying comes before
// the printing, so a stalled step is already counted when the final dump runs.
void post_load_probe_step(int turbo, int presented) {
  Probe& p = s_probe;
  if (p.left < 1) return;
  ++p.index;
  --p.left;

  uint64_t skips = 0, swaps = 0, marks = 0;
  int32_t forced = 0;
  // Taken on steps that print nothing too, because the totals of the closing line are built from
  // these counts.
  gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
  p.skip_tot += skips;
  p.swap_tot += swaps;
  p.dirty_tot += marks;
  const Counters now = read_counters();
  const Counters& b = p.base;
  // Unsigned subtraction stays right even if a counter has wrapped once. A difference of 0 here is
  // what the code below treats as a stall.
  const uint64_t gp0 = now.gp0 - b.gp0;
  p.gp0_tot += gp0;
  uint64_t chk[6], ci[6];
  for (int i = 0; i < 6; ++i) chk[i] = now.chk[i] - b.chk[i], ci[i] = now.ci[i] - b.ci[i];
  // A maximum cannot be reported as a difference, so it is read and then zeroed; the next step
  // sees only the largest chunk of its own VBlank.
  const uint32_t adv_max = g_plp_adv_max_chunk;
  g_plp_adv_max_chunk = 0;
  const uint64_t freq = SDL_GetPerformanceFrequency();
  // Ticks to milliseconds: 166,000 ticks at 10,000,000 per second give 16.6. A frequency of 0
  // yields 0.0 instead of a division by zero.
  const double host_ms = freq ? double(now.host_ticks - b.host_ticks) * 1000.0 / double(freq) : 0.0;

  const CpuView cpu = read_cpu();
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // An empty display area is not passed to the renderer and is reported as not dirty.
  const int rect_dirty =
      d.width != 0 && d.height != 0
          ? gl_renderer_present_rect_dirty(d.display_x, d.display_y, d.width, d.height)
          : 0;
  CdromDebugSnapshot cd{};
  cdrom_debug_snapshot(&cd);
  const int cd_xa = cdrom_xa_stream_active();
  const int cd_wait = cdrom_savestate_cd_wait_active();
  const int cd_boost = cdrom_savestate_boost_vblanks_remaining();
  const uint32_t irq_pc = psx_last_irq_check_pc();
  const uint32_t resume = psx_compiled_irq_resume_pc();
  const uint32_t func = g_debug_current_func_addr;
  const uint32_t store = g_debug_last_store_pc;
  const uint32_t idle = g_idle_skip_last_pc;
  const int32_t unit = overlay_loader_call_unit_depth();
  const int32_t disp = g_psx_dispatch_depth;
  uint32_t exc = 0, cool = 0;
  // Only the third and fourth outputs are wanted here, so null is passed for the others.
  psx_get_freeze_diag(nullptr, nullptr, &exc, &cool, nullptr, nullptr);

  if (gp0 == 0) {
    ++p.stall_run;
    p.in_stall = 1;
    // The interrupt-check address is preferred and the resume address is the stand-by when it is
    // 0. The function address goes into the same tally, so if both are equal one VBlank raises
    // that entry by two.
    tally_add(&p.stall, irq_pc ? irq_pc : resume);
    tally_add(&p.stall, func);
    tally_add(&p.live, cpu.live);
  } else if (p.in_stall) {
    // The first VBlank with GP0 writes ends the stall. The addresses on this line belong to that
    // VBlank; the stalled ones come from the two dumps, which must run before clear_stall empties
    // them.
    std::fprintf(stderr,
                 "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X "
                 "func=0x%08X "
                 "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                 p.index, p.stall_run, irq_pc, resume, func, cpu.live, cpu.ra, unit, disp);
    post_load_probe_stall_pc_dump("end");
    post_load_probe_live_pc_dump("end");
    clear_stall();
  }

  // For example, steps 33 to 44 stay silent unless one has no GP0 write, and step 45 prints again.
  // `left` was already lowered above, so 0 marks the last step.
  if (gp0 == 0 || p.index <= kFullLines || p.index % kLineEvery == 0 || p.left == 0) {
    using ull = unsigned long long;
    // The arguments must follow the format's order exactly. The 64-bit values are cast because
    // uint64_t need not be the type that %llu expects. Bits 0 and 10 of the status register are
    // shown separately as iec and im2.
    std::fprintf(
        stderr,
        "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X "
        "store=0x%08X "
        "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu "
        "force=%d "
        "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d "
        "read=%d rdly=%d "
        "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) "
        "tcb=0x%08X "
        "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d "
        "im2=%d "
        "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu "
        "irq=%llu) "
        "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu "
        "max=%u "
        "svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
        p.index, cpu.live, cpu.ra, irq_pc, resume, func, store, idle, unit, disp, turbo, presented,
        ull(swaps), ull(skips), ull(marks), forced, rect_dirty, unsigned(d.width),
        unsigned(d.height), unsigned(d.display_x), unsigned(d.display_y), d.disabled, d.depth24,
        ull(gp0), cd.pending_active, unsigned(cd.pending_cmd), int(cd.pending_due_in), cd.reading,
        cd.read_delay, cd_xa, cd_wait, cd_boost, int(exc), int(cool), i_stat, i_mask,
        ull(now.vb_raise - b.vb_raise), ull(now.vb_deliver - b.vb_deliver),
        ull(now.vb_ack - b.vb_ack), cpu.tcb, int32_t(cpu.gp9f8), int32_t(cpu.gpa48),
        ull(now.dirty_blocks - b.dirty_blocks), ull(now.dirty_insns - b.dirty_insns),
        ull(now.dirty_pump - b.dirty_pump), ull(now.stores - b.stores), cpu.sr, int(cpu.sr & 1u),
        int((cpu.sr >> 10) & 1u), cpu.cause, ull(now.cyc - b.cyc), host_ms, ull(chk[0]),
        ull(chk[1]), ull(chk[2]), ull(chk[3]), ull(chk[4]), ull(chk[5]), ull(ci[0]), ull(ci[1]),
        ull(ci[2]), ull(ci[3]), ull(ci[4]), ull(ci[5]), ull(now.adv_calls - b.adv_calls),
        ull(now.adv_sum - b.adv_sum), adv_max, ull(now.svc_calls - b.svc_calls),
        ull(now.idle_n - b.idle_n), ull(now.idle_cyc - b.idle_cyc), ull(now.hz_n - b.hz_n),
        ull(now.hz_cyc - b.hz_cyc));
  }
  p.base = now;

  if (p.left == 0) {
    // A stall that lasts to the end of the run never reaches the STALL_END branch, so its tallies
    // are printed here.
    if (p.in_stall) {
      post_load_probe_stall_pc_dump("done-still-stalled");
      post_load_probe_live_pc_dump("done-still-stalled");
    }
    g_plp_cycle_diag = 0;
    std::fprintf(
        stderr,
        "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
        p.index, (unsigned long long)p.swap_tot, (unsigned long long)p.skip_tot,
        (unsigned long long)p.dirty_tot, (unsigned long long)p.gp0_tot);
  }
}

void post_load_probe_reset_for_tests(void) {
  s_probe = Probe{};
  g_plp_cycle_diag = 0;
}
