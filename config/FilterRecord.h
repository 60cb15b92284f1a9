// FilterRecord: the checks and list changes of filter records that every
// front end shares (the orbel filter command and the filter windows), so a
// filter refused by one is refused by the other with the same words.
//
// A refusal names the field as a path into the filter's JSON form
// ("rules[0].rules[1].text", "actions[2].code", "mailboxes[0]", "name").
#pragma once

#include <string>
#include <vector>

#include "config/ConfigFilter.h"
#include "foundation/GString.h"

class ConfigProfile;

// The operator and match kinds a rule may have, the action codes and the
// parts an action may download.
bool IsFilterRuleKind(int32_t kind);
bool IsFilterActionCode(int32_t code);
bool IsFilterActionPart(int32_t part);
// Kinds 1, 2, 11 and 37: the rules that hold rules.
bool IsFilterOperator(int32_t kind);
// Actions that add a rule to the filter their text names (13, 16 to 20).
bool IsFilterListAction(int32_t code);

// Checks filter as a member of a list holding it and others (the other
// filters of that list, without filter itself): the name is set and unused
// among others, the mailboxes exist in profile, every rule and action is
// whole (known kinds and codes, a valid pattern, an existing filter or label
// named, a header name for the header field). "" when it is sound, else the
// reason with path set to the field.
GString CheckFilterRecord(const ConfigProfile& profile, const ConfigFilter& filter,
                          const std::vector<const ConfigFilter*>& others, std::string& path);

// Whether following the kind-23 rules from start through all (which holds
// start) leads back to start.
bool FilterClosesACircle(const std::vector<const ConfigFilter*>& all, const ConfigFilter& start);

// The name of the first filter of all (other than filter) whose rules or
// list actions name filter; "" when none does.
GString FilterUsedBy(const std::vector<const ConfigFilter*>& all, const ConfigFilter& filter);

// Gives every kind-23 rule and list action in list that names from
// (ignoring case) the name to. Locks each filter while changing it.
void RenameFilterReferences(const std::vector<ConfigFilter*>& list, const char* from, const char* to);

// Copies every stored value of from into to (name, flags, day count,
// mailboxes, rules with their counts, actions), under to's lock.
void CopyFilterRecord(const ConfigFilter& from, ConfigFilter& to);

// Whether two filters would be written to the file as the same bytes.
bool SameFilterRecord(const ConfigFilter& a, const ConfigFilter& b);
