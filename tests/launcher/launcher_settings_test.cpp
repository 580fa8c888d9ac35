// The settings pages' operations on the model: every cycler and toggle from a start value to the
// value after it with the labels of both, each gated one with its offer withdrawn and each with
// a null model; the display-mode cycles over the aspect mask; the view switch, the controller
// view, and restoring the defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

namespace {

// offered_model puts this array and the next into the model as bare pointers with a count of 3
// beside each. They have static storage so the pointers outlive any model, and a change in length
// must be matched in the count set there.
const char* const kLayouts[] = {"Single", "Stacked", "Side by side"};
const char* const kLanguages[] = {"English", "Deutsch", "Espa\u00F1ol"};
// offered_model leaves this list out, so the renderer rows of kCycles see the built-in "Software"
// and "OpenGL". Only RendererLabelsOfTheHost installs it.
const char* const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};

// Every optional setting offered; the SNES family offers widescreen cells too.
std::unique_ptr<LauncherModel> offered_model() {
  // make_unique value-initialises the model, and the tests build on a zero start. The simple
  // display mode, for one, is reached just by leaving aspect_mask at 0 and aspect_labels null.
  auto m = std::make_unique<LauncherModel>();
  m->scaling_filter_offered = 1;
  m->affine_filter_offered = 1;
  m->widescreen_offered = 1;
  m->adaptive_view_offered = 1;
  m->fmv_filter_offered = 1;
  m->shaders_offered = 1;
  m->rewind_offered = 1;
  m->vsync_offered = 1;
  // The pointer and the count make one offer together. Taking away either one withdraws it, so one
  // layout row of kCycles nulls the pointer and another zeroes the count; the language rows do the
  // same.
  m->display_layout_labels = kLayouts;
  m->display_layout_count = 3;
  m->language_labels = kLanguages;
  m->language_count = 3;
  // The widescreen cells have no offered flag of their own; the profile decides. Their rows in
  // kCycles withdraw the offer by switching to the PSX profile or to no profile.
  m->profile = &kSystemProfileSnes;
  return m;
}

// A byte copy of the model, padding included, so that "nothing else changed" is one compare.
struct Snapshot {
  std::unique_ptr<LauncherModel> copy = std::make_unique<LauncherModel>();
  // A plain struct assignment need not carry the padding over, and memcmp would then report a
  // difference between equal fields. The byte copy needs a trivially copyable model, and it is
  // shallow: the label pointers in the copy refer to the same arrays as the original.
  explicit Snapshot(const LauncherModel& m) { std::memcpy(copy.get(), &m, sizeof m); }
  LauncherModel* model() { return copy.get(); }
  bool same_as(const LauncherModel& m) const { return std::memcmp(copy.get(), &m, sizeof m) == 0; }
};

using Op = void (*)(LauncherModel*);
using Field = int32_t* (*)(LauncherSettings*);
using Label = const char* (*)(const LauncherModel*);

// A lambda without captures converts to the plain function pointer that Field names. Unlike a
// pointer to member, it can also reach a single array element such as player_deadzone[0]. The
// field has to be an int32_t, or the conversion does not compile.
#define FIELD(f) [](LauncherSettings* s) { return &s->f; }
// The statement is pasted into a lambda whose parameter is called m, so the argument has to use
// that name. A comma outside parentheses would split the macro argument.
#define UNGATE(stmt) [](LauncherModel* m) { stmt; }

// One press of one control: the start value goes into the field, op runs once, and the field must
// then hold the value after. Rows are independent, so a full cycle is covered by several rows and
// not by repeated presses.
struct CycleCase {
  const char* name;
  Op op;
  Field field;
  // May lie outside the setting's own values, to pin down how a stale or damaged setting recovers.
  int32_t before;
  int32_t after;
  Label label;               // null: the setting has no label of its own
  // The label may show a held value and not the raw one: layout -4 reads "Single", and deadzone 80
  // reads "50%".
  const char* label_before;  // of the start value
  const char* label_after;
  // Withdraws the offer on a model from offered_model; op must then leave that model untouched.
  Op ungate;   // null: not gated
  // Used by the deadzone rows, where one press writes the new value to both player_deadzone[0] and
  // player_deadzone[1].
  Field also;  // a second field that takes the value after (null: none)
};

