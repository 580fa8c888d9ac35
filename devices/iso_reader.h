// Disc images (CHD, cue/BIN, plain .bin/.img/.iso) as a run of CD sectors numbered by LBA,
// with the track table, the ISO9660 file system on top and made-up subchannel Q records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PS1 {

constexpr uint32_t kCdRawSectorBytes = 2352;
constexpr uint32_t kCdUserSectorBytes = 2048;
constexpr uint32_t kCdSubQBytes = 12;

enum class CHDTrackMode : uint8_t {
  Mode1 = 0,
  Mode1Raw = 1,
  Mode2 = 2,
  Mode2Form1 = 3,
  Mode2Form2 = 4,
  Mode2FormMix = 5,
  Mode2Raw = 6,
  Audio = 7,
};

struct CHDSpan {
  uint32_t first_lba = 0;
  uint32_t frame_count = 0;
  uint64_t frame_offset = 0;  // in 2,448-byte frames inside the CHD
  CHDTrackMode mode = CHDTrackMode::Mode1;
  bool has_data = false;  // false: a pregap the CHD does not store, read as zeros
};

struct CHDState;

struct BinSegment {
  std::string path;
  std::ifstream stream;
  uint32_t first_lba = 0;
  uint32_t sector_count = 0;
  bool raw = false;  // 2,352-byte sectors; false means 2,048-byte user-data sectors
};

struct ISOFileEntry {
  std::string name;  // identifier cut at ';'
  uint32_t lba = 0;
  uint32_t size = 0;
  bool is_directory = false;
};

struct ISOTrack {
  int32_t number = 0;
  bool audio = false;
  uint32_t start_lba = 0;   // INDEX 01
  uint32_t pregap_lba = 0;  // INDEX 00, equal to start_lba without a pregap
};

class ISOReader {
 public:
  ISOReader();
  ~ISOReader();
  ISOReader(const ISOReader&) = delete;
  ISOReader& operator=(const ISOReader&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return open_; }
  // Why the last Open failed, for the caller's message; empty after a successful Open.
  const std::string& GetLastError() const { return last_error_; }
  // What the last Open read otherwise than it was written (a cue sheet's notes), for the line
  // the drive's mount gives; empty when nothing.
  const std::vector<std::string>& GetNotes() const { return notes_; }

  const std::string& GetBinPath() const { return image_path_; }
  uint32_t GetSectorCount() const;
  int32_t TrackCount() const { return int32_t(tracks_.size()); }
  uint32_t TrackStartLBA(int32_t track) const;
  uint32_t TrackPregapLBA(int32_t track) const;
  bool TrackIsAudio(int32_t track) const;
  BinSegment* SegmentForLBA(uint32_t lba);

  bool ReadSector(uint32_t lba, uint8_t* out);     // 2,048 user-data bytes
  bool ReadRawSector(uint32_t lba, uint8_t* out);  // 2,352 raw bytes
  bool ReadSubChannelQ(uint32_t lba, uint8_t out[12], bool* valid) const;
  // Hunks decompressed since the CHD was opened (0 for other images).
  uint64_t GetChdHunkDecodes() const;

  bool ParseVolumeDescriptor();
  std::string GetVolumeID() const { return volume_id_; }
  std::pair<uint32_t, uint32_t> GetRootDirectory() const { return {root_lba_, root_size_}; }
  static uint32_t Read733(const uint8_t* field);
  // `record` must hold at least its own length byte's worth of bytes.
  static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& out);
  std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
  std::vector<ISOFileEntry> ListFiles(const std::string& dir);
  bool FindFile(const std::string& path, ISOFileEntry& out);
  size_t ReadFile(const std::string& path, uint8_t* buffer, size_t capacity);
  uint32_t GetFileSize(const std::string& path);

 private:
  bool OpenChd(const std::string& path);
  bool OpenSegments(const std::vector<std::string>& files);
  bool Fail(const std::string& reason);
  // A raw data sector whose EDC does not match is told once, naming the sector, the image
  // file and the disc's file that holds it; the bytes are handed on as they are.
  void CheckRawSector(uint32_t lba, const uint8_t* raw);
  int32_t TrackOfLBA(uint32_t lba) const;
  std::string FileNameAtLBA(uint32_t lba);

  bool open_ = false;
  std::string volume_id_;
  std::string image_path_;
  std::string last_error_;
  std::vector<std::string> notes_;
  uint32_t root_lba_ = 0;
  uint32_t root_size_ = 0;
  std::vector<ISOTrack> tracks_;
  std::vector<BinSegment> segments_;
  std::unique_ptr<CHDState> chd_;
  std::set<uint32_t> damaged_told_;
  bool finding_damaged_file_ = false;
};

}  // namespace PS1
