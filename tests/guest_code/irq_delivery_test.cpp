// Interrupts taken while guest code is interpreted, delivered by the real interrupt controller:
// the guest's handler runs nested, records what it saw and returns through RFE.
#include <ostream>
#include <string>

#include "interp_fixture.h"
#include "tests/support/mips_asm.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/interrupts.h"

using namespace mips;

namespace {

constexpr uint32_t GAME = 0x80020000u;
constexpr uint32_t RET = 0x80060000u;  // a clean return address: the dispatched call ends there
constexpr uint32_t HANDLER = 0x80040000u;
constexpr uint32_t LOG = 0x80050000u;  // [0] EPC, [4] entries, [8] r2, [12] r3 at entry
constexpr uint32_t PROBE = 0x1F801FF0u;  // a store here runs the test's probe
constexpr uint32_t SLICE_BLOCK = 0x80030000u;
constexpr uint32_t I_STAT_REG = 0x1F801070u;
constexpr uint32_t K0 = 26, K1 = 27, AT = 1;

CPUState* s_ctx = nullptr;
int s_probe_in_exception = -1;
int s_probe_sliced = -1;

// The flat bus with the two things the handler needs: an I_STAT acknowledge and the probe.
void probe_write_word(uint32_t a, uint32_t v) {
  if ((a & 0x1FFFFFFFu) == I_STAT_REG) {
    i_stat &= v;
  } else if ((a & 0x1FFFFFFFu) == PROBE) {
    s_probe_in_exception = psx_get_in_exception();
    s_probe_sliced = psx_slice_block_impl(s_ctx, SLICE_BLOCK, 2, 1);
  } else {
    flat_bus::write_word(a, v);
  }
}

// Exception handlers run through the backend's dispatch: follow interpreted code until it
// leaves (the handler leaves through the RFE escape, which unwinds past this loop).
void handler_dispatch(CPUState* ctx, uint32_t pc) {
  uint32_t a = pc;
  for (int rounds = 0; rounds < 1000 && a; ++rounds) {
    ctx->pc = 0;
    if (!dirty_ram_dispatch(ctx, a, 0)) break;
    a = ctx->pc;
  }
}

class IrqDeliveryTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    interrupts_init();
    s_ctx = &ctx;
    s_probe_in_exception = s_probe_sliced = -1;
    ctx.write_word = probe_write_word;
    static const PsxBiosImage image = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "IRQ-DELIVERY",
                                       0,  0, 0};
    static const PsxBiosBackend backend = {&image,  handler_dispatch, routed_dispatch_call,
                                           nullptr, 0,                nullptr,
                                           0};
    ASSERT_EQ(psx_bios_activate(&backend), 1);
    // The vector's lui/addiu pair names the handler.
    put(0x80000080u, {lui(K0, HANDLER >> 16), addiu(K0, K0, 0)});
    put(HANDLER, {mfc0(K1, 14), nop,                          // EPC
                  lui(K0, LOG >> 16), sw(K1, 0, K0),          // log EPC
                  lw(AT, 4, K0), nop, addiu(AT, AT, 1), sw(AT, 4, K0),  // count the entry
                  sw(2, 8, K0), sw(3, 12, K0),                // what had run before
                  lui(K0, 0x1F80), sw(0, PROBE & 0xFFFF, K0),  // the probe, inside the handler
                  sw(0, I_STAT_REG & 0xFFFF, K0),             // acknowledge every line
                  mtc0(0, 13),                                // and the software interrupts
                  jr(K1), rfe});
    mark_dirty(HANDLER, 0x1000);
    mark_dirty(GAME, 0x1000);
    mark_dirty(SLICE_BLOCK, 0x1000);
    g_psx_precise_slice = 1;
  }
  void TearDown() override {
    interrupts_init();
    InterpTest::TearDown();
  }

  static uint32_t entries() { return word_at(LOG + 4); }
  static uint32_t epc_seen() { return word_at(LOG); }
};

// ---- MTC0 that enables a pending software interrupt ----

