/*
 * Takes over where translated guest code cannot simply run on: system calls, fatal traps and jumps
 * to addresses that have no translation. System calls are answered directly, passed to a thread
 * switch or sent to the guest's own exception vector; an unknown jump is followed when it is a
 * small trampoline, and otherwise recorded and, by default, stopped on. Fatal paths build a text
 * and end in trap_crash, which writes it to disk before halting. Thread state lives in guest RAM,
 * so a switch saves and selects control blocks there and then leaves through the scheduler's
 * escape. The ledger and tripwire at the end only observe.
 */
#include "runtime/traps.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/frame_count.h"
#include "debug/parity_trace.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_fiber.h"
#include "runtime/psx_scheduler.h"

static const uint32_t SR = 12, CAUSE = 13, EPC = 14;
// Reaching this address while an exception is active ends the exception; at other times
// psx_unknown_dispatch counts it and treats it as an ordinary unknown target.
static const uint32_t EXCEPTION_SENTINEL = 0x80000048u;

// The report is written before the halt, since nothing after psx_fatal_halt can be relied on to
// run. Each crash overwrites the previous file, a null reason becomes a fixed text, and a file
// that cannot be opened does not prevent the halt.
void trap_crash(const char* reason) {
  const char* text = reason ? reason : "(fatal)";
  FILE* f = fopen("psx_crash.txt", "w");
  if (f) {
    fprintf(f, "%s\n", text);
    fclose(f);
  } else {
    perror("psxtrelvik: cannot write psx_crash.txt");
  }
  psx_fatal_halt(text);
}

// Formats into a fixed buffer, so a message longer than 1,023 characters is cut rather than
// overrunning.
[[noreturn]] __attribute__((format(printf, 1, 2))) static void trap_crashf(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  trap_crash(buf);
}

// A bounded text that silently stops growing at its capacity.
struct TrapText {
  // While len is below cap, buf + len is where the next piece goes, and one byte is kept for the
  // terminator.
  char* buf;
  size_t cap;
  size_t len;
};

__attribute__((format(printf, 2, 3))) static void text_add(TrapText* t, const char* fmt, ...) {
  if (t->len + 1 >= t->cap) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(t->buf + t->len, t->cap - t->len, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, not what it wrote, so len is clamped: with cap 100,
  // len 90 and a 20-character piece, len becomes 99, and the test at the top turns later calls
  // into no-ops.
  if (n > 0) t->len = t->len + (size_t)n < t->cap ? t->len + (size_t)n : t->cap - 1;
}

// ---- Guest threads ----

static int32_t s_hle_sched_default = 1;

// The choice is made at the first call and kept for the process. A non-empty PSX_HLE_SCHEDULER
// wins, off only when it starts with 0; otherwise the default decides, so
// psx_hle_scheduler_set_default has to run before that first call.
int psx_hle_scheduler_enabled(void) {
  static int32_t s_mode = -1;
  if (s_mode < 0) {
    const char* v = getenv("PSX_HLE_SCHEDULER");
    s_mode = (v && v[0]) ? (v[0] == '0' ? 0 : 1) : (s_hle_sched_default ? 1 : 0);
  }
  return s_mode;
}

void psx_hle_scheduler_set_default(int flag) { s_hle_sched_default = flag ? 1 : 0; }

// The word at 0x108 points to the process control block, whose first word is the current thread's
// control block. Returns 0 while no process block exists.
uint32_t psx_sched_current_tcb(CPUState* ctx) {
  uint32_t pcb = ctx->read_word(0x108);
  return pcb ? ctx->read_word(pcb) : 0;
}

// Accepts only the start of a 192-byte entry inside the table described at 0x110 and 0x114. The
// subtraction is unsigned, so an address below base wraps to a huge offset and fails the size
// test. With size 768 the accepted offsets are 0, 192, 384 and 576.
static bool tcb_valid(CPUState* ctx, uint32_t t) {
  uint32_t base = ctx->read_word(0x110), size = ctx->read_word(0x114);
  return base != 0 && size != 0 && t - base < size && (t - base) % 192 == 0;
}

uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb) { return tcb_valid(ctx, tcb) ? ctx->read_word(tcb) : 0; }

