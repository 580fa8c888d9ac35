// The debug commands run as the poll runs them, without a socket: dispatch and its replies, the
// pc probes, the profiles, the ring commands, the reply cap, the injected-input getters, and the
// interpreter, kernel and overlay commands with the files they write, and the widescreen
// background check.
// Replies that are JSON are checked with a JSON parser.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/debug_cmd.h"
#include "debug/debug_cmd_handlers.h"
#include "debug/debug_input_state.h"
#include "debug/debug_profile_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_io.h"
#include "debug/debug_server_state.h"
#include "debug/device_trace.h"
#include "debug/event_ring.h"
#include "debug/parity_trace.h"
#include "gpu/ws_aspect_cone_math.h"
#include "replies.h"
#include "report_files.h"
#include "runtime/bios_hle.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/dirty_ram_interp_diag.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "tests/support/file_size_limit.h"

namespace {

// The rows pin how a request line is read. An id may be a number or a hex string, so "0x10" comes
// back as 16, and a request without one answers with 0. Command names match by exact case and
// spelling. JSON that lacks its closing brace is malformed, and its id is not used even though it
// was readable. A bare word works as a command, and an empty line gets no reply at all.
TEST_F(DebugCommands, DispatchRepliesWithTheRequestId) {
  struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"{\"cmd\":\"nope\",\"id\":5}", "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"cmd\":\"nope\",\"id\":\"0x10\"}",
       "{\"id\":16,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"cmd\":\"Ping\"}", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"cmd\":\"pi ng\",\"id\":1}", "{\"id\":1,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"id\":4}", "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n"},
      {"{\"cmd\":\"ping\",\"id\":3", "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n"},
      {"{\"cmd\":\"frame\",\"id\":2}", "{\"id\":2,\"ok\":true,\"frame\":0}\n"},
      {"frame", "{\"id\":0,\"ok\":true,\"frame\":0}\n"},
      {"{\"cmd\":\"capture_quads\",\"id\":2}", "{\"id\":2,\"ok\":true}\n"},
      {"", ""},
  };
  // The request is added to the failure message because the rows share one assertion.
  for (const auto& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
}

TEST_F(DebugCommands, PingFromTheEmulationReportsFrameAndDispatchMisses) {
  // The miss counters are globals that the reply prints directly, so the test sets them by hand
  // instead of provoking misses.
  s_unknown_seq = 12;
  s_unknown_unique_count = 3;
  const std::string want =
      "{\"id\":0,\"ok\":true,\"frame\":0,\"dispatch_miss_total\":12,\"dispatch_miss_unique\":3}\n";
  EXPECT_EQ(run("ping"), want);
  EXPECT_EQ(run("ping \r"), want) << "a bare line loses its trailing blanks";
  // The first six characters are {"id": and the seventh is the id digit, so this swaps the 0 for a
  // 9 and keeps the rest of the expected reply.
  EXPECT_EQ(run("{\"cmd\":\"ping\",\"id\":9}"), want.substr(0, 6) + "9" + want.substr(7));
  // The counters outlive the test, so they go back to zero before another test reads them.
  s_unknown_seq = 0;
  s_unknown_unique_count = 0;
}

// A reply over the limit is replaced whole by an error that still carries the request id, since
// cutting it would leave JSON that no client could parse. The limit here is 262144 bytes, so 4000
// events pass it once they average more than about 65 bytes each.
TEST_F(DebugCommands, ReplyPastTheCapBecomesAnError) {
  event_ring_clear();
  for (int i = 0; i < 4000; ++i) event_ring_record(1, 0);
  debug_server_set_reply_limit_for_tests(256 * 1024);
  EXPECT_EQ(run("{\"cmd\":\"event_ring_tail\",\"id\":7,\"n\":4000}"),
            "{\"id\":7,\"ok\":false,\"error\":\"reply too large\"}\n");
  // Ten events from the same full ring fit, which shows that the length of the reply is measured
  // and not the number of records held.
  replies_.expect(run("{\"cmd\":\"event_ring_tail\",\"id\":8,\"n\":10}"),
                  "d['id']==8 and len(d['ring']['events'])==10");
  // Zero lifts the test limit rather than allowing no bytes: the request that was refused above
  // now succeeds.
  debug_server_set_reply_limit_for_tests(0);
  replies_.expect(run("{\"cmd\":\"event_ring_tail\",\"id\":7,\"n\":4000}"),
                  "d['ok'] and d['ring']['total']==4000 and len(d['ring']['events'])>3000");
  event_ring_clear();
}

// ---- pc probes ----

TEST_F(DebugCommands, PcProbeArmFillsTheTableFromPresetsAndLists) {
  // A list may be split by blanks or commas. Addresses lose their segment bits and repeats are
  // dropped, so 0x80044580 twice and 0x44580 make one entry. Digits without 0x are decimal:
  // 80010000 is held as 0x04C4DB10. The sample count is held to 1 to 64. Preset 2 brings 8
  // addresses, so with ten more the table stops at 16. Zero addresses are skipped, and a request
  // that yields no address is refused.
  const struct {
    const char* request;
    const char* expect;  // over the arm reply
    int pcs;             // addresses held afterwards
    uint32_t first;      // the first one
  } cases[] = {
      // The list key's name inside another value is not the list.
      {"{\"cmd\":\"pc_probe_arm\",\"note\":\"pcs\",\"pcs\":\"0x2000\",\"id\":4}",
       "d=={'id':4,'ok':True,'armed':1,'n_pcs':1,'sample_max':32,'qm_intro':0}", 1, 0x2000},
      {"{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x80044580 0x80044580,0x44580\"}", "d['n_pcs']==1", 1,
       0x44580},
      {"{\"cmd\":\"pc_probe_arm\",\"pcs\":\"80010000\"}", "d['n_pcs']==1", 1, 80010000},
      {"{\"cmd\":\"pc_probe_arm\",\"pcs\":80010000,\"n\":0}",
       "d['n_pcs']==1 and d['sample_max']==1", 1, 80010000},
      {"{\"cmd\":\"pc_probe_arm\",\"qm_intro\":1,\"n\":100}",
       "d['n_pcs']==9 and d['sample_max']==64 and d['qm_intro']==1", 9, 0x44580},
      {"{\"cmd\":\"pc_probe_arm\",\"qm_intro\":\"3\"}", "d['n_pcs']==8", 8, 0x6A52C},
      {"{\"cmd\":\"pc_probe_arm\",\"qm_intro\":2,\"pcs\":\"1,2,3,4,5,6,7,8,9,10\"}",
       "d['n_pcs']==16 and d['qm_intro']==2", 16, 0x44580},
      {"{\"cmd\":\"pc_probe_arm\",\"qm_intro\":0,\"id\":6}",
       "d=={'id':6,'ok':False,'error':'pc_probe_arm needs pcs=... and/or qm_intro=1..5'}", 0, 0},
      {"{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0,0x0\",\"qm_intro\":\"x\"}", "not d['ok']", 0, 0},
  };
  for (const auto& c : cases) {
    // Clearing first keeps a row from seeing the addresses of the row before it. The refused rows
    // at the end depend on this, as they expect an empty table.
    run("pc_probe_clear");
    replies_.expect(run(c.request), c.expect);
    char pc[16];
    // The dump prints addresses as eight upper-case hex digits, so the number is put in the same
    // form before the two are compared.
    snprintf(pc, sizeof pc, "0x%08X", c.first);
    const std::string n = std::to_string(c.pcs);
    std::string dump = "len(d['slots'])==" + n + " and d['n_pcs']==" + n + " and d['samples']==[]";
    // With no addresses there is no first slot to look at, and indexing it would make the check
    // itself fail.
    if (c.pcs) dump += std::string(" and d['slots'][0]['pc']=='") + pc + "'";
    replies_.expect(run("pc_probe_dump"), dump);
  }
}

