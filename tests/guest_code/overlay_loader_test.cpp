// The overlay loader on real libraries in a real cache folder: acceptance and its refusals,
// the safe opening rules, lazy loads, native runs, validation against RAM, self-modification,
// the blocklist and the shadow diff.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "interp_fixture.h"
#include "runtime/guest_code/overlay_loader.h"
#include "tests/support/mips_asm.h"
#include "tests/support/scoped_cwd.h"

namespace {

using namespace mips;

constexpr uint32_t kF1 = 0x80100000u;  // loads [a0], adds 5, stores at a0 + 4
constexpr uint32_t kF2 = 0x80100100u;  // stores into its own code
constexpr uint32_t kData = 0x80120000u;
constexpr uint32_t kRa = 0x80030040u;

// Eight upper-case digits without a prefix, the form used for addresses and CRCs in the manifest.
std::string hex8(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08X", v);
  return b;
}

// SetUp builds a cache folder and puts guest code into RAM that does the same work as the fixture
// library. Tests then choose the order: a library installed before init() is found through its
// manifest and opened on first use, while one installed afterwards is handed to the loader by
// path.
class OverlayLoaderTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    activate_routing_backend();
    overlay_loader_reset_for_tests();
    char tmpl[] = "/tmp/ovl_cache_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    chmod(base_.c_str(), 0755);
    root_ = base_ + "/cache";
    char dir[768];
    // The value 0x77 must be the same as in init(), since it is part of the folder name.
    ASSERT_EQ(overlay_cache_library_dir(root_.c_str(), "GAME", "gcc", 0x77u, dir, sizeof dir), 1);
    libdir_ = dir;
    ASSERT_EQ(system(("mkdir -p '" + libdir_ + "' && chmod -R 0755 '" + base_ + "'").c_str()), 0);

    // Five words are 0x14 bytes, the range length given in the manifest. The nop after the jump
    // fills its delay slot.
    const uint32_t f1[] = {lw(v0, 0, a0), addiu(v0, v0, 5), sw(v0, 4, a0), jr(ra), nop};
    // The store goes to 0x80100000 + 0x108, which is the third word of this function, its own jr.
    // The last nop pads the function to five words like the first.
    const uint32_t f2[] = {lui(t0, 0x8010), sw(zero, 0x108, t0), jr(ra), nop, nop};
    memcpy(memory_get_ram_ptr() + 0x100000, f1, sizeof f1);
    memcpy(memory_get_ram_ptr() + 0x100100, f2, sizeof f2);
    dirty_ram_mark_executable_range(0x100000, 0x200);
    ctx.read_word = psx_read_word;
    ctx.read_half = psx_read_half;
    ctx.read_byte = psx_read_byte;
    ctx.write_word = psx_write_word;
    ctx.write_half = psx_write_half;
    ctx.write_byte = psx_write_byte;
    // The first function should therefore produce 37 + 5 = 42.
    psx_write_word(kData, 37);
    ctx.gpr[a0] = kData;
    ctx.gpr[ra] = kRa;
  }
  void TearDown() override {
    overlay_loader_reset_for_tests();
    (void)!system(("rm -rf '" + base_ + "'").c_str());
    InterpTest::TearDown();
  }
  // Reads RAM as it is now, so a manifest must be written while the original code is still in
  // place.
  static uint32_t crc_of(uint32_t addr, uint32_t len) {
    const uint32_t s = addr;
    return overlay_ranges_crc(&s, &len, 1);
  }
  // The optional P line carries the pair id. An F line gives an entry and the CRC of its code, and
  // the R line after it a range with its length in hex, so 14 means 20 bytes.
  std::string manifest(const std::string& pair = "") const {
    std::string m = "# compiled overlay\n";
    if (!pair.empty()) m += "P " + pair + "\n";
    m += "F " + hex8(kF1) + " " + hex8(crc_of(kF1, 0x14)) + "\nR " + hex8(kF1) + " 14\n";
    m += "F " + hex8(kF2) + " " + hex8(crc_of(kF2, 0x14)) + "\nR " + hex8(kF2) + " 14\n";
    return m;
  }
  // Installs fixture variant `variant` as a library of the cache; -> its path.
  std::string install(const std::string& variant, const std::string& name = "00100000_00000000.so",
                      const std::string& pair = "", const std::string& dir = "") {
    const std::string d = dir.empty() ? libdir_ : dir;
    const std::string so = d + "/" + name;
    const std::string src = std::string(OVL_FIXTURE_DIR) + "/fixture_" + variant + ".so";
    // A fatal assertion cannot be used in a function that returns a value, so a failed copy is
    // recorded and the test goes on.
    EXPECT_EQ(system(("cp '" + src + "' '" + so + "' && chmod 0755 '" + so + "'").c_str()), 0);
    // The manifest has the library's name with ".ranges" in place of ".so". The stream is a
    // temporary and closes at the end of the statement, so the file is complete when the path is
    // returned.
    std::ofstream(so.substr(0, so.size() - 3) + ".ranges") << manifest(pair);
    return so;
  }
  void init() {
    overlay_loader_init(root_.c_str(), "GAME", 0x77u);
  }
  std::string msg() const { return overlay_loader_last_msg(); }
  std::string base_, root_, libdir_;
};

