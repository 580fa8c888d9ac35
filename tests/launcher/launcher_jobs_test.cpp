// The launcher's background jobs on their real detached thread. The test's job callbacks block
// on a gate the test opens, so each step (progress sent, job finished) is an event the test
// waits for, never a guess of how long the thread takes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "disc_fixtures.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "setup_fixtures.h"

using disc_fixtures::TempDir;
using setup_fixtures::read_text;

namespace {

// What the running job callback does: report progress, wait for the gate, answer.
struct FakeJob {
  // Held by the job callback while it reads and writes these fields. The tests set most of them
  // without it, but only before a job starts or after finish(), when no job thread is in the
  // callback.
  std::mutex mu;
  std::condition_variable cv;
  // Stays true once released. A test that runs a second job must set it back to false first, or
  // that job runs straight through the gate.
  bool open = false;
  bool progress_sent = false;
  // The check in fake_job is >= -1, so -1 itself is still sent as a message without a fraction,
  // while the initial -2 sends nothing.
  float progress = -2.0f;  // below -1: send none
  std::string progress_text;
  int result = 1;
  std::string output, message;
  std::string input;
  int calls = 0;

  // Works whether or not the job has reached its wait: the flag is set under the mutex and the
  // wait tests it before sleeping, so the wake-up cannot be lost.
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
  // The predicate is needed because release() signals the same condition variable. The flag is
  // never cleared, so it marks only the first message of a test.
  void wait_progress_sent() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return progress_sent; });
  }
};
// The callbacks' void pointer is the launcher's own handle for sending progress, so the test's
// state has to reach them through this global. It must stay set until the job thread is done.
FakeJob* g_job = nullptr;

// Serves as both the prepare and the rebuild callback. It copies its input, optionally sends one
// progress message, then holds the job open until the gate is released.
int fake_job(const char* input, char* output, int output_size, char* message, int message_size,
             TrelvikLauncherCProgressFn progress, void* job) {
  FakeJob& f = *g_job;
  std::unique_lock<std::mutex> lock(f.mu);
  ++f.calls;
  f.input = input;
  if (f.progress >= -1.0f) {
    // The launcher's progress function is called without the test's mutex, so no lock of the test
    // is held inside launcher code.
    lock.unlock();
    progress(job, f.progress, f.progress_text.c_str());
    lock.lock();
    // Set only after progress() has returned, so a test woken by it can poll at once and find the
    // message already recorded.
    f.progress_sent = true;
    f.cv.notify_all();
  }
  f.cv.wait(lock, [&f] { return f.open; });
  // Both texts are written even when the result is 0, which lets a test pair a failure with an
  // output path and check that the path is ignored.
  snprintf(output, size_t(output_size), "%s", f.output.c_str());
  snprintf(message, size_t(message_size), "%s", f.message.c_str());
  return f.result;
}

// The toolchain callback has no output path. Mode and zip are joined into one string so that a
// single comparison checks both, for example "0:/dl/tools.zip".
int fake_toolchain(int mode, const char* zip, char* message, int message_size,
                   TrelvikLauncherCProgressFn, void*) {
  FakeJob& f = *g_job;
  std::unique_lock<std::mutex> lock(f.mu);
  ++f.calls;
  f.input = std::to_string(mode) + ":" + (zip ? zip : "(null)");
  f.cv.wait(lock, [&f] { return f.open; });
  snprintf(message, size_t(message_size), "%s", f.message.c_str());
  return f.result;
}

int tools_absent(LauncherModel*) {
  return 0;
}

