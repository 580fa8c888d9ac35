// An overlay compiled by the recompiler's overlay form: the same code run interpreted and from
// its library in the cache gives the same registers, RAM and guest clock, and the shadow diff
// finds nothing to object to and promotes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "tests/guest/overlay/overlay_image.h"
#include "runtime/guest_code/overlay_loader.h"

namespace {

using namespace mips;

// Input and result lie apart from the two functions at 0x80100000 and 0x80100040, so running the
// overlay does not disturb the code bytes that its manifest CRCs cover.
constexpr uint32_t kArray = 0x80120000u;
constexpr uint32_t kResult = 0x80121000u;
constexpr uint32_t kRa = 0x80030040u;

// Everything the two kinds of run must agree on. The cycles are the length of the run, not a
// reading of the clock.
struct RunResult {
  CPUState ctx;
  std::vector<uint8_t> ram;
  uint64_t cycles;
};

// SetUp keeps a copy of RAM and registers, and run() starts from that copy, so results can be
// compared however many runs came before. A test first runs without a library, then calls
// publish(), then initialises the loader, which finds the library in the cache.
class CompiledOverlayTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    activate_routing_backend();
    overlay_loader_reset_for_tests();
    const std::vector<uint8_t> img = overlay_image::bytes();
    memcpy(memory_get_ram_ptr() + 0x100000, img.data(), img.size());
    dirty_ram_mark_executable_range(0x100000, (uint32_t)img.size());
    // The words 1 to 10 add up to 55, and the tests expect its square, 3025, at kResult.
    for (uint32_t i = 0; i < 10; ++i) flat_bus::write_word(kArray + 4 * i, i + 1);
    // Taken after the image and the array are in place, because run() overwrites all of RAM with
    // it.
    ram0_.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
    ctx.read_word = psx_read_word;
    ctx.read_half = psx_read_half;
    ctx.read_byte = psx_read_byte;
    ctx.write_word = psx_write_word;
    ctx.write_half = psx_write_half;
    ctx.write_byte = psx_write_byte;
    // The bus functions must be set before this copy, as run() replaces the whole context with it.
    ctx0_ = ctx;

    char tmpl[] = "/tmp/ovl_compiled_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/cache";
    char dir[768];
    // The game name and the zero must match those given to overlay_loader_init, or the loader
    // would look in another folder.
    ASSERT_EQ(overlay_cache_library_dir(root_.c_str(), "GAME", "gcc", 0, dir, sizeof dir), 1);
    libdir_ = dir;
    // Write permission for group or others would make the loader refuse the library, whatever the
    // umask was.
    ASSERT_EQ(system(("mkdir -p '" + libdir_ + "' && chmod -R 0755 '" + base_ + "'").c_str()), 0);
  }
  void TearDown() override {
    overlay_loader_reset_for_tests();
    (void)!system(("rm -rf '" + base_ + "'").c_str());
    InterpTest::TearDown();
  }
  // Publishes the recompiler's library and manifest in the cache, as a compile step would.
  void publish() {
    const std::string src = OVL_COMPILED_DIR;
    const std::string so = libdir_ + "/00100000_00000000.so";
    ASSERT_EQ(system(("cp '" + src + "/OVLTEST.so' '" + so + "' && cp '" + src + "/OVLTEST.ranges' '" +
                      libdir_ + "/00100000_00000000.ranges' && chmod 0755 '" + so + "'")
                         .c_str()),
              0);
  }
  // One call of the overlay's main from the same machine state, through the routing.
  RunResult run() {
    memcpy(memory_get_ram_ptr(), ram0_.data(), PSX_RAM_SIZE);
    ctx = ctx0_;
    // The clock is put back as well, so every run starts at the same point of guest time and the
    // cycle counts can be compared exactly.
    psx_cycles_reset_for_boot();
    psx_cycles_resync_after_restore(&ctx);
    ctx.gpr[a0] = kArray;
    ctx.gpr[a1] = 10;
    ctx.gpr[a2] = kResult;
    ctx.gpr[sp] = 0x801F0000u;
    ctx.gpr[ra] = kRa;
    const uint64_t t0 = psx_get_cycle_count();
    routed_dispatch_call(&ctx, overlay_image::kMain, kRa);
    RunResult r;
    r.ctx = ctx;
    r.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
    r.cycles = psx_get_cycle_count() - t0;
    return r;
  }
  static void expect_same(const RunResult& a, const RunResult& b) {
    for (int i = 0; i < 32; ++i) EXPECT_EQ(a.ctx.gpr[i], b.ctx.gpr[i]) << "r" << i;
    EXPECT_EQ(a.ctx.hi, b.ctx.hi);
    EXPECT_EQ(a.ctx.lo, b.ctx.lo);
    EXPECT_EQ(a.cycles, b.cycles);
    // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ would try to print the
    // contents of both vectors.
    EXPECT_TRUE(a.ram == b.ram) << "RAM differs";
  }
  std::vector<uint8_t> ram0_;
  CPUState ctx0_;
  std::string base_, root_, libdir_;
};

// The CRCs are computed again over the image that SetUp put into RAM. If the manifest had been
// made from another image, the loader would never find its functions valid.
TEST_F(CompiledOverlayTest, ManifestDescribesTheImage) {
  std::ifstream in(std::string(OVL_COMPILED_DIR) + "/OVLTEST.ranges");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("F 80100000 "), std::string::npos) << text;
  EXPECT_NE(text.find("F 80100040 "), std::string::npos) << text;
  publish();
  int n = 0;
  // The returned array belongs to the caller and is released with free().
  ManifestFunction* f =
      parse_manifest((libdir_ + "/00100000_00000000.ranges").c_str(), &n, nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(n, 2);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(overlay_ranges_crc(f[i].range_start, f[i].range_len, f[i].range_count), f[i].crc);
  free(f);
}

TEST_F(CompiledOverlayTest, NativeRunEqualsTheInterpretedRun) {
  // The loader has not been pointed at the cache yet, so this run is interpreted and serves as the
  // reference.
  const RunResult interp = run();
  EXPECT_EQ(flat_bus::read_word(kResult), 55u * 55u);
  EXPECT_EQ(overlay_loader_native_calls_total(), 0u);

  publish();
  overlay_loader_init(root_.c_str(), "GAME", 0);
  const RunResult native = run();
  EXPECT_GE(overlay_loader_native_calls_total(), 1u) << overlay_loader_last_msg();
  EXPECT_EQ(flat_bus::read_word(kResult), 55u * 55u);
  expect_same(interp, native);
}

TEST_F(CompiledOverlayTest, ShadowDiffPromotesTheCompiledOverlay) {
  const RunResult interp = run();
  publish();
  overlay_loader_init(root_.c_str(), "GAME", 0);
  overlay_loader_set_diff_mode(1);
  // In diff mode the first 32 runs are compared and must leave the same state as plain
  // interpretation. They complete the passes needed for promotion, so the run after them raises
  // the native call count.
  for (int i = 0; i < 32; ++i) expect_same(interp, run());
  uint64_t calls = 0, div = 0;
  overlay_loader_get_shadow_summary(&calls, &div, nullptr);
  char buf[4096];
  overlay_loader_dump_shadow(buf, sizeof buf);
  EXPECT_EQ(div, 0u) << buf;
  EXPECT_GE(calls, 32u) << buf;
  EXPECT_EQ(overlay_loader_candidate_diff_passes(overlay_image::kMain), 32u) << buf;
  const uint64_t before = overlay_loader_native_calls_total();
  expect_same(interp, run());
  EXPECT_GT(overlay_loader_native_calls_total(), before);  // promoted: runs natively now
}

}  // namespace
