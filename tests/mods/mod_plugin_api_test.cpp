// The plugins' C interface over a real package store and commit, the four built-in plugins
// with the front end's setters they reach (and the lines those print), the setters' bounds, and
// the widescreen projection refresh as the GTE and the GPU receive it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "host/bringup.h"
#include "host/config_merge.h"
#include "host/debug_host_services.h"
#include "host/engine_tables.h"
#include "host/game_window.h"
#include "host/mod_services.h"
#include "mod_runtime_fixtures.h"
#include "mod_test_files.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/cpu_state.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

const std::string kGame = "TEST-001";

// The text ends inside the [[feature]] table, so whatever a caller appends must open a table of
// its own, as plugin() and choice() do. default_enabled lets the cases run without enabling the
// feature first.
std::string head(const std::string& id, const std::string& feature) {
  return "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n[[target]]\ngame_id = \"" + kGame + "\"\n[[feature]]\nid = \"" + feature +
         "\"\nname = \"" + feature + "\"\ndefault_enabled = true\n";
}

// Ties a feature to a plugin id the program has registered; the id is what
// mod_invoke_activation_plugin() is later given.
std::string plugin(const std::string& feature, const std::string& id) {
  return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n";
}

// A choice option whose values are the texts the cases try.
std::string choice(const std::string& feature, const std::string& id,
                   const std::vector<std::string>& values) {
  // The first value becomes the default, so the list must not be empty: kNumbers makes every
  // number option start at "12", kFlags makes every flag start at "false".
  std::string out = "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" +
                    id + "\"\ntype = \"choice\"\ndefault = \"" + values.front() + "\"\nchoice = [";
  // The comma goes in front of every entry but the first, and the labels are just v0, v1 and so
  // on, since only the values matter to the cases.
  for (std::size_t i = 0; i < values.size(); ++i)
    out += (i ? ", " : "") + std::string("{ value = \"") + values[i] + "\", label = \"v" +
           std::to_string(i) + "\" }";
  return out + "]\n";
}

// Both texts read as 7 once the leading zeros are dropped, so a case that gets 7 from one and the
// fallback from the other shows that length alone decided. With its terminator this one fills 32
// bytes exactly.
const std::string k31 = "0000000000000000000000000000007";   // 31 characters: fits
const std::string k32 = "00000000000000000000000000000007";  // 32: does not fit the buffer
// Every number text the case tables below hand to set() has to be listed here, because it becomes
// a declared choice of the option. "none" stands for a text with no digits at all.
const std::vector<std::string> kNumbers = {"12",  "8x", "0",  "-3", "2000", "300",
                                           "4294967297", "4294967295", "+7", "2", k31, k32, "none"};
// "True" and "1" are valid choices that the plugins must still read as off; only the exact text
// "true" switches a flag on.
const std::vector<std::string> kFlags = {"false", "true", "True", "1"};

// The four built-in packages, committed for one game.
class BuiltinMods : public ::testing::Test {
 protected:
  // The packages are on disk before the runtime is initialised with their folder, and nothing is
  // committed yet: each test calls commit() itself, which lets one of them look at the state
  // before a plan exists.
  void SetUp() override {
    mods_ = dir_.path() / "mods";
    mods_test::write_package(mods_, "psx.enhancement.fast-loading",
                             head("psx.enhancement.fast-loading", "fast-loading") +
                                 plugin("fast-loading", "psx.fast-loading") +
                                 choice("fast-loading", "uncapped", kFlags) +
                                 choice("fast-loading", "multiplier", kNumbers));
    mods_test::write_package(mods_, "psx.enhancement.cd-speed",
                             head("psx.enhancement.cd-speed", "cd-speed") +
                                 plugin("cd-speed", "psx.cd-speed") +
                                 choice("cd-speed", "instant", kFlags) +
                                 choice("cd-speed", "instant_budget", kNumbers) +
                                 choice("cd-speed", "multiplier", kNumbers));
    mods_test::write_package(mods_, "psx.enhancement.pgxp",
                             head("psx.enhancement.pgxp", "pgxp") + plugin("pgxp", "psx.pgxp") +
                                 choice("pgxp", "cpu_mode", kFlags));
    // This package declares a resource but gives it no file, so the first activation in the bezel
    // test meets a feature that is enabled and has no artwork.
    mods_test::write_package(mods_, "test.frame",
                             head("test.frame", "frame") + plugin("frame", "psx.bezel") +
                                 "[[resource]]\nfeature = \"frame\"\nid = \"artwork\"\nlabel = "
                                 "\"Artwork\"\nformat = \"file\"\n");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods_, kGame, 0x80010000, dir_.path() / "none.exe", &error))
        << error;
  }

  // The runtime state is shared by the whole process; replacing it with a fresh object keeps this
  // test's packages and plan out of the next test. The front end's globals are not covered, so
  // tests that change those put them back themselves.
  void TearDown() override { state() = RuntimeMods(); }

  void commit() {
    std::string error;
    // A failed ASSERT in a helper leaves only the helper: the calling test is marked as failed but
    // carries on.
    ASSERT_TRUE(mod_runtime_commit(dir_.path() / "none.iso", &error)) << error;
  }

  // Changes the option in the manager without committing. The tables below commit once and then
  // call this for each case, so the plugins are expected to see the new value without another
  // commit.
  void set(const char* package, const char* feature, const char* option, const std::string& value) {
    std::string error;
    ASSERT_TRUE(state().manager.set_feature_option(package, feature, option, value, &error))
        << option << " = " << value << ": " << error;
  }

  mods_test::TempDir dir_;
  fs::path mods_;
};

