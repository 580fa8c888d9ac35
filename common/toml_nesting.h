// How deeply a TOML text nests, counted before the TOML library sees it. The library builds and
// frees nested tables and arrays recursively, so a file of a few kilobytes of "[[[[" or
// "a.a.a.a" would exhaust the stack. No real configuration, selection, manifest or table file
// nests deeper than a handful of levels; every TOML reader refuses a deeper one with its line.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The deepest nesting a TOML file may have: table headers, dotted keys, arrays and inline
// tables together.
enum { TOML_MAX_NESTING = 64 };

// Deepest nesting of tables (headers and dotted keys), arrays and inline tables in the text,
// counted outside strings and comments. It may over-count odd but valid text; it never
// under-counts. Counting stops once it passes TOML_MAX_NESTING.
int toml_nesting_depth(const char* text, size_t size);

#ifdef __cplusplus
}
#endif
