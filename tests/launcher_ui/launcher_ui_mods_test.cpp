// The Mods view's pages in a real ImGui window: the real mod provider over a store in a
// temporary folder (packages installed from archives the tests make, files chosen through a
// fake zenity on PATH), and a provider table of the test's own for what the real one never
// fills (stability, hidden features, missing slots, refusals). Links are recorded through
// ImGui's open-in-shell hook, never opened.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/trelvik_launcher.h"
#include "launcher/ui/launcher_pickers.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_mods.h"
#include "launcher/ui/launcher_screens.h"
#include "mod_test_files.h"
#include "mod_zip_writer.h"
#include "mods/mod_runtime.h"
#include "ui_harness.h"

namespace fs = std::filesystem;

namespace {

// Draws the mod pages and checks both the screen and the store behind them. ModsPage calls the
// drawing functions directly each frame, with the real provider or a fake table in s_m. ModsView
// runs the launcher's whole loop on a model of its own. The page's selection, search text, view
// mode and status text are globals that outlive a test, so the fixtures reset the ones they rely
// on. Packages written straight into the store are seen only after start() has initialised the
// runtime on it.
LauncherModel s_m;
LauncherTheme s_theme;

// One undecorated window over the whole display, so the drawn pages get the full width and their
// child windows all belong to "w".
void in_window(const std::function<void()>& fn) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  fn();
  ImGui::End();
}

// An empty name falls back to the id. The text ends inside the [[target]] table, so whatever is
// appended must open a table of its own; a bare key would become part of the target. TESTGAME
// matches the game id that start() passes to the runtime.
std::string head(const std::string& id, const std::string& version = "1.0.0",
                 const std::string& name = "") {
  return "format_version = 5\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" +
         (name.empty() ? id : name) + "\"\n[[target]]\ngame_id = \"TESTGAME\"\n";
}

// Writes default_enabled explicitly, so a feature is off unless the caller asks for it to be on.
std::string feature(const std::string& id, const std::string& name, bool on = false) {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + name +
         "\"\ndefault_enabled = " + (on ? "true" : "false") + "\n";
}

// ---- A provider of the test's own ----

struct FakeFeature {
  // The record is handed out as it stands by fake_get; refuse is known only to fake_enable.
  TrelvikLauncherCModFeature f;
  bool refuse = false;
};
// Global because the fake callbacks ignore their context pointer. A feature's index here is the
// index the provider reports.
std::vector<FakeFeature> s_fake;
std::string s_fake_error;

TrelvikLauncherCModFeature fake(const char* id, const char* name, const char* group = "",
                                int32_t stability = 0) {
  TrelvikLauncherCModFeature f;
  std::memset(&f, 0, sizeof f);
  std::snprintf(f.id, sizeof f.id, "%s", id);
  std::snprintf(f.name, sizeof f.name, "%s", name);
  std::snprintf(f.group, sizeof f.group, "%s", group);
  // Every fake feature belongs to "pkg", and fake_enable compares this id as well as the feature's
  // own.
  std::snprintf(f.package_id, sizeof f.package_id, "pkg");
  // The stability travels in reserved_b, where the page is expected to read it.
  f.reserved_b = stability;
  return f;
}

int32_t fake_count(void*) {
  return int32_t(s_fake.size());
}
// Hands out a copy, so the tests change s_fake itself to alter what the next frame shows. An index
// outside the list returns 0 and leaves the output untouched.
int32_t fake_get(void*, int32_t i, TrelvikLauncherCModFeature* out) {
  if (i < 0 || i >= int32_t(s_fake.size())) return 0;
  *out = s_fake[size_t(i)].f;
  return 1;
}
// Returning 0 for index 0 already means that a fake feature has no options.
int32_t fake_option_get(void*, const char*, const char*, int32_t, TrelvikLauncherCModOption*) {
  return 0;
}
// Switches the first feature whose package and feature ids both match. A refusal leaves the
// enabled flag as it was and sets the error text; an unknown id also returns 0 but leaves the old
// error text in place.
int32_t fake_enable(void*, const char* pkg, const char* id, int32_t on) {
  for (FakeFeature& ff : s_fake)
    if (!std::strcmp(ff.f.package_id, pkg) && !std::strcmp(ff.f.id, id)) {
      if (ff.refuse) {
        s_fake_error = std::string(id) + " cannot be switched here";
        return 0;
      }
      ff.f.enabled = on;
      return 1;
    }
  return 0;
}
int32_t fake_set_option(void*, const char*, const char*, const char*, const char*) {
  return 1;
}
// The pointer is into s_fake_error, so it holds only until that string next changes.
const char* fake_error(void*) {
  return s_fake_error.c_str();
}

// Zeroing leaves the slots not named here null, so with this table the page is also drawn without
// package, install and commit slots.
TrelvikLauncherCModProvider fake_table() {
  TrelvikLauncherCModProvider t;
  std::memset(&t, 0, sizeof t);
  t.feature_count = fake_count;
  t.feature_get = fake_get;
  t.feature_option_get = fake_option_get;
  t.feature_enable = fake_enable;
  t.feature_set_option = fake_set_option;
  t.error = fake_error;
  return t;
}

