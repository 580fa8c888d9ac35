// The shadow mix and its verifier: the switch words, quiet windows, gain calibration, the
// good windows needed after each withdrawal, and the mix replacing the output once trusted.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include "devices/audio_shadow.h"
#include "devices/spu_shadow.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Drives the verifier with synthetic audio one judging window at a time, then runs the whole mixer
// until the shadow takes over. The verifier tests own a private ShadowVerifier whose gain,
// counters and trust carry from window to window, so the order of feeds matters. The switch and
// mix tests instead change process-wide state, the environment variable and the SPU, and put the
// shadow setting back to 0 at the end.
constexpr int kWindow = 65536;  // frames: 1,024 points of 64

// Feeds one window of a slow swell (so the envelope has something to correlate) with the
// shadow at `ratio` times the canonical level; -> the last verdict.
int feed_window(ShadowVerifier* v, float level, float ratio, bool scrambled = false) {
  int verdict = 0;
  for (int i = 0; i < kWindow; ++i) {
    // The swell repeats every 16,384 frames, four times a window, between 0.2 and 1.0 of level.
    // The sign flips each frame, so the envelope alone carries the slow shape.
    const float swell = level * (0.6f + 0.4f * sinf(2 * 3.14159265f * i / 16384.0f));
    const float c = (i & 1) ? swell : -swell;
    float s = c * ratio;
    // Blocks of 4,096 frames alternate quiet and loud, and ratio is ignored. The loud blocks fall
    // equally on the rising and the sinking half of each swell, so their correlation with it
    // cancels out.
    if (scrambled) s = ((i / 4096) & 1) ? 0.9f : 0.001f;  // unrelated to the canonical envelope
    const int r = shadow_verifier_judge(v, c, c, s, s);
    if (r) verdict = r;
  }
  return verdict;
}

TEST(ShadowVerifier, SilenceChangesNothing) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  for (int w = 0; w < 3; ++w) EXPECT_EQ(feed_window(&v, 0.001f, 1.0f), SHADOW_NO_VERDICT);
  EXPECT_EQ(v.active, 0);
  EXPECT_EQ(v.good_windows, 0u);
  EXPECT_EQ(v.calib_count, 0u);
  EXPECT_FLOAT_EQ(v.gain, 1.0f);
}

TEST(ShadowVerifier, ConsistentlyLouderShadowCalibratesTheGain) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  // A steady ratio of 1.3 is treated as a level offset to learn, hence a gain near 1 / 1.3 = 0.77
  // instead of bad windows.
  for (int w = 0; w < 3; ++w) EXPECT_EQ(feed_window(&v, 0.3f, 1.3f), SHADOW_NO_VERDICT) << w;
  EXPECT_EQ(v.calibrated, 1);
  EXPECT_NEAR(v.gain, 1 / 1.3, 0.02);
  EXPECT_EQ(v.active, 0) << "no verdict on calibration windows";
}

TEST(ShadowVerifier, EachWithdrawalDoublesTheGoodWindowsNeeded) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  // The last two entries are equal because the doubling stops at 16. One verifier serves all six
  // rounds, since the count needed depends on the withdrawals before.
  const uint32_t needed[] = {1, 2, 4, 8, 16, 16};
  for (int round = 0; round < 6; ++round) {
    ASSERT_EQ(v.required_good, needed[round]) << "round " << round;
    for (uint32_t g = 1; g < needed[round]; ++g) {
      EXPECT_EQ(feed_window(&v, 0.3f, 1.0f), SHADOW_GOOD);
      EXPECT_EQ(v.active, 0) << "round " << round << ", good window " << g;
    }
    EXPECT_EQ(feed_window(&v, 0.3f, 1.0f), SHADOW_GOOD);
    EXPECT_EQ(v.active, 1) << "round " << round;
    for (int b = 0; b < 3; ++b) EXPECT_EQ(feed_window(&v, 0.3f, 6.0f), SHADOW_BAD);
    EXPECT_EQ(v.active, 0) << "dropped after three bad windows";
    EXPECT_EQ(v.degrade_count, (uint64_t)round + 1);
    EXPECT_NE(std::string(v.reason).find("level ratio"), std::string::npos);
  }
}

