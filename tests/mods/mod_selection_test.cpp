// The selection model: the selected version, effective states and values, version ranges, the
// setters and their refusals, and feature requirements with their cascade.
#include <gtest/gtest.h>

#include <functional>

#include "mod_test_files.h"
#include "mods/mod_packages.h"
#include "mods/mod_selection_rules.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;

namespace {

// The name matters where a message prints it: the requirement tests expect "requires Bee to be
// enabled" for the feature whose id is b.
ModFeature feature(const std::string& id, const std::string& name = "", bool on = false) {
  ModFeature f;
  f.id = id;
  f.name = name;
  f.default_enabled = on;
  return f;
}

// Option values are text in this model, so the boolean default is the string "true" or "false",
// the same form the tests read back from feature_option_value.
ModOption boolean_option(const std::string& feature_id, const std::string& id, bool on = false) {
  ModOption o;
  o.feature = feature_id;
  o.id = id;
  o.type = ModOptionType::boolean;
  o.default_value = on ? "true" : "false";
  return o;
}

// The first value becomes the default, so the list must not be empty: front() on an empty vector
// is undefined. With {"slow", "fast"} the default is "slow".
ModOption choice_option(const std::string& feature_id, const std::string& id,
                        const std::string& label, std::vector<std::string> values) {
  ModOption o;
  o.feature = feature_id;
  o.id = id;
  o.label = label;
  o.type = ModOptionType::choice;
  for (const std::string& v : values) o.choices.push_back({v, v});
  o.default_value = values.front();
  return o;
}

// The range is fixed at 0 to 100 and the given default is not checked against it here. The order
// test stays inside it with values from 10 to 40, so a refusal there comes from the order and not
// from the range.
ModOption integer_option(const std::string& feature_id, const std::string& id,
                         const std::string& label, int64_t value) {
  ModOption o;
  o.feature = feature_id;
  o.id = id;
  o.label = label;
  o.type = ModOptionType::integer;
  o.min = 0;
  o.max = 100;
  o.default_value = std::to_string(value);
  return o;
}

// Without an option the constraint asks just that the required feature is on. With one it also
// asks for a value: requirement("a", "b", "mode", "fast") holds for an enabled a when b is on and
// its mode is "fast".
ModConstraint requirement(const std::string& feature_id, const std::string& required,
                          const std::string& option = "", const std::string& value = "") {
  ModConstraint c;
  c.feature = feature_id;
  c.kind = ModConstraintKind::requires_feature;
  c.requires_feature = required;
  c.requires_option = option;
  c.requires_value = value;
  return c;
}

// A legacy package carries a single feature flagged legacy. Its setters take no feature name, but
// its state is still read through the feature id "legacy".
ModPackage legacy_package_of(const std::string& id, const std::string& version) {
  ModPackage p;
  p.id = id;
  p.version = version;
  ModFeature legacy = feature("legacy");
  legacy.legacy = true;
  p.features.push_back(legacy);
  p.options.push_back(boolean_option("legacy", "fast"));
  return p;
}

ModPackage feature_package_of(const std::string& id, const std::string& version) {
  ModPackage p;
  p.id = id;
  p.version = version;
  return p;
}

// Writes straight into the map, keyed by id and then version, so no manifest or scan is involved.
// The package is copied: changes made to p afterwards do not reach the store, and installing the
// same id and version again replaces the entry.
void install(ModPackageManager& store, const ModPackage& p) {
  store.packages[p.id][p.version] = p;
}

TEST(ModSelection, SelectedVersionIsTheChosenOneElseTheNewest) {
  ModPackageManager store;
  install(store, legacy_package_of("a", "1.2.0"));
  install(store, legacy_package_of("a", "1.10.0"));
  ASSERT_NE(store.selected_package("a"), nullptr);
  // Versions compare by number, part by part: 10 is above 2, so 1.10.0 is the newest. Compared as
  // text, "1.2.0" would come last and win.
  EXPECT_EQ(store.selected_package("a")->version, "1.10.0");
  EXPECT_TRUE(store.selections.empty());  // queries never create a selection

  std::string error;
  EXPECT_FALSE(store.select_version("a", "1.3.0", &error));
  EXPECT_EQ(error, "package version is not installed");
  ASSERT_TRUE(store.select_version("a", "1.2.0", &error));
  EXPECT_EQ(store.selected_package("a")->version, "1.2.0");
  EXPECT_EQ(store.selected_package("b"), nullptr);
}

// A selection that names a version is a firm choice. When that version goes away there is no
// fallback to another installed one, unlike the case where nothing was chosen.
TEST(ModSelection, MissingSelectedVersionAnswersAsIfThePackageWereMissing) {
  ModPackageManager store;
  ModPackage p = feature_package_of("a", "1.0.0");
  p.features.push_back(feature("f", "", true));
  p.options.push_back(boolean_option("f", "o", true));
  install(store, p);
  // The second version stays installed throughout, so the null answer after the erase shows that
  // 2.0.0 is not picked as a substitute.
  install(store, feature_package_of("a", "2.0.0"));
  std::string error;
  ASSERT_TRUE(store.select_version("a", "1.0.0", &error));
  // Both the feature and its option are on through the manifest defaults. The false and empty
  // answers further down therefore come from the missing version, not from a default that was off
  // anyway.
  EXPECT_TRUE(store.feature_enabled("a", "f"));
  EXPECT_EQ(store.feature_option_value("a", "f", "o"), "true");
  store.packages["a"].erase("1.0.0");
  EXPECT_EQ(store.selected_package("a"), nullptr);
  EXPECT_FALSE(store.feature_enabled("a", "f"));
  EXPECT_EQ(store.feature_option_value("a", "f", "o"), "");
  EXPECT_FALSE(store.set_enabled("a", true, &error));
  EXPECT_EQ(error, "package/version is not installed");
}

TEST(ModSelection, VersionRanges) {
  struct Case {
    const char* version;
    const char* range;
    bool accepted;
  };
  // The caret keeps the major number and sets a lower bound, also for major 0: ^0.2.0 takes 0.9.1
  // but neither 0.1.9 nor 1.0.0. This is wider than the npm rule, which would stop before 0.3.0. A
  // bare version must match exactly, so a leading space or "=" makes it fail, while an empty range
  // and "*" accept the version.
  const Case cases[] = {
      {"1.4.0", ">=1.2.0", true}, {"1.4.0", "<1.4.0", false}, {"1.4.0", "<=1.4.0", true},
      {"1.4.0", ">1.4.0", false}, {"1.4.0", "^1.0.0", true},  {"1.4.0", "^2.0.0", false},
      {"1.4.0", "1.4.0", true},   {"1.4.0", "=1.4.0", false}, {"1.4.0", "", true},
      {"1.4.0", "*", true},       {"0.9.1", "^0.2.0", true},  {"0.1.9", "^0.2.0", false},
      {"1.0.0", "^0.2.0", false}, {"1.4.0", "^x", false},     {"1.4.0", " 1.4.0", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(version_satisfies(c.version, c.range), c.accepted) << c.version << " " << c.range;
}

TEST(ModSelection, LegacyAndFeatureStyleSettersRefuseTheOtherStyle) {
  ModPackageManager store;
  install(store, legacy_package_of("old", "1.0.0"));
  ModPackage p = feature_package_of("new", "1.0.0");
  p.features.push_back(feature("f"));
  p.options.push_back(choice_option("f", "mode", "Mode", {"fast", "slow"}));
  install(store, p);

  std::string error;
  ASSERT_TRUE(store.set_enabled("old", true, &error)) << error;
  ASSERT_TRUE(store.set_option("old", "fast", "true", &error)) << error;
  // Set through the package-level calls, read through the feature-level ones: both views share one
  // state for a legacy package.
  EXPECT_TRUE(store.feature_enabled("old", "legacy"));
  EXPECT_EQ(store.feature_option_value("old", "legacy", "fast"), "true");

  // The change is kept as a callable so that the loop can run the same refusal twice, once with a
  // message string and once with null.
  struct Case {
    const char* what;
    std::function<bool(std::string*)> change;
    const char* message;
  };
  // The lambdas capture the store by reference and run against the same one, so a refusal that
  // left something behind would show up in the checks after the loop.
  const Case cases[] = {
      {"set_enabled missing", [&](std::string* e) { return store.set_enabled("none", true, e); },
       "package is not installed"},
      {"set_enabled feature-style",
       [&](std::string* e) { return store.set_enabled("new", true, e); },
       "feature-style packages must be enabled per feature"},
      {"set_option feature-style",
       [&](std::string* e) { return store.set_option("new", "mode", "fast", e); },
       "feature-style package options must name a feature"},
      {"set_option missing", [&](std::string* e) { return store.set_option("none", "x", "1", e); },
       "package/version is not installed"},
      {"set_option unknown",
       [&](std::string* e) { return store.set_option("old", "slow", "true", e); },
       "unknown package option"},
      {"set_option invalid",
       [&](std::string* e) { return store.set_option("old", "fast", "yes", e); },
       "invalid option value"},
      {"legacy feature",
       [&](std::string* e) { return store.set_feature_enabled("old", "legacy", true, e); },
       "unknown package feature"},
      {"unknown feature",
       [&](std::string* e) { return store.set_feature_enabled("new", "g", true, e); },
       "unknown package feature"},
      {"unknown option",
       [&](std::string* e) { return store.set_feature_option("new", "f", "speed", "1", e); },
       "unknown feature option"},
      {"invalid value",
       [&](std::string* e) { return store.set_feature_option("new", "f", "mode", "warp", e); },
       "invalid feature option value"},
  };
  for (const Case& c : cases) {
    // Cleared first, so a message left over from the previous case cannot pass for this one.
    error.clear();
    EXPECT_FALSE(c.change(&error)) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
    EXPECT_FALSE(c.change(nullptr)) << c.what;  // no message wanted
  }
  // After twenty refused calls the legacy package is still on and holds its one stored value,
  // "fast". Neither the unknown option "slow" nor the invalid "yes" added an entry.
  EXPECT_TRUE(store.selections["old"].enabled);
  EXPECT_EQ(store.selections["old"].values.size(), 1u);
}

TEST(ModSelection, EffectiveValuesFallBackToTheManifest) {
  ModPackageManager store;
  ModPackage p = feature_package_of("a", "1.0.0");
  p.features.push_back(feature("f", "", true));
  p.options.push_back(choice_option("f", "mode", "Mode", {"fast", "slow"}));
  p.options.push_back(boolean_option("f", "flag"));
  install(store, p);

  std::string error;
  EXPECT_EQ(store.feature_option_value("a", "f", "mode"), "fast");
  // An unknown option reads as an empty string, with no error reported, so a caller cannot tell it
  // from an option whose value is empty.
  EXPECT_EQ(store.feature_option_value("a", "f", "nothing"), "");
  ASSERT_TRUE(store.set_feature_option("a", "f", "flag", "true", &error)) << error;
  // Setting an option leaves the feature at its manifest default.
  EXPECT_FALSE(store.selections["a"].features["f"].enabled_explicit);
  EXPECT_TRUE(store.feature_enabled("a", "f"));
  EXPECT_EQ(store.feature_option_value("a", "f", "flag"), "true");
  ASSERT_TRUE(store.set_feature_enabled("a", "f", false, &error)) << error;
  EXPECT_FALSE(store.feature_enabled("a", "f"));
  // Switching the feature off does not discard its stored values: the flag still reads "true" and
  // would apply again once the feature is back on.
  EXPECT_EQ(store.feature_option_value("a", "f", "flag"), "true");
}

TEST(ModSelection, ResourcePathsMustNameWhatTheResourceTakes) {
  mods_test::TempDir dir;
  const fs::path file = dir.write("pick.bin", "x");
  ModPackageManager store;
  ModPackage p = feature_package_of("a", "1.0.0");
  p.features.push_back(feature("f"));
  ModResource folder;
  folder.feature = "f";
  folder.id = "music";
  folder.format = "folder";
  // Copied from the folder resource to keep the same feature; the id and the format are what
  // differ.
  ModResource plain = folder;
  plain.id = "rom";
  plain.format = "file";
  p.resources = {folder, plain};
  install(store, p);

  struct Case {
    const char* resource;
    fs::path path;
    const char* message;
  };
  const Case cases[] = {
      {"music", file, "selected resource path is not a directory"},
      {"rom", dir.path(), "selected resource path is not a file"},
      {"rom", dir.path() / "absent.bin", "selected resource path is not a file"},
      {"rom", fs::path(), "resource path is empty"},
      {"other", file, "unknown feature resource"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(store.set_feature_resource_path("a", "f", c.resource, c.path, &error));
    EXPECT_EQ(error, c.message) << c.resource;
  }
  // A refused path must not leave even an empty selection entry. This has to be checked before the
  // accepted calls below, which do create one.
  EXPECT_TRUE(store.selections.empty());

  std::string error;
  // A path relative to the working directory must pass the file check and still be stored
  // unresolved, so the comparison below is with the relative form.
  const fs::path relative = fs::relative(file, fs::current_path());
  ASSERT_TRUE(store.set_feature_resource_path("a", "f", "music", dir.path(), &error)) << error;
  ASSERT_TRUE(store.set_feature_resource_path("a", "f", "rom", relative, &error)) << error;
  EXPECT_EQ(store.feature_resource_path("a", "f", "rom"), relative);  // as given
  EXPECT_EQ(store.feature_resource_path("a", "f", "music"), dir.path());
  // Picking a resource path, like setting an option, does not count as choosing the feature's on
  // or off state.
  EXPECT_FALSE(store.selections["a"].features["f"].enabled_explicit);
}

// Features a, b, d of package "p": a requires b with b's mode = fast, d requires a.
ModPackage chain_package() {
  ModPackage p = feature_package_of("p", "1.0.0");
  p.features = {feature("a", "Alpha"), feature("b", "Bee"), feature("d", "Delta")};
  // The default is "slow" while a needs "fast", so enabling a cannot succeed without also changing
  // b's mode.
  p.options.push_back(choice_option("b", "mode", "Speed", {"slow", "fast"}));
  // Tests index these lists: constraints[0] is a's requirement, constraints[1] is d's, and
  // features[1] is b. Keep the order when adding entries.
  p.constraints = {requirement("a", "b", "mode", "fast"), requirement("d", "a")};
  return p;
}

TEST(ModRequirements, EnablingAFeatureEnablesWhatItRequires) {
  ModPackageManager store;
  install(store, chain_package());
  std::string error;
  // Stores "slow" as a set value, so the cascade below has to overwrite a stored choice and not
  // merely a manifest default.
  ASSERT_TRUE(store.set_feature_option("p", "b", "mode", "slow", &error)) << error;
  // Two steps are needed: d pulls in a, and a pulls in b together with mode "fast".
  ASSERT_TRUE(store.set_feature_enabled("p", "d", true, &error)) << error;
  EXPECT_TRUE(store.feature_enabled("p", "d"));
  EXPECT_TRUE(store.feature_enabled("p", "a"));
  EXPECT_TRUE(store.feature_enabled("p", "b"));
  EXPECT_TRUE(store.selections["p"].features["b"].enabled_explicit);
  EXPECT_EQ(store.feature_option_value("p", "b", "mode"), "fast");

  // Disabling b switches a off, and then d in a later pass of the same cascade.
  ASSERT_TRUE(store.set_feature_enabled("p", "b", false, &error)) << error;
  for (const char* f : {"a", "b", "d"}) {
    EXPECT_FALSE(store.feature_enabled("p", f)) << f;
    // These features are off by default too, so the explicit flag is what proves that the cascade
    // recorded the change for each of them.
    EXPECT_TRUE(store.selections["p"].features[f].enabled_explicit) << f;
  }
}

TEST(ModRequirements, ChangingARequiredValueSwitchesTheRequiringFeatureOff) {
  ModPackageManager store;
  install(store, chain_package());
  std::string error;
  ASSERT_TRUE(store.set_feature_enabled("p", "a", true, &error)) << error;
  // Enabling a had set b's mode to "fast". The change to "slow" is accepted, and a, whose
  // requirement it breaks, gives way.
  ASSERT_TRUE(store.set_feature_option("p", "b", "mode", "slow", &error)) << error;
  EXPECT_FALSE(store.feature_enabled("p", "a"));
  // The cascade runs from a required feature to those that require it, not the other way, so b
  // stays on when a goes off.
  EXPECT_TRUE(store.feature_enabled("p", "b"));
  EXPECT_EQ(store.feature_option_value("p", "b", "mode"), "slow");
}

TEST(ModRequirements, ACycleOfRequirementsEndsWithBothEnabled) {
  ModPackageManager store;
  ModPackage p = feature_package_of("p", "1.0.0");
  p.features = {feature("a"), feature("b")};
  // Each feature requires the other, so following requirements without noticing what is already on
  // would never end.
  p.constraints = {requirement("a", "b"), requirement("b", "a")};
  install(store, p);
  std::string error;
  ASSERT_TRUE(store.set_feature_enabled("p", "a", true, &error)) << error;
  EXPECT_TRUE(store.feature_enabled("p", "a"));
  EXPECT_TRUE(store.feature_enabled("p", "b"));
  ASSERT_TRUE(store.set_feature_enabled("p", "b", false, &error)) << error;
  EXPECT_FALSE(store.feature_enabled("p", "a"));
}

TEST(ModRequirements, MessagesAndInvalidRequirements) {
  ModPackage p = chain_package();
  p.features.push_back(feature("e"));
  p.features.front().default_enabled = true;  // a is on by default
  p.constraints.push_back(requirement("e", "gone"));
  ModSelection s;
  std::string error;
  EXPECT_FALSE(runtime_constraint_satisfied(p, s, p.constraints[0], &error));
  EXPECT_EQ(error, "requires Bee to be enabled");
  // The fields are enabled, enabled_explicit, values and resources. With b now on, the check gets
  // past "to be enabled" and fails on the value, so the message changes to name the option's label
  // and the wanted value.
  s.features["b"] = {true, true, {{"mode", "slow"}}, {}};
  EXPECT_FALSE(runtime_constraint_satisfied(p, s, p.constraints[0], &error));
  EXPECT_EQ(error, "requires Bee Speed = fast");
  // The owner d is off, so its constraint holds.
  error = "kept";
  EXPECT_TRUE(runtime_constraint_satisfied(p, s, p.constraints[1], &error));
  EXPECT_EQ(error, "kept");

  ModPackageManager store;
  install(store, p);
  EXPECT_FALSE(store.set_feature_enabled("p", "e", true, &error));
  EXPECT_EQ(error, "e: has an invalid feature requirement");
  EXPECT_FALSE(store.feature_enabled("p", "e"));
  // A requirement met only by the manifest default counts: b on by default satisfies a.
  ModPackage q = chain_package();
  q.features[1].default_enabled = true;
  q.options.front().default_value = "fast";
  ModSelection none;
  EXPECT_TRUE(runtime_constraint_satisfied(q, none, q.constraints[0], &error));
}

TEST(ModRequirements, AViolatedOrderRefusesEveryChangeUntilMended) {
  ModPackageManager store;
  ModPackage p = feature_package_of("p", "1.0.0");
  p.features = {feature("range", "Range", true), feature("other")};
  p.options = {integer_option("range", "lo", "Low", 10), integer_option("range", "hi", "High", 20)};
  ModConstraint order;
  // An order constraint lists its options from low to high: the first value must not exceed the
  // second. It counts from the start here because the range feature is on by default.
  order.feature = "range";
  order.options = {"lo", "hi"};
  p.constraints = {order};
  install(store, p);
  // Values stored without checks (as the selection file does) break the order.
  store.selections["p"].features["range"].values = {{"lo", "30"}, {"hi", "20"}};
  // A copy, not a reference, so it still holds the old values when they are compared after the
  // refused calls.
  const ModSelection before = store.selections["p"];

  std::string error;
  // The feature being enabled has nothing to do with the order, yet the call is refused: the
  // package's constraints are checked on the result of a change, not just those of the feature
  // touched.
  EXPECT_FALSE(store.set_feature_enabled("p", "other", true, &error));
  EXPECT_EQ(error, "p/range: Low must be less than or equal to High");
  // Moving hi from 20 to 25 narrows the gap but lo is still 30, so the result is refused and the
  // stored values stay 30 and 20.
  EXPECT_FALSE(store.set_feature_option("p", "range", "hi", "25", &error));
  EXPECT_EQ(error, "p/range: Low must be less than or equal to High");
  EXPECT_EQ(store.selections["p"].features["range"].values, before.features.at("range").values);
  // Uses count, since indexing with [] would itself create the entry whose absence is being
  // tested.
  EXPECT_EQ(store.selections["p"].features.count("other"), 0u);

  // Equal values satisfy the order: 30 and 30 is accepted, which mends the package. Raising lo to
  // 40 would break it again, so that is refused and lo stays 30.
  ASSERT_TRUE(store.set_feature_option("p", "range", "hi", "30", &error)) << error;
  EXPECT_FALSE(store.set_feature_option("p", "range", "lo", "40", &error));
  EXPECT_EQ(error, "p/range: Low must be less than or equal to High");
  EXPECT_EQ(store.feature_option_value("p", "range", "lo"), "30");
  // Disabling the feature that owns the constraint always succeeds.
  ASSERT_TRUE(store.set_feature_enabled("p", "range", false, &error)) << error;
  // With its owner off the constraint no longer applies, so lo may be 40 while hi is 30.
  ASSERT_TRUE(store.set_feature_option("p", "range", "lo", "40", &error)) << error;
}

}  // namespace
