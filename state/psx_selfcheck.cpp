// The self-check's phase machine: settings, the window that opens every interval, the
// snapshot taken at a safe point, the recording of pads and digests, the reloads and replays,
// and the input mash.
//
// Phases: 1 waiting for a window -> 2 armed (finish_frame) -> 3 recording (poll took the
// snapshot) -> 4 waiting to reload (finish_frame, after the span) -> 5 replaying (the reload)
// -> 4 after the warm-ups and after counted passes 1 and 2 -> 1 after pass 3's report. Any
// cancel goes back to 1 with the next window an interval away; netplay turns the check off
// (0) for good. Overlay loading is frozen from the opening of a window to its report or
// cancel, so the loaded code cannot change between the recording and its replays.
//
// Frame i of a window is the frame that ends at boundary snap_boundary + i + 1: its record
// holds the pads set during that frame's VBlank (which the guest reads in the next frame) and
// the digests at that VBlank. A replay sets the same pads at the same point of the same frame.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/frame_count.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "host/netplay_hooks.h"
#include "runtime/cpu_state.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_scheduler.h"
#include "runtime/traps.h"
#include "state/boot_state.h"
#include "state/psx_selfcheck.h"
#include "state/psx_selfcheck_state.h"
#include "state/savestate.h"

namespace selfcheck_detail {

namespace {
Selfcheck s_sc;
}

Selfcheck& sc() {
  return s_sc;
}

// Text that does not start with a digit, such as "-5" or " 7", gives the default; digits followed
// by other text count up to there, so "12ab" is 12. A number below lo gives lo, not the default.
uint32_t env_u32(const char* name, uint32_t def, uint32_t lo, uint32_t hi) {
  const char* v = getenv(name);
  if (!v || !v[0]) return def;
  // Decimal digits only; a value past the top of the range saturates there.
  uint64_t n = 0;
  const char* p = v;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10u + uint64_t(*p - '0');
    // Holding n at hi + 1 keeps long digit strings from overflowing while still marking them as
    // too large: with hi 100, "2500" goes 2, 25, 101, 101 and returns 100.
    if (n > hi) n = uint64_t(hi) + 1u;
  }
  if (p == v) return def;
  if (n < lo) return lo;
  if (n > hi) return hi;
  return uint32_t(n);
}

SelfcheckSettings read_settings() {
  SelfcheckSettings c;
  const char* on = getenv("PSX_RB_SELFCHECK");
  c.on = on && on[0] && on[0] != '0';
  c.interval = env_u32("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000);
  c.span = env_u32("PSX_RB_SELFCHECK_SPAN", 32, 4, SELFCHECK_SPAN_MAX);
  c.fault = int(env_u32("PSX_RB_SELFCHECK_FAULT", 0, 0, 1));
  c.prime = env_u32("PSX_RB_SELFCHECK_PRIME", 1, 0, 4);
  c.mash = int(env_u32("PSX_RB_SELFCHECK_MASH", 0, 0, 1));
  c.mash_rate = env_u32("PSX_RB_SELFCHECK_MASH_RATE", 75, 1, 100);
  // A seed of 0 is raised to 1, because zero is the one state the shifts in mash_next map to
  // itself.
  c.mash_seed = env_u32("PSX_RB_SELFCHECK_MASH_SEED", 0xC0FFEEu, 1, 0xFFFFFFFFu);
  return c;
}

bool snapshot_address_ok(uint32_t pc) {
  if (pc == 0 || (pc & 3u) != 0) return false;
  if (pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u) return false;
  if (!psx_is_dispatchable(pc)) return false;
  if ((pc & 0xFFF00000u) == 0xBFC00000u) return true;
  // Dropping the top three bits makes the mirrored segments equal: 0x80012344 and 0x00012344 both
  // give page 0x12000. The first 4 KB and everything from 2 MB up are refused.
  const uint32_t page = pc & 0x1FFFF000u;
  return page >= 0x1000u && page < 0x200000u;
}

// The same choice and safe-site test as a slot save or a rewind capture: a snapshot resumed
// where the interpreter or a native caller still holds part of the guest's state in host
// frames would replay from a different machine and fail, or crash, for no fault of its own.
uint32_t pick_resume_pc(const CPUState* ctx, uint32_t hint) {
  const uint32_t pc = savestate_choose_resume_pc(ctx, hint);
  if (!snapshot_address_ok(pc)) return 0;
  if (!psx_irq_resume_context_snapshot_safe_at(pc)) return 0;
  return pc;
}

// Xorshift, so a seed gives the same button sequence in every run that asks at the same
// boundaries: state 1 yields 0x42021. The state is updated in place and never becomes zero.
uint32_t mash_next(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  if (x == 0) x = 0xA5A5A5A5u;
  *state = x;
  return x;
}

}  // namespace selfcheck_detail

