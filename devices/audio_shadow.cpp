// Shadow-mix verifier.
//
// Design: every frame moves four envelope followers; every 64th frame stores them as one
// point; a full window of 1,024 points is judged once. Quiet windows (canonical mean below
// 0.002) change nothing. While the gain is not calibrated, three consistent level ratios
// outside 0.85..1.15 (with good correlation) set it and give no verdict. A window is good
// when the level ratio is within 0.55..1.6 and the best correlation over lags of 0..56
// points reaches 0.5. The shadow mix becomes active after `required_good` good windows in a
// row, and is dropped after three bad ones (net of good ones) while active; each drop doubles
// the good windows needed next time, up to 16.
#include "devices/audio_shadow.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {
constexpr float FOLLOW = 0.0075f;
constexpr float QUIET = 0.002f;
constexpr uint32_t MAX_LAG = 56;
constexpr uint32_t BAD_TO_DROP = 3;
constexpr uint32_t MAX_REQUIRED_GOOD = 16;
}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
  memset(v, 0, sizeof *v);
  v->gain = 1.0f;
  v->required_good = 1;
}

// Pearson correlation of canonical points 56..1023 with shadow points shifted by `lag`;
// -> false when either side is flat.
static bool channel_correlation(const ShadowVerifier* v, int ch, uint32_t lag, double* out) {
  const uint32_t n = SHADOW_WINDOW_POINTS - MAX_LAG;
  double mc = 0, ms = 0;
  for (uint32_t i = 0; i < n; ++i) {
    mc += v->canon_points[MAX_LAG + i][ch];
    ms += v->shadow_points[MAX_LAG - lag + i][ch];
  }
  mc /= n;
  ms /= n;
  double sc = 0, ss = 0, cs = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double c = v->canon_points[MAX_LAG + i][ch] - mc,
                 s = v->shadow_points[MAX_LAG - lag + i][ch] - ms;
    sc += c * c;
    ss += s * s;
    cs += c * s;
  }
  if (sc <= 1e-12 || ss <= 1e-12) return false;
  *out = cs / sqrt(sc * ss);
  return true;
}

static double window_correlation(const ShadowVerifier* v, const double mean_c[2]) {
  double var = 0;
  for (uint32_t i = 0; i < SHADOW_WINDOW_POINTS; ++i)
    for (int ch = 0; ch < 2; ++ch)
      var += (v->canon_points[i][ch] - mean_c[ch]) * (v->canon_points[i][ch] - mean_c[ch]);
  if (var / SHADOW_WINDOW_POINTS <= 1e-10) return 1.0;
  bool any = false;
  double best = 0;
  for (uint32_t lag = 0; lag <= MAX_LAG; lag += 2) {
    double sum = 0;
    int counted = 0;
    for (int ch = 0; ch < 2; ++ch) {
      double c;
      if (channel_correlation(v, ch, lag, &c)) sum += c, ++counted;
    }
    if (!counted) continue;
    const double value = sum / counted;
    if (!any || value > best) best = value;
    any = true;
  }
  return any ? best : 0.0;
}

int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l,
                          float shadow_r) {
  const float in[4] = {canon_l, canon_r, shadow_l, shadow_r};
  float* env[4] = {&v->canon_env[0], &v->canon_env[1], &v->shadow_env[0], &v->shadow_env[1]};
  for (int i = 0; i < 4; ++i) *env[i] += (fabsf(in[i]) - *env[i]) * FOLLOW;
  if (++v->decimation < SHADOW_DECIMATION) return SHADOW_NO_VERDICT;
  v->decimation = 0;
  v->canon_points[v->point_count][0] = v->canon_env[0];
  v->canon_points[v->point_count][1] = v->canon_env[1];
  v->shadow_points[v->point_count][0] = v->shadow_env[0];
  v->shadow_points[v->point_count][1] = v->shadow_env[1];
  if (++v->point_count < SHADOW_WINDOW_POINTS) return SHADOW_NO_VERDICT;

  double mean_c[2] = {0, 0}, mean_s[2] = {0, 0};
  for (uint32_t i = 0; i < SHADOW_WINDOW_POINTS; ++i)
    for (int ch = 0; ch < 2; ++ch)
      mean_c[ch] += v->canon_points[i][ch], mean_s[ch] += v->shadow_points[i][ch];
  for (int ch = 0; ch < 2; ++ch)
    mean_c[ch] /= SHADOW_WINDOW_POINTS, mean_s[ch] /= SHADOW_WINDOW_POINTS;
  const double u = (mean_c[0] + mean_c[1]) / 2;
  if (u < QUIET) {
    v->point_count = 0;
    return SHADOW_NO_VERDICT;
  }
  const double ratio = ((mean_s[0] + mean_s[1]) / 2) / u;
  const double corr = window_correlation(v, mean_c);
  v->point_count = 0;
  v->last_correlation = (float)corr;
  v->last_level_ratio = (float)ratio;

  if (!v->calibrated && corr >= 0.7 && ratio >= 0.2 && ratio <= 5.0 &&
      (ratio < 0.85 || ratio > 1.15) && v->calib_count <= 5) {
    v->calib_ratios[v->calib_count % 3] = (float)ratio;
    if (++v->calib_count < 3) return SHADOW_NO_VERDICT;
    const double m = ((double)v->calib_ratios[0] + v->calib_ratios[1] + v->calib_ratios[2]) / 3;
    bool consistent = true;
    for (float r : v->calib_ratios) consistent &= fabs(r / m - 1) < 0.1;
    if (consistent) {
      double g = v->gain / m;
      v->gain = (float)(g < 0.25 ? 0.25 : g > 4 ? 4 : g);
      v->calibrated = 1;
      v->bad_windows = 0;
    }
    return SHADOW_NO_VERDICT;
  }

  const bool level_fine = ratio >= 0.55 && ratio <= 1.6;
  const bool good = level_fine && corr >= 0.5;
  if (v->active) {
    if (good) {
      if (v->bad_windows > 0) --v->bad_windows;
    } else if (++v->bad_windows >= BAD_TO_DROP) {
      snprintf(
          v->reason, sizeof v->reason,
          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
          corr, ratio);
      v->active = 0;
      v->good_windows = 0;
      v->bad_windows = 0;
      v->required_good =
          v->required_good * 2 > MAX_REQUIRED_GOOD ? MAX_REQUIRED_GOOD : v->required_good * 2;
      ++v->degrade_count;
    }
  } else if (good) {
    if (++v->good_windows >= v->required_good) {
      v->active = 1;
      v->bad_windows = 0;
    }
  } else {
    v->good_windows = 0;
  }
  v->low_correlation = corr < 0.5 && level_fine;
  return good ? SHADOW_GOOD : SHADOW_BAD;
}
