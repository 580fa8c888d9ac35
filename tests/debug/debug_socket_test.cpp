// The debug server on a real loopback socket in this process: a client thread sends raw bytes
// while the test thread plays the emulation and polls. The network thread's own replies, the
// hand-over, line lengths, a request given up on, a client that does not read, and clients that
// are idle or slow beside the ones being answered.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "debug/debug_server.h"
#include "debug/debug_server_io.h"
#include "debug/device_trace.h"
#include "loopback.h"

namespace {

int g_port = 0;

class Server : public ::testing::Environment {
 public:
  void SetUp() override {
    // Another program may take the free port first: then try another one.
    for (int attempt = 0; attempt < 5 && g_port == 0; ++attempt) {
      const int port = loopback_free_port();
      debug_server_init(port);
      int listening = 0;
      debug_server_get_status(&listening, nullptr, nullptr);
      if (listening) g_port = port;
    }
    ASSERT_NE(g_port, 0) << "no loopback port to listen on";
  }
  void TearDown() override {
    // A client that connects and says nothing does not keep the shut-down waiting.
    const int silent = connect_client(0);
    debug_server_shutdown();
    int listening = 1;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    if (silent >= 0) close(silent);
  }
  static int connect_client(int rcvbuf) { return loopback_connect(g_port, rcvbuf); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Server);

// Sends the bytes (closing the sending side when `close_send`), reads to the end; meanwhile
// this thread polls as the emulation does when `poll` is set.
std::string exchange(const std::string& bytes, bool poll = true, bool close_send = false) {
  std::atomic<bool> done{false};
  std::string reply;
  std::thread client([&] {
    const int s = Server::connect_client(0);
    if (s >= 0) {
      send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (close_send) shutdown(s, SHUT_WR);
      reply = loopback_read_all(s);
      close(s);
    } else {
      reply = "connect failed";
    }
    done = true;
  });
  while (poll && !done) {
    debug_server_poll();
    std::this_thread::yield();
  }
  client.join();
  return reply;
}

// A request line of exactly `len` characters that arms one pc probe when it runs.
std::string line_of(size_t len) {
  std::string l = "{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x2000\",\"pad\":\"";
  l += std::string(len - l.size() - 2, 'x');
  return l + "\"}";
}

std::string pong(int id) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
}
const char k_armed[] =
    "{\"id\":0,\"ok\":true,\"armed\":1,\"n_pcs\":1,\"sample_max\":32,\"qm_intro\":0}\n";
const char k_too_long[] = "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n";

TEST(DebugSocket, RequestsAndTheirReplies) {
  struct {
    const char* name;
    std::string bytes;
    bool close_send;
    std::string reply;  // a prefix for the emulation's ping
    int ran;            // requests the emulation ran
  } cases[] = {
      {"ping on the network thread", "{\"cmd\":\"ping\",\"id\":9}\n", false, pong(9), 0},
      {"ping without an id", "{\"cmd\":\"ping\"}\n", false, pong(0), 0},
      {"ping with a hostile id", "{\"cmd\":\"ping\",\"id\":9007199254740992}\n", false,
       pong(2147483647), 0},
      {"bare ping on the emulation", "ping\n", false, "{\"id\":0,\"ok\":true,\"frame\":", 1},
      {"unknown", "{\"cmd\":\"nope\",\"id\":5}\n", false,
       "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n", 1},
      {"hex id, CR LF", "{\"cmd\":\"nope\",\"id\":\"0x10\"}\r\n", false,
       "{\"id\":16,\"ok\":false,\"error\":\"unknown command\"}\n", 1},
      {"ping as a value", "{\"cmd\":\"nope\",\"note\":\"ping\",\"id\":2}\n", false,
       "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n", 1},
      {"empty line", "\n", false, "", 0},
      // The end of the client's stream ends its line.
      {"cut before its line feed", "{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x3000\"}", true, k_armed,
       1},
      {"ping cut before its line feed", "{\"cmd\":\"ping\",\"id\":4}", true, pong(4), 0},
      {"nothing before the end", "", true, "", 0},
      {"NUL inside", std::string("{\"cmd\":\"nope\"}\0x\n", 17), false,
       "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n", 0},
      {"8,191 characters", line_of(8191) + "\n", false, k_armed, 1},
      {"8,191 characters, CR LF", line_of(8191) + "\r\n", false, k_armed, 1},
      {"8,192 characters", line_of(8192) + "\n", false, k_too_long, 0},
      {"20,000 characters", line_of(20000) + "\n", false, k_too_long, 0},
      {"8,193 characters without an end", line_of(8193), true, k_too_long, 0},
      {"one request per connection", "{\"cmd\":\"nope\",\"id\":1}\n{\"cmd\":\"nope\",\"id\":2}\n",
       false, "{\"id\":1,\"ok\":false,\"error\":\"unknown command\"}\n", 1},
  };
  for (const auto& c : cases) {
    const uint64_t before = debug_server_requests_run();
    const std::string reply = exchange(c.bytes, true, c.close_send);
    if (c.reply.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0) == 0)
      EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << c.name << ": " << reply;
    else
      EXPECT_EQ(reply, c.reply) << c.name;
    EXPECT_EQ(debug_server_requests_run() - before, (uint64_t)c.ran) << c.name;
  }
}

