// Every user-visible text of the address book passes through AddressBookText
// on its way to the language files.
#pragma once

#include "foundation/GString.h"

inline GString AddressBookText(const char* text) { return GString(text); }
