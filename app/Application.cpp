#include "app/Application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "addressbook/GContactList.h"
#include "app/CheckingEngine.h"
#include "app/ConfigFolder.h"
#include "app/JobLock.h"
#include "app/NewMailNotifier.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "config/ConfigProfile.h"
#include "config/ConfigSaver.h"
#include "config/IGEncryption.h"
#include "net/GSocket.h"
#include "platform/File.h"

namespace {

// How long a caller waits for the instance to answer, and for it to take
// the arguments; generous, since a loaded machine answers late.
constexpr int kIdentifyTimeoutMs = 5000;
constexpr int kHandOverTimeoutMs = 5000;

// Text for the log and the terminal: what came from outside keeps no control
// character that could start a new log line or drive a terminal.
GString Printable(const std::string& text) {
  std::string result;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    result += (c < 0x20 || c == 0x7F) ? '?' : ch;
  }
  return GString(result.c_str());
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool StartsWithNoCase(const char* text, const char* prefix) { return GString(text).StartsWith(prefix, false); }

// A URL scheme (RFC 3986): a letter, then letters, digits, "+", "-" or ".",
// then ":". One letter is not taken as a scheme.
bool HasUrlScheme(const char* text) {
  const char* p = text;
  if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) return false;
  for (++p; *p != 0 && *p != ':'; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return *p == ':' && p - text >= 2;
}

// SIGTERM and SIGINT reach the event loop through a pipe: the handler only
// writes one byte, which is all a handler may safely do.
int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  if (signalPipe[1] >= 0) [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

class StopSignals {
 public:
  StopSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a password prompt waiting for input ends on the signal.
    action.sa_flags = 0;
    ::sigaction(SIGTERM, &action, &oldTerm_);
    ::sigaction(SIGINT, &action, &oldInt_);
    installed_ = true;
  }
  ~StopSignals() {
    if (installed_) {
      ::sigaction(SIGTERM, &oldTerm_, nullptr);
      ::sigaction(SIGINT, &oldInt_, nullptr);
    }
    for (int& fd : signalPipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool Installed() const { return installed_; }
  int ReadEnd() const { return signalPipe[0]; }
  // Whether a signal came (the byte stays for the event loop).
  bool Pending() const {
    char byte;
    const ssize_t n = ::read(signalPipe[0], &byte, 1);
    if (n == 1) {
      const char again = 1;
      [[maybe_unused]] auto written = ::write(signalPipe[1], &again, 1);
      return true;
    }
    return false;
  }

 private:
  bool installed_ = false;
  struct sigaction oldTerm_ {};
  struct sigaction oldInt_ {};
};

// The start-up password, asked until it is right or the input ends.
bool AskPassword(GWinApp& app, const ConfigProfile& profile, ApplicationSettings& settings, const StopSignals& stop) {
  if (!profile.options.askPasswordAtStart) return true;
  if (!settings.readSecret) return false;
  const GString prompt = app.Translate(kTextPasswordTitle) + ": ";
  for (;;) {
    GString typed;
    const SecretRead read = settings.readSecret(prompt, typed);
    if (read == SecretRead::kNone || stop.Pending()) return false;
    const bool right = read == SecretRead::kRead && typed == profile.options.startPassword;
    std::memset(const_cast<char*>(typed.Buffer()), 0, static_cast<size_t>(typed.Length()));
    if (right) return true;
    app.ShowError(app.Translate(kTextWrongPassword));
  }
}

void HandleArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    GWinApp::Log("Command: show the main window (none in this run)");
    return;
  }
  for (const std::string& argument : arguments) GWinApp::Log(CommandArgumentAction(argument.c_str()));
}

}  // namespace

bool ParseMailto(const char* url, MailtoLink& link) {
  if (url == nullptr || !StartsWithNoCase(url, "mailto:")) return false;
  const std::string rest(url + 7);
  const size_t question = rest.find('?');
  link.address = PercentDecode(rest.substr(0, question)).c_str();
  link.parameters.clear();
  if (question == std::string::npos) return true;
  std::string query = rest.substr(question + 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      const std::string name = PercentDecode(pair.substr(0, equals));
      const std::string value = equals == std::string::npos ? std::string() : PercentDecode(pair.substr(equals + 1));
      link.parameters.emplace_back(GString(name.c_str()), GString(value.c_str()));
    }
    start = end + 1;
  }
  return true;
}

