// The fatal stop, the crash-signal handlers and the exit hook, each in a child process, with the
// files they leave checked by a JSON parser; and the report formatter on its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_server_state.h"
#include "debug/frame_count.h"
#include "report_files.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/memory.h"
#include "runtime/psx_dispatch.h"

// The front end's stack profile, as this test program has it (the report and the stack_profile
// command read it).
int stack_profile_json(char* buf, int size) {
  // Keeps snprintf's convention: the result is the length of the whole text, even if size was too
  // small for it.
  return snprintf(buf, (size_t)size, "{\"now\":{\"f\":7,\"kb\":0},\"samples\":[]}");
}

namespace {

const char k_report[] = "psx_last_run_report.json";

struct FatalCase {
  const char* name;
  const char* reason;
  // What a JSON parser must give back for the reason, after escapes are undone.
  const char* json_reason;  // null: only checked for its length
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalStop : public ::testing::TestWithParam<FatalCase> {};

// Lives at namespace scope because FatalCase holds only the pointer from c_str(), which must stay
// valid until the tests have run.
const std::string k_long(1000, 'x');

// The handlers are installed inside the child, so the test program itself keeps its own signal
// actions. The parent then checks the report and the single freeze dump the child left.
TEST_P(FatalStop, EndsWithStatus1AndWritesTheReportAndOneFreezeDump) {
  const FatalCase& c = GetParam();
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_EXIT(
      {
        crash_trace_install_crash_handlers();
        psx_fatal_halt(c.reason);
      },
      ::testing::ExitedWithCode(1), "crash report");
  if (c.json_reason) {
    EXPECT_EQ(json_check(k_report, "reason", c.json_reason), "");
  } else {
    EXPECT_EQ(json_check(k_report), "");
    const std::string r = slurp(k_report);
    // 11 is the length of the searched text, from the first quote of the key to the opening quote
    // of the value, so at is the first character of the reason.
    const size_t at = r.find("\"reason\": \"") + 11;
    // A reason of 1000 characters is cut to 382, and the character after them must be the closing
    // quote. The cut therefore leaves the string properly ended.
    EXPECT_EQ(r.substr(at, 383), std::string(382, 'x') + "\"");
  }
  const auto dumps = dir.files("psx_freeze_dump_psx-runtime_");
  ASSERT_EQ(dumps.size(), 1u);
  // The last seven characters are the running number and the extension; the first dump of a
  // process has number 0.
  EXPECT_EQ(dumps[0].substr(dumps[0].size() - 7), "_0.json");
  EXPECT_EQ(json_check(dumps[0], "wedge_kind_name", "fatal"), "");
}

// A null reason turns into a fixed text. In the quoting case the newline and the tab are dropped,
// while quotes and the backslash come back unchanged after parsing.
INSTANTIATE_TEST_SUITE_P(Reasons, FatalStop,
                         ::testing::Values(FatalCase{"null", nullptr, "(fatal)"},
                                           FatalCase{"plain", "GPU: undefined GP0 command 0xE7", "GPU: undefined GP0 command 0xE7"},
                                           FatalCase{"quote_backslash_newline", "a \"b\"\n\tc\\d", "a \"b\"c\\d"},
                                           FatalCase{"long", k_long.c_str(), nullptr}),
                         [](const ::testing::TestParamInfo<FatalCase>& i) { return std::string(i.param.name); });

void raise_segv_at_exit(void) { raise(SIGSEGV); }

// Functions given to atexit run in reverse order, so the signal is raised while the process is
// already exiting from the fatal stop. The report must then name the later signal, but the freeze
// dump is limited to one for each process.
TEST(CrashSignal, SegvAfterAFatalStopRewritesTheReportButWritesNoSecondFreezeDump) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_EXIT(
      {
        crash_trace_install_crash_handlers();
        // Runs before the report's own exit hook, after the fatal stop has written both files.
        atexit(raise_segv_at_exit);
        psx_fatal_halt("first fault");
      },
      ::testing::KilledBySignal(SIGSEGV), "crash report: first fault");
  // The signal's number is part of the text, and SIGSEGV is 11 on Linux.
  EXPECT_EQ(json_check(k_report, "reason", "signal_11"), "");
  EXPECT_EQ(dir.files("psx_freeze_dump_").size(), 1u);
}

// Recurses until the stack runs out; the depth check keeps the compiler from calling it endless.
volatile int g_depth_limit = 1 << 30;
// Each call uses at least 4096 bytes, so an 8 MiB stack is gone after fewer than 2048 calls, far
// below the depth limit. Reading pad after the inner call keeps the compiler from turning the
// recursion into a loop, which would use no more stack.
__attribute__((noinline)) int overflow_stack(int depth) {
  volatile char pad[4096];
  pad[0] = (char)depth;
  if (depth >= g_depth_limit) return pad[0];
  return overflow_stack(depth + 1) + pad[0];
}

// Volatile, so the compiler cannot see the address and must emit the store as written. Address 8
// is in the first page, which is normally not mapped.
volatile uintptr_t g_bad_address = 8;

struct SignalCase {
  const char* name;
  int sig;
  const char* reason;
  // A plain function pointer, so the lambdas given here cannot capture anything.
  void (*fault)(void);
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class CrashSignals : public ::testing::TestWithParam<SignalCase> {};

// The process has to die by the signal itself and not by an exit status, so a handler must pass
// the signal on after writing its files. The parent then sees the same death as without handlers.
TEST_P(CrashSignals, DieByTheSignalWithAReportAndAFreezeDump) {
  const SignalCase& c = GetParam();
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_EXIT(
      {
        crash_trace_install_crash_handlers();
        c.fault();
      },
      ::testing::KilledBySignal(c.sig), "");
  EXPECT_EQ(json_check(k_report, "reason", c.reason), "");
  const auto dumps = dir.files("psx_freeze_dump_");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(json_check(dumps[0]), "");
}

// In the stack overflow case no room is left for a handler's frame, so a report can only appear if
// the handler runs on an alternate stack. Passing the result to exit keeps the recursive call from
// being dropped as unused.
INSTANTIATE_TEST_SUITE_P(
    Faults, CrashSignals,
    ::testing::Values(SignalCase{"stack_overflow", SIGSEGV, "signal_11", [] { exit(overflow_stack(0)); }},
                      SignalCase{"null_write", SIGSEGV, "signal_11", [] { *(volatile int*)g_bad_address = 1; }},
                      SignalCase{"abort", SIGABRT, "signal_6", [] { abort(); }}),
    [](const ::testing::TestParamInfo<SignalCase>& i) { return std::string(i.param.name); });

// The second call passes null and must leave the earlier origin in place. A normal exit still
// writes the report, but no freeze dump.
TEST(ExitHook, AnOrdinaryExitWritesAtexitWithTheExitOriginAndNoFreezeDump) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_EXIT(
      {
        crash_trace_install_crash_handlers();
        psx_crash_trace_set_exit_origin("sdl_window_close");
        psx_crash_trace_set_exit_origin(nullptr);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(json_check(k_report, "reason", "atexit"), "");
  EXPECT_EQ(json_check(k_report, "exit_origin", "sdl_window_close"), "");
  EXPECT_TRUE(dir.files("psx_freeze_dump_").empty());
}

// The formatter: any buffer size gives a complete JSON object (or nothing), and the result is
// the number of bytes actually written.
class ReportCap : public ::testing::TestWithParam<size_t> {};

// Formats the same state into buffers of many sizes. Below 32 bytes the result must be 0; from
// there on it must be a complete object with its terminator, so n stays below cap.
TEST_P(ReportCap, TextIsValidJsonAndTheResultIsItsLength) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  static CPUState cpu = {};
  for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x80010000u + (uint32_t)i * 4;
  debug_cpu_ptr = &cpu;
  // A filled unknown-dispatch ring: its section is the one that is cut when room runs out.
  s_unknown_seq = 0;
  // 70 records are enough to overfill the report's tail of 50, which makes the section as long as
  // it can get.
  for (uint32_t i = 0; i < 70; ++i) psx_unknown_dispatch_record(0x80120000u + 4 * i, 0x120000u + 4 * i, i, 0, 0);
  psx_crash_trace_set_exit_origin("origin with \"quotes\" and \\ and\ta tab");
  const size_t cap = GetParam();
  // 16 bytes beyond cap are filled with a marker, so a write just past the end changes buf[cap]
  // and is noticed.
  std::string buf(cap + 16, '\x7f');
  const size_t n = crash_trace_format_report(buf.data(), cap, "why \"not\"");
  // The shared state is put back before the first check, because a failed ASSERT leaves the
  // function and would pass a pointer to this CPU on to later tests.
  s_unknown_seq = 0;
  debug_cpu_ptr = nullptr;
  psx_crash_trace_set_exit_origin("unknown");
  if (cap < 32) {
    EXPECT_EQ(n, 0u);
    return;
  }
  ASSERT_GT(n, 0u);
  EXPECT_LT(n, cap);
  // The result counts the bytes before the terminator, so a terminator in the middle of the text,
  // or a count of wanted bytes instead of written ones, fails here.
  EXPECT_EQ(strlen(buf.c_str()), n);
  EXPECT_EQ(buf[cap], '\x7f');  // nothing past the buffer
  {
    std::ofstream f("r.json", std::ios::binary);
    f.write(buf.data(), (std::streamsize)n);
  }
  EXPECT_EQ(json_check("r.json", "reason", "why \"not\""), "");
  unlink("r.json");
}

// 0, 3 and 24 are below the 32-byte minimum. The sizes after them cut the report at different
// places, and 8 MiB is there for the case without a cut.
INSTANTIATE_TEST_SUITE_P(Sizes, ReportCap, ::testing::Values(0, 3, 24, 40, 90, 200, 700, 1500, 4000, 6000, 8000, 8u << 20));

// The members read from other modules: the frame, the dispatch depth, the interpreter's last
// unsupported instruction (its reason escaped like every text) and the unknown-dispatch tail.
TEST(ReportMembers, CarryTheFrameTheInterpreterRecordAndTheUnknownDispatchTail) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  s_unknown_seq = 0;
  // The index is also stored in each record, so the entries can be told apart by address: record
  // 20 has 0x80120000 + 80, which is 0x80120050.
  for (uint32_t i = 0; i < 70; ++i) psx_unknown_dispatch_record(0x80120000u + 4 * i, 0x120000u + 4 * i, i, 0, 0);
  s_frame_count = 1234;
  g_psx_dispatch_depth = 3;
  g_dirty_ram_last_unsupported_pc = 0x80123454u;
  // The quotes must be escaped and the newline dropped, so the parsed text is opcode "COP3"
  // without its line end.
  g_dirty_ram_last_unsupported_reason = "opcode \"COP3\"\n";
  static char buf[256 * 1024];
  const size_t n = crash_trace_format_report(buf, sizeof(buf), "members");
  s_frame_count = 0;
  g_psx_dispatch_depth = 0;
  g_dirty_ram_last_unsupported_pc = 0;
  g_dirty_ram_last_unsupported_reason = nullptr;
  s_unknown_seq = 0;
  ASSERT_GT(n, 0u);
  {
    std::ofstream f("r.json", std::ios::binary);
    f.write(buf, (std::streamsize)n);
  }
  EXPECT_EQ(json_expect("r.json", "d['frame'] == 1234 and d['dispatch_depth'] == 3"), "");
  EXPECT_EQ(json_expect("r.json", "d['interp_unsupported']['pc'] == '0x80123454' and "
                                  "d['interp_unsupported']['reason'] == 'opcode \"COP3\"'"), "");
  // Of 70 records the last 50 are listed, oldest first, so the sequence numbers run from 20 to 69
  // while the total still says 70.
  EXPECT_EQ(json_expect("r.json", "d['unknown_dispatch_tail']['total'] == 70 and "
                                  "d['unknown_dispatch_tail']['count'] == 50 and "
                                  "[e['seq'] for e in d['unknown_dispatch_tail']['entries']] == list(range(20, 70)) and "
                                  "d['unknown_dispatch_tail']['entries'][0]['addr'] == '0x80120050'"), "");
  const std::string text(buf, n);
  // The order of members is checked on the raw text, since comparing parsed values by key says
  // nothing about their position.
  EXPECT_LT(text.find("\"interp_unsupported\""), text.find("\"cpu\""));
  EXPECT_LT(text.find("\"dispatch_tail\""), text.find("\"unknown_dispatch_tail\""));
  unlink("r.json");
}

TEST(ReportMembers, CarryTheStackAndCallEntryProfilesBetweenTheRecentFunctionsAndTheTails) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  static char buf[256 * 1024];
  const size_t n = crash_trace_format_report(buf, sizeof(buf), "profiles");
  ASSERT_GT(n, 0u);
  {
    std::ofstream f("r.json", std::ios::binary);
    f.write(buf, (std::streamsize)n);
  }
  // The stack profile must be the object from this file's own stack_profile_json. The call-entry
  // profile has recorded nothing here, so its frame is the largest 32-bit value and its list is
  // empty.
  EXPECT_EQ(json_expect("r.json", "d['stack_profile'] == {'now': {'f': 7, 'kb': 0}, 'samples': []} and "
                                  "d['ce_profile']['cur_frame'] == 4294967295 and d['ce_profile']['frames'] == []"),
            "");
  const std::string text(buf, n);
  EXPECT_LT(text.find("\"recent_fn\""), text.find("\"stack_profile\""));
  EXPECT_LT(text.find("\"stack_profile\""), text.find("\"ce_profile\""));
  EXPECT_LT(text.find("\"ce_profile\""), text.find("\"dispatch_tail\""));
  unlink("r.json");
}