// The runtime's number is 21, printed as 0x15. One lower and one higher are both refused, so the
// match must be exact, and a library without the export is reported as 0.
TEST_F(OverlayLoaderTest, AbiRefusals) {
  struct Case {
    const char* variant;
    const char* text;
  };
  const Case cases[] = {
      {"abi20", "dll=0x14 runtime=0x15"},
      {"abi22", "dll=0x16 runtime=0x15"},
      {"noabi", "dll=0x0 runtime=0x15"},
  };
  init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    // The row's index goes into the file name, so no row meets a path that an earlier one has
    // used.
    const std::string so = install(c.variant, std::string("00100000_0000000") +
                                                  std::to_string(&c - cases) + ".so");
    EXPECT_EQ(load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_NE(msg().find("ABI/flavor mismatch in " + so), std::string::npos) << msg();
    EXPECT_NE(msg().find(c.text), std::string::npos) << msg();
    struct stat st;
    EXPECT_EQ(stat(so.c_str(), &st), 0);  // never deleted
  }
  EXPECT_EQ(overlay_loader_registered_count(), 0);
}

// A pair id on one side alone is a mismatch, whether the library or the manifest has it. One
// missing function rejects the library as a whole, so its other function must not be registered
// either.
TEST_F(OverlayLoaderTest, ExportRefusals) {
  struct Case {
    const char* variant;
    const char* pair;
    const char* text;
  };
  const Case cases[] = {
      {"pair", "", "DLL/manifest pair mismatch in "},
      {"ok", "1234ABCD", "DLL/manifest pair mismatch in "},
      {"noinit", "", "no overlay_init in "},
      {"missing", "", "missing func_80100100 -- rejecting whole DLL"},
      {"noflush", "", "no ABI-v11 cycle flush export in "},
  };
  init();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const std::string so = install(c.variant, "0010000" + std::to_string(n++) + "_00000000.so", c.pair);
    EXPECT_EQ(load_one_dll(so.c_str(), nullptr), 0);
    EXPECT_NE(msg().find(c.text), std::string::npos) << msg();
  }
  EXPECT_EQ(overlay_loader_registered_count(), 0);
}

// Two copies with the same pair id count as one library. The second load returns -1, which tells
// an alias from a refusal (0), and the two candidates of the first stay the only ones.
TEST_F(OverlayLoaderTest, SamePairUnderASecondPathIsAnAlias) {
  init();
  const std::string a = install("pair", "00100000_00000001.so", "1234ABCD");
  const std::string b = install("pair", "00100000_00000002.so", "1234ABCD");
  EXPECT_EQ(load_one_dll(a.c_str(), nullptr), 2);
  EXPECT_NE(msg().find("loaded " + a + " -> 2 manifest candidates"), std::string::npos) << msg();
  EXPECT_EQ(load_one_dll(b.c_str(), nullptr), -1);
  EXPECT_NE(msg().find("validated duplicate overlay pair in " + b), std::string::npos) << msg();
  EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
  EXPECT_EQ(overlay_loader_registered_count(), 2);
}

