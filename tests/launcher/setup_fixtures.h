// Helpers of the setup, job and media tests: a scoped working folder, whole-file reads, the
// running program's folder and its sidecars, and a file-size limit that makes writes fail.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_cwd.h"

namespace setup_fixtures {

namespace fs = std::filesystem;

using test_env::ScopedCwd;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline fs::path program_dir() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

// The sidecars a test left beside the test program.
inline void remove_program_sidecars() {
  for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"}) {
    std::error_code ec;
    fs::remove(program_dir() / name, ec);
  }
}

// While it lives, no file of this process may grow beyond `bytes`: a write past it fails
// (EFBIG) as on a full disk, also for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit lim = old_;
    lim.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  struct rlimit old_;
  void (*old_handler_)(int);
};

// A failed replacement leaves no temporary file behind.
inline void expect_no_temporaries(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

}  // namespace setup_fixtures
