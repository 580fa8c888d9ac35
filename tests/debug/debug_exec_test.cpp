// The execution-control, register and memory commands run in this process over a fake CPU
// context: memory read directly (never through a device), the byte write, watchpoints, the
// cycle watch, the freeze marker and report, the switches and the removed commands.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_exec_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_state.h"
#include "debug/frame_count.h"
#include "mods/text_xlate.h"
#include "replies.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"

// The translation module as this test sets it: the report it writes (none when empty) and the
// sub-command it was asked for.
static std::string s_xlate_report;
static std::string s_xlate_sub;
// The command handler links against this definition, so it must keep external linkage and the
// declared signature. Inside the unnamed namespace below it would no longer answer the handler's
// call.
int text_xlate_debug_json(const char* sub, char* buf, int32_t size) {
  // A null pointer is recorded as "(null)", so a test can tell it from an empty name.
  s_xlate_sub = sub ? sub : "(null)";
  if (!buf || size <= 0) return 0;
  // Fills the buffer to its last byte if the report is long enough and writes no terminator, so
  // the caller has to end the text itself.
  const size_t n = s_xlate_report.size() < (size_t)size ? s_xlate_report.size() : (size_t)size;
  memcpy(buf, s_xlate_report.data(), n);
  return (int)s_xlate_report.size();  // the whole report's length, even past the buffer
}

namespace {

// Leaves the object open: the caller adds any further members and the closing brace.
std::string ok_prefix(int id) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true";
}

// The text goes in unescaped, so it must hold no quote or backslash of its own.
std::string error_reply(int id, const std::string& text) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// The guest's RAM, filled with a pattern where the tests look.
void fill_ram(uint32_t off, const std::string& bytes) {
  // Takes an offset into RAM, not a guest address: 0xF000 is what the commands call 0x8000F000.
  // The offset isn't checked against the size of RAM.
  memcpy(g_psx_ram + off, bytes.data(), bytes.size());
}

