#include "test_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"
#include "render/sw_backend.h"
#include "runtime/dma.h"
#include "runtime/fntrace.h"
#include "runtime/guest_code/data_shards.h"
#include "runtime/guest_code/dirty_ram_interp.h"
#include "runtime/guest_code/lockstep.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_registry.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_device_table.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_scheduler.h"
#include "runtime/timers.h"

// Weak: a test program without a game unit runs every game address in the interpreter.
extern const PsxGameUnit k_psx_game_unit __attribute__((weak));

namespace test_machine {

namespace {

uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// ---- Run control: the watches and the way out of the scheduler loop ----

PsxDeviceTable s_devices;
const Limits* s_limits = nullptr;
uint64_t s_cycle_end = 0;
End s_end = End::Returned;
bool s_ending = false;

uint64_t s_run_c0 = 0, s_run_i0 = 0;

// Leaves the scheduler loop through its lobby escape: every host frame of generated code and
// of the interpreter above it is abandoned, which is what a real end of the run does.
void end_run(End why) { run_end(why, true); }

uint64_t s_devices_reached = 0;
// The first clock value at which the watches have anything to do: the next new cycle with a
// RAM watch, else the cycle limit; all ones while no run is armed or it is ending.
uint64_t s_look_at = ~0ull;
void (*s_boot_hook)(void) = nullptr;

void next_look(void) {
  if (!s_limits || s_ending)
    s_look_at = ~0ull;
  else if (s_limits->ram_watch)
    s_look_at = s_devices_reached + 1;
  else
    s_look_at = s_cycle_end > s_devices_reached ? s_cycle_end : s_devices_reached + 1;
}

void look(void) {
  s_devices_reached = psx_cycle_count;
  if (s_limits->ram_watch && s_limits->ram_watch(memory_get_ram_ptr())) end_run(End::Watch);
  else if (psx_cycle_count >= s_cycle_end) end_run(End::OutOfCycles);
  next_look();
}

// A service first sees the devices where the previous one left them, then after each slice;
// watches act only once the devices stand at a new cycle, so a run ends at its real time.
// The service runs this at every slice: mostly there is nothing to look at yet.
void service_with_watch(void) {
  interrupts_service_scheduled_events();  // the machine's own entry
  if (psx_cycle_count >= s_look_at) look();
}

// ---- The done word's cycle ----

// The run's own end falls on a device service, which the two execution paths reach at
// different points; the store of the done word is one instruction both paths execute.
bool s_done_stamped = false;
uint64_t s_done_cycle = 0;

void watched_write_word(uint32_t addr, uint32_t value) {
  psx_write_word(addr, value);
  if (!s_done_stamped && (addr & 0x1FFFFFFFu) == (DONE_ADDR & 0x1FFFFFFFu) && value == DONE_MAGIC) {
    s_done_stamped = true;
    s_done_cycle = psx_get_cycle_count();
  }
}

// ---- The Exec route ----

const Exe* s_exec_exe = nullptr;
GameCode s_exec_mode = GameCode::Interpreted;
bool s_exec_entered = false;

int dispatch_hook(CPUState* ctx, uint32_t phys) {
  if (s_exec_exe && !s_exec_entered && psx_bios_image.shell_entry_phys != 0 &&
      phys == psx_bios_image.shell_entry_phys) {
    // The kernel is up and the shell is being called: place the program instead and let
    // the BIOS's own Exec enter it, as after a disc boot's Load.
    s_exec_entered = true;
    place_exe(ctx, *s_exec_exe, s_exec_mode);
    const std::vector<uint8_t>& f = s_exec_exe->file;
    for (uint32_t i = 0x10; i < 0x4C; i += 4) ctx->write_word(EXEC_HEADER_ADDR + i - 0x10, le32(&f[i]));
    ctx->gpr[4] = EXEC_HEADER_ADDR;
    ctx->gpr[5] = 1;
    ctx->gpr[6] = 0;
    ctx->gpr[9] = 0x43;
    ctx->gpr[31] = 0xA0;  // the dispatcher goes on at ra: the A0 vector
    return 1;
  }
  if (s_limits && s_limits->dispatch_watch && !s_ending && s_limits->dispatch_watch(ctx, phys)) {
    end_run(End::Watch);
  }
  return 0;
}

void fill_report(CPUState* ctx, Report* r) {
  const uint8_t* m = memory_get_ram_ptr();
  r->done = le32(m + (DONE_ADDR & 0x1FFFFF)) == DONE_MAGIC;
  r->result = le32(m + (RESULT_ADDR & 0x1FFFFF));
  r->detail = le32(m + (DETAIL_ADDR & 0x1FFFFF));
  std::memcpy(r->gpr, ctx->gpr, sizeof r->gpr);
  r->hi = ctx->hi;
  r->lo = ctx->lo;
  r->sr = ctx->cop0[12];
  r->ram_crc = crc32(m + 0x10000, PSX_RAM_SIZE - 0x10000);
  r->kernel_crc = crc32(m + 0x500, 0x10000 - 0x500);
  for (uint32_t i = 0; i < 64; ++i) r->data.push_back(le32(m + (DATA_ADDR & 0x1FFFFF) + 4 * i));
  const char* t = reinterpret_cast<const char*>(m + (TEXT_ADDR & 0x1FFFFF));
  r->text.assign(t, strnlen(t, 240));
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

bool parse_exe(const std::vector<uint8_t>& file, Exe* out) {
  static const char k_magic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
  if (file.size() < 0x800 || !std::equal(k_magic, k_magic + 8, file.begin())) return false;
  Exe e;
  e.pc0 = le32(&file[0x10]);
  e.gp0 = le32(&file[0x14]);
  e.t_addr = le32(&file[0x18]);
  e.t_size = le32(&file[0x1C]);
  e.s_addr = le32(&file[0x30]);
  e.s_size = le32(&file[0x34]);
  const uint32_t phys = e.t_addr & 0x1FFFFFFFu;
  if (e.t_size > file.size() - 0x800 || phys >= PSX_RAM_SIZE || e.t_size > PSX_RAM_SIZE - phys)
    return false;
  e.file = file;
  *out = std::move(e);
  return true;
}

std::vector<ElfSymbol> elf_functions(const std::string& path) {
  const std::vector<uint8_t> f = read_file(path);
  std::vector<ElfSymbol> out;
  if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[4] != 1 || f[5] != 1) return out;
  auto u16 = [&](size_t o) { return o + 2 <= f.size() ? (uint32_t)(f[o] | (f[o + 1] << 8)) : 0u; };
  auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
  const uint32_t shoff = u32(0x20), shentsize = u16(0x2E), shnum = u16(0x30);
  for (uint32_t s = 0; s < shnum; ++s) {
    const size_t sh = (size_t)shoff + (size_t)s * shentsize;
    if (u32(sh + 4) != 2) continue;  // SHT_SYMTAB
    const uint32_t off = u32(sh + 0x10), size = u32(sh + 0x14), link = u32(sh + 0x18),
                   entsize = u32(sh + 0x24);
    const uint32_t stroff = u32((size_t)shoff + (size_t)link * shentsize + 0x10);
    if (entsize == 0) continue;
    for (size_t e = off; e + entsize <= (size_t)off + size && e + entsize <= f.size(); e += entsize) {
      if ((f[e + 12] & 15) != 2) continue;  // STT_FUNC
      const size_t name = (size_t)stroff + u32(e);
      if (name >= f.size()) continue;
      const char* p = reinterpret_cast<const char*>(&f[name]);
      out.push_back({u32(e + 4), u32(e + 8), std::string(p, strnlen(p, f.size() - name))});
    }
  }
  return out;
}

uint32_t elf_function(const std::vector<ElfSymbol>& syms, const std::string& name) {
  for (const ElfSymbol& s : syms)
    if (s.name == name) return s.addr;
  return 0;
}

bool has_game_unit() { return &k_psx_game_unit != nullptr; }

uint8_t* ram() { return memory_get_ram_ptr(); }

uint32_t crc32(const uint8_t* p, size_t n) {
  static uint32_t table[256];
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      table[i] = c;
    }
  }
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

namespace {
std::string s_disc;
}  // namespace

void set_disc(const std::string& image_path) { s_disc = image_path; }

bool boot(CPUState* ctx, const std::string& bios_image, GameCode mode) {
  const PsxBiosBackend* bios = psx_bios_find("OPENBIOS");
  if (!bios) {
    fprintf(stderr, "test_machine: the compiled BIOS unit is not linked in\n");
    return false;
  }
  if (read_file(bios_image).size() != PSX_BIOS_SIZE) {
    fprintf(stderr, "test_machine: %s is not a BIOS image\n", bios_image.c_str());
    return false;
  }
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  g_ds_recording = 0;
  // What the front end decides from the game it runs: without a compiled unit every game
  // address is code for the interpreter; with one, the default overlay floor holds.
  const bool compiled = mode == GameCode::Compiled && has_game_unit();
  g_psx_game_unit = compiled ? &k_psx_game_unit : nullptr;
  g_overlay_region_floor = compiled ? 0x98000u : 0x10000u;
  g_text_image_lo = 0x10000u;

  if (!psx_device_table_set(watch_devices())) return false;
  // The clock starts at zero before the devices reset, so deadlines they set count from the
  // new power-on, as in the program's bring-up.
  psx_cycles_reset_for_boot();
  memory_init(bios_image.c_str());
  interrupts_init();
  timers_init();
  dma_init();
  mdec_init();
  // A path mounts that image; null resets the controller and keeps what it holds (nothing
  // unless a disc was set).
  cdrom_init(s_disc.empty() ? nullptr : s_disc.c_str());
  if (!s_disc.empty() && !cdrom_has_disc()) {
    fprintf(stderr, "test_machine: cannot mount %s\n", s_disc.c_str());
    return false;
  }
  // Each run starts from a silent SPU: sound RAM and voices left by an earlier run would
  // change what the next one reads back.
  spu_init();
  sio_init();
  // The software rasteriser draws into the GPU's VRAM, so tests can look at the screen.
  sw_backend_register();
  gr_set_backend(0);
  gpu_init();
  cpu_state_init(ctx);
  ctx->write_word = watched_write_word;
  s_done_stamped = false;
  memory_set_sr_ptr(&ctx->cop0[12]);
  psx_irq_set_cause_ptr(&ctx->cop0[13]);
  psx_cycles_resync_after_restore(ctx);
  if (!psx_bios_activate(bios)) return false;
  fntrace_set_game_range(0);
  // A run that ended by its escape left these where the abandoned frames had them.
  g_sched_return_tcb = 0;
  g_dirty_interp_active = 0;
  g_exec_phase = 0;
  g_mixed_depth = 0;
  g_psx_bios_hle_hook = dispatch_hook;
  s_exec_exe = nullptr;
  s_exec_entered = false;
  if (s_boot_hook) s_boot_hook();
  return true;
}

void place_exe(CPUState* ctx, const Exe& exe, GameCode mode) {
  static std::vector<uint8_t> s_text_image;  // registered, so it must outlive the run
  for (uint32_t i = 0; i < exe.t_size; ++i) ctx->write_byte(exe.t_addr + i, exe.file[0x800 + i]);
  if (mode == GameCode::Compiled && has_game_unit()) {
    s_text_image.assign(exe.file.begin() + 0x800, exe.file.begin() + 0x800 + exe.t_size);
    dirty_ram_register_text_image(exe.t_addr & 0x1FFFFFu, s_text_image.data(), exe.t_size);
  }
  fntrace_set_game_range(exe.pc0);
}

const PsxDeviceTable* watch_devices() {
  s_devices = *psx_device_table_default();
  s_devices.service_scheduled_events = service_with_watch;
  return &s_devices;
}

void run_begin(const Limits& limits) {
  s_limits = &limits;
  s_ending = false;
  s_end = End::Returned;
  s_run_c0 = psx_get_cycle_count();
  s_run_i0 = g_dirty_ram_insns_run;
  s_cycle_end = s_run_c0 + limits.max_cycles;
  s_devices_reached = psx_cycle_count;
  next_look();
  psx_clear_return_to_lobby();
  g_sched_escape = PsxSchedEscape{0, 0, 0};
}

void run_end(End why, bool leave) {
  if (s_ending) return;
  s_ending = true;
  s_look_at = ~0ull;
  s_end = why;
  if (leave) psx_request_return_to_lobby();
}

bool run_ending() { return s_ending; }

RunEnd run_result() {
  RunEnd r;
  psx_clear_return_to_lobby();
  s_limits = nullptr;
  s_look_at = ~0ull;
  r.end = s_ending ? s_end : End::Returned;
  r.cycles = psx_get_cycle_count() - s_run_c0;
  r.last_fn = g_psx_last_fn_entry;
  r.interp_insns = g_dirty_ram_insns_run - s_run_i0;
  r.done_cycles = s_done_stamped && s_done_cycle >= s_run_c0 ? s_done_cycle - s_run_c0 : 0;
  return r;
}

RunEnd run(CPUState* ctx, uint32_t pc, const Limits& limits) {
  run_begin(limits);
  ctx->pc = pc;
  psx_scheduler_run(ctx);
  return run_result();
}

void set_boot_hook(void (*hook)(void)) { s_boot_hook = hook; }

int guest_done(const uint8_t* m) { return le32(m + (DONE_ADDR & 0x1FFFFF)) == DONE_MAGIC; }

Report run_bare(CPUState* ctx, const std::string& bios_image, const Exe& exe, GameCode mode,
                uint64_t max_cycles) {
  Report rep;
  if (!boot(ctx, bios_image, mode)) return rep;
  place_exe(ctx, exe, mode);
  ctx->gpr[28] = exe.gp0;
  if (exe.s_addr) ctx->gpr[29] = ctx->gpr[30] = exe.s_addr + exe.s_size;
  Limits l;
  l.max_cycles = max_cycles;
  l.ram_watch = guest_done;
  rep.run = run(ctx, exe.pc0, l);
  fill_report(ctx, &rep);
  return rep;
}

Report run_exec(CPUState* ctx, const std::string& bios_image, const Exe& exe, GameCode mode,
                uint64_t max_cycles) {
  Report rep;
  if (!boot(ctx, bios_image, mode)) return rep;
  s_exec_exe = &exe;
  s_exec_mode = mode;
  Limits l;
  l.max_cycles = max_cycles;
  l.ram_watch = guest_done;
  rep.run = run(ctx, CPU_STATE_RESET_PC, l);
  s_exec_exe = nullptr;
  fill_report(ctx, &rep);
  return rep;
}

}  // namespace test_machine