// Odd start values show each control's own recovery rule, so do not assume a shared one. Deadzone
// adds 5 and holds at 50, so 47 gives 50, while 50 and 80 go to 0. Rewind interval 7 reads as "15"
// and steps on to 30. Antialiasing 6 reads "On" and goes to off. Interpolation 100 goes to 90, the
// first rate after display refresh. The audio rates run 32000, 44100, 48000, 32040 and back to
// 32000, with 22050 joining at 32000.
const CycleCase kCycles[] = {
    {"scale 1", launcher_model_cycle_scale, FIELD(window_scale), 1, 2, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"scale 6 wraps", launcher_model_cycle_scale, FIELD(window_scale), 6, 1, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {"scale 0", launcher_model_cycle_scale, FIELD(window_scale), 0, 1, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"scale 9", launcher_model_cycle_scale, FIELD(window_scale), 9, 1, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"filter on", launcher_model_toggle_filter, FIELD(linear_filter), 0, 1,
     launcher_model_scaling_filter_label, "Nearest", "Linear", nullptr, nullptr},
    {"filter 5 off", launcher_model_toggle_filter, FIELD(linear_filter), 5, 0,
     launcher_model_scaling_filter_label, "Linear", "Nearest", nullptr, nullptr},
    {"affine filter", launcher_model_toggle_affine_filter, FIELD(affine_filter), 0, 1, nullptr,
     nullptr, nullptr, UNGATE(m->affine_filter_offered = 0), nullptr},
    {"widescreen", launcher_model_toggle_widescreen, FIELD(widescreen), 1, 0, nullptr, nullptr,
     nullptr, UNGATE(m->widescreen_offered = 0), nullptr},
    {"adaptive view", launcher_model_toggle_adaptive_view, FIELD(adaptive_view), 0, 1, nullptr,
     nullptr, nullptr, UNGATE(m->adaptive_view_offered = 0), nullptr},
    {"display layout", launcher_model_cycle_display_layout, FIELD(display_layout_index), 0, 1,
     launcher_model_display_layout_label, "Single", "Stacked",
     UNGATE(m->display_layout_labels = nullptr), nullptr},
    {"display layout wraps", launcher_model_cycle_display_layout, FIELD(display_layout_index), 2, 0,
     launcher_model_display_layout_label, "Side by side", "Single",
     UNGATE(m->display_layout_count = 0), nullptr},
    {"display layout negative", launcher_model_cycle_display_layout, FIELD(display_layout_index),
     -4, 1, launcher_model_display_layout_label, "Single", "Stacked", nullptr, nullptr},
    {"cells up from 0", [](LauncherModel* m) { launcher_model_ws_cells_delta(m, 1); },
     FIELD(widescreen_cells), 0, 9, launcher_model_ws_cells_label, "8 cells", "9 cells",
     UNGATE(m->profile = &kSystemProfilePsx), nullptr},
    {"cells held at 16", [](LauncherModel* m) { launcher_model_ws_cells_delta(m, 3); },
     FIELD(widescreen_cells), 15, 16, launcher_model_ws_cells_label, "15 cells", "16 cells",
     UNGATE(m->profile = nullptr), nullptr},
    {"cells held at 1", [](LauncherModel* m) { launcher_model_ws_cells_delta(m, -20); },
     FIELD(widescreen_cells), 5, 1, launcher_model_ws_cells_label, "5 cells", "1 cells", nullptr,
     nullptr},
    {"freq 22050", launcher_model_cycle_freq, FIELD(audio_rate), 22050, 32000,
     launcher_model_freq_label, "22050 Hz", "32000 Hz", nullptr, nullptr},
    {"freq 32040", launcher_model_cycle_freq, FIELD(audio_rate), 32040, 32000,
     launcher_model_freq_label, "32040 Hz", "32000 Hz", nullptr, nullptr},
    {"freq 32000", launcher_model_cycle_freq, FIELD(audio_rate), 32000, 44100, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {"freq 44100", launcher_model_cycle_freq, FIELD(audio_rate), 44100, 48000, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {"freq 48000", launcher_model_cycle_freq, FIELD(audio_rate), 48000, 32040, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {"volume up", [](LauncherModel* m) { launcher_model_volume_delta(m, 10); }, FIELD(volume), 50,
     60, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"volume held at 100", [](LauncherModel* m) { launcher_model_volume_delta(m, 10); },
     FIELD(volume), 95, 100, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"volume held at 0", [](LauncherModel* m) { launcher_model_volume_delta(m, -10); },
     FIELD(volume), 5, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"window 1000", launcher_model_cycle_window_size, FIELD(window_width), 1000, 1280,
     launcher_model_window_size_label, "1000 \u00D7 750", "1280 \u00D7 960", nullptr, nullptr},
    {"window 1920 wraps", launcher_model_cycle_window_size, FIELD(window_width), 1920, 960,
     launcher_model_window_size_label, "1920 \u00D7 1440", "960 \u00D7 720", nullptr, nullptr},
    {"window 0", launcher_model_cycle_window_size, FIELD(window_width), 0, 1280,
     launcher_model_window_size_label, "960 \u00D7 720", "1280 \u00D7 960", nullptr, nullptr},
    {"renderer 0", launcher_model_toggle_renderer, FIELD(renderer_index), 0, 1,
     launcher_model_renderer_label, "Software", "OpenGL", nullptr, nullptr},
    {"renderer 5", launcher_model_toggle_renderer, FIELD(renderer_index), 5, 0,
     launcher_model_renderer_label, "OpenGL", "Software", nullptr, nullptr},
    {"supersampling 0", launcher_model_cycle_supersampling, FIELD(supersampling), 0, 2,
     launcher_model_supersampling_label, "1x", "2x", nullptr, nullptr},
    {"supersampling 3", launcher_model_cycle_supersampling, FIELD(supersampling), 3, 4,
     launcher_model_supersampling_label, "3x", "4x", nullptr, nullptr},
    {"supersampling 4 wraps", launcher_model_cycle_supersampling, FIELD(supersampling), 4, 1,
     launcher_model_supersampling_label, "4x", "1x", nullptr, nullptr},
    {"supersampling negative", launcher_model_cycle_supersampling, FIELD(supersampling), -3, 2,
     launcher_model_supersampling_label, "1x", "2x", nullptr, nullptr},
    {"supersampling 9", launcher_model_cycle_supersampling, FIELD(supersampling), 9, 1,
     launcher_model_supersampling_label, "4x", "1x", nullptr, nullptr},
    {"aa 8 wraps", launcher_model_cycle_aa, FIELD(antialiasing), 8, 0, launcher_model_aa_label,
     "8x", "Off", nullptr, nullptr},
    {"aa 6", launcher_model_cycle_aa, FIELD(antialiasing), 6, 0, launcher_model_aa_label, "On",
     "Off", nullptr, nullptr},
    {"aa 0", launcher_model_cycle_aa, FIELD(antialiasing), 0, 2, launcher_model_aa_label, "Off",
     "2x", nullptr, nullptr},
    {"aa 2", launcher_model_cycle_aa, FIELD(antialiasing), 2, 4, launcher_model_aa_label, "2x",
     "4x", nullptr, nullptr},
    {"aa 4", launcher_model_cycle_aa, FIELD(antialiasing), 4, 8, launcher_model_aa_label, "4x",
     "8x", nullptr, nullptr},
    {"aa 1", launcher_model_cycle_aa, FIELD(antialiasing), 1, 0, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"aa 3", launcher_model_cycle_aa, FIELD(antialiasing), 3, 0, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"texture filter", launcher_model_toggle_texture_filter, FIELD(texture_filter), 0, 1,
     launcher_model_texture_filter_label, "Nearest", "Bilinear", nullptr, nullptr},
    {"fmv filter 1", launcher_model_cycle_fmv_filter, FIELD(fmv_filter), 1, 2,
     launcher_model_fmv_filter_label, "Nearest", "Bilinear", UNGATE(m->fmv_filter_offered = 0),
     nullptr},
    {"fmv filter 3", launcher_model_cycle_fmv_filter, FIELD(fmv_filter), 3, 4,
     launcher_model_fmv_filter_label, "Sharp", "Bicubic", nullptr, nullptr},
    {"fmv filter 4 wraps", launcher_model_cycle_fmv_filter, FIELD(fmv_filter), 4, 1,
     launcher_model_fmv_filter_label, "Bicubic", "Nearest", nullptr, nullptr},
    {"fmv filter 0", launcher_model_cycle_fmv_filter, FIELD(fmv_filter), 0, 1,
     launcher_model_fmv_filter_label, "Bicubic", "Nearest", nullptr, nullptr},
    {"geometry correction", launcher_model_toggle_geometry_correction, FIELD(geometry_correction),
     0, 1, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"perspective texturing", launcher_model_toggle_perspective_texturing,
     FIELD(perspective_texturing), 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"screen kind 0", launcher_model_cycle_screen_kind, FIELD(screen_kind), 0, 1,
     launcher_model_screen_kind_label, "Raw", "CRT", nullptr, nullptr},
    {"screen kind 2", launcher_model_cycle_screen_kind, FIELD(screen_kind), 2, 3,
     launcher_model_screen_kind_label, "Composite", "Trinitron", nullptr, nullptr},
    {"screen kind 3 wraps", launcher_model_cycle_screen_kind, FIELD(screen_kind), 3, 0,
     launcher_model_screen_kind_label, "Trinitron", "Raw", nullptr, nullptr},
    {"screen kind negative", launcher_model_cycle_screen_kind, FIELD(screen_kind), -2, 1,
     launcher_model_screen_kind_label, "Raw", "CRT", nullptr, nullptr},
    {"frame interpolation", launcher_model_toggle_frame_interp, FIELD(frame_interpolation), 0, 1,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {"interp fps 0", launcher_model_cycle_interp_fps, FIELD(interp_fps), 0, 90,
     launcher_model_interp_fps_label, "Display refresh", "90 fps", nullptr, nullptr},
    {"interp fps 165", launcher_model_cycle_interp_fps, FIELD(interp_fps), 165, 240,
     launcher_model_interp_fps_label, "165 fps", "240 fps", nullptr, nullptr},
    {"interp fps 240 wraps", launcher_model_cycle_interp_fps, FIELD(interp_fps), 240, 0,
     launcher_model_interp_fps_label, "240 fps", "Display refresh", nullptr, nullptr},
    {"interp fps 100", launcher_model_cycle_interp_fps, FIELD(interp_fps), 100, 90,
     launcher_model_interp_fps_label, "100 fps", "90 fps", nullptr, nullptr},
    {"spu hq", launcher_model_toggle_spu_hq, FIELD(spu_hq), 0, 1, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"rewind enabled", launcher_model_toggle_rewind_enabled, FIELD(rewind_enabled), 0, 1, nullptr,
     nullptr, nullptr, UNGATE(m->rewind_offered = 0), nullptr},
    {"rewind depth 50", launcher_model_cycle_rewind_depth, FIELD(rewind_depth), 50, 100,
     launcher_model_rewind_depth_label, "50", "100", UNGATE(m->rewind_offered = 0), nullptr},
    {"rewind depth 200 wraps", launcher_model_cycle_rewind_depth, FIELD(rewind_depth), 200, 50,
     launcher_model_rewind_depth_label, "200", "50", nullptr, nullptr},
    {"rewind depth 75", launcher_model_cycle_rewind_depth, FIELD(rewind_depth), 75, 100,
     launcher_model_rewind_depth_label, "50", "100", nullptr, nullptr},
    {"rewind interval 15", launcher_model_cycle_rewind_interval, FIELD(rewind_interval), 15, 30,
     launcher_model_rewind_interval_label, "15", "30", UNGATE(m->rewind_offered = 0), nullptr},
    {"rewind interval 30 wraps", launcher_model_cycle_rewind_interval, FIELD(rewind_interval), 30,
     1, launcher_model_rewind_interval_label, "30", "1", nullptr, nullptr},
    {"rewind interval 7", launcher_model_cycle_rewind_interval, FIELD(rewind_interval), 7, 30,
     launcher_model_rewind_interval_label, "15", "30", nullptr, nullptr},
    {"rewind interval 0", launcher_model_cycle_rewind_interval, FIELD(rewind_interval), 0, 30,
     launcher_model_rewind_interval_label, "15", "30", nullptr, nullptr},
    {"vsync 0", launcher_model_cycle_vsync, FIELD(vsync), 0, 2, launcher_model_vsync_label, "On",
     "Off", UNGATE(m->vsync_offered = 0), nullptr},
    {"vsync 2", launcher_model_cycle_vsync, FIELD(vsync), 2, 3, launcher_model_vsync_label, "Off",
     "Adaptive", nullptr, nullptr},
    {"vsync 3 wraps", launcher_model_cycle_vsync, FIELD(vsync), 3, 1, launcher_model_vsync_label,
     "Adaptive", "On", nullptr, nullptr},
    {"skip fmv", launcher_model_toggle_skip_fmv, FIELD(skip_fmv), 0, 1, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"turbo loads", launcher_model_toggle_turbo_loads, FIELD(turbo_loads), 1, 0, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {"fullscreen cycle 0", launcher_model_cycle_fullscreen, FIELD(fullscreen), 0, 1,
     launcher_model_fullscreen_label, "Off", "Borderless", nullptr, nullptr},
    {"fullscreen cycle 1", launcher_model_cycle_fullscreen, FIELD(fullscreen), 1, 2,
     launcher_model_fullscreen_label, "Borderless", "Exclusive", nullptr, nullptr},
    {"fullscreen cycle 2 wraps", launcher_model_cycle_fullscreen, FIELD(fullscreen), 2, 0,
     launcher_model_fullscreen_label, "Exclusive", "Off", nullptr, nullptr},
    {"fullscreen cycle negative", launcher_model_cycle_fullscreen, FIELD(fullscreen), -1, 1,
     launcher_model_fullscreen_label, "Off", "Borderless", nullptr, nullptr},
    {"fullscreen cycle 5", launcher_model_cycle_fullscreen, FIELD(fullscreen), 5, 0,
     launcher_model_fullscreen_label, "Exclusive", "Off", nullptr, nullptr},
    {"fullscreen toggle 0", launcher_model_toggle_fullscreen, FIELD(fullscreen), 0, 1, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {"fullscreen toggle 2", launcher_model_toggle_fullscreen, FIELD(fullscreen), 2, 0, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {"language", launcher_model_cycle_language, FIELD(language_index), 0, 1,
     launcher_model_language_label, "English", "Deutsch", UNGATE(m->language_labels = nullptr),
     nullptr},
    {"language wraps", launcher_model_cycle_language, FIELD(language_index), 2, 0,
     launcher_model_language_label, "Espa\u00F1ol", "English", UNGATE(m->language_count = 0),
     nullptr},
    {"deadzone 0", launcher_model_cycle_deadzone_pct, FIELD(player_deadzone[0]), 0, 5,
     launcher_model_deadzone_pct_label, "0%", "5%", nullptr, FIELD(player_deadzone[1])},
    {"deadzone 47", launcher_model_cycle_deadzone_pct, FIELD(player_deadzone[0]), 47, 50,
     launcher_model_deadzone_pct_label, "47%", "50%", nullptr, FIELD(player_deadzone[1])},
    {"deadzone 50 wraps", launcher_model_cycle_deadzone_pct, FIELD(player_deadzone[0]), 50, 0,
     launcher_model_deadzone_pct_label, "50%", "0%", nullptr, FIELD(player_deadzone[1])},
    {"deadzone 80", launcher_model_cycle_deadzone_pct, FIELD(player_deadzone[0]), 80, 0,
     launcher_model_deadzone_pct_label, "50%", "0%", nullptr, FIELD(player_deadzone[1])},
};

// Takes each row through up to three passes: the press on a model with everything offered, the
// same press with the offer withdrawn, and a press on a null model. The first two compare the
// model byte for byte with a snapshot, so a control that writes to a neighbouring field fails even
// though its own value is right.
TEST(LauncherSettingsCycle, EveryCyclerAndToggle) {
  for (const CycleCase& c : kCycles) {
    SCOPED_TRACE(c.name);
    // A fresh model for each row keeps one press from leaking into the next.
    auto m = offered_model();
    *c.field(&m->settings) = c.before;
    // Toggles such as widescreen or turbo loads have no label function, and their rows carry null
    // texts.
    if (c.label) {
      EXPECT_STREQ(c.label(m.get()), c.label_before);
    }

    // The snapshot has to come after the start value is written and before op runs. The expected
    // values are then written into the copy, which makes it the exact model the press should
    // produce.
    Snapshot want(*m);
    *c.field(&want.model()->settings) = c.after;
    // Without this the second deadzone field would count as an unwanted change in the comparison
    // below.
    if (c.also) *c.also(&want.model()->settings) = c.after;
    c.op(m.get());
    // The byte comparison below covers this field too, but it can only answer yes or no; this
    // check prints the two numbers when they differ.
    EXPECT_EQ(*c.field(&m->settings), c.after);
    EXPECT_TRUE(want.same_as(*m)) << "another field changed";
    if (c.label) {
      EXPECT_STREQ(c.label(m.get()), c.label_after);
    }

    if (c.ungate) {
      // The first model has already moved on, so the withdrawn case needs its own, set to the same
      // start value.
      auto off = offered_model();
      c.ungate(off.get());
      *c.field(&off->settings) = c.before;
      // Taken after ungate, because withdrawing the offer itself changes bytes of the model.
      Snapshot unchanged(*off);
      c.op(off.get());
      EXPECT_TRUE(unchanged.same_as(*off)) << "changed without its offer";
    }
    // There is no result to compare here: the call has to return without touching the null
    // pointer.
    c.op(nullptr);
  }
}

// The scaling filter is one choice of three kept in two flags: both 0 is Nearest, linear_filter
// alone is Linear, and sharp_fractional selects Sharp. The generic table follows a single field,
// so these transitions are checked here with both flags.
TEST(LauncherSettingsCycle, ScalingFilterWalk) {
  struct Case {
    const char* name;
    Op op;
    int32_t linear, sharp;
    int32_t want_linear, want_sharp;
    const char* want_label;
  };
  // The start with both flags set counts as Sharp: its next step is Nearest, and both flags must
  // be cleared. The last row uses the plain linear toggle, which from Sharp has to drop the sharp
  // flag, giving 1 and 0, or the label would not read Linear.
  const Case cases[] = {
      {"Nearest to Linear", launcher_model_cycle_scaling_filter, 0, 0, 1, 0, "Linear"},
      {"Linear to Sharp", launcher_model_cycle_scaling_filter, 1, 0, 0, 1, "Sharp fractional"},
      {"Sharp to Nearest", launcher_model_cycle_scaling_filter, 0, 1, 0, 0, "Nearest"},
      {"Sharp over linear to Nearest", launcher_model_cycle_scaling_filter, 1, 1, 0, 0, "Nearest"},
      {"linear toggle from Sharp", launcher_model_toggle_filter, 0, 1, 1, 0, "Linear"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = offered_model();
    m->settings.linear_filter = c.linear;
    m->settings.sharp_fractional = c.sharp;
    c.op(m.get());
    EXPECT_EQ(m->settings.linear_filter, c.want_linear);
    EXPECT_EQ(m->settings.sharp_fractional, c.want_sharp);
    EXPECT_STREQ(launcher_model_scaling_filter_label(m.get()), c.want_label);
  }
  // Without the scaling filter offered the cycle does nothing and the linear toggle leaves the
  // sharp flag alone.
  auto m = offered_model();
  m->scaling_filter_offered = 0;
  m->settings.sharp_fractional = 1;
  launcher_model_cycle_scaling_filter(m.get());
  EXPECT_EQ(m->settings.sharp_fractional, 1);
  launcher_model_toggle_filter(m.get());
  // The linear toggle does not depend on the offer. From 0 and 1 it ends at 1 and 1 here, while
  // the last row of the table, with the filter offered, ends at 1 and 0.
  EXPECT_EQ(m->settings.linear_filter, 1);
  EXPECT_EQ(m->settings.sharp_fractional, 1);
  launcher_model_cycle_scaling_filter(nullptr);
}

// With a list from the host the toggle becomes a cycle over renderer_count entries, and the host's
// names replace the built-in ones.
TEST(LauncherSettingsCycle, RendererLabelsOfTheHost) {
  auto m = offered_model();
  m->renderer_labels = kRenderers;
  m->renderer_count = 3;
  // Starts with the second name because each label is read after a toggle: index 0 goes to 1, 2
  // and back to 0.
  const char* want[] = {"OpenGL (Recommended)", "Vulkan", "Software"};
  EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Software");
  for (const char* w : want) {
    launcher_model_toggle_renderer(m.get());
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), w);
  }
  EXPECT_EQ(m->settings.renderer_index, 0);
  m->settings.renderer_index = 9;  // held within the list for the label
  // Index 9 with three names is held at 2. Reading the label by the raw index would run past the
  // end of the array.
  EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Vulkan");
}

TEST(LauncherSettingsCycle, ShaderPath) {
  auto m = offered_model();
  // Longer than the field can hold. The stored path must be cut to 511 characters and still be
  // terminated, or strlen below would run on.
  const std::string long_path(600, 'p');
  launcher_model_set_shader_path(m.get(), long_path.c_str());
  EXPECT_EQ(std::strlen(m->settings.shader_path), 511u);
  EXPECT_EQ(m->settings.renderer_index, 1);  // shaders need the OpenGL renderer

  // Put back to 0 so that the next call can show that clearing the path with null does not select
  // OpenGL the way setting one does.
  m->settings.renderer_index = 0;
  launcher_model_set_shader_path(m.get(), nullptr);
  EXPECT_STREQ(m->settings.shader_path, "");
  EXPECT_EQ(m->settings.renderer_index, 0);

  launcher_model_set_shader_path(m.get(), "crt.glsl");
  launcher_model_clear_shader_path(m.get());
  EXPECT_STREQ(m->settings.shader_path, "");

  // With the offer withdrawn neither call may act. The path is empty at this point, so a set that
  // got through would show at once.
  m->shaders_offered = 0;
  launcher_model_set_shader_path(m.get(), "crt.glsl");
  EXPECT_STREQ(m->settings.shader_path, "");
  // Written straight into the field, since the setter refuses without the offer. It gives the
  // clear call something it must leave in place.
  std::strcpy(m->settings.shader_path, "kept.glsl");
  launcher_model_clear_shader_path(m.get());
  EXPECT_STREQ(m->settings.shader_path, "kept.glsl");
  launcher_model_set_shader_path(nullptr, "x");
  launcher_model_clear_shader_path(nullptr);
}

// Only the width is stored; the height in the label is worked out from the width and the aspect,
// so changing the aspect alone changes the text.
TEST(LauncherSettingsLabel, WindowSizeFollowsTheAspect) {
  // For width 1280: 1280 * 3 / 4 is 960, 1280 * 9 / 16 is 720, and 1280 * 9 / 21 is 548.57, cut to
  // 548 and not rounded up. Index 3 lies past the last built-in aspect and gives the same height
  // as index 2.
  const char* want[] = {"1280 \u00D7 960", "1280 \u00D7 720", "1280 \u00D7 548", "1280 \u00D7 548"};
  auto m = offered_model();
  m->settings.window_width = 1280;
  for (int32_t aspect = 0; aspect < 4; ++aspect) {
    m->settings.aspect_index = aspect;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), want[aspect]) << aspect;
  }
  EXPECT_STREQ(launcher_model_window_size_label(m.get()), "1280 \xC3\x97 548");  // U+00D7 in UTF-8
}

// Label functions accept a null model and return usable text. Most of these match what a zero
// setting shows, such as "Bicubic" for the movie filter and "On" for vsync. The display layout has
// no list to read from and falls back to "Default", the language to an empty text.
TEST(LauncherSettingsLabel, NullModelGivesTheDefaultText) {
  struct Case {
    Label label;
    const char* want;
  };
  const Case cases[] = {
      {launcher_model_scaling_filter_label, "Nearest"},
      {launcher_model_view_mode_label, "Native"},
      {launcher_model_aspect_label, "4:3 (Native)"},
      {launcher_model_display_layout_label, "Default"},
      {launcher_model_ws_cells_label, "8 cells"},
      {launcher_model_window_size_label, "960 \u00D7 720"},
      {launcher_model_renderer_label, "Software"},
      {launcher_model_supersampling_label, "1x"},
      {launcher_model_aa_label, "Off"},
      {launcher_model_texture_filter_label, "Nearest"},
      {launcher_model_fmv_filter_label, "Bicubic"},
      {launcher_model_screen_kind_label, "Raw"},
      {launcher_model_interp_fps_label, "Display refresh"},
      {launcher_model_rewind_depth_label, "50"},
      {launcher_model_rewind_interval_label, "15"},
      {launcher_model_vsync_label, "On"},
      {launcher_model_fullscreen_label, "Off"},
      {launcher_model_language_label, ""},
      {launcher_model_deadzone_pct_label, "0%"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.label(nullptr), c.want);
}

// Names can come from the host through the model or from the system family through the profile.
// Each index below is either valid or out of range for its list, and an index out of range must
// pick the nearest end.
TEST(LauncherSettingsLabel, ListsOfTheHostAndTheFamily) {
  const char* const aspects[] = {"Original", "Wide"};
  const char* const kinds[] = {"Flat", "Curved"};
  const char* const renderer_names[] = {"Soft", "GPU"};
  // Members not named here take their default values. The screen kinds come with a count, but no
  // count is set for the renderer names; index 3 still has to give the second one.
  const LauncherSystemProfile family = {.system_id = "test",
                                        .screen_kind_names = kinds,
                                        .screen_kind_count = 2,
                                        .renderer_names = renderer_names};
  auto m = offered_model();
  m->profile = &family;
  m->aspect_labels = aspects;
  m->aspect_label_count = 2;
  // Aspect 7 with two labels is held at index 1, "Wide". Language -1 below is held at the other
  // end and reads "English".
  m->settings.aspect_index = 7;
  m->settings.screen_kind = 1;
  m->settings.renderer_index = 3;
  m->settings.language_index = -1;
  EXPECT_STREQ(launcher_model_aspect_label(m.get()), "Wide");
  // Once the host supplies aspect labels, the view mode shows the aspect's name as long as the
  // adaptive view is off.
  EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "Wide");
  EXPECT_STREQ(launcher_model_screen_kind_label(m.get()), "Curved");
  EXPECT_STREQ(launcher_model_renderer_label(m.get()), "GPU");
  EXPECT_STREQ(launcher_model_language_label(m.get()), "English");
  // The wrap follows the family's count: with two kinds, 1 goes back to 0, while the built-in list
  // in kCycles wraps only after 3.
  launcher_model_cycle_screen_kind(m.get());
  EXPECT_EQ(m->settings.screen_kind, 0);

  // Without the host's lists: the built-in aspect names, held within 0..2.
  m->aspect_labels = nullptr;
  m->aspect_label_count = 0;
  m->settings.aspect_index = 2;
  EXPECT_STREQ(launcher_model_aspect_label(m.get()), "21:9 (Ultrawide)");
  m->settings.aspect_index = -3;
  EXPECT_STREQ(launcher_model_aspect_label(m.get()), "4:3 (Native)");
}

// ---- Display modes ----

struct ModeState {
  // A display mode is spread over this index and the two flags below, so a step has to be checked
  // on all three: a flag left over from the previous mode would otherwise go unseen.
  int32_t aspect;
  int32_t adaptive;
  int32_t widescreen;
  const char* label;
};

// Runs the cycle from the model's state and checks each step's state and label.
void expect_walk(LauncherModel* m, Op op, const std::vector<ModeState>& steps) {
  // The steps are chained on one model: each press starts from the state the previous one left, so
  // the order of the list is part of the expectation.
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    op(m);
    EXPECT_EQ(m->settings.aspect_index, steps[i].aspect);
    EXPECT_EQ(m->settings.adaptive_view, steps[i].adaptive);
    EXPECT_EQ(m->settings.widescreen, steps[i].widescreen);
    EXPECT_STREQ(launcher_model_view_mode_label(m), steps[i].label);
  }
}

// The view switch walks the offered aspects first, then the adaptive view, then returns to native.
// Each block builds its own model, so the offers of one do not carry over to the next.
TEST(LauncherSettingsViewMode, OrderOverTheAspectMask) {
  {
    SCOPED_TRACE("everything offered");
    auto m = offered_model();
    // Bit n of the mask offers aspect index n: 0x6 is binary 110 and offers indices 1 and 2. Index
    // 0 needs no bit.
    m->aspect_mask = 0x6;
    // Switching to Adaptive leaves aspect_index at 2 and sets only the flag, yet the label reads
    // "Adaptive". The following step has to clear both to come back to native.
    expect_walk(m.get(), launcher_model_cycle_view_mode,
                {{1, 0, 0, "16:9 (Widescreen)"},
                 {2, 0, 0, "21:9 (Ultrawide)"},
                 {2, 1, 0, "Adaptive"},
                 {0, 0, 0, "4:3 (Native)"}});
  }
  {
    SCOPED_TRACE("only 21:9");
    auto m = offered_model();
    m->adaptive_view_offered = 0;
    // Only bit 2 is set, so the walk skips index 1, and without the adaptive view it goes straight
    // back to 0.
    m->aspect_mask = 0x4;
    expect_walk(m.get(), launcher_model_cycle_view_mode,
                {{2, 0, 0, "21:9 (Ultrawide)"}, {0, 0, 0, "4:3 (Native)"}});
  }
  {
    SCOPED_TRACE("negative index");
    auto m = offered_model();
    m->aspect_mask = 0x6;
    // A negative index needs one press to reach 0. launcher_model_cycle_aspect differs: there -5
    // is taken as 0 and the press already moves on to 1.
    m->settings.aspect_index = -2;
    expect_walk(m.get(), launcher_model_cycle_view_mode, {{0, 0, 0, "4:3 (Native)"}});
  }
  {
    SCOPED_TRACE("host's aspect labels");
    const char* const aspects[] = {"A", "B"};
    auto m = offered_model();
    m->aspect_labels = aspects;
    m->aspect_label_count = 2;
    // The mask stays 0 here; two labels are enough to make indices 0 and 1 available, with
    // Adaptive after the last of them.
    expect_walk(m.get(), launcher_model_cycle_view_mode,
                {{1, 0, 0, "B"}, {1, 1, 0, "Adaptive"}, {0, 0, 0, "A"}});
  }
  {
    SCOPED_TRACE("simple mode");
    auto m = offered_model();
    // With neither mask nor labels the switch uses the widescreen flag and leaves aspect_index at
    // 0. The two flags exclude each other: the step to Adaptive also clears widescreen.
    expect_walk(m.get(), launcher_model_cycle_view_mode,
                {{0, 0, 1, "16:9 fixed"}, {0, 1, 0, "Adaptive"}, {0, 0, 0, "Native"}});
  }
  {
    SCOPED_TRACE("simple mode without widescreen");
    auto m = offered_model();
    m->widescreen_offered = 0;
    m->adaptive_view_offered = 0;
    // Native is the only mode left, so the press changes nothing.
    expect_walk(m.get(), launcher_model_cycle_view_mode, {{0, 0, 0, "Native"}});
  }
  launcher_model_cycle_view_mode(nullptr);
}

// This cycle moves through the aspects alone and never stops at the adaptive view, unlike the view
// switch above.
TEST(LauncherSettingsViewMode, AspectCycle) {
  struct Case {
    const char* name;
    uint32_t mask;
    std::vector<int32_t> walk;  // aspect_index after each step from 0
  };
  // The rows with one aspect take a third step to show that the walk starts over after 0. Mask 0x8
  // is not zero but names none of the known aspects, so the index has to stay at 0.
  const Case cases[] = {
      {"16:9 and 21:9", 0x6, {1, 2, 0}},
      {"only 16:9", 0x2, {1, 0, 1}},
      {"only 21:9", 0x4, {2, 0, 2}},
      {"neither", 0x8, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = offered_model();
    m->adaptive_view_offered = 0;
    m->aspect_mask = c.mask;
    for (int32_t want : c.walk) {
      launcher_model_cycle_aspect(m.get());
      EXPECT_EQ(m->settings.aspect_index, want);
    }
  }
  auto m = offered_model();
  m->aspect_mask = 0x6;
  m->settings.aspect_index = -5;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.aspect_index, 1);

  // Nothing while the adaptive view runs full screen, nor without a mask or labels.
  m->settings.adaptive_view = 1;
  m->settings.fullscreen = 1;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.aspect_index, 1);
  m->settings.fullscreen = 0;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.aspect_index, 2);
  m->aspect_mask = 0;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.aspect_index, 2);

  const char* const aspects[] = {"A", "B", "C"};
  // The mask is still 0 from the step before, so the labels alone bring the cycle back. Index 2 is
  // the last of three and wraps to 0.
  m->aspect_labels = aspects;
  m->aspect_label_count = 3;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.aspect_index, 0);
  m->settings.aspect_index = -1;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.aspect_index, 1);
  launcher_model_cycle_aspect(nullptr);
}

