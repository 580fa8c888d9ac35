// The code provider: where run-time guest code comes from. The only provider is the compile
// provider, whose operations here report the configuration and never start a compile.
#pragma once

#include <stdint.h>

struct CodeProvider {
  const char* name;
  int (*configured)(void);
  int (*request)(void);
  int (*busy)(void);
  void (*poll)(void);
};

void code_provider_init(const char* preferred, int toolchain_available);
const CodeProvider* code_provider_active(void);
