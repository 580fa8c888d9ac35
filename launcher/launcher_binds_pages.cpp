// The binding pages: the one layer between the launcher model and the binding files of every
// console family. Loading opens the stores the model's family calls for; each player's bindings
// become the labels the screens show; every set and reset from the screens goes to the right
// store and the labels follow. On the PlayStation family the gamepad players are also kept in
// step with the connected pads and with their profiles in input.ini, so that a pad's name,
// deadzone and mapping follow it into the game by its GUID.
#include "launcher/launcher_binds.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_pad_binds.h"

namespace {

constexpr size_t kIniPathSize = 1024;
// The text scancode_label shows for key 0 and for a code SDL has no name for, so a label never
// stays blank.
constexpr const char* kUnbound = "(unbound)";
// A pad name equal to this text counts as no name at all: usable_name refuses it, and the callers
// then look for a stored name or build one from the GUID.
constexpr const char* kPlaceholderName = "Gamepad";

// SNES, GBA and GENERIC have no case of their own in the switches below and share the default
// branch with the generic store. They differ only in the row table, and in the gamepad order that
// SNES keeps as well.
enum Family {
  FAMILY_PSX,
  FAMILY_N64,
  FAMILY_NES,
  FAMILY_GENESIS,
  FAMILY_GB,  // "gb" and "gbc"
  FAMILY_SNES,
  FAMILY_GBA,
  FAMILY_GENERIC,  // every other family, and a model without one
};

// Generic store rows (a, b, x, y, l, r, start, select, up, down, left, right) by screen
// position, so that the screens list the d-pad first.
const int32_t kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// The SNES table without store rows 2 and 3 (x and y), which leaves ten positions. Screen position
// 6 is therefore row 4 (l) here, while on the SNES table position 6 is row 2 (x).
const int32_t kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// SDL gamepad buttons 0..14 as config.ini's [GamepadMap] spells them.
const char* const kSnesButtonToken[15] = {
    "A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",     "L3",
    "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight",
};

// The one buffer behind psx_input_ini_path. Each call writes it again and returns the same
// pointer, so a caller may hold the pointer across further calls while the host's path stays the
// same, but must not free it.
char s_input_ini[kIniPathSize];

// A null model, profile or system id ends up as the generic family, so callers can switch on the
// result without checking the profile. Ids are compared exactly, letter case included: "PSX" would
// be generic.
Family family_of(const LauncherModel* m) {
  const char* id = m && m->profile ? m->profile->system_id : nullptr;
  if (!id) return FAMILY_GENERIC;
  struct Entry {
    const char* id;
    Family family;
  };
  static const Entry kFamilies[] = {
      {"psx", FAMILY_PSX}, {"n64", FAMILY_N64}, {"nes", FAMILY_NES},   {"genesis", FAMILY_GENESIS},
      {"gb", FAMILY_GB},   {"gbc", FAMILY_GB},  {"snes", FAMILY_SNES}, {"gba", FAMILY_GBA},
  };
  for (const Entry& e : kFamilies)
    if (std::strcmp(id, e.id) == 0) return e.family;
  return FAMILY_GENERIC;
}

bool is_psx(const LauncherModel* m) {
  return m && family_of(m) == FAMILY_PSX;
}

// The family's bindings file: the host's path, else its default name in the working directory.
const char* keybinds_path(Family f) {
  if (g_launcher_keybinds_path && g_launcher_keybinds_path[0]) return g_launcher_keybinds_path;
  switch (f) {
    case FAMILY_N64:
      return "input.cfg";
    case FAMILY_GENESIS:
      return "settings.ini";
    case FAMILY_GB:
      return "runtime_prefs.ini";
    default:
      return "keybinds.ini";
  }
}

bool player_ok(int32_t n) {
  return n >= 1 && n <= LAUNCHER_MAX_PLAYERS;
}

// Guards the stores that know two players. PlayStation and N64 calls must branch off before this
// test, because they accept players 1 to 8.
bool first_two(int32_t n) {
  return n == 1 || n == 2;
}

void set_label(char* label, const char* text) {
  lb_copy(label, LAUNCHER_LABEL_SIZE, text);
}

// Codes 513 to 517 are mouse buttons placed above SDL's scancodes, so they are handled before SDL
// is asked: 515 - 513 = 2 gives "Mouse3". The range test on the other codes keeps values outside
// SDL's enum away from the lookup, and SDL's empty name for an unnamed key becomes "(unbound)".
void scancode_label(uint32_t code, char* out) {
  static const char* const kMouse[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  if (code >= PSX_BINDS_MOUSE1 && code < PSX_BINDS_MOUSE1 + 5) {
    set_label(out, kMouse[code - PSX_BINDS_MOUSE1]);
    return;
  }
  const char* name =
      code != 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
  set_label(out, name && name[0] ? name : kUnbound);
}

// An axis half is SDL's axis name plus a sign: axis 0 with direction -1 reads "leftx-". A
// direction of 0 counts as positive. An axis SDL cannot name still shows as "axis+" or "axis-",
// while a button it cannot name shows as unbound.
void genesis_pad_label(int32_t kind, int32_t index, int32_t direction, char* out) {
  if (kind == GENESIS_PAD_AXIS) {
    const char* axis = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(index));
    char text[64];
    std::snprintf(text, sizeof text, "%s%s", axis ? axis : "axis", direction < 0 ? "-" : "+");
    set_label(out, text);
  } else if (kind == GENESIS_PAD_BUTTON) {
    const char* button = SDL_GetGamepadStringForButton(SDL_GamepadButton(index));
    set_label(out, button ? button : kUnbound);
  } else {
    set_label(out, kUnbound);
  }
}

// The generic family's screen positions and how many there are.
const int32_t* generic_positions(Family f, int32_t* count) {
  if (f == FAMILY_GBA) {
    *count = 10;
    return kGbaKbIndex;
  }
  *count = 12;
  return kKbIndexSnes;
}

// The N64 device a player binds: the shared gamepad device for a gamepad player.
int32_t n64_device_of(const LauncherModel* m, int32_t n) {
  return m->settings.player_source[n - 1] == LAUNCHER_SOURCE_GAMEPAD ? N64_BINDS_DEVICE_PAD
                                                                     : N64_BINDS_DEVICE_KB;
}

// Reads one player's bindings back from the family's store and overwrites the labels in the model;
// nothing is written to a file. Resets and saves call it after the store has changed, because it
// shows whatever the store holds at that moment.
void reload_player_display(LauncherModel* m, int32_t n) {
  if (!m || !player_ok(n)) return;
  const Family f = family_of(m);
  const char* path = keybinds_path(f);
  const int32_t p = n - 1;
  switch (f) {
    case FAMILY_PSX: {
      // An empty GUID is passed on as it is, so the pad labels are refreshed for a player without
      // a pad too and do not keep the text of an earlier one.
      const char* guid = m->settings.pad_guid[p];
      for (int32_t i = 0; i < PSX_BINDS_INPUTS; ++i) {
        scancode_label(rui_psx_binds_get_slot(path, uint32_t(p), uint32_t(i), 0),
                       m->kb_label[p][i]);
        scancode_label(rui_psx_binds_get_slot(path, uint32_t(p), uint32_t(i), 1),
                       m->kb_alt_label[p][i]);
        rui_psx_pad_binds_label(psx_input_ini_path(), guid, i, m->pad_label[p][i],
                                LAUNCHER_LABEL_SIZE);
      }
      break;
    }
    case FAMILY_NES:
      for (int32_t i = 0; i < NES_BINDS_KEYS; ++i)
        scancode_label(rui_nes_binds_get(path, p, i), m->kb_label[p][i]);
      break;
    case FAMILY_GENESIS:
      for (int32_t i = 0; i < GENESIS_BINDS_BUTTONS; ++i) {
        scancode_label(uint32_t(rui_genesis_binds_get_key(path, p, i)), m->kb_label[p][i]);
        int32_t kind = 0, index = 0, direction = 0;
        rui_genesis_binds_get_pad(path, p, i, &kind, &index, &direction);
        genesis_pad_label(kind, index, direction, m->pad_label[p][i]);
      }
      break;
    case FAMILY_GB:
      // This store has no player argument; its one set of keys belongs to player 1, and the labels
      // of the other players are left alone.
      if (n != 1) break;
      for (int32_t i = 0; i < GB_BINDS_ACTIONS; ++i)
        scancode_label(rui_gb_binds_get(path, i), m->kb_label[0][i]);
      break;
    case FAMILY_N64: {
      // Both slots come from the same device, and slot 0 fills the main label, slot 1 the
      // alternate one. Gamepad bindings therefore also appear in kb_label here, not in pad_label.
      const int32_t device = n64_device_of(m, n);
      for (int32_t i = 0; i < N64_BINDS_FIELDS; ++i) {
        int32_t kind = 0, value = 0;
        rui_n64_binds_get(path, device, i, 0, &kind, &value);
        rui_n64_binds_label(kind, value, m->kb_label[p][i], LAUNCHER_LABEL_SIZE);
        rui_n64_binds_get(path, device, i, 1, &kind, &value);
        rui_n64_binds_label(kind, value, m->kb_alt_label[p][i], LAUNCHER_LABEL_SIZE);
      }
      break;
    }
    default: {
      if (!first_two(n)) break;
      int32_t count = 0;
      // `rows` turns a screen position into a store row. The generic store counts players from 1
      // and takes `n`, while the SNES gamepad order below counts from 0 and takes `p`.
      const int32_t* rows = generic_positions(f, &count);
      for (int32_t k = 0; k < count; ++k)
        scancode_label(trelvikui_keybinds_get_button(n, rows[k]), m->kb_label[p][k]);
      if (f == FAMILY_SNES) {
        char tokens[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE];
        snes_gamepad_read_controls(p, tokens);
        for (int32_t k = 0; k < LAUNCHER_SNES_GAMEPAD_INPUTS; ++k)
          snes_gamepad_label(tokens[k], m->pad_label[p][k]);
      }
      break;
    }
  }
}

void reload_all_players(LauncherModel* m) {
  for (int32_t n = 1; n <= LAUNCHER_MAX_PLAYERS; ++n) reload_player_display(m, n);
}

// The SNES token for a gamepad input: a button 0..14, or the positive half of a trigger axis.
const char* snes_token(int32_t kind, int32_t code, int32_t direction) {
  if (kind == 1 && code >= 0 && code < 15) return kSnesButtonToken[code];
  if (kind == 2 && direction >= 0 && code == SDL_GAMEPAD_AXIS_LEFT_TRIGGER) return "L2";
  if (kind == 2 && direction >= 0 && code == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) return "R2";
  return nullptr;
}

// ---- PlayStation gamepad profiles ----

int32_t clamp_percent(int32_t v) {
  return v < 0 ? 0 : v > 100 ? 100 : v;
}

// Tells a real pad name from a missing one, an empty one or the placeholder. The profile functions
// use it to decide when to fall back on another source for the name.
bool usable_name(const char* name) {
  return name && name[0] && std::strcmp(name, kPlaceholderName) != 0;
}

// "Controller …" with the GUID's last eight characters (the whole GUID when shorter), or
// "Controller" without one.
void fallback_name(const char* guid, char out[PSX_PAD_NAME_SIZE]) {
  const size_t len = guid ? std::strlen(guid) : 0;
  if (len == 0)
    std::snprintf(out, PSX_PAD_NAME_SIZE, "Controller");
  else if (len < 8)
    std::snprintf(out, PSX_PAD_NAME_SIZE, "Controller %s", guid);
  else
    std::snprintf(out, PSX_PAD_NAME_SIZE, "Controller \xE2\x80\xA6%s", guid + len - 8);
}

// The name in input.ini may be empty or the placeholder, so callers test the result before they
// show it.
void stored_name(const char* guid, char out[PSX_PAD_NAME_SIZE]) {
  rui_psx_pad_binds_name(psx_input_ini_path(), guid, out, PSX_PAD_NAME_SIZE);
}

// Another gamepad player of the eight holds this GUID.
bool psx_guid_claimed_by_other(const LauncherModel* m, int32_t self, const char* guid) {
  if (!guid || !guid[0]) return false;
  for (int32_t j = 0; j < LAUNCHER_MAX_PLAYERS; ++j) {
    if (j == self || m->settings.player_source[j] != LAUNCHER_SOURCE_GAMEPAD) continue;
    if (std::strcmp(m->settings.pad_guid[j], guid) == 0) return true;
  }
  return false;
}

void set_pad_name(LauncherModel* m, int32_t i, const char* name) {
  lb_copy(m->pad_name[i], sizeof m->pad_name[i], name);
}

// A gamepad player without a pad takes a connected one that nobody holds (else the first), or
// with no pads connected the first remembered profile that nobody holds.
void assign_pad(LauncherModel* m, int32_t i, const LauncherPad* pads, int32_t count) {
  if (pads && count > 0) {
    const LauncherPad* pick = &pads[0];
    for (int32_t k = 0; k < count; ++k) {
      if (pads[k].guid[0] && !psx_guid_claimed_by_other(m, i, pads[k].guid)) {
        pick = &pads[k];
        break;
      }
    }
    launcher_model_set_source(m, i, LAUNCHER_SOURCE_GAMEPAD, int32_t(pick->instance_id), pick->name,
                              pick->guid);
    return;
  }
  const char* ini = psx_input_ini_path();
  char guid[PSX_PAD_GUID_SIZE];
  // The list of profiles has no count here: the loop runs until the store reports no entry at
  // index k. Only the GUID is asked for, as the name is needed just for the profile that is taken.
  for (int32_t k = 0; rui_psx_pad_binds_known_at(ini, k, guid, sizeof guid, nullptr, 0); ++k) {
    if (psx_guid_claimed_by_other(m, i, guid)) continue;
    char name[PSX_PAD_NAME_SIZE];
    stored_name(guid, name);
    if (!usable_name(name)) fallback_name(guid, name);
    // Instance id 0 marks a pad that is not connected, as in launcher_binds_sync_psx_pad_sources,
    // which fills in the real id once a pad with this GUID appears.
    launcher_model_set_source(m, i, LAUNCHER_SOURCE_GAMEPAD, 0, name, guid);
    return;
  }
}

// Returns a pointer into the caller's array, valid only as long as that array. Pads of the same
// model can report the same GUID; the first one in the list is then taken.
const LauncherPad* pad_with_guid(const LauncherPad* pads, int32_t count, const char* guid) {
  if (!pads) return nullptr;
  for (int32_t k = 0; k < count; ++k)
    if (std::strcmp(pads[k].guid, guid) == 0) return &pads[k];
  return nullptr;
}

}  // namespace

