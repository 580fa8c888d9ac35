// The C side of the provider tests: checks compiled as C against the launcher's interface.
#pragma once

#include "launcher/launcher_ng_capi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each gives NULL when its check holds, else a text saying what broke.
// Slot n lies at n pointers; 0, 22, 23, 28 and 29 are null and every other slot is set.
const char* mod_provider_c_walk(const TrelvikLauncherCModProvider* p);
// Null texts, null records, negative indexes and indexes past the end give 0 and leave the
// record as it was, for the package, feature and option named.
const char* mod_provider_c_refusals(const TrelvikLauncherCModProvider* p, const char* package_id,
                                    const char* feature_id, const char* option_id);
// package_get(0) called from C, when there is a package.
int32_t mod_provider_c_first_package(const TrelvikLauncherCModProvider* p,
                                     TrelvikLauncherCModPackage* out);

#ifdef __cplusplus
}
#endif
