// settings.toml: the default record, the fixed layout of the writer and its round trip, a file
// that does not parse, present-keys-only precedence, and saves that fail part-way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/config_loader.h"
#include "config/game_options.h"
#include "runtime/memory.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;
using config_test::TempDir;

namespace {

// The exact text a saved file starts with. It ends in an empty line, so every expected text below
// can begin at "[video]". The comparisons are byte for byte: a change to the writer's header has
// to be made here as well.
const char kHeader[] =
    "# psxtrelvik user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

// Checks the defaults one field at a time, so a changed default fails under its own name, and then
// saves the untouched record. Its presence flags are zero, so none of these values reaches the
// file.
TEST(UserSettingsRecord, DefaultsAndNothingPresent) {
  const UserSettings s;
  EXPECT_EQ(s.parse_failed, 0);
  EXPECT_EQ(s.renderer, 1);
  EXPECT_EQ(s.supersampling, 1);
  EXPECT_EQ(s.window_width, 1280);
  EXPECT_TRUE(s.antialiasing);
  EXPECT_EQ(s.texture_filtering, 0);
  EXPECT_EQ(s.fmv_filter, 0);
  EXPECT_EQ(s.crt_filter, 0);
  // One half is exact in binary, so comparing the doubles with == is sound here.
  EXPECT_EQ(s.scanline_strength, 0.5);
  EXPECT_FALSE(s.turbo_loads);
  EXPECT_FALSE(s.bios_hle);
  EXPECT_EQ(s.fullscreen, 0);
  EXPECT_TRUE(s.low_latency_input);
  EXPECT_EQ(s.vsync, 1);
  EXPECT_EQ(s.frame_interpolation_fps, 0);
  EXPECT_TRUE(s.player_name.empty());
  EXPECT_TRUE(s.lobby_url.empty());
  EXPECT_EQ(s.aspect_num, 4);
  EXPECT_EQ(s.aspect_den, 3);
  EXPECT_EQ(s.rewind_depth, 50);
  EXPECT_EQ(s.rewind_interval, 15);
  EXPECT_EQ(s.rewind_pad, 1272);
  EXPECT_EQ(s.save_state_menu_pad, 2040);
  EXPECT_EQ(s.frequency, 44100);
  EXPECT_TRUE(s.bios_path.empty());
  EXPECT_EQ(s.disc_selected, 1);
  EXPECT_TRUE(s.memcard_enable1);
  EXPECT_TRUE(s.memcard_enable2);
  // Only the first player starts with a device, the keyboard. The player index is appended to each
  // message, since the line number alone would not tell which of them failed.
  for (int p = 0; p < UserSettings::kPlayers; ++p) {
    EXPECT_EQ(s.device[p], p == 0 ? "keyboard" : "none") << p;
    EXPECT_EQ(s.pad_mode[p], PAD_MODE_ANALOG) << p;
    EXPECT_EQ(s.player_deadzone[p], 3277) << p;
    // The three presence flags are joined with ||, so a single expectation fails if one of them is
    // set.
    EXPECT_FALSE(s.has_device[p] || s.has_pad_mode[p] || s.has_player_deadzone[p]) << p;
  }
  EXPECT_EQ(s.deadzone, 3277);
  EXPECT_TRUE(s.multitap);
  EXPECT_TRUE(s.multitap_analog);
  EXPECT_EQ(s.language, "en");
  EXPECT_EQ(s.tambrel_mode, "stock");
  EXPECT_EQ(s.tambrel_extra_early, 0);
  EXPECT_EQ(s.tambrel_extra_late, 0);

  // Nothing present: the file holds only its header and the two fixed headings.
  TempDir dir;
  const fs::path path = dir.path() / "settings.toml";
  // ASSERT rather than EXPECT: read_text throws when the file cannot be opened, which would hide
  // the real cause, a failed save.
  ASSERT_TRUE(save_user_settings(path, s));
  EXPECT_EQ(config_test::read_text(path), std::string(kHeader) + "[video]\n\n[audio]\n");
  EXPECT_EQ(load_user_settings(path), s);
}

// Neither case counts as a failure to parse: the result equals a default record, whose
// parse_failed is 0, so a first start is not mistaken for a broken file.
TEST(UserSettingsFile, MissingFileOrEmptyPathGiveDefaults) {
  TempDir dir;
  EXPECT_EQ(load_user_settings(dir.path() / "none.toml"), UserSettings());
  EXPECT_EQ(load_user_settings(fs::path()), UserSettings());
}

// Builds the record whose saved form is kFullText. Most values differ from the defaults, so a key
// that is dropped on the way out or not read back changes the record. turbo_loads is left alone on
// purpose: the writer never writes it, so setting it would make the round trip unequal.
UserSettings full_record() {
  UserSettings s;
  // Pairs each flag with its value in one statement through the comma operator. A value set
  // without its flag would stay out of the file.
  auto on = [](uint8_t& flag) { flag = 1; };
  on(s.has_renderer), s.renderer = 2;
  on(s.has_supersampling), s.supersampling = 3;
  on(s.has_window_width), s.window_width = 1920;
  on(s.has_antialiasing), s.antialiasing = false;
  on(s.has_texture_filtering), s.texture_filtering = 1;
  on(s.has_fmv_filter), s.fmv_filter = 3;
  on(s.has_geometry_correction), s.geometry_correction = true;
  on(s.has_perspective_texturing), s.perspective_texturing = true;
  on(s.has_crt_filter), s.crt_filter = 1;
  on(s.has_scanlines), s.scanlines = true;
  // Written as 1.0, not 1, so that TOML reads it back as a floating-point number and not as an
  // integer.
  on(s.has_scanline_strength), s.scanline_strength = 1.0;
  on(s.has_auto_skip_fmv), s.auto_skip_fmv = true;
  on(s.has_fast_boot), s.fast_boot = true;
  on(s.has_bios_hle), s.bios_hle = true;
  on(s.has_fullscreen), s.fullscreen = 2;
  on(s.has_low_latency_input), s.low_latency_input = false;
  // The code -1 appears in the file as the word "adaptive", whereas fullscreen above is written as
  // its number.
  on(s.has_vsync), s.vsync = -1;
  on(s.has_frame_interpolation), s.frame_interpolation = true;
  on(s.has_frame_interpolation_fps), s.frame_interpolation_fps = 120;
  on(s.has_skip_launcher), s.skip_launcher = true;
  on(s.has_player_name), s.player_name = "Ann \"A\" \\ B\tC";
  on(s.has_lobby_url), s.lobby_url = "wss://lobby.invalid";
  // Two fields share one flag because the file holds them in one key, "16:9".
  on(s.has_aspect_ratio), s.aspect_num = 16, s.aspect_den = 9;
  on(s.has_adaptive_view), s.adaptive_view = true;
  on(s.has_rewind), s.rewind = true;
  on(s.has_rewind_depth), s.rewind_depth = 150;
  on(s.has_rewind_interval), s.rewind_interval = 8;
  on(s.has_rewind_pad), s.rewind_pad = 1300;
  on(s.has_save_state_menu_pad), s.save_state_menu_pad = 2098151;
  on(s.has_spu_hq), s.spu_hq = true;
  on(s.has_frequency), s.frequency = 48000;
  on(s.has_bios_path), s.bios_path = "bios/a b.bin";
  on(s.has_disc_path), s.disc_path = "/d/g.cue";
  on(s.has_disc_selected), s.disc_selected = 2;
  on(s.has_memcard_dir), s.memcard_dir = "/m";
  on(s.has_memcard_card1), s.memcard_card1 = "/m/1.mcd";
  on(s.has_memcard_card2), s.memcard_card2 = "/m/2.mcd";
  on(s.has_memcard_enable1), s.memcard_enable1 = false;
  on(s.has_memcard_enable2), s.memcard_enable2 = false;
  // One entry for each player, indexed by the loop below, so a larger kPlayers needs more entries
  // here as well as more lines in kFullText.
  const char* devices[] = {"gamepad0", "keyboard", "gamepad1", "none", "gamepad2"};
  for (int p = 0; p < UserSettings::kPlayers; ++p) {
    on(s.has_device[p]), s.device[p] = devices[p];
    on(s.has_pad_mode[p]), s.pad_mode[p] = p == 0 ? PAD_MODE_DIGITAL : PAD_MODE_ANALOG;
    // Player index 0 gets 5000 and the others 100 times their index: index 1 gives p2_deadzone =
    // 100 and index 4 gives p5_deadzone = 400. Different numbers make swapped players visible.
    on(s.has_player_deadzone[p]), s.player_deadzone[p] = p == 0 ? 5000 : 100 * p;
  }
  // Has to equal the first player's deadzone above: the writer puts that number in the older
  // deadzone key too, so any other value would not survive the round trip.
  on(s.has_deadzone), s.deadzone = 5000;
  on(s.has_multitap), s.multitap = false;
  on(s.has_multitap_analog), s.multitap_analog = false;
  on(s.has_language), s.language = "fr";
  on(s.has_tambrel_mode), s.tambrel_mode = "custom";
  on(s.has_tambrel_extra_early), s.tambrel_extra_early = 10;
  on(s.has_tambrel_extra_late), s.tambrel_extra_late = 60;
  return s;
}

// What full_record() must look like after the header. Section order, key order and the padding
// before '=' belong to the writer and not to the record: rewind_pad stands under [hotkeys]
// although rewind itself is under [video]. In a raw string the backslashes are the very bytes in
// the file, and the text ends with the newline after extra_late.
const char kFullText[] = R"TXT([video]
renderer          = "vulkan"
supersampling     = 3
window_width      = 1920
antialiasing      = false
texture_filtering = "bilinear"
fmv_filter        = "bicubic"
geometry_correction   = true
perspective_texturing = true
crt_filter        = "crt"
scanlines         = true
scanline_strength = 1.0
auto_skip_fmv     = true
fast_boot         = true
bios_hle          = true
fullscreen        = 2
low_latency_input = false
vsync             = "adaptive"
frame_interpolation = true
frame_interpolation_fps = 120
aspect_ratio      = "16:9"
adaptive_view     = true
rewind            = true
rewind_depth      = 150
rewind_interval   = 8

[audio]
frequency = 48000
spu_hq = true

[hotkeys]
rewind_pad = 1300
save_state_menu_pad = 2098151

[launcher]
skip_launcher = true

[netplay]
player_name = "Ann \"A\" \\ B\tC"
lobby_url = "wss://lobby.invalid"

[bios]
path = "bios/a b.bin"

[disc]
path = "/d/g.cue"
selected = 2

[memcard]
dir     = "/m"
card1   = "/m/1.mcd"
card2   = "/m/2.mcd"
enable1 = false
enable2 = false

[controller]
p1_device = "gamepad0"
p1_mode   = "digital"
p1_deadzone = 5000
p2_device = "keyboard"
p2_mode   = "analog"
p2_deadzone = 100
p3_device = "gamepad1"
p3_mode   = "analog"
p3_deadzone = 200
p4_device = "none"
p4_mode   = "analog"
p4_deadzone = 300
p5_device = "gamepad2"
p5_mode   = "analog"
p5_deadzone = 400
multitap  = false
multitap_analog = false
deadzone  = 5000

[localization]
language = "fr"

[tambrel_timing]
mode = "custom"
extra_early = 10
extra_late = 60
)TXT";

