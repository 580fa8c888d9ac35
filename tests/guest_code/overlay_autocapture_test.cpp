// The writer threads: the preserve path before a CD-ROM DMA, the automatic capture tick with
// its thresholds and retries, and the shut-down order that writes what is still waiting.
#include <SDL3/SDL.h>
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "overlay_capture_fixture.h"
#include "runtime/guest_code/code_provider.h"

namespace {

class AutoCaptureTest : public CaptureTest {
 protected:
  static int32_t writer_state() {
    int32_t s = 0;
    overlay_autocapture_get_gates(nullptr, &s, nullptr, nullptr, nullptr, nullptr);
    return s;
  }
  static uint32_t job_present() {
    uint32_t j = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &j, nullptr, nullptr, nullptr);
    return j;
  }
  // The writer reports through its state; the tick only looks on a later frame.
  static void wait_writer_finished() {
    while (writer_state() == 1) std::this_thread::yield();
  }
  // One sample: enough frames since the last, and the interpreter counters moved by the deltas.
  static void sample(uint64_t entries, uint64_t insns) {
    s_frame_count += 120;
    g_dirty_window_dispatches += entries;
    g_dirty_ram_insns_run += insns;
    overlay_autocapture_tick();
  }
};

TEST_F(AutoCaptureTest, DmaOverPagesThatNeverRanDoesNothing) {
  executed(0x100000, true);
  overlay_capture_before_dma(0x120000, 0x8000);
  overlay_capture_wait_pending();
  EXPECT_TRUE(is_executed(0x100000));
  EXPECT_TRUE(list(dir_).empty());
}

TEST_F(AutoCaptureTest, DmaOverExecutedCodePreservesItThenClearsThePages) {
  g_psx_ram[0x100000] = 0x42;
  executed(0x100000, true);
  executed(0x101000);
  executed(0x103000);  // outside the transfer: kept
  overlay_capture_before_dma(0x100000, 0x2000);
  EXPECT_FALSE(is_executed(0x100000));
  EXPECT_FALSE(is_executed(0x101000));
  EXPECT_TRUE(is_executed(0x103000));
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[8] & 0x3u, 0u);
  EXPECT_NE(g_dirty_ram_exec_page_bitmap[8] & 0x8u, 0u);
  g_psx_ram[0x100000] = 0;  // the DMA lands; the snapshot already holds the old bytes
  overlay_capture_wait_pending();
  const std::string text = read(path_);
  EXPECT_NE(text.find("\"load_addr\": \"0x80100000\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"executed_pcs\": [\"0x80100000\", \"0x80101000\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"bytes_b64\": \"QgAA"), std::string::npos);
}

// A preserve write that keeps failing through shut-down (the file size limit here) is retried
// four times, then dropped with a message; the capture file it would have replaced stays whole
// and no temporary file is left.
TEST_F(AutoCaptureTest, PreserveWriteFailingThroughShutdownLeavesNoHalfFile) {
  executed(0x180000, true);
  ASSERT_NE(overlay_capture_write_json(), 0u);
  const std::string before = read(path_);
  executed(0x100000, true);
  for (uint32_t i = 0; i < 0x2000; ++i) g_psx_ram[0x100000 + i] = uint8_t(i * 13);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*prev)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 3000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  overlay_capture_before_dma(0x100000, 0x1000);
  overlay_capture_wait_pending();
  const std::string err = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, prev);
  EXPECT_EQ(err,
            "psxtrelvik: ERROR: outgoing overlay snapshot could not be retained after shutdown "
            "retries\n");
  EXPECT_EQ(read(path_), before);
  EXPECT_EQ(list(dir_),
            (std::vector<std::string>{"overlay_captures.json", "overlay_captures.json.d"}));
  EXPECT_EQ(list(path_ + ".d").size(), 1u);
}

TEST_F(AutoCaptureTest, DmaPastTheEndOfRamCoversTheLastPage) {
  executed(0x1FF000);
  executed(0x1FFFFC);
  overlay_capture_before_dma(0x1FF000, 0x10000);
  EXPECT_FALSE(is_executed(0x1FF000));
  EXPECT_FALSE(is_executed(0x1FFFFC));
  overlay_capture_wait_pending();
  EXPECT_NE(read(path_).find("\"load_addr\": \"0x801FF000\",\n    \"size\": 4096,"),
            std::string::npos);
}

TEST_F(AutoCaptureTest, CaptureStartsOnlyAtEnoughInterpreterWork) {
  overlay_autocapture_set_enabled(1);
  executed(0x100000, true);
  sample(127, 99999);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
  EXPECT_EQ(job_present(), 0u);
  EXPECT_EQ(writer_state(), 0);
  uint32_t enabled = 0;
  uint64_t delta = 0;
  overlay_autocapture_get_status(&enabled, nullptr, &delta);
  EXPECT_EQ(enabled, 1u);
  EXPECT_EQ(delta, 127u);
  EXPECT_EQ(overlay_autocapture_last_insns_delta(), 99999u);

  s_frame_count += 1;
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");

  sample(128, 0);
  EXPECT_EQ(job_present(), 1u);
  // The next capture holds only what runs from now on.
  EXPECT_FALSE(is_executed(0x100000));
  wait_writer_finished();
  s_frame_count += 1;
  overlay_autocapture_tick();
  EXPECT_EQ(job_present(), 0u);
  EXPECT_NE(read(path_).find("\"load_addr\": \"0x80100000\""), std::string::npos);
  // The provider of this system refuses: the signature waits for it.
  uint32_t pending = 0;
  overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, nullptr);
  EXPECT_EQ(pending, 1u);
}

