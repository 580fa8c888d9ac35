// Cull-site tables and the widened results of the game's screen-edge tests.
#include "tests/gpu/ws_fixture.h"

namespace {

using WsCullTest = WsTest;

// Instruction words.
constexpr uint32_t slti(uint32_t rt, uint32_t rs, uint32_t imm) {
  // The mask keeps a negative immediate from spilling into the register fields. slti(2, 3, 320)
  // gives 10 << 26 | 3 << 21 | 2 << 16 | 0x140 = 0x28620140.
  return 10u << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, uint32_t imm) {
  return 11u << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
constexpr uint32_t bltz(uint32_t rs, uint32_t off) {
  // Opcode 1 is shared by several branches. The rt field, left at 0 here, is what selects BLTZ.
  return 1u << 26 | rs << 21 | (off & 0xFFFFu);
}
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) {
  // Opcode 0 leaves the choice of operation to the low six bits, 0x21 here and 0x23 for SUBU.
  // Arguments come destination first, as in assembly, though rd sits below rs and rt in the word.
  return rs << 21 | rt << 16 | rd << 11 | 0x21u;
}
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) {
  return rs << 21 | rt << 16 | rd << 11 | 0x23u;
}
constexpr uint32_t kNop = 0;

TEST_F(WsCullTest, WideningsAtMargin53) {
  squash_16_9();
  ASSERT_EQ(psx_ws_x_margin(), 53);
  // -10 + 53 = 43, which is below even the unwidened 320.
  EXPECT_EQ(psx_ws_cull_sltiu(-10, 320), 1);
  EXPECT_EQ(psx_ws_cull_sltiu(-60, 320), 0) << "(-60 + 53) is huge unsigned";
  // The signed upper bound moves out by one margin to 320 + 53 = 373, and 373 itself is already
  // outside.
  EXPECT_EQ(psx_ws_cull_slti(360, 320), 1);
  EXPECT_EQ(psx_ws_cull_slti(373, 320), 0);
  EXPECT_EQ(psx_ws_cull_bltz(-53), 0);
  EXPECT_EQ(psx_ws_cull_bltz(-54), 1);
  // The bound comes from the instruction word's immediate, 0, and moves left to -53: -60 lies
  // below it, -50 does not.
  EXPECT_EQ(psx_ws_cull_slti_lower(-60, slti(2, 3, 0)), 1);
  EXPECT_EQ(psx_ws_cull_slti_lower(-50, slti(2, 3, 0)), 0);
  EXPECT_EQ(psx_ws_cull_vxrange(-20, sltiu(2, 3, 320)), 1);
  EXPECT_EQ(psx_ws_xclip_bound(100), 0x7FFFFFFF);
  // The bound is 16.16 fixed point and grows by both margins, 2 x 53 = 106 pixels.
  EXPECT_EQ(psx_ws_player_x_bound(320 << 16), (320 + 106) << 16);
  EXPECT_EQ(psx_ws_cull_keep_result(0, 5), 1);
}

TEST_F(WsCullTest, DepthAndPlaneRoundHalvesAwayFromZero) {
  squash_16_9();
  // Depth bounds scale by 4/3 and plane normals by the inverse, 3/4. The negative inputs matter
  // most: truncation would give -6 and -1 in place of -7 and -2.
  EXPECT_EQ(psx_ws_depth_bound(-5), -7);  // -6.67
  EXPECT_EQ(psx_ws_depth_bound(3), 4);
  EXPECT_EQ(psx_ws_plane_nx(4), 3);
  EXPECT_EQ(psx_ws_plane_nx(-2), -2);  // -1.5 -> -2
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(psx_ws_depth_bound(-5), -5) << "no margin, no change";
  EXPECT_EQ(psx_ws_xclip_bound(100), 100);
}

TEST_F(WsCullTest, SitesMatchEverySegmentViewAndTheConfiguredWord) {
  const uint32_t bias[1] = {0x80012340u};
  gpu_ws_set_explicit_cull_sites(bias, 1, nullptr, 0, nullptr, 0);
  // 0x8, 0xA and 0x0 at the top name the same physical word in different segments, so one
  // registered address answers for all three. The neighbouring word does not match.
  EXPECT_EQ(psx_ws_is_cull_bias_site(0xA0012340u), 1);
  EXPECT_EQ(psx_ws_is_cull_bias_site(0x00012340u), 1);
  EXPECT_EQ(psx_ws_is_cull_bias_site(0x80012344u), 0);

  const uint32_t addr[1] = {0x80020000u}, word[1] = {slti(2, 3, 320)}, forced[1] = {7};
  gpu_ws_set_cull_keep_sites(addr, word, forced, 1);
  // 99 is neither 0 nor 1, so a call that left out unwritten would show.
  uint32_t out = 99;
  EXPECT_EQ(psx_ws_cull_keep_site(0x80020000u, word[0], 0, &out), 1);
  EXPECT_EQ(out, 0u) << "no margin: the game's result";
  squash_16_9();
  EXPECT_EQ(psx_ws_cull_keep_site(0x80020000u, word[0], 0, &out), 1);
  EXPECT_EQ(out, 1u) << "forced result stored as 0/1";
  EXPECT_EQ(psx_ws_cull_keep_site(0x80020000u, slti(2, 3, 321), 0, &out), 0)
      << "a patched instruction is not the site";
  // The output pointer is optional: the match is still reported without it.
  EXPECT_EQ(psx_ws_cull_keep_site(0x80020000u, word[0], 0, nullptr), 1);
  // The site tables outlive a test and the fixture does not reset them, so they are emptied here.
  gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
  gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
}

