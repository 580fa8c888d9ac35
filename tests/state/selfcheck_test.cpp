// The self-check's settings, its window up to the reload, its snapshot address rule and its
// input mash, on a machine that has run the BIOS for a while. Reloads leave through the
// scheduler's escape, so the replays themselves are tested on the demo (tests/e2e).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/psx_cycles.h"
#include "runtime/traps.h"
#include "state/psx_selfcheck.h"
#include "state/psx_selfcheck_state.h"
#include "state/savestate.h"
#include "state_fixture.h"

namespace {

using namespace selfcheck_detail;

// The same pair goes to psx_selfcheck_init and savestate_configure throughout, so both sides are
// told about the same BIOS and the same game.
constexpr uint32_t kBios = 0x12345678u, kEntry = 0x80010000u;
constexpr uint32_t kSafeHint = 0x80010000u;  // game RAM, outside any exception handler

// Env clears exactly these names. A new self-check variable has to be added here as well, or its
// value would leak from one case into the next.
const char* const kSettingNames[] = {"PSX_RB_SELFCHECK",           "PSX_RB_SELFCHECK_INTERVAL",
                                     "PSX_RB_SELFCHECK_SPAN",      "PSX_RB_SELFCHECK_FAULT",
                                     "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                                     "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

// Sets the variables for one case and clears every other self-check variable; all are
// cleared again at the end.
class Env {
 public:
  using Vars = std::vector<std::pair<const char*, const char*>>;
  Env() { clear(); }
  // Clearing comes first, so a variable exported in the shell that runs the tests cannot change a
  // case that doesn't mention it.
  explicit Env(const Vars& vars) {
    clear();
    for (auto& [k, v] : vars) setenv(k, v, 1);
  }
  // Lets a test write its pairs straight in braces; the pairs are copied into a vector and take
  // the same path as the table cases.
  explicit Env(std::initializer_list<std::pair<const char*, const char*>> vars) : Env(Vars(vars)) {}
  // Not copyable, because the environment belongs to the whole process: a copy going out of scope
  // would clear the settings that the original still stands for.
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  ~Env() { clear(); }

 private:
  static void clear() {
    for (const char* n : kSettingNames) unsetenv(n);
  }
};

// The settings are read from the environment during init, so the Env of a case must be built
// before this call. GoogleTest allows one stderr capture at a time, so the caller must not have
// one open.
std::string init_and_capture(CPUState* ctx) {
  testing::internal::CaptureStderr();
  psx_selfcheck_init(ctx, kBios, kEntry);
  return testing::internal::GetCapturedStderr();
}

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// A number outside a setting's range goes to the nearest end, while an empty or non-numeric span
// keeps its default. The on switch is looser: "yes" turns it on, while an empty value, "0" and
// "0n" leave it off.
TEST(SelfcheckSettings, ClampedToTheirRanges) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    SelfcheckSettings want;
  };
  // Starts from the default settings and changes what f touches, so each expected value also
  // demands that the remaining fields keep their defaults.
  auto with = [](auto f) {
    SelfcheckSettings s;
    f(s);
    return s;
  };
  // Two rows guard against overflow. The interval of twenty nines doesn't fit in 64 bits and must
  // still end at 1000000. The seed 4294967296 is 2^32, which cut to 32 bits would be 0 and then be
  // raised to 1; the expected 4294967295 shows that it is clamped before it is narrowed.
  const Case cases[] = {
      {{}, SelfcheckSettings{}},
      {{{"PSX_RB_SELFCHECK", "1"}}, with([](SelfcheckSettings& s) { s.on = 1; })},
      {{{"PSX_RB_SELFCHECK", "yes"}}, with([](SelfcheckSettings& s) { s.on = 1; })},
      {{{"PSX_RB_SELFCHECK", ""}}, SelfcheckSettings{}},
      {{{"PSX_RB_SELFCHECK", "0"}}, SelfcheckSettings{}},
      {{{"PSX_RB_SELFCHECK", "0n"}}, SelfcheckSettings{}},
      {{{"PSX_RB_SELFCHECK_SPAN", "200"}}, with([](SelfcheckSettings& s) { s.span = 120; })},
      {{{"PSX_RB_SELFCHECK_SPAN", "1"}}, with([](SelfcheckSettings& s) { s.span = 4; })},
      {{{"PSX_RB_SELFCHECK_SPAN", ""}}, SelfcheckSettings{}},
      {{{"PSX_RB_SELFCHECK_SPAN", "many"}}, SelfcheckSettings{}},
      {{{"PSX_RB_SELFCHECK_INTERVAL", "50"}}, with([](SelfcheckSettings& s) { s.interval = 120; })},
      {{{"PSX_RB_SELFCHECK_INTERVAL", "99999999999999999999"}},
       with([](SelfcheckSettings& s) { s.interval = 1000000; })},
      {{{"PSX_RB_SELFCHECK_PRIME", "0"}}, with([](SelfcheckSettings& s) { s.prime = 0; })},
      {{{"PSX_RB_SELFCHECK_PRIME", "9"}}, with([](SelfcheckSettings& s) { s.prime = 4; })},
      {{{"PSX_RB_SELFCHECK_FAULT", "7"}}, with([](SelfcheckSettings& s) { s.fault = 1; })},
      {{{"PSX_RB_SELFCHECK_MASH", "1"}, {"PSX_RB_SELFCHECK_MASH_RATE", "0"}},
       with([](SelfcheckSettings& s) { s.mash = 1, s.mash_rate = 1; })},
      {{{"PSX_RB_SELFCHECK_MASH_RATE", "150"}},
       with([](SelfcheckSettings& s) { s.mash_rate = 100; })},
      {{{"PSX_RB_SELFCHECK_MASH_SEED", "0"}}, with([](SelfcheckSettings& s) { s.mash_seed = 1; })},
      {{{"PSX_RB_SELFCHECK_MASH_SEED", "4294967296"}},
       with([](SelfcheckSettings& s) { s.mash_seed = 4294967295u; })},
  };
  for (const Case& c : cases) {
    // Built anew in each round and destroyed at the end of it, so no row sees the variables of the
    // row before.
    Env env(c.env);
    const SelfcheckSettings got = read_settings();
    // The label names the first variable of the row, so the row that sets both mash and its rate
    // is reported as PSX_RB_SELFCHECK_MASH=1.
    const std::string what =
        c.env.empty() ? "(nothing set)" : std::string(c.env[0].first) + "=" + c.env[0].second;
    EXPECT_EQ(got.on, c.want.on) << what;
    EXPECT_EQ(got.interval, c.want.interval) << what;
    EXPECT_EQ(got.span, c.want.span) << what;
    EXPECT_EQ(got.fault, c.want.fault) << what;
    EXPECT_EQ(got.prime, c.want.prime) << what;
    EXPECT_EQ(got.mash, c.want.mash) << what;
    EXPECT_EQ(got.mash_rate, c.want.mash_rate) << what;
    EXPECT_EQ(got.mash_seed, c.want.mash_seed) << what;
  }
}

