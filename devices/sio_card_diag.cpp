// Controller port: the memory-card pacing workarounds and the port's diagnostic records.
//
// Workarounds. The game's card driver can stall waiting for a port interrupt that it masked
// itself. Three words of its state in guest RAM (SIO_YXO_CARD_W1..W3) tell whether a transfer
// is still waiting; while it is, the port (1) lets at most SIO_IMASK_HOLDS consecutive clears
// of I_MASK bit 7 through as sets, (2) after each card transaction re-raises line 7 in pulses
// at least SIO_UNSTICK_COOLDOWN cycles apart, at most SIO_UNSTICK_MAX_PULSES per episode, and
// (3) on a read probe that the driver gave up after three bytes raises the line again at
// once. The words are read through the bus each time; the switch PSX_YXO_CARD_UNSTICK is read
// once (off when it begins with '0').
//
// Diagnostics. Fixed static rings, so nothing allocates while the guest runs: one record per
// routed byte, per port interrupt, per card transaction (with an open record while one is
// under way) and per hand-off event (written only once the guest's first card probe armed
// the ring). Indices wrap, sequences count on. None of this is saved in save states.
#include <stdlib.h>
#include <string.h>

#include "debug/debug_server.h"
#include "devices/sio.h"
#include "devices/sio_state.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

// ---- State ----

namespace {

// The default member values are also the reset values, because sio_diag_clear assigns a fresh
// Workaround. A new field needs its starting value here or it comes back from a reset wrong.
struct Workaround {
  int32_t handoff_armed = 0;
  int32_t unstick_pending = 0;
  uint32_t pulse_count = 0;
  uint64_t cooldown = 0;
  // Zero differs from -1: at 0 the holds of this episode are used up, and the episode goes on
  // until the wait ends.
  int32_t hold_counter = -1;  // -1: no hold episode
  // Guest cycle before which thread switches are put off. push_deadline only ever moves it
  // forward.
  uint64_t defer_deadline = 0;
  uint32_t present_seq = 0;
  uint64_t present_cycle = 0;
  int32_t present_armed = 0;
};

// sio_diag_byte_begin fills this before the byte is routed and sio_diag_byte_end compares against
// it afterwards, so the two calls must enclose the routing of one byte.
struct ByteNote {  // the state before the byte being routed
  uint8_t mc_state = 0;
  uint8_t device = 0;
  uint8_t countdown = 0;
  uint64_t aborts = 0;
};

}  // namespace

static Workaround s_wa;
static ByteNote s_note;

static SioByteTraceRecord s_trace[SIO_TRACE_RING];
static uint32_t s_trace_index = 0;
static SioIrqRecord s_irq[SIO_IRQ_RING];
static uint32_t s_irq_index = 0;
static SioCardTxn s_txn_log[SIO_CARD_TXN_LOG];
static uint32_t s_txn_index = 0;
// Number of closed transactions, and at the same time the sequence number that the open one
// carries.
static uint32_t s_txn_seq = 0;
static SioCardTxn s_txn_live;
static int32_t s_txn_open = 0;
static SioCardHandoffEntry s_handoff[SIO_CARD_HANDOFF_RING];
static uint32_t s_handoff_index = 0;
static uint32_t s_handoff_count = 0;
static SioCardArmAudit s_audit[3];  // card, pad, no device

static const uint32_t ISTAT_SIO = 1u << SIO_IRQ_LINE;
static const uint32_t GUEST_BYTE_7514 = 0x00007514u;

// ---- Helpers ----

static int unstick_enabled(void) {
  // -1 means the environment has not been read yet. The answer is kept for the life of the
  // process, and sio_diag_clear does not reset it.
  static int s_on = -1;
  if (s_on < 0) {
    const char* v = getenv("PSX_YXO_CARD_UNSTICK");
    s_on = (v && v[0] == '0') ? 0 : 1;
  }
  return s_on;
}

static uint64_t now(void) {
  return psx_get_cycle_count();
}

