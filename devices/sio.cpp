// Controller port: registers, byte timing, /ACK and routing.
//
// Design. A select period starts when CTRL bit 1 rises and ends when it falls (deselect) or
// at a reset. Inside it the guest writes bytes to the data register; each one shifts for
// SIO_BYTE_CYCLES (shift_active, shift_remaining), one more may wait in the transmit buffer
// and a third is dropped. When a shift completes (shift_complete) the byte is routed
// (process_byte) to the device that owns the exchange: the pad protocol (sio_pad.cpp) or the
// card slot. The device sets RX and, when it acknowledges, STAT bit 7; that bit is only the
// signal to schedule an /ACK SIO_ACK_DELAY cycles later (pending_ack, ack_remaining), and
// STAT bit 7 reads low until the /ACK arrives (fire_ack). The /ACK stays visible for two
// status reads and raises interrupt line 7 when the byte's latched CTRL bit 12 (or the
// current one) allows it.
//
// Time moves only in pace_walk, which handles at most one event per call: the device service
// slices its steps at sio_cycles_to_irq, so no event is skipped. Invariants: tx_buffered
// implies shift_active; g_sio_timing_active is set while a shift, a buffered byte or an /ACK
// is in flight (it may stay set a little longer, never the other way round).
//
// Memory cards: bytes after 0x81 go to the card protocol (sio_card.cpp) for the slot of the
// selected port. The live card state is loaded from that slot's record at the probe, saved
// into it when a pad select interrupts a command, and at deselect each record keeps only its
// FLAG and data.
//
// Every routed byte, port interrupt and card transaction is also noted for the diagnostics,
// and the card pacing workarounds run at transaction ends, deselects and ticks
// (sio_card_diag.cpp).
#include "devices/sio.h"

#include <stdlib.h>
#include <string.h>

#include "debug/card_data_writes.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "devices/sio_state.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_dispatch.h"

// ---- Constants ----

static const int32_t SYNC_ACK_CYCLES = SIO_BYTE_CYCLES + SIO_ACK_DELAY;  // 1,258
static const int32_t DEBUG_POLL_EVERY = 1024;                            // register accesses
static const int EVENT_KIND_ACK_SCHEDULED = 9;
static const int EVENT_KIND_IRQ_RAISED = 10;
static const int EVENT_TAG_SIO = 28;
static const uint32_t ISTAT_SIO = 1u << SIO_IRQ_LINE;

// ---- State ----

SioPortState g_sio;
SioCounters g_sio_counters;
int32_t g_sio_timing_active = 0;

// ---- Helpers ----

static bool timing_in_flight(void) {
  return g_sio.shift_active || g_sio.tx_buffered || g_sio.pending_ack;
}

static void cancel_timing(void) {
  g_sio.shift_active = 0;
  g_sio.shift_byte = 0;
  g_sio.shift_remaining = 0;
  g_sio.tx_buffer = 0;
  g_sio.tx_buffered = 0;
  g_sio.shift_ack_irq_en = 0;
  g_sio.tx_buffer_ack_irq_en = 0;
  g_sio.pending_ack = 0;
  g_sio.ack_remaining = 0;
  g_sio.pending_ack_irq_en = 0;
}

static void poll_debug_server(void) {
  if (++g_sio_counters.debug_poll_counter % DEBUG_POLL_EVERY == 0) debug_server_poll();
}

static void annotate_irq(void) {
  g_sio.irq_pending_source = g_sio.active_device == SIO_DEVICE_CARD ? 1 : 2;
  g_sio.irq_pending_slot =
      (uint8_t)(g_sio.active_device == SIO_DEVICE_CARD ? g_sio.mc_slot : g_sio.selected_slot);
  g_sio.irq_pending_delay = (uint8_t)SIO_ACK_DELAY;
  g_sio.irq_pending_mc_state = (uint8_t)g_mc.state;
  g_sio.irq_pending_byte_seq = g_sio_counters.byte_seq;
}

static void schedule_ack(int32_t cycles, int32_t irq_en) {
  g_sio.pending_ack = 1;
  g_sio.ack_remaining = cycles;
  g_sio.pending_ack_irq_en = irq_en;
  g_sio_timing_active = 1;
}

