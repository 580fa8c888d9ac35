// The C interface native plugins use to reach the mod runtime and the console: their package's
// option values and resources, guest memory through the bus, the mod memory windows, the
// widescreen margin and the displayed picture size, and the function-entry callbacks the
// interpreter's dispatch calls.
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/fntrace.h"
#include "runtime/memory.h"

using namespace PSXTrelvikV4;

namespace {

constexpr uint32_t PHYSICAL_ADDRESS_MASK = 0x1FFFFFFF;

struct FunctionEntryPlugin {
  std::string name;
  uint32_t address = 0;  // exactly as dispatched
  psx_mod_function_entry_fn callback = nullptr;
};

std::vector<FunctionEntryPlugin>& function_entry_plugins() {
  static std::vector<FunctionEntryPlugin> s_plugins;
  return s_plugins;
}

// Copies a value that fits whole, with its NUL; an empty one or one too long gives 0.
int give_text(const std::string& value, char* out, uint32_t out_size) {
  if (value.empty() || value.size() + 1 > out_size) return 0;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 1;
}

bool plan_in_force() {
  const RuntimeMods& mods = state();
  return mods.initialized && mods.active_plan.ok;
}

}  // namespace

extern "C" {

int psx_mod_game_started(void) {
  return fntrace_is_game_started();
}

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id,
                         char* out, uint32_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!out || !package_id || !feature_id || !option_id || !out_size) return 0;
  if (!plan_in_force()) return 0;
  return give_text(state().manager.feature_option_value(package_id, feature_id, option_id), out,
                   out_size);
}

int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!resource_id || !resource_id[0] || !out || !out_size) return 0;
  const RuntimeMods& mods = state();
  const ModResolution::Plugin* plugin = mods.current_plugin;
  if (!plugin || !plan_in_force()) return 0;
  for (const ModResolution::Resource& r : mods.active_plan.resources) {
    if (r.package == plugin->package && r.feature == plugin->feature && r.id == resource_id)
      return give_text(r.path.string(), out, out_size);
  }
  return 0;
}

uint8_t psx_mod_read_byte(uint32_t address) {
  return psx_read_byte(address);
}

uint16_t psx_mod_read_half(uint32_t address) {
  return psx_read_half(address);
}

uint32_t psx_mod_read_word(uint32_t address) {
  return psx_read_word(address);
}

void psx_mod_write_byte(uint32_t address, uint8_t value) {
  psx_write_byte(address, value);
}

void psx_mod_write_half(uint32_t address, uint16_t value) {
  psx_write_half(address, value);
}

void psx_mod_write_word(uint32_t address, uint32_t value) {
  psx_write_word(address, value);
}

void psx_mod_write_code_word(uint32_t address, uint32_t value) {
  psx_write_word(address, value);
  dirty_ram_mark_executable_range(address & PHYSICAL_ADDRESS_MASK, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
  return psx_mod_memory_alloc(length, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
  return psx_mod_gpu_dma_memory_alloc(length, alignment);
}

int psx_mod_widescreen_x_margin(void) {
  return psx_ws_x_margin();
}

int psx_mod_display_width(void) {
  GpuDisplayInfo info;
  std::memset(&info, 0, sizeof info);
  gpu_get_display_info(&info);
  return info.width;
}

int psx_mod_display_height(void) {
  GpuDisplayInfo info;
  std::memset(&info, 0, sizeof info);
  gpu_get_display_info(&info);
  return info.height;
}

int psx_mod_register_function_entry_plugin(const char* name, uint32_t address,
                                           psx_mod_function_entry_fn callback) {
  if (!name || !name[0] || !callback || address == 0) return 0;
  std::vector<FunctionEntryPlugin>& plugins = function_entry_plugins();
  for (const FunctionEntryPlugin& p : plugins)
    if (p.address == address && p.name == name) return 0;
  plugins.push_back(FunctionEntryPlugin{name, address, callback});
  return 1;
}

// A callback may register more entries: the walk goes by position over the entries that were
// there when it began, so the list may grow under it; new entries run from the next dispatch.
void psx_mod_function_entry(CPUState* ctx, uint32_t address) {
  if (!ctx) return;
  std::vector<FunctionEntryPlugin>& plugins = function_entry_plugins();
  const std::size_t count = plugins.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (plugins[i].address != address) continue;
    const psx_mod_function_entry_fn callback = plugins[i].callback;
    callback(ctx, address);
  }
}

}  // extern "C"
