// Automatic compilation of captured overlays: the configured command and paths. No compile is
// ever run by this system; libraries reach the loader through the cache.
#pragma once

#include <stddef.h>
#include <stdint.h>

int autocompile_toolchain_available(void);  // a "gcc", "cc" or "clang" on PATH; computed once
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
void autocompile_configure(const char* command, const char* cwd);
int autocompile_configured(void);
int autocompile_request(void);  // 0: no compile started
int autocompile_busy(void);
void autocompile_poll_main(void);  // once per presented frame
void autocompile_shutdown(void);
const char* autocompile_degraded_reason(void);  // null while none
size_t autocompile_status_json(char* buf, size_t size);  // -> length written