TEST(BuiltinRegistry, TheFourBuiltInPluginsAreRegisteredBeforeMain) {
  for (const char* id : {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel"}) {
    EXPECT_TRUE(mod_plugin_registered(id)) << id;
    // None of the four has a per-frame callback, so their work happens on activation. at() throws
    // for a missing id, which ends the test even though the check above it does not.
    EXPECT_EQ(registered_plugins().at(id).vblank, nullptr) << id;
  }
}

TEST_F(BuiltinMods, OptionValuesAreAnsweredWhileACommittedPlanIsInForce) {
  set("psx.enhancement.pgxp", "pgxp", "cpu_mode", "true");
  // "true" needs five bytes with its terminator: one buffer fits it exactly and the other is one
  // byte short. The x's make an emptied buffer distinguishable from one that was never written.
  char five[5] = "xxxx", four[4] = "xxx";
  // The option is already set in the manager here, yet the answer is 0 until a plan is committed,
  // and the buffer is emptied rather than left holding its old text.
  EXPECT_EQ(psx_mod_option_value("psx.enhancement.pgxp", "pgxp", "cpu_mode", five, 5), 0)
      << "before a commit";
  EXPECT_STREQ(five, "");
  commit();
  EXPECT_EQ(psx_mod_option_value("psx.enhancement.pgxp", "pgxp", "cpu_mode", five, 5), 1);
  EXPECT_STREQ(five, "true");
  EXPECT_EQ(psx_mod_option_value("psx.enhancement.pgxp", "pgxp", "cpu_mode", four, 4), 0);
  EXPECT_STREQ(four, "") << "not truncated";
  // With a capacity of 0 there is no room even for a terminator, so the buffer must keep its
  // content; this differs from the too-small case, which empties it.
  char untouched[4] = "abc";
  EXPECT_EQ(psx_mod_option_value("psx.enhancement.pgxp", "pgxp", "cpu_mode", untouched, 0), 0);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(psx_mod_option_value("psx.enhancement.pgxp", "pgxp", "nope", five, 5), 0);
  EXPECT_EQ(psx_mod_option_value(nullptr, "pgxp", "cpu_mode", five, 5), 0);
  // Outside a plugin callback no resource is answered.
  EXPECT_EQ(psx_mod_current_resource_path("artwork", five, 5), 0);
}

TEST_F(BuiltinMods, FastLoadingHandsItsMultiplierToTheFrontEnd) {
  commit();
  struct Case {
    const char* uncapped;
    std::string multiplier;
    int32_t want;  // -1: the setter refused it
    const char* refusal;
  };
  // 4 is the fallback when the text gives no positive 32-bit number: "8x", "0", "-3" and
  // 4294967297 all end there. 2000 and 4294967295 do parse, so they reach the setter, which
  // refuses them and prints the line. An uncapped "true" passes 0 whatever the multiplier says, so
  // the first case gives 0 and not 12.
  const Case cases[] = {
      {"true", "12", 0, ""},
      {"True", "12", 12, ""},  // a flag is "true" only
      {"false", "8x", 4, ""},
      {"false", "0", 4, ""},
      {"false", "-3", 4, ""},
      {"false", "4294967297", 4, ""},  // above 32 bits: invalid, not its low bits
      {"false", "+7", 7, ""},
      {"false", k31, 7, ""},
      {"false", k32, 4, ""},  // too long for the buffer: absent
      {"false", "2000", -1,
       "psxtrelvik: mod rejected load acceleration (multiplier 2000, release frames 0)\n"},
      {"false", "4294967295", -1,
       "psxtrelvik: mod rejected load acceleration (multiplier 4294967295, release frames 0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uncapped) + " " + c.multiplier);
    set("psx.enhancement.fast-loading", "fast-loading", "uncapped", c.uncapped);
    set("psx.enhancement.fast-loading", "fast-loading", "multiplier", c.multiplier);
    // Both globals go back to -1 in each round, so a refused call shows as -1 instead of the value
    // the previous case stored.
    g_mod_load_multiplier = g_mod_load_release_frames = -1;
    CaptureStderr();
    mod_invoke_activation_plugin("psx.fast-loading");
    EXPECT_EQ(GetCapturedStderr(), c.refusal);
    EXPECT_EQ(g_mod_load_multiplier, c.want);
    // The plugin always asks for 0 release frames; after a refusal neither global may have
    // changed.
    EXPECT_EQ(g_mod_load_release_frames, c.want < 0 ? -1 : 0);
  }
}

TEST_F(BuiltinMods, CdSpeedHandsItsDivisorAndBudgetToTheFrontEnd) {
  commit();
  struct Case {
    const char* instant;
    std::string budget, multiplier;
    // Only the pair -1, -1 marks a refusal. A rate of -1 beside a divisor above 0 is an accepted
    // call, because a divided speed has no instant budget.
    int32_t divisor, rate;  // -1, -1: refused
    const char* refusal;
  };
  // An instant "true" passes divisor 0 with the budget, which falls back to 32 for "none".
  // Otherwise the multiplier becomes the divisor, with the same fallback of 4 as above, and the
  // budget option is ignored: the last case sets it to 12, but the refusal line reports 0.
  const Case cases[] = {
      {"true", "none", "2", 0, 32, ""},
      {"true", "12", "2", 0, 12, ""},
      {"true", "300", "2", -1, -1,
       "psxtrelvik: mod rejected disc speed (divisor 0, instant budget 300)\n"},
      {"True", "12", "2", 2, -1, ""},
      {"false", "12", "8x", 4, -1, ""},
      {"false", "12", "4294967297", 4, -1, ""},
      {"false", "12", "2000", -1, -1,
       "psxtrelvik: mod rejected disc speed (divisor 2000, instant budget 0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.instant) + " " + c.budget + " " + c.multiplier);
    set("psx.enhancement.cd-speed", "cd-speed", "instant", c.instant);
    set("psx.enhancement.cd-speed", "cd-speed", "instant_budget", c.budget);
    set("psx.enhancement.cd-speed", "cd-speed", "multiplier", c.multiplier);
    g_mod_disc_speed_divisor = g_mod_instant_rate = -1;
    CaptureStderr();
    mod_invoke_activation_plugin("psx.cd-speed");
    EXPECT_EQ(GetCapturedStderr(), c.refusal);
    EXPECT_EQ(g_mod_disc_speed_divisor, c.divisor);
    EXPECT_EQ(g_mod_instant_rate, c.rate);
  }
}

TEST_F(BuiltinMods, PgxpTurnsCorrectionOnAndTheCpuModeOnlyForTrue) {
  commit();
  for (const char* value : {"true", "1", "True"}) {
    SCOPED_TRACE(value);
    set("psx.enhancement.pgxp", "pgxp", "cpu_mode", value);
    // All three switches are turned off before each round, so the ones read back must come from
    // this activation and not from the round before.
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
    pgxp_set_cpu_mode(0);
    mod_invoke_activation_plugin("psx.pgxp");
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    EXPECT_EQ(pgxp_cpu_mode(), std::strcmp(value, "true") == 0 ? 1 : 0);
  }
  // These switches outlive the fixture, whose TearDown resets only the mod state.
  gte_geometry_correction_set(0);
  gpu_texture_correction_set(0);
  pgxp_set_cpu_mode(0);
}

TEST_F(BuiltinMods, BezelTakesTheArtworkOfItsOwnFeature) {
  commit();
  g_bezel_path.clear();
  g_video_renderer = 0;
  CaptureStdout();
  // Runs every plugin of the committed plan, not just the bezel. The other packages may print as
  // well, so the expected line is searched for in the output and not compared with all of it.
  mod_runtime_activate_plugins();
  EXPECT_NE(GetCapturedStdout().find("psxtrelvik: bezel artwork enabled with no image selected\n"),
            std::string::npos);
  EXPECT_EQ(g_bezel_path, "");
  EXPECT_EQ(g_video_renderer, 0);

  // The content is not a real image. The checks cover the path being handed on, not the picture
  // being decoded.
  const fs::path art = dir_.write("art/frame.png", "png");
  std::string error;
  ASSERT_TRUE(state().manager.set_feature_resource_path("test.frame", "frame", "artwork", art, &error))
      << error;
  // The chosen path belongs to the plan only after a new commit, so this one has to come between
  // setting the path and activating again.
  commit();
  CaptureStdout();
  mod_runtime_activate_plugins();
  EXPECT_NE(GetCapturedStdout().find("psxtrelvik: mod selected bezel artwork " + art.string() + "\n"),
            std::string::npos);
  EXPECT_EQ(g_bezel_path, art.string());
  // Taking artwork also moves the renderer from 0 to 1; the activation without artwork left it at
  // 0.
  EXPECT_EQ(g_video_renderer, 1);
  // The walk has to clear the current plugin when it is done, or a later resource lookup would be
  // answered for the wrong feature.
  EXPECT_EQ(state().current_plugin, nullptr);
  g_bezel_path.clear();
}

// ---- Function-entry plugins ----

std::vector<std::string> g_calls;
void entry_a(CPUState*, uint32_t address) {
  g_calls.push_back("a@" + std::to_string(address));
}
void entry_b(CPUState*, uint32_t address) {
  g_calls.push_back("b@" + std::to_string(address));
}
// Registers another entry for the address it runs at: the walk stays valid.
void entry_registering(CPUState*, uint32_t address) {
  g_calls.push_back("r");
  // On later walks this repeats an id and address that are already registered and is refused, so
  // the list does not grow with every call.
  psx_mod_register_function_entry_plugin("late", address, entry_b);
}

// An entry is identified by its id and address together: the same pair is refused a second time,
// while the same id at another address, or another id at the same address, is accepted.
TEST(FunctionEntryPlugins, RegistrationRulesAndTheWalk) {
  EXPECT_EQ(psx_mod_register_function_entry_plugin("one", 0x80020000, entry_a), 1);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("one", 0x80020000, entry_a), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("one", 0x80020004, entry_a), 1);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("two", 0x80020000, entry_b), 1);
  // An empty or null id, address 0 and a null callback are each refused, and none of them may
  // leave an entry behind for the walks below.
  EXPECT_EQ(psx_mod_register_function_entry_plugin("", 0x80020000, entry_a), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin(nullptr, 0x80020000, entry_a), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("x", 0, entry_a), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("x", 0x80020000, nullptr), 0);

  CPUState ctx{};
  g_calls.clear();
  psx_mod_function_entry(&ctx, 0x80020000);
  // Callbacks run in registration order, and the refused duplicate did not add a second "a".
  // 0x80020000 is 2147614720 in decimal; the entry at 0x80020004 stays silent.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a@2147614720", "b@2147614720"}));
  g_calls.clear();
  // Addresses are compared as given, so 0x00020000 does not reach the entries registered at
  // 0x80020000. The call after it shows that a null CPU state runs nothing either.
  psx_mod_function_entry(&ctx, 0x00020000);  // the same code through another address form
  psx_mod_function_entry(nullptr, 0x80020000);
  EXPECT_TRUE(g_calls.empty());

  EXPECT_EQ(psx_mod_register_function_entry_plugin("reg", 0x80030000, entry_registering), 1);
  psx_mod_function_entry(&ctx, 0x80030000);
  // The entry added during the walk does not take part in that walk; it first runs on the next
  // one, after the entry that registered it.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r"}));
  g_calls.clear();
  psx_mod_function_entry(&ctx, 0x80030000);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r", "b@2147680256"}));
}

// ---- The front end's setters and the projection refresh ----

struct Printed {
  int result;
  std::string out, err;
};

template <typename F>
Printed printed(F call) {
  CaptureStdout();
  CaptureStderr();
  const int r = call();
  std::string out = GetCapturedStdout();
  return {r, out, GetCapturedStderr()};
}

TEST(ModServices, NativeVBlankRate) {
  struct Case {
    uint32_t rate;
    int result;
    double period;
    int32_t vsync;
    const char* line;
  };
  // The refused rates expect 20.0 and 1, the values seeded before each call, so they prove nothing
  // was changed. At 60 the window's vsync stays on; at 120 and when uncapped it goes off. A rate
  // of 0 means uncapped and is stored as a period of 0.
  const Case cases[] = {
      {60, 1, 1000.0 / 60, 1, "psxtrelvik: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n"},
      {120, 1, 1000.0 / 120, 0, "psxtrelvik: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n"},
      {0, 1, 0.0, 0, "psxtrelvik: mod selected uncapped native guest VBlank pacing\n"},
      {59, 0, 20.0, 1, "psxtrelvik: mod rejected invalid native VBlank rate 59 FPS\n"},
      {1001, 0, 20.0, 1, "psxtrelvik: mod rejected invalid native VBlank rate 1001 FPS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    g_guest_frame_period_ms = g_frame_period_ms = 20.0;
    g_video_vsync = 1;
    const Printed p = printed([&] { return psx_mod_set_native_vblank_rate(c.rate); });
    EXPECT_EQ(p.result, c.result);
    // An accepted rate prints on stdout and a refused one on stderr, so the result picks which
    // stream must hold the line and which must be empty.
    EXPECT_EQ(c.result ? p.out : p.err, c.line);
    EXPECT_EQ(c.result ? p.err : p.out, "");
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, c.period);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, c.period);
    EXPECT_EQ(g_video_vsync, c.vsync);
  }
  // Leaves both periods at 1000 / 59.94, about 16.68 ms, and vsync on for the tests that follow.
  g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
  g_video_vsync = 1;
}

