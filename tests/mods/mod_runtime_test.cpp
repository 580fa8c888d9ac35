// The mod runtime's start-up and commit over disc images the tests make (.iso, .bin with its
// cue sheet, and a .chd made from it): image hashes, the track file behind a cue sheet, the
// stock ranges that overlays name, the sector indexes of a plan, failed resolutions, and
// derived discs built by the system's xdelta3 into the cache and reused from it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "disc_fixtures.h"
#include "mod_runtime_fixtures.h"
#include "mod_test_files.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "tests/support/ci.h"
#include "tests/support/scoped_env.h"

namespace fs = std::filesystem;
namespace df = disc_fixtures;
using namespace PSXTrelvikV4;

namespace {

const std::string kGame = "TEST-001";
// The runtime keeps this address without its top three bits, as 0x00010000.
constexpr uint32_t kEntry = 0x80010000;

std::string sha(const std::vector<uint8_t>& bytes) {
  return fingerprint_text(bytes);
}

// There is no bounds check: at + n must not pass the end of the bytes.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  return std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + n));
}

using EnvVar = test_env::ScopedEnv;

constexpr uint32_t kSectors = 301;
// 100 bytes from here cross from one user block into the next, in the patterned sectors.
constexpr uint64_t kAcross = uint64_t(kSectors - 10) * 2048 - 50;

// One small volume as each kind of image. The CHD needs chdman; without it chd is empty.
struct Images {
  df::TempDir dir;
  // The same sectors twice: iso holds 2,048 bytes of user data for each, raw the full 2,352 with
  // headers and error-correction bytes.
  std::vector<uint8_t> iso, raw;
  fs::path iso_path, bin_path, cue_path, chd_path;
  std::string chd_log;

  // The order matters: the volume is padded first, and the raw form, the bin with its cue and the
  // CHD are then derived from it, so their hashes and ranges can be worked out from the two
  // vectors.
  Images() {
    iso = df::sample_iso();
    // The CHD decoder refuses images of very few hunks; a few hundred sectors open. The
    // sectors after the volume hold a pattern, so that every range of them hashes apart.
    const size_t volume = iso.size();
    iso.resize(size_t(kSectors) * MOD_DISC_USER_SECTOR_BYTES, 0);
    // i * 7 alone repeats every 256 bytes, which would make the padded sectors alike. Adding i /
    // 251 shifts the pattern by one every 251 bytes, so a range read from the wrong sector is
    // noticed.
    for (size_t i = volume; i < iso.size(); ++i) iso[i] = uint8_t(i * 7 + i / 251);
    raw = df::raw_of(iso);
    iso_path = dir / "disc.iso";
    bin_path = dir / "disc.bin";
    cue_path = dir / "disc.cue";
    df::write_bytes(iso_path, iso);
    std::string error;
    // A constructor cannot use gtest's fatal assertions, so a failure is thrown.
    if (!mkdisc::write_bin_cue(bin_path.string(), cue_path.string(), iso, &error))
      throw std::runtime_error(error);
    // chd_path is set only after chdman has succeeded, and an empty path is what the tests check.
    // The log is kept for the skip message.
    if (!df::chdman_path().empty() && df::make_chd(cue_path, dir / "disc.chd", &chd_log))
      chd_path = dir / "disc.chd";
  }
};

// Made on first use and shared by the tests of this process. Treat the files as read-only, because
// later tests compare them with the vectors in memory.
const Images& images() {
  static const std::unique_ptr<Images> s_images = std::make_unique<Images>();
  return *s_images;
}

// A macro, so that the skip or failure is raised in the body of the calling test, where it can end
// that test.
#define REQUIRE_CHD()                                                                            \
  do {                                                                                           \
    if (images().chd_path.empty()) {                                                             \
      const std::string why = df::chdman_path().empty() ? "chdman (mame-tools) is not installed" \
                                                        : "chdman failed: " + images().chd_log;  \
      SKIP_OR_FAIL_IN_CI("the CHD cases cannot run: " << why);                                   \
    }                                                                                            \
  } while (0)

#define REQUIRE_XDELTA3()                                                     \
  do {                                                                        \
    if (mods_test::xdelta3_path().empty())                                    \
      SKIP_OR_FAIL_IN_CI("xdelta3 is not installed (scripts/setup-deps.sh)"); \
  } while (0)

// A scratch folder with a mods folder and a game executable, and the runtime started on it.
struct Folder {
  // Must stay the first member: the initialisers of mods and exe below already use the folder.
  mods_test::TempDir dir;
  fs::path mods = dir.path() / "mods";
  fs::path exe = dir.write("game.exe", "PS-X EXE of the test game");

  // Starts the one runtime that state() exposes, so a second start within a test, or in the next
  // test, replaces what the previous one left.
  bool start(std::string* error = nullptr) const {
    return mod_runtime_initialize(mods, kGame, kEntry, exe, error);
  }
  // Has to run before start(), which reads this file.
  void enable_in_state(const std::string& id) const {
    dir.write("mods/state.toml",
              "format_version = 2\n\n[[package]]\nid = \"" + id + "\"\nenabled = true\n");
  }
};

// Without a disc hash the target matches by game id alone; with one, the package is also bound to
// a single disc image. The text ends in a newline, so feature, overlay and patch tables can be
// appended directly.
std::string package_head(const std::string& id, const std::string& disc_sha256 = "") {
  return "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
         "\"\n\n[[target]]\ngame_id = \"" + kGame + "\"\n" +
         (disc_sha256.empty() ? "" : "disc_sha256 = \"" + disc_sha256 + "\"\n");
}

// Enabled by default, so packages with this feature take part in a commit without any entry in
// state.toml.
const std::string kMainFeature =
    "\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n";

// Two different hashes: sha256 covers the payload file itself, while expected_sha256 covers the
// stock bytes that the payload would hide, a range as long as the payload. When the second is
// empty, the key is left out and the stock range goes unchecked.
std::string overlay_entry(const char* target, uint64_t offset, const std::vector<uint8_t>& payload,
                          const std::string& file, const std::string& expected = "") {
  return std::string("\n[[overlay]]\nfeature = \"main\"\ntarget = \"") + target +
         "\"\noffset = " + std::to_string(offset) + "\nfile = \"" + file + "\"\nsha256 = \"" +
         sha(payload) + "\"\n" +
         (expected.empty() ? "" : "expected_sha256 = \"" + expected + "\"\n");
}

