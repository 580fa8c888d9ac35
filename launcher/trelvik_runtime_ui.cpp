// The in-game settings menu: its model and its software view.
//
// States: closed; open with the focus on the sections; open with the focus on the items of the
// current section; within the last, editing a text item. The current section survives closing
// and reopening; the current item goes back to 0 on every open, entry and exit of a section.
// Values live with the host: every read and change goes through its callbacks, and a callback
// answering 0 leaves the menu as it was (no status, no on-changed).
#include "launcher/trelvik_runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_theme.h"

namespace {

// Implements a settings menu as a plain state record plus a painter. The host feeds input actions
// to handle_input, which moves the section and item indices or passes a step to adjust_current;
// that one asks the host for the value, computes the next one and offers it back. Sections are not
// stored with their items: the distinct names are gathered at creation, and items are found again
// by comparing names. The painter reads the same state on every call, dims the image beneath,
// draws a panel with the visible rows and counts the status message down. The host's item array
// and strings are referenced, not copied, so they have to stay alive as long as the menu.
const char kDefaultSection[] = "Settings";

// Grouping goes through this function, so items with a null, empty or literal "Settings" section
// end up in the same group.
const char* section_of(const TrelvikRuntimeUiItem& item) {
  return item.section && item.section[0] ? item.section : kDefaultSection;
}

// Starts the countdown afresh, so a new message replaces the current one and gets its full time.
// Longer texts are cut to the status array.
void set_status(TrelvikRuntimeUi* ui, const char* text) {
  std::snprintf(ui->status, sizeof ui->status, "%s", text);
  ui->status_frames = TRELVIK_RUNTIME_UI_STATUS_FRAMES;
}

void notify_open(TrelvikRuntimeUi* ui, int open) {
  if (ui->config.on_open_changed) ui->config.on_open_changed(ui->config.user_data, open);
}

// Choices of an item: its own count, or the width of its range; below 1 there are none.
int64_t choice_count(const TrelvikRuntimeUiItem& item) {
  // An explicit count takes precedence over the range and is capped, so positions and the sums
  // made with them stay far from the int64 limits.
  if (item.choice_count) return item.choice_count > INT32_MAX ? INT32_MAX : int64_t(item.choice_count);
  // Widened before subtracting: a range over the whole of int32 has 2^32 values, which 32 bits
  // could not count. A minimum of 2 and a maximum of 5 give 4; a maximum below the minimum gives 0
  // or less.
  return int64_t(item.maximum) - item.minimum + 1;
}

// Position of a value among an item's choices, or -1.
int64_t choice_position(const TrelvikRuntimeUiItem& item, int32_t value) {
  const int64_t count = choice_count(item);
  if (count < 1) return -1;
  // With listed values the position is found by value, so the values should be distinct: a
  // duplicate resolves to its first position. The array needs at least count entries.
  if (item.choice_values) {
    for (int64_t i = 0; i < count; ++i)
      if (item.choice_values[i] == value) return i;
    return -1;
  }
  // Without a list, positions count up from the minimum: with a minimum of 10 and a count of 3,
  // the value 12 is at position 2 and 13 is outside.
  const int64_t pos = int64_t(value) - item.minimum;
  return pos >= 0 && pos < count ? pos : -1;
}

// The remainder takes the sign of the dividend in C++, so a negative one is lifted by count:
// wrap(-1, 4) gives 3 and wrap(4, 4) gives 0. The count must be positive; callers test that first.
int64_t wrap(int64_t v, int64_t count) {
  const int64_t r = v % count;
  return r < 0 ? r + count : r;
}

// The new value of a toggle, integer or choice for one step; false when there is none.
bool stepped_value(const TrelvikRuntimeUiItem& item, int32_t value, int direction, int repeat, int32_t* out) {
  // A direction of 0 counts as a step forward.
  const int dir = direction < 0 ? -1 : 1;
  switch (item.kind) {
    case TRELVIK_RUNTIME_UI_TOGGLE:
      // A toggle flips whatever the direction, so key repeat is refused; otherwise holding the key
      // would switch it back and forth.
      if (repeat) return false;
      *out = value == 0 ? 1 : 0;
      return true;
    case TRELVIK_RUNTIME_UI_CHOICE: {
      const int64_t count = choice_count(item);
      if (count < 1) return false;
      if (item.choice_values) {
        int64_t pos = choice_position(item, value);
        // A value that is not listed is treated as the first choice: a step right then gives the
        // second choice and a step left the last.
        if (pos < 0) pos = 0;
        *out = item.choice_values[wrap(pos + dir, count)];
      } else {
        *out = int32_t(item.minimum + wrap(int64_t(value) - item.minimum + count + dir, count));
      }
      return true;
    }
    // Integers stop at their ends instead of wrapping. With a range of 0 to 100 and a step of 5,
    // 98 goes to 103 and is cut to 100. The sum is made in 64 bits so that it cannot overflow, and
    // because the minimum is applied last, it wins if the bounds are reversed. At an end this
    // still answers true with an unchanged value, which adjust_current filters out.
    default: {
      const int64_t step = item.step < 2 ? 1 : item.step;
      int64_t v = int64_t(value) + dir * step;
      if (v > item.maximum) v = item.maximum;
      if (v < item.minimum) v = item.minimum;
      *out = int32_t(v);
      return true;
    }
  }
}

// Also repairs an index that lies past the end: with a count of 3 and an index of 7, down gives 0
// and up gives 2. An empty list resets the index to 0.
void move_wrapped(uint64_t* index, uint64_t count, int down) {
  if (count == 0) {
    *index = 0;
  } else if (down) {
    *index = *index + 1 >= count ? 0 : *index + 1;
  } else {
    *index = *index == 0 || *index > count ? count - 1 : *index - 1;
  }
}

}  // namespace

