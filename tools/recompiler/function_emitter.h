// The emitter of one generated function (emitter.cpp; its loops in emit_loops.cpp): shared by
// the recompiler's emission sources only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tools/recompiler/cycle_model.h"
#include "tools/recompiler/recompiler.h"

namespace PSXTrelvik::Recompiler::emit_detail {

inline std::string hx(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08Xu", v);
  return b;
}

inline std::string hxs(uint32_t v) {  // small masks and counts
  char b[16];
  std::snprintf(b, sizeof b, "0x%Xu", v);
  return b;
}

// The guest registers a loop copy keeps in locals while it runs (FunctionEmitter::emit_loop_copy).
extern uint32_t g_copy_locals;

inline std::string local_reg(unsigned r) {
  return "qr" + std::to_string(r);
}

inline std::string reg(unsigned r) {
  if (r == 0) return "0u";
  if ((g_copy_locals >> r) & 1u) return local_reg(r);
  return "ctx->gpr[" + std::to_string(r) + "]";
}

inline bool in_set(uint32_t set, unsigned r) {
  return (set >> r) & 1u;
}

// GTE registers whose canonical word is read or written as stored: no transfer call needed.
constexpr uint32_t kGteDataReadDirect = 0x4F707055u;   // 0,2,4,6,12,13,14,20,21,22,24..27,30
constexpr uint32_t kGteDataWriteDirect = 0x0F700055u;  // 0,2,4,6,20,21,22,24..27
constexpr uint32_t kGteCtrlReadDirect = 0x93EFEFEFu;   // all but 4,12,20,26,27,29,30
constexpr uint32_t kGteCtrlWriteDirect = 0x13EFEFEFu;  // the same without FLAG (31)

struct Chunk {
  std::string text;
  std::set<std::string> defines;
  std::set<std::string> refs;
};

class FunctionEmitter {
 public:
  FunctionEmitter(const Program& p, const AddressModel& m, const Input& in, const Function& f,
                  const std::map<uint32_t, std::string>& entry_names, bool hot)
      : p_(p),
        m_(m),
        in_(in),
        f_(f),
        entry_names_(entry_names),
        bios_(p.form == Form::Bios),
        hot_(!bios_ || hot) {}

  Chunk emit();
  // A function emitted in pieces: the pieces, to go before emit()'s chunk (the function that
  // runs them); empty for one emitted whole.
  std::vector<Chunk>& pieces() { return pieces_; }

