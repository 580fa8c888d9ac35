// The recompiler on tiny images assembled here: decoding, seeds, the address model,
// discovery, strict mode, patches, the tables and their checks, and emission.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/mips_asm.h"
#include "tools/recompiler/recompiler.h"

using namespace PSXTrelvik::Recompiler;
using namespace mips;

namespace {

constexpr uint32_t kGame = 0x80010000u;

Input game_input(const Asm& a, std::vector<Seed> seeds, Discovery d = Discovery::Reachable,
                 bool strict = true) {
  Input in;
  in.form = Form::Game;
  in.out_stem = "T";
  in.image = a.bytes();
  in.load_address = a.base();
  in.text_size = (uint32_t)in.image.size();
  in.seeds = std::move(seeds);
  in.options.discovery = d;
  in.options.strict = strict;
  return in;
}

// A BIOS image: ROM at 0xBFC00000, code linked for RAM 0x80000500 kept at ROM 0x1000 (keyed by
// RAM address), code linked for RAM 0x80030000 kept at ROM 0x2000 (keyed by ROM address).
Input bios_input(const Asm& rom, const Asm& kernel, const Asm& shell, std::vector<Seed> seeds) {
  Input in;
  in.form = Form::Bios;
  in.out_stem = "OpenBIOS";
  in.image.assign(0x3000, 0);
  auto put = [&](uint32_t off, const Asm& a) {
    const std::vector<uint8_t> b = a.bytes();
    std::copy(b.begin(), b.end(), in.image.begin() + off);
  };
  put(0, rom);
  put(0x1000, kernel);
  put(0x2000, shell);
  in.load_address = 0xBFC00000u;
  in.copies = {{"kernel", 0xBFC01000u, 0xBFC02000u, 0x500u, 0x80000000u, true, true},
               {"shell", 0xBFC02000u, 0xBFC02400u, 0x30000u, 0x80000000u, false, false}};
  in.seeds = std::move(seeds);
  return in;
}

const Function* function_at(const Program& p, uint32_t entry) {
  for (const Function& f : p.functions)
    if (std::find(f.entries.begin(), f.entries.end(), entry) != f.entries.end()) return &f;
  return nullptr;
}

std::string error_of(Input in) {
  try {
    build_program(in);
  } catch (const RecompileError& e) {
    return e.what();
  }
  return "";
}

std::string all_text(const std::vector<OutputFile>& files) {
  std::string s;
  for (const OutputFile& f : files) s += f.text;
  return s;
}

// ---- Decoding ----

TEST(Decode, InstructionsWithTheirRegistersAndStepMasks) {
  const struct {
    uint32_t word;
    Op op;
    const char* text;
    uint32_t reads, writes, step;
  } cases[] = {
      {addu(v0, a0, a1), Op::ADDU, "addu v0,a0,a1", 1u << a0 | 1u << a1, 1u << v0,
       1u << a0 | 1u << a1 | 1u << v0},
      {nop, Op::SLL, "nop", 1, 1, 1},
      {lui(t0, 0x8001), Op::LUI, "lui t0,0x8001", 0, 1u << t0, 1u << t0},
      {lw(t1, -4, sp), Op::LW, "lw t1,-4(sp)", 1u << sp, 1u << t1, 1u << sp},
      {lwl(t1, 3, a0), Op::LWL, "lwl t1,3(a0)", 1u << a0 | 1u << t1, 1u << t1, 1u << a0},
      {sw(ra, 4, sp), Op::SW, "sw ra,4(sp)", 1u << ra | 1u << sp, 0, 1u << ra | 1u << sp},
      {jr(ra), Op::JR, "jr ra", 1u << ra, 0, 1u << ra | 1},
      {jalr(ra, t9), Op::JALR, "jalr ra,t9", 1u << t9, 1u << ra, 1u << t9 | 1u << ra},
      {i_type(0x01, s0, 17, 5), Op::BGEZAL, "bgezal s0,20", 1u << s0, 1u << ra,
       1u << s0 | 1u << ra},
      {(0x03u << 26) | 0x4000, Op::JAL, "jal 0x0010000", 0, 1u << ra, 1u << ra},
      {mult(a0, a1), Op::MULT, "mult a0,a1", 1u << a0 | 1u << a1, 0, 1u << a0 | 1u << a1},
      {mflo(v0), Op::MFLO, "mflo v0", 0, 1u << v0, 1u << v0},
      {mfc0(k0, 14), Op::MFC0, "mfc0 k0,$14", 0, 1u << k0, 0},
      {rfe, Op::RFE, "rfe", 0, 0, 0},
      {cop2(0x0180001), Op::COP2, "cop2 0x0180001", 0, 0, 0},
      {swc2(12, 8, a0), Op::SWC2, "swc2 $12,8(a0)", 1u << a0, 0, 0},
      {syscall_(0), Op::SYSCALL, "syscall 0x0", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Insn i = decode(c.word);
    EXPECT_EQ(i.op, c.op) << c.text;
    EXPECT_EQ(i.disasm(), c.text);
    EXPECT_EQ(i.reads(), c.reads) << c.text;
    EXPECT_EQ(i.writes(), c.writes) << c.text;
    EXPECT_EQ(i.step_mask(), c.step) << c.text;
  }
}

TEST(Decode, ReservedEncodingsAreInvalidWithAReason) {
  for (uint32_t w : {0x00000001u, 0x04020000u, 0x44000000u, 0x4C000000u, 0xC0000000u, 0x42000001u,
                     0x49000000u, 0xFC000000u, 0xFFFFFFFFu}) {
    const Insn i = decode(w);
    EXPECT_FALSE(i.valid()) << std::hex << w;
    EXPECT_NE(i.invalid_reason, nullptr) << std::hex << w;
  }
  EXPECT_TRUE(decode(i_type(0x04, zero, zero, 3)).always_taken());
  EXPECT_FALSE(decode(i_type(0x04, a0, zero, 3)).always_taken());
}

// ---- Seeds ----

TEST(Seeds, AddressesNamesCommentsAndBlankLines) {
  const std::vector<Seed> s =
      parse_seeds("# header\n0x80010000 main\n\n  80010040\n0XbFc00000 reset # ROM\n", "x");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].addr, 0x80010000u);
  EXPECT_EQ(s[0].name, "main");
  EXPECT_EQ(s[1].addr, 0x80010040u);
  EXPECT_EQ(s[1].name, "");
  EXPECT_EQ(s[2].addr, 0xBFC00000u);
  EXPECT_EQ(s[2].name, "reset");
}

