// The built-in load-acceleration and CD-speed plugins: the options of their packages handed to
// the front end's settings. The option readers are shared with the other built-in plugins.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/mod_services.h"
#include "mods/mod_builtin_options.h"
#include "mods/psx_mod_plugin.h"

namespace PSXTrelvikV4 {

namespace {

constexpr uint32_t FLAG_BUFFER_BYTES = 16;
constexpr uint32_t NUMBER_BUFFER_BYTES = 32;

constexpr const char* FAST_LOADING_PACKAGE = "psx.enhancement.fast-loading";
constexpr const char* FAST_LOADING_FEATURE = "fast-loading";
constexpr const char* CD_SPEED_PACKAGE = "psx.enhancement.cd-speed";
constexpr const char* CD_SPEED_FEATURE = "cd-speed";

constexpr uint32_t DEFAULT_LOAD_MULTIPLIER = 4;
constexpr uint32_t DEFAULT_DISC_DIVISOR = 4;
constexpr uint32_t DEFAULT_INSTANT_BUDGET = 32;  // sectors per frame

void builtin_fast_loading_activate(void) {
  uint32_t multiplier = DEFAULT_LOAD_MULTIPLIER;
  if (builtin_option_flag(FAST_LOADING_PACKAGE, FAST_LOADING_FEATURE, "uncapped"))
    multiplier = 0;
  else if (!builtin_option_number(FAST_LOADING_PACKAGE, FAST_LOADING_FEATURE, "multiplier",
                                  &multiplier))
    multiplier = DEFAULT_LOAD_MULTIPLIER;
  psx_mod_set_load_acceleration(multiplier, 0);
}

void builtin_cd_speed_activate(void) {
  uint32_t value = 0;
  if (builtin_option_flag(CD_SPEED_PACKAGE, CD_SPEED_FEATURE, "instant")) {
    if (!builtin_option_number(CD_SPEED_PACKAGE, CD_SPEED_FEATURE, "instant_budget", &value))
      value = DEFAULT_INSTANT_BUDGET;
    psx_mod_set_disc_speed(0, value);
    return;
  }
  if (!builtin_option_number(CD_SPEED_PACKAGE, CD_SPEED_FEATURE, "multiplier", &value))
    value = DEFAULT_DISC_DIVISOR;
  psx_mod_set_disc_speed(value, 0);
}

struct SpeedPluginsRegistration {
  SpeedPluginsRegistration() {
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
  }
};

}  // namespace

bool builtin_option_flag(const char* package_id, const char* feature_id, const char* option_id) {
  char value[FLAG_BUFFER_BYTES] = {};
  return psx_mod_option_value(package_id, feature_id, option_id, value, sizeof value) &&
         std::strcmp(value, "true") == 0;
}

bool builtin_option_number(const char* package_id, const char* feature_id, const char* option_id,
                           uint32_t* value) {
  char text[NUMBER_BUFFER_BYTES] = {};
  if (!psx_mod_option_value(package_id, feature_id, option_id, text, sizeof text)) return false;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  // A value above 32 bits is refused rather than cut to its low bits.
  if (n <= 0 || n > 0xFFFFFFFFll) return false;
  *value = uint32_t(n);
  return true;
}

}  // namespace PSXTrelvikV4

// Before main, in this order: load acceleration, then CD speed.
static PSXTrelvikV4::SpeedPluginsRegistration psx_register_builtin_speed_plugins;
