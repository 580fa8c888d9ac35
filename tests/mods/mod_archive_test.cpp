// Archive installation with archives made here: zlib-deflated and stored entries, and forged
// ones for every refusal. The decoder is checked against zlib on the side.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "devices/crc32.h"
#include "mod_test_files.h"
#include "mod_zip_writer.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;
using mods_test::bytes_of;
using mods_test::make_zip;
using mods_test::ZipEntrySpec;

namespace {

// Format 1 manifest that passes every check, so a test that alters one thing around it knows what
// caused the refusal. Its id and version also decide the target folder, packages/demo.mod/1.0.0,
// which the first test spells out by hand.
const char kManifest[] =
    "format_version = 1\nid = \"demo.mod\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
    "[[target]]\ngame_id = \"SLUS-00001\"\n";

ZipEntrySpec manifest_entry(bool deflate = true) {
  return {"manifest.toml", bytes_of(kManifest), deflate};
}

// A package store in a temporary folder of its own. dir must stay declared before store: members
// are initialised in that order and the store's path is built from dir, and on destruction the
// store goes first, while its folder is still held.
struct Store {
  mods_test::TempDir dir;
  ModPackageManager store{dir.path() / "mods"};

  // Each call overwrites the same in.rizudu. The stream is a temporary, so it is flushed and
  // closed at the end of that statement, before the path is handed on. The manifest message test
  // expects this file name in its errors.
  fs::path archive(const std::vector<uint8_t>& bytes) const {
    const fs::path p = dir.path() / "in.rizudu";
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }
  // Gives the refusal message, or an empty string when the install succeeded, so one comparison
  // covers both outcome and wording.
  std::string install(const std::vector<uint8_t>& bytes) {
    std::string error;
    return store.install_archive(archive(bytes), nullptr, nullptr, &error) ? "" : error;
  }
  // The error code overload makes a missing .staging folder an empty listing instead of an
  // exception, so an empty result means either no folder or nothing in it.
  std::vector<std::string> staging() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path() / "mods" / ".staging", ec))
      names.push_back(e.path().filename().string());
    return names;
  }
};

TEST(ModArchive, InstallsAndPublishesWithOneRename) {
  Store s;
  // The first name uses backslashes, which must come out as nested folders; the name ending in a
  // slash must become a directory, and the deflated entry without data a file of length 0.
  const std::vector<uint8_t> zip = make_zip({
      manifest_entry(),
      {"data\\inner\\file.bin", bytes_of("payload"), false},
      {"docs/", {}, false},
      {"empty.txt", {}, true},
      // The extra fields `zip` writes (a time stamp here) are no ZIP64 records.
      {.name = "stamped.txt", .data = bytes_of("t"), .local_extra = {0x55, 0x54, 5, 0, 1, 1, 2, 3, 4},
       .central_extra = {0x55, 0x54, 5, 0, 1, 1, 2, 3, 4}},
  });
  std::string id, version, error;
  ASSERT_TRUE(s.store.install_archive(s.archive(zip), &id, &version, &error)) << error;
  EXPECT_EQ(id, "demo.mod");
  EXPECT_EQ(version, "1.0.0");
  const fs::path target = s.dir.path() / "mods" / "packages" / "demo.mod" / "1.0.0";
  // Counted before the lookup below, because operator[] on a map would itself create the missing
  // package and hide the failure.
  ASSERT_EQ(s.store.packages.count("demo.mod"), 1u);
  EXPECT_EQ(s.store.packages["demo.mod"]["1.0.0"].root, target);
  EXPECT_EQ(mods_test::read_text(target / "data" / "inner" / "file.bin"), "payload");
  EXPECT_TRUE(fs::is_directory(target / "docs"));
  EXPECT_EQ(fs::file_size(target / "empty.txt"), 0u);
  EXPECT_TRUE(s.staging().empty());

  // The same archive again: extracted, found installed, its staging folder removed.
  EXPECT_EQ(s.install(zip), "package version is already installed");
  EXPECT_TRUE(s.staging().empty());
}

