/*
 * Checks edited providers, mailboxes and senders and returns the first problem as a field name
 * with a message; an empty ConfigFieldError means every check passed. Because each check returns
 * at once, the order of the tests decides which problem is reported. Helper functions build field
 * names such as "smtp-port", parse bounded integers, and turn minutes or kilobytes into seconds or
 * bytes without overflow. The disk and memory cache levels are checked against
 * ConfigMailbox::kCacheLevels. The copy functions move values field by field; CopyMailboxValues
 * calls CopyMailboxSettings and then adds the kind, name, counters and message ranges.
 */
#include "config/ConfigRecordChecks.h"

#include "config/ConfigProfile.h"

namespace configcheck {

namespace {

ConfigFieldError Error(const char* field, const GString& message) {
  ConfigFieldError e;
  e.field = field;
  e.message = message;
  return e;
}

// what is pasted directly before kCommandUnsafeText, so callers end it with a space: "the value
// holds a CR, LF or NUL byte...".
GString Unsafe(const char* what) { return GString(what) + ConfigProvider::kCommandUnsafeText; }

}  // namespace

const char* ServicePrefix(ConfigProvider::Service service) {
  switch (service) {
    case ConfigProvider::kPop3: return "pop3";
    case ConfigProvider::kImap4: return "imap";
    case ConfigProvider::kSmtp: return "smtp";
    // The default branch covers kNntp and any other value.
    default: return "nntp";
  }
}

GString ServiceField(ConfigProvider::Service service, const char* what) {
  // For example, kSmtp with "port" gives "smtp-port", the same form CommandUnsafeField returns.
  return GString(ServicePrefix(service)) + "-" + what;
}

bool ParseInt(const char* text, int64_t low, int64_t high, int32_t& value) {
  // On every failure, value is left unchanged.
  if (text == nullptr) return false;
  const char* p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // Rejects both "" and a lone "-".
  if (*p == 0) return false;
  int64_t v = 0;
  for (; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Stops once the magnitude passes 2^31, which keeps a long digit string from overflowing
    // int64. 2^31 itself is allowed, so "-2147483648" parses to the int32 minimum.
    if (v > 0x7FFFFFFFLL + 1) return false;
  }
  if (negative) v = -v;
  // The range is tested in int64 before narrowing, so low and high must lie within int32 for the
  // cast to keep the value.
  if (v < low || v > high) return false;
  value = static_cast<int32_t>(v);
  return true;
}

ConfigFieldError CheckProvider(const ConfigProvider& provider, const ConfigProvider* original) {
  // When there is no original, a new provider serves as the before state: every service enabled
  // with an empty host.
  const ConfigProvider defaults;
  const ConfigProvider& before = original != nullptr ? *original : defaults;
  if (provider.name.Length() > kMaxText) return Error("name", kTextTooLong);
  // Services are checked in enum order, so a POP3 problem is reported before an IMAP4 one.
  static const ConfigProvider::Service kOrder[] = {ConfigProvider::kPop3, ConfigProvider::kImap4,
                                                   ConfigProvider::kSmtp, ConfigProvider::kNntp};
  for (ConfigProvider::Service s : kOrder) {
    const ConfigProvider::ServiceRecord& r = provider.Get(s);
    if (r.host.Length() > kMaxText) return Error(ServiceField(s, "host"), kTextTooLong);
    if (r.user.Length() > kMaxText) return Error(ServiceField(s, "user"), kTextTooLong);
    if (r.password.Length() > kMaxPassword) return Error(ServiceField(s, "password"), kTextPasswordTooLong);
    if (r.port < 1 || r.port > 65535) {
      return Error(ServiceField(s, "port"), GString("\"") + GString(r.port) + "\" is not a port number (1-65535)");
    }
    if (r.maxConnections < 0) {
      return Error(ServiceField(s, "max-connections"), "the number of connections is 0 (no limit) or more");
    }
    // Checks host, user and password, and returns a field already named like "pop3-user".
    if (const char* field = provider.CommandUnsafeField(s)) return Error(field, Unsafe("the value "));
    // Only the edit that leaves an enabled service without a host (its host
    // emptied, or the service turned on) is refused: a new provider's
    // services start enabled without one.
    const ConfigProvider::ServiceRecord& old = before.Get(s);
    // With a new provider (old enabled, empty host), a service left enabled without a host passes.
    // If the original host "mail" is emptied, or a disabled service is turned on with no host, the
    // check fails.
    if (r.enabled && r.host.IsEmpty() && (!old.enabled || !old.host.IsEmpty())) {
      return Error(ServiceField(s, "host"), "an enabled service needs its server's host name");
    }
  }
  return ConfigFieldError();
}

int32_t WithCheckMode(int32_t syncOptions, int32_t mode) {
  // Clears the three sync-mode bits and ORs in mode unmasked, so any other bits in mode are set
  // too.
  return (syncOptions & ~(ConfigMailbox::kSyncList | ConfigMailbox::kSyncFull | ConfigMailbox::kSyncPreview)) | mode;
}

bool IntervalFromMinutes(int64_t minutes, int32_t& seconds) {
  // The limit 0x7FFFFFFF/60 = 35791394 keeps the product at 2147483640 or less, which fits int32;
  // seconds is untouched on failure.
  if (minutes < 0 || minutes > 0x7FFFFFFF / 60) return false;
  seconds = static_cast<int32_t>(minutes * 60);
  return true;
}

bool LimitFromKilobytes(int64_t kilobytes, int32_t& bytes) {
  // The limit 2097151 KB gives at most 2147482624 bytes, which fits int32.
  if (kilobytes < 0 || kilobytes > 0x7FFFFFFF / 1024) return false;
  bytes = static_cast<int32_t>(kilobytes * 1024);
  return true;
}

bool ValidDiskLevel(const ConfigMailbox& mailbox, int32_t level) {
  // The first table entry with a matching level decides; a level not in the table is invalid.
  for (const ConfigMailbox::CacheLevel& c : ConfigMailbox::kCacheLevels) {
    if (c.level == level) return c.disk && (!mailbox.IsFolder() || c.folders);
  }
  return false;
}

bool ValidMemoryLevel(int32_t level) {
  for (const ConfigMailbox::CacheLevel& c : ConfigMailbox::kCacheLevels) {
    if (c.level == level) return c.memory;
  }
  return false;
}

ConfigFieldError CheckMailbox(const ConfigProfile& profile, const ConfigMailbox& m) {
  struct Text {
    const char* field;
    const GString& value;
  };
  // The uri is reported as "url" for RSS channels and as "path" otherwise, matching the later
  // checks at 343 and 344.
  const Text texts[] = {{"name", m.name},          {"account", m.account},       {"server-mailbox", m.serverMailbox},
                        {m.IsRss() ? "url" : "path", m.uri}, {"download-to", m.downloadFolder},
                        {"sender", m.sender},      {"save-copy-in", m.saveCopyIn}};
  for (const Text& t : texts) {
    if (t.value.Length() > kMaxText) return Error(t.field, kTextTooLong);
  }
  if (m.password.Length() > kMaxPassword) return Error("password", kTextPasswordTooLong);
  if (m.checkInterval < 0) return Error("interval", "the interval is 0 (never) or more minutes");
  if (m.downloadLimit < 0) return Error("download-limit", "the limit is 0 (no limit) or more KB");
  if (!ValidDiskLevel(m, m.cacheDiskLevel)) {
    return Error("cache-disk", m.IsFolder() ? "the level is 0, 10 or 20 for a folder" : "the level is 0, 10, 20 or 90");
  }
  if (!ValidMemoryLevel(m.cacheMemoryLevel)) return Error("cache-memory", "the level is 0 or 20");
  if (m.cacheCountersLevel < 0 || m.cacheCountersLevel > 2) return Error("cache-counters", "the value is 0, 1 or 2");
  // -1 is the lowest value accepted.
  if (m.cacheCapacity < -1) return Error("cache-capacity", "a number of messages (-1 = all)");
  if (m.IsRss() && m.uri.IsEmpty()) return Error("url", "an RSS channel needs its address");
  if ((m.IsDbx() || m.IsMbox()) && m.uri.IsEmpty()) return Error("path", "the mailbox file is missing");
  // The pointer must be one of the profile's own providers; a pointer not in that list fails
  // IndexOf just like a null one.
  if (m.NeedsProvider() && (m.provider == nullptr || profile.providers.IndexOf(m.provider) < 0)) {
    return Error("provider", profile.Localise(ConfigProfile::kTextProviderNotFound));
  }
  if (m.IsNntp() && m.account.IsEmpty()) return Error("account", "the newsgroup name is missing");
  if (m.downloadToFolder && m.downloadFolder.IsEmpty()) return Error("download-to", "the folder is missing");
  // An empty sender is allowed; a non-empty one must name an existing alias.
  if (!m.sender.IsEmpty() && profile.FindSender(m.sender) == nullptr) return Error("sender", "no sender has that alias");
  if (const char* field = m.CommandUnsafeField()) return Error(field, Unsafe("the value "));
  return ConfigFieldError();
}

ConfigFieldError CheckSender(const ConfigProfile& profile, const ConfigSignature& s) {
  struct Text {
    const char* field;
    const GString& value;
  };
  const Text texts[] = {{"alias", s.name}, {"name", s.fullName}, {"email", s.email}, {"signature", s.signature}};
  for (const Text& t : texts) {
    if (t.value.Length() > kMaxText) return Error(t.field, kTextTooLong);
  }
  if (s.email.IsEmpty()) return Error("email", "the e-mail address is missing");
  // Only the email is checked for CR or LF, after the test for a missing address.
  if (!ConfigProvider::IsCommandSafe(s.email)) return Error("email", Unsafe("the value "));
  // A provider is named by its name here, not by a pointer; empty means none.
  if (!s.provider.IsEmpty() && profile.FindProvider(s.provider) == nullptr) {
    return Error("provider", profile.Localise(ConfigProfile::kTextProviderNotFound));
  }
  return ConfigFieldError();
}

// Leaves t's kind, name, message counts, view options and message ranges as they were.
void CopyMailboxSettings(ConfigMailbox& t, const ConfigMailbox& e) {
  t.provider = e.provider;
  t.checkInterval = e.checkInterval;
  t.account = e.account;
  t.password = e.password;
  t.manualCheck = e.manualCheck;
  t.active = e.active;
  t.downloadToFolder = e.downloadToFolder;
  t.deleteFromServer = e.deleteFromServer;
  t.downloadFolder = e.downloadFolder;
  t.receivedFolder = e.receivedFolder;
  t.downloadLimit = e.downloadLimit;
  t.tab = e.tab;
  t.flags = e.flags;
  t.serverMailbox = e.serverMailbox;
  t.cacheDiskLevel = e.cacheDiskLevel;
  t.cacheMemoryLevel = e.cacheMemoryLevel;
  t.cacheCountersLevel = e.cacheCountersLevel;
  t.cacheCapacity = e.cacheCapacity;
  t.syncOptions = e.syncOptions;
  t.filterOptions = e.filterOptions;
  t.uri = e.uri;
  t.sender = e.sender;
  t.saveCopyIn = e.saveCopyIn;
}

void CopyProviderValues(ConfigProvider& t, const ConfigProvider& s) {
  t.name = s.name;
  t.flags = s.flags;
  // Copies whole service records, passwordUnavailable included; kind is not copied.
  for (int32_t i = 0; i < ConfigProvider::kServiceCount; ++i) t.services[i] = s.services[i];
}

void CopySenderValues(ConfigSignature& t, const ConfigSignature& s) {
  t.name = s.name;
  t.flags = s.flags;
  t.fullName = s.fullName;
  t.email = s.email;
  t.autoSignature = s.autoSignature;
  t.signature = s.signature;
  t.provider = s.provider;
}

// Kind and name come first, then the shared settings, then the counters and message ranges that
// CopyMailboxSettings does not touch.
void CopyMailboxValues(ConfigMailbox& t, const ConfigMailbox& s) {
  t.kind = s.kind;
  t.name = s.name;
  CopyMailboxSettings(t, s);
  t.numTotalMessages = s.numTotalMessages;
  t.numNewMessages = s.numNewMessages;
  t.viewOption1 = s.viewOption1;
  t.viewOption2 = s.viewOption2;
  t.viewOption3 = s.viewOption3;
  t.showWhat = s.showWhat;
  t.cacheIndexCount = s.cacheIndexCount;
  t.cacheIndexHiddenCount = s.cacheIndexHiddenCount;
  t.version = s.version;
  t.firstMessage = s.firstMessage;
  t.lastMessage = s.lastMessage;
  t.firstIncoming = s.firstIncoming;
  t.lastIncoming = s.lastIncoming;
}

}  // namespace configcheck
