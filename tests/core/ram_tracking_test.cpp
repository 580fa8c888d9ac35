/*
 * Checks how the runtime tracks changes to guest RAM to decide whether compiled code may still run
 * for an address. Four mechanisms are covered: kernel bodies compared with the ROM, a bitmap of
 * dirty pages, a guard comparing the game's text with a reference image, and write counters for
 * watched pages. Stores through the bus feed them, while tests write through ram() when bytes must
 * change unnoticed. Much of this state is global and some of it outlives a test, so fixtures save
 * and restore it, and several checks compare counters before and after instead of their totals.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "runtime/guest_code/dirty_ram_interp.h"

namespace {

// Page p is bit p & 31 of word p >> 5, so page 33 is bit 1 of word 1. Pages come out in ascending
// order, which lets tests compare the result with a plain list.
std::vector<uint32_t> dirty_pages() {
  std::vector<uint32_t> pages;
  for (uint32_t p = 0; p < PSX_RAM_PAGES; ++p)
    if ((dirty_ram_get_bitmap_word(p >> 5) >> (p & 31)) & 1u) pages.push_back(p);
  return pages;
}

// ---- Kernel bless ----

// A kernel window at RAM 0x500..0x600 copied from ROM offset 0x1000, with three entries:
// two in the body 0x500..0x540 and one in the body 0x540..0x600.
const PsxKernelBody kBodies[] = {{0x500, 0x500, 0x540}, {0x520, 0x500, 0x540}, {0x540, 0x540, 0x600}};

// Replaces the kernel window and body table with a small known one, so the tests do not depend on
// the layout of the BIOS in use. The base set-up has to run first because copying the kernel reads
// the ROM through the bus.
class KernelBless : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    saved_image_ = psx_bios_image;
    psx_bios_image = PsxBiosImage{};
    psx_bios_image.kbless_ram_lo = 0x500;
    psx_bios_image.kbless_ram_hi = 0x600;
    psx_bios_image.kbless_rom_off = 0x1000;
    psx_bios_kernel_bodies = kBodies;
    psx_bios_kernel_body_count = 3;
    copy_kernel_from_rom();
  }

  void TearDown() override {
    // The globals go back before memory_init, so it does not run with this fixture's window still
    // in place.
    psx_bios_image = saved_image_;
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    memory_init(test_bios_path().c_str());  // back to an undecided, empty kernel window
    BusTest::TearDown();
  }

  // What the BIOS does at boot: the kernel bytes from ROM into RAM, not through the bus.
  void copy_kernel_from_rom() {
    // Writing through ram() keeps the copy away from the store tracking; 0xBFC01000 is the ROM's
    // bus address plus the window's ROM offset 0x1000.
    for (uint32_t off = 0; off < 0x100; ++off) ram()[0x500 + off] = psx_read_byte(0xBFC01000u + off);
  }

  // Gives the ROM byte that belongs at a kernel RAM address: 0x510 is read from 0xBFC01010.
  uint8_t rom_byte(uint32_t ram_addr) { return psx_read_byte(0xBFC01000u + (ram_addr - 0x500)); }

  PsxKernelBlessStats stats() {
    PsxKernelBlessStats s;
    psx_kernel_bless_stats(&s);
    return s;
  }

  PsxBiosImage saved_image_;
};

TEST_F(KernelBless, VerifiesOnceThenAnswersFromTheVerdict) {
  const PsxKernelBlessStats before = stats();  // the counts run on from earlier tests
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
  PsxKernelBlessStats s = stats();
  EXPECT_EQ(s.body_count, 3u);
  // Verdicts belong to table entries, not to bodies: 0x520 shares its body with 0x500 but was
  // never asked for, so it is not counted.
  EXPECT_EQ(s.verified, 2u);
  EXPECT_EQ(s.verifies - before.verifies, 2u) << "the second dispatch of 0x500 did not compare again";
  EXPECT_EQ(s.native_hits - before.native_hits, 3u);
}

struct BlessAnswerCase {
  const char* name;
  uint32_t phys;
  int answer;
};

void PrintTo(const BlessAnswerCase& c, std::ostream* os) { *os << c.name; }

class KernelBlessAnswer : public KernelBless, public ::testing::WithParamInterface<BlessAnswerCase> {};

// The window alone is not enough: 0x524 lies inside a body but is no table entry, so compiled code
// has no way in there. The window's end is exclusive, which rules out 0x600.
TEST_P(KernelBlessAnswer, OnlyTableEntriesInsideTheWindowRunNative) {
  EXPECT_EQ(psx_kernel_bless_dispatchable(GetParam().phys), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, KernelBlessAnswer,
    ::testing::Values(BlessAnswerCase{"entry", 0x520, 1},
                      BlessAnswerCase{"inside_a_body_but_not_an_entry", 0x524, 0},
                      BlessAnswerCase{"below_the_window", 0x4FC, 0},
                      BlessAnswerCase{"at_the_window_end", 0x600, 0}),
    [](const ::testing::TestParamInfo<BlessAnswerCase>& i) { return std::string(i.param.name); });

TEST_F(KernelBless, ByteStoreIntoAVerifiedBodyResetsItsVerdict) {
  ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
  ASSERT_EQ(psx_kernel_bless_dispatchable(0x520), 1);
  ASSERT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
  uint64_t invalidations = stats().invalidations;

  // The store drops the verdicts whatever its value; the comparison waits for the next dispatch.
  // That is why an equal byte costs two invalidations and still ends in a match.
  psx_write_byte(0x80000510u, rom_byte(0x510));  // the same byte: the body still matches
  EXPECT_EQ(stats().invalidations - invalidations, 2u) << "both entries of body 0x500..0x540";
  EXPECT_EQ(stats().verified, 1u) << "the other body keeps its verdict";
  uint64_t verifies = stats().verifies;
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
  EXPECT_EQ(stats().verifies - verifies, 1u) << "compared again";

  // The three stores use 0x80000510, 0xA0000510 and 0x00000510, which are the same physical byte,
  // so tracking has to work on physical addresses.
  psx_write_byte(0xA0000510u, (uint8_t)~rom_byte(0x510));
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0) << "a mismatch stays until forgotten";
  EXPECT_EQ(stats().mismatched, 1u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);

  // The store resets the mismatch as well, so the body is compared again and accepted now that the
  // byte is back.
  psx_write_byte(0x00000510u, rom_byte(0x510));
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
}

TEST_F(KernelBless, MarkedRangesAndStateLoadsForgetEveryVerdict) {
  struct {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*forget)();
  } cases[] = {{"executable range over the window", [] { dirty_ram_mark_executable_range(0x5F0, 0x100); }},
               {"noted range over the window", [] { psx_kernel_bless_note_range(0, 0x501); }},
               {"state load", [] { overlay_watch_invalidate_after_ram_restore(); }},
               {"restore resync", [] { psx_kernel_bless_resync_after_restore(); }}};
  for (const auto& c : cases) {
    // Both verdicts are set up again in every round, so each way of forgetting has something to
    // drop. This also shows that a dirty mark on page 0, left by the first case, does not stop the
    // kernel bodies from being accepted.
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    c.forget();
    EXPECT_EQ(stats().verified, 0u) << c.what;
  }
  ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
  // Both ranges only touch the window's edges: 0x600 is the exclusive end, and 0x400 + 0x100 stops
  // right before 0x500. By contrast 0x501 bytes from 0 reach a single byte into the window and
  // drop every verdict.
  dirty_ram_mark_executable_range(0x600, 0x100);
  psx_kernel_bless_note_range(0x400, 0x100);
  EXPECT_EQ(stats().verified, 1u) << "ranges beside the window forget nothing";
}

TEST_F(KernelBless, AWindowBeyondTheRomStopsTheProgram) {
  psx_bios_image.kbless_rom_off = 0x7FF00;  // ends exactly at the end of the ROM: accepted
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0) << "RAM differs from that ROM part";
  // The window is checked once and then counts as decided; without this reset the new offset would
  // not be looked at.
  memory_init(test_bios_path().c_str());
  // 0x7FF04 + 0x100 is 0x80004, four bytes past the ROM's 0x80000 (524288) bytes.
  psx_bios_image.kbless_rom_off = 0x7FF04;
  EXPECT_EXIT(psx_kernel_bless_dispatchable(0x500), ::testing::ExitedWithCode(1),
              "FATAL: psx_bios_image kbless window \\[0x7FF04,\\+0x100\\) exceeds the 524288-byte ROM");
}

TEST_F(KernelBless, AnEmptyWindowNeverRunsNative) {
  psx_bios_image.kbless_ram_hi = psx_bios_image.kbless_ram_lo;
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
}

TEST_F(KernelBless, SwitchedOffByEnvironmentButTheWindowIsStillChecked) {
  // In this style the child starts the test program anew, so a setting that is read once has not
  // been read yet by the parent's earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_KERNEL_BLESS", "0", 1);
        exit(psx_kernel_bless_dispatchable(0x500) == 0 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
  // 0x7FF01 puts the window one byte past the ROM. The fatal check exits with 1, so reaching
  // exit(3) would mean that switching the feature off had skipped it.
  EXPECT_EXIT(
      {
        setenv("PSX_KERNEL_BLESS", "0", 1);
        psx_bios_image.kbless_rom_off = 0x7FF01;
        psx_kernel_bless_dispatchable(0x500);
        exit(3);
      },
      ::testing::ExitedWithCode(1), "exceeds the 524288-byte ROM");
}

// ---- Dirty RAM ----

struct MarkCase {
  const char* name;
  uint32_t addr;
  uint32_t length;
  // The exact set of dirty pages afterwards; an empty list means the call must be ignored.
  std::vector<uint32_t> pages;
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class MarkExecutable : public BusTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkExecutable, MarksThePagesOfTheRange) {
  const MarkCase& c = GetParam();
  uint32_t gen = g_dirty_ram_code_gen;
  dirty_ram_mark_executable_range(c.addr, c.length);
  EXPECT_EQ(dirty_pages(), c.pages);
  // The generation moves once for each accepted call, however many pages it marks, and not at all
  // for an ignored one.
  EXPECT_EQ(g_dirty_ram_code_gen - gen, c.pages.empty() ? 0u : 1u);
}

// Pages are 4 KB and RAM has 512 of them. A range is cut at the end of RAM: 0x1FF000 with length
// 0x2000 marks page 511 only. 0x1FE000 + 0xFFFFFFFF wraps to 0x1FDFFF, below its own start, and
// must still be treated as reaching the end of RAM, giving pages 510 and 511.
INSTANTIATE_TEST_SUITE_P(
    Ranges, MarkExecutable,
    ::testing::Values(MarkCase{"runs_past_ram_only_page_511", 0x1FF000u, 0x2000u, {511}},
                      MarkCase{"one_whole_page", 0x1000u, 0x1000u, {1}},
                      MarkCase{"two_bytes_over_a_boundary", 0x1FFFu, 2u, {1, 2}},
                      MarkCase{"end_wraps_the_address_space", 0x1FE000u, 0xFFFFFFFFu, {510, 511}},
                      MarkCase{"beyond_ram_ignored", 0x200000u, 16u, {}},
                      MarkCase{"length_zero_ignored", 0x3000u, 0u, {}}),
    [](const ::testing::TestParamInfo<MarkCase>& i) { return std::string(i.param.name); });

struct DirtyCase {
  const char* name;
  uint32_t phys;
  int dirty;
};

void PrintTo(const DirtyCase& c, std::ostream* os) { *os << c.name; }

// Fixes the two bounds that the query depends on and marks one page between them. A length of 1 at
// 0x40000 is enough to mark all of page 64.
class DirtyQuery : public BusTest, public ::testing::WithParamInterface<DirtyCase> {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    saved_floor_ = g_overlay_region_floor;
    saved_text_lo_ = g_text_image_lo;
    g_overlay_region_floor = 0x98000u;
    g_text_image_lo = 0x20000u;
    dirty_ram_mark_executable_range(0x40000u, 1);
  }
  void TearDown() override {
    g_overlay_region_floor = saved_floor_;
    g_text_image_lo = saved_text_lo_;
    BusTest::TearDown();
  }
  uint32_t saved_floor_ = 0, saved_text_lo_ = 0;
};

TEST_P(DirtyQuery, AnswersFromBoundsThenTheBitmap) {
  EXPECT_EQ(dirty_ram_is_dirty(GetParam().phys), GetParam().dirty);
}

// Only one page is marked, so the other dirty answers come from the bounds: from 0x10000 up to the
// text image at 0x20000, and from the overlay floor at 0x98000 to the end of RAM. Between the
// bounds, and in the kernel area below 0x10000, the bitmap decides.
INSTANTIATE_TEST_SUITE_P(Addresses, DirtyQuery,
                         ::testing::Values(DirtyCase{"kernel_area_clean", 0xFFFFu, 0},
                                           DirtyCase{"below_the_text_image", 0x10000u, 1},
                                           DirtyCase{"text_image_start_clean", 0x20000u, 0},
                                           DirtyCase{"marked_page", 0x40FFCu, 1},
                                           DirtyCase{"page_after_it_clean", 0x41000u, 0},
                                           DirtyCase{"overlay_region", 0x98000u, 1},
                                           DirtyCase{"past_ram_never", 0x200000u, 0}),
                         [](const ::testing::TestParamInfo<DirtyCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(BusTest, KernelAreaStoresMarkTheirPageOnce) {
  uint32_t gen = g_dirty_ram_code_gen;
  psx_write_word(0x80003010u, 1);
  psx_write_half(0x80003FFEu, 1);
  psx_write_byte(0x8000F000u, 1);
  // 0x10000 is page 16, the first page beyond the area where a plain store marks its page.
  psx_write_word(0x80010000u, 1);  // past the kernel area
  EXPECT_EQ(dirty_pages(), (std::vector<uint32_t>{3, 15}));
  EXPECT_EQ(g_dirty_ram_code_gen - gen, 2u) << "once per newly dirty page";
}

TEST_F(BusTest, BitmapWordsSaveAndRestore) {
  uint32_t words[20];
  // Each word gets a different value, so words stored in the wrong order would show up.
  for (uint32_t i = 0; i < 20; ++i) words[i] = 0x01010101u * (i + 1);
  uint32_t gen = g_dirty_ram_code_gen;
  dirty_ram_set_bitmap_words(words, 20);
  EXPECT_EQ(g_dirty_ram_code_gen - gen, 1u);
  // 512 pages at 32 bits a word make 16 words; the four extra ones are dropped, and reading word
  // 16 gives 0.
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(dirty_ram_get_bitmap_word(i), words[i]);
  EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
  EXPECT_EQ(dirty_ram_get_bitmap(), words[0]);
  uint32_t zeros[16] = {};
  dirty_ram_set_bitmap_words(zeros, 0);
  EXPECT_EQ(dirty_ram_get_bitmap_word(3), words[3]) << "n = 0 copies nothing";
  EXPECT_EQ(g_dirty_ram_code_gen - gen, 2u) << "but still moves the generation";
  dirty_ram_reset_for_boot();
  EXPECT_TRUE(dirty_pages().empty());
}

TEST_F(BusTest, ImageBaselineClearsOnlyTheGameImageArea) {
  uint32_t saved_floor = g_overlay_region_floor, saved_lo = g_text_image_lo;
  g_overlay_region_floor = 0x98000u;
  g_text_image_lo = 0x20000u;
  dirty_ram_mark_executable_range(0x1F000u, 0x2000u);  // pages 31, 32
  dirty_ram_mark_executable_range(0x97000u, 0x2000u);  // pages 151, 152
  psx_write_word(0x80001000u, 0);                      // page 1, kernel area
  dirty_ram_clear_image_baseline();
  // The cleared area runs from g_text_image_lo to the overlay floor, pages 32 to 151. The two
  // marked ranges straddle its edges, so 31 and 152 survive as direct neighbours, and page 1
  // survives in the kernel area.
  EXPECT_EQ(dirty_pages(), (std::vector<uint32_t>{1, 31, 152}));
  // The checks above are EXPECTs, which carry on after a failure, so the globals are put back
  // either way.
  g_overlay_region_floor = saved_floor;
  g_text_image_lo = saved_lo;
}

TEST_F(BusTest, StoresClearTheInterpretersExecutedMarksOfTheirPage) {
  g_dirty_ram_exec_page_bitmap[0] = 1u << 5;
  // Each page has 32 words of 32 bits, one bit for each of its 1024 instruction words, so page 5
  // owns words 160 to 191. The first and the last are set to show that a single byte store clears
  // the whole page, and word 192 to show that it stops there.
  g_dirty_ram_exec_pc_bitmap[5 * 32] = 0xFFFFFFFFu;
  g_dirty_ram_exec_pc_bitmap[5 * 32 + 31] = 0xFFFFFFFFu;
  g_dirty_ram_exec_pc_bitmap[6 * 32] = 0xFFFFFFFFu;
  g_dirty_ram_dispatch_pc_bitmap[5 * 32 + 7] = 1;
  psx_write_byte(0x80005123u, 1);
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0], 0u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[5 * 32], 0u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[5 * 32 + 31], 0u);
  EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[5 * 32 + 7], 0u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[6 * 32], 0xFFFFFFFFu) << "other pages keep their marks";
  memory_init(test_bios_path().c_str());
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[6 * 32], 0u);
}

// ---- Text-image guard ----

class TextGuard : public BusTest {
 protected:
  static constexpr uint32_t kLo = 0x20000u;
  static constexpr uint32_t kSize = 0x3000u;  // pages 32..34

  void SetUp() override {
    BusTest::SetUp();
    // The pattern is written again for each test, because blessing writes into image_ itself and
    // would otherwise leave changed bytes for the next test.
    for (uint32_t i = 0; i < kSize; ++i) image_[i] = (uint8_t)(i * 13 + 1);
    memcpy(ram() + kLo, image_, kSize);  // the executable as the BIOS loaded it
    dirty_ram_register_text_image(kLo, image_, kSize);
  }
  uint32_t word_at(uint32_t phys) {
    uint32_t v;
    memcpy(&v, image_ + (phys - kLo), 4);
    return v;
  }
  // A registration lasts for the run (nothing unregisters), so the image outlives every test.
  static inline uint8_t image_[kSize];
};

// Follows one word through two separate states. A differing store only sets the page's modified
// bit; the comparison happens when an address is asked about, and only a mismatch found then makes
// the page diverged. Putting the word back before the question therefore costs nothing, while
// putting it back afterwards no longer helps until the guard is resynchronised.
TEST_F(TextGuard, ADifferingStoreIsComparedWhereItIsAsked) {
  ASSERT_EQ(dirty_ram_text_image_registered(), 1);
  EXPECT_EQ(dirty_ram_text_native_ok(kLo + 0x1100), 1);
  psx_write_word(0x80021100u, word_at(kLo + 0x1100));
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0u) << "equal bytes are no modification";
  psx_write_word(0x80021100u, ~word_at(kLo + 0x1100));
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u << 1) << "page 33";
  EXPECT_EQ(dirty_ram_text_native_ok(kLo + 0x1200), 1) << "the 256 bytes from 0x21200 are unchanged";
  psx_write_word(0x80021100u, word_at(kLo + 0x1100));
  EXPECT_EQ(dirty_ram_text_native_ok(kLo + 0x1100), 1) << "restored before anyone looked";
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u << 1) << "the modified bit stays";
  psx_write_word(0x80021100u, ~word_at(kLo + 0x1100));
  uint64_t blocked = dirty_ram_text_native_blocked();
  // The comparison covers the bytes after the address asked about, so 0x210F0 reaches the changed
  // word at 0x21100.
  EXPECT_EQ(dirty_ram_text_native_ok(kLo + 0x10F0), 0);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
  EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(1), 1u << 1);
  psx_write_word(0x80021100u, word_at(kLo + 0x1100));
  EXPECT_EQ(dirty_ram_text_native_ok(kLo + 0x1100), 0) << "divergence is sticky";
  EXPECT_EQ(dirty_ram_text_native_blocked() - blocked, 2u);
  dirty_ram_text_guard_resync_after_restore();
  EXPECT_EQ(dirty_ram_text_native_ok(kLo + 0x1100), 1);
}

struct RangeCase {
  const char* name;
  std::vector<PsxGameCodeRange> ranges;
  bool change_code;  // store a differing word at 0x21100 first
  int answer;
  // Mismatches counted by one call. Ranges that are empty or leave the image are refused before
  // any comparison, so they expect 0 here.
  uint64_t mismatches;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class TextRanges : public TextGuard, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(TextRanges, AcceptWhenEveryRangeMatchesWhereItWasWritten) {
  const RangeCase& c = GetParam();
  if (c.change_code) psx_write_word(0x80021100u, ~word_at(kLo + 0x1100));
  uint64_t blocked = dirty_ram_text_native_blocked();
  uint64_t mismatches = 0;
  // The counters run on between tests, so the starting value is taken here; the second argument
  // may be null when the details are not wanted.
  dirty_ram_text_exact_mismatch_stats(&mismatches, nullptr);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(c.ranges.data(), (uint32_t)c.ranges.size()), c.answer);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(c.ranges.data(), (uint32_t)c.ranges.size()), c.answer);
  uint64_t after = 0;
  dirty_ram_text_exact_mismatch_stats(&after, nullptr);
  // Both forms of the query are called above and each counts its own mismatch and its own refusal,
  // hence the factor of two here and below. A query with no ranges is refused without being
  // counted as blocked.
  EXPECT_EQ(after - mismatches, 2 * c.mismatches);
  EXPECT_EQ(dirty_ram_text_native_blocked() - blocked, c.answer || c.ranges.empty() ? 0u : 2u);
}

// The image covers 0x20000 to 0x23000. The changed word at 0x21100 lies in the second page, so a
// range over the first page alone still passes. 0x22000 + 0x1004 ends 4 bytes past the image, and
// 0x1FFFC starts 4 bytes before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRanges,
    ::testing::Values(
        RangeCase{"untouched_code", {{0x80020000u, 0x3000u}}, false, 1, 0},
        RangeCase{"changed_page_outside_the_range", {{0x80020000u, 0x1000u}}, true, 1, 0},
        RangeCase{"changed_word_inside", {{0x80020000u, 0x40u}, {0x80021000u, 0x200u}}, true, 0, 1},
        RangeCase{"length_zero_refused", {{0x80020000u, 0u}}, false, 0, 0},
        RangeCase{"start_outside_the_image", {{0x8001FFFCu, 8u}}, false, 0, 0},
        RangeCase{"running_past_the_image", {{0x80022000u, 0x1004u}}, false, 0, 0},
        RangeCase{"no_ranges", {}, false, 0, 0}),
    [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

// PSX_FORCE_INTERP is read once per process: each check runs in a child of its own. From
// 64 KB up every address is dirty, and unchanged text no longer passes the guard, so compiled
// game code never runs; the kernel area below still follows the bitmap.
TEST_F(TextGuard, ForcedInterpreterRefusesUnchangedText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PsxGameCodeRange whole = {0x80020000u, kSize};
  struct Case {
    const char* name;
    // A std::function and not a function pointer, because the last case captures the range.
    std::function<int()> answer;
    int unforced, forced;
  } const cases[] = {
      {"kernel area", [] { return dirty_ram_is_dirty(0xFFFFu); }, 0, 0},
      {"first address from 64 KB", [] { return dirty_ram_is_dirty(0x10000u); }, 0, 1},
      {"text image", [] { return dirty_ram_is_dirty(kLo); }, 0, 1},
      {"unchanged text, one address", [] { return dirty_ram_text_native_ok(kLo + 0x1100); }, 1, 0},
      {"unchanged text, a function's ranges", [&] { return dirty_ram_text_native_ok_ranges_from(&whole, 1); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int forced = 0; forced < 2; ++forced) {
      // The answer travels in the child's exit code as 10 or 11, which keeps it apart from 1, the
      // code of a fatal stop.
      EXPECT_EXIT(
          {
            setenv("PSX_FORCE_INTERP", forced ? "1" : "0", 1);
            exit(10 + c.answer());
          },
          ::testing::ExitedWithCode(10 + (forced ? c.forced : c.unforced)), "")
          << (forced ? "PSX_FORCE_INTERP=1" : "PSX_FORCE_INTERP=0");
    }
  }
}

TEST_F(TextGuard, MismatchStatisticsNameTheFirstDifferingByte) {
  // Inverting the byte makes it differ from the reference for certain. It sits at 0x1102, inside
  // the range, so the reported address must be that of the byte and not of the range's start.
  psx_write_byte(0x80021102u, (uint8_t)~image_[0x1102]);
  PsxGameCodeRange r = {0x80021000u, 0x200u};
  ASSERT_EQ(dirty_ram_text_native_ok_ranges_from(&r, 1), 0);
  uint64_t count = 0;
  uint32_t last[5];
  dirty_ram_text_exact_mismatch_stats(&count, last);
  // This compares the total and not a difference, so the count has to be 0 when the test begins.
  EXPECT_EQ(count, 1u);
  // The details are, in order, the physical start of the range, its length, the address of the
  // first differing byte, the byte in RAM and the byte in the reference.
  EXPECT_EQ(last[0], 0x21000u);
  EXPECT_EQ(last[1], 0x200u);
  EXPECT_EQ(last[2], 0x21102u);
  EXPECT_EQ(last[3], (uint8_t)~image_[0x1102]);
  EXPECT_EQ(last[4], image_[0x1102]);
  dirty_ram_text_exact_mismatch_stats(nullptr, nullptr);
}

TEST_F(TextGuard, BlessingAcceptsTheSystemsOwnRewrite) {
  uint8_t patch[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  // The patch goes in behind the tracking's back; the bus store after it repeats the first byte,
  // which differs from the reference and so makes the guard look at the page.
  memcpy(ram() + 0x21100, patch, 4);
  psx_write_byte(0x80021100u, 0xDE);  // marks the page modified
  ASSERT_EQ(dirty_ram_text_native_ok(kLo + 0x1100), 0);
  uint8_t same[4];
  memcpy(same, image_ + 0x1100, 4);
  // Blessing compares nothing with RAM for the caller: the given bytes become the reference, and
  // here they already are, so the page stays diverged.
  dirty_ram_text_bless(0x21100, same, 4);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
  EXPECT_EQ(dirty_ram_text_native_ok(kLo + 0x1100), 0) << "blessing the reference bytes changes nothing";
  dirty_ram_text_bless(0x21100, patch, 4);
  EXPECT_EQ(memcmp(image_ + 0x1100, patch, 4), 0) << "the reference takes the new bytes";
  EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(1), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(kLo + 0x1100), 1);
  // The range starts two bytes before the image, so patch[0] and patch[1] fall outside, and
  // patch[2] and patch[3] land in image_[0] and image_[1].
  dirty_ram_text_bless(0x1FFFE, patch, 4);  // clipped to the image's first two bytes
  EXPECT_EQ(image_[0], 0xBE);
  EXPECT_EQ(image_[1], 0xEF);
}

// ---- Overlay watch ----

TEST_F(BusTest, WatchedPagesCountTheirWrites) {
  overlay_watch_set_range(0x50000u, 0x2000u);  // pages 80, 81
  uint32_t sum = overlay_watch_pagegen_sum(0x50000u, 0x2000u);
  psx_write_word(0x80050010u, 1);
  psx_write_byte(0x80051FFFu, 1);
  psx_write_word(0x80052000u, 1);  // not watched
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0x2000u) - sum, 2u);
  // The baseline covers both pages while this sum covers only page 80, so the difference is 1 only
  // if page 81 had a count of 0 at the start.
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0x1000u) - sum, 1u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x200000u, 16u), 0u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0u), 0u);
  // Ending the watch on page 81 stops its counting but keeps the count it has, so the sum stays at
  // 2 after the next store.
  overlay_watch_clear_range(0x51000u, 1);
  psx_write_byte(0x80051000u, 2);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0x2000u) - sum, 2u);
  // Both pages move by one, including page 81, which is no longer watched; a sum remembered from
  // before the load can therefore not match.
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_EQ(overlay_watch_pagegen_sum(0x50000u, 0x2000u) - sum, 4u) << "a state load moves every page";
}

TEST_F(BusTest, GameStartClearsTheLowBootScratch) {
  // Four bytes more than the cleared 16 are filled, so a clear that runs too far would be seen at
  // byte 16.
  memset(ram(), 0xFF, 20);
  memory_clear_low_boot_scratch();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ram()[i], 0) << i;
  EXPECT_EQ(ram()[16], 0xFF);
}

}  // namespace
