/*
 * Turns PCM into XA-ADPCM sectors and reports what a decoder should hear. Encoding picks a step
 * size per run of 28 samples and packs the nibbles into 128-byte groups; those 18 groups then
 * become the payload of a raw sector. With filter 0 no sample depends on an earlier one, so units
 * are encoded independently.
 */
#include "xa_encoder.h"

#include <algorithm>
#include <cstring>

namespace xa_encoder {

// The period must be at least 2, or half is zero and divides. Period 8, amplitude 100 gives -100
// at phase 0, 0 at 2, 100 at 4.
std::vector<int16_t> tone(int count, int period, int amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int ph = i % period;
    const int half = period / 2;
    const int v = ph < half ? -amplitude + 2 * amplitude * ph / half : amplitude - 2 * amplitude * (ph - half) / half;
    out[size_t(i)] = int16_t(v);
  }
  return out;
}

// 28 samples (every `stride` of in) into unit `unit` of `group`; -> the decoded samples.
static void encode_unit(const int16_t* in, int stride, uint8_t* group, int unit, int16_t* decoded, int out_stride) {
  int peak = 0;
  for (int i = 0; i < 28; ++i) peak = std::max(peak, std::abs(int(in[i * stride])));
  // Peak 1000 stops at shift 7 (1000 >> 7 is 7), stored as range 5.
  int shift = 0;
  while (shift < 12 && (peak >> shift) > 7) ++shift;
  const int range = 12 - shift;
  group[4 + unit] = uint8_t(range);  // filter 0
  for (int i = 0; i < 28; ++i) {
    const int x = in[i * stride];
    int q = (x >= 0 ? x + (1 << shift >> 1) : x - (1 << shift >> 1)) / (1 << shift);
    // Rounding can overshoot the nibble: 1000 at shift 7 gives 1064 / 128 = 8, held to 7 and
    // decoded as 896.
    q = std::clamp(q, -8, 7);
    // Units 2k and 2k+1 share a byte, even in the low nibble, so each write keeps the other half.
    uint8_t& b = group[16 + i * 4 + (unit >> 1)];
    const uint8_t nib = uint8_t(q & 0xF);
    b = (unit & 1) ? uint8_t((b & 0x0F) | (nib << 4)) : uint8_t((b & 0xF0) | nib);
    decoded[i * out_stride] = int16_t(std::clamp(q * (1 << shift), -32768, 32767));
  }
}

std::vector<uint8_t> encode_groups(const int16_t* pcm, bool stereo, std::vector<int16_t>* decoded) {
  std::vector<uint8_t> groups(18 * 128, 0);
  std::vector<int16_t> dec(size_t(kMonoSamples) * 2, 0);
  for (int g = 0; g < 18; ++g) {
    uint8_t* group = groups.data() + g * 128;
    if (stereo) {
      for (int pair = 0; pair < 4; ++pair) {
        const int frame = g * 112 + pair * 28;
        encode_unit(pcm + 2 * frame, 2, group, 2 * pair, dec.data() + 2 * frame, 2);
        encode_unit(pcm + 2 * frame + 1, 2, group, 2 * pair + 1, dec.data() + 2 * frame + 1, 2);
      }
    } else {
      for (int unit = 0; unit < 8; ++unit) {
        const int s = g * 224 + unit * 28;
        encode_unit(pcm + s, 1, group, unit, dec.data() + 2 * s, 2);
        for (int i = 0; i < 28; ++i) dec[size_t(2 * (s + i) + 1)] = dec[size_t(2 * (s + i))];
      }
    }
    // The parameter bytes are stored twice, as the format lays them out.
    std::memcpy(group, group + 4, 4);
    std::memcpy(group + 12, group + 8, 4);
  }
  if (decoded) {
    // Stereo fills only the first 2,016 frames of the mono-sized buffer.
    dec.resize(size_t(stereo ? kStereoFrames : kMonoSamples) * 2);
    *decoded = dec;
  }
  return groups;
}

static uint8_t bcd(uint32_t v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

std::vector<uint8_t> make_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t coding,
                                 const std::vector<uint8_t>& groups) {
  std::vector<uint8_t> raw(2352, 0);
  raw[0] = 0x00;
  std::fill(raw.begin() + 1, raw.begin() + 11, 0xFF);
  // Sector addresses start two seconds in, at 75 sectors a second: lba 0 becomes 00:02:00.
  const uint32_t p = lba + 150;
  raw[12] = bcd(p / 4500);
  raw[13] = bcd((p % 4500) / 75);
  raw[14] = bcd(p % 75);
  raw[15] = 2;
  const uint8_t sub[4] = {file, channel, 0x64, coding};
  std::memcpy(raw.data() + 16, sub, 4);
  std::memcpy(raw.data() + 20, sub, 4);
  std::memcpy(raw.data() + 24, groups.data(), std::min<size_t>(groups.size(), 2304));
  return raw;
}

}  // namespace xa_encoder
