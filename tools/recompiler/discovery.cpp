// Discovery works on groups: a group is a run of code between one function start and the next
// start of its region (in the game form, several neighbouring starts merged into one alias
// range). Each group is explored from its entries, following the flow inside its range; what
// the flow finds outside (calls, jumps, branches to other code) becomes a start of its own,
// and in the game form a branch into a neighbouring range merges the two. This repeats until
// nothing changes. Whole-image discovery then tries every stretch of the text nothing reached.
#include "tools/recompiler/discovery.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace PSXTrelvik::Recompiler {

namespace {

struct StartInfo {
  std::string origin;
  bool strong = true;  // seeds and what strong code leads to; weak starts may turn out to be data
  int region = 0;
};

// One future Function. The range is half-open, from lo up to hi, and entries ascend with the first
// equal to lo.
struct Group {
  std::vector<uint32_t> entries;
  uint32_t lo = 0, hi = 0;
  int region = 0;
};

struct Problem {
  uint32_t addr = 0;
  std::string text;
  bool warning = false;  // reported, never an error: the code still runs correctly
};

// What the exploration of one group found. explore() is const and leaves its requests for new
// starts and merges here; fixpoint() applies them once the groups of the round have been explored,
// so the ranges do not shift in the middle of a round.
struct Explored {
  Function fn;
  std::vector<std::pair<uint32_t, StartInfo>> new_starts;
  std::vector<std::pair<uint32_t, uint32_t>> merges;  // game form: [a, b] must be one range
  std::vector<Problem> problems;
  std::map<uint32_t, std::string> stubs;
  std::set<uint32_t> failed_weak;
};

std::string hexaddr(uint32_t v) {
  return "0x" + hex8(v);
}

// Memory that can hold code the image does not: RAM (code loaded or copied at run time, the
// BIOS's RAM vectors) and the BIOS ROM. A jump there leaves the image through pc, which is
// fine; a jump anywhere else is garbage.
bool external_code(uint32_t addr) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  return (addr & 3) == 0 && (phys < 0x800000u || (phys >= 0x1FC00000u && phys < 0x1FC80000u));
}

// run() collects the first starts, lets fixpoint() grow them until a round changes nothing, and
// for the whole image alternates gap_fill() with fixpoint(). The loops end because starts_ loses
// an address only to rejected_, which keeps what it gets, and merge_next_ just grows. The input
// and the model are held by reference and must outlive the object.
class Discoverer {
 public:
  Discoverer(const Input& in, const AddressModel& m) : in_(in), m_(m) {}
  DiscoveryResult run();

 private:
  void initial_starts();
  void add_initial(uint32_t addr, const std::string& origin);
  std::vector<Group> build_groups() const;
  void explore(const Group& g, Explored& out) const;
  void walk(const Group& g, uint32_t from, bool strong, std::vector<uint32_t>& work,
            Explored& out) const;
  void local_target(const Group& g, uint32_t p, uint32_t target, bool strong,
                    std::vector<uint32_t>& work, Explored& out) const;
  void add_start(uint32_t target, const std::string& origin, bool strong, Explored& out) const;
  void jump_table(const Group& g, uint32_t p, const Insn& jr, bool strong,
                  std::vector<uint32_t>& work, Explored& out) const;
  bool merge_span(uint32_t a, uint32_t b, int region);
  void fixpoint();
  bool gap_fill();

  const Input& in_;
  const AddressModel& m_;
  std::map<uint32_t, StartInfo> starts_;
  std::set<uint32_t> merge_next_;  // game form: this start's range continues into the next one
  // Weak starts whose exploration hit a problem. They are looked up before a start is added, or
  // one would be found and dropped again in endless rounds.
  std::set<uint32_t> rejected_;
  std::vector<Explored> explored_;  // of the last fixpoint round
  std::vector<Problem> initial_problems_;
  std::map<uint32_t, std::string> initial_stubs_;
};

