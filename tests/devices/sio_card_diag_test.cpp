// The memory-card pacing workarounds (switch on, the default) and the port's diagnostic
// records: the read-probe re-raise and its pulses, the I_MASK bit-7 hold, the present hold,
// the thread-switch deferral, transaction records and their closing reasons, the byte-trace
// and interrupt rings, the hand-off ring.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_state.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "sio_test_util.h"

namespace fs = std::filesystem;

namespace {

using namespace sio_test;

// The bit that the controller port occupies in both i_stat and i_mask. Tests clear i_stat by hand
// before a check, so that finding this bit set again proves a new interrupt rather than an old
// one.
constexpr uint32_t kLine7 = 1u << SIO_IRQ_LINE;
// Guest address of I_MASK. The hold test writes through it because the port can only hold a clear
// that arrives as a guest write; assigning i_mask directly, as the fixture does, just changes the
// variable.
constexpr uint32_t kImask = 0x1F801074u;

// The first word is signed because a negative value is a case of its own. The cast keeps the bit
// pattern, so -1 is stored as 0xFFFFFFFF.
void set_words(int32_t w1, uint32_t w2, uint32_t w3) {
  psx_write_word_raw(SIO_YXO_CARD_W1, (uint32_t)w1);
  psx_write_word_raw(SIO_YXO_CARD_W2, w2);
  psx_write_word_raw(SIO_YXO_CARD_W3, w3);
}

// Returns the kinds still in the ring, oldest first. The index is the next slot to be written, so
// the oldest of n entries sits n slots behind it. Adding the ring size before subtracting keeps
// the unsigned sum from going below zero: with index 3 and count 3, the walk starts at slot 0.
std::vector<int> handoff_kinds(void) {
  uint32_t index = 0, count = 0;
  const SioCardHandoffEntry* ring = sio_get_card_handoff(&index, &count);
  std::vector<int> kinds;
  // The count can exceed the ring once it has wrapped; then the whole ring is read, starting at
  // the slot due to be overwritten next.
  const uint32_t n = count < SIO_CARD_HANDOFF_RING ? count : SIO_CARD_HANDOFF_RING;
  for (uint32_t i = 0; i < n; ++i)
    kinds.push_back(ring[(index + SIO_CARD_HANDOFF_RING - n + i) % SIO_CARD_HANDOFF_RING].kind);
  return kinds;
}

// The index names the next free slot, so the newest record is one behind it; adding the log size
// less one makes index 0 wrap to the last slot. Call it only after a transaction has closed. The
// result refers to the port's own log and not to a copy, so it must be read before the log comes
// round to that slot again.
const SioCardTxn& last_txn(void) {
  const SioCardTxn* log = nullptr;
  uint32_t index = 0;
  sio_get_card_txns(&log, &index, nullptr);
  return log[(index + SIO_CARD_TXN_LOG - 1) % SIO_CARD_TXN_LOG];
}

class SioCardDiag : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument overwrites a value already in the environment, so a shell that turned the
    // workaround off cannot change these tests.
    setenv("PSX_YXO_CARD_UNSTICK", "1", 1);
    // The process id keeps test processes that run side by side out of each other's card files.
    dir_ = fs::path(::testing::TempDir()) / ("sio_diag_" + std::to_string((long)getpid()));
    fs::remove_all(dir_);
    reset();
    memcard_init(dir_.c_str());
    sio_diag_clear();
    psx_cycle_count = 1000000;
    // With the line masked at the start, a set mask bit later on can only come from the code under
    // test.
    i_mask = 0;
    // All zero counts as waiting: the first word is not negative and the third, the done word, is
    // clear. Tests that need a pulse also set the second word.
    set_words(0, 0, 0);
  }
  // The words live in guest memory, which outlives the fixture object, so they are put back for
  // the next test.
  void TearDown() override {
    set_words(0, 0, 0);
    fs::remove_all(dir_);
  }
  // 81 52 00 and select released: the game's driver giving up a read after its command.
  void read_probe_abort(void) { transaction(0, {0x81, MC_CMD_READ, 0x00}); }
  fs::path dir_;
};

