// The whole test machine (debug_machine) as a child process of a test, with the debug server
// on a free loopback port, and a client's requests to it over a real socket.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

// debug_machine (or another program: the real one) as a child process, its standard output
// and error read by a thread of ours.
class Machine {
 public:
#ifdef DEBUG_MACHINE
  Machine(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : Machine(DEBUG_MACHINE, args, env) {}
#endif
  Machine(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        std::lock_guard<std::mutex> lock(m_);
        if (n > 0) out_.append(buf, (size_t)n);
        cv_.notify_all();
      }
      close(fd);
      std::lock_guard<std::mutex> lock(m_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~Machine() {
    if (pid_ > 0 && status_ == -2) {
      kill(pid_, SIGKILL);  // a test that failed half-way leaves nothing running
      wait_exit();
    }
    if (reader_.joinable()) reader_.join();
  }
  // Waits for the first of the texts to appear -> its index, or -1 when the output ended first.
  int wait_for(const std::vector<std::string>& texts) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      for (size_t i = 0; i < texts.size(); ++i)
        if (out_.find(texts[i]) != std::string::npos) return (int)i;
      if (ended_) return -1;
      cv_.wait(lock);
    }
  }
  bool wait_for(const std::string& text) { return wait_for(std::vector<std::string>{text}) == 0; }
  // -> the exit status, -1 when it did not exit normally.
  int wait_exit() {
    if (status_ != -2) return status_;
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (reader_.joinable()) reader_.join();
    return status_;
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(m_);
    return out_;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -2;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string out_;
  bool ended_ = false;
};

inline std::string listening_line(int port) {
  return "psxtrelvik: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n";
}

#ifdef DEBUG_MACHINE
// Starts the machine on a free port -> the port, with the machine listening (0 when no port
// could be had: another program took each one first).
// `more` follows the port and the disc on the command line.
inline int start_listening(std::unique_ptr<Machine>* m, const std::string& disc,
                           const std::vector<std::string>& env,
                           const std::vector<std::string>& more = {}) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = loopback_free_port();
    std::vector<std::string> args = {std::to_string(port), disc};
    args.insert(args.end(), more.begin(), more.end());
    m->reset(new Machine(args, env));
    const std::string failed = "psxtrelvik: debug server bind(" + std::to_string(port) + ") FAILED";
    if ((*m)->wait_for({listening_line(port), failed}) == 0) return port;
    m->reset();
  }
  return 0;
}
#endif

// One request over a fresh connection: the bytes sent (the sending side closed when
// `close_send`), everything read until the server closes.
inline std::string request(int port, const std::string& bytes, bool close_send = false) {
  const int s = loopback_connect(port);
  if (s < 0) return "connect failed";
  send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (close_send) shutdown(s, SHUT_WR);
  const std::string out = loopback_read_all(s);
  close(s);
  return out;
}
