/*
 * Turns the bytes of a 32-bit little-endian MIPS ELF executable into a PS-X EXE or a flat ROM
 * image, and supplies the argument parsing and file access around that. mkexe_convert has
 * parse_elf validate the headers and collect segments and sections, then hands them to convert_exe
 * or convert_raw. Those two check the layout, run the instruction check if it is enabled, and copy
 * segment data into a zero-filled buffer. Later steps rely on the segment limits parse_elf
 * enforced, so it must run first. Results are built in locals and moved to the caller only on
 * success; on failure the reason is left in error.
 */
#include "tools/mkexe/mkexe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

// Sizes of the ELF32 records in the file. parse_elf insists that the file's own program and
// section header entry sizes equal these, because it steps through the tables with them.
constexpr uint32_t ELF_HEADER_SIZE = 52;
constexpr uint32_t ELF_PHDR_SIZE = 32;
constexpr uint32_t ELF_SHDR_SIZE = 40;
constexpr uint32_t ELF_SYM_SIZE = 16;
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t EM_MIPS = 8;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PF_X = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHF_ALLOC = 2;
constexpr uint32_t SHF_EXECINSTR = 4;
// Larger inputs are not guest programs; refusing them keeps a wrong path from eating memory.
constexpr uint64_t MKEXE_MAX_INPUT = 256ull << 20;

// A loadable segment. After parse_elf, filesz never exceeds memsz, the data lies within the file,
// and the address ranges do not wrap. The bytes from filesz up to memsz are the zero-filled tail.
struct Segment {
    // Position in the file's program header table, not in Elf::loads, where skipped entries leave
    // gaps. Messages can then name the segment by the file's numbering.
    uint32_t index;
    uint32_t offset;
    uint32_t vaddr;
    uint32_t paddr;
    uint32_t filesz;
    uint32_t memsz;
    uint32_t flags;
};

struct Section {
    uint32_t type;
    uint32_t flags;
    uint32_t addr;
    uint32_t offset;
    uint32_t size;
    // For a symbol table, the index of the section holding its names. It can index Elf::sections
    // directly because parse_elf stores section headers without skipping entries.
    uint32_t link;
};

// After a successful parse loads is not empty, but sections is empty for a file without section
// headers, and check_isa then falls back to segments.
struct Elf {
    uint32_t entry = 0;
    std::vector<Segment> loads;
    std::vector<Section> sections;
};

// Like rd32 and wr32, works byte by byte in little-endian order, so host byte order and alignment
// do not matter. None of them checks bounds; the caller must.
uint16_t rd16(const std::vector<uint8_t> &b, uint64_t o)
{
    return static_cast<uint16_t>(b[o] | (b[o + 1] << 8));
}

