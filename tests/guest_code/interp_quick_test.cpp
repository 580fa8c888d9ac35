// The interpreter's quick path against its general executor: the same pseudo-random guest
// programs run from the same state once with every instruction through the general executor
// and once with the quick path on, and every register, HI/LO, COP0 register, the whole
// overlap scoreboard and load state, the clock and its batch, the interrupt controller, the
// executed-word marks, the instruction count and RAM must come out equal.
//
// The programs mix ALU, shift, multiply/divide, load and store instructions with forward
// branches and jumps whose delay slots hold any of them (loads included), stores that rewrite
// instructions further on, misaligned accesses (address errors, also in delay slots), and a
// store that raises an interrupt taken at the next check. Half of them sit in kernel RAM,
// where loads land one instruction late.
#include <cstdio>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "runtime/interrupts.h"
#include "runtime/psx_device_table.h"
#include "tests/support/mips_asm.h"
#include "tests/support/sanitizer_build.h"

using namespace mips;


namespace {

constexpr uint32_t GAME_CODE = 0x80020000u;
constexpr uint32_t KERNEL_CODE = 0x80008000u;
constexpr uint32_t DATA = 0x80070000u;
constexpr uint32_t RET = 0x80060000u;
constexpr uint32_t HANDLER = 0x80040000u;
constexpr uint32_t RAISE = 0x1F801FF0u;  // a word store here raises interrupt line 0
constexpr uint32_t I_STAT_REG = 0x1F801070u;
constexpr uint32_t K0 = 26, K1 = 27;
constexpr uint32_t R_DATA = 20, R_NEW_WORD = 21, R_CODE = 22, R_IO = 24;

// Word reads from the device registers and every store log the clock as they see it:
// committed cycles, the open batch and its limit.
std::vector<uint64_t> g_bus_clock;
void log_bus_clock() {
  g_bus_clock.push_back(psx_cycle_count);
  g_bus_clock.push_back((uint64_t)g_psx_cyc_batch << 32 | g_psx_cyc_batch_limit);
}
// -> the guest's clock (committed cycles and batch) at each logged access.
std::vector<uint64_t> guest_clock(const std::vector<uint64_t>& log) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i + 1 < log.size(); i += 2) out.push_back(log[i] + (log[i + 1] >> 32));
  return out;
}
uint32_t quick_test_read_word(uint32_t a) {
  if ((a & 0x1FFFF000u) == 0x1F801000u) log_bus_clock();
  return flat_bus::read_word(a);
}
void quick_test_write_half(uint32_t a, uint32_t v) {
  log_bus_clock();
  flat_bus::write_half(a, v);
}
void quick_test_write_byte(uint32_t a, uint32_t v) {
  log_bus_clock();
  flat_bus::write_byte(a, v);
}

void quick_test_write_word(uint32_t a, uint32_t v) {
  log_bus_clock();
  if ((a & 0x1FFFFFFFu) == I_STAT_REG)
    i_stat &= v;
  else if ((a & 0x1FFFFFFFu) == RAISE)
    i_stat |= 1u;
  else
    flat_bus::write_word(a, v);
}

void quick_test_handler_dispatch(CPUState* ctx, uint32_t pc) {
  uint32_t a = pc;
  for (int rounds = 0; rounds < 1000 && a; ++rounds) {
    ctx->pc = 0;
    if (!dirty_ram_dispatch(ctx, a, 0)) break;
    a = ctx->pc;
  }
}

