// The BIOS images compiled into the build and the activation of one of them. Activation
// makes psx_dispatch and psx_dispatch_call run through that backend and copies its
// descriptor, which the dispatcher, the kernel check and the boot skip read.
#pragma once

#include <stdint.h>

#include "runtime/psx_bios_backend.h"

// A slot whose unit is not linked into this program is null; every walk skips it and any
// backend without an image.
extern const PsxBiosBackend* const psx_bios_registry[];
extern const uint32_t psx_bios_registry_count;

// -> the first registered backend whose image identifier equals the text; null for null.
const PsxBiosBackend* psx_bios_find(const char* image_id);
// -> the first registered backend whose image is the one expected next to the executable.
const PsxBiosBackend* psx_bios_bundled(void);
// 1 when some registered image is not the bundled one (the user could pick it instead).
int psx_bios_has_selectable(void);
// 0 for null or a backend without an image. Otherwise makes it active, copies its
// descriptor and tables, switches BIOS call emulation and boot skip off and returns 1.
int psx_bios_activate(const PsxBiosBackend* backend);
