// The save-state container on a machine that has run the BIOS for a while: what the writers
// produce, the header check's reasons, the round trip, the seen mask, the VRAM mirror, and
// damaged containers refused with the machine exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_dirty.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "state/boot_state.h"
#include "state_fixture.h"

namespace {

using namespace state_test;

constexpr uint32_t kBios = 0x12345678u, kEntry = 0x80010000u;

std::vector<uint8_t> save(const CPUState* ctx, bool raw) {
  uint8_t* b = nullptr;
  size_t n = 0;
  const int ok = raw ? boot_state_save_buffer_raw(ctx, kBios, kEntry, &b, &n)
                     : boot_state_save_buffer(ctx, kBios, kEntry, &b, &n);
  std::vector<uint8_t> v;
  if (ok) v.assign(b, b + n);
  free(b);
  return v;
}

int load(const std::vector<uint8_t>& b, CPUState* ctx) {
  return boot_state_load_buffer(b.data(), b.size(), kBios, kEntry, ctx);
}

// The machine after the BIOS ran: state S saved, then run on so that it differs from S.
class BootState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(boot_machine(&s_ctx));
    s_saved_compressed = save(&s_ctx, false);
    s_saved_raw = save(&s_ctx, true);
    s_print_at_save = print_machine(&s_ctx);
    run_more(&s_ctx, 5000000);
  }
  static CPUState s_ctx;
  static std::vector<uint8_t> s_saved_compressed, s_saved_raw;
  static MachinePrint s_print_at_save;
};
CPUState BootState::s_ctx;
std::vector<uint8_t> BootState::s_saved_compressed, BootState::s_saved_raw;
MachinePrint BootState::s_print_at_save;

TEST_F(BootState, WritersListTheSectionsInOrderAndCompressOnlyWhenAsked) {
  const uint32_t order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14};
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "compressed");
    Container c;
    ASSERT_TRUE(split(raw ? s_saved_raw : s_saved_compressed, &c));
    const uint32_t want_header[] = {BOOT_STATE_MAGIC, 5, kBios, kEntry, 0xA4319B6Fu, 21, 10, 16, 0};
    for (int i = 0; i < 9; ++i) {
      uint32_t v;
      memcpy(&v, &c.header[4 * i], 4);
      EXPECT_EQ(v, want_header[i]) << "header word " << i;
    }
    ASSERT_EQ(c.sections.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
      const Section& s = c.sections[i];
      EXPECT_EQ(s.id, order[i]);
      const size_t stored = stored_payload(s).size();
      const bool always_stored = s.id == 4 || s.id == 5 || s.id == 6;
      const bool compress = !raw && !always_stored && stored >= BOOT_STATE_COMPRESS_MIN;
      EXPECT_EQ(s.flags, compress ? BOOT_STATE_FLAG_ZLIB : BOOT_STATE_FLAG_STORED) << "id " << s.id;
    }
    EXPECT_EQ(stored_payload(c.sections[1]).size(), 2097152u);
    EXPECT_EQ(stored_payload(c.sections[7]).size(), 1048576u);
    EXPECT_EQ(stored_payload(c.sections[15]).size(), 64u);
  }
  // Both forms carry the same machine.
  Container a, b;
  ASSERT_TRUE(split(s_saved_compressed, &a));
  ASSERT_TRUE(split(s_saved_raw, &b));
  for (size_t i = 0; i < 16; ++i)
    EXPECT_EQ(stored_payload(a.sections[i]), stored_payload(b.sections[i]))
        << "id " << a.sections[i].id;
}

