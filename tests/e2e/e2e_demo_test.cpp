// The bundled demo disc booted from reset through our BIOS and its CD-ROM path: game start
// detected at the demo's entry, with the BIOS's shell run or skipped, and the displayed
// picture at frames 120, 180 (the MDEC-decoded picture on screen) and 240 after game start
// compared with reference/. The demo draws a function of its frame count alone, so compiled
// and interpreted runs show the same frames. The same disc also boots on a drive whose motor
// still spins up after power-on.
//
// PSX_UPDATE_REFERENCES=1 writes the references from the compiled runs.
// A mismatch leaves the pictures and VRAM of the run in the test's working directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "tests/support/ci.h"

namespace {

using namespace test_machine;

constexpr uint32_t k_frames[] = {120, 180, 240};
constexpr uint32_t k_last_frame = k_frames[std::size(k_frames) - 1];
constexpr uint32_t k_shell_frames = 45;  // the shell's boot screen waits this long

// With the shell skipped the demo starts at another point of the VBlank period, so its
// frames land one VBlank apart from a full boot's: each boot has its own references.
std::string reference_path(uint32_t frame, bool boot_skip) {
  return std::string(E2E_REFERENCE_DIR) + (boot_skip ? "/demo_skip_frame" : "/demo_frame") + std::to_string(frame) +
         ".png";
}

e2e::DiscRunResult run_demo(GameCode mode, bool boot_skip, const char* disc = DEMO_DISC) {
  e2e::DiscRun how = e2e::demo_disc_run(mode, boot_skip);
  how.disc = disc;
  how.frames = k_last_frame;
  how.capture.assign(std::begin(k_frames), std::end(k_frames));
  CPUState ctx;
  return e2e::run_disc(&ctx, how);
}

struct Case {
  const char* name;
  GameCode mode;
  bool boot_skip;
};

const Case k_cases[] = {
    {"CompiledShellRun", GameCode::Compiled, false},
    {"CompiledShellSkipped", GameCode::Compiled, true},
    {"InterpretedShellRun", GameCode::Interpreted, false},
    {"InterpretedShellSkipped", GameCode::Interpreted, true},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DemoDisc : public ::testing::TestWithParam<Case> {};

TEST_P(DemoDisc, BootsFromItsDiscAndDrawsTheReferenceFrames) {
  const Case& c = GetParam();
  ASSERT_TRUE(has_game_unit());
  const e2e::DiscRunResult r = run_demo(c.mode, c.boot_skip);
  ASSERT_TRUE(r.booted);
  ASSERT_TRUE(r.game_started) << "the demo never started; " << r.vblanks << " VBlanks, last function 0x"
                              << std::hex << r.run.last_fn;
  EXPECT_EQ(r.game_start_phys, DEMO_ENTRY & 0x1FFFFFFFu) << std::hex << "started elsewhere";
  EXPECT_EQ(r.run.end, End::Watch) << "ran out of cycles at frame " << r.frames;
  EXPECT_EQ(r.shell_calls, 1u) << "the BIOS called its shell once";
  EXPECT_EQ(r.shells_skipped, c.boot_skip ? 1u : 0u);
  if (c.boot_skip) {
    EXPECT_LT(r.game_start_vblank, k_shell_frames) << "the skipped shell waited no boot screen";
  } else {
    EXPECT_GT(r.game_start_vblank, k_shell_frames) << "the shell's boot screen came first";
  }
  if (c.mode == GameCode::Compiled) {
    EXPECT_LT(r.run.interp_insns, 100000u) << "the demo ran compiled";
  } else {
    EXPECT_GT(r.run.interp_insns, 1000000u) << "the demo ran in the interpreter";
  }
  ASSERT_EQ(r.pictures.size(), std::size(k_frames));

  const bool update = updating_references() && c.mode == GameCode::Compiled;
  for (size_t i = 0; i < std::size(k_frames); ++i) {
    const e2e::Picture& got = r.pictures[i];
    EXPECT_EQ(got.width, 320);
    EXPECT_EQ(got.height, 240);
    const std::string ref_path = reference_path(k_frames[i], c.boot_skip);
    if (update) {
      ASSERT_TRUE(e2e::write_png(ref_path, got));
      reference_written(ref_path);
      continue;
    }
    e2e::Picture ref;
    ASSERT_TRUE(e2e::read_png(ref_path, &ref)) << ref_path << " (PSX_UPDATE_REFERENCES=1 writes it)";
    const uint64_t diff = e2e::differing_pixels(got, ref);
    EXPECT_EQ(diff, 0u) << "frame " << k_frames[i] << " differs from " << ref_path;
    if (diff) {
      const std::string stem = std::string(c.name) + "_frame" + std::to_string(k_frames[i]);
      e2e::write_png(stem + ".png", got);
      e2e::write_vram_png(std::string(c.name) + "_vram.png");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(E2e, DemoDisc, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The raw image without its cue sheet, and the 2,048-byte-sector image of the same files:
// the drive reads the same sectors, so the demo draws the same frames.
TEST(DemoDiscForms, BinAndIsoImagesDrawTheReferenceFrames) {
  for (const char* disc : {DEMO_DISC_BIN, DEMO_DISC_ISO}) {
    const e2e::DiscRunResult r = run_demo(GameCode::Compiled, false, disc);
    ASSERT_TRUE(r.game_started) << disc;
    ASSERT_EQ(r.pictures.size(), std::size(k_frames)) << disc;
    for (size_t i = 0; i < std::size(k_frames); ++i) {
      e2e::Picture ref;
      ASSERT_TRUE(e2e::read_png(reference_path(k_frames[i], false), &ref));
      EXPECT_EQ(e2e::differing_pixels(r.pictures[i], ref), 0u) << disc << ", frame " << k_frames[i];
    }
  }
}

// A drive that starts as a real one after power-on: its motor spins up and it answers reads
// "not ready" for a while. The BIOS waits for the motor after Init; when the motor takes
// longer than that wait, the boot shows its message and tries the drive again a few seconds
// later. Either way the demo boots later and draws the reference frames. The start then
// falls at another point of the VBlank period, so the demo's frames may land one VBlank
// from where a boot with a ready drive has them: the same offset for all of them.
uint32_t s_message_fn = 0;
std::vector<std::string> s_messages;

int note_message(CPUState* ctx, uint32_t phys) {
  if (phys != s_message_fn) return 0;
  std::string m;
  for (uint32_t i = 0; i < 64; ++i) {
    const uint8_t ch = ctx->read_byte(ctx->gpr[4] + i);
    if (!ch) break;
    m.push_back((char)ch);
  }
  s_messages.push_back(m);
  return 0;
}

TEST(DemoDiscSpinUp, BootsOnceTheDriveIsReadyAndDrawsTheReferenceFrames) {
  struct SpinUp {
    const char* name;
    uint32_t frames;
    std::vector<std::string> messages;  // the boot screen's messages on the way
  } const cases[] = {
      {"a second", 60, {}},
      {"seven seconds, longer than the BIOS waits for the motor", 420, {"UNREADABLE DISC"}},
  };
  s_message_fn = elf_function(elf_functions(BIOS_ELF), "screen_message") & 0x1FFFFFFFu;
  ASSERT_NE(s_message_fn, 0u) << "screen_message is not in " << BIOS_ELF;
  e2e::Picture refs[std::size(k_frames)];
  for (size_t i = 0; i < std::size(k_frames); ++i)
    ASSERT_TRUE(e2e::read_png(reference_path(k_frames[i], false), &refs[i]));
  for (const SpinUp& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::DiscRun how = e2e::demo_disc_run(GameCode::Compiled, false);
    how.spin_up_frames = c.frames;
    how.dispatch_watch = note_message;
    s_messages.clear();
    for (uint32_t f : k_frames)
      for (uint32_t d = 0; d < 3; ++d) how.capture.push_back(f - 1 + d);
    how.frames = how.capture.back();
    CPUState ctx;
    const e2e::DiscRunResult r = e2e::run_disc(&ctx, how);
    ASSERT_TRUE(r.game_started) << r.vblanks << " VBlanks, last function 0x" << std::hex << r.run.last_fn;
    EXPECT_GT(r.game_start_vblank, c.frames) << "the demo started once the motor was on";
    EXPECT_EQ(r.shell_calls, 1u);
    EXPECT_EQ(s_messages, c.messages);
    ASSERT_EQ(r.pictures.size(), how.capture.size());
    int offset = -2;
    for (int d = 0; d < 3 && offset == -2; ++d) {
      bool all = true;
      for (size_t i = 0; i < std::size(k_frames) && all; ++i)
        all = e2e::differing_pixels(r.pictures[3 * i + (size_t)d], refs[i]) == 0;
      if (all) offset = d - 1;
    }
    EXPECT_NE(offset, -2) << "frames " << k_frames[0] << ", " << k_frames[1] << " and " << k_frames[2]
                          << " match the references, at most one VBlank apart";
    if (offset == -2) {
      for (size_t i = 0; i < std::size(k_frames); ++i)
        e2e::write_png("SpinUp" + std::to_string(c.frames) + "_frame" + std::to_string(k_frames[i]) + ".png",
                       r.pictures[3 * i + 1]);
    }
  }
}

// Every frame from game start to the last reference frame, compiled and interpreted: the same
// pictures.
std::vector<uint32_t> s_frame_crcs;
void keep_frame(uint64_t) {
  const e2e::Picture p = e2e::display_picture();
  s_frame_crcs.push_back(crc32(reinterpret_cast<const uint8_t*>(p.argb.data()), p.argb.size() * 4));
}

TEST(DemoDiscPaths, CompiledAndInterpretedShowTheSameFrames) {
  std::vector<uint32_t> per_mode[2];
  uint64_t start[2] = {};
  const GameCode modes[2] = {GameCode::Compiled, GameCode::Interpreted};
  for (int m = 0; m < 2; ++m) {
    s_frame_crcs.clear();
    e2e::set_frame_hook(keep_frame);
    const e2e::DiscRunResult r = run_demo(modes[m], true);
    e2e::set_frame_hook(nullptr);
    ASSERT_TRUE(r.game_started);
    ASSERT_LE(r.game_start_vblank, s_frame_crcs.size());
    start[m] = r.game_start_vblank;
    per_mode[m].assign(s_frame_crcs.begin() + (std::ptrdiff_t)r.game_start_vblank, s_frame_crcs.end());
  }
  EXPECT_EQ(start[0], start[1]) << "the boot took as many frames either way";
  ASSERT_EQ(per_mode[0].size(), per_mode[1].size());
  ASSERT_GE(per_mode[0].size(), (size_t)k_last_frame);
  for (size_t f = 0; f < per_mode[0].size(); ++f)
    ASSERT_EQ(per_mode[0][f], per_mode[1][f]) << "frame " << f << " after game start differs";
}

}  // namespace
