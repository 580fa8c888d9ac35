/* Loading and starting PS-X EXE files: LoadTest (header), Load (header and body),
 * LoadExec, and the BSS clear that Exec asks for. The body is loaded unchanged; a header
 * whose text would land outside user RAM, or run past the file, is refused. */
#include "kernel.h"

#define USER_RAM_LO 0x00010000
#define RAM_END     0x00200000

#define HEADER_BYTES 0x4C

static struct exe_header s_exec_header;

static u32 rd32(const u8 *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24);
}

/* [addr, addr + size) lies in RAM above the kernel's 64 KB. */
static int user_range_ok(u32 addr, u32 size)
{
    u32 phys = addr & 0x1FFFFFFF;
    return phys >= USER_RAM_LO && phys <= RAM_END && size <= RAM_END - phys;
}

/* Opens the file and reads the used part of its 2048-byte header; returns the fd with the
 * file positioned at the body, or -1. */
static int open_exe(const char *name, struct exe_header *header)
{
    u8 raw[HEADER_BYTES];
    int fd = open(name, 1);
    if (fd < 0)
        return -1;
    if (read(fd, raw, HEADER_BYTES) != HEADER_BYTES || memcmp(raw, "PS-X EXE", 8) != 0 ||
        lseek(fd, 2048, 0) != 2048) {
        close(fd);
        return -1;
    }
    u32 *h = (u32 *)header;
    for (u32 i = 0; i < 10; i++)
        h[i] = rd32(raw + 0x10 + 4 * i);
    for (u32 i = 10; i < 15; i++)
        h[i] = 0;
    return fd;
}

/* A(41h): the header only; 1 on success. */
int LoadTest(const char *name, struct exe_header *header)
{
    int fd = open_exe(name, header);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

/* A(42h): header and body, then FlushCache. */
int Load(const char *name, struct exe_header *header)
{
    int fd = open_exe(name, header);
    if (fd < 0)
        return 0;
    int ok = 0;
    int file_size = lseek(fd, 0, 2);
    lseek(fd, 2048, 0);
    if (file_size >= 2048 && header->t_size <= (u32)file_size - 2048 &&
        user_range_ok(header->t_addr, header->t_size)) {
        ok = read(fd, (void *)header->t_addr, header->t_size) == (int)header->t_size;
    } else {
        printf("exe %s: text %08x+%x does not fit\n", name, header->t_addr, header->t_size);
    }
    close(fd);
    if (ok)
        FlushCache();
    return ok;
}

/* Called by Exec before it enters the program. */
void exec_clear_bss(u32 addr, u32 size)
{
    if (size && user_range_ok(addr, size))
        memset((void *)addr, 0, size);
}

/* A stack top usable by the runtime: KSEG0 RAM between 0x80001000 and the end of RAM,
 * kept as given when it already is; anything else becomes the default stack top. */
u32 k_checked_stack(u32 stack)
{
    u32 phys = stack & 0x1FFFFFFF;
    if ((stack & 0xE0000000) == 0xA0000000 || (stack & 0x80000000) == 0)
        stack = 0x80000000 | phys;
    if (phys < (STACK_FLOOR & 0x1FFFFFFF) || phys > RAM_END || (stack & 0xE0000000) != 0x80000000)
        return DEFAULT_STACKTOP;
    return stack;
}

/* A(51h): Load, stack from the arguments, interrupts on, Exec. Returns 0 when the file
 * cannot be loaded; a program that returns comes back here with 1. */
int LoadExec(const char *name, u32 stack_base, u32 stack_offset)
{
    if (!Load(name, &s_exec_header))
        return 0;
    s_exec_header.s_addr = stack_base ? k_checked_stack(stack_base + stack_offset) : 0;
    s_exec_header.s_size = 0;
    ExitCriticalSection();
    return Exec(&s_exec_header, 1, 0);
}