extern "C" {

TrelvikRuntimeUi* trelvik_runtime_ui_create(const TrelvikRuntimeUiConfig* config) {
  if (!config || !config->items || config->item_count == 0) return nullptr;
  // Zeroed memory is the initial state: closed, first section, no status, and null owned arrays,
  // which destroy can pass to free without a test.
  TrelvikRuntimeUi* ui = static_cast<TrelvikRuntimeUi*>(std::calloc(1, sizeof(TrelvikRuntimeUi)));
  if (!ui) return nullptr;
  ui->config = *config;
  // One slot per item is the worst case, where each item names a section of its own, so the list
  // never has to grow.
  ui->sections = static_cast<const char**>(std::calloc(config->item_count, sizeof(const char*)));
  if (!ui->sections) {
    std::free(ui);
    return nullptr;
  }
  // Keeps the first occurrence of each name, so sections appear in the order of their first item.
  // Items of sections A, B, A give the list A, B. The entries point at the items' own strings or
  // at the default name, and only the array belongs to the menu.
  for (uint64_t i = 0; i < config->item_count; ++i) {
    const char* name = section_of(config->items[i]);
    bool listed = false;
    for (uint64_t s = 0; s < ui->section_count && !listed; ++s) listed = std::strcmp(ui->sections[s], name) == 0;
    if (!listed) ui->sections[ui->section_count++] = name;
  }
  return ui;
}

// An open menu reports its closing before anything is freed, so the host's user_data must still be
// usable at this point.
void trelvik_runtime_ui_destroy(TrelvikRuntimeUi* ui) {
  if (!ui) return;
  if (ui->open) notify_open(ui, 0);
  std::free(ui->sections);
  std::free(ui->owned_items);
  std::free(ui->owned_choice_labels);
  std::free(ui->owned_choice_values);
  std::free(ui);
}

int trelvik_runtime_ui_is_open(const TrelvikRuntimeUi* ui) {
  return ui && ui->open ? 1 : 0;
}

// Calling this on an open menu only returns the focus to the sections; the host is notified just
// on the change from closed to open. The flag is set before the callback, so a query from inside
// it already sees the new state.
void trelvik_runtime_ui_open(TrelvikRuntimeUi* ui) {
  if (!ui) return;
  ui->current_item = 0;
  ui->in_items = 0;
  if (!ui->open) {
    ui->open = 1;
    notify_open(ui, 1);
  }
}

// Ends text editing without committing the buffer, even if the menu was already closed. The
// notification comes last, after the state is consistent, and is sent only if the menu was open.
void trelvik_runtime_ui_close(TrelvikRuntimeUi* ui) {
  if (!ui) return;
  ui->editing_text = 0;
  if (ui->open) {
    ui->open = 0;
    ui->in_items = 0;
    notify_open(ui, 0);
  }
}

// An index out of range is ignored, which keeps current_section valid for the lookups that follow.
void trelvik_runtime_ui_enter_section(TrelvikRuntimeUi* ui, uint64_t section) {
  if (!ui || section >= ui->section_count) return;
  ui->current_section = section;
  ui->current_item = 0;
  ui->in_items = 1;
}

void trelvik_runtime_ui_leave_section(TrelvikRuntimeUi* ui) {
  if (!ui) return;
  ui->in_items = 0;
  ui->current_item = 0;
}

int trelvik_runtime_ui_handle_input(TrelvikRuntimeUi* ui, int32_t action, int pressed, int repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    // While closed, only a fresh press of the menu action is taken; everything else answers 0 and
    // goes to the game.
    if (action == TRELVIK_RUNTIME_UI_INPUT_MENU && pressed && !repeat) {
      trelvik_runtime_ui_open(ui);
      return 1;
    }
    return 0;
  }
  // Releases are consumed too while the menu is open, so the game sees neither half of a key
  // stroke.
  if (!pressed) return 1;
  switch (action) {
    case TRELVIK_RUNTIME_UI_INPUT_MENU:
      // The press that opened the menu may still be held; without the repeat test its repeats
      // would close it again.
      if (!repeat) trelvik_runtime_ui_close(ui);
      break;
    case TRELVIK_RUNTIME_UI_INPUT_BACK:
      // One step per press: a held key would otherwise leave the section and then close the whole
      // menu.
      if (repeat) break;
      if (ui->in_items)
        trelvik_runtime_ui_leave_section(ui);
      else
        trelvik_runtime_ui_close(ui);
      break;
    // Repeats are accepted here so that holding the key scrolls. The focus decides which index
    // moves, and the item count is worked out again for each step.
    case TRELVIK_RUNTIME_UI_INPUT_UP:
    case TRELVIK_RUNTIME_UI_INPUT_DOWN: {
      const int down = action == TRELVIK_RUNTIME_UI_INPUT_DOWN;
      if (ui->in_items) {
        const uint64_t count = ui->current_section < ui->section_count
                                   ? trelvik_runtime_ui_section_item_count(ui, ui->current_section)
                                   : 0;
        move_wrapped(&ui->current_item, count, down);
      } else {
        move_wrapped(&ui->current_section, ui->section_count, down);
      }
      break;
    }
    case TRELVIK_RUNTIME_UI_INPUT_LEFT:
    case TRELVIK_RUNTIME_UI_INPUT_RIGHT:
      // Passes activate as 0, so actions and text items ignore left and right. With the focus on
      // the sections, both do nothing.
      if (ui->in_items)
        trelvik_runtime_ui_adjust_current(ui, action == TRELVIK_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
      break;
    case TRELVIK_RUNTIME_UI_INPUT_ACCEPT:
      // On an item this is a step to the right with activate set: it runs actions, opens text
      // items, and moves toggles, integers and choices forward.
      if (ui->in_items)
        trelvik_runtime_ui_adjust_current(ui, 1, 1, repeat);
      else if (!repeat && ui->current_section < ui->section_count)
        trelvik_runtime_ui_enter_section(ui, ui->current_section);
      break;
    default:
      break;
  }
  return 1;
}

void trelvik_runtime_ui_adjust_current(TrelvikRuntimeUi* ui, int direction, int activate, int repeat) {
  if (!ui) return;
  // The lookup returns null for an index past the section's items. Disabled items can be selected
  // but are stopped here, before any callback that reads or changes a value.
  const TrelvikRuntimeUiItem* item = trelvik_runtime_ui_section_item(ui, ui->current_section, ui->current_item);
  if (!item || !trelvik_runtime_ui_item_enabled(ui, item)) return;
  const TrelvikRuntimeUiConfig& c = ui->config;
  if (item->kind == TRELVIK_RUNTIME_UI_TEXT) {
    if (!activate || repeat) return;
    // Editing starts from an empty string if the host gives no text or has no get_text. The last
    // byte is cleared as well, so the buffer is terminated even if the callback filled it
    // entirely. Nothing is stored until commit_text is called.
    ui->edit_buffer[0] = '\0';
    if (c.get_text && !c.get_text(c.user_data, item, ui->edit_buffer, sizeof ui->edit_buffer))
      ui->edit_buffer[0] = '\0';
    ui->edit_buffer[sizeof ui->edit_buffer - 1] = '\0';
    ui->editing_text = 1;
    return;
  }
  if (item->kind == TRELVIK_RUNTIME_UI_ACTION) {
    // Needs a fresh accept, so holding the key runs the action once. Unlike a changed value, a
    // completed action does not call on_changed.
    if (!activate || repeat) return;
    if (c.activate && c.activate(c.user_data, item)) set_status(ui, "Done");
    return;
  }
  if (!c.set_value || !c.get_value) return;
  int32_t value = 0;
  // The value is fetched from the host for every step, because the menu keeps no copy that could
  // go stale.
  if (!c.get_value(c.user_data, item, &value)) return;
  int32_t next = value;
  // An integer already at its end, or a choice with a single entry, yields the same value; the
  // host is then not asked to store it and no "Saved" appears.
  if (!stepped_value(*item, value, direction, repeat, &next) || next == value) return;
  if (c.set_value(c.user_data, item, next, value)) {
    set_status(ui, "Saved");
    if (c.on_changed) c.on_changed(c.user_data);
  }
}

// Scans all items by section name, so the items of a section need not be next to each other in the
// host's array.
uint64_t trelvik_runtime_ui_section_item_count(const TrelvikRuntimeUi* ui, uint64_t section) {
  if (!ui || section >= ui->section_count) return 0;
  uint64_t n = 0;
  for (uint64_t i = 0; i < ui->config.item_count; ++i)
    if (std::strcmp(section_of(ui->config.items[i]), ui->sections[section]) == 0) ++n;
  return n;
}

// Finds the index-th item of a section by counting matches down to 0. For items of sections A, B,
// A, index 1 of A is the third item. The pointer refers to the host's array, and null means that
// the section or index does not exist. The order matches section_item_count, so indices below that
// count are found.
const TrelvikRuntimeUiItem* trelvik_runtime_ui_section_item(const TrelvikRuntimeUi* ui, uint64_t section,
                                                            uint64_t index) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (uint64_t i = 0; i < ui->config.item_count; ++i) {
    if (std::strcmp(section_of(ui->config.items[i]), ui->sections[section]) != 0) continue;
    if (index == 0) return &ui->config.items[i];
    --index;
  }
  return nullptr;
}

