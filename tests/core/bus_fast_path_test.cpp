// The bus's short ways against its plain ones: a word, half or byte store through
// psx_write_word/half/byte against the same store through the decoder (psx_write_*_raw), a timed
// word load against its timing and psx_read_word, a RAM word load against the decoder, each from
// the same machine state, on a table of cases that sit on and beside every condition the short ways
// test. Every effect is compared: RAM, the tracking bitmaps and generations, the kernel verdicts,
// the watch ring, the counters, the clock and the load-timing state. And the table of register
// waits against the ranges it was made from, for every register address and width.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "debug/card_data_writes.h"
#include "debug/parity_trace.h"
#include "dispatch_fixture.h"
#include "runtime/guest_code/dirty_ram_interp.h"

namespace {

using namespace unit;

// Each bit turns on one step of prepare(), so a case may join them: STARTED | FILTER_PC is 0x3 and
// reaches the filtered stores only when both are set.
enum Setup : uint32_t {
  NONE = 0,
  STARTED = 1u << 0,   // the game has started (the store filters act)
  FILTER_PC = 1u << 1,  // the store is made by a BIOS clear of the boot scratch words
  EXEC_PAGE = 1u << 2,  // the store's page is in the executed-page bitmap
  WATCHED = 1u << 3,    // the store's page is watched for overlays
  DMA = 1u << 4,        // a DMA transfer is storing
  CARD_ARMED = 1u << 5,  // the card data-write watch waits for the value's low byte
  ISOLATED = 1u << 6,   // the status register isolates the cache
  BLESSED = 1u << 7,    // the kernel function was verified against the ROM
  PARITY = 1u << 8,     // the parity trace watches the stored word
  DIRTY_LOW = 1u << 9,  // the first kernel page is marked dirty already
  MODIFIED = 1u << 10,  // the game text's page was written with other bytes already
};

// The words carry no labels, so equality rests on both runs pushing them in the same order.
// raw_snap() is the one place that fills them; a new item goes there.
struct Snapshot {
  std::vector<uint8_t> ram, scratch;
  std::vector<uint32_t> words;  // bitmaps, generations, counters, registers
  PsxKernelBlessStats kb;
  bool operator==(const Snapshot& o) const {
    // The statistics are compared as raw bytes, so fields that snap() does not rebase take part
    // with their current values.
    return ram == o.ram && scratch == o.scratch && words == o.words && memcmp(&kb, &o.kb, sizeof(kb)) == 0;
  }
};

class BusFastPath : public DispatchTest {
 protected:
  uint32_t sr = 0;
  Snapshot before;  // counters never reset: runs are compared by what they added

