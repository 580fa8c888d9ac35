// Cue sheet parsing and file resolution.
#include <gtest/gtest.h>

#include "devices/cue_sheet.h"
#include "disc_fixtures.h"

namespace {

using namespace disc_fixtures;
using PSXTrelvikV4::CueSheet;
using PSXTrelvikV4::parse_cue_sheet;

// The text goes through a real file because names in a sheet are resolved against the folder that
// holds it. Calls that keep the default name overwrite the same disc.cue, so each sheet is parsed
// before the next is written.
CueSheet parse_text(const TempDir& dir, const std::string& text, const std::string& name = "disc.cue") {
  write_text(dir / name, text);
  return parse_cue_sheet(dir / name);
}

// FILE appears here inside a remark, inside quoted titles and as the start of a longer word. None
// of these may add an entry; only the indented line whose first whole word is FILE does.
TEST(CueSheet, FileKeywordOnlyAsFirstWord) {
  TempDir dir;
  write_text(dir / "game.bin", "x");
  const CueSheet cue = parse_text(dir,
                                  "REM FILE notes.txt was lost\n"
                                  "TITLE \"MY FILE\"\n"
                                  "PERFORMER \"FILE BINARY\"\n"
                                  "FILENAME other.bin BINARY\n"
                                  "  FILE \"game.bin\" BINARY\n"
                                  "  TRACK 01 MODE2/2352\n"
                                  "    INDEX 01 00:00:00\n");
  ASSERT_TRUE(cue.ok);
  ASSERT_EQ(cue.files.size(), 1u);
  EXPECT_EQ(cue.files[0].name, "game.bin");
  EXPECT_TRUE(cue.usable());
  ASSERT_EQ(cue.tracks.size(), 1u);
}

TEST(CueSheet, WindowsLineEndingsParseLikeUnix) {
  TempDir dir;
  write_text(dir / "a.bin", "x");
  const std::string text = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:02:00\n";
  std::string crlf;
  // Doubles each newline into a CR LF pair. A carriage return kept on the last word would make
  // BINARY an unknown type, which the check on the binary flag catches.
  for (char c : text) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
  const CueSheet unix_cue = parse_text(dir, text, "u.cue");
  const CueSheet dos_cue = parse_text(dir, crlf, "d.cue");
  ASSERT_EQ(dos_cue.files.size(), 1u);
  EXPECT_EQ(dos_cue.files[0].name, unix_cue.files[0].name);
  EXPECT_TRUE(dos_cue.files[0].binary);
  ASSERT_EQ(dos_cue.tracks.size(), 1u);
  // Two seconds at 75 frames each make 150.
  EXPECT_EQ(dos_cue.tracks[0].index01, 150);
}

TEST(CueSheet, FileNamesAndTypeWords) {
  // When adds is false the line must leave no entry at all, and the name and binary columns are
  // not looked at.
  struct Case {
    const char* line;
    bool adds;
    const char* name;
    bool binary;
  };
  const Case cases[] = {
      {"FILE \"my game.bin\" BINARY", true, "my game.bin", true},
      {"FILE game.bin binary", true, "game.bin", true},
      {"FILE game.bin Binary", true, "game.bin", true},
      {"FILE track.wav WAVE", true, "track.wav", false},
      {"FILE track.mp3 MP3", true, "track.mp3", false},
      {"FILE game.bin", true, "game.bin", false},
      {"FILE \"\" BINARY", false, "", false},
      {"FILE \"open.bin BINARY", false, "", false},
      {"FILE", false, "", false},
  };
  // One folder serves all cases and only disc.cue is ever written to it, so each named file is
  // absent and exists must be false.
  TempDir dir;
  for (const Case& c : cases) {
    const CueSheet cue = parse_text(dir, std::string(c.line) + "\n");
    ASSERT_EQ(cue.files.size(), c.adds ? 1u : 0u) << c.line;
    if (!c.adds) continue;
    EXPECT_EQ(cue.files[0].name, c.name) << c.line;
    EXPECT_EQ(cue.files[0].binary, c.binary) << c.line;
    EXPECT_FALSE(cue.files[0].exists) << c.line;
  }
}

// Walks the rules for which INDEX lines count: one needs a valid track before it, the first INDEX
// 01 of a track wins, and numbers other than 0 and 1 are dropped. Track 0 is dropped as well, so
// three tracks remain from four TRACK lines.
TEST(CueSheet, TracksAndIndexPoints) {
  TempDir dir;
  const CueSheet cue = parse_text(dir,
                                  "  INDEX 01 00:00:00\n"  // before any FILE: ignored
                                  "FILE \"a.bin\" BINARY\n"
                                  "  TRACK 00 MODE2/2352\n"
                                  "    INDEX 01 00:00:00\n"  // track 0: ignored
                                  "  TRACK 01 MODE2/2352\n"
                                  "    INDEX 01 00:02:00\n"
                                  "    INDEX 01 00:09:00\n"  // second INDEX 01: ignored
                                  "  TRACK 02 AUDIO\n"
                                  "    INDEX 00 00:00:00\n"
                                  "    INDEX 02 00:05:00\n"  // INDEX 02: ignored
                                  "    INDEX 01 01:02:03\n"
                                  "FILE \"b.bin\" BINARY\n"
                                  "  TRACK 03 AUDIO\n"
                                  "    INDEX 01 00:00:10\n");
  ASSERT_EQ(cue.files.size(), 2u);
  ASSERT_EQ(cue.tracks.size(), 3u);
  EXPECT_EQ(cue.tracks[0].number, 1);
  EXPECT_FALSE(cue.tracks[0].audio);
  // 00:02:00 is 2 * 75 = 150. Had the second INDEX 01 replaced it, this would be 9 * 75 = 675.
  EXPECT_EQ(cue.tracks[0].index01, 150);
  EXPECT_FALSE(cue.tracks[0].has_index00);
  EXPECT_EQ(cue.tracks[0].file_index, 0u);
  EXPECT_EQ(cue.tracks[1].number, 2);
  EXPECT_TRUE(cue.tracks[1].audio);
  // 01:02:03 is 60 * 75 = 4500 frames for the minute, 150 for the two seconds and 3 more, 4653 in
  // all.
  EXPECT_EQ(cue.tracks[1].index01, 4500 + 150 + 3);
  // The flag is needed because frame 0 is a valid position, so index00 alone cannot tell a pregap
  // at the start from none.
  EXPECT_TRUE(cue.tracks[1].has_index00);
  EXPECT_EQ(cue.tracks[1].index00, 0);
  // A track belongs to the latest FILE line above it, and its index stays the plain time from the
  // sheet, not shifted by the file before.
  EXPECT_EQ(cue.tracks[2].file_index, 1u);
  EXPECT_EQ(cue.tracks[2].index01, 10);
}

// Times that are negative or overflow a 32-bit frame count are not positions.
TEST(CueSheet, NegativeAndOverflowingTimesAreSkipped) {
  // A skipped time must not use up the track's INDEX 01. All three bad lines come first, and the
  // good one after them still sets 75. 999999999 minutes would be about 4.5 * 10^12 frames, far
  // above what 32 bits hold.
  TempDir dir;
  const CueSheet cue = parse_text(dir,
                                  "FILE a.bin BINARY\n"
                                  "TRACK 01 MODE2/2352\n"
                                  "INDEX 01 -1:00:00\n"
                                  "INDEX 01 999999999:00:00\n"
                                  "INDEX 01 00:00:99999999999\n"
                                  "INDEX 01 00:01:00\n");
  ASSERT_EQ(cue.tracks.size(), 1u);
  EXPECT_EQ(cue.tracks[0].index01, 75);
}

TEST(CueSheet, ResolvesCaseAndBackslashes) {
  TempDir dir;
  // The name on disk differs from the sheet only in letter case; the resolved path must carry the
  // spelling found on disk.
  write_text(dir / "cues" / "Game (Track 1).BIN", "x");
  write_text(dir / "bins" / "two.bin", "y");
  fs::create_directories(dir / "cues");
  // A directory with a file-like name, used below to show that exists is true just for something
  // that can be read as a file.
  fs::create_directories(dir / "folder.bin");
  const CueSheet cue = parse_text(dir,
                                  "FILE \"game (track 1).bin\" BINARY\n"
                                  "FILE \"..\\bins\\two.bin\" BINARY\n",
                                  "cues/disc.cue");
  ASSERT_EQ(cue.files.size(), 2u);
  EXPECT_TRUE(cue.files[0].exists);
  EXPECT_EQ(cue.files[0].path.filename(), "Game (Track 1).BIN");
  EXPECT_TRUE(cue.files[1].exists);
  // Compares which file the paths reach, not their text, so a resolved path that still holds a
  // ".." step passes too.
  EXPECT_TRUE(fs::equivalent(cue.files[1].path, dir / "bins" / "two.bin"));
  EXPECT_TRUE(cue.usable());

  const CueSheet to_dir = parse_text(dir, "FILE folder.bin BINARY\n");
  ASSERT_EQ(to_dir.files.size(), 1u);
  EXPECT_FALSE(to_dir.files[0].exists);
  EXPECT_FALSE(to_dir.usable());
}

TEST(CueSheet, UsableAndDataFileIndex) {
  TempDir dir;
  write_text(dir / "a.bin", "x");
  write_text(dir / "b.bin", "y");
  const CueSheet audio_first = parse_text(dir,
                                          "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                          "FILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
  EXPECT_TRUE(audio_first.usable());
  // The data track is in the second file, so the index is 1 although the first file comes earlier
  // in the sheet.
  EXPECT_EQ(audio_first.data_file_index(), 1u);
  const CueSheet only_audio = parse_text(dir, "FILE b.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  // With no data track the index falls back to 0, so this value alone does not prove that the
  // sheet has data.
  EXPECT_EQ(only_audio.data_file_index(), 0u);
  const CueSheet wave = parse_text(dir, "FILE a.bin BINARY\nFILE t.wav WAVE\n");
  // One non-binary entry is enough to spoil the sheet, even though a.bin is present and binary.
  EXPECT_TRUE(wave.has_non_binary_file());
  EXPECT_FALSE(wave.usable());
  const CueSheet none = parse_text(dir, "REM nothing here\n");
  // ok says that the sheet could be read; usable() also needs files. A sheet with only a remark is
  // therefore ok but not usable.
  EXPECT_TRUE(none.ok);
  EXPECT_FALSE(none.usable());
  EXPECT_FALSE(none.has_non_binary_file());

  const CueSheet missing = parse_cue_sheet(dir / "absent.cue");
  EXPECT_FALSE(missing.ok);
  // A directory given as the sheet fails just as an absent one does.
  EXPECT_FALSE(parse_cue_sheet(dir.path()).ok);
}

// A TRACK type no disc has is still read (as data, or as audio when it holds the word AUDIO),
// and the sheet carries one note naming the line, the track and the type; known types, in any
// case, carry none.
TEST(CueSheet, AnUnknownTrackTypeIsNoted) {
  // The third type holds a raw escape byte, which the note must show as the four characters \x1B
  // so that printing it cannot drive a terminal.
  const struct {
    const char* type;
    bool audio;
    const char* note;  // empty: none
  } cases[] = {
      {"MODE9/1234", false,
       "line 2: TRACK 1 MODE9/1234 is not a track type (AUDIO, CDG, MODE1/2048, MODE1/2352, MODE2/2048, "
       "MODE2/2324, MODE2/2336, MODE2/2352, CDI/2336 or CDI/2352); the track is read as data"},
      {"AUDIO/44", true,
       "line 2: TRACK 1 AUDIO/44 is not a track type (AUDIO, CDG, MODE1/2048, MODE1/2352, MODE2/2048, "
       "MODE2/2324, MODE2/2336, MODE2/2352, CDI/2336 or CDI/2352); the track is read as audio"},
      {"MODE\x1b[2J", false,
       "line 2: TRACK 1 MODE\\x1B[2J is not a track type (AUDIO, CDG, MODE1/2048, MODE1/2352, MODE2/2048, "
       "MODE2/2324, MODE2/2336, MODE2/2352, CDI/2336 or CDI/2352); the track is read as data"},
      {"MODE2/2352", false, ""},
      {"mode1/2048", false, ""},
      {"Audio", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TempDir dir;
    write_text(dir / "a.bin", "x");
    const CueSheet cue =
        parse_text(dir, std::string("FILE \"a.bin\" BINARY\n  TRACK 01 ") + c.type + "\n    INDEX 01 00:00:00\n");
    ASSERT_EQ(cue.tracks.size(), 1u);
    EXPECT_EQ(cue.tracks[0].audio, c.audio);
    EXPECT_TRUE(cue.usable());
    if (c.note[0]) {
      ASSERT_EQ(cue.notes.size(), 1u);
      EXPECT_EQ(cue.notes[0], c.note);
    } else {
      // The streamed notes[0] is evaluated only when the check fails, that is when a note exists,
      // so an empty list is not indexed.
      EXPECT_TRUE(cue.notes.empty()) << cue.notes[0];
    }
  }
}

// Both sides are compared without regard to case and the whole extension must match: ".cue2"
// merely begins with ".cue" and is refused.
TEST(CueSheet, ExtensionTest) {
  using PSXTrelvikV4::path_has_extension_ci;
  EXPECT_TRUE(path_has_extension_ci("a/DISC.CUE", ".cue"));
  EXPECT_TRUE(path_has_extension_ci("disc.Cue", ".CUE"));
  EXPECT_FALSE(path_has_extension_ci("disc.cue2", ".cue"));
  EXPECT_FALSE(path_has_extension_ci("disc", ".cue"));
  EXPECT_FALSE(path_has_extension_ci("disc.bin", ".cue"));
}

}  // namespace