// Tests the pages without the launcher's loop: a draw callback paints them each frame, and the
// test body clicks and reads between frames. Any test may replace the provider or the callback
// after SetUp.
class ModsPage : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY("the mods page tests");
    ASSERT_TRUE(uih::open(1100, 800));
    // The model is zeroed, not initialised through launcher_model_init, so the provider set below
    // is the only thing the pages get from it.
    std::memset(&s_m, 0, sizeof s_m);
    s_theme = launcher_theme_for_system("psx");
    g_mod_status_text[0] = '\0';
    g_mods_search[0] = '\0';
    g_mod_selected_feature = 0;
    g_mod_selected_package = 0;
    g_mods_view_mode = 0;
    s_fake.clear();
    s_fake_error.clear();
    // Kept for TearDown, with an unset PATH remembered as an empty one.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(dir.path() / "bin");
    // The fake desktop picker answers with whatever the test left in "answer".
    const fs::path zenity = dir.path() / "bin" / "zenity";
    // Appends each argument to the log on a line of its own, so tests can look for a whole
    // argument ending in a newline. It then prints the answer file as the chosen path.
    std::ofstream(zenity) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> '"
                          << (dir.path() / "zenity.log").string() << "'\ncat '"
                          << (dir.path() / "answer").string() << "'\n";
    // A file written by a stream has no execute permission, and the shell script could not be run
    // from PATH without it.
    chmod(zenity.c_str(), 0755);
    // The fake comes first and so hides an installed zenity. The system folders stay on PATH
    // because the script itself calls cat.
    setenv("PATH", (dir.path() / "bin").string().append(":/usr/bin:/bin").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("XDG_SESSION_DESKTOP");
    start();
    s_m.mod_provider = mod_runtime_launcher_provider_for_test();
    // Captureless, so it reads s_m afresh on each frame; a test that assigns another provider
    // needs no new callback.
    uih::set_draw([] { in_window([] { draw_mods_pages(&s_m, &s_theme); }); });
    uih::frames(2);
  }
  void TearDown() override {
    // The callback goes first, so nothing draws the pages while the window is being closed.
    uih::set_draw(nullptr);
    uih::close();
    setenv("PATH", old_path_.c_str(), 1);
  }

  static const TrelvikLauncherCModProvider* mod_runtime_launcher_provider_for_test() {
    return PSXTrelvikV4::mod_runtime_launcher_provider();
  }
  // Called again by tests after they write packages, because that is when the runtime reads the
  // store anew. The provider pointer taken in SetUp stays in use across these calls. An ASSERT
  // here returns only from start(), not from the test.
  void start() {
    std::string error;
    ASSERT_TRUE(PSXTrelvikV4::mod_runtime_initialize(mods, "TESTGAME", 0x80010000,
                                                     dir.path() / "none.exe", &error))
        << error;
  }
  // Replaces the previous answer, and ends it with a newline as a command's output would.
  void answer(const fs::path& path) {
    std::ofstream(dir.path() / "answer") << path.string() << "\n";
  }
  // The archive holds a compressed manifest and nothing else, which is enough to install a
  // package. The stream closes the file on return, before the picker can name it.
  fs::path archive(const std::string& name, const std::string& manifest) {
    const fs::path file = dir.path() / name;
    const std::vector<uint8_t> zip = mods_test::make_zip(
        {{.name = "manifest.toml", .data = mods_test::bytes_of(manifest), .deflate = true}});
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
    return file;
  }
  // Puts a package in place without installing it, so start() has to follow before the provider
  // lists it.
  void write_package(const std::string& id, const std::string& version,
                     const std::string& manifest) {
    dir.write("mods/packages/" + id + "/" + version + "/manifest.toml", manifest);
  }
  std::string state_toml() const { return mods_test::read_text(mods / "state.toml"); }
  // A text drawn in the feature list (the detail pane shows the selected feature too).
  static bool shown_in(const char* text, const char* window) {
    // The text must match whole, but the window only in part: ImGui adds the parent's name and an
    // id to a child window's name, so "mod_feature_list" is just a piece of it.
    for (const uih::TextRun& r : uih::texts())
      if (r.text == text && r.window.find(window) != std::string::npos) return true;
    return false;
  }
  static bool listed(const char* text) { return shown_in(text, "mod_feature_list"); }
  // Every item with this label, in the order drawn.
  static std::vector<uih::Item> all(const char* label) {
    // Needed for labels such as "##enabled" that every row shares, where a lookup by label would
    // give a single item.
    std::vector<uih::Item> out;
    for (const uih::Item& it : uih::items())
      if (it.label == label) out.push_back(it);
    return out;
  }

  // Declared before mods, because members are initialised in this order and mods is built from
  // dir.path().
  mods_test::TempDir dir;
  const fs::path mods = dir.path() / "mods";
  std::string old_path_;
};

TEST_F(ModsPage, EmptyStoreSaysSoAndResetsTheSelection) {
  // An index left from a longer list: with no features at all it must fall back to 0, not stay out
  // of range.
  g_mod_selected_feature = 5;
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("No mod features installed."));
  EXPECT_TRUE(uih::text_shown("Install or select a feature to configure it."));
  EXPECT_EQ(g_mod_selected_feature, 0);
}