TEST_F(OverlayLoaderTest, UnsafeFilesAreNeverOpened) {
  struct Case {
    const char* what;
    const char* setup;  // shell command run in the library folder
    const char* text;
  };
  const Case cases[] = {
      {"group-writable folder", "chmod g+w .", "is writable by group or others"},
      {"world-writable library", "chmod o+w 00100000_00000000.so", "is writable by group or others"},
      {"group-writable cache root", "chmod g+w '@ROOT@'", "is writable by group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes the message and the counts below come from this row's library.
    overlay_loader_reset_for_tests();
    const std::string so = install("ok");
    std::string cmd = std::string("cd '") + libdir_ + "' && " + c.setup;
    // The cache root has a name made at run time, so the table holds a placeholder that is filled
    // in here.
    const size_t at = cmd.find("@ROOT@");
    if (at != std::string::npos) cmd.replace(at, 6, root_);
    ASSERT_EQ(system(cmd.c_str()), 0);
    // With the preflight already passed, the refusal is the lazy load's own report.
    std::ofstream(libdir_ + "/.abi_00000015.ok").close();
    init();
    // The manifest can offer the function, but the dispatch has to open the library first, and
    // there the check fails. The 0 sends the call to the interpreter.
    EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_NE(msg().find(c.text), std::string::npos) << msg();
    // Takes the bad permission away again, so the next row is refused for its own change and not
    // for this one.
    ASSERT_EQ(system(("chmod -R go-w '" + base_ + "'").c_str()), 0);
  }
}

// Without the marker file init() examines the libraries itself. The rejected one loses its
// manifest entries too, so the later dispatch finds nothing to load.
TEST_F(OverlayLoaderTest, PreflightDropsAnUnsafeLibrary) {
  install("ok");
  ASSERT_EQ(system(("chmod g+w '" + libdir_ + "'").c_str()), 0);
  init();
  EXPECT_NE(msg().find("abi preflight: rejected 1 stale DLL(s), kept 0 in " + libdir_), std::string::npos)
      << msg();
  EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 0);
  struct stat st;
  EXPECT_NE(stat((libdir_ + "/.abi_00000015.ok").c_str(), &st), 0);  // checked again next time
}

// The file lies beside the cache root and its permissions are fine, so its place is the one reason
// left for refusing it.
TEST_F(OverlayLoaderTest, LibraryOutsideTheCacheIsRefused) {
  init();
  const std::string so = install("ok", "00100000_00000000.so", "", base_);
  EXPECT_EQ(load_one_dll(so.c_str(), nullptr), 0);
  EXPECT_NE(msg().find("lies outside the overlay cache"), std::string::npos) << msg();
}

TEST_F(OverlayLoaderTest, LazyLoadRunsNatively) {
  install("ok");
  init();
  // At this point the manifest has been read and its two functions counted.
  EXPECT_EQ(overlay_loader_lazy_manifest_count(), 2);
  EXPECT_EQ(overlay_loader_is_candidate(kF1), 1);
  // An address inside the function's range is not a candidate; the lookup wants the exact entry.
  EXPECT_EQ(overlay_loader_is_candidate(kF1 + 4), 0);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 1);
  EXPECT_EQ(ctx.gpr[v0], 42u);
  EXPECT_EQ(flat_bus::read_word(kData + 4), 42u);
  EXPECT_EQ(overlay_loader_native_calls_total(), 1u);
  uint64_t libs = 0, native = 0;
  overlay_loader_get_counters(&libs, nullptr, nullptr, &native, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(libs, 1u);
  EXPECT_EQ(native, 1u);
  // A pending flush must not stay registered once the native run is over.
  EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
  char ring[1024];
  overlay_loader_dump_native_ring(ring, sizeof ring);
  // The ring holds physical addresses, so 0x80100000 appears as 0x00100000.
  EXPECT_NE(std::string(ring).find("\"addr\":\"0x00100000\""), std::string::npos) << ring;
}

