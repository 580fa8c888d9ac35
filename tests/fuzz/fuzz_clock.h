// How long a fuzz run lasts: PSX_FUZZ_SECONDS (whole seconds, more than 0) bounds it in time,
// so the suite can run every target briefly; without it the run does its full count of inputs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz_clock {

class Budget {
 public:
  explicit Budget(uint64_t default_inputs) : inputs_(default_inputs) {
    if (const char* v = std::getenv("PSX_FUZZ_SECONDS")) {
      const long s = std::strtol(v, nullptr, 10);
      if (s > 0) {
        timed_ = true;
        end_ = std::chrono::steady_clock::now() + std::chrono::seconds(s);
      }
    }
  }
  // Whether input number n (from 0) is still to be run.
  bool more(uint64_t n) const {
    if (!timed_) return n < inputs_;
    // The clock is read every 64 inputs: cheap, and still well within a second.
    return (n & 63) != 0 || std::chrono::steady_clock::now() < end_;
  }
  bool timed() const { return timed_; }

 private:
  uint64_t inputs_;
  bool timed_ = false;
  std::chrono::steady_clock::time_point end_{};
};

// A small fixed-seed generator (splitmix64), so a failing input can be found again.
struct Rng {
  uint64_t s;
  uint64_t next() {
    s += 0x9E3779B97F4A7C15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n == 0 ? 0 : size_t(next() % n); }
};

// A run's progress, for the line that names the input a run ended inside (a sanitizer's abort
// or an exit from the code under test).
struct Progress {
  const char* name = "";
  uint64_t input = 0;
  bool finished = false;
};

// Quiets standard error (the readers' refusal lines would flood the log; the sanitizers report
// on standard output) unless PSX_FUZZ_VERBOSE is set, and names the input a run ended inside.
inline void quiet_and_watch(Progress* progress) {
  static Progress* s_progress = nullptr;
  s_progress = progress;
  if (!std::getenv("PSX_FUZZ_VERBOSE")) {
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
  }
  std::atexit([] {
    if (s_progress && !s_progress->finished)
      std::printf("%s: the run ended inside input %llu\n", s_progress->name,
                  static_cast<unsigned long long>(s_progress->input));
    std::fflush(stdout);
  });
}

}  // namespace fuzz_clock
