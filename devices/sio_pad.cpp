// Pads: the protocol each port's pad speaks behind the controller port, and the host's pad
// interface.
//
// Design. One protocol state machine serves both ports (only one exchange runs at a time):
// idle --0x01 on a connected port--> selected --command--> replying --last byte--> idle. The
// reply of the whole command is built when the command byte arrives (build_response) and
// sent one byte per incoming byte; every byte but the last is acknowledged, which is how the
// guest's driver knows more follows. Parameter bytes are looked at as they arrive: the poll's
// rumble bytes, configuration mode (0x43), the mode and its lock (0x44) and the rumble map
// (0x4D). Per-port state (mode, configuration mode, lock, rumble map) persists across
// exchanges; the port's deselect and reset only return the protocol to idle.
//
// The identity byte is PAD_ID_CONFIG in configuration mode, else PAD_ID_ANALOG or
// PAD_ID_DIGITAL. Multitap adapters are not emulated.
#include <string.h>

#include "devices/sio.h"
#include "devices/sio_state.h"

// ---- State ----

SioPadState g_sio_pads;
// When nonzero, configuration commands are answered without entering configuration mode, and their
// parameter bytes no longer change the mode or the lock.
int32_t g_pad_legacy_cfg = 0;
int32_t sio_multitap_analog_hack = 0;

// ---- Helpers ----

static bool valid_port(int port) {
  return port == 0 || port == 1;
}

// The port is checked before the shift, so a negative or large port number gives false and no
// invalid shift.
static bool connected(int port) {
  return valid_port(port) && (g_sio_pads.connected & (1u << port));
}

// Status bits are only ever added here. An ACK bit left over from an earlier byte would survive a
// reply without ack, so clearing it is up to the caller.
static void reply(uint8_t r, bool ack) {
  g_sio.rx_data = r;
  g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_DONE;
  if (ack) g_sio.stat |= SIO_STAT_ACK;
}

// Ends the exchange only. Mode, lock, rumble map and active_logical keep their values.
void sio_pad_protocol_idle(void) {
  g_sio_pads.state = SIO_PAD_IDLE;
  g_sio_pads.current_cmd = 0;
  g_sio_pads.response_len = 0;
  g_sio_pads.response_idx = 0;
}

static void idle_no_ack(void) {
  sio_pad_protocol_idle();
  reply(0xFF, false);
}

static void stop_motors(int port) {
  g_sio_pads.rumble_small[port] = 0;
  g_sio_pads.rumble_large[port] = 0;
}

static uint8_t pad_id(int port) {
  if (g_sio_pads.in_config[port]) return PAD_ID_CONFIG;
  return g_sio_pads.analog[port] ? PAD_ID_ANALOG : PAD_ID_DIGITAL;
}

// ---- Protocol ----

static void set_config_reply(const uint8_t tail[6]) {
  g_sio_pads.response[0] = PAD_ID_CONFIG;
  g_sio_pads.response[1] = PAD_ID_HIGH;
  memcpy(&g_sio_pads.response[2], tail, 6);
  g_sio_pads.response_len = 8;
}

// Takes buttons and sticks in one go at the command byte, so host input that arrives during the
// exchange cannot mix two samples. Buttons go low byte first: 0xFFFE is sent as FE FF.
static void set_poll_reply(int port) {
  uint8_t* r = g_sio_pads.response;
  r[0] = pad_id(port);
  r[1] = PAD_ID_HIGH;
  r[2] = (uint8_t)(g_sio_pads.buttons[port] & 0xFF);
  r[3] = (uint8_t)(g_sio_pads.buttons[port] >> 8);
  g_sio_pads.response_len = 4;
  if (g_sio_pads.in_config[port] || g_sio_pads.analog[port]) {
    // Sticks are stored left then right but sent right first, hence the order 2, 3, 0, 1.
    r[4] = g_sio_pads.stick[port][2];
    r[5] = g_sio_pads.stick[port][3];
    r[6] = g_sio_pads.stick[port][0];
    r[7] = g_sio_pads.stick[port][1];
    g_sio_pads.response_len = 8;
  }
}