TEST_F(ModsPage, InstallsAnArchiveAndShowsTheStoresRefusal) {
  // The answer has to be in place before the click, since the fake picker prints it as soon as it
  // is run.
  answer(archive("good.rizudu", head("alpha", "1.2.0", "Alpha Pack") +
                                    feature("speed", "Speed Up") + feature("boss", "Big##Boss")));
  ASSERT_TRUE(uih::click("Install .rizudu"));
  uih::frames(2);
  EXPECT_STREQ(g_mod_status_text, "Package installed. Changes apply when you press PLAY.");
  EXPECT_TRUE(uih::text_shown("Speed Up"));
  // A name holding "##" is drawn whole in its row.
  EXPECT_TRUE(shown_in("Big##Boss", "mod_feature_list")) << uih::frame_text();
  EXPECT_TRUE(fs::exists(mods / "packages" / "alpha" / "1.2.0" / "manifest.toml"));
  // The log shows what the launcher asked the picker for: the dialog's title and a filter limited
  // to .rizudu files.
  const std::string asked = mods_test::read_text(dir.path() / "zenity.log");
  EXPECT_NE(asked.find("--title=Install Mod Package\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("PSXTrelvik mod package (.rizudu) | *.rizudu\n"), std::string::npos)
      << asked;

  // Has the right extension but is no archive, so the picker accepts it and the refusal comes from
  // the store.
  const fs::path broken = dir.path() / "broken.rizudu";
  std::ofstream(broken) << "not an archive";
  answer(broken);
  ASSERT_TRUE(uih::click("Install .rizudu"));
  uih::frames(2);
  // Compares with the provider's own error instead of a fixed sentence: the page must pass the
  // reason on unchanged.
  const std::string store_says = s_m.mod_provider->error(nullptr);
  ASSERT_FALSE(store_says.empty());
  EXPECT_EQ(g_mod_status_text, store_says);
  EXPECT_TRUE(uih::text_shown(store_says.c_str()));
}

TEST_F(ModsPage, EnableAllSwitchesEveryFeatureIntoTheSelection) {
  // Both features are off by default, so an enabled flag further down can only come from the
  // button.
  write_package("alpha", "1.0.0", head("alpha") + feature("one", "One") + feature("two", "Two"));
  start();
  uih::frames(2);
  ASSERT_TRUE(uih::click("Enable all"));
  uih::frames(2);
  EXPECT_STREQ(g_mod_status_text, "All mod features enabled. Changes apply on PLAY.");
  // The store holds the selection at once (state.toml is written when PLAY commits it).
  for (int32_t i = 0; i < 2; ++i) {
    TrelvikLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    ASSERT_EQ(s_m.mod_provider->feature_get(nullptr, i, &f), 1);
    EXPECT_EQ(f.enabled, 1) << f.id;
  }
  uih::frames(1);
  // The boxes must follow the provider's state, not merely the status line.
  for (const uih::Item& box : all("##enabled")) EXPECT_TRUE(box.checked);
  // Writes the selection to disk; until this call only the provider's memory had it.
  ASSERT_EQ(s_m.mod_provider->commit(nullptr, (dir.path() / "disc.cue").c_str()), 1)
      << s_m.mod_provider->error(nullptr);
  const std::string state = state_toml();
  EXPECT_NE(state.find("id = \"one\"\nenabled = true"), std::string::npos) << state;
  EXPECT_NE(state.find("id = \"two\"\nenabled = true"), std::string::npos) << state;
  // A package with an enabled feature offers no removal.
  ASSERT_TRUE(uih::click("Installed packages"));
  uih::frames(2);
  EXPECT_FALSE(uih::find("Remove").found);
}

TEST_F(ModsPage, ARefusalPutsBackWhatEnableAllSwitched) {
  // One feature for each position: A is switched and must be undone, B was on already and must
  // stay on, C refuses, and D comes after the refusal.
  s_fake = {{fake("a", "A")}, {fake("b", "B")}, {fake("c", "C")}, {fake("d", "D")}};
  s_fake[1].f.enabled = 1;
  s_fake[2].refuse = true;
  // Static, because s_m keeps pointing at the table after the test body has returned.
  static TrelvikLauncherCModProvider t = fake_table();
  s_m.mod_provider = &t;
  set_all_mod_features(&s_m, true);
  // A went from 0 to 1 before C refused, and putting back means 0 again. B must end at 1, so
  // undoing restores earlier values instead of switching everything off.
  EXPECT_EQ(s_fake[0].f.enabled, 0);
  EXPECT_EQ(s_fake[1].f.enabled, 1);
  EXPECT_EQ(s_fake[3].f.enabled, 0);
  EXPECT_STREQ(g_mod_status_text, "c cannot be switched here");
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("c cannot be switched here"));
}

TEST_F(ModsPage, SearchOrderAndSelection) {
  // Two features named Twin differ in neither name, group nor stability; the id is made equal
  // below too. Zed has stability 1, and the last one becomes hidden.
  s_fake = {{fake("one", "abc", "Tools")},
            {fake("two", "Zed", "Tools", 1)},
            {fake("three", "Twin", "Tools")},
            {fake("four", "Twin", "Tools")},
            {fake("hid", "Hidden")}};
  std::snprintf(s_fake[2].f.description, sizeof s_fake[2].f.description, "first");
  std::snprintf(s_fake[3].f.description, sizeof s_fake[3].f.description, "second");
  std::snprintf(s_fake[3].f.id, sizeof s_fake[3].f.id, "three");  // equal in every key
  // The version is no sort key: it tells the two equal rows apart on screen.
  std::snprintf(s_fake[2].f.version, sizeof s_fake[2].f.version, "2.0.0");
  std::snprintf(s_fake[3].f.version, sizeof s_fake[3].f.version, "1.0.0");
  s_fake[4].f.hidden = 1;
  static TrelvikLauncherCModProvider t = fake_table();
  s_m.mod_provider = &t;

  struct Case {
    const char* search;
    std::vector<const char*> shown, hidden;
  };
  // Case does not matter, so "ABC" finds abc. "exp" finds Zed although its name, id and group do
  // not contain it; only its stability sets it apart. A hidden feature that is off stays out even
  // when the search is its own name.
  const Case cases[] = {
      {"ABC", {"abc"}, {"Zed", "Twin"}},
      {"exp", {"Zed"}, {"abc", "Twin"}},
      {"c o", {"abc"}, {"Zed"}},  // the end of the name, the space, the start of the id
      {"hidden", {"No matching features."}, {"Hidden"}},
      {"zzz", {"No matching features."}, {"abc"}},
  };
  for (const Case& c : cases) {
    std::snprintf(g_mods_search, sizeof g_mods_search, "%s", c.search);
    uih::frames(2);
    // Looks in the list's window only, since the detail pane may show the selected feature
    // whatever the search says.
    for (const char* s : c.shown) EXPECT_TRUE(listed(s)) << c.search << ": " << s;
    for (const char* s : c.hidden) EXPECT_FALSE(listed(s)) << c.search << ": " << s;
  }

  g_mods_search[0] = '\0';
  // Past the end, so it is brought down to the last index: five features give 4. The hidden
  // feature counts, because the selection is a provider index and not a row number.
  g_mod_selected_feature = 40;
  uih::frames(2);
  EXPECT_EQ(g_mod_selected_feature, 4);
  // Features equal in every key keep the provider's order.
  std::vector<ModFeatureListItem> rows(2);
  // Given in reverse order with their provider indexes. Neither compares as less, so the
  // comparison does not break ties by index and the order has to come from the sorting.
  rows[0] = {3, s_fake[3].f};
  rows[1] = {2, s_fake[2].f};
  EXPECT_FALSE(mod_feature_less(rows[0], rows[1]));
  EXPECT_FALSE(mod_feature_less(rows[1], rows[0]));
  std::vector<float> ys;
  for (const uih::Item& box : all("##enabled")) ys.push_back(box.y0);
  ASSERT_EQ(ys.size(), 4u);  // the hidden, disabled feature is not listed
  // Gives -1 when the text is absent, which the two checks below catch before the positions are
  // compared.
  auto row_y = [](const char* text) {
    for (const uih::TextRun& r : uih::texts())
      if (r.text == text && r.window.find("mod_feature_list") != std::string::npos) return r.y0;
    return -1.0f;
  };
  // Package id and version as the list draws them, with two spaces between. Index 2 has 2.0.0 and
  // must be drawn above index 3.
  const float earlier = row_y("pkg  2.0.0"), later = row_y("pkg  1.0.0");
  ASSERT_GE(earlier, 0.0f) << uih::frame_text();
  ASSERT_GE(later, 0.0f) << uih::frame_text();
  EXPECT_LT(earlier, later) << "equal rows drawn in the provider's order";
  s_fake[2].f.enabled = 0;
  // The selection names provider index 2, whose description is "first"; reading "second" here
  // would mean the equal ids had been confused.
  g_mod_selected_feature = 2;
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("first"));
}

// An option record of the test's, for the widgets drawn alone.
TrelvikLauncherCModOption option(const char* id, const char* label, const char* value,
                                 int32_t type) {
  // Zeroed, so the range, the step and the choices stay empty until a test fills them.
  TrelvikLauncherCModOption o;
  std::memset(&o, 0, sizeof o);
  std::snprintf(o.id, sizeof o.id, "%s", id);
  std::snprintf(o.label, sizeof o.label, "%s", label);
  std::snprintf(o.value, sizeof o.value, "%s", value);
  o.type = type;
  return o;
}

