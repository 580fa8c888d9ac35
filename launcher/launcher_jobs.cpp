// The launcher's background jobs: preparing a disc image, rebuilding the game (for another BIOS,
// or after FMV optimisation or timing) and installing or updating the build tools. One job runs at
// a time on a detached thread; the screens poll once per frame, which advances the spinner, shows
// the last progress and, once the thread is done, publishes the result into the model.
//
// The thread works only on the job record: the host's callbacks are copied into it when the job
// starts, because the model lives on the launcher entry's stack and may be gone before a slow job
// returns.
#include <pthread.h>
#include <string.h>

#include "launcher/launcher_model_internal.h"

// The one job record, in static storage so that the detached thread can still write to it after
// the model that started the job is gone. While the thread runs, progress, ok and done pass
// through it under g_prep_lock; output_path and message are written without the lock and read once
// done is seen.
LauncherPrepJob g_prep_job;
// A default mutex, not to be locked twice by one thread. Code that may start a job or wait for one
// therefore has to run with it released.
pthread_mutex_t g_prep_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Signalled when s_thread_live drops to false; lm_prep_wait_done sleeps on it.
pthread_cond_t s_prep_done_cv = PTHREAD_COND_INITIALIZER;
// A job thread exists that has not yet set done; guarded by g_prep_lock.
bool s_thread_live = false;

// Null and empty text both give the fallback. The result is one of the two arguments, not a copy,
// so it lives as long as they do.
const char* or_default(const char* text, const char* fallback) {
  return text && text[0] ? text : fallback;
}

void set_status(LauncherModel* m, const char* text) {
  lm_copy_text(m->job_status_text, sizeof m->job_status_text, text);
}

void set_error(LauncherModel* m, const char* text) {
  lm_copy_text(m->job_error_text, sizeof m->job_error_text, text);
}

// The common start of every job: the record, the model's job state, the thread.
void start_job(LauncherModel* m, int32_t kind, const char* input, int32_t toolchain_mode,
               const char* title, const char* status) {
  // A thread left over from an earlier launcher run still owns the record until it is done.
  lm_prep_wait_done();
  // The record can be cleared without the lock here, because the wait has just shown that no
  // thread is using it.
  LauncherPrepJob& j = g_prep_job;
  memset(&j, 0, sizeof j);
  // The poll compares this pointer with its own model, so a result reaches the model that started
  // the job. Null means there is nothing left to publish.
  j.model = m;
  j.progress = -1.0f;
  j.kind = kind;
  j.toolchain_mode = toolchain_mode;
  // The input has two meanings: for the build tools it is the zip, empty when they are downloaded,
  // for the other kinds the game file.
  if (kind == LM_JOB_TOOLCHAIN) {
    lm_copy_text(j.zip_path, sizeof j.zip_path, input);
  } else {
    lm_copy_text(j.input_path, sizeof j.input_path, input);
  }
  j.prepare = m->prepare;
  j.prepare_simple = m->prepare_simple;
  j.rebuild = m->rebuild;
  j.pgo_optimize = m->pgo_optimize;
  j.fmv_timing = m->fmv_timing;
  j.toolchain_ensure = m->toolchain_ensure;

  // From here on the starters refuse a second job and the poll begins to look at the record.
  m->job_running = 1;
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  m->job_error_text[0] = 0;
  lm_copy_text(m->job_title, sizeof m->job_title, title);
  set_status(m, status);

  // Raised before the thread exists. A quick job could otherwise finish and clear the flag first,
  // and setting it afterwards would leave the next lm_prep_wait_done waiting forever.
  pthread_mutex_lock(&g_prep_lock);
  s_thread_live = true;
  pthread_mutex_unlock(&g_prep_lock);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, prep_thread_main, &g_prep_job) != 0) {
    // No thread will come to clear the flag, so it is taken back here; left set, it would block
    // the next start_job for good.
    pthread_mutex_lock(&g_prep_lock);
    s_thread_live = false;
    j.model = nullptr;
    pthread_mutex_unlock(&g_prep_lock);
    m->job_running = 0;
    set_error(m, "Failed to start prepare thread.");
    m->job_status_text[0] = 0;
    return;
  }
  // Nobody joins the thread; its end is learned from s_thread_live and done.
  pthread_detach(thread);
}