TEST(BootStateHeader, ReasonsNameEachFieldFoundThenWanted) {
  std::vector<uint8_t> h(BOOT_STATE_HEADER_BYTES, 0);
  auto set = [&](int word, uint32_t v) { memcpy(&h[4 * word], &v, 4); };
  const uint32_t good[9] = {BOOT_STATE_MAGIC, 5, kBios, kEntry, 0xA4319B6Fu, 21, 10, 16, 0};
  struct Case {
    int word;
    uint32_t value;
    const char* reason;
  } cases[] = {
      {0, 0x11111111u, "magic=11111111(want 50535842)"},
      {1, 4, "version=4(want 5..5)"},
      {1, 6, "version=6(want 5..5)"},
      {2, 0xDEADBEEFu, "bios=DEADBEEF(want 12345678)"},
      {3, 0x80020000u, "entry=80020000(want 80010000)"},
      {4, 0, "codegen_hash=00000000(want A4319B6F)"},
      {5, (uint32_t)-1, "abi_tag=-1(want 21)"},
      {6, 9, "codegen_ver=9(want 10)"},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 9; ++i) set(i, good[i]);
    set(c.word, c.value);
    char r[256];
    EXPECT_EQ(boot_state_check_buffer(h.data(), h.size(), kBios, kEntry, r, sizeof r), 0);
    EXPECT_STREQ(r, c.reason);
    EXPECT_EQ(boot_state_check_buffer(h.data(), h.size(), kBios, kEntry, nullptr, 0), 0);
  }
  for (int i = 0; i < 9; ++i) set(i, good[i]);
  char r[64] = "stale";
  EXPECT_EQ(boot_state_check_buffer(h.data(), h.size(), kBios, kEntry, r, sizeof r), 1);
  EXPECT_STREQ(r, "");
  EXPECT_EQ(boot_state_check_buffer(h.data(), h.size(), kBios, kEntry, nullptr, 0), 1);

  // Two faults: joined with a comma, in field order.
  set(0, 0);
  set(2, 0);
  EXPECT_EQ(boot_state_check_buffer(h.data(), h.size(), kBios, kEntry, r, sizeof r), 0);
  EXPECT_STREQ(r, "magic=00000000(want 50535842),bios=00000000(want 12345678)");
  // A small buffer cuts the first reason and drops what has no room left.
  char small[12];
  boot_state_check_buffer(h.data(), h.size(), kBios, kEntry, small, sizeof small);
  EXPECT_STREQ(small, "magic=00000");
  char one_more[32];  // the first reason is 29 characters: a comma and one more fit
  boot_state_check_buffer(h.data(), h.size(), kBios, kEntry, one_more, sizeof one_more);
  EXPECT_STREQ(one_more, "magic=00000000(want 50535842),b");
  char no_room[31];
  boot_state_check_buffer(h.data(), h.size(), kBios, kEntry, no_room, sizeof no_room);
  EXPECT_STREQ(no_room, "magic=00000000(want 50535842)");

  // Sizes.
  std::vector<uint8_t> big(BOOT_STATE_MAX_BYTES + 1, 0);
  EXPECT_EQ(boot_state_check_buffer(h.data(), 35, kBios, kEntry, r, sizeof r), 0);
  EXPECT_STREQ(r, "missing_or_truncated");
  EXPECT_EQ(boot_state_check_buffer(nullptr, 100, kBios, kEntry, r, sizeof r), 0);
  EXPECT_STREQ(r, "missing_or_truncated");
  EXPECT_EQ(boot_state_check_buffer(big.data(), big.size(), kBios, kEntry, r, sizeof r), 0);
  EXPECT_STREQ(r, "too_large");
}

TEST_F(BootState, RoundTripRestoresEveryPart) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "compressed");
    run_more(&s_ctx, 5000000);
    const MachinePrint before = print_machine(&s_ctx);
    ASSERT_NE(before.digests, s_print_at_save.digests) << "the machine did not move on";
    ASSERT_EQ(load(raw ? s_saved_raw : s_saved_compressed, &s_ctx), 1);
    const MachinePrint after = print_machine(&s_ctx);
    EXPECT_EQ(after, s_print_at_save) << "differs: " << differing(after, s_print_at_save);
  }
}

