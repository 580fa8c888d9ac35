// Shared helpers of the CD-ROM controller tests: the guest clock driven by hand the way the
// device service drives it, register-level commands, and small disc images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "disc_fixtures.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "tools/mkdisc/mkdisc.h"

namespace cdt {

inline constexpr uint32_t kStatus = 0x1F801800u;
inline constexpr uint32_t kPort1 = 0x1F801801u;
inline constexpr uint32_t kPort2 = 0x1F801802u;
inline constexpr uint32_t kPort3 = 0x1F801803u;

inline uint64_t now() { return psx_cycle_count; }

// Moves the clock and the controller on together, as one slice of the device service.
inline void step(uint32_t n) {
  psx_cycle_count += n;
  cdrom_advance(n);
}

// Slices never pass the controller's next event, and none is longer than max_slice (CD audio
// is no event, it runs whenever the service runs).
inline void run_for(uint64_t n, uint32_t max_slice = 0xFFFFFFFFu) {
  while (n) {
    uint32_t h = cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (h == 0) h = 1;
    h = std::min(h, max_slice);
    const uint32_t s = uint32_t(std::min<uint64_t>(h, n));
    step(s);
    n -= s;
  }
}

inline uint8_t flag() {
  cdrom_write(kStatus, 1);
  return cdrom_read(kPort3) & 7;
}

inline void ack(uint8_t bits = 0x1F) {
  cdrom_write(kStatus, 1);
  cdrom_write(kPort3, bits);
}

inline void command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
  cdrom_write(kStatus, 0);
  for (uint8_t p : params) cdrom_write(kPort2, p);
  cdrom_write(kPort1, cmd);
}

inline std::vector<uint8_t> response() {
  std::vector<uint8_t> out;
  while (cdrom_read(kStatus) & 0x20) out.push_back(cdrom_read(kPort1));
  return out;
}

// Runs until the flag register shows an interrupt; -> the cycle it appeared, 0 after `limit`.
inline uint64_t run_until_flag(uint64_t limit, uint32_t max_slice = 0xFFFFFFFFu) {
  const uint64_t end = now() + limit;
  while (now() < end) {
    if (flag()) return now();
    uint32_t h = cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (h == 0) h = 1;
    h = std::min(h, max_slice);
    step(uint32_t(std::min<uint64_t>(h, end - now())));
  }
  return flag() ? now() : 0;
}

// Command, then its first response acknowledged; -> the first response.
inline std::vector<uint8_t> command_acked(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
  command(cmd, params);
  EXPECT_NE(flag(), 0) << "command " << int(cmd) << " raised nothing";
  std::vector<uint8_t> r = response();
  ack();
  return r;
}

inline uint8_t bcd(int v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

// Setloc by image LBA.
inline void setloc(int32_t lba) {
  const int32_t p = lba + 150;
  command_acked(0x02, {bcd(p / 4500), bcd((p % 4500) / 75), bcd(p % 75)});
}

// Controller reset on a fresh clock.
inline void reset(const char* image = nullptr) {
  psx_cycle_count = 0;
  g_psx_cyc_batch = 0;
  i_stat = 0;
  cdrom_init(image);
  cdrom_set_instant_rate(32);
  cdrom_set_game_speed(1);
}

// An ISO volume with DATA.BIN whose byte i is (i * 7 + 3) & 0xFF, `size` bytes long.
inline std::vector<uint8_t> sample_volume(size_t size = 3 * 2048) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + 3);
  std::string error;
  std::vector<uint8_t> iso =
      mkdisc::build_iso({{"DATA.BIN", data}, {"SYSTEM.CNF", {'B', 'O', 'O', 'T'}}}, mkdisc::DiscOptions{}, &error);
  EXPECT_FALSE(iso.empty()) << error;
  return iso;
}

}  // namespace cdt
