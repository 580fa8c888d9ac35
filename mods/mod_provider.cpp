// The launcher's mod provider: the C table its mod screens call, each slot a thin adapter from C
// texts and fixed-size records to the package store, the resolution and the runtime. Listings
// read the selected version of each package; every successful change re-resolves the preview
// the launcher shows once a commit has named a disc in this run (before that there is nothing
// to resolve against, so the preview is an empty plan). The context slot is unused.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "launcher/launcher_ng_capi.h"
#include "mods/mod_package_rules.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

namespace {

// ---- Texts and records ----

// The record was zero-filled, so the byte after the copied part is already the terminator.
template <std::size_t N>
void put_text(char (&dst)[N], std::string_view src) {
  // At most N - 1 bytes are copied, so a text too long for its field is cut and the last byte
  // stays zero: with N = 8, a text of 10 bytes leaves its first 7 and the terminator.
  std::memcpy(dst, src.data(), src.size() < N - 1 ? src.size() : N - 1);
}

// Has to run before the first put_text on a record, which writes no terminator of its own. The
// getters reach it only after their last refusal, so a call that returns 0 leaves the caller's
// record as it was, and fields a getter does not set read as empty or 0.
template <typename Record>
void zero(Record* out) {
  std::memset(out, 0, sizeof *out);
}

template <typename Record>
void put_links(Record* out, const ModPackage& package) {
  int32_t n = 0;
  for (const ModAuthorLink& link : package.author_links) {
    // Links beyond the record's fixed array are dropped, and author_link_count gives the number
    // copied, not the number in the manifest.
    if (n == TRELVIK_MOD_AUTHOR_LINKS) break;
    put_text(out->author_links[n].name, link.name);
    put_text(out->author_links[n].url, link.url);
    ++n;
  }
  out->author_link_count = n;
}

// ---- Shared routines ----

const ModPackage* selected(const char* package_id) {
  return state().manager.selected_package(package_id);
}

// Takes the features from the given package but asks the store by identifiers alone. The listings
// use the answer both as the package's enabled flag and to decide whether its selected version may
// be removed.
bool package_has_enabled_feature(const ModPackage& package) {
  const ModPackageManager& store = state().manager;
  for (const ModFeature& f : package.features)
    if (store.feature_enabled(package.id, f.id)) return true;
  return false;
}

// The package-level value a legacy package stores, else the manifest default.
std::string selected_value(const ModPackage& package, const ModOption& option) {
  // Two lookups that can each miss: the package may have no selection at all, or a selection
  // without a value for this option. Both fall through to the default. find is used so that
  // reading adds no entry to the selection.
  const auto& selections = state().manager.selections;
  const auto s = selections.find(package.id);
  if (s != selections.end()) {
    const auto v = s->second.values.find(option.id);
    if (v != s->second.values.end()) return v->second;
  }
  return option.default_value;
}

// value_of gives the disabling option's value the same way the record's own value is read.
template <typename ValueOf>
bool option_is_disabled(const ModPackage& package, const ModOption& option, ValueOf value_of) {
  // disabled_by names another option of the same feature, and only the exact text "true" as its
  // value disables this one. Just one step is followed: whether the disabling option is itself
  // disabled plays no part. A name that matches no option disables nothing.
  if (option.disabled_by.empty()) return false;
  for (const ModOption& o : package.options)
    if (o.feature == option.feature && o.id == option.disabled_by) return value_of(o) == "true";
  return false;
}

// Options and resources of one feature, in manifest order.
template <typename Item>
std::vector<const Item*> feature_items(const std::vector<Item>& items,
                                       std::string_view feature_id) {
  // The pointers refer to elements of the vector passed in, so the result must not be kept beyond
  // the package it came from. The getters build it afresh on each call.
  std::vector<const Item*> out;
  for (const Item& item : items)
    if (item.feature == feature_id) out.push_back(&item);
  return out;
}

std::vector<const ModOption*> provider_feature_options(const ModPackage& package,
                                                       std::string_view feature_id) {
  return feature_items(package.options, feature_id);
}

// A diagnostic belongs to both parties of a conflict, so one record is listed under the rejected
// feature and again under the one it lost to.
bool diagnostic_matches(const ModResolution::Diagnostic& d, std::string_view package_id,
                        std::string_view feature_id) {
  return (d.package == package_id && d.feature == feature_id) ||
         (d.other_package == package_id && d.other_feature == feature_id);
}

// The package id at a position of the store's (ascending) order, or null past the end.
const std::string* package_id_at(int32_t index) {
  const auto& packages = state().manager.packages;
  // The sign is tested first because the cast to size_t would turn a negative index into a huge
  // one. Positions follow the map's key order, so an index holds only until a package is added or
  // removed.
  if (index < 0 || std::size_t(index) >= packages.size()) return nullptr;
  auto it = packages.begin();
  std::advance(it, index);
  return &it->first;
}

// Value and disabled state come from the caller because the package-level and feature-level
// listings read them from different places; the rest comes straight from the manifest option.
void put_option(TrelvikLauncherCModOption* out, const ModOption& option, const std::string& value,
                bool disabled) {
  zero(out);
  put_text(out->id, option.id);
  put_text(out->label, option.label);
  put_text(out->description, option.description);
  put_text(out->group, option.group);
  put_text(out->value, value);
  put_text(out->default_value, option.default_value);
  // A type that is neither boolean nor choice is reported as an integer.
  out->type = option.type == ModOptionType::boolean  ? TRELVIK_MOD_OPTION_BOOLEAN
              : option.type == ModOptionType::choice ? TRELVIK_MOD_OPTION_CHOICE
                                                     : TRELVIK_MOD_OPTION_INTEGER;
  out->min = option.min;
  out->max = option.max;
  out->step = option.step;
  out->choice_count = int32_t(option.choices.size());
  out->disabled = disabled ? 1 : 0;
}

int32_t put_choice(TrelvikLauncherCModChoice* out, const ModOption* option, int32_t index) {
  // The index counts within this one option's choices, and the caller has already refused a
  // negative one. An option without choices gives 0 for every index.
  if (!option || std::size_t(index) >= option->choices.size()) return 0;
  zero(out);
  put_text(out->value, option->choices[std::size_t(index)].value);
  put_text(out->label, option->choices[std::size_t(index)].label);
  return 1;
}

// ---- Changes ----

// After a change the launcher's preview follows the selection; it is resolved only once a
// commit has named the disc (and so the hashes) to resolve against.
int32_t changed() {
  // The preview is replaced even when there is no disc to resolve against, so an older plan and
  // its diagnostics cannot outlive the selection they came from. Success reports that the change
  // was made, not that the new plan is ok: a failed resolution still returns 1 and shows in the
  // preview.
  RuntimeMods& mods = state();
  if (!mods.stock_disc_path.empty())
    mods.preview_plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256);
  else
    mods.preview_plan = ModResolution();
  mods.error.clear();
  return 1;
}

