/*
 * Copies the GPU's global registers and GP0 input state into a flat byte record and back, and
 * prints most of the same fields as text. The globals go to a GpuRecord through capture, and
 * visit_record then hands its fields one by one to a Writer, a Reader or a Dumper, so the three
 * share one field order. Restoring runs the other way: decode into a local record, check it with
 * record_valid, and only then apply it and pass the draw area to the renderer. Nothing live
 * changes before that check has passed.
 */
#include "gpu/gpu_snapshot.h"

#include <stdio.h>
#include <string.h>

#include <type_traits>

#include "gpu/gpu.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"

namespace {

// Every saved value, held apart from the live registers so that a record can be checked
// before anything of the GPU changes.
struct GpuRecord {
  // Each scalar in the field lists must carry the exact name of its global, because the copy
  // macros expand one token to both sides of an assignment.
  int32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display,
      texture_disable;
  uint32_t texture_window_value;
  int32_t set_mask_bit, check_mask_bit, interlace_field, reverse_flag;
  int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom, draw_offset_x, draw_offset_y;
  int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled, irq1_flag,
      dma_direction, lcf;
  int32_t display_area_x, display_area_y, h_display_x1, h_display_x2, v_display_y1, v_display_y2;
  uint32_t gpuread_latch;
  int32_t gp0_state;
  uint32_t gp0_cmd_buf[16];
  int32_t gp0_words_collected, gp0_words_needed, gp0_next_source_addr, gp0_cmd_source_addr;
  uint16_t polyline_color;
  int32_t polyline_prev_x, polyline_prev_y;
  uint16_t polyline_prev_c;
  int32_t polyline_semi_trans, polyline_has_prev;
  uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
  int32_t vram_write_remaining;
  int32_t vram_read_active;
  uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
  int32_t d24[3];  // upload span, present hold, remembered display height
};

// The one field list of the record, in its byte order. f(name, field) for scalars,
// words(field) for the sixteen command words.
#define GPU_RECORD_HEAD(F)                                                                     \
  F(texpage_x) F(texpage_y) F(semi_transparency) F(texpage_colors) F(dither_enabled)           \
  F(draw_to_display) F(texture_disable) F(texture_window_value) F(set_mask_bit)                \
  F(check_mask_bit) F(interlace_field) F(reverse_flag) F(draw_area_left) F(draw_area_top)      \
  F(draw_area_right) F(draw_area_bottom) F(draw_offset_x) F(draw_offset_y) F(hres1) F(hres2)   \
  F(vres) F(video_mode) F(display_depth) F(vertical_interlace) F(display_disabled)            \
  F(irq1_flag) F(dma_direction) F(lcf) F(display_area_x) F(display_area_y) F(h_display_x1)     \
  F(h_display_x2) F(v_display_y1) F(v_display_y2) F(gpuread_latch) F(gp0_state)
// Split from the head because gp0_cmd_buf sits between the two in the byte order. A field added to
// or moved within either list changes the layout, so records written before the change no longer
// match.
#define GPU_RECORD_TAIL(F)                                                                     \
  F(gp0_words_collected) F(gp0_words_needed) F(gp0_next_source_addr) F(gp0_cmd_source_addr)    \
  F(polyline_color) F(polyline_prev_x) F(polyline_prev_y) F(polyline_prev_c)                   \
  F(polyline_semi_trans) F(polyline_has_prev) F(vram_write_x) F(vram_write_y) F(vram_write_w)  \
  F(vram_write_h) F(vram_write_col) F(vram_write_row) F(vram_write_remaining)                  \
  F(vram_read_active) F(vram_read_x) F(vram_read_y) F(vram_read_w) F(vram_read_h)              \
  F(vram_read_col) F(vram_read_row)

template <class V>
void visit_record(V& v, GpuRecord& r) {
#define GPU_VISIT(name) v.field(#name, r.name);
  GPU_RECORD_HEAD(GPU_VISIT)
  for (int i = 0; i < 16; i++) v.field("gp0_cmd_buf", r.gp0_cmd_buf[i]);
  GPU_RECORD_TAIL(GPU_VISIT)
#undef GPU_VISIT
  v.field("s_d24_upload_x1", r.d24[0]);
  v.field("s_d24_present_hold", r.d24[1]);
  v.field("s_d24_prev_disp_h", r.d24[2]);
}

// A writer with a position, an end and a running size; without a buffer it only counts.
struct Writer {
  uint8_t* pos;
  uint8_t* end;
  uint32_t size = 0;
  template <class T>
  void field(const char*, T& value) {
    size += sizeof(T);
    // size has already grown at this point, so it reports the full need even when nothing is
    // stored.
    if (!pos || (size_t)(end - pos) < sizeof(T)) {
      pos = nullptr;  // nothing after a field that did not fit
      return;
    }
    // Widening first lets one loop serve each field width: an int32_t of -1 becomes all ones and
    // its low four bytes go out as FF.
    uint64_t u = (uint64_t)value;
    for (size_t i = 0; i < sizeof(T); i++) *pos++ = (uint8_t)(u >> (8 * i));
  }
};

// Has no end pointer, so the caller must match the buffer length to record_size() before the first
// field.
struct Reader {
  const uint8_t* pos;
  template <class T>
  void field(const char*, T& value) {
    uint64_t u = 0;
    for (size_t i = 0; i < sizeof(T); i++) u |= (uint64_t)pos[i] << (8 * i);
    pos += sizeof(T);
    value = (T)u;
  }
};

void capture(GpuRecord& r) {
#define GPU_COPY_OUT(name) r.name = name;
  GPU_RECORD_HEAD(GPU_COPY_OUT)
  GPU_RECORD_TAIL(GPU_COPY_OUT)
#undef GPU_COPY_OUT
  memcpy(r.gp0_cmd_buf, gp0_cmd_buf, sizeof r.gp0_cmd_buf);
  // These three values are not globals of gpu_state.h, so they go through accessors instead of the
  // copy macros.
  gpu_depth24_get_state(r.d24);
}

// Assigns without a check of its own; gpu_snapshot_read calls it only after record_valid has
// accepted the record.
void apply(const GpuRecord& r) {
#define GPU_COPY_IN(name) name = r.name;
  GPU_RECORD_HEAD(GPU_COPY_IN)
  GPU_RECORD_TAIL(GPU_COPY_IN)
#undef GPU_COPY_IN
  memcpy(gp0_cmd_buf, r.gp0_cmd_buf, sizeof gp0_cmd_buf);
  gpu_depth24_set_state(r.d24);
}

// Derives the size from the field lists by a counting walk: 36 head fields make 144 bytes, the
// command words 64, the tail 68 and the 24-bit display values 12, together 288.
uint32_t record_size(void) {
  GpuRecord r{};
  Writer w{nullptr, nullptr};
  visit_record(w, r);
  return w.size;
}

// Takes 64-bit arguments so that signed and unsigned fields compare by value.
bool in(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }
bool flag(int32_t v) { return v == 0 || v == 1; }

// A record whose fields lie outside what the GPU's commands can produce is damaged: loading
// it could let later GP0 words or an upload commit write past the command or staging buffer.
bool record_valid(const GpuRecord& r) {
  if (!in(r.texpage_x, 0, 15) || !flag(r.texpage_y) || !in(r.semi_transparency, 0, 3) ||
      !in(r.texpage_colors, 0, 3) || !flag(r.dither_enabled) || !flag(r.draw_to_display) ||
      !flag(r.texture_disable) || r.texture_window_value > 0xFFFFFu || !flag(r.set_mask_bit) ||
      !flag(r.check_mask_bit) || !flag(r.interlace_field) || !flag(r.reverse_flag))
    return false;
  if (!in(r.draw_area_left, 0, 1023) || !in(r.draw_area_top, 0, 1023) ||
      !in(r.draw_area_right, 0, 1023) || !in(r.draw_area_bottom, 0, 1023) ||
      !in(r.draw_offset_x, -1024, 1023) || !in(r.draw_offset_y, -1024, 1023))
    return false;
  if (!in(r.hres1, 0, 3) || !flag(r.hres2) || !flag(r.vres) || !flag(r.video_mode) ||
      !flag(r.display_depth) || !flag(r.vertical_interlace) || !flag(r.display_disabled) ||
      !flag(r.irq1_flag) || !in(r.dma_direction, 0, 3) || !flag(r.lcf))
    return false;
  if (!in(r.display_area_x, 0, 1023) || !in(r.display_area_y, 0, 511) ||
      !in(r.h_display_x1, 0, 4095) || !in(r.h_display_x2, 0, 4095) ||
      !in(r.v_display_y1, 0, 1023) || !in(r.v_display_y2, 0, 1023))
    return false;

  // GP0 input: the next packet word is stored at index collected.
  if (!in(r.gp0_state, 0, 4) || !in(r.gp0_words_collected, 0, 16) || !in(r.gp0_words_needed, 0, 16))
    return false;
  // A packet under way holds its command word and still lacks at least one more. With needed at
  // most 16, collected is at most 15 here, which is a valid index into gp0_cmd_buf.
  if (r.gp0_state == 1 && !(r.gp0_words_collected >= 1 && r.gp0_words_collected < r.gp0_words_needed))
    return false;

  // Polyline vertices are 11-bit coordinates moved by an 11-bit offset.
  if (!in(r.polyline_prev_x, -2048, 2047) || !in(r.polyline_prev_y, -2048, 2047) ||
      !flag(r.polyline_semi_trans) || !in(r.polyline_has_prev, 0, 2))
    return false;

  // Upload: the rectangle must fit the staging buffer and the position lie inside it.
  if (r.vram_write_x > 1023 || r.vram_write_y > 511 || r.vram_write_w > 1024 || r.vram_write_h > 512)
    return false;
  // One data word carries two pixels and an odd count rounds up: 3 x 3 = 9 pixels need 5 words.
  const int64_t upload_words = ((int64_t)r.vram_write_w * r.vram_write_h + 1) / 2;
  if (!in(r.vram_write_remaining, 0, upload_words)) return false;
  if (r.gp0_state == 2 &&
      (r.vram_write_w == 0 || r.vram_write_h == 0 || r.vram_write_col >= r.vram_write_w ||
       r.vram_write_row >= r.vram_write_h || r.vram_write_remaining == 0))
    return false;
  // Outside an upload the position may also rest one past the last column or row, so these bounds
  // are looser than those for state 2.
  if (r.vram_write_col > 1024 || r.vram_write_row > 512) return false;

  // Download.
  if (!flag(r.vram_read_active) || r.vram_read_x > 1023 || r.vram_read_y > 511 || r.vram_read_w > 1024 ||
      r.vram_read_h > 512 || r.vram_read_col > 1024 || r.vram_read_row > 512)
    return false;
  if (r.vram_read_active && (r.vram_read_w == 0 || r.vram_read_h == 0 || r.vram_read_col >= r.vram_read_w ||
                             r.vram_read_row >= r.vram_read_h))
    return false;

  // 24-bit display: the span is a VRAM column edge, the hold at most its three frames.
  if (!in(r.d24[0], 0, 1024) || !in(r.d24[1], 0, 3) || !in(r.d24[2], 0, 1023)) return false;
  return true;
}

struct Dumper {
  char* buf;
  // Capacity including the terminator; len stays below it.
  uint32_t size;
  uint32_t len;
  void append(const char* text) {
    uint32_t n = (uint32_t)strlen(text);
    // One byte is kept back for the terminator and text beyond the room is cut off. With size 10
    // and len 7, two characters still fit.
    uint32_t room = size - 1 - len;
    if (n > room) n = room;
    memcpy(buf + len, text, n);
    len += n;
    buf[len] = '\0';
  }
  template <class T>
  void field(const char* name, T& value) {
    // gpu_cosim_dump prints the command words itself with an index, and the 24-bit display values
    // are left out of the text.
    if (strcmp(name, "gp0_cmd_buf") == 0 || strncmp(name, "s_d24_", 6) == 0) return;
    char tmp[96];
    using U = std::make_unsigned_t<T>;
    // Converting to the unsigned type of the same width first keeps an int32_t of -1 at ffffffff
    // instead of sixteen digits.
    snprintf(tmp, sizeof tmp, " %s %llx", name, (unsigned long long)(U)value);
    append(tmp);
  }
};

}  // namespace

