// Common start for the memory-map tests: a BIOS image made by the test, a freshly
// initialised machine memory on the machine's own devices (the GPU, the drive and the port
// reset too), nothing isolated, the game not started, both mod windows empty and every
// recording switch off.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_device_table.h"
#include "runtime/psx_dispatch.h"
#include "runtime/timers.h"

// Word i of the test BIOS image; distinct in every byte lane so that lane mistakes show.
inline uint32_t bios_word(uint32_t i) { return 0x9E3779B9u * (i + 1) ^ (i << 7); }

inline std::vector<uint8_t> bios_bytes(size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t off = 0; off < size; ++off)
    b[off] = (uint8_t)(bios_word((uint32_t)(off / 4) % (PSX_BIOS_SIZE / 4)) >> (8 * (off % 4)));
  return b;
}

// Test programs run in parallel, each with its own files.
inline std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "psx" + std::to_string((long)getpid()) + "_" + name;
}

inline std::string write_temp_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = temp_path(name);
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

inline const std::string& test_bios_path() {
  static const std::string path = write_temp_file("bus_test_bios.bin", bios_bytes(PSX_BIOS_SIZE));
  return path;
}

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_device_table_set(nullptr);
    psx_cycles_reset_for_boot();
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_ds_recording = 0;
    g_ram_read_watch_active = 0;
    g_dma_exec_depth = 0;
    g_debug_last_store_pc = 0;
    g_psx_load_delay = 1;
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    fntrace_set_game_range(0x80010000u);
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
    memory_init(test_bios_path().c_str());
    timers_init();
    dma_init();
    // The GPU's, the drive's and the port's status words as a reset leaves them, whatever an
    // earlier test sent them.
    gpu_init();
    cdrom_init(nullptr);
    sio_init();
    cpu_state_init(&ctx);
    psx_cycles_resync_after_restore(&ctx);
  }

  void TearDown() override {
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    fntrace_set_game_range(0x80010000u);
  }

  uint8_t* ram() { return memory_get_ram_ptr(); }

  CPUState ctx;
};
