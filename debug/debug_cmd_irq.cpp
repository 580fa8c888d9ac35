// Debug commands: interrupts, timers and DMA. The registers, rings and counters are the core's
// (the CD-ROM and controller-port horizons the devices'); ring walks skip a slot whose stored
// sequence is not the one looked for, so an overwritten record is never shown under another.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_server.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/timers.h"

// Answers debug requests about interrupt, timer and DMA activity by formatting the state as JSON.
// A handler gets the request id and the raw request line, reads its options from that line with
// defaults for missing ones, and echoes the id in the reply. Short replies use one formatted send
// or a stack buffer. The DMA and interrupt-context ring dumps fill a heap buffer sized from a
// clamped record count and end in send_and_free. The mask trace and the CD read log go out in
// pieces, so nothing else may be sent between their opening and closing parts.
void append_word_array(char* text, size_t size, size_t* pos, const uint32_t* words, uint32_t count) {
  size_t p = *pos;
  // An element takes at most 13 characters (comma, two quotes, ten for the number), so starting
  // one only while more than 16 bytes remain means snprintf never truncates and p never passes
  // size. A buffer of 16 bytes or less gets no elements.
  const size_t stop = size > 16 ? size - 16 : 0;
  if (p + 1 < size) text[p++] = '[';
  for (uint32_t i = 0; i < count && p < stop; ++i)
    p += (size_t)snprintf(text + p, size - p, "%s\"0x%08X\"", i ? "," : "", words[i]);
  if (p + 1 < size) text[p++] = ']';
  // The terminator is not counted in the position handed back, so the caller's next append
  // overwrites it.
  if (p < size) text[p] = 0;
  *pos = p;
}

namespace {

// Takes over the heap text: t->buf dangles afterwards, so this must be the last use of t.
void send_and_free(DebugText* t) {
  debug_server_send_line(t->buf);
  free(t->buf);
}

}  // namespace

// With no CPU attached the status register reads as 0, so IEc, IM2 and BEV also show 0. The
// pending value is the raw status filtered by the mask: i_stat 0x0D with i_mask 0x08 gives 0x08.
void handle_irq_state(int id, const char*) {
  const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
      "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
      id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1, (sr >> 10) & 1, (sr >> 22) & 1, dma_get_dpcr(),
      dma_get_dicr());
}

void handle_cycles_to_next_event(int id, const char*) {
  // One copy of the mask feeds the four per-device horizons, so they can be compared with each
  // other; the overall figure comes from a call that takes no mask.
  const uint32_t m = i_mask;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
      "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
      id, i_stat, m, cycles_to_next_event(), timers_cycles_to_irq(m), cdrom_cycles_to_irq(m),
      dma_cycles_to_irq(m), sio_cycles_to_irq(m));
}

void handle_timers_state(int id, const char*) {
  uint16_t count[3], target[3];
  uint32_t mode[3], toggle[3], frac[3];
  timers_get_snapshot(count, mode, target, toggle, frac);
  char buf[768];
  DebugText t;
  debug_text_init(&t, buf, sizeof buf);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
  // The mode is cut to 16 bits because its variable has 32, and a higher bit would widen the
  // four-digit field.
  for (int i = 0; i < 3; ++i)
    debug_text_add(&t, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}",
                   i ? "," : "", i, count[i], mode[i] & 0xFFFF, target[i], toggle[i], frac[i]);
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
}

void handle_dma_state(int id, const char*) {
  DmaDebugState s;
  // Zeroed first, so a field the getter leaves alone prints as 0 and not as stack garbage.
  memset(&s, 0, sizeof s);
  dma_debug_get_state(&s);
  char buf[2048];
  DebugText t;
  debug_text_init(&t, buf, sizeof buf);
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr,
                 s.dicr);
  // Stopping at 1856 keeps 192 bytes of the 2048 for one more channel, at most 143 characters, and
  // the closing brackets.
  for (int c = 0; c < 7 && t.len < 1856; ++c)
    debug_text_add(&t,
                   "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                   "\"remaining_words\":%u,\"cycles_accum\":%u}",
                   c ? "," : "", c, s.ch[c].madr, s.ch[c].bcr, s.ch[c].chcr, s.ch[c].busy, s.ch[c].progress_a,
                   s.ch[c].progress_b);
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
}

