// Controller port (the console's first serial port): the six registers at 0x1F801040, the
// per-byte shift timing with its one-byte transmit buffer, /ACK and interrupt line 7, and the
// routing of each byte to the pad on the selected port or to its memory-card slot; the pads
// themselves and the host's pad interface.
//
// One instance, file-local state, emulation thread only. The memory map calls sio_read and
// sio_write; the device service steps the timing with sio_advance in slices bounded by
// sio_cycles_to_irq.
#pragma once

#include <stdint.h>

// ---- Registers and their bits ----
enum : uint32_t {
  SIO_BASE = 0x1F801040u,
  SIO_REG_DATA = 0x0,
  SIO_REG_STAT = 0x4,
  SIO_REG_MODE = 0x8,
  SIO_REG_CTRL = 0xA,
  SIO_REG_BAUD = 0xE,
};

enum : uint16_t {
  SIO_STAT_TX_READY = 1u << 0,
  SIO_STAT_RX_READY = 1u << 1,
  SIO_STAT_TX_DONE = 1u << 2,
  SIO_STAT_ACK = 1u << 7,  // /ACK input level
  SIO_STAT_IRQ = 1u << 9,

  SIO_CTRL_TX_ENABLE = 1u << 0,
  SIO_CTRL_SELECT = 1u << 1,
  SIO_CTRL_ACK = 1u << 4,    // write only: acknowledge STAT bits 7 and 9
  SIO_CTRL_RESET = 1u << 6,  // write only
  SIO_CTRL_ACK_IRQ_EN = 1u << 12,
  SIO_CTRL_PORT2 = 1u << 13,
};

// Timing in guest cycles: a byte shifts for 1,088 cycles after the data write, the device's
// /ACK comes 170 cycles after the shift, and a card /ACK that cannot be delivered yet is
// retried every 16 cycles.
enum : int32_t {
  SIO_BYTE_CYCLES = 1088,
  SIO_ACK_DELAY = 170,
  SIO_ACK_RETRY = 16,
};

enum : uint32_t { SIO_IRQ_LINE = 7 };

enum { SIO_DEVICE_NONE = 0, SIO_DEVICE_PAD = 1, SIO_DEVICE_CARD = 2 };
enum { SIO_BUS_NONE = 0, SIO_BUS_CARD = 1, SIO_BUS_PAD = 2, SIO_BUS_OTHER = 3 };

// First bytes of an exchange.
enum : uint8_t { SIO_ADDR_PAD = 0x01, SIO_ADDR_CARD = 0x81 };

// ---- Memory-card protocol ----
enum : uint8_t {
  MC_CMD_READ = 0x52,      // 'R'
  MC_CMD_IDENTIFY = 0x53,  // 'S'
  MC_CMD_WRITE = 0x57,     // 'W'
  MC_STATUS_GOOD = 0x47,   // 'G'
  MC_STATUS_BAD = 0x4E,    // 'N'
  MC_FLAG_FRESH = 0x08,    // until the card completes a write command
};
int sio_card_protocol_active(void);  // a card command is under way or suspended

// ---- Pad protocol ----
enum : uint8_t {
  PAD_ID_DIGITAL = 0x41,
  PAD_ID_ANALOG = 0x73,
  PAD_ID_CONFIG = 0xF3,
  PAD_ID_HIGH = 0x5A,

  PAD_CMD_POLL = 0x42,
  PAD_CMD_CONFIG = 0x43,
  PAD_CMD_SET_MODE = 0x44,
  PAD_CMD_STATUS = 0x45,
  PAD_CMD_CONST_46 = 0x46,
  PAD_CMD_CONST_47 = 0x47,
  PAD_CMD_CONST_4C = 0x4C,
  PAD_CMD_RUMBLE_MAP = 0x4D,
  PAD_CMD_CONST_4F = 0x4F,