TEST(ModArchive, OverlayPathsFollowThePackageIntoPlace) {
  Store s;
  // The overlay's sha256 is taken from the same "hello" that p.bin holds, so the two must change
  // together. The disc hash is only well formed, as no disc is involved here.
  const std::string manifest =
      "format_version = 4\nid = \"ov\"\nversion = \"2.0.0\"\nname = \"O\"\n"
      "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"" +
      std::string(64, '1') +
      "\"\n"
      "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
      "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"p.bin\"\n"
      "sha256 = \"" +
      fingerprint_text("hello") + "\"\n";
  ASSERT_EQ(s.install(make_zip(
                {{"manifest.toml", bytes_of(manifest), true}, {"p.bin", bytes_of("hello"), true}})),
            "");
  const ModPackage& p = s.store.packages["ov"]["2.0.0"];
  ASSERT_EQ(p.overlays.size(), 1u);
  // The path must lie under the package's final root. One that still pointed into the staging
  // folder would name a file that is gone once the install is over.
  EXPECT_EQ(p.overlays[0].file, p.root / "p.bin");
  EXPECT_TRUE(fs::is_regular_file(p.overlays[0].file));
}

// An install works in ".staging/install-<crc>-<pid>": a folder of that name can only be left by
// a killed run that had this process's id, and does not block the install.
TEST(ModArchive, LeftoverStagingFolderDoesNotBlockTheInstall) {
  Store s;
  const std::vector<uint8_t> zip = make_zip({manifest_entry()});
  // The name has to match what the installer will pick for this very archive: the CRC of all its
  // bytes in decimal, then this process's id.
  const fs::path stale = s.dir.path() / "mods" / ".staging" /
                         ("install-" + std::to_string(crc32_compute(zip.data(), zip.size())) + "-" +
                          std::to_string(long(::getpid())));
  // The inner folder makes the leftover non-empty, so removing it takes a recursive delete.
  fs::create_directories(stale / "half");
  EXPECT_EQ(s.install(zip), "");
  EXPECT_TRUE(s.staging().empty());
}

// The staging folders of installs whose process is gone are removed, and only those: the pid in
// the name tells; a folder whose name carries none (or a running process's) stays.
TEST(ModArchive, StagingFoldersOfRunsThatAreGoneAreRemoved) {
  Store s;
  // Makes a process id that belongs to nobody: the child leaves at once, through _exit so that it
  // runs none of the test program's exit handlers, and is then reaped. Without the wait it would
  // remain a zombie, whose id still counts as existing.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(long(child)), self = std::to_string(long(::getpid()));
  // Only "install-", digits, "-" and the pid as the very end of the name may match. In
  // "install-12345" the one number stands where the checksum goes, so it must not be read as a
  // pid; the names with trailing text would match if parsing stopped at the first non-digit.
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"install-12345-" + dead, true},
      {"install-0-" + dead, true},
      {"install-12345-" + self, false},  // this process: an install in progress
      {"install-12345-1", false},         // a process that runs
      {"install-12345", false},           // no pid: nothing tells whose it is
      {"install-x1-" + dead, false},
      {"install-12345-" + dead + "x", false},
      {"install-9-" + dead + ".old", false},
      {"notes-" + dead, false},
  };
  const fs::path staging = s.dir.path() / "mods" / ".staging";
  // Each folder gets a nested file, so the sweep is tested on trees with content, as an
  // interrupted extraction would leave.
  for (const auto& c : cases) s.dir.write("mods/.staging/" + c.name + "/part/manifest.toml", "x");
  // The count returned is that of the folders removed, and equals the number of cases marked true
  // above; a new case of that kind changes it.
  EXPECT_EQ(s.store.remove_abandoned_installs(), 2);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(staging / c.name), !c.removed) << c.name;
}

