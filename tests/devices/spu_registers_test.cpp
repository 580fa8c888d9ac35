// The SPU as the bus sees it: register reads and writes with their side effects, key on and
// key off, the interrupt, FIFO and DMA transfers, the CD audio input ring, and reset.
#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "devices/spu_diag.h"
#include "runtime/memory.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Drives the SPU through its registers and transfer ports, then checks what each access left
// behind: the voices and latches in g_spu, sound RAM, the CD ring, the interrupt bit in i_stat and
// the event ring. All of these are globals, so the fixture resets the SPU and i_stat on both sides
// of a test. Most tests plant a telltale value straight into g_spu before the register write, so
// that a field which should be reset, or kept, can be told from one that was zero all along. Sound
// is rendered here only to move the capture position or to dirty the state before a reset.
class Spu : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_init();
    i_stat = 0;
    g_debug_query_rings = 1;  // the event ring is read here as the query server reads it
  }
  void TearDown() override {
    spu_init();
    i_stat = 0;
    g_debug_query_rings = 0;
  }
};

// Asks for up to 64 events and shrinks the vector to the number returned, so a test can check the
// exact count before it indexes.
std::vector<SpuEvent> events() {
  std::vector<SpuEvent> e(64);
  e.resize(spu_event_get(e.data(), 64));
  return e;
}

// The start address is taken at key on: 0x0201 is rounded down to 0x0200, and 0x0200 x 8 gives
// byte 0x1000. The repeat address written beforehand survives as 0x0300 x 8.
TEST_F(Spu, KeyOnOfVoiceZeroResetsItOnce) {
  w(vreg(0, SPU_V_START), 0x0201);  // odd units are rounded down to even
  w(vreg(0, SPU_V_LOOP), 0x0300);
  // Two end bits are set so that clearing the whole latch would be caught as well as clearing
  // nothing.
  g_spu.endx_latch = 0x3;
  g_spu.voices[0].env = 0x1234;
  g_spu.voices[0].env_phase = SPU_SUSTAIN;
  w(SPU_KON_LO, 0x0001);
  const SpuVoice& v = g_spu.voices[0];
  EXPECT_EQ(v.active, 1);
  // 28 is one past the last sample of a block, so the first rendered frame has to fetch one.
  EXPECT_EQ(v.sample_idx, 28);
  EXPECT_EQ(v.env_phase, SPU_ATTACK);
  EXPECT_EQ(v.env, 0);
  EXPECT_EQ(v.phase, 0u);
  EXPECT_EQ(v.cur_addr, 0x0200u * 8);
  EXPECT_EQ(v.repeat_addr, 0x0300u * 8);
  EXPECT_EQ(g_spu.endx_latch, 0x2u) << "only voice 0's end bit is cleared";
  EXPECT_EQ(g_spu.key_on_count, 1u);
  EXPECT_EQ(g_spu.kon_latch, 0x0001u);
  const std::vector<SpuEvent> e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].kind, SPU_EV_KEYON);
  EXPECT_EQ(e[0].v, 0);
  EXPECT_EQ(e[0].addr, 0x1000u);
  EXPECT_FALSE(g_spu.voices[1].active);
}

TEST_F(Spu, KeyOnAndOffWordsSelectVoices) {
  struct Case {
    uint32_t addr, value;
    uint32_t active_mask;
  } cases[] = {
      {SPU_KON_HI, 0xFF00, 0},            // bits 8-15 of the high word name no voice
      {SPU_KON_HI, 0x0081, 0x00810000u},  // voices 16 and 23
      {SPU_KON_LO, 0x8002, 0x00008002u},  // voices 1 and 15
  };
  for (const Case& c : cases) {
    // A fresh SPU for each case, or the voices and events of the case before would add to the mask
    // and the total.
    spu_init();
    w(c.addr, c.value);
    uint32_t mask = 0;
    for (int v = 0; v < SPU_VOICES; ++v) mask |= g_spu.voices[v].active ? 1u << v : 0;
    EXPECT_EQ(mask, c.active_mask) << std::hex << c.addr << " " << c.value;
    // One event per voice keyed on, so the unused high bits must record none.
    EXPECT_EQ(spu_event_total(), (uint64_t)__builtin_popcount(c.active_mask));
  }
}

