// How SDL gamepad inputs become PSX pad buttons: input.ini next to the executable (the
// launcher writes the same file; the default text is written when it is missing), the 24-entry
// button map of the default mapping and of each remembered gamepad, the source-list grammar and
// the evaluation of a map against an open gamepad.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

struct SDL_Gamepad;
struct PlayerInput;

// One host input that can press a PSX button.
inline constexpr int32_t CONTROLLER_SOURCE_NONE = 0;
inline constexpr int32_t CONTROLLER_SOURCE_BUTTON = 1;    // SDL gamepad button `index`
inline constexpr int32_t CONTROLLER_SOURCE_AXIS_POS = 2;  // SDL gamepad axis `index`, positive
inline constexpr int32_t CONTROLLER_SOURCE_AXIS_NEG = 3;  // ... negative
struct ControllerSource {
  int32_t kind = CONTROLLER_SOURCE_NONE;
  int32_t index = 0;
  bool operator==(const ControllerSource&) const = default;
};

// One PSX input: the pad-word bits it presses, its name in input.ini, the host inputs that
// press it (any of them), and bits pressed only while the pad is digital.
struct PsxButtonMap {
  uint16_t mask = 0;
  const char* name = "";
  std::vector<ControllerSource> sources;
  uint16_t digital_mask = 0;
};
inline constexpr int PSX_BUTTON_MAP_ENTRIES = 24;
using PsxControllerMap = std::array<PsxButtonMap, PSX_BUTTON_MAP_ENTRIES>;

// The default map and the maps of remembered gamepads by GUID text (lower-case hex digits).
extern PsxControllerMap controller_map;
extern std::unordered_map<std::string, PsxControllerMap> controller_maps_by_guid;

// "a, lefttrigger, leftx-" -> the sources in order; unknown tokens are dropped.
// `unknown` (may be null) is set when a name in the list is none of those and is left out.
std::vector<ControllerSource> parse_source_list(const std::string& text, bool* unknown = nullptr);
// Replaces the sources of the default map's entry called `name` (ignored when none is).
void apply_sources_to_map(const char* name, const std::string& text);
// Reads "input.ini" in `exe_dir` (or writes the default text when it is missing), then the key
// bindings of that directory. Start-up runs it once with SDL's gamepad part initialised.
void controller_map_load_input_ini(const std::string& exe_dir);
// The default text written when input.ini is missing.
const char* controller_map_default_ini_text(void);

// The player's own map: the one stored under its gamepad's GUID (letter case aside), else the
// default map.
const PsxControllerMap& controller_map_for(const PlayerInput& player);
// Active-low pad word of an open gamepad through `map`; deadzone <= 0 uses controller_deadzone.
// In analog mode the stick axes press no buttons; the triggers still do.
uint16_t controller_pad_buttons(const PsxControllerMap& map, SDL_Gamepad* gamepad, bool analog, int32_t deadzone);
// Whether one source is pressed on the gamepad with axis threshold `threshold`.
bool controller_source_pressed(SDL_Gamepad* gamepad, const ControllerSource& s, int32_t threshold);
