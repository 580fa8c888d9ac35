// The demo's sound: its first ten seconds after game start, rendered headless by the front
// end's audio pump (one SPU frame per 768 guest cycles, so one VBlank of 564,480 cycles is
// exactly 735 frames) and taken from the SPU output tap, are not silent and have the CRC-32
// kept in reference/demo_audio_10s.crc. The same frames are in reference/demo_audio_10s.wav
// for listening.
//
// PSX_UPDATE_REFERENCES=1 writes both references from the compiled run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "devices/audio_trace.h"
#include "devices/crc32.h"
#include "devices/spu.h"
#include "e2e_harness.h"
#include "tests/support/ci.h"

namespace {

using namespace test_machine;

constexpr uint32_t k_vblank_frames = 735;
constexpr uint32_t k_seconds_vblanks = 600;  // ten seconds at 60 Hz

// Frames of the SPU output tap (which holds every frame rendered since reset), through a WAV
// dump in a temporary directory.
std::vector<int16_t> tap_frames(uint64_t first, uint64_t count) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string name = "psxtrelvik_demo_audio_" + std::to_string(getpid()) + ".wav";
  audio_trace_set_output_dir(dir.c_str());
  const int64_t n = audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, name.c_str(), (int64_t)first, count);
  audio_trace_set_output_dir("");
  std::vector<int16_t> frames;
  if (n != (int64_t)count) return frames;
  std::ifstream in(dir / name, std::ios::binary);
  in.seekg(44);
  frames.resize((size_t)count * 2);
  in.read(reinterpret_cast<char*>(frames.data()), (std::streamsize)(frames.size() * 2));
  if (!in) frames.clear();
  std::filesystem::remove(dir / name);
  return frames;
}

const std::string k_crc_path = std::string(E2E_REFERENCE_DIR) + "/demo_audio_10s.crc";

struct Heard {
  bool ok = false;
  uint64_t first_frame = 0;  // absolute index (frames rendered since reset) of the first one
  std::vector<int16_t> frames;
};

Heard run(GameCode mode) {
  audio_trace_init();
  e2e::DiscRun how = e2e::demo_disc_run(mode, false);
  how.frames = k_seconds_vblanks + 1;
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  Heard h;
  if (!r.game_started) return h;
  // VBlank k ends frame k x 735 of guest time; the first frame after game start is the one
  // of VBlank game_start_vblank.
  h.first_frame = r.game_start_vblank * k_vblank_frames;
  const uint64_t count = (uint64_t)k_seconds_vblanks * k_vblank_frames;
  if (audio_trace_tap_total(AUDIO_TAP_SPU_OUT) < h.first_frame + count) return h;
  h.frames = tap_frames(h.first_frame, count);
  h.ok = !h.frames.empty();
  return h;
}

uint32_t crc_of(const std::vector<int16_t>& frames) {
  std::vector<uint8_t> bytes;
  bytes.reserve(frames.size() * 2);
  for (int16_t s : frames) {
    bytes.push_back((uint8_t)(uint16_t)s);
    bytes.push_back((uint8_t)((uint16_t)s >> 8));
  }
  return crc32_compute(bytes.data(), bytes.size());
}

TEST(DemoAudio, FirstTenSecondsMatchTheReference) {
  ASSERT_TRUE(has_game_unit());
  const Heard h = run(GameCode::Compiled);
  ASSERT_TRUE(h.ok) << "the demo did not run ten seconds";
  uint64_t loud = 0;
  int32_t peak = 0;
  for (size_t i = 0; i < h.frames.size(); i += 2) {
    const int32_t m = std::max(std::abs((int32_t)h.frames[i]), std::abs((int32_t)h.frames[i + 1]));
    loud += m > 256;
    peak = std::max(peak, m);
  }
  EXPECT_GT(loud, h.frames.size() / 2 / 2) << "more than half of the frames are audible";
  EXPECT_GT(peak, 4000);
  EXPECT_LT(peak, 32767) << "the mix does not clip";
  const uint32_t crc = crc_of(h.frames);

  if (updating_references()) {
    FILE* f = fopen(k_crc_path.c_str(), "w");
    ASSERT_TRUE(f);
    fprintf(f, "%08X\n", crc);
    fclose(f);
    // The WAV comes from the SPU output tap, which holds every frame rendered since reset.
    audio_trace_set_output_dir(E2E_REFERENCE_DIR);
    const int64_t n = audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, "demo_audio_10s.wav",
                                           (int64_t)h.first_frame, h.frames.size() / 2);
    audio_trace_set_output_dir("");
    ASSERT_EQ(n, (int64_t)(h.frames.size() / 2));
    reference_written(k_crc_path);
    reference_written(std::string(E2E_REFERENCE_DIR) + "/demo_audio_10s.wav");
    return;
  }
  std::ifstream in(k_crc_path);
  std::string text;
  ASSERT_TRUE(std::getline(in, text)) << k_crc_path << " (PSX_UPDATE_REFERENCES=1 writes it)";
  EXPECT_EQ(crc, (uint32_t)std::stoul(text, nullptr, 16))
      << "the sound differs from " << k_crc_path;
}

TEST(DemoAudio, InterpretedSoundsTheSame) {
  ASSERT_TRUE(has_game_unit());
  const Heard co = run(GameCode::Compiled);
  const Heard in = run(GameCode::Interpreted);
  ASSERT_TRUE(co.ok);
  ASSERT_TRUE(in.ok);
  EXPECT_EQ(crc_of(in.frames), crc_of(co.frames));
}

}  // namespace
