// Code pages: the numbers the program uses for character sets, converted
// through glibc iconv. A code page is "installed" when iconv can open it.
//
// Text is widened from a code page to UTF-16 and narrowed back, with the
// substitutions a conversion needs: a byte sequence that is not valid in the
// source becomes U+FFFD, a character the target lacks becomes "?". Code page 0
// stands for the process's ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t kCodePageLatin1 = 28591;
constexpr uint32_t kCodePageAscii = 20127;
constexpr uint32_t kCodePageUtf8 = 65001;
constexpr uint32_t kCodePageWindows1252 = 1252;

// The iconv name of a code page this layer knows, or nullptr.
const char* CodePageIconvName(uint32_t codePage);

// Whether iconv converts between the code page and UTF-16 in both directions.
bool IsCodePageInstalled(uint32_t codePage);

// The process's ANSI code page: by default the code page of the locale's
// character set (UTF-8 gives 65001; a charset this layer does not know gives
// 65001 too). SetAnsiCodePage(0) returns to that default. The setting is
// process-wide; tests set it before they convert.
uint32_t AnsiCodePage();
void SetAnsiCodePage(uint32_t codePage);

// The code page of the locale's character set (what AnsiCodePage defaults to).
uint32_t LocaleCodePage();

// Widens count bytes. Returns false (wide left empty) only when the code page
// is not installed.
bool MultiByteToWide(uint32_t codePage, const char* bytes, size_t count, std::u16string& wide);

// Narrows count UTF-16 units. usedDefault (when given) tells whether any
// character was replaced by "?". False only when the code page is not installed.
bool WideToMultiByte(uint32_t codePage, const char16_t* wide, size_t count, std::string& bytes,
                     bool* usedDefault = nullptr);

// Widen with `from` and narrow with `to`. False when either is not installed
// (out left empty).
bool ConvertCodePage(uint32_t from, uint32_t to, const char* bytes, size_t count, std::string& out);

// The same, appended to out (left as it was when either is not installed).
bool AppendConverted(uint32_t from, uint32_t to, const char* bytes, size_t count, std::string& out);

// Whether the bytes survive the round trip through UTF-16 in the code page
// unchanged and none of them stands for a character in U+0080..U+00A0 (the
// C1 controls and the no-break space, which mark text in the wrong charset).
bool FitsCodePage(uint32_t codePage, const char* bytes, size_t count);

// Whether text in code page `from` survives conversion to code page `to`:
// widened, it stands for no character in U+0080..U+00A0 and holds no U+FFFD
// (an invalid sequence), narrowing it needs no "?" and widening that again
// gives the same characters. False when either code page is not installed.
bool FitsThroughWide(uint32_t from, uint32_t to, const char* bytes, size_t count);

// Appends the UTF-8 form of a code point (1 to 4 bytes; 0 bytes above U+10FFFF).
void AppendUtf8(uint32_t codePoint, std::string& out);

// The Unicode character windows-1252 gives a byte (the undefined bytes stand
// for the C1 control of the same value).
char16_t Windows1252ToUnicode(unsigned char byte);

}  // namespace platform
