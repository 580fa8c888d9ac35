/*
 * Replaces the machine's devices with scripted sources behind a PsxDeviceTable. The horizon
 * entries answer how far a source's next event is, and the advance entries move the source's time
 * and drop the events it has reached. All state sits in g_fake, which tests fill and read
 * directly; installing resets it, so events must be queued afterwards.
 */
#include "fake_devices.h"

#include "runtime/psx_cycles.h"
#include "runtime/psx_device_table.h"

FakeDevices g_fake;

static const char* const k_names[FAKE_SOURCE_COUNT] = {"vblank", "timers", "cdrom", "dma", "sio", "spu"};

// Gives 0 for an event already due and 0xFFFFFFFF for a masked line, an empty list or a distance
// too large for 32 bits. With now 100 and the next event at 130 the answer is 30.
static uint32_t horizon(FakeSourceId id, uint32_t mask, uint64_t now) {
  FakeSource& s = g_fake.src[id];
  // The line < 32 test comes first because shifting a 32-bit value by 32 is undefined.
  if (s.line < 32 && !(mask & (1u << s.line))) return 0xFFFFFFFFu;
  if (s.events.empty()) return 0xFFFFFFFFu;
  uint64_t e = s.events.front();
  if (e <= now) return 0;
  uint64_t d = e - now;
  return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)d;
}

static void drop_reached(FakeSource& s, uint64_t now) {
  while (!s.events.empty() && s.events.front() <= now) s.events.erase(s.events.begin());
}

static void advance(FakeSourceId id, uint32_t n) {
  FakeSource& s = g_fake.src[id];
  // A max_depth above 1 shows that a step was given to this source while another was still
  // running.
  if (++s.depth > s.max_depth) s.max_depth = s.depth;
  s.pos += n;
  s.advances.push_back(n);
  if (g_fake.keep_log) g_fake.log.push_back(std::string(k_names[id]) + " " + std::to_string(n));
  drop_reached(s, s.pos);
  if (s.charge_on_advance) {
    uint32_t c = s.charge_on_advance;
    // Cleared before the charge, so a nested step caused by it does not charge again.
    s.charge_on_advance = 0;
    psx_cyc_charge(c);
  }
  --s.depth;
}

static uint32_t vblank_h() { return horizon(FAKE_VBLANK, 0xFFFFFFFFu, g_fake.src[FAKE_VBLANK].pos); }
static void vblank_adv(uint32_t n) { advance(FAKE_VBLANK, n); }
static void sched() {
  if (g_fake.keep_log) g_fake.log.push_back("sched");
}
static uint32_t timers_h(uint32_t m) { return horizon(FAKE_TIMERS, m, g_fake.src[FAKE_TIMERS].pos); }
static void timers_adv(uint32_t n) { advance(FAKE_TIMERS, n); }
static uint32_t cdrom_h(uint32_t m) { return horizon(FAKE_CDROM, m, g_fake.src[FAKE_CDROM].pos); }
static void cdrom_adv(uint32_t n) { advance(FAKE_CDROM, n); }
static uint32_t dma_internal_h() { return horizon(FAKE_DMA, 0xFFFFFFFFu, g_fake.src[FAKE_DMA].pos); }
static uint32_t dma_irq_h(uint32_t m) { return horizon(FAKE_DMA, m, g_fake.src[FAKE_DMA].pos); }
static void dma_adv(uint32_t n) { advance(FAKE_DMA, n); }
static uint32_t sio_h(uint32_t m) { return horizon(FAKE_SIO, m, g_fake.src[FAKE_SIO].pos); }
static void sio_adv(uint32_t n) { advance(FAKE_SIO, n); }
// The SPU sample events follow the clock itself, not a step count.
static uint32_t spu_h() { return horizon(FAKE_SPU, 0xFFFFFFFFu, psx_cycle_count); }
// Records no step and leaves pos alone, so fake_devices_stepped stays 0 for the SPU.
static void spu_service() {
  if (g_fake.keep_log) g_fake.log.push_back("spu");
  drop_reached(g_fake.src[FAKE_SPU], psx_cycle_count);
}

static int quiet() {
  return g_fake.quiet ? 1 : 0;
}

static const PsxDeviceTable k_fake_table = {
    vblank_h,  vblank_adv, sched, timers_h, timers_adv, cdrom_h,     cdrom_adv, dma_internal_h,
    dma_irq_h, dma_adv,    sio_h, sio_adv,  spu_h,      spu_service, quiet,
};

void fake_devices_install(uint64_t start) {
  g_fake = FakeDevices{};
  // In FakeSourceId order; 32 exempts vblank and the SPU from the mask.
  const uint32_t lines[FAKE_SOURCE_COUNT] = {32, 4, 2, 3, 7, 32};
  for (int i = 0; i < FAKE_SOURCE_COUNT; ++i) {
    g_fake.src[i].pos = start;
    g_fake.src[i].line = lines[i];
  }
  psx_device_table_set(&k_fake_table);
}

void fake_devices_remove() { psx_device_table_set(nullptr); }

uint64_t fake_devices_stepped(FakeSourceId id) {
  uint64_t sum = 0;
  for (uint32_t n : g_fake.src[id].advances) sum += n;
  return sum;
}
