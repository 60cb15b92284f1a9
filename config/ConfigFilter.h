// ConfigFilter: a named tree of rules and a list of actions, attached to a
// set of mailboxes. This file holds the records and their storage; each
// filter and each rule carries its own lock, taken by whoever reads or
// changes them while other threads may.
//
// File records:
//   filter: Str name, Int32 flags, Int32 day count, Int32 n + n x Str mailbox
//           names, Int32 n + n x rule, Int32 n + n x action;
//   rule:   Int32 field, Int32 kind, Str text, Int32 flags, Str description,
//           Str second text, Time last match, Int32 match count,
//           Int32 n + n x rule (sub-rules);
//   action: Int32 part, Int32 code, Str text, Int32 flags, Int32 max KB.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config/ConfigObject.h"
#include "foundation/GLock.h"
#include "foundation/GPointerVector.h"
#include "foundation/GStringVector.h"
#include "platform/Time.h"

class ConfigProfile;
class ConfigReader;
class ConfigWriter;
class GContactList;
class GInternetMessage;

// Results of evaluating a filter or a rule. A caller that gets
// kFilterNeedsHeaders or kFilterNeedsBody fetches that part and asks again.
enum : int32_t {
  kFilterFalse = 0,
  kFilterTrue = 1,
  kFilterNoMessage = 2,
  kFilterNeedsHeaders = 3,
  kFilterNeedsBody = 4,
};

// The message as the caller has it so far.
struct FilterInput {
  const GInternetMessage* message = nullptr;  // an index entry or a parsed header; nullptr: none
  bool hasHeaders = false;                    // message holds the whole parsed header block
  const GString* body = nullptr;              // the body text (UTF-8) once fetched
  const GStringVector* attachmentNames = nullptr;  // fetched with the body
};

// What evaluation needs besides the message.
struct FilterContext {
  ConfigProfile* profile = nullptr;           // other filters by name, the configured senders
  const GContactList* addressBook = nullptr;  // nullptr: no address is in the address book
  platform::SystemTime now{};                 // ages and match times
  GStringVector* notes = nullptr;             // why a rule could not be evaluated, for the log
};

class ConfigFilter : public ConfigObject, public GLock {
 public:
  static constexpr const char* kKindKey = "filter";

  // Flag values of a filter.
  static constexpr int32_t kFlagEnabled = 1;
  static constexpr int32_t kFlagListFilter = 32;
  static constexpr int32_t kFlagContinue = 128;

  // Rules nest no deeper than this in a file; a deeper tree is taken as
  // damage (it could only come from a broken file and would exhaust the stack).
  static constexpr int32_t kMaxRuleDepth = 64;

  // Rule flag values.
  static constexpr int32_t kRuleNew = 1;            // set on every new rule
  static constexpr int32_t kRuleNot = 2;            // the result is inverted
  static constexpr int32_t kRulePredefinedNot = 8;  // with kRuleNot on a predefined filter's rule
  static constexpr int32_t kRuleNotCompared = 16;   // ignored when two rules are compared

  // Codes of the one code space of operators, match kinds and actions.
  enum Code : int32_t {
    kAnd = 1, kOr = 2, kPhrase = 3, kRegex = 4, kDownloadKeep = 5, kDownloadDelete = 6, kDeleteAtServer = 7,
    kAnyWord = 8, kAllWords = 9, kKnownAddress = 10, kNot = 11, kDoNotDownload = 12, kAddThread = 13,
    kAlwaysTrue = 14, kAlwaysFalse = 15, kAddBranch = 16, kIgnoreThread = 17, kIgnoreBranch = 18,
    kAddSender = 19, kIgnoreSender = 20, kAddress = 21, kWildcard = 22, kOtherFilter = 23, kMailboxAction = 24,
    kInAddressBook = 25, kConfiguredSender = 26, kMarkRead = 27, kLabel = 28, kDownloadToCache = 29,
    kDeleteFromCache = 30, kForward = 31, kGreater = 32, kLess = 33, kExactPhrase = 34, kMarkUnread = 35,
    kInGroup = 36, kGroup = 37, kGroupEnd = 38,
  };
  // Rule fields.
  enum Field : int32_t {
    kFieldNone = 0, kFieldPreview = 1, kFieldSubject = 2, kFieldBody = 3, kFieldWhole = 4, kFieldSender = 5,
    kFieldToOrCc = 6, kFieldSubjectOrBody = 7, kFieldIdOrReferences = 8, kFieldTo = 9, kFieldCc = 10,
    kFieldHeader = 11, kFieldAttachmentName = 12, kFieldSizeKB = 13, kFieldMessageId = 14,
    kFieldReferences = 15, kFieldAgeDays = 16, kFieldNewsgroups = 17, kFieldDate = 18,
  };
  // Filter kind-23 references are followed this deep at most; deeper (or
  // back to a filter already being evaluated) gives false and a note.
  static constexpr int32_t kMaxFilterDepth = 16;

