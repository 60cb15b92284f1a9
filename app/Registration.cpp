/*
 * Makes the program the desktop's handler of mail and news links. Register builds a quoted Exec
 * line, writes a desktop entry whole into the applications folder, and then runs xdg-mime default
 * once for the mail schemes and once for the news schemes. Unregister deletes that entry. Failures
 * are translated through io.translate and reported once for each kind, and the return value is the
 * process status: 0 on success, 1 on any failure.
 */
#include "app/Registration.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/File.h"
#include "platform/Folders.h"

// Passed to posix_spawnp so the child gets this process's environment.
extern char** environ;

namespace registration {

namespace {

constexpr const char* kProgramName = "Orbel";

GString SystemText(uint32_t code) {
  char buffer[256];
  return platform::ErrorText(code, buffer, sizeof buffer);
}

void Say(FILE* stream, const GString& text) { std::fprintf(stream, "orbel: %s\n", text.Buffer()); }

// Makes folder and its parents (owner-only where this creates them).
bool MakeFolders(const std::string& folder) {
  std::string path;
  size_t start = 0;
  // Each prefix ending before a slash is made in turn: "/a/b" makes "/a" and then "/a/b"; the
  // empty prefix before a leading slash is skipped.
  while (start < folder.size()) {
    size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    path = folder.substr(0, slash);
    if (!path.empty() && !platform::CreateDirectory(path.c_str())) return false;
    start = slash + 1;
  }
  return true;
}

// Writes the whole text to a new file beside path and moves it over path, so
// a reader never sees half an entry.
bool WriteWhole(const std::string& path, const std::string& text, uint32_t& error) {
  const std::string temporary = path + ".new";
  // Any leftover temporary from an earlier failed write is removed first.
  platform::DeleteFile(temporary.c_str());
  const int fd = platform::OpenFile(temporary.c_str(), 4);
  if (fd == platform::kInvalidFile) {
    error = platform::LastError();
    return false;
  }
  uint32_t written = 0;
  const bool ok = platform::WriteFile(fd, text.data(), static_cast<uint32_t>(text.size()), written) &&
                  written == text.size();
  if (!ok) error = platform::LastError();
  platform::CloseFile(fd);
  if (ok && platform::MoveFile(temporary.c_str(), path.c_str(), true)) return true;
  // The error of a failed write is kept; only a failed move takes a new one.
  if (ok) error = platform::LastError();
  platform::DeleteFile(temporary.c_str());
  return false;
}

enum class Run { kOk, kFailed, kMissing };

// Runs argv (argv[0] looked up on PATH) and waits for it.
Run RunAndWait(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  // Only a program that cannot be found counts as missing; any other spawn error is a plain
  // failure.
  if (spawned != 0) return spawned == ENOENT ? Run::kMissing : Run::kFailed;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A wait cut short by a signal is retried; any other wait error counts as a failure.
    if (errno != EINTR) return Run::kFailed;
  }
  // posix_spawnp may report a program it could not run only as exit 127.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return Run::kMissing;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Run::kOk : Run::kFailed;
}

}  // namespace

