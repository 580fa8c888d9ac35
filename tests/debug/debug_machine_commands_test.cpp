// The execution, memory, frame and trace commands against the whole machine over the loopback
// socket: debug_machine boots the hello guest program's disc (its report block is the memory
// the commands read) or the demo disc, and a client asks as a maintainer would.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "debug_machine_child.h"
#include "replies.h"

namespace {

// Each test gets its own debug_machine child, so slots, ranges and save states begin as start-up
// leaves them. A test sends requests through ask and compares short replies as text. Longer
// replies go to replies_ with a Python expression over the parsed reply d, and TearDown asks for
// the outcome.
class HelloMachine : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but gtest still calls TearDown, which therefore
  // checks m_ and port_ before it talks to the machine. The "0" passed to the machine means no
  // frame limit, so the run lasts until the quit.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // The executable names the game's entry, so the run has save states.
    port_ = start_listening(&m_, HELLO_DISC, {}, {"0", HELLO_EXE});
    ASSERT_NE(port_, 0) << (m_ ? m_->output() : "");
    // The program has run to its end once its report block says so.
    for (;;) {
      const std::string r = ask("{\"cmd\":\"read_ram\",\"addr\":\"8000F004\",\"len\":4}");
      // The hex digits follow address order: bytes 44 4f 4e 45 are the little-endian word
      // 0x454E4F44, which mem_words shows further down.
      if (r.find("\"hex\":\"444f4e45\"") != std::string::npos) break;
      // This is what ends the loop when the machine dies: request then returns "connect failed" or
      // a cut reply, and neither begins with the expected head.
      ASSERT_NE(r.rfind("{\"id\":0,\"ok\":true,", 0), std::string::npos) << r << m_->output();
    }
  }
  // The quit must be answered and the exit status be 0, so a machine that stopped during the test
  // fails here even if the test's own checks passed.
  void TearDown() override {
    if (m_ && port_) {
      EXPECT_EQ(ask("{\"cmd\":\"quit\",\"id\":1}"), "{\"id\":1,\"ok\":true}\n");
      EXPECT_EQ(m_->wait_exit(), 0) << m_->output();
    }
    EXPECT_EQ(replies_.check(), "");
  }
  // The newline ends the request. A line may be a JSON object or just the bare command name, as in
  // ask("get_registers").
  std::string ask(const std::string& line) { return request(port_, line + "\n"); }
  // The text goes in without JSON escaping, so it must hold no quote or backslash.
  static std::string error(int id, const std::string& text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
  }

  // Members are destroyed in reverse order, so dir_ outlives m_: a child still running is killed
  // and waited for before the folder object goes.
  ReportDir dir_;
  Replies replies_;
  std::unique_ptr<Machine> m_;
  int port_ = 0;
};

