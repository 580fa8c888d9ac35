// The launcher's C interface to the mods: the provider table its mod screens call, and the
// fixed-size records the callbacks fill. The launcher knows nothing of mod packages; every
// list, change and commit goes through these slots on the main thread. A provider zero-fills a
// record before filling it and cuts every text to the array's size minus one byte, always
// terminated. The launcher checks each slot for null before it calls or reads it. The layouts
// are fixed: providers built apart from the launcher share them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TrelvikLauncherCModAuthorLink {
  char name[64];
  char url[256];
} TrelvikLauncherCModAuthorLink;

enum { TRELVIK_MOD_AUTHOR_LINKS = 8 };

// One package id with its selected version.
typedef struct TrelvikLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  TrelvikLauncherCModAuthorLink author_links[TRELVIK_MOD_AUTHOR_LINKS];  // in manifest order
  int32_t author_link_count;
  char description[512];
  char license[64];
  char source_name[128];
  char source_url[256];
  char notice[256];  // shown in the problem colour when has_notice is not 0
  int32_t enabled;   // at least one feature is enabled
  int32_t option_count;
  int32_t removable;  // no feature is enabled: "Remove" is offered
  int32_t has_notice;
} TrelvikLauncherCModPackage;

// One installed version.
typedef struct TrelvikLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t removable;  // 0 only for the selected version of a package with an enabled feature
} TrelvikLauncherCModVersion;

enum {
  TRELVIK_MOD_OPTION_BOOLEAN = 0,
  TRELVIK_MOD_OPTION_CHOICE = 1,
  TRELVIK_MOD_OPTION_INTEGER = 2,
};

typedef struct TrelvikLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];  // the effective value as text
  char default_value[128];
  int32_t type;            // TRELVIK_MOD_OPTION_*
  int64_t min, max, step;  // 0, 0 and 1 for options that are not integers
  int32_t choice_count;
  int32_t disabled;  // switched off by its disabling option
} TrelvikLauncherCModOption;

typedef struct TrelvikLauncherCModChoice {
  char value[128];
  char label[128];
} TrelvikLauncherCModChoice;

// One feature of a package's selected version.
typedef struct TrelvikLauncherCModFeature {
  char id[96];
  char package_id[96];
  char version[32];
  char package_name[128];
  char name[128];
  char author[96];  // the feature's, else the package's
  TrelvikLauncherCModAuthorLink author_links[TRELVIK_MOD_AUTHOR_LINKS];  // the package's
  int32_t author_link_count;
  char description[512];
  char source_name[128];
  char source_url[256];
  char group[96];
  char diagnostic[256];  // the first problem that concerns the feature, or empty
  int32_t enabled;
  int32_t option_count;
  int32_t has_diagnostic;
  int32_t reserved_a;
  int32_t hidden;
  int32_t reserved_b;
} TrelvikLauncherCModFeature;

// One file or directory the player chooses for a feature.
typedef struct TrelvikLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];   // empty when none is chosen
  char status[256];  // "Not selected", "Selected" or "Selected path is missing"
  char file_patterns[128];
  char file_description[128];
  int32_t required;
  int32_t present;  // the chosen path exists and is of the resource's kind
  char format[64];  // "file", "directory" or "folder"
} TrelvikLauncherCModResource;

enum { TRELVIK_MOD_DIAGNOSTIC_PROBLEM = 2 };

// One problem report; package and feature name the other party involved.
typedef struct TrelvikLauncherCModDiagnostic {
  int32_t kind;
  char resource[192];  // a byte range or a plugin; shown after "Resource: "
  char message[512];
  char package[96];
  char feature[96];
} TrelvikLauncherCModDiagnostic;

