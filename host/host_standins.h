// Services of modules the front end calls that are not part of the build yet. Their own
// modules declare and define them when they land; until then host_standins.cpp holds weak
// definitions that do the least. The signatures are the ones those modules must keep.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>

// ---- Launcher and diagnostics ----
void launcher_boot_timing_mark(const char* name);
void psx_crash_trace_install_handlers(void);
void debug_server_shutdown(void);

// ---- Controller port, memory cards, pads ----
void sio_set_multitap_port(int port2);
int sio_set_multitap_analog(int on);  // -> the stored flag, 0 or 1
void sio_set_legacy_cfg(int on);
void memcard_flush_all(void);
void close_controller(void);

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
}  // namespace PSXTrelvikV4

// ---- Run-time guest code and save states ----
void psx_precise_slice_init_from_env(void);
void autocompile_shutdown(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
uint64_t overlay_capture_write_json(void);  // -> the snapshot signature, 0 when none
void psx_rewind_shutdown(void);

// ---- Host audio ----
extern uint32_t sdl_audio_device;  // 0 while no stream is open
bool psx_sdl_audio_clear(void);
void psx_sdl_audio_close(void);
