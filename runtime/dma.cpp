/*
 * Emulates the DMA channels: a register write starts a transfer, and the end of that transfer
 * updates DICR and may raise interrupt 3. dma_write_masked passes a CHCR start to try_execute,
 * which either moves the words at once and may delay the completion, or sets up a paced transfer.
 * The paced ones are MDEC, CD-ROM and the GPU's linked list, and dma_advance moves them on by the
 * cycles it is given. Transfers that reach their end go through complete_transfer, which clears
 * the busy bits and sets the channel's flag. The horizon functions tell a scheduler how far it may
 * run before something happens here, so they have to agree with the advance functions about pace
 * and readiness. Snapshots and debug records read the same static state.
 */
#include "runtime/dma.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "common/ring_clear.h"
#include "debug/crash_trace.h"
#include "debug/frame_count.h"
#include "devices/mdec.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "debug/event_ring.h"
#include "devices/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/ws_ui_group.h"
#include "runtime/dma_gpu_ll.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_dispatch.h"

int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;

namespace {

struct Channel {
  uint32_t madr, bcr, chcr;
};

// Bookkeeping of a transfer that dma_advance carries out over time. The current address is not
// here: it lives in the channel's MADR, which moves as words do.
struct AsyncXfer {
  uint8_t active, started;
  // total and remaining count words, while progress banks cycles that have not yet been spent on
  // words. start_addr is kept for the CD-ROM, whose MADR has moved on by the time the finished
  // range is reported.
  uint32_t total, remaining, progress, start_addr;
};

// A completion still to come for a transfer whose words have already moved. cycles counts down to
// it, and words is kept for the debug state and the snapshot.
struct Delayed {
  uint8_t pending;
  uint32_t words, cycles;
};

struct CdLogEntry {
  uint32_t lba, addr, length;
};

}  // namespace

// Each channel's enable is the top bit of its nibble, and the nibbles here are 1 to 7, so every
// channel is disabled after a reset.
static const uint32_t DPCR_RESET = 0x07654321u;
// Wraps an address into 2 MB and clears the two low bits, so stepping past either end of RAM
// continues at the other: 0x1FFFFC + 4 becomes 0, and 0 - 4 becomes 0x1FFFFC.
static const uint32_t RAM_MASK = 0x1FFFFCu;
static const uint32_t LENGTH_GUARD = 0x80000u;  // words (2 MB): nothing longer fits in RAM
static const uint32_t LL_NODE_LIMIT = 0x40000u;

static Channel s_ch[7];
static uint32_t s_dpcr = DPCR_RESET;
// Holds the control bits and the flags of bits 24 to 30. Bit 31 is not kept here; dicr_read_form
// works it out on demand.
static uint32_t s_dicr;
static AsyncXfer s_mdec[2];
static AsyncXfer s_cd;
static GpuLinkedListWalk s_ll;
static Delayed s_delayed[7];
static uint32_t s_delayed_mask;  // bit ch set exactly when s_delayed[ch].pending
// The store that started each channel. Paced transfers write RAM long after that store, so the
// advance functions copy the value back into g_dma_initiator_pc.
static uint32_t s_dma_ch_initiator_pc[7];

static DmaTraceRecord s_trace[DMA_TRACE_SIZE];
static uint64_t s_trace_seq;
static CdDmaHistoryRecord s_cd_hist[CD_DMA_HISTORY_SIZE];
static uint64_t s_cd_hist_seq;
static CdDmaHistoryRecord s_cd_active_entry;
static int s_cd_hist_active;
static CdLogEntry s_cd_log[CD_DMA_LOG_SIZE];
// 16 bits wide, so it wraps by itself at 65536, which is CD_DMA_LOG_SIZE. Changing that size means
// masking the index where it is used.
static uint16_t s_cd_log_head;
static uint32_t s_cd_log_total;

// The master flag is set by force bit 15, or by enable bit 23 together with a flag in bits 24 to
// 30. For example, 0x04840000 reads as 0x84840000, while 0x00840000 reads unchanged.
static uint32_t dicr_read_form(uint32_t d) {
  bool master = (d & 0x8000u) || ((d & 0x800000u) && (d & 0x7F000000u));
  return (d & 0x7FFFFFFFu) | (master ? 0x80000000u : 0u);
}

uint32_t dma_get_dicr(void) { return dicr_read_form(s_dicr); }
uint32_t dma_get_dpcr(void) { return s_dpcr; }

static bool ch_enabled(int ch) { return (s_dpcr >> (4 * ch + 3)) & 1u; }
// Needs both the master enable in bit 23 and the channel's own enable in bits 16 to 22.
static bool ch_irq_enabled(int ch) { return (s_dicr & 0x800000u) && ((s_dicr >> (16 + ch)) & 1u); }
// Word count from BCR. A block size of 0 stands for 0x10000 words, and only mode 1 multiplies by
// the block count: BCR 0x00200010 gives 16 * 32 = 512 words in mode 1 and 16 words otherwise. The
// largest product, 0x10000 * 0xFFFF, still fits in 32 bits.
static uint32_t std_count(int ch) {
  uint32_t bs = s_ch[ch].bcr & 0xFFFFu, ba = s_ch[ch].bcr >> 16;
  uint32_t mode = (s_ch[ch].chcr >> 9) & 3u;
  uint32_t n = bs ? bs : 0x10000u;
  if (mode == 1) n *= ba ? ba : 1u;
  return n;
}

