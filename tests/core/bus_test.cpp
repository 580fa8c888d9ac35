/*
 * Checks the memory bus with fixed expected results: which memory or device an address reaches,
 * how narrow accesses pick their lane, what is dropped or counted, and what a timed load costs.
 * Most tests are tables whose rows go through load() and store(), which turn a size into the
 * matching bus call. Every test starts from the fixture's freshly initialised machine, but the
 * counters are globals that keep running, so tests read them just before the access and compare
 * the difference. Registers and memory are often filled directly, past the bus, to keep the
 * preparation out of what is measured.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bus_fixture.h"
#include "runtime/guest_code/overlay_loader.h"
#include "runtime/psx_dispatch.h"

namespace {

// Any size other than 4 or 2 is taken as a byte, so a wrong size in a table does not fail by
// itself.
uint32_t load(uint32_t addr, int size) {
  switch (size) {
    case 4: return psx_read_word(addr);
    case 2: return psx_read_half(addr);
    default: return psx_read_byte(addr);
  }
}

// The value is handed on whole at every width; cutting it to the lane is left to the bus and is
// part of what the tables check.
void store(uint32_t addr, int size, uint32_t value) {
  switch (size) {
    case 4: psx_write_word(addr, value); break;
    case 2: psx_write_half(addr, value); break;
    default: psx_write_byte(addr, value); break;
  }
}

// Writes in the host's byte order without passing the bus, so no counter moves and no filter acts.
// The expected lanes assume a little-endian host: 0x11223344 at 0x100 leaves 0x33 at 0x101.
void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// ---- Address decoding: loads ----

struct LoadCase {
  const char* name;
  uint32_t addr;
  int size;
  uint32_t expected;
  uint64_t kseg2_reads;  // added to the KSEG2 counter
};

// GoogleTest uses this to show a failing row by name instead of as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class DecodeLoad : public BusTest, public ::testing::WithParamInterface<LoadCase> {};

// RAM and scratchpad hold different words, so an address sent to the wrong memory returns a value
// that gives it away.
TEST_P(DecodeLoad, ReadsTheRegionTheAddressSelects) {
  const LoadCase& c = GetParam();
  put32(ram() + 0x100, 0x11223344u);
  put32(memory_get_scratchpad_ptr() + 0x10, 0x55667788u);
  // Start-up leaves cache control as it was, so the row that reads it needs it set here and cannot
  // count on a reset value.
  psx_write_word(0xFFFE0130u, 0x0001E988u);  // cache control
  uint64_t kseg2 = g_kseg2_ignored_reads;
  EXPECT_EQ(load(c.addr, c.size), c.expected);
  EXPECT_EQ(g_kseg2_ignored_reads - kseg2, c.kseg2_reads);
}

// RAM repeats every 2 MiB up to 8 MiB: 0x80200100 and 0x00600100 both reach offset 0x100, while
// 0x00800100 reaches nothing. BIOS offset 0x200 is word 0x80 of the image and 0x7FFFC is word
// 0x1FFFF. Cache control answers a word only; a half at its address counts as a KSEG2 read.
INSTANTIATE_TEST_SUITE_P(
    Regions, DecodeLoad,
    ::testing::Values(LoadCase{"ram_kuseg", 0x00000100u, 4, 0x11223344u, 0},
                      LoadCase{"ram_kseg0", 0x80000100u, 4, 0x11223344u, 0},
                      LoadCase{"ram_kseg1", 0xA0000100u, 4, 0x11223344u, 0},
                      LoadCase{"ram_second_mirror", 0x80200100u, 4, 0x11223344u, 0},
                      LoadCase{"ram_fourth_mirror", 0x00600100u, 4, 0x11223344u, 0},
                      LoadCase{"ram_halfword_lane", 0x80000102u, 2, 0x1122u, 0},
                      LoadCase{"ram_byte_lane", 0x80000101u, 1, 0x33u, 0},
                      LoadCase{"past_the_eight_mb_of_mirrors_is_unmapped", 0x00800100u, 4, 0, 0},
                      LoadCase{"scratchpad", 0x1F800010u, 4, 0x55667788u, 0},
                      LoadCase{"scratchpad_kseg0", 0x9F800010u, 4, 0x55667788u, 0},
                      LoadCase{"bios_kseg1", 0xBFC00200u, 4, bios_word(0x80), 0},
                      LoadCase{"bios_kseg0", 0x9FC00200u, 4, bios_word(0x80), 0},
                      LoadCase{"bios_last_word", 0xBFC7FFFCu, 4, bios_word(0x1FFFF), 0},
                      LoadCase{"bios_byte", 0xBFC00201u, 1, (bios_word(0x80) >> 8) & 0xFF, 0},
                      LoadCase{"bios_is_not_mirrored", 0xBFC80000u, 4, 0, 0},
                      LoadCase{"expansion_word_all_ones", 0x1F000000u, 4, 0xFFFFFFFFu, 0},
                      LoadCase{"expansion_half_all_ones", 0x9F400002u, 2, 0xFFFFu, 0},
                      LoadCase{"expansion_byte_all_ones", 0xBF7FFFFFu, 1, 0xFFu, 0},
                      LoadCase{"cache_control_word", 0xFFFE0130u, 4, 0x0001E988u, 0},
                      LoadCase{"cache_control_half_is_kseg2", 0xFFFE0130u, 2, 0, 1},
                      LoadCase{"kseg2_word", 0xC0000000u, 4, 0, 1},
                      LoadCase{"kseg2_byte", 0xFFFFFFFFu, 1, 0, 1},
                      LoadCase{"unmapped_above_scratchpad", 0x1FA00000u, 4, 0, 0},
                      LoadCase{"gpu_dma_window_unallocated", 0x80F00000u, 4, 0, 0},
                      LoadCase{"mod_window_unallocated_is_expansion", 0x9F000000u, 4, 0xFFFFFFFFu, 0}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

// ---- Address decoding: stores ----

struct StoreCase {
  const char* name;
  uint32_t addr;
  int size;
  bool isolated;
  uint32_t read_back_addr;  // word read afterwards
  uint32_t expected;        // stored value 0xA5A5A5A5 (or its low lanes) or what was there
  uint64_t kseg2_writes;
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class DecodeStore : public BusTest, public ::testing::WithParamInterface<StoreCase> {};

// A dropped store must leave the old contents and still be counted, so the row gives the word
// expected afterwards and does not merely say whether it was written.
TEST_P(DecodeStore, WritesOrDropsAsTheRegionSays) {
  const StoreCase& c = GetParam();
  uint32_t sr = c.isolated ? 0x00010000u : 0;
  memory_set_sr_ptr(&sr);
  uint64_t stores = g_guest_store_count;
  uint64_t kseg2 = g_kseg2_ignored_writes;
  store(c.addr, c.size, 0xA5A5A5A5u);
  // Isolation is lifted before the read-back, so that the load sees memory under normal
  // conditions.
  memory_set_sr_ptr(nullptr);
  EXPECT_EQ(g_guest_store_count - stores, 1u) << "every store reaching the decoder counts";
  EXPECT_EQ(g_kseg2_ignored_writes - kseg2, c.kseg2_writes);
  EXPECT_EQ(psx_read_word(c.read_back_addr), c.expected);
}

// The KSEG2 rows read back RAM at the address without its top bits (0xC0001000 at 0x1000), which
// shows that the store did not slip into RAM. A half at 0x80000042 fills the upper lane of the
// word at 0x40, hence 0xA5A50000. While isolated, a word to KSEG2 is still counted but a half is
// not.
INSTANTIATE_TEST_SUITE_P(
    Regions, DecodeStore,
    ::testing::Values(
        StoreCase{"ram_through_a_kseg1_mirror", 0xA0200040u, 4, false, 0x00000040u, 0xA5A5A5A5u, 0},
        StoreCase{"ram_halfword", 0x80000042u, 2, false, 0x80000040u, 0xA5A50000u, 0},
        StoreCase{"scratchpad", 0x1F800020u, 4, false, 0x9F800020u, 0xA5A5A5A5u, 0},
        StoreCase{"bios_is_read_only", 0xBFC00200u, 4, false, 0xBFC00200u, bios_word(0x80), 0},
        StoreCase{"expansion_drops", 0x1F000000u, 4, false, 0x1F000000u, 0xFFFFFFFFu, 0},
        StoreCase{"kseg2_drops_and_counts", 0xC0001000u, 4, false, 0x00001000u, 0, 1},
        StoreCase{"isolated_ram_word_dropped", 0x80000040u, 4, true, 0x80000040u, 0, 0},
        StoreCase{"isolated_ram_byte_dropped", 0x80000040u, 1, true, 0x80000040u, 0, 0},
        StoreCase{"isolated_cache_control_still_written", 0xFFFE0130u, 4, true, 0xFFFE0130u,
                  0xA5A5A5A5u, 0},
        StoreCase{"isolated_word_to_kseg2_counted", 0xC0000000u, 4, true, 0x00000000u, 0, 1},
        StoreCase{"isolated_half_to_kseg2_not_counted", 0xC0000000u, 2, true, 0x00000000u, 0, 0}),
    [](const ::testing::TestParamInfo<StoreCase>& i) { return std::string(i.param.name); });

// ---- Accesses at the very end of a memory wrap inside it ----

struct EdgeCase {
  const char* name;
  uint32_t addr;
  int size;
  uint32_t expected_load;  // with the memory filled by its byte offsets' low bytes
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class EdgeOfMemory : public BusTest, public ::testing::WithParamInterface<EdgeCase> {};

// The two ends get different byte runs: RAM ends in F8 to FF and starts with A0 to A7, the
// scratchpad ends in 38 to 3F and starts with 10 to 17. Each byte of the result therefore tells
// where it came from.
TEST_P(EdgeOfMemory, LoadWrapsToTheStart) {
  const EdgeCase& c = GetParam();
  for (uint32_t i = 0; i < 8; ++i) {
    ram()[i] = (uint8_t)(0xA0 + i);
    ram()[PSX_RAM_SIZE - 8 + i] = (uint8_t)(0xF8 + i);
    memory_get_scratchpad_ptr()[i] = (uint8_t)(0x10 + i);
    memory_get_scratchpad_ptr()[PSX_SCRATCHPAD_SIZE - 8 + i] = (uint8_t)(0x38 + i);
  }
  EXPECT_EQ(load(c.addr, c.size), c.expected_load);
}

// The word at 0x801FFFFD takes FD, FE and FF from the end and A0 from the start, lowest byte
// first, giving 0xA0FFFEFD. The BIOS row joins the upper half of the last image word with the
// lower half of the first.
INSTANTIATE_TEST_SUITE_P(
    Memories, EdgeOfMemory,
    ::testing::Values(EdgeCase{"ram_word_last_aligned", 0x801FFFFCu, 4, 0xFFFEFDFCu},
                      EdgeCase{"ram_word_three_bytes_over", 0x801FFFFDu, 4, 0xA0FFFEFDu},
                      EdgeCase{"ram_word_two_bytes_over", 0x001FFFFEu, 4, 0xA1A0FFFEu},
                      EdgeCase{"ram_word_in_a_mirror", 0xA07FFFFFu, 4, 0xA2A1A0FFu},
                      EdgeCase{"ram_half_one_byte_over", 0x801FFFFFu, 2, 0xA0FFu},
                      EdgeCase{"scratchpad_word_over", 0x1F8003FEu, 4, 0x11103F3Eu},
                      EdgeCase{"scratchpad_half_over", 0x1F8003FFu, 2, 0x103Fu},
                      EdgeCase{"bios_word_over", 0xBFC7FFFEu, 4,
                               ((bios_word(0x1FFFF) >> 16) & 0xFFFFu) | (bios_word(0) << 16)}),
    [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

// The stores build on each other: the half at the last byte overwrites 0x22 with 0xAA and, at the
// start of RAM, 0x33 with 0xBB. In the scratchpad, 0x3FD leaves room for three bytes, so the
// fourth, 0x04, lands at offset 0.
TEST_F(BusTest, StoresPastTheEndOfRamWrapToItsStart) {
  psx_write_word(0x801FFFFEu, 0x44332211u);
  EXPECT_EQ(ram()[PSX_RAM_SIZE - 2], 0x11);
  EXPECT_EQ(ram()[PSX_RAM_SIZE - 1], 0x22);
  EXPECT_EQ(ram()[0], 0x33);
  EXPECT_EQ(ram()[1], 0x44);
  EXPECT_EQ(ram()[2], 0x00) << "nothing beyond the four bytes";
  psx_write_half(0x001FFFFFu, 0xBBAAu);
  EXPECT_EQ(ram()[PSX_RAM_SIZE - 1], 0xAA);
  EXPECT_EQ(ram()[0], 0xBB);
  psx_write_word(0x9F8003FDu, 0x04030201u);
  EXPECT_EQ(memory_get_scratchpad_ptr()[PSX_SCRATCHPAD_SIZE - 1], 0x03);
  EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0x04);
}

// The timed loads are functions of their own, so the wrap is checked again for each of them. The
// byte load at the last address is the limit that needs no wrap.
TEST_F(BusTest, TimedLoadsAtTheEndOfRamStayInside) {
  for (uint32_t i = 0; i < 4; ++i) {
    ram()[i] = (uint8_t)(0xA0 + i);
    ram()[PSX_RAM_SIZE - 4 + i] = (uint8_t)(0xFC + i);
  }
  EXPECT_EQ(psx_cyc_load_word(&ctx, 0x801FFFFEu, 8, 0), 0xA1A0FFFEu);
  EXPECT_EQ(psx_cyc_load_half(&ctx, 0x801FFFFFu, 8, 0), 0xA0FFu);
  EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x801FFFFDu), 0xA0FFFEFDu);
  EXPECT_EQ(psx_cyc_load_byte(&ctx, 0x801FFFFFu, 8, 0), 0xFFu);
}

// ---- Device registers ----

struct MmioLoadCase {
  const char* name;
  uint32_t addr;
  int size;
  uint32_t expected;
  uint64_t open_bus;  // added to the open-bus read counter
};

void PrintTo(const MmioLoadCase& c, std::ostream* os) { *os << c.name; }

class MmioLoad : public BusTest, public ::testing::WithParamInterface<MmioLoadCase> {};

// The registers get values with different bytes, so that a wrong lane shows in the result.
TEST_P(MmioLoad, RoutesByWidthAndLane) {
  const MmioLoadCase& c = GetParam();
  psx_write_word(0x1F801008u, 0x12345678u);  // memory control word 2
  psx_write_word(0x1F801060u, 0x00000B88u);  // RAM size
  // Set directly, because a store to I_STAT can only clear bits and would not put this value
  // there.
  i_stat = 0x00000285u;
  i_mask = 0x0000040Du;
  psx_write_word(0x1F801108u, 0x0000BEEFu);  // counter 0 target
  // Read after the preparing stores, which are register accesses too and would otherwise spoil the
  // count of exactly one.
  uint64_t open = g_io_openbus_reads;
  uint64_t mmio = g_mmio_access_count;
  EXPECT_EQ(load(c.addr, c.size), c.expected);
  EXPECT_EQ(g_io_openbus_reads - open, c.open_bus);
  EXPECT_EQ(g_mmio_access_count - mmio, 1u) << "every register access counts";
}

// A narrow load takes its lane from the low address bits: RAM size 0x0B88 read at byte 1 gives
// 0x0B, and DPCR 0x07654321 gives 0x0765 in its upper half. A width that a device does not answer
// reads 0 and counts as open bus, as the GPUSTAT half does. Expansion 2 differs by width: only its
// half is counted.
INSTANTIATE_TEST_SUITE_P(
    Registers, MmioLoad,
    ::testing::Values(
        MmioLoadCase{"gpustat_word", 0x1F801814u, 4, 0x14800000u, 0},  // after reset: display off, ready
        MmioLoadCase{"gpustat_half_is_open_bus", 0x1F801814u, 2, 0, 1},
        MmioLoadCase{"gpustat_byte_is_open_bus", 0x1F801815u, 1, 0, 1},
        MmioLoadCase{"gpuread_word", 0xBF801810u, 4, 0, 0},
        MmioLoadCase{"memory_control_word", 0x1F801008u, 4, 0x12345678u, 0},
        MmioLoadCase{"memory_control_upper_half", 0x1F80100Au, 2, 0x1234u, 0},
        MmioLoadCase{"memory_control_top_byte", 0x1F80100Bu, 1, 0x12u, 0},
        MmioLoadCase{"ram_size_byte_lane", 0x1F801061u, 1, 0x0Bu, 0},
        MmioLoadCase{"i_stat_word", 0x1F801070u, 4, 0x285u, 0},
        MmioLoadCase{"i_stat_byte_lane_1", 0x1F801071u, 1, 0x02u, 0},
        MmioLoadCase{"i_mask_half", 0x1F801074u, 2, 0x040Du, 0},
        MmioLoadCase{"sio_status_word", 0x1F801044u, 4, 0x5u, 0},
        MmioLoadCase{"sio_data_second_byte_reads_its_low_byte", 0x1F801041u, 1, 0xFFu, 0},
        MmioLoadCase{"sio_last_sixteen_bytes_open_to_bytes", 0x1F801054u, 1, 0, 1},
        MmioLoadCase{"dma_dpcr_word", 0x1F8010F0u, 4, 0x07654321u, 0},
        MmioLoadCase{"dma_dpcr_upper_half", 0x1F8010F2u, 2, 0x0765u, 0},
        MmioLoadCase{"dma_dpcr_byte_1", 0x1F8010F1u, 1, 0x43u, 0},
        MmioLoadCase{"timer_target_half", 0x1F801108u, 2, 0xBEEFu, 0},
        MmioLoadCase{"timer_byte_is_open_bus", 0x1F801108u, 1, 0, 1},
        MmioLoadCase{"cdrom_status_byte", 0x1F801800u, 1, 0x18u, 0},
        MmioLoadCase{"cdrom_half_is_open_bus", 0x1F801800u, 2, 0, 1},
        MmioLoadCase{"mdec_status_upper_half", 0x1F801826u, 2, 0x8604u, 0},  // idle, 15-bit, block 4
        MmioLoadCase{"spu_byte_is_open_bus", 0x1F801C00u, 1, 0, 1},
        MmioLoadCase{"gap_word_counted", 0x1F801064u, 4, 0, 1},
        MmioLoadCase{"expansion2_word_not_counted", 0x1F802000u, 4, 0, 0},
        MmioLoadCase{"expansion2_byte_not_counted", 0x1F802041u, 1, 0, 0},
        MmioLoadCase{"expansion2_half_counted", 0x1F802000u, 2, 0, 1}),
    [](const ::testing::TestParamInfo<MmioLoadCase>& i) { return std::string(i.param.name); });

// The last field is how much the VBlank acknowledge counter must grow, not the state of the bit.
struct AckCase {
  const char* name;
  uint32_t addr;
  int size;
  uint32_t value;
  uint32_t before;
  uint32_t after;
  uint64_t vblank_acks;
};

void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }

class IStatAck : public BusTest, public ::testing::WithParamInterface<AckCase> {};

// A zero bit in the stored lane clears the same bit of I_STAT; ones and all bits outside the lane
// leave it alone. The counter moves only when a set bit 0 is really cleared.
TEST_P(IStatAck, ClearsOnlyTheZeroBitsOfTheStoredLane) {
  const AckCase& c = GetParam();
  i_stat = c.before;
  uint64_t acks = g_vblank_ack_count;
  store(c.addr, c.size, c.value);
  EXPECT_EQ(i_stat, c.after);
  EXPECT_EQ(g_vblank_ack_count - acks, c.vblank_acks);
}

// A byte 0xFB at 0x1F801071 has its zero at bit 2 of lane 1, which is bit 10 of the register, so
// 0x7FF becomes 0x3FF. Only the 11 interrupt bits can be cleared: a zero word leaves 0xFFFFF800 of
// all ones.
INSTANTIATE_TEST_SUITE_P(
    Stores, IStatAck,
    ::testing::Values(
        AckCase{"byte_fe_clears_only_vblank", 0x1F801070u, 1, 0xFEu, 0x7FFu, 0x7FEu, 1},
        AckCase{"byte_in_lane_1", 0x1F801071u, 1, 0xFBu, 0x7FFu, 0x3FFu, 0},
        AckCase{"half_at_72_keeps_the_low_half", 0x1F801072u, 2, 0, 0x7FFu, 0x7FFu, 0},
        AckCase{"word_zero_keeps_bits_11_up", 0x1F801070u, 4, 0, 0xFFFFFFFFu, 0xFFFFF800u, 1},
        AckCase{"ones_clear_nothing", 0x1F801070u, 4, 0xFFFFFFFFu, 0x285u, 0x285u, 0},
        AckCase{"vblank_already_clear_not_counted", 0x1F801070u, 4, 0xFFFFFFFEu, 0x4u, 0x4u, 0}),
    [](const ::testing::TestParamInfo<AckCase>& i) { return std::string(i.param.name); });

// Bit 10 of Cause must show at once whether an interrupt is both pending and enabled, so each
// event that can change this is tried: a raise, an acknowledge and a change of the mask.
TEST_F(BusTest, InterruptRegisterWritesKeepTheCpuLineCurrent) {
  uint32_t cause = 0;
  psx_irq_set_cause_ptr(&cause);
  psx_write_word(0x1F801074u, 0x1u);
  psx_irq_raise(0, 0);
  EXPECT_EQ(cause & (1u << 10), 1u << 10) << "VBlank pending and enabled";
  psx_write_byte(0x1F801070u, 0xFEu);
  EXPECT_EQ(cause & (1u << 10), 0u) << "acknowledged";
  psx_irq_raise(4, 0);
  EXPECT_EQ(cause & (1u << 10), 0u) << "root counter 0 is masked";
  // Nothing new is raised here. Interrupt 4 has been pending since it was masked, so opening its
  // mask bit (0x10) must be enough to set the line.
  psx_write_half(0x1F801074u, 0x11u);
  EXPECT_EQ(cause & (1u << 10), 1u << 10);
}

TEST_F(BusTest, IMaskWritesTakeTheirLaneAndAreTraced) {
  // The trace is shared by the whole program and may hold older records, so its position and count
  // are taken first. The starting index is the slot that the next record will fill.
  int32_t idx0;
  uint32_t count0;
  memory_get_imask_trace(&idx0, &count0);
  uint32_t set0 = memory_get_imask_bit7_set_count(), clear0 = memory_get_imask_bit7_clear_count();
  g_debug_last_store_pc = 0x80012340u;
  psx_write_word(0x1F801074u, 0xFFFFFFFFu);
  EXPECT_EQ(i_mask, 0x7FFu) << "I_MASK holds 11 bits";
  psx_write_byte(0x1F801074u, 0x0u);
  EXPECT_EQ(i_mask, 0x700u);
  psx_write_byte(0x1F801075u, 0x0u);
  EXPECT_EQ(i_mask, 0x000u);
  psx_write_half(0x1F801076u, 0xFFFFu);
  EXPECT_EQ(i_mask, 0x000u) << "the upper half holds nothing";
  int32_t idx;
  uint32_t count;
  const PsxImaskTraceRecord* ring = memory_get_imask_trace(&idx, &count);
  // Four records for four stores, including the last one, which changes nothing. An assertion is
  // used because the ring's contents mean nothing for this test if no record was added.
  ASSERT_EQ(count - count0, 4u);
  // The ring wraps, so the slot after the first new record is found modulo its size.
  const PsxImaskTraceRecord& second = ring[(idx0 + 1) % (int32_t)PSX_IMASK_TRACE_SIZE];
  EXPECT_EQ(second.old_mask, 0x7FFu);
  EXPECT_EQ(second.new_mask, 0x700u);
  EXPECT_EQ(second.width, 8);
  EXPECT_EQ(second.bit7_off, 1);
  EXPECT_EQ(second.store_pc, 0x80012340u);
  // Of the four stores only the first turns bit 7 on (0 to 0x7FF) and only the second turns it off
  // (0x7FF to 0x700); the others leave it unchanged.
  EXPECT_EQ(memory_get_imask_bit7_set_count() - set0, 1u);
  EXPECT_EQ(memory_get_imask_bit7_clear_count() - clear0, 1u);
  memory_get_imask_trace(nullptr, nullptr);  // null out-pointers are skipped
}

struct LaneStoreCase {
  const char* name;
  uint32_t addr;
  int size;
  uint32_t value;
  uint32_t reg;       // word register read back
  uint32_t expected;  // starting from 0x12345678 in it (timers: count 0x5678)
};

void PrintTo(const LaneStoreCase& c, std::ostream* os) { *os << c.name; }

class MmioLaneStore : public BusTest, public ::testing::WithParamInterface<LaneStoreCase> {};

// The register is filled through the bus first, so bytes outside the stored lane have known
// contents and must survive.
TEST_P(MmioLaneStore, MergesTheLaneIntoTheRegister) {
  const LaneStoreCase& c = GetParam();
  psx_write_word(c.reg, 0x12345678u);
  store(c.addr, c.size, c.value);
  EXPECT_EQ(psx_read_word(c.reg), c.expected);
}

// A byte 0xAB at 0x1F80100A is lane 2 of the word at 0x1F801008, so 0x12345678 becomes 0x12AB5678.
// A timer count keeps 16 bits: it starts as 0x5678, and 0x9A in its high byte gives 0x9A78.
INSTANTIATE_TEST_SUITE_P(
    Registers, MmioLaneStore,
    ::testing::Values(LaneStoreCase{"memory_control_byte", 0x1F80100Au, 1, 0xABu, 0x1F801008u, 0x12AB5678u},
                      LaneStoreCase{"memory_control_half", 0x1F80100Au, 2, 0xCDEFu, 0x1F801008u, 0xCDEF5678u},
                      LaneStoreCase{"ram_size_byte", 0x1F801063u, 1, 0x9Au, 0x1F801060u, 0x9A345678u},
                      LaneStoreCase{"dma_madr_half", 0x1F801082u, 2, 0xBEEFu, 0x1F801080u, 0xBEEF5678u},
                      LaneStoreCase{"dma_madr_byte", 0x1F801081u, 1, 0x00u, 0x1F801080u, 0x12340078u},
                      LaneStoreCase{"timer_count_high_byte", 0x1F801101u, 1, 0x9Au, 0x1F801100u, 0x9A78u},
                      LaneStoreCase{"timer_count_half", 0x1F801100u, 2, 0x4321u, 0x1F801100u, 0x4321u}),
    [](const ::testing::TestParamInfo<LaneStoreCase>& i) { return std::string(i.param.name); });

TEST_F(BusTest, UnansweredRegisterStoresAreCountedOutsideExpansion2) {
  // The same address can be counted or not depending on the width: the GPU port at 0x1F801814
  // takes a word but not a half, and the SPU at 0x1F801C00 takes a half but not a byte.
  struct {
    uint32_t addr;
    int size;
    uint64_t counted;
  } cases[] = {{0x1F801064u, 4, 1}, {0x1F802000u, 4, 0}, {0x1F802000u, 1, 0}, {0x1F802000u, 2, 1},
               {0x1F801800u, 2, 1}, {0x1F801814u, 2, 1}, {0x1F801812u, 1, 1}, {0x1F801C00u, 1, 1},
               {0x1F801814u, 4, 0}, {0x1F801C00u, 2, 0}};
  for (const auto& c : cases) {
    uint64_t before = g_io_openbus_writes;
    // The counter is read again for each row, so one wrong row does not shift the rows after it.
    store(c.addr, c.size, 0x1234u);
    EXPECT_EQ(g_io_openbus_writes - before, c.counted) << std::hex << c.addr << " size " << c.size;
  }
}

// ---- Store filters on fixed store pcs ----

struct FilterCase {
  const char* name;
  bool game_started;
  uint32_t pc;
  uint32_t addr;
  int size;
  bool dropped;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class StoreFilter : public BusTest, public ::testing::WithParamInterface<FilterCase> {};

// The test stores 0 over bytes of 0x5A, so a surviving 0x5A means the store was dropped. All 32
// prepared bytes lie above every offset used, the highest being 0x10.
TEST_P(StoreFilter, DropsOnlyTheNamedStoresOnceTheGameRuns) {
  const FilterCase& c = GetParam();
  // Game start clears the low boot scratch words itself: fill them afterwards.
  if (c.game_started) fntrace_mark_game_started(&ctx);
  memset(ram(), 0x5A, 32);
  // No guest code runs here, so the pc that the filters look at is set by hand.
  g_debug_last_store_pc = c.pc;
  store(c.addr, c.size, 0);
  uint32_t off = c.addr & 0x1FFFFFu;
  EXPECT_EQ(ram()[off], c.dropped ? 0x5A : 0x00);
}

// The first row meets every condition of its filter, and the following rows change one at a time:
// game not started, a half instead of a word, another address. For the scratch pc the limit lies
// between the word at 12, dropped, and the word at 16, stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFilter,
    ::testing::Values(FilterCase{"clear_of_word_0_after_start", true, 0x80012434u, 0x80000000u, 4, true},
                      FilterCase{"same_before_start", false, 0x80012434u, 0x80000000u, 4, false},
                      FilterCase{"halfword_from_that_pc", true, 0x80012434u, 0x80000000u, 2, false},
                      FilterCase{"that_pc_at_word_4", true, 0x80012434u, 0x80000004u, 4, false},
                      FilterCase{"bios_clear_pc", true, 0xBFC41C50u, 0xA0000000u, 4, true},
                      FilterCase{"scratch_pc_word_12", true, 0xBFC10A00u, 0x8000000Cu, 4, true},
                      FilterCase{"scratch_pc_word_16", true, 0xBFC10A00u, 0x80000010u, 4, false},
                      FilterCase{"other_pc", true, 0x80012438u, 0x80000000u, 4, false},
                      FilterCase{"byte_from_scratch_pc", true, 0xBFC10A00u, 0x80000004u, 1, false}),
    [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

// The memory-card event guard is off unless PSX_VESK_CARD_EVCB_PROTECT begins with "1"; each
// case runs in a fresh copy of the program, where the switch is read for the first time.
TEST_F(BusTest, CardEventGuardFollowsItsSwitch) {
  // In this style the child process starts the program again; a plain fork would inherit a switch
  // that an earlier test had already caused to be read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* value : {"1", "0", ""}) {
    bool on = value[0] == '1';
    // The child answers through its exit code: 3 if the status word kept 0x4000, 4 if the last
    // store replaced it with 0x2000. Its environment and memory changes end with it, so the rounds
    // do not affect each other.
    EXPECT_EXIT(
        {
          setenv("PSX_VESK_CARD_EVCB_PROTECT", value, 1);
          const uint32_t block = 0x8000E000u;  // class, status, kind and mode of one event
          psx_write_word(block + 0, 0xF0000011u);
          psx_write_word(block + 4, 0x00004000u);
          psx_write_word(block + 8, 0x00000100u);
          psx_write_word(block + 12, 0x00002000u);
          fntrace_mark_game_started(&ctx);
          g_debug_last_store_pc = 0xBFC117E4u;
          psx_write_word(block + 4, 0x00002000u);
          exit(psx_read_word(block + 4) == 0x00004000u ? 3 : 4);
        },
        ::testing::ExitedWithCode(on ? 3 : 4), "")
        << "value \"" << value << "\"";
  }
}

// ---- Timed loads ----

struct TimedCase {
  const char* name;
  uint32_t addr;
  int size;
  int load_delay;
  uint64_t cycles;
  uint32_t credit;
};

void PrintTo(const TimedCase& c, std::ostream* os) { *os << c.name; }

class TimedLoad : public BusTest, public ::testing::WithParamInterface<TimedCase> {};

// Cycles and credit are separate results. A RAM word costs 1 for the step, 5 for base and wait,
// and 2 more, 8 in all, but only the 5 becomes credit. A CD-ROM byte has 2 + 6 = 8 as credit and
// costs 11.
TEST_P(TimedLoad, ChargesTheRegionsWaitStates) {
  const TimedCase& c = GetParam();
  // Set after the fixture has put 1 there, so the row with the model off really runs with 0.
  g_psx_load_delay = c.load_delay;
  uint64_t before = psx_get_cycle_count();
  // The loaded value is ignored, as only the charge matters here. Words and halves call the slow
  // forms directly, so the row does not depend on which addresses a shorter path would take.
  if (c.size == 4) psx_cyc_load_word_slow(&ctx, c.addr, 8, 0);
  else if (c.size == 2) psx_cyc_load_half_slow(&ctx, c.addr, 8, 0);
  else psx_cyc_load_byte(&ctx, c.addr, 8, 0);
  EXPECT_EQ(psx_get_cycle_count() - before, c.cycles);
  EXPECT_EQ(ctx.pending_load_credit, c.credit);
}

// A first load: 1 step cycle, then base 2 + wait, plus 2 because no load was handed on.
INSTANTIATE_TEST_SUITE_P(
    Regions, TimedLoad,
    ::testing::Values(TimedCase{"scratchpad_only_the_step", 0x1F800000u, 4, 1, 1, 0},
                      TimedCase{"ram_word", 0x80001000u, 4, 1, 1 + 5 + 2, 5},
                      TimedCase{"ram_byte", 0x80001001u, 1, 1, 1 + 5 + 2, 5},
                      TimedCase{"bios_no_wait", 0xBFC00000u, 4, 1, 1 + 2 + 2, 2},
                      TimedCase{"gpustat_one_wait", 0x1F801814u, 4, 1, 1 + 3 + 2, 3},
                      TimedCase{"spu_half", 0x1F801C00u, 2, 1, 1 + 18 + 2, 18},
                      TimedCase{"cdrom_byte", 0x1F801800u, 1, 1, 1 + 8 + 2, 8},
                      TimedCase{"model_off_charges_nothing", 0x80001000u, 4, 0, 0, 0}),
    [](const ::testing::TestParamInfo<TimedCase>& i) { return std::string(i.param.name); });

// The charge equals that of the real GPUSTAT load, 6 cycles, but the device must not be touched,
// and the access counter is the witness.
TEST_F(BusTest, TimingOnlyLoadChargesWithoutReading) {
  uint64_t mmio = g_mmio_access_count;
  uint64_t before = psx_get_cycle_count();
  psx_cyc_load_word_timing_only(&ctx, 0x1F801814u, 16, 0);
  EXPECT_EQ(psx_get_cycle_count() - before, 1u + 3u + 2u);
  EXPECT_EQ(g_mmio_access_count, mmio) << "GPUSTAT was not read";
}

// Costs 6 cycles where an ordinary RAM word costs 8: there is no step cycle, and the base is 1
// instead of 2. The pending target becomes 32, just past the general registers 0 to 31, so it
// cannot be mistaken for one of them.
TEST_F(BusTest, Lwc2ReadChargesBaseOneWithoutAStep) {
  put32(ram() + 0x2000, 0xDEADBEEFu);
  uint64_t before = psx_get_cycle_count();
  EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x80002000u), 0xDEADBEEFu);
  EXPECT_EQ(psx_get_cycle_count() - before, 1u + 3u + 2u);
  EXPECT_EQ(ctx.pending_load_target, 32);
}

// ---- Start-up: the BIOS image ----

TEST_F(BusTest, BiosImageAndItsWordSum) {
  // The sum is kept in 32 bits and wraps, which also makes the later correction by subtracting and
  // adding a word exact.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < PSX_BIOS_SIZE / 4; ++i) sum += bios_word(i);
  EXPECT_EQ(memory_get_bios_checksum(), sum);
  std::vector<uint8_t> longer = bios_bytes(600000);
  // The bytes past the image size get a value of their own, so they would change the checksum if
  // they were included. The changed first word proves that the second file was really loaded.
  for (size_t i = PSX_BIOS_SIZE; i < longer.size(); ++i) longer[i] = 0xEE;
  put32(longer.data(), 0x01020304u);
  memory_init(write_temp_file("bus_test_bios_long.bin", longer).c_str());
  EXPECT_EQ(psx_read_word(0xBFC00000u), 0x01020304u);
  EXPECT_EQ(psx_read_word(0xBFC7FFFCu), bios_word(0x1FFFF)) << "only the first 524,288 bytes are used";
  EXPECT_EQ(memory_get_bios_checksum(), sum - bios_word(0) + 0x01020304u);
}

// Loading ends the process, so each attempt runs in a child whose exit code and error text are
// checked. The short file lacks just one byte, which sets the limit at exactly 524,288.
TEST_F(BusTest, BiosFileTooShortOrMissingStopsTheProgram) {
  std::string short_path = write_temp_file("bus_test_bios_short.bin", bios_bytes(PSX_BIOS_SIZE - 1));
  EXPECT_EXIT(memory_init(short_path.c_str()), ::testing::ExitedWithCode(1),
              "FATAL: BIOS file .*bus_test_bios_short.bin is 524287 bytes \\(expected 524288\\)");
  std::string missing = temp_path("bus_test_no_such_bios.bin");
  EXPECT_EXIT(memory_init(missing.c_str()), ::testing::ExitedWithCode(1),
              "FATAL: cannot open BIOS file: .*bus_test_no_such_bios.bin");
}

// Each place is made non-zero first, since the fixture has already cleared them and a second
// start-up that did nothing would otherwise pass.
TEST_F(BusTest, MemoryInitClearsMemoryAndRegisters) {
  psx_write_word(0x80001000u, 0xFFFFFFFFu);
  psx_write_word(0x1F800000u, 0xFFFFFFFFu);
  psx_write_word(0x1F801000u, 0xFFFFFFFFu);
  psx_write_word(0x1F801074u, 0x7FFu);
  psx_write_word(0xFFFE0130u, 0x800u);
  memory_init(test_bios_path().c_str());
  EXPECT_EQ(psx_read_word(0x80001000u), 0u);
  EXPECT_EQ(psx_read_word(0x1F800000u), 0u);
  EXPECT_EQ(psx_read_word(0x1F801000u), 0u);
  EXPECT_EQ(i_mask, 0u);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x800u) << "cache control is left as it is";
}

// ---- Recording wrappers ----

TEST_F(BusTest, OverlayFlushRunsBeforeEveryStore) {
  // Static because a lambda that becomes a plain function pointer cannot capture a local. It is
  // set to 0 separately, as a static keeps its value when the test is repeated in one process.
  static int s_flushes;
  s_flushes = 0;
  g_overlay_flush_pending_cycles = [] { ++s_flushes; };
  psx_write_word(0x80000100u, 1);
  psx_write_half(0x80000100u, 1);
  psx_write_byte(0x80000100u, 1);
  // A load must not flush, so this call keeps the count at 3 and would make it 4 if it did.
  psx_read_word(0x80000100u);
  // The hook is taken off before the check, so that later stores do not go on calling it.
  g_overlay_flush_pending_cycles = nullptr;
  EXPECT_EQ(s_flushes, 3);
}

// Each step writes through one form and reads through another. The word 0xCAFEF00D becomes
// 0x1234F00D after the half at offset 2 and 0x1234F077 after the byte at offset 0.
TEST_F(BusTest, RawAndGuestFormsReachTheSameMemory) {
  psx_write_word_raw(0x80000200u, 0xCAFEF00Du);
  EXPECT_EQ(psx_guest_read_word(0x80000200u), 0xCAFEF00Du);
  psx_write_half_raw(0x80000202u, 0x1234u);
  EXPECT_EQ(psx_read_half_raw(0x80000202u), 0x1234u);
  psx_write_byte_raw(0x80000200u, 0x77u);
  EXPECT_EQ(psx_guest_read_byte(0x80000200u), 0x77u);
  EXPECT_EQ(psx_guest_read_half(0x80000200u), 0xF077u);
  EXPECT_EQ(psx_read_word_raw(0x80000200u), 0x1234F077u);
}

// With no register attached, as the fixture leaves it, the status reads as 0, so nothing is
// isolated. Bit 16, set in 0x40010000, is the one that the isolation cases use.
TEST_F(BusTest, StatusRegisterPointer) {
  EXPECT_EQ(memory_get_sr(), 0u);
  uint32_t sr = 0x40010000u;
  memory_set_sr_ptr(&sr);
  EXPECT_EQ(memory_get_sr(), 0x40010000u);
}

}  // namespace