TEST_F(SioCardDiag, ReadProbeAbortReraisesThenPulsesUntilTheGameIsDone) {
  set_words(0, 1, 0);
  read_probe_abort();
  EXPECT_NE(i_stat & kLine7, 0u) << "raised again at once";
  EXPECT_NE(i_mask & kLine7, 0u) << "and unmasked";
  EXPECT_EQ(sio_card_handoff_armed(), 1);
  const std::vector<int> kinds = handoff_kinds();
  const std::vector<int> tail = {SIO_HANDOFF_READ_PROBE_ABORT, SIO_HANDOFF_REARM,
                                 SIO_HANDOFF_PULSE};
  // Has to be an ASSERT: stepping back three from the end of a shorter vector would be undefined.
  ASSERT_GE(kinds.size(), tail.size());
  EXPECT_EQ(std::vector<int>(kinds.end() - 3, kinds.end()), tail);
  EXPECT_EQ(kinds.front(), SIO_HANDOFF_DATA) << "the arming 0x81 is the first entry";
  EXPECT_EQ(last_txn().reason, SIO_TXN_OTHER_END);
  EXPECT_EQ(last_txn().byte_count, 3);

  // Further pulses need the cooldown and no open card exchange.
  auto pulses = [] {
    uint32_t n = 0;
    for (int k : handoff_kinds()) n += k == SIO_HANDOFF_PULSE;
    return n;
  };
  const uint64_t first = psx_cycle_count;
  i_stat = 0;
  // One cycle short of the cooldown, so the pulse must still be refused.
  psx_cycle_count = first + SIO_UNSTICK_COOLDOWN - 1;
  sio_yxo_card_unstick_pump();
  EXPECT_EQ(i_stat & kLine7, 0u) << "inside the cooldown";
  select(0);
  exchange(0x81);  // a card exchange is open
  // The clock is set after the exchange, to exactly the end of the cooldown. Only the open
  // exchange can now stop the pulse.
  psx_cycle_count = first + SIO_UNSTICK_COOLDOWN;
  i_stat = 0;
  sio_yxo_card_unstick_pump();
  EXPECT_EQ(i_stat & kLine7, 0u) << "a card exchange is open";
  // The reset is written while select is still held, so the record closes for the reset and not
  // for the release that follows.
  ctrl(k_select | SIO_CTRL_RESET);  // closes the exchange (reason 3): a new episode
  deselect();
  EXPECT_EQ(last_txn().reason, SIO_TXN_PORT_RESET);
  EXPECT_NE(i_stat & kLine7, 0u) << "pulse at the close";

  // An episode stops after 128 pulses.
  sio_diag_clear();
  read_probe_abort();
  // Starts at 1 because the abort has already raised the first pulse. The loop can therefore add
  // 127 before the limit of 128, and its remaining 72 checks must raise nothing.
  for (int i = 1; i < 200; ++i) {
    psx_cycle_count += SIO_UNSTICK_COOLDOWN;
    sio_yxo_card_unstick_pump();
  }
  EXPECT_EQ(pulses(), (uint32_t)SIO_UNSTICK_MAX_PULSES);
  EXPECT_EQ(sio_diag_unstick_pending(), 0);

  // The game's third word set: the episode ends at the next check.
  sio_diag_clear();
  read_probe_abort();
  set_words(0, 1, 1);
  // A full cooldown has passed, so the done word alone is what withholds the pulse.
  psx_cycle_count += SIO_UNSTICK_COOLDOWN;
  i_stat = 0;
  sio_yxo_card_unstick_pump();
  EXPECT_EQ(i_stat & kLine7, 0u);
  EXPECT_EQ(sio_diag_unstick_pending(), 0);
}

