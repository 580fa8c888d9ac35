/* The boot sequence after reset: kernel set-up, the shell (copied to RAM 0x30000 and
 * called), then the disc: CD-ROM initialisation, SYSTEM.CNF (BOOT, TCB, EVENT, STACK) or
 * PSX.EXE, the executable loaded unchanged and entered at its pc0. Without a disc or a
 * bootable file the boot screen stays up with the reason (boot_problem.h), which also goes
 * to the POST register for the front end, and the drive is asked again about once a
 * second: the boot starts over once a disc goes in, and, while the drive could not read
 * the disc (or saw none), every few seconds as well, so a disc that becomes readable later
 * still boots.
 *
 * The reason for a boot file that does not load is found after Load failed, so a disc that
 * boots reads nothing more than it always did. */
#define BIOS_PART_ROM
#include "kernel.h"
#include "rom_screen.h"
#include "boot_problem.h"

#define CNF_PATH   "cdrom:\\SYSTEM.CNF;1"
#define PSX_EXE    "cdrom:\\PSX.EXE;1"
#define CNF_MAX    512
#define CNF_LINE_MAX 255
#define PATH_MAX_LEN 64
#define BOOT_RETRY_SECONDS 3
#define EXE_HEADER_BYTES 2048
#define EXE_USED_BYTES 0x4C
#define USER_RAM_LO 0x00010000
#define USER_RAM_END 0x00200000

struct boot_conf {
    char path[PATH_MAX_LEN];
    u32 tcb;
    u32 event;
    u32 stack;
};

extern u8 __shell_rom_start[];
extern u8 __shell_ram_start[];

static const char *problem_words(int problem)
{
    switch (problem) {
#define BOOT_PROBLEM_WORDS(code, name, words, sentence) \
    case code:                                          \
        return words;
        BOOT_PROBLEMS(BOOT_PROBLEM_WORDS)
#undef BOOT_PROBLEM_WORDS
    }
    return "CANNOT BOOT THE DISC";
}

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
 * to 0x180; TCB, EVENT and STACK are hexadecimal. Unknown keys are ignored. Returns 1 when
 * the BOOT path was longer than the BIOS keeps. */
static int parse_cnf(const char *text, u32 size, struct boot_conf *conf)
{
    int cut = 0;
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
                if (n < value_len && !is_blank(value[n]))
                    cut = 1;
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
    return cut;
}

/* Why a SYSTEM.CNF of which n bytes were read gave no boot file: bytes no text holds (a
 * trailing DOS end-of-file mark and NUL padding aside), a line longer than any real one or
 * than what was read, or simply no BOOT line. */
static int cnf_problem(const char *text, int n, int more_in_file)
{
    if (n <= 0)
        return BOOT_PROBLEM_CNF_NO_BOOT_LINE;
    u32 len = (u32)n;
    while (len && (text[len - 1] == 0 || text[len - 1] == 0x1A))
        len--;
    for (u32 i = 0; i < len; i++) {
        u8 c = (u8)text[i];
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c >= 0x7F)
            return BOOT_PROBLEM_CNF_NOT_TEXT;
    }
    u32 line = 0;
    for (u32 i = 0; i < len; i++) {
        line = (text[i] == '\n' || text[i] == '\r') ? 0 : line + 1;
        if (line > CNF_LINE_MAX)
            return BOOT_PROBLEM_CNF_LINE_TOO_LONG;
    }
    if (more_in_file && line == len)
        return BOOT_PROBLEM_CNF_LINE_TOO_LONG; /* no line end in all that was read */
    return BOOT_PROBLEM_CNF_NO_BOOT_LINE;
}

/* 0 with conf filled from SYSTEM.CNF, or with PSX.EXE and the defaults when the disc has
 * no SYSTEM.CNF (or one without a BOOT line) but a PSX.EXE; otherwise the problem. */
static int read_boot_conf(struct boot_conf *conf)
{
    static const char psx_exe[] = PSX_EXE;
    char text[CNF_MAX + 1];
    memset((void *)CMDLINE_ADDR, 0, CMDLINE_SIZE);
    conf->path[0] = 0;
    conf->tcb = DEFAULT_TCB_COUNT;
    conf->event = DEFAULT_EVCB_COUNT;
    conf->stack = DEFAULT_STACKTOP;

    int problem = 0;
    int fd = open(CNF_PATH, 1);
    if (fd >= 0) {
        int n = read(fd, text, CNF_MAX);
        int more = n == CNF_MAX && lseek(fd, 0, 2) > CNF_MAX;
        close(fd);
        int cut = 0;
        if (n > 0) {
            text[n] = 0;
            cut = parse_cnf(text, (u32)n, conf);
        }
        if (conf->path[0])
            return cut ? BOOT_PROBLEM_CNF_LINE_TOO_LONG : 0;
        problem = cnf_problem(text, n, more);
    } else if (iso_last_error()) {
        return iso_last_error(); /* the disc's directory itself is unusable */
    }
    fd = open(psx_exe, 1);
    if (fd < 0)
        return problem ? problem : iso_last_error() ? iso_last_error() : BOOT_PROBLEM_NO_BOOTABLE_FILE;
    close(fd);
    strcpy(conf->path, psx_exe);
    return 0;
}