TEST(Seeds, BadLinesAreRejectedWithTheirNumber) {
  const struct {
    const char* text;
    const char* where;
  } cases[] = {{"0x8001\nzz main\n", "seeds.txt:2"},
               {"0x123456789 main\n", "seeds.txt:1"},
               {"0x80010000 main extra\n", "seeds.txt:1"}};
  for (const auto& c : cases) {
    try {
      parse_seeds(c.text, "seeds.txt");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RecompileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
    }
  }
}

// ---- Address model ----

TEST(AddressModel, CopiesAreFoundFromEverySegmentAndTheirRomImage) {
  Asm rom(0xBFC00000u), kernel(0x80000500u), shell(0x80030000u);
  rom.emit(nop);
  const Input in = bios_input(rom, kernel, shell, {});
  const AddressModel m(in);
  const struct {
    uint32_t addr, run, key, rom_form;
  } cases[] = {
      {0x80000510u, 0x80000510u, 0x510u, 0xBFC01010u},
      {0xA0000510u, 0x80000510u, 0x510u, 0xBFC01010u},
      {0x00200510u, 0x80000510u, 0x510u, 0xBFC01010u},
      {0xBFC01010u, 0x80000510u, 0x510u, 0xBFC01010u},
      {0x80030010u, 0x80030010u, 0x1FC02010u, 0xBFC02010u},
      {0xBFC00100u, 0xBFC00100u, 0x1FC00100u, 0xBFC00100u},
  };
  for (const auto& c : cases) {
    uint32_t run = 0;
    ASSERT_TRUE(m.locate(c.addr, &run)) << std::hex << c.addr;
    EXPECT_EQ(run, c.run) << std::hex << c.addr;
    EXPECT_EQ(m.key_of(run), c.key) << std::hex << c.addr;
    EXPECT_EQ(m.rom_form(run), c.rom_form) << std::hex << c.addr;
    EXPECT_EQ(m.dispatch_key(c.addr), c.key) << std::hex << c.addr;
  }
  EXPECT_FALSE(m.locate(0x80001600u, nullptr)) << "RAM outside every copy";
  EXPECT_FALSE(m.locate(0xBFC04000u, nullptr)) << "past the image";
  EXPECT_TRUE(m.key_is_kernel(0x510u));
  EXPECT_FALSE(m.key_is_kernel(0x1FC02010u));

  Input bad = in;
  bad.copies.push_back({"overlap", 0xBFC01800u, 0xBFC01900u, 0x40000u, 0x80000000u, true, false});
  EXPECT_THROW(AddressModel{bad}, RecompileError);
}

// ---- Discovery ----

TEST(Discovery, CallTargetsBecomeFunctionsAndReturnAddressesResumePoints) {
  Asm a(kGame);
  a.jal("g").emit(nop).emit(jr(ra)).emit(nop);
  a.label("g").emit(jr(ra)).emit(nop);
  Input in = game_input(a, {{kGame, "f"}});
  const Program p = build_program(in);
  ASSERT_EQ(p.functions.size(), 2u);
  const Function* f = function_at(p, kGame);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->resume_points, std::set<uint32_t>{kGame + 8});
  EXPECT_EQ(f->delay_slots, (std::set<uint32_t>{kGame + 4, kGame + 12}));
  EXPECT_NE(function_at(p, a.at("g")), nullptr);
  EXPECT_EQ(p.stats.instructions, 6u);
}

// f loops through L; h jumps into the middle of the loop at m.
Asm loop_with_side_entry(uint32_t base) {
  Asm a(base);
  a.emit(addiu(t0, zero, 3));
  a.label("L").emit(addiu(v0, v0, 1));
  a.label("m").emit(addiu(t0, t0, -1));
  a.bne(t0, zero, "L").emit(nop);
  a.emit(jr(ra)).emit(nop);
  a.label("h").j("m").emit(nop);
  return a;
}

