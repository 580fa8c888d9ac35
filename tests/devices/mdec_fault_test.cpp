// A build of the decoder whose production IDCT is deliberately wrong (MDEC_FAULT_INJECT_IDCT):
// start-up must name the failed check and stop through the common fatal stop.
#include <gtest/gtest.h>

#include "devices/mdec.h"
#include "devices/mdec_state.h"

namespace {

TEST(MdecFaultyBuild, SelfTestNamesTheIdctMismatch) {
  char msg[160];
  EXPECT_NE(mdec_self_test(msg, sizeof msg), 0);
  EXPECT_NE(std::string(msg).find("IDCT block"), std::string::npos) << msg;
}

TEST(MdecFaultyBuildDeathTest, InitStopsWithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(mdec_init(), ::testing::ExitedWithCode(1),
              "psxtrelvik: MDEC self-test failed: IDCT block [0-9]+ sample");
}

}  // namespace