// Items count as enabled if the host has no is_enabled callback. Requires a menu that is not null.
int trelvik_runtime_ui_item_enabled(const TrelvikRuntimeUi* ui, const TrelvikRuntimeUiItem* item) {
  if (!ui->config.is_enabled) return 1;
  return ui->config.is_enabled(ui->config.user_data, item) ? 1 : 0;
}

int trelvik_runtime_ui_current_value(const TrelvikRuntimeUi* ui, const TrelvikRuntimeUiItem* item, int32_t* out) {
  if (!ui->config.get_value || !item || !out) return 0;
  return ui->config.get_value(ui->config.user_data, item, out) ? 1 : 0;
}

// The buffer is emptied first, so the early return and a missing get_text both leave a valid empty
// string; a refusal by the host empties it again in case it was partly written.
void trelvik_runtime_ui_current_text(const TrelvikRuntimeUi* ui, const TrelvikRuntimeUiItem* item, char* buffer,
                                     size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  if (!ui || !item) return;
  if (ui->config.get_text && !ui->config.get_text(ui->config.user_data, item, buffer, size)) buffer[0] = '\0';
  buffer[size - 1] = '\0';
}

// The counterpart of the editing started in adjust_current: the text goes to the host, and only if
// it is accepted do the status and on_changed follow. The editing_text flag is left as it is, on
// success and on failure.
int trelvik_runtime_ui_commit_text(TrelvikRuntimeUi* ui, const TrelvikRuntimeUiItem* item, const char* text) {
  if (!ui || !item || !text || !ui->config.set_text) return 0;
  if (!ui->config.set_text(ui->config.user_data, item, text)) return 0;
  set_status(ui, "Saved");
  if (ui->config.on_changed) ui->config.on_changed(ui->config.user_data);
  return 1;
}

