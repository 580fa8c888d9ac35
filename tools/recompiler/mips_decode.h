// R3000A instruction decoding for the recompiler: the operation, its fields, which registers it
// reads and writes, and the register mask the per-instruction cycle step is given.
#pragma once

#include <cstdint>
#include <string>

namespace PSXTrelvik::Recompiler {

enum class Op : uint8_t {
  Invalid,
  // SPECIAL
  SLL,
  SRL,
  SRA,
  SLLV,
  SRLV,
  SRAV,
  JR,
  JALR,
  SYSCALL,
  BREAK,
  MFHI,
  MTHI,
  MFLO,
  MTLO,
  MULT,
  MULTU,
  DIV,
  DIVU,
  ADD,
  ADDU,
  SUB,
  SUBU,
  AND,
  OR,
  XOR,
  NOR,
  SLT,
  SLTU,
  // REGIMM
  BLTZ,
  BGEZ,
  BLTZAL,
  BGEZAL,
  // primary
  J,
  JAL,
  BEQ,
  BNE,
  BLEZ,
  BGTZ,
  ADDI,
  ADDIU,
  SLTI,
  SLTIU,
  ANDI,
  ORI,
  XORI,
  LUI,
  MFC0,
  MTC0,
  RFE,
  MFC2,
  CFC2,
  MTC2,
  CTC2,
  COP2,
  LB,
  LH,
  LWL,
  LW,
  LBU,
  LHU,
  LWR,
  SB,
  SH,
  SWL,
  SW,
  SWR,
  LWC2,
  SWC2,
};

struct Insn {
  uint32_t word = 0;
  Op op = Op::Invalid;
  uint8_t rs = 0, rt = 0, rd = 0, sa = 0;
  const char* invalid_reason = nullptr;  // set when op is Invalid

  uint16_t imm() const { return (uint16_t)word; }
  int32_t simm() const { return (int16_t)word; }
  uint32_t jindex() const { return word & 0x03FFFFFFu; }
  uint32_t code20() const { return (word >> 6) & 0xFFFFFu; }
  uint32_t cop2_command() const { return word & 0x01FFFFFFu; }

  bool valid() const { return op != Op::Invalid; }
  bool is_transfer() const;     // has a delay slot
  bool is_conditional() const;  // a branch that may fall through (link forms included)
  bool is_link() const;         // writes a return address (JAL, JALR, BLTZAL, BGEZAL)
  bool is_load() const;         // LB..LWR (the loads with a load delay; not LWC2)
  bool is_store() const;        // SB..SWR (not SWC2)
  // Branch always taken (BEQ r, r; BGEZ zero; BGEZAL zero): nothing falls through.
  bool always_taken() const;

  // Target of a PC-relative branch at pc, or of J/JAL at pc.
  uint32_t branch_target(uint32_t pc) const { return pc + 4 + ((uint32_t)simm() << 2); }
  uint32_t jump_target(uint32_t pc) const { return ((pc + 4) & 0xF0000000u) | (jindex() << 2); }

  // General registers the instruction reads / writes (bit r), register 0 included as written.
  uint32_t reads() const;
  uint32_t writes() const;
  // The mask handed to the per-instruction cycle step (or to a timed load): the same register
  // roles the interpreter uses, so both paths charge alike.
  uint32_t step_mask() const;

  std::string disasm() const;
};

Insn decode(uint32_t word);
const char* mips_reg_name(unsigned r);

}  // namespace PSXTrelvik::Recompiler
