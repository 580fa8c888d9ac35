// The hooks through which the committed plan changes the running game: the guarded writes to
// the game executable at its entry point (and again after a state load), every disc sector as
// it is read, and the plan's plugins once after the commit and at every VBlank.
//
// A guard proves that the bytes a write replaces are the stock bytes; one failed guard rejects
// the whole executable plan (the game runs unmodified) or turns disc patching off for the run.
// Every guard is checked before the first byte is written, so a rejection leaves nothing half
// applied. Executable writes stay in guest RAM: a plan that names any other address (device
// registers, the BIOS, the scratchpad) is rejected like a failed guard.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "devices/iso_reader_c.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "runtime/memory.h"

using namespace PSXTrelvikV4;

namespace {

constexpr uint32_t PHYSICAL_ADDRESS_MASK = 0x1FFFFFFF;
constexpr uint32_t RAW_USER_DATA_OFFSET = 24;  // user bytes of a Mode 2 Form 1 raw sector
constexpr uint32_t RAW_FORM1_MIN_BYTES = RAW_USER_DATA_OFFSET + MOD_DISC_USER_SECTOR_BYTES;

// Main RAM and its mirrors, in any of the address forms the bus accepts.
bool in_guest_ram(uint64_t address) {
  return address < 0xC0000000u && (uint32_t(address) & PHYSICAL_ADDRESS_MASK) < 0x800000u;
}

// RAM offset of a guest RAM address, for the changed-code marks: a mirror marks the bytes it
// reaches.
uint32_t ram_offset(uint32_t address) {
  return address & PHYSICAL_ADDRESS_MASK & (PSX_RAM_SIZE - 1);
}

// The first address of a range that is not guest RAM; false when all of it is.
bool outside_ram(uint64_t start, std::size_t length, uint32_t* at) {
  for (std::size_t i = 0; i < length; ++i) {
    if (!in_guest_ram(start + i)) {
      *at = uint32_t(start + i);
      return true;
    }
  }
  return false;
}

// Every byte the write reads for its guard or stores: the first one outside guest RAM.
bool write_outside_ram(const ModResolution::Write& w, uint32_t* at) {
  if (outside_ram(w.offset, w.expected.size(), at)) return true;
  if (w.fields.empty()) return outside_ram(w.offset, w.replace.size(), at);
  for (const ModResolution::Write::Field& f : w.fields)
    if (outside_ram(w.offset + f.offset, f.bytes.size(), at)) return true;
  return false;
}

bool is_main(const ModResolution::Write& w) {
  return w.target == ModPatchTarget::main_exe;
}

void apply_main_write(const ModResolution::Write& w) {
  if (w.fields.empty()) {
    for (std::size_t i = 0; i < w.replace.size(); ++i)
      psx_write_byte(uint32_t(w.offset + i), w.replace[i]);
    if (!w.replace.empty())
      dirty_ram_mark_executable_range(ram_offset(uint32_t(w.offset)), uint32_t(w.replace.size()));
    return;
  }
  for (const ModResolution::Write::Field& f : w.fields) {
    const uint32_t start = uint32_t(w.offset + f.offset);
    for (std::size_t i = 0; i < f.bytes.size(); ++i) psx_write_byte(uint32_t(start + i), f.bytes[i]);
    if (!f.bytes.empty()) dirty_ram_mark_executable_range(ram_offset(start), uint32_t(f.bytes.size()));
  }
}

// The entry-point guard pass: true when every main_exe write lies in RAM and finds its
// expected bytes; otherwise *at is the first address that failed and *failed its write.
bool main_guards_hold(const ModResolution& plan, const std::map<uint32_t, uint8_t>* own,
                      uint32_t* at, const ModResolution::Write** failed) {
  for (const ModResolution::Write& w : plan.writes) {
    if (!is_main(w)) continue;
    *failed = &w;
    if (write_outside_ram(w, at)) return false;
    for (std::size_t i = 0; i < w.expected.size(); ++i) {
      const uint32_t a = uint32_t(w.offset + i);
      const uint8_t b = psx_read_byte(a);
      if (b == w.expected[i]) continue;
      // After a state load the plan's own bytes are as good as the stock ones.
      if (own) {
        const auto it = own->find(a);
        if (it != own->end() && it->second == b) continue;
      }
      *at = a;
      return false;
    }
  }
  return true;
}

// Every byte the plan's main_exe writes put into memory; a later write to an address wins.
std::map<uint32_t, uint8_t> main_plan_bytes(const ModResolution& plan) {
  std::map<uint32_t, uint8_t> bytes;
  for (const ModResolution::Write& w : plan.writes) {
    if (!is_main(w)) continue;
    if (w.fields.empty()) {
      for (std::size_t i = 0; i < w.replace.size(); ++i) bytes[uint32_t(w.offset + i)] = w.replace[i];
      continue;
    }
    for (const ModResolution::Write::Field& f : w.fields)
      for (std::size_t i = 0; i < f.bytes.size(); ++i)
        bytes[uint32_t(w.offset + f.offset + i)] = f.bytes[i];
  }
  return bytes;
}

std::size_t apply_main_writes(const ModResolution& plan) {
  std::size_t applied = 0;
  for (const ModResolution::Write& w : plan.writes) {
    if (!is_main(w)) continue;
    apply_main_write(w);
    ++applied;
  }
  return applied;
}

// ---- Disc sectors ----

// One pass over a sector: the raw image or the user data, with its own indexes.
struct SectorPass {
  bool raw = false;
  uint8_t* data = nullptr;
  uint64_t start = 0, end = 0;  // this sector's bytes in the pass's image
  const std::vector<std::size_t>* writes = nullptr;
  const std::vector<std::size_t>* overlays = nullptr;
};

const std::vector<std::size_t>* sector_entries(const ModSectorIndex& index, uint32_t lba) {
  const auto it = index.find(lba);
  return it == index.end() ? nullptr : &it->second;
}

SectorPass make_pass(const RuntimeMods& mods, bool raw, uint32_t lba, uint8_t* data, uint32_t n) {
  SectorPass p;
  p.raw = raw;
  p.data = data;
  p.start = uint64_t(lba) * n;
  p.end = p.start + n;
  p.writes = sector_entries(raw ? mods.raw_write_sectors : mods.user_write_sectors, lba);
  p.overlays = sector_entries(raw ? mods.raw_overlay_sectors : mods.user_overlay_sectors, lba);
  return p;
}

bool on_pass_target(const SectorPass& p, const ModResolution::Write& w) {
  return w.target == (p.raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user);
}

bool inside(const SectorPass& p, uint64_t offset, std::size_t length) {
  return offset >= p.start && offset + length <= p.end;
}

// False, with the offset in the sector and the write, at the first guard that does not hold.
bool pass_guards_hold(const SectorPass& p, const ModResolution& plan, uint64_t* at,
                      const ModResolution::Write** failed) {
  if (!p.writes) return true;
  for (std::size_t index : *p.writes) {
    const ModResolution::Write& w = plan.writes[index];
    if (!on_pass_target(p, w) || !inside(p, w.offset, w.expected.size())) continue;
    if (std::memcmp(p.data + (w.offset - p.start), w.expected.data(), w.expected.size()) != 0) {
      *at = w.offset - p.start;
      *failed = &w;
      return false;
    }
  }
  return true;
}

void copy_into(const SectorPass& p, uint64_t offset, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty() && inside(p, offset, bytes.size()))
    std::memcpy(p.data + (offset - p.start), bytes.data(), bytes.size());
}