TEST_F(BootState, FileSaveGoesThroughATemporaryFileAndLoadsBack) {
  char dir[] = "/tmp/boot_state_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/slot.pst";
  const MachinePrint at_save = print_machine(&s_ctx);
  ASSERT_EQ(boot_state_save(&s_ctx, kBios, kEntry, path.c_str()), 1);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  run_more(&s_ctx, 3000000);
  ASSERT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &s_ctx), 1);
  EXPECT_EQ(print_machine(&s_ctx), at_save);

  // A failed save (no context) leaves the file there as it was and nothing beside it.
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> old((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(boot_state_save(nullptr, kBios, kEntry, path.c_str()), 0);
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(again)), {}), old);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  // A folder that does not exist: refused, nothing made.
  EXPECT_EQ(boot_state_save(&s_ctx, kBios, kEntry, (std::string(dir) + "/no/slot.pst").c_str()), 0);

  // Missing and wrongly sized files are refused.
  const MachinePrint before = print_machine(&s_ctx);
  EXPECT_EQ(boot_state_load((std::string(dir) + "/absent.pst").c_str(), kBios, kEntry, &s_ctx), 0);
  EXPECT_EQ(boot_state_load(nullptr, kBios, kEntry, &s_ctx), 0);
  const std::string tiny = std::string(dir) + "/tiny.pst";
  FILE* f = fopen(tiny.c_str(), "wb");
  fwrite(old.data(), 1, 35, f);
  fclose(f);
  EXPECT_EQ(boot_state_load(tiny.c_str(), kBios, kEntry, &s_ctx), 0);
  EXPECT_EQ(print_machine(&s_ctx), before);
  remove(tiny.c_str());
  remove(path.c_str());
  rmdir(dir);
}

TEST_F(BootState, SeenMaskAndUnknownSections) {
  Container c;
  ASSERT_TRUE(split(s_saved_raw, &c));
  // Without the instruction-cache section the load succeeds.
  Container no_icache = c;
  no_icache.sections.erase(no_icache.sections.begin() + find_section(c, 16));
  run_more(&s_ctx, 2000000);
  EXPECT_EQ(load(join(no_icache), &s_ctx), 1);
  EXPECT_EQ(print_machine(&s_ctx).digests[0], s_print_at_save.digests[0]);
  // An unknown id between known ones is skipped.
  Container extra = c;
  Section unknown;
  unknown.id = 40;
  unknown.payload = {1, 2, 3};
  extra.sections.insert(extra.sections.begin() + 3, unknown);
  run_more(&s_ctx, 2000000);
  EXPECT_EQ(load(join(extra), &s_ctx), 1);
  EXPECT_EQ(print_machine(&s_ctx), s_print_at_save);
  // Listed in another order, the sections restore the same machine.
  Container reversed = c;
  std::reverse(reversed.sections.begin(), reversed.sections.end());
  run_more(&s_ctx, 2000000);
  EXPECT_EQ(load(join(reversed), &s_ctx), 1);
  EXPECT_EQ(print_machine(&s_ctx), s_print_at_save);
}

// Devices are serviced lazily, so they may stand behind the clock when a save is made; the
// save brings them up to it first, or a load (which makes them current at the restored
// clock) would lose the cycles they still owed.
TEST_F(BootState, SaveBringsTheDevicesUpToTheClock) {
  run_more(&s_ctx, 1000000);
  psx_devices_mmio_sync();  // current now
  const uint32_t csv = interrupts_get_cycles_since_vblank();
  ASSERT_LT(csv + 100, vblank_cycles);
  psx_cycle_count += 100;  // committed, not yet serviced
  Container c;
  ASSERT_TRUE(split(save(&s_ctx, true), &c));
  const Section& irq = c.sections[find_section(c, 4)];
  uint32_t saved_csv;
  memcpy(&saved_csv, irq.payload.data() + 8, 4);
  EXPECT_EQ(saved_csv, csv + 100);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), csv + 100);
}