// State 0 is valid, 1 stale and 2 barred for good. Changed code makes a candidate stale, not lost:
// once the old word is back its CRC fits again and it runs natively. Two dispatches are turned
// away in between, but they count as one invalidation, and the return to use as one revalidation.
TEST_F(OverlayLoaderTest, StaleWhileRamDiffersValidAgainWhenRestored) {
  install("ok");
  init();
  ASSERT_EQ(overlay_loader_dispatch(&ctx, kF1), 1);
  const uint32_t old = flat_bus::read_word(kF1 + 4);
  // Written through the bus like a guest store, which gives the runtime the chance to notice that
  // code changed.
  psx_write_word(kF1 + 4, addiu(v0, v0, 6));
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 0);
  EXPECT_EQ(overlay_loader_candidate_state(kF1), 1);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 0);  // still stale, no CRC needed
  psx_write_word(kF1 + 4, old);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 1);
  EXPECT_EQ(overlay_loader_candidate_state(kF1), 0);
  uint64_t inval = 0, reval = 0;
  overlay_loader_get_counters(nullptr, &inval, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &reval);
  EXPECT_EQ(inval, 1u);
  EXPECT_EQ(reval, 1u);
}

TEST_F(OverlayLoaderTest, StoreIntoItsOwnRangeBlacklists) {
  install("ok");
  init();
  // The run that stores into its own code still counts as done and returns 1; the bar applies from
  // the next dispatch on.
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF2), 1);
  EXPECT_EQ(overlay_loader_candidate_state(kF2), 2);
  EXPECT_NE(msg().find("blacklist self-mod entry 0x80100100 (write 0x00100108)"), std::string::npos)
      << msg();
  uint32_t sm_addr = 0, sm_size = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              &sm_addr, &sm_size, nullptr, nullptr);
  EXPECT_EQ(sm_addr, 0x100108u);
  EXPECT_EQ(sm_size, 4u);
  // Even with the old bytes back it never runs natively again.
  psx_write_word(0x80100108u, jr(ra));
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF2), 0);
  // The bar covers the one entry and leaves the library's other function usable.
  EXPECT_EQ(overlay_loader_candidate_state(kF1), 0);
}

// Adding returns the new number of entries, up to 64. An address already present returns that
// number even when the list is full, while a new one then gets -1. Entries are kept as physical
// addresses, so 0x80100004 comes back as 0x00100004.
TEST_F(OverlayLoaderTest, Blocklist) {
  init();
  for (uint32_t i = 1; i <= 64; ++i) EXPECT_EQ(overlay_loader_native_block_add(0x80100000u + 4 * i), (int)i);
  EXPECT_EQ(overlay_loader_native_block_add(0x80100004u), 64);  // already present
  EXPECT_EQ(overlay_loader_native_block_add(0x80200000u), -1);
  uint32_t list[2];
  // Copies no more than the two entries there is room for, but returns the full count.
  EXPECT_EQ(overlay_loader_native_block_list(list, 2), 64);
  EXPECT_EQ(list[0], 0x00100004u);
  overlay_loader_native_block_clear();
  EXPECT_EQ(overlay_loader_native_block_list(nullptr, 0), 0);
}

TEST_F(OverlayLoaderTest, BlocklistedEntryIsInterpreted) {
  install("ok");
  init();
  overlay_loader_native_block_add(kF1);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 0);
  EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
  EXPECT_EQ(overlay_loader_native_calls_total(), 0u);
}

