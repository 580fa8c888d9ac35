// Common start for the dispatcher tests: the machine's memory on the test BIOS image, the
// fixture unit's BIOS backend active with its kernel copy in RAM (blessed), the game text
// registered as its own image, instruction-cache timing off, nothing routed, the call-bail
// ledger empty.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "dispatch_unit.h"
#include "runtime/bios_hle.h"
#include "runtime/fntrace.h"
#include "runtime/psx_bios_registry.h"
#include "runtime/psx_dispatch.h"
#include "runtime/traps.h"

class DispatchTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    ASSERT_EQ(psx_bios_activate(&OpenBIOS_psx_bios_backend), 1);
    // The kernel copy, as the BIOS makes it at boot.
    const std::vector<uint8_t> rom = bios_bytes(PSX_BIOS_SIZE);
    memcpy(ram() + OPENBIOS_KBLESS_RAM_LO, rom.data() + OPENBIOS_KBLESS_ROM_OFF,
           OPENBIOS_KBLESS_RAM_HI - OPENBIOS_KBLESS_RAM_LO);
    // The registered image is kept by the text guard beyond this test: it must be static.
    static uint8_t s_text[unit::TEXT_SIZE];
    for (uint32_t i = 0; i < unit::TEXT_SIZE; ++i) s_text[i] = (uint8_t)(i * 7 + 3);
    memcpy(ram() + unit::TEXT_LO, s_text, unit::TEXT_SIZE);
    dirty_ram_register_text_image(unit::TEXT_LO, s_text, unit::TEXT_SIZE);
    g_psx_icache_active = 0;
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_psx_game_unit = &k_psx_game_unit;
    unit::trace_clear();
    unit::g_route = unit::FakeRoute{};
    unit::g_nested_ra = unit::STOPS;
    psx_bail_ledger_reset();
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0;
  }

  void TearDown() override {
    psx_bios_hle_configure(0, 0);
    BusTest::TearDown();
  }

  std::vector<uint32_t> trace() const { return {unit::g_trace.at, unit::g_trace.at + unit::g_trace.n}; }
};