// Appends one record to the ring. The caller takes dicr_before and istat_before ahead of its
// change, and the after values are read here, so the call belongs after the change being recorded.
static void trace(uint32_t kind, int ch, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t dicr_before,
                  uint32_t istat_before) {
  // The mask works as a modulo because the ring size is a power of two. The sequence number keeps
  // counting, so it tells a reader both the slot and the age of a record.
  DmaTraceRecord& r = s_trace[s_trace_seq & (DMA_TRACE_SIZE - 1)];
  r.seq = s_trace_seq++;
  r.frame = (uint32_t)s_frame_count;
  r.kind = kind;
  r.channel = ch;
  r.a = a;
  r.b = b;
  r.c = c;
  r.d = d;
  // A channel of -1 marks a record that belongs to no channel, such as a DICR write, and must not
  // index s_ch.
  r.madr = ch >= 0 ? s_ch[ch].madr : 0;
  r.bcr = ch >= 0 ? s_ch[ch].bcr : 0;
  r.chcr = ch >= 0 ? s_ch[ch].chcr : 0;
  r.dpcr = s_dpcr;
  r.dicr_before = dicr_before;
  r.dicr_after = dicr_read_form(s_dicr);
  r.istat_before = istat_before;
  r.istat_after = i_stat;
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
}

// Ends a transfer: clears the start and busy bits, then sets the channel's flag if its interrupt
// is enabled. It does not clear the transfer's own state, so callers holding paced or delayed
// state clear that first.
static void complete_transfer(int ch) {
  uint32_t before = dicr_read_form(s_dicr), istat = i_stat;
  s_ch[ch].chcr &= ~((1u << 24) | (1u << 28));
  if (ch_irq_enabled(ch)) {
    s_dicr |= 1u << (24 + ch);
    // The interrupt follows the rising edge of the master flag. With DICR 0x008C0000, channel 2
    // finishing sets bit 26 and raises it; channel 3 finishing before that flag is cleared sets
    // bit 27 but raises nothing more.
    if (!(before & 0x80000000u) && (dicr_read_form(s_dicr) & 0x80000000u))
      psx_irq_raise(3, (s_dicr >> 24) & 0x7Fu);
  }
  trace(0x43, ch, 0, 0, 0, 0, before, istat);
  event_ring_record_aux(6, ch, (int)s_ch[ch].chcr);
  event_ring_record_aux(10, ch + 1, (int)s_ch[ch].chcr);
}

// The record and its mask bit change together, because the horizon loops walk the mask and the
// snapshot writes the record.
static void clear_delayed(int ch) {
  memset(&s_delayed[ch], 0, sizeof s_delayed[ch]);
  s_delayed_mask &= ~(1u << ch);
}

// Completes now when there is nothing to wait for, so a pending record starts with at least one
// cycle. Delays too long for 32 bits are held at the maximum instead of wrapping to a short one.
static void delay_completion(int ch, uint32_t words, uint64_t cycles) {
  if (cycles == 0) {
    complete_transfer(ch);
    return;
  }
  s_delayed[ch].pending = 1;
  s_delayed_mask |= 1u << ch;
  s_delayed[ch].words = words;
  s_delayed[ch].cycles = cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)cycles;
}

// ---- CD-ROM history ----

static void cd_hist_open(uint32_t total) {
  memset(&s_cd_active_entry, 0, sizeof s_cd_active_entry);
  CdDmaHistoryRecord& e = s_cd_active_entry;
  e.frame_start = (uint32_t)s_frame_count;
  e.madr_start = s_ch[3].madr;
  e.words = total;
  e.bcr = s_ch[3].bcr;
  e.chcr = s_ch[3].chcr;
  e.dpcr = s_dpcr;
  e.dicr_start = dicr_read_form(s_dicr);
  e.istat_start = i_stat;
  e.func = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  s_cd_hist_active = 1;
}

static void cd_hist_word(uint32_t value) {
  CdDmaHistoryRecord& e = s_cd_active_entry;
  if (e.moved < 16) e.first[e.moved] = value;
  // After 20 words, slots 0 to 3 hold words 16 to 19 and slots 4 to 15 hold words 4 to 15, so the
  // oldest kept word is at moved & 15.
  e.last[e.moved & 15] = value;  // a ring of the last 16; read back from moved
  e.moved++;
}

// Does nothing when no record is open, so the cancel path can call it freely. Callers close before
// complete_transfer, which means dicr_end and istat_end show the state before this transfer's own
// flag and interrupt.
static void cd_hist_close(void) {
  if (!s_cd_hist_active) return;
  CdDmaHistoryRecord& e = s_cd_active_entry;
  e.frame_end = (uint32_t)s_frame_count;
  e.madr_end = s_ch[3].madr;
  e.dicr_end = dicr_read_form(s_dicr);
  e.istat_end = i_stat;
  e.seq = s_cd_hist_seq;
  s_cd_hist[s_cd_hist_seq++ & (CD_DMA_HISTORY_SIZE - 1)] = e;
  s_cd_hist_active = 0;
}

// ---- Reset ----

void dma_init(void) {
  memset(s_ch, 0, sizeof s_ch);
  s_dpcr = DPCR_RESET;
  s_dicr = 0;
  memset(s_mdec, 0, sizeof s_mdec);
  memset(&s_cd, 0, sizeof s_cd);
  memset(&s_ll, 0, sizeof s_ll);
  memset(s_delayed, 0, sizeof s_delayed);
  s_delayed_mask = 0;
  memset(s_dma_ch_initiator_pc, 0, sizeof s_dma_ch_initiator_pc);
  dma_debug_clear_trace();
  dma_debug_clear_cdrom_history();
  g_dma_exec_depth = 0;
  g_dma_initiator_pc = 0;
  g_dma_cur_ch = -1;
  g_dma_cur_madr = 0;
  g_dma_cur_bcr = 0;
  psx_devices_horizon_moved();
}

// ---- Channel start ----

static void transfer_words_to_gpu(int ch, uint32_t n) {
  uint32_t addr = s_ch[ch].madr & RAM_MASK;
  uint32_t step = (s_ch[ch].chcr & 2u) ? (uint32_t)-4 : 4u;
  for (uint32_t i = 0; i < n; ++i) {
    g_dma_cur_madr = addr;
    uint32_t v = psx_read_word(addr);
    // Tells the GPU where the word came from, so it has to precede the write of that word.
    gpu_set_gp0_source((int32_t)addr);
    gpu_write_gp0(v);
    addr = (addr + step) & RAM_MASK;
  }
  s_ch[ch].madr = addr;
}

