// GPU diagnostics: the GP0 trace ring, counters, transfer histories and the gouraud-quad
// capture, fed through the real GP0 path where one exists.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "debug/debug_server.h"
#include "debug/frame_count.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_state.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"

namespace {

// Sends GP0 words through gpu_write_gp0 and reads back what the diagnostics kept of them: the
// packet ring, the counters, the transfer histories and the shaded-quad capture. The fixture
// resets the GPU and the frame count, switches the ring on through g_debug_query_rings and opens
// the drawing area to its full size. Teardown puts back the RAM pointer and clears the globals a
// test may have changed. Counter and history tests take the totals first and compare differences,
// because those totals may already hold the work of earlier tests.
class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_init();
    s_frame_count = 0;
    debug_cpu_ptr = nullptr;
    g_debug_query_rings = 1;  // the ring is read here as the query server reads it
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);
  }
  void TearDown() override {
    g_debug_query_rings = 0;
    // Some tests point debug_cpu_ptr at a CPUState on their own stack, so the pointer must be
    // dropped before another test runs.
    debug_cpu_ptr = nullptr;
    g_psx_ram = s_saved_ram;
  }
  // Initialised when the fixture is constructed, before SetUp and the test body, so it still holds
  // the pointer from before a test swaps in its own RAM.
  uint8_t* s_saved_ram = g_psx_ram;

  // Entries of the given frame, oldest first.
  static std::vector<GpuGp0RingEntry> frame_entries(uint32_t frame) {
    std::vector<GpuGp0RingEntry> out(64);
    // The return value is the number of entries filled in, and the vector is cut down to it.
    int32_t n = gpu_gp0_ring_dump_frame(frame, out.data(), (int32_t)out.size());
    out.resize((size_t)n);
    return out;
  }
};

TEST_F(DiagTest, RingKeepsPacketWordsUpToTwelve) {
  s_frame_count = 0x100000007ull;  // the frame field keeps the low 32 bits
  gpu_set_gp0_source(0x00123450);
  uint32_t quad[12] = {0x3C102030u};
  for (int i = 1; i < 12; i++) quad[i] = 0x00100010u * (uint32_t)i;
  for (uint32_t w : quad) gpu_write_gp0(w);
  gpu_write_gp0(0x40FFFFFFu);  // 3-word line
  gpu_write_gp0(0x00000000u);
  gpu_write_gp0(0x00100010u);

  std::vector<GpuGp0RingEntry> e = frame_entries(7);
  ASSERT_GE(e.size(), 2u);
  // Entries run oldest first, so the quad is the last but one and the line is the last.
  const GpuGp0RingEntry& q = e[e.size() - 2];
  EXPECT_EQ(q.cmd, 0x3C);
  EXPECT_EQ(q.word_count, 12);
  EXPECT_EQ(q.source_addr, 0x00123450);
  EXPECT_EQ(memcmp(q.words, quad, sizeof quad), 0);
  const GpuGp0RingEntry& l = e.back();
  EXPECT_EQ(l.cmd, 0x40);
  EXPECT_EQ(l.word_count, 3);
  EXPECT_EQ(l.words[0], 0x40FFFFFFu);
  EXPECT_EQ(l.words[2], 0x00100010u);
  // Slots beyond word_count read as zero, so a short packet carries no leftover words from a
  // longer one.
  for (int i = 3; i < 12; i++) EXPECT_EQ(l.words[i], 0u) << i;
  // Records are numbered from 0, so the newest number is one below the total. The cast cuts the
  // 64-bit total to the width of seq.
  EXPECT_EQ(l.seq + 1, (uint32_t)gpu_gp0_ring_total());
  EXPECT_EQ(gpu_gp0_ring_capacity(), 1048576u);
  EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
}

