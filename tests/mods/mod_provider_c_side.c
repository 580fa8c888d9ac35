/* The provider table as a C launcher sees it: the interface header compiled as C, the record
 * sizes of this platform, the place of every slot, which slots are filled, and calls through
 * the table with missing arguments. Each check returns NULL when it holds, else what broke. */
#include "mod_provider_c_side.h"

#include <stdio.h>
#include <string.h>

/* The sizes below include pointers and their padding, so another pointer width would change them.
   A record that grows or shrinks stops the build here instead of shifting fields under a launcher. */
_Static_assert(sizeof(void*) == 8, "the record sizes below are those of a 64-bit platform");
_Static_assert(sizeof(TrelvikLauncherCModPackage) == 4148, "package record");
_Static_assert(sizeof(TrelvikLauncherCModVersion) == 40, "version record");
_Static_assert(sizeof(TrelvikLauncherCModOption) == 1128, "option record");
_Static_assert(sizeof(TrelvikLauncherCModChoice) == 256, "choice record");
_Static_assert(sizeof(TrelvikLauncherCModFeature) == 4412, "feature record");
_Static_assert(sizeof(TrelvikLauncherCModResource) == 2344, "resource record");
_Static_assert(sizeof(TrelvikLauncherCModDiagnostic) == 900, "diagnostic record");
_Static_assert(sizeof(TrelvikLauncherCModAuthorLink) == 320, "author link record");
/* One context pointer and 30 function pointers, with no padding between them. */
_Static_assert(sizeof(TrelvikLauncherCModProvider) == 31 * sizeof(void*), "provider table");

/* Takes the offset from the header and the slot number from the list below, so the two can be
   compared; the name is kept as text for the failure message. */
#define SLOT(name, n) \
  { offsetof(TrelvikLauncherCModProvider, name), n, #name }

/* The expected order of the table, written out by hand. A member moved or inserted in the header
   no longer agrees with its number here. */
static const struct {
  size_t offset;
  size_t slot;
  const char* name;
} k_slots[] = {
    SLOT(context, 0),
    SLOT(package_count, 1),
    SLOT(package_get, 2),
    SLOT(option_get, 3),
    SLOT(choice_get, 4),
    SLOT(version_count, 5),
    SLOT(version_get, 6),
    SLOT(install, 7),
    SLOT(remove, 8),
    SLOT(enable, 9),
    SLOT(select, 10),
    SLOT(set_option, 11),
    SLOT(commit, 12),
    SLOT(error, 13),
    SLOT(feature_count, 14),
    SLOT(feature_get, 15),
    SLOT(feature_option_get, 16),
    SLOT(feature_choice_get, 17),
    SLOT(feature_enable, 18),
    SLOT(feature_set_option, 19),
    SLOT(diagnostic_count, 20),
    SLOT(diagnostic_get, 21),
    SLOT(package_extension, 22),
    SLOT(package_file_label, 23),
    SLOT(commit_netplay, 24),
    SLOT(feature_resource_count, 25),
    SLOT(feature_resource_get, 26),
    SLOT(feature_resource_set_path, 27),
    SLOT(invalid_package_count, 28),
    SLOT(invalid_package_get, 29),
    SLOT(rejected_plan_get, 30),
};

/* One buffer serves every message, so a returned text is good only until the next failure is
   formatted. */
static char s_why[256];

/* The format must use %s first and %zu second, matching the arguments. A long text is cut to fit
   the buffer. */
static const char* because(const char* fmt, const char* name, size_t n) {
  snprintf(s_why, sizeof s_why, fmt, name, n);
  return s_why;
}

const char* mod_provider_c_walk(const TrelvikLauncherCModProvider* p) {
  if (!p) return "no table";
  /* The loop below counts to 31 by itself, so a list of another length has to be caught before it
     is indexed. */
  if (sizeof k_slots / sizeof k_slots[0] != 31) return "the walk does not name 31 slots";
  const unsigned char* bytes = (const unsigned char*)p;
  for (size_t i = 0; i < 31; ++i) {
    /* Row i must name slot i and lie i pointers into the table; commit, for example, is slot 12
       and must start at byte 96. */
    if (k_slots[i].slot != i || k_slots[i].offset != i * sizeof(void*))
      return because("%s is not at slot %zu", k_slots[i].name, i);
    /* Read the slot as the launcher's loader would: one pointer-sized word. */
    void* word;
    /* Copying the bytes reads function slots and the context slot in the same way, without
       converting a function pointer to an object pointer. */
    memcpy(&word, bytes + i * sizeof(void*), sizeof word);
    /* The context, package_extension and package_file_label are expected to be null; the other 28
       slots must be filled. */
    const int empty = i == 0 || i == 22 || i == 23;
    if (empty && word) return because("%s (slot %zu) should be null", k_slots[i].name, i);
    if (!empty && !word) return because("%s (slot %zu) should be set", k_slots[i].name, i);
  }
  return NULL;
}

/* A record filled with a pattern must come back byte for byte as it went in. */
#define UNTOUCHED(rec) untouched(&(rec), sizeof(rec))

/* Covers the whole record, padding included, so a write anywhere inside it can be noticed. */
static void fill(void* rec, size_t n) {
  memset(rec, 0xA5, n);
}

static int untouched(const void* rec, size_t n) {
  const unsigned char* b = (const unsigned char*)rec;
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0xA5) return 0;
  return 1;
}

/* The table must not be null here, and its slots are called without a check, so
   mod_provider_c_walk() belongs before this. The three ids should name real entries; then a
   refusal comes from the one bad argument and not from an unknown id. */
