// Memory-card protocol: the card side of the controller port.
//
// Design. A 23-state machine, one step per routed byte (mc_process_byte): probe (0), command
// (1-3), then the read path (4-12: address, 128 data bytes, checksum, end status), the write
// path (4, 5, 13-18: address, 128 data bytes from the guest, checksum, status) or the
// identify path (19-22). Each row sets the reply and whether the card acknowledges; the last
// byte of a command is never acknowledged. The live state is loaded from and saved into the
// per-slot records by the port's routing (sio.cpp), so each card keeps its own FLAG.
//
// A sector write reaches the card file at once; the status byte is 'G' only when the image
// was updated, so the guest never believes a save that did not happen.
#include <stdio.h>
#include <string.h>

#include "debug/card_read_summary.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_state.h"

// ---- State ----

McSlotState g_mc;
McSlotState g_mc_slots[2];

static const uint32_t MC_SECTOR_LIMIT = 0x400;
static const uint8_t MC_MSB_LIMIT = 3;

// ---- Helpers ----

static uint32_t card_slot(void) {
  return g_sio.mc_slot & 1;
}

static void reply(uint8_t r, bool ack) {
  g_sio.rx_data = r;
  g_sio.stat |= SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_DONE;
  if (ack) g_sio.stat |= SIO_STAT_ACK;
}

static uint8_t checksum(void) {
  uint8_t x = (uint8_t)(g_mc.sector_msb ^ g_mc.sector_lsb);
  for (uint8_t d : g_mc.data) x ^= d;
  return x;
}

static void end_write(uint8_t guest_checksum) {
  if (g_mc.sector >= MC_SECTOR_LIMIT) {
    g_mc.checksum = 0xFF;
    return;
  }
  if (guest_checksum != checksum()) {
    g_mc.checksum = MC_STATUS_BAD;
    return;
  }
  if (memcard_write_sector(card_slot(), g_mc.sector, g_mc.data) != 0) {
    // A write-protected card refuses every write; its file's line was given when it was
    // opened, so each refused sector is not told again.
    if (!memcard_is_read_only(card_slot()))
      fprintf(stderr, "psxtrelvik: memory card %u: sector 0x%03X was not written (no card)\n",
              card_slot() + 1, g_mc.sector);
    g_mc.checksum = MC_STATUS_BAD;
    return;
  }
  if (memcard_flush(card_slot()) != 0)
    fprintf(stderr,
            "psxtrelvik: memory card %u: the save is kept in memory and written again at the next "
            "flush\n",
            card_slot() + 1);
  g_mc.checksum = MC_STATUS_GOOD;
}

// ---- Protocol ----

