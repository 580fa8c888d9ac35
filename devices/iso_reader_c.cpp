/*
 * Wraps a heap-allocated disc-image reader in an opaque pointer, so callers need no C++ class.
 * iso_open creates the reader and passes ownership to the caller, who hands it back through
 * iso_close exactly once. The calls in between turn a null handle into a fixed answer, cast any
 * other handle back and forward to the reader. Both sector reads then offer the filled buffer to
 * one hook that every handle shares.
 */
#include "devices/iso_reader_c.h"

#include <cstdio>

#include "devices/iso_reader.h"

// Null means sectors are passed on as read. The hook receives no handle, so it cannot tell two
// open images apart.
static iso_sector_hook_fn s_sector_hook = nullptr;

static PS1::ISOReader* reader_of(void* handle) { return static_cast<PS1::ISOReader*>(handle); }

void iso_set_sector_hook(iso_sector_hook_fn hook) { s_sector_hook = hook; }

void* iso_open(const char* path) {
  if (path == nullptr) return nullptr;
  PS1::ISOReader* reader = new PS1::ISOReader();
  if (!reader->Open(path)) {
    // The message has to be printed before the delete, because GetLastError returns a reference to
    // a string inside the reader.
    std::fprintf(stderr, "psxtrelvik: cannot mount disc image %s: %s\n", path, reader->GetLastError().c_str());
    delete reader;
    return nullptr;
  }
  for (const std::string& note : reader->GetNotes()) std::fprintf(stderr, "psxtrelvik: disc image %s: %s\n", path, note.c_str());
  return reader;
}

void iso_close(void* handle) {
  PS1::ISOReader* reader = reader_of(handle);
  if (reader == nullptr) return;
  reader->Close();
  delete reader;
}

int iso_read_sector(void* handle, uint32_t lba, void* buffer, int length) {
  PS1::ISOReader* reader = reader_of(handle);
  // A buffer declared shorter than a sector would be overrun by the copy.
  if (reader == nullptr || buffer == nullptr || length < int(PS1::kCdUserSectorBytes)) return 0;
  if (!reader->ReadSector(lba, static_cast<uint8_t*>(buffer))) return 0;
  // The hook runs only after a successful read and is given the sector size, not the caller's
  // possibly larger length.
  if (s_sector_hook != nullptr) s_sector_hook(lba, 0, buffer, int(PS1::kCdUserSectorBytes));
  return 1;
}

int iso_read_raw_sector(void* handle, uint32_t lba, void* buffer, int length) {
  PS1::ISOReader* reader = reader_of(handle);
  if (reader == nullptr || buffer == nullptr || length < int(PS1::kCdRawSectorBytes)) return 0;
  if (!reader->ReadRawSector(lba, static_cast<uint8_t*>(buffer))) return 0;
  if (s_sector_hook != nullptr) s_sector_hook(lba, 1, buffer, int(PS1::kCdRawSectorBytes));
  return 1;
}

int iso_read_subq(void* handle, int32_t lba, void* buffer, int length, int* valid) {
  PS1::ISOReader* reader = reader_of(handle);
  if (reader == nullptr || buffer == nullptr || valid == nullptr || length < int(PS1::kCdSubQBytes)) return 0;
  bool ok = false;
  // On failure *valid keeps its old value, so callers must look at the return value first.
  if (!reader->ReadSubChannelQ(uint32_t(lba), static_cast<uint8_t*>(buffer), &ok)) return 0;
  *valid = ok ? 1 : 0;
  return 1;
}

uint32_t iso_sector_count(void* handle) {
  PS1::ISOReader* reader = reader_of(handle);
  return reader == nullptr ? 0 : reader->GetSectorCount();
}

int iso_track_count(void* handle) {
  PS1::ISOReader* reader = reader_of(handle);
  return reader == nullptr ? 1 : reader->TrackCount();
}

uint32_t iso_track_start_lba(void* handle, int32_t track) {
  PS1::ISOReader* reader = reader_of(handle);
  return reader == nullptr ? 0 : reader->TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(void* handle, int32_t track) {
  PS1::ISOReader* reader = reader_of(handle);
  return reader == nullptr ? 0 : reader->TrackPregapLBA(track);
}

int iso_track_is_audio(void* handle, int32_t track) {
  PS1::ISOReader* reader = reader_of(handle);
  return (reader != nullptr && reader->TrackIsAudio(track)) ? 1 : 0;
}
