// Desktop file pickers: kdialog or zenity, found on the search path, run as a child process; the
// chosen path is read from its standard output.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every output buffer is emptied before a picker runs. Filters are patterns such as "*.cue".
bool launcher_native_file_picker_available(void);
bool launcher_pick_file(const char* title, const char* const* filters, int filter_count,
                        const char* filter_name, char* out, size_t out_size);
// 1 chosen and accepted, 0 cancelled or refused, -1 no output buffer, no picker or every picker
// failed.
int32_t launcher_try_pick_file(const char* title, const char* const* filters, int filter_count,
                               const char* filter_name, char* out, size_t out_size);
bool launcher_pick_save_file(const char* title, const char* const* filters, int filter_count,
                             const char* filter_name, char* out, size_t out_size);
bool launcher_pick_folder(const char* title, char* out, size_t out_size);
// The same with the three outcomes told apart, as launcher_try_pick_file: 1 chosen, 0
// cancelled, -1 no output buffer, no picker or every picker failed.
int32_t launcher_try_pick_save_file(const char* title, const char* const* filters,
                                    int filter_count, const char* filter_name, char* out,
                                    size_t out_size);
int32_t launcher_try_pick_folder(const char* title, char* out, size_t out_size);
bool launcher_pick_rom(char* out, size_t out_size);

#ifdef __cplusplus
}
#endif
