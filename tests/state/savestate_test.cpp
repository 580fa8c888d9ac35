// Save slots and their requests on a machine that has run the BIOS for a while: slot names per
// BIOS folder and disc, the one-time move of the flat layout, the request queue and its
// refusals, the deferred save, failed loads that leave the machine as it was, thumbnails, and
// a save that fails for want of disk space leaving the slot's old file byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "state/boot_state.h"
#include "state/savestate.h"
#include "state_fixture.h"

namespace fs = std::filesystem;

// What the front end was told, in order.
struct Note {
  // slot is the number the request named; ok is 0 when the save or load failed.
  int is_load, slot, ok;
};
// Filled by the hooks, which are installed once for the suite, and emptied in SetUp so that each
// test counts only its own notes.
static std::vector<Note> g_notes;
static int g_loaded_hooks = 0;
static void note_notify(int is_load, int slot, int ok) { g_notes.push_back({is_load, slot, ok}); }
static void note_loaded(void) { ++g_loaded_hooks; }

namespace {

using namespace state_test;

// kOwnSum differs from kBios on purpose: the move of the flat layout compares a file's header with
// the last argument of savestate_configure, not with the second.
constexpr uint32_t kBios = 0x12345678u, kEntry = 0x80010000u, kOwnSum = 0x0BADF00Du;

std::vector<uint8_t> read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void write_file(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Just the three leading words, padded with zeros to 64 bytes. That is enough for the move to tell
// which BIOS a file belongs to, without a real state behind it.
std::vector<uint8_t> header_with_bios(uint32_t bios) {
  std::vector<uint8_t> b(64, 0);
  const uint32_t h[3] = {BOOT_STATE_MAGIC, 5, bios};
  std::memcpy(b.data(), h, sizeof h);
  return b;
}
// A refused slot gives an empty string, which tests can compare directly.
std::string slot_path(int slot) {
  char buf[600];
  return savestate_slot_path(slot, buf, sizeof buf) ? std::string(buf) : std::string();
}
std::string status() {
  char buf[200];
  savestate_status_json(buf, sizeof buf);
  return buf;
}

class Savestate : public ::testing::Test {
 protected:
  // The module keeps its configuration for the whole process, so the refusals can only be checked
  // here, before the first test calls configure. The machine is then booted once and shared by the
  // suite.
  static void SetUpTestSuite() {
    // Before anything configures the module: every request is refused with its message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_EQ(savestate_request_load(0), 0);
    // A real byte with a matching length, so that the refusal is due to the missing configuration
    // and not to a null or empty blob.
    const uint8_t one = 1;
    EXPECT_EQ(savestate_request_load_blob_protocol(&one, 1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: not configured\n"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: load_blob \xE2\x80\x94 not configured\n"), std::string::npos);
    EXPECT_EQ(savestate_slot_path(0, nullptr, 0), 0);
    ASSERT_TRUE(boot_machine(&s_ctx));
    savestate_set_frontend_hooks(note_notify, note_loaded);
  }
  void SetUp() override {
    char tmpl[] = "/tmp/savestate_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    g_notes.clear();
    g_loaded_hooks = 0;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The disc scope outlives a test, so it is set again on each call; 0 gives names without a disc
  // part.
  void configure(int disc = 0, const char* token = "openbios") {
    savestate_set_disc_scope(disc);
    savestate_configure(root_.c_str(), kBios, kEntry, token, kOwnSum);
  }
  // A save served at once: the context's own pc is the resume address.
  int save_now(int slot) {
    // Returns 0 both when the request is refused and when the poll reports a failed save. Taking
    // the flag here also keeps a failure from showing up in a later check.
    if (!savestate_request_save(slot)) return 0;
    savestate_poll(&s_ctx, s_ctx.pc);
    return savestate_take_save_failed() ? 0 : 1;
  }
  // Shared by all tests and not reset between them: what one test does to the machine is where the
  // next one starts.
  static CPUState s_ctx;
  std::string root_;
};
CPUState Savestate::s_ctx;

TEST_F(Savestate, SlotNamesFollowTheBiosFolderAndTheDisc) {
  // Trailing slashes on the root are dropped, a disc other than 0 adds its number to the name, and
  // an empty token puts the files straight into the root.
  struct Case {
    int disc;
    std::string root_suffix;  // appended to the test root as given to configure
    const char* token;
    int slot;
    std::string want;  // relative to the test root
  } cases[] = {
      {0, "//", "openbios", 3, "/openbios/state_80010000_slot03.pst"},
      {2, "", "scph1001", 3, "/scph1001/state_80010000_disc2_slot03.pst"},
      {0, "/", "", 11, "/state_80010000_slot11.pst"},
  };
  for (const Case& c : cases) {
    savestate_set_disc_scope(c.disc);
    savestate_configure((root_ + c.root_suffix).c_str(), kBios, kEntry, c.token, kOwnSum);
    EXPECT_EQ(slot_path(c.slot), root_ + c.want) << c.token;
    // The folder must exist as soon as the slots are configured, before anything has been saved.
    EXPECT_TRUE(fs::is_directory(fs::path(root_ + c.want).parent_path()));
    EXPECT_EQ(savestate_root_dir(), root_);
  }
  // Without a root the files land in the working directory.
  savestate_set_disc_scope(0);
  savestate_configure("", kBios, kEntry, "openbios", kOwnSum);
  EXPECT_EQ(slot_path(0), "state_80010000_slot00.pst");
  // The name needs 25 characters and a terminator, so 8 bytes cannot hold it; the call reports
  // failure instead of success with a shortened path.
  char small[8];
  EXPECT_EQ(savestate_slot_path(0, small, sizeof small), 0) << "a name that does not fit";
}

// A run killed in the middle of writing a slot or its thumbnail leaves "<file>.<pid>.tmp"
// (about 100 KB each); choosing the slots' folder removes those of processes that are gone,
// and only those.
TEST_F(Savestate, TemporaryFilesOfKilledRunsAreRemovedWhenTheFolderIsChosen) {
  // The first call creates the folder and fixes the slot names used to plant the files; the second
  // call, after planting, does the cleaning.
  configure();
  // The child exits at once and is waited for, which gives the number of a process that is really
  // gone. Without waitpid it would remain as a zombie and still count as existing.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(long(child)), self = std::to_string(long(getpid()));
  const std::string slot = slot_path(3), thumb = slot.substr(0, slot.size() - 4) + ".thumb";
  struct Case {
    std::string path;
    bool removed;
  };
  // The writer's process number decides: a dead one is removed, even with a suffix such as "-2",
  // while this process's own is kept. Finished slots and files not named after a slot stay too.
  const Case cases[] = {
      {slot + "." + dead + ".tmp", true},
      {thumb + "." + dead + ".tmp", true},
      {slot_path(11) + "." + dead + "-2.tmp", true},
      {slot + "." + self + ".tmp", false},  // a writer that runs
      {slot, false},
      {fs::path(slot).parent_path().string() + "/notes.txt." + dead + ".tmp", false},
  };
  for (const Case& c : cases) write_file(c.path, {1, 2, 3});
  configure();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
}

TEST_F(Savestate, SlotTwelveIsRefusedEverywhere) {
  configure();
  // The outputs are preset to a valid pointer, 5 and 1, so the checks below show that a refused
  // call resets them.
  uint8_t byte = 7;
  uint8_t* out = &byte;
  size_t len = 5;
  std::vector<uint32_t> px(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
  time_t t = 1;
  testing::internal::CaptureStderr();
  // Slots run from 0 to 11, so 12 is the first number out of range.
  EXPECT_EQ(savestate_request_save(12), 0);
  EXPECT_EQ(savestate_request_load(12), 0);
  EXPECT_EQ(savestate_request_save_protocol(12), 0);
  EXPECT_EQ(savestate_request_load_protocol(12), 0);
  EXPECT_EQ(savestate_write_slot(12, &byte, 1), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: write_slot=12 failed (not configured / bad slot)"), std::string::npos);
  EXPECT_EQ(slot_path(12), "");
  EXPECT_EQ(savestate_slot_exists(12), 0);
  EXPECT_EQ(savestate_slot_mtime(12, &t), 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(savestate_read_slot(12, &out, &len), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(savestate_capture_thumb(12), 0);
  EXPECT_EQ(savestate_read_thumb(12, px.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 0);
  // None of the refused requests may stay in the queue.
  EXPECT_EQ(savestate_pending(), 0);
}

TEST_F(Savestate, FlatLayoutMovesOnceIntoBiosFolders) {
  const std::string own = "state_80010000_slot07.pst", bad = "state_80010000_slot02.pst",
                    nine = "state_800100000_slot01.pst", disc = "state_80010000_disc2_slot01.pst";
  // The header carries the sum given to configure, so this file goes to the folder of the
  // configured token. The next one is too short to name a BIOS and goes to scph1001.
  write_file(root_ + "/" + own, header_with_bios(kOwnSum));
  write_file(root_ + "/" + bad, {1, 2, 3});
  write_file(root_ + "/" + nine, header_with_bios(kOwnSum));
  write_file(root_ + "/" + disc, header_with_bios(kOwnSum));
  testing::internal::CaptureStdout();
  configure();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(root_ + "/openbios/" + own));
  EXPECT_TRUE(fs::exists(root_ + "/scph1001/" + bad));
  EXPECT_TRUE(fs::exists(root_ + "/" + nine)) << "nine hex digits: not a slot name";
  EXPECT_TRUE(fs::exists(root_ + "/" + disc)) << "a per-disc name is not from the flat layout";
  EXPECT_NE(out.find("migrated 2 legacy .pst (skipped 0) under " + root_), std::string::npos) << out;
  const std::vector<uint8_t> marker = read_file(root_ + "/.pst_bios_isolated");
  // The two names that do not fit the flat pattern are left out of both counts, so they are not
  // reported as skipped.
  EXPECT_EQ(std::string(marker.begin(), marker.end()),
            "psxtrelvik-pst-bios-isolated-v1\nmoved=2\nskipped=0\n");
  // Once the marker exists, new flat files stay where they are.
  write_file(root_ + "/" + bad, {4, 5, 6});
  configure();
  EXPECT_TRUE(fs::exists(root_ + "/" + bad));
  // The moved file keeps its first contents: the new flat file of the same name did not overwrite
  // it.
  EXPECT_EQ(read_file(root_ + "/scph1001/" + bad), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Savestate, SaveQueuedWithLoadIsServedFirst) {
  configure();
  ASSERT_EQ(savestate_request_save(1), 1);
  ASSERT_EQ(savestate_request_load(4), 1);  // slot 4 holds nothing: the load fails
  // The result is a yes or no, not a count: it is 1 with two requests waiting.
  EXPECT_EQ(savestate_pending(), 1);
  const MachinePrint before = print_machine(&s_ctx);
  const uint32_t pc = s_ctx.pc;
  testing::internal::CaptureStderr();
  // A single poll serves both requests, and the notes below show their order.
  savestate_poll(&s_ctx, pc);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_notes.size(), 2u) << err;
  EXPECT_EQ(g_notes[0].is_load, 0);
  EXPECT_EQ(g_notes[0].ok, 1);
  EXPECT_EQ(g_notes[1].is_load, 1);
  EXPECT_EQ(g_notes[1].slot, 4);
  EXPECT_EQ(g_notes[1].ok, 0);
  EXPECT_EQ(g_loaded_hooks, 0);
  EXPECT_NE(err.find("savestate: SAVED slot 1 @ pc=0x"), std::string::npos) << err;
  EXPECT_NE(err.find("savestate: LOAD FAILED slot 4 " + slot_path(4)), std::string::npos) << err;
  EXPECT_EQ(savestate_last_save_pc(), pc);
  EXPECT_TRUE(savestate_slot_exists(1));
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_EQ(savestate_take_load_failed(), 0) << "a one-shot flag";
  EXPECT_EQ(savestate_take_load_completed(), 0);
  EXPECT_EQ(savestate_pending(), 0);
  EXPECT_TRUE(print_machine(&s_ctx) == before) << "a failed load leaves the guest where it was: "
                                               << differing(print_machine(&s_ctx), before);
  EXPECT_EQ(s_ctx.pc, pc);
  char reason[128] = "";
  EXPECT_EQ(savestate_slot_compatible(1, reason, sizeof reason), 1) << reason;
  EXPECT_EQ(savestate_slot_compatible(4, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "missing");
}

TEST_F(Savestate, DeferredSaveBlocksTheLoadAndFailsAfterTwoSeconds) {
  configure();
  // A copy, so that clearing pc does not disturb the context the other tests share.
  CPUState ctx = s_ctx;
  ctx.pc = 0;  // no hint and no context pc: nothing places the save
  ASSERT_EQ(savestate_request_save(2), 1);
  ASSERT_EQ(savestate_request_load(3), 1);
  testing::internal::CaptureStderr();
  // The second poll finds the same save still waiting; it must neither repeat the message nor let
  // the load through.
  savestate_poll(&ctx, 0);
  savestate_poll(&ctx, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_notes.size(), 0u) << "the load waits behind the deferred save";
  EXPECT_EQ(savestate_pending(), 1);
  const size_t first = err.find("savestate: deferring slot 2");
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("savestate: deferring slot 2", first + 1), std::string::npos) << "printed once";
  EXPECT_NE(status().find("\"pending\":1"), std::string::npos);
  // The limit is in milliseconds and usleep takes microseconds. The extra 100 ms puts the next
  // poll clearly past it; the wait is measured in time, not in polls.
  usleep((SAVESTATE_DEFER_MS + 100) * 1000);
  testing::internal::CaptureStderr();
  savestate_poll(&ctx, 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: SAVE FAILED slot 2"), std::string::npos) << err;
  // One poll gives up on the save and then serves the load, so both notes arrive together.
  ASSERT_EQ(g_notes.size(), 2u);
  EXPECT_EQ(g_notes[0].is_load, 0);
  EXPECT_EQ(g_notes[0].ok, 0);
  EXPECT_EQ(g_notes[1].is_load, 1) << "the load goes on after the failed save";
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_last_save_pc(), 0u);
  EXPECT_FALSE(savestate_slot_exists(2));
}

TEST_F(Savestate, FallbackPcIsUsedWhenTheHintIsZero) {
  configure();
  ASSERT_EQ(savestate_request_save(5), 1);
  testing::internal::CaptureStderr();
  // Only the hint is zero here, so the context's own pc serves as the resume address and the save
  // is not deferred.
  savestate_poll(&s_ctx, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  char want[96];
  std::snprintf(want, sizeof want, "savestate: slot 5 resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X",
                s_ctx.pc);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_TRUE(savestate_slot_exists(5));
}

TEST_F(Savestate, StatusRecordAndBlobLoads) {
  configure();
  ASSERT_TRUE(save_now(6));
  const std::string after_save = status();
  EXPECT_NE(after_save.find("\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":6"),
            std::string::npos)
      << after_save;
  // Searching backwards from position 0 can only match at the start, so this is a starts-with
  // check.
  EXPECT_EQ(after_save.rfind("\"generation\":", 0), 0u) << "members without braces";
  // A blob request leaves the record alone; its failed outcome updates it.
  const std::vector<uint8_t> junk(100, 0xAB);
  // The junk is accepted at this stage: its contents are judged only when the poll loads it.
  ASSERT_EQ(savestate_request_load_blob_protocol(junk.data(), junk.size()), 1);
  EXPECT_EQ(status(), after_save);
  // A null blob is refused at once and does not displace the one already queued, which the poll
  // below reports with its 100 bytes.
  EXPECT_EQ(savestate_request_load_blob_protocol(nullptr, 4), 0);
  const MachinePrint before = print_machine(&s_ctx);
  testing::internal::CaptureStderr();
  savestate_poll(&s_ctx, s_ctx.pc);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: LOAD FAILED blob (100 bytes, entry=80010000)"), std::string::npos) << err;
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_NE(status().find("\"last_ok\":0"), std::string::npos);
  // The operation and slot still name the earlier save, although last_ok now tells of the failed
  // blob.
  EXPECT_NE(status().find("\"last_op\":\"save\",\"last_slot\":6"), std::string::npos) << status();
  EXPECT_TRUE(print_machine(&s_ctx) == before);
  char none[4] = "x";
  // With a size of 0 nothing may be written, not even a terminator.
  savestate_status_json(none, 0);
  EXPECT_STREQ(none, "x");
}

TEST_F(Savestate, ThumbnailOfASavedSlot) {
  configure();
  ASSERT_TRUE(save_now(7));
  std::string thumb = slot_path(7);
  thumb.replace(thumb.size() - 4, 4, ".thumb");
  const std::vector<uint8_t> file = read_file(thumb);
  // Three 4-byte header words, then 128 by 96 pixels of 4 bytes each: 49164 bytes.
  ASSERT_EQ(file.size(), 12u + 128u * 96u * 4u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "PSTH");
  std::vector<uint32_t> px(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H, 0);
  ASSERT_EQ(savestate_read_thumb(7, px.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 1);
  for (uint32_t p : px) ASSERT_EQ(p >> 24, 0xFFu);
  EXPECT_EQ(savestate_read_thumb(7, px.data(), 64, 48), 0) << "only 128 x 96";
  // A thumbnail with a wrong header is not read.
  std::vector<uint8_t> bad = file;
  // Byte 4 is the low byte of the width, so 128 becomes 64. The file's length stays right, which
  // leaves the header as the only reason to refuse it.
  bad[4] = 64;
  write_file(thumb, bad);
  EXPECT_EQ(savestate_read_thumb(7, px.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 0);
}

TEST_F(Savestate, EmptyOrOversizedSlotFilesAreNotRead) {
  configure();
  // An empty file counts as no save at all.
  write_file(slot_path(8), {});
  EXPECT_FALSE(savestate_slot_exists(8));
  uint8_t* out = nullptr;
  size_t len = 0;
  EXPECT_EQ(savestate_read_slot(8, &out, &len), 0);
  // One byte over 8 MiB (8388608).
  fs::resize_file(slot_path(8), 8388609);
  EXPECT_EQ(savestate_read_slot(8, &out, &len), 0);
  EXPECT_EQ(out, nullptr);
  const std::vector<uint8_t> bytes = {9, 8, 7};
  // Writing works over the oversized file and leaves exactly the three bytes, with nothing of the
  // old length.
  ASSERT_EQ(savestate_write_slot(8, bytes.data(), bytes.size()), 1);
  ASSERT_EQ(savestate_read_slot(8, &out, &len), 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + len), bytes);
  // A successful read hands the buffer to the caller, who releases it with free.
  free(out);
  time_t t = 0;
  EXPECT_EQ(savestate_slot_mtime(8, &t), 1);
  EXPECT_GT(t, 0);
}

// A save that runs out of room (the file-size limit lowered in a child, so the write really
// fails) leaves the slot's previous file byte for byte, with no partial file beside it.
TEST_F(Savestate, FailedWriteKeepsTheOldSlotFile) {
  configure();
  ASSERT_TRUE(save_now(9));
  const std::string path = slot_path(9);
  const std::vector<uint8_t> old_slot = read_file(path);
  std::string thumb = path;
  thumb.replace(thumb.size() - 4, 4, ".thumb");
  const std::vector<uint8_t> old_thumb = read_file(thumb);
  // The old file has to be well above the 4096-byte limit set below, or a new save of similar size
  // might fit and never fail.
  ASSERT_GT(old_slot.size(), 8192u);
  run_more(&s_ctx, 2000000);  // a different machine: a new save would differ
  // The first round goes through a queued save, the second through the direct slot writer. Each
  // runs in a child because the lowered hard limit could not normally be raised again in the test
  // process.
  for (int via_writer = 0; via_writer < 2; ++via_writer) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // By default this signal ends the process when a write passes the limit; once it is ignored,
      // the write returns an error that the code under test can handle.
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &lim);
      if (via_writer) {
        const std::vector<uint8_t> big(old_slot.size() + 100, 0x5A);
        // The child reports through its exit status, since failed expectations in it would not
        // reach the parent. _exit also skips the exit handlers and buffered output inherited from
        // the parent.
        _exit(savestate_write_slot(9, big.data(), big.size()) == 0 ? 0 : 1);
      }
      // The child inherits the note of the parent's successful save; without clearing it, the size
      // check below would count two.
      g_notes.clear();
      savestate_request_save(9);
      savestate_poll(&s_ctx, s_ctx.pc);
      const bool told = g_notes.size() == 1 && g_notes[0].ok == 0;
      _exit(savestate_take_save_failed() == 1 && told && savestate_last_save_pc() == 0 ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << (via_writer ? "the slot writer" : "the save") << " reported the failure";
    EXPECT_EQ(read_file(path), old_slot) << "the old save survives";
    EXPECT_EQ(read_file(thumb), old_thumb);
    // The parent does the looking after the child has ended, so a temporary file found here is a
    // real leftover.
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
      EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
  }
}

// A slot file behind a link is saved into the link's target, which keeps its mode and stays
// behind the link. A read-only slot, or a directory or a FIFO where the slot's file goes, is
// refused with its line, for saves and loads alike, and is left as it is.
TEST_F(Savestate, SlotFilesBehindLinksOrInTheWayAreHandledInPlace) {
  configure();
  const fs::path store = fs::path(root_) / "elsewhere";
  fs::create_directories(store);
  const fs::path target = store / "five.pst";
  // The target already has contents and a narrow mode, so the checks can tell writing into it from
  // replacing it with a new file.
  write_file(target.string(), {1, 2, 3});
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  const std::string linked = slot_path(5);
  fs::create_symlink(target, linked);
  ASSERT_TRUE(save_now(5));
  EXPECT_TRUE(fs::is_symlink(linked));
  // Far more than the three bytes written above: the state went through the link into the target.
  EXPECT_GT(fs::file_size(target), 8192u);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type and keeps only the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(savestate_slot_exists(5));

  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  const std::vector<uint8_t> kept = read_file(target.string());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(save_now(5));
  std::string err = testing::internal::GetCapturedStderr();
  // The message names the target and not the link, so the user learns which file to change.
  EXPECT_NE(err.find("boot_state: not saved: " + target.string() + " is read-only\n"), std::string::npos) << err;
  EXPECT_EQ(read_file(target.string()), kept);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);

  // The text in what is also the wording expected at the end of the log lines below.
  const struct {
    const char* what;
    int slot;
    void (*make)(const char*);
  } in_the_way[] = {
      {"a directory", 6, [](const char* p) { mkdir(p, 0755); }},
      {"a FIFO", 7, [](const char* p) { mkfifo(p, 0644); }},
  };
  for (const auto& w : in_the_way) {
    SCOPED_TRACE(w.what);
    const std::string path = slot_path(w.slot);
    w.make(path.c_str());
    struct stat before;
    // lstat describes the entry itself, and its mode includes the type, so the comparison at the
    // end would notice a directory or FIFO turned into a file.
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_now(w.slot));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: not saved: " + path + " is " + w.what + "\n"), std::string::npos) << err;
    EXPECT_FALSE(savestate_slot_exists(w.slot));
    uint8_t* out = nullptr;
    size_t len = 0;
    EXPECT_EQ(savestate_read_slot(w.slot, &out, &len), 0);
    EXPECT_EQ(out, nullptr);
    const MachinePrint machine = print_machine(&s_ctx);
    // The request is accepted, as the slot number is valid; the obstacle is found only when the
    // poll serves it.
    ASSERT_EQ(savestate_request_load(w.slot), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&s_ctx, s_ctx.pc);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_NE(err.find("boot_state: reject — " + path + " is " + w.what + "\n"), std::string::npos) << err;
    // The reason must be the kind of entry, not a complaint about its size.
    EXPECT_EQ(err.find("bad size"), std::string::npos) << err;
    EXPECT_TRUE(print_machine(&s_ctx) == machine);
    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // The same inode number shows that the entry was not removed and made anew.
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// A load that succeeds leaves through the scheduler's resume point, which exists only inside
// the scheduler's loop: outside it the process stops after the load was announced.
TEST_F(Savestate, SuccessfulLoadResumesAtTheRestoredPc) {
  configure();
  ASSERT_TRUE(save_now(10));
  const uint32_t pc = s_ctx.pc;
  ASSERT_EQ(savestate_request_load(10), 1);
  char want[64];
  std::snprintf(want, sizeof want, "LOADED slot 10 -> resuming pc=0x%08X", pc);
  // The poll runs in a child process, so neither the restored state nor the stop touches this one.
  // The child must end abnormally, and its error output must contain the text built above.
  EXPECT_DEATH(savestate_poll(&s_ctx, s_ctx.pc), want);
}

}  // namespace
