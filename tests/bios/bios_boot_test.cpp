// The BIOS from reset under the real runtime, compiled: the kernel set up as the runtime
// expects it when the shell is called, the shell run and returned, the no-disc screen, and a
// program placed in RAM and entered through Exec.
#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu_state.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_bios_backend.h"
#include "test_machine.h"

namespace {

using namespace test_machine;

const std::vector<ElfSymbol>& bios_symbols() {
  static const std::vector<ElfSymbol> syms = elf_functions(BIOS_ELF);
  return syms;
}

uint32_t bios_fn(const char* name) {
  const uint32_t a = elf_function(bios_symbols(), name);
  EXPECT_NE(a, 0u) << name << " is not in " << BIOS_ELF;
  return a & 0x1FFFFFFFu;
}

uint32_t word(uint32_t addr) {
  const uint8_t* p = ram() + (addr & 0x1FFFFFu);
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

std::string guest_string(CPUState* ctx, uint32_t addr) {
  std::string s;
  for (uint32_t i = 0; i < 64; ++i) {
    const uint8_t c = ctx->read_byte(addr + i);
    if (!c) break;
    s.push_back((char)c);
  }
  return s;
}

// The dispatch watches: the first arrival at one physical address, with what it was called with.
uint32_t s_watch_phys = 0;
uint32_t s_watch_a0 = 0, s_watch_ra = 0;
uint32_t s_shell_calls = 0;
uint32_t s_shell_ra = 0;
bool s_shell_returned = false;
uint32_t s_shell_v0 = 0xFFFFFFFFu;

int watch(CPUState* ctx, uint32_t phys) {
  if (phys == 0x30000u) {
    ++s_shell_calls;
    s_shell_ra = ctx->gpr[31];
  } else if (s_shell_calls && !s_shell_returned && s_shell_ra && phys == (s_shell_ra & 0x1FFFFFFFu)) {
    s_shell_returned = true;
    s_shell_v0 = ctx->gpr[2];
  }
  if (phys != s_watch_phys) return 0;
  s_watch_a0 = ctx->gpr[4];
  s_watch_ra = ctx->gpr[31];
  return 1;
}

RunEnd boot_until(CPUState* ctx, uint32_t phys, uint64_t max_cycles) {
  s_watch_phys = phys;
  s_shell_calls = 0;
  s_shell_ra = 0;
  s_shell_returned = false;
  s_shell_v0 = 0xFFFFFFFFu;
  EXPECT_TRUE(boot(ctx, BIOS_IMAGE, GameCode::Interpreted));
  Limits l;
  l.max_cycles = max_cycles;
  l.dispatch_watch = watch;
  return run(ctx, CPU_STATE_RESET_PC, l);
}

TEST(BiosBoot, ReachesTheShellWithTheKernelAsTheRuntimeExpectsIt) {
  CPUState ctx;
  const RunEnd r = boot_until(&ctx, 0x30000u, 100000000);
  ASSERT_EQ(r.end, End::Watch) << "the shell was never called; last function 0x" << std::hex << r.last_fn;
  EXPECT_EQ(r.interp_insns, 0u) << "ROM and kernel code ran compiled";
  EXPECT_EQ(ctx.cop0[12] & 0x00400000u, 0u) << "BEV cleared before the shell";
  EXPECT_NE(s_watch_ra & 0x1FFFFFFFu, 0u) << "called, with a return address";

  // The kernel window holds the ROM's kernel byte for byte.
  const PsxBiosImage& im = psx_bios_image;
  ASSERT_GT(im.kbless_ram_hi, im.kbless_ram_lo);
  const std::vector<uint8_t> rom = read_file(BIOS_IMAGE);
  EXPECT_EQ(0, memcmp(ram() + im.kbless_ram_lo, rom.data() + im.kbless_rom_off,
                      im.kbless_ram_hi - im.kbless_ram_lo));
  // The shell's copy at its entry equals its ROM image.
  ASSERT_GT(im.shell_size, 0u);
  EXPECT_EQ(0, memcmp(ram() + im.shell_entry_phys, rom.data() + im.shell_rom_off, im.shell_size));

  // Exception vector and call stubs in the forms the runtime decodes.
  EXPECT_EQ(word(0x80) >> 16, 0x3C1Au) << "lui k0, hi";
  EXPECT_EQ(word(0x84) >> 16, 0x275Au) << "addiu k0, k0, lo";
  for (uint32_t stub : {0xA0u, 0xB0u, 0xC0u}) {
    EXPECT_EQ(word(stub) >> 16, 0x3C08u) << std::hex << stub;
    EXPECT_EQ(word(stub + 4) >> 16, 0x2508u) << std::hex << stub;
    EXPECT_EQ(word(stub + 8), 0x01000008u) << std::hex << stub;
    EXPECT_EQ(word(stub + 12), 0u) << std::hex << stub;
  }
  // Thread and event tables.
  const uint32_t pcb = word(0x108), tcbs = word(0x110), tcb_bytes = word(0x114);
  ASSERT_NE(pcb, 0u);
  EXPECT_NE(tcbs, 0u);
  EXPECT_EQ(tcb_bytes % 192, 0u);
  const uint32_t cur = word(pcb);
  EXPECT_EQ((cur - tcbs) % 192, 0u);
  EXPECT_EQ(word(cur), 0x4000u) << "the running thread is in use";
  EXPECT_NE(word(0x120), 0u);
  EXPECT_EQ(word(0x124) % 28, 0u);
  EXPECT_NE(word(0x124), 0u);
}

uint16_t pixel(int x, int y) { return (uint16_t)(vram[y * 1024 + x] & 0x7FFF); }

// A 24-bit GP0 colour (0xBBGGRR) as VRAM holds it.
uint16_t bgr555(uint32_t rgb) {
  return (uint16_t)(((rgb >> 3) & 0x1F) | (((rgb >> 11) & 0x1F) << 5) | (((rgb >> 19) & 0x1F) << 10));
}

int count_pixels(int y0, int y1, uint32_t rgb) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < 320; ++x) n += pixel(x, y) == bgr555(rgb);
  return n;
}

