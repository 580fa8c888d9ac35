// Front-end services for mods: the display aspect a mod (or a netplay split screen) selects.
#include "host/mod_services.h"

#include <cstdio>

#include "host/config_merge.h"
#include "host/vblank_host.h"

namespace {

// Each term 1..99 and the ratio from 4:3 to 32:9.
bool aspect_ok(uint32_t num, uint32_t den) {
  if (num < 1 || num > 99 || den < 1 || den > 99) return false;
  return 3 * num >= 4 * den && 32 * den >= 9 * num;
}

}  // namespace

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
  if (!aspect_ok(num, den)) {
    std::fprintf(stderr, "psxtrelvik: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  g_video_aspect_num = int32_t(num);
  g_video_aspect_den = int32_t(den);
  g_ws_adaptive_view = 0;
  std::printf("psxtrelvik: mod selected fixed display aspect %u:%u\n", num, den);
  return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t num, uint32_t den) {
  if (!aspect_ok(num, den)) {
    std::fprintf(stderr, "psxtrelvik: mod rejected invalid adaptive display aspect %u:%u\n", num,
                 den);
    return 0;
  }
  g_ws_adaptive_view = 1;
  g_ws_adaptive_max_num = int32_t(num);
  g_ws_adaptive_max_den = int32_t(den);
  std::printf(
      "psxtrelvik: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
      g_video_aspect_num, g_video_aspect_den, num, den);
  return 1;
}