TEST_F(DebugCommands, ReadRamReadsMemoryInAnySegment) {
  // The length is given because the bytes begin with zeros; built from the bare literal, the
  // string would end at the first one and write nothing.
  fill_ram(0xF000, std::string("\x00\x00\x0d\x60\x44\x4f\x4e\x45", 8));
  fill_ram(0x1000, "\x11");
  // The marks at 0x1000 and 0x4096 tell the two readings of "4096" apart: the bare number is
  // 0x1000 and finds 0x11, the quoted text is 0x4096 and finds 0x22.
  fill_ram(0x4096, "\x22");
  memory_get_scratchpad_ptr()[0x10] = 0x5A;
  mod_memory_used = 0;
  // Addresses in different segments reach the same RAM, and RAM repeats every 2 MiB, so A0001000
  // and 80601000 both find the byte at 0x1000. A length of 0 or below is read as 1, as is a
  // missing one. The reply repeats the address as asked, not as resolved, and a request without an
  // id is answered with id 0.
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {"{\"cmd\":\"read_ram\",\"addr\":\"8000F000\",\"len\":8,\"id\":1}",
       "{\"id\":1,\"ok\":true,\"addr\":\"0x8000F000\",\"len\":8,\"hex\":\"00000d60444f4e45\"}\n"},
      // A bare number is decimal, a quoted one hex.
      {"{\"cmd\":\"read_ram\",\"addr\":4096}",
       "{\"id\":0,\"ok\":true,\"addr\":\"0x00001000\",\"len\":1,\"hex\":\"11\"}\n"},
      {"{\"cmd\":\"dump_ram\",\"addr\":\"4096\"}",
       "{\"id\":0,\"ok\":true,\"addr\":\"0x00004096\",\"len\":1,\"hex\":\"22\"}\n"},
      {"{\"cmd\":\"read_ram\",\"addr\":\"A0001000\",\"len\":0}",
       "{\"id\":0,\"ok\":true,\"addr\":\"0xA0001000\",\"len\":1,\"hex\":\"11\"}\n"},
      {"{\"cmd\":\"read_ram\",\"addr\":\"80601000\",\"len\":-3}",
       "{\"id\":0,\"ok\":true,\"addr\":\"0x80601000\",\"len\":1,\"hex\":\"11\"}\n"},
      {"{\"cmd\":\"read_ram\",\"addr\":\"1F800010\"}",
       "{\"id\":0,\"ok\":true,\"addr\":\"0x1F800010\",\"len\":1,\"hex\":\"5a\"}\n"},
      // Expansion region 1 reads as open bus, 0xFF; the unused registers above 0x1F803000
      // and KSEG2 as 0.
      {"{\"cmd\":\"read_ram\",\"addr\":\"1F000000\",\"len\":2}",
       "{\"id\":0,\"ok\":true,\"addr\":\"0x1F000000\",\"len\":2,\"hex\":\"ffff\"}\n"},
      {"{\"cmd\":\"read_ram\",\"addr\":\"1F803000\"}",
       "{\"id\":0,\"ok\":true,\"addr\":\"0x1F803000\",\"len\":1,\"hex\":\"00\"}\n"},
      {"{\"cmd\":\"read_ram\",\"addr\":\"C0000000\"}",
       "{\"id\":0,\"ok\":true,\"addr\":\"0xC0000000\",\"len\":1,\"hex\":\"00\"}\n"},
      {"{\"cmd\":\"read_ram\",\"len\":4}", "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
  // Both names must give the same reply, byte for byte.
  EXPECT_EQ(run("{\"cmd\":\"read_ram\",\"addr\":\"8000F000\",\"len\":8}"),
            run("{\"cmd\":\"dump_ram\",\"addr\":\"8000F000\",\"len\":8}"));
}

TEST_F(DebugCommands, ReadRamLengthIsHeldTo2MiB) {
  // 5000000 is more than the 2 MiB limit of 2097152, and the reply states the length used, not the
  // length asked for.
  const std::string reply = run("{\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":5000000}");
  const std::string head =
      "{\"id\":0,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2097152,\"hex\":\"";
  // Prints only the start of a wrong reply, which could run to about 4 MB.
  ASSERT_EQ(reply.rfind(head, 0), 0u) << reply.substr(0, 200);
  // Two digits for each of the 2097152 bytes make 4194304. The 3 covers the closing quote, the
  // brace and the final newline.
  EXPECT_EQ(reply.size(), head.size() + 4194304 + 3) << "the digits, the closing quote and brace";
}

// A debug read reaching a device's registers would change the machine (a CD-ROM FIFO pops, SIO
// receive data is taken): such a range is refused whole and no device sees a read.
TEST_F(DebugCommands, MemoryReadsThatTouchDeviceRegistersAreRefused) {
  const std::string refused = "I/O range: use the device commands";
  // The same registers are tried through three segments. A range is refused if even one byte falls
  // inside: two bytes from 1F800FFF touch 1F801000, and two words from 1F800FFC run on to
  // 1F801003. 1F802FFF is the last refused byte, as 1F803000 can be read.
  const char* const requests[] = {
      "{\"cmd\":\"read_ram\",\"addr\":\"1F801800\",\"id\":3}",
      "{\"cmd\":\"dump_ram\",\"addr\":\"BF801040\",\"id\":3}",
      "{\"cmd\":\"read_ram\",\"addr\":\"9F801070\",\"len\":4,\"id\":3}",
      "{\"cmd\":\"read_ram\",\"addr\":\"1F800FFF\",\"len\":2,\"id\":3}",  // runs into them
      "{\"cmd\":\"read_ram\",\"addr\":\"1F802FFF\",\"id\":3}",
      "{\"cmd\":\"mem_words\",\"addr\":\"1F800FFC\",\"count\":2,\"id\":3}",
      "{\"cmd\":\"mem_words\",\"addr\":\"1F801810\",\"id\":3}",
      "{\"cmd\":\"watch\",\"addr\":\"1F801800\",\"id\":3}",
  };
  // The bus counts its accesses, so unchanged counters show that the requests below never went
  // through it.
  const uint64_t accesses = g_mmio_access_count, openbus = g_io_openbus_reads;
  const uint64_t kseg2 = g_kseg2_ignored_reads;
  for (const char* r : requests) EXPECT_EQ(run(r), error_reply(3, refused)) << r;
  // These two ranges are answered rather than refused, and even so they must not move the
  // counters.
  run("{\"cmd\":\"read_ram\",\"addr\":\"1F803000\",\"len\":16}");
  run("{\"cmd\":\"read_ram\",\"addr\":\"FFFE0130\",\"len\":4}");
  EXPECT_EQ(g_mmio_access_count, accesses);
  EXPECT_EQ(g_io_openbus_reads, openbus);
  EXPECT_EQ(g_kseg2_ignored_reads, kseg2);
  for (const Watchpoint& w : s_watchpoints)
    EXPECT_EQ(w.active, 0u) << "the refused watch took no slot";
}

// The value is quoted and so hex: 1FF is cut to its low byte, FF. The zero byte beside the target
// would show a wider write.
TEST_F(DebugCommands, WriteRamWritesOneByteThroughTheBus) {
  fill_ram(0xF100, std::string("\x00\x00", 2));
  EXPECT_EQ(run("{\"cmd\":\"write_ram\",\"addr\":\"8000F100\",\"val\":\"1FF\",\"id\":4}"),
            "{\"id\":4,\"ok\":true}\n");
  EXPECT_EQ(g_psx_ram[0xF100], 0xFF);
  EXPECT_EQ(g_psx_ram[0xF101], 0x00) << "only the low byte";
  EXPECT_EQ(run("{\"cmd\":\"read_ram\",\"addr\":\"8000F100\"}"),
            "{\"id\":0,\"ok\":true,\"addr\":\"0x8000F100\",\"len\":1,\"hex\":\"ff\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"write_ram\",\"val\":1}"), error_reply(0, "missing addr"));
  EXPECT_EQ(run("{\"cmd\":\"write_ram\",\"addr\":\"8000F100\"}"), error_reply(0, "missing val"));
}

