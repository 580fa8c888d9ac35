// C++ emission of a Program: one function per function start (continuation stubs, alias
// bodies and alias entries beside it), the untranslated-address stubs, and the dispatch unit.
//
// Layout of a generated function: the prologue (defer depth, entry marker, the resume switch
// on pc), then the home instructions in address order. A block start a has the label E_a,
// where jumps and resumes land: precise-slice offer (game form) and the instruction-cache
// fetch when a is inside a 16-byte line (at a line start every path fetches). Straight-line
// flow arriving at a block start enters at F_a: at a mid-line one it skips that fetch, at a
// line start (hot code) it skips the switch read. Every taken transfer flushes the cycle
// batch and checks interrupts; leaving stores the successor in pc and jumps to `leave`, which
// ends the function.
//
// Hot code (game code and the BIOS functions named hot) also has: R_a after the switch read
// at a block start that a direct transfer or straight-line flow targets, where a back edge
// whose check ended inline goes on; from the start of a block found in the plain timing state,
// or from its first load, steps and loads charged at translation time (the known-state form,
// cycle_model.h); and for a loop that runs straight from its head to its back edge, copies of
// the loop body (Q_b, after the home instructions) that start from the state the back edge
// leaves, leaving through N_b, the instruction after the back edge.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "tools/recompiler/emit_units.h"
#include "tools/recompiler/function_emitter.h"
#include "tools/recompiler/recompiler.h"