// Checks writer and reader separately, against fixed text and against the record. A plain save and
// load would also pass if both agreed on the same wrong key.
TEST(UserSettingsFile, RoundTripKeepsTheFixedLayout) {
  TempDir dir;
  const fs::path path = dir.path() / "sub/dir/settings.toml";  // parents are created
  const UserSettings record = full_record();
  ASSERT_TRUE(save_user_settings(path, record));
  EXPECT_EQ(config_test::read_text(path), std::string(kHeader) + kFullText);
  // Covers the reader: words turn back into codes, "16:9" into two numbers and the escapes into
  // the original characters.
  EXPECT_EQ(load_user_settings(path), record);

  // Saving what was read writes the same bytes again.
  ASSERT_TRUE(save_user_settings(path, load_user_settings(path)));
  // This second save replaces a file that is already there, while the first had to create the
  // directories too; both must end in the same bytes.
  EXPECT_EQ(config_test::read_text(path), std::string(kHeader) + kFullText);
}

// Each row edits a default record and names the exact text that must follow the header. The two
// deadzone rows show one direction only: deadzone alone writes just the older key, while
// p1_deadzone = 7 writes both p1_deadzone = 7 and deadzone = 7.
TEST(UserSettingsFile, WriterRules) {
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas in the table can capture nothing; all they need
    // comes in through the record.
    void (*edit)(UserSettings&);
    const char* lines;  // what follows the header
  } cases[] = {
      {"turbo_loads is read but never written",
       [](UserSettings& s) { s.has_turbo_loads = 1, s.turbo_loads = true; },
       "[video]\n\n[audio]\n"},
      {"empty netplay strings are left out",
       [](UserSettings& s) { s.has_player_name = 1, s.has_lobby_url = 1; }, "[video]\n\n[audio]\n"},
      {"the older deadzone alone", [](UserSettings& s) { s.has_deadzone = 1, s.deadzone = 42; },
       "[video]\n\n[audio]\n\n[controller]\ndeadzone  = 42\n"},
      {"player 1's deadzone also stands for the older key",
       [](UserSettings& s) { s.has_player_deadzone[0] = 1, s.player_deadzone[0] = 7; },
       "[video]\n\n[audio]\n\n[controller]\np1_deadzone = 7\ndeadzone  = 7\n"},
      {"small strengths use the exponent form; words for odd codes",
       [](UserSettings& s) {
         // Comes out as 1e-05, which TOML accepts as a floating-point number, so the file still
         // parses in the check at the end of the loop.
         s.has_scanline_strength = 1, s.scanline_strength = 0.00001;
         // A code without a word still needs some valid word in the file. Renderer 9 becomes
         // "software", the word for 0, although the default renderer is 1.
         s.has_renderer = 1, s.renderer = 9;
         s.has_crt_filter = 1, s.crt_filter = 7;
         s.has_vsync = 1, s.vsync = 5;
       },
       "[video]\nrenderer          = \"software\"\ncrt_filter        = \"raw\"\n"
       "scanline_strength = 1e-05\nvsync             = \"on\"\n\n[audio]\n"},
      {"control characters are escaped",
       [](UserSettings& s) { s.has_language = 1, s.language = std::string("a\x01\n\x7f", 4); },
       "[video]\n\n[audio]\n\n[localization]\nlanguage = \"a\\u0001\\n\\u007F\"\n"},
  };
  // The directory and the record are both new for each row, so neither a file nor a flag carries
  // over from the row before.
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.path() / "settings.toml";
    UserSettings s;
    c.edit(s);
    ASSERT_TRUE(save_user_settings(path, s)) << c.what;
    EXPECT_EQ(config_test::read_text(path), std::string(kHeader) + c.lines) << c.what;
    EXPECT_EQ(load_user_settings(path).parse_failed, 0) << c.what;
  }
}

