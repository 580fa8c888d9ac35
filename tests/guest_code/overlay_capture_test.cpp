// The capture store: windows and the file format (read back with the recompiler's reader),
// the commit into the content-addressed history, the latest-sequence rule, the durable log,
// failing writes, and the DMA table.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <thread>

#include "overlay_capture_fixture.h"
#include "tools/recompiler/capture_input.h"

namespace {

using PSXTrelvik::Recompiler::CaptureWindow;
using PSXTrelvik::Recompiler::parse_capture_file;

// Parsing goes through the same reader that consumes captures in the recompiler, so a change of
// layout that the reader cannot take fails here even if the text looks right.
std::vector<CaptureWindow> windows_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return parse_capture_file(ss.str(), path);
}

// A window covers whole 4 KB pages plus one extra word. The addresses 0x100000 and 0x100FFC share
// a page, giving 0x1000 + 4 = 0x1004 bytes; 0x101010 adds the next page and gives 0x2004. Page 511
// is the last of RAM, so there is no word after it to add. Both halves of a split run get their
// own extra word.
TEST_F(CaptureTest, WindowsFollowRunsOfExecutedPages) {
  struct Case {
    const char* what;
    std::vector<uint32_t> pcs;
    std::vector<std::pair<uint32_t, uint32_t>> windows;  // load address, size
  } cases[] = {
      {"one page gets the word after it", {0x100000, 0x100FFC}, {{0x80100000u, 0x1004}}},
      {"adjacent pages are one window", {0x100000, 0x101010}, {{0x80100000u, 0x2004}}},
      {"a run ending at page 511 gets no extension", {0x1FF000}, {{0x801FF000u, 0x1000}}},
      {"64 KB splits a run", {0xF000, 0x10000}, {{0x8000F000u, 0x1004}, {0x80010000u, 0x1004}}},
      {"the overlay floor splits a run",
       {0x97000, 0x98000},
       {{0x80097000u, 0x1004}, {0x80098000u, 0x1004}}},
      {"nothing executed, nothing written", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Bits from the row before would otherwise add windows to this one. The dispatch bitmap keeps
    // its old bits, so the last row also shows that entry marks without executed words make no
    // window.
    memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    for (uint32_t pc : c.pcs) executed(pc, true);
    // Zero means failure. A snapshot without windows is still a success: it has a signature and
    // leaves a file that parses to an empty list.
    ASSERT_NE(overlay_capture_write_json(), 0u);
    const std::vector<CaptureWindow> w = windows_of(path_);
    ASSERT_EQ(w.size(), c.windows.size());
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_EQ(w[i].load_addr, c.windows[i].first);
      EXPECT_EQ(w[i].bytes.size(), c.windows[i].second);
    }
  }
}

TEST_F(CaptureTest, FileHoldsTheWindowBytesAndAddressesInTheFixedLayout) {
  // The pattern covers the page and the word after it. Neighbouring bytes differ, so a shifted or
  // shortened copy in the file shows up in the final comparison.
  for (uint32_t i = 0; i < 0x1004; ++i) g_psx_ram[0x100000 + i] = uint8_t(i * 7 + 1);
  executed(0x100000, true);
  // Executed but not entered, so this address belongs in executed_pcs and must stay out of the
  // dispatch entries and the seeds.
  executed(0x100008);
  executed(0x100040, true);
  ASSERT_NE(overlay_capture_write_json(), 0u);
  const std::string text = read(path_);
  const std::vector<std::string> l = lines(text);
  // Two opening lines, eight fields and two closing lines.
  ASSERT_EQ(l.size(), 12u) << text;
  EXPECT_EQ(l[0], "[");
  EXPECT_EQ(l[1], "  {");
  EXPECT_EQ(l[2], "    \"schema\": \"psxtrelvik overlay capture v2\",");
  EXPECT_EQ(l[3], "    \"load_addr\": \"0x80100000\",");
  // The size is decimal, unlike the addresses: 0x1004 is 4100.
  EXPECT_EQ(l[4], "    \"size\": 4100,");
  // The start of the line is enough here, since the encoded bytes are checked at the end by
  // decoding them and comparing with RAM.
  EXPECT_EQ(l[5].rfind("    \"bytes_b64\": \"", 0), 0u);
  EXPECT_EQ(l[6], "    \"executed_pcs\": [\"0x80100000\", \"0x80100008\", \"0x80100040\"],");
  EXPECT_EQ(l[7], "    \"dispatch_entry_pcs\": [\"0x80100000\", \"0x80100040\"],");
  EXPECT_EQ(l[8], "    \"function_entry_pcs\": [],");
  EXPECT_EQ(l[9], "    \"seeds\": [\"0x80100000\", \"0x80100040\"]");
  EXPECT_EQ(l[10], "  }");
  EXPECT_EQ(l[11], "]");
  const std::vector<CaptureWindow> w = windows_of(path_);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(0, memcmp(w[0].bytes.data(), g_psx_ram + 0x100000, 0x1004));
}

