// Precise-vertex shadows: how RTPS creates them, how transfers, loads, stores and arithmetic
// carry them, how consumers validate them, and their generations.
#include <string>
#include <vector>

#include "gte_fixture.h"

namespace {

// Feeds the PGXP hooks by hand with an instruction word, its result and its operands, then looks
// at the shadow that comes out. Most tests seed a shadow in a screen register or project a vertex,
// move it through general registers, HI and LO, or memory, and read it back with the fixture's
// helpers or the GPU-side lookup. Those lookups must return the precise position only while it
// still agrees with the integer word asked for. The enable switch, CPU mode, tolerance, suspension
// depth and generation are shared by all hooks, so the order of setting them and calling hooks
// matters.
constexpr uint32_t RAM_ADDR = 0x80001000u;
// An address in the scratchpad, which is separate from main RAM, so both kinds of memory are
// covered.
constexpr uint32_t SCRATCH_ADDR = 0x1F800010u;

// Opcodes and function codes.
constexpr uint32_t ADDIU = 0x09, ORI = 0x0D, LUI = 0x0F, LB = 0x20, LH = 0x21, LW = 0x23,
                   LHU = 0x25;
constexpr uint32_t SB = 0x28, SH = 0x29, SWL = 0x2A, SW = 0x2B, LWC2 = 0x32, SWC2 = 0x3A;
constexpr uint32_t F_SLL = 0x00, F_SRA = 0x03, F_SLLV = 0x04, F_MFHI = 0x10, F_MTHI = 0x11,
                   F_MFLO = 0x12, F_MTLO = 0x13, F_MULT = 0x18, F_ADDU = 0x21, F_SUBU = 0x23,
                   F_AND = 0x24, F_OR = 0x25;

// Flag bit 1 marks x as precise, bit 2 marks y and bit 4 marks the depth, so 3 is a position alone
// and 7 a position with depth.
struct Shadow {
  int flags;  // 0 when not current
  // 16.16 fixed point: 10.5 is 0xA8000.
  int32_t x, y;
  uint16_t z;
  // The integer word that the shadow stands for; a consumer compares it with the word it really
  // has.
  uint32_t word;
};

// The helpers work through fixed slots: seed_gpr overwrites the shadow of SXY0, gpr overwrites
// that of SXY1, and mem also overwrites that of r30. A test that cares about one of these must
// read it before calling the helper.
class PgxpTest : public GteTest {
 protected:
  // Gives general register r a current shadow (flags 3, or 7 with a depth).
  void seed_gpr(uint32_t r, uint32_t word, double x, double y, uint16_t z = 0) {
    pgxp_test_seed_gte_sxy(0, word, fixed(x), fixed(y), z, 1);
    // The hook takes the moved value as an argument, so the SXY0 register itself need not hold the
    // word.
    psx_pgxp_cop2(&ctx, cop2_move(0, r, 12), word, 0);  // MFC2 r, SXY0
  }

  // The shadow of general register r holding `value`, read through an MTC2 into SXY1.
  Shadow gpr(uint32_t r, uint32_t value) {
    // Pass the word the register is meant to hold now; the shadow is judged against it.
    psx_pgxp_cop2(&ctx, cop2_move(4, r, 13), value, 0);
    Shadow s{};
    pgxp_test_get_gte_sxy(1, &s.word, &s.x, &s.y, &s.z, &s.flags);
    return s;
  }

  // The shadow of the memory word at a holding `value`, read through an LW into r30.
  Shadow mem(uint32_t a, uint32_t value) {
    // The address goes to the hook directly, so base register r1 in the instruction is never set
    // up.
    psx_pgxp_load(&ctx, i_type(LW, 1, 30, 0), a, value);
    return gpr(30, value);
  }

  // RTPS of a vertex at (10.5, 20.25) in screen space with depth 1000.
  uint32_t project_vertex() {
    // With depth and H both 1000 the quotient is 1, so the translation lands on (10, 20). The
    // offsets set next, 0x8000 and 0x4000 in 16.16, add 0.5 and 0.25. SXY2 keeps just the whole
    // parts, 0x0014000A, and the fractions live on only in the shadow.
    translation_only(10, 20, 1000, 1000);
    gte_write_ctrl(&ctx, 24, 0x8000);
    gte_write_ctrl(&ctx, 25, 0x4000);
    gte_execute(&ctx, 0x01 | SF);
    return gte_read_data(&ctx, 14);
  }

