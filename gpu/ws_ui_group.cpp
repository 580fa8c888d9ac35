// Which primitives of a widened frame keep their 4:3 shape: sprite tags recorded by the
// game's sprite routine, the linked-list prepass that collects and groups UI-looking boxes
// before the DMA runs, and the x transforms applied before a primitive is clipped and drawn.
#include "gpu/ws_ui_group.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/file_inside.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gp0.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_internal.h"
#include "runtime/cpu_state.h"
#include "runtime/dma_gpu_ll.h"
#include "runtime/memory.h"

// Finds the interface parts of a widened frame and squeezes or shifts them so that they keep their
// shape. Anchors come from two sources: psx_ws_sprite_tag stores one per packet address, and
// gpu_ws_prepass_linked_list walks a list, collects box-shaped packets and has ws_ui_group_assign
// give each group one anchor. The transforms look up the packet being executed by
// gp0_cmd_source_addr, so the prepass must run before its list is drawn. A tag takes precedence
// over a prepass record, and the general HUD pivot comes last.
uint16_t gp0_ot_rank = 0xFFFFu;

namespace {

// ---- Sprite tags ----
struct WsTag {
  // Packet address within the 2 MB of RAM, word aligned; 0 marks a slot never used.
  uint32_t key;
  uint32_t frame;
  int32_t anchor;
};
// Open addressing on the low 12 bits of the word address, with at most 8 probes. Entries are not
// erased, they only age out.
WsTag ws_tags[4096];

// A tag from frame 100 is live through frame 102; unsigned subtraction keeps this right when the
// counter wraps.
inline bool tag_live(const WsTag& t) {
  return ws_frame() - t.frame < 3u;
}

// The live slot of the packet now executed, or null.
const WsTag* find_tag(void) {
  // A tag matches if it was stored for the command word or for the word before it, so both keys
  // are tried: a source of 0x80100004 looks for 0x100000, then 0x100004. A source of -1 means the
  // command has no known address.
  if (gp0_cmd_source_addr == -1) return nullptr;
  const uint32_t s = (uint32_t)gp0_cmd_source_addr;
  const uint32_t keys[2] = {(s - 4u) & 0x1FFFFCu, s & 0x1FFFFCu};
  const uint32_t starts[2] = {((s - 4u) >> 2) & 0xFFFu, (s >> 2) & 0xFFFu};
  for (int k = 0; k < 2; ++k) {
    for (uint32_t i = 0; i < 8; ++i) {
      const WsTag& t = ws_tags[(starts[k] + i) & 0xFFFu];
      if (t.key == keys[k] && tag_live(t)) return &t;
    }
  }
  return nullptr;
}

// ---- UI prepass ----
struct UiRecord {
  uint32_t key;
  // x is relative to the local viewport's base, while anchor is an absolute x; index is the
  // position at collection time.
  int32_t x, w, y, h, anchor, index;
  uint32_t src;
  uint16_t rank;
  int32_t y2, h2;
  uint8_t opcode;
};
struct RankDrop {
  int32_t x, y, w, h;
  uint16_t rank;
  uint8_t opcode;
};

UiRecord ws_ui_prepass[2048];
int32_t ws_ui_prepass_count = 0;
uint16_t ws_ui_prepass_rank = 0xFFFFu;
int32_t ws_auto_ui_dense = 0;
enum { kRejOpcode, kRejNotAxis, kRejDegenerate, kRejTooBig, kRejCap, kRejRank };
uint32_t ws_ui_reject[6];
RankDrop ws_ui_rankdrop[8];
int32_t ws_ui_rankdrop_count = 0;
uint64_t ws_auto_ui_candidate_count = 0, ws_auto_ui_transform_count = 0;

// ---- Census ----
struct CensusRecord {
  uint32_t frame;
  uint32_t src;
  int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
  uint8_t opcode, tagged;
};
// Must stay a power of two, because sequence numbers are masked with kCensusSize - 1. At 24 bytes
// a record the ring takes 48 MB, and it is allocated only when the first record is written.
constexpr uint64_t kCensusSize = 0x200000u;
CensusRecord* s_census = nullptr;
uint64_t ws_census_seq = 0;
int32_t ws_census_on = 1;

void prepass_clear(void) {
  ws_ui_prepass_count = 0;
  ws_ui_prepass_rank = 0xFFFFu;
  ws_auto_ui_dense = 0;
  memset(ws_ui_reject, 0, sizeof ws_ui_reject);
  ws_ui_rankdrop_count = 0;
}

bool widescreen_widened(void) {
  return g_ws.xnum != g_ws.xden && !gpu_ws_present_native_43();
}

// The box covers the display, or is too big to be UI.
bool box_too_big(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  // On a 320x240 display a box is too big if it is wider than 160 and taller than 60, so a
  // full-width bar 20 high still counts as interface. The prepass and the transforms share this
  // test.
  const int32_t G = ws_local_base(), W = ws_disp_w(), H = ws_display_height();
  if (x0 <= G && x1 >= G + W && y0 <= 0 && y1 >= H) return true;
  return (x1 - x0) > W / 2 && (y1 - y0) > H / 4;
}

// c6 is six times the centre, which makes thirds of the width whole numbers. For W 320, a box at x
// 10 and w 32 has 60 + 96 = 156, below 640, and pivots on 0; at x 144 it has 960 and pivots on
// 160; at x 280 it has 1776, above 1280, and pivots on 320.
int32_t pivot_rule(int64_t c6, int32_t W) {
  if (c6 < 2 * (int64_t)W) return 0;
  if (c6 <= 4 * (int64_t)W) return W / 2;
  return W;
}

int32_t find_root(uint64_t* parent, int32_t i) {
  while ((int32_t)parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = (int32_t)parent[i];
  }
  return i;
}

int32_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  if (a1 < b0) return b0 - a1;
  if (b1 < a0) return a0 - b1;
  return 0;
}