// A small report keeps the unknown-dispatch section's total even when its entries do not fit.
TEST(ReportMembers, UnknownDispatchTailKeepsItsTotalWhenEntriesDoNotFit) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  s_unknown_seq = 0;
  for (uint32_t i = 0; i < 70; ++i) psx_unknown_dispatch_record(0x80120000u, 0x120000u, 0, 0, 0);
  static char full[256 * 1024];
  // A first pass with ample room finds where the section starts. The second pass uses the same
  // reason, so the text before the section has the same length and the cut falls inside the
  // entries.
  const size_t whole = crash_trace_format_report(full, sizeof(full), "tail");
  const size_t tail_at = std::string(full, whole).find("\"unknown_dispatch_tail\"");
  ASSERT_NE(tail_at, std::string::npos);
  std::string buf(tail_at + 600, 0);  // room for the section's head and a few entries only
  const size_t n = crash_trace_format_report(buf.data(), buf.size(), "tail");
  s_unknown_seq = 0;
  {
    std::ofstream f("r.json", std::ios::binary);
    f.write(buf.data(), (std::streamsize)n);
  }
  // Some entries must fit, but fewer than the usual 50. The total must still be 70, so a reader
  // can tell that the list was shortened.
  EXPECT_EQ(json_expect("r.json", "d['unknown_dispatch_tail']['total'] == 70 and "
                                  "0 < len(d['unknown_dispatch_tail']['entries']) < 50"), "");
  unlink("r.json");
}

