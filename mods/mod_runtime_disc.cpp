// The file work of a commit: hashing the executable and the disc image, finding the track file
// behind a cue sheet, checking the stock bytes that overlays name, and the derived disc a plan
// builds from the stock image with the outside xdelta3 decoder into mods/cache.
//
// The cache holds one image per plan fingerprint, "<fingerprint>.bin". An image is reused only
// once its SHA-256 was seen to be the plan's; that check is recorded beside it in
// "<fingerprint>.bin.check" (size, modification time, hash), so later commits skip the rehash
// while the image's size and time are still the recorded ones. A build goes to
// "<fingerprint>.tmp.<pid>" and is published by one rename, which replaces an older image
// atomically: the published image is never deleted to make room.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <system_error>

#include "common/file_open.h"
#include "config/config_loader.h"
#include "devices/disc_path.h"
#include "devices/iso_reader.h"
#include "devices/psx_sha256.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

namespace {

constexpr std::size_t HASH_CHUNK_BYTES = 1048576;
constexpr uint64_t RAW_USER_DATA_OFFSET = 24;  // user bytes of a Mode 2 Form 1 raw sector
constexpr const char* DECODER_ENV = "PSXTRELVIK_XDELTA3";
constexpr const char* CHECK_SUFFIX = ".check";

void set_error(std::string* error, const std::string& message) {
  if (error) *error = message;
}

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

std::string digest_text(psx_sha256_ctx& ctx) {
  std::vector<uint8_t> digest(32);
  psx_sha256_final(&ctx, digest.data());
  return hex_bytes(digest);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The whole file, streamed through one buffer so that a large image never sits in memory.
bool hash_plain_file(const fs::path& path, std::string& hash, std::string* error) {
  int opened = FILE_OPEN_OK;
  char why[256];
  File f(file_fopen_regular(path.c_str(), &opened, why, sizeof why));
  if (!f) {
    set_error(error, "cannot fingerprint image: " + message_name(path.string()) +
                         (opened == FILE_OPEN_MISSING ? std::string() : std::string(" (it ") + why + ")"));
    return false;
  }
  psx_sha256_ctx ctx;
  psx_sha256_init(&ctx);
  std::vector<uint8_t> chunk(HASH_CHUNK_BYTES);
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f.get());
    psx_sha256_update(&ctx, chunk.data(), n);
    if (n == chunk.size()) continue;
    if (std::ferror(f.get())) {
      set_error(error, "cannot finish fingerprinting image: " + message_name(path.string()));
      return false;
    }
    break;
  }
  hash = digest_text(ctx);
  return true;
}

bool hash_chd(const fs::path& path, std::string& hash, std::string* error) {
  PS1::ISOReader reader;
  if (!reader.Open(path.string())) {
    set_error(error, "cannot decode image fingerprint: " + path.string());
    return false;
  }
  psx_sha256_ctx ctx;
  psx_sha256_init(&ctx);
  std::vector<uint8_t> sector(MOD_DISC_RAW_SECTOR_BYTES);
  const uint32_t count = reader.GetSectorCount();
  for (uint32_t lba = 0; lba < count; ++lba) {
    if (!reader.ReadRawSector(lba, sector.data())) {
      set_error(error, "cannot finish decoding image fingerprint: " + path.string());
      return false;
    }
    psx_sha256_update(&ctx, sector.data(), sector.size());
  }
  hash = digest_text(ctx);
  return true;
}

// ---- Stock ranges ----

// The stock bytes an overlay covers, from a plain or raw image file. User-data offsets on a raw
// image skip each sector's header and error-correction bytes.
bool hash_image_range(const fs::path& image, const ModResolution::Overlay& o, psx_sha256_ctx& ctx,
                      std::string& error) {
  File f(file_fopen_regular(image.c_str(), nullptr, nullptr, 0));
  if (!f) {
    error = "cannot open stock image range: " + message_name(image.string());
    return false;
  }
  if (fseeko(f.get(), 0, SEEK_END) != 0) {
    error = "cannot size stock image: " + message_name(image.string());
    return false;
  }
  const off_t end = ftello(f.get());
  if (end < 0) {
    error = "cannot size stock image: " + message_name(image.string());
    return false;
  }
  const uint64_t size = uint64_t(end);
  const bool user_in_raw =
      size != 0 && size % MOD_DISC_RAW_SECTOR_BYTES == 0 && o.target == ModPatchTarget::disc_user;
  std::vector<uint8_t> piece(MOD_DISC_USER_SECTOR_BYTES);
  uint64_t p = o.offset;
  uint64_t left = o.payload.size();
  while (left > 0) {
    uint64_t pos = p;
    uint64_t n = std::min<uint64_t>(left, MOD_DISC_USER_SECTOR_BYTES);
    bool inside = p <= size && n <= size - p;
    if (user_in_raw) {
      const uint64_t sector = p / MOD_DISC_USER_SECTOR_BYTES;
      const uint64_t within = p % MOD_DISC_USER_SECTOR_BYTES;
      n = std::min<uint64_t>(left, MOD_DISC_USER_SECTOR_BYTES - within);
      // A sector the image holds holds all its user bytes.
      inside = sector < size / MOD_DISC_RAW_SECTOR_BYTES;
      pos = sector * MOD_DISC_RAW_SECTOR_BYTES + RAW_USER_DATA_OFFSET + within;
    }
    if (!inside) {
      error = "overlay expected range exceeds stock image";
      return false;
    }
    if (fseeko(f.get(), off_t(pos), SEEK_SET) != 0 ||
        std::fread(piece.data(), 1, std::size_t(n), f.get()) != n) {
      error = "cannot read stock image overlay range";
      return false;
    }
    psx_sha256_update(&ctx, piece.data(), std::size_t(n));
    p += n;
    left -= n;
  }
  return true;
}

