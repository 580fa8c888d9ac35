// A small hand-written BIOS unit and game unit in the calling form of generated code, with
// their tables and records: the dispatcher's fixture. The BIOS unit's addresses follow the
// descriptor of the BIOS compiled into the build (its kernel and shell windows), so the
// dispatcher is tested with the windows it will really meet.
#pragma once

#include <stdint.h>

#include "openbios_descriptor.h"
#include "runtime/psx_generated_abi.h"

namespace unit {

inline constexpr uint32_t ROM = 0xBFC00000u;  // KSEG1 form of the ROM
inline constexpr uint32_t ROM_PHYS = 0x1FC00000u;

// Kernel function (run from its RAM copy) with one resume point.
inline constexpr uint32_t KERNEL_FN = OPENBIOS_KBLESS_RAM_LO + 0x40u;
inline constexpr uint32_t KERNEL_RESUME = KERNEL_FN + 8u;
inline constexpr uint32_t KERNEL_END = KERNEL_FN + 0x20u;  // one past the function's body
inline constexpr uint32_t KERNEL_RESUME_ROM = ROM + OPENBIOS_KBLESS_ROM_OFF + (KERNEL_RESUME - OPENBIOS_KBLESS_RAM_LO);
// The shell, keyed by its ROM image.
inline constexpr uint32_t SHELL_KEY = ROM_PHYS + OPENBIOS_SHELL_ROM_OFF;

// ROM functions, by what they do.
inline constexpr uint32_t RESET = ROM;                  // ends the run
inline constexpr uint32_t BEV_VECTOR = ROM + 0x180u;    // records the exception state, ends
inline constexpr uint32_t RETURNS = ROM + 0x1000u;      // jr ra
inline constexpr uint32_t ENDS = ROM + 0x1100u;         // ends with no successor
inline constexpr uint32_t CALL_RETURN = ROM + 0x1208u;  // the return address the tests call with
inline constexpr uint32_t BACK_TO_CALLER = ROM + 0x1300u;  // jumps to CALL_RETURN
inline constexpr uint32_t STOPS = ROM + 0x1310u;           // ends the run
inline constexpr uint32_t NESTED_CALLER = ROM + 0x1400u;   // calls ENDS as a nested call with ra = g_nested_ra
inline constexpr uint32_t NESTED_RETURN = ROM + 0x1408u;
inline constexpr uint32_t STUB_TARGET = ROM + 0x1500u;    // where the A0/B0/C0 stubs lead; ends
inline constexpr uint32_t EVENT_HANDLER = ROM + 0x1600u;  // jr ra
inline constexpr uint32_t VECTOR = 0x80000080u;           // the RAM exception vector; as BEV_VECTOR

// Game unit: one function with a resume point, one that never runs natively.
inline constexpr uint32_t TEXT_LO = 0x80000u;
inline constexpr uint32_t TEXT_SIZE = 0x2000u;
inline constexpr uint32_t GAME_FN = 0x80080100u;
inline constexpr uint32_t GAME_RESUME = GAME_FN + 0x20u;
inline constexpr uint32_t GAME_FN_LEN = 0x40u;
inline constexpr uint32_t GAME_INTERP_ONLY = 0x80080200u;

// What ran, in order: each block appends its address (the key for BIOS functions).
struct Trace {
  uint32_t at[64];
  uint32_t n;
  uint32_t pc_at_resume;  // pc seen on entry to a resume block (must be 0)
  uint32_t epc, cause, sr;  // seen by the exception vectors
};
extern Trace g_trace;
void trace_clear();

// The routing of game addresses, faked: every call is counted; it takes the address only
// when told to, leaving next_pc as the successor.
struct FakeRoute {
  uint32_t calls;
  uint32_t last_addr;
  uint32_t last_return_pc;
  int take;
  uint32_t next_pc;
};
extern FakeRoute g_route;

extern uint32_t g_nested_ra;

// Synthetic guest exception handler (ROM form; found through the LUI/ADDIU pair at the RAM
// vector) and what it does when it runs.
inline constexpr uint32_t IRQ_HANDLER = ROM + 0x8700u;  // low half above 0x7FFF: ADDIU subtracts
enum HandlerExit : uint32_t { H_ENDS, H_RFE, H_RETURN_FROM_EXCEPTION };
struct HandlerScript {
  uint32_t ack;            // I_STAT bits it acknowledges
  uint32_t advance;        // cycles the clock moves while it runs
  uint32_t switch_to;      // TCB it makes current (0: none)
  HandlerExit exit;
  uint32_t clobber;        // written into v0 and v1
  void (*inside)(CPUState* ctx);  // called while it runs, after the acknowledge (null: none)
  // Seen while it ran.
  uint32_t runs, epc, sr, k0, in_exception;
  uint64_t vblank_raises;
};
extern HandlerScript g_handler;

// Guest threads. Each starts at its entry and, on a ChangeThread, resumes at its resume
// address (the ra of the call).
inline constexpr uint32_t THREAD_A = ROM + 0x1800u;         // ChangeThread(g_thread_b_tcb)
inline constexpr uint32_t THREAD_A_RESUME = ROM + 0x1808u;  // records SR, ends
inline constexpr uint32_t THREAD_B = ROM + 0x1900u;         // ChangeThread(g_thread_a_tcb)
inline constexpr uint32_t THREAD_B_RESUME = ROM + 0x1908u;  // records SR, ends
inline constexpr uint32_t DEFER_A = ROM + 0x1A00u;          // leaves to DEFER_A2 (a check)
inline constexpr uint32_t DEFER_A2 = ROM + 0x1A10u;         // leaves to DEFER_A3 (a check)
inline constexpr uint32_t DEFER_A3 = ROM + 0x1A20u;         // ends
inline constexpr uint32_t FIBER_B = ROM + 0x1C00u;  // fiber-mode ChangeThread(g_thread_a_tcb), then ends
extern uint32_t g_thread_a_tcb, g_thread_b_tcb;  // the ra NESTED_CALLER's callee finds (STOPS unless a test sets it)

}  // namespace unit
