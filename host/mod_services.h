// Front-end services for mods. The display-aspect setters are built; the rest is not built
// yet: until it lands, the front end holds weak stand-ins that do the least (see
// host/host_standins.cpp and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

// Keeps the widescreen projection of the GTE and the GPU in step with the display aspect.
void refresh_widescreen_projection(void);

// A fixed display aspect num:den (each 1..99, from 4:3 to 32:9); the adaptive view goes off.
// -> 1 accepted, 0 rejected (nothing changes; the reason on standard error).
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
// The adaptive view on, widening from the current aspect up to num:den (the same bounds).
// -> 1 accepted, 0 rejected.
int psx_mod_set_adaptive_display_aspect(uint32_t num, uint32_t den);
