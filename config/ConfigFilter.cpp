/*
 * Reads and writes filters, their nested rule trees and their actions in the file's record order,
 * and compares, copies and searches rule trees. Each Read or Write chains its fields with &&, so
 * the first failing field stops the record and the caller gets false. ReadRules and Rule::Read
 * call each other, and the depth passed down bounds the recursion. Every change or write holds the
 * lock of the object it touches: the filter's lock, the rule list's lock while iterating, and each
 * rule's own lock. Sub-rules lock themselves as the recursion reaches them.
 */
#include "config/ConfigFilter.h"

#include "config/ConfigFileIO.h"

namespace {

// Smallest records in the file, to refuse counts the rest of the file cannot hold.
constexpr int64_t kMinRuleBytes = 4 + 4 + 4 + 4 + 4 + 4 + 28 + 4 + 4;
// A rule is 6 Int32 or empty-Str fields (24 bytes), a 28-byte Time, the match count and the
// sub-rule count: 60 bytes. An action is 5 fields of 4 bytes: 20 bytes.
constexpr int64_t kMinActionBytes = 4 + 4 + 4 + 4 + 4;

// Checks the count against the bytes left before allocating anything. A file claiming 1,000,000
// rules needs at least 60,000,000 bytes left, or the read fails at once.
bool ReadRules(ConfigReader& reader, GPointerVector<ConfigFilter::Rule>& rules, int32_t depth) {
  int32_t count = 0;
  if (!reader.Count(count, kMinRuleBytes)) return false;
  // An empty list is accepted at any depth. Only a non-empty one at depth 64 fails, so rules nest
  // at most 64 levels below the filter.
  if (count > 0 && depth >= ConfigFilter::kMaxRuleDepth) return false;
  for (int32_t i = 0; i < count; ++i) {
    auto* rule = new ConfigFilter::Rule();
    // A rule that failed to read, or was not taken by the list, is deleted here. Rules already
    // added stay in the list, and the whole read returns false.
    if (!rule->Read(reader, depth + 1) || rules.Add(rule) < 0) {
      delete rule;
      return false;
    }
  }
  return true;
}

// Holds the list's lock so the count written matches the rules written after it.
bool WriteRules(ConfigWriter& writer, const GPointerVector<ConfigFilter::Rule>& rules) {
  GLockGuard hold(rules);
  if (!writer.Int32(rules.Count())) return false;
  for (const ConfigFilter::Rule* rule : rules) {
    if (!rule->Write(writer)) return false;
  }
  return true;
}

}  // namespace

// The field order must match Write exactly. The match count must lie in 0..kMaxStoredCount.
// Sub-rules are read with the same depth, and ReadRules adds one for each level.
bool ConfigFilter::Rule::Read(ConfigReader& reader, int32_t depth) {
  return reader.Int32(field) && reader.Int32(kind) && reader.Str(text) && reader.Int32(flags) &&
         reader.Str(description) && reader.Str(secondText) && reader.Time(lastMatch) && reader.StoredCount(matchCount) &&
         ReadRules(reader, rules, depth);
}

// The match count is written as held, without the range check that Read applies.
bool ConfigFilter::Rule::Write(ConfigWriter& writer) const {
  GLockGuard hold(*this);
  return writer.Int32(field) && writer.Int32(kind) && writer.Str(text) && writer.Int32(flags) &&
         writer.Str(description) && writer.Str(secondText) && writer.Time(lastMatch) && writer.Int32(matchCount) &&
         WriteRules(writer, rules);
}

// Takes the five fields as read; none is range-checked.
bool ConfigFilter::Action::Read(ConfigReader& reader) {
  return reader.Int32(part) && reader.Int32(code) && reader.Str(text) && reader.Int32(flags) && reader.Int32(maxKB);
}

bool ConfigFilter::Action::Write(ConfigWriter& writer) const {
  return writer.Int32(part) && writer.Int32(code) && writer.Str(text) && writer.Int32(flags) && writer.Int32(maxKB);
}

// A disabled filter never applies, whatever its mailbox list holds.
bool ConfigFilter::AppliesTo(const char* mailboxName) const {
  GLockGuard hold(*this);
  return (flags & kFlagEnabled) != 0 && mailboxes.IndexOf(mailboxName, false) >= 0;
}

