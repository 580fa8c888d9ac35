// Memory of a long session: the real program runs the bundled demo headless (no pacing, so a
// wall-clock minute is many minutes of the game) for the given seconds, sampled every
// `interval` seconds; then the resident size of each large static store of the program (its
// pages present in memory, read from /proc/PID/pagemap against the program's own symbol
// table) and of its other mappings, and the peak resident set (VmHWM). The program is then
// stopped with SIGINT and its exit status printed.
//
//   bench_demo_memory [seconds (600)] [interval (30)] [smallest store listed in KB (256)]
//
// One figure per line: "sample t=S rss_mb=R hwm_mb=H", "store NAME size_kb=N resident_kb=R",
// "mapping NAME resident_kb=R", "peak_rss_mb=H", "limit_mb=200 under_limit=0|1".
#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr double k_limit_mb = 200.0;

struct Symbol {
  uint64_t addr, size;
  std::string name;
};

std::string demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  free(d);
  return out;
}

// The data objects of the program's ELF64 symbol table of at least min_size bytes (8-byte
// objects too when `pointers`: the candidates for pointers to allocated stores).
std::vector<Symbol> large_objects(const char* path, uint64_t min_size, bool pointers) {
  std::vector<Symbol> out;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < (off_t)sizeof(Elf64_Ehdr)) {
    close(fd);
    return out;
  }
  const size_t len = (size_t)st.st_size;
  void* map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return out;
  const uint8_t* base = (const uint8_t*)map;
  const Elf64_Ehdr* eh = (const Elf64_Ehdr*)base;
  const bool ok = memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
                  eh->e_shoff != 0 && eh->e_shoff + (uint64_t)eh->e_shnum * sizeof(Elf64_Shdr) <= len;
  if (ok) {
    const Elf64_Shdr* sh = (const Elf64_Shdr*)(base + eh->e_shoff);
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
      if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) continue;
      const Elf64_Shdr& strs = sh[sh[i].sh_link];
      if (sh[i].sh_offset + sh[i].sh_size > len || strs.sh_offset + strs.sh_size > len) continue;
      const Elf64_Sym* sym = (const Elf64_Sym*)(base + sh[i].sh_offset);
      const size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
      // File-local stores share names ("s_trace"): such a name carries the source file the
      // symbol table lists before it.
      std::string file;
      for (size_t k = 0; k < n; ++k) {
        if (sym[k].st_name >= strs.sh_size) continue;
        const char* name = (const char*)(base + strs.sh_offset + sym[k].st_name);
        if (ELF64_ST_TYPE(sym[k].st_info) == STT_FILE) file = name;
        if (ELF64_ST_TYPE(sym[k].st_info) != STT_OBJECT) continue;
        if (pointers ? sym[k].st_size != 8 : sym[k].st_size < min_size) continue;
        std::string label = demangle(name);
        if (ELF64_ST_BIND(sym[k].st_info) == STB_LOCAL && !file.empty()) label += " [" + file + "]";
        out.push_back({sym[k].st_value, sym[k].st_size, label});
      }
    }
  }
  munmap(map, len);
  return out;
}

// Where the executable's first segment (file offset 0) is mapped in the process.
uint64_t load_base(pid_t pid, const std::string& exe) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long lo = 0, hi = 0, off = 0;
    char perms[8] = {};
    if (sscanf(line.c_str(), "%lx-%lx %7s %lx", &lo, &hi, perms, &off) != 4) continue;
    if (off == 0 && line.size() >= exe.size() && line.compare(line.size() - exe.size(), exe.size(), exe) == 0)
      return lo;
  }
  return 0;
}

// Pages of [addr, addr + size) present in memory (or swapped out), in KB.
uint64_t resident_kb(int pagemap, uint64_t addr, uint64_t size) {
  const uint64_t page = 4096, first = addr / page, last = (addr + size - 1) / page;
  uint64_t n = 0;
  std::vector<uint64_t> entries(last - first + 1);
  const ssize_t want = (ssize_t)(entries.size() * sizeof(uint64_t));
  if (pread(pagemap, entries.data(), (size_t)want, (off_t)(first * sizeof(uint64_t))) != want) return 0;
  for (uint64_t e : entries) n += (e >> 62) & 3 ? 1 : 0;  // bit 63 present, bit 62 swapped
  return n * page / 1024;
}

double status_mb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return atof(line.c_str() + strlen(key)) / 1024.0;
  return 0.0;
}

struct Mapping {
  uint64_t lo, hi;
  bool writable;
};

std::vector<Mapping> mappings(pid_t pid) {
  std::vector<Mapping> out;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    if (sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3) out.push_back({lo, hi, perms[1] == 'w'});
  }
  return out;
}

const Mapping* mapping_of(const std::vector<Mapping>& maps, uint64_t addr) {
  for (const Mapping& m : maps)
    if (addr >= m.lo && addr < m.hi) return &m;
  return nullptr;
}

// A store the program allocates at run time and keeps in a pointer of its own: the pointer's
// value read from the process, and the block's size from the allocator's chunk header just
// before it (glibc: the chunk size with its three flag bits, header included).
bool allocated_block(int mem, const std::vector<Mapping>& maps, uint64_t pointer_addr, uint64_t* addr,
                     uint64_t* size) {
  uint64_t p = 0, header = 0;
  if (pread(mem, &p, sizeof p, (off_t)pointer_addr) != (ssize_t)sizeof p || p < 16 || (p & 15) != 0) return false;
  const Mapping* m = mapping_of(maps, p);
  if (!m || !m->writable || pread(mem, &header, sizeof header, (off_t)(p - 8)) != (ssize_t)sizeof header)
    return false;
  const uint64_t chunk = header & ~(uint64_t)7;
  if (chunk < 32 || p - 16 + chunk > m->hi) return false;
  *addr = p;
  *size = chunk - 16;
  return true;
}