// One value that cannot be written must not cost the user the rest: the save succeeds, a line on
// stderr names the key that was left out, and the language saved beside it comes back.
TEST(UserSettingsFile, TextThatIsNotUtf8IsLeftOutNotWrittenBroken) {
  TempDir dir;
  const fs::path path = dir.path() / "settings.toml";
  UserSettings s;
  // The byte 0xFF never occurs in UTF-8. The dot after it ends the hex escape; a hex digit there
  // would be taken as part of it.
  s.has_bios_path = 1, s.bios_path = "bios/\xff.bin";
  s.has_language = 1, s.language = "de";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(save_user_settings(path, s));
  // Ends the capture started above. gtest allows one stderr capture at a time, so each has to be
  // fetched before the next begins.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[bios] path is not valid UTF-8"), std::string::npos) << err;
  const UserSettings back = load_user_settings(path);
  // TOML files must be UTF-8, so writing the raw byte could have made the whole file unreadable;
  // this shows that it still parses.
  EXPECT_EQ(back.parse_failed, 0);
  EXPECT_FALSE(back.has_bios_path);
  EXPECT_EQ(back.language, "de");
}

// Follows a broken file through a whole start: load it, move it out of the way, load again, save
// again. The move is a separate call made here by the test; loading alone only reports the
// failure.
TEST(UserSettingsFile, SyntaxErrorIsSetAsideAndDefaultsUsed) {
  TempDir dir;
  // The renderer line is valid and stands before the error. It must not take effect, because a
  // file that fails to parse counts for nothing.
  const fs::path path = dir.write("settings.toml", "[video]\nrenderer = \"software\"\nx = = 1\n");
  // Takes the first set-aside name, so the move below has to find another one.
  dir.write("settings.toml.bad", "older broken file");
  const UserSettings s = load_user_settings(path);
  EXPECT_EQ(s.parse_failed, 1);
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the given text and path. What follows is the parser's own wording and is left open.
  EXPECT_EQ(s.parse_error.rfind("TOML syntax error in " + path.string() + ": ", 0), 0u) << s.parse_error;
  EXPECT_EQ(s.parse_error.find('\n'), std::string::npos) << "one line: " << s.parse_error;
  // The message is copied from the result because only its beginning is known. Every other field
  // must be at its default, including the renderer that the file named before the error.
  UserSettings expected;
  expected.parse_failed = 1;
  expected.parse_error = s.parse_error;
  EXPECT_EQ(s, expected);

  std::error_code ec;
  // Renames the file and returns its new path, with failure going to ec instead of an exception.
  const fs::path bad = set_aside_unreadable_settings(path, ec);
  EXPECT_FALSE(ec) << ec.message();
  // The older set-aside file stays; this one takes the next free name.
  EXPECT_EQ(bad, dir.path() / "settings.toml.bad.1");
  EXPECT_FALSE(fs::exists(path));
  // The broken text is kept as it was, so settings edited by hand can still be recovered from it.
  EXPECT_EQ(config_test::read_text(bad), "[video]\nrenderer = \"software\"\nx = = 1\n");
  EXPECT_EQ(config_test::read_text(dir.path() / "settings.toml.bad"), "older broken file");

  // The next start reads nothing and the next save starts afresh.
  EXPECT_EQ(load_user_settings(path), UserSettings());
  // The name was freed by the move, so this save creates a new file and has no broken text to deal
  // with.
  ASSERT_TRUE(save_user_settings(path, UserSettings()));
  EXPECT_EQ(load_user_settings(path), UserSettings());

  // A failed move is reported through the error code.
  const fs::path gone = dir.path() / "nothing.toml";
  // The returned path is ignored here. ec was clear after the successful move, so an error in it
  // now comes from this call.
  set_aside_unreadable_settings(gone, ec);
  EXPECT_TRUE(ec);
}

