// The frame recorder's stores: the history of the last 36,000 frames, the frame fingerprints,
// the four snapshot windows and the display ring. For the frame commands, the display-ring
// commands and the tests. The history is allocated by the server's start-up and the display
// ring's pixel block by the first recording; the rest is static and zero-initialised.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t DEBUG_FRAME_HISTORY_SIZE = 36000;
inline constexpr uint32_t DEBUG_FINGERPRINT_RING_SIZE = 32768;
inline constexpr uint32_t DEBUG_SNAPSHOT_WINDOWS = 4;
inline constexpr uint32_t DEBUG_SNAPSHOT_BYTES = 128;
inline constexpr uint32_t DEBUG_DISPLAY_RING_SIZE = 64;
inline constexpr int32_t DEBUG_DISPLAY_MAX_W = 640;
inline constexpr int32_t DEBUG_DISPLAY_MAX_H = 256;
inline constexpr size_t DEBUG_DISPLAY_PICTURE_BYTES = 640 * 256 * 2;  // 327,680
inline constexpr size_t DEBUG_DISPLAY_VRAM_BYTES = 1024 * 512 * 2;    // 1 MiB
inline constexpr size_t DEBUG_DISPLAY_SLOT_BYTES =
    DEBUG_DISPLAY_PICTURE_BYTES + DEBUG_DISPLAY_VRAM_BYTES;  // 1,376,256

// One recorded frame, in the slot frame % 36,000.
struct FrameHistoryRecord {
  uint32_t frame;  // s_frame_count (low 32 bits) before the frame was counted
  int32_t verify;  // verification verdict, 0 = failed; the recorder writes -1
  uint32_t diff_count;
  uint32_t gpr[32];
  uint32_t hi, lo;
  uint32_t sr, cause, epc;
  uint32_t i_stat, i_mask;
  uint16_t disp_x, disp_y, disp_w, disp_h;
  uint8_t disp_off;
  uint16_t pad;  // pad port 0, active low
  uint16_t sio_stat, sio_ctrl;
  uint32_t dispatch_count;
  uint64_t total_dispatches;
  char last_func[32];
  uint32_t snap_addr[DEBUG_SNAPSHOT_WINDOWS];
  uint8_t snap[DEBUG_SNAPSHOT_WINDOWS][DEBUG_SNAPSHOT_BYTES];
  // 1 once the recorder filled the slot: a zero-filled slot holds no frame 0 (and no failed
  // verification), whatever its fields read.
  uint8_t recorded;
};

struct FrameFingerprint {
  uint32_t frame;  // the frame count after the frame was counted
  uint64_t wr, pc, wc, mmio, mc, sp, sc;
  uint64_t cyc;  // guest clock
};

struct DisplayRingSlot {
  uint32_t frame;
  uint16_t width;   // at most 640
  uint16_t height;  // at most 256
  uint8_t depth24;
  uint8_t valid;
  uint16_t* pixels;  // width x height, rows packed
  uint16_t* vram;    // 1,024 x 512
};

extern FrameHistoryRecord* s_frame_history;  // null until the server's start-up
extern uint64_t s_history_count;             // frames recorded (the count after the last one)
extern uint32_t s_snapshot_addrs[DEBUG_SNAPSHOT_WINDOWS];
extern uint32_t s_snapshot_active[DEBUG_SNAPSHOT_WINDOWS];

extern FrameFingerprint s_fp_ring[DEBUG_FINGERPRINT_RING_SIZE];
extern int32_t s_fp_head;  // next slot
extern uint64_t s_fp_total;

extern DisplayRingSlot s_disp_ring[DEBUG_DISPLAY_RING_SIZE];
extern uint8_t* s_disp_ring_px;  // 64 x 1,376,256 bytes, allocated by the first recording
// The capture switch: -1 until PSX_DISPLAY_RING is read (on unless it begins with "0").
extern int32_t s_disp_ring_capture;