using namespace selfcheck_detail;

namespace {

// One bit per button. The mash collects pressed bits and inverts them, since in a pad word a clear
// bit means pressed and 0xFFFF means nothing held.
constexpr uint16_t kMashButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
constexpr uint16_t kMashStart = 0x0008;

void clear_staged() {
  memset(sc().staged, 0, sizeof sc().staged);
}

// The next reload is due: the flush after this frame's present carries it out, and a
// window that finds no chance within the arm frames is given up.
void await_reload() {
  Selfcheck& s = sc();
  s.phase = SC_PHASE_WAIT_LOAD;
  s.reload_after_present = true;
  s.arm_deadline = s.boundary + SELFCHECK_ARM_FRAMES;
}

void window_done() {
  Selfcheck& s = sc();
  s.phase = SC_PHASE_WAIT_WINDOW;
  // Counted from the end of this window, so a long check does not shorten the pause before the
  // next one.
  s.next_window = s.boundary + s.cfg.interval;
}

void feed_recorded_input(const SelfcheckFrameRecord& r) {
  for (int port = 0; port < SELFCHECK_PORTS; ++port) {
    const SelfcheckPad& p = r.pads[port];
    if (!p.present) continue;
    if (sio_pad_on_multitap(port)) sio_set_pad_config_capable(port, 0);
    sio_set_pad_state_slot(port, p.buttons);
    sio_set_pad_sticks(port, p.lx, p.ly, p.rx, p.ry);
    sio_request_pad_type(port, p.analog ? 1 : 0);
  }
}

// Kept for the log only: whether a frame matches is decided by diff_parts, which is not given
// these. The two cycle counts come from the timing modules, not from the context.
void keep_regs(SelfcheckFrameRegs* out, const CPUState* ctx) {
  memcpy(out->gpr, ctx->gpr, sizeof out->gpr);
  out->cycles = psx_get_cycle_count();
  out->cycles_since_vblank = interrupts_get_cycles_since_vblank();
  out->pc = ctx->pc;
}

// Only arms the window; the snapshot follows at the next usable safe point, in psx_selfcheck_poll.
// If none comes within SELFCHECK_ARM_FRAMES boundaries, psx_selfcheck_finish_frame cancels.
void open_window() {
  Selfcheck& s = sc();
  s.window += 1;
  clear_staged();
  overlay_loader_set_load_freeze(1);
  s.phase = SC_PHASE_ARMED;
  s.arm_deadline = s.boundary + SELFCHECK_ARM_FRAMES;
}

void record_frame() {
  Selfcheck& s = sc();
  if (savestate_pending()) {
    cancel("user savestate during record");
    return;
  }
  // The boundary has already been advanced for this frame, hence the 1: with the snapshot at
  // boundary 1000 and a span of 32, the first frame arrives at 1001 as index 0 and the last at
  // 1032 as index 31, which also ends the recording.
  const uint32_t i = s.boundary - 1u - s.snap_boundary;
  if (i < s.cfg.span) {
    SelfcheckFrameRecord& r = s.recording[i];
    memcpy(r.pads, s.staged, sizeof r.pads);
    take_digests(s.ctx, r.digests);
  }
  // Without this a pad that is not noted in the next frame would be recorded with this frame's
  // state.
  clear_staged();
  if (s.boundary - s.snap_boundary >= s.cfg.span) {
    // Pass 0 means no counted replay yet; do_load raises it only when not warming, so warm-ups
    // leave it alone. With a prime of 0 the first reload is already pass 1.
    s.pass = 0;
    s.warmups_left = s.cfg.prime;
    s.warming = s.cfg.prime > 0;
    await_reload();
  }
}

void end_warmup() {
  Selfcheck& s = sc();
  // With a prime of 2, the first pass leaves 1 and the second ends the warming. Either way the
  // same snapshot is loaded again, so it must not be freed here.
  if (s.warmups_left > 1) {
    --s.warmups_left;
    fprintf(stderr, "psxtrelvik: selfcheck win#%u ambient-prime pass done (%u left)\n", s.window,
            s.warmups_left);
  } else {
    s.warmups_left = 0;
    fprintf(
        stderr,
        "psxtrelvik: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
        s.window);
    s.warming = false;
    s.pass = 0;
  }
  await_reload();
}

void compare_cold(uint32_t i, const SelfcheckFrameRecord& cur) {
  Selfcheck& s = sc();
  char parts[128];
  if (diff_parts(s.reference[i], cur, parts, sizeof parts) > 0) {
    // Counts every differing frame but logs only the first, with its registers.
    if (s.cold_count++ == 0) {
      s.cold_first = i;
      fprintf(stderr, "psxtrelvik: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n",
              s.window, i, parts, s.reference_regs[i].pc, s.ctx->pc);
      char label[64];
      snprintf(label, sizeof label, "win#%u cold idx=%u", s.window, i);
      dump_gpr_diff(s.reference_regs[i].gpr, s.ctx, label);
      interrupts_log_last_vblank_irqctx(label);
    }
  }
  // Pass 2 becomes the reference for pass 3, whether or not it matched, so a difference that shows
  // only on the first counted replay is not reported again as a warm one. Only the digests are
  // copied because cur carries no pads.
  memcpy(s.reference[i].digests, cur.digests, sizeof cur.digests);
  keep_regs(&s.reference_regs[i], s.ctx);
}

void compare_warm(uint32_t i, const SelfcheckFrameRecord& cur) {
  Selfcheck& s = sc();
  char parts[128];
  if (diff_parts(s.reference[i], cur, parts, sizeof parts) == 0) return;
  const bool first = s.warm_count++ == 0;
  if (first) s.warm_first = i;
  const SelfcheckFrameRecord& ref = s.reference[i];
  const SelfcheckFrameRegs& rr = s.reference_regs[i];
  const uint64_t cyc = psx_get_cycle_count();
  // Pairs are reference first, current second. The cycle difference is an unsigned subtraction
  // shown as signed, so a replay that is 5 cycles short prints d_cyc=-5.
  fprintf(stderr,
          "psxtrelvik: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x "
          "cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu "
          "d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
          s.window, i, parts, ref.digests[SC_DIG_CORE], cur.digests[SC_DIG_CORE],
          ref.digests[SC_DIG_RAM], cur.digests[SC_DIG_RAM], ref.digests[SC_DIG_CPU],
          cur.digests[SC_DIG_CPU], ref.digests[SC_DIG_CLK], cur.digests[SC_DIG_CLK],
          ref.digests[SC_DIG_AV], cur.digests[SC_DIG_AV], ref.digests[SC_DIG_CD],
          cur.digests[SC_DIG_CD], ref.digests[SC_DIG_SIO_T], cur.digests[SC_DIG_SIO_T],
          (unsigned long long)rr.cycles, (unsigned long long)cyc, (long long)(cyc - rr.cycles),
          rr.cycles_since_vblank, interrupts_get_cycles_since_vblank(),
          (unsigned long long)s_frame_count, rr.pc, s.ctx->pc);
  if (first) {
    char label[64];
    snprintf(label, sizeof label, "win#%u idx=%u", s.window, i);
    dump_gpr_diff(rr.gpr, s.ctx, label);
    interrupts_log_last_vblank_irqctx(label);
  }
}

void replay_frame() {
  Selfcheck& s = sc();
  if (savestate_pending()) {
    cancel("user savestate during replay");
    return;
  }
  const uint32_t i = s.replay_index;
  if (i >= s.cfg.span) {
    window_done();
    return;
  }
  // Warm-ups get the same input as counted passes. It goes in ahead of the digests because in the
  // recording the frame's pads were already staged when record_frame took them.
  feed_recorded_input(s.recording[i]);
  if (s.warming) {
    s.replay_index = i + 1;
    if (s.replay_index < s.cfg.span) return;
    end_warmup();
    return;
  }
  SelfcheckFrameRecord cur = {};
  take_digests(s.ctx, cur.digests);
  // The first counted replay is the reference. Where it differs from the live recording this is
  // counted as drift, apart from the cold and warm counts, and only the first such frame keeps its
  // index and parts.
  if (s.pass == 1) {
    SelfcheckFrameRecord& ref = s.reference[i];
    memcpy(ref.pads, s.recording[i].pads, sizeof ref.pads);
    memcpy(ref.digests, cur.digests, sizeof cur.digests);
    keep_regs(&s.reference_regs[i], s.ctx);
    char parts[128];
    if (diff_parts(s.recording[i], cur, parts, sizeof parts) > 0 && s.drift_count++ == 0) {
      s.drift_first = i;
      snprintf(s.drift_parts, sizeof s.drift_parts, "%s", parts);
    }
  } else if (s.pass == 2) {
    compare_cold(i, cur);
  } else {
    compare_warm(i, cur);
  }
  s.replay_index = i + 1;
  if (s.replay_index < s.cfg.span) return;
  if (s.pass == 1) {
    // A deliberate fault to exercise the comparison: with a span of 32 it flips one bit in the RAM
    // digest of entry 16, which pass 2 then compares against.
    if (s.cfg.fault) {
      const uint32_t at = s.cfg.span / 2;
      s.reference[at].digests[SC_DIG_RAM] ^= 1u;
      fprintf(stderr, "psxtrelvik: selfcheck win#%u fault injected idx=%u\n", s.window, at);
    }
    await_reload();
  } else if (s.pass == 2) {
    await_reload();
  } else {
    // Passes 1 and 2 still need the snapshot for the reload they queue; after pass 3 nothing does,
    // so it can go.
    report();
    free_snapshot();
    s.reload_after_present = false;
    window_done();
  }
}

// The state right after the reload: replay 1 keeps it, the later replays must find it again.
void note_post_load() {
  Selfcheck& s = sc();
  CPUState* ctx = s.ctx;
  SelfcheckFrameRecord now = {};
  take_digests(ctx, now.digests);
  const uint64_t cyc = psx_get_cycle_count();
  const int ovl = overlay_loader_registered_count(), freeze = overlay_loader_load_frozen();
  if (s.pass == 1) {
    s.post = now;
    memcpy(s.post_gpr, ctx->gpr, sizeof s.post_gpr);
    s.post_pc = ctx->pc;
    s.post_cycles = cyc;
    s.post_frame_count = s_frame_count;
    s.post_valid = true;
    fprintf(stderr,
            "psxtrelvik: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load "
            "core=%08x ram=%08x cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
            s.window, ctx->pc, s.cfg.span, now.digests[SC_DIG_CORE], now.digests[SC_DIG_RAM],
            now.digests[SC_DIG_CPU], now.digests[SC_DIG_CLK], (unsigned long long)cyc,
            (unsigned long long)s_frame_count, ovl, freeze);
    return;
  }
  char parts[128];
  const int n = diff_parts(s.post, now, parts, sizeof parts);
  fprintf(stderr,
          "psxtrelvik: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
          "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu "
          "host_f=%llu/%llu ovl=%d freeze=%d\n",
          s.window, s.pass, ctx->pc, s.cfg.span, n ? "MISMATCH" : "MATCH", n ? parts : "-",
          s.post.digests[SC_DIG_CORE], now.digests[SC_DIG_CORE], s.post.digests[SC_DIG_RAM],
          now.digests[SC_DIG_RAM], s.post.digests[SC_DIG_CPU], now.digests[SC_DIG_CPU],
          s.post.digests[SC_DIG_CLK], now.digests[SC_DIG_CLK], (unsigned long long)s.post_cycles,
          (unsigned long long)cyc, (unsigned long long)s.post_frame_count,
          (unsigned long long)s_frame_count, ovl, freeze);
  char label[64];
  // Raw registers are compared even when the digests agree, so a difference the digests do not
  // show is still logged.
  if (n) {
    snprintf(label, sizeof label, "win#%u post_load", s.window);
    dump_gpr_diff(s.post_gpr, ctx, label);
  } else if (memcmp(s.post_gpr, ctx->gpr, sizeof s.post_gpr) != 0) {
    snprintf(label, sizeof label, "win#%u post_load_gpr", s.window);
    dump_gpr_diff(s.post_gpr, ctx, label);
  }
  if (s.post_pc != ctx->pc)
    fprintf(stderr, "psxtrelvik: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s.window,
            s.post_pc, ctx->pc);
}

// Must run before the load, as it logs what the previous run left in the globals. The pass shown
// is the one about to start: 0 for a warm-up, else one more than the current.
void print_ambient(const char* via) {
  Selfcheck& s = sc();
  PsxKernelBlessStats kb{};
  psx_kernel_bless_stats(&kb);
  fprintf(stderr,
          "psxtrelvik: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x "
          "irq_resume=%08x irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u "
          "stores=%llu irqctx=%llu ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u "
          "kb_clean=%llu kb_mism=%llu\n",
          s.window, s.warming ? 0 : s.pass + 1, via ? via : "?", g_dirty_safe_resume_pc,
          psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
          (unsigned long long)psx_last_irq_check_cycle(),
          (unsigned long long)psx_interrupt_total_checks(),
          (unsigned)psx_interrupt_fast_maintenance(), g_dirty_ram_code_gen,
          (unsigned long long)g_guest_store_count, (unsigned long long)g_irqctx_seq,
          int(g_ls_suppress_record), int(g_ls_mode), int(g_idle_skip_enabled),
          overlay_loader_registered_count(), g_text_diverged_pages, (unsigned long long)kb.verified,
          (unsigned long long)kb.mismatched);
}

// Restores the window snapshot and resumes the guest from it: does not return, except
// after a cancel.
void do_load(const char* via) {
  Selfcheck& s = sc();
  if (!s.ctx) {
    cancel("load with null cpu");
    return;
  }
  if (!s.snap) {
    cancel("no snap blob");
    return;
  }
  s.reload_after_present = false;
  print_ambient(via);
  CPUState* ctx = s.ctx;
  if (!boot_state_load_buffer(s.snap, s.snap_len, s.bios_checksum, s.entry_pc, ctx)) {
    cancel("snap load failed");
    return;
  }
  // The restored context must be in place before the timing modules are told to follow it. The
  // cycles since VBlank and the frame count were saved beside the snapshot buffer by take_snapshot
  // and are put back by hand.
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  interrupts_set_cycles_since_vblank(s.snap_csv);
  s_frame_count = s.snap_frame_count;
  overlay_loader_clear_lazy_miss();
  spu_cd_audio_reset();
  savestate_tell_frontend_rb_snap_loaded();
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
  // The boundary is not rewound and goes on counting; replay_index alone says where in the window
  // the replay stands.
  s.replay_index = 0;
  s.ctx = ctx;
  s.phase = SC_PHASE_REPLAY;
  if (s.warming) {
    fprintf(stderr, "psxtrelvik: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n",
            s.window, ctx->pc, s.cfg.span, via ? via : "?");
  } else {
    // Cleared once per window, ahead of pass 1, because the counts must last until pass 3 is over.
    if (s.pass == 0) {
      s.drift_count = s.drift_first = 0;
      s.drift_parts[0] = '\0';
      s.cold_count = s.cold_first = 0;
      s.warm_count = s.warm_first = 0;
      s.post_valid = false;
    }
    s.pass += 1;
    note_post_load();
  }
  // Flushed now because the resume below leaves this call chain for good.
  fflush(stderr);
  psx_scheduler_resume_at(ctx->pc);
}

void take_snapshot(CPUState* ctx, uint32_t hint) {
  Selfcheck& s = sc();
  const uint32_t pc = pick_resume_pc(ctx, hint);
  if (pc == 0) return;  // the arm deadline gives up on the window when none comes
  // The chosen pc goes into a copy, so the running guest's context is untouched. The old buffer is
  // freed first because the save writes over its pointer.
  CPUState copy = *ctx;
  copy.pc = pc;
  free_snapshot();
  if (!boot_state_save_buffer_raw(&copy, s.bios_checksum, s.entry_pc, &s.snap, &s.snap_len)) {
    s.snap = nullptr;
    s.snap_len = 0;
    cancel("snap save failed");
    return;
  }
  s.snap_boundary = s.boundary;
  s.snap_csv = interrupts_get_cycles_since_vblank();
  s.snap_frame_count = s_frame_count;
  s.phase = SC_PHASE_RECORD;
  fprintf(stderr,
          "psxtrelvik: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u "
          "host_f=%llu%s\n",
          s.window, s.boundary, pc, s.snap_len, s.cfg.span, s.snap_csv,
          (unsigned long long)s_frame_count, pc != hint ? " (picked)" : "");
}

}  // namespace