// Runs each test in its own directory with a fresh FakeJob. The launcher's job record g_prep_job
// is global and outlives a test, so no thread may be left running when the fixture goes away.
struct JobFixture : testing::Test {
  void SetUp() override {
    g_job = &job_;
    // The launcher writes rom.cfg relative to the working directory, so the test moves into the
    // temporary one before any model exists.
    cwd_ = std::make_unique<setup_fixtures::ScopedCwd>(dir_.path());
  }
  void TearDown() override {
    // The order matters. The gate is opened first, because a failed ASSERT may leave a job waiting
    // on it; then the thread is awaited; only then may g_job be cleared and job_ destroyed, since
    // the callback uses both.
    job_.release();
    lm_prep_wait_done();
    g_job = nullptr;
    cwd_.reset();
    setup_fixtures::remove_program_sidecars();
  }
  // The config is taken by value, so the fields set here do not reach the caller's copy.
  std::unique_ptr<LauncherModel> make(TrelvikLauncherCConfig c) {
    c.console_name = "PLAYSTATION";
    c.setup_offered = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &c, nullptr);
    return m;
  }
  static TrelvikLauncherCConfig prepare_config() {
    TrelvikLauncherCConfig c;
    std::memset(&c, 0, sizeof c);
    c.prepare = fake_job;
    return c;
  }
  // Lets the job finish and waits for its thread to say so.
  void finish() {
    // Afterwards the result is in the job record but not yet in the model. The tests call
    // launcher_model_poll_prepare_disc to bring it over.
    job_.release();
    lm_prep_wait_done();
  }
  FakeJob job_;
  TempDir dir_;
  std::unique_ptr<setup_fixtures::ScopedCwd> cwd_;
};

TEST_F(JobFixture, PreparedDiscIsPublishedOnceAfterTheThreadIsDone) {
  auto m = make(prepare_config());
  job_.output = "/prepared/game.bin";
  launcher_model_start_prepare_disc(m.get(), "/in/game.cue");
  EXPECT_EQ(m->job_running, 1);
  EXPECT_STREQ(m->job_status_text, "Preparing disc image…");
  EXPECT_STREQ(m->game_path, "/in/game.cue");
  EXPECT_EQ(read_text(dir_ / "rom.cfg"), "/in/game.cue\n");  // remembered before the job
  // A second job cannot start while this one runs.
  launcher_model_start_prepare_disc(m.get(), "/in/other.cue");

  // The gate is still closed, so the job cannot have finished and this poll has no result to
  // publish, whatever the timing.
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_EQ(m->job_running, 1);  // not done yet: nothing published
  finish();
  launcher_model_poll_prepare_disc(m.get());
  // One call, made with the first path, shows that the second start was refused and not queued.
  EXPECT_EQ(job_.calls, 1);
  EXPECT_EQ(job_.input, "/in/game.cue");
  EXPECT_EQ(m->job_running, 0);
  EXPECT_EQ(m->prepared, 1);
  EXPECT_STREQ(m->game_path, "/prepared/game.bin");
  EXPECT_STREQ(m->job_status_text, "Disc ready.");
  EXPECT_EQ(g_prep_job.model, nullptr);

  // The same frame polls again: the record no longer belongs to the model.
  snprintf(m->job_status_text, sizeof m->job_status_text, "marker");
  // Set back to 1 so that an idle model cannot be the reason why nothing is published. The cleared
  // model pointer in the record has to stop it.
  m->job_running = 1;
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_STREQ(m->job_status_text, "marker");
  EXPECT_STREQ(m->game_path, "/prepared/game.bin");
}

