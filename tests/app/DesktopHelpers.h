// A private desktop for tests of notices: an X display (Xvfb), a private
// session bus (dbus-daemon) and dunst, which prints every notice it receives;
// the notices are read back from dunst's output and dismissed or clicked
// through dunst's own bus interface. Shared by the tests that need one.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

// The test process's own environment, copied by EnvironmentWith as the base for each child's.
extern char** environ;

namespace desktoptest {

using orbel::test::TempFolder;
using orbel::test::WriteAll;

// Bounds in milliseconds: kStartMs for a child to report it is ready, kWaitMs for WaitUntil's
// default.
inline constexpr int kStartMs = 20000;
inline constexpr int kWaitMs = 20000;

// Qt needs one QCoreApplication before any event loop or bus connection; argc and argv are static
// because Qt keeps references to them.
inline void EnsureQtApplication() {
  static int argc = 1;
  static char name[] = "notify_desktop_test";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
}

// Tries each PATH entry in order and returns the first executable match; the "<=" test lets the
// last entry, after the final colon, be tried too; "" means not found, which Missing reports.
inline std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The environment with these variables set (value "" removes one).
inline std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
  // Drops every entry whose name is being changed, then appends the non-empty new values, so an
  // empty value removes the variable; matching on name plus "=" keeps "DISPLAY" from also matching
  // a longer name beginning the same way.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : changes) {
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  return env;
}

// Starts argv with stdout to outFd (or a file), and passFd as childFd.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd,
            const std::string& errFile, int passFd = -1, int childFd = -1) {
  // The child gets /dev/null as stdin, outFd or /dev/null as stdout, and errFile (truncated, 0600)
  // as stderr, which the Start methods read back when a start fails.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The pipes are opened close-on-exec; dup2 onto a different number clears that flag on the copy,
  // so childFd alone survives exec.
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, childFd);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be the full path that FindProgram found;
  // failure gives -1, which the Start methods check.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ends a child we started, by its pid, and reaps it.
inline void Stop(pid_t pid) {
  // Asks with SIGTERM first and polls up to 500 times at 10 ms, about 5 seconds, before SIGKILL
  // and a blocking wait, so no child is left unreaped.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    struct timespec step = {0, 10 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// One line from fd (without its end), waiting at most ms.
inline bool ReadLine(int fd, std::string& line, int ms) {
  // Reads one byte at a time so nothing past the newline is taken from the pipe; a timeout, end of
  // file or read error all return false.
  line.clear();
  QDeadlineTimer deadline(ms);
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    const int left = static_cast<int>(deadline.remainingTime());
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
    char ch = 0;
    if (::read(fd, &ch, 1) != 1) return false;
    if (ch == '\n') return true;
    line += ch;
  }
}

// Runs the event loop until done() holds or ms have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs) {
  // The 50 ms timer wakes processEvents even when nothing else happens, so done() and the deadline
  // are checked again at least that often.
  QDeadlineTimer deadline(ms);
  QTimer tick;  // bounds each wait when no event comes
  tick.start(50);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// An X display, a private session bus and, when asked, dunst on both.
class PrivateDesktop {
 public:
  // The watch connection is dropped before its bus goes; the children stop in reverse order of
  // start: dunst, then the bus, then the display.
  ~PrivateDesktop() {
    if (!watchName_.isEmpty()) QDBusConnection::disconnectFromBus(watchName_);
    Stop(dunst_);
    Stop(bus_);
    Stop(xvfb_);
    if (dunstOut_ >= 0) ::close(dunstOut_);
  }

  // "" when started, else why not (then the test is skipped or fails).
  std::string Missing() const {
    // Reports the first of the three programs not found on PATH.
    for (const char* program : {"Xvfb", "dbus-daemon", "dunst"}) {
      if (FindProgram(program).empty()) return std::string(program) + " is not installed";
    }
    return "";
  }

