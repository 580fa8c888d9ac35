// Choosing what to mount from the path a user picked, and the sentences that explain it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include "devices/disc_path.h"
#include "disc_fixtures.h"

namespace {

using namespace disc_fixtures;
using PSXTrelvikV4::DiscPathResolution;
using PSXTrelvikV4::resolve_disc_path;

// One data track and two audio tracks, each in its own file, as a multi-file dump has them. The
// names must match those that make_three_track_dump() writes.
const char* kThreeTracks =
    "FILE \"game (track 1).bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
    "FILE \"game (track 2).bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"
    "FILE \"game (track 3).bin\" BINARY\n TRACK 03 AUDIO\n  INDEX 01 00:00:00\n";

// The payloads are one byte long: choosing what to mount depends on which files exist and what the
// sheet says, not on sector data.
void make_three_track_dump(const TempDir& dir, const std::string& cue_name) {
  for (int i = 1; i <= 3; ++i) write_text(dir / ("game (track " + std::to_string(i) + ").bin"), "x");
  write_text(dir / cue_name, kThreeTracks);
}

// The result when there is nothing to choose: all three paths equal the request, no flag is set
// and no message is given. abs has to be absolute, as the resolver's paths are.
void expect_unchanged(const DiscPathResolution& r, const fs::path& abs) {
  EXPECT_EQ(r.requested, abs);
  EXPECT_EQ(r.mount_path, abs);
  EXPECT_EQ(r.data_path, abs);
  EXPECT_FALSE(r.cue_mounted);
  EXPECT_FALSE(r.redirected_to_cue);
  EXPECT_FALSE(r.data_image_fallback);
  EXPECT_EQ(r.message, "");
}

TEST(DiscPath, UnchangedKinds) {
  TempDir dir;
  write_text(dir / "game.chd", "x");
  write_text(dir / "game.exe", "x");
  write_text(dir / "alone.bin", "x");
  // alone.bin stays as it is because no cue sheet in the directory names it. The .chd and .exe are
  // taken by their extension; their content is a single letter.
  for (const char* name : {"game.chd", "game.exe", "alone.bin"}) expect_unchanged(resolve_disc_path(dir / name), dir / name);
  const DiscPathResolution empty = resolve_disc_path("");
  EXPECT_TRUE(empty.mount_path.empty());
  EXPECT_EQ(empty.message, "");
}

TEST(DiscPath, UsableCueAndRelativePaths) {
  TempDir dir;
  write_text(dir / "a.bin", "x");
  write_text(dir / "b.bin", "x");
  write_text(dir / "game.cue",
             "FILE a.bin BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
             "FILE b.bin BINARY\n TRACK 02 MODE2/2352\n  INDEX 01 00:00:00\n");
  // The working directory belongs to the whole process. It is put back before any expectation
  // runs, so later tests are not affected and the temporary directory is not current when it is
  // removed.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  const DiscPathResolution r = resolve_disc_path("game.cue");
  fs::current_path(old_cwd);
  EXPECT_TRUE(r.requested.is_absolute());
  EXPECT_TRUE(r.mount_path.is_absolute());
  EXPECT_TRUE(r.data_path.is_absolute());
  EXPECT_TRUE(r.cue_mounted);
  EXPECT_FALSE(r.redirected_to_cue);
  // The first track is audio, so the data path must be the file of the first data track and not
  // simply the first file listed.
  EXPECT_EQ(r.data_path.filename(), "b.bin");
  EXPECT_EQ(r.message, "");
}

TEST(DiscPath, BareBinRedirectsToOwningCue) {
  TempDir dir;
  make_three_track_dump(dir, "game.cue");
  // The user picks one track file; the sheet that lists it is mounted, while data_path still
  // points at the data track. The message is given because the other tracks would be missing
  // otherwise.
  const DiscPathResolution r = resolve_disc_path(dir / "game (track 1).bin");
  EXPECT_EQ(r.mount_path, dir / "game.cue");
  EXPECT_EQ(r.data_path.filename(), "game (track 1).bin");
  EXPECT_TRUE(r.cue_mounted);
  EXPECT_TRUE(r.redirected_to_cue);
  EXPECT_EQ(r.message,
            "Mounting \"game.cue\" instead of \"game (track 1).bin\" so the disc's 3 tracks (including CD audio) are "
            "available.");

  // A cue with another stem is found by walking the directory; a one-track cue is taken silently.
  TempDir one;
  write_text(one / "data.bin", "x");
  write_text(one / "other name.cue", "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  const DiscPathResolution silent = resolve_disc_path(one / "data.bin");
  EXPECT_EQ(silent.mount_path, one / "other name.cue");
  EXPECT_TRUE(silent.cue_mounted);
  EXPECT_TRUE(silent.redirected_to_cue);
  EXPECT_EQ(silent.message, "");

  // A cue that also names a missing file does not own the BIN.
  TempDir broken;
  write_text(broken / "data.bin", "x");
  write_text(broken / "data.cue", "FILE data.bin BINARY\nFILE gone.bin BINARY\n");
  // Sharing the stem is not enough. The BIN is mounted as picked, and this does not count as a
  // fallback, because the request itself was honoured.
  expect_unchanged(resolve_disc_path(broken / "data.bin"), broken / "data.bin");
}

TEST(DiscPath, UnusableCueFallsBackToDataImage) {
  TempDir dir;
  write_text(dir / "game (track 1).bin", "x");
  write_text(dir / "game.cue",
             "FILE \"game (track 1).bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
             "FILE \"game (track 2).bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
  // Track 2 is missing, so the sheet is given up and its data file is mounted alone. The message
  // has to say that CD audio is lost.
  const DiscPathResolution r = resolve_disc_path(dir / "game.cue");
  EXPECT_EQ(r.mount_path, dir / "game (track 1).bin");
  EXPECT_EQ(r.data_path, r.mount_path);
  EXPECT_TRUE(r.data_image_fallback);
  EXPECT_FALSE(r.cue_mounted);
  EXPECT_EQ(r.message,
            "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game (track "
            "1).bin\". CD audio tracks described by the cue will not be available.");

  // The file the sheet names does not exist, but an image with the sheet's own stem does. The
  // fallback finds it although no FILE line mentions it.
  TempDir img;
  write_text(img / "disc.img", "x");
  write_text(img / "disc.cue", "FILE \"renamed.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  const DiscPathResolution r2 = resolve_disc_path(img / "disc.cue");
  EXPECT_EQ(r2.mount_path, img / "disc.img");
  EXPECT_TRUE(r2.data_image_fallback);
}

// When nothing can be mounted, the path stays the one requested and the message gives the reason,
// one sentence for each kind of failure.
TEST(DiscPath, MessagesWhenNothingCanBeMounted) {
  TempDir dir;
  write_text(dir / "missing.cue", "FILE \"one.bin\" BINARY\nFILE \"two.bin\" BINARY\n");
  write_text(dir / "wave.cue", "FILE \"music.wav\" WAVE\n");
  write_text(dir / "empty.cue", "REM no files\n");
  fs::create_directories(dir / "folder.cue");
  // Opening a FIFO for reading waits until a writer appears, so it has to be recognised by its
  // file type before it is opened; otherwise this test would hang.
  ASSERT_EQ(mkfifo((dir / "fifo.iso").c_str(), 0644), 0);
  // Reading /dev/zero never reaches an end. The link's name looks like a disc image, so the check
  // must follow the link and judge the target.
  fs::create_symlink("/dev/zero", dir / "zero.bin");
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"missing.cue", "The cue sheet \"missing.cue\" references files that are not next to it: \"one.bin\", \"two.bin\"."},
      {"wave.cue",
       "The cue sheet \"wave.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
       "geometry and cannot be mounted."},
      {"empty.cue", "The cue sheet \"empty.cue\" names no FILE."},
      // A sheet that is not there is not one that failed to read.
      {"absent.cue", "The cue sheet \"absent.cue\" does not exist."},
      {"folder.cue", "The cue sheet \"folder.cue\" is a directory, not a file; a cue sheet must be a regular file."},
      {"fifo.iso", "The disc image \"fifo.iso\" is a FIFO, not a file; a disc image must be a regular file."},
      {"zero.bin", "The disc image \"zero.bin\" is a character device, not a file; a disc image must be a regular "
                   "file."},
  };
  for (const Case& c : cases) {
    const DiscPathResolution r = resolve_disc_path(dir / c.name);
    EXPECT_EQ(r.message, c.message);
    // The failed path is handed back unchanged rather than cleared, so a caller must look at the
    // message, not at whether the path is empty.
    EXPECT_EQ(r.mount_path, dir / c.name);
    EXPECT_FALSE(r.cue_mounted);
    EXPECT_FALSE(r.data_image_fallback);
  }
}

TEST(DiscPath, SameFilePath) {
  TempDir dir;
  write_text(dir / "a.bin", "x");
  // The directory sub does not exist, so the .. has to be resolved without asking the file system
  // for it.
  EXPECT_TRUE(PSXTrelvikV4::same_file_path(dir / "a.bin", dir / "sub" / ".." / "a.bin"));
  // Neither file exists here, and the two spellings must still compare equal.
  EXPECT_TRUE(PSXTrelvikV4::same_file_path(dir / "nope" / ".." / "b.bin", dir / "b.bin"));
  EXPECT_FALSE(PSXTrelvikV4::same_file_path(dir / "a.bin", dir / "b.bin"));
  // An empty path stays empty. Made absolute, it would turn into the working directory.
  EXPECT_EQ(PSXTrelvikV4::absolute_or_self(""), fs::path());
}

}  // namespace
