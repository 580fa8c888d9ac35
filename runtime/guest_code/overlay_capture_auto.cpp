// The two writers of overlay snapshots and the automatic capture that feeds the code provider.
//
// The emulation thread takes every snapshot (a copy of RAM and of the two bitmaps) and owns
// the automatic-capture state; the writers only write. "overlay-preserve-write" drains a FIFO
// of snapshots taken just before a CD-ROM DMA overwrote executed code; "overlay-capture-write"
// writes one periodic whole-RAM snapshot and reports through the atomic writer state
// (0 idle, 1 writing, 2 finished), which the per-frame tick reads on a later frame.
// C++ atomics rather than SDL's keep the hand-over visible to the thread sanitizer build.
#include <SDL3/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "debug/frame_count.h"
#include "devices/cdrom.h"
#include "runtime/guest_code/code_provider.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/guest_code/overlay_capture_internal.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/memory.h"

namespace {

// Copies RAM and the execution bitmaps and normally leaves the disk work to low-priority threads.
// overlay_capture_before_dma queues a copy of code about to be overwritten;
// overlay_autocapture_tick copies the whole RAM once enough dispatches or instructions have been
// counted, then asks the code provider to act on the written result. A snapshot has one owner at a
// time: the tick state, or a queue job that took it over. At exit overlay_capture_wait_pending
// moves a failed periodic snapshot into the queue and lets the preserve writer drain it before
// stopping.
struct CaptureSnapshot {
  uint8_t* ram;
  uint32_t* dispatch;
  uint32_t* exec;
  uint32_t* mask;
  uint32_t word_count;
  uint64_t signature;  // 0 = not written
  uint32_t sequence;
  int64_t retry_frame;
  uint32_t attempts;
};

// Holds the snapshot by value and counts its own attempts, so a periodic snapshot moved here
// starts again from 0.
struct PreserveJob {
  CaptureSnapshot snap;
  PreserveJob* next;
  uint32_t attempts;
};

// ---- Snapshots ----

void snapshot_free(CaptureSnapshot* s) {
  // Also used on a half-built snapshot: calloc left the buffers not yet allocated null, which free
  // accepts.
  if (!s) return;
  free(s->ram);
  free(s->dispatch);
  free(s->exec);
  free(s->mask);
  free(s);
}

// RAM and both bitmaps are copied whole; low and high only choose the pages in the mask, widened
// by one on each side.
CaptureSnapshot* capture_snapshot_create(uint32_t low, uint32_t high) {
  CaptureSnapshot* s = (CaptureSnapshot*)calloc(1, sizeof(CaptureSnapshot));
  if (!s) return nullptr;
  const uint32_t wc = dirty_ram_get_bitmap_word_count();
  s->ram = (uint8_t*)malloc(PSX_RAM_SIZE);
  s->dispatch = (uint32_t*)malloc(OVERLAY_CAPTURE_BITMAP_WORDS * 4);
  s->exec = (uint32_t*)malloc(OVERLAY_CAPTURE_BITMAP_WORDS * 4);
  s->mask = (uint32_t*)calloc(wc, 4);
  if (!s->ram || !s->dispatch || !s->exec || !s->mask) {
    snapshot_free(s);
    return nullptr;
  }
  memcpy(s->ram, g_psx_ram, PSX_RAM_SIZE);
  memcpy(s->dispatch, g_dirty_ram_dispatch_pc_bitmap, OVERLAY_CAPTURE_BITMAP_WORDS * 4);
  memcpy(s->exec, g_dirty_ram_exec_pc_bitmap, OVERLAY_CAPTURE_BITMAP_WORDS * 4);
  // Built from the copied bitmap, so mask and snapshot agree even if the live bits are cleared
  // right afterwards.
  capture_executed_pages(s->mask, wc, s->exec, low, high, 1);
  s->word_count = wc;
  // Numbered when the copy is taken, not when it is written, so a delayed or retried write cannot
  // pass for newer content.
  s->sequence = ++g_overlay_capture_seq;
  return s;
}

uint64_t snapshot_write(const CaptureSnapshot* s, const char* reason) {
  return write_and_commit_snapshot(s->word_count, s->mask, s->dispatch, s->exec, s->ram, reason,
                                   s->sequence);
}

// ---- Preserve writer ----

SDL_Mutex* s_pq_lock = nullptr;
SDL_Condition* s_pq_cond = nullptr;
// Both ends change only under s_pq_lock, which also protects the next links. The atomics let the
// pointers be loaded and stored by themselves.
std::atomic<PreserveJob*> s_pq_head{nullptr};
std::atomic<PreserveJob*> s_pq_tail{nullptr};
int s_pq_stop = 0;
SDL_Thread* s_pq_thread = nullptr;

// Under s_pq_lock.
void pq_push(PreserveJob* j) {
  j->next = nullptr;
  PreserveJob* t = s_pq_tail.load();
  if (t)
    t->next = j;
  else
    s_pq_head.store(j);
  s_pq_tail.store(j);
}

PreserveJob* pq_pop(void) {
  PreserveJob* h = s_pq_head.load();
  if (!h) return nullptr;
  s_pq_head.store(h->next);
  // With the last job gone the tail must be cleared too, or the next push would link onto a job
  // that may already be freed.
  if (!h->next) s_pq_tail.store(nullptr);
  h->next = nullptr;
  return h;
}

// The snapshot is part of the job, so snapshot_free, which also frees the struct itself, cannot be
// used here.
void job_free(PreserveJob* j) {
  free(j->snap.ram);
  free(j->snap.dispatch);
  free(j->snap.exec);
  free(j->snap.mask);
  free(j);
}

int preserve_thread(void*) {
  SDL_SetCurrentThreadPriority(SDL_THREAD_PRIORITY_LOW);
  for (;;) {
    SDL_LockMutex(s_pq_lock);
    while (!s_pq_head.load() && !s_pq_stop) SDL_WaitCondition(s_pq_cond, s_pq_lock);
    // The job and the stop flag are read under one hold of the lock. The thread ends only when the
    // queue is empty and a stop was asked for, so queued jobs are still tried after the stop.
    PreserveJob* j = pq_pop();
    const int stopping = s_pq_stop;
    SDL_UnlockMutex(s_pq_lock);
    if (!j) {
      if (stopping) return 0;
      continue;
    }
    if (snapshot_write(&j->snap, "preserve-outgoing") != 0) {
      job_free(j);
      continue;
    }
    ++j->attempts;
    // While running, a job is retried without limit. During a stop it is given up once its fifth
    // or a later attempt fails, so that shutdown can end.
    if (stopping && j->attempts > 4) {
      fprintf(stderr,
              "psxtrelvik: ERROR: outgoing overlay snapshot could not be retained after shutdown "
              "retries\n");
      job_free(j);
      continue;
    }
    // Waits 100, 200 and 300 ms after the first three failures, then 1000 ms. The job goes to the
    // tail first, so others get their turn. No signal is needed, as this thread is the queue's
    // only consumer.
    const uint32_t wait = j->attempts >= 4 ? 1000 : 100 * j->attempts;
    SDL_LockMutex(s_pq_lock);
    pq_push(j);
    SDL_UnlockMutex(s_pq_lock);
    SDL_Delay(wait);
  }
}

// Moves a snapshot into a preserve job at the tail of the queue; 0 when impossible.
int preserve_enqueue(CaptureSnapshot* s) {
  // On success the job owns the buffers and s is gone; on 0 the caller still owns s and has to
  // free it.
  if (!s_pq_thread) return 0;
  PreserveJob* j = (PreserveJob*)calloc(1, sizeof(PreserveJob));
  if (!j) return 0;
  j->snap = *s;
  free(s);
  SDL_LockMutex(s_pq_lock);
  pq_push(j);
  SDL_SignalCondition(s_pq_cond);
  SDL_UnlockMutex(s_pq_lock);
  return 1;
}

void preserve_writer_stop(void) {
  if (!s_pq_lock) return;
  SDL_LockMutex(s_pq_lock);
  SDL_Thread* t = s_pq_thread;
  s_pq_stop = 1;
  SDL_SignalCondition(s_pq_cond);
  // The lock must be free before the join, because the writer needs it to take the remaining jobs
  // and to see the stop flag.
  SDL_UnlockMutex(s_pq_lock);
  if (!t) return;
  SDL_WaitThread(t, nullptr);
  SDL_LockMutex(s_pq_lock);
  s_pq_thread = nullptr;
  SDL_UnlockMutex(s_pq_lock);
}

// ---- Automatic capture ----

enum Gate { kNone, kWriteJoin, kWriteRetry, kProviderPending, kDisabled, kWriteBusy, kInterval };
// Indexed by Gate, so both lists must keep the same order, with kInterval last as the upper bound
// in overlay_autocapture_gate_name.
const char* const kGateNames[] = {"none",     "write-join", "write-retry", "provider-pending",
                                  "disabled", "write-busy", "interval"};

struct AutoCapture {
  int enabled = 0;
  CaptureSnapshot* job = nullptr;
  SDL_Thread* writer = nullptr;
  // Signature of a written snapshot the provider has not yet dealt with; 0 means none is pending.
  uint64_t provider_sig = 0;
  int64_t provider_retry_frame = 0;
  uint32_t provider_attempts = 0;
  int gate = kNone;
  int64_t last_check_frame = 0;
  uint64_t last_check_ms = 0;
  uint64_t last_sample_ms = 0;
  uint64_t last_entries = 0, last_insns = 0;
  uint64_t entry_delta = 0, insn_delta = 0;
  int64_t next_frame = 0;
  uint64_t next_ms = 0;
  // Multiplies the wait of 300 frames or 5 s after a futile capture; doubles from 1 up to 128 and
  // returns to 1 when a request is accepted.
  uint32_t backoff = 1;
  uint64_t futile = 0;
  int32_t triggers = 0;
  uint64_t accepted_sig = 0;
  int accepted_count = -1;
};

AutoCapture s_ac;
std::atomic<int> s_writer_state{0};
const CodeProvider* s_test_provider = nullptr;

const CodeProvider* provider(void) {
  return s_test_provider ? s_test_provider : code_provider_active();
}

int64_t frame_now(void) {
  return (int64_t)s_frame_count;
}

int capture_writer(void* arg) {
  SDL_SetCurrentThreadPriority(SDL_THREAD_PRIORITY_LOW);
  CaptureSnapshot* j = (CaptureSnapshot*)arg;
  // The signature must be stored before the state becomes 2, since the tick reads it once it sees
  // 2.
  j->signature = snapshot_write(j, "autocap");
  s_writer_state.store(2);
  return 0;
}

int start_writer(void) {
  s_ac.job->signature = 0;
  // Set before the thread exists: a fast writer could otherwise store 2 first and have it
  // overwritten with 1, and the tick would not see it finish.
  s_writer_state.store(1);
  s_ac.writer = SDL_CreateThread(capture_writer, "overlay-capture-write", s_ac.job);
  if (!s_ac.writer) {
    s_writer_state.store(0);
    return 0;
  }
  return 1;
}

// The wait grows by 6 frames with each failure, 6, 12, 18 and so on, and stays at 60 from the
// tenth.
void reschedule_job(void) {
  ++s_ac.job->attempts;
  const uint32_t d = 6 * s_ac.job->attempts;
  s_ac.job->retry_frame = frame_now() + (d < 60 ? d : 60);
}

// Offers the pending signature to the provider. A busy provider leaves it pending without counting
// an attempt, a refusal sets a retry 6 to 60 frames later, and an accepted or futile one clears
// it.
void provider_request_try(int64_t frame) {
  if (!s_ac.provider_sig || frame < s_ac.provider_retry_frame) return;
  const CodeProvider* p = provider();
  if (p && p->busy && p->busy()) return;
  const int count = overlay_loader_registered_count();
  // Same content and the same number of registered overlays as at the last accepted request:
  // asking again would bring nothing new, so no request is made. The first such result waits 600
  // frames or 10 s.
  if (s_ac.provider_sig == s_ac.accepted_sig && count == s_ac.accepted_count) {
    ++s_ac.futile;
    // Doubling stops at 128 (128 x 300 frames, 128 x 5 s between futile captures).
    if (s_ac.backoff < 128) s_ac.backoff *= 2;
    s_ac.next_frame = frame + (int64_t)s_ac.backoff * 300;
    s_ac.next_ms = SDL_GetTicks() + (uint64_t)s_ac.backoff * 5000;
  } else if (!p || !p->request || !p->request()) {
    ++s_ac.provider_attempts;
    const uint32_t d = 6 * s_ac.provider_attempts;
    s_ac.provider_retry_frame = frame + (d < 60 ? d : 60);
    return;
  } else {
    s_ac.backoff = 1;
    s_ac.accepted_sig = s_ac.provider_sig;
    s_ac.accepted_count = count;
    ++s_ac.triggers;
  }
  s_ac.provider_sig = 0;
  s_ac.provider_retry_frame = 0;
  s_ac.provider_attempts = 0;
}

}  // namespace