// The bytes 44 4F 4E 45 give the word 0x454E4F44, lowest byte first. Starting at F005 the word
// takes 4F 4E 45 and the ninth byte, 01, which gives 0x01454E4F.
TEST_F(DebugCommands, MemWordsReadsLittleEndianWordsAtAnyAlignment) {
  fill_ram(0xF000, std::string("\x00\x00\x0d\x60\x44\x4f\x4e\x45\x01", 9));
  EXPECT_EQ(
      run("{\"cmd\":\"mem_words\",\"addr\":\"8000F000\",\"count\":2,\"id\":5}"),
      "{\"id\":5,\"ok\":true,\"addr\":\"0x8000F000\",\"words\":[\"0x600D0000\",\"0x454E4F44\"]}\n");
  EXPECT_EQ(run("{\"cmd\":\"mem_words\",\"addr\":\"8000F005\",\"count\":1}"),
            "{\"id\":0,\"ok\":true,\"addr\":\"0x8000F005\",\"words\":[\"0x01454E4F\"]}\n");
  // The count is held to 256 words, and without one the reply has 16.
  replies_.expect(run("{\"cmd\":\"mem_words\",\"addr\":\"80000000\",\"count\":1000}"),
                  "len(d['words'])==256");
  replies_.expect(run("{\"cmd\":\"mem_words\",\"addr\":\"80000000\"}"), "len(d['words'])==16");
  EXPECT_EQ(run("{\"cmd\":\"mem_words\"}"), error_reply(0, "missing addr"));
}

