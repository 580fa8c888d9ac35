// The overlay compile tier, the autocompile configuration and the code provider.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/guest_code/autocompile.h"
#include "runtime/guest_code/code_provider.h"
#include "runtime/guest_code/overlay_backend.h"

namespace {

// Picks the compile tier for overlays, keeps the autocompile settings in fixed buffers and answers
// status queries. overlay_backend_resolve weighs the PSX_OVERLAY_BACKEND variable, the caller's
// preference and the toolchain flag, then stores the result and a message for the two getters,
// which give 0 and an empty string before that call. The autocompile functions share static
// buffers that stay empty until they are configured. autocompile_toolchain_available searches PATH
// once and keeps its answer.
int s_active = 0;
char s_msg[256];
char s_command[4096], s_cwd[512], s_cache[512], s_captures[512];
char s_degraded[600];
// -1 means PATH has not been searched yet; 0 and 1 are kept for the life of the process.
int s_toolchain = -1;

// Null, empty and unknown names give 0, and so does "auto"; the resolver takes 0 as the automatic
// choice.
int code_of(const char* name) {
  if (!name || !name[0]) return 0;
  if (strcmp(name, "gcc") == 0) return 1;
  if (strcmp(name, "tcc") == 0) return 3;
  if (strcmp(name, "auto-no-gcc") == 0) return 4;
  return 0;
}

// Null clears the destination and a long source is cut to size - 1 characters, so the buffer ends
// up terminated either way.
void copy_in(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src ? src : "");
}

const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};

}  // namespace

const char* overlay_backend_name(int backend) {
  switch (backend) {
    case 1:
      return "gcc";
    case 3:
      return "tcc";
    case 4:
      return "auto-no-gcc";
    default:
      return "auto";
  }
}

// A known word in the environment wins over preferred. With preferred "auto-no-gcc", the variable
// unset and toolchain 1, wanted is 4, so effective is 3 and the message reads want=auto-no-gcc
// effective=tcc. An explicit "gcc" gives 1 even when toolchain is 0.
int overlay_backend_resolve(const char* preferred, int toolchain) {
  int wanted = code_of(preferred);
  const char* want = wanted == 1 ? "gcc" : wanted == 3 ? "tcc" : wanted == 4 ? "auto-no-gcc" : "auto";
  int effective;
  const char* env = getenv("PSX_OVERLAY_BACKEND");
  int decided = 0;
  if (env && env[0]) {
    decided = 1;
    if (strcmp(env, "gcc") == 0) {
      effective = 1;
      want = "gcc";
    } else if (strcmp(env, "tcc") == 0) {
      effective = 3;
      want = "tcc";
    } else if (strcmp(env, "auto-no-gcc") == 0) {
      effective = 3;
      want = "auto-no-gcc";
    } else if (strcmp(env, "auto") == 0) {
      effective = toolchain ? 1 : 3;
      want = "auto";
    } else {
      decided = 0;  // an unknown word changes nothing
    }
  }
  if (!decided) {
    if (wanted == 4) effective = 3;
    else if (wanted == 1 || wanted == 3) effective = wanted;
    else effective = toolchain ? 1 : 3;
  }
  s_active = effective;
  snprintf(s_msg, sizeof s_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)", want,
           effective == 1 ? "gcc" : "tcc", toolchain);
  return effective;
}

int overlay_backend_active(void) {
  return s_active;
}
const char* overlay_backend_last_msg(void) {
  return s_msg;
}

void code_provider_init(const char* preferred, int toolchain) {
  overlay_backend_resolve(preferred, toolchain);
}
const CodeProvider* code_provider_active(void) {
  return &s_gcc;
}

void autocompile_configure(const char* command, const char* cwd) {
  copy_in(s_command, sizeof s_command, command);
  copy_in(s_cwd, sizeof s_cwd, cwd);
}
void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
  copy_in(s_cache, sizeof s_cache, cache_dir);
  copy_in(s_captures, sizeof s_captures, captures);
}
int autocompile_configured(void) {
  return s_command[0] != 0;
}
int autocompile_request(void) {
  return 0;
}
int autocompile_busy(void) {
  return 0;
}
void autocompile_poll_main(void) {}
void autocompile_shutdown(void) {}
const char* autocompile_degraded_reason(void) {
  return s_degraded[0] ? s_degraded : nullptr;
}

int autocompile_toolchain_available(void) {
  if (s_toolchain >= 0) return s_toolchain;
  s_toolchain = 0;
  const char* path = getenv("PATH");
  static const char* const kNames[] = {"gcc", "cc", "clang"};
  // For /usr/bin:/bin the first entry has n = 8; p then lands on the colon and steps over it. An
  // empty entry has n = 0 and is skipped, but the step over its colon still moves p on.
  for (const char* p = path ? path : ""; *p && !s_toolchain;) {
    const char* e = strchr(p, ':');
    const size_t n = e ? (size_t)(e - p) : strlen(p);
    // With n at most 479, the slash, the longest name and the terminator fit: 479 + 1 + 5 + 1 =
    // 486 of 512 bytes.
    if (n > 0 && n < 480) {
      for (const char* name : kNames) {
        char f[512];
        snprintf(f, sizeof f, "%.*s/%s", (int)n, p, name);
        if (FILE* h = fopen(f, "rb")) {
          fclose(h);
          s_toolchain = 1;
          break;
        }
      }
    }
    p += n;
    if (*p == ':') ++p;
  }
  return s_toolchain;
}

size_t autocompile_status_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  char reason[720];
  size_t r = 0;
  for (const unsigned char* s = (const unsigned char*)s_degraded; *s && r + 7 < sizeof reason && r < 712; ++s) {
    if (*s == '\t') r += (size_t)snprintf(reason + r, sizeof reason - r, "\\t");
    else if (*s == '\n') r += (size_t)snprintf(reason + r, sizeof reason - r, "\\n");
    else if (*s == '\r') continue;
    else if (*s == '"' || *s == '\\') r += (size_t)snprintf(reason + r, sizeof reason - r, "\\%c", *s);
    else if (*s < 0x20 || *s >= 0x80) r += (size_t)snprintf(reason + r, sizeof reason - r, "\\u%04x", *s);
    else reason[r++] = (char)*s;
  }
  reason[r] = 0;
  const int n = snprintf(
      buf, size,
      "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"idle\",\"runs\":0,"
      "\"fails\":0,\"rescans\":0,\"last_exit\":-1,\"consecutive_fails\":0,\"retry_ms\":0,\"shard_ok\":0,"
      "\"shard_fail\":0,\"shard_skipped\":0,\"shard_fail_total\":0,\"shard_result_seen\":0,"
      "\"publish_ready\":0,\"publish_ready_highwater\":0,\"publish_preparing\":0,"
      "\"publish_prepare_count\":0,\"publish_prepare_fail\":0,\"publish_prepare_retry\":0,"
      "\"publish_prepare_giveup\":0,\"publish_prepare_total_us\":0,\"publish_prepare_max_us\":0,"
      "\"publish_prepare_last_us\":0,\"output_tail\":\"\"}",
      s_degraded[0] ? 1 : 0, reason, autocompile_configured());
  if (n < 0) return 0;
  return (size_t)n < size ? (size_t)n : size - 1;
}
