// The connection settings of a provider that its record has no room for, as
// the agents and folder operations apply them: certificate checking, the
// network time-outs, and the STLS / STARTTLS upgrade (all from Orbel.ini).
#pragma once

#include "net/GTlsOptions.h"

class ConfigProvider;
class GWinApp;

struct ConnectionOptions {
  GTlsOptions tls;
  bool pop3StartTls = false;
  bool imapStartTls = false;
};

// Defaults when app or provider is null.
ConnectionOptions ConnectionOptionsFor(GWinApp* app, const ConfigProvider* provider);