// Runs the same aborted read under four settings of the three words. A negative first word or a
// set third word stops both the re-raise and the pulse. The second row, with 5 and 0, is raised
// again but gets no pulse.
TEST_F(SioCardDiag, WordsDecideEveryUnstick) {
  struct Case {
    const char* name;
    int32_t w1;
    uint32_t w2, w3;
    bool reraised, pulsed;
  } const cases[] = {
      {"waiting, driver busy", 0, 1, 0, true, true},
      {"waiting, nothing queued", 5, 0, 0, true, false},
      {"negative first word", -1, 1, 0, false, false},
      {"done word set", 0, 1, 7, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the ring in each round, so the counts below belong to one case.
    sio_diag_clear();
    set_words(c.w1, c.w2, c.w3);
    i_mask = 0;
    read_probe_abort();
    const std::vector<int> k = handoff_kinds();
    EXPECT_EQ(std::count(k.begin(), k.end(), SIO_HANDOFF_REARM), c.reraised ? 1 : 0);
    EXPECT_EQ(std::count(k.begin(), k.end(), SIO_HANDOFF_PULSE), c.pulsed ? 1 : 0);
    EXPECT_EQ((i_stat & kLine7) != 0, c.reraised || c.pulsed);
    // The abort is recorded in every case, even where the words forbid any action on it.
    EXPECT_EQ(std::count(k.begin(), k.end(), SIO_HANDOFF_READ_PROBE_ABORT), 1);
  }
}

// Uses up the allowance of held clears, then shows that a spell of not waiting renews it. The
// fixture's zero words mean the game counts as waiting from the start.
TEST_F(SioCardDiag, ImaskBit7ClearsAreHeld32TimesPerEpisode) {
  // Before the first card probe nothing is held.
  psx_write_word_raw(kImask, kLine7);
  psx_write_word_raw(kImask, 0);
  EXPECT_EQ(i_mask & kLine7, 0u);

  transaction(0, {0x81});  // arms the hand-off ring
  psx_write_word_raw(kImask, kLine7);
  // A held clear leaves the bit set, so the loop need not set it again between writes.
  for (int i = 1; i <= (int)SIO_IMASK_HOLDS; ++i) {
    psx_write_word_raw(kImask, 0);
    ASSERT_NE(i_mask & kLine7, 0u) << "clear " << i << " held";
  }
  psx_write_word_raw(kImask, 0);
  EXPECT_EQ(i_mask & kLine7, 0u) << "the 33rd clear goes through";
  const std::vector<int> k = handoff_kinds();
  EXPECT_EQ(std::count(k.begin(), k.end(), SIO_HANDOFF_IMASK_HELD), SIO_IMASK_HOLDS);
  EXPECT_EQ(std::count(k.begin(), k.end(), SIO_HANDOFF_IMASK_CLEAR), 1);
  // Only one set is recorded: the earlier one came before the 0x81 armed the ring.
  EXPECT_EQ(std::count(k.begin(), k.end(), SIO_HANDOFF_IMASK_SET), 1);

  // Not waiting: the episode ends and a later wait starts a new one.
  set_words(0, 0, 1);
  psx_write_word_raw(kImask, kLine7);
  psx_write_word_raw(kImask, 0);
  EXPECT_EQ(i_mask & kLine7, 0u);
  // The first episode spent its 32 holds, so a hold here is possible only if the allowance started
  // afresh.
  set_words(0, 0, 0);
  psx_write_word_raw(kImask, kLine7);
  psx_write_word_raw(kImask, 0);
  EXPECT_NE(i_mask & kLine7, 0u) << "a new episode holds again";
}

TEST_F(SioCardDiag, PresentHoldsWhileTheCardMovesAndTenFramesAfter) {
  EXPECT_EQ(sio_hold_present_for_card(), 0) << "idle card";
  select(0);
  exchange(0x81);
  exchange(MC_CMD_READ);
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  // The window runs from the last byte: one cycle short of it still holds, and the next cycle lets
  // go although select is still down.
  psx_cycle_count += SIO_PRESENT_HOLD_CYCLES - 1;
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  psx_cycle_count += 1;
  EXPECT_EQ(sio_hold_present_for_card(), 0) << "ten frames without a byte";
  exchange(0x00);
  EXPECT_EQ(sio_hold_present_for_card(), 1) << "moving again";
  // Releasing select ends the hold at once, without waiting for the window to run out.
  deselect();
  EXPECT_EQ(sio_hold_present_for_card(), 0);
}

TEST_F(SioCardDiag, ThreadSwitchesWaitAfterACardInterrupt) {
  EXPECT_EQ(sio_should_defer_thread_switch(), 0);
  select(0);
  exchange(0x81);
  EXPECT_EQ(sio_should_defer_thread_switch(), 1) << "exchange open";
  deselect();
  // Taken right after the release and used as the interrupt's time; the two checks below fix the
  // window's end to the exact cycle.
  const uint64_t irq_at = psx_cycle_count;
  EXPECT_EQ(sio_should_defer_thread_switch(), 1) << "after the card's /ACK interrupt";
  psx_cycle_count = irq_at + SIO_CARD_DEFER_CYCLES - 1;
  EXPECT_EQ(sio_should_defer_thread_switch(), 1);
  psx_cycle_count = irq_at + SIO_CARD_DEFER_CYCLES;
  EXPECT_EQ(sio_should_defer_thread_switch(), 0);
}

TEST_F(SioCardDiag, TransactionsCloseWithTheirReasons) {
  // Ten bytes of command, sector and handshake, then 128 for the data and two for the checksum and
  // end byte: 140 in all. The bytes 0x00 and 0x05 select sector 5.
  std::vector<uint8_t> read = {0x81, MC_CMD_READ, 0, 0, 0x00, 0x05, 0, 0, 0, 0};
  read.insert(read.end(), 128 + 2, 0);
  // A sector of 0xFFFF means none was taken. The case released mid-command sent only the high
  // byte, 0x01, so it expects 0xFFFF as well.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool reset_after;
    int reason;
    uint8_t cmd;
    uint16_t sector, count;
  } const cases[] = {
      {"a whole read", read, false, SIO_TXN_COMPLETED, MC_CMD_READ, 5, 140},
      {"identify",
       {0x81, MC_CMD_IDENTIFY, 0, 0, 0, 0, 0, 0},
       false,
       SIO_TXN_COMPLETED,
       MC_CMD_IDENTIFY,
       0,
       8},  // states 19-22 take the (cleared) sector
      {"unknown command", {0x81, 0x11}, false, SIO_TXN_BAD_COMMAND, 0x11, 0xFFFF, 2},
      {"select released mid-command",
       {0x81, MC_CMD_READ, 0, 0, 0x01},
       false,
       SIO_TXN_OTHER_END,
       MC_CMD_READ,
       0xFFFF,
       5},
      {"port reset", {0x81, MC_CMD_WRITE, 0, 0}, true, SIO_TXN_PORT_RESET, MC_CMD_WRITE, 0xFFFF, 4},
  };
  const uint64_t reads_before = sio_get_mc_read_done();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t seq_before = sio_get_card_txns(nullptr, nullptr, nullptr);
    select(0);
    for (uint8_t b : c.bytes) exchange(b);
    if (c.reset_after) ctrl(k_select | SIO_CTRL_RESET);
    deselect();
    // Starts at -1 so that a value left unwritten cannot pass for 0.
    int open = -1;
    EXPECT_EQ(sio_get_card_txns(nullptr, nullptr, &open), seq_before + 1);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
    const SioCardTxn& t = last_txn();
    EXPECT_EQ(t.reason, c.reason);
    EXPECT_EQ(t.cmd, c.cmd);
    EXPECT_EQ(t.sector, c.sector);
    EXPECT_EQ(t.byte_count, c.count);
    EXPECT_EQ(t.acked_probes, 1);
    EXPECT_EQ(t.slot, 0);
    EXPECT_EQ(t.sent[0], 0x81);
    EXPECT_EQ(t.replied[0], 0xFF);
  }
  // Only the first case runs a read to its end, so the counter moves by one over all five.
  EXPECT_EQ(sio_get_mc_read_done(), reads_before + 1);
  EXPECT_EQ(sio_get_mc_max_state(), 22u) << "identify's last state";
  EXPECT_GE(sio_get_mc_abort_count(), 1u) << "the reset mid-command";
  // The first byte takes the state from 0 to 1, so the four bytes before the reset leave it at 4.
  EXPECT_EQ(sio_get_mc_abort_state(), 4u);

  // No card in slot 2: the probe's record stays open and later probes add to it.
  const MemcardInitConfig only_card1{nullptr, 1, nullptr, 0};
  memcard_init_slots(dir_.c_str(), &only_card1);
  transaction(1, {0x81});
  transaction(1, {0x81});
  const SioCardTxn* live = sio_get_card_txn_live();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->byte_count, 2);
  EXPECT_EQ(live->acked_probes, 0);
  EXPECT_EQ(live->slot, 1);
  sio_init();
  EXPECT_EQ(sio_get_card_txn_live(), nullptr) << "power-on drops the open record";
}