// An address the image cannot serve becomes a problem and a stub instead of a start. The first
// origin recorded for a start stays, so a seed's text wins over that of the entry point or a
// vector.
void Discoverer::add_initial(uint32_t addr, const std::string& origin) {
  uint32_t run;
  int region;
  if ((addr & 3) || !m_.locate(addr, &run, &region)) {
    initial_problems_.push_back({addr, origin + " is not code of the image"});
    initial_stubs_[addr] = origin;
    return;
  }
  if (!starts_.count(run)) starts_[run] = StartInfo{origin, true, region};
}

void Discoverer::initial_starts() {
  for (const Seed& s : in_.seeds)
    add_initial(s.addr, "seed " + hexaddr(s.addr) + (s.name.empty() ? "" : " (" + s.name + ")"));
  if (in_.entry_pc) add_initial(in_.entry_pc, "entry point " + hexaddr(in_.entry_pc));
  for (const VectorTable& v : in_.vectors) {
    uint32_t run;
    int region;
    // The stub itself, when the image carries its code (the BIOS copies it to low RAM).
    if (m_.locate(v.ram_addr, &run, &region) && m_.word_at(run) != 0 && !starts_.count(run))
      starts_[run] = StartInfo{"call vector " + hexaddr(v.ram_addr), true, region};
    for (int32_t i = 0; i < v.table_count; ++i) {
      const uint32_t slot = v.table_rom_addr + 4u * (uint32_t)i;
      uint32_t target;
      const std::string origin = "entry " + std::to_string(i) + " of the call vector table at " +
                                 hexaddr(v.table_rom_addr);
      if (!m_.word_in_image(slot, &target)) {
        initial_problems_.push_back({slot, origin + " lies outside the image"});
        continue;
      }
      if (target == 0) continue;
      add_initial(target, origin + " (" + hexaddr(target) + ")");
    }
  }
}

// Starts 0x1000, 0x1040 and 0x1100 with 0x1000 in merge_next_ give two groups: 0x1000 to 0x1100
// with two entries, and 0x1100 to the end of the region. From its first start on, a region is thus
// covered without gap or overlap.
std::vector<Group> Discoverer::build_groups() const {
  std::vector<Group> groups;
  const std::vector<Region>& regions = m_.regions();
  for (size_t r = 0; r < regions.size(); ++r) {
    std::vector<uint32_t> ss;
    for (const auto& [addr, info] : starts_)
      if (info.region == (int)r) ss.push_back(addr);
    for (size_t i = 0; i < ss.size();) {
      size_t j = i;
      while (j + 1 < ss.size() && merge_next_.count(ss[j])) ++j;
      Group g;
      g.entries.assign(ss.begin() + (long)i, ss.begin() + (long)j + 1);
      g.lo = ss[i];
      g.hi = j + 1 < ss.size() ? ss[j + 1] : regions[r].run_hi;
      g.region = (int)r;
      groups.push_back(std::move(g));
      i = j + 1;
    }
  }
  return groups;
}

// strong is passed down from the start being explored, so what weak code leads to is weak as well.
// Two groups may ask for the same address in one round; fixpoint() keeps the first request.
void Discoverer::add_start(uint32_t target, const std::string& origin, bool strong,
                           Explored& out) const {
  if (starts_.count(target) || rejected_.count(target)) return;
  int region = 0;
  uint32_t run = target;
  m_.locate(target, &run, &region);
  out.new_starts.push_back({run, StartInfo{origin, strong, region}});
}

// A target inside the range is queued for this group. In the game form one elsewhere in the region
// asks for a merge; otherwise the target becomes a start of its own.
void Discoverer::local_target(const Group& g, uint32_t p, uint32_t target, bool strong,
                              std::vector<uint32_t>& work, Explored& out) const {
  uint32_t run;
  int region;
  if (!m_.locate(target, &run, &region)) {
    out.problems.push_back({p, "branch target " + hexaddr(target) + " is not code of the image"});
    out.stubs[target] = "branch target of " + hexaddr(p);
    return;
  }
  if (run >= g.lo && run < g.hi) {
    out.fn.labels.insert(run);
    work.push_back(run);
    return;
  }
  if (in_.form == Form::Game && region == g.region) {
    // The span covers this group and the target: for a group from 0x1000 to 0x1100, a branch to
    // 0x1200 asks for 0x1000 to 0x1200, and one to 0xF00 for 0xF00 to 0x10FC, the group's last
    // word.
    out.merges.push_back({std::min(run, g.lo), std::max(run, g.hi - 4)});
    return;
  }
  add_start(run, "branch target of " + hexaddr(p), strong, out);
}

