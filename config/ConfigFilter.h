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

#include <cstdint>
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

  class Rule : public GLock {
   public:
    Rule() = default;

    bool Read(ConfigReader& reader, int32_t depth);
    bool Write(ConfigWriter& writer) const;

    int32_t field = 0;
    int32_t kind = 0;
    GString text;
    int32_t flags = 1;
    GString description;
    GString secondText;
    platform::SystemTime lastMatch;
    int32_t matchCount = 0;
    GPointerVector<Rule> rules;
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

  bool Read(ConfigReader& reader);
  // Takes the filter's lock while writing.
  bool Write(ConfigWriter& writer) const;

  int32_t dayCount = 0;
  GStringVector mailboxes;
  GPointerVector<Rule> rules;
  GPointerVector<Action> actions;
};
