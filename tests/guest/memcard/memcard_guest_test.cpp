// The memory-card guest program (memcard.c) on the machine with real card files: each run
// starts from a card 1 full of stale bytes (not a formatted card) and a blank card 2, in a
// fresh folder. The program formats card 1 through the BIOS and leaves one save on it; the
// card file on disk must then hold the header, the save's directory frame and its data, and
// the interpreted and compiled runs must agree on the report, the guest clock and every byte
// of both card files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "devices/memcard.h"
#include "test_machine.h"

namespace {

using namespace test_machine;
namespace fs = std::filesystem;

constexpr size_t kSector = MEMCARD_SECTOR_BYTES;
std::string s_dir;

void bind_cards(void) {
  memcard_init(s_dir.c_str());
}

std::string fresh_folder(const char* tag) {
  char pattern[] = "/tmp/psx_memcard_guest_XXXXXX";
  const char* made = mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  std::string dir = std::string(made ? made : "/tmp") + "/" + tag;
  fs::create_directories(dir);
  std::ofstream stale(dir + "/card1.mcd", std::ios::binary);
  const std::string bytes(MEMCARD_BYTES, '\x55');
  stale.write(bytes.data(), (std::streamsize)bytes.size());
  return dir;
}

struct CardRun {
  Report report;
  std::vector<uint8_t> card1, card2;
};

CardRun run_with_cards(const Exe& exe, GameCode mode, const char* tag) {
  CardRun out;
  s_dir = fresh_folder(tag);
  set_boot_hook(bind_cards);
  CPUState ctx;
  out.report = run_exec(&ctx, BIOS_IMAGE, exe, mode, 1200000000ull);
  memcard_flush_all();
  out.card1 = read_file(s_dir + "/card1.mcd");
  out.card2 = read_file(s_dir + "/card2.mcd");
  set_boot_hook(nullptr);
  fs::remove_all(fs::path(s_dir).parent_path());
  return out;
}

uint8_t xor_of(const uint8_t* s) {
  uint8_t x = 0;
  for (size_t i = 0; i + 1 < kSector; ++i) x ^= s[i];
  return x;
}

void expect_saved(const std::vector<uint8_t>& card, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(card.size(), (size_t)MEMCARD_BYTES);
  const uint8_t* header = card.data();
  EXPECT_EQ(header[0], 'M');
  EXPECT_EQ(header[1], 'C');
  EXPECT_EQ(header[kSector - 1], 0x0E);
  EXPECT_EQ(0, memcmp(card.data() + 63 * kSector, header, kSector)) << "the header's copy";
  const uint8_t* frame = card.data() + 1 * kSector;
  EXPECT_EQ(frame[0], 0x51) << "the save's first (and only) block";
  EXPECT_EQ(frame[4] | frame[5] << 8 | frame[6] << 16, 8192);
  EXPECT_EQ(frame[8], 0xFF);
  EXPECT_EQ(frame[9], 0xFF);
  EXPECT_STREQ((const char*)frame + 0x0A, "BESAVE02");
  EXPECT_EQ(frame[kSector - 1], xor_of(frame)) << "frame checksum";
  for (int k = 2; k <= 15; ++k) EXPECT_EQ(card[k * kSector], 0xA0) << "frame " << k << " free";
  const uint8_t* data = card.data() + 64 * kSector;
  for (size_t i = 0; i < kSector; ++i)
    ASSERT_EQ(data[i], (uint8_t)(0x5A + i * 7)) << "save byte " << i;
  // The first save's second sector was written before it was deleted and outlives it.
  for (size_t i = 0; i < kSector; ++i)
    ASSERT_EQ(data[kSector + i], (uint8_t)(0x31 + (kSector + i) * 7)) << "old save byte " << i;
}

TEST(GuestMemcard, SaveThroughBiosReachesCardFileInterpretedAndCompiled) {
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(GUEST_EXE), &exe)) << GUEST_EXE;
  ASSERT_TRUE(has_game_unit());

  const CardRun in = run_with_cards(exe, GameCode::Interpreted, "interpreted");
  ASSERT_TRUE(in.report.done) << "interpreted run did not finish";
  EXPECT_EQ(in.report.result, RESULT_PASS) << "first failing check " << (in.report.result & 0xFFFF);
  ASSERT_GE(in.report.data.size(), 4u);
  EXPECT_EQ(in.report.data[0], 8192u) << "listed size";
  EXPECT_EQ(in.report.data[1], 0x51u) << "frame state";
  EXPECT_EQ(in.report.data[2], 0x11u) << "errno of a second create";
  EXPECT_EQ(in.report.data[3], 0x1Cu) << "errno of a create larger than the free space";
  expect_saved(in.card1, "interpreted card 1");

  const CardRun co = run_with_cards(exe, GameCode::Compiled, "compiled");
  ASSERT_TRUE(co.report.done) << "compiled run did not finish";
  EXPECT_EQ(co.report.result, in.report.result)
      << "first failing check " << (co.report.result & 0xFFFF);
  EXPECT_EQ(co.report.data, in.report.data);
  EXPECT_EQ(co.report.run.done_cycles, in.report.run.done_cycles)
      << "guest cycles up to the done word";
  expect_saved(co.card1, "compiled card 1");
  EXPECT_TRUE(co.card1 == in.card1) << "card 1 differs between the runs";
  EXPECT_TRUE(co.card2 == in.card2) << "card 2 differs between the runs";
  std::vector<uint8_t> blank(MEMCARD_BYTES);
  memcard_format(blank.data());
  EXPECT_TRUE(in.card2 == blank) << "card 2 untouched";
}

}  // namespace
