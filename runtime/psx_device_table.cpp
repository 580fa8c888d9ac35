#include "runtime/psx_device_table.h"

#include <stdio.h>

#include "devices/cdrom.h"
#include "devices/sio.h"
#include "devices/sio_state.h"
#include "runtime/dma.h"
#include "runtime/interrupts.h"
#include "runtime/timers.h"

// The root counters, VBlank, DMA, the ports and the SPU sample events only count down to
// their next event between events; the CD-ROM also acts on stamps taken when it is stepped.
// The ports' tick at a status read acts on events due at that cycle and on a countdown kept
// in accesses, either of which would move their next event; and a port byte the scheduled
// events have not seen yet is stamped by the next service, which must come when it would.
static int machine_devices_quiet(void) {
  if (!sio_is_quiet(g_port_seq_seen)) return 0;
  return cdrom_is_quiet();  // 0 or 1
}

static const PsxDeviceTable s_machine_devices = {
    interrupts_cycles_to_vblank,
    interrupts_advance_cycles,
    interrupts_service_scheduled_events,
    timers_cycles_to_irq,
    timers_advance,
    cdrom_cycles_to_irq,
    cdrom_advance,
    dma_cycles_to_internal_event,
    dma_cycles_to_deliverable_irq,
    dma_advance,
    sio_cycles_to_irq,
    sio_advance,
    psx_spu_sample_event_cycles_to_next,
    psx_spu_sample_event_service,
    machine_devices_quiet,
};

const PsxDeviceTable* g_psx_device_table = &s_machine_devices;
int32_t g_psx_device_table_machine = 1;

// Every device entry is the machine's own; the scheduled events may be wrapped (a test's
// watch runs there, and it moves no device).
static int32_t machine_devices_in(const PsxDeviceTable* t) {
  const PsxDeviceTable& m = s_machine_devices;
  return t->vblank_cycles_to_next == m.vblank_cycles_to_next &&
         t->vblank_advance == m.vblank_advance &&
         t->timers_cycles_to_irq == m.timers_cycles_to_irq &&
         t->timers_advance == m.timers_advance && t->cdrom_cycles_to_irq == m.cdrom_cycles_to_irq &&
         t->cdrom_advance == m.cdrom_advance &&
         t->dma_cycles_to_internal_event == m.dma_cycles_to_internal_event &&
         t->dma_cycles_to_deliverable_irq == m.dma_cycles_to_deliverable_irq &&
         t->dma_advance == m.dma_advance && t->sio_cycles_to_irq == m.sio_cycles_to_irq &&
         t->sio_advance == m.sio_advance &&
         t->spu_sample_cycles_to_next == m.spu_sample_cycles_to_next &&
         t->spu_sample_service == m.spu_sample_service &&
         t->quiet_between_events == m.quiet_between_events;
}

const PsxDeviceTable* psx_device_table_default(void) { return &s_machine_devices; }

int psx_device_table_set(const PsxDeviceTable* table) {
  if (table == nullptr) {
    g_psx_device_table = &s_machine_devices;
    g_psx_device_table_machine = 1;
    return 1;
  }
  if (!table->vblank_cycles_to_next || !table->vblank_advance || !table->service_scheduled_events ||
      !table->timers_cycles_to_irq || !table->timers_advance || !table->cdrom_cycles_to_irq ||
      !table->cdrom_advance || !table->dma_cycles_to_internal_event ||
      !table->dma_cycles_to_deliverable_irq || !table->dma_advance || !table->sio_cycles_to_irq ||
      !table->sio_advance || !table->spu_sample_cycles_to_next || !table->spu_sample_service ||
      !table->quiet_between_events) {
    fprintf(stderr, "psxtrelvik: device table refused: an operation is missing\n");
    return 0;
  }
  g_psx_device_table = table;
  g_psx_device_table_machine = machine_devices_in(table);
  return 1;
}
