#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "devices/sio_state.h"
#include "devices/spu.h"
#include "devices/spu_diag.h"
#include "runtime/timers.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/psx_device_table.h"
#include "runtime/psx_dispatch.h"
#include "runtime/traps.h"

namespace {

using namespace unit;
using Trace = std::vector<uint32_t>;

constexpr uint32_t LUI_K0_BFC1 = 0x3C1ABFC1u;    // lui k0, 0xBFC1
constexpr uint32_t ADDIU_K0_8700 = 0x275A8700u;  // addiu k0, k0, -0x7900 -> IRQ_HANDLER
constexpr uint32_t SENTINEL = 0x80000048u;
constexpr uint32_t RESUME = 0x80012340u;

uint32_t s_pumps = 0;
void count_pump() {
  ++s_pumps;
}

class Irq : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    interrupts_init();
    g_handler = HandlerScript{};
    psx_write_word(0x80000080u, LUI_K0_BFC1);
    psx_write_word(0x80000084u, ADDIU_K0_8700);
    psx_irq_set_cause_ptr(&ctx.cop0[13]);
    ctx.cop0[12] = 0x401u;  // IEc and IM2
    s_pumps = 0;
    psx_spu_sample_event_note_ctrl(0);  // the SPU's interrupt off, as the SPU tells it
  }
  void TearDown() override {
    psx_set_midframe_audio_pump(nullptr);
    psx_spu_sample_event_note_ctrl(0);
    interrupts_init();
    DispatchTest::TearDown();
  }
  void pend(uint32_t stat, uint32_t mask) {
    i_stat = stat;
    i_mask = mask;
    psx_irq_refresh_cause_ip2();
  }
  const PsxIrqCtxRecord& last_record() const { return g_irqctx_ring[(g_irqctx_seq - 1) & 0xFFF]; }
  uint32_t cooldown_left() {
    uint32_t left = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, &left, nullptr, nullptr);
    return left;
  }
};

TEST_F(Irq, CauseBit10FollowsTheEnabledPendingLines) {
  i_mask = 1u << 2;
  psx_irq_raise(0, 0);  // masked
  EXPECT_EQ(ctx.cop0[13] & 0x400u, 0u);
  psx_irq_raise(2, 0);
  EXPECT_EQ(ctx.cop0[13] & 0x400u, 0x400u);
  psx_write_word(0x1F801070u, ~(1u << 2));
  EXPECT_EQ(ctx.cop0[13] & 0x400u, 0u);
}

struct VectorCase {
  const char* name;
  uint32_t sr;
  uint32_t key;  // the handler that ran
  uint32_t k0;   // the register named by the ADDIU
};
void PrintTo(const VectorCase& c, std::ostream* os) {
  *os << c.name;
}
class HandlerVector : public Irq, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(HandlerVector, IsFoundThroughTheLuiAddiuPairOrBev) {
  const VectorCase& c = GetParam();
  ctx.cop0[12] = c.sr;
  ctx.gpr[26] = 0x1234u;
  pend(1, 1);
  psx_check_interrupts_at(&ctx, RESUME);
  EXPECT_EQ(trace(), Trace{c.key});
  if (c.key == (IRQ_HANDLER & 0x1FFFFFFFu)) {
    EXPECT_EQ(g_handler.k0, c.k0);
    EXPECT_EQ(g_handler.in_exception, 1u);
    EXPECT_EQ(g_handler.sr, (c.sr & ~0x3Fu) | ((c.sr & 0xFu) << 2));  // the stack pushed
  } else {
    EXPECT_EQ(g_trace.epc, RESUME);
  }
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(ctx.cop0[12], c.sr);  // popped again on the way out
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandlerVector,
    ::testing::Values(VectorCase{"ram_vector", 0x401u, IRQ_HANDLER & 0x1FFFFFFFu, IRQ_HANDLER},
                      VectorCase{"bev", 0x00400401u, BEV_VECTOR & 0x1FFFFFFFu, 0}),
    [](const ::testing::TestParamInfo<VectorCase>& i) { return std::string(i.param.name); });

