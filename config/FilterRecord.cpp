/*
 * Checks a filter record against its profile and the other filters of its list, and finds,
 * renames, copies and compares references between filters. CheckFilterRecord builds a Checker that
 * walks the filter's name, counts, mailboxes, nested rules and actions in that order, stopping at
 * the first refusal. Every refusal goes through Fail, which both returns the message and stores
 * the field's path in the caller's string. The list helpers match filter names without regard to
 * case and take each filter's shared lock to read it and its exclusive lock to change it.
 */
#include "config/FilterRecord.h"

#include <algorithm>
#include <memory>
#include <string>

#include "config/ConfigFileIO.h"
#include "config/ConfigProfile.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"

namespace {

// Membership sets for IsFilterRuleKind, IsFilterActionCode and IsFilterActionPart; a value counts
// only if it is listed here exactly.
constexpr int32_t kRuleKinds[] = {1, 2, 3, 4, 8, 9, 10, 11, 14, 15, 21, 22, 23, 25, 26, 32, 33, 34, 36, 37};
constexpr int32_t kActionCodes[] = {5, 6, 7, 12, 13, 16, 17, 18, 19, 20, 24, 27, 28, 29, 30, 31, 35};
constexpr int32_t kActionParts[] = {0, 1, 4, 11};
constexpr int32_t kMaxText = 65535;

template <size_t N>
bool OneOf(const int32_t (&set)[N], int64_t value) {
  // Linear search: the sets hold at most twenty values each.
  return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

class Checker {
 public:
  Checker(const ConfigProfile& profile, const ConfigFilter& filter, const std::vector<const ConfigFilter*>& others,
          std::string& path)
      : profile_(profile), filter_(filter), others_(others), path_(path) {}

  // The filter's shared lock is held for the whole check; the other filters are only read by name.
  // On success the result is empty and path is left as the caller set it.
  GString Run() {
    GSharedLockGuard hold(filter_);
    if (filter_.name.IsEmpty()) return Fail("name", "a filter needs a name");
    if (filter_.name.Length() > kMaxText) return Fail("name", "the text is too long (at most 65535 bytes)");
    for (const ConfigFilter* other : others_) {
      // A name differing only in case counts as taken, since EqualsNoCase is used.
      if (other->name.EqualsNoCase(filter_.name)) return Fail("name", "a filter of that name exists already");
    }
    if (filter_.flags < 0) return Fail("flags", "out of range (0 to 2147483647)");
    if (!IsStoredCount(filter_.dayCount)) return Fail("dayCount", "out of range (0 to 2147483646)");
    for (int32_t i = 0; i < filter_.mailboxes.Count(); ++i) {
      if (profile_.FindMailbox(filter_.mailboxes.At(i)) == nullptr) {
        return Fail("mailboxes[" + std::to_string(i) + "]", "no such mailbox");
      }
    }
    // Rules start at depth 0; each nested list is checked one level deeper.
    GString problem = Rules(filter_.rules, "rules", 0);
    if (!problem.IsEmpty()) return problem;
    for (int32_t i = 0; i < filter_.actions.Count(); ++i) {
      problem = Action(*filter_.actions[i], "actions[" + std::to_string(i) + "]");
      if (!problem.IsEmpty()) return problem;
    }
    return GString();
  }

 private:
  // Stores the path for the caller as well as returning it, so "rules[0].text" yields path
  // "rules[0].text" and the message "rules[0].text: ...".
  GString Fail(const std::string& path, const char* what) {
    path_ = path;
    return GString(path.c_str()) + ": " + what;
  }
  GString Fail(const std::string& path, const GString& what) { return Fail(path, what.Buffer()); }

  // The filter being checked counts too, so a rule or list action may name its own filter; circles
  // are found separately by FilterClosesACircle.
  bool FilterExists(const char* name) const {
    if (filter_.name.EqualsNoCase(name)) return true;
    for (const ConfigFilter* other : others_) {
      if (other->name.EqualsNoCase(name)) return true;
    }
    return false;
  }

  GString Text(const GString& text, const std::string& path) {
    if (text.Length() > kMaxText) return Fail(path, "the text is too long (at most 65535 bytes)");
    return GString();
  }

  GString Rules(const GPointerVector<ConfigFilter::Rule>& rules, const std::string& path, int depth) {
    // An empty list is accepted at any depth. A list at nesting level L (top level 0) is checked
    // with depth L, so with kMaxRuleDepth 3, lists at levels 0, 1 and 2 pass and a non-empty list
    // at level 3 is refused.
    if (rules.Count() > 0 && depth >= ConfigFilter::kMaxRuleDepth) return Fail(path, "rules nest too deeply");
    for (int32_t i = 0; i < rules.Count(); ++i) {
      // Each rule receives depth + 1, and Rule passes that same value on to its own child list.
      GString problem = Rule(*rules[i], path + "[" + std::to_string(i) + "]", depth + 1);
      if (!problem.IsEmpty()) return problem;
    }
    return GString();
  }

  GString Rule(const ConfigFilter::Rule& rule, const std::string& path, int depth) {
    if (!IsFilterRuleKind(rule.kind)) return Fail(path + ".kind", "not an operator or a match kind");
    if (rule.field < 0 || rule.field > ConfigFilter::kFieldDate) return Fail(path + ".field", "out of range (0 to 18)");
    if (rule.flags < 0) return Fail(path + ".flags", "out of range (0 to 2147483647)");
    if (!IsStoredCount(rule.matchCount)) return Fail(path + ".matchCount", "out of range (0 to 2147483646)");
    // The three texts are checked in this order, so an overlong text is reported before a later
    // one.
    for (const auto& [text, key] : {std::pair{&rule.text, ".text"}, std::pair{&rule.description, ".description"},
                                    std::pair{&rule.secondText, ".secondText"}}) {
      GString problem = Text(*text, path + key);
      if (!problem.IsEmpty()) return problem;
    }
    if (rule.kind == ConfigFilter::kRegex) {
      // Only the text of a regex rule is compiled; other kinds may hold any text within the length
      // limit.
      const GString problem = GString::PatternError(rule.text);
      if (!problem.IsEmpty()) return Fail(path + ".text", GString("invalid pattern: ") + problem);
    }
    if (rule.kind == ConfigFilter::kOtherFilter && !FilterExists(rule.text)) {
      return Fail(path + ".text", GString("no filter is named \"") + rule.text + "\"");
    }
    // Operators are exempt, as they match no field themselves.
    if (rule.field == ConfigFilter::kFieldHeader && !IsFilterOperator(rule.kind) && rule.secondText.IsEmpty()) {
      return Fail(path + ".secondText", "the name of the header is missing");
    }
    if (!IsFilterOperator(rule.kind) && rule.rules.Count() > 0) {
      return Fail(path + ".rules", "only rules of kind 1, 2, 11 and 37 hold rules");
    }
    // Children are checked after the rule's own fields, depth-first, so the first refusal is the
    // one nearest the start of the tree.
    return Rules(rule.rules, path + ".rules", depth);
  }

  GString Action(const ConfigFilter::Action& action, const std::string& path) {
    if (!IsFilterActionCode(action.code)) return Fail(path + ".code", "not an action");
    if (!IsFilterActionPart(action.part)) return Fail(path + ".part", "not a part to download (0, 1, 4 or 11)");
    if (action.flags < 0) return Fail(path + ".flags", "out of range (0 to 2147483647)");
    if (action.maxKB < 0) return Fail(path + ".maxKB", "out of range (0 to 2147483647)");
    GString problem = Text(action.text, path + ".text");
    if (!problem.IsEmpty()) return problem;
    // A list action's text must name this filter or one of the others, with case ignored.
    if (IsFilterListAction(action.code) && !FilterExists(action.text)) {
      return Fail(path + ".text", GString("no filter is named \"") + action.text + "\"");
    }
    if (action.code == ConfigFilter::kLabel && profile_.FindLabel(action.text) == nullptr) {
      return Fail(path + ".text", GString("no label is named \"") + action.text + "\"");
    }
    // Only emptiness is checked; the address text itself is not parsed.
    if (action.code == ConfigFilter::kForward && action.text.IsEmpty()) {
      return Fail(path + ".text", "the address is missing");
    }
    return GString();
  }

  const ConfigProfile& profile_;
  const ConfigFilter& filter_;
  const std::vector<const ConfigFilter*>& others_;
  std::string& path_;
};

// Serializes the filter through ConfigWriter with an encryption that leaves each text unchanged,
// so the bytes hold encrypted fields in plain form and do not depend on any key.
std::string Bytes(const ConfigFilter& filter) {
  class Plain : public IGEncryption {
   public:
    GError Encrypt(GString&) override { return GError(); }
    GError Decrypt(GString&) override { return GError(); }
  } plain;
  GStringBuffer buffer;
  GStringStream stream(&buffer);
  ConfigWriter writer(stream, plain);
  filter.Write(writer);
  // Built with an explicit length so that zero bytes in the written form do not cut the copy
  // short.
  return std::string(buffer.Buffer(), static_cast<size_t>(buffer.Length()));
}

}  // namespace

bool IsFilterRuleKind(int32_t kind) { return OneOf(kRuleKinds, kind); }
bool IsFilterActionCode(int32_t code) { return OneOf(kActionCodes, code); }
bool IsFilterActionPart(int32_t part) { return OneOf(kActionParts, part); }
bool IsFilterOperator(int32_t kind) {
  return kind == ConfigFilter::kAnd || kind == ConfigFilter::kOr || kind == ConfigFilter::kNot ||
         kind == ConfigFilter::kGroup;
}
bool IsFilterListAction(int32_t code) {
  // Accepts kAddThread and every code from kAddBranch through kIgnoreSender inclusive, so the
  // range depends on those constants' values.
  return code == ConfigFilter::kAddThread || (code >= ConfigFilter::kAddBranch && code <= ConfigFilter::kIgnoreSender);
}

GString CheckFilterRecord(const ConfigProfile& profile, const ConfigFilter& filter,
                          const std::vector<const ConfigFilter*>& others, std::string& path) {
  return Checker(profile, filter, others, path).Run();
}

bool FilterClosesACircle(const std::vector<const ConfigFilter*>& all, const ConfigFilter& start) {
  // Depth-first search over the filters each one refers to; seen keeps each filter from being
  // queued twice, so a circle that does not pass through start still ends.
  std::vector<const ConfigFilter*> seen{&start};
  std::vector<const ConfigFilter*> todo{&start};
  while (!todo.empty()) {
    const ConfigFilter* f = todo.back();
    todo.pop_back();
    for (const ConfigFilter* other : all) {
      if (!f->RefersTo(other->name)) continue;
      // This also catches start referring to itself directly.
      if (other == &start) return true;
      if (std::find(seen.begin(), seen.end(), other) == seen.end()) {
        seen.push_back(other);
        todo.push_back(other);
      }
    }
  }
  return false;
}

GString FilterUsedBy(const std::vector<const ConfigFilter*>& all, const ConfigFilter& filter) {
  for (const ConfigFilter* f : all) {
    // Skips the filter itself and any filter sharing its name, so a duplicate name does not report
    // itself as a user.
    if (f == &filter || f->name.EqualsNoCase(filter.name)) continue;
    // Rule references are asked via RefersTo before the lock is taken; list actions are then
    // scanned under the shared lock.
    if (f->RefersTo(filter.name)) return f->name;
    GSharedLockGuard hold(*f);
    for (const ConfigFilter::Action* a : f->actions) {
      if (IsFilterListAction(a->code) && a->text.EqualsNoCase(filter.name)) return f->name;
    }
  }
  return GString();
}

void RenameFilterReferences(const std::vector<ConfigFilter*>& list, const char* from, const char* to) {
  for (ConfigFilter* f : list) {
    // Rules are renamed by RenameReferences; only list actions whose text matches from, ignoring
    // case, are changed here, under the exclusive lock.
    f->RenameReferences(from, to);
    GLockGuard hold(*f);
    for (ConfigFilter::Action* action : f->actions) {
      if (IsFilterListAction(action->code) && action->text.EqualsNoCase(from)) action->text = to;
    }
  }
}

void CopyFilterRecord(const ConfigFilter& from, ConfigFilter& to) {
  // Copying a filter onto itself would clear its rules and actions before reading them, so it
  // returns at once.
  if (&from == &to) return;
  GPointerVector<ConfigFilter::Rule> rules;
  GPointerVector<ConfigFilter::Action> actions;
  {
    // The copies are made under from's shared lock alone, which is released before to's exclusive
    // lock is taken, so the two locks are never held together.
    GSharedLockGuard hold(from);
    for (const ConfigFilter::Rule* r : from.rules) rules.Add(r->Clone());
    for (const ConfigFilter::Action* a : from.actions) actions.Add(new ConfigFilter::Action(*a));
  }
  GLockGuard hold(to);
  to.name = from.name;
  to.flags = from.flags;
  to.dayCount = from.dayCount;
  // Mailboxes, rules and actions are replaced, not merged.
  to.mailboxes.RemoveAll();
  for (int32_t i = 0; i < from.mailboxes.Count(); ++i) to.mailboxes.Add(from.mailboxes.At(i));
  to.rules.RemoveAll();
  to.actions.RemoveAll();
  // The copies change owner.
  rules.SetOwnsItems(false);
  actions.SetOwnsItems(false);
  for (ConfigFilter::Rule* r : rules) to.rules.Add(r);
  for (ConfigFilter::Action* a : actions) to.actions.Add(a);
}

// Compares the serialized forms, so two filters that write the same bytes are equal even if they
// differ in ways Write does not store.
bool SameFilterRecord(const ConfigFilter& a, const ConfigFilter& b) { return Bytes(a) == Bytes(b); }
