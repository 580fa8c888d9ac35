// The launcher model against configurations, settings and files the tests make: initialisation
// and its normalisations, commit, the game file's size and checksums, the disc set and sibling
// discs, the disc verdict, memory cards, the BIOS status, the password display and the players.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disc_fixtures.h"
#include "launcher/crc32.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/sha1.h"

using disc_fixtures::TempDir;
using disc_fixtures::write_bytes;
using disc_fixtures::write_text;

namespace {

// The returned unique_ptr owns the model and frees it when the test's scope ends; the
// launcher_model functions get a borrowed pointer through get().
std::unique_ptr<LauncherModel> new_model() {
  return std::make_unique<LauncherModel>();
}

// Zero bytes leave the pointers null, the counts 0 and the offered flags off, so a test states
// just the fields it is about. It is also the "all zero" case of the first test.
TrelvikLauncherCConfig zero_config() {
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  return c;
}

// Zeroed settings are not a neutral start: initialisation corrects several of them, for example a
// rewind depth of 0 to 50 and a fast-forward speed of 0 to 2. A test that expects a value to
// survive has to set it.
LauncherSettings zero_settings() {
  LauncherSettings s;
  std::memset(&s, 0, sizeof s);
  return s;
}

// The smallest configuration that selects the PlayStation profile, with two players and therefore
// no multitap. The offered flags stay off, so choices that depend on them have to be switched on
// by the test.
TrelvikLauncherCConfig psx_config() {
  TrelvikLauncherCConfig c = zero_config();
  c.console_name = "PLAYSTATION";
  c.system_id = "psx";
  c.player_count = 2;
  return c;
}

// Repeatable bytes for checksum tests. The multiplication alone would repeat every 256 bytes;
// adding i >> 9 shifts each 512-byte block by one more. With seed 3, byte 0 is 21, byte 1 is 152,
// and byte 512 is 22 instead of 21 again, so data taken from the wrong block offset has different
// contents.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return v;
}