// A device with an event every `period` cycles that logs the clock at every device service:
// where the commits fall (and so when devices are stepped) shows in the log.
struct PeriodicDevice {
  static inline uint64_t pos = 0;
  static inline uint32_t period = 1;
  static inline std::vector<uint64_t> log;
  static uint32_t to_next() { return period - (uint32_t)(pos % period); }
  static void advance(uint32_t n) { pos += n; }
  // With code set, every service also rewrites the immediate ALU instructions there (as a
  // transfer into running code would): bit 0 of each immediate flips. The loops' counts are
  // left alone.
  static inline uint32_t code = 0, code_words = 0;
  static void service() {
    log.push_back(psx_cycle_count);
    for (uint32_t i = 0; i < code_words && code; ++i) {
      const uint32_t w = flat_bus::read_word(code + 4 * i), op = w >> 26;
      if ((op == 0x09 || (op >= 0x0C && op <= 0x0E)) && ((w >> 16) & 31) != 23)
        flat_bus::write_word(code + 4 * i, w ^ 1u);
    }
  }
  static const PsxDeviceTable* table() {
    static PsxDeviceTable t = [] {
      PsxDeviceTable d = *psx_device_table_default();
      d.vblank_cycles_to_next = to_next;
      d.vblank_advance = advance;
      d.service_scheduled_events = service;
      return d;
    }();
    return &t;
  }
};

// A small deterministic generator (xorshift), so every failure names a reproducible seed.
struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// Everything the two paths must leave the same.
struct Snapshot {
  uint32_t gpr[32], hi, lo, pc, cop0[32];
  uint8_t scoreboard[33], cur_slot, last_load_target, pending_load_target;
  uint32_t pending_load_credit;
  uint64_t muldiv_ready, gte_ready;
  uint64_t cycles, insns;
  uint32_t batch, batch_limit, istat, imask;
  std::vector<uint32_t> exec_marks, exec_pages;
  std::vector<uint8_t> ram;
};

Snapshot take(const CPUState& c, uint64_t insns0) {
  Snapshot s;
  memcpy(s.gpr, c.gpr, sizeof s.gpr);
  s.hi = c.hi;
  s.lo = c.lo;
  s.pc = c.pc;
  memcpy(s.cop0, c.cop0, sizeof s.cop0);
  memcpy(s.scoreboard, c.scoreboard, sizeof s.scoreboard);
  s.cur_slot = c.cur_slot;
  s.last_load_target = c.last_load_target;
  s.pending_load_target = c.pending_load_target;
  s.pending_load_credit = c.pending_load_credit;
  s.muldiv_ready = c.muldiv_ready_cycle;
  s.gte_ready = c.gte_ready_cycle;
  s.cycles = psx_cycle_count;
  s.batch = g_psx_cyc_batch;
  s.batch_limit = g_psx_cyc_batch_limit;
  s.insns = g_dirty_ram_insns_run - insns0;
  s.istat = i_stat;
  s.imask = i_mask;
  s.exec_marks.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + 16384);
  s.exec_pages.assign(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + 16);
  const uint8_t* m = memory_get_ram_ptr();
  s.ram.assign(m, m + PSX_RAM_SIZE);
  return s;
}

void expect_same(const Snapshot& g, const Snapshot& q) {
  for (int r = 0; r < 32; ++r) EXPECT_EQ(q.gpr[r], g.gpr[r]) << "register " << r;
  EXPECT_EQ(q.hi, g.hi);
  EXPECT_EQ(q.lo, g.lo);
  EXPECT_EQ(q.pc, g.pc);
  for (int r = 0; r < 32; ++r) EXPECT_EQ(q.cop0[r], g.cop0[r]) << "COP0 register " << r;
  for (int r = 0; r < 33; ++r) EXPECT_EQ(q.scoreboard[r], g.scoreboard[r]) << "scoreboard " << r;
  EXPECT_EQ(q.cur_slot, g.cur_slot);
  EXPECT_EQ(q.last_load_target, g.last_load_target);
  EXPECT_EQ(q.pending_load_target, g.pending_load_target);
  EXPECT_EQ(q.pending_load_credit, g.pending_load_credit);
  EXPECT_EQ(q.muldiv_ready, g.muldiv_ready);
  EXPECT_EQ(q.gte_ready, g.gte_ready);
  EXPECT_EQ(q.cycles, g.cycles) << "committed cycles";
  EXPECT_EQ(q.batch, g.batch) << "cycles charged, not committed";
  EXPECT_EQ(q.batch_limit, g.batch_limit);
  EXPECT_EQ(q.insns, g.insns) << "interpreted instructions";
  EXPECT_EQ(q.istat, g.istat);
  EXPECT_EQ(q.imask, g.imask);
  EXPECT_TRUE(q.exec_marks == g.exec_marks) << "executed-word marks";
  EXPECT_TRUE(q.exec_pages == g.exec_pages) << "executed pages";
  size_t first = 0;
  while (first < q.ram.size() && q.ram[first] == g.ram[first]) ++first;
  EXPECT_EQ(first, q.ram.size()) << "RAM differs first at 0x" << std::hex << first;
}

class InterpQuickTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    interrupts_init();
    ctx.write_word = quick_test_write_word;
    static const PsxBiosImage image = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "QUICK-PATH",
                                       0, 0, 0};
    static const PsxBiosBackend backend = {&image,  quick_test_handler_dispatch,
                                           routed_dispatch_call, nullptr, 0, nullptr, 0};
    ASSERT_EQ(psx_bios_activate(&backend), 1);
    g_interp_quick = 1;
    g_interp_groups = 1;
  }
  void TearDown() override {
    g_interp_quick = 1;
    g_interp_groups = 1;
    interrupts_init();
    InterpTest::TearDown();
  }

  // The exception vector and a handler that acknowledges every interrupt line and returns to
  // EPC after an interrupt, past the faulting instruction otherwise (past its branch too when
  // it sat in a delay slot).
  void put_handler() {
    put(0x80000080u, {lui(K0, HANDLER >> 16), addiu(K0, K0, 0), jr(K0), nop});
    put(HANDLER, {mfc0(K1, 14), mfc0(K0, 13), nop, andi(K0, K0, 0x7C), beq(K0, 0, 6), nop,
                  mfc0(K0, 13), nop, bgez(K0, 2), addiu(K1, K1, 4), addiu(K1, K1, 4),
                  lui(K0, 0x1F80), sw(0, I_STAT_REG & 0xFFFF, K0), mtc0(0, 13), jr(K1), rfe});
    mark_dirty(0x80000000u, 0x1000);
    mark_dirty(HANDLER, 0x1000);
  }

  // One instruction that is not a control transfer; misaligned accesses now and then. With
  // kinds = 18 only ALU instructions (no multiply/divide, no memory access).
  static uint32_t plain(Rng& g, uint32_t at, uint32_t code, uint32_t end, uint32_t kinds = 34) {
    const uint32_t rd = 1 + g.below(19), rs = g.below(20), rt = g.below(20);
    const int32_t simm = (int32_t)(int16_t)g.next();
    const uint32_t uimm = g.next() & 0xFFFFu;
    uint32_t off = g.below(64) * 4;
    if (g.below(20) == 0) off += 1 + g.below(3);  // misaligned for halves and words
    switch (g.below(kinds)) {
      case 0: return addu(rd, rs, rt);
      case 1: return subu(rd, rs, rt);
      case 2: return add(rd, rs, rt);
      case 3: return sub(rd, rs, rt);
      case 4: return and_(rd, rs, rt);
      case 5: return or_(rd, rs, rt);
      case 6: return xor_(rd, rs, rt);
      case 7: return nor(rd, rs, rt);
      case 8: return slt(rd, rs, rt);
      case 9: return sltu(rd, rs, rt);
      case 10: return g.below(2) ? sll(rd, rt, g.below(32)) : srl(rd, rt, g.below(32));
      case 11: return g.below(2) ? sra(rd, rt, g.below(32)) : sllv(rd, rt, rs);
      case 12: return g.below(2) ? srlv(rd, rt, rs) : srav(rd, rt, rs);
      case 13: return addiu(rd, rs, simm);
      case 14: return addi(rd, rs, simm);
      case 15: return g.below(2) ? slti(rd, rs, simm) : sltiu(rd, rs, simm);
      case 16: return g.below(2) ? andi(rd, rs, uimm) : ori(rd, rs, uimm);
      case 17: return g.below(2) ? xori(rd, rs, uimm) : lui(rd, uimm);
      case 18: {
        static constexpr uint32_t (*k_muldiv[])(uint32_t, uint32_t) = {mult, multu, div_, divu_};
        return k_muldiv[g.below(4)](rs, rt);
      }
      case 19: return g.below(2) ? mfhi(rd) : mflo(rd);
      case 20: return g.below(2) ? mthi(rs) : mtlo(rs);
      case 21: return lb(rd, (int32_t)off, R_DATA);
      case 22: return lbu(rd, (int32_t)off, R_DATA);
      case 23: return lh(rd, (int32_t)off, R_DATA);
      case 24: return lhu(rd, (int32_t)off, R_DATA);
      case 25: return lw(rd, (int32_t)off, R_DATA);
      case 26: return g.below(2) ? lwl(rd, (int32_t)off, R_DATA) : lwr(rd, (int32_t)off, R_DATA);
      case 27: return sb(rt, (int32_t)off, R_DATA);
      case 28: return sh(rt, (int32_t)off, R_DATA);
      case 29: return sw(rt, (int32_t)off, R_DATA);
      case 30: return g.below(2) ? swl(rt, (int32_t)off, R_DATA) : swr(rt, (int32_t)off, R_DATA);
      case 31: {
        // Rewrites an instruction further on (never the closing jump or its slot).
        const uint32_t first = at + 8, last = end - 12;
        if (first > last) return nop;
        const uint32_t target = first + 4 * g.below((last - first) / 4 + 1);
        return sw(R_NEW_WORD, (int32_t)(target - code), R_CODE);
      }
      case 32: return g.below(8) == 0 ? sw(0, RAISE & 0xFFFF, R_IO) : nop;
      default: return lw(rd, (int32_t)off, R_DATA);
    }
  }

  // One instruction of a straight line with loads: mostly ALU instructions and loads from
  // RAM (consecutive loads too, some into r0), now and then a load from a device register, a
  // store, or a store that rewrites an instruction further on.
  static uint32_t line_insn(Rng& g, uint32_t at, uint32_t code, uint32_t end) {
    const uint32_t rd = 1 + g.below(19);
    uint32_t off = g.below(64) * 4;
    if (g.below(24) == 0) off += 1 + g.below(3);  // misaligned for halves and words
    const uint32_t pick = g.below(100);
    if (pick < 55) return plain(g, at, code, end, 18);
    if (pick < 88) {
      const uint32_t rt = g.below(10) ? rd : 0;  // loads into r0 keep their timing
      switch (g.below(5)) {
        case 0: return lb(rt, (int32_t)off, R_DATA);
        case 1: return lbu(rt, (int32_t)off, R_DATA);
        case 2: return lh(rt, (int32_t)off, R_DATA);
        case 3: return lhu(rt, (int32_t)off, R_DATA);
        default: return lw(rt, (int32_t)off, R_DATA);
      }
    }
    if (pick < 91) return lw(rd, (int32_t)(I_STAT_REG & 0xFFFF), R_IO);
    if (pick < 96) return g.below(2) ? sw(1 + g.below(19), (int32_t)(off & ~3u), R_DATA)
                                     : sb(1 + g.below(19), (int32_t)off, R_DATA);
    return plain(g, at, code, end, 32);  // with the store that rewrites code (case 31)
  }

  // A program of n instructions at code: plain instructions and forward branches and jumps
  // with their slots, closed by jr ra and its slot.
  // With straight = 1, one time in four a straight line of 2 to 40 ALU instructions; with
  // straight = 2 the lines hold loads too (line_insn), and one in three runs as a counted
  // loop (r23 counts down to 0: a branch into a loop past its count leaves at once).
  static std::vector<uint32_t> program(Rng& g, uint32_t code, uint32_t n, int straight = 0) {
    std::vector<uint32_t> w;
    std::vector<uint32_t> loop_words;  // indexes of the loops' count, branch and slot
    const uint32_t end = code + 4 * (n + 2);
    (void)end;
    while (w.size() < n) {
      const uint32_t at = code + 4 * (uint32_t)w.size();
      const uint32_t room = n - (uint32_t)w.size();
      if (straight == 1 && g.below(4) == 0) {
        const uint32_t len = 2 + g.below(39);
        for (uint32_t i = 0; i < len && w.size() < n; ++i)
          w.push_back(plain(g, code + 4 * (uint32_t)w.size(), code, end, 18));
        continue;
      }
      if (straight == 2 && g.below(3) == 0) {
        const uint32_t len = 2 + g.below(39);
        const int loop = room > len + 3 && g.below(3) == 0;
        if (loop) w.push_back(addiu(23, 0, (int32_t)(1 + g.below(12))));
        const size_t body = w.size();
        for (uint32_t i = 0; i < len && w.size() < n; ++i)
          w.push_back(line_insn(g, code + 4 * (uint32_t)w.size(), code, end));
        if (loop) {
          w.push_back(bgtz(23, -(int32_t)(w.size() - body + 1)));
          w.push_back(addiu(23, 23, -1));
          loop_words.insert(loop_words.end(),
                            {(uint32_t)body - 1, (uint32_t)w.size() - 2, (uint32_t)w.size() - 1});
        }
        continue;
      }
      if (room >= 3 && g.below(6) == 0) {
        const uint32_t rs = g.below(20), rt = g.below(20);
        const int32_t skip = 1 + (int32_t)g.below(room - 2 < 6 ? room - 2 : 6);
        uint32_t br;
        switch (g.below(7)) {
          case 0: br = beq(rs, rt, skip); break;
          case 1: br = bne(rs, rt, skip); break;
          case 2: br = blez(rs, skip); break;
          case 3: br = bgtz(rs, skip); break;
          case 4: br = bltz(rs, skip); break;
          case 5: br = bgez(rs, skip); break;
          default: br = j((at + 4 + 4 * (uint32_t)skip) & 0x0FFFFFFFu); break;
        }
        w.push_back(br);
        w.push_back(plain(g, at + 4, code, end));
        continue;
      }
      w.push_back(plain(g, at, code, end));
    }
    // A store that rewrote a loop's count or branch would make it run on for ever.
    for (uint32_t& word : w) {
      const uint32_t op = word >> 26, base = (word >> 21) & 31, value = (word >> 16) & 31;
      if (op != 0x2B || base != R_CODE || value != R_NEW_WORD) continue;
      const uint32_t target = (word & 0xFFFFu) / 4;
      for (uint32_t k : loop_words)
        if (k == target) word = nop;
    }
    w.push_back(jr(31));
    w.push_back(nop);
    return w;
  }

  void load_state(Rng& g, uint32_t code, const std::vector<uint32_t>& words, int irq_on) {
    memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    dirty_ram_reset_for_boot();
    put_handler();
    for (uint32_t i = 0; i < words.size(); ++i) flat_bus::write_word(code + 4 * i, words[i]);
    mark_dirty(code, 0x1000);
    mark_dirty(DATA, 0x1000);
    for (uint32_t i = 0; i < 256; ++i) flat_bus::write_word(DATA + 4 * i, g.next());
    cpu_state_init(&ctx);
    ctx.read_word = quick_test_read_word;
    ctx.read_half = flat_bus::read_half;
    ctx.read_byte = flat_bus::read_byte;
    ctx.write_word = quick_test_write_word;
    ctx.write_half = quick_test_write_half;
    ctx.write_byte = quick_test_write_byte;
    for (uint32_t r = 1; r < 20; ++r) {
      const uint32_t v = g.next();
      ctx.gpr[r] = g.below(3) == 0 ? (v & 0xFF) : g.below(2) ? v : (uint32_t)-(int32_t)(v & 0xFFF);
    }
    ctx.gpr[R_DATA] = DATA;
    ctx.gpr[R_NEW_WORD] = addiu(5, 5, 0x11);
    ctx.gpr[R_CODE] = code;
    ctx.gpr[R_IO] = 0x1F800000u;
    ctx.gpr[31] = RET;
    ctx.cop0[12] = irq_on ? 0x401u : 0u;
    ctx.pc = 0;
    psx_cycles_reset_for_boot();
    psx_cycles_resync_after_restore(&ctx);
    interrupts_init();
    i_stat = 0;
    i_mask = irq_on ? 1u : 0u;
    dirty_ram_ld_delay_discard();
    g_unsupported_seen = 0;
    g_dirty_interp_chain_target = 0;
    memset(g_psx_icache_tv, 0xFF, sizeof g_psx_icache_tv);
  }

  // Dispatches from code until the program returns (or 200 dispatches pass).
  void run_program(uint32_t code) {
    uint32_t a = code;
    for (int rounds = 0; rounds < 200 && a && a != RET; ++rounds) {
      ctx.pc = 0;
      if (!dirty_ram_dispatch(&ctx, a, RET)) break;
      a = ctx.pc;
    }
  }
};

