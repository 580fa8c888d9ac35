// The N64 family's bindings, kept in input.cfg: two devices (the keyboard, and one gamepad
// device shared by every gamepad player), each binding 18 inputs in two slots. A binding is a
// kind and a value (a scancode, a button or an axis number). Every change rewrites the file
// whole. Main thread of the launcher only.
//
// Every operation takes the path of input.cfg first (null or empty: "input.cfg" in the working
// directory) and loads the store from it when it has not been loaded yet.
#pragma once

#include <stdint.h>

enum {
  N64_BINDS_DEVICE_KB = 0,
  N64_BINDS_DEVICE_PAD = 1,
  N64_BINDS_FIELDS = 18,
  N64_BINDS_SLOTS = 2,
};

// Kinds of a binding, as the file spells them.
enum {
  N64_BIND_NONE = 0,          // "none", value -1
  N64_BIND_KEY = 1,           // "key:<SDL scancode>"
  N64_BIND_BUTTON = 2,        // "button:<SDL gamepad button>"
  N64_BIND_AXIS_POS = 3,      // "axis+:<SDL gamepad axis>"
  N64_BIND_AXIS_NEG = 4,      // "axis-:<axis>"
  N64_BIND_JOY_BUTTON = 5,    // "joybtn:<raw joystick button>"
  N64_BIND_JOY_AXIS_POS = 6,  // "joyaxis+:<raw axis>"
  N64_BIND_JOY_AXIS_NEG = 7,  // "joyaxis-:<raw axis>"
};

// The defaults, then whatever the file says; a missing file is not created.
void rui_n64_binds_init(const char* path);
// Kind 0 and value -1 for a device, field or slot out of range.
void rui_n64_binds_get(const char* path, int32_t device, int32_t field, int32_t slot,
                       int32_t* out_kind, int32_t* out_value);
void rui_n64_binds_set(const char* path, int32_t device, int32_t field, int32_t slot, int32_t kind,
                       int32_t value);
void rui_n64_binds_reset_device(const char* path, int32_t device);
// "Left Shift", "D-Pad Up", "L-Stick Left", "Btn 3", "—" for none ...; cut to the buffer.
void rui_n64_binds_label(int32_t kind, int32_t value, char* out, int32_t size);
