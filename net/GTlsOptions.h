// The options of a connection under the name the TLS code has used; the
// fields (certificate checking and time-outs) are in net/GSocketOptions.h.
#pragma once

#include "net/GSocketOptions.h"

using GTlsOptions = GSocketOptions;
