// Precise and perspective-correct triangles: what the GPU core hands to the backend before a
// triangle, from the shadows of the packet's vertex words.
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "gte_fixture.h"

namespace {

struct PreciseCall {
  int32_t valid, x0, y0, x1, y1, x2, y2;
};

struct PerspectiveCall {
  int32_t valid;
  float q0, q1, q2;
};

// The backend calls of the last triangle, in order: 'p' perspective, 'x' precise.
std::string s_order;
PreciseCall s_precise;
PerspectiveCall s_perspective;

void rec_precise(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                 int32_t y2) {
  s_order += 'x';
  s_precise = {valid, x0, y0, x1, y1, x2, y2};
}

void rec_perspective(int32_t valid, float q0, float q1, float q2) {
  s_order += 'p';
  s_perspective = {valid, q0, q1, q2};
}

GpuRenderBackend make_recorder() {
  GpuRenderBackend b{};
  b.name = "recorder";
  b.set_precise_triangle = rec_precise;
  b.set_perspective_triangle = rec_perspective;
  return b;
}

const GpuRenderBackend kRecorder = make_recorder();

constexpr uint32_t PACKET = 0x80020000u;  // guest address of word 0

class TriangleTest : public GteTest {
 protected:
  void SetUp() override {
    GteTest::SetUp();
    g_b = &kRecorder;
    s_order.clear();
    s_precise = {};
    s_perspective = {};
    std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
    gp0_cmd_source_addr = (int32_t)PACKET;
  }

  void TearDown() override {
    g_b = nullptr;
    gp0_cmd_source_addr = -1;
    gpu_texture_correction_set(0);
    gte_geometry_correction_set(0);
    GteTest::TearDown();
  }

  // Projects a vertex to (x, y) + the fraction given by OFX/OFY at depth z and stores SXY2 at
  // packet word i, as a game's SWC2 would; returns the vertex word.
  uint32_t vertex_word(int i, int32_t x, int32_t y, int32_t ofx, int32_t ofy, int32_t z) {
    translation_only(x, y, z, (uint32_t)z);
    gte_write_ctrl(&ctx, 24, (uint32_t)ofx);
    gte_write_ctrl(&ctx, 25, (uint32_t)ofy);
    gte_execute(&ctx, 0x01 | SF);
    const uint32_t word = gte_read_data(&ctx, 14);
    gte_precision_store_word(PACKET + 4u * (uint32_t)i, 14);
    gp0_cmd_buf[i] = word;
    return word;
  }

