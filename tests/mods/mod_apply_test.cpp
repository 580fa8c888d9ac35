// The committed plan applied to the running game, on the real bus: guarded executable writes
// at the entry point (all or none, only in guest RAM, changed code marked byte range by byte
// range), their re-application after state loads, and disc sectors patched as they are read
// (raw and user-data passes, overlays across sectors, a failed guard that patches nothing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>
#include <fstream>

#include "devices/iso_reader_c.h"
#include "host/config_merge.h"
#include "host/host_osd.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/memory.h"

using namespace PSXTrelvikV4;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Every changed-code mark the hooks make, seen on the way to the bus's own.
static std::vector<std::pair<uint32_t, uint32_t>> g_marks;
extern "C" void __real__Z31dirty_ram_mark_executable_rangejj(uint32_t phys, uint32_t length);
extern "C" void __wrap__Z31dirty_ram_mark_executable_rangejj(uint32_t phys, uint32_t length) {
  g_marks.emplace_back(phys, length);
  __real__Z31dirty_ram_mark_executable_rangejj(phys, length);
}

namespace {

constexpr uint32_t kEntry = 0x80010000;
const char* const kPrint = "f1e2d3";

using Bytes = std::vector<uint8_t>;

ModResolution::Write exe_write(uint64_t address, Bytes expected, Bytes replace,
                               const char* package = "demo.pkg", const char* feature = "main") {
  ModResolution::Write w;
  w.target = ModPatchTarget::main_exe;
  w.offset = address;
  w.expected = std::move(expected);
  w.replace = std::move(replace);
  w.package = package;
  w.feature = feature;
  return w;
}

ModResolution::Write disc_write(ModPatchTarget target, uint64_t offset, Bytes expected,
                                Bytes replace) {
  ModResolution::Write w = exe_write(offset, std::move(expected), std::move(replace));
  w.target = target;
  return w;
}

std::string hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

class ModApply : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bus reads a BIOS image at start-up; a blank one.
    const std::string p = ::testing::TempDir() + "mods_apply_" + std::to_string(long(getpid())) + ".bin";
    std::vector<uint8_t> zeros(PSX_BIOS_SIZE);
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
    memory_init(p.c_str());
    unlink(p.c_str());
    for (uint32_t i = 0; i < 64; ++i) psx_write_byte(kEntry + i, uint8_t(0x10 + i));
    g_marks.clear();
  }

  void TearDown() override { state() = RuntimeMods(); }

  // A committed plan, as the commit leaves it.
  void commit(std::vector<ModResolution::Write> writes,
              std::vector<ModResolution::Overlay> overlays = {}) {
    RuntimeMods& m = state();
    m = RuntimeMods();
    m.active_plan.ok = true;
    m.active_plan.fingerprint = kPrint;
    m.active_plan.writes = std::move(writes);
    m.active_plan.overlays = std::move(overlays);
    rebuild_sector_indexes(m);
    m.entry_address = kEntry & 0x1FFFFFFF;
    m.initialized = true;
  }

  Bytes ram(uint32_t address, size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back(psx_read_byte(uint32_t(address + i)));
    return out;
  }

  // The entry hook at address A; returns what it printed on both streams.
  std::pair<std::string, std::string> dispatch(uint32_t address) {
    CaptureStdout();
    CaptureStderr();
    mod_runtime_on_dispatch(address);
    std::string out = GetCapturedStdout();
    return {out, GetCapturedStderr()};
  }

  std::pair<std::string, std::string> load_state() {
    CaptureStdout();
    CaptureStderr();
    mod_runtime_on_savestate_loaded();
    std::string out = GetCapturedStdout();
    return {out, GetCapturedStderr()};
  }
};

std::string applied_line() {
  return std::string("psxtrelvik: applied mod plan ") + kPrint + "\n";
}

// The guard's owner closes each rejection line.
const char* const kOwner = ": package demo.pkg, feature main\n";

