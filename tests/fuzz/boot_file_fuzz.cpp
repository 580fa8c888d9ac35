// Mutation run over the disc path of the boot executable: a small disc holding SYSTEM.CNF and
// MAIN.EXE is damaged (directory records claiming any size or place, SYSTEM.CNF rewritten, the
// volume descriptor and path table hit), written to a file, opened and its boot file read as
// the text-image guard reads it. A crash, an allocation beyond what a PS-X EXE can need, or a
// result breaking the reader's promise fails the run. Fixed seed: failures reproduce.
//
// usage: boot_file_fuzz [inputs [seed]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz_clock.h"
#include "host/boot_file.h"
#include "tools/mkdisc/mkdisc.h"

// Any allocation near the size a damaged record can claim is a missing bound: stop there.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=64:allocator_may_return_null=0";
}

namespace fs = std::filesystem;

namespace {

using fuzz_clock::Rng;

std::vector<uint8_t> base_disc(const std::string& cnf) {
  std::vector<mkdisc::DiscFile> files;
  files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
  files.push_back({"MAIN.EXE", std::vector<uint8_t>(6144, 0x11)});
  std::string error;
  std::vector<uint8_t> iso = mkdisc::build_iso(files, mkdisc::DiscOptions{}, &error);
  if (iso.empty()) {
    std::fprintf(stderr, "build_iso: %s\n", error.c_str());
    std::exit(2);
  }
  return iso;
}

size_t find(const std::vector<uint8_t>& iso, const std::string& text) {
  const auto at = std::search(iso.begin(), iso.end(), text.begin(), text.end());
  return at == iso.end() ? std::string::npos : size_t(at - iso.begin());
}

void put733(std::vector<uint8_t>& iso, size_t at, uint32_t v) {
  if (at + 8 > iso.size()) return;
  for (int i = 0; i < 4; ++i) {
    iso[at + i] = uint8_t(v >> (8 * i));
    iso[at + 7 - i] = uint8_t(v >> (8 * i));
  }
}

const uint32_t kSizes[] = {0,
                           1,
                           2047,
                           2048,
                           2049,
                           BOOT_FILE_MAX_BYTES,
                           BOOT_FILE_MAX_BYTES + 1,
                           0x7FFFFFFF,
                           0x80000000,
                           0xFFFFFFFF,
                           0x10000000};

const char* const kCnfs[] = {
    "BOOT = cdrom:\\MAIN.EXE;1\r\n",
    "BOOT=cdrom:MAIN.EXE\n",
    "BOOT = cdrom:\\\\\\\\\\MAIN.EXE",
    "BOOT = cdrom:",
    "boot = CDROM:\\SYSTEM.CNF;1",
    "BOOT = cdrom:\\DIR\\SUB\\MAIN.EXE;1",
    "no boot line at all",
    "BOOT = "
    "cdrom:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.EXE",
};

void mutate(std::vector<uint8_t>& iso, Rng& rng) {
  const size_t exe = find(iso, "MAIN.EXE;1");
  const size_t cnf = find(iso, "SYSTEM.CNF;1");
  const int edits = 1 + int(rng.below(4));
  for (int e = 0; e < edits; ++e) {
    switch (rng.below(7)) {
      case 0:  // the boot file's claimed size
        if (exe != std::string::npos && exe >= 33)
          put733(iso, exe - 33 + 10, kSizes[rng.below(std::size(kSizes))]);
        break;
      case 1:  // the boot file's place
        if (exe != std::string::npos && exe >= 33)
          put733(iso, exe - 33 + 2, uint32_t(rng.next() >> (rng.below(32) + 32)));
        break;
      case 2:  // SYSTEM.CNF's size
        if (cnf != std::string::npos && cnf >= 33)
          put733(iso, cnf - 33 + 10, kSizes[rng.below(std::size(kSizes))]);
        break;
      case 3:  // a record's length or flags byte
        if (exe != std::string::npos && exe >= 33)
          iso[exe - 33 + (rng.below(2) ? 0 : 25)] = uint8_t(rng.next());
        break;
      case 4:  // the volume descriptor (root record, sizes)
        if (iso.size() > 16 * 2048 + 2048) iso[16 * 2048 + rng.below(2048)] = uint8_t(rng.next());
        break;
      case 5:  // any byte
        iso[rng.below(iso.size())] = uint8_t(rng.next());
        break;
      default:  // cut the image short
        iso.resize(std::max<size_t>(1, iso.size() - rng.below(iso.size() / 2 + 1)));
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t inputs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  Rng rng{argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 23};
  const fuzz_clock::Budget budget(inputs);
  char dir_template[] = "/tmp/boot_file_fuzz.XXXXXX";
  if (!mkdtemp(dir_template)) return 2;
  const fs::path image = fs::path(dir_template) / "disc.iso";
  std::vector<std::vector<uint8_t>> bases;
  for (const char* c : kCnfs) bases.push_back(base_disc(c));

  uint64_t n = 0, read = 0, refused = 0, failures = 0;
  for (; budget.more(n); ++n) {
    std::vector<uint8_t> iso = bases[rng.below(bases.size())];
    mutate(iso, rng);
    {
      std::ofstream out(image, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(iso.data()), std::streamsize(iso.size()));
    }
    PS1::ISOReader reader;
    if (!reader.Open(image.string())) {
      ++refused;
      continue;
    }
    for (const char* wanted : {"", "MAIN.EXE"}) {
      std::vector<uint8_t> bytes;
      std::string name, why;
      const bool ok = boot_file_read_from_disc(reader, wanted, &bytes, &name, &why);
      const bool kept = ok ? (bytes.size() > BOOT_FILE_HEADER_BYTES &&
                              bytes.size() <= BOOT_FILE_MAX_BYTES && !name.empty() && why.empty())
                           : (bytes.empty() && !why.empty());
      if (!kept) {
        std::fprintf(stderr,
                     "input %llu: result breaks the reader's promise (ok=%d size=%zu why='%s')\n",
                     static_cast<unsigned long long>(n), ok ? 1 : 0, bytes.size(), why.c_str());
        ++failures;
      }
      ok ? ++read : ++refused;
    }
  }
  fs::remove_all(dir_template);
  std::printf("boot_file_fuzz: %llu inputs, %llu boot files read, %llu refused%s\n",
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(read),
              static_cast<unsigned long long>(refused), budget.timed() ? " (timed run)" : "");
  return failures == 0 ? 0 : 1;
}