TEST_F(Irq, NothingIsDeliveredWhileSrBlocksOrNothingIsPending) {
  const uint64_t delivered = g_irq_deliver_count;
  pend(1, 0);
  psx_check_interrupts_at(&ctx, RESUME);
  pend(1, 1);
  ctx.cop0[12] = 0x400u;  // IEc clear
  psx_check_interrupts_at(&ctx, RESUME);
  ctx.cop0[12] = 0x001u;  // IM2 clear
  psx_check_interrupts_at(&ctx, RESUME);
  EXPECT_EQ(g_handler.runs, 0u);
  EXPECT_EQ(g_irq_deliver_count, delivered);
}

TEST_F(Irq, EpcIsTheResumePcAndTheHandlersRegistersStay) {
  pend(1, 1);
  ctx.gpr[2] = 0x22u;
  g_handler.clobber = 0xC10B0u;
  g_handler.ack = 1;
  psx_check_interrupts_at(&ctx, RESUME);
  EXPECT_EQ(g_handler.epc, RESUME);
  EXPECT_EQ(g_exception_real_epc, RESUME);
  EXPECT_EQ(ctx.gpr[2], 0xC10B0u);
  EXPECT_EQ(last_record().reason, 0u);
  EXPECT_EQ(last_record().restored, 0u);
}

TEST_F(Irq, WithoutAResumePcTheSentinelIsEpcAndRegistersComeBack) {
  pend(1, 1);
  psx_write_word(SENTINEL, 0xFFFFFFFFu);
  ctx.gpr[2] = 0x22u;
  ctx.gpr[3] = 0x33u;
  g_handler.clobber = 0xC10B0u;
  g_handler.ack = 1;
  psx_check_interrupts(&ctx);
  EXPECT_EQ(g_handler.epc, SENTINEL);
  EXPECT_EQ(psx_read_word(SENTINEL), 0u);  // a no-operation word
  EXPECT_EQ(ctx.gpr[2], 0x22u);
  EXPECT_EQ(ctx.gpr[3], 0x33u);
  EXPECT_EQ(last_record().reason, 3u);
  EXPECT_EQ(last_record().restored, 1u);
}

TEST_F(Irq, RfeEscapeUnwindsToTheEntryWithoutRunningTheResumedCode) {
  pend(1, 1);
  g_handler.ack = 1;
  g_handler.exit = H_RFE;
  psx_check_interrupts_at(&ctx, ENDS);
  EXPECT_EQ(trace(), Trace{IRQ_HANDLER & 0x1FFFFFFFu});  // ENDS did not run on the handler's stack
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(ctx.cop0[12], 0x401u);  // popped by the RFE only
  EXPECT_EQ(g_rfe_escape_pending, 0);
  EXPECT_EQ(g_exc_escape_reason, 0u);
  EXPECT_EQ(last_record().reason, 1u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Irq, ReturnFromExceptionEscapeCarriesOnAtThePcTheBiosSet) {
  pend(1, 1);
  g_handler.ack = 1;
  g_handler.exit = H_RETURN_FROM_EXCEPTION;
  psx_check_interrupts_at(&ctx, RESUME);
  EXPECT_EQ(trace(), (Trace{IRQ_HANDLER & 0x1FFFFFFFu, ENDS & 0x1FFFFFFFu}));
  EXPECT_EQ(last_record().restore_escapes, 1u);
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(ctx.cop0[12], 0x401u);
}

struct CooldownCase {
  const char* name;
  uint32_t stat, mask, ack;
  uint32_t cooldown;
};
void PrintTo(const CooldownCase& c, std::ostream* os) {
  *os << c.name;
}
class Cooldown : public Irq, public ::testing::WithParamInterface<CooldownCase> {};

TEST_P(Cooldown, HoldsTheNextDeliveryBack) {
  const CooldownCase& c = GetParam();
  pend(c.stat, c.mask);
  g_handler.ack = c.ack;
  psx_check_interrupts_at(&ctx, RESUME);
  ASSERT_EQ(g_handler.runs, 1u);
  EXPECT_EQ(cooldown_left(), c.cooldown);
  i_stat |= c.stat;  // pending again
  if (c.cooldown) {
    psx_cycle_count += c.cooldown - 1;
    psx_check_interrupts_at(&ctx, RESUME);
    EXPECT_EQ(g_handler.runs, 1u);
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0);
    psx_cycle_count += 1;
  }
  EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1);
  psx_check_interrupts_at(&ctx, RESUME);
  EXPECT_EQ(g_handler.runs, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cooldown,
    ::testing::Values(CooldownCase{"acknowledges_nothing", 1u, 1u, 0u, 8192u},
                      CooldownCase{"acknowledges_a_line", 5u, 5u, 1u, 128u},
                      CooldownCase{"controller_port_line", 0x81u, 0x81u, 1u, 0u}),
    [](const ::testing::TestParamInfo<CooldownCase>& i) { return std::string(i.param.name); });