TEST(Discovery, BiosFormSplitsFunctionsAtEveryTargetFromOutside) {
  const Asm rom = loop_with_side_entry(0xBFC00000u);
  Input in =
      bios_input(rom, Asm(0x80000500u), Asm(0x80030000u), {{rom.base(), "f"}, {rom.at("h"), "h"}});
  const Program p = build_program(in);
  std::set<uint32_t> starts;
  for (const Function& f : p.functions) starts.insert(f.entries.begin(), f.entries.end());
  EXPECT_EQ(starts, (std::set<uint32_t>{rom.base(), rom.at("L"), rom.at("m"), rom.at("h")}));
  EXPECT_TRUE(function_at(p, rom.base())->falls_off) << "f runs on into L";
  for (const Function& f : p.functions) EXPECT_FALSE(f.is_alias());
}

TEST(Discovery, GameFormMergesNeighboursThatBranchIntoEachOther) {
  const Asm a = loop_with_side_entry(kGame);
  Input in = game_input(a, {{kGame, "f"}, {a.at("h"), "h"}});
  const Program p = build_program(in);
  ASSERT_EQ(p.functions.size(), 2u);
  const Function* f = function_at(p, kGame);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->is_alias());
  EXPECT_EQ(f->entries, (std::vector<uint32_t>{kGame, a.at("m")}));
  EXPECT_EQ(f->resume_points, std::set<uint32_t>{a.at("L")});
  EXPECT_EQ(f->name, "psx_alias_body_80010000");
  EXPECT_EQ(p.stats.alias_entries, 2u);
}

TEST(Discovery, WholeImageAlsoFindsCodeNothingReachesButNotData) {
  Asm a(kGame);
  a.emit(jr(ra)).emit(nop);
  a.org(kGame + 0x20);
  const uint32_t unreached = a.here();
  a.emit(addiu(v0, zero, 1)).emit(jr(ra)).emit(nop);
  a.org(kGame + 0x40);
  for (int k = 0; k < 4; ++k) a.emit(0xFFFFFFFFu);
  a.emit(addiu(v0, zero, 2)).emit(0xFC000000u);  // decodes once, then runs into junk
  a.org(kGame + 0x80);

  Input reach = game_input(a, {{kGame, "f"}}, Discovery::Reachable);
  EXPECT_EQ(build_program(reach).functions.size(), 1u);
  Input whole = game_input(a, {{kGame, "f"}}, Discovery::WholeImage);
  const Program p = build_program(whole);
  ASSERT_EQ(p.functions.size(), 2u);
  EXPECT_NE(function_at(p, unreached), nullptr);
  EXPECT_TRUE(p.warnings.empty());
}

Asm switch_program(bool bounded) {
  Asm a(kGame);
  if (bounded)
    a.emit(sltiu(t0, a0, 3)).beq(t0, zero, "default").emit(sll(t1, a0, 2));
  else
    a.emit(nop).emit(nop).emit(sll(t1, a0, 2));
  a.emit(lui(t2, 0x8001)).emit(addu(t2, t2, t1)).emit(lw(t2, 0x100, t2)).emit(nop);
  a.label("jr").emit(jr(t2)).emit(nop);
  a.label("c0").emit(jr(ra)).emit(addiu(v0, zero, 0));
  a.label("c1").emit(jr(ra)).emit(addiu(v0, zero, 1));
  a.label("c2").emit(jr(ra)).emit(addiu(v0, zero, 2));
  a.label("default").emit(jr(ra)).emit(addiu(v0, zero, -1));
  a.org(kGame + 0x100);
  a.word_of("c0").word_of("c1").word_of("c2");
  return a;
}

TEST(Discovery, JumpTableTargetsBecomeBlocksOfTheFunction) {
  const Asm a = switch_program(true);
  Input in = game_input(a, {{kGame, "switch"}});
  in.text_size = 0x100;
  const Program p = build_program(in);
  ASSERT_EQ(p.functions.size(), 1u);
  const Function& f = p.functions[0];
  ASSERT_EQ(f.jump_tables.count(a.at("jr")), 1u);
  EXPECT_EQ(f.jump_tables.at(a.at("jr")).table_addr, kGame + 0x100);
  EXPECT_EQ(f.jump_tables.at(a.at("jr")).targets,
            (std::vector<uint32_t>{a.at("c0"), a.at("c1"), a.at("c2")}));
  for (const char* l : {"c0", "c1", "c2", "default"})
    EXPECT_EQ(f.resume_points.count(a.at(l)), 1u) << l;
  const std::string text = all_text(recompile(in));
  EXPECT_NE(text.find("case 0x80010024u: goto E_80010024;"), std::string::npos);
}

// ---- Strict mode ----