  // The "#id#text" of a code, "" for one outside the table.
  static const char* CodeText(int32_t code);
  // The "#id#text" of a rule field ("" for none); a code above 17 gives
  // "#72350#(ignoto {1})" for the caller to fill with the code.
  static const char* FieldText(int32_t field);
  static constexpr const char* kTextUnknownField = "#72350#(ignoto {1})";

  class Rule : public GLock {
   public:
    Rule() = default;
    ~Rule() override;

    bool Read(ConfigReader& reader, int32_t depth);
    bool Write(ConfigWriter& writer) const;

    // Same text, kind and field, the same flags but for value 16, and equal
    // sub-rules in the same order (match counts and texts shown do not count).
    bool Equals(const Rule& other) const;
    // A copy of the whole tree, counts included.
    Rule* Clone() const;

    int32_t field = 0;
    int32_t kind = 0;
    GString text;
    int32_t flags = 1;
    GString description;
    GString secondText;
    platform::SystemTime lastMatch;
    int32_t matchCount = 0;
    GPointerVector<Rule> rules;

    // What evaluation takes from the kind and text (the pattern as compared,
    // its words, its parsed form), made on first use and made again whenever
    // the kind or text has changed since. Evaluating threads share it.
    struct Derived;
    const Derived& DerivedFor(bool convertPattern) const;

   private:
    mutable std::atomic<const Derived*> derived_{nullptr};
    mutable std::mutex derivedGuard_;
    // Earlier forms stay until the rule goes: another thread may still read one.
    mutable std::vector<const Derived*> retired_;
  };

  struct Action {
    bool Read(ConfigReader& reader);
    bool Write(ConfigWriter& writer) const;

    int32_t part = 0;
    int32_t code = 0;
    GString text;
    int32_t flags = 1;
    int32_t maxKB = 0;
  };

  explicit ConfigFilter(const char* filterName = "") : ConfigObject(kKindKey, filterName) { flags = kFlagEnabled; }

  // Whether the filter is enabled and names mailboxName (ignoring case) in
  // its mailbox list.
  bool AppliesTo(const char* mailboxName) const;

  // The result code of this filter for a message of mailboxName (nullptr:
  // any mailbox); counts the matches of the rules that matched.
  int32_t Matches(const char* mailboxName, const FilterInput& input, const FilterContext& context);

  // What Explain found: the rules that decided the result, from the top-level
  // rule down to the one whose own test decided (each a description), and
  // the notes of rules that could not be evaluated.
  struct Explanation {
    int32_t result = kFilterFalse;
    GStringVector path;
  };
  // Evaluates as Matches does, without counting matches (nothing in the
  // filter changes), and tells why.
  int32_t Explain(const char* mailboxName, const FilterInput& input, const FilterContext& context,
                  Explanation& explanation);

  // The text a rule is shown with: its own description when it has one,
  // else one made of its field, kind and text. profile localises the
  // "#id#" texts (nullptr: the built-in texts).
  static GString Describe(const Rule& rule, const ConfigProfile* profile);

  // Whether a rule of kind 23 anywhere in the tree names filterName (ignoring case).
  bool RefersTo(const char* filterName) const;
  // Gives every kind-23 rule that names oldName (ignoring case) the name
  // newName; returns how many were changed.
  int32_t RenameReferences(const char* oldName, const char* newName);

  bool Read(ConfigReader& reader);
  // Takes the filter's lock while writing.
  bool Write(ConfigWriter& writer) const;

  // Tells this filter from any other that ever was, even one made later at
  // the same address.
  uint64_t Serial() const { return serial_; }

  // Moves on whenever any filter's lock is held exclusively, as every change
  // of a filter holds it: while it stands still, no filter has changed.
  static uint64_t Changes() { return changes_.load(std::memory_order_acquire); }

  int32_t dayCount = 0;
  GStringVector mailboxes;
  GPointerVector<Rule> rules;
  GPointerVector<Action> actions;

 protected:
  void OnExclusiveHold() override { changes_.fetch_add(1, std::memory_order_release); }

 private:
  static uint64_t NextSerial();
  static std::atomic<uint64_t> changes_;
  const uint64_t serial_ = NextSerial();
};

// The filters of a profile made ready for one pass over many messages of a
// mailbox: each filter's rules copied once with their patterns prepared, the
// copy kept while the filter's lock shows no exclusive hold since (any change
// takes one), and each message's fields taken once for all the filters.
// MatchingFilters answers as ConfigProfile::MatchingFilters does; a filter
// whose answer is true, or that has something to note, is evaluated itself
// under its lock, so match counts and notes are as they always were.
// One thread at a time uses a plan.
class FilterPlan {
 public:
  // mailboxName nullptr: any mailbox.
  FilterPlan(ConfigProfile& profile, const char* mailboxName);
  ~FilterPlan();
  FilterPlan(const FilterPlan&) = delete;
  FilterPlan& operator=(const FilterPlan&) = delete;

  int32_t MatchingFilters(const FilterInput& input, const FilterContext& context,
                          std::vector<ConfigFilter*>& matching);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
