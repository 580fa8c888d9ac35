// ELF -> PS-X EXE conversion on small ELF images built here, the R3000A instruction check,
// and the header of the guest hello program the build made.
#include "tools/mkexe/mkexe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Segment permission bits as the ELF p_flags field encodes them. They are combined with | and
// written unchanged into the program header, and PF_X also decides whether build_elf names a
// section .text or .data.
constexpr uint32_t PF_X = 1, PF_W = 2, PF_R = 4;

// One program header plus its contents. The tests fill it by position, so the field order matters:
// {0x80010000, CODE, 0, PF_R, 0, 6} reaches past memsz, flags and paddr to set type 6. Because 0
// stands for a default in memsz and paddr, a segment that has file data but a memory size of 0, or
// one at physical address 0 with another vaddr, can't be described here; such files are made by
// patching the built bytes.
struct Seg {
    uint32_t vaddr;
    std::vector<uint32_t> words;  // file contents
    uint32_t memsz = 0;           // 0: same as the file contents
    uint32_t flags = PF_R | PF_X;
    uint32_t paddr = 0;           // 0: same as vaddr
    uint32_t type = 1;            // PT_LOAD
};

struct Sym {
    std::string name;
    uint32_t value;
};

// Recipe that build_elf turns into bytes. Nothing is checked here, so overlapping segments or an
// entry outside the image can be described on purpose. Clearing sections also drops the symbols,
// because a symbol table is reachable only through section headers.
struct ElfLayout {
    uint32_t entry = 0x80010000;
    std::vector<Seg> segs;
    std::vector<Sym> syms;
    bool sections = true;  // false: like a file with its section headers stripped
};

// Stores the low 16 bits little-endian over existing bytes. The vector doesn't grow, so o + 2 must
// not exceed its size.
void put16(std::vector<uint8_t> &b, size_t o, uint32_t v)
{
    b[o] = static_cast<uint8_t>(v);
    b[o + 1] = static_cast<uint8_t>(v >> 8);
}

// Little-endian store over existing bytes, low byte first: 0x80010000 becomes 00 00 01 80. The
// caller must have sized the buffer to at least o + 4.
void put32(std::vector<uint8_t> &b, size_t o, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[o + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t> &b, size_t o)
{
    // The top byte is widened to uint32_t before the shift, since a byte of 0x80 or more shifted
    // by 24 as a plain int would run into the sign bit. KSEG0 addresses such as 0x80010000 have
    // exactly such a top byte.
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t(b[o + 3]) << 24);
}

// Pads the file to a multiple of four, adds the data and returns the file offset where it begins.
// Callers must use that offset rather than the size they saw before the call, because the padding
// may have moved it. Empty data still yields a valid offset.
size_t append(std::vector<uint8_t> &b, const std::vector<uint8_t> &data)
{
    while (b.size() % 4)
        b.push_back(0);
    const size_t at = b.size();
    b.insert(b.end(), data.begin(), data.end());
    return at;
}

std::vector<uint8_t> bytes_of(const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> out(words.size() * 4);
    for (size_t i = 0; i < words.size(); i++)
        put32(out, i * 4, words[i]);
    return out;
}

