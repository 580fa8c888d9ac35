// The menu's creators when memory runs out: every allocation they make is failed in turn, and
// each failure gives null with every block allocated before it freed again. This program
// replaces calloc and free with counting versions over the C library's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "launcher/trelvik_runtime_settings.h"
#include "launcher/trelvik_runtime_ui.h"
#include "menu_host.h"

extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void __libc_free(void*);

namespace {

// Armed only around the calls under test; the set is filled with the C library's allocator off.
bool s_armed = false;
int s_calls = 0;
int s_fail_at = -1;
void* s_live[16];
int s_live_count = 0;

void forget(void* p) {
  for (int i = 0; i < s_live_count; ++i)
    if (s_live[i] == p) {
      s_live[i] = s_live[--s_live_count];
      return;
    }
}

}  // namespace

extern "C" void* calloc(size_t n, size_t size) {
  if (!s_armed) return __libc_calloc(n, size);
  if (s_calls++ == s_fail_at) return nullptr;
  void* p = __libc_calloc(n, size);
  if (p && s_live_count < 16) s_live[s_live_count++] = p;
  return p;
}

extern "C" void free(void* p) {
  if (s_armed) forget(p);
  __libc_free(p);
}

namespace {

// Runs `create` with its n-th allocation failing, for every n until one run needs no failure.
template <typename F>
int fail_each_allocation(F create) {
  for (int n = 0;; ++n) {
    s_calls = 0;
    s_fail_at = n;
    s_live_count = 0;
    s_armed = true;
    TrelvikRuntimeUi* ui = create();
    s_armed = false;
    if (n >= s_calls) {
      EXPECT_NE(ui, nullptr);
      s_armed = true;
      trelvik_runtime_ui_destroy(ui);
      s_armed = false;
      EXPECT_EQ(s_live_count, 0) << "destroying frees all";
      return n;
    }
    EXPECT_EQ(ui, nullptr) << "allocation " << n << " failed";
    EXPECT_EQ(s_live_count, 0) << "leaked after allocation " << n << " failed";
  }
}

TEST(RuntimeUiAlloc, CreatorsLeakNothingWhenMemoryRunsOut) {
  MenuHost host;
  const TrelvikRuntimeUiItem item = menu_item("x", "X", TRELVIK_RUNTIME_UI_TOGGLE);
  const TrelvikRuntimeUiConfig c = host.config(&item, 1);
  EXPECT_EQ(fail_each_allocation([&] { return trelvik_runtime_ui_create(&c); }), 2);

  TrelvikRuntimeUiStandardConfig s{};
  s.base = host.config(nullptr, 0);
  s.mask = 0x1FFFFull;
  s.view_modes = TRELVIK_RUNTIME_UI_VIEW_FIXED_WIDE | TRELVIK_RUNTIME_UI_VIEW_ADAPTIVE;
  s.extra_items = &item;
  s.extra_item_count = 1;
  // Labels, values, items, then the menu and its section list.
  EXPECT_EQ(fail_each_allocation([&] { return trelvik_runtime_ui_create_standard(&s); }), 5);
}

}  // namespace