// Handles three cases: a linked list is only set up here and walked by dma_advance, other
// transfers to the GPU move at once, and reads from the GPU are carried out in mode 1 alone. The
// immediate transfers complete after one cycle per word.
static void start_gpu(void) {
  Channel& c = s_ch[2];
  uint32_t mode = (c.chcr >> 9) & 3u, bs = c.bcr & 0xFFFFu, ba = c.bcr >> 16;
  uint32_t step = (c.chcr & 2u) ? (uint32_t)-4 : 4u;
  if (c.chcr & 1u) {
    if (mode == 2) {
      // A second start while a list is being walked leaves that walk where it is.
      if (s_ll.active) return;
      uint32_t start = psx_mod_gpu_dma_resolve_address(c.madr);
      // The prepass goes over the list from its resolved start before the walker takes its first
      // step, and both must be given the same start. The matching gpu_ws_end_linked_list comes on
      // completion, on cancel or on restore.
      gpu_ws_begin_linked_list();
      gpu_ws_prepass_linked_list(start);
      dma_gpu_ll_start(&s_ll, start, LL_NODE_LIMIT);
      event_ring_record_aux(8, 2, (int)c.chcr);
      return;
    }
    uint32_t n = mode == 1 ? bs * ba : (bs ? bs : 0x10000u);
    transfer_words_to_gpu(2, n);
    event_ring_record_aux(8, 2, (int)c.chcr);
    delay_completion(2, n, n);
    return;
  }
  // Reading from the GPU in another mode moves no words but still completes, so a program waiting
  // on the busy bit is not left hanging.
  if (mode != 1) {
    complete_transfer(2);
    return;
  }
  uint32_t n = bs * ba, addr = c.madr & RAM_MASK;
  for (uint32_t i = 0; i < n; ++i) {
    g_dma_cur_madr = addr;
    psx_write_word(addr, gpu_read_gpuread());
    addr = (addr + step) & RAM_MASK;
  }
  c.madr = addr;
  delay_completion(2, n, n);
}

// forced: CHCR bit 28 started it, so it does not wait for the drive's data request (a
// transfer the BIOS and games start that way with nothing in the buffer still completes).
static void start_cdrom(bool forced) {
  Channel& c = s_ch[3];
  if (c.chcr & 1u) {
    // The drive cannot take data: the request is dropped without a completion.
    c.chcr &= ~((1u << 24) | (1u << 28));
    return;
  }
  // A restart during a transfer keeps the counts and the open history record of the one under way.
  if (s_cd.active) return;
  uint32_t bs = c.bcr & 0xFFFFu, ba = c.bcr >> 16, mode = (c.chcr >> 9) & 3u;
  // A block size of 0 takes its length from the drive's sector size, not the 0x10000 words of
  // std_count. try_execute makes the same choice for its length check, so the two must stay in
  // step.
  uint32_t total = !bs ? cdrom_dma_sector_word_count() : mode == 1 ? bs * (ba ? ba : 1u) : bs;
  cd_hist_open(total);
  // Without this a transfer of no words would become active with nothing to move. The record is
  // still opened and closed, so the empty request shows in the history.
  if (total == 0) {
    cd_hist_close();
    complete_transfer(3);
    return;
  }
  s_cd.active = 1;
  s_cd.started = forced ? 1 : 0;  // the CD-ROM's record keeps "forced" here
  s_cd.total = s_cd.remaining = total;
  s_cd.progress = 0;
  s_cd.start_addr = c.madr & RAM_MASK;
}

// Moves every word now. For channel 4 the completion comes 48 cycles per word later, so 64 words
// finish after 3072 cycles; channel 5 completes at once.
static void start_spu_or_pio(int ch) {
  Channel& c = s_ch[ch];
  uint32_t n = std_count(ch), addr = c.madr & RAM_MASK, start = addr;
  uint32_t step = (c.chcr & 2u) ? (uint32_t)-4 : 4u;
  bool from_ram = c.chcr & 1u;
  for (uint32_t i = 0; i < n; ++i) {
    g_dma_cur_madr = addr;
    if (ch == 4) {
      if (from_ram)
        spu_dma_write(psx_read_word(addr));
      else
        psx_write_word(addr, spu_dma_read());
    } else if (from_ram) {
      (void)psx_read_word(addr);
    } else {
      psx_write_word(addr, 0);
    }
    addr = (addr + step) & RAM_MASK;
  }
  c.madr = addr;
  if (ch == 4) {
    audio_trace_event(from_ram ? 8 : 11, n, start);
    event_ring_record_aux(8, 4, (int)c.chcr);
    delay_completion(4, n, 48ull * n);
  } else {
    complete_transfer(5);
  }
}

// Builds an empty ordering table from the top down, each entry linking to the word below it. With
// MADR 0x100C and a count of 4, 0x100C gets 0x1008, 0x1008 gets 0x1004, 0x1004 gets 0x1000, and
// 0x1000 gets the end marker.
static void start_otc(void) {
  Channel& c = s_ch[6];
  uint32_t k = c.bcr & 0xFFFFu;
  if (!k) k = 0x10000u;
  uint32_t a = c.madr & RAM_MASK;
  // Runs k - 1 times, leaving the last entry for the end marker. A count of 1 writes the marker
  // alone.
  for (uint32_t i = 0; i + 1 < k; ++i) {
    g_dma_cur_madr = a;
    psx_write_word(a, (a - 4) & 0xFFFFFCu);
    a = (a - 4) & RAM_MASK;
  }
  g_dma_cur_madr = a;
  psx_write_word(a, 0x00FFFFFFu);
  complete_transfer(6);
}

