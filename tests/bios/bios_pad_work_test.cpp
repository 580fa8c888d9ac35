// The BIOS's VBlank pad work with a pad in port 1 and nothing in port 2, as the program
// tests/guest/bios/padwork.c measures it, interpreted and compiled. A port that does not
// acknowledge costs the handler one byte and the wait for an /ACK that never comes; the
// console's kernel gives up on that wait 100 microseconds after the byte's last clock, and so
// must ours, or the empty port takes a large share of every frame with interrupts masked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "devices/sio.h"
#include "test_machine.h"

namespace {

using namespace test_machine;

// 100 microseconds of the 33.8688 MHz system clock.
constexpr uint32_t k_ack_timeout = 3387;

void port2_empty(void) {
  sio_set_pad_connected(0, 1);  // a digital pad
  sio_set_pad_connected(1, 0);
}

Report run_padwork(const Exe& exe, GameCode mode) {
  set_boot_hook(port2_empty);
  CPUState ctx;
  Report r = run_exec(&ctx, BIOS_IMAGE, exe, mode);
  set_boot_hook(nullptr);
  return r;
}

TEST(BiosPadWork, AnEmptyPortCostsOneByteAndTheConsolesAckTimeout) {
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(GUEST_EXE), &exe)) << GUEST_EXE;
  ASSERT_TRUE(has_game_unit());

  const Report in = run_padwork(exe, GameCode::Interpreted);
  ASSERT_TRUE(in.done) << "interpreted run did not finish";
  ASSERT_GE(in.data.size(), 4u);
  ASSERT_EQ(in.result, RESULT_PASS) << "first failing check " << (in.result & 0xFFFF) << "; buffers' status and ID 0x"
                                    << std::hex << in.data[2] << ", 0x" << in.data[3];
  const Report co = run_padwork(exe, GameCode::Compiled);
  ASSERT_TRUE(co.done) << "compiled run did not finish";
  EXPECT_EQ(co.result, in.result) << "first failing check " << (co.result & 0xFFFF);
  EXPECT_EQ(co.data, in.data);
  EXPECT_EQ(co.run.done_cycles, in.run.done_cycles) << "guest cycles up to the done word";

  const uint32_t both = in.data[0], alone = in.data[1];
  const uint32_t empty_port = both - alone;
  std::printf("pad work: %u cycles with port 2 empty, %u with port 1 alone; the empty port %u\n", both,
              alone, empty_port);
  RecordProperty("pad_work_port2_empty", std::to_string(both));
  RecordProperty("pad_work_port1_alone", std::to_string(alone));
  // The byte, then the wait: not cut short of the console's timeout (a slow device still
  // answers), and not much longer (the packet's start and end add a few register accesses).
  EXPECT_GE(empty_port, SIO_BYTE_CYCLES + k_ack_timeout);
  EXPECT_LE(empty_port, SIO_BYTE_CYCLES + k_ack_timeout + 600);
}

}  // namespace
