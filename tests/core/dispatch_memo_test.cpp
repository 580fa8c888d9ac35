// The game lookups remember, per address, that the address is not dirty and that its entry's
// text was found unchanged. After each step of a run of everything that can change those
// answers (stores and DMA into the text, a state load, overlay and mod writes, the routing
// bounds, a new image, the game's start), every remembered answer is checked against the
// same question asked of the RAM tracking directly, the counts of refusals included, and the
// dispatcher's choice between the routing and the BIOS table against the dirty bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "runtime/guest_code/dirty_ram_interp.h"

namespace {

using namespace unit;
using Trace = std::vector<uint32_t>;

// The fixture's unit with a text window reaching down over the kernel's RAM copy, so that a
// kernel function is game text too: whether the dispatcher took the routing (a dirty address)
// or the BIOS table then shows in what ran.
const PsxGameUnit k_wide_unit = {k_psx_game_unit.dispatch, k_psx_game_unit.dispatch_count,
                                 k_psx_game_unit.code_ranges, k_psx_game_unit.code_range_count,
                                 0, TEXT_LO + TEXT_SIZE, ""};

// psx_game_text_native_ok as the tracking answers it, with nothing remembered.
int native_ok_plain(uint32_t addr) {
  const PsxGameUnit* u = g_psx_game_unit;
  for (uint32_t i = 0; i < u->dispatch_count; ++i) {
    const PsxGameDispatchEntry& e = u->dispatch[i];
    if ((e.addr & 0x1FFFFFFFu) != (addr & 0x1FFFFFFFu)) continue;
    if (e.range_count == 0 || e.range_index + e.range_count > u->code_range_count) return 0;
    return dirty_ram_text_native_ok_ranges_from(&u->code_ranges[e.range_index], e.range_count);
  }
  return 0;
}

struct Step {
  const char* name;
  std::function<void(CPUState*)> apply;
};

uint32_t word_at(uint32_t phys) {
  uint32_t v;
  memcpy(&v, memory_get_ram_ptr() + phys, 4);
  return v;
}

const uint32_t FN = GAME_FN & 0x1FFFFFFFu;

// The text as the fixture wrote it, as a state saved before any change would hold it.
void restore_text_as_saved() {
  uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t i = 0; i < TEXT_SIZE; ++i) ram[TEXT_LO + i] = (uint8_t)(i * 7 + 3);
}

// A state load: RAM rewritten, the dirty bitmap taken from the state, then the restore's
// invalidation.
void state_load(const uint32_t dirty_words[16]) {
  restore_text_as_saved();
  dirty_ram_set_bitmap_words(dirty_words, 16);
  overlay_watch_invalidate_after_ram_restore();
}

std::vector<Step> steps() {
  static const uint32_t k_clean[16] = {};
  static uint32_t s_dirty_text[16];
  s_dirty_text[TEXT_LO >> 17] = 1u << ((TEXT_LO >> 12) & 31);
  return {
      {"nothing", [](CPUState*) {}},
      {"same word stored into the text", [](CPUState*) { psx_write_word(GAME_FN + 8, word_at(FN + 8)); }},
      {"different word stored into the text", [](CPUState*) { psx_write_word(GAME_FN + 8, ~word_at(FN + 8)); }},
      {"text stored back as it was", [](CPUState*) { psx_write_word(GAME_FN + 8, ~word_at(FN + 8)); }},
      {"byte stored into the text", [](CPUState*) { psx_write_byte(GAME_FN + 0x21, 0x5Au); }},
      {"state load puts the text back", [](CPUState*) { state_load(k_clean); }},
      {"CD-ROM DMA into the text", [](CPUState*) { dirty_ram_mark_executable_range(FN, 0x800); }},
      {"game start clears the image's marks", [](CPUState*) { dirty_ram_clear_image_baseline(); }},
      {"DMA store into the text",
       [](CPUState*) {
         g_dma_exec_depth = 1;
         psx_write_word(GAME_FN + 0x30, ~word_at(FN + 0x30));
         g_dma_exec_depth = 0;
       }},
      {"state load with the text page dirty", [](CPUState*) { state_load(s_dirty_text); }},
      {"state load with nothing dirty", [](CPUState*) { state_load(k_clean); }},
      {"overlay watch set and its page written",
       [](CPUState*) {
         overlay_watch_set_range(FN & ~0xFFFu, 0x1000);
         psx_write_word(GAME_FN + 0x34, word_at(FN + 0x34) ^ 1u);
       }},
      {"mod patch blessed",
       [](CPUState*) {
         const uint32_t patch = word_at(FN + 0x38) ^ 0x80u;
         memcpy(memory_get_ram_ptr() + FN + 0x38, &patch, 4);
         dirty_ram_mark_executable_range(FN + 0x38, 4);
         dirty_ram_text_bless(FN + 0x34, memory_get_ram_ptr() + FN + 0x34, 8);
       }},
      {"routing floor under the text", [](CPUState*) { g_overlay_region_floor = TEXT_LO; }},
      {"routing floor back", [](CPUState*) { g_overlay_region_floor = 0x98000u; }},
      {"text image bound over the text", [](CPUState*) { g_text_image_lo = TEXT_LO + TEXT_SIZE; }},
      {"text image bound back", [](CPUState*) { g_text_image_lo = 0x10000u; }},
      {"image registered again",
       [](CPUState*) {
         static uint8_t image[TEXT_SIZE];
         memcpy(image, memory_get_ram_ptr() + TEXT_LO, TEXT_SIZE);
         dirty_ram_register_text_image(TEXT_LO, image, TEXT_SIZE);
       }},
      {"store into the kernel area", [](CPUState*) { psx_write_word(0x80000100u, 0x1234u); }},
      {"state load clears the dirty bitmap", [](CPUState*) { dirty_ram_set_bitmap_words(k_clean, 16); }},
      {"kernel copy marked by a mod write", [](CPUState*) { dirty_ram_mark_executable_range(KERNEL_FN + 4, 4); }},
  };
}

