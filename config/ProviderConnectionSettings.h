// The connection settings of a provider that the configuration file has no
// room for: an extra file of trusted certificate authorities and the user's
// explicit acceptance of a server certificate that cannot be verified. They
// live in the application profile (Orbel.ini), section "Provider." followed
// by the provider's name, keys "CaFile", "AcceptUnverified" (1 or 0) and
// "Pop3StartTls" / "ImapStartTls" (1: a plain connection is upgraded with
// STLS / STARTTLS, and fails rather than go on in clear), where the mailbox
// agents read them when they are made.
#pragma once

#include "foundation/GString.h"

struct ProviderConnectionSettings {
  static constexpr const char* kSectionPrefix = "Provider.";
  static constexpr const char* kKeyCaFile = "CaFile";
  static constexpr const char* kKeyAcceptUnverified = "AcceptUnverified";
  static constexpr const char* kKeyPop3StartTls = "Pop3StartTls";
  static constexpr const char* kKeyImapStartTls = "ImapStartTls";
  // The profile reader cuts values to 1023 bytes.
  static constexpr int32_t kMaxCaFile = 1023;

  GString caFile;
  bool acceptUnverified = false;
  bool pop3StartTls = false;
  bool imapStartTls = false;

  bool operator==(const ProviderConnectionSettings& o) const {
    return caFile == o.caFile && acceptUnverified == o.acceptUnverified && pop3StartTls == o.pop3StartTls &&
           imapStartTls == o.imapStartTls;
  }

  // The values of providerName in the profile at profilePath (defaults when
  // the file, section or key is missing).
  static ProviderConnectionSettings Read(const char* profilePath, const char* providerName);
  // "" when the values can be stored, else why not (a path with a line end
  // or too long for the profile reader).
  GString Check() const;
  // Stores the keys in the provider's section, leaving every other line
  // of the file as it was (the section is added when missing). The file is
  // written beside and renamed over the old one: on failure it stays as it
  // was and error says why.
  bool Write(const char* profilePath, const char* providerName, GString& error) const;
  // Moves the keys of a renamed provider to its new section.
  static bool Rename(const char* profilePath, const char* oldName, const char* newName, GString& error);
};
