// The config.ini side of the bindings: the key writer against hand-edited files, whole-file
// reads, the hotkey labels and keys, the SNES gamepad order, and files that cannot be read or
// written.
#include "launcher/launcher_binds.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "binds_files.h"
#include "launcher/launcher_model.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_pad_binds.h"

using binds_files::read_text;
using binds_files::Scratch;
using binds_files::write_text;
namespace fs = std::filesystem;

namespace {

// Exercises the launcher's reading and writing of binding files by putting a text in a scratch
// folder, calling one function and comparing the file or the labels afterwards. The Hotkeys tests
// also depend on a path the bindings code remembers between calls, set by
// launcher_binds_keep_paths and cleared again after each test. Hotkeys and gamepad orders are
// stored as lines of config.ini, so setting one and loading it again must agree. The later tests
// make files unreadable, unwritable or not regular files, and there the rule is that the user's
// bytes survive.
TEST(IniKeyWriter, EditsOnlyTheKeyLine) {
  // The after text is the whole file, so a changed line elsewhere fails the row as well. The
  // matched line is rewritten as "key = value" without its old blanks or comment sign, whereas a
  // header keeps its spelling. A null value is written like an empty one.
  struct Case {
    const char* what;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"a commented key is replaced", "[KeyMap]\n# Fullscreen = F11\nTurbo = Tab\n", "KeyMap",
       "Fullscreen", "Alt+Return", "[KeyMap]\nFullscreen = Alt+Return\nTurbo = Tab\n"},
      {"a longer key is another key", "[KeyMap]\nPauseDimmed = P\n", "KeyMap", "Pause", "Shift+P",
       "[KeyMap]\nPauseDimmed = P\nPause = Shift+P\n"},
      {"blanks around the key and a case-blind match", "[KeyMap]\n  \t pause\t= X\n", "KeyMap",
       "Pause", "P", "[KeyMap]\nPause = P\n"},
      {"a lower-case header; the second section is never written",
       "[keymap]\nTurbo = Tab\n\n[KeyMap]\nPause = F1\n", "KeyMap", "Pause", "P",
       "[keymap]\nTurbo = Tab\nPause = P\n\n[KeyMap]\nPause = F1\n"},
      {"blank lines closing the section stay after the new line",
       "[Other]\na = 1\n[KeyMap]\nTurbo = Tab\n \n\n[Video]\nscale = 2\n", "KeyMap", "Reset",
       "Ctrl+R",
       "[Other]\na = 1\n[KeyMap]\nTurbo = Tab\nReset = Ctrl+R\n \n\n[Video]\nscale = 2\n"},
      {"an empty section takes the line right after its header", "[KeyMap]\n\n[Video]\n", "KeyMap",
       "Reset", "", "[KeyMap]\nReset = \n\n[Video]\n"},
      {"a missing section is added after an empty line", "[Video]\nscale = 2", "KeyMap", "Turbo",
       "Tab", "[Video]\nscale = 2\n\n[KeyMap]\nTurbo = Tab\n"},
      {"no second empty line before a new section", "[Video]\n\n", "GamepadMap", "Controls", "B",
       "[Video]\n\n[GamepadMap]\nControls = B\n"},
      {"CRLF comes back as LF", "[KeyMap]\r\nTurbo = Tab\r\n\r\n[Video]\r\n", "KeyMap", "Turbo",
       "F2", "[KeyMap]\nTurbo = F2\n\n[Video]\n"},
      {"a header without its bracket", "[KeyMap\nTurbo = Tab\n", "KeyMap", "Turbo", "F2",
       "[KeyMap\nTurbo = F2\n"},
      {"an empty file", "", "KeyMap", "Turbo", nullptr, "[KeyMap]\nTurbo = \n"},
  };
  Scratch dir;
  const std::string path = dir.file("config.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.before);
    launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value);
    EXPECT_EQ(read_text(path), c.after);
  }
  // With no file at all the writer creates one that starts with the section, without an empty line
  // in front.
  fs::remove(path);
  launcher_ini_kv_write(path.c_str(), "KeyMap", "Turbo", "Tab");
  EXPECT_EQ(read_text(path), "[KeyMap]\nTurbo = Tab\n");

  // The line is cut at 767 characters, a new section name at 95.
  fs::remove(path);
  // Both limits are met in one call: "k = " takes 4 of the 767 characters, which leaves 763 of the
  // 900 for the value, and the 95 count the section name without its brackets.
  const std::string long_value(900, 'v'), long_section(120, 's');
  launcher_ini_kv_write(path.c_str(), long_section.c_str(), "k", long_value.c_str());
  EXPECT_EQ(read_text(path),
            "[" + long_section.substr(0, 95) + "]\nk = " + long_value.substr(0, 763) + "\n");
}

