/*
 * Keeps a provider's four service records and moves them between memory and the config file. The
 * constructor gives each service its standard port, and SetService fills one record from edited
 * values. Read takes the provider header and then the services in file order: POP3, SMTP, NNTP,
 * then IMAP4 only from version 48. For older files, the IMAP4 record and the NNTP connection limit
 * come from the application profile section "Provider.<name>". Write always emits every field in
 * the newest layout, and CommandUnsafeField reports the first host, user or password holding CR or
 * LF.
 */
#include "config/ConfigProvider.h"

#include "config/ConfigFileIO.h"

namespace {

// The order of the services in the file.
constexpr ConfigProvider::Service kFileOrder[] = {ConfigProvider::kPop3, ConfigProvider::kSmtp,
                                                   ConfigProvider::kNntp, ConfigProvider::kImap4};

}  // namespace

ConfigProvider::ConfigProvider() : ConfigObject(kKindKey, kNewProviderName) {
  // Walks the enum indices 0 to 3, so each record's default port 0 is replaced by that service's
  // own port.
  for (int32_t s = 0; s < kServiceCount; ++s) services[s].port = DefaultPort(static_cast<Service>(s));
}

int32_t ConfigProvider::DefaultPort(Service service) {
  switch (service) {
    case kPop3: return 110;
    case kImap4: return 143;
    case kSmtp: return 25;
    case kNntp: return 119;
    // Reached for kServiceCount or any value outside the enum.
    default: return 0;
  }
}

const char* ConfigProvider::ServiceName(Service service) {
  switch (service) {
    case kPop3: return "POP3";
    case kImap4: return "IMAP4";
    case kSmtp: return "SMTP";
    case kNntp: return "NNTP";
    default: return "";
  }
}

void ConfigProvider::SetService(Service service, bool enabled, const char* host, int32_t port, bool authRequired,
                                const char* user, const char* password, int32_t maxConnections, bool useSsl) {
  // An out-of-range service is ignored silently instead of writing past the array.
  if (service < 0 || service >= kServiceCount) return;
  ServiceRecord& s = services[service];
  s.enabled = enabled;
  s.host = host;
  s.port = port;
  s.authRequired = authRequired;
  s.user = user;
  s.password = password;
  // Only NNTP keeps a limit; every other service stores 0, which means no limit.
  s.maxConnections = service == kNntp ? maxConnections : 0;
  // Changes only bit 0 and keeps the other flag bits: flags 6 with useSsl becomes 7, and flags 7
  // without it becomes 6.
  s.serviceFlags = useSsl ? (s.serviceFlags | 1) : (s.serviceFlags & ~1);
}

bool ConfigProvider::ReadService(ConfigReader& reader, ServiceRecord& service) {
  // The optional fields are reset before the version tests, so a record from an older file does
  // not keep values left from an earlier read into the same record.
  if (!reader.Bool8(service.enabled) || !reader.Str(service.host) || !reader.Int32(service.port)) return false;
  service.authRequired = false;
  service.user = "";
  service.password = "";
  service.serviceFlags = 0;
  service.maxConnections = 0;
  if (reader.version >= 7 &&
      (!reader.Bool8(service.authRequired) || !reader.Str(service.user) || !reader.EncStr(service.password))) {
    return false;
  }
  if (reader.version >= 46 && !reader.Int32(service.serviceFlags)) return false;
  // The count is read with the range 0 to 0x7FFFFFFF.
  if (reader.version >= 48 && !reader.StoredCount(service.maxConnections, 0, 0x7FFFFFFF)) return false;
  return true;
}

bool ConfigProvider::Read(ConfigReader& reader, const ConfigAppProfile& appProfile) {
  // Cleared first so files older than 46, which hold no flags, leave 0.
  flags = 0;
  if (!reader.Str(kind) || !reader.Str(name)) return false;
  if (reader.version >= 46 && !reader.Int32(flags)) return false;
  // This order must match kFileOrder in Write.
  if (!ReadService(reader, services[kPop3]) || !ReadService(reader, services[kSmtp]) ||
      !ReadService(reader, services[kNntp])) {
    return false;
  }
  // In files from 48, the IMAP4 record follows NNTP and already holds the NNTP limit read above.
  if (reader.version >= 48) return ReadService(reader, services[kImap4]);

  // Older files kept the IMAP4 service and the NNTP connection limit in the profile.
  const GString section = GString("Provider.") + name;
  ServiceRecord& imap = services[kImap4];
  // Reset to a default record so that authentication, user, password and SSL are cleared; only the
  // enabled flag, host and port come from the profile.
  imap = ServiceRecord();
  imap.enabled = appProfile.Bool(section, "Enabled", false);
  imap.host = appProfile.String(section, "Host", "");
  imap.port = appProfile.Int(section, "Port", 143);
  services[kNntp].maxConnections = appProfile.Int(section, "NntpMaxConnections", 0);
  // The profile value is stored before it is checked, so a negative limit fails the read but stays
  // in the record.
  return IsStoredCount(services[kNntp].maxConnections, 0, 0x7FFFFFFF);
}

bool ConfigProvider::WriteService(ConfigWriter& writer, const ServiceRecord& s) {
  // Writes every field whatever the reader would accept, in the same order ReadService reads at
  // version 48 and later.
  return writer.Bool8(s.enabled) && writer.Str(s.host) && writer.Int32(s.port) && writer.Bool8(s.authRequired) &&
         writer.Str(s.user) && writer.EncStr(s.password) && writer.Int32(s.serviceFlags) &&
         writer.Int32(s.maxConnections);
}

bool ConfigProvider::Write(ConfigWriter& writer) const {
  if (!writer.Str(kind) || !writer.Str(name) || !writer.Int32(flags)) return false;
  // Uses the file order, not the enum order.
  for (Service s : kFileOrder) {
    if (!WriteService(writer, services[s])) return false;
  }
  return true;
}

bool ConfigProvider::IsCommandSafe(const char* text) {
  // A null pointer is treated as an empty string and so counts as safe.
  for (const char* p = text != nullptr ? text : ""; *p != 0; ++p) {
    if (*p == '\r' || *p == '\n') return false;
  }
  return true;
}

const char* ConfigProvider::CommandUnsafeField(Service service, bool user, bool password) const {
  // The rows follow the enum values POP3, IMAP4, SMTP, NNTP, so service indexes them directly.
  static const char* const kFields[kServiceCount][3] = {
      {"pop3-host", "pop3-user", "pop3-password"},
      {"imap-host", "imap-user", "imap-password"},
      {"smtp-host", "smtp-user", "smtp-password"},
      {"nntp-host", "nntp-user", "nntp-password"},
  };
  if (service < 0 || service >= kServiceCount) return nullptr;
  const ServiceRecord& s = services[service];
  // The host is always checked first, and the order host, user, password decides which field is
  // reported.
  if (!IsCommandSafe(s.host)) return kFields[service][0];
  if (user && !IsCommandSafe(s.user)) return kFields[service][1];
  if (password && !IsCommandSafe(s.password)) return kFields[service][2];
  return nullptr;
}