TEST(ModServices, DiscSpeedLoadAccelerationAndPadBounds) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each carries its
    // arguments inside it.
    int (*call)();
    int result;
    const char* refusal;
  };
  // The order matters: the checks after the loop read what the last accepted call of each setter
  // left behind. The limits are tried from both sides, such as 1024 against 1025 for the divisor
  // and 256 against 257 for the budget.
  const Case cases[] = {
      {"divisor 0, budget 0", [] { return psx_mod_set_disc_speed(0, 0); }, 0,
       "psxtrelvik: mod rejected disc speed (divisor 0, instant budget 0)\n"},
      {"divisor 1025", [] { return psx_mod_set_disc_speed(1025, 8); }, 0,
       "psxtrelvik: mod rejected disc speed (divisor 1025, instant budget 8)\n"},
      {"instant 257", [] { return psx_mod_set_disc_speed(0, 257); }, 0,
       "psxtrelvik: mod rejected disc speed (divisor 0, instant budget 257)\n"},
      {"divisor 1024", [] { return psx_mod_set_disc_speed(1024, 9); }, 1, ""},
      {"instant 256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, ""},
      {"release frames 61", [] { return psx_mod_set_load_acceleration(2, 61); }, 0,
       "psxtrelvik: mod rejected load acceleration (multiplier 2, release frames 61)\n"},
      {"uncapped, 60 frames", [] { return psx_mod_set_load_acceleration(0, 60); }, 1, ""},
      {"player 2", [] { return psx_mod_set_controller_mode_override(2, 1); }, 0,
       "psxtrelvik: mod rejected controller-mode override (player 2, mode 1)\n"},
      {"mode 3", [] { return psx_mod_set_controller_mode_override(0, 3); }, 0,
       "psxtrelvik: mod rejected controller-mode override (player 0, mode 3)\n"},
      {"digital player 1", [] { return psx_mod_set_controller_mode_override(1, 2); }, 1, ""},
      {"no policy callback",
       [] { return psx_mod_set_controller_presentation_policy(0, nullptr, 1, 0); }, 0,
       "psxtrelvik: mod rejected controller-presentation policy (player 0, initial mode 1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Printed p = printed(c.call);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.err, c.refusal);
    EXPECT_EQ(p.out, "");
  }
  // The accepted call with divisor 0 and budget 256 replaced divisor 1024 before it, and the
  // refusals changed nothing. The load values come from the uncapped case with 60 frames.
  EXPECT_EQ(g_mod_disc_speed_divisor, 0);
  EXPECT_EQ(g_mod_instant_rate, 256);
  EXPECT_EQ(g_mod_load_multiplier, 0);
  EXPECT_EQ(g_mod_load_release_frames, 60);
  EXPECT_EQ(g_mod_pad_mode_override[1], 2);
  EXPECT_TRUE(psx_mod_set_disc_speed(3, 77));
  EXPECT_EQ(g_mod_instant_rate, -1) << "a divisor above 0 takes no budget";
  // Puts back -1, the value these globals hold when no mod has chosen anything.
  g_mod_disc_speed_divisor = g_mod_instant_rate = g_mod_load_multiplier = -1;
  g_mod_load_release_frames = g_mod_pad_mode_override[0] = g_mod_pad_mode_override[1] = -1;
}

TEST(ModServices, PresentationSettersAndTheirLines) {
  const int32_t renderer = g_video_renderer;
  // Starting from renderer 0 shows that turning interpolation on moves it to 1 by itself. The old
  // value was saved above because this test does not own it.
  g_video_renderer = 0;
  // A rate of 0 is not "off" here: it selects blending at the display's refresh rate, stores the
  // interpolation flag as 1 and turns vsync off.
  Printed p = printed([] { return psx_mod_set_frame_interpolation(0); });
  EXPECT_EQ(p.out,
            "psxtrelvik: mod selected display-refresh presentation-only temporal blending; guest "
            "timing remains stock (no motion vectors)\n");
  EXPECT_EQ(g_video_renderer, 1);
  EXPECT_EQ(g_frame_interpolation, 1);
  EXPECT_EQ(g_video_vsync, 0);
  p = printed([] { return psx_mod_set_frame_interpolation(59); });
  EXPECT_EQ(p.err, "psxtrelvik: mod rejected invalid interpolated frame rate 59 FPS\n");
  p = printed([] { return psx_mod_set_frame_interpolation_blend(1); });
  EXPECT_EQ(p.out, "psxtrelvik: frame-interpolation blend = motion-adaptive clarity\n");
  EXPECT_EQ(g_frame_interpolation_blend, 1);
  p = printed([] { return psx_mod_set_frame_interpolation_blend(2); });
  EXPECT_EQ(p.err, "psxtrelvik: mod rejected invalid frame-interpolation blend 2\n");
  // The refused value 2 must leave the earlier choice in place; the FMV flag below is checked in
  // the same way after -1.
  EXPECT_EQ(g_frame_interpolation_blend, 1);
  p = printed([] { return psx_mod_set_auto_skip_fmv(1); });
  EXPECT_EQ(p.out, "psxtrelvik: mod enabled automatic FMV skipping\n");
  p = printed([] { return psx_mod_set_auto_skip_fmv(-1); });
  EXPECT_EQ(p.err, "psxtrelvik: mod rejected invalid auto-skip-FMV value -1\n");
  EXPECT_EQ(g_auto_skip_fmv, 1);
  p = printed([] { return psx_mod_set_bezel_artwork(""); });
  EXPECT_EQ(p.err, "psxtrelvik: mod rejected empty bezel artwork path\n");
  EXPECT_EQ(p.result, 0);

  psx_video_set_scanlines(0, 0.25f);
  // The switch and the strength are judged separately: 1.5 is dropped, but the scanlines still
  // turn on.
  psx_video_set_scanlines(1, 1.5f);
  float strength = 0;
  EXPECT_EQ(psx_video_get_scanlines(&strength), 1);
  EXPECT_FLOAT_EQ(strength, 0.25f) << "a strength out of range keeps the stored one";
  // NaN compares false with everything, so a test for "too small or too large" alone would let it
  // through; it has to count as out of range.
  psx_video_set_scanlines(0, NAN);
  EXPECT_EQ(psx_video_get_scanlines(&strength), 0);
  EXPECT_FLOAT_EQ(strength, 0.25f);
  // The argument is treated as a flag, so 7 is reported back as 1.
  EXPECT_EQ(psx_smooth_60fps_set(7), 1);

  const char* path = nullptr;
  uint32_t skip = 0;
  // The caller may pass null for values it does not want. The skip value is the one set through
  // the mod interface earlier in this test.
  debug_get_fmv_config(&skip, nullptr, nullptr, nullptr, &path);
  EXPECT_EQ(skip, 1u);
  EXPECT_STREQ(path, g_active_config_path.empty() ? "(null)" : g_active_config_path.c_str());

  g_video_renderer = renderer;
  g_frame_interpolation = 0;
  g_frame_interpolation_blend = g_auto_skip_fmv = g_smooth_60fps = 0;
  g_video_scanlines = 0;
  g_video_vsync = 1;
}

// Holds the horizontal scale as the GTE and the GPU each have it, so a refresh that reaches only
// one of them shows up as a difference.
struct Projection {
  int32_t gte_num, gte_den, mode, gpu_num, gpu_den;
  bool operator==(const Projection& o) const {
    return gte_num == o.gte_num && gte_den == o.gte_den && mode == o.mode && gpu_num == o.gpu_num &&
           gpu_den == o.gpu_den;
  }
};

// Lets Google Test print both projections in readable form when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Projection& p) {
  return os << "gte " << p.gte_num << "/" << p.gte_den << ", mode " << p.mode << ", gpu "
            << p.gpu_num << "/" << p.gpu_den;
}

