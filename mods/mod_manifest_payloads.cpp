// The manifest.toml reader, second half: guarded byte patches (literal, computed from an
// option, or sparse fields), disc overlays, activation plugins and derived discs.
//
// A patch always names the bytes it expects ("expected", the guard) and writes only inside
// them; disc patches stay inside one sector and main_exe patches inside the 32-bit guest
// address space, so whoever applies a plan never has to re-check a range.
#include <stdexcept>
#include <utility>

#include "mods/mod_manifest_read.h"
#include "mods/mod_package_rules.h"

namespace fs = std::filesystem;

namespace PSXTrelvikV4 {

namespace {

// One past the last 32-bit address, 0xFFFFFFFF, so a patch may end exactly on this value but not
// start there.
constexpr uint64_t GUEST_ADDRESS_SPACE = 0x100000000ull;
// The highest sector index that fits in 32 bits.
constexpr uint64_t DISC_LBA_MAX = 0xFFFFFFFFull;
constexpr uint32_t MIPS_WORD_BYTES = 4;
// A LUI and an ORI, which together load one 32-bit constant.
constexpr uint32_t MIPS_PAIR_BYTES = 8;

// Null covers an unknown option as well as one of another type, and so the callers have one
// message for both. The pointer leads into the package's options, which are complete before the
// payload readers run.
const ModOption* integer_option(const ModPackage& p, const std::string& feature,
                                const std::string& id) {
  const ModOption* o = find_option(p, feature, id);
  return o && o->type == ModOptionType::integer ? o : nullptr;
}

// Every value the option can take, plus the addend, is encodable.
bool range_fits_encoding(const ModOption& o, int64_t addend, ModValueEncoding encoding) {
  // Testing the two ends is enough, since the addend shifts the whole range evenly. With min 0,
  // max 250 and addend 10, hi becomes 260 and does not fit an encoding whose maximum is 255. The
  // declared max is used even if the step does not land on it, so 0 to 10 with step 3 is tested up
  // to 10 although 9 is the highest choice.
  int64_t lo = 0, hi = 0;
  if (__builtin_add_overflow(o.min, addend, &lo) || __builtin_add_overflow(o.max, addend, &hi))
    return false;
  // hi can be cast without losing a sign: read_option_value_kind ensures min <= max, so once lo is
  // not negative, hi is not either.
  return lo >= 0 && uint64_t(hi) <= value_encoding_max(encoding);
}

bool aligned_word(int64_t address) {
  return uint64_t(address) % MIPS_WORD_BYTES == 0;
}

// ---- Patch replacements ---------------------------------------------------------------------

void read_literal_replace(ModPatch& patch, const toml::value& entry) {
  // Decoded into a local first, so the patch receives its bytes only after the length is known to
  // match the guard. The guard is never empty here, which rules out an empty replacement too.
  std::vector<uint8_t> bytes;
  if (!parse_hex_bytes(toml::find(entry, "replace").as_string(), bytes) ||
      bytes.size() != patch.expected.size())
    manifest_fail("patch expected/replace must be equal-length non-empty hex");
  patch.replace = std::move(bytes);
}

// Needs the feature, target, offset and expected bytes of the patch, so read_patches fills those
// in first.
void read_replace_from(const ModPackage& p, ModPatch& patch, const toml::value& entry) {
  if (p.format_version < 2) manifest_fail("replace_from requires format_version 2");
  const toml::value& from = toml::find(entry, "replace_from");
  from.as_table();
  refuse_unknown_keys(from, {"option", "encoding", "offset", "addend", "omit_when_default"},
                      "replace_from has unknown field: ");
  patch.replace_from_option = required_string(from, "option");
  const std::string encoding = required_string(from, "encoding");
  // Counts from the start of the expected bytes, not from the start of the disc or the address
  // space. The sign is tested next because the value is later used as unsigned.
  patch.replace_from_offset = fallback_integer(from, "offset", 0);
  if (patch.replace_from_offset < 0) manifest_fail("replace_from offset must not be negative");
  patch.replace_from_addend = fallback_integer(from, "addend", 0);
  patch.omit_when_default = flag_value(from, "omit_when_default", false, "replace_from");
  if (!parse_value_encoding(encoding, patch.replace_from_encoding))
    manifest_fail("replace_from encoding is unsupported");
  // The table itself is open from version 2, but the MIPS encoding and omit_when_default need 3,
  // so this test has to wait until both have been read.
  const bool mips = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
  if ((mips || patch.omit_when_default) && p.format_version < 3)
    manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
  const ModOption* option = integer_option(p, patch.feature, patch.replace_from_option);
  if (!option) manifest_fail("replace_from must reference a same-feature integer option");
  const uint64_t length = patch.expected.size();
  const uint64_t offset = uint64_t(patch.replace_from_offset);
  // Comparing offset with length first keeps the unsigned subtraction from wrapping round. With a
  // guard of 4 bytes, offset 2 and a width of 4, only 2 bytes are left and the value is refused.
  if (offset > length || length - offset < value_encoding_width(patch.replace_from_encoding))
    manifest_fail("replace_from value exceeds expected byte range");
  if (!range_fits_encoding(*option, patch.replace_from_addend, patch.replace_from_encoding))
    manifest_fail("replace_from option range/addend does not fit encoding");
  if (!mips) return;
  // In this form the pair must be the whole guard: exactly 8 bytes, starting on a word boundary. A
  // longer guard around a pair needs the sparse fields form, where read_field allows it.
  if (patch.target != ModPatchTarget::main_exe || length != MIPS_PAIR_BYTES || offset != 0 ||
      patch.replace_from_addend != 0 || !aligned_word(patch.offset))
    manifest_fail(
        "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
        "offset zero without an addend");
  // Comes after the length test because the check gets a bare pointer with no size; by now the
  // guard is known to hold both instructions.
  if (!linked_lui_ori_pair(patch.expected.data()))
    manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
}

// A half-open stretch of bytes, start up to but not including start + length, counted from the
// beginning of the guard.
struct ByteRange {
  uint64_t start;
  uint64_t length;
};

// Reads one field and adds the bytes it writes to the list shared by the fields of one patch,
// which is how a later field is held against the earlier ones.
void read_field(const ModPackage& p, const ModPatch& patch, const toml::value& element,
                ModPatchField& field, std::vector<ByteRange>& written) {
  element.as_table();
  refuse_unknown_keys(element, {"offset", "replace", "option", "encoding", "addend"},
                      "sparse patch field has unknown field: ");
  field.offset = strict_integer(element, "offset", 0);
  if (field.offset < 0) manifest_fail("sparse patch field offset must not be negative");
  // Any one of the three option keys makes the field dynamic. Equal flags therefore mean neither
  // form or both, so a replace with a stray addend is refused just like an empty field.
  const bool literal = element.contains("replace");
  const bool dynamic =
      element.contains("option") || element.contains("encoding") || element.contains("addend");
  if (literal == dynamic)
    manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");

  const uint64_t length = patch.expected.size();
  const uint64_t offset = uint64_t(field.offset);
  uint64_t extent = 0;
  if (literal) {
    if (!parse_hex_bytes(required_string(element, "replace"), field.replace) ||
        field.replace.empty())
      manifest_fail("sparse patch literal field must be non-empty hex");
    extent = field.replace.size();
  } else {
    // An addend on its own already counts as dynamic, so this test is needed to give such a field
    // a clear message instead of the TOML library's text.
    if (!element.contains("option") || !element.contains("encoding"))
      manifest_fail("sparse dynamic field requires option and encoding");
    field.option = required_string(element, "option");
    const std::string encoding = required_string(element, "encoding");
    if (!parse_value_encoding(encoding, field.encoding))
      manifest_fail("sparse dynamic field encoding is unsupported");
    field.addend = fallback_integer(element, "addend", 0);
    const ModOption* option = integer_option(p, patch.feature, field.option);
    if (!option) manifest_fail("sparse dynamic field must reference a same-feature integer option");
    if (!range_fits_encoding(*option, field.addend, field.encoding))
      manifest_fail("sparse dynamic field option range/addend does not fit encoding");
    if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
      // The alignment is that of the final address: a patch at 0x80010002 with field offset 2
      // lands on 0x80010004 and passes. Adding as unsigned cannot overflow, as both parts are
      // non-negative int64_t values. The two length tests must stay ahead of the pointer
      // arithmetic, which would otherwise run past the guard.
      const bool ok = field.addend == 0 && patch.target == ModPatchTarget::main_exe &&
                      (uint64_t(patch.offset) + offset) % MIPS_WORD_BYTES == 0 &&
                      offset <= length && length - offset >= MIPS_PAIR_BYTES &&
                      linked_lui_ori_pair(patch.expected.data() + offset);
      if (!ok)
        manifest_fail(
            "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
            "addend");
    }
    extent = value_encoding_width(field.encoding);
  }
  // Applies to literal and dynamic fields alike. It also keeps the sums in the overlap test below
  // small, since no range can reach beyond the guard.
  if (offset > length || length - offset < extent)
    manifest_fail("sparse patch field exceeds expected guard");