TEST_F(Irq, VblankWaitsForTheHandlerThenOneIsRaisedPerPeriod) {
  interrupts_set_cycles_since_vblank(vblank_cycles - 10);
  pend(1u << 2, 1u << 2);
  g_handler.ack = 1u << 2;
  g_handler.advance = 2 * vblank_cycles + 10;  // three periods due by the handler's end
  const uint64_t before = g_vblank_raise_count;
  psx_check_interrupts_at(&ctx, RESUME);
  EXPECT_EQ(g_handler.vblank_raises, before);
  EXPECT_EQ(i_stat & 1u, 0u);
  interrupts_service_scheduled_events();
  EXPECT_EQ(g_vblank_raise_count, before + 3);
  EXPECT_EQ(i_stat & 1u, 1u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(Irq, SpuSampleEventsComeEvery768CyclesWhileTheSpuInterruptIsOn) {
  psx_set_midframe_audio_pump(count_pump);
  psx_spu_sample_event_note_ctrl(0x40u);
  const struct {
    uint64_t count;
    uint32_t next;
  } cases[] = {{0, 768}, {1000, 536}, {767, 1}, {1536, 768}};
  for (const auto& c : cases) {
    psx_cycle_count = c.count;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), c.next) << c.count;
  }
  for (uint64_t cyc = 768; cyc < 768 * 4; cyc += 128) {
    psx_cycle_count = cyc;
    psx_spu_sample_event_service();
  }
  EXPECT_EQ(s_pumps, 3u);  // at 768, 1536 and 2304
  psx_spu_sample_event_note_ctrl(0);
  psx_cycle_count = 768 * 4;
  psx_spu_sample_event_service();
  EXPECT_EQ(s_pumps, 3u);
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
}

// A due VBlank that a card transfer held back is let through by an interrupt check once the
// hold has run out by the clock, outside any service. The horizon the last service ended with
// (VBlank due) no longer holds: the next service must cut the time as the plain service,
// which asks afresh, cuts it.
std::vector<uint64_t> s_slice_tops;
void noting_scheduled_events() {
  interrupts_service_scheduled_events();
  s_slice_tops.push_back(psx_cycle_count);
}

TEST_F(Irq, AVblankLetThroughByACheckLeavesNoStaleHorizonForTheNextService) {
  std::vector<uint64_t> tops[2];
  for (int plain = 0; plain < 2; ++plain) {
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    dma_init();
    psx_cycles_resync_after_restore(&ctx);
    PsxDeviceTable table = *psx_device_table_default();
    table.service_scheduled_events = noting_scheduled_events;
    ASSERT_EQ(psx_device_table_set(&table), 1);
    g_psx_service_plain = plain;
    g_mc.state = 1;  // a card command under way, making no progress
    interrupts_set_cycles_since_vblank(vblank_cycles);
    psx_advance_cycles(100);  // a service with the VBlank due and held
    ASSERT_EQ(i_stat & 1u, 0u);
    g_psx_cyc_bb_defer = 1;  // a long stretch of generated code, its cycles not committed yet
    psx_cyc_charge(10 * vblank_cycles);
    interrupts_service_scheduled_events();  // as a check in it does: the hold is over by now
    ASSERT_EQ(i_stat & 1u, 1u);
    const uint64_t from = psx_cycle_count;
    s_slice_tops.clear();
    psx_cyc_bb_defer_cleanup();
    for (uint64_t& t : s_slice_tops) t -= from;
    tops[plain] = s_slice_tops;
    g_psx_service_plain = 0;
    g_mc.state = 0;
    psx_device_table_set(nullptr);
  }
  EXPECT_EQ(tops[0], tops[1]);
  ASSERT_GE(tops[1].size(), 3u);
  EXPECT_EQ(tops[1][1], vblank_cycles - 100) << "the first slice runs up to the next VBlank";
}

