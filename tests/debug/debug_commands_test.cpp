// The debug commands run as the poll runs them, without a socket: dispatch and its replies, the
// pc probes, the profiles, the ring commands, the reply cap and the injected-input getters.
// Replies that are JSON are checked with a JSON parser.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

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
#include "replies.h"
#include "report_files.h"
#include "runtime/psx_cycles.h"

namespace {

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
      {"{\"cmd\":\"lockstep\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"not built yet\"}\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
}

TEST_F(DebugCommands, PingFromTheEmulationReportsFrameAndDispatchMisses) {
  s_unknown_seq = 12;
  s_unknown_unique_count = 3;
  const std::string want =
      "{\"id\":0,\"ok\":true,\"frame\":0,\"dispatch_miss_total\":12,\"dispatch_miss_unique\":3}\n";
  EXPECT_EQ(run("ping"), want);
  EXPECT_EQ(run("ping \r"), want) << "a bare line loses its trailing blanks";
  EXPECT_EQ(run("{\"cmd\":\"ping\",\"id\":9}"), want.substr(0, 6) + "9" + want.substr(7));
  s_unknown_seq = 0;
  s_unknown_unique_count = 0;
}

TEST_F(DebugCommands, ReplyPastTheCapBecomesAnError) {
  event_ring_clear();
  for (int i = 0; i < 4000; ++i) event_ring_record(1, 0);
  debug_server_set_reply_limit_for_tests(256 * 1024);
  EXPECT_EQ(run("{\"cmd\":\"event_ring_tail\",\"id\":7,\"n\":4000}"),
            "{\"id\":7,\"ok\":false,\"error\":\"reply too large\"}\n");
  replies_.expect(run("{\"cmd\":\"event_ring_tail\",\"id\":8,\"n\":10}"),
                  "d['id']==8 and len(d['ring']['events'])==10");
  debug_server_set_reply_limit_for_tests(0);
  replies_.expect(run("{\"cmd\":\"event_ring_tail\",\"id\":7,\"n\":4000}"),
                  "d['ok'] and d['ring']['total']==4000 and len(d['ring']['events'])>3000");
  event_ring_clear();
}

// ---- pc probes ----

TEST_F(DebugCommands, PcProbeArmFillsTheTableFromPresetsAndLists) {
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
    run("pc_probe_clear");
    replies_.expect(run(c.request), c.expect);
    char pc[16];
    snprintf(pc, sizeof pc, "0x%08X", c.first);
    const std::string n = std::to_string(c.pcs);
    std::string dump = "len(d['slots'])==" + n + " and d['n_pcs']==" + n + " and d['samples']==[]";
    if (c.pcs) dump += std::string(" and d['slots'][0]['pc']=='") + pc + "'";
    replies_.expect(run("pc_probe_dump"), dump);
  }
}

