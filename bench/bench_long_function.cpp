// What one long function costs the compiler: a game image whose main function runs through
// 40,000 instructions (short tests, each calling a check routine and followed by alignment
// NOPs, the way test programs are laid out), recompiled as a player's disc is and compiled
// with the build's compiler and the flags of a generated unit, against the same tests cut
// into ordinary functions of about 400 instructions. The figure is "per_insn_ratio": the
// long function's compiler processor time per instruction over the ordinary functions'.
// The argument is the alignment of the tests in bytes: 64 leaves mostly code, 256 mostly
// NOPs. PSX_BENCH_COMPILE_SECONDS bounds the compiler's processor time for each file (as a
// resource limit, so the time spent is counted); a compile that runs out reports the ratio it
// had reached as "per_insn_ratio_at_least".
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/mips_asm.h"
#include "tools/recompiler/recompiler.h"

namespace fs = std::filesystem;
using namespace PSXTrelvik::Recompiler;

namespace {

constexpr uint32_t kLoad = 0x80010000u;
constexpr uint32_t kLongInsns = 40000;
constexpr uint32_t kOrdinaryInsns = 400;

struct Image {
  std::vector<uint32_t> words;
  std::vector<Seed> seeds;
  uint32_t instructions = 0;  // the main code's, check routine aside
};

// Tests of 13 instructions aligned to `align` bytes, in functions of about `per_function`
// instructions (each ending in JR RA), then the check routine they call.
Image make_image(uint32_t total, uint32_t per_function, uint32_t align) {
  using namespace mips;
  Image im;
  std::vector<uint32_t>& w = im.words;
  const uint32_t check_slot = 0x10000u;  // words: the check routine lies after all tests
  const uint32_t check = kLoad + 4 * check_slot;
  size_t function_start = 0;
  auto start_function = [&] {
    im.seeds.push_back({kLoad + 4 * (uint32_t)w.size(), ""});
    function_start = w.size();
  };
  auto end_function = [&] {
    w.push_back(jr(ra));
    w.push_back(nop);
  };
  start_function();
  for (uint32_t k = 0; w.size() + 16 < total; ++k) {
    const int32_t off = (int32_t)(4 * (k % 256));
    w.push_back(lui(t0, 0x8010));
    w.push_back(addiu(t1, zero, (int32_t)(k & 0x7FFF)));
    w.push_back(sw(t1, off, t0));
    w.push_back(lw(t2, off, t0));
    w.push_back(addu(t3, t2, t1));
    w.push_back(sll(t4, t3, 3));
    w.push_back(xor_(t5, t4, t1));
    w.push_back(sltu(t6, t5, t1));
    w.push_back(or_(a0, t6, t5));
    w.push_back(jal(check));
    w.push_back(addiu(a1, zero, (int32_t)(k & 0x7FFF)));
    // A failed test skips to the next one (the last of a function to its return, so no
    // branch leads into the next function).
    const size_t branch = w.size();
    w.push_back(0);
    w.push_back(nop);
    // Room for one more test and its alignment, else the function ends here.
    const bool last = w.size() - function_start + align / 4 + 13 + 2 > per_function;
    if (last) {
      w[branch] = bne(v0, zero, (int32_t)(w.size() - branch - 1));
      end_function();
    }
    while ((w.size() * 4) % align) w.push_back(nop);
    if (!last) w[branch] = bne(v0, zero, (int32_t)(w.size() - branch - 1));
    if (last) start_function();
  }
  end_function();
  im.instructions = (uint32_t)w.size();
  w.resize(check_slot, 0);
  w.push_back(jr(ra));
  w.push_back(sltu(v0, a0, a1));
  im.seeds.push_back({check, "check"});
  return im;
}

Input game_input(const Image& im) {
  Input in;
  in.form = Form::Game;
  in.out_stem = "LONG";
  for (uint32_t v : im.words)
    for (int k = 0; k < 4; ++k) in.image.push_back((uint8_t)(v >> (8 * k)));
  in.load_address = kLoad;
  in.entry_pc = kLoad;
  in.text_size = (uint32_t)in.image.size();
  in.seeds = im.seeds;
  in.options.discovery = Discovery::WholeImage;
  in.options.parts = 8;  // as scripts/build-game.sh has it
  in.source_note = "bench_long_function";
  return in;
}

double children_cpu_seconds() {
  struct rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
         (double)u.ru_stime.tv_usec / 1e6;
}

struct Compiled {
  double cpu_s = 0;
  size_t bytes = 0;
  bool ok = true, timed_out = false;
};

// The unit's files written to a folder of their own and compiled one after another.
Compiled compile_unit(const Image& im, const std::string& tag) {
  Compiled c;
  Input in = game_input(im);
  const std::vector<OutputFile> files = recompile(in);
  const fs::path dir = fs::temp_directory_path() / ("psx_bench_long_" + std::to_string((long)getpid()) + "_" + tag);
  fs::create_directories(dir);
  const char* limit = std::getenv("PSX_BENCH_COMPILE_SECONDS");
  const double bound_s = limit && *limit ? std::atof(limit) : 0.0;
  const std::string bound = bound_s > 0 ? "ulimit -t " + std::to_string((long)bound_s) + "; " : std::string();
  for (const OutputFile& f : files) {
    c.bytes += f.text.size();
    std::ofstream(dir / f.name, std::ios::binary) << f.text;
    const std::string cmd = "sh -c \"" + bound + CXX_COMPILER + " " + CXX_FLAGS + " -c '" + (dir / f.name).string() +
                            "' -o '" + (dir / "unit.o").string() + "'\"";
    const double before = children_cpu_seconds();
    const int st = std::system(cmd.c_str());
    const double spent = children_cpu_seconds() - before;
    c.cpu_s += spent;
    if (st != 0) {
      c.ok = false;
      c.timed_out = bound_s > 0 && spent >= bound_s - 1;
      break;
    }
  }
  fs::remove_all(dir);
  return c;
}

void BM_LongFunctionCompile(benchmark::State& state) {
  const uint32_t align = (uint32_t)state.range(0);
  const Image long_fn = make_image(kLongInsns, ~0u, align);
  const Image ordinary = make_image(kLongInsns, kOrdinaryInsns, align);
  Compiled l, o;
  for (auto _ : state) {
    o = compile_unit(ordinary, "ordinary");
    if (!o.ok) {
      state.SkipWithError("the ordinary functions did not compile");
      return;
    }
    l = compile_unit(long_fn, "long");
    if (!l.ok && !l.timed_out) {
      state.SkipWithError("the long function did not compile");
      return;
    }
  }
  const double ratio = (l.cpu_s / long_fn.instructions) / (o.cpu_s / ordinary.instructions);
  state.counters[l.ok ? "per_insn_ratio" : "per_insn_ratio_at_least"] = ratio;
  state.counters["long_cpu_s"] = l.cpu_s;
  state.counters["ordinary_cpu_s"] = o.cpu_s;
  state.counters["long_insns"] = long_fn.instructions;
  state.counters["long_generated_MB"] = (double)l.bytes / 1e6;
  state.counters["ordinary_generated_MB"] = (double)o.bytes / 1e6;
}
BENCHMARK(BM_LongFunctionCompile)->Arg(64)->Arg(256)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
