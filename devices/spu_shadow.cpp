// SPU shadow mix.
//
// Design: the switch is the configured setting unless PSX_AUDIO_SHADOW holds a switch word;
// it is evaluated once and kept until spu_shadow_set_enabled is called again. spu_render
// takes it at the start of each call and fills up to 2,048 tap frames; spu_shadow_process
// re-mixes those frames (dry voices through the main volume, no reverb, no CD audio; noise
// voices from their samples), feeds both mixes to the verifier and replaces the canonical
// frames only while the verifier is active. A withdrawal prints one DEGRADED line.
#include "devices/spu_shadow.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "devices/audio_shadow.h"
#include "devices/spu.h"

static ShadowTapFrame s_shadow_tap[SPU_RENDER_MAX];
static int32_t s_shadow_tap_frame;
static bool s_shadow_tap_on;
static ShadowVerifier s_verifier;
static SpuShadowInfo s_info;
static int s_cfg;
static int s_enabled = -1;  // -1 until evaluated
static float s_shadow_l[SPU_RENDER_MAX], s_shadow_r[SPU_RENDER_MAX];

// -> 1 on, 0 off, -1 for anything that is not a switch word.
static int switch_word(const char* v) {
  static const char* const k_on[] = {"on", "true", "yes", "1"};
  static const char* const k_off[] = {"off", "false", "no", "0"};
  for (const char* w : k_on)
    if (strcasecmp(v, w) == 0) return 1;
  for (const char* w : k_off)
    if (strcasecmp(v, w) == 0) return 0;
  return -1;
}

void spu_shadow_set_enabled(int on) {
  s_cfg = on != 0;
  s_enabled = -1;
}

bool spu_shadow_enabled(void) {
  if (s_enabled < 0) {
    const char* v = getenv("PSX_AUDIO_SHADOW");
    const int w = v ? switch_word(v) : -1;
    s_enabled = w >= 0 ? w : s_cfg;
  }
  return s_enabled == 1;
}

void spu_shadow_reset(void) {
  shadow_verifier_init(&s_verifier);
  memset(&s_info, 0, sizeof s_info);
  s_info.enabled = spu_shadow_enabled() ? 1 : 0;
  s_info.gain = 1.0f;
  s_shadow_tap_on = false;
  s_shadow_tap_frame = 0;
}

void spu_shadow_tap_begin(int32_t count) {
  s_shadow_tap_on = spu_shadow_enabled();
  s_shadow_tap_frame = 0;
  if (s_shadow_tap_on && count > 0)
    memset(s_shadow_tap, 0,
           sizeof(ShadowTapFrame) * (size_t)(count < SPU_RENDER_MAX ? count : SPU_RENDER_MAX));
}

bool spu_shadow_tap_on(void) {
  return s_shadow_tap_on;
}
void spu_shadow_tap_set_count(int32_t frames) {
  s_shadow_tap_frame = frames;
}
ShadowTapFrame* spu_shadow_tap_buffer(void) {
  return s_shadow_tap;
}
int32_t spu_shadow_tap_count(void) {
  return s_shadow_tap_frame;
}

void spu_shadow_get_info(void* dst) {
  if (dst) memcpy(dst, &s_info, sizeof s_info);
}

// Catmull-Rom through the four tapped samples at fraction f between the middle two.
static float cubic(const int16_t s[4], float f) {
  const float o = s[0] / 32768.0f, l = s[1] / 32768.0f, m = s[2] / 32768.0f, g = s[3] / 32768.0f;
  const float c3 = 1.5f * l - 0.5f * o - 1.5f * m + 0.5f * g;
  const float c2 = o - 2.5f * l + 2.0f * m - 0.5f * g;
  const float c1 = 0.5f * m - 0.5f * o;
  return ((c3 * f + c2) * f + c1) * f + l;
}

void spu_shadow_process(int16_t* out, int32_t count) {
  if (!spu_shadow_enabled() || count <= 0 || !out || s_shadow_tap_frame <= 0) return;
  const int32_t n = s_shadow_tap_frame < count ? s_shadow_tap_frame : count;
  const float gain = s_verifier.gain;
  constexpr float K14 = 1.0f / 16384.0f, K15 = 1.0f / 32768.0f;
  for (int32_t i = 0; i < n; ++i) {
    const ShadowTapFrame& t = s_shadow_tap[i];
    float l = 0, r = 0;
    if (t.spu_enabled) {
      for (const ShadowTapVoice& v : t.voices) {
        if (!v.active) continue;
        const float a = v.env * K15 * cubic(v.samples, v.frac);
        l += a * v.vol_l_half * K14;
        r += a * v.vol_r_half * K14;
      }
      l *= t.main_l_half * K14;
      r *= t.main_r_half * K14;
    }
    s_shadow_l[i] = gain * l;
    s_shadow_r[i] = gain * r;
  }
  const bool was_active = s_verifier.active;
  for (int32_t j = 0; j < n; ++j)
    shadow_verifier_judge(&s_verifier, out[2 * j] * K15, out[2 * j + 1] * K15, s_shadow_l[j],
                          s_shadow_r[j]);
  s_info.enabled = 1;
  s_info.active = s_verifier.active;
  s_info.degrade_count = s_verifier.degrade_count;
  s_info.correlation = s_verifier.last_correlation;
  s_info.level_ratio = s_verifier.last_level_ratio;
  s_info.gain = s_verifier.gain;
  if (was_active && !s_verifier.active && s_verifier.reason[0]) {
    memcpy(s_info.last_reason, s_verifier.reason, sizeof s_info.last_reason);
    fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", s_verifier.reason);
    s_verifier.reason[0] = 0;
  }
  if (!s_verifier.active) return;
  for (int32_t j = 0; j < n; ++j) {
    const float fl = s_shadow_l[j] * 32768.0f, fr = s_shadow_r[j] * 32768.0f;
    out[2 * j] = (int16_t)(fl > 32767.0f ? 32767 : fl < -32768.0f ? -32768 : (int32_t)fl);
    out[2 * j + 1] = (int16_t)(fr > 32767.0f ? 32767 : fr < -32768.0f ? -32768 : (int32_t)fr);
  }
}
