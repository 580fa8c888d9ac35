// Pads behind the controller port: polls, configuration mode with its fixed replies, the mode
// lock, rumble, the legacy configuration switch, and the host's pad interface.
#include <gtest/gtest.h>

#include "devices/sio.h"
#include "devices/sio_state.h"
#include "sio_test_util.h"

namespace {

using namespace sio_test;

typedef std::vector<uint8_t> Bytes;

// The pad under test is on port 0, digital and outside configuration mode at the start. Tests mix
// whole exchanges with direct looks at g_sio_pads, since much of the state never shows in a reply.
class SioPad : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    // The switch is global, so it is put to a known value before each test.
    sio_set_legacy_cfg(0);
    sio_connect_pad(0);
  }
  // The replies of one select period on port 1; every byte but the last must be acknowledged.
  Bytes talk(const Bytes& out, int port = 0) {
    const std::vector<Byte> got = transaction(port, out);
    // The pad leaves the last byte of its reply unacknowledged, so the bytes sent must match the
    // reply's length exactly: five for a digital poll, nine for an analog poll or a reply in
    // configuration mode.
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].ack, i + 1 < got.size())
          << "byte " << i << " of command 0x" << std::hex << int(out[1]);
    return replies(got);
  }
  // Answered as a poll, 4 or 8 bytes long by the mode: only the mode change is checked.
  void enter_config() {
    transaction(0, {0x01, PAD_CMD_CONFIG, 0x00, 0x01, 0x00});
    // A failed ASSERT here returns only from this helper; the calling test carries on.
    ASSERT_EQ(g_sio_pads.in_config[0], 1);
  }
};

// Buttons are active low and go out low byte first. START is bit 3 and CROSS bit 14, so the word
// is 0xBFF7 and the wire carries F7, then BF.
TEST_F(SioPad, DigitalPoll) {
  sio_set_pad_state_slot(0, (uint16_t) ~(PAD_BTN_START | PAD_BTN_CROSS));
  EXPECT_EQ(talk({0x01, 0x42, 0x00, 0x00, 0x00}), (Bytes{0xFF, 0x41, 0x5A, 0xF7, 0xBF}));
}

TEST_F(SioPad, AnalogPollSendsRightStickThenLeft) {
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  sio_set_pad_sticks(0, 0x10, 0x20, 0x30, 0x40);
  sio_set_pad_state_slot(0, 0xFFEF);
  EXPECT_EQ(talk({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0x73, 0x5A, 0xEF, 0xFF, 0x30, 0x40, 0x10, 0x20}));
  uint8_t s[4];
  sio_get_pad_sticks(0, s);
  EXPECT_EQ(s[0], 0x10);
  EXPECT_EQ(s[3], 0x40);
}

