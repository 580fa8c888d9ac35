/*
 * Turns a 32-bit MIPS instruction word into an Insn and answers questions about it: control flow,
 * memory access, registers used and printable text. decode() fills in the word, the register
 * fields and the operation, and the other methods work from that result. Most of them switch on
 * the operation, but step_mask() goes back to the raw word. Nothing is kept between calls, and the
 * tables are constant. A new operation has to be added to each switch that concerns it, because
 * the default branches answer false or 0 without complaint.
 */
#include "tools/recompiler/mips_decode.h"

#include <cstdio>

namespace PSXTrelvik::Recompiler {

namespace {

// Indexed by register number, so the order matters: 29 is sp and 31 is ra. The 32 entries cover
// each value of a 5-bit field, which is why disasm() can index without a check.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
                                   "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                   "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                   "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Takes the Insn by value and keeps the word and fields already decoded, so disasm() can still
// print the raw word. Only the pointer to the reason is stored, so it must outlive the Insn;
// decode() passes string literals.
Insn invalid(Insn i, const char* why) {
  i.op = Op::Invalid;
  i.invalid_reason = why;
  return i;
}

// The mask keeps the shift below 32, where it is defined. Register 0 gives 1 and register 31 gives
// 0x80000000.
uint32_t bit(unsigned r) {
  return 1u << (r & 31);
}

// There is no default label, so a compiler that checks enum switches can report an operation
// without a name here.
const char* mnemonic(Op op) {
  switch (op) {
    case Op::Invalid:
      return "invalid";
    case Op::SLL:
      return "sll";
    case Op::SRL:
      return "srl";
    case Op::SRA:
      return "sra";
    case Op::SLLV:
      return "sllv";
    case Op::SRLV:
      return "srlv";
    case Op::SRAV:
      return "srav";
    case Op::JR:
      return "jr";
    case Op::JALR:
      return "jalr";
    case Op::SYSCALL:
      return "syscall";
    case Op::BREAK:
      return "break";
    case Op::MFHI:
      return "mfhi";
    case Op::MTHI:
      return "mthi";
    case Op::MFLO:
      return "mflo";
    case Op::MTLO:
      return "mtlo";
    case Op::MULT:
      return "mult";
    case Op::MULTU:
      return "multu";
    case Op::DIV:
      return "div";
    case Op::DIVU:
      return "divu";
    case Op::ADD:
      return "add";
    case Op::ADDU:
      return "addu";
    case Op::SUB:
      return "sub";
    case Op::SUBU:
      return "subu";
    case Op::AND:
      return "and";
    case Op::OR:
      return "or";
    case Op::XOR:
      return "xor";
    case Op::NOR:
      return "nor";
    case Op::SLT:
      return "slt";
    case Op::SLTU:
      return "sltu";
    case Op::BLTZ:
      return "bltz";
    case Op::BGEZ:
      return "bgez";
    case Op::BLTZAL:
      return "bltzal";
    case Op::BGEZAL:
      return "bgezal";
    case Op::J:
      return "j";
    case Op::JAL:
      return "jal";
    case Op::BEQ:
      return "beq";
    case Op::BNE:
      return "bne";
    case Op::BLEZ:
      return "blez";
    case Op::BGTZ:
      return "bgtz";
    case Op::ADDI:
      return "addi";
    case Op::ADDIU:
      return "addiu";
    case Op::SLTI:
      return "slti";
    case Op::SLTIU:
      return "sltiu";
    case Op::ANDI:
      return "andi";
    case Op::ORI:
      return "ori";
    case Op::XORI:
      return "xori";
    case Op::LUI:
      return "lui";
    case Op::MFC0:
      return "mfc0";
    case Op::MTC0:
      return "mtc0";
    case Op::RFE:
      return "rfe";
    case Op::MFC2:
      return "mfc2";
    case Op::CFC2:
      return "cfc2";
    case Op::MTC2:
      return "mtc2";
    case Op::CTC2:
      return "ctc2";
    case Op::COP2:
      return "cop2";
    case Op::LB:
      return "lb";
    case Op::LH:
      return "lh";
    case Op::LWL:
      return "lwl";
    case Op::LW:
      return "lw";
    case Op::LBU:
      return "lbu";
    case Op::LHU:
      return "lhu";
    case Op::LWR:
      return "lwr";
    case Op::SB:
      return "sb";
    case Op::SH:
      return "sh";
    case Op::SWL:
      return "swl";
    case Op::SW:
      return "sw";
    case Op::SWR:
      return "swr";
    case Op::LWC2:
      return "lwc2";
    case Op::SWC2:
      return "swc2";
  }
  return "?";
}

}  // namespace

// Any number gives a name, because only the low five bits count: 33 gives "at".
const char* mips_reg_name(unsigned r) {
  return kRegNames[r & 31];
}

// The four fields are cut out of every word, whatever its format, so they mean something only
// together with op. For 0x27BDFFE8 the primary opcode is 0x09, and rs and rt are both 29, giving
// addiu sp,sp,-24; rd comes out as 31 but is just the top of the immediate. Bits that an operation
// doesn't use are mostly not checked.
Insn decode(uint32_t word) {
  Insn i;
  i.word = word;
  i.rs = (word >> 21) & 31;
  i.rt = (word >> 16) & 31;
  i.rd = (word >> 11) & 31;
  i.sa = (word >> 6) & 31;
  const uint32_t primary = word >> 26;
  switch (primary) {
    case 0x00: {
      // Indexed by the low six bits of the word, so the position is the encoding: entry 0x21 is
      // ADDU. All 64 values have an entry, and the reserved ones hold Op::Invalid.
      static const Op kSpecial[64] = {
          Op::SLL,     Op::Invalid, Op::SRL,     Op::SRA,     Op::SLLV,    Op::Invalid, Op::SRLV,
          Op::SRAV,    Op::JR,      Op::JALR,    Op::Invalid, Op::Invalid, Op::SYSCALL, Op::BREAK,
          Op::Invalid, Op::Invalid, Op::MFHI,    Op::MTHI,    Op::MFLO,    Op::MTLO,    Op::Invalid,
          Op::Invalid, Op::Invalid, Op::Invalid, Op::MULT,    Op::MULTU,   Op::DIV,     Op::DIVU,
          Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::ADD,     Op::ADDU,    Op::SUB,
          Op::SUBU,    Op::AND,     Op::OR,      Op::XOR,     Op::NOR,     Op::Invalid, Op::Invalid,
          Op::SLT,     Op::SLTU,    Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
          Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
          Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid, Op::Invalid,
          Op::Invalid};
      i.op = kSpecial[word & 63];
      if (i.op == Op::Invalid) return invalid(i, "reserved SPECIAL function");
      return i;
    }
    case 0x01:
      // The whole rt field has to match one of four values. step_mask() is looser: it answers for
      // any rt under this opcode.
      switch (i.rt) {
        case 0x00:
          i.op = Op::BLTZ;
          return i;
        case 0x01:
          i.op = Op::BGEZ;
          return i;
        case 0x10:
          i.op = Op::BLTZAL;
          return i;
        case 0x11:
          i.op = Op::BGEZAL;
          return i;
        default:
          return invalid(i, "reserved REGIMM rt");
      }
    case 0x02:
      i.op = Op::J;
      return i;
    case 0x03:
      i.op = Op::JAL;
      return i;
    case 0x04:
      i.op = Op::BEQ;
      return i;
    case 0x05:
      i.op = Op::BNE;
      return i;
    case 0x06:
      i.op = Op::BLEZ;
      return i;
    case 0x07:
      i.op = Op::BGTZ;
      return i;
    case 0x08:
      i.op = Op::ADDI;
      return i;
    case 0x09:
      i.op = Op::ADDIU;
      return i;
    case 0x0A:
      i.op = Op::SLTI;
      return i;
    case 0x0B:
      i.op = Op::SLTIU;
      return i;
    case 0x0C:
      i.op = Op::ANDI;
      return i;
    case 0x0D:
      i.op = Op::ORI;
      return i;
    case 0x0E:
      i.op = Op::XORI;
      return i;
    case 0x0F:
      i.op = Op::LUI;
      return i;
    case 0x10:
      // MFC0/CFC0 read, MTC0/CTC0 write a COP0 register; RFE pops the mode stack.
      if (i.rs == 0 || i.rs == 2) {
        i.op = Op::MFC0;
        return i;
      }
      if (i.rs == 4 || i.rs == 6) {
        // The control-register forms share an Op with the plain moves, so disasm() prints mtc0 for
        // both, and likewise mfc0 for both reads. Code that must tell them apart has to look at
        // rs.
        i.op = Op::MTC0;
        return i;
      }
      // Both the rs field and the function bits must match, as in 0x42000010. Other COP0 commands
      // are reported as invalid.
      if (i.rs == 16 && (word & 63) == 0x10) {
        i.op = Op::RFE;
        return i;
      }
      return invalid(i, "unsupported COP0 operation");
    case 0x12:
      // Bit 4 of rs is bit 25 of the word and marks a coprocessor command rather than a register
      // move. The low 25 bits are then the command, which cop2_command() returns. The switch below
      // therefore sees only rs values 0 to 15.
      if (i.rs & 16) {
        i.op = Op::COP2;
        return i;
      }
      switch (i.rs) {
        case 0:
          i.op = Op::MFC2;
          return i;
        case 2:
          i.op = Op::CFC2;
          return i;
        case 4:
          i.op = Op::MTC2;
          return i;
        case 6:
          i.op = Op::CTC2;
          return i;
        default:
          return invalid(i, "unsupported COP2 operation");
      }
    case 0x20:
      i.op = Op::LB;
      return i;
    case 0x21:
      i.op = Op::LH;
      return i;
    case 0x22:
      i.op = Op::LWL;
      return i;
    case 0x23:
      i.op = Op::LW;
      return i;
    case 0x24:
      i.op = Op::LBU;
      return i;
    case 0x25:
      i.op = Op::LHU;
      return i;
    case 0x26:
      i.op = Op::LWR;
      return i;
    case 0x28:
      i.op = Op::SB;
      return i;
    case 0x29:
      i.op = Op::SH;
      return i;
    case 0x2A:
      i.op = Op::SWL;
      return i;
    case 0x2B:
      i.op = Op::SW;
      return i;
    case 0x2E:
      i.op = Op::SWR;
      return i;
    case 0x32:
      i.op = Op::LWC2;
      return i;
    case 0x3A:
      i.op = Op::SWC2;
      return i;
    case 0x11:
    case 0x13:
      return invalid(i, "coprocessor 1/3 (not present)");
    case 0x30:
    case 0x31:
    case 0x33:
    case 0x38:
    case 0x39:
    case 0x3B:
      return invalid(i, "coprocessor 0/1/3 load or store");
    default:
      return invalid(i, "reserved primary opcode");
  }
}

// SYSCALL and BREAK are left out: they raise an exception and have no delay slot.
bool Insn::is_transfer() const {
  switch (op) {
    case Op::JR:
    case Op::JALR:
    case Op::BLTZ:
    case Op::BGEZ:
    case Op::BLTZAL:
    case Op::BGEZAL:
    case Op::J:
    case Op::JAL:
    case Op::BEQ:
    case Op::BNE:
    case Op::BLEZ:
    case Op::BGTZ:
      return true;
    default:
      return false;
  }
}

// Register 0 reads as zero, so BGEZ and BLEZ on it always hold, as does BEQ of a register with
// itself. Only branches are considered: J, JAL, JR and JALR return false here although they never
// fall through to the untaken side. A caller looking for every unconditional transfer must test
// those as well.
bool Insn::always_taken() const {
  switch (op) {
    case Op::BEQ:
      return rs == rt;
    case Op::BGEZ:
    case Op::BGEZAL:
    case Op::BLEZ:
      return rs == 0;
    default:
      return false;
  }
}

// A branch that can never be taken, such as BNE of a register with itself, still counts as
// conditional. Jumps do not.
bool Insn::is_conditional() const {
  switch (op) {
    case Op::BLTZ:
    case Op::BGEZ:
    case Op::BLTZAL:
    case Op::BGEZAL:
    case Op::BEQ:
    case Op::BNE:
    case Op::BLEZ:
    case Op::BGTZ:
      return !always_taken();
    default:
      return false;
  }
}

// BLTZAL and BGEZAL write the return address even when the branch is not taken, so writes()
// reports register 31 for them without a condition.
bool Insn::is_link() const {
  return op == Op::JAL || op == Op::JALR || op == Op::BLTZAL || op == Op::BGEZAL;
}

bool Insn::is_load() const {
  switch (op) {
    case Op::LB:
    case Op::LH:
    case Op::LWL:
    case Op::LW:
    case Op::LBU:
    case Op::LHU:
    case Op::LWR:
      return true;
    default:
      return false;
  }
}

bool Insn::is_store() const {
  switch (op) {
    case Op::SB:
    case Op::SH:
    case Op::SWL:
    case Op::SW:
    case Op::SWR:
      return true;
    default:
      return false;
  }
}

// Covers general registers only. HI, LO and the coprocessor registers have no bit, so MFHI gives
// 0, and LWC2 and SWC2 report just their base register. Register 0 is included when it is named,
// so the result can be non-zero for an instruction that depends on nothing.
uint32_t Insn::reads() const {
  switch (op) {
    case Op::SLL:
    case Op::SRL:
    case Op::SRA:
      return bit(rt);
    case Op::SLLV:
    case Op::SRLV:
    case Op::SRAV:
      return bit(rs) | bit(rt);
    case Op::JR:
    case Op::JALR:
    case Op::MTHI:
    case Op::MTLO:
      return bit(rs);
    case Op::MULT:
    case Op::MULTU:
    case Op::DIV:
    case Op::DIVU:
    case Op::ADD:
    case Op::ADDU:
    case Op::SUB:
    case Op::SUBU:
    case Op::AND:
    case Op::OR:
    case Op::XOR:
    case Op::NOR:
    case Op::SLT:
    case Op::SLTU:
    case Op::BEQ:
    case Op::BNE:
      return bit(rs) | bit(rt);
    case Op::BLTZ:
    case Op::BGEZ:
    case Op::BLTZAL:
    case Op::BGEZAL:
    case Op::BLEZ:
    case Op::BGTZ:
    case Op::ADDI:
    case Op::ADDIU:
    case Op::SLTI:
    case Op::SLTIU:
    case Op::ANDI:
    case Op::ORI:
    case Op::XORI:
    case Op::LB:
    case Op::LH:
    case Op::LW:
    case Op::LBU:
    case Op::LHU:
    case Op::LWC2:
    case Op::SWC2:
      return bit(rs);
    // LWL and LWR replace only part of rt and keep the rest, so the old value is an input.
    // Treating them as plain loads would lose that dependency.
    case Op::LWL:
    case Op::LWR:
    case Op::SB:
    case Op::SH:
    case Op::SWL:
    case Op::SW:
    case Op::SWR:
      return bit(rs) | bit(rt);
    // rt is the general register being sent; rd numbers a register of the coprocessor and must not
    // appear in the mask.
    case Op::MTC0:
    case Op::MTC2:
    case Op::CTC2:
      return bit(rt);
    default:
      return 0;
  }
}

// Shows the named destination, not a real change: nop decodes as SLL with rd 0 and gives 1, so a
// caller interested in changed values has to drop bit 0. Instructions whose result goes to HI, LO
// or a coprocessor give 0.
uint32_t Insn::writes() const {
  switch (op) {
    case Op::SLL:
    case Op::SRL:
    case Op::SRA:
    case Op::SLLV:
    case Op::SRLV:
    case Op::SRAV:
    case Op::MFHI:
    case Op::MFLO:
    case Op::ADD:
    case Op::ADDU:
    case Op::SUB:
    case Op::SUBU:
    case Op::AND:
    case Op::OR:
    case Op::XOR:
    case Op::NOR:
    case Op::SLT:
    case Op::SLTU:
    // JALR links to the register in rd, which need not be 31, unlike the other link forms below.
    case Op::JALR:
      return bit(rd);
    case Op::ADDI:
    case Op::ADDIU:
    case Op::SLTI:
    case Op::SLTIU:
    case Op::ANDI:
    case Op::ORI:
    case Op::XORI:
    case Op::LUI:
    case Op::MFC0:
    case Op::MFC2:
    case Op::CFC2:
    case Op::LB:
    case Op::LH:
    case Op::LWL:
    case Op::LW:
    case Op::LBU:
    case Op::LHU:
    case Op::LWR:
      return bit(rt);
    case Op::JAL:
    case Op::BLTZAL:
    case Op::BGEZAL:
      return bit(31);
    default:
      return 0;
  }
}

// Not the same as reads() | writes(). For lw t0,4(sp), word 0x8FA80004, this gives only bit 29,
// the base register, while writes() reports bit 8 for t0. Since it works from the word and not
// from op, it also gives an answer for words that decode() rejects.
uint32_t Insn::step_mask() const {
  // Register roles by opcode: the registers an instruction names (rs, rt, rd, r31), not only
  // those it really uses: LUI names rt, JR names rd (always 0), COP0/COP2 name none.
  const uint32_t primary = word >> 26;
  // A set of flags: 1 stands for rs, 2 for rt, 4 for rd and 8 for register 31. Opcodes not matched
  // below leave it 0.
  unsigned roles = 0;
  if (primary == 0) {
    switch (word & 63) {
      case 0x00:
      case 0x02:
      case 0x03:
        // Shifts by a constant use rt and rd; their rs field takes no part. The variable shifts
        // below add rs for the amount.
        roles = 6;
        break;
      case 0x04:
      case 0x06:
      case 0x07:
        roles = 7;
        break;
      case 0x08:
      case 0x09:
        // For jr ra, word 0x03E00008, rs is 31 and rd is 0, so the mask becomes 0x80000001.
        roles = 5;
        break;
      case 0x10:
      case 0x12:
        roles = 4;
        break;
      case 0x11:
      case 0x13:
        roles = 1;
        break;
      case 0x18:
      case 0x19:
      case 0x1A:
      case 0x1B:
        roles = 3;
        break;
      default:
        // Takes in the three-register arithmetic and logic functions, with SLT and SLTU added by
        // the next test. SYSCALL, BREAK and the remaining functions keep 0.
        if ((word & 63) >= 0x20 && (word & 63) <= 0x27)
          roles = 7;
        else if ((word & 63) == 0x2A || (word & 63) == 0x2B)
          roles = 7;
        break;
    }
  } else if (primary == 0x01) {
    roles = 1;
    // Looks at the upper four bits of rt, so the values 16 and 17 match: BLTZAL and BGEZAL, the
    // two forms that link.
    if (((word >> 17) & 15) == 8) roles |= 8;
  } else if (primary == 0x03) {
    roles = 8;
  } else if (primary == 0x04 || primary == 0x05) {
    roles = 3;
  } else if (primary == 0x06 || primary == 0x07) {
    roles = 1;
  } else if (primary >= 0x08 && primary <= 0x0E) {
    roles = 3;
  } else if (primary == 0x0F) {
    roles = 2;
  } else if (primary >= 0x20 && primary <= 0x26) {
    // Loads name just the base register here. That holds for LWL and LWR too, although reads()
    // includes rt for them.
    roles = 1;
  } else if ((primary >= 0x28 && primary <= 0x2B) || primary == 0x2E) {
    roles = 3;
  }
  uint32_t m = 0;
  // The bits are ORed, so a register named in two roles counts once: addu v0,v0,v0 gives 4.
  if (roles & 1) m |= bit(rs);
  if (roles & 2) m |= bit(rt);
  if (roles & 4) m |= bit(rd);
  if (roles & 8) m |= bit(31);
  return m;
}

// The text depends on the word alone, since no address is passed in. Branches therefore show a
// byte offset and jumps show only the part of the target held in the word.
std::string Insn::disasm() const {
  char b[96];
  const char* m = mnemonic(op);
  const char* s = kRegNames[rs];
  const char* t = kRegNames[rt];
  const char* d = kRegNames[rd];
  switch (op) {
    case Op::Invalid:
      std::snprintf(b, sizeof b, ".word 0x%08X", word);
      break;
    case Op::SLL:
      // Only the all-zero word becomes nop. Another shift into register 0 is printed in full.
      if (word == 0)
        std::snprintf(b, sizeof b, "nop");
      else
        std::snprintf(b, sizeof b, "%s %s,%s,%u", m, d, t, sa);
      break;
    case Op::SRL:
    case Op::SRA:
      std::snprintf(b, sizeof b, "%s %s,%s,%u", m, d, t, sa);
      break;
    case Op::SLLV:
    case Op::SRLV:
    case Op::SRAV:
      // The value comes before the shift amount, so rt is printed ahead of rs, the reverse of the
      // three-register arithmetic below.
      std::snprintf(b, sizeof b, "%s %s,%s,%s", m, d, t, s);
      break;
    case Op::JR:
    case Op::MTHI:
    case Op::MTLO:
      std::snprintf(b, sizeof b, "%s %s", m, s);
      break;
    case Op::JALR:
      std::snprintf(b, sizeof b, "%s %s,%s", m, d, s);
      break;
    case Op::SYSCALL:
    case Op::BREAK:
      std::snprintf(b, sizeof b, "%s 0x%X", m, code20());
      break;
    case Op::MFHI:
    case Op::MFLO:
      std::snprintf(b, sizeof b, "%s %s", m, d);
      break;
    case Op::MULT:
    case Op::MULTU:
    case Op::DIV:
    case Op::DIVU:
      std::snprintf(b, sizeof b, "%s %s,%s", m, s, t);
      break;
    case Op::ADD:
    case Op::ADDU:
    case Op::SUB:
    case Op::SUBU:
    case Op::AND:
    case Op::OR:
    case Op::XOR:
    case Op::NOR:
    case Op::SLT:
    case Op::SLTU:
      std::snprintf(b, sizeof b, "%s %s,%s,%s", m, d, s, t);
      break;
    case Op::BLTZ:
    case Op::BGEZ:
    case Op::BLTZAL:
    case Op::BGEZAL:
    case Op::BLEZ:
    case Op::BGTZ:
      // The offset counts from the delay slot, not from the branch: an immediate of 0xFFFF prints
      // -4, and branch_target() then gives the address of the branch itself.
      std::snprintf(b, sizeof b, "%s %s,%d", m, s, simm() * 4);
      break;
    case Op::J:
    case Op::JAL:
      // The 26-bit index shifted by two fills 28 bits, hence seven digits. The top four bits come
      // from the address in jump_target(): 0x0C004000 prints jal 0x0010000, which at 0x80010000
      // means 0x80010000.
      std::snprintf(b, sizeof b, "%s 0x%07X", m, jindex() << 2);
      break;
    case Op::BEQ:
    case Op::BNE:
      std::snprintf(b, sizeof b, "%s %s,%s,%d", m, s, t, simm() * 4);
      break;
    case Op::ADDI:
    case Op::ADDIU:
    case Op::SLTI:
    case Op::SLTIU:
      // Printed signed, in contrast to the logical immediates below, which are zero-extended:
      // 0xFFFF appears as -1 for addiu and as 0xFFFF for ori.
      std::snprintf(b, sizeof b, "%s %s,%s,%d", m, t, s, simm());
      break;
    case Op::ANDI:
    case Op::ORI:
    case Op::XORI:
      std::snprintf(b, sizeof b, "%s %s,%s,0x%X", m, t, s, imm());
      break;
    case Op::LUI:
      std::snprintf(b, sizeof b, "%s %s,0x%X", m, t, imm());
      break;
    case Op::MFC0:
    case Op::MTC0:
    case Op::MFC2:
    case Op::CFC2:
    case Op::MTC2:
    case Op::CTC2:
      // rd is a coprocessor register here, so it is shown by number and not looked up among the
      // general names. LWC2 and SWC2 do the same with rt.
      std::snprintf(b, sizeof b, "%s %s,$%u", m, t, rd);
      break;
    case Op::RFE:
      std::snprintf(b, sizeof b, "rfe");
      break;
    case Op::COP2:
      std::snprintf(b, sizeof b, "cop2 0x%07X", cop2_command());
      break;
    case Op::LWC2:
    case Op::SWC2:
      std::snprintf(b, sizeof b, "%s $%u,%d(%s)", m, rt, simm(), s);
      break;
    default:
      // Handles the loads and stores of general registers. An operation added without its own case
      // would also be printed in this memory form.
      std::snprintf(b, sizeof b, "%s %s,%d(%s)", m, t, simm(), s);
      break;
  }
  return b;
}

}  // namespace PSXTrelvik::Recompiler