TEST_F(DebugCommands, WatchpointsTakeTheFirstFreeSlots) {
  // Clears the table, so the slot numbers below start from 0 whatever ran before.
  debug_cmd_exec_start();
  g_psx_ram[0x2000] = 0x77;
  EXPECT_EQ(run("{\"cmd\":\"watch\",\"addr\":\"80002000\"}"),
            ok_prefix(0) + ",\"slot\":0,\"addr\":\"0x80002000\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"watch\",\"addr\":\"80002000\"}"),
            ok_prefix(0) + ",\"slot\":1,\"addr\":\"0x80002000\"}\n")
      << "the same address twice takes two slots";
  // Arming a watch stores the byte found at its address, here the 0x77 written above.
  EXPECT_EQ(s_watchpoints[0].value, 0x77);
  // Frees one slot, not every slot with this address, so the second watch stays armed.
  EXPECT_EQ(run("{\"cmd\":\"unwatch\",\"addr\":\"80002000\"}"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(s_watchpoints[0].active, 0u) << "the lower one first";
  EXPECT_EQ(s_watchpoints[1].active, 1u);
  // Slot 1 is still taken, so seven more watches fill slot 0 and slots 2 to 7, and all eight are
  // in use.
  for (int i = 0; i < 7; ++i) run("{\"cmd\":\"watch\",\"addr\":\"80003000\"}");
  // A copy of the last slot, to show that the refused ninth watch did not overwrite it.
  const Watchpoint before = s_watchpoints[7];
  EXPECT_EQ(run("{\"cmd\":\"watch\",\"addr\":\"80004000\",\"id\":9}"),
            error_reply(9, "all watchpoint slots full (max 8)"));
  EXPECT_EQ(s_watchpoints[7].addr, before.addr) << "the ninth changes nothing";
  // An address that no slot holds is an error, not a silent success.
  EXPECT_EQ(run("{\"cmd\":\"unwatch\",\"addr\":\"80005000\"}"),
            error_reply(0, "watchpoint not found"));
  EXPECT_EQ(run("{\"cmd\":\"unwatch\"}"), error_reply(0, "missing addr"));
  debug_cmd_exec_start();
  for (const Watchpoint& w : s_watchpoints) EXPECT_EQ(w.active, 0u) << "start-up clears the table";
}

class CycWatchCommands : public DebugCommands {
 protected:
  // The watch and the cycle counter are shared by the process, so both are reset here before the
  // base class does its own clean-up.
  void TearDown() override {
    run("cyc_watch_clear");
    psx_cycle_count = 0;
    DebugCommands::TearDown();
  }
  // Sets the clock first and then reports control reaching the target, because a hit is stamped
  // with the counter's value at that moment. That makes the cycles in the dumps exactly the
  // numbers a test passes in.
  static void at(uint64_t cycle, uint32_t target) {
    psx_cycle_count = cycle;
    debug_server_dirty_break_maybe_pause(target, nullptr);
  }
};

TEST_F(CycWatchCommands, SingleAddressRecordsNHitsThenDisarms) {
  // The anchor is kept as given and also without its segment bits: 0x80012340 becomes 0x00012340.
  // The hits below carry the second form as their pc.
  replies_.expect(run("{\"cmd\":\"cyc_watch\",\"pc\":\"80012340\",\"n\":3,\"id\":2}"),
                  "d=={'id':2,'ok':True,'anchor':'0x80012340','anchor_phys':'0x00012340',"
                  "'end':'0x00000000','end_phys':'0x00000000','region':0,'max_hits':3}");
  // Five arrivals come at cycles 100 to 500. The third fills the quota of 3 and disarms the watch,
  // so 400 and 500 leave no entry.
  for (uint64_t c = 1; c <= 5; ++c) at(c * 100, 0x80012340u);
  at(600, 0x80012344u);
  replies_.expect(run("cyc_watch_dump"),
                  "d['armed']==0 and d['region']==0 and d['hits']==3 and "
                  "[e['cycles'] for e in d['entries']]==[100,200,300] and "
                  "[e['hit_index'] for e in d['entries']]==[0,1,2] and "
                  "d['entries'][0]['pc']=='0x00012340'");
  EXPECT_EQ(run("cyc_watch_clear"), "{\"id\":0,\"ok\":true}\n");
  // Clearing drops the hits and the anchor but leaves the last hit limit, 3, in place.
  replies_.expect(run("cyc_watch_dump"),
                  "d['hits']==0 and d['entries']==[] and d['anchor']=='0x00000000' and "
                  "d['max_hits']==3");
  EXPECT_EQ(run("{\"cmd\":\"cyc_watch\",\"n\":3}"), error_reply(0, "cyc_watch requires pc"));
}

TEST_F(CycWatchCommands, RegionModeTimesAnchorToEnd) {
  // An end address switches to region mode, and the limit of 5000 is held to 1024.
  replies_.expect(
      run("{\"cmd\":\"cyc_watch\",\"pc\":\"80010000\",\"end\":\"80010100\",\"n\":5000}"),
      "d['region']==1 and d['max_hits']==1024 and d['end_phys']=='0x00010100'");
  // In region mode "cycles" is the time from anchor to end, not the clock: 1300 - 1000 = 300, then
  // 2250 - 2000 = 250. Had the second anchor restarted the region, the latter would be 200. The
  // address outside the pair at 1100 changes nothing, and with 2 hits of 1024 the watch stays
  // armed.
  at(1000, 0x80010000u);
  at(1100, 0x80020000u);
  at(1300, 0x80010100u);
  at(2000, 0x80010000u);
  at(2050, 0x80010000u);  // a second anchor inside the region does not restart it
  at(2250, 0x80010100u);
  replies_.expect(run("cyc_watch_dump"),
                  "d['armed']==1 and d['hits']==2 and "
                  "[e['cycles'] for e in d['entries']]==[300,250]");
  // The line breaks are checked on the raw text, because they are lost once the reply is parsed.
  const std::string dump = run("cyc_watch_dump");
  EXPECT_NE(dump.find("\"entries\":[\n{\"hit_index\":0,"), std::string::npos) << dump;
  EXPECT_NE(dump.find("}\n,{\"hit_index\":1,"), std::string::npos)
      << "one line per hit, the comma leading all but the first: " << dump;
  EXPECT_EQ(dump.substr(dump.size() - 5), "}\n]}\n");
}

TEST_F(DebugCommands, CaptureFreezeMarksAFrame) {
  // The rows build on each other, so their order matters. "frozen" turns 1 once the current frame
  // reaches the mark: 0 at 99 and 1 at 100. A request without a frame and one with a negative
  // frame only report, so the mark stays at 100. Frame 0 removes it.
  const struct {
    const char* request;
    uint64_t frames;
    const char* reply;
  } cases[] = {
      {"{\"cmd\":\"capture_freeze\",\"frame\":100}", 99,
       "{\"id\":0,\"ok\":true,\"freeze_frame\":100,\"cur_frame\":99,\"frozen\":0}\n"},
      {"capture_freeze", 100,
       "{\"id\":0,\"ok\":true,\"freeze_frame\":100,\"cur_frame\":100,\"frozen\":1}\n"},
      {"{\"cmd\":\"capture_freeze\",\"frame\":-4}", 101,
       "{\"id\":0,\"ok\":true,\"freeze_frame\":100,\"cur_frame\":101,\"frozen\":1}\n"},
      {"{\"cmd\":\"capture_freeze\",\"frame\":0}", 101,
       "{\"id\":0,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":101,\"frozen\":0}\n"},
  };
  for (const auto& c : cases) {
    s_frame_count = c.frames;
    EXPECT_EQ(run(c.request), c.reply) << c.request;
  }
  // The frame count is shared, so it goes back to 0 for the tests that follow.
  s_frame_count = 0;
}

TEST_F(DebugCommands, RemovedCommandsRefuseAndNothingStops) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"pause",
       "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
       "instead of synthesizing a snapshot"},
      {"continue", "continue is removed (pause is removed; nothing to resume)"},
      {"step",
       "step is removed; query a ring buffer over the window of interest instead of advancing N "
       "frames synchronously"},
      {"run_to_frame",
       "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
       "buffer instead"},
  };
  // The whole error text is compared, so rewording a refusal in the handler means changing it here
  // too.
  for (const auto& c : cases)
    EXPECT_EQ(run(std::string("{\"cmd\":\"") + c.name + "\",\"id\":6}"), error_reply(6, c.text));
  // If this call ever waited, the test would hang rather than fail.
  debug_server_wait_if_paused();  // returns: there is no pause state
}

