// The harness's window and frames: its own window and ImGui context driving a caller's draw
// callback, or run_loop's lockstep between a foreign frame loop and the test's script; the
// last frame's items; input pushed as SDL events; virtual gamepads.
#include "ui_harness.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <imgui_internal.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_platform.h"
#include "ui_harness_internal.h"

namespace uih {

namespace {

// A short name for the single state that open(), the frame functions and the handover between the
// threads all work on.
HarnessState& s = g_harness;

// The back ends keep their data in the current context, so the harness's own is made current for
// their shutdown, which must come before DestroyContext. The caller's context is then restored, or
// null if it was the one just destroyed, so no dangling pointer stays current.
void destroy_own_context() {
  if (!s.own_ctx) return;
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(s.own_ctx);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext(s.own_ctx);
  ImGui::SetCurrentContext(prev == s.own_ctx ? nullptr : prev);
  s.own_ctx = nullptr;
}

// Creates the context at the first frame after open(), not in open() itself, so run_loop can be
// used without one. Returns false when no window is open.
bool ensure_own_context() {
  if (s.own_ctx) return true;
  if (!s.platform_open) {
    std::fputs("[harness] frames() without a window: call uih::open first\n", stderr);
    return false;
  }
  IMGUI_CHECKVERSION();
  s.own_ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(s.own_ctx);
  ImGuiIO& io = ImGui::GetIO();
  // Without an ini file, window positions saved by one run cannot change the layout of the next.
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  ImGui_ImplSDL3_InitForOpenGL(s.platform.window, s.platform.gl_context);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  s.window_id = SDL_GetWindowID(s.platform.window);
  return true;
}

// Runs one full frame: drains the queue, so input pushed before the call is seen in it, refreshes
// the sizes, then builds and presents. Both back ends start their frame before ImGui::NewFrame,
// which uses the display size and time they supply. A close request is only noted and the frame is
// still drawn.
void own_frame() {
  LauncherPlatform* p = &s.platform;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    ImGui_ImplSDL3_ProcessEvent(&e);
    if (e.type == SDL_EVENT_QUIT) s.close_requested = true;
    // A close request for some other window does not count.
    if (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && e.window.windowID == SDL_GetWindowID(p->window))
      s.close_requested = true;
  }
  launcher_platform_refresh_metrics(p);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL3_NewFrame();
  ImGui::NewFrame();
  if (s.draw) s.draw();
  ImGui::Render();
  glViewport(0, 0, p->pixel_width, p->pixel_height);
  glClearColor(s.clear[0], s.clear[1], s.clear[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  launcher_platform_present(p);
}

// The script hands the turn to the loop's thread and waits for it back.
void script_yield(std::unique_lock<std::mutex>& lock) {
  s.turn = Turn::Main;
  s.cv.notify_all();
  s.cv.wait(lock, [] { return s.turn == Turn::Script; });
}

SDL_Event blank_event(SDL_EventType type) {
  SDL_Event e;
  // Clears the whole union, so fields a caller does not set are zero instead of stack leftovers.
  std::memset(&e, 0, sizeof e);
  e.type = type;
  return e;
}

void push(SDL_Event& e) {
  // A refused event is only reported, and the caller goes on without it.
  if (!SDL_PushEvent(&e)) std::fprintf(stderr, "[harness] SDL_PushEvent: %s\n", SDL_GetError());
}

// The last place given to move_to(); scroll() sends its wheel events from there.
float s_mouse_x = 0, s_mouse_y = 0;
constexpr int kShowFrames = 3;

// Pushed events do not update SDL's own keyboard state, so callers set the modifier state first
// and pass the same value as mod. The scancode is looked up from the key in the current layout.
void push_key(SDL_Keycode key, SDL_Keymod mod, bool down) {
  SDL_Event e = blank_event(down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP);
  e.key.windowID = s.window_id;
  e.key.key = key;
  e.key.scancode = SDL_GetScancodeFromKey(key, nullptr);
  e.key.mod = mod;
  e.key.down = down;
  push(e);
}

// The order matters: key_down() presses modifiers from first to last and key_up() releases them
// from last to first. The names are lower case because same_word() lowers only the typed word.
const struct {
  SDL_Keymod mod;
  SDL_Keycode key;
  const char* name;
} kMods[] = {{SDL_KMOD_LCTRL, SDLK_LCTRL, "ctrl"},
             {SDL_KMOD_LSHIFT, SDLK_LSHIFT, "shift"},
             {SDL_KMOD_LALT, SDLK_LALT, "alt"},
             {SDL_KMOD_LGUI, SDLK_LGUI, "gui"}};

// Either side's bit names the left key.
SDL_Keymod left_mods(SDL_Keymod mods) {
  // SDL_KMOD_SHIFT covers both sides, so SDL_KMOD_RSHIFT comes out as SDL_KMOD_LSHIFT. Other bits,
  // such as caps lock, are dropped.
  SDL_Keymod out = 0;
  if (mods & SDL_KMOD_CTRL) out |= SDL_KMOD_LCTRL;
  if (mods & SDL_KMOD_SHIFT) out |= SDL_KMOD_LSHIFT;
  if (mods & SDL_KMOD_ALT) out |= SDL_KMOD_LALT;
  if (mods & SDL_KMOD_GUI) out |= SDL_KMOD_LGUI;
  return out;
}

// Keeps the key's own side, unlike left_mods(). An ordinary key gives no bit, so setting or
// clearing the result in s_held changes nothing.
SDL_Keymod modifier_of(SDL_Keycode key) {
  switch (key) {
    case SDLK_LCTRL: return SDL_KMOD_LCTRL;
    case SDLK_RCTRL: return SDL_KMOD_RCTRL;
    case SDLK_LSHIFT: return SDL_KMOD_LSHIFT;
    case SDLK_RSHIFT: return SDL_KMOD_RSHIFT;
    case SDLK_LALT: return SDL_KMOD_LALT;
    case SDLK_RALT: return SDL_KMOD_RALT;
    case SDLK_LGUI: return SDL_KMOD_LGUI;
    case SDLK_RGUI: return SDL_KMOD_RGUI;
    default: return SDL_KMOD_NONE;
  }
}

// The modifiers the harness holds down now.
SDL_Keymod s_held = SDL_KMOD_NONE;

// Ignores the case of a only, so b must be lower case: "CTRL" equals "ctrl", while "ctr" fails on
// length. The cast is needed because tolower is undefined for negative char values.
bool same_word(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

}  // namespace

// False outside run_loop and on the loop's own thread, which is how frames() and on_main() choose
// between yielding and working directly.
bool on_script_thread() {
  return s.looping && std::this_thread::get_id() == s.script_thread;
}

bool open(int width, int height, const char* title) {
  // Closes an earlier window first, so open() may be called again without a close(). platform_open
  // is set only on success; after a failure platform() gives null and frames() returns 0.
  close();
  launcher_platform_set_quit_sdl(0);
  if (!open_on_display([&] { return launcher_platform_open(&s.platform, title, width, height); })) return false;
  s.platform_open = true;
  s.close_requested = false;
  s.window_id = SDL_GetWindowID(s.platform.window);
  return true;
}

LauncherPlatform* platform() {
  return s.platform_open ? &s.platform : nullptr;
}

void close() {
  // Goes first because the OpenGL back end's shutdown needs the window's GL context. Draw
  // callback, frame time and text capture return to their defaults; the clear colour and the shell
  // recording are left as they are.
  destroy_own_context();
  if (s.platform_open) launcher_platform_close(&s.platform);
  s.platform_open = false;
  s.draw = nullptr;
  s.frame_time = 1.0f / 60.0f;
  s.capture_text = true;
}

void resize(int width, int height) {
  // Window calls belong on the main thread, so the script passes them over. The window is found by
  // its id and need not be the harness's own, whose metrics are refreshed only when it is. The two
  // frames after it let the layout follow the new size.
  on_main([width, height] {
    SDL_Window* w = SDL_GetWindowFromID(s.window_id);
    if (!w) return;
    SDL_SetWindowSize(w, width, height);
    SDL_SyncWindow(w);
    if (s.platform_open && w == s.platform.window) launcher_platform_refresh_metrics(&s.platform);
  });
  frames(2);
}

void set_draw(std::function<void()> draw) {
  s.draw = std::move(draw);
}

void set_clear_color(float r, float g, float b) {
  s.clear[0] = r, s.clear[1] = g, s.clear[2] = b;
}

void set_frame_time(float seconds) {
  // Anything not above zero, NaN included, is stored as 0.
  s.frame_time = seconds > 0.0f ? seconds : 0.0f;
}

// On the script's thread each frame is one handover to the loop, ending early once the loop is
// done; elsewhere the harness draws its own frames, or none while run_loop is active. The result
// is the number really run, and wait_until(), click() and shot() take 0 as the sign to stop.
int frames(int n) {
  int done = 0;
  if (on_script_thread()) {
    std::unique_lock<std::mutex> lock(s.mu);
    for (; done < n && !s.loop_done; ++done) script_yield(lock);
    return done;
  }
  if (s.looping || !ensure_own_context()) return 0;
  // The test may have made another context current since the last frame.
  ImGui::SetCurrentContext(s.own_ctx);
  for (; done < n; ++done) own_frame();
  return done;
}

// Tests before each frame and once more after the last: with max_frames 10 that is up to ten
// frames and eleven checks, and with 0 a single check.
bool wait_until(const std::function<bool()>& cond, int max_frames) {
  for (int i = 0; i < max_frames; ++i) {
    if (cond()) return true;
    if (frames(1) == 0) break;
  }
  return cond();
}

int frame_count() {
  return s.frames;
}

bool close_requested() {
  return s.close_requested;
}

bool loop_ended() {
  return s.loop_done;
}

// Runs loop on the calling thread and script on a new one, with s.turn deciding which of them may
// go on. Returns the loop's result after both have ended.
int32_t run_loop(const std::function<int32_t()>& loop, const std::function<void()>& script) {
  // The loop makes its own context; the harness's own would become current again behind it.
  destroy_own_context();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.looping = true;
    s.script_done = s.loop_done = false;
    s.turn = Turn::Main;
    s.pending = nullptr;
  }
  std::thread script_thread([&script] {
    {
      std::unique_lock<std::mutex> lock(s.mu);
      // Holds the script back until the loop's side first gives it the turn. By then its thread id
      // is stored, so on_script_thread() is right from its first call.
      s.cv.wait(lock, [] { return s.turn == Turn::Script; });
    }
    script();
    std::lock_guard<std::mutex> lock(s.mu);
    s.script_done = true;
    // Gives the turn back for good, so the loop's thread is not left waiting for a script that has
    // ended.
    s.turn = Turn::Main;
    s.cv.notify_all();
  });
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.script_thread = script_thread.get_id();
  }
  const int32_t result = loop();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.loop_done = true;
  }
  // The script may outlive the loop: it runs its remaining calls (frames() return 0 at once;
  // on_main is still served here).
  for (;;) {
    {
      // The lock is dropped at the end of this block, before serve_script() is called.
      std::lock_guard<std::mutex> lock(s.mu);
      if (s.script_done) break;
    }
    serve_script();
  }
  // Joined before looping is cleared, so the script's last calls still count as coming from the
  // script.
  script_thread.join();
  std::lock_guard<std::mutex> lock(s.mu);
  s.looping = false;
  s.script_thread = std::thread::id();
  return result;
}

