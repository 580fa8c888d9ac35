// Discovery: from the seeds and what the image tells (calls, jumps, branches, vector and jump
// tables) to the set of functions with their bodies, blocks and resume points.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/recompiler/recompiler.h"

namespace PSXTrelvik::Recompiler {

struct DiscoveryResult {
  std::vector<Function> functions;        // sorted by range_lo; names not filled in
  std::map<uint32_t, std::string> stubs;  // guest address -> why it was not translated
  std::vector<std::string> errors;        // strict problems (each names its address)
  std::vector<std::string> warnings;
};

DiscoveryResult discover(const Input& in, const AddressModel& model);

}  // namespace PSXTrelvik::Recompiler