GString CommandArgumentAction(const char* argument) {
  const std::string text(argument != nullptr ? argument : "");
  MailtoLink link;
  if (ParseMailto(text.c_str(), link)) {
    GString line = GString("Command: new message to ") + Printable(link.address.Buffer());
    for (const auto& [name, value] : link.parameters) {
      line += GString(", ") + Printable(name.Buffer()) + "=" + Printable(value.Buffer());
    }
    return line + " (no window in this run)";
  }
  if (StartsWithNoCase(text.c_str(), "news:") || StartsWithNoCase(text.c_str(), "nntp:") ||
      StartsWithNoCase(text.c_str(), "snews:")) {
    return GString("Command: open newsgroup or article ") + Printable(text) + " (no window in this run)";
  }
  if (HasUrlScheme(text.c_str()) && !platform::FileExists(text.c_str())) {
    return GString("URL not supported: ") + Printable(text);
  }
  return GString("Command: open file ") + Printable(text) + " (no window in this run)";
}

bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

std::vector<std::string> ArgumentsForHandOver(const GStringVector& arguments, const char* currentFolder) {
  std::vector<std::string> result;
  GString folder(currentFolder);
  if (!folder.EndsWith("/")) folder += "/";
  for (int32_t i = 0; i < arguments.Count(); ++i) {
    const char* a = arguments.At(i);
    std::string argument(a);
    const bool url = HasUrlScheme(a) && !platform::FileExists(a);
    if (!url && !argument.empty() && argument[0] != '/') argument = std::string(folder.Buffer()) + argument;
    result.push_back(argument);
  }
  return result;
}