TEST_F(DebugCommands, GetRegistersReadsTheRegisteredContext) {
  // The context pointer is shared, so it is kept here and put back at the end. Between the two it
  // is first null, to show the refusal, and then points at the test's own context.
  CPUState* const saved = s_cpu;
  s_cpu = nullptr;
  EXPECT_EQ(run("{\"cmd\":\"get_registers\",\"id\":1}"), error_reply(1, "no cpu"));
  // Static storage outlives the test body, so s_cpu can't be left pointing at a dead stack object.
  static CPUState ctx;
  memset(&ctx, 0, sizeof ctx);
  // Each register gets its own value, so a wrong index would show: register 31 holds 31 * 0x1000 =
  // 0x1F000.
  for (int i = 0; i < 32; ++i) ctx.gpr[i] = 0x1000u * (uint32_t)i;
  ctx.hi = 1;
  ctx.lo = 2;
  // Entries 12, 13 and 14 are the MIPS status, cause and exception PC registers. The last differs
  // from pc below, so mixing up the two would show.
  ctx.cop0[12] = 0x401;
  ctx.cop0[13] = 0x400;
  ctx.cop0[14] = 0x80010010;
  ctx.pc = 0x80012345;
  s_cpu = &ctx;
  s_frame_count = 7;
  // The list of keys fixes the order of the members as well as their names, so adding or moving
  // one in the handler breaks this check.
  replies_.expect(run("get_registers"),
                  "list(d.keys())==['id','ok','frame','gpr','hi','lo','cop0_sr','cop0_cause',"
                  "'cop0_epc','i_stat','i_mask','pc'] and d['frame']==7 and len(d['gpr'])==32 and "
                  "d['gpr'][31]=='0x0001F000' and d['hi']=='0x00000001' and d['lo']=='0x00000002' "
                  "and d['cop0_sr']=='0x00000401' and d['cop0_epc']=='0x80010010' and "
                  "d['pc']=='0x80012345'");
  s_frame_count = 0;
  s_cpu = saved;
}

