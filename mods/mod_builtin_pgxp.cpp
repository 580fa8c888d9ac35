// The built-in precise-geometry plugin: geometry and texture correction on, and the CPU mode
// when its package's option asks for it.
#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "mods/mod_builtin_options.h"
#include "mods/psx_mod_plugin.h"

namespace {

void builtin_pgxp_activate(void) {
  gte_geometry_correction_set(1);
  gpu_texture_correction_set(1);
  pgxp_set_cpu_mode(
      PSXTrelvikV4::builtin_option_flag("psx.enhancement.pgxp", "pgxp", "cpu_mode") ? 1 : 0);
}

struct PgxpPluginRegistration {
  PgxpPluginRegistration() { psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate); }
};

}  // namespace

static PgxpPluginRegistration psx_register_builtin_pgxp_plugin;
