// The in-game menu's Dear ImGui view in a headless ImGui context (no window, no renderer): the
// window and column geometry of both layouts, pointer input on the rows, the text box, and the
// value texts read back from ImGui's text log.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "launcher/runtime_ui_imgui.h"
#include "menu_host.h"

namespace {

// Gives a test its own Dear ImGui context with a hand-fed mouse and keyboard, so the menu can be
// drawn and read back with no platform layer. A test pairs it with a Menu, queues input events and
// calls frame, which lets NewFrame take the events in, draws the menu and returns the text it
// logged. Geometry comes from ImGui's own window records, looked up by window after a frame, and
// the model's state is read straight from the menu's fields. ImGui has one current context, so one
// Headless should be alive at a time.
struct Headless {
  ImGuiContext* ctx;
  explicit Headless(float w, float h) {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With no ini file ImGui neither loads nor saves window positions, so one run can't shift the
    // geometry of the next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(w, h);
    // ImGui wants a time step above zero; a fixed one keeps runs repeatable.
    io.DeltaTime = 1.0f / 60.0f;
    // Textures are only queued, never uploaded: no renderer is needed.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  }
  ~Headless() { ImGui::DestroyContext(ctx); }
  // One frame with the menu; the text it logged.
  std::string frame(TrelvikRuntimeUi* ui) {
    ImGui::NewFrame();
    ImGui::LogToBuffer();
    trelvik_runtime_ui_render_imgui(ui);
    // Copied before LogFinish, which empties the log buffer.
    std::string text = ctx->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::EndFrame();
    ImGui::Render();
    return text;
  }
  // Finds a window drawn in the last frame by a part of its name. ImGui names a child window after
  // its parent, its own name and an id, so an exact comparison would miss "##items". The menu's
  // own name occurs in its children's names too, but ImGui lists a parent ahead of its children,
  // so the parent is found first.
  ImGuiWindow* window(const char* name) {
    // ImGui keeps windows in this list after they stop being drawn; Active tells those of the last
    // frame apart.
    for (ImGuiWindow* w : ctx->Windows)
      if (w->Active && std::string(w->Name).find(name) != std::string::npos) return w;
    return nullptr;
  }
  void mouse(float x, float y) { ImGui::GetIO().AddMousePosEvent(x, y); }
  void button(bool down) { ImGui::GetIO().AddMouseButtonEvent(0, down); }
  void key(ImGuiKey k, bool down) { ImGui::GetIO().AddKeyEvent(k, down); }
};

// An open menu together with the host and the item array it works on. The model points into the
// array rather than copying it, so the items are a member here. The destructor's body runs before
// the members go, so the menu is destroyed while its host and items still exist.
struct Menu {
  MenuHost host;
  std::vector<TrelvikRuntimeUiItem> items;
  TrelvikRuntimeUi* ui = nullptr;
  Menu(std::vector<TrelvikRuntimeUiItem> its, uint32_t flags = 0) : items(std::move(its)) {
    TrelvikRuntimeUiConfig c = host.config(items.data(), items.size());
    c.system_id = "psx";
    c.title = "Settings";
    c.subtitle = "Demo";
    c.flags = flags;
    ui = trelvik_runtime_ui_create(&c);
    trelvik_runtime_ui_open(ui);
  }
  ~Menu() { trelvik_runtime_ui_destroy(ui); }
};

std::vector<TrelvikRuntimeUiItem> two_sections() {
  return {menu_item("display.scale", "Display", TRELVIK_RUNTIME_UI_INTEGER, 1, 8),
          menu_item("display.hud", "Display", TRELVIK_RUNTIME_UI_TOGGLE),
          menu_item("audio.enabled", "Audio", TRELVIK_RUNTIME_UI_TOGGLE)};
}

// Without the large flag 48 is taken off each side's length, and the width stops at 780: 800x600
// gives 752x552, while 1280 wide gives 780, placed at x = (1280 - 780) / 2 = 250. The flag changes
// the column choice too: 800x600 has two columns without it and one with it, though the large
// window is 8 wider.
TEST(RuntimeUiImgui, LayoutsFollowTheDisplayAndTheFlags) {
  const struct {
    const char* what;
    float w, h;
    uint32_t flags;
    float win_w, win_h;
    bool two_columns;
    float sections_w;
  } cases[] = {
      {"desktop 1280x720", 1280, 720, 0, 780, 672, true, 190},
      {"desktop 800x600", 800, 600, 0, 752, 552, true, 190},
      {"desktop 600 wide", 600, 480, 0, 552, 432, false, 0},
      {"television 1920x1080", 1920, 1080, TRELVIK_RUNTIME_UI_FLAG_LARGE, 1866, 1026, true, 373.2f},
      {"large 1280x720", 1280, 720, TRELVIK_RUNTIME_UI_FLAG_LARGE, 1240, 680, true, 280},
      {"large 800x600", 800, 600, TRELVIK_RUNTIME_UI_FLAG_LARGE, 760, 560, false, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Headless im(tc.w, tc.h);
    Menu m(two_sections(), tc.flags);
    // ImGui settles some window measures from the frame before, so the geometry is read after a
    // second frame.
    im.frame(m.ui);
    im.frame(m.ui);
    ImGuiWindow* win = im.window("##trelvik-runtime-ui");
    ASSERT_NE(win, nullptr);
    EXPECT_FLOAT_EQ(win->Size.x, tc.win_w);
    EXPECT_FLOAT_EQ(win->Size.y, tc.win_h);
    EXPECT_FLOAT_EQ(win->Pos.x, (tc.w - tc.win_w) / 2);
    EXPECT_FLOAT_EQ(win->Pos.y, (tc.h - tc.win_h) / 2);
    EXPECT_TRUE(win->Flags & ImGuiWindowFlags_NoTitleBar);
    ImGuiWindow* sections = im.window("##sections");
    EXPECT_EQ(sections != nullptr, tc.two_columns);
    EXPECT_EQ(im.window("##items") != nullptr, tc.two_columns);
    EXPECT_EQ(im.window("##content") != nullptr, !tc.two_columns);
    if (sections) {
      // The tolerance lets a width rounded to whole pixels pass, such as 373 for 373.2.
      EXPECT_NEAR(sections->Size.x, tc.sections_w, 0.5f);
    }
  }
}

TEST(RuntimeUiImgui, LargeLayoutScalesItsTextAndMetrics) {
  Headless im(1920, 1080);
  Menu m(two_sections(), TRELVIK_RUNTIME_UI_FLAG_LARGE);
  im.frame(m.ui);
  im.frame(m.ui);
  ImGuiWindow* win = im.window("##trelvik-runtime-ui");
  ASSERT_NE(win, nullptr);
  // The large layout's scale at 1080 lines, about 2.09: the padding of 24 becomes about 50.2 and
  // the rounding of 14 about 29.3.
  const float k = 92.0f / 44.0f;
  EXPECT_NEAR(win->WindowPadding.x, 24 * k, 0.01f);
  EXPECT_NEAR(win->WindowRounding, 14 * k, 0.01f);
  // A freshly built ImGuiStyle holds the defaults; a style value left pushed after the frame would
  // differ from it.
  EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.x, ImGuiStyle().WindowPadding.x) << "every push popped";
}

TEST(RuntimeUiImgui, NarrowWindowShowsBackWhileOnTheItems) {
  Headless im(600, 480);
  Menu m(two_sections());
  std::string text = im.frame(m.ui);
  EXPECT_NE(text.find("Audio"), std::string::npos) << "the section list while on the sections";
  // In one column the items take the place of the section list, so "Audio", the other section's
  // name, has to vanish from the log.
  trelvik_runtime_ui_enter_section(m.ui, 0);
  text = im.frame(m.ui);
  EXPECT_NE(text.find("< Back"), std::string::npos);
  EXPECT_EQ(text.find("Audio"), std::string::npos);
  ImGuiWindow* content = im.window("##content");
  ASSERT_NE(content, nullptr);
  // The small button is the content's first widget: a click on it leaves the section.
  const ImVec2 at(content->Pos.x + content->WindowPadding.x + 8, content->Pos.y + content->WindowPadding.y + 5);
  im.mouse(at.x, at.y);
  im.frame(m.ui);
  // Press and release go into separate frames, as an ImGui button fires on the release over the
  // spot where it was pressed.
  im.button(true);
  im.frame(m.ui);
  im.button(false);
  im.frame(m.ui);
  EXPECT_EQ(m.ui->in_items, 0);
  EXPECT_EQ(trelvik_runtime_ui_is_open(m.ui), 1);
}

// Moves the pointer down the items column, near its left, until the item's row takes the hover;
// -> about the row's middle, or y = -1 when no row does.
ImVec2 find_row(Headless& im, TrelvikRuntimeUi* ui, uint64_t item) {
  ImGuiWindow* items = im.window("##items");
  if (!items) return ImVec2(0, -1);
  const float x = items->Pos.x + 60;
  ui->in_items = 0;  // so that only the row's hover brings the focus back
  // Steps of 3 meet the row within 3 pixels of its top edge, so adding 20 lands well inside it.
  // Rows passed on the way also take the hover, hence the test for the wanted item and not just
  // for in_items.
  for (float y = items->Pos.y + 2; y < items->Pos.y + items->Size.y; y += 3) {
    im.mouse(x, y);
    im.frame(ui);
    if (ui->in_items && ui->current_item == item) return ImVec2(x, y + 20);
  }
  return ImVec2(0, -1);
}

void click(Headless& im, TrelvikRuntimeUi* ui, float x, float y) {
  im.mouse(x, y);
  im.frame(ui);
  im.button(true);
  im.frame(ui);
  im.button(false);
  im.frame(ui);
}

TEST(RuntimeUiImgui, ClickingAnIntegerRowOnlySelectsItButItsButtonsStep) {
  Headless im(1280, 720);
  Menu m(two_sections());
  m.host.values = {{"display.scale", 3}, {"display.hud", 0}};
  im.frame(m.ui);
  const ImVec2 row = find_row(im, m.ui, 0);
  ASSERT_GT(row.y, 0);
  click(im, m.ui, row.x, row.y);
  EXPECT_EQ(m.ui->current_item, 0u);
  EXPECT_EQ(m.ui->in_items, 1);
  EXPECT_TRUE(m.host.sets.empty()) << "a click on an integer row changes nothing";
  EXPECT_EQ(m.host.values["display.scale"], 3);

  // "+" at the row's right: 38 wide, its right edge at the row's right minus 8.
  ImGuiWindow* items = im.window("##items");
  ASSERT_NE(items, nullptr);
  const float y = row.y;
  // The inner right edge of the items column, from which the step buttons are measured. The centre
  // of "+" lies 8 + 19 to its left; "-" lies a further 38 for the width of "+" and 6 for the gap.
  const float right = items->Pos.x + items->Size.x - items->WindowPadding.x;
  click(im, m.ui, right - 8 - 19, y);
  EXPECT_EQ(m.host.values["display.scale"], 4);
  click(im, m.ui, right - 8 - 38 - 6 - 19, y);
  click(im, m.ui, right - 8 - 38 - 6 - 19, y);
  EXPECT_EQ(m.host.values["display.scale"], 2);
  // One notification for each step that reached the host: 3 to 4, then 4 to 3 and 3 to 2.
  EXPECT_EQ(m.host.changed, 3);
  const std::string text = im.frame(m.ui);
  EXPECT_NE(text.find("Saved"), std::string::npos) << "the status in the footer";

  // A toggle row flips on a click.
  const ImVec2 toggle = find_row(im, m.ui, 1);
  ASSERT_GT(toggle.y, 0);
  click(im, m.ui, toggle.x, toggle.y);
  EXPECT_EQ(m.host.values["display.hud"], 1);
}

// Typed characters stay in the menu's edit buffer until Enter, so leaving with Escape has nothing
// to undo in the host.
TEST(RuntimeUiImgui, EscapeDuringATextEditLeavesTheHostsValue) {
  Headless im(1280, 720);
  Menu m({menu_item("net.name", "Net", TRELVIK_RUNTIME_UI_TEXT)});
  m.host.texts["net.name"] = "Alice";
  trelvik_runtime_ui_enter_section(m.ui, 0);
  std::string text = im.frame(m.ui);
  EXPECT_NE(text.find("Alice"), std::string::npos);
  const ImVec2 row = find_row(im, m.ui, 0);
  ASSERT_GT(row.y, 0);
  click(im, m.ui, row.x, row.y);
  ASSERT_EQ(m.ui->editing_text, 1);
  EXPECT_EQ(trelvik_runtime_ui_wants_text_input(m.ui), 1);
  im.frame(m.ui);  // the box takes the keyboard focus
  ImGui::GetIO().AddInputCharactersUTF8("Bob");
  im.frame(m.ui);
  im.key(ImGuiKey_Escape, true);
  text = im.frame(m.ui);
  im.key(ImGuiKey_Escape, false);
  text = im.frame(m.ui);
  EXPECT_EQ(m.ui->editing_text, 0);
  EXPECT_EQ(m.host.texts["net.name"], "Alice");
  EXPECT_EQ(m.host.changed, 0);
  EXPECT_NE(text.find("Alice"), std::string::npos) << "the value shows again";

  // Enter hands the text to the host.
  click(im, m.ui, row.x, row.y);
  ASSERT_EQ(m.ui->editing_text, 1);
  im.frame(m.ui);
  // Selects the old text so that "Bob" replaces "Alice" instead of joining it. Ctrl is let go
  // before typing, since ImGui's text box ignores characters while it is held.
  im.key(ImGuiMod_Ctrl, true);
  im.key(ImGuiKey_A, true);
  im.frame(m.ui);
  im.key(ImGuiKey_A, false);
  im.key(ImGuiMod_Ctrl, false);
  ImGui::GetIO().AddInputCharactersUTF8("Bob");
  im.frame(m.ui);
  im.key(ImGuiKey_Enter, true);
  im.frame(m.ui);
  im.key(ImGuiKey_Enter, false);
  im.frame(m.ui);
  EXPECT_EQ(m.ui->editing_text, 0);
  EXPECT_EQ(m.host.texts["net.name"], "Bob");
  EXPECT_EQ(m.host.changed, 1);
}

// The items share one section, so a single frame logs all their values. The host has no entry for
// audio.unknown and net.name, and graphics.other holds 5, outside its range of 0 to 1.
TEST(RuntimeUiImgui, ValueTexts) {
  const char* const labels[] = {"Nearest", "Linear"};
  std::vector<TrelvikRuntimeUiItem> items = {
      menu_item("input.gyro_sensitivity", "S", TRELVIK_RUNTIME_UI_INTEGER, 0, 300),
      menu_item("graphics.filter", "S", TRELVIK_RUNTIME_UI_CHOICE, 0, 1),
      menu_item("graphics.other", "S", TRELVIK_RUNTIME_UI_CHOICE, 0, 1),
      menu_item("audio.enabled", "S", TRELVIK_RUNTIME_UI_TOGGLE),
      menu_item("audio.volume", "S", TRELVIK_RUNTIME_UI_INTEGER, 0, 100),
      menu_item("audio.unknown", "S", TRELVIK_RUNTIME_UI_INTEGER, 0, 100),
      menu_item("system.reset", "S", TRELVIK_RUNTIME_UI_ACTION),
      menu_item("net.name", "S", TRELVIK_RUNTIME_UI_TEXT),
  };
  // Set before Menu copies the vector, or the menu's items would have no labels.
  items[1].choice_labels = labels;
  items[2].choice_labels = labels;
  Menu m(items);
  m.host.values = {{"input.gyro_sensitivity", 125}, {"graphics.filter", 1}, {"graphics.other", 5},
                   {"audio.enabled", 1}, {"audio.volume", 35}};
  Headless im(1280, 720);
  trelvik_runtime_ui_enter_section(m.ui, 0);
  const std::string text = im.frame(m.ui);
  for (const char* want : {"1.25x", "Linear", "Unavailable", "On", "35", "OPEN", "(not set)"})
    EXPECT_NE(text.find(want), std::string::npos) << want << " in:\n" << text;
  // The gyro value 125 is shown as a factor, 1.25x, and the raw number must not appear beside it.
  EXPECT_EQ(text.find("125"), std::string::npos);
}

// The status countdown doubles as a probe: it drops by one in a frame that draws the menu, so a
// count still at 3 shows that the view returned early.
TEST(RuntimeUiImgui, DrawsNothingWithoutAnOpenMenuOrAContext) {
  Menu m(two_sections());
  trelvik_runtime_ui_render_imgui(m.ui);  // no context
  trelvik_runtime_ui_render_imgui(nullptr);
  m.ui->status_frames = 3;
  {
    // The inner block ends this context before the next is made. CreateContext leaves an already
    // current context current, so a second Headless would otherwise set up the first one's display
    // size.
    Headless im(0, 720);
    im.frame(m.ui);
    EXPECT_EQ(im.window("##trelvik-runtime-ui"), nullptr);
  }
  Headless im(1280, 720);
  trelvik_runtime_ui_close(m.ui);
  im.frame(m.ui);
  EXPECT_EQ(im.window("##trelvik-runtime-ui"), nullptr);
  EXPECT_EQ(m.ui->status_frames, 3);
  trelvik_runtime_ui_open(m.ui);
  im.frame(m.ui);
  EXPECT_EQ(m.ui->status_frames, 2);
  // The footer's Resume button closes the menu.
  ImGuiWindow* win = im.window("##trelvik-runtime-ui");
  ASSERT_NE(win, nullptr);
  ImGuiWindow* items = im.window("##items");
  ASSERT_NE(items, nullptr);
  // The footer's line lies below the columns, past the item spacing and the separator.
  const float rx = win->Pos.x + win->Size.x - win->WindowPadding.x - 10;
  // Measured from the column's bottom edge, so the point follows the window's height; 26 more
  // reaches the footer's line, and the x above lies 10 inside the right padding.
  const float ry = items->Pos.y + items->Size.y + 26;
  im.mouse(rx, ry);
  im.frame(m.ui);
  im.button(true);
  im.frame(m.ui);
  im.button(false);
  im.frame(m.ui);
  EXPECT_EQ(trelvik_runtime_ui_is_open(m.ui), 0);
}

}  // namespace
