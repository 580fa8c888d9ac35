// The device commands as the poll runs them, without a socket: the injected input and its
// route, the controller-port trace window, the I_MASK, DMA and CD-ROM DMA logs, the event
// horizons, and the sound, CD-ROM and MDEC replies whose results the machine state fixes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "debug/debug_cmd_handlers.h"
#include "debug/debug_input_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_io.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"
#include "devices/sio_state.h"
#include "report_files.h"
#include "runtime/dma.h"
#include "runtime/memory.h"

namespace {

// Sends one request line to the server in this process and copies the reply by its reported
// length. Being a copy, one reply can be held and compared while a later request runs.
std::string run(const std::string& line) {
  debug_server_run_line(line.c_str());
  size_t n = 0;
  const char* r = debug_server_reply(&n);
  return std::string(r, n);
}

// Moves on by one character after a match, so overlapping matches count too: "aaa" holds "aa"
// twice.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The input state is the one thing reset before each test. The trace logs and interrupt registers
// are shared by the whole process, so a test that changes them clears or restores them itself.
class DeviceCommands : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no command that writes files runs
  // without its folder.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    g_debug_input = DebugInputState{};
  }
  ReportDir dir_;
};

// Each call of debug_server_get_input_override acts as one frame's poll: it returns the current
// step's word and uses up one of that step's frames. Steps of 2 and 1 frames therefore give
// 0xFFBF, 0xFFBF, 0xFFFF and then -1, which means no override.
TEST_F(DeviceCommands, RouteOfTwoStepsPlaysItsFramesThenEnds) {
  // The whole reply is compared, line ends included: this one ends with an empty line, while the
  // plain ok and error replies end with a single newline.
  EXPECT_EQ(run("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":2,\"buttons\":\"0xFFBF\"}"),
            "{\"id\":1,\"ok\":true,\"steps\":1}\n\n");
  // A bare number is decimal, so 65535 is 0xFFFF, the word of the third poll below.
  run("{\"cmd\":\"input_route_append\",\"id\":2,\"frames\":1,\"buttons\":65535}");
  EXPECT_NE(run("{\"cmd\":\"input_route_start\",\"id\":3}").find("\"steps\":2,\"start_frame\":"), std::string::npos);
  // Steps can't be added while the route plays. The refused step is not stored: the status further
  // down still counts two.
  EXPECT_NE(run("{\"cmd\":\"input_route_append\",\"id\":4,\"frames\":1,\"buttons\":1}").find("input route is active"),
            std::string::npos);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
  EXPECT_EQ(debug_server_get_input_override(), -1);
  // At the end the index equals the step count and no frames remain, but the steps are kept, which
  // is what lets the route start again.
  EXPECT_EQ(run("{\"cmd\":\"input_route_status\",\"id\":5}"),
            "{\"id\":5,\"ok\":true,\"active\":false,\"steps\":2,\"index\":2,\"remaining\":0}\n\n");
  // Played out, it starts again from its first step; clear_input keeps the steps.
  run("{\"cmd\":\"input_route_start\",\"id\":6}");
  EXPECT_EQ(debug_server_get_input_override(), 0xFFBF);
  // This stops the route with one frame of its first step still to play. The next poll gives no
  // override at once rather than finishing the step.
  run("{\"cmd\":\"clear_input\",\"id\":7}");
  EXPECT_EQ(debug_server_get_input_override(), -1);
  EXPECT_NE(run("{\"cmd\":\"input_route_status\",\"id\":8}").find("\"active\":false,\"steps\":2,\"index\":0"),
            std::string::npos);
}

