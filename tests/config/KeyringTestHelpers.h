// A private desktop keyring for tests: a session bus of our own (dbus-daemon
// with no service files, so nothing else is started on it) and a
// gnome-keyring-daemon on it whose login keyring is created and unlocked with
// a known password, its files under a temporary HOME. While it lives the
// process's DBUS_SESSION_BUS_ADDRESS names that bus, so every SecretStore made
// in the meantime talks to it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/app/DesktopHelpers.h"

namespace keyringtest {

// Written to gnome-keyring-daemon's standard input on every StartKeyring. The first start creates
// the login keyring with it, and later starts unlock that keyring with it.
inline constexpr const char* kKeyringPassword = "test-keyring-password";

class PrivateKeyring {
 public:
  // Records the caller's bus address, or that there was none, so the destructor can restore the
  // environment.
  PrivateKeyring() {
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    hadAddress_ = old != nullptr;
    if (hadAddress_) oldAddress_ = old;
  }
  // Stops the keyring daemon, then drops the named Qt connection, then stops the bus daemon, and
  // finally restores or unsets DBUS_SESSION_BUS_ADDRESS. The keyring goes first because it is a
  // client of that bus.
  ~PrivateKeyring() {
    desktoptest::Stop(keyring_);
    if (bus_ != nullptr) QDBusConnection::disconnectFromBus(connectionName_);
    desktoptest::Stop(busPid_);
    if (hadAddress_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_.c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // "" when the programs are there, else what is missing.
  static std::string Missing() {
    // Checks the two programs in order and reports the first one not found.
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
      if (desktoptest::FindProgram(program).empty()) return std::string(program) + " is not installed";
    }
    return "";
  }

  // The bus alone: a session without a Secret Service.
  bool StartBus(std::string& error) {
    desktoptest::EnsureQtApplication();
    // These subfolders become the keyring daemon's HOME and XDG folders in StartKeyring.
    for (const char* sub : {"home", "data", "run", "config"}) ::mkdir((folder / sub).c_str(), 0700);
    const std::string config = folder / "bus.conf";
    // The bus listens on a socket it creates in the temporary folder and accepts only EXTERNAL
    // authentication. Its default policy lets any client send to any name, own any name and
    // eavesdrop.
    desktoptest::WriteAll(config,
                          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>session</type><listen>unix:dir=" +
                              folder.path() +
                              "</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                              "</busconfig>\n");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // childFd is the descriptor number on which dbus-daemon prints its address through
    // --print-address. It is 9, unless the pipe's write end already has that number, in which case
    // it is 10.
    const int childFd = fds[1] == 9 ? 10 : 9;
    busPid_ = desktoptest::Spawn({desktoptest::FindProgram("dbus-daemon"), "--config-file=" + config, "--nofork",
                                  "--print-address=" + std::to_string(childFd)},
                                 desktoptest::EnvironmentWith({}), -1, folder / "bus.err", fds[1], childFd);
    ::close(fds[1]);
    // Success needs a spawned process, one line read within kStartMs and a non-empty address; that
    // line is the address the daemon printed.
    const bool read = busPid_ > 0 && desktoptest::ReadLine(fds[0], address_, desktoptest::kStartMs) && !address_.empty();
    ::close(fds[0]);
    if (!read) {
      // bus.err collects the daemon's error output, as passed to Spawn.
      error = "dbus-daemon did not start: " + orbel::test::ReadAll(folder / "bus.err");
      return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The connection is registered under connectionName_, so the destructor can disconnect exactly
    // this one.
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName_));
    if (!bus_->isConnected()) {
      error = "cannot connect to the private bus";
      return false;
    }
    return true;
  }

  // The bus and an unlocked keyring on it.
  bool Start(std::string& error) { return StartBus(error) && StartKeyring(error); }

  // (Re)starts the keyring daemon; its login keyring (made by the first
  // start) is unlocked with the known password.
  bool StartKeyring(std::string& error) {
    int input[2];
    // The read end of this pipe becomes the daemon's fd 0. Both ends are close-on-exec, and the
    // dup2 file action gives the child a copy on fd 0 that does not have that flag.
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    // Standard output goes to /dev/null. Error output is appended to keyring.err, which is
    // reported if the start fails.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string errFile = folder / "keyring.err";
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const std::vector<std::string> args = {desktoptest::FindProgram("gnome-keyring-daemon"), "--foreground",
                                           "--unlock", "--components=secrets"};
    // Points the daemon at the private bus and keeps its files under the temporary folder; DISPLAY
    // and WAYLAND_DISPLAY are set empty.
    const std::vector<std::string> env = desktoptest::EnvironmentWith({{"DBUS_SESSION_BUS_ADDRESS", address_},
                                                                       {"HOME", folder / "home"},
                                                                       {"XDG_DATA_HOME", folder / "data"},
                                                                       {"XDG_RUNTIME_DIR", folder / "run"},
                                                                       {"XDG_CONFIG_HOME", folder / "config"},
                                                                       {"DISPLAY", ""},
                                                                       {"WAYLAND_DISPLAY", ""}});
    // argv and envp point into the strings of args and env, which stay alive until posix_spawn
    // returns.
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // If the spawn fails, keyring_ is set to -1 and no start counts as made.
    if (posix_spawn(&keyring_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) keyring_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    const std::string password = kKeyringPassword;
    // The password is sent without a trailing newline; wrote is true only if one write took every
    // byte.
    const bool wrote = ::write(input[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    ::close(input[1]);
    QDBusConnectionInterface* daemon = bus_->interface();
    // The daemon is ready once org.freedesktop.secrets is registered on the bus. Short-circuiting
    // skips the wait when the spawn or the write failed.
    const bool owned = keyring_ > 0 && wrote && desktoptest::WaitUntil([daemon] {
      return daemon->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    }, desktoptest::kStartMs);
    if (!owned) error = "gnome-keyring-daemon did not start: " + orbel::test::ReadAll(errFile);
    return owned;
  }

  void StopKeyring() {
    // Needs a bus from StartBus, because bus_ is dereferenced below. The wait until the name
    // leaves the bus keeps a following StartKeyring from taking the old daemon's registration for
    // the new one.
    desktoptest::Stop(keyring_);
    keyring_ = -1;
    QDBusConnectionInterface* daemon = bus_->interface();
    desktoptest::WaitUntil([daemon] {
      return !daemon->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    }, desktoptest::kStartMs);
  }

  // Locks the login keyring, as the desktop does when the screen locks.
  bool Lock() {
    // Calls the Secret Service Lock method on the login collection and blocks for up to 10000 ms.
    // Only a normal reply gives true; an error reply or a timeout gives false.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                       "org.freedesktop.Secret.Service", "Lock");
    QList<QDBusObjectPath> paths = {QDBusObjectPath("/org/freedesktop/secrets/collection/login")};
    call << QVariant::fromValue(paths);
    return bus_->call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
  }

  // The address dbus-daemon printed; it is empty until StartBus has read one.
  const std::string& Address() const { return address_; }

  // Holds the bus socket, bus.conf, both error logs and the keyring daemon's files.
  orbel::test::TempFolder folder{"orbel-keyring"};

 private:
  std::string address_;
  // -1 while no process has been started.
  pid_t busPid_ = -1;
  pid_t keyring_ = -1;
  QString connectionName_ = QStringLiteral("orbel-keyring-test");
  std::unique_ptr<QDBusConnection> bus_;
  bool hadAddress_ = false;
  std::string oldAddress_;
};

}  // namespace keyringtest
