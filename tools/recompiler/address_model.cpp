/*
 * Maps guest addresses to offsets in the program image and to the keys code is dispatched by. The
 * constructor builds the region table: one text region for a game, or for a BIOS one region per
 * RAM copy plus the ROM left between their sources. locate folds a segment or RAM mirror into a
 * run address, the form that word_at, key_of and rom_form expect. word_in_image and dispatch_key
 * take raw guest addresses instead.
 */
#include <algorithm>
#include <cstdio>

#include "tools/recompiler/recompiler.h"

namespace PSXTrelvik::Recompiler {

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kRamMask = 0x1FFFFFu;

// Rounds down to whole words, so a range of 0x103 bytes counts as 0x100.
uint32_t copy_len(const AddressCopy& c) {
  return (c.rom_hi - c.rom_lo) & ~3u;
}

}  // namespace

std::string hex8(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// Keeps a pointer to in.image, so the Input must outlive the model. Throws RecompileError on a bad
// copy.
AddressModel::AddressModel(const Input& in)
    : form_(in.form),
      image_(&in.image),
      load_address_(in.load_address),
      copies_(in.copies),
      vectors_(in.vectors) {
  const uint32_t size = (uint32_t)in.image.size() & ~3u;
  if (in.form == Form::Game) {
    // A text_size of zero means the whole image, and a larger one is clipped to it.
    uint32_t text = in.text_size ? std::min<uint32_t>(in.text_size, size) : size;
    Region r;
    r.kind = Region::Kind::Text;
    // Forces the 0x80000000 segment: load addresses 0x00010000 and 0xA0010000 both give
    // 0x80010000.
    r.run_lo = 0x80000000u | (in.load_address & kRamMask);
    r.run_hi = r.run_lo + (text & ~3u);
    r.image_lo = 0;
    regions_.push_back(r);
    return;
  }
  // BIOS: every copy is its own region (run from RAM); the ROM is cut around their sources.
  const uint32_t load_phys = in.load_address & kPhysMask;
  struct Cut {
    uint32_t lo, hi;
  };
  std::vector<Cut> cuts;
  for (size_t i = 0; i < copies_.size(); ++i) {
    const AddressCopy& c = copies_[i];
    // A source below the load address wraps to a huge offset, which the lo > size test then
    // rejects.
    const uint32_t lo = (c.rom_lo & kPhysMask) - load_phys;
    const uint32_t len = copy_len(c);
    if (c.rom_hi <= c.rom_lo || (c.rom_lo & 3) || (c.ram_lo & 3) || lo > size || len > size - lo)
      throw RecompileError("address copy '" + c.name + "': ROM range 0x" + hex8(c.rom_lo) + "..0x" +
                           hex8(c.rom_hi) + " is not a word-aligned range inside the image");
    if ((c.ram_lo & kPhysMask) + len > 0x200000u)
      throw RecompileError("address copy '" + c.name + "': RAM window 0x" + hex8(c.ram_lo) +
                           " does not fit the 2 MB of RAM");
    // Ranges are half-open, so copies that merely touch are accepted.
    for (const Cut& k : cuts)
      if (lo < k.hi && k.lo < lo + len)
        throw RecompileError("address copy '" + c.name + "' overlaps another copy's ROM range");
    for (const Region& r : regions_) {
      const uint32_t a = c.ram_lo & kRamMask, b = r.run_lo & kRamMask;
      if (a < b + (r.run_hi - r.run_lo) && b < a + len)
        throw RecompileError("address copy '" + c.name + "' overlaps another copy's RAM window");
    }
    Region r;
    r.kind = Region::Kind::Copy;
    // The segment comes from runtime_base and the offset from ram_lo: 0x80000000 with 0xA0000500
    // gives 0x80000500.
    r.run_lo = (c.runtime_base & 0xE0000000u) | (c.ram_lo & kRamMask);
    r.run_hi = r.run_lo + len;
    r.image_lo = lo;
    // The sort at the end reorders regions_, so each copy region carries its index into copies_
    // for key_of.
    r.copy = (int)i;
    regions_.push_back(r);
    cuts.push_back({lo, lo + len});
  }
  // Copies may be listed in any order, but the walk below needs ascending sources. With a
  // 0x80000-byte image and one cut at 0x10000..0x18000, it leaves ROM pieces 0..0x10000 and
  // 0x18000..0x80000.
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.lo < b.lo; });
  uint32_t at = 0;
  auto rom_piece = [&](uint32_t lo, uint32_t hi) {
    if (hi <= lo) return;
    Region r;
    r.kind = Region::Kind::Rom;
    r.run_lo = in.load_address + lo;
    r.run_hi = in.load_address + hi;
    r.image_lo = lo;
    regions_.push_back(r);
  };
  for (const Cut& k : cuts) {
    rom_piece(at, k.lo);
    at = k.hi;
  }
  rom_piece(at, size);
  std::sort(regions_.begin(), regions_.end(),
            [](const Region& a, const Region& b) { return a.run_lo < b.run_lo; });
}

