// The harness as a command, for looking at a run by eye or making a new reference:
//   e2e_capture DISC FRAMES OUT_DIR [--interp] [--skip-shell] [--entry ADDR] [--exe EXE]
//               [--every N]
// boots DISC from reset, runs FRAMES frames (from game start when --entry names the entry,
// else from reset) and writes OUT_DIR/frame_NNNNN.png (the last frame, and every Nth with
// --every) and OUT_DIR/vram.png. The demo's game unit is linked in: without --interp the
// demo runs compiled (give --exe with its executable). Exit status 0 when the frames ran;
// otherwise it also says why the run ended short.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "e2e_harness.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: e2e_capture DISC FRAMES OUT_DIR [--interp] [--skip-shell] [--entry ADDR] [--exe EXE] "
               "[--every N]\n");
}

bool parse_u32(const char* s, uint32_t* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 0);
  if (!*s || *end || v > 0xFFFFFFFFul) return false;
  *out = (uint32_t)v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    usage();
    return 2;
  }
  e2e::DiscRun how;
  how.disc = argv[1];
  how.mode = test_machine::GameCode::Compiled;
  uint32_t every = 0;
  if (!parse_u32(argv[2], &how.frames) || how.frames == 0) {
    std::fprintf(stderr, "e2e_capture: FRAMES must be a positive number, not \"%s\"\n", argv[2]);
    return 2;
  }
  const std::filesystem::path out = argv[3];
  for (int i = 4; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--interp")) {
      how.mode = test_machine::GameCode::Interpreted;
    } else if (!std::strcmp(argv[i], "--skip-shell")) {
      how.boot_skip = true;
    } else if (!std::strcmp(argv[i], "--entry") && has_value && parse_u32(argv[i + 1], &how.game_entry)) {
      ++i;
    } else if (!std::strcmp(argv[i], "--exe") && has_value) {
      how.exe_path = argv[++i];
    } else if (!std::strcmp(argv[i], "--every") && has_value && parse_u32(argv[i + 1], &every)) {
      ++i;
    } else {
      usage();
      return 2;
    }
  }
  for (uint32_t f = every; every && f < how.frames; f += every) how.capture.push_back(f);
  how.capture.push_back(how.frames);

  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    std::fprintf(stderr, "e2e_capture: cannot make %s: %s\n", out.string().c_str(), ec.message().c_str());
    return 1;
  }
  CPUState ctx;
  const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
  if (!r.booted) return 1;
  std::printf("e2e_capture: %llu VBlanks, game %s", (unsigned long long)r.vblanks,
              r.game_started ? "started" : "not started");
  if (r.game_started)
    std::printf(" at 0x%08X after %llu VBlanks", r.game_start_phys, (unsigned long long)r.game_start_vblank);
  std::printf(", %llu frames\n", (unsigned long long)r.frames);
  const std::string short_run = e2e::short_run_reason(how, r);
  if (!short_run.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "e2e_capture: the run ended short: %s\n", short_run.c_str());
  }
  bool ok = e2e::write_vram_png((out / "vram.png").string());
  for (size_t i = 0; i < r.pictures.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05u.png", how.capture[i]);
    ok = e2e::write_png((out / name).string(), r.pictures[i]) && ok;
  }
  return ok && r.frames >= how.frames ? 0 : 1;
}
