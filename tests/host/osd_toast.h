// The on-screen display's current image as pixels, for tests that compare what a toast shows.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_osd.h"

// The current OSD image (empty when nothing is shown).
inline std::vector<uint32_t> osd_toast_pixels() {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!host_osd_image(&px, &w, &h) || !px) return {};
  return std::vector<uint32_t>(px, px + size_t(w) * size_t(h));
}

// The image a lone toast of `text` shows (the OSD is cleared first).
inline std::vector<uint32_t> osd_toast_of(const char* text, uint32_t ms = 1200) {
  host_osd_reset();
  host_osd_push(text, ms);
  return osd_toast_pixels();
}
