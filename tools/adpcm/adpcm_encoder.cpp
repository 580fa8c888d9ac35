/*
 * Finds for each block the filter and shift whose decoded samples have the least squared error,
 * and packs the result. encode_sound cuts the padded sound into blocks and calls encode_block,
 * which has try_block quantise the samples for one candidate after another. try_block and
 * decode_block both go through decode_nibble, so the two sides round and clamp alike. A single
 * History runs through the blocks, so they must be handled in playing order.
 */
#include "adpcm_encoder.h"

#include <stdlib.h>
#include <string.h>

namespace adpcm {

namespace {

const int32_t k_f0[5] = {0, 60, 115, 98, 122};
const int32_t k_f1[5] = {0, 0, -52, -55, -60};
constexpr int MAX_SHIFT = 12;

int32_t clamp16(int64_t v) {
  return v < -32768 ? -32768 : v > 32767 ? 32767 : (int32_t)v;
}

int32_t predict(int filter, const History& h) {
  // Coefficients are in 64ths and the 32 rounds to nearest: filter 1 with prev1 = 100 gives (6000
  // + 32) >> 6 = 94.
  return (k_f0[filter] * h.prev1 + k_f1[filter] * h.prev2 + 32) >> 6;
}

// The sample a nibble decodes to with this shift and history.
int32_t decode_nibble(int32_t nibble, int shift, int filter, const History& h) {
  // Moving the nibble to the top of 16 bits makes its bit 3 the sign: 0xF becomes -4096, and shift
  // 12 brings it down to -1.
  const int32_t t = (int16_t)(uint16_t)((uint32_t)(nibble & 0xF) << 12) >> shift;
  return clamp16((int64_t)t + predict(filter, h));
}

// Encodes with one filter and shift; -> the squared error, nibbles and history out.
uint64_t try_block(const int16_t* pcm, int filter, int shift, History h,
                   uint8_t nibbles[BLOCK_SAMPLES], History* after) {
  const int32_t step = 1 << (12 - shift);
  uint64_t err = 0;
  for (int i = 0; i < BLOCK_SAMPLES; ++i) {
    const int32_t residual = pcm[i] - predict(filter, h);
    // Nearest nibble, rounding half away from zero, then checked against its neighbours
    // because the decoder clamps.
    int32_t n = residual >= 0 ? (residual + step / 2) / step : -((-residual + step / 2) / step);
    n = n < -8 ? -8 : n > 7 ? 7 : n;
    int32_t best_n = n, best_s = decode_nibble(n, shift, filter, h);
    for (int32_t d : {-1, 1}) {
      const int32_t m = n + d;
      if (m < -8 || m > 7) continue;
      const int32_t s = decode_nibble(m, shift, filter, h);
      if (std::abs(s - pcm[i]) < std::abs(best_s - pcm[i])) best_n = m, best_s = s;
    }
    nibbles[i] = (uint8_t)(best_n & 0xF);
    const int64_t e = best_s - pcm[i];
    err += (uint64_t)(e * e);
    h.prev2 = h.prev1;
    h.prev1 = best_s;
  }
  *after = h;
  return err;
}

}  // namespace

void encode_block(const int16_t* pcm, uint8_t flags, bool filter0_only, History* history,
                  uint8_t out[BLOCK_BYTES]) {
  uint64_t best = ~0ull;
  uint8_t best_nibbles[BLOCK_SAMPLES] = {};
  History best_after;
  int best_filter = 0, best_shift = MAX_SHIFT;
  for (int filter = 0; filter < (filter0_only ? 1 : 5); ++filter) {
    for (int shift = 0; shift <= MAX_SHIFT; ++shift) {
      uint8_t nibbles[BLOCK_SAMPLES];
      History after;
      const uint64_t err = try_block(pcm, filter, shift, *history, nibbles, &after);
      // Strictly less, so a tie keeps the earlier filter and shift. The first candidate beats the
      // all-ones start, which fills best_after.
      if (err < best) {
        best = err;
        memcpy(best_nibbles, nibbles, sizeof nibbles);
        best_after = after;
        best_filter = filter;
        best_shift = shift;
      }
    }
  }
  out[0] = (uint8_t)(best_shift | best_filter << 4);
  out[1] = flags;
  for (int i = 0; i < BLOCK_SAMPLES / 2; ++i)
    out[2 + i] = (uint8_t)(best_nibbles[2 * i] | best_nibbles[2 * i + 1] << 4);
  *history = best_after;
}

void decode_block(const uint8_t in[BLOCK_BYTES], History* history, int16_t out[BLOCK_SAMPLES]) {
  int shift = in[0] & 0xF;
  if (shift > MAX_SHIFT) shift = MAX_SHIFT;
  // Filters 5 to 15 fall back to 0, which keeps the index inside the five-entry coefficient
  // tables.
  const int filter = in[0] >= 0x50 ? 0 : in[0] >> 4;
  for (int i = 0; i < BLOCK_SAMPLES; ++i) {
    const int32_t s =
        decode_nibble((in[2 + i / 2] >> ((i & 1) * 4)) & 0xF, shift, filter, *history);
    history->prev2 = history->prev1;
    history->prev1 = s;
    out[i] = (int16_t)s;
  }
}

std::vector<uint8_t> encode_sound(const std::vector<int16_t>& pcm, int loop_block) {
  // An empty sound still gets one silent block, to carry the end flag; 29 samples take two.
  const size_t blocks = pcm.empty() ? 1 : (pcm.size() + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES;
  std::vector<int16_t> padded(pcm);
  padded.resize(blocks * BLOCK_SAMPLES, 0);
  std::vector<uint8_t> out(blocks * BLOCK_BYTES);
  History h;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t flags = 0;
    const bool loop_start = loop_block >= 0 && b == (size_t)loop_block;
    if (loop_start) flags |= FLAG_LOOP_START;
    if (b + 1 == blocks) flags |= loop_block >= 0 ? (FLAG_END | FLAG_REPEAT) : FLAG_END;
    // A repeat reaches this block with the last block's history, not with h as it stands here;
    // filter 0 predicts 0 from either.
    encode_block(&padded[b * BLOCK_SAMPLES], flags, loop_start, &h, &out[b * BLOCK_BYTES]);
  }
  return out;
}

}  // namespace adpcm
