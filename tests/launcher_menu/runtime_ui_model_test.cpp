// The in-game menu's model: the section list, navigation by input actions, the adjust rules of
// each kind, texts, status and the open/close notifications, against a host of the test's own;
// and the standard item set built from its mask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/trelvik_runtime_settings.h"
#include "launcher/trelvik_runtime_ui.h"
#include "menu_host.h"

namespace {

// Drives the menu model by action numbers, with no window, and compares its fields with what the
// host recorded. A test fills a MenuHost, makes a config over some items, creates the menu and
// presses actions: MENU opens it, ACCEPT on the section list enters the items, and a further
// ACCEPT, LEFT or RIGHT acts on the current item and reaches the host through the config's
// callbacks. The numbers go straight to trelvik_runtime_ui_handle_input, so their order must match
// the launcher's. Host and items are declared before the Menu using them, because destroying an
// open menu still calls the host.
enum { MENU = 0, BACK, UP, DOWN, LEFT, RIGHT, ACCEPT };

// Takes over the menu it is given and destroys it at the end of the scope. A null from a refused
// creation is fine here, as destroying null does nothing.
struct Menu {
  TrelvikRuntimeUi* ui;
  explicit Menu(TrelvikRuntimeUi* u) : ui(u) {}
  ~Menu() { trelvik_runtime_ui_destroy(ui); }
  // Sends a press, not a release; repeat is 1 for the repeats of a held key. The result is 1 when
  // the menu used the input and 0 when it is left to the game.
  int press(int action, int repeat = 0) { return trelvik_runtime_ui_handle_input(ui, action, 1, repeat); }
};

std::vector<std::string> section_names(const TrelvikRuntimeUi* ui) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < ui->section_count; ++i) out.push_back(ui->sections[i]);
  return out;
}

// Reads the items through the menu's config, so for a standard menu it lists the built set with
// the extras at its end.
std::vector<std::string> keys(const TrelvikRuntimeUi* ui) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < ui->config.item_count; ++i) out.push_back(ui->config.items[i].key);
  return out;
}

// A menu needs at least one item, whichever creator makes it: a null array with a count of 1 and a
// real array with a count of 0 are both refused.
TEST(RuntimeUiModel, CreationRefusesNothingToShow) {
  MenuHost host;
  const TrelvikRuntimeUiItem item = menu_item("a", "A", TRELVIK_RUNTIME_UI_TOGGLE);
  EXPECT_EQ(trelvik_runtime_ui_create(nullptr), nullptr);
  TrelvikRuntimeUiConfig c = host.config(nullptr, 1);
  EXPECT_EQ(trelvik_runtime_ui_create(&c), nullptr);
  c = host.config(&item, 0);
  EXPECT_EQ(trelvik_runtime_ui_create(&c), nullptr);

  EXPECT_EQ(trelvik_runtime_ui_create_standard(nullptr), nullptr);
  TrelvikRuntimeUiStandardConfig s{};
  s.base = host.config(nullptr, 0);
  EXPECT_EQ(trelvik_runtime_ui_create_standard(&s), nullptr) << "a mask of 0 and no extras";
  // The standard items take bits 0 to 16, so bit 17 is the first one past them.
  s.mask = 1ull << 40 | 1ull << 17;  // bits that add no item
  EXPECT_EQ(trelvik_runtime_ui_create_standard(&s), nullptr);
  // A refused creation must not tell the host that a menu opened or closed.
  EXPECT_TRUE(host.open_calls.empty());
}

