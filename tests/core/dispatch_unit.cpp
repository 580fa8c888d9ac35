// The fixture unit. Each function has the shape of generated code: the defer depth around
// the body, the entry address, the resume dispatch on pc, and every leaving transfer
// flushing the cycle batch and checking interrupts before it stores its successor in pc.
#include "dispatch_unit.h"

#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_fiber.h"
#include "runtime/traps.h"

namespace unit {

Trace g_trace;
FakeRoute g_route;
uint32_t g_nested_ra = STOPS;

void trace_clear() { g_trace = Trace{}; }

static void trace(uint32_t a) {
  if (g_trace.n < 64) g_trace.at[g_trace.n++] = a;
}

static void enter(uint32_t start) {
  ++g_psx_cyc_bb_defer;
  g_psx_last_fn_entry = start;
}

// Leaves through a taken transfer to target (0: no successor).
static void leave_to(CPUState* ctx, uint32_t target) {
  if (target) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, target);
  }
  ctx->pc = target;
  psx_cyc_bb_defer_cleanup();
}

// ---- BIOS unit ----

static void fn_reset(CPUState* ctx) {
  enter(RESET);
  trace(RESET & 0x1FFFFFFFu);
  leave_to(ctx, 0);
}

// A kernel function run from RAM, with a resume point after a call.
static void fn_kernel(CPUState* ctx) {
  enter(KERNEL_FN);
  uint32_t pc = ctx->pc;
  if (pc) {
    ctx->pc = 0;
    if (pc == KERNEL_RESUME_ROM) {
      g_trace.pc_at_resume = ctx->pc;
      trace(KERNEL_RESUME);
      leave_to(ctx, 0);
      return;
    }
  }
  trace(KERNEL_FN);
  leave_to(ctx, 0);
}

// Continuation stubs store the ROM form of the resume address, also for kernel code.
static void fn_kernel_cont(CPUState* ctx) {
  ctx->pc = KERNEL_RESUME_ROM;
  fn_kernel(ctx);
}

static void fn_shell(CPUState* ctx) {
  enter(ROM + OPENBIOS_SHELL_ROM_OFF);
  trace(SHELL_KEY);
  leave_to(ctx, 0);
}

static void record_exception(CPUState* ctx, uint32_t key) {
  g_trace.epc = ctx->cop0[14];
  g_trace.cause = ctx->cop0[13];
  g_trace.sr = ctx->cop0[12];
  trace(key);
}

static void fn_vector(CPUState* ctx) {
  enter(VECTOR);
  record_exception(ctx, VECTOR & 0x1FFFFFFFu);
  leave_to(ctx, 0);
}

static void fn_bev_vector(CPUState* ctx) {
  enter(BEV_VECTOR);
  record_exception(ctx, BEV_VECTOR & 0x1FFFFFFFu);
  leave_to(ctx, 0);
}

static void fn_returns(CPUState* ctx) {
  enter(RETURNS);
  trace(RETURNS & 0x1FFFFFFFu);
  leave_to(ctx, ctx->gpr[31]);
}

static void fn_ends(CPUState* ctx) {
  enter(ENDS);
  trace(ENDS & 0x1FFFFFFFu);
  leave_to(ctx, 0);
}

static void fn_back_to_caller(CPUState* ctx) {
  enter(BACK_TO_CALLER);
  trace(BACK_TO_CALLER & 0x1FFFFFFFu);
  leave_to(ctx, CALL_RETURN);
}

static void fn_stops(CPUState* ctx) {
  enter(STOPS);
  trace(STOPS & 0x1FFFFFFFu);
  leave_to(ctx, 0);
}

// Stands for a runtime part that makes a nested call (as the interpreter or the BIOS call
// emulation do) whose callee does not come back the way it was called.
static void fn_nested_caller(CPUState* ctx) {
  enter(NESTED_CALLER);
  trace(NESTED_CALLER & 0x1FFFFFFFu);
  ctx->gpr[31] = g_nested_ra;
  psx_dispatch_call(ctx, ENDS, NESTED_RETURN);
  psx_cyc_bb_defer_cleanup();  // leaves whatever successor the nested call left in pc
}

static void fn_stub_target(CPUState* ctx) {
  enter(STUB_TARGET);
  trace(STUB_TARGET & 0x1FFFFFFFu);
  leave_to(ctx, 0);
}

static void fn_event_handler(CPUState* ctx) {
  enter(EVENT_HANDLER);
  trace(EVENT_HANDLER & 0x1FFFFFFFu);
  leave_to(ctx, ctx->gpr[31]);
}

HandlerScript g_handler;
uint32_t g_thread_a_tcb, g_thread_b_tcb;

