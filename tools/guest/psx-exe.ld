/* Guest programs loaded as a PS-X EXE. The load address defaults to 0x80010000, the
 * first byte after the kernel's RAM; -Wl,--defsym=__psx_text_addr=ADDR moves it. The
 * stack top is only a fallback: crt0 keeps the stack the loader set up. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PROVIDE(__psx_text_addr = 0x80010000);
PROVIDE(__stack_top = 0x801FFFF0);

SECTIONS
{
    . = __psx_text_addr;

    .text : {
        _ftext = .;
        KEEP(*(.text.start))
        *(.text .text.*)
        . = ALIGN(4);
        _etext = .;
    }

    .rodata : {
        *(.rodata .rodata.*)
    }

    /* Kept so that readelf -A shows the ISA the objects were built for. */
    .MIPS.abiflags : { *(.MIPS.abiflags) }

    .data : {
        _fdata = .;
        *(.data .data.*)
        *(.sdata .sdata.*)
        . = ALIGN(4);
        _edata = .;
    }

    _gp = ALIGN(16) + 0x7FF0;

    .bss : {
        . = ALIGN(4);
        __bss_start = .;
        *(.sbss .sbss.*)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    _end = .;

    /DISCARD/ : {
        *(.reginfo)
        *(.pdr)
        *(.comment)
        *(.gnu.attributes)
        *(.note .note.*)
        *(.eh_frame .eh_frame_hdr)
        *(.MIPS.options)
    }
}