// The fixed replies of the configuration commands after F3 5A.
static const uint8_t k_reply_zero[6] = {0, 0, 0, 0, 0, 0};
static const uint8_t k_reply_46[6] = {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
static const uint8_t k_reply_47[6] = {0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
static const uint8_t k_reply_4c[6] = {0x00, 0x00, 0x00, 0x04, 0x00, 0x00};

// -> false when the pad does not answer the command.
static bool build_config_reply(int port, uint8_t c, bool legacy) {
  uint8_t status[6] = {0x03, 0x00, 0x01, 0x02, 0x01, 0x00};
  // The second byte reports the current mode, so an analog pad sends 03 01 01 02 01 00 after the
  // two header bytes.
  status[1] = g_sio_pads.analog[port] ? 0x01 : 0x00;
  switch (c) {
    case PAD_CMD_SET_MODE:
      if (legacy) return false;
      set_config_reply(k_reply_zero);
      return true;
    case PAD_CMD_STATUS:
      set_config_reply(status);
      return true;
    case PAD_CMD_CONST_46:
      set_config_reply(k_reply_46);
      return true;
    case PAD_CMD_CONST_47:
      set_config_reply(k_reply_47);
      return true;
    case PAD_CMD_CONST_4C:
      set_config_reply(k_reply_4c);
      return true;
    case PAD_CMD_RUMBLE_MAP:
      // The reply holds the map as it was before the command, while parameter_byte stores the new
      // entries during the same exchange.
      set_config_reply(legacy ? k_reply_zero : g_sio_pads.rumble_map[port]);
      return true;
    case PAD_CMD_CONST_4F:
      if (legacy) return false;
      set_config_reply(k_reply_zero);
      return true;
    default:
      return false;
  }
}

// -> false when the pad does not answer the command.
static bool build_response(int port, uint8_t c) {
  if (c == PAD_CMD_POLL) {
    set_poll_reply(port);
    return true;
  }
  if (!g_sio_pads.supports_config[port]) return false;
  const bool legacy = g_pad_legacy_cfg != 0;
  if (c == PAD_CMD_CONFIG) {
    // Outside configuration mode this command looks just like a poll, so a digital pad answers it
    // with 4 bytes. Inside, it has the 8-byte form.
    if (legacy || g_sio_pads.in_config[port])
      set_config_reply(k_reply_zero);
    else
      set_poll_reply(port);
    return true;
  }
  // Apart from the poll and PAD_CMD_CONFIG, commands are answered only in configuration mode,
  // unless the legacy switch is on.
  if (!legacy && !g_sio_pads.in_config[port]) return false;
  return build_config_reply(port, c, legacy);
}

// Called only while the protocol is idle, so a host's mode change cannot alter the identity or
// length of a reply under way. A request that meets a lock or configuration mode stays pending and
// is tried again later.
static void apply_pending_requests(void) {
  for (int p = 0; p < 2; ++p) {
    const int8_t req = g_sio_pads.type_req[p];
    if ((req == 0 || req == 1) && !g_sio_pads.in_config[p] && !g_sio_pads.locked[p]) {
      g_sio_pads.analog[p] = (uint8_t)req;
      g_sio_pads.type_req[p] = -1;
    }
  }
}

static void parameter_byte(uint8_t x) {
  // The index is the place in the reply and also the place of the incoming byte. The command byte
  // used index 0, the byte after it has index 1, and the first parameter has index 2.
  const uint32_t i = g_sio_pads.response_idx;
  const uint8_t cmd = g_sio_pads.current_cmd;
  const int active = g_sio_pads.active_logical;
  const int port = active >= 0 ? active : (int)g_sio.selected_slot;
  // The range 2 to 7 keeps i - 2 within the six entries of the rumble map.
  if (valid_port(port) && i >= 2 && i <= 7) {
    if (cmd == PAD_CMD_POLL) {
      // The map says which motor this position drives. If entry 0 names the small motor, the byte
      // at index 2 sets it, and a position that names neither motor is ignored.
      const uint8_t motor = g_sio_pads.rumble_map[port][i - 2];
      if (motor == PAD_MOTOR_LARGE)
        g_sio_pads.rumble_large[port] = x;
      else if (motor == PAD_MOTOR_SMALL)
        g_sio_pads.rumble_small[port] = x;
    } else if (cmd == PAD_CMD_RUMBLE_MAP) {
      g_sio_pads.rumble_map[port][i - 2] = x;
    }
  }
  if (!g_pad_legacy_cfg && active >= 0 && valid_port(active)) {
    // The reply was built at the command byte, so entering or leaving configuration mode shows in
    // the identity from the next command on.
    if (cmd == PAD_CMD_CONFIG && i == 2) g_sio_pads.in_config[active] = x == 0x01;
    if (cmd == PAD_CMD_SET_MODE && i == 2) {
      // The guest's choice replaces any host request still pending, which would otherwise switch
      // the mode back later.
      g_sio_pads.analog[active] = x == 0x01;
      g_sio_pads.type_req[active] = -1;
    }
    if (cmd == PAD_CMD_SET_MODE && i == 3) {
      // Values other than 2 and 3 leave the lock as it is. The lock holds back host requests in
      // apply_pending_requests, not this command.
      if (x == 0x02)
        g_sio_pads.locked[active] = 0;
      else if (x == 0x03)
        g_sio_pads.locked[active] = 1;
    }
  }
  if (i >= g_sio_pads.response_len) {
    idle_no_ack();
    return;
  }
  g_sio_pads.response_idx = (uint8_t)(i + 1);
  // For a 4-byte poll reply, indexes 1 and 2 are acknowledged and index 3 is not, after which the
  // protocol is idle.
  const bool more = i + 1 < g_sio_pads.response_len;
  reply(g_sio_pads.response[i], more);
  if (!more) sio_pad_protocol_idle();
}

void pad_process_byte(uint8_t b) {
  switch (g_sio_pads.state) {
    case SIO_PAD_IDLE:
      apply_pending_requests();
      if (b == SIO_ADDR_PAD && connected((int)g_sio.selected_slot)) {
        g_sio_pads.active_logical = (int32_t)g_sio.selected_slot;
        g_sio_pads.state = SIO_PAD_SELECTED;
        reply(0xFF, true);
      } else {
        reply(0xFF, false);
      }
      return;
    case SIO_PAD_SELECTED: {
      g_sio_pads.current_cmd = b;
      // Byte 0 of the reply goes out with this command byte, so the next one to send is 1.
      g_sio_pads.response_idx = 1;
      // The port was fixed when the pad was addressed, so a later change of selected_slot does not
      // move the exchange. The connection is checked again because the host can unplug the pad
      // between two bytes.
      const int port = g_sio_pads.active_logical;
      if (!connected(port) || !build_response(port, b)) {
        idle_no_ack();
        return;
      }
      g_sio_pads.state = SIO_PAD_REPLYING;
      reply(g_sio_pads.response[0], true);
      return;
    }
    default:
      parameter_byte(b);
      return;
  }
}

// ---- Reset ----

void sio_pad_reset(void) {
  const int32_t legacy = g_pad_legacy_cfg, multitap = sio_multitap_analog_hack;
  g_sio_pads = SioPadState{};
  g_pad_legacy_cfg = legacy;
  sio_multitap_analog_hack = multitap;
}

// ---- Host pad interface ----

void sio_connect_pad(int port) {
  if (valid_port(port)) g_sio_pads.connected |= (uint8_t)(1u << port);
}

void sio_set_pad_connected(int port, int on) {
  if (!valid_port(port)) return;
  if (on) {
    g_sio_pads.connected |= (uint8_t)(1u << port);
  } else {
    g_sio_pads.connected &= (uint8_t) ~(1u << port);
    // No poll will reach an unplugged pad to set its motors to zero, so it is done here.
    stop_motors(port);
  }
}

void sio_set_pad_config_capable(int port, int capable) {
  if (!valid_port(port)) return;
  g_sio_pads.supports_config[port] = capable ? 1 : 0;
  if (!capable) {
    // build_response refuses PAD_CMD_CONFIG for such a pad, so the guest could never take it out
    // of configuration mode.
    g_sio_pads.in_config[port] = 0;
    stop_motors(port);
  }
}

// Takes effect at once, even on a locked pad, and drops a pending request. sio_request_pad_type is
// the way that respects the lock.
void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!valid_port(port)) return;
  g_sio_pads.analog[port] = analog ? 1 : 0;
  g_sio_pads.type_req[port] = -1;
  sio_set_pad_sticks(port, lx, ly, rx, ry);
}