static void raise_port_irq(int value) {
  const uint32_t before = i_stat;
  g_sio.stat |= SIO_STAT_IRQ;
  psx_irq_raise(SIO_IRQ_LINE, 0);
  event_ring_record_aux(EVENT_KIND_IRQ_RAISED, EVENT_TAG_SIO, value);
  sio_diag_irq_record(before);
  ++g_sio_counters.irq_seq;
}

// ---- Routing ----

static bool s_routed_to_card = false;  // the byte being routed went to the card protocol

static void card_process_byte(uint8_t b) {
  mc_process_byte(b);
  s_routed_to_card = true;
}

static void clear_slot_records(void) {
  for (McSlotState& r : g_mc_slots) {
    const uint8_t flag = r.flag;
    uint8_t data[sizeof r.data];
    memcpy(data, r.data, sizeof data);
    r = McSlotState{};
    r.flag = flag;
    memcpy(r.data, data, sizeof data);
  }
}

static void answer_nobody(void) {
  g_sio.rx_data = 0xFF;
  g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
}

static void card_probe(void) {
  g_mc = g_mc_slots[g_sio.selected_slot & 1];
  if (g_mc.state != 0) {  // an interrupted command is abandoned
    sio_diag_abort(g_mc.state, g_sio.ctrl);
    sio_diag_txn_close(SIO_TXN_ABANDONED);
    g_mc.state = 0;
  }
  g_sio.active_device = SIO_DEVICE_CARD;
  g_sio.mc_slot = g_sio.selected_slot;
  ++g_sio_counters.mc_probe_count;
  g_sio_counters.mc_last_caller = g_debug_current_func_addr;
  sio_diag_txn_open();
}

static void route_byte(uint8_t b);

static void process_byte(uint8_t b) {
  sio_diag_byte_begin();
  s_routed_to_card = false;
  route_byte(b);
  sio_diag_byte_end(b, s_routed_to_card);
}

static void route_byte(uint8_t b) {
  if (g_sio.active_device == SIO_DEVICE_CARD) {
    if (g_mc.state != 0) {
      card_process_byte(b);
      return;
    }
    if (b == SIO_ADDR_CARD) {
      sio_diag_txn_open();  // probed again on the same select
      card_process_byte(b);
      return;
    }
    g_sio.active_device = SIO_DEVICE_NONE;
    g_sio.selected_slot = (g_sio.ctrl & SIO_CTRL_PORT2) ? 1 : 0;
    if (b == SIO_ADDR_PAD) {
      g_sio.active_device = SIO_DEVICE_PAD;
      pad_process_byte(b);
    } else {
      answer_nobody();
    }
    return;
  }
  if (g_sio.active_device == SIO_DEVICE_PAD) {
    pad_process_byte(b);
    return;
  }
  g_sio.selected_slot = (g_sio.ctrl & SIO_CTRL_PORT2) ? 1 : 0;
  if (b == SIO_ADDR_CARD) {
    card_probe();
    card_process_byte(b);
  } else if (b == SIO_ADDR_PAD) {
    if (g_mc.state != 0) {
      g_mc_slots[g_sio.mc_slot & 1] = g_mc;
      g_mc.state = 0;
    }
    g_sio.active_device = SIO_DEVICE_PAD;
    pad_process_byte(b);
  } else {
    const uint32_t slot = g_sio.selected_slot & 1;
    g_mc = g_mc_slots[slot];
    if (g_mc.state != 0 && slot == g_sio.mc_slot) {
      g_sio.active_device = SIO_DEVICE_CARD;  // the suspended card command resumes
      sio_diag_txn_open();
      card_process_byte(b);
      return;
    }
    if (g_mc.state != 0) sio_diag_txn_close(SIO_TXN_OTHER_SLOT);
    g_mc.state = 0;
    answer_nobody();
  }
}

// ---- Timing ----

static void start_shift(uint8_t b, int32_t irq_en) {
  g_sio.shift_active = 1;
  g_sio.shift_byte = b;
  g_sio.shift_remaining = SIO_BYTE_CYCLES;
  g_sio.shift_ack_irq_en = irq_en;
}