// ---- Start-up and queries ----

void psx_selfcheck_init(CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc) {
  // Must precede the reset below, which would otherwise lose the pointer to a buffer left by an
  // earlier session.
  free_snapshot();
  Selfcheck& s = sc();
  // A window the previous session left open must not keep overlay loading frozen.
  if (s.phase >= SC_PHASE_ARMED) overlay_loader_set_load_freeze(0);
  s = Selfcheck{};
  const SelfcheckSettings cfg = read_settings();
  if (!cfg.on) return;
  if (!psx_hle_scheduler_enabled()) {
    fprintf(stderr,
            "psxtrelvik: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind "
            "longjmp)\n");
    return;
  }
  s.ctx = ctx;
  s.bios_checksum = bios_checksum;
  s.entry_pc = entry_pc;
  s.cfg = cfg;
  s.mash.state = cfg.mash_seed;
  s.phase = SC_PHASE_WAIT_WINDOW;
  s.next_window = SELFCHECK_FIRST_WINDOW;
  if (g_idle_skip_enabled > 0) {
    g_idle_skip_enabled = 0;
    fprintf(stderr, "psxtrelvik: selfcheck \xE2\x80\x94 idle_skip forced off\n");
  }
  fprintf(stderr,
          "psxtrelvik: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u "
          "seed=%u\n",
          cfg.interval, cfg.span, cfg.fault, cfg.prime, cfg.mash, cfg.mash_rate, cfg.mash_seed);
}

