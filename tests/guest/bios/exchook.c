/* A program that hooks A(40h), SystemErrorUnresolvedException, as debug monitors and test
 * programs do: it writes its own function into the A0 table, then makes a load and a store
 * at misaligned addresses. The BIOS must reach the hook through the table for each of them
 * (where the default would hang); the hook reads the exception's cause, EPC and bad address
 * from COP0 and the cause the BIOS saved in the thread's TCB, and resumes the program after
 * the faulting instruction through ReturnFromException.
 *
 * The faulting instructions are copied into RAM past the executable before they run, so no
 * compiled function covers them and they run in the interpreter in both runs (compiled game
 * code checks no alignment): the exception reaches the same BIOS either way. Data words per
 * case (0 load, 1 store), four each: COP0 cause, EPC minus the routine's address, bad address
 * minus the word's address, the TCB's cause; word 8 the hook's calls. */
#include "bios_api.h"

#define A0_ENTRY_40 0x80000300 /* the A0 table (0x200) entry of function 40h */
#define TT_PCB      0x80000108
#define TCB_EPC     136
#define TCB_CAUSE   152

/* lw v0, 1(a0); jr ra; nop    and    sw a1, 2(a0); jr ra; nop */
static const u32 k_load_routine[3] = {0x8C820001, 0x03E00008, 0x00000000};
static const u32 k_store_routine[3] = {0xAC850002, 0x03E00008, 0x00000000};
static u32 s_routines[2][3]; /* in the BSS, which the executable's image does not hold */
static u32 s_word[2];
static volatile u32 s_calls;
static volatile u32 s_record[4];

static u32 cop0_cause(void)
{
    u32 v;
    __asm__ volatile("mfc0 %0, $13\n\tnop" : "=r"(v));
    return v;
}

static u32 cop0_epc(void)
{
    u32 v;
    __asm__ volatile("mfc0 %0, $14\n\tnop" : "=r"(v));
    return v;
}

static u32 cop0_badvaddr(void)
{
    u32 v;
    __asm__ volatile("mfc0 %0, $8\n\tnop" : "=r"(v));
    return v;
}

/* Called by the BIOS's exception handler for an exception it does not handle. */
static void unresolved_hook(void)
{
    u32 *tcb = (u32 *)KWORD(KWORD(TT_PCB));
    u32 epc = cop0_epc();
    s_record[0] = cop0_cause();
    s_record[1] = epc;
    s_record[2] = cop0_badvaddr();
    s_record[3] = tcb[TCB_CAUSE / 4];
    s_calls++;
    tcb[TCB_EPC / 4] = epc + 4; /* past the faulting instruction */
    bios_ReturnFromException();
}

struct fault_case {
    const u32 *code_words;
    u32 code;   /* the exception code in Cause bits 2-6 */
    u32 offset; /* of the bad address from s_word */
};

static const struct fault_case k_cases[2] = {
    {k_load_routine, 4, 1},  /* address error on a load */
    {k_store_routine, 5, 2}, /* address error on a store */
};

int main(void)
{
    u32 saved = KWORD(A0_ENTRY_40);
    KWORD(A0_ENTRY_40) = (u32)unresolved_hook;

    for (u32 i = 0; i < 2; i++) {
        const struct fault_case *c = &k_cases[i];
        u32 *routine = s_routines[i];
        for (u32 k = 0; k < 3; k++)
            routine[k] = c->code_words[k];
        u32 calls = s_calls;
        ((void (*)(u32 *, u32))(void *)routine)(s_word, 0x12345678);
        CHECK(1 + 4 * i, s_calls == calls + 1);
        for (u32 k = 0; k < 4; k++)
            guest_report_data(4 * i + k, s_record[k]);
        guest_report_data(4 * i + 1, s_record[1] - (u32)routine);
        guest_report_data(4 * i + 2, s_record[2] - (u32)s_word);
        CHECK(2 + 4 * i, ((s_record[0] >> 2) & 31) == c->code && ((s_record[3] >> 2) & 31) == c->code);
        CHECK(3 + 4 * i, s_record[1] == (u32)routine);
        CHECK(4 + 4 * i, s_record[2] == (u32)s_word + c->offset);
    }
    CHECK(9, s_word[0] == 0 && s_word[1] == 0); /* the store did not happen */
    guest_report_data(8, s_calls);
    KWORD(A0_ENTRY_40) = saved;
    return GUEST_RESULT_PASS;
}