// The integer widget alone.
struct IntegerCase {
  // A range whose maximum lies below its minimum is allowed here and has its own cases.
  int64_t min, max, step;
  const char* stored;
  const char* typed;
  const char* committed;
};

TEST_F(ModsPage, IntegerOptionClampsAndSnapsOnCommit) {
  // 11 in 0..10 is first brought down to 10, then to the step grid 0, 3, 6, 9, which gives 9. -5
  // comes up to 0. With the range 5..2 the minimum wins, so both 7 and 1 become 5.
  const IntegerCase cases[] = {
      {0, 10, 3, "0", "11", "9"},
      {0, 10, 3, "0", "-5", "0"},
      {5, 2, 1, "5", "7", "5"},
      {5, 2, 1, "5", "1", "5"},
  };
  for (const IntegerCase& c : cases) {
    TrelvikLauncherCModOption o = option("lvl", "Level", c.stored, TRELVIK_MOD_OPTION_INTEGER);
    o.min = c.min, o.max = c.max, o.step = c.step;
    std::vector<std::string> commits;
    uih::set_draw([&] {
      in_window([&] {
        // Gives each case its own ImGui id. The field would otherwise be the same widget as in the
        // case before and could carry over its editing state.
        ImGui::PushID(c.typed);
        char out[128];
        if (draw_mod_integer_option(o, out)) {
          commits.push_back(out);
          // Stores the committed value as a provider would, so the next frame draws the new value
          // and not the old one.
          std::snprintf(o.value, sizeof o.value, "%s", out);
        }
        ImGui::PopID();
        // Clicking another widget is what takes the focus away from the field and so triggers the
        // commit.
        ImGui::Button("elsewhere");
      });
    });
    uih::frames(2);
    uih::Item field;
    // Finds the field by its ability to take typed input, since the step buttons belong to the
    // same widget.
    for (const uih::Item& it : uih::items())
      if (it.inputable) field = it;
    ASSERT_TRUE(field.found);
    uih::click_at(field.cx(), field.cy());
    uih::frames(1);
    // Selects the old value so that the typed text replaces it instead of being added to it.
    uih::chord("ctrl+a");
    uih::type(c.typed);
    uih::frames(2);
    EXPECT_TRUE(commits.empty()) << "typing alone commits nothing";
    ASSERT_TRUE(uih::click("elsewhere"));
    uih::frames(2);
    // Leaving the field commits exactly once, even where the corrected value equals the stored
    // one, as with -5 becoming 0.
    ASSERT_EQ(commits.size(), 1u) << c.typed;
    EXPECT_EQ(commits[0], c.committed) << c.min << ".." << c.max << " typed " << c.typed;
  }
}

TEST_F(ModsPage, IntegerStepButtonsCommitAtOnceAndLettersShowTheMinimum) {
  // "abc" is no number, so the field has to start from the minimum, 4.
  TrelvikLauncherCModOption o = option("lvl", "Level", "abc", TRELVIK_MOD_OPTION_INTEGER);
  o.min = 4, o.max = 40, o.step = 3;
  std::vector<std::string> commits;
  uih::set_draw([&] {
    in_window([&] {
      char out[128];
      if (draw_mod_integer_option(o, out)) {
        commits.push_back(out);
        std::snprintf(o.value, sizeof o.value, "%s", out);
      }
    });
  });
  uih::frames(2);
  EXPECT_TRUE(uih::find_text("4", uih::Match::Exact).found) << uih::frame_text();
  // One press adds one step: 4 + 3 = 7, committed without the field losing focus.
  ASSERT_TRUE(uih::click("+"));
  uih::frames(2);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0], "7");
}

TEST_F(ModsPage, TextOptionCommitsWhenTheFieldLosesFocus) {
  TrelvikLauncherCModOption o = option("nick", "Nickname", "old", 3);  // 3: a text option
  std::vector<std::string> commits;
  uih::set_draw([&] {
    in_window([&] {
      char out[128];
      // Here the value is not written back to the option, so o keeps "old" throughout and only the
      // list of commits tells what happened.
      if (draw_mod_text_option(o, out)) commits.push_back(out);
      ImGui::Button("elsewhere");
    });
  });
  uih::frames(2);
  ASSERT_TRUE(uih::click("##text"));
  uih::chord("ctrl+a");
  uih::type("new");
  uih::frames(3);
  // Several frames have passed since typing; a commit for each letter would already show up here.
  EXPECT_TRUE(commits.empty());
  // Moves the focus off the field, which must commit the whole text once.
  ASSERT_TRUE(uih::click("elsewhere"));
  uih::frames(2);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0], "new");
}

TEST_F(ModsPage, AuthorNamesBecomeLinksInTheirOrderInTheText) {
  // Listed as Bo, then Ann, the reverse of the text "Ann and Bo", so following the array's order
  // would put the names the wrong way round.
  TrelvikLauncherCModAuthorLink links[2];
  std::memset(links, 0, sizeof links);
  std::snprintf(links[0].name, sizeof links[0].name, "Bo");
  std::snprintf(links[0].url, sizeof links[0].url, "https://example.org/bo");
  std::snprintf(links[1].name, sizeof links[1].name, "Ann");
  std::snprintf(links[1].url, sizeof links[1].url, "https://example.org/ann");
  // Must be switched on before the click, so that the address is recorded and no browser is
  // started.
  uih::record_open_in_shell();
  uih::set_draw(
      [&] { in_window([&] { draw_linkified_mod_author("Ann and Bo", links, 2, &s_theme); }); });
  uih::frames(2);
  // Runs hold no glyphs for the spaces at their ends.
  const uih::TextRun by = uih::find_text("by:", uih::Match::Exact);
  const uih::TextRun ann = uih::find_text("Ann", uih::Match::Exact);
  const uih::TextRun mid = uih::find_text("and", uih::Match::Exact);
  const uih::TextRun bo = uih::find_text("Bo", uih::Match::Exact);
  ASSERT_TRUE(by.found && ann.found && mid.found && bo.found) << uih::frame_text();
  // Compares left edges only: "by:", Ann, "and", Bo from left to right.
  EXPECT_LT(by.x0, ann.x0);
  EXPECT_LT(ann.x0, mid.x0);
  EXPECT_LT(mid.x0, bo.x0);
  EXPECT_TRUE(uih::find("Ann").found);
  EXPECT_TRUE(uih::find("Bo").found);
  // The word between the names must be plain text, with no item to click, whether or not its
  // spaces are counted.
  EXPECT_FALSE(uih::find(" and ").found);
  EXPECT_FALSE(uih::find("and").found);
  ASSERT_TRUE(uih::click("Ann"));
  uih::frames(2);
  ASSERT_EQ(uih::opened_in_shell().size(), 1u);
  EXPECT_EQ(uih::opened_in_shell()[0], "https://example.org/ann");
}

