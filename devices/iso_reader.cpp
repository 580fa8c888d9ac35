/*
 * Opens a disc image given as a CHD, a cue sheet or a bare image and serves it as one run of
 * sectors numbered by LBA, with an ISO9660 file lookup on top. Open fills either chd_ or
 * segments_, plus the track table, and the sector readers pick their path by whether chd_ is set.
 * File calls go down through directory listing to ReadSector, which hands on 2,048 user bytes. Raw
 * sectors pass an error check on the way, and that check uses the directory code again to name the
 * damaged file. A failed Open leaves the reader closed, with the reason in last_error_.
 */
#include "devices/iso_reader.h"

#include <libchdr/chd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "devices/crc32.h"
#include "devices/cue_sheet.h"
#include "devices/disc_path.h"

namespace PS1 {

namespace fs = std::filesystem;

static constexpr uint32_t kChdFrameBytes = 2448;  // raw sector + 96 subcode bytes
// A CD has at most 99 tracks, so the metadata loop in OpenChd needs no larger bound.
static constexpr int kChdMaxTracks = 99;
// libchdr hunks are at most a few hundred kilobytes; a header claiming more is damaged.
static constexpr uint32_t kChdMaxHunkBytes = 16u << 20;
// ISO9660 leaves the first 16 sectors to the system, so the first volume descriptor sits at sector
// 16.
static constexpr uint32_t kPvdLba = 16;
// Real directories span a few sectors; a record claiming more is damaged and must not make
// us allocate the image's worth of memory.
static constexpr uint32_t kMaxDirectoryBytes = 2u << 20;

// The open CHD and a cache of one decoded hunk. The struct has no destructor for file, so the
// handle must go through ISOReader::Close before the struct is dropped.
struct CHDState {
  chd_file* file = nullptr;
  uint32_t hunk_size = 0;
  uint32_t frames_per_hunk = 0;
  uint32_t hunk_count = 0;
  // Which hunk the bytes in hunk came from, -1 when they belong to none. It must change together
  // with the buffer, or read_chd_raw hands out sectors of another hunk.
  int64_t buffered_hunk = -1;
  uint32_t total_frames = 0;
  uint64_t decodes = 0;
  std::vector<uint8_t> hunk;
  // In ascending LBA order without holes: OpenChd appends each span where the one before it ended.
  std::vector<CHDSpan> spans;
};

static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Changes ASCII letters only, so name matching does not depend on the locale and other bytes
// compare as they are.
static std::string upper_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

// Needs six readable bytes. Type 1 is the primary descriptor; other descriptor types carry the
// same "CD001" and are turned down by the first byte.
static bool is_volume_descriptor(const uint8_t* p) { return p[0] == 1 && std::memcmp(p + 1, "CD001", 5) == 0; }

// ---------------------------------------------------------------------------------------------
// Opening

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() { Close(); }

// Brings every part of the state back to "nothing open" except last_error_, which Fail sets
// afterwards and which must outlive the close. Calling it twice does no harm, as the second call
// finds nothing left.
void ISOReader::Close() {
  if (chd_) {
    if (chd_->file != nullptr) chd_close(chd_->file);
    chd_.reset();
  }
  for (BinSegment& s : segments_) {
    if (s.stream.is_open()) s.stream.close();
  }
  segments_.clear();
  tracks_.clear();
  volume_id_.clear();
  image_path_.clear();
  root_lba_ = 0;
  root_size_ = 0;
  damaged_told_.clear();
  notes_.clear();
  open_ = false;
}

// Callers build the reason as a string of its own before this runs, so it may quote a segment's
// path although Close destroys the segments. Returning false lets an opening step end with "return
// Fail(...)".
bool ISOReader::Fail(const std::string& reason) {
  Close();
  last_error_ = reason;
  return false;
}

bool ISOReader::Open(const std::string& path) {
  Close();
  last_error_.clear();
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return Fail("the file does not exist");
  if (fs::is_directory(path, ec)) return Fail("the path is a directory, not a disc image");
  std::string what;
  if (PSXTrelvikV4::disc_file_is_not_a_file(path, &what)) return Fail("the path is " + what + ", not a disc image file");

  const fs::path p(path);
  // The extension alone picks the reader here; any name other than .chd or .cue is taken as a
  // single bare image.
  if (PSXTrelvikV4::path_has_extension_ci(p, ".chd")) {
    if (!OpenChd(path)) return false;
  } else if (PSXTrelvikV4::path_has_extension_ci(p, ".cue")) {
    const PSXTrelvikV4::CueSheet cue = PSXTrelvikV4::parse_cue_sheet(p);
    if (!cue.ok) return Fail("the cue sheet could not be read");
    // Set after the Close at the top of Open, which empties notes_. A later Fail empties them
    // again, so notes remain only for a sheet that opened.
    notes_ = cue.notes;
    if (cue.files.empty()) return Fail("the cue sheet names no FILE");
    if (cue.has_non_binary_file()) return Fail("the cue sheet names a track file that is not BINARY");
    std::vector<std::string> files;
    for (const PSXTrelvikV4::CueFileRef& f : cue.files) {
      if (!f.exists) return Fail("the cue sheet names a missing track file \"" + PSXTrelvikV4::message_name(f.name) + "\"");
      files.push_back(f.path.string());
    }
    // One segment is made per file in the order of cue.files, which is what lets a track's
    // file_index be used directly as an index into segments_ below.
    if (!OpenSegments(files)) return false;
    for (const PSXTrelvikV4::CueTrackRef& t : cue.tracks) {
      const BinSegment& seg = segments_[t.file_index];
      // A track that starts past the end of its file means the file was cut short.
      if (uint32_t(t.index01) >= seg.sector_count) {
        return Fail("track " + std::to_string(t.number) + " starts beyond the end of \"" +
                    fs::path(seg.path).filename().string() + "\" (the file is truncated)");
      }
      if (t.has_index00 && t.index00 > t.index01) {
        return Fail("track " + std::to_string(t.number) + " has its INDEX 00 after its INDEX 01");
      }
      ISOTrack track;
      track.number = t.number;
      track.audio = t.audio;
      // Index positions count from the start of their own file, so the file's first LBA is added.
      // With a first file of 1,000 sectors, a second file's INDEX 00 at 0 and INDEX 01 at 150 give
      // pregap_lba 1000 and start_lba 1150.
      track.start_lba = seg.first_lba + uint32_t(t.index01);
      track.pregap_lba = t.has_index00 ? seg.first_lba + uint32_t(t.index00) : track.start_lba;
      tracks_.push_back(track);
    }
  } else {
    if (!OpenSegments({path})) return false;
  }

  if (!chd_) {
    // A bare image has no track list, so it counts as one data track numbered 1 that starts at LBA
    // 0.
    if (tracks_.empty()) tracks_.push_back(ISOTrack{1, false, 0, 0});
    // For a cue this is the first track file, not the sheet itself. OpenSegments succeeded with at
    // least one file, so front() exists.
    image_path_ = segments_.front().path;
  } else {
    image_path_ = path;
  }
  // Must come before the descriptor is parsed, because ReadSector refuses to read while open_ is
  // false. The parse result is not checked: a disc without a file system, such as an audio disc,
  // still opens and just lists no files.
  open_ = true;
  ParseVolumeDescriptor();
  return true;
}

// Raw (2,352) or user-data (2,048) sectors, judged by what the file holds: the sync pattern that
// starts every raw sector and where the volume descriptor sits. Size alone decides only when the
// content says nothing (audio, blank data) or contradicts itself.
static bool detect_raw_sectors(std::ifstream& in, uint64_t size) {
  auto read_at = [&](uint64_t offset, uint8_t* out, size_t n) {
    // Offsets past the end count as no evidence, so images shorter than 17 sectors can still be
    // judged.
    if (offset + n > size) return false;
    // The stream is cleared before and after each probe, since a leftover end-of-file or fail flag
    // would make the later reads fail too.
    in.clear();
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(out), std::streamsize(n));
    const bool ok = size_t(in.gcount()) == n;
    in.clear();
    return ok;
  };
  uint8_t buf[24];
  bool raw_evidence = false;
  for (uint64_t sector : {0u, 1u, kPvdLba}) {
    if (read_at(sector * kCdRawSectorBytes, buf, 12) && std::memcmp(buf, kSync, 12) == 0) raw_evidence = true;
  }
  // In a raw sector the user data begins at byte 24 for Mode 2 and at byte 16 for Mode 1, so the
  // descriptor is looked for at both.
  for (uint64_t user_offset : {24u, 16u}) {
    if (read_at(kPvdLba * kCdRawSectorBytes + user_offset, buf, 6) && is_volume_descriptor(buf)) raw_evidence = true;
  }
  bool cooked_evidence = false;
  if (read_at(uint64_t(kPvdLba) * kCdUserSectorBytes, buf, 6) && is_volume_descriptor(buf)) cooked_evidence = true;
  if (raw_evidence != cooked_evidence) return raw_evidence;
  // Size cannot always tell the two apart: 301,056 bytes is both 128 raw sectors and 147 user-data
  // sectors, and such a tie is taken as raw.
  return size % kCdRawSectorBytes == 0;
}

