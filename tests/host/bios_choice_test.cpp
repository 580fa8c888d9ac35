/*
 * Checks how a BIOS image is found, accepted or refused, from start-up choice down to lookup by
 * file name. The start-up tests lay out files in a Program directory and call choose, which fills
 * BiosChoiceInputs, runs bios_choose_at_startup and returns the path with the captured stderr. The
 * later tests call the checks underneath directly. Test files are mostly the bundled image or
 * variations that differ in size or content alone, so that each refusal has one cause. Two
 * globals, psx_bios_active and g_lnch_argv0, outlive a single call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "devices/crc32.h"

#include "host/bios_choice.h"
#include "host/config_merge.h"
#include "host_fixtures.h"
#include "openbios_descriptor.h"
#include "runtime/psx_bios_registry.h"

using namespace host_fixtures;

namespace {

// A program directory, optionally with a bios/openbios.bin of the given bytes.
struct Program {
  TempDir dir;
  // Built from dir, so dir must stay declared before it. No executable is created; the path only
  // tells the code where the program directory is.
  std::string argv0 = (dir / "psxtrelvik").string();
  void bundled(const std::vector<uint8_t>& bytes) { write_bytes(dir / "bios" / "openbios.bin", bytes); }
};

struct Choice {
  // Empty when no BIOS was chosen; err then holds the reasons.
  fs::path path;
  std::string err;
};

// A null bios_arg stands for a command line without a BIOS path: the default relative path is
// still passed on, but bios_given is false. Headless is the default so that a missing BIOS ends in
// text instead of a prompt that waits.
Choice choose(const Program& p, bool openbios_allowed, const char* bios_arg = nullptr, bool headless = true) {
  BiosChoiceInputs in;
  in.argv0 = p.argv0.c_str();
  in.openbios_allowed = openbios_allowed;
  in.bios_arg = bios_arg ? bios_arg : "bios/SCPH1001.BIN";
  in.bios_given = bios_arg != nullptr;
  in.display_name = "Test Game";
  in.headless = headless;
  testing::internal::CaptureStderr();
  Choice c;
  c.path = bios_choose_at_startup(in);
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

// Computed with the same routine and size macro as the image, so no checksum has to be written out
// by hand for the right-sized but wrong file.
uint32_t crc32_of_zeros() {
  const std::vector<uint8_t> zeros(OPENBIOS_SIZE, 0);
  return crc32_compute(zeros.data(), zeros.size());
}

const char* kBundledMissing =
    "Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is missing or does not "
    "match.\n\nExpected next to the executable:\nbios/openbios.bin\n\nReinstall or rebuild.\n";
const char* kNoBios = "psxtrelvik: no BIOS selected; exiting.\n";

class BiosChoice : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so this holds for all tests of the fixture. An
  // APPIMAGE inherited from the shell could otherwise name another program directory than the one
  // in Program.
  ScopedEnv no_appimage{"APPIMAGE", std::nullopt};
};

}  // namespace

TEST_F(BiosChoice, TheRegistryHoldsTheImageBuiltHere) {
  const PsxBiosBackend* b = psx_bios_bundled();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->image->size, OPENBIOS_SIZE);
  EXPECT_EQ(b->image->crc32, OPENBIOS_CRC32);
  EXPECT_STREQ(b->image->image_id, "OPENBIOS");
  // With no image for the player to select, the list of accepted images becomes the phrase below,
  // which turns up again in the mismatch and prompt texts.
  EXPECT_EQ(psx_bios_has_selectable(), 0);
  EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
}

TEST_F(BiosChoice, TheBundledImageIsChosenAndActivated) {
  Program p;
  p.bundled(openbios_image());
  const Choice c = choose(p, true, "/ignored/with/the/open/image.bin");
  EXPECT_EQ(c.path, p.dir / "bios" / "openbios.bin");
  // The path given is not consulted, and the player is told so (and that it is missing).
  EXPECT_EQ(c.err,
            "psxtrelvik: BIOS path /ignored/with/the/open/image.bin is not used: this build runs its bundled BIOS "
            "(game.toml [runtime] openbios = false turns that off); that file does not exist either\n");
  // Choosing also sets the global backend, and it must be the very registry entry, not an equal
  // copy.
  EXPECT_EQ(psx_bios_active, psx_bios_bundled());
}

TEST_F(BiosChoice, BundledImageMissingWrongSizeOrWrongContent) {
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> bytes;
  };
  std::vector<uint8_t> wrong_content = openbios_image();
  // Flips one byte and keeps the length, so only a check of the content can refuse this image.
  wrong_content[0x1234] ^= 0xFF;
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"wrong size", std::vector<uint8_t>(1000, 0x11)},
      {"wrong content", wrong_content},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    if (c.bytes) p.bundled(*c.bytes);
    const Choice got = choose(p, true);
    EXPECT_TRUE(got.path.empty());
    EXPECT_EQ(got.err, std::string(kBundledMissing) + kNoBios);  // no "BIOS Mismatch" on this road
  }
}

TEST_F(BiosChoice, WithoutTheOpenImageACandidateMustMatchADescriptor) {
  Program p;
  write_bytes(p.dir / "copy.bin", openbios_image());
  write_bytes(p.dir / "small.bin", std::vector<uint8_t>(1000, 0x22));
  write_bytes(p.dir / "other.bin", std::vector<uint8_t>(OPENBIOS_SIZE, 0));

  // Even with the bundled image disallowed, a copy of it passes, because a candidate is judged by
  // its size and checksum and not by its name or place.
  const Choice ok = choose(p, false, (p.dir / "copy.bin").c_str());
  EXPECT_EQ(ok.path, p.dir / "copy.bin");
  EXPECT_EQ(ok.err, "");

  const Choice small = choose(p, false, (p.dir / "small.bin").c_str());
  EXPECT_TRUE(small.path.empty());
  EXPECT_EQ(small.err,
            "BIOS Mismatch: That BIOS (1000 bytes, a size no accepted image has) is not an image this build was compiled from.\n\n"
            "This build accepts: (this build ships its own BIOS)\n\nThe compiled-in code would execute against "
            "mismatched data and crash.\n" +
                std::string(kNoBios));

  // 524288 zero bytes have an accepted size, so this time the checksum is taken and quoted, as
  // eight upper-case hex digits with leading zeros. The 1000-byte file above was refused with its
  // size alone.
  const Choice other = choose(p, false, (p.dir / "other.bin").c_str());
  EXPECT_TRUE(other.path.empty());
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", crc32_of_zeros());
  EXPECT_NE(other.err.find("(524288 bytes, CRC32 " + std::string(crc) + ")"), std::string::npos);

  // bios.cfg naming a missing file is skipped; with nothing else the prompt texts appear.
  write_text(p.dir / "bios.cfg", (p.dir / "gone.bin").string() + "\n");
  const Choice none = choose(p, false, nullptr, true);
  EXPECT_TRUE(none.path.empty());
  EXPECT_NE(none.err.find("Test Game — PlayStation BIOS needed: Test Game requires a PlayStation BIOS."),
            std::string::npos);
  EXPECT_NE(none.err.find("psxtrelvik: headless — cannot prompt for 'Test Game — Step 1 of 2: select PlayStation "
                          "BIOS ((this build ships its own BIOS))'.\n  Supply it on the command line:  --bios <path>"),
            std::string::npos);
  EXPECT_EQ(none.err.substr(none.err.size() - std::strlen(kNoBios)), kNoBios);

  // The same bios.cfg now names an existing, matching file, and without a path on the command line
  // that file is chosen.
  write_text(p.dir / "bios.cfg", (p.dir / "copy.bin").string() + "\n");
  EXPECT_EQ(choose(p, false).path, p.dir / "copy.bin");
}

// A file no descriptor has the size of is never read: the player may point at gigabytes.
TEST_F(BiosChoice, AFileOfTheWrongSizeIsNotRead) {
  Program p;
  const fs::path big = p.dir / "huge.bin";
  write_bytes(big, {});
  // The size does not fit in 32 bits: cut down to them it would read as 5, which the size check
  // below would catch.
  fs::resize_file(big, (uint64_t(1) << 40) + 5);  // sparse: a terabyte the test never stores
  // A marker value: finding it unchanged after the call shows that the output was not written.
  uint32_t crc = 0xDEADBEEF;
  uint64_t size = 0;
  EXPECT_EQ(bios_backend_for_file(big, &crc, &size), nullptr);
  EXPECT_EQ(size, (uint64_t(1) << 40) + 5);
  EXPECT_EQ(crc, 0xDEADBEEFu);  // no checksum was taken

  write_bytes(p.dir / "copy.bin", openbios_image());
  EXPECT_EQ(bios_backend_for_file(p.dir / "copy.bin", &crc, &size), psx_bios_bundled());
  EXPECT_EQ(crc, OPENBIOS_CRC32);
  EXPECT_EQ(size, uint64_t(OPENBIOS_SIZE));
  EXPECT_EQ(bios_backend_for_file(p.dir / "absent.bin", nullptr, nullptr), nullptr);
}

// The launcher's check compares with the image compiled into the build, so our own image is
// accepted without a warning.
TEST_F(BiosChoice, LauncherCheckAgainstTheCompiledInImage) {
  Program p;
  write_bytes(p.dir / "copy.bin", openbios_image());
  write_bytes(p.dir / "other.bin", std::vector<uint8_t>(OPENBIOS_SIZE, 0));
  write_bytes(p.dir / "small.bin", std::vector<uint8_t>(1000, 0));
  // The global keeps a bare pointer into p.argv0, so it is cleared at the end of the test, before
  // p is destroyed.
  g_lnch_argv0 = p.argv0.c_str();
  struct Case {
    const char* file;
    int32_t accepted, crc_warning, needs_build;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"copy.bin", 1, 0, 0, "OPENBIOS (CRC OK)."},
      {"other.bin", 0, 1, 1,
       "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS)."},
      {"small.bin", 0, 0, 0, "BIOS must be exactly 512 KiB (got 1000). Use SCPH1001.BIN."},
      {"absent.bin", 0, 0, 0, "BIOS file not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TrelvikLauncherCBiosVerify v;
    // Filled with a pattern so that a field the call leaves unset reads as 0x55555555 and not as a
    // plausible 0.
    std::memset(&v, 0x55, sizeof v);
    // The return value tells that v was filled in, not that the BIOS is good: it is 1 for refused
    // and absent files too, and 0 only for the null v at the end.
    EXPECT_EQ(zu_bios_verify((p.dir / c.file).c_str(), &v), 1);
    EXPECT_EQ(v.accepted, c.accepted);
    EXPECT_EQ(v.crc_warning, c.crc_warning);
    EXPECT_EQ(v.needs_build, c.needs_build);
    EXPECT_STREQ(v.message, c.message);
  }
  TrelvikLauncherCBiosVerify v{};
  EXPECT_EQ(zu_bios_verify("", &v), 1);
  EXPECT_EQ(v.accepted, 1);
  EXPECT_STREQ(v.message, "Using bundled OpenBIOS.");
  EXPECT_EQ(zu_bios_verify("x", nullptr), 0);
  g_lnch_argv0 = nullptr;
}

TEST_F(BiosChoice, ModelTokensAndLookupByName) {
  struct Case {
    const char* name;
    const char* token;
  };
  // The directory and the last extension are dropped and the rest is put in upper case, so
  // "dir/a.b.rom" gives "A.B". A dash cuts off what stands before it: "scph-1001.bin" gives
  // "1001".
  for (const Case& c : std::vector<Case>{{"SCPH1001.BIN", "SCPH1001"}, {"scph-1001.bin", "1001"},
                                         {"openbios.bin", "OPENBIOS"}, {"dir/a.b.rom", "A.B"}}) {
    EXPECT_EQ(PSXTrelvikV4::bios_model_token(c.name), c.token) << c.name;
  }
  EXPECT_TRUE(PSXTrelvikV4::bios_name_matches("x/Scph1001.rom", "SCPH1001"));
  EXPECT_FALSE(PSXTrelvikV4::bios_name_matches("x/scph1001.img", "SCPH1001"));
  // An empty token matches nothing, and ".img" above is refused although the name fits.
  EXPECT_FALSE(PSXTrelvikV4::bios_name_matches("x/scph1001.bin", ""));

  Program p;
  // Neither file has the exact name asked for. The token of the dashed one is "1001", so only
  // scph1001.rom matches SCPH1001. One byte of content is enough, as this lookup goes by name.
  write_bytes(p.dir / "bios" / "scph1001.rom", {1});
  write_bytes(p.dir / "bios" / "SCPH-1001.BIN", {1});
  const fs::path want = p.dir / "bios" / "scph1001.rom";
  EXPECT_EQ(resolve_bios_path((p.dir / "bios" / "SCPH1001.BIN").c_str(), p.argv0.c_str()), want);
  // From the executable's directory upward, by the relative path or by its model name.
  EXPECT_EQ(resolve_bios_path("bios/SCPH1001.BIN", p.argv0.c_str()), want);
  write_bytes(p.dir / "bios" / "OpenBios.BIN", {1});
  EXPECT_EQ(resolve_bios_path("bios/openbios.bin", p.argv0.c_str()), p.dir / "bios" / "OpenBios.BIN");
  EXPECT_TRUE(resolve_bios_path("", p.argv0.c_str()).empty());
  // An absolute path that does not exist comes back unchanged, while an empty one gives an empty
  // path.
  EXPECT_EQ(resolve_bios_path("/abs/missing.bin", p.argv0.c_str()), fs::path("/abs/missing.bin"));
}
