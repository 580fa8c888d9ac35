// psx_recompile: the command-line front of the recompiler. See README.md for the options.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "tools/recompiler/capture_input.h"
#include "tools/recompiler/config_input.h"
#include "tools/recompiler/recompiler.h"

namespace fs = std::filesystem;
using namespace PSXTrelvik::Recompiler;

namespace {

// Goes to stdout for --help and to stderr after a usage error. The option chain in main() matches
// names on its own, so an option added or renamed there must be changed here as well.
const char* const kUsage =
    "usage: psx_recompile (--bios-profile FILE | --game FILE | --raw bios|game | --captures FILE)\n"
    "       [options]\n"
    "  --image FILE        BIOS image / game PS-X EXE (raw: the bytes at --load-address)\n"
    "  --seeds FILE        seed list (one hex address per line, optional name)\n"
    "  --out-dir DIR       where the generated files go (default: the configured out_dir)\n"
    "  --out-stem NAME     file and symbol stem (default: the configured out_stem)\n"
    "  --parts N           exactly N function files\n"
    "  --split-bytes N     otherwise function files of at most N bytes (default 1048576)\n"
    "  --piece-insns N     a longer function becomes pieces of about N instructions\n"
    "                      (default 1500; 0 never)\n"
    "  --strict | --no-strict\n"
    "  --discovery whole-image|reachable\n"
    "  --abi-include PATH  header the generated files include\n"
    "  --report FILE       write the summary and the warnings to FILE\n"
    "  --hot NAME|ADDRESS  (BIOS) a function that gets the inline forms; repeatable\n"
    "  --overlay           (raw game, captures) the overlay library form: exports and a .ranges\n"
    "                      manifest\n"
    "  --capture-window A  (captures) the window loaded at A; needed when the file holds several\n"
    "  raw inputs: --load-address A --entry A --text-size N\n"
    "              --copy NAME,ROM_LO,ROM_HI,RAM_LO,RUN_BASE,ram|rom[,bless]\n"
    "              --vector RAM,INDEX_REG,TABLE_ROM,COUNT[,TABLE_RAM]\n"
    "              --alias RAM,TARGET_KEY\n"
    "              --patch ID,ADDRESS,EXPECTED,REPLACEMENT\n";

// Exits with status 2, while a failure during the work returns 1 from main(). std::exit is not an
// exception, so a call from inside main()'s try block still ends the process with 2.
[[noreturn]] void usage_error(const std::string& msg) {
  std::fprintf(stderr, "psx_recompile: %s\n%s", msg.c_str(), kUsage);
  std::exit(2);
}

// Base 0 lets the prefix choose the radix: "0x10" is 16, "16" is 16 and "010" is octal 8. An
// address without 0x is therefore read as decimal.
uint32_t number(const std::string& s, const char* what) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 0);
  // strtoul() on an empty string returns 0 and leaves end at the terminator, so emptiness needs
  // its own test. A non-zero *end means characters were left over, as in "12k".
  if (s.empty() || *end || v > 0xFFFFFFFFul)
    usage_error(std::string("bad ") + what + ": '" + s + "'");
  return (uint32_t)v;
}

