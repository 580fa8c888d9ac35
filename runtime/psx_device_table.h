// The devices that the guest clock steps, as one table of their horizon queries and step
// operations. The machine's own devices fill the default table; tests install fakes.
#pragma once

#include <stdint.h>

// Horizons are the unsigned cycles until the source's next event (all ones for none, 0 for
// due now), filtered by an interrupt mask where the source has one. Every entry must be set.
struct PsxDeviceTable {
  uint32_t (*vblank_cycles_to_next)(void);             // interrupts_cycles_to_vblank
  void (*vblank_advance)(uint32_t cycles);             // interrupts_advance_cycles
  void (*service_scheduled_events)(void);              // interrupts_service_scheduled_events
  uint32_t (*timers_cycles_to_irq)(uint32_t mask);
  void (*timers_advance)(uint32_t cycles);
  uint32_t (*cdrom_cycles_to_irq)(uint32_t mask);
  void (*cdrom_advance)(uint32_t cycles);
  uint32_t (*dma_cycles_to_internal_event)(void);
  uint32_t (*dma_cycles_to_deliverable_irq)(uint32_t mask);
  void (*dma_advance)(uint32_t cycles);
  uint32_t (*sio_cycles_to_irq)(uint32_t mask);
  void (*sio_advance)(uint32_t cycles);
  uint32_t (*spu_sample_cycles_to_next)(void);         // psx_spu_sample_event_cycles_to_next
  void (*spu_sample_service)(void);                    // psx_spu_sample_event_service
  // 1 when stepping the devices over a span that holds none of their events changes nothing
  // but their own counters, and a poll's read moves no device's next event, so that a poll
  // of a register that only events change need not step them (the machine's: the CD-ROM
  // and the ports are quiet, cdrom_is_quiet and sio_is_quiet in devices/sio_state.h).
  int (*quiet_between_events)(void);
};

extern const PsxDeviceTable* g_psx_device_table;  // the table the device service steps
// 1 while that table's devices are the machine's own (whatever its scheduled events do).
extern int32_t g_psx_device_table_machine;

const PsxDeviceTable* psx_device_table_default(void);

// Installs a table (null: the machine's own devices). Returns 1, or 0 with a log line when
// an entry is missing, leaving the current table in place.
int psx_device_table_set(const PsxDeviceTable* table);
