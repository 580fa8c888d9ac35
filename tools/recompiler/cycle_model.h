// The load-overlap scoreboard worked out while translating: once a load in a block has run on
// its inline path (after_entry_load), or where a block starts from a timing state with no load
// pending and no credit on the current slot (plain_entry, tested at run time), the state from
// there on is fixed by the code, so every later step and load of the block costs a number
// known here. Each operation below does to its copy what psx_cyc_step and
// psx_cyc_load_step_body (runtime/psx_cycles.h) do to the context, with the charge added to
// `charged`.
//
// Where the model knows a field but the context may hold another value, the field is written
// (the context is behind); where it knows the context holds it already, nothing needs writing.
// A plain entry knows two things only by name: the current slot (the context's, with no credit
// left on it) and the pending load's credit (the context's word).
#pragma once

#include <cstdint>
#include <string>

namespace PSXTrelvik::Recompiler {

struct CycleModel {
  uint8_t sb[33] = {};
  bool known[33] = {};    // the entry's value is known here
  bool written[33] = {};  // changed since the model took over: the context is behind
  bool sb32_credit = false;  // sb[32] is the low byte of the context's own pending credit
  uint8_t cur_slot = 0;
  bool cur_own = false;  // the current slot is the context's, whichever it is, with credit 0
  bool cur_written = false;
  uint8_t pending_target = 32;
  bool pending_written = false;
  uint32_t pending_credit = 0;
  bool credit_own = false;  // the pending credit is the context's word, unknown here
  bool credit_written = false;
  uint8_t last_target = 32;
  bool last_known = false;
  bool last_written = false;
  uint32_t charged = 0;  // cycles charged since the last time they were added to the batch

  // The state right after a load into dest ran its inline step on a context whose slot 0
  // then holds no credit: the step itself left the current slot, the pending load and its
  // credit in the context; nothing else is known.
  void after_entry_load(unsigned dest) {
    *this = CycleModel{};
    cur_slot = 0;
    sb[0] = 0;
    known[0] = true;
    pending_target = (uint8_t)dest;
    pending_credit = 5;
  }

  // The state that generated code finds at run time (psx_cyc_plain_dyn) where it enters a
  // block this way: no load pending, the last one handed on to no register, no credit on the
  // current slot nor on slot 0 (which a load makes the current one). Every step then costs a
  // cycle until the next load.
  void plain_entry() {
    *this = CycleModel{};
    sb[0] = 0;
    known[0] = true;
    cur_own = true;
    credit_own = true;
    pending_target = 32;
    last_target = 32;
    last_known = true;
  }

  // Whether the entry a step or load draws on is known (it always is on the paths the
  // emitter takes; a false answer makes it fall back to the dynamic forms).
  bool can_step() const { return cur_own || known[cur_slot]; }

  void set(unsigned r, uint8_t v) {
    if (known[r] && sb[r] == v && (r != 32 || !sb32_credit)) return;  // the context has it already
    sb[r] = v;
    known[r] = true;
    written[r] = true;
    if (r == 32) sb32_credit = false;
  }

  // Retiring a pending load of no register copies the credit word into slot 32.
  void set_sb32_from_credit() {
    if (!credit_own) {
      set(32, (uint8_t)pending_credit);
      return;
    }
    if (sb32_credit) return;
    known[32] = false;  // a value of the context's, not one known here
    written[32] = true;
    sb32_credit = true;
  }

  void step(uint32_t mask) {
    const unsigned slot = cur_slot;
    if (cur_own || sb[slot] == 0)
      charged += 1;
    else
      set(slot, (uint8_t)(sb[slot] - 1));
    for (uint32_t m = mask & ~1u; m; m &= m - 1) set((unsigned)__builtin_ctz(m), 0);
    const unsigned t = pending_target;
    if (t == 32)
      set_sb32_from_credit();
    else
      set(t, (uint8_t)pending_credit);
    set_last((uint8_t)t);
    if (t != 32) set_cur((uint8_t)(cur_slot | (t & 31)));  // a pending load implies a known slot
    set_pending(32);
  }