uint32_t rd32(const std::vector<uint8_t> &b, uint64_t o)
{
    // The casts come before the shifts because a byte would otherwise promote to int, and 0x80 <<
    // 24 does not fit in one.
    return static_cast<uint32_t>(b[o]) | (static_cast<uint32_t>(b[o + 1]) << 8) |
           (static_cast<uint32_t>(b[o + 2]) << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}

void wr32(std::vector<uint8_t> &b, uint64_t o, uint32_t v)
{
    // Lowest byte first: 0x80010000 is stored as 00 00 01 80.
    for (int i = 0; i < 4; i++)
        b[o + i] = static_cast<uint8_t>(v >> (8 * i));
}

const char *elf_type_name(uint16_t type)
{
    switch (type) {
    case 1: return "a relocatable object";
    case 3: return "a shared object";
    case 4: return "a core file";
    default: return "not an executable";
    }
}

bool parse_elf(const std::vector<uint8_t> &b, Elf &elf, std::string &error)
{
    const uint64_t size = b.size();
    // The size test comes first so that a file shorter than four bytes is rejected before b[0] to
    // b[3] are read.
    if (size < 4 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
        error = "not an ELF file (no \\x7FELF magic at the start)";
        return false;
    }
    if (size < ELF_HEADER_SIZE) {
        error = fmt::format("truncated ELF file: {} bytes, shorter than the {}-byte ELF header", size,
                            ELF_HEADER_SIZE);
        return false;
    }
    // Class and byte order are settled before reading wider fields, since they decide where those
    // fields lie and how their bytes are ordered.
    if (b[4] != 1) {
        error = b[4] == 2 ? "64-bit ELF file: a 32-bit (ELF32) MIPS executable is needed"
                          : fmt::format("unknown ELF class {}: a 32-bit (ELF32) MIPS executable is needed", b[4]);
        return false;
    }
    if (b[5] != 1) {
        error = b[5] == 2 ? "big-endian ELF file: the console's CPU is little-endian (build with mipsel)"
                          : fmt::format("unknown ELF data encoding {}: a little-endian file is needed", b[5]);
        return false;
    }
    const uint16_t type = rd16(b, 16);
    const uint16_t machine = rd16(b, 18);
    if (machine != EM_MIPS) {
        error = fmt::format("ELF file is for machine {}, not MIPS ({})", machine, EM_MIPS);
        return false;
    }
    if (type != ET_EXEC) {
        error = fmt::format("ELF file is {} (type {}), not an executable: link it first", elf_type_name(type),
                            type);
        return false;
    }
    elf.entry = rd32(b, 24);
    // Offsets and counts are widened to 64 bits so that the end-of-table sums cannot wrap:
    // 0xFFFFFFF0 plus one 32-byte entry gives 0x100000010 and fails the size test, where 32 bits
    // would give 0x10.
    const uint64_t phoff = rd32(b, 28);
    const uint64_t shoff = rd32(b, 32);
    const uint16_t phentsize = rd16(b, 42);
    const uint64_t phnum = rd16(b, 44);
    const uint16_t shentsize = rd16(b, 46);
    const uint64_t shnum = rd16(b, 48);

    if (phnum == 0) {
        error = "no loadable segments: the ELF file has no program headers";
        return false;
    }
    if (phentsize != ELF_PHDR_SIZE) {
        error = fmt::format("bad ELF program header size {} (expected {})", phentsize, ELF_PHDR_SIZE);
        return false;
    }
    if (phoff + phnum * ELF_PHDR_SIZE > size) {
        error = fmt::format("truncated ELF file: program headers end at byte {} of {}", phoff + phnum * ELF_PHDR_SIZE,
                            size);
        return false;
    }
    for (uint32_t i = 0; i < phnum; i++) {
        const uint64_t p = phoff + uint64_t(i) * ELF_PHDR_SIZE;
        if (rd32(b, p) != PT_LOAD)
            continue;
        // The words after the type are offset, vaddr, paddr, filesz, memsz and flags. The
        // initialiser is positional, so the members of Segment must stay in this order.
        Segment s{i, rd32(b, p + 4), rd32(b, p + 8), rd32(b, p + 12), rd32(b, p + 16), rd32(b, p + 20), rd32(b, p + 24)};
        if (s.memsz == 0 && s.filesz == 0)
            continue;
        // The converters take memsz - filesz as the zero-filled part: 0x100 bytes in the file and
        // 0x180 in memory leave 0x80 zero bytes.
        if (s.filesz > s.memsz) {
            error = fmt::format("malformed segment {}: file size 0x{:X} exceeds memory size 0x{:X}", i, s.filesz,
                                s.memsz);
            return false;
        }
        if (uint64_t(s.offset) + s.filesz > size) {
            error = fmt::format("truncated ELF file: segment {} data ends at byte {} of {}", i,
                                uint64_t(s.offset) + s.filesz, size);
            return false;
        }
        // Ending exactly at 0x100000000 is allowed. The load address is checked with filesz
        // because only bytes stored in the file are placed there.
        if (uint64_t(s.vaddr) + s.memsz > 0x100000000ull || uint64_t(s.paddr) + s.filesz > 0x100000000ull) {
            error = fmt::format("malformed segment {}: 0x{:08X} + 0x{:X} wraps past the end of the address space", i,
                                s.vaddr, s.memsz);
            return false;
        }
        elf.loads.push_back(s);
    }
    if (elf.loads.empty()) {
        error = "no loadable segments in the ELF file";
        return false;
    }

    // Section headers are optional, so a file stripped of them still converts.
    if (shnum != 0) {
        if (shentsize != ELF_SHDR_SIZE) {
            error = fmt::format("bad ELF section header size {} (expected {})", shentsize, ELF_SHDR_SIZE);
            return false;
        }
        if (shoff + shnum * ELF_SHDR_SIZE > size) {
            error = fmt::format("truncated ELF file: section headers end at byte {} of {}",
                                shoff + shnum * ELF_SHDR_SIZE, size);
            return false;
        }
        for (uint32_t i = 0; i < shnum; i++) {
            const uint64_t p = shoff + uint64_t(i) * ELF_SHDR_SIZE;
            // Skips the name word at p; the members of Section follow the file's order from type
            // to link.
            Section s{rd32(b, p + 4), rd32(b, p + 8), rd32(b, p + 12), rd32(b, p + 16), rd32(b, p + 20), rd32(b, p + 24)};
            // NOBITS sections (such as .bss) and null entries hold no file data, so their offset
            // and size may point past the end of the file without the file being truncated.
            if (s.type != SHT_NOBITS && s.type != 0 && uint64_t(s.offset) + s.size > size) {
                error = fmt::format("truncated ELF file: section {} data ends at byte {} of {}", i,
                                    uint64_t(s.offset) + s.size, size);
                return false;
            }
            elf.sections.push_back(s);
        }
    }
    return true;
}

// Value of the _gp symbol, 0 when the file has none.
uint32_t find_gp(const std::vector<uint8_t> &b, const Elf &elf)
{
    // The first match wins, across symbol tables in section order.
    for (const Section &symtab : elf.sections) {
        if (symtab.type != SHT_SYMTAB || symtab.link >= elf.sections.size())
            continue;
        const Section &strtab = elf.sections[symtab.link];
        if (strtab.type == SHT_NOBITS)
            continue;
        for (uint64_t o = 0; o + ELF_SYM_SIZE <= symtab.size; o += ELF_SYM_SIZE) {
            const uint64_t sym = symtab.offset + o;
            const uint32_t name = rd32(b, sym);
            // Four bytes are compared below, "_gp" and its terminating zero, so the name must
            // leave room for four. Without the zero, a longer name such as "_gp_disp" would match
            // too.
            if (uint64_t(name) + 4 > strtab.size)
                continue;
            if (std::memcmp(&b[strtab.offset + name], "_gp", 4) == 0)
                return rd32(b, sym + 4);
        }
    }
    return 0;
}

// Half-open, with end one past the last byte. It is 64 bits wide because a range may end at
// 0x100000000.
struct Range {
    uint64_t begin;
    uint64_t end;
};

// Takes the ranges by value so that sorting does not reorder the caller's list.
bool check_overlap(std::vector<Range> ranges, std::string &error)
{
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &c) { return a.begin < c.begin; });
    for (size_t i = 1; i < ranges.size(); i++) {
        // Once sorted by start, comparing neighbours is enough, because the previous end is the
        // highest so far as long as no overlap was found. Ranges that only touch pass: 0x000-0x100
        // followed by 0x100-0x200.
        if (ranges[i].begin < ranges[i - 1].end) {
            error = fmt::format("loadable segments overlap at 0x{:08X}", ranges[i].begin);
            return false;
        }
    }
    return true;
}