// Gives the parity trace a plain function pointer through which it can read guest memory.
uint32_t traps_parity_rw(CPUState* ctx, uint32_t addr) { return ctx->read_word(addr); }

// Does the work of a return from exception: loads the current thread's saved registers, or falls
// back to EPC and the live status register when there is no thread. Returns 1 with ctx->pc at the
// address to continue from, unless an exception is active, when it leaves by the long jump.
int traps_reload_current_thread(CPUState* ctx) {
  uint32_t& sr = ctx->cop0[SR];
  uint32_t p = ctx->read_word(0x108);
  uint32_t t = p ? ctx->read_word(p) : 0;
  if (p == 0 || t == 0) {
    // Pops the interrupt-enable stack by one level: a low nibble of 4 becomes 1, which turns
    // interrupts back on.
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    ctx->pc = ctx->cop0[EPC];
    return 1;
  }
  // Starts at 1 so that register 0 stays zero. The slots run from t + 12 for register 1 to t + 132
  // for register 31, just below the saved pc at t + 136.
  for (uint32_t r = 1; r < 32; ++r) ctx->gpr[r] = ctx->read_word(t + 8 + 4 * r);
  ctx->hi = ctx->read_word(t + 140);
  ctx->lo = ctx->read_word(t + 144);
  uint32_t v = ctx->read_word(t + 148);
  sr = (v & ~0x3Fu) | ((v >> 2) & 0xFu);
  ctx->pc = ctx->read_word(t + 136);
  // Inside an exception the host frames are abandoned, so the registers and both flags must be in
  // place before the jump.
  if (psx_get_in_exception()) {
    g_exc_escape_reason = 2;
    g_rfe_escape_pending = 0;
    psx_exception_longjmp();
  }
  return 1;
}

// Switches threads only if both control blocks are valid, they differ and the target's state word
// is 0x4000. Changing to itself completes at once with 0; an invalid block or a target in another
// state reloads the current thread instead. A real switch never returns to its caller.
int psx_sched_change_thread(CPUState* ctx, uint32_t target) {
  uint32_t cur = psx_sched_current_tcb(ctx);
  debug_server_log_thread_event(3, ctx, cur, target, ctx->pc);
  if (!tcb_valid(ctx, cur) || !tcb_valid(ctx, target)) {
    debug_server_log_thread_event(4, ctx, cur, target, ctx->pc);
    return traps_reload_current_thread(ctx);
  }
  if (cur == target) {
    debug_server_log_thread_event(5, ctx, cur, target, ctx->pc);
    ctx->pc = 0;
    return 0;
  }
  if (ctx->read_word(target) != 0x4000u) {
    debug_server_log_thread_event(7, ctx, cur, target, ctx->pc);
    return traps_reload_current_thread(ctx);
  }
  // Asked before the first write to a control block, so a bail leaves both threads as they were.
  if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
  // The outgoing thread resumes at the return address of its ChangeThread call.
  if (ctx->read_word(cur) == 0x4000u) psx_save_context_to_tcb(ctx, cur, ctx->gpr[31]);
  // The outgoing context is saved by now. Everything from here to the escape must happen first,
  // because the escape abandons this host stack.
  psx_sched_set_current_tcb(ctx, target);
  g_sched_return_tcb = cur;
  psx_sched_note_switch(ctx, cur, target);
  debug_server_log_thread_event(8, ctx, cur, target, ctx->pc);
  if (parity_trace_is_armed()) parity_trace_record(3, ctx->pc, ctx->gpr[31], ctx->gpr[29], target, traps_parity_rw, ctx);
  psx_scheduler_escape(1, target, 0);
}

// ---- System calls ----

static int change_thread(CPUState* ctx) {
  // The target block comes in a1. During an exception it is only logged: the current thread is
  // reloaded, whichever scheduler is in use.
  const uint32_t target = ctx->gpr[5];
  const bool in_exc = psx_get_in_exception() != 0;
  debug_server_log_thread_event(in_exc ? 24 : 20, ctx, psx_sched_current_tcb(ctx), target, ctx->pc);
  if (in_exc) return traps_reload_current_thread(ctx);
  return psx_hle_scheduler_enabled() ? psx_sched_change_thread(ctx, target) : psx_fiber_change_thread(ctx, target);
}

