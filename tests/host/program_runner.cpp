#include "program_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "tests/support/sanitizer_build.h"

namespace host_fixtures {

namespace {

// The program's own line when SDL could not reach the display at start-up.
constexpr const char* kNoVideoDevice = "SDL_Init failed: No available video device";

ProgramRun run_once(const std::filesystem::path& program, const std::filesystem::path& cwd,
                    const std::vector<std::string>& env, const std::vector<std::string>& args,
                    const std::string& until, const std::function<void(pid_t)>& then,
                    rlim_t mem_limit) {
  ProgramRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    unsetenv("PSX_HEADLESS");
    unsetenv("PSX_NO_LAUNCHER");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (mem_limit != 0 && !k_sanitizer_build) {
      const rlimit lim = {mem_limit, mem_limit};
      setrlimit(RLIMIT_AS, &lim);
    } else if (mem_limit != 0) {
      // AddressSanitizer reserves terabytes of shadow at start-up, which no address-space
      // limit admits; its allocator's own limit refuses a larger single allocation instead.
      const char* was = getenv("ASAN_OPTIONS");
      const std::string opts = std::string(was && was[0] ? was : "") + (was && was[0] ? ":" : "") +
                               "allocator_may_return_null=1:max_allocation_size_mb=" +
                               std::to_string(mem_limit >> 20);
      setenv("ASAN_OPTIONS", opts.c_str(), 1);
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[65536];
  bool open = true;
  r.saw = until.empty();
  while (open && !r.saw) {
    if (r.output.find(kNoVideoDevice) != std::string::npos) break;
    pollfd p = {fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, 300000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // hang guard only
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      open = false;
    else
      r.output.append(buf, size_t(n));
    r.saw = r.output.find(until) != std::string::npos;
  }
  const bool refused = r.output.find(kNoVideoDevice) != std::string::npos;
  if (!until.empty() && !refused) then(pid);
  bool hung = false;
  while (open) {
    // Five silent minutes: the program hangs. Stopping it here fails the test with the output
    // so far, where waiting on would hold the whole run.
    pollfd p = {fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, 300000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      hung = true;
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, size_t(n));
  }
  close(fds[0]);
  int st = 0;
  pid_t done;
  while ((done = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
  }
  if (done != pid) {
    // Never leave the program running behind a test that has given up on it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    r.output += "\nprogram_runner: the program could not be waited for; killed\n";
    r.status = -1;
    return r;
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (hung) {
    r.output += "\nprogram_runner: no output for five minutes; the program was killed\n";
    r.status = -1;
  }
  return r;
}

// A virtual X server under a full parallel test run now and then refuses a new client at
// once. That is the machine, not the program: such a start is tried again (and said so), at
// most twice; whatever the last start gives is the result.
ProgramRun run(const std::filesystem::path& program, const std::filesystem::path& cwd,
               const std::vector<std::string>& env, const std::vector<std::string>& args,
               const std::string& until, const std::function<void(pid_t)>& then,
               rlim_t mem_limit) {
  ProgramRun r = run_once(program, cwd, env, args, until, then, mem_limit);
  for (int retry = 0; retry < 2 && getenv("DISPLAY") &&
                      r.output.find(kNoVideoDevice) != std::string::npos;
       ++retry) {
    fprintf(stderr, "program_runner: the display refused the program at start-up; starting it again\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r = run_once(program, cwd, env, args, until, then, mem_limit);
  }
  return r;
}

// A fresh copy of the build's program folder for one run, removed after it.
class FreshProgram {
 public:
  FreshProgram() {
    char name[] = "/tmp/psxtrelvik-program.XXXXXX";
    if (mkdtemp(name)) {
      dir_ = name;
      program_ = copy_program_folder(dir_ / "bin");
    }
  }
  ~FreshProgram() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  FreshProgram(const FreshProgram&) = delete;
  FreshProgram& operator=(const FreshProgram&) = delete;
  // Without a folder for the copy the run starts nothing and ends with status 127.
  const std::filesystem::path& program() const { return program_; }

 private:
  std::filesystem::path dir_, program_;
};

}  // namespace

std::filesystem::path copy_program_folder(const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  const fs::path from = fs::path(PSX_PROGRAM).parent_path();
  fs::create_directories(to);
  for (const char* made : {"psxtrelvik", "game.toml", "DEMO.EXE", "demo_disc.cue", "demo_disc.bin", "bios",
                           "assets", ".gitignore", "xdelta3"}) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from / made, ec))) continue;
    fs::copy(from / made, to / made, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  return to / fs::path(PSX_PROGRAM).filename();
}

ProgramRun run_program(const std::filesystem::path& cwd, const std::vector<std::string>& env,
                       const std::vector<std::string>& args, const std::string& until, int sig,
                       rlim_t mem_limit) {
  const FreshProgram fresh;
  return run(fresh.program(), cwd, env, args, until, [sig](pid_t pid) { kill(pid, sig); }, mem_limit);
}

ProgramRun run_program_then(const std::filesystem::path& cwd, const std::vector<std::string>& env,
                            const std::vector<std::string>& args, const std::string& until,
                            const std::function<void(pid_t)>& then) {
  const FreshProgram fresh;
  return run(fresh.program(), cwd, env, args, until, then, 0);
}

ProgramRun run_program_copy(const std::filesystem::path& program, const std::filesystem::path& cwd,
                            const std::vector<std::string>& env,
                            const std::vector<std::string>& args) {
  return run(program, cwd, env, args, "", [](pid_t) {}, 0);
}

ProgramRun run_program_at(const std::filesystem::path& program, const std::filesystem::path& cwd,
                          const std::vector<std::string>& env, const std::vector<std::string>& args,
                          const std::string& until, int sig) {
  return run(program, cwd, env, args, until, [sig](pid_t pid) { kill(pid, sig); }, 0);
}

ProgramRun run_program_at_then(const std::filesystem::path& program, const std::filesystem::path& cwd,
                               const std::vector<std::string>& env, const std::vector<std::string>& args,
                               const std::string& until, const std::function<void(pid_t)>& then) {
  return run(program, cwd, env, args, until, then, 0);
}

}  // namespace host_fixtures