// Plays through start-up with both files. The game asks for software, 2 and adaptive; the player's
// file offers one good value and two that are refused. A refused value leaves its presence flag at
// zero, so the merge passes over it just as if the key were absent.
TEST(UserSettingsFile, OnlyPresentSettingsOverrideTheGame) {
  TempDir dir;
  fs::create_directories(dir.path() / ".git");
  const fs::path game =
      dir.write("game.toml",
                "[game]\nname = \"x\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                "text_size = \"0x1000\"\n[recompiler]\nseeds = \"s\"\n"
                "[video]\nrenderer = \"software\"\nsupersampling = 2\nvsync = \"adaptive\"\n");
  // Only supersampling is acceptable in [video]: "Vulkan" fails on its capital letter and vsync
  // expects a word. The frequency is there to show that a good key in another table is still read.
  const fs::path settings =
      dir.write("settings.toml",
                "[video]\nsupersampling = 3\nrenderer = \"Vulkan\"\nvsync = 0\n"
                "[audio]\nfrequency = 48000\n");
  RuntimeConfig rt = load_game_config(game).runtime;
  const UserSettings s = load_user_settings(settings);
  // The merge at start-up: a setting replaces the game's value only when it is present.
  if (s.has_renderer) rt.renderer = uint32_t(s.renderer);
  // Here the flag is set, so the game's 2 becomes 3.
  if (s.has_supersampling) rt.supersampling = uint32_t(s.supersampling);
  // -1 is a real vsync value, the one for "adaptive", so the number itself could not mark an
  // absent setting; the flag has to do that.
  if (s.has_vsync) rt.vsync = s.vsync;
  EXPECT_EQ(rt.renderer, 0u);       // "Vulkan" is not a renderer word: the game's stands
  EXPECT_EQ(rt.supersampling, 3u);  // present: the player's wins
  EXPECT_EQ(rt.vsync, -1);          // an integer is not a vsync word
  EXPECT_TRUE(s.has_frequency);

  // The writer keeps the same rule: what was absent stays absent in the file.
  ASSERT_TRUE(save_user_settings(settings, s));
  // The refused renderer and vsync lines are gone after the save because their flags were never
  // set, and supersampling now has the writer's own padding.
  EXPECT_EQ(
      config_test::read_text(settings),
      std::string(kHeader) + "[video]\nsupersampling     = 3\n\n[audio]\nfrequency = 48000\n");
}

