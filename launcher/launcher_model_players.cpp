// How many players the launcher shows. A PlayStation game of three or more players reaches the
// others only through the multitap, so with the multitap off two players are shown.
#include "launcher/launcher_model_internal.h"

namespace {
// The multitap switches below share this test. It wants the PlayStation family and a configured
// count of three or more; a null model fails it.
bool psx_with_multitap_seats(const LauncherModel* m) {
  return m && m->player_count >= 3 && lm_profile_is(m, "psx");
}
}  // namespace

bool launcher_model_multitap_available(const LauncherModel* m) {
  return psx_with_multitap_seats(m);
}

bool launcher_model_multitap_enabled(const LauncherModel* m) {
  return launcher_model_multitap_available(m) && m->settings.multitap;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return;
  m->settings.multitap = m->settings.multitap ? 0 : 1;
  // Counted after the flip, because switching the multitap off shrinks the result. With five
  // players and config_player at 4, two remain visible, so config_player drops to 1.
  const int32_t visible = launcher_model_visible_player_count(m);
  if (m->config_player >= visible) m->config_player = visible - 1;
}

int32_t launcher_model_visible_player_count(const LauncherModel* m) {
  if (!m) return 1;
  int32_t n = m->player_count;
  if (n < 1) n = 1;
  if (n > LAUNCHER_MAX_PLAYERS) n = LAUNCHER_MAX_PLAYERS;
  // A two-player PlayStation game never gets here, whatever its stored multitap flag says.
  if (n >= 3 && lm_profile_is(m, "psx") && !m->settings.multitap) return 2;
  return n;
}

bool launcher_model_multitap_analog_available(const LauncherModel* m) {
  if (!psx_with_multitap_seats(m)) return false;
  // A fixed pad mode of 2 rules the analog option out, but it counts only while players cannot
  // choose their own mode.
  const bool all_digital = !m->per_player_pad_mode && m->fixed_pad_mode == 2;
  return !all_digital;
}

bool launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (!launcher_model_multitap_analog_available(m)) return;
  m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}