// The call number is in a0. Calls finished here return 0 with pc 0; a call passed on to guest code
// returns 1.
int psx_syscall(CPUState* ctx, uint32_t) {
  uint32_t& sr = ctx->cop0[SR];
  const uint32_t number = ctx->gpr[4];
  switch (number) {
    case 1:  // EnterCriticalSection: v0 = whether interrupts were enabled
      ctx->gpr[2] = sr & 1u;
      sr &= ~1u;
      ctx->pc = 0;
      return 0;
    case 2:  // ExitCriticalSection: interrupts on, IM2 set
      sr |= 0x401u;
      ctx->gpr[2] = 0;
      ctx->pc = 0;
      return 0;
    case 3:
      return change_thread(ctx);
    default:
      break;
  }
  if (ctx->read_word(0x80000080u) == 0) trap_crashf("SYSCALL %u with no handler @ PC=0x%08X", number, ctx->pc);
  const uint32_t sr_on_entry = sr;
  ctx->cop0[EPC] = ctx->pc;
  // Puts exception code 8, a system call, into bits 2 to 6 of Cause: 8 << 2 is 0x20.
  ctx->cop0[CAUSE] = (ctx->cop0[CAUSE] & ~0x7Cu) | 0x20u;
  // Pushes the interrupt-enable stack, the reverse of the pop in traps_reload_current_thread:
  // 0x401 becomes 0x404, so the handler starts with interrupts off.
  sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
  // Status bit 22 selects the exception vector in ROM instead of the one in RAM.
  psx_dispatch(ctx, (sr_on_entry & (1u << 22)) ? 0xBFC00180u : 0x80000080u);
  return 1;
}

// ---- Fatal traps ----

void psx_break(CPUState*, uint32_t code, uint32_t pc) { trap_crashf("BREAK @ PC=0x%08X, code=0x%05X", pc, code & 0xFFFFFu); }

void psx_arith_overflow(CPUState* ctx) { trap_crashf("OVERFLOW @ PC=0x%08X", ctx->pc); }

