// Debug commands: frame records and snapshots. They read the frame recorder's history
// (debug_frame_record.cpp), the frame access record store the read watch fills, the frame
// counter, and queue save states.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_frames_state.h"
#include "debug/debug_server_state.h"
#include "debug/frame_count.h"
#include "host/netplay_hooks.h"
#include "state/savestate.h"

namespace {

// Answers requests about past frames: a handler parses its JSON line, tests the frame against the
// history ring and sends one JSON reply, or one error. Frame f lives in slot f modulo the ring
// size, and s_history_count is one past the newest frame, so the range checks and the slot lookup
// both rest on that counter. debug_cmd_frames_start has to run first, since without its buffer no
// frame counts as held. Long replies are built in a heap buffer that the handler sends and then
// frees. The snapshot and access-store handlers also set the state that later recording works
// from.
constexpr int k_frames_per_request = 200;

// The names are literals, so a caller has nothing to free. A kind outside the list gives a
// question mark, which keeps the dump line valid JSON.
const char* kind_name(uint8_t kind) {
  switch (kind) {
    case MEM_ACCESS_RAM_WRITE:
      return "ramw";
    case MEM_ACCESS_SCRATCH_WRITE:
      return "spw";
    case MEM_ACCESS_MMIO_WRITE:
      return "mmiow";
    case MEM_ACCESS_MMIO_READ:
      return "mmior";
    case MEM_ACCESS_RAM_READ:
      return "ramr";
    default:
      return "?";
  }
}

// Until the ring is full nothing has been overwritten and the oldest frame is 0. After that one
// frame drops out for each new one: with a count of ring size plus 5, frames 0 to 4 are gone and
// the result is 5.
uint64_t history_oldest(void) {
  return s_history_count >= DEBUG_FRAME_HISTORY_SIZE ? s_history_count - DEBUG_FRAME_HISTORY_SIZE
                                                     : 0;
}

// The lower bound is inclusive and the upper one exclusive. A count of 0 therefore refuses every
// frame, and so does a missing buffer.
bool in_history(uint64_t f) {
  return s_frame_history && f >= history_oldest() && f < s_history_count;
}

// The record of frame f when the history holds that frame, else null.
const FrameHistoryRecord* recorded_frame(uint64_t f) {
  // This test has to come before the indexing, because it also covers a history buffer that was
  // not allocated.
  if (!in_history(f)) return nullptr;
  const FrameHistoryRecord& r = s_frame_history[f % DEBUG_FRAME_HISTORY_SIZE];
  // A frame number in range does not prove that its slot was filled for it, so the slot must be
  // marked as recorded and carry the same number. Records keep 32 bits of the frame number, hence
  // the cast on f.
  return r.recorded && r.frame == (uint32_t)f ? &r : nullptr;
}

// start and end of frame_range and frame_timeseries -> false after answering the error.
bool frame_span(int id, const char* line, int* start, int* end) {
  *start = json_get_int(line, "start", -1);
  *end = json_get_int(line, "end", -1);
  // The default of -1 makes an absent key and a negative value the same case. An end below start
  // is not an error here: it passes, and the list comes out empty.
  if (*start < 0 || *end < 0) {
    debug_send_error(id, "missing start/end");
    return false;
  }
  // Both ends are included, so the difference is one less than the number of frames: 0 to 199
  // gives 199 and passes as 200 frames, while 0 to 200 is refused.
  if ((int64_t)*end - *start > k_frames_per_request - 1) {
    debug_send_error(id, "max 200 frames per request");
    return false;
  }
  return true;
}

// The request's "frame", when the history holds it -> false after answering why not.
bool history_frame(int id, const char* line, int* f) {
  *f = json_get_int(line, "frame", -1);
  if (*f < 0) {
    debug_send_error(id, "missing frame");
    return false;
  }
  // Negative numbers were answered above, so the cast to unsigned keeps the value.
  if (!in_history((uint64_t)*f)) {
    debug_send_error(id, "frame not in buffer");
    return false;
  }
  return true;
}

// The frames start..end a request names as the list `key`, each written by `entry` (r null
// for a frame the history does not hold).
using FrameEntry = void (*)(DebugText* t, const char* sep, int frame, const FrameHistoryRecord* r);
// Shared body of handle_frame_range and handle_frame_timeseries, which differ in key, buffer size
// and entry writer. The cap must hold the whole reply for the largest span frame_span lets
// through, so raising k_frames_per_request means raising the caps both callers pass.
void send_frame_list(int id, const char* line, size_t cap, const char* key, FrameEntry entry) {
  int start = 0, end = 0;
  // frame_span has already sent the error, so a second answer here would give the client two
  // replies to one request.
  if (!frame_span(id, line, &start, &end)) return;
  DebugText t;
  char* buf = debug_text_alloc(id, cap, "alloc failed", &t);
  if (!buf) return;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"%s\":[", id, key);
  // Counted wide: an end at the top of the int range must not wrap the count past it.
  for (int64_t f = start; f <= end; ++f)
    entry(&t, f > start ? "," : "", (int)f, recorded_frame((uint64_t)f));
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
  free(buf);
}

}  // namespace