TEST(Strict, UntranslatableCodeIsAnErrorNamingItsAddress) {
  const struct {
    std::vector<uint32_t> words;
    uint32_t seed;
    const char* message;
  } cases[] = {
      {{nop, 0xFC000000u}, kGame, "0x80010004: invalid instruction 0xFC000000"},
      {{(0x02u << 26) | 0x4004, i_type(0x04, zero, zero, 1), nop},
       kGame,
       "0x80010000: control transfer in the delay slot"},
      {{(0x03u << 26) | (0x8F000000u >> 2 & 0x3FFFFFF), nop, jr(ra), nop},
       kGame,
       "0x80010000: call target 0x8F000000 is not code of the image"},
      {{i_type(0x04, a0, zero, 0x100), nop, jr(ra), nop},
       kGame,
       "0x80010000: branch target 0x80010404 is not code of the image"},
      {{jr(ra), nop}, 0x80190000u, "0x80190000: seed 0x80190000 (s) is not code of the image"},
  };
  for (const auto& c : cases) {
    Asm a(kGame);
    for (uint32_t w : c.words) a.emit(w);
    const std::string e = error_of(game_input(a, {{c.seed, "s"}}));
    EXPECT_NE(e.find(c.message), std::string::npos) << "got: " << e;
  }
}

TEST(Strict, JumpsOutOfTheImageIntoMemoryThatHoldsCodeAreFine) {
  // RAM beyond the image (overlays, code copied at run time) and the BIOS: left through pc.
  Asm a(kGame);
  a.jal_abs(0x80180000u).emit(nop);
  a.j_abs(0x800000A0u).emit(addiu(t1, zero, 0x17));
  Input in = game_input(a, {{kGame, "f"}});
  const Program p = build_program(in);
  EXPECT_TRUE(p.warnings.empty());
  EXPECT_TRUE(p.stubs.empty());
  const std::string text = all_text(recompile(in));
  EXPECT_NE(text.find("ctx->pc = 0x80180000u;"), std::string::npos);
  EXPECT_NE(text.find("ctx->pc = 0x800000A0u;"), std::string::npos);

  // A table jump whose extent is unknown still runs (pc = the loaded address): a warning.
  Asm unbounded = switch_program(false);
  Input t = game_input(unbounded, {{kGame, "switch"}});
  t.text_size = 0x100;
  const Program q = build_program(t);
  ASSERT_EQ(q.warnings.size(), 1u);
  EXPECT_NE(q.warnings[0].find("0x8001001C: jump through the table at 0x80010100 has no bound"),
            std::string::npos);
}

TEST(Strict, OutsideStrictModeProblemsAreWarningsAndStubs) {
  Asm a(kGame);
  a.jal_abs(0x8F000000u).emit(nop).emit(jr(ra)).emit(nop);
  Input in = game_input(a, {{kGame, "f"}}, Discovery::Reachable, false);
  Program p;
  const std::string text = all_text(recompile(in, &p));
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_NE(p.warnings[0].find("0x8F000000"), std::string::npos);
  EXPECT_EQ(p.stubs.count(0x8F000000u), 1u);
  EXPECT_NE(text.find("void func_8F000000(CPUState* ctx) {\n  psx_unknown_dispatch(ctx, "
                      "0x8F000000u, 0x0F000000u);"),
            std::string::npos);
  for (const GameRow& r : p.game_dispatch)
    EXPECT_NE(r.addr, 0x8F000000u) << "no table refers to a game stub";
}

TEST(Strict, LoadDelaysThatCannotBeKeptAreReported) {
  // ROM code: the loaded register is read right at a block start that a branch also enters.
  Asm rom(0xBFC00000u);
  rom.emit(lw(t0, 0, a0));
  rom.label("L").emit(addu(t1, t0, zero)).emit(addiu(a1, a1, -1));
  rom.bne(a1, zero, "L").emit(nop).emit(jr(ra)).emit(nop);
  Input in = bios_input(rom, Asm(0x80000500u), Asm(0x80030000u), {{0xBFC00000u, "f"}});
  Program p;
  recompile(in, &p);
  EXPECT_EQ(p.stats.load_delay_hazards, 1u);
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_NE(p.warnings[0].find("0xBFC00000: lw t0,0(a0)"), std::string::npos);
}

// ---- Patches ----

TEST(Patches, TheReplacementIsTranslatedOnceTheExpectedWordMatched) {
  Asm a(kGame);
  a.emit(addiu(v0, zero, 1)).emit(jr(ra)).emit(nop);
  Input in = game_input(a, {{kGame, "f"}});
  in.patches = {{"two", kGame, addiu(v0, zero, 1), addiu(v0, zero, 2)}};
  const std::string text = all_text(recompile(in));
  EXPECT_NE(text.find("ctx->gpr[2] = 0x00000002u;"), std::string::npos);
  EXPECT_EQ(text.find("ctx->gpr[2] = 0x00000001u;"), std::string::npos);
}

TEST(Patches, MismatchesAndMisplacedPatchesAreErrors) {
  Asm a(kGame);
  a.emit(addiu(v0, zero, 1)).emit(jr(ra)).emit(nop);
  const struct {
    Patch patch;
    const char* message;
  } cases[] = {
      {{"wrong", kGame, 0x12345678u, 0},
       "0x80010000: patch 'wrong' expects 0x12345678 but the image holds 0x24020001"},
      {{"far", 0x80150000u, 0, 0}, "0x80150000: patch 'far' is not at an instruction of the image"},
      {{"odd", kGame + 2, 0, 0}, "0x80010002: patch 'odd'"},
  };
  for (const auto& c : cases) {
    Input in = game_input(a, {{kGame, "f"}});
    in.patches = {c.patch};
    EXPECT_NE(error_of(in).find(c.message), std::string::npos) << error_of(in);
  }
}

