// Netplay without an engine: pad normalisation, the START diagnostics' switches and lines, the
// lobby endpoint and the engine's fixed answers.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/netplay_glue.h"
#include "host/psx_lobby_client.h"
#include "host/psx_netplay.h"
#include "host/psx_netplay_rb.h"
#include "host/psx_netplay_sched.h"
#include "runtime/cpu_state.h"

namespace {

// Checks the netplay, rollback, scheduler and lobby calls while no session can run: starts and
// joins are refused, queries give fixed values, and output parameters are still filled in where
// the call defines them. fixed_answers holds the queries with their expected values and is checked
// twice, once as is and once after a long run of operations that must change none of them. Other
// tests cover pad normalisation, environment settings, the START diagnostics and the pacing of
// presents. Those settings and counters are process-wide, so the tests unset their variables and
// call the reset functions.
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
    // 0xFFF7 has bit 3 low, which is START held, and valid starts at 0 so that the call has to set
    // it. A stick byte less than 24 from 128 is centred: 105 and 151 are 23 away and become 128,
    // while 104 and 152 are 24 away and stay. With analog 0 all four are centred, however far out.
    PsxNetPad pad{int16_t(0xFFF7), {c.in[0], c.in[1], c.in[2], c.in[3]}, c.analog, 0};
    psx_netplay_normalize_pad(&pad);
    EXPECT_EQ(pad.valid, 1);
    EXPECT_EQ(pad.buttons, int16_t(0xFFF7));
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(pad.sticks[i], c.out[i]) << "stick " << i << " analog " << int(c.analog);
  }
  // A null pad must be accepted.
  psx_netplay_normalize_pad(nullptr);
}

// A switch is off for 0 and for empty text and on for yes. The mode takes rb or rollback in lower
// case, and the transport takes LAN but not Lan, which gives 0. Numbers keep their sign and aren't
// limited at this stage, as -7 shows for the input player, and x9, which doesn't begin with a
// digit, gives 0.
TEST(NetplayEnv, EachVariableCountsOnlyWhenSetAndNotEmpty) {
  struct Case {
    const char* name;
    const char* value;  // null: unset
    // Picks out the field a variable sets. The wide return type lets one table hold flags, signed
    // values and the session id 4000000000, which doesn't fit a signed 32-bit integer.
    std::function<int64_t(const PsxNetplayConfig&)> field;
    int64_t want;
  } cases[] = {
      {"PSX_NETPLAY", "0", [](const PsxNetplayConfig& c) { return c.enabled; }, 0},
      {"PSX_NETPLAY", "", [](const PsxNetplayConfig& c) { return c.enabled; }, 0},
      {"PSX_NETPLAY", "yes", [](const PsxNetplayConfig& c) { return c.enabled; }, 1},
      {"PSX_NET_MODE", "rb", [](const PsxNetplayConfig& c) { return c.mode; }, 1},
      {"PSX_NET_MODE", "rollback", [](const PsxNetplayConfig& c) { return c.mode; }, 1},
      {"PSX_NET_MODE", "Rollback", [](const PsxNetplayConfig& c) { return c.mode; }, 0},
      {"PSX_NET_TRANSPORT", "LAN", [](const PsxNetplayConfig& c) { return c.transport; }, 2},
      {"PSX_NET_TRANSPORT", "Lan", [](const PsxNetplayConfig& c) { return c.transport; }, 0},
      {"PSX_NET_TRANSPORT", "ice", [](const PsxNetplayConfig& c) { return c.transport; }, 1},
      {"PSX_NET_FORCE_TURN", "0", [](const PsxNetplayConfig& c) { return c.force_turn; }, 0},
      {"PSX_NET_FORCE_TURN", "true", [](const PsxNetplayConfig& c) { return c.force_turn; }, 1},
      {"PSX_NET_SLOT", "1", [](const PsxNetplayConfig& c) { return c.slot; }, 1},
      {"PSX_NET_INPUT_PLAYER", "-7", [](const PsxNetplayConfig& c) { return c.input_player; }, -7},
      {"PSX_NET_PREDICTION", "x9", [](const PsxNetplayConfig& c) { return c.prediction; }, 0},
      {"PSX_NET_SESSION_ID", "4000000000", [](const PsxNetplayConfig& c) { return c.session_id; },
       4000000000ll},
      {"PSX_NET_BIND", nullptr,
       [](const PsxNetplayConfig& c) { return int64_t(std::strlen(c.bind)); }, 12},
  };
  for (const Case& c : cases) {
    if (c.value)
      setenv(c.name, c.value, 1);
    else
      unsetenv(c.name);
    PsxNetplayConfig cfg;
    // The defaults have to come first, because applying the environment leaves a field alone when
    // its variable is unset or empty.
    psx_netplay_config_defaults(&cfg);
    psx_netplay_apply_env(&cfg);
    // Cleared at once, so this setting doesn't reach the next case.
    unsetenv(c.name);
    EXPECT_EQ(c.field(cfg), c.want) << c.name << "=" << (c.value ? c.value : "(unset)");
  }
  // A 70-character bind keeps its first 63, terminated.
  const std::string bind(70, 'b');
  setenv("PSX_NET_BIND", bind.c_str(), 1);
  PsxNetplayConfig cfg;
  psx_netplay_config_defaults(&cfg);
  psx_netplay_apply_env(&cfg);
  unsetenv("PSX_NET_BIND");
  EXPECT_EQ(std::string(cfg.bind), bind.substr(0, 63));
  // Both calls must accept a null configuration.
  psx_netplay_apply_env(nullptr);
  psx_netplay_config_defaults(nullptr);
}