// What a JR through a register leads to, evaluated symbolically over the straight-line code
// before it: a fixed address (LUI/ADDIU), or the jump-table shape compilers emit for a switch
// (index bounded by SLTIU, scaled by SLL 2, added to a LUI/ADDIU base, loaded with LW).
// Anything else leaves through pc at run time.
void Discoverer::jump_table(const Group& g, uint32_t p, const Insn& jr, bool strong,
                            std::vector<uint32_t>& work, Explored& out) const {
  // c is the value for Const, the table base for Addr, and for Load and LoadConst the address the
  // word is read from. index_reg and index_pos tell which register was scaled and where, for the
  // later search for its bound.
  struct Sym {
    enum Kind { Unknown, Const, Index, Addr, Load, LoadConst } kind = Unknown;
    uint32_t c = 0;
    uint8_t index_reg = 0;
    uint32_t index_pos = 0;
  };
  const uint32_t window = 24 * 4;
  const uint32_t start = p - g.lo > window ? p - window : g.lo;
  Sym sym[32];
  // Register 0 reads as 0, so ADDIU from it gives a constant; the tests on dest and r below keep
  // it so.
  sym[0].kind = Sym::Const;
  for (uint32_t q = start; q < p; q += 4) {
    const Insn i = decode(m_.word_at(q));
    // Starts as Unknown: an instruction of the switch that does not fit the shape thereby clears
    // what was known of its destination.
    Sym out_sym;
    bool handled = true;
    int dest = -1;
    switch (i.op) {
      case Op::LUI:
        dest = i.rt;
        out_sym.kind = Sym::Const;
        out_sym.c = (uint32_t)i.imm() << 16;
        break;
      case Op::ADDIU:
        dest = i.rt;
        if (sym[i.rs].kind == Sym::Const || sym[i.rs].kind == Sym::Addr) {
          out_sym = sym[i.rs];
          // The immediate is signed: LUI 0x8003 and ADDIU -0x7F00 make 0x80028100.
          out_sym.c += (uint32_t)i.simm();
        }
        break;
      case Op::ORI:
        dest = i.rt;
        if (sym[i.rs].kind == Sym::Const) {
          out_sym = sym[i.rs];
          out_sym.c |= i.imm();
        }
        break;
      case Op::SLL:
        dest = i.rd;
        if (i.sa == 2 && sym[i.rt].kind != Sym::Const) {
          out_sym.kind = Sym::Index;
          out_sym.index_reg = i.rt;
          out_sym.index_pos = q;
        }
        break;
      case Op::ADDU: {
        dest = i.rd;
        const Sym& a = sym[i.rs];
        const Sym& b = sym[i.rt];
        if (a.kind == Sym::Const && b.kind == Sym::Index) {
          out_sym = b;
          out_sym.kind = Sym::Addr;
          out_sym.c = a.c;
        } else if (a.kind == Sym::Index && b.kind == Sym::Const) {
          out_sym = a;
          out_sym.kind = Sym::Addr;
          out_sym.c = b.c;
        }
        break;
      }
      case Op::LW:
        dest = i.rt;
        if (sym[i.rs].kind == Sym::Addr || sym[i.rs].kind == Sym::Const) {
          out_sym = sym[i.rs];
          out_sym.kind = sym[i.rs].kind == Sym::Addr ? Sym::Load : Sym::LoadConst;
          // The load's own offset counts too: with base 0x80020000 and an LW offset of 0x1234 the
          // table lies at 0x80021234.
          out_sym.c += (uint32_t)i.simm();
        }
        break;
      default:
        handled = false;
        break;
    }
    if (handled) {
      if (dest > 0) sym[dest] = out_sym;
    } else {
      for (uint32_t w = i.writes(), r = 0; w; w >>= 1, ++r)
        if ((w & 1) && r) sym[r] = Sym{};
    }
  }
  // The generated code always jumps to the register's value at run time; what is found here
  // only adds starts and blocks, so a wrong guess costs nothing but code.
  const Sym& t = sym[jr.rs];
  uint32_t fixed = t.c;
  const bool from_data = t.kind == Sym::LoadConst && m_.word_in_image(t.c, &fixed);
  if (t.kind == Sym::Const || from_data) {  // a fixed address, or one read from the image
    uint32_t run;
    const bool call = jr.op == Op::JALR;
    if (!m_.locate(fixed, &run) || (fixed & 3)) {
      if (!from_data && !external_code(fixed))
        out.problems.push_back(
            {p, "register jump to " + hexaddr(fixed) + ", which is no code", true});
    } else if (!call && run >= g.lo && run < g.hi) {
      out.fn.labels.insert(run);
      work.push_back(run);
    } else {
      add_start(run, (call ? "call target of " : "jump target of ") + hexaddr(p), strong, out);
    }
    return;
  }
  if (jr.op == Op::JALR) return;
  if (t.kind != Sym::Load) return;  // a plain indirect jump: it leaves through pc
  // The bound: the last SLTIU of the index register before the scaling that nothing changed.
  int32_t count = -1;
  // An SLTIU with 7 before the scaling gives 7 entries, index 0 to 6. The scan ends at index_pos,
  // as later writes to the register no longer affect the scaled value.
  for (uint32_t q = start; q < t.index_pos; q += 4) {
    const Insn i = decode(m_.word_at(q));
    if (i.op == Op::SLTIU && i.rs == t.index_reg && i.rt != 0)
      count = (int32_t)(uint32_t)i.simm();
    else if (count >= 0 && (i.writes() & (1u << t.index_reg)))
      count = -1;
  }
  if (count <= 0 || count > 4096) {
    out.problems.push_back({p,
                            "jump through the table at " + hexaddr(t.c) +
                                " has no bound: its targets are not translated from here",
                            true});
    return;
  }
  JumpTable table;
  table.table_addr = t.c;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t slot = t.c + 4u * (uint32_t)k;
    uint32_t target, run;
    int region;
    if (!m_.word_in_image(slot, &target)) {
      out.problems.push_back(
          {p, "jump table entry " + hexaddr(slot) + " lies outside the image", true});
      // The entries before this one keep their labels and starts, but no table is recorded for the
      // jump.
      return;
    }
    if ((target & 3) || !m_.locate(target, &run, &region)) {
      if (!external_code(target)) {
        out.problems.push_back({p, "jump table entry " + hexaddr(slot) + " holds " +
                                       hexaddr(target) + ", which is not code of the image"});
        out.stubs[target] = "jump table entry " + hexaddr(slot);
      }
      // A skipped entry leaves no hole: targets lists destinations and is not indexed by table
      // slot.
      continue;
    }
    table.targets.push_back(run);
    if (run >= g.lo && run < g.hi) {
      out.fn.labels.insert(run);
      work.push_back(run);
    } else {
      add_start(run, "jump table entry " + hexaddr(slot), strong, out);
    }
  }
  out.fn.jump_tables[p] = std::move(table);
}

