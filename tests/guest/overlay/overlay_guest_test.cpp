// The overlay program on the whole machine: the BIOS boots, the program reads its overlay from
// the disc into RAM and calls it 40 times. Run interpreted it leaves the reference report;
// with the recompiler's library of the overlay in the overlay cache the overlay runs natively
// and the report, the registers, RAM and the guest clock are the same; with the shadow diff on,
// 32 clean passes promote the overlay to native runs; a library the cache folder lets others
// write is refused with a message.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "runtime/guest_code/overlay_loader.h"
#include "test_machine.h"

namespace {

using namespace test_machine;

constexpr uint32_t overlay_main = 0x80100000u;
constexpr uint32_t overlay_sum = 0x80100040u;

class OverlayGuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parse_exe(read_file(GUEST_EXE), &exe_));
    set_disc(GUEST_DISC);
    overlay_loader_reset_for_tests();
    char tmpl[] = "/tmp/ovl_guest_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/cache";
    char dir[768];
    ASSERT_EQ(overlay_cache_library_dir(root_.c_str(), "GAME", "gcc", 0, dir, sizeof dir), 1);
    libdir_ = dir;
    ASSERT_EQ(system(("mkdir -p '" + libdir_ + "' && chmod -R 0755 '" + base_ + "'").c_str()), 0);
  }
  void TearDown() override {
    overlay_loader_reset_for_tests();
    set_disc("");
    (void)!system(("rm -rf '" + base_ + "'").c_str());
  }
  // What a compile step leaves in the cache: the library named by its region and the manifest.
  void publish() {
    const std::string src = OVL_COMPILED_DIR;
    ASSERT_EQ(system(("cp '" + src + "/OVLTEST.so' '" + libdir_ + "/00100000_00000000.so' && cp '" + src +
                      "/OVLTEST.ranges' '" + libdir_ + "/00100000_00000000.ranges' && chmod 0755 '" + libdir_ +
                      "/00100000_00000000.so'")
                         .c_str()),
              0);
  }
  Report run() {
    CPUState ctx;
    return run_exec(&ctx, BIOS_IMAGE, exe_, GameCode::Interpreted);
  }
  static void expect_same(const Report& a, const Report& b) {
    EXPECT_TRUE(b.done);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.ram_crc, b.ram_crc);
    EXPECT_EQ(a.kernel_crc, b.kernel_crc);
    EXPECT_EQ(a.run.done_cycles, b.run.done_cycles);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(a.gpr[i], b.gpr[i]) << "r" << i;
    EXPECT_EQ(a.hi, b.hi);
    EXPECT_EQ(a.lo, b.lo);
  }
  Exe exe_;
  std::string base_, root_, libdir_;
};

uint32_t expected_total() {
  uint32_t a[10], total = 0, last = 0;
  for (uint32_t i = 0; i < 10; ++i) a[i] = i + 1;
  for (uint32_t k = 0; k < 40; ++k) {
    a[k % 10] += k;
    uint32_t s = 0;
    for (uint32_t v : a) s += v;
    last = s * s;
    total += last;
  }
  return total;
}

TEST_F(OverlayGuestTest, CompiledOverlayRunsNativelyWithTheInterpretedResults) {
  const Report interp = run();
  ASSERT_TRUE(interp.done) << interp.text;
  ASSERT_EQ(interp.result, RESULT_PASS) << interp.text;
  ASSERT_GE(interp.data.size(), 3u);
  EXPECT_EQ(interp.data[2], 0x60u);
  EXPECT_EQ(interp.data[1], expected_total());

  publish();
  overlay_loader_init(root_.c_str(), "GAME", 0);
  const Report native = run();
  EXPECT_GE(overlay_loader_native_calls_total(), 40u) << overlay_loader_last_msg();
  expect_same(interp, native);
}

// The overlay's main (called 40 times by the program) is checked against the interpreter,
// guest clock included, 32 times, then runs natively; sum, which main calls, is checked in each
// of the calls left. Interpreted code that the compiled side calls during a check meets the
// instruction cache the interpreted run met, so the two take the same cycles.
TEST_F(OverlayGuestTest, ShadowDiffPromotesAfter32CleanPasses) {
  const Report interp = run();
  publish();
  overlay_loader_init(root_.c_str(), "GAME", 0);
  overlay_loader_set_diff_mode(1);
  const Report shadowed = run();
  expect_same(interp, shadowed);
  uint64_t calls = 0, div = 0;
  overlay_loader_get_shadow_summary(&calls, &div, nullptr);
  char buf[8192];
  overlay_loader_dump_shadow(buf, sizeof buf);
  EXPECT_EQ(calls, 40u) << buf;
  EXPECT_EQ(div, 0u) << buf;
  EXPECT_EQ(overlay_loader_candidate_diff_passes(overlay_main), 32u) << buf;
  EXPECT_EQ(overlay_loader_candidate_diff_passes(overlay_sum), 8u) << buf;
  for (const uint32_t entry : {overlay_main, overlay_sum}) {
    char cands[4096];
    overlay_loader_dump_candidates_at(entry, cands, sizeof cands);
    EXPECT_NE(std::string(cands).find("\"state\":0"), std::string::npos) << cands;
    EXPECT_NE(std::string(cands).find("\"device_touch\":0"), std::string::npos) << cands;
  }
  // The last 8 calls run main natively: each from its entry and again where its call of sum
  // comes back.
  EXPECT_EQ(overlay_loader_native_calls_total(), 16u) << buf;
}

TEST_F(OverlayGuestTest, LibraryInAGroupWritableFolderIsRefused) {
  const Report interp = run();
  publish();
  // A first start checks the folder's libraries and leaves its marker.
  overlay_loader_init(root_.c_str(), "GAME", 0);
  struct stat st;
  ASSERT_EQ(stat((libdir_ + "/.abi_00000015.ok").c_str(), &st), 0);
  // Then the folder becomes writable by others.
  overlay_loader_reset_for_tests();
  ASSERT_EQ(system(("chmod g+w '" + libdir_ + "'").c_str()), 0);
  overlay_loader_init(root_.c_str(), "GAME", 0);
  const Report again = run();
  EXPECT_EQ(overlay_loader_native_calls_total(), 0u);
  EXPECT_NE(std::string(overlay_loader_last_msg())
                .find("dlopen(" + libdir_ + "/00100000_00000000.so) failed: refused: folder " + libdir_ +
                      " is writable by group or others"),
            std::string::npos)
      << overlay_loader_last_msg();
  expect_same(interp, again);
}

}  // namespace
