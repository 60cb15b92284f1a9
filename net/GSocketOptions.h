// The settings a connection is made with: certificate checking for TLS and
// the time-outs of every transport.
//
// Certificates are checked by default: the chain against the system's trust
// store (plus caFile when set) and the server's name against the host name
// that was asked for.
//
// Time-outs, in seconds (0 waits without limit): connecting (the TCP connect
// itself) fails after connectTimeoutSeconds; any single wait for the peer
// after that (a read, a write the peer does not take, the SOCKS exchange and
// the TLS handshake) fails after readTimeoutSeconds. Both fail with
// platform::wsa::kTimedOut (10060).
#pragma once

#include <cstdint>

#include "foundation/GString.h"

struct GSocketOptions {
  static constexpr uint32_t kDefaultTimeoutSeconds = 60;

  // A PEM file of further trusted certificate authorities; empty for none.
  GString caFile;
  // The user has said, for this provider, to accept a certificate that cannot
  // be verified. Only an explicit choice of the user may set it.
  bool acceptUnverified = false;

  uint32_t connectTimeoutSeconds = kDefaultTimeoutSeconds;
  uint32_t readTimeoutSeconds = kDefaultTimeoutSeconds;
};
