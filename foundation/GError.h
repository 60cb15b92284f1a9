// GError: an error value. Kind 0 is no error, kind 1 a system error code
// (errno here), kind 2 an error text. Text() is the system's message for the
// code (kind 1) or the stored text (kind 2); LongText() appends " (#", the
// code in hexadecimal and ")" for kind 1.
#pragma once

#include <cstdint>

#include "foundation/GString.h"
#include "platform/File.h"

class GError {
 public:
  enum Kind : int32_t { kNone = 0, kSystem = 1, kText = 2 };

  GError() = default;
  static GError FromSystem(uint32_t code) {
    GError e;
    e.kind = kSystem;
    e.code = code;
    return e;
  }
  static GError FromText(const char* text, uint32_t code = 0) {
    GError e;
    e.kind = kText;
    e.code = code;
    e.text = text;
    return e;
  }

  bool IsError() const { return kind != kNone; }
  explicit operator bool() const { return IsError(); }

  GString Text() const {
    if (kind == kText) return text;
    if (kind != kSystem) return GString();
    char buffer[256];
    return GString(platform::ErrorText(code, buffer, sizeof buffer));
  }
  GString LongText() const {
    GString result = Text();
    if (kind == kSystem) {
      result += " (#";
      result += GString::IntToHex(code);
      result += ")";
    }
    return result;
  }

  int32_t kind = kNone;
  uint32_t code = 0;
  GString text;
};