// Keeps the message for provider_error and leaves the preview plan as it stands.
int32_t refused(const std::string& message) {
  state().error = message;
  return 0;
}

// The message is taken by reference on purpose. Callers write the store call and its message in
// one argument list, whose evaluation order is not fixed; the text is read only in here, after the
// store call has filled it.
int32_t outcome(bool ok, const std::string& message) {
  return ok ? changed() : refused(message);
}

// ---- Listing ----

int32_t provider_package_count(void*) {
  return int32_t(state().manager.packages.size());
}

int32_t provider_package_get(void*, int32_t index, TrelvikLauncherCModPackage* out) {
  // A null id stands for both a missing record and an index out of range, so one test on k covers
  // these as well as a package with no selected version.
  const std::string* id = out ? package_id_at(index) : nullptr;
  const ModPackage* k = id ? selected(id->c_str()) : nullptr;
  if (!k) return 0;
  zero(out);
  put_text(out->id, k->id);
  put_text(out->version, k->version);
  put_text(out->name, k->name);
  put_text(out->author, k->author);
  put_links(out, *k);
  put_text(out->description, k->description);
  put_text(out->license, k->license);
  put_text(out->source_name, k->source_name);
  put_text(out->source_url, k->source_url);
  out->enabled = package_has_enabled_feature(*k) ? 1 : 0;
  // Counts the options of all features together, which is the range of indices provider_option_get
  // accepts for this package.
  out->option_count = int32_t(k->options.size());
  // A package can be removed only while none of its features is enabled, so this is the exact
  // opposite of enabled.
  out->removable = 1 - out->enabled;
  return 1;
}

