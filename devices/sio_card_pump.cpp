// The unstick pump that the interrupt checks and the VBlank tick call. A file of its own, so
// that a test of those callers can put a recording function in its place.
#include "devices/sio.h"
#include "devices/sio_state.h"

void sio_yxo_card_unstick_pump(void) {
  if (sio_diag_unstick_pending()) yxo_card_unstick_maybe();
}
