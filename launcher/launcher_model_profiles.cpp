// The console families the launcher serves. This program is the PlayStation family; the others
// are complete enough that a host of another family gets sensible buttons, panels and pickers.
#include <string.h>

#include "launcher/launcher_model_internal.h"

namespace {

// ---- Panel lists (null-terminated) ----
const char* const kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
// A profile passes its panel lists as bare pointers without a count, so the closing nullptr is
// what marks the end and must stay last. This list serves the families that add no panel of their
// own to the dashboard.
const char* const kPanelsDashboardCommon[] = {"game", "controller", nullptr};
// No other family's dashboard lists "tpak".
const char* const kPanelsDashboardN64[] = {"game", "controller", "tpak", nullptr};
const char* const kPanelsDashboardNds[] = {"game", "controller", "identity", nullptr};
const char* const kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPanelsSettingsSnes[] = {"video", "audio", "hotkeys", nullptr};
const char* const kPanelsSettingsN64[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsGenesis[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsNes[] = {"video", "audio", nullptr};
// Used by both the Game Boy and the Game Boy Color profile, so an entry added here appears in
// both.
const char* const kPanelsSettingsGb[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kPanelsSettingsNds[] = {"video", "audio", "input", nullptr};
// Shared by the Master System and Virtual Boy profiles.
const char* const kPanelsSettingsStub[] = {"video", "audio", "hotkeys", nullptr};
// Each profile below points to this one list, so a panel added here reaches all families at once.
const char* const kPanelsControllerCommon[] = {"controller_config", nullptr};

// ---- Buttons ----
const LauncherPadButton kPsxButtons[] = {
    {"Up", 0},
    {"Down", 1},
    {"Left", 2},
    {"Right", 3},
    {"Triangle", 4},
    {"Circle", 5},
    {"Cross", 6},
    {"Square", 7},
    {"L1", 8},
    {"L2", 9},
    {"R1", 10},
    {"R2", 11},
    {"L3", 12},
    {"R3", 13},
    {"Start", 14},
    {"Select", 15},
    {"L-Stick Up", 16},
    {"L-Stick Down", 17},
    {"L-Stick Left", 18},
    {"L-Stick Right", 19},
    {"R-Stick Up", 20},
    {"R-Stick Down", 21},
    {"R-Stick Left", 22},
    {"R-Stick Right", 23},
};
// Screen order of the generic keyboard store: the d-pad first.
const LauncherPadButton kSnesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// The binding file's field order.
const LauncherPadButton kN64Buttons[] = {
    {"A", 0},           {"B", 1},           {"Z", 2},
    {"Start", 3},       {"D-Pad Up", 4},    {"D-Pad Down", 5},
    {"D-Pad Left", 6},  {"D-Pad Right", 7}, {"L", 8},
    {"R", 9},           {"C-Up", 10},       {"C-Down", 11},
    {"C-Left", 12},     {"C-Right", 13},    {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
// Row order matters here. The first eight rows, up to Start, are what a three-button pad has; X,
// Y, Z and Mode exist on the six-button pad alone. kGenesisPadModes relies on that split.
const LauncherPadButton kGenesisButtons[] = {
    {"Up", 0}, {"Down", 1},  {"Left", 2}, {"Right", 3}, {"A", 4},  {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},    {"Y", 9},     {"Z", 10}, {"Mode", 11},
};
const LauncherPadButton kNesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
    {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7},
};
// Serves both Game Boy profiles. The rows equal those of kNesButtons, but the tables are separate,
// so a change to one leaves the other family alone.
const LauncherPadButton kGbButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
    {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7},
};
// L and R come before Start here, so Start has id 8, while it is 6 in the NES and Game Boy tables.
// An id therefore means something only together with its family's table.
const LauncherPadButton kGbaButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
    {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9},
};
const LauncherPadButton kNdsButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
const LauncherPadButton kSmsGgButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"1", 4}, {"2", 5}, {"Start", 6},
};
// The direction rows name their side, since a plain "Up" would be ambiguous on this pad. The
// right-hand rows follow Select, which leaves the left pad, A and B on ids 0 to 5 as in the Game
// Boy tables.
const LauncherPadButton kVbButtons[] = {
    {"Left Up", 0}, {"Left Down", 1}, {"Left Left", 2}, {"Left Right", 3},
    {"A", 4},       {"B", 5},         {"L", 6},         {"R", 7},
    {"Start", 8},   {"Select", 9},    {"Right Up", 10}, {"Right Down", 11},
};

// The 8 and 12 match the leading rows of kGenesisButtons: eight end at Start, twelve take in the
// whole table. The Genesis profile states the number of modes by hand, so a mode added here needs
// pad_mode_count raised as well.
const LauncherPadMode kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// ---- Pickers ----
// Every kind of image the disc layer opens.
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
// The pattern lists need no closing nullptr, unlike the panel lists, because each profile stores
// their length through count_of.
const char* const kSnesPatterns[] = {"*.sfc", "*.smc"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
// "*.bin" is also a PlayStation pattern, so the extension alone does not tell the two families
// apart.
const char* const kGenesisPatterns[] = {"*.md", "*.gen", "*.bin"};
const char* const kGbaPatterns[] = {"*.gba"};
const char* const kNesPatterns[] = {"*.nes"};
// The Game Boy Color picker takes plain .gb files too; the Game Boy picker does not take .gbc.
const char* const kGbcPatterns[] = {"*.gbc", "*.gb"};
const char* const kGbPatterns[] = {"*.gb"};
const char* const kNdsPatterns[] = {"*.nds"};
const char* const kSmsGgPatterns[] = {"*.sms", "*.gg"};
const char* const kVbPatterns[] = {"*.vb"};

// The three profiles that use this list state its length by hand as screen_kind_count = 3, so a
// name added here stays out of reach until those counts are raised.
const char* const kHandheldScreens[] = {"Raw", "LCD Grid", "LCD Ghosting"};

// Used by all profiles except PlayStation, which sets a mask of its own.
constexpr uint32_t kDefaultHotkeys = 0x7FF;

// Takes the table by reference, so the row count comes from the array's type at compile time and
// button_count follows when a row is added. A plain pointer does not compile here.
template <size_t N>
constexpr int32_t count_of(const LauncherPadButton (&)[N]) {
  return static_cast<int32_t>(N);
}
// The same for lists of strings. It counts each element, a closing nullptr included, so it suits
// the pattern lists and would give one too many for a panel list.
template <size_t N>
constexpr int32_t count_of(const char* const (&)[N]) {
  return static_cast<int32_t>(N);
}

}  // namespace

// Members an initializer leaves out are zero or null, so a feature stays off until a profile names
// it. Designators have to follow the struct's declaration order. The multitap code compares
// system_id with the literal "psx" through lm_profile_is; a different id here would turn the
// multitap off.
const LauncherSystemProfile kSystemProfilePsx = {
    .system_id = "psx",
    .console_name = "PLAYSTATION",
    .pad_buttons = kPsxButtons,
    .button_count = count_of(kPsxButtons),
    .pad_image = "pad.tga",
    .pad_analog_image = "pad_analog.tga",
    .pad_digital_image = "pad_digital.tga",
    .max_players = 8,
    .save_kind = LAUNCHER_SAVE_MEMCARDS,
    .card_slots = 2,
    .disc_based = 1,
    .hotkey_mask = 0xC391,
    .dashboard_panels = kPanelsDashboardPsx,
    .settings_panels = kPanelsSettingsPsx,
    .controller_panels = kPanelsControllerCommon,
    .file_patterns = kPsxPatterns,
    .file_pattern_count = count_of(kPsxPatterns),
    .file_type_label = "PlayStation disc (.cue/.bin/.img/.iso/.car/.chd)",
    .brand_image = "brand_psx.tga",
};

// The one profile that sets widescreen_cells_offered, without which launcher_model_ws_cells_delta
// does nothing. pad_bindings is set here and for the Genesis and is zero elsewhere.
const LauncherSystemProfile kSystemProfileSnes = {
    .system_id = "snes",
    .console_name = "SUPER NINTENDO",
    .pad_buttons = kSnesButtons,
    .button_count = count_of(kSnesButtons),
    .pad_image = "pad_snes.tga",
    .max_players = 2,
    .save_kind = LAUNCHER_SAVE_BATTERY,
    .widescreen_cells_offered = 1,
    .pad_bindings = 1,
    .hotkey_mask = kDefaultHotkeys,
    .dashboard_panels = kPanelsDashboardCommon,
    .settings_panels = kPanelsSettingsSnes,
    .controller_panels = kPanelsControllerCommon,
    .file_patterns = kSnesPatterns,
    .file_pattern_count = count_of(kSnesPatterns),
    .file_type_label = "SNES ROM (.sfc/.smc)",
    .brand_image = "brand_snes.tga",
};

// With no screen_kind_names the screen cycle falls back to the built-in four kinds. The same holds
// for the other profiles that leave the list out.
const LauncherSystemProfile kSystemProfileN64 = {
    .system_id = "n64",
    .console_name = "NINTENDO 64",
    .pad_buttons = kN64Buttons,
    .button_count = count_of(kN64Buttons),
    .pad_image = "pad_n64.tga",
    .max_players = 4,
    .save_kind = LAUNCHER_SAVE_BATTERY,
    .hotkey_mask = kDefaultHotkeys,
    .dashboard_panels = kPanelsDashboardN64,
    .settings_panels = kPanelsSettingsN64,
    .controller_panels = kPanelsControllerCommon,
    .file_patterns = kN64Patterns,
    .file_pattern_count = count_of(kN64Patterns),
    .file_type_label = "N64 ROM (.z64/.n64/.v64)",
    .brand_image = "brand_n64.tga",
};

// pad_mode_count must not exceed the rows of kGenesisPadModes. Two console names lead to this
// profile, "GENESIS" and "SEGA GENESIS".
const LauncherSystemProfile kSystemProfileGenesis = {
    .system_id = "genesis",
    .console_name = "GENESIS",
    .pad_buttons = kGenesisButtons,
    .button_count = count_of(kGenesisButtons),
    .pad_image = "pad_genesis.tga",
    .max_players = 2,
    .pad_modes = kGenesisPadModes,
    .pad_mode_count = 2,
    .save_kind = LAUNCHER_SAVE_BATTERY,
    .pad_bindings = 1,
    .hotkey_mask = kDefaultHotkeys,
    .dashboard_panels = kPanelsDashboardCommon,
    .settings_panels = kPanelsSettingsGenesis,
    .controller_panels = kPanelsControllerCommon,
    .file_patterns = kGenesisPatterns,
    .file_pattern_count = count_of(kGenesisPatterns),
    .file_type_label = "Genesis ROM (.md/.gen/.bin)",
    .brand_image = "brand_genesis.tga",
};

// screen_kind_names and screen_kind_count belong together: if either is missing, the model uses
// the built-in names and their count of four.
const LauncherSystemProfile kSystemProfileGba = {
    .system_id = "gba",
    .console_name = "GAME BOY ADVANCE",
    .pad_buttons = kGbaButtons,
    .button_count = count_of(kGbaButtons),
    .pad_image = "pad_gba.tga",
    .max_players = 1,
    .save_kind = LAUNCHER_SAVE_BATTERY,
    .hotkey_mask = kDefaultHotkeys,
    .dashboard_panels = kPanelsDashboardCommon,
    .settings_panels = kPanelsSettingsGba,
    .controller_panels = kPanelsControllerCommon,
    .screen_kind_names = kHandheldScreens,
    .screen_kind_count = 3,
    .file_patterns = kGbaPatterns,
    .file_pattern_count = count_of(kGbaPatterns),
    .file_type_label = "Game Boy Advance ROM (.gba)",
    .brand_image = "brand_gba.tga",
};

const LauncherSystemProfile kSystemProfileNes = {
    .system_id = "nes",
    .console_name = "NINTENDO ENTERTAINMENT SYSTEM",
    .pad_buttons = kNesButtons,
    .button_count = count_of(kNesButtons),
    .pad_image = "pad_nes.tga",
    .max_players = 2,
    .save_kind = LAUNCHER_SAVE_BATTERY,
    .hotkey_mask = kDefaultHotkeys,
    .dashboard_panels = kPanelsDashboardCommon,
    .settings_panels = kPanelsSettingsNes,
    .controller_panels = kPanelsControllerCommon,
    .file_patterns = kNesPatterns,
    .file_pattern_count = count_of(kNesPatterns),
    .file_type_label = "NES ROM (.nes)",
    .brand_image = "brand_nes.tga",
};

const LauncherSystemProfile kSystemProfileGbc = {
    .system_id = "gbc",
    .console_name = "GAME BOY COLOR",
    .pad_buttons = kGbButtons,
    .button_count = count_of(kGbButtons),
    .pad_image = "pad_gb.tga",
    .max_players = 1,
    .save_kind = LAUNCHER_SAVE_BATTERY,
    .hotkey_mask = kDefaultHotkeys,
    .dashboard_panels = kPanelsDashboardCommon,
    .settings_panels = kPanelsSettingsGb,
    .controller_panels = kPanelsControllerCommon,
    .screen_kind_names = kHandheldScreens,
    .screen_kind_count = 3,
    .file_patterns = kGbcPatterns,
    .file_pattern_count = count_of(kGbcPatterns),
    .file_type_label = "Game Boy Color ROM (.gbc/.gb)",
    .brand_image = "brand_gbc.tga",
};

// Differs from the Game Boy Color profile only in its id, names, file patterns and brand image.
// Buttons, pad image, panels and screen kinds are the same, so editing one of those shared tables
// affects both.
const LauncherSystemProfile kSystemProfileGb = {
    .system_id = "gb",
    .console_name = "GAME BOY",
    .pad_buttons = kGbButtons,
    .button_count = count_of(kGbButtons),
    .pad_image = "pad_gb.tga",
    .max_players = 1,
    .save_kind = LAUNCHER_SAVE_BATTERY,
    .hotkey_mask = kDefaultHotkeys,
    .dashboard_panels = kPanelsDashboardCommon,
    .settings_panels = kPanelsSettingsGb,
    .controller_panels = kPanelsControllerCommon,
    .screen_kind_names = kHandheldScreens,
    .screen_kind_count = 3,
    .file_patterns = kGbPatterns,
    .file_pattern_count = count_of(kGbPatterns),
    .file_type_label = "Game Boy ROM (.gb)",
    .brand_image = "brand_gb.tga",
};

// The only dashboard with "identity", and besides PlayStation the only family with an "input"
// settings panel.
const LauncherSystemProfile kSystemProfileNds = {
    .system_id = "nds",
    .console_name = "NINTENDO DS",
    .pad_buttons = kNdsButtons,
    .button_count = count_of(kNdsButtons),
    .pad_image = "pad_nds.tga",
    .max_players = 1,
    .save_kind = LAUNCHER_SAVE_BATTERY,
    .hotkey_mask = kDefaultHotkeys,
    .dashboard_panels = kPanelsDashboardNds,
    .settings_panels = kPanelsSettingsNds,
    .controller_panels = kPanelsControllerCommon,
    .file_patterns = kNdsPatterns,
    .file_pattern_count = count_of(kNdsPatterns),
    .file_type_label = "Nintendo DS ROM (.nds)",
    .brand_image = "brand_nds.tga",
};

// One profile covers two consoles, which is why its patterns hold both .sms and .gg.
const LauncherSystemProfile kSystemProfileSmsGg = {
    .system_id = "smsgg",
    .console_name = "MASTER SYSTEM",
    .pad_buttons = kSmsGgButtons,
    .button_count = count_of(kSmsGgButtons),
    .pad_image = "pad_sms.tga",
    .max_players = 2,
    .save_kind = LAUNCHER_SAVE_BATTERY,
    .hotkey_mask = kDefaultHotkeys,
    .dashboard_panels = kPanelsDashboardCommon,
    .settings_panels = kPanelsSettingsStub,
    .controller_panels = kPanelsControllerCommon,
    .file_patterns = kSmsGgPatterns,
    .file_pattern_count = count_of(kSmsGgPatterns),
    .file_type_label = "Master System / Game Gear ROM (.sms/.gg)",
    .brand_image = "brand_sms.tga",
};

const LauncherSystemProfile kSystemProfileVb = {
    .system_id = "vb",
    .console_name = "VIRTUAL BOY",
    .pad_buttons = kVbButtons,
    .button_count = count_of(kVbButtons),
    .pad_image = "pad_vb.tga",
    .max_players = 1,
    .save_kind = LAUNCHER_SAVE_BATTERY,
    .hotkey_mask = kDefaultHotkeys,
    .dashboard_panels = kPanelsDashboardCommon,
    .settings_panels = kPanelsSettingsStub,
    .controller_panels = kPanelsControllerCommon,
    .file_patterns = kVbPatterns,
    .file_pattern_count = count_of(kVbPatterns),
    .file_type_label = "Virtual Boy ROM (.vb)",
    .brand_image = "brand_vb.tga",
};

namespace {
// A name is kept apart from the profile's own console_name so that several names can lead to one
// profile.
struct ConsoleName {
  const char* name;
  const LauncherSystemProfile* profile;
};
// Names are compared whole, so "GAME BOY" does not catch "GAME BOY COLOR" and row order does not
// matter while each name appears once. The Genesis and the NES have a second name. A new family
// needs a row here, or lm_profile_for_console will not find it.
const ConsoleName kConsoleNames[] = {
    {"PLAYSTATION", &kSystemProfilePsx},
    {"SUPER NINTENDO", &kSystemProfileSnes},
    {"NINTENDO 64", &kSystemProfileN64},
    {"GENESIS", &kSystemProfileGenesis},
    {"SEGA GENESIS", &kSystemProfileGenesis},
    {"GAME BOY ADVANCE", &kSystemProfileGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
    {"NINTENDO", &kSystemProfileNes},
    {"GAME BOY COLOR", &kSystemProfileGbc},
    {"GAME BOY", &kSystemProfileGb},
    {"NINTENDO DS", &kSystemProfileNds},
    {"MASTER SYSTEM", &kSystemProfileSmsGg},
    {"VIRTUAL BOY", &kSystemProfileVb},
};
}  // namespace

// A null name equals no row and gives null. The result points to static data, so the caller must
// not free it.
const LauncherSystemProfile* lm_profile_for_console(const char* console_name) {
  for (const ConsoleName& c : kConsoleNames) {
    if (lps_streq_ci(console_name, c.name)) return c.profile;
  }
  return nullptr;
}

// A null model, or one without a profile or id, belongs to no family. Unlike console names, ids
// are compared with letter case, and the system_id argument must not be null because strcmp reads
// it.
bool lm_profile_is(const LauncherModel* m, const char* system_id) {
  return m && m->profile && m->profile->system_id && strcmp(m->profile->system_id, system_id) == 0;
}

// Returns 1 for equal and 0 otherwise. Two null pointers count as unequal, so a missing name never
// matches another missing name.
int lps_streq_ci(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (;; ++a, ++b) {
    char ca = *a, cb = *b;
    // Folds a to z by arithmetic, independent of the locale. Other bytes, accented letters among
    // them, have to match exactly.
    if (ca >= 'a' && ca <= 'z') ca = char(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = char(cb - 'a' + 'A');
    // This also stops the walk when one text is shorter. For "GAME BOY" against "GAME BOY COLOR"
    // the ninth step compares the zero byte with a space and returns 0, so neither pointer runs
    // past its end.
    if (ca != cb) return 0;
    // Both bytes are equal at this point, so a zero in one means that both texts ended together.
    if (!ca) return 1;
  }
}