TEST_F(HelloMachine, MemoryIsReadDirectlyAndWrittenThroughTheBus) {
  EXPECT_EQ(
      ask("{\"cmd\":\"read_ram\",\"addr\":\"8000F000\",\"len\":8,\"id\":2}"),
      "{\"id\":2,\"ok\":true,\"addr\":\"0x8000F000\",\"len\":8,\"hex\":\"00000d60444f4e45\"}\n");
  // A JSON number is taken as decimal and a string as hex: 4096 is address 0x1000, but "4096" is
  // 0x4096. Without len, one byte is read.
  EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"addr\":4096}")
                .rfind("{\"id\":0,\"ok\":true,\"addr\":\"0x00001000\",\"len\":1,", 0),
            0u);
  EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"addr\":\"4096\"}")
                .rfind("{\"id\":0,\"ok\":true,\"addr\":\"0x00004096\",\"len\":1,", 0),
            0u);
  // A length below 1 becomes 1. The byte expected is the first of the block, 00.
  for (const char* len : {"0", "-3"})
    EXPECT_NE(ask(std::string("{\"cmd\":\"read_ram\",\"addr\":\"8000F000\",\"len\":") + len + "}")
                  .find("\"len\":1,\"hex\":\"00\"}"),
              std::string::npos)
        << len;
  // The length is cut to the 2 MB of main RAM, 2097152 bytes. Two digits a byte make 4194304
  // characters, and the 3 added below are the closing quote, the brace and the newline.
  const std::string big = ask("{\"cmd\":\"dump_ram\",\"addr\":\"80000000\",\"len\":5000000}");
  const std::string head =
      "{\"id\":0,\"ok\":true,\"addr\":\"0x80000000\",\"len\":2097152,\"hex\":\"";
  EXPECT_EQ(big.rfind(head, 0), 0u) << big.substr(0, 200);
  EXPECT_EQ(big.size(), head.size() + 4194304 + 3);

  // val is hex and one byte is stored: 1FF keeps its low eight bits, so ff is read back.
  EXPECT_EQ(ask("{\"cmd\":\"write_ram\",\"addr\":\"8000F100\",\"val\":\"1FF\",\"id\":3}"),
            "{\"id\":3,\"ok\":true}\n");
  EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"addr\":\"8000F100\"}"),
            "{\"id\":0,\"ok\":true,\"addr\":\"0x8000F100\",\"len\":1,\"hex\":\"ff\"}\n");
  // Words are shown by value, not in byte order: the bytes 00 00 0d 60 read above become
  // 0x600D0000.
  EXPECT_EQ(
      ask("{\"cmd\":\"mem_words\",\"addr\":\"8000F000\",\"count\":2}"),
      "{\"id\":0,\"ok\":true,\"addr\":\"0x8000F000\",\"words\":[\"0x600D0000\",\"0x454E4F44\"]}\n");
  // The CD-ROM's registers are read through their device commands, never as memory.
  EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"addr\":\"1F801800\",\"len\":4,\"id\":4}"),
            error(4, "I/O range: use the device commands"));

  // Watching the same address again takes a new slot instead of reusing the first, so eight equal
  // requests fill slots 0 to 7 and the ninth is refused.
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(
        ask("{\"cmd\":\"watch\",\"addr\":\"8000F000\"}").find("\"slot\":" + std::to_string(i)),
        std::string::npos);
  EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"8000F000\",\"id\":5}"),
            error(5, "all watchpoint slots full (max 8)"));
}

TEST_F(HelloMachine, ExecutionCommandsReportAndNeverStop) {
  // A removed command is refused and the run goes on: the next requests are answered.
  EXPECT_EQ(ask("{\"cmd\":\"pause\",\"id\":6}"),
            error(6,
                  "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
                  "gpu_frame_dump, etc.) instead of synthesizing a snapshot"));

  // The switches' states before and after: 2 is neither off nor on.
  const auto switches = [](const std::string& r) {
    std::string s;
    // The opening quote is part of each key, so "enabled" is not found inside "horizon_enabled".
    // Each key adds the one character after its colon, or '-' when it is absent.
    for (const char* key : {"\"enabled\":", "\"horizon_enabled\":", "\"extra_horizon_enabled\":"}) {
      const size_t at = r.find(key);
      s += at == std::string::npos ? std::string("-") : r.substr(at + strlen(key), 1);
    }
    return s;
  };
  const std::string before = switches(ask("vsync_query_hle"));
  // Without this, two replies that both lack the keys would compare equal below.
  EXPECT_EQ(before.find('-'), std::string::npos) << before;
  EXPECT_EQ(switches(ask("{\"cmd\":\"vsync_query_hle\",\"enable\":2,\"horizon\":2,\"extra\":2}")),
            before);

  // The machine keeps running, so the expected frozen flag is worked out from the cur_frame of the
  // same reply. Frame 0 in the next request switches the freeze off, though every frame count is
  // at least 0.
  replies_.expect(ask("{\"cmd\":\"capture_freeze\",\"frame\":1}"),
                  "d['freeze_frame']==1 and d['frozen']==(1 if d['cur_frame']>=1 else 0)");
  replies_.expect(ask("{\"cmd\":\"capture_freeze\",\"frame\":0}"),
                  "d['freeze_frame']==0 and d['frozen']==0");
  // The order of the keys is part of the check: the first six, the last six and a total of 66,
  // with id and ok counted. A field added to the reply needs a new total here.
  replies_.expect(ask("{\"cmd\":\"freeze_check\",\"id\":7}"),
                  "list(d)[:6]==['id','ok','current_func','last_store_pc','total_checks',"
                  "'dispatch_count'] and list(d)[-6:]==['pczero_dirty_safe','nestgate_depth',"
                  "'nestgate_rfepend','nestgate_escreason','nestgate_iec','hist'] and len(d)==66 "
                  "and d['total_checks']>0 and d['psx_cycle_count']>0 and d['window']==256");
  // Register 0 of a MIPS processor reads as zero whatever the program does.
  replies_.expect(ask("get_registers"),
                  "d['ok'] and len(d['gpr'])==32 and d['gpr'][0]=='0x00000000'");
}