TEST_F(DeviceCommands, RouteRefusesBadStepsAndTheStepPastItsSize) {
  // A missing word and one past 16 bits get the same error; 65536 is the first value that no
  // longer fits.
  const struct {
    const char* keys;
    const char* error;
  } cases[] = {
      {"\"frames\":0,\"buttons\":1", "frames must be positive"},
      {"\"frames\":1", "buttons must be a 16-bit pad word"},
      {"\"frames\":1,\"buttons\":65536", "buttons must be a 16-bit pad word"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(std::string("{\"cmd\":\"input_route_append\",\"id\":1,") + c.keys + "}"),
              std::string("{\"id\":1,\"ok\":false,\"error\":\"") + c.error + "\"}\n")
        << c.keys;
  // Exactly DEBUG_INPUT_ROUTE_STEPS steps fit. The append after them is refused and the count
  // stays at the limit.
  for (uint32_t i = 0; i < DEBUG_INPUT_ROUTE_STEPS; ++i)
    run("{\"cmd\":\"input_route_append\",\"id\":2,\"frames\":1,\"buttons\":1}");
  EXPECT_EQ(run("{\"cmd\":\"input_route_append\",\"id\":3,\"frames\":1,\"buttons\":1}"),
            "{\"id\":3,\"ok\":false,\"error\":\"input route is full\"}\n");
  EXPECT_EQ(g_debug_input.route_count, DEBUG_INPUT_ROUTE_STEPS);
  // Unlike clear_input, this drops the steps themselves, so the start that follows has nothing to
  // play and is refused.
  EXPECT_EQ(run("{\"cmd\":\"input_route_clear\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n");
  EXPECT_EQ(run("{\"cmd\":\"input_route_start\",\"id\":5}"),
            "{\"id\":5,\"ok\":false,\"error\":\"input route is empty\"}\n");
}

// Without a frames member a press lasts two polls, and the third gives -1.
TEST_F(DeviceCommands, PressLastsItsFramesAndRefusesAWordPastSixteenBits) {
  EXPECT_EQ(run("{\"cmd\":\"press\",\"id\":1,\"buttons\":\"0xFFEF\"}"), "{\"id\":1,\"ok\":true}\n");
  EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFEF);
  EXPECT_EQ(debug_server_get_input_override(), -1);
  // With frames 0 the word is held without a count: three polls still return it, one more than the
  // default press would last.
  run("{\"cmd\":\"press\",\"id\":2,\"buttons\":1,\"frames\":0}");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(debug_server_get_input_override(), 1);
  // The getter promises 0..0xFFFF or -1: a larger word is refused and changes nothing.
  EXPECT_EQ(run("{\"cmd\":\"press\",\"id\":3,\"buttons\":\"0x10000\"}"),
            "{\"id\":3,\"ok\":false,\"error\":\"buttons must be a 16-bit pad word\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"press\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"error\":\"missing buttons\"}\n");
  // Neither refused press disturbed the word held since request 2.
  EXPECT_EQ(debug_server_get_input_override(), 1);
}

// The three spellings name one word: quoted text is hex with or without its 0x, and a bare number
// is decimal, where 65471 is 0xFFBF.
TEST_F(DeviceCommands, SetInputReadsTheWordInEachFormAndSetsTheSticks) {
  for (const char* b : {"\"0xFFBF\"", "\"FFBF\"", "65471"}) {
    // Starts each form from an empty state, so a word still held from the form before can't make a
    // failed one pass.
    g_debug_input = DebugInputState{};
    EXPECT_EQ(run(std::string("{\"cmd\":\"set_input\",\"id\":1,\"buttons\":") + b + "}"), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF) << b;
    EXPECT_EQ(debug_server_get_input_override(), 0xFFBF) << b;  // held
  }
  uint8_t st[4];
  // Buttons alone set no stick override, so the getter returns 0 here.
  EXPECT_EQ(debug_server_get_axis_override(st), 0);
  // A stick value past the byte range is held to its end, so 300 becomes 255. Sticks the request
  // doesn't name rest at the centre, 0x80. In the array lx comes first and ry last.
  run("{\"cmd\":\"set_input\",\"id\":2,\"buttons\":\"FFFF\",\"lx\":300,\"ry\":0}");
  ASSERT_EQ(debug_server_get_axis_override(st), 1);
  EXPECT_EQ(st[0], 255);
  EXPECT_EQ(st[1], 0x80);
  EXPECT_EQ(st[3], 0);
  EXPECT_EQ(run("{\"cmd\":\"set_input\",\"id\":3}"), "{\"id\":3,\"ok\":false,\"error\":\"missing buttons\"}\n");
  // The refused request before this left word and sticks as they were. A frame count of 0 beside a
  // valid word marks it as held.
  EXPECT_NE(run("{\"cmd\":\"pad_status\",\"id\":4}").find("\"override\":65535,\"override_frames\":0,"
                                                         "\"override_axes\":[255,128,128,0],\"override_axes_valid\":true"),
            std::string::npos);
}

// A value of -1 reads as no number, so the handler passes over "enabled" and takes the 1 under
// "on". With neither key present the request is refused.
TEST_F(DeviceCommands, TurboTakesTheFirstKeyHoldingANumber) {
  EXPECT_EQ(run("{\"cmd\":\"turbo\",\"id\":1,\"enabled\":-1,\"on\":1}"), "{\"id\":1,\"ok\":true,\"enabled\":1}\n");
  EXPECT_EQ(debug_server_turbo_enabled(), 1);
  EXPECT_EQ(run("{\"cmd\":\"turbo\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"missing enabled\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"turbo\",\"id\":3,\"enabled\":0}"), "{\"id\":3,\"ok\":true,\"enabled\":0}\n");
  EXPECT_EQ(run("{\"cmd\":\"turbo_state\",\"id\":4}"), "{\"id\":4,\"ok\":true,\"enabled\":0}\n");
}

TEST_F(DeviceCommands, SioTraceWindowShowsTheKeptRecordsAroundASequence) {
  sio_diag_clear();
  // Set to zero along with the log, so that the 110 bytes below are numbered 0 to 109.
  g_sio_counters.byte_seq = 0;
  EXPECT_EQ(run("{\"cmd\":\"sio_trace\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n");
  for (int i = 0; i < 110; ++i) {
    sio_diag_byte_begin();
    sio_diag_byte_end((uint8_t)i, false);
  }
  // The window asks for 92 to 116, but the newest record is 109, so it shows 92 to 109, which is
  // 18 records. The loop sends its own index as the byte, hence 0x5C, which is 92, in the first
  // one.
  const std::string r = run("{\"cmd\":\"sio_trace_window\",\"id\":2,\"seq\":100,\"before\":8,\"after\":16}");
  EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"total\":110,\"oldest\":0,\"seq\":100,\"entries\":[", 0), 0u) << r;
  EXPECT_NE(r.find("{\"seq\":92,\"tx\":\"0x5C\""), std::string::npos);
  EXPECT_NE(r.find("{\"seq\":109,"), std::string::npos);
  EXPECT_EQ(r.find("{\"seq\":91,"), std::string::npos);
  EXPECT_NE(r.find("],\"emitted\":18}"), std::string::npos);
  EXPECT_EQ(run("{\"cmd\":\"sio_trace_window\",\"id\":3}"), "{\"id\":3,\"ok\":false,\"error\":\"missing seq\"}\n");
  // count 0 shows one record, the newest.
  const std::string one = run("{\"cmd\":\"sio_trace\",\"id\":4,\"count\":0}");
  EXPECT_NE(one.find("\"total\":110,\"count\":1,"), std::string::npos);
  EXPECT_NE(one.find("{\"seq\":109,"), std::string::npos);
  // Leaves the log and its numbering empty for whichever test runs next in this process.
  sio_diag_clear();
  g_sio_counters.byte_seq = 0;
}

