// Adaptive-rate resampler between the emulation thread and the host's audio thread: a ring
// of float frames written by rab_push and read by rab_pull through a Blackman-windowed sinc
// filter of `phases` fractional positions. The read step is steered by a PI loop so that the
// ring stays near its target fill; an under-run fades the output out over 3 ms instead of
// cutting it. One writer and one reader, serialised by the caller (the audio stream's lock).
#pragma once

#include <stdint.h>

struct RabConfig {
  int32_t channels;       // 1 or 2
  double in_rate;         // Hz of the pushed frames
  double out_rate;        // Hz of the pulled frames
  int32_t taps;           // filter length, even, at least 4
  int32_t phases;         // fractional positions of the filter table, at least 16
  double target_ms;       // fill the loop aims at, and the fill needed before output starts
  double min_ring_ms;     // lower bound of the ring length
  double kp;              // proportional gain
  double ki;              // integral gain, per second
  double max_adjust;      // largest relative rate change
  double smooth_ms;       // time constant of the error filter
  double slew_pct_per_s;  // largest change of the adjustment per second of output, percent
  double deadband_ms;     // half width of the band around the target where the error is 0
};

struct RabState {
  RabConfig cfg;
  int32_t half_taps;
  float* table;  // phases x taps, one row per phase
  float* ring;   // ring_len x channels, interleaved
  int64_t ring_len;
  uint64_t write_pos;  // frames ever written
  double read_pos;     // fractional frame index in the same count
  double step;         // input frames consumed per output frame
  double err_smooth;
  double adjust;  // relative rate change in force
  double integ;
  double gain;  // 0 to 1
  int32_t primed;
  float last[2];  // last output sample per channel, before gain
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underruns;  // output frames the listener misses: starved, or dropped while playing
  uint64_t overflows;  // dropped input frames
  double last_fill_ms;
  double last_adjust;
};

struct RabStats {
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underruns;
  uint64_t overflows;
  double fill_ms;
  double adjust;
};

enum : int32_t {
  RAB_OK = 0,
  RAB_ERR_NULL = 1,
  RAB_ERR_CHANNELS = 2,
  RAB_ERR_TAPS = 3,
  RAB_ERR_PHASES = 4,
  RAB_ERR_RATE = 5,
  RAB_ERR_TABLE_ALLOC = 6,
  RAB_ERR_RING_ALLOC = 7,
};

void rab_config_defaults(RabConfig* cfg);
// Checks the settings, builds the filter table and the zeroed ring. -> RAB_OK or an error;
// on error nothing stays allocated.
int32_t rab_init(RabState* st, const RabConfig* cfg);
void rab_free(RabState* st);  // null is ignored
double rab_fill_ms(const RabState* st);
// Appends frames; a full ring drops its oldest frame for each new one (one overflow each).
// Once the output plays, the dropped frames are also under-runs (in output frames).
void rab_push(RabState* st, const int16_t* frames, int32_t count);
// Produces `count` frames; silence until the ring first reaches the target fill.
void rab_pull(RabState* st, int16_t* out, int32_t count);
void rab_get_stats(const RabState* st, RabStats* out);
