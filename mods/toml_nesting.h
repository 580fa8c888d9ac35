// How deeply a TOML text nests, counted before the TOML library sees it: the library builds
// and frees nested tables and arrays recursively, so a hostile file of a few hundred kilobytes
// of "[[[[" or "a.a.a.a" would exhaust the stack. No real manifest or table file nests deeper
// than a handful of levels. Shared by the mod manifests and the translation tables.
#pragma once

#include <vector>

inline constexpr int TOML_MAX_NESTING = 64;

// Deepest nesting of table headers, dotted keys, arrays and inline tables, counted outside
// strings and comments. It may over-count odd but valid text; it never under-counts. Counting
// stops once it passes TOML_MAX_NESTING.
int toml_nesting_depth(const std::vector<unsigned char>& text);