// Runs the scope in another working folder.
class ScopedCwd {
 public:
  // The old folder is read in the initialiser, before the body changes it. Should the change
  // throw, the destructor does not run, but then the working folder has not moved either.
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Declare this object after the TempDir it enters: locals are destroyed in reverse order, so the
  // process leaves the folder before the TempDir's own destructor runs.
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// ---- Fake host callbacks: each answers what the running test put into its record ----

struct FakeDisc {
  // Both the callback's return value and the switch for copying the verdict. With 0 the caller's
  // record stays as it was, which stands for a host that has no answer.
  int result = 1;
  TrelvikLauncherCDiscVerify verdict{};
  int calls = 0;
};
// The callback's signature has no context argument, so its answers have to come from a global.
// Tests assign a fresh FakeDisc before each case so that nothing carries over from the one before.
FakeDisc g_disc;
int fake_disc_verify(const char*, TrelvikLauncherCDiscVerify* out) {
  ++g_disc.calls;
  if (g_disc.result) *out = g_disc.verdict;
  return g_disc.result;
}

struct FakeBios {
  int result = 1;
  TrelvikLauncherCBiosVerify verdict{};
  // The path the model passed in, kept as a copy so that it can be compared after initialisation
  // has returned. An empty string here shows that the verifier was asked about the open BIOS.
  std::string last_path;
};
FakeBios g_bios;
// The path is stored even when the result is 0, so a test can check what was asked in the failing
// cases too. It is assigned to a std::string and so must not be null.
int fake_bios_verify(const char* path, TrelvikLauncherCBiosVerify* out) {
  g_bios.last_path = path;
  if (g_bios.result) *out = g_bios.verdict;
  return g_bios.result;
}

struct FakeCard {
  int result = 1;
  TrelvikLauncherCMemcard summary{};
  // Set by the callback from the state in which it received the caller's record. It means
  // something only after a call, so the test reads it just in the cases that have both a callback
  // and a path.
  bool record_was_zero = false;
};
FakeCard g_card;
// The comparison has to come before the summary is copied over the record. It covers the whole
// structure, padding included, which is why the reference is cleared with memset: the model is
// expected to clear the full record before asking the host.
int fake_memcard(const char*, TrelvikLauncherCMemcard* out) {
  TrelvikLauncherCMemcard zero;
  std::memset(&zero, 0, sizeof zero);
  g_card.record_was_zero = std::memcmp(out, &zero, sizeof zero) == 0;
  if (g_card.result) *out = g_card.summary;
  return g_card.result;
}

// ---- Initialisation ----

TEST(LauncherModelInit, WithoutAConfigurationOrWithAZeroOne) {
  // A null tweak leaves the configuration zeroed. The tweaks are lambdas without captures, so they
  // convert to plain function pointers.
  struct Case {
    const char* name;
    bool with_config;
    void (*tweak)(TrelvikLauncherCConfig*);
    const LauncherSystemProfile* profile;
  };
  // With neither a console name nor a system id, the profile is inferred from what is offered: pad
  // modes, window size, renderer, supersampling or deadzone each lead to PlayStation. Vsync does
  // not, and like an empty configuration it falls back to SNES.
  const Case cases[] = {
      {"no configuration", false, nullptr, &kSystemProfileSnes},
      {"all zero", true, nullptr, &kSystemProfileSnes},
      {"pad modes offered", true, [](TrelvikLauncherCConfig* c) { c->pad_modes_offered = 1; },
       &kSystemProfilePsx},
      {"window size offered", true, [](TrelvikLauncherCConfig* c) { c->window_size_offered = 1; },
       &kSystemProfilePsx},
      {"renderer offered", true, [](TrelvikLauncherCConfig* c) { c->renderer_choice_offered = 1; },
       &kSystemProfilePsx},
      {"supersampling offered", true,
       [](TrelvikLauncherCConfig* c) { c->supersampling_offered = 1; }, &kSystemProfilePsx},
      {"deadzone offered", true, [](TrelvikLauncherCConfig* c) { c->deadzone_offered = 1; },
       &kSystemProfilePsx},
      {"another flag", true, [](TrelvikLauncherCConfig* c) { c->vsync_offered = 1; },
       &kSystemProfileSnes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrelvikLauncherCConfig cfg = zero_config();
    if (c.tweak) c.tweak(&cfg);
    auto m = new_model();
    // The remaining expectations are the same for all the cases: a null configuration and one with
    // a single flag set get the same texts and starting state, and a player count of 0 becomes 2.
    launcher_model_init(m.get(), nullptr, c.with_config ? &cfg : nullptr, nullptr);
    EXPECT_STREQ(m->game_title, "Unknown Game");
    EXPECT_STREQ(m->game_region, "");
    EXPECT_STREQ(m->game_file_noun, "ROM");
    EXPECT_EQ(m->player_count, 2);
    EXPECT_EQ(m->profile, c.profile);
    EXPECT_EQ(m->disc_verify, nullptr);
    EXPECT_EQ(m->bios_verify, nullptr);
    EXPECT_EQ(m->defaults_available, 0);
    EXPECT_EQ(m->has_game_file, 0);
    EXPECT_STREQ(m->game_name, "(none)");
    EXPECT_STREQ(m->game_size_text, "--");
    EXPECT_EQ(m->view, LAUNCHER_VIEW_DASHBOARD);
    EXPECT_EQ(m->launcher_result, LAUNCHER_RESULT_RUNNING);
    EXPECT_EQ(m->job_progress, -1.0f);
    EXPECT_EQ(m->setup_step, 1);
    EXPECT_EQ(m->toolchain_auto_download, 1);
  }
}

TEST(LauncherModelInit, ConsoleNamesChooseTheFamilyAndItsPlayerLimit) {
  // players is what the configuration asks for, player_count what the model is expected to make of
  // it for that console.
  struct Case {
    const char* console_name;
    int32_t players;
    const LauncherSystemProfile* profile;
    int32_t player_count;
  };
  // A count of 0 means the default of 2; others are held between 1 and the console's limit, so
  // PlayStation turns 12 into 8 and -3 into 1, SNES turns 4 into 2, and Game Boy Advance turns 2
  // into 1. Names match regardless of case but as a whole: "PLAYSTATION 2" is not PlayStation and
  // takes the SNES fallback.
  const Case cases[] = {
      {"PLAYSTATION", 4, &kSystemProfilePsx, 4},
      {"PlayStation", 0, &kSystemProfilePsx, 2},
      {"PLAYSTATION", 12, &kSystemProfilePsx, 8},
      {"playstation", -3, &kSystemProfilePsx, 1},
      {"Super Nintendo", 4, &kSystemProfileSnes, 2},
      {"NINTENDO 64", 4, &kSystemProfileN64, 4},
      {"sega genesis", 2, &kSystemProfileGenesis, 2},
      {"GENESIS", 2, &kSystemProfileGenesis, 2},
      {"Game Boy Advance", 2, &kSystemProfileGba, 1},
      {"NINTENDO", 2, &kSystemProfileNes, 2},
      {"Nintendo Entertainment System", 2, &kSystemProfileNes, 2},
      {"GAME BOY COLOR", 1, &kSystemProfileGbc, 1},
      {"game boy", 1, &kSystemProfileGb, 1},
      {"NINTENDO DS", 1, &kSystemProfileNds, 1},
      {"MASTER SYSTEM", 2, &kSystemProfileSmsGg, 2},
      {"VIRTUAL BOY", 1, &kSystemProfileVb, 1},
      {"PLAYSTATION 2", 2, &kSystemProfileSnes, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.console_name);
    TrelvikLauncherCConfig cfg = zero_config();
    // system_id stays null here, so the console name alone has to lead to the profile.
    cfg.console_name = c.console_name;
    cfg.player_count = c.players;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &cfg, nullptr);
    EXPECT_EQ(m->profile, c.profile);
    EXPECT_EQ(m->player_count, c.player_count);
  }
  // Equality ignores case but needs the same length, so a prefix is not a match. Two null strings
  // do not count as equal, which keeps an unset name from matching an unset entry.
  EXPECT_EQ(lps_streq_ci("psx", "PSX"), 1);
  EXPECT_EQ(lps_streq_ci("psx", "psx1"), 0);
  EXPECT_EQ(lps_streq_ci(nullptr, nullptr), 0);
}

TEST(LauncherModelInit, PsxProfileAsTheScreensReadIt) {
  const LauncherSystemProfile& p = kSystemProfilePsx;
  EXPECT_STREQ(p.system_id, "psx");
  // Fatal if wrong, because the lines below read entry 23 and loop up to this count.
  ASSERT_EQ(p.button_count, 24);
  EXPECT_STREQ(p.pad_buttons[0].label, "Up");
  EXPECT_STREQ(p.pad_buttons[6].label, "Cross");
  EXPECT_STREQ(p.pad_buttons[23].label, "R-Stick Right");
  // A button's id equals its position in the table, so an id can be used directly as an index.
  // Inserting or reordering entries without renumbering them breaks this.
  for (int i = 0; i < p.button_count; ++i) EXPECT_EQ(p.pad_buttons[i].id, i);
  EXPECT_EQ(p.max_players, 8);
  EXPECT_EQ(p.save_kind, LAUNCHER_SAVE_MEMCARDS);
  EXPECT_EQ(p.card_slots, 2);
  EXPECT_EQ(p.disc_based, 1);
  EXPECT_EQ(p.hotkey_mask, 0xC391u);
  EXPECT_STREQ(p.file_type_label, "PlayStation disc (.cue/.bin/.img/.iso/.car/.chd)");
  // Checked fatally first, since the next comparison builds its vector from the pointer and this
  // count.
  ASSERT_EQ(p.file_pattern_count, 6);
  EXPECT_EQ(std::vector<std::string>(p.file_patterns, p.file_patterns + p.file_pattern_count),
            (std::vector<std::string>{"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"}));
  EXPECT_STREQ(p.pad_analog_image, "pad_analog.tga");
  EXPECT_STREQ(p.brand_image, "brand_psx.tga");
  EXPECT_EQ(p.wordmark_image, nullptr);
  EXPECT_STREQ(p.dashboard_panels[2], "save");
  // The panel list ends with a null entry after its third name.
  EXPECT_EQ(p.dashboard_panels[3], nullptr);
  EXPECT_STREQ(p.controller_panels[0], "controller_config");
}

// Without a settings record the model starts from zeros and still runs the same corrections:
// rewind 0/0 becomes 50/15, both card slots are inserted, and fast-forward becomes 2. Volume 0 is
// a legal value and stays.
TEST(LauncherModelInit, NullSettingsStartZeroedAndNormalisedAndCommitNothing) {
  TrelvikLauncherCConfig cfg = psx_config();
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &cfg, nullptr);
  EXPECT_EQ(m->settings.rewind_depth, 50);
  EXPECT_EQ(m->settings.rewind_interval, 15);
  EXPECT_EQ(m->settings.memcard_enabled[0], 1);
  EXPECT_EQ(m->settings.memcard_enabled[1], 1);
  EXPECT_EQ(m->settings.fast_forward_speed, 2);
  EXPECT_EQ(m->settings.volume, 0);
  launcher_model_commit(m.get(), nullptr);  // no record: nothing written, nothing read
  launcher_model_commit(nullptr, nullptr);

  LauncherSettings host;
  // A pattern unlike the model's settings, so bytes that commit failed to write would show up in
  // the comparison.
  std::memset(&host, 0x55, sizeof host);
  // Changed after initialisation, so the commit has to deliver the model's current settings and
  // not the ones it started with.
  m->settings.volume = 77;
  launcher_model_commit(m.get(), &host);
  // Compares the raw bytes, so commit has to copy the structure as a whole; copying field by field
  // could leave the 0x55 in the padding.
  EXPECT_EQ(std::memcmp(&host, &m->settings, sizeof host), 0);
}

// A value that is not among the accepted ones goes back to the default of 50 or 15 and not to its
// nearest neighbour: an interval of 31 becomes 15 although 30 is accepted. Depth and interval are
// judged separately, so 200/20 keeps its depth and 75/1 keeps its interval.
TEST(LauncherModelInit, RewindValuesBackInRange) {
  struct Case {
    int32_t depth, interval, want_depth, want_interval;
  };
  const Case cases[] = {
      {100, 30, 100, 30}, {200, 20, 200, 15}, {75, 1, 50, 1},
      {0, 0, 50, 15},     {150, 12, 150, 12}, {-50, 31, 50, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.interval));
    LauncherSettings s = zero_settings();
    s.rewind_depth = c.depth;
    s.rewind_interval = c.interval;
    TrelvikLauncherCConfig cfg = psx_config();
    auto m = new_model();
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    EXPECT_EQ(m->settings.rewind_depth, c.want_depth);
    EXPECT_EQ(m->settings.rewind_interval, c.want_interval);
  }
}

