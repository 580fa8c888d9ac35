// A second, independent model of the geometry coprocessor for the tests: it works on the 64
// register words directly, decoding them into plain 64-bit numbers, applying the formulas
// step by step and encoding the result back in canonical form. Nothing of the code under
// test is used.
#pragma once

#include <cstdint>

struct RefRegs {
  uint32_t d[32];  // data registers
  uint32_t c[32];  // control registers
};

// Runs one command (a defined command number) on canonical registers.
void ref_command(RefRegs& r, uint32_t cmd);

// The perspective quotient H / SZ3 as the coprocessor's reciprocal method gives it; sets
// *overflow when the division saturates with the overflow flag.
uint32_t ref_divide(uint32_t h, uint32_t sz3, bool* overflow);

uint32_t ref_lzcr(uint32_t lzcs);
uint32_t ref_packed_colour(uint32_t ir1, uint32_t ir2, uint32_t ir3);
