// Capture, compile, run natively: the overlay program runs interpreted with overlay capture
// on; the capture file it leaves goes through the recompiler's overlay form and the C++
// compiler into a library, which the loader then runs natively with the interpreted results.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "runtime/guest_code/overlay_capture.h"
#include "runtime/guest_code/overlay_loader.h"
#include "test_machine.h"

namespace {

using namespace test_machine;

int sh(const std::string& cmd) {
  return system(cmd.c_str());
}

// The run's folder and switches, put back however the test ends.
struct Scratch {
  std::string base;
  ~Scratch() {
    overlay_capture_set_enabled(0);
    overlay_loader_reset_for_tests();
    set_disc("");
    if (!base.empty()) (void)!sh("rm -rf '" + base + "'");
  }
};

TEST(CaptureCompileTest, CapturedOverlayBecomesTheLibraryTheLoaderRuns) {
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(GUEST_EXE), &exe));
  set_disc(GUEST_DISC);
  overlay_loader_reset_for_tests();
  char tmpl[] = "/tmp/ovl_capcomp_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  Scratch scratch{tmpl};
  const std::string& base = scratch.base;
  const std::string captures = base + "/overlay_captures.json";
  ASSERT_EQ(overlay_capture_set_path(captures.c_str()), 1);
  overlay_capture_set_enabled(1);

  CPUState ctx;
  const Report interp = run_exec(&ctx, BIOS_IMAGE, exe, GameCode::Interpreted);
  ASSERT_TRUE(interp.done) << interp.text;
  ASSERT_EQ(interp.result, RESULT_PASS) << interp.text;
  EXPECT_GE(overlay_capture_count(), 1u);  // the overlay's DMA block
  overlay_capture_wait_pending();
  ASSERT_NE(overlay_capture_write_json(), 0u);

  const std::string gen = base + "/gen";
  ASSERT_EQ(sh("'" PSX_RECOMPILE "' --captures '" + captures +
               "' --capture-window 0x80100000 --overlay --parts 1 --out-stem OVLCAP --out-dir '" +
               gen + "'"),
            0);
  char dir[768];
  const std::string root = base + "/cache";
  ASSERT_EQ(overlay_cache_library_dir(root.c_str(), "GAME", "gcc", 0, dir, sizeof dir), 1);
  const std::string lib = dir;
  ASSERT_EQ(sh("mkdir -p '" + lib + "' && chmod -R 0755 '" + base + "'"), 0);
  ASSERT_EQ(sh("'" CXX_COMPILER "' -O1 -fPIC -shared -fno-strict-aliasing -w -I'" SOURCE_DIR "' '" +
               gen + "/OVLCAP_full_00.cpp' '" + gen + "/OVLCAP_overlay.cpp' -o '" + lib +
               "/00100000_00000000.so'"),
            0);
  ASSERT_EQ(sh("cp '" + gen + "/OVLCAP.ranges' '" + lib +
               "/00100000_00000000.ranges' && chmod 0755 '" + lib + "/00100000_00000000.so'"),
            0);

  overlay_loader_init(root.c_str(), "GAME", 0);
  const Report native = run_exec(&ctx, BIOS_IMAGE, exe, GameCode::Interpreted);
  EXPECT_GE(overlay_loader_native_calls_total(), 40u) << overlay_loader_last_msg();
  EXPECT_TRUE(native.done);
  EXPECT_EQ(native.result, interp.result);
  EXPECT_EQ(native.data, interp.data);
  EXPECT_EQ(native.ram_crc, interp.ram_crc);
  EXPECT_EQ(native.run.done_cycles, interp.run.done_cycles);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(native.gpr[i], interp.gpr[i]) << "r" << i;
}

}  // namespace