// Two read-only questions, each answering false for a null model, even for aspect 0, which is
// otherwise offered whatever the mask says.
TEST(LauncherSettingsQuery, AspectOfferedAndInertGeometry) {
  auto m = offered_model();
  // Only bit 2 is set, so 0 is offered without a bit of its own and 1 is not. Indices 3 and -1 are
  // outside the known aspects and must give false.
  m->aspect_mask = 0x4;
  EXPECT_TRUE(launcher_model_aspect_offered(m.get(), 0));
  EXPECT_FALSE(launcher_model_aspect_offered(m.get(), 1));
  EXPECT_TRUE(launcher_model_aspect_offered(m.get(), 2));
  EXPECT_FALSE(launcher_model_aspect_offered(m.get(), 3));
  EXPECT_FALSE(launcher_model_aspect_offered(m.get(), -1));
  EXPECT_FALSE(launcher_model_aspect_offered(nullptr, 0));

  // The correction counts as inert when it is switched on while supersampling is at 1x; from 2x on
  // it has an effect.
  m->settings.geometry_correction = 1;
  m->settings.supersampling = 1;
  EXPECT_TRUE(launcher_model_geometry_correction_inert(m.get()));
  m->settings.supersampling = 2;
  EXPECT_FALSE(launcher_model_geometry_correction_inert(m.get()));
  // With the correction off the answer is false whatever the supersampling, even at 0, which the
  // label shows as 1x.
  m->settings.geometry_correction = 0;
  m->settings.supersampling = 0;
  EXPECT_FALSE(launcher_model_geometry_correction_inert(m.get()));
  EXPECT_FALSE(launcher_model_geometry_correction_inert(nullptr));
}