// The null section of "n" and the empty one of "e" fall together into "Settings". It stands second
// because "n" is the second item, and "w", though last, joins "Video" in first place.
TEST(RuntimeUiModel, SectionsKeepTheOrderOfTheirFirstItemAndEmptyMeansSettings) {
  MenuHost host;
  const TrelvikRuntimeUiItem items[] = {
      menu_item("v", "Video", TRELVIK_RUNTIME_UI_TOGGLE), menu_item("n", nullptr, TRELVIK_RUNTIME_UI_TOGGLE),
      menu_item("a", "Audio", TRELVIK_RUNTIME_UI_TOGGLE), menu_item("e", "", TRELVIK_RUNTIME_UI_ACTION),
      menu_item("w", "Video", TRELVIK_RUNTIME_UI_TOGGLE),
  };
  const TrelvikRuntimeUiConfig c = host.config(items, 5);
  Menu m(trelvik_runtime_ui_create(&c));
  ASSERT_NE(m.ui, nullptr);
  EXPECT_EQ(section_names(m.ui), (std::vector<std::string>{"Video", "Settings", "Audio"}));
  EXPECT_FALSE(trelvik_runtime_ui_is_open(m.ui));
  EXPECT_EQ(m.ui->current_section, 0u);
  EXPECT_EQ(m.ui->in_items, 0);
  EXPECT_EQ(trelvik_runtime_ui_section_item_count(m.ui, 0), 2u);
  EXPECT_EQ(trelvik_runtime_ui_section_item_count(m.ui, 1), 2u);
  // There are three sections, 0 to 2, so 3 is the first index out of range; it counts as empty.
  EXPECT_EQ(trelvik_runtime_ui_section_item_count(m.ui, 3), 0u);
  EXPECT_EQ(trelvik_runtime_ui_section_item_count(nullptr, 0), 0u);
  // Compares addresses, not contents: the plain creator's menu points into the caller's array,
  // which must therefore outlive it.
  EXPECT_EQ(trelvik_runtime_ui_section_item(m.ui, 1, 0), &items[1]);
  EXPECT_EQ(trelvik_runtime_ui_section_item(m.ui, 1, 1), &items[3]);
  EXPECT_EQ(trelvik_runtime_ui_section_item(m.ui, 0, 1), &items[4]);
  EXPECT_EQ(trelvik_runtime_ui_section_item(m.ui, 1, 2), nullptr);
  EXPECT_EQ(trelvik_runtime_ui_section_item(m.ui, 9, 0), nullptr);
}

TEST(RuntimeUiModel, StandardSetFollowsTheMaskWithFmvFilteringAfterTextureFiltering) {
  MenuHost host;
  const TrelvikRuntimeUiItem extra = menu_item("input.gyro_sensitivity", "Input", TRELVIK_RUNTIME_UI_INTEGER, 0, 300);
  TrelvikRuntimeUiStandardConfig s{};
  s.base = host.config(nullptr, 0);
  // Bits 0 to 16 all set: 17 standard items, and the extra one makes 18.
  s.mask = 0x1FFFFull;
  s.extra_items = &extra;
  s.extra_item_count = 1;
  Menu all(trelvik_runtime_ui_create_standard(&s));
  ASSERT_NE(all.ui, nullptr);
  EXPECT_EQ(keys(all.ui),
            (std::vector<std::string>{"display.fullscreen", "display.window_scale", "display.view_mode",
                                      "display.widescreen_hud", "graphics.integer_scale", "graphics.linear_filter",
                                      "graphics.texture_filter", "graphics.fmv_filter", "graphics.resolution_scale",
                                      "graphics.color_correction", "graphics.lcd_ghosting", "audio.enabled",
                                      "audio.volume", "system.resume", "system.save_state", "system.load_state",
                                      "system.reset", "input.gyro_sensitivity"}));
  EXPECT_EQ(section_names(all.ui), (std::vector<std::string>{"Display", "Graphics", "Audio", "System", "Input"}));
  const TrelvikRuntimeUiItem* items = all.ui->config.items;
  // Unlike the plain creator, the standard one builds its item array itself, and the menu owns it.
  EXPECT_EQ(items, all.ui->owned_items);
  // The config was zeroed, so window_scale_max is 0 here and the fallback applies; the cases below
  // set 4 and get 4.
  EXPECT_EQ(items[1].maximum, 8) << "window-scale maximum below 1 means 8";
  EXPECT_EQ(items[8].maximum, 8);
  EXPECT_EQ(items[12].minimum, 0);
  EXPECT_EQ(items[12].maximum, 100);
  EXPECT_EQ(items[12].step, 5);
  EXPECT_STREQ(items[7].label, "FMV filtering");
  EXPECT_EQ(items[7].choice_count, 4u);
  EXPECT_STREQ(items[7].choice_labels[3], "Bicubic");
  EXPECT_STREQ(items[0].choice_labels[2], "Exclusive");
  EXPECT_EQ(items[13].kind, TRELVIK_RUNTIME_UI_ACTION);
  EXPECT_EQ(items[2].choice_count, 1u) << "only Native without view-mode options";
  EXPECT_STREQ(items[2].choice_labels[0], "Native");

  // The view-mode choices as offered, with the host's own labels where it gives them.
  const struct {
    uint32_t options;
    const char* adaptive_label;
    std::vector<std::string> labels;
    std::vector<int32_t> values;
  } cases[] = {
      {TRELVIK_RUNTIME_UI_VIEW_FIXED_WIDE, nullptr, {"Native", "16:9 fixed"}, {0, 1}},
      {TRELVIK_RUNTIME_UI_VIEW_ADAPTIVE, "Stretch", {"Native", "Stretch"}, {0, 2}},
      {TRELVIK_RUNTIME_UI_VIEW_FIXED_WIDE | TRELVIK_RUNTIME_UI_VIEW_ADAPTIVE, nullptr,
       {"Native", "16:9 fixed", "Adaptive"}, {0, 1, 2}},
  };
  // The values matter as much as the labels: with the adaptive mode alone the choices are 0 and 2,
  // so a mode keeps its number even when the one before it isn't offered.
  for (const auto& tc : cases) {
    TrelvikRuntimeUiStandardConfig v{};
    v.base = host.config(nullptr, 0);
    v.base.title = "Game";
    // View mode is named first here, yet window scale comes out as item 0: the order is that of
    // the standard set, not of the mask's expression.
    v.mask = 1u << TRELVIK_RUNTIME_UI_STD_VIEW_MODE | 1u << TRELVIK_RUNTIME_UI_STD_WINDOW_SCALE;
    v.view_modes = tc.options;
    v.adaptive_label = tc.adaptive_label;
    v.window_scale_max = 4;
    Menu m(trelvik_runtime_ui_create_standard(&v));
    ASSERT_NE(m.ui, nullptr);
    EXPECT_STREQ(m.ui->config.title, "Game");
    ASSERT_EQ(m.ui->config.item_count, 2u);
    EXPECT_EQ(m.ui->config.items[0].maximum, 4);
    const TrelvikRuntimeUiItem& view = m.ui->config.items[1];
    ASSERT_EQ(view.choice_count, tc.labels.size());
    for (size_t i = 0; i < tc.labels.size(); ++i) {
      EXPECT_EQ(view.choice_labels[i], tc.labels[i]);
      EXPECT_EQ(view.choice_values[i], tc.values[i]);
    }
  }
}