static int32_t word_w1(void) {
  return (int32_t)psx_read_word_raw(SIO_YXO_CARD_W1);
}
static uint32_t word_w2(void) {
  return psx_read_word_raw(SIO_YXO_CARD_W2);
}
static uint32_t word_w3(void) {
  return psx_read_word_raw(SIO_YXO_CARD_W3);
}

// W1 is tested as a signed word, so any value with its top bit set means that no transfer waits.
static bool transfer_waiting(void) {
  return word_w1() >= 0 && word_w3() == 0;
}

static uint8_t guest_byte_7514(void) {
  return g_psx_ram ? g_psx_ram[GUEST_BYTE_7514] : 0;
}

// The live state alone is not enough: a command can be parked in a slot's record while g_mc is
// idle, so all three have to be at 0.
static bool card_idle(void) {
  return g_mc.state == 0 && g_mc_slots[0].state == 0 && g_mc_slots[1].state == 0;
}

// Line 7 unmasked and raised afresh.
static void reraise_line(void) {
  i_mask |= ISTAT_SIO;
  // The pending bit is cleared first so that the raise produces a new 0-to-1 change even when the
  // line was already pending.
  i_stat &= ~ISTAT_SIO;
  psx_irq_raise(SIO_IRQ_LINE, 0);
}

// Taking the later of the two deadlines keeps a new event from shortening a wait that is already
// granted.
static void push_deadline(void) {
  const uint64_t d = now() + SIO_CARD_DEFER_CYCLES;
  if (d > s_wa.defer_deadline) s_wa.defer_deadline = d;
}

// ---- Hand-off ring ----

void sio_diag_handoff(int kind, uint8_t byte) {
  // Without this gate, traffic from before the first card probe would fill the ring and push out
  // the entries of interest.
  if (!s_wa.handoff_armed) return;
  SioCardHandoffEntry& e = s_handoff[s_handoff_index];
  e.kind = (uint8_t)kind;
  e.byte = byte;
  e.imask = (uint16_t)(i_mask & 0x7FFu);
  e.store_pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.w1 = (uint32_t)word_w1();
  e.w2 = word_w2();
  e.w3 = word_w3();
  e.cycle = now();
  // The index names the next slot to write, which is also the oldest entry once the ring has
  // wrapped. The count never wraps with it, so readers can tell how many entries were lost.
  s_handoff_index = (s_handoff_index + 1) % SIO_CARD_HANDOFF_RING;
  ++s_handoff_count;
}

void sio_diag_data_write(uint8_t b) {
  // Arming comes before the record below, so the probe that arms the ring is its first entry.
  // Nothing but sio_diag_clear disarms it again.
  if (b == SIO_ADDR_CARD && (g_sio.ctrl & SIO_CTRL_SELECT)) s_wa.handoff_armed = 1;
  if (b == SIO_ADDR_CARD || b == MC_CMD_READ || b == MC_CMD_IDENTIFY || b == MC_CMD_WRITE)
    sio_diag_handoff(SIO_HANDOFF_DATA, b);
}

// ---- Workarounds ----

void yxo_card_unstick_maybe(void) {
  // No pulse is given while a transaction is open, so sio_diag_txn_close has to clear s_txn_open
  // before it calls this.
  if (!unstick_enabled() || !s_wa.unstick_pending || s_txn_open || now() < s_wa.cooldown) return;
  // The driver's transfer is over: the episode ends and the next one starts with its full number
  // of pulses.
  if (word_w3() != 0 || word_w1() < 0) {
    s_wa.unstick_pending = 0;
    s_wa.pulse_count = 0;
    return;
  }
  // Pulsing stops here too, but pulse_count is kept, because the words still show a waiting
  // transfer.
  if (word_w2() == 0) {
    s_wa.unstick_pending = 0;
    return;
  }
  reraise_line();
  s_wa.cooldown = now() + SIO_UNSTICK_COOLDOWN;
  // Recorded after the raise, so the entry's mask already shows bit 7 set. The byte field carries
  // the low byte of W1.
  sio_diag_handoff(SIO_HANDOFF_PULSE, (uint8_t)word_w1());
  if (++s_wa.pulse_count >= SIO_UNSTICK_MAX_PULSES) s_wa.unstick_pending = 0;
}

