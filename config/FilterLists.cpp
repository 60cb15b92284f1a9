// The profile's filter list: list-filter actions, the predefined filters,
// renaming a filter and the filters that refer to one.
#include <memory>
#include <vector>

#include "config/ConfigProfile.h"
#include "config/FilterRecord.h"
#include "message/GInternetMessage.h"

namespace {

using Rule = ConfigFilter::Rule;
using Action = ConfigFilter::Action;

// A list action code's target filters take this kind of rule; false for a
// code that is no list action.
bool RuleForListAction(const ConfigProfile& profile, int32_t code, const GInternetMessage& message, Rule& rule) {
  // The subject is read once, up front, because both the thread and the branch rule descriptions
  // quote it.
  const GString subject = message.subject.TextAsSystem();
  switch (code) {
    case ConfigFilter::kAddSender:
    case ConfigFilter::kIgnoreSender: {
      const GString from = message.from.TextAsSystem();
      rule.field = ConfigFilter::kFieldSender;
      rule.kind = ConfigFilter::kAddress;
      // The rule text is only the address taken from the From text, while the description shows
      // the whole From text.
      rule.text = GInternetMessage::ExtractAddress(from);
      rule.description = GString::Format(profile.Localise(ConfigProfile::kTextSenderRule), from);
      return true;
    }
    case ConfigFilter::kAddThread:
    case ConfigFilter::kIgnoreThread: {
      // The thread's root: the first identifier of References, else the
      // message's own Message-ID.
      GStringVector ids;
      GInternetMessage::SplitMessageIds(message.references, ids);
      rule.field = ConfigFilter::kFieldIdOrReferences;
      rule.kind = ConfigFilter::kPhrase;
      // With References holding identifiers A then B, the rule text is A; with no References, it
      // is the message's own Message-ID.
      rule.text = ids.Count() > 0 ? GString(ids.At(0)) : message.messageId;
      rule.description = GString::Format(profile.Localise(ConfigProfile::kTextThreadRule), subject);
      return true;
    }
    case ConfigFilter::kAddBranch:
    case ConfigFilter::kIgnoreBranch:
      rule.field = ConfigFilter::kFieldIdOrReferences;
      rule.kind = ConfigFilter::kPhrase;
      // Unlike the thread case, this uses the message's own identifier rather than the root of its
      // thread.
      rule.text = message.messageId;
      rule.description = GString::Format(profile.Localise(ConfigProfile::kTextBranchRule), subject);
      return true;
    default:
      return false;
  }
}

Action* NewAction(int32_t code, const char* text = "") {
  auto* action = new Action();
  action->code = code;
  action->text = text;
  return action;
}

}  // namespace

bool ConfigProfile::ApplyListAction(const char* filterName, int32_t code, const GInternetMessage& message,
                                    bool remove) {
  // The rule is built before the list lock is taken, so no lock is held while the message text is
  // read.
  auto rule = std::make_unique<Rule>();
  // A code that is no list action returns false before any filter lookup.
  if (!RuleForListAction(*this, code, message, *rule)) return false;
  // The list lock is kept to the end, so the target stays in the list while its rules change.
  GLockGuard list(filters);
  ConfigFilter* target = FindFilter(filterName);
  if (target == nullptr) return false;
  // A message without a sender address or an identifier gives no rule: an
  // empty text would make a rule that every message matches.
  if (rule->text.IsEmpty()) return true;
  GLockGuard hold(*target);
  if (remove) {
    // The loop walks backwards so that DeleteAt does not shift the entries still to be visited; it
    // deletes every equal rule, duplicates included.
    for (int32_t i = target->rules.Count() - 1; i >= 0; --i) {
      if (target->rules[i]->Equals(*rule)) target->rules.DeleteAt(i);
    }
    return true;
  }
  // Adding a rule that is already present changes nothing and still returns true.
  for (const Rule* existing : target->rules) {
    if (existing->Equals(*rule)) return true;
  }
  // The rules list takes the rule only when Add reports a non-negative index; otherwise the
  // unique_ptr frees it.
  if (target->rules.Add(rule.get()) >= 0) rule.release();
  return true;
}