int psx_selfcheck_enabled(void) {
  return sc().phase != SC_PHASE_OFF;
}

// This query and those below compare phases by order, so the phase values must keep their
// sequence: armed 2, recording 3, waiting to reload 4, replaying 5. psx_selfcheck_defer_present
// answers 1 from armed on, psx_selfcheck_replay_input from waiting to reload on.
int psx_selfcheck_resim_active(void) {
  return sc().phase >= SC_PHASE_RECORD;
}

int psx_selfcheck_replay_input(void) {
  return sc().phase >= SC_PHASE_WAIT_LOAD;
}

int psx_selfcheck_input_locked(void) {
  return sc().phase >= SC_PHASE_RECORD;
}

int psx_selfcheck_defer_present(void) {
  return sc().phase >= SC_PHASE_ARMED;
}

// ---- Pads ----

void psx_selfcheck_note_pad(int slot, uint16_t word, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                            int analog) {
  Selfcheck& s = sc();
  // Armed counts too: if the snapshot is taken after the pads were noted but before the frame is
  // finished, that frame is recorded with them.
  if (s.phase != SC_PHASE_ARMED && s.phase != SC_PHASE_RECORD) return;
  if (slot < 0 || slot >= SELFCHECK_PORTS) return;
  s.staged[slot] = SelfcheckPad{word, lx, ly, rx, ry, uint8_t(analog ? 1 : 0), 1};
}

