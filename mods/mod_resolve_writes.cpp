// Guarded writes: the patches of a declarative package turned into plan writes, and the merge
// of every write of the plan (built-in resolvers' included). Two writes may meet only when they
// agree on every guard byte they share and put the same values where the bytes they own
// overlap; anything else fails the plan with a diagnostic naming the first byte in question.
#include <algorithm>

#include "mods/mod_package_rules.h"
#include "mods/mod_resolve_steps.h"
#include "mods/mod_selection_rules.h"

namespace PSXTrelvikV4 {

namespace {

using Write = ModResolution::Write;
using Field = ModResolution::Write::Field;

constexpr uint32_t MIPS_ORI_IMMEDIATE = 4;  // the ORI's immediate, 4 bytes after the LUI's

// ---- Patch selection ------------------------------------------------------------------------

bool integer_predicate_holds(const ModPackage& p, const ModSelection& s, const ModPatch& patch) {
  int64_t value = 0;
  if (!parse_canonical_int64(effective_option_value(p, s, patch.feature, patch.when_integer_option),
                             value))
    return false;
  const int64_t bound = patch.when_integer_value;
  switch (patch.when_integer_op) {
    case ModIntegerPredicateOp::eq:
      return value == bound;
    case ModIntegerPredicateOp::ne:
      return value != bound;
    case ModIntegerPredicateOp::lt:
      return value < bound;
    case ModIntegerPredicateOp::le:
      return value <= bound;
    case ModIntegerPredicateOp::gt:
      return value > bound;
    case ModIntegerPredicateOp::ge:
      return value >= bound;
  }
  return false;
}

bool patch_selected(const ModPackage& p, const ModSelection& s, const ModPatch& patch) {
  return feature_on(p, s, patch.feature) &&
         conditions_match(p, s, patch.feature, patch.conditions) &&
         (!patch.has_when_integer || integer_predicate_holds(p, s, patch));
}

// ---- Value encodings ------------------------------------------------------------------------

bool known_encoding(ModValueEncoding encoding) {
  switch (encoding) {
    case ModValueEncoding::u8:
    case ModValueEncoding::u16le:
    case ModValueEncoding::u32le:
    case ModValueEncoding::mips_lui_ori_u32:
      return true;
  }
  return false;
}

// The option's value plus the addend, when it parses and lands inside the encoding's range.
bool encodable_value(const std::string& text, int64_t addend, ModValueEncoding encoding,
                     uint64_t& out) {
  int64_t value = 0, sum = 0;
  if (!known_encoding(encoding) || !parse_canonical_int64(text, value) ||
      __builtin_add_overflow(value, addend, &sum) || sum < 0 ||
      uint64_t(sum) > value_encoding_max(encoding))
    return false;
  out = uint64_t(sum);
  return true;
}

std::vector<uint8_t> little_endian(uint64_t value, uint32_t width) {
  std::vector<uint8_t> bytes(width);
  for (uint32_t i = 0; i < width; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return bytes;
}

// The runs one field writes; false when its option value cannot be encoded.
bool field_runs(const ModPackage& p, const ModSelection& s, const ModPatch& patch,
                const ModPatchField& field, std::vector<Field>& runs) {
  const uint64_t at = uint64_t(field.offset);
  if (!field.replace.empty()) {
    runs.push_back({at, field.replace});
    return true;
  }
  uint64_t value = 0;
  if (!encodable_value(effective_option_value(p, s, patch.feature, field.option), field.addend,
                       field.encoding, value))
    return false;
  if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
    runs.push_back({at, little_endian(value >> 16, 2)});
    runs.push_back({at + MIPS_ORI_IMMEDIATE, little_endian(value & 0xFFFF, 2)});
  } else {
    runs.push_back({at, little_endian(value, value_encoding_width(field.encoding))});
  }
  return true;
}

// A run that writes what the guard already holds changes nothing.
bool run_changes_guard(const Field& run, const std::vector<uint8_t>& expected) {
  if (run.offset > expected.size() || expected.size() - run.offset < run.bytes.size())
    return true;  // outside the guard: kept, and refused as an invalid write in the merge
  return !std::equal(run.bytes.begin(), run.bytes.end(), expected.begin() + run.offset);
}

// ---- Writes from patches --------------------------------------------------------------------

// Sparse write: false when the patch yields none.
bool sparse_fields(const ModPackage& p, const ModSelection& s, const ModPatch& patch, Write& w,
                   ModResolution& plan) {
  std::vector<Field> runs;
  for (const ModPatchField& field : patch.fields) {
    if (!field_runs(p, s, patch, field, runs)) {
      plan.errors.push_back(p.id + "/" + patch.feature + ": could not encode sparse field option " +
                            field.option);
      return false;
    }
  }
  for (Field& run : runs)
    if (run_changes_guard(run, w.expected)) w.fields.push_back(std::move(run));
  std::stable_sort(w.fields.begin(), w.fields.end(),
                   [](const Field& a, const Field& b) { return a.offset < b.offset; });
  return !w.fields.empty();
}

bool write_computed_bytes(const ModPatch& patch, uint64_t value, std::vector<uint8_t>& replace) {
  if (patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32) {
    if (replace.size() < 2 * MIPS_ORI_IMMEDIATE) return false;
    replace[0] = uint8_t(value >> 16);
    replace[1] = uint8_t(value >> 24);
    replace[MIPS_ORI_IMMEDIATE] = uint8_t(value);
    replace[MIPS_ORI_IMMEDIATE + 1] = uint8_t(value >> 8);
    return true;
  }
  const uint32_t width = value_encoding_width(patch.replace_from_encoding);
  const uint64_t at = uint64_t(patch.replace_from_offset);
  if (patch.replace_from_offset < 0 || at > replace.size() || replace.size() - at < width)
    return false;
  const std::vector<uint8_t> bytes = little_endian(value, width);
  std::copy(bytes.begin(), bytes.end(), replace.begin() + at);
  return true;
}

// Computed replacement: false when the patch yields no write.
bool computed_replace(const ModPackage& p, const ModSelection& s, const ModPatch& patch, Write& w,
                      ModResolution& plan) {
  const std::string value_text =
      effective_option_value(p, s, patch.feature, patch.replace_from_option);
  const ModOption* option = find_option(p, patch.feature, patch.replace_from_option);
  if (patch.omit_when_default && option && value_text == option->default_value) return false;
  uint64_t value = 0;
  w.replace = w.expected;
  if (!encodable_value(value_text, patch.replace_from_addend, patch.replace_from_encoding, value) ||
      !write_computed_bytes(patch, value, w.replace)) {
    plan.errors.push_back(p.id + "/" + patch.feature + ": could not encode replace_from option " +
                          patch.replace_from_option);
    return false;
  }
  // Equal bytes still guard, unless the author asked for nothing at the default.
  return !(patch.omit_when_default && w.replace == w.expected);
}

// ---- Merge ----------------------------------------------------------------------------------

bool valid_write(const Write& w) {
  if (w.expected.empty()) return false;
  if (w.fields.empty()) return w.replace.size() == w.expected.size();
  if (!w.replace.empty()) return false;
  uint64_t free_from = 0;  // the first byte after the previous field
  for (const Field& f : w.fields) {
    if (f.bytes.empty() || f.offset < free_from || f.offset > w.expected.size() ||
        w.expected.size() - f.offset < f.bytes.size())
      return false;
    free_from = f.offset + f.bytes.size();
  }
  return true;
}

bool same_write(const Write& a, const Write& b) {
  if (a.offset != b.offset || a.expected != b.expected || a.replace != b.replace ||
      a.fields.size() != b.fields.size())
    return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes)
      return false;
  return true;
}

struct Run {  // bytes at an absolute start
  uint64_t start;
  const std::vector<uint8_t>* bytes;
};

std::vector<Run> owned_runs(const Write& w) {
  if (w.fields.empty()) return {{w.offset, &w.replace}};
  std::vector<Run> runs;
  for (const Field& f : w.fields) runs.push_back({w.offset + f.offset, &f.bytes});
  return runs;
}

bool first_difference(const Run& a, const Run& b, uint64_t& at) {
  return first_byte_difference(a.start, *a.bytes, b.start, *b.bytes, at);
}

enum class Meeting { apart, same, incompatible_guard, collision };

// How a new write w meets an accepted write x of the same target; `at` names the byte.
Meeting meet(const Write& x, const Write& w, uint64_t& at) {
  if (same_write(x, w)) return Meeting::same;
  if (first_difference({x.offset, &x.expected}, {w.offset, &w.expected}, at))
    return Meeting::incompatible_guard;
  for (const Run& rx : owned_runs(x))
    for (const Run& rw : owned_runs(w))
      if (first_difference(rx, rw, at)) return Meeting::collision;
  return Meeting::apart;
}

}  // namespace