TEST_F(InterpQuickTest, RandomProgramsLeaveTheSameMachineBothWays) {
  g_psx_icache_active = 1;
  uint64_t quick_insns = 0, quick_run_insns = 0;
  uint32_t faulted = 0;
  const uint64_t delivered0 = g_irq_deliver_count;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const uint32_t code = (seed & 1) ? GAME_CODE : KERNEL_CODE;
    const int irq_on = (seed % 3) == 0;
    Rng gen{seed * 2654435761u};
    const std::vector<uint32_t> words = program(gen, code, 40 + gen.below(120));
    const uint32_t state_seed = gen.next();

    Rng g1{state_seed};
    load_state(g1, code, words, irq_on);
    g_interp_quick = 0;
    uint64_t i0 = g_dirty_ram_insns_run, q0 = g_dirty_ram_quick_insns;
    run_program(code);
    const Snapshot general = take(ctx, i0);
    ASSERT_EQ(g_dirty_ram_quick_insns, q0) << "the quick path stays off";

    Rng g2{state_seed};
    load_state(g2, code, words, irq_on);
    g_interp_quick = 1;
    i0 = g_dirty_ram_insns_run;
    q0 = g_dirty_ram_quick_insns;
    run_program(code);
    const Snapshot quick = take(ctx, i0);
    quick_insns += quick.insns;
    quick_run_insns += g_dirty_ram_quick_insns - q0;
    faulted += (quick.exec_marks[0x80 >> 7] >> ((0x80 >> 2) & 31)) & 1u;  // the vector ran

    ASSERT_GT(general.insns, 0u);
    expect_same(general, quick);
    if (HasFailure()) break;
  }
  EXPECT_GT(quick_insns, 10000u);
  // Kernel RAM and what follows an address error run in the general executor; game RAM mostly
  // in quick runs.
  EXPECT_GT(quick_run_insns, quick_insns / 4) << "instructions run by the quick path";
  EXPECT_GT(faulted, 10u) << "programs that took an address error";
  EXPECT_GT(g_irq_deliver_count - delivered0, 20u) << "interrupts taken (both ways)";
}