int psx_selfcheck_mash_override(uint16_t* buttons) {
  Selfcheck& s = sc();
  if (!s.cfg.mash || !buttons) return 0;
  if (s.phase < SC_PHASE_WAIT_WINDOW || s.phase > SC_PHASE_RECORD) return 0;
  SelfcheckMash& m = s.mash;
  // One decision per boundary, so several calls within a frame get the same word and draw no extra
  // random numbers.
  if (m.last_boundary != int64_t(s.boundary)) {
    m.last_boundary = int64_t(s.boundary);
    if (m.hold > 0) {
      --m.hold;
    } else {
      const uint16_t before = m.word;
      if (mash_next(&m.state) % 100u < s.cfg.mash_rate) {
        // Up to two more draws, which may hit a button already chosen. Pressing 0x0010 and 0x1000
        // gives the word 0xEFEF.
        const uint32_t extra = mash_next(&m.state) % 3u;
        uint16_t pressed = kMashButtons[mash_next(&m.state) % 12u];
        for (uint32_t e = 0; e < extra; ++e) pressed |= kMashButtons[mash_next(&m.state) % 12u];
        if (mash_next(&m.state) % 100u < 8u) pressed |= kMashStart;
        m.word = uint16_t(~pressed);
        // A hold of h keeps the word for h further boundaries, so a press lasts 2 to 4 frames and
        // a release 1 to 3.
        m.hold = mash_next(&m.state) % 3u + 1u;
      } else {
        m.word = 0xFFFF;
        m.hold = mash_next(&m.state) % 3u;
      }
      if (m.word != before) ++m.edges;
    }
  }
  *buttons = m.word;
  return 1;
}

