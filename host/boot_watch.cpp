/*
 * Polls the POST code each frame and reports a new boot-problem code of the bundled BIOS on
 * stderr. The tick compares the code with s_told, checks whose BIOS is running, then looks up the
 * sentence; the reset clears s_told for the next boot.
 */
#include "host/boot_watch.h"

#include <cstdio>

#include "bios/include/boot_problem.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_backend.h"

namespace {

uint8_t s_told = 0;  // the code last printed; 0 none

// Another BIOS may use the register for its own progress codes: only ours is read.
bool bios_is_ours(void) {
  return psx_bios_image.bundled == 1 && psx_bios_image.image_wordsum != 0 &&
         memory_get_bios_checksum() == psx_bios_image.image_wordsum;
}

}  // namespace

const char* boot_watch_sentence(uint8_t code) {
  switch (code) {
#define BOOT_WATCH_CASE(code, name, words, sentence) \
  case code:                                         \
    return sentence;
    BOOT_PROBLEMS(BOOT_WATCH_CASE)
#undef BOOT_WATCH_CASE
    default:
      return nullptr;
  }
}

void boot_watch_tick(void) {
  const uint8_t code = memory_get_post_code();
  if (code == s_told) return;
  if (code == 0 || !bios_is_ours()) {
    // Zero is remembered too: a code held for many frames prints once, but the same code after a
    // zero prints again.
    s_told = code;
    return;
  }
  s_told = code;
  const char* sentence = boot_watch_sentence(code);
  if (!sentence) return;
  if (code == BOOT_PROBLEM_PROGRAM_ENDED)
    std::fprintf(stderr, "psxtrelvik: the game has ended: %s\n", sentence);
  else
    std::fprintf(stderr, "psxtrelvik: the BIOS cannot boot the disc: %s\n", sentence);
  std::fflush(stderr);
}

void boot_watch_reset_for_boot(void) { s_told = 0; }