// Runs the start for a CHCR write that has set bit 24, provided DPCR enables the channel. Channels
// 0, 1, 3 and the GPU's list may still be under way when it returns; the others have moved all
// their words.
static void try_execute(int ch) {
  Channel& c = s_ch[ch];
  if (!(c.chcr & (1u << 24)) || !ch_enabled(ch)) return;
  // Taken before the bit is cleared, since the CD-ROM start needs to know about it after CHCR no
  // longer shows it.
  const bool forced = c.chcr & (1u << 28);
  c.chcr &= ~(1u << 28);
  uint32_t bs = c.bcr & 0xFFFFu, mode = (c.chcr >> 9) & 3u;
  bool cd_sector = ch == 3 && bs == 0;
  uint32_t count = cd_sector ? cdrom_dma_sector_word_count() : std_count(ch);
  uint32_t istat = i_stat, dicr = dicr_read_form(s_dicr);
  trace(0x53, ch, count, 0, 0, 0, dicr, istat);
  event_ring_record_aux(5, ch, 0);
  event_ring_record_aux(9, ch + 1, (int)count);
  bool linked_list = ch == 2 && mode == 2;
  // Only these two forms can pass the limit, as one block is at most 0x10000 words. A list is left
  // out because its BCR is not a length; LL_NODE_LIMIT bounds it instead.
  if (!linked_list && count > LENGTH_GUARD && (mode == 1 || cd_sector)) {
    // No sound transfer is this long; whatever follows would overwrite RAM many times.
    char reason[160];
    snprintf(reason, sizeof reason, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
             ch, count, c.madr, c.bcr, c.chcr);
    fprintf(stderr, "psxtrelvik: %s\n", reason);
    psx_fatal_halt(reason);
  }
  s_dma_ch_initiator_pc[ch] = g_debug_last_store_pc;
  g_dma_initiator_pc = g_debug_last_store_pc;
  // Marks the stores made by the channel as DMA stores. It is a counter rather than a flag because
  // advance_mdec_channel raises it again inside dma_advance.
  g_dma_exec_depth++;
  g_dma_cur_ch = ch;
  g_dma_cur_madr = c.madr;
  g_dma_cur_bcr = c.bcr;
  switch (ch) {
    case 0:
    case 1: {
      AsyncXfer& x = s_mdec[ch];
      // A start during a running transfer must not reset its counts, or words already moved would
      // be moved again.
      if (!x.active) {
        x.active = 1;
        x.started = 1;
        x.total = x.remaining = std_count(ch);
        x.progress = 0;
        x.start_addr = 0;
        if (ch == 0)
          mdec_debug_dma_in_start(c.madr);
        else
          mdec_debug_dma_out_start(c.madr);
      }
      break;
    }
    case 2: start_gpu(); break;
    case 3: start_cdrom(forced); break;
    case 4:
    case 5: start_spu_or_pio(ch); break;
    default: start_otc(); break;
  }
  g_dma_exec_depth--;
  g_dma_cur_ch = -1;
}

// Drops whatever the channel has under way, with no flag and no interrupt. Words already moved
// stay in RAM, and MADR stays where it got to.
static void cancel_async_transfer(int ch) {
  if (ch <= 1) memset(&s_mdec[ch], 0, sizeof s_mdec[ch]);
  if (ch == 3) {
    // Files the partial record first; its moved count is then lower than words.
    cd_hist_close();
    memset(&s_cd, 0, sizeof s_cd);
  }
  if (ch == 2 && s_ll.active) {
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&s_ll);
  }
  clear_delayed(ch);
}

// ---- Registers ----

uint32_t dma_read(uint32_t addr) {
  if (addr & 3u) {
    g_io_openbus_reads++;
    return 0;
  }
  if (addr == 0x1F8010F4u) return dma_get_dicr();
  if (addr == 0x1F8010F0u) return s_dpcr;
  if (addr >= 0x1F801080u && addr <= 0x1F8010EFu) {
    int ch = (int)((addr - 0x1F801080u) >> 4);
    switch (addr & 0xFu) {
      case 0: return s_ch[ch].madr;
      case 4: return s_ch[ch].bcr;
      case 8: return s_ch[ch].chcr;
      default: return 0;
    }
  }
  g_io_openbus_reads++;
  return 0;
}

void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }

// Takes the bits set in lanes from v and the rest from old, which lets byte and halfword stores
// leave the other lanes alone.
static uint32_t merge(uint32_t old, uint32_t v, uint32_t lanes) { return (old & ~lanes) | (v & lanes); }

// The single entry for register writes. It reports a moved horizon first, because a write can
// start, stop or retime a transfer that a scheduler has already planned around.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t lanes) {
  psx_devices_horizon_moved();  // also when written straight, not through the bus
  if (addr & 3u) {
    g_io_openbus_writes++;
    return;
  }
  if (addr == 0x1F8010F0u) {
    s_dpcr = merge(s_dpcr, value, lanes);
    return;
  }
  if (addr == 0x1F8010F4u) {
    uint32_t before = dicr_read_form(s_dicr), istat = i_stat;
    // Bits 0 to 6, 15 and 16 to 23 are plain storage. Bits 7 to 14 and 31 are never stored, a rule
    // dma_snapshot_read checks for.
    uint32_t w = lanes & 0x00FF807Fu;
    s_dicr = merge(s_dicr, value, w);
    // Writing 1 to a flag clears it and writing 0 keeps it. With 0x0C8C0000 stored, writing
    // 0x048C0000 clears bit 26 and leaves 0x088C0000.
    s_dicr &= ~(value & lanes & 0x7F000000u);
    bool force = value & lanes & 0x8000u;
    bool flagged = (s_dicr & 0x800000u) && (s_dicr & 0x7F000000u);
    // A write can raise the interrupt too, by setting the force bit or by enabling bit 23 while
    // flags are pending, but only if the master flag was clear before.
    if (!(before & 0x80000000u) && (force || flagged)) psx_irq_raise(3, (s_dicr >> 24) & 0x7Fu);
    trace(0x57, -1, 0, 0x1F8010F4u, value, lanes, before, istat);
    return;
  }
  if (addr >= 0x1F801080u && addr <= 0x1F8010EFu) {
    int ch = (int)((addr - 0x1F801080u) >> 4);
    switch (addr & 0xFu) {
      case 0: s_ch[ch].madr = merge(s_ch[ch].madr, value, lanes); return;
      case 4: s_ch[ch].bcr = merge(s_ch[ch].bcr, value, lanes); return;
      case 8:
        // Stored before the start test below, because try_execute and the start functions read the
        // mode and direction from s_ch.
        s_ch[ch].chcr = merge(s_ch[ch].chcr, value, lanes);
        // Only a write that reaches the start bit's lane starts or cancels a channel.
        if (lanes & (1u << 24)) {
          if (s_ch[ch].chcr & (1u << 24))
            try_execute(ch);
          else
            cancel_async_transfer(ch);
        }
        return;
      default: return;
    }
  }
  g_io_openbus_writes++;
}

