// The connection settings of a provider that its record has no room for, as
// the agents and folder operations apply them: certificate checking, the
// network time-outs, and the STLS / STARTTLS upgrade (all from Orbel.ini).
#pragma once

#include "config/ConfigProvider.h"
#include "foundation/GString.h"
#include "net/GTlsOptions.h"

class ConfigMailbox;
class GWinApp;

struct ConnectionOptions {
  GTlsOptions tls;
  bool pop3StartTls = false;
  bool imapStartTls = false;
};

// Defaults when app or provider is null.
ConnectionOptions ConnectionOptionsFor(GWinApp* app, const ConfigProvider* provider);

// Where a mailbox's agent connects for service: its provider's host, port
// (the service's standard one when none is set) and TLS flag, and the
// mailbox's own account and password, else the service's.
struct ServiceEndpoint {
  GString host;
  uint32_t port = 0;
  bool tls = false;
  GString user;
  GString password;
};

ServiceEndpoint ServiceEndpointFor(const ConfigMailbox& mailbox, ConfigProvider::Service service);
