// SPU ADPCM encoder: 16-bit PCM into the console's 16-byte sound blocks (a header with
// shift and filter, a flags byte, 28 four-bit samples), as the demo's sounds are made at
// build time. Each block is chosen by trying every filter and shift against the decoder's
// own arithmetic, so what the SPU plays back is exactly what the encoder measured.
#pragma once

#include <stdint.h>

#include <vector>

namespace adpcm {

constexpr int BLOCK_SAMPLES = 28;
constexpr int BLOCK_BYTES = 16;
constexpr uint8_t FLAG_END = 0x01, FLAG_REPEAT = 0x02, FLAG_LOOP_START = 0x04;

// The decoder's prediction history: the last and second-last decoded samples.
struct History {
  int32_t prev1 = 0, prev2 = 0;
};

// One block from 28 samples; `history` moves on as the decoder's would. With filter0_only
// the block does not depend on what came before it (for a loop start).
void encode_block(const int16_t* pcm, uint8_t flags, bool filter0_only, History* history,
                  uint8_t out[BLOCK_BYTES]);
// One block back to 28 samples, as the SPU decodes it.
void decode_block(const uint8_t in[BLOCK_BYTES], History* history, int16_t out[BLOCK_SAMPLES]);

// A whole sound, padded with silence to whole blocks. loop_block < 0: played once (the last
// block ends the voice); else the sound repeats from that block on (its first block is
// marked as the loop start, the last one jumps back to it).
std::vector<uint8_t> encode_sound(const std::vector<int16_t>& pcm, int loop_block);

}  // namespace adpcm