// Lays the files end to end: each segment starts at the LBA where the one before it stopped. Each
// file is judged raw or not on its own, so one disc may mix both kinds.
bool ISOReader::OpenSegments(const std::vector<std::string>& files) {
  uint64_t next_lba = 0;
  for (const std::string& file : files) {
    BinSegment seg;
    seg.path = file;
    const std::string shown = PSXTrelvikV4::message_name(fs::path(file).filename().string());
    std::string what;
    if (PSXTrelvikV4::disc_file_is_not_a_file(file, &what))
      return Fail("\"" + shown + "\" is " + what + ", not a disc image file");
    seg.stream.open(file, std::ios::binary);
    if (!seg.stream.is_open()) return Fail("\"" + shown + "\" could not be opened");
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    if (ec || size < 1) return Fail("\"" + shown + "\" is empty");
    seg.raw = detect_raw_sectors(seg.stream, size);
    // The division drops an incomplete sector at the end of the file, so sector_count covers whole
    // sectors only.
    const uint64_t count = size / (seg.raw ? kCdRawSectorBytes : kCdUserSectorBytes);
    if (count == 0) return Fail("\"" + shown + "\" is shorter than one sector (the file is truncated)");
    // LBAs are 32 bits wide; the sum is checked in 64 bits before the narrowing casts below.
    if (next_lba + count > 0xFFFFFFFFull) return Fail("\"" + shown + "\" is too large for a disc image");
    seg.first_lba = uint32_t(next_lba);
    seg.sector_count = uint32_t(count);
    next_lba += count;
    segments_.push_back(std::move(seg));
  }
  return true;
}

