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

// How a value placed in a command travels:
//   kAtom     as it is (letters, digits and punctuation that means nothing
//             to IMAP; never empty)
//   kQuoted   in double quotes, with "\" before every quote and backslash
//             (printable 7-bit text: spaces, quotes, parentheses ...)
//   kLiteral  as a literal {n} (a byte above 0x7F, or a control byte)
//   kRefused  never sent: a CR or LF would end the command and let the
//             value add another one
enum class ArgumentForm { kAtom, kQuoted, kLiteral, kRefused };
ArgumentForm FormOfArgument(const char* value);

// Whether the text holds a CR or an LF.
bool HasLineBreak(const char* text);

// The atom or quoted form of value; false (out untouched) when the value
// needs a literal or is refused.
bool QuoteArgument(const char* value, GString& out);

}  // namespace imap