// Header, program headers, segment data, then (optionally) one section per segment, a
// symbol table and the section name table: the layout a linker writes.
std::vector<uint8_t> build_elf(const ElfLayout &layout)
{
    // Reserves the 52-byte ELF header and one 32-byte program header per segment, all zero, so
    // later code can write into them by offset. With two segments that is 52 + 64 = 116 bytes, and
    // the first segment's data starts at 116.
    std::vector<uint8_t> b(52 + 32 * layout.segs.size(), 0);
    // Magic number, then class 1 (32-bit), data 1 (little-endian) and version 1. Bytes 4 and 5 are
    // the ones the "64-bit" and "big-endian" cases overwrite with 2.
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    // Fixed header fields: type 2 is an executable and machine 8 is MIPS, at offsets 16 and 18.
    // The refusal tests patch these same offsets, so the header must keep this standard layout.
    put16(b, 16, 2);
    put16(b, 18, 8);
    put32(b, 20, 1);
    put32(b, 24, layout.entry);
    // The program header table follows the header directly, hence offset 52. The section table's
    // offset at 32 stays zero for now, since its place is known only after all other data has been
    // added.
    put32(b, 28, 52);
    put32(b, 36, 0x1000);
    put16(b, 40, 52);
    put16(b, 42, 32);
    put16(b, 44, static_cast<uint32_t>(layout.segs.size()));

    struct Shdr {
        uint32_t name, type, flags, addr, offset, size, link, entsize;
    };
    // Section index 0 is the reserved null entry in ELF, so real sections count from 1. The strtab
    // link and the name table index computed below rely on this entry being present.
    std::vector<Shdr> shdrs{{0, 0, 0, 0, 0, 0, 0, 0}};
    std::string shstr(1, '\0');
    // Adds a name to the section name table and returns its offset there. The table begins with a
    // NUL, so the first name lands at 1; after ".text" and its terminator the next one lands at 7.
    // Every name has to be added before the table itself is copied into the file.
    auto name = [&shstr](const char *n) {
        const uint32_t at = static_cast<uint32_t>(shstr.size());
        shstr += n;
        shstr += '\0';
        return at;
    };

    for (size_t i = 0; i < layout.segs.size(); i++) {
        const Seg &s = layout.segs[i];
        const std::vector<uint8_t> data = bytes_of(s.words);
        const size_t off = append(b, data);
        const size_t ph = 52 + 32 * i;
        // A segment without words and with memsz 0x40 gets file size 0 and memory size 0x40, which
        // makes it purely zero-filled.
        const uint32_t memsz = s.memsz ? s.memsz : static_cast<uint32_t>(data.size());
        put32(b, ph, s.type);
        put32(b, ph + 4, static_cast<uint32_t>(off));
        put32(b, ph + 8, s.vaddr);
        // The load address differs from the run address only when a test asks for it, as the raw
        // ROM image does for data that is stored in ROM but runs in RAM.
        put32(b, ph + 12, s.paddr ? s.paddr : s.vaddr);
        put32(b, ph + 16, static_cast<uint32_t>(data.size()));
        put32(b, ph + 20, memsz);
        put32(b, ph + 24, s.flags);
        put32(b, ph + 28, 4);
        if (!data.empty()) {
            // Section flags 6 mean allocated and executable, 3 mean writable and allocated. A
            // read-only segment without PF_X also gets 3 here, so only the program header tells it
            // apart from writable data.
            const bool exec = s.flags & PF_X;
            shdrs.push_back({name(exec ? ".text" : ".data"), 1, exec ? 6u : 3u, s.vaddr, static_cast<uint32_t>(off),
                             static_cast<uint32_t>(data.size()), 0, 0});
        }
        // The part of memory beyond the file data becomes a NOBITS section (type 8), which takes
        // no bytes in the file. With 16 bytes of code at 0x80010000 and memsz 0x100 it covers
        // 0x80010010 for 0xF0 bytes. A single segment can therefore produce two sections.
        if (memsz > data.size()) {
            shdrs.push_back({name(".bss"), 8, 3, s.vaddr + static_cast<uint32_t>(data.size()),
                             static_cast<uint32_t>(off + data.size()), memsz - static_cast<uint32_t>(data.size()), 0,
                             0});
        }
    }
    // Leaving here keeps the section offset, count and name index in the header at zero, which is
    // how ELF says that there is no section table.
    if (!layout.sections)
        return b;

    if (!layout.syms.empty()) {
        std::string strtab(1, '\0');
        // Symbol 0 is reserved, so the table starts with 16 zero bytes. The string table likewise
        // starts with a NUL so that name offset 0 means no name.
        std::vector<uint8_t> symtab(16, 0);
        for (const Sym &sym : layout.syms) {
            std::vector<uint8_t> e(16, 0);
            put32(e, 0, static_cast<uint32_t>(strtab.size()));
            put32(e, 4, sym.value);
            e[12] = 0x10;  // global, no type
            // 0xFFF1 is SHN_ABS: the value is an absolute address and not tied to any section.
            // That lets _gp point at 0x80018010, where no segment lies.
            put16(e, 14, 0xFFF1);
            symtab.insert(symtab.end(), e.begin(), e.end());
            strtab += sym.name;
            strtab += '\0';
        }
        const size_t sym_off = append(b, symtab);
        const size_t str_off = append(b, std::vector<uint8_t>(strtab.begin(), strtab.end()));
        // The symbol table must link to its string table, which is pushed right after it. The
        // current count is the index .symtab will get, so .strtab gets one more: with null, .text
        // and .data present, .symtab is 3 and the link is 4. Pushing another section between the
        // two would break the link.
        const uint32_t strtab_index = static_cast<uint32_t>(shdrs.size() + 1);
        shdrs.push_back({name(".symtab"), 2, 0, 0, static_cast<uint32_t>(sym_off),
                         static_cast<uint32_t>(symtab.size()), strtab_index, 16});
        shdrs.push_back({name(".strtab"), 3, 0, 0, static_cast<uint32_t>(str_off),
                         static_cast<uint32_t>(strtab.size()), 0, 0});
    }
    // The table's own name has to go in before the table is copied on the next line, or the header
    // would point past the stored bytes.
    const uint32_t shstr_name = name(".shstrtab");
    const size_t shstr_off = append(b, std::vector<uint8_t>(shstr.begin(), shstr.end()));
    shdrs.push_back({shstr_name, 3, 0, 0, static_cast<uint32_t>(shstr_off), static_cast<uint32_t>(shstr.size()), 0, 0});

    while (b.size() % 4)
        b.push_back(0);
    // The section headers go at the very end, after padding to four bytes, so their offset is the
    // current file size. Since nothing follows them, cutting even one byte off the file damages
    // this table, which the truncation test depends on.
    put32(b, 32, static_cast<uint32_t>(b.size()));
    put16(b, 46, 40);
    put16(b, 48, static_cast<uint32_t>(shdrs.size()));
    // The section name table was pushed last, so its index is the count minus one. Any section
    // added later must be pushed before it.
    put16(b, 50, static_cast<uint32_t>(shdrs.size() - 1));
    for (const Shdr &s : shdrs) {
        // Each header is 40 bytes. Offsets 28 and 32, the info and alignment fields, are left zero
        // because Shdr doesn't carry them.
        std::vector<uint8_t> e(40, 0);
        put32(e, 0, s.name);
        put32(e, 4, s.type);
        put32(e, 8, s.flags);
        put32(e, 12, s.addr);
        put32(e, 16, s.offset);
        put32(e, 20, s.size);
        put32(e, 24, s.link);
        put32(e, 36, s.entsize);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// addiu sp,sp,-24 / jr ra / nop / lui v0,0x8001
const std::vector<uint32_t> CODE = {0x27BDFFE8, 0x03E00008, 0x00000000, 0x3C028001};

// Baseline that most tests start from or damage. The data segment begins at 0x80010010, right
// after the four code words, so the image is 16 + 8 = 24 bytes without a gap and needs 2024 bytes
// of padding to reach 2048. Changing the sizes or addresses here shifts numbers expected in
// several tests.
ElfLayout valid_layout()
{
    ElfLayout layout;
    layout.segs.push_back({0x80010000, CODE});
    layout.segs.push_back({0x80010010, {0x11111111, 0x22222222}, 0, PF_R | PF_W});
    layout.syms.push_back({"main", 0x80010000});
    layout.syms.push_back({"_gp", 0x80018010});
    return layout;
}

// Puts the options last so they can be defaulted; the converter itself takes them second.
bool convert(const std::vector<uint8_t> &elf, MkexeImage &img, std::string &error, MkexeOptions options = {})
{
    return mkexe_convert(elf, options, img, error);
}

TEST(Mkexe, ValidElfMakesHeaderImageAndPadding)
{
    MkexeImage img;
    std::string error;
    ASSERT_TRUE(convert(build_elf(valid_layout()), img, error)) << error;
    const std::vector<uint8_t> &f = img.file;
    // 2048 bytes of header plus the 24-byte image rounded up to 2048. Being an assertion, it ends
    // the test on a wrong size, so the reads below stay within the file.
    ASSERT_EQ(f.size(), 4096u);
    // Built from exactly eight bytes, so the comparison doesn't depend on a terminator after the
    // magic.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.data()), 8), "PS-X EXE");
    EXPECT_EQ(get32(f, 0x10), 0x80010000u);  // pc0
    EXPECT_EQ(get32(f, 0x14), 0x80018010u);  // gp0 from _gp
    EXPECT_EQ(get32(f, 0x18), 0x80010000u);  // text_addr
    EXPECT_EQ(get32(f, 0x1C), 2048u);        // text_size = file size - 2048
    EXPECT_EQ(get32(f, 0x20), 0u);
    EXPECT_EQ(get32(f, 0x24), 0u);
    EXPECT_EQ(get32(f, 0x28), 0u);  // no BSS
    EXPECT_EQ(get32(f, 0x2C), 0u);
    EXPECT_EQ(get32(f, 0x30), 0x801FFFF0u);  // stack base
    EXPECT_EQ(get32(f, 0x34), 0u);
    EXPECT_EQ(get32(f, 0x38), 0x801FFFF0u);  // saved_sp
    EXPECT_STREQ(reinterpret_cast<const char *>(f.data() + 0x4C), MKEXE_REGION_TEXT);
    for (size_t i = 0; i < CODE.size(); i++)
        EXPECT_EQ(get32(f, 2048 + 4 * i), CODE[i]);
    EXPECT_EQ(get32(f, 2048 + 16), 0x11111111u);
    EXPECT_EQ(get32(f, 2048 + 20), 0x22222222u);
    for (size_t i = 2048 + 24; i < f.size(); i++)
        ASSERT_EQ(f[i], 0) << "padding byte " << i;
    // The image size reported beside the file is the one before padding.
    EXPECT_EQ(img.image_size, 24u);
}

TEST(Mkexe, GpIsZeroWithoutSymbolAndStackComesFromOptions)
{
    ElfLayout layout = valid_layout();
    // Replacing the whole list removes _gp but keeps a symbol table, so this covers a missing
    // symbol rather than missing sections.
    layout.syms = {{"main", 0x80010000}};
    MkexeOptions options;
    options.stack_addr = 0x801F0000;
    options.stack_size = 0x800;
    MkexeImage img;
    std::string error;
    ASSERT_TRUE(convert(build_elf(layout), img, error, options)) << error;
    EXPECT_EQ(get32(img.file, 0x14), 0u);
    EXPECT_EQ(get32(img.file, 0x30), 0x801F0000u);
    EXPECT_EQ(get32(img.file, 0x34), 0x800u);
    // The saved stack pointer is the top of the stack area, base plus size: 0x801F0000 + 0x800.
    // With the default size of 0, as in the previous test, both header words are equal.
    EXPECT_EQ(get32(img.file, 0x38), 0x801F0800u);
}

TEST(Mkexe, GapsAreZeroFilled)
{
    ElfLayout layout;
    layout.segs.push_back({0x80010000, CODE});
    layout.segs.push_back({0x80010900, {0xAABBCCDD}, 0, PF_R | PF_W});
    MkexeImage img;
    std::string error;
    ASSERT_TRUE(convert(build_elf(layout), img, error)) << error;
    ASSERT_EQ(img.file.size(), 2048u + 4096u);  // 0x904 bytes padded to 0x1000
    EXPECT_EQ(get32(img.file, 0x1C), 4096u);
    EXPECT_EQ(get32(img.file, 2048 + 0x900), 0xAABBCCDDu);
    // The gap starts after the 16 code bytes and ends where the second segment begins. The loop
    // asserts so that a wrong fill reports its first byte instead of thousands.
    for (size_t a = 16; a < 0x900; a++)
        ASSERT_EQ(img.file[2048 + a], 0) << "gap byte 0x" << std::hex << a;
}

TEST(Mkexe, ZeroFilledPartsBecomeTheBss)
{
    struct Case {
        const char *what;
        std::vector<Seg> segs;
        uint32_t bss_addr;
        uint32_t bss_size;
        uint32_t text_size;
    };
    // None of the zero parts adds to the file: text_size is 2048 in every row, even where the BSS
    // is 0x1000 bytes. In the third row the image ends at 0x80010204, beyond the zero part's end
    // at 0x80010100, so both BSS words are 0. In the last row the BSS begins at 0x80010400
    // although the padded image reaches 0x80010800.
    const Case cases[] = {
        {"memory size beyond the file data", {{0x80010000, CODE, 0x100, PF_R | PF_W | PF_X}}, 0x80010010, 0xF0, 2048},
        {"a separate zero-filled segment",
         {{0x80010000, CODE}, {0x80010100, {}, 0x40, PF_R | PF_W}}, 0x80010100, 0x40, 2048},
        // A zero part between two loaded parts is covered by the image's own zero fill.
        {"zero part inside the image",
         {{0x80010000, CODE, 0x100, PF_R | PF_W | PF_X}, {0x80010200, {0x12345678}, 0, PF_R | PF_W}}, 0, 0, 2048},
        // BSS beginning in the 2048-byte padding: loaders accept it, the padding is zero.
        {"BSS starting in the padding",
         {{0x80010000, CODE}, {0x80010400, {}, 0x1000, PF_R | PF_W}}, 0x80010400, 0x1000, 2048},
    };
    for (const Case &c : cases) {
        ElfLayout layout;
        layout.segs = c.segs;
        MkexeImage img;
        std::string error;
        ASSERT_TRUE(convert(build_elf(layout), img, error)) << c.what << ": " << error;
        EXPECT_EQ(get32(img.file, 0x28), c.bss_addr) << c.what;
        EXPECT_EQ(get32(img.file, 0x2C), c.bss_size) << c.what;
        EXPECT_EQ(get32(img.file, 0x1C), c.text_size) << c.what;
        EXPECT_EQ(img.file.size(), 2048u + c.text_size) << c.what;
    }
}

// A raw image has no 2048-byte header, so file offset 0 is the lowest load address. The data is
// placed by its physical address: 0xBFC00020 - 0xBFC00000 puts it at offset 0x20, while its run
// address 0x80000500 plays no part in the layout.
TEST(Mkexe, RawImageIsPlacedByLoadAddressAndPadded)
{
    ElfLayout layout;
    layout.entry = 0xBFC00000;
    layout.segs.push_back({0xBFC00000, CODE});
    // Initialised data that runs in RAM but is stored in ROM after the code (AT()).
    layout.segs.push_back({0x80000500, {0xCAFEF00D}, 0x100, PF_R | PF_W, 0xBFC00020});
    MkexeOptions options;
    options.raw = true;
    options.pad_to = 0x80000;
    MkexeImage img;
    std::string error;
    ASSERT_TRUE(convert(build_elf(layout), img, error, options)) << error;
    ASSERT_EQ(img.file.size(), 0x80000u);
    EXPECT_EQ(img.load_addr, 0xBFC00000u);
    // 0x20 plus the four stored bytes. The segment's larger memory size of 0x100 isn't counted.
    EXPECT_EQ(img.image_size, 0x24u);
    EXPECT_EQ(get32(img.file, 0), CODE[0]);
    EXPECT_EQ(get32(img.file, 0x20), 0xCAFEF00Du);
    EXPECT_EQ(get32(img.file, 0x7FFFC), 0u);

    // The same 0x24-byte image is now four bytes too big. The message gives the limit in decimal,
    // so 0x20 appears as 32.
    options.pad_to = 0x20;
    EXPECT_FALSE(convert(build_elf(layout), img, error, options));
    EXPECT_NE(error.find("does not fit in --pad-to 32"), std::string::npos) << error;
}

// One refused input. make builds the bytes only when its row runs, and message need only be a part
// of the reported error, so rows can leave out changing details.
struct BadCase {
    const char *what;
    std::function<std::vector<uint8_t>()> make;
    const char *message;
};

// Builds a well-formed file and then overwrites bytes at a file offset, for faults that ElfLayout
// can't express. The replacement must fit within the file, as nothing is extended.
std::vector<uint8_t> patched(ElfLayout layout, size_t offset, std::vector<uint8_t> bytes)
{
    std::vector<uint8_t> b = build_elf(layout);
    std::copy(bytes.begin(), bytes.end(), b.begin() + offset);
    return b;
}

// Keeps the first n bytes; n must not exceed the size of b.
std::vector<uint8_t> prefix(const std::vector<uint8_t> &b, size_t n)
{
    return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// The default entry suits segments starting at 0x80010000. Cases loading elsewhere pass their own
// entry so that it isn't a second reason for refusal.
ElfLayout with_segs(std::vector<Seg> segs, uint32_t entry = 0x80010000)
{
    ElfLayout layout;
    layout.entry = entry;
    layout.segs = std::move(segs);
    return layout;
}

TEST(Mkexe, MalformedOrUnloadableInputIsRefusedWithItsReason)
{
    // Patch offsets are ELF header fields: 4 class, 5 byte order, 16 type, 18 machine, 28 program
    // header offset, 44 program header count. Offsets 52 + 4 and 52 + 20 are the first program
    // header's file offset and memory size. For the padded image case, 16 bytes at 0x801FFC00
    // would fit, but padding to 2048 ends at 0x80200400, past the 2 MB that end at 0x80200000.
    const BadCase cases[] = {
        {"empty file", [] { return std::vector<uint8_t>{}; }, "not an ELF file"},
        {"text file", [] { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}; }, "not an ELF file"},
        {"cut inside the ELF header",
         [] { return prefix(build_elf(valid_layout()), 40); }, "truncated ELF file: 40 bytes"},
        {"64-bit", [] { return patched(valid_layout(), 4, {2}); }, "64-bit ELF file"},
        {"big-endian", [] { return patched(valid_layout(), 5, {2}); }, "big-endian ELF file"},
        {"not MIPS", [] { return patched(valid_layout(), 18, {62, 0}); }, "machine 62, not MIPS"},
        {"relocatable object", [] { return patched(valid_layout(), 16, {1, 0}); }, "a relocatable object (type 1)"},
        {"no program headers", [] { return patched(valid_layout(), 44, {0, 0}); }, "no loadable segments"},
        {"only non-loadable segments",
         [] { return build_elf(with_segs({{0x80010000, CODE, 0, PF_R, 0, 6}})); }, "no loadable segments"},
        {"only zero-filled segments",
         [] { return build_elf(with_segs({{0x80010000, {}, 0x100, PF_R | PF_W}})); }, "no loadable data"},
        {"program headers past the end",
         [] { return patched(valid_layout(), 28, {0xF0, 0xFF, 0, 0}); }, "truncated ELF file: program headers"},
        {"segment data past the end",
         [] { auto b = build_elf(valid_layout()); put32(b, 52 + 4, 0x7FFF0); return b; },
         "truncated ELF file: segment 0 data"},
        {"section headers cut off",
         [] { auto b = build_elf(valid_layout()); return prefix(b, b.size() - 20); },
         "truncated ELF file: section headers"},
        {"file size beyond memory size",
         [] { auto b = build_elf(valid_layout()); put32(b, 52 + 20, 4); return b; }, "exceeds memory size"},
        {"image larger than RAM",
         [] { return build_elf(with_segs({{0x80000000, CODE}, {0x80300000, {1}, 0, PF_R}})); },
         "more than the 2 MB of RAM"},
        {"load address in KSEG1",
         [] { return build_elf(with_segs({{0xA0010000, CODE}}, 0xA0010000)); }, "not in KSEG0 RAM"},
        {"load address physical",
         [] { return build_elf(with_segs({{0x00010000, CODE}}, 0x00010000)); }, "load address 0x00010000"},
        {"padded image past the end of RAM",
         [] { return build_elf(with_segs({{0x801FFC00, CODE}}, 0x801FFC00)); }, "runs past the end of RAM"},
        {"entry outside the image",
         [] { return build_elf(with_segs({{0x80010000, CODE}}, 0x80020000)); }, "entry point 0x80020000 is outside"},
        {"BSS past the end of RAM",
         [] { return build_elf(with_segs({{0x80010000, CODE}, {0x80100000, {}, 0x200000, PF_R | PF_W}})); },
         "BSS 0x80100000-0x80300000 runs past the end of RAM"},
        {"zero-filled segment below the image",
         [] { return build_elf(with_segs({{0x80008000, {}, 0x100, PF_R | PF_W}, {0x80010000, CODE}})); },
         "lies below the image"},
        {"overlapping segments",
         [] { return build_elf(with_segs({{0x80010000, CODE, 0x100, PF_R | PF_W | PF_X}, {0x80010080, {1}, 0, PF_R}})); },
         "overlap at 0x80010080"},
        {"non-R3000A instruction",
         [] { return build_elf(with_segs({{0x80010000, {0x27BDFFE8, 0x70821020, 0xC0820000}}})); },
         "word 0x70821020 at 0x80010004 is not an R3000A instruction: clz/mul/madd (SPECIAL2, MIPS32) (2 such words"},
    };
    for (const BadCase &c : cases) {
        MkexeImage img;
        // A marker value to prove that a failed conversion leaves the output alone. Callers can
        // therefore rely on the image keeping its earlier contents after an error.
        img.pc0 = 0x5EED;
        std::string error;
        EXPECT_FALSE(convert(c.make(), img, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": got \"" << error << "\"";
        EXPECT_EQ(img.pc0, 0x5EEDu) << c.what << ": output touched on failure";
        EXPECT_TRUE(img.file.empty()) << c.what;
    }
}

TEST(Mkexe, StackOptionsAreChecked)
{
    struct Case {
        uint32_t addr, size;
        const char *message;  // nullptr: accepted
    };
    // The padded program spans 0x80010000 to 0x80010800. A stack pointer equal to its start passes
    // because the stack grows down, away from it, while eight bytes higher is refused. Address and
    // size are judged together: 0x801FFFF0 alone is accepted, but with 0x100 added the top is
    // 0x802000F0, beyond RAM.
    const Case cases[] = {
        {0x801FFFF0, 0, nullptr},
        {0, 0, nullptr},  // leave the stack to the loader
        {0x80010000, 0, nullptr},  // just below the program
        {0x80010008, 0, "lies inside the program"},
        {0x801FFFF0, 0x100, "is not in KSEG0 RAM"},
        {0x00100000, 0, "is not in KSEG0 RAM"},
    };
    for (const Case &c : cases) {
        MkexeOptions options;
        options.stack_addr = c.addr;
        options.stack_size = c.size;
        MkexeImage img;
        std::string error;
        const bool ok = convert(build_elf(valid_layout()), img, error, options);
        if (c.message == nullptr) {
            EXPECT_TRUE(ok) << std::hex << c.addr << ": " << error;
        } else {
            EXPECT_FALSE(ok) << std::hex << c.addr;
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
}

// Tries each length from 0 to one byte short of the full file. Even when the header and segment
// data are complete, the section table at the end is still cut, so no prefix may convert. Each
// refusal must also give a reason.
TEST(Mkexe, EveryTruncationIsRefusedWithoutCrashing)
{
    const std::vector<uint8_t> full = build_elf(valid_layout());
    for (size_t n = 0; n < full.size(); n++) {
        MkexeImage img;
        std::string error;
        EXPECT_FALSE(convert(prefix(full, n), img, error)) << n << " bytes";
        EXPECT_FALSE(error.empty()) << n << " bytes";
    }
}

TEST(Mkexe, IsaCheckCoversExecutableCodeOnly)
{
    const uint32_t clz = 0x70821020;
    struct Case {
        const char *what;
        ElfLayout layout;
        bool ok;
    };
    // These variants separate the two ways of finding code. With section headers present, sections
    // mark what is executable; with them stripped, only the segment's PF_X flag is left. Segment 1
    // is readable and writable but not executable, so the same word must pass there in both forms.
    ElfLayout data_word = valid_layout();
    data_word.segs[1].words[0] = clz;  // a data word may look like anything
    ElfLayout stripped_data = data_word;
    stripped_data.sections = false;
    ElfLayout stripped_code = valid_layout();
    stripped_code.sections = false;
    // Replaces the nop, the third word, which puts the bad instruction at 0x80010000 + 8, the
    // address expected in the error below.
    stripped_code.segs[0].words[2] = clz;
    const Case cases[] = {
        {"bad word in data", data_word, true},
        {"bad word in data, no section headers", stripped_data, true},
        {"bad word in code, no section headers", stripped_code, false},
    };
    for (const Case &c : cases) {
        MkexeImage img;
        std::string error;
        EXPECT_EQ(convert(build_elf(c.layout), img, error), c.ok) << c.what << ": " << error;
        if (!c.ok) {
            EXPECT_NE(error.find("at 0x80010008"), std::string::npos) << error;
        }
    }
    // The file refused just above is accepted once the check is switched off, so the instruction
    // was its only problem.
    MkexeOptions options;
    options.isa_check = false;
    MkexeImage img;
    std::string error;
    EXPECT_TRUE(convert(build_elf(stripped_code), img, error, options)) << error;
}

// After the swap the file lists 0x80010200 first and 0x80010000 third. Bad words sit at
// 0x80010008, 0x80010204 and 0x80010300, so reporting the first one met would name 0x80010204. The
// count must still include all three.
TEST(Mkexe, IsaCheckReportsTheLowestAddress)
{
    ElfLayout layout;
    layout.segs.push_back({0x80010000, {0, 0, 0x0085100B}});
    layout.segs.push_back({0x80010100, {0x00000000}});
    layout.segs.push_back({0x80010200, {0, 0x50430001}});
    layout.segs.push_back({0x80010300, {0x46020800}});
    // Section order in the file is not address order.
    std::swap(layout.segs[0], layout.segs[2]);
    MkexeImage img;
    std::string error;
    EXPECT_FALSE(convert(build_elf(layout), img, error));
    EXPECT_NE(error.find("word 0x0085100B at 0x80010008"), std::string::npos) << error;
    EXPECT_NE(error.find("3 such words"), std::string::npos) << error;
}

TEST(Mkexe, IsaTable)
{
    struct Case {
        uint32_t word;
        const char *asm_text;
        const char *problem;  // nullptr: an R3000A instruction; otherwise part of the reason
    };
    // Several accepted and refused rows differ in few bits, which shows that decoding by opcode
    // alone isn't enough. jr ra is 0x03E00008 and jr.hb is 0x03E00408, with just bit 10 added;
    // mfc0 becomes the select form when bit 0 is set; rotr is an srl with bit 21 set, and rotrv an
    // srlv with bit 6 set.
    const Case cases[] = {
        {0x00000000, "nop", nullptr},
        {0x27BDFFE8, "addiu sp,sp,-24", nullptr},
        {0x03E00008, "jr ra", nullptr},
        {0x0320F809, "jalr t9", nullptr},
        {0x00851021, "addu v0,a0,a1", nullptr},
        {0x0085001A, "div a0,a1", nullptr},
        {0x00001012, "mflo v0", nullptr},
        {0x00800011, "mthi a0", nullptr},
        {0x00021082, "srl v0,v0,2", nullptr},
        {0x00621006, "srlv v0,v0,v1", nullptr},
        {0x00000040, "ssnop (sll zero,zero,1)", nullptr},
        {0x0C001000, "jal", nullptr},
        {0x04110001, "bal", nullptr},
        {0x04500001, "bltzal", nullptr},
        {0x8FBF0014, "lw ra,20(sp)", nullptr},
        {0x88A20003, "lwl", nullptr},
        {0xB8A20000, "swr", nullptr},
        {0x0000000C, "syscall", nullptr},
        {0x0007000D, "break 7", nullptr},
        {0x40026000, "mfc0 v0,SR", nullptr},
        {0x40826000, "mtc0 v0,SR", nullptr},
        {0x42000010, "rfe", nullptr},
        {0x4A180001, "GTE RTPS", nullptr},
        {0x4B400012, "GTE MVMVA", nullptr},
        {0x48024800, "mfc2", nullptr},
        {0x4842F800, "cfc2", nullptr},
        {0x48824800, "mtc2", nullptr},
        {0x48C2F800, "ctc2", nullptr},
        {0xC8810000, "lwc2", nullptr},
        {0xE8810000, "swc2", nullptr},
        {0xC0820000, "ll", "ll (MIPS II)"},
        {0xE0820000, "sc", "sc (MIPS II)"},
        {0x50430001, "beql", "branch-likely"},
        {0x54430001, "bnel", "branch-likely"},
        {0x04420001, "bltzl", "branch-likely"},
        {0x04530001, "bgezall", "branch-likely"},
        {0x70821020, "clz", "SPECIAL2"},
        {0x70851002, "mul", "SPECIAL2"},
        {0x0085100B, "movn", "movn"},
        {0x0085100A, "movz", "movz"},
        {0x00850034, "teq", "trap"},
        {0x04880003, "tgei", "trap"},
        {0x0000000F, "sync", "sync"},
        {0x00231042, "rotr", "rotr"},
        {0x00831046, "rotrv", "rotrv"},
        {0x03E00408, "jr.hb", "jr.hb"},
        {0x7C031420, "seb", "SPECIAL3"},
        {0x46020800, "add.s", "no FPU"},
        {0xC4800000, "lwc1", "no FPU"},
        {0xD4800000, "ldc1", "no FPU"},
        {0x42000018, "eret", "eret"},
        {0x42000002, "tlbwi", "no TLB"},
        {0x40026001, "mfc0 with select", "register select"},
        {0x41606000, "di", "di/ei"},
        {0x49000001, "bc2f", "bc2f"},
        {0xCC800000, "pref", "pref"},
        {0xBC800000, "cache", "cache"},
        {0xDC820000, "ld", "64-bit"},
        {0x0064102D, "daddu", "64-bit"},
        {0x9C820000, "lwu", "lwu"},
        {0x7000003F, "sdbbp", "SPECIAL2"},
        {0xFC000000, "sd", "64-bit"},
    };
    for (const Case &c : cases) {
        const char *problem = mkexe_isa_problem(c.word);
        if (c.problem == nullptr) {
            // Streaming problem is fine here because the message is built only when the check
            // fails, and then the pointer isn't null.
            EXPECT_EQ(problem, nullptr) << c.asm_text << " rejected as " << problem;
        } else {
            // Must be an assertion: the next line makes a std::string from the pointer, which is
            // undefined for null. A missing refusal therefore ends the test and leaves later rows
            // unchecked.
            ASSERT_NE(problem, nullptr) << c.asm_text << " accepted";
            EXPECT_NE(std::string(problem).find(c.problem), std::string::npos) << c.asm_text << ": " << problem;
        }
    }
}

TEST(Mkexe, CommandLine)
{
    // The result is 1 for arguments to act on, -1 for a help request and 0 for an error with a
    // message. The vectors hold no null pointer after the last argument, unlike a real argv, so
    // the parser has to go by argc; the row ending in --stack exercises that.
    struct Case {
        std::vector<const char *> argv;
        int result;
        const char *error;
    };
    // 0x100000000 is one more than 32 bits can hold and must be refused rather than wrap to 0.
    // 0x2000000 is 32 MB, twice the padding limit.
    const Case cases[] = {
        {{"mkexe", "in.elf", "out.exe"}, 1, nullptr},
        {{"mkexe", "--help"}, -1, nullptr},
        {{"mkexe", "in.elf"}, 0, "expected an input ELF file and an output file"},
        {{"mkexe", "a", "b", "c"}, 0, "unexpected argument 'c'"},
        {{"mkexe", "a", "b", "--stack"}, 0, "missing value for --stack"},
        {{"mkexe", "a", "b", "--stack", "0x8010zz"}, 0, "invalid number '0x8010zz' for --stack"},
        {{"mkexe", "a", "b", "--stack", "0x100000000"}, 0, "invalid number"},
        {{"mkexe", "a", "b", "--frobnicate"}, 0, "unknown option '--frobnicate'"},
        {{"mkexe", "a", "b", "--pad-to", "4096"}, 0, "only for --raw"},
        {{"mkexe", "a", "b", "--raw", "--pad-to", "0x2000000"}, 0, "larger than 16 MB"},
    };
    for (const Case &c : cases) {
        MkexeArgs args;
        std::string error;
        EXPECT_EQ(mkexe_parse_args(static_cast<int>(c.argv.size()), c.argv.data(), args, error), c.result)
            << c.argv.back();
        if (c.error != nullptr) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }

    // Options stand before, between and after the two file names, so position must not matter;
    // numbers come in both hex and decimal. The count 11 passed below has to match this array.
    const char *full[] = {"mkexe", "--raw", "in.elf", "--pad-to", "0x80000", "out.bin",
                          "--no-isa-check", "--stack", "0x801F0000", "--stack-size", "256"};
    MkexeArgs args;
    std::string error;
    ASSERT_EQ(mkexe_parse_args(11, full, args, error), 1) << error;
    EXPECT_EQ(args.input, "in.elf");
    EXPECT_EQ(args.output, "out.bin");
    EXPECT_TRUE(args.options.raw);
    EXPECT_FALSE(args.options.isa_check);
    EXPECT_EQ(args.options.pad_to, 0x80000u);
    EXPECT_EQ(args.options.stack_addr, 0x801F0000u);
    EXPECT_EQ(args.options.stack_size, 256u);
}

TEST(Mkexe, WriteGoesThroughATemporaryFile)
{
    // The process id keeps test processes running at the same time out of each other's directory.
    // It is cleared first because a failed assertion returns before the cleanup at the end, and
    // ids can be reused.
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("mkexe_write_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "out.exe").string();
    std::string error;
    ASSERT_TRUE(mkexe_write_file(path, {1, 2, 3}, error)) << error;
    // The second write is shorter on purpose. Reading back exactly 4, 5 shows that the old file
    // was replaced and no third byte survived from it.
    ASSERT_TRUE(mkexe_write_file(path, {4, 5}, error)) << error;
    std::vector<uint8_t> back;
    ASSERT_TRUE(mkexe_read_file(path, back, error)) << error;
    EXPECT_EQ(back, (std::vector<uint8_t>{4, 5}));

    EXPECT_FALSE(mkexe_write_file((dir / "missing" / "out.exe").string(), {1}, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_FALSE(mkexe_read_file((dir / "missing.elf").string(), back, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    // Two successful writes to one path must leave one entry. A temporary file left in this
    // directory would raise the count.
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 1u);  // no temporary left behind
    std::filesystem::remove_all(dir);
}

TEST(Mkexe, BuiltHelloProgramHasASoundHeader)
{
    std::vector<uint8_t> exe;
    std::string error;
    ASSERT_TRUE(mkexe_read_file(MKEXE_HELLO_EXE, exe, error)) << error;
    // Guards the header reads below, which index the vector without checks.
    ASSERT_GT(exe.size(), 2048u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(exe.data()), 8), "PS-X EXE");
    const uint32_t pc0 = get32(exe, 0x10);
    const uint32_t text_addr = get32(exe, 0x18);
    const uint32_t text_size = get32(exe, 0x1C);
    EXPECT_EQ(text_addr, 0x80010000u);
    // The size word must agree with the real file length, and together with the multiple of 2048
    // checked next it means the stored image is padded to whole sectors.
    EXPECT_EQ(text_size, exe.size() - 2048);
    EXPECT_EQ(exe.size() % 2048, 0u);
    EXPECT_GE(pc0, text_addr);
    EXPECT_LT(pc0, text_addr + text_size);
    EXPECT_EQ(get32(exe, 0x38), 0x801FFFF0u);
    // crt0 comes first, so the entry is the first word of the image.
    EXPECT_EQ(pc0, text_addr);
    // The header is skipped so that the text is looked for in the program image itself.
    const std::string image(exe.begin() + 2048, exe.end());
    EXPECT_NE(image.find("hello from the guest"), std::string::npos);

    // The same conversion of the ELF, with the R3000A check, gives the same bytes.
    std::vector<uint8_t> elf;
    ASSERT_TRUE(mkexe_read_file(MKEXE_HELLO_ELF, elf, error)) << error;
    MkexeImage img;
    ASSERT_TRUE(mkexe_convert(elf, MkexeOptions{}, img, error)) << error;
    // Equality holds only if the build used settings equivalent to the defaults. Giving the hello
    // program its own stack or other options in the build means changing this call too.
    EXPECT_EQ(img.file, exe);
    // gp0 is 0 when the ELF has no _gp symbol, so a nonzero value shows that the linked program
    // defines one.
    EXPECT_NE(img.gp0, 0u);
    // The top four bits of the ELF flags hold the MIPS architecture level, and 0 is MIPS I. The
    // successful conversion above already guarantees a complete header, so offset 36 can be read.
    EXPECT_EQ(get32(elf, 36) & 0xF0000000u, 0u) << "ELF flags name an ISA later than MIPS I";
}

} // namespace
