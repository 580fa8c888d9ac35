// Weak stand-ins for what the front end calls in modules not built yet. Each does the least,
// and the module's own definition replaces it at link time; a module that lands deletes its
// entries here and its lines in tests/house/weak_allowlist.txt.

#include "runtime/cpu_state.h"
#include "runtime/guest_code/autocompile.h"
#include "runtime/guest_code/code_provider.h"
#include "runtime/guest_code/overlay_backend.h"
#include "runtime/guest_code/overlay_loader.h"

#define WEAK __attribute__((weak))

