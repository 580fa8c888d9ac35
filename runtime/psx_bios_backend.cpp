/*
 * Forwards both guest-code calls to the active backend's function pointers, reading the active
 * pointer once per call.
 */
#include "runtime/psx_bios_backend.h"

void psx_dispatch(CPUState* ctx, uint32_t pc) {
  const PsxBiosBackend* b = psx_bios_active;
  if (b && b->dispatch) b->dispatch(ctx, pc);
}

void psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_pc) {
  const PsxBiosBackend* b = psx_bios_active;
  if (b && b->dispatch_call) b->dispatch_call(ctx, pc, return_pc);
}