// Resident KB of each mapping that is not the executable's, by name ("[heap]", a library,
// "[anon]" for unnamed ones), from /proc/PID/smaps.
std::map<std::string, uint64_t> mappings_kb(pid_t pid, const std::string& exe) {
  std::map<std::string, uint64_t> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string current;
  for (std::string line; std::getline(in, line);) {
    unsigned long lo = 0, hi = 0;
    if (sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(' ') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      std::istringstream f(line);
      std::string range, perms, off, dev, inode, name;
      f >> range >> perms >> off >> dev >> inode;
      std::getline(f, name);
      name.erase(0, name.find_first_not_of(' '));
      current = name.empty() ? "[anon]" : name;
      if (current == exe) current = "[program image and its static stores]";
    } else if (line.rfind("Rss:", 0) == 0) {
      out[current] += strtoull(line.c_str() + 4, nullptr, 10);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? atol(argv[1]) : 600;
  const long interval = argc > 2 ? std::max(1L, atol(argv[2])) : 30;
  const uint64_t min_kb = argc > 3 ? strtoull(argv[3], nullptr, 10) : 256;
  const fs::path dir = fs::temp_directory_path() / ("psxtrelvik-memory-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A fresh copy of the program folder, so the player's own folder stays as it is.
  const std::string exe = fs::canonical(host_fixtures::copy_program_folder(dir / "bin")).string();

  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("PSX_NO_LAUNCHER");
    execl(exe.c_str(), exe.c_str(), "--headless", "--game", PSX_DEMO_GAME_TOML_BUILD, "--memcard-dir", dir.c_str(),
          (char*)nullptr);
    _exit(127);
  }
  printf("program %s\ncores %u\nseconds %ld\n", exe.c_str(), std::thread::hardware_concurrency(), seconds);
  fflush(stdout);

  const auto t0 = std::chrono::steady_clock::now();
  bool alive = true;
  for (long t = interval; alive; t += interval) {
    const long at = std::min(t, seconds);
    std::this_thread::sleep_until(t0 + std::chrono::seconds(at));
    alive = waitpid(pid, nullptr, WNOHANG) == 0;
    if (!alive) break;
    printf("sample t=%ld rss_mb=%.1f hwm_mb=%.1f\n", at, status_mb(pid, "VmRSS:"), status_mb(pid, "VmHWM:"));
    fflush(stdout);
    if (at >= seconds) break;
  }
  if (!alive) {
    printf("the program ended before the run was over\n");
    fs::remove_all(dir);
    return 1;
  }

  // Resident size of each large static store, largest first.
  const uint64_t base = load_base(pid, exe);
  std::vector<Symbol> syms = large_objects(exe.c_str(), min_kb * 1024, false);
  const std::string proc = "/proc/" + std::to_string(pid);
  const int pagemap = open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  const std::vector<Mapping> maps_now = mappings(pid);
  // Allocated stores join the list under their pointer's name, marked "(allocated)".
  for (const Symbol& ptr : large_objects(exe.c_str(), 0, true)) {
    uint64_t addr = 0, size = 0;
    if (mem >= 0 && base && allocated_block(mem, maps_now, base + ptr.addr, &addr, &size) &&
        size >= min_kb * 1024)
      syms.push_back({addr - base, size, ptr.name + " (allocated)"});
  }
  std::vector<std::pair<uint64_t, const Symbol*>> rows;
  uint64_t stores_kb = 0;
  for (const Symbol& s : syms) {
    const uint64_t kb = pagemap >= 0 && base ? resident_kb(pagemap, base + s.addr, s.size) : 0;
    rows.push_back({kb, &s});
    stores_kb += kb;
  }
  if (pagemap >= 0) close(pagemap);
  if (mem >= 0) close(mem);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second->size > b.second->size;
  });
  for (const auto& r : rows)
    printf("store %s size_kb=%llu resident_kb=%llu\n", r.second->name.c_str(),
           (unsigned long long)(r.second->size / 1024), (unsigned long long)r.first);
  printf("stores_resident_kb=%llu\n", (unsigned long long)stores_kb);
  std::vector<std::pair<uint64_t, std::string>> maps;
  for (const auto& m : mappings_kb(pid, exe))
    if (m.second >= 1024) maps.push_back({m.second, m.first});
  std::sort(maps.rbegin(), maps.rend());
  for (const auto& m : maps) printf("mapping %s resident_kb=%llu\n", m.second.c_str(), (unsigned long long)m.first);

  const double peak = status_mb(pid, "VmHWM:");
  printf("peak_rss_mb=%.1f\nlimit_mb=%.0f under_limit=%d\n", peak, k_limit_mb, peak < k_limit_mb ? 1 : 0);
  fflush(stdout);

  kill(pid, SIGINT);
  int st = 0;
  waitpid(pid, &st, 0);
  printf("exit_status=%d\n", WIFEXITED(st) ? WEXITSTATUS(st) : -1);
  fs::remove_all(dir);
  return peak < k_limit_mb ? 0 : 2;
}
