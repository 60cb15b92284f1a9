// Every user-visible text of the address book passes through AddressBookText
// on its way to the language files.
#pragma once

#include "foundation/GBabele.h"

inline GString AddressBookText(const char* text) { return GBabele::TranslateText(text); }
