// The debug server in the whole machine: debug_machine (the machine booting a disc headless with
// the server on a free loopback port) runs as a child process, and a client talks to it over a
// real socket: the demo disc answering and quitting, the interpreter, kernel and overlay
// commands on the running demo, a program's stores to the watched kernel word, a port already
// in use, and a fatal stop that stays halted for queries until a quit or Ctrl+C ends it with
// status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "debug_machine_child.h"
#include "report_files.h"

namespace {

// The local addresses of the sockets listening on `port` (from /proc/net/tcp, hex).
std::vector<std::string> listeners(int port) {
  // This table lists IPv4 sockets; IPv6 ones are in a file of their own and are not seen here.
  std::ifstream f("/proc/net/tcp");
  std::string line;
  std::vector<std::string> out;
  // Room for the colon, four digits and the terminator: port 65535 gives ":FFFF".
  char want[8];
  snprintf(want, sizeof want, ":%04X", port);
  // The first line holds the column titles.
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    // State 0A is a listening socket. The local column is the address, a colon and the port, so
    // the last five characters are compared and then cut off, leaving the address.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
      out.push_back(local.substr(0, local.size() - 5));
  }
  return out;
}

// Builds a valid request of exactly len characters, the newline not counted: the padding fills
// what the start and the two closing characters leave. len must be at least that much, or the
// unsigned subtraction wraps.
std::string line_of(size_t len) {
  std::string l = "{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x2000\",\"pad\":\"";
  l += std::string(len - l.size() - 2, 'x');
  return l + "\"}";
}