// The entry command takes effect only after its own exchange, which is still answered as a digital
// poll of five bytes. From the next exchange on, every reply has the F3 id and nine bytes,
// although the pad itself stays digital.
TEST_F(SioPad, ConfigModeEntryMakesAPollAnswerF3WithEightBytes) {
  EXPECT_EQ(talk({0x01, 0x43, 0x00, 0x01, 0x00}), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}))
      << "answered as a poll";
  EXPECT_EQ(g_sio_pads.in_config[0], 1);
  EXPECT_EQ(talk({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}));
  EXPECT_EQ(talk({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(g_sio_pads.in_config[0], 0) << "0x43 with 0x00 leaves";
}

TEST_F(SioPad, SetModeSwitchesToAnalogAndLocks) {
  enter_config();
  // The fourth byte, 0x01, selects analog and the fifth, 0x03, locks the mode. Further down, 0x00
  // and 0x02 select digital and unlock it.
  talk({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 1);
  EXPECT_EQ(g_sio_pads.locked[0], 1);
  // Configuration mode has to be left first: inside it a poll answers with the F3 id, which would
  // hide the analog id checked below.
  talk({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  // Locked: the host's request waits.
  sio_request_pad_type(0, 0);
  EXPECT_EQ(talk({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})[1], PAD_ID_ANALOG);
  EXPECT_EQ(sio_get_pad_analog(0), 1);
  enter_config();
  talk({0x01, 0x44, 0x00, 0x00, 0x02, 0, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  EXPECT_EQ(g_sio_pads.locked[0], 0);
  EXPECT_EQ(g_sio_pads.type_req[0], -1) << "the game's choice drops the host's request";
}

// A request from the host is only noted; the mode changes when the next exchange begins, so its
// very first poll already has the analog id and length. Asking for the mode already in use leaves
// type_req at -1.
TEST_F(SioPad, HostRequestAppliesAtTheNextIdleByte) {
  sio_request_pad_type(0, 1);
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  EXPECT_EQ(talk({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})[1], PAD_ID_ANALOG);
  sio_request_pad_type(0, 1);
  EXPECT_EQ(g_sio_pads.type_req[0], -1) << "already analog: nothing recorded";
}

struct FixedReply {
  uint8_t cmd;
  Bytes tail;  // after F3 5A
};

TEST_F(SioPad, ConfigModeFixedReplies) {
  const FixedReply cases[] = {
      {0x44, {0, 0, 0, 0, 0, 0}},    {0x45, {0x03, 0x00, 0x01, 0x02, 0x01, 0x00}},
      {0x46, {0, 0, 1, 2, 0, 0x0A}}, {0x47, {0, 0, 2, 0, 1, 0}},
      {0x4C, {0, 0, 0, 4, 0, 0}},    {0x4D, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x4F, {0, 0, 0, 0, 0, 0}},
  };
  enter_config();
  for (const FixedReply& c : cases) {
    // Parameters that change nothing: 0x44's 0xFF bytes keep the mode and lock, 0x4D's keep the
    // map.
    Bytes out = {0x01, c.cmd, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The pad is already digital here, so a mode byte of 0x00 leaves the mode as it is.
    if (c.cmd == 0x44) out = {0x01, c.cmd, 0x00, 0x00, 0x00, 0, 0, 0, 0};
    Bytes want = {0xFF, 0xF3, 0x5A};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(talk(out), want) << "command 0x" << std::hex << int(c.cmd);
  }
  sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
  EXPECT_EQ(talk({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0})[5], 0x01) << "0x45 reports analog mode";
  // Sent through transaction() because talk() would demand an acknowledge for the address byte
  // only, and here the reply value is what counts.
  EXPECT_EQ(transaction(0, {0x01, 0x40})[1].reply, 0xFF) << "unknown command";
}

// The same commands that get fixed replies in configuration mode get 0xFF and no acknowledge when
// it is off, as long as the legacy switch is off too.
TEST_F(SioPad, ConfigCommandsOutsideConfigModeAreNotAnswered) {
  for (uint8_t c : {0x44, 0x45, 0x46, 0x47, 0x4C, 0x4D, 0x4F}) {
    const std::vector<Byte> got = transaction(0, {0x01, c});
    EXPECT_EQ(got[1].reply, 0xFF) << std::hex << int(c);
    EXPECT_FALSE(got[1].ack);
  }
}

TEST_F(SioPad, RumbleMapDrivesTheMotors) {
  enter_config();
  // Each parameter names the motor that the poll byte in the same position drives: 0x00 the small
  // one, 0x01 the large one, 0xFF none. In the poll below, 0xAA therefore goes to the small motor
  // and 0xBB to the large one.
  talk({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(g_sio_pads.rumble_map[0][0], PAD_MOTOR_SMALL);
  EXPECT_EQ(g_sio_pads.rumble_map[0][1], PAD_MOTOR_LARGE);
  talk({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  talk({0x01, 0x42, 0x00, 0xAA, 0xBB});
  uint8_t small = 0, large = 0;
  EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0xAA);
  EXPECT_EQ(small, 0xAA);
  EXPECT_EQ(large, 0xBB);
  sio_set_pad_connected(0, 0);
  EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
  EXPECT_EQ(large, 0);
  sio_set_pad_connected(0, 1);
  // Reading the motors after plugging the pad in again shows that the stored strength was cleared,
  // not just hidden while the pad was away.
  EXPECT_EQ(sio_get_pad_rumble(0, nullptr, &large), 0) << "disconnecting stopped the motors";
}

// With the switch on, 0x45 and 0x43 get configuration-style replies without any entry. The 0x43
// carries the entry parameter 0x01, yet in_config stays 0, and 0x44 remains unanswered.
TEST_F(SioPad, LegacySwitchAnswersOutsideConfigModeButNeverEntersIt) {
  sio_set_legacy_cfg(1);
  EXPECT_EQ(talk({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}));
  EXPECT_EQ(talk({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(g_sio_pads.in_config[0], 0);
  EXPECT_EQ(transaction(0, {0x01, 0x44})[1].reply, 0xFF);
  EXPECT_EQ(sio_get_legacy_cfg(), 1);
  sio_set_legacy_cfg(0);
}

// The entry parameter is sent along with 0x43, so in_config staying 0 shows that the bytes after a
// refused command are ignored as well.
TEST_F(SioPad, PadWithoutConfigAnswersOnlyThePoll) {
  sio_set_pad_config_capable(0, 0);
  for (uint8_t c : {0x43, 0x45}) {
    const std::vector<Byte> got = transaction(0, {0x01, c, 0x00, 0x01});
    EXPECT_EQ(got[1].reply, 0xFF) << std::hex << int(c);
    EXPECT_FALSE(got[1].ack);
  }
  EXPECT_EQ(g_sio_pads.in_config[0], 0);
  EXPECT_EQ(talk({0x01, 0x42, 0x00, 0x00, 0x00}), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

TEST_F(SioPad, ClearingConfigCapableLeavesConfigModeAndStopsMotors) {
  enter_config();
  // Set by hand to a nonzero value, so the 0 found afterwards must come from the call.
  g_sio_pads.rumble_large[0] = 9;
  sio_set_pad_config_capable(0, 0);
  EXPECT_EQ(g_sio_pads.in_config[0], 0);
  EXPECT_EQ(g_sio_pads.rumble_large[0], 0);
}

// A digital reply ends after five bytes; the sixth finds nobody answering, although select is
// still held.
TEST_F(SioPad, BytesBeyondTheReplyAreNotAnswered) {
  const std::vector<Byte> got = transaction(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(got[5].reply, 0xFF);
  EXPECT_FALSE(got[5].ack);
}

// For a port other than 0 or 1 the setters change nothing and the getters give the values of an
// absent pad: all buttons released, sticks centred, motors off.
TEST_F(SioPad, HostInterfaceIgnoresOtherPortNumbers) {
  for (int port : {-1, 2, 7}) {
    sio_connect_pad(port);
    sio_set_pad_state_slot(port, 0);
    sio_set_pad_analog(port, 1, 0, 0, 0, 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xFFFF);
    EXPECT_EQ(sio_get_pad_connected(port), 0);
    EXPECT_EQ(sio_get_pad_analog(port), 0);
    // Starts as zeros, so 0x80 shows that the call fills in the sticks even for a bad port.
    uint8_t s[4] = {};
    sio_get_pad_sticks(port, s);
    EXPECT_EQ(s[0], 0x80);
    EXPECT_EQ(sio_get_pad_rumble(port, nullptr, nullptr), 0);
  }
  // Only the pad plugged in by the fixture is left, as bit 0; no bad port number has set a bit.
  EXPECT_EQ(g_sio_pads.connected, 0x1);
  sio_set_pad_state(0x1234);
  EXPECT_EQ(sio_get_pad_buttons(), 0x1234);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x1234);
}

// Each field is first moved away from its default, partly on one port and partly on the other, so
// the loop proves a real reset. Port 1 had no pad connected, yet both count as connected
// afterwards.
TEST_F(SioPad, NetplayCanonicalStartResetsBothPads) {
  sio_set_pad_analog(1, 1, 1, 2, 3, 4);
  sio_set_pad_state_slot(0, 0x0F0F);
  enter_config();
  g_sio_pads.rumble_map[0][0] = 0;
  g_sio_pads.locked[1] = 1;
  sio_netplay_canonicalize_session_pads();
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(sio_get_pad_connected(p), 1);
    EXPECT_EQ(sio_get_pad_analog(p), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(p), 0xFFFF);
    EXPECT_EQ(g_sio_pads.in_config[p], 0);
    EXPECT_EQ(g_sio_pads.locked[p], 0);
    EXPECT_EQ(g_sio_pads.rumble_map[p][0], 0xFF);
    EXPECT_EQ(g_sio_pads.stick[p][2], 0x80);
  }
  EXPECT_EQ(g_sio_pads.active_logical, 0);
}

// Turning the multitap on has no effect, and its getters keep returning 0. The analog setting is
// real: any nonzero value is stored as 1, and it survives sio_init(), so the test has to put it
// back to 0 itself.
TEST_F(SioPad, MultitapAnswersAreFixed) {
  sio_set_multitap(1);
  sio_set_multitap_port(1);
  EXPECT_EQ(sio_get_multitap(), 0);
  EXPECT_EQ(sio_get_multitap_port(), 0);
  EXPECT_EQ(sio_pad_on_multitap(0), 0);
  EXPECT_EQ(sio_set_multitap_analog(5), 1);
  EXPECT_EQ(sio_get_multitap_analog(), 1);
  sio_init();
  EXPECT_EQ(sio_get_multitap_analog(), 1) << "init keeps the setting";
  sio_set_multitap_analog(0);
}

// No time is run between the write and the check, so the byte must still be shifting.
TEST_F(SioPad, SynchronousOptionOffByDefault) {
  select(0);
  data(0x01);
  EXPECT_EQ(g_sio.shift_active, 1) << "the byte is timed";
}

}  // namespace
