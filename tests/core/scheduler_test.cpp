#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "runtime/interrupts.h"
#include "runtime/psx_fiber.h"
#include "runtime/psx_scheduler.h"
#include "runtime/traps.h"
#include "scratch_dir.h"

namespace {

using namespace unit;
using Trace = std::vector<uint32_t>;

constexpr uint32_t PCB = 0x80007000u;
constexpr uint32_t TCB_A = 0x80007100u;
constexpr uint32_t TCB_B = TCB_A + 192;

// Two runnable threads in guest RAM; the PCB names A.
class Threads : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    interrupts_init();
    g_handler = HandlerScript{};
    g_sched_return_tcb = 0;
    psx_write_word(0x108, PCB);
    psx_write_word(0x110, TCB_A);
    psx_write_word(0x114, 2 * 192);
    psx_write_word(PCB, TCB_A);
    make_thread(TCB_A, THREAD_A, 0x0000040Cu, 0xA00u);
    make_thread(TCB_B, THREAD_B, 0x0000043Cu, 0xB00u);
    g_thread_a_tcb = TCB_A;
    g_thread_b_tcb = TCB_B;
  }
  void TearDown() override {
    interrupts_init();
    DispatchTest::TearDown();
  }
  void make_thread(uint32_t t, uint32_t resume, uint32_t sr_word, uint32_t regs) {
    psx_write_word(t, 0x4000u);
    for (uint32_t r = 1; r < 32; ++r) psx_write_word(t + 8 + 4 * r, regs + r);
    psx_write_word(t + 136, resume);
    psx_write_word(t + 148, sr_word);
    psx_write_word(t + 152, 0);
  }
  static uint32_t key(uint32_t a) { return a & 0x1FFFFFFFu; }
};

TEST_F(Threads, WithoutAPcbTheLoopRunsPcAndReturns) {
  psx_write_word(0x108, 0);
  ctx.pc = ENDS;
  psx_scheduler_run(&ctx);
  EXPECT_EQ(trace(), Trace{key(ENDS)});
  EXPECT_EQ(g_in_scheduler_run, 0);
  EXPECT_EQ(g_sched_escape.kind, 3u);
}

TEST_F(Threads, ChangeThreadAToBToAGoesThroughTheTcbs) {
  const uint64_t seq = g_sched_escape_seq;
  psx_scheduler_run(&ctx);
  EXPECT_EQ(trace(),
            (Trace{key(THREAD_A), key(THREAD_B), key(THREAD_A_RESUME), key(THREAD_B_RESUME)}));
  // Each thread was saved at its ChangeThread: resume = its ra, SR pushed, k0 not stored.
  EXPECT_EQ(psx_read_word(TCB_A + 136), THREAD_A_RESUME);
  EXPECT_EQ(psx_read_word(TCB_B + 136), THREAD_B_RESUME);
  EXPECT_EQ(psx_read_word(TCB_A + 148), 0x0000040Cu);  // ran with 0x403, pushed again
  EXPECT_EQ(psx_read_word(TCB_B + 148), 0x0000043Cu);  // ran with 0x40F (bits 4-5 cleared), pushed
  EXPECT_EQ(psx_read_word(TCB_A + 8 + 4 * 16), 0xA00u + 16);
  EXPECT_EQ(psx_read_word(TCB_A + 8 + 4 * 26), 0xA00u + 26);
  // B resumed last: SR popped, k0 = its resume address; then the run ended on A's return.
  EXPECT_EQ(g_trace.sr, 0x40Fu);
  EXPECT_EQ(g_trace.epc, THREAD_B_RESUME);
  EXPECT_EQ(psx_sched_current_tcb(&ctx), TCB_B);
  // Switches A -> B and B -> A, then the return to B once A's code ended.
  ASSERT_EQ(g_sched_escape_seq - seq, 3u);
  const PsxSchedEscapeRecord& first = g_sched_escape_ring[seq & 0xFF];
  EXPECT_EQ(first.first_tcb, TCB_A);
  EXPECT_EQ(first.second_tcb, TCB_B);
  EXPECT_EQ(g_sched_escape_ring[(seq + 2) & 0xFF].first_tcb, TCB_B);
}