void handle_dma_trace_dump(int id, const char* line) {
  // The clamp also bounds the allocation below, since the buffer size is computed from count.
  const int count = debug_clamp(json_get_int(line, "count", 256), 1, (int)DMA_TRACE_SIZE);
  const DmaTraceRecord* ring = nullptr;
  const uint64_t total = dma_debug_get_trace(&ring);
  // Sequence numbers run from 0 to total - 1 and the ring holds the last DMA_TRACE_SIZE of them,
  // so oldest is the lowest one that can still be found.
  const uint64_t oldest = total > DMA_TRACE_SIZE ? total - DMA_TRACE_SIZE : 0;
  // Starts count records before the end: total 1000 and count 256 give 744. The comparison guards
  // the unsigned subtraction, which would wrap when fewer records than count exist.
  uint64_t from = total > (uint64_t)count ? total - (uint64_t)count : 0;
  if (from < oldest) from = oldest;
  const size_t cap = 512 * (size_t)count + 256;
  DebugText t;
  if (!debug_text_alloc(id, cap, "oom", &t)) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                 (unsigned long long)total, (unsigned long long)oldest);
  uint32_t emitted = 0;
  // A record is started only while 512 bytes are left for it. A null ring gives an empty but
  // well-formed list.
  for (uint64_t s = from; s < total && ring && t.len < cap - 512; ++s) {
    // Masking equals a modulo only while DMA_TRACE_SIZE is a power of two; another size would pick
    // wrong slots.
    const DmaTraceRecord& r = ring[s & (DMA_TRACE_SIZE - 1)];
    if (r.seq != s) continue;
    // A kind outside these three values is still listed, as unknown, so the record is not lost
    // from the dump.
    const char* kind = r.kind == 0x57 ? "write" : r.kind == 0x53 ? "start" : r.kind == 0x43 ? "complete" : "unknown";
    // The comma depends on what has been emitted, not on s, because the first slots looked at may
    // have been skipped.
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\","
                   "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                   "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                   "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                   emitted ? "," : "", (unsigned long long)r.seq, r.frame, kind, r.channel, r.a, r.madr, r.bcr,
                   r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.istat_before, r.istat_after, r.func, r.store_pc);
    ++emitted;
  }
  debug_text_add(&t, "],\"emitted\":%u}", emitted);
  send_and_free(&t);
}

void handle_dma_trace_clear(int id, const char*) {
  dma_debug_clear_trace();
  send_ok(id);
}

// The history keeps the words moved and the first and last sixteen of them; the sector it came
// from is not kept with it, so those keys read -1 and 0.
void handle_dma_cdrom_history(int id, const char* line) {
  // Without newest, count limits the matches taken from the oldest end. With newest, it sets how
  // far back the walk starts, and the frame bounds then filter inside that window, so fewer than
  // count may come out.
  const int count = debug_clamp(json_get_int(line, "count", 256), 1, (int)CD_DMA_HISTORY_SIZE);
  const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
  const int newest = json_get_int(line, "newest", 0);
  const CdDmaHistoryRecord* ring = nullptr;
  const uint64_t total = dma_debug_get_cdrom_history(&ring);
  const uint64_t oldest = total > CD_DMA_HISTORY_SIZE ? total - CD_DMA_HISTORY_SIZE : 0;
  uint64_t from = oldest;
  if (newest != 0 && total > (uint64_t)count && total - (uint64_t)count > from) from = total - (uint64_t)count;
  // A record needs more room here than in the trace dump because of its two word lists: sixteen
  // quoted words, fifteen commas and two brackets make 209 characters each.
  const size_t cap = 1152 * (size_t)count + 256;
  DebugText t;
  if (!debug_text_alloc(id, cap, "oom", &t)) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                 (unsigned long long)total, (unsigned long long)oldest);
  uint32_t emitted = 0;
  for (uint64_t s = from; s < total && ring && emitted < (uint32_t)count && t.len < cap - 1152; ++s) {
    const CdDmaHistoryRecord& r = ring[s & (CD_DMA_HISTORY_SIZE - 1)];
    if (r.seq != s) continue;
    // The sign is tested before the cast: the default -1 would become 4294967295 and reject nearly
    // every record. Both bounds are inclusive and look at the starting frame only.
    if (frame_lo >= 0 && r.frame_start < (uint32_t)frame_lo) continue;
    if (frame_hi >= 0 && r.frame_start > (uint32_t)frame_hi) continue;
    // Limits both lists to words that were moved: 5 moved words print five entries in each, 2048
    // print sixteen.
    const uint32_t kept = r.moved < 16 ? r.moved : 16;
    // The completed flag is derived here: it is 1 when at least the requested number of words was
    // moved.
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                   "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                   "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                   "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                   "\"lba\":-1,\"sector_size\":0,\"sector_read_pos_start\":0,\"sector_read_pos_end\":0,"
                   "\"mode\":\"0x00\",\"sector_available_start\":0,\"sector_available_end\":0,\"completed\":%u,"
                   "\"first_words\":",
                   emitted ? "," : "", (unsigned long long)r.seq, r.frame_start, r.frame_end, r.madr_start,
                   r.madr_end, r.words, r.moved, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.istat_start,
                   r.istat_end, r.func, r.store_pc, r.moved >= r.words ? 1u : 0u);
    // Writes straight into the text and advances t.len through the pointer, so the next
    // debug_text_add continues right after the bracket.
    append_word_array(t.buf, t.cap, &t.len, r.first, kept);
    debug_text_add(&t, ",\"last_words\":");
    append_word_array(t.buf, t.cap, &t.len, r.last, kept);
    debug_text_add(&t, "}");
    ++emitted;
  }
  debug_text_add(&t, "],\"emitted\":%u}", emitted);
  send_and_free(&t);
}

