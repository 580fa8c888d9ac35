/*
 * Assembles small MIPS routines into memory images: a game text, an executable wrapped around it,
 * and a 16 KiB BIOS ROM. Each routine is placed with org, and here() records its address just
 * before the instruction it marks, so the addresses handed to the tests follow the code. Routines
 * in one assembler reach each other through labels, and put copies the finished bytes into the
 * image. The seed lists name most entry points but leave out those reached only through a call, a
 * jump or a table.
 */
#include "exec_fixtures.h"

#include <cstring>

#include "tests/support/mips_asm.h"

using namespace mips;

namespace {

// offset counts from the start of the image and is not an address. The image grows when needed and
// never shrinks; bytes already there are overwritten.
void put(std::vector<uint8_t>& image, uint32_t offset, const Asm& a) {
  const std::vector<uint8_t> b = a.bytes();
  if (image.size() < offset + b.size()) image.resize(offset + b.size());
  std::memcpy(image.data() + offset, b.data(), b.size());
}

}  // namespace

GameFixture make_game_fixture() {
  GameFixture g;
  Asm a(g.load);

  g.alu = a.here();
  // t0 becomes 0x12345678 and t1 0xFFFFFFFB, so t2 is 0x12345673 and t3 is 0xEDCBA983.
  a.emit(lui(t0, 0x1234)).emit(ori(t0, t0, 0x5678));
  a.emit(addiu(t1, zero, -5));
  a.emit(addu(t2, t0, t1)).emit(subu(t3, t1, t0));
  a.emit(and_(t4, t0, t1)).emit(or_(t5, t0, t1)).emit(xor_(t6, t0, t1)).emit(nor(t7, t0, t1));
  // With t1 = -5, slt gives 1 but sltu gives 0, as 0xFFFFFFFB is large when unsigned. sltiu
  // sign-extends its immediate to 0xFFFFFFFC before comparing unsigned, so s3 is 1.
  a.emit(slt(s0, t1, t0)).emit(sltu(s1, t1, t0)).emit(slti(s2, t1, -4)).emit(sltiu(s3, t1, -4));
  a.emit(sll(s4, t0, 4)).emit(srl(s5, t1, 28)).emit(sra(s6, t1, 1));
  a.emit(addiu(a0, zero, 3)).emit(sllv(s7, t0, a0)).emit(srlv(t8, t1, a0)).emit(srav(t9, t1, a0));
  a.emit(andi(v0, t0, 0xFF00))
      .emit(xori(v1, t0, 0xFFFF))
      .emit(add(a1, t0, t0))
      .emit(sub(a2, t1, t0));
  a.emit(jr(ra)).emit(nop);
  // The count includes the closing jr and its delay slot.
  g.alu_insns = (a.here() - g.alu) / 4;

  a.org(g.load + 0x100);
  g.load_timing = a.here();
  a.emit(lui(a0, 0x8010)).emit(lw(t0, 0, a0));
  for (int k = 0; k < 7; ++k) a.emit(nop);
  a.emit(jr(ra)).emit(nop);

  a.org(g.load + 0x200);
  g.loads = a.here();
  a.emit(lui(a0, 0x8010));
  a.emit(lb(t1, 4, a0)).emit(lbu(t2, 4, a0)).emit(lh(t3, 6, a0)).emit(lhu(t4, 6, a0));
  // lwl puts the byte at +12 in the top of t5, and lwr fills the low three bytes from +9 to +11.
  a.emit(lwl(t5, 12, a0)).emit(lwr(t5, 9, a0));  // the word at +9..+12
  a.emit(lw(t0, 0, a0));
  a.emit(sw(t0, 16, a0)).emit(sh(t1, 20, a0)).emit(sb(t2, 22, a0));
  a.emit(swr(t0, 25, a0)).emit(swl(t0, 28, a0));  // the word at +25..+28
  a.emit(jr(ra)).emit(nop);

  a.org(g.load + 0x300);
  g.loop = a.here();
  // Sums 10 down to 1, so v0 ends at 55 after nine taken branches.
  a.emit(addiu(t0, zero, 10)).emit(addiu(v0, zero, 0));
  a.label("loop");
  a.emit(addu(v0, v0, t0)).emit(addiu(t0, t0, -1));
  a.bne(t0, zero, "loop").emit(nop);
  a.emit(jr(ra)).emit(nop);
  g.loop_label = a.at("loop");

  a.org(g.load + 0x400);
  g.caller = a.here();
  a.emit(addiu(sp, sp, -8)).emit(sw(ra, 4, sp));
  // The delay slot sets a0 before callee runs, so v0 is 7 * 4 = 28 and v1 is 56. jal overwrites
  // ra, which is why it is kept on the stack.
  a.jal("callee").emit(addiu(a0, zero, 7));
  a.emit(addu(v1, v0, v0)).emit(lw(ra, 4, sp)).emit(addiu(sp, sp, 8));
  a.emit(jr(ra)).emit(nop);
  a.org(g.load + 0x440);
  a.label("callee");
  g.callee = a.here();
  a.emit(sll(v0, a0, 2)).emit(jr(ra)).emit(nop);

  a.org(g.load + 0x500);
  g.muldiv = a.here();
  // t0 is 0xFFFFFFFE. Times 3, mult sees -6 and leaves hi at 0xFFFFFFFF, while multu leaves hi at
  // 2; lo is 0xFFFFFFFA both times.
  a.emit(lui(t0, 0xFFFF)).emit(ori(t0, t0, 0xFFFE)).emit(addiu(t1, zero, 3));
  a.emit(mult(t0, t1)).emit(mflo(s0)).emit(mfhi(s1));
  a.emit(multu(t0, t1)).emit(mflo(s2)).emit(mfhi(s3));
  a.emit(addiu(t2, zero, -7)).emit(addiu(t3, zero, 2));
  a.emit(div_(t2, t3)).emit(mflo(s4)).emit(mfhi(s5));
  // Division by zero does not trap. For -7 the signed form leaves lo = 1, the unsigned form lo =
  // 0xFFFFFFFF, and both leave the dividend in hi.
  a.emit(div_(t2, zero)).emit(mflo(s6)).emit(mfhi(s7));
  a.emit(divu_(t2, zero)).emit(mflo(t8)).emit(mfhi(t9));
  // The one signed quotient that does not fit: lo stays 0x80000000 and hi is 0.
  a.emit(lui(a0, 0x8000)).emit(addiu(a1, zero, -1)).emit(div_(a0, a1)).emit(mflo(a2)).emit(mfhi(a3));
  a.emit(mthi(t1)).emit(mtlo(t3)).emit(mfhi(v0)).emit(mflo(v1));
  a.emit(jr(ra)).emit(nop);

  a.org(g.load + 0x600);
  g.mult_stall = a.here();
  // mflo follows mult directly, so it has to wait for the product, 15.
  a.emit(addiu(t0, zero, 3)).emit(addiu(t1, zero, 5)).emit(mult(t0, t1)).emit(mflo(v0));
  a.emit(jr(ra)).emit(nop);

  // A switch through a jump table that lies after the text.
  a.org(g.load + 0x700);
  g.sw = a.here();
  g.sw_table = g.load + 0xC00;
  // The unsigned compare sends negative indexes to the default case too.
  a.emit(sltiu(t0, a0, 3));
  a.beq(t0, zero, "default").emit(sll(t1, a0, 2));
  // lw sign-extends its offset, so this pair reaches the table only while the low half of its
  // address is below 0x8000.
  a.emit(lui(t2, g.sw_table >> 16))
      .emit(addu(t2, t2, t1))
      .emit(lw(t2, (int32_t)(g.sw_table & 0xFFFF), t2));
  // The nop fills the load delay slot; without it jr would read the old t2.
  a.emit(nop).emit(jr(t2)).emit(nop);
  a.label("case0").emit(addiu(v0, zero, 100)).emit(jr(ra)).emit(nop);
  a.label("case1").emit(addiu(v0, zero, 101)).emit(jr(ra)).emit(nop);
  a.label("case2").emit(addiu(v0, zero, 102)).emit(jr(ra)).emit(nop);
  a.label("default").emit(addiu(v0, zero, -1)).emit(jr(ra)).emit(nop);

  // Two entry points into one loop: an alias body with two entries.
  a.org(g.load + 0x800);
  g.alias_a = a.here();
  // From alias_a the loop runs three times and adds 101 each time, giving 303. Entry at alias_b
  // skips the first +1 and uses the caller's v0 and t0.
  a.emit(addiu(v0, zero, 0)).emit(addiu(t0, zero, 3));
  a.label("aloop");
  a.emit(addiu(v0, v0, 1));
  g.alias_b = a.here();
  a.emit(addiu(v0, v0, 100)).emit(addiu(t0, t0, -1));
  a.bgtz(t0, "aloop").emit(nop);
  a.emit(jr(ra)).emit(nop);
  g.alias_loop = a.at("aloop");

  // A function that falls through into the next one.
  a.org(g.load + 0x900);
  g.fall1 = a.here();
  a.emit(addiu(v0, zero, 5));
  g.fall2 = a.here();
  a.emit(addiu(v0, v0, 1)).emit(jr(ra)).emit(nop);

  a.org(g.load + 0xA00);
  g.sys = a.here();
  a.emit(addiu(a0, zero, 1)).emit(syscall_(0)).emit(addiu(v0, v0, 1)).emit(jr(ra)).emit(nop);

  a.org(g.load + 0xB00);
  g.gte = a.here();
  a.emit(addiu(t0, zero, 0x123)).emit(mtc2(t0, 0)).emit(mfc2(t1, 0));
  a.emit(mtc2(t0, 9)).emit(mfc2(t2, 9)).emit(ctc2(t0, 5)).emit(cfc2(t3, 5));
  a.emit(cop2(0x0180001));
  a.emit(lui(a0, 0x8010)).emit(swc2(0, 0x40, a0)).emit(lwc2(2, 0x40, a0));
  a.emit(jr(ra)).emit(nop);

  // J inside the function, then J to another function (a tail call) with a delay slot each.
  a.org(g.load + 0xB80);
  g.jump = a.here();
  // v1 is 1, then 3 from the delay slot, then 7, since the +100 is jumped over. J does not link,
  // so callee returns straight to this routine's caller.
  a.emit(addiu(v1, zero, 1));
  a.j("skip").emit(addiu(v1, v1, 2));
  a.emit(addiu(v1, v1, 100));
  a.label("skip").emit(addiu(v1, v1, 4));
  a.j("callee").emit(addiu(a0, zero, 7));
  g.jump_skip = a.at("skip");

  // BLTZAL links whether or not it branches.
  a.org(g.load + 0xBC0);
  g.link = a.here();
  a.emit(addiu(sp, sp, -8)).emit(sw(ra, 4, sp)).emit(addiu(t0, zero, 1));
  a.bltzal(t0, "callee").emit(addiu(a0, zero, 3));
  // s0 keeps the link address written by the branch that was not taken.
  a.emit(or_(s0, ra, zero)).emit(addiu(t0, zero, -1));
  a.bltzal(t0, "callee").emit(addiu(a0, zero, 3));
  a.emit(lw(ra, 4, sp)).emit(addiu(sp, sp, 8)).emit(jr(ra)).emit(nop);

  // Taken before the table is placed, so the text ends ahead of it. The routine above must stay
  // below g.sw_table.
  g.text_size = a.here() - g.load;
  a.org(g.sw_table);
  a.word_of("case0").word_of("case1").word_of("case2");
  a.org(g.load + 0x1000);
  put(g.image, 0, a);

  g.seeds = {{g.alu, "alu"},          {g.load_timing, "load_timing"},
             {g.loads, "loads"},      {g.loop, "loop"},
             {g.caller, "caller"},    {g.muldiv, "muldiv"},
             {g.mult_stall, "stall"}, {g.sw, "switch"},
             {g.alias_a, "alias_a"},  {g.alias_b, "alias_b"},
             {g.fall1, "fall1"},      {g.fall2, "fall2"},
             {g.sys, "sys"},          {g.gte, "gte"},
             {g.jump, "jump"},        {g.link, "link"}};
  return g;
}