TEST(DebugMachine, DemoDiscAnswersOnLoopbackAndQuits) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<Machine> m;
  const int port =
      start_listening(&m, "demo", {"PSX_QM_INTRO_PROBE=2", "PSX_PC_PROBE=0x44580,0x1000"});
  ASSERT_NE(port, 0) << (m ? m->output() : "");
  // start_listening returns as soon as it sees the listening line, so the probes from the
  // environment must have been reported before it.
  EXPECT_NE(m->output().find("psxtrelvik: pc_probe armed (9 pcs)\n"), std::string::npos)
      << m->output();
  EXPECT_EQ(listeners(port), std::vector<std::string>{"0100007F"}) << "127.0.0.1 only";

  // Two kinds of ping: this one is answered with io_thread true, the bare word below with the
  // emulation's frame count, which shows that the machine itself is running.
  EXPECT_EQ(request(port, "{\"cmd\":\"ping\",\"id\":9}\n"),
            "{\"id\":9,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  EXPECT_EQ(request(port, "ping\n").rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u);
  EXPECT_EQ(request(port, "{\"cmd\":\"nope\",\"id\":5}\n"),
            "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
  // An id given as a string is read as a number, here hex, and comes back as the number 16.
  EXPECT_EQ(request(port, "{\"cmd\":\"nope\",\"id\":\"0x10\"}\n"),
            "{\"id\":16,\"ok\":false,\"error\":\"unknown command\"}\n");

  // The new list replaces the nine probes armed from the environment: one pc is left and qm_intro
  // is 0.
  const std::string armed =
      "{\"id\":0,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"qm_intro\":0}\n";
  // The word pcs first appears as the value of another key, so a parser that looked just for the
  // text would take the wrong place.
  EXPECT_EQ(request(port, "{\"cmd\":\"pc_probe_arm\",\"note\":\"pcs\",\"pcs\":\"0x2000\"}\n"),
            armed);
  EXPECT_NE(request(port, "pc_probe_dump\n").find("{\"pc\":\"0x00002000\""), std::string::npos);
  // The longest line accepted has 8191 characters before its newline; one more is refused with an
  // error reply, not cut short.
  EXPECT_EQ(request(port, line_of(8191) + "\n"), armed);
  EXPECT_EQ(request(port, line_of(8192) + "\n"),
            "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n");
  EXPECT_EQ(request(port, "{\"cmd\":\"pc_probe_clear\"}", true), "{\"id\":0,\"ok\":true}\n")
      << "a line ended by the end of the client's stream";
  EXPECT_NE(request(port, "pc_probe_dump\n").find("\"n_pcs\":0,"), std::string::npos)
      << "and it ran";

  // The window is held between 1 and 62 seconds: 0 becomes 1 and 100 becomes 62. The text "abc"
  // gives 10.
  for (const auto& w :
       {std::make_pair("0", 1), std::make_pair("100", 62), std::make_pair("\"abc\"", 10)}) {
    const std::string reply =
        request(port, std::string("{\"cmd\":\"phase_profile\",\"window\":") + w.first + "}\n");
    EXPECT_NE(reply.find("\"window_s\":" + std::to_string(w.second) + ","), std::string::npos)
        << reply;
  }

  EXPECT_EQ(request(port, "{\"cmd\":\"quit\",\"id\":3}\n"), "{\"id\":3,\"ok\":true}\n");
  // wait_exit also joins the reader thread, so the output searched next is complete.
  EXPECT_EQ(m->wait_exit(), 0) << m->output();
  EXPECT_NE(m->output().find("psxtrelvik: stop requested by the debug server; shutting down"),
            std::string::npos);
  // The report is read after the child has ended. A requested quit counts as an ordinary exit: the
  // reason is atexit, and only exit_origin tells that the quit came over the socket.
  EXPECT_EQ(json_check("psx_last_run_report.json", "exit_origin", "tcp_quit"), "");
  EXPECT_EQ(json_check("psx_last_run_report.json", "reason", "atexit"), "");
}

TEST(DebugMachine, APortInUseIsReportedAndTheRunGoesOn) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  int port = 0;
  // The test's own socket keeps the port until the child has ended, so the child cannot bind it.
  const int taken = loopback_listen_free(&port);
  ASSERT_GE(taken, 0);
  // Started directly, as start_listening would try another port. The limit of 30 frames ends the
  // run, since without a server no client could send a quit.
  Machine m({std::to_string(port), "demo", "30"}, {});
  EXPECT_EQ(m.wait_exit(), 0) << m.output();
  close(taken);
  const std::string out = m.output();
  EXPECT_NE(out.find("psxtrelvik: debug server bind(" + std::to_string(port) + ") FAILED\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("LISTENING"), std::string::npos) << out;
  EXPECT_NE(out.find("debug_machine: ran 30 frames\n"), std::string::npos) << out;
}

// The guest-code, kernel and overlay commands against the running demo: each reply parsed,
// the BIOS descriptor checked against the image file the machine booted.
TEST(DebugMachine, GuestCodeKernelAndOverlayCommandsOnTheDemo) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<Machine> m;
  const int port = start_listening(&m, "demo", {});
  ASSERT_NE(port, 0) << (m ? m->output() : "");
  // The checksum is worked out from the image file, so a rebuilt BIOS needs no change in this
  // test.
  const std::string image = slurp(BIOS_IMAGE);
  char crc[16];
  snprintf(crc, sizeof crc, "%08X", (unsigned)crc32(0, (const Bytef*)image.data(), (uInt)image.size()));
  // Each request is paired with a Python condition on its parsed reply d. The order matters, since
  // some rows undo or build on the row before, such as the block list that is filled and then
  // cleared. Addresses come back without their segment bits: 80010000 is reported as 0x00010000.
  // The event table has 28-byte entries and at most 32 are listed, so 448 bytes would give 16.
  const std::pair<const char*, std::string> cases[] = {
      {"bios_info",
       std::string("d['image_id']=='OPENBIOS' and d['size']==524288 and d['crc32']=='") + crc +
           "' and d['bundled']==1 and d['match']==1"},
      {"evcb_snapshot",
       "(lambda s: s['entry_count']==min(s['evcb_total_bytes']//28,32) and "
       "len(s['entries'])==s['entry_count'])(d['snapshot'])"},
      {"hle_dump", "'backend' in d and list(d)[2]=='backend'"},
      {R"({"cmd":"thread_ctx_ring","count":1000})", "len(d['entries'])<=256"},
      {R"({"cmd":"overlay_irq_ratelimit","n":0})", "d['irq_suppress']==1 and d['ratelimit']==1"},
      {"overlay_irq_suppress_off", "d['irq_suppress']==0"},
      {R"({"cmd":"overlay_native_block","clear":1,"addr":"80010000"})",
       "d['blocked']==['0x00010000'] and d['hits']==0"},
      {R"({"cmd":"overlay_native_block","clear":1})", "d['count']==0"},
      {R"({"cmd":"overlay_native_event_granularity","mode":"Conservative"})",
       "d['event_granularity']=='normal'"},
      {"overlay_native_event_granularity", "d['error']=='missing mode (conservative|normal)'"},
      {"autocompile_run", "d['started']==0 and d['backend']=='gcc'"},
      {R"({"cmd":"overlay_dump","lo":"0x200000"})", "d['regions']==[]"},
      {R"({"cmd":"overlay_dump","dir":"../x"})", "d['error']=='path outside the output folder'"},
      {R"({"cmd":"xprobe_watch","targets":"0x80010000, 0x80020000;0x1F"})",
       "d['watching']==['0x00010000','0x00020000','0x0000001F']"},
      {R"({"cmd":"xprobe_watch","targets":"abc"})", "d['count']==0 and 'note' in d"},
      {R"({"cmd":"dirty_break_range","lo":"80010000","hi":"80010000"})",
       "d['error']=='invalid range'"},
      {R"({"cmd":"dirty_break_range","lo":"80010000"})", "d['error']=='missing hi'"},
      {R"({"cmd":"callret_watch","lo":"80010000"})", "d['error']=='lo without hi'"},
      {R"({"cmd":"callret_watch","lo":0})", "d['note'].startswith('disarmed (legacy')"},
      {R"({"cmd":"callret_watch","disarm":1})", "d['armed']==False"},
      {"dirty_block_dump_file", "d['entries']==0 and d['file']=='dirty_block_log.json'"},
      {R"({"cmd":"insn_freeze","addr":"80010000"})", "d['freeze_addr']=='0x00010000'"},
  };
  // The replies are joined into one JSON array and the conditions into one expression, so a single
  // json_expect call judges them together.
  std::string all = "[", expr = "all([";
  int i = 0;
  for (const auto& c : cases) {
    const std::string reply = request(port, std::string(c.first) + "\n");
    // The joined expression covers all cases at once, so this check is the one that names the
    // request when a reply is missing or malformed.
    EXPECT_EQ(reply.rfind("{\"id\":0,", 0), 0u) << c.first << ": " << reply;
    all += (i ? "," : "") + reply;
    // The lambda's d is the single reply and hides the outer d, the array, so the conditions can
    // be written as if each reply stood alone.
    expr += std::string(i ? "," : "") + "(lambda d: " + c.second + ")(d[" + std::to_string(i) + "])";
    ++i;
  }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before json_expect reads it.
  std::ofstream("replies.json") << all << "]";
  EXPECT_EQ(json_expect("replies.json", expr + "])"), "") << all;
  // The child writes its files into the working directory it shares with the test, so the relative
  // name finds them.
  EXPECT_EQ(slurp("dirty_block_log.json"), "[]\n");
  // The dump started at 0x200000, the first address after 2 MB of RAM. The folder must exist,
  // since is_empty throws when it does not.
  EXPECT_TRUE(std::filesystem::is_empty("overlays")) << "no file for a start past RAM";
  EXPECT_EQ(request(port, "{\"cmd\":\"quit\",\"id\":1}\n"), "{\"id\":1,\"ok\":true}\n");
  EXPECT_EQ(m->wait_exit(), 0) << m->output();
  // Removed only after the child has ended, so it cannot write them again.
  std::filesystem::remove_all("overlays");
  unlink("replies.json");
  unlink("dirty_block_log.json");
}

// Stores to the watched kernel word from an interpreted program: the ring lists both, each with
// the value before and after and the store's pc inside the program's text.
TEST(DebugMachine, WatchedKernelWordListsBothStores) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<Machine> m;
  const int port = start_listening(&m, KERNEL_WORD_DISC, {});
  ASSERT_NE(port, 0) << (m ? m->output() : "");
  // The program stores right after it starts; a run that never does ends the wait at a frame
  // count no boot needs.
  std::string ring;
  // The second store is the one waited for; by then the first is in the ring as well.
  for (;;) {
    ring = request(port, "d44_ring\n");
    if (ring.find("\"new\":\"0x22222222\"") != std::string::npos) break;
    const std::string ping = request(port, "ping\n");
    const size_t at = ping.find("\"frame\":");
    // A machine that has ended gives a reply without a frame, which ends the loop here.
    ASSERT_NE(at, std::string::npos) << ping;
    // The key with its quotes and colon is 8 characters long, so the number starts at + 8.
    ASSERT_LT(std::stoull(ping.substr(at + 8)), 3000u) << ring;
  }
  std::ofstream("ring.json") << ring;
  // Only the last two entries are judged, so earlier stores to the word do no harm. The second
  // store's old value must be the first one's new value and their sequence numbers must follow
  // each other, so no store between them was lost. Both pcs must lie in the 64 KB from 0x80100000.
  EXPECT_EQ(json_expect("ring.json",
                        "(lambda e: e[-2]['new']=='0x11111111' and e[-1]['old']=='0x11111111' and "
                        "e[-1]['new']=='0x22222222' and "
                        "all(0x80100000<=int(x['store_pc'],16)<0x80110000 for x in e[-2:]) and "
                        "e[-1]['seq']==e[-2]['seq']+1)(d['entries'])"),
            "")
      << ring;
  EXPECT_EQ(request(port, "{\"cmd\":\"quit\",\"id\":1}\n"), "{\"id\":1,\"ok\":true}\n");
  EXPECT_EQ(m->wait_exit(), 0) << m->output();
  unlink("ring.json");
}

