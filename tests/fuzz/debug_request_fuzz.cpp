// Mutation run over what a debug client sends: request lines built from seeds and damaged
// (bytes flipped, structure characters and escapes inserted, pieces cut or repeated) go
// through the object parser, the three key readers, the range-list, pc-list and watched-target
// parsers, the escaper, the file-name rule and the dispatch the poll does. A crash, a sanitizer report or a
// broken promise (a text past its buffer, a range that is not ordered, a non-empty line without
// a reply) fails the run. Fixed seed: failures reproduce. Commands that write files write them
// into a scratch folder.
//
// usage: debug_request_fuzz [inputs [seed]]
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "debug/debug_cmd.h"
#include "debug/debug_cmd_handlers.h"
#include "debug/debug_server.h"
#include "debug/debug_server_io.h"
#include "fuzz_clock.h"
#include "runtime/guest_code/dirty_ram_interp_diag.h"

namespace {

using fuzz_clock::Rng;

const char* const kSeeds[] = {
    "{\"cmd\":\"ping\",\"id\":9}",
    "ping",
    "{\"cmd\":\"pc_probe_arm\",\"note\":\"pcs\",\"pcs\":\"0x2000, "
    "0x80044580\\t77\",\"qm_intro\":2,\"n\":\"0x40\"}",
    "{\"cmd\":\"pc_probe_dump\",\"id\":\"0x10\"}",
    "{\"cmd\":\"phase_profile\",\"window\":\"abc\",\"x\":{\"a\":[1,2,{\"b\":null}]}}",
    "{\"cmd\":\"phase_hot\",\"set\":\"static\",\"top\":-1}",
    "{\"cmd\":\"event_ring_tail\",\"n\":010}",
    "{\"cmd\":\"event_ring_dump\",\"path\":\"ring\\u00e9.json\"}",
    "{\"cmd\":\"event_ring_dump\",\"path\":\"../x\"}",
    "{\"cmd\":\"latency\",\"raw\":1,\"count\":-5,\"window\":99999999999}",
    "{\"cmd\":\"card_data_writes\",\"count\":\"4097\"}",
    "{\"cmd\":\"starv_ring\",\"kind\":0}",
    "{\"cmd\":\"ce_profile\"}",
    "{\"cmd\":\"frame\",\"id\":-2147483648}",
    "{\"addr\":\"80010000\",\"ranges\":\"0x80010000,0x80020000; 16 , "
    "32\",\"s\":\"a\\\"b\\\\c\\ud83d\\ude00\"}",
    "0x1000,0x2000;0x3000,0x4000",
    "{\"cmd\":\"nope\"} {\"cmd\":\"ping\"}",
    "{\"cmd\":\"xprobe_watch\",\"targets\":\"0x80010000, 0x80020000;0x1F\\t017 -1\"}",
    "0x80010000 0x80020000,0x80030000;;,\t4294967295 99999999999999999999 0x",
};

const char kPieces[] = "{}[]\":,\\ \t\r0x-9afuU";

std::string mutate(std::string s, Rng& rng) {
  const int edits = 1 + (int)rng.below(6);
  for (int e = 0; e < edits; ++e) {
    const size_t at = s.empty() ? 0 : rng.below(s.size() + 1);
    switch (rng.below(6)) {
      case 0:
        if (at < s.size()) s[at] = (char)(rng.below(255) + 1);
        break;
      case 1:
        s.insert(at, 1, kPieces[rng.below(sizeof kPieces - 1)]);
        break;
      case 2:
        if (at < s.size()) s.erase(at, 1 + rng.below(8));
        break;
      case 3:
        s.insert(at, s.substr(rng.below(s.size() + 1), rng.below(32)));
        break;
      case 4:
        s.insert(at, rng.below(2) ? "\\u" : "\\");
        break;
      default:
        s.insert(at, std::string(rng.below(4000), kPieces[rng.below(sizeof kPieces - 1)]));
        break;
    }
  }
  if (s.size() > 8191) s.resize(8191);  // the network thread refuses longer lines
  return s;
}

int check(const std::string& line, uint64_t n) {
  int bad = 0;
  auto fail = [&](const char* what) {
    std::printf("input %llu: %s\n", (unsigned long long)n, what);
    ++bad;
  };
  const char* l = line.c_str();
  json_request_parses(l);
  for (const char* key : {"cmd", "addr", "pcs", "s", "n", "x"}) {
    for (size_t size : {1, 4, 64, 512}) {
      char out[512];
      memset(out, 'Z', sizeof out);
      if (json_get_str(l, key, out, size) && strnlen(out, size) >= size)
        fail("json_get_str ran past its buffer");
    }
    json_get_int(l, key, 7);
    uint32_t v;
    json_get_hex(l, key, &v);
  }
  DebugTraceRange ranges[8];
  const int32_t r = psx_debug_parse_trace_ranges(l, ranges, 8);
  if (r > 8 || r < -2) fail("range count out of its promise");
  for (int32_t i = 0; i < r; ++i)
    if (ranges[i].lo >= ranges[i].hi || ranges[i].hi > 0x1FFFFFFFu)
      fail("range not ordered and physical");
  pc_probe_parse_list(l);
  dirty_ram_xprobe_watch_set(l);
  const uint32_t watched = dirty_ram_xprobe_watch_count();
  if (watched > 32) fail("more than 32 watched targets");
  for (uint32_t i = 0; i < watched; ++i) {
    uint32_t v = 0;
    if (!dirty_ram_xprobe_watch_get(i, &v) || v > 0x1FFFFFFFu) fail("watched target not physical");
  }
  char esc[64];
  if (strlen(json_escape(l, esc, sizeof esc)) >= sizeof esc)
    fail("json_escape ran past its buffer");
  debug_path_confined(l);

  debug_server_run_line(l);
  size_t len = 0;
  const char* reply = debug_server_reply(&len);
  if (!line.empty() && strncmp(reply, "{\"id\":", 6) != 0) fail("a request without a reply");
  if (len != strlen(reply)) fail("reply length disagrees with its text");
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t inputs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  Rng rng{argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 31};
  const fuzz_clock::Budget budget(inputs);
  fuzz_clock::Progress progress;
  progress.name = "debug_request_fuzz";
  fuzz_clock::quiet_and_watch(&progress);
  char dir[] = "/tmp/debug_request_fuzz.XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 2;

  uint64_t n = 0, failures = 0, parsed = 0;
  for (; budget.more(n); ++n) {
    progress.input = n;
    const std::string line = mutate(kSeeds[rng.below(sizeof kSeeds / sizeof kSeeds[0])], rng);
    parsed += json_request_parses(line.c_str()) ? 1 : 0;
    failures += (uint64_t)check(line, n);
  }
  progress.finished = true;
  if (chdir("/") != 0) return 2;
  std::filesystem::remove_all(dir);
  std::printf("debug_request_fuzz: %llu inputs, %llu parsed as objects%s\n", (unsigned long long)n,
              (unsigned long long)parsed, budget.timed() ? " (timed run)" : "");
  return failures == 0 ? 0 : 1;
}
