/*
 * Turns a PS-X EXE file into a checked header plus its program image. Raw bytes are decoded into a
 * header, low physical addresses are moved to KSEG0, the header and total size are checked, and
 * only then is the text copied and tested against the BSS range. parse_file reads from disk and
 * hands the bytes to parse_buffer, which demands an exact size. check_boot_file takes bytes
 * already in memory, tolerates extra ones at the end and refuses an entry point outside the text.
 * Callers must judge by the valid flag and not by an empty error, since parse_buffer can succeed
 * and still leave a warning there.
 */
#include "runtime/ps1_exe_parser.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_open.h"

namespace PSXTrelvik {

namespace {

// The core stays free of formatting libraries; messages are short printf-style texts.
__attribute__((format(printf, 1, 2))) std::string format_text(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text at 255 characters and still terminates it. Strings of unbounded
  // length, such as paths, are therefore joined by concatenation in the callers.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Assembles the value byte by byte, so neither host byte order nor alignment matters: 00 00 01 80
// gives 0x80010000. Each byte is widened to unsigned before the shift, because a top byte of 0x80
// or more would otherwise move into the sign bit of an int.
uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Headers often give RAM addresses in physical form; the rest of the system works in KSEG0.
uint32_t to_kseg0(uint32_t value) {
  // Zero stays zero, so an unset field does not turn into the address 0x80000000. 0x00010000
  // becomes 0x80010000, while values from 0x00200000 up pass through for the later checks to
  // judge.
  return (value >= 1 && value <= 0x1FFFFF) ? (value | 0x80000000u) : value;
}

// Must run before validate_header, which accepts only KSEG0 addresses and would refuse a physical
// load address such as 0x00010000.
void normalise(PS1ExeHeader& h) {
  h.pc0 = to_kseg0(h.pc0);
  h.gp0 = to_kseg0(h.gp0);
  h.text_addr = to_kseg0(h.text_addr);
  h.bss_addr = to_kseg0(h.bss_addr);
  h.stack_addr = to_kseg0(h.stack_addr);
  h.stack_size = to_kseg0(h.stack_size);
  h.saved_sp = to_kseg0(h.saved_sp);
}

// Header checks plus the file-size rule, shared by the whole-buffer and the header-only paths.
bool check_header_and_size(const PS1ExeHeader& h, uint64_t total, std::string& error) {
  if (!PS1ExeParser::validate_header(h, error)) return false;
  // Summed in 64 bits to match the total, which may come from a file of any size. A text of 0x800
  // bytes needs exactly 4,096 bytes in all.
  const uint64_t expected = PS1_EXE_HEADER_SIZE + uint64_t(h.text_size);
  if (total != expected) {
    error =
        format_text("File size mismatch: header specifies %llu bytes total (2048 + %u), got %llu",
                    (unsigned long long)expected, h.text_size, (unsigned long long)total);
    return false;
  }
  return true;
}

}  // namespace

// Checks no length and no content: the caller must supply a complete header. Addresses come out
// exactly as stored, still to be normalised.
PS1ExeHeader PS1ExeHeader::from_bytes(const uint8_t* bytes) {
  PS1ExeHeader h{};
  std::memcpy(h.magic, bytes, sizeof h.magic);
  std::memcpy(h.reserved, bytes + 0x08, sizeof h.reserved);
  h.pc0 = read_le32(bytes + 0x10);
  h.gp0 = read_le32(bytes + 0x14);
  h.text_addr = read_le32(bytes + 0x18);
  h.text_size = read_le32(bytes + 0x1C);
  h.data_addr = read_le32(bytes + 0x20);
  h.data_size = read_le32(bytes + 0x24);
  h.bss_addr = read_le32(bytes + 0x28);
  h.bss_size = read_le32(bytes + 0x2C);
  h.stack_addr = read_le32(bytes + 0x30);
  h.stack_size = read_le32(bytes + 0x34);
  h.saved_sp = read_le32(bytes + 0x38);
  std::memcpy(h.rest, bytes + 0x3C, sizeof h.rest);
  return h;
}

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
  error.clear();
  if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
    // The magic need not be NUL-terminated: show at most its eight bytes.
    error = format_text("Invalid magic identifier. Expected 'PS-X EXE', got '%.8s'", h.magic);
    return false;
  }
  if (h.text_addr < 0x80000000u || h.text_addr > 0x9FFFFFFFu) {
    error = format_text("Invalid load address 0x%08X. Must be in KSEG0 (0x80000000-0x9FFFFFFF)",
                        h.text_addr);
    return false;
  }
  if (h.text_size == 0) {
    error = "Invalid file size: 0 bytes";
    return false;
  }
  if (h.text_size > PS1_EXE_MAX_TEXT_SIZE) {
    error =
        format_text("Suspicious file size: %u bytes (> 2MB). PS1 only has 2MB RAM", h.text_size);
    return false;
  }
  // text_addr <= 0x9FFFFFFF and text_size <= 2 MB, so the sum cannot wrap.
  const uint32_t end = h.text_addr + h.text_size;
  // The end is exclusive, so text that finishes exactly at the top of RAM passes: 0x801FF800 plus
  // 0x800 gives 0x80200000.
  if (end > 0x80200000u) {
    error = format_text("Load region overflows RAM: 0x%08X-0x%08X (beyond 0x80200000)", h.text_addr,
                        end);
    return false;
  }
  if (h.pc0 < 0x80000000u || h.pc0 > 0x9FFFFFFFu) {
    error = format_text("Invalid entry point 0x%08X. Must be in KSEG0", h.pc0);
    return false;
  }
  // Only a warning: the text is left in error, yet the result is still true. The range is
  // half-open, so an entry point equal to end counts as outside.
  if (h.pc0 < h.text_addr || h.pc0 >= end) {
    error = format_text(
        "Warning: Entry point 0x%08X is outside loaded range [0x%08X, 0x%08X). "
        "This may indicate overlay-based loading.",
        h.pc0, h.text_addr, end);
  }
  return true;
}

