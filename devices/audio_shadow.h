// The verifier of the SPU's shadow mix: envelope followers of the canonical and the shadow
// output, decimated into windows of 1,024 points (65,536 frames), compared by level ratio
// and lagged correlation. It says when the shadow mix may replace the canonical one and
// withdraws it when it stops tracking.
#pragma once

#include <stdint.h>

constexpr uint32_t SHADOW_WINDOW_POINTS = 1024;
constexpr uint32_t SHADOW_DECIMATION = 64;

struct ShadowVerifier {
  float canon_env[2];
  float shadow_env[2];
  float canon_points[SHADOW_WINDOW_POINTS][2];
  float shadow_points[SHADOW_WINDOW_POINTS][2];
  uint32_t point_count;
  uint32_t decimation;
  uint32_t bad_windows;
  float gain;
  uint8_t calibrated;
  float calib_ratios[3];
  uint32_t calib_count;
  uint8_t active;
  uint32_t required_good;
  uint32_t good_windows;
  uint64_t degrade_count;
  char reason[160];
  float last_correlation;
  float last_level_ratio;
  uint8_t low_correlation;
};

enum ShadowVerdict { SHADOW_NO_VERDICT = 0, SHADOW_GOOD = 1, SHADOW_BAD = 2 };

void shadow_verifier_init(ShadowVerifier* v);
// Feeds one frame (values in -1..1); -> ShadowVerdict.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l,
                          float shadow_r);