// expected and replace are hex text, for example "00" and "01" for a single byte.
std::string disc_write(const char* target, uint64_t offset, const char* expected,
                       const char* replace) {
  return std::string("\n[[patch]]\nfeature = \"main\"\ntarget = \"") + target +
         "\"\noffset = " + std::to_string(offset) + "\nexpected = \"" + expected +
         "\"\nreplace = \"" + replace + "\"\n";
}

// An overlay entry without a package behind it. The payload bytes are filler: the stock check
// depends on their count, the offset, the target and the expected hash. The two names open its
// message as "pkg/feat".
ModResolution::Overlay overlay(ModPatchTarget target, uint64_t offset, size_t length,
                               const std::string& expected) {
  ModResolution::Overlay o;
  o.target = target;
  o.offset = offset;
  o.payload.assign(length, 0xEE);
  o.expected_sha256 = expected;
  o.package = "pkg";
  o.feature = "feat";
  return o;
}

// ---- Hashes and cue sheets ----

TEST(ModImageHash, EveryImageKind) {
  const Images& im = images();
  struct Case {
    const char* name;
    fs::path path;
    std::string hash;
  };
  const std::vector<Case> cases = {
      {"iso", im.iso_path, sha(im.iso)},
      {"cue sheet: its data track", im.cue_path, sha(im.raw)},
      {"bare bin beside its cue: as the cue", im.bin_path, sha(im.raw)},
      {"empty path: nothing to hash", fs::path(), ""},
  };
  for (const Case& c : cases) {
    // The stale text matters for the empty path, which must succeed and still clear the old hash.
    std::string hash = "stale", error;
    EXPECT_TRUE(sha256_file(c.path, hash, &error)) << c.name << ": " << error;
    EXPECT_EQ(hash, c.hash) << c.name;
    EXPECT_EQ(error, "") << c.name;
  }
}

TEST(ModImageHash, ChdIsItsRawSectorsInOrder) {
  REQUIRE_CHD();
  std::string hash, error;
  // The hash is taken over the decoded sectors and not over the CHD file, so a package bound to a
  // disc hash accepts the disc as a cue/bin and as a CHD alike.
  ASSERT_TRUE(sha256_file(images().chd_path, hash, &error)) << error;
  EXPECT_EQ(hash, sha(images().raw));
}

TEST(ModImageHash, Failures) {
  mods_test::TempDir dir;
  const fs::path junk_chd = dir.write("junk.chd", "not a chd");
  fs::create_directories(dir.path() / "folder.iso");
  // Opening a FIFO for reading waits for a writer, and none comes here. The runtime has to
  // recognise it by its file type, or this test would hang.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.iso").c_str(), 0644), 0);
  struct Case {
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir.path() / "missing.iso",
       "cannot fingerprint image: " + (dir.path() / "missing.iso").string()},
      {dir.path() / "folder.iso",
       "cannot fingerprint image: " + (dir.path() / "folder.iso").string() + " (it is a directory)"},
      {dir.path() / "fifo.iso", "cannot fingerprint image: " + (dir.path() / "fifo.iso").string() + " (it is a FIFO)"},
      {junk_chd, "cannot decode image fingerprint: " + junk_chd.string()},
  };
  for (const Case& c : cases) {
    std::string hash = "stale", error;
    EXPECT_FALSE(sha256_file(c.path, hash, &error)) << c.path;
    EXPECT_EQ(error, c.error);
    // A failure clears the hash too, so an earlier image's hash cannot be taken for this one's.
    EXPECT_EQ(hash, "") << c.path;
    EXPECT_FALSE(sha256_file(c.path, hash, nullptr)) << "without an error text";
  }
}

// The first FILE line with a complete name wins, and a relative name is resolved against the
// sheet's folder. The images named in the table do not exist, so the answer comes from the sheet's
// text alone, and ".." is resolved in the text too: "sub/../up/./disc.bin" becomes up/disc.bin.
TEST(ModCueSource, FirstFileEntryBesideTheSheet) {
  mods_test::TempDir dir;
  const fs::path d = dir.path();
  struct Case {
    const char* name;
    std::string sheet;
    fs::path source;
  };
  const std::vector<Case> cases = {
      {"quoted, blanks kept", "FILE \"My Disc (Track 1).bin\" BINARY\n",
       d / "My Disc (Track 1).bin"},
      {"unquoted ends at a blank", "FILE disc.bin BINARY\n", d / "disc.bin"},
      {"lower-case keyword, tabs", "  \tfile\tdisc.bin\tBINARY\n", d / "disc.bin"},
      {"unclosed quote passed over", "FILE \"broken.bin BINARY\nFILE next.bin BINARY\n",
       d / "next.bin"},
      {"other lines first", "REM FILE x\nCATALOG 0\nFILE\nFILE   \nFIL\nFILE a.bin BINARY\n",
       d / "a.bin"},
      {"line ends CRLF", "FILE crlf.bin\r\n", d / "crlf.bin"},
      {"normalised", "FILE \"sub/../up/./disc.bin\" BINARY\n", d / "up" / "disc.bin"},
      {"absolute stays absolute", "FILE \"/elsewhere/disc.bin\" BINARY\n", "/elsewhere/disc.bin"},
  };
  for (const Case& c : cases) {
    const fs::path cue = dir.write("case.cue", c.sheet);
    std::string error;
    EXPECT_EQ(raw_image_path(cue, error), c.source) << c.name;
    EXPECT_EQ(error, "") << c.name;
  }
  std::string error;
  // A path without the .cue extension comes back unchanged, and here the file does not even exist.
  EXPECT_EQ(raw_image_path(d / "plain.iso", error), d / "plain.iso") << "not a cue sheet";
  const fs::path upper = dir.write("UPPER.CUE", "FILE up.bin BINARY\n");
  EXPECT_EQ(raw_image_path(upper, error), d / "up.bin") << "the extension in any case";
  // Neither line gives a name: the first is no FILE line and the quote in the second is never
  // closed. The result is an empty path and an error naming the sheet.
  const fs::path empty = dir.write("none.cue", "TRACK 01 MODE2/2352\nFILE \"open\n");
  EXPECT_EQ(raw_image_path(empty, error), fs::path());
  EXPECT_EQ(error, "disc CUE has no source file: " + empty.string());
  EXPECT_EQ(raw_image_path(d / "missing.cue", error), fs::path());
  EXPECT_EQ(error, "cannot open disc CUE: " + (d / "missing.cue").string());
}