 private:
  void line(const std::string& s) { out_ += s + "\n"; }
  void body_line(const std::string& s) { out_ += "  " + s + "\n"; }
  std::string label(char kind, uint32_t a) const { return std::string(1, kind) + "_" + hex8(a); }
  std::string seq_label(uint32_t a);
  void forget_constants() {
    for (auto& k : known_) k.on = false;
    known_[0] = {true, 0};
  }
  uint32_t block_length(uint32_t a) const;
  void emit_slice(uint32_t a);
  // A line in a cached segment tests its tag inline; uncached code always takes the call.
  void emit_fetch(uint32_t a) {
    if (copy_warm_ && kn_ && a < 0xA0000000u) {
      emit_dyn_steps();
      return;
    }
    if (kn_) {
      if (a >= 0xA0000000u) {
        end_known();
      } else {
        emit_dyn_steps();
        body_line("if (__builtin_expect(!((cyc_st & 8u) && g_psx_icache_tv[" + hxs((a & 0xFFCu) >> 2) +
                  "] == " + hx(a) + "), 0)) { " + cold_switch() + write_back() + "psx_icache_fetch(ctx, " + hx(a) +
                  "); }");
        return;
      }
    }
    const std::string wb = write_back();
    if (a >= 0xA0000000u || !hot_)  // the call: less code to compile where speed matters less
      body_line(wb + "psx_icache_fetch(ctx, " + hx(a) + ");");
    else if (hot_)
      body_line(wb + "psx_icache_fetch_line_st(ctx, cyc_st, " + hx(a) + ");");
    else
      body_line("psx_icache_fetch_line(ctx, " + hx(a) + ");");
  }
  // Where a check or a resume enters a block, the switches are read afresh (psx_cycles.h).
  void emit_state() {
    if (hot_) body_line("cyc_st = psx_cyc_inline_state();");
  }
  // Where a back edge whose interrupt check ended inline goes on: past the slice offer and
  // the switches (the check's inline path changes neither), at the line fetch.
  void emit_resume_label(uint32_t a, bool also = false) {
    if (hot_ && (also || back_targets_.count(a))) line(label('R', a) + ":;");
  }
  // ---- The known-state form (cycle_model.h) ----
  // From a block start found in the plain timing state (begin_plain), or once a load of a
  // block has run its inline step, the recompiler follows the scoreboard itself: steps and
  // loads charge nothing at run time, their sum is added to the batch where the clock can be
  // seen (before stores, multiply/divide starts and waits, at the end and in the check), and
  // the context is brought up to date where the scoreboard can be read. Whatever leaves the
  // inline path (a load the bus must serve, an instruction-cache miss) first catches the
  // context up and raises cyc_dyn, and from there the rest of the block takes the steps it
  // owes (emit_dyn_steps) the ordinary way.
  bool known_ok(const Insn& i) const;
  bool stall_known(const Insn& i) const;
  std::string emit_stall();  // the wait of a move from HI/LO (after its step)
  std::string catch_up() const {
    return (cm_.charged ? "g_psx_cyc_batch += " + std::to_string(cm_.charged) + "u; " : std::string()) +
           cm_.store_state();
  }
  std::string cold_switch() const { return "if (!cyc_dyn) { " + catch_up() + "cyc_dyn = 1u; } "; }
  void emit_dyn_steps() {
    for (size_t k = 0; k < kn_dyn_.size(); k += 4) {
      const size_t n = std::min<size_t>(4, kn_dyn_.size() - k);
      // The closed form inline, as groups outside the known state have it: the block still
      // pays little where its start found another timing state.
      std::string args = std::to_string(n) + "u";
      for (size_t j = 0; j < 4; ++j) args += ", " + hxs(j < n ? kn_dyn_[k + j] : 0u);
      body_line("if (__builtin_expect(cyc_dyn != 0, 0) && !psx_cyc_run_group_st(ctx, cyc_st, " + args +
                ")) psx_cyc_run_steps(ctx, " + args + ");");
    }
    kn_dyn_.clear();
  }
  void emit_known_charge() {
    if (cm_.charged) {
      copy_batch_free_ = false;
      body_line("g_psx_cyc_batch += " + std::to_string(cm_.charged) + "u & (cyc_dyn - 1u);");
    }
    cm_.charged = 0;
  }
  // The BIOS form's alignment test of a word or half access at ea (align 3 or 1): a misaligned
  // one catches the timing state up, raises the address error and leaves.
  void emit_align_check(uint32_t a, uint32_t align, bool is_const, uint32_t c) {
    const std::string leave_now = std::string(kn_ ? "if (!cyc_dyn) { " + catch_up() + "} " : "") + write_back() +
                                  "psx_unaligned_access(ctx, ea, " + hx(a) + "); goto leave;";
    if (is_const) {
      if (c & align) body_line(leave_now);
    } else {
      body_line("if (ea & " + hxs(align) + ") { " + leave_now + " }");
    }
  }
  void end_known() {
    if (!kn_) return;
    copy_batch_free_ = false;
    emit_dyn_steps();
    const std::string up = catch_up();
    if (!up.empty()) body_line("if (!cyc_dyn) { " + up + "}");
    kn_ = false;
    cm_.charged = 0;
  }
  // The same before an interrupt check, which takes the cycles worked out so far as its add
  // (returned); the model stays in force (a branch not taken goes on with it) unless end.
  std::string known_for_check(bool end) {
    if (!kn_) return "0u";
    emit_dyn_steps();
    const std::string st = cm_.store_state();
    if (!st.empty()) body_line("if (!cyc_dyn) { " + st + "}");
    const std::string add = cm_.charged ? std::to_string(cm_.charged) + "u & (cyc_dyn - 1u)" : std::string("0u");
    if (end) {
      copy_batch_free_ = false;
      kn_ = false;
      cm_.charged = 0;
    }
    return add;
  }
  // Where a block starts in hot code (its first instruction at a): the known-state form from
  // there on, when the timing state found at run time is the plain one
  // (CycleModel::plain_entry). A block that starts with a load enters it at that load instead,
  // whatever state it finds (after_entry_load).
  void begin_plain(uint32_t a) {
    if (!hot_ || kn_ || run_left_) return;
    auto first = f_.code.find(a);
    if (first != f_.code.end() && plain_load(first->second)) return;
    body_line("cyc_dyn = psx_cyc_plain_dyn(ctx, cyc_st);");
    kn_ = true;
    uses_dyn_ = true;
    cm_.plain_entry();
    kn_dyn_.clear();
  }
  void emit_position(uint32_t a, const Insn& i);
  void emit_step(uint32_t a, const Insn& i);
  bool timing_pure(const Insn& i) const;
  struct Pending {
    bool on = false;
    unsigned rt = 0;
    unsigned id = 0;
  };
  void emit_insn(uint32_t a, const Insn& i, bool delay_slot);
  void plain_after(uint32_t a, const Insn& i);
  static bool plain_load(const Insn& i) {
    return i.op == Op::LW || i.op == Op::LH || i.op == Op::LHU || i.op == Op::LB || i.op == Op::LBU;
  }
  void emit_load(uint32_t a, const Insn& i, bool delay_slot);
  void emit_store(uint32_t a, const Insn& i);
  void emit_transfer(uint32_t a, const Insn& i, const Pending& prev);
  void emit_taken(uint32_t target, const std::string& add);
  // The interrupt check of a taken transfer, add cycles charged first (hot code only).
  void emit_check(const std::string& target, const std::string& add = "0u");
  void emit_pending_write(const Pending& pending);
  void track_constants(const Insn& i);
  std::string address_expr(const Insn& i, bool* is_const, uint32_t* value) const;
  unsigned split_base(uint32_t a, const Insn& i) const;
  void emit_falloff();
  // A run of NOPs over whole 16-byte lines (the padding code is aligned with): its line
  // fetches in one loop and, in the known state, its steps in the block's one charge, so
  // its length costs no code. The end of such a run starting at a, 0 where none may start.
  uint32_t nop_run_at(uint32_t a);
  void emit_nop_run(uint32_t a, uint32_t end);
  uint32_t nop_scan_from_ = 0, nop_scan_end_ = 0;  // the last stretch of NOPs found
  bool delayed_load_region(uint32_t a) const {
    return (a & 0x1FFF0000u) == 0 || (a & 0x1FF80000u) == 0x1FC00000u;
  }

