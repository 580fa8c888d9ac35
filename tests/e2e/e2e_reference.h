// The demo tests' comparison with a reference picture, or with PSX_UPDATE_REFERENCES=1 (never
// in CI) the writing of it. Test code only: the harness itself runs without GoogleTest.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "e2e_harness.h"
#include "tests/support/ci.h"

namespace e2e {

// The pixels where `pic` differs from the reference `ref_path` (all of them when it cannot be
// read), leaving a copy of `pic` as `copy_name` in the working folder when any differ. While
// writing references it writes `pic` as the reference instead: 0 with the test ended as
// skipped when written, all pixels when the write fails.
inline uint64_t reference_difference(const Picture& pic, const std::string& ref_path,
                                     const char* copy_name) {
  const uint64_t all = std::max<uint64_t>(pic.argb.size(), 1);
  if (updating_references()) {
    if (!write_png(ref_path, pic)) return all;
    reference_written(ref_path);
    return 0;
  }
  Picture ref;
  const uint64_t diff = read_png(ref_path, &ref) ? differing_pixels(pic, ref) : all;
  if (diff && copy_name) write_png(copy_name, pic);
  return diff;
}

}  // namespace e2e
