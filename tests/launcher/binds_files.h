// Files for the binding-file tests: a scratch folder, whole-file reads and writes, and a way to
// run a writer as a user that folder permissions stop (root writes into any folder).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "binds_mutate.h"
#include "tests/support/child_process.h"
#include "tests/support/ci.h"
#include "tests/support/scoped_cwd.h"

namespace binds_files {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "psx_binds_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(tmpl);
    // An unprivileged child must reach the files inside.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~Scratch() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The working folder for the lifetime of the object, for stores that keep their file there.
using test_env::ScopedCwd;

// Whole-file reads and writes, the same as the fuzzers'.
using binds_mutate::read_text;
using binds_mutate::write_text;

// `text` in a file of the scratch folder, which then takes no new files (the file stays readable
// by everyone).
inline void in_read_only_folder(const Scratch& dir, const std::string& path,
                                const std::string& text) {
  write_text(path, text);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
}

// `text` in a file that only root can read, in a folder where anyone may replace it.
inline void in_unreadable_file(const Scratch& dir, const std::string& path,
                               const std::string& text) {
  write_text(path, text);
  fs::permissions(path, fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);
}

// The file's bytes, made readable first.
inline std::string read_back(const std::string& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return read_text(path);
}

using test_child::run_in_child;
using test_child::run_unprivileged;

// Runs `body` in a child whose files cannot grow past `bytes`, as on a full disk: a write
// beyond fails instead of raising the signal.
inline int run_with_file_size_limit(rlim_t bytes, const std::function<int()>& body) {
  return run_in_child(
      [bytes] {
        const struct rlimit limit = {bytes, bytes};
        return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0;
      },
      body);
}

}  // namespace binds_files

// Runs the body unprivileged and expects its checks to hold; says why when it cannot run.
#define EXPECT_UNPRIVILEGED(...)                                                    \
  do {                                                                              \
    const int rc_ = binds_files::run_unprivileged(__VA_ARGS__);                     \
    if (rc_ < 0) SKIP_OR_FAIL_IN_CI("no unprivileged user to run the writer as");   \
    EXPECT_EQ(rc_, 0) << "a check inside the unprivileged run failed (see stderr)"; \
  } while (0)