// Straight lines of ALU instructions between the loads, stores and branches, each program run
// twice in a row (the second time with warm instruction-cache tags and decoded groups, and
// with the code its first run rewrote), with the cache model on and off, and a device whose
// events come every few cycles (so that commits and device services fall inside straight
// lines): the general executor, the quick path one instruction at a time and the quick path
// with its groups all leave the same machine and service the devices at the same cycles.
TEST_F(InterpQuickTest, StraightLinesRunAsGroupsLeaveTheSameMachine) {
  struct Case {
    const char* name;
    int32_t icache;
    int lines;  // program(): 1 ALU lines, 2 lines with loads, stores and loops
    uint32_t period, period_span;  // the device's events: every period + (seed % span) cycles
    int rewrite;                   // each device service rewrites an instruction of the program
  };
  // Events a few cycles apart put device services inside most lines; events hundreds of
  // cycles apart leave most batches to commit on their own at 64 cycles, inside the lines.
  static constexpr Case k_cases[] = {
      {"ALU lines, cache model on", 1, 1, 3, 90, 0},
      {"ALU lines, cache model off", 0, 1, 3, 90, 0},
      {"lines with loads, cache model on", 1, 2, 3, 90, 0},
      {"lines with loads, cache model off", 0, 2, 3, 90, 0},
      {"lines with loads, sparse events", 1, 2, 100, 400, 0},
      {"lines with loads, services rewrite code", 1, 2, 20, 200, 1}};
  // Instrumented builds run a fifth of the programs: the same cases, in minutes rather than hours.
  const uint32_t seeds = k_sanitizer_build ? 40 : 200;
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.name);
    g_psx_icache_active = c.icache;
    uint64_t group_insns = 0, insns = 0, service_count = 0;
    for (uint32_t seed = getenv("SEED") ? atoi(getenv("SEED")) : 1; seed <= seeds; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      const uint32_t code = (seed % 4) == 0 ? KERNEL_CODE : GAME_CODE;
      const int irq_on = (seed % 3) == 0;
      Rng gen{seed * 2246822519u};
      const std::vector<uint32_t> words = program(gen, code, 60 + gen.below(200), c.lines);
      const uint32_t state_seed = gen.next();
      struct Way {
        int32_t quick, groups;
      };
      static constexpr Way k_ways[] = {{0, 0}, {1, 0}, {1, 1}};
      Snapshot out[3];
      std::vector<uint64_t> services[3], bus_clock[3];
      for (int i = 0; i < 3; ++i) {
        Rng g{state_seed};
        load_state(g, code, words, irq_on);
        PeriodicDevice::pos = 0;
        PeriodicDevice::period = c.period + state_seed % c.period_span;
        PeriodicDevice::log.clear();
        PeriodicDevice::code = c.rewrite ? code : 0;
        PeriodicDevice::code_words = (uint32_t)words.size();
        g_bus_clock.clear();
        ASSERT_EQ(psx_device_table_set(PeriodicDevice::table()), 1);
        g_interp_quick = k_ways[i].quick;
        g_interp_groups = k_ways[i].groups;
        const uint64_t i0 = g_dirty_ram_insns_run, g0 = g_dirty_ram_group_insns;
        run_program(code);
        run_program(code);
        out[i] = take(ctx, i0);
        services[i] = PeriodicDevice::log;
        bus_clock[i] = g_bus_clock;
        psx_device_table_set(nullptr);
        PeriodicDevice::code = 0;
        if (k_ways[i].groups)
          group_insns += g_dirty_ram_group_insns - g0;
        else
          EXPECT_EQ(g_dirty_ram_group_insns, g0) << "no groups while they are off";
      }
      insns += out[0].insns;
      ASSERT_GT(out[0].insns, 0u);
      {
        SCOPED_TRACE("quick, one at a time");
        expect_same(out[0], out[1]);
      }
      {
        SCOPED_TRACE("quick with groups");
        expect_same(out[0], out[2]);
      }
      service_count += services[0].size();
      EXPECT_TRUE(services[1] == services[0]) << "device services, quick one at a time";
      EXPECT_TRUE(services[2] == services[0]) << "device services, quick with groups";
      // The general executor times byte loads through the bus path, which commits at once
      // where the quick path leaves the cycles in the batch: the guest's clock is the same.
      EXPECT_TRUE(guest_clock(bus_clock[1]) == guest_clock(bus_clock[0]))
          << "clock at device reads and stores, quick one at a time";
      EXPECT_TRUE(bus_clock[2] == bus_clock[1])
          << "clock, batch and limit at device reads and stores, quick with groups";
      if (HasFailure()) return;
    }
    EXPECT_GT(group_insns, insns / 10) << "instructions run in groups";
    EXPECT_GT(service_count, 2 * seeds) << "device services (two or more a program)";
  }
}

