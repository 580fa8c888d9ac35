// IPS, IPS32 and BPS: the results of well-formed patches and a table of refusals, each of which
// must leave the outputs untouched and allocate nothing that survives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ips_patch.h"
#include "patch_builders.h"

namespace {

// Builds small patches in memory, applies them through apply() and compares the result byte for
// byte, or expects a refusal. Most tests pass one of three entry points with the same signature:
// ips_apply, bps_apply, or rom_patch_apply, which takes all the formats. On success the patcher
// hands over a buffer that apply() copies into a Result and frees; on failure apply() itself
// checks that both outputs kept their starting values. BPS patches end in checksums, so a test
// that alters one reseals it when the refusal has to come from something behind the patch CRC.
struct Result {
  bool ok;
  Bytes out;
};

// null_source replaces only the pointer and still passes src.size(), so it belongs with an empty
// source. A null pointer with a length above 0 is tested by a direct call in IpsPatch.Refusals.
Result apply(bool (*fn)(const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t**, uint64_t*),
             const Bytes& src, const Bytes& patch, bool null_source = false) {
  uint8_t* out = reinterpret_cast<uint8_t*>(0x1);  // a sentinel: must stay as it is on failure
  uint64_t len = 12345;
  bool ok =
      fn(null_source ? nullptr : src.data(), src.size(), patch.data(), patch.size(), &out, &len);
  Result r{ok, {}};
  if (ok) {
    // The result is copied before the free, so the Result owns its bytes and the patcher's buffer
    // is released whatever the test checks next.
    r.out.assign(out, out + len);
    free(out);
  } else {
    EXPECT_EQ(out, reinterpret_cast<uint8_t*>(0x1));
    EXPECT_EQ(len, 12345u);
  }
  return r;
}

TEST(IpsPatch, EmptyPatchCopiesTheSource) {
  Bytes src = bytes_of("hello");
  Result r = apply(rom_patch_apply, src, bytes_of("PATCHEOF"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, src);
}

TEST(IpsPatch, RecordsRunsAndGrowth) {
  Bytes src = bytes_of("abcdef");
  // Overwrite, a record past the end (zero-filled gap), a run, and a zero-length run that only
  // extends the length to its offset.
  Bytes patch = make_ips(
      {{1, bytes_of("XY"), 0, 0}, {8, bytes_of("Z"), 0, 0}, {2, {}, 3, '-'}, {12, {}, 0, 0}});
  Result r = apply(ips_apply, src, patch);
  ASSERT_TRUE(r.ok);
  // Records apply in order: "XY" at 1 gives aXYdef, 'Z' at 8 makes the length 9 with zeros at 6
  // and 7, and the run of three at 2 then covers the Y, d and e. The empty run at 12 writes
  // nothing but brings the length to 12.
  EXPECT_EQ(r.out, (Bytes{'a', 'X', '-', '-', '-', 'f', 0, 0, 'Z', 0, 0, 0}));

  // One byte at offset 100000 makes a result of 100001 bytes from a six-byte source, so growth has
  // to follow the record's end, and the gap up to index 99999 has to be zeroed.
  Result far = apply(ips_apply, src, make_ips({{100000, bytes_of("!"), 0, 0}}));
  ASSERT_TRUE(far.ok);
  ASSERT_EQ(far.out.size(), 100001u);
  EXPECT_EQ(far.out[100000], '!');
  EXPECT_EQ(far.out[99999], 0);
}

TEST(IpsPatch, EmptySourceAndIps32) {
  // A null source is valid as long as its length is 0: the result is three zeros for the gap, then
  // the data.
  Result r = apply(ips_apply, {}, make_ips({{3, bytes_of("ab"), 0, 0}}), /*null_source=*/true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, (Bytes{0, 0, 0, 'a', 'b'}));
  Result r32 =
      apply(rom_patch_apply, bytes_of("xxxx"), make_ips({{0x00000002, bytes_of("Q"), 0, 0}}, true));
  ASSERT_TRUE(r32.ok);
  EXPECT_EQ(r32.out, bytes_of("xxQx"));
}

TEST(IpsPatch, MarkerEndsThePatchWhereAnOffsetWouldStand) {
  // The offset bytes "EOF" end the patch; what follows is never read.
  Bytes p = bytes_of("PATCH");
  Bytes tail = bytes_of("EOF\x00\x01Q");
  p.insert(p.end(), tail.begin(), tail.end());
  // Read as an offset, the bytes 45 4F 46 would be 4542278. The unchanged three-byte result shows
  // that the marker is tested before an offset is taken.
  Result r = apply(ips_apply, bytes_of("abc"), p);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, bytes_of("abc"));
}

// Sizes come from the patch: a result past the cap is refused before it is allocated, and a patch
// whose records stop without the end marker is refused as cut short, each with its line.
TEST(RomPatch, SizesPastTheCapAndPatchesCutShortAreRefusedWithALine) {
  // Makes a patch whose header is sound apart from the declared target size. The zeroed footer
  // matches the CRC-32 of the empty source, and bps_reseal puts the patch CRC right, so the size
  // is what gets refused.
  const auto bps_declaring = [](uint64_t target) {
    Bytes p = bytes_of("BPS1");
    bps_put_number(p, 0);
    bps_put_number(p, target);
    bps_put_number(p, 0);
    bps_put_number(p, 1);  // a target read of one byte
    p.push_back('Q');
    p.resize(p.size() + 12, 0);
    bps_reseal(p);
    return p;
  };
  // The last argument leaves out the end marker; the single 'E' added here is the beginning of
  // one, too short to count as the marker or as a three-byte offset.
  Bytes ends_in_e = make_ips({{0, bytes_of("Z"), 0, 0}}, false, false);
  ends_in_e.push_back('E');
  const std::string cap = std::to_string(ROM_PATCH_MAX_TARGET_BYTES);
  // The cap in the expected line comes from the constant, while the size asked for is written out
  // in each row as text.
  const auto too_large = [&](const char* kind, const char* bytes) {
    return std::string("launcher: the ") + kind + " patch makes a result of " + bytes + " bytes, more than the " +
           cap + " bytes a patched file may have; refused\n";
  };
  struct Case {
    const char* what;
    Bytes source;
    Bytes patch;
    std::string line;
  };
  // The sizes are offset plus length: 0xFFFFFFF0 + 1 is 4294967281, which just fits in 32 bits,
  // and 0x3FFFFFFF + 2 is 1073741825, one more than 2^30. The last three rows differ in where the
  // patch stops and in the marker their line names.
  const std::vector<Case> cases = {
      {"a 25-byte IPS32 record at 0xFFFFFFF0", {}, make_ips({{0xFFFFFFF0u, bytes_of("x"), 0, 0}}, true),
       too_large("IPS32", "4294967281")},
      {"an IPS32 run one byte past the cap", {}, make_ips({{0x3FFFFFFFu, {}, 2, 'r'}}, true),
       too_large("IPS32", "1073741825")},
      {"a BPS target of 2^60 bytes", {}, bps_declaring(uint64_t(1) << 60), too_large("BPS", "1152921504606846976")},
      {"a BPS target of 4 GiB", {}, bps_declaring(uint64_t(1) << 32), too_large("BPS", "4294967296")},
      {"an IPS without its EOF", bytes_of("abc"), make_ips({{0, bytes_of("Z"), 0, 0}}, false, false),
       "launcher: the IPS patch ends without its \"EOF\" marker (it is cut short); refused\n"},
      {"an IPS cut inside its EOF", bytes_of("abc"), ends_in_e,
       "launcher: the IPS patch ends without its \"EOF\" marker (it is cut short); refused\n"},
      {"an IPS32 without its EEOF", bytes_of("abc"), make_ips({{1, bytes_of("Z"), 0, 0}}, true, false),
       "launcher: the IPS32 patch ends without its \"EEOF\" marker (it is cut short); refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(apply(rom_patch_apply, c.source, c.patch).ok);
    // The whole captured text is compared, so a second line or any other output fails the case
    // too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  // At the cap's edge the sizes themselves are not refused: a result within it is made.
  testing::internal::CaptureStderr();
  Result small = apply(rom_patch_apply, bytes_of("abc"), make_ips({{0x10, {}, 4, 'r'}}, true));
  // The capture ends before the ASSERT below, which leaves the test at once on failure and would
  // otherwise leave standard error captured. A patch that applies prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(small.ok);
  // The run of 4 at 0x10 ends at 0x14, so the three source bytes are followed by a gap of zeros
  // and then the run.
  EXPECT_EQ(small.out.size(), 0x14u);
}

TEST(IpsPatch, Refusals) {
  Bytes good = make_ips({{0, bytes_of("Z"), 0, 0}});
  // The last three rows stop inside a record at offset 1: after one of the two size bytes, after
  // two of four data bytes, and in a run (size 0) that has its count of 2 but no fill byte.
  struct Case {
    const char* what;
    Bytes patch;
  } cases[] = {
      {"too short", bytes_of("PATC")},
      {"PATCH under 8 bytes", bytes_of("PATCHEO")},
      {"IPS32 under 9 bytes", bytes_of("IPS32EEO")},
      {"unknown header", bytes_of("PATCX\0\0\0EOF")},
      {"size cut", Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0}},
      {"data past the end", Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 4, 'a', 'b'}},
      {"run cut", Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 0, 0, 2}},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(apply(rom_patch_apply, bytes_of("abc"), c.patch).ok) << c.what;
  // These calls bypass apply(), which cannot pass null output pointers or a null source with a
  // length. The patch is a good one except in the last call, so the bad argument is what has to be
  // refused.
  uint8_t* out = nullptr;
  uint64_t len = 0;
  EXPECT_FALSE(
      ips_apply(nullptr, 3, good.data(), good.size(), &out, &len));  // null source, length 3
  EXPECT_FALSE(ips_apply(nullptr, 0, good.data(), good.size(), nullptr, &len));
  EXPECT_FALSE(ips_apply(nullptr, 0, good.data(), good.size(), &out, nullptr));
  EXPECT_FALSE(ips_apply(nullptr, 0, nullptr, 10, &out, &len));
}

// Detection looks at the leading bytes alone: "PATCH" by itself counts as IPS here, though
// applying anything under 8 bytes is refused.
TEST(IpsPatch, DetectFormat) {
  struct Case {
    const char* text;
    int kind;
  } cases[] = {{"PATCHx", ROM_PATCH_IPS},   {"PATCH", ROM_PATCH_IPS},   {"IPS32x", ROM_PATCH_IPS32},
               {"BPS1", ROM_PATCH_BPS},     {"BPS1xyz", ROM_PATCH_BPS}, {"PAT", ROM_PATCH_UNKNOWN},
               {"ZIP!!", ROM_PATCH_UNKNOWN}};
  for (const Case& c : cases) {
    Bytes b = bytes_of(c.text);
    EXPECT_EQ(ips_detect_format(b.data(), b.size()), c.kind) << c.text;
  }
  EXPECT_EQ(ips_detect_format(nullptr, 8), ROM_PATCH_UNKNOWN);
  Bytes patch = bytes_of("PATCH");
  // The buffer holds all five letters but the length given is 4, so the answer must follow the
  // length and not the bytes beyond it.
  EXPECT_EQ(ips_detect_format(patch.data(), 4), ROM_PATCH_UNKNOWN);
}

TEST(BpsPatch, EveryActionKind) {
  Bytes src = bytes_of("0123456789");
  // target: "0123" (source read) "ab" (target read) "789" (source copy from 7) "01" (source
  // copy back to 0) "ab" (target copy from 4)
  Bytes want = bytes_of("0123ab78901ab");
  // The last field of a copy moves a cursor that stays where the previous copy of that kind ended.
  // The first source copy goes to 7 and reads three bytes, leaving the cursor at 10, so -10 brings
  // it back to 0. The target copy has its own cursor, still at 0, and +4 reaches "ab".
  std::vector<BpsAction> acts = {
      {0, 4, {}, 0}, {1, 2, bytes_of("ab"), 0}, {2, 3, {}, 7}, {2, 2, {}, -10}, {3, 2, {}, 4},
  };
  Bytes patch = make_bps(src, want, acts, "metadata is skipped");
  Result r = apply(rom_patch_apply, src, patch);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, want);
}

