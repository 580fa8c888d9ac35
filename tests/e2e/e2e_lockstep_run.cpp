// One disc booted from reset on the harness and run for a number of frames, compiled or, with
// the program's own switch PSX_FORCE_INTERP=1, with every game instruction interpreted; the
// program linked in is the disc's own compiled game unit. Made to be run both ways and compared
// (tests/e2e/e2e_lockstep_test.cpp):
//
//   e2e_lockstep_run DISC FRAMES EVERY [--entry ADDR] [--exe EXE] [--poll-skip 0|1]
//                    [--record FILE FROM TO | --check FILE FROM TO]
//
// FRAMES count from game start when --entry names the game's entry (as the harness counts
// them). Samples of the registers, all 2 MB of RAM and the 64-bit guest clock are taken where
// both ways of running stand at the same instruction: at the first exception entry after every
// EVERY-th VBlank from reset, with the registers as the interrupted code left them, and at the
// store of a guest program's done word (the report block's, just before it is stored):
//   "sample VBLANK CLOCK PC RAM_CRC HI LO R1 ... R31"
// (all but VBLANK in hex; PC the entry's resume pc or the store's pc), the second one followed
// by "report VBLANK RESULT". The last lines are "pollskip SKIPS PASSES CYCLES" (what the
// busy-wait skip stood in for; --poll-skip 0 turns it off) and "end VBLANKS interpreted
// INSTRUCTIONS".
//
// The lockstep run: between VBlanks FROM and TO, --record writes every store (its pc, address,
// width, value and the guest clock at the store) and every exception entry (resume pc, Cause,
// I_STAT and the clock) to FILE; --check compares the same events of this run with FILE as
// they happen and, at the first one that differs, prints one "lockstep: first difference ..."
// line naming that instruction, both clocks and the last event on which both runs agreed, and
// ends the run; "lockstep: no difference in N of M events" when none did. A difference that is
// the interpreter's own interrupt check after a branch not taken (compiled code checks only
// where control is transferred) ends the line with "[check after a branch not taken]".
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_poll_skip.h"