void psx_unaligned_access(CPUState* ctx, uint32_t addr, uint32_t pc) {
  char buf[1024];
  TrapText t = {buf, sizeof(buf), 0};
  buf[0] = 0;
  const uint32_t* g = ctx->gpr;
  text_add(&t,
           "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
           "  Callback table at 0x800DFEE0:",
           addr, pc, g[31], g[2], g[4], g[25], 1);
  // Eleven words, the last at 0x800DFF08; the mask printed next is the word right after them.
  for (uint32_t i = 0; i <= 10; ++i) text_add(&t, " [%u]=0x%08X", i, ctx->read_word(0x800DFEE0u + 4 * i));
  text_add(&t, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", ctx->read_word(0x800DFF0Cu), g[16], g[17], g[18]);
  trap_crash(buf);
}

// ---- Unknown dispatch ----

static void ram_scan(TrapText* t, uint32_t value) {
  const uint8_t* ram = memory_get_ram_ptr();
  text_add(t, "\n  RAM scan for 0x%08X:\n", value);
  int lines = 0;
  // Stops after 16 hits, or once fewer than 66 bytes of a 16,384-byte text remain, so a
  // 33-character hit line is not cut halfway.
  for (uint32_t off = 0; off <= PSX_RAM_SIZE - 4 && lines < 16 && t->len <= 16319; off += 4) {
    uint32_t w;
    memcpy(&w, ram + off, 4);
    if (w != value) continue;
    text_add(t, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
    ++lines;
  }
  if (lines == 0) text_add(t, "    (not found in 2MB PSX RAM)\n");
}

[[noreturn]] static void misaligned_target(CPUState* ctx, uint32_t addr, uint32_t phys) {
  // Static, which keeps 16 KB off the host stack.
  static char buf[16384];
  TrapText t = {buf, sizeof(buf), 0};
  buf[0] = 0;
  const uint32_t* g = ctx->gpr;
  text_add(&t,
           "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
           "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
           "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
           "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
           addr, addr & ~3u, phys, ctx->pc, g[31], g[25], g[2], g[4], g[5], g[6], g[7], ctx->cop0[EPC], ctx->cop0[SR],
           ctx->cop0[CAUSE]);
  uint64_t s = crash_trace_dispatch_seq_get();
  // Shows at most 32 dispatches, oldest first: with s at 100 the loop reads ring entries 68 to 99.
  int n = s < 32 ? (int)s : 32;
  text_add(&t, "\n  dispatch_tail (last %d of %llu):\n", n, (unsigned long long)s);
  for (int i = 0; i < n && t.len < 16336; ++i)
    text_add(&t, "    [%3d] 0x%08X\n", i, crash_trace_dispatch_ring_get((uint32_t)((s - n + i) & 0xFFFF)));
  // Looks for words in RAM that hold the bad target, which can show where the pointer was stored;
  // the aligned form is searched as well.
  ram_scan(&t, addr);
  if ((addr & ~3u) != addr) ram_scan(&t, addr & ~3u);
  fputs(buf, stderr);
  fflush(stderr);
  trap_crash(buf);
}

static inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
static inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
static inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
static inline uint32_t simm(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu); }
// The mask demands opcode 0, function 8 and empty rt, rd and shift fields. With the opcode zero, w
// >> 21 is exactly the rs field.
static inline bool is_jr(uint32_t w, uint32_t reg) { return (w & 0xFC1FFFFFu) == 8 && (w >> 21) == reg; }

// Code the recompiler did not translate is often a tiny trampoline: follow it when it is one.
static bool follow_jump_pattern(CPUState* ctx, uint32_t addr) {
  const uint32_t w0 = ctx->read_word(addr), w1 = ctx->read_word(addr + 4), w2 = ctx->read_word(addr + 8);
  const uint32_t op = w0 >> 26;
  if (op == 0 && (w0 & 0x3Fu) == 8) {  // jr rs
    ctx->pc = ctx->gpr[rs_of(w0)];
    return true;
  }
  if (op == 2) {  // j target
    // The low 26 bits count words within the current 256 MB region: 0x08005000 at 0x80010000 leads
    // to 0x80014000.
    ctx->pc = (addr & 0xF0000000u) | ((w0 & 0x3FFFFFFu) << 2);
    return true;
  }
  if (op == 9 && rs_of(w0) == 0) {  // addiu rt, zero, imm; jr rt
    const uint32_t rt = rt_of(w0);
    if (!is_jr(w1, rt)) return false;
    ctx->pc = simm(w0);
    // The delay slot may load a register too; register 0 stays zero.
    if ((w2 & 0xFFE00000u) == 0x24000000u && rt_of(w2) != 0) ctx->gpr[rt_of(w2)] = simm(w2);
    return true;
  }
  if (op == 15) {  // lui rt, hi; ori/addiu rt, rt, lo; then jr rt or a jump table through rt
    const uint32_t rt = rt_of(w0);
    const uint32_t op1 = w1 >> 26;
    if ((op1 != 13 && op1 != 9) || rs_of(w1) != rt || rt_of(w1) != rt) return false;
    // The low half is zero-extended by ori but sign-extended by addiu. For a high half of 0x8001
    // and a low half of 0x8000, ori gives 0x80018000 and addiu gives 0x80008000.
    const uint32_t value = op1 == 13 ? ((w0 << 16) | (w1 & 0xFFFFu)) : ((w0 << 16) + simm(w1));
    if (is_jr(w2, rt)) {
      ctx->pc = value;
      return true;
    }
    const uint32_t w3 = ctx->read_word(addr + 12), w4 = ctx->read_word(addr + 16);
    uint32_t w5 = ctx->read_word(addr + 20);
    if ((w2 & 0xFC0007FFu) != 0x80u) return false;  // sll rd2, rt2, 2
    // The mask leaves out the lowest function bit, so both add and addu match.
    if ((w3 & 0xFC0007FEu) != 0x20u || rs_of(w3) != rt || rt_of(w3) != rd_of(w2) || rd_of(w3) != rt) return false;
    // Multiplying by 0x210000 puts rt into both register fields: for register 8 the expected upper
    // half is 0x8D08.
    if ((w4 & 0xFFFF0000u) != (0x8C000000u | (rt * 0x210000u))) return false;  // lw rt, 0(rt)
    // A zero word is a nop filling the load's delay slot; the jump then comes one word later.
    if (w5 == 0) w5 = ctx->read_word(addr + 24);
    if (!is_jr(w5, rt)) return false;
    // The table entry is read directly instead of running the sequence: index 3 in a table at
    // 0x80012000 reads the word at 0x8001200C.
    ctx->pc = ctx->read_word(value + 4 * ctx->gpr[rt_of(w2)]);
    return true;
  }
  return false;
}

// Fail-fast is on unless PSX_FAIL_FAST_UNKNOWN_DISPATCH begins with "0"; read once.
static bool fail_fast_unknown_dispatch(void) {
  static int32_t s_on = -1;
  if (s_on < 0) {
    const char* v = getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    s_on = (v && v[0] == '0') ? 0 : 1;
  }
  return s_on == 1;
}

uint64_t g_sentinel_reach_traps = 0;

// The stop's first line, for the player: which address the game could not run, and what lies
// there. The maintainer's detail follows as the crash report.
static void say_unrunnable_address(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  // The unsigned subtraction makes one comparison cover both ends of the ROM range, as addresses
  // below it wrap to large values.
  const char* where = phys - 0x1FC00000u < 0x80000u ? "inside the BIOS ROM, but not where a BIOS function starts"
                      : phys < 0x00800000u          ? "in main RAM"
                                                    : "outside main RAM and the BIOS ROM";
  fprintf(stderr, "psxtrelvik: the game stopped: it jumped to 0x%08X, %s, and there is no code this build can run there\n",
          addr, where);
  fflush(stderr);
}

// Cases are tried from harmless to fatal. Leaving pc at 0 tells the caller there is nothing more
// to run, while a followed trampoline leaves its target there.
void psx_unknown_dispatch(CPUState* ctx, uint32_t addr, uint32_t phys) {
  if (addr == EXCEPTION_SENTINEL) {
    if (psx_get_in_exception()) {
      ctx->pc = 0;
      psx_exception_longjmp();  // the interrupted code resumes
    }
    ++g_sentinel_reach_traps;
  } else if (addr == 0) {
    ctx->pc = 0;  // nothing to run
    return;
  }
  if (phys == 0xE10u) {
    ctx->pc = 0;
    return;
  }
  // Does not return, so the pattern matcher below sees only word-aligned addresses.
  if (addr & 3u) misaligned_target(ctx, addr, phys);
  if (follow_jump_pattern(ctx, addr)) return;

  const uint32_t ra = ctx->gpr[31], a0 = ctx->gpr[4], a1 = ctx->gpr[5];
  // Recorded before the fail-fast choice, so both modes leave a record; followed trampolines do
  // not reach this point.
  psx_unknown_dispatch_record(addr, phys, ra, a0, a1);
  if (!fail_fast_unknown_dispatch()) {
    ctx->pc = 0;  // the run level ends; the guest survives and the event stays in the ring
    return;
  }
  psx_crash_trace_dump("fail_fast_unknown_dispatch");
  say_unrunnable_address(addr);
  trap_crashf("FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X — see "
              "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it — "
              "recompiler/seeds/ — and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
              addr, phys, ra, a0, a1);
}

// ---- Call-bail ledger ----

static PsxBailRecord s_bail_ledger[PSX_BAIL_LEDGER_SIZE];
// Counts the pairs that obtained a slot; pairs that found all their probes taken are not included.
static uint32_t s_bail_unique = 0;
static bool s_bail_first_latched = false;
uint32_t g_bail_first_site_ra = 0;
uint32_t g_bail_first_wild_pc = 0;
uint32_t g_bail_first_site_sp = 0;
uint32_t g_bail_first_guest_sp = 0;
uint32_t g_bail_first_frame = 0;
int32_t g_bail_first_in_exc = 0;

// Counts hits per pair of call site and wild pc in an open-addressed table. Stack pointers and
// frame stay those of the pair's first hit, and the very first bail is also latched in the globals
// until a reset.
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
  const uint32_t frame = (uint32_t)s_frame_count;
  if (!s_bail_first_latched) {
    s_bail_first_latched = true;
    g_bail_first_site_ra = site_ra;
    g_bail_first_wild_pc = wild_pc;
    g_bail_first_site_sp = site_sp;
    g_bail_first_guest_sp = guest_sp;
    g_bail_first_frame = frame;
    g_bail_first_in_exc = psx_get_in_exception() ? 1 : 0;
  }
  const uint32_t h = (site_ra * 433u) ^ (wild_pc * 567u);
  for (uint32_t i = 0; i < 16; ++i) {
    // Masking with the size minus one wraps the probe and works only for a power-of-two table
    // size.
    PsxBailRecord& r = s_bail_ledger[(h + i) & (PSX_BAIL_LEDGER_SIZE - 1)];
    if (r.used && r.site_ra == site_ra && r.wild_pc == wild_pc) {
      ++r.count;
      return;
    }
    // Slots are freed only all together by the reset, so an empty one proves the pair is not
    // stored further along.
    if (!r.used) {
      r = PsxBailRecord{site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
      ++s_bail_unique;
      return;
    }
  }
  // Charging the home slot keeps the sum of all counts equal to the number of bails, though that
  // slot's count then includes other pairs' hits.
  ++s_bail_ledger[h & (PSX_BAIL_LEDGER_SIZE - 1)].count;  // every probe taken by other pairs
}

// Scans the whole table for the highest count; on a tie the lowest slot wins. Null out-pointers
// are skipped, and an empty ledger yields zeros.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique) {
  const PsxBailRecord* top = nullptr;
  for (const PsxBailRecord& r : s_bail_ledger)
    if (r.used && (!top || r.count > top->count)) top = &r;
  if (site_ra) *site_ra = top ? top->site_ra : 0;
  if (wild_pc) *wild_pc = top ? top->wild_pc : 0;
  if (site_sp) *site_sp = top ? top->site_sp : 0;
  if (guest_sp) *guest_sp = top ? top->guest_sp : 0;
  if (count) *count = top ? top->count : 0;
  if (unique) *unique = s_bail_unique;
}