TEST(IniKeyWriter, ReadWhole) {
  Scratch dir;
  const std::string path = dir.file("f.bin");
  // The explicit length keeps the zero byte in the middle, which a plain C string would end at.
  write_text(path, std::string("a\0b\n", 4));
  uint64_t size = 9;
  char* text = read_whole(path.c_str(), &size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, 4u);
  // Reading five bytes of a four-byte file checks the terminator that read_whole adds and does not
  // count in size.
  EXPECT_EQ(std::string(text, 5), std::string("a\0b\n\0", 5));
  std::free(text);

  size = 9;
  errno = 0;
  EXPECT_EQ(read_whole(dir.file("missing").c_str(), &size), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // The size was set to 9 before the call, so the 0 shows that a failed read resets it.
  EXPECT_EQ(size, 0u);
  // A folder opens but does not read.
  EXPECT_EQ(read_whole(dir.path().c_str(), &size), nullptr);
  EXPECT_EQ(size, 0u);
  // errno still holds ENOENT from the absent file unless the failed read sets it. The difference
  // matters because an absent config.ini may be created, while one that exists but cannot be read
  // must be left alone.
  EXPECT_NE(errno, ENOENT);
}

// Gives each test its own folder, a fresh model and a remembered config.ini path. The file itself
// is not created, so a test that writes none sees the defaults.
class Hotkeys : public testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_unique<LauncherModel>();
    path_ = dir_.file("config.ini");
    launcher_binds_keep_paths(path_.c_str(), nullptr);
  }
  // The remembered path outlives the test object; clearing it keeps later tests from working on
  // this folder.
  void TearDown() override { launcher_binds_keep_paths(nullptr, nullptr); }
  const char* label(int i) const { return model_->hotkey_label[i]; }
  Scratch dir_;
  std::string path_;
  std::unique_ptr<LauncherModel> model_;
};

TEST_F(Hotkeys, NamesAndDefaultLabels) {
  EXPECT_STREQ(launcher_hotkey_name(0), "Fullscreen");
  EXPECT_STREQ(launcher_hotkey_name(3), "Pause (dimmed)");
  EXPECT_STREQ(launcher_hotkey_name(15), "Save states menu");
  // Valid indexes are 0 to 15; one past either end gives "?" instead of reading outside the table.
  EXPECT_STREQ(launcher_hotkey_name(16), "?");
  EXPECT_STREQ(launcher_hotkey_name(-1), "?");
  launcher_binds_load_hotkey_labels(model_.get());  // no config.ini
  EXPECT_STREQ(label(0), "Alt+Return");
  // This hotkey has no default key, and its label is then empty, not "(unbound)".
  EXPECT_STREQ(label(5), "");
  EXPECT_STREQ(label(7), "Keypad +");
  EXPECT_STREQ(label(14), "F8");
}

TEST_F(Hotkeys, LabelsFromKeyMap) {
  write_text(path_,
             "Turbo = X\n"  // before any section
             "[keymap]\r\n"
             "  fullscreen =  F11  # a note\r\n"
             "# Rewind = F1\n"
             "Reset =\n"
             "SaveStateMenu = ThisLabelIsMuchLongerThanThirtyOneCharacters\n"
             "Unknown = 1\n"
             "[KeyMapX]\nTurbo = Y\n"
             "[KeyMap\nPause = Q\n");
  launcher_binds_load_hotkey_labels(model_.get());
  // The key matches whatever its case, and the blanks, the carriage return and the note after '#'
  // are not part of the label.
  EXPECT_STREQ(label(0), "F11");
  EXPECT_STREQ(label(1), "");
  // The Q comes from the last section, whose header lacks its bracket but still counts as KeyMap.
  EXPECT_STREQ(label(2), "Q");
  // Neither Turbo line applies: one stands before any section, the other under KeyMapX, which is a
  // different name and not a prefix match. The default remains.
  EXPECT_STREQ(label(4), "Tab");
  EXPECT_STREQ(label(14), "F8");
  // The label is cut to 31 characters.
  EXPECT_STREQ(label(15), "ThisLabelIsMuchLongerThanThirty");
}