int32_t provider_option_get(void*, const char* package_id, int32_t index,
                            TrelvikLauncherCModOption* out) {
  if (!package_id || !out || index < 0) return 0;
  const ModPackage* k = selected(package_id);
  if (!k || std::size_t(index) >= k->options.size()) return 0;
  const ModOption& o = k->options[std::size_t(index)];
  // The disabling option is read with selected_value too, so both values come from the
  // package-level selection and the flag agrees with the values this listing shows.
  const bool disabled =
      option_is_disabled(*k, o, [k](const ModOption& d) { return selected_value(*k, d); });
  put_option(out, o, selected_value(*k, o), disabled);
  return 1;
}

int32_t provider_choice_get(void*, const char* package_id, const char* option_id, int32_t index,
                            TrelvikLauncherCModChoice* out) {
  if (!package_id || !option_id || !out || index < 0) return 0;
  const ModPackage* k = selected(package_id);
  if (!k) return 0;
  // Only the option's identifier is compared here, so the first match in manifest order is used
  // whatever its feature; provider_feature_choice_get compares the feature as well.
  for (const ModOption& o : k->options)
    if (o.id == option_id) return put_choice(out, &o, index);
  return 0;
}

// Counts the loaded versions of one package, selected or not; an unknown package has 0.
int32_t provider_version_count(void*, const char* package_id) {
  if (!package_id) return 0;
  const auto& packages = state().manager.packages;
  const auto it = packages.find(package_id);
  return it == packages.end() ? 0 : int32_t(it->second.size());
}

int32_t provider_version_get(void*, const char* package_id, int32_t index,
                             TrelvikLauncherCModVersion* out) {
  if (!package_id || !out || index < 0) return 0;
  const auto& packages = state().manager.packages;
  const auto it = packages.find(package_id);
  if (it == packages.end() || std::size_t(index) >= it->second.size()) return 0;
  auto v = it->second.begin();
  std::advance(v, index);
  const ModPackage* k = selected(package_id);
  zero(out);
  put_text(out->version, v->first);
  // Only the selected version can be in use, so only it is tested for enabled features. Any other
  // version is removable at once, also when the package has no selected version and k is null.
  if (k && k->version == v->first) {
    out->selected = 1;
    out->removable = package_has_enabled_feature(*k) ? 0 : 1;
  } else {
    out->removable = 1;
  }
  return 1;
}

// Walks the packages in the same order and with the same skipping as provider_feature_get, so each
// index below this count finds a feature there. Change the two together.
int32_t provider_feature_count(void*) {
  const ModPackageManager& store = state().manager;
  int32_t n = 0;
  for (const auto& entry : store.packages)
    if (const ModPackage* k = store.selected_package(entry.first)) n += int32_t(k->features.size());
  return n;
}

int32_t provider_feature_get(void*, int32_t index, TrelvikLauncherCModFeature* out) {
  if (!out || index < 0) return 0;
  const RuntimeMods& mods = state();
  const ModPackage* k = nullptr;
  const ModFeature* f = nullptr;
  // The index runs over the features of all selected packages laid end to end, and left is what
  // remains of it. With packages of 2, 0 and 3 features, index 3 becomes 1 after the first, stays
  // 1 after the empty one, and picks the second feature of the third.
  int32_t left = index;
  for (const auto& entry : mods.manager.packages) {
    const ModPackage* p = mods.manager.selected_package(entry.first);
    // A package without a selected version takes up no indices.
    if (!p) continue;
    if (std::size_t(left) < p->features.size()) {
      k = p;
      f = &p->features[std::size_t(left)];
      break;
    }
    left -= int32_t(p->features.size());
  }
  if (!f) return 0;
  zero(out);
  put_text(out->id, f->id);
  put_text(out->package_id, k->id);
  put_text(out->version, k->version);
  put_text(out->package_name, k->name);
  put_text(out->name, f->name);
  // A feature without an author of its own shows the package's author.
  put_text(out->author, f->author.empty() ? k->author : f->author);
  put_links(out, *k);
  put_text(out->description, f->description);
  put_text(out->source_name, k->source_name);
  put_text(out->source_url, k->source_url);
  put_text(out->group, f->group);
  out->hidden = f->hidden ? 1 : 0;
  out->enabled = mods.manager.feature_enabled(k->id, f->id) ? 1 : 0;
  // Uses the same filter as provider_feature_option_get, so the count and the indices that getter
  // accepts agree.
  out->option_count = int32_t(provider_feature_options(*k, f->id).size());
  // Only the first matching diagnostic fits in this record; the launcher reaches the full list
  // through provider_diagnostic_count and provider_diagnostic_get.
  for (const ModResolution::Diagnostic& d : mods.preview_plan.diagnostics) {
    if (!diagnostic_matches(d, k->id, f->id)) continue;
    out->has_diagnostic = 1;
    put_text(out->diagnostic, d.message);
    break;
  }
  return 1;
}