// ---- Views and defaults ----

TEST(LauncherSettingsView, SetViewAndTheLobby) {
  struct Case {
    const char* name;
    int32_t from;
    int32_t to;
    int32_t want_view;
    uint8_t want_lobby;
  };
  // The lobby flag drops in just one case: going from netplay to a different, valid view. A
  // rejected view number is no departure, so -1 from netplay keeps both the view and the lobby.
  const Case cases[] = {
      {"7 ignored", LAUNCHER_VIEW_SETTINGS, 7, LAUNCHER_VIEW_SETTINGS, 1},
      {"-1 ignored", LAUNCHER_VIEW_NETPLAY, -1, LAUNCHER_VIEW_NETPLAY, 1},
      {"leaving netplay", LAUNCHER_VIEW_NETPLAY, LAUNCHER_VIEW_DASHBOARD, LAUNCHER_VIEW_DASHBOARD,
       0},
      {"staying in netplay", LAUNCHER_VIEW_NETPLAY, LAUNCHER_VIEW_NETPLAY, LAUNCHER_VIEW_NETPLAY,
       1},
      {"dashboard to settings", LAUNCHER_VIEW_DASHBOARD, LAUNCHER_VIEW_SETTINGS,
       LAUNCHER_VIEW_SETTINGS, 1},
      {"to credits", LAUNCHER_VIEW_MODS, LAUNCHER_VIEW_CREDITS, LAUNCHER_VIEW_CREDITS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = offered_model();
    m->view = c.from;
    // Set even where the start view is not netplay, to show that the flag is cleared by the
    // departure and not by any change of view.
    m->netplay_lobby_active = 1;
    launcher_model_set_view(m.get(), c.to);
    EXPECT_EQ(m->view, c.want_view);
    EXPECT_EQ(m->netplay_lobby_active, c.want_lobby);
  }
  launcher_model_set_view(nullptr, 1);
}

TEST(LauncherSettingsView, OpenConfigHoldsThePlayer) {
  // Each pair is the player asked for and the player kept. The range is 0 to 7, so 9 becomes 7 and
  // -2 becomes 0; the controller view opens even when the number had to be held.
  const int32_t cases[][2] = {{9, 7}, {-2, 0}, {3, 3}, {7, 7}};
  for (const auto& c : cases) {
    auto m = offered_model();
    launcher_model_open_config(m.get(), c[0]);
    EXPECT_EQ(m->config_player, c[1]) << c[0];
    EXPECT_EQ(m->view, LAUNCHER_VIEW_CONTROLLER);
  }
  launcher_model_open_config(nullptr, 1);
}

// Restoring takes three steps: ask whether it is possible, open the confirmation, then copy. The
// copy covers the whole settings block, after which the two rewind values are replaced if they are
// not among the choices.
TEST(LauncherSettingsRestore, DefaultsReplaceTheWholeBlock) {
  struct Case {
    int32_t depth, interval;
    int32_t want_depth, want_interval;
  };
  // An unknown value falls back to the standard choice and not to the nearest one: depth 300
  // becomes 50 although 200 is closer, and interval 20 becomes 15. Interval 1 is a valid choice
  // and is kept.
  const Case cases[] = {{150, 30, 150, 30}, {0, 20, 50, 15}, {300, 1, 50, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    auto m = offered_model();
    // Leaves shader_path empty in the defaults, so the user's "mine.glsl" must be gone afterwards:
    // empty fields are copied like any others.
    std::memset(&m->settings_defaults, 0, sizeof m->settings_defaults);
    m->settings_defaults.rewind_depth = c.depth;
    m->settings_defaults.rewind_interval = c.interval;
    m->settings_defaults.audio_rate = 44100;
    std::strcpy(m->settings_defaults.bios_path, "factory.bin");
    m->settings.audio_rate = 48000;
    std::strcpy(m->settings.shader_path, "mine.glsl");
    // The host's statement that settings_defaults is filled in; restoring depends on it and not on
    // the contents of the block.
    m->defaults_available = 1;

    EXPECT_TRUE(launcher_model_can_restore_defaults(m.get()));
    // Only opens the confirmation. The settings change in launcher_model_restore_defaults, which
    // also closes it.
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->restore_confirm_open, 1);
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->restore_confirm_open, 0);
    EXPECT_EQ(m->settings.rewind_depth, c.want_depth);
    EXPECT_EQ(m->settings.rewind_interval, c.want_interval);
    EXPECT_EQ(m->settings.audio_rate, 44100);
    EXPECT_STREQ(m->settings.bios_path, "factory.bin");
    EXPECT_STREQ(m->settings.shader_path, "");
  }
}

TEST(LauncherSettingsRestore, NothingWithoutDefaults) {
  auto m = offered_model();
  m->settings.audio_rate = 48000;
  // Differs from the current rate so that a copy made without permission would show.
  // defaults_available is left at 0, which alone must refuse the request and the restore.
  m->settings_defaults.audio_rate = 44100;
  EXPECT_FALSE(launcher_model_can_restore_defaults(m.get()));
  launcher_model_request_restore_defaults(m.get());
  EXPECT_EQ(m->restore_confirm_open, 0);
  m->restore_confirm_open = 1;  // a confirmation cannot restore what the host never gave
  launcher_model_restore_defaults(m.get());
  EXPECT_EQ(m->settings.audio_rate, 48000);

  // Cancelling needs no defaults: the confirmation forced open above has to be closed after it.
  launcher_model_cancel_restore_defaults(m.get());
  EXPECT_EQ(m->restore_confirm_open, 0);
  EXPECT_FALSE(launcher_model_can_restore_defaults(nullptr));
  launcher_model_request_restore_defaults(nullptr);
  launcher_model_restore_defaults(nullptr);
  launcher_model_cancel_restore_defaults(nullptr);
}

}  // namespace
