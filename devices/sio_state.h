// Controller port: the state shared by the port's own files (registers and timing in sio.cpp,
// the pad protocol in sio_pad.cpp, the card protocol in sio_card.cpp, the card workarounds
// and diagnostics in sio_card_diag.cpp) and their tests. Nothing else includes it.
#pragma once

#include <stdint.h>

#include "devices/sio.h"

// Registers, byte timing and routing. The member initialisers are the power-on values, so
// sio_init is one assignment.
struct SioPortState {
  uint8_t tx_data = 0;
  uint8_t rx_data = 0xFF;
  uint16_t stat = SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
  uint16_t mode = 0;
  uint16_t ctrl = 0;
  uint16_t baud = 0;

  int32_t active_device = SIO_DEVICE_NONE;
  uint32_t selected_slot = 0;  // CTRL bit 13 when the exchange's first byte was routed

  int32_t shift_active = 0;
  uint8_t shift_byte = 0;
  int32_t shift_remaining = 0;
  uint8_t tx_buffer = 0;
  int32_t tx_buffered = 0;
  int32_t shift_ack_irq_en = 0;      // CTRL bit 12 when the shifting byte was written
  int32_t tx_buffer_ack_irq_en = 0;  // CTRL bit 12 when the buffered byte was written
  int32_t pending_ack = 0;
  int32_t ack_remaining = 0;
  int32_t pending_ack_irq_en = 0;
  int32_t ack_visible_reads = 0;
  int32_t bus_owner = SIO_BUS_NONE;
  uint32_t bus_byte_index = 0;

  // Legacy countdown: only a restored save state arms it.
  int32_t irq_pending = 0;
  int32_t irq_countdown = 0;
  // Noted when an /ACK is scheduled, for the interrupt that follows.
  uint8_t irq_pending_source = 0;  // 1 card, 2 pad or other
  uint8_t irq_pending_slot = 0;
  uint8_t irq_pending_delay = 0;
  uint8_t irq_pending_mc_state = 0;
  uint32_t irq_pending_byte_seq = 0;

  uint32_t mc_slot = 0;  // card slot of the current card command
};

// One card's protocol state: the live set for the card addressed now, and one record per
// slot so that the two cards stay independent.
struct McSlotState {
  uint32_t state = 0;  // 0 idle, waiting for the probe byte
  uint8_t cmd = 0;
  uint16_t sector = 0;
  uint8_t sector_msb = 0;
  uint8_t sector_lsb = 0;
  uint8_t data[128] = {};
  int32_t data_idx = 0;
  uint8_t checksum = 0;  // reads: the checksum to send; writes: the status byte to send
  uint8_t flag = MC_FLAG_FRESH;
};