// ---- Saves that fail part-way -----------------------------------------------------------------

TEST(InterruptedSave, OldFileStaysWholeAndTheFailureIsReported) {
  // 1003 bytes: two in front, a thousand letters and the newline. A rewrite of game.toml that
  // keeps this comment is therefore bound to pass the 512-byte limit set below.
  const std::string long_comment = "# " + std::string(1000, 'c') + "\n";
  // Three writers are put through the same failure. For each, the old file must keep its bytes, a
  // log line must appear and nothing else may be left in the directory.
  const struct {
    const char* what;
    const char* file;
    // A std::string and not a pointer, because the game.toml row joins its text at run time.
    std::string old_text;
    bool (*save)(const fs::path&);  // false when the writer said it failed
    const char* log;
  } cases[] = {
      {"settings.toml", "settings.toml", "[video]\nrenderer = \"software\"\n",
       [](const fs::path& p) { return save_user_settings(p, full_record()); },
       "psxtrelvik: settings not saved to "},
      {"game.toml key", "game.toml", long_comment + "[controller]\nmultitap_analog = false\n",
       [](const fs::path& p) {
         // Asks for true where the old text has false, so the key really has to change and the
         // call cannot succeed by finding nothing to do.
         return upsert_game_toml_controller_bool(p, "multitap_analog", true);
       },
       " not updated: cannot write "},
      {"options file", "SLUS-00001.options", "format_version=1\nopt00=3\n",
       [](const fs::path& p) {
         // 32 options with long names make a file far above the limit.
         std::string names[32];
         const char* name_ptrs[32];
         int32_t addresses[32];
         uint8_t sizes[32];
         // Names 1 to 31 are 31 characters long: "opt", two digits and 26 letters. Together that
         // is 961 bytes before any value is written, well past 512.
         for (int i = 0; i < 32; ++i) {
           names[i] =
               "opt" + std::string(i < 10 ? "0" : "") + std::to_string(i) + std::string(26, 'x');
           // The first option keeps the short name that the old file uses. This has to happen
           // before c_str() is taken on the next line, since assigning to the string afterwards
           // could leave the pointer dangling.
           if (i == 0) names[i] = "opt00";
           name_ptrs[i] = names[i].c_str();
           // Options are two bytes apart to match their size, so they do not overlap. The cast
           // keeps the bits and only makes the number negative.
           addresses[i] = int32_t(0x80012000u + 2u * uint32_t(i));
           sizes[i] = 2;
           // The same place as addresses[i], seen as an offset into RAM: for i = 5 the address is
           // 0x8001200A and the byte at 0x1200A becomes 6.
           g_psx_ram[0x12000 + 2 * i] = uint8_t(i + 1);
         }
         // Has to come before the save: it hands over the file's path and the table of 32 options
         // that game_options_save_now() then works from.
         game_options_configure(p.c_str(), addresses, sizes, name_ptrs, nullptr, nullptr, 32);
         game_options_save_now();
         return false;  // the exit hook has no result; the log line and the file tell
       },
       "psxtrelvik: game options not saved to "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.write(c.file, c.old_text);
    // Started before the limit is set, so that the line the writer logs about its failure is
    // caught.
    testing::internal::CaptureStderr();
    bool saved = true;
    {
      // Room for the log line in the captured stream, not for the new file.
      config_test::FileSizeLimit limit(512);
      // The limit holds only inside this block. It applies to the whole process, so it must be
      // lifted before the checks and the next row's setup write again.
      saved = c.save(path);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved) << c.what;
    EXPECT_NE(err.find(c.log), std::string::npos) << c.what << ": " << err;
    // The old bytes can survive only if the writer does not truncate the file before the new text
    // is complete.
    EXPECT_EQ(config_test::read_text(path), c.old_text) << c.what;
    // Exactly one name may be there, so a half-written temporary file left behind fails the test
    // too.
    EXPECT_EQ(config_test::list_dir(dir.path()), std::vector<std::string>{c.file}) << c.what;
  }
}

}  // namespace

