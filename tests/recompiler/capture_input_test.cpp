// The capture-file reader of the recompiler: a well-formed window becomes a raw game input,
// and each kind of damaged file is refused with the fault named.
#include "tools/recompiler/capture_input.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace PSXTrelvik::Recompiler;

// Builds one window object. size is pasted in unquoted, and seeds must bring its own quotes, since
// it becomes the inside of two JSON lists. executed_pcs is always 0x80100004.
std::string window(const std::string& load, const std::string& size, const std::string& b64,
                   const std::string& seeds,
                   const std::string& schema = "psxtrelvik overlay capture v2") {
  return "{\"schema\": \"" + schema + "\", \"load_addr\": \"" + load + "\", \"size\": " + size +
         ", \"bytes_b64\": \"" + b64 +
         "\", \"executed_pcs\": [\"0x80100004\"], \"dispatch_entry_pcs\": [" + seeds +
         "], \"function_entry_pcs\": [], \"seeds\": [" + seeds + "]}";
}

TEST(CaptureInputTest, WindowBytesAndSeedsAreRead) {
  const auto w = parse_capture_file(
      "[\n" + window("0x80100000", "8", "AQIDBAUGBwg=", "\"0x80100004\"") + "\n]\n", "c");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].load_addr, 0x80100000u);
  EXPECT_EQ(w[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(w[0].seeds, std::vector<uint32_t>{0x80100004u});
  EXPECT_EQ(w[0].executed, std::vector<uint32_t>{0x80100004u});
  // A list without windows is valid input and not an error.
  EXPECT_TRUE(parse_capture_file("[\n\n]\n", "c").empty());
}

TEST(CaptureInputTest, DamagedFilesAreRefused) {
  const std::string ok_b64 = "AQIDBAUGBwg=";
  // message is a part of the expected error text. The address cases sit right at the limits: eight
  // bytes from 0x801FFFFC end at 0x80200004, past the 2 MiB of RAM, and seed 0x80100008 is the
  // first address after a window of eight bytes at 0x80100000.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"{", "expected"},
      {"{}", "a list of windows"},
      {"[" + window("0x80100000", "8", ok_b64, "", "other") + "]", "schema is not"},
      {"[" + window("0x80100000", "9", ok_b64, "") + "]", "size does not match"},
      {"[" + window("0x80100000", "8", "AQID*AUGBwg=", "") + "]", "not base64"},
      {"[" + window("0x801FFFFC", "8", ok_b64, "") + "]", "outside RAM"},
      {"[" + window("0x80100000", "8", ok_b64, "\"0x80100008\"") + "]", "outside the window"},
      {"[" + window("80100000", "8", ok_b64, "") + "]", "not an address"},
      {"[" + window("0x80100000", "8", ok_b64, "") + "] x", "text after the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_capture_file(c.text, "caps.json");
      // Reached only when the parser did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const RecompileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // rfind with position 0 can match only at the start, so this demands that the error text
      // begins with the file name.
      EXPECT_EQ(std::string(e.what()).rfind("caps.json", 0), 0u) << e.what();
    }
  }
}

}  // namespace