bool PS1Executable::validate(std::string& error) const {
  if (!PS1ExeParser::validate_header(header, error)) return false;
  // The BSS scan below relies on this equality, as it uses header addresses to index the image.
  if (image.size() != header.text_size) {
    error = format_text("Code data size mismatch: header specifies %u bytes, got %zu",
                        header.text_size, image.size());
    return false;
  }
  const uint32_t text_end = header.text_addr + header.text_size;
  // A BSS that is empty or starts at or after the end of the text cannot overlap the image, so
  // there is nothing to compare.
  if (header.bss_size == 0 || header.bss_addr >= text_end) return true;
  const uint32_t bss_end = header.bss_addr + header.bss_size;
  if (header.bss_addr < header.text_addr) {
    error = format_text("BSS section [0x%08X, 0x%08X) begins before code [0x%08X, 0x%08X)",
                        header.bss_addr, bss_end, header.text_addr, text_end);
    return false;
  }
  // The image may cover the start of the BSS only with zeros. With text at 0x80010000, 0x800 bytes
  // long, and BSS at 0x80010600, the bytes from offset 0x600 to the end must all be zero.
  for (std::size_t i = header.bss_addr - header.text_addr; i < image.size(); ++i) {
    if (image[i] != 0) {
      error =
          format_text("BSS section [0x%08X, 0x%08X) overlaps non-zero code/data [0x%08X, 0x%08X)",
                      header.bss_addr, bss_end, header.text_addr, text_end);
      return false;
    }
  }
  return true;
}

PS1Executable PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
  error.clear();
  PS1Executable exe;
  if (bytes.size() < PS1_EXE_MIN_FILE_SIZE) {
    error = format_text("Buffer too small: %zu bytes (minimum 2052 bytes)", bytes.size());
    return exe;
  }
  PS1ExeHeader header = PS1ExeHeader::from_bytes(bytes.data());
  normalise(header);
  if (!check_header_and_size(header, bytes.size(), error)) return exe;
  exe.header = header;
  exe.image.assign(bytes.begin() + PS1_EXE_HEADER_SIZE, bytes.end());
  // Repeats the header checks, which clears error and sets any entry-point warning anew. On
  // failure the image is emptied but the decoded header stays in the result.
  if (!exe.validate(error)) {
    exe.image.clear();
    return exe;
  }
  exe.valid = true;
  return exe;
}

