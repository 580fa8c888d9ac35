// The device commands against the whole machine over the loopback socket: the demo disc's
// sound, pacing, interrupt, DMA and load replies, the hello disc's sector history and card
// buffer, and injected input reaching player 1's pad.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "debug_machine_child.h"
#include "report_files.h"

namespace {

// A "0x%08X" value of a reply's key, or -1 when absent.
long long hex_of(const std::string& reply, const std::string& key) {
  // The value starts key.size() + 6 characters after the match: the key, its two quotes, the
  // colon, the value's opening quote and "0x". Exactly eight digits are read, and long long keeps
  // 0xFFFFFFFF positive, apart from the -1 for absent.
  const size_t at = reply.find("\"" + key + "\":\"0x");
  if (at == std::string::npos) return -1;
  return std::stoll(reply.substr(at + key.size() + 6, 8), nullptr, 16);
}

TEST(DebugDevices, DemoDiscSoundPacingInterruptsDmaAndLoads) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<Machine> m;
  const int port = start_listening(&m, "demo", {});
  ASSERT_NE(port, 0) << (m ? m->output() : "");
  // Each part is a piece the reply must contain. The order counts, because the cdrom_instant_rate
  // rows change a setting. Reading 64 bytes at 0x7FFF0 is cut to the 16 left before 0x80000. A
  // rate of 9000 is limited to 4096, 0 also reports 4096, and 1 is taken as it is.
  const struct {
    const char* request;
    const char* part;
  } cases[] = {
      {"{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":\"0x7FFF0\",\"len\":64}", "\"addr\":\"0x7FFF0\",\"len\":16,"},
      {"{\"cmd\":\"pace_state\",\"id\":2}", "\"sio_model\":\"cycle_paced\",\"sio_quantum_cycles\":64,"},
      {"{\"cmd\":\"audio_wav\",\"id\":3}", "{\"id\":3,\"ok\":false,\"error\":\"missing path\"}"},
      {"{\"cmd\":\"audio_wav\",\"id\":4,\"path\":\"../a.wav\"}",
       "{\"id\":4,\"ok\":false,\"error\":\"path outside the output folder\"}"},
      {"{\"cmd\":\"mdec_trace\",\"id\":5}",
       "\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}"},
      {"{\"cmd\":\"cdrom_instant_rate\",\"id\":6,\"n\":9000}", "\"instant_max_per_frame\":4096}"},
      {"{\"cmd\":\"cdrom_instant_rate\",\"id\":7,\"n\":0}", "\"instant_max_per_frame\":4096}"},
      {"{\"cmd\":\"cdrom_instant_rate\",\"id\":8,\"n\":1}", "\"instant_max_per_frame\":1}"},
  };
  for (const auto& c : cases) {
    const std::string r = request(port, std::string(c.request) + "\n");
    EXPECT_NE(r.find(c.part), std::string::npos) << c.request << " -> " << r;
  }
  struct stat st;
  // The refusal alone would not show that no file had been made before the path was checked.
  EXPECT_NE(stat("../a.wav", &st), 0) << "nothing written outside the working directory";

  const std::string irq = request(port, "{\"cmd\":\"irq_state\",\"id\":9}\n");
  // A missing key gives -1, and -1 & -1 is again -1, so without this check a reply lacking all
  // three values would pass the comparison below. All three come from one reply, because the
  // registers can change between requests.
  ASSERT_GE(hex_of(irq, "pending"), 0) << irq;
  EXPECT_EQ(hex_of(irq, "pending"), hex_of(irq, "i_stat") & hex_of(irq, "i_mask")) << irq;
  const std::string dma = request(port, "{\"cmd\":\"dma_state\",\"id\":10}\n");
  // The DMA channels are numbered 0 to 6, so 6 must be the last one listed.
  EXPECT_NE(dma.find("{\"ch\":6,"), std::string::npos) << dma;
  EXPECT_EQ(dma.find("{\"ch\":7,"), std::string::npos) << dma;

  // Without n the command only reports. The value 2 is neither off nor on and must leave the
  // setting alone. Both requests use id 11 so that the replies can be compared as text, up to
  // load_active, since the machine runs on in between.
  const std::string before = request(port, "{\"cmd\":\"turbo_loads\",\"id\":11}\n");
  const std::string after = request(port, "{\"cmd\":\"turbo_loads\",\"id\":11,\"n\":2}\n");
  ASSERT_NE(before.find("\"enabled\":"), std::string::npos) << before;
  EXPECT_EQ(after.substr(0, after.find(",\"load_active\"")), before.substr(0, before.find(",\"load_active\"")));
  EXPECT_EQ(request(port, "{\"cmd\":\"quit\",\"id\":12}\n"), "{\"id\":12,\"ok\":true}\n");
  EXPECT_EQ(m->wait_exit(), 0) << m->output();
}