// The two ways a halted machine is ended; the test below runs once for each.
enum class HaltEnd { Quit, CtrlC };

// gtest finds this by argument lookup, so it must stay in the enum's namespace; it makes a failure
// show the name instead of raw bytes.
void PrintTo(HaltEnd e, std::ostream* os) { *os << (e == HaltEnd::Quit ? "quit" : "Ctrl+C"); }

class FatalHalt : public ::testing::TestWithParam<HaltEnd> {};

TEST_P(FatalHalt, StaysForQueriesAndEndsWithStatus1) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<Machine> m;
  const int port = start_listening(&m, GP0_FAULT_DISC, {});
  ASSERT_NE(port, 0) << (m ? m->output() : "");
  // Used twice: inside the line printed at the halt and as the reason in the run report. The
  // command is the top byte of the word, 0x1F000000 >> 24 = 0x1F.
  const char* const reason = "GPU GP0 unimplemented command 0x1F (word 0x1F000000)";
  // The three escaped bytes are a dash in UTF-8. The port is part of the text, so the line is
  // built at run time.
  const std::string fatal = std::string("FATAL: ") + reason +
                            " \xE2\x80\x94 emulation halted; TCP debug server stays live on port " +
                            std::to_string(port) + " for post-mortem ring queries.\n";
  // wait_for returns false when the output ends first, so a machine that exits instead of halting
  // fails here and does not hang the test.
  ASSERT_TRUE(m->wait_for(fatal)) << m->output();
  EXPECT_EQ(request(port, "ping\n").rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u)
      << "the emulation answers";
  EXPECT_NE(request(port, "{\"cmd\":\"event_ring_tail\",\"n\":2,\"id\":4}\n")
                .find("{\"id\":4,\"ok\":true,\"ring\":"),
            std::string::npos);
  // The quit is acknowledged just as in a healthy run; a signal has no reply, so only the exit
  // shows its effect.
  if (GetParam() == HaltEnd::Quit)
    EXPECT_EQ(request(port, "{\"cmd\":\"quit\",\"id\":1}\n"), "{\"id\":1,\"ok\":true}\n");
  else
    kill(m->pid(), SIGINT);
  // The fatal stop decides the status: the same quit that ends a healthy run with 0 gives 1 here.
  EXPECT_EQ(m->wait_exit(), 1) << m->output();
  // The report keeps the fatal reason, where an ordinary quit leaves atexit.
  EXPECT_EQ(json_check("psx_last_run_report.json", "reason", reason), "");
}

INSTANTIATE_TEST_SUITE_P(Ends, FatalHalt, ::testing::Values(HaltEnd::Quit, HaltEnd::CtrlC),
                         [](const ::testing::TestParamInfo<HaltEnd>& i) {
                           // gtest allows only letters, digits and underscores in a test name, so
                           // the plus sign that PrintTo writes cannot be used here.
                           return std::string(i.param == HaltEnd::Quit ? "Quit" : "CtrlC");
                         });

}  // namespace