TEST_F(Hotkeys, SetWritesTheKeyAndTheLabel) {
  write_text(path_, "[KeyMap]\n# Fullscreen = F11\n");
  launcher_binds_set_hotkey(model_.get(), 0, SDLK_RETURN, SDL_KMOD_LALT);
  EXPECT_EQ(read_text(path_), "[KeyMap]\nFullscreen = Alt+Return\n");
  EXPECT_STREQ(label(0), "Alt+Return");

  // Left and right modifiers give the same name, and the names come in the fixed order Ctrl, Alt,
  // Shift, whatever the order of the flags.
  launcher_binds_set_hotkey(model_.get(), 4, SDLK_F1, SDL_KMOD_RSHIFT | SDL_KMOD_LCTRL);
  EXPECT_STREQ(label(4), "Ctrl+Shift+F1");
  launcher_binds_set_hotkey(model_.get(), 9, SDLK_F,
                            SDL_KMOD_RALT | SDL_KMOD_RCTRL | SDL_KMOD_LSHIFT);
  EXPECT_STREQ(label(9), "Ctrl+Alt+Shift+F");

  // Key 0 removes the binding even when a modifier is held. The label says "(unbound)" but the
  // file gets an empty value, so that text is not stored as a key name.
  launcher_binds_set_hotkey(model_.get(), 0, 0, SDL_KMOD_LALT);
  EXPECT_STREQ(label(0), "(unbound)");
  EXPECT_EQ(read_text(path_),
            "[KeyMap]\nFullscreen = \nTurbo = Ctrl+Shift+F1\nDisplayPerf = Ctrl+Alt+Shift+F\n");

  // Indexes outside 0 to 15 are ignored, and the file has to stay the same to the byte.
  launcher_binds_set_hotkey(model_.get(), 16, SDLK_F1, 0);
  launcher_binds_set_hotkey(model_.get(), -1, SDLK_F1, 0);
  EXPECT_EQ(read_text(path_),
            "[KeyMap]\nFullscreen = \nTurbo = Ctrl+Shift+F1\nDisplayPerf = Ctrl+Alt+Shift+F\n");

  // Loading again reads what was written.
  launcher_binds_load_hotkey_labels(model_.get());
  // The empty value in the file counts as a choice: it does not bring back the default Alt+Return,
  // and after loading the label is empty where setting it had shown "(unbound)".
  EXPECT_STREQ(label(0), "");
  EXPECT_STREQ(label(4), "Ctrl+Shift+F1");
}

TEST_F(Hotkeys, DefaultConfigPathIsTheWorkingFolder) {
  launcher_binds_keep_paths("", nullptr);
  EXPECT_STREQ(launcher_binds_config_path(), "config.ini");
  launcher_binds_keep_paths(nullptr, nullptr);
  EXPECT_STREQ(launcher_binds_config_path(), "config.ini");
}

using Order = char[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE];

// The separator keeps empty slots visible: an empty second slot shows as "||".
std::string joined(const Order o) {
  std::string s;
  for (int i = 0; i < LAUNCHER_SNES_GAMEPAD_INPUTS; ++i) s += std::string(i ? "|" : "") + o[i];
  return s;
}

TEST_F(Hotkeys, SnesGamepadOrder) {
  const std::string defaults = "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb";
  Order order;
  snes_gamepad_read_config_order(0, order);  // no file
  EXPECT_EQ(joined(order), defaults);

  write_text(path_,
             "[GamepadMap]\n"
             "controls = B, A   # swapped\n"
             "Controls = X\n"
             "ControlsP2 = Y,,\t ,A,B,C,D,E,F,G,H,I,J,K\n");
  snes_gamepad_read_config_order(0, order);
  // The first of the two lines for this player wins, its note is dropped, and the ten slots it
  // does not name keep their defaults.
  EXPECT_EQ(joined(order), "B|A|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb");
  snes_gamepad_read_config_order(1, order);
  // The gaps between Y and A leave one empty slot between them, and K is dropped because the
  // twelve slots are already full.
  EXPECT_EQ(joined(order), "Y||A|B|C|D|E|F|G|H|I|J");

  snes_gamepad_read_controls(0, order);
  // The same tokens in another order: Back and Start, slots 4 and 5 in the file, move to the end
  // as Start, Back, and the six between close up. Code that takes an index from one order must not
  // use it in the other.
  EXPECT_EQ(joined(order), "B|A|DpadLeft|DpadRight|B|A|Y|X|Lb|Rb|Start|Back");

  // Resetting the second player writes all twelve defaults to ControlsP2 alone; the first player's
  // line keeps even its note, as checked below.
  snes_gamepad_reset_player(1);
  snes_gamepad_read_config_order(1, order);
  EXPECT_EQ(joined(order), defaults);
  EXPECT_NE(read_text(path_).find("\nControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, "
                                  "Start, B, A, Y, X, Lb, Rb\n"),
            std::string::npos);
  EXPECT_NE(read_text(path_).find("controls = B, A   # swapped\n"), std::string::npos);

  // Three bytes are copied so that the terminator goes along and nothing of the old token remains.
  std::memcpy(order[6], "R2", 3);
  snes_gamepad_write_config_order(0, order);
  snes_gamepad_read_config_order(0, order);
  EXPECT_STREQ(order[6], "R2");
}