int sio_diag_unstick_pending(void) {
  return s_wa.unstick_pending;
}

// Returns 1 when the caller should keep bit 7 set despite the guest's clear. With a limit of 3,
// three calls in one wait return 1, then every further call returns 0 until a call finds the wait
// over and sets the counter back to -1.
int sio_card_should_hold_imask_bit7(void) {
  if (!unstick_enabled()) {
    s_wa.hold_counter = -1;
    return 0;
  }
  if ((s_wa.handoff_armed || s_wa.unstick_pending) && transfer_waiting()) {
    if (s_wa.hold_counter < 0) s_wa.hold_counter = SIO_IMASK_HOLDS;
    if (s_wa.hold_counter == 0) return 0;
    --s_wa.hold_counter;
    sio_diag_handoff(SIO_HANDOFF_IMASK_HELD, (uint8_t)word_w1());
    return 1;
  }
  s_wa.hold_counter = -1;
  return 0;
}

// Acts on changes of bit 7 only. A clear may lead straight to a pulse, which sets bit 7 in i_mask
// again, so a caller that stored new_mask after this call would undo it.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
  if (!s_wa.handoff_armed) return;
  const bool was = (old_mask & ISTAT_SIO) != 0, is = (new_mask & ISTAT_SIO) != 0;
  if (!was && is) {
    sio_diag_handoff(SIO_HANDOFF_IMASK_SET, 0);
  } else if (was && !is) {
    sio_diag_handoff(SIO_HANDOFF_IMASK_CLEAR, 0);
    yxo_card_unstick_maybe();
  }
}

// Returns 1 while presentation should wait for the card. The time runs from the first call that
// sees a new byte_seq, so steady traffic keeps renewing the hold, while a command that stalls
// halfway releases it after SIO_PRESENT_HOLD_CYCLES.
int sio_hold_present_for_card(void) {
  if (card_idle()) {
    s_wa.present_armed = 0;
    return 0;
  }
  if (s_wa.present_armed && g_sio_counters.byte_seq == s_wa.present_seq)
    return now() - s_wa.present_cycle < SIO_PRESENT_HOLD_CYCLES ? 1 : 0;
  s_wa.present_seq = g_sio_counters.byte_seq;
  s_wa.present_cycle = now();
  s_wa.present_armed = 1;
  return 1;
}

// The deadline covers the gap after a card interrupt or an abandoned read probe, when no
// transaction is open and the card may already be idle.
int sio_should_defer_thread_switch(void) {
  return s_txn_open || !card_idle() || now() < s_wa.defer_deadline;
}

void sio_diag_card_irq(void) {
  push_deadline();
  sio_diag_handoff(SIO_HANDOFF_CARD_IRQ, 0);
}

// ---- Transactions ----

void sio_diag_txn_drop(void) {
  // Discards the open record without logging it. The sequence number is not used up, and no
  // unstick episode begins.
  s_txn_open = 0;
}

void sio_diag_txn_open(void) {
  // A further open during a transaction is ignored, so the record keeps its first byte, slot and
  // caller.
  if (s_txn_open) return;
  memset(&s_txn_live, 0, sizeof s_txn_live);
  s_txn_live.seq = s_txn_seq;
  s_txn_live.byte_seq_open = g_sio_counters.byte_seq;
  s_txn_live.func_open = g_debug_current_func_addr;
  s_txn_live.slot = (uint8_t)(g_sio.selected_slot & 1);
  // Stands for "no sector yet", since 0 is a valid sector number.
  s_txn_live.sector = 0xFFFF;
  s_txn_open = 1;
}

// The game asked to read and let go of select after the command byte: arm the hand-off and,
// while its transfer waits, give it its interrupt again.
static void read_probe_abort(void) {
  s_wa.handoff_armed = 1;
  // An abandoned probe starts a new episode with the full number of pulses, whatever the last one
  // used.
  s_wa.pulse_count = 0;
  sio_diag_handoff(SIO_HANDOFF_READ_PROBE_ABORT, MC_CMD_READ);
  push_deadline();
  if (unstick_enabled() && transfer_waiting()) {
    reraise_line();
    sio_diag_handoff(SIO_HANDOFF_REARM, (uint8_t)word_w1());
  }
}