// Can be called again: the buffer is kept and the count restarts. If the allocation fails the
// pointer stays null, and later requests are answered with an error or an empty result instead of
// reading through it.
void debug_cmd_frames_start(void) {
  if (!s_frame_history)
    s_frame_history =
        (FrameHistoryRecord*)calloc(DEBUG_FRAME_HISTORY_SIZE, sizeof(FrameHistoryRecord));
  // Old records are not wiped. A zero count puts them out of range, and recorded_frame compares
  // frame numbers once the count grows over their slots again.
  s_history_count = 0;
  // Address 0 stands for an unused window, both here and in the search of handle_read_frame_ram.
  memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
  memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

// ---- The frame counter and the fingerprints ----

void handle_frame(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id,
                        (unsigned long long)s_frame_count);
}

// Walks the fingerprint ring from oldest to newest and lists up to count entries. When more
// entries match than count allows, the reply holds the oldest of them, so a client after recent
// frames has to set frame_lo.
void handle_frame_fingerprint(int id, const char* line) {
  const int count =
      debug_clamp(json_get_int(line, "count", 1024), 1, (int)DEBUG_FINGERPRINT_RING_SIZE);
  const int lo = json_get_int(line, "frame_lo", -1);
  const int hi = json_get_int(line, "frame_hi", -1);
  DebugText t;
  // count is already clamped to the ring size, which bounds this allocation at 224 bytes for an
  // entry plus 512 for the opening and closing text.
  char* buf = debug_text_alloc(id, (size_t)count * 224 + 512, "oom", &t);
  if (!buf) return;
  const uint32_t available =
      s_fp_total < DEBUG_FINGERPRINT_RING_SIZE ? (uint32_t)s_fp_total : DEBUG_FINGERPRINT_RING_SIZE;
  // Before the ring has wrapped, the oldest entry is at index 0. Afterwards it is at the head, the
  // slot that is next to be overwritten.
  const uint32_t first = s_fp_total < DEBUG_FINGERPRINT_RING_SIZE ? 0 : (uint32_t)s_fp_head;
  debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                 (unsigned long long)s_fp_total, available);
  int listed = 0;
  for (uint32_t k = 0; k < available && listed < count; ++k) {
    // The mask works as a modulo only while the ring size is a power of two.
    const FrameFingerprint& p = s_fp_ring[(first + k) & (DEBUG_FINGERPRINT_RING_SIZE - 1)];
    // Both bounds are inclusive and a negative bound is off: frame_lo 100 with frame_hi 120 lists
    // 100 through 120, and frame_lo alone leaves the top open. Entries skipped here do not use up
    // count.
    if ((lo >= 0 && (int32_t)p.frame < lo) || (hi >= 0 && (int32_t)p.frame > hi)) continue;
    debug_text_add(&t,
                   "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,"
                   "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,"
                   "\"cyc\":%llu}",
                   listed ? "," : "", p.frame, (unsigned long long)p.wr, (unsigned long long)p.pc,
                   (unsigned long long)p.wc, (unsigned long long)p.mmio, (unsigned long long)p.mc,
                   (unsigned long long)p.sp, (unsigned long long)p.sc, (unsigned long long)p.cyc);
    // The comma depends on this number and not on k, because the first entries of the ring may
    // have been filtered out.
    ++listed;
  }
  debug_text_add(&t, "]}\n");
  debug_server_send_line(buf);
  free(buf);
}

// ---- The frame access record store ----