// Keeps the directory of the bindings file, slash included, and puts the new file name behind it:
// "cfg/keys.ini" has its slash at 3, so four bytes are kept and the result is "cfg/input.ini".
// Without a slash nothing is kept and the file is in the working directory.
const char* psx_input_ini_path(void) {
  const char* base = g_launcher_keybinds_path && g_launcher_keybinds_path[0]
                         ? g_launcher_keybinds_path
                         : "keybinds.ini";
  const char* slash = std::strrchr(base, '/');
  size_t dir_len = slash ? size_t(slash - base) + 1 : 0;
  // Leaves at least one byte of the buffer for lb_copy, which needs it for the terminator.
  if (dir_len > kIniPathSize - 1) dir_len = kIniPathSize - 1;
  std::memcpy(s_input_ini, base, dir_len);
  lb_copy(s_input_ini + dir_len, kIniPathSize - dir_len, "input.ini");
  return s_input_ini;
}

// ---- Loading and labels ----

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path_arg) {
  // Must come first: keybinds_path and psx_input_ini_path read the kept path, so a store opened
  // earlier would get the path of the previous load. The paths are kept even when there is no
  // model.
  launcher_binds_keep_paths(config_path, keybinds_path_arg);
  if (!m) return;
  const Family f = family_of(m);
  const char* path = keybinds_path(f);
  switch (f) {
    case FAMILY_PSX:
      rui_psx_binds_init(path);
      rui_psx_pad_binds_init(psx_input_ini_path());
      // Needs the profiles opened on the line before, since it takes the missing names from them.
      launcher_binds_hydrate_psx_pad_names(m);
      break;
    case FAMILY_N64:
      rui_n64_binds_init(path);
      break;
    case FAMILY_NES: {
      rui_nes_binds_init(path);
      // Both switches start as on, so they stay on if the store leaves the values untouched.
      int32_t mouse = 1, crosshair = 1;
      rui_nes_zapper_get(path, &mouse, &crosshair);
      m->zapper_mouse = mouse ? 1 : 0;
      m->zapper_crosshair = crosshair ? 1 : 0;
      break;
    }
    case FAMILY_GENESIS:
      rui_genesis_binds_init(path);
      break;
    case FAMILY_GB:
      rui_gb_binds_init(path);
      break;
    default:
      trelvikui_keybinds_init(nullptr);
      break;
  }
  // Labels are read only after the family's store has been opened. The camera refresh that follows
  // does nothing outside the NES family.
  reload_all_players(m);
  launcher_binds_refresh_camera(m);
  launcher_binds_load_hotkey_labels(m);
}