int trelvik_runtime_ui_wants_text_input(const TrelvikRuntimeUi* ui) {
  return ui && ui->open && ui->editing_text ? 1 : 0;
}

const char* trelvik_runtime_ui_choice_label(const TrelvikRuntimeUiItem* item, int32_t value) {
  if (!item || !item->choice_labels) return nullptr;
  const int64_t pos = choice_position(*item, value);
  // Labels are indexed by position, not by value: with the values 30, 60 and 120, the value 60
  // takes the second label. The label array must therefore cover all the choices.
  return pos < 0 ? nullptr : item->choice_labels[pos];
}

}  // extern "C"

// ---- Software view: a 5x7 font drawn at an integer scale that follows the buffer's height ----

namespace {

// Glyphs of codes 32 to 95: row r (0 at the top) in bits 5r..5r+4, the highest of the five bits
// the leftmost column. Codes without a shape of their own carry the substitute question mark.
constexpr uint64_t kSubstitute = 0x100420A2Eull;
constexpr uint64_t kFont[64] = {
    0x000000000ull, 0x100421084ull, kSubstitute,    0x295F57D4Aull,  //   ! " #
    kSubstitute,    0x0E6820B38ull, kSubstitute,    0x000002084ull,  // $ % & '
    0x088842082ull, 0x208210888ull, kSubstitute,    0x0084F9080ull,  // ( ) * +
    0x208C00000ull, 0x0000F8000ull, 0x318000000ull, 0x020820820ull,  // , - . /
    0x3A39ACE2Eull, 0x388421184ull, 0x7D041062Eull, 0x3A211105Full,  // 0 1 2 3
    0x085F928C2ull, 0x3A210FA1Full, 0x3A31F4106ull, 0x21082083Full,  // 4 5 6 7
    0x3A317462Eull, 0x30417C62Eull, 0x018C03180ull, kSubstitute,     // 8 9 : ;
    0x088882082ull, 0x001F07C00ull, 0x208208888ull, 0x10041062Eull,  // < = > ?
    kSubstitute,    0x4631FC62Eull, 0x7A31F463Eull, 0x3A308422Eull,  // @ A B C
    0x72518C65Cull, 0x7E10F421Full, 0x4210F421Full, 0x3E31BC22Eull,  // D E F G
    0x4631FC631ull, 0x38842108Eull, 0x324210847ull, 0x4654C5251ull,  // H I J K
    0x7E1084210ull, 0x4631AD771ull, 0x4633AE631ull, 0x3A318C62Eull,  // L M N O
    0x4210F463Eull, 0x36558C62Eull, 0x4654F463Eull, 0x78217420Full,  // P Q R S
    0x10842109Full, 0x3A318C631ull, 0x11518C631ull, 0x2AB5AC631ull,  // T U V W
    0x462A22A31ull, 0x108454631ull, 0x7E082083Full, 0x39084210Eull,  // X Y Z [
    kSubstitute,    0x38421084Eull, kSubstitute,    0x7C0000000ull,  // \ ] ^ _
};

uint64_t glyph_of(unsigned char c) {
  // The table ends at code 95, so lower case is folded onto upper case: 'a' is 97, becomes 65 and
  // uses entry 33.
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
  return c >= 32 && c <= 95 ? kFont[c - 32] : kSubstitute;
}

// Characters that take a glyph's place: bytes of 128 and above are dropped.
int text_chars(const char* text) {
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p)
    if (*p < 128) ++n;
  return n;
}

