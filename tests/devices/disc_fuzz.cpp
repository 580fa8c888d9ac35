// Deterministic mutation fuzzing of the cue parser and the ISO9660 reader. Each input is written
// to a temporary file and pushed through parsing, mounting, listing and reading; a crash, a hang
// or a broken invariant fails the run. Usage: devices_disc_fuzz [iterations [seed]]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/cue_sheet.h"
#include "devices/disc_identity.h"
#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "disc_fixtures.h"
#include "tests/fuzz/fuzz_clock.h"

namespace {

using namespace disc_fixtures;

using fuzz_clock::Rng;

// Total of broken invariants over the whole run. check() adds to it and carries on, so one input
// can add several, and main() prints the sum and turns it into the exit status.
int g_failures = 0;

// Prints the input's number with the message. Mutations draw from one generator in a fixed order,
// so the same seed and a higher iteration count lead back to that input.
void check(bool ok, const char* what, uint64_t iteration) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken at input %llu: %s\n", static_cast<unsigned long long>(iteration), what);
  ++g_failures;
}

// Whole words of the cue grammar, separators and awkward numbers, since single-byte edits would
// seldom build them. 2147483647 is the largest signed 32-bit value and 4294967296 is one more than
// 32 unsigned bits hold. a.bin and b.bin are files that main() really writes, so an inserted name
// can resolve.
const char* const kCueTokens[] = {"FILE ",  "TRACK ", "INDEX ", "\"",       ":",  "\r\n", "\n", " ",   "BINARY",
                                  "AUDIO",  "MODE2/2352", "00", "99",      "-1", "a.bin", "b.bin", "REM ", "\\",
                                  "../",    "2147483647", "4294967296", "\t", "WAVE", "01"};

// Applies one to six random edits in place. A position may equal the length, which means
// appending; the extra one in the draw also keeps the range above zero once the text has been
// erased completely.
void mutate_text(std::string& s, Rng& rng) {
  const int edits = 1 + int(rng.below(6));
  for (int e = 0; e < edits; ++e) {
    const size_t pos = rng.below(s.size() + 1);
    switch (rng.below(5)) {
      case 0:
        s.insert(pos, kCueTokens[rng.below(sizeof(kCueTokens) / sizeof(kCueTokens[0]))]);
        break;
      case 1:
        // A position at the very end is moved back to the last character, because erasing there
        // would remove nothing. erase() itself stops at the end of the string when fewer than the
        // drawn one to eight characters are left.
        if (!s.empty()) s.erase(pos < s.size() ? pos : s.size() - 1, 1 + rng.below(8));
        break;
      case 2:
        if (pos < s.size()) s[pos] = char(rng.next());
        break;
      case 3:
        if (!s.empty()) {
          const size_t from = rng.below(s.size());
          // Repeats a piece of up to 40 characters somewhere else, which can double a TRACK or
          // INDEX line. substr() makes a copy first, so inserting into the same string is sound.
          s.insert(pos, s.substr(from, 1 + rng.below(40)));
        }
        break;
      default:
        s.insert(pos, 1, char(rng.below(256)));
        break;
    }
  }
}

// Directory records and the volume descriptor are where a damaged image hurts; hit them hardest.
void mutate_volume(std::vector<uint8_t>& image, const std::vector<size_t>& hot, Rng& rng) {
  // Values at the edges of length bytes and signed bytes. 0x21 and 33, 0x22 and 34, and 0xFF and
  // 255 are equal pairs, so those three come up twice as often as the others.
  static const uint8_t kInteresting[] = {0, 1, 0x20, 0x21, 0x22, 0x7F, 0x80, 0xFE, 0xFF, 33, 34, 200, 255};
  const int edits = 1 + int(rng.below(8));
  for (int e = 0; e < edits; ++e) {
    size_t pos;
    // Three edits in four fall inside the 2,048 bytes after a hot offset and the rest anywhere in
    // the image.
    if (rng.below(4) != 0 && !hot.empty()) {
      pos = hot[rng.below(hot.size())] + rng.below(2048);
    } else {
      pos = rng.below(image.size());
    }
    // Hot offsets are fixed sector numbers while the image's length comes from its builder, so a
    // position may lie past the end and is then skipped.
    if (pos >= image.size()) continue;
    if (rng.below(2) == 0) {
      image[pos] = kInteresting[rng.below(sizeof(kInteresting))];
    } else {
      image[pos] ^= uint8_t(1u << rng.below(8));
    }
  }
  // One image in sixteen is cut to a random length, possibly zero. This comes after the edits
  // because they draw positions below image.size(), which must not be zero.
  if (rng.below(16) == 0) image.resize(rng.below(image.size() + 1));
}