// Scans the executable sections (or, in a file without section headers, the executable
// segments) and reports the offender with the lowest address.
bool check_isa(const std::vector<uint8_t> &b, const Elf &elf, std::string &error)
{
    struct Code {
        uint32_t offset;
        uint32_t addr;
        uint32_t size;
    };
    std::vector<Code> code;
    // Sections are preferred because an executable segment can also contain read-only data, which
    // would be tested as if it were code.
    if (!elf.sections.empty()) {
        for (const Section &s : elf.sections) {
            if ((s.flags & SHF_ALLOC) && (s.flags & SHF_EXECINSTR) && s.type != SHT_NOBITS && s.type != 0)
                code.push_back({s.offset, s.addr, s.size});
        }
    } else {
        for (const Segment &s : elf.loads) {
            // filesz, not memsz: the zero-filled tail has no bytes in the file to read.
            if (s.flags & PF_X)
                code.push_back({s.offset, s.vaddr, s.filesz});
        }
    }
    bool found = false;
    uint32_t bad_addr = 0;
    uint32_t bad_word = 0;
    const char *bad_what = nullptr;
    uint64_t count = 0;
    for (const Code &c : code) {
        // Only whole words are tested, so a 10-byte section is checked at offsets 0 and 4 and its
        // last two bytes are left out.
        for (uint64_t o = 0; o + 4 <= c.size; o += 4) {
            const uint32_t word = rd32(b, c.offset + o);
            const char *what = mkexe_isa_problem(word);
            if (what == nullptr)
                continue;
            // The scan goes on after a hit because the message gives the total, and because
            // sections need not be in address order, so a later one may hold a lower address.
            count++;
            const uint32_t addr = static_cast<uint32_t>(c.addr + o);
            if (!found || addr < bad_addr) {
                found = true;
                bad_addr = addr;
                bad_word = word;
                bad_what = what;
            }
        }
    }
    if (!found)
        return true;
    error = fmt::format("word 0x{:08X} at 0x{:08X} is not an R3000A instruction: {} ({} such word{} in the "
                        "executable sections; --no-isa-check skips this check)",
                        bad_word, bad_addr, bad_what, count, count == 1 ? "" : "s");
    return false;
}

