// The load-overlap scoreboard worked out while translating: once a load in a block has run on
// its inline path, the state after it is fixed by the code (the current slot, the pending
// load, its credit), so every later step and load of the block costs a number known here.
// Each operation below does to its copy what psx_cyc_step and psx_cyc_load_step_body
// (runtime/psx_cycles.h) do to the context, with the charge added to `charged`.
#pragma once

#include <cstdint>
#include <string>

namespace PSXTrelvik::Recompiler {

struct CycleModel {
  uint8_t sb[33] = {};
  bool known[33] = {};    // the entry's value is known here
  bool written[33] = {};  // changed since the model took over: the context is behind
  uint8_t cur_slot = 0;
  uint8_t pending_target = 32;
  uint32_t pending_credit = 0;
  uint8_t last_target = 32;
  bool last_known = false;
  uint32_t charged = 0;  // cycles charged since the last time they were added to the batch

  // The state right after a load into dest ran its inline step on a context whose slot 0
  // then holds no credit: nothing else is known.
  void after_entry_load(unsigned dest) {
    *this = CycleModel{};
    cur_slot = 0;
    sb[0] = 0;
    known[0] = true;
    pending_target = (uint8_t)dest;
    pending_credit = 5;
  }

  // Whether the entry a step or load draws on is known (it always is on the paths the
  // emitter takes; a false answer makes it fall back to the dynamic forms).
  bool can_step() const { return known[cur_slot]; }

  void set(unsigned r, uint8_t v) {
    sb[r] = v;
    known[r] = true;
    written[r] = true;
  }

  void step(uint32_t mask) {
    const unsigned slot = cur_slot;
    if (sb[slot] > 0)
      set(slot, (uint8_t)(sb[slot] - 1));
    else
      charged += 1;
    for (uint32_t m = mask & ~1u; m; m &= m - 1) set((unsigned)__builtin_ctz(m), 0);
    const unsigned t = pending_target;
    set(t, (uint8_t)pending_credit);
    last_target = (uint8_t)t;
    last_known = true;
    cur_slot = (uint8_t)(cur_slot | (t & 31));
    pending_target = 32;
  }

  void load(unsigned dest, uint32_t mask) {
    const unsigned slot = cur_slot;
    const unsigned c = sb[slot];
    set(slot, (uint8_t)(c ? c - 1 : 0));
    for (uint32_t m = mask & ~1u; m; m &= m - 1) set((unsigned)__builtin_ctz(m), 0);
    const unsigned p = pending_target;
    const unsigned t = p == dest ? 0 : p;
    set(t, (uint8_t)(pending_credit & 0xFFu));
    last_target = (uint8_t)t;
    last_known = true;
    set((t & 31) | slot, 0);
    cur_slot = 0;
    pending_target = (uint8_t)dest;
    pending_credit = 5;
    charged += (c ? 0u : 1u) + (5u | ((t >> 4) & 2u));
  }

  // The same state (what has been charged aside), the context being behind in the same entries.
  bool same_state(const CycleModel& o) const {
    for (unsigned r = 0; r < 33; ++r)
      if (known[r] != o.known[r] || written[r] != o.written[r] || (known[r] && sb[r] != o.sb[r])) return false;
    return cur_slot == o.cur_slot && pending_target == o.pending_target && pending_credit == o.pending_credit &&
           last_known == o.last_known && (!last_known || last_target == o.last_target);
  }

  // C++ statements that bring the context up to this state (the charged cycles not included).
  std::string store_state() const {
    std::string s;
    for (unsigned r = 0; r < 33; ++r)
      if (written[r]) s += "ctx->scoreboard[" + std::to_string(r) + "] = " + std::to_string(sb[r]) + "u; ";
    s += "ctx->cur_slot = " + std::to_string(cur_slot) + "u; ";
    s += "ctx->pending_load_target = " + std::to_string(pending_target) + "u; ";
    if (last_known) s += "ctx->last_load_target = " + std::to_string(last_target) + "u; ";
    return s;
  }
};

}  // namespace PSXTrelvik::Recompiler
