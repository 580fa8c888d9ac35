// The GPU's save-state section: a packed 288-byte little-endian record of every register and
// of the GP0 input state, so that a state saved mid-packet, mid-upload, mid-download or
// mid-polyline resumes exactly there. VRAM travels in a section of its own.
#pragma once

#include <stdint.h>

uint32_t gpu_snapshot_bytes(void);  // 288
// buf must hold gpu_snapshot_bytes() bytes; null writes nothing.
void gpu_snapshot_write(uint8_t* buf);
// -> 1 restored; 0 when buf is null, len is not the record size or a field holds a value no
// GPU state can have (the GPU is then left untouched).
int32_t gpu_snapshot_read(const uint8_t* buf, uint32_t len);

// The same record for co-simulation tools.
uint32_t gpu_cosim_snapshot_bytes(void);
void gpu_cosim_snapshot_write(uint8_t* buf);
// Text form of the fields for comparing two runs; always a terminated string.
void gpu_cosim_dump(char* buf, uint32_t size);
