// ISO9660 file access on top of the reader: finding and reading files, listing directories,
// and staying safe on damaged directory structures.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/iso_reader.h"
#include "disc_fixtures.h"

namespace {

using namespace disc_fixtures;
using PS1::ISOFileEntry;
using PS1::ISOReader;

// Gives each test its own raw image of the sample volume and a reader already open on it. A failed
// open ends the set-up with a fatal failure, and the test body is then not run.
class Iso9660 : public ::testing::Test {
 protected:
  void SetUp() override {
    write_bytes(dir_ / "disc.bin", raw_of(sample_iso()));
    ASSERT_TRUE(reader_.Open((dir_ / "disc.bin").string())) << reader_.GetLastError();
  }
  // Declared before the reader so that it is destroyed after it: the reader goes first, and only
  // then is the directory with its image deleted.
  TempDir dir_;
  ISOReader reader_;
};

TEST_F(Iso9660, FindFileCases) {
  struct Case {
    const char* path;
    bool found;
    const char* name;
    // Zero means that the size is not compared, as for SYSTEM.CNF and the directory.
    uint32_t size;
    bool dir;
  };
  // Look-ups ignore case, take either slash and allow a leading one. Names are kept without their
  // version, so asking for SYSTEM.CNF;1 fails. An empty path names no entry, although ListFiles
  // takes it as the root.
  const Case cases[] = {
      {"system.cnf", true, "SYSTEM.CNF", 0, false},
      {"SYSTEM.CNF;1", false, "", 0, false},
      {"/SYSTEM.CNF", true, "SYSTEM.CNF", 0, false},
      {"\\SYSTEM.CNF", true, "SYSTEM.CNF", 0, false},
      {"MOVIE/INTRO.STR", true, "INTRO.STR", 5000, false},
      {"movie\\intro.str", true, "INTRO.STR", 5000, false},
      {"MOVIE", true, "MOVIE", 0, true},
      {"A/B/C.DAT", false, "", 0, false},
      {"MOVIE/MISSING.STR", false, "", 0, false},
      {"NOPE/INTRO.STR", false, "", 0, false},
      {"", false, "", 0, false},
  };
  for (const Case& c : cases) {
    ISOFileEntry e;
    ASSERT_EQ(reader_.FindFile(c.path, e), c.found) << c.path;
    if (!c.found) continue;
    EXPECT_EQ(e.name, c.name) << c.path;
    EXPECT_EQ(e.is_directory, c.dir) << c.path;
    if (c.size != 0) {
      EXPECT_EQ(e.size, c.size) << c.path;
    }
    // Sector 16 holds the volume descriptor, so no file or directory can start at or before it.
    EXPECT_GT(e.lba, 16u) << c.path;
  }
  // A reader that was never opened must answer with a failure and an empty list.
  ISOReader closed;
  ISOFileEntry e;
  EXPECT_FALSE(closed.FindFile("SYSTEM.CNF", e));
  EXPECT_TRUE(closed.ListFiles("").empty());
}

TEST_F(Iso9660, ReadFileHonoursCapacity) {
  std::vector<uint8_t> want(5000);
  // The pattern expected in INTRO.STR. Its 5,000 bytes fill two sectors and 904 bytes of a third,
  // so both whole and partial sectors are read.
  for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i * 13 + 7);
  std::vector<uint8_t> buf(8000, 0xCC);
  EXPECT_EQ(reader_.ReadFile("MOVIE/INTRO.STR", buf.data(), buf.size()), 5000u);
  EXPECT_EQ(0, std::memcmp(buf.data(), want.data(), want.size()));
  // The byte after the file must keep its filler: the last sector is copied only as far as the
  // file goes, even though the buffer has room for more.
  EXPECT_EQ(buf[5000], 0xCC);
  std::vector<uint8_t> small(3000, 0xCC);
  // 3,000 bytes end 952 bytes into the second sector, so the capacity cuts a sector short.
  EXPECT_EQ(reader_.ReadFile("MOVIE/INTRO.STR", small.data(), small.size()), 3000u);
  EXPECT_EQ(0, std::memcmp(small.data(), want.data(), small.size()));
  EXPECT_EQ(reader_.ReadFile("MOVIE/INTRO.STR", nullptr, 10), 0u);
  EXPECT_EQ(reader_.ReadFile("NOT.THERE", buf.data(), buf.size()), 0u);
  EXPECT_EQ(reader_.GetFileSize("movie/intro.str"), 5000u);
  // A missing file has size 0, which this call alone cannot tell from an empty one.
  EXPECT_EQ(reader_.GetFileSize("NOT.THERE"), 0u);
  // The array starts zeroed and one byte is held back from the read, so the text always ends in a
  // terminator. rfind() with position 0 then tests the beginning only.
  char cnf[64] = {};
  ASSERT_GT(reader_.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf), sizeof(cnf) - 1), 0u);
  EXPECT_EQ(std::string(cnf).rfind("BOOT = cdrom:\\SLPM_123.45;1", 0), 0u);
}

