// A small R3000A assembler for test fixtures: instruction encoders and a code buffer with
// labels, so a test writes its tiny programs as readable MIPS.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mips {

// Encoder functions turn registers and immediates into finished instruction words, which a caller
// appends to an Asm buffer. The enumerators count from 0 to 31 in hardware order, so a register's
// value goes straight into its instruction field. Operands that name a label are left as zero
// fields with a fixup record, and finish() fills them in on a copy once the labels are defined.
// Delay slots are never added automatically; the caller emits the word after each branch or jump.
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

// Packs the fields under opcode 0 without masking them, so sa must stay below 32 or it runs into
// rd. For example addu(v0, a0, a1) gives 0x00851021.
inline uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
// The mask keeps a negative immediate from overwriting the register fields: addiu(sp, sp, -8)
// gives 0x27BDFFF8. Wider values lose their upper bits without an error.
inline uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}

inline uint32_t nop() {
  return 0;
}
inline uint32_t sll(Reg d, Reg t, uint32_t sa) {
  return r_type(0, t, d, sa, 0x00);
}
inline uint32_t srl(Reg d, Reg t, uint32_t sa) {
  return r_type(0, t, d, sa, 0x02);
}
inline uint32_t sra(Reg d, Reg t, uint32_t sa) {
  return r_type(0, t, d, sa, 0x03);
}
// In the variable shifts s supplies the shift amount and t the value shifted, following assembly
// operand order.
inline uint32_t sllv(Reg d, Reg t, Reg s) {
  return r_type(s, t, d, 0, 0x04);
}
inline uint32_t srlv(Reg d, Reg t, Reg s) {
  return r_type(s, t, d, 0, 0x06);
}
inline uint32_t srav(Reg d, Reg t, Reg s) {
  return r_type(s, t, d, 0, 0x07);
}
inline uint32_t jr(Reg s) {
  return r_type(s, 0, 0, 0, 0x08);
}
inline uint32_t jalr(Reg d, Reg s) {
  return r_type(s, 0, d, 0, 0x09);
}
inline uint32_t syscall_(uint32_t code = 0) {
  return (code << 6) | 0x0C;
}
inline uint32_t brk(uint32_t code) {
  return (code << 6) | 0x0D;
}
inline uint32_t mfhi(Reg d) {
  return r_type(0, 0, d, 0, 0x10);
}
inline uint32_t mthi(Reg s) {
  return r_type(s, 0, 0, 0, 0x11);
}
inline uint32_t mflo(Reg d) {
  return r_type(0, 0, d, 0, 0x12);
}
inline uint32_t mtlo(Reg s) {
  return r_type(s, 0, 0, 0, 0x13);
}
// Multiply and divide name no destination; their results land in HI and LO and are read with mfhi
// and mflo.
inline uint32_t mult(Reg s, Reg t) {
  return r_type(s, t, 0, 0, 0x18);
}
inline uint32_t multu(Reg s, Reg t) {
  return r_type(s, t, 0, 0, 0x19);
}
inline uint32_t div(Reg s, Reg t) {
  return r_type(s, t, 0, 0, 0x1A);
}
inline uint32_t divu(Reg s, Reg t) {
  return r_type(s, t, 0, 0, 0x1B);
}
// add, addi and sub trap on signed overflow, while the forms ending in u wrap.
inline uint32_t add(Reg d, Reg s, Reg t) {
  return r_type(s, t, d, 0, 0x20);
}
inline uint32_t addu(Reg d, Reg s, Reg t) {
  return r_type(s, t, d, 0, 0x21);
}
inline uint32_t sub(Reg d, Reg s, Reg t) {
  return r_type(s, t, d, 0, 0x22);
}
inline uint32_t subu(Reg d, Reg s, Reg t) {
  return r_type(s, t, d, 0, 0x23);
}
inline uint32_t and_(Reg d, Reg s, Reg t) {
  return r_type(s, t, d, 0, 0x24);
}
inline uint32_t or_(Reg d, Reg s, Reg t) {
  return r_type(s, t, d, 0, 0x25);
}
inline uint32_t xor_(Reg d, Reg s, Reg t) {
  return r_type(s, t, d, 0, 0x26);
}
inline uint32_t nor(Reg d, Reg s, Reg t) {
  return r_type(s, t, d, 0, 0x27);
}
inline uint32_t slt(Reg d, Reg s, Reg t) {
  return r_type(s, t, d, 0, 0x2A);
}
inline uint32_t sltu(Reg d, Reg s, Reg t) {
  return r_type(s, t, d, 0, 0x2B);
}
// In immediate forms the destination is t and occupies the rt field, unlike the register forms,
// which write rd.
inline uint32_t addi(Reg t, Reg s, int32_t imm) {
  return i_type(0x08, s, t, (uint32_t)imm);
}
inline uint32_t addiu(Reg t, Reg s, int32_t imm) {
  return i_type(0x09, s, t, (uint32_t)imm);
}
inline uint32_t slti(Reg t, Reg s, int32_t imm) {
  return i_type(0x0A, s, t, (uint32_t)imm);
}
// The CPU sign-extends the immediate before comparing unsigned, so -1 stands for 0xFFFFFFFF.
inline uint32_t sltiu(Reg t, Reg s, int32_t imm) {
  return i_type(0x0B, s, t, (uint32_t)imm);
}
// The logical immediates are zero-extended by the CPU, hence the unsigned parameter.
inline uint32_t andi(Reg t, Reg s, uint32_t imm) {
  return i_type(0x0C, s, t, imm);
}
inline uint32_t ori(Reg t, Reg s, uint32_t imm) {
  return i_type(0x0D, s, t, imm);
}
inline uint32_t xori(Reg t, Reg s, uint32_t imm) {
  return i_type(0x0E, s, t, imm);
}
inline uint32_t lui(Reg t, uint32_t imm) {
  return i_type(0x0F, 0, t, imm);
}
inline uint32_t lb(Reg t, int32_t off, Reg s) {
  return i_type(0x20, s, t, (uint32_t)off);
}
inline uint32_t lh(Reg t, int32_t off, Reg s) {
  return i_type(0x21, s, t, (uint32_t)off);
}
// On a little-endian machine an unaligned word is read with lwl at offset + 3 and lwr at offset.
inline uint32_t lwl(Reg t, int32_t off, Reg s) {
  return i_type(0x22, s, t, (uint32_t)off);
}
inline uint32_t lw(Reg t, int32_t off, Reg s) {
  return i_type(0x23, s, t, (uint32_t)off);
}
inline uint32_t lbu(Reg t, int32_t off, Reg s) {
  return i_type(0x24, s, t, (uint32_t)off);
}
inline uint32_t lhu(Reg t, int32_t off, Reg s) {
  return i_type(0x25, s, t, (uint32_t)off);
}
inline uint32_t lwr(Reg t, int32_t off, Reg s) {
  return i_type(0x26, s, t, (uint32_t)off);
}
inline uint32_t sb(Reg t, int32_t off, Reg s) {
  return i_type(0x28, s, t, (uint32_t)off);
}
inline uint32_t sh(Reg t, int32_t off, Reg s) {
  return i_type(0x29, s, t, (uint32_t)off);
}
inline uint32_t swl(Reg t, int32_t off, Reg s) {
  return i_type(0x2A, s, t, (uint32_t)off);
}
inline uint32_t sw(Reg t, int32_t off, Reg s) {
  return i_type(0x2B, s, t, (uint32_t)off);
}
inline uint32_t swr(Reg t, int32_t off, Reg s) {
  return i_type(0x2E, s, t, (uint32_t)off);
}
inline uint32_t lwc2(uint32_t gte_reg, int32_t off, Reg s) {
  return i_type(0x32, s, gte_reg, (uint32_t)off);
}
inline uint32_t swc2(uint32_t gte_reg, int32_t off, Reg s) {
  return i_type(0x3A, s, gte_reg, (uint32_t)off);
}
// Coprocessor moves put a selector in the rs field: 0 moves from and 4 moves to a data register,
// while 2 and 6 do the same for control registers.
inline uint32_t mfc0(Reg t, uint32_t c0) {
  return (0x10u << 26) | (0u << 21) | ((uint32_t)t << 16) | (c0 << 11);
}
inline uint32_t mtc0(Reg t, uint32_t c0) {
  return (0x10u << 26) | (4u << 21) | ((uint32_t)t << 16) | (c0 << 11);
}
inline uint32_t rfe() {
  return 0x42000010u;
}
inline uint32_t mfc2(Reg t, uint32_t r) {
  return (0x12u << 26) | (0u << 21) | ((uint32_t)t << 16) | (r << 11);
}
inline uint32_t cfc2(Reg t, uint32_t r) {
  return (0x12u << 26) | (2u << 21) | ((uint32_t)t << 16) | (r << 11);
}
inline uint32_t mtc2(Reg t, uint32_t r) {
  return (0x12u << 26) | (4u << 21) | ((uint32_t)t << 16) | (r << 11);
}
inline uint32_t ctc2(Reg t, uint32_t r) {
  return (0x12u << 26) | (6u << 21) | ((uint32_t)t << 16) | (r << 11);
}
// Bit 25 marks a coprocessor command rather than a register move; the low 25 bits carry the
// command.
inline uint32_t cop2(uint32_t command) {
  return (0x12u << 26) | (1u << 25) | (command & 0x1FFFFFFu);
}

