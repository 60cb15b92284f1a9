// IMAP wire syntax shared by the client and the folder list: modified UTF-7
// folder names (RFC 3501 5.1.3) and the safe forms of command arguments.
#pragma once

#include "foundation/GString.h"

namespace imap {

// UTF-8 folder name -> modified UTF-7 as sent on the wire. False (wire
// untouched) when utf8 is not valid UTF-8.
bool EncodeMailboxName(const char* utf8, GString& wire);
// Modified UTF-7 from the wire -> UTF-8. False (utf8 untouched) when wire is
// not valid modified UTF-7; the caller then keeps the name as sent.
bool DecodeMailboxName(const char* wire, GString& utf8);

}  // namespace imap
