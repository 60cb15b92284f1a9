// The orbel command: the command-line front end.
#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: orbel [OPTIONS] [SUBCOMMAND ...]\n"
    "\n"
    "Orbel checks your mail, newsgroup and RSS mailboxes and sends your mail.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Subcommands arrive as the program grows; this build knows none yet.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
      std::printf("orbel %s\n", ORBEL_VERSION);
      return 0;
    }
    std::fprintf(stderr, "orbel: unknown argument '%s'\nTry 'orbel --help'.\n", arg);
    return 2;
  }
  std::fputs(kUsage, stdout);
  return 0;
}
