// Compiled and interpreted runs keep the same clock. Every guest program on a disc of its own,
// the player's own disc and the demo (2,000 frames) are booted from reset twice by their runner
// (e2e_lockstep_run.cpp, linked with the disc's compiled game unit): compiled, and with
// PSX_FORCE_INTERP=1, which sends every game instruction to the interpreter. At the same frames
// both must show the same registers, the same CRC-32 of RAM and the same 64-bit guest clock,
// and report the same result. Where they do not, the lockstep run (every store with the clock
// at the store, every exception entry, compared as the second run makes them) names the first
// instruction at which the two ways part.
//
// One difference is the design's: the interpreter checks interrupts after every branch, taken
// or not, while compiled code checks them only where it transfers control. An interrupt that
// falls due inside a loop can therefore be taken by the interpreted run at the check after a
// branch not taken, a few cycles before the compiled run takes it at its next transfer, and
// from there the runs follow the same code at other times. The row where this happens expects
// exactly that as its first difference, with everything before it equal.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Row {
  const char* name;
  const char* runner;
  const char* disc;
  const char* exe;
  unsigned frames;  // after game start
  unsigned every;   // VBlanks between samples
};

const Row k_rows[] = {
#include "e2e_lockstep_cases.inc"
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name;
}

// The rows whose first difference the design makes, and what it is: an interrupt that falls
// due while a loop with a branch before its back edge polls is taken one pass apart, the
// interpreter checking after a branch not taken and compiled code only where control moves
// ("[check after a branch not taken]"). Whether a row meets it rests on where its interrupts
// fall; none does with the BIOS and devices as they are.
struct Expected {
  const char* name;
  const char* tag;  // at the end of the lockstep run's line
};
const std::vector<Expected> k_expected = {};

const char* expected_tag(const Row& r) {
  for (const Expected& e : k_expected)
    if (std::string(e.name) == r.name) return e.tag;
  return nullptr;
}

struct Output {
  int status = -1;
  std::string text;
};

Output run(const std::string& env, const Row& r, const std::string& extra = "") {
  char entry[16];
  const std::vector<uint8_t> head = [&] {
    std::vector<uint8_t> b(0x14);
    FILE* f = fopen(r.exe, "rb");
    if (f) {
      if (fread(b.data(), 1, b.size(), f) != b.size()) b.assign(0x14, 0);
      fclose(f);
    }
    return b;
  }();
  std::snprintf(
      entry, sizeof entry, "0x%08X",
      (unsigned)(head[0x10] | head[0x11] << 8 | head[0x12] << 16 | (unsigned)head[0x13] << 24));
  const std::string cmd = env + " '" + r.runner + "' '" + r.disc + "' " + std::to_string(r.frames) +
                          " " + std::to_string(r.every) + " --entry " + entry + " --exe '" + r.exe +
                          "' " + extra + " 2>&1 </dev/null";
  Output o;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) o.text.append(buf.data(), n);
  const int st = pclose(p);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// The sample line's fields by name: "sample VBLANK CLOCK RESUME_PC RAM_CRC HI LO R1 .. R31".
std::string field_name(size_t i) {
  static const char* const k_names[] = {"",           "VBlank", "guest clock", "resume pc",
                                        "RAM CRC-32", "HI",     "LO"};
  return i < 7 ? k_names[i] : "r" + std::to_string(i - 6);
}