// The scheduler's kind is decided once per process, so the refusal runs in a child of its own.
TEST(SelfcheckSettings, OffWithoutTheDeterministicScheduler) {
  // The threadsafe style starts the test program again for the child instead of carrying on from a
  // fork, so a scheduler choice made by an earlier test is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 if both the self-check and the scheduler report off, and its stderr
  // must also match the message. The pattern is a regular expression, hence the escaped brackets;
  // the three \x bytes are a dash in UTF-8. The variables are set in the child, so the parent has
  // nothing to clear.
  EXPECT_EXIT(
      {
        setenv("PSX_HLE_SCHEDULER", "0", 1);
        setenv("PSX_RB_SELFCHECK", "1", 1);
        CPUState ctx{};
        psx_selfcheck_init(&ctx, kBios, kEntry);
        std::exit(psx_selfcheck_enabled() || psx_hle_scheduler_enabled() ? 1 : 0);
      },
      testing::ExitedWithCode(0),
      "psxtrelvik: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler \\(rewind "
      "longjmp\\)");
}

TEST(SelfcheckParts, DifferingPartsAreNamedInOrder) {
  struct Case {
    std::vector<int> changed;
    int count;
    const char* text;
  };
  // The third row counts 0 although two digests differ, and the fourth lists its changes out of
  // order to show that the names come out in a fixed order, not in the order of change.
  const Case cases[] = {
      {{}, 0, ""},
      {{SC_DIG_RAM}, 1, "ram"},
      {{SC_DIG_CORE, SC_DIG_SIO_TAIL}, 0, ""},  // neither is compared
      {{SC_DIG_SIO_T, SC_DIG_CPU, SC_DIG_RAM}, 3, "cpu,ram,sioT"},
      {{SC_DIG_CPU, SC_DIG_CLK, SC_DIG_TIM, SC_DIG_RAM, SC_DIG_DIRTY, SC_DIG_AV, SC_DIG_AUX,
        SC_DIG_CD, SC_DIG_SPAD, SC_DIG_DMA, SC_DIG_SIO_R, SC_DIG_SIO_P, SC_DIG_SIO_M, SC_DIG_SIO_T},
       14,
       "cpu,clk,tim,ram,dirty,av,aux,cd,spad,dma,sioR,sioP,sioM,sioT"},
  };
  for (const Case& c : cases) {
    SelfcheckFrameRecord a{}, b{};
    // Both records start equal, but each digest has its own value, so comparing a part with the
    // wrong neighbour would show up as a difference.
    for (int i = 0; i < SC_DIGESTS; ++i) a.digests[i] = b.digests[i] = 0x1000u + uint32_t(i);
    // Flipping a single bit is enough to make the digest differ, whatever its value was.
    for (int i : c.changed) b.digests[i] ^= 0x80u;
    // The longest expected text, with all 14 names, is 60 characters and a terminator, so it fits
    // without being cut.
    char text[128];
    EXPECT_EQ(diff_parts(a, b, text, sizeof text), c.count) << c.text;
    EXPECT_STREQ(text, c.text);
  }
}