// The signature depends on what was captured and not on when, so a second write of unchanged state
// gives the same number. That number in 16 upper-case hex digits is the name of the history file,
// which is why the second write adds none.
TEST_F(CaptureTest, IdenticalSnapshotsShareOneHistoryFile) {
  executed(0x100000, true);
  const uint64_t a = overlay_capture_write_json();
  const uint64_t b = overlay_capture_write_json();
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a, b);
  char name[32];
  snprintf(name, sizeof name, "%016llX.json", (unsigned long long)a);
  EXPECT_EQ(list(path_ + ".d"), std::vector<std::string>{name});
  EXPECT_EQ(read(path_ + ".d/" + name), read(path_));
}

TEST_F(CaptureTest, OtherContentUnderTheSameSignatureGetsTheSuffixedName) {
  executed(0x100000, true);
  const uint64_t sig = overlay_capture_write_json();
  char plain[32];
  snprintf(plain, sizeof plain, "%016llX.json", (unsigned long long)sig);
  // As if another capture had hashed to the same signature.
  write(path_ + ".d/" + plain, "other content");
  // The signature alone does not prove equal content. The commit has to notice that the file of
  // that name holds something else, leave it alone and take the next free name, while the returned
  // signature stays the same.
  ASSERT_EQ(overlay_capture_write_json(), sig);
  char suffixed[32];
  snprintf(suffixed, sizeof suffixed, "%016llX-1.json", (unsigned long long)sig);
  // The listing is sorted and '-' comes before '.', so the suffixed name is first.
  EXPECT_EQ(list(path_ + ".d"), (std::vector<std::string>{suffixed, plain}));
  EXPECT_EQ(read(path_ + ".d/" + suffixed), read(path_));
}

// Sequence 5 is committed before sequence 3, as when a slow writer finishes late. Both contents
// enter the history, but the capture file must go on holding the one with the higher sequence.
TEST_F(CaptureTest, AnOlderSnapshotAddsHistoryButKeepsTheNewerCaptureFile) {
  uint32_t mask[16];
  executed(0x100000, true);
  // Sixteen words of 32 bits give one bit for each of the 512 pages of RAM. The snapshot takes
  // this mask as an argument, so it must be built from the executed words first.
  capture_executed_pages(mask, 16, g_dirty_ram_exec_pc_bitmap, 0, PSX_RAM_SIZE, 0);
  const uint64_t newer = write_and_commit_snapshot(16, mask, g_dirty_ram_dispatch_pc_bitmap,
                                                   g_dirty_ram_exec_pc_bitmap, g_psx_ram, "t", 5);
  ASSERT_NE(newer, 0u);
  const std::string newer_text = read(path_);
  // Changing a captured byte gives the second snapshot another signature; with equal bytes both
  // would share one history file and the count below would be 1.
  g_psx_ram[0x100000] = 0xAA;
  const uint64_t older = write_and_commit_snapshot(16, mask, g_dirty_ram_dispatch_pc_bitmap,
                                                   g_dirty_ram_exec_pc_bitmap, g_psx_ram, "t", 3);
  ASSERT_NE(older, 0u);
  EXPECT_NE(older, newer);
  EXPECT_EQ(read(path_), newer_text);
  EXPECT_EQ(list(path_ + ".d").size(), 2u);
  // The full listing also proves that the snapshot which lost left no temporary file.
  EXPECT_EQ(list(dir_),
            (std::vector<std::string>{"overlay_captures.json", "overlay_captures.json.d"}));
}