static void fn_irq_handler(CPUState* ctx) {
  enter(IRQ_HANDLER);
  trace(IRQ_HANDLER & 0x1FFFFFFFu);
  HandlerScript& h = g_handler;
  ++h.runs;
  h.epc = ctx->cop0[14];
  h.sr = ctx->cop0[12];
  h.k0 = ctx->gpr[26];
  h.in_exception = (uint32_t)psx_get_in_exception();
  ctx->gpr[2] = ctx->gpr[3] = h.clobber;
  if (h.ack) psx_write_word(0x1F801070u, ~h.ack);  // I_STAT: a written 0 acknowledges
  if (h.inside) h.inside(ctx);
  if (h.advance) interrupts_advance_cycles(h.advance);
  h.vblank_raises = g_vblank_raise_count;
  if (h.switch_to) psx_write_word(psx_read_word(0x108), h.switch_to);
  switch (h.exit) {
    case H_RFE:
      ctx->cop0[12] = (ctx->cop0[12] & ~0xFu) | ((ctx->cop0[12] >> 2) & 0xFu);
      psx_rfe_mark_escape();
      leave_to(ctx, h.epc);
      return;
    case H_RETURN_FROM_EXCEPTION:
      ctx->pc = ENDS;
      psx_cyc_bb_defer_cleanup();
      psx_restore_state_escape();
      return;
    default:
      leave_to(ctx, 0);
  }
}

// A thread's ChangeThread: a1 = target, ra = where it resumes.
static void change_thread(CPUState* ctx, uint32_t target, uint32_t resume) {
  ctx->gpr[4] = 3;
  ctx->gpr[5] = target;
  ctx->gpr[31] = resume;
  psx_cyc_batch_flush();
  if (psx_syscall(ctx, 0)) return;  // leaves through pc
  ctx->pc = resume;
}

static void record_sr(CPUState* ctx, uint32_t key) {
  g_trace.sr = ctx->cop0[12];
  g_trace.epc = ctx->gpr[26];  // k0: the resume address the thread was restored with
  trace(key);
}

static void fn_thread_a(CPUState* ctx) {
  enter(THREAD_A);
  uint32_t pc = ctx->pc;
  ctx->pc = 0;
  if (pc == THREAD_A_RESUME) {
    record_sr(ctx, THREAD_A_RESUME & 0x1FFFFFFFu);
    leave_to(ctx, 0);
    return;
  }
  trace(THREAD_A & 0x1FFFFFFFu);
  change_thread(ctx, g_thread_b_tcb, THREAD_A_RESUME);
  psx_cyc_bb_defer_cleanup();
}

static void fn_thread_a_resume(CPUState* ctx) {
  ctx->pc = THREAD_A_RESUME;
  fn_thread_a(ctx);
}

static void fn_thread_b(CPUState* ctx) {
  enter(THREAD_B);
  uint32_t pc = ctx->pc;
  ctx->pc = 0;
  if (pc == THREAD_B_RESUME) {
    record_sr(ctx, THREAD_B_RESUME & 0x1FFFFFFFu);
    leave_to(ctx, 0);
    return;
  }
  trace(THREAD_B & 0x1FFFFFFFu);
  change_thread(ctx, g_thread_a_tcb, THREAD_B_RESUME);
  psx_cyc_bb_defer_cleanup();
}

static void fn_thread_b_resume(CPUState* ctx) {
  ctx->pc = THREAD_B_RESUME;
  fn_thread_b(ctx);
}

static void fn_defer_a(CPUState* ctx) {
  enter(DEFER_A);
  trace(DEFER_A & 0x1FFFFFFFu);
  leave_to(ctx, DEFER_A2);
}

static void fn_defer_a2(CPUState* ctx) {
  enter(DEFER_A2);
  trace(DEFER_A2 & 0x1FFFFFFFu);
  leave_to(ctx, DEFER_A3);
}

static void fn_defer_a3(CPUState* ctx) {
  enter(DEFER_A3);
  trace(DEFER_A3 & 0x1FFFFFFFu);
  leave_to(ctx, 0);
}

// On its own fiber: switches back to A, and ends when A switches to it again.
static void fn_fiber_b(CPUState* ctx) {
  enter(FIBER_B);
  trace(FIBER_B & 0x1FFFFFFFu);
  ctx->gpr[31] = FIBER_B + 8;
  psx_fiber_change_thread(ctx, g_thread_a_tcb);
  trace((FIBER_B + 8) & 0x1FFFFFFFu);
  leave_to(ctx, 0);
}

}  // namespace unit

using namespace unit;