// ---- Pacing ----

// Out of line, like advance_cdrom: dma_advance runs at every slice of every service, mostly
// with only the GPU's list under way, and should not pay for their registers.
static __attribute__((noinline)) void advance_mdec_channel(int ch, uint32_t cycles) {
  AsyncXfer& x = s_mdec[ch];
  Channel& c = s_ch[ch];
  if (!x.active || !(c.chcr & (1u << 24)) || !ch_enabled(ch)) return;
  bool from_ram = c.chcr & 1u;
  // Channel 0 must read RAM and channel 1 must write it. With the direction reversed the transfer
  // ends without moving a word.
  if ((ch == 0) != from_ram) {
    if (ch == 0)
      mdec_debug_dma_in_end(c.madr, 0);
    else
      mdec_debug_dma_out_end(c.madr, 0);
    memset(&x, 0, sizeof x);
    clear_delayed(ch);
    complete_transfer(ch);
    return;
  }
  // Cycles spent waiting for the decoder are not banked; otherwise a long wait would be followed
  // by a burst of words at once.
  if (ch == 0 ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) return;
  // Cycles per word. On channel 1, 5 banked cycles plus 40 new ones make 45, which pays for 3
  // words and leaves 3 cycles banked.
  uint32_t cost = ch == 0 ? 1u : 14u;
  uint64_t p = (uint64_t)x.progress + cycles;
  x.progress = p > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)p;
  if (x.progress < cost) return;
  uint32_t budget = x.progress / cost, moved = 0;
  uint32_t addr = c.madr & RAM_MASK;
  uint32_t step = (c.chcr & 2u) ? (uint32_t)-4 : 4u;
  // Channel 1 stores into RAM, so those stores are attributed to the code that started it. Channel
  // 0 only reads RAM.
  if (ch == 1) {
    g_dma_exec_depth++;
    g_dma_cur_ch = 1;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[1];
  }
  while (moved < budget && x.remaining > 0) {
    if (ch == 0) {
      if (!mdec_dma_write_ready()) break;
      if (step == 4u) {
        // The bulk call reads g_psx_ram directly and cannot wrap, so a run stops at the end of
        // RAM: from 0x1FFFF0 it takes at most 4 words, and the next pass goes on from address 0.
        uint32_t left_in_ram = (0x200000u - addr) / 4;
        uint32_t want = x.remaining;
        if (budget - moved < want) want = budget - moved;
        if (left_in_ram < want) want = left_in_ram;
        uint32_t took = mdec_dma_write_words((const uint32_t*)(g_psx_ram + addr), want);
        // Taking nothing ends the loop, which would otherwise spin. The clamp after it keeps
        // remaining from dropping below zero and wrapping.
        if (!took) break;
        if (took > want) took = want;
        moved += took;
        x.remaining -= took;
        addr = (addr + 4 * took) & RAM_MASK;
      } else {
        mdec_dma_write_word(psx_read_word(addr));
        moved++;
        x.remaining--;
        addr = (addr + step) & RAM_MASK;
      }
    } else {
      if (!mdec_dma_read_ready()) break;
      g_dma_cur_madr = addr;
      psx_write_word(addr, mdec_dma_read_word());
      moved++;
      x.remaining--;
      addr = (addr + step) & RAM_MASK;
    }
  }
  if (ch == 1) g_dma_exec_depth--;
  if (moved) {
    x.progress -= moved * cost;
    c.madr = addr;
    if (x.remaining == 0) {
      if (ch == 0)
        mdec_debug_dma_in_end(addr, x.total);
      else
        mdec_debug_dma_out_end(addr, x.total);
      // Cleared after its total has been reported and before the completion, so the channel is
      // already idle when the interrupt is raised.
      memset(&x, 0, sizeof x);
      clear_delayed(ch);
      complete_transfer(ch);
    }
  }
}

// A transfer that waits for the drive's data request moves words while the buffer has them;
// a forced one moves its words at its pace whatever the buffer holds, the drive's fill word
// where it holds none.
static __attribute__((noinline)) void advance_cdrom(uint32_t cycles) {
  Channel& c = s_ch[3];
  const bool forced = s_cd.started;
  if (!s_cd.active || !(c.chcr & (1u << 24)) || (c.chcr & 1u) || !ch_enabled(3)) return;
  bool data = cdrom_dma_ready();
  // As with the MDEC, time spent waiting for the drive earns no words. The pace is one word per
  // cycle, so progress is directly the number of words allowed.
  if (!data && !forced) return;
  uint64_t b = (uint64_t)s_cd.progress + cycles;
  uint32_t budget = b > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)b;
  s_cd.progress = budget;
  g_dma_cur_ch = 3;
  g_dma_cur_bcr = c.bcr;
  g_dma_initiator_pc = s_dma_ch_initiator_pc[3];
  uint32_t addr = c.madr & RAM_MASK;
  uint32_t step = (c.chcr & 2u) ? (uint32_t)-4 : 4u;
  // Shows the capture code the target range before the first word overwrites it. At least one word
  // moves below whenever this point is reached, so remaining then differs from total and later
  // calls skip it.
  if (s_cd.remaining == s_cd.total && addr < 0x1C0000u) {
    uint64_t len = (uint64_t)s_cd.total * 4;
    if (len > 0x200000u - addr) len = 0x200000u - addr;
    overlay_capture_before_dma(addr, (uint32_t)len);
  }
  uint32_t moved = 0;
  while (moved < budget && s_cd.remaining > 0 && (data || forced)) {
    const uint32_t v = data ? cdrom_dma_read() : cdrom_dma_fill_word();
    g_dma_cur_madr = addr;
    psx_write_word(addr, v);
    if (s_cd_hist_active) cd_hist_word(v);
    // Code may be loaded this way, so each word written is marked as it lands, even if the
    // transfer is later cancelled.
    dirty_ram_mark_executable_range(addr, 4);
    addr = (addr + step) & RAM_MASK;
    s_cd.remaining--;
    moved++;
    // Asked again after each word taken, since the buffer can run dry midway. A waiting transfer
    // then stops, and a forced one goes on with the fill word.
    if (data) data = cdrom_dma_ready();
  }
  s_cd.progress -= moved;
  c.madr = addr;
  if (s_cd.remaining == 0) {
    cd_hist_close();
    uint32_t start = s_cd.start_addr;
    // Only an upward transfer covers start to start + 4 * total; a downward one lies below its
    // start. The length is cut at the end of RAM.
    if (s_cd.total && !(c.chcr & 2u) && start < 0x1C0000u) {
      uint64_t len = (uint64_t)s_cd.total * 4;
      if (len > 0x200000u - start) len = 0x200000u - start;
      int32_t lba = cdrom_get_setloc_lba();
      // A negative sector leaves the transfer out of the log, but the overlay capture still
      // receives the range.
      if (lba >= 0) {
        s_cd_log[s_cd_log_head++] = CdLogEntry{(uint32_t)lba, start, (uint32_t)len};
        s_cd_log_total++;
      }
      overlay_capture_on_dma(start, (uint32_t)len, g_psx_ram + start);
    }
    memset(&s_cd, 0, sizeof s_cd);
    clear_delayed(3);
    complete_transfer(3);
  }
}