TEST_F(BootState, IrqSectionOfEightBytesHasNoCycleWord) {
  Container c;
  ASSERT_TRUE(split(s_saved_raw, &c));
  Section& irq = c.sections[find_section(c, 4)];
  irq.payload.resize(8);
  ASSERT_EQ(load(join(c), &s_ctx), 1);
  uint32_t stat, mask;
  memcpy(&stat, irq.payload.data(), 4);
  memcpy(&mask, irq.payload.data() + 4, 4);
  EXPECT_EQ(i_stat, stat);
  EXPECT_EQ(i_mask, mask);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

// Every way a container can be damaged is refused before anything is applied.
TEST_F(BootState, DamagedContainersLeaveTheMachineAsItWas) {
  struct Damage {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Damage> cases;
  for (bool raw : {false, true}) {
    const std::vector<uint8_t>& good = raw ? s_saved_raw : s_saved_compressed;
    const std::string form = raw ? "raw " : "compressed ";
    Container c;
    ASSERT_TRUE(split(good, &c));
    size_t pos = BOOT_STATE_HEADER_BYTES;
    for (size_t i = 0; i < c.sections.size(); ++i) {
      const Section& s = c.sections[i];
      const std::string id = form + "section " + std::to_string(s.id) + ": ";
      const size_t end = pos + 16 + s.payload.size();
      // Truncated inside its header and inside its payload.
      cases.push_back({id + "cut in its header", {good.begin(), good.begin() + pos + 8}});
      cases.push_back({id + "cut in its payload", {good.begin(), good.begin() + end - 1}});
      // A length past the end of the container.
      std::vector<uint8_t> over = good;
      const uint64_t too_long = (uint64_t)(good.size() - pos - 16) + 1;
      memcpy(&over[pos + 8], &too_long, 8);
      cases.push_back({id + "length past the end", over});
      // One byte short or long for what its device takes (the dirty bitmap: not whole words).
      for (int delta : {-1, 1}) {
        Container d = c;
        std::vector<uint8_t> p = stored_payload(s);
        if (delta < 0)
          p.pop_back();
        else
          p.push_back(0);
        d.sections[i].flags = BOOT_STATE_FLAG_STORED;
        d.sections[i].payload = p;
        if (s.id != 15 || delta < 0)  // the MDEC section's size follows its contents
          cases.push_back({id + (delta < 0 ? "one byte short" : "one byte long"), join(d)});
      }
      if (s.flags == BOOT_STATE_FLAG_ZLIB) {
        // The stream's own check value broken; a prefix that does not match the stream.
        Container d = c;
        d.sections[i].payload.back() ^= 0x01;
        cases.push_back({id + "zlib check value wrong", join(d)});
        Container z = c;
        uint32_t n;
        memcpy(&n, z.sections[i].payload.data(), 4);
        n += 1;
        memcpy(z.sections[i].payload.data(), &n, 4);
        cases.push_back({id + "uncompressed length wrong", join(z)});
        Container zero = c;
        memset(zero.sections[i].payload.data(), 0, 4);
        cases.push_back({id + "uncompressed length 0", join(zero)});
      }
      Container flags = c;
      flags.sections[i].flags = 2;
      cases.push_back({id + "flags 2", join(flags)});
      if (s.id != 16) {
        Container missing = c;
        missing.sections.erase(missing.sections.begin() + i);
        cases.push_back({id + "missing", join(missing)});
      }
      pos = end;
    }
    // Contents a device refuses, early and late in the order devices take them: the devices
    // before the refusing one must be given back their state.
    Container dma = c;
    std::vector<uint8_t> dp = stored_payload(dma.sections[find_section(c, 12)]);
    dp[7 * 12 + 4 + 3] |= 0x80;  // DICR bit 31 is never stored
    dma.sections[find_section(c, 12)] = Section{12, 0, dp};
    cases.push_back({form + "DMA contents refused", join(dma)});
    Container mdec = c;
    std::vector<uint8_t> mp = stored_payload(mdec.sections[find_section(c, 15)]);
    mp[0] ^= 0xFF;  // the version word
    mdec.sections[find_section(c, 15)] = Section{15, 0, mp};
    cases.push_back({form + "MDEC contents refused", join(mdec)});
    Container cpu = c;
    std::vector<uint8_t> cp = stored_payload(cpu.sections[0]);
    memset(&cp[128], 0, 4);  // resume pc 0
    cpu.sections[0] = Section{1, 0, cp};
    cases.push_back({form + "resume pc 0", join(cpu)});
    Container r0 = c;
    std::vector<uint8_t> rp = stored_payload(r0.sections[0]);
    rp[0] = 1;
    r0.sections[0] = Section{1, 0, rp};
    cases.push_back({form + "register 0 not zero", join(r0)});
    std::vector<uint8_t> none = good;
    memset(&none[28], 0, 4);
    cases.push_back({form + "no sections", none});
  }
  run_more(&s_ctx, 2000000);
  const MachinePrint before = print_machine(&s_ctx);
  ASSERT_NE(before.digests, s_print_at_save.digests);
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(load(d.bytes, &s_ctx), 0);
    const MachinePrint after = print_machine(&s_ctx);
    ASSERT_EQ(after, before) << "changed: " << differing(after, before);
  }
  // The undamaged container still loads afterwards.
  EXPECT_EQ(load(s_saved_raw, &s_ctx), 1);
  EXPECT_EQ(print_machine(&s_ctx), s_print_at_save);
}

// A container saved to a file carries a check word over all its bytes: a byte damaged anywhere,
// a check word changed, or something that is no file at the path is refused with its line and
// the machine as it was. Files without the word (written before it existed) still load.
TEST_F(BootState, FileContainersAreCheckedWholeBeforeAnythingIsApplied) {
  char dir[] = "/tmp/boot_state_check_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/slot.pst";
  const MachinePrint at_save = print_machine(&s_ctx);
  ASSERT_EQ(boot_state_save(&s_ctx, kBios, kEntry, path.c_str()), 1);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(good.size(), size_t(BOOT_STATE_HEADER_BYTES));
  uint32_t check;
  memcpy(&check, &good[BOOT_STATE_CHECK_OFFSET], 4);
  EXPECT_NE(check, BOOT_STATE_CHECK_NONE);
  EXPECT_EQ(check, boot_state_check_word(good.data(), good.size()));

  Container c;
  ASSERT_TRUE(split(good, &c));
  size_t bitmap_at = BOOT_STATE_HEADER_BYTES;  // the first payload byte of section 14
  for (const Section& sec : c.sections) {
    if (sec.id == 14) break;
    bitmap_at += 16 + sec.payload.size();
  }
  bitmap_at += 16;
  ASSERT_LT(bitmap_at, good.size());
  const auto with = [&](size_t at, uint8_t x) {
    std::vector<uint8_t> b = good;
    b[at] ^= x;
    return b;
  };
  std::vector<uint8_t> all_ones = good;
  memset(&all_ones[BOOT_STATE_CHECK_OFFSET], 0xFF, 4);
  const std::string damaged = "boot_state: reject — the container is damaged: its check word is ";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string line;
  } cases[] = {
      {"a byte of the dirty bitmap flipped", with(bitmap_at, 0x01), damaged},
      {"the last byte flipped", with(good.size() - 1, 0x80), damaged},
      {"the section count changed", with(28, 0x01), damaged},
      {"the check word all ones", all_ones, damaged + "FFFFFFFF but its bytes give "},
  };
  run_more(&s_ctx, 2000000);
  const MachinePrint before = print_machine(&s_ctx);
  ASSERT_NE(before.digests, at_save.digests);
  const std::string bad = std::string(dir) + "/bad.pst";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::ofstream(bad, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(k.bytes.data()), std::streamsize(k.bytes.size()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load(bad.c_str(), kBios, kEntry, &s_ctx), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(k.line), std::string::npos) << err;
    EXPECT_NE(err.find("; nothing restored\n"), std::string::npos) << err;
    ASSERT_EQ(print_machine(&s_ctx), before);
  }
  // What stands at the path is named, without waiting on a FIFO.
  const std::string folder = std::string(dir) + "/folder.pst";
  const std::string fifo = std::string(dir) + "/fifo.pst";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const auto& [where, line] : {std::pair<std::string, std::string>{folder, folder + " is a directory\n"},
                                    std::pair<std::string, std::string>{fifo, fifo + " is a FIFO\n"}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load(where.c_str(), kBios, kEntry, &s_ctx), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "boot_state: reject — " + line);
    ASSERT_EQ(print_machine(&s_ctx), before);
  }
  // A container without the word loads as before.
  std::vector<uint8_t> unchecked = good;
  memset(&unchecked[BOOT_STATE_CHECK_OFFSET], 0, 4);
  std::ofstream(bad, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(unchecked.data()), std::streamsize(unchecked.size()));
  EXPECT_EQ(boot_state_load(bad.c_str(), kBios, kEntry, &s_ctx), 1);
  EXPECT_EQ(print_machine(&s_ctx), at_save);
  rmdir(folder.c_str());
  unlink(fifo.c_str());
  unlink(bad.c_str());
  unlink(path.c_str());
  rmdir(dir);
}