int32_t provider_feature_option_get(void*, const char* package_id, const char* feature_id,
                                    int32_t index, TrelvikLauncherCModOption* out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  const ModPackage* k = selected(package_id);
  if (!k) return 0;
  const std::vector<const ModOption*> options = provider_feature_options(*k, feature_id);
  if (std::size_t(index) >= options.size()) return 0;
  const ModPackageManager& store = state().manager;
  // Serves the option itself and the one that disables it. Reading both under feature_id is right
  // because option_is_disabled looks only within the option's own feature.
  auto value_of = [&](const ModOption& o) {
    return store.feature_option_value(package_id, feature_id, o.id);
  };
  const ModOption& o = *options[std::size_t(index)];
  put_option(out, o, value_of(o), option_is_disabled(*k, o, value_of));
  return 1;
}

int32_t provider_feature_choice_get(void*, const char* package_id, const char* feature_id,
                                    const char* option_id, int32_t index,
                                    TrelvikLauncherCModChoice* out) {
  if (!package_id || !feature_id || !option_id || !out || index < 0) return 0;
  const ModPackage* k = selected(package_id);
  if (!k) return 0;
  // Both identifiers must match, so options of different features may share an identifier without
  // mixing up their choices.
  for (const ModOption& o : k->options)
    if (o.feature == feature_id && o.id == option_id) return put_choice(out, &o, index);
  return 0;
}

int32_t provider_diagnostic_count(void*, const char* package_id, const char* feature_id) {
  if (!package_id || !feature_id) return 0;
  int32_t n = 0;
  for (const ModResolution::Diagnostic& d : state().preview_plan.diagnostics)
    if (diagnostic_matches(d, package_id, feature_id)) ++n;
  return n;
}

// The record names the other party: for the rejected producer the one it lost to, and the other
// way round.
int32_t provider_diagnostic_get(void*, const char* package_id, const char* feature_id,
                                int32_t index, TrelvikLauncherCModDiagnostic* out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  int32_t left = index;
  for (const ModResolution::Diagnostic& d : state().preview_plan.diagnostics) {
    // left is lowered only for diagnostics that match, because || stops at the first true operand.
    // For index 1 the first match sees 1 and is passed over, and the second sees 0 and is
    // reported.
    if (!diagnostic_matches(d, package_id, feature_id) || left-- > 0) continue;
    zero(out);
    out->kind = TRELVIK_MOD_DIAGNOSTIC_PROBLEM;
    put_text(out->resource, d.resource);
    put_text(out->message, d.message);
    // If A was rejected in favour of B, asking for A names B, and asking for B finds own false and
    // names A. Where both sides are the same feature, own holds and the record names that feature
    // itself.
    const bool own = d.package == package_id && d.feature == feature_id;
    put_text(out->package, own ? d.other_package : d.package);
    put_text(out->feature, own ? d.other_feature : d.feature);
    return 1;
  }
  return 0;
}

int32_t provider_feature_resource_count(void*, const char* package_id, const char* feature_id) {
  if (!package_id || !feature_id) return 0;
  const ModPackage* k = selected(package_id);
  return k ? int32_t(feature_items(k->resources, feature_id).size()) : 0;
}

