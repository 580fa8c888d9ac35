// The launcher's screens and dialogs that the window frame draws each frame, beside the panels.
// Each draws nothing while the host does not offer it or nothing asks for it.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct LauncherModel;
struct LauncherTheme;

// First-run setup and its progress window.
void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* theme);
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme* theme);
// The wizard's list of the discs of a multi-disc set.
void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme* theme);
// A text link that opens the address in the desktop's browser; the address is its tooltip.
void setup_url_link(const char* label, const char* url);
// The built-in file browser in its own modal popup.
void draw_builtin_rom_picker_popup(LauncherModel* m, const LauncherTheme* theme);
// Confirmations: BIOS switch and BIOS-not-ready, PGO, FMV timing, skip launcher, mod removal.
void draw_confirm_dialogs(LauncherModel* m, const LauncherTheme* theme);
// Opens "Remove mod package?" for one installed package. `selected` is the asking page's
// selected package index (may be null): it moves up by one when a package other than the first
// is removed.
void request_mod_remove(const char* package_id, const char* version, const char* name, int32_t* selected);
// "Restore default settings?" and the Transfer Pak dialog.
void draw_restore_defaults_dialog(LauncherModel* m, const LauncherTheme* theme);
void draw_tpak_dialog(LauncherModel* m, const LauncherTheme* theme);
// Netplay: the lobby list view, its dialogs and the room window.
void draw_netplay(LauncherModel* m, const LauncherTheme* theme);
void draw_netplay_footer(LauncherModel* m, const LauncherTheme* theme);
void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme* theme);
void draw_netplay_room_modal(LauncherModel* m, const LauncherTheme* theme);
// Mods view: the ROM patch block and the features / installed packages pages.
void draw_rom_patch(LauncherModel* m, const LauncherTheme* theme);
void draw_mods_pages(LauncherModel* m, const LauncherTheme* theme);
// Assist tools and credits pages.
void draw_assist_tools(LauncherModel* m, const LauncherTheme* theme);
void draw_credits(LauncherModel* m, const LauncherTheme* theme);
// The controller-configuration view of the model's current player: source, optional sections,
// bindings and host shortcuts.
void draw_controller_config_view(LauncherModel* m, const LauncherTheme* theme);
// The text of a gamepad binding code (bindings editor), cut to `size`: 0 or less unbound, 1..99
// button code - 1, 100..999 an axis half, 1000 and up a chord of button bits.
void settings_pad_label(int32_t code, char* out, size_t size);
// The short name of SDL gamepad button `button` ("select", "l1" ...; "button" without one).
const char* settings_pad_button_label(int32_t button);