// Counts each pending completion down and fires those that are due. A delay of 3072 stepped by
// 2000 has 1072 left, and the next step of 2000 completes it.
static __attribute__((noinline)) void advance_delayed(uint32_t cycles) {
  // A completion may start another channel's delay: the mask is read afresh for each channel.
  for (int ch = 0; s_delayed_mask && ch < 7; ++ch) {
    if (!(s_delayed_mask & (1u << ch))) continue;
    Delayed& d = s_delayed[ch];
    if (cycles < d.cycles) {
      d.cycles -= cycles;
    } else {
      // Cleared first, so the completion runs with no delay pending on the channel.
      clear_delayed(ch);
      complete_transfer(ch);
    }
  }
}

// No transfer under way and no completion waiting: stepping has nothing to move.
static inline bool dma_idle(void) {
  return !(s_mdec[0].active | s_mdec[1].active | s_cd.active | s_ll.active) && !s_delayed_mask;
}

// Steps everything by the same cycles: MDEC, the GPU's list, CD-ROM, then the waiting completions.
// Stores made meanwhile count as DMA stores because the depth is raised throughout.
void dma_advance(uint32_t cycles) {
  if (!cycles) return;
  if (dma_idle()) {
    g_dma_cur_ch = -1;
    return;
  }
  g_dma_exec_depth++;
  // Each channel's own first test, made here: mostly only the GPU's list is under way.
  if (s_mdec[0].active) advance_mdec_channel(0, cycles);
  if (s_mdec[1].active) advance_mdec_channel(1, cycles);
  if (s_ll.active && (s_ch[2].chcr & (1u << 24)) && ch_enabled(2)) {
    g_dma_cur_ch = 2;
    g_dma_cur_madr = s_ll.node;
    g_dma_cur_bcr = s_ch[2].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[2];
    dma_gpu_ll_advance(&s_ll, cycles, &gpu_ll_ops, nullptr);
  }
  if (s_cd.active) advance_cdrom(cycles);
  if (s_delayed_mask) advance_delayed(cycles);
  g_dma_cur_ch = -1;
  g_dma_exec_depth--;
}

// Ends the linked-list transfer. After an error MADR is left at the node being walked, so the
// program can see where the walk stopped.
void dma_gpu_ll_walk_complete(int error) {
  // The end marker the list ended at (0xFFFFFF, or a link past RAM).
  s_ch[2].madr = error ? s_ll.node : s_ll.next;
  gpu_ws_end_linked_list();
  complete_transfer(2);
}

uint32_t dma_gpu_ll_walk_rank(void) { return s_ll.ot_rank; }

int dma_cdrom_transfer_active(void) {
  return s_cd.active && (s_ch[3].chcr & (1u << 24)) && ch_enabled(3) && !(s_ch[3].chcr & 1u);
}

// Least cycles until the last word, at one cycle per word: 100 words left with 30 cycles banked
// gives 70. Channel 1 pays 14 per word, so for it this is an early bound. 0 means enough is banked
// already, and the maximum means nothing to wait for.
static uint32_t async_left(const AsyncXfer& x) {
  if (!x.active || !x.remaining) return 0xFFFFFFFFu;
  return x.remaining > x.progress ? x.remaining - x.progress : 0u;
}

static uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Earliest cycle at which a completion could come, or the maximum if bit 3 of i_mask, the DMA
// interrupt, is masked. With deliverable_only, channels whose DICR enables are off are passed
// over, as their completion sets no flag.
static uint32_t irq_horizon(uint32_t i_mask, bool deliverable_only) {
  if (!(i_mask & 8u)) return 0xFFFFFFFFu;
  auto counts = [&](int ch) { return !deliverable_only || ch_irq_enabled(ch); };
  uint32_t best = 0xFFFFFFFFu;
  for (int ch = 0; ch < 2; ++ch)
    if (counts(ch)) best = min_u32(best, async_left(s_mdec[ch]));
  if (counts(3)) best = min_u32(best, async_left(s_cd));
  if (counts(2)) best = min_u32(best, dma_gpu_ll_cycles_to_event(&s_ll));
  // Visits the set bits from the lowest up; m & (m - 1) removes the one just handled.
  for (uint32_t m = s_delayed_mask; m; m &= m - 1) {
    const int ch = __builtin_ctz(m);
    if (counts(ch)) best = min_u32(best, s_delayed[ch].cycles);
  }
  return best;
}

