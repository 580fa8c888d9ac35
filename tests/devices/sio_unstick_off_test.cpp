// PSX_YXO_CARD_UNSTICK=0: the memory-card pacing workarounds never act. The switch is read
// once, so this binary turns it off before its first use. The same read-probe abort, held
// I_MASK clears and pumps that act with the switch on (sio_card_diag_test.cpp) change nothing
// here; the diagnostic records are still kept.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_state.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "sio_test_util.h"

namespace fs = std::filesystem;

namespace {

using namespace sio_test;

constexpr uint32_t kLine7 = 1u << SIO_IRQ_LINE;
constexpr uint32_t kImask = 0x1F801074u;

TEST(SioUnstickOff, NoHoldPulseOrReraiseEverHappens) {
  setenv("PSX_YXO_CARD_UNSTICK", "0", 1);
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("sio_off_" + std::to_string((long)getpid()));
  fs::remove_all(dir);
  reset();
  memcard_init(dir.c_str());
  sio_diag_clear();
  psx_cycle_count = 1000000;
  i_mask = 0;
  psx_write_word_raw(SIO_YXO_CARD_W1, 0);
  psx_write_word_raw(SIO_YXO_CARD_W2, 1);
  psx_write_word_raw(SIO_YXO_CARD_W3, 0);

  transaction(0, {0x81, MC_CMD_READ, 0x00});  // the read-probe abort
  EXPECT_EQ(i_stat & kLine7, 0u) << "not raised again";
  EXPECT_EQ(i_mask & kLine7, 0u) << "not unmasked";
  EXPECT_EQ(sio_card_handoff_armed(), 1) << "the records are still kept";
  EXPECT_EQ(sio_diag_unstick_pending(), 0);
  for (int i = 0; i < 10; ++i) {
    psx_cycle_count += SIO_UNSTICK_COOLDOWN;
    sio_yxo_card_unstick_pump();
    yxo_card_unstick_maybe();
  }
  EXPECT_EQ(i_stat & kLine7, 0u) << "no pulse";

  psx_write_word_raw(kImask, kLine7);
  EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
  psx_write_word_raw(kImask, 0);
  EXPECT_EQ(i_mask & kLine7, 0u) << "the clear goes through";
  uint32_t index = 0, count = 0;
  const SioCardHandoffEntry* ring = sio_get_card_handoff(&index, &count);
  for (uint32_t i = 0; i < count && i < SIO_CARD_HANDOFF_RING; ++i) {
    EXPECT_NE(ring[i].kind, SIO_HANDOFF_PULSE);
    EXPECT_NE(ring[i].kind, SIO_HANDOFF_REARM);
    EXPECT_NE(ring[i].kind, SIO_HANDOFF_IMASK_HELD);
  }
  fs::remove_all(dir);
}

}  // namespace