  // Order matters: dunst needs the display and bus address, and StartDunst uses the watch
  // connection to see when dunst owns its name.
  bool Start(bool withDunst, std::string& error) {
    EnsureQtApplication();
    if (!StartDisplay(error) || !StartBus(error)) return false;
    watchName_ = QStringLiteral("orbel-test-watch");
    watch_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(address_), watchName_));
    if (!watch_->isConnected()) {
      error = "cannot connect to the private bus";
      return false;
    }
    if (withDunst && !StartDunst(error)) return false;
    return true;
  }

  const std::string& Address() const { return address_; }
  const std::string& Output() const { return output_; }
  QDBusConnection& Bus() { return *watch_; }

  // The id dunst printed for the notice with this summary (0: not yet).
  uint32_t IdOf(const std::string& summary) const {
    // Finds the summary line in dunst's output, then the first "\tid: " after it; either missing
    // gives 0, and with a repeated summary the first notice's id is returned.
    const size_t at = output_.find("summary: '" + summary + "'");
    if (at == std::string::npos) return 0;
    const size_t id = output_.find("\tid: ", at);
    if (id == std::string::npos) return 0;
    return static_cast<uint32_t>(std::strtoul(output_.c_str() + id + 5, nullptr, 10));
  }
  bool Printed(const std::string& summary) const { return IdOf(summary) != 0; }

  // A blocking call bounded at 5 seconds; true only for a reply, not an error or timeout.
  bool Call(const char* interface, const char* method, uint32_t argument) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       interface, method);
    call << argument;
    return watch_->call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
  }
  bool Close(uint32_t id) { return Call("org.freedesktop.Notifications", "CloseNotification", id); }
  // dunst's own command: the default action of the notice shown at the top.
  bool ClickTop() { return Call("org.dunstproject.cmd0", "NotificationAction", 0); }

  // Holds the generated configurations and each child's stderr file.
  TempFolder folder{"orbel-notify"};

 private:
  bool StartDisplay(std::string& error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // The number handed to the child must differ from the write end, else dup2 would leave
    // close-on-exec set; a write end of 9 gives 10.
    const int childFd = fds[1] == 9 ? 10 : 9;
    xvfb_ = Spawn({FindProgram("Xvfb"), "-displayfd", std::to_string(childFd), "-nolisten", "tcp", "-screen", "0",
                   "640x480x24"},
                  EnvironmentWith({}), -1, folder / "xvfb.err", fds[1], childFd);
    ::close(fds[1]);
    std::string number;
    // Xvfb writes its display number to that descriptor once ready, so "1" becomes display ":1".
    const bool read = xvfb_ > 0 && ReadLine(fds[0], number, kStartMs) && !number.empty();
    ::close(fds[0]);
    if (!read) {
      error = "Xvfb did not start: " + orbel::test::ReadAll(folder / "xvfb.err");
      return false;
    }
    display_ = ":" + number;
    return true;
  }

  bool StartBus(std::string& error) {
    // A session bus listening on a socket in the test folder, with EXTERNAL authentication and a
    // default policy that lets anyone send, eavesdrop and own any name.
    const std::string config = folder / "bus.conf";
    WriteAll(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:dir=" +
                 folder.path() +
                 "</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const int childFd = fds[1] == 9 ? 10 : 9;
    bus_ = Spawn({FindProgram("dbus-daemon"), "--config-file=" + config, "--nofork",
                  "--print-address=" + std::to_string(childFd)},
                 EnvironmentWith({}), -1, folder / "bus.err", fds[1], childFd);
    ::close(fds[1]);
    // dbus-daemon prints its address on childFd once it listens; the watch connection and dunst
    // both use it.
    const bool read = bus_ > 0 && ReadLine(fds[0], address_, kStartMs) && !address_.empty();
    ::close(fds[0]);
    if (!read) error = "dbus-daemon did not start: " + orbel::test::ReadAll(folder / "bus.err");
    return read;
  }

  bool StartDunst(std::string& error) {
    const std::string config = folder / "dunstrc";
    WriteAll(config, "[global]\n    idle_threshold = 0\n    markup = no\n[urgency_normal]\n    timeout = 60\n");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // WAYLAND_DISPLAY is removed so dunst takes the X display given in DISPLAY.
    dunst_ = Spawn({FindProgram("dunst"), "-print", "-config", config},
                   EnvironmentWith({{"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", address_}, {"WAYLAND_DISPLAY", ""}}),
                   fds[1], folder / "dunst.err");
    ::close(fds[1]);
    // Non-blocking, so the reader drains all available output and stops at EAGAIN without stalling
    // the event loop; read returning 0 means dunst closed its output, and the notifier is disabled
    // so it stops firing.
    dunstOut_ = fds[0];
    ::fcntl(dunstOut_, F_SETFL, ::fcntl(dunstOut_, F_GETFL) | O_NONBLOCK);
    reader_ = std::make_unique<QSocketNotifier>(dunstOut_, QSocketNotifier::Read);
    QObject::connect(reader_.get(), &QSocketNotifier::activated, [this] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(dunstOut_, buffer, sizeof buffer)) > 0) output_.append(buffer, static_cast<size_t>(n));
      if (n == 0) reader_->setEnabled(false);
    });
    QDBusConnectionInterface* daemon = watch_->interface();
    // dunst is ready once it owns org.freedesktop.Notifications on the private bus; the event loop
    // run by WaitUntil also lets the reader collect output.
    const bool owned = dunst_ > 0 && WaitUntil([daemon] {
      return daemon->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
    }, kStartMs);
    if (!owned) error = "dunst did not start: " + orbel::test::ReadAll(folder / "dunst.err");
    return owned;
  }

  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
  pid_t dunst_ = -1;
  int dunstOut_ = -1;
  std::string display_;
  std::string address_;
  // Everything dunst has printed so far, appended by the reader; IdOf searches it.
  std::string output_;
  QString watchName_;
  std::unique_ptr<QDBusConnection> watch_;
  std::unique_ptr<QSocketNotifier> reader_;
};

}  // namespace desktoptest
