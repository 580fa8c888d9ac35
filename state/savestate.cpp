// Save and load requests and the safe point that serves them: a save is written only at a
// resume address from which the guest can be restarted (waiting up to two seconds for one), a
// load restores a container and leaves through the scheduler's resume point. A small status
// record tells the debug server how the last operation went.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "devices/cdrom.h"
#include "host/netplay_hooks.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_scheduler.h"
#include "runtime/traps.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/savestate_internal.h"

using savestate_detail::module;

namespace {

// 64 MiB; a blob of exactly this length is still accepted.
constexpr size_t kBlobMax = 67108864;

// A slot of -1 means nothing is pending or deferred. blob, when set, is an owned copy that the
// next load uses in place of the slot's file. load_completed, load_failed and save_failed stay set
// until their take function reads them or a new request of that kind clears them.
struct Requests {
  int pending_save = -1, pending_load = -1;
  uint8_t* blob = nullptr;
  size_t blob_len = 0;
  int deferred_slot = -1;
  uint64_t deferred_since_ms = 0;
  uint32_t generation = 0;
  int status_pending = 0, last_ok = 0;
  bool last_op_load = false;
  int last_slot = -1;
  int load_completed = 0, load_failed = 0, save_failed = 0;
  uint32_t last_save_pc = 0;
};
Requests s;
void (*s_notify_hook)(int, int, int) = nullptr;
void (*s_loaded_hook)(void) = nullptr;
void (*s_rb_snap_loaded_hook)(void) = nullptr;

void notify(int is_load, int slot, int ok) {
  if (s_notify_hook) s_notify_hook(is_load, slot, ok);
}

// Monotonic, so a change of the wall clock can neither stretch nor cut short the wait of a
// deferred save.
uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// The nanosecond part may be negative: from 1 s 900 ms to 2 s 100 ms gives 1000 - 800 = 200.
double ms_between(const timespec& a, const timespec& b) {
  return double(b.tv_sec - a.tv_sec) * 1000.0 + double(b.tv_nsec - a.tv_nsec) / 1e6;
}

// The CPU's exception vectors. A guest restarted there would run a handler for an exception that
// was not raised.
bool is_excluded(uint32_t pc) {
  return pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u;
}

// Guards the two plain requests; the _protocol ones do not ask here, so an active session does not
// turn them away.
bool netplay_refuses() {
  if (!psx_netplay_active()) return false;
  // The netplay engine of this system never runs a session; were one active, this side holds it.
  fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
  return true;
}

// Just records the request; savestate_poll does the work later. A refused call leaves the earlier
// request and its status untouched.
int queue_save(int slot) {
  if (!module().configured) {
    fprintf(stderr, "savestate: not configured\n");
    return 0;
  }
  if (slot < 0 || slot >= SAVESTATE_SLOT_COUNT) return 0;
  s.save_failed = 0;
  s.last_save_pc = 0;
  // A new request gets the full waiting time, even for the slot that was being deferred.
  s.deferred_slot = -1;
  s.pending_save = slot;
  s.status_pending = 1;
  s.last_op_load = false;
  s.last_slot = slot;
  return 1;
}

int queue_load(int slot) {
  if (!module().configured) {
    fprintf(stderr, "savestate: not configured\n");
    return 0;
  }
  if (slot < 0 || slot >= SAVESTATE_SLOT_COUNT) return 0;
  // serve_load leaves through psx_scheduler_resume_at, so without this scheduler a load is refused
  // before anything is restored.
  if (!psx_hle_scheduler_enabled()) {
    fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run "
                    "cannot load states.\n");
    return 0;
  }
  s.load_failed = 0;
  s.load_completed = 0;
  s.pending_load = slot;
  s.status_pending = 1;
  s.last_op_load = true;
  s.last_slot = slot;
  return 1;
}

void drop_blob() {
  free(s.blob);
  s.blob = nullptr;
  s.blob_len = 0;
}

// The generation rises with each finished operation, failed ones included, so a reader can tell
// two equal results in a row apart.
void finish(bool ok) {
  s.generation += 1;
  s.status_pending = 0;
  s.last_ok = ok ? 1 : 0;
}

