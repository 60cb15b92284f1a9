// The text a reader is shown below a message's own header lines: its first
// plain-text part, and every message enclosed in it (a message/rfc822 part,
// or a part of a multipart/digest), as a mail client shows a message that
// was forwarded as an attachment: the enclosed header lines ("From:",
// "To:", "Cc:", "Date:", "Subject:"), a blank line, then its own text.
//
// Blocks come in the order of the parts, separated by one blank line; each
// ends with one CRLF (trailing blank lines dropped; line ends inside a text
// are the body's own, CRLF as decoded).
#pragma once

#include "message/GText.h"

class GInternetMessage;
class GStream;

// Reads the rest of a message whose header ParseHeader has just read from
// in (endOfStream as it reported). False when the message has neither a
// plain-text part nor an enclosed message (text is then empty) or when the
// stream fails.
bool ReadShownText(GInternetMessage& message, GStream& in, bool endOfStream, GText& text);

// "Name <address>" for each mailbox of an address list item ("address"
// alone when there is no name), as the enclosed header lines show them.
GText ShownMailbox(const GText& item);

class GStringVector;

// Reads a stored message file for the filters: its header block into
// message, the text of its text parts (UTF-8, at most maxBytes) into body and
// the file names of its attachment parts into names. False with error set
// when the file cannot be read.
bool ReadFilterInput(const char* path, GInternetMessage& message, GString& body, GStringVector& names,
                     int32_t maxBytes, GString& error);
