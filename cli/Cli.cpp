#include "cli/Cli.h"

#include <termios.h>
#include <unistd.h>

#include <cstring>

void CliWriteJsonString(FILE* out, const char* text) {
  const char* p = text != nullptr ? text : "";
  std::fputc('"', out);
  // Runs that need no escape go out in one write each.
  const char* run = p;
  for (; *p != 0; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    std::fwrite(run, 1, static_cast<size_t>(p - run), out);
    run = p + 1;
    switch (c) {
      case '"': std::fputs("\\\"", out); break;
      case '\\': std::fputs("\\\\", out); break;
      case '\n': std::fputs("\\n", out); break;
      case '\r': std::fputs("\\r", out); break;
      case '\t': std::fputs("\\t", out); break;
      default: std::fprintf(out, "\\u%04x", c);
    }
  }
  std::fwrite(run, 1, static_cast<size_t>(p - run), out);
  std::fputc('"', out);
}

bool CliReadSecret(CliEnvironment& env, const char* prompt, GString& secret) {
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
      terminal = false;
    }
  }
  char line[1024];
  bool ok = std::fgets(line, sizeof line, env.in) != nullptr;
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputc('\n', env.err);
  }
  if (!ok) return false;
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  secret = line;
  std::memset(line, 0, sizeof line);
  return true;
}