// The save half of the poll. false: the save is deferred and the poll returns at once.
bool serve_save(CPUState* ctx, uint32_t hint) {
  const int slot = s.pending_save;
  const auto& m = module();
  // Waiting would not cure a bad slot or a missing configuration, so this fails at once instead of
  // deferring.
  if (!m.configured || slot < 0 || slot >= SAVESTATE_SLOT_COUNT) {
    s.pending_save = -1;
    s.deferred_slot = -1;
    s.save_failed = 1;
    s.last_save_pc = 0;
    finish(false);
    notify(0, slot, 0);
    return true;
  }
  const uint32_t pc = savestate_choose_resume_pc(ctx, hint);
  const int safe = pc ? psx_irq_resume_context_snapshot_safe_at(pc) : 0;
  // Without a hint, the candidate must be where the context stands, or the saved registers would
  // belong to another place in the code. The mask drops the segment bits: 0x80010000 and
  // 0xA0010000 both become 0x00010000.
  const bool same_place =
      hint != 0 || (ctx->pc != 0 && (ctx->pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu));
  if (pc != 0 && psx_is_dispatchable(pc) && !is_excluded(pc) && safe && same_place) {
    s.pending_save = -1;
    s.deferred_slot = -1;
    if (hint == 0)
      fprintf(stderr, "savestate: slot %d resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X\n",
              slot, pc);
    char path[600];
    int ok = 0;
    if (savestate_slot_path(slot, path, sizeof path)) {
      // The chosen pc goes into a copy; the running guest keeps its own.
      CPUState copy = *ctx;
      copy.pc = pc;
      ok = boot_state_save(&copy, m.bios_checksum, m.entry_pc, path);
    } else {
      path[0] = '\0';
    }
    if (ok) {
      s.last_save_pc = pc;
      s.save_failed = 0;
      savestate_capture_thumb(slot);
    } else {
      s.last_save_pc = 0;
      s.save_failed = 1;
    }
    finish(ok != 0);
    fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot,
            pc, path);
    notify(0, slot, ok);
    return true;
  }
  const uint32_t site = psx_irq_resume_context_snapshot_site();
  // The clock starts and the message appears at the first refused poll; later polls for the same
  // slot skip this, so the log is not flooded.
  const bool first = s.deferred_slot != slot;
  if (first) {
    s.deferred_slot = slot;
    s.deferred_since_ms = now_ms();
    fprintf(stderr,
            "savestate: deferring slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X "
            "compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
            slot, hint, ctx->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
            psx_netplay_rb_sticky_bb_pc(), ctx->gpr[31], safe, int(site));
  }
  // Returning false leaves pending_save set, so the next poll tries again.
  if (now_ms() - s.deferred_since_ms < SAVESTATE_DEFER_MS) return false;
  s.pending_save = -1;
  s.deferred_slot = -1;
  s.last_save_pc = 0;
  s.save_failed = 1;
  finish(false);
  fprintf(stderr,
          "savestate: SAVE FAILED slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X "
          "compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
          slot, hint, ctx->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
          psx_netplay_rb_sticky_bb_pc(), ctx->gpr[31], safe, int(site));
  notify(0, slot, 0);
  return true;
}

void serve_load(CPUState* ctx) {
  const int slot = s.pending_load;
  // Cleared before the work: a load that succeeds leaves at the resume call and does not come back
  // here, and one that fails is not repeated.
  s.pending_load = -1;
  timespec t0, t1, t2;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const auto& m = module();
  const bool from_blob = s.blob != nullptr;
  int ok = 0;
  if (from_blob) {
    ok = boot_state_load_buffer(s.blob, s.blob_len, m.bios_checksum, m.entry_pc, ctx);
    if (!ok)
      fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", s.blob_len,
              m.entry_pc);
    drop_blob();
  } else {
    char path[600];
    if (!savestate_slot_path(slot, path, sizeof path)) {
      fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    } else {
      ok = boot_state_load(path, m.bios_checksum, m.entry_pc, ctx);
      if (!ok) fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
    }
  }
  const char* suffix = from_blob ? " [blob]" : "";
  // A container can load well and still carry a pc the guest cannot start from, such as 0; that
  // counts as a failure.
  if (ok && !savestate_resume_pc_ok(ctx->pc)) {
    fprintf(stderr, "savestate: LOAD FAILED slot %d \xE2\x80\x94 resume pc=0x%08X (null/undispatchable)%s\n",
            slot, ctx->pc, suffix);
    ok = 0;
  }
  if (!ok) {
    s.load_failed = 1;
    notify(1, slot, 0);
    finish(false);
    return;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  // The restore has replaced the guest's state, so the cycle and interrupt bookkeeping is brought
  // in line before guest code resumes.
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  s.load_completed = 1;
  finish(true);
  savestate_tell_frontend_loaded();
  clock_gettime(CLOCK_MONOTONIC, &t2);
  fprintf(stderr,
          "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f "
          "poll_total=%.1f ms)%s\n",
          slot, ctx->pc, ms_between(t0, t1), ms_between(t1, t2), ms_between(t0, t2), suffix);
  notify(1, slot, 1);
  psx_scheduler_resume_at(ctx->pc);
}

}  // namespace