// Tokens match whatever their case, and two spellings can share a label: "lb" and "L1" both show
// as L1. An unknown token is shown as it is, cut to the 31 characters that fit in the 32-byte
// buffer with the terminator.
TEST(SnesGamepadLabel, Tokens) {
  struct Case {
    const char* token;
    const char* label;
  } cases[] = {
      {"DpadUp", "D-Pad Up"},
      {"dpaddown", "D-Pad Down"},
      {"DPADLEFT", "D-Pad Left"},
      {"DpadRight", "D-Pad Right"},
      {"back", "Back"},
      {"GUIDE", "Guide"},
      {"start", "Start"},
      {"lb", "L1"},
      {"L1", "L1"},
      {"rb", "R1"},
      {"r1", "R1"},
      {"l2", "L2"},
      {"r2", "R2"},
      {"l3", "L3"},
      {"r3", "R3"},
      {"X", "X"},
      {"", "(unbound)"},
      {nullptr, "(unbound)"},
      {"AnExtremelyLongTokenNameOfMoreThan31Chars", "AnExtremelyLongTokenNameOfMoreT"},
  };
  for (const Case& c : cases) {
    char out[32];
    snes_gamepad_label(c.token, out);
    EXPECT_STREQ(out, c.label) << (c.token ? c.token : "(null)");
  }
  EXPECT_EQ(token_eq("Lb", "lB"), 1);
  // A token that merely begins with the other is not equal, and a null token equals nothing here
  // instead of crashing.
  EXPECT_EQ(token_eq("Lb", "Lb2"), 0);
  EXPECT_EQ(token_eq(nullptr, "Lb"), 0);
}

TEST(IniKeyWriter, ReadOnlyFolderKeepsTheOldBytes) {
  Scratch dir;
  const std::string path = dir.file("config.ini");
  // The CRLF endings make a rewrite visible, since the writer turns them into LF.
  const std::string mine = "[KeyMap]\r\nTurbo = Tab\r\n";
  binds_files::in_read_only_folder(dir, path, mine);
  EXPECT_UNPRIVILEGED([&] {
    auto m = std::make_unique<LauncherModel>();
    launcher_binds_keep_paths(path.c_str(), nullptr);
    launcher_binds_set_hotkey(m.get(), 4, SDLK_F2, 0);
    launcher_binds_keep_paths(nullptr, nullptr);
    // The choice holds in the model for this session although it could not be saved. The returned
    // 0 stands for success.
    return std::string(m->hotkey_label[4]) == "F2" ? 0 : 1;  // the label still changes
  });
  EXPECT_EQ(read_text(path), mine);
}

TEST(IniKeyWriter, UnreadableFileIsNeverWrittenOver) {
  Scratch dir;
  const std::string path = dir.file("config.ini");
  const std::string mine = "[Video]\nscale = 3\n";
  binds_files::in_unreadable_file(dir, path, mine);
  EXPECT_UNPRIVILEGED([&] {
    // If the failed read were taken for an empty file, the writer would put a new [KeyMap] section
    // in its place and the [Video] settings would be lost.
    launcher_ini_kv_write(path.c_str(), "KeyMap", "Turbo", "Tab");
    return 0;
  });
  EXPECT_EQ(binds_files::read_back(path), mine);
}