// Pads on the two ports and the shared pad protocol state.
struct SioPadState {
  uint8_t connected = 0;  // bit p: a pad is plugged into port p
  uint16_t buttons[2] = {0xFFFF, 0xFFFF};
  uint8_t stick[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};
  uint8_t analog[2] = {0, 0};
  uint8_t in_config[2] = {0, 0};
  uint8_t locked[2] = {0, 0};
  int8_t type_req[2] = {-1, -1};  // 0 digital, 1 analog, -1 none
  uint8_t supports_config[2] = {1, 1};
  uint8_t rumble_map[2][SIO_PAD_RUMBLE_MAP_LEN] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                                   {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  uint8_t rumble_small[2] = {0, 0};
  uint8_t rumble_large[2] = {0, 0};

  int32_t state = SIO_PAD_IDLE;
  int32_t active_logical = -1;
  uint8_t current_cmd = 0;
  uint8_t response[8] = {};
  uint8_t response_len = 0;
  uint8_t response_idx = 0;
};

// Counters: they survive sio_init (the diagnostics read them across resets).
struct SioCounters {
  uint64_t tx_writes = 0;
  uint64_t tx_gated = 0;
  uint32_t last_ctrl_on_tx = 0;
  uint64_t advance_called = 0;
  uint64_t advance_with_work = 0;
  uint64_t bytes_buffered = 0;
  uint64_t bytes_dropped_busy = 0;
  uint64_t buffer_promotions = 0;
  uint64_t card_promotions = 0;
  uint64_t pad_bytes_during_card_data = 0;
  uint64_t shifts_completed = 0;
  uint64_t acks_delivered = 0;
  uint32_t byte_seq = 0;  // bytes routed so far
  uint32_t irq_seq = 0;   // port interrupts raised
  uint32_t debug_poll_counter = 0;  // wraps: 2^32 is a multiple of the debug poll period
  // Memory-card protocol.
  uint64_t mc_probe_count = 0;
  uint64_t mc_ack_count = 0;
  uint64_t mc_cmd_count = 0;
  uint64_t mc_read_count = 0;
  uint64_t mc_read_done = 0;
  uint32_t mc_last_caller = 0;
  uint64_t mc_abort_count = 0;
  uint32_t mc_abort_state = 0;
  uint32_t mc_abort_ctrl = 0;
  uint32_t mc_max_state = 0;
};

extern SioPortState g_sio;
extern McSlotState g_mc;  // live card state; its FLAG survives sio_init
extern McSlotState g_mc_slots[2];
extern SioPadState g_sio_pads;
extern SioCounters g_sio_counters;

// 1 when a register access's tick (sio_tick(0)) has no event to act on and moves no next
// event (no shift or /ACK due at this very cycle, no access-counted interrupt countdown), and
// the scheduled events have seen the latest byte (`seq_seen`, g_port_seq_seen), which the
// next service stamps and so must not be put off. Inline: every status poll asks it.
static inline int sio_is_quiet(uint32_t seq_seen) {
  if (g_sio_counters.byte_seq != seq_seen) return 0;
  if (g_sio.irq_pending && g_sio.irq_countdown > 0) return 0;
  if (!g_sio_timing_active) return 1;  // no shift and no /ACK in flight
  return !(g_sio.shift_active && g_sio.shift_remaining <= 0) &&
         !(g_sio.pending_ack && g_sio.ack_remaining <= 0);
}

// Card protocol: one routed byte; sets RX and ORs STAT bits 0-2 (and 7 when it
// acknowledges). -> the state before the byte.
uint32_t mc_process_byte(uint8_t b);
// 1 when the live card command, routed b, goes on: it neither ends nor fails.
int mc_byte_keeps_command(uint8_t b);

// Pad protocol: one routed byte; sets RX and ORs STAT bits 0-2 (and 7 when it acknowledges).
void pad_process_byte(uint8_t b);
// Pad protocol back to idle (deselect, reset).
void sio_pad_protocol_idle(void);
// The pads' power-on state.
void sio_pad_reset(void);

// ---- Card workarounds and diagnostics (sio_card_diag.cpp) ----
// Routing of one byte: begin notes the state before it, end appends the byte-trace record
// and, when the byte went to the card, updates the open transaction (closing it when the
// card went idle).
void sio_diag_byte_begin(void);
void sio_diag_byte_end(uint8_t b, bool to_card);
void sio_diag_txn_open(void);  // when none is open
void sio_diag_txn_close(int reason);  // when one is open
void sio_diag_txn_drop(void);  // power-on: an open record is dropped, not archived
void sio_diag_abort(uint32_t state, uint16_t ctrl);  // a card command was abandoned
void sio_diag_data_write(uint8_t b);                  // hand-off bookkeeping of a data write
void sio_diag_handoff(int kind, uint8_t byte);        // written only while armed
void sio_diag_card_irq(void);  // a card /ACK interrupt was raised
void sio_diag_irq_record(uint32_t istat_before);
void sio_diag_arm_audit(uint16_t stat_before);  // after a byte of the synchronous pad option
int sio_diag_unstick_pending(void);
// Back to the start of a run: rings and transaction log empty, hand-off disarmed, no
// unstick or hold episode (the workaround switch keeps its value). The port itself never
// calls it: a test starts from here.
void sio_diag_clear(void);