uint32_t gpu_snapshot_bytes(void) { return record_size(); }

void gpu_snapshot_write(uint8_t* buf) {
  if (!buf) return;
  const uint32_t size = record_size();
  GpuRecord r;
  capture(r);
  Writer w{buf, buf + size};
  visit_record(w, r);
}

int32_t gpu_snapshot_read(const uint8_t* buf, uint32_t len) {
  // The exact length test is what keeps Reader inside buf.
  if (!buf || len != record_size()) return 0;
  GpuRecord r;
  Reader rd{buf};
  visit_record(rd, r);
  if (!record_valid(r)) {
    fprintf(stderr, "psxtrelvik: GPU snapshot refused: a field holds a value no GPU state can have\n");
    return 0;
  }
  apply(r);
  // Passes on the globals that apply has just set, so it has to come after it.
  gr_set_draw_area(draw_area_left, draw_area_top, draw_area_right, draw_area_bottom);
  ws_nw_sync_target();
  return 1;
}

uint32_t gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(uint8_t* buf) { gpu_snapshot_write(buf); }

void gpu_cosim_dump(char* buf, uint32_t size) {
  if (!buf || size < 2) return;
  // An unterminated buffer is started afresh rather than read past its end.
  uint32_t used = (uint32_t)strnlen(buf, size);
  if (used >= size) used = 0, buf[0] = '\0';
  // Text already in buf is kept and the dump is appended behind it.
  Dumper d{buf, size, used};
  GpuRecord r;
  capture(r);
  visit_record(d, r);
  for (int i = 0; i < 16; i++) {
    char tmp[32];
    snprintf(tmp, sizeof tmp, " gp0_cmd_buf%d %08x", i, gp0_cmd_buf[i]);
    d.append(tmp);
  }
  // Goes through the same bounded append, so a buffer that is already full ends without the
  // newline.
  d.append("\n");
}