TEST_F(CaptureTest, HistoryLogsEachNewSignatureOnceOnWholeLines) {
  const std::string keep = dir_ + "/keep";
  ASSERT_EQ(mkdir(keep.c_str(), 0755), 0);
  // A log left without its last newline gets one before the next line.
  write(dir_ + "/overlay_captures.addendum.jsonl", "{\"partial\":1}");
  // The dot in the game name becomes an underscore in both the kept file's name and the log line,
  // while the hyphen stays.
  overlay_capture_configure_history(1, keep.c_str(), "SLUS-012.34");
  executed(0x100000, true);
  const uint64_t a = overlay_capture_write_json();
  ASSERT_EQ(overlay_capture_write_json(), a);  // the same signature is not entered twice
  // A null folder changes the form of the log line: v2 names a kept file, v1 carries the captures
  // themselves.
  overlay_capture_configure_history(1, nullptr, "SLUS");
  g_psx_ram[0x100000] = 1;
  const uint64_t b = overlay_capture_write_json();

  const std::vector<std::string> l = lines(read(dir_ + "/overlay_captures.addendum.jsonl"));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "{\"partial\":1}");
  const std::vector<std::string> kept = list(keep);
  // The second capture was made without a persist folder, so one kept file is right although the
  // log gained two lines.
  ASSERT_EQ(kept.size(), 1u);
  char sig[24];
  snprintf(sig, sizeof sig, "%016llX", (unsigned long long)a);
  EXPECT_EQ(kept[0].rfind("SLUS-012_34_", 0), 0u) << kept[0];
  EXPECT_NE(kept[0].find(std::string("_0001_") + sig + ".json"), std::string::npos) << kept[0];
  EXPECT_EQ(read(keep + "/" + kept[0]), read(path_ + ".d/" + sig + ".json"));
  EXPECT_EQ(l[1].rfind("{\"schema\":\"psxtrelvik overlay capture addendum "
                       "v2\",\"game\":\"SLUS-012_34\",\"session\":\"",
                       0),
            0u)
      << l[1];
  EXPECT_NE(l[1].find(std::string("\"sequence\":1,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"") +
                      sig + "\",\"snapshot\":\"" + keep + "/" + kept[0] + "\"}"),
            std::string::npos)
      << l[1];
  // Without a persist folder the line carries the capture itself, without white space.
  snprintf(sig, sizeof sig, "%016llX", (unsigned long long)b);
  EXPECT_EQ(
      l[2].rfind("{\"schema\":\"psxtrelvik overlay capture addendum v1\",\"game\":\"SLUS\"", 0), 0u)
      << l[2];
  EXPECT_NE(l[2].find(std::string("\"fnv64\":\"") + sig +
                      "\",\"captures\":[{\"schema\":\"psxtrelvik overlay capture v2\","
                      "\"load_addr\":\"0x80100000\",\"size\":4100,"),
            std::string::npos);
  // The four characters close, in order, the seeds, the window, the list of captures and the
  // line's own object.
  EXPECT_EQ(l[2].substr(l[2].size() - 4), "]}]}");
}

// A write that fails part way (the file size limit here) leaves the last capture file as it
// was and no temporary file behind.
TEST_F(CaptureTest, FailingWriteKeepsThePreviousFileWhole) {
  // A good capture has to exist first, as the test is about what survives when the next one fails.
  executed(0x100000, true);
  ASSERT_NE(overlay_capture_write_json(), 0u);
  const std::string before = read(path_);
  const std::vector<std::string> history = list(path_ + ".d");
  // The second page changes the content, so the next write needs a new history file. One window of
  // 4100 bytes takes 5468 characters in base64, well past the limit of 3000 set below, so the
  // write is cut off in the middle.
  executed(0x180000, true);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of this signal ends the process. Ignored, it lets the write return an
  // error, which is the path under test.
  void (*prev)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowering the soft limit alone leaves the hard one in place, so the old value can be set again
  // without privileges.
  small.rlim_cur = 3000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const uint64_t sig = overlay_capture_write_json();
  // The limit holds for the whole process, so it is lifted before the checks, whose own output may
  // go to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, prev);
  EXPECT_EQ(sig, 0u);
  EXPECT_EQ(read(path_), before);
  EXPECT_EQ(list(path_ + ".d"), history);
  EXPECT_EQ(list(dir_),
            (std::vector<std::string>{"overlay_captures.json", "overlay_captures.json.d"}));
}

// Setting the path does not look at the folder, so it succeeds; the snapshot is the step that
// reports the failure.
TEST_F(CaptureTest, MissingFolderFailsTheSnapshot) {
  ASSERT_EQ(overlay_capture_set_path((dir_ + "/missing/overlay_captures.json").c_str()), 1);
  executed(0x100000, true);
  EXPECT_EQ(overlay_capture_write_json(), 0u);
}

