// mkdisc: builds an ISO9660 disc image (.iso, or raw .bin + .cue) from a directory and/or
// individual files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mkdisc/mkdisc.h"

namespace {

const char kUsage[] =
    "usage: mkdisc [--dir DIR] [--file DISCNAME=HOSTPATH ...] [--volume-id ID]\n"
    "              [--iso OUT.iso] [--bin OUT.bin --cue OUT.cue]\n"
    "  --dir DIR        put every file below DIR on the disc (names upper-cased)\n"
    "  --file N=PATH    put host file PATH on the disc as N (upper-cased; e.g. DATA/LEVEL1.BIN)\n"
    "  --volume-id ID   volume identifier (A-Z, 0-9, _; default PSXTRELVIK)\n"
    "  --iso OUT        write 2048-byte sectors\n"
    "  --bin OUT --cue CUE  write raw 2352-byte Mode 2 sectors and a cue sheet\n"
    "Dates come from SOURCE_DATE_EPOCH when set, else 1970-01-01, so output is reproducible.\n";

// Exit status 2 marks a rejected command line, while fail() gives 1 for errors found after the
// arguments were accepted. Both return the status so that main can print and leave in one
// statement.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "mkdisc: %s\n%s", text.c_str(), kUsage);
  return 2;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "mkdisc: error: %s\n", text.c_str());
  return 1;
}

std::string upper(std::string s) {
  // Only ASCII a-z changes, whatever the locale, so "data/level1.bin" becomes "DATA/LEVEL1.BIN"
  // and digits, slashes and other bytes stay as they are.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Appends to *out without clearing it, so the caller passes an empty vector. After a read error
// *out may hold the bytes that arrived before it.
bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool failed = std::ferror(f) != 0;
  // errno is saved here because fclose may overwrite it before the message is built.
  const int err = errno;
  std::fclose(f);
  if (failed) *error = "cannot read " + path + ": " + std::strerror(err);
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, std::string>> singles;
  std::string iso_out, bin_out, cue_out;
  mkdisc::DiscOptions options;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool takes_value = arg == "--dir" || arg == "--file" || arg == "--volume-id" ||
                             arg == "--iso" || arg == "--bin" || arg == "--cue";
    // Tested before looking for a value, so a misspelt last option is reported as unknown rather
    // than as lacking a value.
    if (!takes_value) return usage_error("unknown argument \"" + arg + "\"");
    if (i + 1 >= argc) return usage_error(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--dir") {
      dirs.push_back(value);
    } else if (arg == "--file") {
      // The split is at the first '=', so the host path may contain more of them: "A.BIN=x=y"
      // gives the name A.BIN and the path x=y. Neither side may be empty.
      const size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
        return usage_error("--file wants DISCNAME=HOSTPATH, got \"" + value + "\"");
      singles.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (arg == "--volume-id") {
      options.volume_id = value;
    } else if (value.empty()) {
      return usage_error(arg + " needs a file name");
    } else if (arg == "--iso") {
      iso_out = value;
    } else if (arg == "--bin") {
      bin_out = value;
    } else {
      cue_out = value;
    }
  }
  if (dirs.empty() && singles.empty()) return usage_error("nothing to put on the disc: give --dir or --file");
  if (iso_out.empty() && bin_out.empty() && cue_out.empty())
    return usage_error("no output: give --iso, or --bin with --cue");
  // Comparing the two empty() results is true when exactly one of the pair was given.
  if (bin_out.empty() != cue_out.empty()) return usage_error("--bin and --cue go together");

  // A variable that is set but empty counts as unset and leaves the default timestamp in options.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    // strtoll reports overflow through errno and does not reset it on success, so an old value
    // must be cleared first. The *end test rejects trailing text such as the "x" in "12x".
    errno = 0;
    const long long v = std::strtoll(epoch, &end, 10);
    if (errno != 0 || *end != '\0') return fail(std::string("SOURCE_DATE_EPOCH \"") + epoch + "\" is not a number");
    options.timestamp = v;
  }

  std::vector<mkdisc::DiscFile> files;
  std::string error;
  for (const std::string& dir : dirs) {
    std::vector<mkdisc::DiscFile> found = mkdisc::collect_directory(dir, &error);
    // The error string is the failure signal here, not an empty result, so it must still be empty
    // when this loop starts.
    if (!error.empty()) return fail(error);
    for (mkdisc::DiscFile& f : found) files.push_back(std::move(f));
  }
  for (const auto& [name, host] : singles) {
    mkdisc::DiscFile f;
    f.path = upper(name);
    if (!read_file(host, &f.data, &error)) return fail(error);
    files.push_back(std::move(f));
  }

  // Here an empty image means failure. Both writers below get this same image, so the .iso and
  // .bin outputs carry the same disc contents.
  const std::vector<uint8_t> iso = mkdisc::build_iso(files, options, &error);
  if (iso.empty()) return fail(error);
  if (!iso_out.empty() && !mkdisc::write_iso(iso_out, iso, &error)) return fail(error);
  if (!bin_out.empty() && !mkdisc::write_bin_cue(bin_out, cue_out, iso, &error)) return fail(error);
  return 0;
}