// Reads the packet's vertices of a textured quad.
void quad_vertices(const uint32_t* words, int32_t x[4], int32_t y[4]) {
  const bool gouraud = (words[0] >> 28) & 1u;
  const int step = gouraud ? 3 : 2;
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = words[1 + i * step];
    x[i] = gp0_sext11(v);
    y[i] = gp0_sext11(v >> 16);
  }
}

bool ui_rect_applies(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (box_too_big(x, x + w, y, y + h)) return false;
  return g_ws.auto_ui_squash && widescreen_widened() && gp0_cmd_source_addr != -1;
}

const UiRecord* find_record(void) {
  const uint32_t src = (uint32_t)gp0_cmd_source_addr & 0x1FFFFCu;
  for (int i = 0; i < ws_ui_prepass_count; ++i)
    if (ws_ui_prepass[i].src == src) return &ws_ui_prepass[i];
  return nullptr;
}

}  // namespace

// ---- Sprite tags ----

void psx_ws_sprite_tag(CPUState* ctx) {
  if (!ctx || g_ws.mode == 0 || ws_anchor_addr == 0) return;
  const uint32_t a0 = ctx->gpr[4];
  const uint32_t key = a0 & 0x1FFFFCu;
  if (key == 0) return;
  const uint32_t word =
      ctx->read_word ? ctx->read_word(ws_anchor_addr) : psx_read_word(ws_anchor_addr);
  const int32_t anchor = (int16_t)(word & 0xFFFFu);
  const uint32_t start = a0 >> 2;
  // Slots are never emptied, so the first one with the same key or with key 0 settles the search,
  // and a key has one slot. If all eight belong to other packets, an expired one is taken, the
  // last found, and failing that the home slot is overwritten even if live.
  int slot = -1;
  for (uint32_t i = 0; i < 8 && slot < 0; ++i) {
    const uint32_t s = (start + i) & 0xFFFu;
    if (ws_tags[s].key == key || ws_tags[s].key == 0) slot = (int)s;
  }
  if (slot < 0) {
    for (uint32_t i = 1; i < 8; ++i) {
      const uint32_t s = (start + i) & 0xFFFu;
      if (ws_frame() - ws_tags[s].frame >= 3u) slot = (int)s;
    }
    if (slot < 0) slot = (int)(start & 0xFFFu);
  }
  ws_tags[slot] = {key, ws_frame(), anchor};
  ws_last_tag_stamp = (int32_t)ws_frame();
}

