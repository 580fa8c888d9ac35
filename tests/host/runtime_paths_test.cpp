#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/runtime_paths.h"
#include "host_fixtures.h"

using namespace host_fixtures;

namespace {

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs f with the working directory set to dir.
template <typename F>
void in_directory(const fs::path& dir, F f) {
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  f();
  fs::current_path(old);
}

}  // namespace

TEST(RuntimePaths, ExecutableDirectory) {
  TempDir dir;
  {
    ScopedEnv app("APPIMAGE", (dir / "Game.AppImage").string());
    EXPECT_EQ(exe_dir_from_argv("/somewhere/else/psxtrelvik"), dir.path());
  }
  ScopedEnv app("APPIMAGE", "");
  EXPECT_EQ(exe_dir_from_argv("/opt/game/psxtrelvik"), fs::path("/opt/game"));
  in_directory(dir.path(), [&] { EXPECT_EQ(exe_dir_from_argv("psxtrelvik"), dir.path()); });
  EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path("."));
  EXPECT_EQ(exe_dir_from_argv(""), fs::path("."));
}

TEST(RuntimePaths, ResolveSearchesNextToTheExecutableThenUpward) {
  TempDir dir;
  ScopedEnv app("APPIMAGE", std::nullopt);
  fs::create_directories(dir / "a/b/bin");
  fs::create_directories(dir / "elsewhere");
  const std::string argv0 = (dir / "a/b/bin/psxtrelvik").string();
  write_text(dir / "a/game.toml", "x");
  in_directory(dir / "elsewhere", [&] {
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), dir / "a/game.toml");
    write_text(dir / "a/b/bin/game.toml", "x");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), dir / "a/b/bin/game.toml");
    write_text(dir / "elsewhere/game.toml", "x");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), dir / "elsewhere/game.toml");
  });
  EXPECT_TRUE(resolve_existing_runtime_path((dir / "missing.toml").c_str(), argv0.c_str()).empty());
  EXPECT_TRUE(resolve_existing_runtime_path("", argv0.c_str()).empty());
  EXPECT_TRUE(resolve_existing_runtime_path(nullptr, argv0.c_str()).empty());
  EXPECT_TRUE(find_upward(dir / "a/b/bin", "no-such-entry-anywhere-7f3a").empty());
  in_directory("/", [&] { EXPECT_TRUE(find_upward("relative/start", "no-such-entry-anywhere-7f3a").empty()); });
}

// A link that loops or names nothing beside the program is found as it is, so its reader says
// what is wrong, instead of being passed over for a game.toml further up.
TEST(RuntimePaths, BrokenLinksAreFoundNotPassedOver) {
  for (const char* target : {"game.toml", "gone/game.toml"}) {
    SCOPED_TRACE(target);
    TempDir dir;
    ScopedEnv app("APPIMAGE", std::nullopt);
    fs::create_directories(dir / "a/bin");
    write_text(dir / "a/game.toml", "x");
    fs::create_symlink(target, dir / "a/bin/game.toml");
    const std::string argv0 = (dir / "a/bin/psxtrelvik").string();
    in_directory(dir.path(), [&] {
      EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), dir / "a/bin/game.toml");
    });
  }
}

TEST(RuntimePaths, ReadCachedPathTakesTheFirstLineOnly) {
  TempDir dir;
  ScopedEnv app("APPIMAGE", std::nullopt);
  const std::string argv0 = (dir / "psxtrelvik").string();
  struct Case {
    const char* content;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"/discs/game.cue\r\n", "/discs/game.cue"},
      {"/discs/game.cue\nsecond line\n", "/discs/game.cue"},
      {"/discs/trailing space \n", "/discs/trailing space "},
      {"\n", ""},
      {"\r\n", ""},
      {"", ""},
      {"/no/newline", "/no/newline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_text(dir / "disc.cfg", c.content);
    EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), fs::path(c.want));
  }
  EXPECT_TRUE(read_cached_path(argv0.c_str(), "bios.cfg").empty());
}