// A FIFO as keybinds.ini, input.ini or config.ini is read and written at once: refused with
// one line, never waited on, and it stays.
TEST(BindingFiles, AFifoIsNeverWaitedOnNorReplaced) {
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // does here, so a plain open would hang the test. Each use has to find out what kind of file it
  // has before it waits.
  struct Case {
    const char* file;
    std::function<void(const char*)> use;
  } cases[] = {
      {"keybinds.ini",
       [](const char* p) {
         // Loading is followed by a change, so the save is tried as well after the refused read.
         rui_psx_binds_init(p);
         rui_psx_binds_set_slot(p, 0, 6, 1, 513);
       }},
      {"input.ini", [](const char* p) { rui_psx_pad_binds_init(p); }},
      {"config.ini", [](const char* p) { launcher_ini_kv_write(p, "KeyMap", "Turbo", "F2"); }},
      {"config.ini",
       [](const char* p) {
         launcher_binds_keep_paths(p, nullptr);
         const auto m = std::make_unique<LauncherModel>();
         launcher_binds_load_hotkey_labels(m.get());
         launcher_binds_keep_paths(nullptr, nullptr);
         EXPECT_STREQ(m->hotkey_label[0], "Alt+Return") << "the default label";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A new folder for each case keeps the entry count below at exactly one.
    Scratch dir;
    const std::string path = dir.file(c.file);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    testing::internal::CaptureStderr();
    c.use(path.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("launcher: " + path + " cannot be read (it is a FIFO); it is left as it is"),
              std::string::npos)
        << said;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // One entry means that no temporary file was left beside the FIFO.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
  uint64_t size = 7;
  Scratch dir;
  ASSERT_EQ(mkfifo(dir.file("x").c_str(), 0644), 0);
  char why[128];
  errno = 0;
  // The reason comes back as words that fit after "it" in the message checked above, so a caller
  // can build the full line from it.
  EXPECT_EQ(read_whole_why(dir.file("x").c_str(), &size, why, sizeof why), nullptr);
  EXPECT_STREQ(why, "is a FIFO");
  // An errno of ENOENT would make the FIFO look like an absent file, one that may be created.
  EXPECT_NE(errno, ENOENT);
  EXPECT_EQ(size, 0u);
}

// Each writer replaces its file whole: a write cut short (as on a full disk) leaves the old
// bytes and no stray file, and a finished one renames a new file over the old, so a second name
// of the old file still reads the old bytes.
TEST(BindingFiles, ReplacedWholeOrNotAtAll) {
  // The written text is a piece of the new file that the old one does not contain. For input.ini
  // the load alone causes the save: up and down both had dpdown, and up goes back to dpup.
  struct Case {
    const char* file;
    const char* old_text;
    std::function<void(const char*)> write;
    const char* written;
  } cases[] = {
      {"keybinds.ini", "[player1]\ncross = K\n",
       [](const char* p) {
         rui_psx_binds_init(p);
         rui_psx_binds_set_slot(p, 0, 6, 1, 513);
       },
       "\ncross     = K, Mouse1\n"},
      {"input.ini", "[controller]\nenabled = true\n[mapping]\nup = dpdown\ndown = dpdown\n",
       [](const char* p) { rui_psx_pad_binds_init(p); }, "\nup        = dpup\n"},
      {"config.ini", "[KeyMap]\nTurbo = Tab\n",
       [](const char* p) { launcher_ini_kv_write(p, "KeyMap", "Turbo", "F2"); }, "\nTurbo = F2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Scratch dir;
    const std::string path = dir.file(c.file);
    write_text(path, c.old_text);
    // The new texts are longer than 16 bytes, so the write stops partway; config.ini, for
    // instance, would become 20 bytes.
    const int rc = binds_files::run_with_file_size_limit(16, [&] {
      c.write(path.c_str());
      return 0;
    });
    ASSERT_EQ(rc, 0) << "the file size limit could not be set";
    EXPECT_EQ(read_text(path), c.old_text);
    // The unfinished new file has to be removed as well; the folder holds just the original.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Made after the count above, since it adds an entry. Both names point to the same file, so
    // writing in place would change the text under "old" too, while a rename leaves it with the
    // old bytes.
    fs::create_hard_link(path, dir.path() / "old");
    c.write(path.c_str());
    EXPECT_EQ(read_text(dir.path() / "old"), c.old_text);
    EXPECT_NE(read_text(path).find(c.written), std::string::npos) << read_text(path);
  }
}

}  // namespace
