#include <cstdio>
#include <fstream>
#include <regex>
#include <system_error>

#include "tools/recompiler/recompiler.h"

namespace PSXTrelvik::Recompiler {

namespace {

// Load-delay semantics are kept only where the next instruction is known statically; count
// the loads whose next instruction reads the register but could not be ordered after them: it
// is a block start, or the load sits in a delay slot and the code after the transfer reads it.
void note_load_delay_hazards(Program& p) {
  auto delayed = [](uint32_t a) {
    return (a & 0x1FFF0000u) == 0 || (a & 0x1FF80000u) == 0x1FC00000u;
  };
  for (const Function& f : p.functions) {
    auto reads = [&](uint32_t a, unsigned r) {
      auto it = f.code.find(a);
      return it != f.code.end() && ((it->second.reads() >> r) & 1u);
    };
    auto note = [&](uint32_t a, const Insn& i, const char* why) {
      ++p.stats.load_delay_hazards;
      p.warnings.push_back("0x" + hex8(a) + ": " + i.disasm() + ": " + why);
    };
    for (const auto& [a, i] : f.code) {
      if (i.is_load() && i.rt != 0 && delayed(a) && f.labels.count(a + 4) && reads(a + 4, i.rt))
        note(a, i, "the next instruction is a block start and reads the register at once");
      if (!i.is_transfer()) continue;
      const auto d = f.delay_code.find(a + 4);
      if (d == f.delay_code.end() || !d->second.is_load() || d->second.rt == 0 || !delayed(a + 4))
        continue;
      const unsigned r = d->second.rt;
      uint32_t target = 0;
      if (i.op == Op::J)
        target = i.jump_target(a);
      else if (!i.is_link() && i.op != Op::JR)
        target = i.branch_target(a);
      if ((i.is_conditional() && reads(a + 8, r)) || (target && reads(target, r)))
        note(a + 4, d->second,
             "a load in a delay slot whose register the code after the transfer reads at once");
    }
  }
}

}  // namespace

std::vector<OutputFile> recompile(Input& in, Program* program_out) {
  Program p = build_program(in);
  note_load_delay_hazards(p);
  const AddressModel m(in);
  const std::vector<std::string> bad = check_tables(p, m);
  if (!bad.empty()) {
    std::string s = "internal: the tables break their own rules:";
    for (const std::string& b : bad) s += "\n" + b;
    throw RecompileError(s);
  }
  std::vector<OutputFile> files = emit_program(p, m, in);
  if (program_out) *program_out = std::move(p);
  return files;
}

void write_output(const std::filesystem::path& dir, const std::string& stem,
                  const std::vector<OutputFile>& files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw RecompileError("cannot create " + dir.string() + ": " + ec.message());
  std::set<std::string> written;
  for (const OutputFile& f : files) {
    const fs::path target = dir / f.name;
    // Unchanged files keep their time stamp, so a rerun recompiles only what changed.
    {
      std::ifstream old(target, std::ios::binary);
      if (old) {
        std::string have((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        if (have == f.text) {
          written.insert(f.name);
          continue;
        }
      }
    }
    const fs::path tmp = dir / (f.name + ".tmp");
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(f.text.data(), (std::streamsize)f.text.size());
      out.close();
      if (!out) throw RecompileError("cannot write " + tmp.string());
    }
    fs::rename(tmp, target, ec);
    if (ec) throw RecompileError("cannot rename " + tmp.string() + ": " + ec.message());
    written.insert(f.name);
  }
  // Function files of an earlier run with more parts would otherwise be compiled too.
  const std::regex part("^" + stem + "_full_[0-9]+\\.cpp$");
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (std::regex_match(name, part) && !written.count(name)) fs::remove(e.path(), ec);
  }
}

}  // namespace PSXTrelvik::Recompiler