TEST(LauncherModelInit, ChoicesBroughtIntoTheOfferedRange) {
  const char* const renderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
  const char* const languages[] = {"English", "Deutsch"};
  // set puts one value into otherwise prepared settings; check looks at the outcome for that
  // choice alone, so corrections to other fields do not disturb a case.
  struct Case {
    const char* name;
    void (*set)(LauncherSettings*);
    bool (*check)(const LauncherSettings&);
  };
  // Two kinds of correction appear. Some values are held at the nearest end, such as supersampling
  // 9 to 4 or language 4 to 1, the last of two labels. Others fall back to a fixed choice:
  // renderer 5 becomes 1 and not the last label 2, FMV filter 0 becomes 4, and an interpolation
  // rate of 60 becomes 0.
  const Case cases[] = {
      {"window width", [](LauncherSettings* s) { s->window_width = 1000; },
       [](const LauncherSettings& s) { return s.window_width == 960; }},
      {"window width kept", [](LauncherSettings* s) { s->window_width = 1600; },
       [](const LauncherSettings& s) { return s.window_width == 1600; }},
      {"supersampling 0", [](LauncherSettings* s) { s->supersampling = 0; },
       [](const LauncherSettings& s) { return s.supersampling == 1; }},
      {"supersampling 9", [](LauncherSettings* s) { s->supersampling = 9; },
       [](const LauncherSettings& s) { return s.supersampling == 4; }},
      {"screen kind", [](LauncherSettings* s) { s->screen_kind = 7; },
       [](const LauncherSettings& s) { return s.screen_kind == 3; }},
      {"texture filter", [](LauncherSettings* s) { s->texture_filter = 5; },
       [](const LauncherSettings& s) { return s.texture_filter == 1; }},
      {"fmv filter", [](LauncherSettings* s) { s->fmv_filter = 0; },
       [](const LauncherSettings& s) { return s.fmv_filter == 4; }},
      {"renderer past the labels", [](LauncherSettings* s) { s->renderer_index = 5; },
       [](const LauncherSettings& s) { return s.renderer_index == 1; }},
      {"renderer within the labels", [](LauncherSettings* s) { s->renderer_index = 2; },
       [](const LauncherSettings& s) { return s.renderer_index == 2; }},
      {"interpolation rate", [](LauncherSettings* s) { s->interp_fps = 60; },
       [](const LauncherSettings& s) { return s.interp_fps == 0; }},
      {"interpolation rate kept", [](LauncherSettings* s) { s->interp_fps = 165; },
       [](const LauncherSettings& s) { return s.interp_fps == 165; }},
      {"vsync", [](LauncherSettings* s) { s->vsync = 0; },
       [](const LauncherSettings& s) { return s.vsync == 1; }},
      {"language", [](LauncherSettings* s) { s->language_index = 4; },
       [](const LauncherSettings& s) { return s.language_index == 1; }},
      {"deadzone rounded toward zero", [](LauncherSettings* s) { s->player_deadzone[0] = 23; },
       [](const LauncherSettings& s) {
         // The second player's deadzone was 0 and must end up equal to the first player's: one
         // value applies to both. Rounding is downward, so 23 gives 20 and not 25.
         return s.player_deadzone[0] == 20 && s.player_deadzone[1] == 20;
       }},
      {"deadzone held at 50", [](LauncherSettings* s) { s->player_deadzone[0] = 80; },
       [](const LauncherSettings& s) {
         // The upper limit is applied before the value is shared, so the second player gets 50 as
         // well and not the original 80.
         return s.player_deadzone[0] == 50 && s.player_deadzone[1] == 50;
       }},
      {"card slots inserted", [](LauncherSettings* s) { s->memcard_enabled[1] = 0; },
       [](const LauncherSettings& s) { return s.memcard_enabled[1] == 1; }},
      {"adaptive view not offered", [](LauncherSettings* s) { s->adaptive_view = 1; },
       [](const LauncherSettings& s) { return s.adaptive_view == 0; }},
      {"rom patch not offered",
       [](LauncherSettings* s) {
         // Both the switch and the path are filled in, because initialisation has to drop both
         // when the configuration does not offer patches.
         s->rom_patch_enabled = 1;
         std::strcpy(s->rom_patch_path, "/p/fix.ips");
       },
       [](const LauncherSettings& s) { return s.rom_patch_enabled == 0 && !s.rom_patch_path[0]; }},
      {"patched file forgotten", [](LauncherSettings* s) { std::strcpy(s->patched_sha1, "ab"); },
       [](const LauncherSettings& s) { return !s.patched_sha1[0]; }},
      {"netplay request dropped", [](LauncherSettings* s) { s->netplay_request.launch.active = 1; },
       [](const LauncherSettings& s) { return s.netplay_request.launch.active == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrelvikLauncherCConfig cfg = psx_config();
    // Switches on the choices under test, so their values are checked against what is offered.
    // Adaptive view and the ROM patch are deliberately left off: their cases expect the setting to
    // be cleared.
    cfg.window_size_offered = cfg.supersampling_offered = cfg.screen_kind_offered = 1;
    cfg.texture_filter_offered = cfg.fmv_filter_offered = cfg.renderer_choice_offered = 1;
    cfg.interp_fps_offered = cfg.vsync_offered = cfg.deadzone_offered = 1;
    cfg.renderer_labels = renderers;
    cfg.renderer_count = 3;
    cfg.language_labels = languages;
    cfg.language_count = 2;
    LauncherSettings s = zero_settings();
    // Acceptable values to begin with, since a zero in supersampling, the FMV filter or vsync
    // would itself be corrected. They must be set before the case's own change, or they would
    // overwrite it.
    s.window_width = 1280;
    s.supersampling = 2;
    s.fmv_filter = 2;
    s.vsync = 2;
    c.set(&s);
    auto m = new_model();
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    EXPECT_TRUE(c.check(m->settings));
  }
}

// Bit n of the mask offers aspect n, and an index that is not offered moves down to the next one
// that is. Mask 0x2 with index 2 gives 1; mask 0x4 with index 5 gives 2. Index 0 is the floor even
// when its bit is clear, so mask 0x4 with index 1 gives 0. An empty mask restricts nothing and
// index 2 stays.
TEST(LauncherModelInit, AspectStepsDownToAnOfferedOne) {
  struct Case {
    uint32_t mask;
    int32_t index, want;
  };
  const Case cases[] = {{0x2, 2, 1}, {0x4, 1, 0}, {0x6, 2, 2}, {0x4, 5, 2}, {0x0, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mask) + ":" + std::to_string(c.index));
    TrelvikLauncherCConfig cfg = psx_config();
    cfg.aspect_mask = c.mask;
    LauncherSettings s = zero_settings();
    s.aspect_index = c.index;
    auto m = new_model();
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    EXPECT_EQ(m->settings.aspect_index, c.want);
  }
}

// Pad mode 1 is analog and 2 is D-Pad. When players choose for themselves, a player on the
// keyboard gets 2, another player's unset mode 0 becomes 1, and a mode already set to 1 stays.
TEST(LauncherModelInit, PadModesAssistCodesAndLabels) {
  TrelvikLauncherCConfig cfg = psx_config();
  cfg.pad_modes_offered = 1;
  cfg.per_player_pad_mode = 1;
  // Default codes for the assists, 0 meaning none. The configuration holds plain pointers to both
  // arrays, so they have to live as long as the model is being initialised from it.
  const int32_t kb[8] = {59, 60, 0, 0, 0, 0, 0, 0};
  const int32_t pad[8] = {1272, 2040, 0, 0, 0, 0, 0, 0};
  cfg.assist_kb_default_codes = kb;
  cfg.assist_pad_default_codes = pad;
  cfg.assist_offered = 1;
  cfg.assist_count = 2;
  LauncherSettings s = zero_settings();
  s.player_source[0] = 1;  // keyboard
  s.player_source[1] = 2;
  s.player_pad_mode[1] = 0;
  s.player_pad_mode[2] = 1;
  // Assist 0 has no code of its own and takes the default 59. Assist 1 brings 61, which must win
  // over the default 60.
  s.assist_kb_binds[1] = 61;
  auto m = new_model();
  launcher_model_init(m.get(), &s, &cfg, nullptr);
  EXPECT_EQ(m->settings.player_pad_mode[0], 2);
  EXPECT_EQ(m->settings.player_pad_mode[1], 1);
  EXPECT_EQ(m->settings.player_pad_mode[2], 1);
  EXPECT_EQ(m->settings.assist_kb_binds[0], 59);
  EXPECT_EQ(m->settings.assist_kb_binds[1], 61);  // the player's own code stays
  EXPECT_EQ(m->settings.assist_pad_binds[1], 2040);
  // The model also keeps the configured defaults apart from the player's current binds.
  EXPECT_EQ(m->assist_pad_defaults[0], 1272);
  // The first index is the player, the second the button, up to 23 for the last of the 24. The
  // settings carry no key binds, yet the first player gets keyboard labels from the defaults; the
  // second player gets none.
  EXPECT_STREQ(m->kb_label[0][0], "Up");
  EXPECT_STREQ(m->kb_label[0][11], "RShift");
  EXPECT_STREQ(m->kb_label[0][12], "(unbound)");
  EXPECT_STREQ(m->kb_label[0][23], "(unbound)");
  EXPECT_STREQ(m->pad_label[0][0], "(unbound)");
  EXPECT_STREQ(m->kb_alt_label[0][5], "(unbound)");
  EXPECT_STREQ(m->kb_label[1][0], "(unbound)");
  EXPECT_STREQ(m->hotkey_label[3], "");

  // With one mode for everybody, the per-player values are overwritten for all eight slots,
  // including the keyboard player's. The same model is initialised a second time, so nothing from
  // the first pass may survive in them.
  cfg.per_player_pad_mode = 0;
  cfg.fixed_pad_mode = 7;  // held at 2
  launcher_model_init(m.get(), &s, &cfg, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m->settings.player_pad_mode[i], 2) << i;
}

TEST(LauncherModelInit, NetplayScreenStartsFromTheHostsTable) {
  // Static members of a local struct convert to the plain function pointers the table holds. They
  // ignore the context argument.
  struct Table {
    static const char* name(void*) { return "Kestrel"; }
    static const char* url(void*) { return "lobby.invalid:9000"; }
    static int in_lobby(void*) { return 1; }
  };
  TrelvikLauncherCNetplayCallbacks np;
  // The callbacks not set below stay null, so initialisation has to get by with a partly filled
  // table.
  std::memset(&np, 0, sizeof np);
  np.default_player_name = Table::name;
  np.server_url = Table::url;
  np.in_lobby = Table::in_lobby;
  TrelvikLauncherCConfig cfg = psx_config();
  cfg.player_count = 4;
  cfg.netplay_offered = 1;
  cfg.netplay_callbacks = &np;
  cfg.netplay_open_at_start = 1;
  cfg.netplay_invite_text = "join me";
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &cfg, nullptr);
  // The host's player name supplies both the nickname and the lobby name built from it. The port,
  // direct address and IP text are starting values that come from neither the table nor the
  // configuration, and the lobby size follows the player count of 4.
  EXPECT_TRUE(m->netplay_available);
  EXPECT_STREQ(m->settings.netplay_nickname, "Kestrel");
  EXPECT_STREQ(m->netplay_host_lobby_name, "Kestrel's Lobby");
  EXPECT_STREQ(m->netplay_server_url, "lobby.invalid:9000");
  EXPECT_STREQ(m->netplay_port_text, "7777");
  EXPECT_STREQ(m->netplay_direct_address, "127.0.0.1");
  EXPECT_STREQ(m->netplay_advertised_ip, "Detecting...");
  EXPECT_EQ(m->netplay_host_max_players, 4);
  EXPECT_EQ(m->view, LAUNCHER_VIEW_NETPLAY);
  EXPECT_EQ(m->netplay_lobby_active, 1);
  EXPECT_STREQ(m->netplay_join_entry, "join me");

  cfg.netplay_offered = 0;  // the table alone does not make netplay available
  // The request to open at start is still set, but it has no effect once netplay is unavailable,
  // so the dashboard is shown.
  launcher_model_init(m.get(), nullptr, &cfg, nullptr);
  EXPECT_FALSE(m->netplay_available);
  EXPECT_EQ(m->view, LAUNCHER_VIEW_DASHBOARD);
}