void sio_request_pad_type(int port, int analog) {
  if (!valid_port(port)) return;
  const uint8_t want = analog ? 1 : 0;
  // -1 means no request, so asking for the mode the pad already has cancels an earlier request for
  // the other one.
  g_sio_pads.type_req[port] = g_sio_pads.analog[port] == want ? -1 : (int8_t)want;
}

void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!valid_port(port)) return;
  uint8_t* s = g_sio_pads.stick[port];
  s[0] = lx;
  s[1] = ly;
  s[2] = rx;
  s[3] = ry;
}

void sio_set_pad_state_slot(int port, uint16_t buttons) {
  if (valid_port(port)) g_sio_pads.buttons[port] = buttons;
}

void sio_set_pad_state(uint16_t buttons) {
  g_sio_pads.buttons[0] = buttons;
}
uint16_t sio_get_pad_buttons(void) {
  return g_sio_pads.buttons[0];
}
uint16_t sio_get_pad_buttons_slot(int port) {
  // 0xFFFF is the pattern with no button pressed, since a pressed button reads as 0.
  return valid_port(port) ? g_sio_pads.buttons[port] : 0xFFFF;
}
int sio_get_pad_connected(int port) {
  return connected(port) ? 1 : 0;
}
int sio_get_pad_analog(int port) {
  return valid_port(port) ? g_sio_pads.analog[port] : 0;
}