// Writes run and region, either of which may be null, on a hit alone. For text at 0x80010000,
// address 0xA0210004 folds to RAM offset 0x10004 and yields run 0x80010004.
bool AddressModel::locate(uint32_t addr, uint32_t* run, int* region) const {
  const uint32_t phys = addr & kPhysMask;
  for (size_t i = 0; i < regions_.size(); ++i) {
    const Region& r = regions_[i];
    uint32_t off;
    bool hit = false;
    if (r.kind == Region::Kind::Rom) {
      const uint32_t lo = r.run_lo & kPhysMask;
      hit = phys >= lo && phys - lo < r.run_hi - r.run_lo;
      off = phys - lo;
    } else {
      // RAM code: any mirror of its window; a copy also answers for its ROM source.
      const uint32_t len = r.run_hi - r.run_lo;
      const uint32_t ram_lo = r.run_lo & kRamMask;
      // The 2 MB of RAM repeats through the first 8 MB of physical space.
      if (phys < 0x800000u && (phys & kRamMask) >= ram_lo && (phys & kRamMask) - ram_lo < len) {
        hit = true;
        off = (phys & kRamMask) - ram_lo;
      } else if (r.kind == Region::Kind::Copy) {
        const uint32_t src = (load_address_ & kPhysMask) + r.image_lo;
        hit = phys >= src && phys - src < len;
        off = phys - src;
      }
    }
    if (hit) {
      if (run) *run = r.run_lo + off;
      if (region) *region = (int)i;
      return true;
    }
  }
  return false;
}

// Compares the full address, segment included, so a mirror must go through locate first.
const Region& AddressModel::region_of(uint32_t run) const {
  for (const Region& r : regions_)
    if (run >= r.run_lo && run < r.run_hi) return r;
  throw RecompileError("internal: address 0x" + hex8(run) + " is in no region");
}

uint32_t AddressModel::word_at(uint32_t run) const {
  const Region& r = region_of(run);
  const uint32_t off = r.image_lo + (run - r.run_lo);
  const std::vector<uint8_t>& im = *image_;
  if ((size_t)off + 4 > im.size()) return 0;
  return (uint32_t)im[off] | ((uint32_t)im[off + 1] << 8) | ((uint32_t)im[off + 2] << 16) |
         ((uint32_t)im[off + 3] << 24);
}

// For a game the limit is the image's end, not text_size, so data after the text can be read too.
bool AddressModel::word_in_image(uint32_t guest_addr, uint32_t* word) const {
  const std::vector<uint8_t>& im = *image_;
  const uint32_t phys = guest_addr & kPhysMask;
  uint32_t off = 0;
  bool hit = false;
  if (form_ == Form::Game) {
    const uint32_t lo = load_address_ & kRamMask;
    if (phys < 0x800000u && (phys & kRamMask) >= lo) {
      off = (phys & kRamMask) - lo;
      hit = true;
    }
  } else {
    const uint32_t lo = load_address_ & kPhysMask;
    if (phys >= lo && phys - lo < im.size()) {
      off = phys - lo;
      hit = true;
    } else if (phys < 0x800000u) {
      uint32_t run;
      int region;
      if (locate(guest_addr, &run, &region) && regions_[region].kind == Region::Kind::Copy) {
        off = regions_[region].image_lo + (run - regions_[region].run_lo);
        hit = true;
      }
      // A call-vector table in RAM holds what the BIOS copied there from its ROM table.
      for (const VectorTable& v : vectors_) {
        // A negative count becomes an empty table instead of a huge unsigned length.
        const uint32_t ram = v.table_ram_addr & kRamMask,
                       len = 4u * (uint32_t)std::max(v.table_count, 0);
        // An address below the table wraps to a large difference and misses. Copies, and then
        // earlier tables, take precedence.
        if (!hit && v.table_ram_addr && (phys & kRamMask) - ram < len) {
          off = (v.table_rom_addr & kPhysMask) - lo + ((phys & kRamMask) - ram);
          hit = true;
        }
      }
    }
  }
  if (!hit || (size_t)off + 4 > im.size()) return false;
  *word = (uint32_t)im[off] | ((uint32_t)im[off + 1] << 8) | ((uint32_t)im[off + 2] << 16) |
          ((uint32_t)im[off + 3] << 24);
  return true;
}

uint32_t AddressModel::key_of(uint32_t run) const {
  const Region& r = region_of(run);
  switch (r.kind) {
    case Region::Kind::Text:
      return run;
    case Region::Kind::Rom:
      return run & kPhysMask;
    case Region::Kind::Copy:
      // dispatch_ram picks which side names the code. With load address 0xBFC00000, source
      // 0xBFC10000 and RAM 0x500, run 0x80000510 has key 0x510 when set, else 0x1FC10010.
      if (copies_[(size_t)r.copy].dispatch_ram) return run & kRamMask;
      return (load_address_ & kPhysMask) + r.image_lo + (run - r.run_lo);
  }
  return run;
}

uint32_t AddressModel::rom_form(uint32_t run) const {
  if (form_ == Form::Game) return run;
  const Region& r = region_of(run);
  // Gives the ROM source address in the 0xA0000000 segment, even for code that runs from a RAM
  // copy.
  return 0xA0000000u | ((load_address_ & kPhysMask) + r.image_lo + (run - r.run_lo));
}

// Makes the same choice as key_of for copied code, but needs no region: an address outside the
// copies comes back merely folded.
uint32_t AddressModel::dispatch_key(uint32_t addr) const {
  const uint32_t d = addr & kPhysMask;
  if (form_ == Form::Game) return d;
  uint32_t key = d >= 0x800000u ? d : (addr & kRamMask);
  for (const AddressCopy& c : copies_) {
    const uint32_t len = copy_len(c);
    const uint32_t rom = c.rom_lo & kPhysMask;
    const uint32_t ram = c.ram_lo & kRamMask;
    if (c.dispatch_ram) {
      if (key - rom < len) return ram + (key - rom);
    } else if (key - ram < len) {
      return rom + (key - ram);
    }
  }
  return key;
}

bool AddressModel::key_is_kernel(uint32_t key) const {
  for (const AddressCopy& c : copies_) {
    const uint32_t ram = c.ram_lo & kRamMask;
    // Copies without dispatch_ram are keyed by ROM address, so a RAM key cannot belong to them.
    if (c.dispatch_ram && c.kernel_bless && key - ram < copy_len(c)) return true;
  }
  return false;
}

}  // namespace PSXTrelvik::Recompiler
