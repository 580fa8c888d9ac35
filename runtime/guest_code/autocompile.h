// Automatic compilation of captured overlays. Not built yet: until it lands, each caller's library
// holds a weak stand-in that does the least (see the *_standins.cpp files and
// tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

int autocompile_toolchain_available(void);
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
void autocompile_configure(const char* command, const char* cwd);
void autocompile_shutdown(void);
