// The precise-vertex step of a split quad reads the packet words of the triangle's own
// vertices: the first triangle of a flat quad takes words 1, 2 and 3, the second 3, 2 and 4.
#include <vector>

#include "gpu/gpu.h"
#include "gte_fixture.h"
#include "tests/gpu/fake_backend.h"

namespace {

constexpr uint32_t PACKET = 0x80030000u;  // guest address of the quad's command word

class QuadPreciseTest : public GteTest {
 protected:
  void SetUp() override {
    GteTest::SetUp();
    fake_backend_install();
    gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);
    gte_geometry_correction_set(1);
    fake_backend_reset();
  }
  void TearDown() override {
    gte_geometry_correction_set(0);
    GteTest::TearDown();
  }
};

TEST_F(QuadPreciseTest, EachTriangleTakesThePreciseVertexOfItsOwnWords) {
  // The third vertex (packet word 3) is projected to (0.5, 20.25); the others have no shadow.
  translation_only(0, 20, 1000, 1000);
  gte_write_ctrl(&ctx, 24, 0x8000);
  gte_write_ctrl(&ctx, 25, 0x4000);
  gte_execute(&ctx, 0x01 | SF);
  const uint32_t v2 = gte_read_data(&ctx, 14);
  gte_precision_store_word(PACKET + 12u, 14);
  ASSERT_EQ(v2, pack(0, 20));

  gpu_set_gp0_source((int32_t)PACKET);
  for (uint32_t w : {0x28000000u, pack(0, 0), pack(10, 0), v2, pack(10, 20)}) gpu_write_gp0(w);

  std::vector<std::vector<int64_t>> precise;
  for (const FakeCall& c : fake_calls())
    if (c.op == "set_precise_triangle") precise.push_back(c.args);
  ASSERT_EQ(precise.size(), 2u);
  // (v0, v1, v2): the shadow is the last vertex; (v2, v1, v3): it is the first.
  const std::vector<int64_t> first = {1, 0, 0, 10 << 16, 0, fixed(0.5), fixed(20.25)};
  const std::vector<int64_t> second = {1, fixed(0.5), fixed(20.25), 10 << 16, 0, 10 << 16,
                                       20 << 16};
  EXPECT_EQ(precise[0], first);
  EXPECT_EQ(precise[1], second);
}

}  // namespace
