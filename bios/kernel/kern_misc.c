/* Kernel set-up and the small functions: SetConf/GetConf, the random generator,
 * GetSystemInfo, SetMem, the error stops and the fallback for unimplemented numbers. */
#include "kernel.h"

#define KERNEL_DATE 0x20250101
#define MAX_TCBS    64
#define MAX_EVCBS   256

static const char s_version[] = "OpenBIOS for psxtrelvik";

static u32 s_rand_state;
static u32 s_conf_evcb, s_conf_tcb, s_conf_stack;
static u32 s_tty_flag;
static u32 s_card_find_mode;
static u8 s_unimpl_seen[3][32];

u32 return_zero(void)
{
    return 0;
}

int rand(void)
{
    s_rand_state = s_rand_state * 0x41C64E6D + 0x3039;
    return (int)((s_rand_state >> 16) & 0x7FFF);
}

void srand(u32 seed)
{
    s_rand_state = seed;
}

/* Allocates count blocks of size bytes, halving the count until they fit; 0 when not
 * even one fits. */
static void *alloc_blocks(u32 *count, u32 size, const char *what)
{
    u32 want = *count;
    while (*count) {
        void *p = alloc_kernel_memory(*count * size);
        if (p) {
            if (*count != want)
                printf("SetConf: %u %s do not fit, using %u\n", want, what, *count);
            memset(p, 0, *count * size);
            return p;
        }
        *count /= 2;
    }
    return 0;
}

/* A(9Ch): rebuilds the control blocks: ExCBs, PCB, TCBs (the caller keeps running as
 * TCB 0), EvCBs, and the default interrupt handlers. */
void SetConf(u32 evcb_count, u32 tcb_count, u32 stacktop)
{
    u32 sr = k_irq_save();
    if (evcb_count == 0)
        evcb_count = 1;
    if (evcb_count > MAX_EVCBS)
        evcb_count = MAX_EVCBS;
    if (tcb_count == 0)
        tcb_count = 1;
    if (tcb_count > MAX_TCBS)
        tcb_count = MAX_TCBS;

    k_kernel_memory_reset();
    u32 one = 1;
    u32 four = 4;
    void *excb = alloc_blocks(&four, 8, "ExCBs");
    u32 *pcb = alloc_blocks(&one, 4, "PCBs");
    u8 *tcbs = alloc_blocks(&tcb_count, TCB_SIZE, "TCBs");
    void *evcbs = alloc_blocks(&evcb_count, EVCB_SIZE, "EvCBs");

    RAM32(TT_EXCB) = (u32)excb;
    RAM32(TT_EXCB + 4) = 4 * 8;
    for (u32 i = 0; i < tcb_count; i++)
        RAM32(tcbs + i * TCB_SIZE + TCB_STATUS) = TCB_FREE;
    RAM32(tcbs + TCB_STATUS) = TCB_USED;
    RAM32(tcbs + TCB_SR) = 0x40000404;
    pcb[0] = (u32)tcbs;
    RAM32(TT_TCB) = (u32)tcbs;
    RAM32(TT_TCB + 4) = tcb_count * TCB_SIZE;
    RAM32(TT_EVCB) = (u32)evcbs;
    RAM32(TT_EVCB + 4) = evcb_count * EVCB_SIZE;
    RAM32(TT_PCB) = (u32)pcb;
    RAM32(TT_PCB + 4) = 4;

    exception_reset_chains();
    EnqueueTimerAndVblankIrqs(1);
    EnqueueSyscallHandler(0);
    InitDefInt(3);
    cd_reenqueue();
    pads_reenqueue();

    s_conf_evcb = evcb_count;
    s_conf_tcb = tcb_count;
    s_conf_stack = stacktop;
    k_irq_restore(sr);
}

void GetConf(u32 *evcb_count, u32 *tcb_count, u32 *stacktop)
{
    if (evcb_count)
        *evcb_count = s_conf_evcb;
    if (tcb_count)
        *tcb_count = s_conf_tcb;
    if (stacktop)
        *stacktop = s_conf_stack;
}

u32 k_stacktop(void)
{
    return s_conf_stack;
}

u32 get_sys_sp(void)
{
    return s_conf_stack;
}

u32 GetSystemInfo(u32 index)
{
    switch (index) {
    case 0:
        return KERNEL_DATE;
    case 1:
        return 3;
    case 2:
        return (u32)s_version;
    case 5:
        return RAM32(RAM_SIZE_WORD) << 10;
    default:
        return 0;
    }
}

void SetMem(u32 megabytes)
{
    if (megabytes != 2 && megabytes != 8)
        return;
    HW32(MC_RAM_SIZE) = megabytes == 8 ? 0x00000888 : 0x00000B88;
    RAM32(RAM_SIZE_WORD) = megabytes;
}

void *GetB0Table(void)
{
    return b0_table;
}

void *GetC0Table(void)
{
    return c0_table;
}

/* No kanji font in this ROM. */
u32 krom2_no_font(void)
{
    return 0xFFFFFFFF;
}

u32 kernel_redirect(int ttyflag)
{
    s_tty_flag = (u32)ttyflag;
    return 0;
}

u32 card_find_mode_set(u32 mode)
{
    s_card_find_mode = mode;
    return 0;
}

u32 card_find_mode_get(void)
{
    return s_card_find_mode;
}

u32 sys_init_kernel_variables(void)
{
    return 0;
}

/* The console hangs in these; so does this kernel, after saying why on the TTY. */
void SystemError(u32 type, u32 code)
{
    printf("SystemError %c %x\n", (int)type, code);
    for (;;) {
    }
}

void SystemErrorUnresolvedException(void)
{
    printf("SystemErrorUnresolvedException\n");
    for (;;) {
    }
}

void k_exit(int code)
{
    printf("exit(%d)\n", code);
    for (;;) {
    }
}

/* The fallback of every table slot without a function: said once per number, returns 0. */
u32 kernel_unimplemented(u32 number, u32 vector)
{
    u32 v = (vector - 0xA0) >> 4;
    if (v < 3 && number < 0x100) {
        u8 bit = (u8)(1u << (number & 7));
        if (!(s_unimpl_seen[v][number >> 3] & bit)) {
            s_unimpl_seen[v][number >> 3] |= bit;
            printf("%c(%02x) is not implemented\n", 'A' + (int)v, number);
        }
    } else {
        printf("%c(%x) is not implemented\n", v < 3 ? 'A' + (int)v : '?', number);
    }
    return 0;
}

/* Everything the kernel needs before the first SetConf, from a cold start. */
void kernel_init(void)
{
    RAM32(RAM_SIZE_WORD) = 2;
    RAM32(RAM_SIZE_WORD + 4) = 0;
    RAM32(RAM_SIZE_WORD + 8) = 0xFF;
    memset((void *)TT_EXCB, 0, 0x80);
    memset((void *)CMDLINE_ADDR, 0, CMDLINE_SIZE);
    s_rand_state = 0x24040001;
    s_tty_flag = 0;
    s_card_find_mode = 0;
    memset(s_unimpl_seen, 0, sizeof(s_unimpl_seen));
    InitHeap(0, 0);
    files_reset();
    timers_reset();
    pads_reset();
    card_reset();
    cd_reset_state();
    k_install_vectors();
    InstallExceptionHandlers();
    SetConf(DEFAULT_EVCB_COUNT, DEFAULT_TCB_COUNT, DEFAULT_STACKTOP);
}
