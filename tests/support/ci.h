// What a test does differently in CI. A test that cannot run here (no display, a tool not
// installed, no unprivileged user) skips with its reason on a developer's machine and fails
// with it in CI, where everything it needs is set up and a skip would pass unchecked. And the
// references the picture and sound tests compare with are only ever compared there.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

// CI sets CI ("true" mostly, "1" on some runners); unset, empty, "0" and "false" mean no CI.
inline bool in_ci() {
  const char* ci = getenv("CI");
  return ci && ci[0] && strcmp(ci, "0") != 0 && strcasecmp(ci, "false") != 0;
}

// In a test body or SetUp: fails in CI, skips elsewhere, with `why` (anything `<<` takes).
#define SKIP_OR_FAIL_IN_CI(why) \
  do {                          \
    if (in_ci()) FAIL() << why; \
    GTEST_SKIP() << why;        \
  } while (0)

// PSX_UPDATE_REFERENCES=1 asks the picture and sound tests to write their references instead
// of comparing with them. -> whether this run writes them. CI refuses the switch: the test
// fails saying so and compares as usual.
inline bool updating_references() {
  const char* v = getenv("PSX_UPDATE_REFERENCES");
  if (!v || v[0] != '1') return false;
  if (in_ci()) {
    ADD_FAILURE() << "PSX_UPDATE_REFERENCES=1 is refused in CI: references are compared there, "
                     "never rewritten";
    return false;
  }
  return true;
}

// After a test wrote the reference `path`: it ends as skipped with the file named, since
// nothing was compared (look at the file before committing it).
inline void reference_written(const std::string& path) {
  GTEST_SKIP() << "PSX_UPDATE_REFERENCES=1 wrote " << path << "; nothing was compared";
}