// Only the labels are read again; the stores are not reopened. Needed after a player's source
// changes on N64, where the source picks the device shown. A null model is ignored further down.
void launcher_binds_refresh(LauncherModel* m) {
  reload_all_players(m);
}

// ---- Keys ----

void launcher_binds_set_button(LauncherModel* m, int32_t n, int32_t button, uint32_t code) {
  if (!m) return;
  const Family f = family_of(m);
  // N64 and PlayStation leave before the two-player test below, because their bindings reach all
  // eight players, and they have range checks of their own.
  if (f == FAMILY_N64) {
    launcher_binds_set_field(m, n, button, 0, N64_BIND_KEY, int32_t(code));
    return;
  }
  if (f == FAMILY_PSX) {
    launcher_binds_set_button_slot(m, n, button, 0, code);
    return;
  }
  // Only the lower bound of the button can be tested here; the upper one differs by store, so each
  // case tests it before it touches the store or the label.
  if (!first_two(n) || button < 0) return;
  const char* path = keybinds_path(f);
  const int32_t p = n - 1;
  switch (f) {
    case FAMILY_NES:
      if (button >= NES_BINDS_KEYS) return;
      rui_nes_binds_set(path, p, button, code);
      break;
    case FAMILY_GENESIS:
      if (button >= GENESIS_BINDS_BUTTONS) return;
      rui_genesis_binds_set_key(path, p, button, int32_t(code));
      break;
    case FAMILY_GB:
      if (button >= GB_BINDS_ACTIONS || n != 1) return;
      rui_gb_binds_set(path, button, code);
      break;
    default: {
      int32_t count = 0;
      const int32_t* rows = generic_positions(f, &count);
      if (button >= count) return;
      // The button is a screen position and must go through the table: on GBA, button 6 is row 4
      // (l). Setting and saving are separate calls in this store, so without the save the change
      // would not be asked to reach the file.
      trelvikui_keybinds_set_button(n, rows[button], code);
      trelvikui_keybinds_save();
      break;
    }
  }
  // The label is made from the code that was just set, without reading the store again. Every
  // refused request has returned before this line, so the label does not change for those.
  scancode_label(code, m->kb_label[p][button]);
}