// Asked twice, because a miss must give the same answer when the address comes up again.
TEST_F(OverlayLoaderTest, AddressWithoutLibraryIsInterpreted) {
  init();
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100040u), 0);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x80100040u), 0);
  EXPECT_EQ(overlay_loader_native_calls_total(), 0u);
}

TEST_F(OverlayLoaderTest, BadEntryFallsBackToTheInterpreter) {
  const std::string so = install("ok");
  init();
  // Loaded by hand, so that the library is already open when the test reaches for its switch.
  ASSERT_EQ(load_one_dll(so.c_str(), nullptr), 2);
  // RTLD_NOLOAD gives a handle to the copy already in the process, or null if there is none. The
  // variable set through it is therefore the one the loader's functions read.
  void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  *static_cast<uint32_t*>(dlsym(h, "fixture_bad_entry")) = 1;
  // Drops the reference taken just above; the loader's own keeps the library and the changed value
  // in memory.
  dlclose(h);
  uint64_t native0 = 0, interp0 = 0, native = 0, interp = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &native0, &interp0, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
  // The function reports through slot 16 and returns before touching registers or RAM, so the
  // interpreter can take the call from an unchanged state. The attempt is counted as interpreted
  // and not as native.
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 0);
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, &interp, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(native, native0);
  EXPECT_EQ(interp, interp0 + 1);
  int32_t owner = -1;
  uint32_t pc = 0;
  uint64_t count = 0;
  overlay_loader_bad_entry_stats(&owner, &pc, &count);
  // Owner 0 and the entry address are the arguments the library passed to the callback.
  EXPECT_EQ(owner, 0);
  EXPECT_EQ(pc, kF1);
  EXPECT_EQ(count, 1u);
  // The flag must be down again, or a later native run could be taken for a failed one.
  EXPECT_EQ(g_native_bad_entry, 0);
  EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
}

// Libraries reach the runtime by slot number: the fixture charges cycles through slot 3 and
// reports a bad entry through 16. Moving a slot would make libraries already built call the wrong
// function. Slot 9 differs from the functions checked here in that it holds the address of a
// variable.
TEST_F(OverlayLoaderTest, CallbackTable) {
  const OverlayRuntimeCallbacks* t = overlay_loader_callbacks();
  EXPECT_EQ(t->slot[7], nullptr);
  EXPECT_EQ(t->slot[9], static_cast<void*>(&g_psx_call_bail));
  EXPECT_EQ(t->slot[16], reinterpret_cast<void*>(psx_native_bad_entry));
  EXPECT_EQ(t->slot[0], reinterpret_cast<void*>(overlay_dispatch_call_probed));
  for (int i : {1, 2, 3, 4, 5, 6, 8, 17, 18, 19, 20, 21, 22, 23, 26, 27, 28, 29, 30, 31, 32, 33, 35})
    EXPECT_NE(t->slot[i], nullptr) << i;
  EXPECT_EQ(overlay_loader_callbacks(), t);  // one table for every library
}

// Publishing has two steps: prepare opens and checks the library, commit registers its functions
// and returns how many were added. A record that is not null goes to either commit or discard,
// once, and is not used afterwards.
TEST_F(OverlayLoaderTest, Publication) {
  init();
  const std::string so = install("ok");
  // A path outside the cache and an empty one are refused at the first step, so there is no record
  // to give back.
  EXPECT_EQ(overlay_loader_prepare_published((base_ + "/00100000_00000000.so").c_str()), nullptr);
  EXPECT_EQ(overlay_loader_prepare_published(""), nullptr);
  // Frozen loads: the prepared library is closed, nothing registered.
  overlay_loader_set_load_freeze(1);
  OverlayPublished* rec = overlay_loader_prepare_published(so.c_str());
  ASSERT_NE(rec, nullptr) << msg();
  EXPECT_EQ(overlay_loader_commit_published(rec), 0);
  overlay_loader_set_load_freeze(0);
  rec = overlay_loader_prepare_published(so.c_str());
  ASSERT_NE(rec, nullptr) << msg();
  EXPECT_EQ(overlay_loader_commit_published(rec), 2);
  EXPECT_EQ(overlay_loader_registered_count(), 2);
  rec = overlay_loader_prepare_published(so.c_str());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(overlay_loader_commit_published(rec), 0);  // that path is loaded already
  rec = overlay_loader_prepare_published(so.c_str());
  ASSERT_NE(rec, nullptr);
  overlay_loader_discard_prepared(rec);
  EXPECT_EQ(overlay_loader_registered_count(), 2);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 1);
}