// The hunk count a version 5 CHD header states (its logical size over its hunk size), 0 when the
// file does not start with one. Read here because the library's chd_read_header tests a field it
// never set and so may call a sound header invalid data.
static uint64_t chd_v5_hunk_count(const std::string& path) {
  uint8_t h[64] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  const size_t got = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  // Reads a big-endian number of the given width; CHD headers store their numbers in that order.
  auto be = [&](size_t at, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = v << 8 | h[at + i];
    return v;
  };
  if (got != sizeof h || std::memcmp(h, "MComprHD", 8) != 0 || be(8, 4) != 124 || be(12, 4) != 5)
    return 0;
  const uint64_t logical = be(32, 8), hunk = be(56, 4);
  // Rounds up, so a partly filled last hunk counts. A logical size of 17 frames (41,616 bytes)
  // with hunks of 19,584 bytes gives 3.
  return hunk == 0 ? 0 : (logical + hunk - 1) / hunk;
}

// The position of a word in kWords is cast straight to CHDTrackMode, so this list and that enum
// must keep the same order. mode is left untouched when the word is unknown.
static bool chd_mode_from_word(const char* word, CHDTrackMode& mode) {
  static const char* const kWords[8] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                        "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};
  for (int i = 0; i < 8; ++i) {
    if (std::strcmp(word, kWords[i]) == 0) {
      mode = CHDTrackMode(i);
      return true;
    }
  }
  return false;
}