// Makes a provisional BIOS switch final by forgetting both the old and the pending path, then
// saves that. Without a pending switch it returns early and saves nothing.
void commit_uncommitted_bios(LauncherModel* m) {
  if (!m->bios_switch_uncommitted) return;
  m->bios_switch_uncommitted = 0;
  m->previous_bios_path[0] = 0;
  m->pending_bios_path[0] = 0;
  lm_persist_setup_sidecars(m);
}

// After a failed rebuild or preparation: back to the old BIOS, and to the wizard when the
// rebuild came from there or the game cannot start without one.
void job_failed(LauncherModel* m, const char* message, const char* fallback) {
  lm_bios_revert_uncommitted(m);
  m->job_status_text[0] = 0;
  set_error(m, or_default(message, fallback));
  if (m->bios_regen_from_setup || m->preparation_required) {
    m->setup_open = 1;
    m->setup_step = 1;
  }
  // Cleared after the test above has read it, so that a later failure is not sent to the wizard on
  // account of this rebuild.
  m->bios_regen_from_setup = 0;
}

// Success moves the wizard on to step 1 and drops any update notice or earlier skip. Failure
// leaves setup_step alone, so the user stays where the install was started.
void publish_toolchain(LauncherModel* m, bool ok, const char* message) {
  m->job_title[0] = 0;
  if (ok) {
    m->toolchain_installed = 1;
    m->toolchain_update_available = 0;
    m->toolchain_update_skipped = 0;
    m->setup_step = 1;
    m->job_error_text[0] = 0;
    set_status(m, "Build tools ready — continue with BIOS and disc.");
  } else {
    m->job_status_text[0] = 0;
    set_error(m, or_default(message, "Toolchain install failed."));
  }
}

void publish_build(LauncherModel* m, int32_t kind, bool ok, const char* output,
                   const char* message) {
  // Success takes both the flag and a path: ok = 1 with an empty output still ends in job_failed,
  // since there would be no program to relaunch.
  if (!(ok && output[0])) {
    const char* fallback = kind == LM_JOB_PGO          ? "FMV optimize failed."
                           : kind == LM_JOB_FMV_TIMING ? "FMV timing apply failed."
                                                       : "Rebuild failed.";
    job_failed(m, message, fallback);
    return;
  }
  lm_copy_text(m->relaunch_exe_path, sizeof m->relaunch_exe_path, output);
  commit_uncommitted_bios(m);
  m->bios_regen_from_setup = 0;
  // Needed even after the commit above, which saves nothing when no BIOS switch was pending.
  lm_persist_setup_sidecars(m);
  m->prepared = 1;
  if (kind == LM_JOB_PGO) {
    set_status(m, or_default(m->pgo_done_text, "FMV optimize complete."));
  } else if (kind == LM_JOB_FMV_TIMING) {
    set_status(m, or_default(m->fmv_timing_done_text, "FMV timing applied."));
  } else {
    set_status(m, or_default(m->built_text, "Build complete."));
  }
  m->job_error_text[0] = 0;
  // Replaces the completion text just set. The relaunch result is given last, when
  // relaunch_exe_path is already filled in.
  if (m->restart_after_build) {
    set_status(m, kind == LM_JOB_PGO          ? "FMV optimize complete — restarting…"
                  : kind == LM_JOB_FMV_TIMING ? "FMV timing applied — restarting…"
                                              : "Build complete — restarting…");
    m->launcher_result = LAUNCHER_RESULT_RELAUNCH;
  }
}

void publish_prepare(LauncherModel* m, bool ok, const char* output, const char* message) {
  if (!(ok && output[0])) {
    job_failed(m, message, "Disc prepare failed.");
    return;
  }
  // Comes before the chained rebuild, which takes its input from the model's game_path.
  launcher_model_set_rom(m, output);
  m->job_error_text[0] = 0;
  // The BIOS switch is not committed on this path. It stays provisional until publish_build sees
  // the rebuild succeed, so a failed build can still go back to the old BIOS.
  if (m->rebuild_after_prepare && m->rebuild) {
    set_status(m, or_default(m->prepared_text, "Sources ready — starting build…"));
    launcher_model_begin_rebuild_locked(m);
    return;
  }
  commit_uncommitted_bios(m);
  m->bios_regen_from_setup = 0;
  m->prepared = 1;
  set_status(m, or_default(m->prepared_text, "Disc ready."));
}

