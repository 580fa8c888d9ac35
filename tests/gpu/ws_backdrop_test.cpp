// The backdrop transforms and the aspect cone.
#include "gpu/gpu_state.h"
#include "runtime/memory.h"
#include "tests/gpu/ws_fixture.h"

namespace {

using WsBackdropTest = WsTest;

// Wide positions are 160 + (x - 160) * 426 / 320, so x 0 moves by -213 to -53 and x 320 to 373.
// Squash pulls the other way by 3/4: 160 - 120 = 40.
TEST_F(WsBackdropTest, BackdropXScalesAboutTheCentre) {
  native_wide_16_9();
  EXPECT_EQ(psx_ws_backdrop_x(0), -53);
  EXPECT_EQ(psx_ws_backdrop_x(320), 373);
  EXPECT_EQ(psx_ws_backdrop_x(160), 160);
  squash_16_9();
  EXPECT_EQ(psx_ws_backdrop_x(0), 40);
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(psx_ws_backdrop_x(0), 0);
}

TEST_F(WsBackdropTest, FullScreenRectangleGrowsByTheOffsetOnEachSide) {
  native_wide_16_9();
  int32_t x = 0, w = 320;
  // x and w go in by pointer and are changed in place: 320 + 2 * 53 = 426. The second rectangle,
  // 10 pixels in from each side, has to come back as it was.
  ws_expand_fullscreen_rect(&x, 0, &w, 240);
  EXPECT_EQ(x, -53);
  EXPECT_EQ(w, 426);
  x = 10;
  w = 300;
  ws_expand_fullscreen_rect(&x, 0, &w, 240);
  EXPECT_EQ(w, 300) << "not full screen";
}

TEST_F(WsBackdropTest, BackdropQuadStretchNeedsBothEdgesAndHeight) {
  native_wide_16_9();
  gpu_ws_set_nw_backdrop(1);
  const struct {
    const char* what;
    int32_t x0, x1, h;
    bool stretched;
  } cases[] = {
      {"20..300, 64 high", 20, 300, 64, true},
      {"30..320: left edge too far in", 30, 320, 64, false},
      {"20..300, 63 high", 20, 300, 63, false},
  };
  // The stretch rewrites x in place, so each case builds its quad anew. Vertices run top left, top
  // right, bottom left, bottom right, and a moved x[0] is the sign that the quad was stretched.
  for (const auto& c : cases) {
    int32_t x[4] = {c.x0, c.x1, c.x0, c.x1}, y[4] = {0, 0, c.h, c.h};
    ws_nw_backdrop_stretch_quad(x, y);
    EXPECT_EQ(x[0] != c.x0, c.stretched) << c.what;
  }
  int32_t x[4] = {20, 300, 20, 300}, y[4] = {0, 0, 64, 64};
  ws_nw_backdrop_stretch_quad(x, y);
  // Vertex x 20 is 140 left of the centre. Taking 160, half the divisor, from the negative product
  // makes the truncating division round to nearest: -59800 / 320 gives -186, so x ends at -26.
  EXPECT_EQ(x[0], 160 + ((426 * -140) - 160) / 320);
  gpu_ws_set_nw_backdrop(0);
}

TEST_F(WsBackdropTest, ConeContainment) {
  // Forward along +z (fx 0, fz 4096), threshold cos = 0.7 (about 45 degrees half-angle).
  EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 717, 0), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(0, -1000, 0, 0, 4096, 0, 717, 0), 0) << "behind";
  // Thresholds are cosines in 1/1024, 717 being 0.700. Both ends of the scale, 0 and 1024, answer
  // 0 even for a point straight ahead.
  EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 0, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 1024, 0), 0);
  // 1200 across at 1000 deep lies outside 45 degrees, inside once widened by 53.
  EXPECT_EQ(psx_ws_aspect_cone_contains(1200, 1000, 0, 0, 4096, 0, 724, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(1200, 1000, 0, 0, 4096, 0, 724, 53), 1);
}