// Files the live record and starts an unstick episode. The card state is read here, so a caller
// that cuts a command short must close the transaction before it resets g_mc, or state_close shows
// 0.
void sio_diag_txn_close(int reason) {
  if (!s_txn_open) return;
  SioCardTxn& t = s_txn_live;
  t.state_close = (uint8_t)g_mc.state;
  t.reason = (uint8_t)reason;
  t.func_close = g_debug_current_func_addr;
  // Three bytes are the address, the read command and one more. A full read takes 140: ten up to
  // the echoed address, 128 data bytes, the checksum and the end status.
  if (reason == SIO_TXN_OTHER_END && t.byte_count == 3 && t.sent[0] == SIO_ADDR_CARD &&
      t.sent[1] == MC_CMD_READ)
    read_probe_abort();
  s_txn_log[s_txn_index] = t;
  s_txn_index = (s_txn_index + 1) % SIO_CARD_TXN_LOG;
  ++s_txn_seq;
  s_txn_open = 0;
  if (unstick_enabled()) s_wa.unstick_pending = 1;
  yxo_card_unstick_maybe();
}

// The raised count is also how sio_diag_byte_end notices that an abort happened while its byte was
// being routed.
void sio_diag_abort(uint32_t state, uint16_t ctrl) {
  ++g_sio_counters.mc_abort_count;
  g_sio_counters.mc_abort_state = state;
  g_sio_counters.mc_abort_ctrl = ctrl;
}

static void txn_update(uint8_t b, uint32_t state_before) {
  SioCardTxn& t = s_txn_live;
  // Bytes past the capacity are counted but not stored, so byte_count can exceed the number of
  // valid entries in sent and replied. A reader has to limit it to SIO_CARD_TXN_BYTES.
  if (t.byte_count < SIO_CARD_TXN_BYTES) {
    t.sent[t.byte_count] = b;
    t.replied[t.byte_count] = g_sio.rx_data;
  }
  ++t.byte_count;
  t.byte_seq_last = g_sio_counters.byte_seq;
  // State 1 is the one that takes the command byte, so a command the card refuses is noted as
  // well.
  if (state_before == 1 && b != 0 && t.cmd == 0) t.cmd = b;
  // The card puts the sector together in state 5 and leaves for 6 or 13, so the number is complete
  // from then on. The last byte returns the state to 0, and the sector noted earlier stays.
  if (g_mc.state >= 6) t.sector = g_mc.sector;
  if (state_before == 0 && g_mc.state == 1) ++t.acked_probes;
  if (state_before != 0 && g_mc.state == 0) {
    // 12, 18 and 22 are the last steps of read, write and identify. Leaving state 1 for 0 means
    // the command was refused, and a return from any other state counts as cut short.
    const int reason = (state_before == 12 || state_before == 18 || state_before == 22)
                           ? SIO_TXN_COMPLETED
                       : state_before == 1 ? SIO_TXN_BAD_COMMAND
                                           : SIO_TXN_OTHER_END;
    sio_diag_txn_close(reason);
  }
}

// ---- Byte trace ----

void sio_diag_byte_begin(void) {
  s_note.mc_state = (uint8_t)g_mc.state;
  s_note.device = (uint8_t)g_sio.active_device;
  // The record has one byte for the countdown, so it is clamped and not just cast: 300 is stored
  // as 255, where a cast would give 44, and a negative value becomes 0.
  s_note.countdown = (uint8_t)(g_sio.irq_countdown < 0     ? 0
                               : g_sio.irq_countdown > 255 ? 255
                                                           : g_sio.irq_countdown);
  s_note.aborts = g_sio_counters.mc_abort_count;
}