struct Palette {
  uint32_t panel, highlight, rule, bright, muted, accent;
};

uint32_t theme_rgb(const LauncherTheme& t, int i) {
  const uint32_t r = uint32_t(t.colors[i][0] * 255.0f);
  const uint32_t g = uint32_t(t.colors[i][1] * 255.0f);
  const uint32_t b = uint32_t(t.colors[i][2] * 255.0f);
  return 0xFF000000u | r << 16 | g << 8 | b;
}

Palette palette_for(const char* system_id) {
  const LauncherTheme t = launcher_theme_for_system(system_id);
  // The initialisers are positional and must follow the field order of Palette; the accent, theme
  // colour 10, comes last.
  return {theme_rgb(t, 2), theme_rgb(t, 5), theme_rgb(t, 6), theme_rgb(t, 11), theme_rgb(t, 12), theme_rgb(t, 10)};
}

struct Canvas {
  uint32_t* pixels;
  int32_t w, h, pitch;
  // The pitch is in bytes and may be larger than four times the width, so the row address is
  // computed on bytes, in 64 bits.
  uint32_t* row(int32_t y) const { return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + int64_t(y) * pitch); }
};

// Clips to the canvas, so callers may pass rectangles that lie partly or wholly outside: x -4 with
// width 10 fills columns 0 to 5. The far edges are summed in 64 bits to avoid overflow, and an
// empty or negative size draws nothing.
void fill_rect(const Canvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  int32_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  const int64_t x1 = int64_t(x) + w > c.w ? c.w : int64_t(x) + w;
  const int64_t y1 = int64_t(y) + h > c.h ? c.h : int64_t(y) + h;
  for (int32_t yy = y0; yy < y1; ++yy) {
    uint32_t* r = c.row(yy);
    for (int32_t xx = x0; xx < x1; ++xx) r[xx] = colour;
  }
}