  void load(unsigned dest, uint32_t mask) {
    const unsigned slot = cur_slot;
    const unsigned c = cur_own ? 0u : sb[slot];
    if (!cur_own) set(slot, (uint8_t)(c ? c - 1 : 0));
    for (uint32_t m = mask & ~1u; m; m &= m - 1) set((unsigned)__builtin_ctz(m), 0);
    const unsigned p = pending_target;
    const unsigned t = p == dest ? 0 : p;
    if (t == 32)
      set_sb32_from_credit();
    else
      set(t, (uint8_t)(pending_credit & 0xFFu));
    set_last((uint8_t)t);
    // The entry the load ends: the current slot's own when no load was pending (a slot the
    // model may know only by name, whose credit is 0 already).
    if (!(cur_own && t == 32)) set((t & 31) | slot, 0);
    set_cur(0);
    set_pending((uint8_t)dest);
    if (credit_own || pending_credit != 5) {
      pending_credit = 5;
      credit_own = false;
      credit_written = true;
    }
    charged += (c ? 0u : 1u) + (5u | ((t >> 4) & 2u));
  }

  // The same state (what has been charged aside), the context being behind in the same entries.
  bool same_state(const CycleModel& o) const {
    for (unsigned r = 0; r < 33; ++r)
      if (known[r] != o.known[r] || written[r] != o.written[r] || (known[r] && sb[r] != o.sb[r])) return false;
    return sb32_credit == o.sb32_credit && cur_own == o.cur_own && (cur_own || cur_slot == o.cur_slot) &&
           cur_written == o.cur_written && pending_target == o.pending_target &&
           pending_written == o.pending_written && credit_own == o.credit_own &&
           (credit_own || pending_credit == o.pending_credit) && credit_written == o.credit_written &&
           last_known == o.last_known && (!last_known || last_target == o.last_target) &&
           last_written == o.last_written;
  }

  // C++ statements that bring the context up to this state (the charged cycles not included).
  // Slot 32 first: it may take the credit word that a load's new credit overwrites after it.
  std::string store_state() const {
    std::string s;
    if (written[32])
      s += sb32_credit ? "ctx->scoreboard[32] = (uint8_t)psx_cyc_pending_credit(ctx); "
                       : "ctx->scoreboard[32] = " + std::to_string(sb[32]) + "u; ";
    for (unsigned r = 0; r < 32; ++r)
      if (written[r]) s += "ctx->scoreboard[" + std::to_string(r) + "] = " + std::to_string(sb[r]) + "u; ";
    if (cur_written) s += "ctx->cur_slot = " + std::to_string(cur_slot) + "u; ";
    if (pending_written) s += "ctx->pending_load_target = " + std::to_string(pending_target) + "u; ";
    if (last_written) s += "ctx->last_load_target = " + std::to_string(last_target) + "u; ";
    if (credit_written) s += "ctx->pending_load_credit = " + std::to_string(pending_credit) + "u; ";
    return s;
  }

  // What store_state's statements do, on a context of the runtime's layout (for tests).
  template <class Ctx>
  void apply(Ctx* ctx) const {
    if (written[32]) ctx->scoreboard[32] = sb32_credit ? (uint8_t)ctx->pending_load_credit : sb[32];
    for (unsigned r = 0; r < 32; ++r)
      if (written[r]) ctx->scoreboard[r] = sb[r];
    if (cur_written) ctx->cur_slot = cur_slot;
    if (pending_written) ctx->pending_load_target = pending_target;
    if (last_written) ctx->last_load_target = last_target;
    if (credit_written) ctx->pending_load_credit = pending_credit;
  }

 private:
  void set_cur(uint8_t v) {
    if (!cur_own && cur_slot == v) return;
    cur_slot = v;
    cur_own = false;
    cur_written = true;
  }
  void set_pending(uint8_t v) {
    if (pending_target == v) return;
    pending_target = v;
    pending_written = true;
  }
  void set_last(uint8_t v) {
    if (last_known && last_target == v) return;
    last_target = v;
    last_known = true;
    last_written = true;
  }
};

}  // namespace PSXTrelvik::Recompiler
