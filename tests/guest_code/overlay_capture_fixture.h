// Common start of the overlay capture tests: RAM and the execution bitmaps cleared, the store
// reset and pointed at a fresh folder, capture on and active (as after a load past game start).
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug/frame_count.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/guest_code/overlay_capture_internal.h"
#include "runtime/memory.h"

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    overlay_autocapture_reset_for_tests();
    overlay_capture_reset_for_tests();
    memset(g_psx_ram, 0, PSX_RAM_SIZE);
    memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    g_overlay_region_floor = 0x98000u;
    s_frame_count = 0;
    // The interpreter's counters, as after a boot: automatic capture samples their growth.
    g_dirty_window_dispatches = 0;
    g_dirty_ram_insns_run = 0;
    char tmpl[] = "/tmp/ovl_capture_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(path_.c_str()), 1);
    overlay_capture_set_enabled(1);
    overlay_capture_force_active_for_tests();
  }
  void TearDown() override {
    overlay_autocapture_reset_for_tests();
    overlay_capture_reset_for_tests();
    (void)!system(("chmod -R u+w '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'").c_str());
  }
  // A word run by the interpreter (entered when entry is set), as its fetch marks it.
  static void executed(uint32_t phys, bool entry = false) {
    g_dirty_ram_exec_pc_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
    if (entry) g_dirty_ram_dispatch_pc_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
  }
  static bool is_executed(uint32_t phys) {
    return (g_dirty_ram_exec_pc_bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1u;
  }
  static std::string read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void write(const std::string& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
  }
  static std::vector<std::string> list(const std::string& d) {
    std::vector<std::string> out;
    if (DIR* h = opendir(d.c_str())) {
      while (dirent* e = readdir(h))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
      closedir(h);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
  }
  std::string dir_, path_;
};
