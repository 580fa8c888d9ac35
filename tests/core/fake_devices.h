// Fake devices for the device service: each source has a list of event cycles on its own
// time line, reports the distance to the next one as its horizon and records every step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum FakeSourceId { FAKE_VBLANK, FAKE_TIMERS, FAKE_CDROM, FAKE_DMA, FAKE_SIO, FAKE_SPU, FAKE_SOURCE_COUNT };

struct FakeSource {
  uint32_t line = 32;              // interrupt line its masked horizon obeys; 32 = ignores the mask
  uint64_t pos = 0;                // the source's own time (start + sum of steps)
  std::vector<uint64_t> events;    // absolute cycles, ascending; dropped once reached
  std::vector<uint32_t> advances;  // every step it was given
  uint32_t charge_on_advance = 0;  // cycles it charges to the clock during its next step
  int depth = 0;
  int max_depth = 0;
};

struct FakeDevices {
  FakeSource src[FAKE_SOURCE_COUNT];
  std::vector<std::string> log;  // "sio 5", "sched", ... in call order
  bool keep_log = false;
  bool quiet = true;  // what quiet_between_events answers
};

extern FakeDevices g_fake;

// Resets every source to time `start` with no events and installs the fake table.
void fake_devices_install(uint64_t start);
// Puts the machine's own devices back.
void fake_devices_remove();
// Sum of the steps a source was given.
uint64_t fake_devices_stepped(FakeSourceId id);
