// The settings page's content: the display controls and shader presets of the "video" panel,
// the audio rows, the volume stepper shared with the bindings editor, and the mouse, motion and
// light-gun sections the bindings editor places. Main thread, inside the frame being built.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

// One post-processing preset found below the program's assets/shaders folder.
struct ShaderPresetEntry {
  std::string name;  // "Fx Soft Glow V2" for fx/soft-glow_v2.glslp
  std::string path;  // the folder's path, then the file's below it, '/' separators
};

extern std::vector<ShaderPresetEntry> g_shader_presets;
extern const char* const kShaderPatterns[2];

// Full settings-page form when any richer display option is offered, else the compact form.
void draw_display_controls(LauncherModel* m, const LauncherTheme* theme);
// label_w above 0: the control starts that far from the row's start (compact form).
void draw_shader_row(LauncherModel* m, const LauncherTheme* theme, float label_w);
// Rebuilds g_shader_presets from the folder, sorted by name.
void refresh_shader_presets();

// A switch, 14 points on the folder it uses (or "(not set)"), shortened from the left in muted
// colour, and "Browse" at the row's end, which asks for a folder and hands it to `store`.
void draw_folder_switch_row(LauncherModel* m, const LauncherTheme* theme, const char* label, bool on,
                            void (*toggle)(LauncherModel*), const char* folder, float gap,
                            const char* picker_title, void (*store)(LauncherModel*, const char*));

void draw_audio_controls(LauncherModel* m, const LauncherTheme* theme);
// "-", the value and suffix, "+"; writes -5 or +5 into *delta on a click, else leaves it.
void stepper(const char* id, int32_t value, const char* suffix, int32_t* delta);

// Sections of the bindings editor, each in its own bordered child of full width.
void draw_mouse_settings(LauncherModel* m, const LauncherTheme* theme);
void draw_motion_settings(LauncherModel* m, const LauncherTheme* theme);
void draw_zapper_settings(LauncherModel* m, const LauncherTheme* theme);