TEST(NetplayStartDiag, ConsumerLogsFirstNoteThenOnlyChanges) {
  struct Case {
    const char* value;
    // The switch takes exactly 1: neither 11 nor true turns it on.
    bool on;
  } cases[] = {{"1", true}, {"11", false}, {"true", false}};
  for (const Case& c : cases) {
    setenv("PSX_START_CONSUMER", c.value, 1);
    // Forgets the state left by the case before, so that this case's value is the one that counts
    // and the lines number from n=1 again.
    psx_start_diag_reset_for_tests();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_consumer_enabled(), c.on ? 1 : 0) << c.value;
    // Of these six notes four print and take n=1 to n=4: the first of slot 0, the START change,
    // the first of slot 1 and the new sim. The repeat and the slot 2 note print nothing and use up
    // no number.
    psx_start_consumer_note(0, 7, 0xFFFF);  // first note of slot 0
    psx_start_consumer_note(0, 7, 0xFFFF);  // same sim, no change: quiet
    psx_start_consumer_note(0, 7, 0xFFF7);  // START pressed
    psx_start_consumer_note(1, 7, 0xFFFF);  // first note of slot 1
    psx_start_consumer_note(0, 8, 0xFFF7);  // another sim always prints
    psx_start_consumer_note(2, 8, 0xFFF7);  // no such slot
    const std::string err = testing::internal::GetCapturedStderr();
    if (!c.on) {
      EXPECT_EQ(err, "") << c.value;
      // While the switch is off the frame counter answers 0; when on, it steps by one per call,
      // giving 1 and then 2 below.
      EXPECT_EQ(psx_start_consumer_offline_frame(), 0u);
      continue;
    }
    EXPECT_NE(err.find("psxtrelvik: start-consumer ON (PSX_START_CONSUMER=1"), std::string::npos)
        << err;
    // The match stops at wall_ms= because the time after it differs from run to run.
    EXPECT_NE(err.find("n=1 mode=offline sim=7 slot=0 start=0 edge=- buttons=ffff wall_ms="),
              std::string::npos)
        << err;
    // The three bytes are the UTF-8 down arrow: START went from up to pressed, which in the
    // active-low word is bit 3 going from 1 to 0 (ffff to fff7).
    EXPECT_NE(err.find("n=2 mode=offline sim=7 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("n=3 mode=offline sim=7 slot=1 start=0 edge=- buttons=ffff"),
              std::string::npos)
        << err;
    // START was already held at sim 7, so this line reports start=1 without an edge: the edge is
    // measured against the slot's last note, even across sims.
    EXPECT_NE(err.find("n=4 mode=offline sim=8 slot=0 start=1 edge=- buttons=fff7"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("n=5 "), std::string::npos) << err;
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
  }
  // The variable goes first and the reset second, so the diagnostics are off again for the tests
  // that follow.
  unsetenv("PSX_START_CONSUMER");
  psx_start_diag_reset_for_tests();
}

TEST(NetplayStartDiag, BisectLineWritesNaForUnknownStages) {
  setenv("PSX_START_BISECT", "1", 1);
  psx_start_diag_reset_for_tests();
  testing::internal::CaptureStderr();
  // After the null path and sim 12 come the stages in printed order. Negative values mean unknown,
  // so sdl (-1) and sio (-5) print na; the final 2 shows that resim is written as a flag, 1, and
  // not as the number passed.
  psx_start_bisect_log(nullptr, 12, -1, 1, 0, -5, 1, 0, 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("psxtrelvik: start-bisect ON (PSX_START_BISECT=1"), std::string::npos) << err;
  EXPECT_NE(err.find("psxtrelvik: start-bisect n=1 mode=offline path=? wall_ms="),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" sim=12 sdl=na cap=1 deb=0 sio=na latch=1 tip_hold=0 resim=1\n"),
            std::string::npos)
      << err;
  unsetenv("PSX_START_BISECT");
  psx_start_diag_reset_for_tests();
}

