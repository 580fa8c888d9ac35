// Generated code against the step-by-step model: random programs (rand_fixture.cpp), compiled
// by the build into a game unit, run from random timing states next to a reference executor
// that charges every instruction with psx_cyc_step and the plain timed loads. Both must leave
// the same clock, batch, scoreboard, pending load, registers and memory, and show every device
// access, interrupt check and device service the same clock.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "exec_machine.h"
#include "rand_fixture.h"
#include "runtime/psx_dispatch.h"
#include "tools/recompiler/cycle_model.h"
#include "tools/recompiler/mips_decode.h"

namespace {

using PSXTrelvik::Recompiler::CycleModel;
using PSXTrelvik::Recompiler::decode;
using PSXTrelvik::Recompiler::Insn;
using PSXTrelvik::Recompiler::Op;

constexpr uint32_t kSentinel = 0x80001000u;
constexpr uint32_t kDeviceRam = kRandDeviceBase & 0x1FFFFFu;  // where the fake registers keep their values

const RandFixture& fixture() {
  static const RandFixture f = make_rand_fixture();
  return f;
}

// Switches that send the cycle functions down their other paths; 0 leaves everything on.
void set_switch(unsigned which) {
  g_ls_mode = which == 1;
  g_ls_replay_active = which == 2;
  psx_in_device_service = which == 3;
  g_event_step_conservative = which == 4;
  g_psx_load_delay = which == 5 ? 0 : 1;
  g_dma_exec_depth = which == 6;
  g_psx_poll_proof_cycles = which == 7 ? 5 : 0;
  g_psx_icache_active = which == 8 ? 0 : 1;
  g_ds_recording = which == 9;
}
constexpr unsigned kSwitches = 10;

// A machine state drawn from seed: RAM, registers, the clock and batch, the scoreboard, the
// current slot and the pending load, multiply/divide readiness, instruction-cache tags.
void set_state(CPUState* ctx, uint32_t fn, uint64_t seed, unsigned which) {
  machine_reset(ctx);
  load_into_ram(fixture().load, fixture().image);
  Rng r{seed * 0x2545F4914F6CDD1Dull + 1};
  for (uint32_t k = 0; k < kRandDataBytes; ++k) set_ram_byte(kRandDataBase + k, (uint8_t)r.next());
  for (uint32_t k = 0; k < 0x100; ++k) set_ram_byte(kDeviceRam + k, (uint8_t)r.next());
  for (unsigned g = 1; g < 32; ++g) {
    const uint32_t pick = r.below(4);
    ctx->gpr[g] = pick == 0 ? 0u : pick == 1 ? (uint32_t)((int32_t)r.below(5) - 2) : r.next();
  }
  ctx->gpr[20] = kRandDataBase;
  ctx->gpr[21] = kRandDeviceBase;
  ctx->gpr[31] = kSentinel;
  ctx->hi = r.next();
  ctx->lo = r.next();
  for (uint8_t& c : ctx->scoreboard) c = r.below(3) ? 0 : (uint8_t)r.below(8);
  ctx->cur_slot = r.below(2) ? 0 : (uint8_t)r.below(32);
  ctx->pending_load_target = r.below(2) ? 32 : (uint8_t)r.below(32);
  ctx->pending_load_credit = r.below(8);
  ctx->last_load_target = (uint8_t)r.below(33);
  psx_cycle_count = r.below(1000000);
  switch (r.below(5)) {
    case 0: g_psx_cyc_batch = 0; break;
    case 1: g_psx_cyc_batch = 0xFFFFFFF0u + r.below(16); break;  // about to wrap
    case 2: g_psx_cyc_batch = 0x80000000u - r.below(8); break;
    default: g_psx_cyc_batch = r.below(100); break;
  }
  g_psx_cyc_batch_limit = r.below(2) ? 0 : r.below(64);
  g_psx_cyc_bb_defer = r.below(4) == 0 ? 1 : 0;  // now and then nested in another function
  psx_next_service_cycle = r.below(2) ? ~0ull : psx_cycle_count + g_psx_cyc_batch + r.below(300);
  const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
  ctx->muldiv_ready_cycle = now + r.below(40) - 5;
  ctx->gte_ready_cycle = 0;
  set_switch(which);
  // Interrupt checks: now and then through the full check, mostly ended inline (nothing
  // pending or masked), the way loops run on.
  g_psx_irq_gate = r.below(4) == 0;
  // Now and then a safe-point poll falls due a few checks in, or well into a longer loop.
  const uint32_t near = r.below(2) ? 8u : 64u;
  g_psx_irq_fast_maint = r.below(4) ? r.below(1000) : 16383u - r.below(near);
  g_psx_irq_fast_none_inline = g_psx_irq_fast_sr_inline = 0;
  i_mask = r.below(2) ? 0u : 1u;
  i_stat = r.below(3) ? 0u : 1u;
  ctx->cop0[12] = r.below(2) ? 0u : (r.below(2) ? 0x401u : 0x301u);
  ctx->cop0[13] = r.below(4) ? 0u : 0x100u;
  // Now and then a device raises or clears the line while the program runs: a store to one
  // of its registers, or a device service (now and then one every few dozen cycles).
  g_log.irq_reg = r.below(4) ? kRandDeviceBase + 0x40u + 4u * r.below(2) : 0u;
  g_log.service_irq = r.below(2);
  g_log.service_period = r.below(3) ? 40u + r.below(200) : 0u;
  // Tags: most lines of the function cached, some not.
  for (uint32_t& t : g_psx_icache_tv) t = 1;
  for (uint32_t a = fn; a < fn + kRandFunctionSlot; a += 16)
    if (r.below(8))
      for (uint32_t k = 0; k < 4; ++k) g_psx_icache_tv[((a >> 2) & 0x3FF) + k] = a + 4 * k;
  g_log.model_icache = true;
}

// ---- The reference: one instruction after the other, as the model charges them ----

void ref_exec(CPUState* ctx, const Insn& i) {
  uint32_t* g = ctx->gpr;
  const uint32_t rs = g[i.rs], rt = g[i.rt], ea = rs + (uint32_t)i.simm();
  const uint32_t m = i.step_mask();
  auto set = [&](unsigned r, uint32_t v) {
    if (r) g[r] = v;
  };
  if (i.is_load()) {
    uint32_t v = 0;
    switch (i.op) {
      case Op::LW: v = psx_cyc_load_word(ctx, ea, i.rt, m); break;
      case Op::LH: v = (uint32_t)(int32_t)(int16_t)psx_cyc_load_half(ctx, ea, i.rt, m); break;
      case Op::LHU: v = psx_cyc_load_half(ctx, ea, i.rt, m); break;
      case Op::LB: v = (uint32_t)(int32_t)(int8_t)psx_cyc_load_byte_ram(ctx, ea, i.rt, m); break;
      case Op::LBU: v = psx_cyc_load_byte_ram(ctx, ea, i.rt, m); break;
      default: ADD_FAILURE() << "no reference for " << i.disasm(); break;
    }
    set(i.rt, v);
    return;
  }
  psx_cyc_step(ctx, m);
  switch (i.op) {
    case Op::SW: ctx->write_word(ea, rt); break;
    case Op::SH: ctx->write_half(ea, rt & 0xFFFFu); break;
    case Op::SB: ctx->write_byte(ea, rt & 0xFFu); break;
    case Op::MULT: {
      const uint32_t lat = psx_mult_latency_s((int32_t)rs);
      const int64_t p = (int64_t)(int32_t)rs * (int64_t)(int32_t)rt;
      ctx->lo = (uint32_t)p;
      ctx->hi = (uint32_t)((uint64_t)p >> 32);
      psx_muldiv_set(ctx, lat);
      break;
    }
    case Op::MULTU: {
      const uint32_t lat = psx_mult_latency_u(rs);
      const uint64_t p = (uint64_t)rs * rt;
      ctx->lo = (uint32_t)p;
      ctx->hi = (uint32_t)(p >> 32);
      psx_muldiv_set(ctx, lat);
      break;
    }
    case Op::DIV: {
      const int32_t n = (int32_t)rs, d = (int32_t)rt;
      if (d == 0) {
        ctx->hi = (uint32_t)n;
        ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
      } else if (n == (-2147483647 - 1) && d == -1) {
        ctx->lo = 0x80000000u;
        ctx->hi = 0;
      } else {
        ctx->lo = (uint32_t)(n / d);
        ctx->hi = (uint32_t)(n % d);
      }
      psx_muldiv_set(ctx, 37u);
      break;
    }
    case Op::DIVU:
      if (rt == 0) {
        ctx->hi = rs;
        ctx->lo = 0xFFFFFFFFu;
      } else {
        ctx->lo = rs / rt;
        ctx->hi = rs % rt;
      }
      psx_muldiv_set(ctx, 37u);
      break;
    case Op::MFLO: psx_muldiv_stall(ctx); set(i.rd, ctx->lo); break;
    case Op::MFHI: psx_muldiv_stall(ctx); set(i.rd, ctx->hi); break;
    case Op::ADDU: set(i.rd, rs + rt); break;
    case Op::SUBU: set(i.rd, rs - rt); break;
    case Op::AND: set(i.rd, rs & rt); break;
    case Op::OR: set(i.rd, rs | rt); break;
    case Op::XOR: set(i.rd, rs ^ rt); break;
    case Op::NOR: set(i.rd, ~(rs | rt)); break;
    case Op::SLT: set(i.rd, (int32_t)rs < (int32_t)rt); break;
    case Op::SLTU: set(i.rd, rs < rt); break;
    case Op::ADDIU: set(i.rt, rs + (uint32_t)i.simm()); break;
    case Op::ANDI: set(i.rt, rs & i.imm()); break;
    case Op::ORI: set(i.rt, rs | i.imm()); break;
    case Op::XORI: set(i.rt, rs ^ i.imm()); break;
    case Op::LUI: set(i.rt, (uint32_t)i.imm() << 16); break;
    case Op::SLL: set(i.rd, rt << i.sa); break;
    case Op::SRA: set(i.rd, (uint32_t)((int32_t)rt >> i.sa)); break;
    case Op::SLLV: set(i.rd, rt << (rs & 31u)); break;
    default: ADD_FAILURE() << "no reference for " << i.disasm(); break;
  }
}

// The function at entry, with a line fetch before the first instruction run in each line and
// an interrupt check before every taken transfer.
void ref_run(CPUState* ctx, uint32_t entry) {
  ++g_psx_cyc_bb_defer;
  uint32_t pc = entry;
  bool jumped = true;
  for (int n = 0; n < 100000; ++n) {
    if ((pc & 15) == 0 || jumped) psx_icache_fetch_line(ctx, pc);
    jumped = false;
    const Insn i = decode(ram_word(pc));
    if (!i.is_transfer()) {
      ref_exec(ctx, i);
      pc += 4;
      continue;
    }
    psx_cyc_step(ctx, i.step_mask());
    const uint32_t rs = ctx->gpr[i.rs], rt = ctx->gpr[i.rt];
    bool taken = true;
    uint32_t target = i.branch_target(pc);
    switch (i.op) {
      case Op::BEQ: taken = rs == rt; break;
      case Op::BNE: taken = rs != rt; break;
      case Op::BLEZ: taken = (int32_t)rs <= 0; break;
      case Op::BGTZ: taken = (int32_t)rs > 0; break;
      case Op::JR: target = rs; break;
      default: ADD_FAILURE() << "no reference for " << i.disasm(); return;
    }
    const uint32_t d = pc + 4;
    if ((d & 15) == 0) psx_icache_fetch_line(ctx, d);
    ref_exec(ctx, decode(ram_word(d)));
    if (!taken) {
      pc += 8;
      continue;
    }
    psx_check_interrupts_fast_at(ctx, target);
    if (target == kSentinel) break;
    pc = target;
    jumped = true;
  }
  psx_cyc_bb_defer_cleanup();
}

void compiled_run(CPUState* ctx, uint32_t entry) {
  const PsxGameUnit& u = k_psx_game_unit;
  uint32_t pc = entry;
  for (int rounds = 0; pc != kSentinel && rounds < 100; ++rounds) {
    const PsxGameDispatchEntry* e = nullptr;
    for (uint32_t k = 0; k < u.dispatch_count; ++k)
      if ((u.dispatch[k].addr & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu)) e = &u.dispatch[k];
    if (!e) {
      ADD_FAILURE() << "no game entry for 0x" << std::hex << pc;
      return;
    }
    ctx->pc = e->resume_pc;
    e->fn(ctx);
    pc = ctx->pc;
  }
}

struct Outcome {
  uint32_t gpr[32], hi, lo;
  uint64_t clock;
  uint32_t batch, limit;
  int32_t defer;
  uint8_t scoreboard[33], cur_slot, last_load_target, pending_load_target;
  uint32_t pending_load_credit;
  uint64_t muldiv_ready;
  std::vector<uint8_t> data, device_ram;
  std::vector<uint32_t> tags, checks, fetches;
  std::vector<uint64_t> check_clocks, services, reg_views;
  std::vector<StandinLog::DeviceAccess> device;
  uint64_t fast_none, fast_sr;
  uint32_t maint;
};

Outcome outcome(const CPUState& c, uint32_t fn) {
  Outcome o;
  std::memcpy(o.gpr, c.gpr, sizeof o.gpr);
  o.hi = c.hi;
  o.lo = c.lo;
  o.clock = psx_cycle_count;
  o.batch = g_psx_cyc_batch;
  o.limit = g_psx_cyc_batch_limit;
  o.defer = g_psx_cyc_bb_defer;
  std::memcpy(o.scoreboard, c.scoreboard, sizeof o.scoreboard);
  o.cur_slot = c.cur_slot;
  o.last_load_target = c.last_load_target;
  o.pending_load_target = c.pending_load_target;
  o.pending_load_credit = c.pending_load_credit;
  o.muldiv_ready = c.muldiv_ready_cycle;
  for (uint32_t k = 0; k < kRandDataBytes; ++k) o.data.push_back(ram_byte(kRandDataBase + k));
  for (uint32_t k = 0; k < 0x100; ++k) o.device_ram.push_back(ram_byte(kDeviceRam + k));
  for (uint32_t a = fn; a < fn + kRandFunctionSlot; a += 4) o.tags.push_back(g_psx_icache_tv[(a >> 2) & 0x3FF]);
  o.checks = g_log.checks;
  o.fetches = g_log.fetches;
  o.check_clocks = g_log.check_clocks;
  o.services = g_log.services;
  o.reg_views = g_log.reg_views;
  o.device = g_log.device;
  o.fast_none = g_psx_irq_fast_none_inline;
  o.fast_sr = g_psx_irq_fast_sr_inline;
  o.maint = g_psx_irq_fast_maint;
  return o;
}

// The first difference, or "" when there is none.
std::string differ(const Outcome& want, const Outcome& got) {
  std::ostringstream s;
  for (unsigned r = 0; r < 32; ++r)
    if (want.gpr[r] != got.gpr[r]) s << "r" << r << " " << want.gpr[r] << " != " << got.gpr[r] << "; ";
  if (want.hi != got.hi || want.lo != got.lo) s << "hi/lo; ";
  if (want.clock != got.clock) s << "clock " << want.clock << " != " << got.clock << "; ";
  if (want.batch != got.batch) s << "batch " << want.batch << " != " << got.batch << "; ";
  if (want.limit != got.limit) s << "batch limit; ";
  if (want.defer != got.defer) s << "defer depth; ";
  for (unsigned r = 0; r < 33; ++r)
    if (want.scoreboard[r] != got.scoreboard[r])
      s << "scoreboard[" << r << "] " << +want.scoreboard[r] << " != " << +got.scoreboard[r] << "; ";
  if (want.cur_slot != got.cur_slot) s << "cur_slot " << +want.cur_slot << " != " << +got.cur_slot << "; ";
  if (want.last_load_target != got.last_load_target)
    s << "last_load_target " << +want.last_load_target << " != " << +got.last_load_target << "; ";
  if (want.pending_load_target != got.pending_load_target) s << "pending target; ";
  if (want.pending_load_credit != got.pending_load_credit) s << "pending credit; ";
  if (want.muldiv_ready != got.muldiv_ready) s << "muldiv ready; ";
  if (want.data != got.data) s << "RAM; ";
  if (want.device_ram != got.device_ram) s << "device registers; ";
  if (want.tags != got.tags) s << "cache tags; ";
  if (want.checks != got.checks || want.check_clocks != got.check_clocks) s << "interrupt checks; ";
  if (want.fetches != got.fetches) s << "line fetches; ";
  if (want.services != got.services) s << "device services; ";
  if (!(want.device == got.device)) s << "device accesses; ";
  if (want.reg_views != got.reg_views) {
    size_t k = 0;
    while (k < want.reg_views.size() && k < got.reg_views.size() && want.reg_views[k] == got.reg_views[k]) ++k;
    s << "registers seen by calls (from view " << k << " of " << want.reg_views.size() << " / "
      << got.reg_views.size() << "); ";
  }
  if (want.fast_none != got.fast_none || want.fast_sr != got.fast_sr || want.maint != got.maint)
    s << "inline check counters; ";
  return s.str();
}

// The timing state a block finds most of the time: no load pending, none handed on, no credit
// on the current slot or slot 0 (generated code then follows the scoreboard from the block's
// first instruction); the other entries keep their random credits.
void set_plain_timing(CPUState* ctx) {
  ctx->pending_load_target = 32;
  ctx->last_load_target = 32;
  ctx->scoreboard[ctx->cur_slot] = 0;
  ctx->scoreboard[0] = 0;
}

struct DiffCounts {
  unsigned runs = 0, device_runs = 0, checks = 0, inline_checks = 0;
};

void compare_run(DiffCounts* c, size_t n, uint64_t state, bool plain) {
  CPUState ctx;
  const uint32_t fn = fixture().functions[n];
  // Half the states with every switch on, the rest with one off each.
  const unsigned which = state < 8 ? 0u : 1u + (unsigned)((state + n) % (kSwitches - 1));
  const uint64_t seed = n * 1000 + state;
  set_state(&ctx, fn, seed, which);
  if (plain) set_plain_timing(&ctx);
  ref_run(&ctx, fn);
  const Outcome want = outcome(ctx, fn);
  set_state(&ctx, fn, seed, which);
  if (plain) set_plain_timing(&ctx);
  compiled_run(&ctx, fn);
  const Outcome got = outcome(ctx, fn);
  const std::string d = differ(want, got);
  EXPECT_EQ(d, "") << "function 0x" << std::hex << fn << std::dec << " (rand_" << n << "), state " << state
                   << ", switch " << which << (plain ? ", plain timing" : "");
  ++c->runs;
  c->device_runs += !want.device.empty();
  c->checks += (unsigned)want.checks.size();
  c->inline_checks += (unsigned)(want.fast_none + want.fast_sr);
}

void expect_reach(const DiffCounts& c) {
  // The programs reach what the comparison is about.
  EXPECT_GT(c.device_runs, c.runs / 4) << "device registers are accessed";
  EXPECT_GT(c.checks, c.runs / 2) << "checks reach the full check";
  EXPECT_GT(c.inline_checks, c.runs) << "branches are taken, and their checks end inline";
}

TEST(CycleDiff, CompiledRandomProgramsChargeExactlyLikeTheStepByStepModel) {
  const RandFixture& f = fixture();
  ASSERT_FALSE(f.functions.empty());
  DiffCounts c;
  for (size_t n = 0; n < f.functions.size(); ++n)
    for (uint64_t state = 0; state < 16; ++state) compare_run(&c, n, state, false);
  expect_reach(c);
}

TEST(CycleDiff, CompiledRandomProgramsEnteredInThePlainTimingStateChargeAlike) {
  const RandFixture& f = fixture();
  ASSERT_FALSE(f.functions.empty());
  DiffCounts c;
  for (size_t n = 0; n < f.functions.size(); ++n)
    for (uint64_t state = 0; state < 16; ++state) compare_run(&c, n, state, true);
  expect_reach(c);
}

#ifdef RAND_PIECES_DIR
// This program's unit holds the functions in pieces, so the comparisons above ran the pieces.
TEST(CycleDiff, TheProgramsRunHereAsPieces) {
  size_t pieces = 0, cross = 0;
  for (const auto& e : std::filesystem::directory_iterator(RAND_PIECES_DIR)) {
    if (e.path().extension() != ".cpp") continue;
    std::ifstream in(e.path());
    for (std::string l; std::getline(in, l);) {
      pieces += l.find("_piece_") != std::string::npos && l.find("uint32_t* st) {") != std::string::npos;
      cross += l.find("{ *st = cyc_st; return ") != std::string::npos;
    }
  }
  EXPECT_GT(pieces, 2 * fixture().functions.size());
  EXPECT_GT(cross, fixture().functions.size()) << "flow and jumps cross from piece to piece";
}
#endif

// A machine whose timing state is random, as code before a block may leave it.
void random_timing(CPUState* ctx, Rng& r) {
  machine_reset(ctx);
  set_switch(0);
  g_psx_cyc_bb_defer = 1;
  for (uint8_t& c : ctx->scoreboard) c = r.below(2) ? 0 : (uint8_t)r.below(8);
  ctx->cur_slot = r.below(2) ? 0 : (uint8_t)r.below(32);
  ctx->pending_load_target = r.below(2) ? 32 : (uint8_t)r.below(32);
  ctx->pending_load_credit = r.below(8);
  ctx->last_load_target = (uint8_t)r.below(33);
  g_psx_cyc_batch = r.below(1000);
}

// A mask over a few registers, so that steps touch the loaded ones often; r0 included.
uint32_t random_mask(Rng& r) {
  uint32_t m = 0;
  for (uint32_t k = r.below(4); k; --k) m |= 1u << r.below(6);
  return m;
}

// Random steps and loads, made by the inline functions on ctx and by the model alike.
void random_steps(CPUState* ctx, CycleModel* m, Rng& r, int trial) {
  for (uint32_t n = 1 + r.below(30); n; --n) {
    ASSERT_TRUE(m->can_step()) << "trial " << trial;
    const uint32_t ms = random_mask(r);
    if (r.below(3) == 0) {
      const uint32_t dest = r.below(6);
      psx_cyc_load_step_body(ctx, dest, ms);
      m->load(dest, ms);
    } else {
      psx_cyc_step(ctx, ms);
      m->step(ms);
    }
  }
}

// The translation-time model alone, on many more sequences than the programs above: from
// the state a load's inline step leaves, every later step and load does to the model what
// the inline functions do to the context, and charges what they add to the batch.
TEST(CycleModel, FollowsTheInlineStepsAndLoadsFromAnInlineLoad) {
  CPUState ctx;
  Rng r{77};
  unsigned compared = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    random_timing(&ctx, r);
    const uint32_t first = r.below(6);
    psx_cyc_load_step_body(&ctx, first, random_mask(r));
    if (ctx.scoreboard[0] != 0) continue;  // the generated code goes dynamic here
    CycleModel m;
    m.after_entry_load(first);
    const uint32_t batch0 = g_psx_cyc_batch;
    random_steps(&ctx, &m, r, trial);
    if (HasFatalFailure()) return;
    EXPECT_EQ(g_psx_cyc_batch - batch0, m.charged) << "trial " << trial;
    for (unsigned k = 0; k < 33; ++k) {
      if (m.known[k]) {
        EXPECT_EQ(ctx.scoreboard[k], m.sb[k]) << "trial " << trial << ", entry " << k;
      }
    }
    EXPECT_EQ(ctx.cur_slot, m.cur_slot) << "trial " << trial;
    EXPECT_EQ(ctx.pending_load_target, m.pending_target) << "trial " << trial;
    EXPECT_EQ(ctx.pending_load_credit, m.pending_credit) << "trial " << trial;
    if (m.last_known) {
      EXPECT_EQ(ctx.last_load_target, m.last_target) << "trial " << trial;
    }
    ++compared;
  }
  EXPECT_GT(compared, 1000u);
}

