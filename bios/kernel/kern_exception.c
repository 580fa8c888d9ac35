/* Exception handling after the entry has saved the interrupted thread into its TCB:
 * system calls, the four interrupt priority chains, the default handlers and the
 * exit-from-exception hook. */
#include "kernel.h"

struct excb {
    struct intr_elem *head;
    u32 unused;
};

/* The exit structure the handler leaves through once every chain has run (setjmp form). */
static jmp_buf s_default_exit;
static u32 *s_exit_hook;
static u8 s_auto_ack[11];

static struct excb *excbs(void)
{
    return (struct excb *)RAM32(TT_EXCB);
}

u32 *k_current_tcb(void)
{
    u32 pcb = RAM32(TT_PCB);
    return pcb ? (u32 *)RAM32(pcb) : 0;
}

/* C(02h): new elements go to the front of their chain; an element already in the chain
 * is not linked a second time (that would make the chain a loop). */
int SysEnqIntRP(int priority, struct intr_elem *elem)
{
    struct excb *ex = excbs();
    if (!ex || !elem || (u32)priority > 3)
        return 0;
    for (struct intr_elem *e = ex[priority].head; e; e = e->next)
        if (e == elem)
            return 1;
    elem->next = ex[priority].head;
    ex[priority].head = elem;
    return 1;
}

/* C(03h): unlinks the element wherever it is in the chain. */
int SysDeqIntRP(int priority, struct intr_elem *elem)
{
    struct excb *ex = excbs();
    if (!ex || !elem || (u32)priority > 3)
        return 0;
    struct intr_elem **link = &ex[priority].head;
    while (*link) {
        if (*link == elem) {
            *link = elem->next;
            elem->next = 0;
            return 1;
        }
        link = &(*link)->next;
    }
    return 0;
}

/* The last chain: turns every pending, enabled interrupt into its hardware event and
 * acknowledges the lines that SetIrqAutoAck asked for. */
static u32 defint_func(void)
{
    static const u32 classes[11] = {
        0xF0000001, 0xF0000002, 0xF0000003, 0xF0000004, 0xF0000005, 0xF0000006,
        0xF0000006, 0xF0000008, 0xF000000B, 0xF0000009, 0xF000000A,
    };
    u32 pending = HW32(I_STAT) & HW32(I_MASK) & 0x7FF;
    for (u32 irq = 0; irq < 11; irq++) {
        if (!(pending & (1u << irq)))
            continue;
        DeliverEvent(classes[irq], 0x1000);
        if (s_auto_ack[irq])
            HW32(I_STAT) = ~(1u << irq);
    }
    return 0;
}

static struct intr_elem s_defint_elem = {0, 0, defint_func, 0};

void EnqueueTimerAndVblankIrqs(int priority)
{
    SysEnqIntRP(priority, &rcnt_elem);
}

/* System calls are decoded by exception_main itself, before the chains. */
void EnqueueSyscallHandler(int priority)
{
    (void)priority;
}

void InitDefInt(int priority)
{
    SysEnqIntRP(priority, &s_defint_elem);
}

int SetIrqAutoAck(int irq, int flag)
{
    if ((u32)irq > 10)
        return 0;
    int old = s_auto_ack[irq];
    s_auto_ack[irq] = flag != 0;
    return old;
}

/* B(18h): the default exit, ReturnFromException on the exception stack. */
u32 *ResetEntryInt(void)
{
    memset(s_default_exit, 0, sizeof(s_default_exit));
    s_default_exit[0] = (u32)ReturnFromException;
    s_default_exit[1] = (u32)exc_stack_top - 4;
    s_exit_hook = s_default_exit;
    return s_default_exit;
}

void HookEntryInt(u32 *buf)
{
    s_exit_hook = buf ? buf : s_default_exit;
}