TEST(SelfcheckParts, RegisterDumpListsAtMostTwelve) {
  CPUState cur{};
  uint32_t ref[32] = {};
  testing::internal::CaptureStderr();
  dump_gpr_diff(ref, &cur, "win#1 idx=3");
  // Each pair is printed as reference/current. The reference is all zeros, so r2 appears as
  // 00000000/00000010.
  cur.gpr[2] = 0x10;
  cur.gpr[31] = 0x80012345u;
  dump_gpr_diff(ref, &cur, "win#1 idx=4");
  // Together with r31, still set from the step before, 14 registers now differ. The line lists r1
  // to r12, ends in "..." and says n=12, so n is the number listed and not the number that differ.
  for (int r = 1; r <= 13; ++r) cur.gpr[r] = uint32_t(r);
  dump_gpr_diff(ref, &cur, "many");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(err, "psxtrelvik: selfcheck win#1 idx=3 gpr_diff n=0 (none)\n")) << err;
  EXPECT_TRUE(has(err,
                  "psxtrelvik: selfcheck win#1 idx=4 gpr_diff n=2 r2=00000000/00000010 "
                  "r31=00000000/80012345\n"))
      << err;
  EXPECT_TRUE(
      has(err,
          "psxtrelvik: selfcheck many gpr_diff n=12 r1=00000000/00000001 r2=00000000/00000002 "
          "r3=00000000/00000003 r4=00000000/00000004 r5=00000000/00000005 r6=00000000/00000006 "
          "r7=00000000/00000007 r8=00000000/00000008 r9=00000000/00000009 r10=00000000/0000000a "
          "r11=00000000/0000000b r12=00000000/0000000c ...\n"))
      << err;
}

