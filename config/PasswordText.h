// The message editor's password encryption of selected text. The password's
// MD5 digest is the 128-bit RC4 key. An encoded selection is the tag
// "<corvastel-crypted2>" followed by upper-case hex digits of the RC4 stream
// over a 4-byte check (the first bytes of the plain text's MD5 digest) and
// the plain text; the check tells a wrong password.
//
// The older tag "<corvastel-crypted>" is followed by the hex digits of the
// RC4 stream over the plain text alone; having no check, it is accepted when
// the decoded text holds no control character other than tab, CR and LF.
#pragma once

#include "foundation/GError.h"
#include "foundation/GString.h"

constexpr const char* kPasswordTextTag = "<corvastel-crypted>";
constexpr const char* kPasswordTextTag2 = "<corvastel-crypted2>";

// Texts of the editor's commands.
constexpr const char* kTextEncodeWithPassword = "#1010105#Codifica con password...";
constexpr const char* kTextDecodeWithPassword = "#1010110#Decodifica con password...";
constexpr const char* kTextPasswordPrompt = "#1010120#Password:";
constexpr const char* kTextWrongPassword = "#1010115#Password errata.";

// Encodes text; result is the tagged form. An empty password is refused
// (the editor asks again). The error names what failed, never the password.
GError EncodeTextWithPassword(const char* text, const char* password, GString& result);

// Decodes a tagged text (either tag). A wrong password gives an error whose
// text is kTextWrongPassword; text that does not start with a tag, or whose
// digits are damaged, gives an error too. result is set only on success.
GError DecodeTextWithPassword(const char* text, const char* password, GString& result);

// Whether text starts with one of the two tags.
bool IsPasswordEncodedText(const char* text);
