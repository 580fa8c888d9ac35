// Adaptive-rate resampler: filter table, ring, push, pull with the PI rate control.
#include "host/audio_resampler.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

double clampd(double v, double lo, double hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

constexpr double k_pi = 3.14159265358979323846;

// One filter row per phase: a Blackman-windowed sinc with its cutoff lowered when the output
// rate is below the input rate, each row normalised to a sum of 1.
void build_table(RabState* st) {
  const RabConfig& c = st->cfg;
  const int32_t h = st->half_taps;
  // The cutoff is a fraction of the input's Nyquist frequency. From 48000 to 44100 Hz it is 0.92 *
  // 44100 / 48000 = 0.845, which attenuates content the output rate cannot carry.
  const double cutoff = c.out_rate < c.in_rate ? 0.92 * c.out_rate / c.in_rate : 0.92;
  for (int32_t p = 0; p < c.phases; ++p) {
    float* row = st->table + (size_t)p * (size_t)c.taps;
    double sum = 0.0;
    for (int32_t k = 0; k < c.taps; ++k) {
      // Distance in input frames from tap k to the wanted position. With 32 taps and phase 0, tap
      // 15 gives 0, so tap half_taps - 1 sits on the integer read position. rab_pull picks its
      // first frame to match, so the two must change together.
      const double x = (double)(k - h + 1) - (double)p / (double)c.phases;
      const double u = x / (double)h;
      double w = 0.0;
      if (fabs(u) < 1.0) w = 0.42 - 0.5 * cos(k_pi * (u + 1.0)) + 0.08 * cos(2.0 * k_pi * (u + 1.0));
      const double xc = x * cutoff;
      // The sinc is 0/0 at its centre; its limit there is 1.
      const double s = fabs(xc) < 1e-9 ? 1.0 : sin(k_pi * xc) / (k_pi * xc);
      row[k] = (float)(w * s * cutoff);
      sum += (double)row[k];
    }
    if (sum > 1e-12) {
      const float inv = (float)(1.0 / sum);
      for (int32_t k = 0; k < c.taps; ++k) row[k] *= inv;
    }
  }
}

// One step of the rate control for a pull of n frames.
void steer(RabState* st, int32_t n) {
  const RabConfig& c = st->cfg;
  const double fill = rab_fill_ms(st);
  st->last_fill_ms = fill;
  // This latches: a later drop in fill does not clear it, so from here on a starved pull counts as
  // an under-run, not as start-up silence.
  if (!st->primed && fill >= c.target_ms) st->primed = 1;
  const double dt = clampd((double)n * 1000.0 / c.out_rate, 0.1, 100.0);
  double e = 0.0;
  if (!(fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms))
    e = (fill - c.target_ms) / c.target_ms;
  // A one-pole low-pass: with dt 10 ms and smooth_ms 75 it closes 10/85 of the gap. Having dt in
  // the divisor keeps the factor below 1, so a long pull cannot overshoot.
  st->err_smooth += (e - st->err_smooth) * dt / (c.smooth_ms + dt);
  const double s = st->err_smooth;
  const double mx = c.max_adjust;
  const double p = c.kp * s + st->integ;
  // Anti-windup: the integral moves only while it does not push further into saturation.
  if ((p >= -mx && p <= mx) || (p > mx && s < 0.0) || (p < -mx && s > 0.0))
    st->integ = clampd(st->integ + c.ki * (dt / 1000.0) * s, -mx, mx);
  const double want = clampd(p, -mx, mx);
  // Largest change for this pull: 0.75 percent per second over 10 ms allows 0.000075, so the pitch
  // glides instead of jumping.
  const double d = c.slew_pct_per_s / 100.0 * dt / 1000.0;
  st->adjust += clampd(want - st->adjust, -d, d);
  st->last_adjust = st->adjust;
  // A ring above its target gives a positive adjustment, so each output frame consumes more input
  // and the ring drains; below the target the reverse happens.
  st->step = (c.in_rate / c.out_rate) * (1.0 + st->adjust);
}

}  // namespace

void rab_config_defaults(RabConfig* cfg) {
  if (!cfg) return;
  cfg->channels = 2;
  cfg->in_rate = 48000.0;
  cfg->out_rate = 48000.0;
  cfg->taps = 32;
  cfg->phases = 512;
  cfg->target_ms = 180.0;
  cfg->min_ring_ms = 280.0;
  cfg->kp = 0.02;
  cfg->ki = 0.0;
  cfg->max_adjust = 0.005;
  cfg->smooth_ms = 75.0;
  cfg->slew_pct_per_s = 0.75;
  cfg->deadband_ms = 1.0;
}

