// The MDEC's save-state section and the debug server's snapshot of it.
//
// Section layout (little-endian, back to back): version; command word; expected input
// halfwords; last status; the eight counters; output read position; two reserved words; the
// eight flag bytes; luma and chroma quantisation tables; the IDCT matrix (64 i16, row-major);
// received halfwords N; output length L; cycles since the last colour decode (8 bytes,
// MDEC_SNAPSHOT_AGE_NEVER for none, 1000 when the clock is behind the stamp); then N
// halfwords of input and L bytes of output.
//
// A section is checked whole before anything changes, so a refused one leaves the decoder
// as it was and an accepted one always has an input buffer large enough for the rest of the
// command it restores.
#include <stdio.h>
#include <string.h>

#include "devices/mdec.h"
#include "devices/mdec_diag.h"
#include "devices/mdec_state.h"
#include "runtime/psx_cycles.h"

// ---- Layout ----

enum : uint32_t {
  OFF_VERSION = 0,
  OFF_COMMAND = 4,
  OFF_EXPECTED = 8,
  OFF_LAST_STATUS = 12,
  OFF_COUNTERS = 16,  // eight u32
  OFF_OUT_POS = 48,
  OFF_RESERVED = 52,  // two u32, written 0
  OFF_FLAGS = 60,     // eight u8
  OFF_QUANT_LUMA = 68,
  OFF_QUANT_CHROMA = 132,
  OFF_IDCT = 196,
  OFF_RECEIVED = 324,
  OFF_OUT_LEN = 328,
  OFF_AGE = 332,
};
static_assert(OFF_AGE + 8 == MDEC_SNAPSHOT_HEADER_BYTES, "section header size");

// The age stored for a stamp ahead of the clock.
enum : uint64_t { AGE_CLOCK_BEHIND = 1000 };
// Ages beyond this are taken as this long ago.
static constexpr uint64_t AGE_MAX = 1ull << 40;

static void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
static void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint64_t get64(const uint8_t* p) {
  return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32;
}

static uint32_t* counter_fields(MdecRegs& r, int i) {
  uint32_t* f[8] = {&r.macroblocks, &r.blocks,       &r.result, &r.consumed,
                    &r.input_total, &r.dma_in_words, &r.reads,  &r.reads_past_end};
  return f[i];
}

static uint8_t* flag_fields(MdecRegs& r, int i) {
  uint8_t* f[8] = {&r.out_bit15, &r.out_signed, &r.depth,  &r.block,
                   &r.busy,      &r.pending,    &r.dma_in, &r.dma_out};
  return f[i];
}

// ---- Section ----

uint32_t mdec_snapshot_bytes(void) {
  const uint64_t n = (uint64_t)MDEC_SNAPSHOT_HEADER_BYTES + 2ull * g_mdec.received + g_mdec.out_len;
  return n > 0xFFFFFFFFull ? 0 : (uint32_t)n;
}

void mdec_snapshot_write(uint8_t* buffer) {
  if (!buffer || !mdec_snapshot_bytes()) return;
  uint8_t* p = buffer;
  memset(p, 0, MDEC_SNAPSHOT_HEADER_BYTES);
  put32(p + OFF_VERSION, MDEC_SNAPSHOT_VERSION);
  put32(p + OFF_COMMAND, g_mdec.command);
  put32(p + OFF_EXPECTED, g_mdec.expected);
  put32(p + OFF_LAST_STATUS, g_mdec.last_status);
  for (int i = 0; i < 8; ++i) put32(p + OFF_COUNTERS + 4 * i, *counter_fields(g_mdec, i));
  put32(p + OFF_OUT_POS, g_mdec.out_pos);
  for (int i = 0; i < 8; ++i) p[OFF_FLAGS + i] = *flag_fields(g_mdec, i);
  memcpy(p + OFF_QUANT_LUMA, g_mdec_tables.quant_luma, 64);
  memcpy(p + OFF_QUANT_CHROMA, g_mdec_tables.quant_chroma, 64);
  for (int i = 0; i < 64; ++i) {
    p[OFF_IDCT + 2 * i] = (uint8_t)g_mdec_tables.idct[i];
    p[OFF_IDCT + 2 * i + 1] = (uint8_t)((uint16_t)g_mdec_tables.idct[i] >> 8);
  }
  put32(p + OFF_RECEIVED, g_mdec.received);
  put32(p + OFF_OUT_LEN, g_mdec.out_len);
  // A marker of its own for "never": an age would make the next load look like a movie.
  const uint64_t now = psx_cycle_count, last = mdec_last_color_decode_cycle;
  uint64_t age = AGE_CLOCK_BEHIND;
  if (last == MDEC_NEVER_DECODED)
    age = MDEC_SNAPSHOT_AGE_NEVER;
  else if (now >= last)
    age = now - last;
  put64(p + OFF_AGE, age);
  p += MDEC_SNAPSHOT_HEADER_BYTES;
  for (uint32_t i = 0; i < g_mdec.received; ++i) {
    p[2 * i] = (uint8_t)g_mdec_buf.in[i];
    p[2 * i + 1] = (uint8_t)((uint16_t)g_mdec_buf.in[i] >> 8);
  }
  p += 2ull * g_mdec.received;
  if (g_mdec.out_len) memcpy(p, g_mdec_buf.out, g_mdec.out_len);
}

