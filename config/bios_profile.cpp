// BIOS profiles: what the ahead-of-time recompiler needs to know about one BIOS image.
#include "config/config_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace PSXTrelvikV4 {

using namespace config_files;

namespace {

// Does the least until the front end's search for a BIOS by model name lands: the path as given.
fs::path resolve_bios_rom(const fs::path& path) {
  return path;
}

// ---- BIOS profile ---------------------------------------------------------------------------

void read_bios_program(const value& doc, BiosProfile& p, const std::string& where,
                       std::string& image_name) {
  // [program] wins when both blocks are present; [game] is looked up only when it is absent.
  const value* block = find_key(doc, "program");
  if (!block) block = find_key(doc, "game");
  if (!block) fail("{}: missing [program] (or [game]) block", where);
  const value& prog = *block;
  p.name = toml::find<std::string>(prog, "name");
  read_string(prog, "id", p.id);
  // 'rom' is tried first and 'exe' only when it is not found. The name also goes back through
  // image_name, because read_bios_recompiler may derive the output stem from it.
  if (!read_string(prog, "rom", image_name) && !read_string(prog, "exe", image_name))
    fail("{}: [program] missing 'rom' or 'exe' field", where);
  p.image_path = resolve_bios_rom(under_root(p.project_root, image_name));
  p.load_address = required_hex(prog, "load_address", "program.load_address");
  // The load address is the default entry point. It has to be set before the optional entry_pc is
  // read, or it would overwrite the profile's own value.
  p.entry_pc = p.load_address;
  read_hex(prog, "entry_pc", "program.entry_pc", p.entry_pc);
  p.text_size = required_hex(prog, "text_size", "program.text_size");
  if (const value* image = find_key(prog, "image")) {
    read_string(*image, "sha256", p.image_sha256);
    read_bool(*image, "redistributable", p.redistributable);
  }
}

void read_bios_address_model(const value& model, BiosProfile& p, const std::string& where) {
  uint32_t mask = 0;
  // The mask is checked but not stored in the profile: leaving it out is accepted, and stating any
  // other value stops the load.
  if (read_hex(model, "normalize_mask", "address_model.normalize_mask", mask) &&
      mask != 0x1FFFFFFFu)
    fail("{}: address_model.normalize_mask must be 0x1FFFFFFF", where);
  const value* copies = find_key(model, "copy");
  if (!copies) return;
  for (const value& entry : copies->as_array()) {
    BiosAddrCopy copy;
    copy.name = toml::find<std::string>(entry, "name");
    copy.rom_lo = required_hex(entry, "rom_lo", "address_model.copy.rom_lo");
    copy.rom_hi = required_hex(entry, "rom_hi", "address_model.copy.rom_hi");
    copy.ram_lo = required_hex(entry, "ram_lo", "address_model.copy.ram_lo");
    copy.runtime_base = required_hex(entry, "runtime_base", "address_model.copy.runtime_base");
    // The key is required and compared exactly, so "RAM" is refused; afterwards only the yes-or-no
    // dispatch_ram is kept.
    const std::string key = toml::find<std::string>(entry, "dispatch_key");
    if (key != "ram" && key != "rom")
      fail("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", where,
           copy.name, key);
    copy.dispatch_ram = key == "ram";
    read_bool(entry, "kernel_bless", copy.kernel_bless);
    // The move comes last because it may empty copy.name, which the refusal above still prints.
    p.address_copies.push_back(std::move(copy));
  }
}

void read_bios_recompiler(const value& doc, BiosProfile& p, const std::string& where,
                          const std::string& image_name) {
  const value* block = find_key(doc, "recompiler");
  if (!block) fail("{}: missing [recompiler] block", where);
  const value& rec = *block;
  std::string text;
  if (!read_string(rec, "seeds", text)) fail("{}: [recompiler] missing 'seeds' field", where);
  p.seeds_path = under_root(p.project_root, text);
  // The default stands unless the profile names a folder; either one is taken under the project
  // root.
  std::string out_dir = "generated";
  read_string(rec, "out_dir", out_dir);
  p.out_dir = under_root(p.project_root, out_dir);
  read_bool(rec, "strict", p.strict);
  // Without an out_stem, one is derived from the image's file name alone: for "roms/a.bin",
  // derive_out_stem is given "a.bin". image_name must therefore have been filled by
  // read_bios_program.
  if (!read_string(rec, "out_stem", p.out_stem))
    p.out_stem = derive_out_stem(fs::path(image_name).filename().string());

  if (const value* vectors = find_key(rec, "bios_vectors")) {
    for (const value& entry : vectors->as_array()) {
      BiosVector v;
      v.ram_addr = required_hex(entry, "ram_addr", "bios_vectors.ram_addr");
      // Narrowing through uint32_t keeps the low 32 bits, so -1 and 0xFFFFFFFF in the file both
      // become -1.
      v.index_reg = int32_t(uint32_t(toml::find<int64_t>(entry, "index_reg")));
      v.table_rom_addr = required_hex(entry, "table_rom_addr", "bios_vectors.table_rom_addr");
      v.table_count = int32_t(uint32_t(toml::find<int64_t>(entry, "table_count")));
      // Unlike the other fields of the entry, this address may be left out, and v then keeps its
      // default.
      read_hex(entry, "table_ram_addr", "bios_vectors.table_ram_addr", v.table_ram_addr);
      p.bios_vectors.push_back(v);
    }
  }
  if (const value* aliases = find_key(rec, "bios_aliases")) {
    for (const value& entry : aliases->as_array()) {
      BiosAlias a;
      a.ram_addr = required_hex(entry, "ram_addr", "bios_aliases.ram_addr");
      a.target_key = required_hex(entry, "target_key", "bios_aliases.target_key");
      p.bios_aliases.push_back(a);
    }
  }
  if (const value* model = find_key(rec, "address_model"))
    read_bios_address_model(*model, p, where);
  if (const value* slots = find_key(rec, "install_slots")) {
    for (const value& entry : slots->as_array())
      p.install_slots.push_back(required_hex(entry, "ram_addr", "install_slots.ram_addr"));
  }
  if (const value* exports = find_key(rec, "runtime_exports")) {
    // Both addresses are optional, and a profile without the block leaves the fields at their
    // BiosProfile defaults.
    read_hex(*exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", p.shell_entry_phys);
    read_hex(*exports, "deliver_event_ret", "runtime_exports.deliver_event_ret",
             p.deliver_event_ret);
  }
}

}  // namespace

BiosProfile load_bios_config(const fs::path& path) {
  BiosProfile p;
  // Made absolute first, since the error prefix, the project root search and the parse all start
  // from this path.
  p.config_path = make_absolute(path);
  const std::string where = p.config_path.string();
  std::error_code ec;
  // The error_code overload does not throw for a file system error, and only a missing file is
  // reported here; other trouble, such as a folder that denies access, is left to the steps below.
  if (fs::status(p.config_path, ec).type() == fs::file_type::not_found)
    fail("config file not found: {}", where);
  p.project_root = find_project_root(p.config_path);
  const value doc = parse_toml_file(p.config_path);

  if (doc.contains("runtime"))
    fail(
        "{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. "
        "Runtime "
        "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed "
        "by "
        "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret "
        "enables "
        "the kernel-call HLE tier.)",
        where);
  std::string image_name;
  // The order matters: this call fills image_name for the next one, and both need project_root,
  // set above, to place their paths.
  read_bios_program(doc, p, where, image_name);
  read_bios_recompiler(doc, p, where, image_name);
  return p;
}

}  // namespace PSXTrelvikV4
