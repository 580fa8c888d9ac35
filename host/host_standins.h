// Services of modules the front end calls that are not part of the build yet. Their own
// modules declare and define them when they land; until then host_standins.cpp holds weak
// definitions that do the least. The signatures are the ones those modules must keep.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>

// ---- Launcher and diagnostics ----
void launcher_boot_timing_mark(const char* name);
void debug_server_shutdown(void);
void debug_server_set_cpu(struct CPUState* ctx);
void starvation_ring_reset(void);
void freeze_heartbeat_start(const char* backend_name);
uint64_t latency_ring_frame_begin(void);
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count);
void parity_trace_arm(int on);
void device_trace_arm(int on);

// ---- Pad input ----
void close_controller(void);
int dev_any_input_enabled(void);  // the developer input switch

// ---- Translation and mods ----
void text_xlate_init(const char* project_root, const char* language);
void text_xlate_set_language(const char* language);
namespace PSXTrelvikV4 {
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id,
                            uint32_t entry_pc, const std::filesystem::path& exe_path,
                            std::string& error);
bool mod_runtime_clear_for_netplay(std::string& error);
bool mod_runtime_commit(const std::filesystem::path& disc_path, std::string& error);
void mod_runtime_activate_plugins(void);
std::string mod_runtime_effective_disc_path(void);  // empty when no mod built a disc
}  // namespace PSXTrelvikV4
void mod_runtime_enable_disc_patches(void);

// ---- Run-time guest code and save states ----
void autocompile_shutdown(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
uint64_t overlay_capture_write_json(void);  // -> the snapshot signature, 0 when none
void psx_rewind_shutdown(void);
void overlay_autocapture_tick(void);
int overlay_capture_set_path(const char* path);  // -> 0 when refused (too long)
void overlay_capture_set_enabled(int on);
void overlay_capture_configure_history(int enabled, const char* dir, const char* game_id);
void overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash);
void overlay_loader_native_block_add(uint32_t addr);
void overlay_autocapture_set_enabled(int on);
int autocompile_toolchain_available(void);
int overlay_backend_resolve(const char* preferred, int toolchain_available);  // 1 gcc, 3 tcc
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
void autocompile_configure(const char* command, const char* cwd);
const char* overlay_backend_name(int backend);
void code_provider_init(const char* preferred, int toolchain_available);
void host_keymap_load(const char* path);  // null: the default hotkeys
void savestate_set_disc_scope(int disc);
void savestate_configure(const char* state_dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t own_image_wordsum);
int savestate_request_load(int slot);  // -> 1 when staged
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int frames);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_selfcheck_init(struct CPUState* ctx, uint32_t bios_checksum, uint32_t entry_pc);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_mash_override(uint16_t* buttons);  // -> 1 with *buttons when it mashes
void psx_selfcheck_finish_frame(int multitap_off_many_pads);
void psx_selfcheck_flush_load(void);

// ---- Host audio ----
extern uint32_t sdl_audio_device;  // 0 while no stream is open
bool psx_sdl_audio_clear(void);
void psx_sdl_audio_close(void);
void sdl_audio_pump(int sink);
void sdl_audio_pump_midframe(void);