// One step of left or right (or accept) on a single item holding a given value.
struct StepCase {
  const char* what;
  TrelvikRuntimeUiItem item;
  int32_t value;
  int action;
  int repeat;
  bool sets;
  // The value expected at the host. It is compared when sets is true; for the other cases it
  // merely repeats the starting value.
  int32_t expect;
};

// These arrays live as long as the program, so the pointers in copied items stay valid. The gaps
// between the values make a step by position differ from a step by one: right from 20 gives 40,
// not 21.
const int32_t kSparse[] = {10, 20, 40};
const char* const kThree[] = {"X", "Y", "Z"};

TrelvikRuntimeUiItem with_values(TrelvikRuntimeUiItem i) {
  i.choice_values = kSparse;
  i.choice_count = 3;
  i.choice_labels = kThree;
  return i;
}

// Choices wrap and integers stop at their ends. On the range 3 to 5, right from 5 gives 3; the
// volume at 98 with a step of 5 would reach 103 and is held to 100. A sparse value of 33 isn't in
// the list, so it counts as position 0 and right gives position 1, which is 20. Held keys repeat
// for choices and integers but not for toggles, which would flicker.
TEST(RuntimeUiModel, AdjustingEachKind) {
  const TrelvikRuntimeUiItem choice = menu_item("c", "S", TRELVIK_RUNTIME_UI_CHOICE, 3, 5);
  const TrelvikRuntimeUiItem sparse = with_values(menu_item("c", "S", TRELVIK_RUNTIME_UI_CHOICE, 10, 40));
  const TrelvikRuntimeUiItem volume = menu_item("v", "S", TRELVIK_RUNTIME_UI_INTEGER, 0, 100, 5);
  const TrelvikRuntimeUiItem unit = menu_item("u", "S", TRELVIK_RUNTIME_UI_INTEGER, 1, 8, 0);
  const TrelvikRuntimeUiItem toggle = menu_item("t", "S", TRELVIK_RUNTIME_UI_TOGGLE);
  const StepCase cases[] = {
      {"choice: right on the last wraps to the first", choice, 5, RIGHT, 0, true, 3},
      {"choice: left on the first wraps to the last", choice, 3, LEFT, 0, true, 5},
      {"choice: right in the middle", choice, 4, RIGHT, 0, true, 5},
      {"choice: a repeat still moves", choice, 4, LEFT, 1, true, 3},
      {"choice values: right on the last wraps", sparse, 40, RIGHT, 0, true, 10},
      {"choice values: left on the first wraps", sparse, 10, LEFT, 0, true, 40},
      {"choice values: a value not among them counts as the first", sparse, 33, RIGHT, 0, true, 20},
      {"choice: accept moves to the next", sparse, 20, ACCEPT, 0, true, 40},
      {"volume: right on 100 sends nothing", volume, 100, RIGHT, 0, false, 100},
      {"volume: left on 0 sends nothing", volume, 0, LEFT, 0, false, 0},
      {"volume: right by its step", volume, 50, RIGHT, 0, true, 55},
      {"volume: held to the maximum", volume, 98, RIGHT, 0, true, 100},
      {"volume: a repeat still moves", volume, 50, LEFT, 1, true, 45},
      {"integer: a step below 2 is 1", unit, 3, RIGHT, 0, true, 4},
      {"toggle: right flips", toggle, 0, RIGHT, 0, true, 1},
      {"toggle: left flips too", toggle, 1, LEFT, 0, true, 0},
      {"toggle: any value but 0 flips to 0", toggle, 7, ACCEPT, 0, true, 0},
      {"toggle: a repeat of accept does nothing", toggle, 0, ACCEPT, 1, false, 0},
      {"toggle: a repeat of right does nothing", toggle, 0, RIGHT, 1, false, 0},
  };
  for (const StepCase& tc : cases) {
    SCOPED_TRACE(tc.what);
    // A new host for each case, so the counts of sets and notifications start from zero.
    MenuHost host;
    host.values[tc.item.key] = tc.value;
    const TrelvikRuntimeUiConfig c = host.config(&tc.item, 1);
    Menu m(trelvik_runtime_ui_create(&c));
    ASSERT_NE(m.ui, nullptr);
    // MENU opens the menu and the first ACCEPT enters its one section, so the action under test
    // meets the item and not the section list.
    m.press(MENU);
    m.press(ACCEPT);
    ASSERT_EQ(m.ui->in_items, 1);
    // An open menu uses up the input even when the value can't move, so the result is 1 for the
    // cases that send nothing too.
    EXPECT_EQ(m.press(tc.action, tc.repeat), 1);
    if (tc.sets) {
      // Exactly one call, pairing the value sent with the one the host held before it.
      ASSERT_EQ(host.sets.size(), 1u);
      EXPECT_EQ(host.sets[0].first, tc.expect);
      EXPECT_EQ(host.sets[0].second, tc.value);
      EXPECT_EQ(host.changed, 1);
      EXPECT_STREQ(m.ui->status, "Saved");
      // The status lasts 90 drawn frames. Nothing is drawn in this test, so the count is still
      // full.
      EXPECT_EQ(m.ui->status_frames, 90);
    } else {
      EXPECT_TRUE(host.sets.empty());
      EXPECT_EQ(host.changed, 0);
      // A step that changes nothing must not claim "Saved".
      EXPECT_EQ(m.ui->status_frames, 0);
    }
  }
}