// ---- Disc set ----

TEST(LauncherModelDiscs, TheSetEndsAtTheFirstEntryWithoutAPath) {
  // An entry holds a number, an optional label and a path. A null path and an empty one both count
  // as no path. The files need not exist: building the set looks at the entries and not at the
  // disk.
  const TrelvikLauncherCDiscEntry two_holes[] = {
      {1, nullptr, "/d/a.cue"}, {2, nullptr, ""}, {3, nullptr, "/d/c.cue"}};
  const TrelvikLauncherCDiscEntry first_empty[] = {{1, nullptr, nullptr}, {2, nullptr, "/d/b.cue"}};
  const TrelvikLauncherCDiscEntry three[] = {
      {1, nullptr, "/d/a.cue"}, {2, nullptr, "/d/b.cue"}, {3, nullptr, "/d/c.cue"}};
  struct Case {
    const char* name;
    const TrelvikLauncherCDiscEntry* discs;
    int32_t count;
    int32_t want_count;
  };
  // The set is the unbroken run of entries with a path, within the given count. A gap in second
  // place cuts off the valid third entry as well, leaving 1, and a gap in first place leaves
  // nothing. A negative count is treated as 0.
  const Case cases[] = {
      {"second entry empty", two_holes, 3, 1},
      {"first entry without path", first_empty, 2, 0},
      {"count given short", three, 2, 2},
      {"count given negative", three, -1, 0},
      {"all three", three, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrelvikLauncherCConfig cfg = psx_config();
    cfg.discs = c.discs;
    cfg.disc_count = c.count;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &cfg, nullptr);
    EXPECT_EQ(launcher_model_disc_count(m.get()), c.want_count);
    // An empty set is also recognisable by its null pointer, and its selection is -1. A set with
    // entries starts at index 0.
    EXPECT_EQ(m->discs == nullptr, c.want_count == 0);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), c.want_count ? 0 : -1);
  }
}