TEST(BpsPatch, TargetCopyOneByteBehindRepeatsIt) {
  Bytes src = bytes_of("s");
  Bytes want = bytes_of("AAAAAAA");
  // The copy starts at target byte 0 when only that byte is written, and reads each next byte just
  // after producing it. It has to run forward byte by byte; a block copy would pick up bytes not
  // yet written.
  Bytes patch = make_bps(src, want, {{1, 1, bytes_of("A"), 0}, {3, 6, {}, 0}});
  Result r = apply(bps_apply, src, patch);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, want);
}

TEST(BpsPatch, EmptyTargetOnlyWithNoActionsAndCrcZero) {
  Bytes src = bytes_of("abc");
  Result r = apply(bps_apply, src, make_bps(src, {}, {}));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.out.empty());

  Bytes bad_crc = make_bps(src, {}, {});
  // The footer is three four-byte CRCs: source at size - 12, target at size - 8, patch at size -
  // 4. Flipping a bit turns the empty target's CRC from 0 to 1, and resealing leaves that as the
  // one mismatch.
  bad_crc[bad_crc.size() - 8] ^= 1;  // target CRC
  bps_reseal(bad_crc);
  EXPECT_FALSE(apply(bps_apply, src, bad_crc).ok);

  // The action would produce one byte where the target has room for none.
  Bytes with_action = make_bps(src, {}, {{1, 1, bytes_of("x"), 0}});
  EXPECT_FALSE(apply(bps_apply, src, with_action).ok);
}