  // The LUI/ORI pair writes only its two 16-bit immediates.
  std::vector<ByteRange> ranges;
  // A pair at offset 0 claims bytes 0 to 1 and 4 to 5. Bytes 2 to 3 and 6 to 7 hold the opcode and
  // register bits, stay unclaimed and do not count as an overlap.
  if (!literal && field.encoding == ModValueEncoding::mips_lui_ori_u32)
    ranges = {{offset, 2}, {offset + MIPS_WORD_BYTES, 2}};
  else
    ranges = {{offset, extent}};
  // Two ranges collide when each starts before the other ends, so touching ones pass: bytes 0 to 1
  // and a field starting at 2 do not overlap. The new ranges are compared with earlier fields
  // only, as the two halves of a pair lie apart by construction.
  for (const ByteRange& a : ranges)
    for (const ByteRange& b : written)
      if (a.start < b.start + b.length && b.start < a.start + a.length)
        manifest_fail("sparse patch fields overlap");
  written.insert(written.end(), ranges.begin(), ranges.end());
}

void read_fields(const ModPackage& p, ModPatch& patch, const toml::value& entry) {
  if (p.format_version < 4) manifest_fail("sparse patch fields require format_version 4");
  const toml::array& elements = toml::find(entry, "fields").as_array();
  if (elements.empty()) manifest_fail("sparse patch fields must not be empty");
  // Starts empty for each patch, so overlaps are looked for among the fields of one patch and not
  // between patches.
  std::vector<ByteRange> written;
  for (const toml::value& element : elements) {
    ModPatchField field;
    read_field(p, patch, element, field, written);
    patch.fields.push_back(std::move(field));
  }
}

// Optional and independent of the form of the replacement; without the key the patch is left
// unchanged. It needs the patch's feature to be set, because the option is looked up there.
void read_when_integer(const ModPackage& p, ModPatch& patch, const toml::value& entry) {
  const toml::value* when = manifest_key(entry, "when_integer");
  if (!when) return;
  if (p.format_version < 4) manifest_fail("when_integer requires format_version 4");
  when->as_table();
  refuse_unknown_keys(*when, {"option", "op", "value"}, "when_integer has unknown field: ");
  patch.has_when_integer = true;
  patch.when_integer_option = required_string(*when, "option");
  const std::string op = required_string(*when, "op");
  if (!parse_integer_predicate_op(op, patch.when_integer_op))
    manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
  patch.when_integer_value = required_integer(*when, "value");
  const ModOption* option = integer_option(p, patch.feature, patch.when_integer_option);
  if (!option) manifest_fail("when_integer must reference a same-feature integer option");
  const int64_t v = patch.when_integer_value;
  // Both bounds are allowed values. This test also makes sure that v is not below min, which the
  // unsigned subtraction below relies on.
  if (v < option->min || v > option->max)
    manifest_fail("when_integer value is outside option bounds");
  // An equality test against a value the step skips would have a fixed outcome, whereas an
  // ordering test still divides the range. With min 0, max 10 and step 4, eq 6 is refused because
  // 6 leaves a remainder of 2, but ge 6 is accepted.
  const bool equality = patch.when_integer_op == ModIntegerPredicateOp::eq ||
                        patch.when_integer_op == ModIntegerPredicateOp::ne;
  if (equality &&
      (option->step < 1 || (uint64_t(v) - uint64_t(option->min)) % uint64_t(option->step) != 0))
    manifest_fail("when_integer equality value is not selectable");
}

void check_patch_range(const ModPatch& patch) {
  const uint64_t offset = uint64_t(patch.offset);
  const uint64_t length = patch.expected.size();
  if (patch.target == ModPatchTarget::main_exe) {
    // The length is compared with the room left, so no sum can overflow. At 0xFFFFFFFC there are 4
    // bytes left: a guard of 4 passes and one of 8 is refused.
    if (offset >= GUEST_ADDRESS_SPACE || length > GUEST_ADDRESS_SPACE - offset)
      manifest_fail("main_exe patch exceeds 32-bit guest address space");
    return;
  }
  const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? MOD_DISC_RAW_SECTOR_BYTES
                                                                   : MOD_DISC_USER_SECTOR_BYTES;
  // The position inside the sector plus the length may reach the sector's end but not pass it. For
  // a sector of 2048 bytes, offset 2040 takes up to 8 bytes.
  if (offset % sector + length > sector)
    manifest_fail("disc patch may not cross a sector boundary");
  // The quotient is the sector index, which depends on the target's sector size: the same byte
  // offset gives a different index for raw and user data.
  if (offset / sector > DISC_LBA_MAX) manifest_fail("disc patch LBA exceeds runtime index range");
}

}  // namespace