TEST(LauncherModelDiscs, SettingsDiscNumberSelectsWithinTheSet) {
  // The third entry has the number 0, so its shown number has to be derived from its position.
  const TrelvikLauncherCDiscEntry three[] = {
      {1, nullptr, "/d/a.cue"}, {2, "Second", "/d/b.cue"}, {0, nullptr, "/d/c.cue"}};
  struct Case {
    int32_t disc_number, want_index;
  };
  // The setting counts from 1 and the selection from 0, so 2 selects index 1. Values outside the
  // set are held at its ends: 5 selects index 2, while 0 and -4 select index 0.
  for (const Case& c : {Case{5, 2}, Case{0, 0}, Case{2, 1}, Case{-4, 0}}) {
    SCOPED_TRACE(c.disc_number);
    TrelvikLauncherCConfig cfg = psx_config();
    cfg.discs = three;
    cfg.disc_count = 3;
    LauncherSettings s = zero_settings();
    s.disc_number = c.disc_number;
    auto m = new_model();
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), c.want_index);
  }
  TrelvikLauncherCConfig cfg = psx_config();
  cfg.discs = three;
  cfg.disc_count = 3;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &cfg, nullptr);
  // An entry's own label wins; without one the text is "Disc" and the number. Indexes outside the
  // set give an empty string or 0, so callers can ask without checking first.
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc 1");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Second");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "Disc 3");  // number 0 counts from the index
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 3), "");
  EXPECT_EQ(launcher_model_disc_number(m.get(), 2), 3);
  EXPECT_EQ(launcher_model_disc_number(m.get(), -1), 0);
  // The suggested name is the file name of the entry's path, without the folder.
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "b.cue");
  EXPECT_STREQ(launcher_model_disc_path(m.get(), 9), "");
}

TEST(LauncherModelDiscs, TheChosenFileFindsItsSlotByName) {
  const TrelvikLauncherCDiscEntry set[] = {{1, nullptr, "/b/game (disc 1).cue"},
                                           {2, nullptr, "/b/game (disc 2).cue"}};
  struct Case {
    const char* path;
    int32_t selected;
    const char* slot0_user;
    const char* slot1_user;
  };
  // A file that matches a slot is opened from the chosen path without being recorded as that
  // slot's own path. "Other.iso" matches none, so it is taken as the player's file for the first
  // slot.
  const Case cases[] = {
      {"/a/Game (Disc 2).BIN", 1, "", ""},
      {"/b/game (disc 1).cue", 0, "", ""},
      {"/c/Other.iso", 0, "/c/Other.iso", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TrelvikLauncherCConfig cfg = psx_config();
    cfg.discs = set;
    cfg.disc_count = 2;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &cfg, nullptr);
    launcher_model_set_rom(m.get(), c.path);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), c.selected);
    // The setting follows the selection, counted from 1, so the same disc is selected at the next
    // start.
    EXPECT_EQ(m->settings.disc_number, c.selected + 1);
    EXPECT_STREQ(m->disc_user_path[0], c.slot0_user);
    EXPECT_STREQ(m->disc_user_path[1], c.slot1_user);
    EXPECT_STREQ(launcher_model_rom_path(m.get()), c.path);
  }
  // Choosing the other disc opens its file; a path given for it replaces the default.
  TrelvikLauncherCConfig cfg = psx_config();
  cfg.discs = set;
  cfg.disc_count = 2;
  auto m = new_model();
  launcher_model_init(m.get(), nullptr, &cfg, "/b/game (disc 1).cue");
  launcher_model_select_disc(m.get(), 1);
  EXPECT_STREQ(m->game_path, "/b/game (disc 2).cue");
  // Slot 1 is the selected one, so changing its path changes the game file at once.
  launcher_model_set_disc_path(m.get(), 1, "/e/two.cue");
  EXPECT_STREQ(m->game_path, "/e/two.cue");
  // Null removes the player's path and the slot returns to the configured one, again taking the
  // game file with it.
  launcher_model_set_disc_path(m.get(), 1, nullptr);
  EXPECT_STREQ(m->game_path, "/b/game (disc 2).cue");
}

TEST(LauncherModelDiscs, AutofillFindsSiblingsBesideTheFirstDisc) {
  struct Case {
    const char* anchor;
    const char* sibling;   // created beside the anchor
    const char* expected;  // slot 2's path after autofill; "" = stays empty
  };
  // The sibling's name is derived by changing the disc number in the first disc's name. "Disc 10"
  // is not disc 1 followed by a 0, so the existing "Disc 20" must not be picked up, and a file for
  // disc 3 does not fill slot 2.
  const Case cases[] = {
      {"Game (Disc 1).cue", "Game (Disc 2).cue", "Game (Disc 2).cue"},
      {"Game CD1.cue", "Game CD2.cue", "Game CD2.cue"},
      {"Game disc1.cue", "Game disc2.cue", "Game disc2.cue"},
      {"Game Disc 10.cue", "Game Disc 20.cue", ""},
      {"Game (Disc 1).cue", "Game (Disc 3).cue", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    // Paths relative to the folder, so that no "cd" or "disc" in the folder's own name can take
    // part in the renumbering.
    TempDir dir;
    // Entered after the folder is created and, by the order of destruction, left before it goes
    // away.
    ScopedCwd in_dir(dir.path());
    const std::string anchor = c.anchor;
    const std::string sibling = c.sibling;
    write_text(dir / anchor, "FILE \"x.bin\" BINARY\n");
    write_text(dir / sibling, "FILE \"y.bin\" BINARY\n");
    // This file is never created, so slot 2 has a path but no readable file, and autofill has
    // something to look for.
    const std::string missing = "missing.cue";
    // The entries borrow these strings' characters, so the strings are declared before the model
    // and outlive it.
    const TrelvikLauncherCDiscEntry set[] = {{1, nullptr, anchor.c_str()},
                                             {2, nullptr, missing.c_str()}};
    TrelvikLauncherCConfig cfg = psx_config();
    cfg.discs = set;
    cfg.disc_count = 2;
    LauncherSettings s = zero_settings();
    s.disc_number = 2;  // the second disc is in use: a found file becomes the game file
    auto m = new_model();
    launcher_model_init(m.get(), &s, &cfg, missing.c_str());
    const std::string want = c.expected;
    // The return value is the number of slots filled. When nothing is found, the slot's user path
    // stays empty and the game file remains the missing one.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), want.empty() ? 0 : 1);
    EXPECT_EQ(m->disc_user_path[1], want);
    EXPECT_EQ(std::string(m->game_path), want.empty() ? missing : want);
    // The first disc exists and counts as ready in all five cases; a found sibling makes it two.
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), want.empty() ? 1 : 2);
  }
}

// ---- Game file ----