// The slot goes to the store as given, but any slot other than 1 is shown in the primary label,
// which matches the contract in the header.
void launcher_binds_set_button_slot(LauncherModel* m, int32_t n, int32_t button, int32_t slot,
                                    uint32_t code) {
  if (!is_psx(m) || !player_ok(n) || button < 0 || button >= PSX_BINDS_INPUTS) return;
  const int32_t p = n - 1;
  rui_psx_binds_set_slot(keybinds_path(FAMILY_PSX), uint32_t(p), uint32_t(button), slot, code);
  scancode_label(code, slot == 1 ? m->kb_alt_label[p][button] : m->kb_label[p][button]);
}

void launcher_binds_set_field(LauncherModel* m, int32_t n, int32_t field, int32_t slot,
                              int32_t kind, int32_t value) {
  if (!m || family_of(m) != FAMILY_N64 || !player_ok(n) || field < 0 || field >= N64_BINDS_FIELDS)
    return;
  rui_n64_binds_set(keybinds_path(FAMILY_N64), n64_device_of(m, n), field, slot, kind, value);
  // Both devices are shared by every player.
  reload_all_players(m);
}

void launcher_binds_set_pad_button(LauncherModel* m, int32_t n, int32_t button, int32_t kind,
                                   int32_t code, int32_t direction) {
  if (!m || !player_ok(n) || button < 0) return;
  const Family f = family_of(m);
  const int32_t p = n - 1;
  if (f == FAMILY_PSX) {
    // A GUID is enough here; the player's source is not asked. Without one there is no profile to
    // write to, and the request is dropped.
    const char* guid = m->settings.pad_guid[p];
    if (button >= PSX_BINDS_INPUTS || !guid[0]) return;
    const char* ini = psx_input_ini_path();
    rui_psx_pad_binds_set(ini, guid, button, kind, code, direction);
    rui_psx_pad_binds_remember(ini, guid, m->pad_name[p], -1);
    // Read back from the store after the change, so the label has the same wording as the one
    // reload_player_display produces.
    rui_psx_pad_binds_label(ini, guid, button, m->pad_label[p][button], LAUNCHER_LABEL_SIZE);
  } else if (f == FAMILY_SNES) {
    if (!first_two(n) || button >= LAUNCHER_SNES_GAMEPAD_INPUTS) return;
    const char* token = snes_token(kind, code, direction);
    if (!token) return;
    char order[LAUNCHER_SNES_GAMEPAD_INPUTS][LAUNCHER_SNES_TOKEN_SIZE];
    // The order is written as a whole, so the eleven other tokens are read first and go back
    // unchanged. The button is a screen position and the file has another order: A is position 4
    // on the screen but 6 in the file, after Select and Start.
    snes_gamepad_read_config_order(p, order);
    lb_copy(order[kSnesUiToGamepadConfig[button]], LAUNCHER_SNES_TOKEN_SIZE, token);
    snes_gamepad_write_config_order(p, order);
    snes_gamepad_label(token, m->pad_label[p][button]);
  } else if (f == FAMILY_GENESIS) {
    if (!first_two(n) || button >= GENESIS_BINDS_BUTTONS) return;
    const char* path = keybinds_path(f);
    rui_genesis_binds_set_pad(path, p, button, kind, code, direction);
    // Asks the store what it now holds instead of using the arguments, so the label shows the
    // stored binding even if the store did not take the request.
    int32_t k = 0, index = 0, dir = 0;
    rui_genesis_binds_get_pad(path, p, button, &k, &index, &dir);
    genesis_pad_label(k, index, dir, m->pad_label[p][button]);
  }
}

