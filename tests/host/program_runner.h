// The real program run as a user would start it, for the front end's tests.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace host_fixtures {

struct ProgramRun {
  bool saw = false;    // the awaited line appeared (always true without one)
  int status = -1;     // exit status; -1 when the process did not exit normally
  std::string output;  // standard output and error together
};

// The program folder as the build makes it (the program, the demo's game, disc and BIOS, the
// launcher's pictures and fonts, the patch tool's link) copied into `to`, which it creates; what
// runs wrote beside the build's program (settings, key bindings, cards, mods, BIOS state) stays
// behind. Returns the copy's program.
std::filesystem::path copy_program_folder(const std::filesystem::path& to);

// Runs the program in `cwd` with `env` added, from a copy of its folder made for the run, so
// neither a player's settings beside the build's program nor an earlier test's reach it. With `until`, reads until that text appears and
// then sends `sig`; without, lets it end by itself. `mem_limit` caps the address space (0: none),
// so a size taken from a file and allocated unchecked ends the process instead of passing unseen.
// The long wait for output is only a guard against a hang.
ProgramRun run_program(const std::filesystem::path& cwd, const std::vector<std::string>& env,
                       const std::vector<std::string>& args, const std::string& until = "",
                       int sig = SIGINT, rlim_t mem_limit = 0);
// The same, but once `until` appears `then` acts on the running process instead of a signal;
// the run then goes on to its own end.
ProgramRun run_program_then(const std::filesystem::path& cwd, const std::vector<std::string>& env,
                            const std::vector<std::string>& args, const std::string& until,
                            const std::function<void(pid_t)>& then);
// A copy of the program elsewhere (a program folder the test made), or another program by its
// path (not looked up), left to end by itself.
ProgramRun run_program_copy(const std::filesystem::path& program, const std::filesystem::path& cwd,
                            const std::vector<std::string>& env,
                            const std::vector<std::string>& args);
// Another program (one a test built elsewhere), read until `until` appears and then sent `sig`.
ProgramRun run_program_at(const std::filesystem::path& program, const std::filesystem::path& cwd,
                          const std::vector<std::string>& env, const std::vector<std::string>& args,
                          const std::string& until, int sig = SIGINT);
// The same, but once `until` appears `then` acts on the running process.
ProgramRun run_program_at_then(const std::filesystem::path& program, const std::filesystem::path& cwd,
                               const std::vector<std::string>& env, const std::vector<std::string>& args,
                               const std::string& until, const std::function<void(pid_t)>& then);

}  // namespace host_fixtures
