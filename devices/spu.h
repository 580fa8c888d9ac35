// Sound processor: 512 KB of sound RAM, the 256-word register file at 0x1F801C00..0x1F801DFF
// (with the voices' live volumes at 0x1F801E00..0x1F801E5F), 24 ADPCM voices, sweep volumes,
// the noise generator, capture buffers, reverb, DMA channel 4, the interrupt (line 9) and the
// CD audio input ring that the CD-ROM controller fills.
//
// One instance, module-level state, emulation thread only. The host pump calls spu_render
// for the frames the elapsed guest cycles amount to: one stereo frame per 768 cycles.
#pragma once

#include <stdint.h>

// ---- Hardware numbers ----
constexpr uint32_t SPU_RAM_BYTES = 0x80000;  // 512 KB
constexpr uint32_t SPU_RAM_MASK = 0x7FFFF;
constexpr int SPU_VOICES = 24;
constexpr int SPU_REG_WORDS = 256;
constexpr int SPU_IRQ_LINE = 9;
constexpr uint32_t SPU_CYCLES_PER_FRAME = 768;  // 33,868,800 Hz / 44,100 Hz
constexpr int SPU_RENDER_MAX = 2048;            // frames per pump piece
constexpr int32_t SPU_CD_RING_FRAMES = 352800;  // 8 s of 44,100 Hz stereo

constexpr uint32_t SPU_REG_BASE = 0x1F801C00u;
constexpr uint32_t SPU_REG_END = 0x1F801DFFu;
constexpr uint32_t SPU_VOICE_VOL_BASE = 0x1F801E00u;  // read-only live voice volumes
constexpr uint32_t SPU_VOICE_VOL_END = 0x1F801E5Fu;
// Per-voice registers at SPU_REG_BASE + 16 * v + offset.
constexpr uint32_t SPU_V_VOL_L = 0x0, SPU_V_VOL_R = 0x2, SPU_V_PITCH = 0x4, SPU_V_START = 0x6,
                   SPU_V_ADSR_LO = 0x8, SPU_V_ADSR_HI = 0xA, SPU_V_ENV = 0xC, SPU_V_LOOP = 0xE;
constexpr uint32_t SPU_MAIN_L = 0x1F801D80u, SPU_MAIN_R = 0x1F801D82u;
constexpr uint32_t SPU_REV_OUT_L = 0x1F801D84u, SPU_REV_OUT_R = 0x1F801D86u;
constexpr uint32_t SPU_KON_LO = 0x1F801D88u, SPU_KON_HI = 0x1F801D8Au;
constexpr uint32_t SPU_KOFF_LO = 0x1F801D8Cu, SPU_KOFF_HI = 0x1F801D8Eu;
constexpr uint32_t SPU_PMON_LO = 0x1F801D90u, SPU_PMON_HI = 0x1F801D92u;
constexpr uint32_t SPU_NON_LO = 0x1F801D94u, SPU_NON_HI = 0x1F801D96u;
constexpr uint32_t SPU_EON_LO = 0x1F801D98u, SPU_EON_HI = 0x1F801D9Au;
constexpr uint32_t SPU_ENDX_LO = 0x1F801D9Cu, SPU_ENDX_HI = 0x1F801D9Eu;
constexpr uint32_t SPU_REV_BASE = 0x1F801DA2u;
constexpr uint32_t SPU_IRQ_ADDR = 0x1F801DA4u;
constexpr uint32_t SPU_XFER_ADDR = 0x1F801DA6u;
constexpr uint32_t SPU_XFER_FIFO = 0x1F801DA8u;
constexpr uint32_t SPU_CTRL = 0x1F801DAAu;
constexpr uint32_t SPU_XFER_CTRL = 0x1F801DACu;
constexpr uint32_t SPU_STAT = 0x1F801DAEu;
constexpr uint32_t SPU_CD_VOL_L = 0x1F801DB0u, SPU_CD_VOL_R = 0x1F801DB2u;
constexpr uint32_t SPU_EXT_VOL_L = 0x1F801DB4u, SPU_EXT_VOL_R = 0x1F801DB6u;
constexpr uint32_t SPU_CUR_MAIN_L = 0x1F801DB8u, SPU_CUR_MAIN_R = 0x1F801DBAu;
constexpr uint32_t SPU_REVERB_REGS = 0x1F801DC0u;  // 32 reverb configuration words

// Control register bits.
constexpr uint16_t SPU_CTRL_ENABLE = 1u << 15;
constexpr uint16_t SPU_CTRL_REVERB_WRITE = 1u << 7;
constexpr uint16_t SPU_CTRL_IRQ_ENABLE = 1u << 6;
constexpr uint16_t SPU_CTRL_CD_REVERB = 1u << 2;
constexpr uint16_t SPU_CTRL_CD_ENABLE = 1u << 0;
constexpr uint16_t SPU_STAT_IRQ = 1u << 6;

// ADPCM block flags (byte 1 of a 16-byte block).
constexpr uint8_t SPU_BLOCK_END = 1u << 0;
constexpr uint8_t SPU_BLOCK_REPEAT = 1u << 1;
constexpr uint8_t SPU_BLOCK_LOOP_START = 1u << 2;

// ---- Lifecycle and the bus ----
void spu_init(void);
uint32_t spu_read(uint32_t addr);  // 16-bit value, zero-extended
void spu_write(uint32_t addr, uint32_t value, uint32_t width);
uint32_t spu_ctrl_read(void);  // the stored control register

// ---- DMA channel 4 ----
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
int spu_dma_ready(void);

// ---- CD audio input (interleaved stereo, 44,100 Hz) ----
void spu_cd_audio_push(const int16_t* frames, int32_t count);
void spu_cd_audio_reset(void);

// ---- Sound RAM ----
uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);

// ---- Mixer ----
void spu_render(int16_t* out, int32_t count);  // count interleaved stereo frames