int32_t rab_init(RabState* st, const RabConfig* cfg) {
  if (!st || !cfg) return RAB_ERR_NULL;
  if (cfg->channels != 1 && cfg->channels != 2) return RAB_ERR_CHANNELS;
  if (cfg->taps < 4 || (cfg->taps & 1)) return RAB_ERR_TAPS;
  if (cfg->phases < 16) return RAB_ERR_PHASES;
  // Written as negated comparisons so that a NaN rate is refused as well.
  if (!(cfg->in_rate > 0.0) || !(cfg->out_rate > 0.0)) return RAB_ERR_RATE;
  // The old contents are overwritten without being freed, so a state that still owns buffers must
  // go through rab_free first. The checks above return before touching it.
  memset(st, 0, sizeof *st);
  st->cfg = *cfg;
  st->half_taps = cfg->taps / 2;
  st->table = (float*)calloc((size_t)cfg->phases * (size_t)cfg->taps, sizeof(float));
  if (!st->table) return RAB_ERR_TABLE_ALLOC;
  // The ring holds at least 40 ms more than the target. With the defaults 220 is below 280, so 280
  // ms wins: 13440 frames at 48000 Hz, plus 34 for the filter.
  const double ring_ms = cfg->target_ms + 40.0 > cfg->min_ring_ms ? cfg->target_ms + 40.0 : cfg->min_ring_ms;
  st->ring_len = (int64_t)(ring_ms * cfg->in_rate / 1000.0) + cfg->taps + 2;
  st->ring = (float*)calloc((size_t)st->ring_len * (size_t)cfg->channels, sizeof(float));
  if (!st->ring) {
    free(st->table);
    st->table = nullptr;
    return RAB_ERR_RING_ALLOC;
  }
  build_table(st);
  st->write_pos = 0;
  // Starting here puts the first filter tap exactly on frame 0; any lower start would ask for
  // frames before the stream began.
  st->read_pos = (double)(st->half_taps - 1);
  st->step = cfg->in_rate / cfg->out_rate;
  return RAB_OK;
}

void rab_free(RabState* st) {
  if (!st) return;
  free(st->table);
  free(st->ring);
  st->table = nullptr;
  st->ring = nullptr;
}

double rab_fill_ms(const RabState* st) {
  const double d = (double)st->write_pos - st->read_pos;
  return (d > 0.0 ? d : 0.0) * 1000.0 / st->cfg.in_rate;
}

void rab_push(RabState* st, const int16_t* frames, int32_t count) {
  if (!st || !st->ring || !frames || count <= 0) return;
  const int32_t ch = st->cfg.channels;
  uint64_t dropped = 0;
  for (int32_t i = 0; i < count; ++i) {
    if ((double)st->write_pos - st->read_pos >= (double)(st->ring_len - 1)) {
      // Skipping a whole frame keeps the fractional part of the position, so the filter phase is
      // undisturbed.
      st->read_pos += 1.0;
      ++st->overflows;
      ++dropped;
    }
    float* slot = st->ring + (size_t)(st->write_pos % (uint64_t)st->ring_len) * (size_t)ch;
    for (int32_t c = 0; c < ch; ++c) slot[c] = (float)frames[i * ch + c] / 32768.0f;
    ++st->write_pos;
  }
  st->frames_pushed += (uint64_t)count;
  // Frames dropped while the output plays are a gap the listener hears as surely as a starved
  // one: the output frames they would have made count as under-runs too. Before the output
  // starts nothing is heard, so nothing is missed.
  if (dropped > 0 && st->primed) {
    const uint64_t missed = (uint64_t)llround((double)dropped * st->cfg.out_rate / st->cfg.in_rate);
    st->underruns += missed > 0 ? missed : 1;
  }
}

void rab_pull(RabState* st, int16_t* out, int32_t count) {
  if (!st || !out || count <= 0) return;
  const int32_t ch = st->cfg.channels;
  if (!st->ring || !st->table) {
    memset(out, 0, (size_t)count * (size_t)ch * sizeof(int16_t));
    return;
  }
  steer(st, count);
  const int32_t h = st->half_taps, taps = st->cfg.taps, phases = st->cfg.phases;
  const double ramp = 1.0 / (st->cfg.out_rate * 0.003);
  for (int32_t i = 0; i < count; ++i) {
    const double base_f = floor(st->read_pos);
    const int64_t base = (int64_t)base_f;
    // The last tap reads frame base + h, which must already be written, and the first reads base -
    // h + 1, which must not be negative.
    const bool can = st->primed && (double)(base + h) < (double)st->write_pos && base - h >= -1;
    double target;
    if (can) {
      int32_t phase = (int32_t)((double)phases * (st->read_pos - base_f));
      if (phase > phases - 1) phase = phases - 1;
      const float* row = st->table + (size_t)phase * (size_t)taps;
      const int64_t first = base - h + 1;
      for (int32_t c = 0; c < ch; ++c) {
        float acc = 0.0f;
        for (int32_t k = 0; k < taps; ++k) {
          const int64_t idx = (first + k) % st->ring_len;
          acc += row[k] * st->ring[(size_t)idx * (size_t)ch + (size_t)c];
        }
        st->last[c] = acc;
      }
      // Only a produced frame advances the position; a starved one leaves it alone, so playback
      // resumes where it stopped.
      st->read_pos += st->step;
      target = 1.0;
    } else {
      if (st->primed) ++st->underruns;
      target = 0.0;
    }
    if (st->gain < target) {
      st->gain += ramp;
      if (st->gain > target) st->gain = target;
    } else if (st->gain > target) {
      st->gain -= ramp;
      if (st->gain < target) st->gain = target;
    }
    for (int32_t c = 0; c < ch; ++c) {
      // While starved, the last sample is held and faded by the gain. The clamp is needed because
      // the filter can overshoot full scale, which would overflow the 16-bit conversion.
      const double v = clampd((double)st->last[c] * st->gain * 32768.0, -32768.0, 32767.0);
      out[i * ch + c] = (int16_t)lrint(v);
    }
  }
  st->frames_pulled += (uint64_t)count;
}

void rab_get_stats(const RabState* st, RabStats* out) {
  if (!st || !out) return;
  out->frames_pushed = st->frames_pushed;
  out->frames_pulled = st->frames_pulled;
  out->underruns = st->underruns;
  out->overflows = st->overflows;
  // Fill and adjustment are those of the latest pull, not recomputed here, so pushes made since
  // then do not show.
  out->fill_ms = st->last_fill_ms;
  out->adjust = st->last_adjust;
}
