// Deterministic mutation run over the manifest fixture cases: every mutated manifest must be
// read or refused with a message (no exception escapes, no sanitizer report), and a package the
// reader accepts must hold the invariants that the patch plan relies on and resolve, alone in a
// store, into a whole plan or a failed one without an exception. A fixed seed makes a
// failure reproducible; PSX_FUZZ_SECONDS bounds the run by time instead of by count.
//
// usage: mod_manifest_fuzz <fixtures directory> [iterations]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mod_test_files.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_packages.h"
#include "mods/mod_plan.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

constexpr std::size_t kMaxText = 32 * 1024;

// Fragments that get past the TOML grammar into the schema checks: known names, whole table
// headers and keys, and numbers at edges that broken_invariant also checks, such as 2048 and 2352
// for the sector sizes and 4294967296 for the end of the 32-bit address space. 2046 leaves room
// for two bytes in a 2048-byte sector. The lone 0xff byte is not valid UTF-8, while the last entry
// is.
const char* const kTokens[] = {
    "[",
    "]",
    "[[",
    "]]",
    "{",
    "}",
    "=",
    "\"",
    "'",
    ",",
    ".",
    "\n",
    "#",
    "\\",
    "-",
    "-1",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "255",
    "256",
    "2046",
    "2048",
    "2352",
    "4294967292",
    "4294967296",
    "9223372036854775807",
    "-9223372036854775808",
    "1.5",
    "true",
    "false",
    "\"\"",
    "[]",
    "{}",
    "\"u8\"",
    "\"u16le\"",
    "\"u32le\"",
    "\"mips_lui_ori_u32\"",
    "\"eq\"",
    "\"lt\"",
    "\"main_exe\"",
    "\"disc_raw\"",
    "\"disc_user\"",
    "\"disc\"",
    "\"integer\"",
    "\"boolean\"",
    "\"choice\"",
    "\"speed\"",
    "\"fast\"",
    "\"mode\"",
    "\"main\"",
    "\"extra\"",
    "\"legacy\"",
    "\"1080083C34120835\"",
    "\"00\"",
    "\"0000\"",
    "\"ffff\"",
    "\"../x\"",
    "\"payload.bin\"",
    "[[patch]]\n",
    "[[option]]\n",
    "[[feature]]\n",
    "[[overlay]]\n",
    "[[plugin]]\n",
    "[[constraint]]\n",
    "[[resource]]\n",
    "[[derived_disc]]\n",
    "[[target]]\n",
    "replace_from = { option = \"speed\", encoding = \"u8\" }\n",
    "fields = [{ option = \"speed\", encoding = \"u16le\" }, { offset = 1, replace = \"00\" }]\n",
    "when_integer = { option = \"speed\", op = \"eq\", value = 5 }\n",
    "when = { fast = \"true\" }\n",
    "when_option = \"mode\"\nwhen_value = \"b\"\n",
    "feature = \"main\"\n",
    "offset = 2046\n",
    "address = 2148008000\n",
    "format_version = 5\n",
    "\xff",
    "\xc3\xa4",
};

// Gives a value from 0 to n - 1, or 0 when n is 0. That avoids a division by zero but is no valid
// index into an empty string, so code that indexes with it has to rule out emptiness first.
uint64_t below(std::mt19937_64& rng, uint64_t n) {
  return n ? rng() % n : 0;
}

// Applies one of nine equally likely edits, of which two insert a token. Positions are drawn from
// size + 1 values where the end of the text is a legal place. The donor list must not be empty;
// main sees to that before the first call.
void mutate(std::mt19937_64& rng, std::string& s, const std::vector<mods_test::ManifestCase>& all) {
  switch (below(rng, 9)) {
    case 0:
      if (!s.empty()) s[below(rng, s.size())] ^= char(1u << below(rng, 8));
      break;
    case 1:
    case 2:
      s.insert(below(rng, s.size() + 1), kTokens[below(rng, std::size(kTokens))]);
      break;
    case 3:
      if (!s.empty()) s.erase(below(rng, s.size()), 1 + below(rng, 24));
      break;
    case 4: {  // replace a number or a string with a token
      // The search starts at a random position and moves forward, so nothing changes when no digit
      // or quote follows it. The replacement takes one to four characters and may cut a string
      // open.
      const std::size_t at = s.find_first_of("0123456789\"", below(rng, s.size() + 1));
      if (at != std::string::npos)
        s.replace(at, 1 + below(rng, 4), kTokens[below(rng, std::size(kTokens))]);
      break;
    }
    case 5: {  // splice another case's tail
      const std::string& other = all[below(rng, all.size())].manifest;
      s = s.substr(0, below(rng, s.size() + 1)) + other.substr(below(rng, other.size() + 1));
      break;
    }
    case 6:
      s.resize(below(rng, s.size() + 1));
      break;
    case 7: {  // a long run of one token, for the nesting bound
      // Four of the runs go deeper with each repetition, and up to 200 repetitions go well past
      // the reader's limit of 64 levels; "x" makes a long bare word instead.
      const char* const runs[] = {"[", "{a=", "a.", "[[", "x"};
      const char* run = runs[below(rng, std::size(runs))];
      std::string block;
      for (uint64_t k = 0, n = 1 + below(rng, 200); k < n; ++k) block += run;
      s.insert(below(rng, s.size() + 1), block);
      break;
    }
    default: {  // duplicate a line
      // Looks back from a random position for the line's start. In "a=1\nb=2\n" position 5 finds
      // the newline at 3, so the line runs from 4 through the newline at 7 and "b=2\n" is inserted
      // at another random place. No newline before it means the first line, none after it the rest
      // of the text.
      const std::size_t start = s.rfind('\n', below(rng, s.size() + 1));
      const std::size_t from = start == std::string::npos ? 0 : start + 1;
      const std::size_t end = s.find('\n', from);
      const std::string line =
          s.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
      s.insert(below(rng, s.size() + 1), line);
      break;
    }
  }
  if (s.size() > kMaxText) s.resize(kMaxText);
}