TEST_F(CaptureTest, LongPathIsRefused) {
  const std::string p(768, 'a');
  testing::internal::CaptureStderr();
  EXPECT_EQ(overlay_capture_set_path(p.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "psxtrelvik: overlay capture path is too long (768 bytes)\n");
  // A refused path leaves the former one in force.
  EXPECT_EQ(std::string(overlay_capture_path()), path_);
}

// The table is keyed by load address. Repeating a transfer changes nothing, other bytes at the
// same address replace the copy and so change its CRC, and a length of zero is ignored. The last
// transfer goes to a second address and brings the count to 2.
TEST_F(CaptureTest, DmaTableKeepsOneCopyPerLoadAddress) {
  uint8_t a[64], b[64];
  memset(a, 1, sizeof a);
  memset(b, 2, sizeof b);
  overlay_capture_on_dma(0x100000, 64, a);
  overlay_capture_on_dma(0x100000, 64, a);  // the same bytes again
  EXPECT_EQ(overlay_capture_count(), 1u);
  const uint32_t crc_a = overlay_capture_get_region_crc(0x100000, 64);
  overlay_capture_on_dma(0x100000, 64, b);  // replaces the copy
  EXPECT_EQ(overlay_capture_count(), 1u);
  EXPECT_NE(overlay_capture_get_region_crc(0x100000, 64), crc_a);
  overlay_capture_on_dma(0x100000, 0, b);  // nothing moved
  overlay_capture_on_dma(0x110000, 64, a);
  EXPECT_EQ(overlay_capture_count(), 2u);
}

// The reset undoes the active state forced by the fixture. Enabling capture does not bring it
// back, so a transfer is not recorded, and a snapshot returns 0 without creating even the history
// folder.
TEST_F(CaptureTest, NothingIsRecordedOrWrittenBeforeTheGameStarts) {
  overlay_capture_reset_for_tests();
  overlay_capture_set_enabled(1);
  uint8_t a[16] = {1};
  overlay_capture_on_dma(0x100000, 16, a);
  EXPECT_EQ(overlay_capture_count(), 0u);
  EXPECT_EQ(overlay_capture_active(), 0);
  executed(0x100000, true);
  EXPECT_EQ(overlay_capture_write_json(), 0u);
  EXPECT_TRUE(list(dir_).empty());
}

// Writers on several threads commit at once: every log line stays whole and every history
// sequence is used once.
TEST_F(CaptureTest, ConcurrentCommitsKeepTheLogWhole) {
  const std::string keep = dir_ + "/keep";
  ASSERT_EQ(mkdir(keep.c_str(), 0755), 0);
  overlay_capture_configure_history(1, keep.c_str(), "GAME");
  constexpr int kThreads = 4, kEach = 6;
  uint32_t mask[16];
  executed(0x100000, true);
  // Built once before the threads start; from here on they share the mask and the bitmaps and do
  // not change them.
  capture_executed_pages(mask, 16, g_dirty_ram_exec_pc_bitmap, 0, PSX_RAM_SIZE, 0);
  std::vector<uint8_t*> images;
  for (int i = 0; i < kThreads * kEach; ++i) {
    uint8_t* ram = new uint8_t[PSX_RAM_SIZE]();
    // The images differ in this byte, from 1 to 24, so every commit has its own signature. Equal
    // images would be logged once and the line count would fall short.
    ram[0x100000] = uint8_t(i + 1);
    images.push_back(ram);
  }
  std::vector<std::thread> t;
  for (int k = 0; k < kThreads; ++k)
    t.emplace_back([&, k] {
      for (int i = 0; i < kEach; ++i) {
        // Thread 2 in its pass 3 takes image 2 * 6 + 3 = 15, so no image is used twice.
        const int n = k * kEach + i;
        EXPECT_NE(write_and_commit_snapshot(16, mask, g_dirty_ram_dispatch_pc_bitmap,
                                            g_dirty_ram_exec_pc_bitmap, images[n], "t",
                                            uint32_t(++g_overlay_capture_seq)),
                  0u);
      }
    });
  // The images may be freed only after the join, since the writers read them directly.
  for (std::thread& x : t) x.join();
  for (uint8_t* p : images) delete[] p;
  const std::vector<std::string> l = lines(read(dir_ + "/overlay_captures.addendum.jsonl"));
  ASSERT_EQ(l.size(), size_t(kThreads * kEach));
  std::set<int> seqs;
  for (const std::string& line : l) {
    EXPECT_EQ(line.rfind("{\"schema\":\"psxtrelvik overlay capture addendum v2\"", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
    const size_t at = line.find("\"sequence\":");
    ASSERT_NE(at, std::string::npos);
    // The key with its quotes and colon is 11 characters long, and atoi stops at the comma after
    // the number.
    seqs.insert(atoi(line.c_str() + at + 11));
  }
  // With 24 different values, a lowest of 1 and a highest of 24, the sequence has neither gaps nor
  // repeats.
  EXPECT_EQ(seqs.size(), size_t(kThreads * kEach));
  EXPECT_EQ(*seqs.begin(), 1);
  EXPECT_EQ(*seqs.rbegin(), kThreads * kEach);
  EXPECT_EQ(list(keep).size(), size_t(kThreads * kEach));
}

}  // namespace