TEST_F(DiagTest, CountersSplitPacketsByClass) {
  uint64_t n0, f0, d0, e0, c0;
  gpu_get_gp0_stats(&n0, &f0, &d0, &e0, &c0);
  uint64_t words0 = gpu_get_gp0_count();
  uint32_t e1_0 = gpu_get_opcode_count(0xE1);
  gpu_write_gp0(0x00000000u);  // nop
  gpu_write_gp0(0xE1000000u);  // environment
  gpu_write_gp0(0xE1000000u);
  gpu_write_gp0(0x48000000u);  // polyline: a draw
  // The terminator on the next line completes the packet. The polyline is one draw but two words,
  // so the five writes give 1 + 2 + 2 = 5 words and only four packets.
  gpu_write_gp0(0x55555555u);
  uint64_t n, f, d, e, c;
  gpu_get_gp0_stats(&n, &f, &d, &e, &c);
  EXPECT_EQ(n - n0, 1u);
  EXPECT_EQ(e - e0, 2u);
  EXPECT_EQ(d - d0, 1u);
  EXPECT_EQ(f - f0, 0u);
  EXPECT_EQ(c - c0, 0u);
  EXPECT_EQ(gpu_get_gp0_count() - words0, 5u);
  EXPECT_EQ(gpu_get_opcode_count(0xE1) - e1_0, 2u);
  // 256 is the first index that is no command byte, and the lookup answers 0 for it.
  EXPECT_EQ(gpu_get_opcode_count(256), 0u);
}

// Without the query server the packet ring records nothing (and is never allocated); the
// counters go on.
TEST_F(DiagTest, RingRecordsOnlyForTheQueryServer) {
  g_debug_query_rings = 0;
  const uint64_t ring0 = gpu_gp0_ring_total(), words0 = gpu_get_gp0_count();
  gpu_write_gp0(0x40FFFFFFu);  // 3-word line
  gpu_write_gp0(0x00000000u);
  gpu_write_gp0(0x00100010u);
  EXPECT_EQ(gpu_gp0_ring_total(), ring0);
  EXPECT_EQ(gpu_get_gp0_count() - words0, 3u);
  g_debug_query_rings = 1;
  // A no-op is recorded like any other packet, so a single word is enough to move the total.
  gpu_write_gp0(0x00000000u);
  EXPECT_EQ(gpu_gp0_ring_total(), ring0 + 1);
}

TEST_F(DiagTest, RingWrapsAndReportsTheOldestFrame) {
  const uint64_t start = gpu_gp0_ring_total();
  const uint32_t cap = gpu_gp0_ring_capacity();
  const uint32_t word = 0x00000000u;
  // Record until exactly cap + 1 records exist since this test began, each in its own frame.
  for (uint64_t i = 0; i < (uint64_t)cap + 1; i++) {
    s_frame_count = 1000 + i;
    gp0_ring_record(&word, 1);
  }
  EXPECT_EQ(gpu_gp0_ring_total() - start, (uint64_t)cap + 1);
  uint32_t oldest = 0, newest = 0;
  gpu_gp0_ring_frame_span(&oldest, &newest);
  EXPECT_EQ(oldest, 1000u + 1);  // the first of these records was overwritten
  EXPECT_EQ(newest, 1000u + cap);
  // Either end of the span can be left out; here the call only has to return with a null first
  // output.
  gpu_gp0_ring_frame_span(nullptr, &newest);
  EXPECT_EQ(frame_entries(1000).size(), 0u);
  EXPECT_EQ(frame_entries(1001).size(), 1u);
  GpuGp0RingEntry one;
  // Frame 1001 does have a record, but with room for no entries the dump returns 0.
  EXPECT_EQ(gpu_gp0_ring_dump_frame(1001, &one, 0), 0);
}