TEST(NetplayAnswers, FixedAnswersAndTexts) {
  EXPECT_EQ(psx_netplay_local_slot(), -1);
  EXPECT_STREQ(psx_netplay_transport_name(), "none");
  EXPECT_EQ(psx_netplay_input_delay(), 2);
  EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
  EXPECT_EQ(psx_netplay_poll_admit(), 1);
  // Starts at 0, which is all buttons pressed in an active-low word, so the check proves that
  // 0xFFFF, nothing pressed, is written even though the call returns 0.
  uint16_t buttons = 0;
  EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
  EXPECT_EQ(buttons, 0xFFFF);
  EXPECT_EQ(psx_netplay_live_pad_buttons(nullptr), 0);
  struct Text {
    int size;
    const char* text;
  } texts[] = {{16, "off"}, {3, "of"}, {1, ""}};
  // The size includes the terminator: with 3 bytes the text off is cut to of, and with 1 just the
  // terminator fits. The 9s in sim and lead show that both are overwritten with 0.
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
  // Null outputs together with size 0 must be accepted.
  psx_netplay_admit_wait_info(nullptr, 0, nullptr, nullptr);
  char bios[16];
  // The name openbios is eight characters plus a terminator, so 9 bytes are the least that work;
  // with 8 the call fails with -1.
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
  // The copy made for the digest has pc zeroed while the register gpr[4] carries over, so the
  // address of execution plays no part when copies are compared.
  EXPECT_EQ(dst.pc, 0u);
  EXPECT_EQ(dst.gpr[4], 77u);
}

// Every query of the engine, rollback, scheduler and lobby, with the answer it keeps while no
// netplay game can run.
struct Answer {
  const char* name;
  // Wide enough that the unsigned 0xFFFFFFFF expected from np_sched_wire_for_sim stays positive
  // and can't be mistaken for -1.
  int64_t want;
  // Held as a callable, not a value, so the query runs when the table is checked and sees the
  // state at that moment.
  std::function<int64_t()> call;
};

