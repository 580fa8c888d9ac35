// Mutation run over the save-state section readers (CPU, timers, DMA, GPU, CD-ROM). Each round
// drives the device into some state, saves its section, damages it (bytes flipped, set to the
// extremes, the length changed) and loads it back. A refused section must leave the device
// exactly as it was; an accepted one must save again to a section that loads and saves to the
// same bytes. A crash or a sanitizer report fails the run. Fixed seed: failures reproduce.
//
// usage: savestate_fuzz <cpu|timers|dma|gpu|cdrom> [inputs [seed]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "fuzz_clock.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/timers.h"

extern "C" const char* __asan_default_options() {
  return "log_path=stdout";
}
extern "C" const char* __ubsan_default_options() {
  return "log_path=stdout:print_stacktrace=1";
}

namespace {

using fuzz_clock::Rng;

// One section reader and the calls around it.
struct Section {
  const char* name;
  void (*reset)();
  void (*drive)(Rng&);  // puts the device into some reachable state
  std::vector<uint8_t> (*save)();
  int (*load)(const uint8_t*, size_t);
};

CPUState s_cpu;
fuzz_clock::Progress s_progress;

std::vector<uint8_t> save_cpu() {
  std::vector<uint8_t> b(CPU_STATE_SECTION_BYTES);
  cpu_state_save_section(&s_cpu, b.data());
  return b;
}
std::vector<uint8_t> save_timers() {
  std::vector<uint8_t> b(TIMERS_SECTION_BYTES);
  timers_save_section(b.data());
  return b;
}
std::vector<uint8_t> save_dma() {
  std::vector<uint8_t> b(dma_snapshot_bytes());
  dma_snapshot_write(b.data());
  return b;
}
std::vector<uint8_t> save_gpu() {
  std::vector<uint8_t> b(gpu_snapshot_bytes());
  gpu_snapshot_write(b.data());
  return b;
}
std::vector<uint8_t> save_cdrom() {
  std::vector<uint8_t> b(cdrom_snapshot_bytes());
  cdrom_snapshot_write(b.data());
  return b;
}

const Section kSections[] = {
    {"cpu", [] { cpu_state_init(&s_cpu); },
     [](Rng& r) {
       for (int i = 1; i < 32; ++i) s_cpu.gpr[i] = uint32_t(r.next());
       s_cpu.pc = uint32_t(r.next()) & ~3u;
     },
     save_cpu, [](const uint8_t* d, size_t n) { return cpu_state_load_section(&s_cpu, d, n); }},
    {"timers", [] { timers_init(); },
     [](Rng& r) {
       for (int i = 0; i < 6; ++i)
         timers_write(0x1F801100u + uint32_t(r.below(3)) * 16 + uint32_t(r.below(3)) * 4,
                      uint32_t(r.next()));
       timers_advance(uint32_t(r.below(100000)));
     },
     save_timers, [](const uint8_t* d, size_t n) { return timers_load_section(d, n); }},
    {"dma", [] { dma_init(); },
     [](Rng& r) {
       dma_write(0x1F8010F0u, uint32_t(r.next()));                // DPCR
       dma_write(0x1F8010F4u, uint32_t(r.next()) & 0x00FF803Fu);  // DICR, enables and masks only
       for (int i = 0; i < 3; ++i)
         dma_write(0x1F801080u + uint32_t(r.below(7)) * 16 + uint32_t(r.below(2)) * 4,
                   uint32_t(r.next()));
     },
     save_dma, [](const uint8_t* d, size_t n) { return dma_snapshot_read(d, uint32_t(n)); }},
    {"gpu", [] { gpu_init(); },
     [](Rng& r) {
       // Commands the GPU has, with any parameters, and often only a part of one, so that
       // states saved mid-packet and mid-upload are damaged too. (An undefined command is the
       // runtime's fatal stop, not a state a section can hold.)
       struct Cmd {
         uint8_t op;
         int words;
       };
       static const Cmd kCmds[] = {{0x00, 1}, {0x01, 1}, {0x02, 3}, {0x20, 4}, {0x28, 5}, {0x30, 6},
                                   {0x60, 3}, {0x64, 4}, {0xA0, 3}, {0xC0, 3}, {0xE1, 1}, {0xE2, 1},
                                   {0xE3, 1}, {0xE4, 1}, {0xE5, 1}, {0xE6, 1}};
       const Cmd& c = kCmds[r.below(std::size(kCmds))];
       const int words = r.below(4) == 0 ? 1 + int(r.below(size_t(c.words))) : c.words;
       for (int i = 0; i < words; ++i) {
         uint32_t w = uint32_t(r.next());
         if (i == 0) w = (w & 0x00FFFFFFu) | (uint32_t(c.op) << 24);
         if (c.op == 0xA0 && i == 2) w &= 0x000F000Fu;  // a small upload, so its data ends soon
         gpu_write_gp0(w);
       }
     },
     save_gpu, [](const uint8_t* d, size_t n) { return int(gpu_snapshot_read(d, uint32_t(n))); }},
    {"cdrom", [] { cdrom_init(nullptr); },
     [](Rng& r) {
       // Register writes as the BIOS makes them: index, then a command and its parameters.
       for (int i = 0; i < 4; ++i) {
         cdrom_write(0x1F801800u, uint32_t(r.below(4)));
         cdrom_write(0x1F801801u + uint32_t(r.below(3)), uint32_t(r.next() & 0xFF));
       }
     },
     save_cdrom, [](const uint8_t* d, size_t n) { return cdrom_snapshot_read(d, uint32_t(n)); }},
};

void damage(std::vector<uint8_t>& b, Rng& r) {
  const int edits = 1 + int(r.below(6));
  for (int e = 0; e < edits && !b.empty(); ++e) {
    const size_t at = r.below(b.size());
    switch (r.below(6)) {
      case 0:
        b[at] ^= uint8_t(1u << r.below(8));
        break;
      case 1:
        b[at] = uint8_t(r.next());
        break;
      case 2:
        b[at] = r.below(2) ? 0xFF : 0x00;
        break;
      case 3:  // a whole little-endian word at an extreme
        for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
          b[at + i] = r.below(2) ? 0xFF : (i == 3 ? 0x80 : 0);
        break;
      case 4:
        b.resize(b.size() + 1 + r.below(8), uint8_t(r.next()));
        break;
      default:
        b.resize(r.below(b.size()));
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Section* section = nullptr;
  for (const Section& s : kSections)
    if (argc > 1 && std::strcmp(argv[1], s.name) == 0) section = &s;
  if (!section) {
    std::fprintf(stderr, "usage: %s <cpu|timers|dma|gpu|cdrom> [inputs [seed]]\n", argv[0]);
    return 2;
  }
  const uint64_t inputs = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200000;
  Rng rng{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 23};
  const fuzz_clock::Budget budget(inputs);
  s_progress.name = "savestate_fuzz";
  fuzz_clock::quiet_and_watch(&s_progress);

  uint64_t n = 0, accepted = 0, refused = 0, failures = 0;
  bool last_accepted = false;
  for (; budget.more(n); ++n) {
    s_progress.input = n;
    // A damaged section that was accepted may hold a state the drive's next words do not
    // fit (a packet of another length): start again from reset after each one.
    // The GPU starts from reset every time: a part of a packet left by the last input would
    // turn the next input's parameters into commands.
    if (n % 256 == 0 || last_accepted || std::strcmp(section->name, "gpu") == 0) section->reset();
    last_accepted = false;
    section->drive(rng);
    const std::vector<uint8_t> before = section->save();
    std::vector<uint8_t> bad = before;
    damage(bad, rng);
    if (section->load(bad.data(), bad.size())) {
      ++accepted;
      last_accepted = true;
      const std::vector<uint8_t> again = section->save();
      const bool round = section->load(again.data(), again.size()) == 1 && section->save() == again;
      if (!round) {
        std::fprintf(stdout,
                     "%s input %llu: an accepted section does not save and load back the same\n",
                     section->name, static_cast<unsigned long long>(n));
        ++failures;
      }
    } else {
      ++refused;
      if (section->save() != before) {
        std::fprintf(stdout, "%s input %llu: a refused section changed the state\n", section->name,
                     static_cast<unsigned long long>(n));
        ++failures;
      }
    }
  }
  s_progress.finished = true;
  std::printf("savestate_fuzz %s: %llu inputs, %llu accepted, %llu refused%s\n", section->name,
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(accepted),
              static_cast<unsigned long long>(refused), budget.timed() ? " (timed run)" : "");
  return failures == 0 ? 0 : 1;
}
