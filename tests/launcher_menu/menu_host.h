// A host for the in-game menu tests: values and texts kept per item key, every callback counted.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/trelvik_runtime_ui.h"

// The static functions are the callbacks and find their host through the user pointer. A test
// fills values, texts and disabled beforehand and reads the recorded calls afterwards.
struct MenuHost {
  // A key that is absent here makes get_value answer 0 and leave the output untouched.
  std::map<std::string, int32_t> values;
  std::map<std::string, std::string> texts;
  std::vector<std::pair<int32_t, int32_t>> sets;  // (new, previous)
  std::vector<int> open_calls;
  std::vector<std::string> activated;
  std::vector<std::string> disabled;
  int changed = 0;
  int accept = 1;  // what set value, set text and activate answer

  static MenuHost& of(void* u) { return *static_cast<MenuHost*>(u); }
  static int get_value(void* u, const TrelvikRuntimeUiItem* item, int32_t* out) {
    auto it = of(u).values.find(item->key);
    if (it == of(u).values.end()) return 0;
    *out = it->second;
    return 1;
  }
  static int set_value(void* u, const TrelvikRuntimeUiItem* item, int32_t v, int32_t prev) {
    // The call is recorded before the refusal check. With accept at 0, a change from 2 to 3 adds
    // (3, 2) to sets while the stored value stays 2.
    of(u).sets.push_back({v, prev});
    if (!of(u).accept) return 0;
    of(u).values[item->key] = v;
    return 1;
  }
  static int activate(void* u, const TrelvikRuntimeUiItem* item) {
    of(u).activated.push_back(item->key);
    return of(u).accept;
  }
  static int is_enabled(void* u, const TrelvikRuntimeUiItem* item) {
    for (const std::string& k : of(u).disabled)
      if (k == item->key) return 0;
    return 1;
  }
  static void on_changed(void* u) { ++of(u).changed; }
  static void on_open_changed(void* u, int open) { of(u).open_calls.push_back(open); }
  static int get_text(void* u, const TrelvikRuntimeUiItem* item, char* buf, size_t size) {
    auto it = of(u).texts.find(item->key);
    if (it == of(u).texts.end()) return 0;
    std::strncpy(buf, it->second.c_str(), size);
    return 1;
  }
  static int set_text(void* u, const TrelvikRuntimeUiItem* item, const char* text) {
    // Unlike a refused value, a refused text leaves no record.
    if (!of(u).accept) return 0;
    of(u).texts[item->key] = text;
    return 1;
  }

  // The result points at this host and at the caller's items, so both must outlive its use and the
  // host must not be moved.
  TrelvikRuntimeUiConfig config(const TrelvikRuntimeUiItem* items, uint64_t count) {
    TrelvikRuntimeUiConfig c;
    // Zeroing first leaves any field not set below at null or 0.
    std::memset(&c, 0, sizeof c);
    c.items = items;
    c.item_count = count;
    c.user_data = this;
    c.get_value = get_value;
    c.set_value = set_value;
    c.activate = activate;
    c.is_enabled = is_enabled;
    c.on_changed = on_changed;
    c.on_open_changed = on_open_changed;
    c.get_text = get_text;
    c.set_text = set_text;
    return c;
  }
};

// The key pointer is stored, not copied, and doubles as the label. The defaults describe an on/off
// item: 0 to 1 in steps of 1.
inline TrelvikRuntimeUiItem menu_item(const char* key, const char* section, int32_t kind, int32_t lo = 0,
                                      int32_t hi = 1, int32_t step = 1) {
  TrelvikRuntimeUiItem i;
  std::memset(&i, 0, sizeof i);
  i.key = key;
  i.section = section;
  i.label = key;
  i.kind = kind;
  i.minimum = lo;
  i.maximum = hi;
  i.step = step;
  return i;
}