struct PeekCase {
  const char* name;
  uint32_t ra, s0;
  // A MIPS call returns past its delay slot, so the jal sits 8 bytes before ra.
  uint32_t call_word;  // stored at (ra & ~3) - 8 when ra >= 8
  const char* expect;
};

void PrintTo(const PeekCase& c, std::ostream* os) { *os << c.name; }

class Peeks : public ::testing::TestWithParam<PeekCase> {};

TEST_P(Peeks, FollowTheRegistersWindows) {
  const PeekCase& c = GetParam();
  static CPUState cpu = {};
  cpu.gpr[31] = c.ra;
  cpu.gpr[16] = c.s0;
  // The test on ra avoids an unsigned wrap for small values. The mask turns the address into an
  // offset in the 2 MiB of RAM: 0x80001008 gives 0x1000.
  if (c.ra >= 8) memcpy(g_psx_ram + (((c.ra & ~3u) - 8) & 0x1FFFFFu), &c.call_word, 4);
  debug_cpu_ptr = &cpu;
  static char buf[64 * 1024];
  const size_t n = crash_trace_format_report(buf, sizeof(buf), "peek");
  debug_cpu_ptr = nullptr;
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::string(buf).find(c.expect), std::string::npos) << buf;
}

// The jal at 0x80001000 keeps the top four address bits and adds its field times 4, giving
// 0x80002000. A jr there has no such target, so that window is empty. With ra = 4 the window
// starts at 4 itself instead of wrapping below zero. With s0 = 0x80200000 it starts 16 bytes lower
// and is cut to the 16 bytes left in RAM.
INSTANTIATE_TEST_SUITE_P(
    Windows, Peeks,
    ::testing::Values(
        PeekCase{"jal_in_kseg0", 0x80001008u, 0, (3u << 26) | (0x00002000u >> 2),
                 "\"jal_target\":{\"addr\":\"0x80002000\",\"len\":64,"},
        PeekCase{"jr_gives_empty_target", 0x80001008u, 0, 0x03E00008u,
                 ",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"},
        PeekCase{"ra_4_no_subtraction", 4, 0, 0, "\"ra\":{\"addr\":\"0x00000004\",\"len\":64,"},
        PeekCase{"s0_near_the_ram_end", 0, 0x801FFFF0u + 16, 0, "\"s0\":{\"addr\":\"0x801FFFF0\",\"len\":16,"},
        PeekCase{"scratchpad_whole", 0, 0, 0, "\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":1024,"}),
    [](const ::testing::TestParamInfo<PeekCase>& i) { return std::string(i.param.name); });

}  // namespace
