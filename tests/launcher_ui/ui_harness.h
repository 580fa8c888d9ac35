// The launcher screens' test harness: a real SDL3 + OpenGL window on the (virtual) X display,
// Dear ImGui built with the test-engine hooks recording every item of every frame, and input
// that reaches the screens the way a player's does: SDL events pushed into the queue, SDL
// virtual gamepads, and screenshots read back from the frame just drawn.
//
// Two ways to run frames:
// - a window of the harness's own (open), drawing a caller's callback (set_draw) for frames(N);
// - a frame loop of someone else's (run_loop: the launcher screens' loop, or the whole entry),
//   with the test's script on a second thread that runs in lockstep with the loop: the loop
//   stops at the start of each frame while the script acts, and frames(N) lets N frames pass.
//   The same calls serve both: whatever context the code under test creates is watched.
//
// Items are those of the last finished frame. Pushed input is seen by ImGui on the frames
// that follow, never on a clock: wait with frames() or wait_until().
#pragma once

#include <SDL3/SDL.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "display_required.h"  // REQUIRE_DISPLAY: skip without a display, fail with CI=true
#include "virtual_pad.h"       // VirtualPad: an SDL virtual gamepad

struct LauncherPlatform;

namespace uih {

// One item of a frame, as the widget reported it.
struct Item {
  bool found = false;
  uint32_t id = 0;
  std::string label;   // as submitted, any "##" part included
  std::string text;    // what is shown: the label up to its "##"
  std::string window;  // name of the window the item was submitted in
  // Rectangles in window coordinates (points): the whole item (a field with its label), and the
  // part that takes the pointer (the field's frame; the whole item for most widgets).
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float hx0 = 0, hy0 = 0, hx1 = 0, hy1 = 0;
  bool visible = false;                  // not clipped away when submitted
  bool disabled = false;
  bool checkable = false, checked = false;  // check boxes, selectable menu items
  bool openable = false, open = false;      // tree nodes, headers, menus
  bool inputable = false;                   // text fields, sliders, drags
  int32_t item_flags = 0;                   // ImGuiItemFlags
  int32_t status_flags = 0;                 // ImGuiItemStatusFlags
  uint32_t seed = 0;                        // the ID stack's top the item's ID was made from
  // The centre of the part that takes the pointer: where click() aims.
  float cx() const { return (hx0 + hx1) * 0.5f; }
  float cy() const { return (hy0 + hy1) * 0.5f; }
};

enum class Match { Exact, Contains };

// ---- Window ----
// Opens the launcher's own window (launcher_platform_open, SDL kept alive on close) of this
// size; the harness's ImGui context with the SDL3 and OpenGL3 back ends, for set_draw, is made
// by the first frames() outside run_loop. -> false (and why on stderr) when no window could be
// made.
bool open(int width, int height, const char* title = "launcher ui test");
// The open window: for run_loop over the launcher screens' loop.
LauncherPlatform* platform();
// Sets the window's size in points (on the loop's thread) and lets two frames pass.
void resize(int width, int height);
// Ends the context and the window, and puts the harness's switches (frame time, text) back
// as they start; attached virtual pads stay.
void close();
// What the harness's own window draws each frame, between ImGui's NewFrame and Render. Null
// draws nothing.
void set_draw(std::function<void()> draw);
// The clear colour of the harness's own window (RGB 0..1).
void set_clear_color(float r, float g, float b);

// ---- Frames ----
// ImGui's clock advances by this much each frame (1/60 s to begin with), so that what it times
// (key repeat, double clicks, hover delays, fades) goes by frames, however busy the machine is.
// 0: the back end's real time.
void set_frame_time(float seconds);
// Runs (own window) or lets pass (run_loop's script) N frames, each presented. -> the frames
// that ran: fewer when the loop ended.
int frames(int n);
// Frames until cond() holds, at most max_frames. -> cond() at the end.
bool wait_until(const std::function<bool()>& cond, int max_frames);
// Frames finished since the context was made.
int frame_count();
// A close request or quit event reached the harness's own window.
bool close_requested();

// Runs loop() on this thread and script() on a second one in lockstep with it. The script
// starts once the loop has drawn its first frame. When the script returns while the loop still
// runs, a close request for the window is pushed on each frame until it ends. -> loop()'s value.
int32_t run_loop(const std::function<int32_t()>& loop, const std::function<void()>& script);
// Runs fn on the loop's thread (SDL window and OpenGL calls), between frames. From the main
// thread, at once.
void on_main(const std::function<void()>& fn);
// The loop ended while the script ran.
bool loop_ended();

// ---- Items of the last frame ----
std::vector<Item> items();
// The first item whose shown text (or whole label) is `label` (Exact) or holds it (Contains),
// in a window whose name holds `window` when given; found = false when none. Widgets that do
// not report their label (combo boxes, image buttons ...) are found by the ID that `label`
// makes where they were submitted (Exact only): their text is then `label` up to any "##".
Item find(const char* label, Match match = Match::Exact, const char* window = nullptr);
// The item holding the keyboard/gamepad navigation cursor, and the one being edited or held.
Item nav_item();
Item active_item();

// Text the last frame drew, read back from its draw data: widgets' labels, plain text and text
// drawn straight into a draw list alike. A run is the glyphs one call drew on one line (spaces
// between words included) in one colour; clipped-away glyphs are not drawn, so not read.
struct TextRun {
  std::string text;
  std::string window;                    // the draw list's window
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the glyphs' extent, window coordinates
  uint32_t color = 0;                    // ImU32 (IM_COL32 order: R in the low byte)
  bool found = false;
  uint8_t r() const { return uint8_t(color); }
  uint8_t g() const { return uint8_t(color >> 8); }
  uint8_t b() const { return uint8_t(color >> 16); }
  uint8_t a() const { return uint8_t(color >> 24); }
  float cx() const { return (x0 + x1) * 0.5f; }
  float cy() const { return (y0 + y1) * 0.5f; }
};
std::vector<TextRun> texts();
// The first run that is `text` (Exact) or holds it (Contains); found = false when none.
TextRun find_text(const char* text, Match match = Match::Contains);
// Every run of the last frame, one a line.
std::string frame_text();
bool text_shown(const char* text);
// Reading the text is on by default; off, the runs stay empty.
void capture_text(bool on);

// Addresses the screens ask to open (ImGui's open-in-shell hook, e.g. a text link): from the
// next frame on they are recorded here instead of opened, until the context ends.
void record_open_in_shell();
std::vector<std::string> opened_in_shell();

// ---- Input (pushed SDL events) ----
// Moves the pointer onto the centre of the item's pointer part, presses and releases `button`, one step a frame.
// An item not (yet) shown in the last frame is waited for, a few frames at most (a popup
// shows its items a frame after it opens). -> false when it did not show (nothing is pushed).
bool click(const char* label, Match match = Match::Exact, uint8_t button = SDL_BUTTON_LEFT,
           const char* window = nullptr);
// Two clicks in a row: a double click by ImGui's clock (see set_frame_time).
bool double_click(const char* label, Match match = Match::Exact, const char* window = nullptr);
void click_at(float x, float y, uint8_t button = SDL_BUTTON_LEFT);
void move_to(float x, float y);
void mouse_button(float x, float y, uint8_t button, bool down);
// Wheels the window holding the item (its pointer over that window) a step a frame until the
// item is shown whole, at most `max_steps` steps. -> whether it is.
bool scroll_to(const char* label, Match match = Match::Exact, int max_steps = 40);
// Vertical and horizontal wheel steps at the pointer (positive: away from the player / right).
void scroll(float dy, float dx = 0.0f);
// A key's press and release with `mods` held (their keys pressed first, released last, and
// SDL's modifier state set meanwhile), a frame between steps. key_down of a modifier key
// (SDLK_LCTRL ...) holds it until its key_up; key_up releases the `mods` it is given.
void key(SDL_Keycode key, SDL_Keymod mods = SDL_KMOD_NONE);
void key_down(SDL_Keycode key, SDL_Keymod mods = SDL_KMOD_NONE);
void key_up(SDL_Keycode key, SDL_Keymod mods = SDL_KMOD_NONE);
// A chord written as "ctrl+f", "Shift+Tab", "escape" (SDL key names; ctrl, shift, alt, gui).
// -> false for a name SDL does not know (nothing is pushed then).
bool chord(const char* spec);
// UTF-8 text typed into the field that has the keyboard.
void type(const char* utf8);

// ---- Virtual gamepads ----
// Attaches the pad (on the loop's thread) and lets ImGui's back end open it.
void attach_pad(VirtualPad& pad, const char* name = "Harness Pad", uint16_t product = 0x0001);
void detach_pad(VirtualPad& pad);
// Holds the button for `held` frames, then releases it for a frame.
void pad_press(VirtualPad& pad, SDL_GamepadButton button, int held = 2);
void pad_button(VirtualPad& pad, SDL_GamepadButton button, bool down);
void pad_axis(VirtualPad& pad, SDL_GamepadAxis axis, int16_t value);
// A gyroscope reading (pad.gyro set before attach_pad), seen while the code under test has the
// pad's gyroscope switched on.
void pad_gyro(VirtualPad& pad, float x, float y, float z);

// ---- Pictures ----
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top first
  const uint8_t* at(int x, int y) const { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};
// The next frame as presented (read back after everything is drawn). -> false when none came.
bool shot(Image* out);
// Drawable pixels per window point.
float pixel_scale();
bool save_png(const Image& img, const std::string& path);
bool load_png(const std::string& path, Image* out);
// Pixels where a channel differs by more than `tolerance` (all of them when the sizes differ).
uint64_t differing_pixels(const Image& a, const Image& b, int tolerance = 0);
// Compares with a reference picture; on any difference leaves the picture as `copy_name` in the
// working folder. -> differing pixels (all when the reference cannot be read).
uint64_t reference_difference(const Image& img, const std::string& ref_path, const std::string& copy_name,
                              int tolerance = 0);
// The average colour of the item's rectangle shrunk by `inset` points on each side.
bool average_color(const Image& img, const Item& item, float inset, float out_rgb[3]);

}  // namespace uih