int preserve_writer_start(void) {
  if (!s_pq_lock) s_pq_lock = SDL_CreateMutex();
  if (!s_pq_cond) s_pq_cond = SDL_CreateCondition();
  if (!s_pq_lock || !s_pq_cond) return 0;
  SDL_LockMutex(s_pq_lock);
  // Repeated calls keep the running thread. After a stop the flag must be cleared before the new
  // thread starts, or it would end at once.
  if (!s_pq_thread) {
    s_pq_stop = 0;
    s_pq_thread = SDL_CreateThread(preserve_thread, "overlay-preserve-write", nullptr);
  }
  const int running = s_pq_thread != nullptr;
  SDL_UnlockMutex(s_pq_lock);
  return running;
}

void overlay_capture_before_dma(uint32_t addr, uint32_t bytes) {
  if (bytes == 0 || !overlay_capture_enabled() || !overlay_capture_active()) return;
  // Drops the segment bits, so 0x80012800 becomes 0x12800. With 0x1000 bytes the last byte is
  // 0x137FF, which gives pages 0x12 and 0x13 and the range 0x12000 to 0x14000.
  addr &= 0x1FFFFFu;
  const uint64_t end = (uint64_t)addr + bytes - 1;
  const uint32_t first = addr >> 12;
  const uint32_t last = (uint32_t)(end < 0x1FFFFFu ? end : 0x1FFFFFu) >> 12;
  int executed = 0;
  for (uint32_t w = first * 32; w < (last + 1) * 32 && !executed; ++w)
    executed = g_dirty_ram_exec_pc_bitmap[w] != 0;
  if (!executed) return;
  const uint32_t low = first << 12, high = (last + 1) << 12;
  int queued = 0;
  if (s_pq_thread) {
    CaptureSnapshot* s = capture_snapshot_create(low, high);
    if (s) {
      queued = preserve_enqueue(s);
      if (!queued) snapshot_free(s);
    }
  }
  // Without a writer thread or memory for a copy, the snapshot is written here from live RAM. This
  // has to finish before the transfer, while the old code is still in place.
  if (!queued && overlay_capture_write_range(low, high, 1, "preserve-sync-fallback") == 0)
    fprintf(stderr,
            "psxtrelvik: ERROR: could not preserve outgoing overlay evidence; discarding stale "
            "epoch\n");
  // Cleared even when nothing could be saved, because the old marks would otherwise describe the
  // incoming bytes. Neighbour pages taken in by the widening keep theirs.
  for (uint32_t p = first; p <= last; ++p) {
    memset(&g_dirty_ram_exec_pc_bitmap[p * 32], 0, 128);
    memset(&g_dirty_ram_dispatch_pc_bitmap[p * 32], 0, 128);
    g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
  }
}