// The table: 31 pointer-sized slots. Every callback gets `context` first. Counters give 0 when
// there is nothing or an argument is missing; getters and changes give 1 on success and 0 on
// failure, after which `error` gives the message. A null or empty package_extension or
// package_file_label selects the launcher's own default.
typedef struct TrelvikLauncherCModProvider {
  void* context;
  int32_t (*package_count)(void* ctx);
  int32_t (*package_get)(void* ctx, int32_t index, TrelvikLauncherCModPackage* out);
  int32_t (*option_get)(void* ctx, const char* package_id, int32_t index,
                        TrelvikLauncherCModOption* out);
  int32_t (*choice_get)(void* ctx, const char* package_id, const char* option_id, int32_t index,
                        TrelvikLauncherCModChoice* out);
  int32_t (*version_count)(void* ctx, const char* package_id);
  int32_t (*version_get)(void* ctx, const char* package_id, int32_t index,
                         TrelvikLauncherCModVersion* out);
  int32_t (*install)(void* ctx, const char* archive_path);
  int32_t (*remove)(void* ctx, const char* package_id, const char* version);
  int32_t (*enable)(void* ctx, const char* package_id, int32_t enabled);
  int32_t (*select)(void* ctx, const char* package_id, const char* version);
  int32_t (*set_option)(void* ctx, const char* package_id, const char* option_id,
                        const char* value);
  int32_t (*commit)(void* ctx, const char* disc_image_path);
  const char* (*error)(void* ctx);
  int32_t (*feature_count)(void* ctx);
  int32_t (*feature_get)(void* ctx, int32_t index, TrelvikLauncherCModFeature* out);
  int32_t (*feature_option_get)(void* ctx, const char* package_id, const char* feature_id,
                                int32_t index, TrelvikLauncherCModOption* out);
  int32_t (*feature_choice_get)(void* ctx, const char* package_id, const char* feature_id,
                                const char* option_id, int32_t index,
                                TrelvikLauncherCModChoice* out);
  int32_t (*feature_enable)(void* ctx, const char* package_id, const char* feature_id,
                            int32_t enabled);
  int32_t (*feature_set_option)(void* ctx, const char* package_id, const char* feature_id,
                                const char* option_id, const char* value);
  int32_t (*diagnostic_count)(void* ctx, const char* package_id, const char* feature_id);
  int32_t (*diagnostic_get)(void* ctx, const char* package_id, const char* feature_id,
                            int32_t index, TrelvikLauncherCModDiagnostic* out);
  const char* package_extension;   // for the install picker, e.g. ".rizudu"
  const char* package_file_label;  // the picker's name for that file type
  int32_t (*commit_netplay)(void* ctx, const char* disc_image_path);
  int32_t (*feature_resource_count)(void* ctx, const char* package_id, const char* feature_id);
  int32_t (*feature_resource_get)(void* ctx, const char* package_id, const char* feature_id,
                                  int32_t index, TrelvikLauncherCModResource* out);
  int32_t (*feature_resource_set_path)(void* ctx, const char* package_id, const char* feature_id,
                                       const char* resource_id, const char* path);
  // Packages that failed to load; the record is laid out as a diagnostic, zeroed by the caller.
  int32_t (*invalid_package_count)(void* ctx);
  int32_t (*invalid_package_get)(void* ctx, int32_t index, TrelvikLauncherCModDiagnostic* out);
  // The plan a guard turned down at the game's entry in the last run (or this one): 1 with the
  // record (the guard's package and feature, its first address as the resource), else 0.
  int32_t (*rejected_plan_get)(void* ctx, TrelvikLauncherCModDiagnostic* out);
} TrelvikLauncherCModProvider;

#ifdef __cplusplus
}
#endif

// ---- Layouts ----

#ifdef __cplusplus
#define TRELVIK_MOD_LAYOUT(cond, what) static_assert(cond, what)
#else
#define TRELVIK_MOD_LAYOUT(cond, what) _Static_assert(cond, what)
#endif

TRELVIK_MOD_LAYOUT(sizeof(TrelvikLauncherCModProvider) == 31 * sizeof(void*),
                   "mod provider table layout");
TRELVIK_MOD_LAYOUT(offsetof(TrelvikLauncherCModProvider, package_extension) == 22 * sizeof(void*),
                   "mod provider table layout");
TRELVIK_MOD_LAYOUT(offsetof(TrelvikLauncherCModProvider, invalid_package_get) == 29 * sizeof(void*),
                   "mod provider table layout");
TRELVIK_MOD_LAYOUT(offsetof(TrelvikLauncherCModProvider, rejected_plan_get) == 30 * sizeof(void*),
                   "mod provider table layout");
