// ConfigProvider: a named set of server addresses, one service each for POP3,
// IMAP4, SMTP and NNTP. In memory the services are in that order; the file
// holds them in the order POP3, SMTP, NNTP, IMAP4.
//
// Service record in the file: Bool8 enabled, Str host, Int32 port, Bool8
// authentication required, Str user, EncStr password (these three from
// version 7), Int32 service flags (from 46), Int32 maximum connections
// (from 48). The provider record: Str kind key, Str name, Int32 flags (from
// 46), then the services; the IMAP4 service exists in the file from 48.
#pragma once

#include <cstdint>

#include "config/ConfigObject.h"

class ConfigReader;
class ConfigWriter;
class ConfigAppProfile;

class ConfigProvider : public ConfigObject {
 public:
  static constexpr const char* kKindKey = "provider";
  // The name a new provider has until it receives the one the user typed.
  static constexpr const char* kNewProviderName = "***DUMMY***";
  // In files older than 48, a provider of this name only stood for RSS
  // channels and is dropped on reading.
  static constexpr const char* kRssPlaceholderName = "~RSS - Do not remove me";

  enum Service : int32_t { kPop3 = 0, kImap4 = 1, kSmtp = 2, kNntp = 3, kServiceCount = 4 };

  struct ServiceRecord {
    bool enabled = true;
    GString host;
    int32_t port = 0;
    bool authRequired = false;
    GString user;
    GString password;  // plain in memory
    int32_t serviceFlags = 0;  // bit 0: SSL
    int32_t maxConnections = 0;  // NNTP only; 0 = no limit
    // The password is kept in the desktop keyring, which could not be read
    // when the configuration was loaded: the empty password is not the real one.
    bool passwordUnavailable = false;

    bool UseSsl() const { return (serviceFlags & 1) != 0; }
  };

  // A new provider: named kNewProviderName, every service enabled with an
  // empty host, no authentication, no SSL, and the service's standard port.
  ConfigProvider();

  ServiceRecord& Get(Service service) { return services[service]; }
  const ServiceRecord& Get(Service service) const { return services[service]; }

  // Sets one service; maxConnections is kept only for NNTP.
  void SetService(Service service, bool enabled, const char* host, int32_t port, bool authRequired, const char* user,
                  const char* password, int32_t maxConnections, bool useSsl);

  static int32_t DefaultPort(Service service);
  // "POP3", "IMAP4", "SMTP", "NNTP".
  static const char* ServiceName(Service service);

  // Whether text may go into a command line to a server: a CR or LF would end
  // the command and start another (a NUL cannot be inside a GString; where
  // bytes are read into one, the reader refuses it).
  static bool IsCommandSafe(const char* text);
  // Why a value that is not command-safe is refused (names no value).
  static constexpr const char* kCommandUnsafeText =
      "holds a CR, LF or NUL byte, which cannot go into a command to the server";
  // The first of the service's host, user and password (the last two only
  // when asked) that is not command-safe, as the field the orbel command
  // names it ("pop3-host", "imap-user", "smtp-password" ...); nullptr when
  // all are.
  const char* CommandUnsafeField(Service service, bool user = true, bool password = true) const;

  // Reads one provider record of the file version in reader; values older
  // files lack come from the application profile.
  bool Read(ConfigReader& reader, const ConfigAppProfile& appProfile);
  bool Write(ConfigWriter& writer) const;

  ServiceRecord services[kServiceCount];

 private:
  static bool ReadService(ConfigReader& reader, ServiceRecord& service);
  static bool WriteService(ConfigWriter& writer, const ServiceRecord& service);
};
