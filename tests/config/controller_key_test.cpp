// The in-place edit of one boolean key of game.toml's [controller] table.
#include <gtest/gtest.h>

#include <string>

#include "config/config_loader.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;
using config_test::TempDir;

namespace {

// An existing key line is rewritten as a whole in the form "key = value", so its indentation, odd
// spacing and trailing comment go. A missing key is added behind the table's last non-blank line,
// which keeps the blank lines before the next heading where they were.
TEST(ControllerKeyRewrite, EditsOnlyTheKeysLine) {
  const struct {
    const char* what;
    // Null and "" are different starting points, no file and an empty one, that must lead to the
    // same kind of result: a blank line and a new table.
    const char* before;  // null: no file
    bool value;
    const char* after;
  } cases[] = {
      {"line without blanks is replaced", "# top\n[controller]\nmultitap_analog=false\nx = 1\n",
       true, "# top\n[controller]\nmultitap_analog = true\nx = 1\n"},
      {"blanks and a tab before the equals sign", "[controller]\n  multitap_analog  = true # c\n",
       false, "[controller]\nmultitap_analog = false\n"},
      {"tab", "[controller]\n\tmultitap_analog\t= false\n", true,
       "[controller]\nmultitap_analog = true\n"},
      {"a commented-out line is not the key",
       "[controller]\n# multitap_analog = false\np1_mode = \"analog\"\n", true,
       "[controller]\n# multitap_analog = false\np1_mode = \"analog\"\nmultitap_analog = true\n"},
      {"inserted before trailing blank lines", "[controller]\np1_mode = \"analog\"\n\n\n", true,
       "[controller]\np1_mode = \"analog\"\nmultitap_analog = true\n\n\n"},
      {"inserted before the next table", "[controller]\n# pads\n\n[video]\nscanlines = true\n",
       false, "[controller]\n# pads\nmultitap_analog = false\n\n[video]\nscanlines = true\n"},
      {"an empty table gets it right after the heading", "[controller]\n\n[video]\n", true,
       "[controller]\nmultitap_analog = true\n\n[video]\n"},
      {"blanks inside the brackets", "[ controller ]\nmultitap_analog = false\n", true,
       "[ controller ]\nmultitap_analog = true\n"},
      {"Windows line ends come back as line feeds", "[game]\r\nname = \"x\"\r\n[controller]\r\n",
       true, "[game]\nname = \"x\"\n[controller]\nmultitap_analog = true\n"},
      {"no table: the text is kept byte for byte", "[game]\r\nname = \"x\"", true,
       "[game]\r\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
      {"no final line feed stays so", "[controller]\nmultitap_analog = true", false,
       "[controller]\nmultitap_analog = false"},
      {"the key in a sub-table is not touched", "[controller.extra]\nmultitap_analog = false\n",
       true,
       "[controller.extra]\nmultitap_analog = false\n\n[controller]\nmultitap_analog = true\n"},
      {"a quoted key is the same key", "[controller]\n\"multitap_analog\" = false\n", true,
       "[controller]\nmultitap_analog = true\n"},
      {"missing file", nullptr, true, "\n[controller]\nmultitap_analog = true\n"},
      {"empty file", "", false, "\n[controller]\nmultitap_analog = false\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // For a null text the path is only named, so the function has to create the file itself.
    const fs::path path = c.before ? dir.write("game.toml", c.before) : dir.path() / "game.toml";
    EXPECT_TRUE(upsert_game_toml_controller_bool(path, "multitap_analog", c.value)) << c.what;
    EXPECT_EQ(config_test::read_text(path), c.after) << c.what;
    // A temporary or backup file left beside the target would show up in this listing.
    EXPECT_EQ(config_test::list_dir(dir.path()), std::vector<std::string>{"game.toml"}) << c.what;
  }
}

// A refusal must return false and leave the text untouched. With dotted keys or an inline table,
// controller is already defined, and adding a [controller] heading would define it twice and make
// the file invalid TOML.
TEST(ControllerKeyRewrite, RefusesWhatALineEditCannotDoSafely) {
  const struct {
    const char* what;
    const char* before;
    // The key is written into the file as text. "a = true\nb" would smuggle in a second line, so
    // only a plain, non-empty key is accepted.
    const char* key;
  } cases[] = {
      {"dotted keys elsewhere", "controller.multitap_analog = false\n[game]\nname = \"x\"\n",
       "multitap_analog"},
      {"inline table", "controller = { multitap_analog = false }\n", "multitap_analog"},
      {"a file that does not parse", "[controller\nmultitap_analog = false\n", "multitap_analog"},
      {"the key twice already", "[controller]\nx = 1\n[controller]\ny = 2\n", "multitap_analog"},
      {"not a plain key", "[controller]\n", "a = true\nb"},
      {"empty key", "[controller]\n", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.write("game.toml", c.before);
    // Captured just to keep diagnostics out of the test output; their wording is not checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(upsert_game_toml_controller_bool(path, c.key, true)) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(config_test::read_text(path), c.before) << c.what;
  }
  TempDir dir;
  const fs::path path = dir.write("game.toml", "[controller]\n");
  // A null key has to be caught before it is used as a string.
  EXPECT_FALSE(upsert_game_toml_controller_bool(path, nullptr, true));
  // A path that exists but is no readable file is not replaced by a new table.
  fs::create_directory(dir.path() / "dir.toml");
  testing::internal::CaptureStderr();
  // Only a path with nothing at it may be treated as an empty file. This one exists, so failing to
  // read it has to end in a refusal.
  EXPECT_FALSE(upsert_game_toml_controller_bool(dir.path() / "dir.toml", "multitap_analog", true));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_directory(dir.path() / "dir.toml"));
}

TEST(ControllerKeyRewrite, ResultLoadsAndKeepsFilePermissions) {
  TempDir dir;
  fs::create_directories(dir.path() / ".git");
  const fs::path path =
      dir.write("game.toml",
                "[game]\nname = \"x\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                "text_size = \"0x1000\"\n[recompiler]\nseeds = \"s\"\n[controller]\n"
                "multitap_analog = true\n");
  // Mode 0640 is unlike the usual 0644 of a new file, so a replacement that did not copy the mode
  // would be noticed.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(upsert_game_toml_controller_bool(path, "multitap_analog", false));
  const GameConfig cfg = load_game_config(path);
  // The value false alone could be a default; this flag shows that the key was really found in the
  // file.
  EXPECT_TRUE(cfg.runtime.has_multitap_analog);
  EXPECT_FALSE(cfg.runtime.multitap_analog);
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Through a link the linked file is edited and the link stays.
  const fs::path link = dir.path() / "link.toml";
  fs::create_symlink(path, link);
  // Renaming a new file over the link would turn it into a regular file and leave the target
  // unedited, so the link must be resolved before writing.
  ASSERT_TRUE(upsert_game_toml_controller_bool(link, "multitap_analog", true));
  EXPECT_TRUE(fs::is_symlink(link));
  // Loaded through the real path, not the link, to show that the target itself changed from false
  // back to true.
  EXPECT_TRUE(load_game_config(path).runtime.multitap_analog);
}

}  // namespace