const PsxBailRecord* psx_bail_ledger(void) { return s_bail_ledger; }

void psx_bail_ledger_reset(void) {
  for (PsxBailRecord& r : s_bail_ledger) r = PsxBailRecord{};
  s_bail_unique = 0;
  s_bail_first_latched = false;
  g_bail_first_site_ra = g_bail_first_wild_pc = g_bail_first_site_sp = g_bail_first_guest_sp = 0;
  g_bail_first_frame = 0;
  g_bail_first_in_exc = 0;
}

// ---- Return-address tripwire ----

uint32_t g_ra_tw_site = 0;
uint32_t g_ra_tw_pc = 0;
uint32_t g_ra_tw_prev_ra = 0;
uint32_t g_ra_tw_frame = 0;
int32_t g_ra_tw_in_exc = 0;
uint32_t g_ra_tw_sp = 0;
int32_t g_ra_tw_latched = 0;

// Latches the first time the return address is 1 when it was something else before, so the record
// shows where the value appeared and not where it was later carried along. psx_bail_ledger_reset
// does not rearm it.
void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site) {
  if (g_ra_tw_latched || ctx->gpr[31] != 1 || prev_ra == 1) return;
  g_ra_tw_latched = 1;
  g_ra_tw_site = site;
  g_ra_tw_pc = pc;
  g_ra_tw_prev_ra = prev_ra;
  g_ra_tw_frame = (uint32_t)s_frame_count;
  g_ra_tw_in_exc = psx_get_in_exception() ? 1 : 0;
  g_ra_tw_sp = ctx->gpr[29];
}
