/* The shell: copied from ROM to RAM 0x30000 and called there by the boot code. It shows
 * the boot screen for a moment and returns 0, which means "go on and boot the disc".
 * It keeps no variables of its own, so its RAM copy stays equal to the ROM image. */
#define BIOS_PART_SHELL
#include "kernel.h"
#include "rom_screen.h"

#define SHELL_FRAMES 45

__attribute__((section(".text.shell_entry"), used))
int shell_main(void)
{
    screen_init();
    screen_wait_vblank(SHELL_FRAMES);
    return 0;
}
