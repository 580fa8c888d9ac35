// The SPU, the MDEC and the controller port as the guest core reaches them, until those
// devices land: psx_standins.cpp holds weak stand-ins that do the least, and the devices'
// own definitions replace them at link time. The signatures here are the ones those modules
// must keep; a device that lands moves its declarations into its own header.
#pragma once

#include <stdint.h>

// ---- Registers ----
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);
uint32_t spu_read(uint32_t addr);
void spu_write(uint32_t addr, uint32_t value, uint32_t width);
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value, uint32_t width);
void sio_tick(uint32_t cycles);
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

// ---- Interrupt controller and scheduler neighbours ----
uint32_t sio_get_seq(void);               // controller-port transfer sequence number
int sio_card_protocol_active(void);       // a memory-card transfer is under way
void sio_yxo_card_unstick_pump(void);
int sio_hold_present_for_card(void);        // a memory-card transfer holds the present back
uint32_t spu_ctrl_read(void);             // SPU control register

// ---- Device ends of the DMA channels ----
int mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);  // -> words taken
int mdec_dma_read_ready(void);
uint32_t mdec_dma_read_word(void);
void mdec_debug_dma_in_start(uint32_t addr);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_start(uint32_t addr);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
void audio_trace_event(int kind, uint32_t count, uint32_t addr);
void spu_cd_audio_push(const int16_t* frames, int32_t count);  // interleaved stereo, 44,100 Hz
void spu_cd_audio_reset(void);
