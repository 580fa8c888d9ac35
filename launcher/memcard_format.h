// A freshly formatted memory card as a raw 131,072-byte image file: the same format as the game's
// card files ("card1.mcd", "card2.mcd").
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TRELVIKUI_MEMCARD_SIZE = 131072 };

// Fills `image` (TRELVIKUI_MEMCARD_SIZE bytes) with a blank card.
void trelvikui_memcard_build_blank(uint8_t* image);

// Writes a blank card to `path`, through a temporary file beside it (beside the file a link at
// the path names) and a rename, so an existing file at the path is either replaced whole or left
// as it was. 0 on success, -1 on any failure (null or empty path, no memory, a read-only file,
// a directory or a link to nothing at the path, a failed write, sync or rename).
int32_t trelvikui_memcard_format_file(const char* path);

#ifdef __cplusplus
}
#endif