// The flag gates the recording and not the key on itself: voices 0 and 1 start with it off. The
// total of 1 at the end is the key off alone, since events missed earlier are not made up.
TEST_F(Spu, EventsAreRecordedOnlyForTheQueryServer) {
  g_debug_query_rings = 0;
  w(SPU_KON_LO, 0x0003);
  EXPECT_TRUE(g_spu.voices[0].active && g_spu.voices[1].active);
  EXPECT_EQ(spu_event_total(), 0u);
  g_debug_query_rings = 1;
  w(SPU_KOFF_LO, 0x0001);
  EXPECT_EQ(spu_event_total(), 1u);
}

TEST_F(Spu, KeyOffStartsTheReleaseOfActiveVoicesOnly) {
  w(SPU_KOFF_LO, 0x0001);
  EXPECT_EQ(spu_event_total(), 0u) << "an inactive voice records nothing";
  EXPECT_EQ(g_spu.voices[0].env_phase, SPU_ATTACK);
  w(SPU_KON_LO, 0x0001);
  g_spu.voices[0].env = 0x4000;
  // A leftover count would delay or hasten the first release step, so key off must clear it.
  g_spu.voices[0].env_counter = 77;
  w(SPU_KOFF_LO, 0x0001);
  EXPECT_EQ(g_spu.voices[0].env_phase, SPU_RELEASE);
  EXPECT_EQ(g_spu.voices[0].env_counter, 0u);
  EXPECT_EQ(g_spu.voices[0].env, 0x4000) << "the level is kept";
  EXPECT_EQ(g_spu.koff_latch, 0x0001u);
  const std::vector<SpuEvent> e = events();
  // The key on and the second key off; the key off sent to the idle voice left nothing.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].kind, SPU_EV_KEYOFF);
}

TEST_F(Spu, WideWriteChangesOnlyTheAddressedRegister) {
  w(vreg(0, SPU_V_VOL_R), 0x1111);
  // The upper half, 0x1234, would fall on the right volume two bytes further on. It is dropped,
  // and 0x1111 stays.
  spu_write(SPU_REG_BASE, 0x12345678u, 4);
  EXPECT_EQ(r(vreg(0, SPU_V_VOL_L)), 0x5678u);
  EXPECT_EQ(r(vreg(0, SPU_V_VOL_R)), 0x1111u);
}

TEST_F(Spu, ReadsGiveTheComputedViews) {
  // 0xBF has bits 0-5 and bit 7 set, so the low six bits reach the status as 0x3F.
  w(SPU_CTRL, 0xC0BF);
  EXPECT_EQ(r(SPU_CTRL), 0xC0BFu) << "the control register reads back what was written";
  EXPECT_EQ(spu_ctrl_read(), 0xC0BFu);
  // Status: control bits 0-5, bit 5 again at bit 7, no interrupt, capture in its first half.
  EXPECT_EQ(r(SPU_STAT), 0x3Fu | 0x80u);
  g_spu.capture_pos = 0x200;
  EXPECT_EQ(r(SPU_STAT), 0x3Fu | 0x80u | 0x800u);
  g_spu.endx_latch = 0x00ABCDEF;
  EXPECT_EQ(r(SPU_ENDX_LO), 0xCDEFu);
  EXPECT_EQ(r(SPU_ENDX_HI), 0xABu);
  g_spu.voices[3].env = 0x2345;
  EXPECT_EQ(r(vreg(3, SPU_V_ENV)), 0x2345u);
  w(vreg(2, SPU_V_VOL_L), 0x1000);  // fixed: the live view is the value x 2
  // Each voice has four bytes of live volume, left then right, so voice 2 starts at offset 8.
  EXPECT_EQ(r(SPU_VOICE_VOL_BASE + 8), 0x2000u);
  w(vreg(2, SPU_V_VOL_R), 0x807F);  // sweep mode: the level
  g_spu.sweep_voice_env[2][1].level = 0x0123;
  EXPECT_EQ(r(SPU_VOICE_VOL_BASE + 10), 0x0123u);
  // In sweep mode the volume register itself reads as the live level, not as the 0x807F written.
  EXPECT_EQ(r(vreg(2, SPU_V_VOL_R)), 0x0123u);
  w(SPU_MAIN_L, 0x0800);
  EXPECT_EQ(r(SPU_CUR_MAIN_L), 0x1000u);
  EXPECT_EQ(r(SPU_MAIN_L), 0x0800u);
  EXPECT_EQ(r(0x1F801E60u), 0u) << "past the live volumes";
  EXPECT_EQ(r(0x1F801BFEu), 0u);
}