class DispatchMemo : public DispatchTest {};

TEST_F(DispatchMemo, RememberedAnswersAreTheTrackingsAnswersAfterEveryChange) {
  g_psx_game_unit = &k_wide_unit;
  const uint32_t probes[] = {GAME_FN, GAME_RESUME, GAME_INTERP_ONLY, GAME_FN + 4, 0x80000000u | TEXT_LO,
                             0x80000000u | KERNEL_FN};
  for (const Step& s : steps()) {
    SCOPED_TRACE(s.name);
    s.apply(&ctx);
    for (uint32_t a : probes) {
      SCOPED_TRACE(a);
      // Asked twice: the first answer may be remembered, the second is.
      for (int round = 0; round < 2; ++round) {
        const uint64_t b0 = dirty_ram_text_native_blocked();
        const int plain = native_ok_plain(a);
        const uint64_t b1 = dirty_ram_text_native_blocked();
        const int cached = psx_game_text_native_ok(a);
        const uint64_t b2 = dirty_ram_text_native_blocked();
        EXPECT_EQ(cached, plain);
        EXPECT_EQ(b2 - b1, b1 - b0) << "refusals counted";
      }
    }
    // The dispatcher routes a dirty kernel address and runs a clean one from its table.
    for (int round = 0; round < 2; ++round) {
      const bool dirty = dirty_ram_is_dirty(KERNEL_FN) != 0;
      unit::trace_clear();
      g_route = FakeRoute{};
      g_route.take = 1;
      psx_dispatch(&ctx, 0x80000000u | KERNEL_FN);
      EXPECT_EQ(g_route.calls, dirty ? 1u : 0u);
      EXPECT_EQ(trace(), dirty ? Trace{} : Trace{KERNEL_FN});
    }
    // Compiled game code runs exactly where the tracking lets it.
    for (int round = 0; round < 2; ++round) {
      const int plain = native_ok_plain(GAME_FN);
      unit::trace_clear();
      ctx.pc = 0;
      EXPECT_EQ(psx_dispatch_game_compiled(&ctx, GAME_FN), plain);
      EXPECT_EQ(trace(), plain ? Trace{GAME_FN} : Trace{});
    }
  }
}

// A unit the lookups met before may leave and come back: what was remembered of it holds only
// for it, and nothing is remembered for no unit.
TEST_F(DispatchMemo, AnswersFollowTheUnitInUse) {
  EXPECT_EQ(psx_game_text_native_ok(GAME_FN), 1);
  g_psx_game_unit = nullptr;
  EXPECT_EQ(psx_game_text_native_ok(GAME_FN), 0);
  EXPECT_EQ(psx_game_is_function_entry(GAME_FN), 0);
  g_psx_game_unit = &k_wide_unit;
  EXPECT_EQ(psx_game_text_native_ok(GAME_FN), 1);
  psx_write_word(GAME_FN + 8, ~word_at(FN + 8));
  g_psx_game_unit = &k_psx_game_unit;
  EXPECT_EQ(psx_game_text_native_ok(GAME_FN), 0);
  EXPECT_EQ(psx_game_text_native_ok(GAME_FN), native_ok_plain(GAME_FN));
}

}  // namespace