// Entering the section takes the first ACCEPT. If its repeat also ran the action, holding the key
// a little long would reset the game straight away.
TEST(RuntimeUiModel, ActionsRunOnAcceptButNotOnItsRepeatNorOnLeftOrRight) {
  MenuHost host;
  const TrelvikRuntimeUiItem item = menu_item("system.reset", "System", TRELVIK_RUNTIME_UI_ACTION);
  const TrelvikRuntimeUiConfig c = host.config(&item, 1);
  Menu m(trelvik_runtime_ui_create(&c));
  m.press(MENU);
  m.press(ACCEPT);
  m.press(ACCEPT, 1);
  m.press(RIGHT);
  EXPECT_TRUE(host.activated.empty());
  m.press(ACCEPT);
  EXPECT_EQ(host.activated, std::vector<std::string>{"system.reset"});
  EXPECT_STREQ(m.ui->status, "Done");
  EXPECT_EQ(m.ui->status_frames, 90);
  // The change notification belongs to values and texts; running an action doesn't send it.
  EXPECT_EQ(host.changed, 0);
}

// The host has the last word: a status and a change notification follow only when it accepts. The
// host records a refused attempt as well, so the counts of 1 show that the menu did ask.
TEST(RuntimeUiModel, HostAnsweringNoLeavesNoStatus) {
  const TrelvikRuntimeUiItem items[] = {
      menu_item("t", "S", TRELVIK_RUNTIME_UI_TOGGLE),
      menu_item("a", "S", TRELVIK_RUNTIME_UI_ACTION),
      menu_item("x", "S", TRELVIK_RUNTIME_UI_TEXT),
      menu_item("missing", "S", TRELVIK_RUNTIME_UI_TOGGLE),
  };
  MenuHost host;
  host.accept = 0;
  host.values["t"] = 0;
  const TrelvikRuntimeUiConfig c = host.config(items, 4);
  Menu m(trelvik_runtime_ui_create(&c));
  m.press(MENU);
  m.press(ACCEPT);
  m.press(ACCEPT);  // toggle refused
  EXPECT_EQ(host.sets.size(), 1u);
  m.press(DOWN);
  m.press(ACCEPT);  // action refused
  EXPECT_EQ(host.activated.size(), 1u);
  EXPECT_EQ(trelvik_runtime_ui_commit_text(m.ui, &items[2], "new"), 0);
  // Two steps down, past the text item, to "missing", for which the host has no value. A toggle
  // needs the current value to flip it, so nothing can be sent.
  m.press(DOWN);
  m.press(DOWN);
  m.press(ACCEPT);  // no value to read: nothing is sent
  EXPECT_EQ(host.sets.size(), 1u);
  EXPECT_EQ(m.ui->status_frames, 0);
  EXPECT_STREQ(m.ui->status, "");
  EXPECT_EQ(host.changed, 0);
  EXPECT_EQ(host.values["t"], 0);
  EXPECT_TRUE(host.texts.empty());

  // Missing callbacks: the operations that need them do nothing.
  TrelvikRuntimeUiConfig bare = host.config(items, 4);
  bare.set_value = nullptr;
  bare.activate = nullptr;
  bare.set_text = nullptr;
  // The host would accept again, so the lack of a status comes from the missing callbacks and not
  // from a refusal.
  host.accept = 1;
  Menu b(trelvik_runtime_ui_create(&bare));
  b.press(MENU);
  b.press(ACCEPT);
  b.press(ACCEPT);
  b.press(DOWN);
  b.press(ACCEPT);
  EXPECT_EQ(trelvik_runtime_ui_commit_text(b.ui, &items[2], "new"), 0);
  EXPECT_EQ(b.ui->status_frames, 0);
  // Still the one attempt from the first menu; both menus share this host.
  EXPECT_EQ(host.sets.size(), 1u);
}