const char* mod_provider_c_refusals(const TrelvikLauncherCModProvider* p, const char* package_id,
                                    const char* feature_id, const char* option_id) {
  TrelvikLauncherCModPackage pkg;
  TrelvikLauncherCModOption opt;
  TrelvikLauncherCModChoice choice;
  TrelvikLauncherCModVersion ver;
  TrelvikLauncherCModFeature feat;
  TrelvikLauncherCModResource res;
  TrelvikLauncherCModDiagnostic diag;
  const char* f = feature_id;
  const char* o = option_id;
  const char* id = package_id;
  /* Room for 32 cases; the CASE macro does not check the count, so adding many more means
     enlarging this. */
  struct {
    const char* what;
    int32_t result;
    int untouched;
  } cases[32];
  size_t n = 0;

/* The record is filled, passed and compared within one step because later cases use the same
   variables again. Results are only stored here and judged in the loop after the last case. */
#define CASE(text, call, rec)            \
  do {                                   \
    fill(&(rec), sizeof(rec));           \
    cases[n].what = text;                \
    cases[n].result = (call);            \
    cases[n].untouched = UNTOUCHED(rec); \
    ++n;                                 \
  } while (0)

  CASE("package_get at -1", p->package_get(p->context, -1, &pkg), pkg);
  /* 1 << 20 is 1048576, far more packages than a test installs, so the index is past the end
     however many there are. */
  CASE("package_get past the end", p->package_get(p->context, 1 << 20, &pkg), pkg);
  CASE("option_get without a package id", p->option_get(p->context, NULL, 0, &opt), opt);
  CASE("option_get at -1", p->option_get(p->context, id, -1, &opt), opt);
  CASE("choice_get without an option id", p->choice_get(p->context, id, NULL, 0, &choice), choice);
  CASE("choice_get at -1", p->choice_get(p->context, id, o, -1, &choice), choice);
  CASE("version_get without a package id", p->version_get(p->context, NULL, 0, &ver), ver);
  CASE("version_get at -1", p->version_get(p->context, id, -1, &ver), ver);
  CASE("feature_get at -1", p->feature_get(p->context, -1, &feat), feat);
  CASE("feature_option_get without a feature id",
       p->feature_option_get(p->context, id, NULL, 0, &opt), opt);
  CASE("feature_option_get at -1", p->feature_option_get(p->context, id, f, -1, &opt), opt);
  CASE("feature_choice_get without an option id",
       p->feature_choice_get(p->context, id, f, NULL, 0, &choice), choice);
  CASE("feature_choice_get at -1", p->feature_choice_get(p->context, id, f, o, -1, &choice),
       choice);
  CASE("diagnostic_get without a package id", p->diagnostic_get(p->context, NULL, f, 0, &diag),
       diag);
  CASE("diagnostic_get at -1", p->diagnostic_get(p->context, id, f, -1, &diag), diag);
  CASE("feature_resource_get without a feature id",
       p->feature_resource_get(p->context, id, NULL, 0, &res), res);
  CASE("feature_resource_get at -1", p->feature_resource_get(p->context, id, f, -1, &res), res);
  CASE("invalid_package_get at -1", p->invalid_package_get(p->context, -1, &diag), diag);
  CASE("invalid_package_get past the end", p->invalid_package_get(p->context, 1 << 20, &diag),
       diag);
#undef CASE

  /* Reports the first case that broke: a result other than 0 comes first, then a record that was
     written to despite the refusal. */
  for (size_t i = 0; i < n; ++i) {
    if (cases[i].result != 0)
      return because("%s gave %zu, not 0", cases[i].what, (size_t)cases[i].result);
    if (!cases[i].untouched)
      return because("%s wrote into the record (case %zu)", cases[i].what, i);
  }

  /* Null records and missing texts: only the result can be seen. */
  if (p->package_get(p->context, 0, NULL)) return "package_get into a null record gave 1";
  if (p->option_get(p->context, id, 0, NULL)) return "option_get into a null record gave 1";
  if (p->feature_get(p->context, 0, NULL)) return "feature_get into a null record gave 1";
  if (p->invalid_package_get(p->context, 0, NULL))
    return "invalid_package_get into a null record gave 1";
  /* A count has no record to inspect, so a missing id must simply give 0; any other number counts
     as a failure. */
  if (p->version_count(p->context, NULL)) return "version_count without a package id";
  if (p->diagnostic_count(p->context, id, NULL)) return "diagnostic_count without a feature id";
  if (p->feature_resource_count(p->context, NULL, f))
    return "feature_resource_count without a package id";
  /* The calls from here on would change the store or the plan if they were accepted, so each is
     given one missing argument and must return 0. */
  if (p->install(p->context, NULL)) return "install without a path gave 1";
  if (p->remove(p->context, id, NULL)) return "remove without a version gave 1";
  if (p->enable(p->context, NULL, 1)) return "enable without a package id gave 1";
  if (p->select(p->context, NULL, "1.0.0")) return "select without a package id gave 1";
  if (p->set_option(p->context, id, o, NULL)) return "set_option without a value gave 1";
  if (p->feature_enable(p->context, id, NULL, 1)) return "feature_enable without a feature id";
  if (p->feature_set_option(p->context, id, f, o, NULL))
    return "feature_set_option without a value gave 1";
  if (p->feature_resource_set_path(p->context, id, f, "art", NULL))
    return "feature_resource_set_path without a path gave 1";
  return NULL;
}

/* With no packages the result is 0 and the record is left as it was, so the caller must check the
   result before reading it. */
int32_t mod_provider_c_first_package(const TrelvikLauncherCModProvider* p,
                                     TrelvikLauncherCModPackage* out) {
  return p->package_count(p->context) > 0 ? p->package_get(p->context, 0, out) : 0;
}
