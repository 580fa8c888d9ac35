#include "e2e_harness.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "gpu/gpu_display.h"
#include "gpu/gpu_pixels.h"
#include "gpu/gpu_state.h"
#include "runtime/bios_hle.h"
#include "runtime/fntrace.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_dispatch.h"

namespace e2e {

namespace {

using namespace test_machine;

const DiscRun* s_how = nullptr;
DiscRunResult* s_res = nullptr;
PsxBiosHleHookFn s_machine_hook = nullptr;  // the test machine's own dispatch hook
void (*s_frame_hook)(uint64_t) = nullptr;
size_t s_next_capture = 0;
std::vector<uint8_t> s_text_image;  // registered with the guard, so it outlives the run

uint32_t game_entry_phys() { return s_how->game_entry & 0x1FFFFFFFu; }

void note_game_start(uint32_t phys) {
  if (s_res->game_started || !fntrace_is_game_started()) return;
  s_res->game_started = true;
  s_res->game_start_phys = phys;
  s_res->game_start_vblank = s_res->vblanks;
  s_res->game_start_cycle = psx_get_cycle_count();
}

// Frames count from game start; a run that names no entry counts them from reset.
uint64_t frames_now() {
  if (game_entry_phys() == 0) return s_res->vblanks;
  return s_res->game_started ? s_res->vblanks - s_res->game_start_vblank : 0;
}

// The dispatcher's hook: the machine's watch first, then the BIOS shortcuts as the program
// installs them. fntrace has already seen the address, so a start it marked shows here.
int harness_hook(CPUState* ctx, uint32_t phys) {
  if (psx_bios_image.shell_entry_phys != 0 && phys == psx_bios_image.shell_entry_phys) ++s_res->shell_calls;
  note_game_start(phys);
  if (s_machine_hook && s_machine_hook(ctx, phys)) return 1;
  if (psx_bios_hle_enabled() || psx_bios_hle_boot_skip_enabled()) {
    if (bios_hle_dispatch(ctx, phys)) {
      if (phys == psx_bios_image.shell_entry_phys) ++s_res->shells_skipped;
      return 1;
    }
  }
  return 0;
}

// The VBlank host callback of the headless run: count, take the pictures asked for.
void on_vblank(void) {
  ++s_res->vblanks;
  note_game_start(0);
  const uint64_t f = frames_now();
  s_res->frames = f;
  while (s_next_capture < s_how->capture.size() && s_how->capture[s_next_capture] <= f) {
    if (s_how->capture[s_next_capture] == f) s_res->pictures.push_back(display_picture());
    ++s_next_capture;
  }
  if (s_frame_hook) s_frame_hook(s_res->vblanks);
}

int end_watch(const uint8_t* ram) {
  if (s_how->ram_watch && s_how->ram_watch(ram)) return 1;
  return s_how->frames != 0 && frames_now() >= s_how->frames;
}

bool arm_text_image(const std::string& exe_path) {
  Exe exe;
  if (!parse_exe(read_file(exe_path), &exe)) {
    fprintf(stderr, "e2e: %s is not a PS-X EXE\n", exe_path.c_str());
    return false;
  }
  s_text_image.assign(exe.file.begin() + 0x800, exe.file.begin() + 0x800 + exe.t_size);
  dirty_ram_register_text_image(exe.t_addr & 0x1FFFFFu, s_text_image.data(), exe.t_size);
  return true;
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
  s_machine_hook = nullptr;
  auto finish = [&]() {
    gpu_set_vblank_callback(nullptr);
    psx_bios_hle_configure(0, 0);
    if (s_machine_hook) g_psx_bios_hle_hook = s_machine_hook;
    res.frames = frames_now();
    s_how = nullptr;
    s_res = nullptr;
    return res;
  };

  // Machine side: memory, devices and the disc in the drive, the compiled BIOS activated.
  set_disc(how.disc);
  if (!boot(ctx, BIOS_IMAGE, how.mode)) return finish();
  s_machine_hook = g_psx_bios_hle_hook;
  // The game's text for the guard that lets compiled game code run, then its entry, which
  // is where the start of the game is detected.
  if (how.mode == GameCode::Compiled && has_game_unit() && !how.exe_path.empty() && !arm_text_image(how.exe_path))
    return finish();
  fntrace_set_game_range(how.game_entry);
  // Guest start: the BIOS shortcuts (kernel-call emulation stays off, as the program's
  // default), the context at the reset vector.
  psx_bios_hle_configure(0, how.boot_skip ? 1 : 0);
  if (how.boot_skip && !psx_bios_hle_boot_skip_enabled()) {
    fprintf(stderr, "e2e: the BIOS has no shell anchor to skip\n");
    return finish();
  }
  g_psx_bios_hle_hook = harness_hook;
  // Host side last: the per-VBlank callback.
  gpu_set_vblank_callback(on_vblank);
  res.booted = true;

  Limits l;
  l.max_cycles = how.max_cycles;
  l.ram_watch = end_watch;
  l.dispatch_watch = how.dispatch_watch;  // the machine's own hook calls it
  res.run = run(ctx, CPU_STATE_RESET_PC, l);
  return finish();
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