TEST_F(Spu, StatusShowsTheCaptureHalf) {
  w(SPU_CTRL, SPU_CTRL_ENABLE);
  // The position moves two bytes a frame: 255 frames reach 0x1FE, still in the first half, and one
  // more reaches 0x200.
  render(255);
  EXPECT_EQ(r(SPU_STAT) & 0x800u, 0u);
  render(1);
  EXPECT_EQ(g_spu.capture_pos, 0x200u);
  EXPECT_EQ(r(SPU_STAT) & 0x800u, 0x800u);
}

TEST_F(Spu, InterruptAtItsAddressIsRaisedOnceUntilAcknowledged) {
  w(SPU_CTRL, SPU_CTRL_IRQ_ENABLE);
  w(SPU_IRQ_ADDR, 0x0100);
  w(SPU_XFER_ADDR, 0x0100);
  EXPECT_EQ(i_stat, 1u << SPU_IRQ_LINE);
  EXPECT_EQ(r(SPU_STAT) & SPU_STAT_IRQ, SPU_STAT_IRQ);
  // Clearing i_stat does not acknowledge the interrupt inside the SPU, so it stays pending there
  // and further matches are ignored.
  i_stat = 0;
  w(SPU_XFER_ADDR, 0x0100);
  spu_dma_write(0);
  EXPECT_EQ(i_stat, 0u) << "pending: no second interrupt";
  w(SPU_CTRL, 0);  // acknowledge
  EXPECT_EQ(r(SPU_STAT) & SPU_STAT_IRQ, 0u);
  // Set while the interrupt is off. 0x00FF x 8 is 0x7F8, eight bytes short of the interrupt
  // address 0x800, so two DMA words pass before the third one touches it.
  w(SPU_XFER_ADDR, 0x00FF);
  w(SPU_CTRL, SPU_CTRL_IRQ_ENABLE);
  EXPECT_EQ(i_stat, 0u) << "the control write tests bytes 0x7F8..0x7F9";
  spu_dma_write(0x11111111u);
  EXPECT_EQ(i_stat, 0u) << "bytes 0x7F8..0x7FB";
  spu_dma_write(0x22222222u);
  EXPECT_EQ(i_stat, 0u) << "bytes 0x7FC..0x7FF";
  spu_dma_write(0x33333333u);
  EXPECT_EQ(i_stat, 1u << SPU_IRQ_LINE) << "bytes 0x800..0x803";
  const std::vector<SpuEvent> e = events();
  // Matches met while the interrupt was pending record no event either.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].kind, SPU_EV_IRQ);
  EXPECT_EQ(e[1].v, 0xFF);
  EXPECT_EQ(e[1].addr, 0x800u);
}

TEST_F(Spu, NoInterruptWhileDisabled) {
  w(SPU_IRQ_ADDR, 0x0100);
  w(SPU_XFER_ADDR, 0x0100);
  spu_dma_write(0);
  EXPECT_EQ(i_stat, 0u);
  EXPECT_EQ(g_spu.irq_flag, 0);
}

