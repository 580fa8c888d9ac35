// Controller port: the save-state section.
//
// Design. One emitter (Emit) walks the fields in layout order in two modes: counting (no
// buffer) and writing. The size query and the part boundaries come from counting, so they
// always agree with the layout. The reader takes the same order from a byte cursor into a
// scratch copy of the state, checks it, and only then installs it: a refused section leaves
// the port as it was. Pad buttons, sticks, configuration capability, the mode lock, the
// legacy switch, the card images and the counters are not part of the section.
#include <string.h>

#include "devices/sio.h"
#include "devices/sio_state.h"

// ---- Layout ----

static const uint32_t LEGACY_TAIL_BYTES = 16;  // rumble maps and motors, added later
static const uint32_t MC_LAST_STATE = 22;
static const uint8_t k_legacy_rumble_map[SIO_PAD_RUMBLE_MAP_LEN] = {0x00, 0x01, 0xFF,
                                                                    0xFF, 0xFF, 0xFF};

namespace {

// Everything the section holds, so that reading can check before it changes anything.
struct Snapshot {
  SioPortState port;
  int32_t timing_active;
  McSlotState mc;
  McSlotState slots[2];
  uint8_t analog[2], in_config[2], connected;
  int32_t pad_state;
  uint8_t response[8], response_len, response_idx, current_cmd;
  int8_t type_req[2];
  uint8_t rumble_map[2][SIO_PAD_RUMBLE_MAP_LEN], rumble_small[2], rumble_large[2];
};

struct Emit {
  uint8_t* out;       // null: count only
  const uint8_t* in;  // reading
  uint32_t pos, limit;
  uint32_t ends[5];
  bool ok = true;

  void bytes(void* p, uint32_t n) {
    if (!ok) return;
    if ((out || in) && pos + n > limit) {
      ok = false;
      return;
    }
    if (out) memcpy(out + pos, p, n);
    if (in) memcpy(p, in + pos, n);
    pos += n;
  }
  // Little-endian integers of the given width (the host is little-endian, as the layout).
  template <typename T>
  void u(T* v, uint32_t width) {
    uint64_t x = (uint64_t)*v;
    bytes(&x, width);
    if (in) *v = (T)x;
  }
  void u8(uint8_t* v) { bytes(v, 1); }
  void i32(int32_t* v) { u(v, 4); }
  void u32(uint32_t* v) { u(v, 4); }
  void u16(uint16_t* v) { u(v, 2); }
};

void slot_record(Emit& e, McSlotState& r) {
  e.u32(&r.state);
  e.u8(&r.cmd);
  e.u16(&r.sector);
  e.u8(&r.sector_msb);
  e.u8(&r.sector_lsb);
  e.bytes(r.data, sizeof r.data);
  e.i32(&r.data_idx);
  e.u8(&r.checksum);
  e.u8(&r.flag);
}

void layout(Emit& e, Snapshot& s, bool with_tail) {
  SioPortState& p = s.port;
  e.u8(&p.tx_data);
  e.u8(&p.rx_data);
  e.u16(&p.stat);
  e.u16(&p.mode);
  e.u16(&p.ctrl);
  e.u16(&p.baud);
  e.ends[0] = e.pos;
  e.u8(&s.analog[0]);
  e.u8(&s.analog[1]);
  e.u8(&s.connected);
  e.i32(&s.pad_state);
  e.u32(&p.selected_slot);
  e.bytes(s.response, sizeof s.response);
  e.u8(&s.response_len);
  e.u8(&s.response_idx);
  e.u8(&s.current_cmd);
  e.u8(&s.in_config[0]);
  e.u8(&s.in_config[1]);
  for (int8_t& r : s.type_req) {
    uint16_t v = (uint16_t)(int16_t)r;
    e.u16(&v);
    r = (int8_t)(v & 0xFF);
  }
  e.ends[1] = e.pos;
  e.u32(&s.mc.state);
  e.u32(&p.mc_slot);
  e.u8(&s.mc.cmd);
  e.u16(&s.mc.sector);
  e.u8(&s.mc.sector_msb);
  e.u8(&s.mc.sector_lsb);
  e.bytes(s.mc.data, sizeof s.mc.data);
  e.i32(&s.mc.data_idx);
  e.u8(&s.mc.checksum);
  e.u8(&s.mc.flag);
  slot_record(e, s.slots[0]);
  slot_record(e, s.slots[1]);
  e.i32(&p.active_device);
  e.ends[2] = e.pos;
  e.i32(&s.timing_active);
  e.i32(&p.shift_active);
  e.u8(&p.shift_byte);
  e.i32(&p.shift_remaining);
  e.i32(&p.tx_buffered);
  e.u8(&p.tx_buffer);
  e.i32(&p.shift_ack_irq_en);
  e.i32(&p.tx_buffer_ack_irq_en);
  e.i32(&p.pending_ack);
  e.i32(&p.ack_remaining);
  e.i32(&p.pending_ack_irq_en);
  e.i32(&p.bus_owner);
  e.u32(&p.bus_byte_index);
  e.i32(&p.irq_pending);
  e.i32(&p.irq_countdown);
  e.i32(&p.ack_visible_reads);
  e.ends[3] = e.pos;
  e.u8(&p.irq_pending_source);
  e.u8(&p.irq_pending_slot);
  e.u8(&p.irq_pending_delay);
  e.u8(&p.irq_pending_mc_state);
  e.u32(&p.irq_pending_byte_seq);
  if (with_tail) {
    e.bytes(s.rumble_map, sizeof s.rumble_map);
    e.bytes(s.rumble_small, sizeof s.rumble_small);
    e.bytes(s.rumble_large, sizeof s.rumble_large);
  }
  e.ends[4] = e.pos;
}

Snapshot capture(void) {
  Snapshot s{};
  s.port = g_sio;
  s.timing_active = g_sio_timing_active;
  s.mc = g_mc;
  s.slots[0] = g_mc_slots[0];
  s.slots[1] = g_mc_slots[1];
  const SioPadState& pads = g_sio_pads;
  memcpy(s.analog, pads.analog, 2);
  memcpy(s.in_config, pads.in_config, 2);
  s.connected = pads.connected;
  s.pad_state = pads.state;
  memcpy(s.response, pads.response, sizeof s.response);
  s.response_len = pads.response_len;
  s.response_idx = pads.response_idx;
  s.current_cmd = pads.current_cmd;
  memcpy(s.type_req, pads.type_req, 2);
  memcpy(s.rumble_map, pads.rumble_map, sizeof s.rumble_map);
  memcpy(s.rumble_small, pads.rumble_small, 2);
  memcpy(s.rumble_large, pads.rumble_large, 2);
  return s;
}

bool data_index_ok(const McSlotState& r) {
  const bool data_state = r.state == 10 || r.state == 13 || r.state == 14;
  return !data_state || (r.data_idx >= 0 && r.data_idx <= 127);
}

// The fields the port's code relies on being in range.
bool valid(const Snapshot& s) {
  if (s.pad_state < SIO_PAD_IDLE || s.pad_state > SIO_PAD_REPLYING) return false;
  if (s.port.active_device < SIO_DEVICE_NONE || s.port.active_device > SIO_DEVICE_CARD)
    return false;
  if (s.port.bus_owner < SIO_BUS_NONE || s.port.bus_owner > SIO_BUS_OTHER) return false;
  if (s.mc.state > MC_LAST_STATE || s.slots[0].state > MC_LAST_STATE ||
      s.slots[1].state > MC_LAST_STATE)
    return false;
  if (s.port.mc_slot > 1) return false;
  return data_index_ok(s.mc) && data_index_ok(s.slots[0]) && data_index_ok(s.slots[1]);
}

}  // namespace