// Copies segment data into img, which the caller has already sized and zero-filled; gaps between
// segments therefore read as zero. lo must be the lowest address, in the chosen view, of a segment
// that has file data.
void build_image(const std::vector<uint8_t> &b, const Elf &elf, bool by_paddr, uint64_t lo, std::vector<uint8_t> &img,
                 uint64_t offset)
{
    for (const Segment &s : elf.loads) {
        // A segment without file data may lie below lo, where the subtraction would wrap.
        if (s.filesz == 0)
            continue;
        // With lo 0x80010000 and a 0x800-byte header as offset, a segment at 0x80010800 lands at
        // file position 0x1000.
        const uint64_t at = (by_paddr ? s.paddr : s.vaddr) - lo + offset;
        std::copy(b.begin() + s.offset, b.begin() + s.offset + s.filesz, img.begin() + at);
    }
}

bool convert_raw(const std::vector<uint8_t> &b, const Elf &elf, const MkexeOptions &options, MkexeImage &out,
                 std::string &error)
{
    // A ROM image is the load view: initialised data sits at its load address (AT()),
    // and zero-filled parts are the program's own business.
    uint64_t lo = UINT64_MAX;
    uint64_t hi = 0;
    std::vector<Range> ranges;
    for (const Segment &s : elf.loads) {
        // A zero-filled segment must not stretch the image: with ROM data at 0xBFC00000, a .bss at
        // 0x80000000 would add 0x3FC00000 bytes to the span.
        if (s.filesz == 0)
            continue;
        lo = std::min<uint64_t>(lo, s.paddr);
        hi = std::max<uint64_t>(hi, uint64_t(s.paddr) + s.filesz);
        ranges.push_back({s.paddr, uint64_t(s.paddr) + s.filesz});
    }
    if (ranges.empty()) {
        error = "no loadable data: every loadable segment is zero-filled";
        return false;
    }
    if (!check_overlap(ranges, error))
        return false;
    const uint64_t span = hi - lo;
    // pad_to 0 means no padding was asked for. The size is limited before the buffer is allocated,
    // so widely separated segments fail with a message instead of a huge allocation.
    const uint64_t limit = options.pad_to != 0 ? options.pad_to : MKEXE_MAX_PAD;
    if (span > limit) {
        error = options.pad_to != 0
                    ? fmt::format("image 0x{:08X}-0x{:08X} of {} bytes does not fit in --pad-to {}", lo, hi, span,
                                  options.pad_to)
                    : fmt::format("image 0x{:08X}-0x{:08X} spans {} bytes, more than {} MB", lo, hi, span,
                                  MKEXE_MAX_PAD >> 20);
        return false;
    }
    if (options.isa_check && !check_isa(b, elf, error))
        return false;
    MkexeImage img;
    // Filling with zeros supplies both the gaps and the tail padding: a 3000-byte span with pad_to
    // 4096 ends in 1096 zero bytes.
    img.file.assign(options.pad_to != 0 ? options.pad_to : span, 0);
    build_image(b, elf, true, lo, img.file, 0);
    img.load_addr = static_cast<uint32_t>(lo);
    // The span before padding; file.size() gives the padded length.
    img.image_size = static_cast<uint32_t>(span);
    img.pc0 = elf.entry;
    img.gp0 = find_gp(b, elf);
    out = std::move(img);
    return true;
}

