// The empty Vulkan slot: every entry point reports "not available", and asking for the
// Vulkan renderer ends on the software table.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "render/sw_backend.h"
#include "render/vk_backend.h"

TEST(VkBackend, EntryPointsReportNothingAvailable) {
  EXPECT_EQ(vk_backend_get(), nullptr);
  EXPECT_EQ(vk_renderer_init_context(), 0);
  EXPECT_EQ(vk_renderer_present_vram(), 0);
  EXPECT_EQ(vk_renderer_present_wide(), 0);
}

TEST(VkBackend, PerfJsonNeedsRoomForTheEmptyList) {
  char buf[8];
  memset(buf, 'x', sizeof buf);
  // The text and its terminator need 3 bytes; with 2 the call returns 0 and leaves the buffer
  // untouched.
  EXPECT_EQ(vk_perf_json(buf, 2, 60), 0);
  EXPECT_EQ(buf[0], 'x');
  // The result is the length without the terminator, and nothing is written past it.
  EXPECT_EQ(vk_perf_json(buf, 3, 60), 2);
  EXPECT_STREQ(buf, "[]");
  EXPECT_EQ(buf[3], 'x');
}

TEST(VkBackend, VulkanRequestFallsBackToSoftware) {
  // Registering first makes the software table current, so the refused request has a table to end
  // on.
  sw_backend_register();
  EXPECT_EQ(g_b, &SW_BACKEND);
  testing::internal::CaptureStdout();
  gr_set_backend(2);
  const std::string out = testing::internal::GetCapturedStdout();
  // The whole captured output is compared, so the notice must appear exactly once and alone.
  EXPECT_EQ(out,
            "psxtrelvik: renderer = vulkan requested but unavailable — falling back to "
            "software\n");
  EXPECT_EQ(g_b, &SW_BACKEND);
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_STREQ(SW_BACKEND.name, "software");
}