TEST_F(JobFixture, FailedPreparationShowsTheCallbacksMessageOrTheBuiltInText) {
  struct Case {
    int result;
    const char* output;
    const char* message;
    const char* error;
  };
  const Case cases[] = {
      {1, "", "", "Disc prepare failed."},  // success without an output is a failure
      {0, "/out.bin", "", "Disc prepare failed."},
      {0, "", "Tool crashed.", "Tool crashed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // finish() of the previous case left the gate open.
    job_.open = false;
    job_.result = c.result;
    job_.output = c.output;
    job_.message = c.message;
    TrelvikLauncherCConfig cfg = prepare_config();
    cfg.preparation_required = 1;
    auto m = make(cfg);
    // Sets up a BIOS switch in progress: the new path in the settings, the old one kept for going
    // back, and the flag saying that no job has confirmed it yet.
    snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/new.bin");
    snprintf(m->previous_bios_path, sizeof m->previous_bios_path, "/bios/old.bin");
    m->bios_switch_uncommitted = 1;
    // Closed by hand, so the 1 expected below can only come from the failed job.
    m->setup_open = 0;
    launcher_model_start_prepare_disc(m.get(), "/in/game.cue");
    finish();
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_EQ(m->job_running, 0);
    EXPECT_STREQ(m->job_error_text, c.error);
    EXPECT_STREQ(m->job_status_text, "");
    EXPECT_EQ(m->prepared, 0);
    EXPECT_STREQ(m->settings.bios_path, "/bios/old.bin");  // the switch is reverted
    EXPECT_EQ(m->bios_switch_uncommitted, 0);
    EXPECT_EQ(m->setup_open, 1);  // the wizard returns: the game cannot start unprepared
    EXPECT_EQ(m->setup_step, 1);
  }
}

TEST_F(JobFixture, ProgressWithoutAFractionChangesOnlyTheStatus) {
  auto m = make(prepare_config());
  job_.progress = -1.0f;
  job_.progress_text = "Reading tracks";
  launcher_model_start_prepare_disc(m.get(), "/in/game.cue");
  // A value that no message carries. If the poll copied the -1 as a fraction, it would be lost.
  m->job_progress = 0.25f;
  job_.wait_progress_sent();
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_STREQ(m->job_status_text, "Reading tracks");
  EXPECT_FLOAT_EQ(m->job_progress, 0.25f);

  // A fraction without a text moves the bar and keeps the line.
  prep_progress_cb(&g_prep_job, 0.5f, "");
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
  EXPECT_STREQ(m->job_status_text, "Reading tracks");
  // There is no record to write to, so the check is simply that the call returns.
  prep_progress_cb(nullptr, 0.9f, "ignored");
  finish();
}

TEST_F(JobFixture, SpinnerRestartsAtZeroAfterPassingOne) {
  auto m = make(prepare_config());
  // The job record is shared with the job thread, so the test takes its lock even to clear one
  // field.
  pthread_mutex_lock(&g_prep_lock);
  g_prep_job.model = nullptr;
  pthread_mutex_unlock(&g_prep_lock);
  m->job_running = 1;  // a job of no model in the record: only the spinner moves
  float last = 0.0f;
  int steps = 0;
  for (;;) {
    launcher_model_poll_prepare_disc(m.get());
    ++steps;
    // An exact comparison works because the restart sets zero and does not keep the part above
    // one. Starting at 0 with steps of 0.02, poll 49 gives about 0.98, and float rounding decides
    // whether poll 50 or 51 restarts.
    if (m->job_spinner == 0.0f) break;
    EXPECT_NEAR(m->job_spinner, last + 0.02f, 1e-4f);
    last = m->job_spinner;
    ASSERT_LT(steps, 100);
  }
  EXPECT_GT(last + 0.02f, 1.0f);
  EXPECT_GE(steps, 50);
}

TEST_F(JobFixture, RebuildWithRestartCommitsTheBiosAndAsksForTheRelaunch) {
  // A directory other than the working one, so finding bios.cfg in it proves that the file follows
  // the program's path.
  TempDir built;
  const std::string exe = (built / "psxtrelvik").string();
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.rebuild = fake_job;
  c.restart_after_build = 1;
  c.bios_choice_offered = 1;
  auto m = make(c);
  launcher_model_set_rom(m.get(), "/in/game.cue");
  snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/new.bin");
  snprintf(m->previous_bios_path, sizeof m->previous_bios_path, "/bios/old.bin");
  m->bios_switch_uncommitted = 1;
  job_.output = exe;
  launcher_model_start_rebuild(m.get());
  EXPECT_STREQ(m->job_status_text, "Building game…");
  finish();
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_EQ(m->launcher_result, LAUNCHER_RESULT_RELAUNCH);
  EXPECT_STREQ(m->relaunch_exe_path, exe.c_str());
  EXPECT_STREQ(m->job_status_text, "Build complete — restarting…");
  EXPECT_EQ(m->prepared, 1);
  EXPECT_EQ(m->bios_switch_uncommitted, 0);
  EXPECT_STREQ(m->settings.bios_path, "/bios/new.bin");
  EXPECT_STREQ(m->previous_bios_path, "");
  EXPECT_EQ(read_text(built / "bios.cfg"), "/bios/new.bin\n");  // beside the new program
}

TEST_F(JobFixture, PreparationFollowedByARebuildStartsItWithoutAnIdleFrame) {
  TrelvikLauncherCConfig c = prepare_config();
  c.rebuild = fake_job;
  c.rebuild_after_prepare = 1;
  auto m = make(c);
  job_.output = "/prepared/game.bin";
  launcher_model_start_prepare_disc(m.get(), "/in/game.cue");
  finish();
  // The gate is closed and the output replaced before the poll, because the poll itself starts the
  // rebuild, whose thread may read both at once.
  job_.open = false;
  job_.output = "/built/psxtrelvik";
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_EQ(m->job_running, 1);
  EXPECT_EQ(g_prep_job.kind, LM_JOB_REBUILD);
  EXPECT_STREQ(m->job_status_text, "Building game…");
  finish();
  launcher_model_poll_prepare_disc(m.get());
  // The rebuild gets the prepared image, not the "/in/game.cue" the user chose.
  EXPECT_EQ(job_.input, "/prepared/game.bin");
  EXPECT_STREQ(m->job_status_text, "Build complete.");
  // restart_after_build is 0 here, so a finished build leaves the launcher open.
  EXPECT_EQ(m->launcher_result, LAUNCHER_RESULT_RUNNING);
}

TEST_F(JobFixture, JobOutlivesTheModelThatStartedIt) {
  auto m = make(prepare_config());
  job_.output = "/prepared/game.bin";
  launcher_model_start_prepare_disc(m.get(), "/in/game.cue");
  // The launcher returned: its model is gone while the job still runs.
  std::memset(m.get(), 0xA5, sizeof *m);
  // From here a job thread that still used the model would meet the fill bytes or freed memory.
  m.reset();
  finish();
  EXPECT_EQ(job_.calls, 1);
  // No poll has taken the result, so it is still in the record. Such a leftover must not keep the
  // next model from starting a job.
  pthread_mutex_lock(&g_prep_lock);
  EXPECT_EQ(g_prep_job.done, 1);
  EXPECT_EQ(g_prep_job.ok, 1);
  EXPECT_STREQ(g_prep_job.output_path, "/prepared/game.bin");
  pthread_mutex_unlock(&g_prep_lock);

  // The next run starts its own job.
  job_.open = false;
  auto next = make(prepare_config());
  launcher_model_start_prepare_disc(next.get(), "/in/next.cue");
  EXPECT_EQ(next->job_running, 1);
  finish();
  launcher_model_poll_prepare_disc(next.get());
  EXPECT_EQ(next->job_running, 0);
  EXPECT_EQ(job_.calls, 2);
}

TEST_F(JobFixture, BuildToolsStepUsesInstallsOrExplains) {
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.toolchain_step = 1;
  c.toolchain_present = tools_absent;
  auto m = make(c);
  // No install callback is set yet, so the first start can only explain itself.
  ASSERT_EQ(m->toolchain_installed, 0);
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_error_text, "Toolchain install is not available in this build.");

  m->toolchain_ensure = fake_toolchain;
  // With neither automatic download nor a zip there is nothing to install from, so the step can
  // neither start nor be passed.
  m->toolchain_auto_download = 0;
  EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_error_text,
               "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");

  snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "/dl/tools.zip");
  EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_EQ(m->job_running, 1);
  EXPECT_STREQ(m->job_title, "Installing build tools…");
  EXPECT_STREQ(m->job_status_text, "Installing toolchain from zip…");
  // The zip alone allowed the step to be passed; the running job now blocks it.
  EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));
  finish();
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_EQ(job_.input, "0:/dl/tools.zip");
  EXPECT_EQ(m->toolchain_installed, 1);
  EXPECT_EQ(m->setup_step, 1);
  EXPECT_STREQ(m->job_title, "");
  EXPECT_STREQ(m->job_status_text, "Build tools ready — continue with BIOS and disc.");

  // Installed tools with an update pending: skipping keeps them.
  m->toolchain_update_available = 1;
  m->setup_step = 0;
  launcher_model_skip_toolchain_update(m.get());
  EXPECT_EQ(m->setup_step, 1);
  EXPECT_STREQ(m->job_status_text, "Keeping current toolchain — continue with BIOS and disc.");
  // With tools installed, the start reports them and launches no job.
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_status_text, "Using existing portable toolchain.");
  EXPECT_EQ(m->job_running, 0);
}

}  // namespace