void start_fmv_job(LauncherModel* m, int32_t kind, TrelvikLauncherCJobFn fn, uint8_t* confirm,
                   const char* no_file, const char* title, const char* running,
                   const char* running_default) {
  // Leaves the confirmation open when refused here, but once past this point it closes even if no
  // game file is selected. fn is merely tested for null; the thread calls the copy that start_job
  // puts in the record.
  if (!m || m->job_running || !fn) return;
  *confirm = 0;
  if (!m->has_game_file) {
    set_error(m, no_file);
    return;
  }
  char path[sizeof m->game_path];
  lm_copy_text(path, sizeof path, m->game_path);
  start_job(m, kind, path, 0, title, or_default(running, running_default));
}

}  // namespace

// ---- The thread ----

void* prep_thread_main(void* arg) {
  LauncherPrepJob* j = static_cast<LauncherPrepJob*>(arg);
  // Emptied first, so a callback that writes nothing leaves an empty path, which the build and
  // prepare publishers treat as failure.
  j->output_path[0] = 0;
  j->message[0] = 0;
  const int out_size = int(sizeof j->output_path);
  const int msg_size = int(sizeof j->message);
  // Stays 0 when the callback for the kind is absent; the message set in that branch then becomes
  // the error text.
  int ok = 0;
  switch (j->kind) {
    case LM_JOB_REBUILD:
      if (j->rebuild) {
        ok = j->rebuild(j->input_path, j->output_path, out_size, j->message, msg_size,
                        prep_progress_cb, j);
      } else {
        lm_copy_text(j->message, sizeof j->message, "No rebuild callback.");
      }
      break;
    case LM_JOB_TOOLCHAIN:
      if (j->toolchain_ensure) {
        // An empty zip path is passed as null, which is the case for the download modes 1 and 2;
        // mode 0 comes with a path.
        ok = j->toolchain_ensure(j->toolchain_mode, j->zip_path[0] ? j->zip_path : nullptr,
                                 j->message, msg_size, prep_progress_cb, j);
        // This callback is given no output buffer, so a fixed word stands in for the path.
        // publish_toolchain goes by ok alone.
        if (ok) lm_copy_text(j->output_path, sizeof j->output_path, "ok");
      } else {
        lm_copy_text(j->message, sizeof j->message, "No toolchain ensure callback.");
      }
      break;
    case LM_JOB_PGO:
      if (j->pgo_optimize) {
        ok = j->pgo_optimize(j->input_path, j->output_path, out_size, j->message, msg_size,
                             prep_progress_cb, j);
      } else {
        lm_copy_text(j->message, sizeof j->message, "No PGO optimize callback.");
      }
      break;
    case LM_JOB_FMV_TIMING:
      if (j->fmv_timing) {
        ok = j->fmv_timing(j->input_path, j->output_path, out_size, j->message, msg_size,
                           prep_progress_cb, j);
      } else {
        lm_copy_text(j->message, sizeof j->message, "No FMV timing optimize callback.");
      }
      break;
    default:
      // The callback with progress is preferred. The simple one reports none, so job_progress
      // keeps its -1 for the whole job.
      if (j->prepare) {
        ok = j->prepare(j->input_path, j->output_path, out_size, j->message, msg_size,
                        prep_progress_cb, j);
      } else if (j->prepare_simple) {
        ok = j->prepare_simple(j->input_path, j->output_path, out_size, j->message, msg_size);
      } else {
        lm_copy_text(j->message, sizeof j->message, "No prepare callback.");
      }
      break;
  }
  // A callback may leave its buffers unterminated at the very end.
  j->output_path[sizeof j->output_path - 1] = 0;
  j->message[sizeof j->message - 1] = 0;
  // done is set after both strings are complete, and under the lock, so a poll that sees it also
  // sees the finished strings. The unlock is the thread's last contact with the record; after it
  // start_job may wipe it.
  pthread_mutex_lock(&g_prep_lock);
  j->ok = ok ? 1 : 0;
  j->done = 1;
  s_thread_live = false;
  pthread_cond_broadcast(&s_prep_done_cv);
  pthread_mutex_unlock(&g_prep_lock);
  return nullptr;
}

