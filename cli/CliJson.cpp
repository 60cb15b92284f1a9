/*
 * Parses one JSON document into a CliJsonValue tree with a recursive-descent Parser that walks the
 * text with a single index p_. Document enforces the size limit, reads one value and then allows
 * only whitespace. Value dispatches on the first character to Object, Array, String, Number or a
 * literal, and the depth grows by one per nesting level. The first failure's message is kept in
 * problem_ and every step returns false up the chain. Document then prefixes the line and column
 * where p_ stopped. CliParseJson resets the output value before parsing.
 */
#include "cli/CliJson.h"

#include <cstdlib>
#include <cstring>

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  bool Document(CliJsonValue& value, std::string& error) {
    bool ok = s_.size() <= kCliJsonMaxBytes;
    if (!ok) problem_ = "the document is too large";
    ok = ok && Value(value, 0);
    if (ok) {
      Blank();
      if (p_ < s_.size()) ok = Fail("text after the document");
    }
    if (!ok) error = Where() + problem_;
    return ok;
  }

 private:
  bool Fail(const char* what) {
    // Keeps only the first problem, so callers that fail after a nested failure do not replace the
    // precise message.
    if (problem_.empty()) problem_ = what;
    return false;
  }
  std::string Where() const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < p_ && i < s_.size(); ++i) {
      // Columns count bytes, so a multi-byte UTF-8 character advances the column by more than one.
      if (s_[i] == '\n') ++line, column = 1;
      else ++column;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
  }
  void Blank() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }
  bool Literal(const char* word) {
    const size_t n = std::strlen(word);
    // Near the end of the text, compare sees a shorter substring and reports a mismatch, so a
    // truncated "tru" fails here.
    if (s_.compare(p_, n, word) != 0) return Fail("unexpected text");
    p_ += n;
    return true;
  }

  bool Value(CliJsonValue& v, int depth) {
    // The top value has depth 0 and each array or object level adds one.
    if (depth > kCliJsonMaxDepth) return Fail("the document nests too deeply");
    Blank();
    if (p_ >= s_.size()) return Fail("the document ends too early");
    const char c = s_[p_];
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v.kind = CliJsonValue::kString;
      return String(v.text);
    }
    // The comma expression sets kind and the flag first, and Literal decides the result. On a
    // mismatch the value is left partly filled, but the parse fails anyway.
    if (c == 't') return v.kind = CliJsonValue::kBool, v.boolean = true, Literal("true");
    if (c == 'f') return v.kind = CliJsonValue::kBool, v.boolean = false, Literal("false");
    if (c == 'n') return v.kind = CliJsonValue::kNull, Literal("null");
    if (c == '-' || (c >= '0' && c <= '9')) return Number(v);
    return Fail("a value was expected");
  }

  bool Object(CliJsonValue& v, int depth) {
    v.kind = CliJsonValue::kObject;
    ++p_;
    Blank();
    // An empty object. After a comma no "}" is accepted, so a trailing comma fails with the
    // member-name message.
    if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
    for (;;) {
      Blank();
      if (p_ >= s_.size() || s_[p_] != '"') return Fail("a member name in double quotes was expected");
      std::string key;
      if (!String(key)) return false;
      // A linear search over the members read so far, so an object with n members costs about n²/2
      // comparisons.
      for (const auto& member : v.members) {
        if (member.first == key) return Fail("a member name appears twice");
      }
      Blank();
      if (p_ >= s_.size() || s_[p_] != ':') return Fail("\":\" was expected");
      ++p_;
      // The member is added first and its value is parsed in place in the vector.
      v.members.push_back(CliJsonMember{key, CliJsonValue()});
      if (!Value(v.members.back().second, depth + 1)) return false;
      Blank();
      if (p_ < s_.size() && s_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
      return Fail("\",\" or \"}\" was expected");
    }
  }

  bool Array(CliJsonValue& v, int depth) {
    v.kind = CliJsonValue::kArray;
    ++p_;
    Blank();
    // An empty array. A trailing comma reaches Value and fails with "a value was expected".
    if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
    for (;;) {
      v.items.emplace_back();
      if (!Value(v.items.back(), depth + 1)) return false;
      Blank();
      if (p_ < s_.size() && s_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
      return Fail("\",\" or \"]\" was expected");
    }
  }

  // For example, U+00E9 becomes C3 A9. cp is at most 0xFFFF from one escape, or at most 0x10FFFF
  // from a surrogate pair.
  static void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool Hex4(uint32_t& value) {
    // Four characters must remain before any digit is read.
    if (p_ + 4 > s_.size()) return Fail("a \\u escape needs four hexadecimal digits");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[p_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
      else return Fail("a \\u escape needs four hexadecimal digits");
    }
    return true;
  }

  // One UTF-8 sequence starting at p_, checked.
  bool Utf8(std::string& out) {
    const auto* u = reinterpret_cast<const unsigned char*>(s_.data());
    const unsigned char c = u[p_];
    // n counts the continuation bytes. Bytes 0x80..0xC1 and 0xF5..0xFF cannot lead a sequence,
    // which also excludes overlong two-byte forms.
    int n = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xC2 && c <= 0xDF ? 1 : -1;
    // Requiring p_ + n below the size keeps every continuation byte inside the text.
    if (n < 0 || p_ + static_cast<size_t>(n) >= s_.size()) return Fail("a string holds bytes that are not UTF-8");
    uint32_t cp = c & (n == 1 ? 0x1F : n == 2 ? 0x0F : 0x07);
    for (int i = 1; i <= n; ++i) {
      const unsigned char k = u[p_ + static_cast<size_t>(i)];
      if ((k & 0xC0) != 0x80) return Fail("a string holds bytes that are not UTF-8");
      cp = (cp << 6) | (k & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, encoded surrogates and values above U+10FFFF.
    // For example, E0 80 80 decodes to 0, below 0x800, and fails.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return Fail("a string holds bytes that are not UTF-8");
    }
    // A checked sequence is copied unchanged.
    out.append(s_, p_, static_cast<size_t>(n) + 1);
    p_ += static_cast<size_t>(n) + 1;
    return true;
  }

  bool String(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      if (p_ >= s_.size()) return Fail("a string is not closed");
      const unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') return ++p_, true;
      // Raw bytes below 0x20, including tab and newline, are refused inside strings.
      if (c < 0x20) return Fail("a string holds a control character; write it as an escape");
      if (c >= 0x80) {
        if (!Utf8(out)) return false;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++p_;
        continue;
      }
      if (++p_ >= s_.size()) return Fail("a string is not closed");
      const char e = s_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (s_.compare(p_, 2, "\\u") != 0) return Fail("a \\u escape of a surrogate is not paired");
            p_ += 2;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("a \\u escape of a surrogate is not paired");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low surrogate without a high one before it is refused.
            return Fail("a \\u escape of a surrogate is not paired");
          }
          PutUtf8(out, cp);
          break;
        }
        default:
          return Fail("unknown escape in a string");
      }
    }
  }

  bool Number(CliJsonValue& v) {
    v.kind = CliJsonValue::kNumber;
    const size_t start = p_;
    if (s_[p_] == '-') ++p_;
    if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return Fail("a number was expected");
    // A lone "0" and "0.5" pass, while "01" fails.
    if (s_[p_] == '0' && p_ + 1 < s_.size() && s_[p_ + 1] >= '0' && s_[p_ + 1] <= '9') {
      return Fail("a number cannot start with 0");
    }
    bool integral = true;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    if (p_ < s_.size() && s_[p_] == '.') {
      integral = false;
      ++p_;
      if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return Fail("a digit was expected after \".\"");
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      integral = false;
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return Fail("a digit was expected in an exponent");
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    // Converting a copy of the checked span keeps strtod from reading past the number's end.
    const std::string digits = s_.substr(start, p_ - start);
    v.number = std::strtod(digits.c_str(), nullptr);
    // At most 18 characters, sign included, always fits a long long. Longer integers keep only the
    // double in number, with integral left false.
    if (integral && digits.size() <= 18) {
      v.integer = std::strtoll(digits.c_str(), nullptr, 10);
      v.integral = true;
    }
    return true;
  }

  const std::string& s_;
  size_t p_ = 0;
  std::string problem_;
};

}  // namespace

const CliJsonValue* CliJsonValue::Get(const char* key) const {
  for (const auto& member : members) {
    // Returns the first match. Names are unique in any object the parser built.
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

bool CliParseJson(const std::string& text, CliJsonValue& value, std::string& error) {
  // Clears any earlier content. After a failure, value may hold the part read before the error.
  value = CliJsonValue();
  Parser parser(text);
  return parser.Document(value, error);
}