TEST(ModArchive, RefusedArchivesLeaveNothingInstalled) {
  const std::vector<uint8_t> manifest = bytes_of(kManifest);
  // For the two stream cases: the entry still declares the manifest's own size while its stream
  // unpacks to one byte more or less, which must be refused in both directions.
  std::vector<uint8_t> longer = manifest, shorter = manifest;
  longer.push_back('\n');
  shorter.pop_back();
  // One above the limit of 4096. The entries all share a name and include no manifest, so the
  // expected message also fixes that the count is checked before duplicates and before the
  // manifest is looked for.
  std::vector<ZipEntrySpec> many(4097, ZipEntrySpec{"x", {}, false});

  // The messages are compared in full, so they also fix the order of checks. In the size limit
  // case the declared sizes are 134,217,728 and 134,217,729, together one byte over 256 MiB
  // although neither is over alone; their streams are really empty, so the refusal has to come
  // from the declared sizes before anything is inflated. The 21 byte file is one short of the 22
  // byte ZIP end record, while the 100 zero bytes are long enough to be searched for one.
  const struct {
    const char* what;
    std::vector<uint8_t> zip;
    std::string error;
  } cases[] = {
      {"short file", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
      {"no end record", std::vector<uint8_t>(100, 0), "ZIP end record is missing"},
      {"empty archive", make_zip({}), "archive root does not contain manifest.toml"},
      {"backslash climb", make_zip({manifest_entry(), {"..\\evil", bytes_of("x"), false}}),
       "unsafe ZIP path: ../evil"},
      {"absolute", make_zip({manifest_entry(), {"/etc/x", bytes_of("x"), false}}),
       "unsafe ZIP path: /etc/x"},
      {"drive", make_zip({manifest_entry(), {"C:x", bytes_of("x"), false}}),
       "unsafe ZIP path: C:x"},
      {"two slashes", make_zip({manifest_entry(), {"a//", {}, false}}), "unsafe ZIP path: a//"},
      {"manifest in a folder", make_zip({{"pkg/manifest.toml", manifest, true}}),
       "archive root does not contain manifest.toml"},
      {"manifest as a folder", make_zip({{"manifest.toml/", {}, false}}),
       "archive root does not contain manifest.toml"},
      {"duplicate name", make_zip({manifest_entry(), {"./manifest.toml", manifest, false}}),
       "duplicate ZIP entry name: ./manifest.toml"},
      {"4097 entries", make_zip(many),
       "ZIP central directory is invalid: it lists 4097 entries, more than the 4096 an archive may "
       "hold"},
      {"ZIP64 end record",
       make_zip({manifest_entry()}, "", std::nullopt, true),
       "ZIP64 archives are not supported; pack it as a plain ZIP"},
      {"ZIP64 sizes in the central directory",
       make_zip({{.name = "manifest.toml", .data = manifest,
                  .central_extra = mods_test::zip64_extra(manifest.size(), manifest.size())}}),
       "ZIP64 archives are not supported; pack it as a plain ZIP"},
      {"ZIP64 sizes in the local header",
       make_zip({{.name = "manifest.toml", .data = manifest,
                  .local_extra = mods_test::zip64_extra(manifest.size(), manifest.size())}}),
       "ZIP64 archives are not supported; pack it as a plain ZIP"},
      {"65,535 entries, the ZIP64 mark", make_zip({manifest_entry()}, "", 0xFFFF),
       "ZIP64 archives are not supported; pack it as a plain ZIP"},
      {"encrypted",
       make_zip({{"manifest.toml", manifest, false, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, 1}}),
       "encrypted ZIP entries are not supported"},
      {"method 12",
       make_zip({{"manifest.toml", manifest, false, std::nullopt, std::nullopt, std::nullopt, 12}}),
       "ZIP compression method is not supported"},
      {"over 256 MiB declared",
       make_zip({manifest_entry(),
                 {"a", {}, true, mods_test::zlib_deflate({}, 6), 0u, 0x08000000u},
                 {"b", {}, true, mods_test::zlib_deflate({}, 6), 0u, 0x08000001u}}),
       "expanded archive exceeds the size limit"},
      {"stream one byte longer",
       make_zip({{"manifest.toml", manifest, true, mods_test::zlib_deflate(longer, 6)}}),
       "cannot inflate ZIP entry: manifest.toml"},
      {"stream one byte shorter",
       make_zip({{"manifest.toml", manifest, true, mods_test::zlib_deflate(shorter, 6)}}),
       "cannot inflate ZIP entry: manifest.toml"},
      {"stored size mismatch",
       make_zip({{"manifest.toml", manifest, false, std::nullopt, std::nullopt,
                  uint32_t(manifest.size() - 1)}}),
       "stored ZIP entry has inconsistent size"},
      {"wrong CRC", make_zip({{"manifest.toml", manifest, true, std::nullopt, 0x12345678u}}),
       "ZIP entry checksum failed: manifest.toml"},
  };
  // A new store for each case keeps an earlier one from affecting the checks. A refusal must show
  // neither in the list in memory nor on disk, where even the packages folder is not created.
  for (const auto& c : cases) {
    Store s;
    EXPECT_EQ(s.install(c.zip), c.error) << c.what;
    EXPECT_TRUE(s.store.packages.empty()) << c.what;
    EXPECT_FALSE(fs::exists(s.dir.path() / "mods" / "packages")) << c.what;
    EXPECT_TRUE(s.staging().empty()) << c.what;
  }
}

// The file chosen to install is opened only when it is a regular file: a FIFO or a folder is
// refused at once with what stands there, and nothing is installed.
TEST(ModArchive, AChosenFileThatIsNoFileIsRefusedAtOnce) {
  // Opening a FIFO for reading blocks until a writer comes, so an installer that opened first and
  // checked later would hang this test. The makers return void because ASSERT_EQ needs that; a
  // failure there leaves only the lambda.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* says;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, " (it is a FIFO)"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, " (it is a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store s;
    const fs::path chosen = s.dir.path() / "chosen.rizudu";
    c.make(chosen);
    std::string error;
    EXPECT_FALSE(s.store.install_archive(chosen, nullptr, nullptr, &error));
    EXPECT_EQ(error, "cannot open " + chosen.string() + c.says);
    EXPECT_TRUE(s.store.packages.empty());
    EXPECT_FALSE(fs::exists(s.dir.path() / "mods" / "packages"));
    // The refused path itself must survive; symlink_status looks at the entry without following or
    // opening it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(chosen)));
  }
}

