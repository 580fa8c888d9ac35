// DMA controller: seven channels between main RAM and the devices, their registers at
// physical 0x1F801080..0x1F8010FF, paced transfers and delayed completions, and a 249-byte
// save-state section.
#pragma once

#include <stdint.h>

extern int32_t g_dma_exec_depth;     // stores made while above 0 are DMA stores
extern uint32_t g_dma_initiator_pc;  // store pc that started the channel being executed
extern int32_t g_dma_cur_ch;         // channel being executed, -1 when none
extern uint32_t g_dma_cur_madr;      // MADR and BCR of the step being executed
extern uint32_t g_dma_cur_bcr;

void dma_init(void);
uint32_t dma_cycles_to_irq(uint32_t i_mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);
uint32_t dma_cycles_to_internal_event(void);
void dma_advance(uint32_t cycles);
int dma_cdrom_transfer_active(void);

// Register access; a masked write takes the bits of lane_mask from value (the address
// word-aligned).
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t lane_mask);

uint32_t dma_get_dicr(void);  // read form: bit 31 is the master flag
uint32_t dma_get_dpcr(void);

enum { DMA_SNAPSHOT_BYTES = 249 };
uint32_t dma_snapshot_bytes(void);
void dma_snapshot_write(uint8_t* buffer);
// -> 1 restored; 0 and nothing changed for a null buffer, a wrong length or damaged contents.
int dma_snapshot_read(const uint8_t* buffer, uint32_t length);

// Log of upward CD-ROM transfers into low RAM with the sector they came from.
uint32_t cd_dma_log_get_total(void);
void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* addr, uint32_t* length);

struct DmaTraceRecord {
  uint64_t seq;
  uint32_t frame, kind;
  int32_t channel;
  uint32_t a, b, c, d;
  uint32_t madr, bcr, chcr, dpcr, dicr_before, dicr_after, istat_before, istat_after, func, store_pc;
};
enum { DMA_TRACE_SIZE = 16384, CD_DMA_HISTORY_SIZE = 8192, CD_DMA_LOG_SIZE = 65536 };

struct CdDmaHistoryRecord {
  uint64_t seq;
  uint32_t frame_start, frame_end, madr_start, madr_end, words, bcr, chcr, dpcr;
  uint32_t dicr_start, dicr_end, istat_start, istat_end, func, store_pc, moved;
  uint32_t first[16], last[16];
};

uint64_t dma_debug_get_trace(const DmaTraceRecord** ring);
uint64_t dma_debug_get_cdrom_history(const CdDmaHistoryRecord** ring);
void dma_debug_clear_trace(void);
void dma_debug_clear_cdrom_history(void);

struct DmaDebugState {
  uint32_t dpcr, dicr;
  struct {
    uint32_t madr, bcr, chcr, busy, progress_a, progress_b;
  } ch[7];
};
void dma_debug_get_state(DmaDebugState* out);

// Called by the linked-list walker's operations.
void dma_gpu_ll_walk_complete(int error);
uint32_t dma_gpu_ll_walk_rank(void);