// The sample events know the SPU's interrupt enable only as the SPU tells it: through every
// way the control register changes (a write of it, of another register, the SPU's reset, a
// state load, a write refused as outside the SPU) they must stay on exactly while the
// register's bit 6 is set, whatever the pump.
TEST_F(Irq, SampleEventsFollowTheSpuControlRegisterHoweverItChanges) {
  constexpr uint32_t kCtrl = 0x1F801DAAu;
  spu_init();
  spu_write(kCtrl, 0x0040u, 2);
  static std::vector<uint8_t> on_section(spu_snapshot_bytes()), off_section(spu_snapshot_bytes());
  spu_snapshot_write(on_section.data());
  spu_init();
  spu_snapshot_write(off_section.data());
  static bool pumped;
  pumped = false;
  psx_set_midframe_audio_pump(nullptr);
  const struct {
    const char* name;
    void (*change)();
  } cases[] = {
      {"enable_without_pump", [] { spu_write(kCtrl, 0x0040u, 2); }},
      {"pump_on", [] {
         psx_set_midframe_audio_pump(count_pump);
         pumped = true;
       }},
      {"other_bits", [] { spu_write(kCtrl, 0x8001u, 2); }},
      {"enable_by_word", [] { spu_write(kCtrl, 0x00400040u, 4); }},
      {"other_register", [] { spu_write(0x1F801DA8u, 0x0040u, 2); }},
      {"outside_the_spu", [] { spu_write(0x1F802000u, 0u, 2); }},
      {"pump_off", [] {
         psx_set_midframe_audio_pump(nullptr);
         pumped = false;
       }},
      {"pump_on_again", [] {
         psx_set_midframe_audio_pump(count_pump);
         pumped = true;
       }},
      {"reset", [] { spu_init(); }},
      {"load_on", [] { spu_snapshot_read(on_section.data(), (uint32_t)on_section.size()); }},
      {"load_refused", [] { spu_snapshot_read(off_section.data(), 3); }},
      {"load_off", [] { spu_snapshot_read(off_section.data(), (uint32_t)off_section.size()); }},
      {"enable_again", [] { spu_write(kCtrl, 0xC040u, 2); }},
      {"disable", [] { spu_write(kCtrl, 0x8000u, 2); }},
  };
  psx_cycle_count = 1000;
  for (const auto& c : cases) {
    c.change();
    const bool on = pumped && (spu_ctrl_read() & 0x40u);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), on ? 536u : 0xFFFFFFFFu) << c.name;
  }
  spu_init();
}

// What a check leaves behind, for comparing the inline check with the full one.
struct CheckOutcome {
  uint64_t path[6], delivery[6];
  uint32_t fast_maint;
  int32_t suppress;
  uint32_t runs, last_pc;
  uint64_t clock, total_checks, last_cycle;
  uint32_t batch;
  bool operator==(const CheckOutcome&) const = default;
};

CheckOutcome outcome_now() {
  CheckOutcome o{};
  psx_interrupt_check_path_diag(&o.path[0], &o.path[1], &o.path[2], &o.path[3], &o.path[4], &o.path[5]);
  psx_interrupt_delivery_diag(&o.delivery[0], &o.delivery[1], &o.delivery[2], &o.delivery[3],
                              &o.delivery[4], &o.delivery[5]);
  o.fast_maint = psx_interrupt_fast_maintenance();
  o.suppress = g_ls_suppress_record;
  o.runs = g_handler.runs;
  o.last_pc = psx_last_irq_check_pc();
  o.clock = psx_cycle_count;
  o.batch = g_psx_cyc_batch;
  o.total_checks = psx_interrupt_total_checks();
  o.last_cycle = psx_last_irq_check_cycle();
  return o;
}

CheckOutcome since(const CheckOutcome& before) {
  CheckOutcome o = outcome_now();
  for (int k = 0; k < 6; ++k) {
    o.path[k] -= before.path[k];
    o.delivery[k] -= before.delivery[k];
  }
  o.total_checks -= before.total_checks;
  return o;
}

