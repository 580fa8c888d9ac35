/*
 * Walks a GPU linked list in small steps paid for with guest cycles. A started walk alternates
 * between reading a node's header and emitting its payload, and each step sets the wait before the
 * next one. The last payload gets its own wait before completion is reported. The step code is a
 * template, so one state machine serves both a caller's operation table and the DMA controller's
 * own functions. All progress lives in the walk block, so a walk can pause between any two steps.
 */
#include "runtime/dma_gpu_ll.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gpu/gpu.h"
#include "gpu/ws_ui_group.h"
#include "runtime/dma.h"
#include "runtime/memory.h"

void dma_gpu_ll_start(GpuLinkedListWalk* walk, uint32_t start, uint32_t node_limit) {
  memset(walk, 0, sizeof *walk);
  walk->active = 1;
  walk->phase = 1;
  walk->start = walk->node = start;
  walk->wait = 8;
  walk->limit = node_limit;
  // One below zero, so the first empty node's increment wraps the rank to 0.
  walk->ot_rank = 0xFFFFFFFFu;
}

// Clearing active makes later steps return at once; completion is not reported.
void dma_gpu_ll_cancel(GpuLinkedListWalk* walk) { memset(walk, 0, sizeof *walk); }

namespace {

// The walk's operations through a table, each optional one standing in for its default.
struct TableOps {
  const GpuLinkedListOps* ops;
  void* user;
  uint32_t resolve(uint32_t addr) const {
    return ops->resolve_address ? ops->resolve_address(user, addr) : addr;
  }
  uint32_t read(uint32_t addr) const { return ops->read_word(user, addr); }
  bool begin(uint32_t node, uint32_t n) const {
    return ops->begin_node ? ops->begin_node(user, node, n) != 0 : true;
  }
  void emit(uint32_t addr, uint32_t word) const {
    if (ops->emit_word) ops->emit_word(user, addr, word);
  }
  void complete(int error) const {
    if (ops->complete) ops->complete(user, error);
  }
};

// The DMA controller's own table, called directly: a list walk takes several steps per
// frame and every empty node of an ordering table is one.
uint32_t ll_resolve(void*, uint32_t addr);
uint32_t ll_read(void*, uint32_t addr);
int ll_begin_node(void*, uint32_t node, uint32_t n);
void ll_emit(void*, uint32_t addr, uint32_t word);
void ll_complete(void*, int error);

struct OwnOps {
  uint32_t resolve(uint32_t addr) const { return ll_resolve(nullptr, addr); }
  uint32_t read(uint32_t addr) const { return ll_read(nullptr, addr); }
  bool begin(uint32_t node, uint32_t n) const { return ll_begin_node(nullptr, node, n) != 0; }
  void emit(uint32_t addr, uint32_t word) const { ll_emit(nullptr, addr, word); }
  void complete(int error) const { ll_complete(nullptr, error); }
};

template <class Ops>
void finish(GpuLinkedListWalk* walk, const Ops& ops) {
  // The walk is already idle when complete runs, and nothing touches it afterwards, so the
  // callback may start a new walk in the same block.
  walk->active = 0;
  walk->phase = 0;
  walk->wait = 0;
  ops.complete(walk->error != 0);
}

template <class Ops>
bool link_ends(const GpuLinkedListWalk* walk, const Ops& ops) {
  // The link is resolved only when bit 23 is set, since the end test ignores the resolved address
  // otherwise. Link 0x001000 continues; 0x800010 resolving to 0x000010 ends the list.
  return dma_gpu_ll_link_ends(walk->next, (walk->next & 0x800000u) ? ops.resolve(walk->next) : 0);
}

// One step of the walk, its wait already spent.
template <class Ops>
__attribute__((noinline)) void step(GpuLinkedListWalk* walk, const Ops& ops) {
  switch (walk->phase) {
    case 1: {
      // Tested before the header is read, so a list that loops back on itself stops with an error
      // after limit nodes.
      if (walk->nodes >= walk->limit) {
        walk->error = 1;
        finish(walk, ops);
        return;
      }
      walk->node = ops.resolve(walk->node);
      uint32_t header = ops.read(walk->node);
      // Header 0x04001234 means four payload words and a next node at 0x001234.
      walk->words = header >> 24;
      walk->next = header & 0xFFFFFFu;
      walk->nodes += 1;
      walk->words_total += 1;
      if (walk->words) {
        walk->phase = 2;
        walk->accepted = 1;
        walk->wait = 5;
        return;
      }
      // Only empty nodes advance the rank, so a node with payload carries the rank of the last
      // empty node before it.
      walk->ot_rank += 1;
      walk->accepted = ops.begin(walk->node, 0);
      if (link_ends(walk, ops)) {
        finish(walk, ops);
        return;
      }
      // The next header step resolves this address again, so resolving must leave an already
      // resolved address unchanged.
      walk->node = ops.resolve(walk->next);
      walk->wait = 8;
      return;
    }
    case 2: {
      uint32_t a = ops.resolve(walk->node + 4);
      walk->accepted = ops.begin(walk->node, walk->words);
      if (walk->accepted) {
        for (uint32_t i = 0; i < walk->words; ++i) {
          uint32_t value = ops.read(a);
          ops.emit(a, value);
          a = ops.resolve(a + 4);
        }
      }
      // A rejected node still counts its words and pays for them below, so dropping a packet does
      // not change the timing of the walk.
      walk->words_total += walk->words;
      if (link_ends(walk, ops)) {
        walk->phase = 3;
        // With four words, the last node completes after 4 cycles, while any other node waits 4 +
        // 8 = 12 for the next header.
        walk->wait = walk->words;
      } else {
        walk->phase = 1;
        walk->node = ops.resolve(walk->next);
        walk->wait = walk->words + 8;
      }
      return;
    }
    case 3:
      finish(walk, ops);
      return;
    default:
      walk->error = 1;
      finish(walk, ops);
      return;
  }
}

}  // namespace