  // Builds the starting state for one run. Tests call it twice with the same arguments, so
  // whatever it sets must come out the same both times, whatever the first run stored.
  void prepare(uint32_t setup, uint32_t addr, uint32_t value) {
    // The framework sets the fixture up once per test, but a comparison needs two equal starts
    // inside one test body, so it is taken down and set up again by hand.
    TearDown();
    SetUp();
    psx_write_word_raw(0xFFFE0130u, 0);  // cache control outlives memory_init
    // The mask folds segments and mirrors onto one offset in the 2 MiB of RAM: 0x80100020 gives
    // offset 0x100020 and page 0x100. Only the EXEC_PAGE and WATCHED steps use the page, and their
    // cases all lie in RAM.
    const uint32_t off = addr & 0x1FFFFFu, page = off >> 12;
    if (setup & BLESSED) {
      EXPECT_EQ(psx_kernel_bless_dispatchable(KERNEL_FN), 1);
    }
    if (setup & DIRTY_LOW) dirty_ram_mark_executable_range(0, 4);
    // This store comes before the case's DMA, isolation and store pc are set, so they cannot alter
    // it. It takes the short way in both runs, which keeps the two starts alike.
    if (setup & MODIFIED) psx_write_word(0x80000000u | (TEXT_LO + 0x800), 0xDEADBEEFu);
    if (setup & STARTED) fntrace_mark_game_started(&ctx);
    // 0xBFC10A00 is a pc whose word stores to the first boot scratch words are dropped once the
    // game has started; the other pc lies in RAM.
    g_debug_last_store_pc = (setup & FILTER_PC) ? 0xBFC10A00u : 0x80012000u;
    if (setup & EXEC_PAGE) {
      // One bit per page: page 0x100 is bit 0 of word 8. The pc bitmap has 32 words per page, and
      // the pattern in one of them lets the snapshot show whether a store changes it.
      g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
      g_dirty_ram_exec_pc_bitmap[page * 32 + 3] = 0x55u;
    }
    if (setup & WATCHED) overlay_watch_set_range(page << 12, 0x1000);
    if (setup & DMA) {
      g_dma_exec_depth = 1;
      g_dma_initiator_pc = 0x80011000u;
    }
    card_data_writes_reset();  // an earlier test may have left the watch armed
    // The watch is armed with the low byte of the value about to be stored, so 0x1234 arms it for
    // 0x34 and the store matches.
    if (setup & CARD_ARMED) card_data_writes_arm((uint8_t)value, 7, 1, 0);
    sr = (setup & ISOLATED) ? 0x00010000u : 0;
    // Memory keeps the address it is given, so sr is a member that outlives this call, not a
    // local.
    memory_set_sr_ptr(&sr);
    if (setup & PARITY) {
      const uint32_t watch[1] = {addr & ~3u};
      parity_trace_config(0, 0, 136, 0, watch, 1);
      parity_trace_arm(1);
    }
    // Taken last, so that what the setup steps themselves counted or marked belongs to the
    // baseline and drops out of snap().
    before = raw_snap();
  }

  // Call it after snap(), because it resets the card watch whose count the snapshot reads. It also
  // detaches sr, which dies with the fixture.
  void finish() {
    g_dma_exec_depth = 0;
    parity_trace_arm(0);
    card_data_writes_reset();
    memory_set_sr_ptr(nullptr);
  }

  // What changed since prepare(): RAM as it is, every word and count as its difference.
  Snapshot snap() {
    Snapshot s = raw_snap();
    // The subtraction wraps: a bitmap word going from 1 to 0 gives 0xFFFFFFFF, which is still the
    // same in both runs when they do the same.
    for (size_t i = 0; i < s.words.size(); ++i) s.words[i] -= before.words[i];
    s.kb.native_hits -= before.kb.native_hits;
    s.kb.verifies -= before.kb.verifies;
    s.kb.invalidations -= before.kb.invalidations;
    return s;
  }

  Snapshot raw_snap() {
    Snapshot s;
    s.ram.assign(ram(), ram() + PSX_RAM_SIZE);
    s.scratch.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + PSX_SCRATCHPAD_SIZE);
    // Splits a 64-bit counter into two words, low half first, so that one vector can hold
    // everything.
    auto put64 = [&](uint64_t v) {
      s.words.push_back((uint32_t)v);
      s.words.push_back((uint32_t)(v >> 32));
    };
    // Sixteen words of 32 bits, one bit per 4 KiB page, cover 512 pages, which is the whole 2 MiB
    // of RAM.
    for (uint32_t i = 0; i < 16; ++i) {
      s.words.push_back(dirty_ram_get_bitmap_word(i));
      s.words.push_back(dirty_ram_text_modified_bitmap_word(i));
      s.words.push_back(dirty_ram_text_diverged_bitmap_word(i));
      s.words.push_back(g_dirty_ram_exec_page_bitmap[i]);
    }
    for (uint32_t w : g_dirty_ram_exec_pc_bitmap) s.words.push_back(w);
    s.words.push_back(g_dirty_ram_code_gen);
    put64(g_text_guard_gen);
    put64(g_guest_store_count);
    put64(g_kseg2_ignored_writes);
    put64(g_mmio_access_count);
    put64(g_io_openbus_writes);
    put64(g_d44_seq);
    s.words.push_back(overlay_watch_pagegen_sum(0, PSX_RAM_SIZE));
    s.words.push_back(i_mask);
    s.words.push_back(i_stat);
    // This register lies in neither of the copied memories, so it is read through the decoder;
    // without it the cache control cases could miss a lost store.
    s.words.push_back(psx_read_word_raw(0xFFFE0130u));  // cache control
    uint64_t card = 0;
    card_data_writes_get(nullptr, &card, nullptr);
    put64(card);
    psx_kernel_bless_stats(&s.kb);
    return s;
  }
};