// ---- Patches --------------------------------------------------------------------------------

void read_patches(ManifestRead& read) {
  ModPackage& p = read.package;
  const toml::array* entries = table_array(read.doc, "patch");
  if (!entries) return;
  // Counted by index because the position in the array serves as the default order further down.
  for (std::size_t index = 0; index < entries->size(); ++index) {
    const toml::value& entry = (*entries)[index];
    ModPatch patch;
    patch.feature = entry_feature(read, entry);
    if (!find_feature(p, patch.feature)) manifest_fail("patch references unknown feature");
    const std::string target = required_string(entry, "target");
    if (target == "main_exe")
      patch.target = ModPatchTarget::main_exe;
    else if (target == "disc_raw" || target == "disc")
      patch.target = ModPatchTarget::disc_raw;
    else if (target == "disc_user")
      patch.target = ModPatchTarget::disc_user;
    else
      manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
    const bool exe = patch.target == ModPatchTarget::main_exe;
    // The key's name depends on the target, but both land in the same member: a guest address for
    // main_exe and a byte offset for a disc. Negative values are refused at once, as the range
    // checks cast to unsigned.
    patch.offset = required_integer(entry, exe ? "address" : "offset");
    if (patch.offset < 0)
      manifest_fail(exe ? "patch address is negative" : "patch offset is negative");
    if (!parse_hex_bytes(required_string(entry, "expected"), patch.expected) ||
        patch.expected.empty())
      manifest_fail("patch expected must be non-empty hex");
    // Counts the forms present, so that none and several are refused by the same test. The
    // branches below can then rely on exactly one of the keys being there.
    const int forms = int(entry.contains("replace")) + int(entry.contains("replace_from")) +
                      int(entry.contains("fields"));
    if (forms != 1) manifest_fail("patch requires exactly one of replace, replace_from, or fields");
    if (entry.contains("replace"))
      read_literal_replace(patch, entry);
    else if (entry.contains("replace_from"))
      read_replace_from(p, patch, entry);
    else
      read_fields(p, patch, entry);
    // Uses the target, offset and guard length. The replacement forms stay within the guard, so
    // checking the guard's range covers the bytes they write as well.
    check_patch_range(patch);
    // An absent or mistyped order becomes the entry's position, counted from 0 among the patches
    // alone; overlays and plugins count their own.
    patch.order = fallback_integer(entry, "order", int64_t(index));
    read_conditions(entry, p.options, patch.feature, patch.conditions, "patch");
    // Copies the first condition, in the container's own order, into the single-condition members.
    // With several conditions these two hold just one of them, so the full set is in conditions.
    if (!patch.conditions.empty()) {
      patch.when_option = patch.conditions.begin()->first;
      patch.when_value = patch.conditions.begin()->second;
    }
    read_when_integer(p, patch, entry);
    p.patches.push_back(std::move(patch));
  }
}