void draw_text(const Canvas& c, int32_t x, int32_t y, int32_t s, uint32_t colour, const char* text, int32_t right) {
  if (!text) return;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p >= 128) continue;
    // Only whole glyphs are drawn. At scale 1 from x 0 with a right limit of 12, glyphs start at 0
    // and 6, and the third would end at 17, so the text stops there.
    if (x + 5 * s > right) return;
    const uint64_t g = glyph_of(*p);
    // The bit for row r and column col is 5r + 4 - col: bit 4 is the top left and bit 30 the
    // bottom right. The top bit in use is 34, hence the 64-bit glyphs.
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 5; ++col)
        if (g >> (5 * r + 4 - col) & 1) fill_rect(c, x + col * s, y + r * s, s, s, colour);
    // The advance is one column more than the glyph's five, which leaves the gap between letters.
    x += 6 * s;
  }
}

// The value column of an item row.
void value_text(const TrelvikRuntimeUi* ui, const TrelvikRuntimeUiItem& item, char* out, size_t size) {
  if (item.kind == TRELVIK_RUNTIME_UI_ACTION) {
    std::snprintf(out, size, ">");
    return;
  }
  int32_t v = 0;
  // A question mark stands for a value the host did not give, and also for a choice without a
  // matching label. Choices that have no labels at all fall through to the plain number.
  if (!trelvik_runtime_ui_current_value(ui, &item, &v)) {
    std::snprintf(out, size, "?");
  } else if (item.kind == TRELVIK_RUNTIME_UI_CHOICE && item.choice_labels) {
    const char* label = trelvik_runtime_ui_choice_label(&item, v);
    std::snprintf(out, size, "%s", label ? label : "?");
  } else if (item.kind == TRELVIK_RUNTIME_UI_TOGGLE) {
    std::snprintf(out, size, "%s", v ? "On" : "Off");
  } else {
    std::snprintf(out, size, "%d", int(v));
  }
}

}  // namespace