static void shift_complete(void) {
  if (g_sio.shift_byte == SIO_ADDR_PAD && g_mc.state >= 10 && g_mc.state <= 12)
    ++g_sio_counters.pad_bytes_during_card_data;
  process_byte(g_sio.shift_byte);
  ++g_sio_counters.shifts_completed;
  g_sio.shift_active = 0;
  annotate_irq();
  if (g_sio.stat & SIO_STAT_ACK) schedule_ack(SIO_ACK_DELAY, g_sio.shift_ack_irq_en);
  if (!g_sio.tx_buffered) {
    g_sio.stat = (uint16_t)((g_sio.stat & ~SIO_STAT_ACK) | SIO_STAT_TX_READY | SIO_STAT_RX_READY |
                            SIO_STAT_TX_DONE);
    if (!g_sio.pending_ack) g_sio_timing_active = 0;
    return;
  }
  start_shift(g_sio.tx_buffer, g_sio.tx_buffer_ack_irq_en);
  g_sio.tx_buffered = 0;
  g_sio.tx_buffer = 0;
  g_sio.tx_buffer_ack_irq_en = 0;
  ++g_sio.bus_byte_index;
  g_sio.stat = (uint16_t)((g_sio.stat & ~SIO_STAT_ACK) | SIO_STAT_RX_READY | SIO_STAT_TX_DONE);
  ++g_sio_counters.buffer_promotions;
  if (g_sio.bus_owner == SIO_BUS_CARD) ++g_sio_counters.card_promotions;
}

static void fire_ack(void) {
  g_sio.stat |= SIO_STAT_ACK;
  g_sio.ack_visible_reads = 2;
  if (!g_sio.pending_ack_irq_en && !(g_sio.ctrl & SIO_CTRL_ACK_IRQ_EN)) {
    g_sio.pending_ack_irq_en = 0;
    if (!timing_in_flight()) g_sio_timing_active = 0;
    return;
  }
  const bool pad_exchange = g_sio.irq_pending_source != 1 && g_sio.active_device != SIO_DEVICE_CARD;
  if (pad_exchange || !(i_stat & ISTAT_SIO)) {
    g_sio.pending_ack_irq_en = 0;
    if (!pad_exchange) sio_diag_card_irq();
    raise_port_irq(0);
    ++g_sio_counters.acks_delivered;
    if (!timing_in_flight()) g_sio_timing_active = 0;
    return;
  }
  // A card's /ACK never stacks on an unacknowledged port interrupt: try again shortly.
  schedule_ack(SIO_ACK_RETRY, 1);
  sio_diag_handoff(SIO_HANDOFF_IRQ_REDEFERRED, 0);
}

static void pace_walk(int32_t n) {
  const bool shift_due = g_sio.shift_active && g_sio.shift_remaining <= 0;
  const bool ack_due = g_sio.pending_ack && g_sio.ack_remaining <= 0;
  if (n <= 0 && !shift_due && !ack_due) return;
  enum { NONE, SHIFT, ACK } event = NONE;
  int32_t step = n;
  if (g_sio.shift_active && g_sio.shift_remaining > 0 && g_sio.shift_remaining <= n) {
    step = g_sio.shift_remaining;
    event = SHIFT;
  }
  if (g_sio.pending_ack && g_sio.ack_remaining > 0 &&
      (g_sio.ack_remaining < step || (g_sio.ack_remaining == step && event != SHIFT))) {
    step = g_sio.ack_remaining;
    event = ACK;
  }
  if (shift_due) {
    step = 0;
    event = SHIFT;
  } else if (ack_due) {
    step = 0;
    event = ACK;
  }
  if (g_sio.shift_active) g_sio.shift_remaining -= step;
  if (g_sio.pending_ack) g_sio.ack_remaining -= step;
  if (event == ACK) {
    g_sio.pending_ack = 0;
    g_sio.ack_remaining = 0;
    fire_ack();
  } else if (event == SHIFT) {
    shift_complete();
  }
}

static void serve_legacy_countdown(void) {
  if (!g_sio.irq_pending || g_sio.irq_countdown <= 0) return;
  if (--g_sio.irq_countdown > 0) return;
  g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE | SIO_STAT_ACK;
  g_sio.irq_pending = 0;
  g_sio.ack_visible_reads = 2;
  raise_port_irq(1);
}

// ---- Registers ----

