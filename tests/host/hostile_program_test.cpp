// The real program, from a fresh copy of its folder, meeting files a hostile or careless hand
// left there: TOML nested 10,000 deep and FIFOs where files belong, headless, in the game window
// and at the launcher. Each case checks the exit status, the one line the program gives, and
// that every file is as it was afterwards (a FIFO stays a FIFO). Also Ctrl+C and SIGTERM at the
// launcher, while the save-state menu or the rewind strip holds the game, and at the very start:
// the ordered shut-down and status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "display_required.h"
#include "host_fixtures.h"
#include "program_runner.h"
#include "x11_window.h"

using namespace host_fixtures;

namespace {

const char* const k_guest_started = " (PSX_HLE_SCHEDULER)\n";
const char* const k_launcher_closed = "psxtrelvik: launcher closed; exiting.";

std::string nested_arrays(int depth) {
  return "a = " + std::string(size_t(depth), '[') + std::string(size_t(depth), ']') + "\n";
}

// Every regular file below `dir` with its bytes, and every FIFO by name. Links are not
// followed (one may loop).
void snapshot_into(const fs::path& root, const fs::path& dir, std::map<std::string, std::string>& files) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const fs::file_status st = fs::symlink_status(e.path());
    const std::string name = e.path().lexically_relative(root).string();
    if (st.type() == fs::file_type::regular) files[name] = read_text(e.path());
    if (st.type() == fs::file_type::fifo) files[name] = "(a FIFO)";
    if (st.type() == fs::file_type::directory) snapshot_into(root, e.path(), files);
  }
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  snapshot_into(dir, dir, files);
  return files;
}

// The files of `before` that are gone or changed in `dir` (the program may add files of its own).
std::string lost(const std::map<std::string, std::string>& before, const fs::path& dir) {
  const std::map<std::string, std::string> after = snapshot(dir);
  std::string out;
  for (const auto& [name, bytes] : before)
    if (!after.count(name) || after.at(name) != bytes) out += name + (after.count(name) ? " changed\n" : " is gone\n");
  return out;
}

std::string unique_title(const char* what) {
  return std::string("psxtrelvik hostile files ") + what + " " + std::to_string(getpid());
}

enum class Where { Headless, GameWindow, Launcher };

struct Case {
  const char* name;
  Where where;
  // Makes the hostile file in the copied program folder `prog`.
  std::function<void(const fs::path& prog)> make;
  // The line the program gives, with "{prog}" standing for the program folder.
  std::string line;
  int status = 0;
  bool set_aside = false;  // settings.toml is kept as settings.toml.bad, byte for byte
  std::vector<std::string> more_lines = {};  // further lines the program gives
  // Files kept aside: the second holds afterwards the first's bytes from before, and the first
  // is written afresh, beginning with `fresh`.
  std::vector<std::pair<std::string, std::string>> kept_as = {};
  std::string fresh = "";
};

std::string with_prog(std::string text, const fs::path& prog) {
  const std::string mark = "{prog}";
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), prog.string());
  return text;
}

void nested_mod_state(const fs::path& prog) {
  fs::create_directories(prog / "mods");
  write_text(prog / "mods" / "state.toml", nested_arrays(10000));
}

void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// Runs `c` from a fresh copy of the program folder: headless and in the game window until the
// guest runs, then Ctrl+C; the launcher for three frames, after which it closes itself.
void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  const fs::path program = copy_program_folder(dir / "prog");
  const fs::path prog = program.parent_path();
  c.make(prog);
  const std::map<std::string, std::string> before = snapshot(prog);
  const std::string title = unique_title(c.name);
  std::vector<std::string> env = {"SDL_AUDIO_DRIVER=disk"};
  std::vector<std::string> args = {"--game", (prog / "game.toml").string()};
  std::string until = k_guest_started;
  switch (c.where) {
    case Where::Headless: args.push_back("--headless"); break;
    case Where::GameWindow:
      env.push_back("PSX_NO_LAUNCHER=1");
      args.insert(args.end(), {"--window-title", title});
      break;
    case Where::Launcher:
      env.push_back("LNG_SMOKE_FRAMES=3");
      args.push_back("--launcher");
      until.clear();
      break;
  }
  // A game.toml the program cannot read ends the start-up by itself.
  if (c.status != 0) until.clear();
  const ProgramRun r = until.empty() ? run_program_copy(program, dir.path(), env, args)
                                     : run_program_at(program, dir.path(), env, args, until, SIGINT);
  ASSERT_TRUE(r.saw) << r.output.substr(0, 20000);
  EXPECT_EQ(r.status, c.status) << r.output.substr(0, 20000);
  for (const std::string& l : [&] {
         std::vector<std::string> all = {c.line};
         all.insert(all.end(), c.more_lines.begin(), c.more_lines.end());
         return all;
       }()) {
    const std::string line = with_prog(l, prog);
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n--- got:\n" << r.output.substr(0, 20000);
  }
  if (c.where == Where::Launcher) {
    EXPECT_NE(r.output.find(k_launcher_closed), std::string::npos) << "the launcher ran\n" << r.output.substr(0, 20000);
  }
  std::map<std::string, std::string> expected = before;
  if (c.set_aside) {
    expected["settings.toml.bad"] = expected["settings.toml"];
    expected.erase("settings.toml");
  }
  for (const auto& [from, to] : c.kept_as) {
    expected[to] = expected[from];
    expected.erase(from);
    const std::string now = read_text(prog / from);
    EXPECT_EQ(now.rfind(c.fresh, 0), 0u) << from << " is written afresh:\n" << now.substr(0, 400);
  }
  EXPECT_EQ(lost(expected, prog), "");
}

}  // namespace