bool hash_chd_range(const fs::path& chd, const ModResolution::Overlay& o, psx_sha256_ctx& ctx,
                    std::string& error) {
  PS1::ISOReader reader;
  if (!reader.Open(chd.string())) {
    error = "cannot open stock CHD range: " + chd.string();
    return false;
  }
  const bool raw = o.target == ModPatchTarget::disc_raw;
  const uint64_t size = raw ? MOD_DISC_RAW_SECTOR_BYTES : MOD_DISC_USER_SECTOR_BYTES;
  std::vector<uint8_t> sector(MOD_DISC_RAW_SECTOR_BYTES);
  uint64_t p = o.offset;
  uint64_t left = o.payload.size();
  while (left > 0) {
    const uint64_t lba = p / size;
    const uint64_t start = p % size;
    if (lba >= reader.GetSectorCount()) {
      error = "overlay expected range exceeds stock CHD";
      return false;
    }
    const bool read = raw ? reader.ReadRawSector(uint32_t(lba), sector.data())
                          : reader.ReadSector(uint32_t(lba), sector.data());
    if (!read) {
      error = "cannot decode stock CHD overlay range";
      return false;
    }
    const uint64_t n = std::min(left, size - start);
    psx_sha256_update(&ctx, sector.data() + start, std::size_t(n));
    p += n;
    left -= n;
  }
  return true;
}

// ---- The cache's check records ----

struct ImageStat {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};

bool stat_image(const fs::path& path, ImageStat& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out.size = uint64_t(st.st_size);
  out.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

fs::path check_record_path(const fs::path& image) {
  return fs::path(image.string() + CHECK_SUFFIX);
}

// The record proves the image only while its size and time are the recorded ones, and only when
// the record was written in a later clock tick than the image's time: a change in the tick the
// image was hashed in would otherwise leave that time as it was.
bool check_record_holds(const fs::path& image, const std::string& sha256) {
  const fs::path record = check_record_path(image);
  ImageStat now, written;
  if (!stat_image(image, now) || !stat_image(record, written)) return false;
  std::vector<uint8_t> bytes;
  if (!read_file(record, bytes, nullptr)) return false;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string size_key, time_key, hash_key;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  std::string hash;
  if (!(in >> size_key >> size >> time_key >> mtime_ns >> hash_key >> hash)) return false;
  return size_key == "size" && time_key == "mtime_ns" && hash_key == "sha256" && size == now.size &&
         mtime_ns == now.mtime_ns && hash == sha256 && written.mtime_ns > now.mtime_ns;
}

// A record that cannot be written only costs the next commit a rehash.
void record_check(const fs::path& image, const std::string& sha256) {
  ImageStat st;
  std::string error;
  if (stat_image(image, st)) {
    const std::string text = "size " + std::to_string(st.size) + "\nmtime_ns " +
                             std::to_string(st.mtime_ns) + "\nsha256 " + sha256 + "\n";
    if (replace_file_contents(check_record_path(image), text, error)) return;
  } else {
    error = std::strerror(errno);
  }
  std::fprintf(stderr, "psxtrelvik: cannot record the derived-disc check of %s: %s\n",
               image.string().c_str(), error.c_str());
}

// A cached image of the right size is used once its hash is proven, by the record or afresh.
bool cached_image_proven(const fs::path& image, const ModResolution::DerivedDisc& disc) {
  if (check_record_holds(image, disc.output_sha256)) return true;
  std::string hash;
  if (hash_plain_file(image, hash, nullptr) && hash == disc.output_sha256) {
    record_check(image, disc.output_sha256);
    return true;
  }
  std::error_code ec;
  fs::remove(check_record_path(image), ec);
  std::fprintf(stderr,
               "psxtrelvik: cached derived disc %s does not match its checksum; rebuilding\n",
               image.string().c_str());
  return false;
}

fs::path decoder_program(const fs::path& mods_dir) {
  const char* env = std::getenv(DECODER_ENV);
  if (env && env[0]) return fs::path(env);
  return mods_dir.parent_path() / "xdelta3";
}

// An argument that begins with "-" would be read as an option: it is passed as "./-...".
std::string path_argument(const fs::path& path) {
  const std::string text = path.string();
  return text.size() > 0 && text[0] == '-' ? "./" + text : text;
}

}  // namespace