int watch_shell_return(CPUState* ctx, uint32_t phys) {
  watch(ctx, phys);
  return s_shell_returned;
}

TEST(BiosBoot, ShellDrawsTheBootScreenAndReturnsZero) {
  s_watch_phys = 0;
  s_shell_calls = 0;
  s_shell_ra = 0;
  s_shell_returned = false;
  CPUState ctx;
  ASSERT_TRUE(boot(&ctx, BIOS_IMAGE, GameCode::Interpreted));
  Limits l;
  l.max_cycles = 100000000;
  l.dispatch_watch = watch_shell_return;
  const RunEnd r = run(&ctx, CPU_STATE_RESET_PC, l);
  ASSERT_EQ(r.end, End::Watch) << "the shell did not return; last function 0x" << std::hex << r.last_fn;
  EXPECT_EQ(s_shell_v0, 0u);
  EXPECT_GT(r.cycles, 45u * 564480u) << "it waited its 45 frames";
  EXPECT_EQ(pixel(2, 2), bgr555(0x402010));
  EXPECT_EQ(pixel(160, 93), bgr555(0x2020C0));
  EXPECT_GT(count_pixels(52, 80, 0xF0F0F0), 200) << "the title";
  EXPECT_GT(count_pixels(116, 123, 0xC0A080), 50) << "the subtitle";
  EXPECT_EQ(count_pixels(150, 210, 0x40E0F0), 0) << "no message yet";
}

// The message screen: the first call of screen_message, then the wait for a disc on it.
uint32_t s_message_fn = 0, s_wait_fn = 0;
uint32_t s_message_a0 = 0;
uint64_t s_message_cycle = 0;

int watch_screen(CPUState* ctx, uint32_t phys) {
  watch(ctx, phys);
  if (phys == s_message_fn && !s_message_a0) {
    s_message_a0 = ctx->gpr[4];
    s_message_cycle = psx_get_cycle_count();
  }
  return s_message_a0 && phys == s_wait_fn;
}

TEST(BiosBoot, NoDiscScreenFollowsTheShell) {
  s_message_fn = bios_fn("screen_message");
  s_wait_fn = bios_fn("screen_wait_vblank");
  s_watch_phys = 0;
  s_shell_calls = 0;
  s_shell_ra = 0;
  s_shell_returned = false;
  s_shell_v0 = 0xFFFFFFFFu;
  CPUState ctx;
  ASSERT_TRUE(boot(&ctx, BIOS_IMAGE, GameCode::Interpreted));
  Limits l;
  l.max_cycles = 400000000;
  l.dispatch_watch = watch_screen;
  const RunEnd r = run(&ctx, CPU_STATE_RESET_PC, l);
  ASSERT_EQ(r.end, End::Watch) << "no message screen; last function 0x" << std::hex << r.last_fn;
  EXPECT_EQ(s_shell_calls, 1u);
  EXPECT_TRUE(s_shell_returned);
  EXPECT_EQ(s_shell_v0, 0u) << "0: go on and boot the disc";
  EXPECT_GT(s_message_cycle, 45u * 564480u) << "the shell waited its 45 frames first";
  EXPECT_EQ(guest_string(&ctx, s_message_a0), "NO DISC");
  EXPECT_EQ(r.interp_insns, 0u);

  // The screen as the GPU drew it: background, the blue/green/red bands, the message lines.
  EXPECT_EQ(pixel(2, 2), bgr555(0x402010));
  EXPECT_EQ(pixel(300, 230), bgr555(0x402010));
  EXPECT_EQ(pixel(10, 93), bgr555(0x2020C0));
  EXPECT_EQ(pixel(10, 97), bgr555(0x20C020));
  EXPECT_EQ(pixel(10, 101), bgr555(0xC02020));
  EXPECT_GT(count_pixels(160, 174, 0x40E0F0), 50) << "NO DISC in the message colour";
}

TEST(BiosBoot, ExecEntersAProgramPlacedInRam) {
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(HELLO_EXE), &exe));
  CPUState ctx;
  const Report rep = run_exec(&ctx, BIOS_IMAGE, exe, GameCode::Interpreted);
  ASSERT_TRUE(rep.done) << "last function 0x" << std::hex << rep.run.last_fn;
  EXPECT_EQ(rep.result, RESULT_PASS);
  EXPECT_EQ(rep.text, "hello from the guest");
  EXPECT_GT(rep.run.interp_insns, 0u);
  // Exec took the stack from the header and gp from gp0; the kernel's tables stayed.
  EXPECT_EQ(rep.gpr[28], exe.gp0);
  EXPECT_NE(word(0x108), 0u);
}

}  // namespace