// What every accepted package promises to the code that applies it; empty when it holds.
std::string broken_invariant(const ModPackage& p) {
  if (p.format_version < 1 || p.format_version > 5) return "format_version";
  if (!valid_mod_id(p.id) || !parse_semver(p.version).valid || p.name.empty())
    return "package keys";
  if (p.targets.empty() || p.features.empty()) return "targets or features";
  for (const ModOption& o : p.options) {
    if (!find_feature(p, o.feature)) return "option feature";
    if (!valid_option_value(o, o.default_value)) return "option default";
  }
  for (const ModPatch& patch : p.patches) {
    if (!find_feature(p, patch.feature) || patch.expected.empty()) return "patch guard";
    const int forms = int(!patch.replace.empty()) + int(!patch.replace_from_option.empty()) +
                      int(!patch.fields.empty());
    if (forms != 1) return "patch form";
    if (!patch.replace.empty() && patch.replace.size() != patch.expected.size())
      return "patch length";
    const uint64_t length = patch.expected.size();
    const uint64_t offset = uint64_t(patch.offset);
    if (patch.target == ModPatchTarget::main_exe) {
      // The end may touch the limit but not pass it: 4 bytes at 4294967292 end at 0x100000000
      // exactly and hold, 5 do not.
      if (offset + length > 0x100000000ull) return "main_exe range";
    } else {
      const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? 2352 : 2048;
      // The offset within the sector plus the length must stay within it. On disc_user, 2 bytes at
      // 2046 end at 2048 and hold while 3 bytes fail; on disc_raw the same 3 bytes fit in 2352.
      if (offset % sector + length > sector) return "disc sector";
    }
    if (!patch.replace_from_option.empty() &&
        uint64_t(patch.replace_from_offset) + value_encoding_width(patch.replace_from_encoding) >
            length)
      return "replace_from range";
    for (const ModPatchField& f : patch.fields) {
      const uint64_t extent =
          f.replace.empty() ? value_encoding_width(f.encoding) : f.replace.size();
      // The sign is tested before the cast, which would turn a negative offset into a huge number.
      // With a 4-byte guard, 2 bytes at offset 2 fit and at offset 3 do not.
      if (f.offset < 0 || uint64_t(f.offset) + extent > length) return "field range";
    }
    for (const auto& [id, value] : patch.conditions) {
      // Looked up within the patch's own feature, so an option of the same id elsewhere does not
      // count.
      const ModOption* o = find_option(p, patch.feature, id);
      if (!o || !valid_option_value(*o, value)) return "patch condition";
    }
  }
  for (const ModOverlay& o : p.overlays)
    if (o.size == 0 || !lowercase_sha256_text(o.sha256)) return "overlay";
  return "";
}

// What every resolution promises its consumers; empty when it holds.
std::string broken_plan(const ModResolution& plan) {
  if (plan.ok != plan.errors.empty()) return "ok flag";
  if (!plan.ok) {
    // A failed resolution must carry nothing, not even a fingerprint, so that no part of it can be
    // applied by mistake.
    const bool empty = plan.order.empty() && plan.writes.empty() && plan.overlays.empty() &&
                       plan.derived_discs.empty() && plan.plugins.empty() &&
                       plan.resources.empty() && plan.fingerprint.empty();
    return empty ? "" : "half a plan";
  }
  if (!lowercase_sha256_text(plan.fingerprint)) return "fingerprint";
  if (plan.derived_discs.size() > 1) return "derived discs";
  for (const ModResolution::Write& w : plan.writes) {
    if (w.expected.empty()) return "write guard";
    // A write has either fields or a full replacement. With fields, replace must be empty; without
    // them it must match expected in length, so 4 guarded bytes need 4 new ones.
    if (w.fields.empty() ? w.replace.size() != w.expected.size() : !w.replace.empty())
      return "write form";
    for (const ModResolution::Write::Field& f : w.fields)
      if (f.bytes.empty() || f.offset + f.bytes.size() > w.expected.size()) return "write field";
  }
  return "";
}