void launcher_binds_reset_player(LauncherModel* m, int32_t n) {
  if (!m || !player_ok(n)) return;
  const Family f = family_of(m);
  const char* path = keybinds_path(f);
  const int32_t p = n - 1;
  if (f == FAMILY_N64) {
    // The device is shared, so this resets the bindings of each player on the same device, and all
    // labels must be read again.
    rui_n64_binds_reset_device(path, n64_device_of(m, n));
    reload_all_players(m);
    return;
  }
  if (f == FAMILY_PSX) {
    // A player who has a pad resets the pad's mapping, whatever the source shows now.
    if (m->settings.pad_guid[p][0])
      rui_psx_pad_binds_reset(psx_input_ini_path(), m->settings.pad_guid[p]);
    else
      rui_psx_binds_reset(path, uint32_t(p));
    reload_player_display(m, n);
    return;
  }
  if (!first_two(n)) return;
  switch (f) {
    case FAMILY_NES:
      rui_nes_binds_reset(path, p);
      break;
    case FAMILY_GENESIS:
      rui_genesis_binds_reset(path, p);
      break;
    case FAMILY_GB:
      // Player 2 passes the two-player test but has no keys in this store, so nothing is reset for
      // that player.
      if (n == 1) rui_gb_binds_reset(path);
      break;
    default:
      // The keyboard rows and the SNES gamepad order are in different files, so both must be
      // reset. The generic store takes the player from 1 (`n`), the gamepad order from 0 (`p`).
      trelvikui_keybinds_reset_player(n);
      trelvikui_keybinds_save();
      if (f == FAMILY_SNES) snes_gamepad_reset_player(p);
      break;
  }
  reload_player_display(m, n);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int32_t n) {
  if (!is_psx(m) || !player_ok(n)) return;
  rui_psx_binds_save(keybinds_path(FAMILY_PSX));
  reload_player_display(m, n);
}

