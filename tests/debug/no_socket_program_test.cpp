// The shipped program accepts --debug-port and opens no socket: once it is known to run (its
// guest has started), the port refuses a connection and the process listens on no TCP port.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "loopback.h"
#include "program_runner.h"
#include "report_files.h"

namespace {

// The socket inodes among the process's open files.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> out;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(fd_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      char link[256];
      const ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      const std::string target(link, (size_t)n);
      if (target.rfind("socket:[", 0) == 0) out.insert(target.substr(8, target.size() - 9));
    }
    closedir(d);
  }
  return out;
}

// The local addresses of the TCP sockets in the listening state that the process holds.
std::string listening_tcp(pid_t pid) {
  const std::set<std::string> mine = socket_inodes(pid);
  std::string found;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(f, line);  // the header
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state == "0A" && mine.count(inode)) found += std::string(table) + " " + local + "\n";
    }
  }
  return found;
}

TEST(ShippedProgram, DebugPortOpensNoSocket) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  const int port = loopback_free_port();
  ASSERT_GT(port, 0);
  int connect_errno = 0;
  bool connected = false;
  std::string listeners = "(not looked at)";
  const host_fixtures::ProgramRun r = host_fixtures::run_program_then(
      dir.path(), {}, {"--headless", "--debug-port", std::to_string(port)},
      "psxtrelvik runtime: executing from PC=", [&](pid_t pid) {
        const int s = loopback_connect(port);
        connected = s >= 0;
        connect_errno = errno;
        if (s >= 0) close(s);
        listeners = listening_tcp(pid);
        kill(pid, SIGINT);
      });
  ASSERT_TRUE(r.saw) << r.output;
  EXPECT_FALSE(connected) << "something listens on " << port << "\n" << r.output;
  EXPECT_EQ(connect_errno, ECONNREFUSED);
  EXPECT_EQ(listeners, "") << r.output;
  EXPECT_EQ(r.output.find("debug server"), std::string::npos) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
