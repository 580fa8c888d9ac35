// The MDEC as guest code sees it: status word, commands, run-length blocks, dequantisation,
// IDCT, colour conversion and output reads; and our encoder's pictures decoded back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>

#include "mdec_encoder.h"
#include "mdec_test_util.h"
#include "runtime/psx_cycles.h"

namespace {

using namespace mdec_test;

class Mdec : public ::testing::Test {
 protected:
  // Every test starts from the same clock and a freshly initialised decoder. Starting the clock
  // above zero leaves room for a test to step it back by a cycle.
  void SetUp() override {
    psx_cycle_count = 1000000;
    mdec_init();
  }
};

// A block with only its DC word (scale 0, value v) and the end code.
std::vector<uint16_t> dc_block(int v) {
  // The low ten bits hold v in two's complement; the six bits above them, the scale, stay 0.
  return {(uint16_t)(v & 0x3FF), 0xFE00};
}

// Six blocks of two halfwords make 12 halfwords, or 6 words, which is the word count the colour
// decode commands give for one such macroblock.
std::vector<uint16_t> grey_macroblock() {
  std::vector<uint16_t> hw;
  for (int b = 0; b < 6; ++b) {
    const std::vector<uint16_t> blk = dc_block(0);
    hw.insert(hw.end(), blk.begin(), blk.end());
  }
  return hw;
}

TEST_F(Mdec, ResetLeavesAnIdle15BitDecoderOnBlock4) {
  constexpr uint32_t k_idle_status = 0x8604FFFFu;  // empty output, 15-bit, block 4, no words left
  EXPECT_EQ(status(), k_idle_status);
  send(cmd_decode(MDEC_DEPTH_24, 4, MDEC_CMD_OUT_SIGNED), {0x1, 0x2});  // busy, half fed, 24-bit
  ASSERT_NE(status(), k_idle_status);
  mdec_write(MDEC_PORT_STATUS, MDEC_CTRL_RESET);
  EXPECT_EQ(status(), k_idle_status);
  mdec_write(MDEC_PORT_STATUS, MDEC_CTRL_DMA_IN | MDEC_CTRL_DMA_OUT);
  EXPECT_EQ(status(), k_idle_status | MDEC_STAT_IN_REQUEST)
      << "idle accepts input; no output to request";
}

TEST_F(Mdec, StatusCountsTheWordsStillNeeded) {
  put(cmd_decode(MDEC_DEPTH_15, 100));
  // The field holds the words left less one: 100 announced reads as 99, and after 50 words it
  // reads 49.
  EXPECT_EQ(status() & MDEC_STAT_WORDS_LEFT, 99u);
  for (int i = 0; i < 50; ++i) put(0xFE00FE00u);
  const uint32_t s = status();
  EXPECT_EQ(s & MDEC_STAT_WORDS_LEFT, 49u);
  EXPECT_TRUE(s & MDEC_STAT_BUSY);
  EXPECT_FALSE(s & MDEC_STAT_IN_FULL);
  EXPECT_EQ((s >> MDEC_STAT_DEPTH_SHIFT) & 3u, MDEC_DEPTH_15);
  EXPECT_EQ(state().received, 100u);
}

TEST_F(Mdec, DecodeOfNoWordsStaysIdleAndKeepsTheOutput) {
  load_idct(std::vector<uint16_t>(64, 0).data());
  send(cmd_decode(MDEC_DEPTH_15, 6), words_of(grey_macroblock()));
  ASSERT_EQ(state().out_len, 512u);
  // No data words follow, so the command must neither wait for input nor start a new output; the
  // earlier 512 bytes remain and the decode count stays at 1.
  put(cmd_decode(MDEC_DEPTH_15, 0));
  EXPECT_FALSE(status() & MDEC_STAT_BUSY);
  EXPECT_EQ(state().out_len, 512u);
  EXPECT_EQ(mdec_get_decode_count(), 1u);
}

TEST_F(Mdec, QuantCommandWithoutBit0CopiesLumaIntoChroma) {
  uint8_t luma[64], chroma[64];
  for (int i = 0; i < 64; ++i) {
    luma[i] = (uint8_t)(i + 1);
    chroma[i] = (uint8_t)(200 - i);
  }
  load_quant(luma, chroma);
  EXPECT_EQ(memcmp(g_mdec_tables.quant_chroma, chroma, 64), 0);
  std::vector<uint16_t> hw;
  for (int i = 0; i < 64; i += 2) hw.push_back((uint16_t)(chroma[i] | chroma[i + 1] << 8));
  send(k_cmd_quant_luma, words_of(hw));
  EXPECT_EQ(memcmp(g_mdec_tables.quant_luma, chroma, 64), 0);
  EXPECT_EQ(memcmp(g_mdec_tables.quant_chroma, chroma, 64), 0);
}

TEST_F(Mdec, IdctMatrixKeepsTheTop13BitsTransposed) {
  load_idct(std::vector<uint16_t>(64, 8).data());
  for (int i = 0; i < 64; ++i) ASSERT_EQ(g_mdec_tables.idct[i], 1) << i;
  uint16_t table[64];
  // Dropping the low three bits turns k * 8 back into k, so each value tells its source position;
  // 0xFFF8 checks that the sign survives the shift.
  for (int k = 0; k < 64; ++k) table[k] = (uint16_t)(k == 1 ? 0xFFF8 : k * 8);  // -8 -> -1
  load_idct(table);
  EXPECT_EQ(g_mdec_tables.idct[1 * 8 + 0], -1) << "halfword 1 goes to S[1][0]";
  EXPECT_EQ(g_mdec_tables.idct[2 * 8 + 7], 58) << "halfword 58 goes to S[2][7]";
}

struct GreyCase {
  const char* name;
  uint32_t flags;
  uint16_t pixel;
};

void PrintTo(const GreyCase& c, std::ostream* os) {
  *os << c.name;
}

class Grey : public Mdec, public ::testing::WithParamInterface<GreyCase> {};

// Y = Cb = Cr = 0: every component (0 + 128 + 4) >> 3 = 16.
TEST_P(Grey, MidGreyMacroblockIn15Bit) {
  // No matrix is loaded, since all-zero coefficients give zero under any matrix. Component 16 in
  // each five-bit field is 16 + (16 << 5) + (16 << 10) = 0x4210; signed output moves mid-grey to
  // 0, and the bit-15 flag adds 0x8000 on top.
  const GreyCase& c = GetParam();
  send(cmd_decode(MDEC_DEPTH_15, 6, c.flags), words_of(grey_macroblock()));
  const std::vector<uint8_t> out = drain();
  ASSERT_EQ(out.size(), 512u);
  for (size_t i = 0; i < out.size(); i += 2)
    ASSERT_EQ(out[i] | out[i + 1] << 8, c.pixel) << "pixel " << i / 2;
  EXPECT_EQ(state().result, (uint32_t)MDEC_RESULT_COMPLETE);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, Grey,
    ::testing::Values(GreyCase{"plain", 0, 0x4210}, GreyCase{"signed", MDEC_CMD_OUT_SIGNED, 0x0000},
                      GreyCase{"signed_bit15", MDEC_CMD_OUT_SIGNED | MDEC_CMD_OUT_BIT15, 0x8000},
                      GreyCase{"bit15", MDEC_CMD_OUT_BIT15, 0xC210}),
    [](const ::testing::TestParamInfo<GreyCase>& i) { return std::string(i.param.name); });

TEST_F(Mdec, Draining24BitMacroblockEmptiesTheOutput) {
  mdec_write(MDEC_PORT_STATUS, MDEC_CTRL_DMA_OUT);
  send(cmd_decode(MDEC_DEPTH_24, 6), words_of(grey_macroblock()));
  ASSERT_EQ(state().out_len, 768u);
  EXPECT_TRUE(status() & MDEC_STAT_OUT_REQUEST);
  EXPECT_TRUE(status() & MDEC_STAT_IN_FULL);
  // 256 pixels of three bytes are 768 bytes, or 192 words, so the loop stops one word short to see
  // the state just before the output runs dry.
  for (int i = 0; i < 191; ++i) ASSERT_EQ(mdec_read(MDEC_PORT_DATA), 0x80808080u) << "word " << i;
  EXPECT_FALSE(status() & MDEC_STAT_OUT_EMPTY);
  EXPECT_EQ(mdec_read(MDEC_PORT_DATA), 0x80808080u);
  const uint32_t s = status();
  EXPECT_TRUE(s & MDEC_STAT_OUT_EMPTY);
  EXPECT_FALSE(s & MDEC_STAT_OUT_REQUEST);
  EXPECT_EQ(state().out_len, 0u);
  EXPECT_EQ(state().out_pos, 0u);
  EXPECT_EQ(mdec_read(MDEC_PORT_DATA), 0u) << "nothing left";
  // 191 + 1 + 1 reads: the one that found nothing is counted as a read too, and again as a read
  // past the end.
  EXPECT_EQ(state().reads, 193u);
  EXPECT_EQ(state().reads_past_end, 1u);
}

TEST_F(Mdec, InputEndingInsideAMacroblockNamesTheMissingBlock) {
  struct Case {
    int blocks_given;
    uint32_t result;
  };
  // The result is the given block count plus 2, so each code stands for the first block that is
  // missing: with one block given, the second is missing and the code is 3.
  for (const Case c : {Case{1, 3}, Case{2, 4}, Case{5, 7}}) {
    mdec_init();
    std::vector<uint16_t> hw = grey_macroblock();  // one whole macroblock, then a short one
    for (int b = 0; b < c.blocks_given; ++b) {
      const std::vector<uint16_t> blk = dc_block(0);
      hw.insert(hw.end(), blk.begin(), blk.end());
    }
    const std::vector<uint32_t> w = words_of(hw);
    send(cmd_decode(MDEC_DEPTH_15, (uint32_t)w.size()), w);
    EXPECT_EQ(state().result, c.result) << c.blocks_given << " blocks";
    EXPECT_EQ(state().macroblocks, 1u);
    EXPECT_EQ(state().out_len, 512u) << "the short macroblock writes nothing";
    EXPECT_EQ(state().consumed, (uint32_t)hw.size());
  }
}

// Coefficient words run 0 value 1; the DC word uses scale 1 and value 2.
std::vector<uint16_t> block_of_63(uint16_t after) {
  // The opening 0xFE00 is filler before the DC word. With the DC word, 63 coefficients and the
  // last halfword this makes 66 halfwords, or 33 words, so no padding is needed.
  std::vector<uint16_t> hw = {0xFE00, (uint16_t)(1u << 10 | 2)};
  for (int i = 0; i < 63; ++i) hw.push_back(0x0001);
  hw.push_back(after);
  return hw;
}

TEST_F(Mdec, BlockOf63CoefficientsEndsWithoutItsEndCode) {
  uint16_t table[64];
  mdec_encoder::standard_idct(table);
  load_idct(table);
  // Filler after the 63rd coefficient: skipped by the next block.
  std::vector<uint16_t> hw = block_of_63(0xFE00);
  hw.insert(hw.end(), {0x0005, 0xFE00});
  send(cmd_decode(MDEC_DEPTH_8, (uint32_t)words_of(hw).size()), words_of(hw));
  EXPECT_EQ(state().blocks, 2u);
  EXPECT_EQ(state().out_len, 128u);
  const std::vector<uint8_t> filler_case = drain();

  // Any other word after the 63rd coefficient is the next block's DC word.
  hw = block_of_63(0x0005);
  // Here the input ends right after the second block's DC word, with no end code; the block is
  // still completed and counted.
  send(cmd_decode(MDEC_DEPTH_8, (uint32_t)words_of(hw).size()), words_of(hw));
  EXPECT_EQ(state().blocks, 2u);
  EXPECT_EQ(drain(), filler_case) << "the same two blocks";

  int16_t dc_only[64] = {};
  // The DC word's scale of 0 plays no part in the DC step, which is 1 here.
  dc_only[0] = mdec_dequant_dc(5, 1);
  int8_t want[64];
  mdec_idct_plain(g_mdec_tables.idct, dc_only, want);
  // Each block gives 64 bytes in 8-bit output, so the second one starts at 64; unsigned output
  // adds 128.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(filler_case[64 + i], (uint8_t)(want[i] + 128)) << i;
}

TEST(MdecDequant, ClampsTo15BitsAndRoundsTowardsZero) {
  struct Case {
    bool dc;
    int32_t v, step;
    int16_t coef;
  };
  // DC 1 * 1 * 16 = 16 loses 8 towards zero, and 511 * 4 * 16 = 32,704 is cut to 16,383. A step of
  // 0 multiplies by 32 instead, so DC 3 gives 96. AC 5 * 3 = 15 drops its low three bits to 8,
  // doubles to 16 and loses 8; -15 goes to -16, then -32, then -24.
  for (const Case c :
       {Case{true, 1, 1, 16 - 8}, Case{true, -1, 1, -16 + 8}, Case{true, 511, 4, 16383},
        Case{true, -512, 4, -16384}, Case{true, 3, 0, 96}, Case{true, 0, 7, 0},
        Case{false, 5, 3, (15 & ~7) * 2 - 8}, Case{false, -5, 3, (-15 & ~7) * 2 + 8},
        Case{false, 7, 0, 224}, Case{false, 511, 63 * 255, 16383}, Case{false, 0, 9, 0}}) {
    EXPECT_EQ(c.dc ? mdec_dequant_dc(c.v, c.step) : mdec_dequant_ac(c.v, c.step), c.coef)
        << (c.dc ? "DC " : "AC ") << c.v << " step " << c.step;
  }
}

TEST_F(Mdec, AcCoefficientGoesToItsTransposedZigZagPlace) {
  uint16_t table[64];
  mdec_encoder::standard_idct(table);
  load_idct(table);
  for (int i = 0; i < 64; ++i) g_mdec_tables.quant_luma[i] = 10;
  // DC 0 with scale 3; then run 1, value -20: zig-zag index 2, linear position 1.
  const uint16_t ac = (uint16_t)(1u << 10 | ((uint32_t)-20 & 0x3FF));
  // A zero-valued coefficient at the next index fills the second word: any halfword left over
  // after the end code would start another block.
  send(cmd_decode(MDEC_DEPTH_8, 2, MDEC_CMD_OUT_SIGNED), words_of({3u << 10, ac, 0x0000, 0xFE00}));
  int16_t coef[64] = {};
  // Step 30 is table entry 10 times scale 3. -20 * 30 = -600, already a multiple of 8, doubles to
  // -1,200 and comes 8 nearer zero: -1,192.
  coef[1] = mdec_dequant_ac(-20, 30);
  int8_t want[64];
  mdec_idct_plain(g_mdec_tables.idct, coef, want);
  const std::vector<uint8_t> got = drain();
  ASSERT_EQ(got.size(), 64u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ((int8_t)got[i], want[i]) << i;
  // Zig-zag index 2 is the first vertical frequency: each row is flat, the column varies.
  EXPECT_EQ(want[0], want[7]);
  EXPECT_NE(want[0], want[56]);
}

TEST_F(Mdec, FastIdctAgreesWithThePlainFormOnTheUsualMatrix) {
  uint16_t table[64];
  mdec_encoder::standard_idct(table);
  load_idct(table);
  std::mt19937 rng(7);
  for (int n = 0; n < 2000; ++n) {
    int16_t coef[64] = {};
    // Every ninth block gets a single coefficient and the others up to 64; positions may repeat,
    // so the real number can be lower. Values span -16,384 to 16,383, the range the dequantiser
    // clamps to.
    const int count = n % 9 == 0 ? 1 : 1 + (int)(rng() % 64);
    for (int k = 0; k < count; ++k) coef[rng() % 64] = (int16_t)((int)(rng() % 32768) - 16384);
    int8_t a[64], b[64];
    mdec_idct_plain(g_mdec_tables.idct, coef, a);
    mdec_idct_fast(g_mdec_tables.idct, coef, b);
    ASSERT_EQ(memcmp(a, b, 64), 0) << "block " << n;
  }
}

TEST_F(Mdec, ColourConversionUsesTheFixedPointConstants) {
  struct Case {
    int y, cb, cr, r, g, b;
  };
  // R = Y + (359 Cr + 128) >> 8; G = Y + ((-88 Cb & ~31) + (-183 Cr & ~7) + 128) >> 8;
  // B = Y + (454 Cb + 128) >> 8; each wrapped to 9 bits, then clamped.
  // Sums past 255 wrap to 9 bits before the clamp: (127, 127, 127) gives red -128.
  for (const Case c :
       {Case{0, 0, 0, 0, 0, 0}, Case{10, 20, -30, -32, 25, 45}, Case{127, 127, 127, -128, -8, -128},
        Case{-128, -128, -128, 127, 8, 127}, Case{100, 0, 127, -128, 9, 100},
        Case{-100, 127, 0, -100, -128, 125}, Case{120, -128, -128, -59, -128, -107}}) {
    // For (10, 20, -30) red is 10 + ((-10,770 + 128) >> 8) = 10 - 42 = -32. For (127, 127, 127)
    // red is 127 + 178 = 305, which wraps to -207 and is then clamped to -128.
    int r, g, b;
    mdec_yuv_plain(c.y, c.cb, c.cr, &r, &g, &b);
    EXPECT_EQ(r, c.r) << c.y << "," << c.cb << "," << c.cr;
    EXPECT_EQ(g, c.g) << c.y << "," << c.cb << "," << c.cr;
    EXPECT_EQ(b, c.b) << c.y << "," << c.cb << "," << c.cr;
    // One row of eight pixels: each chroma value covers two of them, so four are enough.
    int8_t y8[8], cb8[4], cr8[4];
    memset(y8, c.y, 8);
    memset(cb8, c.cb, 4);
    memset(cr8, c.cr, 4);
    uint8_t fast[24];
    mdec_rgb24_fast(y8, cb8, cr8, 0, fast);
    EXPECT_EQ(fast[0], (uint8_t)(c.r + 128));
    EXPECT_EQ(fast[1], (uint8_t)(c.g + 128));
    EXPECT_EQ(fast[2], (uint8_t)(c.b + 128));
  }
}

TEST_F(Mdec, DmaInputStopsWhileOutputWaits) {
  std::vector<uint32_t> w = {cmd_decode(MDEC_DEPTH_15, 6)};
  const std::vector<uint32_t> mb = words_of(grey_macroblock());
  w.insert(w.end(), mb.begin(), mb.end());
  w.push_back(cmd_decode(MDEC_DEPTH_15, 6));
  EXPECT_EQ(mdec_dma_write_ready(), 1);
  // Eight words are offered: a command, six of data and the next command. The transfer stops after
  // seven because the finished macroblock is still waiting to be read.
  EXPECT_EQ(mdec_dma_write_words(w.data(), (uint32_t)w.size()), 7u) << "the next command waits";
  EXPECT_EQ(mdec_dma_write_ready(), 0);
  uint32_t out[200];
  // 200 words are asked for, but 512 bytes of output hold only 128; draining them lets input run
  // again.
  EXPECT_EQ(mdec_dma_read_words(out, 200), 128u);
  EXPECT_EQ(out[0], 0x42104210u);
  EXPECT_EQ(mdec_dma_read_ready(), 0);
  EXPECT_EQ(mdec_dma_write_ready(), 1);
  mdec_debug_dma_in_end(0, 7);
  EXPECT_EQ(state().dma_in_words, 7u);
}

TEST_F(Mdec, RecentActivityFollowsTheLastColourDecode) {
  EXPECT_EQ(mdec_recently_active(30), 0) << "never decoded";
  EXPECT_EQ(mdec_color_age_cycles(), ~0ull);
  send(cmd_decode(MDEC_DEPTH_8, 1), words_of(dc_block(0)));
  EXPECT_EQ(mdec_recently_active(30), 0) << "monochrome decodes do not count";
  const uint64_t at = psx_cycle_count;
  send(cmd_decode(MDEC_DEPTH_24, 6), words_of(grey_macroblock()));
  // An age of two and a half hundredths still passes a limit of 2, and one cycle more does not.
  const uint64_t window = 2 * MDEC_CYCLES_PER_HUNDREDTH + MDEC_CYCLES_PER_HUNDREDTH / 2;
  psx_cycle_count = at + window;
  EXPECT_EQ(mdec_recently_active(2), 1);
  EXPECT_EQ(mdec_color_age_cycles(), window);
  psx_cycle_count = at + window + 1;
  EXPECT_EQ(mdec_recently_active(2), 0);
  psx_cycle_count = at - 1;
  EXPECT_EQ(mdec_recently_active(2), 0) << "a stamp ahead of the clock";
  EXPECT_EQ(mdec_get_decode_count(), 2u);
}

// Peak signal-to-noise ratio in decibels; b must be at least as long as a. Equal pictures have no
// error, so 1e-9 is used to avoid a division by zero. A mean squared error of 1 gives about 48 dB,
// and the 25 dB asked for below allows about 206.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (double)(a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 * a.size() / (se > 0 ? se : 1e-9));
}

// Our encoder's pictures come back close to their sources: the encoder and the decoder
// agree on scales, zig-zag order, block order and colour (a transposed block or a swapped
// chroma plane costs far more than the chroma subsampling of the pictures' hard edges).
TEST_F(Mdec, EncodedPicturesDecodeBackToTheirSources) {
  for (const char* name : {"test", "demo"}) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(mdec_encoder::make_picture(name, &w, &h, &rgb));
    const mdec_encoder::Stream s = mdec_encoder::encode_picture(rgb.data(), w, h, 1);
    load_quant(s.quant, s.quant + 64);
    load_idct(s.idct);
    send(cmd_decode(MDEC_DEPTH_24, s.data_words()), words_of(s.data));
    EXPECT_EQ(state().macroblocks, s.macroblocks());
    const std::vector<uint8_t> out = drain();
    ASSERT_EQ(out.size(), (size_t)w * h * 3);
    // Output macroblocks run down each 16-pixel column.
    std::vector<uint8_t> picture(out.size());
    // Undoes the column order: col picks the 16-pixel strip and y the row inside it. Pixel i = 35
    // is row 2, x 3 of the first strip, and i = 16 * h begins the second strip at its top.
    for (uint32_t i = 0; i < w * h; ++i) {
      const uint32_t col = i / (16 * h), y = (i / 16) % h, x = col * 16 + i % 16;
      memcpy(&picture[(y * w + x) * 3], &out[i * 3], 3);
    }
    EXPECT_GT(psnr(picture, rgb), 25.0) << name;
  }
}

}  // namespace