static void deselect(void) {
  int32_t redeferred = 0, redeferred_count = 0;
  if (g_sio.active_device == SIO_DEVICE_CARD) {
    if (g_sio.shift_active && g_sio.shift_remaining <= 0) shift_complete();
    if (g_sio.pending_ack) {
      g_sio.pending_ack = 0;
      g_sio.ack_remaining = 0;
      sio_diag_handoff(SIO_HANDOFF_DESELECT_ACK, 0);
      fire_ack();
      if (g_sio.pending_ack) {
        redeferred = 1;
        redeferred_count = g_sio.ack_remaining;
      }
    }
  }
  if (g_sio.active_device == SIO_DEVICE_CARD && g_mc.state != 0)
    sio_diag_txn_close(SIO_TXN_OTHER_END);
  if (g_sio.active_device == SIO_DEVICE_CARD && g_sio.mc_slot <= 1)
    g_mc_slots[g_sio.mc_slot].flag = g_mc.flag;
  g_mc.state = 0;
  clear_slot_records();
  sio_pad_protocol_idle();
  g_sio.active_device = SIO_DEVICE_NONE;
  cancel_timing();
  g_sio.bus_owner = SIO_BUS_NONE;
  g_sio.bus_byte_index = 0;
  g_sio_timing_active = 0;
  if (redeferred) {
    schedule_ack(redeferred_count > 0 ? redeferred_count : SIO_ACK_RETRY, 1);
    g_sio.irq_pending_source = 1;
  }
  g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
  yxo_card_unstick_maybe();
}

static bool sync_pad_rx_enabled(void) {
  static int s_on = -1;
  if (s_on < 0) {
    const char* v = getenv("PSX_SIO_PAD_SYNC_RX");
    s_on = v && v[0] == '1';
  }
  return s_on == 1;
}

static void write_data(uint8_t b) {
  g_sio.tx_data = b;
  ++g_sio_counters.tx_writes;
  g_sio_counters.last_ctrl_on_tx = g_sio.ctrl;
  sio_diag_data_write(b);
  if (!(g_sio.ctrl & SIO_CTRL_TX_ENABLE)) {
    ++g_sio_counters.tx_gated;
    return;
  }
  if (sync_pad_rx_enabled() && g_sio.active_device != SIO_DEVICE_CARD &&
      (b == SIO_ADDR_PAD || g_sio.active_device == SIO_DEVICE_PAD ||
       g_sio.bus_owner == SIO_BUS_PAD)) {
    // Synchronous option: the pad answers at once and only the /ACK is timed.
    const uint16_t stat_before = g_sio.stat;
    cancel_timing();
    g_sio.bus_owner = SIO_BUS_PAD;
    ++g_sio.bus_byte_index;
    g_sio_timing_active = 0;
    process_byte(b);
    if ((g_sio.stat & SIO_STAT_ACK) && (g_sio.ctrl & SIO_CTRL_ACK_IRQ_EN)) {
      g_sio.stat &= (uint16_t) ~(SIO_STAT_TX_READY | SIO_STAT_TX_DONE | SIO_STAT_ACK);
      annotate_irq();
      g_sio.irq_pending_source = 2;
      schedule_ack(SYNC_ACK_CYCLES, 1);
      event_ring_record_aux(EVENT_KIND_ACK_SCHEDULED, EVENT_TAG_SIO, SYNC_ACK_CYCLES);
    } else {
      g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
    }
    sio_diag_arm_audit(stat_before);
    return;
  }
  if (g_sio.bus_byte_index == 0)
    g_sio.bus_owner = b == SIO_ADDR_CARD  ? SIO_BUS_CARD
                      : b == SIO_ADDR_PAD ? SIO_BUS_PAD
                                          : SIO_BUS_OTHER;
  ++g_sio.bus_byte_index;
  const int32_t irq_en = (g_sio.ctrl & SIO_CTRL_ACK_IRQ_EN) ? 1 : 0;
  if (!g_sio.shift_active) {
    start_shift(b, irq_en);
    g_sio.stat &= (uint16_t) ~(SIO_STAT_TX_READY | SIO_STAT_TX_DONE);
    g_sio_timing_active = 1;
  } else if (!g_sio.tx_buffered) {
    g_sio.tx_buffer = b;
    g_sio.tx_buffered = 1;
    g_sio.tx_buffer_ack_irq_en = irq_en;
    g_sio.stat &= (uint16_t)~SIO_STAT_TX_DONE;
    ++g_sio_counters.bytes_buffered;
  } else {
    ++g_sio_counters.bytes_dropped_busy;
  }
}

