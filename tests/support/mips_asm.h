// A small R3000A assembler for test fixtures: encoders of the instructions the tests place in
// guest RAM, register names, and a code buffer with labels, so a test writes its tiny
// programs as readable MIPS. Registers are plain numbers (the names below convert).
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mips {

// Turns MIPS mnemonics into 32-bit machine words. The free functions encode one instruction each
// and build mostly on r_type and i_type. Asm appends such words to a buffer that starts at a guest
// address, records where labels fall and notes each word that refers to one. Those references stay
// blank until finish() fills them in, so a label may come after its use. The register names carry
// no explicit values: their order gives the numbers, from zero = 0 to ra = 31.
enum Reg : uint32_t {
  zero,
  at,
  v0,
  v1,
  a0,
  a1,
  a2,
  a3,
  t0,
  t1,
  t2,
  t3,
  t4,
  t5,
  t6,
  t7,
  s0,
  s1,
  s2,
  s3,
  s4,
  s5,
  s6,
  s7,
  t8,
  t9,
  k0,
  k1,
  gp,
  sp,
  fp,
  ra
};
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
// The mask keeps the sign bits of a negative imm out of the register fields: addiu(sp, sp, -8)
// gives 0x27BDFFF8.
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFFu);
}

// The zero word is also sll(zero, zero, 0), so the padding that org() adds runs as nops.
constexpr uint32_t nop = 0;
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) {
  return r_type(0, rt, rd, sa, 0x00);
}
constexpr uint32_t srl(uint32_t rd, uint32_t rt, uint32_t sa) {
  return r_type(0, rt, rd, sa, 0x02);
}
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) {
  return r_type(0, rt, rd, sa, 0x03);
}
// Arguments follow assembly order, so the shift amount comes last here although its register sits
// in the rs field, the highest one.
constexpr uint32_t sllv(uint32_t rd, uint32_t rt, uint32_t rs) {
  return r_type(rs, rt, rd, 0, 0x04);
}
constexpr uint32_t srlv(uint32_t rd, uint32_t rt, uint32_t rs) {
  return r_type(rs, rt, rd, 0, 0x06);
}
constexpr uint32_t srav(uint32_t rd, uint32_t rt, uint32_t rs) {
  return r_type(rs, rt, rd, 0, 0x07);
}
constexpr uint32_t jr(uint32_t rs) {
  return r_type(rs, 0, 0, 0, 0x08);
}
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) {
  return r_type(rs, 0, rd, 0, 0x09);
}
constexpr uint32_t syscall_(uint32_t code = 0) {
  return (code << 6) | 0x0C;
}
constexpr uint32_t brk(uint32_t code) {
  return (code << 6) | 0x0D;
}
constexpr uint32_t mfhi(uint32_t rd) {
  return r_type(0, 0, rd, 0, 0x10);
}
constexpr uint32_t mthi(uint32_t rs) {
  return r_type(rs, 0, 0, 0, 0x11);
}
constexpr uint32_t mflo(uint32_t rd) {
  return r_type(0, 0, rd, 0, 0x12);
}
constexpr uint32_t mtlo(uint32_t rs) {
  return r_type(rs, 0, 0, 0, 0x13);
}
// The 64-bit product goes to HI and LO, which mfhi and mflo read; hence no rd.
constexpr uint32_t mult(uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, 0, 0, 0x18);
}
constexpr uint32_t multu(uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, 0, 0, 0x19);
}
constexpr uint32_t div_(uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, 0, 0, 0x1A);
}
constexpr uint32_t divu_(uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, 0, 0, 0x1B);
}
constexpr uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, rd, 0, 0x20);
}
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, rd, 0, 0x21);
}
constexpr uint32_t sub(uint32_t rd, uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, rd, 0, 0x22);
}
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, rd, 0, 0x23);
}
// The underscore is needed because and, or and xor are operator tokens in C++.
constexpr uint32_t and_(uint32_t rd, uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, rd, 0, 0x24);
}
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, rd, 0, 0x25);
}
constexpr uint32_t xor_(uint32_t rd, uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, rd, 0, 0x26);
}
constexpr uint32_t nor(uint32_t rd, uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, rd, 0, 0x27);
}
constexpr uint32_t slt(uint32_t rd, uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, rd, 0, 0x2A);
}
constexpr uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) {
  return r_type(rs, rt, rd, 0, 0x2B);
}