TEST_F(Irq, InlineCheckEndsEveryCheckAsTheFullCheckDoes) {
  const struct {
    const char* name;
    uint32_t stat, mask, sr, cause_sw;
    int32_t idle_skip, suppress;
    uint32_t fast_maint;
  } cases[] = {
      {"nothing pending", 0, 0, 0x401u, 0, 0, 0, 0},
      {"pending but masked in I_MASK", 1u, 0, 0x401u, 0, 0, 0, 0},
      {"pending, IEc clear", 1u, 1u, 0x400u, 0, 0, 0, 0},
      {"pending, IM2 clear", 1u, 1u, 0x001u, 0, 0, 0, 0},
      {"pending and deliverable", 1u, 1u, 0x401u, 0, 0, 0, 0},
      {"software interrupt pending", 0, 0, 0x501u, 0x100u, 0, 0, 0},
      {"software bit set but not enabled", 0, 0, 0x401u, 0x100u, 0, 0, 0},
      {"idle skip on", 0, 0, 0x401u, 0, 1, 0, 0},
      {"idle skip not read yet", 0, 0, 0x401u, 0, -1, 0, 0},
      {"lockstep recorder held", 0, 0, 0x401u, 0, 0, 2, 0},
      {"masked, lockstep recorder held", 1u, 1u, 0x400u, 0, 0, 1, 0},
      {"nothing pending, polls due", 0, 0, 0x401u, 0, 0, 0, 16383},
      {"masked, polls due", 1u, 1u, 0x001u, 0, 0, 0, 16383},
      {"just past a poll", 0, 0, 0x401u, 0, 0, 0, 16384},
  };
  const CPUState start = ctx;
  for (const auto& c : cases) {
    CheckOutcome got[2];
    for (int way = 0; way < 2; ++way) {
      ctx = start;
      psx_check_interrupts_at(&ctx, RESUME);  // netplay seen as off, as after any full check
      interrupts_init();
      g_handler = HandlerScript{};
      g_handler.ack = c.stat;
      pend(c.stat, c.mask);
      ctx.cop0[12] = c.sr;
      ctx.cop0[13] = (ctx.cop0[13] & ~0x300u) | c.cause_sw;
      g_idle_skip_enabled = c.idle_skip;
      g_ls_suppress_record = c.suppress;
      g_psx_irq_fast_maint = c.fast_maint;
      psx_cycle_count = 5000;
      g_psx_cyc_batch = 12;  // the check commits it first, either way
      const CheckOutcome before = outcome_now();
      if (way == 0)
        psx_check_interrupts_at(&ctx, RESUME);
      else
        psx_check_interrupts_fast_at(&ctx, RESUME);
      got[way] = since(before);
    }
    EXPECT_TRUE(got[0] == got[1]) << c.name;
    EXPECT_GE(got[0].path[0], 1u) << c.name << ": the check was entered (a handler makes its own)";
    EXPECT_EQ(got[0].batch, 0u) << c.name;
  }
  g_idle_skip_enabled = 0;
  g_ls_suppress_record = 0;
}

// The count of fast exits passes 2^31 after some 14 minutes of a game and 2^32 later: across
// both the checks that run the safe-point polls stay every 16,384th, whether the inline check,
// the full one or a loop's checks left out in one piece count them, and none is lost.
TEST_F(Irq, FastExitCountRunsOnAcrossItsEdgesWithThePollsEvery16384Checks) {
  constexpr uint32_t kChecks = 40000;
  // Nothing else sends the checks to the full one: idle skip off, no record held, no
  // hand-over to the busy-wait skip left by an earlier test.
  g_idle_skip_enabled = 0;
  g_ls_suppress_record = 0;
  g_psx_poll_skip_handover = 0;
  for (uint32_t edge : {0x80000000u, 0u}) {
    SCOPED_TRACE(edge);
    psx_check_interrupts_at(&ctx, RESUME);  // netplay seen as off, as after any full check
    const uint32_t start = edge - 20000u;
    g_psx_irq_fast_maint = start;
    std::vector<uint32_t> full_at, want_full_at;
    for (uint32_t i = 0; i < kChecks; ++i) {
      const uint32_t before = g_psx_irq_fast_maint;
      if ((before + 1u) % 16384u == 0) want_full_at.push_back(before);
      uint32_t win = 0;
      if (psx_check_interrupts_fast_tail_w(&ctx, &win)) {
        EXPECT_EQ(win, (0u - (before + 2u)) % 16384u) << "checks left before the next poll, at " << before;
      } else {
        full_at.push_back(before);
        psx_check_interrupts_at(&ctx, RESUME);
      }
      ASSERT_EQ(g_psx_irq_fast_maint, before + 1u) << "one count per check, at " << before;
    }
    EXPECT_EQ(full_at, want_full_at);
    ASSERT_EQ(want_full_at.size(), 3u);
    EXPECT_EQ(want_full_at[1], edge - 1u) << "a poll falls on the edge itself";
    // A loop's quiet checks committed together step over the edge in one add.
    g_psx_irq_fast_maint = edge - 10u;
    uint32_t run = 5, lim = 105, win = 200;
    psx_check_loop_quiet_commit(&run, &lim, 0, &win);
    EXPECT_EQ(g_psx_irq_fast_maint, edge + 90u);
    EXPECT_EQ(win, 100u);
  }
  g_psx_irq_fast_maint = 0;
}