struct Temp {
  fs::path dir;
  Temp() {
    char pattern[] = "/tmp/e2e_lockstep_XXXXXX";
    if (mkdtemp(pattern)) dir = pattern;
  }
  ~Temp() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Compiled code must stand for no more than this share of the interpreted instructions.
constexpr unsigned k_compiled_share = 100;

class LockstepTable : public ::testing::TestWithParam<Row> {};

TEST_P(LockstepTable, CompiledAndInterpretedRunsKeepTheSameClock) {
  const Row& r = GetParam();
  Temp t;
  ASSERT_FALSE(t.dir.empty());
  // The whole run in lockstep: compiled records every event, interpreted checks it.
  const std::string log = "'" + (t.dir / "events.bin").string() + "' 0 1000000";
  const Output compiled = run("PSX_FORCE_INTERP=0", r, "--record " + log);
  const Output interpreted = run("PSX_FORCE_INTERP=1", r, "--check " + log);
  ASSERT_EQ(compiled.status, 0) << compiled.text;
  ASSERT_EQ(interpreted.status, 0) << interpreted.text;
  const std::vector<std::string> ls = lines_starting(interpreted.text, "lockstep: ");
  ASSERT_EQ(ls.size(), 1u) << interpreted.text;
  const std::string& lockstep = ls[0];

  const std::vector<std::string> cs = lines_starting(compiled.text, "sample "),
                                 is = lines_starting(interpreted.text, "sample ");
  ASSERT_FALSE(cs.empty()) << compiled.text;
  // The first sample that differs, and in what (the interpreted run stops taking samples
  // where the lockstep run found its difference).
  size_t at = std::min(cs.size(), is.size()), field = 0;
  for (size_t i = 0; i < at; ++i) {
    const std::vector<std::string> a = words(cs[i]), b = words(is[i]);
    ASSERT_EQ(a.size(), 38u) << cs[i];
    ASSERT_EQ(b.size(), 38u) << is[i];
    for (size_t f = 1; f < a.size() && !field; ++f)
      if (a[f] != b[f]) field = f;
    if (field) {
      const std::string where = "at VBlank " + a[1] + " the " + field_name(field) + " is " +
                                a[field] + " compiled and " + b[field] + " interpreted";
      ADD_FAILURE() << where << " (guest clock " << a[2] << " / " << b[2] << ", hex)\n" << lockstep;
      at = i;
      break;
    }
  }

  const char* tag = expected_tag(r);
  if (tag) {
    // The design's difference, with every event and sample before it equal.
    EXPECT_NE(lockstep.find("lockstep: first difference"), std::string::npos) << lockstep;
    EXPECT_TRUE(lockstep.size() >= std::strlen(tag) &&
                lockstep.compare(lockstep.size() - std::strlen(tag), std::string::npos, tag) == 0)
        << lockstep;
    return;
  }
  // Every store at the same cycle, every exception entry at the same instruction and cycle.
  const std::vector<std::string> lw = words(lockstep);
  EXPECT_TRUE(lw.size() == 8 && lw[1] == "no" && lw[4] == lw[6] && lw[4] != "0") << lockstep;
  EXPECT_EQ(cs.size(), is.size()) << "samples taken";
  EXPECT_EQ(lines_starting(compiled.text, "report "), lines_starting(interpreted.text, "report "));

  // Both ran the frames; the interpreted run interpreted the game, the compiled one next to none of
  // it.
  const std::vector<std::string> ce = lines_starting(compiled.text, "end "),
                                 ie = lines_starting(interpreted.text, "end ");
  ASSERT_EQ(ce.size(), 1u) << compiled.text;
  ASSERT_EQ(ie.size(), 1u) << interpreted.text;
  const std::vector<std::string> cw = words(ce[0]), iw = words(ie[0]);
  ASSERT_EQ(cw.size(), 4u);
  ASSERT_EQ(iw.size(), 4u);
  EXPECT_EQ(cw[1], iw[1]) << "VBlanks run";
  const unsigned long long c_insns = std::strtoull(cw[3].c_str(), nullptr, 10);
  const unsigned long long i_insns = std::strtoull(iw[3].c_str(), nullptr, 10);
  EXPECT_GT(i_insns, 100000u) << "the interpreted run interpreted the game";
  EXPECT_LT(c_insns * k_compiled_share, i_insns)
      << "the compiled run interpreted " << c_insns << " instructions";
}

INSTANTIATE_TEST_SUITE_P(E2e, LockstepTable, ::testing::ValuesIn(k_rows),
                         [](const ::testing::TestParamInfo<Row>& i) {
                           return std::string(i.param.name);
                         });

const Row* demo_row() {
  for (const Row& r : k_rows)
    if (std::string(r.name) == "demo") return &r;
  return nullptr;
}

// A run checked against the event log another recorded, and what both must show alike: the
// lockstep's verdict of no difference over all the events, the same sample and end lines.
void expect_same_as_recorded(const Output& recorded, const Output& checked) {
  ASSERT_EQ(recorded.status, 0) << recorded.text;
  ASSERT_EQ(checked.status, 0) << checked.text;
  const std::vector<std::string> ls = lines_starting(checked.text, "lockstep: ");
  ASSERT_EQ(ls.size(), 1u) << checked.text;
  const std::vector<std::string> lw = words(ls[0]);
  EXPECT_TRUE(lw.size() == 8 && lw[1] == "no" && lw[4] == lw[6] && lw[4] != "0") << ls[0];
  const std::vector<std::string> rs = lines_starting(recorded.text, "sample "),
                                 cs = lines_starting(checked.text, "sample ");
  EXPECT_FALSE(rs.empty()) << recorded.text;
  EXPECT_EQ(rs, cs);
  EXPECT_EQ(lines_starting(recorded.text, "end "), lines_starting(checked.text, "end "));
}

// The busy-wait skip changes nothing a run can see. The demo is run compiled with the skip off,
// every pass of its waits stepped, and on, the BIOS's WaitEvent and the pad exchanges' waits
// moved forward to their events: every store and exception entry at the same clock, the same
// samples; and so with PSX_IDLE_SKIP=1 in both runs.
struct SkipRow {
  const char* name;
  const char* env;
  unsigned share;  // the skip stands in for more than 1/share of the run's cycles
};

const SkipRow k_skip_rows[] = {
    {"compiled", "PSX_FORCE_INTERP=0", 2},
    {"with_idle_skip", "PSX_FORCE_INTERP=0 PSX_IDLE_SKIP=1", 2},
};

void PrintTo(const SkipRow& r, std::ostream* os) {
  *os << r.name;
}

class PollSkipLockstep : public ::testing::TestWithParam<SkipRow> {};

TEST_P(PollSkipLockstep, TheDemoRunsAsWithEveryPassStepped) {
  const SkipRow& k = GetParam();
  const Row* demo = demo_row();
  ASSERT_NE(demo, nullptr);
  Row r = *demo;
  r.frames = 600;
  Temp t;
  ASSERT_FALSE(t.dir.empty());
  const std::string log = "'" + (t.dir / "events.bin").string() + "' 0 1000000";
  const Output stepped = run(k.env, r, "--poll-skip 0 --record " + log);
  const Output skipped = run(k.env, r, "--poll-skip 1 --check " + log);
  expect_same_as_recorded(stepped, skipped);
  if (HasFatalFailure()) return;
  const std::vector<std::string> sp = lines_starting(stepped.text, "pollskip "),
                                 kp = lines_starting(skipped.text, "pollskip ");
  ASSERT_EQ(sp.size(), 1u) << stepped.text;
  ASSERT_EQ(kp.size(), 1u) << skipped.text;
  EXPECT_EQ(sp[0], "pollskip 0 0 0");
  const std::vector<std::string> kw = words(kp[0]);
  ASSERT_EQ(kw.size(), 4u) << kp[0];
  const unsigned long long skips = std::strtoull(kw[1].c_str(), nullptr, 10);
  const unsigned long long cycles = std::strtoull(kw[3].c_str(), nullptr, 10);
  // Every frame the pads are read and, compiled, WaitEvent waits for the VBlank.
  EXPECT_GT(skips, (unsigned long long)r.frames) << kp[0];
  EXPECT_GT(cycles * k.share, (unsigned long long)r.frames * 564480ull) << kp[0];
}

INSTANTIATE_TEST_SUITE_P(E2e, PollSkipLockstep, ::testing::ValuesIn(k_skip_rows),
                         [](const ::testing::TestParamInfo<SkipRow>& i) {
                           return std::string(i.param.name);
                         });

// The device service's shortcuts and the busy-wait skip change nothing a run can see. The
// demo's start-up reads and writes its memory card through the BIOS, VBlanks falling due inside
// the transfers are held back until they end, and the pads are read at every VBlank. Run with
// every device stepped at every cycle and every pass of its waits stepped, and as it runs by
// default: every store and exception entry at the same clock, the same samples.
struct EveryCycleRow {
  const char* name;
  const char* env;
};

const EveryCycleRow k_every_cycle_rows[] = {
    {"compiled", "PSX_FORCE_INTERP=0"},
    {"interpreted", "PSX_FORCE_INTERP=1"},
};

void PrintTo(const EveryCycleRow& r, std::ostream* os) {
  *os << r.name;
}

class EveryCycleLockstep : public ::testing::TestWithParam<EveryCycleRow> {};

TEST_P(EveryCycleLockstep, TheDemosCardStartUpRunsAsSteppedEveryCycle) {
  const EveryCycleRow& k = GetParam();
  const Row* demo = demo_row();
  ASSERT_NE(demo, nullptr);
  Row r = *demo;
  r.frames = 40;  // the card's boot count is read and written in the first twenty or so
  Temp t;
  ASSERT_FALSE(t.dir.empty());
  const std::string log = "'" + (t.dir / "events.bin").string() + "' 0 1000000";
  const Output stepped =
      run(std::string(k.env) + " PSX_EVENT_STEP_CONSERVATIVE=1", r, "--poll-skip 0 --record " + log);
  const Output quick = run(k.env, r, "--poll-skip 1 --check " + log);
  expect_same_as_recorded(stepped, quick);
  if (HasFatalFailure()) return;
  const std::vector<std::string> kp = lines_starting(quick.text, "pollskip ");
  ASSERT_EQ(kp.size(), 1u) << quick.text;
  EXPECT_NE(kp[0], "pollskip 0 0 0") << "the waits were skipped";
}

INSTANTIATE_TEST_SUITE_P(E2e, EveryCycleLockstep, ::testing::ValuesIn(k_every_cycle_rows),
                         [](const ::testing::TestParamInfo<EveryCycleRow>& i) {
                           return std::string(i.param.name);
                         });

// The lockstep run itself finds a difference and names it: a run against a log of the demo
// whose store clock was moved by one cycle stops at that store, naming its pc and both clocks.
TEST(LockstepRun, NamesTheFirstStoreAtAnotherCycle) {
  const Row* demo = demo_row();
  ASSERT_NE(demo, nullptr);
  Row r = *demo;
  r.frames = 60;
  Temp t;
  ASSERT_FALSE(t.dir.empty());
  const std::string log = (t.dir / "events.bin").string();
  ASSERT_EQ(run("PSX_FORCE_INTERP=0", r, "--record '" + log + "' 0 100000").status, 0);
  // Event records: kind, pc, address, value (u32 each), clock (u64); the 1000th store's clock
  // one cycle later, as a compiled form that charges one cycle more before it would have it.
  std::vector<char> bytes;
  {
    FILE* f = fopen(log.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::array<char, 65536> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0)
      bytes.insert(bytes.end(), buf.data(), buf.data() + n);
    fclose(f);
  }
  ASSERT_EQ(bytes.size() % 24, 0u);
  size_t stores = 0, moved = 0;
  uint32_t pc = 0;
  uint64_t clock = 0;
  for (size_t i = 0; i < bytes.size(); i += 24) {
    uint32_t kind;
    std::memcpy(&kind, &bytes[i], 4);
    if (kind == 8 || ++stores != 1000) continue;
    std::memcpy(&pc, &bytes[i + 4], 4);
    std::memcpy(&clock, &bytes[i + 16], 8);
    ++clock;
    std::memcpy(&bytes[i + 16], &clock, 8);
    moved = i / 24;
    break;
  }
  ASSERT_GT(moved, 0u) << "fewer than 1000 stores";
  {
    FILE* f = fopen(log.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(fclose(f), 0);
  }
  const Output chk = run("PSX_FORCE_INTERP=1", r, "--check '" + log + "' 0 100000");
  ASSERT_EQ(chk.status, 0) << chk.text;
  const std::vector<std::string> l = lines_starting(chk.text, "lockstep: ");
  ASSERT_EQ(l.size(), 1u) << chk.text;
  char pc_text[16];
  std::snprintf(pc_text, sizeof pc_text, "0x%08X", pc);
  EXPECT_NE(l[0].find("first difference at event #" + std::to_string(moved) + " "),
            std::string::npos)
      << l[0];
  EXPECT_NE(l[0].find("compiled: the "), std::string::npos) << l[0];
  EXPECT_NE(l[0].find(std::string("store at pc ") + pc_text), std::string::npos) << l[0];
  EXPECT_NE(l[0].find("at clock " + std::to_string(clock) + ";"), std::string::npos) << l[0];
  EXPECT_NE(l[0].find("at clock " + std::to_string(clock - 1) + ";"), std::string::npos) << l[0];
  EXPECT_EQ(l[0].find("[check after"), std::string::npos) << l[0];
}

}  // namespace