namespace {

using namespace test_machine;

constexpr uint32_t kEntryEvent = 8;

struct Event {
  uint32_t kind;   // 1, 2 or 4: a store of that many bytes; kEntryEvent: an exception entry
  uint32_t pc;     // the store's pc; the entry's resume pc (EPC)
  uint32_t addr;   // the store's address; the entry's Cause word
  uint32_t value;  // the value stored; I_STAT at the entry
  uint64_t clock;  // guest cycles at the event
};

enum class Lockstep { Off, Record, Check };

uint32_t s_every = 0;
uint64_t s_vblank = 0;
bool s_sample_due = false;
bool s_reported = false;
uint64_t s_deliveries_seen = 0;

Lockstep s_ls = Lockstep::Off;
uint64_t s_from = 0, s_to = 0;
FILE* s_file = nullptr;
bool s_write_failed = false;
std::vector<Event> s_expected;
size_t s_next = 0;
bool s_lockstep_done = false;
Event s_last_agreed{};
bool s_any_agreed = false;

void (*s_write_word)(uint32_t, uint32_t) = nullptr;
void (*s_write_half)(uint32_t, uint32_t) = nullptr;
void (*s_write_byte)(uint32_t, uint32_t) = nullptr;
bool s_wrapped = false;

bool interpreted() {
  const char* v = std::getenv("PSX_FORCE_INTERP");
  return v && v[0] == '1';
}
const char* this_way() {
  return interpreted() ? "interpreted" : "compiled";
}
const char* other_way() {
  return interpreted() ? "compiled" : "interpreted";
}

uint32_t ram_word(uint32_t addr) {
  const uint8_t* p = ram() + (addr & 0x1FFFFCu);
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

std::string describe(const Event& e) {
  char buf[160];
  if (e.kind == kEntryEvent)
    std::snprintf(buf, sizeof buf,
                  "exception entry resuming at 0x%08X (Cause 0x%08X, I_STAT 0x%04X)", e.pc, e.addr,
                  e.value);
  else
    std::snprintf(buf, sizeof buf, "the %u-byte store at pc 0x%08X of 0x%08X to 0x%08X", e.kind,
                  e.pc, e.value, e.addr);
  return buf;
}

// The interpreter checks interrupts after every branch, taken or not; compiled code only where
// it transfers control. An entry that this interpreted run makes before the compiled run, at the
// instruction after a branch's delay slot that the branch did not go to, is that check's.
bool check_after_branch_not_taken(const Event& mine, const Event& theirs) {
  if (!interpreted() || mine.kind != kEntryEvent || mine.clock > theirs.clock) return false;
  if (theirs.kind == kEntryEvent && theirs.pc == mine.pc) return false;
  const uint32_t at = mine.pc - 8;
  const uint32_t w = ram_word(at);
  const uint32_t op = w >> 26, rt = (w >> 16) & 31;
  const bool conditional =
      (op >= 4 && op <= 7) || (op == 1 && (rt == 0 || rt == 1 || rt == 16 || rt == 17));
  const uint32_t target = at + 4 + ((uint32_t)(int32_t)(int16_t)(w & 0xFFFFu) << 2);
  return (at & 0x1FFFFFFFu) < PSX_RAM_SIZE && conditional && target != mine.pc;
}

void lockstep_event(const Event& e) {
  if (s_ls == Lockstep::Off || s_lockstep_done || s_vblank < s_from || s_vblank > s_to) return;
  if (s_ls == Lockstep::Record) {
    if (std::fwrite(&e, sizeof e, 1, s_file) != 1) {
      s_write_failed = true;
      s_lockstep_done = true;
    }
    return;
  }
  if (s_next >= s_expected.size()) {
    std::printf("lockstep: first difference at event #%zu (VBlank %" PRIu64
                "): the %s run has no more events; %s: %s at clock %" PRIu64 "\n",
                s_next, s_vblank, other_way(), this_way(), describe(e).c_str(), e.clock);
    s_lockstep_done = true;
    run_end(End::Watch, true);
    return;
  }
  const Event& x = s_expected[s_next];
  if (std::memcmp(&x, &e, sizeof e) == 0) {
    s_last_agreed = e;
    s_any_agreed = true;
    ++s_next;
    return;
  }
  std::printf("lockstep: first difference at event #%zu (VBlank %" PRIu64
              "): %s: %s at clock %" PRIu64 "; %s: %s at clock %" PRIu64,
              s_next, s_vblank, other_way(), describe(x).c_str(), x.clock, this_way(),
              describe(e).c_str(), e.clock);
  if (s_any_agreed)
    std::printf("; both agreed up to %s at clock %" PRIu64, describe(s_last_agreed).c_str(),
                s_last_agreed.clock);
  if (check_after_branch_not_taken(e, x)) std::printf(" [check after a branch not taken]");
  std::printf("\n");
  std::fflush(stdout);
  s_lockstep_done = true;
  run_end(End::Watch, true);
}

const CPUState* s_ctx = nullptr;

// A checking run that found its difference takes no more samples: what follows it is not the
// same run any more.
bool stopped() {
  return s_ls == Lockstep::Check && s_lockstep_done;
}

void take_sample(const CPUState* ctx, uint32_t pc) {
  std::printf("sample %" PRIu64 " %" PRIx64 " %08X %08X %08X %08X", s_vblank, psx_get_cycle_count(),
              pc, crc32(ram(), PSX_RAM_SIZE), ctx->hi, ctx->lo);
  for (int r = 1; r < 32; ++r) std::printf(" %08X", ctx->gpr[r]);
  std::printf("\n");
}

void store_event(uint32_t width, uint32_t addr, uint32_t value) {
  lockstep_event(Event{width, g_debug_last_store_pc, addr, value, psx_get_cycle_count()});
}
void logged_write_word(uint32_t addr, uint32_t value) {
  store_event(4, addr, value);
  if (!s_reported && !stopped() && (addr & 0x1FFFFFFFu) == (DONE_ADDR & 0x1FFFFFFFu) &&
      value == DONE_MAGIC) {
    s_reported = true;
    take_sample(s_ctx, g_debug_last_store_pc);
    std::printf("report %" PRIu64 " %08X\n", s_vblank, ram_word(RESULT_ADDR));
  }
  s_write_word(addr, value);
}
void logged_write_half(uint32_t addr, uint32_t value) {
  store_event(2, addr, value & 0xFFFFu);
  s_write_half(addr, value);
}
void logged_write_byte(uint32_t addr, uint32_t value) {
  store_event(1, addr, value & 0xFFu);
  s_write_byte(addr, value);
}

// At every dispatch; the first one after an exception entry runs its handler, with the
// interrupted code's registers still in place.
int at_dispatch(CPUState* ctx, uint32_t) {
  if (!s_wrapped) {
    // Every store goes through these, from compiled code and the interpreter alike.
    s_wrapped = true;
    s_ctx = ctx;
    s_write_word = ctx->write_word;
    s_write_half = ctx->write_half;
    s_write_byte = ctx->write_byte;
    ctx->write_word = logged_write_word;
    ctx->write_half = logged_write_half;
    ctx->write_byte = logged_write_byte;
  }
  if (g_irq_deliver_count == s_deliveries_seen) return 0;
  s_deliveries_seen = g_irq_deliver_count;
  lockstep_event(Event{kEntryEvent, ctx->cop0[14], ctx->cop0[13], i_stat, psx_get_cycle_count()});
  if (s_sample_due && !stopped()) {
    s_sample_due = false;
    take_sample(ctx, ctx->cop0[14]);
  }
  return 0;
}

void at_vblank(uint64_t vblank) {
  s_vblank = vblank;
  if (vblank % s_every == 0) s_sample_due = true;
}

bool parse_u64(const char* s, uint64_t* out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 0);
  if (!*s || *end) return false;
  *out = v;
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: e2e_lockstep_run DISC FRAMES EVERY [--entry ADDR] [--exe EXE] "
               "[--poll-skip 0|1] [--record FILE FROM TO | --check FILE FROM TO]\n");
  return 2;
}