std::string rejected_line(uint32_t at) {
  return std::string("psxtrelvik: mod plan ") + kPrint + " rejected at " + hex32(at) +
         " (expected-byte guard failed; booting unmodified)" + kOwner;
}

TEST_F(ModApply, AllGuardsHoldBeforeAnyOfFiveWritesIsApplied) {
  std::vector<ModResolution::Write> writes;
  for (uint32_t k = 0; k < 5; ++k)
    writes.push_back(exe_write(kEntry + 8 * k, {uint8_t(0x10 + 8 * k), uint8_t(0x11 + 8 * k)},
                               {0xA0, uint8_t(0xA1 + k)}));
  writes[2].expected[1] = 0xEE;  // the third write's second byte is not the stock one
  commit(writes);
  const Bytes before = ram(kEntry, 40);

  EXPECT_EQ(dispatch(kEntry + 4), std::make_pair(std::string(), std::string()));
  const auto printed = dispatch(kEntry);
  EXPECT_EQ(printed.first, "");
  EXPECT_EQ(printed.second, rejected_line(kEntry + 17));
  EXPECT_EQ(ram(kEntry, 40), before) << "none of the five is applied";
  EXPECT_TRUE(g_marks.empty());
  EXPECT_TRUE(state().main_plan_done);

  // The same plan with the stock byte: every write, once, at the first dispatch of the entry in
  // any address form.
  writes[2].expected[1] = 0x21;
  commit(writes);
  EXPECT_EQ(dispatch(0xA0010000).first, applied_line());
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(ram(kEntry + 8 * k, 2), (Bytes{0xA0, uint8_t(0xA1 + k)}));
  EXPECT_EQ(dispatch(kEntry), std::make_pair(std::string(), std::string())) << "once per commit";
  ASSERT_EQ(g_marks.size(), 5u);
  EXPECT_EQ(g_marks[0], std::make_pair(0x10000u, 2u));
}