bool sha256_file(const fs::path& path, std::string& hash, std::string* error) {
  hash.clear();
  if (path.empty()) return true;
  const DiscPathResolution r = resolve_disc_path(path);
  if (lower_extension(r.mount_path) == ".chd") return hash_chd(r.mount_path, hash, error);
  return hash_plain_file(r.data_path, hash, error);
}

fs::path raw_image_path(const fs::path& disc, std::string& error) {
  if (lower_extension(disc) != ".cue") return disc;
  std::vector<uint8_t> bytes;
  if (!read_file(disc, bytes, nullptr)) {
    error = "cannot open disc CUE: " + disc.string();
    return fs::path();
  }
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.size() - i <= 3) continue;
    std::string keyword = line.substr(i, 4);
    std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    if (keyword != "FILE") continue;
    i = line.find_first_not_of(" \t", i + 4);
    if (i == std::string::npos) continue;
    std::string name;
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string::npos) continue;
      name = line.substr(i + 1, close - i - 1);
    } else {
      const std::size_t end = line.find_first_of(" \t", i);
      name = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    return (disc.parent_path() / name).lexically_normal();
  }
  error = "disc CUE has no source file: " + disc.string();
  return fs::path();
}

bool check_stock_overlays(const ModResolution& plan, const fs::path& disc, std::string& error) {
  const bool chd = lower_extension(disc) == ".chd";
  for (const ModResolution::Overlay& o : plan.overlays) {
    if (o.expected_sha256.empty()) continue;
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    bool read = false;
    if (chd) {
      read = hash_chd_range(disc, o, ctx, error);
    } else {
      const fs::path image = raw_image_path(disc, error);
      read = !image.empty() && hash_image_range(image, o, ctx, error);
    }
    if (read && digest_text(ctx) == o.expected_sha256) continue;
    if (error.empty())
      error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
    return false;
  }
  return true;
}

bool valid_cached_disc(const fs::path& path, const ModResolution::DerivedDisc& disc) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return false;
  const uintmax_t size = fs::file_size(path, ec);
  return !ec && size == disc.output_size;
}

bool build_derived_disc(const ModResolution::DerivedDisc& disc, const std::string& fingerprint,
                        const fs::path& mods_dir, const fs::path& stock, std::string& error,
                        fs::path& derived) {
  std::string patch_hash;
  sha256_file(disc.patch, patch_hash, &error);
  if (patch_hash != disc.patch_sha256) {
    error = disc.package + ": derived-disc patch checksum failed";
    return false;
  }
  const fs::path cache = mods_dir / "cache";
  const fs::path image = cache / (fingerprint + ".bin");
  if (valid_cached_disc(image, disc) && cached_image_proven(image, disc)) {
    derived = image;
    return true;
  }
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) {
    error = "cannot create derived-disc cache: " + ec.message();
    return false;
  }
  const fs::path decoder = decoder_program(mods_dir);
  if (!fs::is_regular_file(decoder, ec)) {
    error = "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string();
    return false;
  }
  const fs::path source = raw_image_path(stock, error);
  if (source.empty()) {
    // Without a chosen disc there is nothing to say but that.
    if (error.empty())
      error = disc.package + ": derived disc needs the stock disc image, but none is chosen";
    return false;
  }
  const fs::path temp = cache / (fingerprint + ".tmp." + std::to_string(long(::getpid())));
  fs::remove(temp, ec);
  std::printf("psxtrelvik: building derived disc for %s...\n", disc.package.c_str());
  std::fflush(stdout);
  auto give_up = [&](const std::string& message) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!message.empty()) error = message;
    return false;
  };
  if (!run_xdelta_decode(decoder, source, disc.patch, temp, error)) return give_up("");
  if (!valid_cached_disc(temp, disc))
    return give_up(disc.package + ": derived disc has the wrong output size");
  std::string built_hash;
  hash_plain_file(temp, built_hash, nullptr);
  if (built_hash != disc.output_sha256)
    return give_up(disc.package + ": derived disc checksum failed");
  fs::rename(temp, image, ec);
  if (ec) return give_up("cannot publish derived-disc cache: " + ec.message());
  record_check(image, disc.output_sha256);
  std::printf("psxtrelvik: cached derived disc %s\n", image.string().c_str());
  derived = image;
  return true;
}

bool run_xdelta_decode(const fs::path& decoder, const fs::path& source, const fs::path& patch,
                       const fs::path& output, std::string& error) {
  // Everything the child needs is made before the fork: after it only exec and _exit run.
  const std::string args[] = {
      decoder.string(),     "-f", "-n", "-d", "-s", path_argument(source), path_argument(patch),
      path_argument(output)};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    error = "cannot start trusted xdelta3 decoder";
    return false;
  }
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "trusted xdelta3 decoder failed";
    return false;
  }
  return true;
}

}  // namespace PSXTrelvikV4
