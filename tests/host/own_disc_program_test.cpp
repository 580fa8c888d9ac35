// A player's own disc made into its own program with the documented command: a test program
// (not the demo) on a cue/bin disc stands in for the game. The folder the command writes holds
// the program with its BIOS and game.toml; the program names the game's id at start-up, runs
// the game's compiled functions, and reaches the same frame with the same RAM and registers as
// the same program with every game instruction interpreted. Bad input to the command
// gets its one line and no build. Two discs without a serial become two programs, each in a
// folder of its own, each playing its own disc.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "host_fixtures.h"
#include "program_runner.h"

using namespace host_fixtures;

namespace {

struct Command {
  int status = -1;
  std::string output;  // standard output and error together
};

// The script as a player runs it, on this build tree.
Command build_game(const std::vector<std::string>& args) {
  std::string cmd = "BUILD_DIR='" + std::string(PSX_BUILD_DIR) + "' bash '" + PSX_BUILD_GAME_SCRIPT + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1 </dev/null";
  Command c;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return c;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) c.output.append(buf.data(), n);
  const int st = pclose(p);
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return c;
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string last_line(const std::string& out) {
  std::string s = out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  const size_t nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

// The text after `key` up to the next space or line end, in the first line holding `line_has`.
std::string field(const std::string& out, const std::string& line_has, const std::string& key) {
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.find(line_has) == std::string::npos) continue;
    const size_t at = l.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return l.substr(from, l.find(' ', from) - from);
  }
  return "";
}

struct GameRun {
  ProgramRun run;
  std::string ram, cpu, frame;  // the self-check's digests at its first snapshot, and its frame
  long long native = -1;                  // compiled game functions run
};

// Headless, until the determinism self-check has replayed its first window: its snapshot is
// taken at a fixed frame, so both runs are compared at the same point of the game.
GameRun run_game(const fs::path& program, const char* force) {
  TempDir cwd;
  GameRun g;
  g.run = run_program_at(program, cwd.path(),
                         {force, "PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_INTERVAL=120", "SDL_AUDIO_DRIVER=disk"},
                         {"--headless", "--memcard-dir", cwd.path().string()}, "psxtrelvik: selfcheck win#1 PASS");
  const std::string post = "selfcheck win#1 replay#1 begin ";
  g.ram = field(g.run.output, post, " ram=");
  g.cpu = field(g.run.output, post, " cpu=");
  g.frame = field(g.run.output, post, " host_f=");
  const std::string n = field(g.run.output, "psxtrelvik: game unit: ", "game unit: ");
  if (!n.empty()) g.native = std::atoll(n.c_str());
  return g;
}

}  // namespace