TEST_F(AutoCaptureTest, OffMeansNoCapture) {
  executed(0x100000, true);
  sample(1000, 1000000);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
  EXPECT_EQ(job_present(), 0u);
}

// A write that keeps failing is retried after 6, 12, 18 ... frames, then every 60.
TEST_F(AutoCaptureTest, FailingWriteIsRetriedOnAGrowingSchedule) {
  ASSERT_EQ(overlay_capture_set_path((dir_ + "/missing/overlay_captures.json").c_str()), 1);
  overlay_autocapture_set_enabled(1);
  executed(0x100000, true);
  sample(128, 0);
  ASSERT_EQ(job_present(), 1u);
  std::vector<int> waits;
  for (int round = 0; round < 12; ++round) {
    wait_writer_finished();
    s_frame_count += 1;
    overlay_autocapture_tick();  // joins the writer and schedules the retry
    ASSERT_EQ(job_present(), 1u);
    int wait = 0;
    while (writer_state() == 0) {
      ASSERT_LT(wait, 100);
      s_frame_count += 1;
      ++wait;
      overlay_autocapture_tick();
      ASSERT_STREQ(overlay_autocapture_gate_name(), "write-retry");
    }
    waits.push_back(wait);
  }
  EXPECT_EQ(waits, (std::vector<int>{6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60, 60}));
  uint32_t attempts = 0;
  overlay_autocapture_get_gates(nullptr, nullptr, nullptr, &attempts, nullptr, nullptr);
  EXPECT_EQ(attempts, 12u);
  overlay_autocapture_shutdown();
}

// A capture that brings nothing new (the signature the provider last accepted, no library
// registered since) doubles the back-off: 2, 4, ... 128 times 300 frames, or as many times
// 5 s of wall time, whichever comes first, before the next.
TEST_F(AutoCaptureTest, FutileCapturesBackOffUpTo128) {
  static int s_requests = 0;
  static const CodeProvider accepting = {"test", [] { return 1; }, [] { return ++s_requests, 1; },
                                         [] { return 0; }, [] {}};
  s_requests = 0;
  overlay_autocapture_set_provider_for_tests(&accepting);
  overlay_autocapture_set_enabled(1);
  int32_t triggers = 0;
  uint32_t backoff = 0;
  uint64_t futile = 0;
  const uint32_t expected[] = {1, 2, 4, 8, 16, 32, 64, 128, 128};
  int64_t last_start = 0;
  uint64_t last_asked_ms = 0;
  for (size_t k = 0; k < sizeof expected / sizeof expected[0]; ++k) {
    SCOPED_TRACE(k);
    executed(0x100000, true);  // the same code each time: the same signature
    int64_t frames = 0;
    uint64_t asked_ms = 0;
    while (!job_present()) {
      ASSERT_LT(frames, 200000);
      frames += 120;
      asked_ms = SDL_GetTicks();
      sample(128, 0);
    }
    const uint64_t started_ms = SDL_GetTicks();
    const int64_t start = int64_t(s_frame_count);
    if (k >= 1) {
      // Early only where the time allowed it: a loaded machine (or a slow writer) can let the
      // back-off's seconds pass before its frames do.
      const bool by_frames = start - last_start >= int64_t(300) * expected[k - 1];
      const bool by_time = started_ms - last_asked_ms >= uint64_t(5000) * expected[k - 1];
      EXPECT_TRUE(by_frames || by_time) << start - last_start << " frames, " << started_ms - last_asked_ms
                                        << " ms after the last capture";
      EXPECT_LT(start - last_start, int64_t(300) * expected[k - 1] + 120);
    }
    last_start = start;
    last_asked_ms = asked_ms;
    wait_writer_finished();
    s_frame_count += 1;
    overlay_autocapture_tick();
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    overlay_autocapture_get_futility(&backoff, &futile);
    EXPECT_EQ(backoff, expected[k]);
    EXPECT_EQ(futile, k);
    EXPECT_EQ(triggers, 1);
  }
  EXPECT_EQ(s_requests, 1);
}

// At shut-down a job waiting for its retry is handed to the preserve writer and written.
TEST_F(AutoCaptureTest, ShutdownWritesAJobWaitingForRetry) {
  const std::string real = path_;
  ASSERT_EQ(overlay_capture_set_path((dir_ + "/missing/overlay_captures.json").c_str()), 1);
  overlay_autocapture_set_enabled(1);
  g_psx_ram[0x100000] = 0x42;
  executed(0x100000, true);
  sample(128, 0);
  wait_writer_finished();
  s_frame_count += 1;
  overlay_autocapture_tick();
  ASSERT_EQ(job_present(), 1u);
  ASSERT_EQ(writer_state(), 0);
  ASSERT_EQ(overlay_capture_set_path(real.c_str()), 1);
  overlay_autocapture_shutdown();
  overlay_capture_wait_pending();
  EXPECT_EQ(job_present(), 0u);
  EXPECT_EQ(overlay_capture_preserve_queue_length(), 0u);
  EXPECT_NE(read(real).find("\"bytes_b64\": \"QgAA"), std::string::npos);
  // The final snapshot of the front end then runs on the emulation thread.
  executed(0x100000, true);
  EXPECT_NE(overlay_capture_write_json(), 0u);
}

}  // namespace