void on_main(const std::function<void()>& fn) {
  if (!on_script_thread()) {
    fn();
    return;
  }
  // Blocks until the turn comes back, which is why callers may capture references, as the pad
  // functions do. On other threads fn is called directly.
  std::unique_lock<std::mutex> lock(s.mu);
  s.pending = fn;
  script_yield(lock);
}

std::vector<Item> items() {
  return s.last;
}

// Returns the first match of the last frame as a copy, or an empty Item. The window filter is a
// substring test, and Contains skips items recorded without a label, as they have no string to
// search.
Item find(const char* label, Match match, const char* window) {
  if (!label) return Item{};
  for (const Item& it : s.last) {
    if (window && it.window.find(window) == std::string::npos) continue;
    if (match == Match::Contains) {
      if (!it.label.empty() && it.label.find(label) != std::string::npos) return it;
      continue;
    }
    // An unlabelled item is recognised by its id: ImGui hashes a label with the id of its parent
    // as seed, so hashing the wanted label with the item's seed gives the same id when they match.
    if (!it.label.empty() ? (it.text == label || it.label == label) : ImHashStr(label, 0, it.seed) == it.id) {
      Item found = it;
      if (found.label.empty()) {
        found.label = label;
        // The visible text ends before "##", so "Browse##1" gives "Browse".
        found.text.assign(label, size_t(ImGui::FindRenderedTextEnd(label) - label));
      }
      return found;
    }
  }
  return Item{};
}