TEST_F(DiagTest, UploadHistoryRecordsTheRectangleAndFirstWords) {
  static uint8_t ram[PSX_RAM_SIZE];
  g_psx_ram = ram;
  CPUState cpu{};
  cpu.gpr[29] = 0x801FFFF8u;  // two stack words left before the end of RAM
  cpu.gpr[31] = 0x80012345u;
  cpu.gpr[17] = 17;
  cpu.gpr[18] = 18;
  cpu.gpr[4] = 4;
  cpu.gpr[5] = 5;
  debug_cpu_ptr = &cpu;
  s_frame_count = 33;

  const int32_t before = gpu_get_a0_count();
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(10u | 20u << 16);
  gpu_write_gp0(4u | 3u << 16);  // 12 pixels: 6 words
  for (uint32_t i = 1; i <= 6; i++) gpu_write_gp0(i * 0x11111111u);
  ASSERT_EQ(gpu_get_a0_count(), before + 1);
  // History entries are numbered from 0, so the count taken before the upload is the index of the
  // entry it added.
  const int32_t i = before;
  uint16_t x, y, w, h;
  uint32_t first, second, words, func, sp, ra, s1, s2, a0, a1, frame, stack[10];
  ASSERT_EQ(gpu_get_a0_history(i, &x, &y, &w, &h, &first, &second, &words), 1);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(first, 0x11111111u);
  EXPECT_EQ(second, 0x22222222u);
  EXPECT_EQ(words, 6u);
  ASSERT_EQ(gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stack), 1);
  EXPECT_EQ(sp, 0x801FFFF8u);
  EXPECT_EQ(ra, 0x80012345u);
  EXPECT_EQ(s1, 17u);
  ASSERT_EQ(gpu_get_a0_src(i, &s2, &a0, &a1, &frame), 1);
  EXPECT_EQ(s2, 18u);
  EXPECT_EQ(a0, 4u);
  EXPECT_EQ(a1, 5u);
  EXPECT_EQ(frame, 33u);
  for (int k = 2; k < 10; k++) EXPECT_EQ(stack[k], 0u) << k;  // beyond the end of RAM

  // Valid indices run from 0 to the count minus one. Both neighbours of that range, -1 and the
  // count itself, are refused with 0.
  EXPECT_EQ(gpu_get_a0_history(-1, &x, &y, &w, &h, &first, &second, &words), 0);
  EXPECT_EQ(gpu_get_a0_history(gpu_get_a0_count(), &x, &y, &w, &h, &first, &second, &words), 0);
  EXPECT_EQ(gpu_get_a0_extra(-1, &func, &sp, &ra, &s1, stack), 0);
  EXPECT_EQ(gpu_get_a0_src(gpu_get_a0_count(), &s2, &a0, &a1, &frame), 0);
}

TEST_F(DiagTest, DownloadOfThreePixelsRecordsTwoWordsThenCloses) {
  // A VRAM row is 1024 halfwords, so the pixel at (8, 5) is element 5 * 1024 + 8.
  vram[5 * 1024 + 8] = 0x0001;
  vram[5 * 1024 + 9] = 0x0002;
  vram[5 * 1024 + 10] = 0x0003;
  const int32_t before = gpu_get_c0_count();
  gpu_write_gp0(0xC0000000u);
  gpu_write_gp0(8u | 5u << 16);
  gpu_write_gp0(3u | 1u << 16);
  EXPECT_EQ(gpu_read_gpuread(), 0x00020001u);
  EXPECT_EQ(gpu_read_gpuread(), 0x00000003u);
  EXPECT_EQ(gpu_read_gpuread(), 0x00000003u);  // the latch, after the download ended
  ASSERT_EQ(gpu_get_c0_count(), before + 1);
  uint16_t x, y, w, h;
  uint32_t func, sp, s1, first, second;
  int32_t words;
  ASSERT_EQ(gpu_get_c0_history(before, &x, &y, &w, &h, &func, &sp, &s1, &first, &second, &words), 1);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(first, 0x00020001u);
  EXPECT_EQ(second, 0x00000003u);
  // Three pixels at two per word make two words. The third read above was answered from the latch
  // and is not counted.
  EXPECT_EQ(words, 2);
  EXPECT_EQ(gpu_get_c0_history(-1, &x, &y, &w, &h, &func, &sp, &s1, &first, &second, &words), 0);
}

