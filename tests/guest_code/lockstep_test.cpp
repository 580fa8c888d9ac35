// The lockstep verifier: the trace's record and replay rules, the shadow check's phases, and
// function lockstep replaying a recorded function in the interpreter.
#include <gtest/gtest.h>

#include <string>

#include "interp_fixture.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/psx_icache.h"
#include "tests/support/mips_asm.h"

namespace {

using namespace mips;

class LockstepTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    ls_shadow_abort();
    ls_reset_for_boot();
    g_ls_suppress_record = 0;
  }
  void TearDown() override {
    ls_shadow_abort();
    ls_reset_for_boot();
    InterpTest::TearDown();
  }
  // Records the given accesses as one shadow recording.
  void record(std::initializer_list<LsRecord> ops) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    for (const LsRecord& r : ops) {
      if (r.kind == 0) ls_read_hook(r.addr, r.width, r.value);
      else ls_write_hook(r.addr, r.width, r.value);
    }
    uint32_t n = 0;
    int exc = 1;
    ASSERT_EQ(ls_shadow_record_end(&n, &exc), 1);
    EXPECT_EQ(n, ops.size());
    EXPECT_EQ(exc, 0);
  }
};

TEST_F(LockstepTest, ReplayServesReadsAndMatchesWrites) {
  record({{0, 4, 0x80001000u, 0x11223344u}, {1, 2, 0x80001004u, 0xBEEFu}});
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  EXPECT_EQ(g_ls_replay_active, 1);
  EXPECT_EQ(ls_read_hook(0x80001000u, 4, 0), 0x11223344u);
  ls_write_hook(0x80001004u, 2, 0xBEEFu);
  uint32_t idx = 0, kind = 9, pc, addr, exp, act;
  EXPECT_EQ(ls_shadow_replay_end(&idx, &kind, &pc, &addr, &exp, &act), 1);
  EXPECT_EQ(idx, 2u);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(g_ls_mode, 0);
  EXPECT_EQ(g_ls_replay_active, 0);
}

