// The static recompiler: MIPS R3000A code of a BIOS image or a game executable translated into
// C++ generated units (functions plus one dispatch unit with the lookup tables).
//
// Pipeline: Input (image bytes and what is known about them) -> patches -> discovery (function
// starts, bodies, blocks, resume points) -> Program (the functions and tables) -> Output (the
// generated files). Each step is deterministic: the same Input gives byte-identical files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/recompiler/mips_decode.h"

namespace PSXTrelvik::Recompiler {

// BIOS form: functions keyed by physical address, continuation stubs, traps for misaligned
// accesses, BREAK and overflow. Game form: KSEG0 names, resume points in the table, alias
// bodies, precise-slicing checks, guarded fall-through calls.
enum class Form { Bios, Game };
// Reachable: code reachable from the seeds and what they lead to. WholeImage: that, plus every
// stretch of the text that nothing reached but that decodes as code.
enum class Discovery { Reachable, WholeImage };

struct Seed {
  uint32_t addr = 0;
  std::string name;
};

// A BIOS call vector: the stub at ram_addr indexes a table of table_count function addresses
// found at table_rom_addr in the image (copied to table_ram_addr at run time).
struct VectorTable {
  uint32_t ram_addr = 0;
  int32_t index_reg = 0;
  uint32_t table_rom_addr = 0;
  int32_t table_count = 0;
  uint32_t table_ram_addr = 0;
};

// ROM bytes [rom_lo, rom_hi) that the BIOS copies to RAM at ram_lo and runs from
// runtime_base | ram. dispatch_ram: keyed by the RAM address (else by the ROM address).
struct AddressCopy {
  std::string name;
  uint32_t rom_lo = 0;
  uint32_t rom_hi = 0;
  uint32_t ram_lo = 0;
  uint32_t runtime_base = 0x80000000u;
  bool dispatch_ram = false;
  bool kernel_bless = false;
};

// An extra dispatch key: ram_addr dispatches to whatever runs at the key target_key.
struct Alias {
  uint32_t ram_addr = 0;
  uint32_t target_key = 0;
};

// One instruction replaced before translation; the image must hold `expected` there.
struct Patch {
  std::string id;
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t replacement = 0;
};

// What the BIOS unit's image descriptor says beyond the bytes themselves (BIOS profile).
struct BiosFacts {
  std::string image_id;
  uint32_t shell_entry_phys = 0;   // 0: no boot skip
  uint32_t deliver_event_ret = 0;  // 0: no kernel-call emulation
  bool bundled = false;            // the image ships next to the executable
};

struct Options {
  bool strict = true;
  Discovery discovery = Discovery::Reachable;
  // Exactly this many function files when nonzero; otherwise files of at most split_bytes.
  uint32_t parts = 0;
  uint32_t split_bytes = 1u << 20;
  std::string abi_include = "runtime/psx_generated_abi.h";
  // BIOS form: the functions (seed names or start addresses) that get the inline forms of the
  // steps, loads and interrupt checks; the rest gets the compact out-of-line ones.
  std::vector<std::string> hot;
  // A function of more instructions than this is emitted as pieces of about this many, each
  // a C++ function of its own, since the compiler's time grows faster than a function's
  // length; 0 never splits.
  uint32_t piece_insns = 1500;
};

struct Input {
  Form form = Form::Game;
  std::string out_stem;
  std::vector<uint8_t> image;
  uint32_t load_address = 0;  // guest address of image[0]
  uint32_t entry_pc = 0;      // 0: none
  uint32_t text_size = 0;     // game: bytes of code from load_address; BIOS: ignored
  std::vector<Seed> seeds;
  std::vector<VectorTable> vectors;
  std::vector<AddressCopy> copies;
  std::vector<Alias> aliases;
  std::vector<Patch> patches;
  BiosFacts bios;
  Options options;
  std::string source_note;  // names of the inputs, for the header comment of every file
};

// Bad input or, in strict mode, untranslatable code. what() lists every problem, one per line,
// each naming its guest address.
class RecompileError : public std::runtime_error {
 public:
  explicit RecompileError(const std::string& what) : std::runtime_error(what) {}
};

// ---- Seeds ----
// One address per line, hexadecimal with or without 0x, optionally followed by a name; '#'
// starts a comment; blank lines are skipped. Throws RecompileError naming the bad line.
std::vector<Seed> parse_seeds(const std::string& text, const std::string& source_name);
std::vector<Seed> read_seeds_file(const std::filesystem::path& path);

// ---- Address model ----
// Where guest code lives: the ROM (minus the copied ranges), the RAM copies, or the game text.
struct Region {
  enum class Kind { Rom, Copy, Text } kind = Kind::Rom;
  uint32_t run_lo = 0;  // run addresses [run_lo, run_hi), in the form the code runs at
  uint32_t run_hi = 0;
  uint32_t image_lo = 0;  // image offset of run_lo
  int copy = -1;          // index into Input::copies for Kind::Copy
};

class AddressModel {
 public:
  explicit AddressModel(const Input& in);
  // The region and canonical run address of a guest address in any segment form (RAM mirrors
  // folded; a ROM address inside a copied range means the code of that copy). False when the
  // address holds no code of the image.
  bool locate(uint32_t addr, uint32_t* run, int* region = nullptr) const;
  const std::vector<Region>& regions() const { return regions_; }
  const Region& region_of(uint32_t run) const;  // run must be located
  uint32_t word_at(uint32_t run) const;         // image word at a located run address
  bool word_in_image(uint32_t guest_addr, uint32_t* word) const;  // data read at ROM/image address
  // Dispatch key of a located run address: physical; copies keyed by RAM or ROM address.
  uint32_t key_of(uint32_t run) const;
  // The form a BIOS resume address is stored in (KSEG1 ROM address); the run address in games.
  uint32_t rom_form(uint32_t run) const;
  // What the dispatcher computes for any guest address (mirror fold, then the copy folds).
  uint32_t dispatch_key(uint32_t addr) const;
  bool key_is_kernel(uint32_t key) const;  // key in a RAM-keyed, blessed copy window
  Form form() const { return form_; }

