// The SPU's save-state section: its length, a round trip that renders the same frames, the
// refusal of damaged sections, part digests, and the diagnostic views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "devices/spu_diag.h"
#include "runtime/memory.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Checks the save section by comparing bytes, digests and rendered frames, with sound RAM carried
// separately because the section does not hold it. Most tests start from the scene busy_spu() sets
// up on a freshly initialised SPU, write the section out, disturb or replace the state, and
// compare what comes back. They share the global SPU and its event ring, which the fixture resets
// around each test, so exact counts such as 777 frames and two key-ons hold only if the scene is
// played once.
class SpuSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_init();
    g_debug_query_rings = 1;  // the event ring is part of what is checked
  }
  void TearDown() override {
    spu_init();
    g_debug_query_rings = 0;
  }
};

// Two looping voices, one on noise, with reverb and sweeps running.
void busy_spu() {
  w(SPU_CTRL, SPU_CTRL_ENABLE | SPU_CTRL_REVERB_WRITE | (0x8 << 10));
  w(SPU_MAIN_L, 0x3FFF);
  // Bit 15 selects a sweep instead of a fixed volume, so the right main volume and, below, voice
  // 1's left volume keep moving and their envelopes have live state to save.
  w(SPU_MAIN_R, 0x8000 | 0x10);
  put_counting_block(0x1000, SPU_BLOCK_LOOP_START);
  put_block(0x1010, 0x04, SPU_BLOCK_END | SPU_BLOCK_REPEAT, 5);
  voice_at(0, 0x1000, 0x0C37, 0x0A8F, 0x4E05);
  voice_at(1, 0x1000, 0x1800);
  w(vreg(1, SPU_V_VOL_L), 0x8000 | 0x20);
  w(SPU_NON_LO, 0x0002);
  w(SPU_EON_LO, 0x0003);
  w(SPU_REV_BASE, 0xF000);
  w(SPU_REVERB_REGS + 2 * 2, 0x7000);
  w(SPU_REVERB_REGS + 2 * 30, 0x6000);
  w(SPU_REVERB_REGS + 2 * 31, 0x6000);
  w(SPU_REV_OUT_L, 0x4000);
  w(SPU_REV_OUT_R, 0x4000);
  w(SPU_KON_LO, 0x0003);
  // An odd number of frames leaves the half-rate reverb on the opposite phase from its start, so a
  // pair of frames is split across the save.
  render(777);
}

TEST_F(SpuSnapshot, LengthIsExact) {
  EXPECT_EQ(spu_snapshot_bytes(), 3120u);
  // This section is taken while the SPU is idle, so if a wrong length were accepted, the busy
  // state compared below would visibly change.
  std::vector<uint8_t> buf(3121, 0);
  spu_snapshot_write(buf.data());
  busy_spu();
  std::vector<uint8_t> before(3120);
  spu_snapshot_write(before.data());
  for (uint32_t len : {3119u, 3121u, 0u}) {
    EXPECT_EQ(spu_snapshot_read(buf.data(), len), 0) << len;
    std::vector<uint8_t> now(3120);
    spu_snapshot_write(now.data());
    EXPECT_EQ(now, before) << "nothing changed for length " << len;
  }
  EXPECT_EQ(spu_snapshot_read(nullptr, 3120), 0);
  spu_snapshot_write(nullptr);
}

TEST_F(SpuSnapshot, RestoredSpuRendersTheSameFrames) {
  busy_spu();
  std::vector<uint8_t> section(3120);
  spu_snapshot_write(section.data());
  // Copied before the next render, because the mixer writes capture and reverb data into sound RAM
  // as it goes.
  std::vector<uint8_t> ram(spu_ram, spu_ram + SPU_RAM_BYTES);
  const std::vector<int16_t> original = render(5000);

  spu_init();
  memcpy(spu_ram, ram.data(), ram.size());
  ASSERT_EQ(spu_snapshot_read(section.data(), 3120), 1);
  EXPECT_EQ(spu_event_total(), 0u) << "a restore records nothing";
  EXPECT_EQ(render(5000), original);
}

