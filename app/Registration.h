// Registration with the desktop as the handler of mailto:, news:, nntp: and
// snews: links: a desktop entry in the user's applications folder
// ($XDG_DATA_HOME/applications/orbel.desktop) and xdg-mime's default choice
// for those schemes. xdg-mime runs with an argument vector, never a shell.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "foundation/GString.h"

namespace registration {

constexpr const char* kEntryName = "orbel.desktop";
constexpr const char* kMailSchemes[] = {"x-scheme-handler/mailto"};
constexpr const char* kNewsSchemes[] = {"x-scheme-handler/news", "x-scheme-handler/nntp", "x-scheme-handler/snews"};

constexpr const char* kKindMail = "#12480#posta";
constexpr const char* kKindNews = "#12485#newsgroup";
constexpr const char* kTextCannotRegister =
    "#11285#Impossibile registrare {1} come client di {2}.\n\nVerificare di avere i privilegi di amministratore.";
constexpr const char* kTextCannotMakeDefault =
    "#10845#Impossibile registrare {1} come client di {2} principale.\n\nVerificare di avere i privilegi di "
    "amministratore.";
constexpr const char* kTextCannotUnregister = "#10855#Impossibile eliminare la registrazione di {1} come client di {2}.";

// One argument of a desktop entry's Exec key: in double quotes, with '"',
// '`', '$' and '\' escaped, then the entry's own escape of '\', and '%' as
// "%%". False for text a desktop entry cannot carry (control characters).
bool QuoteExecArgument(const char* text, std::string& quoted);

// The Exec value: the program, "--cfg" and the configuration folder when it
// is not the default one (configFolder empty), and the link ("%u").
bool RegisteredCommandLine(const char* programPath, const char* configFolder, std::string& line);

// The whole desktop entry for that Exec value.
std::string DesktopEntry(const std::string& execLine);

// The user's applications folder, ending with "/".
std::string EntryFolder();

// Localised texts come through translate; messages go to out and err.
struct Io {
  std::function<GString(const char*)> translate;
  FILE* out = stdout;
  FILE* err = stderr;
};

// Writes the entry and makes it the default handler; returns the exit status
// (0, or 1 when something failed; the entry stays written when only xdg-mime
// failed or is missing).
int Register(const char* programPath, const char* configFolder, const Io& io);
// Removes the entry; 0 also when there was none.
int Unregister(const Io& io);

}  // namespace registration