void sio_diag_byte_end(uint8_t b, bool to_card) {
  // Runs before byte_seq is advanced at the end, so the transaction's byte_seq_last equals the seq
  // of this byte's trace record.
  if (to_card && s_txn_open) txn_update(b, s_note.mc_state);
  SioByteTraceRecord& r = s_trace[s_trace_index];
  r.seq = g_sio_counters.byte_seq;
  r.byte = b;
  r.reply = g_sio.rx_data;
  r.mc_state_before = s_note.mc_state;
  r.mc_state_after = (uint8_t)g_mc.state;
  r.device_before = s_note.device;
  r.device_after = (uint8_t)g_sio.active_device;
  r.ctrl = g_sio.ctrl;
  r.func = g_debug_current_func_addr;
  r.aborted = g_sio_counters.mc_abort_count != s_note.aborts;
  r.legacy_countdown = s_note.countdown;
  r.in_exception = (uint8_t)(psx_get_in_exception() ? 1 : 0);
  r.guest_7514 = guest_byte_7514();
  // Coprocessor 0 register 12 is the CPU's status register. The pointer may still be null, and
  // then 0 is recorded.
  r.cpu_sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
  r.slot0_state = (uint8_t)g_mc_slots[0].state;
  r.slot1_state = (uint8_t)g_mc_slots[1].state;
  s_trace_index = (s_trace_index + 1) % SIO_TRACE_RING;
  ++g_sio_counters.byte_seq;
}

// ---- Interrupt records and the arm audit ----

void sio_diag_irq_record(uint32_t istat_before) {
  // Copies the irq_pending_* notes, so it must run before they are overwritten, and after the
  // raise for istat_after to show it. irq_seq is not advanced here.
  SioIrqRecord& r = s_irq[s_irq_index];
  r.irq_seq = g_sio_counters.irq_seq;
  r.byte_seq = g_sio.irq_pending_byte_seq;
  r.istat_before = istat_before;
  r.istat_after = i_stat;
  r.mc_state = g_sio.irq_pending_mc_state;
  r.active_device = (uint32_t)g_sio.active_device;
  r.ctrl = g_sio.ctrl;
  r.func = g_debug_current_func_addr;
  r.guest_7514 = guest_byte_7514();
  r.source = g_sio.irq_pending_source;
  r.slot = g_sio.irq_pending_slot;
  r.delay = g_sio.irq_pending_delay;
  s_irq_index = (s_irq_index + 1) % SIO_IRQ_RING;
}

void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after,
                               int armed, uint32_t countdown) {
  // Each call adds to count and to at most one reason, the first that fits. A reply with ACK and
  // the interrupt enabled that still was not armed shows only in count.
  SioCardArmAudit& a = s_audit[device == SIO_DEVICE_CARD ? 0 : device == SIO_DEVICE_PAD ? 1 : 2];
  ++a.count;
  if (armed)
    ++a.ack_armed;
  else if (!(stat_after & SIO_STAT_ACK))
    ++a.reply_without_ack;
  else if (!(ctrl & SIO_CTRL_ACK_IRQ_EN))
    ++a.ack_irq_disabled;
  a.ctrl = ctrl;
  a.stat_before = stat_before;
  a.stat_after = stat_after;
  a.countdown = countdown;
}

// Call this once the interrupt has been armed or passed over, because it reads pending_ack and the
// countdown as they stand. A countdown of -1 is recorded as 0xFFFFFFFF.
void sio_diag_arm_audit(uint16_t stat_before) {
  sio_card_arm_audit_record(g_sio.active_device, g_sio.ctrl, stat_before, g_sio.stat,
                            g_sio.pending_ack, (uint32_t)g_sio.irq_countdown);
}

// ---- Reset ----

void sio_diag_clear(void) {
  s_wa = Workaround{};
  s_note = ByteNote{};
  memset(s_trace, 0, sizeof s_trace);
  memset(s_irq, 0, sizeof s_irq);
  memset(s_txn_log, 0, sizeof s_txn_log);
  memset(&s_txn_live, 0, sizeof s_txn_live);
  memset(s_handoff, 0, sizeof s_handoff);
  memset(s_audit, 0, sizeof s_audit);
  s_trace_index = s_irq_index = s_txn_index = s_txn_seq = 0;
  s_handoff_index = s_handoff_count = 0;
  s_txn_open = 0;
}