struct StoreCase {
  const char* name;
  uint32_t addr, value, setup;
};

// GoogleTest finds this function by its name and argument type and prints the case name instead of
// the bytes of the struct.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class FastWordStore : public BusFastPath, public ::testing::WithParamInterface<StoreCase> {};

// The decoder's run is the reference, so this proves that the two ways agree, not that the result
// is right: a mistake they share would pass.
TEST_P(FastWordStore, MatchesTheDecoder) {
  const StoreCase& c = GetParam();
  prepare(c.setup, c.addr, c.value);
  psx_write_word(c.addr, c.value);
  const Snapshot fast = snap();
  finish();
  prepare(c.setup, c.addr, c.value);
  psx_write_word_raw(c.addr, c.value);
  const Snapshot plain = snap();
  finish();
  EXPECT_TRUE(fast == plain);
}

const uint32_t KFN = 0x80000000u | KERNEL_FN;
// MODIFIED writes this same word, so cases at TEXT + 8 meet an already modified page, while
// TEXT_LO + 0x1800 is exactly one page further on and meets a clean one.
const uint32_t TEXT = 0x80000000u | (TEXT_LO + 0x800);

// Neighbouring cases sit on both sides of a limit. A word at 0x80100FFB ends at 0xFFE, inside its
// page; one at 0x80100FFD puts its fourth byte at 0x80101000. At 0x801FFFFE two bytes end RAM and
// two go to its start.
const StoreCase kStoreCases[] = {
    StoreCase{"plain", 0x80100000u, 0x12345678u, NONE},
    StoreCase{"kuseg", 0x00100004u, 1u, NONE},
    StoreCase{"kseg1", 0xA0100008u, 2u, NONE},
    StoreCase{"mirror", 0x8030000Cu, 3u, NONE},
    StoreCase{"misaligned_in_page", 0x80100FFBu, 0xA1B2C3D4u, NONE},
    StoreCase{"last_word_of_a_page", 0x80100FFCu, 4u, NONE},
    StoreCase{"last_half_of_a_page", 0x80100FFEu, 0xB1B2u, NONE},
    StoreCase{"last_byte_of_a_page", 0x80100FFFu, 0xC1u, NONE},
    StoreCase{"last_byte_of_ram", 0x801FFFFFu, 0xC2u, NONE},
    StoreCase{"crosses_a_page", 0x80100FFDu, 0xA1B2C3D4u, NONE},
    StoreCase{"wraps_ram", 0x801FFFFEu, 0xA1B2C3D4u, NONE},
    StoreCase{"value_2000", 0x80100010u, 0x2000u, STARTED},
    StoreCase{"watched_word", 0x80079D44u, 5u, NONE},
    StoreCase{"boot_scratch_filtered", 0x80000004u, 6u, STARTED | FILTER_PC},
    StoreCase{"boot_scratch_before_start", 0x80000004u, 6u, FILTER_PC},
    StoreCase{"boot_scratch_filtered_on_a_dirty_page", 0x80000004u, 6u,
              STARTED | FILTER_PC | DIRTY_LOW},
    StoreCase{"boot_scratch_first_word_filtered", 0x80000000u, 6u, STARTED | FILTER_PC | DIRTY_LOW},
    StoreCase{"kernel_area_clean_page", 0x80000100u, 7u, NONE},
    StoreCase{"kernel_area_dirty_page", 0x80000100u, 7u, DIRTY_LOW},
    StoreCase{"kernel_area_first_bytes", 0x8000000Cu, 7u, DIRTY_LOW | STARTED},
    StoreCase{"kernel_body_blessed", KFN + 8, 0x0BADF00Du, BLESSED | DIRTY_LOW},
    StoreCase{"kernel_window_unblessed", KFN + 8, 0x0BADF00Du, DIRTY_LOW},
    StoreCase{"kernel_area_second_page", 0x80001100u, 8u, DIRTY_LOW | BLESSED},
    StoreCase{"text_same_bytes", TEXT, 0x0u, NONE},
    StoreCase{"text_other_bytes", TEXT + 4, 0xFFFFFFFFu, NONE},
    StoreCase{"text_page_modified_already", TEXT + 8, 0xFFFFFFFFu, MODIFIED},
    StoreCase{"text_modified_elsewhere", 0x80000000u | (TEXT_LO + 0x1800), 0xFFFFFFFFu, MODIFIED},
    StoreCase{"executed_page", 0x80100020u, 9u, EXEC_PAGE},
    StoreCase{"executed_kernel_page", 0x80000100u, 9u, EXEC_PAGE | DIRTY_LOW},
    StoreCase{"watched_page", 0x80100024u, 10u, WATCHED},
    StoreCase{"watched_text_page", TEXT + 12, 10u, WATCHED | MODIFIED},
    StoreCase{"dma", 0x80100028u, 11u, DMA},
    StoreCase{"dma_text", TEXT + 16, 11u, DMA},
    StoreCase{"card_armed_match", 0x8010002Cu, 0x1234u, CARD_ARMED},
    StoreCase{"parity_armed", 0x80100030u, 12u, PARITY},
    StoreCase{"isolated", 0x80100034u, 13u, ISOLATED},
    StoreCase{"isolated_cache_control", 0xFFFE0130u, 14u, ISOLATED},
    StoreCase{"cache_control", 0xFFFE0130u, 14u, NONE},
    StoreCase{"kseg2", 0xC0000000u, 15u, NONE},
    StoreCase{"scratchpad", 0x1F800010u, 16u, NONE},
    StoreCase{"i_mask", 0x1F801074u, 0x7FFu, NONE},
    StoreCase{"expansion_1", 0x1F000000u, 17u, NONE},
    StoreCase{"rom", 0xBFC00100u, 18u, NONE},
    StoreCase{"above_ram", 0x80800000u, 19u, NONE},
};

