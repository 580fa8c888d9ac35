#include "runtime/psx_standins.h"

// Each definition here is weak and does the least until the device that owns it lands.

// Devices not built yet answer as idle hardware does: an MDEC with nothing to decode, a
// silent SPU and a controller port with nothing plugged in. Writes are ignored.

__attribute__((weak)) uint32_t mdec_read(uint32_t addr) { return (addr & 7) ? 0x80040000u : 0; }
__attribute__((weak)) void mdec_write(uint32_t, uint32_t) {}

__attribute__((weak)) uint32_t spu_read(uint32_t) { return 0; }
__attribute__((weak)) void spu_write(uint32_t, uint32_t, uint32_t) {}

__attribute__((weak)) uint32_t sio_read(uint32_t addr) {
  if (addr == 0x1F801040u) return 0xFF;  // nothing answers: the data line floats high
  if (addr == 0x1F801044u) return 0x5;   // transmitter ready and idle
  return 0;
}
__attribute__((weak)) void sio_write(uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void sio_tick(uint32_t) {}
__attribute__((weak)) int sio_card_should_hold_imask_bit7(void) { return 0; }
__attribute__((weak)) void sio_card_handoff_on_imask(uint32_t, uint32_t) {}

// The neighbours of the interrupt controller and the scheduler: a controller port and SPU
// that never progress.
__attribute__((weak)) uint32_t sio_get_seq(void) { return 0; }
__attribute__((weak)) int sio_card_protocol_active(void) { return 0; }
__attribute__((weak)) void sio_yxo_card_unstick_pump(void) {}
__attribute__((weak)) int sio_hold_present_for_card(void) { return 0; }
__attribute__((weak)) uint32_t spu_ctrl_read(void) { return 0; }

// The device ends of the DMA channels: an MDEC that never takes or yields words and an SPU
// whose sound RAM reads 0.
__attribute__((weak)) int mdec_dma_write_ready(void) { return 0; }
__attribute__((weak)) void mdec_dma_write_word(uint32_t) {}
__attribute__((weak)) uint32_t mdec_dma_write_words(const uint32_t*, uint32_t) { return 0; }
__attribute__((weak)) int mdec_dma_read_ready(void) { return 0; }
__attribute__((weak)) uint32_t mdec_dma_read_word(void) { return 0; }
__attribute__((weak)) void mdec_debug_dma_in_start(uint32_t) {}
__attribute__((weak)) void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
__attribute__((weak)) void mdec_debug_dma_out_start(uint32_t) {}
__attribute__((weak)) void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
__attribute__((weak)) void spu_dma_write(uint32_t) {}
__attribute__((weak)) uint32_t spu_dma_read(void) { return 0; }
__attribute__((weak)) void audio_trace_event(int, uint32_t, uint32_t) {}

// The SPU's CD audio input takes nothing until the SPU lands.
__attribute__((weak)) void spu_cd_audio_push(const int16_t*, int32_t) {}
__attribute__((weak)) void spu_cd_audio_reset(void) {}