int32_t provider_feature_resource_get(void*, const char* package_id, const char* feature_id,
                                      int32_t index, TrelvikLauncherCModResource* out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  const ModPackage* k = selected(package_id);
  if (!k) return 0;
  const std::vector<const ModResource*> resources = feature_items(k->resources, feature_id);
  if (std::size_t(index) >= resources.size()) return 0;
  const ModResource& r = *resources[std::size_t(index)];
  const fs::path path = state().manager.feature_resource_path(package_id, feature_id, r.id);
  // Either spelling of the format asks for a directory; any other format asks for a regular file.
  const bool want_dir = r.format == "directory" || r.format == "folder";
  bool present = false;
  if (!path.empty()) {
    // The error_code overload keeps a path that cannot be examined from throwing through the C
    // interface. status follows symbolic links, so a link to the right kind of item counts as
    // present.
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    present = !ec && type == (want_dir ? fs::file_type::directory : fs::file_type::regular);
  }
  zero(out);
  put_text(out->id, r.id);
  put_text(out->label, r.label);
  put_text(out->description, r.description);
  put_text(out->path, path.native());
  // The status separates a resource never chosen from one whose path no longer leads to the wanted
  // kind of item. A file where a directory is wanted therefore gets the last text, with present at
  // 0.
  put_text(out->status, path.empty() ? "Not selected"
                        : present    ? "Selected"
                                     : "Selected path is missing");
  put_text(out->file_patterns, r.file_patterns);
  put_text(out->file_description, r.file_description);
  out->required = r.required ? 1 : 0;
  out->present = present ? 1 : 0;
  put_text(out->format, r.format);
  return 1;
}

// ---- Changes and commit ----

// An install that failed, as the player who picked the archive reads it in the status line:
// the archive by its name, where the message names it by its whole path or not at all.
std::string named_install_failure(const fs::path& archive, std::string message) {
  const std::string name = archive_display_name(archive), path = archive.string();
  for (std::size_t at; !path.empty() && (at = message.find(path)) != std::string::npos;)
    message.replace(at, path.size(), name);
  return message.find(name) == std::string::npos ? name + ": " + message : message;
}

int32_t provider_install(void*, const char* archive_path) {
  if (!archive_path) return 0;
  ModPackageManager& store = state().manager;
  std::string id, version, message;
  if (!store.install_archive(archive_path, &id, &version, &message))
    return outcome(false, named_install_failure(archive_path, message));
  // The scan comes first so that the store knows the version just installed, and && skips the
  // selection if the scan fails. A scan also ends the life of earlier package pointers, so none is
  // held across this line. The new version becomes the selected one.
  const bool ok = store.scan(&message) && store.select_version(id, version, &message);
  return outcome(ok, message);
}

int32_t provider_remove(void*, const char* package_id, const char* version) {
  if (!package_id || !version) return 0;
  std::string message;
  return outcome(state().manager.remove_version(package_id, version, &message), message);
}

int32_t provider_enable(void*, const char* package_id, int32_t enabled) {
  // Missing arguments return 0 without going through refused, here and in the other changing
  // calls, so the error text from before stays in place.
  if (!package_id) return 0;
  std::string message;
  return outcome(state().manager.set_enabled(package_id, enabled != 0, &message), message);
}

int32_t provider_select(void*, const char* package_id, const char* version) {
  if (!package_id || !version) return 0;
  std::string message;
  return outcome(state().manager.select_version(package_id, version, &message), message);
}

int32_t provider_set_option(void*, const char* package_id, const char* option_id,
                            const char* value) {
  if (!package_id || !option_id || !value) return 0;
  std::string message;
  return outcome(state().manager.set_option(package_id, option_id, value, &message), message);
}

int32_t provider_commit(void*, const char* disc_image_path) {
  std::string message;
  // A null path is passed on as an empty string. The result does not go through outcome, so this
  // function does not resolve the preview itself; it only stores or clears the error text.
  if (!mod_runtime_commit(disc_image_path ? disc_image_path : "", &message))
    return refused(message);
  state().error.clear();
  return 1;
}

const char* provider_error(void*) {
  // The pointer leads into the shared error string, so the caller must read or copy it before the
  // next provider call that sets or clears the error. After a successful change it is an empty
  // text, not null.
  return state().error.c_str();
}

// The legacy feature stands for the package itself: its switch and options are package-level.
int32_t provider_feature_enable(void*, const char* package_id, const char* feature_id,
                                int32_t enabled) {
  if (!package_id || !feature_id) return 0;
  ModPackageManager& store = state().manager;
  const ModFeature* f = store.selected_feature(package_id, feature_id);
  std::string message;
  // A feature the store does not find takes the feature-level call too, and the result and message
  // of that call become the refusal the launcher sees.
  const bool ok = f && f->legacy
                      ? store.set_enabled(package_id, enabled != 0, &message)
                      : store.set_feature_enabled(package_id, feature_id, enabled != 0, &message);
  return outcome(ok, message);
}