TEST_F(DebugCommands, FreezeCheckWritesItsMembersInOrder) {
  // The window is held to 65536, so 100000 is cut. The text lengths fix the widths: 6 is "0x" and
  // four digits for sio_stat, and 10 is "0x" and eight digits for i_mask.
  replies_.expect(
      run("{\"cmd\":\"freeze_check\",\"window\":100000,\"id\":8}"),
      "list(d.keys())==['id','ok','current_func','last_store_pc','total_checks','dispatch_count',"
      "'in_exception','post_exception_cooldown','exception_entries','exception_reentry_blocks',"
      "'sio_irq_pending','sio_irq_countdown','sio_stat','sio_ctrl','sio_card_active','i_stat',"
      "'i_mask','async_rfe_resume_pc','dirty_safe_resume_pc','async_rfe_set','async_rfe_fire',"
      "'reach_dirty','reach_traps','reach_async','dirty_ram_blocks','dirty_ram_insns',"
      "'dirty_ram_aborts','dirty_ram_guard_yields','slice_fired','slice_irq_taken','slice_block',"
      "'slice_first_pc','slice_first_insn','slice_committed','slice_istat','slice_imask',"
      "'slice_sr','slice_entry_deliverable','fn_entry_total','sio_irq_total','sio_byte_seq',"
      "'mc_max_state','mc_aborts','mc_read_done','tx_writes','psx_cycle_count','frame_count',"
      "'paused','step_count','run_to','client_connected','window','recent_func_min',"
      "'recent_func_max','recent_total','pczero_count','pczero_addr','pczero_ra','pczero_in_exc',"
      "'pczero_async_rfe','pczero_dirty_safe','nestgate_depth','nestgate_rfepend',"
      "'nestgate_escreason','nestgate_iec','hist'] and d['id']==8 and d['window']==65536 and "
      "d['hist']==[] and d['paused']==0 and d['sio_stat'].startswith('0x') and "
      "len(d['sio_stat'])==6 and len(d['i_mask'])==10");
  // Without a window the reply uses 256.
  replies_.expect(run("freeze_check"), "d['window']==256");
}

