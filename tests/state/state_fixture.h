// A machine in a state worth saving, and the tools to pick containers apart and put damaged
// ones together: the BIOS booted on the test machine and run for a while, every part of the
// machine summed up so that "unchanged" can be checked, and a container split into its
// sections and joined again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu_state.h"

namespace state_test {

// Boots the BIOS and runs it for the given guest cycles (again from where it stopped when
// called a second time without boot).
bool boot_machine(CPUState* ctx);
void run_more(CPUState* ctx, uint64_t cycles);

// Every digest there is, the CPU section and a raw container of the whole machine.
struct MachinePrint {
  std::vector<uint32_t> digests;
  std::vector<uint8_t> cpu;
  std::vector<uint8_t> raw;
  bool operator==(const MachinePrint& o) const {
    return digests == o.digests && cpu == o.cpu && raw == o.raw;
  }
};
MachinePrint print_machine(const CPUState* ctx);
// The names of the digests that differ ("cpu", "ram", "av", ...), for failure messages.
std::string differing(const MachinePrint& a, const MachinePrint& b);

struct Section {
  uint32_t id = 0, flags = 0;
  std::vector<uint8_t> payload;  // as stored (a compressed one keeps its prefix)
};
struct Container {
  std::vector<uint8_t> header;  // 36 bytes
  std::vector<Section> sections;
};
bool split(const std::vector<uint8_t>& bytes, Container* out);
std::vector<uint8_t> join(const Container& c);      // the header's section count follows the list
int find_section(const Container& c, uint32_t id);  // index, -1 when absent
// The stored form of a section (inflated when it is compressed).
std::vector<uint8_t> stored_payload(const Section& s);

}  // namespace state_test
