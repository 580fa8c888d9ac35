// Data shards: a capture from entry to return with the bus hooks driven as the bus drives
// them, its "PDS1" file, the replay (writes, registers, cycles in 2,048-cycle chunks with an
// interrupt check after each) and the poisoning causes.
#include "runtime/guest_code/data_shards.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "devices/crc32.h"
#include "interp_fixture.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kKey = 0x00C0FFEEu;
constexpr uint32_t kSp = 0x801FFF00u, kRa = 0x80012340u;

// Device service with an event due every cycle, so every commit services the devices; each
// service notes the clock and how many interrupt checks had run by then.
std::vector<std::pair<uint64_t, uint64_t>> s_services;
uint64_t checks_so_far() {
  uint64_t n = 0;
  psx_interrupt_check_path_diag(&n, nullptr, nullptr, nullptr, nullptr, nullptr);
  return n;
}
uint32_t every_cycle(uint32_t) {
  return 1;
}
void noting_service() {
  s_services.emplace_back(psx_cycle_count, checks_so_far());
  interrupts_service_scheduled_events();
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return v;
}

class DataShardTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    ds_reset_for_tests();
    memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    memset(memory_get_scratchpad_ptr(), 0, 1024);
    ctx.gpr[29] = kSp;
    ctx.gpr[31] = kRa;
    ctx.gpr[4] = 7;
    ctx.gpr[5] = 8;
    char tmpl[] = "/tmp/ds_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(system(("mkdir -p '" + root_ + "/GAME/datashards'").c_str()), 0);
    ds_init(root_.c_str(), "GAME");
    ds_set_enabled(1);
  }
  void TearDown() override {
    InterpTest::TearDown();
    ds_reset_for_tests();
    (void)!system(("rm -rf '" + root_ + "'").c_str());
  }
  static void ram_write(uint32_t addr, uint8_t v) {
    memory_get_ram_ptr()[addr & 0x1FFFFF] = v;
    ds_note_write(addr, 1);
  }
  // The function body: reads two input words (RAM and scratchpad), writes a result word, and
  // uses a byte it wrote itself, which therefore is no input. Takes `cycles`.
  void run_function(uint64_t cycles) {
    ds_note_read(0x80010000u, 4);
    ds_note_read(0x1F800010u, 4);
    for (int i = 0; i < 4; ++i) ram_write(0x80020000u + i, uint8_t(0xA0 + i));
    ram_write(0x80030000u, 0x55);
    ds_note_read(0x80030000u, 1);
    ds_note_read(0xBFC00100u, 4);  // the BIOS ROM is not tracked
    ctx.gpr[2] = 0x1234;
    ctx.hi = 9;
    psx_advance_cycles((uint32_t)cycles);
  }
  std::string file_of(uint32_t crc) {
    char name[64];
    snprintf(name, sizeof name, "/GAME/datashards/%08X_%08X.dss", kKey, crc);
    std::ifstream f(root_ + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string stats() {
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    return buf;
  }
  std::string root_;
};

TEST_F(DataShardTest, OffAnswersZeroAndCountsNothing) {
  ds_set_enabled(0);
  EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 0);
  EXPECT_EQ(g_ds_recording, 0);
  EXPECT_NE(stats().find("\"enabled\":0,\"enters\":0,"), std::string::npos) << stats();
}