  // The tests compare two snapshots rather than absolute counts, so what ran earlier does not
  // matter.
  PgxpStats stats() {
    PgxpStats s{};
    pgxp_get_stats(&s);
    return s;
  }
};

// ---- Arithmetic and register moves ----

struct Step {
  // Exactly what psx_pgxp_alu receives. For shifts op2 is the shift amount, and for ADDIU it is
  // the sign-extended immediate, so 0xFFFC is passed as 0xFFFFFFFC.
  uint32_t instr, result, op1, op2;
};

struct Seed {
  uint32_t reg, word;
  double x, y;
  uint16_t z;
};

struct Want {
  uint32_t dest, value;  // register checked, with its value
  // 0 means the result is plain. x, y and z below are compared only where their flag bit is set,
  // so the zeros in plain cases are fillers.
  int flags;
  double x, y;
  uint16_t z;
};

// x shadows the low half of a word and y the high half, and arithmetic works on each half by
// itself. ADDIU of 16 turns 8.5 into 24.5, but 0x0014FFF8 + 0x10 carries into the high half, so
// that result is plain; a borrow in SUBU does the same. SRA by 16 moves y = -19.75 down into x and
// leaves the sign extension, -1.0, as y. OR keeps precision only when its operands fill different
// halves.
struct AluCase {
  const char* name;
  // With 0, only copies keep a shadow: ADDIU or ORI with 0, and ADDU or OR with r0. LUI gets one
  // in either mode because its halves are exact. Real arithmetic, shifts and moves through HI and
  // LO need 1.
  int cpu_mode;
  // A register used without a seed has no shadow. ADDU then takes its integer halves as exact: 8.5
  // + 1 = 9.5 in addu_with_an_integer_operand.
  std::vector<Seed> seeds;
  // Steps run in order and may build on each other, as LUI followed by ORI does.
  std::vector<Step> steps;
  Want want;
};

void PrintTo(const AluCase& c, std::ostream* os) {
  *os << c.name;
}

// t0 = r8, t1 = r9, t2 = r10, t3 = r11.
// clang-format off
const AluCase kAlu[] = {
    {"addiu_carry_out_of_low_half_is_plain", 1, {{9, 0x0014FFF8u, -7.5, 20.25, 0}},
     {{i_type(ADDIU, 9, 8, 0x10), 0x00150008u, 0x0014FFF8u, 0x10}},
     {8, 0x00150008u, 0, 0, 0, 0}},
    {"addiu_moves_x", 1, {{9, 0x00140008u, 8.5, 20.25, 100}},
     {{i_type(ADDIU, 9, 8, 0x10), 0x00140018u, 0x00140008u, 0x10}},
     {8, 0x00140018u, 3, 24.5, 20.25, 0}},
    {"addiu_negative_immediate", 1, {{9, 0x00140008u, 8.5, 20.25, 0}},
     {{i_type(ADDIU, 9, 8, 0xFFFC), 0x00140004u, 0x00140008u, 0xFFFFFFFCu}},
     {8, 0x00140004u, 3, 4.5, 20.25, 0}},
    {"addiu_outside_cpu_mode_is_plain", 0, {{9, 0x00140008u, 8.5, 20.25, 0}},
     {{i_type(ADDIU, 9, 8, 0x10), 0x00140018u, 0x00140008u, 0x10}},
     {8, 0x00140018u, 0, 0, 0, 0}},
    {"addiu_zero_carries_in_any_mode", 0, {{9, 0x00140008u, 8.5, 20.25, 100}},
     {{i_type(ADDIU, 9, 8, 0), 0x00140008u, 0x00140008u, 0}},
     {8, 0x00140008u, 7, 8.5, 20.25, 100}},
    {"lui_gives_exact_halves", 0, {},
     {{i_type(LUI, 0, 8, 0x0123), 0x01230000u, 0, 0}},
     {8, 0x01230000u, 3, 0, 291.0, 0}},
    {"lui_then_ori_in_cpu_mode", 1, {},
     {{i_type(LUI, 0, 8, 0x0014), 0x00140000u, 0, 0}, {i_type(ORI, 8, 8, 0x0030), 0x00140030u, 0x00140000u, 0x30}},
     {8, 0x00140030u, 3, 48.0, 20.0, 0}},
    {"ori_zero_carries_without_depth", 0, {{9, 0x00140008u, 8.5, 20.25, 100}},
     {{i_type(ORI, 9, 8, 0), 0x00140008u, 0x00140008u, 0}},
     {8, 0x00140008u, 3, 8.5, 20.25, 0}},
    {"ori_immediate_outside_cpu_mode_is_plain", 0, {{9, 0x00140000u, 0, 20.25, 0}},
     {{i_type(ORI, 9, 8, 0x30), 0x00140030u, 0x00140000u, 0x30}},
     {8, 0x00140030u, 0, 0, 0, 0}},
    {"addu_with_r0_carries", 0, {{9, 0x00140008u, 8.5, 20.25, 100}},
     {{r_type(F_ADDU, 9, 0, 8), 0x00140008u, 0x00140008u, 0}},
     {8, 0x00140008u, 7, 8.5, 20.25, 100}},
    {"or_with_r0_carries", 0, {{9, 0x00140008u, 8.5, 20.25, 0}},
     {{r_type(F_OR, 0, 9, 8), 0x00140008u, 0, 0x00140008u}},
     {8, 0x00140008u, 3, 8.5, 20.25, 0}},
    {"subu_with_r0_is_no_move", 0, {{9, 0x00140008u, 8.5, 20.25, 0}},
     {{r_type(F_SUBU, 9, 0, 8), 0x00140008u, 0x00140008u, 0}},
     {8, 0x00140008u, 0, 0, 0, 0}},
    {"addu_adds_precise_halves", 1, {{9, 0x00140008u, 8.5, 20.25, 0}, {10, 0x00020003u, 3.25, 2.5, 0}},
     {{r_type(F_ADDU, 9, 10, 8), 0x0016000Bu, 0x00140008u, 0x00020003u}},
     {8, 0x0016000Bu, 3, 11.75, 22.75, 0}},
    {"addu_with_an_integer_operand", 1, {{9, 0x00140008u, 8.5, 20.25, 0}},
     {{r_type(F_ADDU, 9, 11, 8), 0x00150009u, 0x00140008u, 0x00010001u}},
     {8, 0x00150009u, 3, 9.5, 21.25, 0}},
    {"subu_subtracts_precise_halves", 1, {{9, 0x00140008u, 8.5, 20.25, 0}, {10, 0x00020003u, 3.25, 2.5, 0}},
     {{r_type(F_SUBU, 9, 10, 8), 0x00120005u, 0x00140008u, 0x00020003u}},
     {8, 0x00120005u, 3, 5.25, 17.75, 0}},
    {"subu_borrow_is_plain", 1, {{9, 0x00140003u, 3.5, 20.25, 0}, {10, 0x00000008u, 8.25, 0, 0}},
     {{r_type(F_SUBU, 9, 10, 8), 0x0013FFFBu, 0x00140003u, 0x00000008u}},
     {8, 0x0013FFFBu, 0, 0, 0, 0}},
    {"sll_16_moves_x_up", 1, {{9, 0x00140008u, 8.5, 20.25, 0}},
     {{r_type(F_SLL, 0, 9, 8, 16), 0x00080000u, 0x00140008u, 16}},
     {8, 0x00080000u, 3, 0, 8.5, 0}},
    {"sllv_16_moves_x_up", 1, {{9, 0x00140008u, 8.5, 20.25, 0}},
     {{r_type(F_SLLV, 10, 9, 8), 0x00080000u, 0x00140008u, 16}},
     {8, 0x00080000u, 3, 0, 8.5, 0}},
    {"sra_16_moves_y_down", 1, {{9, 0xFFEC0008u, 8.5, -19.75, 0}},
     {{r_type(F_SRA, 0, 9, 8, 16), 0xFFFFFFECu, 0xFFEC0008u, 16}},
     {8, 0xFFFFFFECu, 3, -19.75, -1.0, 0}},
    {"sll_8_is_plain", 1, {{9, 0x00140008u, 8.5, 20.25, 0}},
     {{r_type(F_SLL, 0, 9, 8, 8), 0x14000800u, 0x00140008u, 8}},
     {8, 0x14000800u, 0, 0, 0, 0}},
    {"or_joins_disjoint_halves", 1, {{9, 0x00140000u, 0, 20.25, 0}, {10, 0x00000008u, 8.5, 0, 0}},
     {{r_type(F_OR, 9, 10, 8), 0x00140008u, 0x00140000u, 0x00000008u}},
     {8, 0x00140008u, 3, 8.5, 20.25, 0}},
    {"or_overlapping_is_plain", 1, {{9, 0x00140008u, 8.5, 20.25, 0}, {10, 0x00000008u, 8.5, 0, 0}},
     {{r_type(F_OR, 9, 10, 8), 0x00140008u, 0x00140008u, 0x00000008u}},
     {8, 0x00140008u, 0, 0, 0, 0}},
    {"and_is_plain", 1, {{9, 0x00140008u, 8.5, 20.25, 0}},
     {{r_type(F_AND, 9, 9, 8), 0x00140008u, 0x00140008u, 0x00140008u}},
     {8, 0x00140008u, 0, 0, 0, 0}},
    {"mthi_mfhi_carry_in_cpu_mode", 1, {{9, 0x00140008u, 8.5, 20.25, 100}},
     {{r_type(F_MTHI, 9, 0, 0), 0x00140008u, 0x00140008u, 0}, {r_type(F_MFHI, 0, 0, 8), 0x00140008u, 0x00140008u, 0}},
     {8, 0x00140008u, 7, 8.5, 20.25, 100}},
    {"mthi_mfhi_outside_cpu_mode_are_plain", 0, {{9, 0x00140008u, 8.5, 20.25, 100}},
     {{r_type(F_MTHI, 9, 0, 0), 0x00140008u, 0x00140008u, 0}, {r_type(F_MFHI, 0, 0, 8), 0x00140008u, 0x00140008u, 0}},
     {8, 0x00140008u, 0, 0, 0, 0}},
};
// clang-format on

class Alu : public PgxpTest, public ::testing::WithParamInterface<AluCase> {};

TEST_P(Alu, LeavesTheDestinationShadow) {
  const AluCase& c = GetParam();
  // The mode must be set before the steps, since the hooks decide by it whether to follow an
  // instruction.
  pgxp_set_cpu_mode(c.cpu_mode);
  // Every seed passes through SXY0, which works because each one is copied to its register before
  // the next replaces it.
  for (const Seed& s : c.seeds) seed_gpr(s.reg, s.word, s.x, s.y, s.z);
  for (const Step& s : c.steps) psx_pgxp_alu(&ctx, s.instr, s.result, s.op1, s.op2);
  const Want& w = c.want;
  const Shadow got = gpr(w.dest, w.value);
  EXPECT_EQ(got.word, w.value);
  // A wrong flag set ends the test here, because comparing coordinates that are not valid would
  // only add noise.
  ASSERT_EQ(got.flags, w.flags);
  if (w.flags & PGXP_VALID_X) {
    EXPECT_EQ(got.x, fixed(w.x));
  }
  if (w.flags & PGXP_VALID_Y) {
    EXPECT_EQ(got.y, fixed(w.y));
  }
  if (w.flags & PGXP_VALID_Z) {
    EXPECT_EQ(got.z, w.z);
  }
}

INSTANTIATE_TEST_SUITE_P(Instructions, Alu, ::testing::ValuesIn(kAlu),
                         [](const ::testing::TestParamInfo<AluCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(PgxpTest, MultiplyAndDivideLeavePlainHiAndLo) {
  pgxp_set_cpu_mode(1);
  seed_gpr(9, 0x00140008u, 8.5, 20.25);
  // In CPU mode a move to HI carries the shadow, as mthi_mfhi_carry_in_cpu_mode shows, so LO
  // should hold a precise word at this point.
  psx_pgxp_alu(&ctx, r_type(F_MTLO, 9, 0, 0), 0x00140008u, 0x00140008u, 0);
  psx_pgxp_muldiv(&ctx, r_type(F_MULT, 9, 9, 0), 0, 0x00140008u);
  // MFLO reports the very word that was moved in before, so a differing word cannot explain the
  // loss; the multiply must have dropped the shadow.
  psx_pgxp_alu(&ctx, r_type(F_MFLO, 0, 0, 8), 0x00140008u, 0x00140008u, 0);
  EXPECT_EQ(gpr(8, 0x00140008u).flags, 0);
}

// ---- Loads and stores ----

TEST_F(PgxpTest, WordLoadsAndStoresCarryTheShadowAcrossMirrors) {
  seed_gpr(9, 0x00140008u, 8.5, 20.25, 300);
  psx_pgxp_store(&ctx, i_type(SW, 1, 9, 0), RAM_ADDR, 0x00140008u);
  // The cached address, the same RAM without the segment bits, and an uncached address 2 MB
  // higher. RAM repeats every 2 MB, so all three name the same word and must find one shadow.
  for (uint32_t a : {RAM_ADDR, 0x00001000u, 0xA0201000u}) {
    const Shadow s = mem(a, 0x00140008u);
    EXPECT_EQ(s.flags, 7) << std::hex << a;
    EXPECT_EQ(s.x, fixed(8.5));
    EXPECT_EQ(s.y, fixed(20.25));
    EXPECT_EQ(s.z, 300);
  }
  // A different low half was loaded (the word changed behind PGXP's back): only Y survives.
  const Shadow changed = mem(RAM_ADDR, 0x00140009u);
  // The high half still matches, so Y stays, but the depth belongs to the whole vertex and goes
  // along with X.
  EXPECT_EQ(changed.flags, PGXP_VALID_Y);
  EXPECT_EQ(changed.y, fixed(20.25));

  // I/O space has no shadow at all.
  psx_pgxp_store(&ctx, i_type(SW, 1, 9, 0), 0x1F801000u, 0x00140008u);
  // The same word is asked for, so only the address can be the reason that nothing is found.
  EXPECT_EQ(mem(0x1F801000u, 0x00140008u).flags, 0);
}

struct HalfLoadCase {
  const char* name;
  uint32_t op;
  // Picks the half: 0 reads the one shadowed by x, 2 the one shadowed by y. Whichever is read
  // becomes x of the destination.
  uint32_t offset;
  // The upper half is only the extension and so is known exactly: LH of 0xFFEC gives y = -1.0 and
  // LHU gives y = 0. That is why y stays valid in lhu_changed_half_keeps_extension_only, where 9
  // is loaded instead of 8 and x is lost.
  uint32_t value;  // as loaded (extended)
  int flags;
  double x, y;
};

void PrintTo(const HalfLoadCase& c, std::ostream* os) {
  *os << c.name;
}

// Memory holds 0xFFEC0008 with x = 8.5, y = -19.75.
const HalfLoadCase kHalfLoads[] = {
    {"lh_low_half", LH, 0, 0x00000008u, 3, 8.5, 0},
    {"lh_high_half_negative", LH, 2, 0xFFFFFFECu, 3, -19.75, -1.0},
    {"lhu_high_half", LHU, 2, 0x0000FFECu, 3, -19.75, 0},
    {"lhu_changed_half_keeps_extension_only", LHU, 0, 0x00000009u, 2, 0, 0},
    {"lb_is_plain", LB, 0, 0x00000008u, 0, 0, 0},
};

class HalfLoads : public PgxpTest, public ::testing::WithParamInterface<HalfLoadCase> {};

TEST_P(HalfLoads, TakeThePreciseHalf) {
  const HalfLoadCase& c = GetParam();
  seed_gpr(9, 0xFFEC0008u, 8.5, -19.75);
  // Puts the shadow into memory first; the half load then has to take its part from the memory
  // word, not from r9.
  psx_pgxp_store(&ctx, i_type(SW, 1, 9, 0), RAM_ADDR, 0xFFEC0008u);
  psx_pgxp_load(&ctx, i_type(c.op, 1, 8, c.offset), RAM_ADDR + c.offset, c.value);
  const Shadow s = gpr(8, c.value);
  ASSERT_EQ(s.flags, c.flags);
  if (c.flags & 1) {
    EXPECT_EQ(s.x, fixed(c.x));
  }
  if (c.flags & 2) {
    EXPECT_EQ(s.y, fixed(c.y));
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, HalfLoads, ::testing::ValuesIn(kHalfLoads),
                         [](const ::testing::TestParamInfo<HalfLoadCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(PgxpTest, HalfAndByteStoresDropWhatTheyOverwrite) {
  const uint32_t word = project_vertex();  // 0x0014000A with (10.5, 20.25), depth 1000
  // Register 14 is SXY2, the slot RTPS has just filled. Going through RTPS gives the word a depth,
  // so its loss can be seen below.
  gte_precision_store_word(RAM_ADDR, 14);

  // SH of the unchanged low half from a register without a shadow: Y stays, X and Z go.
  psx_pgxp_store(&ctx, i_type(SH, 1, 11, 0), RAM_ADDR, 0x0000000Au);
  Shadow s = mem(RAM_ADDR, word);
  // The bytes in memory are unchanged, yet X is dropped: the half now comes from a register whose
  // precise value is unknown.
  EXPECT_EQ(s.flags, PGXP_VALID_Y);
  EXPECT_EQ(s.y, fixed(20.25));

  // The same store from a register that carries the precise X puts it back, still without Z.
  seed_gpr(9, 0x0000000Au, 10.5, 0);
  psx_pgxp_store(&ctx, i_type(SH, 1, 9, 0), RAM_ADDR, 0x0000000Au);
  s = mem(RAM_ADDR, word);
  EXPECT_EQ(s.flags, PGXP_VALID_X | PGXP_VALID_Y);
  EXPECT_EQ(s.x, fixed(10.5));
  // The first SH dropped the depth, and a half store cannot bring it back.
  EXPECT_EQ(s.z, 0);

  // SB into the high half: the word changes and Y is no longer known.
  psx_pgxp_store(&ctx, i_type(SB, 1, 11, 3), RAM_ADDR + 3, 0x7Fu);
  s = mem(RAM_ADDR, 0x7F14000Au);
  EXPECT_EQ(s.flags, PGXP_VALID_X);

  // SWL: the merged word is not followed.
  psx_pgxp_store(&ctx, i_type(SWL, 1, 9, 1), RAM_ADDR + 1, 0x1234u);
  // The low half asked for is the one that matched X just before, so the SWL itself is what
  // cleared the shadow.
  EXPECT_EQ(mem(RAM_ADDR, 0x7F14000Au).flags, 0);
}

// ---- From RTPS to the GPU's lookup ----

struct FlowCase {
  const char* name;
  uint32_t address;
  bool interpreter;  // SWC2 through the interpreter's COP2 hook instead of the store-word call
};

void PrintTo(const FlowCase& c, std::ostream* os) {
  *os << c.name;
}

class RtpsToLookup : public PgxpTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(RtpsToLookup, ReturnsThePreciseVertex) {
  const FlowCase& c = GetParam();
  const uint32_t word = project_vertex();
  // The lookup below is given 10 and 20 as the integer position, which must agree with this word.
  ASSERT_EQ(word, 0x0014000Au);
  const PgxpStats before = stats();
  if (c.interpreter)
    psx_pgxp_cop2(&ctx, i_type(SWC2, 1, 14, 0), word, c.address);
  else
    gte_precision_store_word(c.address, 14);

  int32_t x = 0, y = 0;
  uint16_t z = 0;
  // 2 reports a vertex found through the shadow in memory, and 0 a fall back to the integers.
  EXPECT_EQ(pgxp_get_precise_vertex(c.address, word, 10, 20, &x, &y, &z), 2);
  EXPECT_EQ(x, fixed(10.5));
  EXPECT_EQ(y, fixed(20.25));
  EXPECT_EQ(z, 1000);
  const PgxpStats after = stats();
  EXPECT_EQ(after.lookups - before.lookups, 1u);
  EXPECT_EQ(after.dataflow_hit - before.dataflow_hit, 1u);
  EXPECT_EQ(after.w_valid - before.w_valid, 1u);
  // swc2_stores counts just the store-word call, so the interpreter path leaves it unchanged.
  EXPECT_EQ(after.swc2_stores - before.swc2_stores, c.interpreter ? 0u : 1u);

  // Cleared so that the values checked next must have been written by the second call.
  x = y = 0;
  z = 0;
  EXPECT_EQ(pgxp_load_precise_word(c.address, word, &x, &y, &z), 1);
  EXPECT_EQ(x, fixed(10.5));
  EXPECT_EQ(z, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RtpsToLookup,
    ::testing::Values(FlowCase{"ram_generated_code", RAM_ADDR, false},
                      FlowCase{"ram_interpreter", RAM_ADDR, true},
                      FlowCase{"scratchpad_generated_code", SCRATCH_ADDR, false},
                      FlowCase{"scratchpad_interpreter", SCRATCH_ADDR, true}),
    [](const ::testing::TestParamInfo<FlowCase>& i) { return std::string(i.param.name); });

TEST_F(PgxpTest, RtptPushesThreeShadowsMatchingTheFifo) {
  const PgxpStats before = stats();
  gte_write_ctrl(&ctx, 0, 0x1000);
  gte_write_ctrl(&ctx, 2, 0x1000);
  gte_write_ctrl(&ctx, 4, 0x1000);
  gte_write_ctrl(&ctx, 26, 1000);
  // An x offset of 0x2000 is 0.125 in 16.16. The y offset is left alone, so y comes out whole.
  gte_write_ctrl(&ctx, 24, 0x2000);
  // With depth and H equal, each vertex lands on its own coordinates plus the offset.
  gte_write_data(&ctx, 0, pack(1, 2));
  gte_write_data(&ctx, 1, 1000);
  gte_write_data(&ctx, 2, pack(3, 4));
  gte_write_data(&ctx, 3, 1000);
  gte_write_data(&ctx, 4, pack(5, 6));
  gte_write_data(&ctx, 5, 1000);
  gte_execute(&ctx, 0x30 | SF);
  EXPECT_EQ(stats().produced - before.produced, 3u);
  for (int i = 0; i < 3; ++i) {
    int32_t x = 0, y = 0;
    // The lookup succeeds only if the given word equals the one stored with the shadow, so this
    // ties shadow i to the FIFO word in the same slot.
    ASSERT_TRUE(pgxp_get_gte_sxy_checked(i, ctx.cop2_data[12 + i], 1, &x, &y)) << "SXY" << i;
    // The x values are 1.125, 3.125 and 5.125, and the y values 2, 4 and 6, so swapped slots would
    // show.
    EXPECT_EQ(x, fixed(1 + 2 * i + 0.125));
    EXPECT_EQ(y, fixed(2 + 2 * i));
    // The same slot with a word that is off by one is refused, and the outputs may be null.
    EXPECT_FALSE(pgxp_get_gte_sxy_checked(i, ctx.cop2_data[12 + i] + 1, 1, nullptr, nullptr));
  }
}

TEST_F(PgxpTest, TransfersCarryShadowsBetweenGteMemoryAndRegisters) {
  const uint32_t word = project_vertex();
  psx_pgxp_cop2(&ctx, cop2_move(0, 8, 14), word, 0);  // MFC2 t0, SXY2
  EXPECT_EQ(gpr(8, word).flags, 7);
  // The number 14 names a control register here, not SXY2, so the value moved is no screen
  // position and must clear the shadow t0 had.
  psx_pgxp_cop2(&ctx, cop2_move(2, 8, 14), 1000, 0);  // CFC2 makes t0 plain
  EXPECT_EQ(gpr(8, 1000).flags, 0);

  gte_precision_store_word(RAM_ADDR, 14);
  // The way back: the shadow stored from SXY2 is loaded into a different slot, SXY0.
  psx_pgxp_cop2(&ctx, i_type(LWC2, 1, 12, 0), word, RAM_ADDR);  // LWC2 SXY0
  int32_t x = 0;
  EXPECT_TRUE(pgxp_get_gte_sxy_checked(0, word, 1, &x, nullptr));
  EXPECT_EQ(x, fixed(10.5));
}

// ---- Validation at the consumer ----

struct ToleranceCase {
  const char* name;
  double x, y;
  // The largest fraction accepted on either axis, the limit included: 0.5 passes at 0.5 and 0.75
  // does not. A negative value switches the test off.
  float tolerance;
  int result;
};

void PrintTo(const ToleranceCase& c, std::ostream* os) {
  *os << c.name;
}

class Tolerance : public PgxpTest, public ::testing::WithParamInterface<ToleranceCase> {};

TEST_P(Tolerance, RejectsFractionsAboveIt) {
  const ToleranceCase& c = GetParam();
  const uint32_t word = 0x0014000Au;  // (10, 20)
  // Slot 2 is SXY2, which the store below names by its register number, 14.
  pgxp_test_seed_gte_sxy(2, word, fixed(c.x), fixed(c.y), 50, 1);
  gte_precision_store_word(RAM_ADDR, 14);
  // Set after the store, since the tolerance is applied by the lookup and not when a shadow is
  // made.
  pgxp_set_tolerance(c.tolerance);
  const PgxpStats before = stats();
  int32_t x = 0, y = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(RAM_ADDR, word, 10, 20, &x, &y, nullptr), c.result);
  const PgxpStats after = stats();
  if (c.result) {
    EXPECT_EQ(x, fixed(c.x));
    EXPECT_EQ(y, fixed(c.y));
  } else {
    // A rejected vertex still gets a usable answer: the integer position passed in, widened to
    // 16.16.
    EXPECT_EQ(x, 10 << 16);
    EXPECT_EQ(y, 20 << 16);
    // One rejection counts twice, once for its reason and once as a vertex served from the
    // integers.
    EXPECT_EQ(after.tolerance_reject - before.tolerance_reject, 1u);
    EXPECT_EQ(after.native - before.native, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tolerance,
    ::testing::Values(ToleranceCase{"x_075_default", 10.75, 20.0, 0.5f, 0},
                      ToleranceCase{"x_075_tolerance_08", 10.75, 20.0, 0.8f, 2},
                      ToleranceCase{"x_075_no_test", 10.75, 20.0, -1.0f, 2},
                      ToleranceCase{"x_05_at_the_limit", 10.5, 20.0, 0.5f, 2},
                      ToleranceCase{"y_09_default", 10.0, 20.9, 0.5f, 0}),
    [](const ::testing::TestParamInfo<ToleranceCase>& i) { return std::string(i.param.name); });

struct LookupCase {
  const char* name;
  uint32_t address;
  // Asking for 0x0014000B where 0x0014000A was stored counts as value_mismatch.
  uint32_t asked_word;
  // 11.25 has the whole part 11, but the word says 10, so the shadow contradicts its own word and
  // counts as trunc_reject.
  double shadow_x;    // precise x seeded for the word 0x0014000A
  bool overwrite;     // SW of the same word from a register without a shadow
  bool disable;       // PGXP switched off before the lookup
  // Both counters stay at 0 when there is no shadow to judge: no guest address, a plain overwrite,
  // or PGXP off.
  uint64_t mismatch;  // value_mismatch counted
  uint64_t trunc;     // trunc_reject counted
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.name;
}

class LookupFallsBack : public PgxpTest, public ::testing::WithParamInterface<LookupCase> {};

// Every case ends at the (empty) geometry cache and hands back the integers.
TEST_P(LookupFallsBack, ToTheIntegers) {
  const LookupCase& c = GetParam();
  pgxp_test_seed_gte_sxy(2, 0x0014000Au, fixed(c.shadow_x), fixed(20.25), 50, 1);
  gte_precision_store_word(RAM_ADDR, 14);
  // The word stays the same, so comparing words cannot notice this store; the shadow must be
  // dropped when the store happens.
  if (c.overwrite) psx_pgxp_store(&ctx, i_type(SW, 1, 11, 0), RAM_ADDR, 0x0014000Au);
  if (c.disable) pgxp_set_enabled(0);
  // The casts keep the sign of each half, so the expected integers also hold for negative
  // coordinates.
  const int32_t ix = (int16_t)(c.asked_word & 0xFFFF), iy = (int16_t)(c.asked_word >> 16);
  const PgxpStats before = stats();
  // The outputs start at 1 to prove that a fallback writes all three, the depth included.
  int32_t x = 1, y = 1;
  uint16_t z = 1;
  EXPECT_EQ(pgxp_get_precise_vertex(c.address, c.asked_word, ix, iy, &x, &y, &z), 0);
  EXPECT_EQ(x, ix << 16);
  EXPECT_EQ(y, iy << 16);
  EXPECT_EQ(z, 0);
  const PgxpStats after = stats();
  EXPECT_EQ(after.value_mismatch - before.value_mismatch, c.mismatch);
  EXPECT_EQ(after.trunc_reject - before.trunc_reject, c.trunc);
  EXPECT_EQ(after.native - before.native, 1u);
  // The lookup is counted even if PGXP is off or the address is no guest address.
  EXPECT_EQ(after.lookups - before.lookups, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookupFallsBack,
    ::testing::Values(
        LookupCase{"no_guest_address", 0xFFFFFFFFu, 0x0014000Au, 10.5, false, false, 0, 0},
        LookupCase{"other_word", RAM_ADDR, 0x0014000Bu, 10.5, false, false, 1, 0},
        LookupCase{"integer_part_differs", RAM_ADDR, 0x0014000Au, 11.25, false, false, 0, 1},
        LookupCase{"overwritten_by_plain_store", RAM_ADDR, 0x0014000Au, 10.5, true, false, 0, 0},
        LookupCase{"pgxp_off", RAM_ADDR, 0x0014000Au, 10.5, false, true, 0, 0}),
    [](const ::testing::TestParamInfo<LookupCase>& i) { return std::string(i.param.name); });

// ---- The replay sandbox ----

TEST_F(PgxpTest, SandboxedGteWorkLeavesNoShadow) {
  const uint32_t word = project_vertex();
  // Gives RAM a good shadow beforehand, so a store leaking out of the sandbox would replace it.
  gte_precision_store_word(RAM_ADDR, 14);
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(pgxp_test_active(), 0);
  const PgxpStats before = stats();
  // A different position, so the sandboxed vertex cannot be mistaken for the earlier one.
  translation_only(30, 40, 1000, 1000);
  gte_execute(&ctx, 0x01 | SF);  // computes normally
  EXPECT_EQ(gte_read_data(&ctx, 14), pack(30, 40));
  // The same store as before the sandbox, now expected to do nothing to the shadow in RAM.
  gte_precision_store_word(RAM_ADDR, 14);
  gte_replay_side_effects_end();
  EXPECT_EQ(stats().produced, before.produced);
  EXPECT_EQ(pgxp_test_active(), 1);
  int32_t x = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(RAM_ADDR, word, 10, 20, &x, nullptr, nullptr), 2)
      << "memory untouched";
  EXPECT_EQ(x, fixed(10.5));
}

// ---- Generations ----

TEST_F(PgxpTest, InvalidationWaitsForTheOutermostSuspensionToEnd) {
  pgxp_test_seed_gte_sxy(0, 0x10001u, fixed(1.5), fixed(1.5), 0, 1);
  const uint32_t gen = pgxp_test_generation();
  // Unlike the replay sandbox, suspensions nest: the inner call returns 0 but still raises the
  // depth, so each begin needs its own end.
  EXPECT_EQ(pgxp_suppress_begin(), 1);
  EXPECT_EQ(pgxp_suppress_begin(), 0);
  EXPECT_EQ(pgxp_test_suppress_depth(), 2);
  EXPECT_EQ(pgxp_test_active(), 0);
  // Remembered rather than carried out: the generation moves only when the depth returns to 0.
  pgxp_invalidate_all();
  pgxp_gte_reg_written(12, 0x20002u);  // ignored while suspended
  EXPECT_EQ(pgxp_test_generation(), gen);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_generation(), gen);
  EXPECT_EQ(pgxp_test_active(), 0);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
  EXPECT_EQ(pgxp_test_active(), 1);
  pgxp_suppress_end();  // at depth 0: nothing
  EXPECT_EQ(pgxp_test_suppress_depth(), 0);
  int valid = -1;
  uint32_t word = 0;
  pgxp_test_get_gte_sxy(0, &word, nullptr, nullptr, nullptr, &valid);
  // The word is still the seeded one, so the register write during the suspension left no trace.
  // Invalidating advances the generation and does not erase the entry; it merely stops being
  // current.
  EXPECT_EQ(word, 0x10001u);
  EXPECT_EQ(valid, 0) << "the old shadow is no longer current";
}

TEST_F(PgxpTest, TheGenerationWrapClearsEveryTable) {
  // The last value before the counter wraps, so the next invalidation is the one that must clear
  // the tables.
  pgxp_test_set_generation(0xFFFFFFFFu);
  const uint32_t word = project_vertex();
  gte_precision_store_word(RAM_ADDR, 14);
  gte_precision_store_word(SCRATCH_ADDR, 14);
  // Makes sure the shadows are current in the last generation, so the misses below are due to the
  // invalidation.
  ASSERT_EQ(pgxp_load_precise_word(RAM_ADDR, word, nullptr, nullptr, nullptr), 1);
  pgxp_invalidate_all();
  // The count goes on at 1 and not 0. Entries left from an earlier generation 1 would look current
  // again, which is why the wrap has to zero the tables.
  EXPECT_EQ(pgxp_test_generation(), 1u);
  uint32_t w = 1;
  int valid = -1;
  pgxp_test_get_gte_sxy(2, &w, nullptr, nullptr, nullptr, &valid);
  EXPECT_EQ(w, 0u) << "zeroed, not merely stale";
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(pgxp_load_precise_word(RAM_ADDR, word, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pgxp_load_precise_word(SCRATCH_ADDR, word, nullptr, nullptr, nullptr), 0);
  // Generation 1 now holds nothing stale: a new projection is found again.
  project_vertex();
  gte_precision_store_word(RAM_ADDR, 14);
  EXPECT_EQ(pgxp_load_precise_word(RAM_ADDR, word, nullptr, nullptr, nullptr), 1);
}

TEST_F(PgxpTest, SwitchingOffStopsTheHooksAndSwitchingOnStartsAfresh) {
  const uint32_t gen = pgxp_test_generation();
  EXPECT_EQ(pgxp_set_enabled(1), 1);
  // Setting the state it already has must not advance the generation, or every live shadow would
  // be lost for nothing.
  EXPECT_EQ(pgxp_test_generation(), gen) << "no change, nothing happens";
  EXPECT_EQ(pgxp_set_enabled(0), 0);
  EXPECT_EQ(pgxp_enabled(), 0);
  EXPECT_EQ(pgxp_test_active(), 0);
  // Switching off also starts a new generation, so shadows from before cannot return when PGXP is
  // switched on again.
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
  // While PGXP is on, LUI gives its destination a shadow in either CPU mode, so a missing one
  // below shows that the hook did not run.
  psx_pgxp_alu(&ctx, i_type(LUI, 0, 8, 0x12), 0x00120000u, 0, 0);  // no effect while off
  EXPECT_EQ(pgxp_set_enabled(1), 1);
  EXPECT_EQ(pgxp_test_generation(), gen + 2);
  EXPECT_EQ(gpr(8, 0x00120000u).flags, 0);
}

}  // namespace

namespace {

// Stores of registers other than the screen FIFO carry no precise vertex.
TEST_F(PgxpTest, OnlyScreenRegisterStoresCarryShadows) {
  project_vertex();
  const PgxpStats before = stats();
  // These include vertex, IR, depth and MAC registers; storing them must not count as a store of a
  // precise vertex.
  for (uint32_t reg : {0u, 9u, 11u, 16u, 19u, 24u, 31u}) gte_precision_store_word(RAM_ADDR, reg);
  EXPECT_EQ(stats().swc2_stores, before.swc2_stores);
  // The offset of 4 * reg gives each register its own word in RAM.
  for (uint32_t reg : {12u, 13u, 14u, 15u}) gte_precision_store_word(RAM_ADDR + 4 * reg, reg);
  // One RTPS fills SXY2, which SXYP mirrors, so registers 14 and 15 count. A screen register
  // without a current shadow adds nothing to swc2_stores.
  EXPECT_EQ(stats().swc2_stores - before.swc2_stores, 2u) << "SXY0 and SXY1 hold no current shadow";
}

}  // namespace