std::vector<Answer> fixed_answers() {
  return {
      {"psx_netplay_start", -1,
       [] {
         PsxNetplayConfig c;
         psx_netplay_config_defaults(&c);
         // Asks for netplay outright, so the -1 is a refusal to start and not the answer to a
         // disabled configuration.
         c.enabled = 1;
         return psx_netplay_start(&c);
       }},
      {"psx_netplay_start(null)", -1, [] { return psx_netplay_start(nullptr); }},
      {"psx_netplay_local_slot", -1, [] { return psx_netplay_local_slot(); }},
      {"psx_netplay_input_delay", 2, [] { return psx_netplay_input_delay(); }},
      {"psx_netplay_running_liveness_timeout_ms", 1500,
       [] { return psx_netplay_running_liveness_timeout_ms(); }},
      {"psx_netplay_poll_admit", 1, [] { return psx_netplay_poll_admit(); }},
      {"psx_netplay_active", 0, [] { return psx_netplay_active(); }},
      {"psx_netplay_is_resimulating", 0, [] { return psx_netplay_is_resimulating(); }},
      {"psx_netplay_is_running", 0, [] { return psx_netplay_is_running(); }},
      {"psx_netplay_ice_failed", 0, [] { return psx_netplay_ice_failed(); }},
      {"psx_netplay_input_player", 0, [] { return psx_netplay_input_player(); }},
      {"psx_netplay_sim_tick", 0, [] { return psx_netplay_sim_tick(); }},
      {"psx_netplay_cd_bisect_active", 0, [] { return psx_netplay_cd_bisect_active(); }},
      {"psx_netplay_needs_local_sample", 0, [] { return psx_netplay_needs_local_sample(); }},
      {"psx_netplay_input_desync", 0,
       [] { return psx_netplay_input_desync(nullptr, nullptr, nullptr); }},
      {"psx_netplay_peer_disconnected", 0, [] { return psx_netplay_peer_disconnected(); }},
      {"psx_netplay_is_host", 0, [] { return psx_netplay_is_host(); }},
      {"psx_netplay_request_save", 0, [] { return psx_netplay_request_save(3); }},
      {"psx_netplay_request_load", 0, [] { return psx_netplay_request_load(); }},
      {"psx_netplay_in_load_barrier", 0, [] { return psx_netplay_in_load_barrier(); }},
      {"psx_netplay_consume_load_apply_failed", 0,
       [] { return psx_netplay_consume_load_apply_failed(); }},
      {"psx_netplay_remote_lead", 0, [] { return psx_netplay_remote_lead(); }},
      {"psx_netplay_catchup_budget", 0, [] { return psx_netplay_catchup_budget(); }},
      {"psx_netplay_resolved_through", 0, [] { return psx_netplay_resolved_through(); }},
      {"psx_netplay_hash_confirm_through", 0, [] { return psx_netplay_hash_confirm_through(); }},
      {"psx_netplay_rollback_mode", 0, [] { return psx_netplay_rollback_mode(); }},
      {"psx_netplay_rb_top_level_resume_active", 0,
       [] { return psx_netplay_rb_top_level_resume_active(); }},
      {"psx_netplay_rb_recover_null_pc", 0,
       [] {
         // Gives the call a real address to write to; the test of the output parameters checks
         // that the value there is left alone.
         uint32_t pc = 0;
         return psx_netplay_rb_recover_null_pc(nullptr, &pc);
       }},
      {"psx_netplay_rb_begin_rewind", 0, [] { return psx_netplay_rb_begin_rewind(); }},
      {"psx_netplay_rb_tip_extend", 0, [] { return psx_netplay_rb_tip_extend(); }},
      {"psx_netplay_rb_rewind_suppressed", 0, [] { return psx_netplay_rb_rewind_suppressed(); }},
      {"psx_netplay_rb_fmv_defer_rewind", 0, [] { return psx_netplay_rb_fmv_defer_rewind(); }},
      {"psx_netplay_rb_fmv_media_active", 0, [] { return psx_netplay_rb_fmv_media_active(); }},
      {"psx_netplay_rb_lockstep_no_invent", 0, [] { return psx_netplay_rb_lockstep_no_invent(); }},
      {"psx_netplay_rb_fmv_settle_active", 0, [] { return psx_netplay_rb_fmv_settle_active(); }},
      {"psx_netplay_rb_fmv_desync_hold", 0, [] { return psx_netplay_rb_fmv_desync_hold(); }},
      {"psx_netplay_rb_post_fmv_heal_eligible", 0,
       [] { return psx_netplay_rb_post_fmv_heal_eligible(); }},
      {"psx_netplay_rb_fmv_episode_unsafe", 0, [] { return psx_netplay_rb_fmv_episode_unsafe(); }},
      {"psx_netplay_rb_media_kf_probe_match", 0,
       [] { return psx_netplay_rb_media_kf_probe_match(); }},
      {"psx_netplay_rb_media_kf_on_ready", 0, [] { return psx_netplay_rb_media_kf_on_ready(); }},
      {"psx_netplay_rb_media_kf_busy", 0, [] { return psx_netplay_rb_media_kf_busy(); }},
      {"psx_netplay_rb_take_promote_sweep", 0, [] { return psx_netplay_rb_take_promote_sweep(); }},
      {"psx_netplay_rb_fmv_unlock_grace_active", 0,
       [] { return psx_netplay_rb_fmv_unlock_grace_active(); }},
      {"psx_netplay_rb_boot_dig0_gate", 0, [] { return psx_netplay_rb_boot_dig0_gate(); }},
      {"psx_netplay_rb_active", 0, [] { return psx_netplay_rb_active(); }},
      {"psx_netplay_rb_is_resimulating", 0, [] { return psx_netplay_rb_is_resimulating(); }},
      {"psx_netplay_rb_tip_holding", 0, [] { return psx_netplay_rb_tip_holding(); }},
      {"psx_netplay_rb_episode_target", 0, [] { return psx_netplay_rb_episode_target(); }},
      {"psx_netplay_rb_tip_hold_invent_slack", 0,
       [] { return psx_netplay_rb_tip_hold_invent_slack(); }},
      {"psx_netplay_rb_tip_hold_rereplay_pending", 0,
       [] { return psx_netplay_rb_tip_hold_rereplay_pending(); }},
      {"psx_netplay_rb_tip_hold_rereplay_from", 0,
       [] { return psx_netplay_rb_tip_hold_rereplay_from(); }},
      {"psx_netplay_rb_tip_runway", 0, [] { return psx_netplay_rb_tip_runway(); }},
      {"psx_netplay_rb_ignore_peer_frame_commit", 0,
       [] { return psx_netplay_rb_ignore_peer_frame_commit(); }},
      {"psx_netplay_rb_abort_resim_core_mismatch", 0,
       [] { return psx_netplay_rb_abort_resim_core_mismatch(); }},
      {"psx_netplay_rb_load_pending", 0, [] { return psx_netplay_rb_load_pending(); }},
      {"psx_netplay_rb_baseline_fork_cap", 0, [] { return psx_netplay_rb_baseline_fork_cap(); }},
      {"psx_netplay_rb_try_admit", 0, [] { return psx_netplay_rb_try_admit(); }},
      {"psx_netplay_rb_confirmed_frontier", 0, [] { return psx_netplay_rb_confirmed_frontier(); }},
      {"psx_netplay_rb_confirmed_remaining", 0,
       [] { return psx_netplay_rb_confirmed_remaining(); }},
      {"psx_netplay_rb_episode_count", 0, [] { return psx_netplay_rb_episode_count(); }},
      {"psx_netplay_rb_take_replay_ticks", 0, [] { return psx_netplay_rb_take_replay_ticks(); }},
      {"psx_netplay_rb_replay_ticks_total", 0,
       [] { return int64_t(psx_netplay_rb_replay_ticks_total()); }},
      {"psx_netplay_rb_phase", 0, [] { return psx_netplay_rb_phase(); }},
      {"psx_netplay_rb_snap_count", 0, [] { return psx_netplay_rb_snap_count(); }},
      {"psx_netplay_rb_sticky_bb_pc", 0, [] { return psx_netplay_rb_sticky_bb_pc(); }},
      {"psx_netplay_rb_rtt_estimate_ms", 0, [] { return psx_netplay_rb_rtt_estimate_ms(); }},
      {"np_sched_wire_for_sim(0)", 0, [] { return np_sched_wire_for_sim(0); }},
      {"np_sched_wire_for_sim(12345)", 12345, [] { return np_sched_wire_for_sim(12345); }},
      {"np_sched_wire_for_sim(0xFFFFFFFF)", 0xFFFFFFFFll,
       [] { return np_sched_wire_for_sim(0xFFFFFFFFu); }},
      {"np_sched_real_delay_enabled", 1, [] { return np_sched_real_delay_enabled(); }},
      {"np_sched_on_remote_miss", 1,
       [] { return np_sched_on_remote_miss(1, 2, -3, 4, 5, nullptr); }},
      {"np_sched_pre_admit", 0, [] { return np_sched_pre_admit(7); }},
      {"psx_lobby_connect", -1, [] { return psx_lobby_connect("ws://localhost:8765"); }},
      {"psx_lobby_create", -1, [] { return psx_lobby_create("room", 2); }},
      {"psx_lobby_join", -1, [] { return psx_lobby_join("abc"); }},
      {"psx_lobby_leave", -1, [] { return psx_lobby_leave(); }},
      {"psx_lobby_kick", -1, [] { return psx_lobby_kick("p2"); }},
      {"psx_lobby_move_member", -1, [] { return psx_lobby_move_member("p2", 1); }},
      {"psx_lobby_set_match_caps", -1,
       [] {
         // A zeroed record, so the call is refused with a real argument in hand and not a null
         // one.
         PsxLobbyMatchCaps c{};
         return psx_lobby_set_match_caps(&c);
       }},
      {"psx_lobby_member_latency_ms", -1, [] { return psx_lobby_member_latency_ms(0); }},
      {"psx_lobby_send_signal", -1, [] { return psx_lobby_send_signal("p2", "hello"); }},
      {"psx_lobby_request_turn_credentials", -1,
       [] { return psx_lobby_request_turn_credentials(); }},
      {"psx_lobby_set_ready", -1, [] { return psx_lobby_set_ready(1); }},
      {"psx_lobby_request_start", -1, [] { return psx_lobby_request_start(); }},
      {"psx_lobby_connected", 0, [] { return psx_lobby_connected(); }},
      {"psx_lobby_connecting", 0, [] { return psx_lobby_connecting(); }},
      {"psx_lobby_list_count", 0, [] { return psx_lobby_list_count(); }},
      {"psx_lobby_list_get", 0, [] { return psx_lobby_list_get(0, nullptr); }},
      {"psx_lobby_in_lobby", 0, [] { return psx_lobby_in_lobby(); }},
      {"psx_lobby_is_host", 0, [] { return psx_lobby_is_host(); }},
      {"psx_lobby_member_count", 0, [] { return psx_lobby_member_count(); }},
      {"psx_lobby_member_get", 0, [] { return psx_lobby_member_get(0, nullptr); }},
      {"psx_lobby_member_is_host", 0, [] { return psx_lobby_member_is_host(0); }},
      {"psx_lobby_poll_signal", 0, [] { return psx_lobby_poll_signal(nullptr, 0, nullptr, 0); }},
      {"psx_lobby_local_ready", 0, [] { return psx_lobby_local_ready(); }},
      {"psx_lobby_all_ready", 0, [] { return psx_lobby_all_ready(); }},
      {"psx_lobby_launch_pending", 0, [] { return psx_lobby_launch_pending(); }},
  };
}

