/*
 * Expands 4-bit ADPCM sound groups into interleaved 16-bit stereo, then stretches such frames to
 * the output rate by linear interpolation. The sector decoder walks the groups and hands each
 * sound unit to one routine, which predicts a sample from the two before it. That history lives in
 * the caller's structure, so the sectors of a stream must be decoded in order. Resampling keeps
 * nothing between calls.
 */
#include "devices/cdrom_audio.h"

const int32_t CDROM_XA_K0[5] = {0, 60, 115, 98, 122};
const int32_t CDROM_XA_K1[5] = {0, 0, -52, -55, -60};

// 28 samples of sound unit `unit` of one group, written every `stride` int16 of out.
static void decode_unit(const uint8_t* group, int unit, int32_t* hist, int16_t* out, int stride) {
  const uint8_t param = group[4 + unit];
  const int range = param & 0x0F;
  const int filter = (param >> 4) & 3;
  // Ranges above 12 get no shift. Range 4 gives shift 8, so nibble 0xF becomes -1 * 256 = -256
  // before the prediction is added.
  const int shift = range > 12 ? 0 : 12 - range;
  const int32_t k0 = CDROM_XA_K0[filter], k1 = CDROM_XA_K1[filter];
  int32_t h1 = hist[0], h2 = hist[1];
  for (int w = 0; w < 28; ++w) {
    const uint8_t b = group[16 + w * 4 + (unit >> 1)];
    const int nibble = (unit & 1) ? (b >> 4) : (b & 0x0F);
    int32_t s = (nibble >= 8 ? nibble - 16 : nibble) * (1 << shift);
    s += (h1 * k0 + h2 * k1 + 32) >> 6;
    if (s < -32768) s = -32768;
    if (s > 32767) s = 32767;
    h2 = h1;
    h1 = s;
    out[w * stride] = (int16_t)s;
  }
  hist[0] = h1;
  hist[1] = h2;
}

int cdrom_xa_decode_sector(const uint8_t* groups, bool stereo, CdromXaHistory* hist, int16_t* out) {
  int frames = 0;
  for (int g = 0; g < CDROM_XA_GROUPS; ++g) {
    const uint8_t* group = groups + g * 128;
    if (stereo) {
      for (int pair = 0; pair < 4; ++pair) {
        decode_unit(group, 2 * pair, hist->l, out + 2 * frames, 2);
        decode_unit(group, 2 * pair + 1, hist->r, out + 2 * frames + 1, 2);
        frames += 28;
      }
    } else {
      for (int unit = 0; unit < 8; ++unit) {
        decode_unit(group, unit, hist->l, out + 2 * frames, 2);
        for (int i = 0; i < 28; ++i) out[2 * (frames + i) + 1] = out[2 * (frames + i)];
        frames += 28;
      }
    }
  }
  if (!stereo) {
    hist->r[0] = hist->l[0];
    hist->r[1] = hist->l[1];
  }
  return frames;
}

// The phase counts 44,100ths of an input frame. With step 18,900 it runs 0, 18,900, 37,800, then
// 56,700 wraps to 12,600 and moves on one frame. The last frame is blended with itself.
int cdrom_xa_resample(const int16_t* in, int n, int step, int16_t* out) {
  if (n <= 0) return 0;
  int i = 0, phase = 0, k = 0;
  while (k < CDROM_XA_MAX_OUTPUT) {
    const int j = i + 1 < n ? i + 1 : n - 1;
    for (int c = 0; c < 2; ++c) {
      const int32_t a = in[2 * i + c], b = in[2 * j + c];
      out[2 * k + c] = (int16_t)(a + ((b - a) * phase) / 44100);
    }
    ++k;
    phase += step;
    if (phase >= 44100) {
      phase -= 44100;
      ++i;
    }
    if (i >= n) break;
  }
  return k;
}