extern "C" void trelvik_runtime_ui_render_argb8888(TrelvikRuntimeUi* ui, uint32_t* pixels, int32_t width,
                                                   int32_t height, int32_t pitch) {
  // The status countdown does not run on a call rejected here, including every call while the menu
  // is closed.
  if (!ui || !pixels || width <= 0 || height <= 0 || int64_t(pitch) < int64_t(width) * 4 || !ui->open) return;
  const Canvas c{pixels, width, height, pitch};
  const Palette pal = palette_for(ui->config.system_id);
  const int32_t W = width, H = height;
  // A whole-number scale keeps the glyph pixels square: a height of 240 gives 1, 480 gives 2 and
  // 1080 gives 4.
  const int32_t s = H < 224 ? 1 : H / 224;

  // Darkens the image in place to about half, so each call expects a freshly drawn game frame. Run
  // again on its own output, a channel of 255 would go to 125 and then 61.
  for (int32_t y = 0; y < H; ++y) {
    uint32_t* r = c.row(y);
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t p = r[x];
      r[x] = 0xFF000000u | ((p >> 16 & 0xFF) * 125 / 255) << 16 | ((p >> 8 & 0xFF) * 125 / 255) << 8 |
             (p & 0xFF) * 125 / 255;
    }
  }

  // The panel is 244 units wide, or less if the buffer cannot leave 6 units at each side. At
  // 320x240 it is 244 pixels wide and starts at x 38.
  const int32_t pw = 244 * s < W - 12 * s ? 244 * s : W - 12 * s;
  const int32_t px = (W - pw) / 2;
  {
    const int32_t x0 = px < 0 ? 0 : px, x1 = px + pw > W ? W : px + pw;
    const int32_t y0 = 6 * s, y1 = H - 6 * s > H ? H : H - 6 * s;
    // Blends the panel colour over the dimmed image with weights 238 and 17. They add up to 255,
    // so a channel stays within a byte.
    const uint32_t pr = pal.panel >> 16 & 0xFF, pg = pal.panel >> 8 & 0xFF, pb = pal.panel & 0xFF;
    for (int32_t y = y0 < 0 ? 0 : y0; y < y1; ++y) {
      uint32_t* r = c.row(y);
      for (int32_t x = x0; x < x1; ++x) {
        const uint32_t p = r[x];
        r[x] = 0xFF000000u | ((p >> 16 & 0xFF) * 17 + pr * 238) / 255 << 16 |
               ((p >> 8 & 0xFF) * 17 + pg * 238) / 255 << 8 | ((p & 0xFF) * 17 + pb * 238) / 255;
      }
    }
  }
  // The frame is drawn after the blend, which would otherwise tint it; its four bars lie just
  // inside the panel's edges.
  fill_rect(c, px, 6 * s, pw, s, pal.accent);
  fill_rect(c, px, H - 7 * s, pw, s, pal.accent);
  fill_rect(c, px, 6 * s, s, H - 12 * s, pal.accent);
  fill_rect(c, px + pw - s, 6 * s, s, H - 12 * s, pal.accent);

  const int32_t xl = px + 8 * s, xr = px + pw - 8 * s;
  const char* title = ui->config.title ? ui->config.title : "Settings";
  draw_text(c, xl, 14 * s, s, pal.accent, title, xr);
  int32_t w = 0;
  const char* subtitle = ui->config.subtitle;
  if (subtitle && subtitle[0]) {
    const int32_t tc = text_chars(title), sc = text_chars(subtitle);
    // The subtitle shares the title's line if both fit with a gap of 4 units. In a full-width
    // panel, 228 units are available: 37 characters need 226 and fit, 38 need 232 and move the
    // subtitle to a line of its own.
    const bool wrapped = pw - 16 * s < (tc + sc) * 6 * s + 4 * s;
    int32_t sx = xr - sc * 6 * s;
    // An oversized subtitle starts at the left margin, so it loses its end rather than its
    // beginning.
    if (sx < xl) sx = xl;
    draw_text(c, sx, wrapped ? 24 * s : 14 * s, s, pal.muted, subtitle, xr);
    // The extra line pushes the rule and the list down by 10 units, through w.
    w = wrapped ? 10 * s : 0;
  }
  fill_rect(c, xl, 30 * s + w, pw - 16 * s, s, pal.rule);

  const int32_t y0 = 38 * s + w;
  // Keeps the bottom 34 units for the help and status lines. At height 240 without a wrapped
  // subtitle this gives (240 - 34 - 38) / 15 = 11 rows. At least one row is kept, so the selection
  // is still drawn in a very low buffer.
  int32_t rows = (H - 34 * s - y0) / (15 * s);
  if (rows < 1) rows = 1;
  const bool items = ui->in_items != 0;
  const uint64_t count = items ? trelvik_runtime_ui_section_item_count(ui, ui->current_section) : ui->section_count;
  const uint64_t selected = items ? ui->current_item : ui->current_section;
  // Scrolls just far enough to show the selection in the last row: with 11 rows and entry 13
  // selected, the list starts at 3. No scroll position is stored.
  const uint64_t first = selected >= uint64_t(rows) ? selected - rows + 1 : 0;
  for (int32_t i = 0; i < rows && first + i < count; ++i) {
    const uint64_t index = first + i;
    const int32_t y = y0 + i * 15 * s;
    const bool sel = index == selected;
    // The bar is as high as the row spacing and starts 3 units above the text, so neighbouring
    // rows do not overlap it.
    if (sel) fill_rect(c, px + 4 * s, y - 3 * s, pw - 8 * s, 15 * s, pal.highlight);
    if (!items) {
      // The name ends 12 units before the margin so that it cannot touch the arrow, which takes
      // the last 5.
      draw_text(c, xl, y, s, sel ? pal.bright : pal.muted, ui->sections[index], xr - 12 * s);
      draw_text(c, xr - 5 * s, y, s, sel ? pal.accent : pal.muted, ">", xr);
      continue;
    }
    const TrelvikRuntimeUiItem* item = trelvik_runtime_ui_section_item(ui, ui->current_section, index);
    if (!item) break;
    char value[64];
    value_text(ui, *item, value, sizeof value);
    // The value is placed first, aligned to the right; the label then gets what is left, less a
    // gap of 8 units, and is cut there.
    const int32_t vx = xr - text_chars(value) * 6 * s;
    // A disabled item can carry the highlight bar but keeps muted text, in line with
    // adjust_current ignoring it.
    const bool lit = sel && trelvik_runtime_ui_item_enabled(ui, item);
    draw_text(c, xl, y, s, lit ? pal.bright : pal.muted, item->label, vx - 8 * s);
    draw_text(c, vx, y, s, lit ? pal.accent : pal.muted, value, xr);
  }

  // The key hints give way to the selected item's description. Either one gets a single line, cut
  // at the right margin.
  const char* help = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
  if (items) {
    const TrelvikRuntimeUiItem* item = trelvik_runtime_ui_section_item(ui, ui->current_section, ui->current_item);
    if (item && item->description && item->description[0]) help = item->description;
  }
  fill_rect(c, xl, H - 38 * s, pw - 16 * s, s, pal.rule);
  draw_text(c, xl, H - 31 * s, s, pal.muted, help, xr);

  // Drawn first and lowered afterwards, so a status set to 90 shows on exactly 90 drawn frames. It
  // has a line of its own below the help text.
  if (ui->status_frames > 0) {
    draw_text(c, xr - text_chars(ui->status) * 6 * s, H - 18 * s, s, pal.accent, ui->status, xr);
    --ui->status_frames;
  }
}