TEST_F(DeviceCommands, ImaskTraceBeforeAnyStoreHoldsOneZeroRecord) {
  // Starts at 1 so that the check passes only if the call really writes a zero.
  uint32_t total = 1;
  memory_get_imask_trace(nullptr, &total);
  ASSERT_EQ(total, 0u) << "this test wants a process that made no I_MASK store";
  // The count is held to at least one, so an empty log still shows a single record with every
  // field zero.
  EXPECT_EQ(run("{\"cmd\":\"imask_trace\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"bit7_sets\":0,\"bit7_clears\":0,\"total\":0,\"count\":1,\"entries\":[\n"
            "{\"old\":\"0x000\",\"new\":\"0x000\",\"func\":\"0x00000000\",\"pc\":\"0x00000000\",\"w\":0,\"b7s\":0,"
            "\"b7c\":0,\"exc\":0}\n]}\n\n");
  // The filter drops that zero record from the list, yet "count" still gives the number of records
  // looked at, not the number shown.
  EXPECT_EQ(run("{\"cmd\":\"imask_trace\",\"id\":2,\"only_b7c\":1}"),
            "{\"id\":2,\"ok\":true,\"bit7_sets\":0,\"bit7_clears\":0,\"total\":0,\"count\":1,\"entries\":[\n]}\n\n");
}

TEST_F(DeviceCommands, DmaTraceDumpOfCountZeroIsTheNewestRecord) {
  // The records of the two writes are then numbered 0 and 1, and the newest is 1 whatever ran
  // before.
  dma_debug_clear_trace();
  dma_write(0x1F8010F4, 0);  // DICR writes are traced
  dma_write(0x1F8010F4, 0);
  const std::string r = run("{\"cmd\":\"dma_trace_dump\",\"id\":1,\"count\":0}");
  EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"total\":2,\"oldest\":0,\"entries\":[{\"seq\":1,", 0), 0u) << r;
  EXPECT_EQ(count_of(r, "\"seq\":"), 1u);
  EXPECT_NE(r.find("\"kind\":\"write\""), std::string::npos);
  EXPECT_NE(r.find("\"emitted\":1}"), std::string::npos);
  dma_debug_clear_trace();
}