void capture_text(bool on) {
  s.capture_text = on;
}

std::vector<TextRun> texts() {
  return s.last_text;
}

// Exact compares the whole run and Contains looks inside it. Text split over several runs is not
// joined, so a wanted string must lie within one of them.
TextRun find_text(const char* text, Match match) {
  if (!text) return TextRun{};
  for (const TextRun& r : s.last_text)
    if (match == Match::Exact ? r.text == text : r.text.find(text) != std::string::npos) {
      TextRun found = r;
      found.found = true;
      return found;
    }
  return TextRun{};
}

// One run per line, for the failure messages of tests.
std::string frame_text() {
  std::string all;
  for (const TextRun& r : s.last_text) {
    if (!all.empty()) all += '\n';
    all += r.text;
  }
  return all;
}

bool text_shown(const char* text) {
  return find_text(text).found;
}

void record_open_in_shell() {
  s.record_shell = true;
}

std::vector<std::string> opened_in_shell() {
  return s.opened;
}

namespace {

Item item_by_id(uint32_t id) {
  // In ImGui id 0 means no item; without this check, records that have no id would match it.
  if (id == 0) return Item{};
  for (const Item& it : s.last)
    if (it.id == id) return it;
  return Item{};
}

}  // namespace

Item nav_item() {
  return item_by_id(s.nav_id);
}

