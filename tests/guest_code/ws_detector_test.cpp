// The interpreter's widescreen detectors: the screen-cull scans and the backdrop recognizer
// with its takeover, on guest code written into RAM.
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/ws_aspect_cone_math.h"
#include "interp_fixture.h"
#include "tests/support/mips_asm.h"

namespace {

using namespace mips;

constexpr uint32_t R0 = 0, R2 = 2, R3 = 3, R4 = 4, R5 = 5, R6 = 6, R7 = 7, R8 = 8, R9 = 9;
constexpr uint32_t kCode = 0x80100000u;

class WsDetectorTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    gpu_write_gp1(0x08000001u);  // a 320-wide display: margin 53 at 16:9
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_hooks(1, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);  // native wide: backdrop clamps apply
    g_ws_bd_margin = 8;
  }
  void TearDown() override {
    g_ws_bd_margin = 0;
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    InterpTest::TearDown();
  }
  // LH, LUI, ORI, MULT, MFHI, SRA, ADDU, ADDIU: a backdrop coordinate divided by 80 and
  // clamped 40 further in; optionally a branch between the MULT and the SRA. -> the address
  // of the ADDU (the ADDIU follows it).
  static uint32_t put_routine(uint32_t mult_word, bool branch_before_sra) {
    put(kCode, {lh(R2, 0x176, R4), lui(R3, 0x6666), ori(R3, R3, 0x6667), mult_word, mfhi(R8)});
    uint32_t at = kCode + 20;
    if (branch_before_sra) {
      put(at, {beq(R0, R0, 4)});
      at += 4;
    }
    put(at, {sra(R9, R8, 5), addu(R5, R9, R0), addiu(R6, R5, -40)});
    g_dirty_ram_code_gen += 1;
    return at + 4;
  }
  static std::string ring(void) {
    char buf[4096];
    const int32_t n = psx_ws_backdrop_ring_json(buf, sizeof buf);
    return std::string(buf, (size_t)n);
  }
};

TEST_F(WsDetectorTest, BackdropRoutineIsRecognisedInEitherOperandOrder) {
  for (uint32_t mult_word : {mult(R2, R3), mult(R3, R2)}) {
    const uint32_t move = put_routine(mult_word, false);
    ctx.gpr[R9] = 100;
    step(move);  // ADDU r5, r9, r0: the move, an upper clamp
    EXPECT_EQ(ctx.gpr[R5], 108u) << "widened by the clamp margin";
    step(move + 4);  // ADDIU r6, r5, -40: the add, a lower clamp
    EXPECT_EQ(ctx.gpr[R6], 108u - 40u - 8u);
  }
  const std::string j = ring();
  EXPECT_NE(j.find("\"pc\":\"80100018\",\"k\":2,\"wc\":40"), std::string::npos) << j;
  EXPECT_NE(j.find("\"pc\":\"8010001C\",\"k\":1,\"wc\":40"), std::string::npos) << j;
}

TEST_F(WsDetectorTest, ABranchBetweenMultAndSraDefeatsRecognition) {
  const uint32_t move = put_routine(mult(R2, R3), true);
  ctx.gpr[R9] = 100;
  step(move);
  EXPECT_EQ(ctx.gpr[R5], 100u) << "plain ADDU";
}

TEST_F(WsDetectorTest, CullScanIsCachedUntilTheInstructionChanges) {
  put(kCode, {slti(R2, R3, 320), 0, sltiu(R2, R4, 224)});
  g_dirty_ram_code_gen += 1;
  EXPECT_EQ(ws_cull_site(kCode), 1);
  put(kCode + 8, {0});  // another word: the cached answer stands
  EXPECT_EQ(ws_cull_site(kCode), 1);
  put(kCode, {slti(R2, R3, 300)});  // the site's own word: scanned again
  EXPECT_EQ(ws_cull_site(kCode), 0);
}

TEST_F(WsDetectorTest, BltzLeftEdgeWidensTheBranch) {
  // x + w < 0 tested by BLTZ, x - w against the width: a left/right edge pair.
  put(kCode,
      {sltiu(R2, R7, 224), addu(R8, R4, R5), bltz(R8, 8), 0, subu(R9, R4, R5), slti(R2, R9, 320)});
  g_dirty_ram_code_gen += 1;
  EXPECT_EQ(ws_cull_bltz_site(kCode + 8), 1);
  EXPECT_EQ(ws_cull_bltz_site(kCode + 12), 0) << "not a BLTZ";
  const struct {
    int32_t x;
    bool taken;
  } cases[] = {{-20, false}, {-53, false}, {-54, true}};  // margin 53
  for (const auto& c : cases) {
    ctx.gpr[R8] = (uint32_t)c.x;
    EXPECT_EQ(step(kCode + 8), 1);
    EXPECT_EQ(ctx.pc, c.taken ? kCode + 8 + 36 : kCode + 16) << c.x;
  }
}

}  // namespace
