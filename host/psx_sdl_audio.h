// Host audio through an SDL audio stream. Not built yet: until it lands, each caller's library
// holds a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

extern uint32_t sdl_audio_device;  // 0 while no stream is open
bool psx_sdl_audio_clear(void);
void psx_sdl_audio_close(void);
void sdl_audio_pump(int sink);
void sdl_audio_pump_midframe(void);