bool ISOReader::OpenChd(const std::string& path) {
  chd_ = std::make_unique<CHDState>();
  const chd_error err = chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd_->file);
  if (err != CHDERR_NONE) {
    // Cleared so that the Close inside Fail does not hand chd_close a handle that was never
    // opened.
    chd_->file = nullptr;
    std::string why = std::string("the CHD could not be opened: ") + chd_error_string(err);
    // chdman 0.251 (Debian 12's) writes the compressed hunk map of a CHD of 3 to 7 hunks (17 to
    // 56 sectors at its default hunk size) with its tail missing: the data is whole, but no
    // reader can find it. Say so, and how to make it again.
    const uint64_t hunks = err == CHDERR_DECOMPRESSION_ERROR ? chd_v5_hunk_count(path) : 0;
    if (hunks >= 3 && hunks <= 7) {
      why += " (chdman 0.251 damages a CHD of 3 to 7 hunks, and this one has " + std::to_string(hunks) +
             "; make it again with chdman createcd -hs 2448)";
    }
    return Fail(why);
  }
  const chd_header* header = chd_get_header(chd_->file);
  if (header == nullptr) return Fail("the CHD header could not be read");
  const uint32_t hunk_size = header->hunkbytes;
  // Whole frames per hunk mean that no frame straddles two hunks, so read_chd_raw can take a
  // sector from a single decoded buffer. It also keeps frames_per_hunk from being zero, as it is
  // used as a divisor.
  if (hunk_size == 0 || hunk_size % kChdFrameBytes != 0 || hunk_size > kChdMaxHunkBytes) {
    return Fail("the CHD hunk size " + std::to_string(hunk_size) + " is not a whole number of CD frames");
  }
  chd_->hunk_size = hunk_size;
  chd_->frames_per_hunk = hunk_size / kChdFrameBytes;
  chd_->hunk_count = header->totalhunks;
  chd_->hunk.assign(hunk_size, 0);

  // Two positions run side by side: lba is where a track lies on the disc, frame_offset where its
  // frames lie in the CHD. They drift apart through padding and through pregaps that are not
  // stored.
  uint64_t lba = 0;
  uint64_t frame_offset = 0;
  for (int i = 0; i < kChdMaxTracks; ++i) {
    char meta[256] = {};
    uint32_t result_len = 0, result_tag = 0;
    uint8_t result_flags = 0;
    int track = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
    bool v2 = false;
    // Each entry is looked for under the newer tag first, which carries pregap fields, and then
    // under the older one. At most 255 bytes go into the zeroed 256-byte buffer, so the text stays
    // terminated for sscanf.
    chd_error merr = chd_get_metadata(chd_->file, CDROM_TRACK_METADATA2_TAG, uint32_t(i), meta, 255, &result_len,
                                      &result_tag, &result_flags);
    if (merr == CHDERR_NONE) {
      v2 = true;
      if (std::sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                      &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8) {
        return Fail("the CHD track metadata of entry " + std::to_string(i + 1) + " is damaged");
      }
    } else if (merr == CHDERR_METADATA_NOT_FOUND) {
      std::memset(meta, 0, sizeof(meta));
      merr = chd_get_metadata(chd_->file, CDROM_TRACK_METADATA_TAG, uint32_t(i), meta, 255, &result_len, &result_tag,
                              &result_flags);
      // Neither tag has an entry at this index, which is the normal end of the track list. Any
      // other error refuses the disc.
      if (merr == CHDERR_METADATA_NOT_FOUND) break;
      if (merr != CHDERR_NONE) return Fail(std::string("the CHD metadata could not be read: ") + chd_error_string(merr));
      if (std::sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype, &frames) != 4) {
        return Fail("the CHD track metadata of entry " + std::to_string(i + 1) + " is damaged");
      }
    } else {
      return Fail(std::string("the CHD metadata could not be read: ") + chd_error_string(merr));
    }

    CHDTrackMode mode;
    // Entries must be numbered 1, 2, 3 and so on, since each track is placed right after the one
    // before it.
    if (track != i + 1) {
      return Fail("the CHD numbers its track " + std::to_string(i + 1) + " as " + std::to_string(track));
    }
    if (frames <= 0 || !chd_mode_from_word(type, mode)) {
      return Fail("the CHD track " + std::to_string(track) + " has an unknown type or no frames");
    }
    const uint64_t pregap_frames = (v2 && pregap > 0) ? uint64_t(pregap) : 0;
    ISOTrack rec;
    rec.number = track;
    rec.audio = mode == CHDTrackMode::Audio;
    rec.pregap_lba = uint32_t(lba);
    uint64_t advance = uint64_t(frames);
    // A pregap type starting with V means the pregap is stored as part of the track's own frames.
    // At LBA 1000 with 500 frames and a pregap of 150, the track starts at 1150 and the next one
    // at 1500.
    if (pregap_frames > 0 && (pgtype[0] == 'V' || pgtype[0] == 'v')) {
      chd_->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(frames), frame_offset, mode, true});
      rec.start_lba = uint32_t(lba + std::min<uint64_t>(pregap_frames, uint64_t(frames)));
    } else if (pregap_frames > 0) {
      if (lba + pregap_frames + uint64_t(frames) > 0xFFFFFFFFull) return Fail("the CHD track table is too large");
      // Here the CHD does not hold the pregap, so it gets a span of its own that reads as zeros.
      // With the same numbers the track still starts at 1150, but the next one is placed at 1650.
      chd_->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(pregap_frames), 0, mode, false});
      chd_->spans.push_back(CHDSpan{uint32_t(lba + pregap_frames), uint32_t(frames), frame_offset, mode, true});
      rec.start_lba = uint32_t(lba + pregap_frames);
      advance += pregap_frames;
    } else {
      chd_->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(frames), frame_offset, mode, true});
      rec.start_lba = uint32_t(lba);
    }
    tracks_.push_back(rec);
    // chdman pads every track to a multiple of four frames inside the CHD.
    frame_offset = (frame_offset + uint64_t(frames) + 3) & ~uint64_t(3);
    // Disc positions take no padding: after a first track of 1,001 frames the next begins at LBA
    // 1001 but at frame 1004 of the CHD.
    lba += advance;
    if (lba > 0xFFFFFFFFull) return Fail("the CHD track table is too large");
  }
  if (tracks_.empty()) return Fail("the CHD holds no CD track");

  // The track table must fit inside the hunks the header declares, and the hunk holding the
  // last frame must decode: a cut-short or damaged file is refused here, not mid-game.
  uint64_t frames_needed = 0;
  for (const CHDSpan& s : chd_->spans) {
    if (s.has_data) frames_needed = std::max(frames_needed, s.frame_offset + s.frame_count);
  }
  if (frames_needed > uint64_t(chd_->hunk_count) * chd_->frames_per_hunk) {
    return Fail("the CHD track table runs past the end of its data");
  }
  // Each track added one span with data and more than zero frames, so frames_needed is at least 1
  // and the subtraction cannot wrap.
  const uint64_t last_hunk = (frames_needed - 1) / chd_->frames_per_hunk;
  if (chd_read(chd_->file, uint32_t(last_hunk), chd_->hunk.data()) != CHDERR_NONE) {
    return Fail("the CHD data is truncated or damaged");
  }
  // The hunk decoded for the check stays in the buffer as the first cached one.
  chd_->buffered_hunk = int64_t(last_hunk);
  ++chd_->decodes;
  chd_->total_frames = uint32_t(lba);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tracks and sectors

