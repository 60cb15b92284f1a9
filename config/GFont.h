// GFont: one text style of the program's text areas: an optional font, an
// optional text colour and an optional background colour.
//
// In the configuration file (a "StyleRecord"): Int32 record version (1),
// Bool8 use-font, the font description, Bool8 use-text-colour, Int32 text
// colour, Bool8 use-background-colour, Int32 background colour. The font
// description holds the logical-font fields in alphabetical order of their
// names: character set, clip precision (Bool8 each), escapement (Int32),
// face name (Str), height (Int32), italic (Bool8), orientation (Int32),
// output precision, pitch and family, quality, strike-out, underline (Bool8
// each), weight, width (Int32 each). A face name of 32 characters or more is
// not used.
#pragma once

#include <cstdint>

#include "foundation/GString.h"

class ConfigReader;
class ConfigWriter;

struct GFontDescription {
  // The byte-sized fields are stored as Bool8: a reader keeps any non-zero
  // value as 1.
  uint8_t charSet = 0;
  uint8_t clipPrecision = 0;
  int32_t escapement = 0;
  GString faceName;
  int32_t height = 0;
  uint8_t italic = 0;
  int32_t orientation = 0;
  uint8_t outPrecision = 0;
  uint8_t pitchAndFamily = 0;
  uint8_t quality = 0;
  uint8_t strikeOut = 0;
  uint8_t underline = 0;
  int32_t weight = 0;
  int32_t width = 0;
};

class GFont {
 public:
  static constexpr int32_t kRecordVersion = 1;
  static constexpr int32_t kMaxFaceNameLength = 31;

  GFont() = default;
  GFont(bool ownTextColour, int32_t textRgb) : useTextColour(ownTextColour), textColour(textRgb) {}

  bool Read(ConfigReader& reader);
  bool Write(ConfigWriter& writer) const;

  int32_t recordVersion = kRecordVersion;
  bool useFont = false;
  GFontDescription font;
  bool useTextColour = false;
  int32_t textColour = 0x000000;
  bool useBackgroundColour = false;
  int32_t backgroundColour = 0xFFFFFF;
};
