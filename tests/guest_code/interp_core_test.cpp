// The interpreter core, one instruction (or a few) at a time on a flat RAM bus.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "tests/support/mips_asm.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/psx_dispatch.h"

using namespace mips;

namespace {

// The flat bus keeps just the address bits that fall inside RAM, so these addresses share one
// small memory and code and data must be kept apart by hand. Most cases put code at GAME and
// operands at DATA, 0x10000 bytes further on.
constexpr uint32_t GAME = 0x80020000u;    // ordinary RAM: loads land at once
// Code placed here runs under the delayed-load rule, so a loaded register still shows its old
// value after the load's own step. A test that reads the result must run further instructions or
// flush the pending load first.
constexpr uint32_t KERNEL = 0x80001000u;  // first 64 KB: loads land one instruction late
constexpr uint32_t DATA = 0x80030000u;
// Exceptions arrive here while Status bit 22 (BEV) is clear, which is how SetUp leaves it.
constexpr uint32_t VECTOR = 0x80000080u;

// ---- ALU, shifts and immediates: rs = r8, rt = r9, result in r10 ----

struct AluCase {
  const char* name;
  // The fully assembled instruction, so its register numbers are fixed in the table and must match
  // the registers the test body fills.
  uint32_t word;
  uint32_t a, b;
  uint32_t want;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type. Without it a failure would print the struct as raw bytes.
void PrintTo(const AluCase& c, std::ostream* os) {
  *os << c.name;
}

// The less obvious rows: SLLV uses the low five bits of the amount, so 36 shifts by 4 and 1
// becomes 16. SLTIU first sign-extends -1 to 0xFFFFFFFF and then compares unsigned, so 5 is below
// it and the result is 1. ANDI, ORI and XORI zero-extend, which is why ORI with 0x8001 leaves the
// upper half at 0xFFFF.
const AluCase k_alu[] = {
    {"addu", addu(10, 8, 9), 5, 7, 12},
    {"add_overflow_wraps", add(10, 8, 9), 0x7FFFFFFFu, 1, 0x80000000u},
    {"subu", subu(10, 8, 9), 3, 5, 0xFFFFFFFEu},
    {"sub_overflow_wraps", sub(10, 8, 9), 0x80000000u, 1, 0x7FFFFFFFu},
    {"and", and_(10, 8, 9), 0xF0F0FFFFu, 0x0FF0F00Fu, 0x00F0F00Fu},
    {"or", or_(10, 8, 9), 0xF0000001u, 0x0F000010u, 0xFF000011u},
    {"xor", xor_(10, 8, 9), 0xFFFF0000u, 0xF0F0F0F0u, 0x0F0FF0F0u},
    {"nor", nor(10, 8, 9), 0xF0000000u, 0x0000000Fu, 0x0FFFFFF0u},
    {"slt_signed", slt(10, 8, 9), 0xFFFFFFFFu, 1, 1},
    {"sltu_unsigned", sltu(10, 8, 9), 0xFFFFFFFFu, 1, 0},
    {"sll", sll(10, 9, 4), 0, 0x1000000Fu, 0x000000F0u},
    {"srl", srl(10, 9, 4), 0, 0x80000000u, 0x08000000u},
    {"sra", sra(10, 9, 4), 0, 0x80000000u, 0xF8000000u},
    {"sllv_masks_amount", sllv(10, 9, 8), 36, 1, 16},
    {"srlv", srlv(10, 9, 8), 31, 0x80000000u, 1},
    {"srav", srav(10, 9, 8), 31, 0x80000000u, 0xFFFFFFFFu},
    {"addi_overflow_wraps", addi(10, 8, 1), 0x7FFFFFFFu, 0, 0x80000000u},
    {"addiu_sign_extends", addiu(10, 8, -1), 0, 0, 0xFFFFFFFFu},
    {"slti_sign_extends", slti(10, 8, -1), 0xFFFFFFFEu, 0, 1},
    {"sltiu_compares_extended_imm", sltiu(10, 8, -1), 5, 0, 1},
    {"andi_zero_extends", andi(10, 8, 0x8000), 0xFFFFFFFFu, 0, 0x8000u},
    {"ori_zero_extends", ori(10, 8, 0x8001), 0xFFFF0000u, 0, 0xFFFF8001u},
    {"xori", xori(10, 8, 0xFFFF), 0x12345678u, 0, 0x1234A987u},
    {"lui", lui(10, 0x8001), 0, 0, 0x80010000u},
};

class AluTest : public InterpTest, public ::testing::WithParamInterface<AluCase> {};

TEST_P(AluTest, GivesTheR3000Result) {
  const AluCase& c = GetParam();
  put(GAME, {c.word});
  ctx.gpr[8] = c.a;
  ctx.gpr[9] = c.b;
  // No row expects this value, so an instruction that fails to write r10 cannot pass by accident.
  ctx.gpr[10] = 0xDEADBEEFu;
  uint32_t next = 0;
  // A result of 0 means execution goes on at the address put in next; after a 1 the caller has to
  // look at ctx.pc instead, as run() does.
  EXPECT_EQ(step(GAME, &next), 0);
  EXPECT_EQ(next, GAME + 4);
  EXPECT_EQ(ctx.gpr[10], c.want);
  // Register 14 is EPC, which exception entry would have set to GAME.
  EXPECT_EQ(ctx.cop0[14], 0u) << "no exception: ADD, ADDI and SUB wrap in the interpreter";
}

INSTANTIATE_TEST_SUITE_P(Cases, AluTest, ::testing::ValuesIn(k_alu),
                         [](const ::testing::TestParamInfo<AluCase>& i) {
                           // The name becomes part of the test's name, so GoogleTest requires it
                           // to be unique within the suite and made of letters, digits and
                           // underscores.
                           return std::string(i.param.name);
                         });

TEST_F(InterpTest, WritesToR0AreDiscarded) {
  // If r0 kept the first result it would hold 1 + 5 = 6, and the second instruction would carry 12
  // into r10. Reading r0 through an instruction checks what guest code sees as well as the stored
  // field.
  put(GAME, {addiu(0, 8, 5), addu(10, 0, 0)});
  ctx.gpr[8] = 1;
  run(GAME, 2);
  EXPECT_EQ(ctx.gpr[0], 0u);
  EXPECT_EQ(ctx.gpr[10], 0u);
}

// ---- Multiply and divide, read back through MFHI/MFLO ----

struct MulDivCase {
  const char* name;
  uint32_t word;
  uint32_t a, b;
  // For a multiply these are the upper and lower halves of the 64-bit product; for a divide, HI is
  // the remainder and LO the quotient.
  uint32_t hi, lo;
};
void PrintTo(const MulDivCase& c, std::ostream* os) {
  *os << c.name;
}

// Division by zero raises nothing: HI gets the dividend and LO gets 0xFFFFFFFF, or 1 when a signed
// dividend is negative. 0x80000000 / -1 gives LO 0x80000000 and HI 0, a quotient that overflows
// int32_t and is undefined as a plain C++ division. For MULTU, 0xFFFFFFFF * 2 = 0x1FFFFFFFE splits
// into HI 1 and LO 0xFFFFFFFE.
const MulDivCase k_muldiv[] = {
    {"mult_signed", mult(8, 9), (uint32_t)-3, 7, 0xFFFFFFFFu, (uint32_t)-21},
    {"multu", multu(8, 9), 0xFFFFFFFFu, 2, 1, 0xFFFFFFFEu},
    {"div_truncates_toward_zero", div_(8, 9), 7, (uint32_t)-2, 1, (uint32_t)-3},
    {"div_negative_by_zero", div_(8, 9), (uint32_t)-5, 0, (uint32_t)-5, 1},
    {"div_positive_by_zero", div_(8, 9), 5, 0, 5, 0xFFFFFFFFu},
    {"divu_by_zero", divu_(8, 9), 0x80000005u, 0, 0x80000005u, 0xFFFFFFFFu},
    {"div_min_by_minus_one", div_(8, 9), 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
    {"divu", divu_(8, 9), 0xFFFFFFFFu, 16, 15, 0x0FFFFFFFu},
};

class MulDivTest : public InterpTest, public ::testing::WithParamInterface<MulDivCase> {};

TEST_P(MulDivTest, SetsHiAndLo) {
  const MulDivCase& c = GetParam();
  // The results are read back by guest instructions, so the test also covers MFHI and MFLO waiting
  // for a multiply or divide that was issued just before them.
  put(GAME, {c.word, mfhi(10), mflo(11)});
  ctx.gpr[8] = c.a;
  ctx.gpr[9] = c.b;
  run(GAME, 3);
  EXPECT_EQ(ctx.gpr[10], c.hi);
  EXPECT_EQ(ctx.gpr[11], c.lo);
}

INSTANTIATE_TEST_SUITE_P(Cases, MulDivTest, ::testing::ValuesIn(k_muldiv),
                         [](const ::testing::TestParamInfo<MulDivCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(InterpTest, MthiMtloSetTheRegisters) {
  // Different values go to HI and LO, so a swap of the two in either direction shows up.
  put(GAME, {mthi(8), mtlo(9), mfhi(10), mflo(11)});
  ctx.gpr[8] = 0x1234u;
  ctx.gpr[9] = 0x5678u;
  run(GAME, 4);
  EXPECT_EQ(ctx.hi, 0x1234u);
  EXPECT_EQ(ctx.lo, 0x5678u);
  EXPECT_EQ(ctx.gpr[10], 0x1234u);
  EXPECT_EQ(ctx.gpr[11], 0x5678u);
}

// ---- Loads and stores ----

struct LoadCase {
  const char* name;
  uint32_t word;  // base r8 = DATA, destination r10 starting at 0xAABBCCDD
  uint32_t want;
};
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

// DATA holds the bytes 01 7F FF 80 55 66 77 88.
const LoadCase k_loads[] = {
    {"lb_sign_extends", lb(10, 3, 8), 0xFFFFFF80u},
    {"lbu", lbu(10, 3, 8), 0x80u},
    {"lh_sign_extends", lh(10, 2, 8), 0xFFFF80FFu},
    {"lhu", lhu(10, 2, 8), 0x80FFu},
    {"lw", lw(10, 4, 8), 0x88776655u},
    {"lwl_0", lwl(10, 0, 8), 0x01BBCCDDu},
    {"lwl_1", lwl(10, 1, 8), 0x7F01CCDDu},
    {"lwl_2", lwl(10, 2, 8), 0xFF7F01DDu},
    {"lwl_3", lwl(10, 3, 8), 0x80FF7F01u},
    {"lwr_0", lwr(10, 0, 8), 0x80FF7F01u},
    {"lwr_1", lwr(10, 1, 8), 0xAA80FF7Fu},
    {"lwr_2", lwr(10, 2, 8), 0xAABB80FFu},
    {"lwr_3", lwr(10, 3, 8), 0xAABBCC80u},
};

class LoadTest : public InterpTest, public ::testing::WithParamInterface<LoadCase> {};

// LWL fills the register from the top with the bytes from the start of the aligned word up to the
// address: at offset 1 the bytes 01 7F give 0x7F01CCDD. LWR fills it from the bottom with the
// bytes from the address to the word's end: at offset 1 the bytes 7F FF 80 give 0xAA80FF7F.
TEST_P(LoadTest, ReadsAndMerges) {
  const LoadCase& c = GetParam();
  put(DATA, {0x80FF7F01u, 0x88776655u});
  put(GAME, {c.word});
  ctx.gpr[8] = DATA;
  // The four bytes all differ, so a merge that keeps the wrong part of the old register is
  // visible.
  ctx.gpr[10] = 0xAABBCCDDu;
  // One step is enough because the code sits at GAME; at KERNEL r10 would still hold its old value
  // here.
  EXPECT_EQ(step(GAME), 0);
  EXPECT_EQ(ctx.gpr[10], c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadTest, ::testing::ValuesIn(k_loads),
                         [](const ::testing::TestParamInfo<LoadCase>& i) {
                           return std::string(i.param.name);
                         });

struct StoreCase {
  const char* name;
  uint32_t word;  // value r9 = 0xAABBCCDD, base r8 = DATA holding 0x44332211
  uint32_t want;
};
void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << c.name;
}

// The partial stores mirror the partial loads. SWL at offset 1 puts the register's top two bytes,
// AA BB, in the low half of the word and gives 0x4433AABB. SWR at offset 1 puts its low three
// bytes in the word's upper three and gives 0xBBCCDD11.
const StoreCase k_stores[] = {
    {"sb", sb(9, 1, 8), 0x4433DD11u},     {"sh", sh(9, 2, 8), 0xCCDD2211u},
    {"sw", sw(9, 0, 8), 0xAABBCCDDu},     {"swl_0", swl(9, 0, 8), 0x443322AAu},
    {"swl_1", swl(9, 1, 8), 0x4433AABBu}, {"swl_2", swl(9, 2, 8), 0x44AABBCCu},
    {"swl_3", swl(9, 3, 8), 0xAABBCCDDu}, {"swr_0", swr(9, 0, 8), 0xAABBCCDDu},
    {"swr_1", swr(9, 1, 8), 0xBBCCDD11u}, {"swr_2", swr(9, 2, 8), 0xCCDD2211u},
    {"swr_3", swr(9, 3, 8), 0xDD332211u},
};

class StoreTest : public InterpTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreTest, WritesAndMerges) {
  const StoreCase& c = GetParam();
  put(DATA, {0x44332211u});
  put(GAME, {c.word});
  ctx.gpr[8] = DATA;
  ctx.gpr[9] = 0xAABBCCDDu;
  EXPECT_EQ(step(GAME), 0);
  // The whole word is compared, so bytes next to a narrow store are checked for being left alone.
  EXPECT_EQ(word_at(DATA), c.want);
  // The interpreter records the address of the storing instruction, not the address stored to.
  EXPECT_EQ(g_debug_last_store_pc, GAME);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreTest, ::testing::ValuesIn(k_stores),
                         [](const ::testing::TestParamInfo<StoreCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- Address errors raised by the interpreter ----

struct AdErrCase {
  const char* name;
  uint32_t word;  // base r8 = DATA
  // The exact misaligned address expected in BadVaddr (COP0 register 8), not rounded down to a
  // word.
  uint32_t bad;
  uint32_t code;  // 4 load, 5 store
};
void PrintTo(const AdErrCase& c, std::ostream* os) {
  *os << c.name;
}

const AdErrCase k_aderr[] = {
    {"lh_odd", lh(10, 1, 8), DATA + 1, 4},          {"lhu_odd", lhu(10, 3, 8), DATA + 3, 4},
    {"lw_half_aligned", lw(10, 2, 8), DATA + 2, 4}, {"sh_odd", sh(9, 1, 8), DATA + 1, 5},
    {"sw_off_by_one", sw(9, 5, 8), DATA + 5, 5},
};

class AddressErrorTest : public InterpTest, public ::testing::WithParamInterface<AdErrCase> {};

TEST_P(AddressErrorTest, EntersTheVectorWithoutTouchingMemory) {
  const AdErrCase& c = GetParam();
  // The flat bus drops the low address bits, so a misaligned store that got through would quietly
  // hit an aligned word. SW to DATA + 5 would land on DATA + 4, which is why two words are filled
  // and both are checked.
  put(DATA, {0x11111111u, 0x22222222u});
  put(GAME, {c.word});
  ctx.gpr[8] = DATA;
  ctx.gpr[9] = 0xAABBCCDDu;
  // The loads in the table target r10, so this value surviving shows that a faulting load writes
  // no register.
  ctx.gpr[10] = 0x5A5A5A5Au;
  ctx.cop0[12] = 0x401u;       // IEc and IM2
  ctx.cop0[13] = 0x80000300u;  // a stale branch-delay bit and pending software interrupts
  EXPECT_EQ(step(GAME), 1);
  EXPECT_EQ(ctx.pc, VECTOR);
  EXPECT_EQ(ctx.cop0[14], GAME);
  EXPECT_EQ(ctx.cop0[8], c.bad);
  // The exception code sits in bits 2 to 6: code 4 gives 0x310 and code 5 gives 0x314 with the two
  // software bits kept.
  EXPECT_EQ(ctx.cop0[13], 0x300u | (c.code << 2))
      << "code set, branch-delay bit cleared, IP bits kept";
  // Entry shifts the six low mode bits left by two, so the current interrupt enable moves to the
  // previous slot: 0x401 becomes 0x404 and interrupts are off in the handler.
  EXPECT_EQ(ctx.cop0[12], 0x404u) << "the status stack is pushed";
  EXPECT_EQ(ctx.gpr[10], 0x5A5A5A5Au);
  EXPECT_EQ(word_at(DATA), 0x11111111u);
  EXPECT_EQ(word_at(DATA + 4), 0x22222222u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressErrorTest, ::testing::ValuesIn(k_aderr),
                         [](const ::testing::TestParamInfo<AdErrCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(InterpTest, AddressErrorWithBevGoesToTheRomVector) {
  // With r0 as the base the address is 1, which is misaligned without setting up a register.
  put(GAME, {lw(10, 1, 0)});
  ctx.cop0[12] = 0x00400000u;
  EXPECT_EQ(step(GAME), 1);
  EXPECT_EQ(ctx.pc, 0xBFC00180u);
}

// ---- The load delay ----

// Each case runs all of its code with r8 = DATA; the registers it names hold their values.
struct RegValue {
  int reg;
  uint32_t value;
  // Extra text for the failure message; it may be empty but must not be null, since it is
  // streamed.
  const char* why;
};
struct SequenceCase {
  const char* name;
  // Choosing GAME or KERNEL here also chooses whether loads land at once or one instruction late.
  uint32_t at;
  std::vector<uint32_t> data;  // at DATA
  std::vector<uint32_t> code;
  std::vector<RegValue> before;
  // Checked after exactly as many steps as there are instructions in code, so a kernel sequence
  // needs enough instructions after its last load for the value to be seen.
  std::vector<RegValue> want;
};
void PrintTo(const SequenceCase& c, std::ostream* os) {
  *os << c.name;
}

// The unaligned pair takes 22 33 44 from DATA + 1 and 55 from DATA + 4, giving 0x55443322. In the
// kernel merge case LWR must build on the value still in flight from LW, 0x88776655, and so gives
// 0x88443322; merging into the old register would give 0xAA443322. In the last case the pending
// 0x2222 lands over the 7 written in between.
const SequenceCase k_load_sequences[] = {
    {"LwrLwlPairLoadsAMisalignedWord",
     GAME,
     {0x44332211u, 0x88776655u},
     {lwr(10, 1, 8), lwl(10, 4, 8)},
     {},
     {{10, 0x55443322u, ""}}},
    {"KernelLoadIsSeenOneInstructionLate",
     KERNEL,
     {0x2222u},
     {lw(2, 0, 8), addu(3, 2, 0), addu(4, 2, 0)},
     {{2, 0x1111u, ""}},
     {{3, 0x1111u, "the instruction after the load sees the old value"}, {4, 0x2222u, ""}}},
    {"GameLoadIsSeenAtOnce",
     GAME,
     {0x2222u},
     {lw(2, 0, 8), addu(3, 2, 0)},
     {{2, 0x1111u, ""}},
     {{3, 0x2222u, ""}}},
    {"KernelLwrMergesIntoTheLoadBeforeIt",
     KERNEL,
     {0x44332211u, 0x88776655u},
     {lw(2, 4, 8), lwr(2, 1, 8), nop, addu(4, 2, 0)},
     {{2, 0xAAAAAAAAu, ""}},
     {{4, 0x88443322u, ""}}},
    {"KernelLoadOverwritesAWriteInItsDelaySlot",
     KERNEL,
     {0x2222u},
     {lw(2, 0, 8), addiu(2, 0, 7), addu(3, 2, 0)},
     {},
     {{3, 0x2222u, ""}}},
};

class LoadSequenceTest : public InterpTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(LoadSequenceTest, LeavesTheRegisters) {
  const SequenceCase& c = GetParam();
  // put() takes an initializer list, so the vectors are written one word at a time.
  for (size_t i = 0; i < c.data.size(); ++i) put(DATA + 4 * uint32_t(i), {c.data[i]});
  for (size_t i = 0; i < c.code.size(); ++i) put(c.at + 4 * uint32_t(i), {c.code[i]});
  ctx.gpr[8] = DATA;
  // Applied after r8 is set, so a case that lists r8 would replace the DATA base.
  for (const RegValue& r : c.before) ctx.gpr[r.reg] = r.value;
  run(c.at, int(c.code.size()));
  for (const RegValue& r : c.want)
    EXPECT_EQ(ctx.gpr[r.reg], r.value) << "r" << r.reg << " " << r.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadSequenceTest, ::testing::ValuesIn(k_load_sequences),
                         [](const ::testing::TestParamInfo<SequenceCase>& i) {
                           return std::string(i.param.name);
                         });

// A delayed load lives outside the register file until it lands. Running a single instruction
// leaves it pending, and the flush moves it into ctx without executing anything more.
TEST_F(InterpTest, FlushCommitsAPendingLoad) {
  put(DATA, {0x2222u});
  put(KERNEL, {lw(2, 0, 8)});
  ctx.gpr[8] = DATA;
  ctx.gpr[2] = 0x1111u;
  run(KERNEL, 1);
  EXPECT_EQ(ctx.gpr[2], 0x1111u);
  dirty_ram_ld_delay_flush(&ctx);
  EXPECT_EQ(ctx.gpr[2], 0x2222u);
}

// ---- Branches, jumps and their delay slots ----

// A branch and its slot, one step from GAME with the registers set first: where it goes and
// the registers it leaves.
struct BranchSlotCase {
  const char* name;
  uint32_t branch, slot;
  std::vector<RegValue> before;
  // Offsets count words from the slot, not from the branch: offset 3 at GAME means GAME + 4 + 12 =
  // GAME + 16. An untaken branch goes on at GAME + 8.
  uint32_t pc;
  std::vector<RegValue> want;
};
void PrintTo(const BranchSlotCase& c, std::ostream* os) {
  *os << c.name;
}

// In the third case r8 is 0 when the branch is reached and the slot makes it 1. Testing it after
// the slot would find r8 different from r0 and end at GAME + 8 instead of GAME + 24.
const BranchSlotCase k_branch_slots[] = {
    {"TakenBranchRunsItsSlotAndStoresTheTarget",
     beq(8, 9, 3),
     addiu(10, 0, 1),
     {{8, 4, ""}, {9, 4, ""}},
     GAME + 16,
     {{10, 1u, ""}}},
    {"UntakenBranchGoesPastItsSlot",
     bne(8, 9, 3),
     addiu(10, 0, 1),
     {{8, 4, ""}, {9, 4, ""}},
     GAME + 8,
     {{10, 1u, ""}}},
    {"BranchConditionIsReadBeforeTheSlot",
     beq(8, 0, 5),
     addiu(8, 8, 1),
     {{8, 0, ""}},
     GAME + 24,
     {{8, 1u, ""}}},
    // r31 is negative before the link and positive after it.
    {"LinkingBranchTestsR31BeforeLinking",
     bltzal(31, 2),
     nop,
     {{31, 0x80000000u, ""}},
     GAME + 12,
     {{31, GAME + 8, ""}}},
};

class BranchSlotTest : public InterpTest, public ::testing::WithParamInterface<BranchSlotCase> {};

TEST_P(BranchSlotTest, GoesOnWhereItShould) {
  const BranchSlotCase& c = GetParam();
  put(GAME, {c.branch, c.slot});
  for (const RegValue& r : c.before) ctx.gpr[r.reg] = r.value;
  // The branch and its slot run as one step, and the result is 1 even when the branch is not
  // taken, because the next address is then in ctx.pc rather than in next.
  EXPECT_EQ(step(GAME), 1);
  EXPECT_EQ(ctx.pc, c.pc);
  for (const RegValue& r : c.want)
    EXPECT_EQ(ctx.gpr[r.reg], r.value) << "r" << r.reg << " " << r.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, BranchSlotTest, ::testing::ValuesIn(k_branch_slots),
                         [](const ::testing::TestParamInfo<BranchSlotCase>& i) {
                           return std::string(i.param.name);
                         });

struct BranchCase {
  const char* name;
  uint32_t word;  // r8 holds the tested value, offset 2
  uint32_t r8;
  bool taken;
  bool links;
};
void PrintTo(const BranchCase& c, std::ostream* os) {
  *os << c.name;
}

// Zero and the sign bit are the deciding inputs: BLEZ and BGEZ take zero, and 0x80000000 counts as
// negative for BGTZ. BLTZAL writes its link even when it is not taken.
const BranchCase k_branches[] = {
    {"blez_zero", blez(8, 2), 0, true, false},
    {"blez_positive", blez(8, 2), 1, false, false},
    {"bgtz_positive", bgtz(8, 2), 1, true, false},
    {"bgtz_negative", bgtz(8, 2), 0x80000000u, false, false},
    {"bltz_negative", bltz(8, 2), 0xFFFFFFFFu, true, false},
    {"bgez_zero", bgez(8, 2), 0, true, false},
    {"bltzal_not_taken_still_links", bltzal(8, 2), 1, false, true},
    {"bgezal_taken", bgezal(8, 2), 1, true, true},
};

class BranchTest : public InterpTest, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(BranchTest, DecidesAndLinks) {
  const BranchCase& c = GetParam();
  put(GAME, {c.word, nop});
  ctx.gpr[8] = c.r8;
  // A marker that a branch without a link has to leave in place.
  ctx.gpr[31] = 0x1234u;
  EXPECT_EQ(step(GAME), 1);
  // Offset 2 from the slot gives GAME + 4 + 8 = GAME + 12. The link checked below is GAME + 8, the
  // instruction after the slot, whichever way the branch goes.
  EXPECT_EQ(ctx.pc, c.taken ? GAME + 12 : GAME + 8);
  EXPECT_EQ(ctx.gpr[31], c.links ? GAME + 8 : 0x1234u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BranchTest, ::testing::ValuesIn(k_branches),
                         [](const ::testing::TestParamInfo<BranchCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(InterpTest, JumpTakesItsSegmentFromTheSlotAddress) {
  // J carries only the low 28 bits of its target. The top four come from the slot's address, GAME
  // + 4, which turns 0x00021230 into 0x80021230.
  put(GAME, {j(0x00021230u), nop});
  EXPECT_EQ(step(GAME), 1);
  EXPECT_EQ(ctx.pc, 0x80021230u);
}

TEST_F(InterpTest, JrToAMisalignedAddressFaultsAtTheJr) {
  put(GAME, {jr(8), addiu(10, 0, 1)});
  // Aligned to a halfword but not to a word, which is enough to fault.
  ctx.gpr[8] = 0x80020002u;
  EXPECT_EQ(step(GAME), 1);
  EXPECT_EQ(ctx.pc, VECTOR);
  EXPECT_EQ(ctx.cop0[14], GAME);
  EXPECT_EQ(ctx.cop0[8], 0x80020002u);
  EXPECT_EQ((ctx.cop0[13] >> 2) & 31, 4u);
  EXPECT_EQ(ctx.gpr[10], 0u) << "the delay slot does not run";
}

TEST_F(InterpTest, JalrToAMisalignedAddressFaultsWithoutLinking) {
  put(GAME, {jalr(31, 8), nop});
  ctx.gpr[8] = 0x80020001u;
  // The target is checked before the link is written, so this value must survive the fault.
  ctx.gpr[31] = 0x77u;
  EXPECT_EQ(step(GAME), 1);
  EXPECT_EQ(ctx.pc, VECTOR);
  EXPECT_EQ(ctx.cop0[14], GAME);
  EXPECT_EQ(ctx.gpr[31], 0x77u);
}

TEST_F(InterpTest, BranchInADelaySlotIsRefusedButTheBranchStillGoes) {
  // The outer BEQ compares r0 with itself and is always taken, so it still goes to GAME + 4 + 12 =
  // GAME + 16 after the JAL in its slot has been refused.
  put(GAME, {beq(0, 0, 3), jal(0x80021000u)});
  EXPECT_EQ(step(GAME), 1);
  EXPECT_TRUE(g_unsupported_seen);
  EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
  EXPECT_EQ(g_unsupported_pc, GAME + 4);
  EXPECT_EQ(ctx.pc, GAME + 16);
  EXPECT_EQ(ctx.gpr[31], 0u) << "the refused JAL did not run";
}

struct SlotFaultCase {
  const char* name;
  uint32_t branch;
  uint32_t slot;
  uint32_t code;
};
void PrintTo(const SlotFaultCase& c, std::ostream* os) {
  *os << c.name;
}

// The rows cover taken and untaken branches and jumps with and without a link. BNE of r0 with
// itself is never taken, yet its slot is still a delay slot, so a fault there must set BD as well.
const SlotFaultCase k_slot_faults[] = {
    {"beq_lw", beq(0, 0, 5), lw(10, 1, 8), 4}, {"bne_not_taken_sh", bne(0, 0, 5), sh(10, 1, 8), 5},
    {"j_sw", j(0x00024000u), sw(10, 2, 8), 5}, {"jal_lh", jal(0x00024000u), lh(10, 3, 8), 4},
    {"jr_lw", jr(9), lw(10, 2, 8), 4},
};

class SlotFaultTest : public InterpTest, public ::testing::WithParamInterface<SlotFaultCase> {};

// The console's rule: a delay slot's exception is taken with EPC at the branch and Cause's BD
// bit set, and the branch does not go to its target.
TEST_P(SlotFaultTest, IsTakenWithEpcAtTheBranchAndBdSet) {
  const SlotFaultCase& c = GetParam();
  put(GAME, {c.branch, c.slot});
  ctx.gpr[8] = DATA;
  // The target for the JR row, in the same place as the J and JAL targets; execution must not
  // reach it.
  ctx.gpr[9] = 0x80024000u;
  EXPECT_EQ(step(GAME), 1);
  EXPECT_EQ(ctx.pc, VECTOR);
  // EPC names the branch rather than the slot because a handler that went back to the slot alone
  // would lose the branch.
  EXPECT_EQ(ctx.cop0[14], GAME);
  EXPECT_EQ(ctx.cop0[13] & 0x80000000u, 0x80000000u);
  EXPECT_EQ((ctx.cop0[13] >> 2) & 31, c.code);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotFaultTest, ::testing::ValuesIn(k_slot_faults),
                         [](const ::testing::TestParamInfo<SlotFaultCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(InterpTest, AFaultOutsideASlotClearsBd) {
  put(GAME, {beq(0, 0, 5), lw(10, 1, 0)});
  // The second fault sits at its own address, so EPC proves that the final register values come
  // from it and not from the first one.
  put(GAME + 0x100, {lw(10, 1, 0)});
  step(GAME);
  // An assertion rather than an expectation: if BD were not set here, finding it clear afterwards
  // would prove nothing.
  ASSERT_NE(ctx.cop0[13] & 0x80000000u, 0u);
  step(GAME + 0x100);
  EXPECT_EQ(ctx.cop0[13] & 0x80000000u, 0u);
  EXPECT_EQ(ctx.cop0[14], GAME + 0x100);
}

// ---- COP0 ----

TEST_F(InterpTest, Mtc0ToCauseChangesOnlyTheSoftwareBits) {
  put(GAME, {mtc0(8, 13), mtc0(9, 13), mfc0(10, 13)});
  // Starts with BD, hardware line bit 10 and the code field set and the two software bits, 8 and
  // 9, clear. Writing all ones adds just 0x300 and gives 0x8000077C; writing 0x100 then clears bit
  // 9 and leaves the rest, giving 0x8000057C.
  ctx.cop0[13] = 0x8000047Cu;
  ctx.gpr[8] = 0xFFFFFFFFu;
  ctx.gpr[9] = 0x00000100u;
  step(GAME);
  EXPECT_EQ(ctx.cop0[13], 0x8000077Cu);
  run(GAME + 4, 2);
  EXPECT_EQ(ctx.cop0[13], 0x8000057Cu);
  EXPECT_EQ(ctx.gpr[10], 0x8000057Cu);
}

TEST_F(InterpTest, Mtc0ToOtherRegistersWritesTheWholeWord) {
  put(GAME, {mtc0(8, 12), mtc0(8, 14)});
  // Bit 0 is clear, so writing this to Status does not enable interrupts before the second MTC0.
  ctx.gpr[8] = 0x1234F0F0u;
  run(GAME, 2);
  EXPECT_EQ(ctx.cop0[12], 0x1234F0F0u);
  EXPECT_EQ(ctx.cop0[14], 0x1234F0F0u);
}

TEST_F(InterpTest, RfePopsTheStatusStack) {
  put(GAME, {rfe});
  // RFE copies bits 2 to 5 down into bits 0 to 3, undoing one push: the low bits go from 111100 to
  // 111111. BEV, bit 22, is untouched.
  ctx.cop0[12] = 0x0040003Cu;
  EXPECT_EQ(step(GAME), 0);
  EXPECT_EQ(ctx.cop0[12], 0x0040003Fu) << "bits 4 and 5 are kept";
}

TEST_F(InterpTest, SyscallThatLeavesPcAtZeroContinues) {
  put(GAME, {syscall_(0), syscall_(0)});
  ctx.gpr[4] = 1;  // EnterCriticalSection
  ctx.cop0[12] = 0x401u;
  uint32_t next = 0;
  EXPECT_EQ(step(GAME, &next), 0);
  EXPECT_EQ(next, GAME + 4);
  EXPECT_EQ(ctx.gpr[2], 1u);
  EXPECT_EQ(ctx.cop0[12], 0x400u);
  // r4 still asks for the same service. The first call returned 1 because interrupts were enabled
  // and then cleared bit 0 of Status; this one finds them already off and returns 0.
  EXPECT_EQ(step(GAME + 4), 0);
  EXPECT_EQ(ctx.gpr[2], 0u);
}

TEST_F(InterpTest, Cop2TransfersReachTheGteRegisters) {
  put(GAME, {mtc2(8, 9), nop, mfc2(10, 9)});
  ctx.gpr[8] = 0x1234u;
  run(GAME, 3);
  EXPECT_EQ(ctx.gpr[10], ctx.cop2_data[9]);
  // Rules out the case where the comparison above holds merely because both sides are still zero.
  EXPECT_NE(ctx.gpr[10], 0u);
}

// ---- What the interpreter refuses ----

struct RefuseCase {
  const char* name;
  uint32_t word;
  // Names the decoding level that gave up: the primary opcode first, then the function, rt or rs
  // field it selects. For example, 0x04020000 has primary opcode 1 (REGIMM) and fails on rt = 2.
  const char* reason;
};
void PrintTo(const RefuseCase& c, std::ostream* os) {
  *os << c.name;
}

const RefuseCase k_refused[] = {
    {"cop1", 0x44000000u, "primary opcode"},
    {"undefined_primary", 0xFC000000u, "primary opcode"},
    {"lwc1", 0xC4000000u, "primary opcode"},
    {"special_01", 0x00000001u, "SPECIAL funct"},
    {"special_2c", 0x0000002Cu, "SPECIAL funct"},
    {"regimm_rt2", 0x04020000u, "REGIMM rt"},
    {"cop0_rs8", 0x41000000u, "COP0 op"},
    {"cop0_tlbr", 0x42000001u, "COP0 op"},
    {"cop2_rs1", 0x48200000u, "COP2 op"},
    {"cop2_rs8", 0x49000000u, "COP2 op"},
};

class RefuseTest : public InterpTest, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(RefuseTest, LeavesTheContextAsItWas) {
  const RefuseCase& c = GetParam();
  put(GAME, {c.word});
  // Gives registers 1 to 31 different nonzero values, so a stray write or clear shows. The copy of
  // ctx has to be taken after this.
  for (int i = 1; i < 32; ++i) ctx.gpr[i] = 0x100u * i;
  CPUState before = ctx;
  uint64_t aborts = g_dirty_ram_aborts;
  uint64_t cycles = psx_get_cycle_count();
  // A refused word also returns 1, but ctx.pc is left as it was. The caller has to look at
  // g_unsupported_seen to tell this apart from a transfer of control.
  EXPECT_EQ(step(GAME), 1);
  EXPECT_TRUE(g_unsupported_seen);
  EXPECT_STREQ(g_unsupported_reason, c.reason);
  EXPECT_EQ(g_unsupported_pc, GAME);
  EXPECT_EQ(g_unsupported_insn, c.word);
  EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
  EXPECT_EQ(memcmp(ctx.gpr, before.gpr, sizeof(ctx.gpr)), 0);
  EXPECT_EQ(memcmp(ctx.cop0, before.cop0, sizeof(ctx.cop0)), 0);
  EXPECT_EQ(ctx.pc, before.pc);
  // A refusal charges no cycles, so whatever runs the word instead starts from an unchanged clock.
  EXPECT_EQ(psx_get_cycle_count(), cycles);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefuseTest, ::testing::ValuesIn(k_refused),
                         [](const ::testing::TestParamInfo<RefuseCase>& i) {
                           return std::string(i.param.name);
                         });

struct DecodableCase {
  uint32_t word;
  int want;
};

// The check depends on the word alone, so it needs no fixture or guest memory. Words are accepted
// by primary opcode and, for SPECIAL and REGIMM, by the field below it: MFHI passes while funct
// 0x2C under the same primary opcode does not.
TEST(Decodable, FollowsTheOpcodeMasks) {
  const DecodableCase cases[] = {
      {0xFFFFFFFFu, 0},
      {0xFFFFFFFDu, 0},
      {addiu(1, 2, 3), 1},
      {jal(0x1000), 1},
      {mfhi(3), 1},
      {nor(1, 2, 3), 1},
      {0x0000000Fu, 0},
      {0x0000002Cu, 0},
      {0x04020000u, 0},
      {bgezal(1, 1), 1},
      {0xC0000000u, 1} /* LWC0 */,
      {0x44000000u, 0} /* COP1 */,
      {0xE8000000u, 1} /* SWC2 */,
      {0xEC000000u, 0} /* SWC3 */,
      {0xF0000000u, 0},
  };
  for (const DecodableCase& c : cases)
    EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.want) << std::hex << c.word;
}

// ---- Bookkeeping and timing ----

TEST_F(InterpTest, ExecutedWordsAreMarked) {
  put(GAME + 0x1010, {nop});
  step(GAME + 0x1010);
  // The bitmaps are indexed by physical address. The word map has one bit per instruction: 0x21010
  // >> 7 = 0x420 selects the entry and bit 4 the word. The page map has one bit per 4 KB page:
  // page 0x21 is bit 1 of entry 1.
  uint32_t phys = 0x21010u;
  EXPECT_NE(g_dirty_ram_exec_pc_bitmap[phys >> 7] & (1u << ((phys >> 2) & 31)), 0u);
  EXPECT_NE(g_dirty_ram_exec_page_bitmap[(phys >> 12) >> 5] & (1u << ((phys >> 12) & 31)), 0u);
  // The neighbouring word has its bit in the same entry, so this catches marking more than the
  // word that ran.
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[phys >> 7] & (1u << (((phys + 4) >> 2) & 31)), 0u);
}

TEST_F(InterpTest, EachPlainInstructionCostsOneCycle) {
  // No instruction reads another's result, none touches memory and SetUp turned the cache model
  // off, so nothing but the base cost is counted.
  put(GAME, {addu(1, 2, 3), addu(4, 5, 6), or_(7, 8, 9)});
  uint64_t c0 = psx_get_cycle_count();
  run(GAME, 3);
  EXPECT_EQ(psx_get_cycle_count() - c0, 3u);
}

TEST_F(InterpTest, MfloWaitsForTheDivide) {
  put(GAME, {div_(8, 9), mflo(10)});
  ctx.gpr[8] = 100;
  ctx.gpr[9] = 7;
  uint64_t c0 = psx_get_cycle_count();
  run(GAME, 2);
  // A lower bound: without the wait the two instructions would cost about one cycle each.
  EXPECT_GE(psx_get_cycle_count() - c0, 37u);
  EXPECT_EQ(ctx.gpr[10], 14u);
}

TEST_F(InterpTest, InstructionCacheMissesCostOnTheFirstPassOnly) {
  g_psx_icache_active = 1;
  // Empties the tags so that the first pass starts cold. The four NOPs then run twice from the
  // same addresses, and the second pass costs one cycle per instruction because hits add nothing.
  psx_icache_reset();
  put(GAME, {nop, nop, nop, nop});
  uint64_t c0 = psx_get_cycle_count();
  run(GAME, 4);
  uint64_t first = psx_get_cycle_count() - c0;
  c0 = psx_get_cycle_count();
  run(GAME, 4);
  uint64_t second = psx_get_cycle_count() - c0;
  EXPECT_GT(first, second);
  EXPECT_EQ(second, 4u);
}

// ---- Decoded instructions ----

TEST_F(InterpTest, CodeSeenBeforeIsNotDecodedAgain) {
  put(GAME, {addiu(2, 2, 1), addu(3, 3, 2), or_(4, 3, 2)});
  run(GAME, 3);
  // Taken after the first run, which has to decode the words; the ten runs that follow must add
  // nothing.
  const uint64_t decodes = g_dirty_ram_decodes;
  for (int i = 0; i < 10; ++i) run(GAME, 3);
  EXPECT_EQ(g_dirty_ram_decodes, decodes);
  EXPECT_EQ(ctx.gpr[2], 11u);
  // The register values show that the stored decodes really ran. r2 grows by 1 in each of 11 runs
  // and r3 adds it up: 1 + 2 + ... + 11 = 66.
  EXPECT_EQ(ctx.gpr[3], 66u);
}

// Code rewritten behind the interpreter's back (straight into RAM, as a DMA transfer or an
// overlay load would) runs as the new word at its next fetch.
struct RewriteCase {
  const char* name;
  uint32_t before;
  uint32_t after;
  uint32_t reg;       // register the new word sets
  uint32_t expected;  // its value after one run of the new word
  uint64_t cycles;    // the new word's cost
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
  *os << c.name;
}

class RewrittenCode : public InterpTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewrittenCode, RunsTheNewWord) {
  const RewriteCase& c = GetParam();
  ctx.gpr[8] = 0x8002F000u;  // a RAM word to load
  put(0x8002F000u, {0x12345678u});
  put(GAME, {c.before});
  g_unsupported_seen = 0;
  step(GAME);
  // The old word may be one the interpreter refuses, which sets the flag, so it is cleared again
  // before the new word runs.
  g_unsupported_seen = 0;
  ctx.gpr[c.reg] = 0;
  // Writes RAM directly and tells the interpreter nothing. It has to notice from the fetched word
  // that its stored decode is out of date.
  flat_bus::write_word(GAME, c.after);
  const uint64_t decodes = g_dirty_ram_decodes;
  const uint64_t c0 = psx_get_cycle_count();
  EXPECT_EQ(step(GAME), 0);
  EXPECT_EQ(g_unsupported_seen, 0) << "the new word is executed";
  // Exactly one more decode: the stale entry was replaced once, not reused.
  EXPECT_EQ(g_dirty_ram_decodes, decodes + 1);
  EXPECT_EQ(ctx.gpr[c.reg], c.expected);
  EXPECT_EQ(psx_get_cycle_count() - c0, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewrittenCode,
    ::testing::Values(RewriteCase{"alu_to_alu", addiu(2, 0, 5), ori(3, 0, 7), 3, 7, 1},
                      RewriteCase{"refused_to_alu", 0xFC000000u, addiu(2, 0, 9), 2, 9, 1},
                      RewriteCase{"alu_to_load", addiu(2, 0, 5), lw(9, 0, 8), 9, 0x12345678u, 8}),
    [](const ::testing::TestParamInfo<RewriteCase>& i) { return std::string(i.param.name); });

TEST_F(InterpTest, AddressesSharingADecodedSlotKeepTheirOwnWords) {
  const uint32_t a = GAME, b = GAME + 0x10000;  // the same slot of the table
  put(a, {addiu(2, 0, 1)});
  put(b, {addiu(3, 0, 2)});
  // Alternating the two addresses makes each step follow one that used the shared slot for the
  // other address. An entry matched by slot number alone would run the wrong word and leave one of
  // the freshly cleared registers at 0.
  for (int i = 0; i < 3; ++i) {
    ctx.gpr[2] = ctx.gpr[3] = 0;
    step(a);
    step(b);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(ctx.gpr[3], 2u);
  }
}

}  // namespace