// The section can still be entered. Both ways of flipping the toggle, ACCEPT and RIGHT, are then
// stopped before the host is asked to set anything.
TEST(RuntimeUiModel, DisabledItemsIgnoreAdjusting) {
  MenuHost host;
  const TrelvikRuntimeUiItem item = menu_item("t", "S", TRELVIK_RUNTIME_UI_TOGGLE);
  host.values["t"] = 0;
  host.disabled = {"t"};
  const TrelvikRuntimeUiConfig c = host.config(&item, 1);
  Menu m(trelvik_runtime_ui_create(&c));
  m.press(MENU);
  m.press(ACCEPT);
  m.press(ACCEPT);
  m.press(RIGHT);
  EXPECT_TRUE(host.sets.empty());
  EXPECT_EQ(trelvik_runtime_ui_item_enabled(m.ui, &item), 0);
}

// Section A has three items and B one. Moving repeats while a key is held, but opening, entering
// and going back need a fresh press, so a held key can't run through several levels.
TEST(RuntimeUiModel, NavigationWrapsAndRepeatsOfDownKeepMoving) {
  MenuHost host;
  const TrelvikRuntimeUiItem items[] = {
      menu_item("a0", "A", TRELVIK_RUNTIME_UI_TOGGLE), menu_item("a1", "A", TRELVIK_RUNTIME_UI_TOGGLE),
      menu_item("a2", "A", TRELVIK_RUNTIME_UI_TOGGLE), menu_item("b0", "B", TRELVIK_RUNTIME_UI_TOGGLE),
  };
  const TrelvikRuntimeUiConfig c = host.config(items, 4);
  Menu m(trelvik_runtime_ui_create(&c));
  EXPECT_EQ(m.press(DOWN), 0) << "a closed menu leaves other inputs to the game";
  EXPECT_EQ(m.press(MENU, 1), 0) << "a repeat does not open it";
  EXPECT_EQ(m.press(MENU), 1);
  EXPECT_EQ(host.open_calls, std::vector<int>{1});
  // The release belongs to the menu too; passed on, it would reach the game without its press.
  EXPECT_EQ(trelvik_runtime_ui_handle_input(m.ui, DOWN, 0, 0), 1) << "a release is used and does nothing";
  EXPECT_EQ(m.ui->current_section, 0u);

  m.press(UP);
  EXPECT_EQ(m.ui->current_section, 1u) << "up from the first section goes to the last";
  m.press(DOWN);
  EXPECT_EQ(m.ui->current_section, 0u) << "down from the last goes to the first";
  m.press(RIGHT);
  EXPECT_EQ(m.ui->in_items, 0) << "left and right do nothing on the sections";
  m.press(ACCEPT, 1);
  EXPECT_EQ(m.ui->in_items, 0) << "a repeat of accept does not enter";
  m.press(ACCEPT);
  EXPECT_EQ(m.ui->in_items, 1);
  m.press(DOWN, 1);
  m.press(DOWN, 1);
  EXPECT_EQ(m.ui->current_item, 2u);
  // The third step down in a section of three: from item 2 back to item 0.
  m.press(DOWN, 1);
  EXPECT_EQ(m.ui->current_item, 0u);
  m.press(UP);
  EXPECT_EQ(m.ui->current_item, 2u);
  m.press(BACK, 1);
  EXPECT_EQ(m.ui->in_items, 1) << "a repeat of back does nothing";
  m.press(BACK);
  EXPECT_EQ(m.ui->in_items, 0);
  // Leaving the items also resets the item, so the next entry starts at the top.
  EXPECT_EQ(m.ui->current_item, 0u);
  // An action number the menu doesn't know is still used up while it is open.
  EXPECT_EQ(m.press(99), 1);

  // An invalid current section: moving within its (empty) items keeps item 0.
  m.ui->in_items = 1;
  // The menu has two sections, so 7 has no items. With a count of 0 there is nothing to wrap
  // around, and the stale item 3 must not survive the move.
  m.ui->current_section = 7;
  m.ui->current_item = 3;
  m.press(DOWN);
  EXPECT_EQ(m.ui->current_item, 0u);
}