void dma_gpu_ll_step(GpuLinkedListWalk* walk, uint32_t cycles, const GpuLinkedListOps* ops, void* user) {
  if (!ops || !cycles || !walk->active || !ops->read_word) return;
  if (walk->wait > cycles) {
    walk->wait -= cycles;
    return;
  }
  // One step per call: the remainder is not carried, so every step pays its own wait.
  walk->wait = 0;
  // The table's address selects the direct calls; user is not passed on in that case.
  if (ops == &gpu_ll_ops)
    step(walk, OwnOps{});
  else
    step(walk, TableOps{ops, user});
}

// ---- The DMA controller's operations ----

namespace {

uint32_t ll_resolve(void*, uint32_t addr) { return psx_mod_gpu_dma_resolve_address(addr); }
uint32_t ll_read(void*, uint32_t addr) { return psx_read_word(addr); }

void ll_emit(void*, uint32_t addr, uint32_t word) {
  // The source address goes first so that it is in place when the GPU takes the word.
  gpu_set_gp0_source((int32_t)addr);
  gpu_write_gp0(word);
}

void ll_complete(void*, int error) { dma_gpu_ll_walk_complete(error); }

// A diagnostic switch that drops one family of large opaque quads from the deep end of the
// ordering table; read once.
__attribute__((noinline, cold)) int node_filter_read(void) {
  const char* v = getenv("PSX_QM_SIB_FLAP_LAST");
  // The second variable counts only when the first is unset or empty, so a first value of "0"
  // keeps the switch off whatever the second says.
  if (!v || !*v) v = getenv("PSX_QM_OT_OPAQUE_LAST");
  const int on = (v && v[0] && v[0] != '0') ? 1 : 0;
  if (on) printf("psxtrelvik: PSX_QM_SIB_FLAP_LAST enabled\n");
  return on;
}

int node_filter_on(void) {
  static int s_on = -1;
  if (s_on < 0) s_on = node_filter_read();
  return s_on;
}

// Sign-extends the low 11 bits and ignores the rest: 0x7FF becomes 0x3FF - 0x400 = -1, and 0x118
// stays 280.
int32_t sext11(uint32_t v) { return (int32_t)((v & 0x7FFu) ^ 0x400u) - 0x400; }

// Whether the switch drops the packet at node.
__attribute__((noinline)) bool node_filtered(uint32_t node) {
  uint32_t rank = dma_gpu_ll_walk_rank();
  if (rank >= 1600 && rank <= 2099) {
    uint32_t p = ll_resolve(nullptr, node + 4);
    if ((psx_read_word(p) >> 24) == 0x36) {
      int32_t x0 = sext11(psx_read_word(ll_resolve(nullptr, p + 4)));
      int32_t x1 = sext11(psx_read_word(ll_resolve(nullptr, p + 12)));
      int32_t x2 = sext11(psx_read_word(ll_resolve(nullptr, p + 20)));
      int32_t m = x0 > x1 ? x0 : x1;
      if (x2 > m) m = x2;
      if (m >= 280) return true;
    }
  }
  return false;
}

int ll_begin_node(void*, uint32_t node, uint32_t n) {
  // At least six payload words are required because the filter reads as far as p + 20, the sixth
  // word.
  if (node_filter_on() && n >= 6 && node_filtered(node)) return 0;
  gpu_set_gp0_linked_list_node(node, n);
  return 1;
}

}  // namespace

const GpuLinkedListOps gpu_ll_ops = {ll_resolve, ll_read, ll_begin_node, ll_emit, ll_complete};
