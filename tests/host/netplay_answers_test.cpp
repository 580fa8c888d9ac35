// Netplay without an engine: pad normalisation, the START diagnostics' switches and lines, the
// lobby endpoint and the engine's fixed answers.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "host/netplay_glue.h"
#include "host/psx_netplay.h"
#include "host/psx_netplay_rb.h"
#include "runtime/cpu_state.h"

namespace {

TEST(NetplayPad, NormalisationCentresSmallDeflections) {
  struct Case {
    uint8_t analog;
    uint8_t in[4], out[4];
  } cases[] = {
      {1, {110, 150, 104, 152}, {128, 128, 104, 152}},
      {1, {105, 151, 0, 255}, {128, 128, 0, 255}},
      {0, {110, 150, 104, 152}, {128, 128, 128, 128}},
  };
  for (const Case& c : cases) {
    PsxNetPad pad{int16_t(0xFFF7), {c.in[0], c.in[1], c.in[2], c.in[3]}, c.analog, 0};
    psx_netplay_normalize_pad(&pad);
    EXPECT_EQ(pad.valid, 1);
    EXPECT_EQ(pad.buttons, int16_t(0xFFF7));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.sticks[i], c.out[i]) << "stick " << i << " analog " << int(c.analog);
  }
  psx_netplay_normalize_pad(nullptr);
}

TEST(NetplayStartDiag, ConsumerLogsFirstNoteThenOnlyChanges) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"11", false}, {"true", false}};
  for (const Case& c : cases) {
    setenv("PSX_START_CONSUMER", c.value, 1);
    psx_start_diag_reset_for_tests();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_consumer_enabled(), c.on ? 1 : 0) << c.value;
    psx_start_consumer_note(0, 7, 0xFFFF);  // first note of slot 0
    psx_start_consumer_note(0, 7, 0xFFFF);  // same sim, no change: quiet
    psx_start_consumer_note(0, 7, 0xFFF7);  // START pressed
    psx_start_consumer_note(1, 7, 0xFFFF);  // first note of slot 1
    psx_start_consumer_note(0, 8, 0xFFF7);  // another sim always prints
    psx_start_consumer_note(2, 8, 0xFFF7);  // no such slot
    const std::string err = testing::internal::GetCapturedStderr();
    if (!c.on) {
      EXPECT_EQ(err, "") << c.value;
      EXPECT_EQ(psx_start_consumer_offline_frame(), 0u);
      continue;
    }
    EXPECT_NE(err.find("psxtrelvik: start-consumer ON (PSX_START_CONSUMER=1"), std::string::npos) << err;
    EXPECT_NE(err.find("n=1 mode=offline sim=7 slot=0 start=0 edge=- buttons=ffff wall_ms="), std::string::npos) << err;
    EXPECT_NE(err.find("n=2 mode=offline sim=7 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7"), std::string::npos) << err;
    EXPECT_NE(err.find("n=3 mode=offline sim=7 slot=1 start=0 edge=- buttons=ffff"), std::string::npos) << err;
    EXPECT_NE(err.find("n=4 mode=offline sim=8 slot=0 start=1 edge=- buttons=fff7"), std::string::npos) << err;
    EXPECT_EQ(err.find("n=5 "), std::string::npos) << err;
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
  }
  unsetenv("PSX_START_CONSUMER");
  psx_start_diag_reset_for_tests();
}

TEST(NetplayStartDiag, BisectLineWritesNaForUnknownStages) {
  setenv("PSX_START_BISECT", "1", 1);
  psx_start_diag_reset_for_tests();
  testing::internal::CaptureStderr();
  psx_start_bisect_log(nullptr, 12, -1, 1, 0, -5, 1, 0, 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("psxtrelvik: start-bisect ON (PSX_START_BISECT=1"), std::string::npos) << err;
  EXPECT_NE(err.find("psxtrelvik: start-bisect n=1 mode=offline path=? wall_ms="), std::string::npos) << err;
  EXPECT_NE(err.find(" sim=12 sdl=na cap=1 deb=0 sio=na latch=1 tip_hold=0 resim=1\n"), std::string::npos) << err;
  unsetenv("PSX_START_BISECT");
  psx_start_diag_reset_for_tests();
}

