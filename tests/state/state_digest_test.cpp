// State digests on a machine that has run the BIOS: stable on an unchanged machine, and each
// change shows in the parts that cover it and in no other.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/spu.h"
#include "runtime/memory.h"
#include "state/netplay_state_digest.h"
#include "state_fixture.h"

namespace {

using namespace state_test;

// One booted machine serves the whole suite, because booting runs millions of guest cycles. RAM,
// I_MASK and the devices are process-wide and lie outside s_ctx, so each test has to undo what it
// changes or the next one starts from a different machine.
class StateDigest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(boot_machine(&s_ctx)); }
  static CPUState s_ctx;
};
CPUState StateDigest::s_ctx;

std::vector<uint32_t> core_parts(const CPUState* ctx) {
  uint32_t p[NETPLAY_CORE_PARTS];
  netplay_core_digest_parts(ctx, p);
  return std::vector<uint32_t>(p, p + NETPLAY_CORE_PARTS);
}

// Which core parts a change moves (bit i for part i).
TEST_F(StateDigest, EachChangeMovesOnlyItsParts) {
  const std::vector<uint32_t> a = core_parts(&s_ctx);
  EXPECT_EQ(core_parts(&s_ctx), a) << "an unchanged machine digests the same twice";
  // The single core digest is one of the parts, not a separate sum.
  EXPECT_EQ(netplay_core_digest(&s_ctx), a[NETPLAY_CORE_PART_CORE]);

  struct Case {
    const char* name;
    void (*change)(CPUState*);
    // Bit i set means part i must move. One RAM byte gives 1<<3 | 1<<5 = 0x28: parts 3 and 5 move,
    // and 0, 1, 2 and 4 must not. Bit 5 is set for each covered change; register 8 of coprocessor
    // 0 has mask 0 because the digest leaves it out.
    uint32_t parts;
  } cases[] = {
      {"one RAM byte", [](CPUState*) { memory_get_ram_ptr()[0x1234] ^= 1; }, 1u << 3 | 1u << 5},
      {"general register 1", [](CPUState* c) { c->gpr[1] ^= 1; }, 1u << 0 | 1u << 5},
      {"Cause", [](CPUState* c) { c->cop0[13] ^= 0x100; }, 1u << 0 | 1u << 5},
      {"coprocessor-0 register 8", [](CPUState* c) { c->cop0[8] ^= 1; }, 0},
      {"I_MASK", [](CPUState*) { i_mask ^= 1; }, 1u << 1 | 1u << 5},
      {"dirty bitmap",
       [](CPUState*) {
         // The setter takes the whole bitmap, so the words are copied out, one bit of word 3 is
         // flipped and the lot is written back. A second call flips the same bit back.
         uint32_t w[16];
         for (uint32_t i = 0; i < 16; ++i) w[i] = dirty_ram_get_bitmap_word(i);
         w[3] ^= 1;
         dirty_ram_set_bitmap_words(w, 16);
       },
       1u << 4 | 1u << 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> before = core_parts(&s_ctx);
    c.change(&s_ctx);
    const std::vector<uint32_t> after = core_parts(&s_ctx);
    for (int i = 0; i < NETPLAY_CORE_PARTS; ++i)
      EXPECT_EQ(before[i] != after[i], (c.parts >> i & 1) != 0) << "part " << i;
    c.change(&s_ctx);  // each change undoes itself
    EXPECT_EQ(core_parts(&s_ctx), before);
  }
}

TEST_F(StateDigest, NoContextGivesZeros) {
  uint32_t p[NETPLAY_CORE_PARTS];
  // A nonzero fill, so the zeros below must have been written by the call.
  memset(p, 0xAB, sizeof p);
  netplay_core_digest_parts(nullptr, p);
  for (uint32_t v : p) EXPECT_EQ(v, 0u);
  EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

TEST_F(StateDigest, ScratchpadSoundRamAndPortPartsAreCovered) {
  // Taken before any change, as the values the flips below are compared with.
  const uint32_t spad = netplay_spad_digest(), aux = netplay_aux_digest();
  const uint32_t ext = netplay_baseline_ext_digest(), regs = netplay_spu_regs_digest();
  memory_get_scratchpad_ptr()[5] ^= 1;
  EXPECT_NE(netplay_spad_digest(), spad);
  EXPECT_NE(netplay_baseline_ext_digest(), ext);
  memory_get_scratchpad_ptr()[5] ^= 1;
  // Sound RAM belongs to the aux digest; the register digest must not notice it.
  spu_get_ram_ptr()[1000] ^= 1;
  EXPECT_NE(netplay_aux_digest(), aux);
  EXPECT_EQ(netplay_spu_regs_digest(), regs);
  spu_get_ram_ptr()[1000] ^= 1;
  EXPECT_EQ(netplay_aux_digest(), aux);

  uint32_t sio[NETPLAY_SIO_PARTS];
  netplay_sio_digest_parts(sio);
  for (int i = 0; i < 4; ++i) EXPECT_NE(sio[i], 0u) << "part " << i;
}

// PSX_RB_SPU_DIG_REGS_ONLY is read once per process, so each value runs in a process of its
// own (state_digest_env_child: exit 0 when sound RAM counted as expected).
TEST(StateDigestRegsOnly, SoundRamLeftOutOnlyForExactlyOne) {
  // "10" begins with a 1 and still counts sound RAM, which shows that the whole value is compared.
  // ram_counts is handed to the child as its argument.
  struct Case {
    const char* value;
    const char* ram_counts;
  } cases[] = {{"1", "0"}, {"10", "1"}, {"0", "1"}, {"", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("PSX_RB_SPU_DIG_REGS_ONLY=") + c.value);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("PSX_RB_SPU_DIG_REGS_ONLY", c.value, 1);
      // Fork alone would copy a setting this process has already read; exec starts a fresh program
      // that reads the variable anew.
      execl(DIGEST_ENV_CHILD, DIGEST_ENV_CHILD, c.ram_counts, (char*)nullptr);
      // Reached only when execl fails. _exit skips the exit handlers and the stdio buffers copied
      // from the parent, which would otherwise run or print twice.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal has to
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << (WEXITSTATUS(status) == 127 ? "the child did not start" : "");
  }
}

}  // namespace
