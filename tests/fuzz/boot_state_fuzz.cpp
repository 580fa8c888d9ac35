// Mutation run over the whole save-state container. A machine is put into some state and
// saved (compressed and raw); then it moves on, and each input is one of those containers
// damaged: framing (ids, flags, lengths), payload and zlib stream bytes, sections dropped,
// repeated or moved, the file cut or grown. A refused container must leave every part of the
// machine as it was; an accepted one must leave a machine that saves and loads again. A crash
// or a sanitizer report fails the run. Fixed seed: failures reproduce.
//
// usage: boot_state_fuzz [inputs [seed]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "fuzz_clock.h"
#include "gpu/gpu.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/timers.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"

extern "C" const char* __asan_default_options() {
  return "log_path=stdout";
}
extern "C" const char* __ubsan_default_options() {
  return "log_path=stdout:print_stacktrace=1";
}

namespace {

using fuzz_clock::Rng;

constexpr uint32_t kBios = 0xB105u, kEntry = 0x80010000u;
CPUState s_cpu;
fuzz_clock::Progress s_progress;

uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

void machine_init() {
  interrupts_init();
  timers_init();
  dma_init();
  mdec_init();
  cdrom_init(nullptr);
  spu_init();
  sio_init();
  gpu_init();
  psx_cycles_reset_for_boot();
  cpu_state_init(&s_cpu);
  s_cpu.pc = 0x80010000u;
}

// Something in every memory and a few device registers touched.
void drive(Rng& r) {
  uint8_t* ram = memory_get_ram_ptr();
  for (int i = 0; i < 64; ++i) ram[r.below(PSX_RAM_SIZE)] = uint8_t(r.next());
  memory_get_scratchpad_ptr()[r.below(PSX_SCRATCHPAD_SIZE)] = uint8_t(r.next());
  spu_get_ram_ptr()[r.below(spu_get_ram_bytes())] = uint8_t(r.next());
  gpu_get_vram()[r.below(1024 * 512)] = uint16_t(r.next());
  for (int i = 1; i < 32; ++i) s_cpu.gpr[i] = uint32_t(r.next());
  timers_write(0x1F801100u + uint32_t(r.below(3)) * 16, uint32_t(r.next()));
  dma_write(0x1F8010F0u, uint32_t(r.next()));
  gpu_write_gp0(0xE1000000u | (uint32_t(r.next()) & 0x7FF));
  psx_cycle_count += r.below(100000);
  i_mask = uint32_t(r.next()) & 0x7FF;
}

// What every loader does after a load: the devices are current at the restored clock (a
// forged clock would otherwise leave them billions of cycles to catch up).
void resync() {
  psx_cycles_resync_after_restore(&s_cpu);
  interrupts_resync_after_restore();
}

std::vector<uint8_t> save(bool raw) {
  uint8_t* b = nullptr;
  size_t n = 0;
  const int ok = raw ? boot_state_save_buffer_raw(&s_cpu, kBios, kEntry, &b, &n)
                     : boot_state_save_buffer(&s_cpu, kBios, kEntry, &b, &n);
  std::vector<uint8_t> v;
  if (ok) v.assign(b, b + n);
  free(b);
  return v;
}

std::vector<uint32_t> print() {
  std::vector<uint32_t> p(NETPLAY_CORE_PARTS + NETPLAY_SIO_PARTS);
  netplay_core_digest_parts(&s_cpu, p.data());
  netplay_sio_digest_parts(p.data() + NETPLAY_CORE_PARTS);
  for (uint32_t d : {netplay_av_digest(), netplay_cdrom_digest(), netplay_aux_digest(),
                     netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(),
                     netplay_spu_regs_digest(), netplay_mdec_digest()})
    p.push_back(d);
  p.push_back(interrupts_get_cycles_since_vblank());
  return p;
}

// Section starts of an undamaged container.
std::vector<size_t> section_starts(const std::vector<uint8_t>& b) {
  std::vector<size_t> at;
  size_t pos = BOOT_STATE_HEADER_BYTES;
  while (pos + 16 <= b.size()) {
    at.push_back(pos);
    pos += 16 + le32(&b[pos + 8]);
  }
  return at;
}

void damage(std::vector<uint8_t>& b, const std::vector<size_t>& starts, Rng& r) {
  const int edits = 1 + int(r.below(4));
  for (int e = 0; e < edits && b.size() > BOOT_STATE_HEADER_BYTES; ++e) {
    const size_t s = starts[r.below(starts.size())];
    if (s + 16 > b.size()) continue;
    const size_t len = le32(&b[s + 8]);
    switch (r.below(9)) {
      case 0:  // the id: another known one, an unknown one
        b[s] = uint8_t(r.below(2) ? r.below(18) : r.next());
        break;
      case 1:  // the flags
        b[s + 4] = uint8_t(r.below(4));
        break;
      case 2: {  // the length, a little or wildly
        uint32_t n = le32(&b[s + 8]);
        n = r.below(2) ? n + uint32_t(int(r.below(9)) - 4) : uint32_t(r.next());
        memcpy(&b[s + 8], &n, 4);
        if (r.below(8) == 0) b[s + 12 + r.below(4)] = uint8_t(r.next());
        break;
      }
      case 3:  // a payload byte (in a compressed section: the prefix or the stream)
      case 4:
        if (len && s + 16 + len <= b.size())
          b[s + 16 + r.below(r.below(2) ? len : (len < 8 ? len : 8))] ^= uint8_t(1u << r.below(8));
        break;
      case 5:  // a section dropped
        if (s + 16 + len <= b.size()) b.erase(b.begin() + s, b.begin() + s + 16 + len);
        break;
      case 6:  // a section repeated at the end
        if (s + 16 + len <= b.size()) {
          std::vector<uint8_t> copy(b.begin() + s, b.begin() + s + 16 + len);
          b.insert(b.end(), copy.begin(), copy.end());
          const uint32_t count = le32(&b[28]) + 1;
          memcpy(&b[28], &count, 4);
        }
        break;
      case 7:  // cut or grown
        if (r.below(2))
          b.resize(BOOT_STATE_HEADER_BYTES + r.below(b.size() - BOOT_STATE_HEADER_BYTES));
        else
          b.resize(b.size() + 1 + r.below(64), uint8_t(r.next()));
        break;
      default: {  // the section count
        const uint32_t count = r.below(2) ? uint32_t(r.below(20)) : uint32_t(r.next());
        memcpy(&b[28], &count, 4);
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t inputs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3000;
  Rng rng{argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 29};
  const fuzz_clock::Budget budget(inputs);
  s_progress.name = "boot_state_fuzz";
  fuzz_clock::quiet_and_watch(&s_progress);

  machine_init();
  uint64_t n = 0, accepted = 0, refused = 0, failures = 0;
  std::vector<uint8_t> base[2], here;
  std::vector<size_t> starts[2];
  for (; budget.more(n); ++n) {
    s_progress.input = n;
    if (n % 64 == 0) {
      // A fresh pair of containers and a machine that has moved on from them.
      drive(rng);
      base[0] = save(false);
      base[1] = save(true);
      starts[0] = section_starts(base[0]);
      starts[1] = section_starts(base[1]);
      drive(rng);
      here = save(true);
      if (base[0].empty() || base[1].empty() || here.empty()) {
        std::printf("boot_state_fuzz: the machine could not be saved\n");
        return 1;
      }
    }
    const int form = int(rng.below(2));
    std::vector<uint8_t> bad = base[form];
    damage(bad, starts[form], rng);
    const std::vector<uint32_t> before = print();
    if (boot_state_load_buffer(bad.data(), bad.size(), kBios, kEntry, &s_cpu)) {
      ++accepted;
      resync();
      const std::vector<uint8_t> again = save(true);
      if (again.empty() ||
          !boot_state_load_buffer(again.data(), again.size(), kBios, kEntry, &s_cpu)) {
        std::printf(
            "input %llu: an accepted container left a machine that does not save and load\n",
            static_cast<unsigned long long>(n));
        ++failures;
      }
      if (!boot_state_load_buffer(here.data(), here.size(), kBios, kEntry, &s_cpu)) {
        std::printf("input %llu: the machine's own container no longer loads\n",
                    static_cast<unsigned long long>(n));
        return 1;
      }
      resync();
    } else {
      ++refused;
      if (print() != before) {
        std::printf("input %llu: a refused container changed the machine\n",
                    static_cast<unsigned long long>(n));
        ++failures;
      }
    }
  }
  s_progress.finished = true;
  std::printf("boot_state_fuzz: %llu inputs, %llu accepted, %llu refused%s\n",
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(accepted),
              static_cast<unsigned long long>(refused), budget.timed() ? " (timed run)" : "");
  return failures == 0 ? 0 : 1;
}