TEST_F(Iso9660, ListsRootAndOneLevel) {
  std::vector<std::string> names;
  for (const ISOFileEntry& e : reader_.ListFiles("")) names.push_back(e.name);
  // The self and parent records are left out and version suffixes removed.
  EXPECT_EQ(names, (std::vector<std::string>{"DATA.BIN", "MOVIE", "SYSTEM.CNF"}));
  const std::vector<ISOFileEntry> movie = reader_.ListFiles("movie");
  ASSERT_EQ(movie.size(), 1u);
  EXPECT_EQ(movie[0].name, "INTRO.STR");
  EXPECT_TRUE(reader_.ListFiles("NOPE").empty());
  // Sector 0 holds no directory records, and a size of zero covers none.
  EXPECT_TRUE(reader_.ListFilesByLBA(0, 2048).empty());
  EXPECT_TRUE(reader_.ListFilesByLBA(20, 0).empty());
}

TEST(Iso9660Records, ParseDirectoryRecord) {
  uint8_t rec[64] = {};
  // A record has 33 fixed bytes before its identifier, so a one-byte name makes 34. The extent
  // starts at byte 2 and the size at byte 10, low byte first: 00 08 is 0x800. Bit 0x02 of byte 25
  // marks a directory, and byte 32 is the identifier's length.
  rec[0] = 34;
  rec[2] = 0x20;
  rec[10] = 0x00;
  rec[11] = 0x08;
  rec[25] = 0x02;
  rec[32] = 1;
  rec[33] = 0x00;
  ISOFileEntry e;
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
  EXPECT_EQ(e.name, ".");
  EXPECT_EQ(e.lba, 0x20u);
  EXPECT_EQ(e.size, 0x800u);
  EXPECT_TRUE(e.is_directory);
  rec[33] = 0x01;
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
  EXPECT_EQ(e.name, "..");
  // 33 + 10 is 43, and records are padded to an even length, hence 44.
  rec[0] = 44;
  rec[32] = 10;
  std::memcpy(rec + 33, "README.TXT", 10);
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, e));
  EXPECT_EQ(e.name, "README.TXT");
  rec[32] = 0;
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
  rec[32] = 30;  // identifier longer than its record
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
  // One byte less than the fixed part, so the record is refused before its fields count.
  rec[0] = 32;
  rec[32] = 1;
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, e));
  // A both-endian field holds the number twice, low byte first and then high byte first. Each half
  // here stands for 0x12345678.
  const uint8_t both[8] = {0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(ISOReader::Read733(both), 0x12345678u);
}

// Root directory of two sectors; the first ends in zero padding before its sector end.
TEST(Iso9660Records, DirectorySpanningSectorsAndVolumeIdSpaces) {
  TempDir dir;
  HandVolume v(30);
  v.set_volume_id("MY GAME");
  // 4,096 bytes are sectors 20 and 21. A record does not cross a sector boundary, so a zero length
  // byte means going on at the next sector, not the end of the directory; stopping there would
  // lose B.TXT and C.TXT.
  v.set_root(20, 4096);
  size_t off = v.put_record(20, 0, 20, 4096, true, std::string(1, '\0'));
  off += v.put_record(20, off, 20, 4096, true, std::string(1, '\1'));
  off += v.put_record(20, off, 24, 10, false, "A.TXT;1");
  size_t off2 = v.put_record(21, 0, 25, 10, false, "B.TXT;1");
  v.put_record(21, off2, 26, 10, false, "C.TXT;1");
  write_bytes(dir / "hand.iso", v.image);
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "hand.iso").string()));
  // The space inside the volume identifier is dropped too, not just the padding after it.
  EXPECT_EQ(r.GetVolumeID(), "MYGAME");
  EXPECT_EQ(r.GetRootDirectory(), std::make_pair(20u, 4096u));
  std::vector<std::string> names;
  for (const ISOFileEntry& e : r.ListFiles("")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
}