TEST(LauncherModelGameFile, SizeTextAndName) {
  TempDir dir;
  // 1049088 bytes are 1 MB and 512 bytes, or 1.0005 MB, which is shown as 1.00. The next file,
  // 1000 bytes over 3 MB, likewise shows 3.00 and 24 Mbit.
  write_bytes(dir / "one.bin", std::vector<uint8_t>(1049088, 1));
  write_bytes(dir / "big.bin", std::vector<uint8_t>(3 * 1048576 + 1000, 1));
  write_bytes(dir / "empty.bin", {});
  // Kept in a variable because the table below stores a bare pointer to its characters.
  const std::string folder_name = dir.path().filename().string();
  struct Case {
    std::string path;
    const char* size_text;
    const char* name;
  };
  // An empty file shows no size, just like a missing one. Both slash and backslash separate
  // folders, so a Windows path gives "win.bin" on other platforms too.
  const Case cases[] = {
      {(dir / "one.bin").string(), "1.00 MB (8 Mbit)", "one.bin"},
      {(dir / "big.bin").string(), "3.00 MB (24 Mbit)", "big.bin"},
      {(dir / "empty.bin").string(), "--", "empty.bin"},
      {(dir / "absent.bin").string(), "--", "absent.bin"},
      {dir.path().string(), "--", folder_name.c_str()},  // a folder opens but cannot be read
      {"C:\\games\\win.bin", "--", "win.bin"},
      {"", "--", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto m = new_model();
    TrelvikLauncherCConfig cfg = psx_config();
    launcher_model_init(m.get(), nullptr, &cfg, nullptr);
    launcher_model_set_rom(m.get(), c.path.c_str());
    EXPECT_STREQ(m->game_size_text, c.size_text);
    EXPECT_STREQ(m->game_name, c.name);
    // This flag says that a path was chosen and not that the file exists: the absent file gives 1
    // and just the empty path gives 0.
    EXPECT_EQ(m->has_game_file, c.path.empty() ? 0 : 1);
  }
  // Readable means that a file can be opened and read, which a folder cannot. An empty file passes
  // even though it shows no size.
  EXPECT_FALSE(lm_file_readable(dir.path().c_str()));
  EXPECT_TRUE(lm_file_readable((dir / "empty.bin").c_str()));
}

// Checksums cover the game data without a 16-byte iNES header or a 512-byte copier header. The
// sizes are chosen for this: 24592 is 24576 + 16, and 1049088 is 1048576 + 512. A 16-byte file
// with the NES magic has nothing after a header, so all of it is summed.
TEST(LauncherModelGameFile, CartridgeHeadersAreLeftOutOfTheChecksums) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* console;
    size_t size;
    size_t header;
    bool ines;
  };
  const Case cases[] = {
      {"iNES image", "NINTENDO", 24592, 16, true},
      {"copier header", "SUPER NINTENDO", 1049088, 512, false},
      {"plain file", "SUPER NINTENDO", 1048576, 0, false},
      {"NES magic without the header size", "NINTENDO", 16, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = pattern(c.size, 3);
    // Written over the pattern before the file is saved and the checksums are computed, so that
    // both see the same bytes.
    if (c.ines) std::memcpy(file.data(), "NES\x1A", 4);
    const std::string path = (dir / "game.rom").string();
    write_bytes(path, file);
    // The expected values are computed over the body alone. A model that included the header would
    // get different sums.
    const uint8_t* body = file.data() + c.header;
    const size_t len = file.size() - c.header;
    uint8_t sha1[20];
    char sha1_text[41];
    trelvikui_sha1_compute(body, len, sha1);
    trelvikui_sha1_hex(sha1, sha1_text);
    std::string upper = sha1_text;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // One match in the list is enough. The malformed first entry must be passed over without
    // ending the search, and the second is in upper case to show that hexadecimal case does not
    // matter, while the model's own text stays lower case.
    const char* const sha1s[] = {"short", upper.c_str()};

    TrelvikLauncherCConfig cfg = zero_config();
    cfg.console_name = c.console;
    cfg.expected_crc32 = trelvikui_crc32_compute(body, len);
    cfg.has_expected_crc32 = 1;
    cfg.expected_sha1 = sha1s;
    cfg.expected_sha1_count = 2;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &cfg, path.c_str());
    EXPECT_EQ(m->crc32_ok, 1);
    EXPECT_EQ(m->sha1_ok, 1);
    EXPECT_STREQ(m->game_sha1, sha1_text);
    EXPECT_TRUE(launcher_model_rom_verified(m.get()));

    // One flipped bit makes the CRC wrong while the SHA-1 list still matches. The file then no
    // longer counts as verified, so a matching SHA-1 does not make up for a wrong CRC.
    cfg.expected_crc32 ^= 1;
    launcher_model_init(m.get(), nullptr, &cfg, path.c_str());
    EXPECT_EQ(m->crc32_ok, 0);
    EXPECT_FALSE(launcher_model_rom_verified(m.get()));
  }
}

// A host verdict is taken over but tidied on the way: identified 7 becomes 1, and the text fields
// are ended. Without a verdict the model fills in its own placeholder serial and the configured
// region, or NTSC-U when none is configured.
TEST(LauncherModelGameFile, DiscVerdictFromTheHostOrNotChecked) {
  TempDir dir;
  const std::string disc = (dir / "game.cue").string();
  write_text(disc, "FILE \"game.bin\" BINARY\n");
  TrelvikLauncherCDiscVerify host{};
  std::strcpy(host.serial, "SLUS-12345");
  std::strcpy(host.region, "NTSC-U");
  host.identified = 7;
  host.status = TRELVIK_DISC_ACCEPTED_WARNING;
  host.layout_accepted = 1;
  std::memset(host.fingerprint, 'f', sizeof host.fingerprint);  // a host that forgot the NUL
  std::strcpy(host.message, "CRC differs");
  struct Case {
    const char* name;
    bool verifier;
    int result;
    const char* region;
    int32_t status, identified;
    const char* serial;
    const char* want_region;
  };
  // The second and third cases reach the same "not checked" status by different routes: a verifier
  // that returns 0, and no verifier at all.
  const Case cases[] = {
      {"host verdict", true, 1, nullptr, TRELVIK_DISC_ACCEPTED_WARNING, 1, "SLUS-12345", "NTSC-U"},
      {"host gives none", true, 0, "PAL", TRELVIK_DISC_NOT_CHECKED, 0, "UNKN-00000", "PAL"},
      {"no verifier", false, 0, nullptr, TRELVIK_DISC_NOT_CHECKED, 0, "UNKN-00000", "NTSC-U"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset comes first, since it would wipe out the result and verdict set on the next two
    // lines.
    g_disc = FakeDisc{};
    g_disc.result = c.result;
    g_disc.verdict = host;
    TrelvikLauncherCConfig cfg = psx_config();
    cfg.game_region = c.region;
    if (c.verifier) cfg.disc_verify = fake_disc_verify;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &cfg, disc.c_str());
    EXPECT_EQ(m->disc_verdict.status, c.status);
    EXPECT_EQ(m->disc_verdict.identified, c.identified);
    EXPECT_STREQ(m->disc_verdict.serial, c.serial);
    EXPECT_STREQ(m->disc_verdict.region, c.want_region);
    if (c.result) {
      // The host's text has no terminator, so the model has to cut it at 64 characters and end it
      // itself.
      EXPECT_EQ(std::strlen(m->disc_verdict.fingerprint), 64u);
      EXPECT_STREQ(m->disc_verdict.message, "CRC differs");
    }
    // Removing the file clears the verdict completely: the serial is empty then and not the
    // placeholder used for a disc that could not be checked.
    launcher_model_set_rom(m.get(), "");
    EXPECT_EQ(m->disc_verdict.status, TRELVIK_DISC_NOT_CHECKED);
    EXPECT_STREQ(m->disc_verdict.serial, "");
  }
}