// Quotes text as one Exec argument. Control characters are refused; double quote, backquote,
// dollar and backslash get a backslash; a percent sign is doubled. Then every backslash is doubled
// once more for the entry's string escape. Example: a$b becomes "a\\$b", and a\b becomes "a\\\\b".
bool QuoteExecArgument(const char* text, std::string& quoted) {
  std::string inner;
  for (const char* p = text; *p != 0; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
    if (c == '%') inner += '%';
    inner += *p;
  }
  // The entry's string escape comes on top: each backslash is written twice.
  quoted.assign(1, '"');
  for (char c : inner) {
    if (c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return true;
}

// Builds the quoted program, then --cfg with the quoted folder when one is given, then %u for the
// link. False when either path holds a control character.
bool RegisteredCommandLine(const char* programPath, const char* configFolder, std::string& line) {
  std::string program, folder;
  if (!QuoteExecArgument(programPath, program)) return false;
  line = program;
  if (configFolder != nullptr && *configFolder != 0) {
    if (!QuoteExecArgument(configFolder, folder)) return false;
    line += " --cfg " + folder;
  }
  line += " %u";
  return true;
}

std::string DesktopEntry(const std::string& execLine) {
  std::string mime;
  // Each scheme is followed by a semicolon, as the MimeType list requires.
  for (const char* s : kMailSchemes) mime += std::string(s) + ";";
  for (const char* s : kNewsSchemes) mime += std::string(s) + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orbel\n"
         "GenericName=Mail and news client\n"
         "Comment=Checks your mail, newsgroups and RSS channels\n"
         "Exec=" + execLine + "\n"
         "Terminal=false\n"
         "Categories=Network;Email;News;\n"
         "MimeType=" + mime + "\n";
}

std::string EntryFolder() { return platform::DocumentsFolder() + "/applications/"; }

int Register(const char* programPath, const char* configFolder, const Io& io) {
  const GString kinds[] = {io.translate(kKindMail), io.translate(kKindNews)};
  // Reports the failure once for the mail kind and once for the news kind, and returns 1.
  auto failEach = [&](const char* text, const GString& reason) {
    for (const GString& kind : kinds) {
      Say(io.err, GString::Format(io.translate(text), kProgramName, kind) + (reason.IsEmpty() ? "" : "\n") + reason);
    }
    return 1;
  };
  std::string exec;
  if (!RegisteredCommandLine(programPath, configFolder, exec)) {
    return failEach(kTextCannotRegister, "A path holds a control character, which a desktop entry cannot carry.");
  }
  const std::string folder = EntryFolder();
  const std::string path = folder + kEntryName;
  uint32_t error = 0;
  if (!MakeFolders(folder)) return failEach(kTextCannotRegister, SystemText(platform::LastError()));
  if (!WriteWhole(path, DesktopEntry(exec), error)) return failEach(kTextCannotRegister, SystemText(error));
  std::fprintf(io.out, "Desktop entry written: %s\n", path.c_str());

  int status = 0;
  // Pairs each translated kind with its schemes, so each xdg-mime call reports its own kind.
  const struct {
    const GString& kind;
    std::vector<const char*> schemes;
  } defaults[] = {
      {kinds[0], std::vector<const char*>(std::begin(kMailSchemes), std::end(kMailSchemes))},
      {kinds[1], std::vector<const char*>(std::begin(kNewsSchemes), std::end(kNewsSchemes))},
  };
  for (const auto& d : defaults) {
    std::vector<std::string> words = {"xdg-mime", "default", kEntryName};
    for (const char* s : d.schemes) words.emplace_back(s);
    const Run run = RunAndWait(words);
    // A missing xdg-mime ends registration at once with status 1, and the news schemes are not
    // tried.
    if (run == Run::kMissing) {
      Say(io.err,
          "xdg-mime was not found (it comes with xdg-utils): the desktop entry is written, but Orbel is not the "
          "default handler of mailto:, news:, nntp: and snews: links.");
      return 1;
    }
    // A failed call sets status 1, but the other kind is still tried.
    if (run == Run::kFailed) {
      Say(io.err, GString::Format(io.translate(kTextCannotMakeDefault), kProgramName, d.kind));
      status = 1;
    }
  }
  if (status == 0) std::fputs("Orbel handles mailto:, news:, nntp: and snews: links.\n", io.out);
  return status;
}

int Unregister(const Io& io) {
  const std::string path = EntryFolder() + kEntryName;
  // A missing entry counts as done: a message and status 0.
  if (!platform::FileExists(path.c_str())) {
    std::fprintf(io.out, "Orbel is not registered (no %s).\n", path.c_str());
    return 0;
  }
  if (!platform::DeleteFile(path.c_str())) {
    const GString reason = SystemText(platform::LastError());
    for (const char* kind : {kKindMail, kKindNews}) {
      Say(io.err, GString::Format(io.translate(kTextCannotUnregister), kProgramName, io.translate(kind)) + "\n" +
                      reason);
    }
    return 1;
  }
  std::fprintf(io.out, "Desktop entry removed: %s\n", path.c_str());
  return 0;
}

}  // namespace registration