Item active_item() {
  return item_by_id(s.active_id);
}

// ---- Input ----

void move_to(float x, float y) {
  s_mouse_x = x, s_mouse_y = y;
  // The back end falls back to the pointer's real place while no button is down: put it there.
  on_main([x, y] {
    SDL_Window* w = SDL_GetWindowFromID(s.window_id);
    if (w) SDL_WarpMouseInWindow(w, x, y);
  });
  // Sent as well as the warp, so the next frame gets the motion without relying on the warp to
  // produce one.
  SDL_Event e = blank_event(SDL_EVENT_MOUSE_MOTION);
  e.motion.windowID = s.window_id;
  e.motion.x = x;
  e.motion.y = y;
  push(e);
}

// Only queues the event; it takes effect in the next frame that is run.
void mouse_button(float x, float y, uint8_t button, bool down) {
  SDL_Event e = blank_event(down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP);
  e.button.windowID = s.window_id;
  e.button.button = button;
  e.button.down = down;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  push(e);
}

// A frame after each step lets ImGui see the pointer hover before the press, and keeps press and
// release in separate frames.
void click_at(float x, float y, uint8_t button) {
  move_to(x, y);
  frames(1);
  mouse_button(x, y, button, true);
  frames(1);
  mouse_button(x, y, button, false);
  frames(1);
}