// Decodes in a straight line from one address until the flow ends, leaves the range, hits a
// problem or meets code already decoded. Branch targets go on work, not into a recursion;
// explore() calls again for them.
void Discoverer::walk(const Group& g, uint32_t from, bool strong, std::vector<uint32_t>& work,
                      Explored& out) const {
  Function& f = out.fn;
  const Region& region = m_.regions()[(size_t)g.region];
  uint32_t p = from;
  for (;;) {
    if (p >= g.hi) {
      f.falls_off = true;
      return;
    }
    // f.code is shared by the entries of the group, so loops end here and a bad instruction is
    // reported once per group.
    if (f.code.count(p)) return;
    const Insn i = decode(m_.word_at(p));
    f.code[p] = i;
    if (!i.valid()) {
      char b[96];
      std::snprintf(b, sizeof b, "invalid instruction 0x%08X (%s)", i.word, i.invalid_reason);
      out.problems.push_back({p, b});
      return;
    }
    if (!i.is_transfer()) {
      p += 4;
      continue;
    }
    const uint32_t d = p + 4;
    if (d >= region.run_hi) {
      out.problems.push_back({p, "the delay slot lies outside the image"});
      return;
    }
    const Insn di = decode(m_.word_at(d));
    if (!di.valid()) {
      char b[96];
      std::snprintf(b, sizeof b, "invalid instruction 0x%08X (%s) in a delay slot", di.word,
                    di.invalid_reason);
      out.problems.push_back({d, b});
      return;
    }
    if (di.is_transfer()) {
      out.problems.push_back({p, "control transfer in the delay slot (" + di.disasm() + ")"});
      return;
    }
    if (d >= g.hi) {
      out.problems.push_back(
          {p, "the delay slot is the function start " + hexaddr(d) + " (a seed inside code?)"});
      return;
    }
    // Kept apart from f.code: a branch straight to the delay slot must still find it undecoded and
    // walk on from it.
    f.delay_slots.insert(d);
    f.delay_code[d] = di;
    const uint32_t ret = p + 8;
    switch (i.op) {
      case Op::BEQ:
      case Op::BNE:
      case Op::BLEZ:
      case Op::BGTZ:
      case Op::BLTZ:
      case Op::BGEZ:
        local_target(g, p, i.branch_target(p), strong, work, out);
        // A branch that is taken in any case has no fall-through, and what follows it may be data.
        if (!i.is_conditional()) return;
        p = ret;
        continue;
      // Unlike a branch, a jump out of the range does not ask for a merge even in the game form;
      // its target becomes a start.
      case Op::J: {
        const uint32_t t = i.jump_target(p);
        uint32_t run;
        if (!m_.locate(t, &run)) {
          if (!external_code(t)) {
            out.problems.push_back({p, "jump target " + hexaddr(t) + " is not code of the image"});
            out.stubs[t] = "jump target of " + hexaddr(p);
          }
        } else if (run >= g.lo && run < g.hi) {
          f.labels.insert(run);
          work.push_back(run);
        } else {
          add_start(run, "jump target of " + hexaddr(p), strong, out);
        }
        return;
      }
      case Op::JAL:
      case Op::BLTZAL:
      case Op::BGEZAL: {
        const uint32_t t = i.op == Op::JAL ? i.jump_target(p) : i.branch_target(p);
        uint32_t run;
        if (!m_.locate(t, &run)) {
          if (!external_code(t)) {
            out.problems.push_back({p, "call target " + hexaddr(t) + " is not code of the image"});
            out.stubs[t] = "call target of " + hexaddr(p);
          }
        } else {
          // Even a target inside this range is asked for as a start, so the next round cuts the
          // range there unless a merge joins the two.
          add_start(run, "call target of " + hexaddr(p), strong, out);
        }
        // The callee comes back to this address, so it needs a label; explore() makes it a resume
        // point unless it is an entry. At g.hi it is another group's start, or past the region.
        if (ret < g.hi) {
          f.labels.insert(ret);
          work.push_back(ret);
        }
        if (!i.is_conditional()) return;
        p = ret;
        continue;
      }
      case Op::JALR:
        jump_table(g, p, i, strong, work, out);
        if (ret < g.hi) {
          f.labels.insert(ret);
          work.push_back(ret);
        }
        return;
      case Op::JR:
        // Register 31 holds the return address by convention, so this is taken as a return and not
        // traced.
        if (i.rs != 31) jump_table(g, p, i, strong, work, out);
        return;
      default:
        return;
    }
  }
}

