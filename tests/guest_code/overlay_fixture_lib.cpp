// A compiled overlay library for the loader tests, built in several variants (see
// CMakeLists.txt): the guest functions at 0x80100000 and 0x80100100 written by hand in the
// overlay library form. The first loads the word at a0, adds 5 and stores it at a0 + 4; the
// second stores a word into its own code.
#include <stdint.h>

#include "runtime/cpu_state.h"
#include "runtime/guest_code/overlay_loader.h"

#ifndef FIXTURE_ABI
#define FIXTURE_ABI 21
#endif

namespace {
const OverlayRuntimeCallbacks* s_cb = nullptr;
uint32_t s_pending = 0;  // cycles counted but not charged yet
}  // namespace

extern "C" {

// Cycles the first function charges; a test sets it to what the interpreter charges.
__attribute__((visibility("default"))) uint32_t fixture_cycles = 4;
__attribute__((visibility("default"))) uint32_t fixture_init_calls = 0;
__attribute__((visibility("default"))) uint32_t fixture_add = 5;
// When set, the first function reports that it cannot run from the entry it was given.
__attribute__((visibility("default"))) uint32_t fixture_bad_entry = 0;

#ifndef FIXTURE_NO_ABI
__attribute__((visibility("default"))) uint32_t overlay_abi(void) {
  return FIXTURE_ABI;
}
#endif

#ifdef FIXTURE_PAIR
__attribute__((visibility("default"))) uint64_t overlay_pair_id(void) {
  return FIXTURE_PAIR;
}
#endif

#ifndef FIXTURE_NO_INIT
__attribute__((visibility("default"))) void overlay_init(const OverlayRuntimeCallbacks* cb) {
  s_cb = cb;
  ++fixture_init_calls;
}
#endif

#ifndef FIXTURE_NO_FLUSH
__attribute__((visibility("default"))) void overlay_flush_cycles(void) {
  if (s_pending && s_cb) {
    const uint32_t n = s_pending;
    s_pending = 0;
    reinterpret_cast<void (*)(uint32_t)>(s_cb->slot[3])(n);
  }
}
#endif

__attribute__((visibility("default"))) void func_80100000(CPUState* ctx) {
  if (fixture_bad_entry) {
    reinterpret_cast<void (*)(CPUState*, int32_t, uint32_t)>(s_cb->slot[16])(ctx, 0, 0x80100000u);
    return;
  }
  s_pending += fixture_cycles;
  const uint32_t v = ctx->read_word(ctx->gpr[4]) + fixture_add;
  ctx->gpr[2] = v;
  ctx->write_word(ctx->gpr[4] + 4, v);
  ctx->pc = ctx->gpr[31];  // jr ra
}

#ifndef FIXTURE_SKIP_SECOND
__attribute__((visibility("default"))) void func_80100100(CPUState* ctx) {
  ctx->write_word(0x80100108u, 0);
  ctx->pc = ctx->gpr[31];
}
#endif
}
