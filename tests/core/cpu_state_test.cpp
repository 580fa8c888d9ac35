/*
 * Checks how a processor context starts and how its 131 saved words go out to a 524-byte section
 * and come back. section_word gives one index order over the registers, pc, hi, lo and the
 * coprocessor files, and the comparisons of saved words go through it. fill_pattern writes the
 * same fields after cpu_state_init has cleared register 0, so a swapped or skipped word shows. The
 * refusal cases then offer damaged sections and expect the context byte for byte unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/cpu_state.h"
#include "runtime/memory.h"
#include "runtime/psx_icache.h"

namespace {

// Index order of the saved section: 0-31 general registers, 32 pc, 33 hi, 34 lo, then 35-66, 67-98
// and 99-130 for the three coprocessor files. Index 47 is cop0[12], the status register. i must
// stay below 131.
uint32_t section_word(const CPUState& c, uint32_t i) {
  if (i < 32) return c.gpr[i];
  if (i == 32) return c.pc;
  if (i == 33) return c.hi;
  if (i == 34) return c.lo;
  if (i < 67) return c.cop0[i - 35];
  if (i < 99) return c.cop2_data[i - 67];
  return c.cop2_ctrl[i - 99];
}

// Every saved word distinct and nonzero, except the hard-wired register 0.
void fill_pattern(CPUState& c, uint32_t seed) {
  // Starts at 1 because a section whose register 0 is not zero is refused on load.
  for (int r = 1; r < 32; ++r) c.gpr[r] = seed ^ (0x01000193u * r);
  c.pc = seed ^ 0x80010000u;
  c.hi = seed ^ 0x11111111u;
  c.lo = seed ^ 0x22222222u;
  for (int r = 0; r < 32; ++r) {
    c.cop0[r] = seed ^ (0x33330000u + r);
    c.cop2_data[r] = seed ^ (0x44440000u + r);
    c.cop2_ctrl[r] = seed ^ (0x55550000u + r);
  }
}

uint32_t fake_read(uint32_t) { return 0xDEADBEEFu; }

TEST(CpuState, InitialisationLeavesOnlyResetVectorStatusAndNoPendingLoad) {
  CPUState c;
  // Garbage first, so a field that cpu_state_init misses cannot pass as zero by luck.
  memset(&c, 0xA5, sizeof(c));
  cpu_state_init(&c);
  for (uint32_t i = 0; i < CPU_STATE_SECTION_WORDS; ++i) {
    uint32_t expected = 0;
    if (i == 32) expected = 0xBFC00000u;       // pc
    if (i == 35 + 12) expected = 0x00400000u;  // SR: BEV only
    EXPECT_EQ(section_word(c, i), expected) << "saved word " << i;
  }
  // 32 means no load is pending; the registers end at 31.
  EXPECT_EQ(c.pending_load_target, 32);
  EXPECT_EQ(c.cur_slot, 0);
  EXPECT_EQ(c.pending_load_credit, 0u);
  EXPECT_EQ(c.muldiv_ready_cycle, 0u);
  EXPECT_EQ(c.gte_ready_cycle, 0u);
  for (uint8_t credit : c.scoreboard) EXPECT_EQ(credit, 0);
  EXPECT_EQ(c.read_word, &psx_read_word);
  EXPECT_EQ(c.write_word, &psx_write_word);
  EXPECT_EQ(c.read_half, &psx_read_half);
  EXPECT_EQ(c.write_half, &psx_write_half);
  EXPECT_EQ(c.read_byte, &psx_read_byte);
  EXPECT_EQ(c.write_byte, &psx_write_byte);
  for (uint32_t tag : g_psx_icache_tv) ASSERT_EQ(tag, 1u);  // the cache was reset too
}

TEST(CpuState, SectionIsTheFirst131WordsLittleEndian) {
  CPUState c;
  cpu_state_init(&c);
  fill_pattern(c, 0x12345678u);
  uint8_t out[CPU_STATE_SECTION_BYTES];
  cpu_state_save_section(&c, out);
  for (uint32_t i = 0; i < CPU_STATE_SECTION_WORDS; ++i) {
    uint32_t w = section_word(c, i);
    ASSERT_EQ(out[i * 4 + 0], (uint8_t)w) << i;
    ASSERT_EQ(out[i * 4 + 1], (uint8_t)(w >> 8)) << i;
    ASSERT_EQ(out[i * 4 + 2], (uint8_t)(w >> 16)) << i;
    ASSERT_EQ(out[i * 4 + 3], (uint8_t)(w >> 24)) << i;
  }
}

TEST(CpuState, SectionRoundTripRestoresEveryWordAndKeepsBusAndTiming) {
  CPUState saved;
  cpu_state_init(&saved);
  fill_pattern(saved, 0x0BADF00Du);
  uint8_t image[CPU_STATE_SECTION_BYTES];
  cpu_state_save_section(&saved, image);

  CPUState c;
  cpu_state_init(&c);
  // A different seed, so a word the load skips keeps a value that cannot match.
  fill_pattern(c, 0x7777AAAAu);
  // The bus pointers and timing fields lie outside the 131 words; unusual values here show whether
  // a load resets them.
  c.read_word = fake_read;
  c.muldiv_ready_cycle = 1234;
  c.scoreboard[5] = 3;
  c.pending_load_target = 9;
  ASSERT_EQ(cpu_state_load_section(&c, image, sizeof(image)), 1);

  for (uint32_t i = 0; i < CPU_STATE_SECTION_WORDS; ++i)
    EXPECT_EQ(section_word(c, i), section_word(saved, i)) << "saved word " << i;
  EXPECT_EQ(c.read_word, &fake_read);
  EXPECT_EQ(c.write_word, &psx_write_word);
  EXPECT_EQ(c.muldiv_ready_cycle, 1234u);
  EXPECT_EQ(c.scoreboard[5], 3);
  EXPECT_EQ(c.pending_load_target, 9);

  uint8_t again[CPU_STATE_SECTION_BYTES];
  cpu_state_save_section(&c, again);
  EXPECT_EQ(memcmp(image, again, sizeof(image)), 0);
}

struct BadSection {
  const char* name;
  size_t size;
  bool null_data;
  bool register0_set;
};

void PrintTo(const BadSection& c, std::ostream* os) { *os << c.name; }

class CpuStateRefusal : public ::testing::TestWithParam<BadSection> {};

TEST_P(CpuStateRefusal, IsRefusedAndLeavesTheContextAsItWas) {
  const BadSection& p = GetParam();
  CPUState source;
  cpu_state_init(&source);
  fill_pattern(source, 0xCAFEBABEu);
  // Longer than the largest size tried, 1048, so a wrong size never reaches past the buffer.
  std::vector<uint8_t> data(1100, 0x5A);
  cpu_state_save_section(&source, data.data());
  // Low byte of word 0, so saved register 0 reads as 1.
  if (p.register0_set) data[0] = 1;

  CPUState c;
  cpu_state_init(&c);
  fill_pattern(c, 0x01020304u);
  CPUState before;
  // A byte copy takes the padding too, which the memcmp below compares.
  memcpy(&before, &c, sizeof(c));
  EXPECT_EQ(cpu_state_load_section(&c, p.null_data ? nullptr : data.data(), p.size), 0);
  EXPECT_EQ(memcmp(&before, &c, sizeof(c)), 0);
}

// The right size is 131 * 4 = 524, so the last two cases must be refused for something other than
// their size.
INSTANTIATE_TEST_SUITE_P(
    Sections, CpuStateRefusal,
    ::testing::Values(BadSection{"empty", 0, false, false}, BadSection{"one_word", 4, false, false},
                      BadSection{"one_byte_short", 523, false, false},
                      BadSection{"one_byte_long", 525, false, false},
                      BadSection{"twice_as_long", 1048, false, false},
                      BadSection{"no_data", 524, true, false},
                      BadSection{"register_zero_not_zero", 524, false, true}),
    [](const ::testing::TestParamInfo<BadSection>& i) { return std::string(i.param.name); });

}  // namespace