/* The file name of a boot path, for the second line of the screen. */
static void file_name_of(const char *path, char *out, u32 size)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            name = p + 1;
    u32 n = 0;
    while (name[n] && name[n] != ';' && n + 1 < size) {
        out[n] = name[n];
        n++;
    }
    out[n] = 0;
}

static int has_parent_step(const char *p)
{
    for (;;) {
        while (*p == '\\' || *p == '/')
            p++;
        if (!*p)
            return 0;
        if (p[0] == '.' && p[1] == '.' && (!p[2] || p[2] == '\\' || p[2] == '/' || p[2] == ';'))
            return 1;
        while (*p && *p != '\\' && *p != '/')
            p++;
    }
}

static int in_user_ram(u32 addr, u32 size)
{
    u32 phys = addr & 0x1FFFFFFF;
    u32 seg = addr & 0xE0000000;
    return (seg == 0 || seg == 0x80000000 || seg == 0xA0000000) && phys >= USER_RAM_LO &&
           phys <= USER_RAM_END && size <= USER_RAM_END - phys;
}

static u32 rd32(const u8 *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24);
}

/* Why Load refused the boot file: each thing it needs, checked in the order it needs it. */
static int load_problem(const char *path)
{
    const char *colon = strchr(path, ':');
    const char *p = colon ? colon + 1 : path;
    char name[16];
    file_name_of(p, name, sizeof(name));
    if (has_parent_step(p))
        return BOOT_PROBLEM_BOOT_PATH_BAD;
    if (strcmp(name, "SYSTEM.CNF") == 0 || strcmp(name, "system.cnf") == 0)
        return BOOT_PROBLEM_BOOT_NAMES_CNF;
    u32 lba = 0, size = 0;
    int is_dir = 0;
    if (!iso_stat(p, &lba, &size, &is_dir))
        return iso_last_error() ? iso_last_error() : BOOT_PROBLEM_BOOT_FILE_MISSING;
    if (is_dir)
        return BOOT_PROBLEM_BOOT_FILE_IS_DIR;
    if (size > EXE_HEADER_BYTES + (USER_RAM_END - USER_RAM_LO))
        return BOOT_PROBLEM_BOOT_FILE_TOO_LARGE;
    if (!iso_extent_ok(lba, size))
        return BOOT_PROBLEM_BOOT_FILE_PAST_END;
    u8 raw[EXE_USED_BYTES];
    int fd = open(path, 1);
    if (fd < 0)
        return BOOT_PROBLEM_BOOT_FILE_UNREADABLE;
    int n = size >= EXE_USED_BYTES ? read(fd, raw, EXE_USED_BYTES) : 0;
    close(fd);
    if (size < EXE_USED_BYTES || (n == EXE_USED_BYTES && memcmp(raw, "PS-X EXE", 8) != 0))
        return BOOT_PROBLEM_NOT_AN_EXE;
    if (n != EXE_USED_BYTES)
        return BOOT_PROBLEM_BOOT_FILE_UNREADABLE;
    u32 t_addr = rd32(raw + 0x18), t_size = rd32(raw + 0x1C);
    if (size < EXE_HEADER_BYTES || t_size > size - EXE_HEADER_BYTES)
        return BOOT_PROBLEM_TEXT_PAST_FILE;
    if (!in_user_ram(t_addr, t_size))
        return BOOT_PROBLEM_TEXT_OUTSIDE_RAM;
    return BOOT_PROBLEM_BOOT_FILE_UNREADABLE;
}

/* Loads and enters the boot executable; returns only when that fails, with the problem and
 * the file it concerns (empty when none). */
static int boot_disc(char *file, u32 file_size)
{
    struct boot_conf conf;
    struct exe_header header;

    file[0] = 0;
    int problem = read_boot_conf(&conf);
    if (problem)
        return problem;
    file_name_of(conf.path, file, file_size);
    printf("boot: %s tcb=%x event=%x stack=%08x\n", conf.path, conf.tcb, conf.event,
           conf.stack);
    SetConf(conf.event, conf.tcb, conf.stack);
    if (!Load(conf.path, &header))
        return load_problem(conf.path);
    if ((header.pc0 & 3) || !in_user_ram(header.pc0, 4))
        return BOOT_PROBLEM_BAD_ENTRY;
    header.s_addr = k_checked_stack(conf.stack);
    header.s_size = 0;
    printf("boot: pc0=%08x text=%08x+%x stack=%08x\n", header.pc0, header.t_addr, header.t_size,
           header.s_addr);
    HW8(EXP2_POST) = BOOT_PROBLEM_NONE;
    ExitCriticalSection();
    Exec(&header, 1, 0);
    EnterCriticalSection();
    return BOOT_PROBLEM_PROGRAM_ENDED;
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

    int shown = 0;
    for (;;) {
        int problem;
        int drive_problem = 0;
        char file[16];
        file[0] = 0;
        if (CdInit()) {
            problem = boot_disc(file, sizeof(file));
        } else {
            problem = cd_disc_present() ? BOOT_PROBLEM_UNREADABLE_DISC : BOOT_PROBLEM_NO_DISC;
            drive_problem = 1;
        }
        printf("boot: %s%s%s\n", problem_words(problem), file[0] ? ": " : "", file);
        HW8(EXP2_POST) = (u8)problem;
        /* The same drive problem again leaves the screen as it is. */
        if (!drive_problem || problem != shown) {
            screen_init();
            screen_message(problem_words(problem), file[0] ? file : "insert a disc to start");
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