// settings.toml kept elsewhere behind a link is saved there, with its mode; a read-only file
// or a link to nothing is refused with the line and left as it was.
TEST(UserSettingsFile, SaveGoesThroughALinkAndRefusesWhatItMayNotReplace) {
  // One starting state of the directory and its outcome. written is a null pointer in the refused
  // rows and is used only when saved is true.
  struct Case {
    const char* name;
    void (*make)(const TempDir&);
    bool saved;
    const char* written;  // relative to the directory: the file that must hold the new text
    const char* says;     // in the line after "settings not saved to <path>: "
  };
  const Case cases[] = {
      {"a link into a dotfiles folder",
       [](const TempDir& d) {
         const fs::path t = d.write("dotfiles/psx.toml", "[video]\n");
         // Sets mode 0600 so that there is something particular to keep; the check after the save
         // expects the same mode on the new text.
         fs::permissions(t, fs::perms::owner_read | fs::perms::owner_write);
         // A relative link is resolved from the directory that holds the link, so this one leads
         // to dotfiles/psx.toml inside the scratch directory.
         fs::create_symlink("dotfiles/psx.toml", d.path() / "settings.toml");
       },
       true, "dotfiles/psx.toml", ""},
      {"a read-only file",
       [](const TempDir& d) {
         const fs::path t = d.write("settings.toml", "[video]\n");
         // Renaming a new file over an old one needs write permission on the directory, not on the
         // old file. The refusal therefore has to come from looking at this mode.
         fs::permissions(t, fs::perms::owner_read | fs::perms::group_read);
       },
       false, nullptr, "settings.toml is read-only"},
      {"a link to nothing",
       [](const TempDir& d) { fs::create_symlink("unmounted/psx.toml", d.path() / "settings.toml"); }, false,
       nullptr, "settings.toml is a link to unmounted/psx.toml, which does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    const fs::path path = dir.path() / "settings.toml";
    // Path and text of all that is there before the save, for comparison after a refusal. A
    // dangling link is not a regular file, so it is recorded with empty text instead of being
    // handed to read_text, which would throw.
    std::vector<std::pair<std::string, std::string>> before;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path()))
      before.push_back({e.path().string(), e.is_regular_file() ? config_test::read_text(e.path()) : ""});
    UserSettings s;
    s.has_renderer = 1, s.renderer = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_user_settings(path, s), c.saved);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.saved) {
      // A save that worked says nothing, even when it went through a link.
      EXPECT_EQ(err, "");
      // Had the save replaced the link itself with a file, the text would be right but the
      // dotfiles copy would no longer be the one in use.
      EXPECT_TRUE(fs::is_symlink(path));
      EXPECT_NE(config_test::read_text(dir.path() / c.written).find("renderer"), std::string::npos);
      EXPECT_EQ(fs::status(dir.path() / c.written).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(load_user_settings(path).renderer, 1);
    } else {
      // The line must name the path the caller gave; the reason for the refusal is looked for
      // separately.
      EXPECT_NE(err.find("psxtrelvik: settings not saved to " + path.string() + ": "), std::string::npos) << err;
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
      std::vector<std::pair<std::string, std::string>> after;
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path()))
        after.push_back({e.path().string(), e.is_regular_file() ? config_test::read_text(e.path()) : ""});
      // Covers more than the settings file: a temporary file left behind would add an entry, and a
      // target created for the dangling link would as well.
      EXPECT_EQ(after, before);
    }
  }
}