TEST_F(ModsPage, AResourceChosenThroughThePickerIsVerified) {
  write_package("alpha", "1.0.0",
                head("alpha") + feature("main", "Main") +
                    "[[resource]]\nfeature = \"main\"\nid = \"tune\"\nlabel = \"Tune\"\n");
  start();
  // Lies outside the mods folder: the resource is a file of the user's that the package only asks
  // for.
  const fs::path tune = dir.write("owner/tune.bin", "music");
  answer(tune);
  uih::frames(2);
  ASSERT_TRUE(uih::click("Select file"));
  uih::frames(2);
  // The message uses the resource's label, not its id "tune".
  EXPECT_STREQ(g_mod_status_text, "Tune verified. Changes apply on PLAY.");
  EXPECT_TRUE(uih::text_shown("tune.bin"));
}

TEST_F(ModsPage, PackagesPageWithEveryFeatureSlot) {
  write_package("alpha", "1.0.0",
                head("alpha", "1.0.0", "Alpha##Pack") + feature("one", "One") +
                    "[[option]]\nfeature = \"one\"\nid = \"off\"\nlabel = \"Off switch\"\ntype = "
                    "\"boolean\"\n");
  start();
  uih::frames(2);
  ASSERT_TRUE(uih::click("Installed packages"));
  uih::frames(2);
  EXPECT_EQ(g_mods_view_mode, 1);
  EXPECT_TRUE(uih::find("Features").found);
  EXPECT_TRUE(shown_in("Alpha##Pack", "mod_list")) << uih::frame_text();
  EXPECT_TRUE(shown_in("Alpha##Pack", "mod_detail"));
  // When the provider has every feature slot, switching is done per feature. The package page then
  // shows no switch of its own, no state mark and no feature option.
  EXPECT_FALSE(uih::find("Enabled").found);
  EXPECT_FALSE(uih::text_shown("[disabled]"));
  EXPECT_FALSE(uih::find("Off switch").found);
  EXPECT_FALSE(uih::find("##mod_version").found);  // one version
  // Unlike the feature list, this page does not pull an index past the end back into range.
  g_mod_selected_package = 3;                      // no package there: the hint, and the index kept
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("Install or select a package to configure it."));
  EXPECT_EQ(g_mod_selected_package, 3);
  g_mod_selected_package = 0;
  uih::frames(2);
  // No feature enabled: the package may be removed.
  EXPECT_TRUE(uih::find("Remove").found);
  // The list's search, in any letter case; nothing found says so.
  for (const char* search : {"ALPHA##", "Alpha", "zzz"}) {
    std::snprintf(g_mods_search, sizeof g_mods_search, "%s", search);
    uih::frames(2);
    // "ALPHA##" must hit as well: the search compares the full name, including the ## that ImGui
    // treats specially in labels.
    const bool hit = std::strcmp(search, "zzz") != 0;
    EXPECT_EQ(shown_in("Alpha##Pack", "mod_list"), hit) << search;
    EXPECT_EQ(uih::text_shown("No matching packages."), !hit) << search;
  }
}

TEST_F(ModsPage, PackageModeWithoutFeatureOptionsSlot) {
  // This option names no feature, so it belongs to the package itself and needs the package page
  // to be changed.
  write_package("beta", "1.0.0",
                head("beta") +
                    "[[option]]\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                    "default = \"a\"\nchoice = [{ value = \"a\", label = \"Plain\" }, "
                    "{ value = \"b\", label = \"Bold\" }]\n");
  start();
  static TrelvikLauncherCModProvider t;
  // Assigned separately from the declaration: a static initialiser would run only once, while this
  // takes a fresh copy of the real table each time the test body runs.
  t = *PSXTrelvikV4::mod_runtime_launcher_provider();
  // One null slot is enough to turn the feature page off; the rest of the table is the real one.
  t.feature_set_option = nullptr;
  s_m.mod_provider = &t;
  uih::frames(2);
  // SetUp chose mode 0, so the page itself moved to the package list.
  EXPECT_EQ(g_mods_view_mode, 1);
  EXPECT_FALSE(uih::find("Features").found);
  EXPECT_TRUE(uih::text_shown("[disabled]")) << uih::frame_text();
  EXPECT_TRUE(uih::find("Enabled").found);
  EXPECT_TRUE(uih::text_shown("Mode"));
  // The choice is shown by its label "Plain", not by the stored value "a".
  EXPECT_TRUE(uih::text_shown("Plain"));
  ASSERT_TRUE(uih::click("Enabled"));
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("[enabled]"));
}

TEST_F(ModsPage, VersionComboSelectsAnInstalledVersion) {
  // Two folders under one package id make a single entry with two versions, which is why index 0
  // is read both before and after the choice.
  write_package("duo", "1.9.0", head("duo", "1.9.0") + feature("f", "F"));
  write_package("duo", "1.10.0", head("duo", "1.10.0") + feature("f", "F"));
  start();
  g_mods_view_mode = 1;
  uih::frames(2);
  ASSERT_TRUE(uih::click("##mod_version"));
  uih::frames(1);
  // The open list has to offer 1.9.0, whichever version is selected at the start.
  const std::string other = std::string(uih::find("1.9.0").found ? "1.9.0" : "");
  ASSERT_FALSE(other.empty()) << uih::frame_text();
  TrelvikLauncherCModPackage pkg;
  std::memset(&pkg, 0, sizeof pkg);
  ASSERT_EQ(s_m.mod_provider->package_get(nullptr, 0, &pkg), 1);
  // Takes the version that is not selected now, so the click is sure to change something and the
  // test does not depend on which one the store prefers.
  const std::string pick = std::string(pkg.version) == "1.9.0" ? "1.10.0" : "1.9.0";
  // The window name limits the search to the combo's popup, as the same version text can also
  // stand on the page below it.
  ASSERT_TRUE(uih::click(pick.c_str(), uih::Match::Exact, SDL_BUTTON_LEFT, "##Combo"));
  uih::frames(2);
  std::memset(&pkg, 0, sizeof pkg);
  ASSERT_EQ(s_m.mod_provider->package_get(nullptr, 0, &pkg), 1);
  EXPECT_EQ(std::string(pkg.version), pick);
  ASSERT_EQ(s_m.mod_provider->commit(nullptr, (dir.path() / "disc.cue").c_str()), 1);
  EXPECT_NE(state_toml().find("version = \"" + pick + "\""), std::string::npos) << state_toml();
}