// The host hears of changes between open and closed, not of calls: its list alternates 1 and 0
// however often open or close is called.
TEST(RuntimeUiModel, BackOnTheSectionsClosesAndOpeningTwiceNotifiesOnce) {
  MenuHost host;
  const TrelvikRuntimeUiItem items[] = {
      menu_item("a0", "A", TRELVIK_RUNTIME_UI_TOGGLE), menu_item("a1", "A", TRELVIK_RUNTIME_UI_TOGGLE),
      menu_item("b0", "B", TRELVIK_RUNTIME_UI_TOGGLE),
  };
  const TrelvikRuntimeUiConfig c = host.config(items, 3);
  {
    Menu m(trelvik_runtime_ui_create(&c));
    trelvik_runtime_ui_open(m.ui);
    m.press(DOWN);
    m.press(ACCEPT);
    EXPECT_EQ(m.ui->current_section, 1u);
    m.press(DOWN);
    // Opening an open menu isn't without effect: it goes back to the section list and item 0 but
    // keeps the current section.
    trelvik_runtime_ui_open(m.ui);
    EXPECT_EQ(host.open_calls, std::vector<int>{1}) << "opening an open menu calls nothing again";
    EXPECT_EQ(m.ui->current_item, 0u);
    EXPECT_EQ(m.ui->in_items, 0);
    EXPECT_EQ(m.ui->current_section, 1u);

    EXPECT_EQ(m.press(BACK), 1);
    EXPECT_FALSE(trelvik_runtime_ui_is_open(m.ui));
    EXPECT_EQ(host.open_calls, (std::vector<int>{1, 0}));
    trelvik_runtime_ui_close(m.ui);
    EXPECT_EQ(host.open_calls.size(), 2u) << "closing a closed menu calls nothing";

    m.press(MENU);
    EXPECT_EQ(m.ui->current_section, 1u) << "the current section survives closing";
    m.press(ACCEPT);
    // MENU closes straight from the items, where BACK would first return to the sections.
    m.press(MENU);
    EXPECT_FALSE(trelvik_runtime_ui_is_open(m.ui));
    EXPECT_EQ(m.ui->in_items, 0);
    m.press(MENU);
    EXPECT_EQ(host.open_calls, (std::vector<int>{1, 0, 1, 0, 1}));
  }
  EXPECT_EQ(host.open_calls, (std::vector<int>{1, 0, 1, 0, 1, 0})) << "destroying an open menu closes it";

  // The calls below accept a null menu, so a launcher whose menu was refused needn't check before
  // using them.
  EXPECT_EQ(trelvik_runtime_ui_is_open(nullptr), 0);
  EXPECT_EQ(trelvik_runtime_ui_handle_input(nullptr, MENU, 1, 0), 0);
  trelvik_runtime_ui_open(nullptr);
  trelvik_runtime_ui_close(nullptr);
  trelvik_runtime_ui_destroy(nullptr);
  EXPECT_EQ(trelvik_runtime_ui_wants_text_input(nullptr), 0);
}

