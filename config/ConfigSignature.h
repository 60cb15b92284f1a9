// ConfigSignature: a sender, an identity the user writes as, with its own
// signature. The alias is the record's name. File record: Str alias, Str full
// name, Str e-mail, Bool8 auto-signature and Str signature (from version
// 18), Int32 flags (from 46), NameRef provider (from 49).
#pragma once

#include "config/ConfigObject.h"
#include "foundation/GPointerVector.h"

class ConfigSignature : public ConfigObject {
 public:
  static constexpr const char* kKindKey = "sender";

  explicit ConfigSignature(const char* alias = "") : ConfigObject(kKindKey, alias) {}

  GString fullName;
  GString email;
  bool autoSignature = false;
  GString signature;
  GString provider;  // name of the provider to send with; "" for none

  // The sender whose e-mail equals address (ignoring case) and whose full name
  // equals name; otherwise the first whose e-mail equals address; else null.
  static ConfigSignature* FindByAddress(const GPointerVector<ConfigSignature>& senders, const char* name,
                                        const char* address);
};
