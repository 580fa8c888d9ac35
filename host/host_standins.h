// Pad input services of the front end's input module, until that module lands:
// host_standins.cpp holds weak definitions that do the least. The signatures are the ones the
// module must keep; when it lands it moves these declarations into its own header.
#pragma once

void close_controller(void);
int dev_any_input_enabled(void);  // the developer input switch
// Samples the players' pads into the controller ports.
void sample_pad_into_sio(void);
// Opens the players' gamepads and publishes both ports' connection, mode and capability.
void refresh_player_devices(void);
