/*
 * Fills the recompiler's Input from a BIOS profile or game configuration that is already loaded.
 * Both builders take a value from the overrides where one is given and from the configuration
 * otherwise, then read the image and the seeds from disk and copy the tables or patches over. An
 * empty path or string means no override; strict and discovery are optionals, so an explicit false
 * counts. A BIOS image is read as raw bytes, while a game goes through the PS-X EXE parser and
 * must agree with the configured load address. out_dir may be null and is written last, so a throw
 * leaves it untouched.
 */
#include "tools/recompiler/config_input.h"

#include <fstream>

#include "runtime/ps1_exe_parser.h"

namespace PSXTrelvik::Recompiler {

namespace fs = std::filesystem;

std::vector<uint8_t> read_binary_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw RecompileError("cannot read " + path.string());
  // istreambuf_iterator hands over the bytes unfiltered, white space included; an empty file gives
  // an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

namespace {

// Only file names go into the generated files, so the output does not depend on where the
// build tree lies.
std::string note(const fs::path& config, const fs::path& image, const fs::path& seeds) {
  return config.filename().string() + ", " + image.filename().string() + " and " +
         seeds.filename().string();
}

}  // namespace

Input input_from_bios_profile(const PSXTrelvikV4::BiosProfile& profile, const InputOverrides& o,
                              fs::path* out_dir) {
  Input in;
  in.form = Form::Bios;
  const fs::path image = o.image.empty() ? profile.image_path : o.image;
  const fs::path seeds = o.seeds.empty() ? profile.seeds_path : o.seeds;
  in.image = read_binary_file(image);
  in.load_address = profile.load_address;
  in.entry_pc = profile.entry_pc;
  in.text_size = profile.text_size;
  // A longer image file is cut to text_size, a shorter one stays as it is, and a text_size of 0
  // cuts nothing.
  if (profile.text_size && in.image.size() > profile.text_size) in.image.resize(profile.text_size);
  in.seeds = read_seeds_file(seeds);
  // These braces fill the recompiler's structs by position, so the values must stay in the order
  // of the members there.
  for (const PSXTrelvikV4::BiosVector& v : profile.bios_vectors)
    in.vectors.push_back(
        {v.ram_addr, v.index_reg, v.table_rom_addr, v.table_count, v.table_ram_addr});
  for (const PSXTrelvikV4::BiosAlias& a : profile.bios_aliases)
    in.aliases.push_back({a.ram_addr, a.target_key});
  for (const PSXTrelvikV4::BiosAddrCopy& c : profile.address_copies)
    in.copies.push_back(
        {c.name, c.rom_lo, c.rom_hi, c.ram_lo, c.runtime_base, c.dispatch_ram, c.kernel_bless});
  in.out_stem = o.out_stem.empty() ? profile.out_stem : o.out_stem;
  in.bios.image_id = profile.id;
  in.bios.shell_entry_phys = profile.shell_entry_phys;
  in.bios.deliver_event_ret = profile.deliver_event_ret;
  in.bios.bundled = profile.redistributable;
  in.options.strict = o.strict.value_or(profile.strict);
  // A BIOS comes with a complete seed list; its data must not be taken for code.
  in.options.discovery = o.discovery.value_or(Discovery::Reachable);
  in.source_note = note(profile.config_path, image, seeds);
  if (out_dir) *out_dir = profile.out_dir;
  return in;
}

Input input_from_game_config(const PSXTrelvikV4::GameConfig& cfg, const InputOverrides& o,
                             fs::path* out_dir) {
  Input in;
  in.form = Form::Game;
  const fs::path exe_path = o.image.empty() ? cfg.exe_path : o.image;
  const fs::path seeds = o.seeds.empty() ? cfg.seeds_path : o.seeds;
  std::string error;
  PSXTrelvik::PS1Executable exe = PSXTrelvik::PS1ExeParser::parse_file(exe_path, error);
  if (!exe.valid) throw RecompileError(exe_path.string() + ": not a usable PS-X EXE: " + error);
  // Compared without the segment bits, so 0x80010000 and 0xA0010000 agree; the configured form is
  // the one passed on.
  if ((exe.header.text_addr & 0x1FFFFFFFu) != (cfg.load_address & 0x1FFFFFFFu))
    throw RecompileError(cfg.config_path.string() + ": load_address 0x" + hex8(cfg.load_address) +
                         " differs from the executable's load address 0x" +
                         hex8(exe.header.text_addr));
  in.image = std::move(exe.image);
  in.load_address = cfg.load_address;
  in.entry_pc = cfg.entry_pc;
  in.text_size = cfg.text_size;
  in.seeds = read_seeds_file(seeds);
  for (const PSXTrelvikV4::RecompilerPatch& p : cfg.patches)
    in.patches.push_back({p.id, p.address, p.expected, p.replacement});
  in.out_stem = o.out_stem.empty() ? cfg.out_stem : o.out_stem;
  in.options.strict = o.strict.value_or(cfg.strict);
  // Any configured text but "reachable" selects the whole image.
  in.options.discovery = o.discovery.value_or(cfg.discovery == "reachable" ? Discovery::Reachable
                                                                           : Discovery::WholeImage);
  in.source_note = note(cfg.config_path, exe_path, seeds);
  if (out_dir) *out_dir = cfg.out_dir;
  return in;
}

}  // namespace PSXTrelvik::Recompiler
