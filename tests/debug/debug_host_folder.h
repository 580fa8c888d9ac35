// The debug test host (debug_host.cpp) in a fresh copy of the program folder, beside the
// program, so it finds the BIOS, the game and the assets where the program does; the folder
// goes when the test is done. Needs PSX_PROGRAM and PSX_DEBUG_HOST.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "program_runner.h"

class DebugHostFolder {
 public:
  DebugHostFolder() {
    char name[] = "/tmp/psxtrelvik-debug-host.XXXXXX";
    if (!mkdtemp(name)) return;
    dir_ = name;
    const std::filesystem::path bin =
        host_fixtures::copy_program_folder(dir_ / "bin").parent_path();
    const std::filesystem::path host = bin / std::filesystem::path(PSX_DEBUG_HOST).filename();
    std::error_code ec;
    std::filesystem::copy_file(PSX_DEBUG_HOST, host, ec);
    if (!ec) program_ = host.string();
  }
  ~DebugHostFolder() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  DebugHostFolder(const DebugHostFolder&) = delete;
  DebugHostFolder& operator=(const DebugHostFolder&) = delete;
  // Empty when the copy could not be made.
  const std::string& program() const { return program_; }

 private:
  std::filesystem::path dir_;
  std::string program_;
};