void handle_imask_trace(int id, const char* line) {
  const int count = json_get_int(line, "count", 64);
  const int only_b7c = json_get_int(line, "only_b7c", 0);
  int32_t index = 0;
  uint32_t total = 0;
  const PsxImaskTraceRecord* ring = memory_get_imask_trace(&index, &total);
  // The count in the reply is this number of slots examined; with only_b7c set, fewer entries may
  // follow.
  int64_t n = count < (int64_t)total ? count : (int64_t)total;
  if (n < 1) n = 1;
  if (n > (int64_t)PSX_IMASK_TRACE_SIZE) n = PSX_IMASK_TRACE_SIZE;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"bit7_sets\":%u,\"bit7_clears\":%u,\"total\":%u,\"count\":%lld,\"entries\":[", id,
      memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), total, (long long)n);
  // The index is used as one past the newest slot. Index 10 with n 4 starts at slot 6; index 1
  // with n 4 starts at PSX_IMASK_TRACE_SIZE - 3 and wraps. Adding the size keeps the remainder
  // from going negative.
  const uint32_t first = (uint32_t)(((int64_t)index - n + PSX_IMASK_TRACE_SIZE) % PSX_IMASK_TRACE_SIZE);
  uint32_t shown = 0;
  for (int64_t i = 0; i < n && ring; ++i) {
    const PsxImaskTraceRecord& r = ring[(first + (uint32_t)i) % PSX_IMASK_TRACE_SIZE];
    if (only_b7c != 0 && !r.bit7_off) continue;
    // Counts shown entries rather than i, so filtered records leave no stray comma.
    if (shown++) debug_server_send_line(",");
    debug_server_send_fmt(
        "{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,\"b7s\":%u,"
        "\"b7c\":%u,\"exc\":%u}",
        r.old_mask, r.new_mask, r.func_addr, r.store_pc, r.width, r.bit7_on, r.bit7_off, r.in_exception);
  }
  debug_server_send_line("]}\n");
}

void handle_irqctx_ring(int id, const char* line) {
  const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
  const int count = debug_clamp(json_get_int(line, "count", 128), 1, (int)PSX_IRQCTX_RING_SIZE);
  const uint64_t total = g_irqctx_seq;
  // The window is the last n records, and the frame bounds filter only inside it; to reach older
  // frames a request must raise count.
  uint64_t n = (uint64_t)count < total ? (uint64_t)count : total;
  if (n > PSX_IRQCTX_RING_SIZE) n = PSX_IRQCTX_RING_SIZE;
  const size_t budget = 410 * (size_t)n;
  DebugText t;
  if (!debug_text_alloc(id, budget + 512, "oom", &t)) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  uint32_t emitted = 0;
  for (uint64_t s = total - n; s < total && t.len < budget; ++s) {
    const PsxIrqCtxRecord& r = g_irqctx_ring[s & (PSX_IRQCTX_RING_SIZE - 1)];
    if (frame_lo >= 0 && r.frame < (uint32_t)frame_lo) continue;
    if (frame_hi >= 0 && r.frame > (uint32_t)frame_hi) continue;
    debug_text_add(&t,
                   "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                   "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                   "\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,"
                   "\"same_thread\":%u,\"restored\":%u,\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\","
                   "\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\","
                   "\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u}",
                   emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cyc, r.frame, r.vblank,
                   r.probe, r.cdrom_dma, (int32_t)r.dma_depth, r.sr, r.istat, r.imask, r.resume_pc, r.epc,
                   r.exit_pc, r.reason, r.same_thr, r.restored, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved,
                   r.ra_exit, r.ra_saved, r.restore_escapes, r.sp, r.pump_site);
    ++emitted;
  }
  debug_text_add(&t, "],\"emitted\":%u}", emitted);
  send_and_free(&t);
}

void handle_cd_read_log(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 256);
  const int lba_lo = json_get_int(line, "lba_lo", -1);
  // The default -1 becomes 0xFFFFFFFF here, which means no upper bound.
  const uint32_t lba_hi = (uint32_t)json_get_int(line, "lba_hi", -1);
  const int max_entries = json_get_int(line, "max_entries", 65536);
  const uint32_t total = cd_dma_log_get_total();
  // Keeping n between 0 and total stops total - n from wrapping below. A negative tail gives an
  // empty list.
  int64_t n = tail < (int64_t)total ? tail : (int64_t)total;
  if (n > (int64_t)CD_DMA_LOG_SIZE) n = CD_DMA_LOG_SIZE;
  if (n < 0) n = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%lld,\"entries\":[", id, total,
                        (long long)n);
  int printed = 0;
  // The walk runs oldest to newest, so when max_entries is reached it is the newest entries that
  // are left out.
  for (uint32_t s = total - (uint32_t)n; s != total && printed < max_entries; ++s) {
    // Starting at -1 means an entry that is not filled in gets skipped by the sign test, which
    // also makes the cast of lba valid.
    int32_t lba = -1;
    uint32_t addr = 0, size = 0;
    cd_dma_log_get_entry(s, &lba, &addr, &size);
    if (lba < 0 || lba < lba_lo || (uint32_t)lba > lba_hi) continue;
    debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", printed ? "," : "", lba, addr, size);
    ++printed;
  }
  debug_server_send_line("]}\n");
}
