/*
 * Holds the single definition of the guest frame count, zero at start-up.
 */
#include "debug/frame_count.h"

uint64_t s_frame_count = 0;
