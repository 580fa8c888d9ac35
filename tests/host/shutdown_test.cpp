/*
 * Checks what a run leaves behind when it ends: the JSON exit trace with the final registers, the
 * newest function entries and the stack words, plus the exit status and console lines. The helpers
 * build a known world for it: a trace ring with computed records, a CPU state whose memory reads
 * are predictable, and a way to catch the trace as a string. Two tests read that string directly.
 * The other two run the whole exit path, which writes into the current folder, so they move into a
 * temporary one first and move back before looking at the results.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/shutdown.h"
#include "host_fixtures.h"
#include "runtime/fntrace.h"

using namespace host_fixtures;

namespace {

// Makes each word depend on its address, so a read from the wrong place shows: 0x801FFEC0 reads as
// 0x25BA5B65.
uint32_t fake_bus(uint32_t addr) { return addr ^ 0xA5A5A5A5u; }

// Points the function-entry trace at a small ring of `count` records and restores it.
class TraceRing {
 public:
  // The spare record keeps the storage non-empty even for a count of 0. The old ring and sequence
  // are saved before the body replaces them.
  explicit TraceRing(uint64_t count) : records_(count + 1), old_ring_(g_fntrace_ring), old_seq_(g_fntrace_seq) {
    for (uint64_t i = 0; i < count; ++i) {
      FntraceRecord& r = records_[i];
      // Each field is computed from the index, so a misplaced record is noticed. Record 999 has
      // frame 99, pc 0x80010F9C and a1 1998.
      r.frame = uint32_t(i / 10);
      r.pc = 0x80010000u + uint32_t(i) * 4;
      r.ra = 0x80020000u + uint32_t(i);
      r.sp = 0x801FFF00u;
      r.a0 = uint32_t(i);
      r.a1 = uint32_t(i) * 2;
    }
    g_fntrace_ring = records_.data();
    // The sequence is the number of entries recorded so far, so the newest one is count - 1.
    g_fntrace_seq = count;
  }
  // The body runs before records_ is destroyed, so the global never points at freed records.
  ~TraceRing() {
    g_fntrace_ring = old_ring_;
    g_fntrace_seq = old_seq_;
  }

 private:
  std::vector<FntraceRecord> records_;
  FntraceRecord* old_ring_;
  uint64_t old_seq_;
};

std::string trace_text(const CPUState& ctx) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  EXPECT_EQ(shutdown_write_exit_trace(f, &ctx), 1);
  // The stream must be closed before buf and len are read, since only a flush or close brings them
  // up to date. The buffer then belongs to the caller, hence the free.
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

CPUState context(uint32_t sp) {
  CPUState ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.pc = 0;
  // Registers 29 and 31 are the MIPS stack pointer and return address.
  ctx.gpr[29] = sp;
  ctx.gpr[31] = 0x80012345u;
  ctx.read_word = fake_bus;
  return ctx;
}

size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(ExitTrace, TailHoldsTheNewest128Entries) {
  // With 1000 entries the tail starts at 1000 - 128 = 872; with 5 all of them fit, so it starts at
  // 0.
  struct Case {
    uint64_t recorded;
    uint64_t first, last;
  };
  for (const Case& c : std::vector<Case>{{5, 0, 4}, {1000, 872, 999}}) {
    SCOPED_TRACE(c.recorded);
    TraceRing ring(c.recorded);
    const std::string t = trace_text(context(0x801FFF00u));
    EXPECT_EQ(count_of(t, "{\"seq\":"), c.last - c.first + 1);
    EXPECT_NE(t.find("{\"seq\":" + std::to_string(c.first) + ","), std::string::npos);
    EXPECT_NE(t.find("{\"seq\":" + std::to_string(c.last) + ","), std::string::npos);
    EXPECT_EQ(t.find("{\"seq\":" + std::to_string(c.first - (c.first ? 1 : 0)) + ",\"frame\":0,\"target\":\"0x8000FFFC"),
              std::string::npos);
    // the last record has no comma after it
    char last[200];
    const uint32_t i = uint32_t(c.last);
    std::snprintf(last, sizeof last,
                  "{\"seq\":%u,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x801FFF00\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\"}\n  ],\n",
                  i, i / 10, 0x80010000u + i * 4, 0x80020000u + i, i, i * 2);
    EXPECT_NE(t.find(last), std::string::npos) << t.substr(t.size() > 3000 ? t.size() - 3000 : 0);
  }
}

// The stack pointer 0x801FFF02 is rounded down to 0x801FFF00 for the dump, while final_sp keeps
// the real value. The dump runs from 0x40 bytes below to 0x5C above: 16 + 24 = 40 words.
TEST(ExitTrace, EmptyTraceAndStackAroundAnUnalignedSp) {
  TraceRing ring(0);
  const std::string t = trace_text(context(0x801FFF02u));
  const std::string head =
      "{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x80012345\",\n  \"final_sp\": \"0x801FFF02\",\n"
      "  \"fntrace_seq\": 0,\n  \"tail\": [\n";
  EXPECT_EQ(t.substr(0, head.size()), head);
  EXPECT_NE(t.find("  \"tail\": [\n  ],\n  \"stack\": [\n"), std::string::npos);
  EXPECT_EQ(count_of(t, "{\"addr\":"), 40u);
  char first[64], last[64];
  std::snprintf(first, sizeof first, "{\"addr\":\"0x801FFEC0\",\"val\":\"0x%08X\"},\n", 0x801FFEC0u ^ 0xA5A5A5A5u);
  std::snprintf(last, sizeof last, "{\"addr\":\"0x801FFF5C\",\"val\":\"0x%08X\"}\n  ]\n}\n", 0x801FFF5Cu ^ 0xA5A5A5A5u);
  EXPECT_NE(t.find(first), std::string::npos);
  // The 4 extra characters are the record's indent, so this also proves that nothing follows the
  // closing brace.
  EXPECT_EQ(t.substr(t.size() - std::strlen(last) - 4), std::string("    ") + last);
}

// A guest that leaves through PC 0 failed (status 1 with a line); any other exit PC is the
// completion it always was.
TEST(ExitTrace, NormalExitWritesTheFilePrintsAndTearsDown) {
  struct Case {
    uint32_t pc;
    int status;
    const char* pc_text;
    const char* error;
  };
  const Case cases[] = {
      {0, 1, "0x00000000",
       "psxtrelvik: the game's program jumped to address 0 (an entry point or a return address "
       "of 0) and cannot go on; the run failed\n"},
      {0x80012344u, 0, "0x80012344", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pc_text);
    TempDir dir;
    ScopedEnv no_halt("PSX_EXIT_HALT", "0");  // "0" is off
    TraceRing ring(3);
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    CPUState ctx = context(0x801FFF00u);
    ctx.pc = c.pc;
    // Distinct numbers, so two swapped fields would change the printed line.
    ShutdownSliceDiag diag{1, 2, 3, 0x80001234u, 5, 6, 7, 8, 9, 10};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = shutdown_normal_exit(&ctx, diag);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    fs::current_path(old);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, std::string("psxtrelvik runtime: execution completed, PC=") + c.pc_text +
                       "\n"
                       "psxtrelvik runtime: [slice diag] slice_fired=1 slice_irq_taken=2 "
                       "dirty_insns=3 exit_pc=0x80001234 reason=5 "
                       "iter=6 dispatchable=7 dirty=8 in_text=9 want=10\n"
                       "psxtrelvik: game unit: 0 native calls\n");
    EXPECT_EQ(err, c.error);
    // The ring is still installed here, so the expected text can be made from the same records and
    // state.
    EXPECT_EQ(read_text(dir / "psx_cps_exit_trace.json"), trace_text(ctx));
    shutdown_runtime();  // a second teardown with nothing started is harmless
  }
}

TEST(ExitTrace, HaltOnExitNamesTheRealPc) {
  TempDir dir;
  ScopedEnv halt("PSX_EXIT_HALT", "1");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  CPUState ctx = context(0x801FFF00u);
  ctx.pc = 0x80012344u;
  ShutdownSliceDiag diag{};
  // The child inherits the current folder and leaves its report there for the parent to read. This
  // PC ends with status 0 when the halt is off; here the status is 1.
  EXPECT_EXIT(shutdown_normal_exit(&ctx, diag), testing::ExitedWithCode(1), "");
  fs::current_path(old);
  const std::string report = read_text(dir / "psx_last_run_report.json");
  EXPECT_NE(report.find("top-level dispatch returned PC=0x80012344 (abnormal boot exit"), std::string::npos)
      << report;
}