// Looks again for up to kShowFrames frames until the item is found and visible, then clicks its
// centre. The message tells an item that is hidden from one that does not exist.
bool click(const char* label, Match match, uint8_t button, const char* window) {
  Item it = find(label, match, window);
  // A popup or window just opened shows its items a frame after laying them out.
  for (int i = 0; i < kShowFrames && !(it.found && it.visible); ++i) {
    if (frames(1) == 0) break;
    it = find(label, match, window);
  }
  if (!it.found || !it.visible) {
    std::fprintf(stderr, "[harness] click: no %s item \"%s\" in the last frames\n", it.found ? "visible" : "such",
                 label ? label : "");
    return false;
  }
  click_at(it.cx(), it.cy(), button);
  return true;
}

bool double_click(const char* label, Match match, const char* window) {
  if (!click(label, match, SDL_BUTTON_LEFT, window)) return false;
  // Looked up again because the first click may have moved or removed the item. The two presses
  // are three frames apart, 0.05 seconds at 1/60 s a frame, well inside ImGui's default
  // double-click time.
  const Item it = find(label, match, window);
  if (!it.found) return false;
  click_at(it.cx(), it.cy());
  return true;
}

void scroll(float dy, float dx) {
  SDL_Event e = blank_event(SDL_EVENT_MOUSE_WHEEL);
  e.wheel.windowID = s.window_id;
  e.wheel.x = dx;
  e.wheel.y = dy;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  e.wheel.mouse_x = s_mouse_x;
  e.wheel.mouse_y = s_mouse_y;
  push(e);
  frames(1);
}

// Wheels one notch at a time over the window's centre and measures again after each. An item at
// 500 to 520 in a window ending at 480 is below, so the wheel turns by -1. max_steps ends the
// search in a window that cannot scroll far enough.
bool scroll_to(const char* label, Match match, int max_steps) {
  for (int step = 0;; ++step) {
    const Item it = find(label, match);
    if (!it.found) return false;
    // The window's own record: its name as label, its whole rectangle.
    Item win;
    for (const Item& w : s.last)
      if (w.label == it.window && w.window == it.window) {
        win = w;
        break;
      }
    if (!win.found) return false;
    const bool above = it.y0 < win.y0, below = it.y1 > win.y1;
    if (it.visible && !above && !below) return true;
    if (step >= max_steps) return false;
    move_to(win.cx(), win.cy());
    scroll(above ? 1.0f : -1.0f);
  }
}

void key_down(SDL_Keycode key, SDL_Keymod mods) {
  mods = left_mods(mods);
  // Presses only modifiers not yet held, so none goes down twice. For ctrl+shift+Tab the events
  // are ctrl, shift and then Tab carrying both bits.
  for (const auto& m : kMods)
    if ((mods & m.mod) && !(s_held & m.mod)) {
      s_held |= m.mod;
      SDL_SetModState(s_held);
      push_key(m.key, s_held, true);
    }
  // A modifier key's own press carries its bit, as SDL reports it.
  s_held |= modifier_of(key);
  SDL_SetModState(s_held);
  push_key(key, s_held, true);
}

void key_up(SDL_Keycode key, SDL_Keymod mods) {
  // The key goes up before its modifiers, and each bit is cleared before its event, so a release
  // reports the state after it.
  s_held &= SDL_Keymod(~modifier_of(key));
  SDL_SetModState(s_held);
  push_key(key, s_held, false);
  mods = left_mods(mods);
  // Testing before the decrement lets the unsigned index run 3, 2, 1, 0 and stop without wrapping
  // round.
  for (size_t i = sizeof kMods / sizeof kMods[0]; i-- > 0;)
    if ((mods & kMods[i].mod) && (s_held & kMods[i].mod)) {
      s_held &= SDL_Keymod(~kMods[i].mod);
      SDL_SetModState(s_held);
      push_key(kMods[i].key, s_held, false);
    }
}