// ---- Memory cards, BIOS, password ----

TEST(LauncherModelMedia, MemoryCardInspection) {
  // callback, path, result and valid set up the case; inspected, want_valid and mask are what the
  // model should show for the first slot.
  struct Case {
    const char* name;
    bool callback;
    const char* path;
    int result;
    int32_t valid;
    uint8_t inspected, want_valid;
    uint16_t mask;
  };
  // The mask has one bit per used block: blocks 0, 2 and 14 give 0x0001 + 0x0004 + 0x4000 =
  // 0x4005. A file that is not a card still counts as inspected and keeps its mask. With no path,
  // no callback or no answer, everything stays 0.
  const Case cases[] = {
      {"summary", true, "/c/card1.mcd", 1, 1, 1, 1, 0x4005},
      {"not a card", true, "/c/card1.mcd", 1, 0, 1, 0, 0x4005},
      {"callback gives none", true, "/c/card1.mcd", 0, 1, 0, 0, 0},
      {"no path", true, "", 1, 1, 0, 0, 0},
      {"no callback", false, "/c/card1.mcd", 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_card = FakeCard{};
    g_card.result = c.result;
    g_card.summary.valid = c.valid;
    g_card.summary.used_blocks = 3;
    g_card.summary.block_in_use[0] = g_card.summary.block_in_use[2] =
        g_card.summary.block_in_use[14] = 1;
    TrelvikLauncherCConfig cfg = psx_config();
    if (c.callback) cfg.memcard_inspect = fake_memcard;
    LauncherSettings s = zero_settings();
    std::strcpy(s.memcard_path[0], c.path);
    auto m = new_model();
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    EXPECT_EQ(m->memcard_inspected[0], c.inspected);
    EXPECT_EQ(m->memcard_valid[0], c.want_valid);
    EXPECT_EQ(m->memcard_block_use[0], c.mask);
    // The second slot has no path, so it must stay uninspected even when the callback is there.
    EXPECT_EQ(m->memcard_inspected[1], 0);
    if (c.callback && c.path[0]) {
      EXPECT_TRUE(g_card.record_was_zero);
    }
  }
  // Must return without touching anything when there is no model.
  lm_inspect_memcard(nullptr, 0);
}

// An empty path means the open BIOS. Without a verifier the open BIOS is accepted as it is, and a
// file is accepted if it exists; with one, the host's answer decides.
TEST(LauncherModelMedia, BiosStatus) {
  TempDir dir;
  const std::string bios = (dir / "SCPH1001.BIN").string();
  // Sixteen bytes are enough: the file only has to exist, as the fake verifier does not read it.
  write_bytes(bios, std::vector<uint8_t>(16, 0));
  struct Case {
    const char* name;
    bool offered, verifier;
    std::string path;
    // result to message are what the fake host answers; ok, warn, build and text are what the
    // model should show.
    int result;
    int32_t accepted, crc_warning, needs_build;
    const char* message;
    uint8_t ok, warn, build;
    const char* text;
  };
  // For the open BIOS the host's needs_build is ignored, and an accepted answer without text shows
  // "Using OpenBIOS.". A refusal keeps its empty text. A verifier that returns 0 counts as a
  // failure even where the prepared verdict says accepted, because that verdict is not copied.
  const Case cases[] = {
      {"not offered", false, true, "", 0, 0, 0, 0, "", 1, 0, 0, ""},
      {"open BIOS, no verifier", true, false, "", 0, 0, 0, 0, "", 1, 0, 0, "Using OpenBIOS."},
      {"open BIOS accepted, no text", true, true, "", 1, 1, 0, 1, "", 1, 0, 0, "Using OpenBIOS."},
      {"open BIOS with the host's text", true, true, "", 1, 1, 1, 0, "Using bundled OpenBIOS.", 1,
       1, 0, "Using bundled OpenBIOS."},
      {"open BIOS refused", true, true, "", 1, 0, 0, 0, "", 0, 0, 0, ""},
      {"open BIOS, verifier gives none", true, true, "", 0, 1, 0, 0, "", 0, 0, 0,
       "BIOS verification failed."},
      {"file, no verifier", true, false, bios, 0, 0, 0, 0, "", 1, 0, 0, ""},
      {"missing file, no verifier", true, false, bios + ".gone", 0, 0, 0, 0, "", 0, 0, 0,
       "BIOS file not found."},
      {"file needs a build", true, true, bios, 1, 0, 1, 1, "rebuild", 0, 1, 1, "rebuild"},
      {"file accepted", true, true, bios, 1, 1, 0, 0, "OK", 1, 0, 0, "OK"},
      {"file, verifier gives none", true, true, bios, 0, 1, 0, 0, "", 0, 0, 0,
       "BIOS verification failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_bios = FakeBios{};
    g_bios.result = c.result;
    g_bios.verdict.accepted = c.accepted;
    g_bios.verdict.crc_warning = c.crc_warning;
    g_bios.verdict.needs_build = c.needs_build;
    std::strcpy(g_bios.verdict.message, c.message);
    TrelvikLauncherCConfig cfg = psx_config();
    cfg.bios_choice_offered = c.offered;
    if (c.verifier) cfg.bios_verify = fake_bios_verify;
    LauncherSettings s = zero_settings();
    std::strcpy(s.bios_path, c.path.c_str());
    auto m = new_model();
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    EXPECT_EQ(m->bios_ok, c.ok);
    EXPECT_EQ(m->bios_crc_warning, c.warn);
    EXPECT_EQ(m->bios_needs_build, c.build);
    EXPECT_STREQ(m->bios_status_text, c.text);
    // For the open BIOS the path is empty, which shows that the verifier is asked about it as well
    // and not passed over.
    if (c.offered && c.verifier) {
      EXPECT_EQ(g_bios.last_path, c.path);
    }
  }
}

// The record is accepted only with the right magic at the configured offset, digits in range and a
// matching check byte. Otherwise the display is empty.
TEST(LauncherModelMedia, PasswordFromTheRecordOrTheTextFile) {
  TempDir dir;
  const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
  // The record starts 4096 bytes into the file, and its 22 bytes hold 8 of magic, 1 version, 12
  // digits and 1 check byte.
  std::vector<uint8_t> save(4096 + 22, 0);
  uint8_t* rec = save.data() + 4096;
  std::memcpy(rec, kLmPasswordMagic, 8);
  rec[8] = LM_PASSWORD_VERSION;
  std::memcpy(rec + LM_PASSWORD_DIGITS_AT, digits, 12);
  // Computed from the digits, so they have to be in their final form first.
  rec[LM_PASSWORD_CHECK_AT] = lm_password_check_byte(digits);
  const std::string good = (dir / "good.sav").string();
  write_bytes(good, save);
  std::vector<uint8_t> bad = save;
  bad[4096 + LM_PASSWORD_CHECK_AT] ^= 1;
  const std::string broken = (dir / "broken.sav").string();
  write_bytes(broken, bad);
  std::vector<uint8_t> nine = save;
  nine[4096 + LM_PASSWORD_DIGITS_AT] = 9;
  // The check byte is computed again for the changed digits, so the range check alone can reject
  // this record. With the old byte the case would pass for the wrong reason.
  nine[4096 + LM_PASSWORD_CHECK_AT] = lm_password_check_byte(&nine[4096 + LM_PASSWORD_DIGITS_AT]);
  const std::string ninth = (dir / "nine.sav").string();
  write_bytes(ninth, nine);
  const std::string text = (dir / "password.txt").string();
  // Just the first line is the password. The carriage return before the line feed must not end up
  // in the display.
  write_text(text, "4444-1111-2222\r\nsecond line\n");

  struct Case {
    const char* name;
    std::string record, text_file;
    int32_t offset;
    const char* want;
  };
  // A configured record file is the sole source: when it is broken, the valid text file beside it
  // is not used. At offset 0 the same good file holds zeros and no magic. The twelve digits are
  // shown in groups of four.
  const Case cases[] = {
      {"record", good, "", 4096, "1234-5678-8765"},
      {"wrong check byte", broken, "", 4096, ""},
      {"digit out of range", ninth, "", 4096, ""},
      {"record at the wrong place", good, "", 0, ""},
      {"record file wins over the text", broken, text, 4096, ""},
      {"text file", "", text, 0, "4444-1111-2222"},
      {"nothing configured", "", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrelvikLauncherCConfig cfg = zero_config();
    cfg.console_name = "NINTENDO";
    // A source that is not configured is passed as null and not as an empty string. The other
    // pointers refer to the strings in the case table, which outlives the model.
    cfg.password_record_path = c.record.empty() ? nullptr : c.record.c_str();
    cfg.password_text_path = c.text_file.empty() ? nullptr : c.text_file.c_str();
    cfg.password_record_offset = c.offset;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &cfg, nullptr);
    EXPECT_STREQ(m->password_text, c.want);
  }
}

// ---- Players and multitap ----

TEST(LauncherModelPlayers, MultitapDecidesTheVisiblePlayers) {
  // available and visible are expectations; multitap is the setting the model starts with.
  struct Case {
    const char* console;
    int32_t players;
    int32_t multitap;
    bool available;
    int32_t visible;
  };
  // A multitap exists on PlayStation with more than two players. Off, it leaves two visible, so 3
  // configured players show 2; on, it shows the configured number. Nintendo 64 shows its four
  // players without one.
  const Case cases[] = {
      {"PLAYSTATION", 4, 0, true, 2},  {"PLAYSTATION", 4, 1, true, 4},
      {"PLAYSTATION", 2, 1, false, 2}, {"PLAYSTATION", 3, 0, true, 2},
      {"NINTENDO 64", 4, 0, false, 4}, {"PLAYSTATION", 8, 1, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.console) + " " + std::to_string(c.players));
    TrelvikLauncherCConfig cfg = zero_config();
    cfg.console_name = c.console;
    cfg.player_count = c.players;
    LauncherSettings s = zero_settings();
    s.multitap = c.multitap;
    auto m = new_model();
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    EXPECT_EQ(launcher_model_multitap_available(m.get()), c.available);
    // The setting alone is not enough: with two players a stored 1 is kept but does not count as
    // enabled.
    EXPECT_EQ(launcher_model_multitap_enabled(m.get()), c.available && c.multitap);
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), c.visible);
    launcher_model_toggle_multitap(m.get());
    // Toggling flips the setting where a multitap is available and leaves the stored value alone
    // elsewhere.
    EXPECT_EQ(m->settings.multitap, c.available ? !c.multitap : c.multitap);
  }
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
  EXPECT_FALSE(launcher_model_multitap_available(nullptr));
  launcher_model_toggle_multitap(nullptr);
}

