#include "e2e_harness.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "debug/debug_server.h"
#include "devices/cdrom.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_state.h"
#include "host/bringup.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/guest_start.h"
#include "runtime/bios_hle.h"
#include "runtime/fntrace.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

namespace e2e {

namespace {

using namespace test_machine;

const DiscRun* s_how = nullptr;
DiscRunResult* s_res = nullptr;
PsxBiosHleHookFn s_host_hook = nullptr;  // the dispatch hook the guest start installed
void (*s_frame_hook)(uint64_t) = nullptr;
size_t s_next_capture = 0;
uint32_t s_game_entry = 0;  // the run's game entry: DiscRun::game_entry or its game.toml's

uint32_t game_entry_phys() { return s_game_entry & 0x1FFFFFFFu; }

__attribute__((noinline)) void note_game_start_now(uint32_t phys) {
  s_res->game_started = true;
  s_res->game_start_phys = phys;
  s_res->game_start_vblank = s_res->vblanks;
  s_res->game_start_cycle = psx_get_cycle_count();
}

void note_game_start(uint32_t phys) {
  if (s_res->game_started || !fntrace_is_game_started()) return;
  note_game_start_now(phys);
}

// Frames count from game start; a run that names no entry counts them from reset.
uint64_t frames_now() {
  if (game_entry_phys() == 0) return s_res->vblanks;
  return s_res->game_started ? s_res->vblanks - s_res->game_start_vblank : 0;
}

// The dispatch hook: counts and the caller's watch, then the host's own (the BIOS
// shortcuts). fntrace has already seen the address, so a start it marked shows here.
int harness_hook(CPUState* ctx, uint32_t phys) {
  const uint32_t shell = psx_bios_image.shell_entry_phys;
  if (shell != 0 && phys == shell) ++s_res->shell_calls;
  if (!s_res->game_started && fntrace_is_game_started()) note_game_start_now(phys);
  if (s_how->dispatch_watch && !run_ending() && s_how->dispatch_watch(ctx, phys)) run_end(End::Watch, true);
  if (s_host_hook && s_host_hook(ctx, phys)) {
    if (phys == psx_bios_image.shell_entry_phys) ++s_res->shells_skipped;
    return 1;
  }
  return 0;
}

// After the host's VBlank work: count, take the pictures asked for, the test's hook; the
// frame limit stops the guest here.
int after_vblank(uint64_t) {
  ++s_res->vblanks;
  note_game_start(0);
  const uint64_t f = frames_now();
  s_res->frames = f;
  while (s_next_capture < s_how->capture.size() && s_how->capture[s_next_capture] <= f) {
    if (s_how->capture[s_next_capture] == f) s_res->pictures.push_back(display_picture());
    ++s_next_capture;
  }
  if (s_frame_hook) s_frame_hook(s_res->vblanks);
  if (s_how->frames == 0 || f < s_how->frames || run_ending()) return 0;
  run_end(End::Watch, false);  // the host leaves the guest at this VBlank
  return 1;
}

uint8_t widen5(uint32_t v) { return (uint8_t)((v << 3) | (v >> 2)); }

// stb writes straight to the path; a temp name and a rename keep a half-written file away.
bool write_rgb(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
  const std::string tmp = path + ".tmp";
  if (!stbi_write_png(tmp.c_str(), w, h, 3, rgb.data(), w * 3)) {
    fprintf(stderr, "e2e: cannot write %s\n", tmp.c_str());
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    fprintf(stderr, "e2e: cannot rename %s to %s: %s\n", tmp.c_str(), path.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

void set_frame_hook(void (*hook)(uint64_t)) { s_frame_hook = hook; }

DiscRunResult run_disc(CPUState* ctx, const DiscRun& how) {
  DiscRunResult res;
  s_how = &how;
  s_res = &res;
  s_next_capture = 0;
  s_game_entry = how.game_entry;
  std::string own_state_dir;
  const uint64_t unknown_at_start = crash_trace_unknown_seq_get();
  auto finish = [&]() {
    res.unknown_dispatches = crash_trace_unknown_seq_get() - unknown_at_start;
    if (res.unknown_dispatches) {
      UnknownDispatchRecord last{};
      crash_trace_unknown_get(&last, crash_trace_unknown_seq_get() - 1);
      res.last_unknown_dispatch = last.addr;
    }
    gpu_set_vblank_callback(nullptr);
    std::error_code ec;
    if (!own_state_dir.empty()) std::filesystem::remove_all(own_state_dir, ec);
    psx_bios_hle_configure(0, 0);
    psx_device_table_set(nullptr);
    cdrom_test_set_spin_up(0);
    res.frames = frames_now();
    s_how = nullptr;
    s_res = nullptr;
    return res;
  };

  // What the program would take from its configuration: BIOS, disc, folders, the game's
  // entry (where the start of the game is detected) and, for compiled runs, its executable
  // for the guard that lets compiled game code run.
  const bool compiled = how.mode == GameCode::Compiled && has_game_unit();
  LaunchState ls;
  ls.bios_path = BIOS_IMAGE;
  ls.disc_path = how.disc;
  if (how.state_dir.empty()) {
    char dir[] = "/tmp/e2e_state_XXXXXX";
    if (!mkdtemp(dir)) {
      fprintf(stderr, "e2e: cannot make a state folder: %s\n", strerror(errno));
      return finish();
    }
    own_state_dir = dir;
  }
  ls.state_dir = how.state_dir.empty() ? own_state_dir : how.state_dir;
  ls.entry_pc = how.game_entry;
  ls.fast_boot = how.boot_skip;
  if (!how.game_toml.empty()) {
    CommandLineOptions cl;
    cl.game_path = how.game_toml.c_str();
    if (!config_merge_game_toml(cl, nullptr, &ls)) return finish();
    ls.bios_path = BIOS_IMAGE;
    ls.fast_boot = how.boot_skip;
    s_game_entry = ls.entry_pc;
  } else if (compiled && !how.exe_path.empty()) {
    Exe exe;
    if (!parse_exe(read_file(how.exe_path), &exe)) {
      fprintf(stderr, "e2e: %s is not a PS-X EXE\n", how.exe_path.c_str());
      return finish();
    }
    ls.has_game_config = true;
    ls.exe_path = how.exe_path;
    ls.load_address = exe.t_addr;
  }
  // What only a test injects: the game code, headless on the software rasteriser, the watch
  // in the device service, the harness's work after the host's at every VBlank.
  BringupInjection inj;
  inj.game_unit = compiled;
  // A game.toml has set the routing bounds as the program's would.
  inj.overlay_floor = !how.game_toml.empty() ? 0u : compiled ? 0x98000u : 0x10000u;
  inj.headless = true;
  inj.renderer = 0;
  inj.devices = watch_devices();
  inj.after_vblank = after_vblank;
  inj.first_session_hooks = false;
  cdrom_test_set_spin_up(how.spin_up_frames);
  if (!bringup_machine(&ls, ls.bios_path, false, inj) || !bringup_host(ls, inj)) return finish();
  guest_start_prepare(ctx, ls, nullptr);
  if (how.boot_skip && !psx_bios_hle_boot_skip_enabled()) {
    fprintf(stderr, "e2e: the BIOS has no shell anchor to skip\n");
    return finish();
  }
  s_host_hook = g_psx_bios_hle_hook;
  g_psx_bios_hle_hook = harness_hook;
  res.booted = true;

  Limits l;
  l.max_cycles = how.max_cycles;
  l.ram_watch = how.ram_watch;
  run_begin(l);
  guest_start_run(ctx);
  res.run = run_result();
  g_psx_bios_hle_hook = s_host_hook;
  return finish();
}

std::string short_run_reason(const DiscRun& how, const DiscRunResult& r) {
  if (how.frames == 0 || r.frames >= how.frames) return "";
  char line[320];
  const char* end = r.run.end == End::OutOfCycles ? "the cycle limit came"
                    : r.run.end == End::Returned  ? "the guest code ended with nothing left to run"
                                                  : "a watch ended the run";
  int n = std::snprintf(line, sizeof line, "%s after %llu VBlanks, at frame %llu of %u", end,
                        (unsigned long long)r.vblanks, (unsigned long long)r.frames, how.frames);
  const uint32_t entry = s_game_entry;  // the last run's, from how or its game.toml
  if (!r.game_started && entry && n > 0 && (size_t)n < sizeof line)
    n += std::snprintf(line + n, sizeof line - (size_t)n, "; the game's entry 0x%08X was never reached", entry);
  if (r.unknown_dispatches && n > 0 && (size_t)n < sizeof line)
    std::snprintf(line + n, sizeof line - (size_t)n,
                  "; it went on past %llu jump%s to an address with no code, the last to 0x%08X",
                  (unsigned long long)r.unknown_dispatches, r.unknown_dispatches == 1 ? "" : "s",
                  r.last_unknown_dispatch);
  return line;
}

Picture display_picture() {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  Picture p;
  p.width = info.width;
  p.height = info.depth24 ? info.frame_height : info.height;
  if (p.width <= 0 || p.height <= 0) return Picture{};
  p.argb.assign((size_t)p.width * (size_t)p.height, 0xFF000000u);
  if (info.disabled) return p;
  for (int32_t y = 0; y < p.height; ++y) {
    uint32_t* row = &p.argb[(size_t)y * (size_t)p.width];
    if (info.depth24) {
      // Blank rows above the picture, then VRAM rows past the ones cut off at the top.
      const int32_t src = y - info.frame_top + info.vram_skip;
      if (y >= info.frame_top && src < info.height + info.vram_skip)
        gpu_depth24_present_row(&info, (uint32_t)src, row, (uint32_t)p.width);
    } else {
      for (int32_t x = 0; x < p.width; ++x) row[x] = gpu_display_pixel_argb(&info, (uint32_t)x, (uint32_t)y);
    }
  }
  return p;
}

bool write_png(const std::string& path, const Picture& p) {
  if (p.width <= 0 || p.height <= 0) return false;
  std::vector<uint8_t> rgb((size_t)p.width * (size_t)p.height * 3);
  for (size_t i = 0; i < p.argb.size(); ++i) {
    rgb[3 * i] = (uint8_t)(p.argb[i] >> 16);
    rgb[3 * i + 1] = (uint8_t)(p.argb[i] >> 8);
    rgb[3 * i + 2] = (uint8_t)p.argb[i];
  }
  return write_rgb(path, p.width, p.height, rgb);
}

bool write_vram_png(const std::string& path) {
  std::vector<uint8_t> rgb(1024 * 512 * 3);
  for (size_t i = 0; i < 1024 * 512; ++i) {
    const uint16_t v = vram[i];
    rgb[3 * i] = widen5(v & 31u);
    rgb[3 * i + 1] = widen5((v >> 5) & 31u);
    rgb[3 * i + 2] = widen5((v >> 10) & 31u);
  }
  return write_rgb(path, 1024, 512, rgb);
}

bool read_png(const std::string& path, Picture* out) {
  int w = 0, h = 0, n = 0;
  uint8_t* px = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (!px) return false;
  out->width = w;
  out->height = h;
  out->argb.resize((size_t)w * (size_t)h);
  for (size_t i = 0; i < out->argb.size(); ++i)
    out->argb[i] = 0xFF000000u | (uint32_t)px[3 * i] << 16 | (uint32_t)px[3 * i + 1] << 8 | px[3 * i + 2];
  stbi_image_free(px);
  return true;
}

uint64_t differing_pixels(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return (uint64_t)std::max(a.argb.size(), b.argb.size());
  uint64_t n = 0;
  for (size_t i = 0; i < a.argb.size(); ++i) n += a.argb[i] != b.argb[i];
  return n;
}

}  // namespace e2e