// 0x0010 x 8 is byte 0x80. The FIFO stores two bytes and DMA four, which leaves the address at
// 0x86. Writing the transfer address again rewinds it for the read, whose low half is the FIFO's
// 0xBEEF.
TEST_F(Spu, FifoAndDmaStoreLittleEndianAndReadBack) {
  w(SPU_XFER_ADDR, 0x0010);
  w(SPU_XFER_FIFO, 0xBEEF);
  spu_dma_write(0x44332211u);
  EXPECT_EQ(g_spu.transfer_addr, 0x86u);
  EXPECT_EQ(spu_ram[0x80], 0xEF);
  EXPECT_EQ(spu_ram[0x81], 0xBE);
  EXPECT_EQ(spu_ram[0x82], 0x11);
  EXPECT_EQ(spu_ram[0x85], 0x44);
  w(SPU_XFER_ADDR, 0x0010);
  EXPECT_EQ(spu_dma_read(), 0x2211BEEFu);
  EXPECT_EQ(spu_dma_ready(), 1);
}

TEST_F(Spu, DmaAtTheLastWordStoresNothingPastSoundRam) {
  w(SPU_XFER_ADDR, 0xFFFF);  // 0x7FFF8
  // Three halfwords from 0x7FFF8 leave the address at 0x7FFFE, where only two bytes remain.
  for (int i = 0; i < 3; ++i) w(SPU_XFER_FIFO, 0xA5A5);
  ASSERT_EQ(g_spu.transfer_addr, 0x7FFFEu);
  // A word that does not fit is dropped whole, even the half that would fit, yet the address still
  // moves on by four and wraps: 0x7FFFE + 4 becomes 2. A read there gives 0 and moves the address
  // the same way.
  spu_dma_write(0x12345678u);
  EXPECT_EQ(spu_ram[0x7FFFE], 0);
  EXPECT_EQ(spu_ram[0x7FFFF], 0);
  EXPECT_EQ(spu_ram[0], 0);
  EXPECT_EQ(spu_ram[1], 0);
  EXPECT_EQ(g_spu.transfer_addr, 0x00002u);
  g_spu.transfer_addr = 0x7FFFE;
  EXPECT_EQ(spu_dma_read(), 0u);
  EXPECT_EQ(g_spu.transfer_addr, 0x00002u);
}

TEST_F(Spu, LoopRegisterSetsTheLiveRepeatAddress) {
  w(vreg(5, SPU_V_LOOP), 0x1237);
  // The mask rounds down to a 16-byte block: 0x1237 x 8 is 0x91B8, which becomes 0x91B0.
  EXPECT_EQ(g_spu.voices[5].repeat_addr, (0x1237u * 8) & 0x7FFF0u);
  w(SPU_REV_BASE, 0x2000);
  // Writing the base moves the reverb position to the start of the new area at once.
  EXPECT_EQ(g_spu.rev_cur, 0x10000u);
}

TEST_F(Spu, VolumeWritesSetFixedLevelsAndRestartSweeps) {
  g_spu.sweep_voice_env[4][0].counter = 99;
  w(vreg(4, SPU_V_VOL_L), 0x2001);
  // A fixed volume takes effect in the write itself, as twice the register: 0x2001 gives 0x4002.
  EXPECT_EQ(g_spu.sweep_voice_env[4][0].level, 0x4002);
  EXPECT_EQ(g_spu.sweep_voice_env[4][0].counter, 0u);
  g_spu.sweep_main_env[1].level = 0x100;
  g_spu.sweep_main_env[1].counter = 5;
  w(SPU_MAIN_R, 0x8040);  // sweep mode: the level stays
  EXPECT_EQ(g_spu.sweep_main_env[1].level, 0x100);
  EXPECT_EQ(g_spu.sweep_main_env[1].counter, 0u);
}