// The range test stands before the array access and must stay there, since n - 1 is used as an
// index. A null model gives 0.
int32_t launcher_binds_wants_pad_capture(const LauncherModel* m, int32_t n) {
  return m && family_of(m) == FAMILY_N64 && player_ok(n) &&
                 m->settings.player_source[n - 1] == LAUNCHER_SOURCE_GAMEPAD
             ? 1
             : 0;
}

// ---- NES camera and Zapper ----

void launcher_binds_set_camera(LauncherModel* m, int32_t action, uint32_t code) {
  if (!m || family_of(m) != FAMILY_NES || action < 0 || action >= LAUNCHER_CAMERA_ACTIONS) return;
  rui_nes_camera_bind_set(keybinds_path(FAMILY_NES), action, code);
  scancode_label(code, m->camera_label[action]);
}

void launcher_binds_reset_camera(LauncherModel* m) {
  if (!m || family_of(m) != FAMILY_NES) return;
  rui_nes_camera_bind_reset(keybinds_path(FAMILY_NES));
  launcher_binds_refresh_camera(m);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
  if (!m || family_of(m) != FAMILY_NES) return;
  for (int32_t a = 0; a < LAUNCHER_CAMERA_ACTIONS; ++a)
    scancode_label(rui_nes_camera_bind_get(keybinds_path(FAMILY_NES), a), m->camera_label[a]);
}

// Takes no model and so cannot test the family: call it only for the NES family, because
// keybinds_path returns the host's file whatever family that file belongs to. The model's own
// zapper fields are not changed here; the caller keeps them in step.
void launcher_binds_set_zapper(int32_t mouse, int32_t crosshair) {
  rui_nes_zapper_set(keybinds_path(FAMILY_NES), mouse, crosshair);
}