// A code buffer at a guest address. Branches and jumps may name labels defined later.
class Asm {
 public:
  explicit Asm(uint32_t base) : base_(base) {}
  // Address of the next word to be emitted: base 0x80010000 with three words gives 0x8001000C.
  uint32_t here() const { return base_ + 4u * (uint32_t)words_.size(); }
  uint32_t base() const { return base_; }
  // These are the raw words, with label fields still zero; finish() returns the resolved ones.
  const std::vector<uint32_t>& words() const { return words_; }

  Asm& emit(uint32_t w) {
    words_.push_back(w);
    return *this;
  }
  Asm& label(const std::string& name) {
    // A second definition throws and leaves the first address in place.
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
    // An address already passed adds nothing, because the loop never removes words.
    return *this;
  }

  Asm& beq(Reg s, Reg t, const std::string& l) { return branch(i_type(0x04, s, t, 0), l); }
  Asm& bne(Reg s, Reg t, const std::string& l) { return branch(i_type(0x05, s, t, 0), l); }
  Asm& blez(Reg s, const std::string& l) { return branch(i_type(0x06, s, 0, 0), l); }
  Asm& bgtz(Reg s, const std::string& l) { return branch(i_type(0x07, s, 0, 0), l); }
  // The next four share opcode 1 and are told apart by the rt field: 0, 1, 16 or 17. The linking
  // pair writes ra even when the branch is not taken.
  Asm& bltz(Reg s, const std::string& l) { return branch(i_type(0x01, s, 0, 0), l); }
  Asm& bgez(Reg s, const std::string& l) { return branch(i_type(0x01, s, 1, 0), l); }
  Asm& bltzal(Reg s, const std::string& l) { return branch(i_type(0x01, s, 16, 0), l); }
  Asm& bgezal(Reg s, const std::string& l) { return branch(i_type(0x01, s, 17, 0), l); }
  Asm& b(const std::string& l) { return beq(zero, zero, l); }
  Asm& j(const std::string& l) { return jump(0x02, l); }
  Asm& jal(const std::string& l) { return jump(0x03, l); }
  // Takes an address instead of a label, so no fixup is needed: 0x80010000 encodes as 0x08004000.
  Asm& j_abs(uint32_t target) { return emit((0x02u << 26) | ((target >> 2) & 0x3FFFFFFu)); }
  Asm& jal_abs(uint32_t target) { return emit((0x03u << 26) | ((target >> 2) & 0x3FFFFFFu)); }
  // A table word holding a label's address.
  Asm& word_of(const std::string& l) {
    // The fixup is recorded before the emit, so words_.size() is the index of the word about to be
    // added.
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

  // Works on a copy, so it can be called repeatedly and between further emits. A fixup whose label
  // is undefined throws through at().
  std::vector<uint32_t> finish() const {
    std::vector<uint32_t> w = words_;
    for (const Fixup& f : fixups_) {
      const uint32_t target = at(f.label);
      const uint32_t pc = base_ + 4u * (uint32_t)f.index;
      switch (f.kind) {
        case 0: {
          // Offsets count words from the delay slot. A branch at 0x80010008 to 0x80010000 gives
          // -12 / 4 = -3, stored as 0xFFFD. The target must lie within a signed 16-bit word count.
          const int32_t off = ((int32_t)target - (int32_t)(pc + 4)) / 4;
          w[f.index] |= (uint32_t)off & 0xFFFFu;
          break;
        }
        case 1:
          // The CPU takes the top four address bits from the delay slot's address, so target and
          // jump must share a 256 MB region.
          w[f.index] |= (target >> 2) & 0x3FFFFFFu;
          break;
        case 2:
          w[f.index] = target;
          break;
        case 3:
          // Adding 0x8000 makes up for addiu sign-extending the low half. For 0x80018004 the high
          // half becomes 0x8002, and adding the negative low half 0x8004 returns to 0x80018004.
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
    // Low byte first: 0x27BDFFF8 becomes F8 FF BD 27.
    for (uint32_t v : finish())
      for (int k = 0; k < 4; ++k) out.push_back((uint8_t)(v >> (8 * k)));
    return out;
  }

 private:
  struct Fixup {
    // Counts words, not bytes, into words_.
    size_t index;
    std::string label;
    int kind;  // 0 branch, 1 jump, 2 word, 3 hi, 4 lo
  };
  // The low 16 bits of w must be zero, because finish() ORs the offset in.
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
  // Holds absolute guest addresses, not word indexes.
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
};

}  // namespace mips
