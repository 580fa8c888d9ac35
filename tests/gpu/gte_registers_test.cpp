// The 64 COP2 words: what each transfer stores and what each read returns, and that the
// backing words are canonical after every operation.
#include <string>
#include <vector>

#include "gte_fixture.h"

namespace {

using PSXTrelvik::GTE::GTEState;

// Checks the register file with a table of transfers and then with random writes. A TransferCase
// lists writes in order and the reads expected afterwards, and it runs twice: once through the CPU
// context with gte_write_* and gte_read_*, once through the MTC2, CTC2, MFC2 and CFC2 calls on a
// separate GTEState. The random test compares the backing words with canonical_form after every
// step. The last two tests cover a state load and what register writes do to the PGXP shadows of
// the screen registers.
struct Read {
  uint32_t reg;
  uint32_t value;
};

struct TransferCase {
  const char* name;
  bool ctrl;
  // Order matters: dqa_sign_extended writes register 27 twice, and a write to register 15 shifts
  // whatever 12 to 14 received before it.
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // (register, value), in order
  std::vector<Read> reads;                            // of the same register file
};

void PrintTo(const TransferCase& c, std::ostream* os) {
  *os << c.name;
}

// IRGB expands 5-bit fields to IR values: IR = field << 7.
uint32_t irgb_field(uint32_t v, int i) {
  // For v = 0x1234 the fields are 0x14, 0x11 and 4, so IR1 to IR3 become 0xA00, 0x880 and 0x200.
  return ((v >> (5 * i)) & 0x1F) << 7;
}

// Reading IRGB packs each IR as IR >> 7 held to 0..31: 0xF80 gives 31, 0xF7F gives 30, 0x1000
// would give 32 and is held at 31, and a negative IR gives 0. LZCR counts the leading bits equal
// to the sign bit, so 0xFF000000 gives 8 and 0x00010000 gives 15. Register numbers are cut to 8
// bits, so 0x105 means 5, but 32 is not wrapped round to 0: its write is dropped and it reads as
// 0.
const TransferCase kTransfers[] = {
    {"vz0_zero_extended", false, {{1, 0xFFFF8000u}}, {{1, 0x00008000u}}},
    {"vxy0_as_stored", false, {{0, 0x80017FFFu}}, {{0, 0x80017FFFu}}},
    {"otz_and_sz_zero_extended",
     false,
     {{7, 0xFFFF8001u}, {19, 0x12348765u}},
     {{7, 0x8001u}, {19, 0x8765u}}},
    {"ir0_sign_extended", false, {{8, 0x0000F000u}}, {{8, 0xFFFFF000u}}},
    {"ir1_sign_extended", false, {{9, 0x00008000u}}, {{9, 0xFFFF8000u}}},
    {"irgb_7fff_sets_ir_to_f80",
     false,
     {{28, 0x7FFFu}},
     {{9, 0xF80u}, {10, 0xF80u}, {11, 0xF80u}, {28, 0x7FFFu}, {29, 0x7FFFu}}},
    {"irgb_fields",
     false,
     {{28, 0xFFFF1234u}},
     {{9, irgb_field(0x1234, 0)},
      {10, irgb_field(0x1234, 1)},
      {11, irgb_field(0x1234, 2)},
      {28, 0x1234u}}},
    {"ir1_f80_packs_to_31", false, {{9, 0x0F80u}, {10, 0}, {11, 0}}, {{28, 31u}, {29, 31u}}},
    {"ir1_f7f_packs_to_30", false, {{9, 0x0F7Fu}, {10, 0}, {11, 0}}, {{28, 30u}}},
    {"ir1_negative_packs_to_0",
     false,
     {{9, 0xFFFFFFFFu}, {10, 0x1000u}, {11, 0x80u}},
     {{28, (1u << 10) | (31u << 5)}}},
    {"orgb_write_ignored", false, {{9, 0x100u}, {29, 0x7FFFu}}, {{28, 2u}, {29, 2u}, {9, 0x100u}}},
    {"lzcs_zero", false, {{30, 0}}, {{31, 32u}}},
    {"lzcs_all_ones", false, {{30, 0xFFFFFFFFu}}, {{31, 32u}}},
    {"lzcs_one", false, {{30, 1u}}, {{31, 31u}}},
    {"lzcs_sign_only", false, {{30, 0x80000000u}}, {{31, 1u}, {30, 0x80000000u}}},
    {"lzcs_negative", false, {{30, 0xFF000000u}}, {{31, 8u}}},
    {"lzcr_write_ignored", false, {{30, 0x00010000u}, {31, 5u}}, {{31, 15u}}},
    {"sxy2_fills_sxyp", false, {{14, 0x00640032u}}, {{14, 0x00640032u}, {15, 0x00640032u}}},
    {"sxyp_pushes_fifo",
     false,
     {{12, 0xAu}, {13, 0xBu}, {14, 0xCu}, {15, 0xDu}},
     {{12, 0xBu}, {13, 0xCu}, {14, 0xDu}, {15, 0xDu}}},
    {"res1_reads_zero", false, {{23, 0x12345678u}}, {{23, 0u}}},
    {"mac_and_rgb_as_stored",
     false,
     {{24, 0x80000001u}, {22, 0xFF00FF00u}},
     {{24, 0x80000001u}, {22, 0xFF00FF00u}}},
    {"register_number_low_8_bits",
     false,
     {{0x105u, 0xFFFF1234u}},
     {{5, 0x1234u}, {0x205u, 0x1234u}}},
    {"register_above_31_reads_0", false, {{32u, 0x1234u}}, {{32u, 0u}, {0, 0u}}},
    {"flag_keeps_bits_12_to_30", true, {{31, 0xFFFFFFFFu}}, {{31, 0x7FFFF000u}}},
    {"h_zero_extended", true, {{26, 0xFFFF8000u}}, {{26, 0x00008000u}}},
    {"dqa_sign_extended", true, {{27, 0xFFFF8000u}, {27, 0x00008000u}}, {{27, 0xFFFF8000u}}},
    {"zsf3_zsf4_sign_extended",
     true,
     {{29, 0x0000FFFEu}, {30, 0x00018000u}},
     {{29, 0xFFFFFFFEu}, {30, 0xFFFF8000u}}},
    {"rt33_l33_lb3_zero_extended",
     true,
     {{4, 0xFFFFFFFFu}, {12, 0x12348000u}, {20, 0xFFFF0001u}},
     {{4, 0xFFFFu}, {12, 0x8000u}, {20, 0x0001u}}},
    {"dqb_and_matrix_pairs_as_stored",
     true,
     {{28, 0x80000000u}, {0, 0xFFFF8000u}},
     {{28, 0x80000000u}, {0, 0xFFFF8000u}}},
};

class Transfers : public GteTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(Transfers, OnTheCpuContext) {
  const TransferCase& c = GetParam();
  for (auto [reg, value] : c.writes) {
    if (c.ctrl)
      gte_write_ctrl(&ctx, reg, value);
    else
      gte_write_data(&ctx, reg, value);
  }
  for (const Read& r : c.reads) {
    uint32_t got = c.ctrl ? gte_read_ctrl(&ctx, r.reg) : gte_read_data(&ctx, r.reg);
    EXPECT_EQ(got, r.value) << "register " << r.reg;
    // Canonical form: the backing word is the value a read returns.
    if (r.reg < 32) {
      // Numbers such as 0x205 have no backing word under that index, so only their reads are
      // compared.
      EXPECT_EQ(c.ctrl ? ctx.cop2_ctrl[r.reg] : ctx.cop2_data[r.reg], r.value) << "word " << r.reg;
    }
  }
}

TEST_P(Transfers, OnAWorkingRegisterFile) {
  const TransferCase& c = GetParam();
  // The state has to start zeroed: register_above_31_reads_0 expects register 0 to read 0 without
  // having written it.
  GTEState s{};
  for (auto [reg, value] : c.writes) {
    if (c.ctrl)
      PSXTrelvik::GTE::gte_ctc2(s, reg, value);
    else
      PSXTrelvik::GTE::gte_mtc2(s, reg, value);
  }
  for (const Read& r : c.reads) {
    uint32_t got =
        c.ctrl ? PSXTrelvik::GTE::gte_cfc2(s, r.reg) : PSXTrelvik::GTE::gte_mfc2(s, r.reg);
    EXPECT_EQ(got, r.value) << "register " << r.reg;
  }
}

INSTANTIATE_TEST_SUITE_P(Registers, Transfers, ::testing::ValuesIn(kTransfers),
                         [](const ::testing::TestParamInfo<TransferCase>& i) {
                           // googletest accepts only letters, digits and underscores here and
                           // needs unique names, which limits what a new case may be called.
                           return std::string(i.param.name);
                         });

// Every word stays canonical whatever sequence of writes reaches the register file.
TEST_F(GteTest, RandomWritesKeepEveryWordCanonical) {
  // The fixed seed repeats the same sequence, so a reported step number can be reached again.
  Rng rng(7);
  for (int step = 0; step < 4000; ++step) {
    const uint32_t reg = rng.next() % 34;  // 32 and 33 do not exist
    const uint32_t value = rng.next();
    if (rng.next() & 1)
      gte_write_ctrl(&ctx, reg, value);
    else
      gte_write_data(&ctx, reg, value);
    // The expectation is built from the words just reached, so this shows only that canonical_form
    // has nothing left to change. Which value a write stores is checked by the table above.
    RefRegs expect = regs();
    canonical_form(expect);
    for (uint32_t k = 0; k < 32; ++k) {
      // ASSERT stops at the first bad step, so the number printed names the write that broke the
      // form.
      ASSERT_EQ(ctx.cop2_data[k], expect.d[k]) << "data word " << k << " after step " << step;
      ASSERT_EQ(ctx.cop2_ctrl[k], expect.c[k]) << "control word " << k << " after step " << step;
      ASSERT_EQ(gte_read_data(&ctx, k), ctx.cop2_data[k]) << "data read " << k;
      ASSERT_EQ(gte_read_ctrl(&ctx, k), ctx.cop2_ctrl[k]) << "control read " << k;
    }
  }
}

TEST_F(GteTest, StateLoadRestoresCanonicalFormAndDropsShadows) {
  Rng rng(11);
  RefRegs garbage;
  for (uint32_t k = 0; k < 32; ++k) {
    garbage.d[k] = rng.next();
    garbage.c[k] = rng.next();
  }
  load(garbage);
  // Seeded after the load and before the canonicalising call, so the loss of this shadow checked
  // below is due to that call alone.
  pgxp_test_seed_gte_sxy(0, 0x00050005u, fixed(5.25), fixed(5.5), 100, 1);
  gte_canonicalize_cpu_state(&ctx);

  RefRegs expect = garbage;
  canonical_form(expect);
  for (uint32_t k = 0; k < 32; ++k) {
    EXPECT_EQ(ctx.cop2_data[k], expect.d[k]) << "data word " << k;
    EXPECT_EQ(ctx.cop2_ctrl[k], expect.c[k]) << "control word " << k;
  }
  // A CTC2 to FLAG keeps only bits 12 to 30, but this path does not mask. The loop above also
  // compares word 31, so canonical_form has to leave FLAG alone too.
  EXPECT_EQ(ctx.cop2_ctrl[31], garbage.c[31]) << "FLAG is left as loaded";
  EXPECT_FALSE(pgxp_get_gte_sxy(0, nullptr, nullptr)) << "shadows from before the load are gone";
}

// Only the SXY registers tell PGXP of a write, and never inside the replay sandbox.
TEST_F(GteTest, ScreenRegisterWritesReplaceTheirShadows) {
  // The words are 0x10001, 0x20002, 0x30003 and 0x40004 while the precise positions are all alike,
  // so the word tells which shadow ended up in which slot.
  for (int i = 0; i < 4; ++i)
    pgxp_test_seed_gte_sxy(i, 0x10001u * (uint32_t)(i + 1), fixed(1.5), fixed(1.5), 7, 1);

  gte_write_data(&ctx, 15, 0x00090009u);  // FIFO push of the integer words
  int valid[4];
  uint32_t word[4];
  for (int i = 0; i < 4; ++i)
    pgxp_test_get_gte_sxy(i, &word[i], nullptr, nullptr, nullptr, &valid[i]);
  EXPECT_EQ(valid[0], 7) << "SXY0's shadow is not shifted";
  EXPECT_EQ(word[0], 0x10001u);
  EXPECT_EQ(valid[1], 7) << "SXY1's shadow is not shifted";
  EXPECT_EQ(word[1], 0x20002u);
  EXPECT_EQ(valid[2], 0) << "SXY2 became a plain shadow";
  EXPECT_EQ(word[2], 0x00090009u);
  EXPECT_EQ(valid[3], 0);
  EXPECT_EQ(word[3], 0x00090009u);

  pgxp_test_seed_gte_sxy(0, 0x10001u, fixed(1.5), fixed(1.5), 7, 1);
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  // The refused inner begin needs no end of its own: the single end below already leaves the
  // sandbox.
  EXPECT_EQ(gte_replay_side_effects_begin(), 0) << "the sandbox does not nest";
  gte_write_data(&ctx, 12, 0x00440044u);
  gte_replay_side_effects_end();
  EXPECT_EQ(gte_read_data(&ctx, 12), 0x00440044u) << "the register itself is written";
  pgxp_test_get_gte_sxy(0, &word[0], nullptr, nullptr, nullptr, &valid[0]);
  EXPECT_EQ(word[0], 0x10001u) << "no PGXP notification inside the sandbox";
  EXPECT_EQ(valid[0], 7);

  // The same write as inside the sandbox now does replace the shadow, so only the sandbox made the
  // difference.
  gte_write_data(&ctx, 12, 0x00440044u);
  pgxp_test_get_gte_sxy(0, &word[0], nullptr, nullptr, nullptr, &valid[0]);
  EXPECT_EQ(word[0], 0x00440044u);
  EXPECT_EQ(valid[0], 0);
}

}  // namespace