  PAD_MOTOR_SMALL = 0x00,
  PAD_MOTOR_LARGE = 0x01,
};
enum { SIO_PAD_IDLE = 0, SIO_PAD_SELECTED = 1, SIO_PAD_REPLYING = 2 };
enum { SIO_PAD_RUMBLE_MAP_LEN = 6 };

// Button bits of the pad word (active low: 0 = pressed).
enum : uint16_t {
  PAD_BTN_SELECT = 1u << 0,
  PAD_BTN_L3 = 1u << 1,
  PAD_BTN_R3 = 1u << 2,
  PAD_BTN_START = 1u << 3,
  PAD_BTN_UP = 1u << 4,
  PAD_BTN_RIGHT = 1u << 5,
  PAD_BTN_DOWN = 1u << 6,
  PAD_BTN_LEFT = 1u << 7,
  PAD_BTN_L2 = 1u << 8,
  PAD_BTN_R2 = 1u << 9,
  PAD_BTN_L1 = 1u << 10,
  PAD_BTN_R1 = 1u << 11,
  PAD_BTN_TRIANGLE = 1u << 12,
  PAD_BTN_CIRCLE = 1u << 13,
  PAD_BTN_CROSS = 1u << 14,
  PAD_BTN_SQUARE = 1u << 15,
};

// ---- Port ----
void sio_init(void);  // power-on; keeps the legacy switch, the multitap setting and the counters
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value, uint32_t width);
void sio_tick(uint32_t cycles);  // register accesses pass 0
void sio_advance(uint32_t cycles);
void sio_tick_quantum(void);
uint32_t sio_cycles_to_irq(uint32_t mask);  // 0xFFFFFFFF for none
// For a skip over a wait that does not read the port's status: the cycles until the port can
// next change anything outside its own registers and the card's (its interrupt line, within
// mask, or the end of a card transaction); no sooner than sio_cycles_to_irq, 0xFFFFFFFF for none.
uint32_t sio_cycles_to_line(uint32_t mask);
uint16_t sio_peek_stat(void);
// For a skip over a busy-wait on the port status: 1 with what a status read would return now
// when such a read changes nothing but the port's count of register accesses, else 0.
int sio_stat_read_is_plain(uint16_t* value);
// Counts n status reads that such a skip stood in for, as if they had been made.
void sio_note_skipped_stat_reads(uint64_t n);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
uint32_t sio_get_seq(void);  // bytes routed so far: a progress mark for the scheduler

extern int32_t g_sio_timing_active;  // a shift, a buffered byte or an /ACK is in flight

// ---- Memory-card pacing workarounds (the interrupt controller and the present path ask) ----
// The game's card driver keeps its state in three words of guest RAM; while they show a
// transfer still waiting (W1 >= 0 and W3 == 0) the port keeps interrupt line 7 unmasked and
// re-raises it in measured pulses. PSX_YXO_CARD_UNSTICK beginning with '0' turns this off.
enum : uint32_t {
  SIO_YXO_CARD_W1 = 0x800A6C10u,  // signed
  SIO_YXO_CARD_W2 = 0x800B4E30u,
  SIO_YXO_CARD_W3 = 0x800B4E38u,
  SIO_UNSTICK_COOLDOWN = 17640,          // cycles between pulses
  SIO_UNSTICK_MAX_PULSES = 128,          // per episode
  SIO_IMASK_HOLDS = 32,                  // held clears of I_MASK bit 7 per episode
  SIO_CARD_DEFER_CYCLES = 1128960,       // thread switches wait this long after card /ACKs
  SIO_PRESENT_HOLD_CYCLES = 5644800,     // ten frames without card progress
};
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void yxo_card_unstick_maybe(void);
void sio_yxo_card_unstick_pump(void);
int sio_hold_present_for_card(void);  // a memory-card transfer holds the present back
int sio_should_defer_thread_switch(void);