TEST_F(ModsPage, FeatureOptionsCommitToTheStore) {
  // The options are indexed in this order: 0 is "off", 1 is "level", 2 is "mode". "off" starts as
  // true and so disables "level".
  write_package("alpha", "1.0.0",
                head("alpha") + feature("main", "Main") +
                    "[[option]]\nfeature = \"main\"\nid = \"off\"\nlabel = \"Off\"\n"
                    "type = \"boolean\"\ndefault = true\n"
                    "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\n"
                    "type = \"integer\"\nmin = 1\nmax = 9\nstep = 2\ndefault = 3\n"
                    "disabled_by = \"off\"\n"
                    "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\n"
                    "type = \"choice\"\ndefault = \"a\"\nchoice = [{ value = \"a\", label = "
                    "\"Plain\" }, { value = \"b\", label = \"Bold\" }]\n");
  start();
  uih::frames(2);
  // Reads from the provider on each call, so the checks see what the store holds and not what the
  // widget shows.
  auto value = [&](int32_t index) {
    TrelvikLauncherCModOption o;
    std::memset(&o, 0, sizeof o);
    EXPECT_EQ(s_m.mod_provider->feature_option_get(nullptr, "alpha", "main", index, &o), 1);
    return std::string(o.value);
  };
  // The level is switched off by "Off": drawn disabled.
  EXPECT_TRUE(uih::find("+").disabled);
  ASSERT_TRUE(uih::click("##choice"));
  ASSERT_TRUE(uih::click("Bold"));
  uih::frames(2);
  EXPECT_EQ(value(2), "b");
  EXPECT_TRUE(uih::text_shown("Bold"));
  // The box starts ticked, so one click makes it false and frees the level.
  ASSERT_TRUE(uih::click("Off"));
  uih::frames(2);
  EXPECT_EQ(value(0), "false");
  EXPECT_FALSE(uih::find("+").disabled);
  ASSERT_TRUE(uih::click("+"));
  uih::frames(2);
  // 3 plus the step of 2 is 5, inside 1..9 and on the grid 1, 3, 5, 7, 9.
  EXPECT_EQ(value(1), "5");
}

TEST_F(ModsPage, DetailNotesForStabilityAndCameraControls) {
  // Stability 2 is the developer level, marked on screen by both DEV and DEVELOPER.
  s_fake = {{fake("cam", "Free Camera", "View", 2)}};
  s_fake[0].f.reserved_a = 1;  // adds camera controls
  std::snprintf(s_fake[0].f.source_url, sizeof s_fake[0].f.source_url, "https://example.org/cam");
  static TrelvikLauncherCModProvider t = fake_table();
  s_m.mod_provider = &t;
  uih::record_open_in_shell();
  uih::frames(2);
  EXPECT_TRUE(uih::text_shown("DEV"));
  EXPECT_TRUE(uih::text_shown("DEVELOPER"));
  // Only the first line of a wrapped sentence is compared, because each drawn line is a text run
  // of its own.
  EXPECT_TRUE(uih::text_shown("Enable this feature to expose its camera bindings on the"));
  EXPECT_FALSE(uih::find("Review Camera Bindings").found);
  ASSERT_TRUE(uih::click("Project page"));
  uih::frames(2);
  ASSERT_EQ(uih::opened_in_shell().size(), 1u);
  EXPECT_EQ(uih::opened_in_shell()[0], "https://example.org/cam");
  // Changed in the list directly, without a click; the button for the bindings must appear as soon
  // as the feature is on.
  s_fake[0].f.enabled = 1;
  uih::frames(2);
  EXPECT_TRUE(uih::find("Review Camera Bindings").found);
}

// The packages page with the launcher's dialogs drawn after it, as the window frame does.
void draw_pages_and_dialogs() {
  in_window([] {
    draw_mods_pages(&s_m, &s_theme);
    draw_confirm_dialogs(&s_m, &s_theme);
  });
}

// Serves as a window filter. "Remove" is a button both in the detail pane and in this dialog, so a
// lookup without it could hit the wrong one.
const char* const kRemoveDialog = "Remove mod package?";

// Gives the position in the provider's order, the same numbering g_mod_selected_package uses, or
// -1 when the package is gone.
int32_t package_index(const char* id) {
  const int32_t n = s_m.mod_provider->package_count(nullptr);
  for (int32_t i = 0; i < n; ++i) {
    TrelvikLauncherCModPackage pkg;
    std::memset(&pkg, 0, sizeof pkg);
    if (s_m.mod_provider->package_get(nullptr, i, &pkg) && !std::strcmp(pkg.id, id)) return i;
  }
  return -1;
}