// The machine is booted once and s_ctx is shared by the tests of this fixture, so a test that
// changes registers or globals has to put them back. The self-check itself is started by each test
// through init and switched off again in TearDown.
class Selfcheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(state_test::boot_machine(&s_ctx)); }
  void SetUp() override {
    // The mark that a game has started outlives a test; without this reset a test could begin with
    // the game already running and open a window too early.
    fntrace_set_game_range(0);  // not started
  }
  void TearDown() override {
    // Must stand before the init below: with the variables cleared, init reads the defaults, and
    // the default is off.
    Env off;
    psx_selfcheck_init(&s_ctx, kBios, kEntry);  // off, snapshot freed
    // Both globals steer pick_resume_pc. A value left behind would make a later test's poll refuse
    // its hint or choose another address.
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
  }
  // One call is one frame boundary. A non-zero flag stands for a multitap transfer still pending,
  // which keeps a window from opening.
  static void frames(uint32_t n, int multitap_flag = 0) {
    for (uint32_t i = 0; i < n; ++i) psx_selfcheck_finish_frame(multitap_flag);
  }
  // Frames up to the first window's boundary, the game started.
  static void to_first_window() {
    fntrace_mark_game_started(&s_ctx);
    frames(SELFCHECK_FIRST_WINDOW);
  }
  // Arming happens at a frame boundary, but the snapshot is taken here, at a point where the guest
  // can be restarted. An empty result means that the poll had nothing to report.
  static std::string poll(uint32_t hint) {
    testing::internal::CaptureStderr();
    psx_selfcheck_poll(&s_ctx, hint);
    return testing::internal::GetCapturedStderr();
  }
  // Static because SetUpTestSuite fills it before the first fixture object exists.
  static CPUState s_ctx;
};
CPUState Selfcheck::s_ctx;

// Mash is switched on without the main switch and must stay without effect: init prints nothing,
// no pad word is supplied, and 900 boundaries followed by a poll at a good address open no window.
TEST_F(Selfcheck, OffUnlessSwitchedOn) {
  Env env({{"PSX_RB_SELFCHECK_MASH", "1"}});
  EXPECT_EQ(init_and_capture(&s_ctx), "");
  EXPECT_EQ(psx_selfcheck_enabled(), 0);
  to_first_window();
  uint16_t w = 0;
  EXPECT_EQ(psx_selfcheck_mash_override(&w), 0);
  EXPECT_EQ(poll(kSafeHint), "");
  EXPECT_EQ(psx_selfcheck_defer_present(), 0);
}

TEST_F(Selfcheck, IdleSkipIsForcedOff) {
  Env env({{"PSX_RB_SELFCHECK", "1"}});
  // The flag is a global that init overwrites, so it is saved here and put back at the end; it is
  // set to 1 first so that forcing it off is visible.
  const int32_t before = g_idle_skip_enabled;
  g_idle_skip_enabled = 1;
  const std::string err = init_and_capture(&s_ctx);
  EXPECT_EQ(g_idle_skip_enabled, 0);
  EXPECT_TRUE(has(err, "psxtrelvik: selfcheck \xE2\x80\x94 idle_skip forced off\n")) << err;
  g_idle_skip_enabled = before;
}