TEST_F(WsBackdropTest, ConeKeepsWhatTheGameKeepsAndHoldsVisibleObjects) {
  const uint32_t fwd = 0x80000300u;
  psx_write_half(fwd, 0);
  psx_write_half(fwd + 2, 4096);
  psx_write_half(fwd + 4, 0);
  const uint32_t addr[1] = {0x80070000u}, word[1] = {0};
  const int32_t thr[1] = {724};
  // The one site has threshold 724 (cos 45 degrees) and a hysteresis of 40 pixels, with no queues.
  // The forward vector is read from guest memory as three halfwords, the same 0, 4096, 0 as in the
  // containment test.
  gpu_ws_set_aspect_cone(addr, word, thr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, fwd, 0,
                         40, 0, nullptr, nullptr, nullptr);
  squash_16_9();
  gpu_ws_set_cull_guard_pixels(20);  // margin 73, inner 53
  const uint32_t obj = 0x80001000u;
  // Second argument is the game's own verdict, 1 for reject, and the result uses the same sense.
  // The calls build on each other through the object's remembered visibility, so their order
  // matters. At depth 1000 the cases fit side limits of 1000 * (160 + margin) / 160: 1331 for 53,
  // 1456 for 73 and 1706 for 73 + 40.
  EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 0, obj, 5000, 1000, 0), 0) << "game keeps it";
  EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 1, obj, 1200, 1000, 0), 0) << "inner cone";
  // Just outside margin 73, within 73 + 40 and visible before: the hysteresis keeps it.
  EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 1, obj, 1500, 1000, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 1, obj, 2500, 1000, 0), 1) << "far outside";
  EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 1, obj, 1500, 1000, 0), 1)
      << "once rejected it needs the guard band again";
  GpuWsConeSiteDebug d;
  ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(addr[0], &d), 1);
  EXPECT_EQ(d.address, 0x80070000u);
  EXPECT_EQ(d.counters[0], 5u);
  gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                         0, 0, 0, 0, nullptr, nullptr, nullptr);
}

// Objects of type 2 go to queue 0, capacity 10 with 2 slots kept free: at 8 entries the queue
// is full for objects that only the guard band keeps, never for those inside the inner cone.
TEST_F(WsBackdropTest, FullQueuesRejectWhatOnlyTheGuardBandKeeps) {
  const uint32_t fwd = 0x80000300u, count = 0x80000310u, obj = 0x80001000u;
  psx_write_half(fwd, 0);
  psx_write_half(fwd + 2, 4096);
  psx_write_half(fwd + 4, 0);
  const uint32_t addr[1] = {0x80070000u}, word[1] = {0}, guard[1] = {1};
  const int32_t thr[1] = {724};
  // Only queue 0 is in use. Its mask has bit 2 set for type 2, and the type is the byte at offset
  // 5 of the object, the 5 passed below.
  const uint32_t counts[3] = {count, 0, 0}, caps[3] = {10, 0, 0}, masks[3] = {1u << 2, 0, 0};
  gpu_ws_set_aspect_cone(addr, word, thr, nullptr, nullptr, nullptr, nullptr, guard, 1, fwd, 5, 0,
                         2, counts, caps, masks);
  squash_16_9();
  gpu_ws_set_cull_guard_pixels(20);  // margin 73, inner 53
  const struct {
    uint16_t queued;
    int32_t x;
    // 0 keeps the object, 1 rejects it. x 1400 lies between the inner limit of about 1331 and the
    // guard limit of about 1456, while 1200 is within both.
    int32_t result;
  } cases[] = {{7, 1400, 0}, {8, 1400, 1}, {8, 1200, 0}};
  uint32_t object = obj;
  for (const auto& c : cases) {
    object += 0x100u;  // a fresh object each time: no hysteresis from the one before
    psx_write_byte(object + 5, 2);
    psx_write_half(count, c.queued);
    EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 1, object, c.x, 1000, 0), c.result)
        << c.queued << " queued, x " << c.x;
  }
  GpuWsDebugInfo d;
  gpu_ws_get_debug(&d);
  // Just the middle case, 8 queued at x 1400, is a queue reject. The high-water mark keeps the
  // largest count met, 8.
  EXPECT_EQ(d.cone_queue_reject, 1u);
  EXPECT_EQ(d.cone_queue_hw[0], 8u);
}

TEST_F(WsBackdropTest, ADecisionWithoutMarginForgetsTheVisibleObjects) {
  const uint32_t fwd = 0x80000300u, obj = 0x80001000u;
  psx_write_half(fwd, 0);
  psx_write_half(fwd + 2, 4096);
  psx_write_half(fwd + 4, 0);
  const uint32_t addr[1] = {0x80070000u}, word[1] = {0}, guard[1] = {0};
  const int32_t thr[1] = {724};
  gpu_ws_set_aspect_cone(addr, word, thr, nullptr, nullptr, nullptr, nullptr, guard, 1, fwd, 0, 40,
                         0, nullptr, nullptr, nullptr);
  squash_16_9();
  gpu_ws_set_cull_guard_pixels(20);
  // x 1500 is beyond the 73 margin, but the game keeps the object, and that alone marks it visible
  // for the next call.
  EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 0, obj, 1500, 1000, 0), 0);  // visible
  EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 1, obj, 1500, 1000, 0), 0) << "hysteresis";
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 1, obj, 1500, 1000, 0), 1) << "the game's own";
  squash_16_9();
  EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 1, obj, 1500, 1000, 0), 1)
      << "the table was cleared: no longer visible";
}

}  // namespace