PS1Executable PS1ExeParser::check_boot_file(const uint8_t* bytes, std::size_t size,
                                             std::string& error) {
  error.clear();
  if (!bytes || size < PS1_EXE_MIN_FILE_SIZE) {
    error = format_text("is too short for a PS-X EXE (%zu bytes)", bytes ? size : std::size_t(0));
    return {};
  }
  // The header's own checks come first, so a file that is no executable at all is called that
  // and not short.
  PS1ExeHeader header = PS1ExeHeader::from_bytes(bytes);
  normalise(header);
  std::string why;
  if (!validate_header(header, why)) {
    error = "has a bad PS-X EXE header: " + why;
    return {};
  }
  // Computed only after validation has bounded text_size, so the sum stays small.
  const std::size_t need = PS1_EXE_HEADER_SIZE + header.text_size;
  if (size < need) {
    error = format_text("is cut short: its header names %u bytes of text, the file holds %zu",
                        header.text_size, size - PS1_EXE_HEADER_SIZE);
    return {};
  }
  // Passes on just the bytes the header accounts for, which satisfies the exact-size rule of
  // parse_buffer. With 0x800 bytes of text, a 6,144-byte input is cut to 4,096 and the rest
  // ignored.
  PS1Executable exe = parse_buffer(std::vector<uint8_t>(bytes, bytes + need), why);
  if (!exe.valid) {
    error = "is not a usable PS-X EXE: " + why;
    return {};
  }
  const PS1ExeHeader& h = exe.header;
  // Turns the warning of validate_header into a refusal. That warning went to why, so error is
  // empty whenever a valid executable is returned.
  if (h.pc0 < h.text_addr || h.pc0 >= h.text_addr + h.text_size) {
    error = format_text("enters at 0x%08X, outside its text 0x%08X-0x%08X", h.pc0, h.text_addr,
                        h.text_addr + h.text_size);
    return {};
  }
  return exe;
}

PS1Executable PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error) {
  error.clear();
  // Only a regular file, opened without blocking: a FIFO named as the executable would hold
  // the open for good, a directory or a device has no contents to judge.
  char why[1024];
  int fd = -1;
  if (file_open_regular(path.c_str(), &fd, why, sizeof why) != FILE_OPEN_OK) {
    error = "Failed to open file: " + path.string() + " " + why;
    return {};
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) {
    close(fd);
    error = "Failed to read file";
    return {};
  }
  const uint64_t size = uint64_t(st.st_size);
  if (size < PS1_EXE_MIN_FILE_SIZE) {
    close(fd);
    error =
        format_text("File too small: %llu bytes (minimum 2052 bytes)", (unsigned long long)size);
    return {};
  }
  // Loops because read may deliver fewer bytes than asked for or be interrupted by a signal.
  // Reaching the end of the file early counts as failure, for instance when it shrank after fstat.
  auto read_all = [fd](uint8_t* to, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::read(fd, to, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      to += got;
      n -= std::size_t(got);
    }
    return true;
  };

  // No valid executable is larger than header + 2 MB, so a bigger file is judged from its
  // header alone instead of being read whole into memory; the verdict is the one the full
  // read would give.
  if (size > PS1_EXE_HEADER_SIZE + PS1_EXE_MAX_TEXT_SIZE) {
    uint8_t head[PS1_EXE_HEADER_SIZE];
    const bool ok = read_all(head, sizeof head);
    close(fd);
    if (!ok) {
      error = "Failed to read file";
      return {};
    }
    PS1ExeHeader header = PS1ExeHeader::from_bytes(head);
    normalise(header);
    // The result can be ignored: a header that passes names at most 2 MB of text, so its expected
    // size is below this file's size and the mismatch message is set.
    check_header_and_size(header, size, error);
    return {};
  }

  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  const bool ok = read_all(bytes.data(), bytes.size());
  close(fd);
  if (!ok) {
    error = "Failed to read file";
    return {};
  }
  return parse_buffer(bytes, error);
}

}  // namespace PSXTrelvik
