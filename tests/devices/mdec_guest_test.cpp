// The guest program of tests/guest/mdec on the machine, interpreted and compiled: it decodes
// our encoder's test picture through DMA channels 0 and 1 (15-bit and 24-bit) and through
// the ports, and the pixels it leaves in RAM must be the host-side decoder's.
#include <gtest/gtest.h>

#include <cstring>

#include "mdec_test_util.h"
#include "test_machine.h"

namespace {

using namespace test_machine;

struct HostStream {
  uint32_t width = 0, height = 0, words = 0;
  uint8_t quant[128];
  uint16_t idct[64];
  std::vector<uint16_t> data;
};

// The file holds three 32-bit counts at offsets 0, 4 and 8, the quantiser bytes at 12, the matrix
// at 140 and the data from 268. The fixed part is therefore 12 + 128 + 128 = 268 bytes, checked
// before anything is copied.
bool read_stream(const std::string& path, HostStream* s) {
  const std::vector<uint8_t> f = read_file(path);
  if (f.size() < 12 + 128 + 128) return false;
  memcpy(&s->width, &f[0], 4);
  memcpy(&s->height, &f[4], 4);
  memcpy(&s->words, &f[8], 4);
  memcpy(s->quant, &f[12], 128);
  memcpy(s->idct, &f[140], 128);
  // The 4ull makes the sum 64 bits wide, so a huge word count cannot wrap round and pass the
  // check.
  if (f.size() < 268 + 4ull * s->words) return false;
  s->data.resize(2ull * s->words);
  memcpy(s->data.data(), &f[268], 4ull * s->words);
  return true;
}

std::vector<uint8_t> host_decode(const HostStream& s, uint8_t depth) {
  using namespace mdec_test;
  // A complete reset first, so nothing from an earlier decode leaks into the reference pixels.
  mdec_init();
  load_quant(s.quant, s.quant + 64);
  load_idct(s.idct);
  send(cmd_decode(depth, s.words), words_of(s.data));
  return drain();
}

std::vector<uint8_t> ram_bytes(uint32_t addr, uint32_t words) {
  // Keeps the low 21 bits as an offset into 2 MB of RAM: 0x80010000 becomes 0x10000.
  const uint8_t* r = ram() + (addr & 0x1FFFFFu);
  return std::vector<uint8_t>(r, r + 4ull * words);
}

TEST(MdecGuest, DecodesThroughDmaAsTheHostDecoderDoes) {
  HostStream s;
  ASSERT_TRUE(read_stream(MDEC_TEST_PICTURE_BIN, &s)) << MDEC_TEST_PICTURE_BIN;
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(GUEST_MDEC_EXE), &exe)) << GUEST_MDEC_EXE;
  ASSERT_TRUE(has_game_unit());

  std::vector<uint8_t> pictures[2][2];
  const GameCode modes[2] = {GameCode::Interpreted, GameCode::Compiled};
  for (int m = 0; m < 2; ++m) {
    CPUState ctx;
    const Report r = run_bare(&ctx, BIOS_IMAGE, exe, modes[m]);
    ASSERT_TRUE(r.done) << "mode " << m;
    EXPECT_EQ(r.result, RESULT_PASS)
        << "mode " << m << ": first failing check " << (r.result & 0xFFFF) << ", " << r.text;
    ASSERT_GE(r.data.size(), 4u);
    // The guest reports address and word count pairs, 15-bit first. The pixels are copied out now,
    // before the next mode's run can overwrite RAM.
    pictures[m][0] = ram_bytes(r.data[0], r.data[1]);
    pictures[m][1] = ram_bytes(r.data[2], r.data[3]);
    if (m == 0) {
      EXPECT_GT(r.run.interp_insns, 0u);
    }
  }
  const std::vector<uint8_t> want15 = host_decode(s, MDEC_DEPTH_15),
                             want24 = host_decode(s, MDEC_DEPTH_24);
  // Without the size checks, two empty pictures would compare as equal.
  ASSERT_EQ(want15.size(), (size_t)s.width * s.height * 2);
  ASSERT_EQ(want24.size(), (size_t)s.width * s.height * 3);
  for (int m = 0; m < 2; ++m) {
    EXPECT_EQ(pictures[m][0], want15) << "15-bit, mode " << m;
    EXPECT_EQ(pictures[m][1], want24) << "24-bit, mode " << m;
  }
}

}  // namespace
