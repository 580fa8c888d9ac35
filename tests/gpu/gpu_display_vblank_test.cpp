// The VBlank tick's order and the deferred present, against a fake host callback and
// recording mod, memory-card and netplay hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_state.h"
#include "host/psx_netplay.h"
#include "mods/mod_runtime.h"
#include "runtime/memory.h"
#include "devices/sio.h"

namespace {

std::vector<std::string> g_log;
int g_netplay = 0;
int g_rearm_left = 0;  // the callback arms another present this many times
int g_flush_inside = 0;

bool vblank_line(void) { return (i_stat & 1u) != 0; }

void host_callback(void) {
  g_log.push_back(vblank_line() ? "present(irq)" : "present(no irq)");
  if (g_flush_inside) gpu_vblank_flush_present();  // must not run the present again inside itself
  if (g_rearm_left > 0) {
    g_rearm_left--;
    gpu_vblank_arm_deferred_present();
  }
}

}  // namespace

// The neighbours the tick calls, recorded here in place of their stand-ins.
void mod_runtime_on_vblank(void) {
  g_log.push_back(std::string("mods") + (gpustat_poll_count == 0 ? "(polls cleared)" : "") +
                  (vblank_line() ? "(irq)" : ""));
}
void sio_yxo_card_unstick_pump(void) { g_log.push_back(vblank_line() ? "card(irq)" : "card"); }
int psx_netplay_active(void) { return g_netplay; }

namespace {

class VblankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_init();
    g_log.clear();
    g_netplay = 0;
    g_rearm_left = 0;
    g_flush_inside = 0;
    i_stat = 0;
    gpu_vblank_clear_deferred_present();
    gpu_set_vblank_callback(host_callback);
  }
};

TEST_F(VblankTest, TickRunsItsStepsInOrder) {
  gpustat_poll_count = 57;
  lcf = 0;
  gpu_vblank_tick();
  const std::vector<std::string> want = {"mods(polls cleared)", "card", "present(irq)"};
  EXPECT_EQ(g_log, want);
  EXPECT_EQ(lcf, 1);
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(VblankTest, TickRollsTheDrawingOffsetStatisticsOver) {
  gpu_write_gp0(0xE5000000u | (0x7F8u << 11));  // y offset -8
  gpu_write_gp0(0xE5000000u | (16u << 11));
  gpu_vblank_tick();
  EXPECT_EQ(g_doff_min_last, -8);
  EXPECT_EQ(g_doff_max_last, 16);
  EXPECT_EQ(g_doff_cnt_last, 2);
  EXPECT_EQ(g_doff_cnt_this, 0);
  // A frame without offsets keeps the last frame's values.
  gpu_vblank_tick();
  EXPECT_EQ(g_doff_cnt_last, 2);
  EXPECT_EQ(g_doff_min_this, 2147483647);
  EXPECT_EQ(g_doff_max_this, -2147483647);
}

TEST_F(VblankTest, NetplayDefersThePresentToTheNextFlush) {
  g_netplay = 1;
  gpu_vblank_tick();
  EXPECT_EQ(gpu_vblank_present_pending(), 1);
  EXPECT_EQ(g_log.back(), "card");
  gpu_vblank_flush_present();
  EXPECT_EQ(g_log.back(), "present(irq)");
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
  gpu_vblank_flush_present();  // nothing due: nothing runs
  EXPECT_EQ(g_log.size(), 3u);
}

TEST_F(VblankTest, FlushRepeatsWhileTheCallbackArmsAgainAndNeverNests) {
  gpu_vblank_arm_deferred_present();
  g_rearm_left = 2;
  g_flush_inside = 1;
  gpu_vblank_flush_present();
  EXPECT_EQ(g_log.size(), 3u);
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(VblankTest, ClearedPresentsDoNotRun) {
  gpu_vblank_arm_deferred_present();
  gpu_vblank_clear_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_TRUE(g_log.empty());

}

}  // namespace
