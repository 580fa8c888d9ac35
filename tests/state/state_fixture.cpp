/*
 * Brings a machine to a known point, condenses its state into comparable values, and converts
 * containers between bytes and editable sections. boot_machine goes through run_more, which can be
 * called again to move the same machine on. print_machine and differing work as a pair: the first
 * collects digests in a fixed order, the second names them by position. split and join are
 * inverses for a well-formed container, so a test can split one, alter a section and join it
 * again.
 */
#include "state_fixture.h"

#include <zlib.h>

#include <cstring>

#include "gpu/gte.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "test_machine.h"

namespace state_test {

namespace {

// Least significant byte first, whatever the host's order: 34 12 00 00 reads as 0x1234. The last
// byte is cast because it would otherwise be shifted as a signed int and overflow from 0x80 up.
// The caller makes sure that four bytes are there.
uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t le64(const uint8_t* p) {
  return le32(p) | (uint64_t)le32(p + 4) << 32;
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> 8 * i));
}

// The order must match the pushes in print_machine: the core parts (cpu to core), nine single
// digests (av to sio), the sio parts, then ext and master. differing indexes this table without a
// bound, so a new digest needs its name at the same place.
const char* const k_digest_names[] = {
    "cpu", "clk",  "tim", "ram", "dirty", "core", "av",   "cd",   "spu_regs", "spu", "mdec",
    "aux", "spad", "dma", "sio", "sioR",  "sioP", "sioM", "sioT", "sio_tail", "ext", "master"};

}  // namespace

bool boot_machine(CPUState* ctx) {
  if (!test_machine::boot(ctx, BIOS_IMAGE, test_machine::GameCode::Interpreted)) return false;
  run_more(ctx, 30000000);
  // The BIOS never writes the GTE, so its words are still the cleared ones, where LZCR should
  // read 32; any GTE write, and every load, makes them canonical.
  gte_canonicalize_cpu_state(ctx);
  return true;
}

// A pc of 0 is no address to resume from, so the reset vector 0xBFC00000 stands in for it.
void run_more(CPUState* ctx, uint64_t cycles) {
  test_machine::Limits l;
  l.max_cycles = cycles;
  // As every loader does before the guest goes on.
  psx_cycles_resync_after_restore(ctx);
  interrupts_resync_after_restore();
  test_machine::run(ctx, ctx->pc ? ctx->pc : 0xBFC00000u, l);
  // Replaced on the way out as well, so a print or save taken now holds the address the next run
  // would start from.
  if (ctx->pc == 0) ctx->pc = 0xBFC00000u;
}

MachinePrint print_machine(const CPUState* ctx) {
  // The raw container below brings lazily serviced devices up to the clock; so do the
  // digests, or a first print would differ from a second one.
  psx_devices_mmio_sync();
  MachinePrint p;
  uint32_t core[NETPLAY_CORE_PARTS], sio[NETPLAY_SIO_PARTS];
  netplay_core_digest_parts(ctx, core);
  p.digests.assign(core, core + NETPLAY_CORE_PARTS);
  for (uint32_t d : {netplay_av_digest(), netplay_cdrom_digest(), netplay_spu_regs_digest(),
                     netplay_spu_digest(), netplay_mdec_digest(), netplay_aux_digest(),
                     netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest()})
    p.digests.push_back(d);
  netplay_sio_digest_parts(sio);
  p.digests.insert(p.digests.end(), sio, sio + NETPLAY_SIO_PARTS);
  p.digests.push_back(netplay_baseline_ext_digest());
  p.digests.push_back(netplay_master_digest(ctx));
  p.cpu.resize(CPU_STATE_SECTION_BYTES);
  cpu_state_save_section(ctx, p.cpu.data());
  uint8_t* raw = nullptr;
  size_t n = 0;
  // raw stays empty when the save fails; free accepts the null pointer that is then left.
  if (boot_state_save_buffer_raw(ctx, 1, 2, &raw, &n)) p.raw.assign(raw, raw + n);
  free(raw);
  return p;
}

