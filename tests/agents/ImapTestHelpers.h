// Helpers of the IMAP agent tests: the server's side of the test Dovecot seen
// through a client of its own, messages, an IMAP mailbox of the tests, and a
// loopback relay that drops its connection after a number of bytes.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "TestServers.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "protocols/GImapClient.h"
#include "tests/support/LoopbackListener.h"

namespace imaptest {

inline std::string Message(const std::string& subject, int bodyLines = 3, const std::string& line = "Body line") {
  std::string text = "From: sender@example.org\r\nTo: orbel@localhost\r\nSubject: " + subject +
                     "\r\nMessage-ID: <" + subject.substr(0, 40) + "@example.org>\r\n\r\n";
  text.reserve(text.size() + static_cast<size_t>(bodyLines) * (line.size() + 8));
  for (int k = 0; k < bodyLines; ++k) text += line + " " + std::to_string(k) + "\r\n";
  return text;
}

// The server's side: a plain connection of the test's own to the first (or
// second) user's folders.
class ServerSide {
 public:
  ServerSide(const orbel::test::TestServers& servers, bool secondUser = false) {
    client_.setUp("Test", "127.0.0.1", static_cast<uint32_t>(servers.port("IMAP_PORT")),
                  servers.value(secondUser ? "USER2" : "USER").c_str(),
                  servers.value(secondUser ? "PASSWORD2" : "PASSWORD").c_str(), false);
    ok_ = client_.connect() == 0 && client_.login() == 0;
  }
  ~ServerSide() {
    if (client_.isConnected()) client_.logout();
  }
  bool Ok() const { return ok_; }
  GImapClient& Client() { return client_; }
  bool Create(const char* folder) { return client_.createFolder(folder) == 0; }
  bool Delete(const char* folder) { return client_.deleteFolder(folder) == 0; }
  bool Append(const char* folder, const std::string& text) {
    if (client_.append(folder, static_cast<uint32_t>(text.size())) != 0) return false;
    uint32_t written = 0;
    if (!client_.Write(text.data(), static_cast<uint32_t>(text.size()), written)) return false;
    return client_.appendEnd(false) == 0;
  }
  // The folder's message count, or with criteria the number that match; -1
  // when it cannot be selected.
  int Count(const char* folder, const char* criteria = "") {
    if (client_.select(folder, criteria) != 0) return -1;
    return static_cast<int>(client_.messageCount());
  }
  uint32_t Validity(const char* folder) {
    if (client_.select(folder) != 0) return 0;
    return client_.uidValidity();
  }
  // Marks message n \Deleted and expunges it with CLOSE (the session ends).
  bool Expunge(const char* folder, uint32_t n) {
    if (client_.select(folder) != 0 || client_.markDeleted(n) != 0) return false;
    return client_.logout() == 0;
  }
  bool ExpungeAll(const char* folder) {
    if (client_.select(folder) != 0 || client_.markAllDeleted() != 0) return false;
    return client_.logout() == 0;
  }

 private:
  GImapClient client_;
  bool ok_ = false;
};

// Points the provider's IMAP service at the test server: IMAPS, or the
// plain port with STARTTLS (startTls), or the plain port in clear.
enum class Wire { kImaps, kStartTls, kPlain };

inline const char* WireName(Wire wire) {
  switch (wire) {
    case Wire::kImaps:
      return "Imaps";
    case Wire::kStartTls:
      return "StartTls";
    default:
      return "Plain";
  }
}

// A loopback relay to the server that ends each connection once it has
// passed dropAfter bytes from the server to the client (0: never).
class DroppingRelay {
 public:
  DroppingRelay(int serverPort, size_t dropAfter) : serverPort_(serverPort), dropAfter_(dropAfter) {
    listener_ = orbel::test::OpenLoopbackListener(port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~DroppingRelay() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  uint16_t Port() const { return port_; }
  size_t Passed() const { return passed_.load(); }

 private:
  void Run() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(serverPort_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) Pump(client, server);
      ::close(server);
      ::close(client);
    }
  }
  void Pump(int client, int server) {
    size_t passed = 0;
    char buffer[4096];
    while (!stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 100) < 0) return;
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0 || ::send(server, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) return;
      }
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        size_t room = sizeof buffer;
        if (dropAfter_ > 0) room = std::min(room, dropAfter_ - passed);
        const ssize_t got = ::recv(server, buffer, room, 0);
        if (got <= 0 || ::send(client, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) return;
        passed += static_cast<size_t>(got);
        passed_ += static_cast<size_t>(got);
        if (dropAfter_ > 0 && passed >= dropAfter_) return;  // the connection drops here
      }
    }
  }

  int serverPort_;
  size_t dropAfter_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> passed_{0};
  std::thread thread_;
};

}  // namespace imaptest