// Each mailbox name needs at least its 4-byte length, which bounds the count. The same count
// variable is reused below for the actions.
bool ConfigFilter::Read(ConfigReader& reader) {
  int32_t count = 0;
  if (!reader.Str(name) || !reader.Int32(flags) || !reader.StoredCount(dayCount) || !reader.Count(count, 4)) {
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    GString mailbox;
    if (!reader.Str(mailbox) || mailboxes.Add(mailbox) < 0) return false;
  }
  if (!ReadRules(reader, rules, 0) || !reader.Count(count, kMinActionBytes)) return false;
  for (int32_t i = 0; i < count; ++i) {
    auto* action = new Action();
    if (!action->Read(reader) || actions.Add(action) < 0) {
      delete action;
      return false;
    }
  }
  return true;
}

// Holds the filter's lock for the whole record, including the nested rule writes.
bool ConfigFilter::Write(ConfigWriter& writer) const {
  GLockGuard hold(*this);
  if (!writer.Str(name) || !writer.Int32(flags) || !writer.Int32(dayCount) || !writer.Int32(mailboxes.Count())) {
    return false;
  }
  for (int32_t i = 0; i < mailboxes.Count(); ++i) {
    if (!writer.Str(mailboxes.At(i))) return false;
  }
  if (!WriteRules(writer, rules) || !writer.Int32(actions.Count())) return false;
  for (const Action* action : actions) {
    if (!action->Write(writer)) return false;
  }
  return true;
}

// Comparing a rule with itself returns before any lock is taken, so the same lock is never taken
// twice. Flag 16 is masked out: flags 17 and 1 compare equal. Description, second text, last match
// and match count are not compared. Sub-rules are compared pairwise, in order, recursively.
bool ConfigFilter::Rule::Equals(const Rule& other) const {
  if (this == &other) return true;
  GLockGuard hold(*this);
  GLockGuard holdOther(other);
  if (field != other.field || kind != other.kind || text != other.text ||
      (flags & ~kRuleNotCompared) != (other.flags & ~kRuleNotCompared) || rules.Count() != other.rules.Count()) {
    return false;
  }
  for (int32_t i = 0; i < rules.Count(); ++i) {
    if (!rules[i]->Equals(*other.rules[i])) return false;
  }
  return true;
}

// The copy starts with no derived form, because only the listed fields are copied. Each sub-rule
// clones itself under its own lock.
ConfigFilter::Rule* ConfigFilter::Rule::Clone() const {
  GLockGuard hold(*this);
  auto* copy = new Rule();
  copy->field = field;
  copy->kind = kind;
  copy->text = text;
  copy->flags = flags;
  copy->description = description;
  copy->secondText = secondText;
  copy->lastMatch = lastMatch;
  copy->matchCount = matchCount;
  for (const Rule* rule : rules) copy->rules.Add(rule->Clone());
  return copy;
}

namespace {

// Depth-first search. The sub-rules of every rule are searched too, including those under a
// kind-23 rule.
bool TreeRefersTo(const GPointerVector<ConfigFilter::Rule>& rules, const char* filterName) {
  GLockGuard hold(rules);
  for (const ConfigFilter::Rule* rule : rules) {
    if (rule->kind == ConfigFilter::kOtherFilter && rule->text.EqualsNoCase(filterName)) return true;
    if (TreeRefersTo(rule->rules, filterName)) return true;
  }
  return false;
}

// Counts renamed rules at every depth, so two matches at the top and one nested give 3.
int32_t RenameInTree(GPointerVector<ConfigFilter::Rule>& rules, const char* oldName, const char* newName) {
  GLockGuard hold(rules);
  int32_t changed = 0;
  for (ConfigFilter::Rule* rule : rules) {
    if (rule->kind == ConfigFilter::kOtherFilter && rule->text.EqualsNoCase(oldName)) {
      rule->text = newName;
      ++changed;
    }
    changed += RenameInTree(rule->rules, oldName, newName);
  }
  return changed;
}

}  // namespace

// A shared hold is enough here, because the tree is only read.
bool ConfigFilter::RefersTo(const char* filterName) const {
  if (filterName == nullptr) return false;
  GSharedLockGuard hold(*this);
  return TreeRefersTo(rules, filterName);
}

int32_t ConfigFilter::RenameReferences(const char* oldName, const char* newName) {
  if (oldName == nullptr || newName == nullptr) return 0;
  const GString from(oldName), to(newName);  // either may be this filter's own name
  // This exclusive hold moves Changes() on, so any plan holding copies of these rules sees the
  // rename.
  GLockGuard hold(*this);
  return RenameInTree(rules, from, to);
}