// Nesting past the stated limit (64 levels) in any TOML file the program reads is refused with
// one line before the TOML library parses it (which would recurse 10,000 deep and crash).
TEST(HostileFiles, HeadlessRunsRefuseDeepNestingAndFifosWithOneLine) {
  const std::vector<Case> cases = {
      {"mods/state.toml nested 10,000 deep", Where::Headless,
       nested_mod_state,
       "psxtrelvik: mods unavailable: {prog}/mods/state.toml: nests tables, arrays and inline tables deeper than "
       "64 levels\n"},
      {"settings.toml nested 10,000 deep", Where::Headless,
       [](const fs::path& p) { write_text(p / "settings.toml", nested_arrays(10000)); },
       "The error: TOML syntax error in {prog}/settings.toml: tables, arrays and inline tables nested deeper "
       "than 64 levels\n",
       0, true},
      {"game.toml nested 10,000 deep", Where::Headless,
       [](const fs::path& p) {
         write_text(p / "game.toml", nested_arrays(10000) + read_text(p / "game.toml"));
       },
       "{prog}/game.toml: tables, arrays and inline tables nested deeper than 64 levels", 1},
      {"mods/state.toml a FIFO", Where::Headless, [](const fs::path& p) { make_fifo(p / "mods" / "state.toml"); },
       "psxtrelvik: mods unavailable: {prog}/mods/state.toml: error opening file (it is a FIFO)\n"},
  };
  for (const Case& c : cases) run_case(c);
}