TEST(NetplayAnswers, EveryQueryKeepsItsFixedAnswer) {
  // A failure names the query and doesn't stop the loop, so one run lists all the answers that
  // changed.
  for (const Answer& a : fixed_answers()) EXPECT_EQ(a.call(), a.want) << a.name;
  struct Text {
    const char* name;
    const char* got;
    const char* want;
  } texts[] = {
      {"psx_netplay_transport_name", psx_netplay_transport_name(), "none"},
      {"np_sched_admit_stall_tag", np_sched_admit_stall_tag(), ""},
      {"psx_lobby_display_name", psx_lobby_display_name(), ""},
      {"psx_lobby_player_id", psx_lobby_player_id(), ""},
      {"psx_lobby_disc_fp", psx_lobby_disc_fp(), ""},
      {"psx_lobby_host_player_id", psx_lobby_host_player_id(), ""},
      {"psx_lobby_game_version", psx_lobby_game_version(), "dev"},
  };
  for (const Text& t : texts) {
    // Where there is nothing to report the text is an empty string and not null, so a caller can
    // read it without a check.
    ASSERT_NE(t.got, nullptr) << t.name;
    EXPECT_STREQ(t.got, t.want) << t.name;
  }
}

TEST(NetplayAnswers, OutParametersAreWrittenAsSpecifiedAndNullOutsAreSafe) {
  // Diagnostic snapshot: "off" cut to the buffer, both counters zero.
  struct Cut {
    int size;
    const char* text;
  } cuts[] = {{16, "off"}, {4, "off"}, {2, "o"}, {1, ""}};
  for (const Cut& c : cuts) {
    // Larger than the biggest size tried, 16, so reading buf[c.size] stays inside the array, and
    // filled with x so that a byte written at the limit shows.
    char buf[20];
    std::memset(buf, 'x', sizeof buf);
    uint64_t a = 9, b = 9;
    EXPECT_EQ(psx_netplay_diag_snapshot(buf, c.size, &a, &b), 0);
    EXPECT_STREQ(buf, c.text) << c.size;
    EXPECT_EQ(buf[c.size], 'x') << "nothing written past the size " << c.size;
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
  }
  char untouched = 'x';
  EXPECT_EQ(psx_netplay_diag_snapshot(&untouched, 0, nullptr, nullptr), 0);
  EXPECT_EQ(untouched, 'x') << "size 0 writes nothing";

  uint32_t tick = 5, local = 5, remote = 5;
  EXPECT_EQ(psx_netplay_input_desync(&tick, &local, &remote), 0);
  // All three were 5 and must be cleared, even though the call reports no desync.
  EXPECT_EQ(tick + local + remote, 0u);

  const char* tag = nullptr;
  // With an output pointer the call also hands back a tag; fixed_answers passes null there and
  // expects the same return value, 1.
  EXPECT_EQ(np_sched_on_remote_miss(10, 9, 1, 0, 0, &tag), 1);
  ASSERT_NE(tag, nullptr);
  EXPECT_STREQ(tag, "stub");

  uint32_t pc = 0x80012345;
  EXPECT_EQ(psx_netplay_rb_recover_null_pc(nullptr, &pc), 0);
  EXPECT_EQ(pc, 0x80012345u) << "no resume address is handed back";
  CPUState src{};
  src.pc = 0x80010000;
  // Null on either side must be accepted; the second call then checks that dst keeps its register.
  psx_netplay_rb_cpu_for_present_digest(nullptr, &src);
  CPUState dst{};
  dst.gpr[1] = 3;
  psx_netplay_rb_cpu_for_present_digest(&dst, nullptr);
  EXPECT_EQ(dst.gpr[1], 3u) << "a null source copies nothing";

  PsxLobbyListEntry entry;
  // A non-zero fill, so the zeroes checked below must come from the call, which clears the record
  // even when it returns 0 for no entry.
  std::memset(&entry, 0x5A, sizeof entry);
  EXPECT_EQ(psx_lobby_list_get(0, &entry), 0);
  EXPECT_EQ(entry.name[0], 0);
  EXPECT_EQ(entry.members, 0);
  PsxLobbyMember member;
  std::memset(&member, 0x5A, sizeof member);
  EXPECT_EQ(psx_lobby_member_get(1, &member), 0);
  EXPECT_EQ(member.player_id[0], 0);
  EXPECT_EQ(member.is_host, 0);
  // Both start with text, so an empty result shows that the call terminates them although there is
  // no message.
  char from[8] = "peer", text[8] = "hello";
  EXPECT_EQ(psx_lobby_poll_signal(from, sizeof from, text, sizeof text), 0);
  EXPECT_STREQ(from, "");
  EXPECT_STREQ(text, "");

  // Four records, each zero-filled and its own.
  const PsxLobbyJoinInfo* join = psx_lobby_join_info();
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  const PsxLobbyTurnCredentials* turn = psx_lobby_turn_credentials();
  const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
  ASSERT_TRUE(join && caps && turn && offer);
  const std::pair<const void*, size_t> records[] = {
      {join, sizeof *join}, {caps, sizeof *caps}, {turn, sizeof *turn}, {offer, sizeof *offer}};
  for (const auto& r : records) {
    // Looked at as raw bytes, so all fields are covered whatever their types, including fields
    // added later.
    const auto* bytes = static_cast<const unsigned char*>(r.first);
    for (size_t i = 0; i < r.second; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }
  EXPECT_NE(static_cast<const void*>(join), static_cast<const void*>(caps));
  EXPECT_NE(static_cast<const void*>(turn), static_cast<const void*>(offer));
  EXPECT_EQ(psx_lobby_join_info(), join) << "the same record every time";
}

// Calls the operations one after another in no real session order: shutdown comes before start,
// for one. What counts is the state afterwards, which the loop over fixed_answers and the checks
// behind it compare with the answers expected when nothing was called.
TEST(NetplayAnswers, OperationsWithoutEffectStartNothing) {
  CPUState ctx{};
  // A recognisable value: the context is handed to the bind and snapshot calls below and must come
  // back with the same pc.
  ctx.pc = 0x80010000;
  const PsxNetPad pad = psx_netpad_empty();
  PsxLobbyBiosOffer offer{};
  psx_netplay_diag_tick();
  psx_netplay_shutdown();
  psx_netplay_cold_reset();
  psx_netplay_stage_local(&pad);
  psx_netplay_stage_local(nullptr);
  psx_netplay_pad_trace_dev(0, &pad);
  psx_netplay_on_rb_snap_loaded();
  psx_netplay_hc_fork_recovery_restart();
  psx_netplay_hc_fork_recovery_clear();
  psx_netplay_cd_bisect_arm();
  psx_netplay_touch_peer_liveness();
  psx_netplay_bind_guest_saves();
  psx_netplay_pump();
  psx_netplay_finish_frame();
  psx_netplay_catchup_consume_frame();
  psx_netplay_wait_recv(5);
  psx_netplay_bind_cpu(&ctx);
  psx_netplay_poll_snap(&ctx, ctx.pc);
  psx_netplay_rb_bind(&ctx);
  // Even after this call psx_netplay_rb_active has to answer 0.
  psx_netplay_rb_start();
  psx_netplay_rb_shutdown();
  psx_netplay_rb_cold_reset();
  psx_netplay_rb_poll();
  psx_netplay_rb_flush_resume();
  psx_netplay_rb_request_snap();
  psx_netplay_rb_clear_fmv_desync_hold();
  psx_netplay_rb_request_post_fmv_heal_kf();
  psx_netplay_rb_poll_replay_stall();
  psx_netplay_rb_pump();
  psx_netplay_rb_boot_dig0_note_local(0x1234);
  psx_netplay_rb_boot_dig0_note_peer(0x5678);
  psx_netplay_rb_tip_hold_block_quiet();
  psx_netplay_rb_finish_frame();
  psx_netplay_rb_ownership_step();
  np_sched_bind();
  np_sched_reset_session();
  np_sched_sync_delay_from_session();
  np_sched_note_remote_hit(1);
  np_sched_post_admit(1);
  // Set and then cleared on the next line, so the tag is expected to be empty at the end.
  np_sched_set_admit_stall("peer");
  np_sched_clear_admit_stall();
  np_sched_note_mispredict(2);
  np_sched_note_episode_boundary(3);
  psx_netplay_timesync_on_episode_boundary(3);
  np_sched_arm_absurd_invent_catchup();
  psx_lobby_disconnect();
  // The name isn't kept: psx_lobby_display_name must still be empty afterwards, and the same goes
  // for the disc_fp value set below.
  psx_lobby_set_display_name("me");
  psx_lobby_pump();
  psx_lobby_request_list();
  psx_lobby_set_game_identity("SLUS-00001", "dev");
  psx_lobby_set_disc_fp("abcd");
  psx_lobby_set_max_slots(2);
  psx_lobby_resume_waiting_room_rtt();
  psx_lobby_clear_signals();
  psx_lobby_set_ice_signal_accept(1);
  psx_lobby_set_bios_offer(&offer);
  psx_lobby_clear_launch_pending();
  // Nothing started, joined or changed: every answer and text is what it was, and the context
  // handed over is untouched.
  for (const Answer& a : fixed_answers()) EXPECT_EQ(a.call(), a.want) << a.name;
  EXPECT_STREQ(np_sched_admit_stall_tag(), "");
  EXPECT_STREQ(psx_lobby_display_name(), "");
  EXPECT_STREQ(psx_lobby_disc_fp(), "");
  EXPECT_EQ(ctx.pc, 0x80010000u);
}

TEST(NetplayAnswers, LobbyEndpointFromTheEnvironment) {
  unsetenv("PSX_NET_LOBBY_URL");
  // Copied into a string of its own, because the built-in endpoint is compared again after the
  // variable has changed.
  const std::string builtin = psx_lobby_default_url();
  // With position 0, rfind can match at the very start alone, so this is a prefix test.
  EXPECT_EQ(builtin.rfind("ws://", 0), 0u) << builtin;
  EXPECT_NE(builtin.find(":8765"), std::string::npos) << builtin;
  // Set but empty counts as unset and gives the built-in endpoint again.
  setenv("PSX_NET_LOBBY_URL", "", 1);
  EXPECT_EQ(std::string(psx_lobby_default_url()), builtin);
  setenv("PSX_NET_LOBBY_URL", "ws://example.test:1", 1);
  EXPECT_STREQ(psx_lobby_default_url(), "ws://example.test:1");
  unsetenv("PSX_NET_LOBBY_URL");
}

TEST(NetplayGlue, CatchUpPresentsAtMostEvery150msAndNoGapsWithoutAGame) {
  netplay_glue_reset_for_tests();
  testing::internal::CaptureStderr();
  // A live present needs at least 25 frames left to catch up. 24 is refused and doesn't start the
  // 150 ms wait, as the next call shows by presenting at once.
  EXPECT_EQ(netplay_replay_catchup_should_live_present(24), 0);
  // Taken before the presenting call, so the measured span covers the whole time since that
  // present. If less than 140 ms have passed, the 150 ms limit must still hold; on a slower run
  // the second answer isn't checked.
  const uint64_t live = SDL_GetTicks();
  EXPECT_EQ(netplay_replay_catchup_should_live_present(25), 1);
  const int again = netplay_replay_catchup_should_live_present(100);
  if (SDL_GetTicks() - live < 140) {
    EXPECT_EQ(again, 0) << "within 150 ms";
  }
  // Longer than the 150 ms limit, so a present is due again.
  SDL_Delay(160);
  EXPECT_EQ(netplay_replay_catchup_should_live_present(100), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // The sim tick (always 0 here) is printed once.
  EXPECT_EQ(err, "psxtrelvik: rb catchup frontier_rem=25 sim=0 target=0 present=live\n");
  setenv("PSX_NETPLAY_TIMING", "1", 1);
  // The reset has to follow the change of the variable for the new value to count.
  netplay_glue_reset_for_tests();
  EXPECT_EQ(netplay_timing_on(), 1);
  // Two presents would make one gap during a game; without a game none is recorded, so both
  // figures, set to 9 beforehand, must read 0.
  netplay_note_present();
  netplay_note_present();
  uint32_t p95 = 9, max = 9;
  netplay_present_gap_stats(&p95, &max);
  EXPECT_EQ(p95, 0u);
  EXPECT_EQ(max, 0u);
  EXPECT_EQ(netplay_local_viewport_slot(), -1);
  // For this switch 0 means off, as it does for PSX_NETPLAY.
  setenv("PSX_NETPLAY_TIMING", "0", 1);
  netplay_glue_reset_for_tests();
  EXPECT_EQ(netplay_timing_on(), 0);
  unsetenv("PSX_NETPLAY_TIMING");
  netplay_glue_reset_for_tests();
}

}  // namespace
