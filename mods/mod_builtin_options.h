// How the built-in plugins read their package's options: flags and numbers through the plugin
// interface, into buffers of the sizes they use.
#pragma once

#include <stdint.h>

namespace PSXTrelvikV4 {

// On only when the effective value is exactly "true".
bool builtin_option_flag(const char* package_id, const char* feature_id, const char* option_id);
// A whole base-10 integer (leading white space and a sign allowed, nothing after the digits)
// from 1 to 4,294,967,295 into *value; false when absent, malformed or out of range.
bool builtin_option_number(const char* package_id, const char* feature_id, const char* option_id,
                           uint32_t* value);

}  // namespace PSXTrelvikV4