TEST(ModArchive, EndRecordBehindTheLongestComment) {
  // A ZIP comment's length is a 16-bit field, so the 22 byte end record starts at most 22 + 65535
  // = 65557 bytes before the end. The extra byte below pushes it to 65558, out of reach. The
  // second store is fresh, so "already installed" cannot be the reason for its refusal.
  Store s;
  EXPECT_EQ(s.install(make_zip({manifest_entry()}, std::string(65535, 'c'))), "");
  Store t;
  std::vector<uint8_t> zip = make_zip({manifest_entry()}, std::string(65535, 'c'));
  zip.push_back(0);  // one byte more than a comment can hold
  EXPECT_EQ(t.install(zip), "ZIP end record is missing");
}

// The reader's message as the player who picked the archive reads it: the archive by its name,
// the manifest's line, files by their names inside the archive; never the staging folder.
TEST(ModArchive, AnInvalidManifestIsTheReadersMessageNamingTheArchive) {
  // A valid format 4 beginning for the last case, whose overlay names a file the archive does not
  // hold. The format 1 cases fail earlier, on a two-part version and on a number in place of a
  // string.
  const std::string head = "format_version = 4\nid = \"x\"\nversion = \"1.0.0\"\nname = \"n\"\n"
                           "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"" + std::string(64, 'c') + "\"\n";
  const struct {
    std::string manifest;
    std::string error;
  } cases[] = {
      {"format_version = 1\nid = \"x\"\nversion = \"1.0\"\nname = \"n\"\n",
       "in.rizudu: manifest.toml: invalid semantic version"},
      {"format_version = 1\nid = 5\n",
       "in.rizudu: manifest.toml line 2, `id = 5`: expected a string, not an integer"},
      {head + "[[feature]]\nid = \"main\"\nname = \"Main\"\n[[overlay]]\nfeature = \"main\"\n"
              "target = \"disc_user\"\noffset = 0\nfile = \"gone.bin\"\nsha256 = \"" +
           std::string(64, 'a') + "\"\n",
       "in.rizudu: manifest.toml: cannot open gone.bin"},
  };
  for (const auto& c : cases) {
    Store s;
    const std::string error =
        s.install(make_zip({{"manifest.toml", bytes_of(c.manifest), true}}));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find(".staging"), std::string::npos) << error;
    EXPECT_TRUE(s.staging().empty());
  }
}