namespace PSXTrelvik::Recompiler {

namespace emit_detail {

uint32_t g_copy_locals = 0;

bool FunctionEmitter::known_ok(const Insn& i) const {
  if (timing_pure(i)) return true;
  switch (i.op) {
    case Op::LW:
    case Op::LH:
    case Op::LHU:
    case Op::LB:
    case Op::LBU:
    case Op::SB:
    case Op::SH:
    case Op::SW:
    case Op::SWL:
    case Op::SWR:
    case Op::MULT:
    case Op::MULTU:
    case Op::DIV:
    case Op::DIVU:
    case Op::MFHI:  // where the current slot holds no credit after its step (stall_known)
    case Op::MFLO:
      return true;
    default:
      return false;
  }
}

// Whether a move from HI/LO can wait for the multiply or divide in the known state: the wait
// eats the current slot's credit, which the model must know to be none after the move's step.
bool FunctionEmitter::stall_known(const Insn& i) const {
  CycleModel m = cm_;
  if (!m.can_step()) return false;
  m.step(i.step_mask());
  return m.cur_own || (m.known[m.cur_slot] && m.sb[m.cur_slot] == 0);
}

std::string FunctionEmitter::emit_stall() {
  if (!kn_) return "psx_muldiv_stall(ctx);";
  emit_dyn_steps();  // the wait reads the clock, and may commit it
  emit_known_charge();
  copy_batch_free_ = false;
  return std::string("if (cyc_dyn) psx_muldiv_stall(ctx); else ") +
         (in_copy_ ? "if (psx_muldiv_stall_nc(ctx)) q_win = 0u;" : "(void)psx_muldiv_stall_nc(ctx);");
}

uint32_t FunctionEmitter::block_length(uint32_t a) const {
  uint32_t n = 0;
  for (uint32_t q = a;;) {
    auto it = f_.code.find(q);
    if (it == f_.code.end()) break;
    ++n;
    if (it->second.is_transfer()) {
      ++n;
      break;
    }
    q += 4;
    if (q >= f_.range_hi || !f_.code.count(q) || f_.labels.count(q)) break;
  }
  return n;
}

void FunctionEmitter::emit_slice(uint32_t a) {
  if (bios_) return;
  body_line("if (g_psx_precise_slice && psx_slice_block_impl(ctx, " + hx(a) + ", " +
            std::to_string(block_length(a)) + "u, 0)) goto leave;");
}

// The label where straight-line flow enters the instruction at a.
std::string FunctionEmitter::seq_label(uint32_t a) {
  need_seq_.insert(a);
  if (f_.labels.count(a)) return label('F', a);
  return label('S', a);
}

void FunctionEmitter::emit_position(uint32_t a, const Insn& i) {
  const bool entered = f_.labels.count(a) || need_seq_.count(a) || !falls_;
  if (f_.labels.count(a) || need_seq_.count(a)) end_known();
  if (run_left_ && (a != run_next_ || entered))
    throw RecompileError("internal: a cycle run of " + f_.name + " broken at 0x" + hex8(a));
  if (f_.labels.count(a)) {
    cuts_.push_back({out_.size(), a, home_insns_, falls_, label('F', a)});
    if (a & 15) {
      const bool need_f = falls_ || need_seq_.count(a);
      if (falls_) body_line("goto " + label('F', a) + ";");
      line(label('E', a) + ":;");
      emit_slice(a);
      emit_state();
      emit_resume_label(a);
      emit_fetch(a);
      if (need_f) {
        if (!bios_) {
          body_line("goto " + label('B', a) + ";");
          line(label('F', a) + ":;");
          emit_slice(a);
          line(label('B', a) + ":;");
        } else {
          line(label('F', a) + ":;");
        }
      }
    } else {
      // Straight-line flow into a line start (F_) offers the slice and goes on at the line
      // fetch: the switches it read still hold.
      const bool need_f = falls_ || need_seq_.count(a);
      if (need_f) {
        line(label('F', a) + ":;");
        if (hot_) {
          emit_slice(a);
          body_line("goto " + label('R', a) + ";");
        }
      }
      line(label('E', a) + ":;");
      emit_slice(a);
      emit_state();
      emit_resume_label(a, need_f);
      emit_fetch(a);
    }
    forget_constants();
    begin_plain(a);
  } else {
    if (need_seq_.count(a)) {
      line(label('S', a) + ":;");
      forget_constants();
    }
    if ((a & 15) == 0) emit_fetch(a);
    if (need_seq_.count(a)) begin_plain(a);
  }
  falls_ = true;
  emit_insn(a, i, false);
}

// May the steps of later instructions be charged before this one runs? Only where nothing
// in it reads or moves the clock, the scoreboard or a pending load, and it cannot leave.
bool FunctionEmitter::timing_pure(const Insn& i) const {
  switch (i.op) {
    case Op::SLL:
    case Op::SRL:
    case Op::SRA:
    case Op::SLLV:
    case Op::SRLV:
    case Op::SRAV:
    case Op::MTHI:
    case Op::MTLO:
    case Op::ADDU:
    case Op::SUBU:
    case Op::AND:
    case Op::OR:
    case Op::XOR:
    case Op::NOR:
    case Op::SLT:
    case Op::SLTU:
    case Op::ADDIU:
    case Op::SLTI:
    case Op::SLTIU:
    case Op::ANDI:
    case Op::ORI:
    case Op::XORI:
    case Op::LUI:
      return true;
    case Op::ADD:
    case Op::ADDI:
    case Op::SUB:
      return !bios_;  // the BIOS form traps on overflow
    default:
      return i.is_transfer();  // the condition and the link are plain register work
  }
}

// The step of the instruction at a, together with those of the instructions that follow it
// in the same 16-byte line while each one before them is timing-pure (a run ends at a load,
// a block start, a delay slot and a line start). Charged up front in one piece where the
// closed form applies (psx_cyc_run_group); otherwise step by step.
void FunctionEmitter::emit_step(uint32_t a, const Insn& i) {
  if (run_left_) {
    if (a != run_next_)
      throw RecompileError("internal: a cycle run of " + f_.name + " broken at 0x" + hex8(a));
    --run_left_;
    run_next_ += 4;
    return;
  }
  if (kn_) {
    if (cm_.can_step()) {
      cm_.step(i.step_mask());
      kn_dyn_.push_back(i.step_mask() & ~1u);
      return;
    }
    end_known();
  }
  std::vector<uint32_t> masks{i.step_mask() & ~1u};
  Insn cur = i;
  bool cur_slot = step_in_delay_slot_;
  while (!cur_slot && masks.size() < 4 && timing_pure(cur)) {
    const uint32_t q = a + 4 * (uint32_t)masks.size();
    if ((q & 15) == 0 || f_.labels.count(q) || need_seq_.count(q)) break;
    Insn next;
    if (cur.is_transfer()) {
      next = decode(m_.word_at(q));
    } else {
      auto it = f_.code.find(q);
      if (it == f_.code.end()) break;
      next = it->second;
    }
    if (!next.valid() || next.is_load() || next.is_transfer()) break;
    masks.push_back(next.step_mask() & ~1u);
    cur_slot = cur.is_transfer();
    cur = next;
  }
  const unsigned n = (unsigned)masks.size();
  if (n == 1 && !hot_) {
    body_line(masks[0] ? "psx_cyc_step(ctx, " + hxs(masks[0]) + ");" : "psx_cyc_step(ctx);");
    return;
  }
  run_left_ = n - 1;
  run_next_ = a + 4;
  std::string steps = "psx_cyc_run_steps(ctx, " + std::to_string(n) + "u";
  for (unsigned k = 0; k < 4; ++k) steps += ", " + hxs(k < n ? masks[k] : 0u);
  steps += ");";
  if (!hot_) {  // one call per group
    body_line(steps);
    return;
  }
  std::string group = "if (!psx_cyc_run_group_st(ctx, cyc_st, " + std::to_string(n) + "u";
  for (unsigned k = 0; k < 4; ++k) group += ", " + hxs(k < n ? masks[k] : 0u);
  body_line(group + "))");
  body_line("  " + steps);
}

// The register to split a load's address at: where the address register was just summed
// from two others, the one of them that the sum did not overwrite; else the address register.
unsigned FunctionEmitter::split_base(uint32_t a, const Insn& i) const {
  if (i.rs == 0 || f_.labels.count(a)) return i.rs;
  auto prev = f_.code.find(a - 4);
  if (prev == f_.code.end()) return i.rs;
  const Insn& p = prev->second;
  if (p.op != Op::ADDU || p.rd != i.rs) return i.rs;
  if (p.rs != p.rd && p.rs != 0) return p.rs;
  if (p.rt != p.rd && p.rt != 0) return p.rt;
  return i.rs;
}

std::string FunctionEmitter::address_expr(const Insn& i, bool* is_const, uint32_t* value) const {
  if (known_[i.rs].on) {
    *is_const = true;
    *value = known_[i.rs].v + (uint32_t)i.simm();
    return hx(*value);
  }
  *is_const = false;
  if (i.simm() == 0) return reg(i.rs);
  return reg(i.rs) + " + " + hx((uint32_t)i.simm());
}

void FunctionEmitter::track_constants(const Insn& i) {
  auto set = [&](unsigned r, bool on, uint32_t v) {
    if (r) known_[r] = {on, v};
  };
  const Known s = known_[i.rs], t = known_[i.rt];
  switch (i.op) {
    case Op::LUI:
      set(i.rt, true, (uint32_t)i.imm() << 16);
      break;
    case Op::ADDIU:
      set(i.rt, s.on, s.v + (uint32_t)i.simm());
      break;
    case Op::ORI:
      set(i.rt, s.on, s.v | i.imm());
      break;
    case Op::ANDI:
      set(i.rt, s.on, s.v & i.imm());
      break;
    case Op::ADDU:
      set(i.rd, s.on && t.on, s.v + t.v);
      break;
    case Op::OR:
      set(i.rd, s.on && t.on, s.v | t.v);
      break;
    case Op::SLL:
      set(i.rd, t.on, t.v << i.sa);
      break;
    case Op::SYSCALL:
      forget_constants();
      break;
    default:
      for (unsigned r = 1; r < 32; ++r)
        if (in_set(i.writes(), r)) known_[r].on = false;
      break;
  }
}

void FunctionEmitter::emit_pending_write(const Pending& pending) {
  if (pending.on) body_line(reg(pending.rt) + " = ld" + std::to_string(pending.id) + ";");
}

void FunctionEmitter::emit_load(uint32_t a, const Insn& i, bool delay_slot) {
  const uint32_t mask = i.step_mask();
  bool is_const;
  uint32_t c = 0;
  const std::string ea = address_expr(i, &is_const, &c);
  const unsigned rt = i.rt;
  std::string value;
  const bool word = i.op == Op::LW, half = i.op == Op::LH || i.op == Op::LHU;
  const std::string args = ", " + std::to_string(rt) + "u, " + hxs(mask) + ")";
  const bool ram_const = (word || half) && is_const && (c & 0x1F800000u) == 0 &&
                         (c & 0x1FFFFFu) <= (word ? 0x1FFFFCu : 0x1FFFFEu) &&
                         (c & (word ? 3u : 1u)) == 0;
  const std::string byte_load = hot_ ? "psx_cyc_load_byte_ram_st(ctx, cyc_st, " : "psx_cyc_load_byte_ram(ctx, ";
  switch (i.op) {
    case Op::LW:
      value = ram_const ? std::string(hot_ ? "psx_gen_load_word_const_st(ctx, cyc_st, "
                                           : "psx_gen_load_word_const(ctx, ") + ea + args
                        : std::string(hot_ ? "psx_cyc_load_word_st(ctx, cyc_st, " : "psx_cyc_load_word(ctx, ") + "ea" + args;
      break;
    case Op::LH:
    case Op::LHU: {
      const std::string h =
          ram_const ? std::string(hot_ ? "psx_gen_load_half_const_st(ctx, cyc_st, " : "psx_gen_load_half_const(ctx, ") + ea + args
                    : std::string(hot_ ? "psx_cyc_load_half_st(ctx, cyc_st, " : "psx_cyc_load_half(ctx, ") + "ea" + args;
      value = i.op == Op::LH ? "(uint32_t)(int32_t)(int16_t)" + h : "(uint32_t)" + h;
      break;
    }
    case Op::LB:
      value = "(uint32_t)(int32_t)(int8_t)" + byte_load + "ea" + args;
      break;
    case Op::LBU:
      value = "(uint32_t)" + byte_load + "ea" + args;
      break;
    case Op::LWL:
      value = "psx_lwl(ctx, ea, " + reg(rt) + args;
      break;
    case Op::LWR:
      value = "psx_lwr(ctx, ea, " + reg(rt) + args;
      break;
    default:
      break;
  }
  // Load delay (kernel and ROM code, as the console runs it): the next instruction still
  // sees the old value; the loaded one lands after it, unless that instruction writes the
  // register itself, whose later write then stands. An LWL/LWR there merges into it.
  enum { Immediate, Defer, Drop } mode = Immediate;
  if (rt != 0 && !delay_slot && delayed_load_region(a)) {
    auto next = f_.code.find(a + 4);
    const bool next_home = next != f_.code.end() && !f_.labels.count(a + 4);
    if (next_home) {
      const Insn& n = next->second;
      if ((n.op == Op::LWL || n.op == Op::LWR) && n.rt == rt)
        mode = Immediate;
      else if (in_set(n.writes(), rt))
        mode = Drop;
      else if (in_set(n.reads(), rt))
        mode = Defer;
    }
  }
  auto assign = [&](const std::string& v) {
    if (mode == Defer) {
      const unsigned id = next_id_++;
      body_line("ld" + std::to_string(id) + " = " + v + ";");
      pending_ = {true, rt, id};
    } else if (mode == Drop || rt == 0) {
      body_line("(void)" + v + ";");
    } else {
      body_line(reg(rt) + " = " + v + ";");
    }
  };
  // The known-state form for the plain loads of hot code (see end_known): the first load of a
  // block enters it where its inline step runs, later ones cost what the model says.
  if (hot_ && plain_load(i)) {
    // Where the inline path does not apply, the out-of-line full form decides afresh (as the
    // *_st forms' own slow paths do): a call, not another copy of the charging logic.
    std::string cast, raw, addr_ok, out;
    unsigned bits;
    const std::string out_args = "(ctx, ea, " + std::to_string(rt) + "u, " + hxs(mask) + ")";
    if (word) {
      out = "psx_cyc_load_word_out" + out_args;
      raw = "psx_cyc_ram_word(ea)";
      bits = 2;
      if (!ram_const) addr_ok = " && !(ea & 0x1F800000u) && (ea & 0x1FFFFFu) <= 0x1FFFFCu";
    } else if (half) {
      cast = i.op == Op::LH ? "(uint32_t)(int32_t)(int16_t)" : "(uint32_t)";
      out = "psx_cyc_load_half_out" + out_args;
      raw = "psx_cyc_ram_half(ea)";
      bits = 2;
      if (!ram_const) addr_ok = " && !(ea & 0x1F800000u) && (ea & 0x1FFFFFu) <= 0x1FFFFEu";
    } else {
      cast = i.op == Op::LB ? "(uint32_t)(int32_t)(int8_t)" : "(uint32_t)";
      out = "psx_cyc_load_byte_ram_out" + out_args;
      raw = "psx_cyc_ram_byte(ea)";
      bits = 4;
      addr_ok = " && !(ea & 0x1F800000u) && ea < 0xC0000000u";
    }
    if (kn_ && !cm_.can_step()) end_known();
    if (kn_) emit_dyn_steps();
    body_line("{");
    body_line("const uint32_t ea = " + ea + ";");
    if (bios_ && (word || half)) emit_align_check(a, word ? 3u : 1u, is_const, c);
    body_line("uint32_t lv;");
    if (kn_) {
      // In a loop's copy, the common case first: a KSEG0 address in the first mirror of RAM.
      if (in_copy_ && !ram_const) {
        const std::string last = word ? "0x1FFFFCu" : half ? "0x1FFFFEu" : "0x1FFFFFu";
        const std::string fn = word ? "psx_cyc_ram_word_at(" : half ? "psx_cyc_ram_half_at(" : "psx_cyc_ram_byte_at(";
        // The address is taken as a register plus the rest, summed in 64 bits: the register
        // that stays put over a loop (a table's base) is then added to the RAM pointer once,
        // where the copy is entered (copy_bases_), off the chain of the loads that index it.
        // Any register gives the same address.
        const unsigned sb = is_const || i.rs == 0 ? 0u : split_base(a, i);
        const std::string b = sb ? reg(sb) : std::string();
        const std::string parts = b.empty() ? "ea, 0u" : b + ", ea - " + b;
        const std::string at = !sb ? "qram + ea, 0u"
                               : in_set(copy_bases_, sb) ? copy_base(sb) + ", ea - " + b
                                                         : "qram + " + b + ", ea - " + b;
        uses_qram_ = true;
        body_line("if (__builtin_expect(!cyc_dyn && (cyc_st & " + hxs(bits) + ") && psx_cyc_k0_split_in(" + parts +
                  ", " + last + "), 1)) lv = " + cast + fn + at + ");");
        body_line("else if (__builtin_expect(!cyc_dyn && (cyc_st & " + hxs(bits) + ")" + addr_ok + ", 1)) lv = " +
                  cast + raw + ";");
      } else {
        body_line("if (__builtin_expect(!cyc_dyn && (cyc_st & " + hxs(bits) + ")" + addr_ok + ", 1)) lv = " + cast +
                  raw + ";");
      }
      body_line("else { " + cold_switch() + write_back() + "lv = " + cast + out + "; }");
      cm_.load(rt, mask);
    } else {
      const uint32_t need = bits | 1u;
      body_line("if (__builtin_expect((cyc_st & " + hxs(need) + ") == " + hxs(need) +
                " && g_psx_cyc_batch < 0x80000000u" + addr_ok + ", 1)) {");
      body_line("  psx_cyc_load_step_body(ctx, " + std::to_string(rt) + "u, " + hxs(mask) + ");");
      body_line("  cyc_dyn = ctx->scoreboard[0] != 0;");
      body_line("  lv = " + cast + raw + ";");
      body_line("} else {");
      body_line("  cyc_dyn = 1u;");
      emit_write_back("  ");
      body_line("  lv = " + cast + out + ";");
      body_line("}");
      kn_ = true;
      uses_dyn_ = true;
      cm_.after_entry_load(rt);
    }
    assign("lv");
    body_line("}");
    return;
  }
  body_line("{");
  if (!ram_const) body_line("const uint32_t ea = " + ea + ";");
  if (bios_ && (word || half)) {
    const uint32_t align = word ? 3u : 1u;
    if (is_const) {
      if (c & align) body_line("psx_unaligned_access(ctx, ea, " + hx(a) + "); goto leave;");
    } else {
      body_line("if (ea & " + hxs(align) + ") { psx_unaligned_access(ctx, ea, " + hx(a) +
                "); goto leave; }");
    }
  }
  assign(value);
  body_line("}");
}

void FunctionEmitter::emit_store(uint32_t a, const Insn& i) {
  copy_batch_free_ = false;  // a device may add to the batch
  emit_step(a, i);
  if (kn_) emit_dyn_steps();
  bool is_const;
  uint32_t c = 0;
  const std::string ea = address_expr(i, &is_const, &c);
  body_line("{");
  body_line("const uint32_t ea = " + ea + ";");
  if (bios_ && (i.op == Op::SW || i.op == Op::SH)) emit_align_check(a, i.op == Op::SW ? 3u : 1u, is_const, c);
  // A store may reach a device register, which sees the clock.
  if (kn_) emit_known_charge();
  body_line("g_debug_last_store_pc = " + hx(a) + ";");
  emit_write_back();
  const std::string v = reg(i.rt);
  switch (i.op) {
    case Op::SB:
      body_line("ctx->write_byte(ea, " + (i.rt ? v + " & 0xFFu" : v) + ");");
      break;
    case Op::SH:
      body_line("ctx->write_half(ea, " + (i.rt ? v + " & 0xFFFFu" : v) + ");");
      break;
    case Op::SW:
      body_line("ctx->write_word(ea, " + v + ");");
      break;
    case Op::SWL:
      body_line("psx_swl(ctx, ea, " + v + ");");
      break;
    case Op::SWR:
      body_line("psx_swr(ctx, ea, " + v + ");");
      break;
    default:
      break;
  }
  // A store outside main RAM may reach a device register and change what the loop's next
  // interrupt check finds.
  if (in_copy_) body_line("if ((ea & 0x1F800000u) || ea >= 0xC0000000u) q_win = 0u;");
  // What a device did to the batch: the known path's later adds must not wrap it.
  if (kn_)
    body_line("if (__builtin_expect(g_psx_cyc_batch >= 0x80000000u, 0) && !cyc_dyn) { " + cm_.store_state() +
              "cyc_dyn = 1u; }");
  body_line("}");
}

void FunctionEmitter::emit_insn(uint32_t a, const Insn& i, bool delay_slot) {
  line("  /* " + hex8(a) + ": " + i.disasm() + " */");
  Pending prev = pending_;
  pending_ = Pending{};
  step_in_delay_slot_ = delay_slot;
  if (kn_ && (!known_ok(i) || ((i.op == Op::MFHI || i.op == Op::MFLO) && !stall_known(i)))) end_known();
  if (i.is_transfer()) {
    emit_transfer(a, i, prev);
    return;
  }
  const std::string d = std::to_string(i.rd), t = std::to_string(i.rt);
  auto set = [&](unsigned r, const std::string& expr) {
    if (r) body_line(reg(r) + " = " + expr + ";");
  };
  const std::string rs = reg(i.rs), rt = reg(i.rt);
  if (i.is_load()) {
    emit_load(a, i, delay_slot);
    track_constants(i);
    emit_pending_write(prev);
    return;
  }
  if (i.is_store()) {
    emit_store(a, i);
    emit_pending_write(prev);
    return;
  }
  if (i.op != Op::Invalid) emit_step(a, i);
  if (kn_ && (i.op == Op::MULT || i.op == Op::MULTU || i.op == Op::DIV || i.op == Op::DIVU)) {
    emit_dyn_steps();  // the start of the result's latency reads the clock
    emit_known_charge();
  }
  switch (i.op) {
    case Op::SLL:
      if (i.word) set(i.rd, rt + " << " + std::to_string(i.sa));
      break;
    case Op::SRL:
      set(i.rd, rt + " >> " + std::to_string(i.sa));
      break;
    case Op::SRA:
      set(i.rd, "(uint32_t)((int32_t)" + rt + " >> " + std::to_string(i.sa) + ")");
      break;
    case Op::SLLV:
      set(i.rd, rt + " << (" + rs + " & 31u)");
      break;
    case Op::SRLV:
      set(i.rd, rt + " >> (" + rs + " & 31u)");
      break;
    case Op::SRAV:
      set(i.rd, "(uint32_t)((int32_t)" + rt + " >> (" + rs + " & 31u))");
      break;
    case Op::SYSCALL:
      // Both forms: EPC must be this address (in a delay slot the branch's, with Cause.BD set
      // for the exception the runtime raises for any number but 1..3, as the interpreter and
      // the CPU have it), and a call that switched threads or ran the exception handler leaves
      // through the pc it set (see README).
      body_line("ctx->pc = " + hx(delay_slot ? a - 4 : a) + ";");
      body_line(std::string("if (ctx->gpr[4] - 1u > 2u) ctx->cop0[13] = ") +
                (delay_slot ? "ctx->cop0[13] | 0x80000000u;" : "ctx->cop0[13] & 0x7FFFFFFFu;"));
      body_line("if (psx_syscall(ctx, " + hxs(i.code20()) + ")) goto leave;");
      emit_state();
      break;
    case Op::BREAK:
      if (bios_) body_line("psx_break(ctx, " + hxs(i.code20()) + ", " + hx(a) + "); goto leave;");
      break;
    case Op::MFHI:
      body_line(emit_stall());
      set(i.rd, "ctx->hi");
      break;
    case Op::MFLO:
      body_line(emit_stall());
      set(i.rd, "ctx->lo");
      break;
    case Op::MTHI:
      body_line("ctx->hi = " + rs + ";");
      break;
    case Op::MTLO:
      body_line("ctx->lo = " + rs + ";");
      break;
    case Op::MULT:
      body_line("{ const uint32_t lat = psx_mult_latency_s((int32_t)" + rs +
                "); const int64_t prod = (int64_t)(int32_t)" + rs + " * (int64_t)(int32_t)" + rt +
                "; ctx->lo = (uint32_t)prod; ctx->hi = (uint32_t)((uint64_t)prod >> 32); "
                "psx_muldiv_set(ctx, lat); }");
      break;
    case Op::MULTU:
      body_line("{ const uint32_t lat = psx_mult_latency_u(" + rs +
                "); const uint64_t prod = (uint64_t)" + rs + " * (uint64_t)" + rt +
                "; ctx->lo = (uint32_t)prod; ctx->hi = (uint32_t)(prod >> 32); psx_muldiv_set(ctx, "
                "lat); }");
      break;
    case Op::DIV:
    case Op::DIVU:
      if (i.rt == 0) {  // dividing by r0: the console's divide-by-zero results
        if (i.op == Op::DIV)
          body_line("{ const int32_t n = (int32_t)" + rs +
                    "; ctx->hi = (uint32_t)n; ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u; }");
        else
          body_line("ctx->hi = " + rs + "; ctx->lo = 0xFFFFFFFFu;");
        body_line("psx_muldiv_set(ctx, 37u);");
        break;
      }
      if (i.op == Op::DIVU) {
        body_line("{ const uint32_t n = " + rs + ", dv = " + rt + ";");
        body_line(
            "  if (dv == 0) { ctx->hi = n; ctx->lo = 0xFFFFFFFFu; } else { ctx->lo = n / dv; "
            "ctx->hi = n % dv; }");
        body_line("  psx_muldiv_set(ctx, 37u); }");
        break;
      }
      // Division by zero and the one overflowing quotient give what the console gives.
      body_line("{ const int32_t n = (int32_t)" + rs + ", dv = (int32_t)" + rt + ";");
      body_line("  if (dv == 0) { ctx->hi = (uint32_t)n; ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u; }");
      body_line(
          "  else if (n == (-2147483647 - 1) && dv == -1) { ctx->lo = 0x80000000u; ctx->hi = 0u; "
          "}");
      body_line("  else { ctx->lo = (uint32_t)(n / dv); ctx->hi = (uint32_t)(n % dv); }");
      body_line("  psx_muldiv_set(ctx, 37u); }");
      break;
    case Op::ADD:
    case Op::ADDI:
    case Op::SUB: {
      const bool sub = i.op == Op::SUB;
      const std::string y = i.op == Op::ADDI ? hx((uint32_t)i.simm()) : rt;
      const unsigned dst = i.op == Op::ADDI ? i.rt : i.rd;
      if (bios_) {
        body_line("{ const uint32_t x = " + rs + ", y = " + y + ", s = x " + (sub ? "-" : "+") +
                  " y;");
        body_line(std::string("  if (((x ^ ") + (sub ? "y" : "s") +
                  ") & (x ^ s)) >> 31) { ctx->pc = " + hx(a) +
                  "; psx_arith_overflow(ctx); goto leave; }");
        if (dst) body_line("  " + reg(dst) + " = s;");
        body_line("}");
      } else {
        set(dst, rs + (sub ? " - " : " + ") + y);
      }
      break;
    }
    case Op::ADDU:
      set(i.rd, rs + " + " + rt);
      break;
    case Op::SUBU:
      set(i.rd, rs + " - " + rt);
      break;
    case Op::AND:
      set(i.rd, rs + " & " + rt);
      break;
    case Op::OR:
      set(i.rd, rs + " | " + rt);
      break;
    case Op::XOR:
      set(i.rd, rs + " ^ " + rt);
      break;
    case Op::NOR:
      set(i.rd, "~(" + rs + " | " + rt + ")");
      break;
    case Op::SLT:
      set(i.rd, "(int32_t)" + rs + " < (int32_t)" + rt + " ? 1u : 0u");
      break;
    case Op::SLTU:
      set(i.rd, rs + " < " + rt + " ? 1u : 0u");
      break;
    case Op::ADDIU:
      set(i.rt, i.rs ? rs + " + " + hx((uint32_t)i.simm()) : hx((uint32_t)i.simm()));
      break;
    case Op::SLTI:
      set(i.rt, "(int32_t)" + rs + " < " + std::to_string(i.simm()) + " ? 1u : 0u");
      break;
    case Op::SLTIU:
      set(i.rt, rs + " < " + hx((uint32_t)i.simm()) + " ? 1u : 0u");
      break;
    case Op::ANDI:
      set(i.rt, rs + " & " + hxs(i.imm()));
      break;
    case Op::ORI:
      set(i.rt, i.rs ? rs + " | " + hxs(i.imm()) : hxs(i.imm()));
      break;
    case Op::XORI:
      set(i.rt, rs + " ^ " + hxs(i.imm()));
      break;
    case Op::LUI:
      set(i.rt, hx((uint32_t)i.imm() << 16));
      break;
    case Op::MFC0:
      set(i.rt, "ctx->cop0[" + d + "]");
      // As for the interpreter: the move retires like a load that brings no credit.
      body_line("ctx->pending_load_target = " + t + "; ctx->pending_load_credit = 0u;");
      break;
    case Op::MTC0:
      // Only the two software-interrupt bits of Cause are writable.
      if (i.rd == 13)
        body_line("ctx->cop0[13] = (ctx->cop0[13] & ~0x300u) | (" + rt + " & 0x300u);");
      else
        body_line("ctx->cop0[" + d + "] = " + rt + ";");
      break;
    case Op::RFE:
      body_line("ctx->cop0[12] = (ctx->cop0[12] & ~0xFu) | ((ctx->cop0[12] >> 2) & 0xFu);");
      body_line("psx_rfe_mark_escape();");
      break;
    case Op::MFC2:
    case Op::CFC2: {
      body_line("psx_gte_read(ctx, " + t + "u);");
      const bool data = i.op == Op::MFC2;
      const bool direct = in_set(data ? kGteDataReadDirect : kGteCtrlReadDirect, i.rd);
      const std::string src =
          direct ? (data ? "ctx->cop2_data[" : "ctx->cop2_ctrl[") + d + "]"
                 : (data ? "gte_read_data(ctx, " : "gte_read_ctrl(ctx, ") + d + "u)";
      if (i.rt)
        set(i.rt, src);
      else if (!direct)
        body_line("(void)" + src + ";");
      break;
    }
    case Op::MTC2:
    case Op::CTC2: {
      body_line("psx_gte_stall(ctx);");
      const bool data = i.op == Op::MTC2;
      if (in_set(data ? kGteDataWriteDirect : kGteCtrlWriteDirect, i.rd))
        body_line((data ? "ctx->cop2_data[" : "ctx->cop2_ctrl[") + d + "] = " + rt + ";");
      else
        body_line((data ? "gte_write_data(ctx, " : "gte_write_ctrl(ctx, ") + d + "u, " + rt + ");");
      break;
    }
    case Op::COP2:
      body_line("gte_execute(ctx, " + hx(i.cop2_command()) + ");");
      break;
    case Op::LWC2: {
      bool is_const;
      uint32_t c;
      const std::string ea = address_expr(i, &is_const, &c);
      body_line("psx_gte_stall(ctx);");
      body_line("{ const uint32_t v = psx_cyc_lwc2_read(ctx, " + ea + ");");
      if (in_set(kGteDataWriteDirect, i.rt))
        body_line("  ctx->cop2_data[" + t + "] = v; }");
      else
        body_line("  gte_write_data(ctx, " + t + "u, v); }");
      break;
    }
    case Op::SWC2: {
      bool is_const;
      uint32_t c;
      const std::string ea = address_expr(i, &is_const, &c);
      body_line("psx_gte_stall(ctx);");
      body_line("{ const uint32_t ea = " + ea + ";");
      body_line("  g_debug_last_store_pc = " + hx(a) + ";");
      const std::string v = in_set(kGteDataReadDirect, i.rt) ? "ctx->cop2_data[" + t + "]"
                                                             : "gte_read_data(ctx, " + t + "u)";
      body_line("  ctx->write_word(ea, " + v + ");");
      if (!bios_) body_line("  gte_precision_store_word(ea, " + t + "u);");
      body_line("}");
      break;
    }
    case Op::Invalid:
      // Kept only outside strict mode: the runtime's unknown-address trap takes over here.
      body_line("psx_cyc_batch_flush();");
      body_line("psx_unknown_dispatch(ctx, " + hx(bios_ ? m_.rom_form(a) : a) + ", " +
                hx(bios_ ? m_.key_of(a) : (a & 0x1FFFFFFFu)) + ");");
      body_line("goto leave;");
      break;
    default:
      break;
  }
  track_constants(i);
  emit_pending_write(prev);
  if (!delay_slot) plain_after(a, i);
}

// After an instruction the known-state form does not cover (a GTE command, a move to a
// coprocessor, LWC2/SWC2, a system call, the BIOS's trapping ADD): where the block goes on with
// instructions it covers, their timing state is tested afresh, as at a block start. Not after those
// that leave a load pending (the test would fail).
void FunctionEmitter::plain_after(uint32_t a, const Insn& i) {
  if (!hot_ || kn_ || run_left_ || pending_.on || known_ok(i)) return;
  if (i.op == Op::MFC0 || i.op == Op::MFC2 || i.op == Op::CFC2 || i.op == Op::BREAK || i.op == Op::Invalid) return;
  const uint32_t n = a + 4;
  auto next = f_.code.find(n);
  if (n >= f_.range_hi || next == f_.code.end() || f_.labels.count(n) || need_seq_.count(n)) return;
  if (!known_ok(next->second) || next->second.is_transfer()) return;
  begin_plain(n);
}

void FunctionEmitter::emit_check(const std::string& target, const std::string& add) {
  if (hot_) {
    body_line("if (!psx_check_interrupts_fast_try_st(ctx, cyc_st, " + add + ")) psx_check_interrupts_at(ctx, " +
              target + ");");
  } else {
    body_line("psx_cyc_batch_flush_out();");
    body_line("psx_check_interrupts_at(ctx, " + target + ");");
  }
}

void FunctionEmitter::emit_taken(uint32_t target, const std::string& add) {
  emit_write_back();
  uint32_t run;
  const bool local = m_.locate(target, &run) && f_.labels.count(run) && f_.code.count(run);
  if (local && hot_) {
    body_line("if (psx_check_interrupts_fast_try_st(ctx, cyc_st, " + add + ")) { " +
              (bios_ ? std::string() : std::string("if (!g_psx_precise_slice) ")) + "goto " + label('R', run) +
              "; } else psx_check_interrupts_at(ctx, " + hx(target) + ");");
    body_line("goto " + label('E', run) + ";");
    return;
  }
  emit_check(hx(target), add);
  if (local) {
    body_line("goto " + label('E', run) + ";");
    return;
  }
  body_line("ctx->pc = " + hx(target) + ";");
  body_line("goto leave;");
}

void FunctionEmitter::emit_transfer(uint32_t a, const Insn& i, const Pending& prev) {
  emit_step(a, i);
  const uint32_t d = a + 4;
  const Insn di = decode(m_.word_at(d));
  const std::string rs = reg(i.rs), rt = reg(i.rt);
  std::string cond;
  switch (i.op) {
    case Op::BEQ:
      cond = rs + " == " + rt;
      break;
    case Op::BNE:
      cond = rs + " != " + rt;
      break;
    case Op::BLEZ:
      cond = "(int32_t)" + rs + " <= 0";
      break;
    case Op::BGTZ:
      cond = "(int32_t)" + rs + " > 0";
      break;
    case Op::BLTZ:
    case Op::BLTZAL:
      cond = "(int32_t)" + rs + " < 0";
      break;
    case Op::BGEZ:
    case Op::BGEZAL:
      cond = "(int32_t)" + rs + " >= 0";
      break;
    default:
      break;
  }
  const bool conditional = i.is_conditional();
  const bool reg_target = i.op == Op::JR || i.op == Op::JALR;
  body_line("{");
  if (conditional) body_line("const bool taken = " + cond + ";");
  if (reg_target) body_line("const uint32_t target = " + rs + ";");
  if (i.op == Op::JAL || i.op == Op::BLTZAL || i.op == Op::BGEZAL) {
    body_line("ctx->gpr[31] = " + hx(a + 8) + ";");
  } else if (i.op == Op::JALR && i.rd) {
    body_line(reg(i.rd) + " = " + hx(a + 8) + ";");
  }
  emit_pending_write(prev);
  if ((d & 15) == 0) emit_fetch(d);
  emit_insn(d, di, true);
  const uint32_t static_target = i.op == Op::J || i.op == Op::JAL ? i.jump_target(a) : i.branch_target(a);
  uint32_t loop_head = 0;
  const bool loop = !reg_target && kn_ && loop_region(static_target, a, &loop_head);
  // A branch that is not taken goes on in the known state; the taken one catches up first.
  const bool keep_known = kn_ && (conditional || loop);
  // An unconditional transfer ends the known state; its cycles go to the check.
  std::string add = "0u";
  if (keep_known)
    emit_dyn_steps();
  else
    add = known_for_check(true);
  const bool rfe_return = bios_ && i.op == Op::JR && di.op == Op::RFE;
  if (reg_target) {
    emit_check("target", add);
    auto jt = f_.jump_tables.find(a);
    if (jt != f_.jump_tables.end()) {
      std::set<uint32_t> local;
      for (uint32_t t : jt->second.targets)
        if (f_.labels.count(t) && f_.code.count(t)) local.insert(t);
      if (!local.empty()) {
        body_line("switch (target) {");
        for (uint32_t t : local) body_line("  case " + hx(t) + ": goto " + label('E', t) + ";");
        body_line("  default: break;");
        body_line("}");
      }
    }
    body_line("ctx->pc = target;");
    if (rfe_return) body_line("psx_restore_state_escape();");
    body_line("goto leave;");
  } else {
    const uint32_t target = static_target;
    if (conditional) body_line("if (taken) {");
    if (loop) {
      emit_loop_edge(target, loop_head, a);
    } else {
      if (keep_known) add = known_for_check(false);
      emit_taken(target, add);
    }
    if (conditional) body_line("}");
  }
  body_line("}");
  if (loop && conditional && !in_copy_) {  // the copy's way out
    end_known();
    line(label('N', a) + ":;");
    if (!f_.labels.count(a + 8)) begin_plain(a + 8);
  }
  if (!conditional) kn_ = false;
  forget_constants();
  falls_ = conditional;
}

namespace {

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The labels a text defines: lines "NAME:;".
std::set<std::string> defined_labels(const std::string& text) {
  std::set<std::string> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end - pos > 2 && text.compare(end - 2, 2, ":;") == 0) {
      const std::string name = text.substr(pos, end - pos - 2);
      if (!name.empty() && std::all_of(name.begin(), name.end(), ident_char)) out.insert(name);
    }
    pos = end + 1;
  }
  return out;
}

// The text with every "goto NAME;" for which jump(NAME) gives a replacement rewritten.
template <class Jump>
std::string rewrite_gotos(const std::string& text, Jump jump) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t pos = 0;
  for (size_t at = text.find("goto ", pos); at != std::string::npos; at = text.find("goto ", pos)) {
    size_t e = at + 5;
    while (e < text.size() && ident_char(text[e])) ++e;
    const bool whole = (at == 0 || !ident_char(text[at - 1])) && e < text.size() && text[e] == ';';
    const std::string with = whole ? jump(text.substr(at + 5, e - at - 5)) : std::string();
    if (with.empty()) {
      out.append(text, pos, e - pos);
      pos = e;
      continue;
    }
    out.append(text, pos, at - pos);
    out += with;
    pos = e + 1;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

// A function too long for the compiler: its home code cut at block starts into pieces of
// about `limit` instructions, each a function of its own (a chunk in pieces_, so the pieces
// spread over the function files) holding its blocks and the copies of the loops whose back
// edges it holds. Where a jump or straight-line flow crosses from one
// piece into another, the piece returns a number naming the label it goes to, with the
// switches word; the function itself runs the prologue and hands each number to its piece
// until one leaves. Nothing else the blocks keep in locals is live where a block starts, so
// the pieces run exactly what the whole function would. Empty when no cut applies.
std::string FunctionEmitter::emit_pieces(const std::string& signature, const std::string& temps,
                                         const std::string& head, const std::string& home,
                                         const std::string& falloff, const std::string& cleanup,
                                         uint32_t limit) {
  std::vector<const Cut*> chosen;
  uint32_t from = 0;
  for (const Cut& c : cuts_)
    if (c.at > 0 && c.insns - from >= limit) {
      chosen.push_back(&c);
      from = c.insns;
    }
  if (chosen.empty()) return std::string();
  const size_t n = chosen.size() + 1;
  std::vector<std::string> text(n);
  for (size_t k = 0; k < n; ++k) {
    const size_t lo = k ? chosen[k - 1]->at : 0, hi = k + 1 < n ? chosen[k]->at : home.size();
    text[k] = home.substr(lo, hi - lo);
    if (k + 1 < n && chosen[k]->falls) text[k] += "  goto " + chosen[k]->fall_to + ";\n";
  }
  for (const auto& [back, copy] : copy_texts_) {
    size_t k = 0;
    while (k + 1 < n && chosen[k]->addr <= back) ++k;
    text[k] += copy;
  }
  text[n - 1] += falloff;
  std::map<std::string, size_t> piece_of;
  for (size_t k = 0; k < n; ++k)
    for (const std::string& l : defined_labels(text[k])) piece_of[l] = k;
  // The labels that are entered from elsewhere, numbered piece by piece from 1.
  std::vector<std::map<std::string, uint32_t>> entries(n);
  auto note = [&](const std::string& l, size_t here) {
    if (l == "leave") return;
    auto it = piece_of.find(l);
    if (it == piece_of.end()) throw RecompileError("internal: " + f_.name + " jumps to " + l + ", which no piece holds");
    if (it->second != here) entries[it->second][l] = 0;
  };
  rewrite_gotos(head, [&](const std::string& l) { note(l, n); return std::string(); });
  for (size_t k = 0; k < n; ++k)
    rewrite_gotos(text[k], [&](const std::string& l) { note(l, k); return std::string(); });
  std::map<std::string, uint32_t> id;
  std::vector<uint32_t> first_id(n + 1, 1);
  uint32_t next = 1;
  for (size_t k = 0; k < n; ++k) {
    first_id[k] = next;
    for (auto& [l, v] : entries[k]) id[l] = v = next++;
  }
  first_id[n] = next;
  std::string out;
  const std::string piece_name = f_.name + "_piece_";
  // Each piece is compiled on its own, in whichever function file it lands: never taken back
  // into its caller (a function called once would be), the whole function again.
  const std::string piece_form = "__attribute__((noinline)) uint32_t ";
  const std::string piece_args = "(CPUState* ctx, uint32_t at, uint32_t* st)";
  for (size_t k = 0; k < n; ++k) {
    Chunk c;
    const std::string name = piece_name + std::to_string(k);
    c.text = piece_form + name + piece_args + " {\n";
    c.text += temps + "  uint32_t cyc_st = *st;\n  switch (at) {\n";
    for (const auto& [l, v] : entries[k]) c.text += "    case " + std::to_string(v) + "u: goto " + l + ";\n";
    c.text += "    default: goto leave;\n  }\n";
    c.text += rewrite_gotos(text[k], [&](const std::string& l) {
      if (l == "leave" || piece_of.at(l) == k) return std::string();
      return "{ *st = cyc_st; return " + std::to_string(id.at(l)) + "u; }";
    });
    c.text += "leave:;\n  return 0u;\n}\n\n";
    c.defines.insert(name);
    c.refs = refs_;  // the fall-off's next function, for the last
    pieces_.push_back(std::move(c));
    out += piece_form + name + piece_args + ";\n";
  }
  out += "\n" + signature + "  uint32_t cyc_st = 0;\n  uint32_t at = 0;\n";
  out += rewrite_gotos(head, [&](const std::string& l) { return "{ at = " + std::to_string(id.at(l)) + "u; goto run; }"; });
  out += "run:;\n  while (at != 0) {\n";
  for (size_t k = 0; k < n; ++k) {
    const std::string call = "at = " + piece_name + std::to_string(k) + "(ctx, at, &cyc_st);";
    if (k + 1 == n)
      out += "    " + std::string(k ? "else " : "") + call + "\n";
    else
      out += "    " + std::string(k ? "else " : "") + "if (at < " + std::to_string(first_id[k + 1]) + "u) " + call + "\n";
  }
  out += "  }\n" + cleanup + "}\n\n";
  return out;
}

// Shorter runs cost no more as they are.
constexpr uint32_t kNopRunLines = 4;

uint32_t FunctionEmitter::nop_run_at(uint32_t a) {
  if (!hot_ || !falls_ || in_copy_ || (a & 15) || run_left_ || pending_.on || f_.labels.count(a) ||
      need_seq_.count(a))
    return 0;
  auto is_nop = [&](uint32_t q) {
    auto it = f_.code.find(q);
    return it != f_.code.end() && it->second.op == Op::SLL && it->second.word == 0;
  };
  if (a < nop_scan_from_ || a >= nop_scan_end_) {
    // Straight-line NOPs that nothing jumps into; a later instruction asks for no label in
    // them (only one before them could, and it was emitted).
    uint32_t q = a;
    while (q < f_.range_hi && is_nop(q) && (q == a || (!f_.labels.count(q) && !need_seq_.count(q)))) q += 4;
    nop_scan_from_ = a;
    nop_scan_end_ = q;
  }
  const uint32_t end = nop_scan_end_ & ~15u;
  if (end < a + 16 * kNopRunLines) return 0;
  if (kn_) {
    // The model must have settled: from here every NOP costs one cycle and changes nothing
    // else, so the run's charge is its length.
    if (!cm_.can_step()) return 0;
    CycleModel m = cm_;
    m.step(0);
    if (m.charged != cm_.charged + 1 || !m.same_state(cm_)) return 0;
  }
  return end;
}

// What the instructions one by one would emit, as a loop over the lines: the fetch of each
// line (in the known state the tag test, a miss catching the context up and turning to the
// ordinary steps from that line on), then its four steps as one group.
void FunctionEmitter::emit_nop_run(uint32_t a, uint32_t end) {
  const uint32_t n = (end - a) / 4;
  line("  /* " + hex8(a) + "-" + hex8(end - 4) + ": " + std::to_string(n) + " nops */");
  if (kn_ && a >= 0xA0000000u) end_known();  // uncached: every line fetches, as emit_fetch has it
  const std::string tag_hit = "(cyc_st & 8u) && g_psx_icache_tv[(la & 0xFFCu) >> 2] == la";
  std::string fetch;
  body_line("{");
  body_line("uint32_t la = " + hx(a) + ";");
  if (kn_) {
    emit_dyn_steps();
    const std::string st = cm_.store_state();
    body_line("if (!cyc_dyn) {");
    body_line("  for (; la != " + hx(end) + "; la += 16u)");
    body_line("    if (__builtin_expect(!(" + tag_hit + "), 0)) { g_psx_cyc_batch += " +
              (cm_.charged ? std::to_string(cm_.charged) + "u + " : std::string()) + "((la - " + hx(a) + ") >> 2); " +
              st + "cyc_dyn = 1u; break; }");
    body_line("}");
    fetch = "if (__builtin_expect(!(" + tag_hit + "), 0)) psx_icache_fetch(ctx, la);";
    cm_.charged += n;
  } else {
    fetch = a >= 0xA0000000u ? "psx_icache_fetch(ctx, la);" : "psx_icache_fetch_line_st(ctx, cyc_st, la);";
  }
  body_line("for (; la != " + hx(end) + "; la += 16u) {");
  body_line("  " + fetch);
  body_line("  if (!psx_cyc_run_group_st(ctx, cyc_st, 4u, 0x0u, 0x0u, 0x0u, 0x0u)) psx_cyc_run_steps(ctx, 4u, 0x0u, 0x0u, 0x0u, 0x0u);");
  body_line("}");
  body_line("}");
}

void FunctionEmitter::emit_falloff() {
  const uint32_t next = f_.range_hi;
  line("L_falloff:;");
  if (bios_) {
    // Kernel code is checked at its RAM address and continues at its ROM form.
    const Region& r = m_.region_of(next - 4);
    const bool ram_keyed = r.kind == Region::Kind::Copy && in_.copies[(size_t)r.copy].dispatch_ram;
    const uint32_t pc = ram_keyed ? m_.rom_form(next - 4) + 4 : next;
    emit_check(hx(next));
    body_line("ctx->pc = " + hx(pc) + ";");
  } else {
    auto it = entry_names_.find(next);
    if (it != entry_names_.end()) {
      refs_.insert(it->second);
      body_line("if (psx_game_text_native_ok(" + hx(next) + ")) { " + it->second +
                "(ctx); goto leave; }");
    }
    body_line("ctx->pc = " + hx(next) + ";");
  }
  body_line("goto leave;");
}

Chunk FunctionEmitter::emit() {
  Chunk chunk;
  const bool alias = f_.is_alias();
  const uint32_t start = f_.entries[0];
  std::vector<uint32_t> resume(f_.resume_points.begin(), f_.resume_points.end());
  if (!alias) body_line("++g_psx_cyc_bb_defer;");
  if (bios_) body_line("g_psx_last_fn_entry = " + hx(start) + ";");
  if (!resume.empty()) {
    body_line("if (ctx->pc != 0) {");
    body_line("  const uint32_t resume = ctx->pc;");
    body_line("  ctx->pc = 0;");
    body_line("  switch (resume) {");
    for (uint32_t r : resume) {
      std::string cases = "case " + hx(r) + ":";
      if (bios_ && m_.rom_form(r) != r) cases = "case " + hx(m_.rom_form(r)) + ": " + cases;
      body_line("    " + cases + " goto " + label('E', r) + ";");
    }
    body_line("    default: break;");
    body_line("  }");
    body_line("}");
  }
  if (alias) {
    body_line("switch (entry) {");
    for (uint32_t e : f_.entries) body_line("  case " + hx(e) + ": goto " + label('E', e) + ";");
    body_line("  default: return;");
    body_line("}");
  } else {
    if (!bios_) body_line("g_psx_last_fn_entry = " + hx(start) + ";");
    body_line("goto " + label('E', start) + ";");
  }
  const std::string head = std::move(out_);
  out_.clear();
  falls_ = false;
  forget_constants();
  std::vector<uint32_t> addrs;
  for (const auto& [a, i] : f_.code) {
    addrs.push_back(a);
    if (i.is_transfer() && i.op != Op::JR && i.op != Op::JALR) {
      const uint32_t t = i.op == Op::J || i.op == Op::JAL ? i.jump_target(a) : i.branch_target(a);
      uint32_t run;
      if (m_.locate(t, &run) && f_.labels.count(run) && f_.code.count(run)) back_targets_.insert(run);
    }
  }
  for (size_t k = 0; k < addrs.size(); ++k) {
    uint32_t a = addrs[k];
    if (const uint32_t run_end = nop_run_at(a)) {
      emit_nop_run(a, run_end);
      home_insns_ += (run_end - a) / 4;
      k += (run_end - a) / 4 - 1;  // the run's addresses follow one another in addrs
      a = addrs[k];
    } else {
      emit_position(a, f_.code.at(a));
      ++home_insns_;
    }
    if (!falls_) continue;
    const Insn& i = f_.code.at(a);
    const uint32_t ft = a + (i.is_transfer() ? 8 : 4);
    const bool next_is_ft = k + 1 < addrs.size() && addrs[k + 1] == ft;
    if (next_is_ft) continue;
    end_known();
    if (ft >= f_.range_hi) {
      need_falloff_ = true;
      body_line("goto L_falloff;");
    } else if (f_.code.count(ft)) {
      body_line("goto " + seq_label(ft) + ";");
    } else {
      throw RecompileError("internal: 0x" + hex8(a) + " flows to untranslated 0x" + hex8(ft));
    }
    falls_ = false;
  }
  end_known();
  if (pending_.on) throw RecompileError("internal: a load delay left open in " + f_.name);
  for (size_t k = 0; k < copies_.size(); ++k) {
    const LoopCopy c = copies_[k];  // a copy may ask for the next one
    emit_loop_copy(c);
  }
  std::string home = std::move(out_);
  out_.clear();
  if (need_falloff_) emit_falloff();
  const std::string falloff = std::move(out_);
  out_.clear();
  const std::string cleanup = alias ? "  if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();\n"
                                    : "  psx_cyc_bb_defer_cleanup();\n";
  const std::string signature = alias ? "void " + f_.name + "(CPUState* ctx, uint32_t entry) {\n"
                                      : "void " + f_.name + "(CPUState* ctx) {\n";
  // Values of delayed loads live at function level, so no jump crosses their initialisation.
  std::string temps;
  if (uses_dyn_) temps += "  uint32_t cyc_dyn = 0;\n";
  if (uses_win_) temps += "  uint32_t q_win = 0;\n";
  if (uses_quiet_) temps += "  uint32_t q_run = 0, q_lim = 0;\n";
  if (uses_qram_) temps += "  const uint8_t* qram = 0;\n";
  for (unsigned r = 1; r < 32; ++r)
    if ((base_regs_ >> r) & 1u) temps += "  const uint8_t* " + copy_base(r) + " = 0;\n";
  for (unsigned r = 1; r < 32; ++r)
    if ((local_regs_ >> r) & 1u) temps += "  uint32_t " + local_reg(r) + " = 0;\n";
  for (unsigned k = 0; k < next_id_; ++k) temps += "  uint32_t ld" + std::to_string(k) + " = 0;\n";
  const uint32_t limit = in_.options.piece_insns;
  if (limit && home_insns_ > limit) out_ = emit_pieces(signature, temps, head, home, falloff, cleanup, limit);
  if (out_.empty()) {
    out_ = signature + (hot_ ? "  uint32_t cyc_st = 0;\n" : "") + temps + head + home;
    for (const auto& c : copy_texts_) out_ += c.second;
    out_ += falloff + "leave:;\n" + cleanup + "}\n\n";
  }
  chunk.defines.insert(f_.name);
  if (bios_) {
    for (uint32_t r : resume) {
      const std::string stub = f_.name + "_cont_" + hex8(m_.rom_form(r));
      line("void " + stub + "(CPUState* ctx) {");
      body_line("ctx->pc = " + hx(m_.rom_form(r)) + ";");
      body_line(f_.name + "(ctx);");
      line("}");
      line("");
      chunk.defines.insert(stub);
    }
  } else if (alias) {
    for (uint32_t e : f_.entries) {
      const std::string name = function_name(Form::Game, p_.stem, e);
      line("void " + name + "(CPUState* ctx) {");
      body_line("g_psx_last_fn_entry = " + hx(e) + ";");
      body_line(f_.name + "(ctx, " + hx(e) + ");");
      line("}");
      line("");
      chunk.defines.insert(name);
    }
  }
  chunk.text = std::move(out_);
  chunk.refs = std::move(refs_);
  return chunk;
}

}  // namespace emit_detail

using emit_detail::Chunk;
using emit_detail::FunctionEmitter;
using emit_detail::hx;

// The start addresses (run form) of the functions named hot: seed names, or addresses
// written 0x....
static std::set<uint32_t> hot_starts(const Program& p, const AddressModel& m, const Input& in) {
  std::set<uint32_t> out;
  for (const std::string& h : in.options.hot) {
    uint32_t addr = 0;
    bool found = false;
    if (h.size() > 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X')) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(h.c_str() + 2, &end, 16);
      found = end && *end == 0 && v <= 0xFFFFFFFFul;
      addr = (uint32_t)v;
    } else {
      for (const Seed& sd : in.seeds)
        if (sd.name == h) {
          addr = sd.addr;
          found = true;
          break;
        }
    }
    uint32_t run = 0;
    if (!found || !m.locate(addr, &run))
      throw RecompileError("hot function " + h + ": no seed of that name or no code at that address");
    bool is_start = false;
    for (const Function& f : p.functions)
      if (f.entries[0] == run) is_start = true;
    if (!is_start) throw RecompileError("hot function " + h + ": 0x" + hex8(run) + " starts no function");
    out.insert(run);
  }
  return out;
}

std::vector<OutputFile> emit_program(const Program& p, const AddressModel& m, const Input& in) {
  const std::set<uint32_t> hot = hot_starts(p, m, in);
  std::map<uint32_t, std::string> entry_names;
  for (const Function& f : p.functions)
    for (uint32_t e : f.entries)
      entry_names[e] = f.is_alias() ? function_name(Form::Game, p.stem, e) : f.name;

  std::vector<Chunk> chunks;
  size_t total = 0;
  for (const Function& f : p.functions) {
    FunctionEmitter e(p, m, in, f, entry_names, hot.count(f.entries[0]) != 0);
    Chunk whole = e.emit();
    for (Chunk& piece : e.pieces()) {
      total += piece.text.size();
      chunks.push_back(std::move(piece));
    }
    total += whole.text.size();
    chunks.push_back(std::move(whole));
  }
  for (const auto& [addr, name] : p.stubs) {
    Chunk c;
    uint32_t run;
    uint32_t shown = addr, phys = addr & 0x1FFFFFFFu;
    if (p.form == Form::Bios) {
      phys = m.dispatch_key(addr);
      if (m.locate(addr, &run)) shown = m.rom_form(run);
    }
    c.text = "// Found but not translated.\nvoid " + name +
             "(CPUState* ctx) {\n  psx_unknown_dispatch(ctx, " + hx(shown) + ", " + hx(phys) +
             ");\n}\n\n";
    c.defines.insert(name);
    total += c.text.size();
    chunks.push_back(std::move(c));
  }

  // Files: exactly `parts` of about equal size, or as many as split_bytes allows.
  std::vector<std::vector<const Chunk*>> files;
  if (in.options.parts) {
    files.resize(in.options.parts);
    const size_t target = total / in.options.parts + 1;
    size_t at = 0, filled = 0;
    for (const Chunk& c : chunks) {
      if (filled >= target && at + 1 < files.size()) {
        ++at;
        filled = 0;
      }
      files[at].push_back(&c);
      filled += c.text.size();
    }
  } else {
    size_t filled = 0;
    for (const Chunk& c : chunks) {
      if (files.empty() || (filled > 0 && filled + c.text.size() > in.options.split_bytes)) {
        files.emplace_back();
        filled = 0;
      }
      files.back().push_back(&c);
      filled += c.text.size();
    }
    if (files.empty()) files.emplace_back();
  }
  const int width = files.size() > 100 ? 3 : 2;
  std::vector<OutputFile> out;
  for (size_t k = 0; k < files.size(); ++k) {
    char num[8];
    std::snprintf(num, sizeof num, "%0*u", width, (unsigned)k);
    OutputFile of;
    of.name = p.stem + "_full_" + num + ".cpp";
    std::string text = file_header(in, "Generated functions, part " + std::string(num) + " of " +
                                           std::to_string(files.size()) + ".");
    std::set<std::string> refs;
    for (const Chunk* c : files[k])
      for (const std::string& r : c->refs) refs.insert(r);
    for (const std::string& r : refs) text += declare(r, false);
    if (!refs.empty()) text += "\n";
    for (const Chunk* c : files[k]) text += c->text;
    of.text = std::move(text);
    out.push_back(std::move(of));
  }
  out.push_back({p.stem + "_dispatch.cpp", emit_dispatch_unit(p, in)});
  return out;
}

}  // namespace PSXTrelvik::Recompiler