// A card probe and a pad address byte each raise one interrupt, recorded with source 1 for the
// card and 2 for the pad. The ring position restarts when the records are cleared, but the
// sequence number runs on, hence the comparison with start.
TEST_F(SioCardDiag, InterruptRecordsNameTheirSource) {
  sio_connect_pad(0);
  const uint32_t start = sio_get_irq_ring(nullptr, nullptr);
  transaction(0, {0x81});
  transaction(0, {0x01});
  const SioIrqRecord* ring = nullptr;
  uint32_t index = 0;
  const uint32_t seq = sio_get_irq_ring(&ring, &index);
  ASSERT_EQ(seq, start + 2) << "one acknowledged byte each";
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(ring[0].irq_seq, start);
  EXPECT_EQ(ring[0].source, 1);
  EXPECT_EQ(ring[0].delay, SIO_ACK_DELAY);
  EXPECT_EQ(ring[0].istat_before & kLine7, 0u);
  EXPECT_NE(ring[0].istat_after & kLine7, 0u);
  EXPECT_EQ(ring[1].source, 2);
  EXPECT_EQ(ring[1].irq_seq, start + 1);
}

TEST_F(SioCardDiag, ByteTraceWrapsWhileTheSequenceCounts) {
  const uint32_t start = sio_get_seq();
  select(0);
  exchange(0x81);
  const SioByteTraceRecord* ring = nullptr;
  uint32_t index = 0;
  EXPECT_EQ(sio_get_trace(&ring, &index), start + 1);
  EXPECT_EQ(ring[0].byte, 0x81);
  EXPECT_EQ(ring[0].reply, 0xFF);
  EXPECT_EQ(ring[0].mc_state_before, 0);
  EXPECT_EQ(ring[0].mc_state_after, 1);
  EXPECT_EQ(ring[0].device_before, SIO_DEVICE_NONE);
  EXPECT_EQ(ring[0].device_after, SIO_DEVICE_CARD);
  deselect();
  select(1);  // nobody on port 2: a byte that shifts and is routed to nobody
  // The 0x81 took slot 0, so one byte fewer than the ring size fills it and brings the index back
  // to 0. The byte after the loop then overwrites slot 0.
  for (uint32_t i = 1; i < SIO_TRACE_RING; ++i) {
    data(0x00);
    run(SIO_BYTE_CYCLES);
  }
  EXPECT_EQ(sio_get_trace(nullptr, &index), start + SIO_TRACE_RING);
  EXPECT_EQ(index, 0u);
  data(0x00);
  run(SIO_BYTE_CYCLES);
  EXPECT_EQ(sio_get_trace(&ring, &index), start + SIO_TRACE_RING + 1);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(ring[0].seq, start + SIO_TRACE_RING);
}

}  // namespace