// Splits at commas without trimming or quoting. An inner empty field is kept, so "a,,b" gives
// three fields, but a trailing comma adds none: "a,b," gives two. An empty string gives an empty
// list, which the callers' size checks reject.
std::vector<std::string> fields(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string f;
  while (std::getline(ss, f, ',')) out.push_back(f);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, config, raw_form, report;
  bool overlay = false;
  InputOverrides o;
  fs::path out_dir;
  Input raw;
  // Values given on the command line wait here until the input is built, because building it also
  // fills in.options. The have_ flags below record which were really given, so a default never
  // replaces a configured value.
  Options opts;
  bool have_parts = false, have_split = false, have_abi = false, have_piece = false;
  // A separate flag, since 0 is an acceptable load address and can't stand for "not given".
  bool have_load = false;
  uint32_t capture_window = 0;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    // Captures k by reference, so taking the value also moves the loop past it. The next argument
    // is taken as it stands, even when it looks like an option.
    auto value = [&]() -> std::string {
      if (k + 1 >= argc) usage_error(a + " needs a value");
      return argv[++k];
    };
    if (a == "--bios-profile" || a == "--game") {
      mode = a;
      config = value();
    } else if (a == "--raw") {
      mode = a;
      raw_form = value();
      if (raw_form != "bios" && raw_form != "game") usage_error("--raw takes bios or game");
    } else if (a == "--captures") {
      mode = a;
      config = value();
    } else if (a == "--capture-window") {
      capture_window = number(value(), "window address");
    } else if (a == "--image") {
      o.image = value();
    } else if (a == "--seeds") {
      o.seeds = value();
    } else if (a == "--out-dir") {
      out_dir = value();
    } else if (a == "--out-stem") {
      o.out_stem = value();
    } else if (a == "--parts") {
      opts.parts = number(value(), "part count");
      have_parts = true;
    } else if (a == "--split-bytes") {
      opts.split_bytes = number(value(), "file size");
      have_split = true;
    } else if (a == "--piece-insns") {
      opts.piece_insns = number(value(), "piece size");
      have_piece = true;
    } else if (a == "--strict") {
      // o.strict stays empty unless one of the two switches is seen, which lets each input mode
      // apply its own default. The later switch wins.
      o.strict = true;
    } else if (a == "--no-strict") {
      o.strict = false;
    } else if (a == "--discovery") {
      const std::string d = value();
      if (d == "whole-image")
        o.discovery = Discovery::WholeImage;
      else if (d == "reachable")
        o.discovery = Discovery::Reachable;
      else
        usage_error("--discovery takes whole-image or reachable");
    } else if (a == "--abi-include") {
      opts.abi_include = value();
      have_abi = true;
    } else if (a == "--hot") {
      opts.hot.push_back(value());
    } else if (a == "--report") {
      report = value();
    } else if (a == "--load-address") {
      raw.load_address = number(value(), "load address");
      have_load = true;
    } else if (a == "--entry") {
      raw.entry_pc = number(value(), "entry point");
    } else if (a == "--text-size") {
      raw.text_size = number(value(), "text size");
    } else if (a == "--copy") {
      const std::vector<std::string> f = fields(value());
      // The size tests come first, so f[5] and f[6] are read only when they exist.
      if (f.size() < 6 || f.size() > 7 || (f[5] != "ram" && f[5] != "rom") ||
          (f.size() == 7 && f[6] != "bless"))
        usage_error("--copy takes NAME,ROM_LO,ROM_HI,RAM_LO,RUN_BASE,ram|rom[,bless]");
      // The last two members are flags: "ram" in the sixth field gives true and "rom" false, and a
      // seventh field, which can only be "bless" by now, gives true.
      raw.copies.push_back({f[0], number(f[1], "rom_lo"), number(f[2], "rom_hi"),
                            number(f[3], "ram_lo"), number(f[4], "runtime_base"), f[5] == "ram",
                            f.size() == 7});
    } else if (a == "--vector") {
      const std::vector<std::string> f = fields(value());
      if (f.size() < 4 || f.size() > 5)
        usage_error("--vector takes RAM,INDEX_REG,TABLE_ROM,COUNT[,TABLE_RAM]");
      // With four fields the table has no RAM address, and 0 is stored for it.
      raw.vectors.push_back({number(f[0], "ram_addr"), (int32_t)number(f[1], "index_reg"),
                             number(f[2], "table_rom_addr"), (int32_t)number(f[3], "table_count"),
                             f.size() == 5 ? number(f[4], "table_ram_addr") : 0u});
    } else if (a == "--alias") {
      const std::vector<std::string> f = fields(value());
      if (f.size() != 2) usage_error("--alias takes RAM,TARGET_KEY");
      raw.aliases.push_back({number(f[0], "ram_addr"), number(f[1], "target_key")});
    } else if (a == "--patch") {
      const std::vector<std::string> f = fields(value());
      if (f.size() != 4) usage_error("--patch takes ID,ADDRESS,EXPECTED,REPLACEMENT");
      raw.patches.push_back({f[0], number(f[1], "patch address"), number(f[2], "expected word"),
                             number(f[3], "replacement word")});
    } else if (a == "--overlay") {
      overlay = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      usage_error("unknown option " + a);
    }
  }
  // These checks wait until the loop is done because options may come in any order: --overlay may
  // stand before the --raw game it depends on.
  if (mode.empty()) usage_error("name a BIOS profile, a game.toml or raw inputs");
  if (overlay && !(mode == "--raw" && raw_form == "game") && mode != "--captures")
    usage_error("--overlay needs --raw game or --captures");

  try {
    Input in;
    // Stays empty for captures and raw inputs, so those modes need --out-dir.
    fs::path configured_out;
    if (mode == "--bios-profile") {
      in = input_from_bios_profile(PSXTrelvikV4::load_bios_config(config), o, &configured_out);
    } else if (mode == "--game") {
      in = input_from_game_config(PSXTrelvikV4::load_game_config(config), o, &configured_out);
    } else if (mode == "--captures") {
      in = input_from_capture(config, capture_window);
      // Only the stem, strictness and discovery overrides are applied to captures. Discovery keeps
      // what input_from_capture() chose unless the option was given.
      in.out_stem = o.out_stem.empty() ? "OVERLAY" : o.out_stem;
      in.options.strict = o.strict.value_or(true);
      if (o.discovery) in.options.discovery = *o.discovery;
    } else {
      if (o.image.empty() || !have_load) usage_error("--raw needs --image and --load-address");
      in = std::move(raw);
      // The move above brought in the load address, entry, text size, copies, vectors, aliases and
      // patches. Everything from here on must be set after it, or the move would overwrite it.
      in.form = raw_form == "bios" ? Form::Bios : Form::Game;
      in.image = read_binary_file(o.image);
      if (!o.seeds.empty()) in.seeds = read_seeds_file(o.seeds);
      in.out_stem = o.out_stem.empty() ? (in.form == Form::Bios ? "OpenBIOS" : "GAME") : o.out_stem;
      in.options.strict = o.strict.value_or(true);
      // Without --discovery, a raw BIOS is explored by reachability and a raw game as a whole
      // image.
      in.options.discovery = o.discovery.value_or(in.form == Form::Bios ? Discovery::Reachable
                                                                        : Discovery::WholeImage);
      // File names without their directories, so the note is the same wherever the inputs lie:
      // in/a.bin with in/s.txt gives "a.bin and s.txt".
      in.source_note = o.image.filename().string() +
                       (o.seeds.empty() ? "" : " and " + o.seeds.filename().string());
    }
    if (have_parts) in.options.parts = opts.parts;
    if (have_split) in.options.split_bytes = opts.split_bytes;
    if (have_abi) in.options.abi_include = opts.abi_include;
    if (have_piece) in.options.piece_insns = opts.piece_insns;
    // Unlike the options above, this is assigned without a flag, so an empty command-line list
    // also replaces whatever the input held.
    in.options.hot = opts.hot;
    if (out_dir.empty()) out_dir = configured_out;
    if (out_dir.empty()) usage_error("no output directory");

    Program p;
    std::vector<OutputFile> files = recompile(in, &p);
    // Must run before write_output(), which takes the final list. The file count in the summary is
    // that of this list too.
    if (overlay) files = overlay_library_files(p, in, std::move(files));
    write_output(out_dir, in.out_stem, files);

    char summary[512];
    std::snprintf(summary, sizeof summary,
                  "%s: %u functions, %u alias bodies (%u entries), %u resume points, %u stubs, %u "
                  "instructions, "
                  "%zu files, %zu warnings\n",
                  in.out_stem.c_str(), p.stats.functions, p.stats.alias_bodies,
                  p.stats.alias_entries, p.stats.resume_points, p.stats.stubs, p.stats.instructions,
                  files.size(), p.warnings.size());
    std::fputs(summary, stdout);
    // Warnings go to stderr, leaving stdout with the summary alone, and don't change the exit
    // status.
    for (const std::string& w : p.warnings)
      std::fprintf(stderr, "psx_recompile: warning: %s\n", w.c_str());
    if (!report.empty()) {
      std::ofstream r(report, std::ios::binary | std::ios::trunc);
      r << summary;
      for (const std::string& w : p.warnings) r << "warning: " << w << "\n";
      // A failed open also sets the stream's error state, so this one test covers it. The
      // generated files have already been written at this point.
      if (!r) throw RecompileError("cannot write " + report);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "psx_recompile: error: %s\n", e.what());
    return 1;
  }
}