TEST_F(Threads, ChangeThreadToAnAddressOffTheTcbGridReloadsTheCurrentThread) {
  g_thread_b_tcb = TCB_A + 96;  // inside the array, not a multiple of 192 from the base
  psx_write_word(TCB_A + 136, THREAD_A_RESUME);
  psx_dispatch(&ctx, THREAD_A);
  // A asked for the bad target and was reloaded at its own resume address.
  EXPECT_EQ(trace(), (Trace{key(THREAD_A), key(THREAD_A_RESUME)}));
  EXPECT_EQ(psx_sched_current_tcb(&ctx), TCB_A);
  EXPECT_EQ(psx_read_word(TCB_A + 8 + 4 * 16), 0xA00u + 16);  // nothing saved over it
}

TEST_F(Threads, AHandlerSwitchInsideANestedDispatchIsDeferredToTheNextCheck) {
  psx_write_word(TCB_A + 136, DEFER_A);
  psx_write_word(TCB_A + 148, 0x00000404u);  // A runs with 0x401
  psx_write_word(TCB_B + 136, ENDS);
  psx_write_word(0x80000080u, 0x3C1ABFC1u);  // the handler's vector
  psx_write_word(0x80000084u, 0x275A8700u);
  i_stat = 1;
  i_mask = 1;
  g_handler.ack = 1;
  g_handler.switch_to = TCB_B;
  psx_scheduler_run(&ctx);
  // The handler's switch waited until A's code reached its next check.
  EXPECT_EQ(trace(), (Trace{key(DEFER_A), key(IRQ_HANDLER), key(DEFER_A2), key(ENDS)}));
  EXPECT_EQ(psx_read_word(TCB_A + 136), DEFER_A3);
  EXPECT_EQ(psx_sched_current_tcb(&ctx), TCB_B);
  EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0);  // nothing left pending
}

TEST_F(Threads, ResumeAtTheSentinelStops) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  EXPECT_EXIT(psx_scheduler_resume_at(0x80000048u), ::testing::ExitedWithCode(1), "crash report");
  EXPECT_EQ(read_file("psx_crash.txt"),
            "savestate restore: non-dispatchable resume PC 0x80000048\n");
}

// ---- Host fibers ----

TEST_F(Threads, FiberModeSwitchRunsBOnItsOwnStackAndComesBack) {
  psx_write_word(TCB_B + 136, FIBER_B);
  for (uint32_t r = 1; r < 32; ++r) ctx.gpr[r] = 0x500u + r;
  ctx.gpr[31] = 0x80012000u;
  EXPECT_EQ(psx_fiber_change_thread(&ctx, TCB_B), 0);
  EXPECT_EQ(trace(), Trace{key(FIBER_B)});
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(ctx.gpr[16], 0x500u + 16);  // A's registers back from its TCB
  EXPECT_EQ(psx_read_word(TCB_A + 136), 0x80012000u);
  EXPECT_EQ(psx_sched_current_tcb(&ctx), TCB_A);
  PsxHostThread* b = psx_find_host_thread(TCB_B);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->finished, 0u);
  EXPECT_GE(psx_fiber_stack_size(b->fiber), 256u * 1024);

  // B resumes inside its own ChangeThread, ends, and hands control back to A.
  EXPECT_EQ(psx_fiber_change_thread(&ctx, TCB_B), 0);
  EXPECT_EQ(trace(), (Trace{key(FIBER_B), key(FIBER_B + 8)}));
  EXPECT_EQ(b->finished, 1u);
  EXPECT_EQ(psx_sched_current_tcb(&ctx), TCB_A);
}

TEST(Fiber, SmallStacksAreRoundedUpAndSwitchingToNothingDoesNothing) {
  PsxFiber* f = psx_fiber_create(
      100, [](void*) {}, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(psx_fiber_stack_size(f), 8192u);
  PsxFiber* cur = psx_fiber_convert_thread();
  psx_fiber_switch(nullptr);
  psx_fiber_switch(cur);
  EXPECT_EQ(psx_fiber_current(), cur);
  psx_fiber_destroy(f);
}

TEST(Fiber, The33rdDistinctTcbStops) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  EXPECT_EXIT(
      {
        for (uint32_t i = 0; i < 33; ++i)
          if (!psx_find_host_thread(0x80100000u + 192 * i))
            psx_alloc_host_thread()->tcb = 0x80100000u + 192 * i;
      },
      ::testing::ExitedWithCode(1), "crash report");
  EXPECT_EQ(read_file("psx_crash.txt"), "BIOS thread fiber table full\n");
}

}  // namespace