uint32_t ISOReader::GetSectorCount() const {
  if (!open_) return 0;
  if (chd_) return chd_->total_frames;
  if (segments_.empty()) return 0;
  // Segments are contiguous from LBA 0, so the end of the last one is the length of the disc.
  return segments_.back().first_lba + segments_.back().sector_count;
}

// Gives 0 for a track number not in the table, which looks the same as a track that starts at LBA
// 0.
uint32_t ISOReader::TrackStartLBA(int32_t track) const {
  for (const ISOTrack& t : tracks_) {
    if (t.number == track) return t.start_lba;
  }
  return 0;
}

uint32_t ISOReader::TrackPregapLBA(int32_t track) const {
  for (const ISOTrack& t : tracks_) {
    if (t.number == track) return t.pregap_lba;
  }
  return 0;
}

bool ISOReader::TrackIsAudio(int32_t track) const {
  for (const ISOTrack& t : tracks_) {
    if (t.number == track) return t.audio;
  }
  return false;
}

// Returns null past the end of the image, and for a CHD, which has no segments. The pointer goes
// into segments_, so it must not be kept across Close or another Open.
BinSegment* ISOReader::SegmentForLBA(uint32_t lba) {
  for (BinSegment& s : segments_) {
    // Subtracting after the lower bound is checked avoids the 32-bit overflow that first_lba +
    // sector_count could meet near the top of the range.
    if (lba >= s.first_lba && lba - s.first_lba < s.sector_count) return &s;
  }
  return nullptr;
}

// Counts successful hunk decodes, including the one made while opening. Reads served from the
// buffered hunk do not add to it, and it starts anew with each CHD.
uint64_t ISOReader::GetChdHunkDecodes() const { return chd_ ? chd_->decodes : 0; }

// Copies one 2,352-byte sector to out and reports its track mode, decoding a hunk only when the
// buffered one is not the right one. Sequential reads thus cost one decode per hunk. False means
// that no span covers the LBA or that the hunk did not decode.
static bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode) {
  const CHDSpan* span = nullptr;
  for (const CHDSpan& s : state.spans) {
    if (lba >= s.first_lba && lba - s.first_lba < s.frame_count) {
      span = &s;
      break;
    }
  }
  if (span == nullptr) return false;
  if (mode != nullptr) *mode = span->mode;
  // A pregap the CHD does not store is made up as silence; its frame_offset of 0 has no meaning
  // and must not be followed.
  if (!span->has_data) {
    std::memset(out, 0, kCdRawSectorBytes);
    return true;
  }
  const uint64_t frame = span->frame_offset + (lba - span->first_lba);
  const uint64_t hunk = frame / state.frames_per_hunk;
  if (hunk > 0xFFFFFFFFull) return false;
  // With 8 frames per hunk, frame 21 is in hunk 2 at byte 5 * 2448 = 12,240.
  const size_t offset = size_t(frame % state.frames_per_hunk) * kChdFrameBytes;
  if (int64_t(hunk) != state.buffered_hunk) {
    if (chd_read(state.file, uint32_t(hunk), state.hunk.data()) != CHDERR_NONE) {
      // A failed decode may have overwritten part of the buffer, so its old hunk number must not
      // be trusted any longer.
      state.buffered_hunk = -1;
      return false;
    }
    state.buffered_hunk = int64_t(hunk);
    ++state.decodes;
  }
  // Takes the first 2,352 bytes of the frame and leaves the 96 subcode bytes behind them.
  std::memcpy(out, state.hunk.data() + offset, kCdRawSectorBytes);
  if (span->mode == CHDTrackMode::Audio) {
    // The CHD keeps audio big-endian; callers get little-endian samples.
    for (size_t i = 0; i < kCdRawSectorBytes; i += 2) std::swap(out[i], out[i + 1]);
  }
  return true;
}