void Discoverer::explore(const Group& g, Explored& out) const {
  Function& f = out.fn;
  f.entries = g.entries;
  f.range_lo = g.lo;
  f.range_hi = g.hi;
  for (uint32_t e : g.entries) f.labels.insert(e);
  for (uint32_t e : g.entries) {
    const StartInfo& si = starts_.at(e);
    // Problems from this index on belong to this entry; if it is weak, one that is not a warning
    // rejects it.
    const size_t before = out.problems.size();
    std::vector<uint32_t> work{e};
    while (!work.empty()) {
      const uint32_t a = work.back();
      work.pop_back();
      walk(g, a, si.strong, work, out);
    }
    for (size_t k = before; k < out.problems.size(); ++k)
      if (!si.strong && !out.problems[k].warning) out.failed_weak.insert(e);
  }
  for (uint32_t l : f.labels)
    if (!std::binary_search(f.entries.begin(), f.entries.end(), l)) f.resume_points.insert(l);
  uint32_t lo = UINT32_MAX, hi = 0;
  for (const auto& [a, insn] : f.code) {
    lo = std::min(lo, a);
    hi = std::max(hi, a + 4);
  }
  // Delay slots are not in f.code, so a body that ends in JR would come out one word short without
  // this.
  for (uint32_t d : f.delay_slots) {
    lo = std::min(lo, d);
    hi = std::max(hi, d + 4);
  }
  f.body_lo = f.code.empty() ? g.lo : lo;
  f.body_hi = f.code.empty() ? g.lo : hi;
}