// Opens the file and drives the reader's calls on it. A refused open is a fair result for a
// damaged image, but it must leave a reason and a closed reader; an accepted one must have a track
// and a sector.
void exercise_reader(const std::string& path, uint64_t iteration) {
  PS1::ISOReader r;
  if (!r.Open(path)) {
    check(!r.GetLastError().empty(), "failed open without a reason", iteration);
    check(!r.IsOpen(), "failed open left the reader open", iteration);
    return;
  }
  check(r.TrackCount() >= 1, "open image without tracks", iteration);
  check(r.GetSectorCount() > 0, "open image without sectors", iteration);
  uint8_t user[2048], raw[2352], q[12];
  bool valid = false;
  // The first sector, the volume descriptor's, the last one, the first past the end and the
  // largest possible number. The two sector reads may fail, so their results are ignored;
  // subchannel Q must be delivered for all five, even past the end.
  for (uint32_t lba : {0u, 16u, r.GetSectorCount() - 1, r.GetSectorCount(), 0xFFFFFFFFu}) {
    r.ReadSector(lba, user);
    r.ReadRawSector(lba, raw);
    check(r.ReadSubChannelQ(lba, q, &valid) && valid, "subchannel Q failed on an open image", iteration);
  }
  std::vector<uint8_t> buffer(64 * 1024);
  const std::vector<PS1::ISOFileEntry> root = r.ListFiles("");
  for (const PS1::ISOFileEntry& e : root) {
    PS1::ISOFileEntry found;
    // A listed name must be found again unless it cannot be written as a path: a mutated name may
    // hold a separator, which would split it, or be empty. Only success is tested, not which entry
    // came back, since damage can give two entries one name.
    check(r.FindFile(e.name, found) || e.name.find_first_of("/\\") != std::string::npos || e.name.empty(),
          "listed root entry not found", iteration);
    // The walk goes one level down and no further, so a directory whose extent points back at the
    // root cannot make it endless.
    if (e.is_directory) {
      for (const PS1::ISOFileEntry& sub : r.ListFiles(e.name)) {
        const size_t n = r.ReadFile(e.name + "/" + sub.name, buffer.data(), buffer.size());
        check(n <= buffer.size(), "ReadFile overran its capacity", iteration);
      }
    } else {
      const size_t n = r.ReadFile(e.name, buffer.data(), buffer.size());
      check(n <= buffer.size() && n <= e.size, "ReadFile returned too much", iteration);
    }
  }
}

}  // namespace