// ---- The decoder on its own -----------------------------------------------------------------

class BitWriter {
 public:
  // Plain DEFLATE fields go least significant bit first, the reverse of code(). For example put(1,
  // 1) then put(2, 2) sends 1, 0, 1 and makes the first byte 5.
  void put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bit((value >> i) & 1);
  }
  void code(uint32_t value, int n) {  // Huffman codes go most significant bit first
    for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  std::vector<uint8_t> bytes;

 private:
  // Bits fill a byte from the bottom up. used_ is the number taken in the last byte, and 0 means
  // that a new one must be started; bits never written stay 0 and pad the end.
  void bit(uint32_t b) {
    if (used_ == 0) bytes.push_back(0);
    bytes.back() |= uint8_t(b << used_);
    used_ = (used_ + 1) % 8;
  }
  int used_ = 0;
};

// One dynamic block that writes "A": literal/length lengths 65 -> 1 and 256 -> 1, one distance
// length as given.
std::vector<uint8_t> dynamic_block(int distance_length) {
  BitWriter w;
  // The final block bit, then block type 2, dynamic Huffman codes. The three counts that follow
  // are stored less their minimum: 257 + 0, 1 + 0 and 4 + 14.
  w.put(1, 1);
  w.put(2, 2);
  w.put(0, 5);   // 257 literal/length codes
  w.put(0, 5);   // 1 distance code
  w.put(14, 4);  // 18 code-length codes
  // The order DEFLATE fixes for these lengths. Symbol 1 comes 18th, so 18 is the smallest count
  // that reaches it; symbol 15, left off the end, counts as length 0.
  const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (int sym : order) w.put(sym == 18 ? 1 : (sym == 0 || sym == 1) ? 2 : 0, 3);
  // Code-length codes: 18 -> 0, 0 -> 10, 1 -> 11.
  w.code(0, 1), w.put(65 - 11, 7);   // symbols 0..64 unused
  w.code(3, 2);                      // 65: length 1
  // Symbol 18 repeats a zero length 11 to 138 times, with the count less 11 in seven bits. The 190
  // unused symbols from 66 to 255 exceed one run, so they are split as 138 + 52.
  w.code(0, 1), w.put(138 - 11, 7);  // 66..203
  w.code(0, 1), w.put(52 - 11, 7);   // 204..255
  w.code(3, 2);                      // 256: length 1
  // The length of the single distance code, itself sent as a code: 11 stands for length 1 and 10
  // for length 0.
  w.code(distance_length ? 3 : 2, 2);
  // Both used symbols have length 1, and canonical codes go in symbol order, so 65 gets 0 and 256
  // gets 1.
  w.code(0, 1);  // 'A'
  w.code(1, 1);  // end of block
  return w.bytes;
}