int RunApplication(GWinApp& app, ApplicationSettings& settings) {
  if (!settings.configGiven) settings.configFolder = DefaultConfigFolder(settings.programFolder);
  const GString folder = settings.configFolder;
  if (!platform::IsDirectory(folder) && !platform::CreateDirectory(folder)) {
    app.ShowError(GString("Cannot create the configuration folder ") + folder);
    return 1;
  }

  // Starts on this folder take turns until the new instance listens.
  StartupLock startup;
  if (!startup.Acquire(folder, instance::kStartupWaitMs)) {
    app.ShowError(kTextAlreadyStarting);
    return 1;
  }
  GString elsewhere;
  if (ConfigurationElsewhere(settings.configGiven, app.CurrentFolder(), settings.programFolder, elsewhere)) {
    app.ShowError(elsewhere);
    return 1;
  }

  // An instance already running on this folder takes the arguments.
  {
    instance::InstanceClient client;
    const instance::InstanceClient::Probe probe = client.Connect(folder, kIdentifyTimeoutMs);
    if (probe != instance::InstanceClient::Probe::kNone) {
      GString error;
      if (probe == instance::InstanceClient::Probe::kNoAnswer ||
          !client.SendArguments(ArgumentsForHandOver(settings.arguments, app.CurrentFolder()), kHandOverTimeoutMs,
                                error)) {
        app.ShowError(kTextHandOverFailed);
        return 1;
      }
      return 0;
    }
  }

  if (!settings.runNote.IsEmpty()) std::fputs(settings.runNote.Buffer(), stderr);
  // The instance is the only writer of the folder for its whole life.
  JobLock lock;
  if (!lock.Acquire(folder)) {
    app.ShowError(GString("Another orbel job is using the configuration folder ") + folder +
                  "; try again when it has ended.");
    return 1;
  }
  SetUpRunFiles(app, folder, settings.logRequested);
  int qtArgc = 1;
  char qtName[] = "orbel";
  char* qtArgv[] = {qtName, nullptr};
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  const bool windowed = !settings.noWindow && settings.makeWindowedLoop && settings.makeWindows;
  std::unique_ptr<QCoreApplication> loop;
  if (windowed) loop = settings.makeWindowedLoop(qtArgc, qtArgv);
  if (loop == nullptr) loop = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
  // Qt takes the environment's locale; the core's formats and code page stay
  // those every job of the command line runs with.
  std::setlocale(LC_ALL, locale.c_str());
  StopSignals stop;
  // A peer that went away is a failed write, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);

  ConfigProfile profile(folder, ReadConfigurationKey(app.ProfilePath()));
  if (!LoadConfigurationAtStartup(app, profile, settings.logRequested)) return 1;
  if (GWinApp::IsLogEnabled()) {
    GSocket::SetDefaultLogTraffic(app.GetProfileBool("Log", "SocketTraffic", false));
  }
  if (!AskPassword(app, profile, settings, stop)) return 1;
  GWinApp::Log(GString("Command line: ") + app.CommandLine());

  GContactList addressBook;
  // A damaged book has been reported by its load; the run goes on with an
  // empty one, which this run never writes back.
  addressBook.Load(folder + "Orbel.dir");

  NewMailNotifier notifier(app, profile);
  // The windows, made once the engine runs; gone before it stops.
  std::unique_ptr<FrontEnd> window;
  notifier.SetOpenHandler([&window](const GString& mailboxName) {
    if (window == nullptr) {
      GWinApp::Log(GString("Command: open mailbox ") + Printable(mailboxName.Buffer()) + " (no window in this run)");
      return;
    }
    GWinApp::Log(GString("Command: open mailbox ") + Printable(mailboxName.Buffer()));
    window->OpenMailbox(mailboxName);
  });
  notifier.SetMainWindowActive([&window] { return window != nullptr && window->IsActive(); });
  CheckingEngine engine(app, profile, folder, &notifier, &addressBook);

  instance::InstanceServer::Handlers handlers;
  handlers.arguments = [&window](const std::vector<std::string>& arguments) {
    // A second start shows the window, whatever else it asks.
    if (window != nullptr) {
      window->BringToFront();
      if (arguments.empty()) {
        GWinApp::Log("Command: show the main window");
        return;
      }
    }
    HandleArguments(arguments);
  };
  handlers.check = [&engine](const std::vector<std::string>& names, instance::InstanceServer::Reply reply) {
    std::vector<GString> mailboxes;
    GString line("Command: check");
    for (const std::string& name : names) {
      mailboxes.emplace_back(name.c_str());
      line += GString(" ") + Printable(name);
    }
    GWinApp::Log(line);
    engine.CheckNow(mailboxes, [reply](int status, const GString& report) { reply(status, report.Buffer()); });
  };
  instance::InstanceServer server(handlers);
  GString error;
  if (!server.Listen(folder, error)) {
    app.ShowError(GString("Cannot listen for other starts of Orbel: ") + error);
    return 1;
  }
  if (!engine.Start(error)) {
    server.Close();
    engine.Stop();
    app.ShowError(error);
    return 1;
  }

  if (windowed) window = settings.makeWindows(app, profile, engine, notifier);

  std::vector<std::string> own;
  for (int32_t i = 0; i < settings.arguments.Count(); ++i) own.emplace_back(settings.arguments.At(i));
  if (!own.empty()) HandleArguments(own);
  startup.Release();

  int status = 0;
  if (!stop.Pending()) {
    QSocketNotifier stopNotifier(stop.ReadEnd(), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, loop.get(), []() { QCoreApplication::quit(); });
    std::fprintf(settings.out, "Orbel is running on the configuration folder %s (pid %d); stop it with Ctrl+C.\n",
                 folder.Buffer(), static_cast<int>(::getpid()));
    std::fflush(settings.out);
    GWinApp::Log("Running");
    QCoreApplication::exec();
  }
  GWinApp::Log("Stopping");
  server.Close();
  // The windows close their mailboxes' sessions; the engine then waits for them.
  window.reset();
  engine.Stop();
  ConfigSaver saver(profile, folder);
  if (!saver.SaveConfiguration(false)) status = 1;
  GWinApp::Log("Stopped");
  return status;
}