// Marks the starts from the last one at or before a up to b, except the final one, as continuing
// into the next. With starts 0x1000, 0x1100 and 0x1200, the span 0x1000 to 0x1200 marks the first
// two, and build_groups() then forms one range with three entries.
bool Discoverer::merge_span(uint32_t a, uint32_t b, int region) {
  bool changed = false;
  // The range must begin at a start: a branch back past the first start makes its target one.
  uint32_t first = 0;
  bool have_first = false;
  for (const auto& [addr, info] : starts_) {
    if (info.region != region || addr > a) continue;
    first = addr;
    have_first = true;
  }
  if (!have_first) {
    if (rejected_.count(a)) return false;
    starts_[a] = StartInfo{"branch target", true, region};
    first = a;
    changed = true;
  }
  uint32_t prev = 0;
  bool have_prev = false;
  for (const auto& [addr, info] : starts_) {
    if (info.region != region || addr < first) continue;
    if (addr > b) break;
    // insert().second is true just for a new mark; a merge asked for again in a later round must
    // not count as a change, or fixpoint() would not end.
    if (have_prev && merge_next_.insert(prev).second) changed = true;
    prev = addr;
    have_prev = true;
  }
  return changed;
}

// Each round explores the groups from scratch, as a new start or merge shifts the ranges. The last
// round changed nothing, so explored_ then matches starts_.
void Discoverer::fixpoint() {
  for (;;) {
    const std::vector<Group> groups = build_groups();
    explored_.assign(groups.size(), Explored{});
    bool changed = false;
    std::vector<std::pair<uint32_t, StartInfo>> added;
    std::vector<std::tuple<uint32_t, uint32_t, int>> merges;
    for (size_t k = 0; k < groups.size(); ++k) {
      explore(groups[k], explored_[k]);
      for (auto& s : explored_[k].new_starts) added.push_back(s);
      for (auto& mg : explored_[k].merges)
        merges.emplace_back(mg.first, mg.second, groups[k].region);
      // groups is a copy, so dropping a start here does not disturb the loop; in the next round
      // its range falls to the group before it, if there is one.
      for (uint32_t w : explored_[k].failed_weak) {
        starts_.erase(w);
        rejected_.insert(w);
        changed = true;
      }
    }
    for (auto& [addr, info] : added) {
      // The address may have been rejected, or added for another group, since explore() asked for
      // it.
      if (starts_.count(addr) || rejected_.count(addr)) continue;
      starts_[addr] = info;
      changed = true;
    }
    // Runs after the new starts are in, so that those inside a span are joined as well.
    for (auto& [a, b, region] : merges) changed |= merge_span(a, b, region);
    if (!changed) return;
  }
}

