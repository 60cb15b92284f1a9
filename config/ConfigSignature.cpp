/*
 * Finds a sender by address under the vector's lock, preferring one whose full name also matches.
 */
#include "config/ConfigSignature.h"

ConfigSignature* ConfigSignature::FindByAddress(const GPointerVector<ConfigSignature>& senders, const char* name,
                                                const char* address) {
  if (address == nullptr) return nullptr;
  GLockGuard hold(senders);
  ConfigSignature* first = nullptr;
  for (ConfigSignature* sender : senders) {
    // Null entries are skipped; with a null name the first address match wins.
    if (sender == nullptr || !sender->email.EqualsNoCase(address)) continue;
    if (name != nullptr && sender->fullName == name) return sender;
    if (first == nullptr) first = sender;
  }
  return first;
}