// Reads exactly n bytes or returns false, in which case out may be partly written. The flags are
// cleared on entry and exit so that one failed read does not block later ones on the same stream.
static bool read_segment(BinSegment& seg, uint64_t offset, uint8_t* out, size_t n) {
  seg.stream.clear();
  seg.stream.seekg(std::streamoff(offset));
  if (!seg.stream) {
    seg.stream.clear();
    return false;
  }
  seg.stream.read(reinterpret_cast<char*>(out), std::streamsize(n));
  const bool ok = size_t(seg.stream.gcount()) == n;
  seg.stream.clear();
  return ok;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
  if (out == nullptr || !open_) return false;
  if (chd_) {
    uint8_t raw[kCdRawSectorBytes];
    CHDTrackMode mode = CHDTrackMode::Mode1;
    if (!read_chd_raw(*chd_, lba, raw, &mode)) return false;
    if (mode != CHDTrackMode::Audio) CheckRawSector(lba, raw);
    // Mode 1 user data follows 12 sync and 4 header bytes; in Mode 2 an 8-byte subheader comes in
    // between.
    const size_t start = (mode == CHDTrackMode::Mode1 || mode == CHDTrackMode::Mode1Raw) ? 16 : 24;
    std::memcpy(out, raw + start, kCdUserSectorBytes);
    return true;
  }
  BinSegment* seg = SegmentForLBA(lba);
  if (seg == nullptr) return false;
  const uint64_t index = lba - seg->first_lba;
  if (seg->raw) {
    // The whole raw sector, so that its EDC can be checked before its user data is handed on.
    uint8_t raw[kCdRawSectorBytes];
    if (!read_segment(*seg, index * kCdRawSectorBytes, raw, kCdRawSectorBytes)) return false;
    CheckRawSector(lba, raw);
    std::memcpy(out, raw + 24, kCdUserSectorBytes);
    return true;
  }
  return read_segment(*seg, index * kCdUserSectorBytes, out, kCdUserSectorBytes);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
  if (out == nullptr || !open_) return false;
  if (chd_) {
    CHDTrackMode mode = CHDTrackMode::Mode1;
    if (!read_chd_raw(*chd_, lba, out, &mode)) return false;
    if (mode != CHDTrackMode::Audio) CheckRawSector(lba, out);
    return true;
  }
  BinSegment* seg = SegmentForLBA(lba);
  // A segment of 2,048-byte sectors has no sync, header or EDC to give, so the call fails instead
  // of making them up.
  if (seg == nullptr || !seg->raw) return false;
  if (!read_segment(*seg, uint64_t(lba - seg->first_lba) * kCdRawSectorBytes, out, kCdRawSectorBytes))
    return false;
  // Audio sectors carry no EDC, so checking them would report sound discs as damaged.
  if (!TrackIsAudio(TrackOfLBA(lba))) CheckRawSector(lba, out);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Damaged sectors

int32_t ISOReader::TrackOfLBA(uint32_t lba) const {
  int32_t number = 0;
  for (const ISOTrack& t : tracks_) {
    if (t.pregap_lba > lba) break;
    number = t.number;
  }
  return number;
}

void ISOReader::CheckRawSector(uint32_t lba, const uint8_t* raw) {
  // While the file holding a damaged sector is looked up, the directory sectors read on the way
  // are not judged again.
  if (finding_damaged_file_ || cd_raw_sector_edc_check(raw) != 0) return;
  // Each sector is reported once however often it is read again, until Close empties the set.
  if (!damaged_told_.insert(lba).second) return;
  constexpr size_t kToldMax = 16;
  // The first 16 damaged sectors are named one by one, the 17th prints the closing line, and later
  // ones say nothing.
  if (damaged_told_.size() > kToldMax) {
    if (damaged_told_.size() == kToldMax + 1)
      std::fprintf(stderr, "psxtrelvik: the disc has more damaged sectors; they are not listed\n");
    return;
  }
  std::string image = image_path_;
  // A CHD has no segments, so the image's own path stays in use there.
  if (BinSegment* seg = SegmentForLBA(lba)) image = seg->path;
  // The lookup reads other sectors and may replace the buffered CHD hunk. That does not disturb
  // the read in progress, because raw is the caller's own copy.
  const std::string file = FileNameAtLBA(lba);
  std::fprintf(stderr,
               "psxtrelvik: the disc is damaged: sector %u of \"%s\"%s fails its error check (EDC); "
               "the game reads wrong data there and may stop or misbehave\n",
               lba, PSXTrelvikV4::message_name(fs::path(image).filename().string()).c_str(),
               file.empty() ? "" : (" (in " + PSXTrelvikV4::message_name(file) + ")").c_str());
}

// The path of the disc's file whose extent holds the sector, found by walking the directory
// tree (each directory once, a few levels deep); empty when no file holds it.
std::string ISOReader::FileNameAtLBA(uint32_t lba) {
  // Set for the whole walk: ListFilesByLBA reads through ReadSector and so comes back to
  // CheckRawSector, which would otherwise start another walk for a damaged directory sector.
  finding_damaged_file_ = true;
  std::string found;
  std::set<uint32_t> seen;
  struct Dir {
    uint32_t lba, size;
    std::string path;
    int depth;
  };
  std::vector<Dir> todo{{root_lba_, root_size_, "", 0}};
  constexpr int kMaxDepth = 8;
  constexpr size_t kMaxDirectories = 256;
  while (!todo.empty() && found.empty() && seen.size() < kMaxDirectories) {
    const Dir d = todo.back();
    todo.pop_back();
    // Directories are told apart by their LBA, so a damaged record that points back to a parent
    // does not make the walk go round in circles.
    if (!seen.insert(d.lba).second) continue;
    for (const ISOFileEntry& e : ListFilesByLBA(d.lba, d.size)) {
      const std::string path = d.path.empty() ? e.name : d.path + "\\" + e.name;
      if (e.is_directory) {
        if (d.depth + 1 < kMaxDepth) todo.push_back({e.lba, e.size, path, d.depth + 1});
        continue;
      }
      // Rounds up to whole sectors: 2,049 bytes take two. An empty file takes none and so matches
      // no LBA.
      const uint64_t sectors = (uint64_t(e.size) + kCdUserSectorBytes - 1) / kCdUserSectorBytes;
      if (lba >= e.lba && lba - e.lba < sectors) {
        found = path;
        break;
      }
    }
  }
  finding_damaged_file_ = false;
  return found;
}

// ---------------------------------------------------------------------------------------------
// Subchannel Q

static constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    t[size_t(i)] = c;
  }
  return t;
}
static constexpr std::array<uint16_t, 256> s_crc16_table = make_crc16_table();

