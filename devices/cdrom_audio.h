// XA-ADPCM sector decoding and the resampling to 44,100 Hz that the CD-ROM controller uses
// for real-time audio sectors. Plain functions over caller buffers, no state of their own.
#pragma once

#include <stdint.h>

enum {
  CDROM_XA_GROUPS = 18,           // sound groups of 128 bytes after the subheader
  CDROM_XA_MAX_DECODED = 4032,    // frames of one mono sector (stereo gives 2,016)
  CDROM_XA_MAX_OUTPUT = 9408,     // output frames of one mono 18,900 Hz sector
};

// The decoder's memory per channel: [0] the previous sample, [1] the one before it.
struct CdromXaHistory {
  int32_t l[2];
  int32_t r[2];
};

// The filter pairs the decoder uses (entries 0..3 reachable with a 2-bit filter number).
extern const int32_t CDROM_XA_K0[5];
extern const int32_t CDROM_XA_K1[5];

// Decodes the 2,304 bytes of 4-bit sound groups that follow the subheader into interleaved
// stereo frames (mono samples go to both channels). -> frames written: 2,016 stereo, 4,032
// mono. The history carries over between sectors of one stream.
int cdrom_xa_decode_sector(const uint8_t* groups, bool stereo, CdromXaHistory* hist, int16_t* out);

// Linear resampling of n stereo frames at 37,800 or 18,900 Hz to 44,100 Hz, at most
// CDROM_XA_MAX_OUTPUT frames. -> frames written.
int cdrom_xa_resample(const int16_t* in, int n, int step, int16_t* out);