std::string differing(const MachinePrint& a, const MachinePrint& b) {
  std::string out;
  for (size_t i = 0; i < a.digests.size() && i < b.digests.size(); ++i)
    if (a.digests[i] != b.digests[i])
      out += std::string(out.empty() ? "" : ",") + k_digest_names[i];
  if (a.cpu != b.cpu) {
    out += out.empty() ? "cpu section" : ",cpu section";
    // Compares in 4-byte words to name the place: a difference in bytes 4 to 7 is reported as word
    // 1.
    for (size_t i = 0; i + 4 <= a.cpu.size() && i + 4 <= b.cpu.size(); i += 4)
      if (memcmp(&a.cpu[i], &b.cpu[i], 4) != 0) out += " word " + std::to_string(i / 4);
  }
  if (a.raw != b.raw) out += out.empty() ? "raw container" : ",raw container";
  return out.empty() ? "nothing" : out;
}

// Each section is a 16-byte head (id, flags, 64-bit length) followed by its payload. One section
// of 10 bytes after the 36-byte header makes 62 bytes. On false, out may already hold the sections
// read so far.
bool split(const std::vector<uint8_t>& b, Container* out) {
  if (b.size() < BOOT_STATE_HEADER_BYTES) return false;
  out->header.assign(b.begin(), b.begin() + BOOT_STATE_HEADER_BYTES);
  out->sections.clear();
  size_t pos = BOOT_STATE_HEADER_BYTES;
  const uint32_t count = le32(&b[28]);
  for (uint32_t i = 0; i < count; ++i) {
    if (b.size() - pos < 16) return false;
    Section s;
    s.id = le32(&b[pos]);
    s.flags = le32(&b[pos + 4]);
    const uint64_t n = le64(&b[pos + 8]);
    pos += 16;
    // Compared with what is left, since pos + n could wrap for a huge damaged length. pos never
    // passes the end, so the subtraction cannot wrap.
    if (n > b.size() - pos) return false;
    s.payload.assign(b.begin() + pos, b.begin() + pos + n);
    pos += n;
    out->sections.push_back(std::move(s));
  }
  // Bytes after the last section make the container malformed.
  return pos == b.size();
}

// Lengths are taken from the payloads as they are now, so a section can be cut, dropped or
// repeated and the layout still parses. Flags go out unchanged, even if the payload no longer fits
// them.
std::vector<uint8_t> join(const Container& c) {
  std::vector<uint8_t> b(c.header);
  const uint32_t count = (uint32_t)c.sections.size();
  for (int i = 0; i < 4; ++i) b[28 + i] = uint8_t(count >> 8 * i);
  for (const Section& s : c.sections) {
    put32(b, s.id);
    put32(b, s.flags);
    put32(b, (uint32_t)s.payload.size());
    put32(b, (uint32_t)((uint64_t)s.payload.size() >> 32));
    b.insert(b.end(), s.payload.begin(), s.payload.end());
  }
  return b;
}

// With a repeated id the first one wins.
int find_section(const Container& c, uint32_t id) {
  for (size_t i = 0; i < c.sections.size(); ++i)
    if (c.sections[i].id == id) return (int)i;
  return -1;
}

std::vector<uint8_t> stored_payload(const Section& s) {
  if (s.flags != BOOT_STATE_FLAG_ZLIB) return s.payload;
  // A compressed payload starts with its inflated size in four bytes, which sets the buffer; the
  // zlib stream follows. A stream that needs more room fails in uncompress and gives an empty
  // result.
  std::vector<uint8_t> out(le32(s.payload.data()));
  uLongf n = out.size();
  if (uncompress(out.data(), &n, s.payload.data() + 4, s.payload.size() - 4) != Z_OK) out.clear();
  return out;
}

}  // namespace state_test
