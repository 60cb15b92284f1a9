// Filter evaluation: the rule tree against one message.
#include "config/ConfigFilter.h"
#include "config/ConfigProfile.h"

int32_t ConfigFilter::Matches(const char*, const FilterInput&, const FilterContext&) { return kFilterFalse; }

int32_t ConfigProfile::MatchingFilters(const char*, const FilterInput&, const FilterContext&,
                                       std::vector<ConfigFilter*>& matching, const std::vector<ConfigFilter*>*) {
  matching.clear();
  return kFilterFalse;
}

bool ConfigProfile::ApplyListAction(const char*, int32_t, const GInternetMessage&, bool) { return false; }