/* C(07h): writes the vector words at 0x80000080 (lui k0 / addiu k0 / jr k0 / nop). */
void InstallExceptionHandlers(void)
{
    u32 target = (u32)exc_entry;
    u32 hi = (target + 0x8000) >> 16;
    RAM32(EXC_VECTOR_ADDR + 0) = 0x3C1A0000 | hi;
    RAM32(EXC_VECTOR_ADDR + 4) = 0x275A0000 | (target & 0xFFFF);
    RAM32(EXC_VECTOR_ADDR + 8) = 0x03400008;
    RAM32(EXC_VECTOR_ADDR + 12) = 0;
}

/* A(45h): the three stubs (lui t0 / addiu t0 / jr t0 / nop). */
u32 k_install_vectors(void)
{
    static void (*const targets[3])(void) = {a0_dispatch, b0_dispatch, c0_dispatch};
    for (u32 i = 0; i < 3; i++) {
        u32 at = A0_VECTOR_ADDR + 16 * i;
        u32 target = (u32)targets[i];
        RAM32(at + 0) = 0x3C080000 | ((target + 0x8000) >> 16);
        RAM32(at + 4) = 0x25080000 | (target & 0xFFFF);
        RAM32(at + 8) = 0x01000008;
        RAM32(at + 12) = 0;
    }
    return 0;
}

void exception_reset_chains(void)
{
    struct excb *ex = excbs();
    if (ex)
        for (int i = 0; i < 4; i++)
            ex[i].head = 0;
    for (int i = 0; i < 11; i++)
        s_auto_ack[i] = 0;
    ResetEntryInt();
}

/* The thread that made the call continues after its SYSCALL; its registers are in the
 * TCB and come back through ReturnFromException. */
static void handle_syscall(u32 *tcb)
{
    u32 *regs = tcb + TCB_REG(0) / 4;
    tcb[TCB_EPC / 4] += 4;
    switch (regs[4]) {
    case 0:
        break;
    case 1: { /* EnterCriticalSection: 1 when interrupts were on */
        u32 sr = tcb[TCB_SR / 4];
        regs[2] = (sr & 0x404) == 0x404;
        tcb[TCB_SR / 4] = sr & ~0x404u;
        break;
    }
    case 2: /* ExitCriticalSection */
        tcb[TCB_SR / 4] |= 0x404;
        break;
    case 3: { /* ChangeThread: a1 = the TCB to run next, if it is one in use */
        u32 target = regs[5];
        u32 base = RAM32(TT_TCB);
        u32 size = RAM32(TT_TCB + 4);
        if (target - base < size && (target - base) % TCB_SIZE == 0 &&
            RAM32(target + TCB_STATUS) == TCB_USED)
            RAM32(RAM32(TT_PCB)) = target;
        break;
    }
    default:
        DeliverEvent(0xF0000010, 0x4000);
        break;
    }
}

void exception_main(void)
{
    u32 *tcb = k_current_tcb();
    if (!tcb)
        SystemErrorUnresolvedException(); /* the entry has just used it; cannot happen */
    u32 code = (tcb[TCB_CAUSE / 4] >> 2) & 31;

    if (code == 0) {
        struct excb *ex = excbs();
        for (int prio = 0; prio < 4; prio++) {
            struct intr_elem *e = ex[prio].head;
            while (e) {
                struct intr_elem *next = e->next;
                if (e->func1) {
                    u32 v = e->func1();
                    if (v && e->func2)
                        e->func2(v);
                }
                e = next;
            }
        }
        longjmp(s_exit_hook, 1);
    }
    if (code == 8) {
        handle_syscall(tcb);
        ReturnFromException();
    }

    DeliverEvent(0xF0000010, 0x1000);
    printf("unhandled exception %u at %08x, cause %08x\n", code, tcb[TCB_EPC / 4],
           tcb[TCB_CAUSE / 4]);
    /* Through the A0 table: debug monitors and test programs hook A(40h) there to see the
     * exception (COP0 and the TCB still hold it). The default hangs, as does a hook that
     * returns. */
    ((void (*)(void))RAM32(A0_TABLE_ADDR + 4 * 0x40))();
    SystemErrorUnresolvedException();
}