TEST(DebugSocket, ARequestGivenUpOnNeverRuns) {
  debug_server_set_reply_wait_for_tests(1, 1);
  const uint64_t before = debug_server_requests_run();
  // Nobody polls while the client waits: the network thread gives up and takes it back.
  EXPECT_EQ(exchange("{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x4000\"}\n", false),
            "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
  debug_server_set_reply_wait_for_tests(0, 0);
  debug_server_poll();
  EXPECT_EQ(debug_server_requests_run(), before);
  EXPECT_EQ(exchange("{\"cmd\":\"nope\",\"id\":8}\n"),
            "{\"id\":8,\"ok\":false,\"error\":\"unknown command\"}\n")
      << "the next request is answered as usual";
}

// A client that asks for a reply of about 10 MB through a 2 KB receive buffer and then reads
// nothing, until the test calls read_rest.
class NonReader {
 public:
  NonReader() {
    device_trace_reset();
    device_trace_arm(1);
    for (int i = 0; i < 150000; ++i) device_trace_note(1, 0);
    device_trace_arm(0);
    fd_ = Server::connect_client(2048);
    const std::string req = "{\"cmd\":\"devtrace_dump\",\"count\":150000,\"id\":4}\n";
    if (fd_ >= 0) send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ~NonReader() {
    if (fd_ >= 0) close(fd_);
    device_trace_reset();
  }
  bool ok() const { return fd_ >= 0; }
  // Plays the emulation until the command has run and the network thread has its reply.
  void wait_until_sending() {
    const uint64_t ran = debug_server_requests_run(), taken = debug_server_replies_taken();
    while (debug_server_requests_run() == ran) debug_server_poll();
    while (debug_server_replies_taken() == taken) std::this_thread::yield();
  }
  std::string read_rest() { return loopback_read_all(fd_); }
  static bool whole(const std::string& reply) {
    return reply.size() > 9000000u &&
           reply.rfind("{\"id\":4,\"ok\":true,\"total\":150000,", 0) == 0 &&
           reply.substr(reply.size() - 21) == "],\"emitted\":150000}\n\n";
  }

 private:
  int fd_ = -1;
};

TEST(DebugSocket, APollReturnsWhileAClientReadsNothing) {
  NonReader nonreader;
  ASSERT_TRUE(nonreader.ok());
  nonreader.wait_until_sending();
  // The network thread now sends about 10 MB to a client that reads nothing.
  for (int i = 0; i < 100; ++i) debug_server_poll();
  EXPECT_TRUE(NonReader::whole(nonreader.read_rest()));
}

TEST(DebugSocket, IdleAndNonReadingClientsDoNotHoldTheOthers) {
  // Waits far longer than this test takes: the two clients are certainly still held.
  debug_server_set_client_waits_for_tests(600000, 600000);
  const int idle = Server::connect_client(0);
  ASSERT_GE(idle, 0);
  NonReader nonreader;
  ASSERT_TRUE(nonreader.ok());
  nonreader.wait_until_sending();
  // A third client's ping comes back from the network thread, a fourth's request from the
  // emulation, while both are held.
  EXPECT_EQ(exchange("{\"cmd\":\"ping\",\"id\":1}\n", false), pong(1));
  EXPECT_EQ(exchange("{\"cmd\":\"nope\",\"id\":3}\n"),
            "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n");
  char byte;
  EXPECT_EQ(recv(idle, &byte, 1, MSG_DONTWAIT), -1) << "the idle client is still connected";
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  EXPECT_TRUE(NonReader::whole(nonreader.read_rest())) << "its reply arrives whole";
  close(idle);
  debug_server_set_client_waits_for_tests(0, 0);
}

TEST(DebugSocket, IdleClientsInEverySlotGiveWayToANewOne) {
  // Waits far longer than this test takes: no idle client is dropped for its wait.
  debug_server_set_client_waits_for_tests(600000, 600000);
  const uint64_t dropped = debug_server_clients_dropped();
  int idle[32];
  for (int& s : idle) {
    s = Server::connect_client(0);
    ASSERT_GE(s, 0);
  }
  // Every slot is taken by a client that sends nothing; the next client is still answered, in
  // the place of the idle client that connected first.
  EXPECT_EQ(exchange("{\"cmd\":\"nope\",\"id\":1}\n"),
            "{\"id\":1,\"ok\":false,\"error\":\"unknown command\"}\n");
  EXPECT_EQ(debug_server_clients_dropped(), dropped + 1);
  EXPECT_EQ(loopback_read_all(idle[0]), "") << "the oldest idle client lost its connection";
  char byte;
  EXPECT_EQ(recv(idle[1], &byte, 1, MSG_DONTWAIT), -1) << "the next one is still connected";
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  for (int s : idle) close(s);
  debug_server_set_client_waits_for_tests(0, 0);
}

TEST(DebugSocket, AClientTooSlowForItsWaitLosesItsConnection) {
  debug_server_set_client_waits_for_tests(20, 20);
  struct {
    const char* name;
    std::string bytes;
  } silent[] = {{"nothing sent", ""}, {"half a line", "{\"cmd\":\"no"}};
  for (const auto& c : silent) {
    const uint64_t dropped = debug_server_clients_dropped();
    const int s = Server::connect_client(0);
    ASSERT_GE(s, 0) << c.name;
    if (!c.bytes.empty()) send(s, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    EXPECT_EQ(loopback_read_all(s), "") << c.name << ": closed without a reply";
    close(s);
    EXPECT_EQ(debug_server_clients_dropped(), dropped + 1) << c.name;
  }
  {
    const uint64_t dropped = debug_server_clients_dropped();
    NonReader nonreader;
    ASSERT_TRUE(nonreader.ok());
    nonreader.wait_until_sending();
    while (debug_server_clients_dropped() == dropped) std::this_thread::yield();
    EXPECT_FALSE(NonReader::whole(nonreader.read_rest())) << "cut off";
  }
  debug_server_set_client_waits_for_tests(0, 0);
  EXPECT_EQ(exchange("{\"cmd\":\"nope\",\"id\":8}\n"),
            "{\"id\":8,\"ok\":false,\"error\":\"unknown command\"}\n")
      << "the server serves on";
}

}  // namespace