// A register jump at the end of a straight line whose register the line itself makes
// misaligned: the jump raises the guest's address error whichever way the line runs (a
// group must not take the register as the line found it for where the jump goes), and the
// machine comes out the same.
TEST_F(InterpQuickTest, JumpToARegisterTheLineMisalignsRaisesTheAddressError) {
  const uint32_t target = GAME_CODE + 0x100;
  const std::vector<uint32_t> words = {lui(8, target >> 16), ori(8, 8, target & 0xFFFF),
                                       addiu(9, 9, 3),       addiu(8, 8, 2),
                                       xor_(10, 9, 8),       jr(8),
                                       addiu(11, 11, 1),     nop};
  struct Way {
    const char* name;
    int32_t quick, groups;
  };
  static constexpr Way k_ways[] = {{"general executor", 0, 0}, {"quick with groups", 1, 1}};
  Snapshot out[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(k_ways[i].name);
    Rng g{7};
    load_state(g, GAME_CODE, words, 0);
    flat_bus::write_word(target + 4, jr(31));
    g_interp_quick = k_ways[i].quick;
    g_interp_groups = k_ways[i].groups;
    const uint64_t i0 = g_dirty_ram_insns_run;
    const uint32_t r11 = ctx.gpr[11];
    // Twice: the second time with the line decoded and its cache tags warm.
    for (int round = 0; round < 2; ++round) {
      ctx.pc = 0;
      ASSERT_EQ(dirty_ram_dispatch(&ctx, GAME_CODE, RET), 1);
    }
    out[i] = take(ctx, i0);
    EXPECT_EQ(ctx.cop0[8], target + 2) << "BadVaddr: the misaligned target";
    EXPECT_EQ(ctx.gpr[11], r11) << "the jump raised its error before its delay slot";
  }
  expect_same(out[0], out[1]);
}