// ---- Tables ----

TEST(Tables, GameTablesAreSortedUniqueAndHaveEveryStartAndResumePoint) {
  const Asm a = loop_with_side_entry(kGame);
  Input in = game_input(a, {{kGame, "f"}, {a.at("h"), "h"}});
  const Program p = build_program(in);
  const AddressModel m(in);
  EXPECT_TRUE(check_tables(p, m).empty());
  std::set<uint32_t> addrs;
  for (size_t k = 0; k < p.game_dispatch.size(); ++k) {
    if (k) {
      EXPECT_LT(p.game_dispatch[k - 1].addr, p.game_dispatch[k].addr);
    }
    addrs.insert(p.game_dispatch[k].addr);
  }
  EXPECT_EQ(addrs, (std::set<uint32_t>{kGame, a.at("L"), a.at("m"), a.at("h")}));
  for (const GameRow& r : p.game_dispatch) {
    const CodeRangeRow& range = p.code_ranges.at(r.range_index);
    EXPECT_TRUE(range.start <= r.addr && r.addr < range.start + range.len);
    EXPECT_EQ(r.resume_pc, r.addr == a.at("L") ? r.addr : 0u);
  }
  EXPECT_EQ(p.code_ranges.size(), 3u) << "one per function start, alias entries included";
}

TEST(Tables, BiosKernelKeysFoldAndEachHasItsBody) {
  Asm kernel(0x80000500u);
  kernel.jal("callee").emit(nop).emit(jr(ra)).emit(nop);
  kernel.label("callee").emit(jr(ra)).emit(nop);
  Input in = bios_input(Asm(0xBFC00000u), kernel, Asm(0x80030000u), {{0x80000500u, "k"}});
  const Program p = build_program(in);
  const AddressModel m(in);
  EXPECT_TRUE(check_tables(p, m).empty());
  std::vector<uint32_t> keys;
  for (const DispatchRow& r : p.dispatch) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<uint32_t>{0x500u, 0x508u, 0x510u}));
  EXPECT_EQ(p.dispatch[1].fn, "OpenBIOS_func_00000500_cont_BFC01008");
  ASSERT_EQ(p.kernel_bodies.size(), 3u);
  EXPECT_EQ(p.kernel_bodies[1].entry, 0x508u);
  EXPECT_EQ(p.kernel_bodies[1].body_lo, 0x500u);
  EXPECT_EQ(p.kernel_bodies[1].body_hi, 0x510u);
  EXPECT_EQ(m.dispatch_key(0xBFC01008u), 0x508u);
}

TEST(Tables, TheCheckFindsBrokenTables) {
  const Asm a = loop_with_side_entry(kGame);
  Input in = game_input(a, {{kGame, "f"}, {a.at("h"), "h"}});
  const Program good = build_program(in);
  const AddressModel m(in);
  Program swapped = good;
  std::swap(swapped.game_dispatch[0], swapped.game_dispatch[1]);
  EXPECT_FALSE(check_tables(swapped, m).empty());
  Program missing = good;
  missing.game_dispatch.erase(
      std::remove_if(missing.game_dispatch.begin(), missing.game_dispatch.end(),
                     [](const GameRow& r) { return r.resume_pc != 0; }),
      missing.game_dispatch.end());
  const std::vector<std::string> problems = check_tables(missing, m);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("resume point has no resume entry"), std::string::npos);
}

// ---- Emission ----

TEST(Emission, TheSameInputGivesByteIdenticalFiles) {
  const Asm a = loop_with_side_entry(kGame);
  Input one = game_input(a, {{kGame, "f"}, {a.at("h"), "h"}});
  Input two = game_input(a, {{kGame, "f"}, {a.at("h"), "h"}});
  const std::vector<OutputFile> x = recompile(one), y = recompile(two);
  ASSERT_EQ(x.size(), y.size());
  for (size_t k = 0; k < x.size(); ++k) {
    EXPECT_EQ(x[k].name, y[k].name);
    EXPECT_TRUE(x[k].text == y[k].text) << x[k].name;
  }
}