// ---- CD audio input ----

std::vector<int16_t> counting_frames(int32_t n, int32_t from = 0) {
  std::vector<int16_t> f((size_t)n * 2);
  for (int32_t i = 0; i < n; ++i) {
    // The left sample is the frame number cut to 16 bits and the right one its complement, so a
    // frame can be recognised and swapped channels would show.
    f[2 * (size_t)i] = (int16_t)(from + i);
    f[2 * (size_t)i + 1] = (int16_t) ~(from + i);
  }
  return f;
}

// The ring holds 352,800 frames, so 47,200 of 400,000 are lost either way and frame 47,200 is the
// oldest left. Only push_frames differs: a single oversized push counts just the frames it stores,
// while two pushes count all they brought.
TEST_F(Spu, FullCdRingKeepsTheNewestFrames) {
  struct Case {
    const char* name;
    std::vector<int32_t> pushes;
  } cases[] = {{"one push", {400000}}, {"two pushes", {300000, 100000}}};
  for (const Case& c : cases) {
    spu_init();
    int32_t sent = 0;
    for (int32_t n : c.pushes) {
      const std::vector<int16_t> f = counting_frames(n, sent);
      spu_cd_audio_push(f.data(), n);
      sent += n;
    }
    EXPECT_EQ(g_spu_cd.frame_count, SPU_CD_RING_FRAMES) << c.name;
    EXPECT_EQ(g_spu_cd.overflow_frames, 47200u) << c.name;
    EXPECT_EQ(g_spu_cd.push_frames, c.pushes.size() == 1 ? 352800u : 400000u) << c.name;
    EXPECT_EQ(g_spu_cd.ring[2 * g_spu_cd.read_pos], (int16_t)47200)
        << c.name << ": the oldest frame held";
  }
}

TEST_F(Spu, CdResetEmptiesTheRing) {
  const std::vector<int16_t> f = counting_frames(100);
  spu_cd_audio_push(f.data(), 100);
  // A null pointer or a count of zero leaves the ring as it was.
  spu_cd_audio_push(nullptr, 5);
  spu_cd_audio_push(f.data(), 0);
  EXPECT_EQ(g_spu_cd.frame_count, 100);
  spu_cd_audio_reset();
  EXPECT_EQ(g_spu_cd.frame_count, 0);
  EXPECT_EQ(g_spu_cd.push_frames, 0u);
  EXPECT_EQ(g_spu_cd.write_pos, 0);
  // The left sample of frame 1, which held 1 before the reset. Frame 0 was pushed as 0 on the left
  // and would prove nothing.
  EXPECT_EQ(g_spu_cd.ring[2], 0);
}

// ---- Reset ----

TEST_F(Spu, InitIsComplete) {
  static const SpuState fresh{};
  w(SPU_CTRL, 0xFFFF);
  w(SPU_IRQ_ADDR, 0x10);
  w(SPU_XFER_ADDR, 0x10);
  w(SPU_KON_LO, 0xFFFF);
  w(SPU_XFER_FIFO, 0x1234);
  const std::vector<int16_t> f = counting_frames(1000, 3);
  spu_cd_audio_push(f.data(), 1000);
  render(100);
  spu_init();
  // Compared byte for byte, so a field added to SpuState is covered without a change here.
  EXPECT_EQ(memcmp(&g_spu, &fresh, sizeof fresh), 0);
  for (uint32_t a = 0; a < SPU_RAM_BYTES; ++a)
    if (spu_ram[a]) FAIL() << "sound RAM at " << a;
  EXPECT_EQ(g_spu_cd.frame_count, 0);
  EXPECT_EQ(spu_event_total(), 0u);
  EXPECT_EQ(spu_get_ram(), spu_get_ram_ptr());
  EXPECT_EQ(spu_get_ram_bytes(), SPU_RAM_BYTES);
}

}  // namespace
