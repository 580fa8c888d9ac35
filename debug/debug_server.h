// The debug server's emulation hooks (the server itself is never started here). Not built yet:
// until it lands, each caller's library holds a weak stand-in that does the least (see the
// *_standins.cpp files and tests/house/weak_allowlist.txt).
#pragma once

#include <stdint.h>

struct CPUState;

extern CPUState* debug_cpu_ptr;
extern int32_t g_ram_read_watch_active;
void debug_server_set_cpu(CPUState* ctx);
void debug_server_poll(void);
void debug_server_wait_if_paused(void);
void debug_server_shutdown(void);
void debug_server_trace_dispatch(uint32_t key);
void debug_server_log_thread_event(int kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb,
                                   uint32_t word);
void debug_server_log_restore_event(int kind, uint32_t pc, int value);
void debug_server_trace_ram_read_watch(uint32_t ram_off, uint32_t value);
void debug_server_trace_write_check(uint32_t addr, uint32_t old_value, uint32_t new_value,
                                    uint32_t width);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t value, uint32_t width);
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0,
                                 uint32_t a1);
