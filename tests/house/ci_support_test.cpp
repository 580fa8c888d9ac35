// The tests' one reading of CI: which values of CI count, a test that cannot run failing
// there instead of skipping, and the reference switch refused there.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/ci.h"
#include "tests/support/scoped_env.h"

namespace {

using test_env::ScopedEnv;

// Each row sets CI, asks in_ci() and compares. Matching is by text rather than by number: "0" is
// off but "00" counts as CI, and "FALSE" is off just as "false" is.
TEST(CiSupport, AnyValueButEmptyZeroAndFalseIsCi) {
  struct Case {
    std::optional<std::string> value;
    bool ci;
  } const cases[] = {
      {std::nullopt, false}, {"", false}, {"0", false},  {"false", false}, {"FALSE", false},
      {"true", true},        {"1", true}, {"yes", true}, {"True", true},   {"00", true},
  };
  for (const Case& c : cases) {
    const ScopedEnv ci("CI", c.value);
    EXPECT_EQ(in_ci(), c.ci) << "CI=" << c.value.value_or("(unset)");
  }
}

// Called through results_of, so that the failure or skip the macro reports is collected there and
// does not decide the calling test.
void cannot_run() {
  SKIP_OR_FAIL_IN_CI("the widget cannot run: no widget");
}

// The results `body` reports, kept from this test's own.
template <typename Body>
std::vector<testing::TestPartResult> results_of(Body body) {
  // Declared outside the inner block because the reporter writes into it through a pointer until
  // that block ends; only then do reports go to the running test again.
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    body();
  }
  // TestPartResultArray cannot be copied, so its entries go into a vector that can be returned.
  std::vector<testing::TestPartResult> out;
  for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i));
  return out;
}

TEST(CiSupport, ATestThatCannotRunFailsInCiAndSkipsElsewhere) {
  struct Case {
    std::optional<std::string> value;
    testing::TestPartResult::Type type;
  } const cases[] = {
      {"true", testing::TestPartResult::kFatalFailure},
      {"1", testing::TestPartResult::kFatalFailure},
      {std::nullopt, testing::TestPartResult::kSkip},
      {"false", testing::TestPartResult::kSkip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("CI=" + c.value.value_or("(unset)"));
    const ScopedEnv ci("CI", c.value);
    const std::vector<testing::TestPartResult> got = results_of(cannot_run);
    // Fatal, since got[0] below must exist; exactly one result also rules out a second report
    // after the first.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type(), c.type);
    EXPECT_NE(std::string(got[0].message()).find("the widget cannot run: no widget"),
              std::string::npos)
        << got[0].message();
  }
}

TEST(CiSupport, AWrittenReferenceEndsTheTestAsSkippedNamingTheFile) {
  const std::vector<testing::TestPartResult> got =
      results_of([] { reference_written("/refs/scene.png"); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type(), testing::TestPartResult::kSkip);
  EXPECT_NE(std::string(got[0].message()).find("wrote /refs/scene.png; nothing was compared"),
            std::string::npos)
      << got[0].message();
}

TEST(CiSupport, TheReferenceSwitchIsRefusedInCi) {
  const ScopedEnv ci("CI", "true");
  const ScopedEnv update("PSX_UPDATE_REFERENCES", "1");
  // Starts true, so the last check passes only if the call really returned false.
  bool updating = true;
  const std::vector<testing::TestPartResult> got =
      results_of([&] { updating = updating_references(); });
  ASSERT_EQ(got.size(), 1u);
  // Non-fatal, so the refusal marks the test as failed yet lets it go on with its comparison.
  EXPECT_EQ(got[0].type(), testing::TestPartResult::kNonFatalFailure);
  EXPECT_NE(std::string(got[0].message()).find("PSX_UPDATE_REFERENCES=1 is refused in CI"),
            std::string::npos)
      << got[0].message();
  EXPECT_FALSE(updating) << "the test compares as usual";
}

TEST(CiSupport, TheReferenceSwitchOutsideCi) {
  const ScopedEnv ci("CI", "false");
  // Both values mean off. The variable in the loop goes out of scope on each turn, before the one
  // below sets "1".
  for (const char* v : {"0", ""}) {
    const ScopedEnv update("PSX_UPDATE_REFERENCES", v);
    EXPECT_FALSE(updating_references()) << v;
  }
  const ScopedEnv update("PSX_UPDATE_REFERENCES", "1");
  EXPECT_TRUE(updating_references());
}

}  // namespace
