// The orbel command's subcommands share this environment: where the
// configuration lives, whether output is JSON, and the arguments left after
// the subcommand's name. A subcommand returns the process exit status:
// 0 success, 1 the job failed, 2 a usage error. Data goes to out, errors to err.
#pragma once

#include <cstdio>
#include <string>

#include "foundation/GBabele.h"
#include "foundation/GString.h"
#include "foundation/GWinApp.h"
#include "foundation/GStringVector.h"

struct CliEnvironment {
  GString programFolder;  // ends with "/"
  GString configFolder;   // ends with "/"
  bool configGiven = false;
  bool json = false;
  GStringVector args;     // after the subcommand name, global options removed
  FILE* in = stdin;
  FILE* out = stdout;
  FILE* err = stderr;
  // The application object: profile, log and localised texts of this run.
  GWinApp* app = nullptr;

  // A localised "#id#Italian" text in the user's language (the built-in
  // text without its key when there is no application).
  GString Tr(const char* text) const {
    return app != nullptr ? app->Translate(text) : GBabele::TranslateText(text);
  }
};

using CliCommandFunction = int (*)(CliEnvironment& env);

struct CliCommand {
  const char* name;
  const char* summary;  // one line for "orbel --help"
  CliCommandFunction run;
};

// Writes text as a JSON string literal (quotes and escapes included). Every
// control character (below 0x20, 0x7F, and U+0080..U+009F as UTF-8 encodes
// them) goes out escaped, so none reaches a terminal that shows the output.
void CliWriteJsonString(FILE* out, const char* text);
// The same literal, appended to out.
void CliAppendJsonString(std::string& out, const char* text);

// What CliReadSecret found.
enum class CliSecret {
  kRead,     // secret holds it
  kNone,     // nothing to read (end of input) or a read error
  kTooLong,  // the line holds more than maxBytes bytes
  kNulByte,  // the line holds a NUL byte
};

// Text from outside (a server, a message, a file) made safe to print: control
// characters, which a terminal would obey (escape sequences, bell, a carriage
// return that overwrites the line), become "?". C1 controls count when the
// code page encodes them (UTF-8: U+0080..U+009F; ISO 8859: 0x80..0x9F).
// With lines (a message body) tab, LF and a CR before LF stay; otherwise a
// tab becomes a space. codePage 0 means the system code page.
GString CliPrintable(const char* text, bool lines = false, uint32_t codePage = 0);

// Reads a secret from the terminal without echo (or one line of stdin when it
// is not a terminal): the whole line, without its LF or CR LF. A line that is
// refused is still read to its end, so its rest never becomes the next
// secret; secret changes only on kRead. The secret never comes from the
// command line.
CliSecret CliReadSecret(CliEnvironment& env, const char* prompt, int32_t maxBytes, GString& secret);