int32_t psx_ws_prim_is_tagged(void) {
  if (g_ws.mode == 0) return 0;
  return find_tag() ? 1 : 0;
}

int32_t ws_tagged_anchor(int32_t* out) {
  if (g_ws.xnum == g_ws.xden || gpu_ws_present_native_43()) return 0;
  const WsTag* t = find_tag();
  if (!t) return 0;
  if (out) *out = t->anchor;
  return 1;
}

// ---- Linked lists ----

void gpu_ws_begin_linked_list(void) {
  gp0_ot_rank = 0xFFFFu;
}
void gpu_ws_end_linked_list(void) {
  gp0_ot_rank = 0xFFFFu;
}
void gpu_ws_restore_linked_list_rank(uint32_t rank) {
  gp0_ot_rank = (uint16_t)rank;
}

// Ranks count the empty nodes passed, as the prepass does; packets ahead of the first empty node
// have none.
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t word_count) {
  if (word_count == 0) gp0_ot_rank = (uint16_t)(gp0_ot_rank + 1u);  // none (0xFFFF) becomes 0
}

void ws_ui_prepass_reset_all(void) {
  prepass_clear();
  ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

void gpu_ws_prepass_linked_list(uint32_t start) {
  // Clearing comes before the early exit, so that no record of an earlier list can match once the
  // squash is off.
  prepass_clear();
  if (!g_ws.auto_ui_squash || !widescreen_widened()) return;
  const int32_t G = ws_local_base(), W = ws_disp_w();
  uint16_t rank = 0xFFFFu;
  uint32_t node = start & 0xFFFFFFu;
  uint32_t visited = 0;
  bool ended = false;
  // Bounds a list that loops back on itself; reaching the limit leaves ended false and throws all
  // records away.
  while (visited < 0x40001u) {
    ++visited;
    const uint32_t header = psx_guest_read_word(psx_mod_gpu_dma_resolve_address(node));
    const uint32_t count = header >> 24;
    if (count == 0) rank = (uint16_t)(rank + 1u);
    if (rank != 0xFFFFu) {
      uint32_t i = 0;
      while (i < count) {
        const uint32_t addr = node + 4u + 4u * i;
        const uint32_t cmd_word = psx_guest_read_word(psx_mod_gpu_dma_resolve_address(addr));
        const uint32_t cmd = cmd_word >> 24;
        const int32_t len = gp0_command_word_count(cmd);
        // Opcodes 0xA0 to 0xBF carry image data that would be misread as commands, and a packet
        // running past its node cannot be read whole; both end the scan of this node, not of the
        // list.
        if (len < 1 || (cmd >> 5) == 5u || i + (uint32_t)len > count) break;
        uint32_t words[12] = {};
        for (int k = 0; k < len && k < 12; ++k)
          words[k] = psx_guest_read_word(psx_mod_gpu_dma_resolve_address(addr + 4u * (uint32_t)k));
        i += (uint32_t)len;
        if (ws_ui_prepass_count >= 2048) {
          ++ws_ui_reject[kRejCap];
          continue;
        }
        int32_t x0, y0, w, h;
        // Matches textured quads, opcodes 0x2C-0x2F and 0x3C-0x3F; the shading bit is masked out.
        if ((cmd_word & 0xEC000000u) == 0x2C000000u) {
          int32_t qx[4], qy[4];
          quad_vertices(words, qx, qy);
          if (!ws_axis_aligned_quad(qx, qy)) {
            ++ws_ui_reject[kRejNotAxis];
            continue;
          }
          int32_t x1 = qx[0], y1 = qy[0];
          x0 = qx[0];
          y0 = qy[0];
          for (int k = 1; k < 4; ++k) {
            if (qx[k] < x0) x0 = qx[k];
            if (qx[k] > x1) x1 = qx[k];
            if (qy[k] < y0) y0 = qy[k];
            if (qy[k] > y1) y1 = qy[k];
          }
          w = x1 - x0;
          h = y1 - y0;
        } else if ((int32_t)cmd_word < 0x60000000) {
          // The signed comparison makes opcodes from 0x80 up negative, so they are refused along
          // with those below 0x60, leaving only rectangles.
          ++ws_ui_reject[kRejOpcode];
          continue;
        } else {
          x0 = gp0_sext11(words[1]);
          y0 = gp0_sext11(words[1] >> 16);
          if (cmd >= 0x68 && cmd <= 0x6F) {
            w = h = 1;
          } else if (cmd >= 0x70 && cmd <= 0x77) {
            w = h = 8;
          } else if (cmd >= 0x78) {
            w = h = 16;
          } else if (cmd & 0x04) {
            // Textured sizes wrap by masking while untextured ones are clamped: a width of 1024
            // becomes 0 and is refused in the first case, and becomes 1023 in the second.
            w = (int32_t)(words[3] & 0x3FFu);
            h = (int32_t)((words[3] >> 16) & 0x1FFu);
          } else {
            w = (int32_t)(words[2] & 0xFFFFu);
            h = (int32_t)(words[2] >> 16);
            if (w > 1023) w = 1023;
            if (h > 511) h = 511;
          }
          if (w == 0 || h == 0) {
            ++ws_ui_reject[kRejDegenerate];
            continue;
          }
        }
        if (box_too_big(x0, x0 + w, y0, y0 + h)) {
          ++ws_ui_reject[kRejTooBig];
          continue;
        }
        uint32_t key = 0;
        // The texture page is in the upper half of the second texture word, at index 4 for flat
        // and 5 for shaded quads.
        if ((cmd_word & 0xE4000000u) == 0x24000000u) {
          const uint32_t page = (cmd_word & 0x10000000u) ? words[5] : words[4];
          key ^= (page >> 5) & 0xFF800u;
        }
        const int32_t cy = y0 + h / 2;
        // Multiplying by 0xAAAB and shifting by 17 divides by 3; clearing the low three bits
        // leaves eight times the 24-pixel band. A centre of 100 gives 33, then 32, which is band
        // 4.
        if (cy >= 0) key ^= (((uint32_t)cy * 0xAAABu) >> 17) & 0xF8u;
        key ^= (words[2] >> 16) * 0x9E3779B1u;
        key ^= cmd < 0x60 ? 1u : 2u;
        if (key == 0) key = 1;
        UiRecord& r = ws_ui_prepass[ws_ui_prepass_count];
        r = {key,  x0 - G, w, y0,          h, 0, ws_ui_prepass_count, addr & 0x1FFFFCu,
             rank, y0,     h, (uint8_t)cmd};
        ++ws_ui_prepass_count;
      }
    }
    const uint32_t next = header & 0xFFFFFFu;
    if (dma_gpu_ll_link_ends(next, psx_mod_gpu_dma_resolve_address(next))) {
      ended = true;
      break;
    }
    node = next;
  }
  if (!ended) {
    ws_ui_prepass_count = 0;
    return;
  }
  if (ws_ui_prepass_count == 0) return;
  // Only the highest rank survives. List order is drawing order, so this is the layer drawn last,
  // on top of the others; ranks 3, 7 and 7 keep the two sevens.
  uint16_t kept_rank = 0;
  for (int i = 0; i < ws_ui_prepass_count; ++i)
    if (ws_ui_prepass[i].rank > kept_rank) kept_rank = ws_ui_prepass[i].rank;
  int n = 0;
  for (int i = 0; i < ws_ui_prepass_count; ++i) {
    const UiRecord& r = ws_ui_prepass[i];
    if (r.rank == kept_rank) {
      ws_ui_prepass[n++] = r;
      continue;
    }
    if (ws_ui_rankdrop_count < 8)
      ws_ui_rankdrop[ws_ui_rankdrop_count++] = {r.x, r.y, r.w, r.h, r.rank, r.opcode};
    ++ws_ui_reject[kRejRank];
  }
  ws_ui_prepass_count = n;
  ws_ui_prepass_rank = kept_rank;
  // With 32 or more boxes and no projection detection, the picture is treated as one sheet: every
  // box pivots on the middle and the spacing between them shrinks evenly.
  ws_auto_ui_dense = (!g_ws.gte_game_mode && n > 31) ? 1 : 0;
  WsUiItem* items = (WsUiItem*)malloc(sizeof(WsUiItem) * (size_t)n);
  if (!items) {
    for (int i = 0; i < n; ++i) {
      UiRecord& r = ws_ui_prepass[i];
      r.anchor = G + (ws_auto_ui_dense ? W / 2 : ws_ui_anchor_for_bounds(r.x, r.w, W));
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    const UiRecord& r = ws_ui_prepass[i];
    items[i] = {r.key, r.x, r.w, r.y, r.h, 0, r.index};
  }
  ws_ui_group_assign(items, n, W, ws_auto_ui_dense);
  for (int i = 0; i < n; ++i) ws_ui_prepass[i].anchor = G + items[i].anchor;
  free(items);
}

void ws_ui_group_assign(WsUiItem* items, int32_t n, int32_t W, int32_t dense) {
  if (!items || n <= 0 || W <= 0) return;
  if (dense) {
    for (int i = 0; i < n; ++i) {
      items[i].anchor = (int32_t)((uint32_t)W / 2u);
      items[i].root = i;
    }
    return;
  }
  uint64_t* parent = (uint64_t*)malloc(sizeof(uint64_t) * (size_t)n);
  if (!parent) {
    for (int i = 0; i < n; ++i) {
      items[i].anchor = ws_ui_anchor_for_bounds(items[i].x, items[i].w, W);
      items[i].root = i;
    }
    return;
  }
  for (int i = 0; i < n; ++i) parent[i] = (uint64_t)i;
  for (int j = 0; j < n; ++j) {
    for (int l = j + 1; l < n; ++l) {
      const WsUiItem& a = items[j];
      const WsUiItem& b = items[l];
      const int32_t hgap = gap(a.x, a.x + a.w, b.x, b.x + b.w);
      const int32_t vgap = gap(a.y, a.y + a.h, b.y, b.y + b.h);
      const bool overlap_x = a.x < b.x + b.w && b.x < a.x + a.w;
      // Joins boxes that overlap in x and lie within 4 rows, boxes of the same key within 24
      // columns, and neighbours in list order that are close both ways. The same-key rule ignores
      // the vertical gap, since the key already mixes in the band.
      const bool join = (overlap_x && vgap <= 4) || (a.key == b.key && hgap <= 24) ||
                        (l == j + 1 && hgap <= 24 && vgap <= 4);
      if (join) {
        const int32_t ra = find_root(parent, j), rb = find_root(parent, l);
        // The lower index becomes the root, so the result does not depend on the order of joins.
        if (ra != rb) parent[rb > ra ? rb : ra] = (uint64_t)(rb > ra ? ra : rb);
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const int32_t root = find_root(parent, i);
    // The anchor follows the whole group's centre. With W 320, boxes at 90-106 and 110-140 would
    // separately pivot on 0 and 160 and drift apart; joined, 540 + 150 = 690 puts both on 160.
    int32_t lo = items[i].x, hi = items[i].x + items[i].w;
    for (int k = 0; k < n; ++k) {
      if (find_root(parent, k) != root) continue;
      if (items[k].x < lo) lo = items[k].x;
      if (items[k].x + items[k].w > hi) hi = items[k].x + items[k].w;
    }
    items[i].anchor = pivot_rule(6 * (int64_t)lo + 3 * (int64_t)(hi - lo), W);
    items[i].root = root;
  }
  free(parent);
}

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t W) {
  return pivot_rule(6 * (int64_t)x + 3 * (int64_t)w, W);
}

int32_t ws_axis_aligned_quad(const int32_t x[4], const int32_t y[4]) {
  int32_t x0 = x[0], x1 = x[0], y0 = y[0], y1 = y[0];
  for (int i = 1; i < 4; ++i) {
    if (x[i] < x0) x0 = x[i];
    if (x[i] > x1) x1 = x[i];
    if (y[i] < y0) y0 = y[i];
    if (y[i] > y1) y1 = y[i];
  }
  if (x0 == x1 || y0 == y1) return 0;
  // Each vertex sets one of four corner bits; 15 means every corner is taken once, so a quad with
  // two vertices on one corner is refused.
  int seen = 0;
  for (int i = 0; i < 4; ++i) {
    if ((x[i] != x0 && x[i] != x1) || (y[i] != y0 && y[i] != y1)) return 0;
    seen |= 1 << ((x[i] == x1 ? 1 : 0) | (y[i] == y1 ? 2 : 0));
  }
  return seen == 15 ? 1 : 0;
}

// ---- Transforms ----

void ws_auto_ui_transform_quad(int32_t x[4], int32_t y[4]) {
  if (psx_ws_prim_is_tagged() || !ws_axis_aligned_quad(x, y)) return;
  int32_t x0 = x[0], x1 = x[0], y0 = y[0], y1 = y[0];
  for (int i = 1; i < 4; ++i) {
    if (x[i] < x0) x0 = x[i];
    if (x[i] > x1) x1 = x[i];
    if (y[i] < y0) y0 = y[i];
    if (y[i] > y1) y1 = y[i];
  }
  if (!ui_rect_applies(x0, y0, x1 - x0, y1 - y0)) return;
  const UiRecord* r = find_record();
  if (!r) return;
  ++ws_auto_ui_candidate_count;
  for (int i = 0; i < 4; ++i) x[i] = r->anchor + ws_squash(x[i] - r->anchor);
  ++ws_auto_ui_transform_count;
}

int32_t ws_auto_ui_transform_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
  if (!x || !w || *w <= 0 || psx_ws_prim_is_tagged()) return 0;
  if (!ui_rect_applies(*x, y, *w, h)) return 0;
  const UiRecord* r = find_record();
  if (!r) return 0;
  ++ws_auto_ui_candidate_count;
  *x = r->anchor + ws_squash(*x - r->anchor);
  // x and width are rounded separately, and the width stays at least 1 so that a thin box does not
  // vanish. At 3/4, 32 becomes (2 + 96) / 4 = 24.
  const int32_t nw = (g_ws.xden / 2 + *w * g_ws.xnum) / g_ws.xden;
  *w = nw > 1 ? nw : 1;
  ++ws_auto_ui_transform_count;
  return 1;
}

int32_t ws_hud_pivot(int32_t x, int32_t w) {
  const int32_t B = ws_local_base(), W = ws_disp_w();
  const int64_t l = 6 * (int64_t)x + 3 * (int64_t)w - 6 * (int64_t)B;
  if (l < 2 * (int64_t)W) return B;
  if (l > 4 * (int64_t)W) return B + W;
  return B + W / 2;
}

// Tries the tag's anchor, then the prepass record, then the HUD pivot if hud_sprt is set. The
// result is the new width, or 0 if the sprite is left as it is.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t y, int32_t size) {
  if (!x || g_ws.xnum == g_ws.xden || gpu_ws_present_native_43()) return 0;
  int32_t pivot = 0;
  if (!ws_tagged_anchor(&pivot)) {
    int32_t rx = *x, rw = size;
    if (ws_auto_ui_transform_rect(&rx, y, &rw, size)) {
      *x = rx;
      return rw;
    }
    if (!g_ws.hud_sprt) return 0;
    pivot = ws_hud_pivot(*x, size);
  }
  *x = pivot + ws_squash(*x - pivot);
  const int32_t nw = (g_ws.xden / 2 + size * g_ws.xnum) / g_ws.xden;
  return nw > 1 ? nw : 1;
}

void ws_tagged_squash_quad(int32_t x[4]) {
  int32_t anchor = 0;
  if (!ws_tagged_anchor(&anchor)) return;
  for (int i = 0; i < 4; ++i) x[i] = anchor + ws_squash(x[i] - anchor);
}

// Same order of anchors as ws_sprt_fixed_transform, for a rectangle with its own width and height;
// 0 again means unchanged.
int32_t ws_textured_rect_squash(int32_t* x, int32_t y, int32_t w, int32_t h) {
  if (!x || g_ws.xnum == g_ws.xden || gpu_ws_present_native_43() || w == 0) return 0;
  const int32_t nw_raw = (g_ws.xden / 2 + w * g_ws.xnum) / g_ws.xden;
  const int32_t nw = nw_raw > 1 ? nw_raw : 1;
  int32_t pivot = 0;
  if (ws_tagged_anchor(&pivot)) {
    *x = pivot + ws_squash(*x - pivot);
    return nw;
  }
  int32_t tw = w;
  if (ws_auto_ui_transform_rect(x, y, &tw, h)) return tw;
  if (g_ws.hud_sprt) {
    pivot = ws_hud_pivot(*x, w);
    *x = pivot + ws_squash(*x - pivot);
    return nw;
  }
  return 0;
}

// Moves a packet outward by the native-wide offset rather than scaling it: with 320 columns and an
// offset of 53, x 10 and w 32 shifts by -53, x 280 by 53, the middle third by nothing. The address
// range only qualifies a packet; its position still chooses the direction.
int32_t ws_nw_hud_shift(int32_t x, int32_t w) {
  if (g_ws.mode != 2 || gpu_ws_present_native_43()) return 0;
  const int32_t O = ws_nw_configured_offset();
  if (O <= 0) return 0;
  const uint32_t src = (uint32_t)gp0_cmd_source_addr & 0x1FFFFFFFu;
  const bool left_hud = gp0_cmd_source_addr != -1 && g_ws.nw_left_hud_lo < g_ws.nw_left_hud_hi &&
                        src >= g_ws.nw_left_hud_lo && src < g_ws.nw_left_hud_hi;
  if (!left_hud && !g_ws.nw_hud_corners) return 0;
  if (ws_anchor_addr != 0 && !g_ws.nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
  const int32_t B = ws_local_base(), W = ws_disp_w();
  const int64_t l = 6 * (int64_t)x + 3 * (int64_t)w - 6 * (int64_t)B;
  if (l < 2 * (int64_t)W) return -O;
  if (l > 4 * (int64_t)W) return O;
  return 0;
}

// ---- Census ----

void ws_census_record(const uint32_t* words, uint32_t opcode) {
  if (!ws_census_on || !g_debug_query_rings) return;
  if (!s_census) {
    s_census = (CensusRecord*)calloc(kCensusSize, sizeof(CensusRecord));
    if (!s_census) {
      // A failed allocation switches recording off instead of retrying on each command;
      // gpu_ws_census_set can turn it on again.
      ws_census_on = 0;
      return;
    }
  }
  CensusRecord& r = s_census[ws_census_seq & (kCensusSize - 1)];
  r.frame = ws_frame();
  r.src = (uint32_t)gp0_cmd_source_addr;
  r.cam_x = (int16_t)psx_read_half_raw(0x1F800176u);
  r.cam_y = (int16_t)psx_read_half_raw(0x1F800186u);
  r.x = (int16_t)gp0_sext11(words[1]);
  r.y = (int16_t)gp0_sext11(words[1] >> 16);
  r.xmin = r.xmax = r.x;
  // Polygons get their full x range. No word count is passed in, so words must hold the complete
  // command.
  if (opcode < 0x40) {
    const int n = (words[0] & (1u << 27)) ? 4 : 3;
    const int step = 1 + ((words[0] >> 28) & 1) + ((words[0] >> 26) & 1);
    for (int i = 1; i < n; ++i) {
      const int16_t vx = (int16_t)gp0_sext11(words[1 + i * step]);
      if (vx < r.xmin) r.xmin = vx;
      if (vx > r.xmax) r.xmax = vx;
    }
  }
  r.base_x = (int16_t)draw_area_left;
  r.opcode = (uint8_t)opcode;
  r.tagged = (uint8_t)psx_ws_prim_is_tagged();
  ++ws_census_seq;
}

void gpu_ws_census_set(int32_t on) {
  ws_census_on = on ? 1 : 0;
}
uint64_t gpu_ws_census_seq(void) {
  return ws_census_seq;
}

int64_t gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path) {
  if (ws_census_seq == 0 || !s_census) return 0;
  if (!file_name_inside(path)) {
    fprintf(stderr,
            "psxtrelvik: census dump refused: \"%s\" is not a path inside the output folder\n",
            path ? path : "");
    return -1;
  }
  std::string text = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
  // Once the ring has wrapped, the walk starts kCensusSize records back: after 2,097,162 commands
  // it begins at 10. The frame range is inclusive at both ends, and a range that matches nothing
  // still writes the header line and returns 0.
  const uint64_t n = ws_census_seq < kCensusSize ? ws_census_seq : kCensusSize;
  int64_t lines = 0;
  char row[160];
  for (uint64_t i = ws_census_seq - n; i < ws_census_seq; ++i) {
    const CensusRecord& r = s_census[i & (kCensusSize - 1)];
    if (r.frame < first || r.frame > last) continue;
    snprintf(row, sizeof row, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src,
             r.cam_x, r.cam_y, r.x, r.y, r.xmin, r.xmax, r.base_x, r.opcode, r.tagged);
    text += row;
    ++lines;
  }
  // Through a temporary file and a rename: a failed write leaves no partial table behind, and
  // no link leads it out of the working folder.
  char why[512];
  if (file_replace_inside_bytes(nullptr, path, text.data(), text.size(), why, sizeof why) !=
      FILE_REPLACE_OK) {
    fprintf(stderr, "psxtrelvik: census dump %s not written: %s\n", path, why);
    return -1;
  }
  return lines;
}

// ---- Diagnostics ----

int32_t psx_ws_ui_groups_json(char* buf, int32_t size) {
  if (!buf || size <= 0) return 0;
  int32_t len = 0;
  auto put = [&](const char* fmt, auto... args) {
    if (len >= size) return;
    const int k = snprintf(buf + len, (size_t)(size - len), fmt, args...);
    if (k > 0) len = len + k < size ? len + k : size - 1;
  };
  put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,"
      "\"join_gap\":24,",
      gpu_ws_active(), g_ws.auto_ui_squash, ws_auto_ui_dense,
      ws_ui_prepass_rank == 0xFFFFu ? -1 : (int)ws_ui_prepass_rank, ws_local_base(), ws_disp_w());
  put("\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,"
      "\"rank\":%u},\"n\":%d,\"rank_dropped\":[",
      ws_ui_reject[0], ws_ui_reject[1], ws_ui_reject[2], ws_ui_reject[3], ws_ui_reject[4],
      ws_ui_reject[5], ws_ui_prepass_count);
  // Stopping with 120 bytes left keeps an entry from being cut in half and leaves room for the
  // closing brackets.
  for (int i = 0; i < ws_ui_rankdrop_count && size - len > 120; ++i) {
    const RankDrop& d = ws_ui_rankdrop[i];
    put("%s{\"op\":\"%02X\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "",
        d.opcode, d.rank, d.x, d.w, d.y, d.h);
  }
  put("],\"items\":[");
  for (int i = 0; i < ws_ui_prepass_count && size - len > 220; ++i) {
    const UiRecord& r = ws_ui_prepass[i];
    const int32_t cy = r.y + r.h / 2;
    put("%s{\"i\":%d,\"op\":\"%02X\",\"key\":\"%08X\",\"root\":%d,\"x\":%d,\"w\":%d,\"y\":%d,"
        "\"h\":%d,\"band\":%d,\"family\":%d,\"anchor\":%d,\"src\":\"%08X\"}",
        i ? "," : "", i, r.opcode, r.key, r.index, r.x, r.w, r.y, r.h,
        cy < 0 ? 0 : (cy / 24) & 0x1F, r.opcode < 0x60 ? 1 : 2, r.anchor, r.src);
  }
  put("]");
  return len;
}

void ws_ui_debug_fill(GpuWsDebugInfo* out) {
  out->auto_ui_dense = ws_auto_ui_dense;
  out->ui_rank = ws_ui_prepass_rank == 0xFFFFu ? -1 : ws_ui_prepass_rank;
  out->auto_ui_candidates = ws_auto_ui_candidate_count;
  out->auto_ui_transforms = ws_auto_ui_transform_count;
}
