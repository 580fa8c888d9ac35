// What every debug command shares: the readers of request keys, the reply writers, the JSON
// string escaper and the rule for file names a client gives. Included by the command family
// files (debug_cmd_*.cpp) and the server; docs/debug_commands.md says how a family is added.
//
// A request is one JSON object on one line, {"cmd":"name","id":N,...}, or a bare command name.
// Keys are read as top-level members only; a value may be quoted or bare, so "addr":"1000" and
// "addr":4096 name the same address. Every handler runs on the emulation thread between guest
// instructions, with no lock held, and every outcome goes into its reply.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One row of the command table.
struct DebugCommand {
  const char* name;
  void (*handler)(int id, const char* line);
};

// The table in order, ended by a row whose name and handler are null.
const DebugCommand* debug_commands(void);
// The first row whose name equals `name` exactly, or null.
const DebugCommand* debug_command_find(const char* name);

// ---- Request readers ----
// 1 when the line is a JSON object this server reads (keys quoted, values quoted or bare).
int json_request_parses(const char* line);
// The text of a key, cut to size - 1 bytes: a quoted value unescaped; a bare value as written,
// except that a run of decimal digits becomes "0x" and its value in upper-case hex.
// -> out, or null (out untouched) when the key is absent.
char* json_get_str(const char* line, const char* key, char* out, size_t size);
// The integer of a key, quoted or bare, read with base 0 ("0x10", "010", "16") and clamped to
// the int range; `def` when absent or not beginning with '-' or a digit.
int json_get_int(const char* line, const char* key, int def);
// An address or word: hexadecimal when quoted ("1000" and "0x1000" are 0x1000), decimal when
// bare (4096 is 0x1000). -> 0 when the key is absent.
int json_get_hex(const char* line, const char* key, uint32_t* out);
// `v` held to lo..hi, the form of every "range 1..m" limit.
int debug_clamp(int v, int lo, int hi);

// ---- Reply writers (a line is dropped unless a command is running) ----
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// {"id":N,"ok":true}
void send_ok(int id);
// {"id":N,"ok":false,"error":"text"}; `text` is escaped.
void debug_send_error(int id, const char* text);

// ---- Text helpers ----
// A reply text built in a caller's buffer: it never passes cap - 1 bytes and stays
// NUL-terminated; a piece that does not fit is cut at the end of the buffer.
struct DebugText {
  char* buf;
  size_t cap;
  size_t len;
};
void debug_text_init(DebugText* t, char* buf, size_t cap);
void debug_text_add(DebugText* t, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A reply text of cap bytes on the heap, begun in *t -> its buffer, which the caller frees; or
// null after answering `error` for request `id`.
char* debug_text_alloc(int id, size_t cap, const char* error, DebugText* t);

// `text` as the body of a JSON string (quote, backslash and control bytes escaped) into `out`,
// cut whole escapes short of size - 1 bytes. -> out.
char* json_escape(const char* text, char* out, size_t size);
// 1 when a client's file name stays inside the working directory: relative, not empty, no
// colon, and no empty or ".." component between '/' or '\\' separators; no link on the way
// leads out of the directory, and the final name is no link (common/file_inside.h).
int debug_path_confined(const char* path);
extern const char k_debug_path_error[];  // "path outside the output folder"
// Writes a file a client named, whole, through a temporary file and a rename; the final name is
// replaced, never followed. Every command that writes a file writes it here. -> one of:
enum : int {
  DEBUG_WRITE_OK = 0,
  DEBUG_WRITE_OUTSIDE,      // debug_path_confined refuses the name: nothing is written
  DEBUG_WRITE_OPEN_FAILED,  // no folder for it, or the name holds no writable regular file
  DEBUG_WRITE_FAILED,       // creating, writing, syncing or renaming failed; the old file stays
};
struct FileReplacePart;
int debug_write_file(const char* path, const void* data, size_t size);
int debug_write_file_parts(const char* path, const FileReplacePart* parts, size_t count);

// ---- Guest memory ----
// Debug reads take RAM, the scratchpad and the ROM directly and never reach a device, whose
// registers a read could change; a range touching them is refused with this text.
extern const char k_debug_io_range_error[];  // "I/O range: use the device commands"
// len bytes of guest memory from addr into out (memory_debug_read) -> 1, or 0 after
// answering k_debug_io_range_error for request `id`, with nothing read.
int debug_guest_read(int id, uint32_t addr, uint8_t* out, uint32_t len);