// ---- PlayStation gamepad profiles ----

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
  if (!is_psx(m)) return;
  for (int32_t i = 0; i < LAUNCHER_MAX_PLAYERS; ++i) {
    const char* guid = m->settings.pad_guid[i];
    if (m->settings.player_source[i] != LAUNCHER_SOURCE_GAMEPAD || !guid[0] ||
        usable_name(m->pad_name[i]))
      continue;
    char name[PSX_PAD_NAME_SIZE];
    stored_name(guid, name);
    if (!usable_name(name)) fallback_name(guid, name);
    set_pad_name(m, i, name);
  }
}

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPad* pads, int32_t count) {
  if (!is_psx(m)) return;
  const bool have_pads = pads && count > 0;
  const int32_t visible = launcher_model_visible_player_count(m);
  for (int32_t i = 0; i < visible && i < LAUNCHER_MAX_PLAYERS; ++i) {
    if (m->settings.player_source[i] != LAUNCHER_SOURCE_GAMEPAD) continue;
    // A player who already has a GUID keeps it, even while that pad is away and others are
    // connected. The GUID is read after this call because the call may have set it.
    if (!m->settings.pad_guid[i][0]) assign_pad(m, i, pads, count);
    const char* guid = m->settings.pad_guid[i];
    if (!guid[0]) continue;

    const LauncherPad* pad = have_pads ? pad_with_guid(pads, count, guid) : nullptr;
    char name[PSX_PAD_NAME_SIZE];
    if (pad) {
      // SDL gives a pad a new instance id when it is connected again, so the id is taken afresh
      // every frame, while the GUID keeps the player tied to the pad.
      m->pad_instance_id[i] = int32_t(pad->instance_id);
      if (rui_psx_pad_binds_name_is_custom(psx_input_ini_path(), guid)) {
        // The player's own name wins over what the pad reports.
        stored_name(guid, name);
        if (name[0]) set_pad_name(m, i, name);
      } else if (usable_name(pad->name) && std::strcmp(pad->name, m->pad_name[i]) != 0) {
        set_pad_name(m, i, pad->name);
        rui_psx_pad_binds_remember(psx_input_ini_path(), guid, m->pad_name[i], -1);
      }
      continue;
    }
    // Not connected: the remembered name, else a name made from the GUID.
    stored_name(guid, name);
    if (usable_name(name)) {
      set_pad_name(m, i, name);
    } else if (!usable_name(m->pad_name[i])) {
      fallback_name(guid, name);
      set_pad_name(m, i, name);
    }
    m->pad_instance_id[i] = 0;
  }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int32_t index) {
  if (!is_psx(m)) return;
  // An index outside the range is moved to the nearest player instead of being refused: -1 becomes
  // 0 and 9 becomes 7.
  const int32_t i = index < 0                       ? 0
                    : index >= LAUNCHER_MAX_PLAYERS ? LAUNCHER_MAX_PLAYERS - 1
                                                    : index;
  const char* guid = m->settings.pad_guid[i];
  if (m->settings.player_source[i] != LAUNCHER_SOURCE_GAMEPAD || !guid[0]) return;
  char name[PSX_PAD_NAME_SIZE];
  stored_name(guid, name);
  if (usable_name(name)) set_pad_name(m, i, name);
  m->settings.player_deadzone[i] = rui_psx_pad_binds_deadzone(psx_input_ini_path(), guid);
  // The mapping belongs to the pad, so the labels must follow the GUID. The display function
  // counts players from 1, hence i + 1.
  reload_player_display(m, i + 1);
}

