// PS-X EXE reader: the 2048-byte header and the image that is copied to guest RAM.
// Errors come back as text in a caller-supplied string; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXTrelvik {

constexpr std::size_t PS1_EXE_HEADER_SIZE = 2048;
constexpr std::size_t PS1_EXE_MIN_FILE_SIZE = PS1_EXE_HEADER_SIZE + 4;
// Largest image that fits the console's 2 MB of RAM.
constexpr uint32_t PS1_EXE_MAX_TEXT_SIZE = 0x200000;

// The header as stored in the file, fields at their file offsets (words little-endian).
struct PS1ExeHeader {
  char magic[8];                             // 0x000 "PS-X EXE"
  uint8_t reserved[8];                       // 0x008
  uint32_t pc0;                              // 0x010 entry pc
  uint32_t gp0;                              // 0x014 initial gp
  uint32_t text_addr;                        // 0x018 load address of the image
  uint32_t text_size;                        // 0x01C image size in bytes
  uint32_t data_addr;                        // 0x020
  uint32_t data_size;                        // 0x024
  uint32_t bss_addr;                         // 0x028 start of the zero-initialised area
  uint32_t bss_size;                         // 0x02C
  uint32_t stack_addr;                       // 0x030
  uint32_t stack_size;                       // 0x034
  uint32_t saved_sp;                         // 0x038 initial stack pointer
  uint8_t rest[PS1_EXE_HEADER_SIZE - 0x3C];  // 0x03C..0x7FF, region text at 0x04C

  // Decodes the first 2048 bytes of bytes; the caller guarantees that many.
  static PS1ExeHeader from_bytes(const uint8_t* bytes);
};
static_assert(sizeof(PS1ExeHeader) == PS1_EXE_HEADER_SIZE, "PS-X EXE header must be 2048 bytes");

struct PS1Executable {
  PS1ExeHeader header{};
  std::vector<uint8_t> image;
  bool valid = false;

  bool validate(std::string& error) const;
};

class PS1ExeParser {
 public:
  static PS1Executable parse_file(const std::filesystem::path& path, std::string& error);
  static PS1Executable parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
  static bool validate_header(const PS1ExeHeader& header, std::string& error);
  // The executable as the BIOS loads it from a file of `size` bytes: the header's checks, the
  // whole text the header names (bytes after it are not loaded), the image's checks and an
  // entry point inside the text. The own-disc tool and the front end both judge a boot file by
  // it. -> the header and exactly that text, or an executable that is not valid with `error`
  // saying why in words that follow the file's name ("has a bad PS-X EXE header: ...").
  static PS1Executable check_boot_file(const uint8_t* bytes, std::size_t size, std::string& error);
};

}  // namespace PSXTrelvik
