// Common start for the clock tests: a fresh context, a clock at a chosen cycle with the
// devices in step, fake devices installed and every mode switch in a known state.
#pragma once

#include <gtest/gtest.h>

#include "fake_devices.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_icache.h"

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycles_reset_for_boot();
    g_event_step_conservative = 0;
    g_ls_replay_active = 0;
    g_ls_mode = 0;
    g_ds_recording = 0;
    g_psx_load_delay = 1;
    g_idle_skip_enabled = 1;
    g_idle_note_suppress = 0;
    g_plp_cycle_diag = 1;  // counts services in g_plp_svc_calls
    g_plp_svc_calls = 0;
    i_mask = 0;
    cpu_state_init(&ctx);
    g_psx_icache_active = 1;
    start_at(0);
  }

  void TearDown() override {
    fake_devices_remove();
    g_event_step_conservative = 0;
    g_ls_replay_active = 0;
    g_ls_mode = 0;
    g_plp_cycle_diag = 0;
    psx_cycles_reset_for_boot();
  }

  // Clock at `cycle`, devices synchronised there, next commit services them.
  void start_at(uint64_t cycle) {
    psx_cycle_count = cycle;
    psx_cycles_resync_after_restore(&ctx);
    fake_devices_install(cycle);
  }

  CPUState ctx;
};