// The remembered path replaces the old file whole: a new file is renamed over it, never the
// old one truncated and rewritten in place, and no temporary file is left behind.
TEST(RuntimePaths, WriteCachedPathGoesThroughATemporaryFileAndARename) {
  TempDir dir;
  ScopedEnv app("APPIMAGE", std::nullopt);
  const std::string argv0 = (dir / "psxtrelvik").string();
  write_text(dir / "bios.cfg", "/old/bios.bin\n");
  const ino_t before = inode_of(dir / "bios.cfg");
  write_cached_path(argv0.c_str(), "bios.cfg", "/new/bios with blank.bin");
  EXPECT_EQ(read_text(dir / "bios.cfg"), "/new/bios with blank.bin\n");
  EXPECT_NE(inode_of(dir / "bios.cfg"), before);
  EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), fs::path("/new/bios with blank.bin"));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  // No choice left to remember: no file stays.
  write_cached_path(argv0.c_str(), "bios.cfg", "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "bios.cfg")));
  EXPECT_TRUE(read_cached_path(argv0.c_str(), "bios.cfg").empty());

  // A directory that does not exist: nothing happens, nothing is printed.
  const std::string lost = (dir / "no/such/dir/psxtrelvik").string();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  write_cached_path(lost.c_str(), "disc.cfg", "/x.cue");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(dir / "no"));
}

// The remembered disc and BIOS of a program folder: a file inside the folder is written relative
// to it and read back from it, wherever the program is started from, so a copy of the folder
// remembers its own disc and a moved folder still finds it; one outside is written as chosen,
// and an older file's absolute path is read as it is.
TEST(RuntimePaths, RememberedPathsInsideTheProgramsFolderAreRelativeToIt) {
  TempDir top, elsewhere;
  ScopedEnv app("APPIMAGE", std::nullopt);
  const fs::path bin = top / "bin";
  write_text(bin / "demo.bin", "disc");
  struct Case {
    const char* what;
    fs::path chosen;     // what the program remembers
    std::string file;    // the file's text
    fs::path read_back;  // what the next start reads
  };
  const std::vector<Case> cases = {
      {"inside", bin / "demo.bin", "demo.bin\n", bin / "demo.bin"},
      {"inside, spelled through ./", top / "." / "bin" / "." / "demo.bin", "demo.bin\n", bin / "demo.bin"},
      {"in a sub-folder", bin / "discs" / "b.cue", "discs/b.cue\n", bin / "discs" / "b.cue"},
      {"outside", top / "away" / "mine.bin", (top / "away" / "mine.bin").string() + "\n", top / "away" / "mine.bin"},
  };
  // argv[0] as a player types it, from the folder above the program's.
  in_directory(top.path(), [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      write_cached_path("./bin/psxtrelvik", "disc.cfg", c.chosen);
      EXPECT_EQ(read_text(bin / "disc.cfg"), c.file);
    }
  });
  // Read relative to the program's folder, not to the folder the program was started in.
  const std::string argv0 = (bin / "psxtrelvik").string();
  in_directory(elsewhere.path(), [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      write_text(bin / "disc.cfg", c.file);
      EXPECT_EQ(read_cached_path(argv0.c_str(), "disc.cfg"), c.read_back);
    }
    write_text(bin / "bios.cfg", "/old/place/bin/./bios/x.bin\n");
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), fs::path("/old/place/bin/./bios/x.bin"));
  });
}