TEST_F(SpuSnapshot, DamagedSectionsAreRefusedWhole) {
  busy_spu();
  std::vector<uint8_t> good(3120);
  spu_snapshot_write(good.data());
  const uint32_t voice3 = SPU_SNAPSHOT_VOICES_AT + 3 * SPU_SNAPSHOT_VOICE_BYTES;
  // Bytes are little-endian and overwrite one field each. For example, {0, 0, 8, 0} is 0x80000,
  // the first address past 512 KB of sound RAM, and {0x00, 0x04, 0, 0} is 0x400, the first
  // position past a capture buffer of 1,024 bytes.
  struct Case {
    const char* name;
    uint32_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"sample index past the block", voice3 + 74, {29, 0, 0, 0}},
      {"negative sample index", voice3 + 74, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"envelope phase past release", voice3 + 93, {4}},
      {"envelope above its top", voice3 + 87, {0x00, 0x80}},
      {"active neither 0 nor 1", voice3 + 0, {2, 0, 0, 0}},
      {"block address past sound RAM", voice3 + 4, {0, 0, 8, 0}},
      {"capture position past its buffer", 3104, {0x00, 0x04, 0, 0}},
      {"odd capture position", 3104, {0x01, 0, 0, 0}},
      {"transfer address past sound RAM", 3056, {0, 0, 8, 0}},
      {"interrupt flag 2", 3076, {2}},
      {"reverb phase 2", 3087, {2}},
      {"reverb position past sound RAM", 3083, {0, 0, 8, 0}},
      // Found by the section fuzz run: the next noise step subtracted from INT32_MIN.
      {"noise timer below 0", 3079, {0x00, 0x00, 0x00, 0x80}},
      {"noise timer past two periods", 3079, {0x01, 0x00, 0x04, 0x00}},
      {"reverb input hold out of reach", 3088, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"reverb output hold out of reach", 3100, {0x00, 0x00, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    // Patched in place, so the length stays 3,120 and only the field's value can cause the
    // refusal.
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
    // Refused with the SPU as it was: the good section still comes out.
    spu_snapshot_read(good.data(), 3120);
    EXPECT_EQ(spu_snapshot_read(bad.data(), 3120), 0) << c.name;
    std::vector<uint8_t> now(3120);
    spu_snapshot_write(now.data());
    EXPECT_EQ(now, good) << c.name;
  }
  EXPECT_EQ(spu_snapshot_read(good.data(), 3120), 1);
}

TEST_F(SpuSnapshot, PartDigestsFollowTheirRanges) {
  busy_spu();
  // The two arrays take turns as before and after: each step changes one part and compares with
  // the digests taken just before it.
  uint32_t a[3], b[3];
  spu_snapshot_part_digests(a);
  EXPECT_NE(a[0], 0u);
  w(SPU_CD_VOL_L, 0x1234);  // registers only
  spu_snapshot_part_digests(b);
  EXPECT_NE(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
  EXPECT_EQ(b[2], a[2]);
  // Changed directly in the state, since a register write would alter the register part's digest
  // too.
  g_spu.voices[7].phase ^= 1;  // voices only
  spu_snapshot_part_digests(a);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_NE(a[1], b[1]);
  EXPECT_EQ(a[2], b[2]);
  g_spu.key_on_count += 1;  // globals only
  spu_snapshot_part_digests(b);
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
  EXPECT_NE(b[2], a[2]);
}

// Literal offsets catch what a round trip cannot: a field moved in both the writer and the reader
// would still restore correctly but break sections already saved.
TEST_F(SpuSnapshot, SectionLayoutAtItsOffsets) {
  g_spu.transfer_addr = 0x12340;
  g_spu.capture_pos = 0x2AA;
  g_spu.voices[2].sample_idx = 17;
  g_spu.voices[2].env_phase = SPU_SUSTAIN;
  g_spu.sweep_main_env[1].level = -2;
  std::vector<uint8_t> s(3120);
  spu_snapshot_write(s.data());
  const uint32_t v2 = SPU_SNAPSHOT_VOICES_AT + 2 * SPU_SNAPSHOT_VOICE_BYTES;
  EXPECT_EQ(s[3056] | s[3057] << 8 | s[3058] << 16, 0x12340);
  EXPECT_EQ(s[3104] | s[3105] << 8, 0x2AA);
  EXPECT_EQ(s[v2 + 74], 17);
  EXPECT_EQ(s[v2 + 93], SPU_SUSTAIN);
  // A level of -2 is stored as 16 bits in two's complement, low byte first, hence 0xFFFE.
  EXPECT_EQ(s[3114] | s[3115] << 8, 0xFFFE);
}

TEST_F(SpuSnapshot, EventRingKeepsTheNewest) {
  SpuEvent e[10];
  for (int i = 0; i < 3; ++i) spu_record_event(SPU_EV_KEYON, i, (uint32_t)i);
  ASSERT_EQ(spu_event_get(e, 10), 3u);
  EXPECT_EQ(e[0].seq, 0u);
  EXPECT_EQ(e[2].v, 2);
  // Continues from the three events above to 1,048,577 in all, one more than the ring's 2^20
  // places. Sequence number 0 is therefore overwritten, and the ring holds 1 to 1,048,576.
  for (uint32_t i = 3; i < 1048577; ++i) spu_record_event(SPU_EV_IRQ, -1, i);
  std::vector<SpuEvent> all(1 << 20);
  ASSERT_EQ(spu_event_get(all.data(), 1u << 20), 1048576u);
  EXPECT_EQ(all[0].seq, 1u);
  EXPECT_EQ(all.back().seq, 1048576u);
  spu_event_reset();
  EXPECT_EQ(spu_event_total(), 0u);
  EXPECT_EQ(spu_event_get(e, 10), 0u);
}

TEST_F(SpuSnapshot, DiagnosticViews) {
  busy_spu();
  uint8_t buf[64];
  // Only 0x80000 - 0x7FFF0 = 16 bytes remain before the end of sound RAM, so the count is cut
  // short; a start at the end gives 0.
  EXPECT_EQ(spu_ram_peek(0x7FFF0, buf, 64), 16u);
  EXPECT_EQ(spu_ram_peek(0x80000, buf, 4), 0u);
  EXPECT_EQ(spu_ram_peek(0x1000, nullptr, 4), 0u);
  EXPECT_EQ(spu_ram_peek(0x1010, buf, 2), 2u);
  EXPECT_EQ(buf[0], 0x04);

  SpuVoiceState vs;
  // The fill pattern shows that an invalid voice number, past 23, clears the caller's struct
  // instead of leaving it untouched.
  memset(&vs, 0xAB, sizeof vs);
  spu_get_voice_state(24, &vs);
  const std::vector<uint8_t> zero(sizeof vs, 0);
  EXPECT_EQ(memcmp(&vs, zero.data(), sizeof vs), 0) << "voice 24 is all zero";
  spu_get_voice_state(1, &vs);
  EXPECT_EQ(vs.active, 1u);
  EXPECT_EQ(vs.pitch, 0x1800);
  EXPECT_EQ(vs.vol_cur_l, g_spu.sweep_voice_env[1][0].level);

  SpuGlobalState gs;
  spu_get_global_state(&gs);
  EXPECT_EQ(gs.active_mask, 3u);
  EXPECT_EQ(gs.non, 2u);
  EXPECT_EQ(gs.eon, 3u);
  EXPECT_EQ(gs.reverb_on, 1);
  EXPECT_EQ(gs.reverb_mbase, 0xF000u * 8);
  // Bit 1 stands for voice 1 here, but for the right channel in sweep_main below.
  EXPECT_EQ(gs.sweep_l_mask, 2u);
  EXPECT_EQ(gs.sweep_main, 2u);

  SpuDebugInfo di;
  spu_debug_info(&di);
  EXPECT_EQ(di.key_on_count, 2u);
  EXPECT_EQ(di.render_frames, 777u);
  EXPECT_EQ(di.main_l, (int16_t)(0x7FFE >> 1));
  spu_debug_info(nullptr);
  spu_get_global_state(nullptr);
  spu_get_voice_state(0, nullptr);
}

}  // namespace