extern const PsxDispatchEntry dispatch_table[] = {
    {VECTOR & 0x1FFFFFFFu, fn_vector},
    {KERNEL_FN, fn_kernel},
    {KERNEL_RESUME, fn_kernel_cont},
    {RESET & 0x1FFFFFFFu, fn_reset},
    {BEV_VECTOR & 0x1FFFFFFFu, fn_bev_vector},
    {RETURNS & 0x1FFFFFFFu, fn_returns},
    {ENDS & 0x1FFFFFFFu, fn_ends},
    {BACK_TO_CALLER & 0x1FFFFFFFu, fn_back_to_caller},
    {STOPS & 0x1FFFFFFFu, fn_stops},
    {NESTED_CALLER & 0x1FFFFFFFu, fn_nested_caller},
    {STUB_TARGET & 0x1FFFFFFFu, fn_stub_target},
    {EVENT_HANDLER & 0x1FFFFFFFu, fn_event_handler},
    {THREAD_A & 0x1FFFFFFFu, fn_thread_a},
    {THREAD_A_RESUME & 0x1FFFFFFFu, fn_thread_a_resume},
    {THREAD_B & 0x1FFFFFFFu, fn_thread_b},
    {THREAD_B_RESUME & 0x1FFFFFFFu, fn_thread_b_resume},
    {DEFER_A & 0x1FFFFFFFu, fn_defer_a},
    {DEFER_A2 & 0x1FFFFFFFu, fn_defer_a2},
    {DEFER_A3 & 0x1FFFFFFFu, fn_defer_a3},
    {FIBER_B & 0x1FFFFFFFu, fn_fiber_b},
    {IRQ_HANDLER & 0x1FFFFFFFu, fn_irq_handler},
    {SHELL_KEY, fn_shell},
};
static_assert((IRQ_HANDLER & 0x1FFFFFFFu) < SHELL_KEY, "the table is sorted by key");

extern const PsxKernelBody OpenBIOS_psx_bios_kernel_bodies[] = {
    {KERNEL_FN, KERNEL_FN, KERNEL_END},
    {KERNEL_RESUME, KERNEL_FN, KERNEL_END},
};

extern const PsxBiosImage OpenBIOS_psx_bios_image = {
    OPENBIOS_KBLESS_RAM_LO, OPENBIOS_KBLESS_RAM_HI, OPENBIOS_KBLESS_ROM_OFF, OPENBIOS_SHELL_ENTRY_PHYS,
    OPENBIOS_DELIVER_EVENT_RET, OPENBIOS_SIZE, OPENBIOS_CRC32, OPENBIOS_IMAGE_WORDSUM,
    OPENBIOS_SHA256, OPENBIOS_IMAGE_ID, OPENBIOS_BUNDLED, OPENBIOS_SHELL_ROM_OFF,
    OPENBIOS_SHELL_SIZE,
};

void OpenBIOS_psx_dispatch(CPUState* ctx, uint32_t pc) { psx_dispatch_impl(ctx, pc, 0); }
void OpenBIOS_psx_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t return_pc) {
  psx_dispatch_impl(ctx, pc, return_pc);
}

extern const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_psx_bios_image,
    OpenBIOS_psx_dispatch,
    OpenBIOS_psx_dispatch_call,
    OpenBIOS_psx_bios_kernel_bodies,
    sizeof(OpenBIOS_psx_bios_kernel_bodies) / sizeof(OpenBIOS_psx_bios_kernel_bodies[0]),
    dispatch_table,
    sizeof(dispatch_table) / sizeof(dispatch_table[0]),
};

__attribute__((constructor)) void psx_cps_mark_bios_ctor(void) { g_psx_cps_mode = 1; }

// ---- Game unit (game form: the entry address is set only when starting at the top) ----

namespace unit {

static void game_fn(CPUState* ctx) {
  ++g_psx_cyc_bb_defer;
  uint32_t pc = ctx->pc;
  if (pc) {
    ctx->pc = 0;
    if (pc == GAME_RESUME) {
      g_trace.pc_at_resume = ctx->pc;
      trace(GAME_RESUME);
      psx_cyc_bb_defer_cleanup();
      return;
    }
  }
  g_psx_last_fn_entry = GAME_FN;
  trace(GAME_FN);
  psx_cyc_bb_defer_cleanup();
}

static void game_interp_only(CPUState*) {
  ++g_psx_cyc_bb_defer;
  g_psx_last_fn_entry = GAME_INTERP_ONLY;
  trace(GAME_INTERP_ONLY);
  psx_cyc_bb_defer_cleanup();
}

}  // namespace unit

extern const PsxGameCodeRange k_psx_game_code_ranges[] = {{GAME_FN, GAME_FN_LEN}};

extern const PsxGameDispatchEntry k_psx_game_dispatch[] = {
    {GAME_FN, 0, 0, 1, game_fn},
    {GAME_RESUME, GAME_RESUME, 0, 1, game_fn},
    {GAME_INTERP_ONLY, 0, 0, 0, game_interp_only},
};

extern const PsxGameUnit k_psx_game_unit = {
    k_psx_game_dispatch, sizeof(k_psx_game_dispatch) / sizeof(k_psx_game_dispatch[0]),
    k_psx_game_code_ranges, sizeof(k_psx_game_code_ranges) / sizeof(k_psx_game_code_ranges[0]),
    TEXT_LO, TEXT_SIZE, "",
};

__attribute__((constructor)) void psx_cps_mark_game_ctor(void) { g_psx_cps_mode = 1; }

// The routing of game addresses (the interpreter's), replaced by the fake.
int dirty_ram_dispatch(CPUState* ctx, uint32_t addr, uint32_t return_pc) {
  ++g_route.calls;
  g_route.last_addr = addr;
  g_route.last_return_pc = return_pc;
  if (!g_route.take) return 0;
  ctx->pc = g_route.next_pc;
  return 1;
}
