/*
 * Checks how command-line words and environment variables become settings, and which line on
 * standard error explains a refused value. Most command-line tests go through one helper, which
 * builds an argument vector, runs the parser with standard error captured and returns options,
 * netplay settings and messages together. Headless mode is a process-wide flag, g_headless, rather
 * than an option field, so it is cleared before a run and read after it. The environment tests set
 * a variable for one scope and call the reading function directly. The last test fixes the order
 * for netplay: defaults first, then the environment, then the command line, each step overwriting
 * the one before.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "host/cmdline.h"
#include "host_fixtures.h"

using namespace host_fixtures;

namespace {

// Everything one parser run produces, kept together so that the pointers in opts stay usable for
// as long as the result lives.
struct Parsed {
  CommandLineOptions opts;
  // Zeroed rather than filled by psx_netplay_config_defaults, so a refused number shows up as 0 in
  // the tests and not as a default such as delay 2.
  PsxNetplayConfig net{};
  // Handed to the parser as its string storage and returned with the options, so whatever it keeps
  // there outlives the call.
  std::vector<std::string> store;
  std::vector<std::string> args;  // the argument words: the options may point into them
  std::string err;
};

// Runs the parser over the words, with "{dir}" replaced by the fixture directory.
Parsed parse(const std::vector<std::string>& words, const fs::path& dir) {
  Parsed p;
  // The program name takes the argv[0] place; the words under test start at index 1.
  p.args.push_back("psxtrelvik");
  for (std::string w : words) {
    const size_t at = w.find("{dir}");
    // Only the first "{dir}" in a word is replaced; 5 is the length of that marker.
    if (at != std::string::npos) w.replace(at, 5, dir.string());
    p.args.push_back(w);
  }
  // Pointers are taken only once p.args is complete: a later push_back could reallocate the vector
  // and move the strings, leaving earlier argv entries dangling. The argv array itself ends with
  // this function.
  std::vector<char*> argv;
  for (std::string& a : p.args) argv.push_back(a.data());
  // The parser raises this global for --headless, and a value left by an earlier case would make
  // the next one look headless.
  g_headless = 0;
  testing::internal::CaptureStderr();
  cmdline_parse(int(argv.size()), argv.data(), &p.opts, &p.store, &p.net);
  p.err = testing::internal::GetCapturedStderr();
  // Returning by value keeps the pointers good: a moved vector hands over its heap block, so the
  // strings in args and store stay at the same addresses.
  return p;
}

// Turns an unset option into the text "(null)", so that one string comparison covers both set and
// unset pointers; building a std::string from a null pointer is undefined.
std::string text(const char* s) { return s ? s : "(null)"; }

// Applies the same "{dir}" replacement to an expected value that parse applies to its input words,
// first occurrence only. Text without the marker comes back unchanged.
std::string rel(const std::string& s, const fs::path& dir) {
  const size_t at = s.find("{dir}");
  return at == std::string::npos ? s : s.substr(0, at) + dir.string() + s.substr(at + 5);
}

}  // namespace

// One row of the table. The rows are filled by position, so a new field belongs at the end, or
// every row has to change with it.
struct CmdCase {
  const char* name;
  std::vector<std::string> args;
  std::string bios;
  // Needed beside the path because bios_path has a built-in default: "bios/SCPH1001.BIN" with
  // false here means that nobody picked a BIOS.
  bool bios_chosen;
  std::string game, disc, memcard;
  // -1 means no renderer was chosen; the rows expect 0 for software and 2 for vulkan.
  int renderer;
  std::string title;
  bool force_launcher, no_launcher, headless;
  std::string err;  // expected on standard error ("" = nothing)
};

TEST(Cmdline, TableOfCommandLines) {
  // These files must exist before parsing, because the parser joins unquoted words into a path
  // when the joined name is there: "{dir}/my" plus "bios.bin" becomes "{dir}/my bios.bin".
  TempDir dir;
  write_text(dir / "my bios.bin", "x");
  write_text(dir / "a b", "x");
  write_text(dir / "game.toml", "x");
  const std::string none = "(null)";
  // Some rows depend on how words are shared out. "/no/such" does not exist, so --disc takes that
  // one word and "disc.cue" becomes the BIOS as a positional argument. With "--renderer vulkan
  // --renderer metal" the refused second value leaves the first in force, so the result is 2.
  const std::vector<CmdCase> cases = {
      {"defaults", {}, "bios/SCPH1001.BIN", false, none, none, none, -1, none, false, false, false, ""},
      {"bios with a blank, unquoted", {"--bios", "{dir}/my", "bios.bin"}, "{dir}/my bios.bin", true, none, none,
       none, -1, none, false, false, false, ""},
      {"the same words without --bios",
       {"{dir}/my", "bios.bin"},
       "{dir}/my",
       true,
       none,
       none,
       none,
       -1,
       none,
       false,
       false,
       false,
       "psxtrelvik: ignoring unexpected positional argument after BIOS selection: bios.bin\n"},
      {"three words, two make the path",
       {"--bios", "{dir}/a", "b", "extra"},
       "{dir}/a b",
       true,
       none,
       none,
       none,
       -1,
       none,
       false,
       false,
       false,
       "psxtrelvik: ignoring unexpected positional argument after BIOS selection: extra\n"},
      {"missing path takes one word", {"--disc", "/no/such", "disc.cue"}, "disc.cue", true, none, "/no/such", none,
       -1, none, false, false, false, ""},
      {"--game as the last argument is ignored", {"--game"}, "bios/SCPH1001.BIN", false, none, none, none, -1, none,
       false, false, false, "psxtrelvik: option --game needs a value; ignored\n"},
      {"game, disc and memcard dir",
       {"--game", "{dir}/game.toml", "--disc", "d.cue", "--memcard-dir", "cards"},
       "bios/SCPH1001.BIN",
       false,
       "{dir}/game.toml",
       "d.cue",
       "cards",
       -1,
       none,
       false,
       false,
       false,
       ""},
      {"renderer words", {"--renderer", "vulkan", "--renderer", "metal"}, "bios/SCPH1001.BIN", false, none, none,
       none, 2, none, false, false, false,
       "psxtrelvik: --renderer metal is not software or opengl; ignored\n"},
      {"renderer unknown alone", {"--renderer", "Software"}, "bios/SCPH1001.BIN", false, none, none, none, -1, none,
       false, false, false, "psxtrelvik: --renderer Software is not software or opengl; ignored\n"},
      {"debug port consumed", {"--debug-port", "4370", "--renderer", "software"}, "bios/SCPH1001.BIN", false, none,
       none, none, 0, none, false, false, false, ""},
      {"title and launcher flags",
       {"--window-title", "My Game", "--launcher", "--no-launcher"},
       "bios/SCPH1001.BIN",
       false,
       none,
       none,
       none,
       -1,
       "My Game",
       true,
       true,
       false,
       ""},
      {"headless with launcher", {"--headless", "--launcher"}, "bios/SCPH1001.BIN", false, none, none, none, -1, none,
       true, true, true, ""},
      {"unknown options ignored, each with one line", {"--bogus", "-x", "--bios=foo"}, "bios/SCPH1001.BIN", false,
       none, none, none, -1, none, false, false, false,
       "psxtrelvik: unknown option --bogus ignored (see --help)\npsxtrelvik: unknown option -x ignored (see --help)\n"
       "psxtrelvik: unknown option --bios=foo ignored (see --help)\n"},
      {"a one-dash typo takes its value along instead of making it the BIOS", {"-disc", "d.cue", "-headless"},
       "bios/SCPH1001.BIN", false, none, none, none, -1, none, false, false, false,
       "psxtrelvik: unknown option -disc ignored with its value d.cue (did you mean --disc?)\n"
       "psxtrelvik: unknown option -headless ignored (did you mean --headless?)\n"},
      {"an empty value is ignored", {"--disc", "", "--renderer", ""}, "bios/SCPH1001.BIN", false, none, none, none,
       -1, none, false, false, false,
       "psxtrelvik: option --disc was given an empty value; ignored\n"
       "psxtrelvik: option --renderer was given an empty value; ignored\n"},
  };
  for (const CmdCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.args, dir.path());
    EXPECT_EQ(text(p.opts.bios_path), rel(c.bios, dir.path()));
    EXPECT_EQ(p.opts.bios_chosen, c.bios_chosen);
    EXPECT_EQ(text(p.opts.game_path), rel(c.game, dir.path()));
    EXPECT_EQ(text(p.opts.disc_path), rel(c.disc, dir.path()));
    // Unlike the other paths, the expected folder is not passed through rel, so a "{dir}" in that
    // column would stay unreplaced and fail.
    EXPECT_EQ(text(p.opts.memcard_dir), c.memcard);
    EXPECT_EQ(p.opts.renderer, c.renderer);
    EXPECT_EQ(text(p.opts.window_title), c.title);
    EXPECT_EQ(p.opts.force_launcher, c.force_launcher);
    EXPECT_EQ(p.opts.no_launcher, c.no_launcher);
    // --headless also sets no_launcher, as the "headless with launcher" row expects, while
    // --launcher still sets force_launcher; choosing between the two is left to
    // cmdline_launcher_wanted.
    EXPECT_EQ(g_headless != 0, c.headless);
    EXPECT_EQ(p.err, c.err);
    // No row uses a netplay option, so netplay has to stay off throughout the table.
    EXPECT_EQ(p.net.enabled, 0);
  }
}

// Netplay options turn netplay on without --netplay. A value may start with a dash ("-2" is taken
// as a slot), and text that is too long is cut: 100 characters of bind address come back as 63.
TEST(Cmdline, NetplayOptionsEnableAndTruncate) {
  TempDir dir;
  const std::string long_bind(100, 'b');
  const Parsed p = parse({"--net-slot", "-2", "--net-input-player", "3", "--net-delay", "x", "--net-session-id",
                          "4000000000", "--net-bind", long_bind, "--net-peer", "10.0.0.2:7000"},
                         dir.path());
  EXPECT_EQ(p.net.enabled, 1);
  EXPECT_EQ(p.net.slot, -2);
  EXPECT_EQ(p.net.input_player, 3);
  EXPECT_EQ(p.net.delay, 0);  // not a number
  // 4000000000 is above INT32_MAX, so it passes only if the session id is read as an unsigned
  // 32-bit number.
  EXPECT_EQ(p.net.session_id, 4000000000u);
  EXPECT_EQ(std::string(p.net.bind), std::string(63, 'b'));
  EXPECT_STREQ(p.net.peer, "10.0.0.2:7000");

  EXPECT_EQ(parse({"--netplay"}, dir.path()).net.enabled, 1);
  EXPECT_EQ(parse({"--net-peer"}, dir.path()).net.enabled, 0);  // option without its value
}

// A number that is none, or does not fit its field, is refused with a line and leaves the
// setting (and netplay) as they were; the field's own limits still pass.
TEST(Cmdline, NetplayNumbersThatDoNotFitAreRefused) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::string err;
    // A pointer to member lets one table check different int32_t fields. The session id is
    // uint32_t and cannot go in this column, so it is checked after the loop.
    int32_t PsxNetplayConfig::*field;
    int32_t value;
  } cases[] = {
      {{"--net-slot", "-99999999999"},
       "psxtrelvik: --net-slot -99999999999 does not fit (-2147483648..2147483647); ignored\n",
       &PsxNetplayConfig::slot, 0},
      {{"--net-slot", "99999999999999999999"},
       "psxtrelvik: --net-slot 99999999999999999999 does not fit (-2147483648..2147483647); ignored\n",
       &PsxNetplayConfig::slot, 0},
      {{"--net-input-player", "2147483648"},
       "psxtrelvik: --net-input-player 2147483648 does not fit (-2147483648..2147483647); ignored\n",
       &PsxNetplayConfig::input_player, 0},
      {{"--net-delay", "x"}, "psxtrelvik: --net-delay x is not a whole number; ignored\n", &PsxNetplayConfig::delay,
       0},
      {{"--net-delay", "3frames"}, "psxtrelvik: --net-delay 3frames is not a whole number; ignored\n",
       &PsxNetplayConfig::delay, 0},
      {{"--net-slot", "-2147483648"}, "", &PsxNetplayConfig::slot, INT32_MIN},
      {{"--net-delay", "2147483647"}, "", &PsxNetplayConfig::delay, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Parsed p = parse(c.args, dir.path());
    EXPECT_EQ(p.err, c.err);
    // Member access binds tighter than .*, so this reads the field of p.net that c.field selects.
    EXPECT_EQ(p.net.*c.field, c.value);
    // A row without a message was accepted and therefore enables netplay; a refused number must
    // not enable it.
    EXPECT_EQ(p.net.enabled, c.err.empty() ? 1 : 0);
  }
  // 4294967296 is 2^32, one more than the field holds. It must be refused rather than wrapped to
  // 0, and since 0 is also the untouched value, the message is what tells the two apart.
  const Parsed too_big = parse({"--net-session-id", "4294967296"}, dir.path());
  EXPECT_EQ(too_big.err, "psxtrelvik: --net-session-id 4294967296 does not fit (0..4294967295); ignored\n");
  EXPECT_EQ(too_big.net.session_id, 0u);
  const Parsed negative = parse({"--net-session-id", "-1"}, dir.path());
  EXPECT_EQ(negative.err, "psxtrelvik: --net-session-id -1 does not fit (0..4294967295); ignored\n");
  EXPECT_EQ(parse({"--net-session-id", "4294967295"}, dir.path()).net.session_id, 4294967295u);
}

// --debug-port is accepted and range-checked; the program itself starts nothing with it.
TEST(Cmdline, DebugPortIsRangeCheckedAndKept) {
  TempDir dir;
  const struct {
    const char* value;
    // 0 stands for no port, which is also what a refused value leaves behind.
    int port;
    std::string err;
  } cases[] = {
      {"1", 1, ""},
      {"65535", 65535, ""},
      {"0", 0, "psxtrelvik: --debug-port 0 is not a port from 1 to 65535; ignored\n"},
      {"65536", 0, "psxtrelvik: --debug-port 65536 is not a port from 1 to 65535; ignored\n"},
      {"-1", 0, "psxtrelvik: --debug-port -1 is not a port from 1 to 65535; ignored\n"},
      {"43x", 0, "psxtrelvik: --debug-port 43x is not a port from 1 to 65535; ignored\n"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse({"--debug-port", c.value}, dir.path());
    EXPECT_EQ(p.opts.debug_port, c.port) << c.value;
    EXPECT_EQ(p.err, c.err) << c.value;
  }
  EXPECT_NE(cmdline_usage("psxtrelvik").find("--debug-port N          accepted, no effect"),
            std::string::npos);
}

TEST(Cmdline, HelpIsRecognisedAndListsEveryOption) {
  TempDir dir;
  EXPECT_TRUE(parse({"--help"}, dir.path()).opts.help);
  const std::string usage = cmdline_usage("psxtrelvik");
  for (const char* opt : {"--bios", "--game", "--disc", "--memcard-dir", "--debug-port", "--renderer",
                          "--window-title", "--launcher", "--no-launcher", "--headless", "--netplay", "--net-slot",
                          "--net-input-player", "--net-bind", "--net-peer", "--net-delay", "--net-session-id"}) {
    // The space ends the match at the full option name, so a longer option that merely begins with
    // the same letters does not count.
    EXPECT_NE(usage.find(std::string(opt) + " "), std::string::npos) << opt;
  }
  // The build has no Vulkan renderer: the help offers only what works.
  EXPECT_NE(usage.find("--renderer NAME         software or opengl\n"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("vulkan"), std::string::npos) << usage;
}

// An unset, empty or "0" value leaves headless off, while "1" and "yes" turn it on. Turning it on
// also sets no_launcher, just as --headless does on the command line.
TEST(Cmdline, HeadlessEnvironmentFollowsTheSwitchRule) {
  struct Case {
    std::optional<std::string> value;
    bool headless;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}}) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("PSX_HEADLESS", c.value);
    g_headless = 0;
    CommandLineOptions opts;
    cmdline_apply_headless_env(&opts);
    EXPECT_EQ(g_headless != 0, c.headless);
    EXPECT_EQ(opts.no_launcher, c.headless);
  }
}

// Runs the same text through each reading rule to pin down where they differ. "010" is off as a
// switch, 10 to the decimal reader and 8 (octal) to the number reader; "0x10000" is 0 in decimal
// but 0x10000 as a number. An empty value counts as present and gives decimal 0, yet the number
// reader treats it as not set.
TEST(Cmdline, EnvironmentRules) {
  struct Case {
    std::optional<std::string> value;
    // Each *_set column is the function's return value, and the column after it is what the output
    // variable holds afterwards.
    int sw, two_way_set, two_way, presence, first_set, first;
    int dec_set;
    long dec;
    int num_set;
    uint32_t num;
  };
  // In the " -12abc" row both numeric readers skip the blank and stop at the letters; the unsigned
  // one wraps -12 to 2^32 - 12, which is 0xFFFFFFF4.
  const std::vector<Case> cases = {
      {std::nullopt, 0, 0, -1, 0, 0, -1, 0, -7, 0, 7},
      {"", 0, 1, 0, 1, 1, 0, 1, 0, 0, 7},
      {"0", 0, 1, 0, 1, 1, 0, 1, 0, 1, 0},
      {"1", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {"yes", 1, 1, 1, 1, 1, 0, 1, 0, 1, 0},
      {" -12abc", 1, 1, 1, 1, 1, 0, 1, -12, 1, 0xFFFFFFF4u},
      {"0x10000", 0, 1, 0, 1, 1, 0, 1, 0, 1, 0x10000},
      {"010", 0, 1, 0, 1, 1, 0, 1, 10, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("PSX_HOST_TEST_VAR", c.value);
    EXPECT_EQ(cmdline_env_switch("PSX_HOST_TEST_VAR"), c.sw);
    // The starting values -1, -7 and 7 match the unset row, which shows that a reader leaves its
    // output alone when the variable is missing.
    int tw = -1;
    EXPECT_EQ(cmdline_env_two_way("PSX_HOST_TEST_VAR", &tw), c.two_way_set);
    EXPECT_EQ(tw, c.two_way);
    EXPECT_EQ(cmdline_env_presence("PSX_HOST_TEST_VAR"), c.presence);
    int fo = -1;
    EXPECT_EQ(cmdline_env_first_one("PSX_HOST_TEST_VAR", &fo), c.first_set);
    EXPECT_EQ(fo, c.first);
    long d = -7;
    EXPECT_EQ(cmdline_env_decimal("PSX_HOST_TEST_VAR", &d), c.dec_set);
    EXPECT_EQ(d, c.dec);
    uint32_t n = 7;
    EXPECT_EQ(cmdline_env_number("PSX_HOST_TEST_VAR", &n), c.num_set);
    EXPECT_EQ(n, c.num);
  }
}

// A frame count (PSX_SCREENSHOT_FRAME): digits alone, from 1 up; anything else keeps the
// default and says so in one line.
TEST(Cmdline, CountRuleTellsWhatItIgnores) {
  struct Case {
    std::optional<std::string> value;
    int set;
    uint64_t count;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0, 60}, {"120", 1, 120}, {"1", 1, 1},           {"abc", 0, 60},
      {"0", 0, 60},          {"-5", 0, 60},   {" 7", 0, 60},         {"+7", 0, 60},
      {"7x", 0, 60},         {"", 0, 60},     {"99999999999999999999999", 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("PSX_SCREENSHOT_FRAME", c.value);
    // 60 plays the caller's default: it must survive a refused value, and the message is expected
    // to quote it.
    uint64_t n = 60;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmdline_env_count("PSX_SCREENSHOT_FRAME", &n), c.set);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, c.count);
    // !c.value is true only for an unset variable, which is silent. An empty string is a value, so
    // it is refused with a message like any other bad text.
    if (c.set || !c.value) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, "psxtrelvik: PSX_SCREENSHOT_FRAME=" + *c.value +
                         " is not a whole number from 1 up; using 60\n");
    }
  }
}

// PSX_NO_LAUNCHER works by presence alone: even "0" or an empty value keeps the launcher away,
// unlike PSX_HEADLESS, where both mean off.
TEST(Cmdline, LauncherDecision) {
  struct Case {
    bool force, no_launcher, settings_skip;
    std::optional<std::string> env;
    bool runs;
  };
  const std::vector<Case> cases = {
      {false, false, false, std::nullopt, true}, {false, false, false, "0", false}, {false, false, false, "", false},
      {false, true, false, std::nullopt, false}, {false, false, true, std::nullopt, false},
      {true, true, true, "1", true},  // --launcher wins over everything, --headless included
  };
  for (const Case& c : cases) {
    ScopedEnv env("PSX_NO_LAUNCHER", c.env);
    CommandLineOptions opts;
    opts.force_launcher = c.force;
    opts.no_launcher = c.no_launcher;
    EXPECT_EQ(cmdline_launcher_wanted(opts, c.settings_skip), c.runs)
        << c.force << c.no_launcher << c.settings_skip << c.env.value_or("(unset)");
  }
}

TEST(Cmdline, NetplayDefaultsEnvironmentThenCommandLine) {
  PsxNetplayConfig cfg;
  // Filling the struct with a non-zero pattern first makes any checked field that the defaults
  // function forgets show up as garbage instead of a lucky zero.
  std::memset(&cfg, 0x7F, sizeof cfg);
  psx_netplay_config_defaults(&cfg);
  EXPECT_EQ(cfg.enabled, 0);
  EXPECT_EQ(cfg.slots, 2);
  EXPECT_EQ(cfg.input_player, -1);
  EXPECT_EQ(cfg.delay, 2);
  EXPECT_EQ(cfg.prediction, 4);
  EXPECT_EQ(cfg.session_id, 1u);
  EXPECT_STREQ(cfg.bind, "0.0.0.0:7777");
  EXPECT_STREQ(cfg.peer, "");

  // "0" keeps netplay off even though other netplay variables are set; their values are still
  // stored, as the delay of 5 shows.
  ScopedEnv on("PSX_NETPLAY", "0");
  ScopedEnv delay("PSX_NET_DELAY", "5");
  ScopedEnv peer("PSX_NET_PEER", std::string(80, 'p'));
  ScopedEnv transport("PSX_NET_TRANSPORT", "Ice");  // only "ice" or "ICE"
  ScopedEnv mode("PSX_NET_MODE", "rb");
  ScopedEnv bind("PSX_NET_BIND", "");  // empty: does not count
  psx_netplay_apply_env(&cfg);
  EXPECT_EQ(cfg.enabled, 0);
  EXPECT_EQ(cfg.delay, 5);
  EXPECT_EQ(std::string(cfg.peer), std::string(63, 'p'));
  EXPECT_EQ(cfg.transport, 0);
  EXPECT_EQ(cfg.mode, 1);
  EXPECT_STREQ(cfg.bind, "0.0.0.0:7777");

  // The command line is parsed afterwards and wins.
  std::vector<std::string> args{"psxtrelvik", "--net-delay", "9"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  CommandLineOptions opts;
  std::vector<std::string> store;
  cmdline_parse(int(argv.size()), argv.data(), &opts, &store, &cfg);
  // 9 replaces the 5 from the environment, and giving the option also enables netplay although
  // PSX_NETPLAY said 0.
  EXPECT_EQ(cfg.delay, 9);
  EXPECT_EQ(cfg.enabled, 1);
}