bool convert_exe(const std::vector<uint8_t> &b, const Elf &elf, const MkexeOptions &options, MkexeImage &out,
                 std::string &error)
{
    // An EXE is copied to where it runs, so everything here is in run (virtual) addresses.
    uint64_t lo = UINT64_MAX;
    uint64_t hi = 0;
    std::vector<Range> ranges;
    for (const Segment &s : elf.loads) {
        // The overlap ranges use memsz, so a zero-filled tail lying over another segment's data is
        // caught. lo and hi below cover only bytes that are in the file.
        ranges.push_back({s.vaddr, uint64_t(s.vaddr) + s.memsz});
        if (s.filesz == 0)
            continue;
        lo = std::min<uint64_t>(lo, s.vaddr);
        hi = std::max<uint64_t>(hi, uint64_t(s.vaddr) + s.filesz);
    }
    // hi can only stay 0 when no segment had file data, since one stored byte already makes it at
    // least 1.
    if (hi == 0) {
        error = "no loadable data: every loadable segment is zero-filled";
        return false;
    }
    const uint64_t span = hi - lo;
    if (span > MKEXE_MAX_IMAGE) {
        error = fmt::format("image 0x{:08X}-0x{:08X} spans {} bytes, more than the 2 MB of RAM", lo, hi, span);
        return false;
    }
    if (!check_overlap(ranges, error))
        return false;
    if (lo < MKEXE_RAM_BEGIN || lo >= MKEXE_RAM_END) {
        error = fmt::format("load address 0x{:08X} is not in KSEG0 RAM (0x{:08X}-0x{:08X})", lo, MKEXE_RAM_BEGIN,
                            MKEXE_RAM_END - 1);
        return false;
    }
    if (lo & 3) {
        error = fmt::format("load address 0x{:08X} is not word-aligned", lo);
        return false;
    }
    // Rounds up to whole 2048-byte blocks, the size of the header: a span of 2049 becomes 4096,
    // while 2048 stays 2048.
    const uint64_t padded = (span + MKEXE_HEADER_SIZE - 1) / MKEXE_HEADER_SIZE * MKEXE_HEADER_SIZE;
    // The padding is loaded along with the data, so the padded end must fit in RAM even when the
    // real data would.
    if (lo + padded > MKEXE_RAM_END) {
        error = fmt::format("image 0x{:08X}-0x{:08X} (padded to a multiple of {} bytes) runs past the end of RAM "
                            "at 0x{:08X}",
                            lo, lo + padded, MKEXE_HEADER_SIZE, MKEXE_RAM_END);
        return false;
    }
    // Compared with hi rather than the padded end, so an entry point in the padding is refused.
    if (elf.entry < lo || elf.entry >= hi) {
        error = fmt::format("entry point 0x{:08X} is outside the loaded image 0x{:08X}-0x{:08X}", elf.entry, lo, hi);
        return false;
    }
    if (elf.entry & 3) {
        error = fmt::format("entry point 0x{:08X} is not word-aligned", elf.entry);
        return false;
    }

    // Zero-filled parts inside the image are covered by the image's own zero fill; the
    // ones that reach beyond its last byte become the header's single BSS range.
    uint64_t bss_lo = UINT64_MAX;
    uint64_t bss_hi = 0;
    for (const Segment &s : elf.loads) {
        if (s.memsz == s.filesz)
            continue;
        // Start and end of this segment's zero-filled tail; for a segment with no file data it is
        // the whole segment.
        const uint64_t zb = uint64_t(s.vaddr) + s.filesz;
        const uint64_t ze = uint64_t(s.vaddr) + s.memsz;
        if (zb < lo) {
            error = fmt::format("zero-filled segment {} at 0x{:08X} lies below the image at 0x{:08X}: the EXE header "
                                "can only describe a BSS above the image",
                                s.index, zb, lo);
            return false;
        }
        if (ze <= hi)
            continue;
        // Tails are merged into one range, gaps included: 0x80012000-0x80012100 and
        // 0x80012200-0x80012300 become 0x80012000 + 0x300. The overlap check has already ensured
        // that a tail ending above hi also starts at or above it.
        bss_lo = std::min(bss_lo, zb);
        bss_hi = std::max(bss_hi, ze);
    }
    // bss_hi 0 means that no tail reached beyond the image, and the header's BSS fields then stay
    // zero.
    if (bss_hi != 0 && bss_hi > MKEXE_RAM_END) {
        error = fmt::format("BSS 0x{:08X}-0x{:08X} runs past the end of RAM at 0x{:08X}", bss_lo, bss_hi,
                            MKEXE_RAM_END);
        return false;
    }

    // Added in 64 bits so that a large base and size cannot wrap round to a plausible address.
    const uint64_t saved_sp = uint64_t(options.stack_addr) + options.stack_size;
    // With base and size both zero the header carries no stack, and the range checks below do not
    // apply.
    const bool loader_stack = options.stack_addr == 0 && options.stack_size == 0;
    if (!loader_stack) {
        // The stack grows downwards, so a pointer equal to the end of RAM is valid, while one at
        // the very start has no RAM below it.
        if (saved_sp <= MKEXE_RAM_BEGIN || saved_sp > MKEXE_RAM_END) {
            error = fmt::format("initial stack pointer 0x{:08X} (stack 0x{:08X} + 0x{:X}) is not in KSEG0 RAM",
                                saved_sp, options.stack_addr, options.stack_size);
            return false;
        }
        const uint64_t prog_end = std::max(hi, bss_hi);
        // A pointer equal to lo passes because its first push goes below the program: from
        // 0x80010000 to 0x8000FFFC. One equal to prog_end is refused because its first push would
        // hit the program's last bytes.
        if (saved_sp > lo && saved_sp <= prog_end) {
            error = fmt::format("initial stack pointer 0x{:08X} lies inside the program 0x{:08X}-0x{:08X}", saved_sp,
                                lo, prog_end);
            return false;
        }
    }

    if (options.isa_check && !check_isa(b, elf, error))
        return false;

    MkexeImage img;
    img.file.assign(MKEXE_HEADER_SIZE + padded, 0);
    build_image(b, elf, false, lo, img.file, MKEXE_HEADER_SIZE);
    if (bss_hi != 0) {
        // Loaders refuse a BSS that starts over non-zero image bytes; the overlap check
        // above should make this impossible, so failing here means a bug in this tool.
        for (uint64_t a = std::max(bss_lo, lo); a < lo + padded; a++) {
            // The scan covers only the BSS bytes that share addresses with the padded image. An
            // image at 0x80010000 with 0x900 bytes is padded to 0x80011000, so a BSS from
            // 0x80010900 shares 0x700 bytes with the padding.
            if (img.file[MKEXE_HEADER_SIZE + (a - lo)] != 0) {
                error = fmt::format("BSS 0x{:08X}-0x{:08X} overlaps non-zero image bytes at 0x{:08X}", bss_lo, bss_hi,
                                    a);
                return false;
            }
        }
        img.bss_addr = static_cast<uint32_t>(bss_lo);
        img.bss_size = static_cast<uint32_t>(bss_hi - bss_lo);
    }
    img.load_addr = static_cast<uint32_t>(lo);
    img.image_size = static_cast<uint32_t>(span);
    img.pc0 = elf.entry;
    img.gp0 = find_gp(b, elf);

    std::vector<uint8_t> &f = img.file;
    // Copies the eight magic characters without a terminator. Header bytes not written below keep
    // the zeros from the assign above.
    std::memcpy(f.data(), "PS-X EXE", 8);
    wr32(f, 0x10, img.pc0);
    wr32(f, 0x14, img.gp0);
    wr32(f, 0x18, img.load_addr);
    // The padded size, not image_size: it has to match the number of bytes that follow the header
    // in the file.
    wr32(f, 0x1C, static_cast<uint32_t>(padded));
    wr32(f, 0x28, img.bss_addr);
    wr32(f, 0x2C, img.bss_size);
    wr32(f, 0x30, options.stack_addr);
    wr32(f, 0x34, options.stack_size);
    wr32(f, 0x38, static_cast<uint32_t>(saved_sp));
    std::memcpy(f.data() + 0x4C, MKEXE_REGION_TEXT, std::strlen(MKEXE_REGION_TEXT));
    out = std::move(img);
    return true;
}