bool load_expected(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  Event e;
  while (std::fread(&e, sizeof e, 1, f) == 1) s_expected.push_back(e);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  e2e::DiscRun how;
  how.disc = argv[1];
  how.mode = GameCode::Compiled;  // PSX_FORCE_INTERP=1 sends all game code to the interpreter
  uint64_t frames = 0, every = 0;
  if (!parse_u64(argv[2], &frames) || frames == 0 || frames > 0xFFFFFFFFu ||
      !parse_u64(argv[3], &every) || every == 0 || every > 0xFFFFFFFFu)
    return usage();
  how.frames = (uint32_t)frames;
  s_every = (uint32_t)every;
  std::string file;
  for (int i = 4; i < argc; ++i) {
    uint64_t v = 0;
    if (!std::strcmp(argv[i], "--entry") && i + 1 < argc && parse_u64(argv[i + 1], &v) &&
        v <= 0xFFFFFFFFu) {
      how.game_entry = (uint32_t)v;
      ++i;
    } else if (!std::strcmp(argv[i], "--exe") && i + 1 < argc) {
      how.exe_path = argv[++i];
    } else if (!std::strcmp(argv[i], "--poll-skip") && i + 1 < argc && parse_u64(argv[i + 1], &v) &&
               v <= 1) {
      g_psx_poll_skip_enabled = (int32_t)v;
      ++i;
    } else if ((!std::strcmp(argv[i], "--record") || !std::strcmp(argv[i], "--check")) &&
               i + 3 < argc && parse_u64(argv[i + 2], &s_from) && parse_u64(argv[i + 3], &s_to)) {
      s_ls = argv[i][2] == 'r' ? Lockstep::Record : Lockstep::Check;
      file = argv[i + 1];
      i += 3;
    } else {
      return usage();
    }
  }
  if (s_ls == Lockstep::Record && !(s_file = std::fopen(file.c_str(), "wb"))) {
    std::fprintf(stderr, "e2e_lockstep_run: cannot write %s\n", file.c_str());
    return 1;
  }
  if (s_ls == Lockstep::Check && !load_expected(file.c_str())) {
    std::fprintf(stderr, "e2e_lockstep_run: cannot read %s\n", file.c_str());
    return 1;
  }
  how.dispatch_watch = at_dispatch;
  e2e::set_frame_hook(at_vblank);
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  if (s_file && (std::fclose(s_file) != 0 || s_write_failed)) {
    std::fprintf(stderr, "e2e_lockstep_run: cannot write %s\n", file.c_str());
    return 1;
  }
  if (!r.booted) return 1;
  if (s_ls == Lockstep::Check && !s_lockstep_done)
    std::printf("lockstep: no difference in %zu of %zu events\n", s_next, s_expected.size());
  std::printf("pollskip %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", g_psx_poll_skip_count, g_psx_poll_skip_passes,
              g_psx_poll_skip_cycles);
  std::printf("end %" PRIu64 " interpreted %" PRIu64 "\n", r.vblanks, r.run.interp_insns);
  return 0;
}