static int refuse(const char* what, uint32_t value, uint32_t limit) {
  fprintf(stderr, "mdec: save-state section refused: %s %u (limit %u)\n", what, value, limit);
  return 0;
}

int mdec_snapshot_read(const uint8_t* data, uint32_t length) {
  if (!data || length < MDEC_SNAPSHOT_HEADER_BYTES) return 0;
  if (get32(data + OFF_VERSION) != MDEC_SNAPSHOT_VERSION)
    return refuse("version", get32(data + OFF_VERSION), MDEC_SNAPSHOT_VERSION);
  const uint32_t expected = get32(data + OFF_EXPECTED);
  const uint32_t n = get32(data + OFF_RECEIVED), len = get32(data + OFF_OUT_LEN);
  const uint32_t pos = get32(data + OFF_OUT_POS);
  // The next data words go to input[received..expected): the buffer must hold them all.
  if (expected > MDEC_SNAPSHOT_MAX_INPUT)
    return refuse("expected input halfwords", expected, MDEC_SNAPSHOT_MAX_INPUT);
  if (n > expected) return refuse("received input halfwords", n, expected);
  if (len > MDEC_SNAPSHOT_MAX_OUTPUT) return refuse("output length", len, MDEC_SNAPSHOT_MAX_OUTPUT);
  if (pos > len) return refuse("output read position", pos, len);
  const uint64_t body = 2ull * n + len;
  if (length - MDEC_SNAPSHOT_HEADER_BYTES < body)
    return refuse("section length", length, (uint32_t)(MDEC_SNAPSHOT_HEADER_BYTES + body));
  if (!mdec_grow_input(expected > 1 ? expected : 1) || !mdec_grow_output(len > 1 ? len : 1)) {
    fprintf(stderr, "mdec: save-state section refused: no memory for its buffers\n");
    return 0;
  }

  MdecRegs r{};
  r.command = get32(data + OFF_COMMAND);
  r.expected = expected;
  r.last_status = get32(data + OFF_LAST_STATUS);
  for (int i = 0; i < 8; ++i) *counter_fields(r, i) = get32(data + OFF_COUNTERS + 4 * i);
  r.out_pos = pos;
  for (int i = 0; i < 8; ++i) *flag_fields(r, i) = data[OFF_FLAGS + i];
  r.received = n;
  r.out_len = len;
  g_mdec = r;
  memcpy(g_mdec_tables.quant_luma, data + OFF_QUANT_LUMA, 64);
  memcpy(g_mdec_tables.quant_chroma, data + OFF_QUANT_CHROMA, 64);
  for (int i = 0; i < 64; ++i)
    g_mdec_tables.idct[i] =
        (int16_t)(uint16_t)(data[OFF_IDCT + 2 * i] | data[OFF_IDCT + 2 * i + 1] << 8);
  const uint8_t* p = data + MDEC_SNAPSHOT_HEADER_BYTES;
  for (uint32_t i = 0; i < n; ++i)
    g_mdec_buf.in[i] = (int16_t)(uint16_t)(p[2 * i] | p[2 * i + 1] << 8);
  p += 2ull * n;
  if (len) memcpy(g_mdec_buf.out, p, len);

  const uint64_t age = get64(data + OFF_AGE), now = psx_cycle_count;
  if (age == MDEC_SNAPSHOT_AGE_NEVER) {
    mdec_last_color_decode_cycle = MDEC_NEVER_DECODED;
  } else {
    const uint64_t a = age < AGE_MAX ? age : AGE_MAX;
    mdec_last_color_decode_cycle = now >= a ? now - a : 0;
  }
  return 1;
}

// ---- Diagnostics ----

void mdec_debug_get_state(MdecDebugState* out) {
  if (!out) return;
  const MdecRegs& r = g_mdec;
  *out = MdecDebugState{r.command,       r.expected,   r.received,    r.out_len,      r.out_pos,
                        r.depth,         r.out_signed, r.out_bit15,   r.busy,         r.pending,
                        r.dma_in,        r.dma_out,    r.last_status, r.macroblocks,  r.blocks,
                        r.result,        r.consumed,   r.input_total, r.dma_in_words, r.reads,
                        r.reads_past_end};
}

uint32_t mdec_debug_get_event_total(void) {
  return 0;
}
uint32_t mdec_debug_copy_events(uint64_t, uint32_t, void*, uint32_t) {
  return 0;
}
void mdec_debug_clear(void) {}