static void reset_port(uint16_t v) {
  if (sio_card_protocol_active()) sio_diag_abort(g_mc.state, v);
  sio_diag_txn_close(SIO_TXN_PORT_RESET);
  g_sio.stat = SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
  g_sio.mode = g_sio.ctrl = g_sio.baud = 0;
  sio_pad_protocol_idle();
  g_mc.state = 0;
  g_mc_slots[0].state = g_mc_slots[1].state = 0;
  g_sio.active_device = SIO_DEVICE_NONE;
  g_sio.irq_pending = 0;
  g_sio.irq_countdown = 0;
  g_sio.ack_visible_reads = 0;
  cancel_timing();
  g_sio.bus_owner = SIO_BUS_NONE;
  g_sio.bus_byte_index = 0;
  g_sio_timing_active = 0;
}

static void write_ctrl(uint16_t v) {
  const uint16_t o = g_sio.ctrl;
  g_sio.ctrl = v;
  if (v & SIO_CTRL_ACK) {
    g_sio.stat &= (uint16_t) ~(SIO_STAT_ACK | SIO_STAT_IRQ);
    g_sio.ack_visible_reads = 0;
  }
  if (v & SIO_CTRL_RESET) reset_port(v);
  if (!(o & SIO_CTRL_SELECT) && (v & SIO_CTRL_SELECT)) {
    g_sio.bus_owner = SIO_BUS_NONE;
    g_sio.bus_byte_index = 0;
  }
  if ((o & SIO_CTRL_TX_ENABLE) && !(v & SIO_CTRL_TX_ENABLE) && timing_in_flight()) {
    cancel_timing();
    if (!(v & SIO_CTRL_SELECT)) {
      g_sio.bus_owner = SIO_BUS_NONE;
      g_sio.bus_byte_index = 0;
    }
    g_sio_timing_active = 0;
    g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
  }
  if ((o & SIO_CTRL_SELECT) && !(v & SIO_CTRL_SELECT)) deselect();
}

uint32_t sio_read(uint32_t addr) {
  poll_debug_server();
  sio_tick(0);
  switch (addr - SIO_BASE) {
    case SIO_REG_DATA:
      g_sio.stat &= (uint16_t)~SIO_STAT_RX_READY;
      if (g_sio.active_device == SIO_DEVICE_CARD && g_mc.state >= 10 && g_mc.state <= 12)
        card_data_writes_arm(g_sio.rx_data, (uint16_t)g_mc.state, (uint8_t)g_mc.data_idx,
                             (uint8_t)g_sio.mc_slot);
      return g_sio.rx_data;
    case SIO_REG_STAT: {
      const uint16_t v = g_sio.stat;
      if (g_sio.ack_visible_reads > 0 && --g_sio.ack_visible_reads == 0)
        g_sio.stat &= (uint16_t)~SIO_STAT_ACK;
      return v;
    }
    case SIO_REG_MODE:
      return g_sio.mode;
    case SIO_REG_CTRL:
      return g_sio.ctrl;
    case SIO_REG_BAUD:
      return g_sio.baud;
    default:
      return 0;
  }
}

void sio_write(uint32_t addr, uint32_t value, uint32_t width) {
  (void)width;
  poll_debug_server();
  switch (addr - SIO_BASE) {
    case SIO_REG_DATA:
      write_data((uint8_t)value);
      break;
    case SIO_REG_MODE:
      g_sio.mode = (uint16_t)value;
      break;
    case SIO_REG_CTRL:
      write_ctrl((uint16_t)value);
      break;
    case SIO_REG_BAUD:
      g_sio.baud = (uint16_t)value;
      break;
    default:
      break;
  }
  sio_tick(0);
}

// ---- Service ----

void sio_tick(uint32_t cycles) {
  if (cycles > 0) pace_walk(cycles > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)cycles);
  serve_legacy_countdown();
  if (sio_diag_unstick_pending()) yxo_card_unstick_maybe();
}

void sio_advance(uint32_t cycles) {
  if (cycles == 0) return;
  ++g_sio_counters.advance_called;
  if (!g_sio_timing_active) return;
  ++g_sio_counters.advance_with_work;
  pace_walk(cycles > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)cycles);
}

void sio_tick_quantum(void) {
  sio_tick(64);
}