uint32_t dma_cycles_to_irq(uint32_t i_mask) { return irq_horizon(i_mask, false); }
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask) { return irq_horizon(i_mask, true); }

// The MDEC and CD-ROM transfers' part of the internal horizon.
static __attribute__((noinline)) uint32_t transfers_to_internal_event(void) {
  uint32_t best = 0xFFFFFFFFu;
  const uint32_t go = 1u << 24;
  if (s_mdec[0].active && s_mdec[0].remaining && (s_ch[0].chcr & go) && ch_enabled(0)) {
    // A reversed direction ends the transfer at the next step, so it counts as an event one cycle
    // away even when the decoder is not ready. Channels 1 and 3 follow the same rule below.
    if (!(s_ch[0].chcr & 1u) || mdec_dma_write_ready()) best = min_u32(best, 1);
  }
  if (s_mdec[1].active && s_mdec[1].remaining && (s_ch[1].chcr & go) && ch_enabled(1)) {
    if (s_ch[1].chcr & 1u)
      best = min_u32(best, 1);
    else if (mdec_dma_read_ready())
      best = min_u32(best, s_mdec[1].progress < 14 ? 14 - s_mdec[1].progress : 1);
  }
  if (s_cd.active && s_cd.remaining && (s_ch[3].chcr & go) && ch_enabled(3)) {
    if ((s_ch[3].chcr & 1u) || s_cd.started || cdrom_dma_ready()) best = min_u32(best, 1);
  }
  return best;
}

// Distance to the next step that changes something, not just to a completion. A transfer waiting
// on its device adds nothing, so the device's own events have to end that wait.
uint32_t dma_cycles_to_internal_event(void) {
  uint32_t best = 0xFFFFFFFFu;
  if (dma_idle()) return best;
  if (s_mdec[0].active | s_mdec[1].active | s_cd.active) best = transfers_to_internal_event();
  if (s_ll.active && (s_ch[2].chcr & (1u << 24)) && ch_enabled(2))
    best = min_u32(best, dma_gpu_ll_cycles_to_event(&s_ll));
  for (uint32_t m = s_delayed_mask; m; m &= m - 1) best = min_u32(best, s_delayed[__builtin_ctz(m)].cycles);
  return best;
}

// ---- Save section ----

namespace {
// Writes values byte by byte, lowest first, so the section does not depend on host byte order or
// struct padding. It checks no bounds: the buffer must hold DMA_SNAPSHOT_BYTES.
struct Writer {
  uint8_t* p;
  void u8(uint8_t v) { *p++ = v; }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = (uint8_t)(v >> (8 * i));
  }
};
struct Reader {
  const uint8_t* p;
  uint8_t u8() { return *p++; }
  uint32_t u32() {
    uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    p += 4;
    return v;
  }
};
}  // namespace

static void write_async(Writer& w, const AsyncXfer& x) {
  w.u8(x.active);
  w.u8(x.started);
  w.u32(x.total);
  w.u32(x.remaining);
  w.u32(x.progress);
  w.u32(x.start_addr);
}

static AsyncXfer read_async(Reader& r) {
  AsyncXfer x;
  x.active = r.u8();
  x.started = r.u8();
  x.total = r.u32();
  x.remaining = r.u32();
  x.progress = r.u32();
  x.start_addr = r.u32();
  return x;
}

uint32_t dma_snapshot_bytes(void) { return DMA_SNAPSHOT_BYTES; }

// The order here is the format, and dma_snapshot_read must follow it exactly. The sizes are 84 for
// the channels, 8 for DPCR and DICR, 54 for three transfers, 40 for the list walk and 63 for the
// delays, 249 in all.
void dma_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  Writer w{buffer};
  for (const Channel& c : s_ch) {
    w.u32(c.madr);
    w.u32(c.bcr);
    w.u32(c.chcr);
  }
  w.u32(s_dpcr);
  w.u32(s_dicr);
  write_async(w, s_mdec[0]);
  write_async(w, s_mdec[1]);
  write_async(w, s_cd);
  w.u8(s_ll.active);
  w.u8(s_ll.phase);
  w.u8(s_ll.accepted);
  w.u8(s_ll.error);
  for (uint32_t v : {s_ll.start, s_ll.node, s_ll.next, s_ll.words, s_ll.wait, s_ll.nodes, s_ll.limit,
                     s_ll.words_total, s_ll.ot_rank})
    w.u32(v);
  for (const Delayed& d : s_delayed) {
    w.u8(d.pending);
    w.u32(d.words);
    w.u32(d.cycles);
  }
}

// A damaged section would leave transfers that never end or overrun RAM.
static bool async_sound(const AsyncXfer& x) {
  if (x.active > 1 || x.started > 1) return false;
  if (!x.active) return x.remaining == 0;
  return x.total <= LENGTH_GUARD && x.remaining <= x.total && x.start_addr <= RAM_MASK && !(x.start_addr & 3u);
}

// An idle walk must be in phase 0 with no wait. An active one needs phase 1 to 3, at most 255
// words in the node, a 24-bit link and a node count within its limit.
static bool walk_sound(const GpuLinkedListWalk& w) {
  if (w.active > 1 || w.accepted > 1 || w.error > 1 || w.limit > LL_NODE_LIMIT) return false;
  if (!w.active) return w.phase == 0 && w.wait == 0;
  return w.phase >= 1 && w.phase <= 3 && w.nodes <= w.limit && w.words <= 0xFFu && w.next <= 0xFFFFFFu &&
         w.wait <= 0xFFu + 8u;
}

