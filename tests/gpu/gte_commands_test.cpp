// The 22 commands: every command word against the independent model on many register files,
// hand-worked saturation and FLAG cases, the perspective division, timing and the stop on an
// undefined command.
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gte_fixture.h"
#include "tests/core/scratch_dir.h"

namespace {

// ---- Register files for the model comparison ----

enum class Kind { Realistic, Wild, Edges };

// Builds one random input for both the model and the GTE. Realistic keeps values in the ranges of
// ordinary geometry so that many results stay unsaturated, Wild fills every register with raw
// random bits, and Edges gathers values around the sign and width limits.
RefRegs make_regs(Kind kind, Rng& rng) {
  RefRegs r{};
  // Mostly values at or next to the 16-bit and 32-bit sign changes, together with 0x1000 and
  // 0xFFFFF000, which are 1.0 and -1.0 in the GTE's 4.12 fixed point.
  static const uint32_t kEdge[] = {0,           1,      0xFFFFFFFFu, 0x7FFF,
                                   0xFFFF8000u, 0x8000, 0xFFFF,      0x7FFFFFFF,
                                   0x80000000u, 0x1000, 0xFFFFF000u, 0x00FF00FFu};
  auto edge = [&]() { return kEdge[rng.next() % (sizeof kEdge / sizeof kEdge[0])]; };
  // Despite its name this does not narrow to 16 bits. The drawn number is stored as a 32-bit two's
  // complement value, which the wider ranges further down, such as the screen offsets, rely on.
  auto s16 = [&](int32_t lo, int32_t hi) { return (uint32_t)rng.range(lo, hi); };
  // The order in which the two numbers are drawn is up to the compiler, so a given case number may
  // hold different values in another build. The comparison does not suffer, since the model and
  // the GTE receive the same file.
  auto pair16 = [&](int32_t lo, int32_t hi) { return pack(rng.range(lo, hi), rng.range(lo, hi)); };
  switch (kind) {
    case Kind::Wild:
      for (int k = 0; k < 32; ++k) {
        r.d[k] = rng.next();
        r.c[k] = rng.next();
      }
      break;
    case Kind::Edges:
      for (int k = 0; k < 32; ++k) {
        // Half of the registers get one edge value as a full word and the rest get two edge values
        // packed as 16-bit halves, because many registers hold a pair of 16-bit numbers.
        r.d[k] = (rng.next() & 1) ? edge() : pack((int32_t)edge(), (int32_t)edge());
        r.c[k] = (rng.next() & 1) ? edge() : pack((int32_t)edge(), (int32_t)edge());
      }
      break;
    case Kind::Realistic:
      // Data registers 0 to 5 are the three input vectors: the even register packs x and y, the
      // odd one after it holds z.
      for (int k = 0; k < 6; k += 2) {
        r.d[k] = pair16(-0x800, 0x800);
        r.d[k + 1] = s16(-0x800, 0x800);
      }
      r.d[6] = rng.next();
      // IR0 is the depth cue factor, kept here between 0 and 1.0 (0x1000).
      r.d[8] = s16(0, 0x1000);
      for (int k = 9; k <= 11; ++k) r.d[k] = s16(-0x1000, 0x1000);
      for (int k = 12; k <= 14; ++k) r.d[k] = pair16(-0x200, 0x200);
      for (int k = 16; k <= 19; ++k) r.d[k] = s16(0, 0xFFFF);
      for (int k = 20; k <= 22; ++k) r.d[k] = rng.next();
      for (int k = 24; k <= 27; ++k) r.d[k] = s16(-0x10000, 0x10000);
      r.d[30] = rng.next();
      for (int base : {0, 8, 16})
        for (int k = 0; k < 5; ++k) r.c[base + k] = pair16(-0x1000, 0x1000);
      r.c[5] = s16(-0x400, 0x400);
      r.c[6] = s16(-0x400, 0x400);
      r.c[7] = s16(0, 0x2000);
      for (int k = 13; k <= 15; ++k) r.c[k] = s16(-0x400, 0x1000);
      for (int k = 21; k <= 23; ++k) r.c[k] = s16(0, 0x1000);
      // The screen offsets are 16.16 fixed point, so this range is -512 to 512 pixels.
      r.c[24] = s16(-0x2000000, 0x2000000);
      r.c[25] = s16(-0x2000000, 0x2000000);
      r.c[26] = s16(50, 1200);
      r.c[27] = s16(-0x200, 0x200);
      r.c[28] = s16(-0x2000000, 0x2000000);
      // The average scales are 4.12 fractions. One third is 0x555 and one quarter is 0x400, so the
      // ranges here and on the following line reach a little past the usual values.
      r.c[29] = s16(0, 0x600);
      r.c[30] = s16(0, 0x500);
      break;
  }
  // Leaves stale error bits in FLAG, so a command that failed to start from a clear FLAG would
  // differ from the model. Bit 31 is masked out because it is a summary of other bits.
  r.c[31] = rng.next() & 0x7FFFF000u;
  canonical_form(r);
  return r;
}

struct CommandCase {
  std::string name;
  uint32_t word;
};

// GoogleTest finds this by the argument's type and prints the case name in its messages in place
// of the raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

// Gives 276 words: 21 commands with the four combinations of SF and LM make 84, and the 64 MVMVA
// selections with three combinations each make 192. MVMVA with LM but without SF is not in the
// list. Every name must be unique and made of letters, digits and underscores, as GoogleTest
// requires for parameter names.
std::vector<CommandCase> all_command_words() {
  struct Base {
    const char* name;
    uint32_t word;
  };
  static const Base kBase[] = {
      {"RTPS", 0x01},  {"NCLIP", 0x06}, {"OP", 0x0C},   {"DPCS", 0x10}, {"INTPL", 0x11},
      {"NCDS", 0x13},  {"CDP", 0x14},   {"NCDT", 0x16}, {"NCCS", 0x1B}, {"CC", 0x1C},
      {"NCS", 0x1E},   {"NCT", 0x20},   {"SQR", 0x28},  {"DPCL", 0x29}, {"DPCT", 0x2A},
      {"AVSZ3", 0x2D}, {"AVSZ4", 0x2E}, {"RTPT", 0x30}, {"GPF", 0x3D},  {"GPL", 0x3E},
      {"NCCT", 0x3F},
  };
  std::vector<CommandCase> out;
  auto add = [&](std::string name, uint32_t word) { out.push_back({std::move(name), word}); };
  for (const Base& b : kBase) {
    add(std::string(b.name), b.word);
    add(std::string(b.name) + "_sf", b.word | SF);
    add(std::string(b.name) + "_lm", b.word | LM);
    add(std::string(b.name) + "_sf_lm", b.word | SF | LM);
  }
  // MVMVA: every matrix, vector and translation choice.
  for (uint32_t mx = 0; mx < 4; ++mx)
    for (uint32_t v = 0; v < 4; ++v)
      for (uint32_t cv = 0; cv < 4; ++cv) {
        std::string n =
            "MVMVA_mx" + std::to_string(mx) + "_v" + std::to_string(v) + "_cv" + std::to_string(cv);
        add(n + "_sf", mvmva_word(mx, v, cv) | SF);
        add(n + "_sf_lm", mvmva_word(mx, v, cv) | SF | LM);
        add(n, mvmva_word(mx, v, cv));
      }
  return out;
}

class AgainstModel : public GteTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(AgainstModel, EveryRegisterMatches) {
  const CommandCase& c = GetParam();
  // Undefined fields of the command word (bits 6-9, 11, 12, 20-24) change nothing.
  const uint32_t noise[] = {0, 0x01F01BC0u};
  for (Kind kind : {Kind::Realistic, Kind::Wild, Kind::Edges}) {
    // The seed depends only on the command word and the kind, so a failing case comes back with
    // the same inputs whichever other tests run. The kind is shifted to bit 40 to stay clear of
    // the 32-bit command word.
    Rng rng(0x9E3779B97F4A7C15ull ^ c.word ^ ((uint64_t)kind << 40));
    for (int n = 0; n < 60; ++n) {
      const RefRegs in = make_regs(kind, rng);
      RefRegs want = in;
      ref_command(want, c.word);
      load(in);
      // Odd cases set the undefined bits while the model is always given the plain word, so any
      // influence of those bits shows up as a difference.
      gte_execute(&ctx, c.word | noise[n & 1]);
      const RefRegs got = regs();
      // All 64 registers are compared, not just the outputs of the command, which also catches a
      // write to a register the command should leave alone.
      for (int k = 0; k < 32; ++k) {
        ASSERT_EQ(got.d[k], want.d[k])
            << c.name << " data " << k << ", case " << n << " kind " << (int)kind;
        ASSERT_EQ(got.c[k], want.c[k])
            << c.name << " control " << k << ", case " << n << " kind " << (int)kind;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, AgainstModel, ::testing::ValuesIn(all_command_words()),
                         [](const ::testing::TestParamInfo<CommandCase>& i) {
                           return i.param.name;
                         });

// ---- Hand-worked cases: saturation and FLAG ----

struct Write {
  // True selects the control registers, false the data registers. The constants C and D below
  // supply it in the tables.
  bool ctrl;
  uint32_t reg;
  uint32_t value;
};

struct Expect {
  bool ctrl;
  uint32_t reg;
  uint32_t value;
};

// One hand-worked command: setup is written in order, cmd is run, and then only the registers
// named in expect are looked at. A result left out of expect is not checked here.
struct WorkedCase {
  const char* name;
  std::vector<Write> setup;
  uint32_t cmd;
  std::vector<Expect> expect;
};

void PrintTo(const WorkedCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr bool D = false;
constexpr bool C = true;
constexpr uint32_t FLAG = 31;

// Projection of V0 = 0 whose translation alone places the vertex (sf = 1): IR1 = TRX,
// IR2 = TRY, SZ3 = TRZ, n = H / SZ3; DQA = 1 makes MAC0 the quotient n.
std::vector<Write> projection(int32_t tx, int32_t ty, int32_t tz, uint32_t h, int32_t dqa = 1,
                              int32_t dqb = 0) {
  // The quotient is in units of 1/65536, so h = 1000 with tz = 1000 gives n = 0x10000. A larger
  // dqa scales it: 0x200 makes MAC0 0x2000000, and that shifted right by 12 is 0x2000, above the
  // IR0 limit of 0x1000.
  return {{C, 5, (uint32_t)tx}, {C, 6, (uint32_t)ty},   {C, 7, (uint32_t)tz},
          {C, 26, h},           {C, 27, (uint32_t)dqa}, {C, 28, (uint32_t)dqb}};
}

// In sqr_saturates_ir1, 0x7FFF squared is 0x3FFF0001. MAC1 keeps it, IR1 is clamped to 0x7FFF, and
// FLAG gets bit 24 for IR1 and bit 31 as the summary. Not every error reaches the summary: in the
// gpf case 0x7FFF / 16 is too large for a colour byte and -16 / 16 is negative, which sets bits 21
// and 19 but leaves bit 31 clear. In avsz4_average, 1000 * 0x400 is 0xFA000, and shifted right by
// 12 it gives 250.
const WorkedCase kWorked[] = {
    {"sqr_saturates_ir1",
     {{D, 9, 0x7FFF}},
     0x28,
     {{D, 25, 0x3FFF0001u}, {D, 9, 0x7FFF}, {C, FLAG, 0x81000000u}}},
    {"sqr_sf_in_range",
     {{D, 9, 0x1000}},
     0x28 | SF,
     {{D, 25, 0x1000}, {D, 9, 0x1000}, {C, FLAG, 0}}},
    {"op_lm_clamps_negative_ir",
     {{C, 0, 0x1000},
      {C, 2, 0x1000},
      {C, 4, 0x1000},
      {D, 9, 0x100},
      {D, 10, 0x200},
      {D, 11, 0x300}},
     0x0C | SF | LM,
     {{D, 25, 0x100}, {D, 26, 0xFFFFFE00u}, {D, 27, 0x100}, {D, 10, 0}, {C, FLAG, 0x80800000u}}},
    {"mvmva_44bit_positive_overflow",
     {{C, 5, 0x7FFFFFFF}},
     0x12 | (3u << 17),
     {{D, 25, 0xFFFFF000u}, {D, 9, 0xFFFFF000u}, {C, FLAG, 0xC0000000u}}},
    {"mvmva_44bit_negative_overflow",
     {{C, 6, 0x80000000u}},
     0x12 | (3u << 17),
     {{D, 26, 0}, {C, FLAG, 0x84000000u}}},
    {"mvmva_shifted_sum_below_44bit_bound",
     {{C, 5, 0x7FFFFFFF}},
     0x12 | (3u << 17) | SF,
     {{D, 25, 0x7FFFFFFFu}, {D, 9, 0x7FFF}, {C, FLAG, 0x81000000u}}},
    {"mvmva_zero_matrix_gives_translation",
     {{C, 5, 5}, {C, 6, 0xFFFFFFFAu}, {C, 7, 7}, {D, 0, pack(100, 200)}, {C, 0, 0x10001000u}},
     mvmva_word(3, 0, 0) | SF,
     {{D, 25, 5}, {D, 26, 0xFFFFFFFAu}, {D, 27, 7}, {C, FLAG, 0}}},
    {"mvmva_without_translation",
     {{C, 0, 0x1000},
      {C, 2, 0x1000},
      {C, 4, 0x1000},
      {C, 5, 999},
      {D, 0, pack(10, 20)},
      {D, 1, 30}},
     mvmva_word(0, 0, 3) | SF,
     {{D, 25, 10}, {D, 26, 20}, {D, 27, 30}}},
    {"mvmva_far_colour_translation",
     {{C, 21, 0x100}, {C, 22, 0xFFFFFF00u}, {C, 23, 3}},
     mvmva_word(3, 0, 2) | SF,
     {{D, 25, 0x100}, {D, 26, 0xFFFFFF00u}, {D, 27, 3}}},
    {"gpf_colour_flags_leave_summary_clear",
     {{D, 8, 0x1000}, {D, 9, 0x7FFF}, {D, 10, 0x10}, {D, 11, 0xFFFFFFF0u}, {D, 6, 0x7F000000u}},
     0x3D | SF,
     {{D, 22, 0x7F0001FFu}, {C, FLAG, 0x00280000u}}},
    // IR3's flag (bit 22) is not part of the summary bit.
    {"cc_colour_saturation",
     {{C, 13, 0xFFFFFF00u}, {C, 14, 0x800}, {C, 15, 0x10000}, {D, 6, 0x00FF80FFu}},
     0x1C,
     {{D, 25, 0xFFFFFF01u},
      {D, 26, 0x400},
      {D, 27, 0x7F7F},
      {D, 11, 0x7F7F},
      {D, 22, 0x00FF4000u},
      {C, FLAG, 0x00680000u}}},
    {"avsz3_otz_saturates_without_mac0_flag",
     {{D, 17, 0xFFFF}, {D, 18, 0xFFFF}, {D, 19, 0xFFFF}, {C, 29, 0x1000}},
     0x2D,
     {{D, 24, 0x2FFFD000u}, {D, 7, 0xFFFF}, {C, FLAG, 0x80040000u}}},
    {"avsz3_mac0_overflow",
     {{D, 17, 0xFFFF}, {D, 18, 0xFFFF}, {D, 19, 0xFFFF}, {C, 29, 0x7FFF}},
     0x2D,
     {{D, 24, 0x7FFB8003u}, {D, 7, 0xFFFF}, {C, FLAG, 0x80050000u}}},
    {"avsz3_negative_scale",
     {{D, 17, 1}, {C, 29, 0xFFFF}},
     0x2D,
     {{D, 24, 0xFFFFFFFFu}, {D, 7, 0}, {C, FLAG, 0x80040000u}}},
    {"avsz4_average",
     {{D, 16, 100}, {D, 17, 200}, {D, 18, 300}, {D, 19, 400}, {C, 30, 0x400}},
     0x2E,
     {{D, 24, 0xFA000}, {D, 7, 250}, {C, FLAG, 0}}},
    {"nclip_counter_clockwise",
     {{D, 12, pack(0, 0)}, {D, 13, pack(10, 0)}, {D, 14, pack(0, 10)}},
     0x06,
     {{D, 24, 100}}},
    {"nclip_clockwise",
     {{D, 12, pack(0, 0)}, {D, 13, pack(0, 10)}, {D, 14, pack(10, 0)}},
     0x06,
     {{D, 24, 0xFFFFFF9Cu}}},
    {"nclip_mac0_overflow",
     {{D, 12, pack(0x7FFF, 0)}, {D, 13, pack(-0x8000, 0x7FFF)}, {D, 14, pack(0, -0x8000)}},
     0x06,
     {{D, 24, 0xBFFE8001u}, {C, FLAG, 0x80010000u}}},
    {"rtps_screen_bounds_not_flagged",
     projection(0x3FF, -0x400, 1000, 1000),
     0x01 | SF,
     {{D, 14, 0xFC0003FFu}, {D, 15, 0xFC0003FFu}, {D, 24, 0x10000}, {C, FLAG, 0}}},
    {"rtps_screen_clamped",
     projection(0x400, -0x401, 1000, 1000),
     0x01 | SF,
     {{D, 14, 0xFC0003FFu}, {C, FLAG, 0x80006000u}}},
    {"rtps_sf0_large_translation",
     {{C, 7, 0x100}},
     0x01,
     {{D, 27, 0x100000}, {D, 11, 0x7FFF}, {D, 19, 0x100}, {C, FLAG, 0}}},
    {"rtps_depth_beyond_16_bits",
     {{C, 7, 0x9000}},
     0x01,
     {{D, 27, 0x9000000}, {D, 11, 0x7FFF}, {D, 19, 0x9000}, {C, FLAG, 0x00400000u}}},
    {"rtps_negative_depth",
     projection(0, 0, -5, 1000),
     0x01 | SF,
     {{D, 19, 0}, {D, 24, 0x1FFFF}, {C, FLAG, 0x80060000u}}},
    {"rtps_ir0_clamped_without_summary",
     projection(0, 0, 1000, 1000, 0x200),
     0x01 | SF,
     {{D, 24, 0x2000000}, {D, 8, 0x1000}, {C, FLAG, 0x00001000u}}},
    {"rtps_mac0_overflow",
     projection(0, 0, 1000, 1000, 1, 0x7FFFFFFF),
     0x01 | SF,
     {{D, 24, 0x8000FFFFu}, {D, 8, 0x1000}, {C, FLAG, 0x80011000u}}},
    {"flag_written_before_has_no_effect",
     {{C, 31, 0x7FFFF000u}, {D, 9, 0x10}},
     0x28 | SF,
     {{C, FLAG, 0}}},
    {"ncds_far_colour_with_ir0_one",
     {{C, 8, 0x1000},
      {C, 10, 0x1000},
      {C, 12, 0x1000},
      {C, 16, 0x1000},
      {C, 18, 0x1000},
      {C, 20, 0x1000},
      {D, 0, pack(0x800, 0x400)},
      {D, 1, 0x200},
      {D, 6, 0x00204080u},
      {C, 21, 0x1000},
      {C, 22, 0x800},
      {C, 23, 0x400},
      {D, 8, 0x1000}},
     0x13 | SF,
     {{D, 22, 0x00082080u}, {D, 25, 0x800}, {D, 26, 0x200}, {D, 27, 0x80}, {C, FLAG, 0}}},
};

class Worked : public GteTest, public ::testing::WithParamInterface<WorkedCase> {};

TEST_P(Worked, GivesTheHandComputedRegisters) {
  const WorkedCase& c = GetParam();
  for (const Write& w : c.setup) {
    if (w.ctrl)
      gte_write_ctrl(&ctx, w.reg, w.value);
    else
      gte_write_data(&ctx, w.reg, w.value);
  }
  // The model starts from the registers as they read after the setup writes. This has to happen
  // before gte_execute, which overwrites the inputs.
  RefRegs model = regs();
  ref_command(model, c.cmd);
  gte_execute(&ctx, c.cmd);
  for (const Expect& e : c.expect) {
    const uint32_t got = e.ctrl ? ctx.cop2_ctrl[e.reg] : ctx.cop2_data[e.reg];
    EXPECT_EQ(got, e.value) << (e.ctrl ? "control " : "data ") << e.reg;
    // The expected number is held against the model too. When only one of the two checks fails, it
    // tells whether the GTE or the model has moved away from the hand-worked value.
    EXPECT_EQ(e.ctrl ? model.c[e.reg] : model.d[e.reg], e.value)
        << "the model agrees, register " << e.reg;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Worked, ::testing::ValuesIn(kWorked),
                         [](const ::testing::TestParamInfo<WorkedCase>& i) {
                           return std::string(i.param.name);
                         });

// With IR0 = 0 the depth cue changes nothing: NCDS then equals NCCS.
TEST_F(GteTest, NcdsWithoutDepthCueEqualsNccs) {
  Rng rng(5);
  for (int n = 0; n < 50; ++n) {
    RefRegs in = make_regs(Kind::Realistic, rng);
    // Register 8 is IR0. At zero, the far colour's share of the result is multiplied away.
    in.d[8] = 0;
    load(in);
    gte_execute(&ctx, 0x1B | SF);
    const RefRegs nccs = regs();
    // The first command overwrote its inputs, so the same file is loaded again before the second
    // one.
    load(in);
    gte_execute(&ctx, 0x13 | SF);
    const RefRegs ncds = regs();
    // Only data registers are compared. FLAG is left out because NCDS still works out its distance
    // to the far colour, and a saturation in that step can set bits that NCCS never sets.
    for (int k = 0; k < 32; ++k) EXPECT_EQ(ncds.d[k], nccs.d[k]) << "word " << k << ", case " << n;
  }
}

// ---- The perspective division ----

struct DivisionCase {
  const char* name;
  uint32_t h;
  int32_t sz3;
  uint32_t n;
  uint32_t flag;
};

void PrintTo(const DivisionCase& c, std::ostream* os) {
  *os << c.name;
}

// The quotient is H * 65536 / SZ3, so 500 / 1000 is 0x8000. Once H reaches twice SZ3 it no longer
// fits: the result is 0x1FFFF with FLAG bits 31 and 17, as for 2000 / 1000. 0xFE3F is one less
// than twice 0x7F20, so no overflow is reported, yet the approximated reciprocal still lands on
// the 0x1FFFF limit, where the exact quotient rounds to 0x1FFFE.
const DivisionCase kDivisions[] = {
    {"h1000_sz1000", 1000, 1000, 0x10000, 0},
    {"h1_sz1", 1, 1, 0x10000, 0},
    {"h300_sz1_overflows", 300, 1, 0x1FFFF, 0x80020000u},
    {"sz0_overflows", 1000, 0, 0x1FFFF, 0x80020000u},
    {"h0_sz0_overflows", 0, 0, 0x1FFFF, 0x80020000u},
    {"h0_sz1", 0, 1, 0, 0},
    {"h_equal_twice_sz_overflows", 2000, 1000, 0x1FFFF, 0x80020000u},
    {"unr_saturates_without_flag", 0xFE3F, 0x7F20, 0x1FFFF, 0},
    {"h500_sz1000_half", 500, 1000, 0x8000, 0},
};

class Division : public GteTest, public ::testing::WithParamInterface<DivisionCase> {};

TEST_P(Division, GivesTheQuotientInMac0) {
  const DivisionCase& c = GetParam();
  translation_only(0, 0, c.sz3, c.h);
  gte_write_ctrl(&ctx, 27, 1);  // DQA = 1, DQB = 0: MAC0 = n
  gte_execute(&ctx, 0x01 | SF);
  EXPECT_EQ(ctx.cop2_data[24], c.n);
  // The whole FLAG word is compared, so the division must be the only thing that can raise a bit.
  // The zero x and y translations see to that.
  EXPECT_EQ(ctx.cop2_ctrl[31], c.flag);
  bool overflow = false;
  // A negative depth is passed to the model as 0, the value SZ3 saturates to. The model's own
  // overflow result goes unchecked here and is compared in the sweep below.
  EXPECT_EQ(ref_divide(c.h, (uint32_t)(c.sz3 < 0 ? 0 : c.sz3), &overflow), c.n)
      << "the model agrees";
}

INSTANTIATE_TEST_SUITE_P(Cases, Division, ::testing::ValuesIn(kDivisions),
                         [](const ::testing::TestParamInfo<DivisionCase>& i) {
                           return std::string(i.param.name);
                         });

// Every depth for a few focal lengths. The reciprocal method stays within 3 units (of 1/65536)
// of the rounded exact quotient over the whole input range (or both saturate).
TEST_F(GteTest, DivisionSweepFollowsTheReciprocalMethod) {
  gte_write_ctrl(&ctx, 27, 1);
  for (uint32_t h : {1u, 100u, 1000u, 0x7FFFu, 0xFFFFu}) {
    gte_write_ctrl(&ctx, 26, h);
    // Starts at 1 because the exact quotient below divides by sz. Depth zero is covered by the
    // table above.
    for (uint32_t sz = 1; sz <= 0xFFFF; ++sz) {
      // With no rotation or vertex contribution and SF set, SZ3 equals this translation.
      gte_write_ctrl(&ctx, 7, sz);
      gte_execute(&ctx, 0x01 | SF);
      bool overflow = false;
      const uint32_t want = ref_divide(h, sz, &overflow);
      ASSERT_EQ(ctx.cop2_data[24], want) << "H " << h << " SZ3 " << sz;
      // Only bit 17, the division overflow, is compared. Depths above 0x7FFF also saturate IR3 and
      // set a bit of their own, so the full FLAG word would not match a plain yes or no.
      ASSERT_EQ((ctx.cop2_ctrl[31] >> 17) & 1, overflow ? 1u : 0u) << "H " << h << " SZ3 " << sz;
      if (!overflow) {
        // Computes twice the quotient, adds 1 and halves it, which rounds to nearest in integers.
        // For h = 1 and sz = 9, 131072 / 9 gives 14563, and 14564 / 2 = 7282, where the true value
        // is about 7281.8.
        const int64_t exact = (((int64_t)h * 0x20000 / sz) + 1) / 2;
        const int64_t capped = exact > 0x1FFFF ? 0x1FFFF : exact;
        ASSERT_LE(std::llabs((int64_t)want - capped), 3) << "H " << h << " SZ3 " << sz;
      }
    }
  }
}

// ---- RTPT ----

TEST_F(GteTest, RtptLeavesTheLastVertexInTheFifoAndDepthCueOfV2) {
  // 1.0 on the diagonal makes the rotation an identity, so each vertex keeps its coordinates and
  // is only divided by its depth: (6, 8) at 2000 becomes (3, 4), and (20, 24) at 4000 becomes (5,
  // 6).
  gte_write_ctrl(&ctx, 0, 0x1000);
  gte_write_ctrl(&ctx, 2, 0x1000);
  gte_write_ctrl(&ctx, 4, 0x1000);
  gte_write_ctrl(&ctx, 26, 1000);
  gte_write_ctrl(&ctx, 27, 1);
  gte_write_data(&ctx, 0, pack(1, 2));
  gte_write_data(&ctx, 1, 1000);
  gte_write_data(&ctx, 2, pack(6, 8));
  gte_write_data(&ctx, 3, 2000);
  gte_write_data(&ctx, 4, pack(20, 24));
  gte_write_data(&ctx, 5, 4000);
  gte_execute(&ctx, 0x30 | SF);
  // n = H / Z: 1, 1/2 and 1/4 for the three depths.
  EXPECT_EQ(ctx.cop2_data[12], pack(1, 2));
  EXPECT_EQ(ctx.cop2_data[13], pack(3, 4));
  EXPECT_EQ(ctx.cop2_data[14], pack(5, 6));
  // Register 15 reads back the newest entry of the screen coordinate FIFO, so it matches register
  // 14.
  EXPECT_EQ(ctx.cop2_data[15], pack(5, 6));
  EXPECT_EQ(ctx.cop2_data[17], 1000u);
  EXPECT_EQ(ctx.cop2_data[18], 2000u);
  EXPECT_EQ(ctx.cop2_data[19], 4000u);
  EXPECT_EQ(ctx.cop2_data[24], 0x4000u) << "MAC0 from V2's quotient";
  EXPECT_EQ(ctx.cop2_data[25], 20u) << "MAC1 of the last vector";
  EXPECT_EQ(ctx.cop2_ctrl[31], 0u);
}

// ---- Timing ----

TEST_F(GteTest, CommandsRecordTheirLatencyAndWaitForThePreviousOne) {
  const uint64_t start = psx_cycle_count;
  gte_execute(&ctx, 0x30);  // RTPT
  // Issuing a command only notes when its result will be ready. The clock itself moves when
  // something has to wait for that result.
  EXPECT_EQ(ctx.gte_ready_cycle, start + psx_gte_cmd_latency(0x30));
  gte_execute(&ctx, 0x06);  // NCLIP waits for RTPT first
  EXPECT_EQ(psx_cycle_count, start + psx_gte_cmd_latency(0x30));
  // The second latency counts from the clock after the wait, so back-to-back commands add up and
  // do not overlap.
  EXPECT_EQ(ctx.gte_ready_cycle, psx_cycle_count + psx_gte_cmd_latency(0x06));
}

// ---- Undefined command numbers ----


struct UndefinedCase {
  const char* name;
  uint32_t word;
  // The exact message, expected both on the standard error stream and, followed by a newline, as
  // the entire content of the crash file.
  const char* line;
};

void PrintTo(const UndefinedCase& c, std::ostream* os) {
  *os << c.name;
}

class Undefined : public GteTest, public ::testing::WithParamInterface<UndefinedCase> {};

TEST_P(Undefined, StopsTheMachineNamingTheCommandWord) {
  const UndefinedCase& c = GetParam();
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  std::string pattern;
  for (const char* p = c.line; *p; ++p) {
    // EXPECT_EXIT treats its last argument as a regular expression. Unescaped parentheses would
    // form a group and fail to match the literal ones in the message.
    if (*p == '(' || *p == ')') pattern += '\\';
    pattern += *p;
  }
  // The command runs in a child process, so the exit does not end the test run. What it leaves
  // behind for the parent is the file read on the next line.
  EXPECT_EXIT(gte_execute(&ctx, c.word), ::testing::ExitedWithCode(1), pattern);
  EXPECT_EQ(read_file("psx_crash.txt"), std::string(c.line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Undefined,
    ::testing::Values(
        UndefinedCase{"zero", 0x00000000u, "GTE: undefined command 0x00 (command word 0x00000000)"},
        UndefinedCase{"two", 0x00080002u, "GTE: undefined command 0x02 (command word 0x00080002)"},
        UndefinedCase{"3c", 0x0000003Cu, "GTE: undefined command 0x3C (command word 0x0000003C)"}),
    [](const ::testing::TestParamInfo<UndefinedCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Without the widescreen engine's precise-NCLIP setting no precise winding is formed: the
// branch test is the integer sign and nothing is counted.
TEST_F(GteTest, NclipBranchTestFallsBackToTheIntegerSign) {
  // The counters may already have been raised by other tests, so the starting values are kept and
  // compared afterwards.
  uint64_t hits0 = 0, fallbacks0 = 0, disagreements0 = 0;
  gte_nclip_precise_stats(&hits0, &fallbacks0, &disagreements0);
  // Seeds an entry for each of the three vertices, so the fallback below happens even though such
  // data has been supplied.
  for (int i = 0; i < 3; ++i) pgxp_test_seed_gte_sxy(i, 0, 0, 0, 0, 1);
  gte_write_data(&ctx, 12, pack(0, 0));
  gte_write_data(&ctx, 13, pack(0, 10));
  gte_write_data(&ctx, 14, pack(10, 0));
  gte_execute(&ctx, 0x06);
  const int32_t mac0 = (int32_t)ctx.cop2_data[24];
  // The points run clockwise, so the only term left is 10 * (0 - 10) = -100.
  ASSERT_LT(mac0, 0);
  EXPECT_EQ(gte_nclip_precise_bltz(mac0), 1);
  // The last NCLIP was negative, yet 100 gives 0: the sign of the argument decides, not the stored
  // MAC0.
  EXPECT_EQ(gte_nclip_precise_bltz(100), 0);
  uint64_t hits = 0, fallbacks = 0, disagreements = 0;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  EXPECT_EQ(hits, hits0);
  EXPECT_EQ(fallbacks, fallbacks0);
  EXPECT_EQ(disagreements, disagreements0);
  gte_nclip_precise_stats(nullptr, nullptr, nullptr);  // null outputs are skipped
}

// The dump functions have nothing to report: they return 0 and leave an empty string where there
// is room for one. A capacity of zero must leave the buffer alone, and a null buffer is accepted
// even with a non-zero capacity.
TEST(GteDiagnostics, KeepNoHistory) {
  char buffer[8] = "stale";
  EXPECT_EQ(gte_rtp_ring_dump_json(buffer, sizeof buffer, 16), 0);
  EXPECT_STREQ(buffer, "");
  std::strcpy(buffer, "stale");
  EXPECT_EQ(gte_fstat_dump_json(buffer, 0, 16), 0);
  EXPECT_STREQ(buffer, "stale") << "a zero capacity is not written";
  EXPECT_EQ(gte_latch_dump_json(nullptr, 8, 1), 0);
  EXPECT_EQ(gte_intpl_ring_dump_json(buffer, sizeof buffer, 1), 0);
  // One comparison covers four counters, which must stay at zero even after the commands executed
  // by the tests above.
  EXPECT_EQ(
      gte_get_exec_count() + gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
}

}  // namespace
