/*
 * Builds what the mod runtime tests install: package folders written straight into place, and
 * patches encoded by running xdelta3 as a child process. The manifest records the hashes of the
 * patch and of the output, so both must exist before it is composed.
 */
#include "mod_runtime_fixtures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "disc_fixtures.h"
#include "mods/mod_package_rules.h"

extern char** environ;

namespace fs = std::filesystem;

namespace mods_test {

std::string xdelta3_path() {
#ifdef PSX_XDELTA3
  return PSX_XDELTA3;
#else
  return "";
#endif
}

bool run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the child's start; the cast only suits
  // posix_spawn's signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first argument must be a path.
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  // A signal may interrupt the wait; giving up then would leave the child unreaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool make_vcdiff(const fs::path& source, const fs::path& target, const fs::path& patch) {
  return run_tool(
      {xdelta3_path(), "-e", "-f", "-s", source.string(), target.string(), patch.string()});
}

fs::path write_package(const fs::path& mods, const std::string& id, const std::string& manifest,
                       const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                       const std::string& version) {
  const fs::path dir = mods / "packages" / id / version;
  disc_fixtures::write_text(dir / "manifest.toml", manifest);
  for (const auto& [name, bytes] : files) disc_fixtures::write_bytes(dir / name, bytes);
  return dir;
}

std::string derived_disc_manifest(const std::string& id, const std::string& game_id,
                                  const std::vector<uint8_t>& patch,
                                  const std::vector<uint8_t>& output) {
  using PSXTrelvikV4::fingerprint_text;
  // The version is fixed at 1.0.0, which matches write_package's default folder.
  return "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n\n[[target]]\ngame_id = \"" + game_id +
         "\"\n\n[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
         fingerprint_text(patch) + "\"\noutput_size = " + std::to_string(output.size()) +
         "\noutput_sha256 = \"" + fingerprint_text(output) + "\"\n";
}

}  // namespace mods_test
