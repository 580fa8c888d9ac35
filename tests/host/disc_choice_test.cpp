/*
 * Builds small disc images in a temp folder and checks how they are judged, normalised and chosen,
 * both at start-up and for the launcher. The images carry the boot name SLUS_123.45, which the
 * checked code reports as SLUS-12345, and the damaged ones are made from the same data. Start-up
 * validation gets its serial as an argument, but the shared table g_disc_serials can override it,
 * so the fixture empties that table around a test. The launcher's check takes its expectations
 * from the g_lnch_ globals instead, which its test sets for every row and clears at the end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "devices/crc32.h"

#include "host/config_merge.h"
#include "host/disc_choice.h"
#include "host_fixtures.h"
#include "tests/support/ci.h"
#include "tools/mkdisc/mkdisc.h"

using namespace host_fixtures;

namespace {

// The two results are kept apart because they don't follow from each other: a disc of the wrong
// game is accepted with ok true and still prints a warning.
struct Verdict {
  bool ok;
  std::string err;
};

Verdict validate(const fs::path& disc, const std::string& serial) {
  testing::internal::CaptureStderr();
  Verdict v;
  v.ok = validate_disc_for_launch(disc, serial);
  v.err = testing::internal::GetCapturedStderr();
  return v;
}

// A disc folder: a good ISO, its raw BIN with a cue, and damaged variants.
struct Discs {
  // Declared first because the paths below are built from it.
  TempDir dir;
  fs::path iso = dir / "game.iso";
  fs::path cue = dir / "game.cue";
  fs::path bin = dir / "game.bin";
  Discs() {
    const std::vector<uint8_t> image = iso_with_boot("SLUS_123.45");
    write_bytes(iso, image);
    std::string error;
    // Throws because gtest's ASSERT macros can't be used in a constructor. gtest reports the
    // exception as a failure of the test that made the object.
    if (!mkdisc::write_bin_cue(bin.string(), cue.string(), image, &error)) throw std::runtime_error(error);
  }
};

class DiscChoice : public testing::Test {
 protected:
  // An entry left behind by another test would change which serial a disc is checked against, or
  // drop the check altogether.
  void SetUp() override { g_disc_serials.clear(); }
  void TearDown() override { g_disc_serials.clear(); }
  ScopedEnv no_appimage{"APPIMAGE", std::nullopt};
};

}  // namespace

TEST_F(DiscChoice, ValidationVerdictsAndTheirTexts) {
  Discs d;
  std::vector<uint8_t> truncated = iso_with_boot("SLUS_123.45");
  // The volume descriptor of an ISO9660 image lies in sector 16, at byte 16 * 2048 = 32768, so a
  // file cut at 20000 bytes has none.
  truncated.resize(20000);  // ends before the volume descriptor
  write_bytes(d.dir / "short.iso", truncated);
  // The path exists, so a check for existence alone would pass it; it is refused because it can't
  // be read as an image.
  fs::create_directories(d.dir / "folder.bin");  // opens as nothing readable
  write_text(d.dir / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

  struct Case {
    const char* name;
    fs::path disc;
    std::string serial;
    bool ok;
    // Only the start and the end of the output are compared, which leaves the text between them
    // free.
    std::string err_head;  // expected start of the output; "" = nothing printed
    std::string err_tail;
  };
  const std::string warn_tail =
      "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.\n";
  // The rows fall into two groups. What can't be opened, including a cue whose track file is gone,
  // is refused; what opens but looks wrong is let through with a warning. The wrong-game row
  // passes its serial in lower case and expects it in capitals in the message.
  std::vector<Case> cases = {
      {"good iso", d.iso, "SLUS-12345", true, "", ""},
      {"good cue", d.cue, "SLUS-12345", true, "", ""},
      {"no serial expected", d.iso, "", true, "", ""},
      {"missing", d.dir / "absent.cue", "SLUS-12345", false, "Disc Image Not Found: ",
       "\n\nSelected path:\n" + (d.dir / "absent.cue").string() + "\n"},
      {"unreadable", d.dir / "folder.bin", "SLUS-12345", false, "Disc Image Not Found: ",
       "\n\nSelected path:\n" + (d.dir / "folder.bin").string() + "\n"},
      {"cue without its track file", d.dir / "lost.cue", "SLUS-12345", false, "Disc Image Not Found: ",
       "\n\nSelected path:\n" + (d.dir / "lost.cue").string() + "\n"},
      {"truncated", d.dir / "short.iso", "SLUS-12345", true,
       "Disc Image Warning: No ISO9660 CD001 header was found at the standard PS1 disc locations.", warn_tail},
      {"wrong game", d.iso, "sles-99999", true,
       "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID SLES-99999 in "
       "the early disc metadata.",
       warn_tail},
  };
  // A CHD that chdman 0.251 damaged: refused with the disc reader's reason and remedy.
  std::string chd_log;
  // Making this image needs chdman. Without the tool the row is left out on a developer's machine,
  // but in CI its absence counts as a failure, so the row can't drop out there unnoticed.
  if (disc_fixtures::make_chd_with_damaged_map(d.dir / "damaged.chd", &chd_log)) {
    cases.push_back({"a CHD chdman 0.251 damaged", d.dir / "damaged.chd", "SLUS-12345", false,
                     "Disc Image Not Found: The CHD could not be opened: decompression error (chdman "
                     "0.251 damages a CHD of 3 to 7 hunks, and this one has 4; make it again with "
                     "chdman createcd -hs 2448).",
                     "\n\nSelected path:\n" + (d.dir / "damaged.chd").string() + "\n"});
  } else if (in_ci()) {
    ADD_FAILURE() << "the damaged CHD row needs chdman: " << chd_log;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = validate(c.disc, c.serial);
    EXPECT_EQ(v.ok, c.ok);
    if (c.err_head.empty()) {
      EXPECT_EQ(v.err, "");
    } else {
      EXPECT_EQ(v.err.substr(0, c.err_head.size()), c.err_head) << v.err;
      // Guards the next line: if the output were shorter than the tail, the unsigned subtraction
      // would wrap and substr would throw.
      ASSERT_GE(v.err.size(), c.err_tail.size());
      EXPECT_EQ(v.err.substr(v.err.size() - c.err_tail.size()), c.err_tail) << v.err;
    }
  }
}

TEST_F(DiscChoice, PerDiscSerialTable) {
  Discs d;
  // Keys are file stems in capitals, so /x/game.cue finds GAME whatever its folder or extension.
  g_disc_serials["GAME"] = "SLUS-12345";
  g_disc_serials["DISC2"] = "SLUS-12346";
  EXPECT_EQ(expected_serial_for_disc("/x/game.cue", "SLUS-00000"), "SLUS-12345");
  // Once the table has entries, a disc it doesn't list gets an empty serial, not the fallback. The
  // fallback counts while the table is empty, as the last check of this test shows.
  EXPECT_EQ(expected_serial_for_disc("/x/other.cue", "SLUS-00000"), "");
  // A file the table does not list is validated without a serial: no warning.
  fs::copy_file(d.iso, d.dir / "other.iso");
  // This image would draw a warning against SLES-99999, so the silence proves that the serial was
  // dropped.
  EXPECT_EQ(validate(d.dir / "other.iso", "SLES-99999").err, "");
  g_disc_serials.clear();
  EXPECT_EQ(expected_serial_for_disc("/x/other.cue", "SLUS-00000"), "SLUS-00000");
}

TEST_F(DiscChoice, NormalisingACueMountsItsBin) {
  Discs d;
  // The cue is swapped for the bin of the same stem beside it. renamed.cue names the same game.bin
  // in its FILE line but has no renamed.bin next to it, and comes back unchanged.
  EXPECT_EQ(normalize_disc_path_for_launch(d.cue), d.bin);
  write_text(d.dir / "renamed.cue", "FILE \"game.bin\" BINARY\n");
  EXPECT_EQ(normalize_disc_path_for_launch(d.dir / "renamed.cue"), d.dir / "renamed.cue");
  EXPECT_EQ(normalize_disc_path_for_launch(d.iso), d.iso);
}

TEST_F(DiscChoice, StartUpChoice) {
  Discs d;
  // Tells the chooser which folder to look in for disc.cfg; the executable itself isn't created.
  const std::string argv0 = (d.dir / "psxtrelvik").string();
  const std::string missing = (d.dir / "absent.cue").string();
  const std::string good = d.cue.string();
  struct Case {
    const char* name;
    const char* disc_arg;
    bool game_given;
    fs::path configured;
    std::optional<std::string> cached;  // disc.cfg content
    fs::path want;
    bool exit_now;
    std::vector<std::string> err_has;
  };
  // A missing --disc ends the search: the configured image isn't tried, although it exists.
  // exit_now then depends on --game. disc.cfg is read when --game is given and the configured path
  // is gone, and its line ending is cut off; without --game and a configured path it is left
  // unread. A cue that is chosen comes back as its bin.
  const std::vector<Case> cases = {
      {"nothing asked, nothing configured", nullptr, false, {}, std::string("/never/read.cue\n"), {}, false, {}},
      {"--disc good", good.c_str(), false, {}, std::nullopt, d.bin, false, {}},
      {"--disc missing without --game", missing.c_str(), false, d.iso, std::nullopt, {}, false, {"Disc Image Not Found"}},
      {"--disc missing with --game",
       missing.c_str(),
       true,
       d.iso,
       std::nullopt,
       {},
       true,
       {"Disc Image Not Found", "psxtrelvik: no disc image selected; exiting.\n"}},
      {"configured path", nullptr, false, d.iso, std::nullopt, d.iso, false, {}},
      {"disc.cfg after a missing configured path", nullptr, true, d.dir / "gone.iso", good + "\r\n", d.bin,
       false, {}},
      {"--game and nothing anywhere",
       nullptr,
       true,
       {},
       std::nullopt,
       {},
       true,
       {"Test Game — game disc image needed: Step 2 of 2 — game disc image\n\nIn the next window, select your Test "
        "Game (SLUS-12345) disc image",
        "psxtrelvik: headless — cannot prompt for 'Test Game — Step 2 of 2: select Test Game disc image (.cue / .bin "
        "/ .img / .iso / .car / .chd)'.\n  Supply it on the command line:  --disc <path>",
        "psxtrelvik: no disc image selected; exiting.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of an earlier row, so that rows without cached content really run without
    // one.
    fs::remove(d.dir / "disc.cfg");
    if (c.cached) write_text(d.dir / "disc.cfg", *c.cached);
    DiscChoiceInputs in;
    in.disc_arg = c.disc_arg;
    in.game_given = c.game_given;
    in.configured = c.configured;
    in.serial = "SLUS-12345";
    in.argv0 = argv0.c_str();
    in.display_name = "Test Game";
    // Keeps the chooser from opening a window: the prompt's text goes to stderr, where the last
    // row looks for it.
    in.headless = true;
    bool exit_now = false;
    testing::internal::CaptureStderr();
    const fs::path got = disc_choose_at_startup(in, &exit_now);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(exit_now, c.exit_now);
    // A row with no expected text demands silence. That also shows that a configured path which is
    // gone is passed over without a message.
    if (c.err_has.empty()) {
      EXPECT_EQ(err, "");
    }
    for (const std::string& s : c.err_has) EXPECT_NE(err.find(s), std::string::npos) << s << "\n--- got:\n" << err;
  }
}

TEST_F(DiscChoice, RegionLabels) {
  struct Case {
    const char* region;
    const char* serial;
    const char* want;
  };
  // A region that is given wins over the serial. Otherwise the prefix decides, in either case, and
  // a serial that is too short or has an unknown prefix gives an empty label.
  for (const Case& c : std::vector<Case>{{"", "slus-00001", "(USA)"},
                                         {"", "LSP-12345", "(USA)"},
                                         {"", "SLPM-86000", "(Japan)"},
                                         {"", "SCES-00002", "(Europe)"},
                                         {"", "AB", ""},
                                         {"", "XYZW-1", ""},
                                         {"(World)", "SLUS-00001", "(World)"}}) {
    EXPECT_EQ(disc_region_label(c.region, c.serial), c.want) << c.serial;
  }
}

TEST_F(DiscChoice, LauncherDiscCheck) {
  Discs d;
  std::vector<uint8_t> truncated = iso_with_boot("SLUS_123.45");
  truncated.resize(20000);
  write_bytes(d.dir / "short.iso", truncated);
  const std::vector<uint8_t> image = iso_with_boot("SLUS_123.45");
  // Computed over the whole image as it is written to game.iso. The row with another CRC flips the
  // lowest bit, which is sure to give a different value.
  const uint32_t right_crc = crc32_compute(image.data(), image.size());
  // A serial whose prefix names no region, as the demo's.
  write_bytes(d.dir / "own.iso", iso_with_boot("PSXT_000.01"));
  // A CHD that chdman 0.251 damaged: the launcher shows the reason and the remedy.
  std::string chd_log;
  const bool have_chd = disc_fixtures::make_chd_with_damaged_map(d.dir / "damaged.chd", &chd_log);
  // Status 1 is a match, 2 the right serial with another CRC, and 3 everything worse. identified
  // says whether a serial was read from the disc: if so, want_serial is the disc's own, even for
  // the wrong game; if not, it is the expected one handed back.
  struct Case {
    const char* name;
    fs::path disc;
    std::string serial;
    int32_t has_crc;
    uint32_t crc;
    const char* game_region;  // game.toml's
    int32_t status, identified;
    const char* want_serial;
    const char* want_region;
    std::string want_message;  // shown under the launcher's verdict
  };
  const std::string no_id =
      "The disc header is readable, but it does not contain the expected game ID SLES-99999 in the "
      "early disc metadata.";
  // The truncated image, which start-up lets through with a warning, gets status 3 here, yet still
  // shows a region. A file that can't be opened shows none, even when game.toml names one.
  // game.toml's region is used when the serials match and the prefix names no region.
  std::vector<Case> cases = {
      {"good", d.iso, "SLUS-12345", 0, 0, "", 1, 1, "SLUS-12345", "NTSC-U", ""},
      {"good with its CRC", d.iso, "SLUS-12345", 1, right_crc, "", 1, 1, "SLUS-12345", "NTSC-U", ""},
      {"another CRC", d.iso, "SLUS-12345", 1, right_crc ^ 1, "", 2, 1, "SLUS-12345", "NTSC-U", ""},
      {"wrong serial whatever the CRC", d.iso, "SLES-99999", 1, right_crc, "PAL", 3, 1,
       "SLUS-12345", "NTSC-U", no_id},
      {"truncated", d.dir / "short.iso", "SLUS-12345", 0, 0, "", 3, 0, "SLUS-12345", "NTSC-U",
       "No ISO9660 CD001 header was found at the standard PS1 disc locations."},
      {"missing", d.dir / "absent.iso", "SLUS-12345", 0, 0, "NTSC-U", 3, 0, "SLUS-12345", "",
       "The disc image \"absent.iso\" does not exist."},
      {"the disc's region wins over game.toml's", d.iso, "SLUS-12345", 0, 0, "PAL", 1, 1,
       "SLUS-12345", "NTSC-U", ""},
      {"no region in the serial: game.toml's", d.dir / "own.iso", "PSXT-00001", 0, 0, "NTSC-U", 1,
       1, "PSXT-00001", "NTSC-U", ""},
      {"no region anywhere", d.dir / "own.iso", "PSXT-00001", 0, 0, "", 1, 1, "PSXT-00001", "", ""},
      {"another game's disc keeps game.toml's region out", d.dir / "own.iso", "SLUS-12345", 0, 0,
       "NTSC-U", 3, 1, "PSXT-00001", "",
       "The disc header is readable, but it does not contain the expected game ID SLUS-12345 in the "
       "early disc metadata."},
  };
  if (have_chd) {
    cases.push_back({"a CHD chdman 0.251 damaged", d.dir / "damaged.chd", "SLUS-12345", 0, 0, "", 3,
                     0, "SLUS-12345", "",
                     "The CHD could not be opened: decompression error (chdman 0.251 damages a CHD "
                     "of 3 to 7 hunks, and this one has 4; make it again with chdman createcd -hs "
                     "2448)."});
  } else if (in_ci()) {
    ADD_FAILURE() << "the damaged CHD row needs chdman: " << chd_log;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lnch_expected_serial = c.serial;
    g_lnch_expected_region = c.game_region;
    g_lnch_has_crc = c.has_crc;
    g_lnch_expected_crc = c.crc;
    // A leftover value, so that the last check of the loop shows that the call clears it.
    g_session_disc_fp = "old";
    TrelvikLauncherCDiscVerify v;
    // Fills the struct with non-zero bytes, so a field the call forgets to write can't pass for a
    // zero or an empty string.
    std::memset(&v, 0x55, sizeof v);
    // A return of 1 means that a verdict was written, not that the disc is good; the missing file
    // returns 1 too. 0 is for a call without a path or without a place for the verdict, as checked
    // after the loop.
    EXPECT_EQ(zu_disc_verify(c.disc.c_str(), &v), 1);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.identified, c.identified);
    EXPECT_EQ(v.layout_accepted, 1);
    EXPECT_STREQ(v.fingerprint, "");
    EXPECT_EQ(std::string(v.message), c.want_message);
    EXPECT_STREQ(v.serial, c.want_serial);
    EXPECT_STREQ(v.region, c.want_region);
    EXPECT_TRUE(g_session_disc_fp.empty());
  }
  TrelvikLauncherCDiscVerify v{};
  EXPECT_EQ(zu_disc_verify("", &v), 0);
  EXPECT_EQ(zu_disc_verify(d.iso.c_str(), nullptr), 0);
  // The fixture doesn't reset these globals, so the test clears them itself before others run.
  g_lnch_expected_serial.clear();
  g_lnch_expected_region.clear();
  g_lnch_has_crc = 0;
  g_lnch_expected_crc = 0;
}
