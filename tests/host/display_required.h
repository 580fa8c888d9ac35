// For the tests that need the (virtual) X display: they skip with the reason where none
// answers, and fail with it in CI (scripts/test.sh starts Xvfb for the run).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/support/ci.h"
#include "x11_window.h"

// -> empty when an X display answers, else why not.
inline std::string display_problem() {
  const char* d = getenv("DISPLAY");
  if (!d || !d[0]) return "no display: DISPLAY is not set (scripts/test.sh starts Xvfb)";
  if (!x11_display_answers()) return std::string("the X display ") + d + " does not answer";
  return "";
}

// `what` names the tests in the message ("the window tests").
#define REQUIRE_DISPLAY(what)                                             \
  do {                                                                    \
    const std::string why = display_problem();                            \
    if (!why.empty()) SKIP_OR_FAIL_IN_CI(what << " cannot run: " << why); \
  } while (0)
