// The game's boot executable as the text-image guard reads it: from the file game.toml names,
// or from the disc (the name given, else the one SYSTEM.CNF boots). Every size here comes from
// outside input (a directory record, a file's length), so each is checked against what a
// PS-X EXE can hold before anything is allocated.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "devices/iso_reader.h"

// A PS-X EXE is its 2,048-byte header and a text image that must fit the 2 MB of guest RAM.
inline constexpr uint32_t BOOT_FILE_HEADER_BYTES = 2048;
inline constexpr uint32_t BOOT_FILE_MAX_TEXT_BYTES = 0x200000;
inline constexpr uint32_t BOOT_FILE_MAX_BYTES = BOOT_FILE_HEADER_BYTES + BOOT_FILE_MAX_TEXT_BYTES;

// The boot executable's file name from SYSTEM.CNF text ("BOOT = cdrom:\NAME.EXE;1" -> NAME.EXE);
// empty when there is no "cdrom:" boot line.
std::string bringup_boot_name_from_system_cnf(const char* text, size_t size);

// Reads a local executable of more than a header and at most BOOT_FILE_MAX_BYTES that passes
// the PS-X EXE reader's boot-file check; *out is its header and the text it names. False with
// *why set (empty when the file simply cannot be opened).
bool boot_file_read_local(const std::string& path, std::vector<uint8_t>* out, std::string* why);

// Reads the boot executable from an open disc: `exe_name` when not empty, else the file that
// SYSTEM.CNF boots. True with the whole file in *out and its name in *name; false with *why
// saying what was missing or refused.
bool boot_file_read_from_disc(PS1::ISOReader& reader, const std::string& exe_name,
                              std::vector<uint8_t>* out, std::string* name, std::string* why);
