// Encoders of the R3000A instructions the tests place in guest RAM.
#pragma once

#include <cstdint>

namespace mips {

constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | ((uint32_t)imm & 0xFFFFu);
}

constexpr uint32_t nop = 0;
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) {
  return R(0, rt, rd, sa, 0x00);
}
constexpr uint32_t srl(uint32_t rd, uint32_t rt, uint32_t sa) {
  return R(0, rt, rd, sa, 0x02);
}
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) {
  return R(0, rt, rd, sa, 0x03);
}
constexpr uint32_t sllv(uint32_t rd, uint32_t rt, uint32_t rs) {
  return R(rs, rt, rd, 0, 0x04);
}
constexpr uint32_t srlv(uint32_t rd, uint32_t rt, uint32_t rs) {
  return R(rs, rt, rd, 0, 0x06);
}
constexpr uint32_t srav(uint32_t rd, uint32_t rt, uint32_t rs) {
  return R(rs, rt, rd, 0, 0x07);
}
constexpr uint32_t jr(uint32_t rs) {
  return R(rs, 0, 0, 0, 0x08);
}
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) {
  return R(rs, 0, rd, 0, 0x09);
}
constexpr uint32_t syscall_(uint32_t code = 0) {
  return (code << 6) | 0x0C;
}
constexpr uint32_t brk(uint32_t code) {
  return (code << 6) | 0x0D;
}
constexpr uint32_t mfhi(uint32_t rd) {
  return R(0, 0, rd, 0, 0x10);
}
constexpr uint32_t mthi(uint32_t rs) {
  return R(rs, 0, 0, 0, 0x11);
}
constexpr uint32_t mflo(uint32_t rd) {
  return R(0, 0, rd, 0, 0x12);
}
constexpr uint32_t mtlo(uint32_t rs) {
  return R(rs, 0, 0, 0, 0x13);
}
constexpr uint32_t mult(uint32_t rs, uint32_t rt) {
  return R(rs, rt, 0, 0, 0x18);
}
constexpr uint32_t multu(uint32_t rs, uint32_t rt) {
  return R(rs, rt, 0, 0, 0x19);
}
constexpr uint32_t div_(uint32_t rs, uint32_t rt) {
  return R(rs, rt, 0, 0, 0x1A);
}
constexpr uint32_t divu_(uint32_t rs, uint32_t rt) {
  return R(rs, rt, 0, 0, 0x1B);
}
constexpr uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) {
  return R(rs, rt, rd, 0, 0x20);
}
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) {
  return R(rs, rt, rd, 0, 0x21);
}
constexpr uint32_t sub(uint32_t rd, uint32_t rs, uint32_t rt) {
  return R(rs, rt, rd, 0, 0x22);
}
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) {
  return R(rs, rt, rd, 0, 0x23);
}
constexpr uint32_t and_(uint32_t rd, uint32_t rs, uint32_t rt) {
  return R(rs, rt, rd, 0, 0x24);
}
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) {
  return R(rs, rt, rd, 0, 0x25);
}
constexpr uint32_t xor_(uint32_t rd, uint32_t rs, uint32_t rt) {
  return R(rs, rt, rd, 0, 0x26);
}
constexpr uint32_t nor(uint32_t rd, uint32_t rs, uint32_t rt) {
  return R(rs, rt, rd, 0, 0x27);
}
constexpr uint32_t slt(uint32_t rd, uint32_t rs, uint32_t rt) {
  return R(rs, rt, rd, 0, 0x2A);
}
constexpr uint32_t sltu(uint32_t rd, uint32_t rs, uint32_t rt) {
  return R(rs, rt, rd, 0, 0x2B);
}

constexpr uint32_t bltz(uint32_t rs, int32_t off) {
  return I(1, rs, 0, off);
}
constexpr uint32_t bgez(uint32_t rs, int32_t off) {
  return I(1, rs, 1, off);
}
constexpr uint32_t bltzal(uint32_t rs, int32_t off) {
  return I(1, rs, 16, off);
}
constexpr uint32_t bgezal(uint32_t rs, int32_t off) {
  return I(1, rs, 17, off);
}
constexpr uint32_t j(uint32_t target) {
  return (2u << 26) | ((target >> 2) & 0x3FFFFFFu);
}
constexpr uint32_t jal(uint32_t target) {
  return (3u << 26) | ((target >> 2) & 0x3FFFFFFu);
}
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) {
  return I(4, rs, rt, off);
}
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) {
  return I(5, rs, rt, off);
}
constexpr uint32_t blez(uint32_t rs, int32_t off) {
  return I(6, rs, 0, off);
}
constexpr uint32_t bgtz(uint32_t rs, int32_t off) {
  return I(7, rs, 0, off);
}
constexpr uint32_t b(int32_t off) {
  return beq(0, 0, off);
}

constexpr uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) {
  return I(8, rs, rt, imm);
}
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) {
  return I(9, rs, rt, imm);
}
constexpr uint32_t slti(uint32_t rt, uint32_t rs, int32_t imm) {
  return I(10, rs, rt, imm);
}
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, int32_t imm) {
  return I(11, rs, rt, imm);
}
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) {
  return I(12, rs, rt, (int32_t)imm);
}
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) {
  return I(13, rs, rt, (int32_t)imm);
}
constexpr uint32_t xori(uint32_t rt, uint32_t rs, uint32_t imm) {
  return I(14, rs, rt, (int32_t)imm);
}
constexpr uint32_t lui(uint32_t rt, uint32_t imm) {
  return I(15, 0, rt, (int32_t)imm);
}

constexpr uint32_t lb(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x20, base, rt, off);
}
constexpr uint32_t lh(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x21, base, rt, off);
}
constexpr uint32_t lwl(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x22, base, rt, off);
}
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x23, base, rt, off);
}
constexpr uint32_t lbu(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x24, base, rt, off);
}
constexpr uint32_t lhu(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x25, base, rt, off);
}
constexpr uint32_t lwr(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x26, base, rt, off);
}
constexpr uint32_t sb(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x28, base, rt, off);
}
constexpr uint32_t sh(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x29, base, rt, off);
}
constexpr uint32_t swl(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x2A, base, rt, off);
}
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x2B, base, rt, off);
}
constexpr uint32_t swr(uint32_t rt, int32_t off, uint32_t base) {
  return I(0x2E, base, rt, off);
}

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

}  // namespace mips