// The port's next event within mask; with line_only, a byte that keeps the card's command going
// counts only at its /ACK: it ends its transaction nowhere and changes only the port and the
// card, so that is the first the rest of the machine sees of it.
static uint32_t cycles_to_event(uint32_t mask, bool line_only) {
  if (!(mask & ISTAT_SIO)) return 0xFFFFFFFFu;
  uint32_t r =
      (g_sio.irq_pending && g_sio.irq_countdown > 0) ? (uint32_t)g_sio.irq_countdown : 0xFFFFFFFFu;
  if (!g_sio_timing_active) return r;
  if (g_sio.pending_ack && g_sio.ack_remaining > 0 && (uint32_t)g_sio.ack_remaining < r)
    r = (uint32_t)g_sio.ack_remaining;
  if (g_sio.shift_active && g_sio.shift_remaining > 0) {
    const bool unseen = line_only && g_sio.active_device == SIO_DEVICE_CARD &&
                        mc_byte_keeps_command(g_sio.shift_byte);
    const uint32_t at = (uint32_t)g_sio.shift_remaining + (unseen ? (uint32_t)SIO_ACK_DELAY : 0u);
    if (at < r) r = at;
  }
  return r;
}

uint32_t sio_cycles_to_irq(uint32_t mask) {
  return cycles_to_event(mask, false);
}

uint32_t sio_cycles_to_line(uint32_t mask) {
  return cycles_to_event(mask, true);
}

uint16_t sio_peek_stat(void) {
  return g_sio.stat;
}

int sio_stat_read_is_plain(uint16_t* value) {
  // The read's tick would act on a countdown, the /ACK bit would drop after its last visible
  // read, or a card workaround waits for the tick.
  if (g_sio.ack_visible_reads > 0 || (g_sio.irq_pending && g_sio.irq_countdown > 0) || sio_diag_unstick_pending())
    return 0;
  *value = g_sio.stat;
  return 1;
}

void sio_note_skipped_stat_reads(uint64_t n) {
  // The debug server is polled once per so many accesses: once here if the skipped reads
  // passed such a count. The count wraps as the reads would have wrapped it (2^32 is a
  // multiple of that period).
  const uint64_t before = g_sio_counters.debug_poll_counter;
  const uint64_t after = before + n;
  g_sio_counters.debug_poll_counter = (uint32_t)after;
  if (after / (uint64_t)DEBUG_POLL_EVERY != before / (uint64_t)DEBUG_POLL_EVERY) debug_server_poll();
}
uint16_t sio_peek_ctrl(void) {
  return g_sio.ctrl;
}
uint8_t sio_peek_rx_data(void) {
  return g_sio.rx_data;
}
uint32_t sio_get_seq(void) {
  return g_sio_counters.byte_seq;
}

// ---- Reset ----

void sio_init(void) {
  g_sio = SioPortState{};
  g_mc.state = 0;
  g_mc_slots[0] = McSlotState{};
  g_mc_slots[1] = McSlotState{};
  sio_pad_reset();
  g_sio_timing_active = 0;
  sio_diag_txn_drop();
}

// ---- Diagnostics ----

uint64_t sio_get_tx_writes(void) {
  return g_sio_counters.tx_writes;
}
uint64_t sio_get_tx_gated(void) {
  return g_sio_counters.tx_gated;
}
uint32_t sio_get_last_ctrl_on_tx(void) {
  return g_sio_counters.last_ctrl_on_tx;
}
uint64_t sio_get_advance_called(void) {
  return g_sio_counters.advance_called;
}
uint64_t sio_get_advance_with_work(void) {
  return g_sio_counters.advance_with_work;
}

void sio_get_pace_state(SioPaceState* out) {
  if (!out) return;
  const uint64_t v[16] = {1,
                          64,
                          (uint64_t)g_sio.shift_active,
                          (uint64_t)(int64_t)g_sio.shift_remaining,
                          (uint64_t)g_sio.tx_buffered,
                          (uint64_t)g_sio.pending_ack,
                          (uint64_t)(int64_t)g_sio.ack_remaining,
                          (uint64_t)g_sio.bus_owner,
                          g_sio.bus_byte_index,
                          g_sio_counters.bytes_buffered,
                          g_sio_counters.bytes_dropped_busy,
                          0,
                          g_sio_counters.buffer_promotions,
                          g_sio_counters.card_promotions,
                          g_sio_counters.pad_bytes_during_card_data,
                          0};
  for (int i = 0; i < 16; ++i) out->v[i] = v[i];
}
