// UDP probes. The test wraps bind(2) so that it can count probes and make chosen ports busy
// without depending on what else runs here; every other bind goes to the C library. Probes bind
// only on this machine and send nothing.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>

#include "launcher/launcher_udp_port.h"

namespace {
std::vector<int> g_probed;  // ports asked for, in order
std::set<int> g_busy;       // ports the wrapper refuses
bool g_wrap = false;
}  // namespace

// Defined in the test program, this is found before the C library's function of the same name, so
// the launcher's own calls land here as well as the test's.
extern "C" int bind(int fd, const struct sockaddr* addr, socklen_t len) noexcept {
  using BindFn = int (*)(int, const struct sockaddr*, socklen_t);
  // RTLD_NEXT looks past this definition to the next one in load order. A plain call to bind here
  // would recurse without end. Being static, the lookup runs once.
  static BindFn real = reinterpret_cast<BindFn>(dlsym(RTLD_NEXT, "bind"));
  if (g_wrap && addr && addr->sa_family == AF_INET) {
    int port = ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
    // Recorded before the busy check, so refused probes count too and g_probed shows the full path
    // of a search.
    g_probed.push_back(port);
    if (g_busy.count(port)) {
      errno = EADDRINUSE;
      return -1;
    }
  }
  return real(fd, addr, len);
}

namespace {

class UdpProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    g_probed.clear();
    g_busy.clear();
    g_wrap = true;
  }
  void TearDown() override { g_wrap = false; }
};

TEST_F(UdpProbe, PortsOutsideTheRangeAreNeverProbed) {
  for (int port : {0, -1, 65536}) EXPECT_EQ(launcher_udp_port_available(port), 0) << port;
  EXPECT_TRUE(g_probed.empty());
  // A search from outside the range starts at the default game port instead.
  for (int p = 7777; p < 7777 + 40; ++p) g_busy.insert(p);
  EXPECT_EQ(launcher_udp_find_free_port(0, 0), -1);
  ASSERT_EQ(g_probed.size(), 32u);  // 0 tries means 32
  EXPECT_EQ(g_probed.front(), 7777);
  EXPECT_EQ(g_probed.back(), 7808);
}

TEST_F(UdpProbe, SearchStopsAtTheLastPort) {
  // Only six ports remain from 65530 upwards although 32 tries are allowed. The search ends at
  // 65535 and neither wraps round nor asks for 65536.
  for (int p = 65530; p <= 65535; ++p) g_busy.insert(p);
  EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
  EXPECT_EQ(g_probed, (std::vector<int>{65530, 65531, 65532, 65533, 65534, 65535}));
}

TEST_F(UdpProbe, SearchReturnsTheFirstFreePort) {
  g_busy = {40000, 40001};
  int got = launcher_udp_find_free_port(40000, 5);
  // 40002 is free unless something on this machine holds it; then the next one is taken.
  ASSERT_GE(got, 40002);
  EXPECT_EQ(g_probed.front(), 40000);
  EXPECT_EQ(g_probed.back(), got);
}

TEST_F(UdpProbe, APortHeldByAnotherSocketIsNotAvailable) {
  // The kernel has to decide here, so the wrapper passes everything on.
  g_wrap = false;
  int holder = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int port = ntohs(addr.sin_port);
  EXPECT_EQ(launcher_udp_port_available(port), 0);
  // UDP has no waiting state after close, as TCP has, so the port can be bound again at once.
  close(holder);
  EXPECT_EQ(launcher_udp_port_available(port), 1);
}

TEST_F(UdpProbe, GuestBindTakesTheFirstFreeGuestPort) {
  g_busy = {7778, 7779, 7780};
  char out[32];
  ASSERT_EQ(launcher_udp_prepare_guest_bind(out, sizeof(out)), 0);
  EXPECT_STREQ(out, "0.0.0.0:7781");

  char small[15];
  memset(small, 'Z', sizeof(small));
  EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof(small)), -1);
  EXPECT_EQ(small[0], 'Z');  // nothing written
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);

  // Cleared so that the count covers the last call alone. The guest search starts at 7778, and its
  // 32 tries end at 7809.
  g_probed.clear();
  for (int p = 7778; p <= 7809; ++p) g_busy.insert(p);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(out, sizeof(out)), -1);
  EXPECT_EQ(g_probed.size(), 32u);
}

TEST(UdpEndpoint, PortOfAnEndpointText) {
  // Leading blanks and a sign are accepted and text after the digits is ignored. A missing port,
  // or a value outside 1 to 65535, gives 7777.
  struct Case {
    const char* text;
    int port;
  } cases[] = {
      {"[::1]:7000", 7000}, {"10.0.0.5:9000", 9000}, {"host:", 7777},
      {"nocolon", 7777},    {"h:0", 7777},           {"h:70000", 7777},
      {"", 7777},           {nullptr, 7777},         {"h: 42", 42},
      {"h:+42", 42},        {"h:-5", 7777},          {"h:12ab", 12},
      {"h:65535", 65535},   {"h:65536", 7777},       {"h:99999999999999999999", 7777},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "(null)");
}

TEST(UdpEndpoint, SetPortKeepsTheHostPart) {
  struct Case {
    const char* before;
    size_t capacity;
    int port;
    int result;
    const char* after;
  } cases[] = {
      {":7777", 64, 7780, 0, "0.0.0.0:7780"},
      {"h", 64, 7780, 0, "h:7780"},
      {"[::1]:7000", 64, 7001, 0, "[::1]:7001"},
      {"somehost:1", 8, 7780, -1, "somehos"},  // cut to the capacity
      {"h:1", 3, 7780, -1, "h:1"},             // capacity below 4
      {"h:1", 64, 0, -1, "h:1"},
      {"h:1", 64, 65536, -1, "h:1"},
  };
  for (const Case& c : cases) {
    // The function edits the text in place, so each case works on a fresh copy. The buffer has 64
    // bytes even where the case passes a smaller capacity.
    char buf[64];
    snprintf(buf, sizeof(buf), "%s", c.before);
    EXPECT_EQ(launcher_endpoint_set_port(buf, c.capacity, c.port), c.result) << c.before;
    EXPECT_STREQ(buf, c.after) << c.before;
  }
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 7780), -1);

  char long_host[128];
  // The host is 100 characters long and the buffer has room for all of it, so the cut to 63 comes
  // from a limit on the host and not from the capacity.
  memset(long_host, 'a', 100);
  snprintf(long_host + 100, 28, ":1");
  ASSERT_EQ(launcher_endpoint_set_port(long_host, sizeof(long_host), 7780), 0);
  EXPECT_EQ(std::string(long_host), std::string(63, 'a') + ":7780");
}

}  // namespace