TEST(DebugDevices, HelloDiscSectorsAndCards) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<Machine> m;
  const int port = start_listening(&m, HELLO_DISC, {});
  ASSERT_NE(port, 0) << (m ? m->output() : "");
  // The BIOS reads the volume descriptor before it starts the program: wait for it.
  std::string by_hex;
  // The string "10" is hex, sector 16, where ISO 9660 puts the first volume descriptor; the digits
  // searched for are its CD001 mark. The count bounds the wait, and a refused connection ends it
  // early.
  for (int i = 0; i < 100000 && by_hex.find("4344303031") == std::string::npos; ++i) {
    by_hex = request(port, "{\"cmd\":\"cdrom_sector_history\",\"id\":1,\"lba\":\"10\"}\n");
    if (by_hex == "connect failed") break;
  }
  ASSERT_NE(by_hex.find("4344303031"), std::string::npos) << by_hex;
  // The number 16 is decimal and must name the same sector as the string "10".
  const std::string by_num = request(port, "{\"cmd\":\"cdrom_sector_history\",\"id\":1,\"lba\":16}\n");
  // The cut drops the head of the reply. If a reply has no entries, substr throws and the test
  // fails.
  const auto entries = [](const std::string& r) { return r.substr(r.find("\"entries\"")); };
  EXPECT_EQ(entries(by_num).substr(0, 200), entries(by_hex).substr(0, 200));
  EXPECT_NE(request(port, "{\"cmd\":\"cdrom_state\",\"id\":2}\n").find("\"has_disc\":1,"), std::string::npos);

  // The card image has 131072 bytes, so 131071 is the last offset and the length shrinks to 1. One
  // byte further gives the same error as an empty slot, while a negative offset and slot 2 have
  // errors of their own.
  const struct {
    const char* request;
    const char* part;
  } cards[] = {
      {"{\"cmd\":\"card_buffer_dump\",\"id\":3,\"offset\":131071}", "\"offset\":131071,\"len\":1,\"hex\":\""},
      {"{\"cmd\":\"card_buffer_dump\",\"id\":3,\"offset\":131072}", "\"error\":\"slot empty or read failed\""},
      {"{\"cmd\":\"card_buffer_dump\",\"id\":3,\"offset\":-1}", "\"error\":\"bad offset\""},
      {"{\"cmd\":\"card_buffer_dump\",\"id\":3,\"slot\":2}", "\"error\":\"bad slot\""},
  };
  for (const auto& c : cards) {
    const std::string r = request(port, std::string(c.request) + "\n");
    EXPECT_NE(r.find(c.part), std::string::npos) << c.request << " -> " << r;
  }
  EXPECT_EQ(request(port, "{\"cmd\":\"quit\",\"id\":4}\n"), "{\"id\":4,\"ok\":true}\n");
  EXPECT_EQ(m->wait_exit(), 0) << m->output();
}

// The injected word reaches the controller port as player 1's pad at the next frame's
// sampling, headless: pad_status reads the port's own slot word.
TEST(DebugDevices, InjectedInputBecomesPlayerOnesPad) {
  ReportDir dir;
  ASSERT_TRUE(dir.ok());
  std::unique_ptr<Machine> m;
  const int port = start_listening(&m, "demo", {});
  ASSERT_NE(port, 0) << (m ? m->output() : "");
  // Gives an empty string once slot 0 shows the word, else the last reply, so that a failed
  // EXPECT_EQ prints what the port held. It asks repeatedly because the word arrives only with a
  // later frame.
  const auto wait_slot0 = [&](const std::string& word) {
    const std::string want = "\"slot0\":{\"buttons\":\"" + word + "\"";
    std::string r;
    for (int i = 0; i < 100000 && r.find(want) == std::string::npos; ++i) {
      r = request(port, "{\"cmd\":\"pad_status\",\"id\":1}\n");
      if (r == "connect failed") break;
    }
    return r.find(want) != std::string::npos ? std::string() : r;
  };
  // Pad bits are 0 while a button is held: 0xFFBF has bit 6 clear, so one button is down. After
  // clear_input the word must return to 0xFFFF, with none held.
  EXPECT_EQ(request(port, "{\"cmd\":\"set_input\",\"id\":2,\"buttons\":\"FFBF\"}\n"), "{\"id\":2,\"ok\":true}\n");
  EXPECT_EQ(wait_slot0("0xFFBF"), "");
  EXPECT_EQ(request(port, "{\"cmd\":\"clear_input\",\"id\":3}\n"), "{\"id\":3,\"ok\":true}\n");
  EXPECT_EQ(wait_slot0("0xFFFF"), "");
  // 0x10000 is one past the largest 16-bit word. Cut to 16 bits it would be 0, every button held,
  // so it has to be refused.
  EXPECT_EQ(request(port, "{\"cmd\":\"press\",\"id\":4,\"buttons\":\"0x10000\"}\n"),
            "{\"id\":4,\"ok\":false,\"error\":\"buttons must be a 16-bit pad word\"}\n");
  EXPECT_EQ(request(port, "{\"cmd\":\"quit\",\"id\":5}\n"), "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(m->wait_exit(), 0) << m->output();
}

}  // namespace