// Opcode 1 is shared by four branches and the rt field tells them apart: 0, 1, 16 and 17. off
// counts instructions from the delay slot, not bytes, so -1 branches to itself.
constexpr uint32_t bltz(uint32_t rs, int32_t off) {
  return i_type(1, rs, 0, off);
}
constexpr uint32_t bgez(uint32_t rs, int32_t off) {
  return i_type(1, rs, 1, off);
}
constexpr uint32_t bltzal(uint32_t rs, int32_t off) {
  return i_type(1, rs, 16, off);
}
constexpr uint32_t bgezal(uint32_t rs, int32_t off) {
  return i_type(1, rs, 17, off);
}
// target is a byte address. Its low two and top four bits are dropped, and the CPU takes the top
// four from the delay slot's address: j(0x80010000) gives 0x08004000.
constexpr uint32_t j(uint32_t target) {
  return (2u << 26) | ((target >> 2) & 0x3FFFFFFu);
}
constexpr uint32_t jal(uint32_t target) {
  return (3u << 26) | ((target >> 2) & 0x3FFFFFFu);
}
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) {
  return i_type(4, rs, rt, off);
}
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) {
  return i_type(5, rs, rt, off);
}
constexpr uint32_t blez(uint32_t rs, int32_t off) {
  return i_type(6, rs, 0, off);
}
constexpr uint32_t bgtz(uint32_t rs, int32_t off) {
  return i_type(7, rs, 0, off);
}
constexpr uint32_t b(int32_t off) {
  return beq(0, 0, off);
}

constexpr uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) {
  return i_type(8, rs, rt, imm);
}
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) {
  return i_type(9, rs, rt, imm);
}
constexpr uint32_t slti(uint32_t rt, uint32_t rs, int32_t imm) {
  return i_type(10, rs, rt, imm);
}
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, int32_t imm) {
  return i_type(11, rs, rt, imm);
}
// The CPU zero-extends the immediates of andi, ori and xori, so they are unsigned here; the cast
// just fits them to i_type.
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) {
  return i_type(12, rs, rt, (int32_t)imm);
}
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) {
  return i_type(13, rs, rt, (int32_t)imm);
}
constexpr uint32_t xori(uint32_t rt, uint32_t rs, uint32_t imm) {
  return i_type(14, rs, rt, (int32_t)imm);
}
// imm is the upper half itself, not a full address: lui(t0, 0x8001) loads 0x80010000.
constexpr uint32_t lui(uint32_t rt, uint32_t imm) {
  return i_type(15, 0, rt, (int32_t)imm);
}

// Loads and stores take their arguments as assembly writes them, rt, off(base); base lands in the
// rs field.
constexpr uint32_t lb(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x20, base, rt, off);
}
constexpr uint32_t lh(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x21, base, rt, off);
}
constexpr uint32_t lwl(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x22, base, rt, off);
}
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x23, base, rt, off);
}
constexpr uint32_t lbu(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x24, base, rt, off);
}
constexpr uint32_t lhu(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x25, base, rt, off);
}
constexpr uint32_t lwr(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x26, base, rt, off);
}
constexpr uint32_t sb(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x28, base, rt, off);
}
constexpr uint32_t sh(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x29, base, rt, off);
}
constexpr uint32_t swl(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x2A, base, rt, off);
}
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x2B, base, rt, off);
}
constexpr uint32_t swr(uint32_t rt, int32_t off, uint32_t base) {
  return i_type(0x2E, base, rt, off);
}

// For coprocessor moves the rs field holds the direction: 0 reads the coprocessor, 4 writes it.
constexpr uint32_t mfc0(uint32_t rt, uint32_t rd) {
  return (0x10u << 26) | (rt << 16) | (rd << 11);
}
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) {
  return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}