// The defaults: a window opens at boundary 900, records 32 frames and then waits for its
// reload; one that gets none within 10 frames is given up and the next opens 600 later.
TEST_F(Selfcheck, FirstWindowAt900RecordsTheSpan) {
  Env env({{"PSX_RB_SELFCHECK", "1"}});
  EXPECT_EQ(init_and_capture(&s_ctx),
            "psxtrelvik: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=0 rate=75 "
            "seed=12648430\n");
  EXPECT_EQ(psx_selfcheck_enabled(), 1);
  fntrace_mark_game_started(&s_ctx);
  // Boundary 899 must still be quiet. The present is deferred from the moment a window is armed,
  // which makes that call the test's sign that a window is open.
  frames(SELFCHECK_FIRST_WINDOW - 1);
  EXPECT_EQ(psx_selfcheck_defer_present(), 0);
  frames(1);
  EXPECT_EQ(psx_selfcheck_defer_present(), 1);  // armed
  EXPECT_EQ(psx_selfcheck_resim_active(), 0);

  const std::string snap = poll(kSafeHint);
  EXPECT_TRUE(has(snap, "psxtrelvik: selfcheck win#1 snap boundary=900 pc=0x80010000 bytes="))
      << snap;
  EXPECT_TRUE(has(snap, " span=32 csv=")) << snap;
  // The "(picked)" note appears when the snapshot address differs from the hint; here the hint
  // itself was good.
  EXPECT_FALSE(has(snap, "(picked)")) << snap;
  EXPECT_EQ(psx_selfcheck_resim_active(), 1);
  EXPECT_EQ(psx_selfcheck_input_locked(), 1);
  // Recording already counts as active and locks the input, but replay input stays off until the
  // whole span has been recorded.
  EXPECT_EQ(psx_selfcheck_replay_input(), 0);

  // Frame 0's pads: ports 0 to 7 are kept, others ignored.
  psx_selfcheck_note_pad(0, 0xFFEF, 1, 2, 3, 4, 1);
  // Port 7 is the highest one kept. Ports 8 and -1 follow with all-zero buttons, so a write that
  // strayed into a neighbouring port would show in the checks below.
  psx_selfcheck_note_pad(7, 0xBFFF, 128, 128, 128, 128, 0);
  psx_selfcheck_note_pad(8, 0x0000, 0, 0, 0, 0, 1);
  psx_selfcheck_note_pad(-1, 0x0000, 0, 0, 0, 0, 1);
  // Pads noted during a frame are only staged; finishing the frame moves them into that frame's
  // record together with its digests.
  frames(1);
  const SelfcheckFrameRecord& r0 = sc().recording[0];
  EXPECT_EQ(r0.pads[0].buttons, 0xFFEF);
  EXPECT_EQ(r0.pads[0].lx, 1);
  EXPECT_EQ(r0.pads[0].ry, 4);
  EXPECT_EQ(r0.pads[0].analog, 1);
  EXPECT_EQ(r0.pads[0].present, 1);
  EXPECT_EQ(r0.pads[7].buttons, 0xBFFF);
  EXPECT_EQ(r0.pads[7].analog, 0);
  for (int p = 1; p < 7; ++p) EXPECT_EQ(r0.pads[p].present, 0) << p;
  EXPECT_NE(r0.digests[SC_DIG_RAM], 0u);
  frames(1);
  EXPECT_EQ(sc().recording[1].pads[0].present, 0);  // staged input lasts one frame

  // One frame, one more and these 30 make the full span of 32.
  frames(30);                                  // frames 2..31
  EXPECT_EQ(psx_selfcheck_replay_input(), 1);  // the span is recorded: a reload is due
  // One warm-up replay is still due, from the default prime=1.
  EXPECT_EQ(sc().warmups_left, 1u);
  // The wait lasts through SELFCHECK_ARM_FRAMES boundaries and the window is dropped at the one
  // after, so the frame count here and the single frame below pin both sides of the limit.
  frames(SELFCHECK_ARM_FRAMES);
  EXPECT_EQ(psx_selfcheck_replay_input(), 1);
  testing::internal::CaptureStderr();
  frames(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "psxtrelvik: selfcheck win#1 aborted (no BB-edge load opportunity)\n");
  EXPECT_EQ(psx_selfcheck_resim_active(), 0);
  EXPECT_EQ(psx_selfcheck_enabled(), 1);
  EXPECT_EQ(sc().snap, nullptr);

  // The interval runs from the boundary of the abort, not from where the window opened: 900 + 32
  // recorded + 11 waiting = 943, so the next window opens at 1543. An aborted window keeps its
  // number, which makes that one window 2.
  const uint32_t cancelled_at = sc().boundary;
  frames(599);
  EXPECT_EQ(psx_selfcheck_defer_present(), 0);
  frames(1);
  EXPECT_EQ(psx_selfcheck_defer_present(), 1);
  EXPECT_EQ(sc().boundary, cancelled_at + 600);
  EXPECT_EQ(sc().window, 2u);
}

