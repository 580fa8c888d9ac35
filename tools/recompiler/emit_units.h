// Pieces of the emitted text shared by the function files and the dispatch unit.
#pragma once

#include <string>

#include "tools/recompiler/recompiler.h"

namespace PSXTrelvik::Recompiler {

// The opening comment and the ABI include of every generated file.
std::string file_header(const Input& in, const std::string& what);
// A declaration of a generated function (an alias body takes its entry too).
std::string declare(const std::string& name, bool alias_body);
// The dispatch unit: the lookup tables, the records and (BIOS form) the entry points.
std::string emit_dispatch_unit(const Program& p, const Input& in);

}  // namespace PSXTrelvik::Recompiler