TEST_F(HelloMachine, FrameHistoryAndSaveStates) {
  EXPECT_EQ(ask("{\"cmd\":\"history\",\"id\":2}"),
            "{\"id\":2,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n")
      << "the host records no frames";
  // The end is included, so 0 to 2 gives three entries, and a frame without a record is listed as
  // unavailable instead of left out.
  EXPECT_EQ(ask("{\"cmd\":\"frame_range\",\"start\":0,\"end\":2}"),
            "{\"id\":0,\"ok\":true,\"frames\":[{\"frame\":0,\"available\":false},{\"frame\":1,"
            "\"available\":false},{\"frame\":2,\"available\":false}]}\n");
  // With both ends counted, 10 to 210 is 201 frames, one over the limit.
  EXPECT_EQ(ask("{\"cmd\":\"frame_range\",\"start\":10,\"end\":210}"),
            error(0, "max 200 frames per request"));

  // The op is compared with its case, so "Save" is not "save".
  EXPECT_EQ(ask("{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"Save\"}"),
            error(0, "op must be save|load"));
  EXPECT_EQ(ask("{\"cmd\":\"savestate\",\"slot\":12,\"op\":\"save\"}"),
            error(0,
                  "savestate request refused (LLE run cannot load states; check slot / "
                  "configuration / netplay host)"));
  EXPECT_EQ(ask("{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"save\",\"id\":8}"),
            "{\"id\":8,\"ok\":true,\"op\":\"save\",\"slot\":0}\n");
  // The save is made at the next safe point; the status tells once it is.
  std::string status;
  // The ok above only says that the request was accepted. Generation 0 means no request has been
  // carried out yet; the ASSERT ends the wait if the machine stops answering.
  do {
    status = ask("savestate_status");
    ASSERT_EQ(status.rfind("{\"id\":0,\"ok\":true,\"generation\":", 0), 0u)
        << status << m_->output();
  } while (status.find("\"generation\":0,") != std::string::npos);
  EXPECT_EQ(
      status,
      "{\"id\":0,\"ok\":true,\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\","
      "\"last_slot\":0}\n");
}

