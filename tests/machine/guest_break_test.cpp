// tests/guest/cpu/break.S on the machine: interpreted, BREAK stops the run with its code and
// address; compiled in the game form, BREAK is not emitted and the program returns 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include "test_machine.h"

namespace {

using namespace test_machine;

TEST(GuestCpuBreak, InterpretedStopsCompiledRunsOn) {
  Exe exe;
  ASSERT_TRUE(parse_exe(read_file(GUEST_EXE), &exe)) << GUEST_EXE;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = ::testing::TempDir();
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) _exit(3);
        CPUState ctx;
        run_bare(&ctx, BIOS_IMAGE, exe, GameCode::Interpreted);
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "BREAK @ PC=0x8001[0-9A-F]{4}, code=0x01C00");

  CPUState ctx;
  const Report co = run_bare(&ctx, BIOS_IMAGE, exe, GameCode::Compiled);
  ASSERT_TRUE(co.done);
  EXPECT_EQ(co.result, 0u) << "main returned past its BREAK";
  EXPECT_EQ(co.run.interp_insns, 0u);
}

}  // namespace