// Handed to the callbacks with the record as its context, and touches the record alone, never the
// model. Null or empty text keeps the previous line. The changed flag lets the poll pick up the
// latest report; reports between two polls overwrite each other.
void prep_progress_cb(void* job, float fraction, const char* text) {
  if (!job) return;
  LauncherPrepJob* j = static_cast<LauncherPrepJob*>(job);
  pthread_mutex_lock(&g_prep_lock);
  j->progress = fraction;
  if (text && text[0]) lm_copy_text(j->progress_text, sizeof j->progress_text, text);
  j->progress_changed = 1;
  pthread_mutex_unlock(&g_prep_lock);
}

// Returns at once when no job thread is live, otherwise blocks the caller until the job ends. The
// caller must not hold g_prep_lock: the wait releases it so that the thread can take it to report
// done.
void lm_prep_wait_done(void) {
  pthread_mutex_lock(&g_prep_lock);
  while (s_thread_live) pthread_cond_wait(&s_prep_done_cv, &g_prep_lock);
  pthread_mutex_unlock(&g_prep_lock);
}

// ---- Starters ----

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
  if (!m || !path || !path[0] || m->job_running) return;
  if (!m->prepare && !m->prepare_simple) return;
  // Copied first, so the job's input stays the same even if path points into the model that
  // launcher_model_set_rom is about to change.
  char input[512];
  lm_copy_text(input, sizeof input, path);
  if (!m->game_path[0] || strcmp(m->game_path, input) != 0) launcher_model_set_rom(m, input);
  lm_persist_setup_sidecars(m);
  start_job(m, LM_JOB_PREPARE, input, 0, "", or_default(m->preparing_text, "Preparing disc image…"));
}

void launcher_model_start_rebuild(LauncherModel* m) {
  if (!m || m->job_running || !m->rebuild) return;
  if (!m->has_game_file) {
    set_error(m, "Select a ROM before rebuilding.");
    return;
  }
  m->job_title[0] = 0;
  launcher_model_begin_rebuild_locked(m);
}

// Checks neither job_running, nor the callback, nor the game file; both callers have done so or
// have just set the file. Despite the name, g_prep_lock must be free on entry, because start_job
// takes it.
void launcher_model_begin_rebuild_locked(LauncherModel* m) {
  if (!m) return;
  char path[sizeof m->game_path];
  lm_copy_text(path, sizeof path, m->game_path);
  start_job(m, LM_JOB_REBUILD, path, 0, "", or_default(m->building_text, "Building game…"));
}

// Just opens the question; the job starts when it is accepted.
void launcher_model_request_pgo_optimize(LauncherModel* m) {
  if (m && !m->job_running && m->pgo_optimize) m->pgo_confirm_open = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m) m->pgo_confirm_open = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  // Tested here as well as in start_fmv_job, because the arguments below already read through m.
  if (!m) return;
  start_fmv_job(m, LM_JOB_PGO, m->pgo_optimize, &m->pgo_confirm_open,
                "Select a disc image before optimizing FMV.", "Optimize FMV Playback",
                m->pgo_running_text, "Optimizing FMV (instrument → train → rebuild)…");
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
  if (m && !m->job_running && m->fmv_timing) m->fmv_timing_confirm_open = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m) m->fmv_timing_confirm_open = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (!m) return;
  start_fmv_job(m, LM_JOB_FMV_TIMING, m->fmv_timing, &m->fmv_timing_confirm_open,
                "Select a disc image before applying FMV timing.", "Apply FMV Timing Opt",
                m->fmv_timing_running_text, "Regenerating sources and rebuilding…");
}

// ---- Build tools ----

namespace {
// A skipped update counts as no update until a successful install clears the skip.
bool update_wanted(const LauncherModel* m) {
  return m->toolchain_update_available && !m->toolchain_update_skipped;
}
}  // namespace

