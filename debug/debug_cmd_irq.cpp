// Debug commands: interrupts, timers and DMA.
// Each row answers "not built yet" until its handler lands here.
#include "debug/debug_cmd_handlers.h"

DEBUG_CMD_NOT_BUILT(irq_state)
DEBUG_CMD_NOT_BUILT(cycles_to_next_event)
DEBUG_CMD_NOT_BUILT(timers_state)
DEBUG_CMD_NOT_BUILT(dma_state)
DEBUG_CMD_NOT_BUILT(dma_trace_dump)
DEBUG_CMD_NOT_BUILT(dma_trace_clear)
DEBUG_CMD_NOT_BUILT(dma_cdrom_history)
DEBUG_CMD_NOT_BUILT(imask_trace)
DEBUG_CMD_NOT_BUILT(irqctx_ring)
DEBUG_CMD_NOT_BUILT(cd_read_log)