// A remembered path kept behind a link is written where the link points, with that file's
// mode; a link to nothing is left as it is rather than replaced by a plain file.
TEST(RuntimePaths, WriteCachedPathThroughALinkKeepsTheLinkAndTheMode) {
  TempDir dir;
  ScopedEnv app("APPIMAGE", std::nullopt);
  const std::string argv0 = (dir / "psxtrelvik").string();
  fs::create_directory(dir / "kept");
  write_text(dir / "kept" / "bios.cfg", "/old/bios.bin\n");
  ASSERT_EQ(::chmod((dir / "kept" / "bios.cfg").c_str(), 0600), 0);
  fs::create_symlink(dir / "kept" / "bios.cfg", dir / "bios.cfg");
  write_cached_path(argv0.c_str(), "bios.cfg", "/new/bios.bin");
  EXPECT_TRUE(fs::is_symlink(dir / "bios.cfg"));
  EXPECT_EQ(read_text(dir / "kept" / "bios.cfg"), "/new/bios.bin\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "kept" / "bios.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  fs::create_symlink(dir / "gone.cfg", dir / "disc.cfg");
  write_cached_path(argv0.c_str(), "disc.cfg", "/x.cue");
  EXPECT_TRUE(fs::is_symlink(dir / "disc.cfg"));
  EXPECT_FALSE(fs::exists(dir / "gone.cfg"));
}

TEST(RuntimePaths, TrimCopy) {
  EXPECT_EQ(trim_copy(" \t\v\f\r\n a b \n"), "a b");
  EXPECT_EQ(trim_copy("   "), "");
  EXPECT_EQ(trim_copy(""), "");
  EXPECT_EQ(trim_copy("x"), "x");
}

// A run stopped in the middle of replacing one of the files beside the program (or a copy of a
// binding file it keeps aside) leaves its "<file>.<pid>.tmp"; the next start removes those of
// processes that are gone, and only those.
TEST(RuntimePaths, TemporaryFilesOfStoppedRunsAreRemovedAtStart) {
  TempDir dir;
  fs::create_directory(dir / "mods");
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(long(child)), self = std::to_string(long(::getpid()));
  struct Case {
    std::string name;
    bool removed;
  };
  std::vector<Case> cases;
  for (const char* file : {"settings.toml", "keybinds.ini", "input.ini", "config.ini", "rom.cfg", "disc.cfg",
                           "bios.cfg", "mods/state.toml", "mods/rejected_plan.toml"}) {
    cases.push_back({std::string(file) + "." + dead + ".tmp", true});
    cases.push_back({std::string(file) + "." + self + ".tmp", false});  // a writer that runs
  }
  cases.push_back({"notes.txt." + dead + ".tmp", false});  // not a file of the program's
  cases.push_back({"settings.toml.tmp", false});
  // The copies the launcher keeps aside of a binding file it cannot read: their temporary files
  // of stopped runs go, the copies and anything else of their names stay.
  cases.push_back({"keybinds.ini.bak." + dead + ".tmp", true});
  cases.push_back({"keybinds.ini.bak.3." + dead + ".tmp", true});
  cases.push_back({"input.ini.bak.12." + dead + "-2.tmp", true});
  cases.push_back({"keybinds.ini.bak.3." + self + ".tmp", false});
  cases.push_back({"keybinds.ini.bak.x." + dead + ".tmp", false});
  cases.push_back({"keybinds.ini.bak3." + dead + ".tmp", false});
  cases.push_back({"keybinds.ini.bak", false});
  cases.push_back({"keybinds.ini.bak.3", false});
  cases.push_back({"input.ini.bak.tmp", false});
  for (const Case& c : cases) write_text(dir / c.name, "part");
  write_text(dir / "settings.toml", "[video]\n");
  EXPECT_EQ(remove_stale_temp_files((dir / "psxtrelvik").c_str()), 12);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / "settings.toml"));
}

// A remembered-path file that is no regular file is not waited on and not used, with a line.
TEST(RuntimePaths, ARememberedPathThatIsNoFileIsToldAndNotUsed) {
  TempDir dir;
  ScopedEnv app("APPIMAGE", std::nullopt);
  const std::string argv0 = (dir / "psxtrelvik").string();
  ASSERT_EQ(::mkfifo((dir / "disc.cfg").c_str(), 0600), 0);
  fs::create_directory(dir / "rom.cfg");
  struct Case {
    const char* name;
    const char* kind;
  };
  for (const Case c : {Case{"disc.cfg", "a FIFO"}, Case{"rom.cfg", "a directory"}}) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(read_cached_path(argv0.c_str(), c.name).empty()) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxtrelvik: " + (dir / c.name).string() + " is " + c.kind + "; the path it remembers is not used\n");
  }
  EXPECT_EQ(fs::symlink_status(dir / "disc.cfg").type(), fs::file_type::fifo);
}