// Tries the unreached words in ascending order as weak starts and tells whether one held. The new
// starts and merges a trial asks for are dropped here; the fixpoint() that follows an accepted one
// finds them again.
bool Discoverer::gap_fill() {
  // Unreached code inside a function body is tried too: it may be dead, or reached only by
  // an indirect jump (a table in data), which is what matters.
  bool accepted = false;
  const std::vector<Region>& regions = m_.regions();
  for (size_t r = 0; r < regions.size(); ++r) {
    const uint32_t lo = regions[r].run_lo, words = (regions[r].run_hi - lo) / 4;
    enum : uint8_t { Free, Taken };
    std::vector<uint8_t> state(words, Free);
    auto mark = [&](uint32_t a) {
      if (a >= lo && (a - lo) / 4 < words) state[(a - lo) / 4] = Taken;
    };
    for (const Explored& e : explored_) {
      for (const auto& [a, insn] : e.fn.code) mark(a);
      for (uint32_t d : e.fn.delay_slots) mark(d);
    }
    for (const auto& [a, info] : starts_) mark(a);
    for (uint32_t a : rejected_) mark(a);
    for (uint32_t k = 0; k < words; ++k) {
      if (state[k] != Free) continue;
      const uint32_t q = lo + 4 * k;
      const uint32_t w = m_.word_at(q);
      // A zero word is a NOP; skipping it makes the trial begin at the first other instruction
      // after padding.
      if (w == 0 || !decode(w).valid()) continue;
      Group g;
      g.entries = {q};
      g.lo = q;
      g.region = (int)r;
      auto next = starts_.upper_bound(q);
      g.hi = regions[r].run_hi;
      // The trial may not run into the next known start; where that lies in another region, the
      // region's end is the limit.
      if (next != starts_.end() && next->second.region == (int)r) g.hi = next->first;
      // explore() looks the entry up in starts_, so it goes in before the trial and out again on
      // failure.
      starts_[q] = StartInfo{"code nothing else reaches", false, (int)r};
      Explored e;
      explore(g, e);
      if (!e.failed_weak.empty()) {
        starts_.erase(q);
        rejected_.insert(q);
        continue;
      }
      accepted = true;
      // Marking the accepted code keeps the loop from trying its later words as starts of their
      // own.
      for (const auto& [a, insn] : e.fn.code) mark(a);
      for (uint32_t d : e.fn.delay_slots) mark(d);
    }
  }
  return accepted;
}

DiscoveryResult Discoverer::run() {
  initial_starts();
  fixpoint();
  if (in_.options.discovery == Discovery::WholeImage)
    while (gap_fill()) fixpoint();

  DiscoveryResult res;
  // A set, so that a problem several groups report comes out once, and in address order.
  std::set<std::tuple<uint32_t, std::string, bool>> problems;
  for (const Problem& p : initial_problems_) problems.insert({p.addr, p.text, p.warning});
  for (Explored& e : explored_) {
    for (const Problem& p : e.problems) problems.insert({p.addr, p.text, p.warning});
    for (auto& [a, why] : e.stubs) res.stubs.emplace(a, why);
    res.functions.push_back(std::move(e.fn));
  }
  for (auto& [a, why] : initial_stubs_) res.stubs.emplace(a, why);
  // In strict mode what is not marked as a warning becomes an error; otherwise everything goes to
  // warnings.
  for (const auto& [addr, text, warning] : problems) {
    const std::string line = hexaddr(addr) + ": " + text;
    (in_.options.strict && !warning ? res.errors : res.warnings).push_back(line);
  }
  std::sort(res.functions.begin(), res.functions.end(),
            [](const Function& a, const Function& b) { return a.range_lo < b.range_lo; });
  return res;
}

}  // namespace

DiscoveryResult discover(const Input& in, const AddressModel& model) {
  Discoverer d(in, model);
  return d.run();
}

}  // namespace PSXTrelvik::Recompiler