// The taken names leave gaps at 2 and 4, so the search cannot simply count the files or go one
// past the highest number.
TEST(UserSettingsFile, SetAsideNeverReplacesAnOlderFile) {
  TempDir dir;
  dir.write("settings.toml.bad", "first");
  dir.write("settings.toml.bad.1", "second");
  dir.write("settings.toml.bad.3", "fourth");
  std::vector<std::string> shown;
  for (const char* text : {"third", "fifth"}) {
    // Written anew on each pass, because the pass before moved the file away.
    const fs::path path = dir.write("settings.toml", text);
    std::error_code ec;
    const fs::path bad = set_aside_unreadable_settings(path, ec);
    ASSERT_FALSE(ec) << ec.message();
    shown.push_back(bad.filename().string());
    EXPECT_EQ(config_test::read_text(bad), text);
  }
  // The first free name is used each time: .bad and .bad.1 are taken, which gives .2, and then .2
  // and .3 are taken too, which gives .4. The extra parentheses keep the commas in the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(shown, (std::vector<std::string>{"settings.toml.bad.2", "settings.toml.bad.4"}));
  EXPECT_EQ(config_test::read_text(dir.path() / "settings.toml.bad"), "first");
  EXPECT_EQ(config_test::read_text(dir.path() / "settings.toml.bad.1"), "second");
  EXPECT_EQ(config_test::read_text(dir.path() / "settings.toml.bad.3"), "fourth");
}

