// A scratch working directory for tests of files the runtime writes into the current
// directory (the crash line, the crash report), and a whole-file reader.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

inline std::string read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/psx_crash_test.XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    if (getcwd(old_, sizeof(old_)) == nullptr) old_[0] = 0;
    if (!dir_.empty() && chdir(dir_.c_str()) != 0) dir_.clear();
  }
  ~ScratchDir() {
    if (old_[0] && chdir(old_) != 0) perror("chdir");
    if (!dir_.empty()) {
      for (const char* f : {"/psx_crash.txt", "/psx_last_run_report.json", "/psx_last_run_report.json.tmp"})
        unlink((dir_ + f).c_str());
      // The fatal stop's freeze dumps carry the time in their names.
      if (DIR* d = opendir(dir_.c_str())) {
        while (dirent* e = readdir(d))
          if (std::strncmp(e->d_name, "psx_freeze_dump_", 16) == 0) unlink((dir_ + "/" + e->d_name).c_str());
        closedir(d);
      }
      rmdir(dir_.c_str());
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  bool ok() const { return !dir_.empty(); }

 private:
  std::string dir_;
  char old_[4096];
};
