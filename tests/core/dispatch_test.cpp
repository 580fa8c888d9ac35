/*
 * Runs the dispatcher against a small hand-written BIOS unit and game unit and checks which code
 * it picked. Each unit function appends its address to a trace, so a test prepares registers, RAM
 * or globals, dispatches an address, and compares the trace with the order it expects. A fake
 * stands in for the routing of game addresses and counts how often it is asked. Bail counters,
 * dispatch depth and the final pc show how a run ended. The trace and the fake's call count are
 * compared as absolute values, so each test needs them empty at its start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/traps.h"

namespace {

using namespace unit;
using Trace = std::vector<uint32_t>;

// ---- Registry and activation ----

TEST_F(DispatchTest, ActivatingNothingChangesNothing) {
  const PsxBiosImage before = psx_bios_image;
  // The dispatch functions are real but the image pointer is null, so a descriptor that is only
  // partly filled in must be refused before anything is copied.
  const PsxBiosBackend no_image = {nullptr, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, nullptr, 0};
  EXPECT_EQ(psx_bios_activate(nullptr), 0);
  EXPECT_EQ(psx_bios_activate(&no_image), 0);
  EXPECT_EQ(psx_bios_active, &OpenBIOS_psx_bios_backend);
  EXPECT_EQ(memcmp(&before, &psx_bios_image, sizeof(before)), 0);
}

TEST_F(DispatchTest, ActivationCopiesTheDescriptorAndSwitchesTheBootSkipOff) {
  // Boot skip is turned on first, otherwise the 0 expected at the end would also hold if
  // activation never touched it.
  psx_bios_hle_configure(0, 1);
  ASSERT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
  ASSERT_EQ(psx_bios_activate(&OpenBIOS_psx_bios_backend), 1);

  const PsxBiosImage& d = OpenBIOS_psx_bios_image;
  // The active image is an object of its own, filled by activation, so it is compared field by
  // field with the unit's descriptor.
  const PsxBiosImage& c = psx_bios_image;
  EXPECT_EQ(c.kbless_ram_lo, d.kbless_ram_lo);
  EXPECT_EQ(c.kbless_ram_hi, d.kbless_ram_hi);
  EXPECT_EQ(c.kbless_rom_off, d.kbless_rom_off);
  EXPECT_EQ(c.shell_entry_phys, d.shell_entry_phys);
  EXPECT_EQ(c.deliver_event_ret, d.deliver_event_ret);
  EXPECT_EQ(c.size, d.size);
  EXPECT_EQ(c.crc32, d.crc32);
  EXPECT_EQ(c.image_wordsum, d.image_wordsum);
  EXPECT_STREQ(c.sha256, d.sha256);
  EXPECT_STREQ(c.image_id, d.image_id);
  EXPECT_EQ(c.bundled, d.bundled);
  EXPECT_EQ(c.shell_rom_off, d.shell_rom_off);
  EXPECT_EQ(c.shell_size, d.shell_size);
  // The windows are those of the BIOS built here.
  EXPECT_EQ(c.kbless_rom_off, OPENBIOS_KBLESS_ROM_OFF);
  EXPECT_EQ(c.shell_size, OPENBIOS_SHELL_SIZE);
  EXPECT_STREQ(c.image_id, "OPENBIOS");

  // Unlike the image, the tables are not copied: the globals point straight at the unit's arrays.
  // The two bodies are the kernel function's start and its resume point, both covering the same
  // address range.
  EXPECT_EQ(psx_bios_kernel_bodies, OpenBIOS_psx_bios_kernel_bodies);
  EXPECT_EQ(psx_bios_kernel_body_count, 2u);
  EXPECT_EQ(psx_bios_dispatch_table, dispatch_table);
  EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST_F(DispatchTest, RegistryLookups) {
  ASSERT_EQ(psx_bios_registry_count, 1u);
  EXPECT_EQ(psx_bios_registry[0], &OpenBIOS_psx_bios_backend);
  EXPECT_EQ(psx_bios_find("OPENBIOS"), &OpenBIOS_psx_bios_backend);
  // The id must match as a whole and in the same case; a string that merely begins with a
  // registered id finds nothing.
  for (const char* other : {"openbios", "OPENBIOS2", ""}) EXPECT_EQ(psx_bios_find(other), nullptr) << other;
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);
  EXPECT_EQ(psx_bios_bundled(), &OpenBIOS_psx_bios_backend);
  EXPECT_EQ(psx_bios_has_selectable(), 0);
  EXPECT_EQ(g_psx_cps_mode, 1);  // the units' initialisers ran before main
}

TEST_F(DispatchTest, WithNoActiveBackendNothingRuns) {
  // Both entry points must return at once here, leaving every byte of the CPU state as it was, pc
  // and ra included.
  psx_bios_active = nullptr;
  const CPUState before = ctx;
  psx_dispatch(&ctx, RESET);
  psx_dispatch_call(&ctx, RETURNS, CALL_RETURN);
  EXPECT_EQ(memcmp(&before, &ctx, sizeof(ctx)), 0);
  EXPECT_EQ(trace(), Trace{});
}

// ---- Address forms ----

struct FormCase {
  // Becomes part of the generated test name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  uint32_t pc;
  uint32_t key;  // the table key it must reach and run
};

// GoogleTest finds this by argument type, which is why it lives in the same namespace as the
// struct; a failure then shows the case name, not raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class DispatchForm : public DispatchTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(DispatchForm, ReachesItsKey) {
  const FormCase& c = GetParam();
  // The hit counter runs on between dispatches, so only its difference is meaningful.
  const uint64_t hits = g_dispatch_static_hits;
  EXPECT_EQ(psx_dispatch_key(c.pc), c.key);
  psx_dispatch(&ctx, c.pc);
  EXPECT_EQ(trace(), Trace{c.key});
  EXPECT_EQ(g_debug_current_func_addr, c.key);
  EXPECT_EQ(g_dispatch_static_hits - hits, 1u);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  // The stub for this key puts KERNEL_RESUME_ROM in pc and enters the kernel function, which reads
  // pc, clears it, and only then samples it for the trace.
  if (c.key == KERNEL_RESUME) {
    EXPECT_EQ(g_trace.pc_at_resume, 0u) << "the resume block sees pc cleared";
  }
}

// Masking removes the segment bits: 0xBFC00000 becomes 0x1FC00000.
const uint32_t KRES_ROM_PHYS = KERNEL_RESUME_ROM & 0x1FFFFFFFu;
const uint32_t SHELL = OPENBIOS_SHELL_ENTRY_PHYS;

// Segment bits and the 2 MB RAM mirrors must both drop out: 0x80400000 is KSEG0 plus the second
// mirror. Beyond that the two windows map in opposite directions. Kernel code is keyed by its RAM
// address, so its ROM forms lead back to RAM, while the shell is keyed by its ROM image, so its
// RAM forms lead to SHELL_KEY.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchForm,
    ::testing::Values(FormCase{"reset_vector", 0xBFC00000u, 0x1FC00000u},
                      FormCase{"kernel_start_kseg0", 0x80000000u | KERNEL_FN, KERNEL_FN},
                      FormCase{"kernel_resume_kuseg", KERNEL_RESUME, KERNEL_RESUME},
                      FormCase{"kernel_resume_kseg0", 0x80000000u | KERNEL_RESUME, KERNEL_RESUME},
                      FormCase{"kernel_resume_kseg1", 0xA0000000u | KERNEL_RESUME, KERNEL_RESUME},
                      FormCase{"kernel_resume_mirror_1", 0x00200000u | KERNEL_RESUME, KERNEL_RESUME},
                      FormCase{"kernel_resume_mirror_2", 0x80400000u | KERNEL_RESUME, KERNEL_RESUME},
                      FormCase{"kernel_resume_mirror_3", 0xA0600000u | KERNEL_RESUME, KERNEL_RESUME},
                      FormCase{"kernel_resume_rom_kseg1", KERNEL_RESUME_ROM, KERNEL_RESUME},
                      FormCase{"kernel_resume_rom_kseg0", 0x80000000u | KRES_ROM_PHYS, KERNEL_RESUME},
                      FormCase{"kernel_resume_rom_kuseg", KRES_ROM_PHYS, KERNEL_RESUME},
                      FormCase{"shell_kuseg", SHELL, SHELL_KEY}, FormCase{"shell_kseg0", 0x80000000u | SHELL, SHELL_KEY},
                      FormCase{"shell_kseg1", 0xA0000000u | SHELL, SHELL_KEY},
                      FormCase{"shell_mirror", 0x00200000u | SHELL, SHELL_KEY}),
    [](const ::testing::TestParamInfo<FormCase>& i) { return std::string(i.param.name); });

// The table still has an entry for this address, but RAM no longer holds the code it was compiled
// from. Running the entry would put KERNEL_RESUME in the trace.
TEST_F(DispatchTest, KernelCodeRewrittenInRamIsNotRunNatively) {
  // lui t1, hi; ori t1, t1, lo; jr t1 over the compiled resume point.
  psx_write_word(0x80000000u | KERNEL_RESUME, 0x3C090000u | (STUB_TARGET >> 16));
  // ORI does not sign-extend, so the two halves of 0xBFC01500 go in unchanged, as 0xBFC0 and
  // 0x1500.
  psx_write_word(0x80000000u | (KERNEL_RESUME + 4), 0x35290000u | (STUB_TARGET & 0xFFFFu));
  psx_write_word(0x80000000u | (KERNEL_RESUME + 8), 0x01200008u);
  psx_dispatch(&ctx, 0x80000000u | KERNEL_RESUME);
  // The routing was asked first; the trap then followed the jump it found in RAM.
  EXPECT_EQ(g_route.calls, 1u);
  // The routing receives the address as dispatched, segment bits included, not the table key.
  EXPECT_EQ(g_route.last_addr, 0x80000000u | KERNEL_RESUME);
  EXPECT_EQ(trace(), Trace{STUB_TARGET & 0x1FFFFFFFu});
}

TEST_F(DispatchTest, DispatchableAddresses) {
  // 0x80000048 is refused while 0x80000044, one word lower, is accepted, so neither segment nor
  // page decides the answer.
  EXPECT_EQ(psx_is_dispatchable(0), 0);
  EXPECT_EQ(psx_is_dispatchable(0x80000048u), 0);
  EXPECT_EQ(psx_is_dispatchable(0x80000044u), 1);
  EXPECT_EQ(psx_is_dispatchable(0xBFC00000u), 1);
}

// ---- The A0/B0/C0 stubs ----

struct StubCase {
  const char* name;
  // Physical address; the test writes the stub there and dispatches it through KSEG0.
  uint32_t vector;
  // Sits in the delay slot of the jr; 0 is a nop.
  uint32_t fourth_word;
  bool recognised;
};

void PrintTo(const StubCase& c, std::ostream* os) { *os << c.name; }

class JumpStub : public DispatchTest, public ::testing::WithParamInterface<StubCase> {};

TEST_P(JumpStub, RunsInPlaceOnlyInItsExactForm) {
  const StubCase& c = GetParam();
  psx_write_word(c.vector + 0, 0x3C080000u | (STUB_TARGET >> 16));    // lui t0, hi
  // ADDIU sign-extends its immediate. The low half here is 0x1500, below 0x8000, so the high half
  // needs no correction; a target with a larger low half would need the lui value raised by one.
  psx_write_word(c.vector + 4, 0x25080000u | (STUB_TARGET & 0xFFFFu));  // addiu t0, t0, lo
  psx_write_word(c.vector + 8, 0x01000008u);                            // jr t0
  psx_write_word(c.vector + 12, c.fourth_word);
  const uint64_t before = psx_get_cycle_count();
  psx_dispatch(&ctx, 0x80000000u | c.vector);
  EXPECT_EQ(trace(), Trace{STUB_TARGET & 0x1FFFFFFFu});
  if (c.recognised) {
    // One cycle for each of the four instructions. The register t0 must end up with the full KSEG1
    // target, as if the stub had really run, and the routing is never asked.
    EXPECT_EQ(psx_get_cycle_count() - before, 4u);
    EXPECT_EQ(ctx.gpr[8], STUB_TARGET);
    EXPECT_EQ(g_route.calls, 0u);
  } else {
    // Routing and table first; the unknown-dispatch trap then follows the same jump.
    EXPECT_EQ(psx_get_cycle_count() - before, 0u);
    // The trap follows the jump without carrying out the instructions, so t0 keeps its initial 0
    // and no cycles are charged.
    EXPECT_EQ(ctx.gpr[8], 0u);
    EXPECT_EQ(g_route.calls, 1u);
  }
}

// The last case differs from b0 only in the delay slot, which shows that all four words are
// compared.
INSTANTIATE_TEST_SUITE_P(Cases, JumpStub,
                         ::testing::Values(StubCase{"a0", 0xA0u, 0, true}, StubCase{"b0", 0xB0u, 0, true},
                                           StubCase{"c0", 0xC0u, 0, true},
                                           StubCase{"b0_without_nop", 0xB0u, 0x00000001u, false}),
                         [](const ::testing::TestParamInfo<StubCase>& i) { return std::string(i.param.name); });

// ---- Nested calls and call bails ----

struct BailCounts {
  // Snapshot of the global bail counters, which are never reset here; tests compare differences.
  // In each test below, a bail that starts is later either resolved or flattened, so first equals
  // the sum of the other two.
  uint64_t first, resolved, flattened;
  static BailCounts now() { return {g_psx_bail_first, g_psx_bail_resolved, g_psx_bail_flattened}; }
  BailCounts since(const BailCounts& b) const { return {first - b.first, resolved - b.resolved, flattened - b.flattened}; }
  bool operator==(const BailCounts&) const = default;
};

// Lets GoogleTest print the three counts by name when a comparison fails.
std::ostream& operator<<(std::ostream& os, const BailCounts& b) {
  return os << "{first " << b.first << ", resolved " << b.resolved << ", flattened " << b.flattened << "}";
}

TEST_F(DispatchTest, NestedCallThatComesBackEndsAtItsReturn) {
  // The callee jumps through ra, while the dispatcher compares against the address passed as an
  // argument, so both must hold CALL_RETURN. That address has no table entry: reaching it ends the
  // call and clears pc.
  ctx.gpr[31] = CALL_RETURN;
  const BailCounts before = BailCounts::now();
  psx_dispatch_call(&ctx, RETURNS, CALL_RETURN);
  EXPECT_EQ(trace(), Trace{RETURNS & 0x1FFFFFFFu});
  EXPECT_EQ(BailCounts::now().since(before), (BailCounts{0, 0, 0}));
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// ENDS stores no successor while ra differs from the return address of the call, and that mismatch
// is what starts the bail.
TEST_F(DispatchTest, CalleeEndingAwayFromItsCallerAtDepthZeroIsFlattened) {
  ctx.gpr[31] = BACK_TO_CALLER;  // not the return address of the call
  const BailCounts before = BailCounts::now();
  psx_dispatch_call(&ctx, ENDS, CALL_RETURN);
  // One bail started; nothing outside takes it, so it carries on at ra, which comes back.
  EXPECT_EQ(BailCounts::now().since(before), (BailCounts{1, 0, 1}));
  EXPECT_EQ(trace(), (Trace{ENDS & 0x1FFFFFFFu, BACK_TO_CALLER & 0x1FFFFFFFu}));
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  // The next dispatch after the flattening notes it in the ledger: site = the function that
  // ended, wild pc = where the run went on.
  bool found = false;
  for (uint32_t i = 0; i < PSX_BAIL_LEDGER_SIZE; ++i) {
    const PsxBailRecord& r = psx_bail_ledger()[i];
    // The slot used is not known, so the whole ledger is searched. The site is kept as a physical
    // address, whereas the wild pc keeps its segment bits.
    found |= r.used && r.site_ra == (ENDS & 0x1FFFFFFFu) && r.wild_pc == BACK_TO_CALLER;
  }
  EXPECT_TRUE(found);
}

TEST_F(DispatchTest, BailOfANestedCallTravelsToTheOutermostActivation) {
  const BailCounts before = BailCounts::now();
  // The inner call expects NESTED_RETURN, finds ra = STOPS and bails. The outer dispatch has no
  // return address that could match, so it flattens the bail by running STOPS. Passing through two
  // activations still counts as one bail.
  psx_dispatch(&ctx, NESTED_CALLER);  // its callee ends with ra = STOPS
  EXPECT_EQ(BailCounts::now().since(before), (BailCounts{1, 0, 1}));
  EXPECT_EQ(trace(), (Trace{NESTED_CALLER & 0x1FFFFFFFu, ENDS & 0x1FFFFFFFu, STOPS & 0x1FFFFFFFu}));
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatchTest, BailIsResolvedByTheActivationItsReturnBelongsTo) {
  // The inner call still bails, since it expects NESTED_RETURN, but now ra matches what the outer
  // call is waiting for. That resolves the bail, and nothing runs after ENDS.
  g_nested_ra = CALL_RETURN;  // the outer call's own return address
  ctx.gpr[31] = CALL_RETURN;
  const BailCounts before = BailCounts::now();
  psx_dispatch_call(&ctx, NESTED_CALLER, CALL_RETURN);
  EXPECT_EQ(BailCounts::now().since(before), (BailCounts{1, 1, 0}));
  EXPECT_EQ(trace(), (Trace{NESTED_CALLER & 0x1FFFFFFFu, ENDS & 0x1FFFFFFFu}));
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// ---- Entering functions with a pc ----

TEST_F(DispatchTest, FunctionEnteredWithAPcThatNamesNoResumePointStartsAtTheTop) {
  ctx.pc = KERNEL_RESUME_ROM + 4;
  // Called straight from the table so that the function sees pc exactly as set above. The index
  // depends on the table being sorted by key: an entry added with a lower key shifts it.
  dispatch_table[1].fn(&ctx);  // the kernel function itself
  ctx.pc = GAME_FN + 4;
  k_psx_game_dispatch[0].fn(&ctx);
  EXPECT_EQ(trace(), (Trace{KERNEL_FN, GAME_FN}));
  EXPECT_EQ(ctx.pc, 0u);
}

// ---- Game lookups ----

TEST_F(DispatchTest, CompiledGameCodeRunsFromItsStartOrResumePoint) {
  EXPECT_EQ(psx_dispatch_game_compiled(&ctx, GAME_FN), 1);
  EXPECT_EQ(g_psx_last_fn_entry, GAME_FN);
  // The argument is 0x00080120, while the trace records the compiled address 0x80080120. This
  // entry shares its function with GAME_FN and selects the resume block through pc.
  EXPECT_EQ(psx_dispatch_game_compiled(&ctx, GAME_RESUME & 0x1FFFFFFFu), 1);  // any segment
  EXPECT_EQ(trace(), (Trace{GAME_FN, GAME_RESUME}));
  EXPECT_EQ(g_trace.pc_at_resume, 0u);
}

TEST_F(DispatchTest, CompiledGameCodeIsRefusedWhereItCannotRun) {
  EXPECT_EQ(psx_dispatch_game_compiled(&ctx, GAME_FN + 4), 0);      // no entry
  EXPECT_EQ(psx_dispatch_game_compiled(&ctx, GAME_INTERP_ONLY), 0);  // no code ranges
  // The word lies at 0x80080110, inside the function's 0x40 bytes; one changed word is enough to
  // refuse the whole function.
  psx_write_word(GAME_FN + 0x10, 0x12345678u);                       // its text changed
  EXPECT_EQ(psx_game_text_native_ok(GAME_FN), 0);
  EXPECT_EQ(psx_dispatch_game_compiled(&ctx, GAME_FN), 0);
  EXPECT_EQ(trace(), Trace{});
}

TEST_F(DispatchTest, GameTextLookups) {
  EXPECT_EQ(psx_game_text_native_ok(GAME_FN), 1);
  EXPECT_EQ(psx_game_text_native_ok_full(GAME_RESUME), 1);
  EXPECT_EQ(psx_game_text_native_ok(GAME_INTERP_ONLY), 0);
  EXPECT_EQ(psx_game_is_function_entry(GAME_FN), 1);
  // Resume points count as entries too, in any segment; an address between them does not.
  EXPECT_EQ(psx_game_is_function_entry(0xA0000000u | (GAME_RESUME & 0x1FFFFFFFu)), 1);
  EXPECT_EQ(psx_game_is_function_entry(GAME_FN + 4), 0);
  EXPECT_EQ(psx_game_address_in_text(0x80000000u | TEXT_LO), 1);
  // The text is a half-open range of physical addresses, 0x80000 up to but not including 0x82000,
  // so 0x81FFF is the last address inside.
  EXPECT_EQ(psx_game_address_in_text(TEXT_LO + TEXT_SIZE - 1), 1);
  EXPECT_EQ(psx_game_address_in_text(TEXT_LO + TEXT_SIZE), 0);
  EXPECT_EQ(psx_game_address_in_text(TEXT_LO - 1), 0);
  g_psx_game_unit = nullptr;  // no game unit linked: everything is for the interpreter
  EXPECT_EQ(psx_game_address_in_text(GAME_FN), 0);
  EXPECT_EQ(psx_game_text_native_ok(GAME_FN), 0);
  EXPECT_EQ(psx_game_is_function_entry(GAME_FN), 0);
  EXPECT_EQ(psx_dispatch_game_compiled(&ctx, GAME_FN), 0);
}

// ---- Routing before the table ----

struct RouteCase {
  const char* name;
  uint32_t pc;
  bool dirty_text;    // the game text's first page is marked dirty
  bool game_started;
  // Whether the routing is expected to be asked before the table.
  bool routed;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class RouteBeforeTable : public DispatchTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteBeforeTable, GoesToTheRoutingOnlyWhereItMust) {
  const RouteCase& c = GetParam();
  // Covers 0x80000 to 0x80FFF, which includes GAME_FN at physical 0x80100.
  if (c.dirty_text) dirty_ram_mark_executable_range(TEXT_LO, 0x1000);
  if (c.game_started) fntrace_mark_game_started(&ctx);
  // The fake claims whatever it is asked about and leaves no successor, so a routed address ends
  // the run with an empty trace.
  g_route.take = 1;
  g_route.next_pc = 0;
  psx_dispatch(&ctx, c.pc);
  EXPECT_EQ(g_route.calls, c.routed ? 1u : 0u);
  if (c.routed) {
    EXPECT_EQ(g_route.last_addr, c.pc);
    EXPECT_EQ(trace(), Trace{});
  }
}

// The two shell cases differ only in whether the game has started, so that alone moves the shell
// window to the routing. The ROM case shows that a started game does not divert every BIOS
// address.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteBeforeTable,
    ::testing::Values(RouteCase{"dirty_game_text", GAME_FN, true, false, true},
                      RouteCase{"shell_after_game_start", 0x80000000u | OPENBIOS_SHELL_ENTRY_PHYS, false, true, true},
                      RouteCase{"shell_during_boot", 0x80000000u | OPENBIOS_SHELL_ENTRY_PHYS, false, false, false},
                      RouteCase{"rom_after_game_start", RESET, false, true, false}),
    [](const ::testing::TestParamInfo<RouteCase>& i) { return std::string(i.param.name); });

}  // namespace