// Accepting a text item copies the host's text into edit_buffer and asks for text input; the
// host's own text stays as it is until trelvik_runtime_ui_commit_text hands over a new one.
TEST(RuntimeUiModel, TextItemsEditAndCommitThroughTheHost) {
  MenuHost host;
  host.texts["net.name"] = "Player one";
  const TrelvikRuntimeUiItem items[] = {
      menu_item("net.name", "Net", TRELVIK_RUNTIME_UI_TEXT),
      menu_item("net.room", "Net", TRELVIK_RUNTIME_UI_TEXT),
  };
  const TrelvikRuntimeUiConfig c = host.config(items, 2);
  Menu m(trelvik_runtime_ui_create(&c));
  m.press(MENU);
  m.press(ACCEPT);
  // The repeat of the ACCEPT that entered the section must not start an edit.
  m.press(ACCEPT, 1);
  EXPECT_EQ(trelvik_runtime_ui_wants_text_input(m.ui), 0);
  m.press(ACCEPT);
  EXPECT_EQ(trelvik_runtime_ui_wants_text_input(m.ui), 1);
  EXPECT_STREQ(m.ui->edit_buffer, "Player one");
  EXPECT_EQ(trelvik_runtime_ui_commit_text(m.ui, &items[0], "Player two"), 1);
  EXPECT_EQ(host.texts["net.name"], "Player two");
  EXPECT_EQ(host.changed, 1);
  EXPECT_STREQ(m.ui->status, "Saved");
  trelvik_runtime_ui_close(m.ui);
  EXPECT_EQ(m.ui->editing_text, 0) << "closing ends the editing";

  // The host has no text for the second item: the buffer comes back empty.
  m.press(MENU);
  m.press(ACCEPT);
  m.press(DOWN);
  // Fills the buffer with no terminator in it, so an empty string afterwards proves that starting
  // the edit wrote to it.
  std::memset(m.ui->edit_buffer, 'x', sizeof m.ui->edit_buffer);
  m.press(ACCEPT);
  EXPECT_STREQ(m.ui->edit_buffer, "");

  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  trelvik_runtime_ui_current_text(m.ui, &items[0], buf, sizeof buf);
  // Eight bytes hold seven characters and the terminator, so "Player two" is cut after the space.
  EXPECT_STREQ(buf, "Player ") << "cut to the buffer, always terminated";
  std::memset(buf, 'x', sizeof buf);
  trelvik_runtime_ui_current_text(m.ui, &items[1], buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  // Filled again before the call, so the empty result can't be left over from the one before.
  std::memset(buf, 'x', sizeof buf);
  trelvik_runtime_ui_current_text(nullptr, &items[0], buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  // A null buffer is skipped even with a size above zero.
  trelvik_runtime_ui_current_text(m.ui, &items[0], nullptr, 4);
  EXPECT_EQ(trelvik_runtime_ui_commit_text(m.ui, &items[0], nullptr), 0);
  EXPECT_EQ(trelvik_runtime_ui_commit_text(nullptr, &items[0], "a"), 0);
}

}  // namespace