int32_t provider_feature_set_option(void*, const char* package_id, const char* feature_id,
                                    const char* option_id, const char* value) {
  if (!package_id || !feature_id || !option_id || !value) return 0;
  ModPackageManager& store = state().manager;
  const ModFeature* f = store.selected_feature(package_id, feature_id);
  std::string message;
  const bool ok =
      f && f->legacy ? store.set_option(package_id, option_id, value, &message)
                     : store.set_feature_option(package_id, feature_id, option_id, value, &message);
  return outcome(ok, message);
}

// A netplay game always starts without mods, whatever the selection says.
int32_t provider_commit_netplay(void*, const char*) {
  // The call wants somewhere to put a text, but this one is dropped, and the path argument is
  // ignored as well: the commit reports success in every case.
  std::string discarded;
  mod_runtime_clear_for_netplay(&discarded);
  state().error.clear();
  return 1;
}

int32_t provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                           const char* resource_id, const char* path) {
  if (!package_id || !feature_id || !resource_id || !path) return 0;
  std::string message;
  // Only identifiers and the path are handed over; whether the path exists is not tested here but
  // each time provider_feature_resource_get lists the resource.
  return outcome(state().manager.set_feature_resource_path(package_id, feature_id, resource_id,
                                                           fs::path(path), &message),
                 message);
}

// The installed versions the scan could not load, for the launcher's list of them: the
// version and what is wrong as the message, the manifest as what it is about.
int32_t provider_invalid_package_count(void*) {
  return int32_t(state().manager.invalid.size());
}

int32_t provider_invalid_package_get(void*, int32_t index, TrelvikLauncherCModDiagnostic* out) {
  const std::vector<ModInvalidPackage>& invalid = state().manager.invalid;
  if (!out || index < 0 || std::size_t(index) >= invalid.size()) return 0;
  const ModInvalidPackage& p = invalid[std::size_t(index)];
  zero(out);
  out->kind = TRELVIK_MOD_DIAGNOSTIC_PROBLEM;
  put_text(out->resource, p.manifest.native());
  // Joins the parts into one line of the form "id version: problem". The feature field stays empty
  // because the failure concerns the whole version.
  put_text(out->message, p.id + " " + p.version + ": " + p.problem);
  put_text(out->package, p.id);
  return 1;
}

// The last entry-point rejection: who failed, where, and what it cost the run.
int32_t provider_rejected_plan_get(void*, TrelvikLauncherCModDiagnostic* out) {
  const ModEntryRejection& r = state().last_rejection;
  // Without a recorded rejection the call returns 0 and writes nothing, so the launcher can use it
  // as the test for whether there is one.
  if (!out || !r.present) return 0;
  zero(out);
  // The text is "0x" and eight digits, 10 characters and a terminator, so it fits. For 0x80010004
  // the message shows that address, while the resource shows the byte range
  // "main_exe:0x80010004-0x80010005".
  char address[16];
  std::snprintf(address, sizeof address, "0x%08X", r.address);
  out->kind = TRELVIK_MOD_DIAGNOSTIC_PROBLEM;
  put_text(out->resource, byte_resource(ModPatchTarget::main_exe, r.address));
  put_text(out->message, "The guard of " + mod_guard_owner(r.package, r.feature) +
                             " found other bytes at " + address +
                             ", so the game started without the mods of its plan.");
  put_text(out->package, r.package);
  put_text(out->feature, r.feature);
  return 1;
}

// Slots 22 and 23 stay null so that the launcher names the package files itself.
const TrelvikLauncherCModProvider provider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    nullptr,
    nullptr,
    provider_commit_netplay,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    provider_invalid_package_count,
    provider_invalid_package_get,
    provider_rejected_plan_get,
};

}  // namespace

// The table is a constant with static storage, so the pointer stays valid for the whole run and
// callers must not free it. Its entries are matched to slots by position alone, so they have to
// keep the order in which the C struct declares them.
const TrelvikLauncherCModProvider* mod_runtime_launcher_provider(void) {
  return &provider;
}

}  // namespace PSXTrelvikV4
