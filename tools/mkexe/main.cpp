// mkexe: command-line front end of the ELF -> PS-X EXE converter.
#include "tools/mkexe/mkexe.h"

#include <cstdio>

int main(int argc, char **argv)
{
    MkexeArgs args;
    std::string error;
    // The result has three cases: negative asks for the help text, 0 is a bad command line
    // described in error, and 1 means args is filled in.
    const int parsed = mkexe_parse_args(argc, argv, args, error);
    if (parsed < 0) {
        std::fputs(mkexe_usage(), stdout);
        return 0;
    }
    if (parsed == 0) {
        std::fprintf(stderr, "mkexe: %s\n%s", error.c_str(), mkexe_usage());
        return 2;
    }
    std::vector<uint8_t> elf;
    MkexeImage image;
    // The || stops at the first failure, so conversion never runs on a file that could not be
    // read.
    if (!mkexe_read_file(args.input, elf, error) || !mkexe_convert(elf, args.options, image, error)) {
        std::fprintf(stderr, "mkexe: %s: %s\n", args.input.c_str(), error.c_str());
        return 1;
    }
    if (!mkexe_write_file(args.output, image.file, error)) {
        std::fprintf(stderr, "mkexe: %s\n", error.c_str());
        return 1;
    }
    if (args.options.raw) {
        std::printf("mkexe: %s: %u bytes from 0x%08X, file %zu bytes\n", args.output.c_str(), image.image_size,
                    image.load_addr, image.file.size());
    } else {
        // The text size is the file without its header, so it includes the padding, unlike
        // image.image_size.
        std::printf("mkexe: %s: pc0 0x%08X, text 0x%08X + 0x%X, bss 0x%08X + 0x%X\n", args.output.c_str(),
                    image.pc0, image.load_addr, static_cast<unsigned>(image.file.size() - MKEXE_HEADER_SIZE),
                    image.bss_addr, image.bss_size);
    }
    return 0;
}