// Returns how many filters were added. An entry is created only when its bit is in mask and no
// filter already has its localised name, so repeated calls add nothing twice. For example, mask 3
// creates at most the entries with bits 1 and 2.
int32_t ConfigProfile::CreatePredefinedFilters(int32_t mask) {
  struct Predefined {
    const char* name;
    int32_t bit;
    bool news;
    int32_t field;  // of the one rule; 0 for none
    int32_t kind;
    const char* text;
    int32_t ruleFlags;
    int32_t dayCount;
  };
  static constexpr const char* kFollowName = "#42285#Newsgroup - Discussioni da seguire";
  const Predefined table[] = {
      {"#42340#Posta - Anti-virus", 64, false, ConfigFilter::kFieldAttachmentName, ConfigFilter::kAnyWord,
       ".bat .cmd .com .exe .inf .js .lnk .pif .reg .scr .url .vbs .wsh", ConfigFilter::kRuleNew, 0},
      {"#42265#Posta - Mittenti bloccati", 1, false, 0, 0, "", 0, 0},
      {"#42270#Posta - Mittenti sconosciuti", 2, false, ConfigFilter::kFieldSender, ConfigFilter::kKnownAddress, "",
       ConfigFilter::kRuleNew | ConfigFilter::kRuleNot | ConfigFilter::kRulePredefinedNot, 0},
      {"#42275#Newsgroup - Mittenti bloccati", 4, true, 0, 0, "", 0, 0},
      {"#42280#Newsgroup - Risposte ai miei messaggi", 8, true, ConfigFilter::kFieldSender,
       ConfigFilter::kConfiguredSender, "", ConfigFilter::kRuleNew, 0},
      {kFollowName, 16, true, 0, 0, "", 0, 30},
      {"#42290#Newsgroup - Discussioni da ignorare", 32, true, 0, 0, "", 0, 30},
  };
  int32_t added = 0;
  GLockGuard list(filters);
  for (size_t i = 0; i < std::size(table); ++i) {
    const Predefined& p = table[i];
    const GString name = Localise(p.name);
    if ((mask & p.bit) == 0 || FindFilter(name) != nullptr) continue;
    auto filter = std::make_unique<ConfigFilter>(name);
    filter->dayCount = p.dayCount;
    // An entry with field 0 gets no rule and is marked as a list filter instead; ApplyListAction
    // later fills its rules.
    if (p.field != 0) {
      auto* rule = new Rule();
      rule->field = p.field;
      rule->kind = p.kind;
      rule->text = p.text;
      rule->flags = p.ruleFlags;
      filter->rules.Add(rule);
    } else {
      filter->flags |= ConfigFilter::kFlagListFilter;
    }
    // These checks use positions in the table. Index 4 is the entry with kConfiguredSender, and
    // its kAddBranch action targets the kFollowName filter. Index 5 is that kFollowName entry.
    // Reordering the table changes which filters get these actions.
    if (i == 4) {
      filter->actions.Add(NewAction(ConfigFilter::kMailboxAction));
      filter->actions.Add(NewAction(ConfigFilter::kAddBranch, Localise(kFollowName)));
    } else if (i == 5) {
      filter->actions.Add(NewAction(ConfigFilter::kMailboxAction));
    } else {
      filter->actions.Add(NewAction(ConfigFilter::kDoNotDownload));
    }
    // Only active mailboxes that sync a list, the full message or a preview are attached. News
    // entries take NNTP mailboxes; the others take remote mail ones.
    for (const ConfigMailbox* m : mailboxes) {
      const bool downloads = (m->syncOptions & (ConfigMailbox::kSyncList | ConfigMailbox::kSyncFull |
                                                ConfigMailbox::kSyncPreview)) != 0;
      if (!m->active || !downloads) continue;
      if (p.news ? m->IsNntp() : m->IsRemoteMail()) filter->mailboxes.Add(m->name);
    }
    if (filters.Add(filter.get()) >= 0) {
      filter.release();
      ++added;
    }
  }
  return added;
}

// Returns an empty string on success, or else a message; on any error the name is left unchanged.
// Renaming a filter to its own current name passes the duplicate check.
GString ConfigProfile::RenameFilter(ConfigFilter& filter, const char* newName) {
  const GString to(newName != nullptr ? newName : "");
  if (to.IsEmpty()) return "a filter needs a name";
  if (to.Length() > 65535) return "the name is too long (at most 65535 bytes)";
  GLockGuard list(filters);
  const ConfigFilter* other = FindFilter(to);
  if (other != nullptr && other != &filter) return "a filter of that name exists already";
  GString from;
  {
    // The filter's own lock covers only the name swap. References in other filters are updated
    // afterwards, still under the list lock.
    GLockGuard hold(filter);
    from = filter.name;
    filter.name = to;
  }
  std::vector<ConfigFilter*> all;
  for (ConfigFilter* f : filters) all.push_back(f);
  RenameFilterReferences(all, from, to);
  return GString();
}

void ConfigProfile::FiltersReferringTo(const char* filterName, GStringVector& names) const {
  GLockGuard list(filters);
  for (const ConfigFilter* f : filters) {
    // Matching names are appended to names without clearing it first.
    if (f->RefersTo(filterName)) names.Add(f->name);
  }
}
