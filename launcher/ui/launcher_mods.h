// The Mods view's pages: the feature list with its detail, and the installed packages, drawn
// from the mod provider table every frame. Changes go to the provider at once and reach the
// game on PLAY. Main thread, inside the frame being built.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_ng_capi.h"

struct LauncherModel;
struct LauncherTheme;

// What the Mods view keeps between frames for the run.
extern char g_mod_status_text[256];     // the last mod operation's outcome, shown in the view
extern int32_t g_mod_selected_feature;  // a provider index
extern int32_t g_mod_selected_package;  // a provider index, not clamped
extern uint8_t g_mods_view_mode;        // 0 features, 1 installed packages
extern char g_mods_search[96];          // shared by both pages

// One row of the feature list: the provider index identifies the feature, not the row.
struct ModFeatureListItem {
  int32_t index;
  TrelvikLauncherCModFeature feature;
};

void draw_mod_features(LauncherModel* m, const LauncherTheme* theme);
// Enables or disables every feature; the first refusal undoes the ones already switched.
void set_all_mod_features(LauncherModel* m, bool enable);
// The provider's error text, or a generic one, into the status text.
void mod_note_error(LauncherModel* m);
// The list order: group, feature name, package id, feature id, byte by byte.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
void draw_mod_feature_option(LauncherModel* m, const TrelvikLauncherCModFeature& feature,
                             const TrelvikLauncherCModOption& option);
// One option's widget by its type: text, choice (from these choice records), boolean, any other
// an integer. -> true when a new value was written into value (128 bytes).
bool draw_mod_option_widget(const TrelvikLauncherCModOption& option,
                            const TrelvikLauncherCModChoice* choices, int32_t choice_count,
                            char* value);
// Each returns true on the frame it wrote a new value into out (128 bytes).
bool draw_mod_text_option(const TrelvikLauncherCModOption& option, char* out);
bool draw_mod_integer_option(const TrelvikLauncherCModOption& option, char* out);
void draw_mod_feature_diagnostics(const TrelvikLauncherCModProvider* provider,
                                  const LauncherTheme* theme,
                                  const TrelvikLauncherCModFeature& feature);
// "by: " and the author text, with the linked names as links.
void draw_linkified_mod_author(const char* author, const TrelvikLauncherCModAuthorLink* links,
                               int32_t link_count, const LauncherTheme* theme);
// True for an empty search, else when it occurs in name, id, author and description (ASCII
// letters folded).
bool mod_text_matches(const char* search, const TrelvikLauncherCModPackage& package);
// The install button's work: the desktop picker for a package, then the provider's install.
// The feature page translates the outcome, the packages page its picker's title.
void launcher_mods_install(LauncherModel* m, bool translated_status);
