// The save-state module's own state, shared by its slot files and its request/poll halves.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace savestate_detail {

struct Module {
  int configured = 0;
  uint32_t bios_checksum = 0, entry_pc = 0;
  char root[512] = "";
  char dir[512] = "";
  char bios_token[32] = "";
  uint32_t openbios_wordsum = 0;
  char disc_token[32] = "";
};
Module& module();

// Creates the path and all its parents (mode 0755); existing directories are fine.
void ensure_dir(const char* path);

}  // namespace savestate_detail