void savestate_set_frontend_hooks(void (*notify_hook)(int, int, int), void (*loaded_hook)(void)) {
  s_notify_hook = notify_hook;
  s_loaded_hook = loaded_hook;
}

void savestate_set_rb_snap_loaded_hook(void (*rb_snap_loaded)(void)) {
  s_rb_snap_loaded_hook = rb_snap_loaded;
}

void savestate_tell_frontend_loaded(void) {
  if (s_loaded_hook) s_loaded_hook();
}

void savestate_tell_frontend_rb_snap_loaded(void) {
  if (s_rb_snap_loaded_hook) s_rb_snap_loaded_hook();
}

int savestate_request_save(int slot) {
  if (netplay_refuses()) return 0;
  return queue_save(slot);
}

int savestate_request_load(int slot) {
  if (netplay_refuses()) return 0;
  return queue_load(slot);
}

int savestate_request_save_protocol(int slot) { return queue_save(slot); }

// A blob still waiting would win over the slot's file, so it is dropped first.
int savestate_request_load_protocol(int slot) {
  drop_blob();
  return queue_load(slot);
}

// Keeps a copy, so the caller may free or reuse its bytes on return.
int savestate_request_load_blob_protocol(const uint8_t* bytes, size_t len) {
  if (!module().configured) {
    fprintf(stderr, "savestate: load_blob \xE2\x80\x94 not configured\n");
    return 0;
  }
  if (!bytes || len == 0 || len > kBlobMax) return 0;
  if (!psx_hle_scheduler_enabled()) {
    fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
    return 0;
  }
  uint8_t* copy = static_cast<uint8_t*>(malloc(len));
  if (!copy) {
    fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
    return 0;
  }
  memcpy(copy, bytes, len);
  // The older blob goes after the new copy exists, so a failed malloc leaves the earlier request
  // whole.
  drop_blob();
  s.blob = copy;
  s.blob_len = len;
  s.load_failed = 0;
  s.load_completed = 0;
  s.pending_load = 0;
  return 1;
}

int savestate_pending(void) { return s.pending_save >= 0 || s.pending_load >= 0; }

// Writes a fragment without the enclosing braces. Output too long for buf is cut but still
// terminated.
void savestate_status_json(char* buf, size_t size) {
  if (!buf || size == 0) return;
  snprintf(buf, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
           s.generation, s.status_pending, s.last_ok, s.last_op_load ? "load" : "save", s.last_slot);
}

// Reading clears the flag, so one finished load is reported once.
int savestate_take_load_completed(void) {
  const int v = s.load_completed;
  s.load_completed = 0;
  return v;
}
int savestate_take_load_failed(void) {
  const int v = s.load_failed;
  s.load_failed = 0;
  return v;
}
int savestate_take_save_failed(void) {
  const int v = s.save_failed;
  s.save_failed = 0;
  return v;
}
uint32_t savestate_last_save_pc(void) { return s.last_save_pc; }

// The first candidate that passes wins: the interrupt context's pc if it has a snapshot site, the
// hint, the context's pc, three remembered addresses and last the return address in gpr[31]. With
// no site, hint 0 and a misaligned ctx->pc of 0x80010002, the compiled address is tried next.
// Passing here is not enough for a save; serve_save also asks whether the context can be
// snapshotted there.
uint32_t savestate_choose_resume_pc(const CPUState* ctx, uint32_t hint) {
  uint32_t cand[7];
  int n = 0;
  if (psx_irq_resume_context_snapshot_site() != 0) cand[n++] = psx_irq_resume_context_snapshot_pc();
  cand[n++] = hint;
  cand[n++] = ctx ? ctx->pc : 0;
  cand[n++] = psx_compiled_irq_resume_pc();
  cand[n++] = psx_last_irq_check_pc();
  cand[n++] = psx_netplay_rb_sticky_bb_pc();
  cand[n++] = ctx ? ctx->gpr[31] : 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t pc = cand[i];
    if (pc != 0 && (pc & 3u) == 0 && !is_excluded(pc) && psx_is_dispatchable(pc)) return pc;
  }
  return 0;
}

// Puts a restored pc through the same tests as the candidates for a save.
int savestate_resume_pc_ok(uint32_t pc) {
  return pc != 0 && (pc & 3u) == 0 && psx_is_dispatchable(pc) && !is_excluded(pc);
}

// The save goes first, so it captures the state before a load requested alongside it. While the
// save is deferred, that load waits too.
void savestate_poll(CPUState* ctx, uint32_t pc) {
  if (s.pending_save < 0 && s.pending_load < 0) return;
  if (s.pending_save >= 0 && !serve_save(ctx, pc)) return;
  if (s.pending_load >= 0) serve_load(ctx);
}
