/*
 * Holds the table of compiled-in BIOS backends and the globals describing the active one. The
 * lookups walk the table in order and return a backend that can be passed to psx_bios_activate,
 * which fills the globals psx_dispatch and its companions read.
 */
#include "runtime/psx_bios_registry.h"

#include <stdio.h>
#include <string.h>

#include "runtime/bios_hle.h"
#include "runtime/memory.h"

// A weak reference: a program linked without the BIOS unit still links, and its registry
// slot reads as null.
extern const PsxBiosBackend OpenBIOS_psx_bios_backend __attribute__((weak));

const PsxBiosBackend* const psx_bios_registry[] = {&OpenBIOS_psx_bios_backend};
// Counts slots, null ones included: the single entry gives 1 even when its unit is not linked.
const uint32_t psx_bios_registry_count = sizeof(psx_bios_registry) / sizeof(psx_bios_registry[0]);

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxDispatchEntry* psx_bios_dispatch_table = nullptr;
uint32_t psx_bios_dispatch_table_count = 0;

// Null stands for an empty slot or a missing descriptor alike, so callers need one test.
static const PsxBiosImage* registered_image(uint32_t i) {
  const PsxBiosBackend* b = psx_bios_registry[i];
  return b ? b->image : nullptr;
}

const PsxBiosBackend* psx_bios_find(const char* image_id) {
  if (!image_id) return nullptr;
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosImage* im = registered_image(i);
    if (im && im->image_id && strcmp(im->image_id, image_id) == 0) return psx_bios_registry[i];
  }
  return nullptr;
}

const PsxBiosBackend* psx_bios_bundled(void) {
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosImage* im = registered_image(i);
    if (im && im->bundled) return psx_bios_registry[i];
  }
  return nullptr;
}

int psx_bios_has_selectable(void) {
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosImage* im = registered_image(i);
    if (im && !im->bundled) return 1;
  }
  return 0;
}

int psx_bios_activate(const PsxBiosBackend* backend) {
  // Nothing is written before this check, so a refused call leaves the previous activation in
  // place.
  if (!backend || !backend->image) {
    fprintf(stderr, "psxtrelvik: no BIOS backend activated: %s\n", backend ? "it has no image descriptor" : "none given");
    return 0;
  }
  psx_bios_active = backend;
  psx_bios_image = *backend->image;
  psx_bios_kernel_bodies = backend->kernel_bodies;
  // A null table forces its count to 0, whatever the backend states, so a search bounded by the
  // count reads nothing.
  psx_bios_kernel_body_count = backend->kernel_bodies ? backend->kernel_body_count : 0;
  psx_bios_dispatch_table = backend->dispatch_table;
  psx_bios_dispatch_table_count = backend->dispatch_table ? backend->dispatch_table_count : 0;
  // Verdicts of the kernel check are kept per body of the previous table: start afresh.
  psx_kernel_bless_reset_for_boot();
  // Runs on each successful activation, so call emulation or boot skip must be configured
  // afterwards.
  psx_bios_hle_configure(0, 0);
  return 1;
}