void overlay_autocapture_set_enabled(int on) {
  s_ac.enabled = on ? 1 : 0;
}

void overlay_autocapture_tick(void) {
  const int64_t frame = frame_now();
  const int state = s_writer_state.load();
  // A finished writer is handled before the other gates. The join is short, as storing 2 is the
  // thread's last step, and it makes the job exclusively ours again.
  if (state == 2) {
    s_ac.gate = kWriteJoin;
    SDL_WaitThread(s_ac.writer, nullptr);
    s_ac.writer = nullptr;
    s_writer_state.store(0);
    if (!s_ac.job) return;
    if (s_ac.job->signature != 0) {
      s_ac.provider_sig = s_ac.job->signature;
      s_ac.provider_retry_frame = frame;
      s_ac.provider_attempts = 0;
      provider_request_try(frame);
      // The request needs only the signature, so the snapshot can go even if the provider has not
      // accepted yet.
      snapshot_free(s_ac.job);
      s_ac.job = nullptr;
      return;
    }
    reschedule_job();
    return;
  }
  if (s_ac.job) {
    s_ac.gate = kWriteRetry;
    // The writer still uses the job; it must not be changed or freed until the state is 2.
    if (state != 0) return;
    if (frame >= s_ac.job->retry_frame && !start_writer()) reschedule_job();
    return;
  }
  if (s_ac.provider_sig) {
    s_ac.gate = kProviderPending;
    provider_request_try(frame);
    return;
  }
  if (!s_ac.enabled || !overlay_capture_active()) {
    s_ac.gate = kDisabled;
    return;
  }
  if (state != 0) {
    s_ac.gate = kWriteBusy;
    return;
  }
  const uint64_t now = SDL_GetTicks();
  // The interval ends as soon as either 120 frames or 2000 ms have passed, so a slow frame rate
  // does not hold it up.
  if (frame - s_ac.last_check_frame < 120 && now - s_ac.last_check_ms < 2000) {
    s_ac.gate = kInterval;
    return;
  }
  s_ac.last_check_frame = frame;
  s_ac.last_check_ms = now;
  s_ac.last_sample_ms = now;
  s_ac.gate = kNone;
  s_ac.entry_delta = g_dirty_window_dispatches - s_ac.last_entries;
  s_ac.insn_delta = g_dirty_ram_insns_run - s_ac.last_insns;
  s_ac.last_entries = g_dirty_window_dispatches;
  s_ac.last_insns = g_dirty_ram_insns_run;
  // Either count is enough. The sample was already stored, so work below both limits is not added
  // to the next interval.
  if (s_ac.entry_delta < 128 && s_ac.insn_delta < 100000) return;
  if (cdrom_load_in_progress()) return;
  const CodeProvider* p = provider();
  if (p && p->busy && p->busy()) return;
  if (frame < s_ac.next_frame && now < s_ac.next_ms) return;

  // Set before the copy, so a failed allocation or thread start also waits 300 frames or 5 s.
  s_ac.next_frame = frame + 300;
  s_ac.next_ms = now + 5000;
  s_ac.job = capture_snapshot_create(0, PSX_RAM_SIZE);
  if (!s_ac.job) return;
  // Here the bitmaps are not yet cleared, so dropping the snapshot loses no marks and a later
  // capture finds them again.
  if (!start_writer()) {
    snapshot_free(s_ac.job);
    s_ac.job = nullptr;
    return;
  }
  // The next capture holds only code executed from now on.
  memset(g_dirty_ram_exec_pc_bitmap, 0, OVERLAY_CAPTURE_BITMAP_WORDS * 4);
  memset(g_dirty_ram_dispatch_pc_bitmap, 0, OVERLAY_CAPTURE_BITMAP_WORDS * 4);
  memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

void overlay_autocapture_shutdown(void) {
  // Joins before freeing, since the writer reads the job. A job waiting for a retry has state 0
  // and is left for overlay_capture_wait_pending.
  if (s_writer_state.load() != 0) {
    SDL_WaitThread(s_ac.writer, nullptr);
    s_ac.writer = nullptr;
    snapshot_free(s_ac.job);
    s_ac.job = nullptr;
    s_writer_state.store(0);
  }
}

void overlay_capture_wait_pending(void) {
  if (s_ac.job) {
    if (s_ac.writer) {
      SDL_WaitThread(s_ac.writer, nullptr);
      s_ac.writer = nullptr;
    }
    CaptureSnapshot* j = s_ac.job;
    s_ac.job = nullptr;
    s_writer_state.store(0);
    // A written snapshot is freed without a request to the provider. One that failed gets further
    // tries in the queue, which is why it must be queued before preserve_writer_stop below.
    if (j->signature != 0) {
      snapshot_free(j);
    } else if (!preserve_enqueue(j)) {
      fprintf(
          stderr,
          "psxtrelvik: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
      snapshot_free(j);
    }
  }
  preserve_writer_stop();
}

// ---- Status ----

void overlay_autocapture_get_status(uint32_t* enabled, int32_t* triggers,
                                    uint64_t* last_dispatch_delta) {
  if (enabled) *enabled = (uint32_t)s_ac.enabled;
  if (triggers) *triggers = s_ac.triggers;
  if (last_dispatch_delta) *last_dispatch_delta = s_ac.entry_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) {
  return s_ac.insn_delta;
}

void overlay_autocapture_get_futility(uint32_t* backoff, uint64_t* futile) {
  if (backoff) *backoff = s_ac.backoff;
  if (futile) *futile = s_ac.futile;
}

const char* overlay_autocapture_gate_name(void) {
  return s_ac.gate >= 0 && s_ac.gate <= kInterval ? kGateNames[s_ac.gate] : "none";
}

uint64_t overlay_autocapture_ms_since_sample(void) {
  const uint64_t now = SDL_GetTicks();
  // 0 also stands for no sample taken yet.
  if (!s_ac.last_sample_ms || now < s_ac.last_sample_ms) return 0;
  return now - s_ac.last_sample_ms;
}

void overlay_autocapture_get_gates(uint32_t* active, int32_t* writer_state, uint32_t* job_present,
                                   uint32_t* job_attempts, uint32_t* provider_pending,
                                   uint32_t* provider_attempts) {
  if (active) *active = (uint32_t)overlay_capture_active();
  if (writer_state) *writer_state = s_writer_state.load();
  if (job_present) *job_present = s_ac.job != nullptr;
  if (job_attempts) *job_attempts = s_ac.job ? s_ac.job->attempts : 0;
  if (provider_pending) *provider_pending = s_ac.provider_sig != 0;
  if (provider_attempts) *provider_attempts = s_ac.provider_attempts;
}

// Counts waiting jobs only; the one being written has left the queue.
uint32_t overlay_capture_preserve_queue_length(void) {
  if (!s_pq_lock) return 0;
  SDL_LockMutex(s_pq_lock);
  uint32_t n = 0;
  for (PreserveJob* j = s_pq_head.load(); j; j = j->next) ++n;
  SDL_UnlockMutex(s_pq_lock);
  return n;
}

void overlay_autocapture_set_provider_for_tests(const CodeProvider* p) {
  s_test_provider = p;
}

void overlay_autocapture_reset_for_tests(void) {
  // The writer must be joined before its snapshot is freed and the state is replaced.
  if (s_ac.writer) SDL_WaitThread(s_ac.writer, nullptr);
  snapshot_free(s_ac.job);
  s_ac = AutoCapture{};
  s_test_provider = nullptr;
  s_writer_state.store(0);
  preserve_writer_stop();
  SDL_LockMutex(s_pq_lock);
  while (PreserveJob* j = pq_pop()) job_free(j);
  SDL_UnlockMutex(s_pq_lock);
}