TEST_F(DebugCommands, PcProbeDumpOfAnEmptyTableListsNothing) {
  EXPECT_EQ(run("{\"cmd\":\"pc_probe_clear\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n");
  EXPECT_EQ(run("{\"cmd\":\"pc_probe_dump\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,"
            "\"slots\":[\n"
            "],\"samples\":[\n]}\n");
}

TEST_F(DebugCommands, PcProbesFromTheEnvironment) {
  setenv("PSX_QM_INTRO_PROBE", "2", 1);
  setenv("PSX_PC_PROBE", "0x44580,0x1000", 1);
  testing::internal::CaptureStdout();
  pc_probe_arm_from_env();
  const std::string out = testing::internal::GetCapturedStdout();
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
  struct {
    const char* window;
    int want;
  } cases[] = {{"0", 1}, {"-4", 1}, {"100", 62}, {"\"abc\"", 10}, {"\"0x20\"", 32}};
  for (const auto& c : cases) {
    const std::string reply =
        run(std::string("{\"cmd\":\"phase_profile\",\"window\":") + c.window + "}");
    replies_.expect(reply, "d['ok'] and d['window_s']==" + std::to_string(c.want) +
                               " and list(d)[2:4]==['window_s','samples']");
  }
}

TEST_F(DebugCommands, PhaseProfileSumsTheSecondsBeforeTheCurrentOne) {
  const int64_t now = phase_second_now();
  // Seconds far in the past: the sampler thread never runs in this program, so nothing else counts.
  for (int i = 0; i < 3; ++i) phase_sample(now - 2);
  phase_sample(now - 70);  // a slot reused since: its stamp is older
  const std::string reply = run("{\"cmd\":\"phase_profile\",\"window\":62}");
  replies_.expect(reply,
                  "d['samples']==3 and d['other_samples']==3 and d['other_share']==1.0 and "
                  "d['interp_share']==0.0");
}

TEST(PhaseHot, SixteenSlotsHeldByOthersOnlyCountADrop) {
  static uint32_t addr[PHOT_SLOTS];
  static uint64_t cnt[PHOT_SLOTS];
  uint64_t drops = 0;
  const uint32_t a = 0x80010000u;
  const uint32_t h = (a >> 2) * 2481u;
  for (uint32_t k = 0; k < PHOT_PROBES; ++k) addr[(h + k) & (PHOT_SLOTS - 1)] = 0x100 + k;
  phot_add_to(addr, cnt, &drops, a);
  EXPECT_EQ(drops, 1u);
  addr[(h + 15) & (PHOT_SLOTS - 1)] = 0;
  phot_add_to(addr, cnt, &drops, a);
  phot_add_to(addr, cnt, &drops, a);
  EXPECT_EQ(addr[(h + 15) & (PHOT_SLOTS - 1)], a);
  EXPECT_EQ(cnt[(h + 15) & (PHOT_SLOTS - 1)], 2u);
  phot_add_to(addr, cnt, &drops, 0);
  EXPECT_EQ(drops, 1u);
}

TEST_F(DebugCommands, PhaseHotListsTheHottestOfTheChosenSet) {
  memset(s_phot_addr, 0, sizeof s_phot_addr);
  memset(s_phots_addr, 0, sizeof s_phots_addr);
  // Equal counts keep slot order: 0x1000 (slot 1) comes before 0x3000 (slot 3).
  s_phots_addr[3] = 0x3000, s_phots_cnt[3] = 5;
  s_phots_addr[1] = 0x1000, s_phots_cnt[1] = 5;
  s_phots_addr[2] = 0x2000, s_phots_cnt[2] = 9;
  s_phots_addr[9] = 0x9000, s_phots_cnt[9] = 1;
  s_phot_static_total = 20;
  s_phot_addr[4] = 0x4000, s_phot_cnt[4] = 2;
  s_phot_native_total = 0;
  EXPECT_EQ(run("{\"cmd\":\"phase_hot\",\"id\":3,\"set\":\"static\",\"top\":3}"),
            "{\"id\":3,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":20,\"hash_drops\":0,"
            "\"top\":["
            "{\"addr\":\"0x00002000\",\"samples\":9,\"share\":0.4500},"
            "{\"addr\":\"0x00001000\",\"samples\":5,\"share\":0.2500},"
            "{\"addr\":\"0x00003000\",\"samples\":5,\"share\":0.2500}]}\n");
  replies_.expect(
      run("{\"cmd\":\"phase_hot\",\"set\":\"xyz\",\"top\":0}"),
      "d['set']=='native' and d['top']==[{'addr':'0x00004000','samples':2,'share':0.0}]");
  memset(s_phot_addr, 0, sizeof s_phot_addr);
  memset(s_phots_addr, 0, sizeof s_phots_addr);
  s_phot_static_total = 0;
}

TEST_F(DebugCommands, StackAndCallEntryProfiles) {
  EXPECT_EQ(
      run("{\"cmd\":\"ce_profile\",\"id\":2}"),
      "{\"id\":2,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,"
      "\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},"
      "\"frames\":[]}}\n");
  EXPECT_EQ(run("{\"cmd\":\"stack_profile\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"sp\":{\"now\":{\"f\":7,\"kb\":0},\"samples\":[]}}\n");
  char small[40];
  EXPECT_EQ(ce_profile_json(small, sizeof small), 133) << "the length of the whole object";
}

// ---- Ring commands ----

TEST_F(DebugCommands, EventRingDumpWritesOnlyInsideTheWorkingDirectory) {
  event_ring_clear();
  event_ring_record(5, 2);
  EXPECT_EQ(run("{\"cmd\":\"event_ring_dump\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":1}\n\n");
  EXPECT_EQ(json_check("event_ring.json"), "");
  replies_.expect(run("{\"cmd\":\"event_ring_dump\",\"path\":\"a\\\"b.json\"}"),
                  "d['file']=='a\"b.json'");
  EXPECT_EQ(access("a\"b.json", F_OK), 0);
  for (const char* path : {"../ring.json", "/tmp/psx_ring_outside.json", "sub/../../ring.json"}) {
    EXPECT_EQ(run(std::string("{\"cmd\":\"event_ring_dump\",\"id\":2,\"path\":\"") + path + "\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"path outside the output folder\"}\n")
        << path;
    EXPECT_NE(access(path, F_OK), 0) << path;
  }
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
  for (const char* n : {"0", "-5"})
    replies_.expect(run(std::string("{\"cmd\":\"event_ring_tail\",\"n\":") + n + "}"),
                    "[e['seq'] for e in d['ring']['events']]==[4]");
  replies_.expect(run("{\"cmd\":\"event_ring_tail\",\"n\":10000}"), "len(d['ring']['events'])==5");
  event_ring_clear();
}

uint32_t zero_word(CPUState*, uint32_t) {
  return 0;
}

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
  replies_.expect(run("{\"cmd\":\"parity_dump\",\"count\":0}"),
                  "d['count']==1 and d['emitted']==1");
  EXPECT_EQ(run("{\"cmd\":\"parity_ctl\",\"id\":1,\"arm\":2}"),
            "{\"id\":1,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":6}\n\n");
  EXPECT_EQ(run("{\"cmd\":\"parity_ctl\",\"id\":1,\"arm\":0,\"reset\":1}"),
            "{\"id\":1,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n\n");
}

TEST_F(DebugCommands, DevtraceDumpFiltersBySourceAndCycle) {
  device_trace_reset();
  device_trace_arm(1);
  const uint64_t clock = psx_cycle_count;
  for (int i = 0; i < 4; ++i) {
    psx_cycle_count = 0x800u * (uint64_t)i;  // 0, 0x800, 0x1000, 0x1800
    device_trace_note(i & 1 ? 3 : 0, 0);
  }
  psx_cycle_count = clock;
  replies_.expect(
      run("{\"cmd\":\"devtrace_dump\",\"src\":3,\"cyc_lo\":\"0x1000\"}"),
      "d['count']==4 and [(e['src'],e['cycle']) for e in d['events']]==[('dma',0x1800)]");
  replies_.expect(run("{\"cmd\":\"devtrace_dump\",\"cyc_lo\":2048,\"cyc_hi\":6144}"),
                  "[e['cycle'] for e in d['events']]==[0x800,0x1000] and d['emitted']==2");
  EXPECT_EQ(run("{\"cmd\":\"devtrace_ctl\",\"id\":2,\"reset\":1,\"arm\":0}"),
            "{\"id\":2,\"ok\":true,\"armed\":0,\"total\":0}\n\n");
}

TEST_F(DebugCommands, LatencyAndStarvationReplies) {
  replies_.expect(run("{\"cmd\":\"latency\",\"raw\":1,\"count\":5000}"),
                  "d['summary']['frames']==0 and d['frames']==[]");
  replies_.expect(run("{\"cmd\":\"latency\"}"), "list(d)==['id','ok','summary']");
  EXPECT_EQ(run("{\"cmd\":\"starv_ring\",\"id\":3,\"count\":99999,\"kind\":2}"),
            "{\"id\":3,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
}

TEST_F(DebugCommands, CardRingReplies) {
  card_read_summary_reset();
  const uint8_t data[16] = {0xAB, 0x01};
  for (int i = 0; i < 40; ++i) card_read_summary_record(0, 0x52, i, 0x7F, 128, data);
  replies_.expect(run("card_read_summary"),
                  "d['count']==32 and d['cap']==32 and d['entries'][31]['sector']==31 and "
                  "d['entries'][0]['data_peek']=='AB010000000000000000000000000000'");
  EXPECT_EQ(run("{\"cmd\":\"card_read_summary_reset\",\"id\":5}"), "{\"id\":5,\"ok\":true}\n\n");
  card_data_writes_reset();
  for (int i = 0; i < 3; ++i) {
    card_data_writes_arm(0x11, 10, 3, 1);
    card_data_writes_check(0x100 + i, 0x11, 1);
  }
  replies_.expect(run("{\"cmd\":\"card_data_writes\",\"count\":0}"),
                  "d['total_seq']==3 and d['avail']==3 and d['count']==1 and "
                  "d['entries'][0]['addr']=='0x00000102'");
  EXPECT_EQ(run("{\"cmd\":\"card_data_writes_reset\",\"id\":6}"), "{\"id\":6,\"ok\":true}\n\n");
}

// ---- Injected input ----

TEST(InjectedInput, AWordForTwoFramesThenNone) {
  g_debug_input = DebugInputState{};
  EXPECT_EQ(debug_server_get_input_override(), -1);
  g_debug_input.override_word = 0x0040;
  g_debug_input.override_frames = 2;
  EXPECT_EQ(debug_server_get_input_override(), 0x0040);
  EXPECT_EQ(debug_server_get_input_override(), 0x0040);
  EXPECT_EQ(debug_server_get_input_override(), -1);
  uint8_t axes[4] = {1, 2, 3, 4};
  EXPECT_EQ(debug_server_get_axis_override(axes), 0);
  EXPECT_EQ(axes[0], 1) << "nothing written without an override";
  EXPECT_EQ(debug_server_turbo_enabled(), 0);
}

TEST(InjectedInput, ARoutePlaysItsStepsThenStops) {
  g_debug_input = DebugInputState{};
  DebugInputState& s = g_debug_input;
  s.route[0] = DebugInputStep{2, 0xFFBF};
  s.route[1] = DebugInputStep{1, 0xFFFF};
  s.route_count = 2;
  s.route_remaining = 2;
  s.route_active = 1;
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
  EXPECT_EQ(debug_server_get_input_override(), -1);
  EXPECT_EQ(s.route_active, 0);
  g_debug_input = DebugInputState{};
}

TEST(ServerStatus, NotStartedIsNotListeningOnTheDefaultPort) {
  int listening = -1, port = -1, error = -1;
  debug_server_get_status(&listening, &port, &error);
  EXPECT_EQ(listening, 0);
  EXPECT_EQ(port, 4370);
  EXPECT_EQ(error, 0);
  debug_server_get_status(nullptr, nullptr, nullptr);
  debug_server_poll();  // no server: returns at once
  debug_server_shutdown();
  EXPECT_EQ(debug_server_is_connected(), 0);
}

}  // namespace