// ---- Snapshot ----

uint32_t sio_snapshot_bytes(void) {
  Snapshot s{};
  Emit e{};
  layout(e, s, true);
  return e.pos;
}

void sio_snapshot_section_ends(SioSnapshotSectionEnds* out) {
  if (!out) return;
  Snapshot s{};
  Emit e{};
  layout(e, s, true);
  out->header = e.ends[0];
  out->pads = e.ends[1];
  out->memory_card = e.ends[2];
  out->transfer_timing = e.ends[3];
  out->total = e.ends[4];
}

void sio_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  Snapshot s = capture();
  Emit e{};
  e.out = buffer;
  e.limit = sio_snapshot_bytes();
  layout(e, s, true);
}

int sio_snapshot_read(const uint8_t* data, uint32_t length) {
  const uint32_t full = sio_snapshot_bytes();
  if (!data || length == 0 || (length != full && length != full - LEGACY_TAIL_BYTES)) return 0;
  const bool with_tail = length == full;
  Snapshot s = capture();
  Emit e{};
  e.in = data;
  e.limit = length;
  layout(e, s, with_tail);
  if (!e.ok || e.pos != length || !valid(s)) return 0;
  if (!with_tail) {
    for (int p = 0; p < 2; ++p) {
      memcpy(s.rumble_map[p], k_legacy_rumble_map, SIO_PAD_RUMBLE_MAP_LEN);
      s.rumble_small[p] = s.rumble_large[p] = 0;
    }
  }

  g_sio = s.port;
  g_sio_timing_active = s.timing_active;
  g_mc = s.mc;
  g_mc_slots[0] = s.slots[0];
  g_mc_slots[1] = s.slots[1];
  SioPadState& pads = g_sio_pads;
  memcpy(pads.analog, s.analog, 2);
  memcpy(pads.in_config, s.in_config, 2);
  pads.connected = s.connected;
  pads.state = s.pad_state;
  memcpy(pads.response, s.response, sizeof s.response);
  pads.response_len = s.response_len;
  pads.response_idx = s.response_idx;
  pads.current_cmd = s.current_cmd;
  memcpy(pads.type_req, s.type_req, 2);
  memcpy(pads.rumble_map, s.rumble_map, sizeof s.rumble_map);
  memcpy(pads.rumble_small, s.rumble_small, 2);
  memcpy(pads.rumble_large, s.rumble_large, 2);
  pads.active_logical = g_sio.selected_slot <= 1 ? (int32_t)g_sio.selected_slot : -1;
  if (pads.response_len > sizeof pads.response) {
    pads.state = SIO_PAD_IDLE;
    pads.response_len = pads.response_idx = pads.current_cmd = 0;
  }
  g_sio_counters.byte_seq = g_sio.irq_pending_byte_seq;
  return 1;
}
