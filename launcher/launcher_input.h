// The launcher's own view of the gamepads, through SDL3's gamepad interface (SDL's gamepad part
// must be initialised): once a frame the connected pads are listed, opened (at most eight at
// once) and, when asked, their gyroscopes read. Keyboard input reaches the launcher as SDL events
// instead. Main thread of the launcher only.
#pragma once

#include <stdint.h>

enum { LAUNCHER_INPUT_MAX_PADS = 8 };

// One listed gamepad.
typedef struct LauncherPad {
  uint32_t instance_id;  // SDL's id for this connection
  char name[64];         // SDL's name, "Gamepad" when it has none
  char guid[40];         // SDL's GUID text, 32 hexadecimal digits
  int32_t gyro_valid;    // a gyroscope reading was taken in this poll
  float gyro_rate;       // the third gyroscope value, radians per second
} LauncherPad;

// Fills up to `capacity` records (at most eight) with the connected pads in SDL's order and
// returns how many; opens the ones not yet open and closes those no longer listed. With
// `want_gyro` the pads' gyroscopes are switched on and read, without it switched off.
int32_t launcher_input_poll(LauncherPad* out, int32_t capacity, int32_t want_gyro);
// 1 when the open pad holds no button and every axis lies within -7999..7999 (also for a pad
// that is not open); 0 otherwise.
int32_t launcher_input_gamepad_at_rest(int32_t instance_id);
// Bit b set while SDL gamepad button b (0..25) is held; 0 for a pad that is not open.
uint32_t launcher_input_gamepad_button_mask(int32_t instance_id);
// Closes every open pad, its gyroscope switched off first.
void launcher_input_shutdown(void);
