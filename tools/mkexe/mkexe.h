// ELF -> PS-X EXE (or flat binary) conversion for guest programs built with the mipsel
// cross compiler, with a check that the code uses only instructions the R3000A has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t MKEXE_HEADER_SIZE = 2048;
inline constexpr uint32_t MKEXE_RAM_BEGIN = 0x80000000;
inline constexpr uint32_t MKEXE_RAM_END = 0x80200000;
inline constexpr uint32_t MKEXE_MAX_IMAGE = 0x200000;
inline constexpr uint32_t MKEXE_MAX_PAD = 0x1000000;
inline constexpr uint32_t MKEXE_DEFAULT_STACK = 0x801FFFF0;
inline constexpr const char *MKEXE_REGION_TEXT = "psxtrelvik guest program";

struct MkexeOptions {
    // The header's stack base and size; the initial sp (saved_sp) is their sum, which is
    // also what a BIOS loader computes from the two fields.
    uint32_t stack_addr = MKEXE_DEFAULT_STACK;
    uint32_t stack_size = 0;
    bool isa_check = true;
    bool raw = false;     // flat image placed by load address instead of a PS-X EXE
    uint32_t pad_to = 0;  // raw only: zero-pad the image to this many bytes (0 = no padding)
};

struct MkexeImage {
    std::vector<uint8_t> file;  // what goes into the output file
    uint32_t load_addr = 0;     // address of the image's first byte
    uint32_t image_size = 0;    // bytes of the image before padding
    uint32_t pc0 = 0;
    uint32_t gp0 = 0;
    uint32_t bss_addr = 0;
    uint32_t bss_size = 0;
};

struct MkexeArgs {
    std::string input;
    std::string output;
    MkexeOptions options;
};

// Converts an ELF32 little-endian MIPS executable. Returns false with the reason in error
// (and out untouched) for any input it cannot turn into a file the loaders accept.
bool mkexe_convert(const std::vector<uint8_t> &elf, const MkexeOptions &options, MkexeImage &out,
                   std::string &error);

// nullptr when the R3000A executes this word as an instruction; otherwise what the word
// is (for example "clz/mul/madd (SPECIAL2, MIPS32)").
const char *mkexe_isa_problem(uint32_t word);

// Parses the command line (argv[0] is the program name). Returns 1 on success, 0 with a
// message in error for bad arguments, -1 when help was asked for.
int mkexe_parse_args(int argc, const char *const *argv, MkexeArgs &args, std::string &error);
const char *mkexe_usage();

bool mkexe_read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error);
// Writes through a temporary file in the same directory and a rename, so a failed run
// never leaves a half-written output behind.
bool mkexe_write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error);
