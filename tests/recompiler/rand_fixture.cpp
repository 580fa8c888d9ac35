#include "rand_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/mips_asm.h"

using namespace mips;

namespace {

constexpr uint32_t kFunctions = 48;
constexpr uint32_t kLongLoops = 16;
constexpr uint32_t kNopRuns = 16;

Reg pool(Rng& r) { return (Reg)(1 + r.below(15)); }           // at .. t7
Reg source(Rng& r) { return r.below(8) ? pool(r) : (Reg)(r.below(2) ? 0 : 20); }

uint32_t ram_load(Rng& r, Reg base) {
  Reg rt = r.below(30) ? pool(r) : zero;  // now and then into r0
  switch (r.below(5)) {
    case 0: return lw(rt, (int32_t)(4 * r.below(kRandDataBytes / 4)), base);
    case 1: return lh(rt, (int32_t)(2 * r.below(kRandDataBytes / 2)), base);
    case 2: return lhu(rt, (int32_t)(2 * r.below(kRandDataBytes / 2)), base);
    case 3: return lb(rt, (int32_t)r.below(kRandDataBytes), base);
    default: return lbu(rt, (int32_t)r.below(kRandDataBytes), base);
  }
}

uint32_t alu(Rng& r) {
  const Reg d = pool(r), s = source(r), t = source(r);
  switch (r.below(16)) {
    case 0: return addu(d, s, t);
    case 1: return subu(d, s, t);
    case 2: return and_(d, s, t);
    case 3: return or_(d, s, t);
    case 4: return xor_(d, s, t);
    case 5: return nor(d, s, t);
    case 6: return slt(d, s, t);
    case 7: return sltu(d, s, t);
    case 8: return addiu(d, s, (int32_t)r.below(0x10000) - 0x8000);
    case 9: return andi(d, s, r.below(0x10000));
    case 10: return ori(d, s, r.below(0x10000));
    case 11: return xori(d, s, r.below(0x10000));
    case 12: return lui(d, r.below(0x10000));
    case 13: return sll(d, t, r.below(32));
    case 14: return sra(d, t, r.below(32));
    default: return sllv(d, t, s);
  }
}

// Any instruction but a transfer. const_base: s1 holds the data base here; plain: no MFLO or
// MFHI (whose interlock the recompiler cannot work out), as in a polling loop.
uint32_t body(Rng& r, bool const_base, bool plain = false) {
  const uint32_t k = plain ? r.below(78) : r.below(100);
  if (k < 40) return alu(r);
  if (k < 58) return ram_load(r, const_base && r.below(2) ? s1 : s4);
  if (k < 62) {
    const int32_t off = (int32_t)(0x40 + 4 * r.below(8));
    return r.below(2) ? lw(pool(r), off, s5) : lbu(pool(r), off, s5);
  }
  if (k < 70) {
    const Reg t = source(r);
    switch (r.below(3)) {
      case 0: return sw(t, (int32_t)(4 * r.below(kRandDataBytes / 4)), s4);
      case 1: return sh(t, (int32_t)(2 * r.below(kRandDataBytes / 2)), s4);
      default: return sb(t, (int32_t)r.below(kRandDataBytes), s4);
    }
  }
  if (k < 73) return sw(source(r), (int32_t)(0x40 + 4 * r.below(8)), s5);
  if (k < 78) {
    const Reg s = pool(r), t = pool(r);
    switch (r.below(4)) {
      case 0: return mult(s, t);
      case 1: return multu(s, t);
      case 2: return div_(s, t);
      default: return divu_(s, t);
    }
  }
  if (k < 84) return r.below(2) ? mflo(pool(r)) : mfhi(pool(r));
  if (k < 90) return nop;
  return alu(r);
}

void put_word(std::vector<uint8_t>& image, uint32_t off, uint32_t w) {
  if (image.size() < off + 4) image.resize(off + 4);
  for (int k = 0; k < 4; ++k) image[off + (uint32_t)k] = (uint8_t)(w >> (8 * k));
}

// A generated function's words at `base`, listed and seeded under `name`.
void place_function(RandFixture& f, uint32_t base, const std::vector<uint32_t>& w, const std::string& name) {
  for (uint32_t k = 0; k < w.size(); ++k) put_word(f.image, base - f.load + 4 * k, w[k]);
  f.functions.push_back(base);
  f.seeds.push_back({base, name});
}

}  // namespace