std::vector<uint8_t> make_exe(const GameFixture& g) {
  std::vector<uint8_t> exe(2048 + g.image.size(), 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  // Stores a header word in little-endian order whatever the host.
  auto w32 = [&](size_t off, uint32_t v) {
    for (int k = 0; k < 4; ++k) exe[off + (size_t)k] = (uint8_t)(v >> (8 * k));
  };
  // The header fields are the start address, the load address, the size of the text and the
  // initial stack pointer; the text follows the 2048-byte header.
  w32(0x10, g.alu);
  w32(0x18, g.load);
  w32(0x1C, (uint32_t)g.image.size());
  w32(0x30, 0x801FFF00u);
  std::memcpy(exe.data() + 2048, g.image.data(), g.image.size());
  return exe;
}

BiosFixture make_bios_fixture() {
  BiosFixture b;
  b.image.assign(0x4000, 0);

  Asm r(0xBFC00000u);
  b.rom_delay = r.here();
  // t1 gets the old t0, as it is read in the load delay slot; t2 gets the loaded word.
  r.emit(lui(a0, 0x8010)).emit(lw(t0, 0, a0)).emit(addu(t1, t0, zero)).emit(addu(t2, t0, zero));
  // The addiu in the delay slot wins over the load to the same register, so t4 is 9.
  r.emit(lw(t3, 4, a0)).emit(addiu(t3, zero, 9)).emit(addu(t4, t3, zero));
  r.emit(lw(t5, 8, a0)).emit(lwr(t5, 8, a0));
  r.emit(lw(t6, 12, a0));
  // The branch sits in the delay slot of the load and tests the old t6.
  r.beq(t6, zero, "skip").emit(nop);
  r.emit(addiu(t7, zero, 1));
  r.label("skip").emit(jr(ra)).emit(nop);
  b.rom_delay_skip = r.at("skip");

  r.org(0xBFC00100u);
  b.t_unaligned = r.here();
  b.t_unaligned_lw = r.here();
  r.emit(lw(t0, 2, a0)).emit(jr(ra)).emit(nop);

  r.org(0xBFC00140u);
  b.t_overflow = r.here();
  r.emit(lui(t0, 0x7FFF)).emit(ori(t0, t0, 0xFFFF));
  b.t_overflow_addi = r.here();
  // 0x7FFFFFFF + 1 overflows, so addi traps and leaves t1 unwritten.
  r.emit(addi(t1, t0, 1)).emit(jr(ra)).emit(nop);

  r.org(0xBFC00180u);
  b.t_break = r.here();
  r.emit(brk(0x1234)).emit(jr(ra)).emit(nop);

  r.org(0xBFC001C0u);
  b.t_sys = r.here();
  r.emit(addiu(a0, zero, 7));
  b.t_sys_call = r.here();
  r.emit(syscall_(0)).emit(addiu(v0, v0, 1)).emit(jr(ra)).emit(nop);

  r.org(0xBFC00200u);
  b.t_cause = r.here();
  r.emit(lui(t0, 0xFFFF)).emit(ori(t0, t0, 0xFFFF)).emit(mtc0(t0, 13)).emit(mfc0(t1, 12));
  r.emit(jr(ra)).emit(nop);
  put(b.image, 0, r);

  // Kernel code: linked for RAM 0x80000500, kept at ROM offset 0x1000.
  Asm k(0x80000500u);
  b.k_caller = k.here();
  k.emit(addiu(sp, sp, -8)).emit(sw(ra, 0, sp));
  k.jal("kcallee").emit(addiu(a0, zero, 3));
  // The address jal puts in ra, just past its delay slot: 0x80000510. v0 comes back as 6 and ends
  // at 7.
  b.k_resume = k.here();
  k.emit(addiu(v0, v0, 1)).emit(lw(ra, 0, sp)).emit(addiu(sp, sp, 8)).emit(jr(ra)).emit(nop);
  k.org(0x80000540u);
  k.label("kcallee");
  b.k_callee = k.here();
  k.emit(sll(v0, a0, 1)).emit(jr(ra)).emit(nop);
  k.org(0x80000580u);
  b.k_fall1 = k.here();
  k.emit(addiu(v0, zero, 1));
  b.k_fall2 = k.here();
  k.emit(addiu(v0, v0, 2)).emit(jr(ra)).emit(nop);
  k.org(0x800005C0u);
  b.v1 = k.here();
  k.emit(addiu(v0, zero, 11)).emit(jr(ra)).emit(nop);
  k.org(0x800005D0u);
  b.v2 = k.here();
  k.emit(addiu(v0, zero, 22)).emit(jr(ra)).emit(nop);
  k.org(0x80000600u);
  b.t_rfe = k.here();
  // The nop covers the delay of mfc0, and rfe in the delay slot of jr restores the previous mode
  // as control goes back to the address in EPC.
  k.emit(mfc0(k0, 14)).emit(nop).emit(jr(k0)).emit(rfe);
  put(b.image, 0x1000, k);

  // The shell: linked for RAM 0x80030000, kept at ROM offset 0x2000, keyed by its ROM address.
  Asm s(0x80030000u);
  b.shell = s.here();
  s.emit(addiu(sp, sp, -8)).emit(sw(ra, 0, sp));
  // The callee belongs to the other assembler, so the call needs its absolute address instead of a
  // label.
  s.jal_abs(b.k_callee).emit(addiu(a0, zero, 5));
  b.shell_resume = s.here();
  s.emit(lw(ra, 0, sp)).emit(addiu(sp, sp, 8)).emit(jr(ra)).emit(nop);
  put(b.image, 0x2000, s);

  // The call-vector table: two kernel functions nothing else names.
  Asm v(0xBFC03000u);
  v.emit(b.v1).emit(b.v2);
  put(b.image, 0x3000, v);
  b.image.resize(0x4000);

  // k_callee, v1 and v2 are not seeds: the first is reached by jal, the other two only through the
  // vector table.
  b.seeds = {{b.rom_delay, "rom_delay"},
             {b.t_unaligned, "t_unaligned"},
             {b.t_overflow, "t_overflow"},
             {b.t_break, "t_break"},
             {b.t_sys, "t_sys"},
             {b.t_cause, "t_cause"},
             {b.k_caller, "k_caller"},
             {b.k_fall1, "k_fall1"},
             {b.k_fall2, "k_fall2"},
             {b.t_rfe, "t_rfe"},
             {b.shell, "shell"}};
  return b;
}
