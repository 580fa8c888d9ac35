/* Why our BIOS did not start the disc's program. The boot code shows the words on its screen
 * and writes the code to the POST register of expansion region 2 (the console's boot-progress
 * display); the front end reads that register until the game starts and prints the sentence.
 * The register holds 0 while nothing is wrong. Plain C: the BIOS and the front end share it. */
#ifndef BIOS_BOOT_PROBLEM_H
#define BIOS_BOOT_PROBLEM_H

#define BOOT_POST_REGISTER_PHYS 0x1F802041

/* X(code, name, words on the screen (at most 26 characters), sentence for the front end) */
#define BOOT_PROBLEMS(X)                                                                          \
    X(0x01, NO_DISC, "NO DISC", "the CD-ROM drive holds no disc")                                 \
    X(0x02, UNREADABLE_DISC, "UNREADABLE DISC", "the drive cannot read the disc's volume descriptor") \
    X(0x03, NO_BOOTABLE_FILE, "NO BOOTABLE FILE", "the disc has neither SYSTEM.CNF nor PSX.EXE")  \
    X(0x04, CNF_NOT_TEXT, "SYSTEM.CNF IS NOT TEXT",                                               \
      "SYSTEM.CNF is not text and names no boot file")                                            \
    X(0x05, CNF_NO_BOOT_LINE, "NO BOOT LINE IN SYSTEM.CNF",                                       \
      "SYSTEM.CNF has no BOOT line, and the disc has no PSX.EXE")                                 \
    X(0x06, CNF_LINE_TOO_LONG, "SYSTEM.CNF LINE TOO LONG",                                        \
      "a line of SYSTEM.CNF is longer than the BIOS reads, so its boot file cannot be known")     \
    X(0x07, BOOT_PATH_BAD, "BAD BOOT PATH",                                                       \
      "the BOOT line's path leaves the disc's directories (\"..\")")                              \
    X(0x08, BOOT_NAMES_CNF, "BOOT NAMES SYSTEM.CNF", "the BOOT line names SYSTEM.CNF itself")     \
    X(0x09, BOOT_FILE_MISSING, "BOOT FILE NOT FOUND",                                             \
      "the file the BOOT line names is not on the disc")                                          \
    X(0x0A, BOOT_FILE_IS_DIR, "BOOT FILE IS A DIRECTORY",                                         \
      "the BOOT line names a directory, not a file")                                              \
    X(0x0B, DIRECTORY_UNREADABLE, "DISC DIRECTORY UNREADABLE",                                    \
      "a directory of the disc cannot be read")                                                   \
    X(0x0C, DIRECTORY_PAST_END, "DIRECTORY PAST DISC END",                                        \
      "a directory of the disc lies past the end of the disc (its directory records are damaged)") \
    X(0x0D, DIRECTORY_LOOP, "DIRECTORY LOOP ON DISC",                                             \
      "a directory of the disc names itself or a directory above it")                             \
    X(0x0E, BOOT_FILE_TOO_LARGE, "BOOT FILE TOO LARGE",                                           \
      "the boot file is larger than a PS-X EXE can be (2 MB of RAM and its header)")              \
    X(0x0F, BOOT_FILE_PAST_END, "BOOT FILE PAST DISC END",                                        \
      "the boot file's sectors lie past the end of the disc")                                     \
    X(0x10, BOOT_FILE_UNREADABLE, "CANNOT READ BOOT FILE", "the drive cannot read the boot file") \
    X(0x11, NOT_AN_EXE, "BOOT FILE IS NOT AN EXE",                                                \
      "the boot file is not a PS-X EXE (it does not begin with \"PS-X EXE\")")                    \
    X(0x12, TEXT_PAST_FILE, "PROGRAM LONGER THAN FILE",                                           \
      "the EXE header's text size runs past the end of the boot file")                            \
    X(0x13, TEXT_OUTSIDE_RAM, "PROGRAM OUTSIDE RAM",                                              \
      "the EXE header puts the program's text outside user RAM")                                  \
    X(0x14, BAD_ENTRY, "BAD PROGRAM ENTRY",                                                       \
      "the EXE header's entry address is not a word in user RAM")                                 \
    X(0x15, PROGRAM_ENDED, "THE PROGRAM HAS ENDED", "the disc's program returned to the BIOS")

#define BOOT_PROBLEM_ENUM(code, name, words, sentence) BOOT_PROBLEM_##name = code,
enum { BOOT_PROBLEM_NONE = 0, BOOT_PROBLEMS(BOOT_PROBLEM_ENUM) BOOT_PROBLEM_END };
#undef BOOT_PROBLEM_ENUM

#endif /* BIOS_BOOT_PROBLEM_H */