// ---- Overlays -------------------------------------------------------------------------------

void read_overlays(ManifestRead& read) {
  ModPackage& p = read.package;
  if (!manifest_key(read.doc, "overlay")) return;
  if (!read.feature_style) manifest_fail("disc overlays require explicit [[feature]] ownership");
  // Can be dereferenced because the absent key has already returned above.
  const toml::array& entries = *table_array(read.doc, "overlay");
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const toml::value& entry = entries[index];
    ModOverlay o;
    o.feature = required_string(entry, "feature");
    if (!find_feature(p, o.feature)) manifest_fail("overlay references unknown feature");
    const std::string target = required_string(entry, "target");
    if (target == "disc_raw")
      o.target = ModPatchTarget::disc_raw;
    else if (target == "disc_user")
      o.target = ModPatchTarget::disc_user;
    else
      manifest_fail("overlay target must be disc_raw or disc_user");
    o.offset = required_integer(entry, "offset");
    if (o.offset < 0) manifest_fail("overlay offset is negative");
    const std::string file = required_string(entry, "file");
    // Checked before the join: appending an absolute path with the / operator would drop the
    // package root altogether.
    if (!safe_archive_name(file)) manifest_fail("overlay file path is unsafe");
    o.file = p.root / file;
    o.sha256 = required_string(entry, "sha256");
    o.expected_sha256 = strict_string(entry, "expected_sha256", "");
    // expected_sha256 may be left out and is then empty, so its form is tested only if it is
    // there. The payload's hash is mandatory.
    if (!lowercase_sha256_text(o.sha256) ||
        (!o.expected_sha256.empty() && !lowercase_sha256_text(o.expected_sha256)))
      manifest_fail("overlay hashes must be lowercase SHA-256");
    // The payload is loaded in full to check it against the manifest, but only its size is kept.
    // Reading a manifest therefore opens each overlay file, and a missing one refuses the whole
    // package.
    std::vector<uint8_t> payload;
    std::string error;
    if (!read_file(o.file, payload, &error)) manifest_fail(error);
    if (payload.empty()) manifest_fail("overlay payload is empty");
    if (fingerprint_text(payload) != o.sha256) manifest_fail("overlay payload checksum failed");
    o.size = payload.size();
    // Compares the size with the room above the offset instead of adding first, so the test itself
    // cannot wrap round.
    if (o.size > UINT64_MAX - uint64_t(o.offset)) manifest_fail("overlay range overflows");
    o.order = fallback_integer(entry, "order", int64_t(index));
    read_conditions(entry, p.options, o.feature, o.conditions, "overlay");
    if (const toml::value* when = manifest_key(entry, "when_feature")) {
      if (p.format_version < 4) manifest_fail("overlay when_feature requires format_version 4");
      when->as_table();
      refuse_unknown_keys(*when, {"package", "feature", "enabled"},
                          "overlay when_feature has unknown field: ");
      o.when_feature.present = true;
      o.when_feature.package = required_string(*when, "package");
      o.when_feature.feature = required_string(*when, "feature");
      o.when_feature.enabled = required_flag(*when, "enabled");
      // Only the form of the two ids is checked. They may name another package, which this reader
      // has no list of, so whether it exists is not decided here.
      if (!valid_mod_id(o.when_feature.package) || !valid_mod_id(o.when_feature.feature))
        manifest_fail("overlay when_feature references an invalid id");
    }
    p.overlays.push_back(std::move(o));
  }
  if (p.overlays.empty()) return;
  // Hashes that read_targets accepted as absent become mandatory now, for each target, since an
  // overlay belongs to an exact disc. An empty overlay array does not bring in this demand.
  for (const ModTarget& t : p.targets)
    if (!lowercase_sha256_text(t.disc_sha256))
      manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// ---- Plugins --------------------------------------------------------------------------------