// Tells whether the step can be left or its install started. With the tools installed, an update
// offered, no automatic download and no zip, the answer is false; skipping the update or choosing
// a zip makes it true.
bool launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (!m || !m->toolchain_step) return true;
  if (m->job_running) return false;
  if (m->toolchain_installed && !update_wanted(m)) return true;
  return m->toolchain_auto_download || m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
  if (!m || !m->toolchain_step || !m->toolchain_installed || !m->toolchain_update_available) {
    return;
  }
  m->toolchain_update_skipped = 1;
  m->setup_step = 1;
  m->job_error_text[0] = 0;
  set_status(m, "Keeping current toolchain — continue with BIOS and disc.");
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  if (!m || m->job_running) return;
  if (!m->toolchain_step) {
    m->toolchain_installed = 1;
    m->setup_step = 1;
    return;
  }
  bool present = m->toolchain_installed;
  // The host is asked when the flag is not set, so tools already on disk are found without a
  // download.
  if (!present && m->toolchain_present) present = m->toolchain_present(m) != 0;
  const bool update = update_wanted(m);
  if (present && !update) {
    m->toolchain_installed = 1;
    m->setup_step = 1;
    m->job_error_text[0] = 0;
    set_status(m, "Using existing portable toolchain.");
    return;
  }
  if (!m->toolchain_ensure) {
    set_error(m, "Toolchain install is not available in this build.");
    return;
  }
  if (!m->toolchain_auto_download && !m->toolchain_zip_path[0]) {
    set_error(m, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    return;
  }
  const char* title = update ? "Updating build tools…" : "Installing build tools…";
  // Automatic download wins over a chosen zip. Mode 1 is a first download, mode 2 a downloaded
  // update, and mode 0 installs from the zip, even when the title speaks of updating.
  if (m->toolchain_auto_download) {
    start_job(m, LM_JOB_TOOLCHAIN, "", update ? 2 : 1, title,
              update ? "Downloading toolchain update…" : "Downloading portable cmake/clang…");
  } else {
    char zip[sizeof m->toolchain_zip_path];
    lm_copy_text(zip, sizeof zip, m->toolchain_zip_path);
    start_job(m, LM_JOB_TOOLCHAIN, zip, 0, title, "Installing toolchain from zip…");
  }
}

// ---- Poll ----

void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (!m || !m->job_running) return;
  // Advances per call, not by time: the spinner wraps after about fifty polls.
  m->job_spinner += 0.02f;
  if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;

  pthread_mutex_lock(&g_prep_lock);
  LauncherPrepJob& j = g_prep_job;
  // A record tagged for another model, or already published and so null, is left untouched.
  if (j.model != m) {
    pthread_mutex_unlock(&g_prep_lock);
    return;
  }
  if (j.progress_changed) {
    // A negative fraction leaves the bar where it was: after 0.4, a report of -1 with new text
    // changes the status line and still shows 0.4.
    if (j.progress >= 0.0f) m->job_progress = j.progress;
    if (j.progress_text[0]) set_status(m, j.progress_text);
    j.progress_changed = 0;
  }
  if (!j.done) {
    pthread_mutex_unlock(&g_prep_lock);
    return;
  }
  // Everything is copied out under the lock, because publishing may start the next job, which
  // wipes the record while these strings are still in use.
  const int32_t kind = j.kind;
  const bool ok = j.ok != 0;
  char output[sizeof j.output_path];
  char message[sizeof j.message];
  lm_copy_text(output, sizeof output, j.output_path);
  lm_copy_text(message, sizeof message, j.message);
  j.model = nullptr;
  // Released before publishing: a chained rebuild locks it again in start_job.
  pthread_mutex_unlock(&g_prep_lock);

  // Cleared before publishing, not after. publish_prepare may start a rebuild that sets it to 1
  // again, and clearing it later would stop the poll from following that second job.
  m->job_running = 0;
  m->job_progress = -1.0f;
  switch (kind) {
    case LM_JOB_TOOLCHAIN:
      publish_toolchain(m, ok, message);
      break;
    case LM_JOB_REBUILD:
    case LM_JOB_PGO:
    case LM_JOB_FMV_TIMING:
      publish_build(m, kind, ok, output, message);
      break;
    default:
      publish_prepare(m, ok, output, message);
      break;
  }
}
