// CRC-32 digests of the machine state by part, so that two runs of the same frames can be
// compared part by part without keeping whole snapshots. Each covers state that a save-state
// container also stores. Emulation thread only: the scratch buffers are shared.
#pragma once

#include <stdint.h>

struct CPUState;

enum {
  NETPLAY_CORE_PART_CPU = 0,
  NETPLAY_CORE_PART_CLK = 1,
  NETPLAY_CORE_PART_TIM = 2,
  NETPLAY_CORE_PART_RAM = 3,
  NETPLAY_CORE_PART_DIRTY = 4,
  NETPLAY_CORE_PART_CORE = 5,  // CRC-32 of parts 0..4
  NETPLAY_CORE_PARTS = 6,
  NETPLAY_SIO_PARTS = 5,  // header, pads, memory card, transfer timing, the uncompared tail
};

// The outs are cleared first and stay 0 without a context.
void netplay_core_digest_parts(const CPUState* ctx, uint32_t out[NETPLAY_CORE_PARTS]);
uint32_t netplay_core_digest(const CPUState* ctx);
uint32_t netplay_av_digest(void);  // GPU registers and VRAM
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_spu_digest(void);  // registers and sound RAM
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);  // SPU and MDEC
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);
// All five stay 0 when the port's section does not cut into rising parts of its own size.
void netplay_sio_digest_parts(uint32_t out[NETPLAY_SIO_PARTS]);
uint32_t netplay_baseline_ext_digest(void);
uint32_t netplay_master_digest(const CPUState* ctx);