// Writes the payload files and seeds once, then alternates between mutated cue sheets on even
// inputs and mutated volumes on odd ones. Every input starts from a fresh copy of a seed, so
// damage does not pile up.
int main(int argc, char** argv) {
  const uint64_t iterations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  TempDir dir;
  write_bytes(dir / "a.bin", raw_of(sample_iso()));
  write_bytes(dir / "b.bin", audio_sectors(40, 5));

  // Between them the seeds cover quoted and bare names, LF and CRLF, upper and lower case
  // keywords, one file per track and two tracks in one file, and lines such as CATALOG and FLAGS.
  const std::vector<std::string> cue_seeds = {
      "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:20\n",
      "REM FILE x\r\nFILE a.bin binary\r\nTRACK 1 MODE2/2352\r\nINDEX 0 00:00:00\r\nINDEX 1 00:00:02\r\n"
      "TRACK 2 AUDIO\r\nINDEX 1 00:00:10\r\n",
      "CATALOG 0000000000000\nFILE \"A.BIN\" BINARY\n TRACK 01 MODE2/2352\n  FLAGS DCP\n  INDEX 01 00:00:00\n",
  };

  std::vector<uint8_t> cooked = sample_iso();
  const std::vector<uint8_t> raw = raw_of(cooked);
  // 24 sectors, numbered 0 to 23: a two-sector root at 20 with its self and parent records, a
  // subdirectory at 22 and file data at 23.
  HandVolume hand(24);
  hand.set_root(20, 4096);
  size_t off = hand.put_record(20, 0, 20, 4096, true, std::string(1, '\0'));
  off += hand.put_record(20, off, 20, 4096, true, std::string(1, '\1'));
  off += hand.put_record(20, off, 22, 2048, true, "SUB");
  hand.put_record(20, off, 23, 100, false, "F.TXT;1");
  hand.put_record(22, 0, 23, 100, false, "G.TXT;1");
  // Sectors holding the descriptor and directories of each seed.
  const std::vector<std::vector<uint8_t>> volume_seeds = {cooked, hand.image};
  // One list per volume seed, in the same order, as byte offsets into 2,048-byte sectors. The raw
  // variant below converts the first list.
  const std::vector<std::vector<size_t>> hot = {{16 * 2048, 17 * 2048, 18 * 2048, 19 * 2048, 20 * 2048, 21 * 2048},
                                                {16 * 2048, 20 * 2048, 21 * 2048, 22 * 2048}};

  Rng rng{argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 0x5EED0F15C0FFEEull};
  uint64_t opened = 0;
  const fuzz_clock::Budget budget(iterations);
  uint64_t done = 0;
  for (uint64_t i = 0; budget.more(i); ++i, ++done) {
    if (i % 2 == 0) {
      std::string text = cue_seeds[rng.below(cue_seeds.size())];
      mutate_text(text, rng);
      const fs::path cue = dir / "fuzz.cue";
      write_text(cue, text);
      const PSXTrelvikV4::CueSheet sheet = PSXTrelvikV4::parse_cue_sheet(cue);
      // ok says that the file could be read, not that its text makes sense, so it must hold for
      // any mutation.
      check(sheet.ok, "readable cue reported unreadable", i);
      for (const PSXTrelvikV4::CueTrackRef& t : sheet.tracks) {
        check(t.file_index < sheet.files.size(), "track names a file that is not listed", i);
        check(t.index01 >= 0 && t.index00 >= 0, "negative index position", i);
        check(t.number > 0, "track without a positive number", i);
      }
      const PSXTrelvikV4::DiscPathResolution res = PSXTrelvikV4::resolve_disc_path(cue);
      check(!res.mount_path.empty(), "resolution lost the path", i);
      PS1::ISOReader r;
      // Opened again only to count mounts, since exercise_reader() keeps its reader to itself.
      if (r.Open(cue.string())) ++opened;
      exercise_reader(cue.string(), i);
    } else {
      // A draw equal to the number of seeds picks the raw image, which has no entry of its own in
      // the two lists.
      const size_t which = rng.below(volume_seeds.size() + 1);
      std::vector<uint8_t> image;
      std::vector<size_t> hot_spots;
      const char* name = "fuzz.iso";
      if (which < volume_seeds.size()) {
        image = volume_seeds[which];
        hot_spots = hot[which];
      } else {
        image = raw;
        // Turns a cooked offset into a raw one: sector 16 starts at 16 * 2352 = 37632, and its
        // user data follows 24 bytes of sync, header and subheader, at 37656.
        for (size_t s : hot[0]) hot_spots.push_back(s / 2048 * 2352 + 24);
        name = "fuzz.bin";
      }
      mutate_volume(image, hot_spots, rng);
      const fs::path path = dir / name;
      write_bytes(path, image);
      exercise_reader(path.string(), i);
      if (i % 16 == 1) {
        const PSXTrelvikV4::DiscIdentity id = PSXTrelvikV4::identify_disc(path.string(), "SLPM-12345", 0, false, true,
                                                                          nullptr);
        // A serial is either empty or in the form SLPM-12345: four characters, a dash and five
        // digits.
        check(id.boot_serial.empty() || id.boot_serial.size() == 10, "malformed boot serial", i);
      }
      PS1::ISOReader r;
      if (r.Open(path.string())) ++opened;
    }
  }
  std::printf("%llu inputs, %llu mounted, %d invariant failures\n", static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(opened), g_failures);
  return g_failures == 0 ? 0 : 1;
}
