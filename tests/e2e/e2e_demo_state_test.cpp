// A save state in the middle of the demo. Run A saves at a game function's entry some frames
// after the game started and goes on uninterrupted. Run B saves at the same point, plays on
// for a second so that the machine has moved away from the state, then loads the file and
// resumes the guest where it was saved. Every part digest right after the load equals the
// one at the save, and the 300 frames that follow the load, pictures and digests, equal the
// 300 frames that followed the save in run A.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "host/psx_sdl_audio.h"
#include "runtime/fntrace.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_scheduler.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"

namespace {

using namespace test_machine;

constexpr uint32_t k_save_frame = 200;    // frames after game start
constexpr uint32_t k_detour_frames = 60;  // run B's frames between the save and the load
constexpr size_t k_follow_frames = 300;
constexpr uint32_t k_bios = 0x0B105000u;

enum class Phase { Before, SaveDue, Saved, LoadDue, Recording, Done };

struct Frame {
  std::vector<uint32_t> digests;
  e2e::Picture picture;
};

struct DemoRun {
  bool load_back = false;
  Phase phase = Phase::Before;
  bool started = false;
  uint64_t start_vblank = 0, saved_vblank = 0;
  uint32_t save_pc = 0;
  std::vector<uint32_t> at_save, after_load;
  std::vector<Frame> frames;
  bool save_ok = false, load_ok = false;
};

DemoRun* s_run = nullptr;
CPUState* s_ctx = nullptr;
std::string s_path;

const char* const k_digest_names[] = {"cpu",  "clk",  "tim",  "ram",  "dirty",  "core",
                                      "sioR", "sioP", "sioM", "sioT", "av",     "cd",
                                      "aux",  "spad", "dma",  "sio",  "master", "ext"};

// The controller port's last part (pending interrupt and rumble) is left out, as the digests'
// users leave it out: it carries a byte sequence number that counts across boots of the one
// machine of this process, so runs A and B differ there from the start.
std::vector<uint32_t> digests(const CPUState* ctx) {
  std::vector<uint32_t> d(NETPLAY_CORE_PARTS + NETPLAY_SIO_PARTS);
  netplay_core_digest_parts(ctx, d.data());
  netplay_sio_digest_parts(d.data() + NETPLAY_CORE_PARTS);
  d.pop_back();
  for (uint32_t v : {netplay_av_digest(), netplay_cdrom_digest(), netplay_aux_digest(),
                     netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(),
                     netplay_master_digest(ctx), netplay_baseline_ext_digest()})
    d.push_back(v);
  return d;
}

void on_frame(uint64_t vblank) {
  DemoRun& r = *s_run;
  if (!r.started && fntrace_is_game_started()) {
    r.started = true;
    r.start_vblank = vblank;
  }
  if (!r.started) return;
  switch (r.phase) {
    case Phase::Before:
      if (vblank - r.start_vblank >= k_save_frame) r.phase = Phase::SaveDue;
      break;
    case Phase::Saved:
      if (vblank - r.saved_vblank >= k_detour_frames) r.phase = Phase::LoadDue;
      break;
    case Phase::Recording:
      r.frames.push_back(Frame{digests(s_ctx), e2e::display_picture()});
      if (r.frames.size() == k_follow_frames) r.phase = Phase::Done;
      break;
    default:
      break;
  }
}

// Saves and loads happen where the guest can be restarted: the entry of a game function,
// outside the exception handler.
int at_dispatch(CPUState* ctx, uint32_t phys) {
  DemoRun& r = *s_run;
  if (r.phase == Phase::Done) return 1;
  const uint32_t pc = 0x80000000u | phys;
  const bool game_code = phys >= 0x10000u && phys < 0x200000u && !psx_get_in_exception();
  if (r.phase == Phase::SaveDue && game_code && psx_irq_resume_context_snapshot_safe_at(pc)) {
    CPUState copy = *ctx;
    copy.pc = pc;
    r.save_ok = boot_state_save(&copy, k_bios, DEMO_ENTRY, s_path.c_str()) == 1;
    r.save_pc = pc;
    r.at_save = digests(&copy);
    r.saved_vblank = 0;
    r.phase = r.load_back ? Phase::Saved : Phase::Recording;
    if (!r.save_ok) return 1;
  } else if (r.phase == Phase::LoadDue) {
    r.load_ok = boot_state_load(s_path.c_str(), k_bios, DEMO_ENTRY, ctx) == 1;
    if (!r.load_ok) return 1;
    r.after_load = digests(ctx);
    // What every loader does before the guest goes on (the steps that are not pacing).
    psx_cycles_resync_after_restore(ctx);
    interrupts_resync_after_restore();
    g_audio_cycle_resync = true;  // the host's audio pump restarts counting at the loaded clock
    r.phase = Phase::Recording;
    psx_scheduler_resume_at(ctx->pc);
  }
  return 0;
}

// The VBlank count at the save, for the detour: taken from the frame hook's own count.
void note_saved_vblank(uint64_t vblank) {
  if (s_run->phase == Phase::Saved && s_run->saved_vblank == 0) s_run->saved_vblank = vblank;
  on_frame(vblank);
}

void run_demo(DemoRun* r, GameCode mode) {
  s_run = r;
  e2e::set_frame_hook(note_saved_vblank);
  e2e::DiscRun how = e2e::demo_disc_run(mode, true);
  how.dispatch_watch = at_dispatch;
  CPUState ctx;
  s_ctx = &ctx;
  e2e::DiscRunResult res = e2e::run_disc(&ctx, how);
  e2e::set_frame_hook(nullptr);
  s_ctx = nullptr;
  s_run = nullptr;
  EXPECT_TRUE(res.booted);
  EXPECT_TRUE(res.game_started);
}

class DemoState : public ::testing::TestWithParam<GameCode> {};

TEST_P(DemoState, LoadInTheMiddleReplaysTheUninterruptedRun) {
  char dir[] = "/tmp/e2e_demo_state_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  s_path = std::string(dir) + "/mid.pst";

  DemoRun a;
  run_demo(&a, GetParam());
  ASSERT_TRUE(a.save_ok);
  ASSERT_EQ(a.frames.size(), k_follow_frames);

  DemoRun b;
  b.load_back = true;
  run_demo(&b, GetParam());
  ASSERT_TRUE(b.save_ok);
  ASSERT_TRUE(b.load_ok);
  EXPECT_EQ(b.save_pc, a.save_pc);
  EXPECT_EQ(b.at_save, a.at_save);
  EXPECT_EQ(b.after_load, b.at_save);
  ASSERT_EQ(b.frames.size(), k_follow_frames);
  size_t first_bad = k_follow_frames;
  // The SPU renders when the host's audio pump asks, and the pump's phase is the host's, not
  // the machine's: after a load it restarts counting, so the sound parts (SPU with MDEC, and
  // the baseline extension that holds the SPU's voices) may run a pump apart. Everything else
  // must follow the uninterrupted run exactly.
  auto machine_parts = [](std::vector<uint32_t> d) {
    d[12] = d[17] = 0;  // "aux", "ext"
    return d;
  };
  for (size_t i = 0; i < k_follow_frames && first_bad == k_follow_frames; ++i)
    if (machine_parts(b.frames[i].digests) != machine_parts(a.frames[i].digests) ||
        !(b.frames[i].picture == a.frames[i].picture))
      first_bad = i;
  std::string which;
  if (first_bad < k_follow_frames) {
    const Frame &fa = a.frames[first_bad], &fb = b.frames[first_bad];
    for (size_t i = 0; i < fa.digests.size(); ++i)
      if (machine_parts(fa.digests)[i] != machine_parts(fb.digests)[i])
        which += " " + std::string(k_digest_names[i]);
    if (!(fa.picture == fb.picture)) which += " picture";
  }
  EXPECT_EQ(first_bad, k_follow_frames)
      << "the runs part at frame " << first_bad << " after the load:" << which;
  // The demo moves: the 300 frames are not one picture.
  EXPECT_FALSE(a.frames.front().picture == a.frames.back().picture);
  remove(s_path.c_str());
  rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoState,
                         ::testing::Values(GameCode::Compiled, GameCode::Interpreted),
                         [](const ::testing::TestParamInfo<GameCode>& i) {
                           return i.param == GameCode::Compiled ? "compiled" : "interpreted";
                         });

}  // namespace