TEST_F(LockstepTest, ReplayOneAccessShortFails) {
  record({{0, 4, 0x100u, 1}, {0, 4, 0x104u, 2}, {1, 4, 0x108u, 3}});
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  ls_read_hook(0x100u, 4, 0);
  ls_read_hook(0x104u, 4, 0);
  uint32_t idx = 0;
  EXPECT_EQ(ls_shadow_replay_end(&idx, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(idx, 2u);
}

TEST_F(LockstepTest, MismatchKinds) {
  struct Case {
    const char* what;
    LsRecord replay;
    uint32_t kind, expected, actual, returned;
  };
  const Case cases[] = {
      {"read of another width", {0, 2, 0x200u, 0}, 1, 0x200u, 0x200u, 0},
      {"read elsewhere", {0, 4, 0x204u, 0}, 1, 0x204u, 0x200u, 0},
      {"write where a read was", {1, 4, 0x200u, 7}, 2, 0x200u, 0x200u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record({{0, 4, 0x200u, 0xCAFEu}});
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    s_ls_cur_pc = 0x80100008u;
    uint32_t got = 0;
    if (c.replay.kind == 0) got = ls_read_hook(c.replay.addr, c.replay.width, 0x5555u);
    else ls_write_hook(c.replay.addr, c.replay.width, c.replay.value);
    EXPECT_EQ(got, c.returned);
    uint32_t idx, kind, pc, addr, exp, act;
    EXPECT_EQ(ls_shadow_replay_end(&idx, &kind, &pc, &addr, &exp, &act), 0);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(pc, 0x80100008u);
    EXPECT_EQ(exp, c.expected);
    EXPECT_EQ(act, c.actual);
  }
  // A write of another value at the right place.
  record({{1, 4, 0x300u, 1}});
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  ls_write_hook(0x300u, 4, 2);
  uint32_t idx, kind, pc, addr, exp, act;
  EXPECT_EQ(ls_shadow_replay_end(&idx, &kind, &pc, &addr, &exp, &act), 0);
  EXPECT_EQ(kind, 3u);
  EXPECT_EQ(exp, 2u);
  EXPECT_EQ(act, 1u);
  EXPECT_EQ(idx, 1u);
}

TEST_F(LockstepTest, ReplayPastTheEndFails) {
  record({{0, 4, 0x100u, 1}});
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  EXPECT_EQ(ls_read_hook(0x100u, 4, 0), 1u);
  EXPECT_EQ(ls_read_hook(0x104u, 4, 0x77u), 0u);
  EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(LockstepTest, OverflowMakesTheRecordingUnusable) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  for (uint32_t i = 0; i < LS_TRACE_CAP + 1; ++i) ls_read_hook(i * 4, 4, i);
  EXPECT_EQ(ls_trace_overflowed(), 1);
  uint32_t n = 0;
  EXPECT_EQ(ls_shadow_record_end(&n, nullptr), 0);
  EXPECT_EQ(n, LS_TRACE_CAP);
  EXPECT_EQ(ls_shadow_replay_begin(), 0);
}

TEST_F(LockstepTest, PhasesRefuseOutOfOrder) {
  EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);
  EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  EXPECT_EQ(ls_shadow_record_begin(), 0);
  EXPECT_EQ(ls_shadow_replay_begin(), 0);
  ls_note_exception_entry();
  int exc = 0;
  EXPECT_EQ(ls_shadow_record_end(nullptr, &exc), 1);
  EXPECT_EQ(exc, 1);
  ls_shadow_abort();
  EXPECT_EQ(g_ls_mode, 0);
}

TEST_F(LockstepTest, SuppressNeverGoesBelowZero) {
  ls_suppress_end();
  EXPECT_EQ(g_ls_suppress_record, 0);
  ls_suppress_begin();
  ls_suppress_begin();
  ls_suppress_end();
  EXPECT_EQ(g_ls_suppress_record, 1);
  ls_suppress_end();
  ls_suppress_end();
  EXPECT_EQ(g_ls_suppress_record, 0);
}

// Function lockstep: a function recorded while it ran (here by the interpreter standing in
// for compiled code, on the real bus) and replayed when it returned.
class FuncLockstepTest : public LockstepTest {
 protected:
  static constexpr uint32_t kEntry = 0x80100000u;
  void SetUp() override {
    LockstepTest::SetUp();
    const uint32_t code[] = {lw(v0, 0, a0), addiu(v0, v0, 5), sw(v0, 4, a0), jr(ra), nop};
    memcpy(memory_get_ram_ptr() + 0x100000, code, sizeof code);
    flat_bus::write_word(0x80120000u, 37);
    ctx.read_word = psx_read_word;
    ctx.read_half = psx_read_half;
    ctx.read_byte = psx_read_byte;
    ctx.write_word = psx_write_word;
    ctx.write_half = psx_write_half;
    ctx.write_byte = psx_write_byte;
    ctx.gpr[a0] = 0x80120000u;
    ctx.gpr[ra] = 0x80030040u;
    ls_func_set_window(0, 100);
  }
  // Runs the function as the compiled run: armed, recorded from its first leader, until it
  // returns to ra; ctx.pc = 0 as compiled code leaves it after a normal return. With
  // extra_before set, the run charges one cycle more just before the instruction at that
  // address (the ra value: after the function's last instruction), as a compiled form that
  // charges one cycle too many there would.
  void compiled_run(uint32_t extra_before = 0) {
    ls_func_enter(kEntry, 0);
    ls_at_leader(kEntry & 0x1FFFFFFFu, &ctx);
    ASSERT_EQ(g_ls_mode, 1);
    uint32_t pc = kEntry;
    for (int n = 0; n < 16 && pc != ctx.gpr[ra]; ++n) {
      if (pc == extra_before) psx_cyc_charge(1);
      uint32_t next = 0;
      if (exec_one_fetched(&ctx, pc, fetch_word(pc & 0x1FFFFCu), &next)) next = ctx.pc;
      pc = next;
    }
    ASSERT_EQ(pc, ctx.gpr[ra]);
    if (pc == extra_before) psx_cyc_charge(1);
    ctx.pc = 0;
  }
  std::string report() {
    char buf[4096];
    ls_get_func_json(buf, sizeof buf);
    return buf;
  }
  // The value of a "key":"0x........" field of a report (all ones when it has none).
  static uint64_t hex_field(const std::string& r, const std::string& key) {
    const std::string k = "\"" + key + "\":\"0x";
    const size_t at = r.find(k);
    return at == std::string::npos ? ~0ull : std::stoull(r.substr(at + k.size(), 8), nullptr, 16);
  }
};

TEST_F(FuncLockstepTest, NormalReturnIsCheckedWithoutDivergence) {
  compiled_run();
  EXPECT_EQ(flat_bus::read_word(0x80120004u), 42u);
  ls_func_exit(kEntry, &ctx, 1);
  const std::string r = report();
  EXPECT_NE(r.find("\"found\":0,\"kind\":\"none\""), std::string::npos) << r;
  EXPECT_NE(r.find("\"segments_checked\":1"), std::string::npos) << r;
  EXPECT_EQ(g_ls_mode, 0);
  EXPECT_EQ(g_ls_replay_active, 0);
  EXPECT_EQ(flat_bus::read_word(0x80120004u), 42u);  // the replay wrote nothing
}

TEST_F(FuncLockstepTest, ADifferentResultIsARegisterDivergence) {
  compiled_run();
  ctx.gpr[v0] = 43;  // as if the compiled code had computed something else
  ls_func_exit(kEntry, &ctx, 1);
  const std::string r = report();
  EXPECT_NE(r.find("\"found\":1,\"kind\":\"gpr\""), std::string::npos) << r;
  EXPECT_NE(r.find("\"reg\":2"), std::string::npos) << r;
  EXPECT_NE(r.find("\"trace\":[\"R4:80120000=00000025\",\"W4:80120004=0000002A\"]"),
            std::string::npos)
      << r;
}

// The replay runs on a clock of its own from the recording's start, with the instruction cache
// as the recording found it: every access must come at the recorded cycle, and the whole
// function must take the recorded number of cycles. One cycle more in the compiled run is a
// "cycles" divergence at the first access after it (the replay's cycles since the start
// against the compiled run's), or at the function's end when no access follows.
TEST_F(FuncLockstepTest, OneCycleMoreIsACyclesDivergence) {
  struct Case {
    const char* what;
    bool icache;
    uint32_t extra_before;  // 0: none
    const char* expect;     // in the report; for a divergence kind, pc and address
  } const cases[] = {
      {"the same cycles", false, 0, "\"found\":0,\"kind\":\"none\""},
      {"the same cycles, instruction cache on", true, 0, "\"found\":0,\"kind\":\"none\""},
      {"before the load", false, kEntry,
       "\"kind\":\"cycles\",\"frame\":0,\"entry\":\"0x80100000\",\"pc\":\"0x80100000\","
       "\"addr\":\"0x80120000\""},
      {"before the store", true, kEntry + 8,
       "\"kind\":\"cycles\",\"frame\":0,\"entry\":\"0x80100000\",\"pc\":\"0x80100008\","
       "\"addr\":\"0x80120004\""},
      {"after the last instruction", false, 0x80030040u,
       "\"kind\":\"cycles\",\"frame\":0,\"entry\":\"0x80100000\",\"pc\":\"0x80030040\","
       "\"addr\":\"0x00000000\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ls_reset_for_boot();
    ls_func_set_window(0, 100);
    psx_icache_reset();
    g_psx_icache_active = c.icache ? 1 : 0;
    ctx.gpr[a0] = 0x80120000u;
    ctx.gpr[ra] = 0x80030040u;
    const uint64_t c0 = psx_get_cycle_count();
    compiled_run(c.extra_before);
    const uint64_t compiled_cycles = psx_get_cycle_count() - c0;
    ls_func_exit(kEntry, &ctx, 1);
    EXPECT_EQ(psx_get_cycle_count() - c0, compiled_cycles)
        << "the replay left the live clock alone";
    const std::string r = report();
    EXPECT_NE(r.find(c.expect), std::string::npos) << r;
    EXPECT_NE(r.find("\"segments_checked\":1"), std::string::npos) << r;
    if (c.extra_before) {
      // One cycle apart: the interpreter's count first, the compiled run's second.
      EXPECT_EQ(hex_field(r, "compiled_actual"), hex_field(r, "interp_expected") + 1) << r;
    }
    // The instruction cache's tags are the live ones again, and free for the next user.
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort();
  }
  g_psx_icache_active = 0;
}

// Another user (the overlay loader's shadow check) may hold the instruction-cache tag shadow
// when a recording starts. The recording then keeps a copy of the tags itself, and its replay
// meets the cache as the recorded run did once the shadow is free again (with the cache on,
// the replay would otherwise meet the tags the run left and take fewer cycles). Where the
// shadow is held through the replay too, the result says the function was checked without its
// clock, and the other user's tags stay as it left them.
TEST_F(FuncLockstepTest, TagShadowHeldByAnotherUserAtTheRecording) {
  struct Case {
    const char* what;
    uint32_t extra_before;  // 0: none
    bool held_through_replay;
    const char* expect;
  } const cases[] = {
      {"the same cycles", 0, false, "\"found\":0,\"kind\":\"none\""},
      {"one cycle more before the store", kEntry + 8, false,
       "\"kind\":\"cycles\",\"frame\":0,\"entry\":\"0x80100000\",\"pc\":\"0x80100008\""},
      {"held through the replay", kEntry + 8, true, "\"found\":0,\"kind\":\"none\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ls_reset_for_boot();
    ls_func_set_window(0, 100);
    psx_icache_reset();
    g_psx_icache_active = 1;
    ctx.gpr[a0] = 0x80120000u;
    ctx.gpr[ra] = 0x80030040u;
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);  // the other user
    compiled_run(c.extra_before);
    if (!c.held_through_replay) psx_icache_shadow_abort();
    ls_func_exit(kEntry, &ctx, 1);
    const std::string r = report();
    EXPECT_NE(r.find(c.expect), std::string::npos) << r;
    EXPECT_NE(r.find("\"segments_checked\":1,\"without_cycles\":" +
                     std::string(c.held_through_replay ? "1" : "0")),
              std::string::npos)
        << r;
    if (c.held_through_replay) {
      EXPECT_EQ(psx_icache_shadow_record_begin(), 0) << "the other user's tags are still held";
      psx_icache_shadow_abort();
    }
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1) << "the shadow is free";
    psx_icache_shadow_abort();
  }
  g_psx_icache_active = 0;
}

// Block lockstep the same way: a block recorded from its leader to the next one and replayed
// there; one cycle more inside it, or at its end, is a "cycles" divergence.
TEST_F(FuncLockstepTest, BlockWithOneCycleMoreIsACyclesDivergence) {
  constexpr uint32_t kNext = kEntry + 12;  // the next leader, after lw, addiu, sw
  struct Case {
    const char* what;
    uint32_t extra_before;  // 0: none
    const char* expect;
  } const cases[] = {
      {"the same cycles", 0, "\"found\":0,\"kind\":\"none\""},
      {"before the store", kEntry + 8,
       "\"found\":1,\"kind\":\"cycles\",\"frame\":0,\"block\":\"0x00100000\",\"pc\":\"0x80100008\","
       "\"addr\":\"0x80120004\""},
      {"at the block's end", kNext,
       "\"found\":1,\"kind\":\"cycles\",\"frame\":0,\"block\":\"0x00100000\",\"pc\":\"0x8010000C\","
       "\"addr\":\"0x00000000\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ls_reset_for_boot();
    ls_set_window(0, 100);
    ctx.gpr[a0] = 0x80120000u;
    ls_at_leader(kEntry & 0x1FFFFFFFu, &ctx);
    ASSERT_EQ(g_ls_mode, 1);
    for (uint32_t pc = kEntry; pc != kNext;) {
      if (pc == c.extra_before) psx_cyc_charge(1);
      uint32_t next = 0;
      exec_one_fetched(&ctx, pc, fetch_word(pc & 0x1FFFFCu), &next);
      pc = next;
    }
    if (c.extra_before == kNext) psx_cyc_charge(1);
    ls_at_leader(kNext & 0x1FFFFFFFu, &ctx);
    char buf[4096];
    ls_get_diverge_json(buf, sizeof buf);
    const std::string r = buf;
    EXPECT_NE(r.find(c.expect), std::string::npos) << r;
    EXPECT_NE(r.find("\"blocks_checked\":1"), std::string::npos) << r;
    if (c.extra_before) {
      EXPECT_EQ(hex_field(r, "compiled_actual"), hex_field(r, "interp_expected") + 1) << r;
    }
  }
}

TEST_F(FuncLockstepTest, SkipsAreCounted) {
  ls_func_enter(kEntry, 0);
  ls_func_exit(kEntry, &ctx, 1);  // never recorded
  ls_func_enter(kEntry, 0);
  ls_func_exit(0x80100100u, &ctx, 1);  // another function returned
  ls_func_set_window(5, 100);
  ls_func_enter(kEntry, 0);  // frame 0 is outside
  const std::string r = report();
  EXPECT_NE(r.find("\"skipped_unhandled\":1,\"skipped_conflict\":1,\"skipped_disabled\":1"),
            std::string::npos)
      << r;
}

}  // namespace