void sio_get_pad_sticks(int port, uint8_t out[4]) {
  if (!out) return;
  // 0x80 is the centre position, so an invalid port reads as sticks at rest.
  for (int i = 0; i < 4; ++i) out[i] = valid_port(port) ? g_sio_pads.stick[port][i] : 0x80;
}

// The return value is the small motor's. A disconnected pad reads 0 for both motors, and either
// pointer may be null.
uint8_t sio_get_pad_rumble(int port, uint8_t* small_out, uint8_t* large_out) {
  const uint8_t s = connected(port) ? g_sio_pads.rumble_small[port] : 0;
  const uint8_t l = connected(port) ? g_sio_pads.rumble_large[port] : 0;
  if (small_out) *small_out = s;
  if (large_out) *large_out = l;
  return s;
}

void sio_set_legacy_cfg(int on) {
  g_pad_legacy_cfg = on != 0;
  // With the switch on, PAD_CMD_CONFIG no longer changes in_config, so a pad left in configuration
  // mode would be stuck there.
  g_sio_pads.in_config[0] = g_sio_pads.in_config[1] = 0;
}

int sio_get_legacy_cfg(void) {
  return g_pad_legacy_cfg;
}

// Gives both pads the same fixed starting state on every machine in a session, whatever was
// plugged in or pressed before. The legacy and multitap switches are not touched, so the machines
// have to agree on them separately.
void sio_netplay_canonicalize_session_pads(void) {
  g_sio.selected_slot = 0;
  g_sio_pads.state = SIO_PAD_IDLE;
  g_sio_pads.active_logical = 0;
  g_sio_pads.current_cmd = 0;
  g_sio_pads.response_len = 0;
  g_sio_pads.response_idx = 0;
  memset(g_sio_pads.response, 0, sizeof g_sio_pads.response);
  // Only a pad exchange is dropped. If the card is the active device, it stays so.
  if (g_sio.active_device == SIO_DEVICE_PAD) g_sio.active_device = SIO_DEVICE_NONE;
  for (int p = 0; p < 2; ++p) {
    g_sio_pads.analog[p] = 0;
    memset(g_sio_pads.stick[p], 0x80, 4);
    g_sio_pads.buttons[p] = 0xFFFF;
    g_sio_pads.supports_config[p] = 1;
    g_sio_pads.in_config[p] = 0;
    g_sio_pads.locked[p] = 0;
    stop_motors(p);
    memset(g_sio_pads.rumble_map[p], 0xFF, SIO_PAD_RUMBLE_MAP_LEN);
    g_sio_pads.type_req[p] = -1;
  }
  g_sio_pads.connected = 0x3;
}

// ---- Multitap (not emulated) ----

void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) {
  return 0;
}
int sio_get_multitap_port(void) {
  return 0;
}
int sio_pad_on_multitap(int) {
  return 0;
}
int sio_set_multitap_analog(int on) {
  // Stores 0 or 1, whatever nonzero value was passed, and returns what was stored.
  return sio_multitap_analog_hack = on != 0;
}
int sio_get_multitap_analog(void) {
  return sio_multitap_analog_hack;
}