void handle_record_frame(int id, const char* line) {
  int frame = json_get_int(line, "frame", -1);
  // Any negative frame is folded into -1, so the store and the reply show a single value for it.
  if (frame < 0) frame = -1;
  // The counters are emptied before the new frame number is set, so records of the earlier frame
  // are not listed under the new one. The buffer contents stay, but both dumps stop at
  // s_rec_count.
  s_rec_count = 0;
  s_rec_overflow = 0;
  s_rec_frame = frame;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                        (long long)s_rec_frame, (unsigned long long)s_frame_count);
}

// Here offset is an index into the raw store, applied before the kind filter. To page through a
// filtered dump, continue from the last listed i plus 1; adding the number of listed entries would
// repeat some. handle_record_reads_dump counts its offset differently.
void handle_record_frame_dump(int id, const char* line) {
  int offset = json_get_int(line, "offset", 0);
  if (offset < 0) offset = 0;
  const int count = debug_clamp(json_get_int(line, "count", 1500), 1, 4000);
  // A negative kind turns the filter off. Other values are compared with the numeric MEM_ACCESS
  // code, not with the names that kind_name prints.
  const int kind = json_get_int(line, "kind", -1);
  DebugText t;
  char* buf = debug_text_alloc(id, (size_t)count * 160 + 512, "oom", &t);
  if (!buf) return;
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,"
                 "\"entries\":[",
                 id, (long long)s_rec_frame, s_rec_count, s_rec_overflow, offset);
  // The scan is held to the buffer size, so a count above the capacity cannot lead the index past
  // the end.
  const uint32_t n = s_rec_count < DEBUG_REC_BUF_SIZE ? s_rec_count : DEBUG_REC_BUF_SIZE;
  int listed = 0;
  // An offset at or beyond the stored records gives an empty list with ok true, which tells a
  // paging client that it has reached the end.
  for (uint32_t i = (uint32_t)offset; i < n && listed < count; ++i) {
    const MemAccessRecord& r = s_rec_buf[i];
    if (kind >= 0 && r.kind != kind) continue;
    debug_text_add(&t,
                   "%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":"
                   "\"0x%08X\",\"ra\":\"0x%08X\",\"cyc\":%llu}",
                   listed ? "," : "", (int)i, kind_name(r.kind), r.addr, r.val, r.pc, r.ra,
                   (unsigned long long)r.cyc);
    ++listed;
  }
  debug_text_add(&t, "]}\n");
  debug_server_send_line(buf);
  free(buf);
}

// The reads of the store: I/O reads and the RAM reads of the read watch, which is the one
// recorder that writes the store.
void handle_record_reads_dump(int id, const char* line) {
  int offset = json_get_int(line, "offset", 0);
  if (offset < 1) offset = 0;
  const int count = debug_clamp(json_get_int(line, "count", 1500), 1, 4000);
  DebugText t;
  char* buf = debug_text_alloc(id, (size_t)count * 112 + 512, "oom", &t);
  if (!buf) return;
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[",
                 id, (long long)s_rec_frame, s_rec_count, offset);
  const uint32_t n = s_rec_count < DEBUG_REC_BUF_SIZE ? s_rec_count : DEBUG_REC_BUF_SIZE;
  int skipped = 0, listed = 0;
  // The scan starts at 0 because offset counts matching reads, not store positions. With the kinds
  // write, read, read, write, read and offset 1, the read at index 1 is skipped and those at 2 and
  // 4 are listed. The i in the reply is still the store index.
  for (uint32_t i = 0; i < n && listed < count; ++i) {
    const MemAccessRecord& r = s_rec_buf[i];
    if (r.kind != MEM_ACCESS_MMIO_READ && r.kind != MEM_ACCESS_RAM_READ) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    debug_text_add(&t, "%s{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                   listed ? "," : "", (int)i, r.addr, r.val, r.pc);
    ++listed;
  }
  debug_text_add(&t, "]}\n");
  debug_server_send_line(buf);
  free(buf);
}

// ---- The frame history ----

void handle_history(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}",
                        id, (unsigned long long)s_history_count,
                        (unsigned long long)history_oldest(),
                        (unsigned long long)(s_history_count ? s_history_count - 1 : 0));
}

