// The built-in bezel plugin: the artwork image the player chose for its package, handed to the
// front end (the OpenGL presenter draws it).
#include <cstdio>

#include "host/mod_services.h"
#include "mods/psx_mod_plugin.h"

namespace {

constexpr uint32_t PATH_BUFFER_BYTES = 1024;

void builtin_bezel_activate(void) {
  char path[PATH_BUFFER_BYTES] = {};
  if (psx_mod_current_resource_path("artwork", path, sizeof path))
    psx_mod_set_bezel_artwork(path);
  else
    std::printf("psxtrelvik: bezel artwork enabled with no image selected\n");
}

struct BezelPluginRegistration {
  BezelPluginRegistration() { psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate); }
};

}  // namespace

static BezelPluginRegistration psx_register_builtin_bezel_plugin;
