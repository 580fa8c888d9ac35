// For the tests that need the (virtual) X display: they skip with the reason where none
// answers, and fail with it in CI (scripts/test.sh starts Xvfb for the run).
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

// A virtual X server under a full parallel test run now and then refuses a new client at once
// (SDL then reports "No available video device"). That is the machine, not the code under
// test: `open` (true once it has its window) is tried again, at most twice, and says so.
template <typename Open>
bool open_on_display(Open open) {
  for (int attempt = 0;; ++attempt) {
    if (open()) return true;
    if (attempt == 2 || !getenv("DISPLAY")) return false;
    fprintf(stderr, "display: the X server refused a window at start-up; trying again\n");
    usleep(500 * 1000);
  }
}