void key(SDL_Keycode k, SDL_Keymod mods) {
  key_down(k, mods);
  frames(1);
  key_up(k, mods);
  frames(1);
}

// Splits off modifiers from the left: "Ctrl+Shift+tab" gives ctrl, then shift, and leaves "tab" as
// the key. In "ctrl++" the remaining "+" is the key. Nothing is pressed unless every word is
// known.
bool chord(const char* spec) {
  if (!spec || !spec[0]) return false;
  std::string rest = spec;
  SDL_Keymod mods = 0;
  for (;;) {
    const size_t plus = rest.find('+', 1);  // a lone "+" is the key itself
    if (plus == std::string::npos) break;
    const std::string word = rest.substr(0, plus);
    bool known = false;
    for (const auto& m : kMods)
      if (same_word(word, m.name)) mods |= m.mod, known = true;
    if (!known) {
      std::fprintf(stderr, "[harness] chord: unknown modifier \"%s\" in \"%s\"\n", word.c_str(), spec);
      return false;
    }
    rest = rest.substr(plus + 1);
  }
  SDL_Keycode k = SDL_GetKeyFromName(rest.c_str());
  if (k == SDLK_UNKNOWN && !rest.empty()) {
    // SDL names keys capitalised ("Escape", "Tab"); accept them written in lower case.
    std::string cap = rest;
    cap[0] = char(std::toupper(static_cast<unsigned char>(cap[0])));
    k = SDL_GetKeyFromName(cap.c_str());
  }
  if (k == SDLK_UNKNOWN) {
    std::fprintf(stderr, "[harness] chord: unknown key \"%s\" in \"%s\"\n", rest.c_str(), spec);
    return false;
  }
  key(k, mods);
  return true;
}

void type(const char* utf8) {
  if (!utf8 || !utf8[0]) return;
  // The event carries only a pointer, so the string is kept in s.texts until a frame has read it.
  s.texts.emplace_back(utf8);
  SDL_Event e = blank_event(SDL_EVENT_TEXT_INPUT);
  e.text.windowID = s.window_id;
  e.text.text = s.texts.back().c_str();
  push(e);
  frames(1);
}

// ---- Virtual gamepads ----

void attach_pad(VirtualPad& pad, const char* name, uint16_t product) {
  on_main([&pad, name, product] { pad.attach(name, product); });
  // Lets the frames that follow take in SDL's device events before the test goes on.
  frames(3);
}

void detach_pad(VirtualPad& pad) {
  on_main([&pad] { pad.detach(); });
  frames(2);
}

void pad_button(VirtualPad& pad, SDL_GamepadButton button, bool down) {
  // Runs no frame of its own; the caller has to, so that the change is seen.
  on_main([&pad, button, down] { pad.button(button, down); });
}

void pad_axis(VirtualPad& pad, SDL_GamepadAxis axis, int16_t value) {
  on_main([&pad, axis, value] { pad.axis(axis, value); });
}

void pad_gyro(VirtualPad& pad, float x, float y, float z) {
  on_main([&pad, x, y, z] { pad.send_gyro(x, y, z); });
}

void pad_press(VirtualPad& pad, SDL_GamepadButton button, int held) {
  pad_button(pad, button, true);
  // At least one frame passes between press and release, even for a held of 0 or less.
  frames(held < 1 ? 1 : held);
  pad_button(pad, button, false);
  frames(1);
}

// ---- Pictures ----

bool shot(Image* out) {
  // Cleared before the request, so an earlier picture cannot be taken for the new one. The request
  // is withdrawn after at most four frames whether it was met or not; a null out only tests that a
  // picture came.
  s.shot_ready = false;
  s.shot_wanted = true;
  for (int i = 0; i < 4 && !s.shot_ready; ++i)
    if (frames(1) == 0) break;
  s.shot_wanted = false;
  if (!s.shot_ready) return false;
  if (out) *out = s.shot;
  return true;
}

float pixel_scale() {
  return s.fb_scale;
}

}  // namespace uih
