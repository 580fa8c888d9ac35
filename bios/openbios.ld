/* Layout of the 512 KB BIOS image and of what it copies into RAM.
 *
 *   ROM 0x00000  reset vector, header at 0x100, boot exception vector at 0x180, boot code
 *   ROM 0x10080  low-RAM image   -> RAM 0x00080..0x004FF (vector, stubs, tables, A0 table)
 *   ROM 0x10500  kernel window   -> RAM 0x00500..0x097FF (kernel code and constants only)
 *   ROM 0x19800  kernel data     -> RAM 0x09800..        (B0/C0 tables first, then variables)
 *   ROM 0x20000  shell           -> RAM 0x30000..0x31FFF
 *
 * Everything from ROM 0x10080 sits at 0x10000 + its RAM address, so one copy loop moves
 * it. The addresses are fixed: bios/openbios.toml and the host tests rely on them, and a
 * part that outgrows its room stops the link. Sources are assigned to parts by file name:
 * kern_*, rom_*, shell_*. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)

__kernel_ram_lo = 0x80000500;
__kernel_ram_hi = 0x80009800;
__kernel_rom_lo = 0xBFC10500;
__kernel_rom_hi = 0xBFC19800;
__lowram_rom_start = 0xBFC10080;
__kvars_limit = 0x8000DF70;
__shell_rom_start = 0xBFC20000;
__shell_ram_start = 0x80030000;
__shell_size = 0x2000;

SECTIONS
{
    .reset 0xBFC00000 : { KEEP(*(.text.reset_vector)) }
    .romheader 0xBFC00100 : { KEEP(*(.rom.header)) }
    .bev 0xBFC00180 : { KEEP(*(.text.bev_vector)) }
    .romtext : {
        __rom_text_start = .;
        KEEP(*(.text.rom_start))
        *_rom_*.o(.text .text.*)
        . = ALIGN(4);
        __rom_text_end = .;
    }
    .romrodata : {
        *_rom_*.o(.rodata .rodata.*)
        . = ALIGN(4);
        __rom_end = .;
    }
    ASSERT(__rom_end <= 0xBFC10080, "boot code and constants do not fit below ROM 0x10080")

    .lowmem 0x80000080 : AT(0xBFC10080) {
        __lowmem_start = .;
        KEEP(*(.lowmem.vector))
        . = 0xA0 - 0x80;
        KEEP(*(.lowmem.stubs))
        . = 0x100 - 0x80;
        __table_of_tables = .;
        . = 0x200 - 0x80;
        KEEP(*(.lowmem.a0table))
        . = 0x500 - 0x80;
        __lowmem_end = .;
    }

    .ktext 0x80000500 : AT(0xBFC10500) {
        __kernel_text_start = .;
        *_kern_*.o(.text .text.*)
        . = ALIGN(4);
        __kernel_text_end = .;
    }
    .krodata : {
        __kernel_rodata_start = .;
        *_kern_*.o(.rodata .rodata.*)
        . = ALIGN(4);
        __kernel_rodata_end = .;
    }
    ASSERT(__kernel_rodata_end <= __kernel_ram_hi, "kernel code and constants do not fit in the kernel window")

    .kdata 0x80009800 : AT(0xBFC19800) {
        __kdata_start = .;
        KEEP(*(.kdata.b0table))
        KEEP(*(.kdata.c0table))
        *_kern_*.o(.data .data.*)
        . = ALIGN(4);
        __kdata_end = .;
    }
    .kbss (NOLOAD) : {
        . = ALIGN(16);
        __kbss_start = .;
        *_kern_*.o(.bss .bss.* COMMON)
        . = ALIGN(16);
        __kbss_end = .;
    }
    ASSERT(__kbss_end <= __kvars_limit, "kernel variables reach the games' patch area at 0xDF80")

    .shell 0x80030000 : AT(0xBFC20000) {
        __shell_text_start = .;
        KEEP(*(.text.shell_entry))
        *_shell_*.o(.text .text.*)
        . = ALIGN(4);
        __shell_text_end = .;
    }
    .shellrodata : {
        *_shell_*.o(.rodata .rodata.*)
        . = ALIGN(4);
        __shell_end = .;
    }
    ASSERT(__shell_end <= __shell_ram_start + __shell_size, "the shell does not fit in its 8 KB")

    /* ROM code and the shell keep no variables of their own (ROM is read-only, and the
     * shell's RAM copy must stay equal to its image). */
    .rom_vars_check (NOLOAD) : {
        __rom_vars_start = .;
        *_rom_*.o(.data .data.* .bss .bss.* COMMON .sdata .sbss)
        *_shell_*.o(.data .data.* .bss .bss.* COMMON .sdata .sbss)
        __rom_vars_end = .;
    }
    ASSERT(__rom_vars_end == __rom_vars_start, "boot code or shell has static variables")

    .mdebug.abi32 0 : { KEEP(*(.mdebug.abi32)) }
    .debug_info 0 : { *(.debug_info) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_str 0 : { *(.debug_str) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .gnu.attributes 0 : { KEEP(*(.gnu.attributes)) }
    .symtab 0 : { *(.symtab) }
    .strtab 0 : { *(.strtab) }
    .shstrtab 0 : { *(.shstrtab) }

    /DISCARD/ : {
        *(.MIPS.abiflags)
        *(.reginfo)
        *(.pdr)
        *(.comment)
        *(.note .note.*)
        *(.eh_frame .eh_frame_hdr)
        *(.MIPS.options)
        *(.rel.dyn)
    }
}