TEST_F(OverlayLoaderTest, CallProbe) {
  install("ok");
  init();
  overlay_loader_cps_probe_set(0x80100200u);  // never dispatched
  int32_t cand = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
  // Preset to 9, so the zero expected below must have been written by the getter.
  uint64_t hits = 9;
  overlay_loader_cps_probe_get(nullptr, &hits, nullptr, &cand, &nranges, &matched, &outcome, &in_range);
  EXPECT_EQ(hits, 0u);
  // The value -2 marks a probe that no dispatch has reached.
  EXPECT_EQ(cand, -2);
  ASSERT_EQ(overlay_loader_dispatch(&ctx, kF1), 1);  // loads the library
  // A resume point inside the first function: found by its range and run natively there.
  overlay_loader_cps_probe_set(kF1 + 8);
  uint32_t pc = 0, found = 0;
  ctx.pc = 0;
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1 + 8), 1);
  overlay_loader_cps_probe_get(&pc, &hits, &found, &cand, &nranges, &matched, &outcome, &in_range);
  EXPECT_EQ(pc, 0x00100008u);
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(found, 0x00100000u);
  EXPECT_EQ(nranges, 1);
  EXPECT_EQ(in_range, 1);
  EXPECT_EQ(outcome, 2);
}

TEST_F(OverlayLoaderTest, CallLogKeepsTheNewestRecords) {
  // Ten records more than the log can hold. Numbering starts at 1, so 1 to 10 are overwritten and
  // the file must begin with 11 and reach 65546.
  const uint32_t n = 65536 + 10;
  uint32_t snap[34] = {};
  for (uint32_t i = 0; i < n; ++i) {
    ctx.gpr[2] = i;
    overlay_fp_log(0x80100000u + 4 * (i & 15), snap, &ctx, 1);
  }
  // The file goes under a name inside the working folder.
  const test_env::ScopedCwd in_base(base_);
  const std::string path = base_ + "/fp.json";
  // Returns the number of records written, which is the capacity and not the number logged.
  EXPECT_EQ(overlay_loader_write_fp_file("fp.json"), 65536);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("[{\"seq\":11,", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("{\"seq\":65546,"), std::string::npos);
  EXPECT_EQ(text.find("{\"seq\":10,"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "}]\n");
  EXPECT_EQ(overlay_loader_write_fp_file("no/such/dir/fp.json"), -1);
}

TEST_F(OverlayLoaderTest, HashMismatchReportedPerBackend) {
  // This folder differs from the one the runtime reads in the gc part, 1 instead of 0x77. The
  // other parts are spelled out, so they must be changed here when the runtime's folder naming
  // changes.
  const std::string other = root_ + "/GAME/tcc/linux-x64/cg10_a4319b6f_gc00000001_f0";
  ASSERT_EQ(system(("mkdir -p '" + other + "'").c_str()), 0);
  install("ok", "00100000_00000000.so", "", other);
  init();
  EXPECT_NE(msg().find("*** OVERLAY CACHE HASH MISMATCH: this build reads tcc/cg10_a4319b6f_gc00000077_f0 "
                       "but shards exist under tcc/cg10_a4319b6f_gc00000001_f0"),
            std::string::npos)
      << msg();
}

TEST_F(OverlayLoaderTest, ShadowDiffPromotesAfter32CleanPasses) {
  const std::string so = install("ok");
  init();
  // The interpreter's cost of the function, which the hand-written library must charge too.
  overlay_loader_set_native_exec(0);
  const uint64_t t0 = psx_get_cycle_count();
  ASSERT_EQ(dirty_ram_dispatch(&ctx, kF1, kRa), 1);
  const uint64_t cost = psx_get_cycle_count() - t0;
  ASSERT_EQ(ctx.pc, kRa);
  void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr) << "the lazy load did not keep the library open";
  *static_cast<uint32_t*>(dlsym(h, "fixture_cycles")) = (uint32_t)cost;
  overlay_loader_set_native_exec(1);
  overlay_loader_set_diff_mode(1);
  auto run = [&] {
    // Clears the last result, so every pass has to store 42 again and cannot succeed on an old
    // value.
    psx_write_word(kData + 4, 0);
    ctx.gpr[a0] = kData;
    ctx.gpr[ra] = kRa;
    ctx.pc = 0;
    const int r = overlay_loader_dispatch(&ctx, kF1);
    EXPECT_EQ(ctx.pc, kRa);
    EXPECT_EQ(flat_bus::read_word(kData + 4), 42u);
    return r;
  };
  // Of the 40 runs, the first 32 are compared with the interpreter and the remaining 8 run
  // natively without comparison, which is how the counts below split.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(run(), 1) << i;
  char buf[4096];
  overlay_loader_dump_shadow(buf, sizeof buf);
  uint64_t calls = 0, div = 0;
  overlay_loader_get_shadow_summary(&calls, &div, nullptr);
  EXPECT_EQ(div, 0u) << buf;
  EXPECT_EQ(calls, 32u) << buf;
  EXPECT_EQ(overlay_loader_candidate_diff_passes(kF1), 32u);
  EXPECT_EQ(overlay_loader_native_calls_total(), 8u);  // the runs after promotion

  dlclose(h);
}