uint32_t mc_process_byte(uint8_t b) {
  const uint32_t before = g_mc.state;
  if (before > g_sio_counters.mc_max_state) g_sio_counters.mc_max_state = before;
  switch (g_mc.state) {
    case 0:
      g_sio.mc_slot = g_sio.selected_slot;
      if (memcard_is_present(g_sio.mc_slot)) {
        ++g_sio_counters.mc_ack_count;
        g_mc.state = 1;
        reply(0xFF, true);
      } else {
        reply(0xFF, false);
      }
      break;
    case 1:
      ++g_sio_counters.mc_cmd_count;
      if (b == MC_CMD_READ) ++g_sio_counters.mc_read_count;
      if (b == MC_CMD_READ || b == MC_CMD_IDENTIFY || b == MC_CMD_WRITE) {
        g_mc.cmd = b;
        g_mc.state = 2;
        reply(g_mc.flag, true);
      } else {
        g_mc.state = 0;
        reply(0xFF, false);
      }
      break;
    case 2:
      g_mc.state = 3;
      reply(0x5A, true);
      break;
    case 3:
      g_mc.state = g_mc.cmd == MC_CMD_IDENTIFY ? 19 : 4;
      reply(0x5D, true);
      break;
    case 4:
      g_mc.sector_msb = b;
      g_mc.state = 5;
      reply(0x00, true);
      break;
    case 5:
      g_mc.sector_lsb = b;
      g_mc.sector = (uint16_t)(g_mc.sector_msb * 256 + g_mc.sector_lsb);
      g_mc.data_idx = 0;
      if (g_mc.cmd == MC_CMD_READ) {
        if (g_mc.sector_msb <= MC_MSB_LIMIT)
          memcard_read_sector(card_slot(), g_mc.sector, g_mc.data);
        else
          memset(g_mc.data, 0xFF, sizeof g_mc.data);
        g_mc.checksum = checksum();
        g_mc.state = 6;
        reply(0x00, true);
      } else {
        g_mc.state = 13;
        reply(g_mc.sector_msb, true);
      }
      break;
    case 6:
      g_mc.state = 7;
      reply(0x5C, true);
      break;
    case 7:
      g_mc.state = 8;
      reply(0x5D, true);
      break;
    case 8:
      g_mc.state = 9;
      reply(g_mc.sector_msb, true);
      break;
    case 9:
      g_mc.data_idx = 0;
      g_mc.state = 10;
      reply(g_mc.sector_lsb, true);
      break;
    case 10: {
      const int32_t i = g_mc.data_idx < 0 || g_mc.data_idx > 127 ? 0 : g_mc.data_idx;
      g_mc.data_idx = i + 1;
      if (g_mc.data_idx >= 128) g_mc.state = 11;
      reply(g_mc.data[i], true);
      break;
    }
    case 11:
      g_mc.state = 12;
      reply(g_mc.checksum, true);
      break;
    case 12:
      ++g_sio_counters.mc_read_done;
      card_read_summary_record((int)card_slot(), g_mc.cmd, g_mc.sector, g_mc.checksum,
                               g_mc.data_idx & 0xFF, g_mc.data);
      g_mc.state = 0;
      reply(g_mc.sector < MC_SECTOR_LIMIT ? MC_STATUS_GOOD : 0xFF, false);
      break;
    case 13:
    case 14: {
      const int32_t i = g_mc.data_idx < 0 || g_mc.data_idx > 127 ? 0 : g_mc.data_idx;
      g_mc.data[i] = b;
      g_mc.data_idx = i + 1;
      const bool first = g_mc.state == 13;
      g_mc.state = g_mc.data_idx >= 128 ? 15 : 14;
      reply(first ? g_mc.sector_lsb : 0x00, true);
      break;
    }
    case 15:
      end_write(b);
      g_mc.state = 16;
      reply(0x00, true);
      break;
    case 16:
      g_mc.state = 17;
      reply(0x5C, true);
      break;
    case 17:
      g_mc.state = 18;
      reply(0x5D, true);
      break;
    case 18:
      g_mc.flag = 0x00;
      g_mc.state = 0;
      reply(g_mc.checksum, false);
      break;
    case 19:
      g_mc.state = 20;
      reply(0x04, true);
      break;
    case 20:
      g_mc.state = 21;
      reply(0x00, true);
      break;
    case 21:
      g_mc.state = 22;
      reply(0x00, true);
      break;
    case 22:
      g_mc.state = 0;
      reply(0x80, false);
      break;
    default:
      g_mc.state = 0;
      reply(0xFF, false);
      break;
  }
  return before;
}

int mc_byte_keeps_command(uint8_t b) {
  switch (g_mc.state) {
    case 1: return b == MC_CMD_READ || b == MC_CMD_IDENTIFY || b == MC_CMD_WRITE;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11:
    case 13: case 14: case 15: case 16: case 17:
    case 19: case 20: case 21:
      return 1;
    default:  // waiting for a probe, the command's last byte (12, 18, 22), out of range
      return 0;
  }
}

int sio_card_protocol_active(void) {
  return g_mc.state != 0 || g_mc_slots[0].state != 0 || g_mc_slots[1].state != 0;
}
