// A small XA-ADPCM encoder for test fixtures: 4-bit sound groups with filter 0 and, per
// sound unit, the finest range that holds its samples, wrapped in raw Mode 2 sectors.
#pragma once

#include <cstdint>
#include <vector>

namespace xa_encoder {

// One sector's worth of input: 4,032 mono samples or 2,016 interleaved stereo frames.
inline constexpr int kMonoSamples = 4032;
inline constexpr int kStereoFrames = 2016;

// A sine-like tone of `count` samples (triangle wave: exact in integer arithmetic).
std::vector<int16_t> tone(int count, int period, int amplitude);

// The 18 sound groups (2,304 bytes) of one sector. *decoded, when given, receives what a
// decoder makes of them, as interleaved stereo frames (mono duplicated to both channels).
std::vector<uint8_t> encode_groups(const int16_t* pcm, bool stereo, std::vector<int16_t>* decoded = nullptr);

// A raw 2,352-byte real-time audio sector (submode 0x64) at `lba` with the given subheader.
std::vector<uint8_t> make_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t coding,
                                 const std::vector<uint8_t>& groups);

}  // namespace xa_encoder