constexpr uint32_t rfe = 0x42000010u;
constexpr uint32_t mfc2(uint32_t rt, uint32_t rd) {
  return (0x12u << 26) | (rt << 16) | (rd << 11);
}
constexpr uint32_t mtc2(uint32_t rt, uint32_t rd) {
  return (0x12u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}

constexpr uint32_t lwc2(uint32_t gte_reg, int32_t off, uint32_t base) {
  return i_type(0x32, base, gte_reg, off);
}
constexpr uint32_t swc2(uint32_t gte_reg, int32_t off, uint32_t base) {
  return i_type(0x3A, base, gte_reg, off);
}
// Sub-operations 2 and 6 reach the control registers, where mfc2 and mtc2 (0 and 4) reach the data
// registers.
constexpr uint32_t cfc2(uint32_t rt, uint32_t rd) {
  return (0x12u << 26) | (2u << 21) | (rt << 16) | (rd << 11);
}
constexpr uint32_t ctc2(uint32_t rt, uint32_t rd) {
  return (0x12u << 26) | (6u << 21) | (rt << 16) | (rd << 11);
}
// Bit 25 marks a command instead of a move. The mask drops the opcode bits, so a whole instruction
// word can be passed as well.
constexpr uint32_t cop2(uint32_t command) {
  return (0x12u << 26) | (1u << 25) | (command & 0x1FFFFFFu);
}

// A code buffer at a guest address. Branches and jumps may name labels defined later.
class Asm {
 public:
  explicit Asm(uint32_t base) : base_(base) {}
  // The address the next emitted word will get; with base 0x80010000 and three words it is
  // 0x8001000C.
  uint32_t here() const { return base_ + 4u * (uint32_t)words_.size(); }
  uint32_t base() const { return base_; }
  // These words still have blank label fields; finish() returns the usable code.
  const std::vector<uint32_t>& words() const { return words_; }

  Asm& emit(uint32_t w) {
    words_.push_back(w);
    return *this;
  }
  Asm& label(const std::string& name) {
    // emplace keeps the first definition and reports the clash, so a repeated name throws and does
    // not move the label.
    if (!labels_.emplace(name, here()).second)
      throw std::logic_error("label defined twice: " + name);
    return *this;
  }
  uint32_t at(const std::string& name) const {
    auto it = labels_.find(name);
    if (it == labels_.end()) throw std::logic_error("no label " + name);
    return it->second;
  }
  // Pads with zero words up to the guest address a.
  Asm& org(uint32_t a) {
    while (here() < a) words_.push_back(0);
    // When here() is already at or past a, nothing is added: org() cannot move back.
    return *this;
  }

  // The branch and jump members add no delay slot; the caller emits that instruction next.
  Asm& beq(Reg s, Reg t, const std::string& l) { return branch(i_type(0x04, s, t, 0), l); }
  Asm& bne(Reg s, Reg t, const std::string& l) { return branch(i_type(0x05, s, t, 0), l); }
  Asm& blez(Reg s, const std::string& l) { return branch(i_type(0x06, s, 0, 0), l); }
  Asm& bgtz(Reg s, const std::string& l) { return branch(i_type(0x07, s, 0, 0), l); }
  Asm& bltz(Reg s, const std::string& l) { return branch(i_type(0x01, s, 0, 0), l); }
  Asm& bgez(Reg s, const std::string& l) { return branch(i_type(0x01, s, 1, 0), l); }
  Asm& bltzal(Reg s, const std::string& l) { return branch(i_type(0x01, s, 16, 0), l); }
  Asm& bgezal(Reg s, const std::string& l) { return branch(i_type(0x01, s, 17, 0), l); }
  Asm& b(const std::string& l) { return beq(zero, zero, l); }
  Asm& j(const std::string& l) { return jump(0x02, l); }
  Asm& jal(const std::string& l) { return jump(0x03, l); }
  // Encoded at once with no fixup, for targets outside the buffer.
  Asm& j_abs(uint32_t target) { return emit((0x02u << 26) | ((target >> 2) & 0x3FFFFFFu)); }
  Asm& jal_abs(uint32_t target) { return emit((0x03u << 26) | ((target >> 2) & 0x3FFFFFFu)); }
  // A table word holding a label's address.
  Asm& word_of(const std::string& l) {
    // The fixup must be recorded before the emit, while words_.size() is still the index of the
    // coming word.
    fixups_.push_back({words_.size(), l, 2});
    return emit(0);
  }
  // lui/addiu pair loading a label's address.
  Asm& la(Reg r, const std::string& l) {
    fixups_.push_back({words_.size(), l, 3});
    emit(lui(r, 0));
    fixups_.push_back({words_.size(), l, 4});
    return emit(addiu(r, r, 0));
  }

  // Patches a copy, so it can be called again after more code is added. A label that is still
  // undefined makes at() throw.
  std::vector<uint32_t> finish() const {
    std::vector<uint32_t> w = words_;
    for (const Fixup& f : fixups_) {
      const uint32_t target = at(f.label);
      const uint32_t pc = base_ + 4u * (uint32_t)f.index;
      switch (f.kind) {
        case 0: {
          // Counted in words from the delay slot: a branch at 0x80010010 to 0x80010000 gives
          // (0x80010000 - 0x80010014) / 4 = -5, stored as 0xFFFB. The target must lie within 16
          // signed bits of words.
          const int32_t off = ((int32_t)target - (int32_t)(pc + 4)) / 4;
          w[f.index] |= (uint32_t)off & 0xFFFFu;
          break;
        }
        case 1:
          w[f.index] |= (target >> 2) & 0x3FFFFFFu;
          break;
        case 2:
          w[f.index] = target;
          break;
        case 3:
          // addiu sign-extends the low half, so the high half is rounded up when bit 15 is set.
          // For 0x80018004 the halves are 0x8002 and 0x8004, and 0x80020000 - 0x7FFC is the
          // address again.
          w[f.index] |= ((target + 0x8000u) >> 16) & 0xFFFFu;
          break;
        case 4:
          w[f.index] |= target & 0xFFFFu;
          break;
      }
    }
    return w;
  }

  // Little-endian bytes of the finished code.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    for (uint32_t v : finish())
      for (int k = 0; k < 4; ++k) out.push_back((uint8_t)(v >> (8 * k)));
    return out;
  }

 private:
  // Keeps the label's name, not its address, because the label may not exist yet when the word is
  // emitted.
  struct Fixup {
    size_t index;
    std::string label;
    int kind;  // 0 branch, 1 jump, 2 word, 3 hi, 4 lo
  };
  Asm& branch(uint32_t w, const std::string& l) {
    fixups_.push_back({words_.size(), l, 0});
    return emit(w);
  }
  Asm& jump(uint32_t op, const std::string& l) {
    fixups_.push_back({words_.size(), l, 1});
    return emit(op << 26);
  }
  uint32_t base_;
  std::vector<uint32_t> words_;
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
};

}  // namespace mips
