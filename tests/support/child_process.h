// Running part of a test in a child process: as a user that permissions stop (root reads and
// writes any file), or with a limit that must not reach the test program itself.
#pragma once

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace test_child {

// Runs `body` (0 = its checks held) in a child process after `prepare` (false: it cannot
// run); the child's result, or -1 when it could not be prepared or did not finish.
inline int run_in_child(const std::function<bool()>& prepare, const std::function<int()>& body) {
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!prepare()) _exit(125);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 125 ? -1 : WEXITSTATUS(status);
}

// Runs `body` as a user without root's right to read and write anything: as ourselves when we
// are not root, else in a child that drops to "nobody".
inline int run_unprivileged(const std::function<int()>& body) {
  if (geteuid() != 0) return body();
  return run_in_child([] { return setgid(65534) == 0 && setuid(65534) == 0 && geteuid() != 0; },
                      body);
}

}  // namespace test_child