// The name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores and wants no duplicates.
std::string store_case_name(const ::testing::TestParamInfo<StoreCase>& i) {
  return i.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FastWordStore, ::testing::ValuesIn(kStoreCases), store_case_name);

// The same cases stored a half and a byte wide.
class FastNarrowStore : public BusFastPath,
                        public ::testing::WithParamInterface<std::tuple<StoreCase, uint32_t>> {};

TEST_P(FastNarrowStore, MatchesTheDecoder) {
  const StoreCase& c = std::get<0>(GetParam());
  const uint32_t size = std::get<1>(GetParam());
  // The value goes in uncut, so 0x12345678 reaches a byte store whole and the short way must drop
  // the upper bits just as the decoder does.
  auto store = [&](bool fast) {
    if (size == 2)
      (fast ? psx_write_half : psx_write_half_raw)(c.addr, c.value);
    else
      (fast ? psx_write_byte : psx_write_byte_raw)(c.addr, c.value);
  };
  prepare(c.setup, c.addr, c.value);
  store(true);
  const Snapshot fast = snap();
  finish();
  prepare(c.setup, c.addr, c.value);
  store(false);
  const Snapshot plain = snap();
  finish();
  EXPECT_TRUE(fast == plain);
}

// Combine runs each case at both widths; the suffix keeps the two names apart.
INSTANTIATE_TEST_SUITE_P(Cases, FastNarrowStore,
                         ::testing::Combine(::testing::ValuesIn(kStoreCases),
                                            ::testing::Values(2u, 1u)),
                         [](const ::testing::TestParamInfo<std::tuple<StoreCase, uint32_t>>& i) {
                           return std::string(std::get<0>(i.param).name) +
                                  (std::get<1>(i.param) == 2 ? "_half" : "_byte");
                         });

