// The overlay of the compiled-overlay test: code a game would load at 0x80100000 at run time.
// main(a0 = array, a1 = count, a2 = result) calls sum(a0, a1), squares the sum and stores it
// at a2; sum adds up a1 words from a0.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/mips_asm.h"

namespace overlay_image {

inline constexpr uint32_t kBase = 0x80100000u;
inline constexpr uint32_t kMain = 0x80100000u;
inline constexpr uint32_t kSum = 0x80100040u;

inline std::vector<uint8_t> bytes() {
  using namespace mips;
  Asm a(kBase);
  a.emit(addiu(sp, sp, -8)).emit(sw(ra, 4, sp)).emit(sw(a2, 0, sp));
  a.jal("sum").emit(nop);
  a.emit(lw(a2, 0, sp)).emit(mult(v0, v0)).emit(mflo(v0));
  a.emit(sw(v0, 0, a2)).emit(lw(ra, 4, sp)).emit(jr(ra)).emit(addiu(sp, sp, 8));
  a.org(kSum).label("sum");
  a.emit(addu(v0, zero, zero));
  a.label("loop").emit(lw(t0, 0, a0)).emit(addiu(a1, a1, -1)).emit(addu(v0, v0, t0));
  a.bne(a1, zero, "loop").emit(addiu(a0, a0, 4));
  a.emit(jr(ra)).emit(nop);
  return a.bytes();
}

}  // namespace overlay_image