// A settings key where no setting reads it (above every table, as a hand following an older
// key table writes it, or misspelt) gets its line naming the file, the key and the table it
// belongs in; the run goes on and settings.toml stays as it was.
TEST(HostileFiles, SettingsKeysNoSettingReadsAreToldAndTheFileStays) {
  const std::vector<Case> cases = {
      {"rewind = true above every table", Where::Headless,
       [](const fs::path& p) { write_text(p / "settings.toml", "rewind = true\n[video]\nrenderer = \"software\"\n"); },
       "psxtrelvik: {prog}/settings.toml: rewind = true stands above every table; it belongs under [video], so the "
       "setting is ignored\n"},
      {"[video] rewindd = true", Where::Headless,
       [](const fs::path& p) { write_text(p / "settings.toml", "[video]\nrewindd = true\nrenderer = \"software\"\n"); },
       "psxtrelvik: {prog}/settings.toml: [video] rewindd = true is not a setting; it is ignored\n"},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(HostileFiles, TheGameWindowAndTheLauncherRefuseDeepNestingAndFifosWithOneLine) {
  REQUIRE_DISPLAY("the hostile file tests in a window");
  const std::vector<Case> cases = {
      {"keybinds.ini a FIFO in the game window", Where::GameWindow,
       [](const fs::path& p) { make_fifo(p / "keybinds.ini"); },
       "psxtrelvik: {prog}/keybinds.ini is a FIFO and is not read; the default keys are used\n"},
      {"input.ini a FIFO in the game window", Where::GameWindow, [](const fs::path& p) { make_fifo(p / "input.ini"); },
       "psxtrelvik: {prog}/input.ini is a FIFO and is not read; the default gamepad mapping is used\n"},
      {"keybinds.ini a FIFO at the launcher", Where::Launcher, [](const fs::path& p) { make_fifo(p / "keybinds.ini"); },
       "launcher: {prog}/keybinds.ini cannot be read (it is a FIFO); it is left as it is and the default keys "
       "hold\n"},
      {"mods/state.toml a FIFO at the launcher", Where::Launcher,
       [](const fs::path& p) { make_fifo(p / "mods" / "state.toml"); },
       "psxtrelvik: mods unavailable: {prog}/mods/state.toml: error opening file (it is a FIFO)\n"},
      {"mods/state.toml nested 10,000 deep at the launcher", Where::Launcher,
       nested_mod_state,
       "psxtrelvik: mods unavailable: {prog}/mods/state.toml: nests tables, arrays and inline tables deeper than "
       "64 levels\n"},
  };
  for (const Case& c : cases) run_case(c);
}

// Choices and binding files the program cannot use as they stand are kept, and said in a line:
// the choices of a package whose manifest is a link that loops and of one that is not
// installed stay whole in mods/state.toml through the commit of a run; an input.ini that is no
// input.ini (a broken section line, random bytes, one line of 8 MB) is kept as input.ini.bak by
// the launcher, which writes it afresh; a config.ini that is a FIFO is told in the game window.
TEST(HostileFiles, ChoicesAndBindingFilesThatCannotBeUsedAreKeptWithOneLine) {
  REQUIRE_DISPLAY("the hostile file tests in a window");
  const auto mod_choices = [](const fs::path& p) {
    fs::create_directories(p / "mods" / "packages" / "broken" / "1.0.0");
    fs::create_symlink("manifest.toml", p / "mods" / "packages" / "broken" / "1.0.0" / "manifest.toml");
    write_text(p / "mods" / "state.toml",
               "format_version = 2\n"
               "\n[[package]]\nid = \"broken\"\nenabled = true\n[package.values]\nlevel = \"3\"\n"
               "\n[[package]]\nid = \"no.such\"\nenabled = true\n[package.values]\nlevel = \"3\"\n");
  };
  const std::string not_loaded =
      "psxtrelvik: mods: package broken 1.0.0 could not be loaded: error opening file (it is a link that "
      "loops and never reaches a file) ({prog}/mods/packages/broken/1.0.0/manifest.toml)\n";
  const std::string kept =
      "psxtrelvik: mods: the choices for broken (could not be loaded) and no.such (not installed) are kept "
      "in {prog}/mods/state.toml; they apply again once the package is installed or mended\n";
  std::string random(64 * 1024, '\0');
  uint32_t x = 0x2545F491u;
  for (char& ch : random) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    ch = char(x);
  }
  const std::string set_aside =
      "launcher: {prog}/input.ini holds no section of input.ini; it is kept as {prog}/input.ini.bak and "
      "written afresh\n";
  const std::string fresh = "; PSXTrelvik input mapping.";
  const auto input_ini = [](std::string bytes) {
    return [bytes](const fs::path& p) { write_text(p / "input.ini", bytes); };
  };
  const std::vector<Case> cases = {
      {"mod choices, headless (the run commits them)", Where::Headless, mod_choices, not_loaded, 0, false, {kept}},
      {"mod choices at the launcher", Where::Launcher, mod_choices, not_loaded, 0, false, {kept}},
      {"input.ini of one broken section line", Where::Launcher, input_ini("[" + std::string(5000, '0') + "]\n"),
       set_aside, 0, false, {}, {{"input.ini", "input.ini.bak"}}, fresh},
      {"input.ini of random bytes", Where::Launcher, input_ini(random), set_aside, 0, false, {},
       {{"input.ini", "input.ini.bak"}}, fresh},
      {"input.ini of one line of 8 MB", Where::Launcher, input_ini(std::string(8u << 20, 'x')), set_aside, 0,
       false, {}, {{"input.ini", "input.ini.bak"}}, fresh},
      {"config.ini a FIFO in the game window", Where::GameWindow,
       [](const fs::path& p) { make_fifo(p / "config.ini"); },
       "psxtrelvik: {prog}/config.ini is a FIFO and is not read; the default hotkeys are used\n"},
  };
  for (const Case& c : cases) run_case(c);
}

// A stop asked for while the launcher or a menu holds the program: the ordered shut-down, the
// line, status 0, and the game never starts after the launcher. The launcher's first picture, or
// the held frame's screenshot, says the loop is the one running when the signal comes.
TEST(StopSignal, EndsTheLauncherAndTheMenusThatHoldTheGame) {
  REQUIRE_DISPLAY("the stop signal tests in a window");
  struct Stop {
    const char* name;
    int sig;
    std::vector<std::string> env;
    std::vector<std::string> args;
    const char* until;       // the line after which `keys` are sent
    const char* keys;        // opens the menu; none at the launcher
  };
  const std::vector<Stop> stops = {
      {"Ctrl+C at the launcher", SIGINT, {"PSX_LAUNCHER_BOOT_TIMING=1"}, {"--launcher"}, "rui:first_swap", nullptr},
      {"SIGTERM at the launcher", SIGTERM, {"PSX_LAUNCHER_BOOT_TIMING=1"}, {"--launcher"}, "rui:first_swap", nullptr},
      {"Ctrl+C in the save-state menu", SIGINT,
       {"PSX_NO_LAUNCHER=1", "PSX_SCREENSHOT_HELD=1", "PSX_SCREENSHOT_PATH=held.png"}, {}, k_guest_started, "F7"},
      {"Ctrl+C in the rewind strip", SIGINT,
       {"PSX_NO_LAUNCHER=1", "PSX_SCREENSHOT_HELD=1", "PSX_SCREENSHOT_PATH=held.png", "PSX_REWIND=1",
        "PSX_REWIND_INTERVAL=1", "PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=600000",
        "PSX_BENCH_WINDOW=1:30"},
       {}, "[BENCH] window=1:30 ", "F8"},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    const fs::path program = copy_program_folder(dir / "prog");
    const fs::path prog = program.parent_path();
    write_text(prog / "settings.toml", "[video]\nwindow_width = 640\n");
    const std::map<std::string, std::string> before = snapshot(prog);
    const std::string title = unique_title(s.name);
    std::vector<std::string> env = s.env;
    env.push_back("SDL_AUDIO_DRIVER=disk");
    std::vector<std::string> args = s.args;
    args.insert(args.end(), {"--game", (prog / "game.toml").string(), "--window-title", title});
    const fs::path shot = dir / "held.png";
    bool held = true;
    const ProgramRun r = run_program_at_then(program, dir.path(), env, args, s.until, [&](pid_t pid) {
      if (s.keys) {
        // The held frame's picture is written once the menu holds the game; bounded only
        // against a key that never arrived (two minutes).
        const char* keys[] = {s.keys};
        held = x11_send_keys(title.c_str(), keys, 1, false, true);
        for (int i = 0; i < 1200 && held && kill(pid, 0) == 0 && !fs::exists(shot); ++i) usleep(100 * 1000);
        if (!held || !fs::exists(shot)) {
          held = false;
          kill(pid, SIGKILL);
          return;
        }
      }
      kill(pid, s.sig);
    });
    ASSERT_TRUE(r.saw) << r.output.substr(0, 20000);
    ASSERT_TRUE(held) << "the menu did not hold the game\n" << r.output.substr(0, 20000);
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 20000);
    EXPECT_NE(r.output.find("psxtrelvik: stop requested (signal " + std::to_string(s.sig) + "); shutting down\n"),
              std::string::npos)
        << r.output.substr(0, 20000);
    EXPECT_EQ(r.output.find(k_launcher_closed), std::string::npos) << r.output.substr(0, 20000);
    if (!s.keys) {
      EXPECT_EQ(r.output.find("psxtrelvik runtime: executing from"), std::string::npos) << "the game never starts";
    }
    EXPECT_EQ(lost(before, prog), "");
  }
}

// A stop asked for as soon as the program has started, before any of its safe points (the
// start-up, the launcher's loop, the guest's frames) is reached: it is honoured at the first of
// them with the ordered shut-down and status 0, wherever the start-up was when it came.
TEST(StopSignal, AStopAtTheStartIsHonouredAtTheFirstSafePoint) {
  REQUIRE_DISPLAY("the stop signal tests in a window");
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"headless", {"--headless"}},
      {"with the launcher", {"--launcher"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path program = copy_program_folder(dir / "prog");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--game", (program.parent_path() / "game.toml").string()});
    const ProgramRun r =
        run_program_at(program, dir.path(), {"SDL_AUDIO_DRIVER=disk"}, args, "psxtrelvik: main() entered\n", SIGINT);
    ASSERT_TRUE(r.saw) << r.output.substr(0, 20000);
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 20000);
    EXPECT_NE(r.output.find("psxtrelvik: stop requested (signal 2); shutting down\n"), std::string::npos)
        << r.output.substr(0, 20000);
    EXPECT_EQ(r.output.find(k_launcher_closed), std::string::npos) << r.output.substr(0, 20000);
  }
}