// The new name is put in the model as well, so the screen shows it without waiting for the next
// sync. An empty name is ignored and does not clear the old one.
void launcher_binds_rename_psx_gamepad(LauncherModel* m, int32_t n, const char* name) {
  if (!is_psx(m) || !player_ok(n) || !name || !name[0]) return;
  const int32_t i = n - 1;
  const char* guid = m->settings.pad_guid[i];
  if (!guid[0]) return;
  rui_psx_pad_binds_rename(psx_input_ini_path(), guid, name);
  set_pad_name(m, i, name);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int32_t n) {
  if (!is_psx(m) || !player_ok(n)) return;
  const int32_t i = n - 1;
  const char* guid = m->settings.pad_guid[i];
  if (m->settings.player_source[i] != LAUNCHER_SOURCE_GAMEPAD || !guid[0]) return;
  const char* ini = psx_input_ini_path();
  char name[PSX_PAD_NAME_SIZE];
  if (usable_name(m->pad_name[i]))
    lb_copy(name, sizeof name, m->pad_name[i]);
  else
    fallback_name(guid, name);
  // Read before the save and handed back with it, so that saving a profile does not change whether
  // its name counts as the player's own. The deadzone is held to 0..100 for the file only: 140 is
  // stored as 100 while the model keeps its value.
  const int32_t custom = rui_psx_pad_binds_name_is_custom(ini, guid);
  rui_psx_pad_binds_save_profile(ini, guid, name, custom,
                                 clamp_percent(m->settings.player_deadzone[i]));
  set_pad_name(m, i, name);
  reload_player_display(m, n);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int32_t n) {
  if (!is_psx(m) || !player_ok(n)) return;
  // A copy, because the loop below compares each player with this GUID while it passes players to
  // launcher_model_set_source, which works on the same model fields.
  char guid[PSX_PAD_GUID_SIZE];
  lb_copy(guid, sizeof guid, m->settings.pad_guid[n - 1]);
  if (!guid[0]) return;
  rui_psx_pad_binds_delete(psx_input_ini_path(), guid);
  for (int32_t j = 0; j < LAUNCHER_MAX_PLAYERS; ++j) {
    if (m->settings.player_source[j] == LAUNCHER_SOURCE_GAMEPAD &&
        std::strcmp(m->settings.pad_guid[j], guid) == 0)
      launcher_model_set_source(m, j, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  }
  reload_all_players(m);
}

// Covers all eight players, not only the visible ones that the sync looks at. Players are handled
// in order, and each one first gets a pad if needed, then a name, then a saved profile.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPad* pads, int32_t count) {
  if (!is_psx(m)) return;
  const bool have_pads = pads && count > 0;
  const char* ini = psx_input_ini_path();
  for (int32_t i = 0; i < LAUNCHER_MAX_PLAYERS; ++i) {
    if (m->settings.player_source[i] != LAUNCHER_SOURCE_GAMEPAD) continue;
    if (!m->settings.pad_guid[i][0] && have_pads) {
      // The first pad that no earlier gamepad player took, else the first pad.
      const LauncherPad* pick = &pads[0];
      for (int32_t k = 0; k < count; ++k) {
        bool taken = false;
        // Only players before `i` are compared; they have had their turn and hold their final
        // pads. With pads A and B and two players without a pad, the first takes A and the second
        // finds A taken and gets B.
        for (int32_t j = 0; j < i && !taken; ++j)
          taken = m->settings.player_source[j] == LAUNCHER_SOURCE_GAMEPAD &&
                  m->settings.pad_guid[j][0] &&
                  std::strcmp(m->settings.pad_guid[j], pads[k].guid) == 0;
        if (!taken) {
          pick = &pads[k];
          break;
        }
      }
      launcher_model_set_source(m, i, LAUNCHER_SOURCE_GAMEPAD, int32_t(pick->instance_id),
                                pick->name, pick->guid);
    }
    const char* guid = m->settings.pad_guid[i];
    // A player still without a GUID, for example with no pad connected, has no profile to save and
    // is passed over.
    if (!guid[0]) continue;
    const int32_t custom = rui_psx_pad_binds_name_is_custom(ini, guid);
    char name[PSX_PAD_NAME_SIZE];
    // A name the player chose is read from the file and wins over the model's and the pad's.
    // Otherwise the name is the model's or one built from the GUID, until a connected pad with
    // this GUID reports its own.
    if (custom) {
      stored_name(guid, name);
      if (!name[0]) fallback_name(guid, name);
    } else {
      if (usable_name(m->pad_name[i]))
        lb_copy(name, sizeof name, m->pad_name[i]);
      else
        fallback_name(guid, name);
      // The connected pad's own name, when it reports one, is the freshest.
      for (int32_t k = 0; have_pads && k < count; ++k) {
        if (std::strcmp(pads[k].guid, guid) != 0 || !pads[k].name[0]) continue;
        lb_copy(name, sizeof name, pads[k].name);
        set_pad_name(m, i, pads[k].name);
        m->pad_instance_id[i] = int32_t(pads[k].instance_id);
        break;
      }
    }
    rui_psx_pad_binds_save_profile(ini, guid, name, custom,
                                   clamp_percent(m->settings.player_deadzone[i]));
  }
}

int32_t launcher_binds_psx_known_count(void) {
  return rui_psx_pad_binds_known_count(psx_input_ini_path());
}

int32_t launcher_binds_psx_known_at(int32_t index, char* guid_out, int32_t guid_size,
                                    char* name_out, int32_t name_size) {
  return rui_psx_pad_binds_known_at(psx_input_ini_path(), index, guid_out, guid_size, name_out,
                                    name_size);
}

// A missing GUID is answered here, without asking the store.
int32_t launcher_binds_psx_name_is_custom(const char* guid) {
  if (!guid || !guid[0]) return 0;
  return rui_psx_pad_binds_name_is_custom(psx_input_ini_path(), guid);
}