// The busy-wait skip asks for full checks now and then (a device service, a poll's read) by a
// gate bit that only a full check through psx_check_interrupts_at clears. The interpreter's
// checks never hand a loop to the skip, so that bit leaves them inline: a loop's back edges
// with the bit set end inline as without it, and the machine comes out the same.
TEST_F(InterpQuickTest, TheSkipsAskingLeavesTheInterpretersChecksInline) {
  constexpr int32_t kPasses = 2000;
  const std::vector<uint32_t> words = {addiu(23, 0, kPasses),
                                       addiu(5, 5, 1),
                                       xor_(6, 6, 5),
                                       bgtz(23, -3),
                                       addiu(23, 23, -1),
                                       jr(31),
                                       nop};
  Snapshot out[2];
  for (int asked = 0; asked < 2; ++asked) {
    SCOPED_TRACE(asked ? "gate bit set" : "gate bit clear");
    Rng g{11};
    load_state(g, GAME_CODE, words, 0);
    g_interp_quick = 1;
    if (asked) g_psx_irq_gate |= PSX_IRQ_GATE_POLL;
    const uint64_t i0 = g_dirty_ram_insns_run, inline0 = g_psx_irq_fast_none_inline;
    run_program(GAME_CODE);
    const uint64_t inline_checks = g_psx_irq_fast_none_inline - inline0;
    g_psx_irq_gate &= (uint8_t)~PSX_IRQ_GATE_POLL;
    out[asked] = take(ctx, i0);
    EXPECT_GE(inline_checks, (uint64_t)kPasses * 9 / 10) << "back edges whose check ended inline";
  }
  expect_same(out[0], out[1]);
}

}  // namespace