TEST_F(DataShardTest, CaptureWritesItsFileAndAReplayReproducesTheCall) {
  memory_get_ram_ptr()[0x10000] = 0x11;
  memory_get_scratchpad_ptr()[0x10] = 0x22;
  EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 0);
  EXPECT_EQ(g_ds_recording, 1);
  run_function(5000);
  psx_datashard_ret(&ctx);
  EXPECT_EQ(g_ds_recording, 0);

  const uint8_t in_bytes[8] = {0x11, 0, 0, 0, 0x22, 0, 0, 0};
  const uint32_t crc = crc32_compute(in_bytes, 8);
  const std::string f = file_of(crc);
  ASSERT_EQ(f.size(), 124u + 16 + 8 + 16 + 5) << "file " << crc;
  EXPECT_EQ(f.substr(0, 4), "PDS1");
  EXPECT_EQ(le32(f, 4), kKey);
  EXPECT_EQ(le32(f, 8), 5000u);
  EXPECT_EQ(le32(f, 12), 0u);
  EXPECT_EQ(le32(f, 16), 2u);  // input ranges: the RAM word and the scratchpad word
  EXPECT_EQ(le32(f, 20), 2u);  // output ranges: the result word and the private byte
  EXPECT_EQ(le32(f, 24), 8u);
  EXPECT_EQ(le32(f, 28), 5u);
  EXPECT_EQ(le32(f, 32), 7u);
  EXPECT_EQ(le32(f, 36), 8u);
  EXPECT_EQ(le32(f, 48 + 4), 0x1234u);  // gpr[2]
  EXPECT_EQ(le32(f, 48 + 17 * 4), 9u);  // hi
  EXPECT_EQ(le32(f, 124), 0x10000u);
  EXPECT_EQ(le32(f, 128), 4u);
  EXPECT_EQ(le32(f, 132), 0x200010u);
  EXPECT_EQ(le32(f, 136), 4u);
  EXPECT_EQ(f.substr(140, 8), std::string((const char*)in_bytes, 8));
  EXPECT_EQ(le32(f, 148), 0x20000u);
  EXPECT_EQ(le32(f, 152), 4u);
  EXPECT_EQ(le32(f, 156), 0x30000u);
  EXPECT_EQ(le32(f, 160), 1u);
  EXPECT_EQ(f.substr(164), "\xA0\xA1\xA2\xA3\x55");

  // Later call, same inputs: the writes and registers come back and 5,000 cycles are
  // charged as 2,048 + 2,048 + 904 with an interrupt check after each chunk.
  memset(memory_get_ram_ptr() + 0x20000, 0, 4);
  ctx.gpr[2] = 0;
  ctx.hi = 0;
  PsxDeviceTable t = *psx_device_table_default();
  t.timers_cycles_to_irq = every_cycle;
  t.service_scheduled_events = noting_service;
  ASSERT_EQ(psx_device_table_set(&t), 1);
  psx_cyc_batch_flush();
  psx_devices_service_to_now();  // next service due at the next cycle
  s_services.clear();
  const uint64_t c0 = psx_get_cycle_count();
  const uint64_t checks0 = checks_so_far();
  EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 1);
  const uint64_t checks1 = checks_so_far();
  psx_device_table_set(nullptr);
  EXPECT_EQ(ctx.pc, kRa);
  EXPECT_EQ(ctx.gpr[2], 0x1234u);
  EXPECT_EQ(ctx.hi, 9u);
  EXPECT_EQ(memory_get_ram_ptr()[0x20003], 0xA3);
  EXPECT_EQ(psx_get_cycle_count() - c0, 5000u);
  EXPECT_EQ(checks1 - checks0, 3u);
  // The clock moved in three commits, each followed by its check: services seen before the
  // k-th check reach exactly c0 + 2,048, c0 + 4,096 and c0 + 5,000.
  uint64_t reached[3] = {0, 0, 0};
  for (const auto& [cycle, checks] : s_services) {
    ASSERT_LT(checks - checks0, 3u);
    reached[checks - checks0] = std::max(reached[checks - checks0], cycle);
  }
  EXPECT_EQ(reached[0] - c0, 2048u);
  EXPECT_EQ(reached[1] - c0, 4096u);
  EXPECT_EQ(reached[2] - c0, 5000u);
  EXPECT_NE(stats().find("\"replays\":1,\"captures_armed\":1,\"captures_ok\":1,"),
            std::string::npos)
      << stats();
  EXPECT_NE(stats().find("\"bytes_replayed\":5,\"cyc_credited\":5000,"), std::string::npos)
      << stats();
}

TEST_F(DataShardTest, ChangedInputsRunTheFunctionAgainAndBothShardsStay) {
  ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
  run_function(100);
  psx_datashard_ret(&ctx);
  memory_get_ram_ptr()[0x10000] = 0x99;
  EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 0);
  EXPECT_EQ(g_ds_recording, 1);
  run_function(100);
  psx_datashard_ret(&ctx);
  EXPECT_NE(stats().find("\"verify_fail\":1,\"shards\":2,"), std::string::npos) << stats();
  // The newest matches first now; the older one still matches its own inputs.
  EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 1);
  memory_get_ram_ptr()[0x10000] = 0;
  EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 1);
  EXPECT_NE(stats().find("\"replays\":2,"), std::string::npos) << stats();
}

TEST_F(DataShardTest, PoisonedCapturesStoreNothing) {
  struct Case {
    const char* what;
    void (*during)(void);
    const char* counter;
  } cases[] = {
      {"hardware register read", [] { ds_note_read(0x1F801814u, 4); }, "\"poison_mmio\":1"},
      {"DMA store", [] { ds_note_dma_write(); }, "\"poison_dma\":1"},
      {"thread switch", [] { ds_note_thread_switch(); }, "\"poison_thread\":1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ds_reset_for_tests();
    ds_init(root_.c_str(), "GAME");
    ds_set_enabled(1);
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
    run_function(10);
    c.during();
    psx_datashard_ret(&ctx);
    EXPECT_NE(stats().find(c.counter), std::string::npos) << stats();
    EXPECT_NE(stats().find("\"captures_ok\":0,\"captures_poisoned\":1,"), std::string::npos)
        << stats();
    EXPECT_NE(stats().find("\"last_poison_key\":\"0x00C0FFEE\""), std::string::npos) << stats();
    EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 0);  // nothing to replay
  }
  EXPECT_EQ(system(("test -z \"$(ls '" + root_ + "/GAME/datashards')\"").c_str()), 0);
}

TEST_F(DataShardTest, ReturnOfAnotherFrameIsIgnoredAndReentryPoisons) {
  ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
  ctx.gpr[29] -= 16;
  psx_datashard_ret(&ctx);  // a nested function's return
  EXPECT_EQ(g_ds_recording, 1);
  EXPECT_EQ(psx_datashard_enter(&ctx, kKey + 4), 0);  // another key inside: part of the capture
  EXPECT_NE(stats().find("\"captures_poisoned\":0,"), std::string::npos);
  EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 0);  // the same key again
  EXPECT_NE(stats().find("\"poison_stale\":1"), std::string::npos) << stats();
  ctx.gpr[29] += 16;
  psx_datashard_ret(&ctx);
  EXPECT_EQ(g_ds_recording, 0);
  EXPECT_NE(stats().find("\"shards\":0,"), std::string::npos);
}

}  // namespace