TEST_F(ModsPage, RemoveAsksThenDeletesThePackageAndMovesTheSelectionUp) {
  struct Case {
    const char* name;
    std::vector<const char*> ids;  // installed, each at 1.0.0 with one switched-off feature
    const char* removed;
    bool confirm;
    int32_t selected_after;
  };
  // Removing index 1 of two selects index 0. Removing the only package leaves 0, not -1.
  // Cancelling keeps index 1.
  const Case cases[] = {
      {"the second of two", {"alpha", "beta"}, "beta", true, 0},
      {"the only one, at index 0", {"alpha"}, "alpha", true, 0},
      {"cancelled", {"alpha", "beta"}, "beta", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty store, so a package kept by the case before cannot shift the
    // indexes.
    fs::remove_all(mods);
    for (const char* id : c.ids)
      write_package(id, "1.0.0", head(id, "1.0.0", std::string(id) + " Pack") + feature("f", "F"));
    start();
    g_mod_status_text[0] = '\0';
    g_mods_view_mode = 1;
    uih::set_draw(draw_pages_and_dialogs);
    g_mod_selected_package = package_index(c.removed);
    // The package to remove must be the last in the provider's list, or the expected selection
    // would mean something else.
    ASSERT_EQ(g_mod_selected_package, int32_t(c.ids.size()) - 1);
    uih::frames(2);
    ASSERT_TRUE(uih::click("Remove", uih::Match::Exact, SDL_BUTTON_LEFT, "mod_detail"));
    ASSERT_TRUE(uih::wait_until(
        [] { return uih::find("Remove", uih::Match::Exact, kRemoveDialog).found; }, 5));
    uih::frames(2);  // the dialog sizes itself on its first frame, drawn from the next
    const std::string asked = "Remove " + std::string(c.removed) + " Pack 1.0.0 from this installation?";
    EXPECT_TRUE(uih::text_shown(asked.c_str())) << uih::frame_text();
    ASSERT_TRUE(uih::click(c.confirm ? "Remove" : "Cancel", uih::Match::Exact, SDL_BUTTON_LEFT,
                           kRemoveDialog));
    // Cancel exists only in the dialog, so its absence shows that the dialog has closed.
    ASSERT_TRUE(uih::wait_until(
        [] { return !uih::find("Cancel", uih::Match::Exact, kRemoveDialog).found; }, 5));
    uih::frames(2);
    const fs::path folder = mods / "packages" / c.removed / "1.0.0";
    // Checks the disk and the provider's list separately: a removal has to take effect in both,
    // and a cancelled one in neither.
    EXPECT_EQ(fs::exists(folder), !c.confirm) << folder;
    EXPECT_EQ(package_index(c.removed) >= 0, !c.confirm);
    EXPECT_EQ(g_mod_selected_package, c.selected_after);
    // Neither a removal that worked nor a cancelled one leaves a message; a refusal does, as the
    // next test shows.
    EXPECT_STREQ(g_mod_status_text, "");
    if (c.ids.size() == 1 && c.confirm) {
      EXPECT_TRUE(uih::text_shown("Install or select a package to configure it."));
      EXPECT_TRUE(uih::text_shown("No matching packages."));
    }
  }
}

TEST_F(ModsPage, ARefusedRemovalSaysWhyAndClosesTheDialog) {
  // "app" is switched on and needs "lib": the store keeps lib, though lib itself has nothing on.
  write_package("lib", "1.0.0", head("lib") + feature("f", "F"));
  // "main" is on by default, which makes app an enabled package and its dependency on lib a live
  // one.
  write_package("app", "1.0.0",
                head("app") + "[[dependency]]\nid = \"lib\"\n" + feature("main", "Main", true));
  start();
  g_mods_view_mode = 1;
  uih::set_draw(draw_pages_and_dialogs);
  g_mod_selected_package = package_index("lib");
  ASSERT_GE(g_mod_selected_package, 0);
  const int32_t before = g_mod_selected_package;
  uih::frames(2);
  // The button is offered because lib has no enabled feature; the page knows nothing of the
  // dependency, and the store refuses only after the confirmation.
  ASSERT_TRUE(uih::click("Remove", uih::Match::Exact, SDL_BUTTON_LEFT, "mod_detail"))
      << uih::frame_text();
  ASSERT_TRUE(uih::click("Remove", uih::Match::Exact, SDL_BUTTON_LEFT, kRemoveDialog));
  ASSERT_TRUE(uih::wait_until(
      [] { return !uih::find("Cancel", uih::Match::Exact, kRemoveDialog).found; }, 5));
  uih::frames(2);
  EXPECT_STREQ(g_mod_status_text, "cannot remove a version required by app");
  EXPECT_TRUE(uih::text_shown("cannot remove a version required by app")) << uih::frame_text();
  EXPECT_TRUE(fs::exists(mods / "packages" / "lib" / "1.0.0" / "manifest.toml"));
  // Nothing was deleted, so the selection must not move up as it does after a real removal.
  EXPECT_EQ(g_mod_selected_package, before);
  // The switched-on package itself offers no removal.
  g_mod_selected_package = package_index("app");
  uih::frames(2);
  EXPECT_FALSE(uih::find("Remove", uih::Match::Exact, "mod_detail").found);
}

// The launcher's own loop and window frame on a model whose host passed the real provider, over
// the mods folder of a folder of the test's own (the working folder meanwhile). Environment
// variables a test sets are put back.
class ModsView : public testing::Test {
 protected:
  // Does not open the window or start the runtime. A test first writes its store and sets its
  // environment, then calls start().
  void SetUp() override {
    REQUIRE_DISPLAY("the mods view test");
    old_cwd_ = fs::current_path();
    fs::current_path(dir.path());
    g_mod_status_text[0] = '\0';
    g_mods_search[0] = '\0';
    g_mods_view_mode = 0;
  }
  void TearDown() override {
    uih::close();
    // Empty if SetUp stopped before saving it, and changing to an empty path would throw.
    if (!old_cwd_.empty()) fs::current_path(old_cwd_);
    for (const Saved& v : saved_)
      if (v.set)
        setenv(v.name.c_str(), v.value.c_str(), 1);
      else
        unsetenv(v.name.c_str());
  }
  // Keeps the present value for TearDown. A null value unsets the variable, and the saved flag
  // tells a variable that was unset from one that was set but empty.
  void set_env(const char* name, const char* value) {
    const char* now = std::getenv(name);
    saved_.push_back({name, now ? now : "", now != nullptr});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // The runtime started on the mods folder, the window opened and the model made.
  void start() {
    std::string error;
    // The runtime comes before the model, so the provider already has the store's packages when
    // launcher_model_init receives it.
    ASSERT_TRUE(PSXTrelvikV4::mod_runtime_initialize(mods, "TESTGAME", 0x80010000,
                                                     dir.path() / "none.exe", &error))
        << error;
    ASSERT_TRUE(uih::open(1100, 880));
    TrelvikLauncherCConfig c;
    std::memset(&c, 0, sizeof c);
    c.system_id = "psx";
    c.console_name = "PlayStation";
    c.game_title = "Mods Test";
    c.mod_provider = provider;
    launcher_model_init(&model, nullptr, &c, nullptr);
    theme = launcher_theme_for_system("psx");
  }
  // The script on the harness's second thread. A run's close requests are its own: those that
  // ended an earlier run are dropped.
  void run(const std::function<void()>& script) {
    uih::platform()->quit_requested = 0;
    SDL_FlushEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    SDL_FlushEvent(SDL_EVENT_QUIT);
    uih::run_loop([&] { return launcher_backend_run(uih::platform(), &model, &theme); }, script);
  }

  mods_test::TempDir dir;
  const fs::path mods = dir.path() / "mods";
  const TrelvikLauncherCModProvider* const provider = PSXTrelvikV4::mod_runtime_launcher_provider();
  LauncherModel model;
  LauncherTheme theme;

 private:
  struct Saved {
    std::string name, value;
    bool set;
  };
  std::vector<Saved> saved_;
  fs::path old_cwd_;
};

TEST_F(ModsView, TheLaunchersModsViewDrawsThePages) {
  // An ASSERT inside start() ends only that function; this wrapper makes the test stop as well.
  ASSERT_NO_FATAL_FAILURE(start());
  // An outcome left from before: the view shows it once, in the page's toolbar.
  std::snprintf(g_mod_status_text, sizeof g_mod_status_text, "%s", "The mod operation failed.");
  // Counts the runs because the window frame has a status line of its own: the message drawn in
  // both places would still pass a plain check that it is shown.
  auto status_runs = [] {
    int n = 0;
    for (const uih::TextRun& r : uih::texts())
      if (r.text == "The mod operation failed.") ++n;
    return n;
  };
  run([&] {
    ASSERT_TRUE(uih::click("Mods"));
    uih::frames(2);
    EXPECT_TRUE(uih::find("Features").found);
    EXPECT_TRUE(uih::text_shown("No mod features installed.")) << uih::frame_text();
    EXPECT_EQ(status_runs(), 1) << uih::frame_text();
    ASSERT_TRUE(uih::click("Installed packages"));
    uih::frames(2);
    EXPECT_TRUE(uih::text_shown("No matching packages."));
    EXPECT_TRUE(uih::text_shown("Install or select a package to configure it."));
    EXPECT_EQ(status_runs(), 1) << uih::frame_text();
  });
  EXPECT_EQ(g_mods_view_mode, 1);
}

// Without a desktop dialog: an installed package that could not be loaded is listed above the
// pages, and "Install .rizudu" goes through the built-in browser, opened in the home folder.
TEST_F(ModsView, ABrokenPackageIsListedAndAnArchiveInstallsThroughTheBrowser) {
  // Well-formed TOML, but id is an integer where a string is needed, so the package is found and
  // then turned down.
  dir.write("mods/packages/broken/1.0.0/manifest.toml", "format_version = 5\nid = 5\n");
  // The exact text is searched for again after the commit: a package that cannot be read must not
  // lose its selection or its values.
  const std::string broken_lines =
      "[[package]]\nid = \"broken\"\nenabled = true\n[package.values]\nlevel = \"3\"\n";
  dir.write("mods/state.toml", "format_version = 2\n\n" + broken_lines);
  const std::vector<uint8_t> zip =
      mods_test::make_zip({{.name = "manifest.toml",
                            .data = mods_test::bytes_of(head("alpha", "1.2.0", "Alpha Pack") +
                                                        feature("speed", "Speed Up")),
                            .deflate = true}});
  dir.write("home/alpha.rizudu", std::string(zip.begin(), zip.end()));
  fs::create_directories(dir.path() / "bin");
  // An empty folder as the whole PATH, so no dialog program can be found and the launcher falls
  // back to its own browser.
  set_env("PATH", (dir.path() / "bin").c_str());  // no zenity, no kdialog
  set_env("HOME", (dir.path() / "home").c_str());
  set_env("TRELVIK_UI_BUILTIN_FILE_PICKER", nullptr);
  // The browser starts where the last path was chosen: here, the folder holding the archive.
  g_builtin_picker_last_folder = (dir.path() / "home").string();
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string problem = "broken 1.0.0: line 2, `id = 5`: expected a string, not an integer";
  run([&] {
    ASSERT_TRUE(uih::click("Mods"));
    uih::frames(2);
    EXPECT_TRUE(uih::text_shown("1 mod package could not be loaded")) << uih::frame_text();
    EXPECT_TRUE(uih::text_shown(problem.c_str())) << uih::frame_text();
    EXPECT_TRUE(uih::text_shown((mods / "packages/broken/1.0.0/manifest.toml").c_str()));
    ASSERT_TRUE(uih::click("Install .rizudu"));
    uih::frames(2);
    EXPECT_TRUE(uih::text_shown("Built-in browser (no desktop file-picker service required)"));
    // The row is clicked at the centre of its text, then confirmed with the button, since choosing
    // a file and using it are two steps here.
    const uih::TextRun row = uih::find_text("alpha.rizudu", uih::Match::Exact);
    ASSERT_TRUE(row.found) << uih::frame_text();
    uih::click_at(row.cx(), row.cy());
    uih::frames(2);
    ASSERT_TRUE(uih::click("Use selected file"));
    uih::frames(2);
    EXPECT_STREQ(g_mod_status_text, "Package installed. Changes apply when you press PLAY.");
    EXPECT_TRUE(uih::text_shown("Speed Up")) << uih::frame_text();
    // The broken one is still listed: it is not installed.
    EXPECT_TRUE(uih::text_shown("1 mod package could not be loaded"));
  });
  EXPECT_TRUE(fs::exists(mods / "packages" / "alpha" / "1.2.0" / "manifest.toml"));
  // A commit writes the selection, and the broken package's lines with it.
  ASSERT_EQ(provider->commit(nullptr, (dir.path() / "disc.cue").c_str()), 1)
      << provider->error(nullptr);
  const std::string state = mods_test::read_text(mods / "state.toml");
  EXPECT_NE(state.find(broken_lines), std::string::npos) << state;
}

// The plan a guard turned down at the game's entry in the last run: the launcher that opens next
// says whose guard it was above the pages, until a run applies its plan.
TEST_F(ModsView, TheLastRunsRejectedPlanIsShownAboveThePages) {
  // Has to be written before start(). 2147559232 is 0x80012740, the form in which the page must
  // show the address.
  dir.write("mods/rejected_plan.toml",
            "format_version = 1\nfingerprint = \"ab12\"\naddress = 2147559232\n"
            "package = \"demo.title\"\nfeature = \"main\"\n");
  ASSERT_NO_FATAL_FAILURE(start());
  run([&] {
    ASSERT_TRUE(uih::click("Mods"));
    uih::frames(2);
    EXPECT_TRUE(uih::text_shown("The last game started without its mods")) << uih::frame_text();
    // One wrapped paragraph: its first line names the guard and the address.
    EXPECT_TRUE(uih::text_shown("The guard of package demo.title, feature main found other bytes at "
                                "0x80012740"))
        << uih::frame_text();
  });
}

// The search acts as if name, id, author and description were joined by spaces: "Widescreen Pack
// wide.pack Ann Wider views". That is why "pack wide" matches across name and id, and "ann wider"
// across author and description. An empty search matches.
TEST(ModTextMatches, NameIdAuthorAndDescriptionInAnyCase) {
  TrelvikLauncherCModPackage p;
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.name, sizeof p.name, "Widescreen Pack");
  std::snprintf(p.id, sizeof p.id, "wide.pack");
  std::snprintf(p.author, sizeof p.author, "Ann");
  std::snprintf(p.description, sizeof p.description, "Wider views");
  const struct {
    const char* search;
    bool match;
  } cases[] = {{"", true},      {"WIDESCREEN", true}, {"WIDE.PACK", true}, {"aNN", true},
               {"views", true}, {"pack wide", true},  {"ann wider", true}, {"bob", false}};
  for (const auto& c : cases) EXPECT_EQ(mod_text_matches(c.search, p), c.match) << c.search;
}

}  // namespace