// ---- Loads ----

struct LoadCase {
  const char* name;
  uint32_t addr;
  bool shards;  // data-shard recording on: the decoder's path
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class FastTimedLoad : public BusFastPath, public ::testing::WithParamInterface<LoadCase> {
 protected:
  struct Result {
    uint32_t value;
    uint64_t cycles, accesses, polls, openbus, kseg2;
    std::vector<uint8_t> timing;
    bool operator==(const Result& o) const {
      return value == o.value && cycles == o.cycles && accesses == o.accesses && polls == o.polls &&
             openbus == o.openbus && kseg2 == o.kseg2 && timing == o.timing;
    }
  };
  Result base;  // the counters before the load

  // Puts non-zero values wherever a load could read or change something: a scratchpad byte,
  // different interrupt registers, a busy scoreboard entry and a pending load. With everything at
  // zero, a skipped update could look like a correct one.
  void start(const LoadCase& c) {
    prepare(NONE, 0, 0);
    memory_get_scratchpad_ptr()[0x10] = 0x5A;
    i_stat = 0x5u;
    i_mask = 0x9u;
    ctx.scoreboard[3] = 2;
    ctx.pending_load_target = 7;
    ctx.pending_load_credit = 4;
    g_ds_recording = c.shards ? 1 : 0;
    // The clock is not rebased: result() takes it as it stands, so both runs depend on prepare()
    // starting them at the same cycle.
    base = {0, 0, g_mmio_access_count, g_mmio_poll_read_count, g_io_openbus_reads, g_kseg2_ignored_reads, {}};
  }

  // The load is written as this function's argument, so it has finished before the counters are
  // read here. Call it once per start(), as it also ends the run.
  Result result(uint32_t value) {
    Result r{value,
             psx_get_cycle_count(),
             g_mmio_access_count - base.accesses,
             g_mmio_poll_read_count - base.polls,
             g_io_openbus_reads - base.openbus,
             g_kseg2_ignored_reads - base.kseg2,
             {}};
    // sizeof serves as the element count here, which holds only while the scoreboard is an array
    // of single bytes.
    r.timing.assign(ctx.scoreboard, ctx.scoreboard + sizeof(ctx.scoreboard));
    r.timing.push_back(ctx.cur_slot);
    r.timing.push_back(ctx.last_load_target);
    r.timing.push_back(ctx.pending_load_target);
    r.timing.push_back((uint8_t)ctx.pending_load_credit);
    g_ds_recording = 0;
    finish();
    return r;
  }
};

// The plain run charges the time first and reads afterwards, so a register that depends on the
// clock is read at the later cycle, and the combined load must do the same. Mask 0x28 has bits 3
// and 5 set; entry 3 is the one start() made busy.
TEST_P(FastTimedLoad, MatchesItsTimingAndTheDecoder) {
  const LoadCase& c = GetParam();
  start(c);
  const Result fast = result(psx_cyc_load_word_slow(&ctx, c.addr, 5, 0x28u));
  start(c);
  psx_cyc_load_word_timing_only(&ctx, c.addr, 5, 0x28u);
  const Result plain = result(psx_read_word(c.addr));
  EXPECT_TRUE(fast == plain) << fast.value << " " << plain.value << " " << fast.cycles << " " << plain.cycles;
}

// The last two cases repeat earlier addresses with recording on, so both paths are compared at the
// same place. The word at 0x1F8003FE has two bytes inside the scratchpad and two past its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, FastTimedLoad,
    ::testing::Values(LoadCase{"scratchpad", 0x1F800010u, false}, LoadCase{"scratchpad_kseg0", 0x9F800010u, false},
                      LoadCase{"scratchpad_last_word", 0x1F8003FEu, false},
                      LoadCase{"i_stat", 0x1F801070u, false}, LoadCase{"i_mask_kseg1", 0xBF801074u, false},
                      LoadCase{"gpustat", 0x1F801814u, false}, LoadCase{"dma_chcr", 0x1F8010A8u, false},
                      LoadCase{"dma_madr", 0x1F8010A0u, false}, LoadCase{"timer", 0x1F801100u, false},
                      LoadCase{"spu", 0x1F801C00u, false}, LoadCase{"cdrom", 0x1F801800u, false},
                      LoadCase{"open_bus", 0x1F801500u, false}, LoadCase{"expansion_2", 0x1F802000u, false},
                      LoadCase{"registers_end", 0x1F803FFCu, false}, LoadCase{"beyond_registers", 0x1F804000u, false},
                      LoadCase{"ram", 0x80001000u, false}, LoadCase{"rom", 0xBFC00100u, false},
                      LoadCase{"kseg2", 0xFFFE0130u, false}, LoadCase{"i_stat_recorded", 0x1F801070u, true},
                      LoadCase{"scratchpad_recorded", 0x1F800010u, true}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

// Borrows LoadCase for its name and address; the shards flag has no effect, since start() is not
// called.
class FastRamWordLoad : public BusFastPath, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(FastRamWordLoad, MatchesTheDecoder) {
  const LoadCase& c = GetParam();
  prepare(NONE, 0, 0);
  // Every word holds its own offset, so a load from a wrong place shows. The misaligned load at
  // 0x80012342 joins halves of 0x12340 and 0x12344 and gives 0x23440001.
  for (uint32_t i = 0; i < PSX_RAM_SIZE; i += 4) memcpy(ram() + i, &i, 4);
  // The top byte of the last word would be 0, the same as the bytes at the start of RAM. With 0xEE
  // there, the load at 0x801FFFFE gives 0x0000EE1F and shows where the wrap begins.
  ram()[PSX_RAM_SIZE - 1] = 0xEE;
  EXPECT_EQ(psx_read_word(c.addr), psx_read_word_raw(c.addr));
  finish();
}

INSTANTIATE_TEST_SUITE_P(Cases, FastRamWordLoad,
                         ::testing::Values(LoadCase{"kseg0", 0x80012340u, false}, LoadCase{"kuseg", 0x00012340u, false},
                                           LoadCase{"mirror", 0xA0612344u, false},
                                           LoadCase{"misaligned", 0x80012342u, false},
                                           LoadCase{"last_word", 0x801FFFFCu, false},
                                           LoadCase{"wraps_ram", 0x801FFFFEu, false},
                                           LoadCase{"beyond_ram", 0x80800000u, false}),
                         [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

// The register waits, first match of the ranges they are made from.
uint32_t wait_by_ranges(uint32_t a, uint32_t size) {
  // Both ends are included, and only the first byte of an access is judged, not whether it runs
  // out of the range.
  auto in = [a](uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; };
  if (in(0x1F801C00u, 0x1F801FFFu)) return size == 4 ? 36 : 16;
  // The wait grows with the width: 6 for a byte, 12 for a half, 24 for a word.
  if (in(0x1F801800u, 0x1F80180Fu)) return 6 * size;
  if (in(0x1F801810u, 0x1F801817u) || in(0x1F801820u, 0x1F801827u) || in(0x1F801040u, 0x1F80105Fu) ||
      in(0x1F801070u, 0x1F801077u) || in(0x1F801000u, 0x1F801023u) || in(0x1F801080u, 0x1F8010FFu) ||
      in(0x1F801100u, 0x1F80113Fu))
    return 1;
  // Addresses between the ranges wait for nothing, for example 0x1F801060 or 0x1F801818.
  return 0;
}

// Starts 16 bytes below 0x1F801000 and runs to 0x1F803010, odd addresses included, so lookups on
// both sides of the register area are tried too. ASSERT stops at the first mismatch, which would
// otherwise be one of up to 24,675 messages.
TEST(MmioWait, TableMatchesTheRangesAtEveryAddressAndWidth) {
  for (uint32_t a = 0x1F800FF0u; a <= 0x1F803010u; ++a)
    for (uint32_t size : {1u, 2u, 4u}) ASSERT_EQ(psx_mmio_read_wait(a, size), wait_by_ranges(a, size)) << a << " " << size;
}

}  // namespace