 private:
  Form form_;
  const std::vector<uint8_t>* image_;
  uint32_t load_address_;
  std::vector<Region> regions_;
  std::vector<AddressCopy> copies_;
  std::vector<VectorTable> vectors_;
};

// ---- The translated program ----
struct JumpTable {
  uint32_t table_addr = 0;
  std::vector<uint32_t> targets;  // in table order, run addresses inside the function
};

// A generated function, or (game form, several entries) an alias body with its entry functions.
struct Function {
  std::vector<uint32_t> entries;  // run addresses, sorted; entries[0] is the range start
  uint32_t range_lo = 0;          // exploration bound [range_lo, range_hi)
  uint32_t range_hi = 0;
  std::map<uint32_t, Insn> code;        // home instructions by run address
  std::set<uint32_t> delay_slots;       // executed inline after their transfer
  std::map<uint32_t, Insn> delay_code;  // their instructions
  std::set<uint32_t> labels;            // block starts: entries and resume points
  std::set<uint32_t> resume_points;
  std::map<uint32_t, JumpTable> jump_tables;  // by the JR's address
  bool falls_off = false;                     // flow reaches range_hi
  uint32_t body_lo = 0;  // translated bytes [body_lo, body_hi), delay slots included
  uint32_t body_hi = 0;
  std::string name;  // primary name: function, or alias body
  bool is_alias() const { return entries.size() > 1; }
};

struct DispatchRow {  // BIOS dispatch_table
  uint32_t key = 0;
  std::string fn;
};
struct KernelBodyRow {
  uint32_t entry = 0, body_lo = 0, body_hi = 0;
};
struct GameRow {  // k_psx_game_dispatch
  uint32_t addr = 0, resume_pc = 0, range_index = 0, range_count = 0;
  std::string fn;
};
struct CodeRangeRow {
  uint32_t start = 0, len = 0;
};
// The BIOS image descriptor, computed from the image as read (before patches).
struct BiosImageRow {
  uint32_t kbless_ram_lo = 0, kbless_ram_hi = 0, kbless_rom_off = 0;
  uint32_t shell_entry_phys = 0, deliver_event_ret = 0;
  uint32_t size = 0, crc32 = 0, image_wordsum = 0;
  std::string sha256, image_id;
  uint32_t bundled = 0;
  uint32_t shell_rom_off = 0, shell_size = 0;
};

struct Stats {
  uint32_t functions = 0;  // generated functions with code (alias entries counted apart)
  uint32_t alias_bodies = 0;
  uint32_t alias_entries = 0;
  uint32_t resume_points = 0;
  uint32_t stubs = 0;               // psx_unknown_dispatch stubs
  uint32_t instructions = 0;        // distinct instruction words translated
  uint32_t load_delay_hazards = 0;  // loads whose delay could not be kept (see README)
};

struct Program {
  Form form = Form::Game;
  std::string stem;
  std::vector<Function> functions;           // sorted by range_lo
  std::map<uint32_t, std::string> stubs;     // run address -> name of untranslated stubs
  std::vector<DispatchRow> dispatch;         // BIOS, sorted by key
  std::vector<KernelBodyRow> kernel_bodies;  // BIOS, sorted by entry
  BiosImageRow bios_image;                   // BIOS
  std::vector<GameRow> game_dispatch;        // game, sorted by addr & 0x1FFFFFFF
  std::vector<CodeRangeRow> code_ranges;     // game, one per function start
  uint32_t text_lo = 0, text_size = 0;       // game: the text window in whole 2 KB pages
  std::string image_sha256;                  // game: SHA-256 text of the image before patches
  std::vector<std::string> warnings;
  Stats stats;
};

// Applies the patches to in.image (checking each expected word), discovers the code and builds
// the tables. Throws RecompileError for bad input and, in strict mode, untranslatable code.
Program build_program(Input& in);

// Checks the table properties the runtime relies on; returns the problems found (empty = fine).
std::vector<std::string> check_tables(const Program& p, const AddressModel& model);

// ---- Emission ----
struct OutputFile {
  std::string name;  // file name inside the output directory
  std::string text;
};
std::vector<OutputFile> emit_program(const Program& p, const AddressModel& model, const Input& in);

// The overlay library form: the files without the dispatch unit, plus the library's exports
// (<stem>_overlay.cpp) and its manifest (<stem>.ranges: one F and R record per entry, the CRC
// over the function's bytes in the image).
std::vector<OutputFile> overlay_library_files(const Program& p, const Input& in,
                                              std::vector<OutputFile> files);

// Everything at once: build_program, check_tables (a failure is an internal error), emission.
std::vector<OutputFile> recompile(Input& in, Program* program_out = nullptr);

// Writes the files into dir (each through a temporary file and a rename) and removes function
// files of the same stem that an earlier run left behind. Throws RecompileError.
void write_output(const std::filesystem::path& dir, const std::string& stem,
                  const std::vector<OutputFile>& files);

// Generated names.
std::string function_name(Form form, const std::string& stem, uint32_t key_or_addr);
std::string hex8(uint32_t v);

}  // namespace PSXTrelvik::Recompiler
