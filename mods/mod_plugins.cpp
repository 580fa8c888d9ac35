// Plugin and built-in resolver registries. Every refusal is silent: registration returns false
// and changes nothing, and invoking an identifier without that callback does nothing.
#include "mods/mod_plugins.h"

#include <utility>

#include "mods/mod_package_rules.h"

namespace PSXTrelvikV4 {

namespace {

// The slot argument names the member to fill, so both kinds share one entry per identifier:
// registering activate and then vblank under the same identifier fills two slots of one entry,
// while a second activate is refused.
bool register_callback(const std::string& id, psx_mod_plugin_fn callback,
                       psx_mod_plugin_fn RegisteredPlugin::*slot) {
  // Checked before the map is touched, because operator[] inserts an entry for an unknown
  // identifier and a refused call must leave none behind.
  if (!valid_mod_id(id) || !callback) return false;
  RegisteredPlugin& entry = registered_plugins()[id];
  if (entry.*slot) return false;
  entry.*slot = callback;
  return true;
}

// Looks the identifier up with find rather than operator[], so invoking an unknown one adds no
// entry to the registry.
void invoke_callback(const std::string& id, psx_mod_plugin_fn RegisteredPlugin::*slot) {
  const auto& plugins = registered_plugins();
  const auto it = plugins.find(id);
  if (it != plugins.end() && it->second.*slot) (it->second.*slot)();
}

}  // namespace

std::map<std::string, RegisteredPlugin>& registered_plugins() {
  static std::map<std::string, RegisteredPlugin> s_plugins;
  return s_plugins;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
  static std::map<std::string, ModBuiltinResolver> s_resolvers;
  return s_resolvers;
}

bool mod_register_activation_plugin(const std::string& id, psx_mod_plugin_fn activate) {
  return register_callback(id, activate, &RegisteredPlugin::activate);
}

bool mod_register_vblank_plugin(const std::string& id, psx_mod_plugin_fn vblank) {
  return register_callback(id, vblank, &RegisteredPlugin::vblank);
}

bool mod_plugin_registered(const std::string& id) {
  const auto& plugins = registered_plugins();
  const auto it = plugins.find(id);
  return it != plugins.end() && (it->second.activate || it->second.vblank);
}

void mod_invoke_activation_plugin(const std::string& id) {
  invoke_callback(id, &RegisteredPlugin::activate);
}

void mod_invoke_vblank_plugin(const std::string& id) {
  invoke_callback(id, &RegisteredPlugin::vblank);
}

void mod_clear_plugins_for_tests() {
  registered_plugins().clear();
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
  if (!valid_mod_id(id) || !resolver) return false;
  // emplace leaves an existing resolver in place and reports false through second, so the first
  // registration under an identifier wins.
  return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

void mod_clear_builtin_resolvers_for_tests() {
  builtin_resolvers().clear();
}

}  // namespace PSXTrelvikV4

extern "C" int psx_mod_register_activation_plugin(const char* id, psx_mod_plugin_fn activate) {
  // A null id has to be caught here: the call below builds a std::string from it, which is
  // undefined for a null pointer.
  if (!id) return 0;
  return PSXTrelvikV4::mod_register_activation_plugin(id, activate) ? 1 : 0;
}

extern "C" int psx_mod_register_vblank_plugin(const char* id, psx_mod_plugin_fn vblank) {
  if (!id) return 0;
  return PSXTrelvikV4::mod_register_vblank_plugin(id, vblank) ? 1 : 0;
}