// The package alone in a store, resolved for its own first target: once with the default
// selection, once with the legacy flag and every feature switched on.
std::string broken_resolution(const ModPackage& package) {
  ModPackageManager store;
  store.packages[package.id][package.version] = package;
  // front() needs a target, so broken_invariant, which refuses an empty list, has to run before
  // this function.
  const ModTarget& t = package.targets.front();
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      ModSelection& s = store.selections[package.id];
      s.enabled = true;
      for (const ModFeature& f : package.features) {
        s.features[f.id].enabled = true;
        s.features[f.id].enabled_explicit = true;
      }
    }
    // Exceptions become text, so that main can still save the manifest that caused them and name
    // the iteration.
    try {
      const std::string broken = broken_plan(store.resolve(t.game_id, t.exe_sha256, t.disc_sha256));
      if (!broken.empty()) return "plan " + broken;
    } catch (const std::exception& e) {
      return std::string("resolution threw: ") + e.what();
    } catch (...) {
      return "resolution threw";
    }
  }
  return "";
}

}  // namespace

// Exits with 0 after a full run, 1 at the first failure and 2 when the arguments or fixtures give
// nothing to run.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <fixtures directory> [iterations]\n", argv[0]);
    return 2;
  }
  const long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 30000;
  const char* seconds_text = std::getenv("PSX_FUZZ_SECONDS");
  const long seconds = seconds_text ? std::strtol(seconds_text, nullptr, 10) : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

  const std::vector<mods_test::ManifestCase> all = mods_test::load_manifest_cases(argv[1]);
  if (all.empty()) {
    std::fprintf(stderr, "no manifest cases in %s\n", argv[1]);
    return 2;
  }
  std::vector<mods_test::ManifestCase> good;
  for (const mods_test::ManifestCase& c : all)
    if (!c.has_error) good.push_back(c);
  std::mt19937_64 rng(0x4D4F442D4D414E49ull);
  long runs = 0, accepted = 0, refused = 0;
  for (long i = 0; seconds > 0 ? std::chrono::steady_clock::now() < deadline : i < iterations;
       ++i) {
    // Half the runs start from a manifest that reads, so that mutations that still read
    // exercise the invariants.
    const bool from_good = !good.empty() && below(rng, 2) == 0;
    mods_test::ManifestCase c =
        from_good ? good[below(rng, good.size())] : all[below(rng, all.size())];
    // A manifest that reads gets one edit, which it may well survive; the rest get one to four.
    for (uint64_t k = 0, n = from_good ? 1 : 1 + below(rng, 4); k < n; ++k)
      mutate(rng, c.manifest, all);
    mods_test::TempDir dir;
    const fs::path manifest = mods_test::stage_case(c, dir.path());
    ModPackage package;
    std::string error;
    bool ok = false;
    try {
      ok = ModPackageManager::read_manifest(manifest, package, &error);
    } catch (...) {
      std::fprintf(stderr, "iteration %ld: an exception escaped the reader\n", i);
      // Copied before the return ends the life of the temporary directory object. The fixed name
      // in the working directory holds the latest failure, since an existing copy is overwritten.
      fs::copy_file(manifest, fs::current_path() / "mod_manifest_fuzz_failure.toml",
                    fs::copy_options::overwrite_existing);
      return 1;
    }
    ++runs;
    if (ok) {
      ++accepted;
      std::string broken = broken_invariant(package);
      if (broken.empty()) broken = broken_resolution(package);
      if (!broken.empty()) {
        std::fprintf(stderr, "iteration %ld: accepted package breaks %s\n", i, broken.c_str());
        fs::copy_file(manifest, fs::current_path() / "mod_manifest_fuzz_failure.toml",
                      fs::copy_options::overwrite_existing);
        return 1;
      }
    } else {
      ++refused;
      if (error.rfind(manifest.string() + ": ", 0) != 0) {
        std::fprintf(stderr, "iteration %ld: message without the path: %s\n", i, error.c_str());
        return 1;
      }
    }
  }
  // The counts show whether enough mutated manifests were still accepted for the invariant checks
  // to mean something.
  std::printf("mod_manifest_fuzz: %ld manifests, %ld accepted, %ld refused\n", runs, accepted,
              refused);
  return 0;
}
