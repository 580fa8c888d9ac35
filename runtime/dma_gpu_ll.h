// Paced walker of a GPU linked list (DMA channel 2, mode 2): a chain of nodes whose header
// holds the payload word count in its top byte and the next node in its low 24 bits.
#pragma once

#include <stdint.h>

// Its layout is the 40-byte walker block of the DMA save section, in this order.
struct GpuLinkedListWalk {
  uint8_t active;
  uint8_t phase;     // 1 read header, 2 emit payload, 3 last node emitted
  uint8_t accepted;  // answer of the last node decision
  uint8_t error;     // stopped by the node limit or an invalid phase
  uint32_t start;
  uint32_t node;
  uint32_t next;
  uint32_t words;
  uint32_t wait;  // guest cycles until the next step
  uint32_t nodes;
  uint32_t limit;
  uint32_t words_total;
  uint32_t ot_rank;  // index of the current empty node, 0xFFFFFFFF before the first
};

// Only read_word is required; a missing resolve is the identity, a missing begin_node accepts.
struct GpuLinkedListOps {
  uint32_t (*resolve_address)(void* user, uint32_t addr);
  uint32_t (*read_word)(void* user, uint32_t addr);
  int (*begin_node)(void* user, uint32_t node, uint32_t word_count);
  void (*emit_word)(void* user, uint32_t addr, uint32_t word);
  void (*complete)(void* user, int error);
};

extern const GpuLinkedListOps gpu_ll_ops;  // the DMA controller's: RAM, the GPU, channel 2

void dma_gpu_ll_start(GpuLinkedListWalk* walk, uint32_t start, uint32_t node_limit);
// Spends `cycles` of the wait, or takes the next step once the wait is spent.
void dma_gpu_ll_step(GpuLinkedListWalk* walk, uint32_t cycles, const GpuLinkedListOps* ops, void* user);
// Most calls only spend part of the wait: that much is done inline.
inline void dma_gpu_ll_advance(GpuLinkedListWalk* walk, uint32_t cycles, const GpuLinkedListOps* ops,
                               void* user) {
  if (walk->wait > cycles && cycles && walk->active && ops && ops->read_word) {
    walk->wait -= cycles;
    return;
  }
  dma_gpu_ll_step(walk, cycles, ops, user);
}
void dma_gpu_ll_cancel(GpuLinkedListWalk* walk);
// Whether a node's link ends the list, given where the list's address resolution puts it:
// the end marker 0xFFFFFF, or a link with bit 23 set that resolves to no memory there. On
// the console that is past the end of RAM and the transfer stops (games end lists that way);
// only the mod window's memory lies at such addresses, and its nodes chain on.
inline bool dma_gpu_ll_link_ends(uint32_t link, uint32_t resolved) {
  return link == 0xFFFFFFu || ((link & 0x800000u) && !(resolved & 0x800000u));
}
// Guest cycles until the walk's next step; 0xFFFFFFFF when idle.
inline uint32_t dma_gpu_ll_cycles_to_event(const GpuLinkedListWalk* walk) {
  if (!walk->active) return 0xFFFFFFFFu;
  return walk->wait ? walk->wait : 1;
}