// The timing fields the cycle functions keep in the context.
struct Timing {
  uint8_t scoreboard[33], cur_slot, last_load_target, pending_load_target;
  uint32_t pending_load_credit;
};

Timing timing_of(const CPUState& c) {
  Timing t;
  std::memcpy(t.scoreboard, c.scoreboard, sizeof t.scoreboard);
  t.cur_slot = c.cur_slot;
  t.last_load_target = c.last_load_target;
  t.pending_load_target = c.pending_load_target;
  t.pending_load_credit = c.pending_load_credit;
  return t;
}

// From either way into the model (an inline load's step, or a plain timing state found at a
// block start), random steps and loads: the model charges what the inline functions add to
// the batch, and its statements, applied to the context as the model took it over, leave
// exactly the timing state the inline functions left.
TEST(CycleModel, BringsTheContextUpToTheStateTheInlineFunctionsLeave) {
  CPUState ctx;
  Rng r{91};
  unsigned plain = 0, load = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    random_timing(&ctx, r);
    CycleModel m;
    const bool from_plain = r.below(2);
    if (from_plain) {
      set_plain_timing(&ctx);
      m.plain_entry();
      ++plain;
    } else {
      const uint32_t first = r.below(6);
      psx_cyc_load_step_body(&ctx, first, random_mask(r));
      if (ctx.scoreboard[0] != 0) continue;  // the generated code goes dynamic here
      m.after_entry_load(first);
      ++load;
    }
    CPUState entry = ctx;
    const uint32_t batch0 = g_psx_cyc_batch;
    random_steps(&ctx, &m, r, trial);
    if (HasFatalFailure()) return;
    EXPECT_EQ(g_psx_cyc_batch - batch0, m.charged) << "trial " << trial;
    m.apply(&entry);
    const Timing want = timing_of(ctx), got = timing_of(entry);
    EXPECT_EQ(std::memcmp(want.scoreboard, got.scoreboard, sizeof want.scoreboard), 0) << "trial " << trial;
    EXPECT_EQ(want.cur_slot, got.cur_slot) << "trial " << trial;
    EXPECT_EQ(want.last_load_target, got.last_load_target) << "trial " << trial;
    EXPECT_EQ(want.pending_load_target, got.pending_load_target) << "trial " << trial;
    EXPECT_EQ(want.pending_load_credit, got.pending_load_credit) << "trial " << trial;
  }
  EXPECT_GT(plain, 2000u);
  EXPECT_GT(load, 1000u);
}

}  // namespace
