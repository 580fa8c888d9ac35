// Weak definitions of services whose modules are not built yet; each does the least, and the
// real definition replaces it at link time.
#include "host/host_standins.h"

#include "runtime/psx_bios_backend.h"
#include "openbios_descriptor.h"

#define WEAK __attribute__((weak))

// Launcher: timing marks are not printed until the launcher lands.
WEAK void launcher_boot_timing_mark(const char*) {}
// Diagnostics: the default signal handling stays until the crash handlers land.
WEAK void psx_crash_trace_install_handlers(void) {}
// Debug server: nothing to stop until it lands.
WEAK void debug_server_shutdown(void) {}

// Controller port: the multitap choice is dropped until the port lands.
WEAK void sio_set_multitap_port(int) {}
// Controller port: the multitap analog choice is dropped until the port lands.
WEAK int sio_set_multitap_analog(int on) { return on ? 1 : 0; }
// Controller port: the legacy pad configuration is dropped until the port lands.
WEAK void sio_set_legacy_cfg(int) {}
// Memory cards: no card is open to flush until the cards land.
WEAK void memcard_flush_all(void) {}
// Pads: no gamepad is open to close until pad input lands.
WEAK void close_controller(void) {}

// Translation: no tables to load until the translation module lands.
WEAK void text_xlate_init(const char*, const char*) {}
// Translation: the language is not switched until the translation module lands.
WEAK void text_xlate_set_language(const char*) {}

namespace PSXTrelvikV4 {
// Mods: there are no mods to load until the mod runtime lands.
WEAK bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t,
                                 const std::filesystem::path&, std::string&) {
  return true;
}
// Mods: nothing to clear until the mod runtime lands.
WEAK bool mod_runtime_clear_for_netplay(std::string&) { return true; }
// Mods: nothing to commit until the mod runtime lands.
WEAK bool mod_runtime_commit(const std::filesystem::path&, std::string&) { return true; }
// Mods: no plugins to run until the mod runtime lands.
WEAK void mod_runtime_activate_plugins(void) {}
}  // namespace PSXTrelvikV4

// Run-time guest code: precise slicing stays off until the slicer is linked.
WEAK void psx_precise_slice_init_from_env(void) {}
// Overlays: no compiler runs until the overlay machinery lands.
WEAK void autocompile_shutdown(void) {}
// Overlays: no capture runs until the overlay machinery lands.
WEAK void overlay_autocapture_shutdown(void) {}
// Overlays: no capture write is pending until the overlay machinery lands.
WEAK void overlay_capture_wait_pending(void) {}
// Overlays: no capture list to write until the overlay machinery lands.
WEAK uint64_t overlay_capture_write_json(void) { return 0; }
// Rewind: no ring to free until rewind lands.
WEAK void psx_rewind_shutdown(void) {}

// Host audio: no stream is opened until host audio lands.
WEAK uint32_t sdl_audio_device = 0;
// Host audio: nothing queued to clear until host audio lands.
WEAK bool psx_sdl_audio_clear(void) { return false; }
// Host audio: nothing to close until host audio lands.
WEAK void psx_sdl_audio_close(void) {}

// The BIOS unit: the descriptor of the image built here, without generated code, until the
// recompiled BIOS unit is linked into the program.
static const PsxBiosImage s_openbios_image = {
    OPENBIOS_KBLESS_RAM_LO, OPENBIOS_KBLESS_RAM_HI,    OPENBIOS_KBLESS_ROM_OFF,
    OPENBIOS_SHELL_ENTRY_PHYS, OPENBIOS_DELIVER_EVENT_RET, OPENBIOS_SIZE,
    OPENBIOS_CRC32,         OPENBIOS_IMAGE_WORDSUM,     OPENBIOS_SHA256,
    OPENBIOS_IMAGE_ID,      OPENBIOS_BUNDLED,           OPENBIOS_SHELL_ROM_OFF,
    OPENBIOS_SHELL_SIZE};
WEAK extern const PsxBiosBackend OpenBIOS_psx_bios_backend = {&s_openbios_image, nullptr, nullptr,
                                                       nullptr, 0, nullptr, 0};