TEST_F(OverlayLoaderTest, ShadowDivergenceTakesTheCandidateOutOfNativeUse) {
  const std::string so = install("ok");
  init();
  // Dispatching would load the library too, but the changed addend must be in place before the
  // first comparison.
  ASSERT_EQ(load_one_dll(so.c_str(), nullptr), 2);
  void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  *static_cast<uint32_t*>(dlsym(h, "fixture_add")) = 6;  // computes 43 instead of 42
  dlclose(h);
  overlay_loader_set_diff_mode(1);
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 1);  // the interpreted run counts
  // The interpreter's result is the one left in RAM: 37 + 5 = 42, not the library's 43.
  EXPECT_EQ(flat_bus::read_word(kData + 4), 42u);
  uint64_t calls = 0, div = 0;
  uint32_t entry = 0;
  overlay_loader_get_shadow_summary(&calls, &div, &entry);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(div, 1u);
  EXPECT_EQ(entry, kF1);
  char buf[4096];
  overlay_loader_dump_shadow(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"kind\":16,"),
            std::string::npos)
      << buf;
  // The store of another value is where the replay found it.
  EXPECT_NE(std::string(buf).find("\"trace_kind\":3,\"trace_pc\":\"0x00000000\",\"trace_addr\":\"0x80120004\","
                                  "\"trace_expected\":\"0x0000002B\",\"trace_actual\":\"0x0000002A\""),
            std::string::npos)
      << buf;
  // The detail names the register that differed: v0 holds 0x2B, or 43, from the library and 0x2A,
  // or 42, from the interpreter.
  overlay_loader_dump_shadow_detail(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("{\"r\":2,\"name\":\"v0\",\"native\":\"0x0000002B\",\"interp\":\"0x0000002A\"}"),
            std::string::npos)
      << buf;
  // One divergence is enough to bar the entry. Compared runs do not count as native calls, so that
  // total is still zero.
  EXPECT_EQ(overlay_loader_dispatch(&ctx, kF1), 0);
  EXPECT_EQ(overlay_loader_native_calls_total(), 0u);
}

}  // namespace