TEST_F(HelloMachine, TraceRangeTables) {
  replies_.expect(ask("wtrace_ranges"),
                  "d['count']==22 and [r['slot'] for r in d['ranges']]==list(range(22)) and "
                  "d['ranges'][0]['lo']=='0x00079EB0' and d['ranges'][21]['hi']=='0x00007270'");
  // Disarming shortens the list: 21 ranges remain, in slots 0 to 20, which is why slot 21 is then
  // invalid although it was listed before.
  EXPECT_EQ(ask("{\"cmd\":\"wtrace_disarm\",\"slot\":0}"), "{\"id\":0,\"ok\":true}\n");
  replies_.expect(ask("wtrace_stats"), "d['ranges']==21");
  EXPECT_EQ(ask("{\"cmd\":\"wtrace_disarm\",\"slot\":21}"), error(0, "invalid slot"));
  // The 21 ranges left plus these 43, in slots 21 to 63, fill the table of 64. Equal ranges are
  // not merged.
  for (int i = 21; i < 64; ++i)
    EXPECT_NE(ask("{\"cmd\":\"wtrace_arm\",\"lo\":\"80010000\",\"hi\":\"80010100\"}")
                  .find("\"slot\":" + std::to_string(i)),
              std::string::npos);
  EXPECT_EQ(ask("{\"cmd\":\"wtrace_arm\",\"lo\":\"80010000\",\"hi\":\"80010100\"}"),
            error(0, "max ranges reached"));
  // Start-up has armed two of the eight read ranges, so six more fill the table. Their replies are
  // not looked at; the refusal and the count of 8 below show that they were taken.
  for (int i = 2; i < 8; ++i)
    ask("{\"cmd\":\"rtrace_arm\",\"lo\":\"1F801810\",\"hi\":\"1F801818\"}");
  EXPECT_EQ(ask("{\"cmd\":\"rtrace_arm\",\"lo\":\"1F801810\",\"hi\":\"1F801818\"}"),
            error(0, "max ranges reached"));
  // This reply spans several lines, so its first line is compared as text and the whole is then
  // parsed as JSON.
  const std::string lines = ask("{\"cmd\":\"rtrace_ranges\",\"id\":9}");
  EXPECT_EQ(lines.substr(0, lines.find('\n') + 1),
            "{\"id\":9,\"ok\":true,\"count\":8,\"ranges\":[\n");
  replies_.expect(
      lines, "d['count']==8 and d['ranges'][1]=={'slot':1,'lo':'0x1F801070','hi':'0x1F801078'}");
  EXPECT_EQ(ask("{\"cmd\":\"mmio_dump\",\"count\":1}"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
}

// The read ranges as start-up leaves them, one line each with a comma line between.
TEST_F(HelloMachine, ReadRangesListInFiveLines) {
  // The reply holds newlines of its own, so a client must read until the server closes, as request
  // does, and not stop at the first line.
  EXPECT_EQ(ask("rtrace_ranges"),
            "{\"id\":0,\"ok\":true,\"count\":2,\"ranges\":[\n"
            "{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
            "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
}

// Outside the fixture, so this test makes its own folder, quits the machine and checks its replies
// itself.
TEST(DemoMachine, FunctionEntryTraceRecordsEveryDispatchOnceArmed) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<Machine> m;
  const int port = start_listening(&m, "demo", {});
  ASSERT_NE(port, 0) << (m ? m->output() : "");
  EXPECT_EQ(request(port, "{\"cmd\":\"fntrace_arm\",\"target\":\"FFFFFFFF\",\"id\":1}\n"),
            "{\"id\":1,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":0}\n");
  std::string dump;
  // The demo goes on dispatching while the client asks, so the dump is repeated until four entries
  // are there. The brace in the searched text ties it to the end of the reply.
  do {
    dump = request(port, "{\"cmd\":\"fntrace_dump\",\"count\":4}\n");
    ASSERT_EQ(dump.rfind("{\"id\":0,\"ok\":true,\"total\":", 0), 0u) << dump << m->output();
  } while (dump.find("\"emitted\":4}") == std::string::npos);
  Replies replies;
  // Entries come newest first with no gap: a total of 100 must give the sequence numbers 99, 98,
  // 97 and 96.
  replies.expect(dump,
                 "len(d['entries'])==4 and d['total']>=4 and d['seq_lo']==0 and "
                 "[e['seq'] for e in d['entries']]==list(range(d['total']-1,d['total']-5,-1))");
  EXPECT_EQ(request(port, "{\"cmd\":\"quit\",\"id\":2}\n"), "{\"id\":2,\"ok\":true}\n");
  EXPECT_EQ(m->wait_exit(), 0) << m->output();
  EXPECT_EQ(replies.check(), "");
}

}  // namespace