TEST_F(WsCullTest, ListsAreCutTo64) {
  uint32_t many[70];
  for (int i = 0; i < 70; ++i) many[i] = 0x80010000u + 4u * (uint32_t)i;
  gpu_ws_set_depth_cull_sites(many, 70);
  // Index 63 is the 64th and last address kept. The rest of a longer list is dropped, not the
  // whole list.
  EXPECT_EQ(psx_ws_is_cull_depth_site(many[63]), 1);
  EXPECT_EQ(psx_ws_is_cull_depth_site(many[64]), 0);
  // A negative count acts as an empty list and replaces the earlier one.
  gpu_ws_set_depth_cull_sites(many, -1);
  EXPECT_EQ(psx_ws_is_cull_depth_site(many[0]), 0);
}

TEST_F(WsCullTest, AngleWidening) {
  // Angles count 4096 to the turn, so 1024 is 90 degrees. Results stop at 1023, even for a huge
  // unsigned input, while 0 and a zero margin change nothing.
  EXPECT_EQ(psx_ws_widen_angle_q12(1024, 53), 1023u);
  EXPECT_EQ(psx_ws_widen_angle_q12(0, 53), 0u);
  EXPECT_EQ(psx_ws_widen_angle_q12(0xFFFFFFF0u, 53), 1023u);
  EXPECT_EQ(psx_ws_widen_angle_q12(300, 0), 300u);
  for (uint32_t a = 1; a < 1024; ++a) {
    const uint32_t w = psx_ws_widen_angle_q12(a, 53);
    ASSERT_GE(w, 1u) << a;
    ASSERT_LE(w, 1023u) << a;
  }
  const uint32_t addr[1] = {0x80030000u};
  const uint32_t word[1] = {9u << 26 | 4u << 16 | 512u};  // addiu a0, zero, 512 (45 degrees)
  gpu_ws_set_angle_sites(addr, word, 1);
  squash_16_9();
  uint32_t out = 0;
  ASSERT_EQ(psx_ws_angle_site(0x80030000u, word[0], &out), 1);
  EXPECT_EQ(out, psx_ws_widen_angle_q12(512, 53));
  EXPECT_GT(out, 512u);
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d);
  // The thousand-odd direct widenings above are not in this count, just the one site call. The
  // maximum is taken before widening, hence 512.
  EXPECT_EQ(d.angle_calls, 1u);
  EXPECT_EQ(d.angle_max_unwidened, 512u);
}

TEST_F(WsCullTest, ScreenCullPatterns) {
  // A width immediate that is also a height immediate counts as a width only.
  const uint32_t both[2] = {320, 224};
  gpu_ws_set_cull_imms(both, 2, both, 2);
  const uint32_t only_320[1] = {slti(2, 3, 320)};
  // A width comparison alone is not enough: the function must also compare against a height.
  EXPECT_EQ(psx_ws_func_has_screen_cull(only_320, 1), 0);
  const uint32_t w_h[3] = {slti(2, 3, 320), kNop, sltiu(2, 4, 224)};
  EXPECT_EQ(psx_ws_func_has_screen_cull(w_h, 3), 0) << "224 is a width here";
  const uint32_t w_def[2] = {320, 321}, h_def[2] = {224, 241};
  gpu_ws_set_cull_imms(w_def, 2, h_def, 2);
  EXPECT_EQ(psx_ws_func_has_screen_cull(w_h, 3), 1);
  EXPECT_EQ(psx_ws_is_cull_w_imm(321), 1);
  EXPECT_EQ(psx_ws_is_cull_w_imm(224), 0);

  // Left/right edge pair: ADDU t, x, w; BLTZ t; ...; SUBU u, x, w; SLTI with the width.
  const uint32_t pair[5] = {addu(8, 4, 5), bltz(8, 10), kNop, subu(9, 4, 5), slti(2, 9, 320)};
  // The last argument is the index of the BLTZ. It tests register 8, which the ADDU before it
  // wrote, and the SLTI tests register 9 from the SUBU.
  EXPECT_EQ(psx_ws_cull_bltz_at(pair, 5, 1), 1);
  const uint32_t other_reg[5] = {addu(10, 4, 5), bltz(8, 10), kNop, subu(9, 4, 5), slti(2, 9, 320)};
  // The ADDU now writes register 10, so the branch no longer tests the sum and the pattern breaks.
  EXPECT_EQ(psx_ws_cull_bltz_at(other_reg, 5, 1), 0);
  const uint32_t delay_slot[2] = {bltz(8, 10), sltiu(2, 9, 321)};
  // A width comparison in the delay slot is accepted without the ADDU and SUBU around it.
  EXPECT_EQ(psx_ws_cull_bltz_at(delay_slot, 2, 0), 1);
  EXPECT_EQ(psx_ws_cull_bltz_at(pair, 5, 0), 0) << "not a BLTZ";
  // Index 7 lies past the five words and must give 0.
  EXPECT_EQ(psx_ws_cull_bltz_at(pair, 5, 7), 0);
}

}  // namespace