  struct Counters {
    uint64_t attempts, armed, no_correction, no_source, no_depth;
  };
  Counters counters() {
    Counters c{};
    gpu_texture_correction_stats(&c.attempts, &c.armed, &c.no_correction, &c.no_source,
                                 &c.no_depth);
    return c;
  }
};

TEST_F(TriangleTest, GeometryCorrectionOffWithdrawsBothStates) {
  vertex_word(1, 10, 20, 0x8000, 0x4000, 1000);
  const int32_t x[3] = {10, 0, 0}, y[3] = {20, 0, 0};
  prepare_precise_triangle(1, 2, 3, x, y);
  EXPECT_EQ(s_order, "px");
  EXPECT_EQ(s_perspective.valid, 0);
  EXPECT_EQ(s_precise.valid, 0);
}

// A vertex at (10.5, 20.25) drawn with the offset (+32, +16) is handed on at (42.5, 36.25);
// the vertices without a shadow land exactly on their final integer positions.
TEST_F(TriangleTest, PrecisePositionFollowsTheDrawingOffset) {
  gte_geometry_correction_set(1);
  ASSERT_EQ(pgxp_enabled(), 1) << "geometry correction needs the shadows";
  vertex_word(1, 10, 20, 0x8000, 0x4000, 1000);
  gp0_cmd_buf[2] = pack(100, 50);
  gp0_cmd_buf[3] = pack(-30, 7);
  const int32_t x[3] = {10 + 32, 100 + 32, -30 + 32}, y[3] = {20 + 16, 50 + 16, 7 + 16};
  prepare_precise_triangle(1, 2, 3, x, y);
  EXPECT_EQ(s_order, "px");
  EXPECT_EQ(s_perspective.valid, 0);
  ASSERT_EQ(s_precise.valid, 1);
  EXPECT_EQ(s_precise.x0, fixed(42.5));
  EXPECT_EQ(s_precise.y0, fixed(36.25));
  EXPECT_EQ(s_precise.x1, 132 << 16);
  EXPECT_EQ(s_precise.y1, 66 << 16);
  EXPECT_EQ(s_precise.x2, 2 << 16);
  EXPECT_EQ(s_precise.y2, 23 << 16);
}

TEST_F(TriangleTest, WithoutAnyPreciseVertexNothingIsHandedOn) {
  gte_geometry_correction_set(1);
  vertex_word(1, 10, 20, 0x8000, 0x4000, 1000);
  gp0_cmd_source_addr = -1;  // words not read from guest memory
  gp0_cmd_buf[1] = pack(11, 21);  // a pixel no projection landed on
  const int32_t x[3] = {11, 0, 0}, y[3] = {21, 0, 0};
  prepare_precise_triangle(1, 2, 3, x, y);
  EXPECT_EQ(s_precise.valid, 0);
  EXPECT_EQ(s_precise.x0, 0);
}

// Words that carry no shadow still find the precise position of the vertex projected to
// their pixel in the geometry-correction cache.
TEST_F(TriangleTest, TheCacheGivesAShadowlessVertexItsPrecisePosition) {
  gte_geometry_correction_set(1);
  vertex_word(1, 10, 20, 0x8000, 0x4000, 1000);
  gp0_cmd_source_addr = -1;
  const int32_t x[3] = {10, 0, 0}, y[3] = {20, 0, 0};
  prepare_precise_triangle(1, 2, 3, x, y);
  ASSERT_EQ(s_precise.valid, 1);
  EXPECT_EQ(s_precise.x0, fixed(10.5));
  EXPECT_EQ(s_precise.y0, fixed(20.25));
}

struct WeightCase {
  const char* name;
  int32_t z[3];
  bool armed;
  float q[3];
};

void PrintTo(const WeightCase& c, std::ostream* os) {
  *os << c.name;
}

class Weights : public TriangleTest, public ::testing::WithParamInterface<WeightCase> {};

TEST_P(Weights, AreReciprocalDepthsScaledToTheNearest) {
  const WeightCase& c = GetParam();
  gpu_texture_correction_set(1);
  ASSERT_EQ(pgxp_enabled(), 1);
  for (int k = 0; k < 3; ++k) {
    if (c.z[k] > 0) {
      vertex_word(1 + 2 * k, k, k, 0, 0, c.z[k]);
    } else {
      // Depth 0: a shadow with both halves but no depth.
      pgxp_test_seed_gte_sxy(2, pack(k, k), k << 16, k << 16, 0, 1);
      gte_precision_store_word(PACKET + 4u * (uint32_t)(1 + 2 * k), 14);
      gp0_cmd_buf[1 + 2 * k] = pack(k, k);
    }
  }
  const Counters before = counters();
  prepare_texture_triangle(1, 3, 5);
  const Counters after = counters();
  EXPECT_EQ(after.attempts - before.attempts, 1u);
  if (c.armed) {
    EXPECT_EQ(s_order, "pp");
    EXPECT_EQ(after.armed - before.armed, 1u);
    ASSERT_EQ(s_perspective.valid, 1);
    EXPECT_FLOAT_EQ(s_perspective.q0, c.q[0]);
    EXPECT_FLOAT_EQ(s_perspective.q1, c.q[1]);
    EXPECT_FLOAT_EQ(s_perspective.q2, c.q[2]);
  } else {
    EXPECT_EQ(s_order, "p");
    EXPECT_EQ(s_perspective.valid, 0);
    EXPECT_EQ(after.no_depth - before.no_depth, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, Weights,
    ::testing::Values(WeightCase{"near_to_far", {100, 200, 400}, true, {1.0f, 0.5f, 0.25f}},
                      WeightCase{"nearest_last", {400, 200, 100}, true, {0.25f, 0.5f, 1.0f}},
                      WeightCase{"equal", {300, 300, 300}, true, {1.0f, 1.0f, 1.0f}},
                      WeightCase{"one_depth_zero", {100, 0, 400}, false, {}}),
    [](const ::testing::TestParamInfo<WeightCase>& i) { return std::string(i.param.name); });

TEST_F(TriangleTest, TextureCorrectionCountsWhyNoWeightsWereSet) {
  vertex_word(1, 1, 1, 0, 0, 100);
  vertex_word(3, 2, 2, 0, 0, 200);
  vertex_word(5, 3, 3, 0, 0, 400);

  Counters before = counters();
  prepare_texture_triangle(1, 3, 5);  // switched off
  Counters after = counters();
  EXPECT_EQ(after.no_correction - before.no_correction, 1u);
  EXPECT_EQ(s_perspective.valid, 0);

  gpu_texture_correction_set(1);
  // Switching on started a new generation: project again.
  vertex_word(1, 1, 1, 0, 0, 100);
  vertex_word(3, 2, 2, 0, 0, 200);
  vertex_word(5, 3, 3, 0, 0, 400);
  gp0_cmd_source_addr = -1;
  before = counters();
  prepare_texture_triangle(1, 3, 5);
  after = counters();
  EXPECT_EQ(after.no_source - before.no_source, 1u);
  EXPECT_EQ(after.armed, before.armed);

  gp0_cmd_source_addr = (int32_t)PACKET;
  gp0_cmd_buf[3] ^= 1;  // the word no longer matches its shadow
  before = counters();
  prepare_texture_triangle(1, 3, 5);
  after = counters();
  EXPECT_EQ(after.no_depth - before.no_depth, 1u);
}

// The PGXP switch follows the two correction settings.
TEST_F(TriangleTest, CorrectionSwitchesDrivePgxp) {
  EXPECT_EQ(gpu_texture_correction_set(1), 1);
  EXPECT_EQ(gpu_texture_correction_enabled(), 1);
  gte_geometry_correction_set(1);
  EXPECT_EQ(gpu_texture_correction_set(0), 1) << "geometry correction still needs PGXP";
  gte_geometry_correction_set(0);
  EXPECT_EQ(pgxp_enabled(), 0);
  EXPECT_EQ(gpu_texture_correction_enabled(), 0);
}

}  // namespace