// ---- Getters ----

uint32_t sio_get_trace(const SioByteTraceRecord** ring, uint32_t* write_index) {
  if (ring) *ring = s_trace;
  if (write_index) *write_index = s_trace_index;
  return g_sio_counters.byte_seq;
}

uint32_t sio_get_irq_ring(const SioIrqRecord** ring, uint32_t* write_index) {
  if (ring) *ring = s_irq;
  if (write_index) *write_index = s_irq_index;
  return g_sio_counters.irq_seq;
}

uint32_t sio_get_card_txns(const SioCardTxn** log, uint32_t* write_index, int* open) {
  if (log) *log = s_txn_log;
  if (write_index) *write_index = s_txn_index;
  if (open) *open = s_txn_open;
  return s_txn_seq;
}

// Null when no transaction is open. The record behind the pointer keeps changing with each card
// byte.
const SioCardTxn* sio_get_card_txn_live(void) {
  return s_txn_open ? &s_txn_live : nullptr;
}

const SioCardHandoffEntry* sio_get_card_handoff(uint32_t* write_index, uint32_t* count) {
  if (write_index) *write_index = s_handoff_index;
  if (count) *count = s_handoff_count;
  return s_handoff;
}

uint32_t sio_card_handoff_cap(void) {
  return SIO_CARD_HANDOFF_RING;
}

int sio_card_handoff_armed(void) {
  return s_wa.handoff_armed;
}

// Writes seven words per device: card at 0-6, pad at 7-13, no device at 14-20. The pad's
// reply_without_ack is therefore out[9]. The countdown is not among them.
void sio_get_card_arm_audit(uint32_t out[21]) {
  if (!out) return;
  for (int i = 0; i < 3; ++i) {
    const SioCardArmAudit& a = s_audit[i];
    const uint32_t v[7] = {a.count, a.ack_armed,   a.reply_without_ack, a.ack_irq_disabled,
                           a.ctrl,  a.stat_before, a.stat_after};
    memcpy(out + 7 * i, v, sizeof v);
  }
}

uint32_t sio_get_card_arm_countdown_after(void) {
  return s_audit[0].countdown;
}

uint64_t sio_get_mc_probe_count(void) {
  return g_sio_counters.mc_probe_count;
}
uint64_t sio_get_mc_ack_count(void) {
  return g_sio_counters.mc_ack_count;
}
uint64_t sio_get_mc_cmd_count(void) {
  return g_sio_counters.mc_cmd_count;
}
uint64_t sio_get_mc_read_count(void) {
  return g_sio_counters.mc_read_count;
}
uint64_t sio_get_mc_read_done(void) {
  return g_sio_counters.mc_read_done;
}
uint32_t sio_get_mc_last_caller(void) {
  return g_sio_counters.mc_last_caller;
}
uint64_t sio_get_mc_abort_count(void) {
  return g_sio_counters.mc_abort_count;
}
uint32_t sio_get_mc_abort_state(void) {
  return g_sio_counters.mc_abort_state;
}
uint32_t sio_get_mc_abort_ctrl(void) {
  return g_sio_counters.mc_abort_ctrl;
}
uint32_t sio_get_mc_max_state(void) {
  return g_sio_counters.mc_max_state;
}

void sio_get_freeze_diag(int32_t* legacy_pending, int32_t* legacy_countdown, uint16_t* stat,
                         uint16_t* ctrl, int* card_active) {
  if (legacy_pending) *legacy_pending = g_sio.irq_pending;
  if (legacy_countdown) *legacy_countdown = g_sio.irq_countdown;
  if (stat) *stat = g_sio.stat;
  if (ctrl) *ctrl = g_sio.ctrl;
  if (card_active) *card_active = card_idle() ? 0 : 1;
}

void sio_get_burst_stats(uint8_t out[80]) {
  if (out) memset(out, 0, 80);
}