void apply_pass(const SectorPass& p, const ModResolution& plan) {
  if (p.writes) {
    for (std::size_t index : *p.writes) {
      const ModResolution::Write& w = plan.writes[index];
      if (!on_pass_target(p, w) || !inside(p, w.offset, w.expected.size())) continue;
      if (w.fields.empty()) {
        copy_into(p, w.offset, w.replace);
        continue;
      }
      for (const ModResolution::Write::Field& f : w.fields) copy_into(p, w.offset + f.offset, f.bytes);
    }
  }
  if (p.overlays) {
    for (std::size_t index : *p.overlays) {
      const ModResolution::Overlay& o = plan.overlays[index];
      const uint64_t lo = std::max(p.start, o.offset);
      const uint64_t hi = std::min(p.end, o.offset + o.payload.size());
      if (lo >= hi) continue;
      std::memcpy(p.data + (lo - p.start), o.payload.data() + (lo - o.offset), hi - lo);
    }
  }
}

void sector_hook(uint32_t lba, int raw, void* buffer, int length) {
  if (length > 0) mod_runtime_patch_disc_sector(lba, raw, buffer, uint32_t(length));
}

void run_plugins(bool vblank) {
  RuntimeMods& mods = state();
  if (!mods.initialized || !mods.active_plan.ok) return;
  for (const ModResolution::Plugin& plugin : mods.active_plan.plugins) {
    mods.current_plugin = &plugin;
    if (vblank)
      mod_invoke_vblank_plugin(plugin.id);
    else
      mod_invoke_activation_plugin(plugin.id);
    mods.current_plugin = nullptr;
  }
}

// The state the dispatch hook reads on every dispatch, found once rather than per call.
RuntimeMods* s_dispatch_mods = nullptr;

// The front end's on-screen message, when it gave one; not part of the runtime's state, which
// every start-up clears.
void (*s_notice)(const char* text, int32_t duration_ms) = nullptr;
constexpr int32_t NOTICE_MS = 10000;