// CRC-16 with polynomial 0x1021 over the first ten bytes of the record, starting from 0 and
// inverted at the end, as subchannel Q requires.
static uint16_t subq_crc(const uint8_t q[10]) {
  uint16_t crc = 0;
  for (int i = 0; i < 10; ++i) crc = uint16_t((crc << 8) ^ s_crc16_table[((crc >> 8) ^ q[i]) & 0xFF]);
  return uint16_t(~crc);
}

// Adds 6 for each ten: 42 + 24 = 66, which is 0x42. Holds for values up to 99.
static uint8_t to_bcd(uint32_t v) { return uint8_t(v + 6 * (v / 10)); }

// Splits a frame count into minutes, seconds and frames at 75 frames a second. The count 166
// becomes 00:02:16. Callers keep p below 450,000 so that the minutes fit two digits.
static void write_msf(uint32_t p, uint8_t* out) {
  out[0] = to_bcd(p / 4500);
  out[1] = to_bcd((p / 75) % 60);
  out[2] = to_bcd(p % 75);
}

// Computes the record from the track table alone, with no read of the image, so an LBA past the
// end gets one too.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t out[12], bool* valid) const {
  if (out == nullptr || valid == nullptr || !open_) return false;
  int32_t number = 1;
  if (!tracks_.empty() && lba >= tracks_.front().start_lba) {
    for (const ISOTrack& t : tracks_) {
      if (t.start_lba > lba) break;
      number = t.number;
    }
  }
  const ISOTrack* first = nullptr;
  for (const ISOTrack& t : tracks_) {
    if (t.number == number) {
      first = &t;
      break;
    }
  }
  uint32_t relative = lba;
  if (first != nullptr) relative = lba >= first->start_lba ? lba - first->start_lba : 0;
  // Absolute disc time starts two seconds, or 150 frames, ahead of LBA 0.
  const uint32_t absolute = lba + 150;
  // Minutes of a made-up record past 99 would not be valid BCD; wrap them as a player would.
  out[0] = (first != nullptr && first->audio) ? 0x01 : 0x41;
  out[1] = to_bcd(uint32_t(number) % 100);
  out[2] = 0x01;
  write_msf(relative % (100 * 4500), out + 3);
  write_msf(absolute % (100 * 4500), out + 6);
  out[9] = 0;
  const uint16_t check = subq_crc(out);
  out[10] = uint8_t(check & 0xFF);
  out[11] = uint8_t(check >> 8);
  *valid = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// ISO9660

uint32_t ISOReader::Read733(const uint8_t* field) {
  return uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
}

bool ISOReader::ParseVolumeDescriptor() {
  uint8_t sector[kCdUserSectorBytes];
  if (!ReadSector(kPvdLba, sector) || !is_volume_descriptor(sector)) {
    volume_id_.clear();
    // A root LBA of 0 makes ListFilesByLBA return nothing, so later file calls find no files
    // instead of reading a made-up directory.
    root_lba_ = 0;
    root_size_ = 0;
    return false;
  }
  volume_id_.clear();
  for (int i = 40; i < 72; ++i) {
    // Drops spaces and zeros anywhere in the 32-byte field, not just the padding at its end: "MY
    // DISC" becomes "MYDISC".
    if (sector[i] != 0x00 && sector[i] != 0x20) volume_id_.push_back(char(sector[i]));
  }
  // The root's directory record is embedded at byte 156 of the descriptor, so its extent and size
  // are at +2 and +10, as in ParseDirectoryRecord.
  root_lba_ = Read733(sector + 158);
  root_size_ = Read733(sector + 166);
  return true;
}

