// The frame recorder and the frame commands in this process over a fake CPU context: the
// history and its lookups, the snapshot windows, the fingerprints, the display ring, the
// frame access record store and the save-state requests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_frames_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_state.h"
#include "debug/frame_count.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "replies.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"

namespace {

// Builds the exact failure reply, trailing newline included, so that a test compares the whole
// line. The text goes in unescaped, so it must hold no quote or backslash.
std::string error_reply(int id, const std::string& text) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// A fresh history (as the server's start-up leaves it) over a fake context, the display ring's
// capture off unless a test turns it on; the frame counter back to 0 afterwards.
class FrameCommands : public DebugCommands {
 protected:
  // The base set-up runs first, then the start-up call has to leave a history buffer behind, which
  // the assert checks before the memset writes to it. Clearing all records matters because the
  // buffer and the counters are globals that outlast a test. The context pointer is saved before
  // it is replaced so that TearDown can put it back.
  void SetUp() override {
    DebugCommands::SetUp();
    debug_cmd_frames_start();
    ASSERT_NE(s_frame_history, nullptr);
    memset(s_frame_history, 0, DEBUG_FRAME_HISTORY_SIZE * sizeof(FrameHistoryRecord));
    s_fp_head = 0;
    s_fp_total = 0;
    s_disp_ring_capture = 0;
    saved_cpu_ = s_cpu;
    memset(&ctx_, 0, sizeof ctx_);
    s_cpu = &ctx_;
    s_frame_count = 0;
  }
  // Undoes the globals that SetUp and the recorder change. The context pointer has to go back
  // because ctx_ dies with the fixture. The capture setting returns to -1, which is neither the
  // off nor the on value that the tests force.
  void TearDown() override {
    s_cpu = saved_cpu_;
    s_frame_count = 0;
    s_history_count = 0;
    s_disp_ring_capture = -1;
    DebugCommands::TearDown();
  }
  // Calls the recorder once per frame. The recorder advances s_frame_count itself, so record(1) at
  // count 5 stores frame 5 and leaves the count at 6.
  static void record(int frames) {
    for (int i = 0; i < frames; ++i) debug_server_record_frame();
  }
  // The registers that the recorder reads through s_cpu; tests set fields here before they call
  // record.
  CPUState ctx_;
  CPUState* saved_cpu_ = nullptr;
};

// With no frames recorded, a query by range still answers with one entry per frame asked for,
// while a query for a single frame is an error.
TEST_F(FrameCommands, WithoutRecordingsNothingIsInTheHistory) {
  EXPECT_EQ(run("{\"cmd\":\"history\",\"id\":3}"),
            "{\"id\":3,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
  EXPECT_EQ(run("{\"cmd\":\"get_frame\",\"frame\":0}"), error_reply(0, "frame not in buffer"));
  EXPECT_EQ(run("{\"cmd\":\"frame_range\",\"start\":0,\"end\":2}"),
            "{\"id\":0,\"ok\":true,\"frames\":[{\"frame\":0,\"available\":false},{\"frame\":1,"
            "\"available\":false},{\"frame\":2,\"available\":false}]}\n");
  EXPECT_EQ(run("{\"cmd\":\"frame_timeseries\",\"start\":4,\"end\":5}"),
            "{\"id\":0,\"ok\":true,\"ts\":[null,null]}\n");
  EXPECT_EQ(run("first_failure"),
            "{\"id\":0,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");
  // The limit counts both ends: 10 to 210 and 0 to 200 are 201 frames each and are refused. A
  // negative or non-numeric frame is reported as missing, not as out of the buffer.
  const struct {
    const char* request;
    const char* error;
  } errors[] = {
      {"{\"cmd\":\"frame_range\",\"start\":10,\"end\":210}", "max 200 frames per request"},
      {"{\"cmd\":\"frame_timeseries\",\"start\":0,\"end\":200}", "max 200 frames per request"},
      {"{\"cmd\":\"frame_range\",\"start\":10}", "missing start/end"},
      {"{\"cmd\":\"frame_timeseries\",\"start\":-1,\"end\":3}", "missing start/end"},
      {"{\"cmd\":\"get_frame\",\"frame\":\"x\"}", "missing frame"},
      {"{\"cmd\":\"read_frame_ram\",\"frame\":-2,\"addr\":\"0\"}", "missing frame"},
      {"{\"cmd\":\"read_frame_ram\",\"frame\":0,\"addr\":\"0\"}", "frame not in buffer"},
  };
  for (const auto& e : errors) EXPECT_EQ(run(e.request), error_reply(0, e.error)) << e.request;
  // The largest range that passes: 10 to 209 is exactly 200 frames, so the last entry has index
  // 199.
  replies_.expect(run("{\"cmd\":\"frame_range\",\"start\":10,\"end\":209}"),
                  "len(d['frames'])==200 and d['frames'][199]=={'frame':209,'available':False}");
  // An end below the start is no error; it gives an empty list.
  EXPECT_EQ(run("{\"cmd\":\"frame_range\",\"start\":5,\"end\":4}"),
            "{\"id\":0,\"ok\":true,\"frames\":[]}\n");
}

// One frame more than the ring holds: frames 0 to 36000 are recorded, so frame 36000 pushes out
// frame 0 and the history runs from 1 to 36000.
TEST_F(FrameCommands, RecorderKeepsTheLast36000Frames) {
  // Two values that are easy to recognise, one general register and the status register (cop0
  // register 12), to be found again in the replies below.
  ctx_.gpr[4] = 0xA0;
  ctx_.cop0[12] = 0x40000401;
  record(36001);
  EXPECT_EQ(s_frame_count, 36001u) << "the recorder counts the frames itself";
  EXPECT_EQ(run("history"),
            "{\"id\":0,\"ok\":true,\"count\":36001,\"oldest\":1,\"newest\":36000}\n");
  EXPECT_EQ(run("{\"cmd\":\"get_frame\",\"frame\":0}"), error_reply(0, "frame not in buffer"));
  // A verify value of -1 means the frame was not verified, which is different from the 0 of a
  // failed one.
  replies_.expect(
      run("{\"cmd\":\"get_frame\",\"frame\":1}"),
      "d['frame']==1 and d['verify_pass']==-1 and d['diff_count']==0 and "
      "d['cop0_sr']=='0x40000401' and d['gpr'][4]=='0x000000A0' and "
      "len(d['gpr'])==32 and d['last_func']=='(no tracking)' and "
      "d['total_dispatches']==1 and list(d['display'].keys())==['x','y','w','h','disabled']");
  replies_.expect(run("{\"cmd\":\"get_frame\",\"frame\":36000}"), "d['frame']==36000");
  // The count is already 36001, but it names the next frame to record, so that frame is not
  // available yet.
  EXPECT_EQ(run("{\"cmd\":\"get_frame\",\"frame\":36001}"), error_reply(0, "frame not in buffer"));
  // The pad value is compared with itself: the key has to be there, but its value is left open.
  // The remaining keys and values must match exactly.
  replies_.expect(run("{\"cmd\":\"frame_range\",\"start\":0,\"end\":1}"),
                  "d['frames'][0]=={'frame':0,'available':False} and "
                  "d['frames'][1]=={'frame':1,'verify':-1,'sr':'0x40000401','i_stat':'0x00000000',"
                  "'pad':d['frames'][1]['pad']}");
  // The series spans the newest frame: 35999 and 36000 are there, and 36001 comes back as null
  // instead of shortening the list.
  replies_.expect(run("{\"cmd\":\"frame_timeseries\",\"start\":35999,\"end\":36001}"),
                  "d['ts'][0]['f']==35999 and d['ts'][1]['f']==36000 and d['ts'][2] is None and "
                  "list(d['ts'][0].keys())==['f','v','sr','ist','imk','pad','dc']");
  EXPECT_EQ(run("first_failure"),
            "{\"id\":0,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n")
      << "the recorder never marks a frame failed";
}

// Frames counted by the host before a recording begin hold no record: their slots are not
// frame 0 nor a failed verification, though they read as zeros.
TEST_F(FrameCommands, FramesBeforeTheFirstRecordingAreNotRecords) {
  // Starting at 5 makes the single recording frame 5. The history then reports 6 frames from 0 to
  // 5, since its bounds follow the frame count and not the number of records.
  s_frame_count = 5;
  record(1);
  EXPECT_EQ(run("history"), "{\"id\":0,\"ok\":true,\"count\":6,\"oldest\":0,\"newest\":5}\n");
  EXPECT_EQ(run("first_failure"),
            "{\"id\":0,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");
  // Frame 0 lies inside the history's bounds, so the error is a mismatch and not "not in buffer".
  EXPECT_EQ(run("{\"cmd\":\"get_frame\",\"frame\":0}"), error_reply(0, "frame record mismatch"));
  // Entries with a record carry no "available" key, hence the default of True: five frames without
  // one, then frame 5.
  replies_.expect(run("{\"cmd\":\"frame_range\",\"start\":0,\"end\":5}"),
                  "[f.get('available',True) for f in d['frames']]==[False]*5+[True]");
  // A failed verification, as a verifying recorder would leave it, is found.
  s_frame_history[5].verify = 0;
  // The difference count has to come back in the first_failure reply, next to the frame number.
  s_frame_history[5].diff_count = 3;
  EXPECT_EQ(run("first_failure"), "{\"id\":0,\"ok\":true,\"frame\":5,\"diff_count\":3}\n");
}

TEST_F(FrameCommands, SnapshotWindowsKeep128BytesOfEachFrame) {
  // Each byte holds the low byte of its own address, so any hex reply shows where it was read
  // from. Guest address 80010000 is offset 0x10000 in RAM.
  for (int i = 0; i < 256; ++i) g_psx_ram[0x10000 + i] = (uint8_t)i;
  EXPECT_EQ(run("{\"cmd\":\"set_snapshot\",\"slot\":0,\"addr\":\"80010000\",\"id\":2}"),
            "{\"id\":2,\"ok\":true,\"slot\":0,\"addr\":\"0x80010000\"}\n");
  // This window overlaps the first: slot 0 covers 80010000 to 8001007F, slot 2 covers 80010040 to
  // 800100BF.
  run("{\"cmd\":\"set_snapshot\",\"slot\":2,\"addr\":\"80010040\"}");
  // The windows are copied while a frame is recorded, so they have to be set before this call.
  record(1);
  std::string want;
  // Builds the expected lowercase hex, high digit first: byte 0x1F gives "1f".
  for (int i = 0; i < 128; ++i)
    want += "0123456789abcdef"[i >> 4], want += "0123456789abcdef"[i & 15];
  EXPECT_EQ(run("{\"cmd\":\"read_frame_ram\",\"frame\":0,\"addr\":\"80010000\",\"len\":128}"),
            "{\"id\":0,\"ok\":true,\"frame\":0,\"addr\":\"0x80010000\",\"len\":128,\"hex\":\"" +
                want + "\"}\n");
  // One byte higher, 128 bytes fit in neither window; the second window serves a shorter read.
  EXPECT_EQ(run("{\"cmd\":\"read_frame_ram\",\"frame\":0,\"addr\":\"80010001\",\"len\":128}"),
            error_reply(0, "address not in any snapshot region for this frame"));
  // The last two bytes of slot 2's window, 0x80010040 + 0x7E and + 0x7F. They lie past the end of
  // slot 0's window, so only slot 2 can serve them.
  EXPECT_EQ(
      run("{\"cmd\":\"read_frame_ram\",\"frame\":0,\"addr\":\"800100BE\",\"len\":2}"),
      "{\"id\":0,\"ok\":true,\"frame\":0,\"addr\":\"0x800100BE\",\"len\":2,\"hex\":\"bebf\"}\n");
  // Without a length, one byte is read.
  EXPECT_EQ(
      run("{\"cmd\":\"read_frame_ram\",\"frame\":0,\"addr\":\"80010010\"}"),
      "{\"id\":0,\"ok\":true,\"frame\":0,\"addr\":\"0x80010010\",\"len\":1,\"hex\":\"10\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"read_frame_ram\",\"frame\":0}"), error_reply(0, "missing addr"));

  // Address 0 switches a slot off, and it is accepted as a plain number as well as a string. The
  // listing below then shows slot 2 as inactive.
  EXPECT_EQ(run("{\"cmd\":\"set_snapshot\",\"slot\":2,\"addr\":0}"),
            "{\"id\":0,\"ok\":true,\"slot\":2,\"addr\":\"0x00000000\"}\n");
  EXPECT_EQ(
      run("get_snapshots"),
      "{\"id\":0,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x80010000\",\"active\":1},"
      "{\"slot\":1,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":2,\"addr\":\"0x00000000\","
      "\"active\":0},{\"slot\":3,\"addr\":\"0x00000000\",\"active\":0}]}\n");
  // A missing slot gets the same error as one out of range. The window at 1F800F90 starts below
  // the device registers, but its 128 bytes run to 1F80100F and so reach past 1F801000, where they
  // begin.
  const struct {
    const char* request;
    const char* error;
  } errors[] = {
      {"{\"cmd\":\"set_snapshot\",\"slot\":4,\"addr\":\"80010000\"}", "invalid slot (0-3)"},
      {"{\"cmd\":\"set_snapshot\",\"slot\":\"-1\",\"addr\":\"80010000\"}", "invalid slot (0-3)"},
      {"{\"cmd\":\"set_snapshot\",\"addr\":\"80010000\"}", "invalid slot (0-3)"},
      {"{\"cmd\":\"set_snapshot\",\"slot\":1}", "missing addr"},
      // A window is read at every frame: one over the device registers is refused.
      {"{\"cmd\":\"set_snapshot\",\"slot\":1,\"addr\":\"1F800F90\"}",
       "I/O range: use the device commands"},
  };
  for (const auto& e : errors) EXPECT_EQ(run(e.request), error_reply(0, e.error)) << e.request;
  // A refused request must leave its slot untouched; slot 1 was the target of the last two errors.
  EXPECT_EQ(s_snapshot_active[1], 0u);
  debug_cmd_frames_start();
  EXPECT_EQ(s_snapshot_addrs[0], 0u) << "start-up clears the windows";
}

TEST_F(FrameCommands, ReadFrameRamWithoutAHistory) {
  // The buffer pointer is held here and put back at the end. The checks in between use EXPECT,
  // which carries on after a failure, so the pointer is restored either way.
  FrameHistoryRecord* const h = s_frame_history;
  s_frame_history = nullptr;
  EXPECT_EQ(run("{\"cmd\":\"read_frame_ram\",\"frame\":0,\"addr\":\"80010000\"}"),
            error_reply(0, "ring buffer not allocated"));
  record(1);
  EXPECT_EQ(s_frame_count, 0u) << "nothing is recorded or counted without the history";
  s_frame_history = h;
}

TEST_F(FrameCommands, FingerprintsListOldestFirstInTheirFrameBounds) {
  // The cycle count is stored with each fingerprint as the frame is recorded, so it must be set
  // before record and can be cleared right after.
  psx_cycle_count = 1000;
  record(3);
  psx_cycle_count = 0;
  // Fingerprints carry the frame count after it has advanced: the three recordings are 1, 2 and 3
  // here, while the history calls them 0, 1 and 2.
  replies_.expect(
      run("{\"cmd\":\"frame_fingerprint\",\"id\":4}"),
      "d['total']==3 and d['available']==3 and [e['frame'] for e in d['entries']]==[1,2,3] "
      "and d['entries'][0]['wr']=='0x14650fb0739d0383' and d['entries'][0]['wc']==0 and "
      "d['entries'][0]['cyc']==1000 and list(d['entries'][0].keys())=="
      "['frame','wr','pc','wc','mmio','mc','sp','sc','cyc']");
  // The bound is applied before the count: entries from frame 2 on are 2 and 3, and a count of 1
  // keeps the older.
  replies_.expect(run("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":2,\"count\":1}"),
                  "[e['frame'] for e in d['entries']]==[2]");
  // Crossed bounds give an empty list, not an error, and the total still counts all recordings.
  replies_.expect(run("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":100,\"frame_hi\":50}"),
                  "d['entries']==[] and d['total']==3");
  // This reply ends in two newlines, where the others compared in full end in one.
  EXPECT_EQ(run("frame_fingerprint").substr(run("frame_fingerprint").size() - 4), "]}\n\n");
  s_fp_total = DEBUG_FINGERPRINT_RING_SIZE + 2;  // wrapped: the oldest is at the head
  s_fp_head = 2;
  s_fp_ring[2].frame = 77;
  // The total is 32770, but only 32768 entries can still be held. Reading starts at the head, slot
  // 2, which was marked with frame 77 to show it.
  replies_.expect(run("{\"cmd\":\"frame_fingerprint\",\"count\":1}"),
                  "d['available']==32768 and d['entries'][0]['frame']==77");
}

TEST_F(FrameCommands, MovieSilenceOnlyCountsFrames) {
  debug_server_set_fmv_quiet(1);
  record(2);
  // Switched off before the checks, because the flag is global and would silence the recorder in
  // later tests.
  debug_server_set_fmv_quiet(0);
  EXPECT_EQ(s_frame_count, 2u);
  // The history's bounds come from the frame count, so they cover both silent frames although
  // neither has a record; the last check gets a mismatch for that reason.
  EXPECT_EQ(run("history"), "{\"id\":0,\"ok\":true,\"count\":2,\"oldest\":0,\"newest\":1}\n");
  EXPECT_EQ(s_fp_total, 0u);
  EXPECT_EQ(run("{\"cmd\":\"get_frame\",\"frame\":1}"), error_reply(0, "frame record mismatch"));
}

TEST_F(FrameCommands, DisplayRingKeepsThePictureAndVram) {
  // Overrides the off setting from SetUp.
  s_disp_ring_capture = 1;
  gr_init(gpu_get_vram());
  gpu_write_gp1(0x03000000u);  // display on
  GpuDisplayInfo d = {};
  gpu_get_display_info(&d);
  ASSERT_EQ(d.disabled, 0);
  uint16_t* vram = gpu_get_vram();
  // VRAM is 1024 pixels wide, so this is the top left pixel of the picture, expected later as
  // pixel 0 of the slot.
  vram[(uint32_t)d.display_y * 1024 + (uint32_t)d.display_x] = 0x1234;
  // The last pixel of VRAM's first row, a second mark for the comparison of the whole VRAM copy.
  vram[1023] = 0x4321;
  s_frame_count = 65;
  record(1);
  ASSERT_NE(s_disp_ring_px, nullptr) << "the pixel block comes with the first recording";
  // The ring has 64 slots chosen by the low bits of the frame number: frame 65 goes to slot 1.
  const DisplayRingSlot& s = s_disp_ring[65 & 63];
  EXPECT_EQ(s.frame, 65u);
  EXPECT_EQ(s.valid, 1);
  // The stored picture is cut to at most 640 by 256 pixels; a smaller display keeps its own size.
  EXPECT_EQ(s.width, (uint16_t)(d.width < 640 ? d.width : 640));
  EXPECT_EQ(s.height, (uint16_t)(d.height < 256 ? d.height : 256));
  EXPECT_EQ(s.pixels[0], 0x1234);
  EXPECT_EQ(memcmp(s.vram, vram, DEBUG_DISPLAY_VRAM_BYTES), 0);
  // Each slot's part of the pixel block holds the picture first and the VRAM copy behind it. The
  // picture takes 640 * 256 * 2 = 327680 bytes, so slot 1's copy starts that far into the second
  // part.
  EXPECT_EQ((uint8_t*)s_disp_ring[1].vram, s_disp_ring_px + DEBUG_DISPLAY_SLOT_BYTES + 327680);
  gpu_write_gp1(0x03000001u);  // display off: the slot holds no picture
  record(1);
  EXPECT_EQ(s_disp_ring[66 & 63].valid, 0);
  // Frame 66 is still stamped on slot 2, so the slot shows which frame had no picture.
  EXPECT_EQ(s_disp_ring[66 & 63].frame, 66u);
  // VRAM is shared by the whole process, so the marks are removed.
  vram[(uint32_t)d.display_y * 1024 + (uint32_t)d.display_x] = 0;
  vram[1023] = 0;
}

TEST_F(FrameCommands, RecordStoreListsAccessesAndReads) {
  // A known disarmed state, so that the reply shows what a negative frame leads to: nothing armed,
  // reported as -1.
  s_rec_frame = -1;
  EXPECT_EQ(run("{\"cmd\":\"record_frame\",\"frame\":-5}"),
            "{\"id\":0,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":0}\n");
  // The watch stores reads only while the frame count equals the armed frame, so both are 12
  // before the reads below.
  s_frame_count = 12;
  EXPECT_EQ(run("{\"cmd\":\"record_frame\",\"frame\":12,\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"armed_frame\":12,\"cur_frame\":12}\n");
  // SetUp and TearDown do not cover the watch range, so the test keeps it and restores it at the
  // end.
  const uint32_t lo = s_rwatch_lo, hi = s_rwatch_hi;
  s_rwatch_lo = 0x100;
  s_rwatch_hi = 0x200;
  debug_server_trace_ram_read_watch(0x100, 0xAABBCCDD);
  // The last word inside the range, as 0x200 itself is outside.
  debug_server_trace_ram_read_watch(0x1FC, 7);
  // An I/O read and a write, as a recorder of those would store them.
  s_rec_buf[s_rec_count++] = MemAccessRecord{MEM_ACCESS_MMIO_READ, 0x1F801070, 4, 0x80010000, 0, 9};
  s_rec_buf[s_rec_count++] = MemAccessRecord{MEM_ACCESS_RAM_WRITE, 0x300, 1, 0x80010004, 0, 10};
  // The total counts all four stored accesses, while the write is left out of the entries. Each
  // entry's "i" is its index in the store.
  replies_.expect(run("record_reads_dump"),
                  "d['frame']==12 and d['total']==4 and [(e['i'],e['addr'],e['val']) for e in "
                  "d['entries']]==[(0,'0x00000100','0xAABBCCDD'),(1,'0x000001FC','0x00000007'),"
                  "(2,'0x1F801070','0x00000004')]");
  replies_.expect(run("{\"cmd\":\"record_reads_dump\",\"offset\":1,\"count\":1}"),
                  "[e['i'] for e in d['entries']]==[1] and d['offset']==1");
  replies_.expect(run("record_frame_dump"),
                  "[e['kind'] for e in d['entries']]==['ramr','ramr','mmior','ramw'] and "
                  "d['overflow']==0 and d['entries'][3]['pc']=='0x80010004'");
  // Kind 4 selects the RAM reads, at indexes 0 and 1; the offset of 1 leaves only the second.
  replies_.expect(run("{\"cmd\":\"record_frame_dump\",\"kind\":4,\"offset\":1}"),
                  "[e['i'] for e in d['entries']]==[1]");
  // A kind without a name must still be listed, shown as "?".
  s_rec_buf[s_rec_count++] = MemAccessRecord{9, 0, 0, 0, 0, 0};
  replies_.expect(run("{\"cmd\":\"record_frame_dump\",\"offset\":4}"),
                  "d['entries'][0]['kind']=='?'");
  EXPECT_EQ(run("{\"cmd\":\"record_frame_dump\",\"count\":1}").substr(0, 10), "{\"id\":0,\"o");
  // Without a frame number the request still empties the store.
  run("record_frame");
  EXPECT_EQ(s_rec_count, 0u);
  EXPECT_EQ(s_rwatch_lo, 0x100u) << "the read watch's range is the start-up's alone";
  s_rwatch_lo = lo;
  s_rwatch_hi = hi;
}

TEST_F(FrameCommands, SavestateRequestsAreCheckedBeforeTheyAreQueued) {
  // One message covers several causes, so a client cannot tell from it which check refused the
  // request.
  const std::string refused =
      "savestate request refused (LLE run cannot load states; check slot / configuration / "
      "netplay host)";
  // The slot is checked before the op, and a negative slot counts as missing. The op must match in
  // full and in case: neither "Save" nor "saved" passes. Slot 12 passes those checks and is turned
  // down only by the request itself.
  const struct {
    const char* request;
    std::string error;
  } cases[] = {
      {"{\"cmd\":\"savestate\",\"op\":\"save\"}", "missing slot"},
      {"{\"cmd\":\"savestate\",\"slot\":-1,\"op\":\"save\"}", "missing slot"},
      {"{\"cmd\":\"savestate\",\"slot\":0}", "missing op"},
      {"{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"Save\"}", "op must be save|load"},
      {"{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"saved\"}", "op must be save|load"},
      {"{\"cmd\":\"savestate\",\"slot\":12,\"op\":\"save\"}", refused},
      {"{\"cmd\":\"savestate\",\"slot\":3,\"op\":\"load\"}", refused},  // not configured here
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), error_reply(0, c.error)) << c.request;
  // Comparing the key list also fixes the order of the keys in the reply.
  replies_.expect(run("savestate_status"),
                  "list(d.keys())==['id','ok','generation','pending','last_ok','last_op',"
                  "'last_slot'] and d['last_op'] in ('save','load')");
}

}  // namespace
