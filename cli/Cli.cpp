/*
 * Prepares text from outside for output and reads a secret line. CliAppendJsonString builds a JSON
 * literal in one pass: it copies unescaped runs whole and escapes quotes, backslashes and control
 * bytes, counting a UTF-8 encoded C1 as one character. CliWriteJsonString writes that literal to a
 * FILE. CliPrintable replaces control bytes with "?", and whether 0x80..0x9F count depends on the
 * code page. CliReadSecret turns echo off on a terminal, reads the whole line into a bounded
 * buffer, sorts the outcome into a CliSecret and zeroes its copy.
 */
#include "cli/Cli.h"

#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/CodePage.h"

namespace {

// U+0080..U+009F in UTF-8: 0xC2 followed by 0x80..0x9F.
bool IsUtf8C1(const unsigned char* p) { return p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F; }

}  // namespace

void CliAppendJsonString(std::string& out, const char* text) {
  static const char kHex[] = "0123456789abcdef";
  const char* p = text != nullptr ? text : "";
  out.push_back('"');
  // Runs that need no escape go in whole.
  const char* run = p;
  for (; *p != 0; ++p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const unsigned char c = u[0];
    const bool c1 = IsUtf8C1(u);
    // Reading u[1] in IsUtf8C1 stays in bounds: when u[0] is 0xC2 the next byte is at least the
    // terminator.
    if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\' && !c1) continue;
    out.append(run, static_cast<size_t>(p - run));
    unsigned char code = c;
    if (c1) {
      code = u[1];
      ++p;
    }
    run = p + 1;
    switch (c1 ? 0 : c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 15]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(run, static_cast<size_t>(p - run));
  out.push_back('"');
}

void CliWriteJsonString(FILE* out, const char* text) {
  std::string literal;
  CliAppendJsonString(literal, text);
  std::fwrite(literal.data(), 1, literal.size(), out);
}

GString CliPrintable(const char* text, bool lines, uint32_t codePage) {
  if (text == nullptr) return GString();
  if (codePage == 0) codePage = platform::AnsiCodePage();
  const bool utf8 = codePage == 65001;
  // ISO 8859-1 .. 8859-16 keep the C1 controls at 0x80..0x9F.
  const bool iso8859 = codePage >= 28591 && codePage <= 28606;
  std::string result;
  for (const char* p = text; *p != 0; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      // A CR survives only directly before an LF. A lone CR, which would overwrite the line,
      // becomes "?".
      if (lines && (c == '\t' || c == '\n' || (c == '\r' && p[1] == '\n'))) {
        result += *p;
      } else {
        // Without lines a tab becomes a space; every other control becomes "?".
        result += (c == '\t' && !lines) ? ' ' : '?';
      }
    } else if (utf8 && IsUtf8C1(reinterpret_cast<const unsigned char*>(p))) {
      // One character, two bytes.
      result += '?';
      // Skips the second byte of the pair, so one "?" stands for the whole character.
      ++p;
    } else if (iso8859 && c >= 0x80 && c <= 0x9F) {
      result += '?';
    } else {
      result += *p;
    }
  }
  return GString(result.c_str());
}

CliSecret CliReadSecret(CliEnvironment& env, const char* prompt, int32_t maxBytes, GString& secret) {
  int fd = fileno(env.in);
  bool terminal = ::isatty(fd) != 0;
  struct termios saved;
  if (terminal) {
    std::fputs(prompt, env.err);
    std::fflush(env.err);
    if (::tcgetattr(fd, &saved) == 0) {
      struct termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(fd, TCSAFLUSH, &quiet);
    } else {
      // If the terminal settings cannot be read, echo stays on, and the later restore and newline
      // are skipped.
      terminal = false;
    }
  }
  // The whole line is read, however long, so that its rest never becomes the
  // next secret; only what could be kept is stored (one byte more, to tell a
  // line that is too long), in room reserved at once so no copy is left behind.
  const size_t keep = static_cast<size_t>(maxBytes > 0 ? maxBytes : 0) + 1;
  std::string line;
  line.reserve(keep + 1);
  bool any = false, overflow = false, nul = false;
  for (int c; (c = std::getc(env.in)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (c == 0) nul = true;
    if (line.size() < keep) {
      line.push_back(static_cast<char>(c));
    } else {
      overflow = true;
    }
  }
  const bool failed = std::ferror(env.in) != 0;
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputc('\n', env.err);
  }
  while (!overflow && !line.empty() && line.back() == '\r') line.pop_back();
  CliSecret result = CliSecret::kRead;
  // End of input with nothing read gives kNone. A bare "\n" sets any, so it gives kRead with an
  // empty secret.
  if (!any || failed) {
    result = CliSecret::kNone;
  } else if (overflow || line.size() > static_cast<size_t>(maxBytes)) {
    result = CliSecret::kTooLong;
  } else if (nul) {
    result = CliSecret::kNulByte;
  } else {
    secret = line.c_str();
  }
  // Clears the stored bytes before line is destroyed; the reserve above kept them in one
  // allocation.
  std::memset(line.data(), 0, line.size());
  return result;
}
