// The TOML library's error texts in one line. The library reports a problem over several lines:
// "[error] <what>", the file, the source line with its number and a caret under the spot with a
// note. A player reads it in a one-line status or on one line of standard error, so it is told
// as "line <n>, `<source line>`: <what> (<note>)", the library's function names left out.
#pragma once

#include <string>

// Any other text comes back as its first line.
std::string toml_error_line(const std::string& what);