TEST(BpsPatch, Refusals) {
  Bytes src = bytes_of("0123456789");
  Bytes tgt = bytes_of("0123");
  Bytes good = make_bps(src, tgt, {{0, 4, {}, 0}});
  // The unchanged patch has to apply first; otherwise the rows derived from it could be refused
  // for some other reason.
  ASSERT_TRUE(apply(bps_apply, src, good).ok);

  Bytes patch_crc = good;
  // The last byte belongs to the patch CRC itself, so this copy is not resealed.
  patch_crc.back() ^= 0x55;
  Bytes leftover = good;
  // The extra byte goes between the last action and the footer, after the four target bytes are
  // complete. Resealing keeps the patch CRC from being the cause of the refusal.
  leftover.insert(leftover.end() - 12, 0x80);
  bps_reseal(leftover);
  // Headers written by hand for an empty source, whose CRC-32 (0) the zeroed footer matches.
  auto raw_header = [](std::vector<uint8_t> numbers) {
    Bytes p = bytes_of("BPS1");
    p.insert(p.end(), numbers.begin(), numbers.end());
    p.resize(p.size() + 12, 0);
    bps_reseal(p);
    return p;
  };
  // This stands where the source size is read. Every byte without the high bit adds the next power
  // of 128, up to 2^63 after nine of them, and the final 1 adds another 2^63, so the value does
  // not fit in 64 bits.
  Bytes ten_byte_number = raw_header({0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81});
  // The metadata length 68 86 decodes as 0x68 (104), plus 128 for going on to a second byte, plus
  // 6 * 128 (768): 1000, far more than the patch holds.
  Bytes metadata_past_footer =
      raw_header({0x80, 0x84, 0x68, 0x86});  // sizes 0 and 4, metadata 1000

  // Each row carries its own source, as some fail on the source alone: one has a different last
  // digit, another is a byte short. Among the action rows, a copy of 4 from 8 would end at 12 in a
  // ten-byte source, and the target copy starts at 1 when just byte 0 is written.
  struct Case {
    const char* what;
    Bytes source;
    Bytes patch;
  } cases[] = {
      {"patch CRC", src, patch_crc},
      {"source CRC", bytes_of("0123456780"), good},
      {"source size", bytes_of("012345678"), good},
      {"leftover bytes", src, leftover},
      {"ten-byte number", {}, ten_byte_number},
      {"metadata past the footer", {}, metadata_past_footer},
      {"too short", src, bytes_of("BPS1\x80\x80\x80")},
      {"source read past the source", bytes_of("01"),
       make_bps(bytes_of("01"), tgt, {{0, 4, {}, 0}})},
      {"action past the target", src, make_bps(src, tgt, {{0, 5, {}, 0}})},
      {"target read past the patch", src, make_bps(src, tgt, {{1, 4, bytes_of("01"), 0}})},
      {"source copy from before 0", src, make_bps(src, tgt, {{2, 4, {}, -1}})},
      {"source copy past the end", src, make_bps(src, tgt, {{2, 4, {}, 8}})},
      {"target copy of unwritten bytes", src,
       make_bps(src, tgt, {{1, 1, bytes_of("0"), 0}, {3, 3, {}, 1}})},
  };
  for (const Case& c : cases) EXPECT_FALSE(apply(bps_apply, c.source, c.patch).ok) << c.what;
}

TEST(BpsPatch, NumbersHaveOneEncoding) {
  // 128 is the two bytes 00 80 and 0 the single byte 80: a source of 128 bytes round-trips.
  Bytes enc;
  // The low seven bits of 128 are 0, and the rest, 1, is lowered by one before it is written,
  // giving 00 80. Without that step 0 could be written both as 80 and as 00 80.
  bps_put_number(enc, 128);
  EXPECT_EQ(enc, (Bytes{0x00, 0x80}));
  // A source of this length puts the two-byte number into the patch header, so the parser has to
  // decode what the builder encoded.
  Bytes src(128, 'q');
  Bytes patch = make_bps(src, bytes_of("qq"), {{0, 2, {}, 0}});
  Result r = apply(bps_apply, src, patch);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, bytes_of("qq"));
}

}  // namespace