TEST(ShadowVerifier, UnrelatedEnvelopeIsABadWindow) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  EXPECT_EQ(feed_window(&v, 0.3f, 1.0f, true), SHADOW_BAD);
  EXPECT_LT(v.last_correlation, 0.5f);
}

TEST(ShadowSwitch, WholeWordsOnly) {
  // Each recognised word is paired with the opposite setting, so a pass shows that the environment
  // wins. Unrecognised words leave the setting in force.
  struct Case {
    const char* env;  // null: unset
    int cfg;
    bool on;
  } cases[] = {
      {"on", 0, true},     {"ON", 0, true},     {"true", 0, true}, {"Yes", 0, true},
      {"1", 0, true},      {"off", 1, false},   {"Off", 1, false}, {"false", 1, false},
      {"no", 1, false},    {"0", 1, false},     {"", 1, true},     {"", 0, false},
      {"oui", 0, false},   {"onward", 1, true}, {"t", 0, false},   {nullptr, 1, true},
      {nullptr, 0, false},
  };
  for (const Case& c : cases) {
    if (c.env)
      setenv("PSX_AUDIO_SHADOW", c.env, 1);
    else
      unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(c.cfg);
    EXPECT_EQ(spu_shadow_enabled(), c.on)
        << (c.env ? c.env : "(unset)") << " with setting " << c.cfg;
  }
  unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(0);
}

TEST(ShadowMix, TapsVoicesAndReplacesTheOutputOnceTrusted) {
  unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(1);
  spu_init();
  w(SPU_CTRL, SPU_CTRL_ENABLE);
  w(SPU_MAIN_L, 0x3FFF);
  w(SPU_MAIN_R, 0x3FFF);
  // One looping block of a low tone: 28 samples, a sine period.
  for (int i = 0; i < 28; ++i) {
    // Amplitude 6 fits a signed nibble: sample 7 is 6 and sample 21 is -6, stored as 0xA. Even
    // samples take the low half of a byte.
    const int32_t s = (int32_t)lround(6 * sin(2 * M_PI * i / 28.0));
    const uint8_t nib = (uint8_t)(s & 0xF);
    uint8_t& b = spu_ram[0x1000 + 2 + i / 2];
    b = (uint8_t)((i & 1) ? (b & 0x0F) | nib << 4 : (b & 0xF0) | nib);
  }
  spu_ram[0x1000] = 0x00;  // shift 0, filter 0: nibble n plays as n x 4096
  spu_ram[0x1001] = SPU_BLOCK_LOOP_START | SPU_BLOCK_END | SPU_BLOCK_REPEAT;
  voice_at(0, 0x1000, 0x0400);
  w(SPU_KON_LO, 1);
  std::vector<int16_t> out = render(2048);
  ASSERT_EQ(spu_shadow_tap_count(), 2048);
  const ShadowTapFrame& t = spu_shadow_tap_buffer()[100];
  EXPECT_EQ(t.spu_enabled, 1u);
  EXPECT_EQ(t.main_l_half, 0x7FFE >> 1);
  EXPECT_EQ(t.voices[0].active, 1);
  EXPECT_EQ(t.voices[0].vol_l_half, 0x7FFE >> 1);
  EXPECT_EQ(t.voices[1].active, 0);
  SpuShadowInfo info;
  // The comma refreshes info before active is tested, so the loop ends once trust is earned. At
  // most 40 x 2,048 more frames follow the first 2,048, 83,968 in all, which is more than one
  // window of 65,536.
  for (int i = 0; i < 40 && !(spu_shadow_get_info(&info), info.active); ++i) render(2048);
  EXPECT_EQ(info.enabled, 1u);
  EXPECT_EQ(info.active, 1u) << "a clean tone earns the verifier's trust; correlation "
                             << info.correlation << ", ratio " << info.level_ratio;
  spu_shadow_set_enabled(0);
  spu_init();
}

}  // namespace
