// tests/guest/pad on the machine: the program talks to the pad on port 1 through the
// controller port's registers (poll, configuration mode, analog with lock, rumble map,
// analog poll, back to digital), once interpreted and once compiled; both runs must see the
// same replies, and the pad must end as the program left it.
#include <gtest/gtest.h>

#include "devices/sio.h"
#include "test_machine.h"

namespace {

using namespace test_machine;

const uint16_t k_buttons = (uint16_t) ~(PAD_BTN_START | PAD_BTN_CROSS);

void plug_pad(void) {
  sio_set_pad_connected(0, 1);
  sio_set_pad_config_capable(0, 1);
  sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
  sio_set_pad_sticks(0, 0x10, 0x20, 0x30, 0x40);
  sio_set_pad_state_slot(0, k_buttons);
}

TEST(SioGuest, DrivesThePadThroughTheRegistersInterpretedAndCompiled) {
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(GUEST_PAD_EXE), &exe)) << GUEST_PAD_EXE;
  ASSERT_TRUE(has_game_unit());
  set_boot_hook(plug_pad);
  const uint32_t want[7] = {
      0xBFF75A41u,  // poll: 41 5A, buttons low, high
      0xBFF75A41u,  // 0x43 outside configuration mode answers as a poll
      0x00005AF3u,  // 0x44 in configuration mode
      0xFFFFFFFFu,  // 0x4D: the map as it was
      0xBFF75A73u,  // analog poll: 73 5A, buttons
      0x20104030u,  // right X, right Y, left X, left Y
      0xBFF75A41u,  // digital again
  };
  const GameCode modes[2] = {GameCode::Interpreted, GameCode::Compiled};
  std::vector<uint32_t> data[2];
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(m == 0 ? "interpreted" : "compiled");
    CPUState ctx;
    const Report r = run_bare(&ctx, BIOS_IMAGE, exe, modes[m]);
    ASSERT_TRUE(r.done) << "last function 0x" << std::hex << r.run.last_fn;
    EXPECT_EQ(r.result, RESULT_PASS) << std::hex << r.result;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(r.data[i], want[i]) << "word " << i;
    if (m == 0)
      EXPECT_GT(r.run.interp_insns, 0u);
    else
      EXPECT_LT(r.run.interp_insns, 1000u) << "the compiled run ran its game unit";
    data[m] = r.data;
    // The poll's rumble bytes 0x40 and 0xC0 reached the motors the map named.
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x40);
    EXPECT_EQ(large, 0xC0);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
  }
  set_boot_hook(nullptr);
  EXPECT_EQ(data[0], data[1]);
}

}  // namespace