TEST_F(DebugCommands, SwitchesApplyOnlyZeroOrOne) {
  const int32_t saved = g_idle_skip_enabled;
  // Starts from 0, so that the ignored 2 is seen to leave the switch off before the 1 turns it on.
  g_idle_skip_enabled = 0;
  replies_.expect(run("{\"cmd\":\"idle_skip\",\"enable\":2}"), "d['enabled']==0");
  replies_.expect(run("{\"cmd\":\"idle_skip\",\"enable\":1}"),
                  "list(d.keys())==['id','ok','enabled','skips','cycles_skipped','last_pc',"
                  "'last_quantum'] and d['enabled']==1");
  g_idle_skip_enabled = saved;

  // A request without arguments only reports. Its reply serves as the base: the next one, with
  // three values that don't count, must match it whole.
  const std::string before = run("vsync_query_hle");
  EXPECT_EQ(run("{\"cmd\":\"vsync_query_hle\",\"enable\":2,\"horizon\":\"x\",\"extra\":-1}"),
            before)
      << "2, text and -1 change nothing";
  // Only the leading keys are fixed by name here; for the rest the total of 17 members is checked.
  replies_.expect(before,
                  "list(d.keys())[:5]==['id','ok','enabled','horizon_enabled',"
                  "'extra_horizon_enabled'] and len(d)==17");
  const std::string warm = run("{\"cmd\":\"warm_cd_route\",\"enable\":3}");
  EXPECT_EQ(warm.substr(warm.size() - 3), "}\n\n") << "the route's reply ends with an empty line";
  replies_.expect(warm, "list(d.keys())[2:4]==['configured','enabled'] and len(d)==17");
  replies_.expect(run("kernel_bless"),
                  "list(d.keys())==['id','ok','entries','clean','mismatch','native_hits',"
                  "'verifies','invalidations']");
  replies_.expect(run("game_options"), "d['ok'] and isinstance(d['go'],dict)");
}

TEST_F(DebugCommands, XlateSendsTheTranslationReport) {
  // The report goes into the reply as a JSON object of its own, not as a quoted string, so it
  // needs no escaping.
  s_xlate_report = "{\"lang\":\"en\",\"table_entries\":3}";
  EXPECT_EQ(run("{\"cmd\":\"xlate\",\"id\":4}"),
            "{\"id\":4,\"ok\":true,\"xlate\":{\"lang\":\"en\",\"table_entries\":3}}\n");
  EXPECT_EQ(s_xlate_sub, "stats") << "stats when no sub is given";
  run("{\"cmd\":\"xlate\",\"sub\":\"" + std::string(40, 'g') + "\"}");
  EXPECT_EQ(s_xlate_sub, std::string(31, 'g')) << "sub is cut to 31 characters";

  // A report longer than the buffer is cut to the buffer less its terminator.
  s_xlate_report = "[" + std::string(1048576 + 10, '1');
  const std::string head = "{\"id\":0,\"ok\":true,\"xlate\":";
  const std::string big = run("{\"cmd\":\"xlate\",\"sub\":\"todo\"}");
  EXPECT_EQ(big.rfind(head + "[111", 0), 0u);
  // The 2 is the closing brace and the newline. The cut report is a list that never closes, so
  // this reply is checked by its start and size and not parsed.
  EXPECT_EQ(big.size(), head.size() + 1048575 + 2);
  EXPECT_EQ(s_xlate_sub, "todo");

  // No report at all (no translation tables) still answers one JSON object.
  s_xlate_report.clear();
  // With no report the handler must put in an empty object itself, since a member without a value
  // would not be JSON.
  replies_.expect(run("{\"cmd\":\"xlate\",\"sub\":\"glyph\"}"), "d['xlate']=={}");
}

}  // namespace
