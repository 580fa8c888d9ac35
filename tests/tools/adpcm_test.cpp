// The ADPCM encoder of the demo's sounds: what it writes decodes (by its own decoder and by
// the SPU's) to what it measured, close to the input, with the flags of one-shot and looping
// sounds where the SPU looks for them.
#include <gtest/gtest.h>

#include <math.h>

#include "adpcm_encoder.h"
#include "devices/spu_state.h"

namespace {

// Makes sine tones, encodes them and judges the result by decoding it again. decode_all() turns
// encoded bytes back into samples with the encoder's own decoder, and snr_db() reduces the
// difference to one figure that a test can bound. One test feeds the same blocks to the SPU's
// decoder, which works on global SPU memory, so it calls spu_init() before and after.
std::vector<int16_t> tone(int n, double hz, double amp) {
  std::vector<int16_t> v((size_t)n);
  for (int i = 0; i < n; ++i)
    v[(size_t)i] = (int16_t)lround(amp * 32767 * sin(2 * M_PI * hz * i / 44100.0));
  return v;
}

std::vector<int16_t> decode_all(const std::vector<uint8_t>& enc) {
  std::vector<int16_t> out;
  // The history lives outside the loop because a block is predicted from the samples before it.
  adpcm::History h;
  for (size_t b = 0; b < enc.size(); b += adpcm::BLOCK_BYTES) {
    int16_t s[adpcm::BLOCK_SAMPLES];
    adpcm::decode_block(&enc[b], &h, s);
    out.insert(out.end(), s, s + adpcm::BLOCK_SAMPLES);
  }
  return out;
}

// got must be at least as long as ref. An exact match would divide by zero, so it counts as 200
// dB.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    sig += (double)ref[i] * ref[i];
    err += (double)(ref[i] - got[i]) * (ref[i] - got[i]);
  }
  return err == 0 ? 200 : 10 * log10(sig / err);
}

TEST(AdpcmEncoder, TonesComeBackClose) {
  struct Case {
    double hz, amp, min_snr;
  } cases[] = {{220, 0.5, 30}, {1000, 0.9, 25}, {5000, 0.3, 15}};
  for (const Case& c : cases) {
    // 2800 samples are 100 whole blocks of 28, so no padding changes the length.
    const std::vector<int16_t> pcm = tone(2800, c.hz, c.amp);
    const std::vector<int16_t> back = decode_all(adpcm::encode_sound(pcm, -1));
    ASSERT_EQ(back.size(), 2800u);
    EXPECT_GT(snr_db(pcm, back), c.min_snr) << c.hz << " Hz";
  }
}

TEST(AdpcmEncoder, TheSpuDecodesWhatTheEncoderMeasured) {
  const std::vector<int16_t> pcm = tone(28 * 40, 440, 0.8);
  const std::vector<uint8_t> enc = adpcm::encode_sound(pcm, -1);
  const std::vector<int16_t> mine = decode_all(enc);
  spu_init();
  // One voice serves the whole loop, so its decoding history runs on from block to block as in
  // decode_all().
  SpuVoice v{};
  for (size_t b = 0; b < enc.size() / 16; ++b) {
    memcpy(&spu_ram[0x1000], &enc[16 * b], 16);
    spu_decode_block(&v, 0x1000);
    for (int i = 0; i < 28; ++i)
      ASSERT_EQ(v.decoded[i], mine[28 * b + (size_t)i]) << "block " << b << " sample " << i;
  }
  spu_init();
}

TEST(AdpcmEncoder, FlagsOfOneShotAndLoopingSounds) {
  const std::vector<int16_t> pcm = tone(28 * 5 - 3, 300, 0.5);  // padded to five blocks
  const std::vector<uint8_t> once = adpcm::encode_sound(pcm, -1);
  ASSERT_EQ(once.size(), 5u * 16);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(once[16 * b + 1], 0) << b;
  EXPECT_EQ(once[16 * 4 + 1], adpcm::FLAG_END);
  const std::vector<uint8_t> loop = adpcm::encode_sound(pcm, 2);
  EXPECT_EQ(loop[16 * 2 + 1], adpcm::FLAG_LOOP_START);
  EXPECT_EQ(loop[16 * 2] >> 4, 0) << "a loop start does not depend on the samples before it";
  EXPECT_EQ(loop[16 * 4 + 1], adpcm::FLAG_END | adpcm::FLAG_REPEAT);
  EXPECT_EQ(adpcm::encode_sound({}, -1).size(), 16u) << "an empty sound is one silent block";
}

TEST(AdpcmEncoder, FullScaleSquareStaysInRange) {
  std::vector<int16_t> pcm;
  for (int i = 0; i < 28 * 8; ++i) pcm.push_back((i / 14) & 1 ? 32767 : -32768);
  const std::vector<int16_t> back = decode_all(adpcm::encode_sound(pcm, -1));
  int worst = 0;
  // A sample that wrapped around would be off by nearly 65536, well above the bound. The first
  // block is left out.
  for (size_t i = 28; i < pcm.size(); ++i) worst = std::max(worst, std::abs(pcm[i] - back[i]));
  EXPECT_LT(worst, 40000) << "no wrap-around: the decoder clamps and the encoder knows it";
  EXPECT_GT(snr_db(pcm, back), 6);
}

}  // namespace