// Reads everything into locals and checks it before touching any static state, which is how a
// refusal leaves the running machine unchanged.
int dma_snapshot_read(const uint8_t* buffer, uint32_t length) {
  if (!buffer || length != DMA_SNAPSHOT_BYTES) {
    fprintf(stderr, "psxtrelvik: DMA section refused (length %u, expected %u)\n", length, (unsigned)DMA_SNAPSHOT_BYTES);
    return 0;
  }
  Reader r{buffer};
  Channel ch[7];
  for (Channel& c : ch) {
    c.madr = r.u32();
    c.bcr = r.u32();
    c.chcr = r.u32();
  }
  uint32_t dpcr = r.u32(), dicr = r.u32();
  // The initialisers of one declaration run from left to right, so the three reads follow the
  // order in which they were written.
  AsyncXfer mdec0 = read_async(r), mdec1 = read_async(r), cd = read_async(r);
  GpuLinkedListWalk ll;
  ll.active = r.u8();
  ll.phase = r.u8();
  ll.accepted = r.u8();
  ll.error = r.u8();
  uint32_t* f[] = {&ll.start, &ll.node, &ll.next, &ll.words, &ll.wait, &ll.nodes, &ll.limit, &ll.words_total, &ll.ot_rank};
  for (uint32_t* v : f) *v = r.u32();
  Delayed del[7];
  bool delayed_ok = true;
  for (Delayed& d : del) {
    d.pending = r.u8();
    d.words = r.u32();
    d.cycles = r.u32();
    // An idle delay must be all zero. The cycle limit is the longest sound delay, 48 cycles for
    // each of LENGTH_GUARD words.
    if (d.pending > 1 || (!d.pending && (d.words || d.cycles)) || d.words > LENGTH_GUARD ||
        d.cycles > 48u * LENGTH_GUARD)
      delayed_ok = false;
  }
  const char* why = nullptr;
  if (dicr & 0x80007F80u)
    why = "DICR reserved bits set";
  else if (!async_sound(mdec0) || !async_sound(mdec1) || !async_sound(cd))
    why = "transfer counts out of range";
  else if (!walk_sound(ll))
    why = "linked-list walker state invalid";
  else if (!delayed_ok)
    why = "delayed completion invalid";
  if (why) {
    fprintf(stderr, "psxtrelvik: DMA section refused (%s)\n", why);
    return 0;
  }
  // Noted before s_ll is overwritten, because a list open in the old state still has to be closed
  // on the GPU side.
  bool was_active = s_ll.active;
  memcpy(s_ch, ch, sizeof s_ch);
  s_dpcr = dpcr;
  s_dicr = dicr;
  s_mdec[0] = mdec0;
  s_mdec[1] = mdec1;
  s_cd = cd;
  s_ll = ll;
  memcpy(s_delayed, del, sizeof s_delayed);
  // The mask is not in the section, so it is rebuilt from the pending bytes.
  s_delayed_mask = 0;
  for (int c = 0; c < 7; ++c)
    if (s_delayed[c].pending) s_delayed_mask |= 1u << c;
  // An open history record describes the transfer that was just replaced. Dropping it also keeps
  // the restored transfer's words from being added to it.
  s_cd_hist_active = 0;
  psx_devices_horizon_moved();
  if (was_active) gpu_ws_end_linked_list();
  // The prepass results are not saved either, so they are made again from the list's start; the
  // saved rank then puts the position back to where the walk had got.
  if (s_ll.active) {
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(s_ll.start);
    gpu_ws_restore_linked_list_rank(s_ll.ot_rank);
  }
  return 1;
}

// ---- Diagnostics ----

uint32_t cd_dma_log_get_total(void) { return s_cd_log_total; }

// index counts from the first entry ever logged, and the last 65536 are kept. With 70000 logged,
// 4464 to 69999 are available and 66000 sits in slot 464; anything else gives -1 and zeros. Any
// output pointer may be null.
void cd_dma_log_get_entry(uint32_t index, int32_t* lba, uint32_t* addr, uint32_t* length) {
  bool kept = index < s_cd_log_total && s_cd_log_total - index <= CD_DMA_LOG_SIZE;
  const CdLogEntry& e = s_cd_log[index & (CD_DMA_LOG_SIZE - 1)];
  if (lba) *lba = kept ? (int32_t)e.lba : -1;
  if (addr) *addr = kept ? e.addr : 0;
  if (length) *length = kept ? e.length : 0;
}

// Hands out the live ring without copying and returns how many records were added. The newest is
// at (count - 1) masked by the ring size, if the count is not 0.
uint64_t dma_debug_get_trace(const DmaTraceRecord** ring) {
  if (ring) *ring = s_trace;
  return s_trace_seq;
}

uint64_t dma_debug_get_cdrom_history(const CdDmaHistoryRecord** ring) {
  if (ring) *ring = s_cd_hist;
  return s_cd_hist_seq;
}

void dma_debug_clear_trace(void) { ring_clear_used(s_trace, &s_trace_seq); }

void dma_debug_clear_cdrom_history(void) {
  ring_clear_used(s_cd_hist, &s_cd_hist_seq);
  memset(&s_cd_active_entry, 0, sizeof s_cd_active_entry);
  s_cd_hist_active = 0;
}

// progress_a and progress_b depend on what is running: words left and banked cycles for MDEC and
// CD-ROM, nodes and wait for the GPU's list, words and remaining cycles for a delayed completion.
// An idle channel keeps the zeros from the memset.
void dma_debug_get_state(DmaDebugState* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->dpcr = s_dpcr;
  out->dicr = dma_get_dicr();
  for (int ch = 0; ch < 7; ++ch) {
    auto& o = out->ch[ch];
    o.madr = s_ch[ch].madr;
    o.bcr = s_ch[ch].bcr;
    o.chcr = s_ch[ch].chcr;
    if (ch <= 1 && s_mdec[ch].active) {
      o.busy = 1;
      o.progress_a = s_mdec[ch].remaining;
      o.progress_b = s_mdec[ch].progress;
    } else if (ch == 3 && s_cd.active) {
      o.busy = 1;
      o.progress_a = s_cd.remaining;
      o.progress_b = s_cd.progress;
    } else if (ch == 2 && s_ll.active) {
      o.busy = 1;
      o.progress_a = s_ll.nodes;
      o.progress_b = s_ll.wait;
    } else if (s_delayed[ch].pending) {
      o.busy = 1;
      o.progress_a = s_delayed[ch].words;
      o.progress_b = s_delayed[ch].cycles;
    }
  }
}
