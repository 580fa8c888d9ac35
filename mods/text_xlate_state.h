// The text translation's inner pieces and limits, for the module itself and its tests only:
// the text hash, the hex decoders of the table files, the full-width encoding and the reset to
// the program-start state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Terminator modes of a translation ("term" of a table entry) and terminator kinds of a
// string found in guest memory.
enum : int32_t {
  XLATE_TERM_NONE = 0,  // "none": nothing after the text
  XLATE_TERM_NUL = 1,   // "nul" (the default): one 0x00
  XLATE_TERM_FFFF = 2,  // "ffff": 0xFF 0xFF, newlines as 0xFE 0xFF
};

// 64-bit FNV-1a with its own start value, over the bytes without their terminator.
inline constexpr uint64_t XLATE_HASH_START = 0x14650FB0739D0383ull;
inline constexpr uint64_t XLATE_HASH_PRIME = 0x100000001B3ull;

inline constexpr uint32_t XLATE_FIXED_PASS_PERIOD = 512;  // calls between fixed-address passes
inline constexpr uint32_t XLATE_STRING_MAX = 511;         // longest argument string examined
inline constexpr uint32_t XLATE_CAPTURE_MAX = 60000;      // distinct strings kept
inline constexpr uint32_t XLATE_CAPTURE_BYTES = 96;       // bytes kept of each
// A replacement goes this far below the stack pointer (rounded down to 8), out of reach of
// the frame of the function it is passed to; the stack must lie at or above the floor.
inline constexpr uint32_t XLATE_SCRATCH_BELOW_SP = 0x900;
inline constexpr uint32_t XLATE_STACK_FLOOR = 0x80001000u;
inline constexpr uint32_t XLATE_SCRATCH_MAX = 512;  // longest replacement written
// Each further replacement for the same call goes one slot lower, so that two translated
// arguments of one call keep their own texts; a slot holds the longest one and its terminator.
inline constexpr uint32_t XLATE_SCRATCH_SLOT = 0x208;
inline constexpr uint32_t XLATE_SCRATCH_RING = 32;  // recent replacements not examined again
inline constexpr uint32_t XLATE_SCRATCH_SPAN = 516;

uint64_t text_xlate_hash(const uint8_t* bytes, size_t n);
// Pairs of hex digits from the start; a lone last digit is ignored, any other character
// gives an empty result.
std::vector<uint8_t> hex_to_bytes(const std::string& text);
// The same bytes as little-endian halfwords; an odd byte count gives an empty result.
std::vector<uint16_t> hex_to_halfwords(const std::string& text);
// The two-byte full-width code that stands for an ASCII character (0x8140, the full-width
// space, for anything without one).
uint16_t fw_sjis_for_ascii(uint32_t c);
// Appends the encoded text: CR, FF and LF as themselves, every other character as its
// full-width code, high byte first unless PSX_XLATE_LE starts with "1".
void sj_transcode(const std::string& text, std::vector<uint8_t>& out);
// Back to the state at program start: language "en", no directory, no tables or captured
// strings, counters, ring and switches cleared, the environment read afresh.
void text_xlate_reset(void);