TEST(Emission, FilesComeInTheAskedNumberOrWithinTheAskedSize) {
  Asm a(kGame);
  std::vector<Seed> seeds;
  for (int k = 0; k < 12; ++k) {
    seeds.push_back({a.here(), ""});
    for (int n = 0; n < 8; ++n) a.emit(addiu(v0, v0, n));
    a.emit(jr(ra)).emit(nop);
  }
  Input parts = game_input(a, seeds);
  parts.options.parts = 5;
  const std::vector<OutputFile> p = recompile(parts);
  ASSERT_EQ(p.size(), 6u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(p[(size_t)k].name, "T_full_0" + std::to_string(k) + ".cpp");
  EXPECT_EQ(p.back().name, "T_dispatch.cpp");

  Input sized = game_input(a, seeds);
  sized.options.split_bytes = 4000;
  const std::vector<OutputFile> s = recompile(sized);
  EXPECT_GT(s.size(), 3u);
  for (size_t k = 0; k + 1 < s.size(); ++k) {
    EXPECT_LE(s[k].text.size(), 4000u + 400u) << s[k].name << " (the header comes on top)";
    EXPECT_NE(s[k].text.find("void func_"), std::string::npos) << s[k].name;
  }
}

TEST(Emission, NamesFollowTheCallingForm) {
  Asm kernel(0x80000500u);
  kernel.jal("callee").emit(nop).emit(jr(ra)).emit(nop);
  kernel.label("callee").emit(jr(ra)).emit(nop);
  Input bios = bios_input(Asm(0xBFC00000u), kernel, Asm(0x80030000u), {{0x80000500u, "k"}});
  const std::string b = all_text(recompile(bios));
  for (const char* s :
       {"void OpenBIOS_func_00000500(CPUState* ctx) {",
        "void OpenBIOS_func_00000510(CPUState* ctx) {",
        "void OpenBIOS_func_00000500_cont_BFC01008(CPUState* ctx) {\n  ctx->pc = 0xBFC01008u;",
        "const PsxDispatchEntry dispatch_table[3] = {", "OpenBIOS_psx_bios_kernel_bodies[3]",
        "const PsxBiosBackend OpenBIOS_psx_bios_backend", "void psx_cps_mark_bios_ctor(void)"})
    EXPECT_NE(b.find(s), std::string::npos) << s;

  const Asm a = loop_with_side_entry(kGame);
  Input game = game_input(a, {{kGame, "f"}, {a.at("h"), "h"}});
  const std::string g = all_text(recompile(game));
  for (const char* s :
       {"void psx_alias_body_80010000(CPUState* ctx, uint32_t entry) {",
        "void func_80010008(CPUState* ctx) {\n  g_psx_last_fn_entry = 0x80010008u;\n  "
        "psx_alias_body_80010000(ctx, 0x80010008u);",
        "const PsxGameUnit k_psx_game_unit", "void psx_cps_mark_game_ctor(void)"})
    EXPECT_NE(g.find(s), std::string::npos) << s;
  EXPECT_NE(g.find("void func_" + hex8(a.at("h")) +
                   "(CPUState* ctx) {\n  uint32_t cyc_st = 0;\n  uint32_t cyc_dyn = 0;\n  ++g_psx_cyc_bb_defer;"),
            std::string::npos);
}

// A function running through `nops` NOPs after a load, from a line start, and on after them.
Input nop_run_input(uint32_t nops) {
  Asm a(kGame);
  a.emit(lui(t0, 0x8010)).emit(lw(t1, 0, t0)).emit(addu(t2, t1, t1)).emit(nop);
  for (uint32_t k = 0; k < nops; ++k) a.emit(nop);
  a.emit(addu(t3, t2, t1)).emit(jr(ra)).emit(nop);
  return game_input(a, {{kGame, "f"}});
}

TEST(Emission, ARunOfNopsIsOneLoopOverItsLinesWhateverItsLength) {
  struct Case {
    uint32_t nops;
    bool run;  // over enough whole lines to be one
  };
  const Case cases[] = {{12, false}, {16, false}, {20, true}, {400, true}, {40000, true}};
  size_t run_size = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nops);
    Input in = nop_run_input(c.nops);
    const std::string f = all_text(recompile(in));
    // From 0x80010010 on: the first line settles the load's credit, the run covers whole lines.
    const uint32_t end = (kGame + 16 + 4 * c.nops) & ~15u, run = (end - 0x80010020u) / 4;
    const std::string comment = "/* 80010020-" + hex8(end - 4) + ": " + std::to_string(run) + " nops */";
    if (!c.run) {
      EXPECT_EQ(f.find(" nops */"), std::string::npos);
      continue;
    }
    EXPECT_NE(f.find(comment), std::string::npos) << comment;
    EXPECT_EQ(f.find("/* 80010024: nop */"), std::string::npos) << "no instruction of the run on its own";
    EXPECT_EQ(f.find("g_psx_icache_tv[0xCu] == 0x80010030u"), std::string::npos) << "no line of it on its own";
    // While the lines hit, the whole run is charged with the block: the model's catch-up on
    // a miss counts its NOPs, and after it the block's charge holds them all.
    EXPECT_NE(f.find("g_psx_cyc_batch += 10u + ((la - 0x80010020u) >> 2);"), std::string::npos);
    EXPECT_NE(f.find("g_psx_cyc_batch += " + std::to_string(10 + run) + "u;"), std::string::npos)
        << "the fetch after the run catches up the run's cycles";
    const size_t size = f.size() - 2 * std::to_string(c.nops).size();
    if (run_size) EXPECT_LE(size, run_size + 64) << "a longer run costs no more code";
    run_size = size;
  }
}

