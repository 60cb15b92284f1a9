/*
 * Builds a provider's connection settings from the application's profile, and the endpoint a
 * mailbox's agent connects to. ConnectionOptionsFor reads the certificate and upgrade flags from a
 * section made of a fixed prefix and the provider's name, and reads the time-outs from the shared
 * Network section. ServiceEndpointFor starts from the service's standard port and the mailbox's
 * credentials, then lays the provider's service record over them.
 */
#include "agents/ConnectionOptions.h"

#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "config/ProviderConnectionSettings.h"
#include "foundation/GWinApp.h"

ConnectionOptions ConnectionOptionsFor(GWinApp* app, const ConfigProvider* provider) {
  ConnectionOptions options;
  if (app == nullptr || provider == nullptr) return options;
  // Each provider name gives its own section, so two differently named providers read separate
  // flags.
  const GString section = GString(ProviderConnectionSettings::kSectionPrefix) + provider->name;
  options.tls.caFile = app->GetProfileString(section, ProviderConnectionSettings::kKeyCaFile, "");
  options.tls.acceptUnverified = app->GetProfileBool(section, ProviderConnectionSettings::kKeyAcceptUnverified, false);
  options.pop3StartTls = app->GetProfileBool(section, ProviderConnectionSettings::kKeyPop3StartTls, false);
  options.imapStartTls = app->GetProfileBool(section, ProviderConnectionSettings::kKeyImapStartTls, false);
  // Seconds; a value outside 1..3600 (0 would wait for ever) keeps the default.
  auto seconds = [app](const char* key, uint32_t fallback) {
    const uint32_t value = app->GetProfileInt("Network", key, fallback);
    // For example, a stored 30 is kept, while 0 or 7200 returns the fallback.
    return value >= 1 && value <= 3600 ? value : fallback;
  };
  // The fallback is the field's current value, so a bad entry leaves the default from GTlsOptions
  // unchanged.
  options.tls.connectTimeoutSeconds = seconds("ConnectTimeout", options.tls.connectTimeoutSeconds);
  options.tls.readTimeoutSeconds = seconds("ReadTimeout", options.tls.readTimeoutSeconds);
  return options;
}

ServiceEndpoint ServiceEndpointFor(const ConfigMailbox& mailbox, ConfigProvider::Service service) {
  ServiceEndpoint endpoint;
  endpoint.port = static_cast<uint32_t>(ConfigProvider::DefaultPort(service));
  endpoint.user = mailbox.account;
  endpoint.password = mailbox.password;
  if (mailbox.provider != nullptr) {
    const ConfigProvider::ServiceRecord& record = mailbox.provider->Get(service);
    endpoint.host = record.host;
    // A record port of 0 or less keeps the standard port set above.
    if (record.port > 0) endpoint.port = static_cast<uint32_t>(record.port);
    endpoint.tls = record.UseSsl();
    // The record's credentials are used only where the mailbox's own are empty.
    if (endpoint.user.IsEmpty()) endpoint.user = record.user;
    if (endpoint.password.IsEmpty()) endpoint.password = record.password;
  }
  return endpoint;
}
