// A straightforward frame-by-frame SPU mixer on the SPU's own state, the yardstick for
// spu_render (spu_mix_reference.cpp).
#pragma once

#include <stdint.h>

namespace spu_reference {
// Same contract as spu_render: count interleaved stereo frames into out.
void render(int16_t* out, int32_t count);
}  // namespace spu_reference
