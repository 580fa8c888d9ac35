// The demo counts its boots on memory card 1: two boots on one card folder, each a fresh
// machine with the card files bound at boot. The first boot finds a blank card and shows
// "CARD 00000", the second shows the first boot's count, "CARD 00001"; the rest of the
// picture is the same, and the card file holds the count after each boot. The card work
// takes the two boots different times before the demo's first frame, so the pictures are
// compared at the same demo frame: the one of the second boot's frames that matches the
// first boot's frame 90 outside the count.
//
// A card the BIOS cannot use (not formatted) is shown as "NO CARD" and left as it was.
//
// PSX_UPDATE_REFERENCES=1 writes the reference of the second boot's picture.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "devices/memcard.h"
#include "e2e_harness.h"
#include "e2e_reference.h"

namespace {

using namespace test_machine;
namespace fs = std::filesystem;

constexpr uint32_t k_frame = 90, k_around = 20;
constexpr int k_count_top = 240 - 16, k_count_bottom = 240 - 8;  // the count's line
constexpr int k_count_left = 320 - 8 - 10 * 8;                   // "CARD nnnnn" at the right

std::string s_cards;

std::vector<e2e::Picture> boot_once(void) {
  e2e::DiscRun how = e2e::demo_disc_run(GameCode::Compiled, true);
  how.state_dir = s_cards;  // the cards live on between the boots
  for (uint32_t f = k_frame - k_around; f <= k_frame + k_around; ++f) how.capture.push_back(f);
  how.frames = k_frame + k_around;
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  memcard_flush_all();
  EXPECT_TRUE(r.game_started);
  EXPECT_EQ(r.pictures.size(), how.capture.size());
  return r.pictures;
}

// The demo's save "PSXTDEMO": its first sector starts "PSXTCNT1" and a little-endian word.
long count_on_card(const std::vector<uint8_t>& card) {
  if (card.size() != MEMCARD_BYTES) return -1;
  for (size_t frame = 1; frame <= 15; ++frame) {
    const uint8_t* f = card.data() + frame * MEMCARD_SECTOR_BYTES;
    if (f[0] != 0x51 || std::strcmp((const char*)f + 0x0A, "PSXTDEMO") != 0) continue;
    const uint8_t* d = card.data() + frame * 8192;
    if (std::memcmp(d, "PSXTCNT1", 8) != 0) return -1;
    return long(d[8] | d[9] << 8 | d[10] << 16 | uint32_t(d[11]) << 24);
  }
  return -1;
}

// Pixels that differ outside the count's place.
uint64_t differing_outside_count(const e2e::Picture& a, const e2e::Picture& b) {
  uint64_t n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const bool count = y >= k_count_top && y < k_count_bottom && x >= k_count_left;
      if (!count && a.argb[(size_t)y * a.width + x] != b.argb[(size_t)y * b.width + x]) ++n;
    }
  return n;
}

TEST(DemoCard, SecondBootShowsTheFirstBootsCount) {
  ASSERT_TRUE(has_game_unit());
  char pattern[] = "/tmp/psx_demo_card_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  s_cards = pattern;

  const std::vector<e2e::Picture> firsts = boot_once();
  ASSERT_EQ(firsts.size(), 2 * k_around + 1);
  const e2e::Picture& first = firsts[k_around];
  ASSERT_EQ(first.width, 320);
  ASSERT_EQ(first.height, 240);
  EXPECT_EQ(count_on_card(read_file(s_cards + "/card1.mcd")), 1) << "the first boot counted itself";
  const std::vector<e2e::Picture> seconds = boot_once();
  ASSERT_EQ(seconds.size(), 2 * k_around + 1);
  EXPECT_EQ(count_on_card(read_file(s_cards + "/card1.mcd")), 2);
  std::vector<uint8_t> blank(MEMCARD_BYTES);
  memcard_format(blank.data());
  EXPECT_TRUE(read_file(s_cards + "/card2.mcd") == blank) << "card 2 untouched";
  fs::remove_all(s_cards);

  int match = -1;
  for (size_t i = 0; i < seconds.size() && match < 0; ++i)
    if (seconds[i].width == first.width && seconds[i].height == first.height &&
        differing_outside_count(first, seconds[i]) == 0)
      match = (int)i;
  ASSERT_GE(match, 0) << "no frame of the second boot shows the first boot's frame " << k_frame;
  const e2e::Picture& second = seconds[(size_t)match];
  EXPECT_NE(e2e::differing_pixels(first, second), 0u) << "the count changed on screen";

  const std::string ref_path = std::string(E2E_REFERENCE_DIR) + "/demo_card_second_boot.png";
  EXPECT_EQ(e2e::reference_difference(second, ref_path, "DemoCard_second_boot.png"), 0u)
      << ref_path << " (PSX_UPDATE_REFERENCES=1 writes it)";
}

TEST(DemoCard, UnformattedCardIsShownAsNoCardAndLeftAlone) {
  ASSERT_TRUE(has_game_unit());
  char pattern[] = "/tmp/psx_demo_card_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  s_cards = pattern;
  const std::vector<uint8_t> stale(MEMCARD_BYTES, 0x55);
  {
    std::ofstream f(s_cards + "/card1.mcd", std::ios::binary);
    f.write((const char*)stale.data(), (std::streamsize)stale.size());
  }
  const std::vector<e2e::Picture> pictures = boot_once();
  EXPECT_TRUE(read_file(s_cards + "/card1.mcd") == stale) << "the player's card is not formatted";
  fs::remove_all(s_cards);
  ASSERT_FALSE(pictures.empty());

  // "NO CARD" in the count's place; the reference was looked at when it was written.
  const e2e::Picture& shown = pictures[k_around];
  const std::string ref_path = std::string(E2E_REFERENCE_DIR) + "/demo_card_none.png";
  EXPECT_EQ(e2e::reference_difference(shown, ref_path, "DemoCard_none.png"), 0u)
      << ref_path << " (PSX_UPDATE_REFERENCES=1 writes it)";
}

}  // namespace