// The caller must make sure that the record's stated length lies inside its buffer. A rejected
// record leaves out unchanged.
bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& out) {
  const uint8_t length = record[0];
  if (length <= 32) return false;
  const uint8_t id_length = record[32];
  // The identifier must lie inside its own record, or a damaged record reads past the sector.
  if (id_length == 0 || 33u + id_length > length) return false;
  out.lba = Read733(record + 2);
  out.size = Read733(record + 10);
  out.is_directory = (record[25] & 0x02) != 0;
  const uint8_t* id = record + 33;
  if (id_length == 1 && id[0] == 0x00) {
    out.name = ".";
  } else if (id_length == 1 && id[0] == 0x01) {
    out.name = "..";
  } else {
    out.name.clear();
    // Stops at the version suffix, so "SYSTEM.CNF;1" is stored as "SYSTEM.CNF" and lookups must
    // ask for it without the suffix.
    for (uint8_t i = 0; i < id_length && id[i] != ';'; ++i) out.name.push_back(char(id[i]));
  }
  return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
  std::vector<ISOFileEntry> list;
  if (size == 0 || lba == 0 || !open_) return list;
  const uint64_t sectors = (uint64_t(size) + kCdUserSectorBytes - 1) / kCdUserSectorBytes;
  // Extents reaching past the image, or absurdly large, come from damaged records.
  if (size > kMaxDirectoryBytes || uint64_t(lba) + sectors > GetSectorCount()) return list;
  std::vector<uint8_t> buffer(size_t(sectors) * kCdUserSectorBytes, 0);
  for (uint64_t i = 0; i < sectors; ++i) {
    // One unreadable sector drops the whole listing, so callers do not get a partial one.
    if (!ReadSector(uint32_t(lba + i), buffer.data() + i * kCdUserSectorBytes)) return {};
  }
  size_t offset = 0;
  while (offset < size) {
    const uint8_t length = buffer[offset];
    // Records do not cross sectors, so a zero length means the rest of this sector is padding:
    // from offset 2000 the scan goes on at 2048. A zero at the very start of a sector ends the
    // listing.
    if (length == 0) {
      if (offset % kCdUserSectorBytes == 0) break;
      offset = (offset / kCdUserSectorBytes + 1) * kCdUserSectorBytes;
      continue;
    }
    if (offset + length > buffer.size()) break;
    ISOFileEntry entry;
    // A malformed record is left out, but its length still leads to the next one. That length is
    // not zero here, so the loop keeps moving forward.
    if (ParseDirectoryRecord(buffer.data() + offset, entry) && entry.name != "." && entry.name != "..") {
      list.push_back(std::move(entry));
    }
    offset += length;
  }
  return list;
}

// Looks one level below the root, ignoring ASCII case; an empty dir means the root itself. An
// unknown directory gives the same empty list as an empty one.
std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& dir) {
  if (!open_) return {};
  if (dir.empty()) return ListFilesByLBA(root_lba_, root_size_);
  const std::string wanted = upper_ascii(dir);
  for (const ISOFileEntry& e : ListFilesByLBA(root_lba_, root_size_)) {
    // A directory recorded with size 0 is read as one sector, since ListFilesByLBA returns nothing
    // for size 0.
    if (e.is_directory && upper_ascii(e.name) == wanted) return ListFilesByLBA(e.lba, e.size == 0 ? 2048 : e.size);
  }
  return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry& out) {
  if (!open_) return false;
  size_t sep = path.find('/');
  // A backslash is tried only when the path has no slash. The split is at the first separator
  // found, and a leading one leaves dir empty, which means the root.
  if (sep == std::string::npos) sep = path.find('\\');
  std::string dir, name;
  if (sep == std::string::npos) {
    name = path;
  } else {
    dir = path.substr(0, sep);
    name = path.substr(sep + 1);
  }
  const std::string wanted = upper_ascii(name);
  for (const ISOFileEntry& e : ListFiles(dir)) {
    if (upper_ascii(e.name) == wanted) {
      out = e;
      return true;
    }
  }
  return false;
}

// Returns the bytes copied, which is less than the file's size when capacity is smaller or a
// sector cannot be read. 0 may also mean that the file is missing or empty.
size_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, size_t capacity) {
  ISOFileEntry entry;
  if (buffer == nullptr || !FindFile(path, entry)) return 0;
  const size_t n = std::min(capacity, size_t(entry.size));
  size_t copied = 0;
  uint8_t sector[kCdUserSectorBytes];
  // Assumes the file lies in consecutive sectors: 5,000 bytes are copied as 2,048, 2,048 and 904.
  // The 64-bit counter lets the loop end at the top of the LBA range instead of wrapping to 0.
  for (uint64_t lba = entry.lba; copied < n && lba <= 0xFFFFFFFFull; ++lba) {
    if (!ReadSector(uint32_t(lba), sector)) break;
    const size_t take = std::min<size_t>(kCdUserSectorBytes, n - copied);
    std::memcpy(buffer + copied, sector, take);
    copied += take;
  }
  return copied;
}

// A missing file and an empty one both give 0; FindFile tells them apart.
uint32_t ISOReader::GetFileSize(const std::string& path) {
  ISOFileEntry entry;
  return FindFile(path, entry) ? entry.size : 0;
}

}  // namespace PS1
