// Weak stand-ins for what the state library calls in front-end modules not built yet. Each does
// the least, and the module's own definition replaces it at link time; a module that lands
// deletes its entries here and its lines in tests/house/weak_allowlist.txt.
#include "host/savestate_notify.h"

#define WEAK __attribute__((weak))

// The front end's save-state hooks: nobody to tell until the notifications land.
WEAK void psx_frontend_on_savestate_notify(int, int, int) {}
WEAK void psx_frontend_on_savestate_loaded(void) {}
