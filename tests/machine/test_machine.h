// The whole machine for tests: the real memory bus, clock, devices, interrupt controller,
// dispatcher and scheduler loop, with the compiled BIOS unit linked in. Guest code placed in
// RAM runs either in the interpreter (routed there as code without a compiled function) or
// as the compiled game unit linked into the test program (when it has one).
//
// One machine per process: every run boots it afresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu_state.h"
#include "runtime/psx_device_table.h"

namespace test_machine {

// The report block of tools/guest/include/psx_guest.h.
inline constexpr uint32_t RESULT_ADDR = 0x8000F000u;
inline constexpr uint32_t DONE_ADDR = 0x8000F004u;
inline constexpr uint32_t DETAIL_ADDR = 0x8000F008u;
inline constexpr uint32_t TEXT_ADDR = 0x8000F010u;
inline constexpr uint32_t DATA_ADDR = 0x8000F100u;
inline constexpr uint32_t DONE_MAGIC = 0x454E4F44u;
inline constexpr uint32_t RESULT_PASS = 0x600D0000u;

// Where the Exec route leaves the executable's header for the BIOS to read.
inline constexpr uint32_t EXEC_HEADER_ADDR = 0x801E0000u;

enum class GameCode { Interpreted, Compiled };

std::vector<uint8_t> read_file(const std::string& path);

struct Exe {
  uint32_t pc0 = 0, gp0 = 0, t_addr = 0, t_size = 0, s_addr = 0, s_size = 0;
  std::vector<uint8_t> file;
};
// -> false for anything that is not a whole PS-X EXE that fits in RAM.
bool parse_exe(const std::vector<uint8_t>& file, Exe* out);

struct ElfSymbol {
  uint32_t addr, size;
  std::string name;
};
// The function symbols of a little-endian ELF32 file (empty when it is not one).
std::vector<ElfSymbol> elf_functions(const std::string& path);
// -> the address of the named function, 0 when there is none.
uint32_t elf_function(const std::vector<ElfSymbol>& syms, const std::string& name);

// 1 when the test program carries a compiled game unit.
bool has_game_unit();

// Loads the BIOS image into the bus, resets every device, the clock and the context, and
// activates the compiled BIOS unit. Interpreted: all RAM above the first 64 KB counts as code
// without a compiled function; Compiled: the game unit's text is what compiled code needs.
bool boot(CPUState* ctx, const std::string& bios_image, GameCode mode);

// Called at the end of every boot, once the devices are reset (null: none); e.g. to plug
// pads into the controller port.
void set_boot_hook(void (*hook)(void));

// The disc image the CD-ROM controller holds from the next boot on (empty: none, the default).
void set_disc(const std::string& image_path);

// Copies the executable's text through the bus and, for compiled runs, registers it as the
// text image compiled code is checked against. Names pc0 as the game's entry.
void place_exe(CPUState* ctx, const Exe& exe, GameCode mode);

// Called at every dispatch with the physical address; nonzero ends the run there.
typedef int (*DispatchWatch)(CPUState* ctx, uint32_t phys);
// Polled at every device service with guest RAM; nonzero ends the run.
typedef int (*RamWatch)(const uint8_t* ram);

struct Limits {
  uint64_t max_cycles = 400000000;  // guest cycles from the start of the run
  RamWatch ram_watch = nullptr;
  DispatchWatch dispatch_watch = nullptr;
};

enum class End { Watch, OutOfCycles, Returned };

struct RunEnd {
  End end = End::Returned;
  uint64_t cycles = 0;    // guest cycles the run took
  uint32_t last_fn = 0;   // start of the compiled function last entered
  uint64_t interp_insns = 0;
  // Guest cycles from the start of the run to the store of the report block's done word
  // (0 when it was never stored): a point both execution paths reach at the same cycle.
  uint64_t done_cycles = 0;
};

// Runs the scheduler loop from pc until a watch fires, the cycles are spent, or the guest
// code ends with nothing to resume. Meant for a machine just booted: once the BIOS has built
// its thread tables, the loop resumes the current thread from its TCB instead of pc.
RunEnd run(CPUState* ctx, uint32_t pc, const Limits& limits);

// The same run control for a loop the caller enters itself (the program's own guest start):
// the device table whose service polls the watches and the cycle limit, to be installed
// before the run; run_begin arms the limits (they must outlive the run), the caller enters
// its loop, run_result gives the end once the loop has returned.
const PsxDeviceTable* watch_devices();
void run_begin(const Limits& limits);
// Ends the armed run: leaves the loop by its lobby escape, or, with leave false, only records
// why (the caller leaves the loop itself). The first end counts.
void run_end(End why, bool leave);
bool run_ending();
RunEnd run_result();

// The RAM watch that waits for the report block's done word.
int guest_done(const uint8_t* ram);

struct Report {
  RunEnd run;
  bool done = false;
  uint32_t result = 0, detail = 0;
  uint32_t gpr[32] = {};
  uint32_t hi = 0, lo = 0, sr = 0;
  uint32_t ram_crc = 0;  // CRC-32 of RAM from 0x10000 (the program and its stack)
  uint32_t kernel_crc = 0;  // CRC-32 of RAM 0x500..0x10000 (kernel and its tables)
  std::vector<uint32_t> data;  // the report block's data words (0x8000F100, 64 words)
  std::string text;
};

// The program entered at pc0 straight away, with the BIOS image in the bus but not run.
Report run_bare(CPUState* ctx, const std::string& bios_image, const Exe& exe, GameCode mode,
                uint64_t max_cycles = 400000000);
// The BIOS booted from reset; where it would call its shell the program is placed in RAM and
// entered through the BIOS's Exec (A(43h)) with its header at EXEC_HEADER_ADDR.
Report run_exec(CPUState* ctx, const std::string& bios_image, const Exe& exe, GameCode mode,
                uint64_t max_cycles = 400000000);

uint32_t crc32(const uint8_t* p, size_t n);
uint8_t* ram();

}  // namespace test_machine