// The entry point's one decision on the executable writes. A rejection is told on standard
// error, on screen and, through the record it leaves, on the launcher's Mods page next time.
__attribute__((noinline)) void main_plan_at_entry(RuntimeMods& mods) {
  const ModResolution& plan = mods.active_plan;
  mods.main_plan_done = true;
  uint32_t at = 0;
  const ModResolution::Write* failed = nullptr;
  if (!main_guards_hold(plan, nullptr, &at, &failed)) {
    mods.main_plan_rejected = true;
    const std::string who = mod_guard_owner(failed->package, failed->feature);
    std::fprintf(stderr,
                 "psxtrelvik: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting "
                 "unmodified): %s\n",
                 plan.fingerprint.c_str(), at, who.c_str());
    if (s_notice) s_notice(("Mods left out: guard of " + mod_guard_short(failed->package, failed->feature) +
                            " failed").c_str(),
                           NOTICE_MS);
    record_entry_rejection(mods, *failed, at);
    return;
  }
  forget_entry_rejection(mods);
  apply_main_writes(plan);
  if (!plan.writes.empty()) std::printf("psxtrelvik: applied mod plan %s\n", plan.fingerprint.c_str());
}

}  // namespace

extern "C" void mod_runtime_on_dispatch(uint32_t addr) {
  if (__builtin_expect(!s_dispatch_mods, 0)) s_dispatch_mods = &state();
  RuntimeMods& mods = *s_dispatch_mods;
  if (!mods.initialized || mods.main_plan_done || (addr & PHYSICAL_ADDRESS_MASK) != mods.entry_address)
    return;
  main_plan_at_entry(mods);
}

// Every load checks the guards again, accepting the plan's own bytes (a state saved in a run
// with the same mods) as well as the stock ones; a plan rejected at the entry point stays
// unapplied for the rest of the run.
extern "C" void mod_runtime_on_savestate_loaded(void) {
  RuntimeMods& mods = state();
  const ModResolution& plan = mods.active_plan;
  if (!mods.initialized || !plan.ok || mods.main_plan_rejected) return;
  const std::map<uint32_t, uint8_t> own = main_plan_bytes(plan);
  uint32_t at = 0;
  const ModResolution::Write* failed = nullptr;
  if (!main_guards_hold(plan, &own, &at, &failed)) {
    std::fprintf(stderr,
                 "psxtrelvik: mod plan %s rejected after savestate restore at 0x%08X (expected-byte "
                 "guard failed): %s\n",
                 plan.fingerprint.c_str(), at,
                 mod_guard_owner(failed->package, failed->feature).c_str());
    return;
  }
  const std::size_t applied = apply_main_writes(plan);
  mods.main_plan_done = true;
  if (applied)
    std::printf("psxtrelvik: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
}

extern "C" void mod_runtime_enable_disc_patches(void) {
  RuntimeMods& mods = state();
  if (!mods.initialized) return;
  iso_set_sector_hook(sector_hook);
  mods.disc_patches_enabled = true;
}

extern "C" void mod_runtime_patch_disc_sector(uint32_t lba, int raw, void* buffer, uint32_t length) {
  RuntimeMods& mods = state();
  if (!mods.initialized || !mods.disc_patches_enabled || length == 0 || !buffer ||
      mods.disc_plan_rejected)
    return;
  uint8_t* data = static_cast<uint8_t*>(buffer);
  SectorPass passes[2];
  int count = 0;
  passes[count++] = make_pass(mods, raw != 0, lba, data, length);
  // A raw read of a Mode 2 Form 1 sector carries the user data the user-data patches change.
  if (raw && length >= RAW_FORM1_MIN_BYTES && data[15] == 2 && (data[18] & 0x20) == 0)
    passes[count++] =
        make_pass(mods, false, lba, data + RAW_USER_DATA_OFFSET, MOD_DISC_USER_SECTOR_BYTES);
  const ModResolution& plan = mods.active_plan;
  for (int i = 0; i < count; ++i) {
    uint64_t at = 0;
    const ModResolution::Write* failed = nullptr;
    if (!pass_guards_hold(passes[i], plan, &at, &failed)) {
      mods.disc_plan_rejected = true;
      std::fprintf(stderr,
                   "psxtrelvik: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; "
                   "disc overlay disabled): %s\n",
                   plan.fingerprint.c_str(), lba, std::size_t(at),
                   mod_guard_owner(failed->package, failed->feature).c_str());
      return;
    }
  }
  for (int i = 0; i < count; ++i) apply_pass(passes[i], plan);
}

namespace PSXTrelvikV4 {
void mod_runtime_activate_plugins(void) {
  run_plugins(false);
}

void mod_runtime_set_notice_hook(void (*notice)(const char* text, int32_t duration_ms)) {
  s_notice = notice;
}
}  // namespace PSXTrelvikV4

extern "C" void mod_runtime_on_vblank(void) {
  run_plugins(true);
}
