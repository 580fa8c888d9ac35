/* The boot sequence after reset: kernel set-up, the shell (copied to RAM 0x30000 and
 * called), then the disc: CD-ROM initialisation, SYSTEM.CNF (BOOT, TCB, EVENT, STACK) or
 * PSX.EXE, the executable loaded unchanged and entered at its pc0. Without a disc or a
 * bootable file the boot screen stays up with a message, and the drive is asked again
 * about once a second: the boot starts over once a disc goes in, and, while the drive
 * could not read the disc (or saw none), every few seconds as well, so a disc that becomes
 * readable later still boots. */
#define BIOS_PART_ROM
#include "kernel.h"
#include "rom_screen.h"

#define CNF_PATH   "cdrom:\\SYSTEM.CNF;1"
#define PSX_EXE    "cdrom:\\PSX.EXE;1"
#define CNF_MAX    512
#define PATH_MAX_LEN 64
#define BOOT_RETRY_SECONDS 3

struct boot_conf {
    char path[PATH_MAX_LEN];
    u32 tcb;
    u32 event;
    u32 stack;
};

extern u8 __shell_rom_start[];
extern u8 __shell_ram_start[];

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

static int key_is(const char *line, u32 len, const char *key)
{
    u32 i = 0;
    for (; key[i]; i++)
        if (i >= len || toupper((u8)line[i]) != key[i])
            return 0;
    return i == len;
}

/* Reads "KEY = value" lines. BOOT gives the path and, after it, the argument that goes
 * to 0x180; TCB, EVENT and STACK are hexadecimal. Unknown keys are ignored. */
static void parse_cnf(const char *text, u32 size, struct boot_conf *conf)
{
    u32 pos = 0;
    while (pos < size) {
        u32 end = pos;
        while (end < size && text[end] != '\n' && text[end] != '\r' && text[end])
            end++;
        const char *line = text + pos;
        u32 len = end - pos;
        u32 k = 0;
        while (k < len && is_blank(line[k]))
            k++;
        u32 key_start = k;
        while (k < len && line[k] != '=' && !is_blank(line[k]))
            k++;
        u32 key_len = k - key_start;
        while (k < len && is_blank(line[k]))
            k++;
        if (k < len && line[k] == '=') {
            k++;
            while (k < len && is_blank(line[k]))
                k++;
            const char *value = line + k;
            u32 value_len = len - k;
            const char *key = line + key_start;
            if (key_is(key, key_len, "BOOT")) {
                u32 n = 0;
                while (n < value_len && !is_blank(value[n]) && n + 1 < PATH_MAX_LEN) {
                    conf->path[n] = value[n];
                    n++;
                }
                conf->path[n] = 0;
                while (n < value_len && is_blank(value[n]))
                    n++;
                u32 arg = 0;
                char *cmdline = (char *)CMDLINE_ADDR;
                while (n < value_len && arg + 1 < CMDLINE_SIZE)
                    cmdline[arg++] = value[n++];
                cmdline[arg] = 0;
            } else if (key_is(key, key_len, "TCB")) {
                conf->tcb = strtoul(value, 0, 16);
            } else if (key_is(key, key_len, "EVENT")) {
                conf->event = strtoul(value, 0, 16);
            } else if (key_is(key, key_len, "STACK")) {
                conf->stack = strtoul(value, 0, 16);
            }
        }
        pos = end + 1;
    }
}

/* 1 with conf filled from SYSTEM.CNF, or with PSX.EXE and the defaults when the disc has
 * no SYSTEM.CNF but a PSX.EXE; 0 when neither is there. */
static int read_boot_conf(struct boot_conf *conf)
{
    static const char psx_exe[] = PSX_EXE;
    char text[CNF_MAX + 1];
    memset((void *)CMDLINE_ADDR, 0, CMDLINE_SIZE);
    conf->path[0] = 0;
    conf->tcb = DEFAULT_TCB_COUNT;
    conf->event = DEFAULT_EVCB_COUNT;
    conf->stack = DEFAULT_STACKTOP;

    int fd = open(CNF_PATH, 1);
    if (fd >= 0) {
        int n = read(fd, text, CNF_MAX);
        close(fd);
        if (n > 0) {
            text[n] = 0;
            parse_cnf(text, (u32)n, conf);
        }
        if (conf->path[0])
            return 1;
    }
    fd = open(psx_exe, 1);
    if (fd < 0)
        return 0;
    close(fd);
    strcpy(conf->path, psx_exe);
    return 1;
}

/* Loads and enters the boot executable; returns only when that fails. */
static const char *boot_disc(void)
{
    struct boot_conf conf;
    struct exe_header header;

    if (!read_boot_conf(&conf))
        return "NO BOOTABLE FILE";
    printf("boot: %s tcb=%x event=%x stack=%08x\n", conf.path, conf.tcb, conf.event,
           conf.stack);
    SetConf(conf.event, conf.tcb, conf.stack);
    if (!Load(conf.path, &header))
        return "CANNOT LOAD THE PROGRAM";
    header.s_addr = k_checked_stack(conf.stack);
    header.s_size = 0;
    printf("boot: pc0=%08x text=%08x+%x stack=%08x\n", header.pc0, header.t_addr, header.t_size,
           header.s_addr);
    ExitCriticalSection();
    Exec(&header, 1, 0);
    EnterCriticalSection();
    return "THE PROGRAM HAS ENDED";
}

/* The shell is position-dependent code for 0x30000, copied unchanged. */
static int run_shell(void)
{
    u32 *src = (u32 *)__shell_rom_start;
    u32 *dst = (u32 *)__shell_ram_start;
    for (u32 i = 0; i < SHELL_SIZE / 4; i++)
        dst[i] = src[i];
    FlushCache();
    int (*shell)(void) = (int (*)(void))__shell_ram_start;
    return shell();
}

void boot_main(void)
{
    kernel_init();
    FlushCache();
    k_sr_set(0); /* BEV off: exceptions now go to the vector at 0x80000080 */
    ExitCriticalSection();
    printf("\nOpenBIOS for psxtrelvik\n");

    while (run_shell() != 0) {
    }

    const char *shown = 0;
    for (;;) {
        const char *problem;
        int drive_problem = 0;
        if (CdInit()) {
            problem = boot_disc();
        } else {
            problem = cd_disc_present() ? "UNREADABLE DISC" : "NO DISC";
            drive_problem = 1;
        }
        printf("boot: %s\n", problem);
        /* The same drive problem again leaves the screen as it is. */
        if (!drive_problem || problem != shown) {
            screen_init();
            screen_message(problem, "insert a disc to start");
        }
        shown = drive_problem ? problem : 0;
        /* Try again once a disc goes in (after the lid was open, or for the first time), and
         * after a drive problem also when the time is up. */
        int had_disc = cd_disc_present();
        for (int seconds = 1;; seconds++) {
            screen_wait_vblank(60);
            int has_disc = cd_disc_present();
            if (has_disc && !had_disc)
                break;
            if (drive_problem && seconds >= BOOT_RETRY_SECONDS) {
                printf("boot: trying the drive again\n");
                break;
            }
            had_disc = has_disc;
        }
    }
}