TEST_F(DiagTest, CopyPacketsCarryTheCallersFoundOnTheStack) {
  static uint8_t ram[PSX_RAM_SIZE];
  g_psx_ram = ram;
  memset(ram, 0, sizeof ram);
  // The mask turns an address such as 0x80020000 into the word-aligned offset 0x20000 within 2 MB
  // of RAM. The lambda needs no capture because ram is static.
  auto put = [](uint32_t addr, uint32_t v) { memcpy(ram + (addr & 0x1FFFFCu), &v, 4); };
  // A MIPS call returns past its delay slot, so the call instruction lies eight bytes before the
  // return address.
  put(0x80020000u - 8, 0x0C000000u);  // JAL before the return address 0x80020000
  put(0x80030000u - 8, 0x00000009u);  // JALR
  const uint32_t sp = 0x80100000u;
  put(sp + 0, 0x80025000u);  // in range, no call before it
  put(sp + 4, 0x80020000u);
  // This word is out of range and must turn up in neither scan, with or without call sites.
  put(sp + 8, 0x12345678u);
  put(sp + 12, 0x80030000u);
  CPUState cpu{};
  cpu.gpr[29] = sp;
  debug_cpu_ptr = &cpu;

  gpu_write_gp0(0x80000000u);
  gpu_write_gp0(0);
  gpu_write_gp0(0x00100010u);
  gpu_write_gp0(0x00010001u);
  std::vector<GpuGp0RingEntry> e = frame_entries(0);
  ASSERT_FALSE(e.empty());
  const GpuGp0RingEntry& c = e.back();
  ASSERT_EQ(c.cmd, 0x80);
  EXPECT_EQ(c.copy_ra[0], 0x80020000u);
  EXPECT_EQ(c.copy_ra[1], 0x80030000u);
  EXPECT_EQ(c.copy_ra[2], 0u);
  EXPECT_EQ(c.copy_sp, sp);
  EXPECT_EQ(g_gp0_last_copy_sp, sp);

  // Without any call site the in-range words are taken as they are.
  put(sp + 4, 0);
  put(sp + 12, 0);
  gpu_write_gp0(0x80000000u);
  gpu_write_gp0(0);
  gpu_write_gp0(0x00100010u);
  gpu_write_gp0(0x00010001u);
  e = frame_entries(0);
  EXPECT_EQ(e.back().copy_ra[0], 0x80025000u);
  EXPECT_EQ(e.back().copy_ra[1], 0u);
}

TEST_F(DiagTest, ShadedQuadCaptureTakesArmedQuadsOnly) {
  // Colour and vertex words alternate, with x in the low half and y in the high half: 0x00100030
  // is x 0x30, y 0x10. The first colour shares its word with command byte 0x38, which the capture
  // strips, so colour[0] is 0x000010.
  const uint32_t quad[8] = {0x38000010u, 0x00100010u, 0x00000020u, 0x00100030u,
                            0x00000030u, 0x00300010u, 0x00000040u, 0x00300030u};
  for (uint32_t w : quad) gpu_write_gp0(w);  // not armed: ignored
  gpu_arm_shaded_quad_capture();
  for (uint32_t w : quad) gpu_write_gp0(w);
  GpuShadedQuadCapture* buf = nullptr;
  ASSERT_EQ(gpu_get_shaded_quad_capture(&buf), 1);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf[0].colour[0], 0x000010u);
  EXPECT_EQ(buf[0].colour[3], 0x000040u);
  EXPECT_EQ(buf[0].x[1], 0x30);
  EXPECT_EQ(buf[0].y[2], 0x30);
  for (uint32_t w : quad) gpu_write_gp0(w);  // disarmed by the read
  // The count stays at 1: the quad sent after the first read was not added.
  EXPECT_EQ(gpu_get_shaded_quad_capture(&buf), 1);
}

}  // namespace
