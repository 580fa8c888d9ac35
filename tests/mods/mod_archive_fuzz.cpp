// Deterministic mutation run over mod archives and raw DEFLATE streams. Every mutated archive
// must be installed or refused with a message, never crash, and leave no staging folder behind;
// every mutated stream that either our decoder or zlib accepts must decode to the same bytes in
// both. PSX_FUZZ_SECONDS bounds the run by time instead of by count.
//
// usage: mod_archive_fuzz [iterations]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "mod_test_files.h"
#include "mod_zip_writer.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_packages.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

uint64_t below(std::mt19937_64& rng, uint64_t n) {
  return n ? rng() % n : 0;
}

void mutate(std::mt19937_64& rng, std::vector<uint8_t>& b) {
  switch (below(rng, 6)) {
    case 0:
      if (!b.empty()) b[below(rng, b.size())] ^= uint8_t(1u << below(rng, 8));
      break;
    case 1:
      if (!b.empty()) b[below(rng, b.size())] = uint8_t(rng());
      break;
    case 2:
      b.resize(below(rng, b.size() + 1));
      break;
    case 3:
      if (!b.empty()) b.erase(b.begin() + std::ptrdiff_t(below(rng, b.size())));
      break;
    case 4:
      b.insert(b.begin() + std::ptrdiff_t(below(rng, b.size() + 1)), uint8_t(rng()));
      break;
    default: {  // a little-endian word set to an edge value
      const uint32_t words[] = {0, 1, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF, 4097, 22, 46};
      if (b.size() >= 4) {
        const std::size_t at = below(rng, b.size() - 3);
        const uint32_t w = words[below(rng, std::size(words))];
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = uint8_t(w >> (8 * i));
      }
      break;
    }
  }
}

// zlib's answer for a raw stream: the bytes, or false when it refuses or gives another length.
bool zlib_inflate(const std::vector<uint8_t>& in, std::size_t expected, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out.assign(expected + 1, 0);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t produced = z.total_out;
  inflateEnd(&z);
  out.resize(produced);
  return rc == Z_STREAM_END && produced == expected;
}

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  const char* seconds_text = std::getenv("PSX_FUZZ_SECONDS");
  const long seconds = seconds_text ? std::strtol(seconds_text, nullptr, 10) : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

  const std::string manifest =
      "format_version = 1\nid = \"fuzz\"\nversion = \"1.0.0\"\nname = \"F\"\n"
      "[[target]]\ngame_id = \"G\"\n";
  std::vector<uint8_t> text;
  std::mt19937_64 rng(0x5A49502D46555A5Aull);
  for (int i = 0; i < 3000; ++i) text.push_back(uint8_t("abc \n"[below(rng, 5)]));
  const std::vector<std::vector<uint8_t>> archives = {
      mods_test::make_zip({{"manifest.toml", mods_test::bytes_of(manifest), true},
                           {"data/a.bin", text, true},
                           {"dir/", {}, false}}),
      mods_test::make_zip({{"manifest.toml", mods_test::bytes_of(manifest), false},
                           {"b.bin", text, false}},
                          "comment"),
  };
  std::vector<std::vector<uint8_t>> streams;
  for (int level : {0, 1, 6, 9}) streams.push_back(mods_test::zlib_deflate(text, level));

  long installs = 0, refusals = 0, agreed = 0, stricter = 0;
  for (long i = 0; seconds > 0 ? std::chrono::steady_clock::now() < deadline : i < iterations;
       ++i) {
    // The decoder against zlib.
    std::vector<uint8_t> stream = streams[below(rng, streams.size())];
    for (uint64_t k = 0, n = 1 + below(rng, 3); k < n; ++k) mutate(rng, stream);
    const std::size_t expected = below(rng, 4) ? text.size() : below(rng, text.size() + 2);
    std::vector<uint8_t> ours, theirs;
    const bool ours_ok = inflate_deflate(stream.data(), stream.size(), expected, ours);
    const bool theirs_ok = zlib_inflate(stream, expected, theirs);
    if (ours_ok && (!theirs_ok || ours != theirs)) {
      std::fprintf(stderr, "iteration %ld: decoded a stream zlib %s\n", i,
                   theirs_ok ? "decodes differently" : "refuses");
      return 1;
    }
    // The other way round is allowed: zlib takes a block whose distance code has no lengths,
    // which the decoder refuses on purpose. Counted, so the run shows how often it happens.
    stricter += theirs_ok && !ours_ok;
    agreed += ours_ok;

    // The whole installer.
    if (i % 4 != 0) continue;
    std::vector<uint8_t> zip = archives[below(rng, archives.size())];
    for (uint64_t k = 0, n = 1 + below(rng, 4); k < n; ++k) mutate(rng, zip);
    mods_test::TempDir dir;
    const fs::path path = dir.path() / "a.rizudu";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
    ModPackageManager store(dir.path() / "mods");
    std::string error;
    bool ok = false;
    try {
      ok = store.install_archive(path, nullptr, nullptr, &error);
    } catch (...) {
      std::fprintf(stderr, "iteration %ld: an exception escaped the installer\n", i);
      return 1;
    }
    (ok ? installs : refusals)++;
    if (!ok && error.empty()) {
      std::fprintf(stderr, "iteration %ld: refused without a message\n", i);
      return 1;
    }
    std::error_code ec;
    if (!fs::is_empty(dir.path() / "mods" / ".staging", ec) && !ec) {
      std::fprintf(stderr, "iteration %ld: staging folder left behind (%s)\n", i, error.c_str());
      return 1;
    }
  }
  std::printf(
      "mod_archive_fuzz: %ld streams decoded as zlib does, %ld only zlib takes, %ld installs, %ld "
      "refusals\n",
      agreed, stricter, installs, refusals);
  return 0;
}