TEST_F(DeviceCommands, NoEnabledLineMeansNoEventFromAnySource) {
  // The mask is put back before the reply is checked, so later tests see the old value whatever
  // the result. 4294967295 is 0xFFFFFFFF, the reply's way to say that no event is due.
  const uint32_t saved = i_mask;
  i_mask = 0;
  const std::string r = run("{\"cmd\":\"cycles_to_next_event\",\"id\":1}");
  i_mask = saved;
  EXPECT_NE(r.find("\"i_mask\":\"0x00000000\",\"cycles_to_next_event\":4294967295,\"timers\":4294967295,"
                   "\"cdrom\":4294967295,\"dma\":4294967295,\"sio\":4294967295}"),
            std::string::npos)
      << r;
}

TEST_F(DeviceCommands, CdReadLogWithoutEntriesAndItsBounds) {
  // A negative upper bound is accepted rather than refused, and an empty log still gives a
  // complete, closed list.
  EXPECT_EQ(run("{\"cmd\":\"cd_read_log\",\"id\":1,\"lba_hi\":-1}"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n");
}

TEST_F(DeviceCommands, AudioWavRefusesAMissingOrEscapingPathAndLeavesNoFile) {
  EXPECT_EQ(run("{\"cmd\":\"audio_wav\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"missing path\"}\n");
  // A path that climbs with ".." and an absolute path get the same refusal.
  EXPECT_EQ(run("{\"cmd\":\"audio_wav\",\"id\":2,\"path\":\"../a.wav\"}"),
            "{\"id\":2,\"ok\":false,\"error\":\"path outside the output folder\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"audio_wav\",\"id\":3,\"path\":\"/tmp/a.wav\"}"),
            "{\"id\":3,\"ok\":false,\"error\":\"path outside the output folder\"}\n");
  // An empty tap fails the dump: neither the file nor its temporary is left.
  EXPECT_EQ(run("{\"cmd\":\"audio_wav\",\"id\":4,\"path\":\"a.wav\",\"tap\":1}"),
            "{\"id\":4,\"ok\":false,\"error\":\"dump failed (bad tap/path or empty ring)\"}\n");
  struct stat st;
  // A result other than 0 means the name could not be found. These names are relative, so the
  // checks look in the working directory and its parent.
  EXPECT_NE(stat("a.wav", &st), 0);
  EXPECT_NE(stat("a.wav.part", &st), 0);
  EXPECT_NE(stat("../a.wav", &st), 0);
}

TEST_F(DeviceCommands, RepliesFixedByTheMachineState) {
  // Only part of each reply is matched, since its other members may vary. Sound RAM ends at
  // 0x80000: 64 bytes from 0x7FFF0 are cut to 16, and a read at the end gives none. The instant
  // rate is held to 4096, so 9000 becomes 4096 while 1 is kept. The zero totals hold only while
  // nothing in this process has fed those logs.
  const struct {
    const char* request;
    const char* part;
  } cases[] = {
      {"{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":\"0x7FFF0\",\"len\":64}", "\"addr\":\"0x7FFF0\",\"len\":16,"},
      {"{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":\"0x80000\"}", "\"len\":0,\"hex\":\"\"}"},
      {"{\"cmd\":\"pace_state\",\"id\":1}", "\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":64,"},
      {"{\"cmd\":\"pace_state\",\"id\":1}", "\"tx_writes_dropped_cross_device\":0,"},
      {"{\"cmd\":\"mdec_trace\",\"id\":1}",
       "\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}"},
      {"{\"cmd\":\"cdrom_instant_rate\",\"id\":1,\"n\":9000}", "\"instant_max_per_frame\":4096}\n"},
      {"{\"cmd\":\"cdrom_instant_rate\",\"id\":1,\"n\":0}", "\"instant_max_per_frame\":4096}\n"},
      {"{\"cmd\":\"cdrom_instant_rate\",\"id\":1,\"n\":1}", "\"instant_max_per_frame\":1}\n"},
      {"{\"cmd\":\"cd_overwrite\",\"id\":1}", "\"overwrites\":0,"},
      {"{\"cmd\":\"sio_burst_stats\",\"id\":1}", "\"calls\":0,"},
      {"{\"cmd\":\"sio_burst_stats\",\"id\":1}", "\"last_break_reason\":\"n/a\"}"},
      {"{\"cmd\":\"card_buffer_dump\",\"id\":1,\"slot\":2}", "\"error\":\"bad slot\""},
      {"{\"cmd\":\"card_buffer_dump\",\"id\":1,\"offset\":-1}", "\"error\":\"bad offset\""},
      {"{\"cmd\":\"card_buffer_dump\",\"id\":1,\"len\":0}", "\"error\":\"bad len\""},
      {"{\"cmd\":\"sio_pc_window\",\"id\":1}", "\"error\":\"missing byte_seq\""},
      {"{\"cmd\":\"sio_irq_window\",\"id\":1}", "\"error\":\"missing byte_seq\""},
      {"{\"cmd\":\"card_trace_dump\",\"id\":1,\"addr_lo\":\"0\"}", "\"total\":0,\"count\":200,\"filtered\":1,"},
      {"{\"cmd\":\"irqctx_ring\",\"id\":1}", "\"total\":0,\"entries\":[],\"emitted\":0}"},
      {"{\"cmd\":\"spu_events\",\"id\":1}", "\"total\":0,\"count\":0,\"events\":[]}"},
  };
  for (const auto& c : cases) {
    const std::string r = run(c.request);
    EXPECT_NE(r.find(c.part), std::string::npos) << c.request << " -> " << r;
  }
}

// Status 0xD has bits 0, 2 and 3 set and mask 0x5 lets through bits 0 and 2, so pending is 0x5:
// bit 3 is raised but masked off.
TEST_F(DeviceCommands, IrqStatePendingIsStatusAndMask) {
  const uint32_t s = i_stat, m = i_mask;
  i_stat = 0x0000000D;
  i_mask = 0x00000005;
  const std::string r = run("{\"cmd\":\"irq_state\",\"id\":1}");
  i_stat = s;
  i_mask = m;
  EXPECT_NE(r.find("\"i_stat\":\"0x0000000D\",\"i_mask\":\"0x00000005\",\"pending\":\"0x00000005\""),
            std::string::npos)
      << r;
}

TEST_F(DeviceCommands, McStatusEscapesTheCardPath) {
  // The path holds a quote, a backslash and a control character, which JSON allows in a string
  // only when escaped. The dot after \x01 matters: a hex digit there would be read as part of the
  // escape.
  memcard_rebind_paths("card\"0\\a\x01.mcd", nullptr);
  memcard_reload_bound();
  const std::string r = run("{\"cmd\":\"mc_status\",\"id\":1}");
  EXPECT_NE(r.find("\"slot0\":{\"present\":false,\"dirty\":false,\"path\":\"card\\\"0\\\\a\\u0001.mcd\","),
            std::string::npos)
      << r;
  // Slot 1 was given a null path, and the reply still carries its object.
  EXPECT_NE(r.find("\"slot1\":{"), std::string::npos) << r;
}

TEST(AppendWordArray, WritesHexWordsAndAlwaysClosesTheList) {
  char text[64];
  // The running offset is moved past what was written and ends on the terminator, so a caller can
  // go on appending from there.
  size_t pos = 0;
  const uint32_t words[3] = {1, 0xDEADBEEF, 2};
  append_word_array(text, sizeof text, &pos, words, 3);
  EXPECT_STREQ(text, "[\"0x00000001\",\"0xDEADBEEF\",\"0x00000002\"]");
  EXPECT_EQ(pos, strlen(text));
  // Words stop once the text reaches 16 bytes short of its end; the bracket still closes.
  char small[30];
  // Words are added while the offset is below 30 - 16 = 14. It is 1 after the bracket and 13 after
  // the first word, so a second follows; at 26 the third is left out.
  pos = 0;
  append_word_array(small, sizeof small, &pos, words, 3);
  EXPECT_STREQ(small, "[\"0x00000001\",\"0xDEADBEEF\"]");
  // Here the limit is 20 - 16 = 4, so after one word, at offset 13, only the bracket follows.
  char tiny[20];
  pos = 0;
  append_word_array(tiny, sizeof tiny, &pos, words, 3);
  EXPECT_STREQ(tiny, "[\"0x00000001\"]");
}

}  // namespace