RandFixture make_rand_fixture() {
  RandFixture f;
  Rng r{0x9E3779B97F4A7C15ull};
  for (uint32_t fn = 0; fn < kFunctions; ++fn) {
    const uint32_t base = f.load + fn * kRandFunctionSlot;
    const uint32_t n = 16 + r.below(80);  // body words; JR RA and its delay slot follow
    std::vector<uint32_t> w(n + 2, 0);
    const bool const_base = r.below(2);
    const bool loop = r.below(2) == 0;
    const bool plain = loop && r.below(2);  // a loop body the known-state form covers whole
    uint32_t i = 0;
    if (const_base) w[i++] = lui(s1, kRandDataBase >> 16);
    if (loop) w[i++] = addiu(s0, zero, (int32_t)(1 + r.below(4)));
    const uint32_t loop_head = plain ? n - 3 - 2 - r.below(std::min<uint32_t>(12, n - 8 - i))
                                     : i + r.below((n - i) / 2);
    const uint32_t loop_end = n - 3;  // addiu s0, bne, delay slot
    std::vector<bool> target(n + 2, false);
    target[loop_head] = loop;
    for (; i < n; ++i) {
      if (loop && i == loop_end) {
        w[i] = addiu(s0, s0, -1);
        w[i + 1] = bne(s0, zero, (int32_t)loop_head - (int32_t)(i + 2));
        w[i + 2] = r.below(2) ? ram_load(r, s4) : body(r, false, plain);
        i += 2;
        continue;
      }
      // A forward branch over part of what follows (never into a delay slot), its delay slot
      // often a load.
      if (i + 3 < (loop ? loop_end : n) && !target[i + 1] && r.below(100) < 8) {
        const uint32_t limit = loop ? loop_end : n;
        const uint32_t to = i + 2 + r.below(limit - (i + 2));
        target[to] = true;
        const int32_t off = (int32_t)to - (int32_t)(i + 1);
        const Reg s = source(r), t = source(r);
        switch (r.below(4)) {
          case 0: w[i] = beq(s, t, off); break;
          case 1: w[i] = bne(s, t, off); break;
          case 2: w[i] = blez(s, off); break;
          default: w[i] = bgtz(s, off); break;
        }
        w[i + 1] = r.below(2) ? ram_load(r, s4) : body(r, false, plain && i >= loop_head);
        ++i;
        continue;
      }
      w[i] = body(r, const_base, plain && i >= loop_head);
    }
    w[n] = jr(ra);
    w[n + 1] = r.below(3) ? body(r, false) : ram_load(r, s4);
    place_function(f, base, w, "rand_" + std::to_string(fn));
  }
  // Longer counted loops whose bodies the known-state form covers whole, most storing the
  // count to a device register (an interrupt line that changes from one pass to the next):
  // their back edges run many checks in a row, across device services.
  Rng q{0xD1B54A32D192ED03ull};
  for (uint32_t k = 0; k < kLongLoops; ++k) {
    const uint32_t fn = kFunctions + k;
    const uint32_t base = f.load + fn * kRandFunctionSlot;
    std::vector<uint32_t> w;
    w.push_back(addiu(s0, zero, (int32_t)(20 + q.below(40))));
    const uint32_t head = (uint32_t)w.size();
    const uint32_t n = 3 + q.below(10);
    const uint32_t device_store = q.below(2) ? 1 + q.below(n - 1) : n;
    for (uint32_t i = 0; i < n; ++i)
      w.push_back(i == device_store ? sw(s0, (int32_t)(0x40 + 4 * q.below(2)), s5)
                  : i == 0 || q.below(3) == 0 ? ram_load(q, s4)  // the known-state form starts at a load
                  : q.below(4)                ? alu(q)
                                              : sw(source(q), (int32_t)(4 * q.below(kRandDataBytes / 4)), s4));
    w.push_back(addiu(s0, s0, -1));
    w.push_back(bne(s0, zero, (int32_t)head - (int32_t)(w.size() + 1)));
    w.push_back(alu(q));
    w.push_back(jr(ra));
    w.push_back(nop);
    place_function(f, base, w, "rand_loop_" + std::to_string(k));
  }
  // Stretches of NOPs over whole lines, as alignment leaves them: after random work (now and
  // then a load whose credit the first NOPs use, or a move from LO), some inside a counted
  // loop, and code after them.
  Rng p{0x94D049BB133111EBull};
  for (uint32_t k = 0; k < kNopRuns; ++k) {
    const uint32_t fn = kFunctions + kLongLoops + k;
    const uint32_t base = f.load + fn * kRandFunctionSlot;
    std::vector<uint32_t> w;
    const bool loop = p.below(3) == 0;
    if (loop) w.push_back(addiu(s0, zero, (int32_t)(2 + p.below(4))));
    const uint32_t head = (uint32_t)w.size();
    for (uint32_t n = p.below(24); n; --n) w.push_back(body(p, false, loop));
    switch (p.below(3)) {
      case 0: w.push_back(ram_load(p, s4)); break;
      case 1: if (!loop) w.push_back(mflo(pool(p))); break;
      default: break;
    }
    while (w.size() % 4) w.push_back(nop);
    for (uint32_t n = 16 + 4 * p.below(10) + p.below(4); n; --n) w.push_back(nop);
    for (uint32_t n = 1 + p.below(8); n; --n) w.push_back(body(p, false, loop));
    if (loop) {
      w.push_back(addiu(s0, s0, -1));
      w.push_back(bne(s0, zero, (int32_t)head - (int32_t)(w.size() + 1)));
      w.push_back(alu(p));
    }
    w.push_back(jr(ra));
    w.push_back(nop);
    place_function(f, base, w, "rand_nops_" + std::to_string(k));
  }
  f.image.resize((kFunctions + kLongLoops + kNopRuns) * kRandFunctionSlot, 0);
  return f;
}

std::vector<uint8_t> make_rand_exe(const RandFixture& f) {
  std::vector<uint8_t> exe(2048 + f.image.size(), 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  auto w32 = [&](size_t off, uint32_t v) {
    for (int k = 0; k < 4; ++k) exe[off + (size_t)k] = (uint8_t)(v >> (8 * k));
  };
  w32(0x10, f.functions[0]);
  w32(0x18, f.load);
  w32(0x1C, (uint32_t)f.image.size());
  w32(0x30, 0x801FFF00u);
  std::memcpy(exe.data() + 2048, f.image.data(), f.image.size());
  return exe;
}