bool first_byte_difference(uint64_t a_start, const std::vector<uint8_t>& a, uint64_t b_start,
                           const std::vector<uint8_t>& b, uint64_t& at) {
  // Indexes are relative to each range's own start; a range whose end would wrap past the top
  // has an empty overlap, so nothing is read outside either vector.
  const uint64_t lo = std::max(a_start, b_start);
  const uint64_t hi = std::min(a_start + a.size(), b_start + b.size());
  for (uint64_t x = lo; x < hi; ++x)
    if (a[x - a_start] != b[x - b_start]) {
      at = x;
      return true;
    }
  return false;
}

void add_patch_writes(const ModPackage& p, const ModSelection& s, ModResolution& plan) {
  std::vector<const ModPatch*> taken;
  for (const ModPatch& patch : p.patches)
    if (patch_selected(p, s, patch)) taken.push_back(&patch);
  std::stable_sort(taken.begin(), taken.end(),
                   [](const ModPatch* a, const ModPatch* b) { return a->order < b->order; });
  for (const ModPatch* patch : taken) {
    Write w;
    w.target = patch->target;
    w.offset = uint64_t(patch->offset);
    w.expected = patch->expected;
    w.package = p.id;
    w.feature = patch->feature;
    bool yields = true;
    if (!patch->fields.empty())
      yields = sparse_fields(p, s, *patch, w, plan);
    else if (!patch->replace_from_option.empty())
      yields = computed_replace(p, s, *patch, w, plan);
    else
      w.replace = patch->replace;
    if (yields) plan.writes.push_back(std::move(w));
  }
}

void merge_writes(ModResolution& plan) {
  std::vector<Write> accepted;
  for (Write& w : plan.writes) {
    if (!valid_write(w)) {
      plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
      continue;
    }
    Meeting meeting = Meeting::apart;
    for (const Write& x : accepted) {
      if (x.target != w.target) continue;
      uint64_t at = 0;
      meeting = meet(x, w, at);
      if (meeting == Meeting::incompatible_guard || meeting == Meeting::collision)
        add_collision(
            plan,
            meeting == Meeting::collision ? " collides at " : " has an incompatible guard at ",
            byte_resource(w.target, at), w.package, w.feature, x.package, x.feature);
      if (meeting != Meeting::apart) break;
    }
    if (meeting == Meeting::apart) accepted.push_back(std::move(w));
  }
  plan.writes = std::move(accepted);
}

}  // namespace PSXTrelvikV4