// ---- Frame and safe point ----

void psx_selfcheck_finish_frame(int multitap_off_many_pads) {
  Selfcheck& s = sc();
  if (s.phase == SC_PHASE_OFF) return;
  if (psx_netplay_active()) {
    fprintf(stderr, "psxtrelvik: selfcheck off (netplay active)\n");
    free_snapshot();
    // The freeze must be lifted here, since with the phase off no later window would end and do
    // it.
    overlay_loader_set_load_freeze(0);
    s.phase = SC_PHASE_OFF;
    return;
  }
  if (s.phase == SC_PHASE_REPLAY) psx_scheduler_top_level_resume_clear();
  s.boundary += 1;
  switch (s.phase) {
    case SC_PHASE_WAIT_WINDOW:
      // next_window is a lower bound: a window that is due waits until every condition holds, for
      // instance until a 24-bit picture is gone.
      if (!multitap_off_many_pads && s.boundary >= s.next_window && fntrace_is_game_started() &&
          !gpu_display_is_depth24() && !savestate_pending())
        open_window();
      break;
    case SC_PHASE_ARMED:
      // This frame ended without a snapshot, so its pads belong to no record.
      clear_staged();
      if (s.boundary > s.arm_deadline) cancel("no BB-edge save opportunity");
      break;
    case SC_PHASE_RECORD:
      record_frame();
      break;
    case SC_PHASE_WAIT_LOAD:
      if (s.boundary > s.arm_deadline) cancel("no BB-edge load opportunity");
      break;
    case SC_PHASE_REPLAY:
      replay_frame();
      break;
    default:
      break;
  }
}

void psx_selfcheck_flush_load(void) {
  Selfcheck& s = sc();
  if (s.phase != SC_PHASE_WAIT_LOAD || !s.reload_after_present || psx_netplay_active()) return;
  do_load("present");
}

void psx_selfcheck_poll(CPUState* ctx, uint32_t pc) {
  Selfcheck& s = sc();
  if (s.phase == SC_PHASE_ARMED) {
    // If no usable address turns up, the phase stays armed and the next poll tries again.
    if (ctx && !psx_netplay_active()) take_snapshot(ctx, pc);
  } else if (s.phase == SC_PHASE_WAIT_LOAD && !s.reload_after_present) {
    do_load("poll");
  }
}