struct SoftCase {
  const char* name;
  uint32_t sr, cause;  // before the MTC0
  uint32_t reg, value;  // what the MTC0 writes
  uint32_t epc;         // where the handler saw the guest stopped; 0 when it did not run
  uint32_t r2_seen;     // r2 then: 0 before the instruction after the MTC0, 7 after
};
void PrintTo(const SoftCase& c, std::ostream* os) {
  *os << c.name;
}

const SoftCase k_soft[] = {
    {"status_write_turns_interrupts_on", 0x100u, 0x100u, 12, 0x101u, GAME + 4, 0},
    {"cause_write_raises_an_enabled_one", 0x201u, 0u, 13, 0x200u, GAME + 4, 0},
    {"masked_software_bit_waits", 0x001u, 0u, 13, 0x100u, 0, 0},
    {"interrupts_off_waits", 0x300u, 0u, 13, 0x300u, 0, 0},
    // Only SR and Cause writes are followed by a check: a request already deliverable
    // waits for the next check, the one at the jump's target.
    {"other_register_waits_for_the_next_transfer", 0x101u, 0x100u, 14, 0x1234u, RET, 7},
};

class SoftInterruptTest : public IrqDeliveryTest,
                          public ::testing::WithParamInterface<SoftCase> {};

TEST_P(SoftInterruptTest, IsTakenAtTheNextInstruction) {
  const SoftCase& c = GetParam();
  put(GAME, {mtc0(8, c.reg), addiu(2, 0, 7), jr(31), nop});
  ctx.cop0[12] = c.sr;
  ctx.cop0[13] = c.cause;
  ctx.gpr[8] = c.value;
  ctx.gpr[31] = RET;
  ASSERT_EQ(dirty_ram_dispatch(&ctx, GAME, RET), 1);
  EXPECT_EQ(entries(), c.epc ? 1u : 0u);
  if (c.epc) {
    EXPECT_EQ(epc_seen(), c.epc) << "where the guest resumes";
    EXPECT_EQ(word_at(LOG + 8), c.r2_seen);
    EXPECT_EQ(ctx.cop0[13] & 0x300u, 0u) << "the handler cleared the request";
    EXPECT_EQ(ctx.cop0[12] & 1u, 1u) << "RFE gave the interrupted code its status back";
  }
  EXPECT_EQ(ctx.gpr[2], 7u) << "the block went on after the handler";
  EXPECT_EQ(ctx.pc, RET);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoftInterruptTest, ::testing::ValuesIn(k_soft),
                         [](const ::testing::TestParamInfo<SoftCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- Entry poll ----

struct PollCase {
  const char* name;
  uint32_t istat, imask, sr;
  int taken;
};
void PrintTo(const PollCase& c, std::ostream* os) {
  *os << c.name;
}

const PollCase k_poll[] = {
    {"deliverable_line_is_taken_before_the_first_instruction", 1u, 1u, 0x401u, 1},
    {"interrupts_off_waits", 1u, 1u, 0x400u, 0},
    {"line_masked_off_in_status_waits", 1u, 1u, 0x001u, 0},
    {"line_masked_in_the_controller_waits", 1u, 4u, 0x401u, 0},
};

class EntryPollTest : public IrqDeliveryTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(EntryPollTest, TakesAPendingInterruptAtTheEntry) {
  const PollCase& c = GetParam();
  put(GAME, {addiu(2, 0, 7), jr(31), nop});
  ctx.gpr[31] = RET;
  i_stat = c.istat;
  i_mask = c.imask;
  ctx.cop0[12] = c.sr;
  ASSERT_EQ(dirty_ram_dispatch(&ctx, GAME, RET), 1);
  EXPECT_EQ(entries(), (uint32_t)c.taken);
  if (c.taken) {
    EXPECT_EQ(epc_seen(), GAME) << "EPC is the entry: nothing of the block ran";
    EXPECT_EQ(word_at(LOG + 8), 0u);
    EXPECT_EQ(i_stat, 0u) << "the handler acknowledged the line";
  }
  EXPECT_EQ(ctx.gpr[2], 7u) << "the block ran after the handler returned";
  EXPECT_EQ(ctx.pc, RET);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryPollTest, ::testing::ValuesIn(k_poll),
                         [](const ::testing::TestParamInfo<PollCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(IrqDeliveryTest, EveryEntryPollMakesACheckWithNothingPending) {
  put(GAME, {addiu(2, 0, 7), jr(31), nop});
  dirty_ram_irq_ambient_resync_after_restore();  // the entry count starts again at 0
  uint64_t checks[65];
  psx_interrupt_check_path_diag(&checks[0], nullptr, nullptr, nullptr, nullptr, nullptr);
  for (int i = 1; i <= 64; ++i) {
    ctx.gpr[31] = RET;
    ASSERT_EQ(dirty_ram_dispatch(&ctx, GAME, RET), 1);
    psx_interrupt_check_path_diag(&checks[i], nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  const uint64_t plain = checks[1] - checks[0];
  for (int i = 2; i < 64; ++i) EXPECT_EQ(checks[i] - checks[i - 1], plain) << "entry " << i;
  EXPECT_EQ(checks[64] - checks[63], plain + 1) << "the 64th entry polls";
  EXPECT_EQ(entries(), 0u);
}

// ---- Precise slicing and exceptions ----

TEST_F(IrqDeliveryTest, NoBlockIsSlicedWhileTheHandlerRuns) {
  put(SLICE_BLOCK, {addiu(3, 3, 1), jr(31), nop});
  ctx.cop0[12] = 0x101u;
  ctx.cop0[13] = 0x100u;
  psx_check_interrupts_at(&ctx, GAME);
  ASSERT_EQ(entries(), 1u);
  EXPECT_EQ(s_probe_in_exception, 1);
  EXPECT_EQ(s_probe_sliced, 0) << "even a force block runs natively inside the handler";
  EXPECT_EQ(word_at(LOG + 12), 0u);
  // The same block outside the handler is sliced.
  ctx.gpr[31] = RET;
  EXPECT_EQ(psx_slice_block_impl(&ctx, SLICE_BLOCK, 2, 1), 1);
  EXPECT_EQ(ctx.gpr[3], 1u);
}

TEST_F(IrqDeliveryTest, SlicedBlockEntersTheHandlerAtTheInstructionWhereVblankBecomesDeliverable) {
  put(SLICE_BLOCK,
      {nop, nop, nop, nop, mtc0(8, 12), addiu(3, 0, 1), addiu(3, 0, 2), jr(31), nop});
  i_stat = 1u;  // VBlank pending and enabled in the controller, but interrupts off
  i_mask = 1u;
  ctx.cop0[12] = 0x400u;
  ctx.gpr[8] = 0x401u;  // the fifth instruction turns them on
  ctx.gpr[31] = RET;
  interrupts_set_cycles_since_vblank(vblank_cycles - 9);  // the next VBlank falls in the block
  uint64_t taken = g_slice_irq_taken;
  EXPECT_EQ(psx_slice_block_impl(&ctx, SLICE_BLOCK, 9, 0), 1);
  ASSERT_EQ(entries(), 1u) << "the handler named by the vector ran";
  EXPECT_EQ(epc_seen(), SLICE_BLOCK + 20) << "the sixth instruction is where the guest resumes";
  EXPECT_EQ(word_at(LOG + 12), 0u) << "and it had not run";
  EXPECT_EQ(g_slice_irq_taken, taken + 1);
  EXPECT_EQ(g_slice_last_sr, 0x401u);
  EXPECT_EQ(g_slice_last_istat, 1u);
  EXPECT_EQ(g_slice_last_imask, 1u);
  EXPECT_EQ(g_slice_exit_want, 1u);
  EXPECT_EQ(g_slice_exit_reason, 1u);
  EXPECT_EQ(ctx.pc, SLICE_BLOCK + 20) << "the dispatcher carries on where the handler returned";
}

}  // namespace