// The shown player is an index from 0 and has to stay below the number of visible players.
// Switching the multitap off reduces that to 2, so index 3 moves to 1.
TEST(LauncherModelPlayers, MultitapOffMovesTheShownPlayerToTheLastVisible) {
  TrelvikLauncherCConfig cfg = psx_config();
  cfg.player_count = 4;
  LauncherSettings s = zero_settings();
  s.multitap = 1;
  auto m = new_model();
  launcher_model_init(m.get(), &s, &cfg, nullptr);
  m->config_player = 3;  // player 4
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(m->settings.multitap, 0);
  EXPECT_EQ(m->config_player, 1);
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
  // Switching the multitap on again brings the players back but does not restore the earlier
  // choice.
  EXPECT_EQ(m->config_player, 1);
}

// Analog pads on the multitap need more than two players and at least the possibility of an analog
// pad. Fixing the pads to D-Pad rules it out, but that fixed mode is disregarded when players
// choose for themselves, as the third case shows.
TEST(LauncherModelPlayers, AnalogPadsOnTheMultitap) {
  struct Case {
    const char* name;
    int32_t players;
    int32_t per_player, fixed_mode;
    bool available;
  };
  const Case cases[] = {
      {"every pad fixed to D-Pad", 4, 0, 2, false},
      {"fixed to analog", 4, 0, 1, true},
      {"chosen per player", 4, 1, 2, true},
      {"two players", 2, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrelvikLauncherCConfig cfg = psx_config();
    cfg.player_count = c.players;
    cfg.pad_modes_offered = 1;
    cfg.per_player_pad_mode = c.per_player;
    cfg.fixed_pad_mode = c.fixed_mode;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &cfg, nullptr);
    EXPECT_EQ(launcher_model_multitap_analog_available(m.get()), c.available);
    // The setting starts at 0, so one toggle gives 1 where the option is available and has no
    // effect elsewhere.
    launcher_model_toggle_multitap_analog(m.get());
    EXPECT_EQ(m->settings.multitap_analog, c.available ? 1 : 0);
    // The multitap itself is still off here, so this answer depends on the option's availability
    // and its setting and not on whether the multitap is in use.
    EXPECT_EQ(launcher_model_multitap_analog_enabled(m.get()), c.available);
  }
}

// Calls without a result pass by returning normally. Queries answer with the value that means
// nothing is there: an empty string, false, a count of 0 or a selection of -1. Strings are empty
// and not null, so callers can use them directly.
TEST(LauncherModelNull, EveryOperationToleratesANullModel) {
  launcher_model_init(nullptr, nullptr, nullptr, nullptr);
  launcher_model_set_rom(nullptr, "/x");
  EXPECT_STREQ(launcher_model_rom_path(nullptr), "");
  EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
  EXPECT_FALSE(launcher_model_rom_verified(nullptr));
  EXPECT_EQ(launcher_model_disc_count(nullptr), 0);
  EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);
  EXPECT_STREQ(launcher_model_disc_label(nullptr, 0), "");
  EXPECT_FALSE(launcher_model_disc_ready(nullptr, 0));
  EXPECT_EQ(launcher_model_autofill_sibling_discs(nullptr), 0);
  launcher_model_select_disc(nullptr, 0);
  launcher_model_set_disc_path(nullptr, 0, "/x");
  launcher_model_password_reload(nullptr);
  launcher_model_refresh_bios_status(nullptr);
  EXPECT_FALSE(launcher_model_multitap_analog_enabled(nullptr));
  launcher_model_toggle_multitap_analog(nullptr);
}

}  // namespace