TEST(NetplayAnswers, FixedAnswersAndTexts) {
  EXPECT_EQ(psx_netplay_local_slot(), -1);
  EXPECT_STREQ(psx_netplay_transport_name(), "none");
  EXPECT_EQ(psx_netplay_input_delay(), 2);
  EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
  EXPECT_EQ(psx_netplay_poll_admit(), 1);
  uint16_t buttons = 0;
  EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
  EXPECT_EQ(buttons, 0xFFFF);
  EXPECT_EQ(psx_netplay_live_pad_buttons(nullptr), 0);
  struct Text {
    int size;
    const char* text;
  } texts[] = {{16, "off"}, {3, "of"}, {1, ""}};
  for (const Text& t : texts) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    uint32_t sim = 9;
    int32_t lead = 9;
    psx_netplay_admit_wait_info(buf, t.size, &sim, &lead);
    EXPECT_STREQ(buf, t.text);
    EXPECT_EQ(sim, 0u);
    EXPECT_EQ(lead, 0);
  }
  psx_netplay_admit_wait_info(nullptr, 0, nullptr, nullptr);
  char bios[16];
  EXPECT_EQ(psx_lobby_settle_session_bios(bios, 9), 0);
  EXPECT_STREQ(bios, "openbios");
  EXPECT_EQ(psx_lobby_settle_session_bios(bios, 8), -1);
  EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 16), -1);
  EXPECT_STREQ(psx_lobby_game_version(), "dev");
  EXPECT_EQ(psx_lobby_connect("ws://x"), -1);
  CPUState src{}, dst{};
  src.pc = 0x80010000;
  src.gpr[4] = 77;
  psx_netplay_rb_cpu_for_present_digest(&dst, &src);
  EXPECT_EQ(dst.pc, 0u);
  EXPECT_EQ(dst.gpr[4], 77u);
}

TEST(NetplayAnswers, LobbyEndpointFromTheEnvironment) {
  unsetenv("PSX_NET_LOBBY_URL");
  const std::string builtin = psx_lobby_default_url();
  EXPECT_EQ(builtin.rfind("ws://", 0), 0u) << builtin;
  EXPECT_NE(builtin.find(":8765"), std::string::npos) << builtin;
  setenv("PSX_NET_LOBBY_URL", "", 1);
  EXPECT_EQ(std::string(psx_lobby_default_url()), builtin);
  setenv("PSX_NET_LOBBY_URL", "ws://example.test:1", 1);
  EXPECT_STREQ(psx_lobby_default_url(), "ws://example.test:1");
  unsetenv("PSX_NET_LOBBY_URL");
}

TEST(NetplayGlue, CatchUpPresentsAtMostEvery150msAndNoGapsWithoutAGame) {
  netplay_glue_reset_for_tests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(netplay_replay_catchup_should_live_present(24), 0);
  EXPECT_EQ(netplay_replay_catchup_should_live_present(25), 1);
  EXPECT_EQ(netplay_replay_catchup_should_live_present(100), 0) << "within 150 ms";
  SDL_Delay(160);
  EXPECT_EQ(netplay_replay_catchup_should_live_present(100), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // The sim tick (always 0 here) is printed once.
  EXPECT_EQ(err, "psxtrelvik: rb catchup frontier_rem=25 sim=0 target=0 present=live\n");
  setenv("PSX_NETPLAY_TIMING", "1", 1);
  netplay_glue_reset_for_tests();
  EXPECT_EQ(netplay_timing_on(), 1);
  netplay_note_present();
  netplay_note_present();
  uint32_t p95 = 9, max = 9;
  netplay_present_gap_stats(&p95, &max);
  EXPECT_EQ(p95, 0u);
  EXPECT_EQ(max, 0u);
  EXPECT_EQ(netplay_local_viewport_slot(), -1);
  setenv("PSX_NETPLAY_TIMING", "0", 1);
  netplay_glue_reset_for_tests();
  EXPECT_EQ(netplay_timing_on(), 0);
  unsetenv("PSX_NETPLAY_TIMING");
  netplay_glue_reset_for_tests();
}

}  // namespace