// A refused load says why, and that nothing was restored.
TEST_F(BootState, RefusalsNameTheirReason) {
  Container c;
  ASSERT_TRUE(split(s_saved_raw, &c));
  Container missing = c;
  missing.sections.erase(missing.sections.begin() + find_section(c, 14));
  Container dma = c;
  std::vector<uint8_t> dp = stored_payload(dma.sections[find_section(c, 12)]);
  dp[7 * 12 + 4 + 3] |= 0x80;
  dma.sections[find_section(c, 12)] = Section{12, 0, dp};
  Container flags = c;
  flags.sections[2].flags = 2;
  std::vector<uint8_t> magic = s_saved_raw;
  magic[0] ^= 1;
  const struct {
    std::vector<uint8_t> bytes;
    const char* line;
  } cases[] = {
      {join(missing), "boot_state: reject — sections missing: 14; nothing restored\n"},
      {join(dma), "boot_state: reject — section 12: the DMA refused it; nothing restored\n"},
      {join(flags), "boot_state: reject — section 3: flags 2; nothing restored\n"},
      {magic, "boot_state: reject — magic=50535843(want 50535842)\n"},
  };
  for (const auto& k : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(k.bytes, &s_ctx), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(k.line), std::string::npos) << err;
  }
}

TEST_F(BootState, RawSnapshotsCopyOnlyDirtyRows) {
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  std::vector<uint8_t> first = save(&s_ctx, true);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  std::vector<uint8_t> second = save(&s_ctx, true);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  EXPECT_EQ(first, second);

  // Three rows drawn: three copied, and the snapshot holds the new pixels.
  uint16_t* vram = gpu_get_vram();
  ASSERT_NE(vram, nullptr);
  for (uint32_t y = 100; y < 103; ++y) vram[y * 1024 + 7] ^= 0x7FFF;
  gpu_vram_dirty_mark_rows(100, 3);
  std::vector<uint8_t> third = save(&s_ctx, true);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 3u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  Container c;
  ASSERT_TRUE(split(third, &c));
  EXPECT_EQ(memcmp(c.sections[find_section(c, 8)].payload.data(), vram, 1048576), 0);

  // A load makes the loaded picture the mirror: the next raw snapshot is incremental.
  ASSERT_EQ(load(first, &s_ctx), 1);
  save(&s_ctx, true);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);

  // A compressed save reads the whole picture back.
  save(&s_ctx, false);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  gpu_vram_dirty_set_tracking(0);
  boot_state_vram_mirror_reset();
}

