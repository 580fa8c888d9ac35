// The loops of a generated function: which back edges close a loop the known-state form
// covers, their checks, and the copies of the loop body that run from the state a back edge
// leaves (the loop's registers in locals, the check window, warm copies).
#include <cstring>
#include <regex>

#include "tools/recompiler/function_emitter.h"

namespace PSXTrelvik::Recompiler::emit_detail {

// Is the branch at b, to target, the back edge of a loop whose code runs straight from its
// head to b (other branches only leave it) through instructions the known-state form keeps?
// *head: the head's run address.
bool FunctionEmitter::loop_region(uint32_t target, uint32_t b, uint32_t* head) const {
  if (!hot_ || !m_.locate(target, head) || !f_.labels.count(*head) || *head > b) return false;
  for (uint32_t q = *head;;) {
    auto it = f_.code.find(q);
    if (it == f_.code.end()) return false;
    const Insn& i = it->second;
    if (i.is_transfer()) {
      if (q != b && (!i.is_conditional() || i.op == Op::JR || i.op == Op::JALR)) return false;
      // A branch to somewhere in the loop (an inner loop, a skip over part of the body) would
      // leave a copy for the home code at every turn: such loops get none.
      uint32_t to = 0;
      if (q != b && m_.locate(i.branch_target(q), &to) && to >= *head && to <= b + 4) return false;
      const Insn d = decode(m_.word_at(q + 4));
      if (!d.valid() || d.is_transfer() || !known_ok(d)) return false;
      if (q == b) return true;
      q += 8;
    } else {
      if (!known_ok(i) || q == b) return false;
      q += 4;
    }
    if (q > b) return false;
  }
}

// The taken back edge of such a loop, in the known state. When the check ends inline the
// state at the head is the one here, which a second copy of the block (Q_ label, emitted at
// the end of the function) starts from without bringing the context up to date; that copy
// loops into itself while its own back edge arrives in the same state.
void FunctionEmitter::emit_loop_edge(uint32_t target, uint32_t head, uint32_t b) {
  const std::string add = cm_.charged ? std::to_string(cm_.charged) + "u & (cyc_dyn - 1u)" : std::string("0u");
  CycleModel entry = cm_;
  entry.charged = 0;
  // The first pass through a copy may leave more of the state known than it started from:
  // a few copies in a row reach the state that repeats.
  std::string copy_label;
  unsigned depth = 0;
  CycleModel next_entry = entry;
  if (!in_copy_) {
    copy_label = want_copy(head, b, entry, 0, false);
  } else if (b == copy_back_ && entry.same_state(copy_entry_)) {
    depth = copy_depth_;
    next_entry = copy_entry_;
    copy_label = want_copy(head, b, copy_entry_, depth, false);
  } else if (b == copy_back_ && copy_depth_ + 1 < 4) {
    depth = copy_depth_ + 1;
    copy_label = want_copy(head, b, entry, depth, false);
  }
  const bool to_copy = !copy_label.empty();
  // After a pass that ran nothing out of line (a check that ends with 2 says so; stores to
  // main RAM touch no cache tag, and any other store closes the window), every line of the
  // loop is still in the instruction cache as that pass found it: the next pass (a warm copy)
  // skips the line checks. Uncached code fetches every time. batch_free: the pass charged
  // nothing but its add (no store, multiply or wait).
  const bool batch_free = to_copy && in_copy_ && copy_batch_free_ && kn_;
  const std::string window_next =
      !to_copy ? std::string()
      : in_copy_ && kn_ && head < 0xA0000000u ? want_copy(head, b, next_entry, depth, true) + "_L"
                                              : copy_label + "_L";
  // A warm copy that loops into itself leaves out the checks of the passes that are sure to end
  // them as the last one did (psx_check_loop_quiet_passes): such a pass counts q_run down and
  // goes on; their counters and clock are moved on where the count runs out, before anything
  // else in the copy leaves it or calls out (write_back), and the check of that pass runs.
  const bool quiet = in_copy_ && copy_warm_ && batch_free && window_next == copy_name(b, copy_depth_, true) + "_L";
  const std::string quiet_add = std::to_string(cm_.charged) + "u";
  if (quiet) {
    uses_quiet_ = true;
    quiet_commit_ = "psx_check_loop_quiet_commit(&q_run, &q_lim, " + quiet_add + ", &q_win); ";
    body_line("if (__builtin_expect((q_run != 0) & (cyc_dyn == 0), 1)) { --q_run; goto " + window_next + "; }");
    body_line(quiet_commit_);
  }
  const std::string slice_off = bios_ ? std::string() : std::string(" && !g_psx_precise_slice");
  const std::string state = "if (!cyc_dyn) { " + cm_.store_state() + "}";
  // Where a copy follows, the check also says how many of the next ones end as it did, which
  // the copy's own back edge counts down (q_win); the copies run only with every inline path
  // open (PSX_CYC_ST_ALL, which they take as given).
  const std::string next = copy_label + (in_copy_ ? "_L" : "");
  if (to_copy) {
    uses_win_ = true;
    body_line("if (const int k = psx_check_interrupts_fast_loop_st(ctx, cyc_st, " + add + ", &q_win, " +
              (in_copy_ ? "cyc_dyn" : "1u") + ", " + (bios_ ? "1u" : "!g_psx_precise_slice") + ", " +
              (batch_free ? "1u" : "0u") + ")) {");
    if (quiet)
      body_line("  if (__builtin_expect(k == 2, 1)) { q_run = q_lim = psx_check_loop_quiet_passes(" + quiet_add +
                ", q_win); goto " + window_next + "; }");
    else if (in_copy_)
      body_line("  if (__builtin_expect(k == 2, 1)) goto " + window_next + ";");
  } else {
    body_line("if (__builtin_expect(psx_check_interrupts_fast_try_st(ctx, cyc_st, " + add + "), 1)) {");
  }
  // A copy goes on into the next pass with its registers in locals (all copies of one loop keep
  // the same ones); every other way out brings the context up to date first.
  const std::string wb = write_back();
  if (to_copy)
    body_line("  if (!cyc_dyn" + slice_off + (in_copy_ ? "" : " && cyc_st == PSX_CYC_ST_ALL") + ") goto " + next + ";");
  body_line("  " + wb + state);
  body_line("  " + std::string(bios_ ? "" : "if (!g_psx_precise_slice) ") + "goto " + label('R', head) + ";");
  body_line("  goto " + label('E', head) + ";");
  body_line("}");
  body_line(wb + state);
  body_line("psx_check_interrupts_at(ctx, " + hx(target) + ");");
  body_line("goto " + label('E', head) + ";");
}

// The copy of a loop block that runs from the known state its back edge leaves.
void FunctionEmitter::emit_loop_copy(const LoopCopy& c) {
  std::string saved_out = std::move(out_);
  out_.clear();
  const bool saved_falls = falls_;
  in_copy_ = true;
  copy_entry_ = c.entry;
  copy_back_ = c.back;
  copy_depth_ = c.depth;
  copy_warm_ = c.warm;
  kn_ = true;
  cm_ = c.entry;
  kn_dyn_.clear();
  pending_ = Pending{};
  run_left_ = 0;
  forget_constants();
  // The registers the loop reads or writes live in locals while the copy runs: read from the
  // context where it is entered (Q_), kept from one pass to the next (Q_.._L), written back
  // wherever something else could look at them (write_back).
  uint32_t used = 0, written = 0, split = 0;
  for (uint32_t a = c.head; a <= c.back;) {
    const Insn& i = f_.code.at(a);
    used |= i.reads() | i.writes();
    written |= i.writes();
    if (i.is_load()) split |= 1u << split_base(a, i);
    if (i.is_transfer()) {
      const Insn d = decode(m_.word_at(a + 4));
      used |= d.reads() | d.writes();
      written |= d.writes();
      if (d.is_load()) split |= 1u << d.rs;
      a += 8;
    } else {
      a += 4;
    }
  }
  used &= ~1u;
  copy_written_ = written & ~1u;
  copy_bases_ = split & ~written & ~1u;
  base_regs_ |= copy_bases_;
  copy_batch_free_ = true;
  g_copy_locals = used;
  local_regs_ |= used;
  // The head's fetch; then fetches where lines start, as straight-line flow has them (the
  // slice offers of the blocks passed are off: the copy is entered only then).
  // (A warm copy is entered only from another copy's back edge, its registers already in locals.)
  if (!c.warm) {
    line(copy_name(c.back, c.depth) + ":;");
    std::string load;
    for (unsigned r = 1; r < 32; ++r)
      if ((used >> r) & 1u) load += local_reg(r) + " = ctx->gpr[" + std::to_string(r) + "]; ";
    load += "qram = psx_cyc_ram_k0(0u); ";
    uses_qram_ = true;
    for (unsigned r = 1; r < 32; ++r)
      if ((copy_bases_ >> r) & 1u) load += copy_base(r) + " = psx_cyc_ram_k0(" + local_reg(r) + "); ";
    body_line(load);
  }
  line(copy_name(c.back, c.depth, c.warm) + "_L:;");
  emit_fetch(c.head);
  for (uint32_t a = c.head; a <= c.back;) {
    if (a != c.head && (a & 15) == 0) emit_fetch(a);
    const Insn& i = f_.code.at(a);
    if (f_.labels.count(a) || need_seq_.count(a)) forget_constants();
    emit_insn(a, i, false);
    a += i.is_transfer() ? 8 : 4;
  }
  const Insn& br = f_.code.at(c.back);
  if (br.is_conditional()) {
    // Not taken: on in the block after the loop, which tests the timing state the context,
    // brought up to date here, holds (N_ is a plain entry).
    if (kn_) {
      emit_dyn_steps();
      body_line("if (!cyc_dyn) { " + catch_up() + "}");
    }
    body_line(write_back() + "goto " + label('N', c.back) + ";");
  }
  g_copy_locals = 0;
  copy_written_ = 0;
  copy_bases_ = 0;
  copy_warm_ = false;
  for (size_t at = out_.find(kQuietCommit); at != std::string::npos; at = out_.find(kQuietCommit, at))
    out_.replace(at, std::strlen(kQuietCommit), quiet_commit_);
  quiet_commit_.clear();
  kn_ = false;
  // The switches word is PSX_CYC_ST_ALL wherever a copy runs.
  static const std::regex st_word("\\bcyc_st\\b");
  out_ = std::regex_replace(out_, st_word, "PSX_CYC_ST_ALL");
  cm_.charged = 0;
  in_copy_ = false;
  falls_ = saved_falls;
  copy_texts_.push_back({c.back, std::move(out_)});
  out_ = std::move(saved_out);
}

}  // namespace PSXTrelvik::Recompiler::emit_detail
