// The registries of native plugins and of built-in resolvers, keyed by identifier. Both maps are
// created on first use, so static initialisers may register before main; nothing locks them
// (registration happens before main or on the main thread, like every lookup).
#pragma once

#include <map>
#include <string>

#include "mods/mod_plan.h"
#include "mods/psx_mod_plugin.h"

namespace PSXTrelvikV4 {

struct RegisteredPlugin {
  psx_mod_plugin_fn activate = nullptr;
  psx_mod_plugin_fn vblank = nullptr;
};

std::map<std::string, RegisteredPlugin>& registered_plugins();
std::map<std::string, ModBuiltinResolver>& builtin_resolvers();

// False for an invalid identifier or a null callback, and when the identifier already has a
// callback of that kind (the first one stays).
bool mod_register_activation_plugin(const std::string& id, psx_mod_plugin_fn activate);
bool mod_register_vblank_plugin(const std::string& id, psx_mod_plugin_fn vblank);
// An entry with at least one callback.
bool mod_plugin_registered(const std::string& id);
// Calls the callback when there is one; otherwise does nothing.
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_clear_plugins_for_tests();

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
void mod_clear_builtin_resolvers_for_tests();

}  // namespace PSXTrelvikV4
