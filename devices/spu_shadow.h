// The SPU's optional shadow mix (the high-quality setting): the mixer taps every voice's
// state per frame; after each render call the tapped voices are re-mixed in floating point
// with cubic interpolation, and only while the verifier (audio_shadow.h) trusts the shadow
// does it replace the canonical frames.
#pragma once

#include <stdint.h>

struct ShadowTapVoice {
  int16_t samples[4];  // decoded samples p - 1 .. p + 2, held within the block
  float frac;          // pitch counter / 4,096 before this frame's step
  uint16_t env;        // envelope level used this frame
  int16_t vol_l_half, vol_r_half;
  uint8_t active;
};

struct ShadowTapFrame {
  ShadowTapVoice voices[24];
  int16_t main_l_half, main_r_half;
  uint32_t spu_enabled;
};

struct SpuShadowInfo {
  uint32_t enabled;
  uint32_t active;
  uint64_t degrade_count;
  float correlation;
  float level_ratio;
  float gain;
  char last_reason[160];
};
static_assert(sizeof(SpuShadowInfo) == 192, "SpuShadowInfo is a 192-byte record");

void spu_shadow_set_enabled(int on);  // the configured switch; the environment may override
// The effective switch: PSX_AUDIO_SHADOW when it holds a switch word (on/true/yes/1,
// off/false/no/0, any case), else the configured one. Evaluated once.
bool spu_shadow_enabled(void);
void spu_shadow_reset(void);
void spu_shadow_process(int16_t* out, int32_t count);
void spu_shadow_get_info(void* dst);  // SpuShadowInfo
ShadowTapFrame* spu_shadow_tap_buffer(void);
int32_t spu_shadow_tap_count(void);

// ---- The mixer's side (spu_voice.cpp) ----
void spu_shadow_tap_begin(int32_t count);  // takes the switch, clears the frames to be tapped
bool spu_shadow_tap_on(void);
void spu_shadow_tap_set_count(int32_t frames);
