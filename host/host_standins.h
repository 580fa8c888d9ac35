// The controller port, the pads, the memory cards, the MDEC and the SPU as the front end
// reaches them, until those devices land: host_standins.cpp holds weak definitions that do
// the least. The signatures are the ones those modules must keep; a device that lands moves
// its declarations into its own header.
#pragma once

#include <stdint.h>

// ---- Controller port, memory cards, pads ----
void sio_set_multitap_port(int port2);
int sio_set_multitap_analog(int on);  // -> the stored flag, 0 or 1
void sio_set_legacy_cfg(int on);
void memcard_flush_all(void);
void close_controller(void);
void mdec_init(void);
void sio_init(void);
void sio_netplay_canonicalize_session_pads(int count);
int sio_pad_on_multitap(int slot);
int sio_get_multitap_analog(void);
void sio_set_pad_connected(int slot, int connected);
void sio_set_pad_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_config_capable(int slot, int capable);
void sio_set_pad_state_slot(int slot, uint16_t buttons);
int dev_any_input_enabled(void);  // the developer input switch
struct MemcardSlots {
  const char* card1_path;  // null: "<dir>/card1.mcd"
  int card1_enabled;
  const char* card2_path;
  int card2_enabled;
};
void memcard_init_slots(const char* dir, const MemcardSlots* slots);
void spu_shadow_set_enabled(int on);
void spu_init(void);
void audio_trace_init(void);