// ---- Host pad interface (ports 0 and 1; others are ignored or answered as stated) ----
void sio_connect_pad(int port);
void sio_set_pad_connected(int port, int connected);
void sio_set_pad_config_capable(int port, int capable);
void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int port, int analog);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
uint16_t sio_get_pad_buttons(void);
uint16_t sio_get_pad_buttons_slot(int port);  // 0xFFFF for another port
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);
void sio_get_pad_sticks(int port, uint8_t out[4]);
// -> the small motor's value; both 0 for a port without a pad.
uint8_t sio_get_pad_rumble(int port, uint8_t* small_out, uint8_t* large_out);
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg(void);
// Both ports as a netplay session starts them: digital pads at rest, connected.
void sio_netplay_canonicalize_session_pads(void);

// Multitap adapters are not emulated: fixed answers.
void sio_set_multitap(int on);
void sio_set_multitap_port(int port2);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int slot);
int sio_set_multitap_analog(int on);  // -> the stored flag, 0 or 1
int sio_get_multitap_analog(void);

extern int32_t g_pad_legacy_cfg;
extern int32_t sio_multitap_analog_hack;

// ---- Save-state section ----
enum { SIO_SNAPSHOT_BYTES = 557 };
struct SioSnapshotSectionEnds {  // byte offsets at which the section's parts end
  uint32_t header, pads, memory_card, transfer_timing, total;
};
uint32_t sio_snapshot_bytes(void);
void sio_snapshot_write(uint8_t* buffer);  // sio_snapshot_bytes() bytes; null writes nothing
// -> 1 applied; 0 with nothing changed for a null buffer, a length other than the current
// or the 16-byte-shorter older one, or a field out of range.
int sio_snapshot_read(const uint8_t* data, uint32_t length);
void sio_snapshot_section_ends(SioSnapshotSectionEnds* out);

// ---- Diagnostics ----
// Rings of routed bytes, port interrupts, card transactions and card hand-off events, and the
// port's counters, for the debug server. None of it changes emulation or is saved in states.
enum : uint32_t {
  SIO_TRACE_RING = 1048576,
  SIO_IRQ_RING = 1048576,
  SIO_CARD_TXN_LOG = 65536,
  SIO_CARD_HANDOFF_RING = 256,
  SIO_CARD_TXN_BYTES = 256,
};

struct SioByteTraceRecord {
  uint32_t seq;
  uint8_t byte;
  uint8_t reply;
  uint8_t mc_state_before;
  uint8_t mc_state_after;
  uint8_t device_before;
  uint8_t device_after;
  uint16_t ctrl;
  uint32_t func;
  uint8_t aborted;             // a card command was abandoned during this byte
  uint8_t legacy_countdown;    // clamped to 255
  uint8_t in_exception;
  uint8_t guest_7514;          // guest byte at 0x00007514
  uint32_t cpu_sr;
  uint8_t slot0_state;
  uint8_t slot1_state;
};

struct SioIrqRecord {
  uint32_t irq_seq;
  uint32_t byte_seq;  // noted when the /ACK was scheduled
  uint32_t istat_before;
  uint32_t istat_after;
  uint32_t mc_state;
  uint32_t active_device;
  uint32_t ctrl;
  uint32_t func;
  uint32_t guest_7514;
  uint8_t source;  // 1 card, 2 pad
  uint8_t slot;
  uint8_t delay;
};

// Closing reasons of a card transaction.
enum {
  SIO_TXN_COMPLETED = 1,     // idle again from state 12, 18 or 22
  SIO_TXN_ABANDONED = 2,     // a new probe found a command left in the slot record
  SIO_TXN_PORT_RESET = 3,
  SIO_TXN_OTHER_SLOT = 4,    // a byte for the other slot found a suspended command
  SIO_TXN_BAD_COMMAND = 5,   // idle from state 1
  SIO_TXN_OTHER_END = 6,     // idle from another state, or deselect mid-command
};