// ---- Stock ranges ----

TEST(ModStockOverlays, RangesOfEveryImageKind) {
  const Images& im = images();
  // 301 sectors make 616,448 user bytes and 707,952 raw bytes. The two targets have separate
  // limits, so each gets one case ending exactly at its limit and one reaching a byte further.
  const uint64_t user_end = im.iso.size();
  const uint64_t raw_end = im.raw.size();
  // One hash serves the iso, the bin and the cue, because a user offset counts user data only.
  // kAcross is 595,918, which is byte 1,998 of sector 290. In the raw image that is 290 * 2,352 +
  // 24 + 1,998 = 684,102, and after 50 bytes the read has to jump over the trailer and the next
  // sector's header.
  const std::string across = sha(slice(im.iso, kAcross, 100));
  struct Case {
    const char* name;
    fs::path disc;
    ModResolution::Overlay o;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"user data on the raw image, from byte 24 of each sector", im.bin_path,
       overlay(ModPatchTarget::disc_user, kAcross, 100, across), ""},
      {"user data through the cue sheet", im.cue_path,
       overlay(ModPatchTarget::disc_user, kAcross, 100, across), ""},
      {"user data on a 2,048-byte image, directly", im.iso_path,
       overlay(ModPatchTarget::disc_user, kAcross, 100, across), ""},
      {"raw bytes, headers included", im.bin_path,
       overlay(ModPatchTarget::disc_raw, kAcross, 40, sha(slice(im.raw, kAcross, 40))), ""},
      {"user range ending at the image's end", im.bin_path,
       overlay(ModPatchTarget::disc_user, user_end - 100, 100,
               sha(slice(im.iso, user_end - 100, 100))),
       ""},
      {"raw range ending at the image's end", im.bin_path,
       overlay(ModPatchTarget::disc_raw, raw_end - 100, 100,
               sha(slice(im.raw, raw_end - 100, 100))),
       ""},
      {"user range one byte further", im.bin_path,
       overlay(ModPatchTarget::disc_user, user_end - 100, 101, across),
       "overlay expected range exceeds stock image"},
      {"raw range one byte further", im.bin_path,
       overlay(ModPatchTarget::disc_raw, raw_end - 100, 101, across),
       "overlay expected range exceeds stock image"},
      {"on the iso one byte further", im.iso_path,
       overlay(ModPatchTarget::disc_user, user_end - 100, 101, across),
       "overlay expected range exceeds stock image"},
      {"other stock bytes", im.bin_path,
       overlay(ModPatchTarget::disc_user, kAcross + 1, 100, across),
       "pkg/feat: stock overlay range checksum failed"},
      {"no expected hash: not checked, even past the end", im.bin_path,
       overlay(ModPatchTarget::disc_user, user_end * 4, 10, ""), ""},
  };
  for (const Case& c : cases) {
    ModResolution plan;
    plan.overlays = {c.o};
    std::string error;
    // A row passes exactly when its error text is empty, so the return value and the message are
    // held to the same column.
    EXPECT_EQ(check_stock_overlays(plan, c.disc, error), c.error.empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(ModStockOverlays, FirstFailureStands) {
  mods_test::TempDir dir;
  // The sheet can be read but the image it names is absent, so the message has to name the image
  // and not the sheet.
  const fs::path cue = dir.write("lost.cue", "FILE lost.bin BINARY\n");
  ModResolution plan;
  // Both overlays would fail, yet the message is a single one: checking stops at the first failure
  // and errors are not joined.
  plan.overlays = {overlay(ModPatchTarget::disc_user, 0, 4, std::string(64, 'a')),
                   overlay(ModPatchTarget::disc_user, 0, 4, std::string(64, 'b'))};
  std::string error;
  EXPECT_FALSE(check_stock_overlays(plan, cue, error));
  EXPECT_EQ(error, "cannot open stock image range: " + (dir.path() / "lost.bin").string());
  // Here the sheet itself is missing. The new message replaces the one left from the call before.
  EXPECT_FALSE(check_stock_overlays(plan, dir.path() / "gone.cue", error));
  EXPECT_EQ(error, "cannot open disc CUE: " + (dir.path() / "gone.cue").string());
}

TEST(ModStockOverlays, ChdSectors) {
  REQUIRE_CHD();
  const Images& im = images();
  // The end case starts 10 bytes before the end of the user data and asks for 11, so its last byte
  // would fall into a sector that the CHD does not have.
  const uint64_t sectors = im.iso.size() / MOD_DISC_USER_SECTOR_BYTES;
  struct Case {
    const char* name;
    ModResolution::Overlay o;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"user data across two sectors",
       overlay(ModPatchTarget::disc_user, kAcross, 100, sha(slice(im.iso, kAcross, 100))), ""},
      {"raw bytes across two sectors",
       overlay(ModPatchTarget::disc_raw, kAcross, 100, sha(slice(im.raw, kAcross, 100))), ""},
      {"past the last sector",
       overlay(ModPatchTarget::disc_user, sectors * MOD_DISC_USER_SECTOR_BYTES - 10, 11,
               std::string(64, 'a')),
       "overlay expected range exceeds stock CHD"},
      {"other stock bytes", overlay(ModPatchTarget::disc_raw, 0, 16, std::string(64, 'a')),
       "pkg/feat: stock overlay range checksum failed"},
  };
  for (const Case& c : cases) {
    ModResolution plan;
    plan.overlays = {c.o};
    std::string error;
    EXPECT_EQ(check_stock_overlays(plan, im.chd_path, error), c.error.empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  ModResolution plan;
  plan.overlays = {overlay(ModPatchTarget::disc_user, 0, 4, std::string(64, 'a'))};
  std::string error;
  // A missing CHD fails when it is opened, before a range is looked at, and has its own wording.
  EXPECT_FALSE(check_stock_overlays(plan, im.dir / "absent.chd", error));
  EXPECT_EQ(error, "cannot open stock CHD range: " + (im.dir / "absent.chd").string());
}

// ---- Start-up and commit ----

TEST(ModRuntimeCommit, OverlayCheckedOnEveryImageKind) {
  const Images& im = images();
  const std::vector<uint8_t> payload(100, 0x5A);
  struct Case {
    const char* name;
    fs::path disc;
    std::string disc_hash;
    bool needs_chd;
  };
  const std::vector<Case> cases = {
      {"iso", im.iso_path, sha(im.iso), false},
      {"cue/bin", im.cue_path, sha(im.raw), false},
      {"chd", im.chd_path, sha(im.raw), true},
  };
  for (const Case& c : cases) {
    // Only this row is dropped, so the iso and cue rows still count where chdman is absent; under
    // CI the gap is a failure.
    if (c.needs_chd && im.chd_path.empty()) {
      if (in_ci()) ADD_FAILURE() << "the CHD commit cannot run: chdman is missing or failed";
      continue;
    }
    for (const bool stock_matches : {true, false}) {
      Folder f;
      // Two bytes further on are genuine stock bytes of the same length, so the hash is well
      // formed and belongs to the wrong range. Only a comparison with the disc can reject it.
      const std::string expected = sha(slice(im.iso, stock_matches ? kAcross : kAcross + 2, 100));
      mods_test::write_package(
          f.mods, "ovl",
          package_head("ovl", c.disc_hash) + kMainFeature +
              overlay_entry("disc_user", kAcross, payload, "payload.bin", expected),
          {{"payload.bin", payload}});
      ASSERT_TRUE(f.start());
      // A marker that shows whether commit writes to the caller's text; it must do so only on
      // failure.
      std::string error = "untouched";
      EXPECT_EQ(mod_runtime_commit(c.disc, &error), stock_matches) << c.name;
      const RuntimeMods& mods = state();
      // Holds in both outcomes: the disc is hashed to resolve the plan, before the overlays are
      // checked against its bytes.
      EXPECT_EQ(mods.disc_sha256, c.disc_hash) << c.name;
      if (stock_matches) {
        EXPECT_EQ(error, "untouched") << c.name << ": no message on success";
        ASSERT_TRUE(mods.active_plan.ok) << c.name;
        EXPECT_EQ(mods.active_plan.overlays.size(), 1u) << c.name;
        EXPECT_EQ(mod_runtime_fingerprint(), mods.active_plan.fingerprint);
        EXPECT_TRUE(fs::exists(f.mods / "state.toml")) << c.name << ": the selection is saved";
      } else {
        EXPECT_EQ(error, "ovl/main: stock overlay range checksum failed") << c.name;
        EXPECT_EQ(mods.error, error);
        // The two plans part here. preview_plan shows the latest resolution, while active_plan
        // takes over only after the stock bytes have been checked too.
        EXPECT_FALSE(mods.active_plan.ok) << c.name;
        EXPECT_TRUE(mods.preview_plan.ok) << c.name << ": the resolution itself succeeded";
      }
      // An overlay does not create a new image, so there is no path to mount in place of the stock
      // disc.
      EXPECT_TRUE(mod_runtime_effective_disc_path().empty()) << c.name;
    }
  }
}

TEST(ModRuntimeCommit, SectorIndexes) {
  Folder f;
  const Images& im = images();
  // The user overlay covers bytes 4,000 to 8,999. The raw one has two bytes, 4,703 and 4,704,
  // which are the last byte of raw sector 1 and the first of raw sector 2.
  const std::vector<uint8_t> user(5000, 0x01), raw(2, 0x02);
  mods_test::write_package(
      f.mods, "idx",
      package_head("idx", sha(im.iso)) + kMainFeature +
          overlay_entry("disc_user", 4000, user, "user.bin") +
          overlay_entry("disc_raw", 2 * MOD_DISC_RAW_SECTOR_BYTES - 1, raw, "raw.bin") +
          disc_write("disc_user", 4095, "00", "01") + disc_write("disc_raw", 4095, "00", "03"),
      {{"user.bin", user}, {"raw.bin", raw}});
  ASSERT_TRUE(f.start());
  std::string error;
  ASSERT_TRUE(mod_runtime_commit(im.iso_path, &error)) << error;
  const RuntimeMods& mods = state();
  ASSERT_EQ(mods.active_plan.writes.size(), 2u);
  ASSERT_EQ(mods.active_plan.overlays.size(), 2u);
  // The order of the plan's lists is not taken for granted. The user entry is looked up by its
  // target, and with two entries the raw one is at 1 minus that index.
  const size_t user_write = mods.active_plan.writes[0].target == ModPatchTarget::disc_user ? 0 : 1;
  const size_t user_overlay =
      mods.active_plan.overlays[0].target == ModPatchTarget::disc_user ? 0 : 1;
  // 4,000 / 2,048 = 1 and 8,999 / 2,048 = 4; 4,095 lies in user sector 1 and in raw sector 1.
  const ModSectorIndex user_overlays = {
      {1, {user_overlay}}, {2, {user_overlay}}, {3, {user_overlay}}, {4, {user_overlay}}};
  const ModSectorIndex raw_overlays = {{1, {1 - user_overlay}}, {2, {1 - user_overlay}}};
  // Each index maps a sector number to positions in the plan's overlay or write list. User and raw
  // sectors are numbered by different sizes, hence the separate maps.
  EXPECT_EQ(mods.user_overlay_sectors, user_overlays);
  EXPECT_EQ(mods.raw_overlay_sectors, raw_overlays);
  EXPECT_EQ(mods.user_write_sectors, (ModSectorIndex{{1, {user_write}}}));
  EXPECT_EQ(mods.raw_write_sectors, (ModSectorIndex{{1, {1 - user_write}}}));
}

// Hashing is tied to the path, not to the contents: a commit with the disc already known keeps its
// hash, and another path replaces it.
TEST(ModRuntimeCommit, SamePathHashedOnce) {
  Folder f;
  const fs::path disc = f.dir.write("disc.iso", "first image");
  const fs::path other = f.dir.write("other.iso", "second image");
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(mod_runtime_commit(disc, nullptr));
  EXPECT_EQ(state().disc_sha256, fingerprint_text(std::string_view("first image")));
  EXPECT_EQ(state().stock_disc_path, disc);
  // Rewriting the file under the same name is what tells a kept hash from a fresh one.
  f.dir.write("disc.iso", "changed since");
  ASSERT_TRUE(mod_runtime_commit(disc, nullptr));
  EXPECT_EQ(state().disc_sha256, fingerprint_text(std::string_view("first image")))
      << "the second commit of one path does not hash it again";
  ASSERT_TRUE(mod_runtime_commit(other, nullptr));
  EXPECT_EQ(state().disc_sha256, fingerprint_text(std::string_view("second image")));
  // The commit still succeeds with no mods to apply, but the previous disc's hash must not
  // survive.
  ASSERT_TRUE(mod_runtime_commit(f.dir.path() / "gone.iso", nullptr));
  EXPECT_EQ(state().disc_sha256, "") << "an image that cannot be hashed has no hash";

  // A cue sheet and the image it owns are one disc: the launcher commits with the one, the
  // front end with the other, and the plan is resolved against one disc hashed once.
  const fs::path bin = f.dir.write("game.bin", std::string(4 * 2352, 'a'));
  const fs::path cue =
      f.dir.write("game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  ASSERT_TRUE(mod_runtime_commit(cue, nullptr));
  const std::string hash = state().disc_sha256;
  EXPECT_EQ(hash, fingerprint_text(std::string_view(std::string(4 * 2352, 'a'))));
  // New contents of the same size: a second hashing would give another value and fail the last
  // check.
  f.dir.write("game.bin", std::string(4 * 2352, 'b'));
  // Committing with the bin must be recognised as the disc already known through its sheet, so the
  // stored path stays the cue.
  ASSERT_TRUE(mod_runtime_commit(bin, nullptr));
  EXPECT_EQ(state().stock_disc_path, cue);
  EXPECT_EQ(state().disc_sha256, hash) << "not hashed again";
}

// Packages x and y depend on packages that are not installed. They have no feature that is on by
// default, so the first commit ignores them and succeeds; only the selections set further down
// bring their errors out.
TEST(ModRuntimeCommit, FailedResolutionKeepsThePlanInForce) {
  Folder f;
  mods_test::write_package(f.mods, "good",
                           package_head("good") + kMainFeature +
                               "\n[[patch]]\nfeature = \"main\"\ntarget = "
                               "\"main_exe\"\naddress = 0x80010000\nexpected = "
                               "\"00\"\nreplace = \"01\"\n");
  for (const char* id : {"x", "y"})
    mods_test::write_package(f.mods, id,
                             package_head(id) + "\n[[dependency]]\nid = \"missing-" + id + "\"\n");
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(mod_runtime_commit(images().iso_path, nullptr));
  const std::string fingerprint = mod_runtime_fingerprint();
  // Ensures that there is a real fingerprint to keep; two empty texts would also compare equal
  // later.
  ASSERT_EQ(fingerprint.size(), 64u);
  // The selections are changed in memory, without state.toml or a new start, so the next commit
  // has to resolve again.
  state().manager.selections["x"].enabled = true;
  state().manager.selections["y"].enabled = true;
  std::string error;
  EXPECT_FALSE(mod_runtime_commit(images().iso_path, &error));
  // Errors of a resolution are all collected and joined by newlines, unlike the stock check, which
  // stops at its first.
  EXPECT_EQ(error, "x requires enabled package missing-x\ny requires enabled package missing-y");
  EXPECT_EQ(state().error, error);
  EXPECT_EQ(mod_runtime_fingerprint(), fingerprint) << "the old plan stays";
  EXPECT_EQ(state().active_plan.writes.size(), 1u);
  EXPECT_FALSE(state().preview_plan.ok) << "the preview shows the new resolution";
  EXPECT_EQ(state().preview_plan.errors.size(), 2u);
  // The next good commit empties the error.
  state().manager.selections.erase("x");
  state().manager.selections.erase("y");
  ASSERT_TRUE(mod_runtime_commit(images().iso_path, &error));
  EXPECT_EQ(state().error, "");
}

TEST(ModRuntimeStart, StartsCleanAndHashesTheExecutable) {
  Folder f;
  ASSERT_TRUE(f.start());
  EXPECT_EQ(state().exe_sha256, fingerprint_text(std::string_view("PS-X EXE of the test game")));
  // The mask drops the segment bits, so 0x80010000 is kept as the physical address 0x00010000.
  EXPECT_EQ(state().entry_address, kEntry & 0x1FFFFFFFu);
  EXPECT_EQ(state().game_id, kGame);
  // Written after the first start, so the package counted at the end proves that a new start scans
  // the folder again.
  mods_test::write_package(f.mods, "good", package_head("good") + kMainFeature);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(mod_runtime_commit(images().iso_path, nullptr));
  // Set by hand, as a game in progress might leave them. The next start must clear them together
  // with the plan and the disc, or the new session would begin with the old one's progress.
  state().main_plan_done = state().disc_patches_enabled = state().disc_plan_rejected = true;
  // With the file gone, the hash must become empty and not keep the value of the first start.
  fs::remove(f.exe);
  ASSERT_TRUE(f.start()) << "an executable that cannot be hashed is no failure";
  const RuntimeMods& mods = state();
  EXPECT_EQ(mods.exe_sha256, "");
  EXPECT_EQ(mods.error, "");
  EXPECT_FALSE(mods.active_plan.ok);
  EXPECT_TRUE(mods.stock_disc_path.empty());
  EXPECT_EQ(mods.disc_sha256, "");
  EXPECT_FALSE(mods.main_plan_done || mods.disc_patches_enabled || mods.disc_plan_rejected);
  EXPECT_TRUE(mods.initialized);
  EXPECT_EQ(mods.manager.packages.count("good"), 1u);
}

// Start-up names in one line the choices that no installed package takes (and keeps them: the
// commit writes them back whole), and removes the staging folders of installs whose run is gone.
TEST(ModRuntimeStart, KeptChoicesAreNamedAndAbandonedInstallsRemoved) {
  Folder f;
  mods_test::write_package(f.mods, "good", package_head("good") + kMainFeature);
  fs::create_directories(f.mods / "packages" / "broken" / "1.0.0");
  // The link points to itself, so opening it fails. The folder still exists, which is why this
  // package is reported as one that could not be loaded while no.such counts as not installed.
  fs::create_symlink("manifest.toml", f.mods / "packages" / "broken" / "1.0.0" / "manifest.toml");
  // Written in the exact layout and package order that saving produces, because the last check
  // compares the file byte for byte.
  const std::string lines =
      "format_version = 2\n"
      "\n[[package]]\nid = \"broken\"\nenabled = true\n[package.values]\nlevel = \"3\"\n"
      "\n[[package]]\nid = \"good\"\n"
      "\n[[package]]\nid = \"no.such\"\nenabled = true\n[package.values]\nlevel = \"3\"\n";
  f.dir.write("mods/state.toml", lines);
  // A child that ends at once and is then waited for supplies the number of a process that is no
  // longer running. _exit keeps it from flushing the output buffers copied from the test or
  // running its exit handlers.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // The folder name ends in the process number of the installing run, by which the start can tell
  // that the run is gone.
  const fs::path abandoned = f.mods / ".staging" / ("install-7-" + std::to_string(long(child)));
  fs::create_directories(abandoned / "half");

  testing::internal::CaptureStderr();
  ASSERT_TRUE(f.start());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "psxtrelvik: mods: package broken 1.0.0 could not be loaded: error opening file (it is a "
            "link that loops and never reaches a file) (" +
                (f.mods / "packages/broken/1.0.0/manifest.toml").string() +
                ")\npsxtrelvik: mods: the choices for broken (could not be loaded) and no.such (not "
                "installed) are kept in " +
                (f.mods / "state.toml").string() +
                "; they apply again once the package is installed or mended\n");
  EXPECT_FALSE(fs::exists(abandoned));
  std::string error;
  ASSERT_TRUE(mod_runtime_commit(images().iso_path, &error)) << error;
  // The commit saves the state, and the choices of the two packages it could not use must come
  // through with their values.
  EXPECT_EQ(mods_test::read_text(f.mods / "state.toml"), lines);
}

TEST(ModRuntimeStart, FailedStartLeavesModsOff) {
  Folder f;
  // A format version that the reader does not accept makes the start itself fail.
  f.dir.write("mods/state.toml", "format_version = 9\n");
  std::string error;
  EXPECT_FALSE(f.start(&error));
  // rfind with position 0 is a starts-with test: the message must open with the file's path, and
  // the wording after it is left free.
  EXPECT_EQ(error.rfind((f.mods / "state.toml").string() + ": ", 0), 0u) << error;
  EXPECT_EQ(state().error, error);
  EXPECT_FALSE(state().initialized);
  error = "untouched";
  EXPECT_TRUE(mod_runtime_commit(images().iso_path, &error)) << "a commit without mods succeeds";
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(state().stock_disc_path.empty()) << "and changes nothing";
  EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
  // Neither the failed start nor the commit after it may create the cache folder.
  EXPECT_FALSE(fs::exists(f.mods / "cache"));
}

// Covers both states of the runtime: before a successful start, clearing succeeds silently and
// only empties the error text; afterwards it drops the plans, the sector indexes and the progress
// flags, but keeps the disc and its hash.
TEST(ModRuntimeNetplay, ClearDropsThePlans) {
  Folder f;
  f.dir.write("mods/state.toml", "format_version = 9\n");
  ASSERT_FALSE(f.start());
  std::string error = "stale";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing to clear before start-up";
  EXPECT_EQ(error, "");

  // Removing the unreadable state lets the same folder start properly.
  fs::remove(f.mods / "state.toml");
  mods_test::write_package(
      f.mods, "good",
      package_head("good") + kMainFeature + disc_write("disc_user", 16, "00", "01"));
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(mod_runtime_commit(images().iso_path, nullptr));
  // Makes sure there is an index entry to drop; otherwise the emptiness checked after clearing
  // would prove nothing.
  ASSERT_FALSE(state().user_write_sectors.empty());
  state().disc_patches_enabled = state().disc_plan_rejected = state().main_plan_done = true;
  error = "stale";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
  // Clearing a second time is harmless and prints its line again, and the error pointer may be
  // null.
  EXPECT_TRUE(mod_runtime_clear_for_netplay(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "psxtrelvik: mods cleared for netplay (vanilla session)\n"
            "psxtrelvik: mods cleared for netplay (vanilla session)\n");
  EXPECT_EQ(error, "");
  const RuntimeMods& mods = state();
  EXPECT_FALSE(mods.active_plan.ok);
  EXPECT_FALSE(mods.preview_plan.ok);
  EXPECT_TRUE(mods.user_write_sectors.empty());
  EXPECT_FALSE(mods.disc_patches_enabled || mods.disc_plan_rejected || mods.main_plan_done);
  EXPECT_EQ(mods.stock_disc_path, images().iso_path) << "the disc and its hash stay";
  EXPECT_EQ(mods.disc_sha256, sha(images().iso));
  EXPECT_TRUE(mods.initialized);
}

// ---- Derived discs ----

// The stock disc is the cue/bin image; the derived one differs in 16 bytes of its second sector.
struct Derived {
  // Declared before decoder_link, whose initialiser uses this folder.
  Folder f;
  std::vector<uint8_t> target;
  std::vector<uint8_t> patch;
  fs::path decoder_link =
      f.dir.path() / "xdelta3";  // beside the mods folder, as beside the program

  Derived() {
    target = images().raw;
    // The changed bytes are 2,452 to 2,467 of the raw image. The size stays the same, so stock and
    // derived disc can be told apart only by their contents.
    for (size_t i = 0; i < 16; ++i) target[MOD_DISC_RAW_SECTOR_BYTES + 100 + i] = uint8_t(0xA0 + i);
    const fs::path target_path = f.dir.path() / "target.bin";
    const fs::path patch_path = f.dir.path() / "disc.vcdiff";
    df::write_bytes(target_path, target);
    // The patch is encoded against the bin and not the cue, because the decoder is later given the
    // sheet's data track as its source.
    if (!mods_test::make_vcdiff(images().bin_path, target_path, patch_path))
      throw std::runtime_error("xdelta3 -e failed");
    // Read back because the manifest must carry the hash of the patch as it was really written.
    patch = df::read_bytes(patch_path);
    mods_test::write_package(f.mods, "dd",
                             mods_test::derived_disc_manifest("dd", kGame, patch, target),
                             {{"disc.vcdiff", patch}});
    // This manifest declares no feature that could be on by default, so the package has to be
    // switched on by name before the start.
    f.enable_in_state("dd");
    // With PSXTRELVIK_XDELTA3 unset, the runtime looks for the decoder here.
    fs::create_symlink(mods_test::xdelta3_path(), decoder_link);
  }

  fs::path cache() const { return f.mods / "cache"; }
  fs::path image() const { return cache() / (state().preview_plan.fingerprint + ".bin"); }
  // The commit's result, its error and what it printed (on standard error too when asked).
  bool commit(std::string* error, std::string* out, std::string* err = nullptr,
              const fs::path& disc = images().cue_path) const {
    // Both captures must end before returning: gtest allows one capture per stream at a time, so
    // one left open would break the next commit. Without err, standard error is not captured and
    // stays visible in the test log.
    testing::internal::CaptureStdout();
    if (err) testing::internal::CaptureStderr();
    const bool ok = mod_runtime_commit(disc, error);
    *out = testing::internal::GetCapturedStdout();
    if (err) *err = testing::internal::GetCapturedStderr();
    return ok;
  }
  // The line a mod left out of the run gets.
  static std::string left_out(const std::string& why) {
    return "psxtrelvik: mod dd left out: " + why + "; the game starts without it\n";
  }
  // A commit without the derived disc: the mod is left out with its line, the game goes on with
  // the stock disc, and the player's choice of the mod stays in state.toml for the next start.
  void expect_left_out(const std::string& why, const char* name,
                       const fs::path& disc = images().cue_path) const {
    std::string error, out, err;
    // Losing a derived disc is not a failed commit: the result is true and the reason appears only
    // on standard error.
    EXPECT_TRUE(commit(&error, &out, &err, disc)) << name << ": " << error;
    // The whole text is compared, so a second line or another warning would also fail.
    EXPECT_EQ(err, left_out(why)) << name;
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty()) << name;
    EXPECT_TRUE(state().active_plan.ok) << name;
    // The plan in force is resolved without the mod. It is not the old plan with an image missing.
    EXPECT_TRUE(state().active_plan.derived_discs.empty()) << name;
    EXPECT_NE(mods_test::read_text(f.mods / "state.toml").find("enabled = true"), std::string::npos)
        << name;
    EXPECT_TRUE(mods_test::leftover_temp_files(f.mods).empty()) << name;
  }
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    // With the error code, a cache folder that was never created gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache(), ec))
      names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before tests compare them.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path script(const std::string& body) const {
    const fs::path p = f.dir.write("decoder.sh", "#!/bin/sh\n" + body);
    // The script is started directly, so it needs the execute permission.
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
};

// Each test starts the runtime on a fresh Derived folder, with the decoder found beside it.
class ModDerivedDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: the constructor of Derived runs the encoder and throws without it.
    REQUIRE_XDELTA3();
    d_ = std::make_unique<Derived>();
    ASSERT_TRUE(d_->f.start());
  }
  // A commit that must succeed; -> what it printed.
  std::string commit_ok() {
    std::string error, out;
    EXPECT_TRUE(d_->commit(&error, &out)) << error;
    return out;
  }
  Derived& d() { return *d_; }

 private:
  // Unsets the variable for the length of a test, so that a value in the developer's environment
  // cannot choose another decoder. As a member it takes effect before SetUp starts the runtime.
  EnvVar decoder_{"PSXTRELVIK_XDELTA3", std::nullopt};
  std::unique_ptr<Derived> d_;
};

TEST_F(ModDerivedDisc, BuiltOnceThenReused) {
  const std::string first = commit_ok();
  const std::string fingerprint = state().active_plan.fingerprint;
  // The image is named after the plan's fingerprint, so the next run can find it again without any
  // other record.
  const fs::path image = d().cache() / (fingerprint + ".bin");
  EXPECT_EQ(first, "psxtrelvik: building derived disc for dd...\npsxtrelvik: cached derived disc " +
                       image.string() + "\n");
  EXPECT_EQ(mod_runtime_effective_disc_path(), image);
  EXPECT_EQ(df::read_bytes(image), d().target);
  EXPECT_EQ(d().cache_files(),
            (std::vector<std::string>{fingerprint + ".bin", fingerprint + ".bin.check"}))
      << "the image and the record of its check, no temporary file";

  // Reused as it is: no decoder runs, so a missing one does not matter.
  EnvVar missing("PSXTRELVIK_XDELTA3", (d().f.dir.path() / "no-such-decoder").string());
  // The new start drops the paths kept in memory, so the image can now come only from the cache.
  ASSERT_TRUE(d().f.start());
  EXPECT_EQ(commit_ok(), "");
  EXPECT_EQ(mod_runtime_effective_disc_path(), image);
  EXPECT_EQ(commit_ok(), "") << "nor in a second commit of the same run";
}

// The image decides, not the record beside it. A changed or shortened image is built again, while
// a missing or unreadable record only means that the image is proven once more and the record
// rewritten.
TEST(ModDerivedDiscCache, ProvenBeforeUse) {
  REQUIRE_XDELTA3();
  struct Case {
    const char* name;
    std::function<void(const fs::path& image)> damage;
    bool rebuilt;
  };
  const std::vector<Case> cases = {
      {"one byte changed",
       [](const fs::path& image) {
         std::vector<uint8_t> bytes = df::read_bytes(image);
         // The size stays the same, so a check of the length alone would miss this damage.
         bytes[MOD_DISC_RAW_SECTOR_BYTES + 100] ^= 0xFF;
         df::write_bytes(image, bytes);
       },
       true},
      {"cut short", [](const fs::path& image) { fs::resize_file(image, 4096); }, true},
      {"no record beside it", [](const fs::path& image) { fs::remove(image.string() + ".check"); },
       false},
      {"a record that does not read",
       [](const fs::path& image) { df::write_text(image.string() + ".check", "size"); }, false},
  };
  for (const Case& c : cases) {
    Derived d;
    // Declared before the optional override below, so that the two are undone in reverse order and
    // the outer value comes back last.
    EnvVar decoder("PSXTRELVIK_XDELTA3", std::nullopt);
    ASSERT_TRUE(d.f.start());
    std::string error, out;
    ASSERT_TRUE(d.commit(&error, &out)) << error;
    const fs::path image = mod_runtime_effective_disc_path();
    c.damage(image);
    // Proving a good image needs no decoder; rebuilding one does.
    std::optional<EnvVar> missing;
    // With the decoder out of reach, an attempt to rebuild would leave the mod out, and the checks
    // of the path and the contents below would fail.
    if (!c.rebuilt) missing.emplace("PSXTRELVIK_XDELTA3", (d.f.dir.path() / "gone").string());
    ASSERT_TRUE(d.f.start());
    ASSERT_TRUE(d.commit(&error, &out)) << c.name << ": " << error;
    EXPECT_EQ(out.find("psxtrelvik: building derived disc for dd...\n") != std::string::npos,
              c.rebuilt)
        << c.name << ": " << out;
    // The plan has not changed, so the rebuilt image must appear under the same name.
    EXPECT_EQ(mod_runtime_effective_disc_path(), image) << c.name;
    EXPECT_EQ(df::read_bytes(image), d.target) << c.name;
    EXPECT_TRUE(fs::exists(image.string() + ".check")) << c.name << ": the check is recorded again";
  }
}

TEST(ModDerivedDiscCache, DecoderFailures) {
  REQUIRE_XDELTA3();
  struct Case {
    const char* name;
    std::string script;  // the decoder's body; empty: the decoder file is missing
    std::string error;   // {decoder} stands for its path
  };
  // The first two decoders leave a partial file before failing, so the clean-up is tested as well.
  // The zeros from /dev/zero have exactly the right length: they pass the size check and can be
  // stopped only by the checksum.
  const std::vector<Case> cases = {
      {"exits with status 1 after writing", "printf partial > \"$7\"\nexit 1\n",
       "trusted xdelta3 decoder failed"},
      {"killed by a signal", "printf partial > \"$7\"\nkill -KILL $$\n",
       "trusted xdelta3 decoder failed"},
      {"writes the wrong size", "printf short > \"$7\"\n",
       "dd: derived disc has the wrong output size"},
      {"writes other bytes",
       "head -c " + std::to_string(images().raw.size()) + " /dev/zero > \"$7\"\n",
       "dd: derived disc checksum failed"},
      {"missing", "", "this mod needs the trusted xdelta3 decoder, but it is missing: {decoder}"},
  };
  for (const Case& c : cases) {
    Derived d;
    const fs::path decoder = c.script.empty() ? d.f.dir.path() / "absent" : d.script(c.script);
    EnvVar env("PSXTRELVIK_XDELTA3", decoder.string());
    ASSERT_TRUE(d.f.start());
    std::string expected = c.error;
    // 9 is the length of "{decoder}". The path differs in each case, so it is filled in here.
    if (const size_t at = expected.find("{decoder}"); at != std::string::npos)
      expected.replace(at, 9, decoder.string());
    d.expect_left_out(expected, c.name);
    EXPECT_EQ(d.cache_files(), std::vector<std::string>())
        << c.name << ": nothing left in the cache";
    // The launcher's commit and the front end's after it: the second neither runs the decoder
    // again nor says it again, also when it names the image where the first named its cue.
    fs::remove(decoder);
    // The decoder has been deleted by now, so a second attempt would report it as missing instead
    // of staying silent.
    std::string error, out, err;
    EXPECT_TRUE(d.commit(&error, &out, &err, images().bin_path)) << c.name << ": " << error;
    EXPECT_EQ(out + err, "") << c.name;
    EXPECT_TRUE(state().active_plan.ok && mod_runtime_effective_disc_path().empty()) << c.name;
  }
}

TEST_F(ModDerivedDisc, DecoderArgumentVector) {
  const fs::path args = d().f.dir.path() / "args.txt";
  // The script notes its own path and each argument on a line, then hands over to the real decoder
  // with the same arguments, so the commit still succeeds. Quoting "$@" keeps a path with blanks
  // in one argument.
  const fs::path decoder = d().script("printf '%s\\n' \"$0\" \"$@\" > '" + args.string() +
                                      "'\nexec '" + mods_test::xdelta3_path() + "' \"$@\"\n");
  EnvVar env("PSXTRELVIK_XDELTA3", decoder.string());
  commit_ok();
  const fs::path patch = state().manager.packages.at("dd").at("1.0.0").root / "disc.vcdiff";
  // The decoder writes to a name that carries this process's number, not to the final one, so an
  // unfinished image never stands where a later run would look for it.
  const fs::path temp =
      d().cache() / (mod_runtime_fingerprint() + ".tmp." + std::to_string(getpid()));
  // The arguments and their order are a contract with the decoder. -n turns off xdelta3's own
  // checksum; the size and SHA-256 from the manifest decide about the output.
  EXPECT_EQ(mods_test::read_text(args), decoder.string() + "\n-f\n-n\n-d\n-s\n" +
                                            images().bin_path.string() + "\n" + patch.string() +
                                            "\n" + temp.string() + "\n");
}

TEST_F(ModDerivedDisc, PatchMustBeTheInstalledOne) {
  // The start in SetUp has already loaded the package, so the commit has to hash the patch again
  // just before using it. Nothing is decoded, and the cache stays empty.
  d().f.dir.write("mods/packages/dd/1.0.0/disc.vcdiff", "changed after installation");
  d().expect_left_out("dd: derived-disc patch checksum failed", "damaged patch");
  EXPECT_EQ(d().cache_files(), std::vector<std::string>());
}

TEST_F(ModDerivedDisc, NeedsAStockDisc) {
  // An empty path stands for no chosen disc. The patch has no source then, so the mod is left out
  // under its own message.
  d().expect_left_out("dd: derived disc needs the stock disc image, but none is chosen", "no disc",
                      fs::path());
}

// A failed publish never removes what stands at the image's name; only the build goes.
TEST_F(ModDerivedDisc, FailedPublishRemovesOnlyTheBuild) {
  // A first good build is the simplest way to learn the name under which the next one will be
  // published.
  commit_ok();
  const fs::path image = mod_runtime_effective_disc_path();
  fs::remove(image);
  fs::remove(image.string() + ".check");
  fs::create_directory(image);  // rename cannot replace a directory with a file
  ASSERT_TRUE(d().f.start());
  std::string error, out, err;
  EXPECT_TRUE(d().commit(&error, &out, &err)) << error;
  const std::string head = "psxtrelvik: mod dd left out: cannot publish derived-disc cache: ";
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  // The system's wording may differ between platforms, so the test asks only that something stands
  // between the two fixed parts.
  EXPECT_GT(err.size(), head.size() + std::strlen("; the game starts without it\n"))
      << "with the system's reason";
  EXPECT_TRUE(fs::is_directory(image)) << "left where it was";
  // Just the directory remains: the temporary build is gone, and no check record was written for
  // an image that never got its name.
  EXPECT_EQ(d().cache_files(), std::vector<std::string>{image.filename().string()});
  EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
}

}  // namespace
