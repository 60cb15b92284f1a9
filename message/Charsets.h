// The program's charset table: MIME charset names, their code pages and the
// localised labels. Built once, on first use, from the rows whose code page
// the platform can convert; the order of the rows is fixed (the first row of a
// code page wins when one is looked up by number).
//
// Labels are the "#id#text" literals; the caller translates them for display.
#pragma once

#include <cstdint>

#include "foundation/GString.h"
#include "foundation/GVector.h"

struct CharsetItemStruct {
  GString name;
  uint32_t codePage = 0;
  GString label;
};

// The table itself (never changes once built).
const GVector<CharsetItemStruct>& CharsetTable();

int32_t CharsetCount();
// An index out of range gives "" or code page 0.
GString CharsetName(int32_t index);
GString CharsetLabel(int32_t index);
uint32_t CharsetCodePage(int32_t index);
// First row whose name equals name ignoring case; else the row of the charset
// that name is another registered name or alias of ("latin1", "Shift_JIS",
// "cp1252", "utf8"), spelt in any case and with or without "-", "_", "."; else -1.
int32_t CharsetIndexOf(const char* name);
// 0 for a name not in the table (0 means the platform's ANSI code page).
uint32_t CharsetCodePageOf(const char* name);
// First row with that code page, or -1.
int32_t CharsetIndexOfCodePage(uint32_t codePage);
// Name of the row of the platform's ANSI code page; "" when there is none.
GString SystemCharset();
// The label in double quotes, " [", the name in upper case and "]".
GString CharsetDisplayName(int32_t index);