bool parse_number(const char *text, uint32_t &value)
{
    // strtoull accepts a sign and would turn a negative number into a large unsigned one, so signs
    // are refused up front.
    if (text == nullptr || *text == 0 || *text == '-' || *text == '+')
        return false;
    errno = 0;
    char *end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16, "10" is 10 and "010" is 8.
    const unsigned long long v = std::strtoull(text, &end, 0);
    // *end catches text without digits as well as trailing characters such as the "k" in "64k".
    // The last test is needed because the parsed type is wider than 32 bits.
    if (errno != 0 || *end != 0 || v > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

// Returns nullptr for a word the R3000A can run, otherwise a string literal, so check_isa can keep
// the pointer without owning it. An all-zero word decodes as a shift by zero, the MIPS nop, so
// zero padding in code passes.
const char *mkexe_isa_problem(uint32_t w)
{
    // For example 0x00431021 (addu) splits into op 0, rs 2, rt 3, sa 0 and fn 0x21, and is
    // accepted by the SPECIAL table below.
    const uint32_t op = w >> 26;
    const uint32_t rs = (w >> 21) & 31;
    const uint32_t rt = (w >> 16) & 31;
    const uint32_t sa = (w >> 6) & 31;
    const uint32_t fn = w & 63;
    switch (op) {
    case 0x00:
        switch (fn) {
        case 0x00: case 0x03: case 0x04: case 0x07: case 0x0C: case 0x0D:
        case 0x10: case 0x11: case 0x12: case 0x13: case 0x18: case 0x19: case 0x1A: case 0x1B:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
        case 0x2A: case 0x2B:
            return nullptr;
        // Later ISAs reuse the fields the R3000A ignores in these four.
        case 0x02: return rs != 0 ? "rotr (MIPS32r2)" : nullptr;
        case 0x06: return sa != 0 ? "rotrv (MIPS32r2)" : nullptr;
        case 0x08: return sa != 0 ? "jr.hb (MIPS32r2)" : nullptr;
        case 0x09: return sa != 0 ? "jalr.hb (MIPS32r2)" : nullptr;
        case 0x01: return "movf/movt (MIPS IV)";
        case 0x0A: return "movz (MIPS IV)";
        case 0x0B: return "movn (MIPS IV)";
        case 0x0F: return "sync (MIPS II)";
        case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x36:
            return "trap (MIPS II)";
        case 0x14: case 0x16: case 0x17: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
        case 0x2C: case 0x2D: case 0x2E: case 0x2F: case 0x38: case 0x3A: case 0x3B:
        case 0x3C: case 0x3E: case 0x3F:
            return "64-bit operation (MIPS III)";
        default: return "reserved SPECIAL function";
        }
    case 0x01:
        // In this opcode group rt selects the operation instead of naming a register. The four
        // accepted values are bltz, bgez, bltzal and bgezal.
        switch (rt) {
        case 0x00: case 0x01: case 0x10: case 0x11: return nullptr;
        case 0x02: case 0x03: case 0x12: case 0x13: return "branch-likely (MIPS II)";
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0E: return "trap (MIPS II)";
        case 0x1F: return "synci (MIPS32r2)";
        default: return "reserved REGIMM function";
        }
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
        return nullptr;
    // The order matters: valid forms are matched before the broader tests. rfe has rs 0x10, so
    // without its exact comparison it would reach the switch on fn and be reported as unknown.
    // 0x40026000 passes as mfc0, while 0x40026001 has a register select and is refused.
    case 0x10:
        // MIPS32 puts a register select in the low bits of mfc0/mtc0.
        if ((rs == 0x00 || rs == 0x04) && (w & 0x7FF) == 0)
            return nullptr;
        if (w == 0x42000010)
            return nullptr; // rfe
        if (rs == 0x00 || rs == 0x04)
            return "mfc0/mtc0 with a register select (MIPS32)";
        if (rs == 0x0B)
            return "di/ei (MIPS32r2)";
        if (rs & 0x10) {
            switch (fn) {
            case 0x01: case 0x02: case 0x06: case 0x08: return "TLB operation (the console has no TLB)";
            case 0x18: return "eret (MIPS III)";
            case 0x20: return "wait (MIPS32)";
            default: return "unknown COP0 operation";
            }
        }
        return "COP0 operation the R3000A lacks";
    case 0x11: return "COP1 floating point (the console has no FPU)";
    // A set top bit in rs marks a GTE command, whose remaining bits are not examined. Otherwise rs
    // selects a register move, and only the four moves listed are accepted.
    case 0x12:
        if (rs & 0x10)
            return nullptr; // GTE command
        if (rs == 0x00 || rs == 0x02 || rs == 0x04 || rs == 0x06)
            return nullptr; // mfc2 cfc2 mtc2 ctc2
        if (rs == 0x08)
            return "bc2f/bc2t (the GTE has no condition line)";
        if (rs == 0x03 || rs == 0x07)
            return "mfhc2/mthc2 (MIPS32r2)";
        return "COP2 operation the GTE lacks";
    case 0x13: return "COP3 / COP1X (MIPS IV)";
    case 0x14: case 0x15: case 0x16: case 0x17: return "branch-likely (MIPS II)";
    case 0x18: case 0x19: case 0x1A: case 0x1B: return "64-bit operation (MIPS III)";
    case 0x1C: return "clz/mul/madd (SPECIAL2, MIPS32)";
    case 0x1D: return "jalx (MIPS16/microMIPS)";
    case 0x1F: return "ext/ins/seb/seh/wsbh (SPECIAL3, MIPS32r2)";
    // Loads and stores. 0x32 and 0x3A are lwc2 and swc2, accepted because the GTE is coprocessor
    // 2; the matching opcodes for other coprocessors are refused below.
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E:
    case 0x32: case 0x3A:
        return nullptr;
    case 0x27: return "lwu (MIPS III)";
    case 0x2C: case 0x2D: return "sdl/sdr (MIPS III)";
    case 0x2F: return "cache (MIPS III)";
    case 0x30: return "ll (MIPS II)";
    case 0x38: return "sc (MIPS II)";
    case 0x31: case 0x35: case 0x39: case 0x3D: return "FPU load/store (the console has no FPU)";
    case 0x33: return "pref (MIPS IV)";
    case 0x34: case 0x37: case 0x3C: case 0x3F: return "64-bit load/store (MIPS III)";
    case 0x36: case 0x3E: return "ldc2/sdc2 (MIPS II)";
    case 0x3B: return "swc3 (no COP3)";
    default: return "reserved opcode";
    }
}

bool mkexe_convert(const std::vector<uint8_t> &elf_bytes, const MkexeOptions &options, MkexeImage &out,
                   std::string &error)
{
    Elf elf;
    if (!parse_elf(elf_bytes, elf, error))
        return false;
    // The two layouts differ in the address they use: raw places data by physical (load) address,
    // the EXE by virtual (run) address.
    return options.raw ? convert_raw(elf_bytes, elf, options, out, error)
                       : convert_exe(elf_bytes, elf, options, out, error);
}

const char *mkexe_usage()
{
    // The default stack base quoted here is not set by the parser but comes from MkexeOptions, so
    // this text must be kept in step with it.
    return "usage: mkexe INPUT.elf OUTPUT [--stack ADDR] [--stack-size N] [--no-isa-check]\n"
           "             [--raw [--pad-to N]]\n"
           "Turns a MIPS ELF executable into a PS-X EXE (or, with --raw, a flat image placed by\n"
           "load address and zero-padded to N bytes), after checking that its code uses only\n"
           "R3000A instructions. --stack sets the header's stack base (default 0x801FFFF0).\n";
}

// Returns 1 on success, 0 with error set for a bad command line, and -1 for help. Options are
// collected in a local copy, so args changes only when the result is 1.
int mkexe_parse_args(int argc, const char *const *argv, MkexeArgs &args, std::string &error)
{
    MkexeArgs a;
    std::vector<std::string> positional;
    bool pad_given = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // Takes effect as soon as it is reached, so mistakes after it go unreported while one
        // before it is reported instead.
        if (arg == "-h" || arg == "--help")
            return -1;
        if (arg == "--no-isa-check") {
            a.options.isa_check = false;
        } else if (arg == "--raw") {
            a.options.raw = true;
        } else if (arg == "--stack" || arg == "--stack-size" || arg == "--pad-to") {
            if (i + 1 >= argc) {
                error = fmt::format("missing value for {}", arg);
                return 0;
            }
            uint32_t v = 0;
            // The next argument is taken as the value whatever it looks like, so "--stack --raw"
            // fails with an invalid number '--raw'.
            if (!parse_number(argv[i + 1], v)) {
                error = fmt::format("invalid number '{}' for {}", argv[i + 1], arg);
                return 0;
            }
            i++;
            if (arg == "--stack") {
                a.options.stack_addr = v;
            } else if (arg == "--stack-size") {
                a.options.stack_size = v;
            } else {
                a.options.pad_to = v;
                // A separate flag is needed because pad_to 0 also stands for "not given"; it lets
                // an explicit 0 be refused below.
                pad_given = true;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not get here, because the length test makes it a positional
            // argument.
            error = fmt::format("unknown option '{}'", arg);
            return 0;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "expected an input ELF file and an output file"
                                      : fmt::format("unexpected argument '{}'", positional[2]);
        return 0;
    }
    // Checked after the loop so that --raw and --pad-to may come in either order.
    if (pad_given && !a.options.raw) {
        error = "--pad-to is only for --raw images (an EXE is always padded to 2048 bytes)";
        return 0;
    }
    if (a.options.pad_to > MKEXE_MAX_PAD) {
        error = fmt::format("--pad-to {} is larger than {} MB", a.options.pad_to, MKEXE_MAX_PAD >> 20);
        return 0;
    }
    if (pad_given && a.options.pad_to == 0) {
        error = "--pad-to 0 makes no image";
        return 0;
    }
    a.input = positional[0];
    a.output = positional[1];
    args = std::move(a);
    return 1;
}

bool mkexe_read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error)
{
    std::error_code ec;
    // A path that does not exist passes this test on purpose, and the open below then reports the
    // system's reason. The error_code overloads keep filesystem failures from throwing.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        error = fmt::format("cannot read {}: not a regular file", path);
        return false;
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = fmt::format("cannot open {}: {}", path, std::strerror(errno));
        return false;
    }
    // The file was opened positioned at its end, so this is its size. It is checked before the
    // buffer is allocated.
    const std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > MKEXE_MAX_INPUT) {
        error = fmt::format("cannot read {}: larger than {} MB, not a guest program", path, MKEXE_MAX_INPUT >> 20);
        return false;
    }
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.seekg(0);
    // A short read also fails here, and bytes is replaced only after the whole file has arrived.
    if (!in.read(reinterpret_cast<char *>(data.data()), size)) {
        error = fmt::format("cannot read {}", path);
        return false;
    }
    bytes = std::move(data);
    return true;
}

bool mkexe_write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error)
{
    // The data goes to a temporary file beside the target and is renamed over it, so a failed
    // write leaves an existing output untouched. Staying in the same directory lets rename work
    // within one file system, and the process id keeps simultaneous runs apart.
    const std::string tmp = fmt::format("{}.tmp.{}", path, static_cast<long>(getpid()));
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        error = fmt::format("cannot write {}: {}", tmp, std::strerror(errno));
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Saved at once because fclose may change errno.
    int saved = errno;
    // fclose flushes buffered data, so a full disk may show up only here. Its error is recorded
    // only if the write succeeded, which keeps the first cause.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        // Removes the temporary file whichever step failed, so no partial output is left behind
        // under that name.
        std::remove(tmp.c_str());
        error = fmt::format("cannot write {}: {}", path, std::strerror(saved));
        return false;
    }
    return true;
}