// A function of `tests` blocks, each ending in a branch to the next one.
Input blocks_input(uint32_t tests, uint32_t piece_insns) {
  Asm a(kGame);
  for (uint32_t k = 0; k < tests; ++k) {
    a.label("t" + std::to_string(k));
    a.emit(addiu(t0, t0, 1)).emit(lw(t1, 0, s0)).emit(addu(t2, t1, t0));
    a.bne(t2, t3, "t" + std::to_string(k + 1)).emit(nop);
  }
  a.label("t" + std::to_string(tests)).emit(jr(ra)).emit(nop);
  Input in = game_input(a, {{kGame, "f"}});
  in.options.piece_insns = piece_insns;
  return in;
}

TEST(Emission, ALongFunctionIsCompiledInPiecesOfAboutTheAskedLength) {
  struct Case {
    const char* what;
    uint32_t tests, piece_insns;
    size_t pieces;
  };
  const Case cases[] = {
      {"shorter than a piece", 20, 200, 0},
      {"never split", 200, 0, 0},
      // A block is four home instructions (the delay slot goes with its branch), and a piece
      // ends at the first block start its asked length reaches; the return is a block too.
      {"seven blocks a piece", 200, 25, 29},
      {"one block a piece", 50, 1, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input in = blocks_input(c.tests, c.piece_insns);
    const std::string f = all_text(recompile(in));
    Input whole = blocks_input(c.tests, 0);
    if (!c.pieces) {
      EXPECT_TRUE(f == all_text(recompile(whole))) << "the function as it always was";
      continue;
    }
    size_t pieces = 0, insns = 0, most = 0;
    const std::string piece = "(CPUState* ctx, uint32_t at, uint32_t* st) {";
    for (size_t at = f.find(piece); at != std::string::npos; at = f.find(piece, at + 1)) {
      ++pieces;
      const size_t end = f.find("\n}\n", at);
      size_t n = 0;
      for (size_t q = f.find("  /* 8001", at); q < end; q = f.find("  /* 8001", q + 1)) ++n;
      insns += n;
      most = std::max(most, n);
    }
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(insns, 5u * c.tests + 2u) << "every instruction in one piece";
    EXPECT_LE(most, 5 * ((c.piece_insns + 3) / 4)) << "about the asked length (delay slots counted here)";
    // The function runs its prologue and hands each piece the label it goes to.
    EXPECT_NE(f.find("void func_80010000(CPUState* ctx) {\n  uint32_t cyc_st = 0;\n  uint32_t at = 0;\n"),
              std::string::npos);
    EXPECT_NE(f.find("{ *st = cyc_st; return "), std::string::npos) << "flow crosses into the next piece";
  }
}

// The text of one generated function.
std::string function_text(const std::string& all, const std::string& name) {
  const size_t at = all.find("void " + name + "(CPUState* ctx) {");
  if (at == std::string::npos) return "";
  return all.substr(at, all.find("\n}\n", at) - at);
}

TEST(Emission, HotBiosFunctionsGetTheInlineFormsTheRestTheCompactOnes) {
  // The same loop in ROM, in the kernel and in the shell: a load, plain work, a taken branch.
  // The kernel's is named hot by its seed name, the shell's by its address.
  auto loop = [](uint32_t base) {
    Asm a(base);
    a.label("top").emit(lw(t0, 0, a0)).emit(addu(t1, t0, t0)).emit(bne(t1, zero, -3)).emit(nop);
    a.emit(jr(ra)).emit(nop);
    return a;
  };
  Input in = bios_input(loop(0xBFC00000u), loop(0x80000500u), loop(0x80030000u),
                        {{0xBFC00000u, "r"}, {0x80000500u, "k"}, {0x80030000u, "s"}});
  in.options.hot = {"k", "0x80030000"};
  const std::string all = all_text(recompile(in));
  const std::string rom = function_text(all, "OpenBIOS_func_1FC00000");
  ASSERT_FALSE(rom.empty());
  for (const char* s : {"psx_cyc_load_word(ctx", "psx_cyc_run_steps(ctx", "psx_check_interrupts_at(ctx"})
    EXPECT_NE(rom.find(s), std::string::npos) << "ROM: " << s;
  for (const char* s : {"_st(", "cyc_st =", "cyc_dyn", "psx_cyc_run_group", "psx_check_interrupts_fast"})
    EXPECT_EQ(rom.find(s), std::string::npos) << "ROM: " << s;
  for (const char* name : {"OpenBIOS_func_00000500", "OpenBIOS_func_1FC02000"}) {
    const std::string ram = function_text(all, name);
    ASSERT_FALSE(ram.empty()) << name;
    // The loop's block starts with its load, whose inline step enters the known state (a block
    // that starts otherwise tests its timing state there, as the one after the loop does), after
    // which the steps cost what the recompiler worked out; the back edge goes on in the loop's
    // copy that starts from the known state when its check ended inline, and the copy's own back
    // edge counts down what that check found. The copy keeps the loop's registers in locals from
    // one pass to the next.
    for (const char* s : {"cyc_st = psx_cyc_inline_state();", "psx_cyc_load_word_out(ctx, ea,",
                          "psx_cyc_load_step_body(ctx, 8u,", "cyc_dyn = psx_cyc_plain_dyn(ctx, cyc_st);",
                          "psx_icache_fetch_line_st(ctx, cyc_st,",
                          "psx_check_interrupts_fast_try_st(ctx, cyc_st,", "uint32_t q_win = 0;",
                          "psx_check_interrupts_fast_loop_st(ctx, cyc_st,", "&q_win, 1u, 1u, 0u)",
                          "psx_check_interrupts_fast_loop_st(ctx, PSX_CYC_ST_ALL,", "&q_win, cyc_dyn, 1u,",
                          "if (!cyc_dyn && cyc_st == PSX_CYC_ST_ALL) goto Q_", "qr4 = ctx->gpr[4]; qr8 = ctx->gpr[8];",
                          "qr9 = qr8 + qr8;", "if (__builtin_expect(k == 2, 1)) goto Q_"})
      EXPECT_NE(ram.find(s), std::string::npos) << name << ": " << s;
    // The full check is called directly only where the inline part said it must run.
    auto count = [&](const std::string& what) {
      size_t n = 0;
      for (size_t at = ram.find(what); at != std::string::npos; at = ram.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("psx_check_interrupts_at(ctx"),
              count("psx_check_interrupts_fast_try_st(ctx") + count("psx_check_interrupts_fast_loop_st(ctx"))
        << name;
  }

  const struct {
    const char* hot;
    const char* error;
  } bad[] = {{"nope", "hot function nope: no seed of that name"},
             {"0x80000504", "hot function 0x80000504: 0x80000504 starts no function"},
             {"0x9F000000", "hot function 0x9F000000: no seed of that name or no code"}};
  for (const auto& b : bad) {
    Input wrong = in;
    wrong.options.hot = {b.hot};
    std::string error;
    try {
      recompile(wrong);
    } catch (const RecompileError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(b.error), std::string::npos) << b.hot << ": " << error;
  }
}

// Loop copies are for loops that run straight from their head to their back edge: a loop whose
// body branches back into itself (a skip over part of it, an inner loop) would leave its copy for
// the home code at every such branch, so it gets none; a branch out of the loop is no obstacle.
TEST(Emission, OnlyLoopsWhoseOtherBranchesLeaveThemGetCopies) {
  const struct {
    const char* name;
    bool skip, inner, out, copies;
  } cases[] = {
      {"straight", false, false, false, true},
      {"a branch out of the loop", false, false, true, true},
      {"a skip over part of the body", true, false, false, false},
      {"an inner loop", false, true, false, false},
  };
  for (const auto& c : cases) {
    Asm a(kGame);
    a.label("top").emit(lw(t0, 0, a0)).emit(addiu(a0, a0, 4));
    if (c.skip) a.beq(t0, zero, "past").emit(nop).emit(addu(v0, v0, t0));
    if (c.inner) a.label("in").emit(addiu(t1, t1, -1)).bne(t1, zero, "in").emit(nop);
    if (c.out) a.beq(t0, t2, "done").emit(nop);
    a.label("past").bne(a0, a1, "top").emit(nop);
    a.label("done").emit(jr(ra)).emit(nop);
    Input in = game_input(a, {{kGame, "f"}});
    const std::string f = function_text(all_text(recompile(in)), "func_" + hex8(kGame));
    ASSERT_FALSE(f.empty()) << c.name;
    EXPECT_EQ(f.find("\nQ_" + hex8(a.at("past"))) != std::string::npos, c.copies) << c.name;
  }
}

TEST(Emission, LoopCopiesSplitAnIndexedLoadAtTheRegisterTheSumKept) {
  // A table walk: the index is scaled, added to the table's base and loaded through; a second
  // load goes through its own register. In the loop's copy the first address is split at the
  // base (the addend the sum did not overwrite), whose place in RAM is formed where the copy is
  // entered, the loop leaving the base alone; the second at its register, which the loop moves.
  Asm a(kGame);
  a.label("top")
      .emit(lbu(t1, 0, a0))
      .emit(addiu(a0, a0, 1))
      .emit(sll(t1, t1, 2))
      .emit(addu(t1, t0, t1))
      .emit(lw(t1, 0, t1))
      .emit(nop)
      .emit(xor_(v1, v1, t1))
      .emit(bne(a0, a1, -8))
      .emit(nop);
  a.emit(jr(ra)).emit(nop);
  Input in = game_input(a, {{kGame, "f"}});
  const std::string all = all_text(recompile(in));
  const std::string f = function_text(all, "func_" + hex8(kGame));
  ASSERT_FALSE(f.empty());
  for (const char* s : {"psx_cyc_k0_split_in(qr8, ea - qr8, 0x1FFFFCu)", "psx_cyc_ram_word_at(qp8, ea - qr8)",
                        "qram = psx_cyc_ram_k0(0u); qp8 = psx_cyc_ram_k0(qr8);",
                        "psx_cyc_k0_split_in(qr4, ea - qr4, 0x1FFFFFu)", "psx_cyc_ram_byte_at(qram + qr4, ea - qr4)",
                        "lv = psx_cyc_ram_word(ea);"})
    EXPECT_NE(f.find(s), std::string::npos) << s;
}

}  // namespace
