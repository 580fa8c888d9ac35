// Front-end services for mods. Not built yet: until they land, the front end holds weak
// stand-ins that do the least (see host/host_standins.cpp and tests/house/weak_allowlist.txt).
#pragma once

// Keeps the widescreen projection of the GTE and the GPU in step with the display aspect.
void refresh_widescreen_projection(void);