TEST_F(DebugCommands, PcProbeDumpOfAnEmptyTableListsNothing) {
  EXPECT_EQ(run("{\"cmd\":\"pc_probe_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
  // The text is compared exactly, as the line breaks inside the empty arrays are part of the reply
  // and a JSON parser would not notice a change in them.
  EXPECT_EQ(run("{\"cmd\":\"pc_probe_dump\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,"
            "\"slots\":[\n"
            "],\"samples\":[\n]}\n");
}

// Both variables feed one table. The preset gives eight addresses, 0x44580 from the list is
// already among them and 0x1000 is new, which makes nine with the preset first. Arming this way
// sets 48 samples, where a request without n gets 32.
TEST_F(DebugCommands, PcProbesFromTheEnvironment) {
  setenv("PSX_QM_INTRO_PROBE", "2", 1);
  setenv("PSX_PC_PROBE", "0x44580,0x1000", 1);
  // Arming from the environment reports on standard output and not in a reply, so the output is
  // captured to check the count it prints.
  testing::internal::CaptureStdout();
  pc_probe_arm_from_env();
  const std::string out = testing::internal::GetCapturedStdout();
  // The variables belong to the whole process. They are removed before the checks so that a failed
  // check cannot leave them set.
  unsetenv("PSX_QM_INTRO_PROBE");
  unsetenv("PSX_PC_PROBE");
  EXPECT_EQ(out, "psxtrelvik: pc_probe armed (9 pcs)\n");
  const std::string dump = run("pc_probe_dump");
  replies_.expect(dump,
                  "d['armed']==1 and d['sample_max']==48 and [s['pc'] for s in d['slots']]=="
                  "['0x00044580','0x000440A0','0x00044120','0x00044154','0x000441A8',"
                  "'0x000441C0','0x00044268','0x00044DA4','0x00001000']");
}

// ---- Profiles ----

TEST_F(DebugCommands, PhaseProfileWindowIsHeldTo1To62) {
  // Numbers outside the range move to the nearest end, so 0 and -4 become 1 and 100 becomes 62.
  // Text that is not a number gives the default of 10, while a hex string is read, so "0x20" is
  // 32.
  struct {
    const char* window;
    int want;
  } cases[] = {{"0", 1}, {"-4", 1}, {"100", 62}, {"\"abc\"", 10}, {"\"0x20\"", 32}};
  for (const auto& c : cases) {
    const std::string reply =
        run(std::string("{\"cmd\":\"phase_profile\",\"window\":") + c.window + "}");
    // The slice looks at the third and fourth keys, after id and ok, which pins the order of the
    // keys as well as their values.
    replies_.expect(reply, "d['ok'] and d['window_s']==" + std::to_string(c.want) +
                               " and list(d)[2:4]==['window_s','samples']");
  }
}

TEST_F(DebugCommands, PhaseProfileSumsTheSecondsBeforeTheCurrentOne) {
  // Samples are filed by the second they are given, so the test can place them in the past without
  // waiting. The three at now - 2 fall inside the window.
  const int64_t now = phase_second_now();
  // Seconds far in the past: the sampler thread never runs in this program, so nothing else counts.
  for (int i = 0; i < 3; ++i) phase_sample(now - 2);
  phase_sample(now - 70);  // a slot reused since: its stamp is older
  // The window is the widest one allowed, 62 seconds, so the sample from 70 seconds ago has to be
  // left out by its age.
  const std::string reply = run("{\"cmd\":\"phase_profile\",\"window\":62}");
  // No guest code runs during the test, so the three samples count as other: 3 of 3 gives a share
  // of 1.0.
  replies_.expect(reply,
                  "d['samples']==3 and d['other_samples']==3 and d['other_share']==1.0 and "
                  "d['interp_share']==0.0");
}

// The table is open-addressed: an address starts at its hash and tries the next slots in turn for
// PHOT_PROBES steps. When others hold all of these, the sample is counted as a drop and nobody is
// evicted, so counts already gathered stay right.
TEST(PhaseHot, SixteenSlotsHeldByOthersOnlyCountADrop) {
  static uint32_t addr[PHOT_SLOTS];
  static uint64_t cnt[PHOT_SLOTS];
  uint64_t drops = 0;
  const uint32_t a = 0x80010000u;
  // This repeats the hash used by phot_add_to. If that hash changes, this line must change with
  // it, or the slots filled below are no longer the ones probed.
  const uint32_t h = (a >> 2) * 2481u;
  // The mask wraps the probe run at the end of the table, which needs PHOT_SLOTS to be a power of
  // two. The filler addresses start at 0x100, so none equals the one under test.
  for (uint32_t k = 0; k < PHOT_PROBES; ++k) addr[(h + k) & (PHOT_SLOTS - 1)] = 0x100 + k;
  phot_add_to(addr, cnt, &drops, a);
  EXPECT_EQ(drops, 1u);
  // Address 0 marks a free slot. Freeing the last of the sixteen shows that probing reaches it:
  // the first add claims the slot and the second finds it again, for a count of 2.
  addr[(h + 15) & (PHOT_SLOTS - 1)] = 0;
  phot_add_to(addr, cnt, &drops, a);
  phot_add_to(addr, cnt, &drops, a);
  EXPECT_EQ(addr[(h + 15) & (PHOT_SLOTS - 1)], a);
  EXPECT_EQ(cnt[(h + 15) & (PHOT_SLOTS - 1)], 2u);
  // Zero cannot be stored because it means a free slot, so it is ignored and does not count as a
  // drop either.
  phot_add_to(addr, cnt, &drops, 0);
  EXPECT_EQ(drops, 1u);
}

TEST_F(DebugCommands, PhaseHotListsTheHottestOfTheChosenSet) {
  // Zeroing the addresses alone empties both tables, as a slot without an address is not listed
  // whatever its count says.
  memset(s_phot_addr, 0, sizeof s_phot_addr);
  memset(s_phots_addr, 0, sizeof s_phots_addr);
  // Equal counts keep slot order: 0x1000 (slot 1) comes before 0x3000 (slot 3).
  s_phots_addr[3] = 0x3000, s_phots_cnt[3] = 5;
  s_phots_addr[1] = 0x1000, s_phots_cnt[1] = 5;
  s_phots_addr[2] = 0x2000, s_phots_cnt[2] = 9;
  s_phots_addr[9] = 0x9000, s_phots_cnt[9] = 1;
  // Shares are taken from this total and not from the sum of the slots: 9 of 20 is 0.45 and 5 of
  // 20 is 0.25.
  s_phot_static_total = 20;
  s_phot_addr[4] = 0x4000, s_phot_cnt[4] = 2;
  s_phot_native_total = 0;
  // Asking for three of the four filled slots leaves out 0x9000, which has the lowest count.
  EXPECT_EQ(run("{\"cmd\":\"phase_hot\",\"id\":3,\"set\":\"static\",\"top\":3}"),
            "{\"id\":3,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":20,\"hash_drops\":0,"
            "\"top\":["
            "{\"addr\":\"0x00002000\",\"samples\":9,\"share\":0.4500},"
            "{\"addr\":\"0x00001000\",\"samples\":5,\"share\":0.2500},"
            "{\"addr\":\"0x00003000\",\"samples\":5,\"share\":0.2500}]}\n");
  // An unknown set name falls back to native, and a top of 0 still lists an entry. The total of
  // that set is zero here, and the share is then printed as 0.0 instead of being divided.
  replies_.expect(
      run("{\"cmd\":\"phase_hot\",\"set\":\"xyz\",\"top\":0}"),
      "d['set']=='native' and d['top']==[{'addr':'0x00004000','samples':2,'share':0.0}]");
  // The tables and the total are globals, so the made-up samples are taken out again.
  memset(s_phot_addr, 0, sizeof s_phot_addr);
  memset(s_phots_addr, 0, sizeof s_phots_addr);
  s_phot_static_total = 0;
}

TEST_F(DebugCommands, StackAndCallEntryProfiles) {
  // Before a frame has been recorded, cur_frame holds 0xFFFFFFFF, printed as 4294967295, so it
  // cannot be mistaken for frame 0.
  EXPECT_EQ(
      run("{\"cmd\":\"ce_profile\",\"id\":2}"),
      "{\"id\":2,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,"
      "\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},"
      "\"frames\":[]}}\n");
  EXPECT_EQ(run("{\"cmd\":\"stack_profile\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"sp\":{\"now\":{\"f\":7,\"kb\":0},\"samples\":[]}}\n");
  // The buffer is too small on purpose. Like snprintf, the function returns the length it needed,
  // so a caller can tell that the text was cut by comparing the result with the size.
  char small[40];
  EXPECT_EQ(ce_profile_json(small, sizeof small), 133) << "the length of the whole object";
}

// ---- Ring commands ----

TEST_F(DebugCommands, EventRingDumpWritesOnlyInsideTheWorkingDirectory) {
  event_ring_clear();
  event_ring_record(5, 2);
  // Without a path the dump goes to its default name. This reply ends in two line feeds, and the
  // exact comparison keeps it that way.
  EXPECT_EQ(run("{\"cmd\":\"event_ring_dump\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":1}\n\n");
  EXPECT_EQ(json_check("event_ring.json"), "");
  // The escaped quote is decoded for the file name and encoded again in the reply. Both sides are
  // checked, the reply here and the name on disk next.
  replies_.expect(run("{\"cmd\":\"event_ring_dump\",\"path\":\"a\\\"b.json\"}"),
                  "d['file']=='a\"b.json'");
  EXPECT_EQ(access("a\"b.json", F_OK), 0);
  // The names cover a step up, an absolute path and a path that first goes down and then climbs
  // out.
  for (const char* path : {"../ring.json", "/tmp/psx_ring_outside.json", "sub/../../ring.json"}) {
    EXPECT_EQ(run(std::string("{\"cmd\":\"event_ring_dump\",\"id\":2,\"path\":\"") + path + "\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"path outside the output folder\"}\n\n")
        << path;
    EXPECT_NE(access(path, F_OK), 0) << path;
  }
  // A missing folder inside the working directory is not a refused path: the name is allowed and
  // the open then fails, with an error of its own and a single line feed.
  EXPECT_EQ(run("{\"cmd\":\"event_ring_dump\",\"id\":3,\"path\":\"missing/ring.json\"}"),
            "{\"id\":3,\"ok\":false,\"error\":\"event_ring file open failed\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"event_ring_clear\",\"id\":4}"),
            "{\"id\":4,\"ok\":true,\"cleared\":true}\n\n");
  EXPECT_EQ(event_ring_count(), 0u);
  unlink("event_ring.json");
  unlink("a\"b.json");
}

TEST_F(DebugCommands, EventRingTailClampsItsCount) {
  event_ring_clear();
  for (int i = 0; i < 5; ++i) event_ring_record_aux(9, 1, i);
  // Zero and negative counts are raised to one, so the newest event comes back. Clearing restarts
  // the numbering, which makes the last of five events number 4.
  for (const char* n : {"0", "-5"})
    replies_.expect(run(std::string("{\"cmd\":\"event_ring_tail\",\"n\":") + n + "}"),
                    "[e['seq'] for e in d['ring']['events']]==[4]");
  // A count above what is held returns what there is, without an error.
  replies_.expect(run("{\"cmd\":\"event_ring_tail\",\"n\":10000}"), "len(d['ring']['events'])==5");
  event_ring_clear();
}

// Answers zero for any address and ignores both arguments, so the trace can be recorded with a
// null CPU pointer.
uint32_t zero_word(CPUState*, uint32_t) {
  return 0;
}

// With transitions set, neighbouring records of the same kind are folded into one that carries a
// repeat count. The five dispatches fold although their addresses run from 0x1000 to 0x1004, and
// the yield ends the run: six records counted, two printed.
TEST_F(DebugCommands, ParityDumpCollapsesRunsOfEqualDispatches) {
  parity_trace_reset();
  parity_trace_config(0, 0, 136, 0, nullptr, 0);
  parity_trace_arm(1);
  for (int i = 0; i < 5; ++i)
    parity_trace_record(PARITY_KIND_DISPATCH, 0x1000 + i, 0, 0, 0x1000 + i, zero_word, nullptr);
  parity_trace_record(PARITY_KIND_YIELD, 0x2000, 0, 0, 0x2000, zero_word, nullptr);
  replies_.expect(
      run("{\"cmd\":\"parity_dump\",\"transitions\":1}"),
      "d['count']==6 and d['emitted']==2 and [e['reps'] for e in d['entries']]==[5,1] and "
      "d['entries'][1]['kind']=='yield' and len(d['entries'][0]['wwcy'])==6");
  // A count of 0 is raised to 1, as in the event ring.
  replies_.expect(run("{\"cmd\":\"parity_dump\",\"count\":0}"),
                  "d['count']==1 and d['emitted']==1");
  // An arm value other than 0 and 1 is reported as 1, and arming again does not drop the six
  // records already held.
  EXPECT_EQ(run("{\"cmd\":\"parity_ctl\",\"id\":1,\"arm\":2}"),
            "{\"id\":1,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":6}\n\n");
  // Disarming and resetting in one request leaves the trace off and empty for the tests that
  // follow.
  EXPECT_EQ(run("{\"cmd\":\"parity_ctl\",\"id\":1,\"arm\":0,\"reset\":1}"),
            "{\"id\":1,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n\n");
}

TEST_F(DebugCommands, DevtraceDumpFiltersBySourceAndCycle) {
  device_trace_reset();
  device_trace_arm(1);
  // Events are stamped with the emulated cycle counter, which the whole program shares. The test
  // moves it to choose the stamps, so the old value is kept and put back after the loop.
  const uint64_t clock = psx_cycle_count;
  for (int i = 0; i < 4; ++i) {
    psx_cycle_count = 0x800u * (uint64_t)i;  // 0, 0x800, 0x1000, 0x1800
    // Odd turns are noted as source 3, which the dump names dma. They get cycles 0x800 and 0x1800,
    // and source 0 gets 0 and 0x1000.
    device_trace_note(i & 1 ? 3 : 0, 0);
  }
  psx_cycle_count = clock;
  // Both filters must hold. Source 3 has two events, and only the one at 0x1800 is at or past the
  // lower bound, while count still gives the four that were recorded.
  replies_.expect(
      run("{\"cmd\":\"devtrace_dump\",\"src\":3,\"cyc_lo\":\"0x1000\"}"),
      "d['count']==4 and [(e['src'],e['cycle']) for e in d['events']]==[('dma',0x1800)]");
  // The lower bound is included and the upper one is not: 2048 is 0x800, which is listed, and 6144
  // is 0x1800, which is left out.
  replies_.expect(run("{\"cmd\":\"devtrace_dump\",\"cyc_lo\":2048,\"cyc_hi\":6144}"),
                  "[e['cycle'] for e in d['events']]==[0x800,0x1000] and d['emitted']==2");
  EXPECT_EQ(run("{\"cmd\":\"devtrace_ctl\",\"id\":2,\"reset\":1,\"arm\":0}"),
            "{\"id\":2,\"ok\":true,\"armed\":0,\"total\":0}\n\n");
}

TEST_F(DebugCommands, LatencyAndStarvationReplies) {
  // The list of frames is present when raw is asked for, even if it is empty, and the next request
  // shows that the key is absent otherwise. Counts far above what is held are accepted.
  replies_.expect(run("{\"cmd\":\"latency\",\"raw\":1,\"count\":5000}"),
                  "d['summary']['frames']==0 and d['frames']==[]");
  replies_.expect(run("{\"cmd\":\"latency\"}"), "list(d)==['id','ok','summary']");
  EXPECT_EQ(run("{\"cmd\":\"starv_ring\",\"id\":3,\"count\":99999,\"kind\":2}"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
}

TEST_F(DebugCommands, CardRingReplies) {
  card_read_summary_reset();
  const uint8_t data[16] = {0xAB, 0x01};
  // More reads than the summary holds. It keeps the first 32 and ignores the later ones: entry 31
  // is sector 31, where a ring of the newest would show sector 39.
  for (int i = 0; i < 40; ++i) card_read_summary_record(0, 0x52, i, 0x7F, 128, data);
  replies_.expect(run("card_read_summary"),
                  "d['count']==32 and d['cap']==32 and d['entries'][31]['sector']==31 and "
                  "d['entries'][0]['data_peek']=='AB010000000000000000000000000000'");
  EXPECT_EQ(run("{\"cmd\":\"card_read_summary_reset\",\"id\":5}"), "{\"id\":5,\"ok\":true}\n\n");
  card_data_writes_reset();
  for (int i = 0; i < 3; ++i) {
    card_data_writes_arm(0x11, 10, 3, 1);
    // The three checks differ in their address, so the single entry returned for a count of 0 can
    // be recognised as the newest, 0x102.
    card_data_writes_check(0x100 + i, 0x11, 1);
  }
  replies_.expect(run("{\"cmd\":\"card_data_writes\",\"count\":0}"),
                  "d['total_seq']==3 and d['avail']==3 and d['count']==1 and "
                  "d['entries'][0]['addr']=='0x00000102'");
  EXPECT_EQ(run("{\"cmd\":\"card_data_writes_reset\",\"id\":6}"), "{\"id\":6,\"ok\":true}\n\n");
}

// ---- Injected input ----

TEST(InjectedInput, AWordForTwoFramesThenNone) {
  // The input state is a global, so the test begins from its default, with no override set.
  g_debug_input = DebugInputState{};
  EXPECT_EQ(debug_server_get_input_override(), -1);
  g_debug_input.override_word = 0x0040;
  g_debug_input.override_frames = 2;
  // Reading the override uses up one frame of it. The getter is therefore to be called once a
  // frame: a second call in the same frame would shorten the injected press.
  EXPECT_EQ(debug_server_get_input_override(), 0x0040);
  EXPECT_EQ(debug_server_get_input_override(), 0x0040);
  // The result -1 means no override. A pad word has 16 bits and cannot take that value.
  EXPECT_EQ(debug_server_get_input_override(), -1);
  uint8_t axes[4] = {1, 2, 3, 4};
  EXPECT_EQ(debug_server_get_axis_override(axes), 0);
  EXPECT_EQ(axes[0], 1) << "nothing written without an override";
  EXPECT_EQ(debug_server_turbo_enabled(), 0);
}

// A step is a number of frames followed by the word held during them. The two steps last 2 + 1
// frames, so the fourth read finds the route finished, answers -1 and clears route_active.
TEST(InjectedInput, ARoutePlaysItsStepsThenStops) {
  g_debug_input = DebugInputState{};
  DebugInputState& s = g_debug_input;
  s.route[0] = DebugInputStep{2, 0xFFBF};
  s.route[1] = DebugInputStep{1, 0xFFFF};
  s.route_count = 2;
  // The counter for the first step has to be loaded by hand, as the route is started by writing
  // the state directly. It matches the step's length of 2.
  s.route_remaining = 2;
  s.route_active = 1;
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
  EXPECT_EQ(debug_server_get_input_override(), -1);
  EXPECT_EQ(s.route_active, 0);
  // Leaves no route or word behind that another test would read as input.
  g_debug_input = DebugInputState{};
}

TEST(ServerStatus, NotStartedIsNotListeningOnTheDefaultPort) {
  // The values start at -1, which none of the expected results equals, so a result the call did
  // not write would show.
  int listening = -1, port = -1, error = -1;
  debug_server_get_status(&listening, &port, &error);
  EXPECT_EQ(listening, 0);
  EXPECT_EQ(port, 4370);
  EXPECT_EQ(error, 0);
  // A caller may ask for just some of the results: null pointers are accepted.
  debug_server_get_status(nullptr, nullptr, nullptr);
  debug_server_poll();  // no server: returns at once
  debug_server_shutdown();
  EXPECT_EQ(debug_server_is_connected(), 0);
}

}  // namespace

// ---- Guest-code, kernel and overlay commands ----

struct GuestCase {
  // A JSON object, or a bare command word when there are no keys to give.
  const char* line;
  const char* expr;  // over the reply, as d
};

// The watches keep their state between commands, and the rows rely on it: a row that sets a window
// is followed by one that reads it back. The callret_watch row with lo alone is refused, yet still
// reports the window armed before it, with hi at 0x80020000. Moving or removing a row can break
// those after it.
TEST_F(DebugCommands, GuestCodeWatchesAndSwitchesAnswerTheirKeys) {
  // The address keys take hex without a prefix, so "80010000" is 0x80010000. Some commands keep
  // the segment, as callret_watch does, and others drop it, as insn_freeze does. In the
  // xprobe_watch list, "abc" names no target. Mode names match by exact case, and "Conservative"
  // falls back to normal.
  const GuestCase cases[] = {
      {R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010000"})",
       "d['ok']==False and d['error']=='invalid range'"},
      {R"({"cmd":"dirty_break_range","lo":"80010000"})",
       "d['ok']==False and d['error']=='missing hi'"},
      {R"({"cmd":"dirty_break_range","hi":"80010000"})",
       "d['ok']==False and d['error']=='missing lo'"},
      {"dirty_break_state", "d['active']==False and d['paused']==False"},
      {R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010100"})",
       "d['active']==True and d['lo']=='0x80010000' and d['hi']=='0x80010100'"},
      {"dirty_break_state", "d['active']==True and d['target']=='0x00000000'"},
      {"dirty_break_clear", "d=={'id':0,'ok':True}"},
      {R"({"cmd":"callret_watch","lo":"80010000","hi":"80020000"})",
       "d['armed']==True and d['lo']=='0x80010000' and 'note' not in d"},
      {R"({"cmd":"callret_watch","lo":"80010000"})",
       "d['ok']==False and d['error']=='lo without hi' and d['armed']==True and "
       "d['hi']=='0x80020000' and d['note'].startswith('pass BOTH')"},
      {R"({"cmd":"callret_watch","lo":0})",
       "d['armed']==False and d['lo']=='0x00000000' and "
       "d['note']=='disarmed (legacy lo=0 spelling; prefer disarm=true)'"},
      {R"({"cmd":"callret_watch","disarm":1,"lo":"80010000","hi":"80020000"})",
       "d['armed']==False and d['hi']=='0x00000000' and 'note' not in d"},
      {R"({"cmd":"callret_watch","lo":"80020000","hi":"80010000"})",
       "d['armed']==False and d['note']=='empty window (hi <= lo) - NOT recording'"},
      {R"({"cmd":"xprobe_watch","targets":"0x80010000, 0x80020000;0x1F"})",
       "d['count']==3 and d['watching']==['0x00010000','0x00020000','0x0000001F'] and "
       "'note' not in d"},
      {R"({"cmd":"xprobe_watch","targets":"abc"})",
       "d['count']==0 and d['watching']==[] and d['note'].startswith('no targets watched')"},
      {R"({"cmd":"insn_freeze","addr":"80010000"})", "d['freeze_addr']=='0x00010000' and d['nth']==1"},
      {"insn_freeze_status", "d['freeze_addr']=='0x00010000' and d['count']==0 and d['frozen']==0"},
      {R"({"cmd":"insn_freeze_target","target":"80012345"})", "d['freeze_on_target']=='0x80012345'"},
      {"insn_freeze_snapshot",
       "d['valid']==0 and d['target']=='0x80012345' and list(d['regs'])[31]=='ra' and len(d['regs'])==32"},
      {R"({"cmd":"dirty_insn_gate","lo":"1000"})", "d['gate_lo']=='0x00001000'"},
      {R"({"cmd":"s3_smear_watch","lo":"100","hi":"200"})", "d['armed']==True and d['hi']=='0x00000200'"},
      {"s3_smear_watch", "d['armed']==True and d['lo']=='0x00000100'"},
      {R"({"cmd":"ra_load_watch","value":"8001ABCD"})", "d['watch']=='0x8001ABCD' and d['valid']==0"},
      {"dirty_block_log", "d['entries']==[] and d['emitted']==0 and d['target_hi']=='0xFFFFFFFF'"},
      {"dirty_ram_stats", "len(d['dirty_bitmap_words'])==16 and 'per_pc' in d"},
      {R"({"cmd":"overlay_native_block","clear":1,"addr":"80010000"})",
       "d['count']==1 and d['blocked']==['0x00010000'] and d['hits']==0"},
      {R"({"cmd":"overlay_native_block","addr":"80010000"})", "d['count']==1"},
      {R"({"cmd":"overlay_native_event_granularity","mode":"Conservative"})",
       "d['event_granularity']=='normal'"},
      {R"({"cmd":"overlay_native_event_granularity","mode":"conservative"})",
       "d['event_granularity']=='conservative'"},
      {R"({"cmd":"overlay_native_event_granularity","mode":"normal"})",
       "d['event_granularity']=='normal'"},
      {"overlay_native_event_granularity",
       "d['ok']==False and d['error']=='missing mode (conservative|normal)'"},
      {R"({"cmd":"overlay_irq_ratelimit","n":0})", "d['irq_suppress']==1 and d['ratelimit']==1"},
      {R"({"cmd":"overlay_irq_ratelimit","n":5})", "d['ratelimit']==5"},
      {"overlay_irq_suppress_off", "d['irq_suppress']==0 and d['was_suppressed']==0"},
      {R"({"cmd":"overlay_cps_probe","addr":"80012000"})",
       "d['probe_pc']=='0x00012000' and d['ci']==-2 and d['outcome']==-1"},
      {R"({"cmd":"overlay_candidates","lazy":1})", "'candidates' in d"},
      {"overlay_loader_status", "d['active']==0 and 'checked' not in d and d['unregistered_funcs']==0"},
      {R"({"cmd":"thread_ctx_ring","count":1000})", "d['available']<=256 and len(d['entries'])<=256"},
      {R"({"cmd":"thread_ctx_ring","count":0})", "d['entries']==[]"},
      {R"({"cmd":"dispatch_check","addr":"0x80010000"})", "d['found']==False and d['addr']=='0x80010000'"},
      {"dispatch_check", "d['found']==True and d['addr']=='0x00000000'"},
      {"restore_trace_window", "d['ok']==False and d['error']=='missing byte_seq'"},
      {"evcb_walk_stats", "d['ring_cap']==4096 and d['max_entries']==32"},
      {"evcb_walk_dump", "d['ok']==False and d['error']=='evcb ring not allocated'"},
      {"dispatch_tail", "d['addrs']==[] and d['total']==0"},
      {"sreg_trace_stats", "d['capacity']==262144"},
  };
  // The rows run in order against the same state, with nothing reset in between.
  for (const GuestCase& c : cases) replies_.expect(run(c.line), c.expr);
  // An empty list watches nothing, so no probe targets carry over into later tests.
  dirty_ram_xprobe_watch_set("");
}

// The ring of calls holds 64. After 70 calls the first six are gone, and the entries run from the
// oldest kept to the newest: their targets are 0x80020000 + 4 * i for i from 7 to 70.
TEST_F(DebugCommands, CallReturnWatchShowsTheNewest64Calls) {
  replies_.expect(run(R"({"cmd":"callret_watch","lo":"80010000","hi":"80010100"})"),
                  "d['armed']==True");
  static CPUState cpu = {};
  for (uint32_t i = 1; i <= 70; ++i) {
    cpu.gpr[29] = 0x801FFF00u - i;  // the call's sp tells the records apart
    // A recorded call gives a slot that the matching close needs. A negative result means the call
    // was not recorded.
    const int slot = dirty_ram_callret_open(&cpu, 0x80010010u, 0x80020000u + 4 * i);
    ASSERT_GE(slot, 0);
    dirty_ram_callret_close(slot, &cpu, 1);
  }
  // The end of the window is not part of it, so a call from 0x80010100 itself is not taken.
  EXPECT_LT(dirty_ram_callret_open(&cpu, 0x80010100u, 0x80020000u), 0) << "outside the window";
  replies_.expect(run("callret_watch"),
                  "d['total']==70 and len(d['entries'])==64 and "
                  "[int(e['tgt'],16)-0x80020000 for e in d['entries']]==[4*i for i in range(7,71)]");
  // The watch would otherwise go on recording calls made by later tests.
  run(R"({"cmd":"callret_watch","disarm":1})");
}

TEST_F(DebugCommands, DumpFilesAreReplacedWholeOrTheFailureIsAnswered) {
  // An empty log still produces a valid file, holding an empty array.
  EXPECT_EQ(run(R"({"cmd":"dirty_block_dump_file","id":1})"),
            "{\"id\":1,\"ok\":true,\"file\":\"dirty_block_log.json\",\"entries\":0}\n\n");
  EXPECT_EQ(slurp("dirty_block_log.json"), "[]\n");
  // A file that cannot take the text: the old file stays as it was, no temporary is left.
  std::ofstream("insn.json") << "old";
  {
    // The limit of one byte holds while this object lives. Even the empty array needs three bytes,
    // so both dumps in the block fail while writing and not while opening.
    const FileSizeLimit none(1);
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":2,"path":"insn.json"})"),
              "{\"id\":2,\"ok\":false,\"error\":\"write failed\"}\n\n");
    EXPECT_EQ(run(R"({"cmd":"overlay_fp_dump","id":4})"),
              "{\"id\":4,\"ok\":false,\"error\":\"write failed\"}\n\n");
  }
  EXPECT_EQ(slurp("insn.json"), "old");
  // The prefix ends in a dot so that it matches a temporary named after the target but not the
  // target itself.
  EXPECT_EQ(dir_.files("insn.json.").size(), 0u);
  // This file did not exist before, and the failed dump must not leave an empty one in its place.
  EXPECT_NE(access("overlay_fp.json", F_OK), 0);
  // A missing folder is told apart from a failed write by its own error text.
  EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":3,"path":"no/such.json"})"),
            "{\"id\":3,\"ok\":false,\"error\":\"open failed\"}\n\n");
  EXPECT_EQ(run(R"({"cmd":"overlay_fp_dump","id":5})"),
            "{\"id\":5,\"ok\":true,\"file\":\"overlay_fp.json\",\"entries\":0}\n\n");
  EXPECT_EQ(slurp("overlay_fp.json"), "[]\n");
  // A refused name is answered in the family's form, its own line feed kept.
  for (const char* cmd : {"dirty_insn_dump_file", "dirty_block_dump_file", "overlay_fp_dump"})
    for (const char* path : {"../x.json", "/tmp/psx_dump_outside.json"}) {
      EXPECT_EQ(run(std::string("{\"cmd\":\"") + cmd + "\",\"path\":\"" + path + "\"}"),
                "{\"id\":0,\"ok\":false,\"error\":\"path outside the output folder\"}\n\n")
          << cmd << " " << path;
      EXPECT_NE(access(path, F_OK), 0) << path;
    }
  // overlay_dump answers a refused folder with one line feed, unlike the three commands above.
  // Clients that count line feeds depend on the difference.
  EXPECT_EQ(run(R"({"cmd":"overlay_dump","dir":"../psx_overlay_dump_outside"})"),
            "{\"id\":0,\"ok\":false,\"error\":\"path outside the output folder\"}\n");
  EXPECT_NE(access("../psx_overlay_dump_outside", F_OK), 0);
  for (const char* f : {"dirty_block_log.json", "insn.json", "overlay_fp.json"}) unlink(f);
}

// Looking at the text of a path is not enough, since a link can lead out under a harmless name.
// Seven writers are tried with eight names, and each pair must give the same refusal and leave the
// outside folder untouched.
TEST_F(DebugCommands, WritersRefuseLinksLeadingOutOfTheWorkingDirectory) {
  const OutsideDir outside;
  ASSERT_TRUE(outside.ok());
  // "out" leads out of the folder, "in" into a folder inside it; "kept" is a link to a file
  // outside that exists, "loose" one to a file outside that does not.
  std::filesystem::create_directory("sub");
  ASSERT_EQ(symlink(outside.path().c_str(), "out"), 0);
  ASSERT_EQ(symlink("sub", "in"), 0);
  // The file has content of its own, so writing through the link would show as a change.
  std::ofstream(outside.path() + "/kept") << "theirs";
  ASSERT_EQ(symlink((outside.path() + "/kept").c_str(), "kept"), 0);
  ASSERT_EQ(symlink((outside.path() + "/loose").c_str(), "loose"), 0);
  // This link points inside the folder and is refused all the same: the rule for the last part of
  // a name is that it may not be a link, wherever it leads.
  ASSERT_EQ(symlink("sub/inner", "inner_link"), 0);
  std::ofstream("sub/inner") << "ours";
  // The expected text has id 6 in it, so the requests below must all send that id.
  const std::string refused =
      "{\"id\":6,\"ok\":false,\"error\":\"path outside the output folder\"}\n";
  const std::string refused_lf = refused + "\n";
  const struct {
    const char* request;         // with @ for the name
    // A reference to one of the two strings above, which both outlive the table.
    const std::string& refusal;  // the reply to a refused name
  } writers[] = {
      {R"({"cmd":"event_ring_dump","id":6,"path":"@"})", refused_lf},
      {R"({"cmd":"dirty_insn_dump_file","id":6,"path":"@"})", refused_lf},
      {R"({"cmd":"dirty_block_dump_file","id":6,"path":"@"})", refused_lf},
      {R"({"cmd":"overlay_fp_dump","id":6,"path":"@"})", refused_lf},
      {R"({"cmd":"overlay_dump","id":6,"lo":"0","dir":"@"})", refused},
      {R"({"cmd":"audio_wav","id":6,"tap":0,"path":"@"})", refused},
      {R"({"cmd":"ws_census","id":6,"start":0,"end":9,"out":"@"})", refused},
  };
  // The mixed names go through a link that is allowed and then leave: "in/../out/x.json" by way of
  // the other link, "in/../../x.json" by climbing above the working directory.
  const char* const names[] = {"out/x.json", "out",   "./out/deeper/x.json", "in/../out/x.json",
                               "kept",       "loose", "in/../../x.json",     "inner_link"};
  for (const auto& w : writers)
    for (const char* name : names) {
      std::string req = w.request;
      req.replace(req.find('@'), 1, name);
      EXPECT_EQ(run(req), w.refusal) << req;
    }
  // "kept" was put there by the test itself. A second name in the list would mean that a writer
  // followed "loose" or "out".
  EXPECT_EQ(outside.files(), std::vector<std::string>{"kept"}) << "nothing written outside";
  EXPECT_EQ(slurp(outside.path() + "/kept"), "theirs");
  EXPECT_EQ(slurp("sub/inner"), "ours") << "a link at the name is not written through";
  // A link on the way that stays inside the folder is followed.
  event_ring_clear();
  // The reply gives the path as it was asked for, while the file ends up in the folder behind the
  // link.
  EXPECT_EQ(run(R"({"cmd":"event_ring_dump","id":7,"path":"in/ring.json"})"),
            "{\"id\":7,\"ok\":true,\"file\":\"in/ring.json\",\"entries\":0}\n\n");
  EXPECT_EQ(slurp("sub/ring.json"), "[]\n");
  std::filesystem::remove_all("sub");
  // unlink removes the links themselves and not what they point to.
  for (const char* l : {"out", "in", "kept", "loose", "inner_link"}) unlink(l);
}

TEST_F(DebugCommands, OverlayDumpWritesEachDirtyRunUnderItsCrc) {
  // Pages 0x10 (below the default start), 0x98-0x99 and the last page of RAM are dirty.
  uint32_t words[16] = {};
  // The bitmap has one bit for each 4096-byte page, 32 to a word, so sixteen words cover 2 MB.
  // Page 0x98 is 152, which is bit 24 of word 4.
  words[0x10 / 32] |= 1u << (0x10 % 32);
  // The two bits set here are neighbours and form a single run, so the reply lists one region of
  // 8192 bytes and not two.
  words[0x98 / 32] |= 3u << (0x98 % 32);
  // The last bit is page 511, at 0x1FF000. A run that ends with the bitmap must still be closed
  // and written.
  words[15] |= 1u << 31;
  dirty_ram_set_bitmap_words(words, 16);
  // The two areas get different patterns so that their checksums, and with them the file names,
  // differ.
  for (uint32_t i = 0; i < 0x2000; ++i) g_psx_ram[0x98000 + i] = (uint8_t)(i * 7 + 1);
  for (uint32_t i = 0; i < 0x1000; ++i) g_psx_ram[0x1FF000 + i] = (uint8_t)(i ^ 0x5A);
  const uint32_t crc_a = (uint32_t)crc32(0, g_psx_ram + 0x98000, 0x2000);
  const uint32_t crc_b = (uint32_t)crc32(0, g_psx_ram + 0x1FF000, 0x1000);
  char name_a[16], name_b[16];
  snprintf(name_a, sizeof name_a, "%08X.bin", crc_a);
  snprintf(name_b, sizeof name_b, "%08X.bin", crc_b);
  // The folder is two levels deep and neither level exists yet, so the command has to create both.
  const std::string reply = run(R"({"cmd":"overlay_dump","dir":"ovl/deep"})");
  char expect[400];
  snprintf(expect, sizeof expect,
           "{\"id\":0,\"ok\":true,\"regions\":[{\"addr\":\"0x00098000\",\"size\":8192,"
           "\"crc32\":\"0x%08X\",\"file\":\"%s\"},{\"addr\":\"0x001FF000\",\"size\":4096,"
           "\"crc32\":\"0x%08X\",\"file\":\"%s\"}]}\n\n",
           crc_a, name_a, crc_b, name_b);
  EXPECT_EQ(reply, expect);
  // The length is passed explicitly because the data holds zero bytes, at which a plain C string
  // would end.
  EXPECT_EQ(slurp(std::string("ovl/deep/") + name_a),
            std::string((const char*)g_psx_ram + 0x98000, 0x2000));
  EXPECT_EQ(slurp(std::string("ovl/deep/") + name_b),
            std::string((const char*)g_psx_ram + 0x1FF000, 0x1000));
  // The start is the first address past RAM, so no run qualifies. That is a success with an empty
  // list, and the folder is created nonetheless.
  EXPECT_EQ(run(R"({"cmd":"overlay_dump","lo":"0x200000","dir":"ovl/none"})"),
            "{\"id\":0,\"ok\":true,\"regions\":[]}\n\n");
  EXPECT_TRUE(std::filesystem::is_empty("ovl/none"));
  // A run whose file cannot be written is not listed: the reply says so.
  {
    // The limit is one page. The first run needs 8192 bytes and cannot be written, so the whole
    // command fails although the second run alone would fit.
    const FileSizeLimit small(0x1000);
    EXPECT_EQ(run(R"({"cmd":"overlay_dump","dir":"ovl/deep","id":3})"),
              "{\"id\":3,\"ok\":false,\"error\":\"write failed\"}\n");
  }
  // A plain file with the name of the parent folder makes it impossible to create the folder below
  // it.
  std::ofstream("plain") << "x";
  EXPECT_EQ(run(R"({"cmd":"overlay_dump","dir":"plain/sub","id":4})"),
            "{\"id\":4,\"ok\":false,\"error\":\"write failed\"}\n");
  // Clears the dirty marks, so later tests do not find pages that were never changed. The
  // temporary vector lives until the call returns.
  dirty_ram_set_bitmap_words(std::vector<uint32_t>(16, 0).data(), 16);
  std::filesystem::remove_all("ovl");
  unlink("plain");
}

TEST_F(DebugCommands, UnknownDispatchSummaryLeavesTheCountsAlone) {
  // Misses of one address, then more misses of others than the ring holds.
  for (int i = 0; i < 5000; ++i) psx_unknown_dispatch_record(0x801ABCD0u, 0x1ABCD0u, 0, 0, 0);
  // These are enough to overwrite all records of the first address in the ring, so its count of
  // 5000 in the summary cannot come from counting ring entries. They rotate over four addresses.
  for (uint32_t i = 0; i < DEBUG_UNKNOWN_RING_SIZE + 10; ++i)
    psx_unknown_dispatch_record(0x801ABD00u + 4 * (i & 3), 0x1ABD00u + 4 * (i & 3), 0, 0, 0);
  const std::string first = run(R"({"cmd":"unknown_dispatch_log"})");
  const std::string second = run(R"({"cmd":"unknown_dispatch_log","tail":0})");
  // Two equal replies show that reading the log neither resets nor raises a count.
  EXPECT_EQ(first, second);
  replies_.expect(first,
                  "{s['phys']:s['count'] for s in d['summary']}.get('0x001ABCD0')==5000 and "
                  "len(d['summary'])<=200");
  // The ring holds 65536, so the last index is 65545. The last three indexes modulo 4 are 3, 0 and
  // 1, which gives the addresses ending in 0C, 00 and 04, oldest first.
  replies_.expect(run(R"({"cmd":"unknown_dispatch_log","tail":3})"),
                  "d['tail']==3 and [e['phys'] for e in d['entries']]=="
                  "['0x001ABD0C','0x001ABD00','0x001ABD04']");
  // The bounds are minimums because the totals also include misses recorded by earlier tests. Five
  // addresses were used here, one and then four.
  replies_.expect(run("dispatch_stats"), "d['miss_total']>=5000+65546 and d['miss_unique']>=5");
}

// Answers zero for any address, for a CPU whose BIOS calls may read guest memory.
uint32_t no_word(uint32_t) { return 0; }

TEST_F(DebugCommands, HleDumpStartsWhereTheRingStillHoldsRecords) {
  // The ring is not emptied first, so the expected numbers are worked out from where it stood.
  const uint64_t before = psx_hle_ring_seq();
  static CPUState cpu = {};
  cpu.read_word = no_word;
  for (uint32_t i = 0; i < 20000; ++i) {
    cpu.gpr[4] = i;  // a0: every call differs from the one before
    // Register 9 is t1, which carries the function number of a BIOS call, so functions 0 to 3 take
    // turns.
    cpu.gpr[9] = i % 4;
    bios_hle_dispatch(&cpu, 0xA0u);
  }
  const uint64_t total = psx_hle_ring_seq();
  ASSERT_EQ(total, before + 20000);
  const std::string start = std::to_string(total - PSX_HLE_RING_SIZE);  // 3616 on a fresh ring
  // since decides over tail here. Record 0 is long overwritten, so the start moves up to the
  // oldest record still held and the full ring of 16384 follows.
  replies_.expect(run(R"({"cmd":"hle_dump","tail":10,"since":0})"),
                  "d['start']==" + start + " and len(d['entries'])==16384 and d['truncated']==0");
  // The last call had i = 19999, which is 0x4E1F.
  replies_.expect(run(R"({"cmd":"hle_dump","tail":10})"),
                  "d['start']==" + std::to_string(total - 10) +
                      " and [e['a0'] for e in d['entries']][-1]=='0x00004E1F'");
  // A since that is not a number is ignored, and tail applies. The last eight calls have i from
  // 19992 to 19999, and function 2 was called at 19994 and 19998, hence two entries: the filter
  // works within the tail.
  replies_.expect(run(R"({"cmd":"hle_dump","tail":8,"fn":2,"since":"abc"})"),
                  "[e['fn'] for e in d['entries']]==['0x02','0x02'] and d['entries'][0]['vec']=='0xA0'");
  // With neither tail nor since, the reply is the summary alone, without an entries key.
  replies_.expect(run("hle_dump"), "list(d)==['id','ok','backend','boot_skip','boot_turbo_active','total']");
}

TEST_F(DebugCommands, StackDomainRingShowsTheNewest512) {
  // The records are written straight into the ring, so the sequence number is saved and put back
  // at the end.
  const uint64_t saved = g_spdom_seq;
  for (uint32_t s = 0; s < 600; ++s) {
    // The mask works as a modulo because the ring size is a power of two.
    FntraceSpdomRecord& r = g_spdom_ring[s & (FNTRACE_SPDOM_SIZE - 1)];
    r = FntraceSpdomRecord{};
    r.seq = s;
    r.new_sp = 0x801F0000u - 0x10000u * (s & 1);
  }
  g_spdom_seq = 600;
  // A count of 1000 is cut to 512, so of the 600 records the list starts at 600 - 512 = 88.
  replies_.expect(run(R"({"cmd":"sp_ring","count":1000})"),
                  "d['total']==600 and len(d['entries'])==512 and d['entries'][0]['seq']==88 and "
                  "d['entries'][-1]['seq']==599");
  // Zero is raised to one, and the record shown is the newest.
  replies_.expect(run(R"({"cmd":"sp_ring","count":0})"), "[e['seq'] for e in d['entries']]==[599]");
  g_spdom_seq = saved;
}

TEST_F(DebugCommands, EvcbSnapshotReadsAtMost32BlocksInsideRam) {
  // The snapshot needs the CPU registers, so without a CPU it is an error and not an empty
  // snapshot.
  EXPECT_EQ(run("evcb_snapshot"), "{\"id\":0,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
  // Static because the server keeps the pointer after debug_server_set_cpu returns, until it is
  // set to null below.
  static CPUState cpu = {};
  cpu.gpr[2] = 0x12;
  debug_server_set_cpu(&cpu);
  const auto put = [](uint32_t off, uint32_t v) { memcpy(g_psx_ram + off, &v, 4); };
  put(0x120, 0x801E0000u);
  // A block is 28 bytes with its handler at offset 16. The handlers count upwards, so an entry
  // read with the wrong stride would show.
  for (uint32_t i = 0; i < 40; ++i) put(0x1E0000 + 28 * i + 16, 0x80030000u + i);
  // The word at 0x124 is the size of the table in bytes, and whole blocks are counted: 40 gives 1,
  // 0x300 is 768 and gives 27, and 20 gives none. 2000 would give 71 and is held to 32, so a
  // corrupt size cannot produce an endless reply.
  for (const auto& c : {std::make_pair(40u, 1u), std::make_pair(0x300u, 27u), std::make_pair(2000u, 32u),
                        std::make_pair(20u, 0u)}) {
    put(0x124, c.first);
    replies_.expect(run("evcb_snapshot"),
                    "(lambda s: s['entry_count']==" + std::to_string(c.second) +
                        " and len(s['entries'])==" + std::to_string(c.second) +
                        " and s['evcb_base']=='0x801E0000' and s['v0']=='0x00000012' and "
                        "all(e['fhandler']=='0x%08X'%(0x80030000+e['i']) for e in s['entries']))"
                        "(d['snapshot'])");
  }
  // A table whose last blocks would pass the end of RAM reads them as zeros.
  put(0x120, 0x801FFFD0u);
  // The table starts 48 bytes before the end of RAM. Block 0 takes 28 of them, block 1 begins
  // inside and ends 8 bytes past the end, and block 2 lies wholly outside.
  put(0x124, 28 * 3);
  replies_.expect(run("evcb_snapshot"),
                  "(lambda s: len(s['entries'])==3 and s['entries'][1]['fhandler']=='0x00000000' and "
                  "s['entries'][2]['class']=='0x00000000')(d['snapshot'])");
  // The pointer is withdrawn and the table words are zeroed, so later commands do not read this
  // test's CPU or blocks.
  debug_server_set_cpu(nullptr);
  put(0x120, 0);
  put(0x124, 0);
}

// ---- Widescreen background check ----

TEST_F(DebugCommands, BackgroundCheckAnswersWhatItCompared) {
  // One layer whose map is one tile number repeated, its ring holding that tile's entry
  // everywhere but in one place.
  gpu_ws_bg2d_configure(0x80010000u, 0x80020000u, 0x80030000u, 0x80030010u, 64, 1, 84, 1000);
  // The layer record is zeroed first, so the fields not set below have a known value.
  for (uint32_t a = 0x80010000u; a < 0x80010000u + 84; ++a) psx_write_byte(a, 0);
  psx_write_byte(0x80010000u + 78, 3);     // pages 0 to 3
  psx_write_byte(0x80010000u + 82, 0x80);  // no parent
  psx_write_byte(0x80030000u, 16);         // map rows
  psx_write_half(0x80030010u, 64);         // map stride
  // These two scratchpad words hold the addresses of the map and of the table that turns a tile
  // number into a ring entry.
  psx_write_word(0x1F800004u, 0x80040000u);
  psx_write_word(0x1F800008u, 0x80050000u);
  // The map is 16 rows of 64 numbers, all 5, so entry 5 of the table is the one value the ring
  // should hold.
  for (uint32_t i = 0; i < 16 * 64; ++i) psx_write_half(0x80040000u + 2 * i, 5);
  psx_write_half(0x80050000u + 2 * 5, 0xBEEF);
  for (uint32_t i = 0; i < 64 * 32; ++i) psx_write_half(0x80020000u + 2 * i, 0xBEEF);
  // The one wrong cell is row 3, column 7 of the 64-wide ring.
  psx_write_half(0x80020000u + 2 * (3 * 64 + 7), 0);
  // The check compares 378 cells, fewer than the 2048 in the ring, and finds the one that was
  // changed.
  EXPECT_EQ(run(R"({"cmd":"kv9t_freshfix","id":4,"validate":1})"),
            "{\"id\":4,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":378,"
            "\"validate_bad\":1}\n");
  // Without the check, validate_bad is -1, which tells "not compared" from "no differences found".
  EXPECT_EQ(run(R"({"cmd":"kv9t_freshfix","id":5,"on":0,"validate":0})"),
            "{\"id\":5,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,"
            "\"validate_bad\":-1}\n");
  // The switch keeps its value between requests, so it is turned on again after the test turned it
  // off.
  run(R"({"cmd":"kv9t_freshfix","on":1})");
  // Points the check away from the tables of this test, and the two scratchpad words are zeroed
  // for the same reason.
  gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
  psx_write_word(0x1F800004u, 0);
  psx_write_word(0x1F800008u, 0);
}