  const Program& p_;
  const AddressModel& m_;
  const Input& in_;
  const Function& f_;
  const std::map<uint32_t, std::string>& entry_names_;
  const bool bios_;
  // Game code and the BIOS functions named hot (its busy loops) get the inline forms of the
  // steps, loads and interrupt checks; the rest of the BIOS, most of it run seldom, gets the
  // compact out-of-line forms, which keep the BIOS unit's build time down.
  const bool hot_;
  std::string out_;
  std::set<std::string> refs_;
  bool falls_ = false;
  bool need_falloff_ = false;
  std::set<uint32_t> need_seq_;
  struct Known {
    bool on;
    uint32_t v;
  } known_[32] = {};
  Pending pending_;  // a delayed load whose register the next instruction must not see yet
  unsigned next_id_ = 0;
  bool step_in_delay_slot_ = false;  // the instruction being emitted sits in a delay slot
  // The steps of the instructions from run_next_ on (run_left_ of them) were charged by the
  // run that an earlier instruction emitted.
  uint32_t run_next_ = 0;
  unsigned run_left_ = 0;
  bool kn_ = false;        // the known-state form is in force
  bool uses_dyn_ = false;  // the function needs cyc_dyn
  bool uses_win_ = false;  // the function needs q_win (emit_loop_edge)
  uint32_t copy_written_ = 0;  // the registers the running copy writes, kept in locals
  bool copy_batch_free_ = false;  // so far the running copy's pass charges only at its back edge
  uint32_t local_regs_ = 0;    // every register any copy of the function keeps in a local
  // Inside a copy: the stores that bring the context's registers up to date from the locals,
  // before whatever could look at them (a call, a check, leaving the copy).
  // In a warm copy, also the checks its passes left out (emit_loop_edge; the statement is put
  // in once the copy's back edge is known).
  std::string write_back() const {
    std::string w;
    for (unsigned r = 1; r < 32; ++r)
      if ((copy_written_ >> r) & 1u) w += "ctx->gpr[" + std::to_string(r) + "] = " + local_reg(r) + "; ";
    if (in_copy_ && copy_warm_) w += kQuietCommit;
    return w;
  }
  static constexpr const char* kQuietCommit = "@QUIET_COMMIT@";
  // RAM pointers formed where a copy is entered: qram (RAM as psx_cyc_ram_k0 places it) and,
  // for each register a load's address is split at that the loop leaves alone, that register's
  // place in it.
  static std::string copy_base(unsigned r) { return "qp" + std::to_string(r); }
  uint32_t copy_bases_ = 0;  // in the running copy
  uint32_t base_regs_ = 0;   // in any copy of the function
  bool uses_qram_ = false;
  std::string quiet_commit_;   // what kQuietCommit stands for in the copy being emitted
  bool uses_quiet_ = false;    // the function needs q_run and q_lim
  // The same as a line of its own, where there is anything to write back.
  void emit_write_back(const std::string& indent = "") {
    const std::string w = write_back();
    if (!w.empty()) body_line(indent + w);
  }
  CycleModel cm_;
  std::vector<uint32_t> kn_dyn_;  // step masks the dynamic path still owes
  std::set<uint32_t> back_targets_;  // local targets of direct transfers
  // Loop blocks copied to run from their back edge's known state (emit_loop_edge).
  struct LoopCopy {
    uint32_t head, back;
    CycleModel entry;
    unsigned depth;
    bool warm;  // entered only after a pass that fetched every line of the loop: no line checks
  };
  bool loop_region(uint32_t target, uint32_t b, uint32_t* head) const;
  void emit_loop_edge(uint32_t target, uint32_t head, uint32_t b);
  void emit_loop_copy(const LoopCopy& c);
  std::vector<LoopCopy> copies_;
  std::set<std::tuple<uint32_t, unsigned, bool>> queued_;  // back, depth, warm
  // The label of that copy, queued for emission the first time it is asked for.
  std::string want_copy(uint32_t head, uint32_t back, const CycleModel& entry, unsigned depth, bool warm) {
    if (queued_.insert({back, depth, warm}).second) copies_.push_back({head, back, entry, depth, warm});
    return copy_name(back, depth, warm);
  }
  bool in_copy_ = false;
  bool copy_warm_ = false;
  CycleModel copy_entry_;
  uint32_t copy_back_ = 0;
  unsigned copy_depth_ = 0;
  std::string copy_name(uint32_t back, unsigned depth, bool warm = false) const {
    return label('Q', back) + (depth ? "_" + std::to_string(depth) : std::string()) + (warm ? "_W" : "");
  }
  std::vector<std::pair<uint32_t, std::string>> copy_texts_;  // each copy's text, by its back edge
  // ---- Pieces (emit_pieces) ----
  // Where the home code may be cut: before a block start's labels, the known state ended, only
  // the switches word (cyc_st) live; falls: straight-line flow arrives, at the label fall_to.
  struct Cut {
    size_t at;
    uint32_t addr;
    uint32_t insns;  // home instructions before it
    bool falls;
    std::string fall_to;
  };
  std::vector<Cut> cuts_;
  std::vector<Chunk> pieces_;
  uint32_t home_insns_ = 0;
  std::string emit_pieces(const std::string& signature, const std::string& temps, const std::string& head,
                          const std::string& home, const std::string& falloff, const std::string& cleanup,
                          uint32_t limit);
};

}  // namespace PSXTrelvik::Recompiler::emit_detail
