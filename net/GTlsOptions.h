// The TLS settings a connection is made with. Certificates are checked by
// default: the chain against the system's trust store (plus caFile when set)
// and the server's name against the host name that was asked for.
#pragma once

#include "foundation/GString.h"

struct GTlsOptions {
  // A PEM file of further trusted certificate authorities; empty for none.
  GString caFile;
  // The user has said, for this provider, to accept a certificate that cannot
  // be verified. Only an explicit choice of the user may set it.
  bool acceptUnverified = false;
};