// Inside a handler, psx_check_interrupts_at makes a check with interrupts disabled at its top;
// every case must end as the full check ends it, those it takes and those it leaves.
struct InHandlerCase {
  const char* name;
  uint32_t sr, stat, mask;  // as the handler has them when it checks
  int32_t idle_skip, suppress;
  bool poll;  // the busy-wait skip asked for the check
};
const InHandlerCase* s_in_case = nullptr;
bool s_in_at = false;
CheckOutcome s_in_got;
uint8_t s_in_gate = 0;

void check_in_handler(CPUState* ctx) {
  const InHandlerCase& c = *s_in_case;
  ctx->cop0[12] = c.sr;
  i_stat = c.stat;
  i_mask = c.mask;
  psx_irq_refresh_cause_ip2();
  g_idle_skip_enabled = c.idle_skip;
  g_ls_suppress_record = c.suppress;
  if (c.poll) g_psx_irq_gate |= PSX_IRQ_GATE_POLL;
  g_psx_cyc_batch = 7;  // committed first, either way
  const CheckOutcome before = outcome_now();
  if (s_in_at)
    psx_check_interrupts_at(ctx, RESUME);
  else
    psx_check_interrupts(ctx);
  s_in_got = since(before);
  s_in_gate = g_psx_irq_gate & (uint8_t)~PSX_IRQ_GATE_POLL;
}

TEST_F(Irq, CheckInsideAHandlerEndsAsTheFullCheckDoes) {
  const InHandlerCase cases[] = {
      {"interrupts disabled", 0x400u, 0, 0, 0, 0, false},
      {"interrupts disabled, a line pending", 0x400u, 0x10u, 0x10u, 0, 0, false},
      {"interrupts disabled, lockstep recorder held", 0x400u, 0, 0, 0, 1, false},
      {"interrupts disabled, idle skip not read yet", 0x400u, 0, 0, -1, 0, false},
      {"interrupts disabled, idle skip on", 0x400u, 0, 0, 1, 0, false},
      {"interrupts disabled, the skip asked", 0x400u, 0, 0, 0, 0, true},
      {"interrupts enabled again", 0x401u, 0, 0, 0, 0, false},
  };
  const CPUState start = ctx;
  for (const InHandlerCase& c : cases) {
    CheckOutcome got[2];
    uint8_t gate[2];
    for (int way = 0; way < 2; ++way) {
      ctx = start;
      psx_check_interrupts_at(&ctx, RESUME);  // netplay seen as off, as after any full check
      interrupts_init();
      g_handler = HandlerScript{};
      g_handler.ack = 1u;
      g_handler.inside = check_in_handler;
      s_in_case = &c;
      s_in_at = way == 1;
      s_in_got = CheckOutcome{};
      pend(1u, 1u);
      ctx.cop0[12] = 0x401u;
      psx_cycle_count = 5000;
      psx_check_interrupts_at(&ctx, RESUME);  // delivers: the handler checks
      ASSERT_EQ(g_handler.runs, 1u) << c.name;
      got[way] = s_in_got;
      gate[way] = s_in_gate;
    }
    EXPECT_TRUE(got[0] == got[1]) << c.name;
    EXPECT_EQ(gate[0], gate[1]) << c.name;
    EXPECT_EQ(got[0].path[0], 1u) << c.name << ": one check entered";
    EXPECT_EQ(got[0].batch, 0u) << c.name;
  }
  g_psx_irq_gate &= (uint8_t)~PSX_IRQ_GATE_POLL;
  g_idle_skip_enabled = 0;
  g_ls_suppress_record = 0;
}

}  // namespace