// A file that is there but cannot be read is not a syntax error: defaults, no parse_failed, the
// reason for the caller's message, and nothing about the file changes.
TEST(UserSettingsFile, UnreadableIsToldApartFromUnparsable) {
  TempDir dir;
  struct Case {
    const char* name;
    fs::path path;
    const char* reason;  // empty: the file reads (and parses or not)
    uint8_t parse_failed;
  };
  // A directory exists under its name just as a file does, so a test for existence alone would not
  // tell the two apart.
  const fs::path folder = dir.path() / "folder.toml";
  fs::create_directories(folder);
  const fs::path locked = dir.write("locked.toml", "[video]\nrenderer = \"software\"\n");
  fs::permissions(locked, fs::perms::none);
  const fs::path fifo = dir.path() / "fifo.toml";
  // Opening a FIFO to read normally waits until somebody opens it for writing. Nobody does here,
  // so a loader that simply opened it would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("gone/settings.toml", dir.path() / "dangling.toml");
  // The link names itself, so following it never ends at a file.
  fs::create_symlink("loop.toml", dir.path() / "loop.toml");
  std::vector<Case> cases = {
      {"a directory", folder, "it is a directory", 0},
      {"a FIFO, read without waiting on it", fifo, "it is a FIFO", 0},
      {"a link to nothing", dir.path() / "dangling.toml", "it is a link to gone/settings.toml, which does not exist", 0},
      {"a link to itself", dir.path() / "loop.toml", "it is a link that loops and never reaches a file", 0},
      {"nothing there (the first run)", dir.path() / "absent.toml", "", 0},
      {"a syntax error", dir.write("broken.toml", "x = = 1\n"), "", 1},
      {"a good file", dir.write("good.toml", "[video]\nrenderer = \"software\"\n"), "", 0},
  };
  // A process that may read every file (root) cannot be refused by permissions.
  if (std::FILE* f = std::fopen(locked.c_str(), "rb")) {
    std::fclose(f);
  } else {
    // Added only if the fopen above was refused. Otherwise the file can be read in spite of its
    // mode, and the expected reason would never appear.
    cases.push_back({"no permission", locked, "Permission denied", 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with text in it, so the rows that expect an empty reason also prove that the loader
    // clears what the caller passed in.
    std::string why = "stale";
    const UserSettings s = load_user_settings(c.path, &why);
    EXPECT_EQ(why, c.reason);
    EXPECT_EQ(s.parse_failed, c.parse_failed);
    // Only rows with a reason must give the plain defaults; the good file carries a renderer and
    // the broken one sets its parse fields.
    if (c.reason[0] != '\0') {
      EXPECT_EQ(s, UserSettings());
    }
  }
  fs::permissions(locked, fs::perms::owner_all);
}

// A key no setting reads, a number beyond its 32 bits or its range, a word that is no mode: each
// gets one line naming the file and the key, and only that key falls back; the key beside it
// ([launcher] skip_launcher) still applies.
TEST(UserSettingsFile, EachKeyTakenOtherwiseThanWrittenGetsItsLine) {
  // line holds the complete message after the file's name, and expect makes the changes the row
  // should leave in the record.
  struct Case {
    const char* name;
    const char* text;
    const char* line;  // after "psxtrelvik: <file>: "
    std::function<void(UserSettings&)> expect;  // on top of the default record
  };
  // For rows whose key is ignored: beyond the [launcher] key that is added to each file, the
  // record stays at its defaults.
  const auto nothing = [](UserSettings&) {};
  // The large numbers would pass as valid if cut to 32 bits before the check: 4294967297 would
  // become 1, and 4295011396 is 2^32 + 44100 and would become 44100. There are two outcomes. An
  // ignored key leaves its flag at zero, while a replaced value, such as 1.5 becoming 1.0 or 60
  // becoming 15, sets the flag, so it counts as present. In the last row p2_analog = false has
  // already chosen digital, and the bad p2_mode does not undo it.
  const Case cases[] = {
      {"a known key above every table", "rewind = true\n",
       "rewind = true stands above every table; it belongs under [video], so the setting is ignored",
       nothing},
      {"a misspelt key", "[video]\nrewindd = true\n", "[video] rewindd = true is not a setting; it is ignored",
       nothing},
      {"a key in another table", "[video]\nrewind = true\npath = \"bios.bin\"\n",
       "[video] path = \"bios.bin\" is not a [video] setting; it belongs under [bios] or [disc], so it is ignored",
       [](UserSettings& s) { s.has_rewind = 1, s.rewind = true; }},
      {"a misspelt table", "[vidoe]\nrewind = true\n", "[vidoe] is not a settings table; its keys are ignored",
       nothing},
      {"a key's name as a table", "[rewind]\non = true\n",
       "[rewind] is not a settings table; rewind belongs under [video], so it is ignored", nothing},
      {"fullscreen beyond 32 bits", "[video]\nfullscreen = 4294967297\n",
       "[video] fullscreen = 4294967297 is not 0, 1 or 2; the window is used",
       [](UserSettings& s) { s.has_fullscreen = 1, s.fullscreen = 0; }},
      {"an interpolation rate beyond 32 bits", "[video]\nframe_interpolation_fps = 4294967296\n",
       "[video] frame_interpolation_fps = 4294967296 does not fit a 32-bit whole number; the setting is ignored",
       nothing},
      {"an infinite strength", "[video]\nscanline_strength = inf\n",
       "[video] scanline_strength = inf is not a number from 0.0 to 1.0; the setting is ignored", nothing},
      {"a strength past 1.0", "[video]\nscanline_strength = 1.5\n",
       "[video] scanline_strength = 1.5 is outside 0.0..1.0; 1.0 is used",
       [](UserSettings& s) { s.has_scanline_strength = 1, s.scanline_strength = 1.0; }},
      {"a depth below the first step", "[video]\nrewind_depth = -1\n",
       "[video] rewind_depth = -1 is not 50, 100, 150 or 200; 50 is used",
       [](UserSettings& s) { s.has_rewind_depth = 1, s.rewind_depth = 50; }},
      {"an interval past the last step", "[video]\nrewind_interval = 60\n",
       "[video] rewind_interval = 60 is not 1, 4, 8, 12 or 15; 15 is used",
       [](UserSettings& s) { s.has_rewind_interval = 1, s.rewind_interval = 15; }},
      {"an interval beyond 32 bits", "[video]\nrewind_interval = 4294967298\n",
       "[video] rewind_interval = 4294967298 does not fit a 32-bit whole number; the setting is ignored", nothing},
      {"a disc below 1", "[disc]\nselected = -5\n", "[disc] selected = -5 is below 1; disc 1 is used",
       [](UserSettings& s) { s.has_disc_selected = 1, s.disc_selected = 1; }},
      {"a disc beyond 32 bits", "[disc]\nselected = 4294967297\n",
       "[disc] selected = 4294967297 does not fit a 32-bit whole number; the setting is ignored", nothing},
      {"a rate beyond 32 bits", "[audio]\nfrequency = 4295011396\n",
       "[audio] frequency = 4295011396 is not 32000, 32040, 44100 or 48000; the setting is ignored", nothing},
      {"a word that is no pad mode", "[controller]\np1_mode = \"joystick\"\n",
       "[controller] p1_mode = \"joystick\" is not \"analog\" or \"digital\"; the setting is ignored", nothing},
      {"a bad mode keeps the analog key's", "[controller]\np2_analog = false\np2_mode = \"Joystick\"\n",
       "[controller] p2_mode = \"Joystick\" is not \"analog\" or \"digital\"; the setting is ignored",
       [](UserSettings& s) { s.has_pad_mode[1] = 1, s.pad_mode[1] = PAD_MODE_DIGITAL; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Goes after the row's text: a new table header ends whatever table was open, and a key that
    // stands above every table has to remain first in the file.
    const std::string text = std::string(c.text) + "[launcher]\nskip_launcher = true\n";
    const fs::path path = dir.write("settings.toml", text);
    testing::internal::CaptureStderr();
    const UserSettings got = load_user_settings(path);
    const std::string said = testing::internal::GetCapturedStderr();
    // Compares all of stderr, so a second line about the same key fails as surely as no line at
    // all.
    EXPECT_EQ(said, "psxtrelvik: " + path.string() + ": " + c.line + "\n");
    UserSettings want;
    want.has_skip_launcher = 1, want.skip_launcher = true;
    // Applied on top of the launcher setting, so want holds the good key together with what
    // becomes of the bad one.
    c.expect(want);
    EXPECT_EQ(got, want);
    EXPECT_EQ(config_test::read_text(path), text) << "the file is read, never changed";
  }
}