TEST(ModInflate, DynamicBlockCodes) {
  std::vector<uint8_t> out;
  // One distance code of length 1 leaves half the code space unused, which DEFLATE permits. With
  // no distance code at all the block is refused, although it holds a single literal and never
  // needs a distance.
  const std::vector<uint8_t> incomplete = dynamic_block(1);
  ASSERT_TRUE(inflate_deflate(incomplete.data(), incomplete.size(), 1, out));
  EXPECT_EQ(out, std::vector<uint8_t>{'A'});
  const std::vector<uint8_t> no_distance = dynamic_block(0);
  EXPECT_FALSE(inflate_deflate(no_distance.data(), no_distance.size(), 1, out));

  BitWriter over;  // four code-length codes of length 1
  over.put(1, 1), over.put(2, 2), over.put(0, 5), over.put(0, 5), over.put(0, 4);
  // Four codes of length 1 claim 4 x 1/2 = 2 times the code space, so no prefix code fits them.
  // The zero bits after them keep the input from ending right there.
  for (int i = 0; i < 4; ++i) over.put(1, 3);
  over.put(0, 16);
  EXPECT_FALSE(inflate_deflate(over.bytes.data(), over.bytes.size(), 1, out));

  BitWriter reserved;
  // Block type 3 is reserved. The 13 zero bits fill up two bytes, and the expected length is 0, so
  // a wrong output size cannot be what causes the refusal.
  reserved.put(1, 1), reserved.put(3, 2), reserved.put(0, 13);
  EXPECT_FALSE(inflate_deflate(reserved.bytes.data(), reserved.bytes.size(), 0, out));
}

TEST(ModInflate, StoredBlocks) {
  // A final stored block: the header bits padded to a byte, the length 3 in little-endian order,
  // its complement 0xFFFC, then the three bytes.
  const std::vector<uint8_t> good = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
  std::vector<uint8_t> out;
  ASSERT_TRUE(inflate_deflate(good.data(), good.size(), 3, out));
  EXPECT_EQ(out, bytes_of("abc"));
  std::vector<uint8_t> bad = good;
  bad[3] = 0xFD;  // NLEN is not the complement
  EXPECT_FALSE(inflate_deflate(bad.data(), bad.size(), 3, out));
  EXPECT_FALSE(inflate_deflate(good.data(), good.size(), 2, out));      // longer than expected
  EXPECT_FALSE(inflate_deflate(good.data(), good.size() - 1, 3, out));  // input ends early
}

TEST(ModInflate, AgreesWithZlibAtEveryLevel) {
  std::mt19937 rng(7);
  // The empty input matters too: its stream still holds a block, and the decoder must accept it
  // with an expected length of 0.
  std::vector<std::vector<uint8_t>> inputs = {{}, bytes_of("a"), bytes_of(kManifest)};
  std::vector<uint8_t> text;
  // The literal has 11 characters before its terminator, so the index never picks the zero byte.
  // At 200000 bytes the text is far longer than DEFLATE's 32 KiB window.
  for (int i = 0; i < 200000; ++i) text.push_back(uint8_t("abcdefgh  \n"[rng() % 11]));
  inputs.push_back(text);
  // Random bytes do not compress, so zlib falls back to stored blocks, and 70000 is more than the
  // 65535 bytes one such block can hold.
  std::vector<uint8_t> noise(70000);
  for (uint8_t& b : noise) b = uint8_t(rng());
  inputs.push_back(noise);
  inputs.push_back(std::vector<uint8_t>(100000, 'z'));  // long overlapping copies
  for (const std::vector<uint8_t>& input : inputs) {
    // Level 0 only stores, while the higher levels search harder for matches, so the same input
    // reaches the decoder in differently built streams.
    for (int level = 0; level <= 9; ++level) {
      const std::vector<uint8_t> packed = mods_test::zlib_deflate(input, level);
      std::vector<uint8_t> out;
      ASSERT_TRUE(inflate_deflate(packed.data(), packed.size(), input.size(), out))
          << input.size() << " bytes at level " << level;
      EXPECT_EQ(out, input);
    }
  }
}

}  // namespace