// Damaged directory structures give empty or partial listings and failed look-ups, never a
// crash, a hang or a huge allocation.
TEST(Iso9660Records, DamagedDirectoriesAreSafe) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    const char* lookup;
    bool found;
  };
  std::vector<Case> cases;

  {  // root extent beyond the end of the image
    HandVolume v(30);
    v.set_root(5000, 2048);
    write_bytes(dir / "far.iso", v.image);
    cases.push_back({"far.iso", {}, "A.TXT", false});
  }
  {  // root claiming 4 GiB
    HandVolume v(30);
    // The record at sector 20 is sound, but a directory of this size cannot fit in 30 sectors. The
    // whole directory is refused, so A.TXT is not listed.
    v.set_root(20, 0xFFFFFFFFu);
    v.put_record(20, 0, 24, 10, false, "A.TXT");
    write_bytes(dir / "huge.iso", v.image);
    cases.push_back({"huge.iso", {}, "A.TXT", false});
  }
  {  // identifier longer than its record, a record too short to parse, then a good one
    HandVolume v(30);
    v.set_root(20, 2048);
    size_t off = v.put_record(20, 0, 24, 10, false, "BAD.TXT");
    // Byte 32 of the first record is its identifier length; 200 reaches far beyond the record.
    v.image[20 * 2048 + 32] = 200;
    // Too short to parse, but still a length to step over, so the good record has to start exactly
    // 10 bytes later.
    v.image[20 * 2048 + off] = 10;
    off += 10;
    v.put_record(20, off, 24, 10, false, "GOOD.TXT");
    write_bytes(dir / "idlen.iso", v.image);
    cases.push_back({"idlen.iso", {"GOOD.TXT"}, "GOOD.TXT", true});
  }
  {  // last record runs past the end of the directory's buffer
    HandVolume v(30);
    v.set_root(29, 2048);
    size_t off = v.put_record(29, 0, 24, 10, false, "OK.TXT");
    // Leaves off between 1999 and 2030, where a record of 200 bytes must run past the sector's
    // 2,048. Sector 29 is also the volume's last, so nothing follows it.
    for (; off + 32 <= 2030; off += 32) v.image[29 * 2048 + off] = 32;  // too short to parse
    v.image[29 * 2048 + off] = 200;
    write_bytes(dir / "tail.iso", v.image);
    cases.push_back({"tail.iso", {"OK.TXT"}, "OK.TXT", true});
  }
  {  // a subdirectory that points back at the root
    HandVolume v(30);
    v.set_root(20, 2048);
    size_t off = v.put_record(20, 0, 20, 2048, true, "LOOP");
    v.put_record(20, off, 24, 10, false, "X.TXT");
    write_bytes(dir / "loop.iso", v.image);
    // One directory level is followed and two are not, so a look-up cannot go round the loop.
    cases.push_back({"loop.iso", {"LOOP", "X.TXT"}, "LOOP/LOOP/X.TXT", false});
    cases.push_back({"loop.iso", {"LOOP", "X.TXT"}, "LOOP/X.TXT", true});
  }
  {  // a file whose extent lies beyond the image
    HandVolume v(30);
    v.set_root(20, 2048);
    // 100,000 bytes take 49 sectors, and 0xFFFFFFF0 + 49 wraps round to 33 in 32 bits, so an end
    // computed that way would look small.
    v.put_record(20, 0, 0xFFFFFFF0u, 100000, false, "FAR.DAT");
    write_bytes(dir / "farfile.iso", v.image);
    cases.push_back({"farfile.iso", {"FAR.DAT"}, "FAR.DAT", true});
  }
  for (const Case& c : cases) {
    ISOReader r;
    // The damage lies in the directories, not in the descriptor's signature, so each of these
    // volumes must still open.
    ASSERT_TRUE(r.Open((dir / c.name).string())) << c.name;
    std::vector<std::string> names;
    for (const ISOFileEntry& e : r.ListFiles("")) names.push_back(e.name);
    EXPECT_EQ(names, c.listed) << c.name;
    ISOFileEntry e;
    EXPECT_EQ(r.FindFile(c.lookup, e), c.found) << c.name << " " << c.lookup;
    std::vector<uint8_t> buf(4096);
    if (std::string(c.name) == "farfile.iso") {
      // The entry is found because its record is sound; it is the read that must come back with
      // nothing.
      EXPECT_EQ(r.ReadFile(c.lookup, buf.data(), buf.size()), 0u);
    }
  }
}

}  // namespace