TEST_F(Selfcheck, NoWindowOpensWhileSomethingStandsInTheWay) {
  // mkdtemp writes the final name into this array, so it has to be writable and not a pointer to a
  // literal.
  char dir[] = "/tmp/selfcheck_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  savestate_configure(dir, kBios, kEntry, "openbios", 0);
  enum Obstacle { kGameNotStarted, kMultitapPending, kUserSaveQueued };
  for (Obstacle o : {kGameNotStarted, kMultitapPending, kUserSaveQueued}) {
    Env env({{"PSX_RB_SELFCHECK", "1"}});
    // The round before left the game marked as started, which would undo the first obstacle if the
    // order changed. The init that follows starts the boundary count again.
    fntrace_set_game_range(0);
    init_and_capture(&s_ctx);
    if (o != kGameNotStarted) fntrace_mark_game_started(&s_ctx);
    if (o == kUserSaveQueued) {
      ASSERT_EQ(savestate_request_save(0), 1);
    }
    // Five boundaries past the first window, so a closed window here means that it is being held
    // back and not that its time has yet to come.
    frames(SELFCHECK_FIRST_WINDOW + 5, o == kMultitapPending ? 1 : 0);
    EXPECT_EQ(psx_selfcheck_defer_present(), 0) << o;
    if (o == kGameNotStarted) fntrace_mark_game_started(&s_ctx);
    if (o == kUserSaveQueued) {
      testing::internal::CaptureStderr();
      savestate_poll(&s_ctx, kSafeHint);  // the save is served and leaves the queue
      testing::internal::GetCapturedStderr();
      ASSERT_EQ(savestate_pending(), 0);
    }
    // The obstacle is gone and the very next boundary opens the window: a blocked window is
    // postponed, not skipped for a whole interval. The multitap case needs no step of its own,
    // since this call passes 0 for the flag.
    frames(1);
    EXPECT_EQ(psx_selfcheck_defer_present(), 1) << o;
  }
  // The overload with an error code doesn't throw, so a failed clean-up cannot fail the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST_F(Selfcheck, UserSaveDuringRecordingAbortsTheWindow) {
  char dir[] = "/tmp/selfcheck_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  savestate_configure(dir, kBios, kEntry, "openbios", 0);
  Env env({{"PSX_RB_SELFCHECK", "1"}});
  init_and_capture(&s_ctx);
  to_first_window();
  poll(kSafeHint);
  // Five of the 32 frames, so the window is still recording when the save is requested.
  frames(5);
  ASSERT_EQ(psx_selfcheck_resim_active(), 1);
  ASSERT_EQ(savestate_request_save(1), 1);
  testing::internal::CaptureStderr();
  // Requesting the save changes nothing yet; the self-check notices it at the next boundary, drops
  // the window and frees its snapshot.
  frames(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "psxtrelvik: selfcheck win#1 aborted (user savestate during record)\n");
  EXPECT_EQ(psx_selfcheck_resim_active(), 0);
  EXPECT_EQ(sc().snap, nullptr);
  EXPECT_EQ(sc().next_window, sc().boundary + 600);
  // The queued save has to be served before the test ends. Left in the queue, it would keep
  // windows from opening in the tests that follow.
  testing::internal::CaptureStderr();
  savestate_poll(&s_ctx, kSafeHint);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(savestate_pending(), 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A replay is what a reload starts; the reload itself leaves through the scheduler, so here
// the window is put in the state a reload leaves it in.
TEST_F(Selfcheck, UserSaveDuringReplayAbortsTheWindow) {
  char dir[] = "/tmp/selfcheck_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  savestate_configure(dir, kBios, kEntry, "openbios", 0);
  Env env({{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_PRIME", "0"}});
  init_and_capture(&s_ctx);
  to_first_window();
  poll(kSafeHint);
  frames(32);
  ASSERT_EQ(psx_selfcheck_replay_input(), 1);
  EXPECT_FALSE(sc().warming);  // no warm-up: the first reload starts counted replay 1
  // These four fields make up the hand-made state: replay phase, no reload waiting, frame 0, first
  // counted pass. From here each finished frame advances replay_index, as the three frames below
  // show.
  sc().phase = SC_PHASE_REPLAY;
  sc().reload_after_present = false;
  sc().replay_index = 0;
  sc().pass = 1;
  frames(3);
  ASSERT_EQ(sc().replay_index, 3u);
  ASSERT_EQ(savestate_request_save(1), 1);
  testing::internal::CaptureStderr();
  frames(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "psxtrelvik: selfcheck win#1 aborted (user savestate during replay)\n");
  EXPECT_EQ(psx_selfcheck_replay_input(), 0);
  EXPECT_EQ(sc().snap, nullptr);
  testing::internal::CaptureStderr();
  savestate_poll(&s_ctx, kSafeHint);
  testing::internal::GetCapturedStderr();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A window snapshot is taken only where the guest can be restarted: never in the first 4 KB
// of RAM (vectors and kernel variables), at an exception entry, past RAM, unaligned, or at a
// check site that leaves part of the guest's state in host frames.
TEST_F(Selfcheck, SnapshotOnlyAtASafeAddress) {
  struct Case {
    const char* what;
    uint32_t hint;
    int32_t site;           // the interpreter's check site (0: compiled code)
    uint32_t site_pc;       // its resume address
    uint32_t want;          // 0: no snapshot
    bool others_may_serve;  // the hint fails the common rule, so a later candidate may serve
  };
  // The address rows sit on the edges: 0x80000FFC is the last word below 0x80001000, the first
  // address allowed, and 0xA0000400 is the uncached view of 0x80000400, so the segment bits don't
  // hide low RAM. The site rows depend on the interpreter: sites 5 and 7 refuse even a good
  // address, site 1 accepts it, and site 3 takes its resume address 0x80010000 over the hint
  // 0x80020000.
  const Case cases[] = {
      {"first 4 KB", 0x80000800u, 0, 0, 0, false},
      {"last word of the first 4 KB", 0x80000FFCu, 0, 0, 0, false},
      {"first 4 KB, uncached", 0xA0000400u, 0, 0, 0, false},
      {"exception vector", 0x80000080u, 0, 0, 0, true},
      {"unaligned", 0x80010002u, 0, 0, 0, true},
      {"past 2 MB", 0x80200000u, 0, 0, 0, false},
      {"after a native call returned", kSafeHint, 5, kSafeHint, 0, false},
      {"outside every check site", kSafeHint, 7, kSafeHint, 0, false},
      {"just above 4 KB", 0x80001000u, 0, 0, 0x80001000u, false},
      {"BIOS ROM", 0xBFC01000u, 0, 0, 0xBFC01000u, false},
      {"after a control transfer", kSafeHint, 1, kSafeHint, kSafeHint, false},
      {"the interpreter's own resume address", 0x80020000u, 3, kSafeHint, kSafeHint, false},
  };
  for (const Case& c : cases) {
    // A copy, so the shared machine keeps its registers. With pc and the return address (r31) at
    // zero, neither can stand in for a refused hint.
    CPUState probe = s_ctx;
    probe.pc = 0;
    probe.gpr[31] = 0;
    g_cosim_dirty_pump_site = c.site;
    g_dirty_safe_resume_pc = c.site_pc;
    const uint32_t got = pick_resume_pc(&probe, c.hint);
    // For these rows the answer isn't fixed: the hint must be refused, and whatever address is
    // chosen instead must itself pass the rule.
    if (c.others_may_serve) {
      EXPECT_NE(got, c.hint) << c.what;
      if (got) {
        EXPECT_TRUE(snapshot_address_ok(got)) << c.what;
      }
    } else {
      EXPECT_EQ(got, c.want) << c.what;
    }
  }
  // Back to the compiled-code setting, so the polls below are judged by the hint's address and not
  // by the last row's check site.
  g_cosim_dirty_pump_site = 0;
  g_dirty_safe_resume_pc = 0;

  // Through the poll: an armed window waits at an unsafe place and is given up after 10
  // frames without a safe one.
  Env env({{"PSX_RB_SELFCHECK", "1"}});
  init_and_capture(&s_ctx);
  to_first_window();
  // Here the poll works on the shared context itself, so both registers are saved before they are
  // zeroed and are restored at the end of the test.
  const uint32_t ra = s_ctx.gpr[31], pc = s_ctx.pc;
  s_ctx.gpr[31] = 0;
  s_ctx.pc = 0;
  // Each frame offers an unsafe place in the first 4 KB. The poll stays silent and the window
  // stays armed through all these frames; the frame after them gives it up.
  for (int f = 0; f < int(SELFCHECK_ARM_FRAMES); ++f) {
    EXPECT_EQ(poll(0x80000400u), "");
    frames(1);
  }
  EXPECT_EQ(psx_selfcheck_defer_present(), 1);
  testing::internal::CaptureStderr();
  frames(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "psxtrelvik: selfcheck win#1 aborted (no BB-edge save opportunity)\n");
  EXPECT_EQ(psx_selfcheck_defer_present(), 0);

  // The next window, at the interpreter's resume address rather than the hint.
  frames(600);
  // The hint passed below is a valid address too, but at this site the resume address wins, so the
  // line reads pc=0x80010000 and ends in "(picked)".
  g_cosim_dirty_pump_site = 3;
  g_dirty_safe_resume_pc = kSafeHint;
  const std::string snap = poll(0x80020000u);
  EXPECT_TRUE(has(snap, "psxtrelvik: selfcheck win#2 snap boundary=")) << snap;
  EXPECT_TRUE(has(snap, "pc=0x80010000")) << snap;
  EXPECT_TRUE(has(snap, " (picked)\n")) << snap;
  s_ctx.gpr[31] = ra;
  s_ctx.pc = pc;
}

// Seed 1's first words, worked out by hand from the generator and the button table.
TEST_F(Selfcheck, MashSeedOneIsReproducible) {
  Env env({{"PSX_RB_SELFCHECK", "1"},
           {"PSX_RB_SELFCHECK_MASH", "1"},
           {"PSX_RB_SELFCHECK_MASH_SEED", "1"}});
  // Each run calls init again, which restarts the generator from the seed. No game is started, so
  // the mash is tested here without any window.
  auto run = [&]() {
    init_and_capture(&s_ctx);
    std::vector<uint16_t> words;
    for (int b = 0; b < 400; ++b) {
      frames(1);
      uint16_t first = 0, again = 0;
      // Asking twice within one boundary must give the same word, or two pad reads in a single
      // frame would see different buttons.
      EXPECT_EQ(psx_selfcheck_mash_override(&first), 1);
      EXPECT_EQ(psx_selfcheck_mash_override(&again), 1);
      EXPECT_EQ(first, again) << "boundary " << b + 1;  // at most one change per boundary
      words.push_back(first);
    }
    return words;
  };
  const std::vector<uint16_t> a = run();
  // Read before the second run, because sc() is shared and that run's init starts the count over;
  // equal counts afterwards show that it was reset and not added to.
  const uint32_t edges = sc().mash.edges;
  const std::vector<uint16_t> b = run();
  EXPECT_EQ(a, b);
  EXPECT_EQ(sc().mash.edges, edges);
  const std::vector<uint16_t> first(a.begin(), a.begin() + 12);
  // A cleared bit is a pressed button: 0xF5FF holds bits 9 and 11, 0xFFFF holds none and 0x5DFF
  // holds bits 9, 13 and 15. Words last for several boundaries, here 3, 1, 4 and 2 for the first
  // four.
  const std::vector<uint16_t> want = {0xF5FF, 0xF5FF, 0xF5FF, 0xFFFF, 0xFDDF, 0xFDDF,
                                      0xFDDF, 0xFDDF, 0xEFFF, 0xEFFF, 0x5DFF, 0x5DFF};
  EXPECT_EQ(first, want);
  // Two runs that were both stuck on one word would also be equal; this asks for real changes over
  // the 400 boundaries.
  EXPECT_GT(edges, 50u);
  // Without a place to store the word the call reports 0, even though the mash is on.
  EXPECT_EQ(psx_selfcheck_mash_override(nullptr), 0);
}

}  // namespace