// A rejection at the entry names the guard's package and feature in its line, in the game
// window's message (the one the front end hands the mods when it starts them) and in the record
// the launcher shows next time; a later run whose plan applies removes the record.
TEST_F(ModApply, ARejectionAtTheEntryIsToldOnScreenAndKeptForTheLauncher) {
  const std::string dir = ::testing::TempDir() + "mods_apply_rejection_" + std::to_string(long(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/mods");
  std::ofstream(dir + "/game.exe") << "PS-X EXE";
  LaunchState ls;
  ls.game_id = "PSXT-00001";
  ls.entry_pc = kEntry;
  ls.exe_path = dir + "/game.exe";
  config_merge_start_mods((dir + "/psxtrelvik").c_str(), &ls);
  ASSERT_TRUE(state().initialized);
  const std::filesystem::path root = state().manager.root;
  EXPECT_EQ(root, std::filesystem::path(dir) / "mods");

  struct Case {
    const char* what;
    const char* package;
    const char* feature;
    const char* owner;   // in the line
    const char* notice;  // on screen
  };
  const Case cases[] = {
      {"a feature's patch", "demo.title", "main", "package demo.title, feature main",
       "Mods left out: guard of demo.title/main failed"},
      {"a legacy package", "old.one", "legacy", "package old.one",
       "Mods left out: guard of old.one failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_osd_reset();
    commit({exe_write(kEntry, {0x10}, {0x77}, "ok.pkg", "f"),
            exe_write(kEntry + 4, {0x99}, {0x77}, c.package, c.feature)});
    state().manager.root = root;
    EXPECT_EQ(dispatch(kEntry).second, std::string("psxtrelvik: mod plan ") + kPrint + " rejected at " +
                                           hex32(kEntry + 4) +
                                           " (expected-byte guard failed; booting unmodified): " +
                                           c.owner + "\n");
    const uint32_t* shown = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_image(&shown, &w, &h), 1) << "a message is on screen";
    const std::vector<uint32_t> got(shown, shown + size_t(w) * size_t(h));
    host_osd_reset();
    host_osd_push(c.notice, 1000);
    ASSERT_EQ(host_osd_image(&shown, &w, &h), 1);
    EXPECT_EQ(got, std::vector<uint32_t>(shown, shown + size_t(w) * size_t(h)))
        << "the message reads \"" << c.notice << "\"";

    // The next start finds the record.
    state().last_rejection = ModEntryRejection();
    load_entry_rejection(state());
    const ModEntryRejection& r = state().last_rejection;
    ASSERT_TRUE(r.present);
    EXPECT_EQ(r.fingerprint, kPrint);
    EXPECT_EQ(r.package, c.package);
    EXPECT_EQ(r.feature, c.feature);
    EXPECT_EQ(r.address, kEntry + 4);
  }
  // A plan that applies: the record goes with the rejection.
  const ModEntryRejection kept = state().last_rejection;
  commit({exe_write(kEntry, {0x10}, {0x77})});
  state().manager.root = root;
  state().last_rejection = kept;
  EXPECT_EQ(dispatch(kEntry).first, applied_line());
  EXPECT_FALSE(state().last_rejection.present);
  EXPECT_FALSE(std::filesystem::exists(root / "rejected_plan.toml"));
  host_osd_reset();
  PSXTrelvikV4::mod_runtime_set_notice_hook(nullptr);
  std::filesystem::remove_all(dir);
}

TEST_F(ModApply, SparseWriteChecksTheWholeGuardAndMarksEachField) {
  ModResolution::Write w = exe_write(kEntry + 16, ram(kEntry + 16, 8), {});
  w.fields = {{2, {0xB2}}, {5, {0xB5}}};
  commit({w});
  EXPECT_EQ(dispatch(kEntry).first, applied_line());
  Bytes want = {0x20, 0x21, 0xB2, 0x23, 0x24, 0xB5, 0x26, 0x27};
  EXPECT_EQ(ram(kEntry + 16, 8), want);
  EXPECT_EQ(g_marks, (std::vector<std::pair<uint32_t, uint32_t>>{{0x10012, 1}, {0x10015, 1}}));

  // A difference in a byte no field changes still rejects it.
  psx_write_byte(kEntry + 18, 0x22);
  psx_write_byte(kEntry + 21, 0x25);
  w.expected[7] = 0;
  commit({w});
  EXPECT_EQ(dispatch(kEntry).second, rejected_line(kEntry + 16 + 7));
}

TEST_F(ModApply, WhatTheEntryPrintsForPlansWithoutExecutableWrites) {
  commit({disc_write(ModPatchTarget::disc_user, 0x9000, {1}, {2})});
  const Bytes before = ram(kEntry, 64);
  EXPECT_EQ(dispatch(kEntry), std::make_pair(applied_line(), std::string()));
  EXPECT_EQ(ram(kEntry, 64), before);
  EXPECT_TRUE(state().main_plan_done);

  commit({});
  EXPECT_EQ(dispatch(kEntry), std::make_pair(std::string(), std::string()));
  EXPECT_TRUE(state().main_plan_done);

  state().initialized = false;
  state().main_plan_done = false;
  commit({});
  state().initialized = false;
  dispatch(kEntry);
  EXPECT_FALSE(state().main_plan_done) << "idle before start-up";
}

// Executable writes stay in guest RAM: a guard or a store anywhere else (device registers, the
// BIOS, the scratchpad, KSEG2, past the last mirror) rejects the plan at its first such byte,
// before any guard is read there.
TEST_F(ModApply, ExecutableWritesOutsideGuestRamRejectThePlan) {
  struct Case {
    const char* name;
    uint64_t address;
    size_t length;
    uint32_t first_outside;
  };
  const Case cases[] = {
      {"interrupt registers", 0x1F801070, 4, 0x1F801070},
      {"BIOS", 0xBFC00000, 2, 0xBFC00000},
      {"scratchpad", 0x1F800000, 1, 0x1F800000},
      {"KSEG2", 0xFFFE0130, 4, 0xFFFE0130},
      {"across the end of the mirrors", 0x807FFFFE, 4, 0x80800000},
      {"above 32 bits", 0x180010000ull, 1, 0x80010000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid write first: the rejection covers it too.
    std::vector<ModResolution::Write> writes = {exe_write(kEntry, {0x10}, {0x77})};
    writes.push_back(exe_write(c.address, Bytes(c.length, 0), Bytes(c.length, 0x55)));
    commit(writes);
    const uint32_t istat = psx_read_word(0x1F801070);
    EXPECT_EQ(dispatch(kEntry).second, rejected_line(c.first_outside));
    EXPECT_EQ(ram(kEntry, 1), Bytes{0x10});
    EXPECT_EQ(psx_read_word(0x1F801070), istat);
  }
  // A sparse field outside RAM is caught as well.
  ModResolution::Write sparse = exe_write(kEntry, {0x10}, {});
  sparse.fields = {{0, {0x99}}, {0x0F7F0000, {0x99}}};  // 0x8F800000: outside
  commit({sparse});
  EXPECT_EQ(dispatch(kEntry).second, rejected_line(0x8F800000));

  // A mirror of RAM is RAM: the bytes land at the RAM offset it reaches, marked there.
  commit({exe_write(0x00210004, {0x14}, {0x66})});
  EXPECT_EQ(dispatch(kEntry).first, applied_line());
  EXPECT_EQ(ram(kEntry + 4, 1), Bytes{0x66});
  EXPECT_EQ(g_marks, (std::vector<std::pair<uint32_t, uint32_t>>{{0x10004, 1}}));
}

TEST_F(ModApply, PluginCodeWordsAreMarkedAtTheirPhysicalAddress) {
  psx_mod_write_code_word(0x80010020, 0x24020001);
  EXPECT_EQ(psx_mod_read_word(0x00010020), 0x24020001u);
  EXPECT_EQ(g_marks, (std::vector<std::pair<uint32_t, uint32_t>>{{0x10020, 4}}));
  psx_mod_write_half(0xA0010030, 0xBEEF);
  EXPECT_EQ(psx_mod_read_half(0x80010030), 0xBEEF);
  EXPECT_EQ(g_marks.size(), 1u) << "data stores mark nothing";
}

std::string reapplied_line() {
  return std::string("psxtrelvik: reapplied mod plan ") + kPrint + " after savestate restore\n";
}

std::string restore_rejected_line(uint32_t at) {
  return std::string("psxtrelvik: mod plan ") + kPrint + " rejected after savestate restore at " +
         hex32(at) + " (expected-byte guard failed)" + kOwner;
}

TEST_F(ModApply, StateLoadsCheckTheGuardsAgainstStockOrPlanBytes) {
  const std::vector<ModResolution::Write> writes = {exe_write(kEntry, {0x10, 0x11}, {0xC0, 0xC1}),
                                                    exe_write(kEntry + 8, {0x18}, {0xC8})};
  // A slot loaded at start-up from a run with the same mods: the plan's own bytes pass.
  commit(writes);
  psx_write_byte(kEntry, 0xC0);
  psx_write_byte(kEntry + 1, 0xC1);
  EXPECT_EQ(load_state(), std::make_pair(reapplied_line(), std::string()));
  EXPECT_EQ(ram(kEntry, 2), (Bytes{0xC0, 0xC1}));
  EXPECT_EQ(ram(kEntry + 8, 1), Bytes{0xC8});
  EXPECT_TRUE(state().main_plan_done);
  EXPECT_EQ(dispatch(kEntry), std::make_pair(std::string(), std::string()));

  // A state from before the game's executable was loaded: nothing applied, the entry still
  // decides.
  commit(writes);
  psx_write_byte(kEntry, 0x10);
  psx_write_byte(kEntry + 1, 0x00);
  psx_write_byte(kEntry + 8, 0x18);
  EXPECT_EQ(load_state(), std::make_pair(std::string(), restore_rejected_line(kEntry + 1)));
  EXPECT_FALSE(state().main_plan_done);
  EXPECT_EQ(ram(kEntry + 8, 1), Bytes{0x18});

  // Applied at the entry, then a state saved without mods: applied to it again.
  psx_write_byte(kEntry + 1, 0x11);
  EXPECT_EQ(dispatch(kEntry).first, applied_line());
  psx_write_byte(kEntry, 0x10);
  psx_write_byte(kEntry + 1, 0x11);
  psx_write_byte(kEntry + 8, 0x18);
  EXPECT_EQ(load_state().first, reapplied_line());
  EXPECT_EQ(ram(kEntry, 2), (Bytes{0xC0, 0xC1}));

  // Applied at the entry, then a state whose bytes are neither: refused, not forced in.
  psx_write_byte(kEntry, 0x42);
  EXPECT_EQ(load_state(), std::make_pair(std::string(), restore_rejected_line(kEntry)));
  EXPECT_EQ(ram(kEntry, 1), Bytes{0x42});
}

TEST_F(ModApply, APlanRejectedAtTheEntryIsNeverAppliedByAStateLoad) {
  commit({exe_write(kEntry, {0x10}, {0xD0}), exe_write(kEntry + 4, {0x99}, {0xD4})});
  EXPECT_EQ(dispatch(kEntry).second, rejected_line(kEntry + 4));
  // The state now holds bytes that would pass; the plan stays rejected for this commit.
  psx_write_byte(kEntry + 4, 0x99);
  EXPECT_EQ(load_state(), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(ram(kEntry, 1), Bytes{0x10});
  EXPECT_EQ(ram(kEntry + 4, 1), Bytes{0x99});
  EXPECT_TRUE(g_marks.empty());
}

// ---- Disc sectors ----

constexpr uint32_t kLba = 20;
constexpr uint64_t kRawBase = uint64_t(kLba) * MOD_DISC_RAW_SECTOR_BYTES;
constexpr uint64_t kUserBase = uint64_t(kLba) * MOD_DISC_USER_SECTOR_BYTES;

// A raw sector of the given mode and form, its bytes patterned.
Bytes raw_sector(uint8_t mode, bool form2) {
  Bytes s(MOD_DISC_RAW_SECTOR_BYTES);
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i * 3 + 1);
  s[15] = mode;
  s[18] = form2 ? 0x20 : 0x08;
  return s;
}

Bytes user_sector() {
  Bytes s(MOD_DISC_USER_SECTOR_BYTES);
  for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(i * 5 + 2);
  return s;
}

class ModDiscApply : public ModApply {
 protected:
  std::string read(uint32_t lba, bool raw, Bytes& sector) {
    CaptureStderr();
    mod_runtime_patch_disc_sector(lba, raw ? 1 : 0, sector.data(), uint32_t(sector.size()));
    return GetCapturedStderr();
  }

  void commit_disc(std::vector<ModResolution::Write> writes,
                   std::vector<ModResolution::Overlay> overlays = {}) {
    commit(std::move(writes), std::move(overlays));
    state().disc_patches_enabled = true;
  }
};

TEST_F(ModDiscApply, RawReadsOfForm1SectorsAlsoGetTheUserDataPatches) {
  struct Case {
    const char* name;
    uint8_t mode;
    bool form2;
    bool user_patched;
  };
  const Case cases[] = {
      {"Mode 2 Form 1", 2, false, true},
      {"Mode 2 Form 2", 2, true, false},
      {"Mode 1", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stock = raw_sector(c.mode, c.form2);
    ModResolution::Overlay over;
    over.target = ModPatchTarget::disc_user;
    over.offset = kUserBase + 2040;
    over.payload = Bytes(8, 0xEE);
    commit_disc({disc_write(ModPatchTarget::disc_raw, kRawBase + 2300, {stock[2300]}, {0x5A}),
                 disc_write(ModPatchTarget::disc_user, kUserBase, {stock[24]}, {0xA5})},
                {over});
    Bytes sector = stock;
    EXPECT_EQ(read(kLba, true, sector), "");
    Bytes want = stock;
    want[2300] = 0x5A;
    if (c.user_patched) {
      want[24] = 0xA5;
      for (size_t i = 24 + 2040; i < 24 + 2048; ++i) want[i] = 0xEE;
    }
    EXPECT_EQ(sector, want);
  }
}

TEST_F(ModDiscApply, UserReadsAndOverlaysAcrossTwoSectors) {
  const Bytes stock = user_sector();
  ModResolution::Overlay over;
  over.target = ModPatchTarget::disc_user;
  over.offset = kUserBase + 2000;  // 48 bytes in this sector, 52 in the next
  over.payload.resize(100);
  for (size_t i = 0; i < 100; ++i) over.payload[i] = uint8_t(0x80 + i);
  commit_disc({disc_write(ModPatchTarget::disc_user, kUserBase + 10, {stock[10], stock[11]},
                          {0x01, 0x02})},
              {over});
  Bytes first = stock, second = stock;
  EXPECT_EQ(read(kLba, false, first), "");
  EXPECT_EQ(read(kLba + 1, false, second), "");
  Bytes want1 = stock, want2 = stock;
  want1[10] = 0x01, want1[11] = 0x02;
  for (size_t i = 0; i < 48; ++i) want1[2000 + i] = uint8_t(0x80 + i);
  for (size_t i = 0; i < 52; ++i) want2[i] = uint8_t(0x80 + 48 + i);
  EXPECT_EQ(first, want1);
  EXPECT_EQ(second, want2);

  // A sector that carries nothing, and reads before disc patching was enabled.
  Bytes other = stock;
  read(kLba + 5, false, other);
  EXPECT_EQ(other, stock);
  state().disc_patches_enabled = false;
  Bytes early = stock;
  read(kLba, false, early);
  EXPECT_EQ(early, stock);
}

// A failed guard in the user-data pass of a raw read leaves the raw pass's bytes out too, and
// turns disc patching off for the rest of the run.
TEST_F(ModDiscApply, AFailedGuardInEitherPassPatchesNothing) {
  const Bytes stock = raw_sector(2, false);
  ModResolution::Overlay over;
  over.target = ModPatchTarget::disc_user;
  over.offset = (kLba + 1) * uint64_t(MOD_DISC_USER_SECTOR_BYTES);
  over.payload = Bytes(4, 0xEE);
  commit_disc({disc_write(ModPatchTarget::disc_raw, kRawBase + 2300, {stock[2300]}, {0x5A}),
               disc_write(ModPatchTarget::disc_user, kUserBase + 100, {uint8_t(stock[124] ^ 1)},
                          {0xA5})},
              {over});
  Bytes sector = stock;
  EXPECT_EQ(read(kLba, true, sector),
            std::string("psxtrelvik: disc mod plan ") + kPrint +
                " rejected at LBA 20+100 (expected-byte guard failed; disc overlay disabled)" +
                kOwner);
  EXPECT_EQ(sector, stock);
  EXPECT_TRUE(state().disc_plan_rejected);

  Bytes next = user_sector();
  const Bytes next_stock = next;
  EXPECT_EQ(read(kLba + 1, false, next), "");
  EXPECT_EQ(next, next_stock) << "no overlay after a rejection";
}

TEST_F(ModDiscApply, EnablingDiscPatchingTurnsSectorPatchesOn) {
  const Bytes stock = user_sector();
  commit({disc_write(ModPatchTarget::disc_user, kUserBase, {stock[0]}, {0x42})});
  mod_runtime_enable_disc_patches();
  EXPECT_TRUE(state().disc_patches_enabled);
  Bytes sector = stock;
  read(kLba, false, sector);
  EXPECT_EQ(sector[0], 0x42);
  iso_set_sector_hook(nullptr);
}

}  // namespace