// The one-shot capture at game start writes once, and only when armed.
TEST_F(BootState, CaptureWritesOnceWhenArmed) {
  char dir[] = "/tmp/boot_state_capture_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/start.pst";
  boot_state_trigger_capture(&s_ctx);  // not armed: nothing
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  boot_state_set_capture(path.c_str(), kBios, kEntry);
  const MachinePrint at_capture = print_machine(&s_ctx);
  boot_state_trigger_capture(&s_ctx);
  ASSERT_EQ(access(path.c_str(), F_OK), 0);
  run_more(&s_ctx, 1000000);
  ASSERT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &s_ctx), 1);
  EXPECT_EQ(print_machine(&s_ctx), at_capture);
  remove(path.c_str());
  boot_state_trigger_capture(&s_ctx);  // already used
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  rmdir(dir);
}

TEST(BootStateWriter, OutPointersAreRequired) {
  CPUState ctx{};
  uint8_t* b = reinterpret_cast<uint8_t*>(1);
  size_t n = 5;
  EXPECT_EQ(boot_state_save_buffer(&ctx, 0, 0, nullptr, &n), 0);
  EXPECT_EQ(boot_state_save_buffer_raw(&ctx, 0, 0, &b, nullptr), 0);
  EXPECT_EQ(boot_state_save_buffer(nullptr, 0, 0, &b, &n), 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(n, 0u);
}

}  // namespace