Projection projection() {
  Projection p{};
  gte_ws_get_scale(&p.gte_num, &p.gte_den);
  GpuWsDebugInfo info;
  gpu_ws_get_debug(&info);
  p.mode = info.mode;
  p.gpu_num = info.xnum;
  p.gpu_den = info.xden;
  return p;
}

TEST(ModServices, TheProjectionRefreshFollowsTheAspectAndWaitsWhileHeld) {
  g_ws_engaged = 0;
  g_ws_native_wide = 0;
  struct Case {
    int32_t num, den, native_wide;
    Projection want;
  };
  // Wide mode has an effect only when the aspect is wider than 4:3: the last row asks for it at
  // 4:3 and still gets mode 0 with no scaling.
  const Case cases[] = {
      {4, 3, 0, {1, 1, 0, 1, 1}},
      {16, 9, 0, {3, 4, 1, 3, 4}},   // the GTE's x narrowed by 4·9 / (3·16)
      {16, 9, 1, {1, 1, 2, 1, 1}},   // natively wide: no squeeze
      {4, 3, 1, {1, 1, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + ":" + std::to_string(c.den) + " wide " +
                 std::to_string(c.native_wide));
    g_video_aspect_num = c.num;
    g_video_aspect_den = c.den;
    // This setter hands the projection over itself, so the aspect must be stored before the call.
    psx_ws_set_native_wide(c.native_wide);
    EXPECT_EQ(psx_ws_get_native_wide(), c.native_wide);
    EXPECT_EQ(projection(), c.want);
  }

  // The same choice again is handed over again.
  g_video_aspect_num = 16, g_video_aspect_den = 9;
  psx_ws_set_native_wide(0);
  // Changes the GTE alone, behind the refresh's back: 5:3 gives 4·3 / (3·5) = 4/5, while the GPU
  // keeps 3/4. That mismatch shows whether the next calls hand anything over.
  gte_set_display_aspect(5, 3);
  refresh_widescreen_projection();
  EXPECT_EQ(projection(), (Projection{4, 5, 1, 3, 4})) << "an unchanged projection is not handed over";
  // Unlike the plain refresh, the setter hands the projection over even when the choice is the
  // same, which brings the GTE back to 3/4.
  psx_ws_set_native_wide(0);
  EXPECT_EQ(projection(), (Projection{3, 4, 1, 3, 4}));

  // While the start-up projection is held, the choice is recorded and nothing handed over.
  g_ws_engaged = 1;
  psx_ws_set_native_wide(1);
  EXPECT_EQ(psx_ws_get_native_wide(), 1);
  EXPECT_EQ(projection(), (Projection{3, 4, 1, 3, 4}));
  g_ws_engaged = 0;
  // Clearing the hold does nothing by itself; this refresh finds the recorded wide choice and
  // delivers it, giving mode 2 without a squeeze.
  refresh_widescreen_projection();
  EXPECT_EQ(projection(), (Projection{1, 1, 2, 1, 1}));

  g_video_aspect_num = 4, g_video_aspect_den = 3;
  psx_ws_set_native_wide(1);
}

}  // namespace