void read_plugins(ManifestRead& read) {
  ModPackage& p = read.package;
  if (!manifest_key(read.doc, "plugin")) return;
  // The style is tested before the version, so a package without features gets this message even
  // if its format_version is also too low.
  if (!read.feature_style) manifest_fail("plugins require explicit [[feature]] ownership");
  if (p.format_version < 5) manifest_fail("plugins require format_version 5");
  const toml::array& entries = *table_array(read.doc, "plugin");
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const toml::value& entry = entries[index];
    ModPlugin plugin;
    plugin.feature = required_string(entry, "feature");
    if (!find_feature(p, plugin.feature)) manifest_fail("plugin references unknown feature");
    plugin.id = required_string(entry, "id");
    if (!valid_mod_id(plugin.id)) manifest_fail("invalid plugin id");
    plugin.order = fallback_integer(entry, "order", int64_t(index));
    // Conditions are read against the package's options with the plugin's own feature passed
    // along, so read_options must have run before.
    read_conditions(entry, p.options, plugin.feature, plugin.conditions, "plugin");
    p.plugins.push_back(std::move(plugin));
  }
}

// ---- Derived discs --------------------------------------------------------------------------

void read_derived_discs(ManifestRead& read) {
  ModPackage& p = read.package;
  if (!manifest_key(read.doc, "derived_disc")) return;
  // The reverse of the rule for overlays and plugins: this entry is open only to packages without
  // features.
  if (read.feature_style)
    manifest_fail(
        "derived_disc is a legacy conversion artifact and may not be used by feature-style "
        "packages");
  for (const toml::value& entry : *table_array(read.doc, "derived_disc")) {
    ModDerivedDisc d;
    d.kind = fallback_string(entry, "kind", "vcdiff");
    const std::string patch = required_string(entry, "patch");
    d.patch_sha256 = required_string(entry, "patch_sha256");
    d.output_size = required_integer(entry, "output_size");
    d.output_sha256 = required_string(entry, "output_sha256");
    // Tested after the other required keys are read, so a missing hash is reported ahead of an
    // unknown kind. An absent or mistyped kind has already become "vcdiff".
    if (d.kind != "vcdiff") manifest_fail("derived_disc kind must be vcdiff");
    if (!safe_archive_name(patch)) manifest_fail("derived_disc patch path is unsafe");
    if (!lowercase_sha256_text(d.patch_sha256) || !lowercase_sha256_text(d.output_sha256))
      manifest_fail("derived_disc hashes must be lowercase SHA-256");
    if (d.output_size < 1) manifest_fail("derived_disc output_size must be positive");
    // The feature is given as a fixed "legacy" because feature-style packages have been refused
    // above, which leaves the one made by read_features.
    read_conditions(entry, p.options, "legacy", d.conditions, "derived_disc");
    if (!d.conditions.empty()) {
      d.when_option = d.conditions.begin()->first;
      d.when_value = d.conditions.begin()->second;
    }
    d.patch = p.root / patch;
    std::error_code ec;
    // The error_code overload does not throw on a file system error but returns false, so an
    // unreadable path gets the same message as a missing file. Unlike an overlay payload, the
    // patch is not hashed here; its hash is just recorded.
    if (!fs::is_regular_file(d.patch, ec))
      manifest_fail("derived_disc patch asset is missing: " + patch);
    p.derived_discs.push_back(std::move(d));
  }
}

}  // namespace PSXTrelvikV4