void handle_get_frame(int id, const char* line) {
  int f = 0;
  if (!history_frame(id, line, &f)) return;
  const FrameHistoryRecord* r = recorded_frame((uint64_t)f);
  // The frame is within the range of the ring but its slot is unfilled or holds another frame,
  // which gets an error text of its own.
  if (!r) {
    debug_send_error(id, "frame record mismatch");
    return;
  }
  DebugText t;
  char* buf = debug_text_alloc(id, 8192, "alloc failed", &t);
  if (!buf) return;
  // Six output characters are allowed for each input byte, the length of a JSON unicode escape.
  char func[sizeof r->last_func * 6];
  char last_func[sizeof r->last_func + 1];
  // The recorded name may fill its array without a terminator, so it is copied into an array one
  // byte longer and closed there before json_escape reads it as a string.
  memcpy(last_func, r->last_func, sizeof r->last_func);
  last_func[sizeof r->last_func] = 0;
  debug_text_add(&t,
                 "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,"
                 "\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\","
                 "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"display\":{\"x\":%d,\"y\":%d,"
                 "\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\",\"sio_stat\":"
                 "\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":"
                 "%llu,\"last_func\":\"%s\",\"gpr\":[",
                 id, r->frame, r->verify, (int)r->diff_count, r->sr, r->cause, r->epc, r->i_stat,
                 r->i_mask, r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_off, r->pad,
                 r->sio_stat, r->sio_ctrl, r->dispatch_count,
                 (unsigned long long)r->total_dispatches,
                 json_escape(last_func, func, sizeof func));
  for (int i = 0; i < 32; ++i) debug_text_add(&t, "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
  debug_text_add(&t, "]}");
  debug_server_send_line(buf);
  free(buf);
}

void handle_frame_range(int id, const char* line) {
  // 51456 is 200 entries of 256 bytes plus 256 for the text around them.
  send_frame_list(id, line, 51456, "frames",
                  [](DebugText* t, const char* sep, int f, const FrameHistoryRecord* r) {
                    // A frame that is not held still gets an entry with its number, so the list
                    // has one entry for each frame asked for.
                    if (r)
                      debug_text_add(t,
                                     "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\","
                                     "\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                                     sep, r->frame, r->verify, r->sr, r->i_stat, r->pad);
                    else
                      debug_text_add(t, "%s{\"frame\":%d,\"available\":false}", sep, f);
                  });
}

void handle_frame_timeseries(int id, const char* line) {
  // 64256 is 200 entries of 320 bytes plus 256 for the text around them.
  send_frame_list(id, line, 64256, "ts",
                  [](DebugText* t, const char* sep, int, const FrameHistoryRecord* r) {
                    // A missing frame becomes null to keep positions aligned: with start 100, the
                    // element at index 2 belongs to frame 102 whether or not it was recorded.
                    if (r)
                      debug_text_add(t,
                                     "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":"
                                     "\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                                     "\"dc\":%u}",
                                     sep, r->frame, r->verify, r->sr, r->i_stat, r->i_mask, r->pad,
                                     r->dispatch_count);
                    else
                      debug_text_add(t, "%snull", sep);
                  });
}

// Searches from the oldest held frame upwards and stops at the first hit. A failure that has
// already left the ring is not found, so the answer means first within the history. An empty
// history gives frame -1 with ok true.
void handle_first_failure(int id, const char*) {
  for (uint64_t f = history_oldest(); f < s_history_count; ++f) {
    const FrameHistoryRecord* r = recorded_frame(f);
    // Only a verify value of exactly 0 counts as a failure. Frames without a valid record are
    // passed over.
    if (r && r->verify == 0) {
      debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                            (int)r->diff_count);
      return;
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}",
                        id);
}

// ---- Snapshot windows: 128 bytes of guest memory kept with every recorded frame ----

void handle_read_frame_ram(int id, const char* line) {
  // history_frame would refuse a missing buffer too, but as a frame that is not held. Testing it
  // first gives the client the real cause.
  if (!s_frame_history) {
    debug_send_error(id, "ring buffer not allocated");
    return;
  }
  int f = 0;
  if (!history_frame(id, line, &f)) return;
  uint32_t addr = 0;
  if (!json_get_hex(line, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  // A longer request is cut to one window, and the len in the reply tells how many bytes were
  // really sent.
  const int len = debug_clamp(json_get_int(line, "len", 1), 1, (int)DEBUG_SNAPSHOT_BYTES);
  const FrameHistoryRecord& r = s_frame_history[(uint64_t)f % DEBUG_FRAME_HISTORY_SIZE];
  for (uint32_t w = 0; w < DEBUG_SNAPSHOT_WINDOWS; ++w) {
    const uint64_t a = r.snap_addr[w];
    // The whole span must lie in one window; two adjoining windows are not joined. For a 128-byte
    // window at 0x1000, address 0x1070 with len 16 ends exactly at 0x1080 and fits, while len 17
    // does not. The sum is 64 bits wide so that an address near the top of the range does not
    // wrap. If windows overlap, the lowest slot answers.
    if (a == 0 || a > addr || (uint64_t)addr + len > a + DEBUG_SNAPSHOT_BYTES) continue;
    char hex[2 * DEBUG_SNAPSHOT_BYTES + 1];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one lands at 2 * len, which is why the array has one extra byte.
    for (int i = 0; i < len; ++i) snprintf(hex + 2 * i, 3, "%02x", r.snap[w][addr - a + i]);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, f,
        addr, len, hex);
    return;
  }
  debug_send_error(id, "address not in any snapshot region for this frame");
}

// A window is read with every recorded frame, so one that touches the device registers is
// refused here rather than read through the devices at each frame.
void handle_set_snapshot(int id, const char* line) {
  const int slot = json_get_int(line, "slot", -1);
  if (slot < 0 || slot >= (int)DEBUG_SNAPSHOT_WINDOWS) {
    debug_send_error(id, "invalid slot (0-3)");
    return;
  }
  uint32_t addr = 0;
  if (!json_get_hex(line, "addr", &addr)) {
    debug_send_error(id, "missing addr");
    return;
  }
  uint8_t probe[DEBUG_SNAPSHOT_BYTES];
  // Address 0 switches the slot off and needs no probe. Otherwise the full window is read once and
  // the bytes are dropped; if that fails, the slot keeps its former setting.
  if (addr != 0 && !debug_guest_read(id, addr, probe, sizeof probe)) return;
  s_snapshot_addrs[slot] = addr;
  s_snapshot_active[slot] = addr != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

// The four slots are written out by hand, so a change of DEBUG_SNAPSHOT_WINDOWS also needs this
// format and the slot range in the error text of handle_set_snapshot.
void handle_get_snapshots(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},"
      "{\"slot\":1,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\","
      "\"active\":%d},{\"slot\":3,\"addr\":\"0x%08X\",\"active\":%d}]}",
      id, s_snapshot_addrs[0], (int)s_snapshot_active[0], s_snapshot_addrs[1],
      (int)s_snapshot_active[1], s_snapshot_addrs[2], (int)s_snapshot_active[2],
      s_snapshot_addrs[3], (int)s_snapshot_active[3]);
}

// ---- Save states: a request is queued here and served at the next safe point ----

void handle_savestate(int id, const char* line) {
  const int slot = json_get_int(line, "slot", -1);
  // Only the sign is tested here. A slot that the request function does not accept comes back as a
  // zero result and is answered below.
  if (slot < 0) {
    debug_send_error(id, "missing slot");
    return;
  }
  char op[16];
  if (!json_get_str(line, "op", op, sizeof op)) {
    debug_send_error(id, "missing op");
    return;
  }
  const bool save = strcmp(op, "save") == 0;
  if (!save && strcmp(op, "load") != 0) {
    debug_send_error(id, "op must be save|load");
    return;
  }
  int queued = 0;
  // The session check comes first because a local request during netplay would change the state of
  // this machine alone.
  if (psx_netplay_active()) {
    // Only the host of a netplay session may ask, and its request goes to every peer.
    if (!psx_netplay_is_host()) {
      debug_send_error(id, "savestate refused (netplay guest; host-only)");
      return;
    }
    // The front end's synced load takes no slot.
    queued = save ? psx_netplay_request_save(slot) : psx_netplay_request_load();
  } else {
    queued = save ? savestate_request_save(slot) : savestate_request_load(slot);
  }
  // A nonzero result means that the request was accepted, not that it has been carried out, and
  // the ok reply says no more than that.
  if (!queued) {
    debug_send_error(id,
                     "savestate request refused (LLE run cannot load states; check slot / "
                     "configuration / netplay host)");
    return;
  }
  // op can be printed without escaping because it is exactly save or load by now.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void handle_savestate_status(int id, const char*) {
  char members[256] = "";
  // The text must be bare JSON members without braces, since it is placed after a comma inside the
  // object of this reply.
  savestate_status_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}