struct SioCardTxn {
  uint32_t seq;
  uint32_t byte_seq_open;
  uint32_t byte_seq_last;
  uint32_t func_open;
  uint32_t func_close;
  uint8_t slot;
  uint8_t cmd;             // first non-zero command byte
  uint16_t sector;         // 0xFFFF until known
  uint16_t acked_probes;
  uint8_t state_close;
  uint8_t reason;
  uint16_t byte_count;
  uint8_t sent[SIO_CARD_TXN_BYTES];
  uint8_t replied[SIO_CARD_TXN_BYTES];
};

// Hand-off entry kinds.
enum {
  SIO_HANDOFF_READ_PROBE_ABORT = 1,
  SIO_HANDOFF_IMASK_SET = 2,
  SIO_HANDOFF_IMASK_CLEAR = 3,
  SIO_HANDOFF_DATA = 4,
  SIO_HANDOFF_CARD_IRQ = 5,
  SIO_HANDOFF_PULSE = 6,
  SIO_HANDOFF_DESELECT_ACK = 7,
  SIO_HANDOFF_IRQ_REDEFERRED = 8,
  SIO_HANDOFF_REARM = 9,
  SIO_HANDOFF_IMASK_HELD = 10,
};

struct SioCardHandoffEntry {
  uint8_t kind;
  uint8_t byte;
  uint16_t imask;  // I_MASK & 0x7FF
  uint32_t store_pc;
  uint32_t func;
  uint32_t w1, w2, w3;
  uint64_t cycle;
};

struct SioCardArmAudit {
  uint32_t count;
  uint32_t ack_armed;
  uint32_t reply_without_ack;
  uint32_t ack_irq_disabled;
  uint16_t ctrl;
  uint16_t stat_before;
  uint16_t stat_after;
  uint32_t countdown;
};

struct SioPaceState {
  uint64_t v[16];
};

// Out pointers are written only when non-null.
uint32_t sio_get_trace(const SioByteTraceRecord** ring, uint32_t* write_index);  // -> sequence
uint32_t sio_get_irq_ring(const SioIrqRecord** ring, uint32_t* write_index);     // -> sequence
uint32_t sio_get_card_txns(const SioCardTxn** log, uint32_t* write_index, int* open);
const SioCardTxn* sio_get_card_txn_live(void);  // null when none is open
const SioCardHandoffEntry* sio_get_card_handoff(uint32_t* write_index, uint32_t* count);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
// Card, pad and no-device records, seven words each (16-bit fields widened).
void sio_get_card_arm_audit(uint32_t out[21]);
uint32_t sio_get_card_arm_countdown_after(void);
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before,
                               uint16_t stat_after, int armed, uint32_t countdown);
uint64_t sio_get_mc_probe_count(void);  // probes from idle
uint64_t sio_get_mc_ack_count(void);    // acknowledged probes
uint64_t sio_get_mc_cmd_count(void);
uint64_t sio_get_mc_read_count(void);   // 'R' commands
uint64_t sio_get_mc_read_done(void);    // completed reads
uint32_t sio_get_mc_last_caller(void);  // guest function at the last probe
uint64_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);
uint32_t sio_get_mc_max_state(void);
void sio_get_freeze_diag(int32_t* legacy_pending, int32_t* legacy_countdown, uint16_t* stat,
                         uint16_t* ctrl, int* card_active);
void sio_get_burst_stats(uint8_t out[80]);  // burst statistics are not collected: zeros
uint64_t sio_get_tx_writes(void);
uint64_t sio_get_tx_gated(void);
uint32_t sio_get_last_ctrl_on_tx(void);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);
// Sixteen words: 1, 64, shift active, shift remaining, TX buffered, /ACK scheduled, /ACK
// remaining, bus owner, bus byte index, bytes buffered, bytes dropped while busy, 0,
// buffered bytes promoted, promotions during a card exchange, pad bytes during card data, 0.
void sio_get_pace_state(SioPaceState* out);