// The command leaves the build tree configured for the game it made, as a player's rebuild
// wants; the test's game is gone afterwards, so the tree is put back to the demo alone.
struct ForgetGame {
  ~ForgetGame() {
    const std::string cmd = "cmake -S '" + std::string(PSX_SOURCE_DIR) + "' -B '" + PSX_BUILD_DIR +
                            "' -UPSX_PLAYER_GAME_TOML -UPSX_PLAYER_GAME_DIR >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
};

TEST(OwnDiscProgram, TheCommandBuildsTheGameAndItRunsNativelyAsTheInterpreterDoes) {
  const ForgetGame forget;
  const fs::path disc = OWN_DISC_CUE;
  const std::set<std::string> beside_disc = listing(disc.parent_path());
  TempDir tmp;
  const fs::path out = tmp / "my game";
  const Command c = build_game({disc.string(), "--out", out.string()});
  ASSERT_EQ(c.status, 0) << c.output;
  EXPECT_EQ(listing(disc.parent_path()), beside_disc) << "nothing is written beside the disc";

  // The folder as the lead line says, and the last line the command that runs it.
  for (const char* f : {"psxtrelvik", "bios/openbios.bin", "game.toml", "SLUS_900.01", ".gitignore",
                        "assets/fonts/LatoLatin-Regular.ttf", "assets/img/pad.tga"})
    EXPECT_TRUE(fs::exists(out / f)) << f << "\n" << c.output;
  std::string run_line;
  for (char ch : (out / "psxtrelvik").string()) run_line += ch == ' ' ? std::string("\\ ") : std::string(1, ch);
  EXPECT_EQ(last_line(c.output), run_line) << c.output;
  const std::string toml = read_text(out / "game.toml");
  EXPECT_NE(toml.find("discs = [\"" + disc.string() + "\"]"), std::string::npos) << toml;

  const GameRun compiled = run_game(out / "psxtrelvik", "PSX_FORCE_INTERP=0");
  const GameRun interpreted = run_game(out / "psxtrelvik", "PSX_FORCE_INTERP=1");
  for (const GameRun* g : {&compiled, &interpreted}) {
    ASSERT_TRUE(g->run.saw) << g->run.output;
    EXPECT_EQ(g->run.status, 0) << g->run.output;
    EXPECT_NE(g->run.output.find("psxtrelvik: disc region NTSC-U (serial SLUS-90001)\n"), std::string::npos)
        << "the start-up lines name the game\n" << g->run.output;
    ASSERT_FALSE(g->ram.empty()) << "no digests at the self-check's first window\n" << g->run.output;
    ASSERT_GE(g->native, 0) << "no count of native calls\n" << g->run.output;
  }
  EXPECT_GT(compiled.native, 0) << compiled.run.output;
  EXPECT_EQ(interpreted.native, 0) << interpreted.run.output;
  EXPECT_EQ(interpreted.frame, compiled.frame);
  EXPECT_EQ(interpreted.ram, compiled.ram) << "RAM digest";
  EXPECT_EQ(interpreted.cpu, compiled.cpu) << "register digest";
}

namespace {

// The folder the command says it made the game in.
fs::path made_in(const std::string& out) {
  const std::string head = "build-game: the game is in ", tail = "; run it with:";
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(head, 0) == 0 && l.size() > head.size() + tail.size() &&
        l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
      return l.substr(head.size(), l.size() - head.size() - tail.size());
  return {};
}

// A folder the command made under build/games, gone when the test ends.
struct MadeFolder {
  fs::path path;
  ~MadeFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

TEST(OwnDiscProgram, TwoDiscsWithoutASerialBecomeTwoProgramsEachPlayingItsOwnDisc) {
  const ForgetGame forget;
  const fs::path a = NO_SERIAL_A_CUE, b = NO_SERIAL_B_CUE;
  const fs::path games = fs::path(PSX_BUILD_DIR) / "games";

  // As a player builds them: no --out, so each folder is named from its disc.
  const Command ca = build_game({a.string()});
  ASSERT_EQ(ca.status, 0) << ca.output;
  MadeFolder fa{made_in(ca.output)};
  ASSERT_FALSE(fa.path.empty()) << ca.output;
  // The first one has been played: its settings name the disc, as PLAY leaves them.
  const std::string played = "[disc]\npath = \"" + a.string() + "\"\n";
  write_text(fa.path / "settings.toml", played);
  const auto first_program = fs::last_write_time(fa.path / "psxtrelvik");

  const Command cb = build_game({b.string()});
  ASSERT_EQ(cb.status, 0) << cb.output;
  MadeFolder fb{made_in(cb.output)};
  ASSERT_FALSE(fb.path.empty()) << cb.output;
  for (const fs::path* f : {&fa.path, &fb.path}) {
    EXPECT_EQ(f->parent_path(), games);
    EXPECT_EQ(f->filename().string().rfind("NO_SERIAL-", 0), 0u) << "named from the disc's volume id: " << *f;
  }
  EXPECT_NE(fa.path, fb.path) << "one folder for each disc";
  EXPECT_FALSE(fs::exists(fb.path / "settings.toml")) << "the second program starts with no one's settings";
  EXPECT_EQ(read_text(fa.path / "settings.toml"), played);
  EXPECT_EQ(fs::last_write_time(fa.path / "psxtrelvik"), first_program) << "the first program is left as it was";
  EXPECT_NE(read_text(fa.path / "game.toml").find("discs = [\"" + a.string() + "\"]"), std::string::npos);
  EXPECT_NE(read_text(fb.path / "game.toml").find("discs = [\"" + b.string() + "\"]"), std::string::npos);

  // The second disc into the first one's folder: refused in one line naming both discs.
  const Command cx = build_game({b.string(), "--out", fa.path.string()});
  EXPECT_EQ(cx.status, 1) << cx.output;
  EXPECT_EQ(last_line(cx.output),
            "mkgame: " + fa.path.string() + ": holds the game of another disc, " + a.string() + ", not of " +
                b.string() + "; each disc gets a folder of its own: name another with --out")
      << cx.output;
  EXPECT_EQ(cx.output.find("player_game"), std::string::npos) << "nothing was built\n" << cx.output;
  EXPECT_EQ(fs::last_write_time(fa.path / "psxtrelvik"), first_program);

  // Each program plays its own disc: its compiled code runs, which it does only where the
  // executable the BIOS loaded from the disc is the one it was made from, and the two games
  // reach their snapshot with RAM of their own.
  const GameRun ra = run_game(fa.path / "psxtrelvik", "PSX_FORCE_INTERP=0");
  const GameRun rb = run_game(fb.path / "psxtrelvik", "PSX_FORCE_INTERP=0");
  for (const GameRun* g : {&ra, &rb}) {
    ASSERT_TRUE(g->run.saw) << g->run.output;
    EXPECT_EQ(g->run.status, 0) << g->run.output;
    ASSERT_FALSE(g->ram.empty()) << "no digests at the self-check's first window\n" << g->run.output;
    EXPECT_GT(g->native, 0) << g->run.output;
  }
  EXPECT_NE(ra.ram, rb.ram) << "two games, not one disc twice";
}

TEST(OwnDiscProgram, BadInputGetsOneLineAndBuildsNothing) {
  TempDir tmp;
  write_text(tmp / "notes.iso", "not a disc\n");
  write_text(tmp / "mine" / "keep.txt", "mine\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {"not a disc image", {(tmp / "notes.iso").string(), "--out", (tmp / "g").string()}, "not a disc image: "},
      {"a folder that is not ours", {OWN_DISC_CUE, "--out", (tmp / "mine").string()},
       "exists and is not a game folder made by this command"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Command c = build_game(k.args);
    EXPECT_EQ(c.status, 1) << c.output;
    EXPECT_EQ(last_line(c.output).rfind("mkgame: ", 0), 0u) << c.output;
    EXPECT_NE(last_line(c.output).find(k.line), std::string::npos) << c.output;
    EXPECT_EQ(c.output.find("player_game"), std::string::npos) << "nothing was built\n" << c.output;
  }
  EXPECT_FALSE(fs::exists(tmp / "g"));
  EXPECT_EQ(listing(tmp / "mine"), std::set<std::string>{"keep.txt"});
}
