// From discovery to the Program: patches first, then names and the lookup tables of the
// unit, and the checks of the properties the runtime relies on.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "devices/crc32.h"
#include "devices/psx_sha256.h"
#include "tools/recompiler/discovery.h"
#include "tools/recompiler/recompiler.h"

namespace PSXTrelvik::Recompiler {

namespace {

// Turns an Input into a Program: the raw image is described and hashed, then patched, then
// searched for code, and the functions found are named and entered in the lookup tables of the
// BIOS or the game form. One AddressModel, made before the patches, serves all these steps by
// turning guest addresses into run addresses and dispatch keys. Problems from patching, discovery
// and table building are gathered first and thrown as one RecompileError per stage. The table
// check is a separate pass that compares finished tables with the function list and the model, and
// it returns its findings instead of throwing.
std::string hexaddr(uint32_t v) {
  return "0x" + hex8(v);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  if (!s.empty()) s.pop_back();
  return s;
}

// Writes into in.image in place and throws only after the whole list was tried, so on an error the
// patches that did match are already in the image.
void apply_patches(Input& in, const AddressModel& m) {
  std::vector<std::string> errors;
  for (const Patch& p : in.patches) {
    uint32_t run;
    int region;
    if ((p.address & 3) || !m.locate(p.address, &run, &region)) {
      errors.push_back(hexaddr(p.address) + ": patch '" + p.id +
                       "' is not at an instruction of the image");
      continue;
    }
    const Region& r = m.regions()[(size_t)region];
    // The image offset is the region's own offset plus the distance into the region: with image_lo
    // 0x800 and run_lo 0x80010000, run 0x80010010 gives 0x810.
    const size_t off = r.image_lo + (run - r.run_lo);
    const uint32_t found = m.word_at(run);
    if (found != p.expected) {
      char b[160];
      std::snprintf(b, sizeof b, ": patch '%s' expects 0x%08X but the image holds 0x%08X",
                    p.id.c_str(), p.expected, found);
      errors.push_back(hexaddr(p.address) + b);
      continue;
    }
    // Stored low byte first, as the guest reads it: 0x24020001 becomes 01 00 02 24.
    for (int k = 0; k < 4; ++k) in.image[off + (size_t)k] = (uint8_t)(p.replacement >> (8 * k));
  }
  if (!errors.empty()) throw RecompileError(join_lines(errors));
}

BiosImageRow describe_bios_image(const Input& in) {
  BiosImageRow r;
  r.size = (uint32_t)in.image.size();
  r.crc32 = crc32_compute(in.image.data(), in.image.size());
  // Adds the image up as little-endian words, wrapping at 32 bits; one to three bytes left over at
  // the end are not counted.
  for (size_t k = 0; k + 4 <= in.image.size(); k += 4)
    r.image_wordsum += (uint32_t)in.image[k] | ((uint32_t)in.image[k + 1] << 8) |
                       ((uint32_t)in.image[k + 2] << 16) | ((uint32_t)in.image[k + 3] << 24);
  r.sha256 = psx_sha256_hex(in.image.data(), in.image.size());
  r.image_id = in.bios.image_id;
  r.shell_entry_phys = in.bios.shell_entry_phys;
  r.deliver_event_ret = in.bios.deliver_event_ret;
  r.bundled = in.bios.bundled ? 1u : 0u;
  const uint32_t load_phys = in.load_address & 0x1FFFFFFFu;
  for (const AddressCopy& c : in.copies) {
    // The length is cut to whole words and the RAM address folded into the first 2 MB, so both can
    // be compared with the masked anchor below.
    const uint32_t len = (c.rom_hi - c.rom_lo) & ~3u, ram = c.ram_lo & 0x1FFFFFu;
    const uint32_t rom_off = (c.rom_lo & 0x1FFFFFFFu) - load_phys;
    // kbless_ram_hi still being zero means no copy was taken yet, so the first matching copy in
    // list order wins.
    if (c.dispatch_ram && c.kernel_bless && !r.kbless_ram_hi) {
      r.kbless_ram_lo = ram;
      r.kbless_ram_hi = ram + len;
      r.kbless_rom_off = rom_off;
    }
    // The shell is the ROM-keyed copy the shell anchor lies in.
    const uint32_t anchor = in.bios.shell_entry_phys & 0x1FFFFFu;
    // One unsigned comparison tests both bounds. With ram 0x30000 and len 0x1000, anchor 0x30010
    // gives 0x10 and matches, while 0x2FFFC wraps to 0xFFFFFFFC and fails.
    if (!c.dispatch_ram && in.bios.shell_entry_phys && anchor - ram < len && !r.shell_size) {
      r.shell_rom_off = rom_off;
      r.shell_size = len;
    }
  }
  return r;
}

// The function row of a key and the body it belongs to, for aliases and kernel bodies.
struct KeyInfo {
  std::string fn;
  uint32_t body_lo = 0, body_hi = 0;  // key form
};

}  // namespace

std::string function_name(Form form, const std::string& stem, uint32_t key_or_addr) {
  return (form == Form::Bios ? stem + "_func_" : std::string("func_")) + hex8(key_or_addr);
}

Program build_program(Input& in) {
  if (in.image.empty()) throw RecompileError("the image is empty");
  if (in.out_stem.empty()) throw RecompileError("no output stem");
  for (char c : in.out_stem)
    if (!(std::isalnum((unsigned char)c) || c == '_'))
      throw RecompileError("output stem '" + in.out_stem +
                           "' must be a C identifier part (letters, digits, _)");
  const AddressModel m(in);
  BiosImageRow image_row;
  // Has to come before apply_patches, because the sizes and checksums describe the image as it was
  // read.
  if (in.form == Form::Bios) image_row = describe_bios_image(in);
  // The game unit names the executable it was made from, before any patch changed its text.
  const std::string image_sha256 = in.form == Form::Game ? psx_sha256_hex(in.image.data(), in.image.size()) : "";
  apply_patches(in, m);
  DiscoveryResult d = discover(in, m);
  if (!d.errors.empty()) throw RecompileError(join_lines(d.errors));

  Program p;
  p.bios_image = image_row;
  p.image_sha256 = image_sha256;
  p.form = in.form;
  p.stem = in.out_stem;
  p.warnings = d.warnings;
  // Moves the functions out of d; from here on they are read through p, while d.stubs is still
  // needed below.
  p.functions = std::move(d.functions);
  std::set<uint32_t> translated_keys;
  for (Function& f : p.functions) {
    if (in.form == Form::Bios)
      f.name = function_name(Form::Bios, p.stem, m.key_of(f.entries[0]));
    else if (f.is_alias())
      f.name = "psx_alias_body_" + hex8(f.entries[0]);
    else
      f.name = function_name(Form::Game, p.stem, f.entries[0]);
    // Remembers the key of every entry, so that a stub is not made later for an address that has a
    // translated function.
    for (uint32_t e : f.entries) translated_keys.insert(m.dispatch_key(e));
    p.stats.functions += f.is_alias() ? 0 : 1;
    p.stats.alias_bodies += f.is_alias() ? 1 : 0;
    p.stats.alias_entries += f.is_alias() ? (uint32_t)f.entries.size() : 0;
    p.stats.resume_points += (uint32_t)f.resume_points.size();
  }
  // A set, because one word can belong to several functions or be both a home instruction and a
  // delay slot; it counts once.
  std::set<uint32_t> words;
  for (const Function& f : p.functions) {
    for (const auto& [a, i] : f.code) words.insert(a);
    words.insert(f.delay_slots.begin(), f.delay_slots.end());
  }
  p.stats.instructions = (uint32_t)words.size();

  // Stubs for what was found and not translated; one per dispatch key.
  for (const auto& [addr, why] : d.stubs) {
    const uint32_t key = m.dispatch_key(addr);
    if (translated_keys.count(key)) continue;
    // BIOS stubs are named by key, so two addresses that fold to one key get the same name and the
    // search below drops the second.
    const uint32_t named = in.form == Form::Bios ? key : addr;
    std::string name = function_name(in.form, p.stem, named);
    bool dup = false;
    for (const auto& [a, n] : p.stubs) dup |= n == name;
    if (!dup) p.stubs[addr] = name;
  }
  p.stats.stubs = (uint32_t)p.stubs.size();

  std::vector<std::string> problems;
  if (in.form == Form::Bios) {
    std::map<uint32_t, KeyInfo> keys;
    // emplace leaves the first row in place when the key is taken, so keys[key] in the message
    // names the function that came first.
    auto add = [&](uint32_t key, const std::string& fn, uint32_t lo, uint32_t hi) {
      if (!keys.emplace(key, KeyInfo{fn, lo, hi}).second)
        problems.push_back(hexaddr(key) + ": two table entries for one key (" + keys[key].fn +
                           ", " + fn + ")");
    };
    for (const Function& f : p.functions) {
      // body_hi is exclusive and may lie just past the region, where no key exists. The key of the
      // last word is taken instead and 4 added: a last word with key 0x53C gives an end of 0x540.
      const uint32_t lo = m.key_of(f.body_lo), hi = m.key_of(f.body_hi - 4) + 4;
      add(m.key_of(f.entries[0]), f.name, lo, hi);
      // A resume point is a row of its own but carries the bounds of the whole function, since its
      // code runs anywhere in that body.
      for (uint32_t r : f.resume_points)
        add(m.key_of(r), f.name + "_cont_" + hex8(m.rom_form(r)), lo, hi);
    }
    for (const auto& [addr, name] : p.stubs) {
      const uint32_t key = m.dispatch_key(addr);
      // A stub has no translated body, so its range is just the one word at its key.
      add(key, name, key, key + 4);
    }
    // Runs after functions and stubs so that an alias can point at either. It can also point at an
    // alias listed before it, but not at one listed after it, which has no entry yet.
    for (const Alias& a : in.aliases) {
      const uint32_t key = m.dispatch_key(a.ram_addr);
      auto t = keys.find(a.target_key);
      if (t == keys.end()) {
        problems.push_back(hexaddr(a.ram_addr) + ": alias target key " + hexaddr(a.target_key) +
                           " has no table entry");
        continue;
      }
      const KeyInfo target = t->second;
      add(key, target.fn, target.body_lo, target.body_hi);
    }
    // The map yields its keys in ascending order without duplicates, which gives both tables the
    // strict order that check_tables tests.
    for (const auto& [key, info] : keys) {
      p.dispatch.push_back({key, info.fn});
      if (m.key_is_kernel(key)) p.kernel_bodies.push_back({key, info.body_lo, info.body_hi});
    }
  } else {
    for (const Function& f : p.functions) {
      // The index the function's first entry is about to get; all its resume points share that
      // range.
      const uint32_t first_range = (uint32_t)p.code_ranges.size();
      const std::string first_fn =
          f.is_alias() ? function_name(Form::Game, p.stem, f.entries[0]) : f.name;
      for (uint32_t e : f.entries) {
        const uint32_t index = (uint32_t)p.code_ranges.size();
        // An alias entry runs code of the whole body; a plain function its own bytes.
        p.code_ranges.push_back(
            {f.is_alias() ? f.body_lo : e, f.body_hi - (f.is_alias() ? f.body_lo : e)});
        // A resume_pc of 0 marks a start entry, while a resume row repeats its own address there;
        // check_tables tells the two apart by this.
        p.game_dispatch.push_back(
            {e, 0, index, 1, f.is_alias() ? function_name(Form::Game, p.stem, e) : f.name});
      }
      // Resume points of an alias body go to the function of its first entry, not to the body
      // itself.
      for (uint32_t r : f.resume_points)
        p.game_dispatch.push_back({r, r, first_range, 1, first_fn});
    }
    // Ordered by physical address, so the segment bits play no part. Rows with equal physical
    // addresses are kept, and check_tables reports them.
    std::sort(p.game_dispatch.begin(), p.game_dispatch.end(),
              [](const GameRow& a, const GameRow& b) {
                return (a.addr & 0x1FFFFFFFu) < (b.addr & 0x1FFFFFFFu);
              });
    // The text window the runtime routes by: whole 2 KB pages around [load, load + text).
    const uint32_t lo = in.load_address & 0x1FFFF800u;
    // A text_size of zero means the whole image counts as text.
    const uint32_t text = in.text_size ? in.text_size : (uint32_t)in.image.size();
    const uint32_t end = (in.load_address & 0x1FFFFFFFu) + text;
    p.text_lo = lo;
    // Rounds up from the page start, not from the load address. Load 0x80010900 with 0x1000 bytes
    // gives lo 0x10800 and end 0x11900; the distance 0x1100 becomes 0x1800, so the window ends at
    // 0x12000.
    p.text_size = ((end - lo) + 0x7FFu) & ~0x7FFu;
  }
  if (!problems.empty()) throw RecompileError(join_lines(problems));
  return p;
}

// Goes on after a failure and reports everything it finds; one bad row can therefore show up under
// several messages.
std::vector<std::string> check_tables(const Program& p, const AddressModel& m) {
  std::vector<std::string> bad;
  auto fail = [&](uint32_t a, const std::string& what) { bad.push_back(hexaddr(a) + ": " + what); };
  if (p.form == Form::Bios) {
    std::map<uint32_t, std::string> by_key;
    for (size_t i = 0; i < p.dispatch.size(); ++i) {
      // Using >= catches a repeated key as well as a wrong order.
      if (i && p.dispatch[i - 1].key >= p.dispatch[i].key)
        fail(p.dispatch[i].key, "dispatch_table is not strictly ascending here");
      by_key[p.dispatch[i].key] = p.dispatch[i].fn;
    }
    auto expect = [&](uint32_t key, const std::string& fn, const char* what) {
      auto it = by_key.find(key);
      if (it == by_key.end())
        fail(key, std::string(what) + " has no table entry");
      else if (it->second != fn)
        fail(key, std::string(what) + " maps to " + it->second + ", not " + fn);
    };
    for (const Function& f : p.functions) {
      const uint32_t start_key = m.key_of(f.entries[0]);
      expect(start_key, f.name, "function start");
      // The row is filed under key_of, but a lookup goes through dispatch_key; if the two differ,
      // the function is in the table and still not found.
      if (m.dispatch_key(f.entries[0]) != start_key)
        fail(f.entries[0], "the function start does not fold to its key");
      for (uint32_t r : f.resume_points) {
        const uint32_t key = m.key_of(r);
        expect(key, f.name + "_cont_" + hex8(m.rom_form(r)), "resume point");
        // The dispatcher reaches a resume point from the return address in ra (run form, any
        // segment) and from the ROM form a continuation stores in pc.
        for (uint32_t seg : {0x00000000u, 0x80000000u, 0xA0000000u})
          if (m.dispatch_key(seg | (r & 0x1FFFFFFFu)) != key)
            fail(r, "the resume point in segment " + hex8(seg) + " does not fold to its key");
        if (m.dispatch_key(m.rom_form(r)) != key)
          fail(r, "the ROM form of the resume point does not fold to its key");
      }
    }
    std::set<uint32_t> kernel_keys;
    for (const DispatchRow& row : p.dispatch)
      if (m.key_is_kernel(row.key)) kernel_keys.insert(row.key);
    std::set<uint32_t> body_keys;
    for (size_t i = 0; i < p.kernel_bodies.size(); ++i) {
      const KernelBodyRow& k = p.kernel_bodies[i];
      if (i && p.kernel_bodies[i - 1].entry >= k.entry)
        fail(k.entry, "kernel bodies are not strictly ascending here");
      // The range is half open: an entry equal to body_hi is already outside.
      if (!(k.body_lo <= k.entry && k.entry < k.body_hi))
        fail(k.entry, "the kernel body does not contain its entry");
      if (!m.key_is_kernel(k.entry)) fail(k.entry, "kernel body entry outside the kernel window");
      body_keys.insert(k.entry);
    }
    // Comparing the sets finds a difference in either direction, a kernel key without a body or a
    // body without a key.
    if (body_keys != kernel_keys)
      bad.push_back("kernel bodies and kernel keys of dispatch_table differ");
  } else {
    std::map<uint32_t, const GameRow*> by_addr;
    for (size_t i = 0; i < p.game_dispatch.size(); ++i) {
      const GameRow& g = p.game_dispatch[i];
      if (i && (p.game_dispatch[i - 1].addr & 0x1FFFFFFFu) >= (g.addr & 0x1FFFFFFFu))
        fail(g.addr, "k_psx_game_dispatch is not strictly ascending here");
      // The index is tested before it is used below. A row skipped here never enters by_addr, so
      // its function is reported as lacking an entry too.
      if (g.range_count != 1 || g.range_index >= p.code_ranges.size()) {
        fail(g.addr, "entry names no code range");
        continue;
      }
      const CodeRangeRow& r = p.code_ranges[g.range_index];
      if (!(r.start <= g.addr && g.addr < r.start + r.len))
        fail(g.addr, "entry lies outside its code range");
      by_addr[g.addr] = &g;
    }
    for (const Function& f : p.functions) {
      for (uint32_t e : f.entries) {
        auto it = by_addr.find(e);
        // An address that is present only as a resume row does not count as a function start.
        if (it == by_addr.end() || it->second->resume_pc != 0)
          fail(e, "function start has no start entry");
      }
      for (uint32_t r : f.resume_points) {
        auto it = by_addr.find(r);
        if (it == by_addr.end() || it->second->resume_pc != r)
          fail(r, "resume point has no resume entry");
      }
    }
  }
  return bad;
}

}  // namespace PSXTrelvik::Recompiler
